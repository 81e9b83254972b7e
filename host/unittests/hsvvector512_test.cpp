// The 512-bit forms of the HSV conversions against HSV::rgb_to_hsv,
// HSV::hsv_to_rgb and the 8-bit YUV forms, and their divisions by constants against the quotient,
// for every value they are said to be exact on.  Skipped on processors
// without AVX-512.
#include "hsvvector512.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#ifdef NRV_HAVE_AVX512_PATHS

namespace {

bool same(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return memcmp(&a, &b, sizeof(float)) == 0;
}

NRV_AVX512 void to_hsv16(const float* r, const float* g, const float* b, float* h, float* s, float* v) {
  __m512 vh, vs, vv;
  hsvvector512::rgb_to_hsv(_mm512_loadu_ps(r), _mm512_loadu_ps(g), _mm512_loadu_ps(b), vh, vs, vv);
  _mm512_storeu_ps(h, vh), _mm512_storeu_ps(s, vs), _mm512_storeu_ps(v, vv);
}

NRV_AVX512 void to_rgb16(const float* h, const float* s, const float* v, float* r, float* g, float* b) {
  __m512 vr, vg, vb;
  hsvvector512::hsv_to_rgb(vr, vg, vb, _mm512_loadu_ps(h), _mm512_loadu_ps(s), _mm512_loadu_ps(v));
  _mm512_storeu_ps(r, vr), _mm512_storeu_ps(g, vg), _mm512_storeu_ps(b, vb);
}

NRV_AVX512 void wrapped_to_rgb16(const float* h, const float* s, const float* v, float* r, float* g, float* b) {
  __m512 vr, vg, vb;
  hsvvector512::hsv_to_rgb_wrapped(vr, vg, vb, _mm512_loadu_ps(h), _mm512_loadu_ps(s), _mm512_loadu_ps(v));
  _mm512_storeu_ps(r, vr), _mm512_storeu_ps(g, vg), _mm512_storeu_ps(b, vb);
}

// How many of the floats with bit patterns first .. last (non-negative
// floats in order) give a sixtieth other than h / 60 (Split: divide_by_split
// by 60 in place of sixtieth); the first such in *wrong.
template <bool Split>
NRV_AVX512 uint64_t quotient_misses(uint32_t first, uint32_t last, float* wrong) {
  uint64_t misses = 0;
  const __m512i step = _mm512_set1_epi32(16);
  __m512i bits = _mm512_add_epi32(_mm512_set1_epi32((int)first),
                                  _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  for (uint64_t at = first; at <= last; at += 16, bits = _mm512_add_epi32(bits, step)) {
    const __m512 h = _mm512_castsi512_ps(bits);
    const __m512 quotient = _mm512_div_ps(h, _mm512_set1_ps(60.0f));
    const __m512 tried = Split ? hsvvector512::divide_by_split(h, hsvvector512::split_reciprocal(60.0))
                               : hsvvector512::sixtieth(h);
    const __mmask16 inside = last - at >= 15 ? (__mmask16)0xffff : (__mmask16)((1u << (last - at + 1)) - 1);
    // Bits compared, so that a zero of the other sign counts as a miss.
    const __mmask16 differ =
        _mm512_mask_cmpneq_epi32_mask(inside, _mm512_castps_si512(tried), _mm512_castps_si512(quotient));
    if (differ) {
      if (!misses) {
        alignas(64) float hs[16];
        _mm512_store_ps(hs, h);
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
uint64_t split_sixtieth_misses(uint32_t first, uint32_t last, float* wrong) {
  return quotient_misses<true>(first, last, wrong);
}

NRV_AVX512 void split_units16(const int* k, int max, float* out) {
  const __m512 x = _mm512_cvtepi32_ps(_mm512_loadu_si512(k));
  _mm512_storeu_ps(out, hsvvector512::divide_by_split(x, hsvvector512::split_reciprocal(max)));
}

NRV_AVX512 void units16(const int* k, int max, float* out) {
  _mm512_storeu_ps(out, hsvvector512::unit_from_component(_mm512_loadu_si512(k), max));
}

NRV_AVX512 void yuv_to_hsv16(const YUVVector512& vec, const int* y, const int* u, const int* v, float* h, float* s,
                             float* va) {
  __m512 vh, vs, vv;
  hsvvector512::yuv8_to_hsv(vec, _mm512_loadu_si512(y), _mm512_loadu_si512(u), _mm512_loadu_si512(v), vh, vs, vv);
  _mm512_storeu_ps(h, vh), _mm512_storeu_ps(s, vs), _mm512_storeu_ps(va, vv);
}

NRV_AVX512 void hsv_to_yuv16(const YUVVector512& vec, const float* h, const float* s, const float* va, int* y, int* u,
                             int* v) {
  __m512i vy, vu, vv;
  hsvvector512::hsv_to_yuv8(vec, vy, vu, vv, _mm512_loadu_ps(h), _mm512_loadu_ps(s), _mm512_loadu_ps(va));
  _mm512_storeu_si512(y, vy), _mm512_storeu_si512(u, vu), _mm512_storeu_si512(v, vv);
}

// Every 8-bit YUV triple to HSV, and two fifths of them back (half of
// those changed first), against HSV::yuv_to_hsv and
// HSV::hsv_to_yuv with the host's tables.
TEST(HSVVector512, YuvFormsMatchOnEveryEightBitTriple) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  const YUVVector512 vec(YUV::yuv);
  if (!vec.exact) GTEST_SKIP() << "the host's tables have no exact vector form";
  const float nan = std::nanf("");
  for (int y0 = 0; y0 < 256; y0++)
    for (int u0 = 0; u0 < 256; u0++)
      for (int v0 = 0; v0 < 256; v0 += 16) {
        int y[16], u[16], v[16], oy[16], ou[16], ov[16];
        float h[16], s[16], va[16];
        for (int k = 0; k < 16; k++) y[k] = y0, u[k] = u0, v[k] = v0 + k;
        yuv_to_hsv16(vec, y, u, v, h, s, va);
        for (int k = 0; k < 16; k++) {
          float eh, es, ev;
          HSV::yuv_to_hsv(y[k], u[k], v[k], eh, es, ev, 255);
          ASSERT_TRUE(same(h[k], eh) && same(s[k], es) && same(va[k], ev)) << y[k] << " " << u[k] << " " << v[k];
        }
        // Back from a fifth of them as they are, from another fifth changed:
        // hues rotated, saturation and value past the unit, no numbers.
        if (u0 % 5 > 1) continue;
        if (u0 % 5 == 1) {
          for (int k = 0; k < 16; k++) {
            h[k] = h[k] + 123.25f >= 360 ? h[k] + 123.25f - 360 : h[k] + 123.25f;
            if (k == 3) s[k] = 1.75f;
            if (k == 7) va[k] = -0.5f;
            if (k == 9 && y0 % 7 == 0) va[k] = nan;
          }
        }
        hsv_to_yuv16(vec, h, s, va, oy, ou, ov);
        for (int k = 0; k < 16; k++) {
          int ey, eu, ev;
          HSV::hsv_to_yuv(ey, eu, ev, h[k], s[k], va[k], 255);
          ASSERT_TRUE(oy[k] == ey && ou[k] == eu && ov[k] == ev)
              << h[k] << " " << s[k] << " " << va[k] << ": " << oy[k] << " " << ou[k] << " " << ov[k];
        }
      }
}

TEST(HSVVector512, MatchesTheConversionsBitForBit) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float special[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-30f, -1e-30f, 2.5f, -0.25f, inf, -inf, nan, 1e30f, 1e-40f};
  const int specials = sizeof(special) / sizeof(special[0]);
  uint32_t seed = 5;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto value = [&]() {
    const uint32_t k = next() % 16;
    if (k < 2) return special[next() % specials];
    if (k < 7) return (float)(next() % 256) / 255.0f;  // 8-bit levels, many ties
    return (float)(next() % 30000) / 20000.0f - 0.25f;
  };
  for (int i = 0; i < 60000; i++) {
    float r[16], g[16], b[16], h[16], s[16], v[16];
    for (int k = 0; k < 16; k++) {
      r[k] = value(), g[k] = value(), b[k] = value();
      if (i % 5 == 0) g[k] = r[k];
      if (i % 7 == 0) b[k] = g[k] = r[k];
    }
    to_hsv16(r, g, b, h, s, v);
    for (int k = 0; k < 16; k++) {
      float eh, es, ev;
      HSV::rgb_to_hsv(r[k], g[k], b[k], eh, es, ev);
      ASSERT_TRUE(same(h[k], eh) && same(s[k], es) && same(v[k], ev))
          << r[k] << " " << g[k] << " " << b[k] << ": " << h[k] << " " << s[k] << " " << v[k];
    }
    // Back, from the hues found and from others: all within the vector
    // range now and then (a single far hue sends all sixteen the other
    // way), tiny ones, -0, and far or no numbers.
    for (int k = 0; k < 16; k++) {
      if (i % 3 == 1) h[k] = (float)((int)(next() % 7200) - 3600) * 0.0999f;
      if (i % 17 == 4) h[k] = (next() % 3 == 0) ? 1e-39f * (float)(next() % 100) : -0.0f;
      if (i % 29 == 5) h[k] = special[next() % specials] * 360.0f;
      if (i % 13 == 3) s[k] = special[next() % specials];
    }
    float r2[16], g2[16], b2[16];
    to_rgb16(h, s, v, r2, g2, b2);
    for (int k = 0; k < 16; k++) {
      float er, eg, eb;
      HSV::hsv_to_rgb(er, eg, eb, h[k], s[k], v[k]);
      ASSERT_TRUE(same(r2[k], er) && same(g2[k], eg) && same(b2[k], eb))
          << h[k] << " " << s[k] << " " << v[k] << ": " << r2[k] << " " << g2[k] << " " << b2[k];
    }
  }
}

// The back conversion for hues already within 0 up to 360 against
// HSV::hsv_to_rgb: hues across that range and at its ends (-0, the floats
// around 360 and 360 itself), now and then one outside or no number, which
// sends all sixteen through hsv_to_rgb; greys of either zero with hues of
// every sector; saturations and values of 8-bit levels, beyond 0 .. 1 and
// far out.
TEST(HSVVector512, WrappedBackConversionMatchesBitForBit) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float below360 = std::nextafter(360.0f, 0.0f);
  const float ends[] = {0.0f, -0.0f, below360, 360.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f, std::nextafter(60.0f, 0.0f)};
  const float outside[] = {std::nextafter(360.0f, 361.0f), -1.0f, 720.5f, -359.0f, 1e30f, inf, -inf, nan, 1e-40f};
  const float amounts[] = {0.0f, -0.0f, 1.0f, 0.5f, 1.5f, -0.25f, 1e30f, inf, nan, 1e-40f};
  uint32_t seed = 9;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto amount = [&]() {
    const uint32_t k = next() % 8;
    if (k == 0) return amounts[next() % (sizeof(amounts) / sizeof(amounts[0]))];
    if (k < 5) return (float)(next() % 256) / 255.0f;
    return (float)(next() % 1000000) / 999999.0f;
  };
  for (int i = 0; i < 200000; i++) {
    float h[16], s[16], v[16];
    for (int k = 0; k < 16; k++) {
      const uint32_t pick = next() % 16;
      if (pick == 0) h[k] = ends[next() % (sizeof(ends) / sizeof(ends[0]))];
      else h[k] = (float)(next() % 3600000) / 10000.0f;
      s[k] = next() % 6 == 0 ? (next() % 2 ? 0.0f : -0.0f) : amount();
      v[k] = amount();
    }
    if (i % 11 == 0) h[next() % 16] = outside[next() % (sizeof(outside) / sizeof(outside[0]))];
    float r[16], g[16], b[16];
    wrapped_to_rgb16(h, s, v, r, g, b);
    for (int k = 0; k < 16; k++) {
      float er, eg, eb;
      HSV::hsv_to_rgb(er, eg, eb, h[k], s[k], v[k]);
      ASSERT_TRUE(same(r[k], er) && same(g[k], eg) && same(b[k], eb))
          << h[k] << " " << s[k] << " " << v[k] << ": " << r[k] << " " << g[k] << " " << b[k];
    }
  }
}

// Every integer -max .. max over max by `units`, for max 255 and 65535.
void expect_every_unit(void (*units)(const int*, int, float*)) {
  for (int max : {255, 65535}) {
    for (int first = -max; first <= max; first += 16) {
      int k[16];
      float q[16];
      for (int i = 0; i < 16; i++) k[i] = first + i <= max ? first + i : max;
      units(k, max, q);
      for (int i = 0; i < 16; i++) ASSERT_TRUE(same(q[i], (float)k[i] / (float)max)) << k[i] << " / " << max;
    }
  }
}

// The divisions by constants, tried on every value they meet: components
// 0 .. 255 and 0 .. 65535 and their negatives (chroma less its centre),
// and every float hue from 0 up to 360 (the
// back conversion's range once a negative hue has had 360 added).
TEST(HSVVector512, DivisionsByConstantsGiveTheQuotient) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  expect_every_unit(units16);
  uint32_t top;
  const float full = 360.0f;
  memcpy(&top, &full, sizeof top);
  float wrong = 0;
  EXPECT_EQ(sixtieth_misses(0, top, &wrong), 0u) << "first at " << wrong;
}

// The two-part divisions the same way: every integer -max .. max over 255
// and 65535, and 0 and every float from 2^-100 up to 360 over 60.
TEST(HSVVector512, SplitDivisionsGiveTheQuotient) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  expect_every_unit(split_units16);
  uint32_t low, top;
  const float least = 0x1p-100f, full = 360.0f;
  memcpy(&low, &least, sizeof low);
  memcpy(&top, &full, sizeof top);
  float wrong = 0;
  EXPECT_EQ(split_sixtieth_misses(0, 0, &wrong), 0u);
  EXPECT_EQ(split_sixtieth_misses(low, top, &wrong), 0u) << "first at " << wrong;
}

NRV_AVX512 uint16_t normal_hues16(const uint32_t* bits) {
  return hsvvector512::normal_hues(_mm512_castsi512_ps(_mm512_loadu_si512(bits)));
}

NRV_AVX512 void normal_to_rgb16(const float* h, const float* s, const float* v, float* r, float* g, float* b) {
  __m512 vr, vg, vb;
  hsvvector512::hsv_to_rgb_within<true>(vr, vg, vb, _mm512_loadu_ps(h), _mm512_loadu_ps(s), _mm512_loadu_ps(v));
  _mm512_storeu_ps(r, vr), _mm512_storeu_ps(g, vg), _mm512_storeu_ps(b, vb);
}

// normal_hues against its definition (0 of either sign, or 2^-100 .. 360)
// on the floats around each end and on a sweep of every bit pattern with a
// stride prime to 16; the back conversion of such hues without the tiny
// hues' test against HSV::hsv_to_rgb, at the ends and across the range.
TEST(HSVVector512, NormalHuesAndTheirBackConversion) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  auto bits_of = [](float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
  };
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
  while (tried.size() % 16) tried.push_back(0x7fc00000u);
  for (size_t i = 0; i < tried.size(); i += 16) {
    const uint16_t got = normal_hues16(&tried[i]);
    for (int l = 0; l < 16; l++) {
      float f;
      memcpy(&f, &tried[i + l], sizeof f);
      ASSERT_EQ((got >> l) & 1, normal(tried[i + l]) ? 1 : 0) << std::hexfloat << f;
    }
  }
  const float ends[] = {0.0f, -0.0f, 0x1p-100f, std::nextafter(0x1p-100f, 1.0f), 0x1p-60f, 1e-20f,
                        std::nextafter(360.0f, 0.0f), 360.0f, 60.0f, std::nextafter(60.0f, 0.0f), 300.0f};
  uint32_t seed = 5;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int i = 0; i < 100000; i++) {
    float h[16], s[16], v[16];
    for (int k = 0; k < 16; k++) {
      h[k] = next() % 8 == 0 ? ends[next() % (sizeof(ends) / sizeof(ends[0]))]
                             : (float)(next() % 3600000) / 10000.0f;
      s[k] = next() % 6 == 0 ? 0.0f : (float)(next() % 1000001) / 1000000.0f;
      v[k] = (float)(next() % 1000001) / 1000000.0f;
    }
    float r[16], g[16], b[16];
    normal_to_rgb16(h, s, v, r, g, b);
    for (int k = 0; k < 16; k++) {
      float er, eg, eb;
      HSV::hsv_to_rgb(er, eg, eb, h[k], s[k], v[k]);
      ASSERT_TRUE(same(r[k], er) && same(g[k], eg) && same(b[k], eb))
          << h[k] << " " << s[k] << " " << v[k] << ": " << r[k] << " " << g[k] << " " << b[k];
    }
  }
}

// How many floats with bit patterns first .. last unit8_codes takes for a
// code that is not one (or misses one, or gives another k), against the 256
// codes (float)k / 255 sorted by their bits (count of them: none for a
// stretch that holds none); the first such in *wrong.
NRV_AVX512 uint64_t code_misses(uint32_t first, uint32_t last, const uint32_t* code_bits, int count, float* wrong) {
  uint64_t misses = 0;
  int next = 0;
  for (uint64_t at = first; at <= last; at += 16) {
    alignas(64) uint32_t bits[16];
    alignas(64) int codes[16];
    for (int l = 0; l < 16; l++) bits[l] = (uint32_t)std::min<uint64_t>(at + l, last);
    __m512i k;
    const __mmask16 found = hsvvector512::unit8_codes(_mm512_castsi512_ps(_mm512_load_si512(bits)), k);
    _mm512_store_si512(codes, k);
    for (int l = 0; l < 16; l++) {
      while (next < count && code_bits[next] < bits[l]) next++;
      const bool code = next < count && code_bits[next] == bits[l];
      const bool took = (found >> l) & 1;
      if (took != code || (code && codes[l] != next)) {
        if (!misses) memcpy(wrong, &bits[l], sizeof(float));
        misses++;
      }
    }
    if (next > 0) next--;
  }
  return misses;
}

// Every non-negative float up to 2 and the negative ones down to -2, and
// the far values, no number and the infinities: the lanes taken for 8-bit
// codes are exactly (float)k / 255, each with its k.
TEST(HSVVector512, EightBitCodesAreFoundExactly) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  uint32_t code_bits[256];
  for (int k = 0; k < 256; k++) {
    const float c = (float)k / 255.0f;
    memcpy(&code_bits[k], &c, sizeof(float));
  }
  float two = 2.0f, wrong = 0;
  uint32_t two_bits;
  memcpy(&two_bits, &two, sizeof(float));
  EXPECT_EQ(code_misses(0, two_bits, code_bits, 256, &wrong), 0u) << "first at " << wrong;
  // The negative floats (-0 first), the largest ones with the infinities
  // and no numbers of both signs hold none.
  EXPECT_EQ(code_misses(0x80000000u, 0x80000000u | two_bits, code_bits, 0, &wrong), 0u) << "first at " << wrong;
  EXPECT_EQ(code_misses(0x7f000000u, 0x7fffffffu, code_bits, 0, &wrong), 0u) << "first at " << wrong;
  EXPECT_EQ(code_misses(0xff000000u, 0xffffffffu, code_bits, 0, &wrong), 0u) << "first at " << wrong;
}

}  // namespace

#endif
