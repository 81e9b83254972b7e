/*
 * Exercises pixel models, frames and colour conversion, mostly by comparing two routes to the same
 * result. The run-time model table is held against the compile-time traits that cmodel_dispatch
 * hands out, frames are converted between models and back, and partial clears and copies are
 * compared with whole-frame results. Memory prefilled with 0x5a shows whether bytes that should
 * stay alone were written. Many tests loop over models, so strides, maxima and offsets are
 * computed from KT_CModels instead of being written out. The YUV and HSV tests use fixed colours
 * and round trips within a tolerance.
 */
#include "colormodels.h"
#include "hsv.h"
#include "testsupport.h"
#include "vframe.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
const int all_models[] = {BC_RGB888,    BC_RGBA8888,   BC_RGB161616, BC_RGBA16161616,
                          BC_YUV888,    BC_YUVA8888,   BC_YUV161616, BC_YUVA16161616,
                          BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_A8,        BC_A_FLOAT,
                          BC_RGB_FLOATP, BC_RGBA_FLOATP, BC_GREY8};
}

TEST(ColorModels, TableAgreesWithTheDispatchTraits) {
  for (int m : {BC_RGB888, BC_RGBA8888, BC_RGB161616, BC_RGBA16161616, BC_YUV888, BC_YUVA8888,
                BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_A8, BC_GREY8,
                BC_A_FLOAT}) {
    SCOPED_TRACE(m);
    // The callable is instantiated for each model in the set, and its argument serves only to
    // carry the type M. Dispatch returns false when the model is not in the set; without the check
    // of called, a missing model would pass silently because no expectation ran.
    bool called = cmodel_dispatch<ModelSet::All>(m, [&](auto model) {
      using M = decltype(model);
      EXPECT_EQ(M::model, m);
      EXPECT_EQ(M::components, KT_CModels::components(m));
      EXPECT_EQ(M::pixel_size, KT_CModels::calculate_pixelsize(m));
      EXPECT_EQ(M::max, KT_CModels::calculate_max(m));
      EXPECT_EQ(M::is_yuv, (bool)KT_CModels::is_yuv(m));
      EXPECT_EQ(M::has_alpha, (bool)KT_CModels::has_alpha(m));
      EXPECT_EQ(M::is_float, (bool)KT_CModels::is_float(m));
    });
    EXPECT_TRUE(called);
  }
  // BC_A8 is in the full set above but not in the default one, and the 8-bit and float set leaves
  // out 16-bit models. A refusal is reported by the return value.
  EXPECT_FALSE(cmodel_dispatch(BC_A8, [](auto) {}));
  EXPECT_FALSE(cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(BC_RGB161616, [](auto) {}));
  EXPECT_FALSE(cmodel_dispatch(BC_COMPRESSED, [](auto) {}));
  // A short name, a longer title and digits are all accepted; an unknown name gives -1, not some
  // default model.
  EXPECT_EQ(KT_CModels::from_name("rgba8"), BC_RGBA8888);
  EXPECT_EQ(KT_CModels::from_name("YUVA-16 Bit"), BC_YUVA16161616);
  EXPECT_EQ(KT_CModels::from_name("30"), BC_RGBA_FLOAT);
  EXPECT_EQ(KT_CModels::from_name("purple"), -1);
}

TEST(VFrame, NewFramesAreBlackWithCentredChroma) {
  VFrame yuv(3, 2, BC_YUVA8888);
  const unsigned char* p = yuv.get_row(1);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0x80);
  EXPECT_EQ(p[2], 0x80);
  // Alpha starts at 0 too, so a new frame is transparent as well as black.
  EXPECT_EQ(p[3], 0);
  VFrame yuv16(3, 2, BC_YUV161616);
  EXPECT_EQ(((const uint16_t*)yuv16.get_row(0))[1], 0x8000);
  // Three pixels of four bytes make 12, so the row has to be padded.
  EXPECT_EQ(yuv.get_bytes_per_line() % 16, 0);
}

// The pixels start on a 64-byte line, and so do all rows of 1920 pixels.
TEST(VFrame, PixelsStartOnALine) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_RGB161616, BC_A8}) {
    VFrame frame(1920, 3, model);
    // Rows of 1920 pixels are multiples of 64 bytes even when packed, for example 5760 = 90 * 64
    // for BC_RGB888, so each row stays aligned without padding.
    for (int y = 0; y < 3; y++) EXPECT_EQ((uintptr_t)frame.get_row(y) % 64, 0u) << model << " row " << y;
    VFrame small(5, 2, model);
    EXPECT_EQ((uintptr_t)small.get_row(0) % 64, 0u) << model;
  }
}

// Whole frames run as one row only where nothing lies between the rows.
TEST(VFrame, RowsUnbrokenOnlyWithoutGaps) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_RGB161616, BC_A8})
    EXPECT_TRUE(VFrame(1920, 3, model).rows_unbroken()) << model;
  EXPECT_FALSE(VFrame(5, 2, BC_RGB888).rows_unbroken());  // 15 bytes padded to 16
  EXPECT_FALSE(VFrame(16, 2, BC_RGBA8888, 16 * 4 + 64).rows_unbroken());
  EXPECT_FALSE(VFrame(0, 0, BC_RGBA8888).rows_unbroken());
  EXPECT_FALSE(VFrame(16, 2, BC_RGB_FLOATP).rows_unbroken());
  // The 84 bytes serve both frames below: four packed rows of 21 bytes, or three rows of 28 with 7
  // unused bytes after each. The stride given by the caller decides, and 21 is accepted although
  // it is no multiple of 16.
  std::vector<unsigned char> memory(7 * 3 * 4);
  EXPECT_TRUE(VFrame(memory.data(), -1, 0, 0, 0, 7, 4, BC_RGB888, 7 * 3).rows_unbroken());
  EXPECT_FALSE(VFrame(memory.data(), -1, 0, 0, 0, 7, 3, BC_RGB888, 7 * 4).rows_unbroken());
}

// Every pair of models converts; converting into the same family and back
// is exact, through other models within rounding.
TEST(VFrame, TransferBetweenEveryPairOfModels) {
  for (int from : all_models)
    for (int to : all_models) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      VFrame a(5, 3, from), b(5, 3, to), back(5, 3, from);
      fill_pattern(&a, 3);
      // Only success is asserted for the full grid of pairs; pixel values are compared for
      // selected models further down.
      ASSERT_EQ(b.transfer_from(&a), 0);
      ASSERT_EQ(back.transfer_from(&b), 0);
    }
  VFrame rgba(4, 4, BC_RGBA8888), rgb(4, 4, BC_RGB888), back(4, 4, BC_RGBA8888);
  fill_pattern(&rgba);
  // BC_RGB888 has no alpha, and converting back fills in opaque. The pattern's own alpha could not
  // survive, so it is set to 255 before the comparison.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) rgba.get_row(y)[x * 4 + 3] = 255;
  rgb.transfer_from(&rgba);
  back.transfer_from(&rgb);
  EXPECT_TRUE(back.equals(&rgba));

  // RGB 8 -> float -> 8 is exact; -> YUV 16 -> RGB 8 is within one code value.
  VFrame f(4, 4, BC_RGB_FLOAT), y16(4, 4, BC_YUV161616), r8(4, 4, BC_RGB888);
  f.transfer_from(&rgb);
  r8.transfer_from(&f);
  EXPECT_TRUE(r8.equals(&rgb));
  y16.transfer_from(&rgb);
  r8.transfer_from(&y16);
  EXPECT_LE(max_difference(&r8, &rgb), 1);
}

TEST(VFrame, TransferScalesWhenSizesDiffer) {
  double red[3] = {255, 0, 0};
  auto small = solid_frame(2, 2, BC_RGB888, red);
  VFrame big(6, 4, BC_RGBA_FLOAT);
  ASSERT_EQ(big.transfer_from(small.get()), 0);
  double v[4];
  // The far corner of the 6 by 4 frame lies outside a 2 by 2 picture, so it is red only if the
  // source was scaled over the whole frame. Red 255 becomes 1.0, and the alpha that the source
  // lacks becomes 1.0.
  get_pixel(&big, 5, 3, v);
  EXPECT_FLOAT_EQ(v[0], 1.f);
  EXPECT_FLOAT_EQ(v[1], 0.f);
  EXPECT_FLOAT_EQ(v[3], 1.f);
}

TEST(VFrame, CopyCarriesTheParameterTable) {
  VFrame a(2, 2, BC_RGB888), b(2, 2, BC_RGB888);
  a.get_params()->update("GAMMA_GAMMA", 0.6);
  b.copy_from(&a);
  EXPECT_DOUBLE_EQ(b.get_params()->get("GAMMA_GAMMA", 0.0), 0.6);
  EXPECT_EQ(b.get_params()->get("MISSING", 7), 7);
}

TEST(YUV, BlackWhiteAndGreyAreExactAndRoundTripsStayClose) {
  const YUV& t = YUV::yuv;
  int y, u, v, r, g, b;
  t.rgb_to_yuv_8(255, 255, 255, y, u, v);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  t.rgb_to_yuv_8(0, 0, 0, y, u, v);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  // Centred chroma adds no colour, and luma uses the full range from 0 to 255, so 128 comes back
  // as 128 in each channel.
  t.yuv_to_rgb_8(r, g, b, 128, 128, 128);
  EXPECT_EQ(r, 128);
  EXPECT_EQ(g, 128);
  EXPECT_EQ(b, 128);
  int worst = 0;
  // The uneven steps give 52 * 37 * 24 = 46176 colours instead of 16.7 million. Y, U and V are
  // each rounded to whole codes on the way, hence the tolerance of 2.
  for (int i = 0; i < 256; i += 5)
    for (int j = 0; j < 256; j += 7)
      for (int k = 0; k < 256; k += 11) {
        t.rgb_to_yuv_8(i, j, k, y, u, v);
        t.yuv_to_rgb_8(r, g, b, y, u, v);
        worst = std::max({worst, abs(r - i), abs(g - j), abs(b - k)});
      }
  EXPECT_LE(worst, 2);
  t.rgb_to_yuv_16(65535, 65535, 65535, y, u, v);
  // The 16-bit form has white at 65535 and its chroma centre at 0x8000, not at 128 scaled by 257.
  EXPECT_EQ(y, 65535);
  EXPECT_EQ(u, 0x8000);
  EXPECT_EQ(v, 0x8000);
  float fy, fu, fv, fr, fg, fb;
  t.rgb_to_yuv_f(0.2f, 0.4f, 0.9f, fy, fu, fv);
  t.yuv_to_rgb_f(fr, fg, fb, fy, fu, fv);
  // Floats are not rounded to codes, so the tolerance can be far tighter than in the 8-bit sweep.
  EXPECT_NEAR(fr, 0.2f, 1e-5);
  EXPECT_NEAR(fg, 0.4f, 1e-5);
  EXPECT_NEAR(fb, 0.9f, 1e-5);
}

TEST(HSV, RangesAndRoundTrip) {
  float h, s, v, r, g, b;
  HSV::rgb_to_hsv(1, 0, 0, h, s, v);
  EXPECT_FLOAT_EQ(h, 0);
  EXPECT_FLOAT_EQ(s, 1);
  EXPECT_FLOAT_EQ(v, 1);
  HSV::rgb_to_hsv(0, 0, 1, h, s, v);
  // Hue is in degrees, while saturation and value run from 0 to 1.
  EXPECT_FLOAT_EQ(h, 240);
  HSV::rgb_to_hsv(0.5f, 0.5f, 0.5f, h, s, v);
  // Hue is not checked for grey, since with no saturation it has no meaning.
  EXPECT_FLOAT_EQ(s, 0);
  EXPECT_FLOAT_EQ(v, 0.5f);
  // 480 degrees must act as 120, which is pure green.
  HSV::hsv_to_rgb(r, g, b, 120 + 360, 1, 1);  // wraps
  EXPECT_FLOAT_EQ(r, 0);
  EXPECT_FLOAT_EQ(g, 1);
  EXPECT_FLOAT_EQ(b, 0);
  HSV::rgb_to_hsv(0.3f, 0.6f, 0.1f, h, s, v);
  HSV::hsv_to_rgb(r, g, b, h, s, v);
  EXPECT_NEAR(r, 0.3f, 1e-6);
  EXPECT_NEAR(g, 0.6f, 1e-6);
  EXPECT_NEAR(b, 0.1f, 1e-6);
  int y, u, vv;
  // The last argument is the largest code of the target: 255 centres chroma at 128, and 65535
  // below centres it at 0x8000.
  HSV::hsv_to_yuv(y, u, vv, 0, 0, 1, 255);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(vv, 128);
  HSV::hsv_to_yuv(y, u, vv, 0, 0, 1, 65535);
  EXPECT_EQ(y, 65535);
  EXPECT_EQ(u, 0x8000);
}

// Clearing a frame with padded rows clears the pictures' bytes and leaves the
// padding past each row (memory the frame does not draw in) as it was.
TEST(VFrame, ClearLeavesThePaddingOfRowsAlone) {
  for (int model : {BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_YUVA16161616, BC_RGB_FLOAT}) {
    const int w = 3, h = 4;
    const long packed = (long)w * KT_CModels::calculate_pixelsize(model);
    // Adding 16 before rounding up guarantees at least 16 bytes of padding. For BC_RGBA8888 the 12
    // packed bytes give a stride of 32, leaving 20 to watch.
    const long bpl = (packed + 16 + 15) / 16 * 16;
    // 0x5a differs from every byte that clearing writes here (0 and 0x80), so a stray write shows
    // up.
    std::vector<unsigned char> memory(bpl * h, 0x5a);
    VFrame frame;
    frame.reuse(memory.data(), w, h, model, bpl);
    frame.clear_frame();
    for (int y = 0; y < h; y++) {
      for (long i = packed; i < bpl; i++) ASSERT_EQ(memory[y * bpl + i], 0x5a) << model << " row " << y;
      // Black with U/V centred (and alpha 0) in every pixel of the picture.
      const int n = KT_CModels::components(model);
      // The float model is not YUV, so the 32768 it gets here is never used.
      const double mid = KT_CModels::calculate_max(model) == 255 ? 128 : 32768;
      for (int x = 0; x < w; x++) {
        double v[4];
        get_pixel(&frame, x, y, v);
        for (int c = 0; c < n; c++)
          ASSERT_EQ(v[c], KT_CModels::is_yuv(model) && (c == 1 || c == 2) ? mid : 0) << model << " " << x << "," << y;
      }
    }
  }
}

// clear_outside leaves the rectangle's bytes as they were and makes every
// other pixel what clear_frame makes it; an empty rectangle clears it all,
// one reaching past the frame is held inside it.
TEST(VFrame, ClearOutsideClearsAllButTheRectangle) {
  const struct {
    // Right and bottom edges are exclusive. On the 7 by 5 frame, {6, 4, 20, 20} keeps the single
    // pixel 6,4; {3, 3, 3, 4} has no width; and {8, 0, 9, 5} becomes empty once both x values are
    // clamped to 7.
    int x1, y1, x2, y2;
  } rects[] = {{2, 1, 5, 3}, {0, 0, 7, 5}, {-3, -2, 4, 9}, {3, 3, 3, 4}, {6, 4, 20, 20}, {8, 0, 9, 5}};
  for (int model : all_models) {
    const int w = 7, h = 5;
    VFrame cleared(w, h, model);
    cleared.clear_frame();
    for (const auto& r : rects) {
      SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " " << r.x1 << "," << r.y1 << " " << r.x2
                                      << "," << r.y2);
      VFrame frame(w, h, model);
      memset(frame.get_data(), 0x5a, frame.get_data_size());
      frame.clear_outside(r.x1, r.y1, r.x2, r.y2);
      const int x1 = std::clamp(r.x1, 0, w), x2 = std::clamp(r.x2, 0, w);
      const int y1 = std::clamp(r.y1, 0, h), y2 = std::clamp(r.y2, 0, h);
      const bool empty = x2 <= x1 || y2 <= y1;
      // Byte by byte: planes one float a pixel, packed rows a pixel's bytes.
      const bool planar = KT_CModels::is_planar(model);
      const int planes = planar ? KT_CModels::components(model) : 1;
      const int pixel = planar ? 4 : KT_CModels::calculate_pixelsize(model);
      for (int p = 0; p < planes; p++)
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            // Planes follow one another with no gaps between rows: pixel 2,1 of plane 1 is at (35
            // + 7 + 2) * 4 = 176. Packed rows may be padded, so there the offset uses the frame's
            // real stride.
            const long at = planar ? ((long)p * w * h + (long)y * w + x) * 4
                                   : (long)y * frame.get_bytes_per_line() + (long)x * pixel;
            const bool inside = !empty && x >= x1 && x < x2 && y >= y1 && y < y2;
            // Comparing raw bytes keeps the check exact for 16-bit and float models as well.
            for (int b = 0; b < pixel; b++)
              ASSERT_EQ(frame.get_data()[at + b], inside ? 0x5a : cleared.get_data()[at + b])
                  << "plane " << p << " pixel " << x << "," << y << " byte " << b;
          }
    }
  }
}

// A part of the frame cleared or copied band by band is what the whole-frame
// call makes of those pixels; the rest of the picture and the padding of the
// rows stay as they were.
TEST(VFrame, RowsClearedAndCopiedInBandsAsTheWholeFrameCalls) {
  struct Part {
    // Ends are exclusive, and rows come before columns as in clear_rows, unlike the x, y order of
    // clear_outside.
    int y1, y2, x1, x2;
  };
  // The huge x2 means up to the end of the row; it has to be clamped before being multiplied by
  // the pixel size, or the offset would overflow an int. The last two parts have no rows and no
  // columns, so they must change nothing.
  const Part parts[] = {{0, 6, 0, 0x7fffffff}, {-3, 2, 2, 99}, {4, 50, -5, 1}, {1, 4, 2, 3}, {3, 3, 0, 5},
                        {2, 5, 4, 4}};
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_YUVA8888, BC_YUV161616, BC_YUVA16161616,
                    BC_RGB_FLOAT, BC_A8, BC_A_FLOAT}) {
    const int w = 5, h = 6;
    const long packed = (long)w * KT_CModels::calculate_pixelsize(model);
    const long bpl = (packed + 16 + 15) / 16 * 16;
    VFrame pattern(w, h, model), cleared(w, h, model);
    fill_pattern(&pattern, 3);
    cleared.clear_frame();
    for (const Part& p : parts) {
      SCOPED_TRACE(testing::Message() << "model " << model << ", rows " << p.y1 << ".." << p.y2 << ", columns "
                                      << p.x1 << ".." << p.x2);
      std::vector<unsigned char> memory(bpl * h, 0x5a);
      VFrame frame;
      frame.reuse(memory.data(), w, h, model, bpl);
      // Just the packed bytes are copied, which leaves 0x5a in the padding for the check below.
      for (int y = 0; y < h; y++) memcpy(frame.get_row(y), pattern.get_row(y), packed);
      // In two bands split at the middle row.
      const int mid = (p.y1 + p.y2) / 2;
      // The bands share mid as an exclusive end and a start, so no row is missed or cleared twice.
      // For rows -3 to 2, mid is 0 and the first band lies wholly above the frame; for 4 to 50,
      // mid is 27 and the second lies wholly below it. Both must do nothing.
      frame.clear_rows(p.y1, mid, p.x1, p.x2);
      frame.clear_rows(mid, p.y2, p.x1, p.x2);
      for (int y = 0; y < h; y++) {
        for (long i = packed; i < bpl; i++) ASSERT_EQ(memory[y * bpl + i], 0x5a) << "padding of row " << y;
        for (int x = 0; x < w; x++) {
          // The limits need no clamping here because x and y already stay inside the frame.
          const bool inside = y >= p.y1 && y < p.y2 && x >= p.x1 && x < p.x2;
          const VFrame& want = inside ? cleared : pattern;
          const int n = KT_CModels::calculate_pixelsize(model);
          ASSERT_EQ(memcmp(frame.get_row(y) + x * n, want.get_row(y) + x * n, n), 0) << x << "," << y;
        }
      }
      // Copying the rows back in two bands gives the pattern again.
      std::vector<unsigned char> copy_memory(bpl * h, 0x5a);
      VFrame copy;
      copy.reuse(copy_memory.data(), w, h, model, bpl);
      // The bands start one row above the frame and end two rows below it; such rows are skipped
      // and the call still returns 0.
      ASSERT_EQ(copy.copy_rows_from(&pattern, -1, 3), 0);
      ASSERT_EQ(copy.copy_rows_from(&pattern, 3, h + 2), 0);
      EXPECT_TRUE(copy.equals(&pattern));
      for (int y = 0; y < h; y++)
        for (long i = packed; i < bpl; i++) ASSERT_EQ(copy_memory[y * bpl + i], 0x5a);
    }
  }
  // Frames of another size or model are not copied from.
  VFrame a(4, 3, BC_RGB888), b(4, 4, BC_RGB888), c(4, 3, BC_RGBA8888), d(4, 3, BC_RGB888);
  // The sources are filled so that a wrongly accepted copy would make a differ from the untouched
  // d.
  fill_pattern(&b, 1);
  fill_pattern(&c, 1);
  // Rows 0 to 2 exist in both frames and the widths match, yet a different height alone is enough
  // for refusal.
  EXPECT_EQ(a.copy_rows_from(&b, 0, 3), 1);
  EXPECT_EQ(a.copy_rows_from(&c, 0, 3), 1);
  EXPECT_TRUE(a.equals(&d));
}
