#include "unitcodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t bits_of(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

float float_of(uint32_t b) {
  float x;
  std::memcpy(&x, &b, 4);
  return x;
}

// Values for the tables' rows: every code, the floats a few steps either
// side of each, the ends of 0 .. 1 and past them, -0, no-numbers,
// infinities, the smallest floats, and random floats of 0 .. 1.
std::vector<float> code_row_values() {
  std::vector<float> values;
  for (int c = 0; c < 256; c++) {
    const uint32_t b = bits_of(unitcodes::kQuotients.of[c]);
    for (int d = -3; d <= 3; d++)
      if ((int64_t)b + d >= 0) values.push_back(float_of(b + d));
  }
  const float specials[] = {-0.0f, -1e-30f, -1.0f, 1.0f + 1e-7f, 2.0f, 1e30f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(), 0.5f / 255.0f};
  values.insert(values.end(), std::begin(specials), std::end(specials));
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> unit_bits(0, 0x3f800000u);
  for (int i = 0; i < 20000; i++) values.push_back(float_of(unit_bits(random)));
  return values;
}

// The value-by-value result: code_of, then the channel's table or slow.
float one_value(float x, int ch, const float* table, int stride) {
  const int c = unitcodes::code_of(x);
  return c >= 0 ? table[stride * ch + c] : -2.0f - (float)ch - x;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

}  // namespace

#ifdef NRV_HAVE_AVX2_PATHS
// The 256-bit lookups, in place and from one row into another, with and
// without a routine for eight values, give the value-by-value results bit
// for bit for every kind of value, at widths around a step and a whole row.
TEST(UnitCodes, EightAtATimeIsValueByValue) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  float tables[3][256];
  for (int ch = 0; ch < 3; ch++)
    for (int c = 0; c < 256; c++) tables[ch][c] = (float)(1000 * (ch + 1) + c);
  auto slow = [](float x, int ch) { return -2.0f - (float)ch - x; };
  const std::vector<float> values = code_row_values();
  for (int N : {3, 4})
    for (int stride : {256, 0}) {
      // Eight at a time as value by value, the fourth left alone.
      auto eight = [&](float* p, long i) {
        for (int l = 0; l < 8; l++)
          if ((i + l) % N != 3) p[l] = one_value(p[l], (int)((i + l) % N), tables[0], stride);
      };
      std::vector<long> widths;
      for (long w = 1; w <= 40; w++) widths.push_back(w);
      widths.push_back(1920);
      widths.push_back((long)values.size() / N);
      for (long pixels : widths) {
        SCOPED_TRACE(std::to_string(N) + " components, stride " + std::to_string(stride) + ", " +
                     std::to_string(pixels) + " pixels");
        const long n = pixels * N;
        std::vector<float> in(n), expected(n);
        for (long i = 0; i < n; i++) in[i] = values[(i * 7 + pixels) % values.size()];
        for (long i = 0; i < n; i++)
          expected[i] = i % N == 3 ? in[i] : one_value(in[i], (int)(i % N), tables[0], stride);
        for (bool by_steps : {false, true}) {
          std::vector<float> out(n, 7.0f), in_place = in;
          if (by_steps) {
            unitcodes::apply_code_tables_x8(in.data(), out.data(), n, N, tables[0], stride, slow, eight);
            unitcodes::apply_code_tables_x8(in_place.data(), n, N, tables[0], stride, slow, eight);
          } else {
            unitcodes::apply_code_tables_x8(in.data(), out.data(), n, N, tables[0], stride, slow);
            unitcodes::apply_code_tables_x8(in_place.data(), n, N, tables[0], stride, slow);
          }
          EXPECT_TRUE(same_bits(out, expected)) << (by_steps ? "by steps" : "value by value") << ", into a row";
          EXPECT_TRUE(same_bits(in_place, expected)) << (by_steps ? "by steps" : "value by value") << ", in place";
        }
      }
    }
}
#endif
