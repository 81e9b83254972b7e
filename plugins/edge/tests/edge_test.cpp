#include "edge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

std::string keyframe(const std::string& amount) {
  return "<EDGE AMOUNT=\"" + amount + "\">\n</EDGE>";
}

std::unique_ptr<VFrame> pattern_frame(int w, int h, int model, uint32_t seed = 11) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  fill_pattern(frame.get(), seed);
  return frame;
}

std::unique_ptr<VFrame> edges(const VFrame* input, const std::string& amount, int processors = 1) {
  TestHost host;
  host.set_processors(processors);
  host.create(new_plugin);
  host.add_keyframe(0, keyframe(amount).c_str());
  host.set_input(input);
  auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
  host.process(out.get(), 0);
  return out;
}

double component(const VFrame* frame, int x, int y, int c) {
  double p[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, p);
  return p[c];
}

// What every pixel of an edge picture of value e looks like in the model.
void expect_edge(const VFrame* out, const VFrame* in, int x, int y, double e) {
  const int model = out->get_color_model();
  const bool yuv = model == BC_YUV888 || model == BC_YUVA8888;
  EXPECT_EQ(component(out, x, y, 0), e) << x << "," << y;
  EXPECT_EQ(component(out, x, y, 1), yuv ? 128 : e) << x << "," << y;
  EXPECT_EQ(component(out, x, y, 2), yuv ? 128 : e) << x << "," << y;
  if (KT_CModels::components(model) == 4) {
    EXPECT_EQ(component(out, x, y, 3), component(in, x, y, 3)) << x << "," << y;
  }
}

TEST(EdgeFrames, FlatFramesAndAmountZeroGiveNoEdge) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    SCOPED_TRACE(model);
    const double max = KT_CModels::is_float(model) ? 1 : 255;
    const double values[4] = {0.7 * max, 0.2 * max, 0.9 * max, 0.4 * max};
    auto flat = solid_frame(9, 6, model, values);
    auto out = edges(flat.get(), "8");
    for (int y = 0; y < 6; y++)
      for (int x = 0; x < 9; x++) expect_edge(out.get(), flat.get(), x, y, 0);
    auto pattern = pattern_frame(9, 6, model);
    auto none = edges(pattern.get(), "0");
    for (int y = 0; y < 6; y++)
      for (int x = 0; x < 9; x++) expect_edge(none.get(), pattern.get(), x, y, 0);
  }
}

TEST(EdgeFrames, BordersByHand) {
  struct Case {
    int model;
    double left, right;
    const char* amount;
    double expected;
  } cases[] = {
      {BC_RGB888, 110, 100, "8", 100},    // H = 20: 400 * 64 / 255 = 100.39
      {BC_RGBA8888, 255, 0, "8", 255},    // held to 255
      {BC_RGB888, 100, 110, "1", 1},      // 400 / 255 = 1.57
      {BC_RGB_FLOAT, 1.0, 0.0, "1", 1.0},  // H = 2, e = 4, held to 1
      {BC_RGBA_FLOAT, 0.6, 0.5, "2", 0.16f},  // (0.2)^2 * 4
  };
  for (const Case& c : cases) {
    VFrame input(6, 4, c.model);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 6; x++) {
        const double v = x < 3 ? c.left : c.right;
        const double p[4] = {v, v, v, (double)(x * 10 + y)};
        set_pixel(&input, x, y, p);
      }
    auto out = edges(&input, c.amount);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 6; x++) {
        const double e = x == 2 && y < 3 ? c.expected : 0;
        if (KT_CModels::is_float(c.model)) {
          EXPECT_NEAR(component(out.get(), x, y, 0), e, 1e-6) << x << "," << y;
          if (c.model == BC_RGBA_FLOAT) {
            EXPECT_EQ(component(out.get(), x, y, 3), x * 10 + y);
          }
        } else {
          expect_edge(out.get(), &input, x, y, e);
        }
      }
  }
  // The largest squared difference of the three samples counts, in each
  // direction: a vertical step in Y and a horizontal one in U.
  VFrame yuv(2, 2, BC_YUVA8888);
  const double p00[4] = {10, 50, 128, 7}, p10[4] = {10, 40, 128, 8};
  const double p01[4] = {13, 50, 128, 9}, p11[4] = {13, 40, 128, 10};
  set_pixel(&yuv, 0, 0, p00);
  set_pixel(&yuv, 1, 0, p10);
  set_pixel(&yuv, 0, 1, p01);
  set_pixel(&yuv, 1, 1, p11);
  auto out = edges(&yuv, "3");
  // V: Y gives 6, H: U gives 20; (36 + 400) * 9 / 255 = 15.39.
  expect_edge(out.get(), &yuv, 0, 0, 15);
  expect_edge(out.get(), &yuv, 1, 0, 0);
  expect_edge(out.get(), &yuv, 0, 1, 0);
}

TEST(EdgeFrames, ThinFramesAndOtherModels) {
  for (int w : {1, 5})
    for (int h : {1, 5}) {
      if (w > 1 && h > 1) continue;
      auto input = pattern_frame(w, h, BC_RGBA8888);
      auto out = edges(input.get(), "10");
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) expect_edge(out.get(), input.get(), x, y, 0);
    }
  for (int model : {BC_RGB161616, BC_RGBA16161616, BC_YUV161616, BC_YUVA16161616}) {
    auto input = pattern_frame(12, 7, model);
    EXPECT_TRUE(edges(input.get(), "8")->equals(input.get())) << model;
  }
}

TEST(EdgeFrames, SameResultForAnyNumberOfUnits) {
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT}) {
    auto input = pattern_frame(31, 17, model);
    EXPECT_TRUE(edges(input.get(), "5", 0)->equals(edges(input.get(), "5", 8).get())) << model;
  }
}

// The edge at (x, y) reckoned here from the operator's rule on the input as
// read: the largest squared vertical and horizontal differences of the 2 x 2
// square, in float, scaled, held to the top and truncated in 8 bits.
float reckoned_edge(const VFrame* input, int x, int y, int amount) {
  if (x >= input->get_w() - 1 || y >= input->get_h() - 1) return 0;
  const bool is_float = KT_CModels::is_float(input->get_color_model());
  float vmax = 0, hmax = 0;
  for (int k = 0; k < 3; k++) {
    const float a = (float)component(input, x, y, k), b = (float)component(input, x + 1, y, k);
    const float c = (float)component(input, x, y + 1, k), d = (float)component(input, x + 1, y + 1, k);
    const float v = -a - b + c + d, hd = a - b + c - d;
    vmax = std::max(vmax, v * v);
    hmax = std::max(hmax, hd * hd);
  }
  const float s = is_float ? (float)(amount * amount) : (float)(amount * amount) / 255;
  const float e = std::min((vmax + hmax) * s, is_float ? 1.0f : 255.0f);
  return is_float ? e : std::trunc(e);
}

// A frame whose 2 x 2 differences stay small (a slope with a little noise),
// so that the edges keep below the top and tell rows apart.
std::unique_ptr<VFrame> gentle_frame(int w, int h, int model, uint32_t seed) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  const bool is_float = KT_CModels::is_float(model);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double p[4];
      for (int k = 0; k < 4; k++) {
        seed = seed * 1664525u + 1013904223u;
        const int step = (x * (k + 1) + y * (3 - k) * 2 + (int)((seed >> 12) % 7)) % 200;
        p[k] = is_float ? step / 199.0 : step;
      }
      set_pixel(frame.get(), x, y, p);
    }
  return frame;
}

const int kOperatorModels[] = {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT};

// The frame's bands are turned into edges in place, so each band's last row
// must see the next band's first row as it was read, with any number of bands
// (some of them empty on frames of few rows).
TEST(EdgeFrames, BandsInPlaceSeeTheRowsAsRead) {
  for (int model : kOperatorModels)
    for (int h : {2, 3, 10, 41})
      for (int processors : {0, 1, 3, 8, 15}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " height " + std::to_string(h) + " on " +
                     std::to_string(processors));
        const int w = 37;
        auto input = gentle_frame(w, h, model, 3 + h);
        auto out = edges(input.get(), "2", processors);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            expect_edge(out.get(), input.get(), x, y, reckoned_edge(input.get(), x, y, 2));
            if (::testing::Test::HasFailure()) return;
          }
      }
}

// In place, the bands in the worst order (the last first, so that every
// band's row below is written before the band reads it), each band handed
// the row below it as read: the rows come out as the rule gives them, in
// both forms of the rows.
TEST(EdgeRows, InPlaceWithTheRowBelowKept) {
  for (int model : kOperatorModels)
    for (int form : {0, 1, 2}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + (form == 1 ? " vector" : form == 2 ? " 256-bit" : " per pixel"));
      const int w = 45, h = 13, bands = 4;
      const size_t bytes = (size_t)w * KT_CModels::calculate_pixelsize(model);
      auto input = gentle_frame(w, h, model, 21);
      VFrame frame(w, h, model), below(w, bands, model);
      frame.copy_from(input.get());
      for (int i = 0; i < bands; i++) {
        const int row2 = row_band(h - 1, i, bands).row2;
        memcpy(below.get_row(i), frame.get_row(row2), bytes);
      }
      edge_vector_rows = form;
      for (int i = bands - 1; i >= 0; i--) {
        const RowBand band = row_band(h - 1, i, bands);
        edge_rows(&frame, &frame, band.row1, band.row2, 2, below.get_row(i));
      }
      edge_vector_rows = 1;
      for (int y = 0; y < h - 1; y++)
        for (int x = 0; x < w; x++) {
          expect_edge(&frame, input.get(), x, y, reckoned_edge(input.get(), x, y, 2));
          if (::testing::Test::HasFailure()) return;
        }
    }
}

// Sixteen pixels a step, and the 256-bit forms (sixteen 3-byte pixels or
// eight a step), against the pixel-by-pixel form, in every model of the
// operator, at every width up to 40 and a whole row: 8-bit rows of every value (a
// ramp over the columns, the row below it turned round) and of noise, float
// rows of noise with no-numbers, infinities and values past 0 .. 1.  Floats
// compare bit for bit, except that a no-number may come out as another.
TEST(EdgeRows, VectorFormMatchesThePixelForm) {
  uint32_t seed = 5;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<int> widths = {50, 300, 1920};
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : widths)
      for (int amount : {0, 1, 5, 10}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " amount " +
                     std::to_string(amount));
        const int h = 6, n = KT_CModels::components(model);
        VFrame input(w, h, model), vector(w, h, model), lanes(w, h, model), plain(w, h, model);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) {
            if (KT_CModels::is_float(model)) {
              float v = (float)(next() % 2000) / 1000.0f - 0.5f;
              if (next() % 97 == 0) v = next() % 2 ? NAN : (next() % 2 ? INFINITY : -INFINITY);
              ((float*)input.get_row(y))[i] = v;
            } else {
              const int ramp = y == 0 ? i : (y == 1 ? w * n - 1 - i : (int)next());
              input.get_row(y)[i] = (uint8_t)ramp;
            }
          }
        for (int form : {0, 1, 2}) {
          edge_vector_rows = form;
          VFrame& out = form == 1 ? vector : form == 2 ? lanes : plain;
          edge_rows(&input, &out, 0, h - 1, amount);
        }
        edge_vector_rows = 1;
        const size_t bytes = (size_t)w * KT_CModels::calculate_pixelsize(model);
        for (VFrame* got : {&vector, &lanes})
          for (int y = 0; y < h - 1; y++) {
            if (!memcmp(got->get_row(y), plain.get_row(y), bytes)) continue;
            ASSERT_TRUE(KT_CModels::is_float(model)) << "row " << y << (got == &lanes ? " 256-bit" : "");
            for (int i = 0; i < w * n; i++) {
              const float a = ((const float*)plain.get_row(y))[i], b = ((const float*)got->get_row(y))[i];
              if (std::isnan(a) && std::isnan(b)) continue;
              ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << "row " << y << " value " << i << ": " << b << " for " << a;
            }
          }
      }
}

// -- settings ---------------------------------------------------------------------

class EdgeSettings : public ::testing::Test {
 protected:
  void SetUp() override { edge = static_cast<Edge*>(host.create(new_plugin)); }
  TestHost host;
  Edge* edge = nullptr;
};

TEST_F(EdgeSettings, KeyframesHoldTheAmountAndTakeTheNext) {
  KeyFrame* k = host.add_keyframe(0, "");
  edge->save_data(k);
  EXPECT_STREQ(k->get_data(), "<EDGE AMOUNT=\"8\">\n</EDGE>\n");
  struct {
    const char* text;
    int amount;
  } cases[] = {{"25", 10}, {"-3", 0}, {"2147483647", 10}, {"4", 4}};
  for (const auto& c : cases) {
    k->set_data(keyframe(c.text).c_str());
    edge->read_data(k);
    EXPECT_EQ(edge->config.amount, c.amount) << c.text;
  }
  k->set_data("<EDGE></EDGE>");
  edge->read_data(k);
  EXPECT_EQ(edge->config.amount, 4);

  k->set_data(keyframe("2").c_str());
  host.add_keyframe(10, keyframe("6").c_str());
  auto input = pattern_frame(5, 5, BC_RGB888);
  host.set_input(input.get());
  VFrame out(5, 5, BC_RGB888);
  for (int64 position : {0, 1, 5, 9}) {
    host.process(&out, position);
    EXPECT_EQ(edge->config.amount, 6) << position;
  }
}

TEST_F(EdgeSettings, ByNameDescribedAndWindow) {
  std::string error;
  struct {
    const char* value;
    int amount;
  } cases[] = {{"25", 10}, {"-1", 0}, {"7.9", 7}, {"nan", 0}, {"x", 0}, {"3", 3}};
  for (const auto& c : cases) {
    ASSERT_EQ(edge->set_param("amount", c.value, error), 0);
    EXPECT_EQ(edge->config.amount, c.amount) << c.value;
  }
  EXPECT_EQ(edge->set_param("Amount", "1", error), -1);
  EXPECT_EQ(error, "Edge: unknown parameter 'Amount'");
  EXPECT_EQ(edge->config.amount, 3);

  PluginParamSet set = edge_describe(3, nullptr);
  ASSERT_EQ(set.params.size(), 1u);
  EXPECT_EQ(set.params[0].name, "amount");
  EXPECT_EQ(set.params[0].type, "float");
  EXPECT_EQ(set.params[0].value, "3");
  EXPECT_EQ(set.params[0].default_value, "8");
  EXPECT_EQ(set.params[0].max, 10);
  ASSERT_EQ(set.controls.size(), 1u);
  EXPECT_EQ(set.controls[0].kind, "slider");
  EXPECT_EQ(set.controls[0].group, "Edge");
  EXPECT_EQ(set.controls[0].hints, "decimals=0;step=1");

  EdgeWindow* window = static_cast<EdgeWindow*>(host.open_window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_w(), kt_xs(320));
  EXPECT_EQ(window->get_h(), kt_ys(70));
  EXPECT_EQ(window->amount->get_value(), 3);
  EXPECT_EQ(window->amount->get_w(), kt_xs(320) - 2 * kt_xs(10));
  window->amount->user_move((int64)9);
  EXPECT_EQ(edge->config.amount, 9);
  edge->set_param("amount", "2", error);
  EXPECT_EQ(window->amount->get_value(), 2);
}

}  // namespace
