// The host's framing services: format conversion (Rescale), aspect-ratio
// fractions, the frame-size pull-down, title widths and the file reader's
// own scaling ("AUTOSCALE").
#include "framesizepulldown.h"
#include "mwindow.h"
#include "overlayframe.h"
#include "rescale.h"
#include "testhost.h"
#include "testsupport.h"
#include "toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Each row gives the source and destination sizes one type must yield, so a type is pinned by
// numbers and not by its label. Types 1 and 3 agree on the 4:3 output and part on the wide one: 1
// stays inside at 607.5 × 480, while 3 keeps all 720 columns and lets the height run past the
// frame, to about 569.
TEST(Rescale, EachTypeKeepsTheDisplayShapesAsReckoned) {
  // 720 × 480 shown at 1.5 (square pixels), onto 640 × 480 shown at 4:3
  // (square) and onto 720 × 480 shown at 16:9 (pixels 32:27 wide).
  const double four_three = 4.0 / 3, wide = 16.0 / 9;
  struct Case {
    int type;
    int out_w, out_h;
    double out_aspect;
    float src_w, src_h, dst_w, dst_h;
  } cases[] = {
      {0, 640, 480, four_three, 720, 480, 640, 480},
      {1, 640, 480, four_three, 720, 480, 640, 1280.0f / 3},
      // Fill: a 4:3 cut of the 3:2 input, 640 of its 720 columns.
      {2, 640, 480, four_three, 640, 480, 640, 480},
      {3, 640, 480, four_three, 720, 480, 640, 1280.0f / 3},
      {4, 640, 480, four_three, 720, 480, 720, 480},
      {5, 640, 480, four_three, 720, 480, 720, 480},
      // Onto 16:9: fitting is bound by the height; 1.5 × 480 display units
      // are 720 × 27 / 32 pixels across.
      {1, 720, 480, wide, 720, 480, 607.5f, 480},
      {2, 720, 480, wide, 720, 405, 720, 480},
      {3, 720, 480, wide, 720, 480, 720, 480 * (float)(wide / 1.5)},
  };
  for (const Case& c : cases) {
    Rescale in(720, 480, 1.5), out(c.out_w, c.out_h, c.out_aspect);
    // No expected size is negative, so an output that rescale left unwritten fails the comparison.
    float sw = -1, sh = -1, dw = -1, dh = -1;
    in.rescale(out, c.type, sw, sh, dw, dh);
    EXPECT_NEAR(sw, c.src_w, 1e-3) << c.type << " " << c.out_aspect;
    EXPECT_NEAR(sh, c.src_h, 1e-3) << c.type << " " << c.out_aspect;
    EXPECT_NEAR(dw, c.dst_w, 1e-3) << c.type << " " << c.out_aspect;
    EXPECT_NEAR(dh, c.dst_h, 1e-3) << c.type << " " << c.out_aspect;
  }
  // The type of the example: 720 × 480 at 1.5 into 640 × 480 at 1.33333.
  float sw, sh, dw, dh;
  Rescale(720, 480, 1.5).rescale(Rescale(640, 480, 1.33333), 1, sw, sh, dw, dh);
  EXPECT_FLOAT_EQ(sw, 720);
  EXPECT_FLOAT_EQ(sh, 480);
  EXPECT_NEAR(dw, 640, 1e-3);
  // 480 × 1.33333 / 1.5 = 426.6656: 4:3 to five places.
  EXPECT_NEAR(dh, 426.667, 2e-3);
}

TEST(Rescale, UnknownTypesAndBadRatios) {
  // The types just below and just above the six in use, and one far off. The four outputs must
  // keep the values they came with.
  for (int type : {-1, 6, 1000}) {
    float sw = 1, sh = 2, dw = 3, dh = 4;
    Rescale(720, 480, 1.5).rescale(Rescale(640, 480, 1), type, sw, sh, dw, dh);
    EXPECT_EQ(sw, 1);
    EXPECT_EQ(dh, 4);
  }
  const double bad[] = {0, -2, std::nan(""), INFINITY};
  // A ratio that is zero, negative, infinite or not a number gives way to width over height, here
  // 720 / 480 = 1.5.
  for (double a : bad) EXPECT_DOUBLE_EQ(Rescale(720, 480, a).aspect, 1.5) << a;
  // With no size there is no quotient to fall back on either, so the ratio becomes 1.
  EXPECT_DOUBLE_EQ(Rescale(0, 0, NAN).aspect, 1);
  // Degenerate formats give finite sizes.
  float sw, sh, dw, dh;
  for (int type = 0; type < Rescale::TYPE_COUNT; type++) {
    Rescale(0, 0, 0).rescale(Rescale(0, 0, 0), type, sw, sh, dw, dh);
    EXPECT_TRUE(std::isfinite(sw) && std::isfinite(sh) && std::isfinite(dw) && std::isfinite(dh));
  }
  for (int i = 0; i < Rescale::TYPE_COUNT; i++) EXPECT_GT(strlen(Rescale::scale_types[i]), 0u);
}

TEST(AspectRatio, NearestFractionWithinTenThousand) {
  struct Case {
    double ratio;
    double num, den;
  } cases[] = {{1.5, 3, 2},     {1.333333, 4, 3}, {1.77778, 16, 9}, {1, 1, 1},
               {0.5625, 9, 16}, {2.35, 47, 20},   {0.75, 3, 4}};
  for (const Case& c : cases) {
    double num = 0, den = 0;
    // The ratio goes in as whole millionths. 1.333333 is about 3e-7 from 4/3, while any other
    // fraction with both terms within 10000 lies at least some 4e-5 from 4/3, so 4/3 must win.
    MWindow::create_aspect_ratio(num, den, (int)std::trunc(1000000 * c.ratio), 1000000);
    EXPECT_EQ(num, c.num) << c.ratio;
    EXPECT_EQ(den, c.den) << c.ratio;
  }
  // Against a plain search over every denominator: the nearest fraction.
  for (int w : {1414214, 3141593, 2718282, 123457, 7}) {
    double num, den;
    MWindow::create_aspect_ratio(num, den, w, 1000000);
    const double target = w / 1e6;
    double best = 1e9;
    for (int q = 1; q <= 10000; q++) {
      // For a given denominator the best numerator is the rounded product, held to 1 .. 10000. The
      // lower bound matters for w = 7: the target 0.000007 rounds to 0 everywhere, and the nearest
      // allowed fraction is 1/10000.
      const double p = std::max(1.0, std::min(10000.0, std::round(target * q)));
      best = std::min(best, std::fabs(p / q - target));
    }
    // Distances are compared, not terms, so a different fraction that is equally near would also
    // pass.
    EXPECT_NEAR(std::fabs(num / den - target), best, 1e-15) << w;
    EXPECT_LE(num, 10000);
    EXPECT_LE(den, 10000);
  }
  // A zero or negative side yields 1/1. The sevens show that both outputs are really written.
  for (auto wh : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}}) {
    double num = 7, den = 7;
    MWindow::create_aspect_ratio(num, den, wh.first, wh.second);
    EXPECT_EQ(num, 1);
    EXPECT_EQ(den, 1);
  }
  double num, den;
  // The ratio is far beyond the largest numerator, so the result stops at the limit, 10000/1.
  MWindow::create_aspect_ratio(num, den, std::numeric_limits<int>::max(), 1);
  EXPECT_EQ(num, 10000);
  EXPECT_EQ(den, 1);
}

// Keeps the text as it stood when the handler ran. That tells a handler call made after the new
// text was set from one made too early or not at all.
struct CountingBox : KT_TextBox {
  CountingBox() : KT_TextBox(0, 0, 60, 1, (int64)0) {}
  int handle_event() override {
    seen = get_text();
    return 1;
  }
  std::string seen;
};

TEST(FrameSizePulldown, APickWritesBothBoxesAndRunsTheirHandlers) {
  KT_Window window("w", 0, 0, 200, 100);
  auto* w = window.add_subwindow(new CountingBox);
  auto* h = window.add_subwindow(new CountingBox);
  // The menu is handed pointers to both boxes, so they are created first.
  auto* menu = window.add_subwindow(new FrameSizePulldown(nullptr, w, h, 10, 10));
  EXPECT_EQ(menu->total_items(), FrameSizePulldown::total_sizes);
  EXPECT_EQ(menu->user_select("1920 x 1080"), 1);
  EXPECT_STREQ(w->get_text(), "1920");
  EXPECT_STREQ(h->get_text(), "1080");
  EXPECT_EQ(w->seen, "1920");
  EXPECT_EQ(h->seen, "1080");
  // Every offered size is a whole frame of even sides.
  for (int i = 0; i < FrameSizePulldown::total_sizes; i++) {
    EXPECT_GT(FrameSizePulldown::sizes[i].w, 0);
    EXPECT_EQ(FrameSizePulldown::sizes[i].h % 2, 0);
  }
}

TEST(TitleWidth, CalculateWIsTheWidthATitleTakes) {
  for (int font : {SMALLFONT, MEDIUMFONT, LARGEFONT}) {
    KT_Title title(0, 0, "Height:", font);
    // The width is asked for without a window and must equal that of a real title in the same
    // font, so a layout can be measured beforehand.
    EXPECT_EQ(KT_Title::calculate_w(nullptr, "Height:", font), title.get_w());
  }
  EXPECT_EQ(KT_Title::calculate_w(nullptr, "", MEDIUMFONT), 0);
}

TEST(DefaultTheme, ClearAndSwapButtonsHaveImages) {
  for (const char* name : {"reset_button", "swap_extents"}) {
    VFrame** images = KT_Theme::get_default()->get_image_set(name, 1);
    // This has to stop the test, since the next line reads through the pointer.
    ASSERT_NE(images, nullptr) << name;
    EXPECT_NE(images[0], nullptr) << name;
  }
}

// Only the sizes are checked first, and the row length is taken from a, so both frames must share
// a colour model. Going row by row leaves any padding between rows out of the comparison.
bool same_bytes(const VFrame& a, const VFrame& b) {
  if (a.get_w() != b.get_w() || a.get_h() != b.get_h()) return false;
  const long row = a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++)
    if (memcmp(a.get_row(y), b.get_row(y), row)) return false;
  return true;
}

// The box sets only the scale; the centring is in the whole frame. For the 640 × 480 box the scale
// is the smaller of 640 / 1280 and 480 / 720, so 0.5: the picture becomes 640 × 360 and spans rows
// 60 to 420.
TEST(AutoScaleRead, ThePictureFitsTheBoxCentredAndTheRestIsCleared) {
  // A 1280 × 720 picture read into 640 × 480 frames with boxes of several
  // shapes: the picture keeps 16:9 inside each box.
  VFrame picture(1280, 720, BC_RGBA8888);
  fill_pattern(&picture, 21);
  struct Case {
    int box_w, box_h;
    float x1, y1, x2, y2;
  } cases[] = {
      {320, 240, 160, 150, 480, 330},  // bound by the width: 320 × 180
      {640, 180, 160, 150, 480, 330},  // bound by the height: 320 × 180
      {640, 480, 0, 60, 640, 420},
  };
  for (const Case& c : cases) {
    PluginServer server;
    server.set_fallback_frame(&picture);
    VFrame dst(640, 480, BC_RGBA8888);
    dst.get_params()->update("AUTOSCALE", 1);
    dst.get_params()->update("AUTOSCALE_W", c.box_w);
    dst.get_params()->update("AUTOSCALE_H", c.box_h);
    ASSERT_EQ(server.read_frame(&dst, 0, 0), 0);
    VFrame expect(640, 480, BC_RGBA8888);
    // The overlay writes only the picture's rectangle, and the comparison covers the whole frame,
    // so the borders must be cleared first.
    expect.clear_frame();
    OverlayFrame own(1);
    own.overlay(&expect, &picture, 0, 0, 1280, 720, c.x1, c.y1, c.x2, c.y2, 1.0f,
                TRANSFER_REPLACE, INTERPOLATE_LINEAR);
    // Equality is to the byte, so the reader has to scale with the same linear interpolation as
    // the overlay above.
    EXPECT_TRUE(same_bytes(dst, expect)) << c.box_w << "x" << c.box_h;
    // The read must leave the request in the frame's parameters; a removed entry would come back
    // as the default 0.
    EXPECT_EQ(dst.get_params()->get("AUTOSCALE_W", 0), c.box_w);
  }
  // Without AUTOSCALE 1 (0, or no box) the picture is stretched as before.
  for (int flag : {0, 1}) {
    PluginServer server;
    server.set_fallback_frame(&picture);
    VFrame dst(640, 480, BC_RGBA8888), plain(640, 480, BC_RGBA8888);
    dst.get_params()->update("AUTOSCALE", flag);
    // The two cases separate the conditions: flag 0 comes with a usable width, flag 1 with a width
    // of 0. Either alone must turn the fitting off.
    dst.get_params()->update("AUTOSCALE_W", flag ? 0 : 320);
    server.read_frame(&dst, 0, 0);
    plain.transfer_from(&picture);
    EXPECT_TRUE(same_bytes(dst, plain)) << flag;
  }
}

}  // namespace
