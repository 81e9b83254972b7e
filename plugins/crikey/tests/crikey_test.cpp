// The region keyer: points and keyframes, the edge map and flood, the draw
// modes and the editing markers.
#include "crikey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "pluginserver.h"
#include "testhost.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Pt {
  int tag, e;
  float x, y, t;
};

std::string keyframe_text(std::vector<Pt> pts, float threshold = 0.5f, int mode = 0) {
  CriKeyConfig c;
  c.threshold = threshold;
  c.draw_mode = mode;
  for (auto& p : pts) c.add_point(p.tag, p.e, p.x, p.y, p.t);
  KeyFrame k;
  c.save_data(&k);
  return k.get_data();
}

// An 8-bit RGB frame: columns x < split black, the rest white.
std::unique_ptr<VFrame> halves(int w, int h, int model, int split) {
  auto f = std::make_unique<VFrame>(w, h, model);
  int n = KT_CModels::components(model);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++) {
        unsigned char* px = f->get_row(y) + (long)x * KT_CModels::calculate_pixelsize(model);
        if (KT_CModels::is_float(model)) ((float*)px)[c] = c == 3 ? 1.0f : (x < split ? 0.0f : 1.0f);
        else px[c] = c == 3 ? 255 : (x < split ? 0 : 255);
      }
  return f;
}

class CriKeyHost : public ::testing::Test {
 protected:
  void SetUp() override {
    th.set_output_size(8, 6);
    client = static_cast<CriKey*>(th.create(new_plugin));
  }
  // Runs one frame with the points as the default keyframe; the output.
  std::unique_ptr<VFrame> run(const VFrame& in, std::vector<Pt> pts, int mode = 0) {
    th.set_default_keyframe(keyframe_text(pts, 0.5f, mode).c_str());
    th.set_input(&in);
    auto out = std::make_unique<VFrame>(in.get_w(), in.get_h(), in.get_color_model());
    EXPECT_EQ(th.process(out.get()), 0);
    return out;
  }
  TestHost th;
  CriKey* client = nullptr;
};

// -- configuration ------------------------------------------------------------------

TEST_F(CriKeyHost, KeyframeWithoutPointsLoadsTheDefaultPoint) {
  KeyFrame k(0, "<CRIKEY THRESHOLD=\"0.3\" DRAW_MODE=\"1\"></CRIKEY>");
  client->read_data(&k);
  ASSERT_EQ(client->config.points.size(), 1u);
  CriKeyPoint* p = client->config.points[0];
  EXPECT_EQ(p->tag, 0);
  EXPECT_EQ(p->e, 0);
  EXPECT_FLOAT_EQ(p->t, 0.5f);
  EXPECT_FLOAT_EQ(p->x, 4.0f);
  EXPECT_FLOAT_EQ(p->y, 3.0f);
  EXPECT_FLOAT_EQ(client->config.threshold, 0.3f);
  EXPECT_EQ(client->config.draw_mode, 1);
}

TEST(CriKeyConfig, ReadingHoldsThresholdAndDrawMode) {
  struct Case {
    const char* text;
    float threshold;
    int mode;
  } cases[] = {
      {"<CRIKEY THRESHOLD=\"1.7\" DRAW_MODE=\"5\"></CRIKEY>", 1.0f, 2},
      {"<CRIKEY THRESHOLD=\"-3\" DRAW_MODE=\"-1\"></CRIKEY>", 0.0f, 0},
      {"<CRIKEY THRESHOLD=\"nan\" DRAW_MODE=\"1\"></CRIKEY>", 0.5f, 1},
      {"<CRIKEY></CRIKEY>", 0.5f, 0},
  };
  for (auto& c : cases) {
    CriKeyConfig config;
    KeyFrame k(0, c.text);
    config.read_data(&k);
    EXPECT_FLOAT_EQ(config.threshold, c.threshold) << c.text;
    EXPECT_EQ(config.draw_mode, c.mode) << c.text;
  }
}

TEST(CriKeyConfig, XmlRoundTripAndTags) {
  CriKeyConfig c;
  c.threshold = 0.25f;
  c.add_point(3, 1, 10.5f, 20, 0.75f);
  c.add_point(7, 0, 1, 2, 0.1f);
  EXPECT_EQ(c.add_point(-1, 0, 0, 0, 0.5f), 2);
  EXPECT_EQ(c.points[2]->tag, 8);
  c.del_point(2);
  c.del_point(1);
  EXPECT_EQ(c.add_point(-1, 0, 0, 0, 0.5f), 1);
  EXPECT_EQ(c.points[1]->tag, 4);
  testing::internal::CaptureStderr();
  c.del_point(5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ArrayList<TYPE>::remove_object_number: number 5 out of range 2.\n");
  EXPECT_EQ(c.points.size(), 2u);

  KeyFrame k;
  c.save_data(&k);
  EXPECT_NE(std::string(k.get_data()).find("<POINT_3 E=\"1\""), std::string::npos) << k.get_data();
  CriKeyConfig back;
  back.read_data(&k);
  EXPECT_TRUE(back.equivalent(c));
  EXPECT_EQ(back.points[0]->tag, 3);
  // A negative or missing number: automatic tag, and 0 for a bare title.
  KeyFrame odd(0, "<POINT_5 E=\"1\"></POINT_5><POINT_-2></POINT_-2><POINT_></POINT_>");
  back.read_data(&odd);
  ASSERT_EQ(back.points.size(), 3u);
  EXPECT_EQ(back.points[1]->tag, 6);
  EXPECT_EQ(back.points[2]->tag, 0);
  EXPECT_FLOAT_EQ(back.points[1]->t, 0.5f);
}

TEST(CriKeyConfig, EquivalenceTolerance) {
  CriKeyConfig a, b;
  a.add_point(0, 1, 10, 10, 0.5f);
  b.copy_from(a);
  b.points[0]->x += 0.0005f;
  b.threshold += 0.0005f;
  EXPECT_TRUE(a.equivalent(b));
  b.points[0]->e = 0;
  EXPECT_FALSE(a.equivalent(b));
  b.copy_from(a);
  a.add_point(1, 1, 0, 0, 0.5f);
  b.add_point(1, 1, 0, 0, 0.5f);
  std::swap(b.points[0], b.points[1]);
  EXPECT_FALSE(a.equivalent(b));
}

TEST_F(CriKeyHost, InterpolationByTag) {
  th.add_keyframe(0, keyframe_text({{0, 1, 100, 10, 0.2f}}).c_str());
  th.add_keyframe(10, keyframe_text({{0, 0, 200, 30, 0.6f}, {5, 1, 1, 1, 1}}, 0.9f, 2).c_str());
  VFrame in(4, 4, BC_RGBA8888), out(4, 4, BC_RGBA8888);
  th.set_input(&in);
  th.process(&out, 5);
  ASSERT_EQ(client->config.points.size(), 1u);
  CriKeyPoint* p = client->config.points[0];
  EXPECT_FLOAT_EQ(p->x, 150);
  EXPECT_FLOAT_EQ(p->y, 20);
  EXPECT_NEAR(p->t, 0.4f, 1e-6);
  EXPECT_EQ(p->e, 1);
  // Threshold and mode come from the earlier keyframe.
  EXPECT_FLOAT_EQ(client->config.threshold, 0.5f);
  EXPECT_EQ(client->config.draw_mode, 0);
}

TEST(CriKeyConfig, InterpolationAtOnePositionAndHostilePositions) {
  CriKeyConfig prev, next, out;
  prev.add_point(0, 1, 100, 0, 0.5f);
  next.add_point(0, 1, 200, 0, 0.5f);
  out.interpolate(prev, next, 7, 7, 7);
  EXPECT_FLOAT_EQ(out.points[0]->x, 100);
  out.interpolate(prev, next, INT64_MIN, INT64_MAX, 0);
  EXPECT_TRUE(std::isfinite(out.points[0]->x));
}

TEST_F(CriKeyHost, SpanEditReachesEveryKeyframeHoldingThePoint) {
  // The span's first keyframe lists tags 0, 1, 2; a later one holds 2 first
  // and has two points only; the last one lacks tag 2.
  th.add_keyframe(0, keyframe_text({{0, 0, 1, 1, 0.5f}, {1, 0, 2, 2, 0.5f}, {2, 0, 3, 3, 0.5f}}).c_str());
  th.add_keyframe(10, keyframe_text({{2, 0, 30, 30, 0.5f}, {0, 0, 10, 10, 0.5f}}).c_str());
  th.add_keyframe(20, keyframe_text({{0, 0, 5, 5, 0.5f}}).c_str());
  th.add_keyframe(30, keyframe_text({{2, 0, 9, 9, 0.5f}}).c_str());
  // The edit: point 2 switched on, everything else as in the first.
  KeyFrame edit(0, keyframe_text({{0, 0, 1, 1, 0.5f}, {1, 0, 2, 2, 0.5f}, {2, 1, 3, 3, 0.5f}}).c_str());
  client->span_keyframes(&edit, 0, 25);
  PluginServer* s = th.get_server();
  auto read = [&](int i) {
    auto c = std::make_unique<CriKeyConfig>();
    c->read_data(s->get_keyframe(i));
    return c;
  };
  auto k0 = read(0), k1 = read(1), k2 = read(2), k3 = read(3);
  EXPECT_EQ(k0->points[2]->e, 1);
  ASSERT_EQ(k1->points.size(), 2u);
  EXPECT_EQ(k1->points[0]->tag, 2);
  EXPECT_EQ(k1->points[0]->e, 1);
  EXPECT_FLOAT_EQ(k1->points[0]->x, 30);  // its own position kept
  EXPECT_EQ(k1->points[1]->e, 0);
  ASSERT_EQ(k2->points.size(), 1u);  // nothing added
  EXPECT_EQ(k2->points[0]->e, 0);
  EXPECT_EQ(k3->points[0]->e, 0);  // past the span's end
}

// -- the engine ---------------------------------------------------------------------

std::vector<unsigned char> alpha_row(const VFrame& f, int y) {
  std::vector<unsigned char> a;
  for (int x = 0; x < f.get_w(); x++) a.push_back(f.get_row(y)[x * 4 + 3]);
  return a;
}

TEST_F(CriKeyHost, DefaultPointLeavesThePicture) {
  auto in = halves(8, 6, BC_RGBA8888, 4);
  th.set_default_keyframe("");
  th.set_input(in.get());
  VFrame out(8, 6, BC_RGBA8888);
  th.process(&out);
  EXPECT_TRUE(out.equals(in.get()));
}

TEST_F(CriKeyHost, FloodStopsAtTheThresholdContour) {
  auto in = halves(8, 6, BC_RGBA8888, 4);
  // Seed on black: the blocks over columns 3..4 straddle; column 3's pixels
  // carry the edge and are cleared, the white half stays.
  auto out = run(*in, {{0, 1, 1, 2, 0.5f}});
  std::vector<unsigned char> want = {0, 0, 0, 0, 255, 255, 255, 255};
  for (int y = 0; y < 6; y++) EXPECT_EQ(alpha_row(*out, y), want) << y;
  // Colour is kept under the cleared alpha.
  EXPECT_EQ(out->get_row(0)[4 * 4], 255);
}

TEST_F(CriKeyHost, SeedPositionsAndThresholdZero) {
  auto in = halves(8, 6, BC_RGBA8888, 4);
  std::vector<unsigned char> none(8, 0), all(8, 255), left = {0, 0, 0, 0, 255, 255, 255, 255};
  struct Case {
    std::vector<Pt> pts;
    std::vector<unsigned char> row;
  } cases[] = {
      {{{0, 1, 5, 2, 0.0f}}, none},                      // t 0: no edge, all flooded
      {{{0, 1, -0.5f, 2, 0.5f}}, left},                  // column 0
      {{{0, 1, 8.0f, 2, 0.5f}}, all},                    // x = w: skipped
      {{{0, 1, 1, 6.0f, 0.5f}}, all},                    // y = h: skipped
      {{{0, 1, NAN, 2, 0.5f}, {1, 1, 1e30f, 1, 0.5f}}, all},
      {{{0, 1, 1, 2, 0.5f}, {1, 1, 2, 4, 0.0f}}, left},  // second seed already flooded
      {{{0, 0, 1, 2, 0.5f}}, all},                       // off
  };
  for (auto& c : cases) {
    auto out = run(*in, c.pts);
    for (int y = 0; y < 6; y++) EXPECT_EQ(alpha_row(*out, y), c.row) << c.pts[0].x << " " << y;
  }
}

TEST_F(CriKeyHost, ModelsWithoutAlphaTurnBlack) {
  for (int model : {BC_RGB888, BC_YUV888, BC_RGB_FLOAT}) {
    auto in = halves(8, 6, model, 4);
    if (model == BC_YUV888)  // a white half of Y 255 with neutral chroma
      for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) {
          unsigned char* px = in->get_row(y) + x * 3;
          px[1] = px[2] = 0x80;
        }
    auto out = run(*in, {{0, 1, 0, 0, 0.0f}});
    VFrame want(8, 6, model);  // black, chroma centred
    EXPECT_TRUE(out->equals(&want)) << model;
  }
}

TEST_F(CriKeyHost, SixteenBitModelsPassThrough) {
  for (int model : {BC_RGB161616, BC_RGBA16161616, BC_YUV161616, BC_YUVA16161616})
    for (int mode : {0, 1, 2}) {
      VFrame in(8, 6, model);
      for (long i = 0; i < in.get_data_size(); i++) in.get_data()[i] = (unsigned char)(i * 7);
      auto out = run(in, {{0, 1, 1, 1, 0.0f}}, mode);
      EXPECT_TRUE(out->equals(&in)) << model << " " << mode;
    }
}

TEST_F(CriKeyHost, MaskModeShowsTheFlood) {
  auto in = halves(8, 6, BC_RGB888, 4);
  auto out = run(*in, {{0, 1, 6, 1, 0.5f}}, DRAW_MASK);
  // Seed on white: the flood covers the white half and stops on the edge
  // pixels of column 3 (black, where the straddling blocks start), which it
  // clears as well.
  for (int x = 0; x < 8; x++) EXPECT_EQ(out->get_row(2)[x * 3], x < 3 ? 255 : 0) << x;
  EXPECT_EQ(out->get_row(2)[2 * 3 + 1], 255);
}

TEST_F(CriKeyHost, EdgeModeGain) {
  // draw_edge straight on a hand-made map: v = 10 e, int(v * 256) below 1.
  VFrame frame(4, 1, BC_RGBA8888), edge(4, 1, BC_A_FLOAT);
  float e[4] = {0.0f, 0.05f, 0.1f, 0.02f};
  memcpy(edge.get_row(0), e, sizeof(e));
  client->src = &frame;
  client->w = 4, client->h = 1, client->color_model = BC_RGBA8888;
  client->draw_edge(&edge);
  int want[4] = {0, 128, 255, 51};
  for (int x = 0; x < 4; x++) {
    EXPECT_EQ(frame.get_row(0)[x * 4], want[x]) << x;
    EXPECT_EQ(frame.get_row(0)[x * 4 + 2], want[x]);
    EXPECT_EQ(frame.get_row(0)[x * 4 + 3], 255);
  }
  VFrame yuv(4, 1, BC_YUV888);
  client->src = &yuv, client->color_model = BC_YUV888;
  client->draw_edge(&edge);
  EXPECT_EQ(yuv.get_row(0)[3], 128);
  EXPECT_EQ(yuv.get_row(0)[4], 0x80);
}

TEST_F(CriKeyHost, EdgeModeAfterAPass) {
  // Seed black on the black-white picture: block (3, y) has hi 3, lo 0, so
  // the edge value 3 shows as 255 in column 3; the border column copies
  // column 6 (0).
  auto in = halves(8, 6, BC_RGB888, 4);
  auto out = run(*in, {{0, 1, 0, 0, 0.5f}}, DRAW_EDGE);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(out->get_row(y)[x * 3], x == 3 ? 255 : 0) << x << "," << y;
}

TEST_F(CriKeyHost, ThinFramesReadNothingOutside) {
  for (auto size : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
    auto in = halves(size.first, size.second, BC_RGBA8888, 1);
    auto out = run(*in, {{0, 1, 0, 0, 0.5f}});
    // No edges exist: the whole frame is flooded.
    for (int y = 0; y < size.second; y++)
      for (int x = 0; x < size.first; x++) EXPECT_EQ(out->get_row(y)[x * 4 + 3], 0);
  }
}

// The edge map of a grained picture, every cell against a reckoning of its
// own: the four corners' distances from the seed's colour, the straddle of
// 2 t^2, the last column and row copied from the ones before.  Widths around
// the vector width, rows split over several bands, 8-bit and float.
TEST_F(CriKeyHost, EdgeMapOfEveryCell) {
  th.set_processors(3);
  const float t = 0.3f, threshold = 2.0f * t * t;
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_RGB_FLOAT})
    for (int w : {2, 15, 16, 17, 31, 33, 47}) {
      const int h = 7, n = KT_CModels::components(model);
      const bool is_float = KT_CModels::is_float(model);
      const float max = is_float ? 1.0f : 255.0f;
      VFrame in(w, h, model);
      unsigned seed = 12345u + (unsigned)(w * 31 + model);
      auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
      std::vector<float> v((size_t)w * h * 3);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          for (int c = 0; c < n; c++) {
            const int code = c == 3 ? 255 : (int)(next() % 256);
            if (c < 3) v[((size_t)y * w + x) * 3 + c] = is_float ? code / 255.0f : (float)code;
            if (is_float) ((float*)in.get_row(y))[x * n + c] = code / 255.0f;
            else in.get_row(y)[x * n + c] = (unsigned char)code;
          }
      const float* target = &v[((size_t)1 * w + 1) * 3];
      auto dist = [&](int x, int y) {
        const float* p = &v[((size_t)y * w + x) * 3];
        return std::fabs(target[0] - p[0]) + std::fabs(target[1] - p[1]) + std::fabs(target[2] - p[2]);
      };
      std::vector<float> edge((size_t)w * h, 0.0f);
      for (int y = 0; y + 1 < h; y++)
        for (int x = 0; x + 1 < w; x++) {
          const float d[4] = {dist(x, y), dist(x + 1, y), dist(x, y + 1), dist(x + 1, y + 1)};
          const float hi = *std::max_element(d, d + 4) / max, lo = *std::min_element(d, d + 4) / max;
          if (hi >= threshold && lo < threshold) edge[(size_t)y * w + x] = hi - lo;
        }
      for (int y = 0; y < h; y++) edge[(size_t)y * w + w - 1] = edge[(size_t)y * w + w - 2];
      for (int x = 0; x < w; x++) edge[(size_t)(h - 1) * w + x] = edge[(size_t)(h - 2) * w + x];
      auto out = run(in, {{0, 1, 1, 1, t}}, DRAW_EDGE);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const float e = 10.0f * edge[(size_t)y * w + x];
          if (is_float) {
            ASSERT_FLOAT_EQ(((const float*)out->get_row(y))[x * n], std::min(e, 1.0f))
                << KT_CModels::name(model) << " w " << w << " at " << x << "," << y;
          } else {
            const int want = e < 1.0f ? (e > 0.0f ? (int)(e * 256) : 0) : 255;
            ASSERT_EQ(out->get_row(y)[x * n], want) << KT_CModels::name(model) << " w " << w << " at " << x << "," << y;
          }
        }
    }
}

// The sixteen-pixel forms of the edge map, the key fill and the drawing
// against the pixel-by-pixel ones: pictures of flat blocks under a grain (so
// that the floods have outlines to stop at), every 8-bit code among the
// components, floats with -0, infinities, NaN and values beyond 0 .. 1,
// widths around the vector widths, rows over several bands, three points
// and every draw mode.  The edge map and the mask must agree bit for bit,
// and so must the frames.
TEST_F(CriKeyHost, VectorFormsMatchThePixelForms) {
  th.set_processors(3);
  const float specials[] = {-0.0f, INFINITY, -INFINITY, NAN, -0.5f, 2.0f, 1.0f, 0.0f};
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 130})
      for (int mode : {DRAW_ALPHA, DRAW_EDGE, DRAW_MASK}) {
        const int h = 23, n = KT_CModels::components(model);
        const bool is_float = KT_CModels::is_float(model);
        VFrame in(w, h, model);
        unsigned seed = 977u + (unsigned)(w * 131 + model * 7 + mode);
        auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
        int code = 0;
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++)
            for (int c = 0; c < n; c++) {
              // Blocks of 7 x 5 pixels of one colour, a grain of 3 codes.
              unsigned block = (unsigned)((x / 7) * 40503u + (y / 5) * 2654435761u + c * 97u);
              block ^= block >> 13;
              int v = (int)(block % 256) + (int)(next() % 7) - 3;
              // Row 0 runs through every code.
              if (y == 0) v = code++ % 256;
              v = std::clamp(v, 0, 255);
              if (is_float) {
                float f = v / 255.0f;
                if (next() % 53 == 0) f = specials[next() % 8];
                ((float*)in.get_row(y))[x * n + c] = f;
              } else {
                in.get_row(y)[x * n + c] = (unsigned char)v;
              }
            }
        const std::vector<Pt> pts = {{0, 1, w / 3.0f, 7, 0.35f}, {1, 1, w - 1.0f, 19, 0.2f}, {2, 1, 0, 12, 0.6f}};
        std::unique_ptr<VFrame> outs[3];
        std::vector<unsigned char> edges[3], masks[3];
        for (int vector : {0, 1, 2}) {
          client->vector_paths = vector;
          outs[vector] = run(in, pts, mode);
          edges[vector].assign(client->edg->get_data(), client->edg->get_data() + (size_t)w * h * sizeof(float));
          masks[vector].assign(client->msk->get_data(), client->msk->get_data() + (size_t)w * h);
        }
        const std::string where = std::string(KT_CModels::name(model)) + " w " + std::to_string(w) + " mode " +
                                  std::to_string(mode);
        for (int vector : {1, 2}) {
          EXPECT_TRUE(edges[0] == edges[vector]) << where << " paths " << vector;
          EXPECT_TRUE(masks[0] == masks[vector]) << where << " paths " << vector;
          for (int y = 0; y < h; y++)
            ASSERT_EQ(memcmp(outs[0]->get_row(y), outs[vector]->get_row(y),
                             (size_t)w * KT_CModels::calculate_pixelsize(model)),
                      0)
                << where << " row " << y << " paths " << vector;
        }
        // Something was keyed and something was kept.
        if (mode == DRAW_ALPHA && w >= 15 && !is_float) {
          const long flooded = std::count(masks[1].begin(), masks[1].end(), 0);
          EXPECT_GT(flooded, 0) << where;
          EXPECT_LT(flooded, (long)w * h) << where;
        }
      }
}

// The passes in bands: one processor and seven give the same frames and
// masks at odd sizes in every draw mode, and the modes that show no edge
// map (whose pass keeps only the map's bits) flood as the edge mode does.
TEST(CriKeyBands, OneAndManyProcessorsAndEveryModeAgree) {
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT})
    for (auto [w, h] : {std::pair{33, 29}, std::pair{130, 17}, std::pair{3, 41}}) {
      const int n = KT_CModels::components(model);
      const bool is_float = KT_CModels::is_float(model);
      VFrame in(w, h, model);
      unsigned seed = 31u + (unsigned)(w * 7 + model);
      auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          for (int c = 0; c < n; c++) {
            // Blocks of 5 x 4 pixels of one colour under a grain of 5 codes.
            unsigned block = (unsigned)((x / 5) * 40503u + (y / 4) * 2654435761u + c * 97u);
            block ^= block >> 13;
            const int v = std::clamp((int)(block % 256) + (int)(next() % 5) - 2, 0, 255);
            if (is_float) ((float*)in.get_row(y))[x * n + c] = v / 255.0f;
            else in.get_row(y)[x * n + c] = (unsigned char)v;
          }
      const std::vector<Pt> pts = {{0, 1, w / 2.0f, h / 3.0f, 0.3f}, {1, 1, 0, h - 1.0f, 0.15f}};
      std::vector<unsigned char> masks[2][3];
      std::unique_ptr<VFrame> outs[2][3];
      for (int p = 0; p < 2; p++) {
        TestHost th;
        th.set_processors(p ? 7 : 1);
        th.set_output_size(w, h);
        auto* client = static_cast<CriKey*>(th.create(new_plugin));
        for (int mode : {DRAW_ALPHA, DRAW_EDGE, DRAW_MASK}) {
          th.set_default_keyframe(keyframe_text(pts, 0.5f, mode).c_str());
          th.set_input(&in);
          outs[p][mode] = std::make_unique<VFrame>(w, h, model);
          ASSERT_EQ(th.process(outs[p][mode].get()), 0);
          masks[p][mode].assign(client->msk->get_data(), client->msk->get_data() + (size_t)w * h);
        }
      }
      const std::string where = std::string(KT_CModels::name(model)) + " " + std::to_string(w) + "x" + std::to_string(h);
      for (int mode : {DRAW_ALPHA, DRAW_EDGE, DRAW_MASK}) {
        EXPECT_TRUE(masks[0][mode] == masks[1][mode]) << where << " mode " << mode;
        EXPECT_TRUE(masks[0][mode] == masks[0][DRAW_EDGE]) << where << " mode " << mode;
        for (int y = 0; y < h; y++)
          ASSERT_EQ(memcmp(outs[0][mode]->get_row(y), outs[1][mode]->get_row(y),
                           (size_t)w * KT_CModels::calculate_pixelsize(model)),
                    0)
              << where << " mode " << mode << " row " << y;
      }
      const long flooded = std::count(masks[0][DRAW_ALPHA].begin(), masks[0][DRAW_ALPHA].end(), 0);
      EXPECT_GT(flooded, 0) << where;
      EXPECT_LT(flooded, (long)w * h) << where;
    }
}

// -- markers --------------------------------------------------------------------------

int count_colour(const VFrame& f, int r, int g, int b) {
  int n = 0;
  for (int y = 0; y < f.get_h(); y++)
    for (int x = 0; x < f.get_w(); x++) {
      const unsigned char* px = f.get_row(y) + x * 4;
      n += px[0] == r && px[1] == g && px[2] == b;
    }
  return n;
}

bool same_colours(const VFrame& a, const VFrame& b) {
  for (int y = 0; y < a.get_h(); y++)
    for (int x = 0; x < a.get_w(); x++)
      if (memcmp(a.get_row(y) + x * 4, b.get_row(y) + x * 4, 3)) return false;
  return true;
}

TEST(CriKeyMarkers, DrawnOnlyWhileEditing) {
  TestHost th;
  th.set_output_size(64, 48);
  th.create(new_plugin);
  auto* gui = static_cast<CriKey*>(th.create_gui_client(new_plugin));
  th.set_default_keyframe(
      keyframe_text({{0, 1, 16, 24, 1.0f}, {1, 0, 48, 24, 1.0f}}).c_str());
  // Uniform grey: the on point floods the whole frame, which clears alpha
  // only; the colours are compared.
  VFrame in(64, 48, BC_RGBA8888);
  memset(in.get_data(), 100, in.get_data_size());
  th.set_input(&in);
  VFrame out(64, 48, BC_RGBA8888);
  th.process(&out);
  EXPECT_TRUE(same_colours(out, in));

  gui->dragging = 1;
  gui->selected = 1;
  th.process(&out);
  // s = 64 / 200 + 2 = 2, r = 2: circles through (px +- 2, py).
  EXPECT_GT(count_colour(out, 255, 0, 0), 0);    // X on the on point
  EXPECT_GT(count_colour(out, 0, 0, 255), 0);    // T on the off point
  EXPECT_GT(count_colour(out, 0, 255, 0), 0);    // selected circle
  EXPECT_GT(count_colour(out, 255, 255, 255), 0);
  auto at = [&](int x, int y) {
    const unsigned char* px = out.get_row(y) + x * 4;
    return (px[0] << 16) | (px[1] << 8) | px[2];
  };
  EXPECT_EQ(at(14, 24), 0xffffff);  // left of the first (white) circle
  EXPECT_EQ(at(46, 24), 0x00ff00);  // left of the selected one
  EXPECT_EQ(at(16, 24), 0xff0000);  // centre of the X
  EXPECT_EQ(at(48, 23), 0x0000ff);  // stem of the T
  // Far or hostile points draw nothing and cost nothing.
  th.set_default_keyframe(keyframe_text({{0, 0, 1e30f, NAN, 0.5f}}).c_str());
  th.process(&out);
  EXPECT_TRUE(same_colours(out, in));

  gui->dragging = 0;
  th.process(&out);
  EXPECT_TRUE(same_colours(out, in));
}

}  // namespace
