/*
 * Runs the dot effect through a test host on small made-up frames and compares the drawn cells
 * with known greys. Two tables hold the complete cells of levels 8 and 31; the tests around them
 * cover the grid size, the colour models, the sampled pixel, in-place against separate output,
 * refused frames and the window. Tests that send several frames through one host also exercise the
 * reuse of the tables, or their rebuild when the size or model changes.
 */
#include "dot.h"

#include "colormodels.h"
#include "testhost.h"
#include "toolkit.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The cast relies on new_plugin building a DotMain.
DotMain* make(TestHost& host) { return static_cast<DotMain*>(host.create(new_plugin)); }

// The cells of the two levels as listed, grey per pixel of an 8 x 8 cell.
const int level8[8][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},        {0, 0, 0, 64, 0, 0, 0, 0},       {0, 0, 208, 240, 208, 0, 0, 0},
    {0, 64, 240, 240, 240, 64, 0, 0}, {0, 0, 208, 240, 208, 0, 0, 0}, {0, 0, 0, 64, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},        {0, 0, 0, 0, 0, 0, 0, 0},
};
// The squared radius is 31/32 * 20 = 19.375. In a corner pixel only the nearest of the 16 points,
// at distance 3, 3 with square 18, falls inside, hence 16.
const int level31[8][8] = {
    {16, 208, 240, 240, 240, 208, 16, 0},  {208, 240, 240, 240, 240, 240, 208, 0},
    {240, 240, 240, 240, 240, 240, 240, 0}, {240, 240, 240, 240, 240, 240, 240, 0},
    {240, 240, 240, 240, 240, 240, 240, 0}, {208, 240, 240, 240, 240, 240, 208, 0},
    {16, 208, 240, 240, 240, 208, 16, 0},  {0, 0, 0, 0, 0, 0, 0, 0},
};

TEST(Dot, CellCounts) {
  // 100 / 8 leaves 12 cells and a strip of 4 pixels at the right and bottom, while 720 x 576 is
  // covered exactly.
  for (auto [w, h, cw, ch] : {std::tuple{720, 576, 90, 72}, std::tuple{100, 100, 12, 12}}) {
    TestHost host;
    DotMain* plugin = make(host);
    VFrame in(w, h, BC_RGB888), out(w, h, BC_RGB888);
    memset(in.get_data(), 200, (size_t)in.get_data_size());
    // Differs from the input's 200, so a pixel that was never written shows up.
    memset(out.get_data(), 7, (size_t)out.get_data_size());
    host.process_realtime(&in, &out);
    EXPECT_EQ(plugin->dots_width, cw);
    EXPECT_EQ(plugin->dots_height, ch);
    // What no cell covers shows the input, not the output's old content.
    for (int y = 0; y < h; y++)
      for (int x = 8 * cw; x < w; x++) ASSERT_EQ(out.get_row(y)[3 * x], 200) << x << "," << y;
    for (int y = 8 * ch; y < h; y++) ASSERT_EQ(out.get_row(y)[0], 200);
    EXPECT_TRUE(in.get_row(0)[0] == 200);
  }
}

// Level n from a YUV 8-bit picture of Y = n x 8 (+ 7): the cell as listed.
TEST(Dot, LevelCells) {
  // Each level is tested at both ends of its range: 64 and 71 both shift to 8, 248 and 255 both to
  // 31.
  struct Case {
    int y;
    const int (*cell)[8];
  } cases[] = {{64, level8}, {71, level8}, {255, level31}, {248, level31}};
  for (const Case& c : cases) {
    TestHost host;
    make(host);
    VFrame in(16, 16, BC_YUV888), out(16, 16, BC_YUV888);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        // The chroma is far from neutral on purpose: the output must hold 128 whatever the input
        // has.
        unsigned char* p = in.get_row(y) + 3 * x;
        p[0] = (unsigned char)c.y, p[1] = 30, p[2] = 220;
      }
    host.process_realtime(&in, &out);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        const unsigned char* p = out.get_row(y) + 3 * x;
        ASSERT_EQ(p[0], c.cell[y % 8][x % 8]) << c.y << ": " << x << "," << y;
        ASSERT_EQ(p[1], 128);
        ASSERT_EQ(p[2], 128);
      }
  }
}

// Black, white and the same level in every model.
TEST(Dot, EveryModel) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_RGB161616, BC_RGBA16161616, BC_YUV888, BC_YUVA8888,
                    BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    for (bool white : {false, true}) {
      TestHost host;
      make(host);
      const int n = KT_CModels::components(model);
      const bool is_float = KT_CModels::is_float(model), yuv = KT_CModels::is_yuv(model);
      const int max = KT_CModels::calculate_max(model);
      // The frame is exactly one cell, so the single sample at (4, 4) decides the whole picture.
      VFrame in(8, 8, model), out(8, 8, model);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8 * n; x++) {
          const int ch = x % n;
          double v = white ? max : 0;
          if (yuv && (ch == 1 || ch == 2)) v = max == 255 ? 128 : 0x8000;
          if (ch == 3) v = 0;  // alpha is never read; the cell is opaque
          if (is_float) ((float*)in.get_row(y))[x] = white ? 1.0f : 0.0f;
          else if (max == 255) in.get_row(y)[x] = (unsigned char)v;
          else ((uint16_t*)in.get_row(y))[x] = (uint16_t)v;
        }
      // The loop above wrote white into the float alpha as well. It is cleared so that an opaque
      // result can only come from the plug-in.
      if (is_float && n == 4)
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 8; x++) ((float*)in.get_row(y))[4 * x + 3] = 0.0f;
      host.process_realtime(&in, &out);
      // White: luminance 217 (RGB) or 255 (YUV) -> level 27 or 31.
      // Level 27 at the cell's centre row is 240 across columns 1 .. 5.
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
          double p[4];
          for (int ch = 0; ch < n; ch++) {
            if (is_float) p[ch] = ((float*)out.get_row(y))[n * x + ch];
            else if (max == 255) p[ch] = out.get_row(y)[n * x + ch];
            else p[ch] = ((uint16_t*)out.get_row(y))[n * x + ch];
          }
          const bool separator = x == 7 || y == 7;
          if (!white || separator) {
            EXPECT_EQ(p[0], 0) << KT_CModels::name(model);
          } else if (y == 3 && x >= 1 && x <= 5) {
            // Grey 240 in each depth: the 16-bit models multiply by 256, giving 61440, and the
            // float ones divide by 255.
            EXPECT_EQ(p[0], is_float ? 240.0f / 255.0f : (max == 255 ? 240 : 240 * 256))
                << KT_CModels::name(model);
          }
          if (yuv) {
            EXPECT_EQ(p[1], max == 255 ? 128 : 0x8000);
            EXPECT_EQ(p[2], max == 255 ? 128 : 0x8000);
          } else {
            // The discs are grey, so the three colour channels agree, in the black parts too.
            EXPECT_EQ(p[1], p[0]);
            EXPECT_EQ(p[2], p[0]);
          }
          if (n == 4) {
            EXPECT_EQ(p[3], max) << KT_CModels::name(model);
          }
        }
    }
  }
}

// Only the sample pixel of each cell is read: (4, 4) of the cell.
TEST(Dot, SamplesOnTheGrid) {
  TestHost host;
  DotMain* plugin = make(host);
  VFrame in(16, 8, BC_RGB888), out(16, 8, BC_RGB888);
  in.clear_frame();
  // Bright everywhere but the sample pixels: all black.
  memset(in.get_data(), 255, (size_t)in.get_data_size());
  // Row 4, pixels 4 and 12, three bytes each: the samples of the two cells.
  memset(in.get_row(4) + 3 * 4, 0, 3);
  memset(in.get_row(4) + 3 * 12, 0, 3);
  host.process_realtime(&in, &out);
  // x counts bytes here: 16 pixels of 3.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 48; x++) ASSERT_EQ(out.get_row(y)[x], 0);
  EXPECT_EQ(plugin->sampx[0], 4);
  EXPECT_EQ(plugin->sampx[1], 12);
  EXPECT_EQ(plugin->sampy[0], 4);
  // White RGB: luminance 65 + 128 + 24 = 217, level 27.
  memset(in.get_row(4) + 3 * 12, 255, 3);
  // Same host, size and model, so the tables are kept and only the picture differs.
  host.process_realtime(&in, &out);
  // Pixel 9 is column 1 of the second cell, inside the disc.
  EXPECT_EQ(out.get_row(3)[3 * 9], 240);
  // The second cell's corner stays black: level 27 has a squared radius of 27/32 * 20 = 16.875,
  // short of the 18 of the corner's nearest point.
  EXPECT_EQ(out.get_row(0)[3 * 8], 0);
}

TEST(Dot, DistinctFramesAndSizes) {
  // Host a draws in place and host b into a separate frame; the results must match. Both go
  // through the whole list, so the tables grow, change model and shrink on the way.
  TestHost a, b;
  make(a);
  make(b);
  struct Step {
    // 1 x 1 and 9 x 1 hold no whole cell, and 9 x 9 holds one with a strip left over.
    int w, h, model;
  } steps[] = {{20, 12, BC_RGB888}, {64, 40, BC_RGB888}, {64, 40, BC_RGBA_FLOAT}, {1, 1, BC_RGB888},
               {9, 1, BC_RGB888},  {9, 9, BC_YUV888},   {33, 17, BC_RGBA16161616}};
  for (const Step& s : steps) {
    VFrame source(s.w, s.h, s.model);
    for (long i = 0; i < source.get_data_size(); i++) source.get_data()[i] = (unsigned char)(i * 29);
    // Arbitrary bytes could form NaN or huge floats, so these models get values from 0 to 1 in
    // eighths.
    if (KT_CModels::is_float(s.model))
      for (long i = 0; i < source.get_data_size() / 4; i++) ((float*)source.get_data())[i] = (float)(i % 9) / 8.0f;
    VFrame frame(s.w, s.h, s.model);
    frame.copy_from(&source);
    a.process_realtime(&frame, &frame);
    VFrame in(s.w, s.h, s.model), out(s.w, s.h, s.model);
    in.copy_from(&source);
    // A fill unlike the source, to expose pixels that the plug-in leaves unwritten.
    memset(out.get_data(), 0x3c, (size_t)out.get_data_size());
    b.process_realtime(&in, &out);
    EXPECT_TRUE(in.equals(&source));
    EXPECT_TRUE(out.equals(&frame)) << s.w << "x" << s.h;
    // With no whole cell the picture passes through unchanged.
    if (s.w < 8 || s.h < 8) {
      EXPECT_TRUE(out.equals(&source));
    }
  }
}

// An output of another size or model than the input is refused untouched.
TEST(Dot, MismatchedFramesAreRefused) {
  TestHost host;
  make(host);
  // One differs only in width, the other only in model, so each check is tested by itself.
  VFrame in(16, 16, BC_RGB888), smaller(8, 16, BC_RGB888), other(16, 16, BC_YUV888);
  memset(in.get_data(), 200, (size_t)in.get_data_size());
  memset(smaller.get_data(), 9, (size_t)smaller.get_data_size());
  memset(other.get_data(), 9, (size_t)other.get_data_size());
  EXPECT_NE(host.process_realtime(&in, &smaller), 0);
  EXPECT_NE(host.process_realtime(&in, &other), 0);
  EXPECT_EQ(smaller.get_row(15)[0], 9);
  EXPECT_EQ(other.get_row(15)[0], 9);
}

TEST(Dot, Window) {
  TestHost host;
  make(host);
  auto* window = host.open_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(300));
  EXPECT_EQ(window->get_h(), kt_ys(170));
  auto* title = (KT_Title*)kt_find_widget(window, "Title");
  ASSERT_NE(title, nullptr);
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(std::string(title->get_text()).rfind("DedEV from Glimwerk\n", 0), 0u);
}

}  // namespace
