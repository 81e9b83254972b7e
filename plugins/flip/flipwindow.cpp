/*
 * Ties two check boxes to the switches in FlipMain's config: each box starts from the int it
 * points at, and a click writes the new state there before the plug-in is told to send the change.
 */
#include "flipwindow.h"

#include "flip.h"
#include "language.h"

FlipToggle::FlipToggle(FlipMain* client, int* value, char* text, int x, int y)
    : KT_CheckBox(x, y, *value, text, MEDIUMFONT, -1), client(client), value(value) {}

int FlipToggle::handle_event() {
  *value = get_value();
  client->send_configure_change();
  return 1;
}

FlipWindow::FlipWindow(FlipMain* client)
    : PluginClientWindow(client, kt_xs(250), kt_ys(100), kt_xs(250), kt_ys(100), 0),
      client(client) {}

int FlipWindow::create_objects() {
  const int x = kt_xs(10);
  int y = kt_ys(10);
  // Kept in a member because FlipMain::update_gui sets the box later.
  add_tool(flip_vertical = new FlipToggle(client, &client->config.flip_vertical,
                                          (char*)_("Vertical"), x, y));
  y += kt_ys(30);
  add_tool(flip_horizontal = new FlipToggle(client, &client->config.flip_horizontal,
                                            (char*)_("Horizontal"), x, y));
  show_window(1);
  flush();
  return 0;
}
