/*
 * Opens the dot effect's window, which shows a two-line title and has no controls, so nothing here
 * changes the settings.
 */
#include "dot.h"
#include "language.h"

DotWindow::DotWindow(DotMain* client)
    : PluginClientWindow(client, kt_xs(300), kt_ys(170), kt_xs(300), kt_ys(170), 0),
      client(client) {}

int DotWindow::create_objects() {
  add_subwindow(new KT_Title(kt_xs(10), kt_ys(10),
                             _("DedEV from Glimwerk\nA camera effect of the Glimwerk set"), 2, -1, 0,
                             0));
  show_window(1);
  flush();
  return 0;
}
