// The lookup tables of the selection and the adjustments, the fill patterns
// and the readers the kernel uses.
#include "colorsieve.h"

#include "keyframestep.h"
#include "language.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kHalfPi = M_PI / 2;

// One soft band edge: 0 below -pi/2, 1 above pi/2 and a half sine between,
// of the distance x from the edge over the width t.
struct SoftStep {
  // The width spans the whole ramp, so it reaches half of it to each side of the edge: with
  // overlap 10, x = 2.5 gives a = 0.785 and 0.85. The 1e-7 keeps overlap 0 from dividing by zero;
  // the step is then nearly hard, with 0.5 exactly on the edge.
  explicit SoftStep(float overlap) : t((float)(M_PI / ((double)overlap + 1e-7))) {}
  float operator()(float x) const {
    const float a = x * t;
    if ((double)a < -kHalfPi) return 0.0f;
    if ((double)a > kHalfPi) return 1.0f;
    return 0.5f + 0.5f * sinf(a);
  }
  float t;
};

// Rises at lo and falls at hi, as the product of two steps. For 20 to 40 with overlap 10, v = 20
// gives 0.5 and v = 30 gives 1.
struct Band {
  Band(float lo, float hi, float overlap) : lo(lo), hi(hi), step(overlap) {}
  // The band of a value whose two distances are given.
  float of(float from_lo, float from_hi) const { return step(from_lo) * (1.0f - step(from_hi)); }
  float operator()(float v) const { return of(v - lo, v - hi); }
  float lo, hi;
  SoftStep step;
};

// Sums the band moved by +360, 0, -360 and -720 degrees, so one that crosses 0 is whole. With lo
// -20 and hi 20, hue 350 falls in the copy moved up. A full band from 0 to 360 gives 0.5 + 0.5 = 1
// at its seam.
void build_hue_table(float* table, float lo, float hi, float overlap) {
  const Band band(lo, hi, overlap);
  for (int i = 0; i < COLORSIEVE_SELECT_SIZE; i++) {
    const float h = (float)i * (1.0f / 1024) * 360.0f;
    float sum = band.of(h - lo - 360.0f, h - hi - 360.0f);
    sum += band.of(h - lo, h - hi);
    sum += band.of(h - lo + 360.0f, h - hi + 360.0f);
    sum += band.of(h - lo + 720.0f, h - hi + 720.0f);
    table[i] = sum;
  }
}

// Adds the band's reflections at 0 and at 100, so a soft edge lying on an end of the scale does
// not dim that end: with lo = 0, x = 0 gets 0.5 from band(-x) and 0.5 from band(x).
void build_range_table(float* table, float lo, float hi, float overlap) {
  const Band band(lo, hi, overlap);
  for (int i = 0; i < COLORSIEVE_SELECT_SIZE; i++) {
    const float x = (float)i * (1.0f / 1024) * 100.0f;
    table[i] = band(-x) + band(x) + band((float)(200.0 - (double)x));
  }
}

float table_input(int i) { return (float)i * (1.0f / 4096) * 4.0f; }

// Entry i holds x^(1/gamma) * span + lo for x = i / 1024. The entry past the curve is a slope made
// from d, the rise of x^(1/gamma) between 0 and 0.001; gamma 1 gives d = 1, gamma 2 about 31.6.
void build_curve_table(float* table, float lo_percent, float gamma, float hi_percent) {
  const float lo = lo_percent / 100.0f;
  const float span = hi_percent / 100.0f - lo;
  const float g = 1.0f / gamma;
  const double d = 1000.0 * pow(0.001, (double)g);
  for (int i = 0; i < COLORSIEVE_ADJUST_SIZE; i++) table[i] = powf(table_input(i), g) * span + lo;
  table[COLORSIEVE_ADJUST_SIZE] = (float)-((-d) * span + lo);
}

// The table's meaning depends on gamma. Below 1 it holds a factor for x: gamma 0.5 over 0 to 100
// percent gives 0.25 / 0.5 = 0.5 at x = 0.5. From 1 up it holds an amount to add, since
// x^(1/gamma) / x would grow without bound near 0: gamma 2 with lo 0 gives 0.5 - 0.25 at x = 0.25.
void build_value_table(float* table, float lo_percent, float gamma, float hi_percent) {
  const float g = 1.0f / gamma;
  const double d = 1000.0 * pow(0.001, (double)g);
  if (gamma < 1.0f) {
    const float c = (hi_percent - lo_percent) / 100.0f;
    for (int i = 0; i < COLORSIEVE_ADJUST_SIZE; i++) {
      const float x = table_input(i);
      // At x = 0 the quotient would be 0 / 0, so the entry is set directly.
      table[i] = x > 0 ? powf(x, g) * c / x : 0.0f;
    }
    table[COLORSIEVE_ADJUST_SIZE] = (float)(d * c);
  } else {
    const float lo = lo_percent / 100.0f;
    const float s = (lo_percent + 100.0f) / 100.0f - lo;
    for (int i = 0; i < COLORSIEVE_ADJUST_SIZE; i++) {
      const float x = table_input(i);
      table[i] = powf(x, g) * s + lo - x;
    }
    table[COLORSIEVE_ADJUST_SIZE] = (float)(d * s - lo);
  }
}

// A field that changed: not equal, or no number.
bool changed(float a, float b) { return !(a == b); }

// Fill radii: the settings held to +-1000 (no number as 0) so that the
// differences and their squares stay in range; window values are unchanged.
float fill_setting(float v) { return keyframe_setting(v, -1000.0f, 1000.0f, 0.0f); }

// The radius is cut toward 0, and 0 must not reach select_setup, which would still return one step
// for it.
int pattern_of(char* pattern, float radius) {
  const int r = (int)radius;
  return r ? select_setup(pattern, r) : 0;
}

}  // namespace

float sel_lookup(float x, const float* table) {
  // Written as a negated test so that no number also becomes 0 before the cast to int.
  if (!(x > 0.0f)) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  const float a = x * 1024.0f;
  const int i = (int)a;
  const float f = a - (float)i;
  // At x = 1 this reads table[1025] with weight 0, so the table must have that entry.
  return (1.0f - f) * table[i] + f * table[i + 1];
}

float adj_lookup(float x, const float* table, float slope) {
  if (x < 0.0f) return x * slope + table[0];
  // No number fails the test above and has to be caught here, ahead of the cast.
  if (x != x) return table[0];
  const float a = x > 4.0f ? 4096.0f : x * 1024.0f;
  const int i = (int)a;
  const float f = a - (float)i;
  return (1.0f - f) * table[i] + f * table[i + 1];
}

// Walks a quarter circle from (1, |r|) down to y = 0, stepping x while inside the limit and y
// otherwise. For r = 2 the limit is 5.1 and the result is HVHV. The sign of r only selects upper
// or lower case. No terminator is written, so the returned length is the pattern's only end.
int select_setup(char* pattern, int r) {
  const char grow = r > 0 ? 'H' : 'h', down = r > 0 ? 'V' : 'v';
  int x = 1, y = r < 0 ? -r : r, n = 0;
  const float limit = (float)((double)r * r + 1.1);
  for (;;) {
    char letter;
    if ((float)(x * x + y * y) < limit) {
      letter = grow;
      x++;
    } else if (y == 0) {
      return n;
    } else {
      letter = down;
      y--;
    }
    if (n == COLORSIEVE_PATTERN_SIZE) {
      fputs(_("Internal error; pattern array overflow\n"), stderr);
      return COLORSIEVE_PATTERN_SIZE;
    }
    pattern[n++] = letter;
  }
}

// Hue comes out in sixths of a circle: (0.2, 0.8, 0.4) gives 2 + 0.2 / 0.6 = 2.33, which is 140
// degrees. Pure red gives 6, not 0.
void colorsieve_hsv(float r, float g, float b, float& h, float& s, float& v) {
  float mx, mn;
  if (g > r) {
    if (r > b) {
      mx = g, mn = b, h = 2 + (b - r) / (g - b);
    } else if (g > b) {
      mx = g, mn = r, h = 2 + (b - r) / (g - r);
    } else {
      mx = b, mn = r, h = 4 + (r - g) / (b - r);
    }
  } else if (g > b) {
    mx = r, mn = b, h = (g - b) / (r - b);
  } else if (r > b) {
    mx = r, mn = g, h = 6 + (g - b) / (r - g);
  } else {
    // Greys end here with both differences 0; the 0.0001 avoids 0 / 0 and gives hue 4.
    mx = b, mn = g, h = (float)(4 + (double)(r - g) / ((double)(b - g) + 0.0001));
  }
  v = mx;
  // The constants differ by 1, so full colour at value 1 gives saturation 1, and black still has a
  // divisor above 0.
  s = 1.1254902f * ((mx - mn) / (fabsf(mx) + 0.1254902f));
}

// Rebuilds just the tables whose settings differ from a snapshot. The adjustments have a snapshot
// of their own: a call without them still refreshes lookup_config, and with one shared copy a
// change to a curve would then be missed by the next call that asks for it.
void ColorsieveMain::update_lookups(int with_adjustments) {
  std::lock_guard<std::mutex> guard(lookup_lock);
  ColorsieveConfig& c = config;
  ColorsieveConfig& l = lookup_config;
  if (changed(c.hue_lo, l.hue_lo) || changed(c.hue_hi, l.hue_hi) ||
      changed(c.hue_overlap, l.hue_overlap))
    build_hue_table(hue_select_table, c.hue_lo, c.hue_hi, c.hue_overlap);
  if (changed(c.saturation_lo, l.saturation_lo) || changed(c.saturation_hi, l.saturation_hi) ||
      changed(c.saturation_overlap, l.saturation_overlap))
    build_range_table(saturation_select_table, c.saturation_lo, c.saturation_hi,
                      c.saturation_overlap);
  if (changed(c.value_lo, l.value_lo) || changed(c.value_hi, l.value_hi) ||
      changed(c.value_overlap, l.value_overlap))
    build_range_table(value_select_table, c.value_lo, c.value_hi, c.value_overlap);

  if (with_adjustments) {
    ColorsieveConfig& a = adjust_config;
    auto curve_changed = [](float lo, float gamma, float hi, float alo, float agamma, float ahi) {
      return changed(lo, alo) || changed(gamma, agamma) || changed(hi, ahi);
    };
    if (curve_changed(c.saturation_adjust_lo, c.saturation_adjust_gamma, c.saturation_adjust_hi,
                      a.saturation_adjust_lo, a.saturation_adjust_gamma, a.saturation_adjust_hi))
      build_curve_table(saturation_adjust_table, c.saturation_adjust_lo, c.saturation_adjust_gamma,
                        c.saturation_adjust_hi);
    if (curve_changed(c.value_adjust_lo, c.value_adjust_gamma, c.value_adjust_hi,
                      a.value_adjust_lo, a.value_adjust_gamma, a.value_adjust_hi))
      build_value_table(value_adjust_table, c.value_adjust_lo, c.value_adjust_gamma,
                        c.value_adjust_hi);
    if (curve_changed(c.red_adjust_lo, c.red_adjust_gamma, c.red_adjust_hi, a.red_adjust_lo,
                      a.red_adjust_gamma, a.red_adjust_hi))
      build_curve_table(red_adjust_table, c.red_adjust_lo, c.red_adjust_gamma, c.red_adjust_hi);
    if (curve_changed(c.green_adjust_lo, c.green_adjust_gamma, c.green_adjust_hi,
                      a.green_adjust_lo, a.green_adjust_gamma, a.green_adjust_hi))
      build_curve_table(green_adjust_table, c.green_adjust_lo, c.green_adjust_gamma,
                        c.green_adjust_hi);
    if (curve_changed(c.blue_adjust_lo, c.blue_adjust_gamma, c.blue_adjust_hi, a.blue_adjust_lo,
                      a.blue_adjust_gamma, a.blue_adjust_hi))
      build_curve_table(blue_adjust_table, c.blue_adjust_lo, c.blue_adjust_gamma, c.blue_adjust_hi);
    a.copy_from(c);
  }

  if (c.fill_erode != l.fill_erode || changed(c.fill_lo, l.fill_lo) ||
      changed(c.fill_mid, l.fill_mid) || changed(c.fill_hi, l.fill_hi)) {
    for (int& n : fill_pattern_length) n = 0;
    const float lo = fill_setting(c.fill_lo), mid = fill_setting(c.fill_mid),
                hi = fill_setting(c.fill_hi);
    // Grow first, or shrink first when eroding.
    const float first = c.fill_erode ? lo : hi, second = c.fill_erode ? hi : lo;
    // Each pattern covers the difference to the next radius, so the signed steps add up to mid.
    // For lo -2, mid 1, hi 3 they are 3, -5, 3 when growing first and -2, 5, -2 when eroding
    // first. If the second radius is 0, the first step goes straight on to mid.
    fill_pattern_length[0] = pattern_of(fill_pattern[0], first);
    if (second == 0) {
      fill_pattern_length[1] = pattern_of(fill_pattern[1], mid - first);
    } else {
      fill_pattern_length[1] = pattern_of(fill_pattern[1], second - first);
      fill_pattern_length[2] = pattern_of(fill_pattern[2], mid - second);
    }
  }
  // Last, because the comparisons above need the previous settings.
  l.copy_from(c);
}

namespace {
float table_alpha(const float* table, float p) {
  if (!(p >= 0.0f)) p = 0.0f;
  if (p > 1024.0f) p = 1024.0f;
  const float i = floorf(p);
  const int k = (int)i;
  return (i + 1 - p) * table[k] + (p - i) * table[k + 1];
}
}  // namespace

// Takes degrees: 2.8444448 is 1024 / 360. An inactive criterion gives 1 and so excludes nothing.
float ColorsieveMain::hue_select_alpha(float hue) {
  return config.hue_active ? table_alpha(hue_select_table, hue * 2.8444448f) : 1.0f;
}

float ColorsieveMain::sat_select_alpha(float s) {
  return config.saturation_active ? table_alpha(saturation_select_table, s * 1024.0f) : 1.0f;
}

float ColorsieveMain::val_select_alpha(float v) {
  return config.value_active ? table_alpha(value_select_table, v * 1024.0f) : 1.0f;
}

// finish_phase receives the held lock itself, so task_lock is already taken when it starts.
void ColorsieveEngine::wait_task() {
  std::unique_lock<std::mutex> lock(task_lock);
  finish_phase(lock);
}
