/*
 * Estimates which delayed copies of the sound are mixed into it and subtracts them, block by
 * block. process_buffer appends each block to a history of raw input and walks that history in
 * half-window steps. For each window, cepstrum makes a curve over delay; calculate_envelope picks
 * echo taps from it, or create_envelope takes one tap from the settings; cancel_echo then
 * subtracts the history filtered by those taps. The steps pass correlation, product_average and
 * envelope on through shared members, so their order matters. The curves of a block go to the
 * window as one record.
 */
#include "echoremover.h"

#include "db.h"
#include "fft.h"
#include "filexml.h"
#include "keyframe.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// -- configuration -----------------------------------------------------------------------

EchoRemoverConfig::EchoRemoverConfig()
    : level(0.0),
      normalize(0),
      xzoom(1),
      peaks(1),
      damp(1),
      cutoff(505),
      gain(0.0),
      offset(0),
      window_size(0),
      mode(OFF),
      history_size(4) {}

// Doubling from the minimum rounds down: 3000 gives 2048, because 4096 would exceed it, and a
// negative size gives 1024.
int EchoRemoverConfig::valid_window_size(int size) {
  if (size == 0) return 0;
  if (size <= min_window) return min_window;
  if (size >= max_window) return max_window;
  int p = min_window;
  while (p * 2 <= size) p *= 2;
  return p;
}

// The limits repeat those given to the pots in the window code, so change both together. gain and
// offset pass through as they are; create_envelope tests them before use.
void EchoRemoverConfig::clamp() {
  xzoom = std::clamp(xzoom, 1, 6);
  peaks = std::clamp(peaks, 1, 8);
  damp = std::clamp(damp, 1, 8);
  cutoff = std::clamp(cutoff, 10, 1000);
  history_size = std::clamp(history_size, 1, 32);
  window_size = valid_window_size(window_size);
}

// The copy is clamped as well, so the target fits the limits even when the source does not.
void EchoRemoverConfig::copy_from(EchoRemoverConfig& that) {
  level = that.level;
  normalize = that.normalize;
  xzoom = that.xzoom;
  peaks = that.peaks;
  damp = that.damp;
  cutoff = that.cutoff;
  gain = that.gain;
  offset = that.offset;
  window_size = that.window_size;
  mode = that.mode;
  history_size = that.history_size;
  clamp();
}

// The result only decides whether update_gui refreshes the controls; process_buffer reloads the
// settings and ignores it.
int EchoRemoverConfig::equivalent(EchoRemoverConfig& that) {
  return std::fabs(level - that.level) < 0.001 && normalize == that.normalize &&
         xzoom == that.xzoom && damp == that.damp && cutoff == that.cutoff &&
         window_size == that.window_size && mode == that.mode &&
         history_size == that.history_size;
}

// Settings step instead of blending: the earlier keyframe is taken whole and the positions play no
// part.
void EchoRemoverConfig::interpolate(EchoRemoverConfig& prev, EchoRemoverConfig&, int64, int64,
                                    int64) {
  copy_from(prev);
}

// -- history -------------------------------------------------------------------------------------

AudioBuffer::AudioBuffer() : samples(new Samples) {}
AudioBuffer::~AudioBuffer() { delete samples; }

double* AudioBuffer::data() { return samples->get_data(); }

// Selects a range to write and makes its end the new total(), so set_buffer(0, 0) empties the
// history while keeping the storage. Do not hold the returned pointer across a later call, which
// may grow the storage.
double* AudioBuffer::set_buffer(int new_offset, int new_size) {
  if (new_offset < 0) new_offset = 0;
  if (new_size < 0) new_size = 0;
  if (new_offset + new_size > allocated) {
    // Grows keeping what it held; what is new reads as silence.
    samples->allocate(new_offset + new_size, allocated);
    allocated = new_offset + new_size;
  }
  offset = new_offset;
  size = new_size;
  chunk = samples->get_data() + offset;
  return chunk;
}

void AudioBuffer::append(const double* in, int count) {
  // total() is read before set_buffer moves the range, which puts the new samples right behind
  // those already held.
  double* out = set_buffer(total(), count);
  if (count > 0) memcpy(out, in, count * sizeof(double));
}

void AudioBuffer::remove(int count) {
  const int held = total();
  count = std::clamp(count, 0, held);
  if (!count) return;
  double* d = samples->get_data();
  memmove(d, d + count, (held - count) * sizeof(double));
  // A range that survives whole slides with its samples; otherwise the range becomes all that is
  // left. Both keep total() equal to held - count: offset 1024, size 512 and count 512 give offset
  // 512, size 512.
  if (offset >= count) {
    offset -= count;
  } else {
    offset = 0;
    size = held - count;
  }
  chunk = d + offset;
}

// -- frame record -------------------------------------------------------------------------------

DataBuffer::DataBuffer() {}
DataBuffer::~DataBuffer() { free(memory); }

// The offset counts floats behind the header. Growing moves the record to a new zero-filled block,
// so earlier pointers into it go stale; process_buffer fetches record_chunk afresh for each
// window.
float* DataBuffer::set_buffer(int offset, int new_size) {
  if (offset + new_size > allocated) {
    const size_t bytes = header_size + (size_t)(offset + new_size) * sizeof(float);
    auto* grown = (unsigned char*)calloc(bytes, 1);
    if (memory) memcpy(grown, memory, header_size + (size_t)allocated * sizeof(float));
    free(memory);
    memory = grown;
    allocated = offset + new_size;
  }
  size = new_size;
  chunk = (float*)(memory + header_size) + offset;
  return chunk;
}

// The integers fill bytes 0 to 15 and the gain starts at byte 16. render_gui unpacks the same
// layout, so the two must change together.
void DataBuffer::set_header(int window_size, int frames, int reset, int sample_rate,
                            float level_gain) {
  if (!memory) set_buffer(0, 0);
  int fields[4] = {window_size, frames, reset, sample_rate};
  memcpy(memory, fields, sizeof(fields));
  memcpy(memory + 16, &level_gain, sizeof(float));
}

// -- client --------------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new EchoRemover(server); }

EchoRemover::EchoRemover(PluginServer* server) : PluginAClient(server) {
  reset();
  received_frames.reserve(16);
  shown_frames.reserve(16);
  window_w = (int)(640 * KT_WindowBase::get_resources()->x_scale);
  window_h = (int)(480 * KT_WindowBase::get_resources()->y_scale);
}

EchoRemover::~EchoRemover() {
  delete fft;
  delete audio_buffer;
  delete data_buffer;
  delete_buffers();
  clear_frames();
}

// Overwrites the owning pointers without freeing them, so it belongs in the constructor, before
// anything is allocated.
void EchoRemover::reset() {
  fft = nullptr;
  audio_buffer = nullptr;
  data_buffer = nullptr;
  window_size = half_window = 0;
  frames_seen = 0;
  reset_pending = 0;
  envelope = nullptr;
  product_average = nullptr;
  x_re = x_im = y_re = y_im = z_re = z_im = l_re = l_im = nullptr;
  correlation = cepstrum_out = env_re = env_im = seg_re = seg_im = search = nullptr;
  record_chunk = nullptr;
}

void EchoRemover::clear_frames() {
  for (auto* f : received_frames) delete f;
  received_frames.clear();
  for (auto* f : shown_frames) delete f;
  shown_frames.clear();
}

int EchoRemover::is_realtime() { return 1; }
const char* EchoRemover::plugin_title() { return "EchoRemover"; }

// Old arrays are not freed here, so delete_buffers must run first. Arrays indexed by delay hold n
// / 2 values, those used by the transforms hold n.
void EchoRemover::alloc_buffers(int n) {
  window_size = n;
  half_window = n / 2;
  envelope = new double[half_window]();
  product_average = new float[half_window]();
  search = new double[half_window]();
  double** arrays[] = {&x_re, &x_im, &y_re, &y_im, &z_re, &z_im, &l_re, &l_im,
                       &correlation, &cepstrum_out, &env_re, &env_im, &seg_re, &seg_im};
  for (double** a : arrays) *a = new double[n]();
}

// Clearing the pointers makes a second call harmless, and deleting null lets the destructor call
// this even if no block was processed.
void EchoRemover::delete_buffers() {
  delete[] envelope;
  delete[] product_average;
  delete[] search;
  double** arrays[] = {&x_re, &x_im, &y_re, &y_im, &z_re, &z_im, &l_re, &l_im,
                       &correlation, &cepstrum_out, &env_re, &env_im, &seg_re, &seg_im};
  for (double** a : arrays) {
    delete[] *a;
    *a = nullptr;
  }
  envelope = nullptr;
  product_average = nullptr;
  search = nullptr;
}

void EchoRemover::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("ECHOREMOVER");
  output.tag.set_property("LEVEL", config.level);
  output.tag.set_property("NORMALIZE", config.normalize);
  output.tag.set_property("WINDOW_SIZE", config.window_size);
  output.tag.set_property("MODE", config.mode);
  output.tag.set_property("XZOOM", config.xzoom);
  output.tag.set_property("PEAKS", config.peaks);
  output.tag.set_property("DAMP", config.damp);
  output.tag.set_property("HISTORY_SIZE", config.history_size);
  output.tag.set_property("GAIN", config.gain);
  output.tag.set_property("OFFSET", config.offset);
  output.tag.set_property("W", window_w);
  output.tag.set_property("H", window_h);
  output.append_tag();
  output.tag.set_title("/ECHOREMOVER");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// Each present value is passed as the default for its property, and the names must match those
// written by save_data.
void EchoRemover::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("ECHOREMOVER")) continue;
    config.level = input.tag.get_property("LEVEL", config.level);
    config.normalize = input.tag.get_property("NORMALIZE", config.normalize);
    config.window_size = input.tag.get_property("WINDOW_SIZE", config.window_size);
    config.mode = input.tag.get_property("MODE", config.mode);
    config.xzoom = input.tag.get_property("XZOOM", config.xzoom);
    config.peaks = input.tag.get_property("PEAKS", config.peaks);
    config.damp = input.tag.get_property("DAMP", config.damp);
    config.history_size = input.tag.get_property("HISTORY_SIZE", config.history_size);
    config.gain = input.tag.get_property("GAIN", config.gain);
    config.offset = input.tag.get_property("OFFSET", config.offset);
    if (is_defaults()) {
      window_w = input.tag.get_property("W", window_w);
      window_h = input.tag.get_property("H", window_h);
    }
    // Edited keyframes can hold anything: the values the window offers
    // only, so that no division, step or allocation goes astray.
    config.clamp();
  }
}

int EchoRemover::load_configuration() {
  KeyFrame* prev = get_prev_keyframe(get_source_position(), 1);
  EchoRemoverConfig old;
  old.copy_from(config);
  read_data(prev);
  return !config.equivalent(old);
}

// Sound from before the stop must not be correlated with what follows. With the history empty, no
// window is analysed until N new samples have arrived. The reset flag waits for the next record.
void EchoRemover::render_stop() {
  reset_pending = 1;
  if (audio_buffer) audio_buffer->set_buffer(0, 0);
  delete data_buffer;
  data_buffer = nullptr;
  record_chunk = nullptr;
}

int EchoRemover::process_buffer(int64 size, Samples* buffer, int64 start_position,
                                int sample_rate) {
  read_samples(buffer, 0, sample_rate, start_position, size);
  load_configuration();
  int n = config.window_size;
  if (!n) n = EchoRemoverConfig::valid_window_size(1 << FFT::samples_to_bits(sample_rate));
  // Averages and taps are indexed by delay within the half window, so a new size makes them
  // meaningless. The first call also comes through here, as window_size starts at 0.
  if (n != window_size) {
    render_stop();
    delete_buffers();
    alloc_buffers(n);
    frames_seen = 0;
  }
  if (!frames_seen) {
    memset(envelope, 0, half_window * sizeof(double));
    memset(product_average, 0, half_window * sizeof(float));
  }
  const int N = window_size, H = half_window;
  const int count = (int)size;
  if (!data_buffer) {
    data_buffer = new DataBuffer;
    data_buffer->set_buffer(0, N);
  }
  if (!audio_buffer) {
    audio_buffer = new AudioBuffer;
    // The added storage is silent, so the first block already has N zeros in front of it after the
    // trim and can be analysed at once.
    audio_buffer->set_buffer(0, N + 2 * count);
  }
  if (!fft) fft = new FFT;

  // One full window of past is kept ahead of the block. The append copies the input before out
  // alters it, so later windows and the filter work on sound that has not been cancelled.
  if (audio_buffer->total() > N) audio_buffer->remove(audio_buffer->total() - N);
  audio_buffer->append(buffer->get_data(), count);

  const int total = audio_buffer->total();
  int o = total, k = 0, remaining = count;
  double* out = buffer->get_data();
  // With N = 1024, H = 512 and count = 1024, total is 2048 once the history is full. o takes 2048,
  // 1536 and 1024: three windows, the last analysed with remaining at 0, so it cancels nothing.
  while (o >= N) {
    record_chunk = data_buffer->set_buffer(k * H, H);
    k++;
    cepstrum(audio_buffer->data() + total - o);
    if (config.mode == EchoRemoverConfig::ON) calculate_envelope(sample_rate, config.peaks, 7);
    if ((config.mode == EchoRemoverConfig::ON || config.mode == EchoRemoverConfig::MAN) &&
        remaining > 0)
      cancel_echo(out, remaining);
    out += H;
    remaining -= H;
    o -= H;
  }
  record_chunk = nullptr;
  // The level only scales the displayed curves; it is not applied to the sound.
  data_buffer->set_header(N, k, reset_pending, sample_rate, (float)DB::fromdb(config.level));
  send_render_gui(data_buffer->record(), DataBuffer::header_size + 4 * H * k);
  reset_pending = 0;
  return 0;
}

// Correlates the recent half with the whole window. For a delay k below H, every sample of the
// recent half has its partner k samples earlier inside the window, so nothing wraps round and each
// delay sums H products.
void EchoRemover::cepstrum(double* x) {
  const int N = window_size, H = half_window;
  fft->do_fft(N, 0, x, nullptr, x_re, x_im);
  // The recent half alone.
  memset(z_re, 0, H * sizeof(double));
  memcpy(z_re + H, x + H, H * sizeof(double));
  fft->do_fft(N, 0, z_re, nullptr, y_re, y_im);
  for (int k = 0; k <= H; k++) {
    // Y * conj(X)
    z_re[k] = y_re[k] * x_re[k] + y_im[k] * x_im[k];
    z_im[k] = y_im[k] * x_re[k] - y_re[k] * x_im[k];
    const double p = z_re[k] * z_re[k] + z_im[k] * z_im[k];
    // The floor replaces the log of zero and nearly joins the curve, as ln(1e-20) is about -46.05.
    l_re[k] = p > 1e-20 ? std::log(p) : -46.0;
    l_im[k] = 0;
  }
  // The signals are real, so the upper bins are the conjugates of the lower ones. Mirroring them
  // makes both inverse transforms real.
  for (int k = H + 1; k < N; k++) {
    z_re[k] = z_re[N - k];
    z_im[k] = -z_im[N - k];
    l_re[k] = l_re[N - k];
    l_im[k] = 0;
  }
  fft->do_fft(N, 1, l_re, l_im, cepstrum_out, l_im);
  fft->do_fft(N, 1, z_re, z_im, correlation, z_im);

  frames_seen++;
  // The average starts quickly and then settles: a frames_seen of 1 gives a = 1 and discards the
  // old value, 2 gives 0.5, and a damp of 4 holds a at 0.25 from 4 on.
  const int m = std::max(1, std::min(frames_seen, config.damp));
  const float a = 1.0f / (float)m;
  const float b = 1.0f - a;
  for (int k = 0; k < H; k++) {
    const float v = (float)(correlation[k] * cepstrum_out[k] * a + product_average[k] * b);
    product_average[k] = v;
    if (record_chunk) record_chunk[k] = v;
  }
}

// Grows the solution one order at a time: a is the prediction filter, e its remaining error. For r
// = {2, 1} and rhs = {3, 3}, t starts at 1.5; then k = -0.5, e = 1.5, t[1] = 1, and t[0] is
// corrected to 1. The local arrays limit v to 16.
int EchoRemover::levinson(const double* r, const double* rhs, int v, double* t_out) {
  // The negated comparison also rejects NaN.
  if (!(std::fabs(r[0]) >= 1e-20)) return 1;
  double a[16] = {1.0}, previous[16], t[16] = {0};
  double e = r[0];
  t[0] = rhs[0] / r[0];
  for (int i = 1; i < v; i++) {
    double acc = r[i];
    for (int j = 1; j < i; j++) acc += a[j] * r[i - j];
    const double k = -acc / e;
    e *= 1 - k * k;
    if (!(std::fabs(e) >= 1e-20)) return 1;
    // The update reads the old coefficients from both ends, so it needs an unchanged copy.
    memcpy(previous, a, sizeof(a));
    for (int j = 1; j < i; j++) a[j] = previous[j] + k * previous[i - j];
    a[i] = k;
    double sum = rhs[i];
    for (int j = 0; j < i; j++) sum -= r[i - j] * t[j];
    t[i] = sum / e;
    for (int j = 0; j < i; j++) t[j] += t[i] * a[i - j];
  }
  for (int i = 0; i < v; i++) t_out[i] = t[i];
  return 0;
}

void EchoRemover::calculate_envelope(int sample_rate, int peaks, int width) {
  const int H = half_window;
  // An odd width has a centre, and 15 still fits the fixed arrays. A width of 7 gives v = 7 and w
  // = 3.
  const int v = std::min(width | 1, 15), w = v / 2;
  const double* r = correlation;
  double e0 = r[0];
  for (int i = 1; i <= w; i++) e0 += 2 * r[i];

  frames_seen++;
  const int m = std::max(1, std::min(frames_seen, config.damp));
  const float a = 1.0f / (float)m;
  // Old taps fade even if the search below finds nothing, so those of a vanished echo die out.
  for (int i = 0; i < H; i++) envelope[i] *= 1.0 - a;
  if (!(e0 >= 1e-12)) return;

  for (int i = 0; i < H; i++) search[i] = product_average[i];
  // The shortest delay searched, which keeps the strong peak around zero out: 48000 / 505 gives 95
  // samples.
  const int start = sample_rate / std::max(config.cutoff, 1);
  // Delays beyond the half window hold no valid values: nothing to search.
  if (start < 0 || start + v > H) return;
  for (int peak = 0; peak < peaks; peak++) {
    int p = start;
    double best = 0;
    for (int i = 0; i < v; i++) best += search[start + i];
    double sum = best;
    // The running sum adds the entering value and drops the leaving one. The bound keeps p + v
    // within H, as the reads and writes at p + i require.
    for (int s = start + 1; s + v <= H; s++) {
      sum += search[s + v - 1] - search[s - 1];
      if (sum > best) best = sum, p = s;
    }
    double q = 0;
    for (int i = 0; i < v; i++) q += r[p + i];
    q /= e0;
    // q compares the peak with the correlation around zero delay. Below a thousandth, the
    // remaining peaks are skipped too.
    if (q < 0.001) return;

    double t[16];
    int fallback = levinson(r, r + p, v, t);
    if (!fallback) {
      double squares = 0;
      for (int i = 0; i < v; i++) squares += t[i] * t[i];
      // Taps with a root mean square above 2, or NaN, are rejected; for v = 7 the limit is a sum
      // of squares of 28.
      if (!(std::sqrt(squares / v) <= 2)) fallback = 1;
    }
    if (fallback) {
      for (int i = 0; i < v; i++) t[i] = 0;
      t[w + 1] = q;
    }
    for (int i = 0; i < v; i++) envelope[p + i] += a * t[i];

    if (peak == peaks - 1) return;
    // Neither this echo nor its repetitions are found again.
    int o = p;
    do {
      for (int i = o; i < std::min(o + 3 * v, H); i++) search[i] = 0;
      o += p + v;
    } while (o + v < H);
  }
}

// Puts the manual tap into an otherwise empty envelope. An offset outside the half window, or a
// gain outside 0 up to but not including 1, leaves it all zero, so nothing is subtracted.
void EchoRemover::create_envelope(int) {
  memset(envelope, 0, half_window * sizeof(double));
  if (config.offset >= 0 && config.offset < half_window && config.gain >= 0 && config.gain < 1)
    envelope[config.offset] = config.gain;
}

int EchoRemover::cancel_echo(double* output, int count) {
  const int N = window_size, H = half_window;
  // Places the segment so that its last samples line up with output. With H = 512 and count = 1024
  // it starts 1536 samples before the end, and its second half covers the first 512 output
  // samples. For count up to H it is simply the newest N samples.
  const int L = std::max(N, count + H);
  const int total = audio_buffer->total();
  if (total < L) return 1;
  if (config.mode == EchoRemoverConfig::MAN) create_envelope(0);
  memcpy(env_re, envelope, H * sizeof(double));
  // The zero half keeps the circular convolution from wrapping into the segment's second half, the
  // only part used below.
  memset(env_re + H, 0, H * sizeof(double));
  fft->do_fft(N, 0, env_re, nullptr, env_re, env_im);
  fft->do_fft(N, 0, audio_buffer->data() + total - L, nullptr, seg_re, seg_im);
  for (int k = 0; k <= H; k++) {
    const double re = seg_re[k] * env_re[k] - seg_im[k] * env_im[k];
    const double im = seg_re[k] * env_im[k] + seg_im[k] * env_re[k];
    seg_re[k] = re;
    seg_im[k] = im;
  }
  for (int k = H + 1; k < N; k++) {
    seg_re[k] = seg_re[N - k];
    seg_im[k] = -seg_im[N - k];
  }
  fft->do_fft(N, 1, seg_re, seg_im, seg_re, seg_im);
  const int c = std::min(count, H);
  for (int i = 0; i < c; i++) output[i] -= seg_re[N - c + i];
  return 0;
}
