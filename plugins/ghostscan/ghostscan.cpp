#include "ghostscan.h"

#include "colormodels.h"
#include "vframe.h"
#include "yuv.h"

// GCC 12 takes the deliberately undefined registers of the 512-bit
// intrinsics' headers for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "yuvvector512.h"
#include "hsvvector512.h"
#pragma GCC diagnostic pop
#include "floatpixels256.h"
#include "yuvvector256.h"

#include <algorithm>
#include <cstring>
#include <vector>

GhostscanConfig::GhostscanConfig() : threshold(40), bg_period(1.0) {}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new GhostscanMain(server);
}

GhostscanMain::GhostscanMain(PluginServer* server) : PluginVClient(server) {
  for (int& n : noise_table) n = 0;
}

GhostscanMain::~GhostscanMain() {
  delete server;
  delete glimwerk;
}

int GhostscanMain::is_realtime() { return 1; }
const char* GhostscanMain::plugin_title() { return "DizidavidizIZ"; }
PluginClientWindow* GhostscanMain::new_window() { return new GhostscanWindow(this); }
int GhostscanMain::load_configuration() { return 0; }
void GhostscanMain::save_data(KeyFrame*) {}
void GhostscanMain::read_data(KeyFrame*) {}

void GhostscanMain::reconfigure() {
  need_reconfigure = 0;
  glimwerk->image_set_threshold_y(config.threshold);
}

// The background picture is the current input: the kernel reads it there.
void GhostscanMain::set_background() { frame_count = 0; }

int GhostscanMain::process_realtime(VFrame* input, VFrame* output) {
  this->input = input;
  this->output = output;
  load_configuration();
  // The kernel reads the input and writes the output pixel for pixel: both
  // must be the same non-empty frame size and model.
  if (input->get_w() < 1 || input->get_h() < 1 || output->get_w() != input->get_w() ||
      output->get_h() != input->get_h() || output->get_color_model() != input->get_color_model())
    return 1;
  const int w = input->get_w(), h = input->get_h(), model = input->get_color_model();
  // The rows and pixels the kernel leaves show the input's picture: the
  // kernel copies the rows of a distinct output as it goes, where it runs.
  if (input->get_rows()[0] != output->get_rows()[0]) {
    if (cmodel_in(model) && h > 2) output->get_params()->copy_from(input->get_params());
    else output->copy_from(input);
  }
  if (!server) {
    for (int i = 0; i < 256; i++) noise_table[i] = (i * i * i / 40000) * i / 256;
    server = new GhostscanServer(this, 1, 1);
  }
  if (!glimwerk || glimwerk->width != w || glimwerk->height != h || made_model != model) {
    // First frame, or one the object was not made for.
    delete glimwerk;
    glimwerk = nullptr;
    glimwerk = new Glimwerk(w, h);
    made_model = model;
    need_reconfigure = 1;
  }
  if (need_reconfigure) reconfigure();
  set_background();
  server->process_packages();
  return 0;
}

// -- the pool -----------------------------------------------------------------------

GhostscanServer::GhostscanServer(GhostscanMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(client) {}
void GhostscanServer::init_packages() { split_rows<GhostscanPackage>(plugin->input->get_h()); }
LoadClient* GhostscanServer::new_client() { return new GhostscanClient(this); }
LoadPackage* GhostscanServer::new_package() { return new GhostscanPackage; }

GhostscanClient::GhostscanClient(GhostscanServer* server)
    : LoadClient(server), plugin(server->plugin) {}

namespace {

// A pixel's first three channels as 8-bit R, G, B, and back.
template <class M>
inline void to_rgb8(const typename M::type* p, int& r, int& g, int& b) {
  if constexpr (M::is_float) {
    auto c8 = [](float v) {
      const int i = truncate_to_int(v * 255.0f);
      return i < 0 ? 0 : (i > 255 ? 255 : i);
    };
    r = c8(p[0]), g = c8(p[1]), b = c8(p[2]);
  } else {
    constexpr int shift = sizeof(typename M::type) == 1 ? 0 : 8;
    r = p[0] >> shift, g = p[1] >> shift, b = p[2] >> shift;
    if constexpr (M::is_yuv) YUV::yuv.yuv_to_rgb_8(r, g, b, r, g, b);
  }
}

template <class M>
inline void from_rgb8(typename M::type* p, int r, int g, int b) {
  using T = typename M::type;
  if constexpr (M::is_float) {
    p[0] = (float)r / 255.0f, p[1] = (float)g / 255.0f, p[2] = (float)b / 255.0f;
  } else {
    if constexpr (M::is_yuv) YUV::yuv.rgb_to_yuv_8(r, g, b, r, g, b);
    constexpr int scale = sizeof(T) == 1 ? 1 : 257;
    p[0] = (T)(r * scale), p[1] = (T)(g * scale), p[2] = (T)(b * scale);
  }
}

// One marked pixel: s is the input pixel and b the background's, d the
// output's, n the noise.
template <class M>
inline void ghost_pixel(const typename M::type* s, const typename M::type* b, typename M::type* d, int n,
                        bool variant_a) {
  int R, G, B, bR, bG, bB;
  to_rgb8<M>(s, R, G, B);
  to_rgb8<M>(b, bR, bG, bB);
  int r2, g2, b2;
  if (variant_a) {
    const int t = R + B + 2 * G + n;
    r2 = std::max(20, (((R >> 1) + t) >> 1) - 100) + (bR >> 1);
    g2 = std::max(20, ((G + t) >> 1) - 100) + (bG >> 1);
    b2 = (bB >> 1) + 40 + ((B + t) >> 2);
  } else {
    const int t = R + B + 4 * G + n;
    r2 = std::max(0, ((R + t) >> 1) - 100) + 10 + (bR >> 1);
    g2 = std::max(0, ((G + t) >> 1) - 100) + 10 + (bG >> 1);
    b2 = (bB >> 1) + 40 + ((B + t) >> 2);
  }
  from_rgb8<M>(d, std::min(r2, 255), std::min(g2, 255), std::min(b2, 255));
}

// The state k draws on from s is mul[k] s + add[k] (k = 0 .. 64).
struct Steps {
  uint32_t mul[65], add[65];
  Steps() {
    for (int k = 0; k <= 64; k++) {
      add[k] = Glimwerk::fastrand_skip(0, (uint64_t)k);
      mul[k] = Glimwerk::fastrand_skip(1, (uint64_t)k) - add[k];
    }
  }
};
const Steps steps;

#if NRV_HAVE_AVX512_PATHS
// The formulas of sixteen pixels in lanes (the background pixel is the input
// pixel), each result held to 255.
template <bool VariantA>
NRV_AVX512 inline void ghost16(__m512i R, __m512i G, __m512i B, __m512i n, __m512i& r2, __m512i& g2, __m512i& b2) {
  const __m512i k100 = _mm512_set1_epi32(100), top = _mm512_set1_epi32(255);
  const __m512i hr = _mm512_srli_epi32(R, 1), hg = _mm512_srli_epi32(G, 1), hb = _mm512_srli_epi32(B, 1);
  const __m512i t = _mm512_add_epi32(_mm512_add_epi32(R, B),
                                     _mm512_add_epi32(_mm512_slli_epi32(G, VariantA ? 1 : 2), n));
  if constexpr (VariantA) {
    const __m512i low = _mm512_set1_epi32(20);
    r2 = _mm512_add_epi32(_mm512_max_epi32(low, _mm512_sub_epi32(_mm512_srai_epi32(_mm512_add_epi32(hr, t), 1), k100)), hr);
    g2 = _mm512_add_epi32(_mm512_max_epi32(low, _mm512_sub_epi32(_mm512_srai_epi32(_mm512_add_epi32(G, t), 1), k100)), hg);
  } else {
    const __m512i zero = _mm512_setzero_si512(), ten = _mm512_set1_epi32(10);
    r2 = _mm512_add_epi32(_mm512_max_epi32(zero, _mm512_sub_epi32(_mm512_srai_epi32(_mm512_add_epi32(R, t), 1), k100)),
                          _mm512_add_epi32(ten, hr));
    g2 = _mm512_add_epi32(_mm512_max_epi32(zero, _mm512_sub_epi32(_mm512_srai_epi32(_mm512_add_epi32(G, t), 1), k100)),
                          _mm512_add_epi32(ten, hg));
  }
  b2 = _mm512_add_epi32(_mm512_add_epi32(hb, _mm512_set1_epi32(40)), _mm512_srai_epi32(_mm512_add_epi32(B, t), 2));
  r2 = _mm512_min_epi32(r2, top), g2 = _mm512_min_epi32(g2, top), b2 = _mm512_min_epi32(b2, top);
}

// A float channel of sixteen pixels as 8-bit values: truncated and held
// (the product held to 255 before the truncation, passing no number on, and
// the whole number to 0 after, as the kit's sums do it).
NRV_AVX512 inline __m512i float_to_c8(__m512 v) {
  const __m512 scale = _mm512_set1_ps(255.0f);
  return _mm512_max_epi32(_mm512_cvttps_epi32(_mm512_min_ps(scale, _mm512_mul_ps(v, scale))), _mm512_setzero_si512());
}

// A row sixteen pixels a step from column x of the input row s into d: d holds the
// input's picture already, or (copy, 8-bit and float models) takes it here; returns
// the first column it did not do.  The draws of the marked pixels of a step
// are made at once, each lane's from its rank among them; state is the last
// draw and taken counts them.
//
// noise_bytes, when not null, holds the noise table's low bytes (256) and
// then its high bytes (256), every entry being 0 .. 65535: the noise of a
// step is then looked up in registers rather than gathered from memory.
template <class M, bool VariantA, bool Fused>
NRV_AVX512 int ghost_row_avx512(const YUVVector512* yuv, const typename M::type* s, typename M::type* d,
                                const unsigned char* m, int x, int w, const int* noise_table,
                                const uint8_t* noise_bytes, bool copy, uint32_t& state, uint64_t& taken) {
  using T = typename M::type;
  constexpr int C = M::components;
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i mul = _mm512_loadu_si512(steps.mul + 1), add = _mm512_loadu_si512(steps.add + 1);
  __m512i low_bytes[4], high_bytes[4];
  if (noise_bytes)
    for (int i = 0; i < 4; i++) {
      low_bytes[i] = _mm512_loadu_si512(noise_bytes + 64 * i);
      high_bytes[i] = _mm512_loadu_si512(noise_bytes + 256 + 64 * i);
    }
  for (; x + 16 <= w; x += 16) {
    const __m128i bytes = _mm_loadu_si128((const __m128i*)(m + x));
    const __mmask16 marked = _mm_test_epi8_mask(bytes, bytes);
    if (!marked) {
      if (copy) memcpy(d + (long)x * C, s + (long)x * C, 16 * sizeof(*s) * C);
      continue;
    }
    const __m512i rank = _mm512_maskz_expand_epi32(marked, iota);
    const __m512i draw = _mm512_add_epi32(
        _mm512_mullo_epi32(_mm512_set1_epi32((int)state), _mm512_permutexvar_epi32(rank, mul)),
        _mm512_permutexvar_epi32(rank, add));
    const int count = __builtin_popcount(marked);
    state = state * steps.mul[count] + steps.add[count];
    taken += (uint64_t)count;
    // The noise of the marked lanes (the others' is never used).
    const __m512i index = _mm512_srli_epi32(draw, 24);
    __m512i n;
    if (noise_bytes) {
      const __m512i byte = _mm512_set1_epi32(0xff);
      const __m512i lo = _mm512_and_si512(YUVVector512::look_bytes(low_bytes, index), byte);
      const __m512i hi = _mm512_and_si512(YUVVector512::look_bytes(high_bytes, index), byte);
      n = _mm512_or_si512(lo, _mm512_slli_epi32(hi, 8));
    } else {
      n = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), marked, index, noise_table, 4);
    }
    __m512i R, G, B, r2, g2, b2;
    if constexpr (M::is_float) {
      const float* p = s + (long)x * C;
      __m512 fr, fg, fb, fa;
      YUVFloat512::load_rgbaf<C>(p, fr, fg, fb, fa);
      R = float_to_c8(fr), G = float_to_c8(fg), B = float_to_c8(fb);
      ghost16<VariantA>(R, G, B, n, r2, g2, b2);
      // Unmarked pixels keep their floats, bit for bit; the others take
      // (float)v / 255.
      fr = _mm512_mask_blend_ps(marked, fr, hsvvector512::unit_from_component(r2, 255));
      fg = _mm512_mask_blend_ps(marked, fg, hsvvector512::unit_from_component(g2, 255));
      fb = _mm512_mask_blend_ps(marked, fb, hsvvector512::unit_from_component(b2, 255));
      YUVFloat512::store_rgbaf<C>(d + (long)x * C, fr, fg, fb, fa);
    } else {
      const T* p = s + (long)x * C;
      __m512i c0, c1, c2;
      if constexpr (sizeof(T) == 1) {
        YUVVector512::load_rgb8<C>(p, c0, c1, c2);
      } else {
        // The high bytes of the channels, by 32-bit gathers that stay inside
        // the step's pixels: channel 0 with the channel after it, the others
        // with the one before.
        const __m512i at = _mm512_mullo_epi32(iota, _mm512_set1_epi32(2 * C));
        const __m512i first = _mm512_i32gather_epi32(at, p, 1), second = _mm512_i32gather_epi32(at, p + 1, 1);
        c0 = _mm512_srli_epi32(_mm512_and_si512(first, _mm512_set1_epi32(0xff00)), 8);
        c1 = _mm512_srli_epi32(first, 24);
        c2 = _mm512_srli_epi32(second, 24);
      }
      if constexpr (M::is_yuv) {
        if constexpr (Fused) {
          const __m512i centre = _mm512_set1_epi32(0x80);
          yuv->yuv_to_rgb_centred_fused<true>(c0, _mm512_cvtepi32_ps(_mm512_sub_epi32(c1, centre)),
                                              _mm512_cvtepi32_ps(_mm512_sub_epi32(c2, centre)), R, G, B);
        } else {
          yuv->yuv_to_rgb(c0, c1, c2, R, G, B);
        }
      } else {
        R = c0, G = c1, B = c2;
      }
      ghost16<VariantA>(R, G, B, n, r2, g2, b2);
      if constexpr (M::is_yuv) {
        if constexpr (Fused) {
          yuv->rgb_to_yuv_centred_fused<YUVVector512::fused_form_host>(r2, g2, b2, r2, g2, b2);
          const __m512i centre = _mm512_set1_epi32(0x80);
          g2 = _mm512_add_epi32(g2, centre), b2 = _mm512_add_epi32(b2, centre);
        } else {
          yuv->rgb_to_yuv(r2, g2, b2, r2, g2, b2);
        }
      }
      if constexpr (sizeof(T) == 1) {
        // Unmarked pixels keep their bytes.
        r2 = _mm512_mask_blend_epi32(marked, c0, r2);
        g2 = _mm512_mask_blend_epi32(marked, c1, g2);
        b2 = _mm512_mask_blend_epi32(marked, c2, b2);
        YUVVector512::store_rgb8_clamped<C>(d + (long)x * C, p, r2, g2, b2);
      } else {
        // Each value in both bytes, written to the marked pixels.
        alignas(64) int out[3][16];
        const __m512i both = _mm512_set1_epi32(257);
        _mm512_store_si512(out[0], _mm512_mullo_epi32(r2, both));
        _mm512_store_si512(out[1], _mm512_mullo_epi32(g2, both));
        _mm512_store_si512(out[2], _mm512_mullo_epi32(b2, both));
        for (unsigned left = marked; left; left &= left - 1) {
          const int k = __builtin_ctz(left);
          T* q = d + (long)(x + k) * C;
          q[0] = (T)out[0][k], q[1] = (T)out[1][k], q[2] = (T)out[2][k];
        }
      }
    }
  }
  return x;
}

// Byte indices of the 64-pixel steps of 8-bit RGB: top[p] the top byte of
// lane p % 32 of a pair of registers of sixteen 32-bit lanes; noise[q] the
// low (from the first register) and high (from the second) noise bytes of
// pixels 16 q .. 16 q + 15 into bytes 0 and 1 of sixteen lanes.
struct Ghost64Indices {
  alignas(64) uint8_t top[64], noise[4][64];
  constexpr Ghost64Indices() : top(), noise() {
    for (int p = 0; p < 64; p++) top[p] = (uint8_t)(4 * (p % 32) + 3);
    for (int q = 0; q < 4; q++)
      for (int k = 0; k < 16; k++) {
        noise[q][4 * k] = (uint8_t)(16 * q + k);
        noise[q][4 * k + 1] = (uint8_t)(64 + 16 * q + k);
      }
  }
};
constexpr Ghost64Indices ghost64_indices{};

// The formula of sixteen 8-bit RGB pixels, each a 32-bit lane R | G << 8 |
// B << 16 | A << 24, n the noise in lanes: the new lanes, their fourth byte
// not set.  In 16-bit halves: R and B together, G (with A beside it) apart;
// t, the same for the pixel's three, is the pair's sums.
template <bool VariantA>
NRV_AVX512 inline __m512i ghost16_bytes(__m512i pixel, __m512i n) {
  const __m512i rb = _mm512_and_si512(pixel, _mm512_set1_epi32(0x00ff00ff));
  const __m512i ga = _mm512_srli_epi16(pixel, 8);
  const __m512i t32 = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(rb, _mm512_set1_epi32(0x00010001)),
                                                        _mm512_madd_epi16(ga, _mm512_set1_epi32(VariantA ? 2 : 4))),
                                       n);
  // t (below 2^15) in both halves of its lane.
  const __m512i t = _mm512_shuffle_epi8(t32, _mm512_set4_epi32(0x0d0c0d0c, 0x09080908, 0x05040504, 0x01000100));
  // R (low half): (R >> 1 in A, R in B) + t, >> 1, less 100, at least 20
  // in A and 0 in B, plus R >> 1 and, in B, 10.  B (high half): B + t,
  // >> 2, plus B >> 1 and 40 (the bound 0 and the 0 taken away change
  // nothing there).
  const __m512i first = _mm512_set1_epi32(VariantA ? 0x00000001 : 0);
  const __m512i second = _mm512_set1_epi32(0x00020001);
  const __m512i less = _mm512_set1_epi32(0x00000064);
  const __m512i least = _mm512_set1_epi32(VariantA ? 0x00000014 : 0);
  const __m512i plus = _mm512_set1_epi32(VariantA ? 0x00280000 : 0x0028000a);
  const __m512i top = _mm512_set1_epi16(255);
  __m512i a = VariantA ? _mm512_srlv_epi16(rb, first) : rb;
  a = _mm512_srlv_epi16(_mm512_add_epi16(a, t), second);
  __m512i rb2 = _mm512_max_epi16(_mm512_sub_epi16(a, less), least);
  rb2 = _mm512_min_epi16(_mm512_add_epi16(rb2, _mm512_add_epi16(_mm512_srli_epi16(rb, 1), plus)), top);
  // G (low half): G + t, >> 1, less 100, at least 20 in A and 0 in B, plus
  // G >> 1 and, in B, 10; the high half is not used.
  const __m512i g_least = _mm512_set1_epi16(VariantA ? 20 : 0), g_plus = _mm512_set1_epi16(VariantA ? 0 : 10);
  __m512i g = _mm512_srli_epi16(_mm512_add_epi16(ga, t), 1);
  g = _mm512_max_epi16(_mm512_sub_epi16(g, _mm512_set1_epi16(100)), g_least);
  g = _mm512_min_epi16(_mm512_add_epi16(g, _mm512_add_epi16(_mm512_srli_epi16(ga, 1), g_plus)), top);
  return _mm512_or_si512(rb2, _mm512_slli_epi16(g, 8));
}

// An 8-bit or float row 64 pixels a step from column 0 on, as ghost_row_avx512
// does it sixteen at a time (the same draws, noise, conversions and
// formula), with the draws and the noise of the step's marked pixels taken
// together; returns the first column it did not do.
template <class M, bool VariantA, bool Fused>
NRV_AVX512 int ghost_row64(const YUVVector512* yuv, const typename M::type* s, typename M::type* d,
                           const unsigned char* m, int w, const uint8_t* noise_bytes, bool copy, uint32_t& state_out,
                           uint64_t& taken, const char* ahead, char* ahead_out) {
  using T = typename M::type;
  constexpr int C = M::components;
  const Ghost64Indices& ix = ghost64_indices;
  const __m512i mul = _mm512_loadu_si512(steps.mul + 1), add = _mm512_loadu_si512(steps.add + 1);
  const __m512i low0 = _mm512_load_si512(noise_bytes), low1 = _mm512_load_si512(noise_bytes + 64);
  const __m512i low2 = _mm512_load_si512(noise_bytes + 128), low3 = _mm512_load_si512(noise_bytes + 192);
  const __m512i high0 = _mm512_load_si512(noise_bytes + 256), high1 = _mm512_load_si512(noise_bytes + 320);
  const __m512i high2 = _mm512_load_si512(noise_bytes + 384), high3 = _mm512_load_si512(noise_bytes + 448);
  const __m512i top = _mm512_load_si512(ix.top);
  uint32_t state = state_out;
  uint64_t count = 0;
  int x = 0;
  for (; x + 64 <= w; x += 64) {
    const __m512i bytes = _mm512_loadu_si512(m + x);
    const uint64_t marked = _mm512_test_epi8_mask(bytes, bytes);
    const T* p = s + (long)x * C;
    T* q = d + (long)x * C;
    constexpr int step_bytes = 64 * C * (int)sizeof(T);
    if (ahead)
      for (int k = 0; k < step_bytes; k += 64) _mm_prefetch(ahead + (long)x * (step_bytes / 64) + k, _MM_HINT_T0);
    if (ahead_out)
      for (int k = 0; k < step_bytes; k += 64) _mm_prefetch(ahead_out + (long)x * (step_bytes / 64) + k, _MM_HINT_ET0);
    if (!marked) {
      if (copy) memcpy(q, p, 64 * C * sizeof(T));
      continue;
    }
    // The draws of each sixteen from the state before them.
    __m512i draw[4];
    int before = 0;
    for (int k = 0; k < 4; k++) {
      const __mmask16 lanes = (__mmask16)(marked >> (16 * k));
      const uint32_t at = state * steps.mul[before] + steps.add[before];
      draw[k] = _mm512_maskz_expand_epi32(
          lanes, _mm512_add_epi32(_mm512_mullo_epi32(_mm512_set1_epi32((int)at), mul), add));
      before += __builtin_popcount(lanes);
    }
    state = state * steps.mul[before] + steps.add[before];
    count += (uint64_t)before;
    // Their top bytes, pixel by pixel, and the noise's bytes there.
    const __m512i index = _mm512_mask_blend_epi8(0xffffffff00000000ull, _mm512_permutex2var_epi8(draw[0], top, draw[1]),
                                                 _mm512_permutex2var_epi8(draw[2], top, draw[3]));
    const __mmask64 upper = _mm512_movepi8_mask(index);
    const __m512i low = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(low0, index, low1),
                                               _mm512_permutex2var_epi8(low2, index, low3));
    const __m512i high = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(high0, index, high1),
                                                _mm512_permutex2var_epi8(high2, index, high3));
    for (int k = 0; k < 4; k++) {
      const __mmask16 lanes = (__mmask16)(marked >> (16 * k));
      const T* pk = p + 16 * C * k;
      T* qk = q + 16 * C * k;
      if (!lanes) {
        if (copy) memcpy(qk, pk, 16 * C * sizeof(T));
        continue;
      }
      const __m512i n =
          _mm512_maskz_permutex2var_epi8(0x3333333333333333ull, low, _mm512_load_si512(ix.noise[k]), high);
      if constexpr (M::is_float) {
        __m512 fr, fg, fb, fa;
        YUVFloat512::load_rgbaf<C>(pk, fr, fg, fb, fa);
        __m512i r2, g2, b2;
        ghost16<VariantA>(float_to_c8(fr), float_to_c8(fg), float_to_c8(fb), n, r2, g2, b2);
        // Unmarked pixels keep their floats, bit for bit; the others take
        // (float)v / 255, the split product's quotient for every v of 0 ..
        // 255.
        constexpr hsvvector512::SplitReciprocal c8 = hsvvector512::split_reciprocal(255.0);
        fr = _mm512_mask_blend_ps(lanes, fr, hsvvector512::divide_by_split(_mm512_cvtepi32_ps(r2), c8));
        fg = _mm512_mask_blend_ps(lanes, fg, hsvvector512::divide_by_split(_mm512_cvtepi32_ps(g2), c8));
        fb = _mm512_mask_blend_ps(lanes, fb, hsvvector512::divide_by_split(_mm512_cvtepi32_ps(b2), c8));
        YUVFloat512::store_rgbaf<C>(qk, fr, fg, fb, fa);
        continue;
      }
      __m512i pixel;
      if constexpr (C == 4) pixel = _mm512_loadu_si512(pk);
      else pixel = _mm512_permutexvar_epi8(YUVVector512::spread_index(), YUVVector512::load_bytes8<3>((const uint8_t*)pk));
      if constexpr (M::is_yuv) {
        __m512i c0, c1, c2, R, G, B, r2, g2, b2;
        YUVVector512::split_rgb8<4>(pixel, c0, c1, c2);
        if constexpr (Fused) {
          const __m512i centre = _mm512_set1_epi32(0x80);
          yuv->yuv_to_rgb_centred_fused<true>(c0, _mm512_cvtepi32_ps(_mm512_sub_epi32(c1, centre)),
                                              _mm512_cvtepi32_ps(_mm512_sub_epi32(c2, centre)), R, G, B);
          ghost16<VariantA>(R, G, B, n, r2, g2, b2);
          // Limits of 0 and 255 are left to the store's saturating packs.
          yuv->rgb_to_yuv_fused<YUVVector512::fused_form_host, true>(r2, g2, b2, r2, g2, b2);
        } else {
          yuv->yuv_to_rgb(c0, c1, c2, R, G, B);
          ghost16<VariantA>(R, G, B, n, r2, g2, b2);
          yuv->rgb_to_yuv(r2, g2, b2, r2, g2, b2);
        }
        // Unmarked pixels keep their bytes.
        r2 = _mm512_mask_blend_epi32(lanes, c0, r2);
        g2 = _mm512_mask_blend_epi32(lanes, c1, g2);
        b2 = _mm512_mask_blend_epi32(lanes, c2, b2);
        YUVVector512::store_rgb8_clamped<C>(qk, pk, r2, g2, b2);
      } else {
        (void)yuv;
        __m512i out = ghost16_bytes<VariantA>(pixel, n);
        // Alpha as it is; unmarked pixels as they are.
        if constexpr (C == 4) out = _mm512_ternarylogic_epi32(_mm512_set1_epi32((int)0xff000000u), pixel, out, 0xca);
        out = _mm512_mask_blend_epi32(lanes, pixel, out);
        if constexpr (C == 4) _mm512_storeu_si512(qk, out);
        else YUVVector512::store48((uint8_t*)qk, _mm512_permutexvar_epi8(YUVVector512::pack_index(), out));
      }
    }
  }
  state_out = state;
  taken += count;
  return x;
}
#endif

#if NRV_HAVE_AVX2_PATHS
// Each lane's rank among the marked lanes of eight (the marked lanes below
// it), one byte a lane, for every mask of eight.
struct Ranks8 {
  uint64_t of[256];
  constexpr Ranks8() : of() {
    for (int mask = 0; mask < 256; mask++)
      for (int i = 0, below = 0; i < 8; i++) {
        of[mask] |= (uint64_t)below << (8 * i);
        below += (mask >> i) & 1;
      }
  }
};
constexpr Ranks8 ranks8{};

// The formulas of eight pixels in lanes, as ghost_pixel reckons them with
// the input pixel as the background pixel, each result held to 255.
template <bool VariantA>
NRV_AVX2 inline void ghost8(__m256i R, __m256i G, __m256i B, __m256i n, __m256i& r2, __m256i& g2, __m256i& b2) {
  const __m256i k100 = _mm256_set1_epi32(100), top = _mm256_set1_epi32(255);
  const __m256i hr = _mm256_srli_epi32(R, 1), hg = _mm256_srli_epi32(G, 1), hb = _mm256_srli_epi32(B, 1);
  const __m256i t = _mm256_add_epi32(_mm256_add_epi32(R, B),
                                     _mm256_add_epi32(_mm256_slli_epi32(G, VariantA ? 1 : 2), n));
  if constexpr (VariantA) {
    const __m256i low = _mm256_set1_epi32(20);
    r2 = _mm256_add_epi32(_mm256_max_epi32(low, _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(hr, t), 1), k100)), hr);
    g2 = _mm256_add_epi32(_mm256_max_epi32(low, _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(G, t), 1), k100)), hg);
  } else {
    const __m256i zero = _mm256_setzero_si256(), ten = _mm256_set1_epi32(10);
    r2 = _mm256_add_epi32(_mm256_max_epi32(zero, _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(R, t), 1), k100)),
                          _mm256_add_epi32(ten, hr));
    g2 = _mm256_add_epi32(_mm256_max_epi32(zero, _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(G, t), 1), k100)),
                          _mm256_add_epi32(ten, hg));
  }
  b2 = _mm256_add_epi32(_mm256_add_epi32(hb, _mm256_set1_epi32(40)), _mm256_srai_epi32(_mm256_add_epi32(B, t), 2));
  r2 = _mm256_min_epi32(r2, top), g2 = _mm256_min_epi32(g2, top), b2 = _mm256_min_epi32(b2, top);
}

// ghost8 on sixteen pixels in 16-bit lanes, for noise of at most 30000:
// every sum of the formula (7 x 255 and the noise at most) stays below 2^15
// and every value the shifts take is 0 or more, so the 16-bit steps give the
// 32-bit ones' values.
template <bool VariantA>
NRV_AVX2 inline void ghost16_lanes(__m256i R, __m256i G, __m256i B, __m256i n, __m256i& r2, __m256i& g2,
                                   __m256i& b2) {
  const __m256i k100 = _mm256_set1_epi16(100), top = _mm256_set1_epi16(255);
  const __m256i hr = _mm256_srli_epi16(R, 1), hg = _mm256_srli_epi16(G, 1), hb = _mm256_srli_epi16(B, 1);
  const __m256i t = _mm256_add_epi16(_mm256_add_epi16(R, B),
                                     _mm256_add_epi16(_mm256_slli_epi16(G, VariantA ? 1 : 2), n));
  if constexpr (VariantA) {
    const __m256i low = _mm256_set1_epi16(20);
    r2 = _mm256_add_epi16(_mm256_max_epi16(low, _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(hr, t), 1), k100)), hr);
    g2 = _mm256_add_epi16(_mm256_max_epi16(low, _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(G, t), 1), k100)), hg);
  } else {
    const __m256i zero = _mm256_setzero_si256(), ten = _mm256_set1_epi16(10);
    r2 = _mm256_add_epi16(_mm256_max_epi16(zero, _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(R, t), 1), k100)),
                          _mm256_add_epi16(ten, hr));
    g2 = _mm256_add_epi16(_mm256_max_epi16(zero, _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(G, t), 1), k100)),
                          _mm256_add_epi16(ten, hg));
  }
  b2 = _mm256_add_epi16(_mm256_add_epi16(hb, _mm256_set1_epi16(40)), _mm256_srli_epi16(_mm256_add_epi16(B, t), 2));
  r2 = _mm256_min_epi16(r2, top), g2 = _mm256_min_epi16(g2, top), b2 = _mm256_min_epi16(b2, top);
}

// A float channel of eight pixels as 8-bit values, as to_rgb8 makes them:
// the product held to 255 before the truncation (the minimum passes a
// product of no number on, which truncates below 0) and to 0 after.
NRV_AVX2 inline __m256i float_to_c8_avx2(__m256 v) {
  const __m256 scale = _mm256_set1_ps(255.0f);
  return _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_min_ps(scale, _mm256_mul_ps(v, scale))), _mm256_setzero_si256());
}

// Eight pixels of C components from p to q, in registers (a call to copy
// so few bytes costs more than the copy).
template <class T, int C>
NRV_AVX2 inline void copy_step8(const T* p, T* q) {
  constexpr int bytes = 8 * C * (int)sizeof(T);
  if constexpr (bytes % 32 == 0) {
    for (int k = 0; k < bytes; k += 32)
      _mm256_storeu_si256((__m256i*)((char*)q + k), _mm256_loadu_si256((const __m256i*)((const char*)p + k)));
  } else {
    memcpy(q, p, bytes);
  }
}

// An 8-bit or float row eight pixels a step from column 0 into d, as the
// per-pixel loop does it: the draws of a step's marked pixels are made at
// once, each lane's from its rank among them, and the noise gathered from
// the table.  d takes the input's picture here where copy is set (else it
// holds it already); yuv is the exact conversion for the YUV models.
// Returns the first column it did not do.
// The noise of a draw's top byte i as the plug-in's table has it, (i^3 /
// 40000) i / 256, reckoned in single precision (i^3 is below 2^24, so
// exact) with the quotient's product rather than a division: the caller
// takes it only where it gives every entry of the table.
inline int reckoned_noise(int i) { return ((int)((float)(i * i * i) * (1.0f / 40000.0f)) * i) >> 8; }

inline bool noise_reckoned(const int* noise_table) {
  for (int i = 0; i < 256; i++)
    if (reckoned_noise(i) != noise_table[i]) return false;
  return true;
}

// reckoned_noise of eight top bytes.
NRV_AVX2 inline __m256i reckoned_noise8(__m256i i) {
  const __m256i cube = _mm256_mullo_epi32(_mm256_mullo_epi32(i, i), i);
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(cube), _mm256_set1_ps(1.0f / 40000.0f)));
  return _mm256_srli_epi32(_mm256_mullo_epi32(q, i), 8);
}

// The host's 8-bit Y, U and V of every RGB pixel whose G is 255, packed Y |
// U << 8 | V << 16 at R << 8 | B: made once per process.
struct GreenTopYuv8 {
  std::vector<uint32_t> entry;
  GreenTopYuv8() : entry(65536) {
    for (int r = 0; r < 256; r++)
      for (int b = 0; b < 256; b++) {
        int y, u, v;
        YUV::yuv.rgb_to_yuv_8(r, 255, b, y, u, v);
        entry[(size_t)(r << 8 | b)] = (uint32_t)y | (uint32_t)u << 8 | (uint32_t)v << 16;
      }
  }
};

const uint32_t* green_top_yuv8() {
  static const GreenTopYuv8 made;
  return made.entry.data();
}

template <class M, bool VariantA>
NRV_AVX2 int ghost_row_avx2(const YUVVector256* yuv, const uint32_t* green_top_yuv, const typename M::type* s,
                            typename M::type* d, const unsigned char* m, int w, const int* noise_table, bool reckon,
                            bool narrow, bool copy, uint32_t& state_out, uint64_t& taken, const char* ahead,
                            char* ahead_out) {
  using T = typename M::type;
  constexpr int C = M::components;
  // The 3-byte loads read four bytes past their eight pixels.
  constexpr int past = (!M::is_float && C == 3) ? 2 : 0;
  const __m256i mul = _mm256_loadu_si256((const __m256i*)(steps.mul + 1));
  const __m256i add = _mm256_loadu_si256((const __m256i*)(steps.add + 1));
  uint32_t state = state_out;
  uint64_t count = 0;
  int x = 0;
  // The draws of eight pixels of mask `marked` from the state, which moves
  // past them.
  auto draws8 = [&](unsigned marked8) NRV_AVX2 {
    __m256i draw;
    if (marked8 == 0xffu) {
      // Marked whole: draws 1 .. 8 in lane order.
      draw = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32((int)state), mul), add);
      state = state * steps.mul[8] + steps.add[8];
      count += 8;
    } else {
      const __m256i rank = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128((long long)ranks8.of[marked8]));
      draw = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32((int)state), _mm256_permutevar8x32_epi32(mul, rank)),
                              _mm256_permutevar8x32_epi32(add, rank));
      const int k = __builtin_popcount(marked8);
      state = state * steps.mul[k] + steps.add[k];
      count += (uint64_t)k;
    }
    // Every lane's index is 0 .. 255; the unmarked lanes' noise is not used.
    const __m256i top = _mm256_srli_epi32(draw, 24);
    return reckon ? reckoned_noise8(top) : _mm256_i32gather_epi32(noise_table, top, 4);
  };
  if constexpr (!M::is_float && !M::is_yuv) {
    // 8-bit RGB sixteen pixels a step where the noise is narrow: the
    // channels and the noise of two eights packed into 16-bit lanes (the
    // packs' order, which the unpacks after undo), the formula on them all.
    if (narrow) {
      const __m256i low = _mm256_set1_epi32(0xff);
      for (; x + 16 + past <= w; x += 16) {
        const __m128i bytes = _mm_loadu_si128((const __m128i*)(m + x));
        const unsigned marked = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) & 0xffffu;
        const T* p = s + (long)x * C;
        T* q = d + (long)x * C;
        if (!marked) {
          if (copy) {
            copy_step8<T, C>(p, q);
            copy_step8<T, C>(p + 8 * C, q + 8 * C);
          }
          continue;
        }
        const __m256i n0 = draws8(marked & 0xffu), n1 = draws8(marked >> 8);
        const __m256i pixel0 = YUVVector256::load_bytes8<C>((const uint8_t*)p);
        const __m256i pixel1 = YUVVector256::load_bytes8<C>((const uint8_t*)(p + 8 * C));
        auto pair = [&](int shift) NRV_AVX2 {
          return _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(pixel0, shift), low),
                                     _mm256_and_si256(_mm256_srli_epi32(pixel1, shift), low));
        };
        __m256i r2, g2, b2;
        ghost16_lanes<VariantA>(pair(0), pair(8), pair(16), _mm256_packus_epi32(n0, n1), r2, g2, b2);
        // Back to whole pixels: R | G << 8 and B beside them in 16-bit
        // lanes, unpacked to the two eights' 32-bit lanes.
        const __m256i rg = _mm256_or_si256(r2, _mm256_slli_epi16(g2, 8));
        __m256i out0 = _mm256_unpacklo_epi16(rg, b2), out1 = _mm256_unpackhi_epi16(rg, b2);
        const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        // The fourth bytes as they are; unmarked pixels as they are.
        const __m256i lanes0 =
            _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_set1_epi32((int)(marked & 0xffu)), bit), _mm256_setzero_si256());
        const __m256i lanes1 =
            _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_set1_epi32((int)(marked >> 8)), bit), _mm256_setzero_si256());
        if constexpr (C == 4) {
          const __m256i alpha = _mm256_set1_epi32((int)0xff000000u);
          out0 = _mm256_or_si256(out0, _mm256_and_si256(pixel0, alpha));
          out1 = _mm256_or_si256(out1, _mm256_and_si256(pixel1, alpha));
        }
        out0 = _mm256_blendv_epi8(pixel0, out0, lanes0);
        out1 = _mm256_blendv_epi8(pixel1, out1, lanes1);
        if constexpr (C == 4) {
          _mm256_storeu_si256((__m256i*)q, out0);
          _mm256_storeu_si256((__m256i*)(q + 8 * C), out1);
        } else {
          YUVVector256::store_bytes8<3>((uint8_t*)q, out0);
          YUVVector256::store_bytes8<3>((uint8_t*)(q + 8 * C), out1);
        }
      }
    }
  } else {
    (void)narrow;
  }
  for (; x + 8 + past <= w; x += 8) {
    uint64_t bytes;
    memcpy(&bytes, m + x, 8);
    const T* p = s + (long)x * C;
    T* q = d + (long)x * C;
    constexpr int step_bytes = 8 * C * (int)sizeof(T);
    if (ahead)
      for (int k = 0; k < step_bytes; k += 64) _mm_prefetch(ahead + (long)x * (step_bytes / 8) + k, _MM_HINT_T0);
    if (ahead_out)
      for (int k = 0; k < step_bytes; k += 64) _mm_prefetch(ahead_out + (long)x * (step_bytes / 8) + k, _MM_HINT_ET0);
    const unsigned marked =
        ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_cvtsi64_si128((long long)bytes), _mm_setzero_si128())) & 0xffu;
    if (!marked) {
      if (copy) copy_step8<T, C>(p, q);
      continue;
    }
    // A step marked whole (most are) takes draws 1 .. 8 in lane order, with
    // no ranks to look up.
    __m256i draw, lanes;
    if (marked == 0xffu) {
      draw = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32((int)state), mul), add);
      state = state * steps.mul[8] + steps.add[8];
      count += 8;
      lanes = _mm256_set1_epi32(-1);
    } else {
      const __m256i rank = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128((long long)ranks8.of[marked]));
      draw = _mm256_add_epi32(
          _mm256_mullo_epi32(_mm256_set1_epi32((int)state), _mm256_permutevar8x32_epi32(mul, rank)),
          _mm256_permutevar8x32_epi32(add, rank));
      const int k = __builtin_popcount(marked);
      state = state * steps.mul[k] + steps.add[k];
      count += (uint64_t)k;
      // The marked lanes, each all ones.
      lanes = _mm256_cmpgt_epi32(
          _mm256_and_si256(_mm256_set1_epi32((int)marked), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
          _mm256_setzero_si256());
    }
    // Every lane's index is 0 .. 255; the unmarked lanes' noise is not used.
    const __m256i top = _mm256_srli_epi32(draw, 24);
    const __m256i n = reckon ? reckoned_noise8(top) : _mm256_i32gather_epi32(noise_table, top, 4);
    __m256i R, G, B, r2, g2, b2;
    if constexpr (M::is_float) {
      (void)yuv;
      __m256 fr, fg, fb, fa;
      floatpixels256::load8<C>(p, fr, fg, fb, fa);
      R = float_to_c8_avx2(fr), G = float_to_c8_avx2(fg), B = float_to_c8_avx2(fb);
      ghost8<VariantA>(R, G, B, n, r2, g2, b2);
      // The marked pixels take (float)v / 255, the division rounding as the
      // per-pixel one does (here faster than the mended product); the
      // others, and every fourth float, keep their bits.  The whole step is
      // written.
      const __m256 take = _mm256_castsi256_ps(lanes), scale = _mm256_set1_ps(255.0f);
      const __m256 nr = _mm256_div_ps(_mm256_cvtepi32_ps(r2), scale), ng = _mm256_div_ps(_mm256_cvtepi32_ps(g2), scale);
      const __m256 nb = _mm256_div_ps(_mm256_cvtepi32_ps(b2), scale);
      if (marked == 0xffu) {
        floatpixels256::store8<C>(q, nr, ng, nb, fa);
      } else {
        floatpixels256::store8<C>(q, _mm256_blendv_ps(fr, nr, take), _mm256_blendv_ps(fg, ng, take),
                                  _mm256_blendv_ps(fb, nb, take), fa);
      }
    } else {
      const __m256i pixel = YUVVector256::load_bytes8<C>((const uint8_t*)p);
      const __m256i low = _mm256_set1_epi32(0xff);
      const __m256i c0 = _mm256_and_si256(pixel, low), c1 = _mm256_and_si256(_mm256_srli_epi32(pixel, 8), low);
      const __m256i c2 = _mm256_and_si256(_mm256_srli_epi32(pixel, 16), low);
      __m256i out;
      if constexpr (M::is_yuv) {
        yuv->yuv_to_rgb(c0, c1, c2, R, G, B);
        ghost8<VariantA>(R, G, B, n, r2, g2, b2);
        const unsigned green_top =
            (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(g2, _mm256_set1_epi32(255))));
        if ((marked & ~green_top) == 0) {
          // Every marked pixel's new G is 255 (bright pictures make most
          // steps so): their Y, U and V are looked up by R and B, one load
          // a pixel (faster here than the gather instruction).
          alignas(32) uint32_t at[8];
          _mm256_store_si256((__m256i*)at, _mm256_or_si256(_mm256_slli_epi32(r2, 8), b2));
          out = _mm256_setr_epi32((int)green_top_yuv[at[0]], (int)green_top_yuv[at[1]], (int)green_top_yuv[at[2]],
                                  (int)green_top_yuv[at[3]], (int)green_top_yuv[at[4]], (int)green_top_yuv[at[5]],
                                  (int)green_top_yuv[at[6]], (int)green_top_yuv[at[7]]);
        } else {
          yuv->rgb_to_yuv(r2, g2, b2, r2, g2, b2);
          out = _mm256_or_si256(_mm256_or_si256(r2, _mm256_slli_epi32(g2, 8)), _mm256_slli_epi32(b2, 16));
        }
      } else {
        (void)yuv;
        (void)green_top_yuv;
        ghost8<VariantA>(c0, c1, c2, n, r2, g2, b2);
        out = _mm256_or_si256(_mm256_or_si256(r2, _mm256_slli_epi32(g2, 8)), _mm256_slli_epi32(b2, 16));
      }
      // The fourth bytes as they are; unmarked pixels as they are.
      if constexpr (C == 4) out = _mm256_or_si256(out, _mm256_and_si256(pixel, _mm256_set1_epi32((int)0xff000000u)));
      out = _mm256_blendv_epi8(pixel, out, lanes);
      if constexpr (C == 4) _mm256_storeu_si256((__m256i*)q, out);
      else YUVVector256::store_bytes8<3>((uint8_t*)q, out);
    }
  }
  state_out = state;
  taken += count;
  return x;
}
#endif

// Rows 1 to rows - 2 of the output from the input (src and dst: the band's
// rows of each, the same rows when in place); where they differ the output
// takes the input's picture everywhere the formula does not write (unmarked
// pixels, alpha, the first and the last row).  The background picture is the
// input itself: the input pixel is read as the background pixel.
//
// The rows go in strips of ghost_strip; prepare(first, end) is called before
// each strip, before any of its rows is written, to make the mask rows first
// .. end - 1, so that the mask is made from rows still in the cache.
constexpr int ghost_strip = 16;

template <class M, class Prepare>
void ghost(unsigned char** src_rows, unsigned char** dst_rows, int w, const unsigned char* mask, int rows,
           int phase, const int* noise_table, int vector_paths, Prepare&& prepare) {
  using T = typename M::type;
  constexpr int C = M::components;
  const size_t row_bytes = (size_t)w * sizeof(T) * C;
  const bool distinct = src_rows[0] != dst_rows[0];
  bool use_vector = vector_paths == 1;
#if NRV_HAVE_AVX512_PATHS
  const YUVVector512* yuv = M::is_yuv ? yuv_vector512_host() : nullptr;
  use_vector = use_vector && yuv_vector512_usable() && (!M::is_yuv || yuv);
  const bool fused = yuv && yuv->fused && yuv->fused_form == YUVVector512::fused_form_host;
#else
  use_vector = false;
#endif
  // The 256-bit steps of the 8-bit and float models where the 512-bit ones
  // do not run (vector_paths 2 holds the kernel to them), the YUV ones
  // through an exact conversion.
  bool use_avx2 = false;
  const YUVVector256* yuv256 = nullptr;
#if NRV_HAVE_AVX2_PATHS
  if constexpr (sizeof(T) == 1 || M::is_float) {
    if constexpr (M::is_yuv) {
      static const YUVVector256 made(YUV::yuv);
      yuv256 = made.exact ? &made : nullptr;
    }
    use_avx2 = vector_paths != 0 && !use_vector && avx2_usable() && (!M::is_yuv || yuv256);
  }
  // The 256-bit steps reckon the noise where that gives the table, rather
  // than gather it.
  const bool reckon = use_avx2 && noise_reckoned(noise_table);
  // The 8-bit RGB steps of sixteen reckon in 16-bit lanes: every sum of the
  // formula below 2^15 (7 x 255 and the noise).
  bool narrow256 = true;
  for (int i = 0; i < 256; i++) narrow256 = narrow256 && noise_table[i] >= 0 && noise_table[i] <= 30000;
  const uint32_t* green_top = nullptr;
  if constexpr (M::is_yuv && sizeof(T) == 1)
    if (use_avx2) green_top = green_top_yuv8();
#endif
  // The 8-bit and float vector steps write whole steps of pixels, unmarked
  // ones as they are; every other form draws into a copy of the row.
  const bool whole_steps = (use_vector || use_avx2) && (sizeof(T) == 1 || M::is_float);
  if (distinct) {
    memcpy(dst_rows[0], src_rows[0], row_bytes);
    memcpy(dst_rows[rows - 1], src_rows[rows - 1], row_bytes);
  }
#if NRV_HAVE_AVX512_PATHS
  // The noise table in two byte tables where every entry fits in 16 bits.
  alignas(64) uint8_t noise_bytes[512];
  bool bytes_fit = true, narrow = true;
  for (int i = 0; i < 256; i++) {
    bytes_fit = bytes_fit && noise_table[i] >= 0 && noise_table[i] <= 0xffff;
    narrow = narrow && noise_table[i] <= 30000;
    noise_bytes[i] = (uint8_t)(noise_table[i] & 0xff);
    noise_bytes[256 + i] = (uint8_t)((noise_table[i] >> 8) & 0xff);
  }
  const uint8_t* bytes = bytes_fit ? noise_bytes : nullptr;
  // The 8-bit RGB steps of 64 reckon in 16-bit lanes: every sum of the
  // formula below 2^15 (7 x 255 and the noise).
  const uint8_t* bytes64 = narrow || M::is_float || M::is_yuv ? bytes : nullptr;
#endif
  // One draw per marked pixel, made on a private copy of the state.
  Glimwerk::Run draws;
  uint32_t state = draws.last();
  uint64_t taken = 0;
  for (int y = 1, strip_end = 1; y < rows - 1; y++) {
    if (y == strip_end) {
      strip_end = std::min(y + ghost_strip, rows - 1);
      prepare(y, strip_end);
    }
    const bool variant_a = ((phase + y) & 127) < 88;
    const T* s = (const T*)src_rows[y];
    T* d = (T*)dst_rows[y];
    const unsigned char* m = mask + (long)y * w;
    if (distinct && !whole_steps) memcpy(d, s, row_bytes);
    int x = 0;
#if NRV_HAVE_AVX512_PATHS
    if (use_vector) {
        const bool copy = distinct && whole_steps;
        const bool fetch = M::is_float && y + ghost_strip < rows;
        const char* ahead = fetch ? (const char*)src_rows[y + ghost_strip] : nullptr;
        char* ahead_out = fetch && distinct ? (char*)dst_rows[y + ghost_strip] : nullptr;
        if constexpr (M::is_float || sizeof(T) == 1)
          if (bytes64) {
            if (variant_a)
              x = fused ? ghost_row64<M, true, true>(yuv, s, d, m, w, bytes64, copy, state, taken, ahead, ahead_out)
                        : ghost_row64<M, true, false>(yuv, s, d, m, w, bytes64, copy, state, taken, ahead, ahead_out);
            else
              x = fused ? ghost_row64<M, false, true>(yuv, s, d, m, w, bytes64, copy, state, taken, ahead, ahead_out)
                        : ghost_row64<M, false, false>(yuv, s, d, m, w, bytes64, copy, state, taken, ahead, ahead_out);
          }
        if (variant_a)
          x = fused ? ghost_row_avx512<M, true, true>(yuv, s, d, m, x, w, noise_table, bytes, copy, state, taken)
                    : ghost_row_avx512<M, true, false>(yuv, s, d, m, x, w, noise_table, bytes, copy, state, taken);
        else
          x = fused ? ghost_row_avx512<M, false, true>(yuv, s, d, m, x, w, noise_table, bytes, copy, state, taken)
                    : ghost_row_avx512<M, false, false>(yuv, s, d, m, x, w, noise_table, bytes, copy, state, taken);
      }
#endif
#if NRV_HAVE_AVX2_PATHS
    if (use_avx2) {
      if constexpr (sizeof(T) == 1 || M::is_float) {
        const bool copy = distinct;
        // The float rows a strip ahead are fetched as the 512-bit steps
        // fetch them.
        const bool fetch = M::is_float && y + ghost_strip < rows;
        const char* ahead = fetch ? (const char*)src_rows[y + ghost_strip] : nullptr;
        char* ahead_out = fetch && distinct ? (char*)dst_rows[y + ghost_strip] : nullptr;
        x = variant_a ? ghost_row_avx2<M, true>(yuv256, green_top, s, d, m, w, noise_table, reckon, narrow256, copy,
                                                state, taken, ahead, ahead_out)
                      : ghost_row_avx2<M, false>(yuv256, green_top, s, d, m, w, noise_table, reckon, narrow256, copy,
                                                 state, taken, ahead, ahead_out);
      }
    }
#endif
    if (distinct && whole_steps) memcpy(d + (long)x * C, s + (long)x * C, (size_t)(w - x) * sizeof(T) * C);
    for (; x < w; x++) {
      if (!m[x]) continue;
      state = state * 1103515245u + 12345u;
      taken++;
      const T* p = s + (long)x * C;
      ghost_pixel<M>(p, p, d + (long)x * C, noise_table[state >> 24], variant_a);
    }
  }
  draws.passed(state, taken);
  draws.commit();
}

}  // namespace

void GhostscanClient::process_package(LoadPackage* package) {
  GhostscanPackage* pkg = (GhostscanPackage*)package;
  VFrame* input = plugin->input;
  const int model = input->get_color_model(), rows = pkg->row2 - pkg->row1;
  Glimwerk* g = plugin->glimwerk;
  unsigned char** src_rows = input->get_rows() + pkg->row1;
  // The background is never set: the mask is that of the sums against 0.
  if (rows > 2) {
    // The mask of the rows of each strip and the one below, then their
    // filtered mask, while those rows are in the cache.
    int subtracted = 0;
    auto prepare = [&](int first, int end) {
      const int to = std::min(end + 1, rows);
      g->image_threshold_y_rows(src_rows, model, subtracted, to - subtracted);
      subtracted = to;
      g->image_diff_filter_rows(g->motion_mask, first, end - first);
    };
    cmodel_dispatch(model, [&](auto m) {
      ghost<decltype(m)>(src_rows, plugin->output->get_rows() + pkg->row1, input->get_w(), g->filtered_mask, rows,
                         phase, plugin->noise_table, plugin->vector_paths, prepare);
    });
  } else {
    g->image_diff_filter(g->image_threshold_y_rows(src_rows, model, 0, rows));
  }
  // Back 37 rows, modulo the pattern's 128.
  phase = (phase + 128 - 37) & 127;
  const double period = plugin->config.bg_period * plugin->get_project_framerate();
  int& count = plugin->frame_count;
  count++;
  if (!(count < period) || count == 0x7fffffff) count = 0;
}
