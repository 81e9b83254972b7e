// The wave scope's window: the canvas with its overlay and probe, and the
// controls.
#include "wavescope.h"

#include "language.h"
#include "theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

WaveScopeWindow::WaveScopeWindow(WaveScope* client)
    : PluginClientWindow(client, client->w, client->h, kt_xs(320), kt_ys(320), 1), client(client) {}

WaveScopeWindow::~WaveScopeWindow() {}

int WaveScopeWindow::create_objects() {
  // Each control is placed from the position and size of the one before it, so the order of
  // creation is also the layout from left to right.
  const int m = client->get_theme()->widget_margin;
  const int th = get_text_height(MEDIUMFONT, "X");
  // Leaves four margins and three lines of text below the canvas: a window 480 high with margins
  // of 10 and text 15 high gives it 480 - 40 - 45 = 395.
  canvas = add_subwindow(new WaveScopeCanvas(client, 0, 0, get_w(), get_h() - 4 * m - 3 * th));
  canvas->set_cursor(12);
  draw_overlay();

  const int y1 = canvas->get_h() + m;
  KT_Title* title = add_subwindow(new KT_Title(m, y1, _("History Size:")));
  history_size = add_subwindow(new WaveScopeHistory(client, m + title->get_w() + m, y1));
  const int x1 = history_size->get_x() + history_size->get_w() + m;
  title = add_subwindow(new KT_Title(x1, y1, _("Window Size:")));
  char text[32];
  snprintf(text, sizeof(text), "%d", client->config.window_size);
  window_size = add_subwindow(new WaveScopeWindowSize(client, x1 + title->get_w() + m, y1, text));
  // Doubling from 32 to 262144 gives 14 entries. Their text is plain digits because
  // WaveScopeWindowSize reads the chosen entry back with atoi.
  for (int size = 32; size <= WaveScope::max_window; size *= 2) {
    snprintf(text, sizeof(text), "%d", size);
    window_size->add_item(new KT_MenuItem(text));
  }
  window_size_tumbler = add_subwindow(new WaveScopeWindowSizeTumbler(
      client, window_size->get_x() + window_size->get_w(), y1));

  const int y2 = y1 + window_size->get_h() + m;
  title = add_subwindow(new KT_Title(x1, y2, _("Mode:")));
  mode = add_subwindow(new WaveScopeMode(client, x1 + title->get_w() + m, y2));
  mode->create_objects();

  const int x2 = mode->get_x() + mode->get_w() + m;
  title = add_subwindow(new KT_Title(x2, y1, _("Trigger level:")));
  trigger_level = add_subwindow(new WaveScopeTriggerLevel(client, x2 + title->get_w() + m, y1));

  const int x3 = trigger_level->get_x() + trigger_level->get_w() + m;
  sample_title = add_subwindow(new KT_Title(x3, y1, _("Sample: 0")));
  int y = y1 + sample_title->get_h() + m;
  level0_title = add_subwindow(new KT_Title(x3, y, _("Level 0: 0"), MEDIUMFONT, 0xffffff));
  y += level0_title->get_h() + m;
  level1_title = add_subwindow(new KT_Title(x3, y, _("Level 1: 0"), MEDIUMFONT, 0xff8080));
  show_window(1);
  return 0;
}

// Called by WaveScope::update_gui, which already holds the window's lock and has found a change in
// the configuration.
void WaveScopeWindow::update_gui() {
  char text[32];
  snprintf(text, sizeof(text), "%d", client->config.window_size);
  window_size->set_text(text);
  history_size->update((int64)client->config.history_size);
}

int WaveScopeWindow::resize_event(int nw, int nh) {
  // Taken while get_h still gives the old height, before the base class is told of the new one.
  // From 480 to 500 it is 20: the canvas grows by that much and the controls below it move down by
  // as much.
  const int dy = nh - get_h();
  canvas->reposition_window(0, 0, nw, std::max(0, canvas->get_h() + dy));
  canvas->clear_box(0, 0, canvas->get_w(), canvas->get_h());
  draw_overlay();
  canvas->flash(0);
  // Windows still waiting are dropped; history and current_frame stay, so the probe keeps a frame
  // to read from.
  client->free_pending();
  for (KT_WindowBase* child : get_children())
    if (child != canvas) child->reposition_window(child->get_x(), child->get_y() + dy);
  KT_WindowBase::resize_event(nw, nh);
  flush();
  // Stored in the client so that save_data writes the new size and a window opened later starts
  // with it.
  client->w = nw;
  client->h = nh;
  return 1;
}

// Draws over the traces, so it has to follow draw_frames or a clearing of the canvas. The vertical
// axis appears in XY mode alone, where both directions show a level.
void WaveScopeWindow::draw_overlay() {
  const int Wc = canvas->get_w(), Hc = canvas->get_h();
  canvas->set_color(0x00ff00);
  canvas->set_opaque();
  canvas->draw_line(0, Hc / 2, Wc, Hc / 2);
  if (client->config.mode == WaveScope::XY_MODE) canvas->draw_line(Wc / 2, 0, Wc / 2, Hc);
  draw_trigger();
  draw_probe();
}

void WaveScopeWindow::draw_trigger() {
  const int mode = client->config.mode;
  if (mode != WaveScope::RISING_TRIGGER && mode != WaveScope::FALLING_TRIGGER) return;
  const int Wc = canvas->get_w(), Hc = canvas->get_h();
  // The same mapping as the traces use, so the line lies where the signal crosses it: on a canvas
  // 480 high, a level of 0.5 gives 240 - 120 = row 120.
  int y = (int)std::floor(Hc / 2 + Hc * (-client->config.trigger_level) * 0.5);
  y = std::clamp(y, 0, std::max(Hc - 1, 0));
  canvas->set_color(0xff0000);
  // Inverse drawing undoes itself when repeated in the same place. WaveScopeTriggerLevel relies on
  // this to move the line without repainting the traces.
  canvas->set_inverse();
  canvas->draw_line(0, y, Wc, y);
  canvas->set_opaque();
}

void WaveScopeWindow::draw_probe() {
  // No probe has been set, or a change of mode has removed it.
  if (probe_x < 0 && probe_y < 0) return;
  const int Wc = canvas->get_w(), Hc = canvas->get_h();
  canvas->set_color(0x00ff00);
  canvas->set_inverse();
  // In XY mode the probe is a cross, since both coordinates carry a level; over time a vertical
  // line marks the sample.
  if (client->config.mode == WaveScope::XY_MODE) canvas->draw_line(0, probe_y, Wc, probe_y);
  canvas->draw_line(probe_x, 0, probe_x, Hc);
  canvas->set_opaque();
}

void WaveScopeWindow::calculate_probe(int x, int y, int redraw) {
  if (x < 0 && y < 0) return;
  // Erases the old lines by inverting them a second time. This must come before probe_x and
  // probe_y change, or the old lines would stay on the canvas.
  if (redraw) draw_probe();
  probe_x = x;
  probe_y = y;
  const int Wc = canvas->get_w(), Hc = canvas->get_h();
  int sample = 0;
  float level0 = 0, level1 = 0;
  if (client->config.mode == WaveScope::XY_MODE) {
    const int cx = Wc / 2, cy = Hc / 2;
    // Levels come from the position itself here, not from a frame: on a canvas 640 wide, x = 480
    // gives (480 - 320) / 320 = 0.5. A canvas too small to have a centre reads 0.
    level0 = cx ? (float)(x - cx) / cx : 0;
    level1 = cy ? (float)(cy - y) / cy : 0;
  } else if (WaveScopeFrame* frame = client->current_frame) {
    const int N = frame->size;
    // Scales the column to a sample: x = 320 of 640 columns in a window of 1024 gives sample 512.
    // The product is taken in 64 bits, and the result is held inside the frame before it is used
    // as an index.
    sample = Wc > 0 ? (int)((int64)x * N / Wc) : 0;
    sample = std::clamp(sample, 0, std::max(N - 1, 0));
    level0 = frame->data[0][sample];
    level1 = frame->data[1][sample];
  }
  probe_sample = sample;
  probe_level0 = level0;
  probe_level1 = level1;
  char text[64];
  snprintf(text, sizeof(text), _("Sample: %d"), sample);
  sample_title->update(text);
  snprintf(text, sizeof(text), _("Level 0: %.2f"), level0);
  level0_title->update(text);
  snprintf(text, sizeof(text), _("Level 1: %.2f"), level1);
  level1_title->update(text);
  if (redraw) {
    draw_probe();
    canvas->flash();
  }
}

// -- canvas --------------------------------------------------------------------------------------

WaveScopeCanvas::WaveScopeCanvas(WaveScope* client, int x, int y, int w, int h)
    : KT_SubWindow(x, y, w, h, 0), client(client), button_down(0) {}
WaveScopeCanvas::~WaveScopeCanvas() {}

void WaveScopeCanvas::probe() {
  // Held to the canvas, so a drag beyond the edge leaves the probe on the border, and the
  // coordinates never turn negative, which calculate_probe would ignore.
  int x = std::clamp(get_cursor_x(), 0, std::max(get_w() - 1, 0));
  int y = std::clamp(get_cursor_y(), 0, std::max(get_h() - 1, 0));
  static_cast<WaveScopeWindow*>(client->thread->window)->calculate_probe(x, y, 1);
}

int WaveScopeCanvas::button_press_event() {
  // A press has to start inside the canvas; later motion is followed wherever the cursor goes
  // until the button is released.
  if (!is_event_win() || !cursor_inside()) return 0;
  probe();
  button_down = 1;
  client->send_configure_change();
  return 1;
}

int WaveScopeCanvas::button_release_event() {
  if (!button_down) return 0;
  button_down = 0;
  return 1;
}

int WaveScopeCanvas::cursor_motion_event() {
  if (!button_down) return 0;
  probe();
  return 1;
}

// -- controls ----------------------------------------------------------------------------------------

WaveScopeHistory::WaveScopeHistory(WaveScope* client, int x, int y)
    : KT_IPot(x, y, client->config.history_size, 1, 32), client(client) {}
int WaveScopeHistory::handle_event() {
  client->config.history_size = (int)get_value();
  client->send_configure_change();
  return 1;
}

WaveScopeWindowSize::WaveScopeWindowSize(WaveScope* client, int x, int y, const char* text)
    : KT_PopupMenu(x, y, kt_xs(110), text), client(client) {}
int WaveScopeWindowSize::handle_event() {
  client->config.window_size = atoi(get_text());
  client->send_configure_change();
  return 1;
}

WaveScopeWindowSizeTumbler::WaveScopeWindowSizeTumbler(WaveScope* client, int x, int y)
    : KT_Tumbler(x, y), client(client) {}

// The tumbler changes config directly, so the popup beside it must be given the new number as well
// before the change is announced.
static void show_window_size(WaveScope* client) {
  char text[32];
  snprintf(text, sizeof(text), "%d", client->config.window_size);
  static_cast<WaveScopeWindow*>(client->thread->window)->window_size->set_text(text);
  client->send_configure_change();
}

int WaveScopeWindowSizeTumbler::handle_up_event() {
  // Doubling stops at the largest window: 131072 goes to 262144 and stays there.
  client->config.window_size = std::min(2 * client->config.window_size, WaveScope::max_window);
  show_window_size(client);
  return 1;
}

int WaveScopeWindowSizeTumbler::handle_down_event() {
  int& size = client->config.window_size;
  // Halving stops at 32: 64 gives 32, and so does any smaller size. A length that is no power of
  // two is halved all the same, 100 giving 50.
  size = size < 64 ? 32 : size / 2;
  show_window_size(client);
  return 1;
}

WaveScopeMode::WaveScopeMode(WaveScope* client, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(180), mode_to_text(client->config.mode)), client(client) {}

const char* WaveScopeMode::mode_to_text(int mode) {
  switch (mode) {
    case WaveScope::XY_MODE: return _("XY Mode");
    case WaveScope::WAVEFORM: return _("Waveform");
    case WaveScope::RISING_TRIGGER: return _("Rising Trigger");
    // Mode 3 and any number outside the enum share this text.
    default: return _("Falling Trigger");
  }
}

// Compares translated texts, the same ones create_objects put in the menu, so it works in any
// language whose four texts differ. A null or unknown text gives 0, XY mode.
int WaveScopeMode::text_to_mode(const char* text) {
  for (int mode = 0; mode < 4; mode++)
    if (text && !strcmp(text, mode_to_text(mode))) return mode;
  return 0;
}

int WaveScopeMode::create_objects() {
  for (int mode = 0; mode < 4; mode++) add_item(new KT_MenuItem(mode_to_text(mode)));
  return 0;
}

int WaveScopeMode::handle_event() {
  const int chosen = text_to_mode(get_text());
  // Choosing the present mode again leaves the probe and the picture as they are.
  if (chosen == client->config.mode) return 1;
  auto* window = static_cast<WaveScopeWindow*>(client->thread->window);
  // The probe's position means a pair of levels in one mode and a sample in the others, so it is
  // removed. This comes before draw_overlay, which would otherwise draw it again.
  window->probe_x = window->probe_y = -1;
  client->config.mode = chosen;
  client->send_configure_change();
  // Traces of the old mode are wiped at once; those of the new one appear when update_gui next
  // draws frames.
  window->canvas->clear_box(0, 0, window->canvas->get_w(), window->canvas->get_h());
  window->draw_overlay();
  window->canvas->flash();
  return 1;
}

WaveScopeTriggerLevel::WaveScopeTriggerLevel(WaveScope* client, int x, int y)
    : KT_FPot(x, y, (float)client->config.trigger_level, -1, 1), client(client) {
  set_precision(0.01f);
}

int WaveScopeTriggerLevel::handle_event() {
  auto* window = static_cast<WaveScopeWindow*>(client->thread->window);
  // The first call inverts the line at the old level away and the second draws it at the new one,
  // so the level must change between the two. In modes without a trigger both calls do nothing.
  window->draw_trigger();
  client->config.trigger_level = get_value();
  client->send_configure_change();
  window->draw_trigger();
  window->canvas->flash();
  return 1;
}

