// The vector forms of the host's integer YUV conversions against the
// conversions themselves.
#include "yuvvector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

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

}  // namespace
