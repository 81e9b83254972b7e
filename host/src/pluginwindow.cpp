/*
 * Shows a plug-in's window: PluginClientThread gets it from the client, has it build its contents,
 * and owns it until close() or its own destruction.
 */
#include "pluginwindow.h"
#include "pluginclient.h"

PluginClientWindow::PluginClientWindow(PluginClient* client, int w, int h, int min_w, int min_h,
                                       int allow_resize)
    : KT_Window(client ? client->plugin_title() : "", 0, 0, w, h, min_w, min_h, allow_resize),
      client(client) {}

PluginClientWindow::PluginClientWindow(const char* title, int x, int y, int w, int h, int min_w,
                                       int min_h, int allow_resize)
    : KT_Window(title, x, y, w, h, min_w, min_h, allow_resize), client(nullptr) {}

PluginClientWindow::~PluginClientWindow() {}

int PluginClientWindow::close_event() {
  done_event(1);
  return 1;
}

PluginClientThread::PluginClientThread(PluginClient* client) : client(client) {}

PluginClientThread::~PluginClientThread() { close(); }

int PluginClientThread::open() {
  // Opening twice keeps the window that is already there.
  if (window) return 0;
  window = client->new_window();
  if (!window) return 1;
  window->create_objects();
  return 0;
}

void PluginClientThread::close() {
  delete window;
  // The null pointer lets open() make a new window and makes a repeated close() harmless.
  window = nullptr;
}
