#include "gradewheels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "theme.h"
#include "vectorforms.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

int attributes(const char* text) {
  int n = 0;
  for (const char* p = text; (p = strchr(p, '=')); p++) n++;
  return n;
}

// The midtone weight in its closed forms.
double weight_up(double u) { return 8 * u * (1 - u) / (8 * u + 1); }
double weight_down(double u) { return 8 * u * (1 - u) / (9 - 8 * u); }

class GradewheelsTest : public ::testing::Test {
 protected:
  GradewheelsMain* make(int processors = 1) {
    th.set_processors(processors);
    return plugin = static_cast<GradewheelsMain*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  std::unique_ptr<VFrame> run(const VFrame* input, int64 position = 0) {
    th.set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    EXPECT_EQ(th.process(out.get(), position), 0);
    return out;
  }
  TestHost th;
  GradewheelsMain* plugin = nullptr;
};

TEST_F(GradewheelsTest, KeyframesAndDefaults) {
  plugin->config.hue_x[1] = 0.25f;
  plugin->copy_to_all_flag[2] = 1;
  plugin->w = 640;
  KeyFrame keyframe;
  plugin->save_data(&keyframe);
  EXPECT_EQ(attributes(keyframe.get_data()), 12);
  EXPECT_EQ(strstr(keyframe.get_data(), "COPY_TO_ALL"), nullptr);

  th.get_server()->reading_defaults = 1;
  KeyFrame defaults;
  plugin->save_data(&defaults);
  EXPECT_EQ(attributes(defaults.get_data()), 17);
  plugin->copy_to_all_flag[2] = 0;
  plugin->w = 1;
  plugin->read_data(&defaults);
  EXPECT_EQ(plugin->copy_to_all_flag[2], 1);
  EXPECT_EQ(plugin->w, 640);
  th.get_server()->reading_defaults = 0;

  // A keyframe leaves the interface state alone; missing fields keep theirs;
  // values are taken as they are.
  KeyFrame partial(0, "<GRADEWHEELS HUE_X_0=\"3\" HUE_Y_0=\"4\" COPY_TO_ALL_2=\"0\" W=\"9\">"
                      "</GRADEWHEELS>");
  plugin->read_data(&partial);
  EXPECT_EQ(plugin->config.hue_x[0], 3.0f);
  EXPECT_EQ(plugin->config.hue_x[1], 0.25f);
  EXPECT_EQ(plugin->copy_to_all_flag[2], 1);
  EXPECT_EQ(plugin->w, 640);
}

TEST_F(GradewheelsTest, PositionsAndInterpolation) {
  GradewheelsConfig c;
  c.hue_x[0] = 3, c.hue_y[0] = 4;
  c.hue_x[1] = 1, c.hue_y[1] = 0;
  c.hue_x[2] = 0, c.hue_y[2] = -1;
  c.boundaries();
  EXPECT_NEAR(c.hue_x[0], 0.6f, 1e-6);
  EXPECT_NEAR(c.hue_y[0], 0.8f, 1e-6);
  EXPECT_EQ(c.hue_x[1], 1.0f);
  EXPECT_EQ(c.hue_y[2], -1.0f);

  GradewheelsConfig a, b, out;
  a.hue_x[1] = 1;
  b.hue_x[1] = -1;
  out.interpolate(a, b, 10, 20, 15);
  EXPECT_EQ(out.hue_x[1], 0.0f);
  EXPECT_EQ(out.hue_y[1], 0.0f);

  GradewheelsConfig d;
  d.value[2] = 0.0009f;
  EXPECT_TRUE(d.equivalent(a) == 0);  // a has hue_x[1] = 1
  GradewheelsConfig e;
  EXPECT_TRUE(d.equivalent(e));
}

TEST_F(GradewheelsTest, FactorsAndWeights) {
  const float k = 0.7071065623731627f;
  struct Case {
    float x, y, red, green, blue;
  } cases[] = {
      {0, -1, 1, -0.8478f, -0.8478f},
      {-k, k, -0.8478f, 1, -0.4142f},
      {k, k, -0.8478f, -0.4142f, 1},
      {0, -0.5f, 0.5f, -0.399f, -0.399f},
  };
  for (const Case& c : cases) {
    float r, g, b;
    GradewheelsMain::calculate_factors(&r, &g, &b, c.x, c.y);
    EXPECT_NEAR(r, c.red, 2e-4) << c.x << "," << c.y;
    EXPECT_NEAR(g, c.green, 2e-4) << c.x << "," << c.y;
    EXPECT_NEAR(b, c.blue, 2e-4) << c.x << "," << c.y;
  }
  float r, g, b;
  GradewheelsMain::calculate_factors(&r, &g, &b, 0, 0);
  EXPECT_EQ(r, 0.0f);
  EXPECT_NEAR(g, 2.98e-7, 0.01e-7);
  EXPECT_EQ(g, b);

  for (double u : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0}) {
    EXPECT_NEAR(GradewheelsMain::midtone_weight((float)u, 0.5f), weight_up(u), 1e-6) << u;
    EXPECT_NEAR(GradewheelsMain::midtone_weight((float)u, -0.5f), weight_down(u), 1e-6) << u;
  }
  EXPECT_NEAR(GradewheelsMain::midtone_weight(0.5f, 1), 0.4, 1e-7);
  EXPECT_NEAR(GradewheelsMain::midtone_weight(0.25f, 1), 0.5, 1e-7);
  EXPECT_NEAR(GradewheelsMain::midtone_weight(0.75f, -1), 0.5, 1e-7);
  // Beyond the ends the weight is that of the ends: no pole is reached.
  EXPECT_EQ(GradewheelsMain::midtone_weight(1.125f, -1), 0.0);
  EXPECT_EQ(GradewheelsMain::midtone_weight(-0.125f, 1), 0.0);
  EXPECT_EQ(GradewheelsMain::apply_ranges(1.125f, 0, -1, 0), 1.0f);

  // Worked values.
  EXPECT_NEAR(GradewheelsMain::apply_ranges(0.5f, 0.2f, 0, 0), 0.6f, 1e-6);
  EXPECT_NEAR(GradewheelsMain::apply_ranges(0.5f, 0, 0.5f, 0), 0.7f, 1e-6);
  EXPECT_NEAR(GradewheelsMain::apply_ranges(0.5f, 0, -0.5f, 0), 0.3f, 1e-6);
}

TEST_F(GradewheelsTest, FramesPerModel) {
  // Centre and no amounts: float channels clamped, alpha kept.
  VFrame in(3, 1, BC_RGBA_FLOAT);
  const double px[3][4] = {{1.5, 0.5, 0.25, 0.3}, {-0.5, 0.5, 0.75, 0.9}, {0.2, 0.4, 0.6, 0.1}};
  for (int x = 0; x < 3; x++) set_pixel(&in, x, 0, px[x]);
  auto out = run(&in);
  double v[4];
  get_pixel(out.get(), 0, 0, v);
  EXPECT_NEAR(v[0], 1.0, 1e-5);
  EXPECT_EQ(v[3], (double)0.3f);
  get_pixel(out.get(), 1, 0, v);
  EXPECT_NEAR(v[0], 0.0, 1e-5);
  EXPECT_EQ(v[3], (double)0.9f);
  get_pixel(out.get(), 2, 0, v);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(v[c], px[2][c], 1e-5);

  // Shadows on full red give a channel result of 1.0: 256 held to 255.
  th.add_keyframe(0, "<GRADEWHEELS VALUE_0=\"1\"></GRADEWHEELS>");
  const double grey[4] = {128, 128, 128, 77};
  auto yuv = solid_frame(2, 2, BC_YUVA8888, grey);
  auto yuv_out = run(yuv.get());
  get_pixel(yuv_out.get(), 1, 1, v);
  EXPECT_EQ(v[0], 255);
  EXPECT_EQ(v[3], 77);

  // RGB 8: value[2] = -1 gives black.
  TestHost host;
  host.add_keyframe(0, "<GRADEWHEELS VALUE_2=\"-1\"></GRADEWHEELS>");
  host.create(new_plugin);
  const double colour[4] = {200, 100, 50, 33};
  auto rgb = solid_frame(2, 2, BC_RGBA8888, colour);
  host.set_input(rgb.get());
  VFrame rgb_out(2, 2, BC_RGBA8888);
  host.process(&rgb_out, 0);
  get_pixel(&rgb_out, 0, 0, v);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[3], 33);
}

TEST_F(GradewheelsTest, ClientsAgree) {
  const char* grade =
      "<GRADEWHEELS HUE_X_0=\"0.2\" HUE_Y_0=\"-0.3\" HUE_X_1=\"-0.1\" VALUE_1=\"0.3\" "
      "SATURATION_2=\"-0.4\" HUE_Y_2=\"0.5\"></GRADEWHEELS>";
  for (int model : {BC_RGB888, BC_RGBA16161616, BC_YUV888, BC_YUVA16161616, BC_RGB_FLOAT}) {
    VFrame in(33, 27, model);
    fill_pattern(&in, 4);
    std::unique_ptr<VFrame> outs[2];
    for (int k = 0; k < 2; k++) {
      TestHost host;
      host.set_processors(k ? 9 : 1);
      host.add_keyframe(0, grade);
      host.create(new_plugin);
      host.set_input(&in);
      outs[k] = std::make_unique<VFrame>(33, 27, model);
      host.process(outs[k].get(), 0);
    }
    EXPECT_EQ(max_difference(outs[0].get(), outs[1].get()), 0) << model;
    EXPECT_GT(max_difference(outs[0].get(), &in), 0) << model;
  }
}

TEST_F(GradewheelsTest, WhiteBalance) {
  th.set_picked_color(0.5f, 0.5f, 0.5f);
  plugin->white_balance(1);
  EXPECT_EQ(plugin->config.hue_x[1], 0.0f);
  EXPECT_EQ(plugin->config.hue_y[1], 0.0f);

  // A reddish pick moves the wheel away from red (downwards); with copy to
  // all every range gets it.
  th.set_picked_color(0.6f, 0.45f, 0.45f);
  plugin->copy_to_all_flag[0] = 1;
  plugin->white_balance(0);
  EXPECT_GT(plugin->config.hue_y[0], 0.0f);
  EXPECT_LE(std::hypot(plugin->config.hue_x[0], plugin->config.hue_y[0]), 1.0f);
  EXPECT_EQ(plugin->config.hue_y[2], plugin->config.hue_y[0]);
  float r, g, b;
  plugin->process_pixel(&r, &g, &b, 0.6f, 0.45f, 0.45f, plugin->config.hue_x[0],
                        plugin->config.hue_y[0]);
  EXPECT_LT(std::max(r, std::max(g, b)) - std::min(r, std::min(g, b)), 0.01f);
}

}  // namespace

namespace {

// The fast forms of the correction against the plain per-pixel form, which
// stays as the reference (use_vector 0): every 8-bit component value and
// random floats, at widths around the sixteen pixels of a vector step and
// the sixty-four of the float form's sets of four, under configurations that
// take each path.

struct Grade {
  const char* name;
  float hue_x[3], hue_y[3], value[3], saturation[3];
};

std::vector<Grade> grades() {
  const float k = 0.7071065623731627f, nan = std::nanf(""), inf = INFINITY;
  std::vector<Grade> list = {
      {"neutral", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"midtone hue and value", {0, 0.3f, 0}, {0, 0, 0}, {0, 0.2f, 0}, {0, 0, 0}},
      {"three wheels, all amounts", {0.2f, -0.1f, 0.4f}, {-0.3f, 0.6f, 0.5f}, {0.3f, 0.25f, -0.2f},
       {-0.4f, 0.5f, 0.35f}},
      {"lowered midtones", {0.1f, -0.5f, 0}, {0.2f, -0.5f, 0}, {0, -0.7f, 0}, {0.1f, -0.6f, 0}},
      {"anchors", {0, -k, k}, {-1, k, k}, {1, -1, 1}, {-1, 1, -1}},
      {"far amounts", {0, 0, 0}, {0, 0, 0}, {40, -1e30f, 1e-30f}, {-40, 1e30f, -1e-30f}},
      {"outside the disc", {3, -2, 0}, {4, 0, -5}, {0, 0, 0}, {0, 0, 0}},
      {"no numbers", {nan, 0, 0}, {0, nan, 0}, {nan, inf, -inf}, {inf, nan, -inf}},
  };
  // Each of the twelve fields alone, raised and lowered.
  for (int field = 0; field < 12; field++)
    for (float amount : {0.6f, -0.6f}) {
      Grade g = {"one field", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
      float* fields[4] = {g.hue_x, g.hue_y, g.value, g.saturation};
      fields[field / 3][field % 3] = amount;
      list.push_back(g);
    }
  return list;
}

GradewheelsConfig config_of(const Grade& g) {
  GradewheelsConfig c;
  for (int i = 0; i < 3; i++) {
    c.hue_x[i] = g.hue_x[i], c.hue_y[i] = g.hue_y[i];
    c.value[i] = g.value[i], c.saturation[i] = g.saturation[i];
  }
  return c;
}

// Pixels of the sweep: for each component and each of its 256 values one
// pixel with that value and random others, then random pixels (16-bit
// components: the 8-bit values times 257, then random); floats are
// random in -0.25 .. 1.25 with the ends, zeros, tiny and unbounded values
// among them.
void fill_sweep(VFrame* frame, std::mt19937& random) {
  const int model = frame->get_color_model(), n = KT_CModels::components(model);
  const int w = frame->get_w(), pixels = w * frame->get_h();
  const float special[] = {0, -0.0f, 1, 0.5f, 1e-40f, 1e-30f, 0.99999994f, 1.0000001f, -1e-30f,
                           1.125f, -0.125f, 2, -1, INFINITY, -INFINITY, std::nanf("")};
  std::uniform_real_distribution<float> level(-0.25f, 1.25f);
  for (int i = 0; i < pixels; i++) {
    unsigned char* row = frame->get_row(i / w);
    const int x = i % w;
    for (int c = 0; c < n; c++) {
      if (KT_CModels::is_float(model)) {
        float v = level(random);
        if (random() % 8 == 0) v = special[random() % (sizeof(special) / sizeof(special[0]))];
        ((float*)row)[x * n + c] = v;
      } else {
        const int swept = i < 768 ? i / 256 : -1;
        if (KT_CModels::calculate_pixelsize(model) == 2 * n)
          ((uint16_t*)row)[x * n + c] = (uint16_t)(c == swept ? i % 256 * 257 : random());
        else
          row[x * n + c] = (unsigned char)(c == swept ? i % 256 : random());
      }
    }
  }
}

// The fastest form (1), and the 256-bit forms (4) where the fastest is another one (the
// 512-bit forms run): where they do not, the fastest of a first call with a setting is
// the 256-bit form already (its memo comes with the second call in a row).
std::vector<int> fast_forms() {
  std::vector<int> forms = {1};
  if (vector_tier_in_use() == VectorTier::Avx512) forms.push_back(4);
  return forms;
}

TEST(GradewheelsForms, FastFormsGiveThePlainFormsResults) {
  std::mt19937 random(7);
  const std::vector<Grade> list = grades();
  const int models[] = {BC_RGB888,   BC_RGBA8888,     BC_YUV888,    BC_YUVA8888,   BC_RGB161616,
                        BC_RGBA16161616, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
  for (int model : models)
    for (int w : {1, 15, 16, 17, 31, 33, 50, 63, 64, 65, 81, 130}) {
      const bool floats = KT_CModels::is_float(model);
      const int h = ((floats ? 400 : 1280) + w - 1) / w;
      VFrame in(w, h, model);
      fill_sweep(&in, random);
      for (const Grade& g : list) {
        const GradewheelsConfig config = config_of(g);
        VFrame plain(w, h, model);
        plain.copy_from(&in);
        gradewheels_process_rows(&plain, 0, h, config, 0);
        std::vector<int> forms = fast_forms();
        forms.push_back(2);
        for (int form : forms) {
          VFrame fast(w, h, model);
          fast.copy_from(&in);
          gradewheels_process_rows(&fast, 0, h, config, form);
          const int bytes = w * KT_CModels::calculate_pixelsize(model);
          int first = -1;
          for (int y = 0; y < h && first < 0; y++)
            if (memcmp(plain.get_row(y), fast.get_row(y), bytes)) first = y;
          EXPECT_EQ(first, -1) << KT_CModels::name(model) << " width " << w << " form " << form << ": "
                               << g.name;
        }
      }
    }
}

// The memos of 8-bit results against the plain form: the portable memo
// (use_vector 3, the form of processors with neither the 512-bit forms nor
// AVX2, run on any) and with AVX2 pixelmemo256's (5, the form of
// processors with AVX2 alone).  Calls of one grade in a row (the first
// without the memo, the second with it made, the third finding it warm),
// another grade between, every 8-bit triple, the sweep's pixels at widths
// around the vector steps, and bars under a grain of a few codes.
TEST(GradewheelsForms, MemosGiveThePlainFormsResults) {
  std::vector<int> memo_forms = {3};
  if (avx2_usable()) memo_forms.push_back(5);
  for (int form : memo_forms) {
    std::mt19937 random(11);
    const std::vector<Grade> list = grades();
    const int order[] = {2, 2, 2, 3, 3, 2, 2, 7, 7, 7, 0, 0};
    auto compare = [&](VFrame& in, const char* what) {
      const int w = in.get_w(), h = in.get_h(), model = in.get_color_model();
      for (size_t call = 0; call < std::size(order); call++) {
        const GradewheelsConfig config = config_of(list[order[call]]);
        VFrame plain(w, h, model), fast(w, h, model);
        plain.copy_from(&in);
        fast.copy_from(&in);
        gradewheels_process_rows(&plain, 0, h, config, 0);
        for (int y = 0; y < h; y += 3) gradewheels_process_rows(&fast, y, std::min(y + 3, h), config, form);
        const int bytes = w * KT_CModels::calculate_pixelsize(model);
        int first = -1;
        for (int y = 0; y < h && first < 0; y++)
          if (memcmp(plain.get_row(y), fast.get_row(y), bytes)) first = y;
        ASSERT_EQ(first, -1) << KT_CModels::name(model) << " " << what << " width " << w << " call " << call << ": "
                             << list[order[call]].name << ", form " << form;
      }
    };
    for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
      const int n = KT_CModels::components(model);
      for (int w : {1, 15, 16, 17, 31, 33, 40, 130}) {
        const int h = (1280 + w - 1) / w;
        VFrame in(w, h, model);
        fill_sweep(&in, random);
        compare(in, "sweep");
      }
      VFrame grain(1920, 12, model);
      const uint8_t bars[][3] = {{191, 191, 191}, {0, 191, 0}, {20, 200, 40}, {191, 0, 191}, {90, 160, 60}};
      for (int y = 0; y < 12; y++)
        for (int x = 0; x < 1920; x++) {
          uint8_t* p = grain.get_row(y) + x * n;
          for (int c = 0; c < 3; c++) p[c] = (uint8_t)std::clamp((int)bars[x * 5 / 1920][c] + (int)(random() % 9) - 4, 0, 255);
          if (n == 4) p[3] = (uint8_t)random();
        }
      compare(grain, "grain");
    }
    for (int model : {BC_RGBA8888, BC_YUV888}) {
      const int n = KT_CModels::components(model);
      VFrame every(4096, 4096, model);
      for (long i = 0; i < 4096L * 4096; i++) {
        uint8_t* p = every.get_row((int)(i / 4096)) + i % 4096 * n;
        p[0] = (uint8_t)i, p[1] = (uint8_t)(i >> 8), p[2] = (uint8_t)(i >> 16);
        if (n == 4) p[3] = (uint8_t)(i * 7);
      }
      for (int call = 0; call < 2; call++) {
        const GradewheelsConfig config = config_of(list[2]);
        VFrame plain(4096, 4096, model), fast(4096, 4096, model);
        plain.copy_from(&every);
        fast.copy_from(&every);
        gradewheels_process_rows(&plain, 0, 4096, config, 0);
        gradewheels_process_rows(&fast, 0, 4096, config, form);
        int first = -1;
        for (int y = 0; y < 4096 && first < 0; y++)
          if (memcmp(plain.get_row(y), fast.get_row(y), 4096 * n)) first = y;
        EXPECT_EQ(first, -1) << KT_CModels::name(model) << " every triple, call " << call << ", form " << form;
      }
    }
  }
}

// Float frames converted from 8 bits, whose components are the floats k / 255 of 8-bit
// codes k, which the fast form takes through the 8-bit tables: every code of each
// component (with random others), then random codes; with `strays`, about one component
// in forty is instead a float next to a code, k (1/255) or a random level, so that
// sixteen pixels with one stray among them go the other way.
void fill_codes(VFrame* frame, std::mt19937& random, bool strays) {
  const int n = KT_CModels::components(frame->get_color_model());
  const int w = frame->get_w(), pixels = w * frame->get_h();
  std::uniform_real_distribution<float> level(-0.25f, 1.25f);
  for (int i = 0; i < pixels; i++) {
    float* p = (float*)frame->get_row(i / w) + i % w * n;
    const int swept = i < 768 ? i / 256 : -1;
    for (int c = 0; c < n; c++) {
      const int k = c == swept ? i % 256 : (int)(random() % 256);
      float v = k / 255.0f;
      if (strays && random() % 40 == 0) {
        const float others[] = {std::nextafter(v, 2.0f), std::nextafter(v, -1.0f), k * (1.0f / 255), level(random)};
        v = others[random() % 4];
      }
      p[c] = v;
    }
  }
}

TEST(GradewheelsForms, FloatFramesOfEightBitCodes) {
  std::mt19937 random(5);
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (bool strays : {false, true})
      for (int w : {15, 16, 17, 63, 64, 65, 130}) {
        const int h = (800 + w - 1) / w;
        VFrame in(w, h, model);
        fill_codes(&in, random, strays);
        for (const Grade& g : grades()) {
          const GradewheelsConfig config = config_of(g);
          VFrame plain(w, h, model);
          plain.copy_from(&in);
          gradewheels_process_rows(&plain, 0, h, config, 0);
          for (int form : fast_forms()) {
            VFrame fast(w, h, model);
            fast.copy_from(&in);
            gradewheels_process_rows(&fast, 0, h, config, form);
            const int bytes = w * KT_CModels::calculate_pixelsize(model);
            int first = -1;
            for (int y = 0; y < h && first < 0; y++)
              if (memcmp(plain.get_row(y), fast.get_row(y), bytes)) first = y;
            EXPECT_EQ(first, -1) << KT_CModels::name(model) << " width " << w << (strays ? " with strays" : "")
                                 << " form " << form << ": " << g.name;
          }
        }
      }
}

// Float frames of 8-bit codes through the 256-bit memo of their results (use_vector 5,
// the fastest form of processors with AVX2 alone): calls of one grade in a row (the
// first without the memo, the second making it, the third finding it warm), another
// grade between, at widths around the eight pixels of a step and a whole row, with and
// without strays; a frame of random codes makes the memo rest for bands of rows and
// try again.
TEST(GradewheelsForms, FloatCodesThroughTheMemo) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 random(9);
  const std::vector<Grade> list = grades();
  const int order[] = {1, 1, 1, 2, 2, 2, 1, 1, 4, 4};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (bool strays : {false, true})
      for (int w : {1, 7, 8, 9, 17, 40, 1920}) {
        const int h = w == 1920 ? 36 : std::max(3, 3000 / w);
        VFrame in(w, h, model);
        fill_codes(&in, random, strays);
        for (size_t call = 0; call < std::size(order); call++) {
          const GradewheelsConfig config = config_of(list[order[call]]);
          VFrame plain(w, h, model), fast(w, h, model);
          plain.copy_from(&in);
          fast.copy_from(&in);
          gradewheels_process_rows(&plain, 0, h, config, 0);
          gradewheels_process_rows(&fast, 0, h, config, 5);
          const int bytes = w * KT_CModels::calculate_pixelsize(model);
          int first = -1;
          for (int y = 0; y < h && first < 0; y++)
            if (memcmp(plain.get_row(y), fast.get_row(y), bytes)) first = y;
          ASSERT_EQ(first, -1) << KT_CModels::name(model) << " width " << w << (strays ? " with strays" : "")
                               << " call " << call << ": " << list[order[call]].name;
        }
      }
}

// The fastest form of 8-bit frames keeps each thread's results of a setting met in two
// calls in a row in a memo, pixel by pixel, and works out the pixels it misses in lists.
// A frame of `w` x `h` pixels of the model holding the triples i of `triple` (i >> 16, i >>
// 8 and i in the three components), alpha as given.
VFrame* triples_frame(int model, int w, int h, const std::function<int(int x, int y)>& triple,
                      const std::function<int(int x, int y)>& alpha) {
  const int n = KT_CModels::components(model);
  VFrame* frame = new VFrame(w, h, model);
  for (int y = 0; y < h; y++) {
    unsigned char* row = frame->get_row(y);
    for (int x = 0; x < w; x++) {
      const int i = triple(x, y);
      row[x * n] = (unsigned char)(i >> 16), row[x * n + 1] = (unsigned char)(i >> 8),
              row[x * n + 2] = (unsigned char)i;
      if (n == 4) row[x * n + 3] = (unsigned char)alpha(x, y);
    }
  }
  return frame;
}

// The first pixel of `got` whose first three components differ from the plain form's
// result for its triple (`plain`: every triple i at pixel i of a 4096 x 4096 frame) or
// whose alpha is not the input's, as "x, y", or "".
std::string first_wrong(const VFrame& got, const VFrame& input, const VFrame& plain) {
  const int n = KT_CModels::components(got.get_color_model());
  for (int y = 0; y < got.get_h(); y++) {
    const unsigned char *row = got.get_row(y), *in = input.get_row(y);
    for (int x = 0; x < got.get_w(); x++) {
      const int i = in[x * n] << 16 | in[x * n + 1] << 8 | in[x * n + 2];
      const unsigned char* want = plain.get_row(i / 4096) + i % 4096 * n;
      if (memcmp(row + x * n, want, 3) || (n == 4 && row[x * n + 3] != in[x * n + 3]))
        return std::to_string(x) + ", " + std::to_string(y);
    }
  }
  return "";
}

// Every 8-bit triple through the memo: rows of 1024 pixels, 512 triples met for the first
// time and then the same 512 in another order, so that the memo stays in use (it is dropped
// where most lookups miss) and rows mix pixels found, pixels missed and pixels that take
// each other's slots, with every third component.  The setting is met first on a small
// frame, so that the big one makes the memo, and a second big frame meets it warm.  Each
// model under one of two grades (the speed table's, and all three wheels with every amount).
TEST(GradewheelsMemo, EveryEightBitTriple) {
  const int w = 1024, h = (1 << 24) / 512;
  const std::vector<Grade> all = grades();
  const struct {
    int model, g;
  } cases[] = {{BC_RGB888, 1}, {BC_RGBA8888, 2}, {BC_YUV888, 2}, {BC_YUVA8888, 1}};
  for (const auto& c : cases) {
    const int model = c.model, g = c.g;
    const GradewheelsConfig config = config_of(all[g]);
    SCOPED_TRACE(std::string(KT_CModels::name(model)) + ": " + all[g].name);
    std::unique_ptr<VFrame> plain(triples_frame(
        model, 4096, 4096, [](int x, int y) { return y * 4096 + x; }, [](int x, int) { return x * 7; }));
    gradewheels_process_rows(plain.get(), 0, 4096, config, 0);
    std::unique_ptr<VFrame> input(triples_frame(
        model, w, h, [](int x, int y) { return y * 512 + (x < 512 ? x : (x - 512) * 5 % 512); },
        [](int x, int y) { return x * 7 + y; }));
    VFrame small(16, 1, model);
    small.copy_from(input.get());
    gradewheels_process_rows(&small, 0, 1, config, 1);
    for (int pass = 0; pass < 2; pass++) {
      VFrame fast(w, h, model);
      fast.copy_from(input.get());
      gradewheels_process_rows(&fast, 0, h, config, 1);
      ASSERT_EQ(first_wrong(fast, *input, *plain), "") << "pass " << pass;
    }
  }
}

// Pixels of a few colours (with grain), so that most are found in the memo, at widths
// around the sixteen pixels of a step and the lists' 256, in bands; the settings change
// between calls and come back, which makes the memo again for each.
TEST(GradewheelsMemo, FewColoursAtWidthsAroundTheStep) {
  std::mt19937 random(11);
  const std::vector<Grade> all = grades();
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (int w : {1, 15, 16, 17, 31, 33, 255, 257, 300}) {
      const int n = KT_CModels::components(model), h = (4000 + w - 1) / w;
      VFrame in(w, h, model);
      const unsigned char colours[4][3] = {{191, 191, 191}, {0, 191, 0}, {200, 30, 90}, {12, 240, 250}};
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          unsigned char* p = in.get_row(y) + x * n;
          const unsigned char* c = colours[random() % 4];
          for (int k = 0; k < 3; k++) p[k] = (unsigned char)std::clamp((int)c[k] + (int)(random() % 9) - 4, 0, 255);
          if (n == 4) p[3] = (unsigned char)random();
        }
      for (int g : {1, 1, 1, 2, 2, 1, 1, 3, 3, 3}) {
        const GradewheelsConfig config = config_of(all[g]);
        VFrame plain(w, h, model), fast(w, h, model);
        plain.copy_from(&in);
        fast.copy_from(&in);
        gradewheels_process_rows(&plain, 0, h, config, 0);
        for (int y = 0; y < h; y += 7) gradewheels_process_rows(&fast, y, y + 7, config, 1);
        EXPECT_TRUE(plain.equals(&fast)) << KT_CModels::name(model) << " width " << w << ": " << all[g].name;
      }
    }
}

// The weight as the fast forms work it out against midtone_weight, bit for
// bit, for both forms of the weight (rising and falling), with the
// reciprocal by Newton steps and by the divider (512-bit) and by the
// divisions of the 256-bit form: every 8-bit level, levels past both
// ends, and the floats of 0 .. 1 by every 61st bit pattern (with
// NRV_GRADEWHEELS_EVERY_LEVEL set, every one of them: the whole domain of
// the weight, whose level is held to 0 .. 1).
TEST(GradewheelsForms, WeightsOfEveryLevel) {
  std::vector<float> levels;
  for (int k = 0; k <= 255; k++) levels.push_back(k / 255.0f), levels.push_back(k * (1.0f / 255));
  for (float u : {-0.0f, -1.0f, 2.0f, 1.125f, -0.125f, 1e-45f, 1e-38f, INFINITY, -INFINITY, std::nanf("")})
    levels.push_back(u);
  const uint32_t one = 0x3f800000u, stride = getenv("NRV_GRADEWHEELS_EVERY_LEVEL") ? 1 : 61;
  std::vector<double> fast, plain;
  // Forms 1 and 2 are the 512-bit ones, 4 the 256-bit one; a processor without them runs
  // the plain form under those values, which is the reference.
  std::vector<int> weight_forms;
  if (vector_tier_in_use() == VectorTier::Avx512) weight_forms = {1, 2};
  if (avx2_usable()) weight_forms.push_back(4);
  if (weight_forms.empty()) GTEST_SKIP() << "no vector form of the weight on this processor";
  uint64_t next = 0;
  while (!levels.empty()) {
    for (float m : {0.5f, -0.5f})
      for (int form : weight_forms) {
        const int n = (int)levels.size();
        fast.resize(n), plain.resize(n);
        gradewheels_midtone_weights(levels.data(), fast.data(), n, m, form);
        gradewheels_midtone_weights(levels.data(), plain.data(), n, m, 0);
        if (memcmp(fast.data(), plain.data(), n * sizeof(double))) {
          int i = 0;
          while (!memcmp(&fast[i], &plain[i], sizeof(double))) i++;
          FAIL() << "level " << levels[i] << " amount " << m << " form " << form << ": " << fast[i] << " for "
                 << plain[i];
        }
      }
    levels.clear();
    for (; next <= one && levels.size() < 65536; next += stride) {
      const uint32_t bits = (uint32_t)next;
      float u;
      memcpy(&u, &bits, sizeof u);
      levels.push_back(u);
    }
  }
}

// Grades that move the midtones alone: each range application is the weighted term
// and the level (the 512-bit float form's shorter sum), raised and lowered.
std::vector<Grade> midtone_grades() {
  return {
      {"midtone hue raised", {0, 0.3f, 0}, {0, 0.2f, 0}, {0, 0, 0}, {0, 0, 0}},
      {"midtone hue lowered", {0, -0.4f, 0}, {0, -0.3f, 0}, {0, 0, 0}, {0, 0, 0}},
      {"midtone value raised", {0, 0, 0}, {0, 0, 0}, {0, 0.5f, 0}, {0, 0, 0}},
      {"midtone value lowered", {0, 0, 0}, {0, 0, 0}, {0, -0.5f, 0}, {0, 0, 0}},
      {"midtone saturation, hue and value", {0, 0.2f, 0}, {0, -0.1f, 0}, {0, -0.3f, 0}, {0, 0.4f, 0}},
      {"midtone hue, far amounts elsewhere", {0, 0.3f, 0}, {0, 0, 0}, {1e-30f, 0.2f, 1e30f}, {0, 0, 0}},
  };
}

// The plain and the fastest form of grade g on a copy of in each: the first row where
// they differ, or -1.
int first_difference(const VFrame& in, const Grade& g, int form = 1) {
  const int w = in.get_w(), h = in.get_h(), model = in.get_color_model();
  VFrame plain(w, h, model), fast(w, h, model);
  plain.copy_from(&in);
  fast.copy_from(&in);
  gradewheels_process_rows(&plain, 0, h, config_of(g), 0);
  gradewheels_process_rows(&fast, 0, h, config_of(g), form);
  const int bytes = w * KT_CModels::calculate_pixelsize(model);
  for (int y = 0; y < h; y++)
    if (memcmp(plain.get_row(y), fast.get_row(y), bytes)) return y;
  return -1;
}

// Float pixels of every combination of far and special levels (infinities, no number,
// zeros of both signs, the ends and past them, tiny values) in their three channels: the
// midtones-alone sums leave the shadows and highlights terms out, which infinite levels
// must still turn to 0.
TEST(GradewheelsForms, MidtonesAloneOnSpecialFloats) {
  const float special[] = {0, -0.0f, 1, 0.5f, 1e-40f, 1e-30f, 0.99999994f, 1.0000001f, -1e-30f,
                           2, -1, INFINITY, -INFINITY, std::nanf("")};
  const int n = sizeof(special) / sizeof(special[0]);
  std::vector<Grade> list = midtone_grades();
  for (const Grade& g : grades()) list.push_back(g);
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {16, 17, 47, 64, 65, 83}) {
      const int components = KT_CModels::components(model), h = (n * n * n + w - 1) / w;
      VFrame in(w, h, model);
      for (int i = 0; i < w * h; i++) {
        float* px = (float*)in.get_row(i / w) + i % w * components;
        const int c = i % (n * n * n);
        px[0] = special[c % n], px[1] = special[c / n % n], px[2] = special[c / (n * n)];
        if (components == 4) px[3] = 0.25f;
      }
      for (const Grade& g : list)
        for (int form : fast_forms())
          EXPECT_EQ(first_difference(in, g, form), -1)
              << KT_CModels::name(model) << " width " << w << " form " << form << ": " << g.name;
    }
}

// Every pair of 8-bit components (fill_every_pair): in YUV frames the pairs of Y with U
// and with V reach the ends of R, G and B and far past them, which the 512-bit YUV form
// looks up in the tables' margins without holding them.
TEST(GradewheelsForms, EveryPairOfEightBitComponents) {
  std::vector<Grade> list = midtone_grades();
  for (const Grade& g : grades()) list.push_back(g);
  for (int model : {BC_YUV888, BC_YUVA8888, BC_RGB888, BC_RGBA8888}) {
    VFrame in(256, 512, model);
    fill_every_pair(&in);
    for (const Grade& g : list)
      for (int form : fast_forms())
        EXPECT_EQ(first_difference(in, g, form), -1) << KT_CModels::name(model) << " form " << form << ": " << g.name;
  }
}

// The 8-bit forms keep the tables of the last amounts: settings one after another, each
// differing from the last by a single amount (some by the least step of a float, some
// only in the sign of a zero), and back, each against the plain form.
TEST(GradewheelsForms, TablesFollowEveryChangeOfTheAmounts) {
  const Grade base = {"base", {0, 0.3f, 0}, {0, 0.2f, 0}, {0.1f, 0.2f, -0.1f}, {0, 0.25f, 0}};
  auto nudged = [&](int field, float to) {
    Grade g = base;
    float* fields[4] = {g.hue_x, g.hue_y, g.value, g.saturation};
    float& amount = fields[field / 3][field % 3];
    amount = std::isnan(to) ? std::nextafter(amount, INFINITY) : to;
    return g;
  };
  const float next = std::nanf("");  // the next float up
  const std::vector<Grade> sequence = {
      base, base, nudged(4, next), base, nudged(7, next), nudged(7, next), base, nudged(0, -0.0f),
      nudged(6, 0.0f), nudged(6, -0.0f), nudged(1, next), nudged(9, next), base,
      {"neutral", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, base};
  for (int model : {BC_YUV888, BC_YUVA8888, BC_RGB888, BC_RGBA8888})
    for (int w : {15, 16, 17, 33}) {
      std::mt19937 random(11);
      const int h = (1280 + w - 1) / w;
      VFrame in(w, h, model);
      fill_sweep(&in, random);
      for (size_t i = 0; i < sequence.size(); i++)
        EXPECT_EQ(first_difference(in, sequence[i]), -1)
            << KT_CModels::name(model) << " width " << w << ": setting " << i << " of the sequence";
    }
}

// 8-bit YUV frames keep the results of pixels met before: rows repeated from a few
// random rows (so that whole sixteens are found again), some with one pixel changed (one
// lane missed among found ones), runs of one colour, and the same frame again under the
// setting before and after other settings (results kept from an earlier call, and not
// from another setting's).
TEST(GradewheelsForms, YuvPixelsMetBefore) {
  const Grade first = {"midtone hue and value", {0, 0.3f, 0}, {0, 0, 0}, {0, 0.2f, 0}, {0, 0, 0}};
  const Grade second = {"three wheels", {0.2f, -0.1f, 0.4f}, {-0.3f, 0.6f, 0.5f}, {0.3f, 0.25f, -0.2f},
                        {-0.4f, 0.5f, 0.35f}};
  const Grade nudged = {"midtone value nudged", {0, 0.3f, 0}, {0, 0, 0}, {0, std::nextafter(0.2f, 1.0f), 0},
                        {0, 0, 0}};
  for (int model : {BC_YUV888, BC_YUVA8888})
    for (int w : {16, 33, 64, 100}) {
      std::mt19937 random(3);
      const int n = KT_CModels::components(model), h = 48;
      VFrame in(w, h, model);
      std::vector<std::vector<uint8_t>> rows(3, std::vector<uint8_t>(w * n));
      for (auto& row : rows)
        for (auto& c : row) c = (uint8_t)random();
      for (int y = 0; y < h; y++) {
        uint8_t* p = in.get_row(y);
        if (y % 7 == 6) {
          for (int i = 0; i < w * n; i++) p[i] = rows[0][i % n];
          continue;
        }
        memcpy(p, rows[y % 3].data(), w * n);
        if (y % 5 == 4) p[random() % (w * n)] ^= (uint8_t)(1 + random() % 255);
      }
      for (const Grade& g : {first, first, second, first, nudged, first})
        EXPECT_EQ(first_difference(in, g), -1) << KT_CModels::name(model) << " width " << w << ": " << g.name;
    }
}

TEST(GradewheelsForms, RowsOutsideTheFrameAreLeftOut) {
  VFrame in(20, 4, BC_RGBA8888);
  fill_pattern(&in, 3);
  GradewheelsConfig config = config_of(grades()[2]);
  VFrame whole(20, 4, BC_RGBA8888), banded(20, 4, BC_RGBA8888);
  whole.copy_from(&in);
  banded.copy_from(&in);
  gradewheels_process_rows(&whole, 0, 4, config, 0);
  gradewheels_process_rows(&banded, -3, 2, config, 1);
  gradewheels_process_rows(&banded, 2, 9, config, 1);
  EXPECT_EQ(max_difference(&whole, &banded), 0);
  // Another model's rows stay as they were.
  VFrame other(20, 4, BC_A8), before(20, 4, BC_A8);
  fill_pattern(&other, 5);
  before.copy_from(&other);
  gradewheels_process_rows(&other, 0, 4, config, 1);
  EXPECT_EQ(memcmp(other.get_data(), before.get_data(), 20 * 4), 0);
}

}  // namespace

namespace {

class GradewheelsWindowTest : public GradewheelsTest {
 protected:
  void SetUp() override {
    GradewheelsTest::SetUp();
    window = static_cast<GradewheelsWindow*>(th.open_window());
    ASSERT_NE(window, nullptr);
    gui_plugin = window->plugin;
  }
  GradewheelsWindow* window = nullptr;
  GradewheelsMain* gui_plugin = nullptr;
};

TEST_F(GradewheelsWindowTest, DragStaysInTheDisc) {
  GradewheelsPoint* wheel = window->sections[0]->point;
  const int r = wheel->radius;
  wheel->user_press(r, r);  // the pointer image sits at the centre
  EXPECT_EQ(window->get_active_subwindow(), wheel);
  wheel->user_motion(r + 4 * r, r);  // far right, beyond the disc
  EXPECT_NEAR(gui_plugin->config.hue_x[0], 1.0f, 1e-6);
  EXPECT_NEAR(gui_plugin->config.hue_y[0], 0.0f, 1e-6);
  const int pw = wheel->fg_images[0]->get_w();
  wheel->user_motion(r + (r - pw / 2) / 2, r);  // back inside: follows the mouse
  EXPECT_NEAR(gui_plugin->config.hue_x[0], 0.5f, 0.02f);
  wheel->user_release(r + (r - pw / 2) / 2, r);
  EXPECT_EQ(wheel->status, 1);
}

TEST_F(GradewheelsWindowTest, ArrowKeysOnlyWhileActive) {
  GradewheelsPoint* wheel = window->sections[1]->point;
  window->user_key(KT_KEY_RIGHT);
  EXPECT_EQ(gui_plugin->config.hue_x[1], 0.0f);
  wheel->user_press(wheel->radius, wheel->radius);
  wheel->user_release(wheel->radius, wheel->radius);
  const float x0 = gui_plugin->config.hue_x[1];
  EXPECT_EQ(window->user_key(KT_KEY_RIGHT), 1);
  EXPECT_FLOAT_EQ(gui_plugin->config.hue_x[1], x0 + 0.001f);
  const int helps = window->get_context_help_checks();
  window->user_key(KT_KEY_RIGHT, KT_CTRL_MASK);
  window->user_key(KT_KEY_RIGHT, KT_SHIFT_MASK);
  EXPECT_FLOAT_EQ(gui_plugin->config.hue_x[1], x0 + 0.001f);
  EXPECT_GT(window->get_context_help_checks(), helps + 1);
  // Pressing another wheel deactivates this one.
  GradewheelsPoint* other = window->sections[2]->point;
  other->user_press(other->radius, other->radius);
  other->user_release(other->radius, other->radius);
  EXPECT_EQ(wheel->active, 0);
  EXPECT_EQ(other->active, 1);
}

TEST_F(GradewheelsWindowTest, CopyToAll) {
  gui_plugin->config.value[1] = 0.4f;
  gui_plugin->config.hue_x[1] = -0.2f;
  window->sections[1]->copy->user_toggle();  // ticked: copies at once
  EXPECT_EQ(gui_plugin->copy_to_all_flag[1], 1);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(gui_plugin->config.value[i], 0.4f);
    EXPECT_EQ(gui_plugin->config.hue_x[i], -0.2f);
  }
  window->sections[1]->saturation->user_move(0.5f);
  for (int i = 0; i < 3; i++) EXPECT_EQ(gui_plugin->config.saturation[i], 0.5f);
  window->sections[1]->reset->user_click();
  for (int i = 0; i < 3; i++) EXPECT_EQ(gui_plugin->config.value[i], 0.0f);

  gui_plugin->config.value[1] = 0.7f;
  window->sections[1]->copy->user_toggle();  // unticked: copies nothing
  EXPECT_EQ(gui_plugin->copy_to_all_flag[1], 0);
  EXPECT_EQ(gui_plugin->config.value[0], 0.0f);
  window->sections[1]->value_clr->user_click();
  EXPECT_EQ(gui_plugin->config.value[1], 0.0f);
}

// The host's refresh reaches the legacy window only with the switch set;
// with the native panel in use (closed here) nothing is loaded or drawn.
TEST_F(GradewheelsWindowTest, UpdateGuiRefreshesTheWindowOnlyInLegacyMode) {
  th.add_keyframe(0, "<GRADEWHEELS VALUE_0=\"0.5\" HUE_X_2=\"0.25\"></GRADEWHEELS>");
  unsetenv("NRV_GRADEWHEELS_LEGACY_WINDOW");
  gui_plugin->update_gui();
  EXPECT_EQ(gui_plugin->config.value[0], 0.0f);
  EXPECT_EQ(window->sections[0]->value->get_value(), 0.0f);
  setenv("NRV_GRADEWHEELS_LEGACY_WINDOW", "", 1);
  gui_plugin->update_gui();
  unsetenv("NRV_GRADEWHEELS_LEGACY_WINDOW");
  EXPECT_FLOAT_EQ(gui_plugin->config.value[0], 0.5f);
  EXPECT_FLOAT_EQ(window->sections[0]->value->get_value(), 0.5f);
  EXPECT_FLOAT_EQ(*window->sections[2]->point->hue_x, 0.25f);
}

TEST_F(GradewheelsWindowTest, MinimumSizeKeepsThreeEqualSections) {
  EXPECT_EQ(window->get_min_w(), kt_xs(720));
  window->user_resize(window->get_min_w(), window->get_min_h());
  const int w0 = window->sections[0]->w;
  for (GradewheelsSection* s : window->sections) EXPECT_EQ(s->w, w0);
  const int m = KT_Theme::get_default()->widget_margin;
  EXPECT_EQ(window->sections[1]->x, window->sections[0]->x + w0 + m);
  EXPECT_LE(window->sections[2]->x + w0, window->get_w());
  EXPECT_EQ(gui_plugin->w, kt_xs(720));
  EXPECT_EQ(gui_plugin->h, kt_ys(400));
  // The wheels follow the new width.
  EXPECT_EQ(window->sections[2]->point->get_w(), (w0 - 2 * m - 50) / 2 * 2);
  // A stored size past any screen opens a window of the largest side.
  th.close_window();
  th.read_defaults("<GRADEWHEELS W=\"2000000000\" H=\"-5\"></GRADEWHEELS>");
  auto* big = static_cast<GradewheelsWindow*>(th.open_window());
  EXPECT_EQ(big->get_w(), 4096);
  EXPECT_EQ(big->get_h(), kt_ys(400));
  window = big;
  // The face: red straight up from the centre, outside the disc the
  // window's background.
  GradewheelsPoint* wheel = window->sections[0]->point;
  const int r = wheel->radius;
  const int top = wheel->get_pixel(r, 2);
  EXPECT_GT((top >> 16) & 0xff, 200);
  EXPECT_LT((top >> 8) & 0xff, 60);
  EXPECT_EQ(wheel->get_pixel(0, 0), window->get_shown_bg_color());
}

}  // namespace
