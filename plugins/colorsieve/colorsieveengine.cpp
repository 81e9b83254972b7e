// The worker pool of a frame: phases separated by a barrier, the strip
// pipeline (input, selection, adjustments, output, histograms) and the
// preparation of the hue histogram for the window.
#include "colorsieve.h"

#include "colormodels.h"
#include "colorsievehsv.h"
#include "colorsievevector.h"
#include "vframe.h"

#include <cmath>
#include <algorithm>
#include <cstring>

namespace {

constexpr int kStrip = 256;
// The most bytes of pixels a package copies from the frame in one piece.
constexpr size_t kPieceBytes = 16 * 1024;
constexpr float kTiny = 0.00001f;

// Byte clamp: below 0 (or no number) 0, above 255 255, else truncated.
inline int clamp_byte(float x) {
  if (!(x > 0.0f)) return 0;
  if (x > 255.0f) return 255;
  return (int)x;
}

// Histogram bin of b: 0 below 0 (and for no number), 1536 above.
inline int bin_of(float b) {
  if (!(b > 0.0f)) return 0;
  if (b > 1536.0f) return 1536;
  return (int)b;
}

// x wrapped into [0, period).
inline float wrap(float x, float period) {
  if (!std::isfinite(x)) return 0.0f;
  float r = fmodf(x, period);
  if (r < 0) r += period;
  if (r >= period) r -= period;
  return r;
}

// Whether an adjustment group changes anything.
inline bool curve_in_use(int active, float lo, float gamma, float hi) {
  return active && !(lo == 0.0f && hi == 100.0f && gamma == 1.0f);
}

// Sector and fraction of a hue; a hue outside 0..6 (or no number) takes
// sector 0 with the fraction the spacing gives, within 0..1.
inline void sector_of(float hue, int& k, float& f) {
  if (hue >= 0.0f && hue < 6.0f) {
    k = (int)hue;
    f = hue - (float)k;
  } else if (hue >= 6.0f && hue < 1e6f) {
    k = (int)hue;
    f = hue - (float)k;
    k = 0;
  } else {
    k = 0;
    f = 0.0f;
  }
}

// Distances of red, green and blue below the maximum, for chroma c.
inline void distances(int k, float f, float c, float& dr, float& dg, float& db) {
  switch (k) {
    case 1: dr = c * f, dg = 0, db = c; break;
    case 2: dr = c, dg = 0, db = c * (1 - f); break;
    case 3: dr = c, dg = c * f, db = 0; break;
    case 4: dr = c * (1 - f), dg = c, db = 0; break;
    case 5: dr = 0, dg = c, db = c * f; break;
    default: dr = 0, dg = c * (1 - f), db = c; break;
  }
}

// What a call of process_package reads once from the configuration.
struct Settings {
  explicit Settings(ColorsieveMain* client, int window_open) : c(client->config) {
    hue_on = c.hue_active && !(c.hue_lo == 0.0f && c.hue_hi == 360.0f);
    sat_on = c.saturation_active && !(c.saturation_lo == 0.0f && c.saturation_hi == 100.0f);
    val_on = c.value_active && !(c.value_lo == 0.0f && c.value_hi == 100.0f);
    gui = window_open;
    mark_shown = c.mark && gui;
    selecting = (hue_on || sat_on || val_on) && (c.active || mark_shown);
    // The fill: a restricted selection in play and something to grow,
    // shrink or feather.
    fill = selecting && c.fill_active &&
           (c.fill_lo != 0.0f || c.fill_hi != 0.0f || c.fill_feather != 0.0f);
    red_on = curve_in_use(c.red_adjust_active, c.red_adjust_lo, c.red_adjust_gamma, c.red_adjust_hi);
    green_on = curve_in_use(c.green_adjust_active, c.green_adjust_lo, c.green_adjust_gamma,
                            c.green_adjust_hi);
    blue_on = curve_in_use(c.blue_adjust_active, c.blue_adjust_lo, c.blue_adjust_gamma,
                           c.blue_adjust_hi);
    satadj_on = curve_in_use(c.saturation_adjust_active, c.saturation_adjust_lo,
                             c.saturation_adjust_gamma, c.saturation_adjust_hi);
    valadj_on = curve_in_use(c.value_adjust_active, c.value_adjust_lo, c.value_adjust_gamma,
                             c.value_adjust_hi);
    rotation = c.hue_adjust_active ? c.hue_adjust / 60.0f : 0.0f;
    colour_curves = red_on || green_on || blue_on;
    rebuild = rotation != 0.0f || satadj_on;
    hsv_adjust = rebuild || valadj_on;
    kv = (c.value_adjust_hi - c.value_adjust_lo) / 100.0f;
    mv = c.value_adjust_lo / 100.0f;
    value_gain = c.value_adjust_gamma < 1.0f;
    opacity = c.opacity_adjust_active ? (float)(c.opacity_adjust * 0.01) : 1.0f;
    alpha_factor = c.alpha_adjust_active ? c.alpha_adjust * 0.01f : 1.0f;
  }
  // Whether the frame call gives every pixel of a frame of a model with or
  // without alpha back as it was read: no window to count for, no alpha
  // taken from a mask, and either no pixel written (not active, no opacity,
  // or every pixel left out by the inverted whole selection) or every pixel
  // written from its own colour unchanged (no restricted selection, no
  // curve, rotation, saturation or value change, full opacity).  The
  // strip's way from a pixel into floats and back gives every value back
  // bit for bit: 8-bit RGB and YUV by the rounding of the output (the tests
  // take every 8-bit value and every YUV triple through it), float as it is.
  bool leaves_frame(bool has_alpha) const {
    if (gui || (has_alpha && c.use_mask)) return false;
    if (!c.active) return true;
    if (selecting) return false;
    if (c.invert_selection || !(opacity > kTiny)) return true;
    return !colour_curves && !hsv_adjust && (double)opacity >= 0.99999;
  }
  ColorsieveConfig c;
  bool hue_on, sat_on, val_on, gui, mark_shown, selecting, fill;
  bool red_on, green_on, blue_on, satadj_on, valadj_on, colour_curves, rebuild, hsv_adjust,
      value_gain;
  float rotation, kv, mv, opacity, alpha_factor;
};

// A hold of copy_lock.  Its holds are short copies, so a package that finds
// it taken tries again for a while before it sleeps: waking a sleeper costs
// more than the copy it waits for.
class CopyHold {
 public:
  explicit CopyHold(std::mutex& lock) : lock(lock) {
    for (int k = 0; k < 2000; k++) {
      if (lock.try_lock()) return;
      _mm_pause();
    }
    lock.lock();
  }
  ~CopyHold() { lock.unlock(); }
  CopyHold(const CopyHold&) = delete;
  CopyHold& operator=(const CopyHold&) = delete;

 private:
  std::mutex& lock;
};

enum StripClass { SKIPPED, PARTIAL, WHOLE };

struct Strip {
  // The strip's pixels in the package's copy of its band of rows.
  unsigned char* pixels = nullptr;
  alignas(16) float r[kStrip], g[kStrip], b[kStrip], a[kStrip];
  alignas(16) float h[kStrip], s[kStrip], v[kStrip], sel[kStrip];
  // For the histograms: each pixel's bin.
  alignas(16) int bin[kStrip];
};

template <class M>
class Kernel {
 public:
  using T = typename M::type;
  static constexpr int N = M::components;
  static constexpr int bpp = M::pixel_size;

  Kernel(ColorsieveEngine* engine, const Settings& set, ColorsievePackage* package, float& sel_sum,
         float& hue_sum)
      : engine(engine), client(engine->client), set(set), hist(package->histograms),
        band(package->band), selection(package->selection),
        sel_sum(sel_sum), hue_sum(hue_sum) {
#ifdef NRV_HAVE_AVX512_PATHS
    wide = client->use_vector && yuv_vector512_usable();
#endif
  }

  // The selection of every pixel of rows y1..y2 into the selection plane,
  // by the lookups alone (inversion and masks come with the modification).
  void shape(int y1, int y2) {
    in_pieces(y1, y2, [&](int a, int b) { shape_piece(a, b); });
  }

  // With the fill on, the plane the modification takes its selection from.
  void take_selection_from(const float* plane) { filled = plane; }

  void rows(int y1, int y2) {
    in_pieces(y1, y2, [&](int a, int b) { rows_piece(a, b); });
  }

 private:
  // Rows y1..y2 in pieces of whole rows of about the size of a cache of the
  // first level or two (at least one row): one hold of copy_lock each way
  // per piece, the piece still in the cache when it goes back.
  template <class F>
  void in_pieces(int y1, int y2, F&& piece) {
    const size_t row_bytes = (size_t)engine->frame->get_w() * bpp;
    const int most = (int)std::max<size_t>(1, kPieceBytes / std::max<size_t>(row_bytes, 1));
    for (int y = y1; y < y2; y += most) piece(y, std::min(y2, y + most));
  }

  void shape_piece(int y1, int y2) {
    const int w = engine->frame->get_w();
    unsigned char* rows = take_rows(y1, y2);
    const size_t cells = (size_t)(y2 - y1) * w;
    if (selection.size() < cells) selection.resize(cells);
    for (int y = y1; y < y2; y++) {
      for (int x = 0; x < w; x += kStrip) {
        const int n = std::min(kStrip, w - x);
        st.pixels = rows + ((size_t)(y - y1) * w + x) * bpp;
        input(n);
        hsv(n);
        lookups(n);
        memcpy(selection.data() + (size_t)(y - y1) * w + x, st.sel, sizeof(float) * n);
      }
    }
    const CopyHold guard(engine->copy_lock);
    memcpy(engine->selection_plane + (size_t)y1 * w, selection.data(), sizeof(float) * cells);
  }

  void rows_piece(int y1, int y2) {
    VFrame* frame = engine->frame;
    const int w = frame->get_w();
    const bool process = set.c.active || set.mark_shown ||
                         (set.c.use_mask && set.c.capture_mask && M::has_alpha);
    if (!process) return;
    unsigned char* rows = take_rows(y1, y2);
    for (int y = y1; y < y2; y++) {
      unsigned char* row = rows + (size_t)(y - y1) * w * bpp;
      for (int x = 0; x < w; x += kStrip) strip(row + (long)x * bpp, std::min(kStrip, w - x), x, y);
    }
    put_rows(rows, y1, y2);
  }

  void input(int n) {
    int i = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) i = colorsievevector::input16<M>(st.pixels, n, st.r, st.g, st.b, st.a);
#endif
    const T* p = (const T*)st.pixels + (long)i * N;
    for (; i < n; i++, p += N) {
      if constexpr (M::is_float) {
        st.r[i] = p[0], st.g[i] = p[1], st.b[i] = p[2];
        if constexpr (M::has_alpha) st.a[i] = p[3];
      } else if constexpr (M::is_yuv) {
        const float y = p[0] * 0.003921569f;
        const int u = (int)p[1] - 128, v = (int)p[2] - 128;
        st.r[i] = y + 0.005498039f * v;
        st.g[i] = y - 0.0013495542f * u - 0.0028005345f * v;
        st.b[i] = y + 0.0069490196f * u;
        if constexpr (M::has_alpha) st.a[i] = p[3] * 0.003921569f;
      } else {
        st.r[i] = p[0] * 0.0039215684f, st.g[i] = p[1] * 0.0039215684f;
        st.b[i] = p[2] * 0.0039215684f;
        if constexpr (M::has_alpha) st.a[i] = p[3] * 0.0039215684f;
      }
    }
  }

  void hsv(int n) {
    int i = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) i = colorsievevector::hsv_planes16(st.r, st.g, st.b, st.h, st.s, st.v, n);
#endif
    for (; i + 4 <= n; i += 4) {
      __m128 h, s, v;
      colorsievehsv::hsv4(_mm_load_ps(st.r + i), _mm_load_ps(st.g + i), _mm_load_ps(st.b + i), h, s, v);
      _mm_store_ps(st.h + i, h);
      _mm_store_ps(st.s + i, s);
      _mm_store_ps(st.v + i, v);
    }
    for (; i < n; i++) colorsieve_hsv(st.r[i], st.g[i], st.b[i], st.h[i], st.s[i], st.v[i]);
  }

  float sum(int n) const {
    float total = 0;
    for (int i = 0; i < n; i++) total += st.sel[i];
    return total;
  }

  // A number that compares with tiny and with n - tiny as sum(n) does.
  // The selection is added in another order first; the sum in pixel order
  // and the other differ from the exact sum by less than (n + 4) 2^-24
  // times the sum of the magnitudes each, so only a sum nearer a limit than
  // twice that needs the sum in pixel order.
  float sum_against_limits(int n) const {
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) {
      float quick, magnitude;
      colorsievevector::sum16(st.sel, n, quick, magnitude);
      const float margin = (float)(2 * n + 8) * 5.9604645e-8f * magnitude * 1.01f + 1e-30f;
      const float lo = kTiny, hi = n - kTiny;
      if (std::isfinite(quick) && std::isfinite(margin) && std::fabs(quick - lo) > margin &&
          std::fabs(quick - hi) > margin)
        return quick;
    }
#endif
    return sum(n);
  }

  // The product of the lookups of the restricted ranges, in full.
  void lookups(int n) {
    float* q = st.sel;
    bool first = true;
    auto apply = [&](const float* table, const float* arg, float scale) {
      int i = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide) i = colorsievevector::select16(q, arg, scale, table, n, first);
#endif
      for (; i < n; i++) {
        const float t = sel_lookup(arg[i] * scale, table);
        q[i] = first ? t : q[i] * t;
      }
      first = false;
    };
    if (set.hue_on) apply(client->hue_select_table, st.h, 0.16666667f);
    if (set.sat_on) apply(client->saturation_select_table, st.s, 1.0f);
    if (set.val_on) apply(client->value_select_table, st.v, 1.0f);
    if (first)
      for (int i = 0; i < n; i++) q[i] = 1.0f;
  }

  StripClass select(int n, int x, int y) {
    const ColorsieveConfig& c = set.c;
    const bool alpha_part = c.use_mask && M::has_alpha;
    float* q = st.sel;
    if (set.selecting) {
      // The filled plane holds the lookups' product, shaped.
      if (filled) memcpy(q, filled + (size_t)y * engine->frame->get_w() + x, sizeof(float) * n);
      bool first = true;
      auto apply = [&](const float* table, const float* arg, float scale) {
        if (!first && !(sum_against_limits(n) > kTiny)) return false;
        int i = 0;
#ifdef NRV_HAVE_AVX512_PATHS
        if (wide) i = colorsievevector::select16(q, arg, scale, table, n, first);
#endif
        if (first)
          for (; i < n; i++) q[i] = sel_lookup(arg[i] * scale, table);
        else
          for (; i < n; i++) q[i] *= sel_lookup(arg[i] * scale, table);
        first = false;
        return true;
      };
      bool go = filled == nullptr;
      if (go && set.hue_on) go = apply(client->hue_select_table, st.h, 0.16666667f);
      if (go && set.sat_on) go = apply(client->saturation_select_table, st.s, 1.0f);
      if (go && set.val_on) apply(client->value_select_table, st.v, 1.0f);
      const float sq = sum_against_limits(n);
      if (alpha_part) {
        const bool inv = c.invert_selection, uni = c.op != 0;
        if (sq < kTiny) {
          if (uni && !inv) for (int i = 0; i < n; i++) q[i] = st.a[i];
          else if (uni && inv) for (int i = 0; i < n; i++) q[i] = 1.0f;
          else if (inv) for (int i = 0; i < n; i++) q[i] = st.a[i];
        } else if (!inv && sq >= n - kTiny) {
          if (!uni) for (int i = 0; i < n; i++) q[i] = st.a[i];
        } else {
          for (int i = 0; i < n; i++) {
            const float t = inv ? 1.0f - q[i] : q[i];
            q[i] = uni ? t + st.a[i] - t * st.a[i] : t * st.a[i];
          }
        }
      } else if (c.invert_selection) {
        for (int i = 0; i < n; i++) q[i] = 1.0f - q[i];
      }
    } else {
      if (alpha_part) {
        for (int i = 0; i < n; i++) q[i] = c.op ? 1.0f : st.a[i];
      } else {
        if (c.invert_selection) return SKIPPED;
        int i = 0;
        for (; i + 4 <= n; i += 4) _mm_store_ps(q + i, _mm_set1_ps(1.0f));
        for (; i < n; i++) q[i] = 1.0f;
        // n ones add up to n exactly.
        return WHOLE;
      }
    }
    const float total = sum_against_limits(n);
    if (!alpha_part) {
      if (!(total >= kTiny)) return SKIPPED;
      return total >= n - kTiny ? WHOLE : PARTIAL;
    }
    return total > n - kTiny ? WHOLE : PARTIAL;
  }

  // Calls f(i, w) for each pixel in play with its weight, from pixel from.
  template <class F>
  void each(int n, bool whole, F&& f, int from = 0) {
    if (whole) {
      for (int i = from; i < n; i++) f(i, 1.0f);
    } else {
      for (int i = from; i < n; i++)
        if (st.sel[i] > kTiny) f(i, st.sel[i]);
    }
  }

  void channel_histogram(float* histogram, const float* x, int n, bool whole) {
    int from = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) {
      from = colorsievevector::bins16(x, true, st.bin, n);
      each(from, whole, [&](int i, float w) { histogram[st.bin[i]] += w; });
    }
#endif
    each(n, whole, [&](int i, float w) { histogram[bin_of(512.0f * (1.0f + x[i]))] += w; }, from);
  }

  void colour_histogram(float* histogram, const float* x, float* red, float* green, float* blue,
                        int n, bool whole) {
    int from = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) {
      from = colorsievevector::bins16(x, true, st.bin, n);
      each(from, whole, [&](int i, float w) {
        const int bin = st.bin[i];
        histogram[bin] += w;
        red[bin / 2] += w * st.r[i], green[bin / 2] += w * st.g[i], blue[bin / 2] += w * st.b[i];
      });
    }
#endif
    each(n, whole, [&](int i, float w) {
      const int bin = bin_of(512.0f * (1.0f + x[i]));
      histogram[bin] += w;
      red[bin / 2] += w * st.r[i], green[bin / 2] += w * st.g[i], blue[bin / 2] += w * st.b[i];
    }, from);
  }

  void adjust(int n, bool whole) {
    const bool gui = set.gui;
    auto curve = [&](float* x, const float* table) {
      const float slope = table[COLORSIEVE_ADJUST_SIZE];
      int from = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide) from = colorsievevector::curve16(x, table, slope, st.sel, whole, kTiny, n);
#endif
      each(n, whole, [&](int i, float) { x[i] = adj_lookup(x[i], table, slope); }, from);
    };
    if (set.red_on) curve(st.r, client->red_adjust_table);
    if (gui) channel_histogram(hist.red_histogram, st.r, n, whole);
    if (set.green_on) curve(st.g, client->green_adjust_table);
    if (gui) channel_histogram(hist.green_histogram, st.g, n, whole);
    if (set.blue_on) curve(st.b, client->blue_adjust_table);
    if (gui) channel_histogram(hist.blue_histogram, st.b, n, whole);

    if ((set.hsv_adjust || gui) && (!set.selecting || set.colour_curves)) hsv(n);

    if (set.rotation != 0.0f) {
      int i = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide)
        i = colorsievevector::rotate_plane16(st.h, set.rotation, n,
                                             [&](float h) { return wrap(h + set.rotation, 6.0f); });
#endif
      for (; i < n; i++) st.h[i] = wrap(st.h[i] + set.rotation, 6.0f);
    }
    if (gui) {
      // A pixel's weight into its hue bin, in pixel order.
      auto add = [&](int i, float w, int bin) {
        const float ws = w * st.s[i];
        hist.hue_histogram[bin] += ws;
        hist.hue_red[bin / 2] += ws * st.r[i];
        hist.hue_green[bin / 2] += ws * st.g[i];
        hist.hue_blue[bin / 2] += ws * st.b[i];
        sel_sum += w;
        hue_sum += ws;
      };
      int from = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide) {
        from = colorsievevector::bins16(st.h, false, st.bin, n);
        each(from, whole, [&](int i, float w) { add(i, w, st.bin[i]); });
      }
#endif
      each(n, whole, [&](int i, float w) { add(i, w, bin_of(256.0f * st.h[i])); }, from);
    }
    if (set.satadj_on) curve(st.s, client->saturation_adjust_table);
    if (set.rebuild) {
      int from = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide)
        for (; from + 16 <= n; from += 16) {
          const __mmask16 m = colorsievevector::in_play16(st.sel + from, whole, kTiny);
          if (m)
            colorsievevector::rebuild16(st.r + from, st.g + from, st.b + from, st.v + from, st.h + from,
                                        st.s + from, m);
        }
#endif
      each(n, whole, [&](int i, float) {
        const float s = st.s[i];
        const float c = s >= 0.0f ? 0.88850176f * s * (0.1254902f + fabsf(st.v[i])) : 0.0f;
        const float luma = 0.299f * st.r[i] + 0.58699995f * st.g[i] + 0.114f * st.b[i];
        int k;
        float f;
        sector_of(st.h[i], k, f);
        float dr, dg, db;
        distances(k, f, c, dr, dg, db);
        const float m = luma + 0.299f * dr + 0.58699995f * dg + 0.114f * db;
        st.r[i] = m - dr, st.g[i] = m - dg, st.b[i] = m - db, st.v[i] = m;
      }, from);
    }
    if (gui)
      colour_histogram(hist.saturation_histogram, st.s, hist.saturation_red,
                       hist.saturation_green, hist.saturation_blue, n, whole);
    if (set.valadj_on) {
      const float* table = client->value_adjust_table;
      const float slope = table[COLORSIEVE_ADJUST_SIZE];
      int from = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide)
        from = colorsievevector::value16(st.r, st.g, st.b, st.v, table, slope, set.value_gain, set.mv, set.kv,
                                         st.sel, whole, kTiny, n);
#endif
      each(n, whole, [&](int i, float) {
        const float t = adj_lookup(st.v[i], table, slope);
        if (set.value_gain) {
          st.v[i] = set.mv + st.v[i] * t;
          st.r[i] = set.mv + st.r[i] * t, st.g[i] = set.mv + st.g[i] * t;
          st.b[i] = set.mv + st.b[i] * t;
        } else {
          st.v[i] = set.kv * st.v[i] + t;
          st.r[i] = set.kv * st.r[i] + t, st.g[i] = set.kv * st.g[i] + t;
          st.b[i] = set.kv * st.b[i] + t;
        }
      }, from);
    }
    if (gui)
      colour_histogram(hist.value_histogram, st.v, hist.value_red, hist.value_green,
                       hist.value_blue, n, whole);
  }

  // Writes the strip's colour of pixel i into the pixel buffer, blended by w
  // (w < 0: written as it is).
  void put(int i, float R, float G, float B, float w) {
    T* p = (T*)st.pixels + (long)i * N;
    float nc[3];
    if constexpr (M::is_float) {
      nc[0] = R, nc[1] = G, nc[2] = B;
      for (int k = 0; k < 3; k++) p[k] = w < 0 ? nc[k] : p[k] + w * (nc[k] - p[k]);
    } else {
      if constexpr (M::is_yuv) {
        nc[0] = 76.244995f * R + 149.68498f * G + 29.07f * B;
        nc[1] = 128.0f - 43.027653f * R - 84.47234f * G + 127.5f * B;
        nc[2] = 128.0f + 127.5f * R - 106.76534f * G - 20.734665f * B;
      } else {
        nc[0] = 255.0f * R, nc[1] = 255.0f * G, nc[2] = 255.0f * B;
      }
      for (int k = 0; k < 3; k++) {
        const float c0 = p[k];
        p[k] = (T)clamp_byte(w < 0 ? nc[k] + 0.5f : c0 + w * (nc[k] - c0) + 0.5f);
      }
    }
  }

  void output(int n, bool whole, int y) {
    const ColorsieveConfig& c = set.c;
    const float o = set.opacity;
    if (c.active && o > kTiny) {
      const bool full = (double)o >= 0.99999;
      int i0 = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide)
        i0 = colorsievevector::output16<M>(st.pixels, n, st.r, st.g, st.b, st.sel, whole, whole && full,
                                           full, o, kTiny);
#endif
      if (whole) {
        for (int i = i0; i < n; i++) put(i, st.r[i], st.g[i], st.b[i], full ? -1.0f : o);
      } else {
        for (int i = i0; i < n; i++)
          if (st.sel[i] > kTiny) put(i, st.r[i], st.g[i], st.b[i], full ? st.sel[i] : o * st.sel[i]);
      }
    }
    if (set.mark_shown) {
      const int p = y + client->frame_count;
      for (int i = 0; i < n; i++) {
        const bool magenta = ((p - i) & 4) != 0;
        if (whole) {
          put(i, magenta ? 1.0f : 0.0f, magenta ? 0.0f : 1.0f, magenta ? 1.0f : 0.0f, -1.0f);
        } else if (st.sel[i] > 0.99999f) {
          put(i, magenta ? 1.0f : 0.0f, magenta ? 0.0f : 1.0f, magenta ? 1.0f : 0.0f, st.sel[i]);
        } else if (st.sel[i] > kTiny) {
          const float grey = ((p + i) & 4) ? 0.0f : 1.0f;
          put(i, grey, grey, grey, st.sel[i]);
        }
      }
    }
    if constexpr (M::has_alpha) {
      T* px = (T*)st.pixels;
      if (c.use_mask && c.capture_mask) {
        for (int i = 0; i < n; i++) px[i * N + 3] = M::is_float ? (T)1 : (T)255;
      } else if (c.use_mask) {
        const float af = set.alpha_factor;
        const bool by_weight = !whole && !set.mark_shown;
        for (int i = 0; i < n; i++) {
          const float alpha = by_weight ? af * st.sel[i] : af;
          if constexpr (M::is_float) px[i * N + 3] = alpha;
          else px[i * N + 3] = (T)clamp_byte(255.0f * alpha + 0.5f);
        }
      }
    }
  }

  void strip(unsigned char* at, int n, int x, int y) {
    st.pixels = at;
    input(n);
    if (set.selecting) hsv(n);
    const StripClass cls = select(n, x, y);
    if (cls == SKIPPED) return;
    const bool whole = cls == WHOLE;
    if (set.c.active) adjust(n, whole);
    output(n, whole, y);
  }

  // The pixels of rows y1..y2 copied into the package's band buffer in one
  // hold of copy_lock.  The rows are fetched towards the cache before, so
  // that the hold is short.
  unsigned char* take_rows(int y1, int y2) {
    VFrame* frame = engine->frame;
    const size_t row_bytes = (size_t)frame->get_w() * bpp;
    if (band.size() < row_bytes * (y2 - y1)) band.resize(row_bytes * (y2 - y1));
    for (int y = y1; y < y2; y++) {
      const char* row = (const char*)frame->get_row(y);
      for (size_t k = 0; k < row_bytes; k += 64) _mm_prefetch(row + k, _MM_HINT_T0);
    }
    const CopyHold guard(engine->copy_lock);
    for (int y = y1; y < y2; y++) memcpy(band.data() + row_bytes * (y - y1), frame->get_row(y), row_bytes);
    return band.data();
  }

  // The band buffer back into rows y1..y2, in one hold of copy_lock.
  void put_rows(const unsigned char* rows, int y1, int y2) {
    VFrame* frame = engine->frame;
    const size_t row_bytes = (size_t)frame->get_w() * bpp;
    const CopyHold guard(engine->copy_lock);
    for (int y = y1; y < y2; y++) memcpy(frame->get_row(y), rows + row_bytes * (y - y1), row_bytes);
  }

  ColorsieveEngine* engine;
  ColorsieveMain* client;
  const Settings& set;
  ColorsieveHistograms& hist;
  std::vector<unsigned char>& band;
  std::vector<float>& selection;
  float& sel_sum;
  float& hue_sum;
  const float* filled = nullptr;
  // Sixteen pixels a step where the processor can.
  bool wide = false;
  Strip st;
};

}  // namespace

// -- packages and units ----------------------------------------------------------------

ColorsievePackage::ColorsievePackage(ColorsieveEngine* engine) : engine(engine) { histograms.clear(); }

ColorsieveUnit::ColorsieveUnit(ColorsieveEngine* engine, ColorsieveMain* client)
    : LoadClient(engine), engine(engine), client(client) {}

void ColorsieveUnit::process_package(LoadPackage* package) {
  ColorsievePackage* pkg = static_cast<ColorsievePackage*>(package);
  const Settings set(client, engine->window_open);
  // Only a frame with the window open counts anything.
  if (set.gui) pkg->histograms.clear();
  float sel_sum = 0, hue_sum = 0;
  VFrame* frame = engine->frame;
  const int h = frame->get_h();
  const int packages = engine->get_total_packages();
  const int slices = 32 * packages;
  auto run = [&](const char* name, auto kernel_rows) {
    engine->set_task(slices, name);
    for (int t; (t = engine->next_task()) >= 0;) {
      const int s = t < 16 * packages ? 2 * t : 2 * (t - 16 * packages) + 1;
      const RowBand band = row_band(h, s, slices);
      kernel_rows(band.row1, band.row2);
    }
  };
  // Every package sees the same settings and planes, so all take part in
  // the fill's phases or none does.
  const bool fill = set.fill && engine->selection_plane && engine->fill_scratch;
  const bool handled = cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(frame->get_color_model(), [&](auto model) {
    Kernel<decltype(model)> kernel(engine, set, pkg, sel_sum, hue_sum);
    if (fill) {
      run("shaping_even", [&](int y1, int y2) { kernel.shape(y1, y2); });
      kernel.take_selection_from(client->fill_selection(engine->selection_plane, engine->fill_scratch,
                                                        frame->get_w(), h, engine));
    }
    run("modification_even", [&](int y1, int y2) { kernel.rows(y1, y2); });
  });
  // Other models pass unchanged; the barrier is still kept.
  if (!handled) run("modification_even", [](int, int) {});
  // Without the window the set stays zero, as the client's already is.
  if (!set.gui) return;
  pkg->histograms.selection_total = sel_sum;
  pkg->histograms.hue_weight_total = hue_sum;
  std::lock_guard<std::mutex> guard(engine->copy_lock);
  client->histograms.add(pkg->histograms);
}

// -- engine -----------------------------------------------------------------------------------

ColorsieveEngine::ColorsieveEngine(ColorsieveMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), client(client) {}

ColorsieveEngine::~ColorsieveEngine() {
  delete[] selection_plane;
  delete[] fill_scratch;
}

void ColorsieveEngine::init_packages() {}

LoadClient* ColorsieveEngine::new_client() { return new ColorsieveUnit(this, client); }

LoadPackage* ColorsieveEngine::new_package() { return new ColorsievePackage(this); }

void ColorsieveEngine::set_task(int tasks, const char* name) {
  (void)name;
  std::lock_guard<std::mutex> guard(task_lock);
  if (task_armed) return;
  tasks_left = tasks;
  tasks_waiting = get_total_packages();
  task_generation++;
  task_armed = 1;
}

int ColorsieveEngine::next_task() {
  std::unique_lock<std::mutex> lock(task_lock);
  if (tasks_left > 0) return --tasks_left;
  finish_phase(lock);
  return -1;
}

void ColorsieveEngine::finish_phase(std::unique_lock<std::mutex>& lock) {
  if (--tasks_waiting <= 0) {
    task_armed = 0;
    task_done.notify_all();
    return;
  }
  const int generation = task_generation;
  task_done.wait(lock, [&] { return tasks_waiting <= 0 || task_generation != generation; });
}

void ColorsieveEngine::process_packages(VFrame* frame) {
  this->frame = frame;
  {
    std::lock_guard<std::mutex> guard(task_lock);
    task_armed = tasks_left = tasks_waiting = 0;
  }
  window_open = client->gui_open();
  const ColorsieveConfig& c = client->config;
  // A frame the packages would give back as it is needs none of their work
  // (nor the fill's planes): the histograms stay zero, as without the window
  // they do.
  const bool has_alpha = KT_CModels::has_alpha(frame->get_color_model());
  if (client->skip_unchanged && Settings(client, window_open).leaves_frame(has_alpha)) {
    client->histograms.clear();
    post_process();
    return;
  }
  if (c.fill_active &&
      (c.fill_lo != 0.0f || c.fill_mid != 0.0f || c.fill_hi != 0.0f || c.fill_feather != 0.0f)) {
    const size_t size = (size_t)frame->get_w() * (size_t)frame->get_h();
    selection_plane = new float[size];
    fill_scratch = new float[size];
    prepare_fill(frame->get_w());
    plane_frames++;
  }
  client->histograms.clear();
  LoadServer::process_packages();
  post_process();
  delete[] selection_plane;
  delete[] fill_scratch;
  selection_plane = fill_scratch = nullptr;
}

void ColorsieveEngine::prepare_fill(int width) {
  const size_t need = (size_t)std::max(width, 1) * (size_t)get_total_packages();
  if (width > fill_row_width || fill_rows.size() < need) {
    fill_row_width = std::max(width, fill_row_width);
    fill_rows.assign((size_t)fill_row_width * get_total_packages(), 0.0f);
  }
}

void ColorsieveEngine::post_process() {
  const ColorsieveConfig& c = client->config;
  ColorsieveHistograms& hs = client->histograms;
  if (!c.active || hs.hue_weight_total == 0.0f) return;
  const float scale = hs.selection_total / hs.hue_weight_total;
  float shift768 = 0, shift1536 = 0;
  if (c.hue_active) {
    const float a = (c.hue_lo + c.hue_hi) / 720.0f - 0.5f;
    shift768 = 768.0f * a, shift1536 = 1536.0f * a;
  }
  const float r = c.hue_adjust_active ? c.hue_adjust / 60.0f : 0.0f;
  float* hist = hs.hue_histogram;
  hist[0] += hist[1536], hist[1] += hist[1537];
  hist[1536] = hist[0], hist[1537] = hist[1];
  for (float* sums : {hs.hue_red, hs.hue_green, hs.hue_blue}) {
    sums[0] += sums[768];
    sums[768] = sums[0];
  }
  // Floor modulo keeps every index in range whatever the limits.
  float mean[3][COLORSIEVE_COLOR_BINS];
  for (int i = 0; i < 768; i++) {
    const float x = wrap((float)i + shift768, 768.0f);
    int j = (int)x;
    if (j > 767) j = 767;
    const float f = x - (float)j, g = (float)j - x + 1;
    const float count = (hist[2 * j] + hist[2 * j + 1]) * g + (hist[2 * j + 2] + hist[2 * j + 3]) * f;
    const float inv = count > 0 ? 1.0f / count : 0.0f;
    mean[0][i] = (hs.hue_red[j] * g + hs.hue_red[j + 1] * f) * inv;
    mean[1][i] = (hs.hue_green[j] * g + hs.hue_green[j + 1] * f) * inv;
    mean[2][i] = (hs.hue_blue[j] * g + hs.hue_blue[j + 1] * f) * inv;
  }
  float rotated[COLORSIEVE_BINS];
  for (int i = 0; i < 1536; i++) {
    const float x = wrap((float)i + shift1536, 1536.0f);
    int j = (int)x;
    if (j > 1535) j = 1535;
    rotated[i] = scale * (((float)j - x + 1) * hist[j] + (x - (float)j) * hist[j + 1]);
  }
  rotated[1536] = rotated[0], rotated[1537] = rotated[1];
  memcpy(hist, rotated, sizeof(rotated));
  for (int k = 0; k < 3; k++) mean[k][768] = mean[k][0];
  for (int i = 0; i <= 768; i++) {
    const float count = rotated[2 * i] + rotated[2 * i + 1];
    float h, s, v;
    colorsieve_hsv(mean[0][i], mean[1][i], mean[2][i], h, s, v);
    h = wrap(h + r, 6.0f);
    const float chroma = s * (fabsf(v) + 0.1254902f) * 0.88850176f, m = v - chroma;
    int k;
    float f;
    sector_of(h, k, f);
    const float fc = f * chroma;
    float red, green, blue;
    switch (k) {
      case 1: red = v - fc, green = v, blue = m; break;
      case 2: red = m, green = v, blue = m + fc; break;
      case 3: red = m, green = v - fc, blue = v; break;
      case 4: red = m + fc, green = m, blue = v; break;
      case 5: red = v, green = m, blue = v - fc; break;
      default: red = v, green = m + fc, blue = m; break;
    }
    hs.hue_red[i] = red * count, hs.hue_green[i] = green * count, hs.hue_blue[i] = blue * count;
  }
}
