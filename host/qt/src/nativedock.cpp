#include "nativedock.h"
#include "pluginclient.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QEvent>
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

NativePanelDock::~NativePanelDock() { close_panel(); }

void NativePanelDock::close_panel() {
  QWidget* panel = embedded.data();
  if (!panel) return;
  embedded = nullptr;
  // Qt tells a widget that its parent is about to change only once the
  // widget has been shown; a panel that never was hears it from here.
  if (!panel->testAttribute(Qt::WA_WState_Created)) {
    QEvent about_to_change(QEvent::ParentAboutToChange);
    QCoreApplication::sendEvent(panel, &about_to_change);
  }
  panel->setParent(nullptr);
  delete panel;
}
