/*
 * Resamples a track by config.num / config.denom and keeps its own read cursor, source_position,
 * apart from the output position the host asks for. process_buffer() compares the requested start
 * with next_position; a jump, a changed setting or a stopped render makes it map output to source
 * again and reset the converter. Otherwise the converter goes on pulling input through
 * SampleRatioResample::read_samples(), which advances the cursor. Values from keyframes and from
 * the window's boxes pass through boundaries(), which keeps denom away from zero for the division.
 */
#include "sampleratio.h"

#include "keyframe.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"
#include "saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// p moved by d, held to the range of int64.
static int64 moved(int64 p, int64 d) {
  int64 r;
  // A sum can overflow only towards the sign of d, so that sign picks the end: INT64_MAX - 100
  // moved by 512 gives INT64_MAX.
  if (!__builtin_add_overflow(p, d, &r)) return r;
  return d < 0 ? INT64_MIN : INT64_MAX;
}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SampleRatio(server); }

static const KeyframeFields<SampleRatioConfig>& config_fields() {
  static const KeyframeFields<SampleRatioConfig> fields(
      KeyframeCompare::exact, {
                                  {"SCALE", &SampleRatioConfig::num, KeyframeMix::earlier},
                                  {"DENOM", &SampleRatioConfig::denom, KeyframeMix::earlier},
                              });
  return fields;
}

SampleRatioConfig::SampleRatioConfig() : num(1), denom(1) {}

int SampleRatioConfig::equivalent(SampleRatioConfig& that) {
  return std::fabs(num - that.num) < 0.0001 && std::fabs(denom - that.denom) < 0.0001;
}

void SampleRatioConfig::copy_from(SampleRatioConfig& that) { config_fields().copy(*this, that); }

// Nothing is blended: the previous keyframe's ratio holds until the next one. process_buffer()
// relies on this, as it scales the whole distance from that keyframe by a single ratio.
void SampleRatioConfig::interpolate(SampleRatioConfig& prev, SampleRatioConfig&, int64, int64, int64) {
  copy_from(prev);
}

void SampleRatioConfig::boundaries() {
  // NaN is tested first because comparisons with it are false, so std::max and std::min would let
  // it through.
  auto hold = [](double v) { return std::isnan(v) ? 1.0 : std::min(std::max(v, min_count), max_count); };
  num = hold(num);
  denom = hold(denom);
}

SampleRatio::SampleRatio(PluginServer* server) : PluginAClient(server) {}
SampleRatio::~SampleRatio() { delete resample; }

int SampleRatio::is_realtime() { return 1; }
int SampleRatio::is_synthesis() { return 1; }
const char* SampleRatio::plugin_title() { return "SampleRatio"; }
PluginClientWindow* SampleRatio::new_window() { return new SampleRatioWindow(this); }

int SampleRatio::load_configuration() { return load_previous_configuration(this, config); }

void SampleRatio::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<SampleRatioWindow*>(thread->window);
  window->lock_window("SampleRatio::update_gui");
  window->update();
  window->unlock_window();
}

void SampleRatio::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "SAMPLERATIO", config); }

void SampleRatio::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "SAMPLERATIO", config);
  // A keyframe may hold any number: the rates below stay positive and fit.
  config.boundaries();
}

// Only raises the flag. A later render that starts just where this one ended looks contiguous, and
// would otherwise go on with the converter's old state.
void SampleRatio::render_stop() { reconfigure = 1; }

int SampleRatio::process_buffer(int64 size, Samples* buffer, int64 start_position, int) {
  if (!resample) resample = new SampleRatioResample(this);
  const int changed = load_configuration();
  if (start_position != next_position) {
    reconfigure = 1;
    next_position = start_position;
  } else {
    // Or-ed, not assigned, so that a flag left by render_stop() survives when the configuration
    // has not changed.
    reconfigure |= changed;
  }
  if (reconfigure) {
    int64 base = edl_to_local(get_prev_keyframe(get_source_position(), 1)->position);
    if (base == 0) base = get_source_start();
    // Output and source coincide at base, and the distance from there is scaled: base 5000, start
    // 6000 and 2 : 1 give 5000 + 1000 * 2 = 7000. The subtraction is done in doubles because an
    // int64 difference could overflow near the ends of the range.
    source_position = moved(base, truncate_to_int64(((double)start_position - (double)base) * config.num / config.denom));
    resample->reset();
    reconfigure = 0;
  }
  // Scaling by 65536 lets fractional counts survive as integer rates: 0.0001 becomes 6 and 1000
  // becomes 65536000.
  resample->resample(buffer, size, truncate_to_int(65536 * config.num), truncate_to_int(65536 * config.denom),
                     start_position, get_direction());
  next_position = moved(next_position, get_direction() ? -size : size);
  return 0;
}

SampleRatioResample::SampleRatioResample(SampleRatio* plugin) : plugin(plugin) {}

// The converter's start and direction are ignored: the plugin's cursor decides where to read, and
// it moves by count whatever the read returned.
int SampleRatioResample::read_samples(Samples* buffer, int64, int64 count, int) {
  const int result =
      plugin->read_samples(buffer, 0, plugin->get_samplerate(), plugin->source_position, count);
  plugin->source_position = moved(plugin->source_position, plugin->get_direction() ? -count : count);
  return result;
}

// -- the window ----------------------------------------------------------------------------------

SampleRatioWindow::SampleRatioWindow(SampleRatio* plugin)
    : PluginClientWindow(plugin, kt_xs(180), kt_ys(110), kt_xs(180), kt_ys(110), 0), plugin(plugin) {}

int SampleRatioWindow::create_objects() {
  KT_Theme* theme = plugin->get_theme();
  const int x = theme->window_margin;
  int y = theme->window_margin;
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Input samples:")));
  y += title->get_h() + theme->widget_margin;
  num = new SampleRatioBox(this, &plugin->config.num, x, y);
  num->create_objects();
  y += num->get_h() + theme->widget_margin;
  title = add_subwindow(new KT_Title(x, y, _("Output samples:")));
  y += title->get_h() + theme->widget_margin;
  denom = new SampleRatioBox(this, &plugin->config.denom, x, y);
  denom->create_objects();
  show_window(1);
  return 0;
}

void SampleRatioWindow::update() {
  num->update((float)plugin->config.num);
  denom->update((float)plugin->config.denom);
}

SampleRatioBox::SampleRatioBox(SampleRatioWindow* window, double* value, int x, int y)
    : KT_TumbleTextBox(window, (float)*value, (float)SampleRatioConfig::min_count,
                       (float)SampleRatioConfig::max_count, x, y, kt_xs(100), 4),
      window(window),
      value(value) {
  set_increment(0.001f);
}

// The value goes through the pointer straight into config, so it must be held before the change is
// sent. Text that is no number reads as 0 and ends as 0.0001.
int SampleRatioBox::handle_event() {
  *value = atof(get_text());
  window->plugin->config.boundaries();
  window->plugin->send_configure_change();
  return 1;
}
