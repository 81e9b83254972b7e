// The vector forms of the host's integer YUV conversions against the
// conversions themselves.
#include "yuvvector.h"
#include "yuvvector512.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <limits>
#include <memory>
#include <random>

namespace {

struct Lanes {
  alignas(16) int v[4];
};

Lanes lanes(__m128i x) {
  Lanes l;
  _mm_store_si128((__m128i*)l.v, x);
  return l;
}

// Every 8-bit RGB triple forward, and every Y with every U and V back.
TEST(YUVVector, EightBitConversionsMatchTheTablesForEveryValue) {
  const YUV& t = YUV::yuv;
  const YUVVector vec(t, 8);
  ASSERT_TRUE(vec.exact);
  for (int r = 0; r < 256; r++)
    for (int g = 0; g < 256; g++)
      for (int b = 0; b < 256; b += 4) {
        __m128i y, u, v;
        vec.rgb_to_yuv(_mm_set1_epi32(r), _mm_set1_epi32(g), _mm_setr_epi32(b, b + 1, b + 2, b + 3), y, u, v);
        const Lanes ly = lanes(y), lu = lanes(u), lv = lanes(v);
        for (int k = 0; k < 4; k++) {
          int ey, eu, ev;
          t.rgb_to_yuv_8(r, g, b + k, ey, eu, ev);
          ASSERT_EQ(ly.v[k], ey) << r << " " << g << " " << b + k;
          ASSERT_EQ(lu.v[k], eu) << r << " " << g << " " << b + k;
          ASSERT_EQ(lv.v[k], ev) << r << " " << g << " " << b + k;
        }
      }
  for (int y = 0; y < 256; y++)
    for (int u = 0; u < 256; u++)
      for (int v = 0; v < 256; v += 4) {
        __m128i r, g, b;
        vec.yuv_to_rgb(_mm_set1_epi32(y), _mm_set1_epi32(u), _mm_setr_epi32(v, v + 1, v + 2, v + 3), r, g, b);
        const Lanes lr = lanes(r), lg = lanes(g), lb = lanes(b);
        for (int k = 0; k < 4; k++) {
          int er, eg, eb;
          t.yuv_to_rgb_8(er, eg, eb, y, u, v + k);
          ASSERT_EQ(lr.v[k], er) << y << " " << u << " " << v + k;
          ASSERT_EQ(lg.v[k], eg) << y << " " << u << " " << v + k;
          ASSERT_EQ(lb.v[k], eb) << y << " " << u << " " << v + k;
        }
      }
}

TEST(YUVVector, SixteenBitConversionsMatchTheTables) {
  const YUV& t = YUV::yuv;
  const YUVVector vec(t, 16);
  ASSERT_TRUE(vec.exact);
  uint32_t seed = 99;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return (int)(seed >> 16);
  };
  for (int i = 0; i < 50000; i++) {
    // The ends of the range now and then.
    int a[3][4];
    for (auto& c : a)
      for (int& x : c) x = i % 17 == 0 ? (next() & 1) * 65535 : next();
    __m128i p[3];
    for (int c = 0; c < 3; c++) p[c] = _mm_setr_epi32(a[c][0], a[c][1], a[c][2], a[c][3]);
    __m128i o[3];
    vec.rgb_to_yuv(p[0], p[1], p[2], o[0], o[1], o[2]);
    Lanes f[3] = {lanes(o[0]), lanes(o[1]), lanes(o[2])};
    vec.yuv_to_rgb(p[0], p[1], p[2], o[0], o[1], o[2]);
    Lanes back[3] = {lanes(o[0]), lanes(o[1]), lanes(o[2])};
    for (int k = 0; k < 4; k++) {
      int e[3];
      t.rgb_to_yuv_16(a[0][k], a[1][k], a[2][k], e[0], e[1], e[2]);
      for (int c = 0; c < 3; c++) ASSERT_EQ(f[c].v[k], e[c]) << "forward " << a[0][k] << " " << a[1][k] << " " << a[2][k];
      t.yuv_to_rgb_16(e[0], e[1], e[2], a[0][k], a[1][k], a[2][k]);
      for (int c = 0; c < 3; c++) ASSERT_EQ(back[c].v[k], e[c]) << "back";
    }
  }
}

// Tables of another making than the vector form's arithmetic are noticed, so
// that callers keep to the tables.
TEST(YUVVector, NoticesTablesItDoesNotReproduce) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    auto other = std::make_unique<YUV>();
    if (bits == 8) other->g_to_u8[200] += 1;
    else other->v_to_g16[40000] -= 1;
    EXPECT_FALSE(YUVVector(*other, bits).exact);
    auto limits = std::make_unique<YUV>();
    limits->y_min8 = 16, limits->y_max8 = 235, limits->y_min16 = 4096, limits->y_max16 = 60160;
    const YUVVector held(*limits, bits);
    EXPECT_TRUE(held.exact);
    __m128i y, u, v;
    const int top = bits == 8 ? 255 : 65535;
    held.rgb_to_yuv(_mm_setr_epi32(0, top, 0, top), _mm_setr_epi32(0, top, 0, top), _mm_setr_epi32(0, top, 0, top), y, u, v);
    const Lanes ly = lanes(y);
    EXPECT_EQ(ly.v[0], limits->y_min16 * (bits == 16) + limits->y_min8 * (bits == 8));
    EXPECT_EQ(ly.v[1], limits->y_max16 * (bits == 16) + limits->y_max8 * (bits == 8));
  }
}


#ifdef NRV_HAVE_AVX512_PATHS
// The sixteen-pixel forms, where the processor runs them, against the
// object's own conversions.

struct Lanes16 {
  alignas(64) int v[16];
};

// Forward conversion of every 8-bit triple: R and G fixed per call, B over
// sixteen values from b.
NRV_AVX512 void forward16(const YUVVector512& vec, int r, int g, int b, Lanes16& y, Lanes16& u, Lanes16& v) {
  const __m512i bs = _mm512_add_epi32(_mm512_set1_epi32(b), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                11, 12, 13, 14, 15));
  __m512i oy, ou, ov;
  vec.rgb_to_yuv(_mm512_set1_epi32(r), _mm512_set1_epi32(g), bs, oy, ou, ov);
  _mm512_store_si512(y.v, oy), _mm512_store_si512(u.v, ou), _mm512_store_si512(v.v, ov);
}

NRV_AVX512 void back16(const YUVVector512& vec, int y, int u, int v, bool centred, Lanes16& r, Lanes16& g,
                       Lanes16& b) {
  const __m512i vs = _mm512_add_epi32(_mm512_set1_epi32(v), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                11, 12, 13, 14, 15));
  __m512i orr, og, ob;
  if (centred)
    vec.yuv_to_rgb_centred(_mm512_set1_epi32(y), _mm512_set1_epi32(u - 128),
                           _mm512_sub_epi32(vs, _mm512_set1_epi32(128)), orr, og, ob);
  else vec.yuv_to_rgb(_mm512_set1_epi32(y), _mm512_set1_epi32(u), vs, orr, og, ob);
  _mm512_store_si512(r.v, orr), _mm512_store_si512(g.v, og), _mm512_store_si512(b.v, ob);
}

NRV_AVX512 void look_bytes64(const uint8_t* table, const uint8_t* index, uint8_t* out) {
  __m512i t[4];
  for (int k = 0; k < 4; k++) t[k] = _mm512_loadu_si512(table + 64 * k);
  _mm512_storeu_si512(out, YUVVector512::look_bytes(t, _mm512_loadu_si512(index)));
}

// Every byte value looked up, in every position of the register, in a
// table of scattered entries.
TEST(YUVVector512, LooksEveryByteUp) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  uint8_t table[256];
  std::mt19937 random(5);
  for (int i = 0; i < 256; i++) table[i] = (uint8_t)random();
  for (int shift = 0; shift < 64; shift += 13)
    for (int from = 0; from < 256; from += 64) {
      uint8_t index[64], out[64];
      for (int l = 0; l < 64; l++) index[l] = (uint8_t)(from + (l + shift) % 64);
      look_bytes64(table, index, out);
      for (int l = 0; l < 64; l++) ASSERT_EQ(out[l], table[index[l]]) << "byte " << (int)index[l] << " lane " << l;
    }
}

TEST(YUVVector512, EightBitConversionsMatchTheTablesForEveryValue) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  const YUV& t = YUV::yuv;
  const YUVVector512 vec(t);
  ASSERT_TRUE(vec.exact);
  Lanes16 a, b, c;
  for (int r = 0; r < 256; r++)
    for (int g = 0; g < 256; g++)
      for (int bl = 0; bl < 256; bl += 16) {
        forward16(vec, r, g, bl, a, b, c);
        for (int k = 0; k < 16; k++) {
          int ey, eu, ev;
          t.rgb_to_yuv_8(r, g, bl + k, ey, eu, ev);
          ASSERT_EQ(a.v[k], ey) << r << " " << g << " " << bl + k;
          ASSERT_EQ(b.v[k], eu) << r << " " << g << " " << bl + k;
          ASSERT_EQ(c.v[k], ev) << r << " " << g << " " << bl + k;
        }
      }
  for (bool centred : {false, true})
    for (int y = 0; y < 256; y++)
      for (int u = 0; u < 256; u++)
        for (int v = 0; v < 256; v += 16) {
          back16(vec, y, u, v, centred, a, b, c);
          for (int k = 0; k < 16; k++) {
            int er, eg, eb;
            t.yuv_to_rgb_8(er, eg, eb, y, u, v + k);
            ASSERT_EQ(a.v[k], er) << y << " " << u << " " << v + k << " centred " << centred;
            ASSERT_EQ(b.v[k], eg) << y << " " << u << " " << v + k << " centred " << centred;
            ASSERT_EQ(c.v[k], eb) << y << " " << u << " " << v + k << " centred " << centred;
          }
        }
}

// The fused forms, in the host's form, of every 8-bit triple forward (U and
// V less 128) and every Y with every U and V back.
NRV_AVX512 void forward16_fused(const YUVVector512& vec, int r, int g, int b, Lanes16& y, Lanes16& u, Lanes16& v) {
  const __m512i bs = _mm512_add_epi32(_mm512_set1_epi32(b), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                11, 12, 13, 14, 15));
  __m512i oy, ou, ov;
  vec.rgb_to_yuv_centred_fused<YUVVector512::fused_form_host>(_mm512_set1_epi32(r), _mm512_set1_epi32(g), bs, oy,
                                                              ou, ov);
  _mm512_store_si512(y.v, oy), _mm512_store_si512(u.v, ou), _mm512_store_si512(v.v, ov);
}

NRV_AVX512 void back16_fused(const YUVVector512& vec, int y, int u, int v, Lanes16& r, Lanes16& g, Lanes16& b) {
  const __m512i vs = _mm512_add_epi32(_mm512_set1_epi32(v - 128), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                                      10, 11, 12, 13, 14, 15));
  __m512i orr, og, ob;
  vec.yuv_to_rgb_centred_fused(_mm512_set1_epi32(y), _mm512_set1_ps((float)(u - 128)), _mm512_cvtepi32_ps(vs), orr,
                               og, ob);
  _mm512_store_si512(r.v, orr), _mm512_store_si512(g.v, og), _mm512_store_si512(b.v, ob);
}

TEST(YUVVector512, FusedFormsMatchTheTablesForEveryValue) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  const YUV& t = YUV::yuv;
  const YUVVector512 vec(t);
  ASSERT_TRUE(vec.fused);
  ASSERT_EQ(vec.fused_form, YUVVector512::fused_form_host);
  Lanes16 a, b, c;
  for (int r = 0; r < 256; r++)
    for (int g = 0; g < 256; g++)
      for (int bl = 0; bl < 256; bl += 16) {
        forward16_fused(vec, r, g, bl, a, b, c);
        for (int k = 0; k < 16; k++) {
          int ey, eu, ev;
          t.rgb_to_yuv_8(r, g, bl + k, ey, eu, ev);
          ASSERT_EQ(a.v[k], ey) << r << " " << g << " " << bl + k;
          ASSERT_EQ(b.v[k], eu - 128) << r << " " << g << " " << bl + k;
          ASSERT_EQ(c.v[k], ev - 128) << r << " " << g << " " << bl + k;
        }
      }
  for (int y = 0; y < 256; y++)
    for (int u = 0; u < 256; u++)
      for (int v = 0; v < 256; v += 16) {
        back16_fused(vec, y, u, v, a, b, c);
        for (int k = 0; k < 16; k++) {
          int er, eg, eb;
          t.yuv_to_rgb_8(er, eg, eb, y, u, v + k);
          ASSERT_EQ(a.v[k], er) << y << " " << u << " " << v + k;
          ASSERT_EQ(b.v[k], eg) << y << " " << u << " " << v + k;
          ASSERT_EQ(c.v[k], eb) << y << " " << u << " " << v + k;
        }
      }
}

// The fused forward form with U and V at their centre, as it is and as the
// saturating packs store it (Bytes, which leaves limits of 0 and 255 to the
// packs), against the tables of every 8-bit triple: the host's conversion,
// and one whose luma is held to 16 .. 235 (limits the packs do not give).
template <unsigned Form, bool Bytes>
NRV_AVX512 void forward16_plain(const YUVVector512& vec, int r, int g, int b, Lanes16& y, Lanes16& u, Lanes16& v,
                                uint8_t bytes[64]) {
  const __m512i bs = _mm512_add_epi32(_mm512_set1_epi32(b), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                11, 12, 13, 14, 15));
  __m512i oy, ou, ov;
  vec.rgb_to_yuv_fused<Form, Bytes>(_mm512_set1_epi32(r), _mm512_set1_epi32(g), bs, oy, ou, ov);
  _mm512_store_si512(y.v, oy), _mm512_store_si512(u.v, ou), _mm512_store_si512(v.v, ov);
  YUVVector512::store_rgb8_clamped<4>(bytes, bytes, oy, ou, ov);
}

template <unsigned Form>
std::string plain_fused_difference(const YUV& t) {
  const YUVVector512 vec(t);
  if (!vec.fused) return "not fused";
  if (vec.fused_form != Form) return "fused form " + std::to_string(vec.fused_form);
  Lanes16 a, b, c;
  alignas(64) uint8_t bytes[64] = {};
  for (bool packed : {false, true})
    for (int r = 0; r < 256; r++)
      for (int g = 0; g < 256; g++)
        for (int bl = 0; bl < 256; bl += 16) {
          if (packed) forward16_plain<Form, true>(vec, r, g, bl, a, b, c, bytes);
          else forward16_plain<Form, false>(vec, r, g, bl, a, b, c, bytes);
          for (int k = 0; k < 16; k++) {
            int want[3];
            t.rgb_to_yuv_8(r, g, bl + k, want[0], want[1], want[2]);
            const int got[3] = {packed ? bytes[4 * k] : a.v[k], packed ? bytes[4 * k + 1] : b.v[k],
                                packed ? bytes[4 * k + 2] : c.v[k]};
            for (int o = 0; o < 3; o++)
              if (got[o] != want[o])
                return std::string(packed ? "packed " : "") + "RGB " + std::to_string(r) + " " + std::to_string(g) +
                       " " + std::to_string(bl + k) + " output " + std::to_string(o) + ": " + std::to_string(got[o]) +
                       " against " + std::to_string(want[o]);
          }
        }
  return "";
}

TEST(YUVVector512, PlainFusedForwardMatchesTheTablesForEveryTriple) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  EXPECT_EQ(plain_fused_difference<YUVVector512::fused_form_host>(YUV::yuv), "");
  YUV limited;
  limited.y_min8 = 16, limited.y_max8 = 235;
  // Luma held at both ends besides the host's form.
  EXPECT_EQ(plain_fused_difference<YUVVector512::fused_form_host | 1u << 9 | 1u << 12>(limited), "");
}

// One table entry off, in any of the thirteen tables, and the fused forms
// are not offered.
TEST(YUVVector512, FusedFormsNoticeTablesTheyDoNotReproduce) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  for (int which = 0; which < 13; which++) {
    SCOPED_TRACE(which);
    auto other = std::make_unique<YUV>();
    int* tables[13] = {other->r_to_y8, other->g_to_y8, other->b_to_y8, other->r_to_u8, other->g_to_u8,
                       other->b_to_u8, other->r_to_v8, other->g_to_v8, other->b_to_v8, other->v_to_r8,
                       other->u_to_g8, other->v_to_g8, other->u_to_b8};
    // An entry whose change moves the result: the back tables by a whole
    // step, the forward ones by one.
    tables[which][(which * 37 + 11) % 256] += which >= 9 ? 65536 : 1;
    EXPECT_FALSE(YUVVector512(*other).fused);
  }
  // Limits that the sums pass take another form than the host's.
  auto limits = std::make_unique<YUV>();
  limits->y_min8 = 16, limits->y_max8 = 235;
  const YUVVector512 held(*limits);
  EXPECT_NE(held.fused_form, YUVVector512::fused_form_host);
}

template <int N>
NRV_AVX512 void float_round_trip(const YUVFloat512& vec, const float* in, const float* alpha, float* moved,
                                 float* converted) {
  __m512 r, g, b, y, u, v;
  YUVFloat512::load_rgbf<N>(in, r, g, b);
  YUVFloat512::store_rgbf<N>(moved, alpha, r, g, b);
  vec.rgb_to_yuv(r, g, b, y, u, v);
  // Y, U and V of the sixteen pixels, then back.
  YUVFloat512::store_rgbf<N>(converted, alpha, y, u, v);
  vec.yuv_to_rgb(y, u, v, r, g, b);
  YUVFloat512::store_rgbf<N>(converted + 16 * N, alpha, r, g, b);
}

// Loads and stores move every component to its place; the conversions give
// the object's float conversions bit for bit.
TEST(YUVFloat512, MovesPixelsAndConvertsAsTheObject) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  const YUV& t = YUV::yuv;
  const YUVFloat512 vec(t);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-0.25f, 1.25f);
  for (int n : {3, 4}) {
    for (int round = 0; round < 2000; round++) {
      float in[64], alpha[64], moved[64], converted[128];
      for (int i = 0; i < 64; i++) in[i] = sample(random), alpha[i] = sample(random);
      if (n == 3) float_round_trip<3>(vec, in, alpha, moved, converted);
      else float_round_trip<4>(vec, in, alpha, moved, converted);
      for (int k = 0; k < 16; k++) {
        for (int c = 0; c < 3; c++) ASSERT_EQ(moved[k * n + c], in[k * n + c]) << n << " pixel " << k;
        if (n == 4) { ASSERT_EQ(moved[k * 4 + 3], alpha[k * 4 + 3]) << "alpha of pixel " << k; }
        float y, u, v, r, g, b;
        t.rgb_to_yuv_f(in[k * n], in[k * n + 1], in[k * n + 2], y, u, v);
        t.yuv_to_rgb_f(r, g, b, y, u, v);
        const float want[6] = {y, u, v, r, g, b};
        for (int c = 0; c < 6; c++) {
          const float got = converted[(c / 3) * 16 * n + k * n + c % 3];
          ASSERT_EQ(std::memcmp(&got, &want[c], sizeof got), 0) << n << " pixel " << k << " value " << c;
        }
      }
    }
  }
}

NRV_AVX512 void split_rgbf_lanes(const float* in, float* out) {
  __m512 r, g, b;
  YUVFloat512::split_rgbf(_mm512_loadu_ps(in), _mm512_loadu_ps(in + 16), _mm512_loadu_ps(in + 32), r, g, b);
  _mm512_storeu_ps(out, r);
  _mm512_storeu_ps(out + 16, g);
  _mm512_storeu_ps(out + 32, b);
}

// The split of three registers puts component c of pixel k in lane k of
// register c: every float of the 48 lands once, in its place.
TEST(YUVFloat512, SplitsThreeRegistersOfPixels) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  float in[48], out[48];
  for (int i = 0; i < 48; i++) in[i] = (float)i;
  split_rgbf_lanes(in, out);
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 16; k++) EXPECT_EQ(out[16 * c + k], (float)(3 * k + c)) << "component " << c << " pixel " << k;
}

// Sixteen pixels of n floats split into a register per component and
// joined back: lanes[16 c + k] is component c of pixel k, joined[] the
// 16 n floats the join gives.
template <int N>
NRV_AVX512 void split_and_join(const float* in, float* lanes, float* joined) {
  __m512 x[N], c[4], y[N];
  for (int k = 0; k < N; k++) x[k] = _mm512_loadu_ps(in + 16 * k);
  if constexpr (N == 3) {
    YUVFloat512::split_rgbf(x[0], x[1], x[2], c[0], c[1], c[2]);
    YUVFloat512::join_rgbf(c[0], c[1], c[2], y);
  } else {
    YUVFloat512::split_rgbaf(x[0], x[1], x[2], x[3], c[0], c[1], c[2], c[3]);
    YUVFloat512::join_rgbaf(c[0], c[1], c[2], c[3], y);
  }
  for (int k = 0; k < N; k++) _mm512_storeu_ps(lanes + 16 * k, c[k]), _mm512_storeu_ps(joined + 16 * k, y[k]);
}

// The split of 4-float pixels puts each component in its lane, and the
// joins of both sizes give back the floats split, bit for bit (no-numbers
// and -0 among them: the joins only move them).
TEST(YUVFloat512, SplitsAndJoinsRegistersOfPixels) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  for (int n : {3, 4}) {
    float in[64], lanes[64], joined[64];
    for (int i = 0; i < 16 * n; i++) in[i] = (float)i;
    in[5] = -0.0f, in[17] = std::numeric_limits<float>::quiet_NaN(), in[40] = -std::numeric_limits<float>::infinity();
    if (n == 3) split_and_join<3>(in, lanes, joined);
    else split_and_join<4>(in, lanes, joined);
    for (int c = 0; c < n; c++)
      for (int k = 0; k < 16; k++)
        EXPECT_EQ(std::memcmp(&lanes[16 * c + k], &in[n * k + c], 4), 0) << n << " component " << c << " pixel " << k;
    EXPECT_EQ(std::memcmp(joined, in, 4 * 16 * n), 0) << n << " floats a pixel";
  }
}
#endif

}  // namespace
