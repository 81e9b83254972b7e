#include "overlayframe.h"

#include "colormodels.h"
#include "loadbalance.h"
#include "vframe.h"
#include "hsvvector512.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// -- the mode table -------------------------------------------------------------

namespace {

struct ModeEntry {
  const char* name;
  TransferKernel kernel;
  int implemented;
};

// Indexed by the mode number.  A mode that is not implemented yet names the
// normal kernel.
const ModeEntry mode_table[TRANSFER_TYPES] = {
    {"Normal", TransferKernel::normal, 1},
    {"Addition", TransferKernel::normal, 0},
    {"Subtract", TransferKernel::normal, 0},
    {"Multiply", TransferKernel::normal, 0},
    {"Divide", TransferKernel::normal, 0},
    {"Replace", TransferKernel::replace, 1},
    {"Max", TransferKernel::normal, 0},
    {"Min", TransferKernel::normal, 0},
    {"Darken", TransferKernel::normal, 0},
    {"Lighten", TransferKernel::normal, 0},
    {"Dst", TransferKernel::normal, 0},
    {"DstAtop", TransferKernel::normal, 0},
    {"DstIn", TransferKernel::normal, 0},
    {"DstOut", TransferKernel::normal, 0},
    {"DstOver", TransferKernel::normal, 0},
    {"Src", TransferKernel::normal, 0},
    {"SrcAtop", TransferKernel::normal, 0},
    {"SrcIn", TransferKernel::normal, 0},
    {"SrcOut", TransferKernel::normal, 0},
    {"SrcOver", TransferKernel::normal, 0},
    {"And", TransferKernel::normal, 0},
    {"Or", TransferKernel::normal, 0},
    {"Xor", TransferKernel::normal, 0},
    {"Overlay", TransferKernel::normal, 0},
    {"Screen", TransferKernel::normal, 0},
    {"Burn", TransferKernel::normal, 0},
    {"Dodge", TransferKernel::normal, 0},
    {"Hardlight", TransferKernel::normal, 0},
    {"Softlight", TransferKernel::normal, 0},
    {"Difference", TransferKernel::normal, 0},
};

}  // namespace

int overlay_vector_paths = 1;

TransferKernel overlay_transfer_kernel(int mode) {
  if (mode < 0 || mode >= TRANSFER_TYPES) return TransferKernel::normal;
  return mode_table[mode].kernel;
}

int overlay_mode_implemented(int mode) {
  return mode >= 0 && mode < TRANSFER_TYPES ? mode_table[mode].implemented : 0;
}

const char* overlay_mode_name(int mode) {
  return mode >= 0 && mode < TRANSFER_TYPES ? mode_table[mode].name : "Unknown";
}

// -- sampling of one axis ----------------------------------------------------------

namespace {

enum class Filter { nearest, linear, cubic };

double filter_radius(Filter f) { return f == Filter::cubic ? 2.0 : 1.0; }

double filter_weight(Filter f, double t) {
  t = std::fabs(t);
  if (f == Filter::linear) return t < 1 ? 1 - t : 0;
  // Catmull-Rom: passes through the samples, zero at the other whole offsets.
  const double a = -0.5;
  if (t < 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
  if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
  return 0;
}

// Clamps a double into lo..hi before it becomes an int.
int clamp_to_int(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return (int)v;
}

}  // namespace

int OverlayAxis::extent(double in1, double in2, double out1, double out2, int in_size,
                        int out_size, int& first, int& last) {
  first = last = 0;
  // Nothing for empty, reversed or undefined rectangles.
  if (!(in2 > in1) || !(out2 > out1) || in_size <= 0 || out_size <= 0) return 0;
  // Output pixels whose centres lie in out1..out2.
  const int f = clamp_to_int(std::ceil(out1 - 0.5), 0, out_size);
  const int l = clamp_to_int(std::ceil(out2 - 0.5), 0, out_size);
  const int lo = clamp_to_int(std::floor(in1), 0, in_size);
  const int hi = clamp_to_int(std::ceil(in2), 0, in_size);
  if (l <= f || hi <= lo) return 0;
  first = f, last = l;
  return 1;
}

int OverlayAxis::plan(double in1, double in2, double out1, double out2, int in_size,
                      int out_size, int interpolation) {
  if (key[0] == in1 && key[1] == in2 && key[2] == out1 && key[3] == out2 && key[4] == in_size &&
      key[5] == out_size && key_filter == interpolation)
    return last > first;
  key[0] = in1, key[1] = in2, key[2] = out1, key[3] = out2, key[4] = in_size, key[5] = out_size;
  key_filter = interpolation;
  first = last = 0;
  single = 1;
  contiguous = 0;
  start.clear();
  taps.clear();
  weights.clear();
  group_start.clear();
  group_taps.clear();
  group_weights.clear();
  group_used.clear();

  if (!extent(in1, in2, out1, out2, in_size, out_size, first, last)) return 0;
  const int lo = clamp_to_int(std::floor(in1), 0, in_size);
  const int hi = clamp_to_int(std::ceil(in2), 0, in_size);

  const double scale = (in2 - in1) / (out2 - out1);
  Filter filter;
  switch (interpolation) {
    case INTERPOLATE_NEAREST: filter = Filter::nearest; break;
    case INTERPOLATE_CUBIC: filter = Filter::cubic; break;
    case INTERPOLATE_CUBIC_LINEAR: filter = scale > 1 ? Filter::linear : Filter::cubic; break;
    default: filter = Filter::linear; break;
  }
  // A reduction widens the filter so that every input pixel counts.
  const double stretch = scale > 1 ? scale : 1;
  const double radius = filter_radius(filter) * stretch;

  in_lo = hi, in_hi = lo;
  for (int o = first; o < last; o++) {
    start.push_back((int)taps.size());
    const double s = in1 + (o + 0.5 - out1) * scale - 0.5;
    if (filter == Filter::nearest) {
      taps.push_back(clamp_to_int(std::floor(s + 0.5), lo, hi - 1));
      weights.push_back(1.0f);
    } else {
      const int begin = (int)taps.size();
      double sum = 0;
      const int t1 = clamp_to_int(std::ceil(s - radius), -(1 << 30), 1 << 30);
      const int t2 = clamp_to_int(std::floor(s + radius), -(1 << 30), 1 << 30);
      for (int t = t1; t <= t2; t++) {
        double w = filter_weight(filter, (t - s) / stretch);
        if (w == 0) continue;
        int index = std::min(std::max(t, lo), hi - 1);
        sum += w;
        // Taps past an edge fold onto the edge pixel.
        if ((int)taps.size() > begin && taps.back() == index) {
          weights.back() += (float)w;
        } else {
          taps.push_back(index);
          weights.push_back((float)w);
        }
      }
      if ((int)taps.size() == begin || sum == 0) {
        taps.resize(begin);
        weights.resize(begin);
        taps.push_back(clamp_to_int(std::floor(s + 0.5), lo, hi - 1));
        weights.push_back(1.0f);
      } else {
        for (size_t i = begin; i < weights.size(); i++) weights[i] = (float)(weights[i] / sum);
      }
    }
    const int count = (int)taps.size() - start.back();
    if (count != 1 || weights.back() != 1.0f) single = 0;
    for (size_t i = start.back(); i < taps.size(); i++) {
      in_lo = std::min(in_lo, taps[i]);
      in_hi = std::max(in_hi, taps[i] + 1);
    }
  }
  start.push_back((int)taps.size());
  contiguous = single;
  for (size_t i = 1; contiguous && i < taps.size(); i++) contiguous = taps[i] == taps[0] + (int)i;

  // The taps four output pixels at a time, each pixel's step k its tap k.
  const int n = last - first;
  for (int g = 0; g < n; g += 4) {
    group_start.push_back((int)group_used.size());
    int steps = 0;
    for (int j = 0; j < 4 && g + j < n; j++) steps = std::max(steps, start[g + j + 1] - start[g + j]);
    for (int k = 0; k < steps; k++) {
      unsigned char used = 0;
      for (int j = 0; j < 4; j++) {
        const int o = g + j;
        if (o < n && k < start[o + 1] - start[o]) {
          used |= (unsigned char)(1 << j);
          group_taps.push_back(taps[start[o] + k] - in_lo);
          group_weights.push_back(weights[start[o] + k]);
        } else {
          group_taps.push_back(0);
          group_weights.push_back(0.0f);
        }
      }
      group_used.push_back(used);
    }
  }
  group_start.push_back((int)group_used.size());
  return 1;
}

// -- the worker pool ---------------------------------------------------------------

class OverlayPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

// What one client composites: rows row1 up to row2 of the output.
typedef void (*overlay_rows_t)(const OverlayFrame* frame, int row1, int row2,
                               std::vector<float>& work);

// The passes of a call that clears what it does not draw: the copy of the
// frame with the rows outside the drawn ones cleared (bands of all rows),
// then the drawn rows with the rest of each cleared (bands of those rows).
// A plain call has the second alone.
enum class OverlayPass { copy, draw };

class OverlayEngine : public LoadServer {
 public:
  OverlayEngine(OverlayFrame* frame, int cpus) : LoadServer(cpus, cpus), frame(frame) {}
  void init_packages() override {
    if (pass == OverlayPass::copy) {
      split_rows<OverlayPackage>(frame->output->get_h());
      return;
    }
    const int first = frame->y_axis.first, h = frame->y_axis.last - first;
    const int n = get_total_packages();
    for (int i = 0; i < n; i++) {
      OverlayPackage* p = static_cast<OverlayPackage*>(get_package(i));
      p->row1 = first + (int)((long)h * i / n);
      p->row2 = first + (int)((long)h * (i + 1) / n);
    }
  }
  LoadClient* new_client() override;
  LoadPackage* new_package() override { return new OverlayPackage; }
  OverlayFrame* frame;
  overlay_rows_t rows = nullptr;
  OverlayPass pass = OverlayPass::draw;
  // The call clears what it does not draw; the frame it copies from (its
  // output).
  bool clear = false;
  const VFrame* source = nullptr;
};

class OverlayUnit : public LoadClient {
 public:
  explicit OverlayUnit(OverlayEngine* engine) : LoadClient(engine), engine(engine) {}
  void process_package(LoadPackage* package) override {
    OverlayPackage* p = static_cast<OverlayPackage*>(package);
    const OverlayFrame* f = engine->frame;
    VFrame* out = f->output;
    if (engine->pass == OverlayPass::copy) {
      // The rows read are copied before any of them is cleared.
      const OverlayAxis& y = f->y_axis;
      f->input->copy_rows_from(engine->source, std::max(p->row1, y.in_lo), std::min(p->row2, y.in_hi));
      out->clear_rows(p->row1, std::min(p->row2, y.first));
      out->clear_rows(std::max(p->row1, y.last), p->row2);
      return;
    }
    if (p->row2 <= p->row1) return;
    if (engine->clear) {
      // Replace writes every drawn pixel without reading it; the other
      // kernels composite over the cleared pixel.
      const OverlayAxis& x = f->x_axis;
      if (f->kernel == TransferKernel::replace) {
        out->clear_rows(p->row1, p->row2, 0, x.first);
        out->clear_rows(p->row1, p->row2, x.last);
      } else {
        out->clear_rows(p->row1, p->row2);
      }
    }
    engine->rows(f, p->row1, p->row2, work);
  }
  OverlayEngine* engine;
  // Vertically combined input row, kept between calls.
  std::vector<float> work;
};

LoadClient* OverlayEngine::new_client() { return new OverlayUnit(this); }

// -- the kernels ----------------------------------------------------------------------

namespace {

template <class M>
inline void store(typename M::type& d, float v) {
  if constexpr (M::is_float) {
    d = v;
  } else {
    if (!(v > 0)) v = 0;
    else if (v > (float)M::max) v = (float)M::max;
    d = (typename M::type)(int)(v + 0.5f);
  }
}

inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// The alpha terms of the normal kernel for the one-byte models, whose stored
// alphas take only 256 values: a and 1 − a by the source's stored alpha, and
// the output's alpha on the 0..1 scale, each worked out as the kernel does.
struct ByteAlphaTable {
  float a[256], b[256], da[256];
  template <class M>
  void fill(float alpha) {
    constexpr float MAX = (float)M::max;
    for (int i = 0; i < 256; i++) {
      a[i] = clamp01((float)i / MAX * alpha);
      b[i] = 1.0f - a[i];
      da[i] = (float)i / MAX;
    }
  }
};

template <class M, TransferKernel K>
constexpr bool uses_byte_table =
    K == TransferKernel::normal && M::has_alpha && !M::is_float && sizeof(typename M::type) == 1;

// Composites one resampled source pixel s (model units) onto d.
template <class M, TransferKernel K>
inline void blend(typename M::type* d, const float* s, float alpha,
                  const ByteAlphaTable* table = nullptr) {
  constexpr int N = M::components;
  constexpr float MAX = (float)M::max;
  if constexpr (K == TransferKernel::replace) {
    for (int c = 0; c < N; c++) {
      if (M::has_alpha && c == 3) {
        float a = s[3] * alpha;
        if constexpr (M::is_float) a = clamp01(a);
        store<M>(d[3], a);
      } else {
        store<M>(d[c], s[c]);
      }
    }
  } else if constexpr (uses_byte_table<M, K>) {
    // As below, with the alpha terms looked up.
    float sa = s[3];
    const int ia = sa > 0 ? (sa < MAX ? (int)(sa + 0.5f) : (int)MAX) : 0;
    const float a = table->a[ia], b = table->b[ia];
    for (int c = 0; c < N - 1; c++) store<M>(d[c], s[c] * a + (float)d[c] * b);
    store<M>(d[3], (a + table->da[d[3]] * b) * MAX);
  } else {
    (void)table;
    float a = alpha;
    if constexpr (M::has_alpha) {
      // The source's alpha as it would be stored, so that a resampled opaque
      // picture stays exactly opaque.
      float sa = s[3];
      if constexpr (!M::is_float) sa = sa > 0 ? (sa < MAX ? (float)(int)(sa + 0.5f) : MAX) : 0;
      a = sa / MAX * alpha;
    }
    a = clamp01(a);
    const float b = 1.0f - a;
    constexpr int colours = M::has_alpha ? N - 1 : N;
    for (int c = 0; c < colours; c++) store<M>(d[c], s[c] * a + (float)d[c] * b);
    if constexpr (M::has_alpha) {
      float da = (float)d[3] / MAX;
      if constexpr (M::is_float) da = clamp01(da);
      store<M>(d[3], (a + da * b) * MAX);
    }
  }
}

// The resampled pixel of output column ox from a row of samples (input
// model units, any type), whose pixel `base` is at index 0.
template <int N, typename S>
inline void sample_row(float* out, const S* row, int base, const OverlayAxis& x, int ox) {
  const int k0 = x.start[ox - x.first], k1 = x.start[ox - x.first + 1];
  for (int c = 0; c < N; c++) out[c] = 0;
  for (int k = k0; k < k1; k++) {
    const S* p = row + (long)(x.taps[k] - base) * N;
    const float w = x.weights[k];
    for (int c = 0; c < N; c++) out[c] += w * (float)p[c];
  }
}

#ifdef NRV_HAVE_AVX2_PATHS
// The normal kernel of the one-byte models with alpha (as `blend` with the
// byte table) eight pixels a 256-bit register, a pixel a 32-bit lane: the
// same single-precision operations in the same order (the quotients of the
// alphas by 255 divided as there), so the same bytes.
NRV_AVX2 inline __m256i blend_byte_alpha_8(__m256i s, __m256i d, __m256 scale) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 max = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  auto component = [&](__m256i v, int c) NRV_AVX2 {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8 * c), byte));
  };
  // a = clamp01(sa / 255 * alpha) (no number gives 0) and b = 1 - a.
  __m256 a = _mm256_mul_ps(_mm256_div_ps(component(s, 3), max), scale);
  a = _mm256_min_ps(_mm256_max_ps(a, zero), one);
  const __m256 b = _mm256_sub_ps(one, a);
  // Held to 0..255 (no number gives 0), then rounded.
  auto stored = [&](__m256 v) NRV_AVX2 {
    v = _mm256_min_ps(_mm256_max_ps(v, zero), max);
    return _mm256_cvttps_epi32(_mm256_add_ps(v, half));
  };
  __m256i out = _mm256_slli_epi32(
      stored(_mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(_mm256_div_ps(component(d, 3), max), b)), max)), 24);
  for (int c = 0; c < 3; c++) {
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(component(s, c), a), _mm256_mul_ps(component(d, c), b));
    out = _mm256_or_si256(out, _mm256_slli_epi32(stored(v), 8 * c));
  }
  return out;
}

NRV_AVX2 void blend_byte_alpha_256(uint8_t* d, const uint8_t* s, int n, float alpha) {
  const __m256 scale = _mm256_set1_ps(alpha);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i sv = _mm256_loadu_si256((const __m256i*)(s + 4 * i));
    const __m256i dv = _mm256_loadu_si256((const __m256i*)(d + 4 * i));
    _mm256_storeu_si256((__m256i*)(d + 4 * i), blend_byte_alpha_8(sv, dv, scale));
  }
  if (i < n) {
    // The last pixels through a register's worth of copies.
    alignas(32) uint8_t sb[32] = {}, db[32] = {};
    const size_t bytes = (size_t)(n - i) * 4;
    memcpy(sb, s + 4 * i, bytes);
    memcpy(db, d + 4 * i, bytes);
    const __m256i r = blend_byte_alpha_8(_mm256_load_si256((const __m256i*)sb),
                                         _mm256_load_si256((const __m256i*)db), scale);
    _mm256_store_si256((__m256i*)db, r);
    memcpy(d + 4 * i, db, bytes);
  }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The normal kernel of the 16-bit and float models with alpha (as `blend`)
// over n pixels whose input follows one another, two pixels a 256-bit
// register, one pixel a 128-bit lane: the same single-precision operations
// in the same order, so the same results.
template <class M>
NRV_AVX2 inline __m256 load_pixels_256(const typename M::type* p) {
  if constexpr (M::is_float) return _mm256_loadu_ps(p);
  else return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)p)));
}

template <class M>
NRV_AVX2 inline void store_pixels_256(typename M::type* p, __m256 v) {
  if constexpr (M::is_float) {
    _mm256_storeu_ps(p, v);
  } else {
    // max and min as the comparisons of `store` (no number to 0), then
    // rounded.
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps((float)M::max));
    const __m256i i = _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(i, i), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(words));
  }
}

template <class M>
NRV_AVX2 inline __m256 blend_alpha_2(__m256 sv, __m256 dv, __m256 scale) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 max = _mm256_set1_ps((float)M::max);
  // The source's alpha of each pixel over its lane, as it would be stored.
  __m256 sa = _mm256_permute_ps(sv, 0xFF);
  if constexpr (!M::is_float)
    sa = _mm256_cvtepi32_ps(
        _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(_mm256_max_ps(sa, zero), max), _mm256_set1_ps(0.5f))));
  __m256 a = _mm256_mul_ps(_mm256_div_ps(sa, max), scale);
  a = _mm256_min_ps(_mm256_max_ps(a, zero), one);
  const __m256 b = _mm256_sub_ps(one, a);
  __m256 da = _mm256_div_ps(_mm256_permute_ps(dv, 0xFF), max);
  if constexpr (M::is_float) da = _mm256_min_ps(_mm256_max_ps(da, zero), one);
  const __m256 v = _mm256_add_ps(_mm256_mul_ps(sv, a), _mm256_mul_ps(dv, b));
  return _mm256_blend_ps(v, _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(da, b)), max), 0x88);
}

template <class M>
NRV_AVX2 void blend_alpha_256(typename M::type* d, const typename M::type* s, int n, float alpha) {
  using T = typename M::type;
  const __m256 scale = _mm256_set1_ps(alpha);
  int i = 0;
  for (; i + 2 <= n; i += 2)
    store_pixels_256<M>(d + 4 * i, blend_alpha_2<M>(load_pixels_256<M>(s + 4 * i), load_pixels_256<M>(d + 4 * i), scale));
  if (i < n) {
    // The last pixel beside a copy of itself.
    T sb[8], db[8];
    memcpy(sb, s + 4 * i, 4 * sizeof(T));
    memcpy(sb + 4, s + 4 * i, 4 * sizeof(T));
    memcpy(db, d + 4 * i, 4 * sizeof(T));
    memcpy(db + 4, d + 4 * i, 4 * sizeof(T));
    store_pixels_256<M>(db, blend_alpha_2<M>(load_pixels_256<M>(sb), load_pixels_256<M>(db), scale));
    memcpy(d + 4 * i, db, 4 * sizeof(T));
  }
}
#endif

#ifdef NRV_HAVE_AVX512_PATHS
// The normal kernel of the one-byte models with alpha (as `blend` with the
// byte table) over n pixels whose input follows one another, four pixels in
// each 512-bit register, one pixel a 128-bit lane: the same single-precision
// operations in the same order, so the same bytes.
// Sixteen pixels of the source s over d, a pixel a 32-bit lane and each
// component in a register of its own.
NRV_AVX512 inline __m512i blend_byte_alpha_16(__m512i s, __m512i d, __m512 scale) {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  const __m512 max = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
  const __m512i byte = _mm512_set1_epi32(0xFF);
  auto component = [&](__m512i v, int c) NRV_AVX512 {
    return _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(v, 8 * c), byte));
  };
  // a = clamp01(sa / 255 * alpha) and b = 1 - a.
  // The alphas over 255 as the mended products, the quotients of bytes.
  __m512 a = _mm512_mul_ps(hsvvector512::divide_by(component(s, 3), 255.0f, 1.0f / 255.0f), scale);
  a = _mm512_min_ps(_mm512_max_ps(a, zero), one);
  const __m512 b = _mm512_sub_ps(one, a);
  // Held to 0..255 (no number gives 0), then rounded.
  auto stored = [&](__m512 v) NRV_AVX512 {
    v = _mm512_min_ps(_mm512_max_ps(v, zero), max);
    return _mm512_cvttps_epi32(_mm512_add_ps(v, half));
  };
  __m512i out = _mm512_slli_epi32(
      stored(_mm512_mul_ps(_mm512_add_ps(a, _mm512_mul_ps(hsvvector512::divide_by(component(d, 3), 255.0f, 1.0f / 255.0f), b)), max)), 24);
  for (int c = 0; c < 3; c++) {
    const __m512 v = _mm512_add_ps(_mm512_mul_ps(component(s, c), a), _mm512_mul_ps(component(d, c), b));
    out = _mm512_or_si512(out, _mm512_slli_epi32(stored(v), 8 * c));
  }
  return out;
}

NRV_AVX512 void blend_byte_alpha_512(uint8_t* d, const uint8_t* s, int n, float alpha) {
  const __m512 scale = _mm512_set1_ps(alpha);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i sv = _mm512_loadu_si512(s + 4 * i), dv = _mm512_loadu_si512(d + 4 * i);
    _mm512_storeu_si512(d + 4 * i, blend_byte_alpha_16(sv, dv, scale));
  }
  if (i < n) {
    // The last pixels through a masked load and store.
    const __mmask16 lanes = (__mmask16)((1u << (n - i)) - 1);
    const __m512i sv = _mm512_maskz_loadu_epi32(lanes, s + 4 * i);
    const __m512i dv = _mm512_maskz_loadu_epi32(lanes, d + 4 * i);
    _mm512_mask_storeu_epi32(d + 4 * i, lanes, blend_byte_alpha_16(sv, dv, scale));
  }
}

// The resampled rows as vector code, in the operations of the pixel form
// above and in their order, so with the same results.

// Up to sixteen values of a row of T as floats, and back as `store` does.
template <class M>
NRV_AVX512 inline __m512 load_values(const typename M::type* p, __mmask16 m) {
  if constexpr (M::is_float) return _mm512_maskz_loadu_ps(m, p);
  else if constexpr (sizeof(typename M::type) == 1)
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, p)));
  else return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, p)));
}

template <class M>
NRV_AVX512 inline void store_values(typename M::type* p, __m512 v, __mmask16 m) {
  if constexpr (M::is_float) {
    _mm512_mask_storeu_ps(p, m, v);
  } else {
    // max and min as the comparisons of `store` (NaN to 0), then rounded.
    v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps((float)M::max));
    const __m512i i = _mm512_cvttps_epi32(_mm512_add_ps(v, _mm512_set1_ps(0.5f)));
    if constexpr (sizeof(typename M::type) == 1) _mm_mask_storeu_epi8(p, m, _mm512_cvtepi32_epi8(i));
    else _mm256_mask_storeu_epi16(p, m, _mm512_cvtepi32_epi16(i));
  }
}

inline __mmask16 first_lanes(int n) { return n >= 16 ? (__mmask16)0xFFFF : (__mmask16)((1u << n) - 1); }

// One input row's tap of the vertical combine over count values:
// w[i] = (first ? 0 : w[i]) + weight × row[i].
template <class M>
NRV_AVX512 void combine_rows_512(float* w, const typename M::type* row, float weight, int count,
                                 bool first) {
  const __m512 wt = _mm512_set1_ps(weight);
  for (int i = 0; i < count; i += 16) {
    const __mmask16 m = first_lanes(count - i);
    const __m512 sum = first ? _mm512_setzero_ps() : _mm512_maskz_loadu_ps(m, w + i);
    _mm512_mask_storeu_ps(w + i, m, _mm512_add_ps(sum, _mm512_mul_ps(wt, load_values<M>(row + i, m))));
  }
}

// The whole vertical combine of count values from the rows at rows[0] up to
// rows[taps - 1] with their weights: each register of sums kept over the
// taps, which go in order from 0 + the first as above.
template <class M>
NRV_AVX512 void combine_taps_512(float* w, const typename M::type* const* rows, const float* weights,
                                 int taps, int count) {
  for (int i = 0; i < count; i += 16) {
    const __mmask16 m = first_lanes(count - i);
    __m512 sum = _mm512_setzero_ps();
    for (int k = 0; k < taps; k++)
      sum = _mm512_add_ps(sum, _mm512_mul_ps(_mm512_set1_ps(weights[k]), load_values<M>(rows[k] + i, m)));
    _mm512_mask_storeu_ps(w + i, m, sum);
  }
}

// A row of T as floats.
template <class M>
NRV_AVX512 void convert_row_512(float* w, const typename M::type* row, int count) {
  for (int i = 0; i < count; i += 16) {
    const __mmask16 m = first_lanes(count - i);
    _mm512_mask_storeu_ps(w + i, m, load_values<M>(row + i, m));
  }
}

// The resampled pixels of the output row (x.first up to x.last) into s from
// a row of N-component floats w whose pixel x.in_lo is at index 0 (read up to
// one value past its last pixel): four output pixels a register, a pixel a
// 128-bit lane, each tap its multiply and then its add.
template <int N>
NRV_AVX512 void sample_groups_512(float* s, const float* w, const OverlayAxis& x) {
  static_assert(N == 3 || N == 4);
  static constexpr __mmask16 lane_masks[16] = {
      0x0000, 0x000F, 0x00F0, 0x00FF, 0x0F00, 0x0F0F, 0x0FF0, 0x0FFF,
      0xF000, 0xF00F, 0xF0F0, 0xF0FF, 0xFF00, 0xFF0F, 0xFFF0, 0xFFFF};
  const __m512i spread = _mm512_set_epi32(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
  const int n = x.last - x.first;
  const int* taps = x.group_taps.data();
  const float* weights = x.group_weights.data();
  const unsigned char* used = x.group_used.data();
  for (int g = 0, o = 0; o < n; g++, o += 4) {
    __m512 sum = _mm512_setzero_ps();
    for (int i = x.group_start[g], end = x.group_start[g + 1]; i < end; i++) {
      const int* t = taps + 4 * i;
      __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(w + (long)t[0] * N));
      v = _mm512_insertf32x4(v, _mm_loadu_ps(w + (long)t[1] * N), 1);
      v = _mm512_insertf32x4(v, _mm_loadu_ps(w + (long)t[2] * N), 2);
      v = _mm512_insertf32x4(v, _mm_loadu_ps(w + (long)t[3] * N), 3);
      const __m512 wt = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(weights + 4 * i)));
      sum = _mm512_mask_add_ps(sum, lane_masks[used[i]], sum, _mm512_mul_ps(wt, v));
    }
    const int pixels = std::min(4, n - o);
    if constexpr (N == 4) {
      _mm512_mask_storeu_ps(s + 4L * o, first_lanes(4 * pixels), sum);
    } else {
      _mm512_mask_storeu_ps(s + 3L * o, first_lanes(3 * pixels), _mm512_maskz_compress_ps(0x7777, sum));
    }
  }
}

// `blend` of n resampled pixels s (model units) onto d, sixteen values a
// step; with alpha a pixel is a 128-bit lane.
template <class M, TransferKernel K>
NRV_AVX512 void blend_row_512(typename M::type* d, const float* s, int n, float alpha) {
  constexpr int N = M::components;
  const int count = n * N;
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  const __m512 max = _mm512_set1_ps((float)M::max);
  const __m512 scale = _mm512_set1_ps(alpha);
  constexpr __mmask16 alpha_lanes = 0x8888;
  static_assert(!M::has_alpha || N == 4);
  const float a0 = clamp01(alpha), b0 = 1.0f - a0;
  const __m512 av = _mm512_set1_ps(a0), bv = _mm512_set1_ps(b0);
  for (int i = 0; i < count; i += 16) {
    const __mmask16 m = first_lanes(count - i);
    const __m512 sv = _mm512_maskz_loadu_ps(m, s + i);
    __m512 v;
    if constexpr (K == TransferKernel::replace) {
      v = sv;
      if constexpr (M::has_alpha) {
        v = _mm512_mask_mul_ps(v, alpha_lanes, sv, scale);
        if constexpr (M::is_float)
          v = _mm512_mask_min_ps(v, alpha_lanes, _mm512_max_ps(v, zero), one);
      }
    } else if constexpr (M::has_alpha) {
      const __m512 dv = load_values<M>(d + i, m);
      // The source's alpha of each pixel over its lane, as it would be stored.
      __m512 sa = _mm512_permute_ps(sv, 0xFF);
      if constexpr (!M::is_float)
        sa = _mm512_cvtepi32_ps(_mm512_cvttps_epi32(
            _mm512_add_ps(_mm512_min_ps(_mm512_max_ps(sa, zero), max), _mm512_set1_ps(0.5f))));
      __m512 a = _mm512_mul_ps(_mm512_div_ps(sa, max), scale);
      a = _mm512_min_ps(_mm512_max_ps(a, zero), one);
      const __m512 b = _mm512_sub_ps(one, a);
      __m512 da = _mm512_div_ps(_mm512_permute_ps(dv, 0xFF), max);
      if constexpr (M::is_float) da = _mm512_min_ps(_mm512_max_ps(da, zero), one);
      v = _mm512_add_ps(_mm512_mul_ps(sv, a), _mm512_mul_ps(dv, b));
      v = _mm512_mask_mov_ps(v, alpha_lanes, _mm512_mul_ps(_mm512_add_ps(a, _mm512_mul_ps(da, b)), max));
    } else {
      const __m512 dv = load_values<M>(d + i, m);
      v = _mm512_add_ps(_mm512_mul_ps(sv, av), _mm512_mul_ps(dv, bv));
    }
    store_values<M>(d + i, v, m);
  }
}

// One output row d resampled from the input rows of y taps k0 up to k1:
// those rows combined (or the one row converted) into the float row at
// work, the taps across into the row after it, then blended.
template <class M, TransferKernel K>
NRV_AVX512 void resample_row_512(const OverlayFrame* f, typename M::type* d, int k0, int k1, float* work) {
  using T = typename M::type;
  constexpr int N = M::components;
  const OverlayAxis& x = f->x_axis;
  const OverlayAxis& y = f->y_axis;
  const int span = x.in_hi - x.in_lo, n = x.last - x.first;
  float* w = work;
  float* s = work + (size_t)span * N + 16;
  if (y.single && x.single) {
    const T* row = (const T*)f->input->get_row(y.taps[k0]);
    for (int i = 0; i < n; i++) {
      const T* p = row + (long)x.taps[i] * N;
      for (int c = 0; c < N; c++) s[i * N + c] = (float)p[c];
    }
  } else {
    if (y.single) {
      convert_row_512<M>(w, (const T*)f->input->get_row(y.taps[k0]) + (long)x.in_lo * N, span * N);
    } else if (k1 - k0 <= 32) {
      const T* rows[32];
      for (int k = k0; k < k1; k++) rows[k - k0] = (const T*)f->input->get_row(y.taps[k]) + (long)x.in_lo * N;
      combine_taps_512<M>(w, rows, y.weights.data() + k0, k1 - k0, span * N);
    } else {
      for (int k = k0; k < k1; k++)
        combine_rows_512<M>(w, (const T*)f->input->get_row(y.taps[k]) + (long)x.in_lo * N, y.weights[k],
                            span * N, k == k0);
    }
    if constexpr (N == 1) {
      for (int ox = x.first; ox < x.last; ox++) sample_row<1>(s + (ox - x.first), w, x.in_lo, x, ox);
    } else {
      sample_groups_512<N>(s, w, x);
    }
  }
  blend_row_512<M, K>(d + (long)x.first * N, s, n, f->alpha);
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The resampled rows as 256-bit code where the 512-bit forms do not run: the
// operations of the pixel form in their order, eight values a step (a pixel
// a 128-bit lane across), so with the same results.  The last values of a
// row short of a register go through a register's worth of copies.

// Eight values of a row of T as floats, and back as `store` does.
template <class M>
NRV_AVX2 inline __m256 load_eight(const typename M::type* p) {
  if constexpr (M::is_float) return _mm256_loadu_ps(p);
  else if constexpr (sizeof(typename M::type) == 1)
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)p)));
  else return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)p)));
}

// Up to eight values (n of them, the rest 0).
template <class M>
NRV_AVX2 inline __m256 load_some(const typename M::type* p, int n) {
  if (n >= 8) return load_eight<M>(p);
  typename M::type b[8] = {};
  memcpy(b, p, sizeof(b[0]) * (size_t)n);
  return load_eight<M>(b);
}

template <class M>
NRV_AVX2 inline void store_eight(typename M::type* p, __m256 v) {
  if constexpr (M::is_float) {
    _mm256_storeu_ps(p, v);
  } else {
    // max and min as the comparisons of `store` (no number to 0), then
    // rounded.
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps((float)M::max));
    const __m256i i = _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
    const __m128i words =
        _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(i, i), _MM_SHUFFLE(3, 1, 2, 0)));
    if constexpr (sizeof(typename M::type) == 1) _mm_storel_epi64((__m128i*)p, _mm_packus_epi16(words, words));
    else _mm_storeu_si128((__m128i*)p, words);
  }
}

template <class M>
NRV_AVX2 inline void store_some(typename M::type* p, __m256 v, int n) {
  if (n >= 8) return store_eight<M>(p, v);
  typename M::type b[8];
  store_eight<M>(b, v);
  memcpy(p, b, sizeof(b[0]) * (size_t)n);
}

NRV_AVX2 inline __m256 load_floats(const float* p, int n) {
  if (n >= 8) return _mm256_loadu_ps(p);
  float b[8] = {};
  memcpy(b, p, sizeof(float) * (size_t)n);
  return _mm256_loadu_ps(b);
}

NRV_AVX2 inline void store_floats(float* p, __m256 v, int n) {
  if (n >= 8) return _mm256_storeu_ps(p, v);
  float b[8];
  _mm256_storeu_ps(b, v);
  memcpy(p, b, sizeof(float) * (size_t)n);
}

// The vertical combine as combine_taps_512 (taps from 0 + the first, in
// order) and combine_rows_512.
template <class M>
NRV_AVX2 void combine_taps_256(float* w, const typename M::type* const* rows, const float* weights, int taps,
                               int count) {
  int i = 0;
  // Four registers of sums a step, each tap's row and weight taken once for
  // them: four chains of additions side by side, each value's in its order.
  for (; i + 32 <= count; i += 32) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    for (int k = 0; k < taps; k++) {
      const __m256 wt = _mm256_set1_ps(weights[k]);
      const typename M::type* p = rows[k] + i;
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(wt, load_eight<M>(p)));
      s1 = _mm256_add_ps(s1, _mm256_mul_ps(wt, load_eight<M>(p + 8)));
      s2 = _mm256_add_ps(s2, _mm256_mul_ps(wt, load_eight<M>(p + 16)));
      s3 = _mm256_add_ps(s3, _mm256_mul_ps(wt, load_eight<M>(p + 24)));
    }
    _mm256_storeu_ps(w + i, s0);
    _mm256_storeu_ps(w + i + 8, s1);
    _mm256_storeu_ps(w + i + 16, s2);
    _mm256_storeu_ps(w + i + 24, s3);
  }
  for (; i + 8 <= count; i += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (int k = 0; k < taps; k++)
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(weights[k]), load_eight<M>(rows[k] + i)));
    _mm256_storeu_ps(w + i, sum);
  }
  if (i < count) {
    __m256 sum = _mm256_setzero_ps();
    for (int k = 0; k < taps; k++)
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(weights[k]), load_some<M>(rows[k] + i, count - i)));
    store_floats(w + i, sum, count - i);
  }
}

template <class M>
NRV_AVX2 void combine_rows_256(float* w, const typename M::type* row, float weight, int count, bool first) {
  const __m256 wt = _mm256_set1_ps(weight);
  for (int i = 0; i < count; i += 8) {
    const int m = count - i;
    const __m256 sum = first ? _mm256_setzero_ps() : load_floats(w + i, m);
    store_floats(w + i, _mm256_add_ps(sum, _mm256_mul_ps(wt, load_some<M>(row + i, m))), m);
  }
}

template <class M>
NRV_AVX2 void convert_row_256(float* w, const typename M::type* row, int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(w + i, load_eight<M>(row + i));
  if (i < count) store_floats(w + i, load_some<M>(row + i, count - i), count - i);
}

// The taps across as sample_groups_512, each group of four output pixels
// two registers of two pixels; a step adds only in the lanes of the pixels
// it names.
template <int N>
NRV_AVX2 void sample_groups_256(float* s, const float* w, const OverlayAxis& x) {
  static_assert(N == 3 || N == 4);
  alignas(32) static const int32_t lane_masks[4][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0}, {-1, -1, -1, -1, 0, 0, 0, 0}, {0, 0, 0, 0, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, -1, -1}};
  const __m256i first_pair = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i second_pair = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  const int n = x.last - x.first;
  const int* taps = x.group_taps.data();
  const float* weights = x.group_weights.data();
  const unsigned char* used = x.group_used.data();
  for (int g = 0, o = 0; o < n; g++, o += 4) {
    __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
    for (int i = x.group_start[g], end = x.group_start[g + 1]; i < end; i++) {
      const int* t = taps + 4 * i;
      const float* wt = weights + 4 * i;
      const __m256 v0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(w + (long)t[0] * N)),
                                             _mm_loadu_ps(w + (long)t[1] * N), 1);
      const __m256 v1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(w + (long)t[2] * N)),
                                             _mm_loadu_ps(w + (long)t[3] * N), 1);
      // Each pixel's weight over its lane, from one load of the four.
      const __m256 four = _mm256_castps128_ps256(_mm_loadu_ps(wt));
      const __m256 w0 = _mm256_permutevar8x32_ps(four, first_pair);
      const __m256 w1 = _mm256_permutevar8x32_ps(four, second_pair);
      const int u = used[i];
      const __m256 sum_lo = _mm256_add_ps(lo, _mm256_mul_ps(w0, v0));
      const __m256 sum_hi = _mm256_add_ps(hi, _mm256_mul_ps(w1, v1));
      if (u == 15) {
        // A step of all four pixels (most steps) adds in every lane.
        lo = sum_lo, hi = sum_hi;
      } else {
        lo = _mm256_blendv_ps(lo, sum_lo, _mm256_castsi256_ps(_mm256_load_si256((const __m256i*)lane_masks[u & 3])));
        hi = _mm256_blendv_ps(hi, sum_hi, _mm256_castsi256_ps(_mm256_load_si256((const __m256i*)lane_masks[u >> 2])));
      }
    }
    const int pixels = std::min(4, n - o);
    float* p = s + (long)N * o;
    if constexpr (N == 4) {
      // The resampled row has room for a register's reach past its end.
      _mm256_storeu_ps(p, lo);
      _mm256_storeu_ps(p + 8, hi);
    } else {
      // A pixel's lane in order, each fourth value overwritten by the next
      // pixel's first (the row has room for the last one's).
      const __m128 lanes[4] = {_mm256_castps256_ps128(lo), _mm256_extractf128_ps(lo, 1),
                               _mm256_castps256_ps128(hi), _mm256_extractf128_ps(hi, 1)};
      for (int j = 0; j < pixels; j++) _mm_storeu_ps(p + 3 * j, lanes[j]);
    }
  }
}

// `blend` of n resampled pixels s onto d as blend_row_512, eight values a
// step; with alpha a pixel is a 128-bit lane.
template <class M, TransferKernel K>
NRV_AVX2 void blend_row_256(typename M::type* d, const float* s, int n, float alpha) {
  constexpr int N = M::components;
  const int count = n * N;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 max = _mm256_set1_ps((float)M::max);
  const __m256 scale = _mm256_set1_ps(alpha);
  static_assert(!M::has_alpha || N == 4);
  const float a0 = clamp01(alpha), b0 = 1.0f - a0;
  const __m256 av = _mm256_set1_ps(a0), bv = _mm256_set1_ps(b0);
  for (int i = 0; i < count; i += 8) {
    const int m = count - i;
    const __m256 sv = load_floats(s + i, m);
    __m256 v;
    if constexpr (K == TransferKernel::replace) {
      v = sv;
      if constexpr (M::has_alpha) {
        __m256 a = _mm256_mul_ps(sv, scale);
        if constexpr (M::is_float) a = _mm256_min_ps(_mm256_max_ps(a, zero), one);
        v = _mm256_blend_ps(v, a, 0x88);
      }
    } else if constexpr (M::has_alpha) {
      const __m256 dv = load_some<M>(d + i, m);
      // The source's alpha of each pixel over its lane, as it would be stored.
      __m256 sa = _mm256_permute_ps(sv, 0xFF);
      if constexpr (!M::is_float)
        sa = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_min_ps(_mm256_max_ps(sa, zero), max), _mm256_set1_ps(0.5f))));
      __m256 a = _mm256_mul_ps(_mm256_div_ps(sa, max), scale);
      a = _mm256_min_ps(_mm256_max_ps(a, zero), one);
      const __m256 b = _mm256_sub_ps(one, a);
      __m256 da = _mm256_div_ps(_mm256_permute_ps(dv, 0xFF), max);
      if constexpr (M::is_float) da = _mm256_min_ps(_mm256_max_ps(da, zero), one);
      v = _mm256_add_ps(_mm256_mul_ps(sv, a), _mm256_mul_ps(dv, b));
      v = _mm256_blend_ps(v, _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(da, b)), max), 0x88);
    } else {
      const __m256 dv = load_some<M>(d + i, m);
      v = _mm256_add_ps(_mm256_mul_ps(sv, av), _mm256_mul_ps(dv, bv));
    }
    store_some<M>(d + i, v, m);
  }
}

// One output row as resample_row_512, in 256-bit registers.
template <class M, TransferKernel K>
NRV_AVX2 void resample_row_256(const OverlayFrame* f, typename M::type* d, int k0, int k1, float* work) {
  using T = typename M::type;
  constexpr int N = M::components;
  const OverlayAxis& x = f->x_axis;
  const OverlayAxis& y = f->y_axis;
  const int span = x.in_hi - x.in_lo, n = x.last - x.first;
  float* w = work;
  float* s = work + (size_t)span * N + 16;
  if (y.single && x.single) {
    const T* row = (const T*)f->input->get_row(y.taps[k0]);
    for (int i = 0; i < n; i++) {
      const T* p = row + (long)x.taps[i] * N;
      for (int c = 0; c < N; c++) s[i * N + c] = (float)p[c];
    }
  } else {
    if (y.single) {
      convert_row_256<M>(w, (const T*)f->input->get_row(y.taps[k0]) + (long)x.in_lo * N, span * N);
    } else if (k1 - k0 <= 32) {
      const T* rows[32];
      for (int k = k0; k < k1; k++) rows[k - k0] = (const T*)f->input->get_row(y.taps[k]) + (long)x.in_lo * N;
      combine_taps_256<M>(w, rows, y.weights.data() + k0, k1 - k0, span * N);
    } else {
      for (int k = k0; k < k1; k++)
        combine_rows_256<M>(w, (const T*)f->input->get_row(y.taps[k]) + (long)x.in_lo * N, y.weights[k],
                            span * N, k == k0);
    }
    if constexpr (N == 1) {
      for (int ox = x.first; ox < x.last; ox++) sample_row<1>(s + (ox - x.first), w, x.in_lo, x, ox);
    } else {
      sample_groups_256<N>(s, w, x);
    }
  }
  blend_row_256<M, K>(d + (long)x.first * N, s, n, f->alpha);
}
#endif

// Whether blending a source pixel taken whole (weight 1) gives it back
// unchanged, so that rows at the same scale are plain copies: replace without
// alpha, or with the integer models' alpha at opacity 1 (float alpha is held
// to 0..1); normal at full opacity where there is no alpha to mix by, the
// integer models only (a float output's infinity times 0 would not vanish).
template <class M, TransferKernel K>
bool blend_copies(float alpha) {
  if constexpr (K == TransferKernel::replace) return !M::has_alpha || (!M::is_float && alpha == 1.0f);
  else return !M::has_alpha && !M::is_float && alpha >= 1.0f;
}

template <class M, TransferKernel K>
void overlay_rows(const OverlayFrame* f, int row1, int row2, std::vector<float>& work) {
  using T = typename M::type;
  constexpr int N = M::components;
  const OverlayAxis& x = f->x_axis;
  const OverlayAxis& y = f->y_axis;
  VFrame* in = f->input;
  VFrame* out = f->output;
  const float alpha = f->alpha;
  ByteAlphaTable byte_table;
  const ByteAlphaTable* table = nullptr;
  if constexpr (uses_byte_table<M, K>) {
    byte_table.fill<M>(alpha);
    table = &byte_table;
  }
  const bool copies = blend_copies<M, K>(alpha);
  const int span = x.in_hi - x.in_lo;
#ifdef NRV_HAVE_AVX512_PATHS
  const bool vector = overlay_vector_paths == 1 && yuv_vector512_usable();
#else
  const bool vector = false;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  const bool vector256 = !vector && overlay_vector_paths && avx2_usable();
#else
  const bool vector256 = false;
#endif
  if (vector || vector256) {
    // The float row of the input and the resampled row after it, each with
    // room for a register's reach past its end.
    const size_t size = (size_t)span * N + 16 + (size_t)(x.last - x.first) * N + 16;
    if (work.size() < size) work.resize(size);
  } else if (!y.single && work.size() < (size_t)span * N) {
    work.resize((size_t)span * N);
  }

  for (int oy = row1; oy < row2; oy++) {
    T* d = (T*)out->get_row(oy);
    const int k0 = y.start[oy - y.first], k1 = y.start[oy - y.first + 1];
    float s[N];
    if (y.single) {
      const T* row = (const T*)in->get_row(y.taps[k0]);
      if (x.contiguous && overlay_vector_paths && copies) {
        memcpy(d + (long)x.first * N, row + (long)x.taps[0] * N, sizeof(T) * N * (size_t)(x.last - x.first));
        continue;
      }
      if constexpr (uses_byte_table<M, K>) {
#ifdef NRV_HAVE_AVX512_PATHS
        if (x.contiguous && overlay_vector_paths == 1 && yuv_vector512_usable()) {
          blend_byte_alpha_512((uint8_t*)(d + (long)x.first * N), (const uint8_t*)(row + (long)x.taps[0] * N),
                               x.last - x.first, alpha);
          continue;
        }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
        if (x.contiguous && overlay_vector_paths && avx2_usable()) {
          blend_byte_alpha_256((uint8_t*)(d + (long)x.first * N), (const uint8_t*)(row + (long)x.taps[0] * N),
                               x.last - x.first, alpha);
          continue;
        }
#endif
      }
#ifdef NRV_HAVE_AVX512_PATHS
      if (vector) {
        resample_row_512<M, K>(f, d, k0, k1, work.data());
        continue;
      }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if constexpr (K == TransferKernel::normal && M::has_alpha && N == 4 &&
                    (M::is_float || sizeof(T) == 2)) {
        if (x.contiguous && overlay_vector_paths && avx2_usable()) {
          blend_alpha_256<M>(d + (long)x.first * N, row + (long)x.taps[0] * N, x.last - x.first, alpha);
          continue;
        }
      }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if (vector256) {
        resample_row_256<M, K>(f, d, k0, k1, work.data());
        continue;
      }
#endif
      if (x.single) {
        for (int ox = x.first; ox < x.last; ox++) {
          const T* p = row + (long)x.taps[ox - x.first] * N;
          for (int c = 0; c < N; c++) s[c] = (float)p[c];
          blend<M, K>(d + (long)ox * N, s, alpha, table);
        }
      } else {
        for (int ox = x.first; ox < x.last; ox++) {
          sample_row<N>(s, row, 0, x, ox);
          blend<M, K>(d + (long)ox * N, s, alpha, table);
        }
      }
      continue;
    }
#ifdef NRV_HAVE_AVX512_PATHS
    if (vector) {
      resample_row_512<M, K>(f, d, k0, k1, work.data());
      continue;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (vector256) {
      resample_row_256<M, K>(f, d, k0, k1, work.data());
      continue;
    }
#endif
    // Combine the input rows of this output row first, then across.
    float* w = work.data();
    for (int i = 0; i < span * N; i++) w[i] = 0;
    for (int k = k0; k < k1; k++) {
      const T* row = (const T*)in->get_row(y.taps[k]) + (long)x.in_lo * N;
      const float weight = y.weights[k];
      for (int i = 0; i < span * N; i++) w[i] += weight * (float)row[i];
    }
    for (int ox = x.first; ox < x.last; ox++) {
      sample_row<N>(s, w, x.in_lo, x, ox);
      blend<M, K>(d + (long)ox * N, s, alpha, table);
    }
  }
}

}  // namespace

// -- OverlayFrame ------------------------------------------------------------------------

OverlayFrame::OverlayFrame(int cpus) : cpus(cpus > 0 ? cpus : 1) {}

OverlayFrame::~OverlayFrame() {
  delete engine;
  delete self_copy;
}

int OverlayFrame::drawn_area(const VFrame* output, const VFrame* input, float in_x1, float in_y1,
                             float in_x2, float in_y2, float out_x1, float out_y1, float out_x2,
                             float out_y2, int& x1, int& y1, int& x2, int& y2) {
  x1 = y1 = x2 = y2 = 0;
  if (!output || !input || output->get_color_model() != input->get_color_model()) return 0;
  if (!cmodel_in<ModelSet::All>(output->get_color_model())) return 0;
  int fx, lx, fy, ly;
  if (!OverlayAxis::extent(in_x1, in_x2, out_x1, out_x2, input->get_w(), output->get_w(), fx, lx))
    return 0;
  if (!OverlayAxis::extent(in_y1, in_y2, out_y1, out_y2, input->get_h(), output->get_h(), fy, ly))
    return 0;
  x1 = fx, y1 = fy, x2 = lx, y2 = ly;
  return 1;
}

int OverlayFrame::replace_onto_cleared(VFrame* output, VFrame* input, float in_x1, float in_y1,
                                       float in_x2, float in_y2, float out_x1, float out_y1,
                                       float out_x2, float out_y2, float alpha, int interpolation) {
  if (!output) return overlay(output, input, in_x1, in_y1, in_x2, in_y2, out_x1, out_y1, out_x2,
                              out_y2, alpha, TRANSFER_REPLACE, interpolation);
  int x1, y1, x2, y2;
  // The picture over itself reads the cleared frame.
  if (input == output) x1 = y1 = x2 = y2 = 0;
  else drawn_area(output, input, in_x1, in_y1, in_x2, in_y2, out_x1, out_y1, out_x2, out_y2, x1, y1, x2, y2);
  output->clear_outside(x1, y1, x2, y2);
  return overlay(output, input, in_x1, in_y1, in_x2, in_y2, out_x1, out_y1, out_x2, out_y2, alpha,
                 TRANSFER_REPLACE, interpolation);
}

int OverlayFrame::overlay(VFrame* output, VFrame* input, float in_x1, float in_y1, float in_x2,
                          float in_y2, float out_x1, float out_y1, float out_x2, float out_y2,
                          float alpha, int mode, int interpolation) {
  last_call = Call{output, input, in_x1, in_y1, in_x2, in_y2, out_x1, out_y1, out_x2, out_y2,
                   alpha, mode, interpolation};
  calls++;
  return composite(output, input, nullptr, in_x1, in_y1, in_x2, in_y2, out_x1, out_y1, out_x2,
                   out_y2, alpha, mode, interpolation);
}

int OverlayFrame::overlay_cleared(VFrame* frame, VFrame* copy, float in_x1, float in_y1,
                                  float in_x2, float in_y2, float out_x1, float out_y1,
                                  float out_x2, float out_y2, float alpha, int mode,
                                  int interpolation) {
  last_call = Call{frame, copy, in_x1, in_y1, in_x2, in_y2, out_x1, out_y1, out_x2, out_y2,
                   alpha, mode, interpolation};
  calls++;
  if (!frame || !copy || copy == frame) return 1;
  return composite(frame, frame, copy, in_x1, in_y1, in_x2, in_y2, out_x1, out_y1, out_x2,
                   out_y2, alpha, mode, interpolation);
}

int OverlayFrame::composite(VFrame* output, VFrame* input, VFrame* copy, float in_x1,
                            float in_y1, float in_x2, float in_y2, float out_x1, float out_y1,
                            float out_x2, float out_y2, float alpha, int mode, int interpolation) {
  if (!output || !input || output->get_color_model() != input->get_color_model()) return 1;
  overlay_rows_t rows = nullptr;
  const TransferKernel k = overlay_transfer_kernel(mode);
  int known = cmodel_dispatch<ModelSet::All>(output->get_color_model(), [&](auto model) {
    using M = decltype(model);
    rows = k == TransferKernel::replace ? &overlay_rows<M, TransferKernel::replace>
                                        : &overlay_rows<M, TransferKernel::normal>;
  });
  if (!known) return 1;
  // The copy of a call that clears what it does not draw is of the frame's
  // size and model.
  if (copy) copy->reallocate(input->get_w(), input->get_h(), input->get_color_model());

  if (!x_axis.plan(in_x1, in_x2, out_x1, out_x2, input->get_w(), output->get_w(), interpolation) ||
      !y_axis.plan(in_y1, in_y2, out_y1, out_y2, input->get_h(), output->get_h(), interpolation)) {
    if (copy) output->clear_frame();
    return 0;
  }

  this->output = output;
  this->input = input;
  this->alpha = std::isnan(alpha) ? 0.0f : alpha;
  this->kernel = k;
  if (!engine) engine = new OverlayEngine(this, cpus);
  engine->rows = rows;
  engine->clear = copy != nullptr;
  if (copy) {
    // The copy and the rows outside the drawn ones in bands, as copy_from
    // and clear_frame would make them.
    copy->get_params()->copy_from(input->get_params());
    this->input = copy;
    engine->source = output;
    engine->pass = OverlayPass::copy;
    engine->process_packages();
    engine->source = nullptr;
  } else if (input == output) {
    // The picture over itself: read from a copy, kept for later calls.
    VFrame::get_temp(self_copy, input->get_w(), input->get_h(), input->get_color_model());
    self_copy->copy_from(input);
    this->input = self_copy;
  }
  engine->pass = OverlayPass::draw;
  engine->process_packages();
  return 0;
}
