#include "yuveffect.h"

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <vector>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

std::string keyframe(float y, float u, float v) {
  char text[120];
  snprintf(text, sizeof(text), "<YUV Y=\"%g\" U=\"%g\" V=\"%g\"></YUV>", y, u, v);
  return text;
}

class YUVHost : public ::testing::Test {
 protected:
  void SetUp() override { client = static_cast<YUVEffect*>(th.create(new_plugin)); }
  // One pixel in a separate output frame.
  std::vector<double> run(int model, std::vector<double> pixel, float y, float u, float v) {
    th.add_keyframe(0, keyframe(y, u, v).c_str());
    auto input = solid_frame(4, 3, model, pixel.data());
    VFrame output(4, 3, model);
    EXPECT_EQ(th.process_realtime(input.get(), &output), 0);
    std::vector<double> out(4);
    get_pixel(&output, 3, 2, out.data());
    out.resize(KT_CModels::components(model));
    return out;
  }
  TestHost th;
  YUVEffect* client = nullptr;
};

TEST(YUVFactors, FollowTheTable) {
  const float settings[] = {-100, -50, 0, 25, 50, 100};
  const float luma[] = {0, 0.5f, 1, 1.25f, 1.5f, 2};
  const float chroma[] = {0, 0.5f, 1, 2, 3, 5};
  for (int i = 0; i < 6; i++) {
    YUVConfig config;
    config.y = config.u = config.v = settings[i];
    float fy, fu, fv;
    yuv_factors(config, fy, fu, fv);
    EXPECT_FLOAT_EQ(fy, luma[i]) << settings[i];
    EXPECT_FLOAT_EQ(fu, chroma[i]) << settings[i];
    EXPECT_FLOAT_EQ(fv, chroma[i]) << settings[i];
  }
}

TEST_F(YUVHost, ClientDefaults) {
  EXPECT_EQ(client->is_realtime(), 1);
  EXPECT_STREQ(client->plugin_title(), "YUV");
  EXPECT_EQ(client->config.y, 0.0f);
  EXPECT_EQ(client->config.u, 0.0f);
  EXPECT_EQ(client->config.v, 0.0f);
}

struct PixelCase {
  const char* name;
  int model;
  std::vector<double> in;
  float y, u, v;
  std::vector<double> out;
};

class YUVPixels : public YUVHost, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(YUVPixels, GiveTheExpectedPixel) {
  const PixelCase& c = GetParam();
  std::vector<double> out = run(c.model, c.in, c.y, c.u, c.v);
  const double tolerance = KT_CModels::is_float(c.model) ? 1e-5 : 0;
  for (size_t i = 0; i < out.size(); i++) EXPECT_NEAR(out[i], c.out[i], tolerance) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Models, YUVPixels,
    ::testing::Values(
        // (12 x 5) + 0.5 = 60.5 gives 60.
        PixelCase{"U times five", BC_YUV888, {100, 140, 128}, 0, 100, 0, {100, 188, 128}},
        // (-28 x 0.5) + 0.5 = -13.5 truncates to -13.
        PixelCase{"V halved", BC_YUV888, {100, 128, 100}, 0, 0, -50, {100, 128, 115}},
        PixelCase{"Y clamps", BC_YUVA8888, {200, 128, 128, 9}, 50, 0, 0, {255, 128, 128, 9}},
        PixelCase{"chroma removed", BC_YUV888, {90, 7, 250}, 0, -100, -100, {90, 128, 128}},
        PixelCase{"luma removed", BC_YUV161616, {40000, 1000, 60000}, -100, -100, -100,
                  {0, 32768, 32768}},
        PixelCase{"16-bit alpha kept", BC_YUVA16161616, {30000, 32768 + 1000, 32768, 4321}, 0, 25,
                  0, {30000, 32768 + 2000, 32768, 4321}},
        PixelCase{"grey RGB stays grey", BC_RGB888, {77, 77, 77}, 0, 60, -60, {77, 77, 77}},
        PixelCase{"RGB luma doubles", BC_RGBA8888, {50, 50, 50, 123}, 100, 0, 0, {100, 100, 100, 123}},
        PixelCase{"16-bit RGB luma", BC_RGB161616, {1000, 1000, 1000}, -50, 0, 0, {500, 500, 500}},
        PixelCase{"float keeps out-of-range values", BC_RGBA_FLOAT, {0.8, 0.8, 0.8, 0.3}, 100, 0,
                  0, {1.6, 1.6, 1.6, 0.3}},
        PixelCase{"unknown model copied", BC_A8, {61}, 50, 50, 50, {61}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; p++) name += isalnum((unsigned char)*p) ? *p : '_';
      return name;
    });

TEST_F(YUVHost, RgbChromaGoesThroughTheHostsConversion) {
  // Pure red with its chroma halved lies between red and its grey.
  std::vector<double> out = run(BC_RGB888, {255, 0, 0}, 0, -50, -50);
  int y, u, v, r, g, b;
  YUV::yuv.rgb_to_yuv_8(255, 0, 0, y, u, v);
  YUV::yuv.yuv_to_rgb_8(r, g, b, y, (int)((u - 128) * 0.5f + 0.5f) + 128,
                        (int)((v - 128) * 0.5f + 0.5f) + 128);
  EXPECT_EQ(out, (std::vector<double>{(double)r, (double)g, (double)b}));
  EXPECT_GT(out[1], 0);
  EXPECT_LT(out[0], 255);
}

TEST_F(YUVHost, NothingToScaleCopiesOnlyBetweenDistinctFrames) {
  VFrame input(8, 5, BC_RGBA8888), output(8, 5, BC_RGBA8888);
  fill_pattern(&input, 3);
  fill_pattern(&output, 4);
  th.add_keyframe(0, keyframe(0.0009f, -0.0009f, 0).c_str());
  th.process_realtime(&input, &output);
  EXPECT_TRUE(output.equals(&input));

  // One frame: nothing is written (the frame is the same bytes as before).
  VFrame same(8, 5, BC_RGBA8888);
  fill_pattern(&same, 5);
  VFrame before(8, 5, BC_RGBA8888);
  before.copy_from(&same);
  th.process_realtime(&same, &same);
  EXPECT_TRUE(same.equals(&before));

  // Through the host's frame step (its own input frame, then this output).
  th.set_input(&input);
  VFrame frame(8, 5, BC_RGBA8888);
  th.process(&frame, 0);
  EXPECT_TRUE(frame.equals(&input));
}

TEST_F(YUVHost, ScalesInPlaceAndIntoAnOutputOfAnotherModel) {
  th.add_keyframe(0, keyframe(0, 100, 0).c_str());
  double px[3] = {100, 140, 128};
  auto frame = solid_frame(3, 2, BC_YUV888, px);
  th.process_realtime(frame.get(), frame.get());
  double out[4];
  get_pixel(frame.get(), 2, 1, out);
  EXPECT_EQ(out[1], 188);

  auto input = solid_frame(3, 2, BC_YUV888, px);
  VFrame wide(3, 2, BC_YUVA16161616);
  th.process_realtime(input.get(), &wide);
  get_pixel(&wide, 2, 1, out);
  EXPECT_NEAR(out[1], 32768 + (140 * 257 - 32768) * 5, 5 * 257);
  EXPECT_EQ(out[3], 65535);
}

TEST_F(YUVHost, DescribesAndSetsByName) {
  client->config.u = -12.5f;
  PluginParamSet set;
  EXPECT_EQ(client->describe_params(set), 1);
  ASSERT_EQ(set.params.size(), 3u);
  ASSERT_EQ(set.controls.size(), 4u);
  const char* names[] = {"y", "u", "v"};
  const char* labels[] = {"Y", "U", "V"};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(set.params[i].name, names[i]);
    EXPECT_EQ(set.params[i].label, labels[i]);
    EXPECT_EQ(set.params[i].type, "float");
    EXPECT_EQ(set.params[i].min, -100);
    EXPECT_EQ(set.params[i].max, 100);
    EXPECT_EQ(set.params[i].default_value, "0");
    EXPECT_EQ(set.controls[i].kind, "slider");
    EXPECT_EQ(set.controls[i].group, "YUV");
    EXPECT_EQ(set.controls[i].hints, "decimals=2;step=0.1");
    EXPECT_EQ(set.controls[i].params, std::vector<std::string>{names[i]});
  }
  EXPECT_EQ(set.params[1].value, "-12.5");
  EXPECT_EQ(set.controls[3].kind, "action");
  EXPECT_EQ(set.controls[3].params, std::vector<std::string>{"reset"});
  // The group passes through the translator here.
  PluginParamSet translated = yuv_describe(0, 0, 0, [](const char* t) -> const char* {
    return std::string(t) == "YUV" ? "YUV!" : t;
  });
  EXPECT_EQ(translated.controls[0].group, "YUV!");

  std::string error;
  EXPECT_EQ(client->set_param("u", "250", error), 0);
  EXPECT_EQ(client->config.u, 100.0f);
  EXPECT_EQ(client->set_param("y", "abc", error), 0);
  EXPECT_EQ(client->config.y, 0.0f);
  EXPECT_EQ(client->set_param("v", "-30.5", error), 0);
  EXPECT_EQ(client->config.v, -30.5f);
  EXPECT_EQ(client->set_param("U", "1", error), -1);
  EXPECT_EQ(error, "no_such_param: 'U'");
  EXPECT_EQ(client->config.u, 100.0f);
  EXPECT_EQ(client->set_param("reset", "", error), 0);
  EXPECT_EQ(client->config.u, 0.0f);
  EXPECT_EQ(client->config.v, 0.0f);
}

TEST_F(YUVHost, KeyframesInterpolateAndReadBack) {
  th.add_keyframe(0, keyframe(0, -100, 10).c_str());
  th.add_keyframe(4, keyframe(40, 100, 10).c_str());
  th.get_server()->source_position = 1;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_FLOAT_EQ(client->config.y, 10);
  EXPECT_FLOAT_EQ(client->config.u, -50);
  EXPECT_EQ(client->load_configuration(), 0);

  KeyFrame saved;
  client->save_data(&saved);
  EXPECT_STREQ(saved.get_data(), "<YUV Y=\"10\" U=\"-50\" V=\"10\"></YUV>\n");
}

TEST_F(YUVHost, WindowEditsAndRefreshes) {
  auto* window = static_cast<YUVWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->y_text->get_x(), 90);
  EXPECT_EQ(window->u_slider->get_y(), 50);
  EXPECT_EQ(window->v_clr->get_x(), window->y_clr->get_x());
  window->u_text->user_type("150");
  EXPECT_EQ(client->config.u, 100.0f);
  EXPECT_EQ(window->u_slider->get_value(), 100.0f);
  window->v_slider->user_move(-40);
  EXPECT_EQ(client->config.v, -40.0f);
  EXPECT_STREQ(window->v_text->get_text(), "-40.00");
  window->u_clr->user_click();
  EXPECT_EQ(client->config.u, 0.0f);
  EXPECT_EQ(client->config.v, -40.0f);
  window->reset->user_click();
  EXPECT_EQ(client->config.v, 0.0f);
  EXPECT_EQ(th.get_server()->configure_changes, 4);

  std::string error;
  client->set_param("y", "12", error);
  EXPECT_EQ(window->y_slider->get_value(), 12.0f);
  // Unchanged configuration: the widgets are still written.
  th.add_keyframe(0, keyframe(5, 6, 7).c_str());
  client->update_gui();
  window->y_text->update("scribble");
  int locks = window->get_lock_count();
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  EXPECT_STREQ(window->get_last_lock_title(), "YUVEffect::update_gui");
  EXPECT_STREQ(window->y_text->get_text(), "5.00");
}

// Text that is no number ("nan" too) is taken as 0, from set_param and from
// keyframe text alike, and is never written back.
TEST_F(YUVHost, ValuesThatAreNoNumberAreTakenAsZero) {
  std::string error;
  client->config.y = client->config.u = client->config.v = 7;
  for (const char* text : {"nan", "NaN", "-nan", "nan(1)"}) {
    for (const char* name : {"y", "u", "v"}) {
      EXPECT_EQ(client->set_param(name, text, error), 0);
    }
    EXPECT_EQ(client->config.y, 0.0f) << text;
    EXPECT_EQ(client->config.u, 0.0f) << text;
    EXPECT_EQ(client->config.v, 0.0f) << text;
    client->config.y = client->config.u = client->config.v = 7;
  }
  KeyFrame hostile(0, "<YUV Y=\"nan\" U=\"-nan\" V=\"12\"></YUV>");
  client->read_data(&hostile);
  EXPECT_EQ(client->config.y, 0.0f);
  EXPECT_EQ(client->config.u, 0.0f);
  EXPECT_EQ(client->config.v, 12.0f);
  KeyFrame saved;
  client->save_data(&saved);
  EXPECT_STREQ(saved.get_data(), "<YUV Y=\"0\" U=\"0\" V=\"12\"></YUV>\n");
}

// Values far outside the range (keyframe text is not clamped) scale every
// component to the end of its range it is heading for; 0 times inf is no
// number and leaves the component at 0 (or the centre).
struct HugeCase {
  int model;
  std::vector<double> in;
  float y, u, v;
  std::vector<double> out;
  double tolerance;
};

class YUVHugeValues : public YUVHost, public ::testing::WithParamInterface<HugeCase> {};

TEST_P(YUVHugeValues, HoldEveryComponentToItsRange) {
  const HugeCase& c = GetParam();
  std::vector<double> out = run(c.model, c.in, c.y, c.u, c.v);
  for (size_t i = 0; i < out.size(); i++) EXPECT_NEAR(out[i], c.out[i], c.tolerance) << i;
}

const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Hostile, YUVHugeValues,
    ::testing::Values(
        // U above its centre goes up, V below goes down.
        HugeCase{BC_YUV888, {100, 140, 100}, 1e30f, 1e30f, 1e30f, {255, 255, 0}, 0},
        HugeCase{BC_YUV888, {100, 140, 100}, -1e30f, -1e30f, -1e30f, {0, 0, 255}, 0},
        HugeCase{BC_YUVA8888, {0, 128, 128, 9}, kInf, kInf, kInf, {0, 128, 128, 9}, 0},
        HugeCase{BC_YUV888, {100, 140, 100}, kInf, -kInf, kInf, {255, 0, 0}, 0},
        HugeCase{BC_YUV161616, {1000, 40000, 30000}, 1e30f, 1e30f, 1e30f, {65535, 65535, 0}, 0},
        HugeCase{BC_YUVA16161616, {1000, 40000, 30000, 5}, -1e30f, -1e30f, -1e30f,
                 {0, 0, 65535, 5}, 0},
        // RGB (10, 20, 30): U above the centre, V below; Y, U held at 255,
        // V at 0 give R = 255 - 1.402 * 128, G and B past 255.
        HugeCase{BC_RGB888, {10, 20, 30}, 1e30f, 1e30f, 1e30f, {75.5, 255, 255}, 1}));

// Float frames keep every component a number, whatever the keyframe text.
TEST_F(YUVHost, FloatFramesStayFiniteForHostileValues) {
  for (float value : {kInf, -kInf, 1e30f, -1e30f})
    for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      std::vector<double> in = {0.2, 0.5, 0.9, 1};
      in.resize(KT_CModels::components(model));
      for (int which = 0; which < 3; which++) {
        float f[3] = {0, 0, 0};
        f[which] = value;
        const std::vector<double> out = run(model, in, f[0], f[1], f[2]);
        for (double v : out) EXPECT_TRUE(std::isfinite(v)) << value << " " << model << " " << which;
      }
    }
}

}  // namespace

namespace {

// The vector forms the tests compare with the per-pixel form: the widest the
// processor runs, and at most the 256-bit ones (which run where the
// processor has AVX2, also beside the 512-bit ones).
const int kVectorForms[] = {1, 2};

// The vector forms against the per-pixel form: every 8-bit value in every
// component, random 16-bit and float samples, every width to 40 and some
// around the vector steps (4, 8 and 16 pixels, 64 bytes) and a 1920 row, in
// place and into another frame, gentle and hostile factors.
TEST(YUVKernel, VectorAndPerPixelFormsAgree) {
  const float factors[][3] = {{1.2f, 1.4f, 1.4f}, {0.3f, 0.0f, 2.5f}, {10001, 40001, -40001}, {-3, 0.5f, 1}};
  const int models[] = {BC_RGB888,    BC_RGBA8888,  BC_RGB161616, BC_RGBA16161616, BC_YUV888,
                        BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
  uint32_t seed = 5;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int model : models) {
    const int n = KT_CModels::components(model);
    const bool is_float = KT_CModels::is_float(model);
    const int max = (int)KT_CModels::calculate_max(model);
    std::vector<int> widths;
    for (int w = 1; w <= 40; w++) widths.push_back(w);
    for (int w : {63, 64, 65, 256, 259, 1920}) widths.push_back(w);
    for (int w : widths) {
      VFrame input(w, 3, model);
      for (int y = 0; y < 3; y++)
        for (int x = 0; x < w; x++) {
          double p[4];
          for (int c = 0; c < n; c++) {
            if (is_float) p[c] = (next() % 2400) / 2000.0 - 0.1;
            // Row 0 of a 256-wide frame holds every 8-bit value in every
            // component; elsewhere random samples.
            else if (max == 255 && y == 0) p[c] = (x * (2 * c + 1)) % 256;
            else p[c] = next() % (max + 1);
          }
          set_pixel(&input, x, y, p);
        }
      for (const auto& f : factors) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " factors " +
                     std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]));
        VFrame scalar(w, 3, model), vector(w, 3, model), in_place(w, 3, model);
        yuv_process_frame(&input, &scalar, f[0], f[1], f[2], 0);
        for (int use_vector : kVectorForms) {
          SCOPED_TRACE("use_vector " + std::to_string(use_vector));
          yuv_process_frame(&input, &vector, f[0], f[1], f[2], use_vector);
          in_place.copy_from(&input);
          yuv_process_frame(&in_place, &in_place, f[0], f[1], f[2], use_vector);
          ASSERT_TRUE(scalar.equals(&vector));
          ASSERT_TRUE(scalar.equals(&in_place));
        }
      }
    }
  }
}

}  // namespace

namespace {

// Factors of the table below: gentle, removing, the largest the keyframes
// allow, and negative.
const float kKernelFactors[][3] = {{1.2f, 1.4f, 1.4f}, {0.3f, 0.0f, 2.5f}, {10001, 40001, -40001}, {-3, 0.5f, 1}};

// Every 8-bit RGB triple (pixel i holds red i >> 16, green i >> 8 & 255,
// blue i & 255; alpha from a hash of i), through the vector and the
// per-pixel forms, a band of rows at a time.
TEST(YUVKernel, EveryEightBitTripleAgrees) {
  struct Case {
    int model;
    int factors;  // rows of kKernelFactors
  };
  const Case cases[] = {{BC_RGBA8888, 0}, {BC_RGBA8888, 2}, {BC_RGB888, 3}};
  constexpr int w = 4096, band = 512;
  for (const Case& c : cases) {
    const int n = KT_CModels::components(c.model);
    const float* f = kKernelFactors[c.factors];
    SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " factors " + std::to_string(c.factors));
    VFrame input(w, band, c.model), scalar(w, band, c.model), vector(w, band, c.model);
    for (int first = 0; first < 4096; first += band) {
      for (int y = 0; y < band; y++) {
        uint8_t* row = input.get_row(y);
        for (int x = 0; x < w; x++) {
          const uint32_t i = (uint32_t)(first + y) * w + x;
          uint8_t* p = row + x * n;
          p[0] = (uint8_t)(i >> 16), p[1] = (uint8_t)(i >> 8), p[2] = (uint8_t)i;
          if (n == 4) p[3] = (uint8_t)((i * 2654435761u) >> 24);
        }
      }
      yuv_process_frame(&input, &scalar, f[0], f[1], f[2], 0);
      for (int use_vector : kVectorForms) {
        yuv_process_frame(&input, &vector, f[0], f[1], f[2], use_vector);
        ASSERT_TRUE(scalar.equals(&vector)) << "rows from " << first << ", use_vector " << use_vector;
      }
    }
  }
}

// Every 16-bit value in every component (pixel i of the frame's 65536 holds
// i in one component, the others from a hash of it, the component taking
// turns by rows), through the vector and the per-pixel forms.
TEST(YUVKernel, EverySixteenBitValueAgrees) {
  constexpr int w = 512, h = 128;
  for (int model : {BC_RGB161616, BC_RGBA16161616}) {
    const int n = KT_CModels::components(model);
    VFrame input(w, h, model), scalar(w, h, model), vector(w, h, model);
    for (int y = 0; y < h; y++) {
      uint16_t* row = (uint16_t*)input.get_row(y);
      for (int x = 0; x < w; x++) {
        const uint32_t i = (uint32_t)y * w + x, hash = i * 2654435761u;
        for (int c = 0; c < n; c++) row[x * n + c] = (uint16_t)(hash >> (8 * c));
        row[x * n + y % 3] = (uint16_t)i;
      }
    }
    for (int which = 0; which < 4; which++) {
      const float* f = kKernelFactors[which];
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " factors " + std::to_string(which));
      yuv_process_frame(&input, &scalar, f[0], f[1], f[2], 0);
      for (int use_vector : kVectorForms) {
        yuv_process_frame(&input, &vector, f[0], f[1], f[2], use_vector);
        ASSERT_TRUE(scalar.equals(&vector)) << "use_vector " << use_vector;
      }
    }
  }
}

// Random float samples (in and far outside 0 .. 1, signed zeros among
// them) at every width from 1 to 70 pixels, and in frames of several MiB
// whose rows start at many alignments; into another frame and in place.
TEST(YUVKernel, RandomFloatsAgreeAtEveryWidth) {
  uint32_t seed = 11;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto sample = [&]() -> float {
    const uint32_t r = next();
    switch (r % 16) {
      case 0: return 0.0f;
      case 1: return -0.0f;
      case 2: return (float)((int)(next() % 20001) - 10000) / 100.0f;  // far outside the range
      default: return (float)(next() % 1000001) / 1000000.0f * 1.2f - 0.1f;
    }
  };
  struct Size {
    int w, h;
  };
  std::vector<Size> sizes;
  for (int w = 1; w <= 70; w++) sizes.push_back({w, 3});
  // At least 4 MiB of RGB float each.
  for (int w : {1, 5, 17, 31, 1021, 1024, 1027, 1041}) sizes.push_back({w, (5 << 20) / (12 * w) + 1});
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    for (const Size& size : sizes) {
      VFrame input(size.w, size.h, model);
      for (int y = 0; y < size.h; y++) {
        float* row = (float*)input.get_row(y);
        for (int i = 0; i < size.w * n; i++) row[i] = sample();
      }
      // The large frames with the gentle and the negative factors only.
      for (int which = 0; which < 4; which += size.h > 3 ? 3 : 1) {
        const float* f = kKernelFactors[which];
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " factors " + std::to_string(f[0]) + " " + std::to_string(f[1]) +
                     " " + std::to_string(f[2]));
        VFrame scalar(size.w, size.h, model), vector(size.w, size.h, model), in_place(size.w, size.h, model);
        yuv_process_frame(&input, &scalar, f[0], f[1], f[2], 0);
        for (int use_vector : kVectorForms) {
          SCOPED_TRACE("use_vector " + std::to_string(use_vector));
          yuv_process_frame(&input, &vector, f[0], f[1], f[2], use_vector);
          in_place.copy_from(&input);
          yuv_process_frame(&in_place, &in_place, f[0], f[1], f[2], use_vector);
          ASSERT_TRUE(scalar.equals(&vector));
          ASSERT_TRUE(scalar.equals(&in_place));
        }
      }
    }
  }
}

}  // namespace

namespace {

// 8-bit YUV frames whose rows follow each other without a gap are scaled as
// one run of pixels, others row by row: frames with gaps between their rows
// (and pairs of one of each kind, and in place) give the per-pixel form's
// pixels, and the gaps are left as they were.
TEST(YUVKernel, YuvRowsWithAndWithoutGapsAgree) {
  uint32_t seed = 3;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const float f[3] = {1.2f, 1.4f, 0.3f};
  for (int model : {BC_YUV888, BC_YUVA8888}) {
    const int n = KT_CModels::components(model);
    // Widths whose rows need no padding (16-byte rows), one of them not a
    // whole number of 64-pixel steps.
    for (int w : {64, 112}) {
      const int h = 5;
      const long packed = (long)w * n, gapped = packed + 16;
      VFrame plain(w, h, model), with_gaps(w, h, model, gapped);
      ASSERT_EQ(plain.get_bytes_per_line(), packed);
      ASSERT_EQ(with_gaps.get_bytes_per_line(), gapped);
      for (int y = 0; y < h; y++)
        for (long i = 0; i < packed; i++) plain.get_row(y)[i] = with_gaps.get_row(y)[i] = (uint8_t)next();
      VFrame expected(w, h, model);
      yuv_process_frame(&plain, &expected, f[0], f[1], f[2], 0);
      auto same_pixels = [&](VFrame& got) {
        for (int y = 0; y < h; y++)
          for (long i = 0; i < packed; i++)
            if (got.get_row(y)[i] != expected.get_row(y)[i]) return false;
        return true;
      };
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w));
      VFrame out_plain(w, h, model), out_gapped(w, h, model, gapped);
      // The gaps of the output hold a mark that must stay.
      for (int y = 0; y < h; y++)
        for (long i = packed; i < gapped; i++) out_gapped.get_row(y)[i] = 0x5a;
      yuv_process_frame(&plain, &out_plain, f[0], f[1], f[2], 1);
      EXPECT_TRUE(same_pixels(out_plain));
      yuv_process_frame(&with_gaps, &out_gapped, f[0], f[1], f[2], 1);
      EXPECT_TRUE(same_pixels(out_gapped));
      for (int y = 0; y < h; y++)
        for (long i = packed; i < gapped; i++) ASSERT_EQ(out_gapped.get_row(y)[i], 0x5a) << "row " << y;
      VFrame mixed(w, h, model, gapped);
      yuv_process_frame(&plain, &mixed, f[0], f[1], f[2], 1);
      EXPECT_TRUE(same_pixels(mixed));
      yuv_process_frame(&with_gaps, &out_plain, f[0], f[1], f[2], 1);
      EXPECT_TRUE(same_pixels(out_plain));
      yuv_process_frame(&with_gaps, &with_gaps, f[0], f[1], f[2], 1);
      EXPECT_TRUE(same_pixels(with_gaps));
      yuv_process_frame(&plain, &plain, f[0], f[1], f[2], 1);
      EXPECT_TRUE(same_pixels(plain));
    }
  }
}

}  // namespace
