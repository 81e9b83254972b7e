/*
 * Keys one frame against a plate in place, from settings held in keyframes. process_buffer
 * refreshes the config, reads both tracks and leaves the two frames in top_frame and bottom_frame,
 * which the engine's clients reach through the plugin pointer. The engine cuts the frame into
 * bands of rows, and each client passes its band to platekey_rows, which picks the key_rows
 * instance for the colour model. Window widgets write straight into the same config and announce
 * the change, while update_gui carries keyframe values back to them.
 */
#include "platekey.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "vframe.h"
#include "yuv.h"

#include <algorithm>
#include <cmath>

// -- configuration --------------------------------------------------------------

PlateKeyConfig::PlateKeyConfig() : threshold(0.1f), slope(0.0f), do_value(0) {}

void PlateKeyConfig::copy_from(PlateKeyConfig& that) {
  threshold = that.threshold;
  slope = that.slope;
  do_value = that.do_value;
}

int PlateKeyConfig::equivalent(PlateKeyConfig& that) {
  // Slider values closer than 0.001 percent count as equal, so float rounding does not register as
  // a change; the mode has to match exactly.
  return std::fabs(threshold - that.threshold) < 0.001f && std::fabs(slope - that.slope) < 0.001f &&
         do_value == that.do_value;
}

void PlateKeyConfig::interpolate(PlateKeyConfig& prev, PlateKeyConfig& next, int64 prev_position,
                                 int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  // Halfway between thresholds of 10 and 20 both weights are 0.5 and the result is 15.
  threshold = (float)(prev.threshold * w.prev + next.threshold * w.next);
  slope = (float)(prev.slope * w.prev + next.slope * w.next);
  // The mode is a switch with nothing between its two values, so the earlier keyframe's holds
  // until the next one is reached.
  do_value = prev.do_value;
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new PlateKey(server); }

PlateKey::PlateKey(PluginServer* server) : PluginVClient(server), engine(nullptr) {}
PlateKey::~PlateKey() { delete engine; }

int PlateKey::is_realtime() { return 1; }
// The key needs the frame and its plate in the same process_buffer call, hence both tracks go to
// one instance.
int PlateKey::is_multichannel() { return 1; }
const char* PlateKey::plugin_title() { return "Difference key"; }
PluginClientWindow* PlateKey::new_window() { return new PlateKeyGUI(this); }
int PlateKey::load_configuration() { return load_interpolated_configuration(this, config); }

void PlateKey::update_gui() {
  // The widgets exist only while a window is open, and the load that follows skips the redraw when
  // it returns 0.
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  PlateKeyGUI* window = static_cast<PlateKeyGUI*>(thread->window);
  window->lock_window("PlateKey::update_gui");
  window->threshold->update(config.threshold);
  window->slope->update(config.slope);
  window->do_value->update(config.do_value, 1);
  window->unlock_window();
}

void PlateKey::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("PLATEKEY");
  output.tag.set_property("THRESHOLD", config.threshold);
  output.tag.set_property("SLOPE", config.slope);
  output.tag.set_property("DO_VALUE", config.do_value);
  output.append_tag();
  output.tag.set_title("/PLATEKEY");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void PlateKey::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("PLATEKEY")) continue;
    // The current value is passed as the default, so an attribute missing from the tag leaves its
    // setting alone: a tag with only SLOPE="7" keeps a threshold of 12.5.
    config.threshold = input.tag.get_property("THRESHOLD", config.threshold);
    config.slope = input.tag.get_property("SLOPE", config.slope);
    config.do_value = input.tag.get_property("DO_VALUE", config.do_value);
  }
}

int PlateKey::process_buffer(VFrame** frames, int64 start_position, double frame_rate) {
  load_configuration();
  const int use_opengl = get_use_opengl();
  // With a single track there is no plate and frames[1] must not be touched; the frame goes out as
  // read.
  if (get_total_buffers() < 2) {
    read_frame(frames[0], 0, start_position, frame_rate, use_opengl);
    return 0;
  }
  read_frame(frames[0], 0, start_position, frame_rate, use_opengl);
  read_frame(frames[1], 1, start_position, frame_rate, use_opengl);
  // Set before process_packages, since init_packages and the clients take the frames from these
  // members.
  top_frame = frames[0];
  bottom_frame = frames[1];
  if (use_opengl) {
    run_opengl();
    return 0;
  }
  // A plate of another size or model has no pixel beside each of the
  // frame's: the frame passes as it is.
  if (bottom_frame->get_w() != top_frame->get_w() || bottom_frame->get_h() != top_frame->get_h() ||
      bottom_frame->get_color_model() != top_frame->get_color_model())
    return 0;
  // Built at the first frame that needs it and kept for later ones, with as many bands as clients;
  // the destructor frees it.
  if (!engine) engine = new PlateKeyEngine(this, smp + 1, smp + 1);
  engine->process_packages();
  return 0;
}

// The frame stays as read.
int PlateKey::handle_opengl() { return 0; }

// -- worker pool ------------------------------------------------------------------------

PlateKeyPackage::PlateKeyPackage() : row_start(0), row_end(0) {}

PlateKeyEngine::PlateKeyEngine(PlateKey* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

// Bands of h / n + 1 rows: the last packages may be short or empty.
void PlateKeyEngine::init_packages() {
  const int64 h = plugin->top_frame->get_h();
  const int n = get_total_packages();
  // The extra row makes n bands reach past h whatever the remainder, so no row is missed. With h =
  // 5 and n = 4 the band is 2, and clamping to h gives 0-2, 2-4, 4-5 and an empty 5-5.
  const int64 band = h / n + 1;
  for (int i = 0; i < n; i++) {
    PlateKeyPackage* package = static_cast<PlateKeyPackage*>(get_package(i));
    package->row_start = (int)std::min<int64>(band * i, h);
    package->row_end = (int)std::min<int64>(band * (i + 1), h);
  }
}

LoadClient* PlateKeyEngine::new_client() { return new PlateKeyClient(this, plugin); }
LoadPackage* PlateKeyEngine::new_package() { return new PlateKeyPackage; }

PlateKeyClient::PlateKeyClient(PlateKeyEngine* server, PlateKey* plugin)
    : LoadClient(server), plugin(plugin) {}

void PlateKeyClient::process_package(LoadPackage* package) {
  PlateKeyPackage* pkg = static_cast<PlateKeyPackage*>(package);
  // Bands do not overlap, so clients write to the shared top frame without a lock.
  platekey_rows(plugin->top_frame, plugin->bottom_frame, pkg->row_start, pkg->row_end,
                plugin->config);
}

// -- kernel -------------------------------------------------------------------------------

namespace {

// The three components of a pixel in 0..1; U and V as offsets from the centre.
template <class M>
inline void components(const typename M::type* p, float* c) {
  // Float pixels are taken as stored and may lie outside 0..1; the other models handled here are
  // 8-bit, so 255 is full scale.
  if constexpr (M::is_float) {
    c[0] = p[0], c[1] = p[1], c[2] = p[2];
  } else if constexpr (M::is_yuv) {
    c[0] = p[0] / 255.0f;
    c[1] = p[1] / 255.0f - 128.0f / 255.0f;
    c[2] = p[2] / 255.0f - 128.0f / 255.0f;
  } else {
    c[0] = p[0] / 255.0f, c[1] = p[1] / 255.0f, c[2] = p[2] / 255.0f;
  }
}

template <class M>
inline float brightness(const typename M::type* p) {
  if constexpr (M::is_yuv) {
    return p[0] / 255.0f;
  } else {
    const YUV& yuv = YUV::yuv;
    float c[3];
    components<M>(p, c);
    // luma_black is the same for both pixels and cancels in their difference. By these weights
    // pure red and pure blue are only 0.299 - 0.114 = 0.185 apart, so a threshold of 20 percent
    // keys one against the other.
    return yuv.r_to_y_f * c[0] + yuv.g_to_y_f * c[1] + yuv.b_to_y_f * c[2] + yuv.luma_black;
  }
}

// 0: the pixel matches the plate, 1: it stays.
inline float ramp(float u, float s) {
  // u is the amount above the threshold, s the width of the ramp. Callers pass u of 0 or more, so
  // a slope of 0 or below fails this test and gives a hard edge without dividing by zero.
  if (u < s) return u / s;
  return 1.0f;
}

template <class M>
void key_rows(VFrame* top, VFrame* bottom, int row_start, int row_end, float t, float s,
              int do_value) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = top->get_w();
  if (w <= 0) return;
  for (int row = row_start; row < row_end; row++) {
    T* p = (T*)top->get_rows()[row];
    const T* q = (const T*)bottom->get_rows()[row];
    for (int x = 0; x < w; x++, p += N, q += N) {
      float m;
      if (do_value) {
        const float delta = brightness<M>(p) - brightness<M>(q);
        // The range is half open: a difference of exactly -t is keyed, while exactly +t goes to
        // the ramp, which gives 1 at slope 0 and 0 at a positive slope. With both settings at 0
        // even identical pixels stay.
        if (delta >= -t && delta < t) m = 0.0f;
        else m = ramp(std::fabs(delta) - t, s);
      } else {
        float a[3], b[3];
        components<M>(p, a);
        components<M>(q, b);
        const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
        // This is the straight-line distance over three components, so it can exceed 1: black
        // against white in RGB is about 1.73 and stays even at a threshold of 100 percent with no
        // slope.
        const float distance = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
        if (distance < t) m = 0.0f;
        else m = ramp(distance - t, s);
      }
      // Out-of-range pixels or settings never give a mask outside 0..1.
      m = keyframe_setting(m, 0.0f, 1.0f, 1.0f);
      if constexpr (M::is_float) {
        if constexpr (M::has_alpha) {
          // Alpha is only ever lowered: 0.8 under a mask of 0.5 becomes 0.5, but 0.3 stays 0.3.
          // The colour is not touched.
          p[3] = std::min(p[3], m);
        } else {
          p[0] *= m, p[1] *= m, p[2] *= m;
        }
      } else if constexpr (M::has_alpha) {
        // The mask is truncated to a byte, so 0.5 gives 127, and it replaces the pixel's alpha
        // only where it is smaller.
        const int a = m <= 0.0f ? 0 : (m >= 1.0f ? 255 : (int)(m * 255.0f));
        if (a < p[3]) p[3] = (T)a;
      } else if constexpr (M::is_yuv) {
        p[0] = (T)(int)(p[0] * m);
        // Chroma shrinks towards its neutral 128 rather than 0, so a mask of 0 gives black, not a
        // tint. At 0.5, 200 becomes 164 and 30 becomes 79.
        p[1] = (T)(int)((p[1] - 128) * m + 128);
        p[2] = (T)(int)((p[2] - 128) * m + 128);
      } else {
        p[0] = (T)(int)(p[0] * m), p[1] = (T)(int)(p[1] * m), p[2] = (T)(int)(p[2] * m);
      }
    }
  }
}

}  // namespace

void platekey_rows(VFrame* top, VFrame* bottom, int row_start, int row_end,
                   const PlateKeyConfig& config) {
  // Percent becomes the 0..1 scale of the components: a threshold of 20 is 0.2, or 51 steps of an
  // 8-bit channel.
  const float t = keyframe_setting(config.threshold, -1e30f, 1e30f, 0.0f) / 100.0f;
  const float s = keyframe_setting(config.slope, -1e30f, 1e30f, 0.0f) / 100.0f;
  const int do_value = config.do_value;
  row_start = std::max(row_start, 0);
  row_end = std::min(row_end, top->get_h());
  // The type of the model argument selects the key_rows instance, so the layout tests inside the
  // pixel loop are settled at compile time.
  cmodel_dispatch<ModelSet::Rgb8 | ModelSet::Yuv8 | ModelSet::RgbFloat>(
      top->get_color_model(),
      [&](auto model) { key_rows<decltype(model)>(top, bottom, row_start, row_end, t, s, do_value); });
}

// -- window -------------------------------------------------------------------------------

PlateKeyThreshold::PlateKeyThreshold(PlateKey* plugin, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_xs(200), 0.0f, 100.0f, plugin->config.threshold),
      plugin(plugin) {}

int PlateKeyThreshold::handle_event() {
  // The config must hold the new value before the change is sent, because save_data writes the
  // keyframe from it.
  plugin->config.threshold = get_value();
  plugin->send_configure_change();
  return 1;
}

PlateKeySlope::PlateKeySlope(PlateKey* plugin, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_xs(200), 0.0f, 100.0f, plugin->config.slope),
      plugin(plugin) {}

int PlateKeySlope::handle_event() {
  plugin->config.slope = get_value();
  plugin->send_configure_change();
  return 1;
}

PlateKeyDoValue::PlateKeyDoValue(PlateKey* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.do_value, _("Use Value")), plugin(plugin) {}

int PlateKeyDoValue::handle_event() {
  plugin->config.do_value = get_value();
  plugin->send_configure_change();
  return 1;
}

PlateKeyGUI::PlateKeyGUI(PlateKey* plugin)
    : PluginClientWindow(plugin, kt_xs(320), kt_ys(100), kt_xs(320), kt_ys(100), 0),
      plugin(plugin) {}

int PlateKeyGUI::create_objects() {
  const int x0 = kt_xs(10), xo = kt_xs(38), y0 = kt_ys(10);
  KT_Title* title = add_subwindow(new KT_Title(x0, y0, _("Threshold:")));
  threshold = add_subwindow(new PlateKeyThreshold(plugin, title->get_w() + 2 * x0, y0));
  // Each row is placed below the real height of the widgets above it, so they have to be created
  // from top to bottom.
  const int h1 = threshold->get_h();
  title = add_subwindow(new KT_Title(x0, h1 + 2 * y0, _("Slope:")));
  slope = add_subwindow(new PlateKeySlope(plugin, x0 + title->get_w() + xo, h1 + 2 * y0));
  const int h2 = slope->get_h();
  do_value = add_subwindow(new PlateKeyDoValue(plugin, xo, h1 + h2 + 3 * y0));
  show_window(1);
  return 0;
}
