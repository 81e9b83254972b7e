// Levels in decibels and the host's logarithmic frequency scale.
#pragma once

#include "nrv_api.h"

class NRV_API DB {
 public:
  // The level that counts as silence: this and everything below it.
  static constexpr double silence = -96.0;
  // An object for plug-ins that keep one: infinity_db is the level they
  // treat as silence (the conversions below are the same for every object).
  explicit DB(double infinity_db = silence) : infinity_db(infinity_db) {}
  double infinity_db;
  // Linear factor of a level; 0 for silence and below.
  static double fromdb(double db);
  // Level of a linear magnitude; silence for magnitudes at or below the
  // silence factor, zero, negative values and NaN.
  static double todb(double value);
};

// The frequency scale of the meters and equalisers: steps 0 .. 1024, step 0
// at 20 Hz and step 1024 (the top) at 20000 Hz, equal ratios between steps.
// Every lookup is guarded: steps below 0 answer 20 Hz, steps above the top
// answer the top frequency.
class NRV_API Freq {
 public:
  static constexpr int total = 1024;
  static constexpr double lowest = 20.0;
  static constexpr double highest = 20000.0;
  // Frequency of a step, rounded to a whole Hz.
  static int tofreq(int step);
  static double tofreq_f(double step);
  // The largest step below the top whose frequency is at most freq: 0 below
  // 20 Hz, total - 1 from there to the top and beyond it.
  static int fromfreq(int freq);
  // Fractional step of a frequency, held to 0 .. 1024.
  static double fromfreq_f(double freq);
};
