/*
 * Builds nested widgets, dock around scroll area around carrier, then lets the client make its
 * panel in the carrier; the frame stays empty when there is no client or no panel.
 */
#include "nativedock.h"
#include "nativepanel.h"
#include "pluginclient.h"

#include <QDockWidget>
#include <QScrollArea>
#include <QVBoxLayout>

NativePanelDock::NativePanelDock(PluginClient* client, bool floating, QWidget* parent)
    : QMainWindow(parent), client(client) {
  setCentralWidget(new QWidget(this));
  dock = new QDockWidget(this);
  scroll = new QScrollArea(dock);
  scroll->setWidgetResizable(true);
  carrier = new QWidget;
  auto* layout = new QVBoxLayout(carrier);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(carrier);
  dock->setWidget(scroll);
  addDockWidget(Qt::RightDockWidgetArea, dock);
  dock->setFloating(floating);
  if (!client) return;
  dock->setWindowTitle(QString::fromUtf8(client->plugin_title()));
  if (!client->has_native_panel()) return;
  QWidget* made = client->create_native_panel(carrier);
  if (!made) return;
  embedded = made;
  layout->addWidget(made);
  client->refresh_native_panel();
}

// Runs before Qt deletes the child widgets, so the panel leaves while its carrier still exists.
NativePanelDock::~NativePanelDock() { close_panel(); }

void NativePanelDock::close_panel() {
  QWidget* panel = embedded.data();
  if (!panel) return;
  // Cleared first, so a repeated call returns early.
  embedded = nullptr;
  nrv_destroy_panel(panel);
}
