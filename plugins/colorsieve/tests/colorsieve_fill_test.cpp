// The selection fill: grow and shrink by discs, feathering, the threaded
// sweeps against the plain ones, and the fill inside a render.
#include "colorsieve.h"
#include "colorsieve_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

// The entry point of the plugin, declared here because both fixtures pass it to the test host to
// create the client.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using Plane = std::vector<float>;

// An engine whose packages run only the fill of the planes they are given.
class FillEngine : public ColorsieveEngine {
 public:
  FillEngine(ColorsieveMain* client, int packages) : ColorsieveEngine(client, packages, packages) {}
  LoadClient* new_client() override;
  // The planes and sizes go into the engine's own members because process_package takes no
  // arguments from here: each unit reads them back from the engine. They must therefore be set
  // before process_packages starts. The planes stay the caller's and must outlive the call. With
  // no result recorded the answer is null.
  float* run(float* selection, float* scratch, int w, int h) {
    this->selection = selection, this->scratch = scratch, width = w, height = h;
    results.clear();
    prepare_fill(w);
    LoadServer::process_packages();
    // Each package returns the plane it believes holds the result. They must agree, or the caller
    // could read a half-finished plane.
    for (float* r : results) EXPECT_EQ(r, results[0]) << "packages disagree on the result plane";
    return results.empty() ? nullptr : results[0];
  }
  float *selection = nullptr, *scratch = nullptr;
  int width = 0, height = 0;
  // Guards results, which the units append to from their own threads.
  std::mutex lock;
  std::vector<float*> results;
};

// The worker of FillEngine. Its package carries no data: the unit makes the same fill_selection
// call a render would, passing the engine along.
class FillUnit : public LoadClient {
 public:
  explicit FillUnit(FillEngine* engine) : LoadClient(engine), engine(engine) {}
  void process_package(LoadPackage*) override {
    float* r = engine->client->fill_selection(engine->selection, engine->scratch, engine->width,
                                              engine->height, engine);
    // Taken only once the fill has returned, so the packages run side by side and queue up just to
    // append.
    std::lock_guard<std::mutex> guard(engine->lock);
    engine->results.push_back(r);
  }
  FillEngine* engine;
};

LoadClient* FillEngine::new_client() { return new FillUnit(this); }

// Fixture that calls the fill directly on hand-made planes, with no frame and no colour selection
// involved.
class Fill : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<ColorsieveMain*>(th.create(new_plugin));
    // Without this, a test that sets no feather would compare blurred planes with the exact grow
    // and shrink results.
    client->config.fill_feather = 0;
  }
  // The three patterns straight from signed radii (0: none).
  void patterns(int r1, int r2, int r3) {
    // A positive radius grows and a negative one shrinks. Radius 0 skips select_setup and leaves
    // length 0, which makes that step do nothing, so patterns(2, 0, 0) is a single grow by 2.
    const int r[3] = {r1, r2, r3};
    for (int k = 0; k < 3; k++)
      client->fill_pattern_length[k] = r[k] ? select_setup(client->fill_pattern[k], r[k]) : 0;
  }
  FillEngine* engine(int packages) {
    // Null is how fill() learns to call fill_selection without an engine.
    if (packages <= 0) return nullptr;
    auto& e = engines[packages];
    // Engines are made on first use and kept for the rest of the test, so a loop over many planes
    // does not build new ones each time. The count indexes a ten-slot array and must stay below
    // 10.
    if (!e) e = std::make_unique<FillEngine>(client, packages);
    return e.get();
  }
  // The fill of plane on w x h without an engine (packages 0) or with one;
  // *same is set to whether the result is the selection plane itself.
  Plane fill(const Plane& plane, int w, int h, int packages, bool* same = nullptr) {
    // The selection is a copy, so the caller's plane can be used again for the next package count.
    // The scratch plane starts at -7, a value no test plane holds, so a cell the fill forgot to
    // write shows up in the comparison.
    Plane selection = plane, scratch(plane.size(), -7.0f);
    FillEngine* e = engine(packages);
    float* r = e ? e->run(selection.data(), scratch.data(), w, h)
                 : client->fill_selection(selection.data(), scratch.data(), w, h, nullptr);
    // The result may end in either plane, depending on the steps run; comparing the pointers tells
    // which one to hand back.
    if (same) *same = r == selection.data();
    return r == selection.data() ? selection : scratch;
  }
  TestHost th;
  ColorsieveMain* client = nullptr;
  // Slot 0 stays empty, since engine() returns null for it. Being declared after th, the engines
  // are destroyed before the host that created the client they point to.
  std::unique_ptr<FillEngine> engines[10];
};

// The maximum (grow) or minimum of the plane over dx^2 + dy^2 < n^2 + 1.1,
// points outside the plane left out.
Plane disc(const Plane& p, int w, int h, int n) {
  const int r = std::abs(n);
  // The extra 1.1 widens the disc a little beyond the radius. For n = 2 the limit is 5.1, so
  // offset (2, 1) with 5 is in and (2, 2) with 8 is out, giving 21 points. For n = 1 the limit is
  // 2.1 and the diagonals count, giving a 3 x 3 block.
  const double limit = (double)r * r + 1.1;
  Plane out(p.size());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float best = p[(size_t)y * w + x];
      for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
          const int xx = x + dx, yy = y + dy;
          // Leaving outside points out, instead of reading them as 0, means that a shrink does not
          // eat into a selection from the edge of the plane.
          if (xx < 0 || yy < 0 || xx >= w || yy >= h || dx * dx + dy * dy >= limit) continue;
          const float v = p[(size_t)yy * w + xx];
          best = n > 0 ? std::max(best, v) : std::min(best, v);
        }
      out[(size_t)y * w + x] = best;
    }
  return out;
}

// n feather passes: every row n times forward then backward, then n times
// over the plane an up and a down sweep, each sweep reading its neighbour
// before changing it.
std::vector<double> feather(std::vector<double> p, int w, int h, int n) {
  // Returns a reference, so the sweeps below work in place and each step sees what the previous
  // one wrote.
  auto at = [&](int x, int y) -> double& { return p[(size_t)y * w + x]; };
  for (int y = 0; y < h; y++)
    for (int k = 0; k < n; k++) {
      // Traced on 0 0 4 0 0: the forward sweep gives 0 2 2 0 0, and the backward sweep turns that
      // into 0 1 2 1 0. The last pixel has no right neighbour and the first no left one, so each
      // is skipped by one sweep. With w = 1 neither loop runs.
      for (int x = 0; x + 1 < w; x++) at(x, y) = (at(x, y) + at(x + 1, y)) / 2;
      for (int x = w - 1; x > 0; x--) at(x, y) = (at(x, y) + at(x - 1, y)) / 2;
    }
  for (int k = 0; k < n; k++) {
    // Row y reads row y + 1 before that row is changed; the upward sweep mirrors this. The columns
    // do not affect each other, so the order of x is free.
    for (int y = 0; y + 1 < h; y++)
      for (int x = 0; x < w; x++) at(x, y) = (at(x, y) + at(x, y + 1)) / 2;
    for (int y = h - 1; y > 0; y--)
      for (int x = 0; x < w; x++) at(x, y) = (at(x, y) + at(x, y - 1)) / 2;
  }
  return p;
}

// There is no clipping: the square must lie wholly inside the plane, or the write runs out of
// bounds.
Plane square(int w, int h, int x0, int y0, int size) {
  Plane p((size_t)w * h, 0.0f);
  for (int y = y0; y < y0 + size; y++)
    for (int x = x0; x < x0 + size; x++) p[(size_t)y * w + x] = 1.0f;
  return p;
}

// 0 stands for the plain call without an engine, the others for that many packages.
const int kPackages[] = {0, 1, 2, 8};

TEST_F(Fill, DiscsGrowAndShrink) {
  const int w = 15, h = 13;
  struct Case {
    const char* name;
    Plane plane;
    int radius;
    std::vector<std::pair<int, int>> kept;  // offsets from (7, 6) that end selected
  };
  // The offsets are listed by hand and not taken from disc(), so they can check that reference as
  // well as the plugin.
  std::vector<std::pair<int, int>> disc5, centre{{0, 0}}, centre3;
  for (int dy = -2; dy <= 2; dy++)
    for (int dx = -2; dx <= 2; dx++)
      if (dx * dx + dy * dy <= 5) disc5.push_back({dx, dy});
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) centre3.push_back({dx, dy});
  // 21 is the 5 x 5 block less its four corners.
  ASSERT_EQ(disc5.size(), 21u);
  const Case cases[] = {
      {"one pixel grown by 2", square(w, h, 7, 6, 1), 2, disc5},
      {"5 x 5 shrunk by 2", square(w, h, 5, 4, 5), -2, centre},
      {"7 x 7 shrunk by 2", square(w, h, 4, 3, 7), -2, centre3},
  };
  for (const Case& c : cases) {
    patterns(c.radius, 0, 0);
    Plane expect((size_t)w * h, 0.0f);
    for (auto [dx, dy] : c.kept) expect[(size_t)(6 + dy) * w + 7 + dx] = 1.0f;
    // The reference itself is checked first, because later tests trust disc() to give the expected
    // planes.
    EXPECT_EQ(disc(c.plane, w, h, c.radius), expect) << c.name;
    for (int packages : kPackages) EXPECT_EQ(fill(c.plane, w, h, packages), expect) << c.name << ", " << packages;
  }
}

TEST_F(Fill, DefaultsCloseAGapAndDropASpeck) {
  ColorsieveConfig defaults;
  ASSERT_EQ(defaults.fill_lo, -2.0f);
  ASSERT_EQ(defaults.fill_mid, 0.0f);
  ASSERT_EQ(defaults.fill_hi, 2.0f);
  client->config.fill_active = 1;
  client->update_lookups(0);
  client->config.fill_feather = 0;
  const int w = 30, h = 20;
  Plane p = square(w, h, 3, 3, 14);
  p[(size_t)9 * w + 9] = 0.0f;        // a hole in the area
  for (int y = 3; y < 17; y++) p[(size_t)y * w + 10] = 0.0f;  // and a one-pixel gap through it
  p[(size_t)10 * w + 25] = 1.0f;      // a speck
  // The defaults amount to grow 2, shrink 4, grow 2. The first grow bridges the hole and the gap.
  // The speck becomes a blob only 5 pixels wide, which the shrink by 4 wipes out, leaving nothing
  // for the last grow to restore.
  const Plane expect = disc(disc(disc(p, w, h, 2), w, h, -4), w, h, 2);
  EXPECT_EQ(expect[(size_t)9 * w + 9], 1.0f) << "the hole is closed";
  for (int y = 5; y < 15; y++) EXPECT_EQ(expect[(size_t)y * w + 10], 1.0f) << "the gap is closed at row " << y;
  EXPECT_EQ(expect[(size_t)10 * w + 25], 0.0f) << "the speck is gone";
  for (int packages : kPackages) EXPECT_EQ(fill(p, w, h, packages), expect) << packages;
}

TEST_F(Fill, Feathering) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<float> plane;
    float feather;
    std::vector<float> expect;  // empty: the reference passes
  };
  std::mt19937 random(5);
  std::vector<float> noise(9 * 7);
  for (float& v : noise) v = (random() % 1001) / 1000.0f;
  const Case cases[] = {
      {"one row, one pass", 5, 1, {0, 0, 4, 0, 0}, 1, {0, 1, 2, 1, 0}},
      {"two pixels, one pass", 2, 1, {4, 0}, 1, {2, 1}},
      {"one column, one pass", 1, 5, {0, 0, 4, 0, 0}, 1, {0, 1, 2, 1, 0}},
      {"below one pass", 5, 1, {0, 0, 4, 0, 0}, 0.9f, {0, 0, 4, 0, 0}},
      {"five passes of noise", 9, 7, noise, 5, {}},
      {"5.7 is five passes", 9, 7, noise, 5.7f, {}},
  };
  // With all three patterns empty only the feather acts, which is why the result is expected in
  // the selection plane itself.
  patterns(0, 0, 0);
  for (const Case& c : cases) {
    client->config.fill_feather = c.feather;
    std::vector<double> expect(c.expect.begin(), c.expect.end());
    // The cast drops the fraction, so 5.7 asks the reference for five passes. The cases with
    // written-out values bypass the reference and would catch a mistake shared with it.
    if (expect.empty())
      expect = feather(std::vector<double>(c.plane.begin(), c.plane.end()), c.w, c.h, (int)c.feather);
    for (int packages : kPackages) {
      bool same = false;
      const Plane got = fill(c.plane, c.w, c.h, packages, &same);
      EXPECT_TRUE(same) << c.name << ": empty patterns work on the selection itself";
      for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], expect[i], 1e-6) << c.name << ", " << packages << " packages, at " << i;
    }
  }
}

TEST_F(Fill, PassesAcrossASingleLineChangeNothing) {
  std::mt19937 random(11);
  Plane line(17);
  for (float& v : line) v = (random() % 1001) / 1000.0f;
  struct Case {
    const char* name;
    int w, h;
    const char* pattern;
  };
  const Case cases[] = {{"vertical steps on one row", 17, 1, "VvVV"}, {"horizontal steps on one column", 1, 17, "HhHH"}};
  for (const Case& c : cases) {
    for (int packages : kPackages) {
      // The line holds values from 0 to 1, so a cell left at -1 would show that the steps had not
      // copied it.
      Plane src = line, dst(line.size(), -1.0f);
      FillEngine* e = engine(packages);
      // The pattern is written straight into the client, with the other two empty and the feather
      // off, so fill_selection has just this one to run. The direct call in the other branch then
      // has the same work to do.
      if (e) {
        // One fill_one per package, as fill_selection makes it.
        client->fill_pattern_length[0] = (int)strlen(c.pattern);
        // Copied without the closing zero, since the length is passed separately.
        memcpy(client->fill_pattern[0], c.pattern, strlen(c.pattern));
        client->fill_pattern_length[1] = client->fill_pattern_length[2] = 0;
        client->config.fill_feather = 0;
        float* r = e->run(src.data(), dst.data(), c.w, c.h);
        // Even when no value changes, a pattern that is not empty leaves its result in the second
        // plane.
        EXPECT_EQ(r, dst.data());
      } else {
        EXPECT_EQ(fill_one(src.data(), dst.data(), c.w, c.h, nullptr, c.pattern, (int)strlen(c.pattern)),
                  dst.data());
      }
      EXPECT_EQ(dst, line) << c.name << ", " << packages;
      EXPECT_EQ(src, line) << c.name << ", " << packages;
    }
  }
  Plane src = line, dst(line.size(), 0.0f);
  // Length 0 is the opposite case: the source comes back as the result and the second plane is not
  // touched.
  EXPECT_EQ(fill_one(src.data(), dst.data(), 17, 1, nullptr, "", 0), src.data());
  EXPECT_EQ(dst, Plane(line.size(), 0.0f)) << "an empty pattern copies nothing";
}

TEST_F(Fill, EveryPackageCountAndHeightGivesTheSameBits) {
  const int w = 11;
  std::mt19937 random(3);
  struct Settings {
    const char* name;
    int erode;
    float lo, mid, hi, feather;
  };
  const Settings settings[] = {{"defaults, feather 3", 0, -2, 0, 2, 3}, {"eroding first", 1, -1, 1, 3, 2}};
  std::vector<int> heights;
  // The low heights include planes with fewer rows than packages, such as 1 row for 9 packages,
  // where some packages have no row of their own.
  for (int h = 1; h <= 40; h++) heights.push_back(h);
  heights.push_back(1080);
  for (const Settings& s : settings) {
    ColorsieveConfig& c = client->config;
    c.fill_erode = s.erode, c.fill_lo = s.lo, c.fill_mid = s.mid, c.fill_hi = s.hi;
    client->update_lookups(0);
    c.fill_feather = s.feather;
    for (int h : heights) {
      // Patches of selection with soft noise in them.
      Plane plane((size_t)w * h);
      // About one cell in three is 0 and the rest are spread over 0 to 1, so the steps meet both
      // hard edges and soft values.
      for (float& v : plane) v = random() % 3 ? (random() % 1000) / 999.0f : 0.0f;
      const Plane plain = fill(plane, w, h, 0);
      for (int packages = 1; packages <= 9; packages++) {
        const Plane got = fill(plane, w, h, packages);
        // Compares the bytes and not the values within a tolerance: the way the rows are shared
        // out must not alter even the rounding.
        ASSERT_EQ(memcmp(got.data(), plain.data(), sizeof(float) * plain.size()), 0)
            << s.name << ": height " << h << ", " << packages << " packages";
      }
    }
  }
}

// -- the fill in a render -------------------------------------------------------------------

std::string tag(const std::string& attributes) { return "<COLORSIEVE " + attributes + "></COLORSIEVE>\n"; }

// Fixture that renders whole frames through the test host. Call make() before run(), as the host
// does not exist until then.
class FillRender : public ::testing::Test {
 protected:
  ColorsieveMain* make(int processors) {
    // Replaces the host of an earlier make(), so a client pointer kept from before must not be
    // used any more.
    th = std::make_unique<TestHost>();
    th->set_processors(processors);
    return client = static_cast<ColorsieveMain*>(th->create(new_plugin));
  }
  std::unique_ptr<VFrame> run(const VFrame* input, const std::string& keyframe) {
    th->set_default_keyframe(keyframe.c_str());
    th->set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    EXPECT_EQ(th->process(out.get(), 0), 0);
    return out;
  }
  std::unique_ptr<TestHost> th;
  ColorsieveMain* client = nullptr;
};

TEST_F(FillRender, RandomColoursAgreeWithAnIndependentReckoning) {
  // Hue band 60..200 degrees with the default fill and feather 5, and a red
  // curve as the adjustment.
  const double hue_lo = 60, hue_hi = 200, hue_ov = 60, red_gamma = 0.8, red_hi = 110;
  const std::string keyframe = tag(
      "HUE_LO=\"60\" HUE_HI=\"200\" HUE_OVERLAP=\"60\" FILL_ACTIVE=\"1\" FILL_FEATHER=\"5\" "
      "RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"0.8\" RED_ADJUST_HI=\"110\"");
  const int w = 48, h = 40;
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT}) {
    const bool is_float = KT_CModels::is_float(model);
    VFrame in(w, h, model);
    std::mt19937 random(model);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double c[4] = {0, 0, 0, 255};
        for (int k = 0; k < 3; k++) c[k] = is_float ? (random() % 10001) / 10000.0 : random() % 256;
        set_pixel(&in, x, y, c);
      }
    // The selection of each pixel, then grow 2, shrink 4, grow 2, feather 5.
    Plane selection((size_t)w * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double c[4], hh, s, v;
        get_pixel(&in, x, y, c);
        // Brings both models to 0 to 1, the scale on which the reference works.
        const double k = is_float ? 1.0 : 1.0 / 255;
        ref::hsv(c[0] * k, c[1] * k, c[2] * k, hh, s, v);
        // The reference hue counts sixths of the circle, so 60 turns it into the degrees of the
        // band limits.
        selection[(size_t)y * w + x] = (float)ref::hue_weight(hh * 60, hue_lo, hue_hi, hue_ov);
      }
    const Plane shaped = disc(disc(disc(selection, w, h, 2), w, h, -4), w, h, 2);
    const std::vector<double> weight =
        feather(std::vector<double>(shaped.begin(), shaped.end()), w, h, 5);
    for (int processors : {0, 8}) {
      make(processors);
      auto out = run(&in, keyframe);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          double c0[4], got[4];
          get_pixel(&in, x, y, c0);
          get_pixel(out.get(), x, y, got);
          const double wt = weight[(size_t)y * w + x];
          const double k = is_float ? 1.0 : 255.0;
          double expect[3] = {c0[0], c0[1], c0[2]};
          // A weight of 2e-5 or less is expected to leave the pixel exactly as it was. Above that,
          // the red moves from its old value towards the curve's by the weight; the curve works on
          // 0 to 1, hence the division and multiplication by k.
          if (wt > 2e-5) expect[0] = c0[0] + wt * (k * ref::curve(c0[0] / k, 0, red_gamma, red_hi) - c0[0]);
          for (int q = 0; q < 3; q++) {
            // Byte models store whole levels, so the expected value is rounded and clamped too.
            // One level of difference is still allowed, because a tiny error near a half can round
            // the other way.
            if (!is_float) expect[q] = std::clamp(std::floor(expect[q] + 0.5), 0.0, 255.0);
            ASSERT_NEAR(got[q], expect[q], is_float ? 1e-4 : 1.0)
                << KT_CModels::name(model) << ", " << processors + 1 << " clients, pixel " << x << ","
                << y << " channel " << q << " weight " << wt;
          }
        }
    }
  }
}

TEST_F(FillRender, PlanesOnlyWhenAskedAndTheMidAloneChangesNothing) {
  VFrame in(24, 16, BC_RGB888);
  std::mt19937 random(2);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 24; x++) {
      double c[3] = {(double)(random() % 256), (double)(random() % 256), (double)(random() % 256)};
      set_pixel(&in, x, y, c);
    }
  const std::string band = "HUE_LO=\"0\" HUE_HI=\"120\" RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_HI=\"50\" ";
  make(3);
  auto plain = run(&in, tag(band));
  EXPECT_EQ(client->engine->plane_frames, 0);
  struct Case {
    const char* name;
    const char* fill;
    int planes;
  };
  const Case cases[] = {
      {"all four zero", "FILL_ACTIVE=\"1\" FILL_LO=\"0\" FILL_MID=\"0\" FILL_HI=\"0\" FILL_FEATHER=\"0\"", 0},
      {"fill off", "FILL_ACTIVE=\"0\"", 0},
      {"the mid alone", "FILL_ACTIVE=\"1\" FILL_LO=\"0\" FILL_MID=\"3\" FILL_HI=\"0\" FILL_FEATHER=\"0\"", 1},
  };
  for (const Case& c : cases) {
    // A new client per case starts plane_frames afresh, so the count speaks for this one frame.
    make(3);
    auto out = run(&in, tag(band + c.fill));
    // The mid alone does go through the planes, yet the frame must match the one rendered without
    // a fill.
    EXPECT_EQ(client->engine->plane_frames, c.planes) << c.name;
    EXPECT_TRUE(out->equals(plain.get())) << c.name;
  }
}

TEST_F(FillRender, HostileFeatherFinishesAndIsKept) {
  VFrame in(12, 9, BC_RGB_FLOAT);
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 12; x++) {
      // Every third diagonal has a hue near 7 degrees, inside the band of -30 to 30. The rest is
      // green at 120, so selected and unselected pixels lie side by side.
      double c[3] = {(x + y) % 3 == 0 ? 1.0 : 0.1, 0.2, 0.1};
      set_pixel(&in, x, y, c);
    }
  for (const char* feather : {"1e30", "nan", "-1e30", "inf"}) {
    make(2);
    auto out = run(&in, tag(std::string("HUE_LO=\"-30\" HUE_HI=\"30\" FILL_ACTIVE=\"1\" RED_ADJUST_ACTIVE=\"1\" "
                                        "RED_ADJUST_HI=\"50\" FILL_FEATHER=\"") + feather + "\""));
    const float kept = client->config.fill_feather;
    // NaN is the one value that differs from itself, so it needs its own test. The others must be
    // kept as typed, with no clamping in the configuration.
    EXPECT_TRUE(std::string(feather) == "nan" ? kept != kept : kept == std::strtof(feather, nullptr)) << feather;
    for (int y = 0; y < 9; y++)
      for (int x = 0; x < 12; x++) {
        double c[3];
        get_pixel(out.get(), x, y, c);
        for (double v : c) ASSERT_TRUE(std::isfinite(v)) << feather;
      }
  }
  // The limit is applied when the feather is turned into a pass count: at most 1000, and 0 for NaN
  // or a negative value. Converting 1e30 or NaN straight to int would be undefined behaviour.
  EXPECT_EQ(colorsieve_feather_passes(1e30f), 1000);
  EXPECT_EQ(colorsieve_feather_passes(NAN), 0);
  EXPECT_EQ(colorsieve_feather_passes(-3.0f), 0);
  EXPECT_EQ(colorsieve_feather_passes(50.9f), 50);
}

TEST_F(FillRender, TheFillRemovesSpecksOfTheSelection) {
  // A red square with grey specks in it, and red specks on the grey around:
  // the red is darkened where selected.
  VFrame in(32, 32, BC_RGB888);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
      const bool speck = (x == 3 && y == 3) || (x == 28 && y == 20) || (x == 15 && y == 15);
      // The inequality acts as an exclusive or: a speck inside the square turns grey, and one
      // outside turns red.
      const bool red = inside != speck;
      double c[3] = {red ? 200.0 : 90.0, red ? 20.0 : 90.0, red ? 20.0 : 90.0};
      set_pixel(&in, x, y, c);
    }
  // The saturation limit keeps the greys out, as their saturation is 0 and their hue means
  // nothing.
  const std::string band = "HUE_LO=\"-30\" HUE_HI=\"30\" SATURATION_LO=\"20\" RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_HI=\"50\" ";
  make(2);
  auto without = run(&in, tag(band));
  make(2);
  auto with = run(&in, tag(band + "FILL_ACTIVE=\"1\" FILL_FEATHER=\"0\""));
  double c[3];
  struct Probe {
    int x, y;
    double without_fill, with_fill;  // red channel
  };
  // A selected pixel has its red halved: 200 to 100, or 90 to 45. With the fill, the red specks
  // outside drop out and keep 200, while the grey speck inside is taken in and falls to 45. The
  // last two probes, deep inside and far outside, must not depend on the fill.
  const Probe probes[] = {{3, 3, 100, 200}, {28, 20, 100, 200}, {15, 15, 90, 45}, {12, 12, 100, 100}, {0, 0, 90, 90}};
  for (const Probe& p : probes) {
    get_pixel(without.get(), p.x, p.y, c);
    EXPECT_EQ(c[0], p.without_fill) << p.x << "," << p.y;
    get_pixel(with.get(), p.x, p.y, c);
    EXPECT_EQ(c[0], p.with_fill) << p.x << "," << p.y;
  }
}

}  // namespace
