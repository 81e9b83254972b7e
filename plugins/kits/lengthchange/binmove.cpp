/*
 * Moves bins in place, upwards through the spectrum for a scale below 1 and downwards for one
 * above, so that no bin is overwritten before it has been read.
 */
#include "binmove.h"

#include "fft.h"

#include <cmath>

int pitch_lowest_bin(int n, int sample_rate) {
  if (sample_rate <= 0) return 1;
  // For 4096 values at 44100 Hz, bins are 21.5 Hz apart: 20 / 21.5 + 0.5 = 1.43, giving bin 2.
  const double lowest = 20.0 / (2.0 * sample_rate / n) + 0.5;
  return (int)lowest + 1;
}

void pitch_move_bins(double* real, double* imaginary, int n, int sample_rate, double scale) {
  const int half = n / 2;
  const int lowest = pitch_lowest_bin(n, sample_rate);
  auto move = [&](int i) {
    // Targets are counted in 64 bits: a large scale drops its bins.
    const double t = i * scale + 0.5;
    const long long target = t >= (double)half + 1 ? (long long)half + 1 : (long long)t;
    // A bin that stays put must leave here, or the clearing below would wipe it.
    if (target == i) return;
    if (target <= half) {
      real[target] = real[i];
      imaginary[target] = imaginary[i];
    }
    real[i] = 0;
    imaginary[i] = 0;
  };
  if (scale < 1 && scale >= 0) {
    for (int i = lowest; i < half; i++) move(i);
  } else if (scale > 1) {
    for (int i = half - 1; i >= lowest; i--) move(i);
  }
  FFT::symmetry(n, real, imaginary);
}
