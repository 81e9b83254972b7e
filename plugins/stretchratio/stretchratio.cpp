/*
 * Turns requests for output samples into reads of the input at another speed. Each process_buffer
 * call loads the settings, works out whether it continues the last call, and feeds the engine from
 * source_position until it holds enough output. next_position remembers where a contiguous call
 * would start; a mismatch or a changed setting raises reconfigure, which maps the position anew
 * and restarts the engine. The window's boxes write straight into the plugin's config, hold it to
 * its bounds and then announce the change.
 */
#include "stretchratio.h"

#include "keyframe.h"
#include "keyframefields.h"
#include "language.h"
#include "lengthchangeengine.h"
#include "samples.h"
#include "saturate.h"

#include <algorithm>
#include <cmath>

// p moved by d, held to the range of int64.
static int64 moved(int64 p, int64 d) {
  int64 r;
  if (!__builtin_add_overflow(p, d, &r)) return r;
  // A sum can overflow only when both terms have the same sign, so the sign of d tells which end
  // was passed: INT64_MAX - 100 moved by 512 stays at INT64_MAX.
  return d < 0 ? INT64_MIN : INT64_MAX;
}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new StretchRatio(server); }

// One table, built on first use, drives copying, saving and loading. A new setting must be added
// here, and by hand in equivalent() and boundaries().
static const KeyframeFields<StretchRatioConfig>& config_fields() {
  static const KeyframeFields<StretchRatioConfig> fields(
      KeyframeCompare::exact, {
                                  {"NUM", &StretchRatioConfig::num, KeyframeMix::earlier},
                                  {"DENOM", &StretchRatioConfig::denom, KeyframeMix::earlier},
                                  {"SIZE", &StretchRatioConfig::size, KeyframeMix::earlier},
                              });
  return fields;
}

StretchRatioConfig::StretchRatioConfig() : num(1), denom(1), size(40) {}

// Ratios closer than 0.0001 count as unchanged, so a move from 1 to 1.00005 does not restart the
// engine.
int StretchRatioConfig::equivalent(StretchRatioConfig& that) {
  return std::fabs(num - that.num) < 0.0001 && std::fabs(denom - that.denom) < 0.0001 &&
         size == that.size;
}

void StretchRatioConfig::copy_from(StretchRatioConfig& that) { config_fields().copy(*this, that); }

// Settings jump at a keyframe and are not blended, so the next keyframe and the positions go
// unused.
void StretchRatioConfig::interpolate(StretchRatioConfig& prev, StretchRatioConfig&, int64, int64,
                                     int64) {
  copy_from(prev);
  boundaries();
}

void StretchRatioConfig::boundaries() {
  // NaN needs its own test because it fails both comparisons and would pass through min and max
  // unchanged. The lower bound also keeps num and denom from being zero, as each is used as a
  // divisor.
  auto hold = [](double v) { return std::isnan(v) ? 1.0 : std::min(std::max(v, min_ratio), max_ratio); };
  num = hold(num);
  denom = hold(denom);
  if (size <= 9) size = 10;
  if (size > 1000) size = 1000;
}

StretchRatio::StretchRatio(PluginServer* server) : PluginAClient(server) {}
StretchRatio::~StretchRatio() { delete engine; }

int StretchRatio::is_realtime() { return 1; }
int StretchRatio::is_synthesis() { return 1; }
const char* StretchRatio::plugin_title() { return "Time Stretch RT"; }
PluginClientWindow* StretchRatio::new_window() { return new StretchRatioWindow(this); }

int StretchRatio::load_configuration() {
  StretchRatioConfig old;
  old.copy_from(config);
  KeyFrame* keyframe = get_prev_keyframe(get_source_position(), 1);
  read_data(keyframe);
  // Must come before the comparison: a NaN would differ even from itself and restart the engine on
  // each call.
  config.boundaries();
  return !config.equivalent(old);
}

void StretchRatio::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<StretchRatioWindow*>(thread->window);
  window->lock_window("StretchRatio::update_gui");
  window->update();
  window->unlock_window();
}

void StretchRatio::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "STRETCHRATIO", config); }
void StretchRatio::read_data(KeyFrame* keyframe) { config_fields().load(keyframe, "STRETCHRATIO", config); }

int StretchRatio::process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) {
  // The |= keeps a change that was noticed in a call which then returns early for an empty size.
  reconfigure |= load_configuration();
  if (size <= 0) return 0;
  const double scale = config.denom / config.num;
  // Made here and not in the constructor because the sample rate is first known in this call.
  if (!engine) engine = new LengthChangeEngine(scale, sample_rate, config.size);
  if (start_position != next_position) {
    reconfigure = 1;
    next_position = start_position;
  }
  if (reconfigure) {
    // Output time is stretched about the last keyframe, which stays fixed. With the keyframe at
    // 1000 and a ratio of 2 to 1, output 3000 maps to input 1000 + 2000 * 2 = 5000. The
    // differences are taken in double, as int64 could overflow at far positions.
    int64 base = edl_to_local(get_prev_keyframe(get_source_position(), 1)->position);
    if (base == 0) base = get_source_start();
    source_position = moved(base, truncate_to_int64(((double)start_position - (double)base) * config.num / config.denom));
    engine->reset();
    engine->update(scale, sample_rate, config.size);
    reconfigure = 0;
  }
  // Held to 2^28 so that the conversion to int cannot wrap.
  const int n = (int)std::min<int64>(size, 1 << 28);
  // The caller's buffer doubles as scratch space for input until read_output fills it with the
  // result. At half speed some calls find enough output left over and read nothing; at high speed
  // the loop turns many times.
  while (engine->get_output_size() < n) {
    read_samples(buffer, 0, sample_rate, source_position, n);
    // Playing in reverse, input and output positions both run downward.
    source_position = moved(source_position, get_direction() ? -n : n);
    engine->process(buffer, n);
  }
  engine->read_output(buffer, n);
  next_position = moved(next_position, get_direction() ? -size : size);
  return 0;
}

// -- the window ----------------------------------------------------------------------------------

StretchRatioWindow::StretchRatioWindow(StretchRatio* plugin)
    : PluginClientWindow(plugin, kt_xs(180), kt_ys(160), kt_xs(180), kt_ys(160), 0), plugin(plugin) {}

int StretchRatioWindow::create_objects() {
  const int spacing = plugin->get_theme()->widget_margin;
  const int x = kt_xs(10);
  int y = kt_ys(10);
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Input samples:")));
  y += title->get_h() + spacing;
  // The box keeps a pointer to this field, so its edits land in the config directly.
  num = new StretchRatioScale(this, &plugin->config.num, x, y);
  num->create_objects();
  y += num->get_h() + spacing;
  title = add_subwindow(new KT_Title(x, y, _("Output samples:")));
  y += title->get_h() + spacing;
  denom = new StretchRatioScale(this, &plugin->config.denom, x, y);
  denom->create_objects();
  y += denom->get_h() + spacing;
  title = add_subwindow(new KT_Title(x, y, _("Window size (ms):")));
  y += title->get_h() + spacing;
  size = new StretchRatioSize(this, x, y);
  size->create_objects();
  show_window(1);
  return 0;
}

void StretchRatioWindow::update() {
  num->update((float)plugin->config.num);
  denom->update((float)plugin->config.denom);
  size->update((int64)plugin->config.size);
}

StretchRatioScale::StretchRatioScale(StretchRatioWindow* window, double* value, int x, int y)
    : KT_TumbleTextBox(window, (float)*value, (float)StretchRatioConfig::min_ratio,
                       (float)StretchRatioConfig::max_ratio, x, y, kt_xs(100), 4),
      window(window),
      value(value) {
  set_increment(0.01f);
}

int StretchRatioScale::handle_event() {
  *value = atof(get_text());
  window->plugin->config.boundaries();
  window->plugin->send_configure_change();
  return 1;
}

StretchRatioSize::StretchRatioSize(StretchRatioWindow* window, int x, int y)
    : KT_TumbleTextBox(window, (int64)window->plugin->config.size, (int64)10, (int64)1000, x, y,
                       kt_xs(100)),
      window(window) {
  set_increment(10);
}

int StretchRatioSize::handle_event() {
  const int64 typed = get_value_int();
  // Held to the int range before the cast: 4294967336 would otherwise wrap to 40 and look like a
  // valid size instead of ending at 1000.
  window->plugin->config.size = (int)std::min<int64>(std::max<int64>(typed, INT32_MIN), INT32_MAX);
  window->plugin->config.boundaries();
  window->plugin->send_configure_change();
  return 1;
}
