#include "resample.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Kernel table points per zero crossing; the kernel between two points is
// interpolated linearly.
constexpr int table_steps = 512;
// Input samples read (and at most held beyond the kernel's reach) at a time.
constexpr int64 read_block = 65536;

double bessel_i0(double x) {
  double sum = 1, term = 1;
  const double q = x * x / 4;
  for (int k = 1; k < 200; k++) {
    term *= q / ((double)k * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// sinc(x) * kaiser(x / zero_crossings) for x = 0, 1 / table_steps, ...
const std::vector<double>& kernel_table() {
  static const std::vector<double> table = [] {
    const int z = Resample::zero_crossings;
    std::vector<double> t((size_t)z * table_steps + 2, 0.0);
    const double norm = bessel_i0(Resample::kaiser_beta);
    for (int j = 0; j <= z * table_steps; j++) {
      const double x = (double)j / table_steps;
      const double u = x / z;
      const double sinc = j == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
      const double window = bessel_i0(Resample::kaiser_beta * std::sqrt(std::max(0.0, 1 - u * u))) / norm;
      t[j] = sinc * window;
    }
    return t;
  }();
  return table;
}

// a - b held to the range of int64.
int64 difference(int64 a, int64 b) {
  int64 d;
  if (!__builtin_sub_overflow(a, b, &d)) return d;
  return a < b ? INT64_MIN : INT64_MAX;
}

int64 gcd64(int64 a, int64 b) {
  while (b) {
    const int64 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

Resample::Resample() : table(kernel_table()) {}

Resample::~Resample() { delete scratch; }

int Resample::read_samples(Samples* buffer, int64, int64 count, int) {
  if (buffer && count > 0) memset(buffer->get_data(), 0, count * sizeof(double));
  return 0;
}

void Resample::reset() {
  started = 0;
  history_start = 0;
  history_size = 0;
  next_read = 0;
  anchor_position = 0;
  anchor_whole = 0;
  anchor_frac = 0;
}

double Resample::kernel(double x) const {
  const double at = x * table_steps;
  const int i = (int)at;
  if (i >= zero_crossings * table_steps) return 0;
  const double f = at - i;
  return table[i] + (table[i + 1] - table[i]) * f;
}

void Resample::time_at(int64 offset, int64& whole, double& frac) const {
  // offset: output samples from the anchor in the stream's direction.
  const __int128 num = (__int128)offset * in_rate;
  __int128 q = num / out_rate, r = num % out_rate;
  if (r < 0) {
    r += out_rate;
    q -= 1;
  }
  whole = anchor_whole + (int64)q;
  frac = anchor_frac + (double)r / (double)out_rate;
  if (frac >= 1) {
    whole++;
    frac -= 1;
  }
}

void Resample::fetch(int64 lo, int64 hi, int direction) {
  auto drop_before = [&](int64 first) {
    if (first <= history_start) return;
    const int64 drop = std::min(first, history_start + history_size) - history_start;
    if (drop <= 0) return;
    memmove(history.data(), history.data() + drop, (size_t)(history_size - drop) * sizeof(double));
    history_start += drop;
    history_size -= drop;
  };
  drop_before(lo);
  while (next_read <= hi) {
    const int64 n = std::min(hi + 1 - next_read, read_block);
    if (!scratch) scratch = new Samples(n);
    if (scratch->get_allocated() < n) scratch->allocate(n);
    scratch->set_offset(0);
    read_samples(scratch, next_read, n, direction);
    if ((int64)history.size() < history_size + n) history.resize((size_t)(history_size + n));
    memcpy(history.data() + history_size, scratch->get_data(), (size_t)n * sizeof(double));
    history_size += n;
    next_read += n;
    drop_before(lo);
  }
}

int Resample::resample(Samples* output, int64 count, int in_rate_arg, int out_rate_arg,
                       int64 out_position, int direction) {
  direction = direction ? 1 : 0;
  if (count < 0) count = 0;
  int failed = 0;
  if (count > 0 && (!output || output->get_allocated() - output->get_offset() < count)) {
    if (output) {
      const int64 room = output->get_allocated() - output->get_offset();
      if (room > 0) memset(output->get_data(), 0, (size_t)room * sizeof(double));
    }
    return 1;
  }
  if (in_rate_arg <= 0 || out_rate_arg <= 0) {
    if (count > 0) memset(output->get_data(), 0, (size_t)count * sizeof(double));
    return 1;
  }
  int64 in = in_rate_arg, out = out_rate_arg;
  // Held to 1 / max_ratio .. max_ratio.
  if ((double)out > (double)in * max_ratio) out = (int64)(in * max_ratio);
  if ((double)in > (double)out * max_ratio) in = (int64)(out * max_ratio);
  const int64 g = gcd64(in, out);
  in /= g;
  out /= g;

  if (started && direction != last_direction) reset();
  const int64 sign = direction ? -1 : 1;
  // Output samples from the anchor in the stream's direction.
  int64 first_offset = 0;
  if (started) {
    const int64 d = difference(out_position, anchor_position);
    if (d < -max_jump || d > max_jump) {
      // Positions this far apart are no stream: start afresh here.
      reset();
    } else {
      first_offset = d * sign;
    }
  }
  if (started && count > 0) {
    // Nor is a call whose input lies far past what was read.
    int64 whole;
    double frac;
    time_at(first_offset, whole, frac);
    if (whole - next_read > max_jump) reset();
  }
  if (!started) {
    started = 1;
    last_direction = direction;
    anchor_position = out_position;
    anchor_whole = 0;
    anchor_frac = 0;
    in_rate = in;
    out_rate = out;
    first_offset = 0;
  } else if (in != in_rate || out != out_rate) {
    // The stream goes on from this call's position at the new ratio.
    int64 whole;
    double frac;
    time_at(first_offset, whole, frac);
    anchor_position = out_position;
    anchor_whole = whole;
    anchor_frac = frac;
    in_rate = in;
    out_rate = out;
    first_offset = 0;
  }
  if (count == 0) return failed;

  const double fc = cutoff * std::min(1.0, (double)out_rate / (double)in_rate);
  const double reach = zero_crossings / fc;
  const int64 taps = (int64)std::ceil(reach);
  const bool exact = in_rate == out_rate;
  // Output samples per chunk, so that a chunk needs about read_block input
  // samples besides the kernel's reach.
  const int64 chunk = std::max<int64>(1, (int64)((double)read_block * out_rate / in_rate));
  const int64 step_whole = in_rate / out_rate, step_rest = in_rate % out_rate;
  double* dst = output->get_data();
  // Without a fraction left over from a change of ratio, output sample
  // phases are rest / out_rate: their taps can be made once per ratio.
  const bool use_bank = !exact && anchor_frac == 0 && out_rate * 2 * taps <= bank_limit;
  if (use_bank && (bank_in != in_rate || bank_out != out_rate || bank_taps != taps)) {
    bank.assign((size_t)(out_rate * 2 * taps), 0.0);
    for (int64 r = 0; r < out_rate; r++) {
      const double f = (double)r / (double)out_rate;
      for (int64 j = 0; j < 2 * taps; j++) {
        // Tap j of an output sample at input time whole + f lies at
        // distance (taps - 1 - j) + f from it.
        const double d = std::fabs((double)(taps - 1 - j) + f) * fc;
        bank[(size_t)(r * 2 * taps + j)] = kernel(d);
      }
    }
    bank_in = in_rate;
    bank_out = out_rate;
    bank_taps = taps;
  }

  for (int64 done = 0; done < count;) {
    const int64 k = std::min(chunk, count - done);
    int64 whole, last_whole;
    double frac, last_frac;
    time_at(first_offset + done, whole, frac);
    time_at(first_offset + done + k - 1, last_whole, last_frac);
    fetch(whole - taps, last_whole + taps + 1, direction);
    // The input time stepped sample by sample: base + (anchor_frac + rest /
    // out_rate), as time_at gives it.
    const __int128 num = (__int128)(first_offset + done) * in_rate;
    __int128 q = num / out_rate, r = num % out_rate;
    if (r < 0) {
      r += out_rate;
      q -= 1;
    }
    int64 base = anchor_whole + (int64)q, rest = (int64)r;
    const double* h = history.data();
    const int64 h0 = history_start, h1 = history_start + history_size;
    for (int64 i = 0; i < k; i++) {
      whole = base;
      frac = anchor_frac + (double)rest / (double)out_rate;
      if (frac >= 1) {
        whole++;
        frac -= 1;
      }
      double value = 0;
      if (exact && frac == 0) {
        if (whole >= h0 && whole < h1) value = h[whole - h0];
      } else if (use_bank) {
        // Tap j is input sample whole - taps + 1 + j.
        const int64 first = whole - taps + 1;
        const int64 n0 = std::max(first, h0), n1 = std::min(whole + taps, h1 - 1);
        const double* c = bank.data() + rest * 2 * taps + (n0 - first);
        const double* x = h + (n0 - h0);
        for (int64 j = 0, m = n1 - n0; j <= m; j++) value += x[j] * c[j];
        value *= fc;
      } else {
        const int64 n0 = std::max(whole - taps + 1, h0);
        const int64 n1 = std::min(whole + taps, h1 - 1);
        for (int64 n = n0; n <= n1; n++) {
          const double d = std::fabs((double)(whole - n) + frac) * fc;
          value += h[n - h0] * kernel(d);
        }
        value *= fc;
      }
      dst[done + i] = value;
      base += step_whole;
      rest += step_rest;
      if (rest >= out_rate) {
        rest -= out_rate;
        base++;
      }
    }
    done += k;
  }
  return failed;
}
