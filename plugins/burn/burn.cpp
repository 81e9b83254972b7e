#include "burn.h"

#include "burnwindow.h"
#include "bytetables.h"
#include "colormodels.h"
#include "vframe.h"
#include "yuv.h"

// GCC 12 takes the deliberately undefined registers of the 512-bit
// intrinsics' headers for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "hsvvector512.h"
#include "yuvvector512.h"
#pragma GCC diagnostic pop

#include "floatpixels256.h"
#include "yuvvector256.h"

#include <algorithm>
#include <cmath>
#include <cstring>

BurnConfig::BurnConfig() : threshold(50), decay(15) {}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new BurnMain(server); }

BurnMain::BurnMain(PluginServer* server) : PluginVClient(server) {
  memset(palette, 0, sizeof(palette));
}

BurnMain::~BurnMain() {
  delete[] fire_buffer;
  delete burn_server;
  delete glimwerk;
}

int BurnMain::is_realtime() { return 1; }
const char* BurnMain::plugin_title() { return "ViredezAR"; }
PluginClientWindow* BurnMain::new_window() { return new BurnWindow(this); }
int BurnMain::load_configuration() { return 0; }
void BurnMain::save_data(KeyFrame*) {}
void BurnMain::read_data(KeyFrame*) {}

void BurnMain::HSItoRGB(double hue, double saturation, double intensity, int* red, int* green,
                        int* blue, int) {
  const double t = intensity * 255.999 * 0.5;
  auto channel = [](double v) { return v < 0 ? 0 : (v > 255 ? 255 : (int)v); };
  *red = channel((1 + saturation * sin(hue - 2 * M_PI / 3)) * t);
  *green = channel((1 + saturation * sin(hue)) * t);
  *blue = channel((1 + saturation * sin(hue + 2 * M_PI / 3)) * t);
}

void BurnMain::make_palette(int color_model) {
  int p;
  for (p = 0; p < 120; p++) {
    const double x = p;
    HSItoRGB(4.6 - x * 1.5 / 120, x / 120, x / 120, &palette[0][p], &palette[1][p],
             &palette[2][p], color_model);
  }
  for (; p < 256; p++) {
    palette[0][p] = std::min(palette[0][p - 1] + 3, 255);
    palette[1][p] = std::min(palette[1][p - 1] + 2, 255);
    palette[2][p] = std::min(palette[2][p - 1] + 2, 255);
  }
}

int BurnMain::process_realtime(VFrame* input, VFrame* output) {
  this->input = input;
  this->output = output;
  load_configuration();
  if (input->get_w() < 1 || input->get_h() < 1 || output->get_w() < 1 || output->get_h() < 1) return 0;
  // The effect works on the output.  A distinct input of the same size and
  // model is read where it is (every pixel of the output is written from
  // it); any other is copied into the output first.
  source = output;
  if (input->get_rows()[0] != output->get_rows()[0]) {
    if (input->get_w() == output->get_w() && input->get_h() == output->get_h() &&
        input->get_color_model() == output->get_color_model() && cmodel_in(input->get_color_model()) &&
        output->get_w() > 2) {
      output->get_params()->copy_from(input->get_params());
      source = input;
    } else {
      output->copy_from(input);
    }
  }
  frame = output;
  const int w = frame->get_w(), h = frame->get_h(), model = frame->get_color_model();

  if (!burn_server) {
    make_palette(model);
    burn_server = new BurnServer(this, 1, 1);
  }
  if (!glimwerk || w != made_w || h != made_h || model != made_model) {
    // First frame, or one the buffers were not made for: start over.
    delete glimwerk;
    glimwerk = nullptr;
    delete[] fire_buffer;
    fire_buffer = nullptr;
    glimwerk = new Glimwerk(w, h);
    fire_buffer = new unsigned char[(size_t)w * h];
    glimwerk->image_set_threshold_y(config.threshold);
    made_w = w, made_h = h, made_model = model;
    frame_count = 0;
  }
  if (frame_count == 0) {
    memset(fire_buffer, 0, (size_t)w * h);
    glimwerk->image_bgset_y(source);
  }
  burn_server->process_packages();
  if (frame_count < 0x7fffffff) frame_count++;
  return 0;
}

// -- the pool -----------------------------------------------------------------------

BurnServer::BurnServer(BurnMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(client) {}

void BurnServer::init_packages() { split_rows<BurnPackage>(plugin->frame->get_h()); }
LoadClient* BurnServer::new_client() { return new BurnClient(this); }
LoadPackage* BurnServer::new_package() { return new BurnPackage; }

BurnClient::BurnClient(BurnServer* server) : LoadClient(server), plugin(server->plugin) {}

namespace {

// The palette colour added to one pixel of model M (the pixel-by-pixel form).
template <class M>
inline void fire_pixel(const typename M::type* s, typename M::type* p, int pr, int pg, int pb) {
  using T = typename M::type;
  if constexpr (M::is_float) {
    const int pal[3] = {pr, pg, pb};
    for (int c = 0; c < 3; c++) {
      int c8 = truncate_to_int(255.0f * s[c]);
      c8 = c8 < 0 ? 0 : (c8 > 255 ? 255 : c8);
      p[c] = (float)std::min(255, c8 + pal[c]) / 255.0f;
    }
  } else {
    constexpr int shift = sizeof(T) == 1 ? 0 : 8;
    constexpr int scale = sizeof(T) == 1 ? 1 : 257;
    int r = s[0] >> shift, g = s[1] >> shift, b = s[2] >> shift;
    if constexpr (M::is_yuv) YUV::yuv.yuv_to_rgb_8(r, g, b, r, g, b);
    r = std::min(255, r + pr);
    g = std::min(255, g + pg);
    b = std::min(255, b + pb);
    if constexpr (M::is_yuv) YUV::yuv.rgb_to_yuv_8(r, g, b, r, g, b);
    p[0] = (T)(r * scale);
    p[1] = (T)(g * scale);
    p[2] = (T)(b * scale);
  }
  if constexpr (M::components == 4) p[3] = s[3];
}

// Tables that give every byte back.
struct IdentityBytes {
  uint8_t table[3][256];
  IdentityBytes() {
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 256; i++) table[c][i] = (uint8_t)i;
  }
};
const IdentityBytes identity_bytes;

#if NRV_HAVE_AVX512_PATHS

// Sixteen pixels from x on that take palette entry 0 (black): 8-bit RGB
// keeps its bytes, 16-bit RGB keeps the high bytes, float is quantised to
// steps of 1/255 and held to 0 .. 1 (8-bit YUV goes by runs, below).
template <class M>
NRV_AVX512 __attribute__((always_inline)) inline void unlit16(const typename M::type* s, typename M::type* d) {
  using T = typename M::type;
  constexpr int C = M::components;
  if constexpr (M::is_float) {
    const __m512 scale = _mm512_set1_ps(255.0f);
    for (int i = 0; i < C; i++) {
      const __m512 c = _mm512_loadu_ps(s + 16 * i);
      // The product held to 255 before the truncation (passing no number on,
      // the second operand) and the whole number to 0 after.
      const __m512i k = _mm512_max_epi32(_mm512_cvttps_epi32(_mm512_min_ps(scale, _mm512_mul_ps(scale, c))),
                                         _mm512_setzero_si512());
      // The quotient of a whole number 0 .. 255 by 255 as the host's mended
      // product.
      const __m512 q = hsvvector512::divide_by(_mm512_cvtepi32_ps(k), 255.0f, 1.0f / 255.0f);
      // Alpha, every fourth float of RGBA, as it is.
      const __mmask16 colour = C == 4 ? (__mmask16)0x7777 : (__mmask16)0xffff;
      _mm512_storeu_ps(d + 16 * i, _mm512_mask_blend_ps(colour, c, q));
    }
  } else if constexpr (sizeof(T) == 2) {
    // Each channel's high byte in both bytes; alpha as it is.
    static_assert(!M::is_yuv);
    const __mmask32 colour = C == 4 ? (__mmask32)0x77777777u : ~(__mmask32)0;
    for (int i = 0; i < 16 * C; i += 32) {
      const __mmask32 live = 16 * C - i >= 32 ? ~(__mmask32)0 : (((__mmask32)1 << (16 * C - i)) - 1);
      const __m512i c = _mm512_maskz_loadu_epi16(live, s + i);
      const __m512i high = _mm512_and_si512(c, _mm512_set1_epi16((short)0xff00));
      const __m512i q = _mm512_or_si512(high, _mm512_srli_epi16(c, 8));
      _mm512_mask_storeu_epi16(d + i, live, _mm512_mask_blend_epi16(colour, c, q));
    }
  } else {
    if (s != d) memcpy(d, s, 16 * C);
  }
}

// Whether the n bytes from p (n may be 0 or less) are all 0: 256 bytes a
// step.
NRV_AVX512 bool zero_bytes_avx512(const unsigned char* p, long n) {
  long i = 0;
  for (; i + 256 <= n; i += 256) {
    const __m512i a = _mm512_or_si512(_mm512_loadu_si512(p + i), _mm512_loadu_si512(p + i + 64));
    const __m512i b = _mm512_or_si512(_mm512_loadu_si512(p + i + 128), _mm512_loadu_si512(p + i + 192));
    if (_mm512_test_epi64_mask(_mm512_or_si512(a, b), _mm512_or_si512(a, b))) return false;
  }
  for (; i < n; i += 64) {
    const __mmask64 live = n - i >= 64 ? ~(__mmask64)0 : (((__mmask64)1 << (n - i)) - 1);
    const __m512i a = _mm512_maskz_loadu_epi8(live, p + i);
    if (_mm512_test_epi64_mask(a, a)) return false;
  }
  return true;
}

// Columns 1 to w - 2 of a row sixteen pixels a step, those with fire one
// by one; returns the first column it did not do.
//
// ahead, when not null, is a row to be read soon: its bytes beside each step
// are fetched into the cache meanwhile.
template <class M>
NRV_AVX512 int draw_row_avx512(const typename M::type* s, typename M::type* d,
                               const unsigned char* f, int w, const int (*palette)[256], const char* ahead) {
  constexpr int C = M::components;
  constexpr int step_bytes = 16 * C * (int)sizeof(typename M::type);
  // 8-bit YUV: the unlit pixels of a run of steps go to RGB and back
  // together, through the host's byte tables (identity tables: palette
  // entry 0 adds nothing), which take 64 pixels a step.
  constexpr bool runs = M::is_yuv && sizeof(typename M::type) == 1;
  int unlit_from = -1;  // first column of the unlit steps waiting
  auto flush = [&](int end) {
    if constexpr (runs) {
      if (unlit_from < 0) return;
      apply_byte_tables_yuv8((const uint8_t*)(s + (long)unlit_from * C), (uint8_t*)(d + (long)unlit_from * C),
                             end - unlit_from, C, identity_bytes.table);
      unlit_from = -1;
    }
  };
  int x = 1;
  for (; x + 16 <= w - 1; x += 16) {
    if (ahead)
      for (int k = 0; k < step_bytes; k += 64) _mm_prefetch(ahead + (long)x * (step_bytes / 16) + k, _MM_HINT_T0);
    if (_mm_test_all_zeros(_mm_loadu_si128((const __m128i*)(f + x)), _mm_set1_epi8((char)0xff))) {
      if constexpr (runs) {
        if (unlit_from < 0) unlit_from = x;
      } else {
        unlit16<M>(s + (long)x * C, d + (long)x * C);
      }
      continue;
    }
    flush(x);
    for (int k = x; k < x + 16; k++) {
      const int i = f[k];
      fire_pixel<M>(s + (long)k * C, d + (long)k * C, palette[0][i], palette[1][i], palette[2][i]);
    }
  }
  flush(x);
  return x;
}
#endif

#if NRV_HAVE_AVX2_PATHS
// Whether the n bytes from p (n may be 0 or less) are all 0: 128 bytes a
// step, then 32, then the rest one by one.
NRV_AVX2 bool zero_bytes_avx2(const unsigned char* p, long n) {
  long i = 0;
  for (; i + 128 <= n; i += 128) {
    const __m256i a = _mm256_or_si256(_mm256_loadu_si256((const __m256i*)(p + i)),
                                      _mm256_loadu_si256((const __m256i*)(p + i + 32)));
    const __m256i b = _mm256_or_si256(_mm256_loadu_si256((const __m256i*)(p + i + 64)),
                                      _mm256_loadu_si256((const __m256i*)(p + i + 96)));
    const __m256i any = _mm256_or_si256(a, b);
    if (!_mm256_testz_si256(any, any)) return false;
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256((const __m256i*)(p + i));
    if (!_mm256_testz_si256(a, a)) return false;
  }
  unsigned char rest = 0;
  for (; i < n; i++) rest |= p[i];
  return rest == 0;
}

// Columns 1 to w - 2 of an 8-bit or float row eight pixels a step, each
// pixel as fire_pixel makes it: the palette entries gathered, 8-bit YUV
// through an exact conversion (yuv), float channels quantised as to 8 bits
// and back by the per-pixel form's division.  Returns the first column it
// did not do.
template <class M>
NRV_AVX2 int draw_row_avx2(const YUVVector256* yuv, const typename M::type* s, typename M::type* d,
                           const unsigned char* f, int w, const int (*palette)[256]) {
  using T = typename M::type;
  constexpr int C = M::components;
  // The 3-byte loads read four bytes past their eight pixels.
  constexpr int past = (!M::is_float && C == 3) ? 2 : 0;
  const __m256i top = _mm256_set1_epi32(255);
  // 8-bit YUV where palette entry 0 adds nothing (black): the steps without
  // fire of a run go to RGB and back together, through the host's byte
  // tables with tables that give every value back.
  constexpr bool yuv8 = M::is_yuv && sizeof(T) == 1;
  const bool black = palette[0][0] == 0 && palette[1][0] == 0 && palette[2][0] == 0;
  const bool runs = yuv8 && black;
  int unlit_from = -1;  // first column of the unlit steps waiting
  auto flush = [&](int end) {
    if constexpr (yuv8) {
      if (unlit_from < 0) return;
      apply_byte_tables_yuv8((const uint8_t*)(s + (long)unlit_from * C), (uint8_t*)(d + (long)unlit_from * C),
                             end - unlit_from, C, identity_bytes.table);
      unlit_from = -1;
    }
  };
  int x = 1;
  for (; x + 8 + past <= w - 1; x += 8) {
    const __m128i fire = _mm_loadl_epi64((const __m128i*)(f + x));
    if (runs && _mm_cvtsi128_si64(fire) == 0) {
      if (unlit_from < 0) unlit_from = x;
      continue;
    }
    flush(x);
    // A step without fire takes entry 0 everywhere: no gathers.
    __m256i pr, pg, pb;
    if (_mm_cvtsi128_si64(fire) == 0) {
      pr = _mm256_set1_epi32(palette[0][0]), pg = _mm256_set1_epi32(palette[1][0]);
      pb = _mm256_set1_epi32(palette[2][0]);
    } else {
      const __m256i i = _mm256_cvtepu8_epi32(fire);
      pr = _mm256_i32gather_epi32(palette[0], i, 4);
      pg = _mm256_i32gather_epi32(palette[1], i, 4);
      pb = _mm256_i32gather_epi32(palette[2], i, 4);
    }
    const T* p = s + (long)x * C;
    T* q = d + (long)x * C;
    if constexpr (M::is_float) {
      (void)yuv;
      const __m256 scale = _mm256_set1_ps(255.0f);
      __m256 fr, fg, fb, fa;
      floatpixels256::load8<C>(p, fr, fg, fb, fa);
      // The quotient of the whole number by 255 by the division, as the
      // per-pixel form takes it (here faster than the host's product form).
      auto c8 = [&](__m256 f) NRV_AVX2 {
        return _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_min_ps(scale, _mm256_mul_ps(scale, f))),
                                _mm256_setzero_si256());
      };
      auto channel = [&](__m256 f, __m256i pal) NRV_AVX2 {
        return _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_min_epi32(top, _mm256_add_epi32(c8(f), pal))), scale);
      };
      // The fourth float of each pixel (or another float of the pixels for
      // three) goes back as it came.  A step without fire whose palette
      // entry 0 is black adds nothing to the whole numbers (0 .. 255).
      if (black && _mm_cvtsi128_si64(fire) == 0)
        floatpixels256::store8<C>(q, _mm256_div_ps(_mm256_cvtepi32_ps(c8(fr)), scale),
                                  _mm256_div_ps(_mm256_cvtepi32_ps(c8(fg)), scale),
                                  _mm256_div_ps(_mm256_cvtepi32_ps(c8(fb)), scale), fa);
      else
        floatpixels256::store8<C>(q, channel(fr, pr), channel(fg, pg), channel(fb, pb), fa);
    } else {
      const __m256i pixel = YUVVector256::load_bytes8<C>((const uint8_t*)p);
      const __m256i low = _mm256_set1_epi32(0xff);
      __m256i r = _mm256_and_si256(pixel, low), g = _mm256_and_si256(_mm256_srli_epi32(pixel, 8), low);
      __m256i b = _mm256_and_si256(_mm256_srli_epi32(pixel, 16), low);
      if constexpr (M::is_yuv) yuv->yuv_to_rgb(r, g, b, r, g, b);
      else (void)yuv;
      r = _mm256_min_epi32(top, _mm256_add_epi32(r, pr));
      g = _mm256_min_epi32(top, _mm256_add_epi32(g, pg));
      b = _mm256_min_epi32(top, _mm256_add_epi32(b, pb));
      if constexpr (M::is_yuv) yuv->rgb_to_yuv(r, g, b, r, g, b);
      __m256i out = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)), _mm256_slli_epi32(b, 16));
      if constexpr (C == 4) {
        out = _mm256_or_si256(out, _mm256_and_si256(pixel, _mm256_set1_epi32((int)0xff000000u)));
        _mm256_storeu_si256((__m256i*)q, out);
      } else {
        YUVVector256::store_bytes8<3>((uint8_t*)q, out);
      }
    }
  }
  flush(x);
  return x;
}
#endif

// Adds the palette colour of each pixel's fire onto the picture: from the
// rows at src (the input's picture) into the rows at dst, columns 1 to
// w - 2; where src and dst differ, columns 0 and w - 1 are copied.
template <class M>
void draw_fire(unsigned char** src_rows, unsigned char** dst_rows, int w, int rows, const unsigned char* fire,
               const int (*palette)[256], int vector_paths, unsigned char** ahead_rows = nullptr,
               bool no_fire = false) {
  using T = typename M::type;
  constexpr int C = M::components;
  bool use_vector = vector_paths == 1;
#if NRV_HAVE_AVX512_PATHS
  const YUVVector512* yuv = M::is_yuv ? yuv_vector512_host() : nullptr;
  // Every model but 16-bit YUV.
  constexpr bool has_vector = M::is_float || sizeof(T) == 1 || !M::is_yuv;
  use_vector = use_vector && yuv_vector512_usable() && has_vector && (!M::is_yuv || yuv);
#else
  use_vector = false;
#endif
  // The 256-bit steps of the 8-bit and float models where the 512-bit ones
  // do not run, the YUV ones through an exact conversion.
  bool use_avx2 = false;
  const YUVVector256* yuv256 = nullptr;
#if NRV_HAVE_AVX2_PATHS
  if constexpr (M::is_float || sizeof(T) == 1) {
    if constexpr (M::is_yuv) {
      static const YUVVector256 made(YUV::yuv);
      yuv256 = made.exact ? &made : nullptr;
    }
    use_avx2 = vector_paths != 0 && !use_vector && avx2_usable() && (!M::is_yuv || yuv256);
  }
#endif
  // 8-bit YUV rows without fire (no_fire: none in any of them) where palette
  // entry 0 is black: the vector forms take each pixel's round trip through
  // RGB, so every row goes through the host's byte tables at once, its fire
  // not searched step by step.
  const bool whole_rows = M::is_yuv && sizeof(T) == 1 && no_fire && (use_vector || use_avx2) &&
                          palette[0][0] == 0 && palette[1][0] == 0 && palette[2][0] == 0;
  for (int y = 0; y < rows; y++) {
    const T* s = (const T*)src_rows[y];
    T* d = (T*)dst_rows[y];
    const unsigned char* f = fire + (long)y * w;
    if (s != d) {
      memcpy(d, s, sizeof(T) * C);
      memcpy(d + (long)(w - 1) * C, s + (long)(w - 1) * C, sizeof(T) * C);
    }
    if (whole_rows) {
      apply_byte_tables_yuv8((const uint8_t*)(s + C), (uint8_t*)(d + C), w - 2, C, identity_bytes.table);
      continue;
    }
    int x = 1;
#if NRV_HAVE_AVX512_PATHS
    if constexpr (has_vector)
      if (use_vector)
        x = draw_row_avx512<M>(s, d, f, w, palette, ahead_rows ? (const char*)ahead_rows[y] : nullptr);
#endif
#if NRV_HAVE_AVX2_PATHS
    if constexpr (M::is_float || sizeof(T) == 1)
      if (use_avx2) x = draw_row_avx2<M>(yuv256, s, d, f, w, palette);
#endif
    for (; x < w - 1; x++) {
      const int i = f[x];
      fire_pixel<M>(s + (long)x * C, d + (long)x * C, palette[0][i], palette[1][i], palette[2][i]);
    }
  }
}

}  // namespace

void BurnClient::process_package(LoadPackage* package) {
  BurnPackage* pkg = (BurnPackage*)package;
  VFrame* frame = plugin->frame;
  const int w = frame->get_w(), n = pkg->row2 - pkg->row1;
  const int model = frame->get_color_model();
  const int decay = plugin->config.decay;
  unsigned char* fire = plugin->fire_buffer + (long)pkg->row1 * w;
  unsigned char** src_rows = plugin->source->get_rows() + pkg->row1;

  // No fire and no mark that could light one: the seeding and the rising
  // change nothing, and the 8-bit RGB picture keeps every byte.
#if NRV_HAVE_AVX512_PATHS
  const bool wide_scan = plugin->vector_paths == 1 && yuv_vector512_usable();
#else
  const bool wide_scan = false;
#endif
#if NRV_HAVE_AVX2_PATHS
  const bool scan256 = plugin->vector_paths != 0 && !wide_scan && avx2_usable();
#endif
  auto unlit = [&](const unsigned char* buffer, int first, int rows) {
    for (int y = first; y < first + rows; y++) {
      const unsigned char* r = buffer + (long)y * w;
      int x = 1;
#if NRV_HAVE_AVX512_PATHS
      if (wide_scan) {
        if (!zero_bytes_avx512(r + 1, w - 2)) return false;
        continue;
      }
#endif
#if NRV_HAVE_AVX2_PATHS
      if (scan256) {
        if (!zero_bytes_avx2(r + 1, w - 2)) return false;
        continue;
      }
#endif
      // Eight bytes a step, then the rest one by one.
      uint64_t any = 0;
      for (; x + 8 <= w - 1; x += 8) {
        uint64_t word;
        memcpy(&word, r + x, sizeof word);
        any |= word;
      }
      for (; x < w - 1; x++) any |= r[x];
      if (any) return false;
    }
    return true;
  };
  unsigned char** dst_rows = frame->get_rows() + pkg->row1;
  const bool rgb8 = cmodel_in<ModelSet::Rgb8>(model);
  // The drawing of rows first .. first + rows - 1 as a frame without fire
  // draws them.
  auto draw_unlit = [&](int first, int rows, unsigned char** ahead = nullptr) {
    if (rgb8) {
      if (src_rows != dst_rows)
        for (int y = first; y < first + rows; y++) memcpy(dst_rows[y], src_rows[y], (size_t)w * frame->get_pixel_size());
    } else if (w > 2) {
      cmodel_dispatch(model, [&](auto mm) {
        draw_fire<decltype(mm)>(src_rows + first, dst_rows + first, w, rows, fire + (long)first * w,
                                plugin->palette, plugin->vector_paths, ahead);
      });
    }
  };
  const unsigned char* m = nullptr;
  bool dark = false;
  if (cmodel_in<ModelSet::RgbFloat>(model) && src_rows != dst_rows && w > 2 && unlit(fire, 0, n)) {
    // While no fire burns, a still float picture is drawn as it is
    // subtracted, a strip of rows at a time, so that the drawing reads the
    // rows from the cache rather than from memory (the 8-bit models, whose
    // rows are a quarter of the size, gain nothing by it); the first mark
    // that could light a fire (rows 0 .. n - 2) ends that, and the frame is
    // drawn again from its picture below.
    constexpr int strip = 8;
    dark = true;
    for (int y = 0; y < n; y += strip) {
      const int rows = std::min(strip, n - y);
      m = plugin->glimwerk->image_bgsubtract_y_rows(src_rows, model, y, rows);
      if (!dark) continue;
      dark = unlit(m, y, std::min(rows, n - 1 - y));
      // The next strip's picture is fetched while this one is drawn, so that
      // its reading and this drawing overlap.
      if (dark) draw_unlit(y, rows, y + strip + rows <= n ? src_rows + y + strip : nullptr);
    }
    if (dark) return;
  } else {
    m = plugin->glimwerk->image_bgsubtract_y(src_rows, model);
    dark = w > 2 && unlit(fire, 0, n) && unlit(m, 0, n - 1);
  }
  if (w > 2 && n > 1 && !dark) {
    // Full fire where the mask changes from one row to the next (row 0
    // against an unmarked row above it); beside it the most fire of each
    // column in rows 1 .. n - 1, for the rising.
    column_peak.assign((size_t)w, 0);
    unsigned char* peak = column_peak.data();
    for (int y = 0; y < n - 1; y++) {
      unsigned char* f = fire + (long)y * w;
      const unsigned char* here = m + (long)y * w;
      if (y == 0) {
        for (int x = 1; x < w - 1; x++) f[x] |= here[x];
      } else {
        const unsigned char* above = here - w;
        for (int x = 1; x < w - 1; x++) {
          f[x] |= here[x] ^ above[x];
          peak[x] = std::max(peak[x], f[x]);
        }
      }
    }
    const unsigned char* last = fire + (long)(n - 1) * w;
    for (int x = 1; x < w - 1; x++) peak[x] = std::max(peak[x], last[x]);
    rise(fire, w, n, decay);
  }
  if (dark && rgb8) draw_unlit(0, n);
  else if (w > 2)
    cmodel_dispatch(model, [&](auto mm) {
      draw_fire<decltype(mm)>(src_rows, dst_rows, w, n, fire, plugin->palette, plugin->vector_paths, nullptr, dark);
    });
}

// Each column moves up a row, losing some fire and drifting aside: columns 1
// to w - 2 left to right, each top to bottom; a pixel whose fire below is at
// least `decay` takes two draws.  The order matters, as a value drifted into
// the next column is read when that column's turn comes.
//
// A column none of whose rows 1 .. n - 1 holds `decay` or more, and into
// which the column before drifted nothing, only clears its rows 0 .. n - 2.
// Such columns are cleared together, row by row, before the next column that
// rises (which may drift fire back into them) or at the end.
//
// column_peak holds the most fire of each column in rows 1 .. n - 1.
void BurnClient::rise(unsigned char* fire, int w, int n, int decay) {
  Glimwerk::Run draws;
  int quiet_from = -1;  // first column of the run of quiet columns waiting
  auto clear_quiet = [&](int end) {
    if (quiet_from < 0) return;
    for (int y = 0; y < n - 1; y++) memset(fire + (long)y * w + quiet_from, 0, (size_t)(end - quiet_from));
    quiet_from = -1;
  };
  bool drifted_right = false;  // the column before rose somewhere
  for (int x = 1; x < w - 1; x++) {
    if (!drifted_right && column_peak[x] < decay) {
      if (quiet_from < 0) quiet_from = x;
      continue;
    }
    clear_quiet(x);
    drifted_right = false;
    for (int y = 0; y < n - 1; y++) {
      const unsigned char v = fire[(long)(y + 1) * w + x];
      if (v < decay) {
        fire[(long)y * w + x] = 0;
      } else {
        const uint32_t a = draws.next();
        const uint32_t b = draws.next();
        fire[(long)y * w + x + (int)(b % 3) - 1] = (unsigned char)(v - (decay & a));
        drifted_right = true;
      }
    }
  }
  clear_quiet(w - 1);
  draws.commit();
}
