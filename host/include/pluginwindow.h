// The parameter window of a plug-in and the thread object that holds it.
#pragma once

#include "nrv_api.h"
#include "toolkit.h"

class PluginClient;

class NRV_API PluginClientWindow : public KT_Window {
 public:
  // Titled after the client's plug-in title.
  PluginClientWindow(PluginClient* client, int w, int h, int min_w, int min_h, int allow_resize);
  PluginClientWindow(const char* title, int x, int y, int w, int h, int min_w, int min_h,
                     int allow_resize);
  ~PluginClientWindow() override;
  int close_event() override;
  int translation_event() override { return 0; }
  virtual void done_event(int result) { (void)result; }
  PluginClient* get_client() const { return client; }
  PluginClient* client;
};

// The host runs a plug-in's window through this object.  Headless: the
// window is made on open() and its handlers run on whichever thread acts on
// the widgets.
class NRV_API PluginClientThread {
 public:
  explicit PluginClientThread(PluginClient* client);
  ~PluginClientThread();
  // Makes the window with the client's new_window() and create_objects().
  int open();
  void close();
  PluginClientWindow* get_window() const { return window; }
  PluginClient* get_client() const { return client; }
  PluginClientWindow* window = nullptr;

 private:
  PluginClient* client;
};
