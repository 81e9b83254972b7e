#include "cropwin.h"

#include "crop.h"
#include "language.h"
#include "theme.h"

#include <cstdlib>

static float* crop_field(CropConfig& c, int which) {
  switch (which) {
    case 1: return &c.left;
    case 2: return &c.top;
    case 3: return &c.right;
    case 4: return &c.bottom;
    case 5: return &c.position_x;
    default: return &c.position_y;
  }
}

CropText::CropText(CropMain* client, CropWin* window, int which, float* value, float min,
                   float max, int x, int y, int w)
    : KT_TumbleTextBox(window, *value, min, max, x, y, w, 2),
      client(client),
      window(window),
      which(which),
      value(value) {}

int CropText::handle_event() {
  *value = (float)strtod(get_text(), nullptr);
  window->slider[which - 1]->update(*value);
  client->send_configure_change();
  return 1;
}

CropSlider::CropSlider(CropMain* client, CropWin* window, int which, float* value, float min,
                       float max, int x, int y, int length)
    : KT_FSlider(x, y, 0, length, length, min, max, *value, 0, nullptr),
      client(client),
      window(window),
      which(which),
      value(value) {}

int CropSlider::handle_event() {
  *value = get_value();
  window->text[which - 1]->update(*value);
  window->update(0);
  client->send_configure_change();
  return 1;
}

CropEdgesClr::CropEdgesClr(CropMain* client, CropWin* window, int which, int x, int y)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      client(client),
      window(window),
      which(which) {}

int CropEdgesClr::handle_event() {
  client->config.reset(which);
  window->update(which);
  client->send_configure_change();
  return 1;
}

CropReset::CropReset(CropMain* client, CropWin* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int CropReset::handle_event() {
  client->config.reset(0);
  window->update(0);
  client->send_configure_change();
  return 1;
}

CropWin::CropWin(CropMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(290), kt_xs(420), kt_ys(290), 0),
      client(client) {}

int CropWin::create_objects() {
  const int X = kt_xs(10), Y0 = kt_ys(10), W = get_w();
  static const char* const titles[6] = {"Left", "Top", "Right", "Bottom", "X", "Y"};
  int clear_x = 0;
  auto row = [&](int which, int y, float min, float max) {
    float* value = crop_field(client->config, which);
    add_subwindow(new KT_Title(X, y, _(titles[which - 1]), 2, -1));
    add_subwindow(new KT_Title(kt_xs(80) - X, y, "%", 2, -1));
    CropText* box;
    CropSlider* bar;
    switch (which) {
      case 1:
        box = new CropLeftText(client, this, which, value, min, max, kt_xs(80) + X, y, kt_xs(60));
        bar = new CropLeftSlider(client, this, which, value, min, max, kt_xs(180), y, kt_xs(200));
        break;
      case 2:
        box = new CropTopText(client, this, which, value, min, max, kt_xs(80) + X, y, kt_xs(60));
        bar = new CropTopSlider(client, this, which, value, min, max, kt_xs(180), y, kt_xs(200));
        break;
      case 3:
        box = new CropRightText(client, this, which, value, min, max, kt_xs(80) + X, y, kt_xs(60));
        bar = new CropRightSlider(client, this, which, value, min, max, kt_xs(180), y, kt_xs(200));
        break;
      case 4:
        box = new CropBottomText(client, this, which, value, min, max, kt_xs(80) + X, y, kt_xs(60));
        bar = new CropBottomSlider(client, this, which, value, min, max, kt_xs(180), y, kt_xs(200));
        break;
      case 5:
        box = new CropPositionXText(client, this, which, value, min, max, kt_xs(80) + X, y,
                                    kt_xs(60));
        bar = new CropPositionXSlider(client, this, which, value, min, max, kt_xs(180), y,
                                      kt_xs(200));
        break;
      default:
        box = new CropPositionYText(client, this, which, value, min, max, kt_xs(80) + X, y,
                                    kt_xs(60));
        bar = new CropPositionYSlider(client, this, which, value, min, max, kt_xs(180), y,
                                      kt_xs(200));
        break;
    }
    text[which - 1] = box;
    box->create_objects();
    add_subwindow(slider[which - 1] = bar);
    bar->enable_show_value(0);
    bar->set_precision(0.01f);
    if (which == 1) clear_x = kt_xs(180) + bar->get_w() + X;
    add_subwindow(clear[which - 1] = new CropEdgesClr(client, this, which, clear_x, y));
  };

  add_subwindow(new KT_TitleBar(X, Y0, W - 2 * X, kt_xs(20), X, _("Crop"),
                                2, -1, nullptr));
  int y = Y0 + kt_ys(20);
  for (int which = 1; which <= 4; which++) {
    row(which, y, 0, 100);
    if (which < 4) y += kt_ys(30);
  }
  y += kt_ys(40);
  add_subwindow(
      new KT_TitleBar(X, y, W - 2 * X, kt_xs(20), X, _("Position"), 2, -1,
                      nullptr));
  y += kt_ys(20);
  row(5, y, -100, 100);
  y += kt_ys(30);
  row(6, y, -100, 100);
  y += kt_ys(40);
  add_subwindow(new KT_Bar(X, y, W - 2 * X));
  add_subwindow(reset = new CropReset(client, this, X, y + Y0));
  show_window(1);
  flush();
  return 0;
}

void CropWin::update(int which) {
  if (which >= 1 && which <= 6) {
    const float value = *crop_field(client->config, which);
    text[which - 1]->update(value);
    slider[which - 1]->update(value);
    return;
  }
  for (int i = 1; i <= 6; i++) {
    const float value = *crop_field(client->config, i);
    text[i - 1]->update(value);
    slider[i - 1]->update(value);
  }
}
