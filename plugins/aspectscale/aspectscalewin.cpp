/*
 * Turns typed numbers, fractions and menu choices into the aspect-scale settings and shows the
 * sizes worked out from them. Widgets keep raw pointers to single fields of the client's
 * configuration and write there directly. A ratio, fraction or type event then runs
 * update_config(), which recomputes the rectangle sizes, and update_gui(), which rewrites the
 * fields. These events send nothing to the host: that waits for the button, while a plain number
 * field sends at once and recomputes nothing. The window's create_objects() must have run before
 * update_gui(), which uses the widgets without null checks.
 */
#include "aspectscalewin.h"

#include "aspectscale.h"
#include "language.h"
#include "mwindow.h"
#include "rescale.h"
#include "saturate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

// -- number fields --------------------------------------------------------------

AspectScaleCoord::AspectScaleCoord(AspectScaleWin* window, AspectScaleMain* client, int x, int y,
                                   float* value, int64 min)
    : KT_TumbleTextBox(window, (int64)truncate_to_int64(*value), min, (int64)10000, x, y,
                       kt_xs(100)),
      client(client),
      window(window),
      value(value) {}

// A width typed here reaches the rectangle sizes only at the next ratio, type or button event,
// because update_config() is not run. Text that holds no number is stored as 0, strtod's result
// for it.
int AspectScaleCoord::handle_event() {
  *value = (float)strtod(get_text(), nullptr);
  client->send_configure_change();
  return 1;
}

// -- ratio boxes ----------------------------------------------------------------

AspectScaleTumbler::AspectScaleTumbler(AspectScaleWin* window, AspectScaleProportion* ratio,
                                       int x, int y, int64 value)
    : KT_TumbleTextBox(window, value, (int64)0, (int64)10000, x, y, kt_xs(45)), ratio(ratio) {}

int AspectScaleTumbler::handle_event() {
  ratio->update_ratio();
  return 1;
}

AspectScaleProportion::AspectScaleProportion(AspectScaleWin* window, AspectScaleMain* client,
                                             int x, int y, float* value)
    : KT_TextBox(x, y, kt_xs(100), 1, *value, 1, 2, 4), client(client), window(window),
      value(value) {}

// The fraction nearest the ratio, from its millionths (held to int's range).
static void fraction_of(float ratio, double& num, double& den) {
  // Both outputs start at 0 so they are defined whatever the call does. A ratio of 1.5 goes in as
  // 1500000 over 1000000 and comes back as 3 over 2.
  num = den = 0;
  MWindow::create_aspect_ratio(num, den, truncate_to_int(1000000.0 * ratio), 1000000);
}

int AspectScaleProportion::create_objects() {
  const int tumbler_y = truncate_to_int(kt_ys(5) + y + h);
  double num, den;
  fraction_of(*value, num, den);
  numerator = new AspectScaleTumbler(window, this, x, tumbler_y, (int64)truncate_to_int64(num));
  numerator->create_objects();
  denominator = new AspectScaleTumbler(window, this, x + numerator->get_w() + kt_xs(5), tumbler_y,
                                       (int64)truncate_to_int64(den));
  denominator->create_objects();
  // Measured from the top of the text box, not of the tumblers. With y 10, tumblers at 35 and 20
  // high, the total is 45. It stays 0 until this method has run.
  total_h = tumbler_y + denominator->get_h() - y;
  return 0;
}

// Runs when the ratio itself was typed. update_ratio() does not call it, so digits entered in the
// tumblers are not replaced by another fraction of the same value.
void AspectScaleProportion::show_fraction() {
  double num, den;
  fraction_of(*value, num, den);
  denominator->update((int64)truncate_to_int64(den));
  numerator->update((int64)truncate_to_int64(num));
}

int AspectScaleProportion::handle_event() {
  *value = (float)strtod(get_text(), nullptr);
  show_fraction();
  window->update_config();
  window->update_gui();
  return 1;
}

// Both tumblers are read again whichever one changed, so 4 over 3 gives 1.3333. While the second
// is still being entered, the ratio is that of the new number over the old one. The ratio box
// follows through update_gui().
void AspectScaleProportion::update_ratio() {
  const double d = strtod(denominator->get_text(), nullptr);
  const double n = strtod(numerator->get_text(), nullptr);
  *value = d > 0 ? (float)n / (float)d : 1.0f;
  window->update_config();
  window->update_gui();
}

// -- type menu ------------------------------------------------------------------

AspectScaleType::AspectScaleType(AspectScaleWin* window, int x, int y, int w, int* value)
    : KT_PopupMenu(x, y, w, "", 1, nullptr, -1), window(window), value(value) {}

// The range check protects the table lookup, since a keyframe can carry a number outside it: type
// 77 is shown as "77".
std::string AspectScaleType::name_of(int type) {
  if (type >= 0 && type < Rescale::TYPE_COUNT) return _(Rescale::scale_types[type]);
  return std::to_string(type);
}

int AspectScaleType::create_objects() {
  // Type 0 can be shown but not picked, so the list starts at 1 and an item's position is one less
  // than its type.
  for (int i = 1; i < Rescale::TYPE_COUNT; i++)
    add_item(new AspectScaleTypeItem(this, _(Rescale::scale_types[i]), i));
  set_text(name_of(*value).c_str());
  return 0;
}

// From update_gui() the argument is the very field that value points to, so the store changes
// nothing there; for another caller it sets the configuration.
void AspectScaleType::update(int type) {
  *value = type;
  set_text(name_of(type).c_str());
}

int AspectScaleType::handle_event() {
  window->update_config();
  window->update_gui();
  return 1;
}

AspectScaleTypeItem::AspectScaleTypeItem(AspectScaleType* menu, const char* text, int type)
    : KT_MenuItem(text, "", 0), menu(menu), type(type) {}

// The type has to be stored before the menu's handler runs, because update_config() reads it from
// the configuration.
int AspectScaleTypeItem::handle_event() {
  *menu->value = type;
  menu->set_text(AspectScaleType::name_of(type).c_str());
  return menu->handle_event();
}

// -- "Apply" --------------------------------------------------------------------

AspectScaleApply::AspectScaleApply(AspectScaleWin* window, int x, int y)
    : KT_GenericButton(x, y, "Apply"), window(window) {}

int AspectScaleApply::handle_event() {
  // The sizes are recomputed before sending, so the host receives rectangles that match the
  // formats, including widths and heights typed since the last recalculation.
  window->update_config();
  window->update_gui();
  window->client->send_configure_change();
  return 1;
}

// -- window ---------------------------------------------------------------------

AspectScaleWin::AspectScaleWin(AspectScaleMain* client)
    : PluginClientWindow(client, kt_xs(400), kt_ys(320), kt_xs(400), kt_ys(320), 0),
      client(client) {}

int AspectScaleWin::create_objects() {
  // The configuration is loaded before any widget exists, because the widget constructors read
  // their first text through the pointers they are given. Those pointers lead into client->config,
  // which therefore must not move or go away while the window is in use.
  client->load_configuration();
  AspectScaleConfig& c = client->config;
  const int X = kt_xs(10), Y0 = kt_ys(10), M = get_w() / 2;
  const int C1 = X + kt_xs(50), C2 = M + kt_xs(50);
  // One format column: ratio, width, height; returns the y below it.
  auto format = [&](int tx, int bx, const char* titles[3], float* ratio, float* w, float* h,
                    AspectScaleProportion*& ratio_box, AspectScaleCoord*& w_box,
                    AspectScaleCoord*& h_box) {
    add_subwindow(new KT_Title(tx, Y0, _(titles[0]), 2, -1));
    add_subwindow(ratio_box = new AspectScaleProportion(this, client, bx, Y0, ratio));
    ratio_box->create_objects();
    // The ratio box knows its full height only after its create_objects(), so the width row cannot
    // be placed earlier.
    const int yw = Y0 + ratio_box->get_total_h() + Y0;
    add_subwindow(new KT_Title(tx, yw, _(titles[1]), 2, -1));
    w_box = new AspectScaleCoord(this, client, bx, yw, w, 0);
    w_box->create_objects();
    const int yh = yw + w_box->get_h() + kt_ys(8);
    add_subwindow(new KT_Title(tx, yh, _(titles[2]), 2, -1));
    h_box = new AspectScaleCoord(this, client, bx, yh, h, 0);
    h_box->create_objects();
    return yh + h_box->get_h();
  };
  const char* in_titles[3] = {"In R:", "In W:", "In H:"};
  const char* out_titles[3] = {"Out R:", "Out W:", "Out H:"};
  format(X, C1, in_titles, &c.in_aspect_ratio, &c.in_w, &c.in_h, in_ratio, in_w, in_h);
  const int out_bottom = format(M, C2, out_titles, &c.out_aspect_ratio, &c.out_w, &c.out_h,
                                out_ratio, out_w, out_h);

  const int ya = out_bottom + kt_ys(8) + kt_ys(5);
  add_subwindow(apply = new AspectScaleApply(this, X, ya));
  add_subwindow(type_menu =
                    new AspectScaleType(this, X + apply->get_w() + kt_xs(50), ya, kt_xs(180), &c.type));
  type_menu->create_objects();

  int y = ya + apply->get_h() + kt_ys(30);
  // Each row pairs a source field with its destination field. The addresses of the member pointers
  // let the loop fill in src_x, dst_x and the others. Offsets may go down to -10000, sizes stop at
  // 0.
  struct Row {
    const char *src_title, *dst_title;
    float *src, *dst;
    AspectScaleCoord **src_box, **dst_box;
    int64 min;
  } rows[4] = {
      {"Src X:", "Dst X:", &c.src_x, &c.dst_x, &src_x, &dst_x, -10000},
      {"Src Y:", "Dst Y:", &c.src_y, &c.dst_y, &src_y, &dst_y, -10000},
      {"Src W:", "Dst W:", &c.src_w, &c.dst_w, &src_w, &dst_w, 0},
      {"Src H:", "Dst H:", &c.src_h, &c.dst_h, &src_h, &dst_h, 0},
  };
  for (Row& r : rows) {
    add_subwindow(new KT_Title(X, y, _(r.src_title), 2, -1));
    *r.src_box = new AspectScaleCoord(this, client, C1, y, r.src, r.min);
    (*r.src_box)->create_objects();
    add_subwindow(new KT_Title(M, y, _(r.dst_title), 2, -1));
    *r.dst_box = new AspectScaleCoord(this, client, C2, y, r.dst, r.min);
    (*r.dst_box)->create_objects();
    y += kt_ys(30);
  }
  show_window(1);
  flush();
  return 0;
}

// Formats are cut to whole pixels, while the resulting sizes stay fractional. With type 1, 720 ×
// 480 at 1.5 onto 640 × 480 at 4:3 gives a source of 720 × 480 and a destination of 640 × 426.667.
// The four offsets are not passed and keep their values.
void AspectScaleWin::update_config() {
  AspectScaleConfig& c = client->config;
  Rescale in(truncate_to_int(c.in_w), truncate_to_int(c.in_h), (double)c.in_aspect_ratio);
  Rescale out(truncate_to_int(c.out_w), truncate_to_int(c.out_h), (double)c.out_aspect_ratio);
  in.rescale(out, c.type, c.src_w, c.src_h, c.dst_w, c.dst_h);
}

void AspectScaleWin::update_gui() {
  AspectScaleConfig& c = client->config;
  type_menu->update(c.type);
  in_ratio->update(c.in_aspect_ratio);
  out_ratio->update(c.out_aspect_ratio);
  // The floats as they are, also in the whole-number fields.
  auto show = [](AspectScaleCoord* box, float value) {
    char text[64];
    // The format keeps six significant digits, so 426.66666 appears as 426.667 and the
    // configuration stays more exact than the text. Even the longest float fits well within the
    // buffer.
    snprintf(text, sizeof text, "%g", value);
    box->update(text);
  };
  show(in_w, c.in_w);
  show(in_h, c.in_h);
  show(src_x, c.src_x);
  show(src_y, c.src_y);
  show(src_w, c.src_w);
  show(src_h, c.src_h);
  show(out_w, c.out_w);
  show(out_h, c.out_h);
  show(dst_x, c.dst_x);
  show(dst_y, c.dst_y);
  show(dst_w, c.dst_w);
  show(dst_h, c.dst_h);
}
