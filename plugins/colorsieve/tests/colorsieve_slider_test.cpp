// The window's sliders: geometry, palette, histogram graph, handle shapes
// read back from the picture, the value setters of the five variants and
// their mouse handling.
#include "colorsieve.h"
#include "colorsieveslider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testhost.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Counts the notifications a setter gives.
template <class Base>
struct Counted : Base {
  using Base::Base;
  int handle_event() override { return ++notified, 1; }
  int notified = 0;
};

// A theme of its own for each test, the toolkit's given back after.
class Slider : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_Resources* r = KT_Resources::get();
    saved_bg = r->bg_color, saved_text = r->default_text_color;
    theme(0xc0c0c0, 0x000000);
  }
  void TearDown() override {
    KT_Resources* r = KT_Resources::get();
    r->bg_color = saved_bg, r->default_text_color = saved_text;
  }
  static void theme(int bg, int text) {
    KT_Resources::get()->bg_color = bg;
    KT_Resources::get()->default_text_color = text;
  }
  int saved_bg = 0, saved_text = 0;
};

TEST_F(Slider, GeometryOfA300By30Slider) {
  ColorsieveSlider s(nullptr, nullptr, 0, 0, 300, 30, 0, 100);
  EXPECT_EQ(s.graph_w, 262);
  EXPECT_EQ(s.graph_h, 16);
  EXPECT_EQ(s.fraction_to_pixel(0), 18);
  EXPECT_EQ(s.fraction_to_pixel(1), 279);
  EXPECT_EQ(s.value_to_pixel(50), 149);  // 18 + 130.5 + 0.001
  EXPECT_FLOAT_EQ(s.pixel_to_value(279), 100);
  s.active = 1;
  s.update();
  // The graph is at (18, 7) .. (279, 22) in the graph colour; the trough
  // round it in the lit colour.
  EXPECT_EQ(s.get_pixel(18, 7), s.graph_bg_color);
  EXPECT_EQ(s.get_pixel(279, 22), s.graph_bg_color);
  EXPECT_EQ(s.get_pixel(17, 7), s.lit_color);
  EXPECT_EQ(s.get_pixel(280, 22), s.lit_color);
  EXPECT_EQ(s.get_pixel(18, 23), s.lit_color);
}

TEST_F(Slider, PaletteOfTheLightAndTheDarkTheme) {
  struct Case {
    const char* name;
    int bg, text;
    int lit, unlit, dim, graph_bg, handle, handle_hi, outline;
  };
  const Case cases[] = {
      {"light grey 192, black text", 0xc0c0c0, 0x000000, 0xf0f0f0, 0xc1c1c1, 0x999999, 0x999999,
       0xe5e5e5, 0xffffff, 0x606060},
      // mix (0xdd + 2 * 0x33) / 3 = 0x6b; the background's luma is below 161.
      {"dark 0x333333, text 0xdddddd", 0x333333, 0xdddddd, 0xdddddd, 0x6b6b6b, 0x6b6b6b, 0x353535,
       0xa0a0a0, 0xd0d0b0, 0x000000},
  };
  for (const Case& c : cases) {
    theme(c.bg, c.text);
    ColorsieveSlider s(nullptr, nullptr, 0, 0, 300, 30, 0, 100);
    EXPECT_EQ(s.lit_color, c.lit) << c.name;
    EXPECT_EQ(s.unlit_color, c.unlit) << c.name;
    EXPECT_EQ(s.dim_color, c.dim) << c.name;
    EXPECT_EQ(s.graph_bg_color, c.graph_bg) << c.name;
    EXPECT_EQ(s.handle_color, c.handle) << c.name;
    EXPECT_EQ(s.handle_hi_color, c.handle_hi) << c.name;
    EXPECT_EQ(s.outline_color, c.outline) << c.name;
    EXPECT_EQ(s.marker_color, 0xe07000) << c.name;
    EXPECT_EQ(s.marker_hi_color, 0xff9000) << c.name;
  }
}

TEST_F(Slider, HistogramGraph) {
  ColorsieveSlider s(nullptr, nullptr, 0, 0, 300, 30, 0, 100);
  s.active = 1;
  std::vector<float> bins(COLORSIEVE_BINS, 0.0f);
  // Nothing counted: every column empty, the graph all background.
  s.update_histogram(bins.data(), nullptr, nullptr, nullptr, 1000);
  ASSERT_NE(s.histogram, nullptr);
  for (int i = 0; i < s.graph_w; i++) ASSERT_EQ(s.histogram[i], -2) << i;
  for (int y = 7; y <= 22; y++)
    for (int x = 18; x <= 279; x++) ASSERT_EQ(s.get_pixel(x, y), s.graph_bg_color) << x << "," << y;

  // All 1000 pixels in bin 768, the centre of column 131 (131 * 1536 / 262):
  // that column's bar fills the graph; the tent reaches its neighbours
  // only at their rims, too little for a bar, and no further.
  bins[768] = 1000;
  s.update_histogram(bins.data(), nullptr, nullptr, nullptr, 1000);
  EXPECT_NEAR(s.histogram[131], 16, 1e-3);
  EXPECT_LE(s.histogram[130], 0);
  EXPECT_LE(s.histogram[132], 0);
  EXPECT_EQ(s.histogram[128], -2);
  for (int y = 7; y <= 22; y++) {
    EXPECT_NE(s.get_pixel(18 + 131, y), s.graph_bg_color) << y;
    EXPECT_EQ(s.get_pixel(18 + 128, y), s.graph_bg_color) << y;
  }
  // Eight pixels of 1000 in one column: (log2 8 / log2 1000)^0.75 of the height.
  bins[768] = 8;
  s.update_histogram(bins.data(), nullptr, nullptr, nullptr, 1000);
  EXPECT_NEAR(s.histogram[131], 16 * std::pow(3 / std::log2(1000.0), 0.75), 1e-4);

  // A frame of one pixel has no histogram.
  s.update_histogram(bins.data(), nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(s.histogram, nullptr);

  // reposition drops it: the trough colours show until the next one.
  s.update_histogram(bins.data(), nullptr, nullptr, nullptr, 1000);
  ASSERT_NE(s.histogram, nullptr);
  s.reposition(0, 0, 200, 30);
  EXPECT_EQ(s.histogram, nullptr);
  EXPECT_EQ(s.graph_w, 162);
  EXPECT_EQ(s.get_pixel(18 + 131, 10), s.graph_bg_color);
}

TEST_F(Slider, SlidersTooSmallForAGraphIgnoreHistograms) {
  std::vector<float> bins(COLORSIEVE_BINS, 1.0f), colours(COLORSIEVE_COLOR_BINS, 0.5f);
  Counted<ColorsieveSliderChannel> channel(nullptr, nullptr, 0, 0, 30, 7);
  Counted<ColorsieveSliderSingle> single(nullptr, nullptr, 0, 0, 12, 7, 0, 100);
  EXPECT_LT(single.graph_w, 1);
  single.update_histogram(bins.data(), colours.data(), colours.data(), colours.data(), 100);
  channel.update_histogram(bins.data(), colours.data(), colours.data(), colours.data(), 100);
  EXPECT_EQ(single.histogram, nullptr);
  EXPECT_EQ(channel.histogram, nullptr);
  single.update();
  channel.update();
  EXPECT_EQ(single.graph_frame, nullptr);
}

TEST_F(Slider, ChannelHistogramBeforeAnyDrawing) {
  // Arrives before the first drawing: the pieces follow the slider's size.
  Counted<ColorsieveSliderChannel> s(nullptr, nullptr, 0, 0, 300, 30);
  EXPECT_EQ(s.seg_x0, 18);
  EXPECT_EQ(s.seg_x3, 279);
  EXPECT_EQ(s.seg_w0 + s.seg_w1 + s.seg_w2, s.graph_w - 1);
  std::vector<float> bins(COLORSIEVE_BINS, 0.0f);
  bins[512] = 500;   // channel value 0: the first column of the middle piece
  bins[1024] = 500;  // value 1: the middle piece's own last column
  s.update_histogram(bins.data(), nullptr, nullptr, nullptr, 1000);
  ASSERT_NE(s.histogram, nullptr);
  const float full = 16 * std::pow(std::log2(500.0) / std::log2(1000.0), 0.75);
  EXPECT_NEAR(s.histogram[s.seg_w0 - 1], full, 1e-4);
  EXPECT_NEAR(s.histogram[s.seg_w0 + s.seg_w1 - 5], full, 1e-4);
  EXPECT_EQ(s.histogram[s.graph_w - 7], -2);
  s.update();
  EXPECT_EQ(s.graph_frame->get_w(), s.graph_w - 6);
}

// What a handle paints is a hit: every pixel of the low and high
// triangles, and every pixel in the handle colour of the top and bottom
// triangles and of the bar (their outline rims and the bar's bevel lie one
// pixel outside the tight tests); the disc's pixels lie in its loose zone,
// its centre in the tight circle.
TEST_F(Slider, PaintedHandlePixelsAreHits) {
  struct Shape {
    const char* name;
    bool every_pixel;
    std::function<void(ColorsieveSlider&, int)> draw;
    std::function<int(ColorsieveSlider&, int, int, int)> hit;
  };
  const Shape shapes[] = {
      {"low", true, [](ColorsieveSlider& s, int x) { s.draw_leftslider(x, 0); },
       [](ColorsieveSlider& s, int x, int cx, int cy) { return s.in_leftslider(x, cx, cy); }},
      {"high", true, [](ColorsieveSlider& s, int x) { s.draw_rightslider(x, 1); },
       [](ColorsieveSlider& s, int x, int cx, int cy) { return s.in_rightslider(x, cx, cy); }},
      {"top", false, [](ColorsieveSlider& s, int x) { s.draw_topslider(x, 0); },
       [](ColorsieveSlider& s, int x, int cx, int cy) { return s.in_topslider(x, cx, cy); }},
      {"bottom", false, [](ColorsieveSlider& s, int x) { s.draw_bottomslider(x, 1); },
       [](ColorsieveSlider& s, int x, int cx, int cy) { return s.in_bottomslider(x, cx, cy); }},
      {"bar", false, [](ColorsieveSlider& s, int x) { s.draw_overslider(x, 0); },
       [](ColorsieveSlider& s, int x, int cx, int cy) { return s.in_overslider(x, cx, cy); }},
      {"disc", true, [](ColorsieveSlider& s, int x) { s.draw_midslider(x, 0); },
       [](ColorsieveSlider& s, int x, int cx, int) { return s.in_midslider2(x, cx); }},
  };
  for (int h : {30, 44}) {
    ColorsieveSlider s(nullptr, nullptr, 0, 0, 300, h, 0, 100);
    for (const Shape& shape : shapes) {
      s.clear_box(0, 0, 300, h);
      shape.draw(s, 150);
      int painted = 0;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < 300; x++) {
          const int c = s.get_pixel(x, y);
          if (c == s.get_bg_color()) continue;
          if (!shape.every_pixel && c != s.handle_color && c != s.handle_hi_color) continue;
          painted++;
          EXPECT_TRUE(shape.hit(s, 150, x, y)) << shape.name << " at " << x << "," << y << ", height " << h;
        }
      EXPECT_GT(painted, 10) << shape.name;
    }
    EXPECT_TRUE(s.in_midslider(150, 150, h - h / 7 - 3));
  }
}

TEST_F(Slider, ReleaseOutsideADragChangesNothing) {
  Counted<ColorsieveSliderBracket> s(nullptr, nullptr, 0, 0, 300, 30, 0, 100);
  s.update();
  const int flashes = s.get_flashes();
  EXPECT_EQ(s.user_release(65, 23), 1);
  EXPECT_EQ(s.get_flashes(), flashes);
  EXPECT_EQ(s.highlight, -1);
  EXPECT_EQ(s.notified, 0);
}


TEST_F(Slider, ResamplingSumsWideStepsAndAveragesColours) {
  // Every bin 1 and every pair of bins of colour (0.3, 0.6, 0.9): a step of
  // six bins sums six, and every column's colour is that colour.
  std::vector<float> bins(COLORSIEVE_BINS, 1.0f), red(COLORSIEVE_COLOR_BINS), green(COLORSIEVE_COLOR_BINS),
      blue(COLORSIEVE_COLOR_BINS);
  for (int k = 0; k < COLORSIEVE_COLOR_BINS; k++) red[k] = 0.6f, green[k] = 1.2f, blue[k] = 1.8f;
  std::vector<float> out(256), r(256), g(256), b(256);
  resample_histogram(bins.data(), red.data(), green.data(), blue.data(), out.data(), r.data(), g.data(),
                     b.data(), 1536, 0, 256, 0, 256);
  for (int i = 1; i < 255; i++) {
    ASSERT_NEAR(out[i], 6, 1e-4) << i;
    ASSERT_NEAR(r[i], 0.3, 1e-5) << i;
    ASSERT_NEAR(g[i], 0.6, 1e-5) << i;
    ASSERT_NEAR(b[i], 0.9, 1e-5) << i;
  }
  // Colours above 1 are held to 1; no counts give black.
  for (int k = 0; k < COLORSIEVE_COLOR_BINS; k++) red[k] = 5;
  std::fill(bins.begin(), bins.end(), 0.0f);
  bins[700] = bins[701] = 1;
  resample_histogram(bins.data(), red.data(), green.data(), blue.data(), out.data(), r.data(), g.data(),
                     b.data(), 1536, 0, 256, 0, 256);
  EXPECT_EQ(r[700 / 6], 1.0f);
  EXPECT_EQ(r[10], 0.0f);
  EXPECT_EQ(out[10], 0.0f);
  // A narrow step (more columns than bins) reads one bin either side, and a
  // piece with an offset and a first column is written from its start.
  std::vector<float> piece(8, -1.0f);
  bins[1024] = 4;
  resample_histogram(bins.data(), nullptr, nullptr, nullptr, piece.data(), nullptr, nullptr, nullptr,
                     512, 1024, 512, 1, 4);
  EXPECT_FLOAT_EQ(piece[0], 0);  // column 1: bin 1025
  EXPECT_EQ(piece[3], -1.0f) << "nothing past the piece";
}

// A row whose trough shades from red on the left to blue on the right.
template <class Base>
struct Shaded : Base {
  using Base::Base;
  void trough_color(float x, float, float& r, float& g, float& b, float& a) override {
    r = 1 - x, g = 0, b = x, a = 1;
  }
};

TEST_F(Slider, TroughColoursAndTheFillSeam) {
  Shaded<ColorsieveSlider> plain(nullptr, nullptr, 0, 0, 300, 30, 0, 100);
  for (int active : {1, 0}) {
    plain.active = active;
    plain.update();
    // Column i at x = 18 + i, with a weight of 1 (active) or 0.25 over the
    // background (grey 192 or, active, the graph colour 153).
    for (int i : {0, 100, 261}) {
      const double x = (i + 0.5) / 262, k = active ? 1 : 0.25, base = active ? 153 : 192;
      const int r = (int)std::nearbyint((1 - k) * base + k * 255 * (1 - x));
      const int b = (int)std::nearbyint((1 - k) * base + k * 255 * x);
      const int g = (int)std::nearbyint((1 - k) * base);
      EXPECT_EQ(plain.get_pixel(18 + i, 12), (r << 16) | (g << 8) | b) << "column " << i << ", active " << active;
    }
  }
  // The fill slider -15 .. 15: value 0 at pixel z; the graph columns round
  // it are left out and the rest moved one pixel right, so the seam between
  // the two troughs shows.
  Shaded<ColorsieveSliderFill> fill(nullptr, nullptr, 0, 0, 300, 30, -15, 15, 50);
  fill.active = 1;
  fill.loval = -10, fill.midval = 0, fill.hival = 10, fill.overval = 0;
  fill.update();
  const int z = fill.ColorsieveSlider::value_to_pixel(0);
  ASSERT_EQ(z, 149);
  auto graph_colour = [&](int column) {
    const double x = (column + 0.5) / 262;
    return ((int)std::nearbyint(255 * (1 - x)) << 16) | (int)std::nearbyint(255 * x);
  };
  const int row = 12;
  EXPECT_EQ(fill.get_pixel(z - 2, row), graph_colour(z - 2 - 18)) << "the last column on the left";
  for (int x : {z - 1, z, z + 1}) EXPECT_NE(fill.get_pixel(x, row) & 0xff00, 0) << "the seam at " << x;
  EXPECT_EQ(fill.get_pixel(z + 2, row), graph_colour(z - 15 - 2)) << "the first column on the right";
  EXPECT_EQ(fill.get_pixel(279, row), graph_colour(260)) << "moved one right";
  // The first row of the graph is one column shorter at the seam.
  EXPECT_NE(fill.get_pixel(z - 2, 7), graph_colour(z - 2 - 18));
  EXPECT_EQ(fill.get_pixel(z - 3, 7), graph_colour(z - 3 - 18));
}

TEST_F(Slider, ChannelBarsTakeTheirColoursFromTheSums) {
  Counted<ColorsieveSliderChannel> s(nullptr, nullptr, 0, 0, 300, 30);
  s.active = 1;
  // Every pixel at value 0, pure green: the first column of the middle
  // piece (graph column seg_w0 - 1, drawn at x1 + 2).
  std::vector<float> bins(COLORSIEVE_BINS, 0.0f), red(COLORSIEVE_COLOR_BINS, 0.0f),
      green(COLORSIEVE_COLOR_BINS, 0.0f), blue(COLORSIEVE_COLOR_BINS, 0.0f);
  bins[512] = 1000;
  green[256] = 1000;
  s.update_histogram(bins.data(), red.data(), green.data(), blue.data(), 1000);
  const int column = s.seg_w0 - 1, x = s.seg_x1 + 2;
  EXPECT_NEAR(s.histogram[column], 16, 1e-3);
  EXPECT_FLOAT_EQ(s.histogram_green[column], 1);
  EXPECT_EQ(s.get_pixel(x, 7 + 2), 0x00ff00) << "the top of a full bar is the colour itself";
  EXPECT_EQ(s.get_pixel(x + 30, 7 + 8), s.graph_bg_color) << "empty columns are background";
  // A later histogram without colour sums shows no colours of this one.
  s.update_histogram(bins.data(), nullptr, nullptr, nullptr, 1000);
  EXPECT_EQ(s.histogram_red, nullptr);
  ColorsieveSlider plain(nullptr, nullptr, 0, 0, 300, 30, 0, 100);
  plain.update_histogram(bins.data(), red.data(), green.data(), blue.data(), 1000);
  ASSERT_NE(plain.histogram_red, nullptr);
  plain.update_histogram(bins.data(), red.data(), nullptr, nullptr, 1000);
  EXPECT_EQ(plain.histogram_red, nullptr);
}

// -- the variants' values -------------------------------------------------------------------

TEST_F(Slider, BracketAndCircularSetters) {
  struct Case {
    const char* name;
    bool circular;
    float lo, mid, hi;
    std::function<void(ColorsieveSliderBracket&)> act;
    float lo2, mid2, hi2;
  };
  auto mid = [](float v) { return [v](ColorsieveSliderBracket& s) { s.set_mid(v); }; };
  const Case cases[] = {
      {"band pushed against the top", false, 20, 40, 60, mid(90), 60, 80, 100},
      {"band pushed against the bottom", false, 20, 40, 60, mid(5), 0, 20, 40},
      {"widened past the bottom", false, 0, 10, 20, [](auto& s) { s.set_delta(2); }, 0, 11, 22},
      {"low past the high", false, 40, 50, 60, [](auto& s) { s.set_lo(80); }, 60, 60, 60},
      {"wrapped band keeps its width", true, 300, 0, 60, mid(0), 300, 0, 60},
      {"wrapped band widened", true, 300, 0, 60, [](auto& s) { s.set_delta(20); }, 290, 0, 70},
      {"high moved inside", true, 300, 330, 360, [](auto& s) { s.set_hi(350); }, 300, 325, 350},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ColorsieveSliderBracket> s;
    if (c.circular) s = std::make_unique<Counted<ColorsieveSliderCircular>>(nullptr, nullptr, 0, 0, 300, 30, 0, 360);
    else s = std::make_unique<Counted<ColorsieveSliderBracket>>(nullptr, nullptr, 0, 0, 300, 30, 0, 100);
    s->loval = c.lo, s->midval = c.mid, s->hival = c.hi;
    c.act(*s);
    EXPECT_FLOAT_EQ(s->loval, c.lo2) << c.name;
    EXPECT_FLOAT_EQ(s->midval, c.mid2) << c.name;
    EXPECT_FLOAT_EQ(s->hival, c.hi2) << c.name;
  }
}

TEST_F(Slider, ChannelSettersAndGammaMapping) {
  struct Case {
    const char* name;
    float lo, hi;
    std::function<void(ColorsieveSliderChannel&)> act;
    float lo2, hi2;
  };
  const Case cases[] = {
      {"low held to 100", -10, 120, [](auto& s) { s.set_lo(150); }, 100, 120},
      {"high held to 0", -20, 50, [](auto& s) { s.set_hi(-5); }, -20, 0},
      {"whole numbers, halves to even", 0, 50, [](auto& s) { s.set_lo(12.5f); }, 12, 50},
      {"range against the top", 50, 200, [](auto& s) { s.set_range(200); }, 50, 250},
      {"middle moved", 10, 30, [](auto& s) { s.set_mid(50); }, 40, 60},
  };
  for (const Case& c : cases) {
    Counted<ColorsieveSliderChannel> s(nullptr, nullptr, 0, 0, 300, 30);
    s.loval = c.lo, s.hival = c.hi;
    c.act(s);
    EXPECT_FLOAT_EQ(s.loval, c.lo2) << c.name;
    EXPECT_FLOAT_EQ(s.hival, c.hi2) << c.name;
    EXPECT_EQ(s.notified, 1) << c.name;
  }
  Counted<ColorsieveSliderChannel> s(nullptr, nullptr, 0, 0, 300, 30);
  const struct {
    float gamma, fraction;
  } gammas[] = {{0.2f, 0.2f}, {0.6f, 0.35f}, {1, 0.5f}, {3, 0.65f}, {5, 0.8f}};
  for (auto g : gammas) {
    EXPECT_EQ(s.gamma_to_pixel(g.gamma), s.fraction_to_pixel(g.fraction)) << g.gamma;
    EXPECT_NEAR(s.pixel_to_gamma((int)s.gamma_to_pixel(g.gamma)), g.gamma, 0.05 * g.gamma) << g.gamma;
  }
  // The three-part axis: -100, 0, 100 and 200 at the segment bounds.
  EXPECT_EQ(s.value_to_pixel(-100), s.seg_x0);
  EXPECT_EQ(s.value_to_pixel(0), s.seg_x1);
  EXPECT_EQ(s.value_to_pixel(100), s.seg_x2);
  EXPECT_EQ(s.value_to_pixel(200), s.seg_x3);
  EXPECT_FLOAT_EQ(s.pixel_to_value(s.seg_x2), 100);
}

TEST_F(Slider, FillAndSingleSetters) {
  struct Case {
    const char* name;
    float lo, mid, hi, over;
    std::function<void(ColorsieveSliderFill&)> act;
    float lo2, mid2, hi2, over2;
    int notified;
  };
  const Case cases[] = {
      {"widening past -15 refused", -15, 0, 2, 0, [](auto& s) { s.set_delta(1); }, -15, 0, 2, 0, 0},
      {"narrowing across meets at 0", 0, 0, 1, 0, [](auto& s) { s.set_delta(-1); }, 0, 0, 0, 0, 1},
      {"feather above its scale ignored", -2, 0, 2, 5, [](auto& s) { s.set_over(60); }, -2, 0, 2, 5, 0},
      {"feather below 0 ignored", -2, 0, 2, 5, [](auto& s) { s.set_over(-1); }, -2, 0, 2, 5, 0},
      {"low moved", -2, 0, 2, 0, [](auto& s) { s.set_fill(-5, 0, 2); }, -5, 0, 2, 0, 1},
      {"middle pushes the high", -2, 0, 2, 0, [](auto& s) { s.set_fill(-2, 5, 2); }, -2, 5, 5, 0, 1},
  };
  for (const Case& c : cases) {
    Counted<ColorsieveSliderFill> s(nullptr, nullptr, 0, 0, 300, 30, -15, 15, 50);
    s.loval = c.lo, s.midval = c.mid, s.hival = c.hi, s.overval = c.over;
    c.act(s);
    EXPECT_FLOAT_EQ(s.loval, c.lo2) << c.name;
    EXPECT_FLOAT_EQ(s.midval, c.mid2) << c.name;
    EXPECT_FLOAT_EQ(s.hival, c.hi2) << c.name;
    EXPECT_FLOAT_EQ(s.overval, c.over2) << c.name;
    EXPECT_EQ(s.notified, c.notified) << c.name;
  }
  Counted<ColorsieveSliderSingle> single(nullptr, nullptr, 0, 0, 300, 30, -180, 180);
  single.val = -180;
  single.update();
  EXPECT_EQ(single.user_press(150, 20, KT_WHEEL_UP), 1);
  EXPECT_FLOAT_EQ(single.val, -180);
  EXPECT_EQ(single.notified, 1) << "a step at the end still notifies";
}

// -- the mouse ------------------------------------------------------------------------------------

TEST_F(Slider, WheelStepsWithShiftAndCtrl) {
  struct Case {
    const char* name;
    int button, modifiers;
    std::vector<float> bracket, channel, fill;  // lo, mid, hi, over/gamma after
  };
  const int up = KT_WHEEL_UP, down = KT_WHEEL_DOWN, shift = KT_SHIFT_MASK, ctrl = KT_CTRL_MASK;
  // From bracket 20/40/60 over 10, channel 10..90 gamma 1, fill -2/0/2 feather 5.
  const Case cases[] = {
      {"up", up, 0, {20, 40, 60, 9}, {10, 50, 90, 0.99f}, {-2, 0, 2, 4}},
      {"down", down, 0, {20, 40, 60, 11}, {10, 50, 90, 1.01f}, {-2, 0, 2, 6}},
      {"Shift up", up, shift, {19, 40, 61, 10}, {11, 50, 89, 1}, {-3, 0, 3, 5}},
      {"Shift down", down, shift, {21, 40, 59, 10}, {9, 50, 91, 1}, {-1, 0, 1, 5}},
      {"Ctrl up", up, ctrl, {19, 39, 59, 10}, {11, 51, 91, 1}, {-3, -1, 1, 5}},
      {"Ctrl down", down, ctrl, {21, 41, 61, 10}, {9, 49, 89, 1}, {-1, 1, 3, 5}},
  };
  TestHost th;
  ColorsieveMain* client = static_cast<ColorsieveMain*>(th.create(new_plugin));
  ColorsieveWindow window(client);
  for (const Case& c : cases) {
    Counted<ColorsieveSliderBracket> bracket(client, &window, 0, 0, 300, 30, 0, 100);
    bracket.loval = 20, bracket.midval = 40, bracket.hival = 60, bracket.overval = 10;
    Counted<ColorsieveSliderChannel> channel(client, &window, 0, 0, 300, 30);
    channel.loval = 10, channel.hival = 90;
    Counted<ColorsieveSliderFill> fill(client, &window, 0, 0, 300, 30, -15, 15, 50);
    fill.overval = 5;
    const int before = window.get_deactivations();
    EXPECT_EQ(bracket.user_press(250, 15, c.button, 0, c.modifiers), 1);
    EXPECT_EQ(channel.user_press(250, 15, c.button, 0, c.modifiers), 1);
    EXPECT_EQ(fill.user_press(250, 15, c.button, 0, c.modifiers), 1);
    EXPECT_EQ(window.get_deactivations(), before + 3) << c.name;
    const std::vector<float> b = {bracket.loval, bracket.midval, bracket.hival, bracket.overval};
    const std::vector<float> ch = {channel.loval, (channel.loval + channel.hival) / 2, channel.hival,
                                   channel.gamma};
    const std::vector<float> f = {fill.loval, fill.midval, fill.hival, fill.overval};
    for (int k = 0; k < 4; k++) {
      EXPECT_NEAR(b[k], c.bracket[k], 1e-5) << c.name << ", bracket " << k;
      EXPECT_NEAR(ch[k], c.channel[k], 1e-5) << c.name << ", channel " << k;
      EXPECT_NEAR(f[k], c.fill[k], 1e-5) << c.name << ", fill " << k;
    }
    EXPECT_EQ(bracket.dragging + channel.dragging + fill.dragging, 0) << "the wheel starts no drag";
  }
  // The Ctrl step of the fill keeps a margin of one from the ends.
  Counted<ColorsieveSliderFill> fill(client, &window, 0, 0, 300, 30, -15, 15, 50);
  fill.loval = -14, fill.midval = 0, fill.hival = 2;
  fill.user_press(250, 15, up, 0, ctrl);
  EXPECT_EQ(fill.loval, -14);
  EXPECT_EQ(fill.notified, 0);
  // A press outside the slider is not its own.
  EXPECT_EQ(fill.user_press(350, 15, up), 0);
}

TEST_F(Slider, HoverOrderDragAndRelease) {
  // 300 x 30, 0..100: low 20 at pixel 70, middle 40 at 122, high 60 at 175,
  // overlap 0 at 18; T 4, the low and high handles' middle row 23.
  Counted<ColorsieveSliderBracket> s(nullptr, nullptr, 0, 0, 300, 30, 0, 100);
  s.loval = 20, s.midval = 40, s.hival = 60, s.overval = 0;
  ASSERT_EQ(s.value_to_pixel(20), 70);
  ASSERT_EQ(s.value_to_pixel(40), 122);
  ASSERT_EQ(s.value_to_pixel(60), 175);
  const struct {
    int x, y, handle;
    const char* why;
  } probes[] = {
      {18, 2, 3, "the overlap bar"},
      {122, 23, 1, "the middle disc"},
      {65, 23, 0, "the low triangle"},
      {180, 23, 2, "the high triangle"},
      {125, 10, 1, "the middle's loose zone"},
      {72, 10, 0, "the low's loose zone"},
      {20, 12, 3, "the overlap's loose zone, last"},
      {250, 10, -1, "nothing"},
  };
  for (const auto& p : probes) {
    s.user_motion(p.x, p.y);
    EXPECT_EQ(s.highlight, p.handle) << p.why;
  }
  // A drag of the low handle follows the cursor less the grab offset.
  s.user_motion(65, 23);
  s.user_press(65, 23);
  EXPECT_EQ(s.dragging, 1);
  EXPECT_EQ(s.drag_offset, -5);
  s.user_motion(96, 23);
  EXPECT_FLOAT_EQ(s.loval, s.pixel_to_value(101));
  EXPECT_FLOAT_EQ(s.midval, (s.loval + 60) / 2);
  EXPECT_EQ(s.highlight, 0) << "motion in a drag keeps the handle";
  const int notified = s.notified;
  s.user_release(250, 10);
  EXPECT_EQ(s.dragging, 0);
  EXPECT_EQ(s.highlight, -1) << "the highlight follows the cursor again";
  EXPECT_EQ(s.notified, notified);
  // The cursor leaving the slider puts the highlight out.
  s.user_motion(96, 23);
  EXPECT_EQ(s.highlight, 0);
  EXPECT_EQ(s.user_motion(-5, 23), 0);
  EXPECT_EQ(s.highlight, -1);
}

}  // namespace
