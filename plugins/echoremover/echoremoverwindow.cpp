// The echo remover's window side: the received frame records become curves,
// the graph with its readouts, the pick of the manual tap and the controls.
#include "echoremover.h"

#include "db.h"
#include "language.h"
#include "theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static double xs() { return KT_WindowBase::get_resources()->x_scale; }
static double ys() { return KT_WindowBase::get_resources()->y_scale; }

// data[0] stays 1 unless render_gui scales the curve. A negative length still gets room for that
// one value.
EchoRemoverFrame::EchoRemoverFrame(int len) : data(new float[1 + std::max(len, 0)]()), len(len) {
  data[0] = 1;
}
EchoRemoverFrame::~EchoRemoverFrame() { delete[] data; }

// Null while no window thread exists, so callers have to test the result.
EchoRemoverWindow* EchoRemover::get_window() {
  return thread ? static_cast<EchoRemoverWindow*>(thread->window) : nullptr;
}

PluginClientWindow* EchoRemover::new_window() { return new EchoRemoverWindow(this); }

// -- records to curves ---------------------------------------------------------------------------

void EchoRemover::render_gui(void* data, int bytes) {
  EchoRemoverWindow* window = get_window();
  if (!window || !data || bytes < DataBuffer::header_size) return;
  // The lists are shared with update_gui, which works under the lock.
  window->lock_window("EchoRemover::render_gui");
  const unsigned char* record = (const unsigned char*)data;
  int fields[4];
  memcpy(fields, record, sizeof(fields));
  memcpy(&header_level_gain, record + 16, sizeof(float));
  header_window_size = fields[0];
  header_frames = fields[1];
  header_reset = fields[2];
  header_sample_rate = fields[3];
  // Curves made from another window size cover a different span of delays and cannot share a graph
  // with new ones. The half window is kept because the pick later converts columns to delays with
  // it.
  if (header_window_size != kept_window_size) {
    kept_window_size = header_window_size;
    kept_half_window = header_window_size / 2;
    clear_frames();
  }
  const int H = kept_half_window;
  // Only the windows the record really holds.
  int frames = header_frames;
  // The count in the header is cut to the whole windows that fit in the bytes received. The 64-bit
  // minimum is taken before narrowing to int.
  if (H <= 0 || frames < 0) frames = 0;
  else frames = (int)std::min<int64>(frames, (int64)(bytes - DataBuffer::header_size) / 4 / H);
  const float* values = (const float*)(record + DataBuffer::header_size);

  const int c = window->canvas->get_w();
  const int zoom = std::max(config.xzoom, 1);
  // Values per column. A half window of 2048 on 640 columns at zoom 1 gives 3.2; zoom 2 gives 1.6,
  // so the graph then shows the first half of the delays only.
  const float f = c > 0 ? (float)H / (float)(c * zoom) : 0;
  // The cutoff's period in samples, converted to a column: 48000 / 505 is about 95, and at 3.2
  // values per column that is column 29.
  const int cutoff_column =
      f > 0 ? (int)((float)header_sample_rate / (float)std::max(config.cutoff, 1) / f) : 0;
  const int history = std::max(config.history_size, 1);
  // Windows older than the history would be pushed out again at once, so they are not converted at
  // all.
  for (int i = std::max(0, frames - history); i < frames && c > 0; i++) {
    const float* window_values = values + (int64)i * H;
    auto* frame = new EchoRemoverFrame(c);
    frame->cutoff_column = cutoff_column;
    // Values cut by a column's edge count by the part inside it. At 3.2 values per column, column
    // 0 takes values 0 to 2 whole and 0.2 of value 3, then divides by 3.2. Below one value per
    // column, neighbouring columns share a value, so no column is left empty.
    for (int j = 0; j < c; j++) {
      // The mean over [j f, (j + 1) f) of the values, constant per index.
      const double lo = j * (double)f, hi = (j + 1) * (double)f;
      double sum = 0;
      for (int idx = (int)std::floor(lo); idx < (int)std::ceil(hi) && idx < H; idx++) {
        const double part = std::min(hi, (double)idx + 1) - std::max(lo, (double)idx);
        if (part > 0) sum += window_values[idx] * part;
      }
      frame->data[1 + j] = hi > lo ? (float)(sum / (hi - lo)) : 0;
    }
    float g = header_level_gain;
    if (config.normalize) {
      float largest = 0;
      // The search for the largest value starts at the cutoff column, so the strong values near
      // zero delay do not flatten the echoes. After scaling, the largest value found equals the
      // level gain.
      for (int j = cutoff_column; j < c; j++) largest = std::max(largest, std::fabs(frame->data[1 + j]));
      // A nearly silent curve, or a cutoff beyond the right edge, keeps the plain level gain
      // instead of being divided by almost nothing.
      if (cutoff_column < c && largest > 1e-10f) g /= largest;
    }
    if (g != 1) {
      frame->data[0] = g;
      for (int j = 0; j < c; j++) frame->data[1 + j] *= g;
    }
    // The window may not have drawn for a while, so the waiting list is limited as well: the
    // oldest curves go first.
    while ((int)received_frames.size() >= history) {
      delete received_frames.front();
      received_frames.erase(received_frames.begin());
    }
    received_frames.push_back(frame);
  }
  window->unlock_window();
}

// Takes over the curves waiting in received_frames and redraws the graph from oldest to newest.
// Without new curves the graph stays as it is, though changed settings still reach the controls.
void EchoRemover::update_gui() {
  EchoRemoverWindow* window = get_window();
  if (!window) return;
  window->lock_window("EchoRemover::update_gui");
  if (load_configuration()) window->update_gui();
  if (!received_frames.empty()) {
    const int history = std::max(config.history_size, 1);
    // Ownership moves with the pointer. Only curves pushed out of shown_frames are deleted here.
    for (auto* frame : received_frames) {
      while (!shown_frames.empty() && (int)shown_frames.size() >= history) {
        delete shown_frames.front();
        shown_frames.erase(shown_frames.begin());
      }
      shown_frames.push_back(frame);
    }
    // Clears the pointers without deleting the curves, which shown_frames now owns.
    received_frames.clear();

    EchoRemoverCanvas* canvas = window->canvas;
    canvas->clear_box(0, 0, canvas->get_w(), canvas->get_h());
    // The newest curve is left out and drawn last, on top. With a single curve n is 0 and the
    // loop, which divides by n, does not run.
    const int n = (int)shown_frames.size() - 1;
    const int half = window_h / 2;
    for (int i = 0; i < n; i++) {
      canvas->set_line_width(1);
      // Older curves are darker. With n = 4 the grey runs from 0x606060 for the oldest to
      // 0xc0c0c0, below the white of the newest.
      canvas->set_color(0x404040 + ((i * 128 + 128) / n) * 0x010101);
      canvas->draw_frame(shown_frames[i]->data + 1, shown_frames[i]->len, half);
    }
    EchoRemoverFrame* newest = shown_frames.back();
    canvas->set_line_width(2);
    canvas->set_color(0xffffff);
    canvas->draw_frame(newest->data + 1, newest->len, half);
    canvas->set_line_width(1);
    canvas->set_color(0xff0000);
    canvas->draw_line(newest->cutoff_column, 0, newest->cutoff_column, 10);
    // Clearing the canvas also wiped the cross. During a drag this passes 1, which draws it once
    // more without erasing first; otherwise it passes 0 with an unchanged pick and returns at
    // once.
    window->calculate_frequency(window->pick_x, window->pick_y, canvas->pressed == 1);
    canvas->flash();
  }
  window->unlock_window();
}

// -- window ------------------------------------------------------------------------------------

EchoRemoverWindow::EchoRemoverWindow(EchoRemover* plugin)
    : PluginClientWindow(plugin, plugin->window_w, plugin->window_h, (int)(680 * xs()),
                         (int)(480 * ys()), 1),
      plugin(plugin) {}

// Each control is placed from the measured size of those before it, so the order of creation is
// also the order of layout. The canvas takes the height left over by two rows of knobs and three
// borders.
int EchoRemoverWindow::create_objects() {
  const int b = plugin->get_theme()->widget_border;
  const int knob_h = KT_Pot::calculate_h();
  canvas = add_subwindow(new EchoRemoverCanvas(plugin, 0, 0, get_w(), get_h() - 3 * b - 2 * knob_h));
  const int y1 = canvas->get_y() + canvas->get_h() + b;

  KT_Title* level_title = add_subwindow(new KT_Title(b, y1, _("Level:")));
  level = add_subwindow(new EchoRemoverLevel(plugin, level_title->get_w() + 2 * b, y1));
  KT_Title* mode_title =
      add_subwindow(new KT_Title(level_title->get_w() + level->get_w() + 3 * b, y1, _("Mode:")));
  mode = add_subwindow(
      new EchoRemoverMode(plugin, mode_title->get_x() + mode_title->get_w() + b, y1));
  mode->create_objects();
  KT_Title* size_title = add_subwindow(
      new KT_Title(mode_title->get_x(), y1 + mode->get_h() + b, _("Window size:")));
  window_size = add_subwindow(new EchoRemoverWindowSize(
      plugin, size_title->get_x() + size_title->get_w() + b, size_title->get_y()));
  window_size->create_objects();
  window_size_tumbler = add_subwindow(new EchoRemoverWindowSizeTumbler(
      plugin, window_size->get_x() + window_size->get_w(), window_size->get_y()));

  KT_Title* history_title = add_subwindow(new KT_Title(
      window_size_tumbler->get_x() + window_size_tumbler->get_w() + b, y1, _("History:")));
  history = add_subwindow(
      new EchoRemoverHistory(plugin, history_title->get_x() + history_title->get_w() + b, y1));
  const int y2 = y1 + history->get_h() + b;
  KT_Title* xzoom_title = add_subwindow(new KT_Title(history_title->get_x(), y2, _("X Zoom:")));
  xzoom = add_subwindow(
      new EchoRemoverXZoom(plugin, xzoom_title->get_x() + xzoom_title->get_w() + b, y2));
  KT_Title* damp_title =
      add_subwindow(new KT_Title(xzoom->get_x() + xzoom->get_w() + b, y2, _("Damp:")));
  damp = add_subwindow(new EchoRemoverDamp(plugin, damp_title->get_x() + damp_title->get_w() + b, y2));
  KT_Title* cutoff_title =
      add_subwindow(new KT_Title(damp->get_x() + damp->get_w() + b, y2, _("Cutoff Hz:")));
  cutoff = add_subwindow(
      new EchoRemoverCutoff(plugin, cutoff_title->get_x() + cutoff_title->get_w() + b, y2));
  KT_Title* peaks_title = add_subwindow(new KT_Title(0, y1, _("Peaks:")));
  // The title is right-aligned with the one below it, which needs its width, known only after it
  // has been created.
  peaks_title->reposition_window(
      cutoff_title->get_x() + cutoff_title->get_w() - peaks_title->get_w(), y1);
  peaks = add_subwindow(new EchoRemoverPeaks(plugin, cutoff->get_x(), y1));

  freq_title = add_subwindow(new KT_Title(damp_title->get_x() + 3 * b, y1, _("0 Hz")));
  amplitude_title = add_subwindow(new KT_Title(
      freq_title->get_x(), y1 + freq_title->get_h() + b, _("Amplitude: 0 dB")));

  normalize = add_subwindow(new EchoRemoverNormalize(plugin, b, y1 + level->get_h() + b));
  gain_title = add_subwindow(new EchoRemoverTitle(normalize->get_w() + 4 * b, 0, _("Gain: "),
                                                  plugin->config.gain));
  gain_title->reposition_window(gain_title->get_x(),
                                normalize->get_y() + normalize->get_h() - gain_title->get_h());
  offset_title = add_subwindow(new EchoRemoverTitle(
      normalize->get_w() + gain_title->get_w() + 6 * b, gain_title->get_y(), _("Offset: "),
      plugin->config.offset));
  // Fills in the current settings before the window appears. It must come after the widgets it
  // updates have been created.
  update_gui();
  show_window(1);
  return 0;
}

void EchoRemoverWindow::update_gui() {
  EchoRemoverConfig& config = plugin->config;
  level->update((float)config.level);
  window_size->update(config.window_size);
  mode->set_text(EchoRemoverMode::to_text(config.mode));
  history->update((int64)config.history_size);
  normalize->update(config.normalize);
  gain_title->update(config.gain);
  offset_title->update(config.offset);
}

// The canvas absorbs the whole change in height and the controls keep their size, moving by the
// same amount: a window 120 pixels taller lowers them by 120.
int EchoRemoverWindow::resize_event(int nw, int nh) {
  const int old_h = canvas->get_h();
  // Uses get_h() while it still gives the old height, before the base class handles the resize.
  // The canvas keeps at least one row.
  const int new_h = std::max(1, old_h + (nh - get_h()));
  const int dy = new_h - old_h;
  canvas->reposition_window(0, 0, nw, new_h);
  canvas->clear_box(0, 0, nw, new_h);
  // The cleared canvas no longer shows a cross, so there must be no pick left for a later call to
  // erase.
  pick_x = pick_y = -1;
  // Stored curves have one value per column of the old width and cannot be redrawn at the new one.
  plugin->clear_frames();
  for (KT_WindowBase* child : get_children())
    if (child != canvas) child->reposition_window(child->get_x(), child->get_y() + dy);
  KT_WindowBase::resize_event(nw, nh);
  plugin->window_w = nw;
  plugin->window_h = nh;
  return 1;
}

// Turns a canvas point into delay and gain, updates the readouts and stores both as the manual
// tap. The flags govern the cross: 1 draws it, 2 erases it, 3 erases and redraws it, and 0 leaves
// it alone and skips an unchanged point.
void EchoRemoverWindow::calculate_frequency(int px, int py, int flags) {
  // Erasing repeats the earlier drawing, so it has to happen before the pick, offset or gain
  // change.
  if (flags == 2 || flags == 3) draw_overlay();
  else if (flags == 0 && px == pick_x && py == pick_y) return;
  pick_x = px;
  pick_y = py;
  EchoRemoverConfig& config = plugin->config;
  double gain = config.gain;
  double offset = config.offset;
  const int cw = canvas->get_w(), ch = canvas->get_h();
  if (px >= 0 && !plugin->shown_frames.empty() && cw > 0) {
    const int e = std::min(px, cw);
    // The inverse of the column scale in render_gui. With a half window of 2048, 640 columns and
    // zoom 1, column 320 is a delay of 1024 samples; at 48000 Hz that reads as 46 Hz and 21 ms.
    double d = (double)plugin->kept_half_window * e / ((double)cw * std::max(config.xzoom, 1));
    // The leftmost column would give a delay of zero and a division by it, so it counts as one
    // sample.
    if (d <= 1e-10) d = 1;
    const int rate = plugin->header_sample_rate;
    const int frequency = (int)(rate / d);
    // A delay longer than a second has no whole frequency: the period comes
    // from the delay itself.
    const int ms = frequency > 0 ? (int)(1000 / frequency) : (rate > 0 ? (int)(1000 * d / rate) : 0);
    char text[128];
    snprintf(text, sizeof(text), "%d Hz, %d ms (%d))", frequency, ms, (int)d);
    freq_title->update(text);
    EchoRemoverFrame* newest = plugin->shown_frames.back();
    // The curve may be shorter than the canvas, so the column is held to its last value. The index
    // below is one higher because data[0] holds the gain.
    const int column = std::max(0, std::min(e, newest->len - 1));
    snprintf(text, sizeof(text), "Amplitude: %.3f (%.6g)", newest->data[1 + column], newest->data[0]);
    amplitude_title->update(text);
    offset = d;
  }
  if (py >= 0) {
    const int m = ch / 2;
    // The middle of the canvas is gain 0 and the top is 1; everything below the middle also gives
    // 0. On a canvas 300 high, row 75 gives 0.5.
    if (m > 0) gain = std::min((double)m, std::max(0.0, (double)(m - py))) / m;
  }
  // Offset and gain are stored together when both change, so a drag sends one configuration change
  // per point, not two.
  if (gain != config.gain) {
    config.gain = gain;
    gain_title->update(config.gain);
    if (offset > 0 && offset != config.offset) {
      config.offset = (int)offset;
      offset_title->update(config.offset);
    }
    plugin->send_configure_change();
  } else if (offset > 0 && offset != config.offset) {
    config.offset = (int)offset;
    offset_title->update(config.offset);
    plugin->send_configure_change();
  }
  if (flags == 1 || flags == 3) draw_overlay();
  if (flags == 0) return;
  canvas->flash();
}

// Draws the cross and its label inverted, so drawing the same thing twice restores the graph. The
// label is built from the current settings, and these must not change between drawing and erasing.
void EchoRemoverWindow::draw_overlay() {
  if (pick_x < 0 && pick_y < 0) return;
  canvas->set_color(0x00ff00);
  canvas->set_inverse();
  char text[64];
  snprintf(text, sizeof(text), "%d, %f", plugin->config.offset, plugin->config.gain);
  canvas->draw_text(pick_x, pick_y, text);
  canvas->draw_line(0, pick_y, canvas->get_w(), pick_y);
  canvas->draw_line(pick_x, 0, pick_x, canvas->get_h());
  // Back to normal drawing, or the next curves would be inverted too.
  canvas->set_opaque();
}

// -- canvas ------------------------------------------------------------------------------------

EchoRemoverCanvas::EchoRemoverCanvas(EchoRemover* plugin, int x, int y, int w, int h)
    : KT_SubWindow(x, y, w, h, 0x000000), plugin(plugin) {
  set_cursor(KT_CROSS_CURSOR);
}

// The cursor can leave the canvas during a drag. Clamping keeps the pick on the graph and never
// negative, the value that stands for no pick.
void EchoRemoverCanvas::calculate_point(int flags) {
  const int px = std::clamp(get_cursor_x(), 0, std::max(get_w() - 1, 0));
  const int py = std::clamp(get_cursor_y(), 0, std::max(get_h() - 1, 0));
  EchoRemoverWindow* window = plugin->get_window();
  if (window) window->calculate_frequency(px, py, flags);
}

int EchoRemoverCanvas::button_press_event() {
  if (!is_event_win() || !cursor_inside()) return 0;
  // Nothing is on the canvas to erase yet, so the press only draws.
  calculate_point(1);
  pressed = 1;
  plugin->send_configure_change();
  return 1;
}

int EchoRemoverCanvas::cursor_motion_event() {
  if (!pressed) return 0;
  calculate_point(3);
  return 1;
}

int EchoRemoverCanvas::button_release_event() {
  if (!pressed) return 0;
  // Erases the cross without drawing it again. The chosen offset and gain stay in the settings.
  calculate_point(2);
  pressed = 0;
  return 1;
}

// Joins the values with lines, one column per value. half is both the row of zero and the height
// of 1: with half = 240, a value of 1 lands on row 0 and 0.5 on row 120.
void EchoRemoverCanvas::draw_frame(const float* values, int len, int half) {
  const int cw = get_w(), ch = get_h();
  if (cw < 2 || len < 1) return;
  auto row = [&](float v) { return (int)(half - v * half); };
  int last = row(values[0]);
  const int n = std::min(len, cw);
  for (int i = 1; i < n; i++) {
    const int y = std::clamp(row(values[i]), 0, std::max(ch - 1, 0));
    draw_line(i - 1, last, i, y);
    last = y;
  }
  // A canvas wider than the curve gets the last value continued to its right edge.
  if (cw > len) draw_line(n - 1, last, cw - 1, last);
}

// -- controls ---------------------------------------------------------------------------------

EchoRemoverTitle::EchoRemoverTitle(int x, int y, const char* prefix, double value)
    : EchoRemoverPrefix(prefix), KT_Title(x, y, "") {
  update(value);
}

EchoRemoverTitle::EchoRemoverTitle(int x, int y, const char* prefix, int value)
    : EchoRemoverPrefix(prefix), KT_Title(x, y, "") {
  update(value);
}

// The argument type picks the format: a gain of 0.5 shows as 0.500, while an offset goes to the
// int overload and shows no decimals. Text beyond the 64-byte buffer is cut off.
void EchoRemoverTitle::update(double value) {
  snprintf(string, sizeof(string), "%s%.3f", prefix, value);
  KT_Title::update(string);
}

void EchoRemoverTitle::update(int value) {
  snprintf(string, sizeof(string), "%s%d", prefix, value);
  KT_Title::update(string);
}

EchoRemoverLevel::EchoRemoverLevel(EchoRemover* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.level, -96, 50), plugin(plugin) {}

int EchoRemoverLevel::handle_event() {
  plugin->config.level = get_value();
  plugin->send_configure_change();
  return 1;
}

EchoRemoverMode::EchoRemoverMode(EchoRemover* plugin, int x, int y)
    : KT_PopupMenu(x, y, (int)(120 * xs()), to_text(plugin->config.mode)), plugin(plugin) {}

const char* EchoRemoverMode::to_text(int mode) {
  switch (mode) {
    case EchoRemoverConfig::ON: return _("ON");
    case EchoRemoverConfig::MAN: return _("MAN");
    default: return _("OFF");
  }
}

// Compares with the translated names from to_text, so it matches the menu in any language. Unknown
// text falls back to OFF.
int EchoRemoverMode::from_text(const char* text) {
  for (int mode : {EchoRemoverConfig::OFF, EchoRemoverConfig::ON, EchoRemoverConfig::MAN})
    if (!strcmp(text, to_text(mode))) return mode;
  return EchoRemoverConfig::OFF;
}

int EchoRemoverMode::create_objects() {
  for (int mode : {EchoRemoverConfig::OFF, EchoRemoverConfig::ON, EchoRemoverConfig::MAN})
    add_item(new KT_MenuItem(to_text(mode)));
  return 0;
}

int EchoRemoverMode::handle_event() {
  const int mode = from_text(get_text());
  if (mode != plugin->config.mode) {
    plugin->config.mode = mode;
    plugin->send_configure_change();
  }
  return 1;
}

EchoRemoverWindowSize::EchoRemoverWindowSize(EchoRemover* plugin, int x, int y)
    : KT_PopupMenu(x, y, (int)(120 * xs()), "default"), plugin(plugin) {}

// Size 0 is shown as a word because it stands for the size derived from the sample rate.
void EchoRemoverWindowSize::size_text(int size, char* text, int length) {
  if (!size) snprintf(text, length, "%s", _("default"));
  else snprintf(text, length, "%d", size);
}

void EchoRemoverWindowSize::update(int size) {
  char text[32];
  size_text(size, text, sizeof(text));
  set_text(text);
}

int EchoRemoverWindowSize::create_objects() {
  add_item(new KT_MenuItem(_("default")));
  // Doubling from the minimum to the maximum offers just the sizes valid_window_size would leave
  // unchanged.
  for (int size = EchoRemoverConfig::min_window; size <= EchoRemoverConfig::max_window; size *= 2) {
    char text[32];
    size_text(size, text, sizeof(text));
    add_item(new KT_MenuItem(text));
  }
  return 0;
}

int EchoRemoverWindowSize::handle_event() {
  // "default" reads as 0.
  plugin->config.window_size = atoi(get_text());
  plugin->send_configure_change();
  return 1;
}

EchoRemoverWindowSizeTumbler::EchoRemoverWindowSizeTumbler(EchoRemover* plugin, int x, int y)
    : KT_Tumbler(x, y), plugin(plugin) {}

// Steps through default, 1024, 2048 and so on, stopping at 262144. The menu is updated by hand
// because the tumbler writes the setting directly.
int EchoRemoverWindowSizeTumbler::handle_up_event() {
  int& size = plugin->config.window_size;
  size = size == 0 ? EchoRemoverConfig::min_window : std::min(2 * size, EchoRemoverConfig::max_window);
  if (EchoRemoverWindow* window = plugin->get_window()) window->window_size->update(size);
  plugin->send_configure_change();
  return 1;
}

int EchoRemoverWindowSizeTumbler::handle_down_event() {
  int& size = plugin->config.window_size;
  // 2048 goes to 1024, and 1024 goes to 0, the default, where further steps stay.
  size = size < 2048 ? 0 : size / 2;
  if (EchoRemoverWindow* window = plugin->get_window()) window->window_size->update(size);
  plugin->send_configure_change();
  return 1;
}

// field points into the plugin's config, so one handler serves every knob built on this class. The
// plugin has to outlive the knob.
EchoRemoverIPot::EchoRemoverIPot(EchoRemover* plugin, int x, int y, int* field, int min, int max)
    : KT_IPot(x, y, *field, min, max), plugin(plugin), field(field) {}

int EchoRemoverIPot::handle_event() {
  *field = (int)get_value();
  plugin->send_configure_change();
  return 1;
}

// The ranges of these knobs match those in EchoRemoverConfig::clamp. A wider range here would let
// the user choose values that are pulled back when the settings are next read.
EchoRemoverHistory::EchoRemoverHistory(EchoRemover* plugin, int x, int y)
    : EchoRemoverIPot(plugin, x, y, &plugin->config.history_size, 1, 32) {}
EchoRemoverXZoom::EchoRemoverXZoom(EchoRemover* plugin, int x, int y)
    : EchoRemoverIPot(plugin, x, y, &plugin->config.xzoom, 1, 6) {}
EchoRemoverDamp::EchoRemoverDamp(EchoRemover* plugin, int x, int y)
    : EchoRemoverIPot(plugin, x, y, &plugin->config.damp, 1, 8) {}
EchoRemoverCutoff::EchoRemoverCutoff(EchoRemover* plugin, int x, int y)
    : EchoRemoverIPot(plugin, x, y, &plugin->config.cutoff, 10, 1000) {}
EchoRemoverPeaks::EchoRemoverPeaks(EchoRemover* plugin, int x, int y)
    : EchoRemoverIPot(plugin, x, y, &plugin->config.peaks, 1, 8) {}

EchoRemoverNormalize::EchoRemoverNormalize(EchoRemover* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.normalize, _("Normalize")), plugin(plugin) {}

// Affects only how render_gui scales curves received from now on; those already shown keep their
// scale.
int EchoRemoverNormalize::handle_event() {
  plugin->config.normalize = get_value();
  plugin->send_configure_change();
  return 1;
}
