// The progress bar of rendered effects.
#pragma once

#include "nrv_api.h"
#include <string>

class PluginServer;

// Made by PluginClient::start_progress; the client deletes it.  Each update
// is reported to the host (PluginServer::on_progress), which may cancel.
class NRV_API MainProgressBar {
 public:
  MainProgressBar(PluginServer* server, const char* title, int64 length);
  ~MainProgressBar();
  // Returns 1 when the user has cancelled, else 0.
  int update(int64 value);
  void update_title(const char* title);
  void update_length(int64 length);
  int is_cancelled();
  void stop_progress();

  const char* get_title() const { return title.c_str(); }
  int64 get_length() const { return length; }
  int64 get_value() const { return value; }
  int get_updates() const { return updates; }
  int is_stopped() const { return stopped; }

 private:
  PluginServer* server;
  std::string title;
  int64 length;
  int64 value = 0;
  int updates = 0;
  int cancelled = 0;
  int stopped = 0;
};
