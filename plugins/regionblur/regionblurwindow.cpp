/*
 * Builds the classic window of one region blur effect and carries the user's edits straight into
 * effect->config. The number rows and coordinate boxes hold pointers to its fields, so a widget's
 * handle_event stores the value first and then calls update_drag, which copies the box into the
 * drag box's floats and sends a configure change. A drag on the compositor arrives in
 * RegionBlurDrag::update_gui, which goes the other way, from those floats to the configuration and
 * the boxes. RegionBlurWindow::update_gui shows a configuration changed elsewhere and sends
 * nothing. create_objects has to run before any of this, as it makes the widgets that the other
 * methods dereference.
 */
#include "regionblurwindow.h"

#include "eprint.h"
#include "language.h"
#include "mwindow.h"
#include "pluginserver.h"
#include "popupmenu.h"
#include "saturate.h"
#include "theme.h"
#include "titlebar.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// Typed text as a base-10 integer, as strtol reads it, held to int.
int typed_int(const char* text) {
  // strtoll stops at the first character that is not part of the number, so "12abc" gives 12 and
  // empty or null text gives 0. Reading into long long first lets "3000000000" be held to
  // 2147483647 instead of wrapping in the cast.
  const long long v = strtoll(text ? text : "", nullptr, 10);
  return (int)std::clamp(v, (long long)INT_MIN, (long long)INT_MAX);
}

// Null, empty or non-numeric text gives 0, and trailing characters are ignored, so "12.5px" gives
// 12.5.
float typed_float(const char* text) { return (float)strtod(text ? text : "", nullptr); }

int widget_border(RegionBlurWindow* gui) { return gui->effect->get_theme()->widget_border; }

VFrame** reset_images(RegionBlurWindow* gui) {
  return gui->effect->get_theme()->get_image_set("reset_button");
}

}  // namespace

// -- number rows ------------------------------------------------------------------

RegionBlurNumIText::RegionBlurNumIText(RegionBlurWindow* gui, RegionBlurNum* num, int value,
                                       int min, int max, int x, int y, int w)
    : KT_TumbleTextBox(gui, (int64)value, (int64)min, (int64)max, x, y, w), num(num) {}

// The row stores the parsed number and shows it in the slider before update_drag sends the change,
// so the receiver already finds the new value in the configuration.
int RegionBlurNumIText::handle_event() {
  num->update(typed_int(get_text()));
  num->gui->update_drag();
  return 1;
}

RegionBlurNumISlider::RegionBlurNumISlider(RegionBlurNum* num, int x, int y, int w, int min,
                                           int max, int value)
    : KT_ISlider(x, y, 0, w, w, min, max, value, 0, nullptr, nullptr), num(num) {}

int RegionBlurNumISlider::handle_event() {
  num->update((int)get_value());
  num->gui->update_drag();
  return 1;
}

RegionBlurNumClear::RegionBlurNumClear(RegionBlurNum* num, int x, int y, VFrame** images)
    : KT_Button(x, y, images), num(num) {
  // Without a first image the button keeps the size its base class gave it.
  if (images && images[0]) this->w = images[0]->get_w(), this->h = images[0]->get_h();
}

// Clear goes to the row's minimum, not to the effect's default: 0 for a radius and 1 for the
// power.
int RegionBlurNumClear::handle_event() {
  num->update(num->min);
  num->gui->update_drag();
  return 1;
}

// Works out the column widths only; the widgets are made in create_objects, and until then their
// pointers are null and h is 0.
RegionBlurNum::RegionBlurNum(RegionBlurWindow* gui, int x, int y, int w, const char* caption,
                             int min, int max, int* output)
    : gui(gui), x(x), y(y), w(w), caption(caption), min(min), max(max), output(output) {
  const double xs = KT_WindowBase::get_resources()->x_scale;
  const int tumbler_w = KT_Tumbler::calculate_w();
  const int border = widget_border(gui);
  VFrame** images = reset_images(gui);
  const int clear_w = images && images[0] ? images[0]->get_w() : 0;
  title_w = truncate_to_int(60 * xs);
  text_w = truncate_to_int(60 * xs - tumbler_w);
  // The slider takes what the fixed columns leave. With w 340, border 5, a scale of 1, and tumbler
  // and clear button 20 wide each, the title gets 60, the text box 40 and the slider 340 - 20 - 20
  // - 20 - 60 - 40 = 180. The four borders are the gaps that create_objects adds: one after the
  // title, one after the tumbler and two after the slider.
  slider_w = w - 4 * border - clear_w - tumbler_w - title_w - text_w;
}

// The text box belongs to the window's toolkit, which deletes it with the
// window's other widgets.
RegionBlurNum::~RegionBlurNum() = default;

void RegionBlurNum::create_objects() {
  const int border = widget_border(gui);
  const int tumbler_w = KT_Tumbler::calculate_w();
  int at = x;
  title = gui->add_subwindow(new KT_Title(at, y, _(caption)));
  at += title_w + border;
  text = new RegionBlurNumIText(gui, this, *output, min, max, at, y, text_w);
  text->create_objects();
  at += text_w + tumbler_w + border;
  slider = gui->add_subwindow(new RegionBlurNumISlider(this, at, y, slider_w, min, max, *output));
  at += slider_w + 2 * border;
  clear = gui->add_subwindow(new RegionBlurNumClear(this, at, y, reset_images(gui)));
  h = std::max({title->get_h(), text->get_h(), slider->get_h(), clear->get_h()});
}

// Stores without sending: the event handlers follow it with update_drag, while the window's
// update_gui does not. The null checks let it run before create_objects.
void RegionBlurNum::update(int value) {
  if (text) text->update((int64)value);
  if (slider) slider->update((int64)value);
  *output = value;
}

// -- the box ---------------------------------------------------------------------------

RegionBlurCoord::RegionBlurCoord(RegionBlurWindow* gui, float value, int x, int y, float* field)
    : KT_TumbleTextBox(gui, value, -32767.f, 32767.f, x, y, kt_xs(64), 4), gui(gui), field(field) {
  set_precision(1);
}

// A size may be 0, which stands for the whole frame's width or height, so the range starts there
// and not at 1.
RegionBlurCoord::RegionBlurCoord(RegionBlurWindow* gui, int value, int x, int y, int* size_field)
    : KT_TumbleTextBox(gui, (int64)value, (int64)0, (int64)32767, x, y, kt_xs(64)),
      gui(gui),
      size_field(size_field) {}

// Each constructor sets one of the two pointers and leaves the other null, so a single store
// happens here.
int RegionBlurCoord::handle_event() {
  if (field) *field = typed_float(get_text());
  if (size_field) *size_field = typed_int(get_text());
  gui->update_drag();
  return 1;
}

// The base class gets the address of the effect's drag flag and the box as it is now; later
// changes to the box reach it through drag_x, drag_y, drag_w and drag_h.
RegionBlurDrag::RegionBlurDrag(RegionBlurEffect* effect, RegionBlurWindow* gui, int x, int y)
    : DragCheckBox(effect->get_server() ? effect->get_server()->get_mwindow() : nullptr, x, y,
                   _("Drag"), &effect->drag, effect->config.box_x, effect->config.box_y,
                   (float)effect->config.box_w, (float)effect->config.box_h),
      effect(effect),
      gui(gui) {}

// Static because create_objects needs the width to right-align the check box before the object
// exists.
int RegionBlurDrag::calculate_w(RegionBlurWindow* gui) {
  int w = 0;
  KT_CheckBox::calculate_extents(gui, &w, nullptr, _("Drag"), MEDIUMFONT);
  return w;
}

int RegionBlurDrag::handle_event() {
  // The base class handles the click first, so the flag below records the state that this handler
  // leaves the box in.
  const int result = DragCheckBox::handle_event();
  effect->set_drag(get_value());
  effect->send_configure_change();
  return result;
}

// Looks the plugin up by its id on each call instead of keeping a pointer, and gives null as soon
// as one link of the chain is missing.
Track* RegionBlurDrag::get_drag_track() {
  PluginServer* server = effect->get_server();
  MWindow* mwindow = server ? server->get_mwindow() : nullptr;
  Plugin* plugin = mwindow && mwindow->edl && mwindow->edl->tracks
                       ? mwindow->edl->tracks->plugin_exists(server->plugin_id)
                       : nullptr;
  return plugin ? plugin->track : nullptr;
}

int64 RegionBlurDrag::get_drag_position() { return effect->get_source_position(); }

void RegionBlurDrag::update_gui() {
  effect->set_drag(get_value());
  RegionBlurConfig& c = effect->config;
  c.box_x = drag_x;
  c.box_y = drag_y;
  // Adding 0.5 before truncating rounds a positive size to the nearest integer: 99.6 becomes 100
  // and 99.4 becomes 99. The position stays a float.
  c.box_w = truncate_to_int(drag_w + 0.5);
  c.box_h = truncate_to_int(drag_h + 0.5);
  gui->box_x->update(c.box_x);
  gui->box_y->update(c.box_y);
  gui->box_w->update((int64)c.box_w);
  gui->box_h->update((int64)c.box_h);
  effect->send_configure_change();
}

RegionBlurReset::RegionBlurReset(RegionBlurWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), gui(gui) {}

int RegionBlurReset::handle_event() {
  gui->apply_reset(1);
  return 1;
}

RegionBlurPreset::RegionBlurPreset(RegionBlurWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Default"), nullptr, -1), gui(gui) {}

int RegionBlurPreset::handle_event() {
  gui->apply_reset(0);
  return 1;
}

// -- the window ------------------------------------------------------------------------

RegionBlurWindow::RegionBlurWindow(RegionBlurEffect* effect)
    : PluginClientWindow(effect, kt_xs(360), kt_ys(260), kt_xs(360), kt_ys(260), 0),
      effect(effect) {}

RegionBlurWindow::~RegionBlurWindow() = default;

int RegionBlurWindow::create_objects() {
  // The widgets below keep addresses of fields in this configuration, so the effect has to outlive
  // the window.
  RegionBlurConfig& c = effect->config;
  const int m = kt_xs(10);
  const int W = get_w();
  const int border = widget_border(this);
  int y = kt_ys(10);
  add_subwindow(new KT_TitleBar(m, y, W - 2 * m, kt_xs(30), kt_xs(15), _("Position & Size"),
                                MEDIUMFONT, -1, nullptr));
  y += kt_ys(20);
  drag = add_subwindow(
      new RegionBlurDrag(effect, this, W - 2 * m - RegionBlurDrag::calculate_w(this) - border, y));
  drag->create_objects();
  // The flag may already be on when the window opens, so the grab has to be taken here. A nonzero
  // result means it failed, and then both the flag and the check box go off so that they agree.
  if (effect->get_drag() && drag->drag_activate()) {
    eprint1("virtual void RegionBlurWindow::create_objects()",
            "drag enabled, but compositor already grabbed\n");
    effect->set_drag(0);
    drag->update(0);
  }
  // Column positions: with a scale of 1 and m at 10, the fields start at x1 = 34, the second
  // labels at x2 = 134 and the second fields at x3 = 158.
  const int x1 = truncate_to_int(24 * get_resources()->x_scale + m);
  const int x2 = truncate_to_int(100 * get_resources()->x_scale + x1);
  const int x3 = truncate_to_int(24 * get_resources()->x_scale + x2);
  add_subwindow(new KT_Title(m, y, _("X:"), MEDIUMFONT, -1));
  box_x = new RegionBlurCoord(this, c.box_x, x1, y, &c.box_x);
  box_x->create_objects();
  add_subwindow(new KT_Title(x2, y, _("W:"), MEDIUMFONT, -1));
  box_w = new RegionBlurCoord(this, c.box_w, x3, y, &c.box_w);
  box_w->create_objects();
  y += kt_ys(30);
  add_subwindow(new KT_Title(m, y, _("Y:"), MEDIUMFONT, -1));
  box_y = new RegionBlurCoord(this, c.box_y, x1, y, &c.box_y);
  box_y->create_objects();
  add_subwindow(new KT_Title(x2, y, _("H:"), MEDIUMFONT, -1));
  box_h = new RegionBlurCoord(this, c.box_h, x3, y, &c.box_h);
  box_h->create_objects();
  y += kt_ys(40);
  add_subwindow(new KT_TitleBar(m, y, W - 2 * m, kt_xs(30), kt_xs(15), _("Blur"), MEDIUMFONT, -1,
                                nullptr));
  y += kt_ys(20);
  // The row keeps the caption's pointer and translates it in create_objects, so the caption has to
  // be a string that outlives the row, such as a literal.
  horz = std::make_unique<RegionBlurRadius>(this, m, y, W - 2 * m, "Horz:", &c.horz_radius);
  horz->create_objects();
  y += kt_ys(30);
  vert = std::make_unique<RegionBlurRadius>(this, m, y, W - 2 * m, "Vert:", &c.vert_radius);
  vert->create_objects();
  y += kt_ys(30);
  power = std::make_unique<RegionBlurPower>(this, m, y, W - 2 * m, "Power:", &c.power);
  power->create_objects();
  y += kt_ys(40);
  add_subwindow(new KT_Bar(m, y, W - 2 * m));
  y += kt_ys(10);
  reset = add_subwindow(new RegionBlurReset(this, m, y));
  const int preset_x = m + (W - 2 * m) - KT_GenericButton::calculate_w(this, _("Default"));
  preset = add_subwindow(new RegionBlurPreset(this, preset_x, y));
  show_window(1);
  return 0;
}

void RegionBlurWindow::update_gui() {
  RegionBlurConfig& c = effect->config;
  horz->update(c.horz_radius);
  vert->update(c.vert_radius);
  power->update(c.power);
  box_x->update(c.box_x);
  box_y->update(c.box_y);
  box_w->update((int64)c.box_w);
  box_h->update((int64)c.box_h);
  // The drag floats must follow too: RegionBlurDrag::update_gui writes them back into the
  // configuration, so stale ones would bring the old box back at the next drag.
  drag->drag_x = c.box_x, drag->drag_y = c.box_y;
  drag->drag_w = (float)c.box_w, drag->drag_h = (float)c.box_h;
}

void RegionBlurWindow::update_drag() {
  RegionBlurConfig& c = effect->config;
  drag->drag_x = c.box_x, drag->drag_y = c.box_y;
  drag->drag_w = (float)c.box_w, drag->drag_h = (float)c.box_h;
  effect->send_configure_change();
}

void RegionBlurWindow::apply_reset(int reset) {
  if (reset)
    effect->config.reset();
  else
    effect->config.preset();
  // The qualified call changes the check mark through KT_Toggle's own update, passing over any
  // override in the drag box; ending the drag is left to the next line.
  drag->KT_Toggle::update(0, 1);
  drag->drag_deactivate();
  // Drag off is editing off: the flag follows the box.
  effect->set_drag(0);
  // The widgets are brought up to date before update_drag sends the one configure change for the
  // whole reset.
  update_gui();
  update_drag();
}
