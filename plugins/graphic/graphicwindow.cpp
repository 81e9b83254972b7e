// The graphic equaliser's window: the curve over the spectrum, point editing
// with the mouse and the keys, the point's numbers and the scales.
#include "graphic.h"

#include "db.h"
#include "language.h"
#include "theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

static double xs() { return KT_WindowBase::get_resources()->x_scale; }
static double ys() { return KT_WindowBase::get_resources()->y_scale; }

// -- window --------------------------------------------------------------------------------

GraphicGUI::GraphicGUI(GraphicEQ* plugin)
    : PluginClientWindow(plugin, plugin->w, plugin->h, (int)(320 * xs()), (int)(200 * ys()), 1),
      plugin(plugin) {}

// The canvas must exist before draw_ticks and update_canvas run, since both use it.
int GraphicGUI::create_objects() {
  const int m = plugin->get_theme()->widget_border;
  const double s = xs();
  const int font_h = get_text_height(LARGEFONT);
  // Leaves room on the left for the level labels and their marks, which draw_ticks puts outside
  // the canvas.
  const int x0 = (int)(12 * s + get_text_width(LARGEFONT, "-00") + m);
  const int text_h = KT_TextBox(0, 0, 10, 1, "").get_h();
  const int canvas_h = get_h() - text_h - 4 * m - (int)(12 * s + font_h);
  canvas = add_subwindow(new GraphicCanvas(plugin, this, x0, m, get_w() - x0 - m, canvas_h));

  // canvas_h was chosen so that r + text_h equals get_h() - 2 * m: the row of controls ends two
  // borders above the bottom.
  const int r = canvas_h + (int)(12 * s + font_h) + 2 * m;
  int x = x0;
  freq_title = add_subwindow(new KT_Title(x, r, _("Frequency:")));
  x += freq_title->get_w() + m;
  freq_text = add_subwindow(new FreqTextBox(plugin, this, x, r, (int)(100 * s)));
  x += freq_text->get_w() + m;
  level_title = add_subwindow(new KT_Title(x, r, _("Level:")));
  x += level_title->get_w() + m;
  value_text = add_subwindow(new ValueTextBox(plugin, this, x, r, (int)(100 * s)));
  x += value_text->get_w() + m;
  reset = add_subwindow(new GraphicReset(plugin, this, x, r));
  x += reset->get_w() + m;
  size_title = add_subwindow(new KT_Title(x, r, _("Window size:")));
  x += size_title->get_w() + m;
  size = add_subwindow(new GraphicSize(this, plugin, x, r));
  size->create_objects();
  size->update(plugin->config.window_size);

  draw_ticks();
  update_canvas();
  show_window(1);
  return 0;
}

void GraphicGUI::update_canvas() { canvas->process(0, 0, 1); }

void GraphicGUI::update_textboxes() {
  if (!plugin->active_point_exists()) return;
  GraphicPoint* p = plugin->config.points[plugin->active_point];
  freq_text->update(p->freq);
  value_text->update((float)p->value);
}

// Backspace and Delete remove the active point; without one they go on to the help check like any
// other key.
int GraphicGUI::keypress_event() {
  const int key = get_keypress();
  if ((key == KT_KEY_BACKSPACE || key == KT_KEY_DELETE) && plugin->active_point_exists()) {
    plugin->config.delete_point(plugin->active_point);
    canvas->process(0, 0, 1);
    plugin->send_configure_change();
    return 1;
  }
  return context_help_check_and_show();
}

int GraphicGUI::resize_event(int nw, int nh) {
  // Taken before the base class handles the resize, while get_w() and get_h() still give the old
  // size. The canvas absorbs the whole difference, held to at least one pixel; the row below only
  // moves vertically.
  const int dw = nw - get_w(), dh = nh - get_h();
  canvas->reposition_window(canvas->get_x(), canvas->get_y(), std::max(canvas->get_w() + dw, 1),
                            std::max(canvas->get_h() + dh, 1));
  KT_WindowBase* below[] = {freq_text, value_text, freq_title, level_title, size_title, reset, size};
  for (KT_WindowBase* widget : below)
    widget->reposition_window(widget->get_x(), widget->get_y() + dh);
  KT_WindowBase::resize_event(nw, nh);
  forget_drawing();
  draw_ticks();
  update_canvas();
  flush();
  plugin->w = nw;
  plugin->h = nh;
  plugin->send_configure_change();
  return 1;
}

void GraphicGUI::draw_ticks() {
  const int cx = canvas->get_x(), cy = canvas->get_y();
  const int cw = canvas->get_w(), ch = canvas->get_h();
  const double s = xs();
  set_font(LARGEFONT);
  const int ascent = get_text_ascent(LARGEFONT);
  const int text_h = get_text_height(LARGEFONT);
  char text[32];
  // Each mark twice: a black shadow one pixel right and down, then red.
  for (int pass = 0; pass < 2; pass++) {
    const int d = pass == 0 ? 1 : 0;
    set_color(pass == 0 ? 0x000000 : 0xff0000);

    static const int levels[] = {15, 10, 5, 0, -5, -10, -15};
    // Seven marks 5 dB apart. The last is labelled oo instead of -15 because calculate_envelope
    // turns that level into silence.
    for (int i = 0; i <= 6; i++) {
      const int y = cy + ch * i / 6;
      if (i == 6) snprintf(text, sizeof(text), "oo");
      else if (levels[i] > 0) snprintf(text, sizeof(text), "+%d", levels[i]);
      else snprintf(text, sizeof(text), "%d", levels[i]);
      draw_line((int)(cx - 10 * s) + d, y + d, (int)(cx - 2 * s) + d, y + d);
      const int tx = (int)(cx - 12 * s - get_text_width(LARGEFONT, text));
      draw_text(tx + d, y + ascent / 2 + d, text);
      if (i < 6) {
        for (int j = 0; j < 5; j++) {
          // Splits the gap to the next mark in five: on a canvas 300 high, large marks lie 50
          // apart and these 10 apart.
          const int ty = y + j * (ch / 6) / 5;
          draw_line((int)(cx - 5 * s) + d, ty + d, (int)(cx - 2 * s) + d, ty + d);
        }
      }
    }

    for (int i = 0; i <= 7; i++) {
      const int x = cx + cw * i / 7;
      snprintf(text, sizeof(text), "%d", Freq::tofreq(1024 * i / 7));
      draw_line(x + d, (int)(cy + ch + 10 * s - 1) + d, x + d, (int)(cy + ch + 2 * s - 1) + d);
      draw_text(x - get_text_width(LARGEFONT, text) + d, (int)(cy + ch + text_h + 12 * s - 1) + d,
                text);
      if (i < 7) {
        for (int j = 0; j < 5; j++) {
          // The small marks crowd towards the next large one, each about halving the distance
          // left: in a gap of 100 pixels they lie at 0, 50, 75, 87 and 93.
          const int tx = (int)(x + cw / 7 - (cw / 7) * std::exp(-0.7 * j));
          draw_line(tx + d, (int)(cy + ch + 5 * s - 1) + d, tx + d, (int)(cy + ch + 2 * s - 1) + d);
        }
      }
    }
  }
}

// Returns at once when there is no window. Otherwise the configuration is loaded even during a
// drag, but a change is shown only outside one, as the canvas then works on its temporaries. The
// spectrum keeps moving during a drag, since the second branch still runs for a waiting frame.
void GraphicEQ::update_gui() {
  if (!thread || !thread->window) return;
  auto* window = static_cast<GraphicGUI*>(thread->window);
  window->lock_window("GraphicEQ::update_gui");
  if (load_configuration() && window->canvas->state == 0) {
    window->update_canvas();
    window->update_textboxes();
  } else if (pending_gui_frame()) {
    window->update_canvas();
  }
  window->unlock_window();
}

// -- canvas ------------------------------------------------------------------------------------

GraphicCanvas::GraphicCanvas(GraphicEQ* plugin, GraphicGUI* gui, int x, int y, int w, int h)
    : KT_SubWindow(x, y, w, h, 0x000000),
      plugin(plugin),
      gui(gui),
      temp_envelope(new double[GraphicEQ::envelope_size]()) {}

GraphicCanvas::~GraphicCanvas() {
  delete_temps();
  delete[] temp_envelope;
}

void GraphicCanvas::delete_temps() {
  for (auto* p : temp_points) delete p;
  temp_points.clear();
}

// Maps a gain to a row: 0 dB is the middle, +15 dB the top, -15 dB the bottom. With half = 150, +5
// dB gives 150 - 150 * 5 / 15 = 100. Lower levels are held at -15.
int GraphicCanvas::freq_to_y(int freq, GraphicPoints* points, double* envelope) {
  const int half = get_h() / 2;
  float d = (float)DB::todb(plugin->freq_to_magnitude(freq, points, envelope));
  if (d < -15) d = -15;
  return (int)(half - half * d / 15);
}

// Makes deep copies, so the configuration can be cleared or reloaded during a drag without
// touching the dragged points.
void GraphicCanvas::new_temps() {
  delete_temps();
  for (auto* p : plugin->config.points) {
    auto* copy = new GraphicPoint;
    *copy = *p;
    temp_points.push_back(copy);
  }
  plugin->calculate_envelope(&temp_points, temp_envelope);
}

// The order is kept, so active_point means the same point in both lists.
void GraphicCanvas::save_temps() {
  plugin->config.clear_points();
  for (auto* p : temp_points) plugin->config.append_point(p->freq, p->value);
}

// Takes ownership of the point and sorts by frequency. Only pointers are swapped, so the caller
// can still find its point by address, and the strict comparison leaves a new point behind
// existing ones of equal frequency.
void GraphicCanvas::insert_point(GraphicPoint* point) {
  temp_points.push_back(point);
  for (int swapped = 1; swapped;) {
    swapped = 0;
    for (size_t i = 0; i + 1 < temp_points.size(); i++) {
      if (temp_points[i + 1]->freq < temp_points[i]->freq) {
        std::swap(temp_points[i], temp_points[i + 1]);
        swapped = 1;
      }
    }
  }
}

int GraphicCanvas::button_press_event() {
  process(1, 0, 0);
  return state == 1;
}

int GraphicCanvas::cursor_motion_event() {
  process(0, 1, 0);
  return state == 1;
}

// Ends a drag. A point left at or past a neighbour's frequency is deleted: with points at 100, 500
// and 1000, moving the middle one to 1200 meets 1000 <= 1200 and removes it.
int GraphicCanvas::button_release_event() {
  if (state == 1 && plugin->active_point >= 0) {
    const int a = plugin->active_point;
    const int n = (int)temp_points.size();
    int conflict = 0;
    if (a < n) {
      for (int i = 0; i < n; i++) {
        if (i < a && temp_points[i]->freq >= temp_points[a]->freq) conflict = 1;
        if (i > a && temp_points[i]->freq <= temp_points[a]->freq) conflict = 1;
      }
    }
    if (conflict) {
      delete temp_points[a];
      temp_points.erase(temp_points.begin() + a);
      plugin->active_point = -1;
      // state is still 1, so this draws the temporaries; the configuration loses the point only in
      // save_temps below.
      process(0, 0, 1);
    }
    save_temps();
    plugin->send_configure_change();
  }
  state = 0;
  return 0;
}

// Serves drawing, hit testing and dragging. The event branches change the temporaries, call
// process(0, 0, 1) to redraw, then save the temporaries and announce the change. state must be 1
// before that nested call, or it would draw the configuration instead.
int GraphicCanvas::process(int button_press, int cursor_motion, int draw) {
  const int w = get_w(), h = get_h();
  const int half = h / 2;
  const double s = xs();
  GraphicPoints* points = state == 1 ? &temp_points : &plugin->config.points;
  double* envelope = state == 1 ? temp_envelope : plugin->envelope;
  plugin->calculate_envelope(points, envelope);

  if (draw) {
    clear_box(0, 0, w, h);
    auto* frame = static_cast<GraphicGUIFrame*>(
        plugin->get_gui_frame(plugin->get_tracking_position(), 1));
    if (frame) {
      const int64 nyquist = plugin->get_samplerate() / 2;
      const int bins = frame->window_size / 2;
      set_color(0xafafaf);
      int last_row = 0, have_last = 0;
      for (int i = 0; i < w && nyquist > 0; i++) {
        // Goes from column to scale step to frequency to bin: with a 4096 window at 48 kHz, a
        // column at 1000 Hz reads bin 1000 * 4096 / 2 / 24000 = 85.
        const int64 bin = (int64)Freq::tofreq((int)((int64)i * 1024 / w)) * frame->window_size / 2 / nyquist;
        if (bin >= bins || bin >= frame->data_size) continue;
        // A silent window has no largest bin: its columns lie at -96 dB.
        const double v = frame->freq_max > 0 ? frame->data[bin] / frame->freq_max * frame->time_max : 0;
        // The height spans 96 dB: 0 dB falls on row 0, -48 dB on h / 2 and -96 dB on h.
        int row = (int)((float)h - (float)h * (float)(96 + DB::todb(v)) / 96.0f);
        row = std::clamp(row, 0, std::max(h - 1, 0));
        if (i > 0 && have_last) draw_line(i - 1, last_row, i, row);
        last_row = row;
        have_last = 1;
      }
      delete frame;
    }
  }

  const int n = (int)points->size();
  const int a = plugin->active_point;
  // The same test as in calculate_envelope: a point at or past its neighbour has dropped out of
  // the curve.
  int out_of_order = 0;
  if (a >= 0 && a < n) {
    if ((a > 0 && (*points)[a]->freq <= (*points)[a - 1]->freq) ||
        (a < n - 1 && (*points)[a]->freq >= (*points)[a + 1]->freq))
      out_of_order = 1;
  }

  if (cursor_motion && state == 1) {
    const int x = std::clamp(get_cursor_x() + x_diff, 0, w);
    const int y = std::clamp(get_cursor_y() + y_diff, 0, h);
    // A cursor at the right edge gives step 1024; the clamp holds the frequency to that of step
    // 1023.
    const int freq = std::clamp(Freq::tofreq(w > 0 ? x * 1024 / w : 0), Freq::tofreq(0), Freq::tofreq(1023));
    // The inverse of freq_to_y: with half = 150, row 100 gives 50 * 15 / 150 = 5 dB.
    const double level = half > 0 ? std::clamp((half - y) * 15.0 / half, -15.0, 15.0) : 0.0;
    if (a >= 0 && a < (int)temp_points.size()) {
      temp_points[a]->freq = freq;
      temp_points[a]->value = level;
    }
    process(0, 0, 1);
    // update_textboxes reads the configuration, not the temporaries, so the save has to come
    // before it.
    save_temps();
    plugin->send_configure_change();
    gui->update_textboxes();
    return 0;
  }

  if (draw) {
    set_line_dashes(4);
    set_color(0x00ff00);
    for (int i = 1; i <= 6; i++) draw_line(0, i * h / 6, w, i * h / 6);
    set_line_dashes(0);
    set_color(0xffffff);
  }

  const int cursor_x = get_cursor_x(), cursor_y = get_cursor_y();
  const int r = (int)(5 * s);
  int over_point = 0, hit = 0;
  for (int i = 0; i < (int)points->size(); i++) {
    GraphicPoint* p = (*points)[i];
    const int x = w * Freq::fromfreq(p->freq) / 1024;
    // An out-of-order point is off the curve, so it follows the cursor's height instead.
    const int y = (i == a && out_of_order) ? cursor_y + y_diff : freq_to_y(p->freq, points, envelope);
    if (draw) {
      if (i == a) draw_box(x - r, y - r, 2 * r, 2 * r);
      else draw_rectangle(x - r, y - r, 2 * r, 2 * r);
    }
    const int over = x - r <= cursor_x && cursor_x < x + r && y - r <= cursor_y && cursor_y < y + r;
    if (over) over_point = 1;
    // hit lets only the first of several overlapping points be grabbed, and keeps the same press
    // from adding a new point further down.
    if (button_press && state == 0 && is_event_win() && cursor_inside() && !hit && over) {
      hit = 1;
      plugin->active_point = i;
      state = 1;
      new_temps();
      x_diff = x - cursor_x;
      y_diff = y - cursor_y;
      process(0, 0, 1);
      save_temps();
      plugin->send_configure_change();
      gui->update_textboxes();
      // The rest of the loop works on the temporaries.
      points = &temp_points;
      envelope = temp_envelope;
    }
  }
  if (cursor_motion && state == 0 && is_event_win() && cursor_inside()) {
    const int shape = over_point ? KT_HAND_CURSOR : KT_CROSS_CURSOR;
    if (shape != get_cursor()) set_cursor(shape);
  }

  // The curve.
  set_line_width(2);
  int last_y = 0;
  for (int i = 0; i < w; i++) {
    const int y = freq_to_y(Freq::tofreq((int)((int64)i * 1024 / w)), points, envelope);
    if (draw && i > 0) draw_line(i - 1, last_y, i, y);
    last_y = y;
  }
  set_line_width(1);

  // A press on empty canvas adds a point there and starts dragging it at once.
  if (button_press && !hit && state == 0 && is_event_win() && cursor_inside()) {
    auto* point = new GraphicPoint;
    point->freq = Freq::tofreq(w > 0 ? cursor_x * 1024 / w : 0);
    point->value = half > 0 ? (half - cursor_y) * 15.0 / half : 0.0;
    state = 1;
    // new_temps empties the temporaries, so the new point can be inserted only after it.
    new_temps();
    insert_point(point);
    // Sorting may have put the point anywhere in the list, so its index is searched by address.
    plugin->active_point = -1;
    for (int i = 0; i < (int)temp_points.size(); i++)
      if (temp_points[i] == point) plugin->active_point = i;
    x_diff = y_diff = 0;
    process(0, 0, 1);
    save_temps();
    plugin->send_configure_change();
    gui->update_textboxes();
  }

  if (draw) flash();
  return 0;
}

// -- text boxes, button and menu -------------------------------------------------------------

FreqTextBox::FreqTextBox(GraphicEQ* plugin, GraphicGUI* gui, int x, int y, int w)
    : KT_TextBox(x, y, w, 1, ""), plugin(plugin), gui(gui) {}

// Whether a box's text reads as a number at all (an empty box does not).
static int reads_as_number(const char* text, double* value) {
  char* end = nullptr;
  *value = strtod(text, &end);
  return end != text;
}

// Rewrites the text only when it reads as another number, so typed text stays as it is: 0100 is
// left alone for 100. An empty box is filled even when the frequency is 0.
int FreqTextBox::update(int freq) {
  char* end = nullptr;
  const long shown = strtol(get_text(), &end, 10);
  if (end == get_text() || shown != freq) {
    char text[32];
    snprintf(text, sizeof(text), "%d", freq);
    KT_TextBox::update(text);
  }
  return 0;
}

// Edits the configured point directly, without the temporaries a drag uses. Text that doesn't
// start with a number reads as 0.
int FreqTextBox::handle_event() {
  if (!plugin->active_point_exists()) return 0;
  // Any frequency is taken as typed.
  const int freq = (int)strtol(get_text(), nullptr, 10);
  GraphicPoint* p = plugin->config.points[plugin->active_point];
  if (freq != p->freq) {
    p->freq = freq;
    gui->update_canvas();
    plugin->send_configure_change();
  }
  return 1;
}

ValueTextBox::ValueTextBox(GraphicEQ* plugin, GraphicGUI* gui, int x, int y, int w)
    : KT_TextBox(x, y, w, 1, ""), plugin(plugin), gui(gui) {}

// The tolerance leaves a typed 3 alone when the level is 3.0, instead of replacing it with 3.0000.
int ValueTextBox::update(float value) {
  double shown = 0;
  if (!reads_as_number(get_text(), &shown) || !(std::fabs(shown - value) < 0.001)) {
    char text[32];
    snprintf(text, sizeof(text), "%.04f", value);
    KT_TextBox::update(text);
  }
  return 0;
}

int ValueTextBox::handle_event() {
  if (!plugin->active_point_exists()) return 0;
  const double value = atof(get_text());
  GraphicPoint* p = plugin->config.points[plugin->active_point];
  // NaN fails this comparison, so text that reads as NaN leaves the level alone.
  if (std::fabs(value - p->value) >= 0.001) {
    p->value = value;
    gui->update_canvas();
    plugin->send_configure_change();
  }
  return 1;
}

GraphicReset::GraphicReset(GraphicEQ* plugin, GraphicGUI* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), plugin(plugin), gui(gui) {}

// With no points left, calculate_envelope gives every bin a gain of 1. The window size stays as it
// was.
int GraphicReset::handle_event() {
  plugin->config.clear_points();
  plugin->active_point = -1;
  gui->update_canvas();
  gui->update_textboxes();
  plugin->send_configure_change();
  return 1;
}

GraphicSize::GraphicSize(GraphicGUI* gui, GraphicEQ* plugin, int x, int y)
    : KT_PopupMenu(x, y, (int)(120 * xs()), "4096"), gui(gui), plugin(plugin) {}

int GraphicSize::create_objects() {
  // Each entry is a power of two between min_window and max_window, so valid_window_size returns
  // it unchanged.
  for (const char* size : {"2048", "4096", "8192", "16384", "32768", "65536", "131072", "262144"})
    add_item(new KT_MenuItem(size));
  return 0;
}

void GraphicSize::update(int size) {
  char text[32];
  snprintf(text, sizeof(text), "%d", size);
  set_text(text);
}

int GraphicSize::handle_event() {
  plugin->config.window_size = (int)strtol(get_text(), nullptr, 10);
  plugin->send_configure_change();
  gui->update_canvas();
  return 1;
}
