/*
 * Mixes delayed, modulated copies of the input channels into the output. process_buffer drives it:
 * it reloads the settings, rebuilds the delay curve and the voices' places on it after a seek or a
 * change, reads the input, sums scaled input and voices in dsp_in and writes that back. The input
 * history, the voices' table offsets and next_position carry over, so contiguous calls continue
 * one another. The window's parameters edit the same config that keyframes load.
 */
#include "chorus.h"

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

ChorusConfig::ChorusConfig() : voices(1), offset(0), depth(10), rate(0.2f), wetness(0) {}

// Floats within 0.001 count as equal, so rates of 0.2 and 0.2005 are one setting; the voice count
// must match exactly.
int ChorusConfig::equivalent(ChorusConfig& that) {
  return voices == that.voices && std::fabs(offset - that.offset) < 0.001 &&
         std::fabs(depth - that.depth) < 0.001 && std::fabs(rate - that.rate) < 0.001 &&
         std::fabs(wetness - that.wetness) < 0.001;
}

void ChorusConfig::copy_from(ChorusConfig& that) { *this = that; }

// Settings hold until the next keyframe and then step; nothing is blended.
void ChorusConfig::interpolate(ChorusConfig& prev, ChorusConfig&, int64, int64, int64) { copy_from(prev); }

void ChorusConfig::boundaries() {
  const ChorusConfig d;
  voices = std::min(std::max(voices, 1), 64);
  offset = keyframe_setting(offset, 0, 100, d.offset);
  depth = keyframe_setting(depth, 0, 100, d.depth);
  rate = keyframe_setting(rate, 0, 10, d.rate);
  wetness = keyframe_setting(wetness, -96, 0, d.wetness);
}

// -- the client ---------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Chorus(server); }

Chorus::Chorus(PluginServer* server) : PluginAClient(server) {}
Chorus::~Chorus() {}

int Chorus::is_realtime() { return 1; }
int Chorus::is_multichannel() { return 1; }
int Chorus::is_synthesis() { return 1; }
const char* Chorus::plugin_title() { return "Chorus"; }
PluginClientWindow* Chorus::new_window() { return new ChorusWindow(this); }

int Chorus::load_configuration() { return load_interpolated_configuration(this, config); }

void Chorus::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<ChorusWindow*>(thread->window);
  window->lock_window("Chorus::update_gui 1");
  window->update();
  window->unlock_window();
}

void Chorus::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("CHORUS");
  output.tag.set_property("VOICES", config.voices);
  output.tag.set_property("OFFSET", config.offset);
  output.tag.set_property("DEPTH", config.depth);
  output.tag.set_property("RATE", config.rate);
  output.tag.set_property("WETNESS", config.wetness);
  output.append_tag();
  output.terminate_string();
}

// A property missing from the tag keeps its current value, and the limits are applied even when no
// tag matched.
void Chorus::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // Only the first tag counts.
  if (!input.read_tag() && input.tag.title_is("CHORUS")) {
    config.voices = input.tag.get_property("VOICES", config.voices);
    config.offset = input.tag.get_property("OFFSET", config.offset);
    config.depth = input.tag.get_property("DEPTH", config.depth);
    config.rate = input.tag.get_property("RATE", config.rate);
    config.wetness = input.tag.get_property("WETNESS", config.wetness);
  }
  config.boundaries();
}

int Chorus::total_voices() { return config.voices * channels; }

// Below 0.1 the voices stand still, so the table only supplies fixed delays. Otherwise the length
// is made even to put mid-period on an entry: 44100 / 0.2f truncates to 220499 and becomes 220500.
int Chorus::table_length(int sample_rate, float rate) {
  if (rate < 0.1f) return 256;
  int length = (int)((double)sample_rate / (double)rate);
  if (length % 2) length++;
  // A curve needs a quarter period of at least one sample.
  return std::max(length, 4);
}

// Two parabolas meet at a quarter period with value -D / 2. For length 400 and D 20, m is 0.001,
// table[100] is -10 and table[200] is -20. A length under 4 would make l zero and the division
// fail.
void Chorus::make_table(std::vector<double>& table, int length, double depth_samples) {
  table.assign(length, 0.0);
  const int l = length / 4, half = length / 2;
  const double D = depth_samples, m = 0.5 * D / ((double)l * l);
  for (int i = 0; i <= l; i++) table[i] = -(double)i * i * m;
  for (int i = 0; i <= l && l + i < length; i++) table[l + i] = (double)(l - i) * (l - i) * m - D;
  // If length is no multiple of 4, 2 * l stops one short of the middle: length 6 gives l 1 and
  // half 3.
  table[half] = -D;
  for (int i = 1; i < half; i++) table[half + i] = table[half - i];
}

void Chorus::reallocate_dsp(int64 size) {
  if (size <= dsp_allocated && (int)dsp_in.size() == channels) return;
  dsp_allocated = std::max(size, dsp_allocated);
  dsp_in.assign(channels, std::vector<double>(dsp_allocated));
}

void Chorus::reallocate_history(int64 length) {
  if (length == history_size && (int)history.size() == channels) return;
  history.resize(channels);
  for (auto& h : history) {
    std::vector<double> fresh(length, 0.0);
    // The newest sample is last, so old contents are aligned at the end: shrinking drops the
    // oldest, growing puts silence in front, and a new channel starts silent.
    const int64 keep = std::min<int64>((int64)h.size(), length);
    if (keep > 0) std::copy(h.end() - keep, h.end(), fresh.end() - keep);
    h.swap(fresh);
  }
  history_size = length;
}

static int64 positive_modulo(int64 a, int64 m) {
  const int64 r = a % m;
  return r < 0 ? r + m : r;
}

int Chorus::process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) {
  // Or-ing keeps a pending change alive across a call that returns early below.
  need_reconfigure |= load_configuration();
  const int total = get_total_buffers();
  if (total != channels) {
    channels = total;
    need_reconfigure = 1;
  }
  if (size <= 0 || channels <= 0) return 0;
  ChorusConfig& c = config;
  c.boundaries();

  if (start_position != next_position || need_reconfigure) {
    need_reconfigure = 0;
    const int N = table_length(sample_rate, c.rate);
    const float D = c.depth * sample_rate / 1000;
    make_table(table, N, D);
    int64 base = edl_to_local(get_prev_keyframe(get_source_position(), 1)->position);
    if (base == 0) base = get_source_start();
    const int64 total_v = total_voices();
    const int64 half = N / 2;
    voices.assign(total_v, ChorusVoice());
    for (int64 k = 0; k < total_v; k++) {
      ChorusVoice& v = voices[k];
      // With 3 voices on 2 channels the sources run 0 0 0 1 1 1 and the destinations 0 1 0 1 0 1,
      // so voices also cross channels.
      v.src_channel = (int)(k / c.voices);
      v.dst_channel = (int)(k % channels);
      // Voices are spaced evenly: with half 2500 and 6 voices in all, voice 1 starts 416 entries
      // after voice 0. The outer modulo turns a negative difference into a valid index below half.
      v.table_offset = (int)positive_modulo(positive_modulo(start_position, half) - positive_modulo(base, half) +
                                                k * half / total_v,
                                            half);
    }
  }

  const int F = (int)(sample_rate * c.offset / 1000);
  reallocate_dsp(size);
  // Covers the largest offset plus the largest depth, 100 ms each, and one sample more.
  reallocate_history((int64)(sample_rate * 200 / 1000 + 1));

  for (int ch = 0; ch < channels; ch++) read_samples(buffers[ch], ch, sample_rate, start_position, size);

  const double gain = c.wetness <= -96 ? 0.0 : DB::fromdb(c.wetness);
  for (int ch = 0; ch < channels; ch++) {
    const double* in = buffers[ch]->get_data();
    double* out = dsp_in[ch].data();
    // The sum is built apart from buffers, which must keep the raw input for the voices and the
    // history update.
    for (int64 n = 0; n < size; n++) out[n] = in[n] * gain;
  }

  const int N = (int)table.size();
  const int advance = c.rate >= 0.1f;
  const int64 H = history_size;
  for (ChorusVoice& v : voices) {
    const double* in = buffers[v.src_channel]->get_data();
    const double* hist = history[v.src_channel].data();
    double* out = dsp_in[v.dst_channel].data();
    int p = v.table_offset;
    // A sample before the buffer is history[H + index]; the oldest ones
    // beyond the history read as silence.
    auto at = [&](int64 i) -> double {
      if (i >= 0) return in[i];
      return i + H >= 0 ? hist[H + i] : 0.0;
    };
    for (int64 n = 0; n < size; n++) {
      // With n 0, F 1 and a table value of -0.25, x is -1.25: floor gives -2, where a plain cast
      // would give -1, and the samples at -2 and -1 weigh 0.25 and 0.75.
      const double x = (double)(n - F) + table[p];
      const double fi = std::floor(x);
      const int64 i = (int64)fi;
      const double w1 = x - fi;
      double value = at(i) * (1 - w1);
      // The table is never positive, so x is at most n. With no delay at the last sample, i + 1
      // would lie past the buffer, hence the test.
      if (w1 != 0) value += at(i + 1) * w1;
      out[n] += value;
      if (advance && ++p >= N) p = 0;
    }
    v.table_offset = p;
  }

  // Must follow the voices, which read the old history, and precede the copy that overwrites the
  // input. With H 201 and size 100, the newest 101 samples move to the front and the 100 new ones
  // follow.
  for (int ch = 0; ch < channels; ch++) {
    std::vector<double>& h = history[ch];
    const double* in = buffers[ch]->get_data();
    if (size < H) {
      std::memmove(h.data(), h.data() + size, (H - size) * sizeof(double));
      std::copy(in, in + size, h.data() + (H - size));
    } else {
      std::copy(in + size - H, in + size, h.data());
    }
  }

  for (int ch = 0; ch < channels; ch++) std::copy(dsp_in[ch].begin(), dsp_in[ch].begin() + size, buffers[ch]->get_data());
  next_position = get_direction() ? start_position - size : start_position + size;
  return 0;
}

// -- the window ---------------------------------------------------------------------------

ChorusWindow::ChorusWindow(Chorus* plugin)
    : PluginClientWindow(plugin, kt_xs(400), kt_ys(165), kt_xs(400), kt_ys(165), 0), plugin(plugin) {}

ChorusWindow::~ChorusWindow() {
  delete voices;
  delete offset;
  delete depth;
  delete rate;
  delete wetness;
}

int ChorusWindow::create_objects() {
  const int b = plugin->get_theme()->widget_border;
  const int step = KT_TextBox::calculate_h(MEDIUMFONT, 1) + b;
  const int x1 = b, x2 = kt_xs(180), text_w = kt_xs(90);
  const int knob_a = x2 + text_w + b, knob_b = knob_a + KT_Pot::calculate_w() + b;
  ChorusConfig& c = plugin->config;
  int row = 0;
  // One of i and f is null, which makes the parameter a float or an integer one. Knobs alternate
  // between two columns by row.
  auto add = [&](int* i, float* f, const char* title, float min, float max, int precision) {
    auto* p = new PluginParam(plugin, this, x1, x2, row % 2 ? knob_b : knob_a, b + row * step, text_w, i, f,
                              title, min, max);
    p->set_precision(precision);
    p->initialize();
    row++;
    return p;
  };
  voices = add(&c.voices, nullptr, _("Voices per channel:"), 1, 64, 0);
  offset = add(nullptr, &c.offset, _("Phase offset (ms):"), 0, 100, 3);
  depth = add(nullptr, &c.depth, _("Depth (ms):"), 0, 100, 3);
  rate = add(nullptr, &c.rate, _("Rate (Hz):"), 0, 10, 3);
  wetness = add(nullptr, &c.wetness, _("Wetness (db):"), -96, 0, 2);
  show_window(1);
  return 0;
}

void ChorusWindow::update() {
  for (PluginParam* p : {voices, offset, depth, rate, wetness}) p->update();
}
