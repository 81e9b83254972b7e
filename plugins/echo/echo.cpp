/*
 * Adds a decaying train of repeats to each track and provides the knobs that set it. For each
 * block process_buffer loads the configuration, scales the input by the level and runs every track
 * through its own ring, which carries the echoes over to later calls. That history lasts only
 * while calls follow one another in position and keep the same size, channel count and ring size;
 * otherwise the rings are cleared or rebuilt. The knobs write straight into the plugin's config,
 * announce the change and then refresh their titles.
 */
#include "echo.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Level and attenuation are in dB and the offset is in milliseconds.
EchoConfig::EchoConfig() : level(0), atten(-6), offset(100) {}

int EchoConfig::equivalent(EchoConfig& that) {
  // Only the level has a tolerance; the other two must match exactly.
  return std::fabs(level - that.level) < 0.001 && atten == that.atten && offset == that.offset;
}

void EchoConfig::copy_from(EchoConfig& that) {
  level = that.level;
  atten = that.atten;
  offset = that.offset;
}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Echo(server); }

Echo::Echo(PluginServer* server) : PluginAClient(server), db(-96) {}
Echo::~Echo() { delete_tables(); }

int Echo::is_realtime() { return 1; }
int Echo::is_multichannel() { return 1; }
const char* Echo::plugin_title() { return "Echo"; }
PluginClientWindow* Echo::new_window() { return new EchoWindow(this); }

int Echo::load_configuration() { return load_previous_configuration(this, config); }

void Echo::update_gui() {
  if (!thread || !thread->window) return;
  auto* window = static_cast<EchoWindow*>(thread->window);
  window->lock_window("Echo::update_gui");
  // The widgets are touched only when loading reports a change, and under the window's lock.
  if (load_configuration()) window->update_gui();
  window->unlock_window();
}

void Echo::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("ECHO");
  output.tag.set_property("LEVEL", config.level);
  output.tag.set_property("ATTEN", config.atten);
  output.tag.set_property("OFFSET", config.offset);
  output.append_tag();
  output.tag.set_title("/ECHO");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void Echo::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  const EchoConfig defaults;
  // A value that is not a number takes the field's default.
  auto read = [&](const char* name, double current, double fallback) {
    // An attribute missing from the tag keeps the current value, so a later ECHO tag changes only
    // what it names. Infinities pass through here and are limited where the level and offset are
    // used. NaN has to stop here, because the std::min that caps the attenuation would return it.
    const double value = input.tag.get_property(name, current);
    return std::isnan(value) ? fallback : value;
  };
  while (!input.read_tag()) {
    if (!input.tag.title_is("ECHO")) continue;
    config.level = read("LEVEL", config.level, defaults.level);
    config.atten = read("ATTEN", config.atten, defaults.atten);
    config.offset = read("OFFSET", config.offset, defaults.offset);
  }
}

int Echo::delay_samples(int sample_rate, double offset) {
  // 48000 samples a second and 100 ms give 4800 samples. The limits are applied before the casts
  // below, since converting a double outside the range of int is undefined.
  const double samples = sample_rate * offset / 1000.0;
  const double most = sample_rate * max_offset_seconds;
  if (!(samples >= 1)) return 1;  // also NaN
  if (samples > most) return (int)most;
  return (int)samples;
}

// A delay of 4800 with calls of 4096 gives (4800 + 4095) / 4096 = 2 calls, or 8192 samples. The
// size must be above 0.
int64 Echo::ring_samples(int delay, int64 size) { return ((delay + size - 1) / size) * size; }

void Echo::delete_tables() {
  input_buffers.clear();
  rings.clear();
  allocated_channels = 0;
  call_size = 0;
  ring_size = 0;
}

int Echo::process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) {
  // Comes before the test for an empty call, so even such a call picks up a new configuration. It
  // leaves the rings and last_position alone.
  load_configuration();
  // An empty call has nothing to echo (and no ring size).
  if (size <= 0) return 0;
  // A keyframe may hold any number: the level is taken within its knob.
  const double L = (float)db.fromdb(keyframe_setting((float)config.level, EchoLevel::least, EchoLevel::most,
                                                     (float)EchoConfig().level));
  // Above 0 dB every repetition would be louder than the last.
  const double A = (float)db.fromdb(std::min(config.atten, 0.0));
  const int channels = get_total_buffers();

  const int D = delay_samples(sample_rate, config.offset);
  const int64 R = ring_samples(D, size);

  // A new offset forces a rebuild only if it changes the ring size. At 4096 samples a call and
  // 48000 Hz, 100 ms and 120 ms both need 8192.
  if (!rings.empty() && (allocated_channels != channels || call_size != size || ring_size != R))
    delete_tables();
  if (rings.empty()) {
    input_buffers.assign(channels, std::vector<double>(size));
    rings.assign(channels, EchoRing());
    for (auto& ring : rings) {
      ring.storage.assign(R, 0.0);
      ring.size = R;
    }
    allocated_channels = channels;
    call_size = size;
    ring_size = R;
    // Matches no position from 0 up, so the next test also resets history_position for the new
    // rings.
    last_position = -1;
  }

  // Any jump, including each step of reverse playback, breaks the sequence and silences the
  // pending echoes.
  if (start_position != last_position) {
    last_position = start_position;
    for (auto& ring : rings) std::fill(ring.begin(), ring.end(), 0.0);
    history_position = 0;
  }

  for (int c = 0; c < channels; c++) {
    read_samples(buffers[c], c, sample_rate, start_position, size);
    const double* in = buffers[c]->get_data();
    double* s = input_buffers[c].data();
    // A separate copy is needed because the output goes into the same buffer, and the last loop
    // below still needs the input after that.
    for (int64 k = 0; k < size; k++) s[k] = in[k] * L;
  }
  last_position += size;

  // The ring is the delay rounded up to whole calls, so G is at least 0 and less than size. For D
  // = 4800 and size = 4096 it is 8192 - 4800 = 3392.
  const int64 G = R - D;
  for (int c = 0; c < channels; c++) {
    EchoRing& ring = rings[c];
    double* r = ring.begin();
    const double* s = input_buffers[c].data();
    double* out = buffers[c]->get_data();
    const int64 h = history_position % R;
    ring.read_position = h;
    ring.write_position = (h + D) % R;
    // Index 0 is the first sample of this call, and at(k) holds the echo due at output sample k.
    auto at = [&](int64 i) -> double& { return r[(h + i) % R]; };
    // Fills the slots from D to the end of the ring. When D is shorter than the call, later steps
    // read what earlier ones stored, which is how an echo repeats within one call.
    for (int64 k = 0; k < G; k++) at(D + k) = (s[k] + at(k)) * A;
    // Must run between the two feedback loops: it needs the short echoes from the first, and the
    // second overwrites slots it reads.
    for (int64 k = 0; k < size; k++) out[k] = s[k] + at(k);
    // Here D + k wraps round to slot k - G, which has already been played. With the numbers above,
    // k from 3392 to 4095 refills slots 0 to 703 for later calls.
    for (int64 k = G; k < size; k++) at(D + k) = (s[k] + at(k)) * A;
  }
  history_position += size;
  return 0;
}

// -- the window ------------------------------------------------------------------------

static double xs() { return KT_WindowBase::get_resources()->x_scale; }
static double ys() { return KT_WindowBase::get_resources()->y_scale; }

// The type of the value picks the format: gains are doubles and show three decimals, while the
// offset is passed as an int and shows none.
static std::string format_value(const std::string& prefix, double value) {
  char text[256];
  snprintf(text, sizeof text, "%s%.3f", prefix.c_str(), value);
  return text;
}

static std::string format_value(const std::string& prefix, int value) {
  char text[256];
  snprintf(text, sizeof text, "%s%d", prefix.c_str(), value);
  return text;
}

EchoTitle::EchoTitle(int x, int y, const char* prefix, double value)
    : EchoPrefix(prefix), KT_Title(x, y, format_value(prefix, value).c_str(), MEDIUMFONT) {
  title_text = get_text();
}

EchoTitle::EchoTitle(int x, int y, const char* prefix, int value)
    : EchoPrefix(prefix), KT_Title(x, y, format_value(prefix, value).c_str(), MEDIUMFONT) {
  title_text = get_text();
}

void EchoTitle::update(double value) {
  title_text = format_value(prefix, value);
  // The qualified name is needed because the update methods of this class hide the one in
  // KT_Title.
  KT_Title::update(title_text.c_str(), 1);
}

void EchoTitle::update(int value) {
  title_text = format_value(prefix, value);
  KT_Title::update(title_text.c_str(), 1);
}

EchoLevel::EchoLevel(EchoWindow* window, int x, int y)
    : KT_FPot(x, y, (float)window->plugin->config.level, least, most), window(window) {}

int EchoLevel::handle_event() {
  // The config holds dB, but the title shows the linear factor, so 0 dB reads 1.000.
  window->plugin->config.level = get_value();
  window->plugin->send_configure_change();
  window->level_title->update(DB::fromdb(window->plugin->config.level));
  return 1;
}

// The knob stops just below 0 dB, so every repeat set by hand is quieter than the last. A keyframe
// can reach 0 dB itself.
EchoAtten::EchoAtten(EchoWindow* window, int x, int y)
    : KT_FPot(x, y, (float)window->plugin->config.atten, -96, -0.1f), window(window) {}

int EchoAtten::handle_event() {
  window->plugin->config.atten = get_value();
  window->plugin->send_configure_change();
  window->atten_title->update(DB::fromdb(window->plugin->config.atten));
  return 1;
}

// The knob covers 1 to 999 ms, although a keyframe may ask for up to 10000.
EchoOffset::EchoOffset(EchoWindow* window, int x, int y)
    : KT_FPot(x, y, (float)window->plugin->config.offset, 1, 999), window(window) {}

int EchoOffset::handle_event() {
  window->plugin->config.offset = get_value();
  window->plugin->send_configure_change();
  window->offset_title->update(EchoWindow::shown_offset(window->plugin->config.offset));
  return 1;
}

EchoWindow::EchoWindow(Echo* plugin)
    : PluginClientWindow(plugin, (int)(250 * xs()), (int)(100 * ys()), (int)(250 * xs()), (int)(100 * ys()), 0),
      plugin(plugin) {}

int EchoWindow::resize_event(int, int) { return 0; }

int EchoWindow::create_objects() {
  const double sx = xs(), sy = ys();
  auto X = [&](int x) { return (int)(x * sx); };
  auto Y = [&](int y) { return (int)(y * sy); };
  EchoConfig& c = plugin->config;
  level_title = add_subwindow(new EchoTitle(X(5), Y(20), _("Level: "), DB::fromdb(c.level)));
  level = add_subwindow(new EchoLevel(this, X(170), Y(10)));
  atten_title = add_subwindow(new EchoTitle(X(5), Y(45), _("Atten: "), DB::fromdb(c.atten)));
  atten = add_subwindow(new EchoAtten(this, X(205), Y(35)));
  offset_title = add_subwindow(new EchoTitle(X(5), Y(70), _("Offset: "), shown_offset(c.offset)));
  offset = add_subwindow(new EchoOffset(this, X(170), Y(60)));
  show_window(1);
  return 0;
}

void EchoWindow::update_gui() {
  EchoConfig& c = plugin->config;
  level->update((float)c.level);
  atten->update((float)c.atten);
  offset->update((float)c.offset);
  level_title->update(DB::fromdb(c.level));
  atten_title->update(DB::fromdb(c.atten));
  offset_title->update(shown_offset(c.offset));
}

// Limiting comes before the cast, as infinity has no int value. An offset of 33.3 shows as 33, and
// a negative one as 0 even though the delay is then one sample.
int EchoWindow::shown_offset(double offset) {
  return (int)keyframe_setting((float)offset, 0, (float)(1000 * Echo::max_offset_seconds));
}
