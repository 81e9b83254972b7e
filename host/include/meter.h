// The toolkit's level meter (headless: it keeps what it would show).
#pragma once

#include "nrv_api.h"
#include "toolkit.h"

// How meters label their scale.
enum { METER_DB = 0, METER_INT = 1 };

class NRV_API KT_Meter : public KT_WindowBase {
 public:
  // orientation 0: vertical, `pixels` long.  min and max are the scale's
  // ends in dB.  use_titles adds the scale's labels beside the bar, which
  // makes the meter wider.  A gain-change meter shows a gain as a bar from
  // 0 dB towards the value (up for a gain above 1, down below 1) instead of
  // a level rising from the bottom.
  KT_Meter(int x, int y, int orientation, int pixels, int min, int max, int mode = METER_DB,
           int use_titles = 0, int span = -1, int is_downmix = 0, int is_gain_change = 0);

  // Shows a linear level (a gain for gain-change meters).  over: the signal
  // clipped.  dmix: the downmix channel the reading belongs to (-1: none).
  int update(float value, int over, int dmix = -1);
  // Back to nothing: no level, no peak, no over.
  void reset(int dmix = -1);
  void reset_over() { over_count = 0; }
  void set_gain_change(int value) { gain_change = value; }

  int get_min() const { return min; }
  int get_max() const { return max; }
  int get_mode() const { return mode; }
  int get_use_titles() const { return use_titles; }
  int is_gain_change() const { return gain_change; }
  int get_pixels() const { return pixels; }
  // The reading in dB held to the scale, and the highest since the reset.
  double get_level_db() const { return level_db; }
  double get_peak_db() const { return peak_db; }
  int get_over() const { return over_count; }
  int get_updates() const { return updates; }
  // Pixels of the bar from its base (the bottom, or 0 dB for gain-change
  // meters); negative for a gain-change bar going down.
  int get_bar_pixels() const;
  // Width of a meter with or without titles.
  static int calculate_w(int use_titles);
  const char* kind() const override { return "Meter"; }

 private:
  double to_pixels(double db) const;
  int orientation, pixels, min, max, mode, use_titles, gain_change;
  double level_db, peak_db;
  int over_count = 0;
  int updates = 0;
};
