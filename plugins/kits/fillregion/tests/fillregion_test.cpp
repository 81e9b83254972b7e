// The region fill's two variants on small drawn pictures: rows of text,
// '#' a boundary pixel, '.' an open one; results as text again.
#include "fillregion.h"

#include "colormodels.h"
#include "vframe.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Picture = std::vector<std::string>;

// The edge frame of a picture: model 36 bytes (OUTLINE) or model 31 floats
// (KEY), boundary pixels set.
void draw_edges(VFrame& edge, const Picture& pic) {
  for (int y = 0; y < edge.get_h(); y++)
    for (int x = 0; x < edge.get_w(); x++) {
      bool b = pic[y][x] == '#';
      if (edge.get_color_model() == BC_GREY8) edge.get_row(y)[x] = b ? 255 : 0;
      else ((float*)edge.get_row(y))[x] = b ? 0.25f : 0.0f;
    }
}

// Mask as text: 'o' where the fill wrote (255 outline, 0 key), '.' elsewhere.
Picture marked(VFrame& mask, unsigned char written) {
  Picture out;
  for (int y = 0; y < mask.get_h(); y++) {
    std::string row;
    for (int x = 0; x < mask.get_w(); x++) row += mask.get_row(y)[x] == written ? 'o' : '.';
    out.push_back(row);
  }
  return out;
}

struct Seed {
  int x, y;
};

Picture run_fill(FillRegion::Variant variant, const Picture& pic, std::vector<Seed> seeds) {
  int w = (int)pic[0].size(), h = (int)pic.size();
  VFrame edge(w, h, variant == FillRegion::OUTLINE ? BC_GREY8 : BC_A_FLOAT);
  VFrame mask(w, h, variant == FillRegion::OUTLINE ? BC_GREY8 : BC_A8);
  draw_edges(edge, pic);
  unsigned char fresh = variant == FillRegion::OUTLINE ? 0 : 255;
  for (int y = 0; y < h; y++) memset(mask.get_row(y), fresh, w);
  FillRegion fill(&edge, &mask, variant);
  for (auto s : seeds) fill.fill(s.x, s.y);
  EXPECT_EQ(fill.run(), 0);
  return marked(mask, variant == FillRegion::OUTLINE ? 255 : 0);
}

const Picture box = {
    "........",
    "..####..",
    "..#..#..",
    "..#..#..",
    "..####..",
    "........",
};

TEST(FillRegion, SeedOnBoundaryMarksOnlyItself) {
  Picture only = {
      "........",
      "..o.....",
      "........",
      "........",
      "........",
      "........",
  };
  EXPECT_EQ(run_fill(FillRegion::OUTLINE, box, {{2, 1}}), only);
  EXPECT_EQ(run_fill(FillRegion::KEY, box, {{2, 1}}), only);
}

TEST(FillRegion, TwoSeedsFillBothRegionsAndOutlineIsIncluded) {
  // The boundary pixels 4-adjacent to the inside belong to the fill; the
  // corners touch it diagonally only.
  Picture outline_inside = {
      "........",
      "...oo...",
      "..oooo..",
      "..oooo..",
      "...oo...",
      "........",
  };
  EXPECT_EQ(run_fill(FillRegion::OUTLINE, box, {{3, 2}}), outline_inside);
  // Inside and outside seeded before one run: all of the frame.
  Picture all(6, "oooooooo");
  EXPECT_EQ(run_fill(FillRegion::OUTLINE, box, {{3, 2}, {0, 0}}), all);
  EXPECT_EQ(run_fill(FillRegion::KEY, box, {{3, 2}, {7, 5}}), all);
}

TEST(FillRegion, OutlineWithDiagonalStepsHoldsTheFill) {
  // A closed diamond one pixel wide, 4-connected inside only.
  Picture diamond = {
      "..........",
      "....#.....",
      "...#.#....",
      "..#...#...",
      "...#.#....",
      "....#.....",
      "..........",
  };
  Picture want = {
      "..........",
      "....o.....",
      "...ooo....",
      "..ooooo...",
      "...ooo....",
      "....o.....",
      "..........",
  };
  EXPECT_EQ(run_fill(FillRegion::OUTLINE, diamond, {{4, 3}}), want);
}

TEST(FillRegion, KeyVariantCrossesADiagonalThroughTheEndColumn) {
  // The run on row 1 ends on the boundary pixel in column 2; the span it
  // pushes covers that column, so (2, 2) below it is reached and the
  // region beyond the diagonal is flooded too.
  Picture diag = {
      "#.....",
      ".#....",
      "..#...",
      "...#..",
  };
  Picture out = run_fill(FillRegion::KEY, diag, {{0, 3}});
  Picture want(4, "oooooo");
  EXPECT_EQ(out, want);
  // The outline variant stops at the same line: the upper-right side stays.
  Picture outline = run_fill(FillRegion::OUTLINE, diag, {{0, 3}});
  EXPECT_EQ(outline[0], "o.....");
  EXPECT_EQ(outline[3], "oooo..");
}

TEST(FillRegion, EmptyStackAndReachedSeedChangeNothing) {
  Picture none(6, "........");
  EXPECT_EQ(run_fill(FillRegion::KEY, box, {}), none);
  EXPECT_EQ(run_fill(FillRegion::OUTLINE, box, {}), none);
  // A seed already reached: the key fill's barrier is a 0 byte.
  VFrame edge(4, 1, BC_A_FLOAT), mask(4, 1, BC_A8);
  unsigned char bytes[4] = {255, 0, 255, 255};
  memcpy(mask.get_row(0), bytes, 4);
  FillRegion fill(&edge, &mask, FillRegion::KEY);
  fill.fill(1, 0);
  EXPECT_EQ(fill.run(), 0);
  EXPECT_EQ(0, memcmp(mask.get_row(0), bytes, 4));
}

TEST(FillRegion, FramesThatDoNotFitFillNothing) {
  VFrame edge(8, 4, BC_A_FLOAT), mask(8, 4, BC_A8), small(7, 4, BC_A8);
  EXPECT_EQ(mask.get_bytes_per_line(), 8);
  EXPECT_EQ(edge.get_bytes_per_line(), 32);
  for (int y = 0; y < 4; y++) memset(small.get_row(y), 255, 7);
  FillRegion sized(&edge, &small, FillRegion::KEY);
  EXPECT_FALSE(sized.usable());
  sized.fill(0, 0);
  EXPECT_EQ(sized.run(), 0);
  EXPECT_EQ(small.get_row(0)[0], 255);
  // A padded mask (rows of 16 bytes for 8 pixels) is refused too.
  VFrame padded(8, 4, BC_A8, 16);
  memset(padded.get_data(), 255, padded.get_data_size());
  FillRegion pad(&edge, &padded, FillRegion::KEY);
  EXPECT_FALSE(pad.usable());
  pad.fill(0, 0);
  pad.run();
  EXPECT_EQ(padded.get_row(0)[0], 255);
  // A seed outside the frame is dropped.
  for (int y = 0; y < 4; y++) memset(mask.get_row(y), 255, 8);
  FillRegion out(&edge, &mask, FillRegion::KEY);
  out.fill(8, 0);
  out.fill(-1, 2);
  out.run();
  EXPECT_EQ(mask.get_row(0)[7], 255);
}

TEST(FillRegion, DeepFillUsesTheHeapStack) {
  // A serpentine 1-pixel corridor through a large frame.
  int w = 401, h = 401;
  Picture pic(h, std::string(w, '.'));
  for (int y = 1; y < h; y += 2)
    for (int x = 0; x < w; x++)
      if ((y / 2) % 2 ? x != 0 : x != w - 1) pic[y][x] = '#';
  Picture out = run_fill(FillRegion::OUTLINE, pic, {{0, 0}});
  for (int y = 0; y < h; y += 2) EXPECT_EQ(out[y], std::string(w, 'o')) << y;
}

}  // namespace

namespace {

// The key variant's sixteen-pixel scans, and its scans of the map's bits
// (pixel by pixel and 64 at a time), against the pixel-by-pixel scans of the
// floats on random edge maps: sparse edges of every kind a map can hold
// (positive values, 0, -0, negative values, NaN, infinity), pixels already
// reached by an earlier fill, several seeds, widths around the vector
// widths.  The order of the spans decides which edge pixels are reached
// through a run's end column, so the masks must agree byte for byte.
TEST(FillRegion, KeyScansSixteenAtATimeMatchThePixelForm) {
  const float kinds[] = {0.25f, 0.0f, -0.0f, -1.0f, NAN, INFINITY, 1e-30f};
  unsigned state = 4242u;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int w : {1, 15, 16, 17, 31, 63, 64, 65, 127, 128, 129, 200, 257, 1920})
    for (int density : {0, 3, 12, 40})
      for (int round = 0; round < 4; round++) {
        const int h = 37;
        VFrame edge(w, h, BC_A_FLOAT);
        std::vector<unsigned char> start((size_t)w * h);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            const bool boundary = (int)(next() % 100) < density;
            ((float*)edge.get_row(y))[x] = boundary ? kinds[next() % 7] : (next() % 5 ? 0.0f : -0.0f);
            start[(size_t)y * w + x] = next() % 50 ? 255 : 0;
          }
        // The bits of the map, made by the widest form, by at most the
        // 256-bit one and by the pixel-by-pixel one into words filled with ones first (the bits
        // past a row's end must come out clear).
        const long words = FillRegion::edge_bit_words(w);
        std::vector<uint64_t> bits[3];
        for (int paths : {0, 1, 2}) {
          bits[paths].assign((size_t)words * h, ~0ull);
          for (int y = 0; y < h; y++)
            FillRegion::edge_row_bits((const float*)edge.get_row(y), w, bits[paths].data() + y * words, paths);
        }
        EXPECT_TRUE(bits[0] == bits[1]) << "w " << w;
        EXPECT_TRUE(bits[0] == bits[2]) << "w " << w << " at most 256-bit";
        for (int y = 0; y < h; y++) {
          for (int x = 0; x < w; x++) {
            const bool set = (bits[0][y * words + x / 64] >> (x % 64)) & 1;
            ASSERT_EQ(set, ((const float*)edge.get_row(y))[x] > 0.0f) << "x " << x << " y " << y;
          }
          for (int x = w; x < words * 64; x++) ASSERT_FALSE((bits[0][y * words + x / 64] >> (x % 64)) & 1);
        }
        std::vector<Seed> seeds;
        for (int i = 0; i < 3; i++) seeds.push_back({(int)(next() % w), (int)(next() % h)});
        // Forms: 0 floats pixel by pixel, 1 floats sixteen at a time, 2 bits
        // pixel by pixel, 3 bits 64 at a time by the widest form, 4 bits 64
        // at a time by the AVX2 form (where the processor has AVX2).
        std::vector<unsigned char> result[5];
        for (int form = 0; form < 5; form++) {
          VFrame mask(w, h, BC_A8);
          memcpy(mask.get_data(), start.data(), start.size());
          FillRegion fill(&edge, &mask, FillRegion::KEY);
          fill.vector_paths = form == 4 ? 2 : form & 1;
          if (form >= 2) fill.set_edge_bits(bits[1].data(), words);
          for (auto s : seeds) fill.fill(s.x, s.y);
          fill.run();
          result[form].assign(mask.get_data(), mask.get_data() + start.size());
        }
        for (int form = 1; form < 5; form++)
          EXPECT_TRUE(result[0] == result[form])
              << "form " << form << " w " << w << " density " << density << " round " << round;
        if (density == 3) { EXPECT_NE(result[1], start) << "w " << w; }
      }
}

// The bits are what the fill reads when given (here bits without the
// map's edge, so the flood runs through it, in both scan forms); bits of
// rows shorter than the frame's are left aside and the floats read.
TEST(FillRegion, EdgeBitsAreReadInPlaceOfTheFloats) {
  const Picture pic = {
      "..#.....................................................................",
      "..#.....................................................................",
  };
  const int w = (int)pic[0].size(), h = 2;
  VFrame edge(w, h, BC_A_FLOAT), mask(w, h, BC_A8);
  draw_edges(edge, pic);
  std::vector<uint64_t> none(2 * 2, 0);
  const std::string all(w, 'o'), up_to_edge = "ooo" + std::string(w - 3, '.');
  for (int vector : {0, 1, 2})
    for (long words : {2, 1}) {  // a row of 72 pixels takes two words
      memset(mask.get_data(), 255, (size_t)w * h);
      FillRegion fill(&edge, &mask, FillRegion::KEY);
      fill.vector_paths = vector;
      fill.set_edge_bits(none.data(), words);
      fill.fill(0, 0);
      fill.run();
      EXPECT_EQ(marked(mask, 0), words == 2 ? (Picture{all, all}) : (Picture{up_to_edge, up_to_edge}))
          << "vector " << vector << " words " << words;
    }
}

}  // namespace
