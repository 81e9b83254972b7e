/*
 * Mixes a delayed, slowly moving copy of the sound into the input. Each process_buffer call loads
 * and bounds the configuration, rebuilds the sweep table and its start index after a seek or a
 * changed setting, then adds one interpolated sample to every output sample. The newest input, the
 * table index and the position expected next are kept between calls, so buffers that follow on
 * from one another join without a break. The window's controls are given pointers into the same
 * configuration.
 */
#include "flanger.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// -- configuration ----------------------------------------------------------------------

FlangerConfig::FlangerConfig() : offset(0), starting_phase(0), depth(10), rate(0.2f), wetness(0) {}

// Differences under 0.001 count as equal; a field that is not a number makes the result false,
// since a comparison with it fails.
int FlangerConfig::equivalent(FlangerConfig& that) {
  return std::fabs(offset - that.offset) < 0.001 && std::fabs(starting_phase - that.starting_phase) < 0.001 &&
         std::fabs(depth - that.depth) < 0.001 && std::fabs(rate - that.rate) < 0.001 &&
         std::fabs(wetness - that.wetness) < 0.001;
}

void FlangerConfig::copy_from(FlangerConfig& that) { *this = that; }

void FlangerConfig::interpolate(FlangerConfig& prev, FlangerConfig&, int64, int64, int64) { copy_from(prev); }

void FlangerConfig::boundaries() {
  const FlangerConfig d;
  offset = keyframe_setting(offset, 0, 100, d.offset);
  starting_phase = keyframe_setting(starting_phase, 0, 100, d.starting_phase);
  depth = keyframe_setting(depth, 0, 100, d.depth);
  // The floor of 0.1 keeps table_length from dividing by zero and limits the table to about ten
  // seconds of samples.
  rate = keyframe_setting(rate, 0.1f, 10, d.rate);
  wetness = keyframe_setting(wetness, -96, 0, d.wetness);
}

// -- the client ---------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Flanger(server); }

Flanger::Flanger(PluginServer* server) : PluginAClient(server) {}
Flanger::~Flanger() {}

int Flanger::is_realtime() { return 1; }
const char* Flanger::plugin_title() { return "Flanger"; }
PluginClientWindow* Flanger::new_window() { return new FlangerWindow(this); }

int Flanger::load_configuration() { return load_interpolated_configuration(this, config); }

void Flanger::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<FlangerWindow*>(thread->window);
  window->lock_window("Flanger::update_gui 1");
  window->update();
  window->unlock_window();
}

void Flanger::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("FLANGER");
  output.tag.set_property("OFFSET", config.offset);
  output.tag.set_property("STARTING_PHASE", config.starting_phase);
  output.tag.set_property("DEPTH", config.depth);
  output.tag.set_property("RATE", config.rate);
  output.tag.set_property("WETNESS", config.wetness);
  output.append_tag();
  output.terminate_string();
}

void Flanger::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // Only the first tag counts.
  if (!input.read_tag() && input.tag.title_is("FLANGER")) {
    config.offset = input.tag.get_property("OFFSET", config.offset);
    config.starting_phase = input.tag.get_property("STARTING_PHASE", config.starting_phase);
    config.depth = input.tag.get_property("DEPTH", config.depth);
    config.rate = input.tag.get_property("RATE", config.rate);
    config.wetness = input.tag.get_property("WETNESS", config.wetness);
  }
  // Runs even when no tag matched, so config ends in range whatever the text held.
  config.boundaries();
}

// Truncates, then raises an odd count by one: 44100 / 0.2f falls just under 220500, truncates to
// 220499 and comes back to 220500. The minimum of 2 keeps half in make_table from being zero,
// which it divides by.
int Flanger::table_length(int sample_rate, float rate) {
  int length = (int)((double)sample_rate / (double)rate);
  if (length % 2) length++;
  return std::max(length, 2);
}

// An even length puts the lowest point exactly on index half. Length 10 and depth 5 give a step of
// 1: 0 down to -5 at index 5, then up to -1 at index 9, from where the wrap to index 0 continues
// the slope.
void Flanger::make_table(std::vector<double>& table, int length, double depth_samples) {
  table.assign(length, 0.0);
  const int half = length / 2;
  const double step = depth_samples / half;
  for (int i = 0; i <= half; i++) table[i] = -i * step;
  for (int i = half + 1; i < length; i++) table[i] = -(length - i) * step;
}

void Flanger::reallocate_dsp(int64 size) {
  if ((int64)dsp_in.size() < size) dsp_in.assign(size, 0.0);
}

// The newest sample sits at the end, so a change of length keeps the tail: going from 201 to 101
// drops the oldest 100, going back puts 100 zeros in front.
void Flanger::reallocate_history(int64 length) {
  if (length == history_size) return;
  std::vector<double> fresh(length, 0.0);
  const int64 keep = std::min<int64>((int64)history.size(), length);
  if (keep > 0) std::copy(history.end() - keep, history.end(), fresh.end() - keep);
  history.swap(fresh);
  history_size = length;
}

int Flanger::process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) {
  // Or-ed in, so a change seen by a call that returns early for an empty buffer still causes the
  // rebuild later.
  need_reconfigure |= load_configuration();
  if (size <= 0) return 0;
  FlangerConfig& c = config;
  c.boundaries();

  if (start_position != next_position || need_reconfigure) {
    need_reconfigure = 0;
    const int N = table_length(sample_rate, c.rate);
    const float D = c.depth * sample_rate / 1000;
    make_table(table, N, D);
    int64 base = edl_to_local(get_prev_keyframe(get_source_position(), 1)->position);
    if (base == 0) base = get_source_start();
    // The phase in samples, then the distance from the base (added as a
    // whole number so that it stays exact far into a track).
    const int phase = (int)((float)N * c.starting_phase / 100);
    // A start before the base can leave a negative remainder, which indexes nothing. With N 1000,
    // phase 250, start 100 and base 600 the sum is -250, corrected to 750.
    int64 p = ((int64)phase % N + start_position % N - base % N) % N;
    if (p < 0) p += N;
    table_offset = (int)p;
  }

  const int F = (int)(sample_rate * c.offset / 1000);
  reallocate_dsp(size);
  // Offset and depth reach back at most 100 ms each, 200 ms together; the extra sample leaves room
  // for rounding down in the read. At 1000 Hz the length is 201.
  reallocate_history((int64)(sample_rate * 200 / 1000 + 1));

  read_samples(buffer, 0, sample_rate, start_position, size);
  const double* in = buffer->get_data();
  const double gain = c.wetness <= -96 ? 0.0 : DB::fromdb(c.wetness);
  // The mix is built apart from buffer because in must stay untouched: later output samples read
  // it at a delay and the history is filled from it.
  double* out = dsp_in.data();
  for (int64 n = 0; n < size; n++) out[n] = in[n] * gain;

  const int N = (int)table.size();
  const int64 H = history_size;
  const double* hist = history.data();
  // A sample before the buffer is history[H + index]; the oldest ones beyond
  // the history read as silence.
  auto at = [&](int64 i) -> double {
    if (i >= 0) return in[i];
    return i + H >= 0 ? hist[H + i] : 0.0;
  };
  int p = table_offset;
  for (int64 n = 0; n < size; n++) {
    // With n 0, F 1 and a table entry of -0.25, x is -1.25: i is -2 and w1 is 0.75, giving a
    // quarter of sample -2 and three quarters of sample -1.
    const double x = (double)(n - F) + table[p];
    const double fi = std::floor(x);
    const int64 i = (int64)fi;
    const double w1 = x - fi;
    double value = at(i) * (1 - w1);
    // x never exceeds n, so a whole x may name the last sample of the buffer; skipping the zero
    // weight then avoids reading in[size].
    if (w1 != 0) value += at(i + 1) * w1;
    out[n] += value;
    if (++p >= N) p = 0;
  }
  table_offset = p;

  // Has to come before the output is copied into buffer, since the history must hold unprocessed
  // input. With H 201 and size 13, 188 samples move down and 13 are appended.
  if (size < H) {
    std::memmove(history.data(), history.data() + size, (H - size) * sizeof(double));
    std::copy(in, in + size, history.data() + (H - size));
  } else {
    std::copy(in + size - H, in + size, history.data());
  }

  std::copy(out, out + size, buffer->get_data());
  next_position = get_direction() ? start_position - size : start_position + size;
  return 0;
}

// -- the window ---------------------------------------------------------------------------

FlangerWindow::FlangerWindow(Flanger* plugin)
    : PluginClientWindow(plugin, kt_xs(400), kt_ys(165), kt_xs(400), kt_ys(165), 0), plugin(plugin) {}

FlangerWindow::~FlangerWindow() {
  delete offset;
  delete starting_phase;
  delete depth;
  delete rate;
  delete wetness;
}

int FlangerWindow::create_objects() {
  const int b = plugin->get_theme()->widget_border;
  const int step = KT_TextBox::calculate_h(MEDIUMFONT, 1) + b;
  const int x1 = b, x2 = kt_xs(180), text_w = kt_xs(90);
  const int knob_a = x2 + text_w + b, knob_b = knob_a + KT_Pot::calculate_w() + b;
  FlangerConfig& c = plugin->config;
  int row = 0;
  auto add = [&](float* f, const char* title, float min, float max) {
    auto* p = new PluginParam(plugin, this, x1, x2, row % 2 ? knob_b : knob_a, b + row * step, text_w, nullptr, f,
                              title, min, max);
    p->set_precision(3);
    p->initialize();
    row++;
    return p;
  };
  // The ranges repeat those in boundaries and have to change together with them.
  offset = add(&c.offset, _("Phase offset (ms):"), 0, 100);
  starting_phase = add(&c.starting_phase, _("Starting phase (%):"), 0, 100);
  depth = add(&c.depth, _("Depth (ms):"), 0, 100);
  rate = add(&c.rate, _("Rate (Hz):"), 0.1f, 10);
  wetness = add(&c.wetness, _("Wetness (db):"), -96, 0);
  show_window(1);
  return 0;
}

// Follows all five pointers, so create_objects must have run first.
void FlangerWindow::update() {
  for (PluginParam* p : {offset, starting_phase, depth, rate, wetness}) p->update();
}
