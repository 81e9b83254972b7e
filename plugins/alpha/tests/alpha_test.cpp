#include "alpha.h"

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class AlphaHost : public ::testing::Test {
 protected:
  void SetUp() override { client = static_cast<AlphaMain*>(th.create(new_plugin)); }

  // Runs one frame of a solid input pixel through the plug-in and returns
  // the output pixel.
  std::vector<double> run(int model, std::vector<double> pixel, int64 position = 0) {
    auto input = solid_frame(5, 3, model, pixel.data());
    th.set_input(input.get());
    VFrame frame(5, 3, model);
    EXPECT_EQ(th.process(&frame, position), 0);
    std::vector<double> out(4, -1.0);
    get_pixel(&frame, 4, 2, out.data());
    out.resize(KT_CModels::components(model));
    return out;
  }
  void keyframe_a(const char* a) {
    th.add_keyframe(0, (std::string("<ALPHA A=\"") + a + "\">").c_str());
  }

  TestHost th;
  AlphaMain* client = nullptr;
};

// A 1,000-digit number, which reads as infinity.
const std::string kDigits(1000, '9');

struct PixelCase {
  const char* a;  // keyframe value
  int model;
  std::vector<double> in, out;
};

class AlphaPixels : public AlphaHost, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(AlphaPixels, GiveTheExpectedPixel) {
  const PixelCase& c = GetParam();
  keyframe_a(c.a);
  std::vector<double> out = run(c.model, c.in);
  for (size_t i = 0; i < c.out.size(); i++) EXPECT_FLOAT_EQ(out[i], c.out[i]) << "component " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Models, AlphaPixels,
    ::testing::Values(
        // The default opacity 1.
        PixelCase{"1", BC_RGBA8888, {10, 20, 30, 40}, {10, 20, 30, 255}},
        PixelCase{"1", BC_RGB888, {10, 20, 30}, {10, 20, 30}},
        PixelCase{"1", BC_YUV888, {10, 20, 30}, {10, 20, 30}},
        PixelCase{"1", BC_RGBA_FLOAT, {0.1, 0.2, 0.3, 0.4}, {0.1f, 0.2f, 0.3f, 1.0}},
        // Half: alpha 127.5 truncates; colour scales, chroma about 128.
        PixelCase{"0.5", BC_RGBA8888, {10, 20, 30, 40}, {10, 20, 30, 127}},
        PixelCase{"0.5", BC_YUVA8888, {10, 20, 30, 40}, {10, 20, 30, 127}},
        PixelCase{"0.5", BC_RGB888, {200, 101, 0}, {100, 50, 0}},
        PixelCase{"0.5", BC_YUV888, {200, 0, 255}, {100, 64, 191}},
        PixelCase{"0.5", BC_RGB_FLOAT, {0.8, 1.5, -0.2}, {0.4f, 0.75f, -0.1f}},
        PixelCase{"0.5", BC_RGBA_FLOAT, {0.8, 1.5, -0.2, 0.9}, {0.8f, 1.5f, -0.2f, 0.5}},
        // Zero fades to black.
        PixelCase{"0", BC_RGB888, {200, 101, 7}, {0, 0, 0}},
        PixelCase{"0", BC_RGB_FLOAT, {0.8, 0.1, 0.3}, {0, 0, 0}},
        PixelCase{"0", BC_YUV888, {200, 0, 255}, {0, 128, 128}},
        // Keyframe values outside 0..1 are held to it before any byte is
        // made; the float models use them as read.
        PixelCase{"2.5", BC_RGBA8888, {10, 20, 30, 40}, {10, 20, 30, 255}},
        PixelCase{"2.5", BC_RGB888, {200, 101, 7}, {200, 101, 7}},
        PixelCase{"2.5", BC_YUV888, {200, 0, 255}, {200, 0, 255}},
        PixelCase{"-1", BC_YUVA8888, {10, 20, 30, 40}, {10, 20, 30, 0}},
        PixelCase{"-1", BC_RGB888, {200, 101, 7}, {0, 0, 0}},
        PixelCase{"nan", BC_RGBA8888, {10, 20, 30, 40}, {10, 20, 30, 0}},
        PixelCase{"2.5", BC_RGBA_FLOAT, {0.1, 0.2, 0.3, 0.4}, {0.1f, 0.2f, 0.3f, 2.5}},
        // In the float models a finite opacity is written as it is, one that
        // is no number as 0 and an infinite one as the largest float.
        PixelCase{"1e30", BC_RGBA_FLOAT, {0.1, 0.2, 0.3, 0.4}, {0.1f, 0.2f, 0.3f, 1e30f}},
        PixelCase{"-3e38", BC_RGBA_FLOAT, {0.1, 0.2, 0.3, 0.4}, {0.1f, 0.2f, 0.3f, -3e38f}},
        PixelCase{"nan", BC_RGBA_FLOAT, {0.1, 0.2, 0.3, 0.4}, {0.1f, 0.2f, 0.3f, 0}},
        PixelCase{"inf", BC_RGBA_FLOAT, {0.1, 0.2, 0.3, 0.4}, {0.1f, 0.2f, 0.3f, FLT_MAX}},
        PixelCase{"-inf", BC_RGBA_FLOAT, {0.1, 0.2, 0.3, 0.4}, {0.1f, 0.2f, 0.3f, -FLT_MAX}},
        PixelCase{kDigits.c_str(), BC_RGBA_FLOAT, {0.1, 0.2, 0.3, 0.4}, {0.1f, 0.2f, 0.3f, FLT_MAX}},
        PixelCase{"nan", BC_RGB_FLOAT, {0.8, 1.5, -0.2}, {0, 0, 0}},
        PixelCase{"inf", BC_RGB_FLOAT, {0.5, 0, -0.25}, {0.5f * FLT_MAX, 0, -0.25f * FLT_MAX}},
        PixelCase{"-inf", BC_RGB_FLOAT, {0.5, 0, -0.25}, {-0.5f * FLT_MAX, 0, 0.25f * FLT_MAX}},
        PixelCase{kDigits.c_str(), BC_RGB_FLOAT, {0.5, 0, 1}, {0.5f * FLT_MAX, 0, FLT_MAX}},
        // The 16-bit models have no routine.
        PixelCase{"0.5", BC_RGB161616, {1000, 2000, 3000}, {1000, 2000, 3000}},
        PixelCase{"0.5", BC_RGBA16161616, {1000, 2000, 3000, 4000}, {1000, 2000, 3000, 4000}},
        PixelCase{"0.5", BC_YUV161616, {1000, 2000, 3000}, {1000, 2000, 3000}},
        PixelCase{"0.5", BC_YUVA16161616, {1000, 2000, 3000, 4000}, {1000, 2000, 3000, 4000}}));

TEST_F(AlphaHost, NewClientIsASynthesisEffectWithOpacityOne) {
  EXPECT_EQ(client->is_realtime(), 1);
  EXPECT_EQ(client->is_synthesis(), 1);
  EXPECT_STREQ(client->plugin_title(), "Alpha");
  EXPECT_EQ(client->config.a, 1.0f);
  std::string error;
  EXPECT_EQ(client->set_param("a", "0.5", error), -1);  // nothing described
}

TEST_F(AlphaHost, KeyframeTextHasNoClosingTagAndNoNewline) {
  KeyFrame saved;
  client->save_data(&saved);
  EXPECT_STREQ(saved.get_data(), "<ALPHA A=\"1\">");

  client->config.a = 0.25f;
  client->save_data(&saved);
  EXPECT_STREQ(saved.get_data(), "<ALPHA A=\"0.25\">");
  client->config.a = 1;
  client->read_data(&saved);
  EXPECT_EQ(client->config.a, 0.25f);
}

TEST_F(AlphaHost, InterpolatesBetweenKeyframes) {
  th.add_keyframe(0, "<ALPHA A=\"0\">");
  th.add_keyframe(100, "<ALPHA A=\"1\">");
  std::vector<double> out = run(BC_RGBA8888, {1, 2, 3, 4}, 25);
  EXPECT_FLOAT_EQ(client->config.a, 0.25f);
  EXPECT_EQ(out[3], 63);  // 63.75 truncated
  th.get_server()->source_position = 25;
  EXPECT_EQ(client->load_configuration(), 0);
  th.get_server()->source_position = 50;
  EXPECT_EQ(client->load_configuration(), 1);
}

TEST_F(AlphaHost, ProcessesOnTheCpuAlsoWithOpenGL) {
  th.set_opengl(1);
  keyframe_a("0.5");
  std::vector<double> out = run(BC_RGB888, {200, 100, 50});
  EXPECT_EQ(out, (std::vector<double>{100, 50, 25}));
  EXPECT_EQ(th.opengl_runs(), 0);
}

TEST_F(AlphaHost, EmptyFrameIsLeftAlone) {
  VFrame empty(0, 0, BC_RGBA8888);
  alpha_process_frame(&empty, 0.5f);
  alpha_process_frame(nullptr, 0.5f);
}

TEST_F(AlphaHost, WindowClampsTypedValues) {
  auto* window = static_cast<AlphaWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 60);
  struct Typed {
    const char* text;
    float stored;
    const char* shown;
  };
  for (const Typed& t : {Typed{"2", 1.0f, "1.00"}, Typed{"-3", 0.0f, "0.00"},
                         Typed{"abc", 0.0f, "0.00"}, Typed{"0.375", 0.375f, "0.38"}}) {
    SCOPED_TRACE(t.text);
    window->text->user_type(t.text);
    EXPECT_EQ(client->config.a, t.stored);
    EXPECT_EQ(window->slider->get_value(), t.stored);
    EXPECT_STREQ(window->text->get_text(), t.shown);
  }
  // Each edit was stored in the keyframe.
  EXPECT_EQ(th.get_server()->configure_changes, 4);
  EXPECT_STREQ(th.get_server()->get_default_keyframe()->get_data(), "<ALPHA A=\"0.375\">");

  window->slider->user_move(0.625f);
  EXPECT_EQ(client->config.a, 0.625f);
  EXPECT_STREQ(window->text->get_text(), "0.62");

  window->clr->user_click();
  EXPECT_EQ(client->config.a, 1.0f);
  EXPECT_EQ(window->slider->get_value(), 1.0f);
  EXPECT_STREQ(window->text->get_text(), "1.00");
}

TEST_F(AlphaHost, UpdateGuiWritesTheWindowOnlyOnAChange) {
  // Without a window the keyframes are not even read.
  keyframe_a("0.5");
  client->update_gui();
  EXPECT_EQ(client->config.a, 1.0f);

  auto* window = static_cast<AlphaWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->slider->get_value(), 0.5f);  // loaded when opened
  int locks = window->get_lock_count();
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks);

  keyframe_a("0.75");
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  EXPECT_STREQ(window->get_last_lock_title(), "AlphaMain::update_gui");
  EXPECT_EQ(window->slider->get_value(), 0.75f);
  EXPECT_STREQ(window->text->get_text(), "0.75");
}

}  // namespace

// The 8-bit models without alpha go through tables (and YUV through the
// tables' arithmetic 32 pixels a step with AVX2): every component value, at
// widths about the 64-byte and the 32-pixel steps and of a 1920-pixel row,
// in each form the processor runs (the widest, the 256-bit one where a wider
// one runs, a byte or pixel at a time), against the rule worked out here
// pixel by pixel in single precision (Y and RGB trunc(v a), chroma
// trunc((v − 128) a + 128)).
TEST(AlphaTables, EveryByteAtEveryWidthFollowsTheRule) {
  const std::vector<int> forms = vector_forms_to_test();
  for (int model : {BC_YUV888, BC_RGB888})
    for (float a : {0.5f, 0.3f, 0.99f, 0.0f, 1.0f, 0.7071f})
      for (int w : {1, 5, 21, 22, 23, 31, 32, 33, 64, 70, 95, 96, 97, 256, 1920})
        for (int form : forms) {
          SCOPED_TRACE(std::string(KT_CModels::name(model)) + " a " + std::to_string(a) + " width " +
                       std::to_string(w) + " form " + std::to_string(form));
          const int h = 3 * 256 / w + 1;
          VFrame frame(w, h, model), before(w, h, model);
          long i = 0;
          for (int y = 0; y < h; y++)
            for (int x = 0; x < 3 * w; x++, i++) before.get_row(y)[x] = (uint8_t)(i * 7 % 256);
          frame.copy_from(&before);
          alpha_process_frame(&frame, a, form);
          for (int y = 0; y < h; y++)
            for (int x = 0; x < 3 * w; x++) {
              const int v = before.get_row(y)[x];
              const bool chroma = model == BC_YUV888 && x % 3 != 0;
              const int expect = chroma ? (int)((float)(v - 128) * a + 128.0f) : (int)((float)v * a);
              ASSERT_EQ(frame.get_row(y)[x], expect) << "value " << v << " at " << x << "," << y;
            }
        }
}

namespace {

// The 8-bit models with alpha keep R, G and B (or Y, U and V) and set alpha
// to trunc(255 a), a held to 0 .. 1: at widths about the eight-pixel step
// and of a 1920-pixel row, by the pixel and by the widest form.
TEST(AlphaTables, EightBitAlphaAtEveryWidthIsTheOpacity) {
  struct Case {
    float a;
    int alpha;
  };
  const Case cases[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {0.3f, 76}, {7.0f, 255}, {-2.0f, 0}};
  for (int model : {BC_RGBA8888, BC_YUVA8888})
    for (const Case& c : cases)
      for (int w : {1, 7, 8, 9, 15, 16, 17, 33, 1920})
        for (int form : {0, 1}) {
          SCOPED_TRACE(std::string(KT_CModels::name(model)) + " a " + std::to_string(c.a) + " width " +
                       std::to_string(w) + " form " + std::to_string(form));
          VFrame frame(w, 2, model), before(w, 2, model);
          for (int y = 0; y < 2; y++)
            for (int x = 0; x < 4 * w; x++) before.get_row(y)[x] = (uint8_t)((x * 37 + y * 11) % 256);
          frame.copy_from(&before);
          alpha_process_frame(&frame, c.a, form);
          for (int y = 0; y < 2; y++)
            for (int x = 0; x < 4 * w; x++)
              ASSERT_EQ(frame.get_row(y)[x], x % 4 == 3 ? c.alpha : before.get_row(y)[x]) << "byte " << x << "," << y;
        }
}

}  // namespace
