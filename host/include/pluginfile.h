// Loading plug-in files as the host does: dlopen with RTLD_NOW | RTLD_LOCAL
// and the factory new_plugin.
#pragma once

#include "nrv_api.h"
#include "pluginclient.h"
#include <string>
#include <vector>

class NRV_API PluginFile {
 public:
  PluginFile();
  ~PluginFile();
  // 0 on success; 1 with a message in error (missing file, unresolved
  // symbol, no new_plugin).
  int open(const std::string& path, std::string& error);
  void close();
  PluginClient* new_client(PluginServer* server);
  const std::string& get_path() const { return path; }
  int is_open() const { return handle != nullptr; }
  // The plug-in directory: NRV_PLUGIN_DIR, else the directory the host
  // program was built with.
  static std::string plugin_dir();
  // Every "*.so" in dir, sorted by name.
  static std::vector<std::string> list(const std::string& dir);
  // Path of a plug-in by name ("brightness") or path.
  static std::string find(const std::string& name_or_path);

 private:
  void* handle = nullptr;
  new_plugin_t factory = nullptr;
  std::string path;
};
