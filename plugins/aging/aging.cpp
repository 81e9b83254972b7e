#include "aging.h"

#include "colormodels.h"
#include "glimwerk.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "vframe.h"

// GCC 12 takes the deliberately undefined registers of the 512-bit
// intrinsics' headers for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "yuvvector512.h"
#include "hsvvector512.h"
#pragma GCC diagnostic pop

#include "vectorforms.h"

#include <algorithm>
#include <cstring>
#include <vector>

// -- configuration --------------------------------------------------------------

AgingConfig::AgingConfig() { reset(); }

void AgingConfig::reset() {
  area_scale = 10;
  aging_mode = 0;
  dust_interval = 0;
  pits_interval = 0;
  scratch_lines = 7;
  colorage = 1;
  scratch = 1;
  pits = 1;
  dust = 1;
}

// The keyframe attributes in the order they are written; stored as read.
static const KeyframeFields<AgingConfig>& config_fields() {
  using C = AgingConfig;
  const KeyframeMix mix = KeyframeMix::earlier;
  static const KeyframeFields<C> fields(KeyframeCompare::exact,
                                        {{"AREA_SCALE", &C::area_scale, mix},
                                         {"AGING_MODE", &C::aging_mode, mix},
                                         {"DUST_INTERVAL", &C::dust_interval, mix},
                                         {"PITS_INTERVAL", &C::pits_interval, mix},
                                         {"SCRATCH_LINES", &C::scratch_lines, mix},
                                         {"COLORAGE", &C::colorage, mix},
                                         {"SCRATCH", &C::scratch, mix},
                                         {"PITS", &C::pits, mix},
                                         {"DUST", &C::dust, mix}});
  return fields;
}

void AgingConfig::copy_from(AgingConfig& that) { config_fields().copy(*this, that); }
int AgingConfig::equivalent(AgingConfig& that) { return config_fields().equivalent(*this, that); }
void AgingConfig::interpolate(AgingConfig& prev, AgingConfig&, int64, int64, int64) {
  copy_from(prev);
}

// -- client -----------------------------------------------------------------------

const int AgingMain::dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int AgingMain::dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new AgingMain(server); }

AgingMain::AgingMain(PluginServer* server) : PluginVClient(server) {
  memset(scratches, 0, sizeof(scratches));
}

AgingMain::~AgingMain() { delete server; }

int AgingMain::is_realtime() { return 1; }
const char* AgingMain::plugin_title() { return "RavorEZ"; }
PluginClientWindow* AgingMain::new_window() { return new AgingWindow(this); }
int AgingMain::load_configuration() { return load_interpolated_configuration(this, config); }
void AgingMain::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "AGING", config); }
void AgingMain::read_data(KeyFrame* keyframe) { config_fields().load(keyframe, "AGING", config); }

int AgingMain::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  this->input = input;
  this->output = output;
  if (input->get_w() < 1 || input->get_h() < 1 || output->get_w() < 1 || output->get_h() < 1) return 0;
  // The steps draw over the output: it starts as the input's picture.  Grain
  // writes every pixel from the input (alpha as it is), so with Grain on a
  // frame of the input's size and model needs no copy first.
  grain_from_input = false;
  if (input->get_rows()[0] != output->get_rows()[0]) {
    if (config.colorage && input->get_w() == output->get_w() && input->get_h() == output->get_h() &&
        input->get_color_model() == output->get_color_model() &&
        cmodel_in(input->get_color_model()) && !KT_CModels::is_planar(input->get_color_model())) {
      output->get_params()->copy_from(input->get_params());
      grain_from_input = true;
    } else {
      output->copy_from(input);
    }
  }
  if (!server) server = new AgingServer(this, 1, 1);
  server->process_packages();
  return 0;
}

// -- the pool -----------------------------------------------------------------------

AgingServer::AgingServer(AgingMain* client, int, int) : LoadServer(1, 1), plugin(client) {}
void AgingServer::init_packages() { split_rows<AgingPackage>(plugin->output->get_h()); }
LoadClient* AgingServer::new_client() { return new AgingClient(this); }
LoadPackage* AgingServer::new_package() { return new AgingPackage; }

AgingClient::AgingClient(AgingServer* server) : LoadClient(server), plugin(server->plugin) {}

void AgingClient::process_package(LoadPackage* package) {
  AgingPackage* pkg = (AgingPackage*)package;
  VFrame* out = plugin->output;
  const int model = out->get_color_model(), w = out->get_w(), rows = pkg->row2 - pkg->row1;
  unsigned char** out_rows = out->get_rows() + pkg->row1;
  const AgingConfig& c = plugin->config;
  // Grain reads the input's picture from the input or, where that was copied
  // into the output, there.
  unsigned char** in_rows = plugin->grain_from_input ? plugin->input->get_rows() + pkg->row1 : out_rows;
  if (c.colorage && c.scratch) {
    coloraging_scratching(out_rows, in_rows, model, w, rows);
  } else {
    if (c.colorage) coloraging(out_rows, in_rows, model, w, rows);
    if (c.scratch) scratching(out_rows, model, w, rows);
  }
  if (c.pits && c.pits_interval > 0) pits(out_rows, model, w, rows);
  if (c.dust && c.dust_interval > 0) dusts(out_rows, model, w, rows);
}

namespace {

inline uint32_t draw() { return Glimwerk::fastrand(); }

// Pits and dust threads of one frame beyond 16 per pixel cover the frame many
// times over; a stored interval or scale near the range of int would
// otherwise ask for billions of them.
inline int64_t held_count(int64_t count, int width, int rows) {
  const int64_t most = 16 * (int64_t)width * rows;
  return count < most ? count : most;
}

// A float channel on the 16-bit scale: truncated and held to 0..65535.
inline int to16(float c) {
  const int v = truncate_to_int(c * 65535.0f);
  return v < 0 ? 0 : (v > 65535 ? 65535 : v);
}

// The grain of a channel is bit 12 of its draw, which follows the low 13 bits
// of the state alone: along the generator's cycle of those bits the grain
// repeats every Glimwerk::CYCLE draws.  Pixel p of the pattern (p = 0 ..
// CYCLE - 1) holds, for channel c < 3, the grain of the draw at cycle position
// 3p + c, and 0 for a fourth channel; `components` bytes a pixel.
struct GrainPattern {
  std::vector<uint8_t> bits;
  explicit GrainPattern(int components) : bits((size_t)Glimwerk::CYCLE * components) {
    const uint16_t* low = Glimwerk::cycle_bits();
    for (int p = 0; p < Glimwerk::CYCLE; p++)
      for (int c = 0; c < 3; c++)
        bits[(size_t)p * components + c] = (uint8_t)((low[(3 * p + c) % Glimwerk::CYCLE] >> 12) & 1);
  }
};

const uint8_t* grain_pattern(int components) {
  static const GrainPattern three(3), four(4);
  return components == 3 ? three.bits.data() : four.bits.data();
}

// 3p = 1 (mod CYCLE): the pattern pixel whose channel 0 takes a given draw.
constexpr uint32_t kThirdOfOne = 2731;
static_assert(3 * kThirdOfOne % Glimwerk::CYCLE == 1);

// Grain of one channel.
template <class M>
inline typename M::type grain_channel(typename M::type c, int g) {
  using T = typename M::type;
  if constexpr (M::is_float) {
    const int v = to16(c);
    return (float)(v - (v >> 2) + 0x1800 + 0x1000 * g) / 65535.0f;
  } else if constexpr (sizeof(T) == 1) {
    return (T)(c - (c >> 2) + 24 + 16 * g);
  } else {
    return (T)(c - (c >> 2) + 0x1800 + 0x1000 * g);
  }
}

// `pixels` pixels of grain from the pattern, alpha copied: the pixel-by-pixel
// form.
template <class M>
void grain_span(const typename M::type* in, typename M::type* out, const uint8_t* pattern, int pixels) {
  constexpr int C = M::components;
  for (int i = 0; i < pixels; i++, in += C, out += C, pattern += C) {
    for (int c = 0; c < 3; c++) out[c] = grain_channel<M>(in[c], pattern[c]);
    if constexpr (C == 4) out[3] = in[3];
  }
}

#if NRV_HAVE_AVX512_PATHS
// The same, 64 bytes a step.  With four components every step holds whole
// pixels, so alpha sits at the same places in each; a 3-component model has
// no alpha to keep and its elements are taken as they come.  Whole steps go
// by plain loads and stores, the rest by masked ones (a masked store of
// every step costs several times a plain one on some processors).
template <class M>
NRV_AVX512 void grain_span_avx512(const typename M::type* in, typename M::type* out,
                                  const uint8_t* pattern, int pixels) {
  using T = typename M::type;
  constexpr int C = M::components;
  const long n = (long)pixels * C;  // elements
  if constexpr (M::is_float) {
    const __mmask16 colour = C == 4 ? (__mmask16)0x7777 : (__mmask16)0xffff;
    const __m512 scale = _mm512_set1_ps(65535.0f);
    constexpr hsvvector512::SplitReciprocal sixteen_bits = hsvvector512::split_reciprocal(65535.0);
    // Sixteen floats and their grain bytes.
    auto step = [&](__m512 c, __m128i bytes) NRV_AVX512 {
      // The product held to 65535 before the truncation (passing no number
      // on, the second operand) and the whole number to 0 after.
      const __m512i v = _mm512_max_epi32(_mm512_cvttps_epi32(_mm512_min_ps(scale, _mm512_mul_ps(c, scale))),
                                         _mm512_setzero_si512());
      const __m512i g = _mm512_slli_epi32(_mm512_cvtepu8_epi32(bytes), 12);
      const __m512i r = _mm512_add_epi32(_mm512_sub_epi32(v, _mm512_srli_epi32(v, 2)),
                                         _mm512_add_epi32(g, _mm512_set1_epi32(0x1800)));
      // r lies within 0 .. 65535, where the split product is the quotient.
      const __m512 f = hsvvector512::divide_by_split(_mm512_cvtepi32_ps(r), sixteen_bits);
      return _mm512_mask_blend_ps(colour, c, f);
    };
    long i = 0;
    for (; i + 16 <= n; i += 16)
      _mm512_storeu_ps(out + i, step(_mm512_loadu_ps(in + i), _mm_loadu_si128((const __m128i*)(pattern + i))));
    if (i < n) {
      const __mmask16 live = (__mmask16)((1u << (n - i)) - 1);
      _mm512_mask_storeu_ps(out + i, live,
                            step(_mm512_maskz_loadu_ps(live, in + i), _mm_maskz_loadu_epi8(live, pattern + i)));
    }
  } else if constexpr (sizeof(T) == 1) {
    const __mmask64 colour = C == 4 ? (__mmask64)0x7777777777777777ull : ~(__mmask64)0;
    const __m512i low6 = _mm512_set1_epi8(0x3f), base = _mm512_set1_epi8(24);
    auto step = [&](__m512i c, __m512i bytes) NRV_AVX512 {
      const __m512i g = _mm512_slli_epi16(bytes, 4);
      const __m512i quarter = _mm512_and_si512(_mm512_srli_epi16(c, 2), low6);
      const __m512i r = _mm512_add_epi8(_mm512_sub_epi8(c, quarter), _mm512_add_epi8(base, g));
      return _mm512_mask_blend_epi8(colour, c, r);
    };
    long i = 0;
    for (; i + 64 <= n; i += 64)
      _mm512_storeu_si512(out + i, step(_mm512_loadu_si512(in + i), _mm512_loadu_si512(pattern + i)));
    if (i < n) {
      const __mmask64 live = ((__mmask64)1 << (n - i)) - 1;
      _mm512_mask_storeu_epi8(out + i, live,
                              step(_mm512_maskz_loadu_epi8(live, in + i), _mm512_maskz_loadu_epi8(live, pattern + i)));
    }
  } else {
    const __mmask32 colour = C == 4 ? (__mmask32)0x77777777u : ~(__mmask32)0;
    const __m512i base = _mm512_set1_epi16(0x1800);
    auto step = [&](__m512i c, __m256i bytes) NRV_AVX512 {
      const __m512i g = _mm512_slli_epi16(_mm512_cvtepu8_epi16(bytes), 12);
      const __m512i r = _mm512_add_epi16(_mm512_sub_epi16(c, _mm512_srli_epi16(c, 2)), _mm512_add_epi16(base, g));
      return _mm512_mask_blend_epi16(colour, c, r);
    };
    long i = 0;
    for (; i + 32 <= n; i += 32)
      _mm512_storeu_si512(out + i, step(_mm512_loadu_si512(in + i), _mm256_loadu_si256((const __m256i*)(pattern + i))));
    if (i < n) {
      const __mmask32 live = ((__mmask32)1 << (n - i)) - 1;
      _mm512_mask_storeu_epi16(out + i, live,
                               step(_mm512_maskz_loadu_epi16(live, in + i), _mm256_maskz_loadu_epi8(live, pattern + i)));
    }
  }
}
#endif

#if NRV_HAVE_AVX2_PATHS
// The same, 32 bytes a step in 256-bit registers; the elements past the
// last whole step one by one as grain_span makes them.
template <class M>
NRV_AVX2 void grain_span_avx2(const typename M::type* in, typename M::type* out, const uint8_t* pattern,
                              int pixels) {
  using T = typename M::type;
  constexpr int C = M::components;
  const long n = (long)pixels * C;  // elements
  // With four components a step holds whole pixels: the alpha lanes keep
  // the input's.
  long i = 0;
  if constexpr (M::is_float) {
    const __m256 scale = _mm256_set1_ps(65535.0f);
    const __m256i alpha = C == 4 ? _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1) : _mm256_setzero_si256();
    for (; i + 8 <= n; i += 8) {
      const __m256 c = _mm256_loadu_ps(in + i);
      // The product held to 65535 before the truncation (passing no number
      // on, the second operand) and the whole number to 0 after.
      const __m256i v = _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_min_ps(scale, _mm256_mul_ps(c, scale))),
                                         _mm256_setzero_si256());
      const __m256i g = _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(pattern + i))), 12);
      const __m256i r = _mm256_add_epi32(_mm256_sub_epi32(v, _mm256_srli_epi32(v, 2)),
                                         _mm256_add_epi32(g, _mm256_set1_epi32(0x1800)));
      const __m256 f = _mm256_div_ps(_mm256_cvtepi32_ps(r), scale);
      _mm256_storeu_ps(out + i, _mm256_blendv_ps(f, c, _mm256_castsi256_ps(alpha)));
    }
  } else if constexpr (sizeof(T) == 1) {
    const __m256i alpha = _mm256_set1_epi32(C == 4 ? (int)0xff000000u : 0);
    const __m256i low6 = _mm256_set1_epi8(0x3f), base = _mm256_set1_epi8(24);
    for (; i + 32 <= n; i += 32) {
      const __m256i c = _mm256_loadu_si256((const __m256i*)(in + i));
      const __m256i g = _mm256_slli_epi16(_mm256_loadu_si256((const __m256i*)(pattern + i)), 4);
      const __m256i quarter = _mm256_and_si256(_mm256_srli_epi16(c, 2), low6);
      const __m256i r = _mm256_add_epi8(_mm256_sub_epi8(c, quarter), _mm256_add_epi8(base, g));
      _mm256_storeu_si256((__m256i*)(out + i), _mm256_blendv_epi8(r, c, alpha));
    }
  } else {
    const __m256i alpha = _mm256_set1_epi64x(C == 4 ? (long long)0xffff000000000000ull : 0);
    const __m256i base = _mm256_set1_epi16(0x1800);
    for (; i + 16 <= n; i += 16) {
      const __m256i c = _mm256_loadu_si256((const __m256i*)(in + i));
      const __m256i g = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(pattern + i))), 12);
      const __m256i r = _mm256_add_epi16(_mm256_sub_epi16(c, _mm256_srli_epi16(c, 2)), _mm256_add_epi16(base, g));
      _mm256_storeu_si256((__m256i*)(out + i), _mm256_blendv_epi8(r, c, alpha));
    }
  }
  for (; i < n; i++) out[i] = C == 4 && i % 4 == 3 ? in[i] : grain_channel<M>(in[i], pattern[i]);
}
#endif

// One scratch pixel.
template <class M>
inline void scratch_pixel(typename M::type* p);

// One draw per colour channel, rows top to bottom, pixels left to right,
// channels in order: the frame's draws are taken at once and each channel's
// grain read from the pattern at its draw's place on the cycle.  then(marks)
// is called after those draws are taken and before any pixel is drawn; the
// scratches it leaves in marks (its result their number) are drawn over each
// row after its grain.
template <class M, class Then>
void grain(unsigned char** out_rows, unsigned char** in_rows, int width, int rows, int vector_paths, Then&& then) {
  using T = typename M::type;
  constexpr int C = M::components;
  const uint8_t* pattern = grain_pattern(C);
  const uint32_t before = Glimwerk::fastrand_take((uint64_t)3 * width * rows);
  AgingScratchMark marks[AGING_SCRATCH_SLOTS];
  const int scratches = then(marks);
  // The pattern pixel of the frame's first pixel; each row starts `width`
  // pixels on.
  const uint32_t start = (uint32_t)(Glimwerk::cycle_position(before) + 1) * kThirdOfOne % Glimwerk::CYCLE;
  const uint32_t step = (uint32_t)width % Glimwerk::CYCLE;
#if NRV_HAVE_AVX512_PATHS
  const bool use_vector = vector_paths == 1 && yuv_vector512_usable();
#endif
#if NRV_HAVE_AVX2_PATHS
  // The 256-bit steps where the 512-bit ones do not run.
  const bool use_avx2 = vector_paths != 0 && avx2_usable() && !(vector_paths == 1 && yuv_vector512_usable());
#endif
  uint32_t p = start;
  for (int y = 0; y < rows; y++, p = (p + step) % Glimwerk::CYCLE) {
    const T* in = (const T*)in_rows[y];
    T* out = (T*)out_rows[y];
    for (int x = 0; x < width;) {
      const uint32_t q = (p + (uint32_t)x) % Glimwerk::CYCLE;
      const int span = std::min<long>(width - x, Glimwerk::CYCLE - q);
      const uint8_t* from = pattern + (size_t)q * C;
#if NRV_HAVE_AVX512_PATHS
      if (use_vector)
        grain_span_avx512<M>(in + (long)x * C, out + (long)x * C, from, span);
      else
#endif
#if NRV_HAVE_AVX2_PATHS
      if (use_avx2)
        grain_span_avx2<M>(in + (long)x * C, out + (long)x * C, from, span);
      else
#endif
        grain_span<M>(in + (long)x * C, out + (long)x * C, from, span);
      x += span;
    }
    for (int i = 0; i < scratches; i++)
      if (y >= marks[i].first && y < marks[i].end) scratch_pixel<M>(out + (long)marks[i].x * C);
  }
}

inline int brighten8(int c) {
  const int a = (c & 0xfe) + 0x20;
  return a > 0xff ? 0xff : a;
}
inline int brighten16(int c) {
  const int a = (c & 0xfeff) + 0x2000;
  return a > 0xffff ? (0xff00 | (a & 0xff)) : a;
}

// One scratch pixel.
template <class M>
inline void scratch_pixel(typename M::type* p) {
  using T = typename M::type;
  if constexpr (M::is_float) {
    for (int ch = 0; ch < 3; ch++) p[ch] = (float)brighten16(to16(p[ch])) / 65535.0f;
  } else if constexpr (M::is_yuv) {
    p[0] = (T)(sizeof(T) == 1 ? brighten8(p[0]) : brighten16(p[0]));
    p[1] = p[2] = (T)M::chroma_offset;
  } else {
    for (int ch = 0; ch < 3; ch++) p[ch] = (T)(sizeof(T) == 1 ? brighten8(p[ch]) : brighten16(p[ch]));
  }
}

// A pit (light) or a dust grain (dark).
template <class M>
inline void paint(unsigned char** rows, int x, int y, bool light) {
  using T = typename M::type;
  T* p = (T*)rows[y] + (long)x * M::components;
  if constexpr (M::is_float) {
    const float v = light ? 192.0f / 255.0f : 16.0f / 255.0f;
    p[0] = p[1] = p[2] = v;
  } else {
    const int v = (light ? 0xc0 : 0x10) << (sizeof(T) == 1 ? 0 : 8);
    p[0] = (T)v;
    if constexpr (M::is_yuv) p[1] = p[2] = (T)M::chroma_offset;
    else p[1] = p[2] = (T)v;
  }
}

}  // namespace

void AgingClient::coloraging(unsigned char** output_rows, unsigned char** input_rows,
                             int color_model, int width, int rows) {
  cmodel_dispatch(color_model, [&](auto m) {
    grain<decltype(m)>(output_rows, input_rows, width, rows, plugin->vector_paths,
                       [](AgingScratchMark*) { return 0; });
  });
}

void AgingClient::coloraging_scratching(unsigned char** output_rows, unsigned char** input_rows, int color_model,
                                        int width, int rows) {
  cmodel_dispatch(color_model, [&](auto m) {
    grain<decltype(m)>(output_rows, input_rows, width, rows, plugin->vector_paths,
                       [&](AgingScratchMark* marks) { return plan_scratches(width, rows, marks); });
  });
}

int AgingClient::plan_scratches(int width, int rows, AgingScratchMark* marks) {
  // Positions and start rows divide by the width and by the rows less one;
  // positions are held in 1/256 pixel in an int.
  if (width < 2 || rows < 2 || width > 0x7fffffff / 256) return 0;
  const int lines = plugin->config.scratch_lines < 0 ? 0
                    : plugin->config.scratch_lines > AGING_SCRATCH_SLOTS ? AGING_SCRATCH_SLOTS
                                                                         : plugin->config.scratch_lines;
  const int64_t span = (int64_t)width * 256;
  int count = 0;
  for (int i = 0; i < lines; i++) {
    AgingScratch& s = plugin->scratches[i];
    if (s.frames_left == 0) {
      if (draw() >= (1u << 28)) continue;
      s.frames_left = (int)(draw() >> 27) + 2;
      s.position = (int)(draw() % (uint64_t)span);
      s.drift = (int32_t)draw() >> 23;
      s.start_row = (int)(draw() % (uint32_t)(rows - 1)) + 1;
      continue;
    }
    // A scratch drifting out of the frame ends it, and the slots after it
    // wait for the next frame.
    const int64_t position = (int64_t)s.position + s.drift;
    if (position < 0 || position >= span) {
      s.frames_left = 0;
      break;
    }
    s.position = (int)position;
    const int first = s.start_row;
    s.start_row = 0;
    s.frames_left--;
    const int end = s.frames_left > 0 ? rows : (int)(draw() % (uint32_t)rows);
    if (first < end) marks[count++] = {s.position >> 8, first, end};
  }
  return count;
}

void AgingClient::scratching(unsigned char** output_rows, int color_model, int width, int rows) {
  cmodel_dispatch(color_model, [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    AgingScratchMark marks[AGING_SCRATCH_SLOTS];
    const int count = plan_scratches(width, rows, marks);
    for (int i = 0; i < count; i++)
      for (int y = marks[i].first; y < marks[i].end; y++)
        scratch_pixel<M>((T*)output_rows[y] + (long)marks[i].x * M::components);
  });
}

void AgingClient::pits(unsigned char** output_rows, int color_model, int width, int rows) {
  // Pits are placed modulo the width and the rows less one.
  if (width < 2 || rows < 2) return;
  const AgingConfig& c = plugin->config;
  const int64_t area = c.area_scale < 1 ? 1 : c.area_scale;
  cmodel_dispatch(color_model, [&](auto m) {
    using M = decltype(m);
    int64_t count = (int64_t)(draw() % (uint64_t)((int64_t)c.pits_interval + 1));
    if (plugin->pits_frames_left > 0) {
      plugin->pits_frames_left--;
      count += 2 * area;
    } else if (draw() < (1u << 27)) {
      plugin->pits_frames_left = (int)(draw() >> 28) + 20;
    }
    count = held_count(count, width, rows);
    for (int64_t i = 0; i < count; i++) {
      int x = (int)(draw() % (uint32_t)(width - 1));
      int y = (int)(draw() % (uint32_t)(rows - 1));
      const int size = (int)(draw() >> 28);
      for (int k = 0; k < size; k++) {
        x += (int)(draw() % 3) - 1;
        y += (int)(draw() % 3) - 1;
        x = x < 0 ? 0 : (x > width - 1 ? width - 1 : x);
        y = y < 0 ? 0 : (y > rows - 1 ? rows - 1 : y);
        paint<M>(output_rows, x, y, true);
      }
    }
  });
}

void AgingClient::dusts(unsigned char** output_rows, int color_model, int width, int rows) {
  if (width < 1 || rows < 1) return;
  const AgingConfig& c = plugin->config;
  const int64_t area = c.area_scale < 1 ? 1 : c.area_scale;
  cmodel_dispatch(color_model, [&](auto m) {
    using M = decltype(m);
    const uint32_t r = draw();
    if (plugin->dust_frames_left == 0) {
      if (r < (1u << 28)) plugin->dust_frames_left = (int)(draw() >> 29);
      return;
    }
    const int64_t count = held_count(
        (int64_t)(r % (uint64_t)((int64_t)c.dust_interval + 1)) + 4 * area, width, rows);
    for (int64_t i = 0; i < count; i++) {
      int x = (int)(draw() % (uint32_t)width);
      int y = (int)(draw() % (uint32_t)rows);
      int d = (int)(draw() >> 29);
      const int64_t length = (int64_t)(draw() % (uint64_t)area) + 5;
      for (int64_t k = 0; k < length; k++) {
        paint<M>(output_rows, x, y, false);
        x += AgingMain::dx[d];
        y += AgingMain::dy[d];
        if (x < 0 || x >= width || y < 0 || y >= rows) break;
        d = (d + (int)(draw() % 3) - 1) & 7;
      }
    }
    plugin->dust_frames_left--;
  });
}
