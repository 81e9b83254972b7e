#include "fft.h"
#include "samples.h"

#include <cmath>
#include <cstring>

// -- FFT ------------------------------------------------------------------------

FFT::FFT() {}
FFT::~FFT() {}

int FFT::update_progress(int) { return 0; }

void FFT::make_table(unsigned int samples) {
  if (table_size == samples) return;
  cos_table.resize(samples / 2);
  sin_table.resize(samples / 2);
  for (unsigned int k = 0; k < samples / 2; k++) {
    double a = 2.0 * M_PI * (double)k / (double)samples;
    cos_table[k] = std::cos(a);
    sin_table[k] = std::sin(a);
  }
  table_size = samples;
}

int FFT::do_fft(unsigned int samples, int inverse, double* real_in, double* imag_in,
                double* real_out, double* imag_out) {
  if (samples < 2 || (samples & (samples - 1)) != 0 || !real_in || !real_out || !imag_out) return 1;
  make_table(samples);
  if (real_out != real_in) memmove(real_out, real_in, samples * sizeof(double));
  if (!imag_in) memset(imag_out, 0, samples * sizeof(double));
  else if (imag_out != imag_in) memmove(imag_out, imag_in, samples * sizeof(double));

  // Bit-reversed order.
  for (unsigned int i = 1, j = 0; i < samples; i++) {
    unsigned int bit = samples >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(real_out[i], real_out[j]);
      std::swap(imag_out[i], imag_out[j]);
    }
  }
  const double sign = inverse ? 1.0 : -1.0;
  for (unsigned int len = 2; len <= samples; len <<= 1) {
    const unsigned int half = len >> 1, step = samples / len;
    for (unsigned int start = 0; start < samples; start += len) {
      for (unsigned int k = 0; k < half; k++) {
        const double wr = cos_table[k * step], wi = sign * sin_table[k * step];
        const unsigned int a = start + k, b = a + half;
        const double tr = real_out[b] * wr - imag_out[b] * wi;
        const double ti = real_out[b] * wi + imag_out[b] * wr;
        real_out[b] = real_out[a] - tr;
        imag_out[b] = imag_out[a] - ti;
        real_out[a] += tr;
        imag_out[a] += ti;
      }
    }
  }
  if (inverse) {
    const double scale = 1.0 / samples;
    for (unsigned int i = 0; i < samples; i++) {
      real_out[i] *= scale;
      imag_out[i] *= scale;
    }
  }
  return 0;
}

int FFT::symmetry(int size, double* freq_real, double* freq_imag) {
  const int h = size / 2;
  for (int i = h + 1; i < size; i++) {
    freq_real[i] = freq_real[size - i];
    freq_imag[i] = -freq_imag[size - i];
  }
  return 0;
}

int fft_nearest_window_size(int size, int min_size, int max_size) {
  if (size <= min_size) return min_size;
  if (size >= max_size) return max_size;
  int lower = min_size;
  while (lower <= max_size / 2 && lower * 2 <= size) lower *= 2;
  return size - lower <= lower * 2 - size ? lower : lower * 2;
}

// -- CrossfadeFFT -------------------------------------------------------------------

CrossfadeFFT::CrossfadeFFT() {}

CrossfadeFFT::~CrossfadeFFT() { delete input; }

int CrossfadeFFT::initialize(int size, int band_count) {
  if (size < 4 || (size & (size - 1)) != 0 || band_count < 1) return 1;
  window_size = size;
  half_window = size / 2;
  bands = band_count;
  shape.resize(size);
  for (int i = 0; i < size; i++) shape[i] = std::sin(M_PI * (i + 0.5) / size);
  spectrum_real.assign(size, 0);
  spectrum_imag.assign(size, 0);
  saved_real.assign(size, 0);
  saved_imag.assign(size, 0);
  time_real.assign(size, 0);
  time_imag.assign(size, 0);
  freq_real = spectrum_real.data();
  freq_imag = spectrum_imag.data();
  output_real = time_real.data();
  output_imag = time_imag.data();
  accum.assign(bands, std::vector<double>());
  delete input;
  input = new Samples(size);
  primed = 0;
  return 0;
}

int CrossfadeFFT::read_samples(int64, int samples, Samples* buffer) {
  memset(buffer->get_data(), 0, samples * sizeof(double));
  return 0;
}
int CrossfadeFFT::signal_process() { return 0; }
int CrossfadeFFT::post_process() { return 0; }
int CrossfadeFFT::signal_process(int) { return signal_process(); }
int CrossfadeFFT::post_process(int) { return post_process(); }

void CrossfadeFFT::delete_fft() { primed = 0; }

int CrossfadeFFT::process_buffer(int64 output_sample, int64 size, Samples* output, int direction) {
  Samples* outputs[1] = {output};
  return process_buffer(output_sample, size, output ? outputs : nullptr, direction);
}

void CrossfadeFFT::process_window(Samples** output) {
  const int64 sign = last_direction ? -1 : 1;
  double* in = input->get_data();
  read_samples(origin + sign * window_start, window_size, input);
  for (int i = 0; i < window_size; i++) time_real[i] = in[i] * shape[i];
  do_fft(window_size, 0, time_real.data(), nullptr, spectrum_real.data(), spectrum_imag.data());
  if (bands > 1) {
    saved_real = spectrum_real;
    saved_imag = spectrum_imag;
  }
  const int64 at = window_start - accum_start;
  for (int b = 0; b < bands; b++) {
    if (b > 0) {
      spectrum_real = saved_real;
      spectrum_imag = saved_imag;
    }
    signal_process(b);
    if (!output) continue;
    do_fft(window_size, 1, spectrum_real.data(), spectrum_imag.data(), time_real.data(),
           time_imag.data());
    for (int i = 0; i < window_size; i++) time_real[i] *= shape[i];
    post_process(b);
    double* acc = accum[b].data() + at;
    for (int i = 0; i < window_size; i++) acc[i] += time_real[i];
  }
}

int CrossfadeFFT::process_buffer(int64 output_sample, int64 size, Samples** output,
                                 int direction) {
  if (!window_size) return 1;
  if (size <= 0) return 0;
  direction = direction ? 1 : 0;
  const int64 sign = direction ? -1 : 1;
  if (!primed || direction != last_direction || output_sample != origin + sign * next_offset) {
    primed = 1;
    last_direction = direction;
    origin = output_sample;
    next_offset = 0;
    accum_start = window_start = -half_window;
    for (auto& a : accum) std::fill(a.begin(), a.end(), 0.0);
  }
  // Everything before the next window's start is complete.
  const size_t need = (size_t)(next_offset - accum_start + size + window_size + half_window);
  for (auto& a : accum)
    if (a.size() < need) a.resize(need, 0.0);
  while (window_start < next_offset + size) {
    process_window(output);
    window_start += half_window;
  }
  const int64 first = next_offset - accum_start;
  if (output) {
    for (int b = 0; b < bands; b++)
      if (output[b]) memcpy(output[b]->get_data(), accum[b].data() + first, size * sizeof(double));
  }
  const int64 shift = first + size;
  for (auto& a : accum) {
    memmove(a.data(), a.data() + shift, (a.size() - shift) * sizeof(double));
    std::fill(a.end() - shift, a.end(), 0.0);
  }
  accum_start += shift;
  next_offset += size;
  return 0;
}

unsigned int FFT::samples_to_bits(unsigned int samples) {
  unsigned int bits = 0;
  while (bits < 31 && (1u << bits) < samples) bits++;
  return bits;
}
