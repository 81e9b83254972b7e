// The tracer's engine and configuration: the walk, smoothing, fill and
// feather, the mask and outline per colour model, markers, keyframes.
#include "tracer.h"

#include "colormodels.h"
#include "keyframe.h"
#include "pluginserver.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct P {
  float x, y;
};

std::string keyframe_text(std::vector<P> pts, int draw = 1, int fill = 0, int feather = 0,
                          float radius = 1.0f, int invert = 0) {
  TracerConfig c;
  c.draw = draw, c.fill = fill, c.feather = feather, c.radius = radius, c.invert = invert;
  for (auto& p : pts) c.add_point(p.x, p.y);
  KeyFrame k;
  c.save_data(&k);
  return k.get_data();
}

// A frame of one grey level (8-bit and float RGB models).
std::unique_ptr<VFrame> uniform(int w, int h, int model, int grey = 120) {
  auto f = std::make_unique<VFrame>(w, h, model);
  const int n = KT_CModels::components(model);
  const bool flt = KT_CModels::is_float(model);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++) {
        const int v = c == 3 ? 255 : grey;
        if (flt) ((float*)f->get_row(y))[x * n + c] = v / 255.f;
        else f->get_row(y)[x * n + c] = (unsigned char)v;
      }
  return f;
}

class TracerHost : public testing::Test {
 protected:
  void SetUp() override {
    th.set_output_size(64, 48);
    client = static_cast<Tracer*>(th.create(new_plugin));
  }
  // The output frames stay while the test runs: the client keeps the
  // last one's rows.
  VFrame* run(const VFrame& in, const std::string& keyframe) {
    th.set_default_keyframe(keyframe.c_str());
    th.set_input(&in);
    outs.push_back(std::make_unique<VFrame>(in.get_w(), in.get_h(), in.get_color_model()));
    EXPECT_EQ(th.process(outs.back().get()), 0);
    return outs.back().get();
  }
  // Walks one segment on the frame last processed, from a clean outline.
  void walk(float ax, float ay, float bx, float by) {
    memset(client->edge_frame->get_data(), 0, (size_t)client->w * client->h);
    client->path.clear();
    client->config.clear_points();
    client->config.add_point(ax, ay);
    client->config.add_point(bx, by);
    client->trace(0, 1);
  }
  int edge_at(int x, int y) { return client->edge_frame->get_data()[y * client->w + x]; }
  int marked() {
    int n = 0;
    for (int i = 0; i < client->w * client->h; i++) n += client->edge_frame->get_data()[i] != 0;
    return n;
  }
  TestHost th;
  Tracer* client = nullptr;
  std::vector<std::unique_ptr<VFrame>> outs;
};

bool touching(const Tracer::PathPixel& a, const Tracer::PathPixel& b) {
  return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
}

// -- the walk -----------------------------------------------------------------------------

TEST_F(TracerHost, OnAUniformPictureTheWalkGoesStraightOrDiagonally) {
  auto in = uniform(40, 30, BC_RGB888);
  run(*in, keyframe_text({}));
  struct Case {
    P a, b;
  } cases[] = {{{2, 5}, {12, 5}}, {{2, 2}, {8, 8}}, {{2, 2}, {12, 6}}, {{30, 25}, {21, 3}},
               {{5, 20}, {5, 2}}};
  for (auto& c : cases) {
    walk(c.a.x, c.a.y, c.b.x, c.b.y);
    const int dx = std::abs((int)c.b.x - (int)c.a.x), dy = std::abs((int)c.b.y - (int)c.a.y);
    // Straight or diagonal towards the target: one pixel per Chebyshev step.
    ASSERT_EQ((int)client->path.size(), std::max(dx, dy) + 1) << c.a.x << "," << c.a.y;
    EXPECT_EQ(client->path.front().x, (int)c.a.x);
    EXPECT_EQ(client->path.back().x, (int)c.b.x);
    EXPECT_EQ(client->path.back().y, (int)c.b.y);
    for (size_t i = 1; i < client->path.size(); i++) {
      const auto &p = client->path[i - 1], &q = client->path[i];
      EXPECT_TRUE(touching(p, q));
      const int before = std::max(std::abs((int)c.b.x - p.x), std::abs((int)c.b.y - p.y));
      const int after = std::max(std::abs((int)c.b.x - q.x), std::abs((int)c.b.y - q.y));
      EXPECT_EQ(after, before - 1);
    }
  }
}

TEST_F(TracerHost, TheWalkFollowsTheStrongEdgeAndNeverRevisits) {
  // A white disc of radius 10 about (20, 20) on black.  From its left end
  // to its top end the chord runs 7 pixels inside the rim at its middle;
  // the walk keeps to the rim.
  auto in = std::make_unique<VFrame>(41, 41, BC_RGB888);
  for (int y = 0; y < 41; y++)
    for (int x = 0; x < 41; x++) {
      const bool inside = (x - 20) * (x - 20) + (y - 20) * (y - 20) <= 100;
      memset(in->get_row(y) + x * 3, inside ? 255 : 0, 3);
    }
  run(*in, keyframe_text({}));
  walk(10, 20, 20, 10);
  ASSERT_GT(client->path.size(), 2u);
  EXPECT_EQ(client->path.back().x, 20);
  EXPECT_EQ(client->path.back().y, 10);
  for (auto& p : client->path) {
    const double r = std::hypot(p.x - 20.0, p.y - 20.0);
    EXPECT_NEAR(r, 10.0, 1.5) << p.x << "," << p.y;
  }
  // The whole closed outline of four points on the rim: every pixel once.
  th.set_default_keyframe(keyframe_text({{10, 20}, {20, 10}, {30, 20}, {20, 30}}).c_str());
  auto out = std::make_unique<VFrame>(41, 41, BC_RGB888);
  client->walked_w = -1;  // walk again
  th.process(out.get());
  std::set<std::pair<int, int>> seen;
  for (auto& p : client->path) EXPECT_TRUE(seen.insert({p.x, p.y}).second) << p.x << "," << p.y;
  EXPECT_EQ(marked(), (int)client->path.size());
}

TEST_F(TracerHost, PointsOutsideTheFrameAreHeldToItsBorder) {
  auto in = uniform(20, 10, BC_RGB888);
  run(*in, keyframe_text({}));
  walk(-50, 4, 1e30f, NAN);
  EXPECT_EQ(client->path.front().x, 0);
  EXPECT_EQ(client->path.front().y, 4);
  EXPECT_EQ(client->path.back().x, 19);
  EXPECT_EQ(client->path.back().y, 0);
}

// -- smoothing ------------------------------------------------------------------------------

TEST_F(TracerHost, SmoothingCutsCornersAndKeepsTheOutlineConnected) {
  auto in = uniform(20, 20, BC_RGB888);
  run(*in, keyframe_text({}));
  using Path = std::vector<Tracer::PathPixel>;
  struct Case {
    Path in, out;
    bool once;  // one pass only: the list is read as closed, so a second
                // pass would join the staircase's ends
  } cases[] = {
      // A staircase: both L-corners go.
      {{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}, true},
      // A straight line stays.
      {{{3, 3}, {4, 3}, {5, 3}, {6, 3}}, {{3, 3}, {4, 3}, {5, 3}, {6, 3}}, false},
      // A closed ring of a 3x3 box: the closing drops (5, 5), whose place
      // the last pixel takes; the corner pass cuts (7, 5) and (7, 7); the
      // corner (5, 7) lies across the wrap and stays.
      {{{5, 5}, {6, 5}, {7, 5}, {7, 6}, {7, 7}, {6, 7}, {5, 7}, {5, 6}},
       {{5, 6}, {6, 5}, {7, 6}, {6, 7}, {5, 7}}, false},
  };
  for (auto& c : cases) {
    memset(client->edge_frame->get_data(), 0, 400);
    client->path = c.in;
    for (auto& p : c.in) client->edge_frame->get_data()[p.y * 20 + p.x] = 255;
    if (c.once) {
      EXPECT_EQ(client->smooth(), 2);
    } else {
      while (client->smooth() > 0) {
      }
    }
    ASSERT_EQ(client->path.size(), c.out.size());
    for (size_t i = 0; i < c.out.size(); i++) {
      EXPECT_EQ(client->path[i].x, c.out[i].x) << i;
      EXPECT_EQ(client->path[i].y, c.out[i].y) << i;
      if (i) {
        EXPECT_TRUE(touching(client->path[i - 1], client->path[i]));
      }
    }
    // The outline and the list agree: every dropped pixel is unmarked.
    EXPECT_EQ(marked(), (int)c.out.size());
    for (auto& p : c.out) EXPECT_EQ(edge_at(p.x, p.y), 255);
  }
}

// -- fill, feather and the mask ---------------------------------------------------------

// A rectangle of four points on a uniform 32x24 RGBA frame, outline not
// drawn: its top side runs along y = 5, far from the other sides at x = 15.
class TracerMask : public TracerHost {
 protected:
  int alpha(int feather, float radius, int invert, int x, int y) {
    auto in = uniform(32, 24, BC_RGBA8888);
    auto out = run(*in, keyframe_text({{5, 5}, {25, 5}, {25, 20}, {5, 20}}, 0, 1, feather,
                                      radius, invert));
    return out->get_row(y)[x * 4 + 3];
  }
};

TEST_F(TracerMask, FeatherZeroFillsTheRegionWithItsOutline) {
  // Invert off: the filled region becomes transparent, the rest stays.
  struct Case {
    int x, y, invert, alpha;
  } cases[] = {{15, 12, 0, 0},  {15, 5, 0, 0},   {5, 12, 0, 0},    {15, 4, 0, 255},
               {2, 2, 0, 255},  {30, 22, 0, 255}, {15, 12, 1, 255}, {15, 5, 1, 255},
               {15, 4, 1, 0},   {2, 2, 1, 0}};
  for (auto& c : cases) EXPECT_EQ(alpha(0, 1.0f, c.invert, c.x, c.y), c.alpha) << c.x << "," << c.y;
}

TEST_F(TracerMask, FeatherRampsAwayFromTheOutline) {
  // Radius 0: a linear ramp over the squared distance q, floor(q/25*256)
  // inside (width 5) or floor((1 - q/25)*256) outside (width -5); radius 1
  // raises q/25 to 10^0.5.
  auto ramp = [](int q, double e, bool inward) {
    const double p = std::pow(q / 25.0, e);
    return std::min(255, (int)std::floor((inward ? p : 1 - p) * 256));
  };
  struct Case {
    int feather;
    float radius;
    int y, expected;
  } cases[] = {
      {5, 0.0f, 5, 0},   {5, 0.0f, 6, ramp(1, 1, true)},   {5, 0.0f, 7, ramp(4, 1, true)},
      {5, 0.0f, 9, ramp(16, 1, true)}, {5, 0.0f, 10, 255}, {5, 0.0f, 12, 255},
      {5, 1.0f, 9, ramp(16, std::sqrt(10.0), true)},  // e = 3.162
      {5, 1.0f, 8, ramp(9, std::sqrt(10.0), true)},
      {-5, 0.0f, 5, 255}, {-5, 0.0f, 3, ramp(4, 1, false)}, {-5, 0.0f, 1, ramp(16, 1, false)},
      {-5, 0.0f, 0, 0},   {-5, 0.0f, 12, 255},
  };
  for (auto& c : cases)
    EXPECT_EQ(alpha(c.feather, c.radius, 1, 15, c.y), c.expected)
        << "feather " << c.feather << " radius " << c.radius << " y " << c.y;
  EXPECT_EQ(ramp(16, std::sqrt(10.0), true), 62);
}

TEST_F(TracerHost, MaskAndOutlinePerColourModel) {
  // One pixel (200, 100, 50), mask 100, inverted (m' = 100); outline 255.
  struct Case {
    int model;
    float masked[4];
    float outlined[4];
  } cases[] = {
      {BC_RGB888, {78, 39, 19, -1}, {255, 255, 255, -1}},
      {BC_RGBA8888, {200, 100, 50, 100}, {255, 255, 255, 255}},
      {BC_YUV888, {78, 98, 156, -1}, {255, 128, 128, -1}},
      {BC_YUVA8888, {200, 50, 200, 100}, {255, 128, 128, 255}},
      {BC_RGB_FLOAT, {200 * 100 / 255.f / 255.f, 100 * 100 / 255.f / 255.f, 50 * 100 / 255.f / 255.f, -1}, {1, 1, 1, -1}},
      {BC_RGBA_FLOAT, {200 / 255.f, 100 / 255.f, 50 / 255.f, 100 / 255.f}, {1, 1, 1, 1}},
      {BC_RGB161616, {200, 100, 50, -1}, {200, 100, 50, -1}},
  };
  for (auto& c : cases) {
    const bool yuv = c.model == BC_YUV888 || c.model == BC_YUVA8888;
    const float src[4] = {200, yuv ? 50.f : 100.f, yuv ? 200.f : 50.f, 255};
    VFrame f(1, 1, c.model);
    const int n = KT_CModels::components(c.model);
    const bool flt = KT_CModels::is_float(c.model);
    const bool wide = c.model == BC_RGB161616;
    auto set = [&] {
      for (int i = 0; i < n; i++) {
        if (flt) ((float*)f.get_row(0))[i] = src[i] / 255.f;
        else if (wide) ((uint16_t*)f.get_row(0))[i] = (uint16_t)src[i];
        else f.get_row(0)[i] = (unsigned char)src[i];
      }
    };
    auto get = [&](int i) -> float {
      if (flt) return ((float*)f.get_row(0))[i];
      if (wide) return ((uint16_t*)f.get_row(0))[i];
      return f.get_row(0)[i];
    };
    set();
    VFrame::keep_frame(client->mask_frame, 1, 1, BC_GREY8);
    VFrame::keep_frame(client->edge_frame, 1, 1, BC_GREY8);
    client->mask_frame->get_data()[0] = 100;
    client->edge_frame->get_data()[0] = 255;
    client->frame = &f;
    client->rows = f.get_rows();
    client->w = client->h = 1;
    client->color_model = c.model;
    client->config.invert = 1;
    client->draw_mask();
    for (int i = 0; i < n; i++) EXPECT_NEAR(get(i), c.masked[i], 1e-5) << c.model << " " << i;
    set();
    client->draw_edge();
    for (int i = 0; i < n; i++) EXPECT_NEAR(get(i), c.outlined[i], 1e-5) << c.model << " " << i;
  }
}

// The outline is drawn wherever it has a pixel, whatever its place among
// the empty stretches passed eight bytes at a time: sparse outline bytes at
// every column of rows of several widths, in RGBA and YUV frames.
TEST_F(TracerHost, OutlinePixelsAreDrawnWhereverTheyLie) {
  for (int model : {BC_RGBA8888, BC_YUV888})
    for (int w : {1, 7, 8, 9, 37, 64}) {
      SCOPED_TRACE(std::to_string(model) + " width " + std::to_string(w));
      const int h = 5, n = KT_CModels::components(model);
      VFrame f(w, h, model), before(w, h, model);
      for (int y = 0; y < h; y++)
        for (int i = 0; i < w * n; i++) f.get_row(y)[i] = (uint8_t)(i * 5 + y * 3 + 1);
      before.copy_from(&f);
      VFrame::keep_frame(client->edge_frame, w, h, BC_GREY8);
      unsigned char* edge = client->edge_frame->get_data();
      for (int i = 0; i < w * h; i++) edge[i] = i % 11 == 3 || i % 13 == 0 ? (uint8_t)(40 + i % 200) : 0;
      client->frame = &f;
      client->rows = f.get_rows();
      client->w = w, client->h = h;
      client->color_model = model;
      client->draw_edge();
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const int c = edge[y * w + x];
          const uint8_t* p = f.get_row(y) + x * n;
          const uint8_t* q = before.get_row(y) + x * n;
          for (int k = 0; k < n; k++) {
            const int want = !c ? q[k] : model == BC_YUV888 ? (k == 0 ? c : 128) : (k == 3 ? 255 : c);
            ASSERT_EQ(p[k], want) << x << "," << y << " component " << k;
          }
        }
    }
}

TEST_F(TracerHost, TooShortAnOutlineAppliesNoMask) {
  auto in = uniform(32, 24, BC_RGBA8888);
  // A filled outline first, then two points on one pixel: nothing to fill,
  // and the earlier mask is not applied either.
  auto out = run(*in, keyframe_text({{5, 5}, {25, 5}, {25, 20}, {5, 20}}, 0, 1));
  EXPECT_EQ(out->get_row(12)[15 * 4 + 3], 0);
  out = run(*in, keyframe_text({{9, 9}, {9, 9}}, 0, 1));
  EXPECT_LT(client->path.size(), 3u);
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 32; x++) ASSERT_EQ(out->get_row(y)[x * 4 + 3], 255) << x << "," << y;
  // An unchanged configuration on the next frame applies none either.
  auto again = std::make_unique<VFrame>(32, 24, BC_RGBA8888);
  th.process(again.get());
  EXPECT_EQ(again->get_row(12)[15 * 4 + 3], 255);
}

TEST_F(TracerHost, AHugeFeatherRendersAsFifty) {
  auto in = uniform(160, 120, BC_RGBA8888);
  const std::vector<P> box = {{20, 20}, {140, 20}, {140, 100}, {20, 100}};
  auto huge = run(*in, keyframe_text(box, 0, 1, 100000, 1.0f, 1));
  EXPECT_EQ(client->config.feather, 50);
  TestHost other;
  other.set_output_size(64, 48);
  other.create(new_plugin);
  other.set_default_keyframe(keyframe_text(box, 0, 1, 50, 1.0f, 1).c_str());
  other.set_input(in.get());
  VFrame fifty(160, 120, BC_RGBA8888);
  other.process(&fifty);
  EXPECT_TRUE(huge->equals(&fifty));
  KeyFrame k(0, "<TRACER FEATHER=\"-99999999999999999999\"></TRACER>");
  client->config.read_data(&k);
  EXPECT_EQ(client->config.feather, -50);
}

TEST_F(TracerHost, AFrameOfAnotherSizeGetsItsOwnOutline) {
  const std::string kf = keyframe_text({{4, 4}, {28, 4}, {28, 20}, {4, 20}}, 1, 1, 3);
  auto big = uniform(64, 48, BC_RGBA8888);
  run(*big, kf);
  auto small = uniform(32, 24, BC_RGBA8888);
  auto out = run(*small, kf);
  // The same as a fresh instance on the small frame.
  TestHost other;
  other.set_output_size(64, 48);
  other.create(new_plugin);
  other.set_default_keyframe(kf.c_str());
  other.set_input(small.get());
  VFrame fresh(32, 24, BC_RGBA8888);
  other.process(&fresh);
  EXPECT_TRUE(out->equals(&fresh));
  // And another model of the same size.
  auto rgb = uniform(32, 24, BC_RGB888);
  auto out_rgb = run(*rgb, kf);
  EXPECT_EQ(out_rgb->get_row(12)[16 * 3], 0);  // the inside removed
}

TEST_F(TracerHost, HostilePointsAndRadiusStayFinite) {
  auto in = uniform(32, 24, BC_RGB_FLOAT);
  auto out = run(*in, keyframe_text({{NAN, 1e30f}, {-1e30f, INFINITY}, {20, 20}}, 1, 1, -7, NAN, 1));
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 32 * 3; x++) ASSERT_TRUE(std::isfinite(((float*)out->get_row(y))[x]));
}

// -- markers -------------------------------------------------------------------------------------

TEST(TracerMarkers, DrawnOnlyWhileEditingWithTheirRadius) {
  struct Case {
    int w, h, r;
  } cases[] = {{64, 48, 2}, {400, 40, 3}, {30, 1000, 4}};
  for (auto& c : cases) {
    for (int editing = 0; editing < 2; editing++) {
      TestHost th;
      th.set_output_size(c.w, c.h);
      th.create(new_plugin);
      auto* gui = static_cast<Tracer*>(th.create_gui_client(new_plugin));
      gui->drag = editing;
      gui->selected = 1;
      const int x = c.w / 2, y = c.h / 2;
      th.set_default_keyframe(keyframe_text({{x + 0.7f, (float)y}, {1, 1}}, 0).c_str());
      VFrame in(c.w, c.h, BC_RGB888), out(c.w, c.h, BC_RGB888);
      th.set_input(&in);
      th.process(&out);
      auto px = [&](int xx, int yy) { return out.get_row(yy)[xx * 3 + 1]; };
      // Point 0, not selected: white at radius r left and right, nothing
      // farther out and nothing at its centre.
      EXPECT_EQ(px(x - c.r, y), editing ? 255 : 0) << c.w;
      EXPECT_EQ(px(x + c.r, y), editing ? 255 : 0) << c.w;
      EXPECT_EQ(px(x, y - c.r), editing ? 255 : 0) << c.w;
      EXPECT_EQ(px(x - c.r - 1, y), 0) << c.w;
      EXPECT_EQ(px(x, y), 0) << c.w;
      // Point 1 is selected: green.
      if (editing) {
        EXPECT_EQ(out.get_row(1)[(1 + c.r) * 3 + 1], 255);
        EXPECT_EQ(out.get_row(1)[(1 + c.r) * 3 + 0], 0);
      }
    }
  }
}

// -- configuration -------------------------------------------------------------------------------

TEST(TracerConfig, XmlKeepsTheOrderOfThePointTags) {
  KeyFrame k(0,
             "<TRACER DRAW=\"0\" FILL=\"1\" FEATHER=\"-3\" RADIUS=\"2.5\" INVERT=\"1\"></TRACER>\n"
             "<POINT_7 X=\"70\" Y=\"7\"></POINT_7>\n<POINT_2 Y=\"2\"></POINT_2>\n");
  TracerConfig c;
  c.read_data(&k);
  ASSERT_EQ(c.points.size(), 2u);
  EXPECT_FLOAT_EQ(c.points[0]->x, 70);
  EXPECT_FLOAT_EQ(c.points[1]->x, 0);
  EXPECT_FLOAT_EQ(c.points[1]->y, 2);
  EXPECT_EQ(c.draw, 0);
  EXPECT_EQ(c.fill, 1);
  EXPECT_EQ(c.feather, -3);
  EXPECT_FLOAT_EQ(c.radius, 2.5f);
  EXPECT_EQ(c.invert, 1);
  KeyFrame out;
  c.save_data(&out);
  const std::string text = out.get_data();
  EXPECT_LT(text.find("<TRACER DRAW=\"0\" FILL=\"1\" FEATHER=\"-3\" RADIUS=\"2.5\" INVERT=\"1\">"),
            text.find("</TRACER>"))
      << text;
  EXPECT_LT(text.find("</TRACER>"), text.find("<POINT_1 X=\"70\""));
  EXPECT_NE(text.find("<POINT_2 X=\"0\" Y=\"2\"></POINT_2>"), std::string::npos) << text;
  // No TRACER tag: switches kept, points replaced.
  KeyFrame bare(0, "<POINT_1 X=\"1\" Y=\"1\"></POINT_1>");
  c.read_data(&bare);
  EXPECT_EQ(c.points.size(), 1u);
  EXPECT_EQ(c.fill, 1);
}

TEST(TracerConfig, Equivalence) {
  struct Case {
    float dx;
    float radius;
    int feather;
    bool same;
  } cases[] = {{0.0005f, 1.0f, 0, true},  {0.001f, 1.0f, 0, false}, {0, 1.0000001f, 0, false},
               {0, NAN, 0, false},          {0, 1.0f, 1, false},       {0, 1.0f, 0, true}};
  for (auto& c : cases) {
    TracerConfig a, b;
    a.add_point(0, 10);
    b.add_point(c.dx, 10);
    b.radius = c.radius;
    b.feather = c.feather;
    EXPECT_EQ(a.equivalent(b) == 1, c.same) << c.dx << " " << c.radius;
  }
  TracerConfig a, b;
  a.add_point(1, 1);
  EXPECT_FALSE(a.equivalent(b));
  testing::internal::CaptureStderr();
  a.del_point(3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ArrayList<TYPE>::remove_object_number: number 3 out of range 1.\n");
  EXPECT_EQ(a.points.size(), 1u);
}

TEST_F(TracerHost, FeatherEditOverThreeKeyframesKeepsTheirPoints) {
  th.add_keyframe(0, keyframe_text({{1, 1}, {2, 2}}).c_str());
  th.add_keyframe(10, keyframe_text({{10, 10}}).c_str());
  th.add_keyframe(20, keyframe_text({{20, 20}, {21, 21}, {22, 22}}).c_str());
  th.add_keyframe(30, keyframe_text({{30, 30}}).c_str());
  KeyFrame edit(0, keyframe_text({{1, 1}, {2, 2}}, 1, 0, 7).c_str());
  client->span_keyframes(&edit, 0, 25);
  PluginServer* s = th.get_server();
  const float first_x[] = {1, 10, 20, 30};
  const size_t counts[] = {2, 1, 3, 1};
  for (int i = 0; i < 4; i++) {
    TracerConfig c;
    c.read_data(s->get_keyframe(i));
    EXPECT_EQ(c.feather, i < 3 ? 7 : 0) << i;
    ASSERT_EQ(c.points.size(), counts[i]) << i;
    EXPECT_FLOAT_EQ(c.points[0]->x, first_x[i]) << i;
  }
  // A moved point reaches the same index of every keyframe of the span.
  KeyFrame moved(0, keyframe_text({{5, 1}, {2, 2}}).c_str());
  client->span_keyframes(&moved, 0, 25);
  TracerConfig c;
  c.read_data(s->get_keyframe(2));
  EXPECT_FLOAT_EQ(c.points[0]->x, 5);
  EXPECT_FLOAT_EQ(c.points[0]->y, 20);
  EXPECT_FLOAT_EQ(c.points[1]->x, 21);
}

TEST_F(TracerHost, AtAKeyframesPositionTheConfigurationCountsAsChanged) {
  th.add_keyframe(0, keyframe_text({{1, 1}}).c_str());
  th.add_keyframe(10, keyframe_text({{1, 1}}).c_str());
  VFrame in(8, 8, BC_RGB888), out(8, 8, BC_RGB888);
  th.set_input(&in);
  th.process(&out, 10);
  EXPECT_EQ(client->load_configuration1(), 1);
  EXPECT_EQ(client->load_configuration1(), 1);
  th.process(&out, 12);
  EXPECT_EQ(client->load_configuration1(), 0);
  // Between keyframes the earlier one holds.
  th.add_keyframe(20, keyframe_text({{5, 5}, {6, 6}}).c_str());
  th.process(&out, 15);
  EXPECT_EQ(client->config.points.size(), 1u);
}

}  // namespace
