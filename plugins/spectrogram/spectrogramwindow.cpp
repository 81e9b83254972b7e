// The spectrogram's window: the canvas, its probe and the controls.
#include "spectrogram.h"

#include "db.h"
#include "language.h"
#include "theme.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Every power of two from min_window to max_window. The texts stay untranslated plain numbers
// because SpectrogramWindowSize::handle_event reads the chosen one back with atoi.
static const char* const window_sizes[] = {"1024", "2048", "4096", "8192", "16384", "32768", "65536"};

SpectrogramWindow::SpectrogramWindow(Spectrogram* client)
    : PluginClientWindow(client, client->w, client->h, kt_xs(320), kt_ys(320), 1), client(client) {}

SpectrogramWindow::~SpectrogramWindow() {}

// The canvas takes the height left after two pot heights and three margins. It has to be made
// first, since the rows start from its bottom edge and each later column from a control already
// placed.
int SpectrogramWindow::create_objects() {
  const int m = client->get_theme()->widget_margin;
  const int k = KT_Pot::calculate_h();
  canvas = add_subwindow(new SpectrogramCanvas(client, 0, 0, get_w(), get_h() - 2 * k - 3 * m));
  canvas->set_cursor(12);

  // The second row: each control lies m below the one above it.
  const int y1 = canvas->get_h() + m;
  int x = m;
  KT_Title* title = add_subwindow(new KT_Title(x, y1, _("Level:")));
  level = add_subwindow(new SpectrogramLevel(client, x + title->get_w() + m, y1));
  normalize = add_subwindow(new SpectrogramNormalize(client, x, level->get_y() + level->get_h() + m));

  x = level->get_x() + level->get_w() + m;
  title = add_subwindow(new KT_Title(x, y1, _("Window size:")));
  char text[32];
  snprintf(text, sizeof(text), "%d", client->config.window_size);
  window_size = add_subwindow(new SpectrogramWindowSize(client, x + title->get_w() + m, y1, text));
  for (const char* size : window_sizes) window_size->add_item(new KT_MenuItem(size));
  window_size_tumbler = add_subwindow(new SpectrogramWindowSizeTumbler(
      client, window_size->get_x() + window_size->get_w(), y1));
  const int mode_y = window_size->get_y() + window_size->get_h() + m;
  title = add_subwindow(new KT_Title(x, mode_y, _("Mode:")));
  mode = add_subwindow(new SpectrogramMode(client, x + title->get_w() + m, mode_y));
  mode->create_objects();

  x = window_size_tumbler->get_x() + window_size_tumbler->get_w() + m;
  title = add_subwindow(new KT_Title(x, y1, _("History:")));
  history = add_subwindow(new SpectrogramHistory(client, x + title->get_w() + m, y1));
  const int xzoom_y = history->get_y() + history->get_h() + m;
  title = add_subwindow(new KT_Title(x, xzoom_y, _("X Zoom:")));
  xzoom = add_subwindow(new SpectrogramXZoom(client, x + title->get_w() + m, xzoom_y));

  x = xzoom->get_x() + xzoom->get_w() + m;
  freq_title = add_subwindow(new KT_Title(x, y1, _("Freq: 0 Hz")));
  amplitude_title = add_subwindow(
      new KT_Title(x, freq_title->get_y() + freq_title->get_h() + m, _("Amplitude: 0 dB")));
  show_window(1);
  return 0;
}

// Copies the config into the controls. The tumbler is left out since its handlers step the config
// value directly; the canvas is not touched.
void SpectrogramWindow::update_gui() {
  char text[32];
  level->update((float)client->config.level);
  snprintf(text, sizeof(text), "%d", client->config.window_size);
  window_size->set_text(text);
  mode->set_text(SpectrogramMode::mode_to_text(client->config.mode));
  history->update((int64)client->config.history_size);
  xzoom->update((int64)client->config.xzoom);
  normalize->update(client->config.normalize);
}

// Gives the change in height to the canvas and shifts the other children by the same dy: a window
// 100 higher moves the controls down 100. get_h() must still return the old height here, so the
// base class handler runs afterwards.
int SpectrogramWindow::resize_event(int nw, int nh) {
  const int old_h = canvas->get_h();
  const int new_h = std::max(0, old_h + (nh - get_h()));
  const int dy = new_h - old_h;
  canvas->reposition_window(0, 0, nw, new_h);
  canvas->clear_box(0, 0, nw, new_h);
  // The clear has wiped the inverted lines, so the probe is forgotten too; otherwise the next
  // draw_overlay, meant to erase them, would draw them. The history goes because its values were
  // converted for the old canvas size.
  probe_x = probe_y = -1;
  client->clear_history();
  for (KT_WindowBase* child : get_children())
    if (child != canvas) child->reposition_window(child->get_x(), child->get_y() + dy);
  KT_WindowBase::resize_event(nw, nh);
  flush();
  client->w = nw;
  client->h = nh;
  return 1;
}

// Moves the probe to x, y and refreshes the readouts. The overlay inverts pixels, so the first
// draw_overlay erases the lines at the old position and the second draws them at the new one;
// probe_x and probe_y may change only between the two.
void SpectrogramWindow::calculate_frequency(int x, int y, int do_overlay) {
  if (x < 0 && y < 0) return;
  if (do_overlay) canvas->draw_overlay();
  probe_x = x;
  probe_y = y;
  const int cw = canvas->get_w(), ch = canvas->get_h();
  auto& frames = client->history;
  if (frames.empty()) {
    // Nothing received yet: the readouts stay as they are.
    if (do_overlay) canvas->draw_overlay();
    return;
  }
  {
    int offset, index, step;
    if (client->config.mode == Spectrogram::HORIZONTAL) {
      // Time runs along x, so the distance from the right edge picks the entry and y the value
      // within it. Value 0 is the highest frequency, at the top: on a canvas 400 high, y 100 gives
      // 300 * Freq::total / 400, three quarters up the scale.
      offset = std::max(cw - x, 0);
      index = y;
      step = ch > 0 ? (ch - y) * Freq::total / ch : 0;
    } else {
      // The curves have frequency along x, so the newest frame is read, with the index counted
      // from the right edge. x 0 gives index cw, which the min below holds to the last value.
      offset = 0;
      index = cw - x;
      step = cw > 0 ? x * Freq::total / cw : 0;
    }
    // Counted from the newest; beyond the history the oldest.
    int entry = (int)frames.size() - 1 - offset;
    // With three frames, offset 1 gives entry 1, while offset 5 gives -3, which becomes 0.
    if (entry < 0) entry = 0;
    SpectrogramFrame* frame = frames[entry];
    if (index < 0) index = 0;
    const float v = frame->data[std::min(index, frame->data_size - 1)];
    char text[64];
    snprintf(text, sizeof(text), _("Freq: %d Hz"), Freq::tofreq(step));
    freq_title->update(text);
    snprintf(text, sizeof(text), _("Amplitude: %.2f dB"), v);
    amplitude_title->update(text);
  }
  if (do_overlay) {
    canvas->draw_overlay();
    canvas->flash();
  }
}

// -- canvas --------------------------------------------------------------------------------

SpectrogramCanvas::SpectrogramCanvas(Spectrogram* client, int x, int y, int w, int h)
    : KT_SubWindow(x, y, w, h, 0), client(client), current_operation(0) {}

// A drag can leave the canvas, so the cursor is held to its pixels. The inner max keeps the upper
// bound at 0 for a canvas without height, since std::clamp needs its bounds in order.
void SpectrogramCanvas::calculate_point() {
  int x = std::clamp(get_cursor_x(), 0, std::max(get_w() - 1, 0));
  int y = std::clamp(get_cursor_y(), 0, std::max(get_h() - 1, 0));
  static_cast<SpectrogramWindow*>(client->thread->window)->calculate_frequency(x, y, 1);
}

// Starts a drag that cursor_motion_event follows until the release. The configure change is sent
// once per press, not while dragging.
int SpectrogramCanvas::button_press_event() {
  if (!is_event_win() || !cursor_inside()) return 0;
  calculate_point();
  current_operation = 1;
  client->send_configure_change();
  return 1;
}

int SpectrogramCanvas::button_release_event() {
  if (!current_operation) return 0;
  current_operation = 0;
  return 1;
}

int SpectrogramCanvas::cursor_motion_event() {
  if (!current_operation) return 0;
  calculate_point();
  return 1;
}

// Inverting the same pixels twice restores them, so one call draws and the next erases. Both must
// see the same probe position and mode, as the mode decides whether the horizontal line is
// included.
void SpectrogramCanvas::draw_overlay() {
  auto* window = static_cast<SpectrogramWindow*>(client->thread->window);
  if (window->probe_x < 0 && window->probe_y < 0) return;
  set_color(0x00ff00);
  set_inverse();
  draw_line(window->probe_x, 0, window->probe_x, get_h() - 1);
  if (client->config.mode == Spectrogram::HORIZONTAL)
    draw_line(0, window->probe_y, get_w() - 1, window->probe_y);
  set_opaque();
}

// -- controls ----------------------------------------------------------------------------------

SpectrogramLevel::SpectrogramLevel(Spectrogram* client, int x, int y)
    : KT_FPot(x, y, (float)client->config.level, -96, 40), client(client) {}
int SpectrogramLevel::handle_event() {
  client->config.level = get_value();
  client->send_configure_change();
  return 1;
}

SpectrogramNormalize::SpectrogramNormalize(Spectrogram* client, int x, int y)
    : KT_CheckBox(x, y, client->config.normalize, _("Normalize")), client(client) {}
int SpectrogramNormalize::handle_event() {
  client->config.normalize = get_value();
  client->send_configure_change();
  return 1;
}

SpectrogramWindowSize::SpectrogramWindowSize(Spectrogram* client, int x, int y, const char* text)
    : KT_PopupMenu(x, y, kt_xs(120), text), client(client) {}
int SpectrogramWindowSize::handle_event() {
  client->config.window_size = atoi(get_text());
  client->send_configure_change();
  return 1;
}

SpectrogramWindowSizeTumbler::SpectrogramWindowSizeTumbler(Spectrogram* client, int x, int y)
    : KT_Tumbler(x, y), client(client) {}

static void show_window_size(Spectrogram* client) {
  char text[32];
  snprintf(text, sizeof(text), "%d", client->config.window_size);
  static_cast<SpectrogramWindow*>(client->thread->window)->window_size->set_text(text);
  client->send_configure_change();
}

int SpectrogramWindowSizeTumbler::handle_up_event() {
  client->config.window_size = std::min(2 * client->config.window_size, Spectrogram::max_window);
  show_window_size(client);
  return 1;
}

int SpectrogramWindowSizeTumbler::handle_down_event() {
  int& size = client->config.window_size;
  // 4096 becomes 2048 and 2048 becomes 1024; anything below 2048 goes to 1024 and cannot fall
  // further. size refers into the config, so show_window_size already sees the new value.
  size = size < 2048 ? Spectrogram::min_window : size / 2;
  show_window_size(client);
  return 1;
}

SpectrogramMode::SpectrogramMode(Spectrogram* client, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(120), mode_to_text(client->config.mode)), client(client) {}

// Any mode but VERTICAL reads as Horizontal. Static, because the constructor needs the text for
// its base class before the object exists.
const char* SpectrogramMode::mode_to_text(int mode) {
  return mode == Spectrogram::VERTICAL ? _("Vertical") : _("Horizontal");
}

int SpectrogramMode::create_objects() {
  add_item(new KT_MenuItem(mode_to_text(Spectrogram::VERTICAL)));
  add_item(new KT_MenuItem(mode_to_text(Spectrogram::HORIZONTAL)));
  return 0;
}

// Compares with the same translated text that create_objects put in the menu, so it works in any
// language. Choosing the current mode changes nothing and sends nothing.
int SpectrogramMode::handle_event() {
  const int chosen = std::string(get_text()) == mode_to_text(Spectrogram::VERTICAL)
                         ? Spectrogram::VERTICAL
                         : Spectrogram::HORIZONTAL;
  if (chosen != client->config.mode) {
    auto* window = static_cast<SpectrogramWindow*>(client->thread->window);
    // The clear below removes the lines, and the other mode has a different set of them, so a
    // probe kept here would leave draw_overlay inverting pixels that hold no overlay.
    window->probe_x = window->probe_y = -1;
    client->config.mode = chosen;
    window->canvas->clear_box(0, 0, window->canvas->get_w(), window->canvas->get_h());
    client->send_configure_change();
  }
  return 1;
}

SpectrogramHistory::SpectrogramHistory(Spectrogram* client, int x, int y)
    : KT_IPot(x, y, client->config.history_size, 1, 32), client(client) {}
int SpectrogramHistory::handle_event() {
  client->config.history_size = (int)get_value();
  client->send_configure_change();
  return 1;
}

SpectrogramXZoom::SpectrogramXZoom(Spectrogram* client, int x, int y)
    : KT_IPot(x, y, client->config.xzoom, 1, 256), client(client) {}
int SpectrogramXZoom::handle_event() {
  client->config.xzoom = (int)get_value();
  client->send_configure_change();
  return 1;
}

