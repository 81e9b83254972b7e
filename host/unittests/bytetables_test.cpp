#include "bytetables.h"
#include "testsupport.h"

#include "vectorforms.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The forms the byte tables take by their use_vector argument: 0 a pixel at a
// time, 1 the highest the processor runs, 2 no higher than the 256-bit ones
// (on a processor without AVX2 the pixel form again).
std::string form_name(int use_vector) {
  return use_vector == 0 ? "pixels" : use_vector == 1 ? "highest vector form" : "256-bit form";
}

// Both forms against a plain lookup written here: tables of four kinds, every
// 8-bit value in every component, pixel counts around the 64-pixel step, in
// place and into another row.
TEST(ByteTables, BothFormsLookUpEveryComponent) {
  uint32_t seed = 7;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // Tables all different; alike on the first three with the fourth giving
  // every value back (a gain on RGB with alpha kept); every one giving the
  // values back; the second like the fourth, the first like the third; the
  // first moving values beside the others giving one value each (two of
  // them alike), the fourth giving every value back; every one giving one
  // value; a threshold, four levels and five (one more than the runs
  // picked by comparisons) beside three levels; every one of a few runs.
  enum { Different, AlikeAndKept, AllKept, Pairs, HeldBeside, AllHeld, Runs, AllRuns };
  auto levels_of = [](int i, int steps) { return (uint8_t)(255 - 255 * (i * steps / 256) / (steps - 1)); };
  for (int kind : {Different, AlikeAndKept, AllKept, Pairs, HeldBeside, AllHeld, Runs, AllRuns}) {
    uint8_t tables[4][256];
    for (auto& table : tables)
      for (auto& entry : table) entry = (uint8_t)next();
    const uint8_t levels[4] = {0, 255, 255, 77};
    for (int c = 0; c < 4; c++)
      for (int i = 0; i < 256; i++) {
        if (kind == AllKept || ((kind == AlikeAndKept || kind == HeldBeside) && c == 3)) tables[c][i] = (uint8_t)i;
        if (kind == AlikeAndKept && c < 3) tables[c][i] = tables[0][i];
        if (kind == Pairs && c >= 2) tables[c][i] = tables[c - 2][i];
        if ((kind == HeldBeside && c == 1) || (kind == HeldBeside && c == 2) || kind == AllHeld)
          tables[c][i] = levels[c];
        if (kind == Runs || kind == AllRuns) {
          const int steps[4] = {2, 4, kind == Runs ? 5 : 3, 3};
          tables[c][i] = c == 0 ? (uint8_t)(i < 1 ? 255 : 0) : levels_of(i, steps[c]);
        }
      }
    for (int n = 1; n <= 4; n++)
      for (long pixels : {1L, 2L, 31L, 32L, 33L, 63L, 64L, 65L, 127L, 128L, 129L, 191L, 192L, 256L, 300L, 1000L, 1920L}) {
        std::vector<uint8_t> in((size_t)(pixels * n));
        for (size_t i = 0; i < in.size(); i++) {
          const size_t pixel = i / n, c = i % n;
          // The first 256 pixels run each component through every value.
          in[i] = pixel < 256 ? (uint8_t)(pixel * (2 * c + 1) + c) : (uint8_t)next();
        }
        std::vector<uint8_t> expected(in.size());
        for (size_t i = 0; i < in.size(); i++) expected[i] = tables[i % n][in[i]];
        for (int use_vector : vector_forms_to_test()) {
          SCOPED_TRACE(std::to_string(n) + " components, " + std::to_string(pixels) + " pixels, " +
                       form_name(use_vector) + ", tables of kind " + std::to_string(kind));
          std::vector<uint8_t> out(in.size(), 0), in_place = in;
          apply_byte_tables(in.data(), out.data(), pixels, n, tables, use_vector);
          apply_byte_tables(in_place.data(), in_place.data(), pixels, n, tables, use_vector);
          EXPECT_EQ(out, expected);
          EXPECT_EQ(in_place, expected);
        }
      }
  }
}

// Both forms of the component shuffle against a rearrangement written here,
// for components of `size` bytes (1 through shuffle_pixel_bytes as well):
// every choice of source or constant for each component of pixels of one
// to four components, the pixel counts given, in place and into another
// row (whose bytes differ from the input's); bytes past the pixels stay.
void check_every_shuffle(int size, const uint8_t* constant, std::initializer_list<long> counts) {
  uint32_t seed = 11u + (uint32_t)size;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return (uint8_t)(seed >> 16);
  };
  for (int n = 1; n <= 4; n++) {
    int choices = 1;
    for (int c = 0; c < n; c++) choices *= n + 1;
    for (int choice = 0; choice < choices; choice++) {
      int source[4], rest = choice;
      for (int c = 0; c < n; c++, rest /= n + 1) source[c] = rest % (n + 1) - 1;  // -1: the constant
      for (long pixels : counts) {
        const long pixel_bytes = (long)n * size;
        std::vector<uint8_t> in((size_t)((pixels + 3) * pixel_bytes));
        for (auto& b : in) b = next();
        std::vector<uint8_t> expected = in, row(in.size()), expected_row;
        for (size_t i = 0; i < row.size(); i++) row[i] = (uint8_t)(in[i] ^ 0x5a);
        for (long x = 0; x < pixels; x++)
          for (int c = 0; c < n; c++)
            for (int b = 0; b < size; b++)
              expected[x * pixel_bytes + c * size + b] =
                  source[c] < 0 ? constant[c * size + b] : in[x * pixel_bytes + source[c] * size + b];
        expected_row = expected;
        std::copy(row.begin() + pixels * pixel_bytes, row.end(), expected_row.begin() + pixels * pixel_bytes);
        for (int use_vector : vector_forms_to_test()) {
          SCOPED_TRACE(std::to_string(size) + "-byte components, " + std::to_string(n) + ", choice " +
                       std::to_string(choice) + ", " + std::to_string(pixels) + " pixels, " + form_name(use_vector));
          std::vector<uint8_t> out = row, in_place = in;
          shuffle_pixel_components(in.data(), out.data(), pixels, n, size, source, constant, use_vector);
          shuffle_pixel_components(in_place.data(), in_place.data(), pixels, n, size, source, constant, use_vector);
          ASSERT_EQ(out, expected_row);
          ASSERT_EQ(in_place, expected);
          if (size == 1) {
            out = row, in_place = in;
            shuffle_pixel_bytes(in.data(), out.data(), pixels, n, source, constant, use_vector);
            shuffle_pixel_bytes(in_place.data(), in_place.data(), pixels, n, source, constant, use_vector);
            ASSERT_EQ(out, expected_row);
            ASSERT_EQ(in_place, expected);
          }
        }
      }
    }
  }
}

// Bytes: pixel counts around the register steps (21 of three bytes, 16 of
// four with 512 bits; 10 of three, 8 of four with 256) and a row of 1920.
TEST(ByteTables, ShuffleTakesEachComponentFromItsSource) {
  const uint8_t constant[4] = {0, 128, 200, 255};
  check_every_shuffle(1, constant, {1L,  2L,  3L,  4L,  5L,  6L,  7L,  8L,  9L,  10L, 11L, 12L, 13L,  14L,
                                    15L, 16L, 17L, 18L, 19L, 20L, 21L, 22L, 23L, 24L, 31L, 32L, 33L,  40L,
                                    42L, 64L, 65L, 100L, 1920L});
}

// Components of two and four bytes (16-bit and float models) moved whole:
// pixel counts around the register step (ten or eight pixels of 16-bit
// components, five or four of floats).
TEST(ByteTables, ShuffleMovesWideComponentsWhole) {
  const uint8_t constant[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0x7f, 0xff, 0xfe, 0, 0xc0, 0x3f, 0x80};
  for (int size : {2, 4})
    check_every_shuffle(size, constant, {1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L, 10L, 11L, 12L, 16L, 17L, 33L, 40L, 1920L});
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

// The YUV form against the host's own conversions written out here: every
// 8-bit YUV triple in both forms through random tables; pixel
// counts around the 16-pixel step; in place and into another row.
TEST(ByteTables, YuvFormIsTheHostConversionAroundTheTables) {
  uint32_t seed = 5;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  uint8_t tables[3][256];
  for (auto& table : tables)
    for (auto& entry : table) entry = (uint8_t)next();
  const YUV& yuv = YUV::yuv;
  auto expect = [&](const std::vector<uint8_t>& in, int n) {
    std::vector<uint8_t> out(in.size());
    for (size_t i = 0; i < in.size(); i += n) {
      int r, g, b, y, u, v;
      yuv.yuv_to_rgb_8(r, g, b, in[i], in[i + 1], in[i + 2]);
      yuv.rgb_to_yuv_8(tables[0][r], tables[1][g], tables[2][b], y, u, v);
      out[i] = (uint8_t)y, out[i + 1] = (uint8_t)u, out[i + 2] = (uint8_t)v;
      if (n == 4) out[i + 3] = in[i + 3];
    }
    return out;
  };
  for (int n : {3, 4}) {
    // Every triple once without alpha, a long random row with it; then
    // short rows.
    const size_t count = n == 3 ? (size_t)1 << 24 : (size_t)1 << 18;
    std::vector<uint8_t> all(count * n);
    for (size_t p = 0; p < count; p++) {
      const uint32_t triple = n == 3 ? (uint32_t)p : next();
      all[p * n] = (uint8_t)(triple >> 16), all[p * n + 1] = (uint8_t)(triple >> 8), all[p * n + 2] = (uint8_t)triple;
      if (n == 4) all[p * n + 3] = (uint8_t)next();
    }
    const std::vector<uint8_t> all_expected = expect(all, n);
    for (int use_vector : vector_forms_to_test()) {
      SCOPED_TRACE(std::to_string(n) + " components, " + form_name(use_vector));
      std::vector<uint8_t> out(all.size());
      apply_byte_tables_yuv8(all.data(), out.data(), (long)count, n, tables, use_vector);
      ASSERT_TRUE(out == all_expected);
      for (long pixels = 1; pixels <= 70; pixels++) {
        std::vector<uint8_t> in((size_t)pixels * n);
        for (auto& byte : in) byte = (uint8_t)next();
        const std::vector<uint8_t> expected = expect(in, n);
        std::vector<uint8_t> row(in.size() + 5, 9), in_place = in;
        apply_byte_tables_yuv8(in.data(), row.data(), pixels, n, tables, use_vector);
        apply_byte_tables_yuv8(in_place.data(), in_place.data(), pixels, n, tables, use_vector);
        ASSERT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + (long)in.size()), expected) << pixels;
        ASSERT_EQ(in_place, expected) << pixels;
        for (size_t i = in.size(); i < row.size(); i++) ASSERT_EQ(row[i], 9) << "past the pixels: " << i;
      }
    }
  }
}

// Tables that send every component to 0 or 255 (a threshold, its inverse,
// a threshold at another level) put the way back on the corners of the RGB
// cube, where U and V reach their limits: every YUV triple through them,
// against the host's own conversions written out here.
TEST(ByteTables, YuvFormHoldsTheCornersOfTheRgbCube) {
  const YUV& yuv = YUV::yuv;
  uint8_t tables[3][256];
  for (int i = 0; i < 256; i++) {
    tables[0][i] = i < 128 ? 0 : 255;
    tables[1][i] = i < 128 ? 255 : 0;
    tables[2][i] = i < 40 ? 0 : 255;
  }
  const size_t count = (size_t)1 << 24;
  std::vector<uint8_t> all(count * 3), expected(count * 3), out(count * 3);
  for (size_t p = 0; p < count; p++) {
    all[3 * p] = (uint8_t)(p >> 16), all[3 * p + 1] = (uint8_t)(p >> 8), all[3 * p + 2] = (uint8_t)p;
    int r, g, b, y, u, v;
    yuv.yuv_to_rgb_8(r, g, b, all[3 * p], all[3 * p + 1], all[3 * p + 2]);
    yuv.rgb_to_yuv_8(tables[0][r], tables[1][g], tables[2][b], y, u, v);
    expected[3 * p] = (uint8_t)y, expected[3 * p + 1] = (uint8_t)u, expected[3 * p + 2] = (uint8_t)v;
  }
  apply_byte_tables_yuv8(all.data(), out.data(), (long)count, 3, tables);
  EXPECT_TRUE(out == expected);
}

// Every YUV triple through tables that give every value back, invert it, or
// permute the values, and a set with one of each, in both forms against the
// host's own conversions written out here; 4-byte pixels of every triple
// with the mixed set, their fourth byte kept.  Tables that give the values
// back still take the pixel through RGB and back, which moves many triples.
TEST(ByteTables, YuvFormHoldsForEveryTripleThroughTablesOfEveryKind) {
  const YUV& yuv = YUV::yuv;
  uint32_t seed = 23;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  uint8_t permutation[256];
  for (int i = 0; i < 256; i++) permutation[i] = (uint8_t)i;
  for (int i = 255; i > 0; i--) std::swap(permutation[i], permutation[next() % (i + 1)]);
  enum { Kept, Inverted, Permuted, Mixed };
  for (int kind : {Kept, Inverted, Permuted, Mixed}) {
    uint8_t tables[3][256];
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 256; i++) {
        const int form = kind == Mixed ? c : kind;
        tables[c][i] = form == Kept ? (uint8_t)i : form == Inverted ? (uint8_t)(255 - i) : permutation[i];
      }
    for (int n : {3, 4}) {
      if (n == 4 && kind != Mixed) continue;
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(n) + " components");
      const size_t count = (size_t)1 << 24;
      std::vector<uint8_t> all(count * n), expected(count * n), out(count * n);
      size_t moved = 0;
      for (size_t p = 0; p < count; p++) {
        uint8_t* in = &all[p * n];
        in[0] = (uint8_t)(p >> 16), in[1] = (uint8_t)(p >> 8), in[2] = (uint8_t)p;
        if (n == 4) in[3] = (uint8_t)(p * 2654435761u >> 24);
        int r, g, b, y, u, v;
        yuv.yuv_to_rgb_8(r, g, b, in[0], in[1], in[2]);
        yuv.rgb_to_yuv_8(tables[0][r], tables[1][g], tables[2][b], y, u, v);
        uint8_t* want = &expected[p * n];
        want[0] = (uint8_t)y, want[1] = (uint8_t)u, want[2] = (uint8_t)v;
        if (n == 4) want[3] = in[3];
        moved += want[0] != in[0] || want[1] != in[1] || want[2] != in[2];
      }
      if (kind == Kept) {
        EXPECT_GT(moved, count / 4);
      }
      for (int use_vector : vector_forms_to_test()) {
        apply_byte_tables_yuv8(all.data(), out.data(), (long)count, n, tables, use_vector);
        EXPECT_TRUE(out == expected) << form_name(use_vector);
      }
      // In place, in rows of a width that leaves a remainder for the
      // narrower steps.
      for (size_t p = 0; p < count; p += 1000)
        apply_byte_tables_yuv8(&all[p * n], &all[p * n], (long)std::min<size_t>(1000, count - p), n, tables);
      EXPECT_TRUE(all == expected) << "in place";
    }
  }
}

// The 256-bit YUV form, where the processor runs it, with each of R, G and
// B through a table that moves values (of random entries or of a few runs)
// or one that gives every value back (every mix of the two), against the
// host's own conversions written out here: rows around its 32-pixel step
// and a 1920-pixel row, with and without alpha, in place and into another
// row.  The first 65536 pixels of a row take every U and V with Y stepping
// through its values.
TEST(ByteTables, YuvRouteHoldsEveryMixOfMovedAndKeptTables) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  const YUV& yuv = YUV::yuv;
  uint32_t seed = 41;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // Moved tables of random entries, then of a few runs (a threshold, four
  // levels) and of five levels, one run more than those picked by
  // comparisons.
  for (int shape = 0; shape < 2; shape++) {
    for (int kept_mask = 0; kept_mask < 8; kept_mask++) {
      uint8_t moved[3][256];
      for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) {
          const int steps = c == 1 ? 4 : 5;
          moved[c][i] = shape == 0 ? (uint8_t)next()
                        : c == 0   ? (uint8_t)(i < 1 ? 255 : 0)
                                   : (uint8_t)(255 - 255 * (i * steps / 256) / (steps - 1));
        }
      uint8_t tables[3][256];
      for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) tables[c][i] = (kept_mask >> c & 1) ? (uint8_t)i : moved[c][i];
      for (int n : {3, 4})
        for (long pixels : {31L, 32L, 33L, 63L, 64L, 65L, 95L, 97L, 1920L, 65536L + 40}) {
          SCOPED_TRACE("shape " + std::to_string(shape) + ", kept " + std::to_string(kept_mask) + ", " +
                       std::to_string(n) + " components, " + std::to_string(pixels) + " pixels");
          std::vector<uint8_t> in((size_t)pixels * n), expected(in.size());
          for (long p = 0; p < pixels; p++) {
            uint8_t* q = &in[(size_t)p * n];
            if (p < 65536) q[0] = (uint8_t)(p * 7 + (p >> 8)), q[1] = (uint8_t)(p >> 8), q[2] = (uint8_t)p;
            else q[0] = (uint8_t)next(), q[1] = (uint8_t)next(), q[2] = (uint8_t)next();
            if (n == 4) q[3] = (uint8_t)next();
            int r, g, b, y, u, v;
            yuv.yuv_to_rgb_8(r, g, b, q[0], q[1], q[2]);
            yuv.rgb_to_yuv_8(tables[0][r], tables[1][g], tables[2][b], y, u, v);
            uint8_t* want = &expected[(size_t)p * n];
            want[0] = (uint8_t)y, want[1] = (uint8_t)u, want[2] = (uint8_t)v;
            if (n == 4) want[3] = q[3];
          }
          std::vector<uint8_t> row(in.size() + 7, 9), in_place = in;
          apply_byte_tables_yuv8(in.data(), row.data(), pixels, n, tables, 2);
          apply_byte_tables_yuv8(in_place.data(), in_place.data(), pixels, n, tables, 2);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), row.begin()));
          ASSERT_TRUE(in_place == expected);
          for (size_t i = in.size(); i < row.size(); i++) ASSERT_EQ(row[i], 9) << "past the pixels: " << i;
        }
    }
  }
}

// The 256-bit YUV form with one table that moves values beside two that
// give one value each, and with all three giving one value, where the
// processor runs it: every YUV triple for each component moved (and none),
// the held levels at the ends of the range and between, the moved table of
// random entries; then tables whose results are a few runs (a threshold at
// 1 as an inversion of levels of zero gives, three and four levels, and
// five, one more than the runs picked by comparisons) on each component.
// Rows around its 32-pixel step, a 1920-pixel row and one whose first
// 65536 pixels take every U and V with Y stepping through its values, with
// and without alpha, in place and into another row, against the host's own
// conversions written out here.
TEST(ByteTables, YuvRouteOfOneMovedTableBesideHeldOnes) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  const YUV& yuv = YUV::yuv;
  uint32_t seed = 57;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const uint8_t levels[4][3] = {{0, 255, 0}, {255, 0, 255}, {97, 13, 200}, {255, 255, 255}};
  enum { Random, Threshold, ThreeLevels, FourLevels, FiveLevels };
  for (int shape : {Random, Threshold, ThreeLevels, FourLevels, FiveLevels})
    for (int moved = -1; moved < 3; moved++) {
      if (shape != Random && moved < 0) continue;
      uint8_t tables[3][256];
      for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) {
          const int steps = shape == ThreeLevels ? 3 : shape == FourLevels ? 4 : 5;
          const uint8_t entry = shape == Random      ? (uint8_t)next()
                                : shape == Threshold ? (uint8_t)(i < 1 ? 255 : 0)
                                                     : (uint8_t)(255 - 255 * (i * steps / 256) / (steps - 1));
          tables[c][i] = c == moved ? entry : levels[moved + 1][c];
        }
      auto expect = [&](const uint8_t* q, uint8_t* want, int n) {
        int r, g, b, y, u, v;
        yuv.yuv_to_rgb_8(r, g, b, q[0], q[1], q[2]);
        yuv.rgb_to_yuv_8(tables[0][r], tables[1][g], tables[2][b], y, u, v);
        want[0] = (uint8_t)y, want[1] = (uint8_t)u, want[2] = (uint8_t)v;
        if (n == 4) want[3] = q[3];
      };
      SCOPED_TRACE("shape " + std::to_string(shape) + ", moved " + std::to_string(moved));
      if (shape == Random) {
        const size_t count = (size_t)1 << 24;
        std::vector<uint8_t> all(count * 3), expected(count * 3), out(count * 3);
        for (size_t p = 0; p < count; p++) {
          all[3 * p] = (uint8_t)(p >> 16), all[3 * p + 1] = (uint8_t)(p >> 8), all[3 * p + 2] = (uint8_t)p;
          expect(&all[3 * p], &expected[3 * p], 3);
        }
        apply_byte_tables_yuv8(all.data(), out.data(), (long)count, 3, tables, 2);
        ASSERT_TRUE(out == expected);
      }
      for (int n : {3, 4})
        for (long pixels : {1L, 31L, 32L, 33L, 40L, 63L, 64L, 65L, 95L, 97L, 1920L, 65536L + 40}) {
          SCOPED_TRACE(std::to_string(n) + " components, " + std::to_string(pixels) + " pixels");
          std::vector<uint8_t> in((size_t)pixels * n), expected(in.size());
          for (long p = 0; p < pixels; p++) {
            uint8_t* q = &in[(size_t)p * n];
            if (pixels > 65536 && p < 65536)
              q[0] = (uint8_t)(p * 7 + (p >> 8)), q[1] = (uint8_t)(p >> 8), q[2] = (uint8_t)p;
            else q[0] = (uint8_t)next(), q[1] = (uint8_t)next(), q[2] = (uint8_t)next();
            if (n == 4) q[3] = (uint8_t)next();
            expect(q, &expected[(size_t)p * n], n);
          }
          std::vector<uint8_t> row(in.size() + 7, 9), in_place = in;
          apply_byte_tables_yuv8(in.data(), row.data(), pixels, n, tables, 2);
          apply_byte_tables_yuv8(in_place.data(), in_place.data(), pixels, n, tables, 2);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), row.begin()));
          ASSERT_TRUE(in_place == expected);
          for (size_t i = in.size(); i < row.size(); i++) ASSERT_EQ(row[i], 9) << "past the pixels: " << i;
        }
    }
}

// The 256-bit YUV form's memo of whole pixels (use_vector 2, which keeps
// it from the second row of the same tables on) against the form without it
// (3) and the pixel form, where the processor runs it: rows of a few colours
// with a grain (which the memo finds again), rows of random triples (which
// it misses until it leaves itself alone) and then grain again, rows in
// which each component takes every value, tables changed between rows
// (which make it anew) and the tables' edges (kept and inverted beside
// random ones, thresholds to the corners of the RGB cube), with and
// without alpha, in place and into another row, at widths from where the
// memo starts to a 1920-pixel row.
TEST(ByteTables, YuvMemoOfWholePixelsIsThePixelForm) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  uint32_t seed = 77;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  uint8_t sets[4][3][256];
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < 256; i++) {
      sets[0][c][i] = (uint8_t)next();
      sets[1][c][i] = c == 0 ? (uint8_t)i : c == 1 ? (uint8_t)(255 - i) : (uint8_t)next();
      sets[2][c][i] = (uint8_t)(i < 128 ? 2 * i : 255 - (i - 128) / 3 * c);
      // The corners of the RGB cube, where U and V reach their limits.
      sets[3][c][i] = (uint8_t)((c == 1 ? i < 100 : i >= 128) ? 255 : 0);
    }
  const uint8_t colours[4][3] = {{16, 128, 128}, {235, 100, 150}, {81, 90, 240}, {145, 54, 34}};
  // Every: each component takes every value in a row's first 256 pixels.
  enum { Grain, Noise, Every };
  // Each row: its tables, its kind and its width.
  struct Row {
    int set, kind;
    long pixels;
  };
  std::vector<Row> rows;
  for (long pixels : {64L, 65L, 71L, 95L, 97L, 100L, 1920L, 1920L, 1920L}) rows.push_back({0, Grain, pixels});
  for (int i = 0; i < 12; i++) rows.push_back({0, Noise, 1920});
  for (int i = 0; i < 4; i++) rows.push_back({0, Grain, 1920});
  for (int set : {1, 2, 1, 3})
    for (int i = 0; i < 3; i++) rows.push_back({set, Grain, 1920 - 13 * i});
  for (int set : {0, 3})
    for (int i = 0; i < 3; i++) rows.push_back({set, Every, 1920});
  for (int n : {3, 4})
    for (bool in_place : {false, true})
      for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(n) + " components, " + (in_place ? "in place" : "into a row") + ", tables " +
                     std::to_string(r.set) + ", kind " + std::to_string(r.kind) + ", " + std::to_string(r.pixels) +
                     " pixels");
        std::vector<uint8_t> in((size_t)r.pixels * n);
        for (long p = 0; p < r.pixels; p++) {
          uint8_t* q = &in[(size_t)p * n];
          const uint8_t* colour = colours[p * 4 / r.pixels];
          for (int c = 0; c < 3; c++)
            q[c] = r.kind == Noise   ? (uint8_t)next()
                   : r.kind == Every ? (uint8_t)(p * (2 * c + 1) + 17 * c)
                                     : (uint8_t)std::clamp((int)colour[c] + (int)(next() % 9) - 4, 0, 255);
          if (n == 4) q[3] = (uint8_t)next();
        }
        std::vector<uint8_t> expected(in.size()), plain(in.size());
        apply_byte_tables_yuv8(in.data(), expected.data(), r.pixels, n, sets[r.set], 0);
        apply_byte_tables_yuv8(in.data(), plain.data(), r.pixels, n, sets[r.set], 3);
        ASSERT_TRUE(plain == expected) << "without the memo";
        std::vector<uint8_t> out(in.size() + 7, 9);
        if (in_place) {
          memcpy(out.data(), in.data(), in.size());
          apply_byte_tables_yuv8(out.data(), out.data(), r.pixels, n, sets[r.set], 2);
        } else {
          apply_byte_tables_yuv8(in.data(), out.data(), r.pixels, n, sets[r.set], 2);
        }
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
        for (size_t i = in.size(); i < out.size(); i++) ASSERT_EQ(out[i], 9) << "past the pixels: " << i;
      }
}

// The 16-bit route of 8-bit YUV against the host's own 16-bit conversions
// written out here: every pair of Y with V (which make R) and of Y with U
// (which make B) with the third component varied, a sample of random
// triples with random alpha, tables of random and extreme entries; pixel
// counts around the 16-pixel step; in place and into another row.  The
// tables by pairs (Yuv8WordTables) against the same.
TEST(ByteTables, YuvWordFormsAreTheHostSixteenBitConversion) {
  uint32_t seed = 11;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<int> words[3];
  for (int c = 0; c < 3; c++) {
    words[c].resize(65536);
    for (int i = 0; i < 65536; i++) words[c][i] = (int)(next() & 0xffff);
    // Both ends of the range, where the way back is held to its limits.
    for (int i = 0; i < 65536; i += 97) words[c][i] = c == 1 ? 65535 : 0;
  }
  const int* tables[3] = {words[0].data(), words[1].data(), words[2].data()};
  const YUV& yuv = YUV::yuv;
  auto rgb_of = [&](const std::vector<uint8_t>& in, int n) {
    std::vector<uint16_t> out(in.size() / n * 3);
    for (size_t i = 0, o = 0; i < in.size(); i += n, o += 3) {
      int r, g, b;
      yuv.yuv_to_rgb_16(r, g, b, in[i] * 257, in[i + 1] * 257, in[i + 2] * 257);
      out[o] = (uint16_t)r, out[o + 1] = (uint16_t)g, out[o + 2] = (uint16_t)b;
    }
    return out;
  };
  auto applied = [&](const std::vector<uint8_t>& in, int n) {
    std::vector<uint8_t> out(in.size());
    for (size_t i = 0; i < in.size(); i += n) {
      int r, g, b, y, u, v;
      yuv.yuv_to_rgb_16(r, g, b, in[i] * 257, in[i + 1] * 257, in[i + 2] * 257);
      yuv.rgb_to_yuv_16(tables[0][r], tables[1][g], tables[2][b], y, u, v);
      out[i] = (uint8_t)(y >> 8), out[i + 1] = (uint8_t)(u >> 8), out[i + 2] = (uint8_t)(v >> 8);
      if (n == 4) out[i + 3] = in[i + 3];
    }
    return out;
  };
  for (int n : {3, 4}) {
    const size_t count = 3 * 65536;
    std::vector<uint8_t> all(count * n);
    for (size_t p = 0; p < count; p++) {
      const int i = (int)(p & 0xff), j = (int)((p >> 8) & 0xff), part = (int)(p >> 16);
      uint8_t* px = &all[p * n];
      if (part == 0) px[0] = (uint8_t)i, px[1] = (uint8_t)(i * 7 + j * 13), px[2] = (uint8_t)j;
      else if (part == 1) px[0] = (uint8_t)i, px[1] = (uint8_t)j, px[2] = (uint8_t)(i * 5 + j * 11);
      else px[0] = (uint8_t)next(), px[1] = (uint8_t)next(), px[2] = (uint8_t)next();
      if (n == 4) px[3] = (uint8_t)next();
    }
    const std::vector<uint16_t> all_rgb = rgb_of(all, n);
    const std::vector<uint8_t> all_applied = applied(all, n);
    for (int use_vector : vector_forms_to_test()) {
      SCOPED_TRACE(std::to_string(n) + " components, " + form_name(use_vector));
      std::vector<uint16_t> rgb(count * 3);
      yuv8_to_rgb16(all.data(), rgb.data(), (long)count, n, use_vector);
      ASSERT_TRUE(rgb == all_rgb);
      std::vector<int> sums(count);
      yuv8_rgb16_sums(all.data(), sums.data(), (long)count, n, use_vector);
      for (size_t p = 0; p < count; p++)
        ASSERT_EQ(sums[p], all_rgb[3 * p] + all_rgb[3 * p + 1] + all_rgb[3 * p + 2]) << p;
      std::vector<uint8_t> out(all.size());
      apply_word_tables_yuv8(all.data(), out.data(), (long)count, n, tables, use_vector);
      ASSERT_TRUE(out == all_applied);
      // The tables made into tables of pairs; made first from other tables,
      // so that a second prepare is seen to replace the first.
      Yuv8WordTables prepared;
      const int* others[3] = {tables[2], tables[0], tables[1]};
      prepared.prepare(others, use_vector);
      prepared.prepare(tables, use_vector);
      std::fill(out.begin(), out.end(), 0);
      prepared.apply(all.data(), out.data(), (long)count, n);
      ASSERT_TRUE(out == all_applied) << "by pairs";
      // With the pixels' G given, as the host's conversion written out here
      // makes it.
      std::vector<uint16_t> all_green(count);
      for (size_t p = 0; p < count; p++) all_green[p] = all_rgb[3 * p + 1];
      std::fill(out.begin(), out.end(), 0);
      prepared.apply(all.data(), out.data(), (long)count, n, all_green.data());
      ASSERT_TRUE(out == all_applied) << "by pairs, G given";
      // Made in parts, as a pool makes them: the parts last first, over part
      // counts that split the 256 rows and the 4096 stretches of G unevenly,
      // after tables made from other tables.
      for (int parts : {1, 3, 7, 17, 300}) {
        Yuv8WordTables in_parts;
        in_parts.prepare(others, use_vector);
        in_parts.begin(tables, use_vector);
        for (int i = 0; i < parts; i++) in_parts.fill(parts - 1 - i, parts);
        std::fill(out.begin(), out.end(), 0);
        in_parts.apply(all.data(), out.data(), (long)count, n);
        ASSERT_TRUE(out == all_applied) << "by pairs in " << parts << " parts";
      }
      for (long pixels = 1; pixels <= 40; pixels++) {
        std::vector<uint8_t> in((size_t)pixels * n);
        for (auto& byte : in) byte = (uint8_t)next();
        const std::vector<uint8_t> expected = applied(in, n);
        std::vector<uint8_t> row(in.size() + 5, 9), in_place = in;
        apply_word_tables_yuv8(in.data(), row.data(), pixels, n, tables, use_vector);
        apply_word_tables_yuv8(in_place.data(), in_place.data(), pixels, n, tables, use_vector);
        ASSERT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + (long)in.size()), expected) << pixels;
        ASSERT_EQ(in_place, expected) << pixels;
        for (size_t i = in.size(); i < row.size(); i++) ASSERT_EQ(row[i], 9) << "past the pixels: " << i;
        std::vector<uint8_t> paired_row(in.size() + 5, 9), paired_in_place = in;
        prepared.apply(in.data(), paired_row.data(), pixels, n);
        prepared.apply(paired_in_place.data(), paired_in_place.data(), pixels, n);
        ASSERT_EQ(std::vector<uint8_t>(paired_row.begin(), paired_row.begin() + (long)in.size()), expected)
            << pixels << " by pairs";
        ASSERT_EQ(paired_in_place, expected) << pixels << " by pairs";
        for (size_t i = in.size(); i < paired_row.size(); i++) ASSERT_EQ(paired_row[i], 9) << "past the pixels: " << i;
        {
          const std::vector<uint16_t> rgb_in = rgb_of(in, n);
          std::vector<uint16_t> green((size_t)pixels);
          for (long x = 0; x < pixels; x++) green[(size_t)x] = rgb_in[3 * x + 1];
          std::vector<uint8_t> given_row(in.size() + 5, 9), given_in_place = in;
          prepared.apply(in.data(), given_row.data(), pixels, n, green.data());
          prepared.apply(given_in_place.data(), given_in_place.data(), pixels, n, green.data());
          ASSERT_EQ(std::vector<uint8_t>(given_row.begin(), given_row.begin() + (long)in.size()), expected)
              << pixels << " by pairs, G given";
          ASSERT_EQ(given_in_place, expected) << pixels << " by pairs, G given";
          for (size_t i = in.size(); i < given_row.size(); i++) ASSERT_EQ(given_row[i], 9) << "past the pixels: " << i;
        }
        std::vector<uint16_t> words_out((size_t)pixels * 3 + 4, 7);
        yuv8_to_rgb16(in.data(), words_out.data(), pixels, n, use_vector);
        const std::vector<uint16_t> want = rgb_of(in, n);
        ASSERT_EQ(std::vector<uint16_t>(words_out.begin(), words_out.begin() + pixels * 3), want) << pixels;
        for (size_t i = (size_t)pixels * 3; i < words_out.size(); i++) ASSERT_EQ(words_out[i], 7) << "past the pixels";
        std::vector<int> sums_out((size_t)pixels + 3, -1);
        yuv8_rgb16_sums(in.data(), sums_out.data(), pixels, n, use_vector);
        for (long x = 0; x < pixels; x++) ASSERT_EQ(sums_out[x], want[3 * x] + want[3 * x + 1] + want[3 * x + 2]) << pixels;
        for (size_t i = (size_t)pixels; i < sums_out.size(); i++) ASSERT_EQ(sums_out[i], -1) << "past the pixels";
      }
    }
  }
}

// The 16-bit G alone, and with it the largest of R, G and B, and the three
// components in rows of their own, against
// yuv8_to_rgb16 a pixel at a time, over every triple of Y, U and V: a plane of U and V for each Y, taken in rows
// of widths around the 16-pixel step from every offset that the widths
// reach, into rows with words past their end that must stay as they were.
TEST(ByteTables, GreenAndLargestWordsAreTheSixteenBitConversions) {
  const long plane = 65536;
  const long widths[] = {1, 15, 16, 17, 31, 33, 2, 47, 64, 5, 257, 3};
  const int pad = 19;
  for (int n : {3, 4}) {
    std::vector<uint8_t> in((size_t)plane * n);
    std::vector<uint16_t> rgb((size_t)plane * 3), out(257 + pad), green(257 + pad), largest(257 + pad);
    std::vector<uint16_t> red_plane(257 + pad), green_plane(257 + pad), blue_plane(257 + pad);
    for (int use_vector : vector_forms_to_test()) {
      SCOPED_TRACE(std::to_string(n) + " components, " + form_name(use_vector));
      size_t next_width = 0;
      for (int y = 0; y < 256; y++) {
        for (long i = 0; i < plane; i++) {
          uint8_t* px = &in[(size_t)i * n];
          px[0] = (uint8_t)y, px[1] = (uint8_t)(i >> 8), px[2] = (uint8_t)i;
          if (n == 4) px[3] = (uint8_t)(i * 29 + y);
        }
        yuv8_to_rgb16(in.data(), rgb.data(), plane, n, 0);
        for (long at = 0; at < plane;) {
          const long w = std::min(widths[next_width++ % (sizeof(widths) / sizeof(widths[0]))], plane - at);
          std::fill(out.begin(), out.end(), (uint16_t)0xa5a5);
          yuv8_to_g16(in.data() + at * n, out.data(), w, n, use_vector);
          for (long x = 0; x < w; x++)
            ASSERT_EQ(out[x], rgb[3 * (at + x) + 1]) << "Y " << y << ", U " << (at + x) / 256 << ", V "
                                                     << (at + x) % 256 << ", width " << w;
          for (long x = w; x < w + pad; x++) ASSERT_EQ(out[x], 0xa5a5) << "past the pixels, width " << w;
          std::fill(green.begin(), green.end(), (uint16_t)0x5a5a);
          std::fill(largest.begin(), largest.end(), (uint16_t)0x5a5a);
          yuv8_to_g16_largest(in.data() + at * n, green.data(), largest.data(), w, n, use_vector);
          for (long x = 0; x < w; x++) {
            const uint16_t* c = &rgb[3 * (at + x)];
            ASSERT_EQ(green[x], c[1]) << "with the largest, Y " << y << ", at " << at + x << ", width " << w;
            ASSERT_EQ(largest[x], std::max({c[0], c[1], c[2]}))
                << "Y " << y << ", U " << (at + x) / 256 << ", V " << (at + x) % 256 << ", width " << w;
          }
          for (long x = w; x < w + pad; x++)
            ASSERT_TRUE(green[x] == 0x5a5a && largest[x] == 0x5a5a) << "past the pixels, width " << w;
          for (auto* plane_words : {&red_plane, &green_plane, &blue_plane})
            std::fill(plane_words->begin(), plane_words->end(), (uint16_t)0x3c3c);
          yuv8_to_rgb16_planes(in.data() + at * n, red_plane.data(), green_plane.data(), blue_plane.data(), w, n,
                               use_vector);
          for (long x = 0; x < w; x++) {
            const uint16_t* c = &rgb[3 * (at + x)];
            ASSERT_TRUE(red_plane[x] == c[0] && green_plane[x] == c[1] && blue_plane[x] == c[2])
                << "planes, Y " << y << ", U " << (at + x) / 256 << ", V " << (at + x) % 256 << ", width " << w;
          }
          for (long x = w; x < w + pad; x++)
            ASSERT_TRUE(red_plane[x] == 0x3c3c && green_plane[x] == 0x3c3c && blue_plane[x] == 0x3c3c)
                << "planes past the pixels, width " << w;
          at += w;
        }
      }
    }
  }
}

}  // namespace
