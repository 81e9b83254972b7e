#include "studiorange.h"

#include "bytetables.h"
#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "language.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>

// Studio black is 16.0512 in 8-bit terms, 16.0512 * 256 in 16-bit terms and
// 16.0512 / 256 as a float; 0.8588 maps 0..255 onto 16..235 and 1.1644 is
// its inverse.
static const double kCompress = 0.8588, kExpand = 1.1644;
static const double kOffset8 = 16.0512, kOffset16 = 4109.1072, kOffsetFloat = 0.0627;

StudioRangeConfig::StudioRangeConfig() : direction(0) {}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new StudioRangeMain(server);
}

StudioRangeMain::StudioRangeMain(PluginServer* server) : PluginVClient(server) {}

StudioRangeMain::~StudioRangeMain() {}

int StudioRangeMain::is_realtime() { return 1; }

const char* StudioRangeMain::plugin_title() { return "RGB - 601"; }

PluginClientWindow* StudioRangeMain::new_window() { return new StudioRangeWindow(this); }

// The setting of the keyframe at or before the position holds until the next
// keyframe; nothing is interpolated.
int StudioRangeMain::load_configuration() {
  read_data(get_prev_keyframe(get_source_position(), 1));
  return 1;
}

void StudioRangeMain::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  StudioRangeWindow* window = static_cast<StudioRangeWindow*>(thread->window);
  window->lock_window();
  window->update();
  window->unlock_window();
}

void StudioRangeMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("STUDIORANGE");
  output.tag.set_property("DIRECTION", config.direction);
  output.append_tag();
  output.tag.set_title("/STUDIORANGE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void StudioRangeMain::read_data(KeyFrame* keyframe) {
  if (!keyframe) return;
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (input.tag.title_is("STUDIORANGE"))
      config.direction = input.tag.get_property("DIRECTION", config.direction);
  }
}

int StudioRangeMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  // Later stages learn the direction from the frame, also when the picture
  // itself is left to them.
  frame->get_params()->update("STUDIORANGE_DIRECTION", config.direction);
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  if (get_use_opengl()) {
    if (prev_effect_is(_("Frames to fields")) || next_effect_is(_("Frames to fields"))) return 0;
    if (config.direction) {
      run_opengl();
      return 0;
    }
  }
  create_table(frame);
  if (config.direction == 1) process(compress_table, frame, frame);
  else if (config.direction == 2) process(expand_table, frame, frame);
  return 0;
}

// The picture is left as it was read.
int StudioRangeMain::handle_opengl() { return 0; }

namespace {

inline int clamp_int(double value, int max) {
  int v = (int)value;  // truncated toward zero
  return v < 0 ? 0 : (v > max ? max : v);
}

void fill_tables(int* compress, int* expand, int max, double offset) {
  for (int i = 0; i <= max; i++) {
    compress[i] = clamp_int(i * kCompress + offset + 0.5, max);
    // Expansion undoes compression: the offset comes off before the scale,
    // so studio black and white land on 0 and the maximum.
    expand[i] = clamp_int((i - offset) * kExpand + 0.5, max);
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// Float rows of N-component pixels sixteen samples at a time, each sample
// by the double arithmetic of the scalar form (no fused step: this file is
// built without contraction); alpha, every fourth sample of a 4-component
// row, is left as the output has it, as the scalar form does.  The last
// samples of a row go through masked loads and stores.
template <int Direction>
NRV_AVX512 inline __attribute__((always_inline)) __m256 convert_half(__m256 v) {
  const __m512d d = _mm512_cvtps_pd(v);
  const __m512d scale = _mm512_set1_pd(Direction == 1 ? kCompress : kExpand);
  const __m512d offset = _mm512_set1_pd(kOffsetFloat);
  return _mm512_cvtpd_ps(Direction == 1 ? _mm512_add_pd(_mm512_mul_pd(d, scale), offset)
                                        : _mm512_mul_pd(_mm512_sub_pd(d, offset), scale));
}

template <int Direction>
NRV_AVX512 inline __attribute__((always_inline)) __m512 convert_step(__m512 v) {
  const __m256 lo = convert_half<Direction>(_mm512_castps512_ps256(v));
  const __m256 hi = convert_half<Direction>(_mm512_extractf32x8_ps(v, 1));
  return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
}

template <int N, int Direction>
NRV_AVX512 void convert_float_rows_wide(VFrame* input, VFrame* output) {
  const __mmask16 colour = N == 4 ? (__mmask16)0x7777 : (__mmask16)0xffff;
  const int w = input->get_w(), h = input->get_h();
  const long n = (long)N * w;
  for (int y = 0; y < h; y++) {
    const float* in = (const float*)input->get_row(y);
    float* out = (float*)output->get_row(y);
    long i = 0;
    for (; i + 16 <= n; i += 16) {
      if constexpr (N == 4) _mm512_mask_storeu_ps(out + i, colour, convert_step<Direction>(_mm512_loadu_ps(in + i)));
      else _mm512_storeu_ps(out + i, convert_step<Direction>(_mm512_loadu_ps(in + i)));
    }
    if (i < n) {
      const __mmask16 k = (__mmask16)((1u << (n - i)) - 1);
      _mm512_mask_storeu_ps(out + i, k & colour, convert_step<Direction>(_mm512_maskz_loadu_ps(k, in + i)));
    }
  }
}
#endif

// An 8-bit table of either direction as arithmetic on 16-bit lanes:
// table[i] = clamp((((i * m) >> 8) + c) >> 7, 0, 255) for every byte i.
// m is sought near the slope times 2^15, c as the least offset every entry
// allows; exact is false where no such pair gives the table.
struct ByteLine {
  int m = 0, c = 0;
  bool exact = false;
};

ByteLine byte_line(const int* table, double slope) {
  ByteLine line;
  const int m0 = (int)std::lround(slope * 32768.0);
  for (int d = 0; d <= 16 && !line.exact; d++)
    for (int m : {m0 - d, m0 + d}) {
      if (m < 0 || m > 65535) continue;
      // Each entry bounds c from both sides; 0 and 255 only from one.
      long lo = -65535, hi = 65535;
      for (int i = 0; i < 256; i++) {
        const long t = ((long)i * m) >> 8;
        if (table[i] > 0) lo = std::max(lo, ((long)table[i] << 7) - t);
        if (table[i] < 255) hi = std::min(hi, (((long)table[i] + 1) << 7) - 1 - t);
      }
      if (lo <= hi) {
        line.m = m, line.c = (int)lo, line.exact = true;
        break;
      }
    }
  return line;
}

#ifdef NRV_HAVE_AVX2_PATHS
// 8-bit rows of N-component pixels by the arithmetic of a ByteLine, 32 N
// bytes a step (N registers, whose bytes fall on the same components every
// step): each byte times m as the high word of (byte << 8) times m, the
// offset added or taken off in unsigned words that saturate (a sum held at
// 0 or 65535 gives 0 or at least 255 after the shift, as the clamp does),
// shifted, packed back with the clamp to 255, then kept only on the
// components the table is on (the first alone of YUV, the first three of
// RGB).  The rest of a row by the table.
template <int N, bool Yuv>
NRV_AVX2 void convert_byte_rows256(const ByteLine& line, const int* table, VFrame* input, VFrame* output) {
  const int w = input->get_w(), h = input->get_h();
  const long n = (long)N * w;
  __m256i keep[N];
  for (int r = 0; r < N; r++) {
    alignas(32) uint8_t mask[32];
    for (int j = 0; j < 32; j++) {
      const int c = (32 * r + j) % N;
      mask[j] = c == 0 || (c < 3 && !Yuv) ? 0xff : 0;
    }
    keep[r] = _mm256_load_si256((const __m256i*)mask);
  }
  const __m256i m = _mm256_set1_epi16((short)line.m);
  const __m256i plus = _mm256_set1_epi16((short)std::max(line.c, 0));
  const __m256i minus = _mm256_set1_epi16((short)std::max(-line.c, 0));
  auto half = [&](__m256i word) NRV_AVX2 {
    const __m256i t = _mm256_mulhi_epu16(word, m);
    return _mm256_srli_epi16(_mm256_subs_epu16(_mm256_adds_epu16(t, plus), minus), 7);
  };
  const __m256i zero = _mm256_setzero_si256();
  for (int y = 0; y < h; y++) {
    const uint8_t* in = input->get_row(y);
    uint8_t* out = output->get_row(y);
    long i = 0;
    for (; i + 32 * N <= n; i += 32 * N)
      for (int r = 0; r < N; r++) {
        const __m256i x = _mm256_loadu_si256((const __m256i*)(in + i + 32 * r));
        const __m256i lo = half(_mm256_unpacklo_epi8(zero, x)), hi = half(_mm256_unpackhi_epi8(zero, x));
        _mm256_storeu_si256((__m256i*)(out + i + 32 * r), _mm256_blendv_epi8(x, _mm256_packus_epi16(lo, hi), keep[r]));
      }
    for (; i < n; i++) {
      const int k = (int)(i % N);
      out[i] = k == 0 || (k < 3 && !Yuv) ? (uint8_t)table[in[i]] : in[i];
    }
  }
}
#endif

template <class M>
void convert_rows(const int* table, int direction, int form, VFrame* input, VFrame* output) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
#ifdef NRV_HAVE_AVX512_PATHS
  if constexpr (M::is_float) {
    if (form == 1 && yuv_vector512_usable()) {
      if (direction == 1) convert_float_rows_wide<N, 1>(input, output);
      else convert_float_rows_wide<N, 2>(input, output);
      return;
    }
  }
#endif
  if constexpr (M::is_float && N == 3) {
    // Three-component rows are one run of samples: a loop the compiler takes
    // several samples at a time, each by the same double arithmetic.
    for (int y = 0; y < h; y++) {
      const float* in = (const float*)input->get_row(y);
      float* out = (float*)output->get_row(y);
      const long n = 3L * w;
      if (direction == 1)
        for (long i = 0; i < n; i++) out[i] = (float)((double)in[i] * kCompress + kOffsetFloat);
      else
        for (long i = 0; i < n; i++) out[i] = (float)(((double)in[i] - kOffsetFloat) * kExpand);
    }
    return;
  }
  if constexpr (sizeof(T) == 1) {
    // 8-bit rows: the first component (every RGB one) by the direction's
    // table, the others kept.  Where the host's 64-byte tables do not run
    // (or form 2 holds to the 256-bit forms) and the table is a line of the
    // kind ByteLine finds, which both directions' tables are, by that
    // arithmetic with AVX2; else through the host's byte tables.
#ifdef NRV_HAVE_AVX2_PATHS
    if (form && avx2_usable() && (form == 2 || !byte_tables_vectorised())) {
      const ByteLine line = byte_line(table, direction == 1 ? kCompress : kExpand);
      if (line.exact) {
        convert_byte_rows256<N, M::is_yuv>(line, table, input, output);
        return;
      }
    }
#endif
    uint8_t tables[4][256];
    for (int c = 0; c < N; c++)
      for (int i = 0; i < 256; i++)
        tables[c][i] = (uint8_t)(c == 0 || (c < 3 && !M::is_yuv) ? table[i] : i);
    for (int y = 0; y < h; y++)
      apply_byte_tables(input->get_row(y), output->get_row(y), w, N, tables, form);
    return;
  }
  for (int y = 0; y < h; y++) {
    const T* in = (const T*)input->get_row(y);
    T* out = (T*)output->get_row(y);
    for (int x = 0; x < w; x++, in += N, out += N) {
      if constexpr (M::is_float) {
        for (int c = 0; c < 3; c++) {
          double v = in[c];
          out[c] = (float)(direction == 1 ? v * kCompress + kOffsetFloat
                                          : (v - kOffsetFloat) * kExpand);
        }
      } else if constexpr (M::is_yuv) {
        out[0] = (T)table[in[0]];
        out[1] = in[1];
        out[2] = in[2];
      } else {
        out[0] = (T)table[in[0]];
        out[1] = (T)table[in[1]];
        out[2] = (T)table[in[2]];
      }
    }
  }
}

}  // namespace

void StudioRangeMain::create_table(VFrame* frame) {
  // Float models use the formulas and leave the tables alone.
  cmodel_dispatch(frame->get_color_model(), [&](auto pixel_model) {
    using M = decltype(pixel_model);
    if constexpr (!M::is_float)
      fill_tables(compress_table, expand_table, M::max,
                  sizeof(typename M::type) == 1 ? kOffset8 : kOffset16);
  });
}

void StudioRangeMain::process(int* table, VFrame* input, VFrame* output) {
  const int direction = config.direction;
  if (direction != 1 && direction != 2) return;
  if (!input || !output || output->get_color_model() != input->get_color_model() ||
      output->get_w() < input->get_w() || output->get_h() < input->get_h())
    return;
  cmodel_dispatch(input->get_color_model(), [&](auto pixel_model) {
    convert_rows<decltype(pixel_model)>(table, direction, vector_paths, input, output);
  });
}

// -- window ------------------------------------------------------------------------

StudioRangeWindow::StudioRangeWindow(StudioRangeMain* client)
    : PluginClientWindow(client, kt_xs(235), kt_ys(100), kt_xs(235), kt_ys(100), 0),
      client(client) {}

int StudioRangeWindow::create_objects() {
  int* direction = &client->config.direction;
  compress = add_tool(new StudioRangeDirection(this, kt_xs(10), kt_ys(10), direction, 1,
                                               _("RGB -> 601 compression")));
  expand = add_tool(new StudioRangeDirection(this, kt_xs(10), kt_ys(40), direction, 2,
                                             _("601 -> RGB expansion")));
  show_window(1);
  flush();
  return 0;
}

void StudioRangeWindow::update() {
  compress->update(client->config.direction == 1, 1);
  expand->update(client->config.direction == 2, 1);
}

StudioRangeDirection::StudioRangeDirection(StudioRangeWindow* window, int x, int y, int* output,
                                           int value, const char* text)
    : KT_CheckBox(x, y, *output == value, text, MEDIUMFONT, -1),
      window(window),
      output(output),
      value(value) {}

int StudioRangeDirection::handle_event() {
  *output = get_value() ? value : 0;
  window->update();
  window->client->send_configure_change();
  return 1;
}
