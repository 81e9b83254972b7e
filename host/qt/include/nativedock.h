// The editor's other way of showing a native panel: in a scroll area inside a
// dock widget of a main window, docked at its right side or floating as a
// window of its own.
#pragma once

#include "nrv_api.h"

#include <QMainWindow>
#include <QPointer>

class PluginClient;
class QDockWidget;
class QScrollArea;

// Asks the client for its panel (create_native_panel), puts it into a
// resizable scroll area inside a dock widget and brings it up to date
// (refresh_native_panel).  Closing takes the panel out of the scroll area
// first (the panel sees its parent about to change), then destroys it.
class NRV_API NativePanelDock : public QMainWindow {
 public:
  NativePanelDock(PluginClient* client, bool floating, QWidget* parent = nullptr);
  ~NativePanelDock() override;
  // The embedded panel; null when the client made none or it was closed.
  QWidget* panel() const { return embedded.data(); }
  void close_panel();

  PluginClient* client;
  QDockWidget* dock = nullptr;
  QScrollArea* scroll = nullptr;
  // The scroll area's widget; the panel is its only child.
  QWidget* carrier = nullptr;

 private:
  QPointer<QWidget> embedded;
};
