#include "mirrorwindow.h"

#include "language.h"
#include "mirror.h"
#include "theme.h"
#include "titlebar.h"

#include <cstdlib>

namespace {

// The shared body of the four axis boxes.
int store_switch(MirrorMain* client, int* value, int state) {
  *value = state;
  client->send_configure_change();
  return 1;
}

// A centre typed into a box: what strtod reads (nothing readable, or no
// number, is 0), held to 0 .. 100.
float typed_centre(const char* text) {
  float value = (float)strtod(text, nullptr);
  if (value != value) value = 0;
  if (value > 100) value = 100;
  if (value < 0) value = 0;
  return value;
}

}  // namespace

MirrorToggle::MirrorToggle(MirrorMain* client, int* value, char* text, int x, int y)
    : KT_CheckBox(x, y, *value, text, MEDIUMFONT, -1), client(client), value(value) {}

int MirrorToggle::handle_event() { return store_switch(client, value, get_value()); }

MirrorSwapSide::MirrorSwapSide(MirrorMain* client, int* value, char* text, int x, int y)
    : KT_CheckBox(x, y, *value, text, MEDIUMFONT, -1), client(client), value(value) {}

int MirrorSwapSide::handle_event() { return store_switch(client, value, get_value()); }

MirrorReflectionCenter::MirrorReflectionCenter(MirrorWindow* window, MirrorMain* client, int x,
                                               int y)
    : KT_CheckBox(x, y, client->config.reflection_center_enable, _("Enable Reflection Center"),
                  MEDIUMFONT, -1),
      client(client),
      window(window) {}

int MirrorReflectionCenter::handle_event() {
  MirrorConfig& config = client->config;
  config.reflection_center_enable = get_value();
  window->update_reflection_center_enable();
  window->reflection_center_x_text->update(config.reflection_center_x);
  window->reflection_center_x_slider->update(config.reflection_center_x);
  window->reflection_center_y_text->update(config.reflection_center_y);
  window->reflection_center_y_slider->update(config.reflection_center_y);
  window->swap_horizontal->update(config.swap_horizontal, 1);
  window->swap_vertical->update(config.swap_vertical, 1);
  client->send_configure_change();
  return 1;
}

MirrorReflectionCenterXText::MirrorReflectionCenterXText(MirrorWindow* window, MirrorMain* client,
                                                         int x, int y)
    : KT_TumbleTextBox(window, client->config.reflection_center_x, 0.0f, 100.0f, x, y, kt_xs(60),
                       2),
      client(client),
      window(window) {}

int MirrorReflectionCenterXText::handle_event() {
  client->config.reflection_center_x = typed_centre(get_text());
  update(client->config.reflection_center_x);
  window->reflection_center_x_slider->update(client->config.reflection_center_x);
  client->send_configure_change();
  return 1;
}

MirrorReflectionCenterYText::MirrorReflectionCenterYText(MirrorWindow* window, MirrorMain* client,
                                                         int x, int y)
    : KT_TumbleTextBox(window, client->config.reflection_center_y, 0.0f, 100.0f, x, y, kt_xs(60),
                       2),
      client(client),
      window(window) {}

int MirrorReflectionCenterYText::handle_event() {
  client->config.reflection_center_y = typed_centre(get_text());
  update(client->config.reflection_center_y);
  window->reflection_center_y_slider->update(client->config.reflection_center_y);
  client->send_configure_change();
  return 1;
}

MirrorReflectionCenterXSlider::MirrorReflectionCenterXSlider(MirrorWindow* window,
                                                             MirrorMain* client, int x, int y,
                                                             int w)
    : KT_FSlider(x, y, 0, w, w, 0, 100, client->config.reflection_center_x, 0, nullptr),
      window(window),
      client(client) {
  enable_show_value(0);
  set_precision(0.01f);
}

int MirrorReflectionCenterXSlider::handle_event() {
  client->config.reflection_center_x = get_value();
  window->reflection_center_x_text->update(client->config.reflection_center_x);
  window->update(0);
  client->send_configure_change();
  return 1;
}

MirrorReflectionCenterYSlider::MirrorReflectionCenterYSlider(MirrorWindow* window,
                                                             MirrorMain* client, int x, int y,
                                                             int w)
    : KT_FSlider(x, y, 0, w, w, 0, 100, client->config.reflection_center_y, 0, nullptr),
      window(window),
      client(client) {
  enable_show_value(0);
  set_precision(0.01f);
}

int MirrorReflectionCenterYSlider::handle_event() {
  client->config.reflection_center_y = get_value();
  window->reflection_center_y_text->update(client->config.reflection_center_y);
  window->update(0);
  client->send_configure_change();
  return 1;
}

MirrorReflectionCenterClr::MirrorReflectionCenterClr(MirrorWindow* window, MirrorMain* client,
                                                     int x, int y, int selector)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      window(window),
      client(client),
      selector(selector) {}

int MirrorReflectionCenterClr::handle_event() {
  client->config.reset(selector);
  window->update(selector);
  client->send_configure_change();
  return 1;
}

MirrorReset::MirrorReset(MirrorMain* client, MirrorWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int MirrorReset::handle_event() {
  client->config.reset(0);
  window->update_reflection_center_enable();
  window->update(0);
  client->send_configure_change();
  return 1;
}

MirrorWindow::MirrorWindow(MirrorMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(270), kt_xs(420), kt_ys(270), 0),
      client(client) {}

MirrorWindow::~MirrorWindow() {
  // Each widget unhooks itself from the window as it goes; the titles and
  // bars go with the window.
  delete flip_vertical;
  delete flip_horizontal;
  delete swap_vertical;
  delete swap_horizontal;
  delete reflection_center_enable;
  delete reflection_center_x_text;
  delete reflection_center_x_slider;
  delete reflection_center_x_clr;
  delete reflection_center_y_text;
  delete reflection_center_y_slider;
  delete reflection_center_y_clr;
  delete reset;
}

int MirrorWindow::create_objects() {
  MirrorConfig& config = client->config;
  const int X = kt_xs(10);
  const int W = get_w();
  const int clear_x = (int)(W - X - 22 * get_resources()->x_scale);
  int y = kt_ys(10);
  add_subwindow(new KT_TitleBar(X, y, W - 2 * X, kt_xs(20), kt_xs(10), _("Direction"), MEDIUMFONT,
                                -1, nullptr));
  y += kt_ys(20);
  flip_horizontal =
      add_tool(new MirrorToggle(client, &config.horizontal, (char*)_("Horizontal"), X, y));
  swap_horizontal = add_tool(new MirrorSwapSide(client, &config.swap_horizontal,
                                                (char*)_("Swap LEFT-RIGHT side"), W / 2, y));
  y += kt_ys(30);
  flip_vertical = add_tool(new MirrorToggle(client, &config.vertical, (char*)_("Vertical"), X, y));
  swap_vertical = add_tool(new MirrorSwapSide(client, &config.swap_vertical,
                                              (char*)_("Swap TOP-BOTTOM side"), W / 2, y));
  y += kt_ys(40);
  reflection_center_enable = add_tool(new MirrorReflectionCenter(this, client, X, y));
  y += kt_ys(40);
  add_subwindow(new KT_TitleBar(X, y, W - 2 * X, kt_xs(20), kt_xs(10), _("Reflection Center"),
                                MEDIUMFONT, -1, nullptr));
  y += kt_ys(20);
  const int percent_x = kt_xs(60) - kt_xs(10), text_x = kt_xs(60) + kt_xs(10);
  add_tool(new KT_Title(X, y, _("X"), MEDIUMFONT, -1, 0, 0));
  add_tool(new KT_Title(percent_x, y, _("%"), MEDIUMFONT, -1, 0, 0));
  reflection_center_x_text = new MirrorReflectionCenterXText(this, client, text_x, y);
  reflection_center_x_text->create_objects();
  reflection_center_x_slider =
      add_subwindow(new MirrorReflectionCenterXSlider(this, client, kt_xs(180), y, kt_xs(200)));
  reflection_center_x_clr = add_subwindow(new MirrorReflectionCenterClr(this, client, clear_x, y, 1));
  y += kt_ys(30);
  add_tool(new KT_Title(X, y, _("Y"), MEDIUMFONT, -1, 0, 0));
  add_tool(new KT_Title(percent_x, y, _("%"), MEDIUMFONT, -1, 0, 0));
  reflection_center_y_text = new MirrorReflectionCenterYText(this, client, text_x, y);
  reflection_center_y_text->create_objects();
  reflection_center_y_slider =
      add_subwindow(new MirrorReflectionCenterYSlider(this, client, kt_xs(180), y, kt_xs(200)));
  reflection_center_y_clr = add_subwindow(new MirrorReflectionCenterClr(this, client, clear_x, y, 2));
  y += kt_ys(40);
  add_subwindow(new KT_Bar(X, y, W - 2 * X, nullptr));
  y += kt_ys(10);
  reset = add_tool(new MirrorReset(client, this, X, y));
  show_window(1);
  flush();
  update_reflection_center_enable();
  return 0;
}

void MirrorWindow::update(int selector) {
  MirrorConfig& config = client->config;
  switch (selector) {
    case 1:
      reflection_center_x_text->update(config.reflection_center_x);
      reflection_center_x_slider->update(config.reflection_center_x);
      flip_horizontal->update(config.horizontal, 1);
      swap_horizontal->update(config.swap_horizontal, 1);
      break;
    case 2:
      reflection_center_y_text->update(config.reflection_center_y);
      reflection_center_y_slider->update(config.reflection_center_y);
      flip_vertical->update(config.vertical, 1);
      swap_vertical->update(config.swap_vertical, 1);
      break;
    default:
      flip_horizontal->update(config.horizontal, 1);
      swap_horizontal->update(config.swap_horizontal, 1);
      flip_vertical->update(config.vertical, 1);
      swap_vertical->update(config.swap_vertical, 1);
      reflection_center_enable->update(config.reflection_center_enable, 1);
      reflection_center_x_text->update(config.reflection_center_x);
      reflection_center_x_slider->update(config.reflection_center_x);
      reflection_center_y_text->update(config.reflection_center_y);
      reflection_center_y_slider->update(config.reflection_center_y);
      break;
  }
}

void MirrorWindow::update_reflection_center_enable() {
  if (client->config.reflection_center_enable) {
    reflection_center_x_text->enable();
    reflection_center_x_slider->enable();
    reflection_center_x_clr->enable();
    reflection_center_y_text->enable();
    reflection_center_y_slider->enable();
    reflection_center_y_clr->enable();
    swap_horizontal->disable();
    swap_horizontal->hide_window(1);
    swap_vertical->disable();
    swap_vertical->hide_window(1);
  } else {
    reflection_center_x_text->disable(0);
    reflection_center_x_slider->disable();
    reflection_center_x_clr->disable();
    reflection_center_y_text->disable(0);
    reflection_center_y_slider->disable();
    reflection_center_y_clr->disable();
    swap_horizontal->enable();
    swap_horizontal->show_window(1);
    swap_vertical->enable();
    swap_vertical->show_window(1);
  }
}
