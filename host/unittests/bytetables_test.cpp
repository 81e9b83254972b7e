#include "bytetables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Both forms against a plain lookup written here: random tables, every
// 8-bit value in every component, pixel counts around the 64-pixel step, in
// place and into another row.
TEST(ByteTables, BothFormsLookUpEveryComponent) {
  uint32_t seed = 7;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  uint8_t tables[4][256];
  for (auto& table : tables)
    for (auto& entry : table) entry = (uint8_t)next();
  for (int n = 1; n <= 4; n++)
    for (long pixels : {1L, 2L, 63L, 64L, 65L, 127L, 128L, 129L, 191L, 192L, 256L, 300L, 1000L}) {
      std::vector<uint8_t> in((size_t)(pixels * n));
      for (size_t i = 0; i < in.size(); i++) {
        const size_t pixel = i / n, c = i % n;
        // The first 256 pixels run each component through every value.
        in[i] = pixel < 256 ? (uint8_t)(pixel * (2 * c + 1) + c) : (uint8_t)next();
      }
      std::vector<uint8_t> expected(in.size());
      for (size_t i = 0; i < in.size(); i++) expected[i] = tables[i % n][in[i]];
      for (int use_vector : {0, 1}) {
        SCOPED_TRACE(std::to_string(n) + " components, " + std::to_string(pixels) + " pixels, " +
                     (use_vector ? "vector" : "bytes"));
        std::vector<uint8_t> out(in.size(), 0), in_place = in;
        apply_byte_tables(in.data(), out.data(), pixels, n, tables, use_vector);
        apply_byte_tables(in_place.data(), in_place.data(), pixels, n, tables, use_vector);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(in_place, expected);
      }
    }
}

// Bytes past the pixels given are not touched.
TEST(ByteTables, WritesOnlyThePixelsGiven) {
  uint8_t tables[4][256];
  for (auto& table : tables)
    for (int i = 0; i < 256; i++) table[i] = (uint8_t)(255 - i);
  std::vector<uint8_t> row(3 * 200, 9);
  apply_byte_tables(row.data(), row.data(), 130, 3, tables);
  for (size_t i = 0; i < row.size(); i++) ASSERT_EQ(row[i], i < 3 * 130 ? 246 : 9) << i;
  apply_byte_tables(row.data(), row.data(), 0, 3, tables);
  apply_byte_tables(row.data(), row.data(), 10, 5, tables);
  EXPECT_EQ(row[0], 246);
}

}  // namespace
