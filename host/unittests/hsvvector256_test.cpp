// The 256-bit forms of the HSV conversions and of the 8-bit YUV
// conversions against HSV::rgb_to_hsv, HSV::hsv_to_rgb and the host's
// tables, and their divisions by constants against the quotient, for every
// value they are said to be exact on.  Skipped on processors without AVX2.
#include "hsvvector256.h"
#include "yuv.h"
#include "yuvvector256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#ifdef NRV_HAVE_AVX2_PATHS

namespace {

bool same(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return memcmp(&a, &b, sizeof(float)) == 0;
}

uint32_t bits_of(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// A small linear congruential source of test values.
struct Source {
  uint32_t seed;
  uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
};

NRV_AVX2 void to_hsv8(const float* r, const float* g, const float* b, float* h, float* s, float* v) {
  __m256 vh, vs, vv;
  hsvvector256::rgb_to_hsv(_mm256_loadu_ps(r), _mm256_loadu_ps(g), _mm256_loadu_ps(b), vh, vs, vv);
  _mm256_storeu_ps(h, vh), _mm256_storeu_ps(s, vs), _mm256_storeu_ps(v, vv);
}

// The three back conversions: hsv_to_rgb, hsv_to_rgb_wrapped and
// hsv_to_rgb_within<true> (for normal hues only).
enum class Back { Any, Wrapped, Normal };

NRV_AVX2 void to_rgb8(Back form, const float* h, const float* s, const float* v, float* r, float* g, float* b) {
  __m256 vr, vg, vb;
  const __m256 vh = _mm256_loadu_ps(h), vs = _mm256_loadu_ps(s), vv = _mm256_loadu_ps(v);
  if (form == Back::Any) hsvvector256::hsv_to_rgb(vr, vg, vb, vh, vs, vv);
  else if (form == Back::Wrapped) hsvvector256::hsv_to_rgb_wrapped(vr, vg, vb, vh, vs, vv);
  else hsvvector256::hsv_to_rgb_within<true>(vr, vg, vb, vh, vs, vv);
  _mm256_storeu_ps(r, vr), _mm256_storeu_ps(g, vg), _mm256_storeu_ps(b, vb);
}

// Eight values at a time back through form against HSV::hsv_to_rgb.
void expect_back_matches(Back form, const float* h, const float* s, const float* v) {
  float r[8], g[8], b[8];
  to_rgb8(form, h, s, v, r, g, b);
  for (int k = 0; k < 8; k++) {
    float er, eg, eb;
    HSV::hsv_to_rgb(er, eg, eb, h[k], s[k], v[k]);
    ASSERT_TRUE(same(r[k], er) && same(g[k], eg) && same(b[k], eb))
        << std::hexfloat << h[k] << " " << s[k] << " " << v[k] << ": " << r[k] << " " << g[k] << " " << b[k];
  }
}

// How many of the floats with bit patterns first .. last give a quotient by
// 60 other than h / 60 (Normal: sixtieth_normal in place of sixtieth); the
// first such in *wrong.
template <bool Normal>
NRV_AVX2 uint64_t quotient_misses(uint32_t first, uint32_t last, float* wrong) {
  uint64_t misses = 0;
  const __m256i step = _mm256_set1_epi32(8);
  __m256i bits = _mm256_add_epi32(_mm256_set1_epi32((int)first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (uint64_t at = first; at <= last; at += 8, bits = _mm256_add_epi32(bits, step)) {
    const __m256 h = _mm256_castsi256_ps(bits);
    const __m256 quotient = _mm256_div_ps(h, _mm256_set1_ps(60.0f));
    const __m256 tried = Normal ? hsvvector256::sixtieth_normal(h) : hsvvector256::sixtieth(h);
    // Bits compared, so that a zero of the other sign counts as a miss.
    int differ = _mm256_movemask_ps(_mm256_castsi256_ps(
                     _mm256_cmpeq_epi32(_mm256_castps_si256(tried), _mm256_castps_si256(quotient)))) ^
                 0xff;
    if (last - at < 7) differ &= (1 << (last - at + 1)) - 1;
    if (differ) {
      if (!misses) {
        alignas(32) float hs[8];
        _mm256_store_ps(hs, h);
        *wrong = hs[__builtin_ctz(differ)];
      }
      misses += __builtin_popcount(differ);
    }
  }
  return misses;
}

uint64_t sixtieth_misses(uint32_t first, uint32_t last, float* wrong) {
  return quotient_misses<false>(first, last, wrong);
}
uint64_t normal_sixtieth_misses(uint32_t first, uint32_t last, float* wrong) {
  return quotient_misses<true>(first, last, wrong);
}

NRV_AVX2 void units8(const int* k, int max, float* out) {
  _mm256_storeu_ps(out, hsvvector256::unit_from_component(_mm256_loadu_si256((const __m256i*)k), max));
}

// unit_from_byte<C> of eight packed pixels whose byte C runs from first.
template <int C>
NRV_AVX2 void units_of_bytes(int first, float* out) {
  alignas(32) uint8_t bytes[32];
  for (int i = 0; i < 32; i++) bytes[i] = (uint8_t)(i % 4 == C ? first + i / 4 : 0x5a + i);
  _mm256_storeu_ps(out, hsvvector256::unit_from_byte<C>(_mm256_load_si256((const __m256i*)bytes)));
}

// Every byte in each of the four places of a pixel, among other bytes.
TEST(HSVVector256, UnitsFromBytesGiveTheQuotient) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  void (*const forms[4])(int, float*) = {units_of_bytes<0>, units_of_bytes<1>, units_of_bytes<2>, units_of_bytes<3>};
  for (int c = 0; c < 4; c++)
    for (int first = 0; first < 256; first += 8) {
      float q[8];
      forms[c](first, q);
      for (int i = 0; i < 8; i++) ASSERT_TRUE(same(q[i], (float)(first + i) / 255.0f)) << "byte " << c << ": " << first + i;
    }
}

// The divisions by constants on every value they meet: components 0 .. 255
// and 0 .. 65535 and their negatives (chroma less its centre) over their
// maximum, every float hue from 0 up to 360 by sixtieth, and 0 and every
// float from 2^-100 up to 360 by sixtieth_normal.
TEST(HSVVector256, DivisionsByConstantsGiveTheQuotient) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  for (int max : {255, 65535})
    for (int first = -max; first <= max; first += 8) {
      int k[8];
      float q[8];
      for (int i = 0; i < 8; i++) k[i] = std::min(first + i, max);
      units8(k, max, q);
      for (int i = 0; i < 8; i++) ASSERT_TRUE(same(q[i], (float)k[i] / (float)max)) << k[i] << " / " << max;
    }
  float wrong = 0;
  EXPECT_EQ(sixtieth_misses(0, bits_of(360.0f), &wrong), 0u) << "first at " << wrong;
  EXPECT_EQ(normal_sixtieth_misses(0, 0, &wrong), 0u);
  EXPECT_EQ(normal_sixtieth_misses(bits_of(0x1p-100f), bits_of(360.0f), &wrong), 0u) << "first at " << wrong;
}

TEST(HSVVector256, MatchesTheConversionsBitForBit) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float special[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-30f, -1e-30f, 2.5f, -0.25f, inf, -inf, nan, 1e30f, 1e-40f};
  const int specials = sizeof(special) / sizeof(special[0]);
  Source src{5};
  auto value = [&]() {
    const uint32_t k = src.next() % 16;
    if (k < 2) return special[src.next() % specials];
    if (k < 7) return (float)(src.next() % 256) / 255.0f;  // 8-bit levels, many ties
    return (float)(src.next() % 30000) / 20000.0f - 0.25f;
  };
  for (int i = 0; i < 120000; i++) {
    float r[8], g[8], b[8], h[8], s[8], v[8];
    for (int k = 0; k < 8; k++) {
      r[k] = value(), g[k] = value(), b[k] = value();
      if (i % 5 == 0) g[k] = r[k];
      if (i % 7 == 0) b[k] = g[k] = r[k];
    }
    to_hsv8(r, g, b, h, s, v);
    for (int k = 0; k < 8; k++) {
      float eh, es, ev;
      HSV::rgb_to_hsv(r[k], g[k], b[k], eh, es, ev);
      ASSERT_TRUE(same(h[k], eh) && same(s[k], es) && same(v[k], ev))
          << r[k] << " " << g[k] << " " << b[k] << ": " << h[k] << " " << s[k] << " " << v[k];
    }
    // Back, from the hues found and from others: all within the vector
    // range now and then (a single far hue sends all eight the other way),
    // tiny ones, -0, and far or no numbers.
    for (int k = 0; k < 8; k++) {
      if (i % 3 == 1) h[k] = (float)((int)(src.next() % 7200) - 3600) * 0.0999f;
      if (i % 17 == 4) h[k] = (src.next() % 3 == 0) ? 1e-39f * (float)(src.next() % 100) : -0.0f;
      if (i % 29 == 5) h[k] = special[src.next() % specials] * 360.0f;
      if (i % 13 == 3) s[k] = special[src.next() % specials];
    }
    expect_back_matches(Back::Any, h, s, v);
  }
}

// The back conversions for hues already within 0 up to 360 against
// HSV::hsv_to_rgb.  Wrapped: hues across that range and at its ends (-0,
// tiny ones, the floats around 360 and 360 itself), now and then one
// outside or no number, which sends all eight through hsv_to_rgb; greys of
// either zero with hues of every sector; saturations and values of 8-bit
// levels, beyond 0 .. 1 and far out.  Normal: only hues that normal_hues
// takes, at the ends of their span and across it.
TEST(HSVVector256, BackConversionsWithinAWholeTurnMatchBitForBit) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float below360 = std::nextafter(360.0f, 0.0f);
  const float ends[] = {0.0f,   -0.0f,   below360, 360.0f,    60.0f, 120.0f, 180.0f, 240.0f, 300.0f,
                        std::nextafter(60.0f, 0.0f), 0x1p-100f, std::nextafter(0x1p-100f, 1.0f), 1e-20f};
  const float tiny[] = {1e-40f, 0x1p-101f, 1e-35f, std::nextafter(0x1p-100f, 0.0f)};
  const float outside[] = {std::nextafter(360.0f, 361.0f), -1.0f, 720.5f, -359.0f, 1e30f, inf, -inf, nan, -1e-40f};
  const float amounts[] = {0.0f, -0.0f, 1.0f, 0.5f, 1.5f, -0.25f, 1e30f, inf, nan, 1e-40f};
  const int n_ends = sizeof(ends) / sizeof(ends[0]);
  Source src{9};
  auto amount = [&]() {
    const uint32_t k = src.next() % 8;
    if (k == 0) return amounts[src.next() % (sizeof(amounts) / sizeof(amounts[0]))];
    if (k < 5) return (float)(src.next() % 256) / 255.0f;
    return (float)(src.next() % 1000000) / 999999.0f;
  };
  for (Back form : {Back::Wrapped, Back::Normal}) {
    for (int i = 0; i < 300000; i++) {
      float h[8], s[8], v[8];
      for (int k = 0; k < 8; k++) {
        const uint32_t pick = src.next() % 16;
        if (pick == 0) h[k] = ends[src.next() % n_ends];
        else h[k] = (float)(src.next() % 3600000) / 10000.0f;
        s[k] = src.next() % 6 == 0 ? (src.next() % 2 ? 0.0f : -0.0f) : amount();
        v[k] = amount();
        // The normal form takes values that are numbers with its grey.
        if (form == Back::Normal && !std::isfinite(v[k])) v[k] = 0.75f;
        if (form == Back::Normal && !std::isfinite(s[k])) s[k] = 0.25f;
      }
      if (form == Back::Wrapped && i % 11 == 0) h[src.next() % 8] = outside[src.next() % 9];
      if (form == Back::Wrapped && i % 13 == 0) h[src.next() % 8] = tiny[src.next() % 4];
      expect_back_matches(form, h, s, v);
    }
  }
}

NRV_AVX2 int normal_hues8(const uint32_t* bits) {
  return _mm256_movemask_ps(hsvvector256::normal_hues(_mm256_loadu_ps((const float*)bits)));
}

// normal_hues against its definition (0 of either sign, or 2^-100 .. 360)
// on the floats around each end and on a sweep of every bit pattern with a
// stride prime to 8.
TEST(HSVVector256, NormalHuesAreThoseOfTheirSpan) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  auto normal = [](uint32_t u) {
    float f;
    memcpy(&f, &u, sizeof f);
    return f == 0.0f || (f >= 0x1p-100f && f <= 360.0f);
  };
  std::vector<uint32_t> tried;
  for (float end : {0.0f, 0x1p-100f, 360.0f, std::numeric_limits<float>::infinity()})
    for (int d = -40; d <= 40; d++) {
      tried.push_back(bits_of(end) + (uint32_t)d);
      tried.push_back((bits_of(end) | 0x80000000u) + (uint32_t)d);
    }
  for (uint64_t u = 0; u <= 0xffffffffu; u += 65521) tried.push_back((uint32_t)u);
  while (tried.size() % 8) tried.push_back(0x7fc00000u);
  for (size_t i = 0; i < tried.size(); i += 8) {
    const int got = normal_hues8(&tried[i]);
    for (int l = 0; l < 8; l++) {
      float f;
      memcpy(&f, &tried[i + l], sizeof f);
      ASSERT_EQ((got >> l) & 1, normal(tried[i + l]) ? 1 : 0) << std::hexfloat << f;
    }
  }
}

struct Lanes8 {
  alignas(32) int v[8];
};

NRV_AVX2 void forward8(const YUVVector256& vec, int r, int g, int b, Lanes8& y, Lanes8& u, Lanes8& v) {
  __m256i oy, ou, ov;
  vec.rgb_to_yuv(_mm256_set1_epi32(r), _mm256_set1_epi32(g),
                 _mm256_add_epi32(_mm256_set1_epi32(b), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)), oy, ou, ov);
  _mm256_store_si256((__m256i*)y.v, oy), _mm256_store_si256((__m256i*)u.v, ou), _mm256_store_si256((__m256i*)v.v, ov);
}

NRV_AVX2 void back8(const YUVVector256& vec, int y, int u, int v, Lanes8& r, Lanes8& g, Lanes8& b) {
  __m256i orr, og, ob;
  vec.yuv_to_rgb(_mm256_set1_epi32(y), _mm256_set1_epi32(u),
                 _mm256_add_epi32(_mm256_set1_epi32(v), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)), orr, og, ob);
  _mm256_store_si256((__m256i*)r.v, orr), _mm256_store_si256((__m256i*)g.v, og), _mm256_store_si256((__m256i*)b.v, ob);
}

NRV_AVX2_FMA void forward8_fused(const YUVVector256& vec, int r, int g, int b, Lanes8& y, Lanes8& u, Lanes8& v) {
  const __m256i ri = _mm256_set1_epi32(r), gi = _mm256_set1_epi32(g);
  const __m256i bi = _mm256_add_epi32(_mm256_set1_epi32(b), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  __m256i oy, ou, ov;
  vec.rgb_to_yuv_fused(_mm256_cvtepi32_ps(ri), _mm256_cvtepi32_ps(gi), _mm256_cvtepi32_ps(bi), ri, bi, oy, ou, ov);
  _mm256_store_si256((__m256i*)y.v, oy), _mm256_store_si256((__m256i*)u.v, ou), _mm256_store_si256((__m256i*)v.v, ov);
}

// Every 8-bit RGB triple through forward (eight values of B a call, from the
// one given) against the tables of t.
template <class Forward>
void expect_every_triple_forward(const YUV& t, const Forward& forward) {
  Lanes8 a, b, c;
  for (int r = 0; r < 256; r++)
    for (int g = 0; g < 256; g++)
      for (int bl = 0; bl < 256; bl += 8) {
        forward(r, g, bl, a, b, c);
        for (int k = 0; k < 8; k++) {
          int ey, eu, ev;
          t.rgb_to_yuv_8(r, g, bl + k, ey, eu, ev);
          ASSERT_TRUE(a.v[k] == ey && b.v[k] == eu && c.v[k] == ev) << r << " " << g << " " << bl + k;
        }
      }
}

// Every 8-bit RGB triple forward and every Y with every U and V back
// against the host's tables.
TEST(YUVVector256, EightBitConversionsMatchTheTablesForEveryValue) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  const YUV& t = YUV::yuv;
  const YUVVector256 vec(t);
  ASSERT_TRUE(vec.exact);
  expect_every_triple_forward(t, [&](int r, int g, int bl, Lanes8& y, Lanes8& u, Lanes8& v) {
    forward8(vec, r, g, bl, y, u, v);
  });
  if (HasFatalFailure()) return;
  Lanes8 a, b, c;
  for (int y = 0; y < 256; y++)
    for (int u = 0; u < 256; u++)
      for (int v = 0; v < 256; v += 8) {
        back8(vec, y, u, v, a, b, c);
        for (int k = 0; k < 8; k++) {
          int er, eg, eb;
          t.yuv_to_rgb_8(er, eg, eb, y, u, v + k);
          ASSERT_TRUE(a.v[k] == er && b.v[k] == eg && c.v[k] == eb) << y << " " << u << " " << v + k;
        }
      }
}

// The forward form that reads its plan's flags (any plan but the host's
// takes it; a plan of 0 says nothing of whole products) on every triple,
// beside the host's plan, which the test above takes.
TEST(YUVVector256, TheForwardFormOfAnyPlanMatchesTheTablesForEveryTriple) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  const YUV& t = YUV::yuv;
  YUVVector256 vec(t);
  ASSERT_EQ(vec.plan, YUVVector256::host_plan);
  vec.plan = 0;
  expect_every_triple_forward(t, [&](int r, int g, int bl, Lanes8& y, Lanes8& u, Lanes8& v) {
    forward8(vec, r, g, bl, y, u, v);
  });
}

// The fused forward form, which the host's own plan takes where the
// processor has fused multiply-adds, on every triple.
TEST(YUVVector256, TheFusedForwardFormMatchesTheTablesForEveryTriple) {
  if (!fma_usable()) GTEST_SKIP() << "no fused multiply-adds here";
  const YUV& t = YUV::yuv;
  const YUVVector256 vec(t);
  ASSERT_TRUE(vec.fused);
  expect_every_triple_forward(t, [&](int r, int g, int bl, Lanes8& y, Lanes8& u, Lanes8& v) {
    forward8_fused(vec, r, g, bl, y, u, v);
  });
}

template <bool Clamp>
NRV_AVX2 void back8_as(const YUVVector256& vec, int y, int u, int v, Lanes8& r, Lanes8& g, Lanes8& b) {
  __m256i orr, og, ob;
  vec.yuv_to_rgb<Clamp>(_mm256_set1_epi32(y), _mm256_set1_epi32(u),
                        _mm256_add_epi32(_mm256_set1_epi32(v), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)), orr, og,
                        ob);
  _mm256_store_si256((__m256i*)r.v, orr), _mm256_store_si256((__m256i*)g.v, og), _mm256_store_si256((__m256i*)b.v, ob);
}

// The way back by the whole steps in integers, by the floor of each whole
// step in floats and by the integer terms, held to 0..255 and unheld, for
// every pair of U and V with Y at and near the ends and between: the
// unheld results are the sums of the host's tables shifted, the held ones
// those clamped.
TEST(YUVVector256, EveryFormOfTheWayBackMatchesTheTablesForEveryChromaPair) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  const YUV& t = YUV::yuv;
  YUVVector256 vec(t);
  ASSERT_TRUE(vec.exact);
  // The host's coefficients have a floor form and integer steps.
  ASSERT_TRUE(vec.floor_back);
  ASSERT_TRUE(vec.step_back);
  const int ys[] = {0, 1, 2, 77, 128, 200, 253, 254, 255};
  Lanes8 a, b, c;
  struct Form {
    bool floor_back, step_back;
    const char* name;
  };
  for (Form form : {Form{true, true, "steps "}, Form{true, false, "floor "}, Form{false, false, "terms "}}) {
    vec.floor_back = form.floor_back, vec.step_back = form.step_back;
    for (bool clamp : {true, false})
      for (int y : ys)
        for (int u = 0; u < 256; u++)
          for (int v = 0; v < 256; v += 8) {
            if (clamp) back8_as<true>(vec, y, u, v, a, b, c);
            else back8_as<false>(vec, y, u, v, a, b, c);
            for (int k = 0; k < 8; k++) {
              int e[3] = {(t.y_to_rgb8[y] + t.v_to_r8[v + k]) >> 16,
                          (t.y_to_rgb8[y] + t.u_to_g8[u] + t.v_to_g8[v + k]) >> 16,
                          (t.y_to_rgb8[y] + t.u_to_b8[u]) >> 16};
              if (clamp)
                for (int& x : e) x = std::min(std::max(x, 0), 255);
              ASSERT_TRUE(a.v[k] == e[0] && b.v[k] == e[1] && c.v[k] == e[2])
                  << form.name << (clamp ? "held " : "unheld ") << y << " " << u << " "
                  << v + k << ": " << a.v[k] << " " << b.v[k] << " " << c.v[k];
            }
          }
  }
}

template <int N>
NRV_AVX2 void through_lanes8(const uint8_t* in, uint8_t* out, int* lanes) {
  __m256i c0, c1, c2;
  YUVVector256::load_rgb8<N>(in, c0, c1, c2);
  _mm256_storeu_si256((__m256i*)lanes, c0);
  _mm256_storeu_si256((__m256i*)(lanes + 8), c1);
  _mm256_storeu_si256((__m256i*)(lanes + 16), c2);
  YUVVector256::store_rgb8<N>(out, c0, c1, c2);
}

// Eight pixels of 3 and 4 bytes into lanes and back: every byte in its
// lane, the 3-byte form writing its 24 bytes and no more, the 4-byte form
// keeping the fourth bytes where it stores.
TEST(YUVVector256, PixelsGoIntoLanesAndBack) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  uint8_t in[40], out[40];
  for (int i = 0; i < 40; i++) in[i] = (uint8_t)(i * 37 + 5);
  int lanes[24];
  memset(out, 0xee, sizeof out);
  through_lanes8<3>(in, out, lanes);
  for (int k = 0; k < 8; k++)
    for (int c = 0; c < 3; c++) ASSERT_EQ(lanes[8 * c + k], in[3 * k + c]) << "pixel " << k << " byte " << c;
  for (int i = 0; i < 40; i++) ASSERT_EQ(out[i], i < 24 ? in[i] : 0xee) << "byte " << i;
  memset(out, 0xee, sizeof out);
  through_lanes8<4>(in, out, lanes);
  for (int k = 0; k < 8; k++)
    for (int c = 0; c < 3; c++) ASSERT_EQ(lanes[8 * c + k], in[4 * k + c]) << "pixel " << k << " byte " << c;
  for (int i = 0; i < 40; i++) ASSERT_EQ(out[i], i < 32 && i % 4 != 3 ? in[i] : 0xee) << "byte " << i;
}

NRV_AVX2 void yuv_to_hsv8(const YUVVector256& vec, const int* y, const int* u, const int* v, float* h, float* s,
                          float* va) {
  __m256 vh, vs, vv;
  hsvvector256::yuv8_to_hsv(vec, _mm256_loadu_si256((const __m256i*)y), _mm256_loadu_si256((const __m256i*)u),
                            _mm256_loadu_si256((const __m256i*)v), vh, vs, vv);
  _mm256_storeu_ps(h, vh), _mm256_storeu_ps(s, vs), _mm256_storeu_ps(va, vv);
}

NRV_AVX2 void hsv_to_yuv8(const YUVVector256& vec, const float* h, const float* s, const float* va, int* y, int* u,
                          int* v) {
  __m256i vy, vu, vv;
  hsvvector256::hsv_to_yuv8(vec, vy, vu, vv, _mm256_loadu_ps(h), _mm256_loadu_ps(s), _mm256_loadu_ps(va));
  _mm256_storeu_si256((__m256i*)y, vy), _mm256_storeu_si256((__m256i*)u, vu), _mm256_storeu_si256((__m256i*)v, vv);
}

// Every 8-bit YUV triple to HSV, and two fifths of them back (half of
// those changed first: hues rotated, saturation and value past the unit, no
// numbers), against HSV::yuv_to_hsv and HSV::hsv_to_yuv.
TEST(HSVVector256, YuvFormsMatchOnEveryEightBitTriple) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  const YUVVector256 vec(YUV::yuv);
  ASSERT_TRUE(vec.exact);
  const float nan = std::nanf("");
  for (int y0 = 0; y0 < 256; y0++)
    for (int u0 = 0; u0 < 256; u0++)
      for (int v0 = 0; v0 < 256; v0 += 8) {
        int y[8], u[8], v[8], oy[8], ou[8], ov[8];
        float h[8], s[8], va[8];
        for (int k = 0; k < 8; k++) y[k] = y0, u[k] = u0, v[k] = v0 + k;
        yuv_to_hsv8(vec, y, u, v, h, s, va);
        for (int k = 0; k < 8; k++) {
          float eh, es, ev;
          HSV::yuv_to_hsv(y[k], u[k], v[k], eh, es, ev, 255);
          ASSERT_TRUE(same(h[k], eh) && same(s[k], es) && same(va[k], ev)) << y[k] << " " << u[k] << " " << v[k];
        }
        if (u0 % 5 > 1) continue;
        if (u0 % 5 == 1) {
          for (int k = 0; k < 8; k++) {
            h[k] = h[k] + 123.25f >= 360 ? h[k] + 123.25f - 360 : h[k] + 123.25f;
            if (k == 3) s[k] = 1.75f;
            if (k == 5) va[k] = -0.5f;
            if (k == 6 && y0 % 7 == 0) va[k] = nan;
          }
        }
        hsv_to_yuv8(vec, h, s, va, oy, ou, ov);
        for (int k = 0; k < 8; k++) {
          int ey, eu, ev;
          HSV::hsv_to_yuv(ey, eu, ev, h[k], s[k], va[k], 255);
          ASSERT_TRUE(oy[k] == ey && ou[k] == eu && ov[k] == ev)
              << h[k] << " " << s[k] << " " << va[k] << ": " << oy[k] << " " << ou[k] << " " << ov[k];
        }
      }
}

}  // namespace

#endif
