#include "translatewin.h"

#include "language.h"
#include "saturate.h"
#include "translate.h"

#include <cstdlib>

static float* translate_field(TranslateConfig& c, int i) {
  float* fields[8] = {&c.in_x, &c.in_y, &c.in_w, &c.in_h, &c.out_x, &c.out_y, &c.out_w, &c.out_h};
  return fields[i];
}

TranslateCoord::TranslateCoord(TranslateWin* window, TranslateMain* client, int x, int y,
                               float* value)
    : KT_TumbleTextBox(window, (int64)truncate_to_int64(*value), (int64)0, (int64)10000, x, y,
                       kt_xs(100)),
      client(client),
      window(window),
      value(value) {}

int TranslateCoord::handle_event() {
  *value = (float)strtod(get_text(), nullptr);
  client->send_configure_change();
  return 1;
}

TranslateReset::TranslateReset(TranslateMain* client, TranslateWin* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), client(client), window(window) {}

int TranslateReset::handle_event() {
  client->config.reset();
  window->update();
  client->send_configure_change();
  return 1;
}

TranslateWin::TranslateWin(TranslateMain* client)
    : PluginClientWindow(client, kt_xs(300), kt_ys(250), kt_xs(300), kt_ys(250), 0),
      client(client) {}

int TranslateWin::create_objects() {
  const int X = kt_xs(10), Y0 = kt_ys(10);
  static const char* const titles[8] = {"In X:",  "In Y:",  "In W:",  "In H:",
                                        "Out X:", "Out Y:", "Out W:", "Out H:"};
  int last_field_y = 0;
  auto column = [&](int first, int x) {
    int y = Y0;
    for (int i = first; i < first + 4; i++) {
      add_subwindow(new KT_Title(x, y, _(titles[i]), 2, -1));
      y += kt_ys(20);
      coords[i] = new TranslateCoord(this, client, x, y, translate_field(client->config, i));
      coords[i]->create_objects();
      last_field_y = y;
      y += kt_ys(30);
    }
  };
  column(0, X);
  add_subwindow(reset = new TranslateReset(client, this, X, last_field_y + kt_ys(40)));
  column(4, X + kt_xs(150));
  show_window(1);
  flush();
  return 0;
}

void TranslateWin::update() {
  for (int i = 0; i < 8; i++)
    coords[i]->update((int64)truncate_to_int64(*translate_field(client->config, i)));
}
