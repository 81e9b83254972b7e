// Bayer demosaicing against the site table worked out here, in every colour
// model, through the output itself and through the private float frame.
#include "interpolate.h"
#include "hash.h"
#include "testhost.h"
#include "testsupport.h"
#include "vectorforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The converted input: the frame in RGB(A) float as the host converts it.
std::unique_ptr<VFrame> to_float(const VFrame* frame) {
  const int model = KT_CModels::has_alpha(frame->get_color_model()) ? BC_RGBA_FLOAT : BC_RGB_FLOAT;
  auto f = std::make_unique<VFrame>(frame->get_w(), frame->get_h(), model);
  f->transfer_from(frame);
  return f;
}

// The demosaiced picture in float: interior pixels from the site table, the
// border as converted.
std::unique_ptr<VFrame> reckon(const VFrame* s, int px, int py) {
  auto t = std::make_unique<VFrame>(s->get_w(), s->get_h(), s->get_color_model());
  t->copy_from(s);
  const int w = s->get_w(), h = s->get_h();
  auto at = [&](int x, int y, int c) {
    double v[4];
    get_pixel(s, x, y, v);
    return (float)v[c];
  };
  for (int y = 1; y < h - 1; y++)
    for (int x = 1; x < w - 1; x++) {
      const int p = ((y - py) % 2 + 2) % 2, q = ((x - px) % 2 + 2) % 2;
      auto vertical = [&](int c) { return (at(x, y - 1, c) + at(x, y + 1, c)) * 0.5f; };
      auto horizontal = [&](int c) { return (at(x - 1, y, c) + at(x + 1, y, c)) * 0.5f; };
      auto direct = [&](int c) {
        return (((at(x - 1, y, c) + at(x, y - 1, c)) + at(x + 1, y, c)) + at(x, y + 1, c)) * 0.25f;
      };
      auto diagonal = [&](int c) {
        return (((at(x - 1, y - 1, c) + at(x + 1, y - 1, c)) + at(x - 1, y + 1, c)) + at(x + 1, y + 1, c)) * 0.25f;
      };
      double v[4];
      get_pixel(s, x, y, v);
      if (p == 0 && q == 0) v[0] = vertical(0), v[2] = horizontal(2);
      else if (p == 0 && q == 1) v[0] = diagonal(0), v[1] = direct(1);
      else if (p == 1 && q == 0) v[1] = direct(1), v[2] = diagonal(2);
      else v[0] = horizontal(0), v[2] = vertical(2);
      set_pixel(t.get(), x, y, v);
    }
  return t;
}

std::string keys(int x, int y) {
  return "<INTERPOLATEPIXELS X=\"" + std::to_string(x) + "\" Y=\"" + std::to_string(y) + "\">";
}

TEST(Interpolate, EveryPixelFollowsTheSiteTableInEveryModel) {
  const int models[] = {BC_RGB888, BC_RGBA8888, BC_RGB161616, BC_RGBA16161616, BC_YUV888,
                        BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
  for (auto [w, h] : {std::pair{4, 4}, std::pair{37, 23}})
    for (int model : models)
      for (int px : {-1, 0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " model " << model << " x " << px);
        TestHost host;
        host.create(new_plugin);
        host.set_processors(3);
        const std::string k = keys(px, 1);
        host.set_default_keyframe(k.c_str());
        VFrame input(w, h, model);
        fill_pattern(&input, 17 + px);
        host.set_input(&input);
        VFrame out(w, h, model);
        ASSERT_EQ(host.process(&out), 0);
        auto expected_float = reckon(to_float(&input).get(), px, 1);
        if (KT_CModels::is_float(model)) {
          EXPECT_LE(max_difference(&out, expected_float.get()), 1e-6);
        } else {
          VFrame expected(w, h, model);
          expected.transfer_from(expected_float.get());
          EXPECT_LE(max_difference(&out, &expected), 1);
          // The border and the alpha are the input's, through the float frame.
          double a[4], b[4];
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
              const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
              get_pixel(&out, x, y, a);
              get_pixel(&input, x, y, b);
              // In RGB the conversion to float and back keeps the values;
              // YUV values outside the RGB cube come back as converted
              // (checked against the reckoning above).
              if (border && !KT_CModels::is_yuv(model)) {
                for (int c = 0; c < KT_CModels::components(model); c++) ASSERT_NEAR(a[c], b[c], 1) << x << "," << y;
              }
              if (KT_CModels::has_alpha(model)) {
                ASSERT_NEAR(a[3], b[3], 1);
              }
            }
        }
      }
}

TEST(Interpolate, NarrowFramesPassAsConverted) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 7}, std::pair{7, 2}, std::pair{1, 9}, std::pair{9, 1}})
    for (int model : {BC_RGBA8888, BC_RGB_FLOAT}) {
      TestHost host;
      host.create(new_plugin);
      VFrame input(w, h, model), out(w, h, model);
      fill_pattern(&input, 3);
      host.set_input(&input);
      ASSERT_EQ(host.process(&out), 0);
      EXPECT_LE(max_difference(&out, &input), model == BC_RGB_FLOAT ? 0 : 1);
    }
}

TEST(Interpolate, PrivateFrameOnlyForIntegerOutputsAndRemadeOnASizeChange) {
  TestHost host;
  host.create(new_plugin);
  auto* plugin = host.client_as<InterpolatePixelsMain>();
  VFrame fin(8, 8, BC_RGBA_FLOAT), fout(8, 8, BC_RGBA_FLOAT);
  fill_pattern(&fin, 2);
  host.set_input(&fin);
  host.process(&fout);
  EXPECT_EQ(plugin->private_frames_made, 0);
  struct Step {
    int w, h, model, made;
  } steps[] = {{8, 8, BC_RGB888, 1}, {8, 8, BC_RGB888, 1}, {9, 8, BC_RGB888, 2}, {9, 8, BC_RGBA8888, 3},
               {9, 8, BC_YUVA8888, 3}, {5, 5, BC_RGB161616, 4}};
  for (const Step& s : steps) {
    VFrame input(s.w, s.h, s.model), out(s.w, s.h, s.model);
    fill_pattern(&input, 5);
    host.set_input(&input);
    ASSERT_EQ(host.process(&out), 0);
    EXPECT_EQ(plugin->private_frames_made, s.made) << s.w << "x" << s.h << " " << s.model;
    VFrame expected(s.w, s.h, s.model);
    expected.transfer_from(reckon(to_float(&input).get(), 0, 0).get());
    EXPECT_LE(max_difference(&out, &expected), 1);
  }
}

TEST(Interpolate, PhaseTravelsInTheFrameAndOpenGlHandsOver) {
  struct Case {
    const char* next;
    int runs;
  } cases[] = {{"Histogram", 0}, {"Gamma", 0}, {"Color Balance", 0}, {"Blur", 1}, {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    TestHost host;
    host.create(new_plugin);
    host.set_default_keyframe("<INTERPOLATEPIXELS X=\"1\" Y=\"3\">");
    host.set_opengl(1);
    if (*c.next) host.set_next_effects({c.next});
    VFrame input(6, 6, BC_RGB888), out(6, 6, BC_RGB888);
    fill_pattern(&input, 1);
    host.set_input(&input);
    EXPECT_EQ(host.process(&out), 0);
    EXPECT_EQ(host.opengl_runs(), c.runs);
    EXPECT_EQ(out.get_params()->get("INTERPOLATEPIXELS_X", -1), 1);
    EXPECT_EQ(out.get_params()->get("INTERPOLATEPIXELS_Y", -1), 3);
    EXPECT_EQ(host.get_server()->frames_read_opengl.back(), 1);
    EXPECT_EQ(max_difference(&out, &input), 0);
  }
}

TEST(Interpolate, ColourMatrixIsParsedFromItsFirst1024Characters) {
  float m[9];
  struct Case {
    std::string text;
    float expected[9];
  } cases[] = {
      {"2 0.5 0 0 3 0 0 0 4", {2, 0.5f, 0, 0, 3, 0, 0, 0, 4}},
      {"5 6", {5, 6, 0, 0, 1, 0, 0, 0, 1}},
      {"nan inf 7", {1, 0, 7, 0, 1, 0, 0, 0, 1}},
      {"", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {std::string(1022, ' ') + "8 9", {8, 0, 0, 0, 1, 0, 0, 0, 1}},
      {std::string(2000, '1'), {1, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    InterpolatePixelsMain::parse_matrix(c.text.c_str(), m);
    for (int i = 0; i < 9; i++) EXPECT_FLOAT_EQ(m[i], c.expected[i]) << c.text.substr(0, 20) << " " << i;
  }
  // Through a frame: a 2,000-character parameter.
  TestHost host;
  host.create(new_plugin);
  VFrame input(5, 5, BC_RGBA8888), out(5, 5, BC_RGBA8888);
  fill_pattern(&input, 1);
  const std::string text = "3 " + std::string(1998, '9');
  out.get_params()->update("DCRAW_MATRIX", text.c_str());
  host.set_input(&input);
  ASSERT_EQ(host.process(&out), 0);
  EXPECT_FLOAT_EQ(host.client_as<InterpolatePixelsMain>()->engine->color_matrix[0], 3);
}

// The sixteen-pixel demosaicing against the per-pixel form, bit for bit:
// noise with far float values, widths around the vector step, every phase,
// float models (in place of the output) and 8-bit ones (through the private
// frame).
TEST(Interpolate, VectorFormAsPixelByPixel) {
  const float far[] = {std::nanf(""), INFINITY, -INFINITY, -0.0f, 1e30f, -1e30f, 1e-40f};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_RGBA8888, BC_YUV888})
    for (int w : {3, 8, 9, 10, 11, 12, 16, 17, 18, 19, 33, 34, 35, 50, 70})
      for (int px : {-1, 0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " width " << w << " x " << px);
        VFrame input(w, 5, model);
        fill_noise(&input, 31u * w + px + 7, far, (int)(sizeof far / sizeof far[0]), 8);
        std::unique_ptr<VFrame> out[3];
        for (int vector : {0, 1, 2}) {
          TestHost host;
          host.create(new_plugin);
          host.client_as<InterpolatePixelsMain>()->vector_paths = vector;
          const std::string k = keys(px, px + 1);
          host.set_default_keyframe(k.c_str());
          host.set_input(&input);
          out[vector] = std::make_unique<VFrame>(w, 5, model);
          ASSERT_EQ(host.process(out[vector].get()), 0);
        }
        EXPECT_TRUE(out[0]->equals(out[1].get()));
        EXPECT_TRUE(out[0]->equals(out[2].get())) << "256-bit";
      }
}

// A float frame is demosaiced where it lies, band by band: each band keeps
// the rows it writes over, and takes its neighbours' rows as they were.
// Against the site table bit for bit (no-numbers alike), on noise with
// no-numbers, infinities and signed zeros, with bands of one row and more,
// widths around a register of pixels, in both forms.  (Every neighbour a
// site reads holds its channel as sampled, which the demosaicing writes
// back unchanged, so a band that read its neighbours' rows after they were
// written would give the same: the band edges are kept all the same, so
// as not to rest on that.)
TEST(Interpolate, FloatFrameInPlaceBandByBandAsTheSiteTable) {
  const float far[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 3e38f, 1e-40f};
  uint32_t seed = 3;
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (auto [w, h] : {std::pair{3, 3}, std::pair{17, 5}, std::pair{18, 17}, std::pair{35, 40}, std::pair{64, 9},
                        std::pair{300, 200}})
      for (int processors : {0, 2, 7, 15})
        for (int vector : {0, 1, 2}) {
          SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " " << w << "x" << h << ", " << processors
                                          << " processors, vector " << vector);
          VFrame input(w, h, model);
          fill_noise(&input, seed++, far, (int)(sizeof far / sizeof far[0]), 4);
          const int px = (int)(seed % 3) - 1, py = (int)(seed / 3 % 2);
          TestHost host;
          host.create(new_plugin);
          host.set_processors(processors);
          host.client_as<InterpolatePixelsMain>()->vector_paths = vector;
          const std::string k = keys(px, py);
          host.set_default_keyframe(k.c_str());
          host.set_input(&input);
          VFrame out(w, h, model);
          ASSERT_EQ(host.process(&out), 0);
          std::string where;
          EXPECT_TRUE(same_pixel_bits(&out, reckon(&input, px, py).get(), &where)) << where;
        }
}

TEST(Interpolate, ClientCountsGiveTheSameOutput) {
  VFrame input(31, 17, BC_RGBA8888);
  fill_pattern(&input, 8);
  std::unique_ptr<VFrame> out[2];
  for (int i = 0; i < 2; i++) {
    TestHost host;
    host.create(new_plugin);
    host.set_processors(i == 0 ? 0 : 8);
    host.set_input(&input);
    out[i] = std::make_unique<VFrame>(31, 17, BC_RGBA8888);
    host.process(out[i].get());
  }
  EXPECT_EQ(max_difference(out[0].get(), out[1].get()), 0);
}

TEST(Interpolate, WindowSlidersSetThePhase) {
  TestHost host;
  host.create(new_plugin);
  auto* window = static_cast<InterpolatePixelsWindow*>(host.open_window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_w(), kt_xs(200));
  EXPECT_EQ(window->get_h(), kt_ys(70));
  window->y_offset->user_move(1);
  EXPECT_EQ(host.client_as<InterpolatePixelsMain>()->config.y, 1);
  host.set_default_keyframe("<INTERPOLATEPIXELS X=\"1\" Y=\"0\">");
  host.client()->update_gui();
  EXPECT_EQ(window->x_offset->get_value(), 1);
  EXPECT_EQ(window->y_offset->get_value(), 0);
}

}  // namespace

namespace {

// The 8-bit frames demosaiced in bytes against the per-pixel form through
// the float frames, bit for bit: every byte value in
// every component at every column parity, every width to 40 and a 1920
// row, every phase, one band and several (whose rows next to a band's ends come
// through the scratch frame).
TEST(Interpolate, PlanarRowsAsPixelByPixelOverEvery8BitValue) {
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  for (int w : {49, 1920}) widths.push_back(w);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (int w : widths)
      for (int px : {0, 1})
        for (int processors : {0, 5}) {
          const int n = KT_CModels::components(model);
          // Enough rows for each component to take all 256 values on both
          // column parities.
          const int h = std::max(5, 2 * 256 * 3 / (w * n) + 3);
          SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " " << w << "x" << h << " x " << px
                                          << " processors " << processors);
          VFrame input(w, h, model);
          for (int y = 0; y < h; y++) {
            unsigned char* row = input.get_row(y);
            for (int i = 0; i < w * n; i++) row[i] = (unsigned char)(((long)y * w * n + i) * 97 + px);
          }
          std::unique_ptr<VFrame> out[3];
          for (int vector : {0, 1, 2}) {
            TestHost host;
            host.create(new_plugin);
            host.set_processors(processors);
            host.client_as<InterpolatePixelsMain>()->vector_paths = vector;
            const std::string k = keys(px, 1 - px);
            host.set_default_keyframe(k.c_str());
            host.set_input(&input);
            out[vector] = std::make_unique<VFrame>(w, h, model);
            ASSERT_EQ(host.process(out[vector].get()), 0);
          }
          EXPECT_TRUE(out[0]->equals(out[1].get()));
          EXPECT_TRUE(out[0]->equals(out[2].get())) << "256-bit";
        }
}

}  // namespace

namespace {

// What the 8-bit frames' demosaicing in bytes rests on: an 8-bit code k is
// k / 255 in float, and the float means of such values, rounded back to
// codes as the frame's conversion does, are the rounded integer means of the
// codes.  Every pair, and every four codes of which two run through all
// values and two through the ends, the middle and their neighbours and
// random ones.
TEST(Interpolate, FloatMeansOf8BitCodesAreTheirRoundedIntegerMeans) {
  float unit[256];
  for (int k = 0; k < 256; k++) unit[k] = (float)k / 255.0f;
  for (int a = 0; a < 256; a++)
    for (int b = 0; b < 256; b++)
      ASSERT_EQ(unit_to_component((unit[a] + unit[b]) * 0.5f, 255), (a + b + 1) >> 1) << a << " " << b;
  const int some[] = {0, 1, 2, 63, 64, 127, 128, 129, 191, 253, 254, 255};
  for (int a = 0; a < 256; a++)
    for (int b = 0; b < 256; b++)
      for (int c : some)
        for (int d : some) {
          // The demosaicing adds the four in two orders: the pairs first
          // and one after the other.
          const int want = (a + b + c + d + 2) >> 2;
          ASSERT_EQ(unit_to_component((((unit[a] + unit[c]) + unit[b]) + unit[d]) * 0.25f, 255), want);
          ASSERT_EQ(unit_to_component((((unit[c] + unit[a]) + unit[d]) + unit[b]) * 0.25f, 255), want);
        }
  uint32_t seed = 1;
  auto next = [&seed]() { return (int)((seed = seed * 1664525u + 1013904223u) >> 24); };
  for (int i = 0; i < 1 << 22; i++) {
    const int a = next(), b = next(), c = next(), d = next();
    ASSERT_EQ(unit_to_component((((unit[a] + unit[b]) + unit[c]) + unit[d]) * 0.25f, 255), (a + b + c + d + 2) >> 2)
        << a << " " << b << " " << c << " " << d;
  }
}

// The 8-bit frames demosaiced in bytes against the per-pixel form through
// the float frames, bit for bit, on random bytes: widths around the vector
// steps (sixteen pixels for RGB, sixty-four for YUV, and their neighbours on
// either side), frames of three rows and more, every phase, bands of one row
// and more.
TEST(Interpolate, ByteRowsAsPixelByPixelOnNoise) {
  uint32_t seed = 11;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (int w : {4, 17, 18, 19, 20, 33, 34, 35, 47, 48, 50, 51, 63, 64, 65, 66, 67, 97, 129, 130, 131})
      for (int h : {3, 4, 23})
        for (int processors : {0, 3, 15}) {
          const int px = (int)(seed % 2), py = (int)(seed / 2 % 2);
          SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " " << w << "x" << h << " phase " << px
                                          << "," << py << " processors " << processors);
          VFrame input(w, h, model);
          const int n = KT_CModels::components(model);
          for (int y = 0; y < h; y++)
            for (int i = 0; i < w * n; i++) input.get_row(y)[i] = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
          std::unique_ptr<VFrame> out[3];
          for (int vector : {0, 1, 2}) {
            TestHost host;
            host.create(new_plugin);
            host.set_processors(processors);
            host.client_as<InterpolatePixelsMain>()->vector_paths = vector;
            const std::string k = keys(px, py);
            host.set_default_keyframe(k.c_str());
            host.set_input(&input);
            out[vector] = std::make_unique<VFrame>(w, h, model);
            ASSERT_EQ(host.process(out[vector].get()), 0);
          }
          ASSERT_TRUE(out[0]->equals(out[1].get()));
          ASSERT_TRUE(out[0]->equals(out[2].get())) << "256-bit";
        }
}

}  // namespace

namespace {

// A float frame demosaiced in place eight pixels a step against the
// per-pixel form, bit for bit: noise with no-numbers, infinities, signed
// zeros and tiny values, every width 1 .. 40 and a whole row, both phases,
// one band and several.
TEST(Interpolate, FloatInPlace256BitAsPixelByPixel) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  const float far[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 3e38f, 1e-40f};
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  uint32_t seed = 5;
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : widths)
      for (int px : {0, 1}) {
        const int h = w == 1920 ? 4 : 7, processors = w % 2 ? 0 : 3;
        SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " width " << w << " x " << px);
        VFrame input(w, h, model);
        fill_noise(&input, seed++, far, (int)(sizeof far / sizeof far[0]), 6);
        std::unique_ptr<VFrame> out[2];
        for (int form : {0, 1}) {
          TestHost host;
          host.create(new_plugin);
          host.set_processors(processors);
          host.client_as<InterpolatePixelsMain>()->vector_paths = form ? 2 : 0;
          const std::string k = keys(px, 1 - px);
          host.set_default_keyframe(k.c_str());
          host.set_input(&input);
          out[form] = std::make_unique<VFrame>(w, h, model);
          ASSERT_EQ(host.process(out[form].get()), 0);
        }
        std::string where;
        EXPECT_TRUE(same_pixel_bits(out[1].get(), out[0].get(), &where)) << where;
      }
}

}  // namespace
