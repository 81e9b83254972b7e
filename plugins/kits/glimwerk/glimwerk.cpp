#include "glimwerk.h"

#include "colormodels.h"
#include "vframe.h"

#include <cstring>
#include <new>

namespace {

// The luminance sum of one pixel of model M.
template <class M>
inline int sum_of(const typename M::type* p) {
  if constexpr (M::is_float) {
    int r = truncate_to_int(511.0f * p[0]);
    int g = truncate_to_int(1023.0f * p[1]);
    int b = truncate_to_int(255.0f * p[2]);
    r = r < 0 ? 0 : (r > 511 ? 511 : r);
    g = g < 0 ? 0 : (g > 1023 ? 1023 : g);
    b = b < 0 ? 0 : (b > 255 ? 255 : b);
    return r + g + b;
  } else if constexpr (M::is_yuv) {
    if constexpr (sizeof(typename M::type) == 1) return 7 * p[0];
    else return 7 * (p[0] >> 8);
  } else {
    if constexpr (sizeof(typename M::type) == 1) return 2 * p[0] + 4 * p[1] + p[2];
    else return (p[0] >> 7) + (p[1] >> 6) + (p[2] >> 8);
  }
}

int count_of(int width, int height) {
  const long long n = (long long)width * height;
  if (n < 0 || n > 0x7fffffffLL) throw std::bad_array_new_length();
  return (int)n;
}

}  // namespace

Glimwerk::Glimwerk(int width, int height) : width(width), height(height) {
  const int n = count_of(width, height);
  background = new int16_t[n]();
  motion_mask = new unsigned char[n]();
  filtered_mask = new unsigned char[n]();
  yuv_init();
}

Glimwerk::~Glimwerk() {
  delete[] background;
  delete[] motion_mask;
  delete[] filtered_mask;
}

void Glimwerk::yuv_init() {
  for (int i = 0; i < 256; i++) {
    y_to_rgb[i] = (int)((i - 16) * 1.164);
    v_to_r[i] = (int)((i - 128) * 1.596);
    v_to_g[i] = (int)((i - 128) * -0.813);
    u_to_g[i] = (int)((i - 128) * -0.391);
    u_to_b[i] = (int)((i - 128) * 2.018);
    r_to_y[i] = (int)(i * 0.257);
    r_to_u[i] = (int)(i * -0.148);
    r_to_v[i] = (int)(i * 0.439);
    g_to_y[i] = (int)(i * 0.504);
    g_to_u[i] = (int)(i * -0.291);
    g_to_v[i] = (int)(i * -0.368);
    b_to_y[i] = (int)(i * 0.098);
    b_to_v[i] = (int)(i * -0.071);
  }
}

namespace {

// The low CYCLE_BITS bits along the cycle from state 0, and the place of
// each value on it.
struct Cycle {
  uint16_t bits[Glimwerk::CYCLE];
  uint16_t position[Glimwerk::CYCLE];
  Cycle() {
    uint32_t s = 0;
    for (int j = 0; j < Glimwerk::CYCLE; j++) {
      bits[j] = (uint16_t)(s & (Glimwerk::CYCLE - 1));
      position[bits[j]] = (uint16_t)j;
      s = s * 1103515245u + 12345u;
    }
  }
};

const Cycle& cycle() {
  static const Cycle c;
  return c;
}

}  // namespace

int Glimwerk::cycle_position(uint32_t state) { return cycle().position[state & (CYCLE - 1)]; }
const uint16_t* Glimwerk::cycle_bits() { return cycle().bits; }

void Glimwerk::image_set_threshold_y(int level) { threshold = 7 * level; }

int Glimwerk::luminance_sum(const unsigned char* pixel, int color_model) {
  int sum = 0;
  cmodel_dispatch(color_model, [&](auto m) {
    using M = decltype(m);
    sum = sum_of<M>((const typename M::type*)pixel);
  });
  return sum;
}

void Glimwerk::image_bgset_y(VFrame* frame) {
  const int w = frame->get_w(), h = frame->get_h();
  cmodel_dispatch(frame->get_color_model(), [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    for (int y = 0; y < h; y++) {
      const T* p = (const T*)frame->get_row(y);
      int16_t* bg = background + (long)y * w;
      for (int x = 0; x < w; x++, p += M::components) bg[x] = (int16_t)sum_of<M>(p);
    }
  });
}

namespace {

template <bool UPDATE>
unsigned char* subtract(Glimwerk& g, unsigned char** rows, int color_model) {
  const int w = g.width, h = g.height, t = g.threshold;
  cmodel_dispatch(color_model, [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    for (int y = 0; y < h; y++) {
      const T* p = (const T*)rows[y];
      int16_t* bg = g.background + (long)y * w;
      unsigned char* mask = g.motion_mask + (long)y * w;
      for (int x = 0; x < w; x++, p += M::components) {
        const int sum = sum_of<M>(p);
        const int d = sum - bg[x];
        mask[x] = (d > t || d < -t) ? 0xff : 0x00;
        if constexpr (UPDATE) bg[x] = (int16_t)sum;
      }
    }
  });
  return g.motion_mask;
}

}  // namespace

unsigned char* Glimwerk::image_bgsubtract_y(unsigned char** rows, int color_model) {
  return subtract<false>(*this, rows, color_model);
}

unsigned char* Glimwerk::image_bgsubtract_update_y(unsigned char** rows, unsigned char**,
                                                   int color_model) {
  return subtract<true>(*this, rows, color_model);
}

unsigned char* Glimwerk::image_diff_filter(unsigned char* mask) {
  const int w = width, h = height;
  if (w <= 2 || h <= 2) return filtered_mask;
  for (int y = 1; y < h - 1; y++) {
    const unsigned char* above = mask + (long)(y - 1) * w;
    const unsigned char* row = above + w;
    const unsigned char* below = row + w;
    unsigned char* out = filtered_mask + (long)y * w;
    // Column sums left of x and at x; the one right of x joins each step.
    int left = above[0] + row[0] + below[0];
    int centre = above[1] + row[1] + below[1];
    for (int x = 1; x < w - 1; x++) {
      const int right = above[x + 1] + row[x + 1] + below[x + 1];
      out[x] = left + centre + right > 765 ? 0xff : 0x00;
      left = centre;
      centre = right;
    }
  }
  return filtered_mask;
}

void Glimwerk::frame_to_glimwerk(VFrame* frame, unsigned int* words) {
  const int w = frame->get_w(), h = frame->get_h();
  cmodel_dispatch<ModelSet::Rgb8 | ModelSet::Rgb16 | ModelSet::Yuv8 | ModelSet::Yuv16>(
      frame->get_color_model(), [&](auto m) {
        using M = decltype(m);
        using T = typename M::type;
        constexpr int shift = sizeof(T) == 1 ? 0 : 8;
        for (int y = 0; y < h; y++) {
          const T* p = (const T*)frame->get_row(y);
          unsigned int* out = words + (long)y * w;
          for (int x = 0; x < w; x++, p += M::components)
            out[x] = ((unsigned)(p[0] >> shift) << 16) | ((unsigned)(p[1] >> shift) << 8) |
                     (unsigned)(p[2] >> shift);
        }
      });
}

void Glimwerk::glimwerk_to_frame(VFrame* frame, unsigned int* words) {
  const int w = frame->get_w(), h = frame->get_h();
  cmodel_dispatch<ModelSet::Rgb8 | ModelSet::Rgb16 | ModelSet::Yuv8 | ModelSet::Yuv16>(
      frame->get_color_model(), [&](auto m) {
        using M = decltype(m);
        using T = typename M::type;
        constexpr int scale = sizeof(T) == 1 ? 1 : 256;
        for (int y = 0; y < h; y++) {
          T* p = (T*)frame->get_row(y);
          const unsigned int* in = words + (long)y * w;
          for (int x = 0; x < w; x++, p += M::components) {
            p[0] = (T)(((in[x] >> 16) & 0xff) * scale);
            p[1] = (T)(((in[x] >> 8) & 0xff) * scale);
            p[2] = (T)((in[x] & 0xff) * scale);
            if constexpr (M::has_alpha) p[3] = (T)M::max;
          }
        }
      });
}
