/*
 * Shows the three grade sections side by side, each a hue wheel with sliders and buttons stacked
 * under it. Wheel, slider and reset edits write straight into plugin->config, are copied to the
 * other sections when the section's copy flag is set, are sent with send_configure_change() and
 * end in GradewheelsWindow::update(), which redraws the sections from the config. The config is
 * thus the state the widgets share; wheels and sliders hold pointers into it, so it must outlive
 * them. One layout routine both creates the widgets and moves them later, telling the two cases
 * apart by null pointers.
 */
#include "gradewheels.h"

#include "hsv.h"
#include "language.h"
#include "saturate.h"
#include "theme.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

int margin() { return KT_Theme::get_default()->widget_margin; }

// Room beside the wheel and the sliders for their small reset buttons.
const int CLEAR_W = 50;

// Common tail of the slider and reset handlers, called after the config was written. The copy
// comes before the send, so that the change sent already holds the values of all sections.
void changed(GradewheelsMain* plugin, GradewheelsWindow* gui, int range) {
  if (plugin->copy_to_all_flag[range]) plugin->config.copy_to_all(range);
  plugin->send_configure_change();
  gui->update();
}

}  // namespace

// -- the wheel ----------------------------------------------------------------------------

GradewheelsPoint::GradewheelsPoint(GradewheelsMain* plugin, GradewheelsWindow* gui, float* hue_x,
                                   float* hue_y, int x, int y, int radius, int range)
    : KT_SubWindow(x, y, 2 * radius, 2 * radius),
      plugin(plugin), gui(gui), hue_x(hue_x), hue_y(hue_y), radius(radius), range(range) {}

GradewheelsPoint::~GradewheelsPoint() {
  for (KT_Pixmap* image : fg_images) delete image;
  delete bg_image;
}

// Loads the three pointer images that draw_face() picks by status: 0 at rest, 1 under the cursor,
// 2 while dragged. The old image is deleted before it is replaced, so a second call does not leak.
// The last step draws the wheel for the first time.
int GradewheelsPoint::initialize() {
  KT_SubWindow::initialize();
  VFrame** images = plugin->get_theme()->get_image_set("gradewheels_point", 1);
  for (int i = 0; i < 3; i++) {
    delete fg_images[i];
    fg_images[i] = new KT_Pixmap(gui, images ? images[i] : nullptr, 1);
  }
  draw_face(1, 0);
  return 0;
}

void GradewheelsPoint::update() { draw_face(1, 1); }

// The disc is rendered for one radius, so the cached pixmap is dropped here and draw_face()
// renders it anew. The radius must be stored first, because draw_face() reads the member.
int GradewheelsPoint::reposition_window(int x, int y, int radius) {
  this->radius = radius;
  KT_SubWindow::reposition_window(x, y, 2 * radius, 2 * radius);
  delete bg_image;
  bg_image = nullptr;
  draw_face(1, 0);
  return 0;
}

// Paints in layers: the cached disc, the pointer image, then the two numbers when the wheel is
// active. It also leaves the pointer's corner in fg_x and fg_y, from which button_press_event()
// starts a drag.
void GradewheelsPoint::draw_face(int flash, int flush) {
  const int r = radius;
  // The per-pixel loop runs only when there is no cached disc. The pixmap also contains the
  // window's background colour in its corners, so a change of that colour shows only after
  // bg_image is dropped.
  if (!bg_image) {
    VFrame frame(2 * r, 2 * r, BC_RGB888);
    const int bg = gui->get_shown_bg_color();
    for (int i = 0; i < 2 * r; i++) {
      unsigned char* row = frame.get_rows()[i];
      for (int j = 0; j < 2 * r; j++) {
        unsigned char* p = row + 3 * j;
        const float dx = (float)(j - r), dy = (float)(i - r);
        const float d = sqrtf(dx * dx + dy * dy);
        if (d < r - 1) {
          // atan2f gets dx first, so the angle is measured from the downward axis. The top (dx 0,
          // dy negative) gives 180 - 180 = hue 0, the right edge 90 - 180 = -90, which the loop
          // turns into 270, and the bottom 180. Saturation is d / r, 0 at the centre.
          float hue = atan2f(dx / r, dy / r) * (float)(180 / M_PI) - 180;
          while (hue < 0) hue += 360;
          float red, green, blue;
          HSV::hsv_to_rgb(red, green, blue, hue, d / r, 1);
          p[0] = (unsigned char)(red * 255), p[1] = (unsigned char)(green * 255),
          p[2] = (unsigned char)(blue * 255);
        } else if (d < r) {
          // The one-pixel rim is grey below and to the right of the diagonal from bottom left to
          // top right, and black on the other side, which makes the disc look sunken.
          const unsigned char c = j > 2 * r - i ? 175 : 0;
          p[0] = p[1] = p[2] = c;
        } else {
          // Pixels outside the circle take the window's background, so that the square subwindow
          // looks round.
          p[0] = (bg >> 16) & 0xff, p[1] = (bg >> 8) & 0xff, p[2] = bg & 0xff;
        }
      }
    }
    bg_image = new KT_Pixmap(gui, &frame, 1);
  }
  draw_pixmap(bg_image, 0, 0);
  const int pw = fg_images[0] ? fg_images[0]->get_w() : 0;
  const int ph = fg_images[0] ? fg_images[0]->get_h() : 0;
  // Positions are drawn as read; one that is no number sits at the centre
  // and one far outside is held near the wheel.
  auto corner = [r](float position, int size) {
    // The travel is shortened by half the image, so the pointer touches the rim at position 1 and
    // does not cross it. With r 100 and a 20 pixel image the travel is 90: position 0.5 gives a
    // centre of 145 and a left edge of 135.
    const float travel = (float)(r - size / 2);
    // Only a NaN differs from itself.
    if (position != position) return r - size / 2;
    // The limits are tested before the conversion, because a float outside the range of int has no
    // defined integer value. The negated comparisons also catch a NaN that arises here, from an
    // infinite position times a travel of 0.
    const float lowest = (float)(-size - 2 * r), highest = (float)(4 * r);
    const float c = travel * position + r;
    if (!(c > lowest + size)) return (int)lowest;
    if (!(c < highest + size)) return (int)highest;
    return truncate_to_int(c) - size / 2;
  };
  fg_x = corner(*hue_x, pw);
  fg_y = corner(*hue_y, ph);
  // The clamp keeps the index inside the three images whatever status holds.
  draw_pixmap(fg_images[std::min(std::max(status, 0), 2)], fg_x, fg_y);
  if (active) {
    char text[64];
    set_color(0x000000);
    set_font(MEDIUMFONT);
    const int ascent = get_text_ascent(MEDIUMFONT);
    // The y number stands at the top centre and the x number at the left middle, each on the axis
    // end it belongs to.
    snprintf(text, sizeof(text), "%.3f", *hue_y);
    draw_text(r - get_text_width(MEDIUMFONT, text) / 2, margin() + ascent, text);
    snprintf(text, sizeof(text), "%.3f", *hue_x);
    draw_text(margin(), r + ascent / 2, text);
  }
  if (flash) this->flash(0);
  if (flush) this->flush();
}

int GradewheelsPoint::activate() {
  if (!active) {
    gui->set_active_subwindow(this);
    active = 1;
  }
  return 1;
}

// Redraws only on a real change, to take the two numbers off the wheel again.
int GradewheelsPoint::deactivate() {
  if (active) {
    active = 0;
    draw_face(1, 1);
  }
  return 1;
}

// Starts a drag without moving the pointer: it records where pointer and cursor are, and
// cursor_motion_event() applies the difference. Drawing comes before the recording, so fg_x and
// fg_y match the current config. Cursor positions include the wheel's own offset, as they do
// during the motion.
int GradewheelsPoint::button_press_event() {
  if (!is_event_win()) return 0;
  status = 2;
  gui->deactivate();
  activate();
  draw_face(1, 1);
  start_fg_x = fg_x;
  start_fg_y = fg_y;
  start_cursor_x = get_x() + get_cursor_x();
  start_cursor_y = get_y() + get_cursor_y();
  return 0;
}

// Reverses the calculation in draw_face(): the pointer's starting corner plus the cursor's way
// gives the new centre, which is divided by the travel. With r 100 and a 20 pixel image, a pointer
// starting at corner 90 and dragged 45 to the right gives (45 + 90 + 10 - 100) / 90 = 0.5.
int GradewheelsPoint::cursor_motion_event() {
  if (status != 2) return 0;
  const int pw = fg_images[0] ? fg_images[0]->get_w() : 0;
  const int ph = fg_images[0] ? fg_images[0]->get_h() : 0;
  const int r = radius;
  const int cx = get_x() + get_cursor_x(), cy = get_y() + get_cursor_y();
  // A wheel too small for its pointer image has no travel.
  const int travel_x = std::max(1, r - pw / 2), travel_y = std::max(1, r - ph / 2);
  *hue_x = (float)(cx - start_cursor_x + start_fg_x + pw / 2 - r) / travel_x;
  *hue_y = (float)(cy - start_cursor_y + start_fg_y + ph / 2 - r) / travel_y;
  // The position is bounded before it is copied, so the other sections receive the bounded values
  // too.
  plugin->config.boundaries();
  if (plugin->copy_to_all_flag[range]) plugin->config.copy_to_all(range);
  plugin->send_configure_change();
  gui->update();
  return 1;
}

int GradewheelsPoint::button_release_event() {
  if (status != 2) return 0;
  status = 1;
  draw_face(1, 1);
  return 1;
}

// A drag in progress keeps status 2 when the cursor comes back over the wheel.
int GradewheelsPoint::cursor_enter_event() {
  if (is_event_win() && status != 1 && status != 2) {
    status = 1;
    draw_face(1, 1);
  }
  return 0;
}

// Leaving during a drag changes nothing, so the pointer goes on following the cursor outside the
// wheel until the button is released.
int GradewheelsPoint::cursor_leave_event() {
  if (status == 1) {
    status = 0;
    draw_face(1, 1);
  }
  return 0;
}

// Arrow keys move the position by 0.001, the last decimal the wheel displays; up lowers y, since y
// grows downward. Without activation, with ctrl or shift, or for other keys, the event goes to the
// context help.
int GradewheelsPoint::keypress_event() {
  if (!active || ctrl_down() || shift_down()) return context_help_check_and_show();
  double dx = 0, dy = 0;
  switch (get_keypress()) {
    case KT_KEY_UP: dy = -0.001; break;
    case KT_KEY_DOWN: dy = 0.001; break;
    case KT_KEY_LEFT: dx = -0.001; break;
    case KT_KEY_RIGHT: dx = 0.001; break;
    default: return context_help_check_and_show();
  }
  *hue_x = (float)(*hue_x + dx);
  *hue_y = (float)(*hue_y + dy);
  plugin->config.boundaries();
  if (plugin->copy_to_all_flag[range]) plugin->config.copy_to_all(range);
  plugin->send_configure_change();
  gui->update();
  return 1;
}

// -- sliders and buttons ------------------------------------------------------------------

GradewheelsSlider::GradewheelsSlider(GradewheelsMain* plugin, GradewheelsWindow* gui, int x, int y,
                                     int w, float* output, int range)
    : KT_FSlider(x, y, 0, w, w, -1, 1, *output, 0),
      plugin(plugin), gui(gui), output(output), range(range) {
  set_precision(0.001f);
}

int GradewheelsSlider::handle_event() {
  *output = get_value();
  changed(plugin, gui, range);
  return 1;
}

// The returned text lives in the member buffer and is overwritten by the next call.
char* GradewheelsSlider::get_caption() {
  snprintf(caption, sizeof(caption), "%0.3f", get_value());
  return caption;
}

GradewheelsSliderClrSection::GradewheelsSliderClrSection(GradewheelsMain* plugin,
                                                         GradewheelsWindow* gui, int x, int y,
                                                         int kind, int range)
    : KT_Button(x, y, plugin->get_theme()->get_image_set("reset_button")),
      plugin(plugin), gui(gui), kind(kind), range(range) {}

// Kind 1 clears both hue coordinates, 2 the value and 3 the saturation; layout() creates one
// button of each kind per section.
int GradewheelsSliderClrSection::handle_event() {
  GradewheelsConfig& config = plugin->config;
  switch (kind) {
    case 1: config.hue_x[range] = config.hue_y[range] = 0; break;
    case 2: config.value[range] = 0; break;
    case 3: config.saturation[range] = 0; break;
  }
  changed(plugin, gui, range);
  return 1;
}

GradewheelsResetSection::GradewheelsResetSection(GradewheelsMain* plugin, GradewheelsWindow* gui,
                                                 int x, int y, int range)
    : KT_GenericButton(x, y, _("Reset")), plugin(plugin), gui(gui), range(range) {}

int GradewheelsResetSection::handle_event() {
  GradewheelsConfig& config = plugin->config;
  config.hue_x[range] = config.hue_y[range] = config.value[range] = config.saturation[range] = 0;
  changed(plugin, gui, range);
  return 1;
}

GradewheelsBalanceSection::GradewheelsBalanceSection(GradewheelsMain* plugin,
                                                     GradewheelsWindow* gui, int x, int y,
                                                     int range)
    : KT_GenericButton(x, y, _("White balance")), plugin(plugin), gui(gui), range(range) {}

// The new hue comes from white_balance(range). This handler does not go through changed(), so it
// makes no copy to the other sections itself.
int GradewheelsBalanceSection::handle_event() {
  plugin->white_balance(range);
  plugin->send_configure_change();
  gui->update();
  return 1;
}

GradewheelsCopySection::GradewheelsCopySection(GradewheelsMain* plugin, GradewheelsWindow* gui,
                                               int x, int y, int range)
    : KT_CheckBox(x, y, plugin->copy_to_all_flag[range], _("Copy to all")),
      plugin(plugin), gui(gui), range(range) {}

// Ticking copies this section to the others at once, while unticking leaves all values as they
// are. The flag stored here is what later edits of the section consult.
int GradewheelsCopySection::handle_event() {
  if (get_value()) plugin->config.copy_to_all(range);
  plugin->copy_to_all_flag[range] = get_value();
  gui->update();
  plugin->send_configure_change();
  return 1;
}

// -- sections -----------------------------------------------------------------------------

GradewheelsSection::GradewheelsSection(GradewheelsMain* plugin, GradewheelsWindow* gui, int x,
                                       int y, int w, int range)
    : plugin(plugin), gui(gui), x(x), y(y), w(w), range(range) {}

void GradewheelsSection::create_objects() { layout(); }

void GradewheelsSection::reposition_window(int x, int y, int w) {
  this->x = x;
  this->y = y;
  this->w = w;
  layout();
}

// Places the widgets from top to bottom, each row starting below the real height of the one
// before. A widget whose pointer is null is created, otherwise moved, so the first call and each
// resize share the same arithmetic.
void GradewheelsSection::layout() {
  static const char* titles[] = {N_("Shadows"), N_("Midtones"), N_("Highlights")};
  const int m = margin();
  // The wheel and sliders get what is left beside the small reset buttons: with w 226 and a margin
  // of 10, e is 156 and the radius 78. The floor of 2 keeps the radius at 1 or more, as
  // draw_face() divides by it.
  const int e = std::max(2, w - 2 * m - CLEAR_W);
  const int radius = e / 2;
  GradewheelsConfig& config = plugin->config;
  const char* text = _(titles[range]);
  const int title_x = x + e / 2 - KT_WindowBase::get_text_width(MEDIUMFONT, text) / 2;
  if (!title) title = gui->add_subwindow(new KT_Title(title_x, y, text, MEDIUMFONT));
  else title->reposition_window(title_x, title->get_y());
  int row = title->get_y() + title->get_h() + m;
  if (!point) {
    point = gui->add_subwindow(new GradewheelsPoint(plugin, gui, &config.hue_x[range],
                                                    &config.hue_y[range], x, row, radius, range));
  } else {
    // Title and wheel keep the y of their creation. On a resize the rows below move because the
    // wheel's height changes.
    row = point->get_y();
    point->reposition_window(x, row, radius);
  }
  // The factory runs only while the pointer is still null; the pointer is taken by reference, so
  // the new widget is stored in the section's member.
  auto place = [&](auto*& widget, auto make, int wx, int wy) {
    if (!widget) widget = gui->add_subwindow(make(wx, wy));
    else widget->reposition_window(wx, wy);
  };
  place(point_clr, [&](int px, int py) {
    return new GradewheelsSliderClrSection(plugin, gui, px, py, 1, range); }, x + e + m, row);
  row = point->get_y() + point->get_h() + m;
  place(value_title, [&](int px, int py) { return new KT_Title(px, py, _("Value:")); }, x, row);
  row += value_title->get_h() + m;
  if (!value) {
    value = gui->add_subwindow(new GradewheelsSlider(plugin, gui, x, row, e, &config.value[range], range));
  } else {
    value->reposition_window(x, row);
    // A resize changes the slider's length and its pointer range together, and passes its present
    // value back so that it stays put.
    value->update(e, value->get_value(), -1, 1);
    value->set_pointer_motion_range(e);
  }
  place(value_clr, [&](int px, int py) {
    return new GradewheelsSliderClrSection(plugin, gui, px, py, 2, range); }, x + e + m, row);
  row += value->get_h() + m;
  place(saturation_title, [&](int px, int py) { return new KT_Title(px, py, _("Saturation:")); },
        x, row);
  row += saturation_title->get_h() + m;
  if (!saturation) {
    saturation = gui->add_subwindow(
        new GradewheelsSlider(plugin, gui, x, row, e, &config.saturation[range], range));
  } else {
    saturation->reposition_window(x, row);
    saturation->update(e, saturation->get_value(), -1, 1);
    saturation->set_pointer_motion_range(e);
  }
  place(saturation_clr, [&](int px, int py) {
    return new GradewheelsSliderClrSection(plugin, gui, px, py, 3, range); }, x + e + m, row);
  row += saturation->get_h() + m;
  place(reset, [&](int px, int py) { return new GradewheelsResetSection(plugin, gui, px, py, range); },
        x, row);
  row += reset->get_h() + m;
  place(balance, [&](int px, int py) {
    return new GradewheelsBalanceSection(plugin, gui, px, py, range); }, x, row);
  row += balance->get_h() + m;
  place(copy, [&](int px, int py) { return new GradewheelsCopySection(plugin, gui, px, py, range); },
        x, row);
}

void GradewheelsSection::update() {
  point->update();
  value->update(plugin->config.value[range]);
  saturation->update(plugin->config.saturation[range]);
}

// -- window -------------------------------------------------------------------------------

// The size kept in the defaults, held between the window's minimum and a
// largest side, so that no stored size asks for a window (and wheels) that
// cannot be made.
static int window_side(int stored, int minimum) {
  // A stored 10000 becomes 4096 and a stored 100 becomes the minimum. If scaling lifts the minimum
  // above 4096, the minimum wins.
  const int largest = 4096;
  return std::max(minimum, std::min(stored, std::max(minimum, largest)));
}

GradewheelsWindow::GradewheelsWindow(GradewheelsMain* plugin)
    : PluginClientWindow(plugin, window_side(plugin->w, kt_xs(720)),
                         window_side(plugin->h, kt_ys(400)), kt_xs(720), kt_ys(400), 1),
      plugin(plugin) {}

GradewheelsWindow::~GradewheelsWindow() {
  for (GradewheelsSection* section : sections) delete section;
}

int GradewheelsWindow::create_objects() {
  const int m = margin();
  // Three sections and four margins fill the width: at 720 with a margin of 10 each section gets
  // (720 - 40) / 3 = 226.
  const int section_w = (get_w() - 4 * m) / 3;
  int x = m;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    sections[i] = new GradewheelsSection(plugin, this, x, m, section_w, i);
    sections[i]->create_objects();
    x += section_w + m;
  }
  show_window(1);
  return 0;
}

// Needs the sections made by create_objects(), since the first one supplies the starting x and y.
// The new size is stored in the plug-in, where the constructor reads it for the next window.
int GradewheelsWindow::resize_event(int w, int h) {
  const int m = margin();
  const int section_w = (w - 4 * m) / 3;
  int x = sections[0]->x;
  for (GradewheelsSection* section : sections) {
    section->reposition_window(x, sections[0]->y, section_w);
    x += section_w + m;
  }
  plugin->w = w;
  plugin->h = h;
  flush();
  return 1;
}

// The null test covers a call that comes before the sections exist.
void GradewheelsWindow::update() {
  for (GradewheelsSection* section : sections)
    if (section) section->update();
}
