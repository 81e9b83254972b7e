/*
 * Loads a plug-in's shared object with dlopen, looks up its new_plugin factory and makes clients
 * through it. One object holds one library at a time, and new_client() gives null until open() has
 * succeeded. The directory helpers only build and list paths; they load nothing.
 */
#include "pluginfile.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#ifndef NRV_DEFAULT_PLUGIN_DIR
#define NRV_DEFAULT_PLUGIN_DIR "plugins"
#endif

PluginFile::PluginFile() {}
PluginFile::~PluginFile() { close(); }

int PluginFile::open(const std::string& p, std::string& error) {
  // Reopening drops the previous handle and factory first, so a failed open leaves neither behind.
  close();
  path = p;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) {
    error = "no plug-in file " + p;
    return 1;
  }
  // Clears an older error, so that the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_NODELETE: a closed file stays mapped, as in the editor, which never
  // unloads a plug-in.  The libraries a file pulls in (Qt for the panels)
  // keep data made when they were loaded, which an unmapping would strand.
  handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* e = dlerror();
    error = std::string("cannot load ") + p + ": " + (e ? e : "unknown error");
    return 1;
  }
  factory = (new_plugin_t)dlsym(handle, "new_plugin");
  if (!factory) {
    error = p + " has no new_plugin";
    close();
    return 1;
  }
  return 0;
}

void PluginFile::close() {
  if (handle) dlclose(handle);
  handle = nullptr;
  factory = nullptr;
}

PluginClient* PluginFile::new_client(PluginServer* server) {
  return factory ? factory(server) : nullptr;
}

std::string PluginFile::plugin_dir() {
  const char* env = getenv("NRV_PLUGIN_DIR");
  // A variable set to an empty string counts as unset.
  if (env && *env) return env;
  return NRV_DEFAULT_PLUGIN_DIR;
}

std::vector<std::string> PluginFile::list(const std::string& dir) {
  std::vector<std::string> result;
  DIR* d = opendir(dir.c_str());
  if (!d) return result;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) result.push_back(dir + "/" + n);
  }
  closedir(d);
  // readdir gives entries in no fixed order; sorting makes the list repeatable.
  std::sort(result.begin(), result.end());
  return result;
}

std::string PluginFile::find(const std::string& name) {
  // A name with a slash is taken as a path and gets no suffix. Otherwise "blur" and "blur.so" both
  // end as blur.so in the plug-in directory.
  if (name.find('/') != std::string::npos) return name;
  std::string file = name;
  if (file.size() < 3 || file.compare(file.size() - 3, 3, ".so") != 0) file += ".so";
  return plugin_dir() + "/" + file;
}
