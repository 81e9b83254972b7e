/*
 * Turns a value into decibels, holds it within min to max, tracks its peak and converts it to a
 * bar length in pixels. A level meter's bar grows from min, a gain-change meter's from 0 dB, so
 * the latter can be negative.
 */
#include "meter.h"

#include "db.h"

#include <algorithm>
#include <cmath>

KT_Meter::KT_Meter(int x, int y, int orientation, int pixels, int min, int max, int mode,
                   int use_titles, int, int, int is_gain_change)
    : KT_WindowBase(x, y, orientation ? pixels : calculate_w(use_titles),
                    orientation ? calculate_w(use_titles) : pixels),
      orientation(orientation),
      pixels(pixels),
      min(std::min(min, max)),
      max(std::max(min, max)),
      mode(mode),
      use_titles(use_titles),
      gain_change(is_gain_change) {
  reset();
}

int KT_Meter::calculate_w(int use_titles) { return use_titles ? 40 : 16; }

int KT_Meter::update(float value, int over, int) {
  double db = DB::todb(value);
  // Silence goes to the bottom even where min lies below DB::silence.
  if (!gain_change && db <= DB::silence) db = min;
  level_db = std::clamp(db, (double)min, (double)max);
  // A gain-change peak is the largest distance from 0 dB in either direction, so -6 replaces +4.
  if (gain_change ? std::fabs(level_db) > std::fabs(peak_db) : level_db > peak_db) peak_db = level_db;
  if (over) over_count++;
  updates++;
  return 0;
}

void KT_Meter::reset(int) {
  // Nothing for a level meter is the bottom; for a gain-change meter unity.
  level_db = peak_db = gain_change ? std::clamp(0.0, (double)min, (double)max) : (double)min;
  over_count = 0;
}

double KT_Meter::to_pixels(double db) const {
  if (max == min) return 0;
  return (db - min) * pixels / (max - min);
}

int KT_Meter::get_bar_pixels() const {
  // With a range of -20 to 20 over 200 pixels, a gain change of -5 dB gives 75 - 100 = -25.
  double base = gain_change ? to_pixels(std::clamp(0.0, (double)min, (double)max)) : 0.0;
  return (int)std::lround(to_pixels(level_db) - base);
}
