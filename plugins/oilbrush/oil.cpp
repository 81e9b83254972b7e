#include "oil.h"

#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>

// -- configuration --------------------------------------------------------------

OilConfig::OilConfig() { reset(); }

void OilConfig::reset() {
  radius = 5;
  use_intensity = 0;
}

// The keyframe attributes in the order they are written; stored as read.
static const KeyframeFields<OilConfig>& config_fields() {
  using C = OilConfig;
  static const KeyframeFields<C> fields(KeyframeCompare::near,
                                        {{"RADIUS", &C::radius, KeyframeMix::linear},
                                         {"USE_INTENSITY", &C::use_intensity, KeyframeMix::earlier}});
  return fields;
}

void OilConfig::copy_from(OilConfig& that) { config_fields().copy(*this, that); }
int OilConfig::equivalent(OilConfig& that) { return config_fields().equivalent(*this, that); }
void OilConfig::interpolate(OilConfig& prev, OilConfig& next, int64 prev_position,
                            int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- parameters -----------------------------------------------------------------------

const char* oil_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet oil_describe(double radius, int use_intensity, const char* (*translate)(const char*)) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("radius", translate("Radius"), radius, 0, 30, 5));
  set.params.push_back(
      PluginParamDesc::boolean("use_intensity", translate("Use intensity"), use_intensity != 0, false));
  PluginControlDesc slider("slider", translate("Radius"), translate("Oil painting"));
  slider.params.push_back("radius");
  slider.hints = "decimals=1;step=0.1";
  PluginControlDesc check("checkbox", translate("Use intensity"), translate("Oil painting"));
  check.params.push_back("use_intensity");
  PluginControlDesc reset("action", translate("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(slider);
  set.controls.push_back(check);
  set.controls.push_back(reset);
  return set;
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new OilEffect(server); }

OilEffect::OilEffect(PluginServer* server) : PluginVClient(server) {}

OilEffect::~OilEffect() {
  delete temp_frame;
  delete oil_server;
}

int OilEffect::is_realtime() { return 1; }
const char* OilEffect::plugin_title() { return "Oil painting"; }
PluginClientWindow* OilEffect::new_window() { return new OilWindow(this); }
int OilEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void OilEffect::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("OilEffect::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

void OilEffect::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  OilWindow* window = static_cast<OilWindow*>(thread->window);
  window->radius->update(config.radius);
  window->use_intensity->update(config.use_intensity, 1);
}

void OilEffect::save_data(KeyFrame* keyframe) {
  config_fields().save(keyframe, "OIL_PAINTING", config);
}

void OilEffect::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "OIL_PAINTING", config);
}

int OilEffect::describe_params(PluginParamSet& set) {
  PluginParamSet described = oil_describe(config.radius, config.use_intensity, oil_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

int OilEffect::set_param(const std::string& name, const std::string& value, std::string& error) {
  if (name == "radius") {
    config.radius = (float)plugin_param_float_in_range(value, 0, 30);
  } else if (name == "use_intensity") {
    config.use_intensity = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "reset") {
    config.reset();
  } else {
    error = plugin_param_no_such(name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

int OilEffect::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  this->input = input;
  this->output = output;
  // The filter reads the input and writes the output pixel for pixel: both
  // must be the same non-empty frame size and model.
  if (input->get_w() < 1 || input->get_h() < 1 || output->get_w() != input->get_w() ||
      output->get_h() != input->get_h() || output->get_color_model() != input->get_color_model())
    return 1;
  const bool shared = input->get_rows()[0] == output->get_rows()[0];
  // A keyframe may hold any number: one that is not finite counts as 0.
  const float radius = std::isfinite(config.radius) ? config.radius : 0.0f;
  if (std::fabs((double)radius) < 0.001) {
    if (!shared) output->copy_from(input);
    return 0;
  }
  // Windows wider than the frame are the whole frame: n is held to its
  // larger side (and below to the empty window).
  const double half = std::trunc((double)(0.5f * radius));
  const int side = std::max(input->get_w(), input->get_h());
  n = half < -1 ? -1 : (half > side ? side : (int)half);
  source = input;
  if (shared) {
    VFrame::keep_frame(temp_frame, input->get_w(), input->get_h(), input->get_color_model());
    temp_frame->copy_from(input);
    source = temp_frame;
  }
  if (!oil_server) oil_server = new OilServer(this, get_project_smp() + 1);
  oil_server->process_packages();
  return 0;
}

// -- the pool -----------------------------------------------------------------------

OilServer::OilServer(OilEffect* client, int cpus) : LoadServer(cpus, cpus), plugin(client) {}
void OilServer::init_packages() { split_rows<OilPackage>(plugin->input->get_h()); }
LoadClient* OilServer::new_client() { return new OilUnit(plugin, this); }
LoadPackage* OilServer::new_package() { return new OilPackage; }

OilUnit::OilUnit(OilEffect* plugin, OilServer* server) : LoadClient(server), plugin(plugin) {}

namespace {

inline int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <class M>
inline int bin_of(typename M::type v) {
  if constexpr (M::is_float) return clamp(truncate_to_int(v * 65535.0f), 0, 65535);
  else return (int)v;
}

// The winner of a window, the pixel the scan of the window took its value
// from: row yy - y0 of the window and column xx.  Scanned row by row, left
// to right, a bin's count that passes the best so far takes the value of the
// pixel that raised it; so the winner is the first pixel whose bin's running
// count reaches the window's largest count m.  With m = 1 that is the
// window's first pixel; with one bin at m and the value the bin itself, its
// first pixel.
struct Winner {
  int row, col;
};

// The windows of one row of P planes of bins (plane p of the pixel at
// column xx of window row r at rows[r][p * w + xx]), moved one
// column at a time: the columns leaving are taken out of the counts, those
// entering added, and the tally of counts gives the largest count.  The
// planes have counts of their own and go along side by side.  Calls
// emit(x, p, winner) for x = 0 .. w - 1 and leaves the counts and tallies
// at zero.
template <class B, int P, bool VALUE_IS_BIN, class Emit>
void row_modes(const uint8_t* const* rows, int nrows, int w, int n, OilUnit& u, Emit&& emit) {
  const long bins = sizeof(B) == 1 ? 256 : 65536, levels = u.levels;
  int* const counts = u.counts.data();
  int* const tally = u.tally.data();
  int* const met = u.met.data();
  auto bin = [rows, w](int r, int xx, int p) -> int { return ((const B*)rows[r])[(long)p * w + xx]; };
  int m[P] = {};
  auto add = [&](int xx) {
    for (int r = 0; r < nrows; r++)
      for (int p = 0; p < P; p++) {
        const int c = ++counts[p * bins + bin(r, xx, p)];
        tally[p * levels + c - 1]--;
        tally[p * levels + c]++;
        m[p] = std::max(m[p], c);
      }
  };
  auto take = [&](int xx) {
    for (int r = 0; r < nrows; r++)
      for (int p = 0; p < P; p++) {
        const int c = counts[p * bins + bin(r, xx, p)]--;
        tally[p * levels + c]--;
        tally[p * levels + c - 1]++;
      }
  };
  // After columns left: the largest count is the largest level still held.
  auto settle = [&]() {
    for (int p = 0; p < P; p++)
      while (m[p] > 0 && tally[p * levels + m[p]] == 0) m[p]--;
  };
  auto find = [&](int p, int x0, int x1) -> Winner {
    const int top = m[p];
    const int* const count = counts + p * bins;
    if (top == 1) return {0, x0};
    if (tally[p * levels + top] == 1) {
      // One bin at the top: its first pixel names it, its m-th is the winner.
      int k = 0;
      for (int r = 0; r < nrows; r++)
        for (int xx = x0; xx < x1; xx++) {
          if constexpr (VALUE_IS_BIN) {
            if (count[bin(r, xx, p)] == top) return {r, xx};
          } else {
            k += count[bin(r, xx, p)] == top;
            if (k == top) return {r, xx};
          }
        }
      return {0, x0};  // not reached: some bin holds the top count
    }
    // The scan of the window up to the first bin to reach the top, then its
    // bins back to zero.
    int* const seen = met + p * bins;
    Winner win = {0, x0};
    for (int r = 0; r < nrows; r++)
      for (int xx = x0; xx < x1; xx++)
        if (++seen[bin(r, xx, p)] == top) {
          win = {r, xx};
          goto found;
        }
  found:
    for (int r = 0; r < win.row; r++)
      for (int xx = x0; xx < x1; xx++) seen[bin(r, xx, p)] = 0;
    for (int xx = x0; xx <= win.col; xx++) seen[bin(win.row, xx, p)] = 0;
    return win;
  };
  for (int xx = 0, end = std::min(n + 1, w); xx < end; xx++) add(xx);
  for (int x = 0; x < w; x++) {
    const int x0 = std::max(x - n, 0), x1 = std::min(x + n + 1, w);
    for (int p = 0; p < P; p++) emit(x, p, find(p, x0, x1));
    if (x - n >= 0) take(x - n);
    if (x + n + 1 < w) add(x + n + 1);
    settle();
  }
  for (int xx = std::max(w - n, 0); xx < w; xx++) take(xx);
}

// The winner of one window of one plane as the scan finds it: every pixel
// counted, the bin that passes the best so far taking the lead.  The
// windows at the sides of the vector form's rows; seen is back at zero
// after it.
template <class B>
Winner pixel_winner(const B* const* rows, int nrows, int x0, int x1, int* seen) {
  int best = 0;
  Winner win = {0, x0};
  for (int r = 0; r < nrows; r++)
    for (int xx = x0; xx < x1; xx++) {
      const int c = ++seen[rows[r][xx]];
      if (c > best) best = c, win = {r, xx};
    }
  for (int r = 0; r < nrows; r++)
    for (int xx = x0; xx < x1; xx++) seen[rows[r][xx]] = 0;
  return win;
}

// The largest half window of the vector form (its counts and places are
// bytes: 225 pixels at most): its work grows with the square of the
// window's side, the sliding counts' only with the side.
constexpr int kVectorHalf = 7;
constexpr int kVectorSide = 2 * kVectorHalf + 1, kVectorPixels = kVectorSide * kVectorSide;
// The rows of a strip of the vector form.
constexpr int kStripRows = 32;

#ifdef NRV_HAVE_AVX512_PATHS

// The vector form's rows, too many for the registers: the last `side`
// rows, row R at R % side, its pixels and the counts of each pixel's bin
// (cum[][k][dx]: itself and the pixels before it in its row, and the whole
// k rows above it).
struct VectorRows {
  __m512i pix[kVectorSide][kVectorSide];
  __m512i cum[kVectorSide][kVectorSide][kVectorSide];
};

// The winners of the full windows (side 2n + 1, the frame's left and right
// sides not reached) of rows row1 .. row2 - 1 and columns x_begin ..
// x_end - 1 of one plane (the bins of row R at plane + (R - top) * stride),
// 64 bytes or 32 words of columns at a time down the band, one lane a
// window.  With VALUES the winner's bin (the component, where bins are the
// components), else the winner's place in its window row by row (row * side
// + column, a byte), goes to win + (y - row1) * win_stride + x.
//
// Pixel i of a window's scan counts the pixels of its bin up to it, pre_i;
// the largest pre_i is the window's largest count (the last pixel of a bin
// counts all of it), and the first pixel that reaches it is the winner.
// pre_i of a pixel of row R is its count among the pixels before it in R
// plus its count in each whole row of the window above R: counts of rows,
// not of windows, so each row's (within itself and against the 2n rows
// above it) are found once, when the row enters the windows, and kept while
// they reach it.
//
// N is the half window n, so that the loops over a window's rows and
// columns unroll.
template <class B, bool VALUES, int N>
NRV_AVX512 void band_winners_of(const B* plane, long stride, int top, int row1, int row2, int h, int x_begin,
                                int x_end, void* win, long win_stride, VectorRows& work) {
  constexpr bool bytes = sizeof(B) == 1;
  constexpr int L = 64 / (int)sizeof(B);
  constexpr int n = N, side = 2 * N + 1;
  auto& pix = work.pix;
  auto& cum = work.cum;
  const __m512i one = bytes ? _mm512_set1_epi8(1) : _mm512_set1_epi16(1);
  const __m512i zero = _mm512_setzero_si512();
  auto add_equal = [&](__m512i sum, __m512i a, __m512i b) NRV_AVX512 {
    if constexpr (bytes) return _mm512_mask_add_epi8(sum, _mm512_cmpeq_epi8_mask(a, b), sum, one);
    else return _mm512_mask_add_epi16(sum, _mm512_cmpeq_epi16_mask(a, b), sum, one);
  };
  auto add = [&](__m512i a, __m512i b) NRV_AVX512 {
    return bytes ? _mm512_add_epi8(a, b) : _mm512_add_epi16(a, b);
  };
  for (int x = x_begin; x < x_end; x += L) {
    const int lanes = std::min(L, x_end - x);
    const uint64_t mask = lanes == 64 ? ~(uint64_t)0 : ((uint64_t)1 << lanes) - 1;
    // The rows the windows reach from row1 on, the last one loaded.
    const int start = std::max(row1 - n, 0);
    int have = start - 1;
    // Whether a row's counts are there: found when a window that is not of
    // one bin first needs them, against the rows above it in that window
    // (all that later windows, which begin lower, need).
    bool counted[kVectorSide] = {};
    for (int y = row1; y < row2; y++) {
      const int y0 = std::max(y - n, 0), y1 = std::min(y + n + 1, h), nrows = y1 - y0;
      while (have < y1 - 1) {
        const int row = ++have, s = row % side;
        const B* at = plane + (row - top) * stride + x - n;
        for (int dx = 0; dx < side; dx++)
          pix[s][dx] = bytes ? _mm512_maskz_loadu_epi8((__mmask64)mask, at + dx)
                             : _mm512_maskz_loadu_epi16((__mmask32)mask, at + dx);
        counted[s] = false;
      }
      // The rows of the window in their slots.
      int slot[kVectorSide] = {};
      for (int r = 0; r < nrows; r++) slot[r] = (y0 + r) % side;
      // The winners of the step's windows of `rows_in` rows (a constant
      // where the windows are whole, so that their loops unroll).
      auto decide = [&](auto rows_in) NRV_AVX512 -> __m512i {
        const int nrows = rows_in;
        const int last = nrows * side - 1;
        const __m512i& final_pixel = pix[slot[nrows - 1]][side - 1];
        // Windows of one bin only (flat areas, opaque alpha), every one of
        // the step: the last pixel wins, where the count reaches the whole
        // window.
        uint64_t flat = bytes ? ~(uint64_t)0 : 0xffffffffu;
        for (int r = 0; r < nrows && flat; r++) {
#pragma GCC unroll 16
          for (int dx = 0; dx < side; dx++) {
            const __m512i& p = pix[slot[r]][dx];
            flat &= bytes ? _mm512_cmpeq_epi8_mask(p, final_pixel) : (uint64_t)_mm512_cmpeq_epi16_mask(p, final_pixel);
          }
        }
        __m512i at = VALUES ? final_pixel : bytes ? _mm512_set1_epi8((char)last) : _mm512_set1_epi16((short)last);
        if (flat == (bytes ? ~(uint64_t)0 : 0xffffffffu)) return at;
        for (int r = 0; r < nrows; r++) {
          const int s = slot[r];
          if (counted[s]) continue;
          // Two sums a count (every other pixel each), so that the
          // additions do not wait on one another.
#pragma GCC unroll 16
          for (int dx = 0; dx < side; dx++) {
            __m512i even = one, odd = zero;
            int j = 0;
#pragma GCC unroll 16
            for (; j + 1 < dx; j += 2)
              even = add_equal(even, pix[s][dx], pix[s][j]), odd = add_equal(odd, pix[s][dx], pix[s][j + 1]);
            if (j < dx) even = add_equal(even, pix[s][dx], pix[s][j]);
            cum[s][0][dx] = add(even, odd);
          }
          // Each row above adds its count to those of the rows between.
          for (int k = 1; k <= r; k++) {
            const int t = slot[r - k];
#pragma GCC unroll 16
            for (int dx = 0; dx < side; dx++) {
              __m512i even = cum[s][k - 1][dx], odd = zero;
              int j = 0;
#pragma GCC unroll 16
              for (; j + 1 < side; j += 2)
                even = add_equal(even, pix[s][dx], pix[t][j]), odd = add_equal(odd, pix[s][dx], pix[t][j + 1]);
              even = add_equal(even, pix[s][dx], pix[t][j]);
              cum[s][k][dx] = add(even, odd);
            }
          }
          counted[s] = true;
        }
        __m512i best = one;
#pragma GCC unroll 16
        for (int r = 0; r < nrows; r++)
#pragma GCC unroll 16
          for (int dx = 0; dx < side; dx++)
            best = bytes ? _mm512_max_epu8(best, cum[slot[r]][r][dx]) : _mm512_max_epu16(best, cum[slot[r]][r][dx]);
        // The winner: the first pixel whose count is the best; the first
        // half of the scan and the second apart, so that the two chains of
        // choices do not wait on one another.
        auto choose = [&](__m512i a, uint64_t m, __m512i b) NRV_AVX512 {
          return bytes ? _mm512_mask_mov_epi8(a, (__mmask64)m, b) : _mm512_mask_mov_epi16(a, (__mmask32)m, b);
        };
        const int half = last / 2;
        __m512i first = at;
        uint64_t in_first = 0;
#pragma GCC unroll 16
        for (int r = nrows - 1; r >= 0; r--)
#pragma GCC unroll 16
          for (int dx = side - 1; dx >= 0; dx--) {
            const int i = r * side + dx;
            if (i == last) continue;
            const __m512i& count = cum[slot[r]][r][dx];
            const uint64_t m =
                bytes ? _mm512_cmpeq_epi8_mask(count, best) : (uint64_t)_mm512_cmpeq_epi16_mask(count, best);
            const __m512i what = VALUES ? pix[slot[r]][dx] : bytes ? _mm512_set1_epi8((char)i) : _mm512_set1_epi16((short)i);
            if (i >= half) {
              at = choose(at, m, what);
            } else {
              in_first |= m;
              first = choose(first, m, what);
            }
          }
        return choose(at, in_first, first);
      };
      const __m512i at = nrows == side ? decide(std::integral_constant<int, side>()) : decide(nrows);
      if constexpr (bytes)
        _mm512_mask_storeu_epi8((uint8_t*)win + (y - row1) * win_stride + x, (__mmask64)mask, at);
      else if constexpr (VALUES)
        _mm512_mask_storeu_epi16((uint16_t*)win + (y - row1) * win_stride + x, (__mmask32)mask, at);
      else
        _mm256_mask_storeu_epi8((uint8_t*)win + (y - row1) * win_stride + x, (__mmask32)mask,
                                _mm512_cvtepi16_epi8(at));
    }
  }
}

// band_winners_of for the half window n (0 .. kVectorHalf).
template <class B, bool VALUES>
NRV_AVX512 void band_winners(const B* plane, long stride, int top, int row1, int row2, int h, int n, int x_begin,
                             int x_end, void* win, long win_stride, VectorRows& work) {
  auto run = [&](auto half) NRV_AVX512 {
    band_winners_of<B, VALUES, decltype(half)::value>(plane, stride, top, row1, row2, h, x_begin, x_end, win,
                                                      win_stride, work);
  };
  static_assert(kVectorHalf == 7, "one case for each half window");
  switch (n) {
    case 0: return run(std::integral_constant<int, 0>());
    case 1: return run(std::integral_constant<int, 1>());
    case 2: return run(std::integral_constant<int, 2>());
    case 3: return run(std::integral_constant<int, 3>());
    case 4: return run(std::integral_constant<int, 4>());
    case 5: return run(std::integral_constant<int, 5>());
    case 6: return run(std::integral_constant<int, 6>());
    case 7: return run(std::integral_constant<int, 7>());
  }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS

// band_winners_of's rows for the 256-bit form: 32 bytes or 16 words a
// register.
struct VectorRows256 {
  __m256i pix[kVectorSide][kVectorSide];
  __m256i cum[kVectorSide][kVectorSide][kVectorSide];
};

// band_winners_of in 256-bit registers: 32 bytes or 16 words of columns at
// a time, the same counts, the same winners.  The last step of a row ends
// at x_end and goes over columns of the step before it again (the same
// winners written twice), so that the loads and stores stay whole: the
// range is at least one register wide (the caller's part).
template <class B, bool VALUES, int N>
NRV_AVX2 void band_winners256_of(const B* plane, long stride, int top, int row1, int row2, int h,
                                 int x_begin, int x_end, void* win, long win_stride,
                                 VectorRows256& work) {
  constexpr bool bytes = sizeof(B) == 1;
  constexpr int L = 32 / (int)sizeof(B);
  constexpr int n = N, side = 2 * N + 1;
  auto& pix = work.pix;
  auto& cum = work.cum;
  const __m256i one = bytes ? _mm256_set1_epi8(1) : _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i all = _mm256_set1_epi8(-1);
  auto equal = [&](__m256i a, __m256i b) NRV_AVX2 {
    return bytes ? _mm256_cmpeq_epi8(a, b) : _mm256_cmpeq_epi16(a, b);
  };
  // sum plus 1 where a and b are equal (the equal lanes are all ones: -1).
  auto add_equal = [&](__m256i sum, __m256i a, __m256i b) NRV_AVX2 {
    return bytes ? _mm256_sub_epi8(sum, equal(a, b)) : _mm256_sub_epi16(sum, equal(a, b));
  };
  auto add = [&](__m256i a, __m256i b) NRV_AVX2 {
    return bytes ? _mm256_add_epi8(a, b) : _mm256_add_epi16(a, b);
  };
  for (int x = x_begin;; x += L) {
    if (x + L > x_end) x = x_end - L;
    const int start = std::max(row1 - n, 0);
    int have = start - 1;
    bool counted[kVectorSide] = {};
    for (int y = row1; y < row2; y++) {
      const int y0 = std::max(y - n, 0), y1 = std::min(y + n + 1, h), nrows = y1 - y0;
      while (have < y1 - 1) {
        const int row = ++have, s = row % side;
        const B* at = plane + (row - top) * stride + x - n;
        for (int dx = 0; dx < side; dx++) pix[s][dx] = _mm256_loadu_si256((const __m256i*)(at + dx));
        counted[s] = false;
      }
      int slot[kVectorSide] = {};
      for (int r = 0; r < nrows; r++) slot[r] = (y0 + r) % side;
      auto decide = [&](auto rows_in) NRV_AVX2 -> __m256i {
        const int nrows = rows_in;
        const int last = nrows * side - 1;
        const __m256i& final_pixel = pix[slot[nrows - 1]][side - 1];
        // Windows of one bin only, every one of the step: the last pixel
        // wins.
        __m256i flat = all;
        for (int r = 0; r < nrows && !_mm256_testz_si256(flat, flat); r++) {
#pragma GCC unroll 16
          for (int dx = 0; dx < side; dx++) flat = _mm256_and_si256(flat, equal(pix[slot[r]][dx], final_pixel));
        }
        __m256i at = VALUES ? final_pixel : bytes ? _mm256_set1_epi8((char)last) : _mm256_set1_epi16((short)last);
        if (_mm256_testc_si256(flat, all)) return at;
        for (int r = 0; r < nrows; r++) {
          const int s = slot[r];
          if (counted[s]) continue;
#pragma GCC unroll 16
          for (int dx = 0; dx < side; dx++) {
            __m256i even = one, odd = zero;
            int j = 0;
#pragma GCC unroll 16
            for (; j + 1 < dx; j += 2)
              even = add_equal(even, pix[s][dx], pix[s][j]), odd = add_equal(odd, pix[s][dx], pix[s][j + 1]);
            if (j < dx) even = add_equal(even, pix[s][dx], pix[s][j]);
            cum[s][0][dx] = add(even, odd);
          }
          for (int k = 1; k <= r; k++) {
            const int t = slot[r - k];
#pragma GCC unroll 16
            for (int dx = 0; dx < side; dx++) {
              __m256i even = cum[s][k - 1][dx], odd = zero;
              int j = 0;
#pragma GCC unroll 16
              for (; j + 1 < side; j += 2)
                even = add_equal(even, pix[s][dx], pix[t][j]), odd = add_equal(odd, pix[s][dx], pix[t][j + 1]);
              even = add_equal(even, pix[s][dx], pix[t][j]);
              cum[s][k][dx] = add(even, odd);
            }
          }
          counted[s] = true;
        }
        __m256i best = one;
#pragma GCC unroll 16
        for (int r = 0; r < nrows; r++)
#pragma GCC unroll 16
          for (int dx = 0; dx < side; dx++)
            best = bytes ? _mm256_max_epu8(best, cum[slot[r]][r][dx]) : _mm256_max_epu16(best, cum[slot[r]][r][dx]);
        // The winner: the first pixel whose count is the best, the two
        // halves of the scan apart as in band_winners_of.
        const int half = last / 2;
        __m256i first = at;
        __m256i in_first = zero;
#pragma GCC unroll 16
        for (int r = nrows - 1; r >= 0; r--)
#pragma GCC unroll 16
          for (int dx = side - 1; dx >= 0; dx--) {
            const int i = r * side + dx;
            if (i == last) continue;
            const __m256i m = equal(cum[slot[r]][r][dx], best);
            const __m256i what = VALUES ? pix[slot[r]][dx] : bytes ? _mm256_set1_epi8((char)i) : _mm256_set1_epi16((short)i);
            if (i >= half) {
              at = _mm256_blendv_epi8(at, what, m);
            } else {
              in_first = _mm256_or_si256(in_first, m);
              first = _mm256_blendv_epi8(first, what, m);
            }
          }
        return _mm256_blendv_epi8(at, first, in_first);
      };
      const __m256i at = nrows == side ? decide(std::integral_constant<int, side>()) : decide(nrows);
      if constexpr (bytes || VALUES) {
        _mm256_storeu_si256((__m256i*)((B*)win + (y - row1) * win_stride + x), at);
      } else {
        // Places below 225: the words' low bytes.
        _mm_storeu_si128((__m128i*)((uint8_t*)win + (y - row1) * win_stride + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(at), _mm256_extracti128_si256(at, 1)));
      }
    }
    if (x + L >= x_end) break;
  }
}

// The bins of a row of float pixels into planes (out + c * w), or its
// intensities, eight pixels a step as bin_of and intensity_of give them
// (the product held to 0 .. 65535, no number 0, then truncated, as
// float_bins); returns the pixels done, the rest are the caller's.
template <int C>
NRV_AVX2 int float_bins256(const float* p, int w, bool intensity, uint16_t* out) {
  int x = 0;
  alignas(32) int32_t bins[8 * C];
  for (; x + 8 <= w; x += 8) {
    for (int j = 0; j < C; j++) {
      const __m256 product = _mm256_mul_ps(_mm256_loadu_ps(p + (long)x * C + 8 * j), _mm256_set1_ps(65535.0f));
      const __m256 held =
          _mm256_min_ps(_mm256_max_ps(product, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
      _mm256_store_si256((__m256i*)(bins + 8 * j), _mm256_cvttps_epi32(held));
    }
    for (int i = 0; i < 8; i++) {
      const int32_t* b = bins + i * C;
      if (intensity) out[x + i] = (uint16_t)((77 * b[0] + 150 * b[1] + 29 * b[2]) >> 8);
      else
        for (int c = 0; c < C; c++) out[(long)c * w + x + i] = (uint16_t)b[c];
    }
  }
  return x;
}

// The bins of a row of 4-byte pixels into planes (out + c * w), or its
// intensities, eight pixels a step as bin_of and intensity_of give them;
// returns the pixels done, the rest are the caller's.
NRV_AVX2 int bytes_bins256(const uint8_t* p, int w, bool intensity, uint8_t* out) {
  int x = 0;
  // Each half's bytes by component: four of R, of G, of B, of A.
  const __m256i by_component = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                                0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  // Then eight of each: R in bytes 0-7, G 8-15, B 16-23, A 24-31.
  const __m256i by_plane = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (; x + 8 <= w; x += 8) {
    const __m256i px = _mm256_loadu_si256((const __m256i*)(p + 4L * x));
    const __m256i planes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(px, by_component), by_plane);
    if (intensity) {
      // (77 R + 150 G + 29 B) >> 8 in 16-bit lanes: the sum is below 2^16.
      const __m128i r = _mm_cvtepu8_epi16(_mm256_castsi256_si128(planes));
      const __m128i g = _mm_cvtepu8_epi16(_mm_srli_si128(_mm256_castsi256_si128(planes), 8));
      const __m128i b = _mm_cvtepu8_epi16(_mm256_extracti128_si256(planes, 1));
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(77)),
                                                      _mm_mullo_epi16(g, _mm_set1_epi16(150))),
                                        _mm_mullo_epi16(b, _mm_set1_epi16(29)));
      const __m128i i8 = _mm_packus_epi16(_mm_srli_epi16(sum, 8), _mm_setzero_si128());
      _mm_storel_epi64((__m128i*)(out + x), i8);
      continue;
    }
    const __m128i lo = _mm256_castsi256_si128(planes), hi = _mm256_extracti128_si256(planes, 1);
    _mm_storel_epi64((__m128i*)(out + x), lo);
    _mm_storel_epi64((__m128i*)(out + w + x), _mm_srli_si128(lo, 8));
    _mm_storel_epi64((__m128i*)(out + 2L * w + x), hi);
    _mm_storel_epi64((__m128i*)(out + 3L * w + x), _mm_srli_si128(hi, 8));
  }
  return x;
}

// The winners' bytes of columns x_begin .. of four planes (value + c * w)
// back into 4-byte pixels, eight a step; returns where it stopped short of
// x_end.
NRV_AVX2 int bytes_pixels256(const uint8_t* value, int w, int x_begin, int x_end, uint8_t* out) {
  int x = x_begin;
  for (; x + 8 <= x_end; x += 8) {
    const __m128i r = _mm_loadl_epi64((const __m128i*)(value + x));
    const __m128i g = _mm_loadl_epi64((const __m128i*)(value + w + x));
    const __m128i b = _mm_loadl_epi64((const __m128i*)(value + 2L * w + x));
    const __m128i a = _mm_loadl_epi64((const __m128i*)(value + 3L * w + x));
    const __m128i rg = _mm_unpacklo_epi8(r, g), ba = _mm_unpacklo_epi8(b, a);
    _mm_storeu_si128((__m128i*)(out + 4L * x), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128((__m128i*)(out + 4L * x + 16), _mm_unpackhi_epi16(rg, ba));
  }
  return x;
}

// bytes_bins256 for 3-byte pixels: eight a step from two reads of sixteen
// bytes (four pixels and four bytes past them, so that a step needs ten
// pixels of the row).
NRV_AVX2 int bytes3_bins256(const uint8_t* p, int w, bool intensity, uint8_t* out) {
  int x = 0;
  // Four pixels' bytes by component: four of the first, of the second, of
  // the third.
  const __m128i by_component = _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -128, -128, -128, -128);
  for (; x + 10 <= w; x += 8) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 3L * x)), by_component);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 3L * x + 12)), by_component);
    // Eight of the first and the second component, eight of the third.
    const __m128i c01 = _mm_unpacklo_epi32(a, b), c2 = _mm_unpackhi_epi32(a, b);
    if (intensity) {
      const __m128i r = _mm_cvtepu8_epi16(c01), g = _mm_cvtepu8_epi16(_mm_srli_si128(c01, 8));
      const __m128i bl = _mm_cvtepu8_epi16(c2);
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(77)),
                                                      _mm_mullo_epi16(g, _mm_set1_epi16(150))),
                                        _mm_mullo_epi16(bl, _mm_set1_epi16(29)));
      _mm_storel_epi64((__m128i*)(out + x), _mm_packus_epi16(_mm_srli_epi16(sum, 8), _mm_setzero_si128()));
      continue;
    }
    _mm_storel_epi64((__m128i*)(out + x), c01);
    _mm_storel_epi64((__m128i*)(out + w + x), _mm_srli_si128(c01, 8));
    _mm_storel_epi64((__m128i*)(out + 2L * w + x), c2);
  }
  return x;
}

// bytes_pixels256 for three planes into 3-byte pixels: eight pixels, 24
// bytes, a step.
NRV_AVX2 int bytes3_pixels256(const uint8_t* value, int w, int x_begin, int x_end, uint8_t* out) {
  int x = x_begin;
  // Bytes 0-15 and 16-23 of eight pixels from the first two components
  // (bytes 0-7 and 8-15 of c01) and from the third (c2).
  const __m128i lo01 = _mm_setr_epi8(0, 8, -128, 1, 9, -128, 2, 10, -128, 3, 11, -128, 4, 12, -128, 5);
  const __m128i lo2 = _mm_setr_epi8(-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128);
  const __m128i hi01 = _mm_setr_epi8(13, -128, 6, 14, -128, 7, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128);
  const __m128i hi2 = _mm_setr_epi8(-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, -128, -128, -128, -128, -128, -128);
  for (; x + 8 <= x_end; x += 8) {
    const __m128i c01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(value + x)),
                                           _mm_loadl_epi64((const __m128i*)(value + w + x)));
    const __m128i c2 = _mm_loadl_epi64((const __m128i*)(value + 2L * w + x));
    _mm_storeu_si128((__m128i*)(out + 3L * x), _mm_or_si128(_mm_shuffle_epi8(c01, lo01), _mm_shuffle_epi8(c2, lo2)));
    _mm_storel_epi64((__m128i*)(out + 3L * x + 16),
                     _mm_or_si128(_mm_shuffle_epi8(c01, hi01), _mm_shuffle_epi8(c2, hi2)));
  }
  return x;
}

// band_winners256_of for the half window n (0 .. kVectorHalf).
template <class B, bool VALUES>
NRV_AVX2 void band_winners256(const B* plane, long stride, int top, int row1, int row2, int h, int n,
                              int x_begin, int x_end, void* win, long win_stride, VectorRows256& work) {
  auto run = [&](auto half) NRV_AVX2 {
    band_winners256_of<B, VALUES, decltype(half)::value>(plane, stride, top, row1, row2, h, x_begin,
                                                         x_end, win, win_stride, work);
  };
  static_assert(kVectorHalf == 7, "one case for each half window");
  switch (n) {
    case 0: return run(std::integral_constant<int, 0>());
    case 1: return run(std::integral_constant<int, 1>());
    case 2: return run(std::integral_constant<int, 2>());
    case 3: return run(std::integral_constant<int, 3>());
    case 4: return run(std::integral_constant<int, 4>());
    case 5: return run(std::integral_constant<int, 5>());
    case 6: return run(std::integral_constant<int, 6>());
    case 7: return run(std::integral_constant<int, 7>());
  }
}
#endif

template <class M>
inline int intensity_of(const typename M::type* p) {
  return (77 * bin_of<M>(p[0]) + 150 * bin_of<M>(p[1]) + 29 * bin_of<M>(p[2])) >> 8;
}

#ifdef NRV_HAVE_AVX512_PATHS
// intensity_of of the bins in lanes.
NRV_AVX512 inline __m512i intensities(__m512i r, __m512i g, __m512i b) {
  const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(77)),
                                                        _mm512_mullo_epi32(g, _mm512_set1_epi32(150))),
                                       _mm512_mullo_epi32(b, _mm512_set1_epi32(29)));
  return _mm512_srli_epi32(sum, 8);
}

// bin_of of sixteen floats: the product held to 0 .. 65535 (max takes its
// second operand where the first is no number), then truncated.
NRV_AVX512 inline __m512i float_bins(__m512 v) {
  const __m512 product = _mm512_mul_ps(v, _mm512_set1_ps(65535.0f));
  return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(product, _mm512_setzero_ps()), _mm512_set1_ps(65535.0f)));
}

// The bins of a row of pixels into planes (out + c * w), or its
// intensities, sixteen pixels a step as bin_of and intensity_of give them
// (a float's bin: the product held to 0 .. 65535, no number 0, then
// truncated); returns the pixels done, the rest are the caller's.  16-bit
// components do none.
template <class M, class B>
NRV_AVX512 int vector_bins(const typename M::type* p, int w, bool intensity, B* out) {
  constexpr int C = M::components;
  int x = 0;
  if constexpr (sizeof(typename M::type) == 1 && (C == 3 || C == 4)) {
    for (; x + 16 <= w; x += 16) {
      const __m512i px = YUVVector512::load_bytes8<C>(p + (long)x * C);
      __m512i r, g, b;
      YUVVector512::split_rgb8<C>(px, r, g, b);
      if (intensity) {
        _mm_storeu_si128((__m128i*)(out + x), _mm512_cvtepi32_epi8(intensities(r, g, b)));
        continue;
      }
      _mm_storeu_si128((__m128i*)(out + x), _mm512_cvtepi32_epi8(r));
      _mm_storeu_si128((__m128i*)(out + w + x), _mm512_cvtepi32_epi8(g));
      _mm_storeu_si128((__m128i*)(out + 2L * w + x), _mm512_cvtepi32_epi8(b));
      if constexpr (C == 4)
        _mm_storeu_si128((__m128i*)(out + 3L * w + x), _mm512_cvtepi32_epi8(_mm512_srli_epi32(px, 24)));
    }
  } else if constexpr (M::is_float && (C == 3 || C == 4)) {
    for (; x + 16 <= w; x += 16) {
      __m512 r, g, b, a;
      YUVFloat512::load_rgbaf<C>(p + (long)x * C, r, g, b, a);
      if (intensity) {
        _mm256_storeu_si256((__m256i*)(out + x), _mm512_cvtepi32_epi16(intensities(float_bins(r), float_bins(g), float_bins(b))));
        continue;
      }
      _mm256_storeu_si256((__m256i*)(out + x), _mm512_cvtepi32_epi16(float_bins(r)));
      _mm256_storeu_si256((__m256i*)(out + w + x), _mm512_cvtepi32_epi16(float_bins(g)));
      _mm256_storeu_si256((__m256i*)(out + 2L * w + x), _mm512_cvtepi32_epi16(float_bins(b)));
      if constexpr (C == 4) _mm256_storeu_si256((__m256i*)(out + 3L * w + x), _mm512_cvtepi32_epi16(float_bins(a)));
    }
  }
  return x;
}

// The float pixels the vector form's places name (place + c * w for
// component c; in the intensity mode one plane for the whole pixel) for the
// columns from n on whose windows reach no side, in the source rows of the
// window (rows[r], nrows of them), sixteen pixels a step; returns where it
// stopped (n when the rows are too far apart for 32-bit offsets).
template <int C>
NRV_AVX512 int vector_float_winners(const uint8_t* const* rows, int nrows, int n, const uint8_t* place, int w,
                                    bool intensity, float* out) {
  int x = n;
  if constexpr (C == 3 || C == 4) {
    constexpr int pixel = C * (int)sizeof(float);
    const int side = 2 * n + 1;
    if ((long)w * pixel > (1L << 29)) return x;
    // The byte offset from column 0 of rows[0] of each place's pixel in the
    // window of column 0.
    int offset[std::max(kVectorPixels, 32)] = {};
    for (int r = 0; r < nrows; r++) {
      const long d = rows[r] - rows[0];
      if (d < -(1L << 30) || d > (1L << 30)) return x;
      for (int dx = 0; dx < side; dx++) offset[r * side + dx] = (int)d + (dx - n) * pixel;
    }
    const __m512i steps = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(pixel));
    // Windows of 32 pixels at most look their offsets up in two registers.
    const bool small = nrows * side <= 32;
    const __m512i offset_lo = small ? _mm512_loadu_si512(offset) : _mm512_setzero_si512();
    const __m512i offset_hi = small ? _mm512_loadu_si512(offset + 16) : _mm512_setzero_si512();
    auto at = [&](const uint8_t* places, __m512i column) NRV_AVX512 {
      const __m512i i = _mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i*)places));
      const __m512i o = small ? _mm512_permutex2var_epi32(offset_lo, i, offset_hi) : _mm512_i32gather_epi32(i, offset, 4);
      return _mm512_add_epi32(o, column);
    };
    for (; x + 16 <= w - n; x += 16) {
      const __m512i column = _mm512_add_epi32(_mm512_set1_epi32(x * pixel), steps);
      __m512 v[4];
      __m512i whole = intensity ? at(place + x, column) : column;
      for (int c = 0; c < C; c++) {
        const __m512i from = intensity ? whole : at(place + (long)c * w + x, column);
        v[c] = _mm512_i32gather_ps(_mm512_add_epi32(from, _mm512_set1_epi32(c * (int)sizeof(float))), rows[0], 1);
      }
      YUVFloat512::store_rgbaf<C>(out + (long)x * C, v[0], v[1], v[2], v[C - 1]);
    }
  }
  return x;
}

// The winners' bytes of columns x_begin .. of planes (value + c * w) back
// into 8-bit pixels, sixteen a step; returns where it stopped short of
// x_end.
template <int C>
NRV_AVX512 int vector_pixels8(const uint8_t* value, int w, int x_begin, int x_end, uint8_t* out) {
  int x = x_begin;
  if constexpr (C == 3 || C == 4) {
    // Plane c's bytes of the sixteen pixels, one a lane.
    auto lanes = [&](int c) NRV_AVX512 {
      return _mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i*)(value + (long)c * w + x)));
    };
    for (; x + 16 <= x_end; x += 16) {
      if constexpr (C == 3) {
        YUVVector512::store_rgb8<3>(out + 3L * x, nullptr, lanes(0), lanes(1), lanes(2));
      } else {
        const __m512i rg = _mm512_or_si512(lanes(0), _mm512_slli_epi32(lanes(1), 8));
        const __m512i ba = _mm512_or_si512(_mm512_slli_epi32(lanes(2), 16), _mm512_slli_epi32(lanes(3), 24));
        _mm512_storeu_si512(out + 4L * x, _mm512_or_si512(rg, ba));
      }
    }
  }
  return x;
}
#endif

template <class M>
void oil_rows(const VFrame* src, VFrame* dst, int row1, int row2, int n, bool intensity, int use_vector,
              OilUnit& u) {
  using T = typename M::type;
  constexpr int C = M::components;
  const int w = src->get_w(), h = src->get_h();
  if (n < 0) {
    // Empty windows: nothing is counted, every component is 0.
    for (int y = row1; y < row2; y++) std::fill_n((T*)dst->get_row(y), (long)w * C, T(0));
    return;
  }
  // The bins of the rows any window of the band reaches, a plane for each
  // component (or the intensity) in each row.
  const int top = clamp(row1 - n, 0, h - 1), bottom = clamp(row2 + n, 0, h);
  using B = std::conditional_t<sizeof(T) == 1, uint8_t, uint16_t>;
  const int planes = intensity ? 1 : C;
  const long bin_row = (long)w * planes;
  B* bins;
  if constexpr (sizeof(B) == 1) {
    if ((long)u.bins8.size() < bin_row * (bottom - top)) u.bins8.resize(bin_row * (bottom - top));
    bins = u.bins8.data();
  } else {
    if ((long)u.bins16.size() < bin_row * (bottom - top)) u.bins16.resize(bin_row * (bottom - top));
    bins = u.bins16.data();
  }
  // wide: the winners of the windows that reach no side come from a vector
  // form, the 512-bit one (vector) or the 256-bit one (wide256); avx2: the
  // 256-bit forms are taken.
  bool vector = false, wide = false, wide256 = false, avx2 = false;
#ifdef NRV_HAVE_AVX512_PATHS
  vector = use_vector == 1 && yuv_vector512_usable();
  wide = vector && n <= kVectorHalf && w > 2 * n;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  // At least one register of columns whose windows reach no side.
  avx2 = !vector && use_vector && avx2_usable();
  wide256 = avx2 && n <= kVectorHalf && w - 2 * n >= 32 / (int)sizeof(B);
  wide = wide || wide256;
#endif
  (void)use_vector, (void)vector, (void)wide256, (void)avx2;
  for (int y = top; y < bottom; y++) {
    const T* p = (const T*)src->get_row(y);
    B* out = bins + (y - top) * bin_row;
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (vector) x = vector_bins<M>(p, w, intensity, out);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if constexpr (M::is_float)
      if (avx2) x = float_bins256<C>(p, w, intensity, out);
    if constexpr (sizeof(T) == 1 && C == 4)
      if (avx2) x = bytes_bins256((const uint8_t*)p, w, intensity, (uint8_t*)out);
    if constexpr (sizeof(T) == 1 && C == 3)
      if (avx2) x = bytes3_bins256((const uint8_t*)p, w, intensity, (uint8_t*)out);
#endif
    if (intensity)
      for (; x < w; x++) out[x] = (B)intensity_of<M>(p + (long)x * C);
    else
      for (; x < w; x++)
        for (int c = 0; c < C; c++) out[(long)c * w + x] = (B)bin_of<M>(p[(long)x * C + c]);
  }
  // The vector form's winners of a strip of rows of the band (few enough
  // that the strip's bins and winners stay in the cache while the columns
  // go down it), a plane of each component in each row: where the bins are
  // the components, the winners' bins (the result, put together into pixels
  // below), else their places.
  constexpr bool values = !M::is_float;
  const bool give_values = values && !intensity;
  void* const strip = u.winners.data();
  const long strip_row = (long)planes * w;
  // A place in the window as its row and its column from the left.
  const int side = 2 * n + 1;
  uint8_t place_row[kVectorPixels], place_col[kVectorPixels];
  if (wide)
    for (int i = 0; i < side * side; i++) place_row[i] = (uint8_t)(i / side), place_col[i] = (uint8_t)(i % side);
  const uint8_t** brows = u.bin_rows.data();
  const uint8_t** prows = u.pixel_rows.data();
  for (int y = row1; y < row2; y++) {
    const int first = y - (y - row1) % kStripRows;
#ifdef NRV_HAVE_AVX2_PATHS
    if (wide256 && y == first) {
      const int last = std::min(first + kStripRows, row2);
      static_assert(sizeof(VectorRows256) <= sizeof(VectorRows), "the room of the 512-bit form's rows");
      VectorRows256& work = *new (u.vector_rows.data() + (-(uintptr_t)u.vector_rows.data() & 63)) VectorRows256;
      for (int p = 0; p < planes; p++) {
        if (give_values)
          band_winners256<B, true>(bins + (long)p * w, bin_row, top, first, last, h, n, n, w - n,
                                   (B*)strip + (long)p * w, strip_row, work);
        else
          band_winners256<B, false>(bins + (long)p * w, bin_row, top, first, last, h, n, n, w - n,
                                    (uint8_t*)strip + (long)p * w, strip_row, work);
      }
    }
#endif
#ifdef NRV_HAVE_AVX512_PATHS
    if (vector && wide && y == first) {
      const int last = std::min(first + kStripRows, row2);
      VectorRows& work = *new (u.vector_rows.data() + (-(uintptr_t)u.vector_rows.data() & 63)) VectorRows;
      for (int p = 0; p < planes; p++) {
        if (give_values)
          band_winners<B, true>(bins + (long)p * w, bin_row, top, first, last, h, n, n, w - n,
                                (B*)strip + (long)p * w, strip_row, work);
        else
          band_winners<B, false>(bins + (long)p * w, bin_row, top, first, last, h, n, n, w - n,
                                 (uint8_t*)strip + (long)p * w, strip_row, work);
      }
    }
#endif
    const int y0 = clamp(y - n, 0, h - 1), y1 = clamp(y + n + 1, 0, h), nrows = y1 - y0;
    for (int r = 0; r < nrows; r++) {
      prows[r] = src->get_row(y0 + r);
      brows[r] = (const uint8_t*)(bins + (y0 + r - top) * bin_row);
    }
    T* out = (T*)dst->get_row(y);
    // The winner's components: the whole pixel in the intensity mode.
    auto emit = [&](int x, int p, Winner win) {
      const T* from = (const T*)prows[win.row] + (long)win.col * C;
      if (intensity)
        for (int c = 0; c < C; c++) out[(long)x * C + c] = from[c];
      else
        out[(long)x * C + p] = from[p];
    };
    if (wide) {
      // Float winners from their places sixteen pixels at a time, the rest
      // one by one.
      int x_place = n;
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (M::is_float)
        if (vector) x_place = vector_float_winners<C>(prows, nrows, n, (const uint8_t*)strip + (y - first) * strip_row, w,
                                          intensity, (float*)out);
#endif
      for (int p = 0; p < planes; p++) {
        const B* rows[kVectorSide];
        for (int r = 0; r < nrows; r++) rows[r] = (const B*)brows[r] + (long)p * w;
        if (!give_values) {
          const uint8_t* place = (const uint8_t*)strip + (y - first) * strip_row + (long)p * w;
          for (int x = x_place; x < w - n; x++) emit(x, p, {place_row[place[x]], x - n + place_col[place[x]]});
        }
        for (int x = 0; x < n; x++) emit(x, p, pixel_winner(rows, nrows, 0, x + n + 1, u.met.data()));
        for (int x = w - n; x < w; x++) emit(x, p, pixel_winner(rows, nrows, x - n, w, u.met.data()));
      }
      if (give_values) {
        const B* value = (const B*)strip + (y - first) * strip_row;
        int x = n;
#ifdef NRV_HAVE_AVX512_PATHS
        if constexpr (sizeof(T) == 1)
          if (vector) x = vector_pixels8<C>((const uint8_t*)value, w, n, w - n, (uint8_t*)out);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
        if constexpr (sizeof(T) == 1 && C == 4)
          if (avx2) x = bytes_pixels256((const uint8_t*)value, w, n, w - n, (uint8_t*)out);
        if constexpr (sizeof(T) == 1 && C == 3)
          if (avx2) x = bytes3_pixels256((const uint8_t*)value, w, n, w - n, (uint8_t*)out);
#endif
        for (; x < w - n; x++)
          for (int c = 0; c < C; c++) out[(long)x * C + c] = (T)value[(long)c * w + x];
      }
      continue;
    }
    if (intensity)
      row_modes<B, 1, false>(brows, nrows, w, n, u, emit);
    else
      row_modes<B, C, values>(brows, nrows, w, n, u, emit);
  }
}

}  // namespace

void OilUnit::process_package(LoadPackage* package) {
  OilPackage* pkg = (OilPackage*)package;
  const VFrame* src = plugin->source;
  cmodel_dispatch(src->get_color_model(), [&](auto m) {
    using M = decltype(m);
    // Four planes of counts at most (the components), each of every bin
    // and every count of the largest window.
    const size_t bins = sizeof(typename M::type) == 1 ? 256 : 65536;
    if (counts.size() < 4 * bins) {
      counts.assign(4 * bins, 0);
      met.assign(4 * bins, 0);
    }
    const int n = plugin->n;
    const long rows = std::min<long>(2L * std::max(n, 0) + 1, src->get_h());
    const long cols = std::min<long>(2L * std::max(n, 0) + 1, src->get_w());
    if (levels < rows * cols + 1) {
      levels = rows * cols + 1;
      tally.assign(4 * levels, 0);
    }
    if ((long)bin_rows.size() < rows) bin_rows.resize(rows), pixel_rows.resize(rows);
    // A strip's winners' places, or their values, a plane of each
    // component in each row.
    const size_t winner_bytes = (size_t)kStripRows * src->get_w() * M::components *
                                (sizeof(typename M::type) == 1 ? 1 : 2);
    if (winners.size() < winner_bytes) winners.resize(winner_bytes);
#ifdef NRV_HAVE_AVX512_PATHS
    if (vector_rows.size() < sizeof(VectorRows) + 63) vector_rows.resize(sizeof(VectorRows) + 63);
#endif
    oil_rows<M>(src, plugin->output, pkg->row1, pkg->row2, n, plugin->config.use_intensity != 0,
                plugin->use_vector, *this);
  });
}

// -- window -------------------------------------------------------------------------

OilRadius::OilRadius(OilEffect* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_ys(200), 0, 30, client->config.radius, 0, nullptr),
      client(client) {}

int OilRadius::handle_event() {
  client->config.radius = get_value();
  client->send_configure_change();
  return 1;
}

OilIntensity::OilIntensity(OilEffect* client, int x, int y)
    : KT_CheckBox(x, y, client->config.use_intensity, _("Use intensity"), 2, -1), client(client) {}

int OilIntensity::handle_event() {
  client->config.use_intensity = get_value();
  client->send_configure_change();
  return 1;
}

OilReset::OilReset(OilEffect* client, OilWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int OilReset::handle_event() {
  client->config.reset();
  window->update();
  client->send_configure_change();
  return 1;
}

OilWindow::OilWindow(OilEffect* client)
    : PluginClientWindow(client, kt_xs(300), kt_ys(120), kt_xs(300), kt_ys(120), 0),
      client(client) {}

int OilWindow::create_objects() {
  const int x = kt_xs(10), y = kt_ys(10);
  add_subwindow(new KT_Title(x, y, _("Radius:"), 2, -1, 0, 0));
  radius = add_subwindow(new OilRadius(client, x + kt_xs(70), y));
  use_intensity = add_subwindow(new OilIntensity(client, x, y + kt_ys(40)));
  reset = add_subwindow(new OilReset(client, this, x, y + 2 * kt_ys(40)));
  show_window(1);
  flush();
  return 0;
}

void OilWindow::update() {
  radius->update(client->config.radius);
  use_intensity->update(client->config.use_intensity, 1);
}
