/*
 * Fills frames with a colour and opacity that come from keyframes or from the colour chooser. For
 * a frame, process_buffer loads the configuration, reads the track into the frame if the opacity
 * is not 255, then hands it to foreground_fill, which clamps the values and picks the loop for the
 * colour model. In the other direction, the chooser writes its choice into the plugin's config and
 * announces the change. The config is the state that rendering, keyframes and window share.
 */
#include "foreground.h"

#include "bytetables.h"
#include "colormodels.h"
#include "dialog.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "saturate.h"
#include "vframe.h"
#include "yuv.h"

// -- configuration --------------------------------------------------------------

ForegroundConfig::ForegroundConfig() : r(255), g(255), b(255), a(255) {}

void ForegroundConfig::copy_from(ForegroundConfig& that) {
  r = that.r, g = that.g, b = that.b, a = that.a;
}

int ForegroundConfig::equivalent(ForegroundConfig& that) {
  return r == that.r && g == that.g && b == that.b && a == that.a;
}

void ForegroundConfig::interpolate(ForegroundConfig& prev, ForegroundConfig& next,
                                   int64 prev_position, int64 next_position,
                                   int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  // The weighted sum is cut to an integer, not rounded: 0 and 255 at equal weights give 127.5,
  // stored as 127.
  r = truncate_to_int(prev.r * w.prev + next.r * w.next);
  g = truncate_to_int(prev.g * w.prev + next.g * w.next);
  b = truncate_to_int(prev.b * w.prev + next.b * w.next);
  a = truncate_to_int(prev.a * w.prev + next.a * w.next);
}

// An unclamped component would spill into its neighbour's bits when packed: a green of 256 shifted
// by 8 is 0x10000, the lowest bit of red.
static int byte_of(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Held to bytes: keyframe text may carry any number.
int ForegroundConfig::get_color() { return (byte_of(r) << 16) | (byte_of(g) << 8) | byte_of(b); }

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new ForegroundMain(server);
}

// The converter belongs to this object, which frees it in the destructor; the fill borrows it by
// reference.
ForegroundMain::ForegroundMain(PluginServer* server) : PluginVClient(server), yuv(new YUV) {}
ForegroundMain::~ForegroundMain() { delete yuv; }

int ForegroundMain::is_realtime() { return 1; }
int ForegroundMain::is_synthesis() { return 1; }
const char* ForegroundMain::plugin_title() { return "Foreground"; }
PluginClientWindow* ForegroundMain::new_window() { return new ForegroundWindow(this); }
int ForegroundMain::load_configuration() { return load_interpolated_configuration(this, config); }

void ForegroundMain::update_gui() {
  if (!thread || !thread->window) return;
  // A zero result from load_configuration leaves the window untouched, so the lock is not taken
  // either.
  if (!load_configuration()) return;
  ForegroundWindow* window = static_cast<ForegroundWindow*>(thread->window);
  window->lock_window("ForegroundMain::update_gui");
  window->update();
  window->unlock_window();
}

void ForegroundMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("FOREGROUND");
  output.tag.set_property("R", config.r);
  output.tag.set_property("G", config.g);
  output.tag.set_property("B", config.b);
  output.tag.set_property("A", config.a);
  output.append_tag();
  output.terminate_string();
}

// The current value serves as the default for a property, so one that the tag lacks keeps its
// setting. Reading goes on to the end of the text, so a later FOREGROUND tag overrides an earlier
// one. Numbers are stored as found and clamped where they are used.
void ForegroundMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("FOREGROUND")) continue;
    config.r = input.tag.get_property("R", config.r);
    config.g = input.tag.get_property("G", config.g);
    config.b = input.tag.get_property("B", config.b);
    config.a = input.tag.get_property("A", config.a);
  }
}

int ForegroundMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  // The fill blends in place, so the picture has to be in the frame beforehand. At 255 it would be
  // covered completely, and the read is skipped.
  if (config.a != 255) read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  foreground_fill(frame, config, *yuv);
  return 0;
}

// -- fill -----------------------------------------------------------------------------------

namespace {

inline int byte(int v) { return byte_of(v); }

// Works in place on one colour model, described by M. Expects r, g, b and a already within 0..255,
// as foreground_fill passes them.
template <class M>
void fill(VFrame* frame, int r, int g, int b, int a, const YUV& yuv) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = frame->get_w(), h = frame->get_h();
  if (w <= 0 || h <= 0) return;
  if constexpr (M::is_float) {
    const float k = a / 255.0f;
    // Multiplied by the opacity once, up front: with alpha the blend just adds it, without alpha
    // it is already the colour over black. Blue 51 at opacity 51 gives 0.2 * 0.2 = 0.04.
    const float fill_color[3] = {r / 255.0f * k, g / 255.0f * k, b / 255.0f * k};
    for (int y = 0; y < h; y++) {
      T* p = (T*)frame->get_rows()[y];
      for (int x = 0; x < w; x++, p += N) {
        if constexpr (M::has_alpha) {
          for (int c = 0; c < 3; c++) p[c] = p[c] * (255 - a) / 255.0f + fill_color[c];
          if (p[3] < k) p[3] = k;
        } else {
          p[0] = fill_color[0], p[1] = fill_color[1], p[2] = fill_color[2];
        }
      }
    }
  } else {
    int color[3] = {r, g, b};
    // Converted once, so the blending below runs directly on Y, U and V.
    if constexpr (M::is_yuv) yuv.rgb_to_yuv_8(r, g, b, color[0], color[1], color[2]);
    int solid[3];
    if constexpr (M::is_yuv) {
      solid[0] = color[0] * a / 255;
      // Neutral chroma is 128, so scaling works on the distance from it. 32640 is 128 * 255: it
      // puts the centre back and keeps the sum from going negative before the division. Chroma 28
      // at opacity 102 gives (-10200 + 32640) / 255 = 88; opacity 0 gives 128.
      solid[1] = (a * (color[1] - 128) + 32640) / 255;
      solid[2] = (a * (color[2] - 128) + 32640) / 255;
    } else {
      for (int c = 0; c < 3; c++) solid[c] = a * color[c] / 255;
    }
    if constexpr (M::has_alpha) {
      // Each component's result depends on its own value alone: the colour
      // laid over it at the opacity, alpha raised to the opacity.
      uint8_t tables[4][256];
      // The weights a and 255 - a add up to 255, so a result stays within a byte and neutral
      // chroma needs no offset here. Colour 255 at opacity 128 over 100 gives (32640 + 12700) /
      // 255 = 177.
      for (int v = 0; v < 256; v++) {
        for (int c = 0; c < 3; c++) tables[c][v] = (uint8_t)((a * color[c] + (255 - a) * v) / 255);
        tables[3][v] = (uint8_t)(v < a ? a : v);
      }
      // Source and destination are the same row; a byte is replaced by its table entry.
      for (int y = 0; y < h; y++) apply_byte_tables(frame->get_rows()[y], frame->get_rows()[y], w, N, tables);
    } else {
      for (int y = 0; y < h; y++) {
        T* p = (T*)frame->get_rows()[y];
        for (int x = 0; x < w; x++, p += N) p[0] = (T)solid[0], p[1] = (T)solid[1], p[2] = (T)solid[2];
      }
    }
  }
}

}  // namespace

void foreground_fill(VFrame* frame, const ForegroundConfig& config, const YUV& yuv) {
  // Keyframe text may carry any number: the products below stay in range
  // and the bytes never wrap.
  const int r = byte(config.r), g = byte(config.g), b = byte(config.b), a = byte(config.a);
  // The lambda's argument matters for its type alone, which selects the instance of fill.
  cmodel_dispatch<ModelSet::Rgb8 | ModelSet::Yuv8 | ModelSet::RgbFloat>(
      frame->get_color_model(),
      [&](auto model) { fill<decltype(model)>(frame, r, g, b, a, yuv); });
}

// -- window ---------------------------------------------------------------------------------

ForegroundColors::ForegroundColors(ForegroundWindow* window, ForegroundMain* plugin)
    : ColorGUI(window), plugin(plugin) {}

// Unpacks the layout that get_color packs. The config must be written before the change is sent,
// so that it goes out with the new values.
int ForegroundColors::handle_new_color(int color, int alpha) {
  plugin->config.r = (color >> 16) & 0xff;
  plugin->config.g = (color >> 8) & 0xff;
  plugin->config.b = color & 0xff;
  plugin->config.a = alpha;
  plugin->send_configure_change();
  return 1;
}

// A keyframe's colour does not move the chooser.
void ForegroundColors::update_gui(int, int) {}

ForegroundWindow::ForegroundWindow(ForegroundMain* plugin)
    : PluginClientWindow(plugin, kt_xs(540), kt_ys(330) + KT_OKButton::calculate_h(), kt_xs(540),
                         kt_ys(330) + KT_OKButton::calculate_h(), 0),
      plugin(plugin) {}

ForegroundWindow::~ForegroundWindow() { delete colors; }

int ForegroundWindow::create_objects() {
  colors = new ForegroundColors(this, plugin);
  // The chooser starts from the config as it stands now; later keyframes leave it there because
  // its update_gui is empty.
  colors->start_selection(plugin->config.get_color(), plugin->config.a, 1);
  colors->create_objects();
  show_window(1);
  return 0;
}

int ForegroundWindow::close_event() {
  // The chooser is closed before the base class handles the event.
  if (colors) colors->close_gui();
  return PluginClientWindow::close_event();
}

void ForegroundWindow::done_event(int) {
  if (colors) colors->close_gui();
}

// Pointer events are passed on to the chooser; until create_objects has made it, they count as
// unhandled.
int ForegroundWindow::button_press_event() { return colors ? colors->button_press_gui() : 0; }
int ForegroundWindow::button_release_event() { return colors ? colors->button_release_gui() : 0; }
int ForegroundWindow::cursor_motion_event() { return colors ? colors->cursor_motion_gui() : 0; }

void ForegroundWindow::update() {
  if (colors) colors->update_gui(plugin->config.get_color(), plugin->config.a);
}
