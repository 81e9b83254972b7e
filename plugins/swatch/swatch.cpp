/*
 * Draws a colour wheel, hue by direction and saturation or brightness by distance from the centre,
 * and can plot each source pixel's colour at its place on that wheel. process_buffer keeps the
 * finished wheel in pattern_frame and redraws it only when the configuration, size or colour model
 * changes, then copies it to the output. The work is split by rows over a worker pool whose shared
 * mode selects the pass: drawing the wheel, finding targets, or plotting. Finding fills
 * plot_target, which plotting then reads, so those two run strictly in that order. The window's
 * widgets write straight into the client's configuration and then announce the change.
 */
#include "swatch.h"

#include "colormodels.h"
#include "hsv.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "vframe.h"
#include "yuv.h"

#include <algorithm>
#include <climits>
#include <cmath>

// -- configuration --------------------------------------------------------------

SwatchConfig::SwatchConfig() { reset(); }

// With fix_brightness at 0 the saturation slider is in force and brightness grows from the centre
// outwards.
void SwatchConfig::reset() {
  brightness = 100;
  saturation = 100;
  fix_brightness = 0;
  draw_src = 0;
  angle = 0;
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<SwatchConfig>& config_fields() {
  // The one table is built on first use and serves copying, comparing, interpolating, saving and
  // loading alike, so a setting left out of it would be missed by all five. The two flags have no
  // meaningful value between 0 and 1, so they are mixed differently from the numbers.
  static const KeyframeFields<SwatchConfig> fields(
      KeyframeCompare::exact,
      {{"BRIGHTNESS", &SwatchConfig::brightness, KeyframeMix::truncated},
       {"SATURATION", &SwatchConfig::saturation, KeyframeMix::truncated},
       {"ANGLE", &SwatchConfig::angle, KeyframeMix::truncated},
       {"FIX_BRIGHTNESS", &SwatchConfig::fix_brightness, KeyframeMix::earlier},
       {"DRAW_SRC", &SwatchConfig::draw_src, KeyframeMix::earlier}});
  return fields;
}

void SwatchConfig::copy_from(SwatchConfig& that) { config_fields().copy(*this, that); }

int SwatchConfig::equivalent(SwatchConfig& that) { return config_fields().equivalent(*this, that); }

void SwatchConfig::interpolate(SwatchConfig& prev, SwatchConfig& next, int64 prev_position,
                               int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SwatchMain(server); }

// The pool and both frames are made by process_buffer when it first needs them, since size and
// model are known only then.
SwatchMain::SwatchMain(PluginServer* server)
    : PluginVClient(server),
      pattern_dirty(1),
      pattern_frame(nullptr),
      source_frame(nullptr),
      engine(nullptr) {}

// The pool goes before the frames its units reach through the plugin pointer. Pointers still null,
// as when nothing was rendered, are fine to delete.
SwatchMain::~SwatchMain() {
  delete engine;
  delete pattern_frame;
  delete source_frame;
}

int SwatchMain::is_realtime() { return 1; }
int SwatchMain::is_synthesis() { return 1; }
const char* SwatchMain::plugin_title() { return "Color Swatch"; }
PluginClientWindow* SwatchMain::new_window() { return new SwatchWindow(this); }

int SwatchMain::load_configuration() { return load_interpolated_configuration(this, config); }

void SwatchMain::update_gui() {
  if (!thread) return;
  // A zero return means the settings haven't changed, so the widgets are left alone.
  if (!load_configuration()) return;
  SwatchWindow* window = static_cast<SwatchWindow*>(thread->window);
  if (!window) return;
  window->lock_window("SwatchMain::update_gui");
  window->brightness->update(config.brightness);
  window->saturation->update(config.saturation);
  window->angle->update(config.angle);
  window->draw_src->update(config.draw_src, 1);
  window->update_fixed();
  window->unlock_window();
}

void SwatchMain::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "SWATCH", config); }

void SwatchMain::read_data(KeyFrame* keyframe) { config_fields().load(keyframe, "SWATCH", config); }

int SwatchMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  // The flag is accumulated, not assigned: a frame that leaves through OpenGL below doesn't clear
  // it, and the pending redraw must survive until the wheel is next drawn in memory.
  pattern_dirty |= load_configuration();
  // Source pixels are plotted only in memory, so draw_src rules out the OpenGL way.
  if (!config.draw_src && get_use_opengl()) return run_opengl();

  const int cpus = get_project_smp() + 1;
  if (!engine) engine = new SwatchEngine(this, cpus, cpus);
  const int w = frame->get_w(), h = frame->get_h(), model = frame->get_color_model();

  // The frames follow the output's size and model; a new pattern frame is
  // drawn again.
  if (config.draw_src) {
    // The source needs a frame of its own, because the output is about to be overwritten with the
    // wheel.
    VFrame::keep_frame(source_frame, w, h, model);
    read_frame(source_frame, 0, start_position, frame_rate, 0);
  }
  if (VFrame::keep_frame(pattern_frame, w, h, model)) pattern_dirty = 1;
  // A change made on this instance outside the keyframe step (the window)
  // is found by the pattern's own configuration.
  if (!config.equivalent(pattern_config)) pattern_dirty = 1;
  if (pattern_dirty) {
    // The configuration is recorded once the wheel is drawn, so pattern_config describes what
    // pattern_frame holds and later frames can be compared with it.
    engine->draw_pattern();
    pattern_config.copy_from(config);
    pattern_dirty = 0;
  }
  // Plotting goes onto this copy, so the kept wheel stays free of source pixels and can be used
  // again. The copy has to come first, or it would wipe out the plotted points.
  frame->copy_from(pattern_frame);
  if (config.draw_src) {
    // plot_rows finds its destination through this member, so it must be set before the pool runs.
    output = frame;
    engine->draw_src();
  }
  return 0;
}

int SwatchMain::handle_opengl() { return 0; }

// -- worker pool ------------------------------------------------------------------------

SwatchPackage::SwatchPackage() : row1(0), row2(0) {}

SwatchEngine::SwatchEngine(SwatchMain* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin), mode(DRAW_PATTERN) {}

// One split serves all three passes, because source, pattern and output share the same height: the
// rows are wheel rows, source rows or output rows depending on the mode.
void SwatchEngine::init_packages() {
  split_rows<SwatchPackage>(plugin->pattern_frame->get_h());
}

LoadClient* SwatchEngine::new_client() { return new SwatchUnit(this, plugin); }
LoadPackage* SwatchEngine::new_package() { return new SwatchPackage; }

void SwatchEngine::draw_pattern() {
  mode = DRAW_PATTERN;
  process_packages();
}

void SwatchEngine::draw_src() {
  const size_t pixels = (size_t)plugin->source_frame->get_w() * plugin->source_frame->get_h();
  // Old contents needn't be cleared, since the next pass writes an entry for every source pixel.
  if (plugin->plot_target.size() != pixels) plugin->plot_target.resize(pixels);
  mode = FIND_TARGETS;
  process_packages();
  // A plotting package looks through the targets of all source rows, not just its own, so the
  // finding pass must have ended for every row before the mode changes.
  mode = PLOT_SOURCE;
  process_packages();
}

SwatchUnit::SwatchUnit(SwatchEngine* server, SwatchMain* plugin)
    : LoadClient(server), server(server), plugin(plugin) {}

namespace {

// The wheel's centre and radius for a frame.
struct Wheel {
  // Halves are whole numbers and the shorter one sets the radius: 1920x1080 gives centre 960, 540
  // and radius 540. A frame one pixel wide or high has radius 0.
  int w, h, cx, cy;
  float radius;
  explicit Wheel(const VFrame* f)
      : w(f->get_w()), h(f->get_h()), cx(w / 2), cy(h / 2), radius((float)std::min(cx, cy)) {}
};

template <class M>
void draw_wheel(SwatchMain* plugin, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const SwatchConfig& config = plugin->config;
  const Wheel wheel(plugin->pattern_frame);
  for (int y = row1; y < row2; y++) {
    T* row = (T*)plugin->pattern_frame->get_row(y);
    for (int x = 0; x < wheel.w; x++, row += N) {
      const int dx = x - wheel.cx, dy = y - wheel.cy;
      // atan2 gets dx first, so hue counts from straight down towards the right: at angle 0, below
      // the centre is 0, right is 90, up is 180 and left is −90, which becomes 270. With angle in
      // the slider's −180..180 the sum is no lower than −360, so adding one turn is enough.
      float hue = (float)(atan2((double)dx, (double)dy) * 360 * 0.5 / M_PI + config.angle);
      if (hue < 0) hue += 360;
      // Beyond the radius the distance is held at 1, which fills the corners with the colours of
      // the rim. The test also avoids a division by zero in very small frames.
      float d = wheel.radius > 0 ? std::min(1.0f, (float)(hypot((double)dx, (double)dy) / wheel.radius))
                                 : 1.0f;
      float s, v;
      // Brightness and saturation are held to their sliders' 0..100 here:
      // keyframe text may carry any integer.
      if (config.fix_brightness) {
        s = d;
        v = std::clamp((float)config.brightness / 100, 0.0f, 1.0f);
      } else {
        s = std::clamp((float)config.saturation / 100, 0.0f, 1.0f);
        // The centre is black in this case; with brightness held it is a grey of that brightness,
        // since saturation is 0 there.
        v = d;
      }
      if constexpr (M::is_yuv) {
        int yy, u, vv;
        HSV::hsv_to_yuv(yy, u, vv, hue, s, v, 255);
        row[0] = (T)yy, row[1] = (T)u, row[2] = (T)vv;
        if constexpr (N == 4) row[3] = 255;
      } else {
        float r, g, b;
        HSV::hsv_to_rgb(r, g, b, hue, s, v);
        if constexpr (M::is_float) {
          row[0] = r, row[1] = g, row[2] = b;
          if constexpr (N == 4) row[3] = 1.0f;
        } else {
          // The cast through int cuts the fraction off: 0.5 gives 127, not 128.
          row[0] = (T)(int)(r * 255.0), row[1] = (T)(int)(g * 255.0), row[2] = (T)(int)(b * 255.0);
          if constexpr (N == 4) row[3] = 255;
        }
      }
    }
  }
}

// Where each source pixel of rows row1..row2 lands on the wheel.
template <class M>
void find_targets(SwatchMain* plugin, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const SwatchConfig& config = plugin->config;
  // The geometry comes from the pattern frame, so points are placed on the same wheel that
  // draw_wheel drew.
  const Wheel wheel(plugin->pattern_frame);
  const VFrame* src = plugin->source_frame;
  const int sw = src->get_w();
  for (int y = row1; y < row2 && y < src->get_h(); y++) {
    const T* p = (const T*)src->get_row(y);
    // Each package fills only the entries of its own source rows, so the workers need no lock.
    int* target = plugin->plot_target.data() + (size_t)y * sw;
    for (int x = 0; x < sw; x++, p += N) {
      float r, g, b;
      if constexpr (M::is_float) {
        r = p[0], g = p[1], b = p[2];
      } else if constexpr (M::is_yuv) {
        int ri, gi, bi;
        YUV::yuv.yuv_to_rgb_8(ri, gi, bi, p[0], p[1], p[2]);
        // The converted values may lie outside 0..255, so they are clamped before being scaled to
        // 0..1.
        r = std::clamp(ri, 0, 255) * 0.003921569f;
        g = std::clamp(gi, 0, 255) * 0.003921569f;
        b = std::clamp(bi, 0, 255) * 0.003921569f;
      } else {
        r = (float)(p[0] / 255.0), g = (float)(p[1] / 255.0), b = (float)(p[2] / 255.0);
      }
      float hue, s, v;
      HSV::rgb_to_hsv(r, g, b, hue, s, v);
      // This reverses draw_wheel's angle. Doubling and then multiplying by π / 360 turns degrees
      // into radians: hue 90 at angle 0 gives π / 2, sine 1 and cosine 0, a point to the right of
      // the centre.
      float a = (hue - config.angle) * 2;
      a = (float)(a * M_PI / 360);
      const float sa = sinf(a), ca = cosf(a);
      // The distance is whichever of saturation and brightness draw_wheel varies along the radius.
      // In a 200x100 frame (radius 50), hue 90 at distance 0.5 lands 25 pixels right of the
      // centre, at 125, 50.
      const float m = config.fix_brightness ? s : v;
      const float fx = sa * m * wheel.radius, fy = ca * m * wheel.radius;
      // Colours far outside their range land far outside the frame.
      const int px = wheel.cx + (std::fabs(fx) < 1e8f ? (int)fx : wheel.w * 2);
      // Converting a float beyond int's range is undefined, so the size is tested before the cast.
      // A no-number fails that test too and takes the far offset, which the bounds check below
      // turns into −1.
      const int py = wheel.cy + (std::fabs(fy) < 1e8f ? (int)fy : wheel.h * 2);
      target[x] = px >= 0 && px < wheel.w && py >= 0 && py < wheel.h ? py * wheel.w + px : -1;
    }
  }
}

// Writes the source pixels that land on output rows row1..row2.
template <class M>
void plot_rows(SwatchMain* plugin, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const VFrame* src = plugin->source_frame;
  VFrame* out = plugin->output;
  const int ow = out->get_w();
  // These bounds are pixel indices, the same form as the targets. At width 100, rows 10 to 20
  // cover 1000 up to but not including 2000, and target 1534 is row 15, column 34.
  const int first = row1 * ow, last = row2 * ow;
  const int sw = src->get_w(), sh = src->get_h();
  const int* target = plugin->plot_target.data();
  // Every package scans the whole source but writes only inside its own output rows, so no two
  // workers touch the same pixel. Where several source pixels share a target, the last in scan
  // order wins, however the rows are split.
  for (int y = 0; y < sh; y++) {
    const T* p = (const T*)src->get_row(y);
    const int* t = target + (size_t)y * sw;
    for (int x = 0; x < sw; x++) {
      // The −1 of a pixel off the frame is below any first, so this test drops it as well.
      if (t[x] < first || t[x] >= last) continue;
      T* q = (T*)out->get_row(t[x] / ow) + (t[x] % ow) * N;
      const T* s = p + x * N;
      // Alpha isn't copied: it stays opaque as the wheel set it.
      q[0] = s[0], q[1] = s[1], q[2] = s[2];
    }
  }
}

}  // namespace

void SwatchUnit::process_package(LoadPackage* package) {
  SwatchPackage* pkg = static_cast<SwatchPackage*>(package);
  const int mode = server->mode;
  // source_frame may still be null while the wheel is drawn, because it is made only when draw_src
  // is on.
  const VFrame* frame = mode == SwatchEngine::DRAW_PATTERN ? plugin->pattern_frame : plugin->source_frame;
  // The dispatch passes an object whose type describes the model, and that type picks the template
  // instance, so the pixel loops hold no model tests at run time.
  cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(frame->get_color_model(), [&](auto model) {
    using M = decltype(model);
    if (mode == SwatchEngine::DRAW_PATTERN) draw_wheel<M>(plugin, pkg->row1, pkg->row2);
    else if (mode == SwatchEngine::FIND_TARGETS) find_targets<M>(plugin, pkg->row1, pkg->row2);
    else plot_rows<M>(plugin, pkg->row1, pkg->row2);
  });
}

// -- window -------------------------------------------------------------------------------

static double x_scale() { return KT_WindowBase::get_resources()->x_scale; }

// output points into the client's configuration: it gives the starting position, and later moves
// are written back through it.
SwatchSlider::SwatchSlider(SwatchMain* client, int* output, int x, int y, int w, int min, int max)
    : KT_ISlider(x, y, 0, w, w, min, max, *output, 0), client(client), output(output) {}

int SwatchSlider::handle_event() {
  *output = (int)get_value();
  client->send_configure_change();
  return 1;
}

SwatchRadial::SwatchRadial(SwatchMain* client, SwatchWindow* window, int x, int y,
                           const char* text, int value)
    : KT_Radial(x, y, client->config.fix_brightness == value, text),
      client(client),
      window(window),
      value(value) {}

int SwatchRadial::handle_event() {
  client->config.fix_brightness = value;
  // Both buttons are set from the configuration here, which is what keeps exactly one of them on.
  window->update_fixed();
  client->send_configure_change();
  return 1;
}

SwatchCheck::SwatchCheck(SwatchMain* client, int* output, int x, int y, const char* text)
    : KT_CheckBox(x, y, *output, text), client(client), output(output) {}

int SwatchCheck::handle_event() {
  *output = get_value();
  client->send_configure_change();
  return 1;
}

SwatchWindow::SwatchWindow(SwatchMain* client)
    : PluginClientWindow(client, kt_xs(350), kt_ys(300), kt_xs(350), kt_ys(300), 0),
      client(client) {}

int SwatchWindow::create_objects() {
  const int m = kt_ys(10);
  const int x = m;
  int y = m;
  const int length = (int)(get_w() - 10 * x_scale() - x);
  SwatchConfig& config = client->config;
  // Each widget is placed under the one before it by its actual height, so the order of the calls
  // below is the layout.
  auto below = [&](KT_WindowBase* widget) { y = widget->get_y() + widget->get_h() + m; };

  brightness_title = add_tool(new KT_Title(x, y, _("Brightness:"), MEDIUMFONT));
  below(brightness_title);
  brightness = add_subwindow(new SwatchSlider(client, &config.brightness, x, y, length, 0, 100));
  below(brightness);
  saturation_title = add_tool(new KT_Title(x, y, _("Saturation:"), MEDIUMFONT));
  below(saturation_title);
  saturation = add_subwindow(new SwatchSlider(client, &config.saturation, x, y, length, 0, 100));
  below(saturation);
  KT_Title* angle_title = add_tool(new KT_Title(x, y, _("Angle:"), MEDIUMFONT));
  below(angle_title);
  angle = add_subwindow(new SwatchSlider(client, &config.angle, x, y, length, -180, 180));
  below(angle);
  fix_brightness =
      add_subwindow(new SwatchRadial(client, this, x, y, _("Constant Brightness"), 1));
  below(fix_brightness);
  fix_saturation =
      add_subwindow(new SwatchRadial(client, this, x, y, _("Constant Saturation"), 0));
  below(fix_saturation);
  // This touches both titles, both sliders and both buttons, so all six must exist by now.
  update_fixed();
  draw_src = add_subwindow(new SwatchCheck(client, &config.draw_src, x, y, _("Draw source")));
  show_window(1);
  return 0;
}

// Only the slider that draw_wheel reads in the current mode is enabled; the other one, which would
// have no effect, is disabled and its title greyed. Called when the window is built, when a button
// is pressed and when update_gui loads new settings.
void SwatchWindow::update_fixed() {
  const int fixed = client->config.fix_brightness;
  fix_brightness->update(fixed);
  fix_saturation->update(!fixed);
  KT_Resources* resources = get_resources();
  if (fixed) {
    saturation_title->set_color(resources->disabled_text_color);
    brightness_title->set_color(resources->default_text_color);
    saturation->disable();
    brightness->enable();
  } else {
    brightness_title->set_color(resources->disabled_text_color);
    saturation_title->set_color(resources->default_text_color);
    brightness->disable();
    saturation->enable();
  }
}
