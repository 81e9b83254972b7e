#include "rgbnudge.h"

#include "colormodels.h"
#include "keyframe.h"
#include "nudgereference.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Fixture {
  Fixture() { client = static_cast<RGBNudgeEffect*>(host.create(new_plugin)); }
  void set(const char* text) { host.set_default_keyframe(text); }
  TestHost host;
  RGBNudgeEffect* client;
};

std::unique_ptr<VFrame> pattern(int w, int h, int model, uint32_t seed = 5) {
  auto f = std::make_unique<VFrame>(w, h, model);
  fill_pattern(f.get(), seed);
  return f;
}

// The plug-in's shift by d of a frame, in place or into another.
auto shift_by(const int d[6]) {
  return [d](VFrame* input, VFrame* output) {
    Fixture t;
    t.set(nudge_reference::shift_keyframe(d, false).c_str());
    t.host.process_realtime(input, output);
  };
}

// Component c of (x, y), or the absent value when it lies outside.
double component(const VFrame* f, int x, int y, int c, double absent) {
  if (x < 0 || y < 0 || x >= f->get_w() || y >= f->get_h()) return absent;
  double v[4];
  get_pixel(f, x, y, v);
  return v[c];
}

// Runs of one colour, which the 8-bit kernels take from the step before,
// in the 8-bit models, in place and into another frame, against the
// pixel-by-pixel reckoning of nudgereference.h.
TEST(RGBNudge, RunsOfOneColourMatchThePerPixelForm) {
  EXPECT_EQ(nudge_reference::runs_difference(false, shift_by), "");
}

}  // namespace

// Planes of the plug-in's own family move by their offsets, the uncovered
// edges become 0 and alpha stays, in place and into another frame.
TEST(RGBNudge, OwnFamilyPlanesMoveAndEdgesBlank) {
  const int models[] = {BC_RGB888,     BC_RGBA8888,   BC_RGB161616,
                        BC_RGBA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
  // Offsets (dx, dy of R, G, B): planes moving apart, one plane alone, and
  // planes moved so far apart that no pixel has all three sources inside.
  const int offsets[][6] = {{5, 0, 0, -3, -2, 1}, {0, 0, 1, 0, 0, 0}, {7, 2, 0, 0, -6, -1}, {-11, 0, 11, 7, 0, -7}};
  for (int model : models)
    for (const auto& d : offsets)
    for (int in_place : {1, 0}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + (in_place ? " in place" : " distinct") +
                   " offsets " + std::to_string(d[0]) + " " + std::to_string(d[2]) + " " + std::to_string(d[4]));
      Fixture t;
      char text[160];
      snprintf(text, sizeof(text), "<RGBNUDGE R_DX=\"%d\" R_DY=\"%d\" G_DX=\"%d\" G_DY=\"%d\" B_DX=\"%d\" B_DY=\"%d\"/>",
               d[0], d[1], d[2], d[3], d[4], d[5]);
      t.set(text);
      auto input = pattern(12, 8, model);
      auto original = pattern(12, 8, model);
      VFrame distinct(12, 8, model);
      VFrame* output = in_place ? input.get() : &distinct;
      ASSERT_EQ(t.host.process_realtime(input.get(), output), 0);
      const int n = KT_CModels::components(model);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 12; x++) {
          double v[4];
          get_pixel(output, x, y, v);
          for (int c = 0; c < 3; c++)
            ASSERT_EQ(v[c], component(original.get(), x + d[2 * c], y + d[2 * c + 1], c, 0)) << x << "," << y;
          if (n == 4) {
            ASSERT_EQ(v[3], component(original.get(), x, y, 3, 0));
          }
        }
    }
}

// Offsets at or beyond the frame's size empty the plane; offsets near the
// limits of int (possible in keyframe text) do too and read nothing outside.
TEST(RGBNudge, HugeOffsetsEmptyThePlane) {
  for (const char* text :
       {"<RGBNUDGE R_DX=\"100\"/>", "<RGBNUDGE R_DX=\"2147483647\"/>",
        "<RGBNUDGE R_DX=\"-2147483648\" R_DY=\"2147483647\"/>"}) {
    SCOPED_TRACE(text);
    Fixture t;
    t.set(text);
    auto frame = pattern(100, 3, BC_RGB888);
    auto original = pattern(100, 3, BC_RGB888);
    t.host.process_realtime(frame.get(), frame.get());
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 100; x++) {
        const unsigned char* p = frame->get_row(y) + 3 * x;
        const unsigned char* o = original->get_row(y) + 3 * x;
        ASSERT_EQ(p[0], 0);
        ASSERT_EQ(p[1], o[1]);
        ASSERT_EQ(p[2], o[2]);
      }
  }
}

// A YUV frame goes through 8-bit RGB: the gathered RGB converted back with
// the host's conversion (16-bit: widened to the full range); alpha stays.
TEST(RGBNudge, YuvFramesAreShiftedThroughRgb) {
  const YUV& yuv = YUV::yuv;
  for (int model : {BC_YUV888, BC_YUVA8888, BC_YUV161616, BC_YUVA16161616})
    for (int in_place : {1, 0}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + (in_place ? " in place" : " distinct"));
      Fixture t;
      t.set("<RGBNUDGE G_DY=\"2\"/>");
      auto input = pattern(6, 5, model);
      VFrame rgb(6, 5, BC_RGB888);
      rgb.transfer_from(input.get());
      auto original = pattern(6, 5, model);
      VFrame distinct(6, 5, model);
      VFrame* output = in_place ? input.get() : &distinct;
      t.host.process_realtime(input.get(), output);
      const bool wide = KT_CModels::calculate_max(model) == 65535;
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
          int r = rgb.get_row(y)[3 * x];
          int g = y + 2 < 5 ? rgb.get_row(y + 2)[3 * x + 1] : 0;
          int b = rgb.get_row(y)[3 * x + 2];
          int ey, eu, ev;
          if (wide) yuv.rgb_to_yuv_16(r * 257, g * 257, b * 257, ey, eu, ev);
          else yuv.rgb_to_yuv_8(r, g, b, ey, eu, ev);
          double v[4];
          get_pixel(output, x, y, v);
          ASSERT_EQ(v[0], ey);
          ASSERT_EQ(v[1], eu);
          ASSERT_EQ(v[2], ev);
          if (KT_CModels::has_alpha(model)) {
            ASSERT_EQ(v[3], component(original.get(), x, y, 3, 0));
          }
        }
    }
}

TEST(RGBNudge, UnshiftedAndUnknownFramesPass) {
  for (int model : {BC_RGBA8888, BC_A8, BC_RGB_FLOATP}) {
    for (const char* text : {"", "<RGBNUDGE R_DX=\"3\"/>"}) {
      SCOPED_TRACE(std::to_string(model) + " " + text);
      Fixture t;
      t.set(text);
      auto input = pattern(7, 4, model);
      VFrame output(7, 4, model);
      t.host.process_realtime(input.get(), &output);
      if (model == BC_RGBA8888 && *text) continue;
      EXPECT_TRUE(output.equals(input.get()));
      auto copy = pattern(7, 4, model);
      t.host.process_realtime(copy.get(), copy.get());
      EXPECT_TRUE(copy->equals(input.get()));
    }
  }
}

// Interpolated offsets truncate toward zero.
TEST(RGBNudge, KeyframesInterpolateAndTruncate) {
  struct Case {
    int next;
    int expected;
  } cases[] = {{9, 4}, {-9, -4}, {100, 50}};
  for (auto c : cases) {
    Fixture t;
    t.host.add_keyframe(0, "<RGBNUDGE R_DX=\"0\" B_DY=\"7\"/>");
    std::string next = "<RGBNUDGE R_DX=\"" + std::to_string(c.next) + "\"/>";
    t.host.add_keyframe(100, next.c_str());
    t.client->get_server()->source_position = 50;
    t.client->load_configuration();
    EXPECT_EQ(t.client->config.r_dx, c.expected);
    EXPECT_EQ(t.client->config.b_dy, 7);  // missing in the next keyframe
  }
}

TEST(RGBNudge, KeyframeTextRoundTrips) {
  Fixture t;
  t.client->config.r_dx = 1, t.client->config.r_dy = -2, t.client->config.g_dx = 3;
  t.client->config.g_dy = -4, t.client->config.b_dx = 5, t.client->config.b_dy = -100;
  KeyFrame keyframe;
  t.client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<RGBNUDGE R_DX=\"1\" R_DY=\"-2\" G_DX=\"3\" G_DY=\"-4\" B_DX=\"5\" "
               "B_DY=\"-100\"></RGBNUDGE>\n");
  RGBNudgeEffect other(nullptr);
  other.config.r_dx = 42;
  other.read_data(&keyframe);
  EXPECT_TRUE(other.config.equivalent(t.client->config));
  KeyFrame partial(0, "<RGBNUDGE G_DX=\"9\"/>");
  other.read_data(&partial);
  EXPECT_EQ(other.config.g_dx, 9);
  EXPECT_EQ(other.config.r_dx, 1);
}

TEST(RGBNudge, WindowEditsTheOffsets) {
  Fixture t;
  auto* window = static_cast<RGBNudgeWindow*>(t.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 250);
  EXPECT_NE(kt_find_widget(window, "Title", "B_dy:"), nullptr);

  window->g_dx_text->user_type("150");
  EXPECT_EQ(t.client->config.g_dx, 100);
  EXPECT_EQ(window->g_dx_slider->get_value(), 100);
  EXPECT_STREQ(window->g_dx_text->get_text(), "150");
  window->g_dx_text->user_type("abc");
  EXPECT_EQ(t.client->config.g_dx, 0);
  window->g_dx_text->user_type("-250");
  EXPECT_EQ(t.client->config.g_dx, -100);

  window->b_dy_slider->user_move(-7);
  EXPECT_EQ(t.client->config.b_dy, -7);
  EXPECT_STREQ(window->b_dy_text->get_text(), "-7");

  window->r_dx_slider->user_move(12);
  window->r_dx_clr->user_click();
  EXPECT_EQ(t.client->config.r_dx, 0);
  EXPECT_EQ(t.client->config.b_dy, -7);
  EXPECT_EQ(window->r_dx_slider->get_value(), 0);
  window->reset->user_click();
  EXPECT_EQ(t.client->config.b_dy, 0);
  EXPECT_EQ(window->b_dy_slider->get_value(), 0);
  EXPECT_GT(t.host.get_server()->configure_changes, 0);

  // The refresh reloads the keyframe and writes every widget under the lock.
  t.set("<RGBNUDGE B_DX=\"-33\"/>");
  t.client->update_gui();
  EXPECT_EQ(window->b_dx_slider->get_value(), -33);
  EXPECT_STREQ(window->b_dx_text->get_text(), "-33");
  EXPECT_STREQ(window->get_last_lock_title(), "RGBNudgeEffect::update_gui");
}

// 8-bit YUV frames at every width to 40 and some wider (the 16- and
// 8-pixel steps), every plane moved both ways, with the kit's widest
// kernels and held to the 256-bit ones: each output pixel against the
// working copy the host's generic conversion makes and the host's 8-bit
// conversion back, in place and into another frame.
TEST(RGBNudge, WideYuvFramesMatchThePerPixelRoute) {
  const YUV& yuv = YUV::yuv;
  const int dx[3] = {-6, 1, 16}, dy[3] = {0, -2, 1};
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  for (int w : {100, 1920}) widths.push_back(w);
  // The 256-bit forms with the fused conversion (where the processor has
  // fused multiply-adds) and without it.
  struct Form {
    VectorTier tier;
    bool fused;
  };
  for (const Form form : {Form{VectorTier::Avx512, true}, Form{VectorTier::Avx2, true}, Form{VectorTier::Avx2, false}})
    for (int model : {BC_YUV888, BC_YUVA8888})
      for (int w : widths)
        for (int in_place : {1, 0}) {
          const VectorTier tier = form.tier;
          const nudge::HeldTier held(tier);
          nudge::fused256_allowed() = form.fused;
          SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) +
                       (in_place ? " in place" : " distinct") + (tier == VectorTier::Avx2 ? " 256-bit" : "") +
                       (form.fused ? "" : ", unfused"));
          const int h = 4;
          Fixture t;
          t.set("<RGBNUDGE R_DX=\"-6\" R_DY=\"0\" G_DX=\"1\" G_DY=\"-2\" B_DX=\"16\" B_DY=\"1\"/>");
          auto input = pattern(w, h, model, (uint32_t)w);
          auto original = pattern(w, h, model, (uint32_t)w);
          VFrame rgb8(w, h, BC_RGB888);
          rgb8.transfer_from(original.get());
          VFrame distinct(w, h, model);
          VFrame* output = in_place ? input.get() : &distinct;
          t.host.process_realtime(input.get(), output);
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
              int s[3];
              for (int c = 0; c < 3; c++) {
                const int sx = x + dx[c], sy = y + dy[c];
                s[c] = sx >= 0 && sx < w && sy >= 0 && sy < h ? rgb8.get_row(sy)[3 * sx + c] : 0;
              }
              int Y, U, V;
              yuv.rgb_to_yuv_8(s[0], s[1], s[2], Y, U, V);
              double v[4];
              get_pixel(output, x, y, v);
              ASSERT_EQ(v[0], Y) << x << "," << y;
              ASSERT_EQ(v[1], U) << x << "," << y;
              ASSERT_EQ(v[2], V) << x << "," << y;
              if (model == BC_YUVA8888) {
                ASSERT_EQ(v[3], component(original.get(), x, y, 3, 0)) << x << "," << y;
              }
            }
        }
  nudge::fused256_allowed() = true;
}

// Every model the shift writes, at every width from 1 to 70 pixels and
// around two 8-bit vector steps, in place and into another frame, against
// the pixel-by-pixel reckoning of nudgereference.h.
TEST(RGBNudge, ShiftMatchesThePerPixelFormAtEveryWidth) {
  EXPECT_EQ(nudge_reference::every_width_difference(false, shift_by), "");
}

// Frames taller than the bands of the working copy, every plane moved far
// up or down, in place and into another frame, against the pixel-by-pixel
// reckoning of nudgereference.h.
TEST(RGBNudge, TallFramesMatchThePerPixelForm) {
  EXPECT_EQ(nudge_reference::tall_frame_difference(false, shift_by), "");
}

// Heights around the bands of the working copy, planes moved up, down and
// past the frame, against the pixel-by-pixel reckoning of nudgereference.h.
TEST(RGBNudge, BandHeightsMatchThePerPixelForm) {
  EXPECT_EQ(nudge_reference::band_heights_difference(false, shift_by), "");
}

// Rows of full width, nudges of several sizes both ways, against the
// pixel-by-pixel reckoning of nudgereference.h.
TEST(RGBNudge, WideRowsMatchThePerPixelForm) {
  EXPECT_EQ(nudge_reference::wide_rows_difference(false, shift_by), "");
}

// The cases above with the kernels held to their 256-bit forms, where the
// processor runs them (also where it has AVX-512).
TEST(RGBNudge, Avx2FormsMatchThePerPixelForm) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  EXPECT_EQ(nudge_reference::avx2_difference(false, shift_by), "");
}

// One instance through offsets that need deeper and shallower rings of
// working rows, against the pixel-by-pixel reckoning of nudgereference.h.
TEST(RGBNudge, ChangingOffsetsMatchThePerPixelForm) {
  Fixture t;
  const auto shift = [&](const int* d, VFrame* input, VFrame* output) {
    t.set(nudge_reference::shift_keyframe(d, false).c_str());
    t.host.process_realtime(input, output);
  };
  EXPECT_EQ(nudge_reference::changing_offsets_difference(false, shift), "");
}

// One instance through frames of changing model and width, against the
// pixel-by-pixel reckoning of nudgereference.h.
TEST(RGBNudge, ChangingFramesMatchThePerPixelForm) {
  const int d[6] = {3, -2, -5, 2, 1, 1};
  Fixture t;
  t.set(nudge_reference::shift_keyframe(d, false).c_str());
  const auto shift = [&](VFrame* input, VFrame* output) { t.host.process_realtime(input, output); };
  EXPECT_EQ(nudge_reference::changing_frames_difference(false, d, shift), "");
}
