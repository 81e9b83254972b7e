// The affine compositing engine (affine.h).
#include "affine.h"

#include "colormodels.h"
#include "loadbalance.h"
#include "vframe.h"
#include "vectorforms.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int affine_vector_paths = 1;

namespace {

typedef void (*AffineKernel)(const AffineEngine* e, int row1, int row2);

enum class Filter { nearest, linear, cubic };
// How an output pixel centre becomes an input point: through the matrix m,
// or through the bilinear map of the quadrilateral q (forward: its root in
// the unit square, reverse: its value).
enum class Map { matrix, bilinear_forward, bilinear_reverse };

// Catmull-Rom weights of the taps at -1, 0, 1, 2 for a point t in [0, 1).
inline void cubic_weights(float t, float* w) {
  w[0] = ((-t + 2) * t - 1) * t / 2;
  w[1] = ((3 * t - 5) * t * t + 2) / 2;
  w[2] = ((-3 * t + 4) * t + 1) * t / 2;
  w[3] = (t - 1) * t * t / 2;
}

// The (u, v) in the unit square where the bilinear map of a (origin a,
// edges e and f, twist g) reaches the point (px, py); false when none does.
inline bool bilinear_root(const double* q, double px, double py, double& u, double& v) {
  const double ax = q[0], ay = q[1];
  const double ex = q[2] - ax, ey = q[3] - ay;
  const double fx = q[6] - ax, fy = q[7] - ay;
  const double gx = ax - q[2] + q[4] - q[6], gy = ay - q[3] + q[5] - q[7];
  const double hx = px - ax, hy = py - ay;
  auto cross = [](double a, double b, double c, double d) { return a * d - b * c; };
  const double k2 = cross(gx, gy, fx, fy);
  const double k1 = cross(ex, ey, fx, fy) + cross(hx, hy, gx, gy);
  const double k0 = cross(hx, hy, ex, ey);
  double roots[2];
  int n = 0;
  const double scale = std::fabs(k1) + std::fabs(k0) + 1e-300;
  if (std::fabs(k2) <= 1e-12 * scale) {
    if (k1 == 0) return false;
    roots[n++] = -k0 / k1;
  } else {
    const double disc = k1 * k1 - 4 * k0 * k2;
    if (!(disc >= 0)) return false;
    const double r = std::sqrt(disc);
    // The stable pair of roots of k2 v² + k1 v + k0.
    const double t = -0.5 * (k1 + (k1 >= 0 ? r : -r));
    roots[n++] = t / k2;
    if (t != 0) roots[n++] = k0 / t;
  }
  const double eps = 1e-9;
  for (int i = 0; i < n; i++) {
    const double rv = roots[i];
    if (!(rv >= -eps && rv <= 1 + eps)) continue;
    const double dx = ex + rv * gx, dy = ey + rv * gy;
    double ru;
    if (std::fabs(dx) >= std::fabs(dy)) {
      if (dx == 0) continue;
      ru = (hx - rv * fx) / dx;
    } else {
      ru = (hy - rv * fy) / dy;
    }
    if (!(ru >= -eps && ru <= 1 + eps)) continue;
    u = std::clamp(ru, 0.0, 1.0);
    v = std::clamp(rv, 0.0, 1.0);
    return true;
  }
  return false;
}

// The input pixels a kernel reads: the rows and the in viewport.
struct Source {
  unsigned char* const* rows;
  int x1, y1, x2, y2;
};

// One output pixel d from the input at (sx, sy), a point inside the in
// viewport, through the filter, taps held inside the in viewport.
template <class M, Filter F>
inline void filter_pixel(const Source& in, double sx, double sy, typename M::type* d) {
  using T = typename M::type;
  constexpr int N = M::components;
  unsigned char* const* in_rows = in.rows;
  const int ix1 = in.x1, ix2 = in.x2, iy1 = in.y1, iy2 = in.y2;
  if constexpr (F == Filter::nearest) {
    const int x0 = std::min((int)sx, ix2 - 1), y0 = std::min((int)sy, iy2 - 1);
    const T* p = (const T*)in_rows[y0] + x0 * N;
    for (int c = 0; c < N; c++) d[c] = p[c];
    return;
  }
  sx -= 0.5;
  sy -= 0.5;
  const double fx0 = std::floor(sx), fy0 = std::floor(sy);
  const float fx = (float)(sx - fx0), fy = (float)(sy - fy0);
  const int x0 = (int)fx0, y0 = (int)fy0;
  float v[N];
  if constexpr (F == Filter::linear) {
    const int xa = std::max(x0, ix1), xb = std::min(x0 + 1, ix2 - 1);
    const int ya = std::max(y0, iy1), yb = std::min(y0 + 1, iy2 - 1);
    const T* ra = (const T*)in_rows[ya];
    const T* rb = (const T*)in_rows[yb];
    const T* p00 = ra + xa * N;
    const T* p01 = ra + xb * N;
    const T* p10 = rb + xa * N;
    const T* p11 = rb + xb * N;
    for (int c = 0; c < N; c++) {
      const float top = (float)p00[c] * (1 - fx) + (float)p01[c] * fx;
      const float bottom = (float)p10[c] * (1 - fx) + (float)p11[c] * fx;
      v[c] = top * (1 - fy) + bottom * fy;
    }
  } else {
    float wx[4], wy[4];
    cubic_weights(fx, wx);
    cubic_weights(fy, wy);
    int cols[4];
    for (int i = 0; i < 4; i++) cols[i] = std::clamp(x0 - 1 + i, ix1, ix2 - 1) * N;
    for (int c = 0; c < N; c++) v[c] = 0;
    for (int j = 0; j < 4; j++) {
      const T* r = (const T*)in_rows[std::clamp(y0 - 1 + j, iy1, iy2 - 1)];
      for (int c = 0; c < N; c++) {
        const float h = (float)r[cols[0] + c] * wx[0] + (float)r[cols[1] + c] * wx[1] +
                        (float)r[cols[2] + c] * wx[2] + (float)r[cols[3] + c] * wx[3];
        v[c] += h * wy[j];
      }
    }
  }
  for (int c = 0; c < N; c++) {
    if constexpr (M::is_float) {
      d[c] = v[c];
    } else {
      const float r = v[c] + 0.5f;
      d[c] = (T)(r <= 0 ? 0 : r >= (float)M::max ? M::max : (int)r);
    }
  }
}

// The source point of the output pixel at x of row py through the matrix,
// given the row's running ux, uy, uw there; false when it has none inside
// the in viewport.
inline bool matrix_source(const Source& in, bool projective, double ux, double uy, double uw,
                          double& sx, double& sy) {
  sx = ux, sy = uy;
  if (projective) {
    if (!(uw > 1e-12)) return false;
    sx /= uw;
    sy /= uw;
  }
  // Also refuses a source that is no number.
  return sx >= in.x1 && sx < in.x2 && sy >= in.y1 && sy < in.y2;
}

// One band of output rows: every pixel of the out viewport takes the input at
// its mapped centre, through the filter, taps held inside the in viewport.
template <class M, Filter F, Map K>
void affine_rows(const AffineEngine* e, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const double* m = e->m;
  const double* q = e->q;
  const bool projective = m[6] != 0 || m[7] != 0 || m[8] != 1;
  const Source in{e->input->get_rows(), e->in_x1, e->in_y1, e->in_x2, e->in_y2};
  const double s = e->out_scale, uw_ = e->unit_w, uh_ = e->unit_h;
  const double ux_ = e->unit_x, uy_ = e->unit_y;
  for (int y = row1; y < row2; y++) {
    // Pixels without a source are cleared when asked: the row first, then
    // what has a source over it.
    if (e->clear_outside) e->output->clear_rows(y, y + 1, e->out_x1, e->out_x2);
    T* out = (T*)e->output->get_row(y);
    const double py = y + 0.5;
    // The row's first source point, then one step along the row per pixel
    // (each row starts afresh, so bands never change the result).
    const double px0 = e->out_x1 + 0.5;
    double ux = m[0] * px0 + m[1] * py + m[2];
    double uy = m[3] * px0 + m[4] * py + m[5];
    double uw = m[6] * px0 + m[7] * py + m[8];
    for (int x = e->out_x1; x < e->out_x2; x++, ux += m[0], uy += m[3], uw += m[6]) {
      double sx, sy;
      if constexpr (K == Map::matrix) {
        if (!matrix_source(in, projective, ux, uy, uw, sx, sy)) continue;
      } else {
        if constexpr (K == Map::bilinear_forward) {
          double u, v;
          if (!bilinear_root(q, (x + 0.5) * s, py * s, u, v)) continue;
          sx = ux_ + u * uw_;
          sy = uy_ + v * uh_;
        } else {
          const double u = ((x + 0.5) * s - ux_) / uw_, v = (py * s - uy_) / uh_;
          sx = (1 - u) * (1 - v) * q[0] + u * (1 - v) * q[2] + u * v * q[4] + (1 - u) * v * q[6];
          sy = (1 - u) * (1 - v) * q[1] + u * (1 - v) * q[3] + u * v * q[5] + (1 - u) * v * q[7];
        }
        // Also refuses a source that is no number.
        if (!(sx >= in.x1 && sx < in.x2 && sy >= in.y1 && sy < in.y2)) continue;
      }
      filter_pixel<M, F>(in, sx, sy, out + x * N);
    }
  }
}

// The input as one block: row y of the in viewport starts at base + (y -
// in.y1) * stride; limit is the last offset from base at which four bytes
// can be read inside the viewport's rows.  usable is false when the rows are
// not evenly spaced or the offsets do not fit 32 bits.
struct Block {
  const unsigned char* base = nullptr;
  long stride = 0;
  int limit = 0;
  bool usable = false;
};

inline Block block_of(const Source& in, int pixel_size) {
  Block b;
  b.base = in.rows[in.y1];
  b.stride = in.y2 - in.y1 > 1 ? in.rows[in.y1 + 1] - in.rows[in.y1] : 0;
  if (b.stride < 0) return b;
  for (int y = in.y1; y < in.y2; y++)
    if (in.rows[y] != b.base + (y - in.y1) * b.stride) return b;
  const long span = (in.y2 - 1 - in.y1) * b.stride + (long)in.x2 * pixel_size;
  if (span < 4 || span > 0x7fffffffL) return b;
  b.limit = (int)(span - 4);
  b.usable = true;
  return b;
}

#ifdef NRV_HAVE_AVX512_PATHS
// The components of one pixel in the low lanes of a float register (the
// lanes past them zero), and back: the loads and stores touch only the
// pixel's own bytes.
template <class M>
NRV_AVX512 inline __m128 load_pixel(const typename M::type* p) {
  constexpr int N = M::components;
  if constexpr (M::is_float) {
    return _mm_maskz_loadu_ps((__mmask8)((1 << N) - 1), p);
  } else if constexpr (sizeof(typename M::type) == 1) {
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_maskz_loadu_epi8((__mmask16)((1 << N) - 1), p)));
  } else {
    return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_maskz_loadu_epi16((__mmask8)((1 << N) - 1), p)));
  }
}

// As the per-pixel form stores: float as it is, integers rounded and held
// to 0..max.
template <class M>
NRV_AVX512 inline void store_pixel(typename M::type* d, __m128 v) {
  constexpr __mmask8 lanes = (1 << M::components) - 1;
  if constexpr (M::is_float) {
    _mm_mask_storeu_ps(d, lanes, v);
  } else {
    const __m128 r = _mm_add_ps(v, _mm_set1_ps(0.5f));
    const __m128i i = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(r, _mm_setzero_ps()), _mm_set1_ps((float)M::max)));
    if constexpr (sizeof(typename M::type) == 1)
      _mm_mask_cvtepi32_storeu_epi8(d, lanes, i);
    else
      _mm_mask_cvtepi32_storeu_epi16(d, lanes, i);
  }
}

// filter_pixel with the components of the pixel side by side in one
// register: every component through the same operations in the same order.
template <class M, Filter F>
NRV_AVX512 inline void filter_pixel_512(const Source& in, double sx, double sy, typename M::type* d) {
  using T = typename M::type;
  constexpr int N = M::components;
  unsigned char* const* in_rows = in.rows;
  const int ix1 = in.x1, ix2 = in.x2, iy1 = in.y1, iy2 = in.y2;
  if constexpr (F == Filter::nearest) {
    const int x0 = std::min((int)sx, ix2 - 1), y0 = std::min((int)sy, iy2 - 1);
    const T* p = (const T*)in_rows[y0] + x0 * N;
    for (int c = 0; c < N; c++) d[c] = p[c];
    return;
  }
  sx -= 0.5;
  sy -= 0.5;
  const double fx0 = std::floor(sx), fy0 = std::floor(sy);
  const float fx = (float)(sx - fx0), fy = (float)(sy - fy0);
  const int x0 = (int)fx0, y0 = (int)fy0;
  __m128 v;
  if constexpr (F == Filter::linear) {
    const int xa = std::max(x0, ix1), xb = std::min(x0 + 1, ix2 - 1);
    const int ya = std::max(y0, iy1), yb = std::min(y0 + 1, iy2 - 1);
    const T* ra = (const T*)in_rows[ya];
    const T* rb = (const T*)in_rows[yb];
    const __m128 wx = _mm_set1_ps(fx), wx1 = _mm_set1_ps(1 - fx);
    const __m128 wy = _mm_set1_ps(fy), wy1 = _mm_set1_ps(1 - fy);
    const __m128 top = _mm_add_ps(_mm_mul_ps(load_pixel<M>(ra + xa * N), wx1),
                                  _mm_mul_ps(load_pixel<M>(ra + xb * N), wx));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(load_pixel<M>(rb + xa * N), wx1),
                                     _mm_mul_ps(load_pixel<M>(rb + xb * N), wx));
    v = _mm_add_ps(_mm_mul_ps(top, wy1), _mm_mul_ps(bottom, wy));
  } else {
    float wx[4], wy[4];
    cubic_weights(fx, wx);
    cubic_weights(fy, wy);
    int cols[4];
    for (int i = 0; i < 4; i++) cols[i] = std::clamp(x0 - 1 + i, ix1, ix2 - 1) * N;
    const __m128 w0 = _mm_set1_ps(wx[0]), w1 = _mm_set1_ps(wx[1]);
    const __m128 w2 = _mm_set1_ps(wx[2]), w3 = _mm_set1_ps(wx[3]);
    v = _mm_setzero_ps();
    for (int j = 0; j < 4; j++) {
      const T* r = (const T*)in_rows[std::clamp(y0 - 1 + j, iy1, iy2 - 1)];
      __m128 h = _mm_add_ps(_mm_mul_ps(load_pixel<M>(r + cols[0]), w0),
                            _mm_mul_ps(load_pixel<M>(r + cols[1]), w1));
      h = _mm_add_ps(h, _mm_mul_ps(load_pixel<M>(r + cols[2]), w2));
      h = _mm_add_ps(h, _mm_mul_ps(load_pixel<M>(r + cols[3]), w3));
      v = _mm_add_ps(v, _mm_mul_ps(h, _mm_set1_ps(wy[j])));
    }
  }
  store_pixel<M>(d, v);
}

// Where the pixels of sixteen output pixels go in the interleaved rows of a
// model of N components (3 or 4), vector j of the N that hold them: lane i
// is component (16 j + i) % N of pixel (16 j + i) / N.  pixel: that pixel;
// pair: its lane in the pair of the first two components' vectors;
// component: bit i set where the lane is of component c.
struct InterleaveIndices {
  alignas(64) int32_t pixel[2][4][16], pair[2][4][16];
  uint16_t component[2][4][4];
  constexpr InterleaveIndices() : pixel(), pair(), component() {
    for (int n = 3; n <= 4; n++)
      for (int j = 0; j < n; j++)
        for (int i = 0; i < 16; i++) {
          const int g = 16 * j + i, p = g / n, c = g % n;
          pixel[n - 3][j][i] = p;
          pair[n - 3][j][i] = c == 1 ? p + 16 : p;
          component[n - 3][j][c] = (uint16_t)(component[n - 3][j][c] | (1 << i));
        }
  }
};
inline constexpr InterleaveIndices interleave_indices{};

// Sixteen pixels of N components (one vector of 32-bit lanes per
// component) as the N vectors of their interleaved order; mask: the pixels
// present, on return the lanes of each vector that belong to them.
template <int N>
NRV_AVX512 inline void interleave(const __m512i* c, __mmask16 present, __m512i* out, __mmask16* mask) {
  if constexpr (N == 1) {
    out[0] = c[0];
    mask[0] = present;
  } else {
    const InterleaveIndices& t = interleave_indices;
    const __m512i flags = _mm512_movm_epi32(present);
    #pragma GCC unroll 4
    for (int j = 0; j < N; j++) {
      const __m512i pixel = _mm512_load_si512(t.pixel[N - 3][j]);
      __m512i v = _mm512_permutex2var_epi32(c[0], _mm512_load_si512(t.pair[N - 3][j]), c[1]);
      #pragma GCC unroll 4
      for (int k = 2; k < N; k++) v = _mm512_mask_permutexvar_epi32(v, t.component[N - 3][j][k], pixel, c[k]);
      out[j] = v;
      mask[j] = _mm512_movepi32_mask(_mm512_permutexvar_epi32(pixel, flags));
    }
  }
}

// The components of sixteen pixels of the input as floats, from the byte
// offsets at (lanes outside present are zero).  Integer components are
// read four bytes at a time, from the limit back where they end the block,
// so that nothing past its last pixel is read.
template <class M>
NRV_AVX512 inline void gather_pixels(const Block& b, __m512i at, __mmask16 present, __m512* c) {
  using T = typename M::type;
  constexpr int N = M::components;
  const __m512i limit = _mm512_set1_epi32(b.limit);
  auto word = [&](__m512i o) NRV_AVX512 {
    // A pixel of four bytes never ends past the limit.
    if constexpr (M::pixel_size == 4) return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), present, o, b.base, 1);
    if (!_mm512_mask_cmpgt_epi32_mask(present, o, limit))
      return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), present, o, b.base, 1);
    const __m512i from = _mm512_min_epi32(o, limit);
    const __m512i w = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), present, from, b.base, 1);
    return _mm512_srlv_epi32(w, _mm512_slli_epi32(_mm512_sub_epi32(o, from), 3));
  };
  if constexpr (M::is_float) {
    // Two components of a pixel at a time, eight pixels to a gather of
    // 64-bit lanes, then parted into the two components' vectors; a last
    // odd component on its own.
    const __m512i evens = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    #pragma GCC unroll 2
    for (int k = 0; k + 1 < N; k += 2) {
      const __m512i o = _mm512_add_epi32(at, _mm512_set1_epi32(4 * k));
      const __m512i lo = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), (__mmask8)present,
                                                     _mm512_castsi512_si256(o), b.base, 1);
      const __m512i hi = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), (__mmask8)(present >> 8),
                                                     _mm512_extracti64x4_epi64(o, 1), b.base, 1);
      c[k] = _mm512_castsi512_ps(_mm512_permutex2var_epi32(lo, evens, hi));
      c[k + 1] = _mm512_castsi512_ps(_mm512_permutex2var_epi32(lo, odds, hi));
    }
    if constexpr (N % 2)
      c[N - 1] = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), present,
                                          _mm512_add_epi32(at, _mm512_set1_epi32(4 * (N - 1))), b.base, 1);
  } else if constexpr (sizeof(T) == 1) {
    // Byte k of each lane alone: the lowest masked, the highest of four
    // shifted down, the others moved down with the rest zeroed.
    const __m512i w = word(at);
    #pragma GCC unroll 4
    for (int k = 0; k < N; k++) {
      __m512i byte;
      if (k == 0)
        byte = _mm512_and_si512(w, _mm512_set1_epi32(0xff));
      else if (k == 3)
        byte = _mm512_srli_epi32(w, 24);
      else
        byte = _mm512_shuffle_epi8(w, _mm512_set4_epi32((int)0x8080800c + k, (int)0x80808008 + k,
                                                        (int)0x80808004 + k, (int)0x80808000 + k));
      c[k] = _mm512_cvtepi32_ps(byte);
    }
  } else {
    #pragma GCC unroll 4
    for (int k = 0; k < N; k++)
      c[k] = _mm512_cvtepi32_ps(_mm512_and_si512(word(_mm512_add_epi32(at, _mm512_set1_epi32(2 * k))),
                                                 _mm512_set1_epi32(0xffff)));
  }
}

// Sixteen output pixels from the components v, only those present written:
// float as it is, integers rounded and held to 0..max as store_pixel.  The
// nearest and linear taps of integer components are never below zero (sums
// of products of components and weights in 0..1), so only the top is held.
template <class M>
NRV_AVX512 inline void store_pixels(typename M::type* d, __mmask16 present, const __m512* v) {
  using T = typename M::type;
  constexpr int N = M::components;
  __m512i c[N], out[N];
  __mmask16 mask[N];
  #pragma GCC unroll 4
  for (int k = 0; k < N; k++) {
    if constexpr (M::is_float) {
      c[k] = _mm512_castps_si512(v[k]);
    } else {
      const __m512 r = _mm512_add_ps(v[k], _mm512_set1_ps(0.5f));
      c[k] = _mm512_cvttps_epi32(_mm512_min_ps(r, _mm512_set1_ps((float)M::max)));
    }
  }
  if constexpr (sizeof(T) == 1) {
    __m512i w = c[0];
    #pragma GCC unroll 4
    for (int k = 1; k < N; k++) w = _mm512_or_si512(w, _mm512_slli_epi32(c[k], 8 * k));
    if constexpr (N == 1) {
      _mm512_mask_cvtepi32_storeu_epi8(d, present, w);
    } else if constexpr (N == 4) {
      _mm512_mask_storeu_epi32(d, present, w);
    } else {
      const __m512i pack = _mm512_load_si512(yuv_vector512_indices.pack);
      const __mmask64 bytes = _mm512_movepi8_mask(_mm512_permutexvar_epi8(pack, _mm512_movm_epi32(present)));
      _mm512_mask_storeu_epi8(d, bytes & ((1ULL << 48) - 1), _mm512_permutexvar_epi8(pack, w));
    }
  } else {
    interleave<N>(c, present, out, mask);
    #pragma GCC unroll 4
    for (int j = 0; j < N; j++) {
      if constexpr (M::is_float)
        _mm512_mask_storeu_epi32(d + 16 * j, mask[j], out[j]);
      else
        _mm512_mask_cvtepi32_storeu_epi16(d + 16 * j, mask[j], out[j]);
    }
  }
}

// Sixteen doubles (two halves) as sixteen floats, and as sixteen ints
// (truncated), each lane converted as the per-pixel form converts it.
NRV_AVX512 inline __m512 floats_of(__m512d a, __m512d b) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(a)), _mm512_cvtpd_ps(b), 1);
}
NRV_AVX512 inline __m512i ints_of(__m512d a, __m512d b) {
  return _mm512_inserti32x8(_mm512_castsi256_si512(_mm512_cvttpd_epi32(a)), _mm512_cvttpd_epi32(b), 1);
}

// Eight steps of eight rows' running values u (one row a lane), each lane
// stepped by step as the per-pixel form steps its row; row r's values go to
// to[r][at .. at + 7].
NRV_AVX512 inline void steps_by_row(__m512d& u, __m512d step, double (*to)[16], int at) {
  __m512d v[8];
  #pragma GCC unroll 4
  for (int k = 0; k < 8; k++) {
    v[k] = u;
    u = _mm512_add_pd(u, step);
  }
  // The eight by eight turn: v[k] lane r to row r lane k.
  __m512d a[8], b[8];
  #pragma GCC unroll 4
  for (int k = 0; k < 8; k += 2) {
    a[k] = _mm512_unpacklo_pd(v[k], v[k + 1]);
    a[k + 1] = _mm512_unpackhi_pd(v[k], v[k + 1]);
  }
  #pragma GCC unroll 4
  for (int k = 0; k < 8; k += 4)
    #pragma GCC unroll 4
    for (int j = 0; j < 2; j++) {
      b[k + j] = _mm512_shuffle_f64x2(a[k + j], a[k + j + 2], 0x88);
      b[k + j + 2] = _mm512_shuffle_f64x2(a[k + j], a[k + j + 2], 0xdd);
    }
  #pragma GCC unroll 4
  for (int j = 0; j < 4; j++) {
    const __m512d lo = _mm512_shuffle_f64x2(b[j], b[j + 4], 0x88);
    const __m512d hi = _mm512_shuffle_f64x2(b[j], b[j + 4], 0xdd);
    _mm512_store_pd(&to[j][at], lo);
    _mm512_store_pd(&to[j + 4][at], hi);
  }
}

// affine_rows through the matrix, sixteen pixels of a row a step: the row's
// running source point as the per-pixel form steps it, then the projective
// division, the viewport test, the taps and the blend of every component in
// sixteen lanes, in the per-pixel form's order of operations; the taps are
// gathered from the input as one block of bytes (filter_pixel_512 for each
// pixel where the input is not one, and for the cubic filter).  The row's
// last pixels go through the per-pixel form.
template <class M, Filter F>
NRV_AVX512 void affine_rows_512(const AffineEngine* e, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const double* m = e->m;
  const bool projective = m[6] != 0 || m[7] != 0 || m[8] != 1;
  const Source in{e->input->get_rows(), e->in_x1, e->in_y1, e->in_x2, e->in_y2};
  const Block block = block_of(in, M::pixel_size);
  const bool gathered = block.usable && F != Filter::cubic;
  const __m512d lo_x = _mm512_set1_pd(in.x1), hi_x = _mm512_set1_pd(in.x2);
  const __m512d lo_y = _mm512_set1_pd(in.y1), hi_y = _mm512_set1_pd(in.y2);
  const __m512d least_w = _mm512_set1_pd(1e-12), half = _mm512_set1_pd(0.5);
  const __m512i first_x = _mm512_set1_epi32(in.x1), last_x = _mm512_set1_epi32(in.x2 - 1);
  const __m512i first_y = _mm512_set1_epi32(in.y1), last_y = _mm512_set1_epi32(in.y2 - 1);
  const __m512i one = _mm512_set1_epi32(1), pixel = _mm512_set1_epi32(M::pixel_size);
  const __m512i stride = _mm512_set1_epi32((int)block.stride);
  // The byte offset in the block of pixel (x, y) of the in viewport.
  auto offset = [&](__m512i x, __m512i y) NRV_AVX512 {
    return _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(y, first_y), stride),
                            _mm512_mullo_epi32(x, pixel));
  };
  // Sixteen pixels of a row from their running source points.
  auto sixteen = [&](double* bx, double* by, const double* bw, T* d) NRV_AVX512 {
    __m512d sx[2], sy[2];
    __mmask16 ok = 0;
    for (int h = 0; h < 2; h++) {
      sx[h] = _mm512_load_pd(bx + 8 * h), sy[h] = _mm512_load_pd(by + 8 * h);
      __mmask8 lanes = 0xff;
      if (projective) {
        const __m512d w = _mm512_load_pd(bw + 8 * h);
        lanes = _mm512_cmp_pd_mask(w, least_w, _CMP_GT_OQ);
        sx[h] = _mm512_div_pd(sx[h], w);
        sy[h] = _mm512_div_pd(sy[h], w);
      }
      // Ordered comparisons: a source that is no number is refused.
      lanes &= _mm512_cmp_pd_mask(sx[h], lo_x, _CMP_GE_OQ) & _mm512_cmp_pd_mask(sx[h], hi_x, _CMP_LT_OQ) &
               _mm512_cmp_pd_mask(sy[h], lo_y, _CMP_GE_OQ) & _mm512_cmp_pd_mask(sy[h], hi_y, _CMP_LT_OQ);
      ok |= (__mmask16)(lanes << (8 * h));
    }
    if (!ok) return;
    if (!gathered) {
      for (int h = 0; h < 2; h++) _mm512_store_pd(bx + 8 * h, sx[h]), _mm512_store_pd(by + 8 * h, sy[h]);
      for (unsigned bits = ok; bits; bits &= bits - 1) {
        const int k = __builtin_ctz(bits);
        filter_pixel_512<M, F>(in, bx[k], by[k], d + k * N);
      }
      return;
    }
    __m512 v[N];
    if constexpr (F == Filter::nearest) {
      const __m512i x0 = _mm512_min_epi32(ints_of(sx[0], sx[1]), last_x);
      const __m512i y0 = _mm512_min_epi32(ints_of(sy[0], sy[1]), last_y);
      gather_pixels<M>(block, offset(x0, y0), ok, v);
    } else {
      __m512d fx0[2], fy0[2], fx[2], fy[2];
      for (int h = 0; h < 2; h++) {
        const __m512d ax = _mm512_sub_pd(sx[h], half), ay = _mm512_sub_pd(sy[h], half);
        fx0[h] = _mm512_roundscale_pd(ax, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        fy0[h] = _mm512_roundscale_pd(ay, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        fx[h] = _mm512_sub_pd(ax, fx0[h]);
        fy[h] = _mm512_sub_pd(ay, fy0[h]);
      }
      const __m512 wx = floats_of(fx[0], fx[1]), wy = floats_of(fy[0], fy[1]);
      const __m512 wx1 = _mm512_sub_ps(_mm512_set1_ps(1), wx), wy1 = _mm512_sub_ps(_mm512_set1_ps(1), wy);
      const __m512i x0 = ints_of(fx0[0], fx0[1]), y0 = ints_of(fy0[0], fy0[1]);
      const __m512i xa = _mm512_max_epi32(x0, first_x), xb = _mm512_min_epi32(_mm512_add_epi32(x0, one), last_x);
      const __m512i ya = _mm512_max_epi32(y0, first_y), yb = _mm512_min_epi32(_mm512_add_epi32(y0, one), last_y);
      __m512 p00[N], p01[N], p10[N], p11[N];
      gather_pixels<M>(block, offset(xa, ya), ok, p00);
      gather_pixels<M>(block, offset(xb, ya), ok, p01);
      gather_pixels<M>(block, offset(xa, yb), ok, p10);
      gather_pixels<M>(block, offset(xb, yb), ok, p11);
      #pragma GCC unroll 4
      for (int c = 0; c < N; c++) {
        const __m512 top = _mm512_add_ps(_mm512_mul_ps(p00[c], wx1), _mm512_mul_ps(p01[c], wx));
        const __m512 bottom = _mm512_add_ps(_mm512_mul_ps(p10[c], wx1), _mm512_mul_ps(p11[c], wx));
        v[c] = _mm512_add_ps(_mm512_mul_ps(top, wy1), _mm512_mul_ps(bottom, wy));
      }
    }
    store_pixels<M>(d, ok, v);
  };
  // Eight rows at a time: the rows' running source points in the lanes of
  // one register, stepped as the per-pixel form steps each, then turned into
  // sixteen consecutive points of each row.
  const __m512d step_x = _mm512_set1_pd(m[0]), step_y = _mm512_set1_pd(m[3]), step_w = _mm512_set1_pd(m[6]);
  const double px0 = e->out_x1 + 0.5;
  // The float models' input is too large for the caches to hold the lines a
  // step's taps come from: those of the pixels a few steps on are fetched
  // ahead, three points of each row (the start, the middle and the end of
  // its sixteen), the rows of both taps.
  constexpr bool prefetch_on = M::is_float;
  const double ahead = 32;
  const double ahead_x = ahead * m[0], ahead_y = ahead * m[3], ahead_w = ahead * m[6];
  const __m512i lane = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 7, 6, 5, 4, 3, 2, 1, 0);
  for (int y0 = row1; y0 < row2; y0 += 8) {
    const int rows = std::min(8, row2 - y0);
    if (e->clear_outside) e->output->clear_rows(y0, y0 + rows, e->out_x1, e->out_x2);
    const __m512d py = _mm512_add_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(
                                         _mm512_add_epi32(_mm512_set1_epi32(y0), lane))),
                                     _mm512_set1_pd(0.5));
    auto start = [&](const double* r) NRV_AVX512 {
      return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(r[0]), _mm512_set1_pd(px0)),
                                         _mm512_mul_pd(_mm512_set1_pd(r[1]), py)),
                           _mm512_set1_pd(r[2]));
    };
    __m512d ux = start(m), uy = start(m + 3), uw = start(m + 6);
    T* out[8];
    for (int r = 0; r < rows; r++) out[r] = (T*)e->output->get_row(y0 + r);
    int x = e->out_x1;
    for (; x + 16 <= e->out_x2; x += 16) {
      alignas(64) double bx[8][16], by[8][16], bw[8][16];
      for (int h = 0; h < 2; h++) {
        steps_by_row(ux, step_x, bx, 8 * h);
        steps_by_row(uy, step_y, by, 8 * h);
        if (projective) steps_by_row(uw, step_w, bw, 8 * h);
      }
      if (prefetch_on && gathered) {
        for (int r = 0; r < rows; r++)
          for (int k : {0, 8, 15}) {
            double sx = bx[r][k] + ahead_x, sy = by[r][k] + ahead_y;
            if (projective) {
              const double w = bw[r][k] + ahead_w;
              if (!(w > 1e-12)) continue;
              sx /= w, sy /= w;
            }
            if (!(sx >= in.x1 && sx < in.x2 && sy >= in.y1 && sy < in.y2)) continue;
            const long o = (long)((int)sy - in.y1) * block.stride + (long)(int)sx * M::pixel_size;
            __builtin_prefetch(block.base + o);
            if ((int)sy + 1 < in.y2) __builtin_prefetch(block.base + o + block.stride);
          }
      }
      for (int r = 0; r < rows; r++) {
        T* d = out[r] + x * N;
        sixteen(bx[r], by[r], bw[r], d);
      }
    }
    if (x < e->out_x2) {
      alignas(64) double lx[8], ly[8], lw[8];
      _mm512_store_pd(lx, ux), _mm512_store_pd(ly, uy), _mm512_store_pd(lw, uw);
      for (int r = 0; r < rows; r++) {
        double sx, sy, vx = lx[r], vy = ly[r], vw = lw[r];
        for (int i = x; i < e->out_x2; i++, vx += m[0], vy += m[3], vw += m[6])
          if (matrix_source(in, projective, vx, vy, vw, sx, sy)) filter_pixel<M, F>(in, sx, sy, out[r] + i * N);
      }
    }
  }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The 256-bit form of affine_rows_512 for processors without AVX-512: eight
// pixels of a row a step, four rows' running source points to a register,
// the same products and sums in the same order.

// The lanes of the eight pixels whose bits are set in present, as a mask of
// 32-bit lanes.
NRV_AVX2 inline __m256i lanes_of(int present) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(present), bit), bit);
}

// The components of eight pixels of the input as floats, from the byte
// offsets at (lanes outside present are zero), as gather_pixels reads them:
// integer components four bytes at a time, from the limit back where they
// end the block.
template <class M>
NRV_AVX2 inline void gather_pixels_256(const Block& b, __m256i at, __m256i present, __m256* c) {
  using T = typename M::type;
  constexpr int N = M::components;
  const __m256i zero = _mm256_setzero_si256();
  auto word = [&](__m256i o) NRV_AVX2 {
    const int* base = (const int*)b.base;
    // A pixel of four bytes never ends past the limit.
    if constexpr (M::pixel_size == 4) return _mm256_mask_i32gather_epi32(zero, base, o, present, 1);
    const __m256i limit = _mm256_set1_epi32(b.limit);
    const __m256i past = _mm256_and_si256(_mm256_cmpgt_epi32(o, limit), present);
    if (_mm256_testz_si256(past, past)) return _mm256_mask_i32gather_epi32(zero, base, o, present, 1);
    const __m256i from = _mm256_min_epi32(o, limit);
    const __m256i w = _mm256_mask_i32gather_epi32(zero, base, from, present, 1);
    return _mm256_srlv_epi32(w, _mm256_slli_epi32(_mm256_sub_epi32(o, from), 3));
  };
  if constexpr (M::is_float) {
    // Two components of a pixel at a time, four pixels to a gather of
    // 64-bit lanes, then parted into the two components' vectors; a last
    // odd component on its own.
    const long long* base = (const long long*)b.base;
    const __m256i present_lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(present));
    const __m256i present_hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(present, 1));
    #pragma GCC unroll 2
    for (int k = 0; k + 1 < N; k += 2) {
      const __m256i o = _mm256_add_epi32(at, _mm256_set1_epi32(4 * k));
      const __m256 lo = _mm256_castsi256_ps(
          _mm256_mask_i32gather_epi64(zero, base, _mm256_castsi256_si128(o), present_lo, 1));
      const __m256 hi = _mm256_castsi256_ps(
          _mm256_mask_i32gather_epi64(zero, base, _mm256_extracti128_si256(o, 1), present_hi, 1));
      // Pixels 0 1 4 5 | 2 3 6 7 in the 64-bit quarters, then in order.
      c[k] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0x88)), 0xd8));
      c[k + 1] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0xdd)), 0xd8));
    }
    if constexpr (N % 2)
      c[N - 1] = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), (const float*)b.base,
                                          _mm256_add_epi32(at, _mm256_set1_epi32(4 * (N - 1))),
                                          _mm256_castsi256_ps(present), 1);
  } else if constexpr (sizeof(T) == 1) {
    const __m256i w = word(at);
    #pragma GCC unroll 4
    for (int k = 0; k < N; k++) {
      __m256i byte;
      if (k == 0)
        byte = _mm256_and_si256(w, _mm256_set1_epi32(0xff));
      else if (k == 3)
        byte = _mm256_srli_epi32(w, 24);
      else
        byte = _mm256_shuffle_epi8(w, _mm256_set_epi32((int)0x8080800c + k, (int)0x80808008 + k,
                                                       (int)0x80808004 + k, (int)0x80808000 + k,
                                                       (int)0x8080800c + k, (int)0x80808008 + k,
                                                       (int)0x80808004 + k, (int)0x80808000 + k));
      c[k] = _mm256_cvtepi32_ps(byte);
    }
  } else {
    #pragma GCC unroll 4
    for (int k = 0; k < N; k++)
      c[k] = _mm256_cvtepi32_ps(_mm256_and_si256(word(_mm256_add_epi32(at, _mm256_set1_epi32(2 * k))),
                                                 _mm256_set1_epi32(0xffff)));
  }
}

// Eight output pixels from the components v, only those present written, as
// store_pixels writes them.  All eight present: the components interleaved
// in the registers and stored whole (a model without such a form, and a
// step with pixels missing, one pixel at a time).
template <class M>
NRV_AVX2 inline void store_pixels_256(typename M::type* d, int present, const __m256* v) {
  using T = typename M::type;
  constexpr int N = M::components;
  __m256i c[N];
  #pragma GCC unroll 4
  for (int k = 0; k < N; k++) {
    if constexpr (M::is_float) {
      c[k] = _mm256_castps_si256(v[k]);
    } else {
      const __m256 r = _mm256_add_ps(v[k], _mm256_set1_ps(0.5f));
      c[k] = _mm256_cvttps_epi32(_mm256_min_ps(r, _mm256_set1_ps((float)M::max)));
    }
  }
  if (present == 0xff) {
    if constexpr (sizeof(T) == 1) {
      __m256i w = c[0];
      #pragma GCC unroll 4
      for (int k = 1; k < N; k++) w = _mm256_or_si256(w, _mm256_slli_epi32(c[k], 8 * k));
      if constexpr (N == 4) {
        _mm256_storeu_si256((__m256i*)d, w);
        return;
      } else if constexpr (N == 3) {
        // Three bytes of each lane, twelve to a half, the halves closed up.
        const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                              5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i p = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(w, pack),
                                                      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm_storeu_si128((__m128i*)d, _mm256_castsi256_si128(p));
        _mm_storel_epi64((__m128i*)(d + 16), _mm256_extracti128_si256(p, 1));
        return;
      } else if constexpr (N == 1) {
        const __m256i p = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(w, w), w), _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
        _mm_storel_epi64((__m128i*)d, _mm256_castsi256_si128(p));
        return;
      }
    } else if constexpr (N == 4) {
      // Pixels p, p + 1 of each half side by side, then the halves in order.
      if constexpr (M::is_float) {
        const __m256 u0 = _mm256_unpacklo_ps(_mm256_castsi256_ps(c[0]), _mm256_castsi256_ps(c[1]));
        const __m256 u1 = _mm256_unpackhi_ps(_mm256_castsi256_ps(c[0]), _mm256_castsi256_ps(c[1]));
        const __m256 u2 = _mm256_unpacklo_ps(_mm256_castsi256_ps(c[2]), _mm256_castsi256_ps(c[3]));
        const __m256 u3 = _mm256_unpackhi_ps(_mm256_castsi256_ps(c[2]), _mm256_castsi256_ps(c[3]));
        const __m256 p04 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(u0), _mm256_castps_pd(u2)));
        const __m256 p15 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(u0), _mm256_castps_pd(u2)));
        const __m256 p26 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(u1), _mm256_castps_pd(u3)));
        const __m256 p37 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(u1), _mm256_castps_pd(u3)));
        float* f = (float*)d;
        _mm256_storeu_ps(f, _mm256_permute2f128_ps(p04, p15, 0x20));
        _mm256_storeu_ps(f + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
        _mm256_storeu_ps(f + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
        _mm256_storeu_ps(f + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
        return;
      } else {
        const __m256i a = _mm256_or_si256(c[0], _mm256_slli_epi32(c[1], 16));
        const __m256i b = _mm256_or_si256(c[2], _mm256_slli_epi32(c[3], 16));
        const __m256i lo = _mm256_unpacklo_epi32(a, b), hi = _mm256_unpackhi_epi32(a, b);
        _mm256_storeu_si256((__m256i*)d, _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256((__m256i*)(d + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
        return;
      }
    } else if constexpr (M::is_float && N == 3) {
      // As four components, the fourth nothing, each pixel's sixteen bytes
      // stored in order over the one before's fourth; the last pixel's
      // twelve alone.
      const __m256 z = _mm256_setzero_ps();
      const __m256 c0 = _mm256_castsi256_ps(c[0]), c1 = _mm256_castsi256_ps(c[1]), c2 = _mm256_castsi256_ps(c[2]);
      const __m256 u0 = _mm256_unpacklo_ps(c0, c1), u1 = _mm256_unpackhi_ps(c0, c1);
      const __m256 u2 = _mm256_unpacklo_ps(c2, z), u3 = _mm256_unpackhi_ps(c2, z);
      const __m256 p04 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(u0), _mm256_castps_pd(u2)));
      const __m256 p15 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(u0), _mm256_castps_pd(u2)));
      const __m256 p26 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(u1), _mm256_castps_pd(u3)));
      const __m256 p37 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(u1), _mm256_castps_pd(u3)));
      float* f = (float*)d;
      _mm_storeu_ps(f, _mm256_castps256_ps128(p04));
      _mm_storeu_ps(f + 3, _mm256_castps256_ps128(p15));
      _mm_storeu_ps(f + 6, _mm256_castps256_ps128(p26));
      _mm_storeu_ps(f + 9, _mm256_castps256_ps128(p37));
      _mm_storeu_ps(f + 12, _mm256_extractf128_ps(p04, 1));
      _mm_storeu_ps(f + 15, _mm256_extractf128_ps(p15, 1));
      _mm_storeu_ps(f + 18, _mm256_extractf128_ps(p26, 1));
      const __m128 last = _mm256_extractf128_ps(p37, 1);
      _mm_storel_pi((__m64*)(f + 21), last);
      _mm_store_ss(f + 23, _mm_movehl_ps(last, last));
      return;
    } else if constexpr (M::is_float && N == 1) {
      _mm256_storeu_si256((__m256i*)d, c[0]);
      return;
    }
  }
  alignas(32) T part[N][8];
  alignas(32) int32_t lanes[N][8];
  #pragma GCC unroll 4
  for (int k = 0; k < N; k++) _mm256_store_si256((__m256i*)lanes[k], c[k]);
  for (int k = 0; k < N; k++)
    for (int i = 0; i < 8; i++) {
      if constexpr (M::is_float)
        memcpy(&part[k][i], &lanes[k][i], sizeof(T));
      else
        part[k][i] = (T)lanes[k][i];
    }
  for (unsigned bits = (unsigned)present; bits; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    for (int k = 0; k < N; k++) d[i * N + k] = part[k][i];
  }
}

// The components of one pixel in the low lanes of a float register (the
// lanes past them zero), reading only the pixel's own bytes.
template <class M>
NRV_AVX2 inline __m128 load_pixel_256(const typename M::type* p) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (M::is_float) {
    return _mm_maskload_ps(p, _mm_setr_epi32(-1, N > 1 ? -1 : 0, N > 2 ? -1 : 0, N > 3 ? -1 : 0));
  } else {
    // The components put together in a register (a whole pixel of four
    // read at once), not through memory, whose narrow stores a wide load
    // would wait on.
    uint64_t w = 0;
    if constexpr (N == 4) {
      memcpy(&w, p, sizeof(T) * N);
    } else {
      for (int k = 0; k < N; k++) w |= (uint64_t)p[k] << (8 * sizeof(T) * k);
    }
    if constexpr (sizeof(T) == 1)
      return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128((int)(uint32_t)w)));
    else
      return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_cvtsi64_si128((long long)w)));
  }
}

// As store_pixel: float as it is, integers rounded and held to 0..max.
template <class M>
NRV_AVX2 inline void store_pixel_256(typename M::type* d, __m128 v) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (M::is_float) {
    _mm_maskstore_ps(d, _mm_setr_epi32(-1, N > 1 ? -1 : 0, N > 2 ? -1 : 0, N > 3 ? -1 : 0), v);
  } else {
    const __m128 r = _mm_add_ps(v, _mm_set1_ps(0.5f));
    const __m128i c = _mm_packus_epi32(
        _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(r, _mm_setzero_ps()), _mm_set1_ps((float)M::max))), _mm_setzero_si128());
    if constexpr (sizeof(T) == 1) {
      const uint32_t w = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(c, c));
      memcpy(d, &w, N);
    } else {
      const uint64_t w = (uint64_t)_mm_cvtsi128_si64(c);
      memcpy(d, &w, sizeof(T) * N);
    }
  }
}

// The cubic filter of filter_pixel with the components of the pixel side
// by side in one register, as filter_pixel_512 takes it.
template <class M>
NRV_AVX2 inline void cubic_pixel_256(const Source& in, double sx, double sy, typename M::type* d) {
  using T = typename M::type;
  constexpr int N = M::components;
  sx -= 0.5;
  sy -= 0.5;
  const double fx0 = std::floor(sx), fy0 = std::floor(sy);
  const float fx = (float)(sx - fx0), fy = (float)(sy - fy0);
  const int x0 = (int)fx0, y0 = (int)fy0;
  float wx[4], wy[4];
  cubic_weights(fx, wx);
  cubic_weights(fy, wy);
  int cols[4];
  for (int i = 0; i < 4; i++) cols[i] = std::clamp(x0 - 1 + i, in.x1, in.x2 - 1) * N;
  const __m128 w0 = _mm_set1_ps(wx[0]), w1 = _mm_set1_ps(wx[1]);
  const __m128 w2 = _mm_set1_ps(wx[2]), w3 = _mm_set1_ps(wx[3]);
  __m128 v = _mm_setzero_ps();
  for (int j = 0; j < 4; j++) {
    const T* r = (const T*)in.rows[std::clamp(y0 - 1 + j, in.y1, in.y2 - 1)];
    __m128 h = _mm_add_ps(_mm_mul_ps(load_pixel_256<M>(r + cols[0]), w0), _mm_mul_ps(load_pixel_256<M>(r + cols[1]), w1));
    h = _mm_add_ps(h, _mm_mul_ps(load_pixel_256<M>(r + cols[2]), w2));
    h = _mm_add_ps(h, _mm_mul_ps(load_pixel_256<M>(r + cols[3]), w3));
    v = _mm_add_ps(v, _mm_mul_ps(h, _mm_set1_ps(wy[j])));
  }
  store_pixel_256<M>(d, v);
}

// Four steps of four rows' running values u (one row a lane), each lane
// stepped by step as the per-pixel form steps its row; row r's values go to
// to[r][at .. at + 3].
NRV_AVX2 inline void steps_by_row_256(__m256d& u, __m256d step, double (*to)[8], int at) {
  __m256d v[4];
  #pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    v[k] = u;
    u = _mm256_add_pd(u, step);
  }
  const __m256d a0 = _mm256_unpacklo_pd(v[0], v[1]), a1 = _mm256_unpackhi_pd(v[0], v[1]);
  const __m256d a2 = _mm256_unpacklo_pd(v[2], v[3]), a3 = _mm256_unpackhi_pd(v[2], v[3]);
  _mm256_store_pd(&to[0][at], _mm256_permute2f128_pd(a0, a2, 0x20));
  _mm256_store_pd(&to[1][at], _mm256_permute2f128_pd(a1, a3, 0x20));
  _mm256_store_pd(&to[2][at], _mm256_permute2f128_pd(a0, a2, 0x31));
  _mm256_store_pd(&to[3][at], _mm256_permute2f128_pd(a1, a3, 0x31));
}

// Eight doubles (two halves) as eight floats, and as eight ints (truncated),
// each lane converted as the per-pixel form converts it.
NRV_AVX2 inline __m256 floats_of_256(__m256d a, __m256d b) {
  return _mm256_set_m128(_mm256_cvtpd_ps(b), _mm256_cvtpd_ps(a));
}
NRV_AVX2 inline __m256i ints_of_256(__m256d a, __m256d b) {
  return _mm256_set_m128i(_mm256_cvttpd_epi32(b), _mm256_cvttpd_epi32(a));
}

// affine_rows through the matrix, eight pixels of a row a step, as
// affine_rows_512 takes sixteen: the row's running source point as the
// per-pixel form steps it, then the projective division, the viewport test,
// the taps and the blend of every component in eight lanes, in the per-pixel
// form's order of operations; the taps gathered from the input as one block
// of bytes (filter_pixel for each pixel where the input is not one, and
// cubic_pixel_256 for the cubic filter).  The row's last pixels go through
// the per-pixel form.
template <class M, Filter F>
NRV_AVX2 void affine_rows_256(const AffineEngine* e, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const double* m = e->m;
  const bool projective = m[6] != 0 || m[7] != 0 || m[8] != 1;
  const Source in{e->input->get_rows(), e->in_x1, e->in_y1, e->in_x2, e->in_y2};
  const Block block = block_of(in, M::pixel_size);
  const bool gathered = block.usable && F != Filter::cubic;
  const __m256d lo_x = _mm256_set1_pd(in.x1), hi_x = _mm256_set1_pd(in.x2);
  const __m256d lo_y = _mm256_set1_pd(in.y1), hi_y = _mm256_set1_pd(in.y2);
  const __m256d least_w = _mm256_set1_pd(1e-12), half = _mm256_set1_pd(0.5);
  const __m256i first_x = _mm256_set1_epi32(in.x1), last_x = _mm256_set1_epi32(in.x2 - 1);
  const __m256i first_y = _mm256_set1_epi32(in.y1), last_y = _mm256_set1_epi32(in.y2 - 1);
  const __m256i one = _mm256_set1_epi32(1), pixel = _mm256_set1_epi32(M::pixel_size);
  const __m256i stride = _mm256_set1_epi32((int)block.stride);
  // The byte offset in the block of pixel (x, y) of the in viewport.
  auto offset = [&](__m256i x, __m256i y) NRV_AVX2 {
    return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(y, first_y), stride),
                            _mm256_mullo_epi32(x, pixel));
  };
  // Eight pixels of a row from their running source points.
  auto eight = [&](const double* bx, const double* by, const double* bw, T* d) NRV_AVX2 {
    __m256d sx[2], sy[2];
    int ok = 0;
    for (int h = 0; h < 2; h++) {
      sx[h] = _mm256_load_pd(bx + 4 * h), sy[h] = _mm256_load_pd(by + 4 * h);
      __m256d lanes = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
      if (projective) {
        const __m256d w = _mm256_load_pd(bw + 4 * h);
        lanes = _mm256_cmp_pd(w, least_w, _CMP_GT_OQ);
        sx[h] = _mm256_div_pd(sx[h], w);
        sy[h] = _mm256_div_pd(sy[h], w);
      }
      // Ordered comparisons: a source that is no number is refused.
      lanes = _mm256_and_pd(lanes, _mm256_and_pd(_mm256_cmp_pd(sx[h], lo_x, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(sx[h], hi_x, _CMP_LT_OQ)));
      lanes = _mm256_and_pd(lanes, _mm256_and_pd(_mm256_cmp_pd(sy[h], lo_y, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(sy[h], hi_y, _CMP_LT_OQ)));
      ok |= _mm256_movemask_pd(lanes) << (4 * h);
    }
    if (!ok) return;
    if (!gathered) {
      alignas(32) double px[8], py[8];
      for (int h = 0; h < 2; h++) _mm256_store_pd(px + 4 * h, sx[h]), _mm256_store_pd(py + 4 * h, sy[h]);
      for (unsigned bits = (unsigned)ok; bits; bits &= bits - 1) {
        const int k = __builtin_ctz(bits);
        if constexpr (F == Filter::cubic)
          cubic_pixel_256<M>(in, px[k], py[k], d + k * N);
        else
          filter_pixel<M, F>(in, px[k], py[k], d + k * N);
      }
      return;
    }
    const __m256i present = lanes_of(ok);
    __m256 v[N];
    if constexpr (F == Filter::nearest) {
      const __m256i x0 = _mm256_min_epi32(ints_of_256(sx[0], sx[1]), last_x);
      const __m256i y0 = _mm256_min_epi32(ints_of_256(sy[0], sy[1]), last_y);
      gather_pixels_256<M>(block, offset(x0, y0), present, v);
    } else {
      __m256d fx0[2], fy0[2], fx[2], fy[2];
      for (int h = 0; h < 2; h++) {
        const __m256d ax = _mm256_sub_pd(sx[h], half), ay = _mm256_sub_pd(sy[h], half);
        fx0[h] = _mm256_round_pd(ax, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        fy0[h] = _mm256_round_pd(ay, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        fx[h] = _mm256_sub_pd(ax, fx0[h]);
        fy[h] = _mm256_sub_pd(ay, fy0[h]);
      }
      const __m256 wx = floats_of_256(fx[0], fx[1]), wy = floats_of_256(fy[0], fy[1]);
      const __m256 wx1 = _mm256_sub_ps(_mm256_set1_ps(1), wx), wy1 = _mm256_sub_ps(_mm256_set1_ps(1), wy);
      const __m256i x0 = ints_of_256(fx0[0], fx0[1]), y0 = ints_of_256(fy0[0], fy0[1]);
      const __m256i xa = _mm256_max_epi32(x0, first_x), xb = _mm256_min_epi32(_mm256_add_epi32(x0, one), last_x);
      const __m256i ya = _mm256_max_epi32(y0, first_y), yb = _mm256_min_epi32(_mm256_add_epi32(y0, one), last_y);
      __m256 p00[N], p01[N], p10[N], p11[N];
      gather_pixels_256<M>(block, offset(xa, ya), present, p00);
      gather_pixels_256<M>(block, offset(xb, ya), present, p01);
      gather_pixels_256<M>(block, offset(xa, yb), present, p10);
      gather_pixels_256<M>(block, offset(xb, yb), present, p11);
      #pragma GCC unroll 4
      for (int c = 0; c < N; c++) {
        const __m256 top = _mm256_add_ps(_mm256_mul_ps(p00[c], wx1), _mm256_mul_ps(p01[c], wx));
        const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(p10[c], wx1), _mm256_mul_ps(p11[c], wx));
        v[c] = _mm256_add_ps(_mm256_mul_ps(top, wy1), _mm256_mul_ps(bottom, wy));
      }
    }
    store_pixels_256<M>(d, ok, v);
  };
  // Four rows at a time: the rows' running source points in the lanes of
  // one register, stepped as the per-pixel form steps each, then turned into
  // eight consecutive points of each row.
  const __m256d step_x = _mm256_set1_pd(m[0]), step_y = _mm256_set1_pd(m[3]), step_w = _mm256_set1_pd(m[6]);
  const double px0 = e->out_x1 + 0.5;
  // The float models' taps: the lines of the pixels a few steps on fetched
  // ahead, as affine_rows_512 fetches them.
  constexpr bool prefetch_on = M::is_float;
  const double ahead = 32;
  const double ahead_x = ahead * m[0], ahead_y = ahead * m[3], ahead_w = ahead * m[6];
  for (int y0 = row1; y0 < row2; y0 += 4) {
    const int rows = std::min(4, row2 - y0);
    if (e->clear_outside) e->output->clear_rows(y0, y0 + rows, e->out_x1, e->out_x2);
    const __m256d py = _mm256_add_pd(
        _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(y0), _mm_setr_epi32(0, 1, 2, 3))), _mm256_set1_pd(0.5));
    auto start = [&](const double* r) NRV_AVX2 {
      return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(r[0]), _mm256_set1_pd(px0)),
                                         _mm256_mul_pd(_mm256_set1_pd(r[1]), py)),
                           _mm256_set1_pd(r[2]));
    };
    __m256d ux = start(m), uy = start(m + 3), uw = start(m + 6);
    T* out[4];
    for (int r = 0; r < rows; r++) out[r] = (T*)e->output->get_row(y0 + r);
    int x = e->out_x1;
    for (; x + 8 <= e->out_x2; x += 8) {
      alignas(32) double bx[4][8], by[4][8], bw[4][8];
      for (int h = 0; h < 2; h++) {
        steps_by_row_256(ux, step_x, bx, 4 * h);
        steps_by_row_256(uy, step_y, by, 4 * h);
        if (projective) steps_by_row_256(uw, step_w, bw, 4 * h);
      }
      if (prefetch_on && gathered) {
        for (int r = 0; r < rows; r++)
          for (int k : {0, 7}) {
            double sx = bx[r][k] + ahead_x, sy = by[r][k] + ahead_y;
            if (projective) {
              const double w = bw[r][k] + ahead_w;
              if (!(w > 1e-12)) continue;
              sx /= w, sy /= w;
            }
            if (!(sx >= in.x1 && sx < in.x2 && sy >= in.y1 && sy < in.y2)) continue;
            const long o = (long)((int)sy - in.y1) * block.stride + (long)(int)sx * M::pixel_size;
            __builtin_prefetch(block.base + o);
            if ((int)sy + 1 < in.y2) __builtin_prefetch(block.base + o + block.stride);
          }
      }
      for (int r = 0; r < rows; r++) eight(bx[r], by[r], bw[r], out[r] + x * N);
    }
    if (x < e->out_x2) {
      alignas(32) double lx[4], ly[4], lw[4];
      _mm256_store_pd(lx, ux), _mm256_store_pd(ly, uy), _mm256_store_pd(lw, uw);
      for (int r = 0; r < rows; r++) {
        double sx, sy, vx = lx[r], vy = ly[r], vw = lw[r];
        for (int i = x; i < e->out_x2; i++, vx += m[0], vy += m[3], vw += m[6])
          if (matrix_source(in, projective, vx, vy, vw, sx, sy)) filter_pixel<M, F>(in, sx, sy, out[r] + i * N);
      }
    }
  }
}
#endif

// The matrix moves every pixel by whole pixels and turns nothing: the source
// of output pixel (x, y) is the centre of input pixel (x + m[2], y + m[5]),
// as the per-pixel form steps to it (the steps and the sums exact).
bool whole_pixel_move(const double* m) {
  const double limit = 1 << 30;
  return m[0] == 1 && m[1] == 0 && m[3] == 0 && m[4] == 1 && m[6] == 0 && m[7] == 0 && m[8] == 1 &&
         std::fabs(m[2]) <= limit && std::fabs(m[5]) <= limit && m[2] == std::floor(m[2]) &&
         m[5] == std::floor(m[5]);
}

#ifdef NRV_HAVE_AVX512_PATHS
// The linear taps of a whole-pixel move of float components, sixteen a
// step, as the per-pixel form adds them (the pixel's own weighs one, the
// taps right, N components on, and below nothing): the components before
// count whose tap to the right lies N further on, all but the last step's
// remainder; returns how many were done.
NRV_AVX512 long shift_linear_floats_512(float* out, const float* a, const float* b, long count, int n) {
  const __m512 zero = _mm512_setzero_ps();
  long i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512 top = _mm512_add_ps(_mm512_loadu_ps(a + i), _mm512_mul_ps(_mm512_loadu_ps(a + i + n), zero));
    const __m512 bottom = _mm512_add_ps(_mm512_loadu_ps(b + i), _mm512_mul_ps(_mm512_loadu_ps(b + i + n), zero));
    _mm512_storeu_ps(out + i, _mm512_add_ps(top, _mm512_mul_ps(bottom, zero)));
  }
  return i;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// shift_linear_floats_512 eight components a step.
NRV_AVX2 long shift_linear_floats_256(float* out, const float* a, const float* b, long count, int n) {
  const __m256 zero = _mm256_setzero_ps();
  long i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 top = _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_mul_ps(_mm256_loadu_ps(a + i + n), zero));
    const __m256 bottom = _mm256_add_ps(_mm256_loadu_ps(b + i), _mm256_mul_ps(_mm256_loadu_ps(b + i + n), zero));
    _mm256_storeu_ps(out + i, _mm256_add_ps(top, _mm256_mul_ps(bottom, zero)));
  }
  return i;
}
#endif

// affine_rows for a whole-pixel move: every tap but the pixel's own weighs
// nothing there, so the filters give the pixel itself and the rows are
// copied; only the linear filter of the float models goes through its sums,
// whose taps of weight zero still count where they are no numbers or give
// the sign of a zero.  The pixels without a source are cleared or left as
// the per-pixel form leaves them.
template <class M, Filter F>
void shift_rows(const AffineEngine* e, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int tx = (int)e->m[2], ty = (int)e->m[5];
  unsigned char* const* in_rows = e->input->get_rows();
  const int ix1 = e->in_x1, ix2 = e->in_x2, iy1 = e->in_y1, iy2 = e->in_y2;
  // The out pixels whose source lies inside the in viewport.
  const long lo = std::max<long>(e->out_x1, (long)ix1 - tx), hi = std::min<long>(e->out_x2, (long)ix2 - tx);
  const int x1 = (int)std::min<long>(lo, e->out_x2), x2 = (int)std::max<long>(hi, x1);
  for (int y = row1; y < row2; y++) {
    const long sy = (long)y + ty;
    if (sy < iy1 || sy >= iy2 || x1 >= x2) {
      if (e->clear_outside) e->output->clear_rows(y, y + 1, e->out_x1, e->out_x2);
      continue;
    }
    if (e->clear_outside) {
      e->output->clear_rows(y, y + 1, e->out_x1, x1);
      e->output->clear_rows(y, y + 1, x2, e->out_x2);
    }
    T* out = (T*)e->output->get_row(y) + (long)x1 * N;
    const T* ra = (const T*)in_rows[sy] + ((long)x1 + tx) * N;
    if constexpr (M::is_float && F == Filter::linear) {
      const T* rb = (const T*)in_rows[std::min<long>(sy + 1, iy2 - 1)] + ((long)x1 + tx) * N;
      // The components side by side, the tap to the right N further on; at
      // the viewport's last column that tap is the pixel's own.
      const long count = (long)(x2 - x1) * N;
      const long right_known = x2 - 1 + tx == ix2 - 1 ? count - N : count;
      long i = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (affine_vector_paths == 1 && yuv_vector512_usable()) i = shift_linear_floats_512(out, ra, rb, right_known, N);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if (i == 0 && avx2_usable()) i = shift_linear_floats_256(out, ra, rb, right_known, N);
#endif
      for (; i < count; i++) {
        const long right = i < right_known ? i + N : i;
        const float top = ra[i] * 1.0f + ra[right] * 0.0f;
        const float bottom = rb[i] * 1.0f + rb[right] * 0.0f;
        out[i] = top * 1.0f + bottom * 0.0f;
      }
    } else {
      memmove(out, ra, sizeof(T) * N * (size_t)(x2 - x1));
    }
  }
}

// The kernel of a whole-pixel move, or null where the per-pixel form is
// needed (the cubic filter of the float models, whose zero weights carry
// signs).
template <class M>
AffineKernel shift_kernel_for(int interpolation) {
  switch (interpolation) {
    case AffineEngine::NEAREST:
      return &shift_rows<M, Filter::nearest>;
    case AffineEngine::CUBIC:
      if constexpr (M::is_float) return nullptr;
      else return &shift_rows<M, Filter::cubic>;
    default:
      return &shift_rows<M, Filter::linear>;
  }
}

template <class M, Map K>
AffineKernel kernel_for(int interpolation) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (K == Map::matrix && affine_vector_paths == 1 && yuv_vector512_usable()) {
    switch (interpolation) {
      case AffineEngine::NEAREST:
        return &affine_rows_512<M, Filter::nearest>;
      case AffineEngine::CUBIC:
        return &affine_rows_512<M, Filter::cubic>;
      default:
        return &affine_rows_512<M, Filter::linear>;
    }
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (K == Map::matrix && affine_vector_paths && avx2_usable()) {
    switch (interpolation) {
      case AffineEngine::NEAREST:
        return &affine_rows_256<M, Filter::nearest>;
      case AffineEngine::CUBIC:
        return &affine_rows_256<M, Filter::cubic>;
      default:
        return &affine_rows_256<M, Filter::linear>;
    }
  }
#endif
  switch (interpolation) {
    case AffineEngine::NEAREST:
      return &affine_rows<M, Filter::nearest, K>;
    case AffineEngine::CUBIC:
      return &affine_rows<M, Filter::cubic, K>;
    default:
      return &affine_rows<M, Filter::linear, K>;
  }
}

class AffinePackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

// The passes of a call: the copy of an input that is the output itself
// (bands of all its rows), then the map (bands of the out viewport's rows).
enum class Pass { copy, map };

}  // namespace

class AffineServer : public LoadServer {
 public:
  AffineServer(AffineEngine* engine, int clients, int packages)
      : LoadServer(clients, packages), engine(engine) {}
  void init_packages() override {
    if (pass == Pass::copy) {
      split_rows<AffinePackage>(copy_to->get_h());
      return;
    }
    const int n = get_total_packages();
    const int h = engine->out_y2 - engine->out_y1;
    for (int i = 0; i < n; i++) {
      auto* p = static_cast<AffinePackage*>(get_package(i));
      const RowBand band = row_band(h, i, n);
      p->row1 = engine->out_y1 + band.row1;
      p->row2 = engine->out_y1 + band.row2;
    }
  }
  LoadClient* new_client() override;
  LoadPackage* new_package() override { return new AffinePackage; }
  AffineEngine* engine;
  AffineKernel kernel = nullptr;
  Pass pass = Pass::map;
  // The copy pass: from the frame into its copy.
  const VFrame* copy_from = nullptr;
  VFrame* copy_to = nullptr;
};

namespace {
class AffineUnit : public LoadClient {
 public:
  explicit AffineUnit(AffineServer* server) : LoadClient(server), server(server) {}
  void process_package(LoadPackage* package) override {
    auto* p = static_cast<AffinePackage*>(package);
    if (server->pass == Pass::copy)
      server->copy_to->copy_rows_from(server->copy_from, p->row1, p->row2);
    else
      server->kernel(server->engine, p->row1, p->row2);
  }
  AffineServer* server;
};
}  // namespace

LoadClient* AffineServer::new_client() { return new AffineUnit(this); }

AffineEngine::AffineEngine(int total_clients, int total_packages)
    : total_clients(std::max(1, total_clients)), total_packages(std::max(1, total_packages)) {}

AffineEngine::~AffineEngine() {
  delete server;
  delete self_copy;
}

void AffineEngine::set_in_viewport(int x, int y, int w, int h) {
  in_view_set = true;
  in_view[0] = x, in_view[1] = y, in_view[2] = w, in_view[3] = h;
}
void AffineEngine::set_out_viewport(int x, int y, int w, int h) {
  out_view_set = true;
  out_view[0] = x, out_view[1] = y, out_view[2] = w, out_view[3] = h;
}
void AffineEngine::set_viewport(int x, int y, int w, int h) {
  set_in_viewport(x, y, w, h);
  set_out_viewport(x, y, w, h);
}
void AffineEngine::unset_viewport() { in_view_set = out_view_set = false; }
void AffineEngine::set_in_pivot(float x, float y) {
  in_pivot_set = true;
  in_pivot[0] = x, in_pivot[1] = y;
}
void AffineEngine::set_out_pivot(float x, float y) {
  out_pivot_set = true;
  out_pivot[0] = x, out_pivot[1] = y;
}
void AffineEngine::set_pivot(float x, float y) {
  set_in_pivot(x, y);
  set_out_pivot(x, y);
}
void AffineEngine::unset_pivot() { in_pivot_set = out_pivot_set = false; }

namespace {
// A viewport held inside a frame: x1, y1, x2, y2 (x2, y2 exclusive).
void hold_view(bool set, const int* view, const VFrame* frame, int& x1, int& y1, int& x2, int& y2) {
  const long long w = frame->get_w(), h = frame->get_h();
  long long a = 0, b = 0, c = w, d = h;
  if (set) {
    a = view[0], b = view[1];
    c = a + (view[2] > 0 ? view[2] : 0);
    d = b + (view[3] > 0 ? view[3] : 0);
  }
  x1 = (int)std::clamp(a, 0LL, w), x2 = (int)std::clamp(c, 0LL, w);
  y1 = (int)std::clamp(b, 0LL, h), y2 = (int)std::clamp(d, 0LL, h);
  if (x2 < x1) x2 = x1;
  if (y2 < y1) y2 = y1;
}

// Sine and cosine of an angle in degrees, exact at multiples of 90.
void exact_sincos(double degrees, double& s, double& c) {
  double r = std::fmod(degrees, 360.0);
  if (r < 0) r += 360.0;
  if (r == 0) s = 0, c = 1;
  else if (r == 90) s = 1, c = 0;
  else if (r == 180) s = 0, c = -1;
  else if (r == 270) s = -1, c = 0;
  else {
    const double a = degrees * M_PI / 180.0;
    s = std::sin(a), c = std::cos(a);
  }
}

// The inverse of a 3x3 matrix (row major); 1 when it has none.
int invert(const double* a, double* out) {
  const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                     a[2] * (a[3] * a[7] - a[4] * a[6]);
  if (!std::isfinite(det) || std::fabs(det) < 1e-300) return 1;
  const double r[9] = {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
                       (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
                       (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                       (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
                       (a[0] * a[4] - a[1] * a[3]) / det};
  for (double v : r)
    if (!std::isfinite(v)) return 1;
  std::copy(r, r + 9, out);
  return 0;
}

// The map of the unit square onto the quadrilateral (x[i], y[i]) with the
// corners (0,0), (1,0), (1,1), (0,1) in that order.  1 when the points make
// no convex quadrilateral.
int square_to_quad(const double* x, const double* y, double* m) {
  for (int i = 0; i < 4; i++)
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return 1;
  int sign = 0;
  for (int i = 0; i < 4; i++) {
    const int j = (i + 1) % 4, k = (i + 2) % 4;
    const double cross = (x[j] - x[i]) * (y[k] - y[j]) - (y[j] - y[i]) * (x[k] - x[j]);
    if (cross == 0) return 1;
    const int s = cross > 0 ? 1 : -1;
    if (sign && s != sign) return 1;
    sign = s;
  }
  const double sx = x[0] - x[1] + x[2] - x[3], sy = y[0] - y[1] + y[2] - y[3];
  double g = 0, h = 0;
  if (sx != 0 || sy != 0) {
    const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dy1 = y[1] - y[2], dy2 = y[3] - y[2];
    const double det = dx1 * dy2 - dx2 * dy1;
    if (det == 0) return 1;
    g = (sx * dy2 - dx2 * sy) / det;
    h = (dx1 * sy - sx * dy1) / det;
  }
  m[0] = x[1] - x[0] + g * x[1];
  m[1] = x[3] - x[0] + h * x[3];
  m[2] = x[0];
  m[3] = y[1] - y[0] + g * y[1];
  m[4] = y[3] - y[0] + h * y[3];
  m[5] = y[0];
  m[6] = g, m[7] = h, m[8] = 1;
  return 0;
}
}  // namespace

void AffineEngine::resolve_viewports(VFrame* out, VFrame* in) {
  hold_view(in_view_set, in_view, in, in_x1, in_y1, in_x2, in_y2);
  hold_view(out_view_set, out_view, out, out_x1, out_y1, out_x2, out_y2);
}

int AffineEngine::run(VFrame* out, VFrame* in, VFrame* temp) {
  AffineKernel kernel = nullptr;
  const bool known = cmodel_dispatch<ModelSet::All>(out->get_color_model(), [&](auto model) {
    using M = decltype(model);
    switch (map_kind) {
      case 1:
        kernel = kernel_for<M, Map::bilinear_forward>(interpolation);
        break;
      case 2:
        kernel = kernel_for<M, Map::bilinear_reverse>(interpolation);
        break;
      default:
        if (affine_vector_paths && whole_pixel_move(m)) kernel = shift_kernel_for<M>(interpolation);
        if (!kernel) kernel = kernel_for<M, Map::matrix>(interpolation);
    }
  });
  if (!known) return 1;
  if (out_x2 <= out_x1 || out_y2 <= out_y1 || in_x2 <= in_x1 || in_y2 <= in_y1) return nothing_drawn(out);
  if (!server) server = new AffineServer(this, total_clients, total_packages);
  if (in == out) {
    VFrame* copy = temp;
    if (!copy || copy == in || copy->get_w() != in->get_w() || copy->get_h() != in->get_h() ||
        copy->get_color_model() != in->get_color_model()) {
      VFrame::keep_frame(self_copy, in->get_w(), in->get_h(), in->get_color_model());
      copy = self_copy;
    }
    // As copy_from, the rows in bands on the pool.
    copy->get_params()->copy_from(in->get_params());
    server->pass = Pass::copy;
    server->copy_from = in;
    server->copy_to = copy;
    server->process_packages();
    server->copy_from = server->copy_to = nullptr;
    in = copy;
  }
  output = out;
  input = in;
  server->pass = Pass::map;
  server->kernel = kernel;
  server->process_packages();
  output = input = nullptr;
  return 0;
}

int AffineEngine::nothing_drawn(VFrame* out) {
  if (clear_outside) out->clear_rows(out_y1, out_y2, out_x1, out_x2);
  return 0;
}

void AffineEngine::set_clear_outside(int on) { clear_outside = on != 0; }

int AffineEngine::rotate(VFrame* out, VFrame* in, float angle, VFrame* temp) {
  if (!out || !in || out->get_color_model() != in->get_color_model()) return 1;
  resolve_viewports(out, in);
  const double ipx = in_pivot_set ? in_pivot[0] : (in_x1 + in_x2) / 2.0;
  const double ipy = in_pivot_set ? in_pivot[1] : (in_y1 + in_y2) / 2.0;
  const double opx = out_pivot_set ? out_pivot[0] : (out_x1 + out_x2) / 2.0;
  const double opy = out_pivot_set ? out_pivot[1] : (out_y1 + out_y2) / 2.0;
  double s, c;
  exact_sincos(std::isfinite(angle) ? angle : 0.0, s, c);
  // The in point at in_pivot + R(a)⁻¹ (p − out_pivot).
  m[0] = c, m[1] = s, m[2] = ipx - c * opx - s * opy;
  m[3] = -s, m[4] = c, m[5] = ipy + s * opx - c * opy;
  m[6] = 0, m[7] = 0, m[8] = 1;
  map_kind = 0;
  out_scale = 1;
  return run(out, in, temp);
}

namespace {
// True when three of the four points lie on one line (or one is no number).
bool three_in_a_line(const double* x, const double* y) {
  for (int i = 0; i < 4; i++) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return true;
    const int j = (i + 1) % 4, k = (i + 2) % 4;
    const double cross = (x[j] - x[i]) * (y[k] - y[j]) - (y[j] - y[i]) * (x[k] - x[j]);
    if (cross == 0) return true;
  }
  return false;
}
}  // namespace

void AffineEngine::set_interpolation(int type) {
  interpolation = type == NEAREST || type == CUBIC ? type : LINEAR;
}

int AffineEngine::process(VFrame* out, VFrame* in, VFrame* temp, int mode, float x1, float y1,
                          float x2, float y2, float x3, float y3, float x4, float y4, int forward) {
  if (!out || !in || out->get_color_model() != in->get_color_model()) return 1;
  if (!cmodel_in<ModelSet::All>(out->get_color_model())) return 1;
  if (mode != PERSPECTIVE && mode != SHEER && mode != STRETCH) return 1;
  resolve_viewports(out, in);
  // The points in pixels of the frame they are given in.
  VFrame* frame = forward ? out : in;
  const double fw = frame->get_w(), fh = frame->get_h();
  double qx[4] = {x1 * fw / 100, x2 * fw / 100, x3 * fw / 100, x4 * fw / 100};
  double qy[4] = {y1 * fh / 100, y2 * fh / 100, y3 * fh / 100, y4 * fh / 100};
  if (mode == SHEER) {
    // The top edge moved by x1, the bottom edge by x4, sizes kept.
    qx[0] = x1 * fw / 100, qx[1] = qx[0] + fw, qx[3] = x4 * fw / 100, qx[2] = qx[3] + fw;
    qy[0] = qy[1] = 0, qy[2] = qy[3] = fh;
  }
  if (mode == STRETCH) {
    if (three_in_a_line(qx, qy)) return 1;
    // The result goes into temp, twice the output's size, of one model.
    if (!temp || temp == in || temp == out || temp->get_color_model() != out->get_color_model() ||
        (long long)temp->get_w() != 2LL * out->get_w() ||
        (long long)temp->get_h() != 2LL * out->get_h())
      return 1;
    const int rx = forward ? in_x1 : out_x1, ry = forward ? in_y1 : out_y1;
    const int rw = forward ? in_x2 - in_x1 : out_x2 - out_x1;
    const int rh = forward ? in_y2 - in_y1 : out_y2 - out_y1;
    // The out viewport in temp's pixels.
    out_x1 *= 2, out_y1 *= 2, out_x2 *= 2, out_y2 *= 2;
    if (rw <= 0 || rh <= 0) return nothing_drawn(temp);
    for (int i = 0; i < 4; i++) q[2 * i] = qx[i], q[2 * i + 1] = qy[i];
    unit_x = rx, unit_y = ry, unit_w = rw, unit_h = rh;
    map_kind = forward ? 1 : 2;
    out_scale = 0.5;
    for (double& v : m) v = 0;
    m[0] = m[4] = m[8] = 1;
    return run(temp, in, nullptr);
  }
  map_kind = 0;
  out_scale = 1;
  double s[9];
  if (square_to_quad(qx, qy, s)) return 1;
  // The rectangle that maps onto the unit square: the in viewport forward,
  // the out viewport backward.
  const int rx = forward ? in_x1 : out_x1, ry = forward ? in_y1 : out_y1;
  const int rw = forward ? in_x2 - in_x1 : out_x2 - out_x1;
  const int rh = forward ? in_y2 - in_y1 : out_y2 - out_y1;
  if (rw <= 0 || rh <= 0) return nothing_drawn(out);
  // h = s × (the rectangle to the unit square), written out so that a
  // rectangle onto itself gives exact ones.
  double h[9];
  for (int i = 0; i < 3; i++) {
    h[i * 3] = s[i * 3] / rw;
    h[i * 3 + 1] = s[i * 3 + 1] / rh;
    h[i * 3 + 2] = s[i * 3 + 2] - s[i * 3] * rx / rw - s[i * 3 + 1] * ry / rh;
  }
  // Inside a convex quadrilateral the map's w is positive, and so is that
  // of its exact inverse.
  if (forward) {
    if (invert(h, m)) return 1;
  } else {
    std::copy(h, h + 9, m);
  }
  if (m[6] == 0 && m[7] == 0 && m[8] > 0 && m[8] != 1) {
    const double w = m[8];
    for (double& v : m) v /= w;
    m[8] = 1;
  }
  return run(out, in, temp);
}
