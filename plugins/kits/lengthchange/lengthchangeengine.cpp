/*
 * Stretches sound by laying fixed-size windows end to end in the output and reading each from the
 * input at its output position divided by scale. process appends input, overlays every window that
 * fits and drops input the next window no longer needs; read_output then takes finished samples
 * from the front. input_sample and output_sample are the stream positions of the first sample held
 * in each buffer. Behind the output_size finished samples lies a tail of window_skirt samples,
 * into which the next window fades.
 */
#include "lengthchangeengine.h"

#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

LengthChangeEngine::LengthChangeEngine(double scale, int sample_rate, int window_time)
    : window_time(0), sample_rate(0), window_size(1), window_skirt(0), scale(1) {
  reset();
  update(scale, sample_rate, window_time);
}

LengthChangeEngine::~LengthChangeEngine() {
  delete[] output;
  delete[] input;
}

void LengthChangeEngine::update(double scale, int sample_rate, int window_time) {
  if (std::isnan(scale)) scale = 1;
  this->scale = std::min(std::max(scale, min_scale), max_scale);
  this->sample_rate = sample_rate;
  this->window_time = window_time;
  // The product is taken in 64 bits, as a high rate times a long window can overflow an int.
  const int64 size = (int64)sample_rate * window_time / 1000;
  // At least one sample, and room for a window and its tail in an int.
  window_size = (int)std::min<int64>(std::max<int64>(size, 1), 1 << 28);
  window_skirt = window_size / 2;
  delete[] output;
  delete[] input;
  output = input = nullptr;
  output_allocation = input_allocation = 0;
}

void LengthChangeEngine::reset() {
  input_size = 0;
  input_sample = 0;
  output_size = 0;
  output_sample = 0;
}

int LengthChangeEngine::process(Samples* in, int count) {
  if (count < 0) count = 0;
  if (!input || input_allocation < input_size + count) {
    double* grown = new double[input_size + count];
    if (input_size) memcpy(grown, input, input_size * sizeof(double));
    delete[] input;
    input = grown;
    input_allocation = input_size + count;
  }
  if (count) memcpy(input + input_size, in->get_data(), count * sizeof(double));
  input_size += count;

  int64 position = (int64)((double)(output_sample + output_size) / scale);
  int64 offset = position - input_sample;
  while (offset + window_size + window_skirt <= input_size) {
    const int need = output_size + window_size + window_skirt;
    if (need > output_allocation) {
      // The zeros give the first window silence to fade in from.
      double* grown = new double[need]();
      // The tail behind the finished samples is copied too, since the overlay below blends with
      // it.
      if (output) memcpy(grown, output, (output_size + window_skirt) * sizeof(double));
      delete[] output;
      output = grown;
      output_allocation = need;
    }
    overlay(output + output_size, input + offset, window_size, window_skirt);
    output_size += window_size;
    // At scale 2 with windows of 1764, the second window starts at output 1764 and reads from
    // input 882.
    position = (int64)((double)(output_sample + output_size) / scale);
    offset = position - input_sample;
  }
  if (offset < input_size) {
    // offset is never below 0: the position never decreases.
    const int64 keep = input_size - offset;
    if (offset > 0) memmove(input, input + offset, keep * sizeof(double));
    input_size = (int)keep;
    input_sample = position;
  } else {
    // The next window starts beyond the input received so far (a scale
    // below 1): nothing held is ever used again, and later input counts
    // from behind it until the window start falls inside.
    input_sample += input_size;
    input_size = 0;
  }
  return output_size;
}

void LengthChangeEngine::overlay(double* out, double* in, int size, int skirt) {
  for (int i = 0; i < skirt; i++) {
    const double w = (double)i / skirt;
    out[i] = out[i] * (1 - w) + in[i] * w;
  }
  for (int i = skirt; i < size; i++) out[i] = in[i];
  // This tail continues the window's input and is not counted as finished, because the next
  // overlay still changes it.
  for (int i = size; i < size + skirt; i++) out[i] = in[i];
}

void LengthChangeEngine::read_output(Samples* out, int count) {
  count = std::min(std::max(count, 0), output_size);
  if (!count) return;
  memcpy(out->get_data(), output, count * sizeof(double));
  // The tail moves along with the unread samples, so it stays directly behind them.
  memmove(output, output + count, (output_size + window_skirt - count) * sizeof(double));
  output_size -= count;
  output_sample += count;
}

int LengthChangeEngine::get_output_size() { return output_size; }
double* LengthChangeEngine::get_samples() { return output; }
