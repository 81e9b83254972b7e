// The fisheye panorama: keyframes, the band geometry, the projection against
// a reckoning of its own (written from the formulas, not from the plug-in's
// code), the guides, hostile settings and the window.
#include "fisheyepano.h"

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "vectorforms.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// -- a reckoning of the projection ----------------------------------------------

struct RefEye {
  int enabled;
  float fov, rotate_z;
  int ox, oy, cx, cy;
  // Column weights (w entries).
  std::vector<float> weights;
};

// Where output pixel (x, y) looks in the input for an eye; false when the
// 2 x 2 neighbourhood leaves the input.
bool reckon_source(const RefEye& e, int w, int h, int x, int y, float& sx, float& sy) {
  const double pi = 3.141592653589793;
  const float fov_rad = (float)(e.fov * pi * 2 / 360), rz_rad = (float)(e.rotate_z * pi * 2 / 360);
  const float half_h = (float)(h / 2);
  const float phi = (float)((((float)y - (float)e.oy) / half_h) * (pi / 2));
  const float lambda = (float)((((float)x - (float)e.ox) / half_h) * (pi / 2));
  const float X = std::cos(phi) * std::sin(lambda), Y = std::sin(phi),
              Z = std::cos(lambda) * std::cos(phi);
  const float theta = std::atan2(Y, X) - rz_rad;
  const float alpha = std::atan2(std::hypot(X, Y), Z);
  const float r = (half_h + half_h) * alpha / fov_rad;
  sx = std::cos(theta) * r + (float)e.cx;
  sy = r * std::sin(theta) + (float)e.cy;
  return sx >= 0 && sx < (float)(w - 1) && sy >= 0 && sy < (float)(h - 1);
}

// The expected output of the eyes over a cleared frame.
std::unique_ptr<VFrame> reckon(const VFrame* in, const std::vector<RefEye>& eyes, bool linear) {
  const int w = in->get_w(), h = in->get_h(), model = in->get_color_model();
  const int n = KT_CModels::components(model);
  const bool is_float = model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT;
  auto out = std::make_unique<VFrame>(w, h, model);
  out->clear_frame();
  for (const RefEye& e : eyes) {
    if (!e.enabled) continue;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const float wt = e.weights[x];
        float sx, sy;
        if (!(wt > 0) || !reckon_source(e, w, h, x, y, sx, sy)) continue;
        double a[4], b[4], c[4], d[4], o[4];
        float v[4];
        get_pixel(out.get(), x, y, o);
        if (linear) {
          const int x0 = (int)std::floor(sx), y0 = (int)std::floor(sy);
          const float fx = sx - x0, fy = sy - y0;
          get_pixel(in, x0, y0, a);
          get_pixel(in, x0, y0 + 1, b);
          get_pixel(in, x0 + 1, y0, c);
          get_pixel(in, x0 + 1, y0 + 1, d);
          for (int k = 0; k < n; k++)
            v[k] = (float)a[k] * (1 - fx) * (1 - fy) + (float)b[k] * (1 - fx) * fy +
                   (float)c[k] * fx * (1 - fy) + (float)d[k] * fx * fy;
        } else {
          get_pixel(in, (int)sx, (int)sy, a);
          for (int k = 0; k < n; k++) v[k] = (float)a[k];
        }
        for (int k = 0; k < n; k++) {
          const float mixed = (float)o[k] * (1 - wt) + v[k] * wt;
          o[k] = is_float ? mixed : std::trunc(mixed);
        }
        set_pixel(out.get(), x, y, o);
      }
  }
  return out;
}

std::vector<float> band(int w, std::vector<std::pair<int, int>> runs, float c = 1) {
  std::vector<float> weights(w, 0.0f);
  for (auto [a, b] : runs)
    for (int x = a; x < b; x++) weights[x] = c;
  return weights;
}

// A ramp in every component, different per component.
std::unique_ptr<VFrame> ramp(int w, int h, int model) {
  auto f = std::make_unique<VFrame>(w, h, model);
  const bool is_float = model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double v[4] = {(double)((x * 3 + y) % 250), (double)((y * 2 + x / 3) % 250),
                     (double)((x + 7 * y) % 250), (double)(200 + (x + y) % 50)};
      if (is_float)
        for (double& k : v) k /= 255;
      set_pixel(f.get(), x, y, v);
    }
  return f;
}

class FisheyePanoTest : public testing::Test {
 protected:
  void SetUp() override { client = static_cast<FisheyePanoMain*>(host.create(new_plugin)); }
  void TearDown() override { host.close_window(); }
  // One frame with the keyframe's settings over the defaults (a keyframe
  // keeps what it does not name, so each run starts from the defaults).
  std::unique_ptr<VFrame> run(const VFrame* in, const std::string& keyframe) {
    client->config = FisheyePanoConfig();
    host.set_default_keyframe(keyframe.c_str());
    host.set_input(in);
    auto out = std::make_unique<VFrame>(in->get_w(), in->get_h(), in->get_color_model());
    EXPECT_EQ(host.process(out.get()), 0);
    return out;
  }
  TestHost host;
  FisheyePanoMain* client = nullptr;
};

// -- keyframes -----------------------------------------------------------------------

TEST_F(FisheyePanoTest, KeyframesHaveNoClosingTagAndReadBack) {
  FisheyePanoConfig& c = client->config;
  c.enabled[1] = 0, c.fov[0] = 200.5f, c.rotate_z[1] = -33.25f, c.feather = 7.5f, c.mode = 2;
  c.draw_guides = 0;
  const FisheyePanoConfig saved = c;
  KeyFrame keyframe(0, "");
  client->save_data(&keyframe);
  const std::string text = keyframe.xbuf->cstr();
  EXPECT_EQ(text.rfind("<FISHEYEPANO ENABLED_0=", 0), 0u) << text;
  EXPECT_EQ(text.find("</FISHEYEPANO"), std::string::npos) << text;
  EXPECT_LT(text.find("ROTATE_Z_0"), text.find("ENABLED_1"));
  EXPECT_LT(text.find("ROTATE_Z_1"), text.find("FEATHER"));
  EXPECT_LT(text.find("DRAW_GUIDES"), text.find("MODE"));
  c = FisheyePanoConfig();
  client->read_data(&keyframe);
  EXPECT_TRUE(c.equivalent(saved));

  // Only MODE: nothing else moves; another tag changes nothing.
  KeyFrame only_mode(0, "<FISHEYEPANO MODE=\"1\">");
  client->read_data(&only_mode);
  EXPECT_EQ(c.mode, 1);
  c.mode = saved.mode;
  EXPECT_TRUE(c.equivalent(saved));
  KeyFrame other(0, "<LENS MODE=\"0\">");
  client->read_data(&other);
  EXPECT_TRUE(c.equivalent(saved));
}

TEST_F(FisheyePanoTest, InterpolationMixesFloatsKeepsSwitchesAndHolds) {
  host.add_keyframe(0, "<FISHEYEPANO FOV_0=\"100\" ROTATE_X_1=\"-40\" FEATHER=\"0\" MODE=\"2\" ENABLED_1=\"0\">");
  host.add_keyframe(10, "<FISHEYEPANO FOV_0=\"200\" ROTATE_X_1=\"40\" FEATHER=\"100\" MODE=\"1\" ENABLED_1=\"1\">");
  host.get_server()->source_position = 5;
  client->load_configuration();
  EXPECT_FLOAT_EQ(client->config.fov[0], 150);
  EXPECT_FLOAT_EQ(client->config.rotate_x[1], 0);
  EXPECT_FLOAT_EQ(client->config.feather, 50);  // 50 is also the bound
  EXPECT_EQ(client->config.mode, 2);
  EXPECT_EQ(client->config.enabled[1], 0);
  host.get_server()->source_position = 2;
  client->load_configuration();
  EXPECT_FLOAT_EQ(client->config.rotate_x[1], 0);  // -24 held at 0
  EXPECT_FLOAT_EQ(client->config.feather, 20);

  // Two keyframes at one position: the earlier one's values, held.
  FisheyePanoConfig prev, next, mixed;
  prev.fov[1] = 500, prev.center_y[0] = 30;
  next.fov[1] = 20, next.center_y[0] = 90;
  mixed.interpolate(prev, next, 7, 7, 7);
  EXPECT_FLOAT_EQ(mixed.fov[1], 359);
  EXPECT_FLOAT_EQ(mixed.center_y[0], 30);
}

// -- the bands -----------------------------------------------------------------------

TEST_F(FisheyePanoTest, BandsCoverTheOutputAsTheSettingsSay) {
  struct Case {
    const char* name;
    int w;
    const char* keyframe;
    int eye0[4], eye1[4];  // band_left, band_left_end, band_right_start, band_right
  };
  const Case cases[] = {
      {"default", 200, "<FISHEYEPANO>", {50, 100, 100, 150}, {150, 200, 0, 50}},
      {"50/100 feather 10", 1000, "<FISHEYEPANO ROTATE_X_0=\"50\" ROTATE_X_1=\"100\" FEATHER=\"10\">",
       {200, 500, 500, 800}, {700, 1000, 0, 300}},
      {"50/90 closes the gap", 1000, "<FISHEYEPANO ROTATE_X_0=\"50\" ROTATE_X_1=\"90\">",
       {150, 500, 500, 750}, {650, 1000, 0, 150}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VFrame in(k.w, 20, BC_RGB888);
    in.clear_frame();
    run(&in, k.keyframe);
    const int* e[2] = {k.eye0, k.eye1};
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(client->band_left[i], e[i][0]) << i;
      EXPECT_EQ(client->band_left_end[i], e[i][1]) << i;
      EXPECT_EQ(client->band_right_start[i], e[i][2]) << i;
      EXPECT_EQ(client->band_right[i], e[i][3]) << i;
    }
  }
}

// Settings no band can have, on frames too small for the arithmetic: every
// band end stays in the frame, the hatching ends, nothing faults.
TEST_F(FisheyePanoTest, HostileSettingsOnTinyFramesEnd) {
  const char* keyframes[] = {
      "<FISHEYEPANO ROTATE_X_0=\"-1e30\" ROTATE_X_1=\"250\" FEATHER=\"75\" MODE=\"1\">",
      "<FISHEYEPANO ROTATE_X_0=\"nan\" ROTATE_X_1=\"-1e30\" FEATHER=\"75\" MODE=\"2\">",
      "<FISHEYEPANO ROTATE_X_0=\"250\" ROTATE_X_1=\"nan\" FEATHER=\"nan\" FOV_0=\"0\" "
      "CENTER_X_1=\"1e30\" RADIUS_0=\"inf\" ROTATE_Z_0=\"nan\" MODE=\"1\">",
  };
  const int sizes[][2] = {{1, 1}, {3, 1}, {1, 3}, {40, 19}, {7, 19}};
  for (const char* keyframe : keyframes)
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << keyframe << " " << size[0] << "x" << size[1]);
      for (int model : {BC_RGBA8888, BC_RGB_FLOAT}) {
        auto in = ramp(size[0], size[1], model);
        auto out = run(in.get(), keyframe);
        for (int i = 0; i < 2; i++) {
          for (int end : {client->band_left[i], client->band_left_end[i],
                          client->band_right_start[i], client->band_right[i]}) {
            EXPECT_GE(end, 0);
            EXPECT_LE(end, size[0]);
          }
        }
        if (model == BC_RGB_FLOAT)
          for (int y = 0; y < size[1]; y++)
            for (int x = 0; x < size[0]; x++) {
              double v[4];
              get_pixel(out.get(), x, y, v);
              for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(v[k]));
            }
      }
    }
}

// -- the projection --------------------------------------------------------------

TEST_F(FisheyePanoTest, ProjectionMatchesTheReckoning) {
  struct Case {
    const char* name;
    int model;
    const char* keyframe;
    bool linear;
    float fov[2], rotate_z[2];
    std::vector<std::pair<int, int>> runs0, runs1;
    int feather_w;
    float eye1_weight;  // of eye 1's band (Align only)
  };
  const Case cases[] = {
      {"equirect default rgba8", BC_RGBA8888, "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\">", true,
       {180, 180}, {0, 0}, {{50, 150}}, {{150, 200}, {0, 50}}, 0, 1},
      {"equirect feathered, turned, wide yuv8", BC_YUV888,
       "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FEATHER=\"10\" FOV_0=\"200\" ROTATE_Z_0=\"20\" "
       "ROTATE_Z_1=\"-35\">",
       true, {200, 180}, {20, -35}, {{40, 160}}, {{140, 200}, {0, 60}}, 20, 1},
      {"equirect float", BC_RGBA_FLOAT, "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FOV_1=\"150\">",
       true, {180, 150}, {0, 0}, {{50, 150}}, {{150, 200}, {0, 50}}, 0, 1},
      {"align rgb8", BC_RGB888, "<FISHEYEPANO MODE=\"2\" DRAW_GUIDES=\"0\" FEATHER=\"10\">", false,
       {180, 180}, {0, 0}, {{40, 160}}, {{140, 200}, {0, 60}}, 0, 0.5f},
      {"align yuva8", BC_YUVA8888, "<FISHEYEPANO MODE=\"2\" DRAW_GUIDES=\"0\" ROTATE_Z_1=\"90\">",
       false, {180, 180}, {0, 90}, {{50, 150}}, {{150, 200}, {0, 50}}, 0, 0.5f},
  };
  const int w = 200, h = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto in = ramp(w, h, k.model);
    auto out = run(in.get(), k.keyframe);
    RefEye e0{1, k.fov[0], k.rotate_z[0], 100, 50, 50, 50, band(w, k.runs0)};
    RefEye e1{1, k.fov[1], k.rotate_z[1], 200, 50, 150, 50, band(w, k.runs1, k.eye1_weight)};
    if (k.feather_w) {
      const int f = k.feather_w, left = 140, right = 260;
      for (int x = left; x < left + f; x++) e1.weights[x % w] = (float)(x - left) / f;
      for (int x = right - f; x < right; x++) e1.weights[x % w] = (float)(right - x) / f;
    }
    auto expected = reckon(in.get(), {e0, e1}, k.linear);
    const bool is_float = k.model == BC_RGBA_FLOAT;
    EXPECT_LE(max_difference(out.get(), expected.get()), is_float ? 1e-5 : (k.linear ? 1 : 0));
  }
}

// Float ramps give the source position itself: red is x, green is y.
TEST_F(FisheyePanoTest, TheAxisTheScaleAndTheTurn) {
  const int w = 200, h = 100;
  VFrame in(w, h, BC_RGB_FLOAT);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double v[3] = {(double)x, (double)y, 1};
      set_pixel(&in, x, y, v);
    }
  auto at = [&](const VFrame* f, int x, int y) {
    double v[4];
    get_pixel(f, x, y, v);
    return std::make_pair(v[0], v[1]);
  };
  for (const char* turn : {"0", "37", "-120", "90"}) {
    SCOPED_TRACE(turn);
    const std::string key = std::string("<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" ROTATE_Z_0=\"") +
                            turn + "\">";
    auto out = run(&in, key);
    // The axis pixel takes the lens centre exactly, whatever the turn.
    EXPECT_EQ(at(out.get(), 100, 50), std::make_pair(50.0, 50.0));
    // Column 0 lies 360 degrees from eye 1's axis: eye 1's lens centre.
    auto [x0, y0] = at(out.get(), 0, 50);
    EXPECT_NEAR(x0, 150, 1e-3);
    EXPECT_NEAR(y0, 50, 1e-3);
  }
  // fov 180: h/4 right of and below the axis is h/4 from the lens centre.
  auto out = run(&in, "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" ROTATE_Z_0=\"0\">");
  auto [rx, ry] = at(out.get(), 125, 50);
  EXPECT_NEAR(rx, 75, 1e-3);
  EXPECT_NEAR(ry, 50, 1e-3);
  auto [bx, by] = at(out.get(), 100, 75);
  EXPECT_NEAR(bx, 50, 1e-3);
  EXPECT_NEAR(by, 75, 1e-3);
  // fov 90 doubles the distance.
  out = run(&in, "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FOV_0=\"90\">");
  EXPECT_NEAR(at(out.get(), 110, 50).first, 70, 1e-3);
  // Turned 90 degrees, the pixel right of the axis looks above the centre.
  out = run(&in, "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FOV_0=\"180\" ROTATE_Z_0=\"90\">");
  auto [ux, uy] = at(out.get(), 110, 50);
  EXPECT_NEAR(ux, 50, 1e-3);
  EXPECT_NEAR(uy, 40, 1e-3);
}

TEST_F(FisheyePanoTest, TheLastColumnAndRowAreNeverSampled) {
  const int w = 200, h = 100;
  VFrame in(w, h, BC_RGBA8888);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double edge = x == w - 1 || y == h - 1 ? 250 : 60;
      const double v[4] = {edge, edge, edge, 255};
      set_pixel(&in, x, y, v);
    }
  // Nearest sampling shows what is sampled: the edge never is.
  {
    auto out = run(&in, "<FISHEYEPANO DRAW_GUIDES=\"0\" MODE=\"2\" ENABLED_0=\"0\">");
    int sampled = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double v[4];
        get_pixel(out.get(), x, y, v);
        EXPECT_LE(v[0], 60) << x << "," << y;
        sampled += v[0] > 0;
      }
    EXPECT_GT(sampled, w * h / 4);
  }
}

TEST_F(FisheyePanoTest, AlignOnlyTruncatesTheHalfAndHalfMix) {
  // Both axes on the middle column: eye 0 looks at (50, 50), eye 1 at
  // (150, 50) for the same output pixel.
  VFrame in(200, 100, BC_RGB888);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 200; x++) {
      const double v[3] = {x < 100 ? 100.0 : 101.0, 0, 0};
      set_pixel(&in, x, y, v);
    }
  auto out = run(&in, "<FISHEYEPANO MODE=\"2\" DRAW_GUIDES=\"0\" ROTATE_X_1=\"50\">");
  double v[3];
  get_pixel(out.get(), 100, 50, v);
  EXPECT_EQ(v[0], 100);  // 100.5 truncated
  out = run(&in, "<FISHEYEPANO MODE=\"2\" DRAW_GUIDES=\"0\" ROTATE_X_1=\"50\" ENABLED_0=\"0\">");
  get_pixel(out.get(), 100, 50, v);
  EXPECT_EQ(v[0], 101);  // a lone eye 1 at full strength
}

TEST_F(FisheyePanoTest, DoNothingCopiesAndSixteenBitGivesTheClearedFrame) {
  auto in = ramp(64, 32, BC_RGBA8888);
  auto out = run(in.get(), "<FISHEYEPANO MODE=\"0\" DRAW_GUIDES=\"0\">");
  EXPECT_EQ(max_difference(out.get(), in.get()), 0);
  for (int model : {BC_RGB161616, BC_RGBA16161616, BC_YUV161616, BC_YUVA16161616}) {
    auto sixteen = ramp(64, 32, model);
    VFrame cleared(64, 32, model);
    cleared.clear_frame();
    for (const char* mode : {"1", "2"}) {
      auto result =
          run(sixteen.get(), std::string("<FISHEYEPANO DRAW_GUIDES=\"0\" MODE=\"") + mode + "\">");
      EXPECT_EQ(max_difference(result.get(), &cleared), 0) << model << " " << mode;
    }
  }
}

TEST_F(FisheyePanoTest, OneAndNineClientsGiveTheSameFrame) {
  auto in = ramp(160, 90, BC_RGBA8888);
  for (const char* key : {"<FISHEYEPANO MODE=\"1\" FEATHER=\"8\">", "<FISHEYEPANO MODE=\"2\">"}) {
    SCOPED_TRACE(key);
    TestHost one, nine;
    one.create(new_plugin);
    nine.create(new_plugin);
    one.set_processors(0);
    nine.set_processors(8);
    VFrame a(160, 90, BC_RGBA8888), b(160, 90, BC_RGBA8888);
    for (TestHost* h : {&one, &nine}) {
      h->set_default_keyframe(key);
      h->set_input(in.get());
    }
    one.process(&a);
    nine.process(&b);
    EXPECT_EQ(max_difference(&a, &b), 0);
  }
}

// -- the guides ----------------------------------------------------------------------

TEST_F(FisheyePanoTest, GuidesDrawTheCirclesAndTheBandEnds) {
  VFrame in(200, 100, BC_RGB888);
  in.clear_frame();
  auto out = run(&in, "<FISHEYEPANO MODE=\"0\">");
  auto white = [&](int x, int y) {
    double v[3];
    get_pixel(out.get(), x, y, v);
    return v[0] == 255 && v[1] == 255 && v[2] == 255;
  };
  for (int y = 0; y < 100; y++) {
    EXPECT_TRUE(white(50, y)) << y;   // eye 0's band ends, shared by eye 1
    EXPECT_TRUE(white(150, y)) << y;
    // No line at the axis (the two circles touch there on the middle rows).
    if (y < 30 || y > 70) { EXPECT_FALSE(white(100, y)) << y; }
  }
  EXPECT_TRUE(white(0, 50));   // eye 0's circle: radius 50 about (50, 50)
  EXPECT_TRUE(white(100, 50));
  EXPECT_FALSE(white(120, 50));
  EXPECT_FALSE(white(25, 50));  // inside the circle
}

// -- the window ----------------------------------------------------------------------

TEST_F(FisheyePanoTest, WindowWritesTheFields) {
  host.set_default_keyframe("<FISHEYEPANO MODE=\"7\">");
  auto* gui = static_cast<FisheyePanoGUI*>(host.open_window());
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->get_w(), 640);
  EXPECT_STREQ(gui->mode->get_text(), "Equirectangular");  // 7 has no name
  gui->mode->user_select("Align only");
  EXPECT_EQ(client->config.mode, 2);
  gui->mode->set_text("no such mode");
  gui->mode->handle_event();
  EXPECT_EQ(client->config.mode, 1);

  gui->feather_text->user_type("75");
  EXPECT_FLOAT_EQ(client->config.feather, 75);
  EXPECT_FLOAT_EQ(gui->feather_slider->get_value(), 75);
  EXPECT_FLOAT_EQ(gui->feather_slider->get_max(), 100);

  gui->sliders[FisheyePanoGUI::ROTATE_X][1]->user_move(30);
  EXPECT_FLOAT_EQ(client->config.rotate_x[1], 30);
  EXPECT_FLOAT_EQ(client->config.rotate_x[0], 50);
  EXPECT_NEAR(std::stod(gui->texts[FisheyePanoGUI::ROTATE_X][1]->get_text()), 30, 1e-4);
  gui->enabled[1]->user_toggle();
  EXPECT_EQ(client->config.enabled[1], 0);
  EXPECT_EQ(host.get_server()->configure_changes, 5);

  // update_gui writes the widgets only on a change, under the window lock.
  host.set_default_keyframe("<FISHEYEPANO FOV_0=\"120\">");
  client->update_gui();
  EXPECT_STREQ(gui->get_last_lock_title(), "FisheyePanoMain::update_gui");
  EXPECT_FLOAT_EQ(gui->sliders[FisheyePanoGUI::FOV][0]->get_value(), 120);
  const int locks = gui->get_lock_count();
  client->update_gui();
  EXPECT_EQ(gui->get_lock_count(), locks);
}

// -- the kept maps -------------------------------------------------------------------

// A client on a host of its own, drawing frames with the positions reckoned
// afresh (keep_map false, the reference) or from its kept maps in a form.
struct Drawer {
  explicit Drawer(bool keep_map, VectorTier tier = VectorTier::Base) {
    client = static_cast<FisheyePanoMain*>(host.create(new_plugin));
    client->keep_map = keep_map;
    client->tier = tier;
  }
  std::unique_ptr<VFrame> draw(const VFrame* in, const std::string& keyframe,
                               int64 position = 0) {
    client->config = FisheyePanoConfig();
    if (!keyframe.empty()) host.set_default_keyframe(keyframe.c_str());
    host.set_input(in);
    auto out = std::make_unique<VFrame>(in->get_w(), in->get_h(), in->get_color_model());
    EXPECT_EQ(host.process(out.get(), position), 0);
    return out;
  }
  TestHost host;
  FisheyePanoMain* client = nullptr;
};

// The kept-map forms this processor runs: pixel by pixel, and eight pixels
// a step where it has AVX2 (the widest tier falls to that one here).
std::vector<std::pair<const char*, VectorTier>> map_forms() {
  std::vector<std::pair<const char*, VectorTier>> forms = {{"map pixel by pixel", VectorTier::Base}};
  if (avx2_usable()) forms.push_back({"map eight a step", VectorTier::Avx2});
  return forms;
}

const int kMapModels[] = {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT};

// Random pixels (every byte value in the 8-bit models; in float ones now
// and then no number, an infinity or a huge value).
std::unique_ptr<VFrame> noise(int w, int h, int model, uint32_t seed) {
  static const float far[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -1e30f, 3e38f};
  auto f = std::make_unique<VFrame>(w, h, model);
  fill_noise(f.get(), seed, far, 4, 16);
  return f;
}

// Every form from the kept maps gives the reference's frame bit for bit,
// over widths on both sides of the eight-pixel step, a long row and frames
// of the usual shape; each form's client keeps its maps from one frame to
// the next, across the changes of size, model and setting between them.
TEST(FisheyePanoMapTest, FormsFromTheKeptMapsGiveTheReferenceFrame) {
  const char* keyframes[] = {
      "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\">",
      "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FEATHER=\"10\" FOV_0=\"200\" ROTATE_Z_0=\"20\" "
      "ROTATE_Z_1=\"-35\" CENTER_Y_1=\"40\" ROTATE_Y_0=\"45\">",
      "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FOV_1=\"120\" FEATHER=\"25\" ROTATE_X_0=\"30\" "
      "ROTATE_X_1=\"70\" RADIUS_0=\"60\">",
      "<FISHEYEPANO MODE=\"2\" DRAW_GUIDES=\"0\" FEATHER=\"10\" ROTATE_Z_1=\"90\" FOV_0=\"150\">",
      "<FISHEYEPANO MODE=\"2\" DRAW_GUIDES=\"0\" ENABLED_0=\"0\" CENTER_X_1=\"60\">",
      // The axis looks at the input's first pixel: taps at its first byte.
      "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" CENTER_X_0=\"0\" CENTER_Y_0=\"0\">",
  };
  std::vector<std::pair<int, int>> sizes;
  for (int w = 1; w <= 40; w++) sizes.push_back({w, w % 2 ? 9 : 14});
  sizes.insert(sizes.end(), {{1920, 6}, {67, 41}, {200, 100}});
  Drawer reference(false);
  std::vector<std::unique_ptr<Drawer>> drawers;
  for (auto [name, tier] : map_forms()) drawers.push_back(std::make_unique<Drawer>(true, tier));
  uint32_t seed = 1;
  for (auto [w, h] : sizes)
    for (int model : kMapModels) {
      auto in = noise(w, h, model, seed++);
      for (const char* keyframe : keyframes) {
        auto expected = reference.draw(in.get(), keyframe);
        for (size_t f = 0; f < drawers.size(); f++) {
          std::string where;
          auto out = drawers[f]->draw(in.get(), keyframe);
          EXPECT_TRUE(same_pixel_bits(out.get(), expected.get(), &where))
              << map_forms()[f].first << ", " << w << "x" << h << " model " << model << " "
              << keyframe << " at " << where;
        }
      }
    }
}

// The maps are kept while the size and the settings that move the positions
// stay (a change of model or of the weights alone keeps them), made anew for
// each change and back, and every frame is the reference's.
TEST(FisheyePanoMapTest, MapsAreKeptUntilTheSizeOrASettingMovesThem) {
  const std::string a = "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\">";
  const std::string fov0 = "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FOV_0=\"170\">";
  const std::string turn1 = "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" ROTATE_Z_1=\"-0.5\">";
  const std::string centre0 = "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" CENTER_Y_0=\"45\">";
  const std::string horizon1 = "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" ROTATE_Y_1=\"55\">";
  const std::string feather = "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FEATHER=\"10\">";
  // Align only halves eye 1's weight over the same columns.
  const std::string align = "<FISHEYEPANO MODE=\"2\" DRAW_GUIDES=\"0\">";
  struct Step {
    const std::string& keyframe;
    int w, h, model;
    bool remade[2];
  };
  const Step steps[] = {
      {a, 160, 90, BC_RGBA8888, {true, true}},     {a, 160, 90, BC_RGBA8888, {false, false}},
      {fov0, 160, 90, BC_RGBA8888, {true, false}}, {a, 160, 90, BC_RGBA8888, {true, false}},
      {turn1, 160, 90, BC_RGBA8888, {false, true}}, {a, 160, 90, BC_RGBA8888, {false, true}},
      {centre0, 160, 90, BC_RGBA8888, {true, false}}, {horizon1, 160, 90, BC_RGBA8888, {true, true}},
      {a, 160, 90, BC_RGBA8888, {false, true}},
      {a, 160, 90, BC_RGB_FLOAT, {false, false}},  {align, 160, 90, BC_RGB_FLOAT, {false, false}},
      {a, 120, 90, BC_RGB_FLOAT, {true, true}},
      // One row more moves no position of the rows there were.
      {a, 120, 91, BC_RGB_FLOAT, {true, true}},    {feather, 120, 90, BC_YUV888, {true, true}},
      {feather, 120, 90, BC_YUV888, {false, false}}, {a, 160, 90, BC_YUVA8888, {true, true}},
  };
  Drawer reference(false);
  for (auto [name, tier] : map_forms()) {
    SCOPED_TRACE(name);
    Drawer kept(true, tier);
    int generation[2] = {kept.client->maps[0].generation, kept.client->maps[1].generation};
    int n = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE(testing::Message() << "step " << n++ << " " << s.keyframe);
      auto in = noise(s.w, s.h, s.model, 40 + n);
      auto out = kept.draw(in.get(), s.keyframe);
      std::string where;
      EXPECT_TRUE(same_pixel_bits(out.get(), reference.draw(in.get(), s.keyframe).get(), &where))
          << where;
      for (int eye = 0; eye < 2; eye++) {
        EXPECT_EQ(kept.client->maps[eye].generation != generation[eye], s.remade[eye]) << eye;
        generation[eye] = kept.client->maps[eye].generation;
      }
    }
  }
}

// Keyframed settings that move with every frame make the maps anew for
// each; stepping back to a frame gives it again.
TEST(FisheyePanoMapTest, KeyframesThatMoveEveryFrameRemakeTheMaps) {
  const char* first = "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FOV_1=\"150\" CENTER_X_0=\"20\">";
  const char* last =
      "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FOV_1=\"210\" CENTER_X_0=\"30\" ROTATE_Z_0=\"40\" "
      "FEATHER=\"12\">";
  Drawer reference(false);
  std::vector<std::unique_ptr<Drawer>> drawers;
  for (auto [name, tier] : map_forms()) drawers.push_back(std::make_unique<Drawer>(true, tier));
  reference.host.add_keyframe(0, first);
  reference.host.add_keyframe(6, last);
  for (auto& d : drawers) {
    d->host.add_keyframe(0, first);
    d->host.add_keyframe(6, last);
  }
  auto in = noise(96, 54, BC_RGBA8888, 99);
  for (int64 position : {0, 1, 2, 3, 6, 2}) {
    auto expected = reference.draw(in.get(), "", position);
    for (size_t f = 0; f < drawers.size(); f++) {
      std::string where;
      EXPECT_TRUE(same_pixel_bits(drawers[f]->draw(in.get(), "", position).get(), expected.get(),
                                  &where))
          << map_forms()[f].first << " at position " << position << ": " << where;
    }
  }
}

}  // namespace
