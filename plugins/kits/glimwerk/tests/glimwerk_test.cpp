/*
 * Checks the kit from hand-worked values up to whole images. A frame's pixels become luminance
 * sums, the sums are compared with the object's background to give motion_mask, and a mask given
 * to the filter comes out in filtered_mask. The vector forms are held to account by feeding equal
 * input to objects that differ in vector_paths and comparing them with the per-pixel form or with
 * sums worked out here. Background and masks live in the object between calls, so tests fill them
 * with known values first and set the threshold before subtracting. The generator's state is
 * shared by all threads, so its test sets it to 0 before drawing.
 */
#include "glimwerk.h"

#include "colormodels.h"
#include "saturate.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(Glimwerk, TablesTruncateTowardZero) {
  Glimwerk g(4, 4);
  struct Entry {
    const int* table;
    int index, value;
  } entries[] = {
      {g.y_to_rgb, 0, -18}, {g.y_to_rgb, 255, 278}, {g.v_to_r, 0, -204}, {g.v_to_r, 1, -202},
      {g.v_to_r, 255, 202}, {g.v_to_g, 0, 104},     {g.v_to_g, 255, -103}, {g.u_to_g, 0, 50},
      {g.u_to_g, 255, -49}, {g.u_to_b, 0, -258},    {g.u_to_b, 255, 256}, {g.r_to_y, 255, 65},
      {g.r_to_u, 255, -37}, {g.r_to_v, 255, 111},   {g.g_to_y, 255, 128}, {g.g_to_u, 255, -74},
      {g.g_to_v, 255, -93}, {g.b_to_y, 255, 24},    {g.b_to_v, 255, -18}, {g.r_to_y, 0, 0},
  };
  for (const Entry& e : entries) EXPECT_EQ(e.table[e.index], e.value) << "index " << e.index;
  // Each weight is truncated by itself before the addition, so full red, green and blue together
  // give 65 + 128 + 24 = 217.
  EXPECT_EQ(g.r_to_y[255] + g.g_to_y[255] + g.b_to_y[255], 217);
}

// One pixel of every model, its sum reckoned by hand.
TEST(Glimwerk, LuminanceSumsInEveryModel) {
  // Components are given at the model's own scale and the expected sum is 2R + 4G + B, or 7Y.
  // Words of 16 bits are shifted first: 0x8000 >> 7 = 256, 0x4000 >> 6 = 256 and 0xffff >> 8 = 255
  // make 767. Floats are scaled by 511, 1023 and 255, truncated and clamped: 1.5 is held to 511,
  // -0.2 to 0, and 1.0 gives 255, which makes 766. Alpha and chroma have no part in the sum.
  struct Case {
    int model;
    double c[4];
    int sum;
  } cases[] = {
      {BC_RGB888, {10, 20, 30}, 2 * 10 + 4 * 20 + 30},
      {BC_RGBA8888, {10, 20, 30, 255}, 130},
      {BC_RGBA8888, {10, 20, 30, 0}, 130},
      {BC_RGB161616, {0x8000, 0x4000, 0xffff}, 256 + 256 + 255},
      {BC_RGBA16161616, {0x8000, 0x4000, 0xffff, 7}, 767},
      {BC_YUV888, {100, 0, 255}, 700},
      {BC_YUVA8888, {100, 3, 4, 5}, 700},
      {BC_YUV161616, {0x64ff, 0, 0}, 700},
      {BC_YUVA16161616, {0x6400, 1, 2, 3}, 700},
      {BC_RGB_FLOAT, {1.5, -0.2, 1.0}, 766},
      {BC_RGBA_FLOAT, {0.5, 0.5, 0.5, 0.0}, 255 + 511 + 127},
      {BC_RGB_FLOAT, {0.001, 0.0005, 0.999}, 0 + 0 + 254},
  };
  for (const Case& c : cases) {
    VFrame f(1, 1, c.model);
    const int n = KT_CModels::components(c.model);
    unsigned char* p = f.get_row(0);
    for (int i = 0; i < n; i++) {
      // Floats are tested for first; of the remaining models, two bytes a component means 16-bit
      // words and anything else is bytes.
      if (KT_CModels::is_float(c.model)) ((float*)p)[i] = (float)c.c[i];
      else if (KT_CModels::calculate_pixelsize(c.model) / n == 2) ((uint16_t*)p)[i] = (uint16_t)c.c[i];
      else p[i] = (unsigned char)c.c[i];
    }
    EXPECT_EQ(Glimwerk::luminance_sum(p, c.model), c.sum) << KT_CModels::name(c.model);
    // The same pixel goes through the frame call as well, so that a model handled by luminance_sum
    // but not by image_bgset_y shows up.
    Glimwerk g(1, 1);
    g.image_bgset_y(&f);
    EXPECT_EQ(g.background[0], c.sum) << KT_CModels::name(c.model);
  }
}

// Pixels are read with their own size: the second pixel of an RGBA row.
TEST(Glimwerk, RgbaRowsAreReadFourBytesAPixel) {
  // The second pixel sums to 2 * 100 = 200. A step of three bytes would start it at the first
  // pixel's alpha and read 255, 100, 0, which sums to 910; the alphas of 255 and 17 differ from
  // the colours to make such a slip visible.
  VFrame f(2, 1, BC_RGBA8888);
  const unsigned char px[8] = {0, 0, 0, 255, 100, 0, 0, 17};
  memcpy(f.get_row(0), px, 8);
  Glimwerk g(2, 1);
  g.image_bgset_y(&f);
  EXPECT_EQ(g.background[0], 0);
  EXPECT_EQ(g.background[1], 200);
}

TEST(Glimwerk, SubtractionMarksOnlyBeyondTheThreshold) {
  // Background 1000 everywhere; sums 2R + 4G + B of 1350, 650, 1351, 649
  // and 1000.
  Glimwerk g(5, 1);
  // The level is multiplied by 7, the total of the weights 2 + 4 + 1, so a level of 50 means a
  // grey difference of 50 and a threshold of 350 on the sums.
  g.image_set_threshold_y(50);
  EXPECT_EQ(g.threshold, 350);
  for (int x = 0; x < 5; x++) g.background[x] = 1000;
  VFrame f(5, 1, BC_RGB888);
  const unsigned char px[15] = {255, 210, 0, 0, 162, 2, 255, 210, 1, 0, 162, 1, 0, 250, 0};
  memcpy(f.get_row(0), px, 15);
  unsigned char* mask = g.image_bgsubtract_y(f.get_rows(), BC_RGB888);
  // Differences of exactly 350 and -350 stay unmarked, and one more either way is marked: 1351 -
  // 1000 = 351 and 649 - 1000 = -351.
  EXPECT_EQ(mask[0], 0x00);
  EXPECT_EQ(mask[1], 0x00);
  EXPECT_EQ(mask[2], 0xff);
  EXPECT_EQ(mask[3], 0xff);
  EXPECT_EQ(mask[4], 0x00);
  // The plain subtraction only reads the background; taking over the new sums is left to the
  // update form below.
  EXPECT_EQ(g.background[2], 1000);

  // With update the old background decides, then takes the sums.
  mask = g.image_bgsubtract_update_y(f.get_rows(), nullptr, BC_RGB888);
  EXPECT_EQ(mask[2], 0xff);
  // Both the marked pixel and the unmarked one take their new sum, so the update does not depend
  // on the mask.
  EXPECT_EQ(g.background[2], 1351);
  EXPECT_EQ(g.background[1], 650);

  // A model without sums leaves mask and background as they were.
  VFrame a(5, 1, BC_A8);
  // The bytes of 200 would leave other values behind if this model were read as luminance, so the
  // old mask and the old 1351 prove that nothing was computed.
  memset(a.get_row(0), 200, 5);
  mask = g.image_bgsubtract_update_y(a.get_rows(), nullptr, BC_A8);
  EXPECT_EQ(mask[2], 0xff);
  EXPECT_EQ(g.background[2], 1351);
}

// Without any background set, a new object compares with zeros. Level 40 gives a threshold of 280:
// grey 40 sums to 7 * 40 = 280 and is not beyond it, grey 41 sums to 287 and is.
TEST(Glimwerk, NewObjectSubtractsFromZero) {
  Glimwerk g(2, 1);
  g.image_set_threshold_y(40);
  VFrame f(2, 1, BC_RGB888);
  unsigned char px[6] = {40, 40, 40, 41, 41, 41};
  memcpy(f.get_row(0), px, 6);
  unsigned char* mask = g.image_bgsubtract_y(f.get_rows(), BC_RGB888);
  EXPECT_EQ(mask[0], 0x00);
  EXPECT_EQ(mask[1], 0xff);
}

// Filter cases on a 7 x 7 mask: marked cells given, the marks expected after
// the filter listed by hand.
TEST(Glimwerk, NoiseFilter) {
  // A pixel is marked when the nine cells around and including it sum to more than 765, which for
  // cells of 0 or 255 means at least four marks: 4 * 255 = 1020 passes and 3 * 255 = 765 does not.
  // Each pixel of the 2 x 2 block sees itself and the three others, so the block survives whole,
  // while a lone pixel sees only itself. The pairs are x, y.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> marked;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {"lone pixel", {{3, 3}}, {}},
      {"2 x 2 block", {{2, 2}, {3, 2}, {2, 3}, {3, 3}}, {{2, 2}, {3, 2}, {2, 3}, {3, 3}}},
      // Four marked neighbours around an unmarked centre; the centre and the
      // pixels between the marks see four or more.
      {"four neighbours", {{2, 3}, {4, 3}, {3, 2}, {3, 4}}, {{3, 3}}},
      {"three neighbours", {{2, 3}, {4, 3}, {3, 2}}, {}},
  };
  for (const Case& c : cases) {
    Glimwerk g(7, 7);
    std::vector<unsigned char> mask(49, 0);
    for (auto [x, y] : c.marked) mask[y * 7 + x] = 0xff;
    unsigned char* out = g.image_diff_filter(mask.data());
    std::vector<unsigned char> want(49, 0);
    for (auto [x, y] : c.expected) want[y * 7 + x] = 0xff;
    // All 49 cells are compared, so a mark that appears where none is expected fails as well as a
    // missing one.
    for (int i = 0; i < 49; i++) EXPECT_EQ(out[i], want[i]) << c.name << " at " << i % 7 << "," << i / 7;
  }
}

// With every cell marked, even a corner has four marked cells in reach, enough for a mark if the
// window were cut off at the edge. The expected 0x00 shows that border pixels are left out of the
// filter altogether.
TEST(Glimwerk, FilterKeepsTheBorderAndSmallMasks) {
  Glimwerk g(5, 5);
  std::vector<unsigned char> full(25, 0xff);
  unsigned char* out = g.image_diff_filter(full.data());
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 5; x++) {
      const bool border = x == 0 || y == 0 || x == 4 || y == 4;
      EXPECT_EQ(out[y * 5 + x], border ? 0x00 : 0xff) << x << "," << y;
    }
  // A mask two cells wide or high has no pixel with neighbours on all sides. The fill of 0x5a,
  // which is neither of the filter's results, shows that nothing is written then.
  for (auto [w, h] : {std::pair{2, 5}, std::pair{5, 2}}) {
    Glimwerk small(w, h);
    memset(small.filtered_mask, 0x5a, (size_t)(w * h));
    std::vector<unsigned char> m((size_t)(w * h), 0xff);
    small.image_diff_filter(m.data());
    for (int i = 0; i < w * h; i++) EXPECT_EQ(small.filtered_mask[i], 0x5a);
  }
}

// Packing keeps the high byte of each colour word, red topmost: 0x1234, 0xabcd, 0xff00 become
// 0x12abff. Unpacking puts the byte back in the high half with zeros below, so 0x1234 returns as
// 0x1200, and alpha, which the word does not carry, comes back as 0xffff.
TEST(Glimwerk, PackedWordsRoundTrip) {
  VFrame f(2, 1, BC_RGBA16161616);
  uint16_t* p = (uint16_t*)f.get_row(0);
  const uint16_t px[8] = {0x1234, 0xabcd, 0xff00, 5, 0x0100, 0x0200, 0x0300, 6};
  memcpy(p, px, sizeof(px));
  Glimwerk g(2, 1);
  unsigned int words[2] = {0, 0};
  g.frame_to_glimwerk(&f, words);
  EXPECT_EQ(words[0], 0x12abffu);
  EXPECT_EQ(words[1], 0x010203u);
  g.glimwerk_to_frame(&f, words);
  EXPECT_EQ(p[0], 0x1200);
  EXPECT_EQ(p[1], 0xab00);
  EXPECT_EQ(p[3], 0xffff);
  VFrame fl(1, 1, BC_RGB_FLOAT);
  // A float frame is not packed, and the caller's word must then keep its value; 77 is there to
  // show it.
  words[0] = 77;
  g.frame_to_glimwerk(&fl, words);
  EXPECT_EQ(words[0], 77u);
}

// The subtraction as first written, pixel by pixel, for the vector paths to
// be held to.
int reference_sum(const unsigned char* p, int model) {
  // The 8-bit sums reach 7 * 255 = 1785 and the 16-bit and float ones 511 + 1023 + 255 = 1789, so
  // each fits the int16_t in which the background is kept.
  switch (model) {
    case BC_RGB888:
    case BC_RGBA8888: return 2 * p[0] + 4 * p[1] + p[2];
    case BC_YUV888:
    case BC_YUVA8888: return 7 * p[0];
    case BC_RGB161616:
    case BC_RGBA16161616: {
      const uint16_t* q = (const uint16_t*)p;
      // The shifts leave 9, 10 and 8 bits, which applies the weights 2, 4 and 1 without losing the
      // extra low bits: 0x0080 in red adds 1 here, where its high byte alone would add 0.
      return (q[0] >> 7) + (q[1] >> 6) + (q[2] >> 8);
    }
    case BC_YUV161616:
    // The low byte is dropped before the multiplication, so 0x64ff counts as 100 and gives 700.
    case BC_YUVA16161616: return 7 * (((const uint16_t*)p)[0] >> 8);
    case BC_RGB_FLOAT:
    case BC_RGBA_FLOAT: {
      const float* f = (const float*)p;
      // Casting a NaN or 1e20 straight to int is undefined in C++, so the conversion goes through
      // truncate_to_int, and the clamps then hold each part to the range of its channel.
      int r = truncate_to_int(511.0f * f[0]), g = truncate_to_int(1023.0f * f[1]), b = truncate_to_int(255.0f * f[2]);
      return std::clamp(r, 0, 511) + std::clamp(g, 0, 1023) + std::clamp(b, 0, 255);
    }
  }
  return 0;
}

// Every 8-bit value, random 16-bit values and random and special floats, at
// widths around the sixteen pixels of a step, with and without the update of
// the background.
TEST(Glimwerk, SubtractionPathsAgreeWithTheReference) {
  // The fixed seed makes every run use the same data, so a failure can be repeated.
  uint32_t seed = 3;
  auto next = [&]() { return seed = seed * 69069u + 1; };
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB161616, BC_RGBA16161616, BC_YUV161616,
                    BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {1, 7, 8, 9, 10, 15, 16, 17, 18, 19, 31, 32, 33, 48, 256}) {
      const int h = 4, n = KT_CModels::components(model);
      const bool is_float = KT_CModels::is_float(model);
      VFrame f(w, h, model);
      for (int y = 0; y < h; y++)
        for (int i = 0; i < w * n; i++) {
          if (is_float) {
            // Row 1 gets these in the first eight of every eleven components. Eleven shares no
            // factor with three or four, so on wide rows each value reaches every channel. The
            // other components run from -0.2 to just under 1.2, which exercises both ends of the
            // clamp.
            const float special[] = {NAN, INFINITY, -INFINITY, -0.0f, 1.0f, 2.0f, 1e20f, -3.0f};
            ((float*)f.get_row(y))[i] = i % 11 < 8 && y == 1 ? special[i % 11]
                                                            : (float)(next() >> 8) / (float)(1 << 24) * 1.4f - 0.2f;
          } else if (KT_CModels::calculate_pixelsize(model) / n == 2) {
            ((uint16_t*)f.get_row(y))[i] = (uint16_t)(i % 7 == 0 ? 0xffff * (y & 1) : next() >> 16);
          } else {
            // At width 256 the term i / n takes each channel through every byte value in one row;
            // for narrower frames the 64 a row starts each row in another quarter of the range.
            // The 101 keeps the channels of a pixel apart.
            f.get_row(y)[i] = (unsigned char)(i / n + 64 * y + 101 * (i % n));
          }
        }
      for (bool update : {false, true}) {
        // The three objects differ only in vector_paths: a is the per-pixel form, c the 256-bit
        // form at most, and b keeps the default the constructor gives it.
        Glimwerk a(w, h), b(w, h), c(w, h);
        a.vector_paths = 0;
        c.vector_paths = 2;
        a.image_set_threshold_y(40);
        b.image_set_threshold_y(40);
        c.image_set_threshold_y(40);
        // One random value goes to all three objects, since drawing separately would make their
        // results differ for no fault of the paths. The range 0 .. 1799 covers every sum a pixel
        // can have.
        for (int i = 0; i < w * h; i++) a.background[i] = b.background[i] = c.background[i] = (int16_t)(next() % 1800);
        // The update overwrites the background, so the values that decided the mask are kept here
        // for the check.
        std::vector<int16_t> old(a.background, a.background + w * h);
        if (update) {
          a.image_bgsubtract_update_y(f.get_rows(), nullptr, model);
          b.image_bgsubtract_update_y(f.get_rows(), nullptr, model);
          c.image_bgsubtract_update_y(f.get_rows(), nullptr, model);
        } else {
          a.image_bgsubtract_y(f.get_rows(), model);
          b.image_bgsubtract_y(f.get_rows(), model);
          c.image_bgsubtract_y(f.get_rows(), model);
        }
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            const int i = y * w + x;
            const int sum = reference_sum(f.get_row(y) + (long)x * f.get_pixel_size(), model);
            const int d = sum - old[i];
            // 280 is 7 times the level of 40 set above, and the comparison is strict on both
            // sides.
            const unsigned char want = d > 280 || d < -280 ? 0xff : 0;
            ASSERT_EQ(a.motion_mask[i], want) << KT_CModels::name(model) << " " << w << " " << x << "," << y;
            ASSERT_EQ(b.motion_mask[i], want) << KT_CModels::name(model) << " " << w << " " << x << "," << y;
            ASSERT_EQ(c.motion_mask[i], want) << KT_CModels::name(model) << " " << w << " " << x << "," << y;
            // The background is checked in both runs: it must hold the new sum after an update and
            // its old value otherwise.
            ASSERT_EQ(a.background[i], update ? sum : old[i]);
            ASSERT_EQ(b.background[i], update ? sum : old[i]);
            ASSERT_EQ(c.background[i], update ? sum : old[i]);
          }
      }
    }
}

// The 8-bit models' subtraction 32 pixels a step at every threshold kind
// (0, small, the usual, the largest a 16-bit lane holds, beyond it and
// below 0), backgrounds that put the differences on, just inside and just
// outside the threshold either way, every byte value in every channel, at
// widths around the step: the pixel-by-pixel form's mask and background.
TEST(Glimwerk, ByteSubtractionAtEveryThresholdMatchesThePixelForm) {
  uint32_t seed = 8;
  auto next = [&]() { return seed = seed * 69069u + 1; };
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (int level : {0, 1, 40, 255, 4680, 4681, 4682, -1, -300})
      for (int w : {15, 16, 17, 18, 19, 31, 32, 33, 63, 64, 65, 256}) {
        const int h = 3, n = KT_CModels::components(model);
        VFrame f(w, h, model);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) f.get_row(y)[i] = (unsigned char)(i / n + 85 * y + 101 * (i % n));
        for (bool update : {false, true}) {
          Glimwerk a(w, h), b(w, h), c(w, h);
          a.vector_paths = 0;
          c.vector_paths = 2;
          a.image_set_threshold_y(level);
          b.image_set_threshold_y(level);
          c.image_set_threshold_y(level);
          // Level 4681 gives 32767, the largest signed 16-bit value, and 4682 gives 32774, which
          // no longer fits. A level of -1 gives -7, and since every difference is above -7 or
          // below 7, the whole mask is marked.
          const int t = 7 * level;
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
              const int sum = Glimwerk::luminance_sum(f.get_row(y) + (long)x * n, model);
              // Differences on the threshold and either side of it, any, and
              // from the ends of the background's range.
              const int offsets[] = {t, t + 1, t - 1, -t, -t + 1, -t - 1, 0, (int)(next() % 3600) - 1800,
                                     sum + 32768, sum - 32767};
              // Subtracting the offset from the sum makes the offset the difference the kit will
              // see. The last two entries give backgrounds of -32768 and 32767; a sum of 1785
              // against -32768 differs by 34553, which would wrap in a signed 16-bit lane and turn
              // negative.
              const int bg = sum - offsets[next() % 10];
              // Offsets at the largest thresholds can ask for a background outside int16_t, for
              // instance 0 - 32774, and the clamp holds it to -32768 where a bare cast would wrap
              // to the other end.
              a.background[y * w + x] = b.background[y * w + x] = c.background[y * w + x] = (int16_t)std::clamp(bg, -32768, 32767);
            }
          if (update) {
            a.image_bgsubtract_update_y(f.get_rows(), nullptr, model);
            b.image_bgsubtract_update_y(f.get_rows(), nullptr, model);
            c.image_bgsubtract_update_y(f.get_rows(), nullptr, model);
          } else {
            a.image_bgsubtract_y(f.get_rows(), model);
            b.image_bgsubtract_y(f.get_rows(), model);
            c.image_bgsubtract_y(f.get_rows(), model);
          }
          // The per-pixel object serves as the reference here, so whole buffers can be compared at
          // once.
          ASSERT_EQ(memcmp(a.motion_mask, b.motion_mask, (size_t)w * h), 0)
              << KT_CModels::name(model) << " level " << level << " width " << w << " update " << update;
          ASSERT_EQ(memcmp(a.motion_mask, c.motion_mask, (size_t)w * h), 0)
              << KT_CModels::name(model) << " level " << level << " width " << w << " update " << update << " 256-bit";
          ASSERT_EQ(memcmp(a.background, b.background, sizeof(int16_t) * w * h), 0)
              << KT_CModels::name(model) << " level " << level << " width " << w << " update " << update;
          ASSERT_EQ(memcmp(a.background, c.background, sizeof(int16_t) * w * h), 0)
              << KT_CModels::name(model) << " level " << level << " width " << w << " update " << update << " 256-bit";
        }
      }
}

// The filter on masks of any bytes (sums up to 9 x 255) at widths around the
// thirty-two columns of a step and the sixty-four whose column sums the
// steps share.
TEST(Glimwerk, FilterPathsAgreeWithTheReference) {
  uint32_t seed = 11;
  // The filter works on w - 2 inner columns, so width 34 is exactly one step of 32, width 66
  // exactly 64 columns, and the widths next to them leave a remainder or fall one short. Width 3
  // has a single inner column.
  for (int w : {3, 4, 33, 34, 35, 63, 64, 65, 66, 67, 95, 96, 97, 100, 129, 200})
    for (int kind = 0; kind < 3; kind++) {
      const int h = 5;
      Glimwerk a(w, h), b(w, h), c(w, h);
      a.vector_paths = 0;
      c.vector_paths = 2;
      std::vector<unsigned char> mask(w * h);
      for (auto& m : mask) {
        seed = seed * 69069u + 1;
        // Kind 0 takes any byte, kind 1 a proper mask of 0 and 0xff, and kind 2 values of 170 ..
        // 177, whose nine-cell sums of 1530 .. 1593 are all beyond the limit and far beyond what a
        // byte holds.
        m = kind == 0 ? (unsigned char)(seed >> 24) : kind == 1 ? ((seed >> 28) & 1 ? 0xff : 0) : (unsigned char)(170 + (seed >> 29));
      }
      a.image_diff_filter(mask.data());
      b.image_diff_filter(mask.data());
      c.image_diff_filter(mask.data());
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          int want = 0;
          if (x > 0 && x < w - 1 && y > 0 && y < h - 1) {
            int sum = 0;
            for (int dy = -1; dy <= 1; dy++)
              for (int dx = -1; dx <= 1; dx++) sum += mask[(y + dy) * w + x + dx];
            // The limit applies to the sum and not to a count of marks: nine cells of 86 give 774
            // and are marked though none is 0xff, while nine of 85 give 765 and are not.
            want = sum > 765 ? 0xff : 0;
          }
          ASSERT_EQ(a.filtered_mask[y * w + x], want) << w << " " << x << "," << y;
          ASSERT_EQ(b.filtered_mask[y * w + x], want) << w << " " << x << "," << y;
          ASSERT_EQ(c.filtered_mask[y * w + x], want) << w << " " << x << "," << y;
        }
    }
}

// The mask against a background of zeros, strip by strip: every model, with
// and without the vector paths, widths around the steps, thresholds of
// every kind (0, the usual, beyond a 16-bit lane, below 0): each strip's
// rows take the mask of the sums against 0 whatever the object's background
// holds (it is neither read nor written), and the rows outside the strip
// keep what they held.
TEST(Glimwerk, ThresholdRowsAreTheMaskAgainstZeros) {
  uint32_t seed = 21;
  auto next = [&]() { return seed = seed * 69069u + 1; };
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB161616, BC_RGBA16161616, BC_YUV161616,
                    BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {1, 15, 16, 17, 18, 19, 31, 32, 33, 65, 256})
      for (int level : {0, 40, 4682, -1}) {
        const int h = 7, n = KT_CModels::components(model);
        const bool is_float = KT_CModels::is_float(model);
        VFrame f(w, h, model);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) {
            if (is_float) {
              // The special values go into row 2, the last row of the first strip, so the strip
              // call meets them in its vector steps and in the columns left over.
              const float special[] = {NAN, INFINITY, -INFINITY, -0.0f, 1.0f, 0.05f, 1e20f, -3.0f};
              ((float*)f.get_row(y))[i] = i % 9 < 8 && y == 2 ? special[i % 9]
                                                              : (float)(next() >> 8) / (float)(1 << 24) * 1.4f - 0.2f;
            } else if (KT_CModels::calculate_pixelsize(model) / n == 2) {
              ((uint16_t*)f.get_row(y))[i] = (uint16_t)(next() >> 16);
            } else {
              f.get_row(y)[i] = (unsigned char)(i / n + 37 * y + 101 * (i % n));
            }
          }
        // With sums between 0 and 1789, level 0 marks every sum but 0, level 4682 with its 32774
        // marks nothing, and level -1 with its -7 marks everything.
        const int t = 7 * level;
        for (int vector : {0, 1, 2}) {
          Glimwerk g(w, h);
          g.vector_paths = vector;
          g.image_set_threshold_y(level);
          // The random background would change the mask if it were read, and 0x5a is a value the
          // mask never takes, so untouched rows can be told from computed ones.
          for (int i = 0; i < w * h; i++) g.background[i] = (int16_t)(next() % 1800), g.motion_mask[i] = 0x5a;
          std::vector<int16_t> background(g.background, g.background + w * h);
          // Rows 1 .. 2, then 3 .. 6 asked as 3 .. 9 (held to the height).
          g.image_threshold_y_rows(f.get_rows(), model, 1, 2);
          // Row 0 lies above the strip and must keep its fill. The arguments are a first row and a
          // count, so 1, 2 covers rows 1 and 2, and 3, 7 below would end at row 9 of a frame whose
          // last is 6.
          for (int x = 0; x < w; x++) ASSERT_EQ(g.motion_mask[x], 0x5a);
          g.image_threshold_y_rows(f.get_rows(), model, 3, 7);
          for (int y = 1; y < h; y++)
            for (int x = 0; x < w; x++) {
              const int sum = reference_sum(f.get_row(y) + (long)x * f.get_pixel_size(), model);
              const unsigned char want = sum > t || sum < -t ? 0xff : 0;
              ASSERT_EQ(g.motion_mask[y * w + x], want)
                  << KT_CModels::name(model) << " width " << w << " level " << level << " vector " << vector << " at "
                  << x << "," << y;
            }
          // This guards both directions at once: no sums were stored into the background, and the
          // mask above matched without its values.
          ASSERT_EQ(memcmp(g.background, background.data(), sizeof(int16_t) * w * h), 0);
        }
      }
}

// The filter strip by strip gives the whole frame's filter, whatever the
// strips (from row 0 or the border on, past the last row), and leaves the
// rows outside each strip as they were.
TEST(Glimwerk, FilterRowsInStripsAreTheWholeFilter) {
  uint32_t seed = 5;
  for (int w : {3, 33, 34, 66, 100})
    for (int vector : {0, 1, 2}) {
      // Eleven rows give the inner rows 1 .. 9, which the three calls below split into 1 .. 2, 3
      // .. 6 and 7 .. 9 once the border is left out.
      const int h = 11;
      Glimwerk whole(w, h), strips(w, h);
      whole.vector_paths = strips.vector_paths = vector;
      std::vector<unsigned char> mask(w * h);
      for (auto& m : mask) {
        seed = seed * 69069u + 1;
        m = (seed >> 27) & 1 ? 0xff : 0;
      }
      whole.image_diff_filter(mask.data());
      // 0x33 is neither 0 nor 0xff, so any cell a strip writes can be told from one it leaves.
      memset(strips.filtered_mask, 0x33, (size_t)w * h);
      strips.image_diff_filter_rows(mask.data(), 0, 3);
      // The first strip needs row 3 of the input mask to filter row 2, but must not write row 3 of
      // the output.
      for (int y = 3; y < h; y++)
        for (int x = 0; x < w; x++) ASSERT_EQ(strips.filtered_mask[y * w + x], 0x33) << w << " " << x << "," << y;
      strips.image_diff_filter_rows(mask.data(), 3, 4);
      // A count of 20 runs far past the frame, and the call stops at the last inner row by itself.
      strips.image_diff_filter_rows(mask.data(), 7, 20);
      for (int y = 1; y < h - 1; y++)
        for (int x = 1; x < w - 1; x++)
          ASSERT_EQ(strips.filtered_mask[y * w + x], whole.filtered_mask[y * w + x]) << w << " " << x << "," << y;
      // The border is not written.
      for (int x = 0; x < w; x++) {
        ASSERT_EQ(strips.filtered_mask[x], 0x33);
        ASSERT_EQ(strips.filtered_mask[(h - 1) * w + x], 0x33);
      }
      for (int y = 0; y < h; y++) {
        ASSERT_EQ(strips.filtered_mask[y * w], 0x33);
        ASSERT_EQ(strips.filtered_mask[y * w + w - 1], 0x33);
      }
    }
}

// In C++ an array new with a negative length throws this exception, and the constructor lets it
// through to the caller, who gets no object.
TEST(Glimwerk, NegativeSizeThrows) {
  EXPECT_THROW(Glimwerk(-1, 5), std::bad_array_new_length);
}

// Unsigned arithmetic wraps at 32 bits, which is the generator's modulus. Starting from 0, the
// first step gives 12345.
uint32_t reference_step(uint32_t s) { return s * 1103515245u + 12345u; }

TEST(Glimwerk, GeneratorSequenceAcrossThreads) {
  // The generator returns its whole new state, so the first value after a state of 0 is the
  // increment itself.
  Glimwerk::fastrand_val = 0;
  EXPECT_EQ(Glimwerk::fastrand(), 12345u);
  EXPECT_EQ(Glimwerk::fastrand(), 3554416254u);
  EXPECT_EQ(Glimwerk::fastrand(), 2802067423u);

  // Eight threads drawing 10,000 values each take exactly the first 80,000
  // values of the sequence between them, each once.
  Glimwerk::fastrand_val = 0;
  // Each thread appends to its own vector, so the only thing the threads share is the generator's
  // state. The index t is captured by value because the loop goes on changing it.
  std::vector<std::vector<uint32_t>> drawn(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&drawn, t] {
      drawn[t].reserve(10000);
      for (int i = 0; i < 10000; i++) drawn[t].push_back(Glimwerk::fastrand());
    });
  // Joining comes before any vector is read; until then a thread may still be writing its own.
  for (auto& t : threads) t.join();
  std::vector<uint32_t> all;
  for (auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  std::vector<uint32_t> expected;
  uint32_t s = 0;
  for (int i = 0; i < 80000; i++) expected.push_back(s = reference_step(s));
  // Which thread gets which value depends on scheduling, so both lists are sorted before they are
  // compared. Two threads stepping from the same state would leave a value twice and another
  // missing, and the lists would differ.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  // The state after all draws must be the 80,000th value, which shows that no extra step was taken
  // and none was lost.
  EXPECT_EQ(Glimwerk::fastrand_val.load(), s);
}

}  // namespace
