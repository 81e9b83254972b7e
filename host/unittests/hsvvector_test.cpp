// The vector forms of the HSV conversions against HSV::rgb_to_hsv and
// HSV::hsv_to_rgb.
#include "hsvvector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Equal bits, or both no number.
bool same(float a, float b) {
  // The bits of a NaN are left out of the comparison, while memcmp still tells 0 from -0, which ==
  // would take as equal.
  if (std::isnan(a) && std::isnan(b)) return true;
  return memcmp(&a, &b, sizeof(float)) == 0;
}

TEST(HSVVector, MatchesTheConversionsBitForBit) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float special[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-30f, -1e-30f, 2.5f, -0.25f, inf, -inf, nan, 1e30f};
  uint32_t seed = 3;
  // A fixed seed makes a failing round come back on the next run. The low 8 bits are dropped
  // because they repeat after few steps in a generator modulo 2^32.
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto value = [&]() {
    // Of 16 draws, 0 to 2 take a special value, 3 to 5 an 8-bit level, and the other ten a value
    // from -0.25 to just under 1.25, so components outside 0 .. 1 are met too. The 12 here and
    // below is the length of special and has to change with it.
    const uint32_t k = next() % 16;
    if (k < 3) return special[next() % 12];
    if (k < 6) return (float)(next() % 256) / 255.0f;  // 8-bit levels, many ties
    return (float)(next() % 30000) / 20000.0f - 0.25f;
  };
  for (int i = 0; i < 200000; i++) {
    alignas(16) float r[4], g[4], b[4];
    for (int k = 0; k < 4; k++) {
      r[k] = value(), g[k] = value(), b[k] = value();
      if (i % 5 == 0) g[k] = r[k];  // ties between the largest components
      if (i % 7 == 0) b[k] = g[k] = r[k];
    }
    __m128 h, s, v;
    hsvvector::rgb_to_hsv(_mm_load_ps(r), _mm_load_ps(g), _mm_load_ps(b), h, s, v);
    alignas(16) float hs[4], ss[4], vs[4];
    _mm_store_ps(hs, h), _mm_store_ps(ss, s), _mm_store_ps(vs, v);
    for (int k = 0; k < 4; k++) {
      float eh, es, ev;
      HSV::rgb_to_hsv(r[k], g[k], b[k], eh, es, ev);
      ASSERT_TRUE(same(hs[k], eh) && same(ss[k], es) && same(vs[k], ev))
          << r[k] << " " << g[k] << " " << b[k] << ": " << hs[k] << " " << ss[k] << " " << vs[k];
    }
    // Back, from the hues found and from hues of any size.
    for (int k = 0; k < 4; k++) {
      // Hues from -370 to 369.63, a little past a full turn on both sides. The replacements below
      // come later and win where rounds coincide.
      if (i % 3 == 1) hs[k] = (float)((int)(next() % 2000) - 1000) * 0.37f;
      // Scaling keeps the zeros, infinities and NaN as they are and turns 2.5 into 900, more than
      // two turns.
      if (i % 11 == 2) hs[k] = special[next() % 12] * 360.0f;
      if (i % 13 == 3) ss[k] = special[next() % 12];
    }
    __m128 r2, g2, b2;
    hsvvector::hsv_to_rgb(r2, g2, b2, _mm_load_ps(hs), _mm_load_ps(ss), _mm_load_ps(vs));
    alignas(16) float rs[4], gs[4], bs[4];
    _mm_store_ps(rs, r2), _mm_store_ps(gs, g2), _mm_store_ps(bs, b2);
    for (int k = 0; k < 4; k++) {
      float er, eg, eb;
      HSV::hsv_to_rgb(er, eg, eb, hs[k], ss[k], vs[k]);
      ASSERT_TRUE(same(rs[k], er) && same(gs[k], eg) && same(bs[k], eb))
          << hs[k] << " " << ss[k] << " " << vs[k] << ": " << rs[k] << " " << gs[k] << " " << bs[k];
    }
  }
}

}  // namespace
