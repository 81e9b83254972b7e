#include "yuvnudge.h"

#include "colormodels.h"
#include "keyframe.h"
#include "nudgereference.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Fixture {
  Fixture() { client = static_cast<YUVNudgeEffect*>(host.create(new_plugin)); }
  void set(const char* text) { host.set_default_keyframe(text); }
  TestHost host;
  YUVNudgeEffect* client;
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
    t.set(nudge_reference::shift_keyframe(d, true).c_str());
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

#ifdef NRV_HAVE_AVX512_PATHS
NRV_AVX512 void nudge_reference_convert(const nudge::NudgeYUV512& vec, const int* r, const int* g, const int* b,
                                        int out[3][16]) {
  __m512i y, u, v;
  vec.rgb_to_yuv(_mm512_load_si512(r), _mm512_load_si512(g), _mm512_load_si512(b), y, u, v);
  _mm512_store_si512(out[0], y), _mm512_store_si512(out[1], u), _mm512_store_si512(out[2], v);
}

// The conversion the forward kernels use, through the saturating store of
// sixteen 3-byte pixels (the 64-byte store when wide): out gets 48 bytes
// of Y, U, V.
// Fused: through rgb_to_yuv_fused.
NRV_AVX512 void nudge_reference_convert_bytes(const nudge::NudgeYUV512& vec, const int* r, const int* g,
                                              const int* b, uint8_t* out, bool wide, bool fused = false) {
  __m512i y, u, v;
  if (fused)
    vec.rgb_to_yuv_fused(_mm512_load_si512(r), _mm512_load_si512(g), _mm512_load_si512(b), y, u, v);
  else
    vec.rgb_to_yuv_for_bytes(_mm512_load_si512(r), _mm512_load_si512(g), _mm512_load_si512(b), y, u, v,
                             vec.plan_for_bytes());
  if (wide) nudge::store_rgb8_clamped3_wide(out, y, u, v);
  else YUVVector512::store_rgb8_clamped<3>(out, nullptr, y, u, v);
}

// Where the forward conversion (fused or not), stored narrow and wide, first
// differs from the host's per-pixel conversion over every R and B and every
// g_step-th G; empty when it never does.  The narrow store leaves the 16
// bytes after the pixels alone.
std::string forward_bytes_difference(const nudge::NudgeYUV512& vec, bool fused, int g_step) {
  const YUV& yuv = YUV::yuv;
  alignas(64) int r[16], g[16], b[16];
  uint8_t out[64];
  for (int wide = 0; wide < 2; wide++)
    for (int rr = 0; rr < 256; rr++)
      for (int gg = wide % g_step; gg < 256; gg += g_step)
        for (int b0 = 0; b0 < 256; b0 += 16) {
          for (int l = 0; l < 16; l++) r[l] = rr, g[l] = gg, b[l] = b0 + l;
          memset(out, 0xa5, sizeof out);
          nudge_reference_convert_bytes(vec, r, g, b, out, wide, fused);
          const auto rgb = [&] { return "RGB " + std::to_string(rr) + " " + std::to_string(gg) + " "; };
          for (int l = 0; l < 16; l++) {
            int y, u, v;
            yuv.rgb_to_yuv_8(rr, gg, b0 + l, y, u, v);
            if (out[3 * l] != y || out[3 * l + 1] != u || out[3 * l + 2] != v)
              return rgb() + std::to_string(b0 + l) + (wide ? " wide" : "") + ": " + std::to_string(out[3 * l]) +
                     " " + std::to_string(out[3 * l + 1]) + " " + std::to_string(out[3 * l + 2]) + " against " +
                     std::to_string(y) + " " + std::to_string(u) + " " + std::to_string(v);
          }
          if (!wide)
            for (int i = 48; i < 64; i++)
              if (out[i] != 0xa5) return rgb() + std::to_string(b0) + ": byte " + std::to_string(i) + " written";
        }
  return "";
}

// Sixteen whole numbers over 255 in the given form of div255.
NRV_AVX512 void nudge_reference_div255(const float* v, int form, float* out) {
  _mm512_storeu_ps(out, nudge::div255(_mm512_loadu_ps(v), form));
}

// Sixteen premultiplications in whole numbers.
NRV_AVX512 void nudge_reference_premultiply(const int* v, const int* a, int* out) {
  _mm512_storeu_si512(out, nudge::premultiply16_whole(_mm512_loadu_si512(v), _mm512_loadu_si512(a)));
}

NRV_AVX512 void nudge_reference_back(const nudge::NudgeBack512& back, const uint8_t* y, const uint8_t* u,
                                     const uint8_t* v, uint8_t out[3][64]) {
  __m512i r, g, b;
  back.yuv_to_rgb(_mm512_loadu_si512(y), _mm512_loadu_si512(u), _mm512_loadu_si512(v), r, g, b);
  _mm512_storeu_si512(out[0], r), _mm512_storeu_si512(out[1], g), _mm512_storeu_si512(out[2], b);
}
#endif

// Runs of one colour, which the 8-bit kernels take from the step before,
// in the 8-bit models, in place and into another frame, against the
// pixel-by-pixel reckoning of nudgereference.h.
TEST(YUVNudge, RunsOfOneColourMatchThePerPixelForm) {
  EXPECT_EQ(nudge_reference::runs_difference(true, shift_by), "");
}

}  // namespace

// Planes of the plug-in's own family move by their offsets, uncovered luma
// becomes 0 and uncovered chroma its centre (128, 0x8000), alpha stays, in
// place and into another frame.
TEST(YUVNudge, OwnFamilyPlanesMoveAndEdgesBlank) {
  for (int model : {BC_YUV888, BC_YUVA8888, BC_YUV161616, BC_YUVA16161616})
    for (int in_place : {1, 0}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + (in_place ? " in place" : " distinct"));
      Fixture t;
      t.set("<YUVNUDGE Y_DX=\"5\" Y_DY=\"0\" U_DX=\"10\" U_DY=\"-3\" V_DX=\"-2\" V_DY=\"1\"/>");
      auto input = pattern(12, 8, model);
      auto original = pattern(12, 8, model);
      VFrame distinct(12, 8, model);
      VFrame* output = in_place ? input.get() : &distinct;
      ASSERT_EQ(t.host.process_realtime(input.get(), output), 0);
      const double centre = KT_CModels::calculate_max(model) == 255 ? 128 : 0x8000;
      const int n = KT_CModels::components(model);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 12; x++) {
          double v[4];
          get_pixel(output, x, y, v);
          ASSERT_EQ(v[0], component(original.get(), x + 5, y, 0, 0)) << x << "," << y;
          ASSERT_EQ(v[1], component(original.get(), x + 10, y - 3, 1, centre)) << x << "," << y;
          ASSERT_EQ(v[2], component(original.get(), x - 2, y + 1, 2, centre)) << x << "," << y;
          if (n == 4) {
            ASSERT_EQ(v[3], component(original.get(), x, y, 3, 0));
          }
        }
    }
}

// Offsets at or beyond the frame's size empty the plane; offsets near the
// limits of int (possible in keyframe text) do too and read nothing outside.
TEST(YUVNudge, HugeOffsetsEmptyThePlane) {
  for (const char* text :
       {"<YUVNUDGE V_DX=\"100\"/>", "<YUVNUDGE V_DX=\"2147483647\"/>",
        "<YUVNUDGE V_DX=\"-2147483648\" V_DY=\"2147483647\"/>"}) {
    SCOPED_TRACE(text);
    Fixture t;
    t.set(text);
    auto frame = pattern(100, 3, BC_YUV888);
    auto original = pattern(100, 3, BC_YUV888);
    t.host.process_realtime(frame.get(), frame.get());
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 100; x++) {
        const unsigned char* p = frame->get_row(y) + 3 * x;
        const unsigned char* o = original->get_row(y) + 3 * x;
        ASSERT_EQ(p[0], o[0]);
        ASSERT_EQ(p[1], o[1]);
        ASSERT_EQ(p[2], 128);
      }
  }
}

// An RGB frame goes through 8-bit YUV: the gathered Y, U, V converted back
// with the host's conversion (16-bit: widened; float: scaled to the float
// encoding, unclamped); alpha stays.
TEST(YUVNudge, RgbFramesAreShiftedThroughYuv) {
  const YUV& yuv = YUV::yuv;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_RGB161616, BC_RGBA16161616, BC_RGB_FLOAT,
                    BC_RGBA_FLOAT})
    for (int in_place : {1, 0}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + (in_place ? " in place" : " distinct"));
      Fixture t;
      t.set("<YUVNUDGE U_DX=\"2\"/>");
      auto input = pattern(6, 5, model);
      VFrame yuv8(6, 5, BC_YUV888);
      yuv8.transfer_from(input.get());
      auto original = pattern(6, 5, model);
      VFrame distinct(6, 5, model);
      VFrame* output = in_place ? input.get() : &distinct;
      t.host.process_realtime(input.get(), output);
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
          int Y = yuv8.get_row(y)[3 * x];
          int U = x + 2 < 6 ? yuv8.get_row(y)[3 * (x + 2) + 1] : 128;
          int V = yuv8.get_row(y)[3 * x + 2];
          double e[3];
          if (KT_CModels::is_float(model)) {
            float r, g, b;
            yuv.yuv_to_rgb_f(r, g, b, Y / 255.f, (U - 128) / 255.f, (V - 128) / 255.f);
            e[0] = r, e[1] = g, e[2] = b;
          } else {
            int r, g, b;
            if (KT_CModels::calculate_max(model) == 255) yuv.yuv_to_rgb_8(r, g, b, Y, U, V);
            else yuv.yuv_to_rgb_16(r, g, b, Y * 257, U * 256, V * 256);
            e[0] = r, e[1] = g, e[2] = b;
          }
          double v[4];
          get_pixel(output, x, y, v);
          for (int c = 0; c < 3; c++) ASSERT_EQ(v[c], e[c]) << x << "," << y << " " << c;
          if (KT_CModels::has_alpha(model)) {
            ASSERT_EQ(v[3], component(original.get(), x, y, 3, 0));
          }
        }
    }
  // Grey stays grey through the 16-bit widening.
  Fixture t;
  t.set("<YUVNUDGE Y_DY=\"1\"/>");
  const double grey[3] = {0x8080, 0x8080, 0x8080};
  auto frame = solid_frame(3, 3, BC_RGB161616, grey);
  t.host.process_realtime(frame.get(), frame.get());
  double v[3];
  get_pixel(frame.get(), 1, 0, v);
  EXPECT_EQ(v[0], v[1]);
  EXPECT_EQ(v[1], v[2]);
}

TEST(YUVNudge, UnshiftedAndUnknownFramesPass) {
  for (int model : {BC_YUVA8888, BC_A8, BC_RGB_FLOATP}) {
    for (const char* text : {"", "<YUVNUDGE Y_DX=\"3\"/>"}) {
      SCOPED_TRACE(std::to_string(model) + " " + text);
      Fixture t;
      t.set(text);
      auto input = pattern(7, 4, model);
      VFrame output(7, 4, model);
      t.host.process_realtime(input.get(), &output);
      if (model == BC_YUVA8888 && *text) continue;
      EXPECT_TRUE(output.equals(input.get()));
      auto copy = pattern(7, 4, model);
      t.host.process_realtime(copy.get(), copy.get());
      EXPECT_TRUE(copy->equals(input.get()));
    }
  }
}

// Interpolated offsets truncate toward zero.
TEST(YUVNudge, KeyframesInterpolateAndTruncate) {
  struct Case {
    int next;
    int expected;
  } cases[] = {{9, 4}, {-9, -4}, {100, 50}};
  for (auto c : cases) {
    Fixture t;
    t.host.add_keyframe(0, "<YUVNUDGE Y_DX=\"0\" V_DY=\"7\"/>");
    std::string next = "<YUVNUDGE Y_DX=\"" + std::to_string(c.next) + "\"/>";
    t.host.add_keyframe(100, next.c_str());
    t.client->get_server()->source_position = 50;
    t.client->load_configuration();
    EXPECT_EQ(t.client->config.y_dx, c.expected);
    EXPECT_EQ(t.client->config.v_dy, 7);  // missing in the next keyframe
  }
}

TEST(YUVNudge, KeyframeTextRoundTrips) {
  Fixture t;
  t.client->config.y_dx = 1, t.client->config.y_dy = -2, t.client->config.u_dx = 3;
  t.client->config.u_dy = -4, t.client->config.v_dx = 5, t.client->config.v_dy = -100;
  KeyFrame keyframe;
  t.client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<YUVNUDGE Y_DX=\"1\" Y_DY=\"-2\" U_DX=\"3\" U_DY=\"-4\" V_DX=\"5\" "
               "V_DY=\"-100\"></YUVNUDGE>\n");
  YUVNudgeEffect other(nullptr);
  other.config.y_dx = 42;
  other.read_data(&keyframe);
  EXPECT_TRUE(other.config.equivalent(t.client->config));
  KeyFrame partial(0, "<YUVNUDGE U_DX=\"9\"/>");
  other.read_data(&partial);
  EXPECT_EQ(other.config.u_dx, 9);
  EXPECT_EQ(other.config.y_dx, 1);
}

TEST(YUVNudge, WindowEditsTheOffsets) {
  Fixture t;
  auto* window = static_cast<YUVNudgeWindow*>(t.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 250);
  EXPECT_NE(kt_find_widget(window, "Title", "V_dy:"), nullptr);

  window->u_dx_text->user_type("150");
  EXPECT_EQ(t.client->config.u_dx, 100);
  EXPECT_EQ(window->u_dx_slider->get_value(), 100);
  EXPECT_STREQ(window->u_dx_text->get_text(), "150");
  window->u_dx_text->user_type("abc");
  EXPECT_EQ(t.client->config.u_dx, 0);
  window->u_dx_text->user_type("-250");
  EXPECT_EQ(t.client->config.u_dx, -100);

  window->v_dy_slider->user_move(-7);
  EXPECT_EQ(t.client->config.v_dy, -7);
  EXPECT_STREQ(window->v_dy_text->get_text(), "-7");

  window->y_dx_slider->user_move(12);
  window->y_dx_clr->user_click();
  EXPECT_EQ(t.client->config.y_dx, 0);
  EXPECT_EQ(t.client->config.v_dy, -7);
  EXPECT_EQ(window->y_dx_slider->get_value(), 0);
  window->reset->user_click();
  EXPECT_EQ(t.client->config.v_dy, 0);
  EXPECT_EQ(window->v_dy_slider->get_value(), 0);
  EXPECT_GT(t.host.get_server()->configure_changes, 0);

  // The refresh reloads the keyframe and writes every widget under the lock.
  t.set("<YUVNUDGE V_DX=\"-33\"/>");
  t.client->update_gui();
  EXPECT_EQ(window->v_dx_slider->get_value(), -33);
  EXPECT_STREQ(window->v_dx_text->get_text(), "-33");
  EXPECT_STREQ(window->get_last_lock_title(), "YUVNudgeEffect::update_gui");
}

// The 8-bit working copy made row by row against the host's generic
// conversion, both ways: every pair of a component value and an alpha value
// (a 256 x 256 frame: x runs the components through all values, y the
// alpha), and random pixels at widths around a vector step.
TEST(YUVNudge, WorkingCopyMatchesTheGenericConversion) {
  struct Case {
    int model, work_model;
  };
  const Case cases[] = {{BC_RGB888, BC_YUV888},   {BC_RGBA8888, BC_YUV888},   {BC_YUV888, BC_RGB888},
                        {BC_YUVA8888, BC_RGB888}, {BC_RGB_FLOAT, BC_YUV888}, {BC_RGBA_FLOAT, BC_YUV888}};
  uint32_t seed = 3;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const Case& c : cases) {
    const int n = KT_CModels::components(c.model);
    struct Size {
      int w, h;
    };
    std::vector<Size> sizes = {Size{256, 256}};
    for (int w = 1; w <= 70; w++) sizes.push_back(Size{w, 2});
    for (Size size : sizes) {
      SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " width " + std::to_string(size.w));
      VFrame input(size.w, size.h, c.model);
      if (KT_CModels::is_float(c.model)) {
        // Every 8-bit value (and half a step above it) as the 256 x 256
        // frame's components, alpha running through them down the frame;
        // out-of-range values, infinities and no number besides.
        if (size.w == 256) {
          for (int y = 0; y < size.h; y++) {
            float* row = (float*)input.get_row(y);
            for (int x = 0; x < size.w; x++) {
              float* p = row + x * n;
              p[0] = (float)x / 255.f, p[1] = ((float)x + 0.5f) / 255.f, p[2] = (float)((x + y) % 256) / 255.f;
              if (n == 4) p[3] = (float)y / 255.f;
            }
          }
        } else {
          nudge_reference::fill_floats(&input, (uint32_t)size.w);
        }
      } else
      for (int y = 0; y < size.h; y++) {
        uint8_t* row = input.get_row(y);
        for (int x = 0; x < size.w; x++) {
          uint8_t* p = row + x * n;
          if (size.w == 256) {
            p[0] = (uint8_t)x, p[1] = (uint8_t)(7 * x + y), p[2] = (uint8_t)(13 * x + 3 * y);
            if (n == 4) p[3] = (uint8_t)y;
          } else {
            for (int k = 0; k < n; k++) p[k] = (uint8_t)next();
          }
        }
      }
      VFrame expected(size.w, size.h, c.work_model), got(size.w, size.h, c.work_model);
      ASSERT_EQ(KT_CModels::transfer(&expected, &input), 0);
      ASSERT_TRUE(nudge::to_work8(&input, &got, c.model, c.work_model));
      for (int y = 0; y < size.h; y++)
        for (int x = 0; x < size.w * 3; x++)
          ASSERT_EQ(got.get_row(y)[x], expected.get_row(y)[x]) << "byte " << x << " of row " << y;
    }
  }
  // Other pairs are left to the generic conversion.
  VFrame a(2, 2, BC_RGB161616), b(2, 2, BC_YUV888);
  EXPECT_FALSE(nudge::to_work8(&a, &b, BC_RGB161616, BC_YUV888));
}

// 8-bit RGB frames wide enough for the 16-pixel steps, every plane moved
// both ways: each output pixel against the working copy the host's generic
// conversion makes and the host's 8-bit conversion back, in place and into
// another frame.
TEST(YUVNudge, WideRgbFramesMatchThePerPixelRoute) {
  const YUV& yuv = YUV::yuv;
  const int dx[3] = {5, -3, 17}, dy[3] = {-1, 2, 0};
  for (int model : {BC_RGB888, BC_RGBA8888})
    for (int w : {16, 33, 100})
      for (int in_place : {1, 0}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) +
                     (in_place ? " in place" : " distinct"));
        const int h = 4;
        Fixture t;
        t.set("<YUVNUDGE Y_DX=\"5\" Y_DY=\"-1\" U_DX=\"-3\" U_DY=\"2\" V_DX=\"17\" V_DY=\"0\"/>");
        auto input = pattern(w, h, model, (uint32_t)w);
        auto original = pattern(w, h, model, (uint32_t)w);
        VFrame yuv8(w, h, BC_YUV888);
        yuv8.transfer_from(original.get());
        VFrame distinct(w, h, model);
        VFrame* output = in_place ? input.get() : &distinct;
        t.host.process_realtime(input.get(), output);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            int s[3];
            const int absent[3] = {0, 128, 128};
            for (int c = 0; c < 3; c++) {
              const int sx = x + dx[c], sy = y + dy[c];
              s[c] = sx >= 0 && sx < w && sy >= 0 && sy < h ? yuv8.get_row(sy)[3 * sx + c] : absent[c];
            }
            int r, g, b;
            yuv.yuv_to_rgb_8(r, g, b, s[0], s[1], s[2]);
            double v[4];
            get_pixel(output, x, y, v);
            ASSERT_EQ(v[0], r) << x << "," << y;
            ASSERT_EQ(v[1], g) << x << "," << y;
            ASSERT_EQ(v[2], b) << x << "," << y;
            if (model == BC_RGBA8888) {
              ASSERT_EQ(v[3], component(original.get(), x, y, 3, 0)) << x << "," << y;
            }
          }
      }
}

// Every model the shift writes, at every width from 1 to 70 pixels and
// around two 8-bit vector steps, in place and into another frame, against
// the pixel-by-pixel reckoning of nudgereference.h.
TEST(YUVNudge, ShiftMatchesThePerPixelFormAtEveryWidth) {
  EXPECT_EQ(nudge_reference::every_width_difference(true, shift_by), "");
}

// Frames taller than the bands of the working copy, every plane moved far
// up or down, in place and into another frame, against the pixel-by-pixel
// reckoning of nudgereference.h.
TEST(YUVNudge, TallFramesMatchThePerPixelForm) {
  EXPECT_EQ(nudge_reference::tall_frame_difference(true, shift_by), "");
}

// Heights around the bands of the working copy, planes moved up, down and
// past the frame, against the pixel-by-pixel reckoning of nudgereference.h.
TEST(YUVNudge, BandHeightsMatchThePerPixelForm) {
  EXPECT_EQ(nudge_reference::band_heights_difference(true, shift_by), "");
}

// Rows of full width, nudges of several sizes both ways, against the
// pixel-by-pixel reckoning of nudgereference.h.
TEST(YUVNudge, WideRowsMatchThePerPixelForm) {
  EXPECT_EQ(nudge_reference::wide_rows_difference(true, shift_by), "");
}

// The cases above with the kernels held to their 256-bit forms, where the
// processor runs them (also where it has AVX-512).
TEST(YUVNudge, Avx2FormsMatchThePerPixelForm) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  EXPECT_EQ(nudge_reference::avx2_difference(true, shift_by), "");
}

// One instance through offsets that need deeper and shallower rings of
// working rows, against the pixel-by-pixel reckoning of nudgereference.h.
TEST(YUVNudge, ChangingOffsetsMatchThePerPixelForm) {
  Fixture t;
  const auto shift = [&](const int* d, VFrame* input, VFrame* output) {
    t.set(nudge_reference::shift_keyframe(d, true).c_str());
    t.host.process_realtime(input, output);
  };
  EXPECT_EQ(nudge_reference::changing_offsets_difference(true, shift), "");
}

// One instance through frames of changing model and width, against the
// pixel-by-pixel reckoning of nudgereference.h.
TEST(YUVNudge, ChangingFramesMatchThePerPixelForm) {
  const int d[6] = {3, -2, -5, 2, 1, 1};
  Fixture t;
  t.set(nudge_reference::shift_keyframe(d, true).c_str());
  const auto shift = [&](VFrame* input, VFrame* output) { t.host.process_realtime(input, output); };
  EXPECT_EQ(nudge_reference::changing_frames_difference(true, d, shift), "");
}

#ifdef NRV_HAVE_AVX512_PATHS
// The kit's 8-bit YUV to RGB in bytes, sixty-four pixels at a time, against
// the per-pixel conversion of the same tables, over every YUV triple.
TEST(YUVNudge, VectorBackConversionMatchesEveryTriple) {
  if (!nudge::nudge_back512()) GTEST_SKIP() << "no AVX-512 here";
  // The host's tables, whose red and blue steps take the sign of the
  // chroma (split), and tables with one red or one blue step of the other
  // sign, which the conversion reads whole.
  struct Case {
    const char* name;
    int v_to_r_at, u_to_b_at, step;
    bool split;
  } cases[] = {{"host", -1, -1, 0, true}, {"red up below 128", 100, -1, 1, false},
               {"blue down from 128", -1, 200, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YUV yuv;
    if (c.v_to_r_at >= 0) yuv.v_to_r8[c.v_to_r_at] = c.step << 16;
    if (c.u_to_b_at >= 0) yuv.u_to_b8[c.u_to_b_at] = c.step << 16;
    const nudge::NudgeBack512 back(yuv);
    ASSERT_TRUE(back.exact);
    EXPECT_EQ(back.split, c.split);
    uint8_t y[64], u[64], v[64], out[3][64];
    for (int yy = 0; yy < 256; yy++)
      for (int uu = 0; uu < 256; uu++)
        for (int v0 = 0; v0 < 256; v0 += 64) {
          for (int l = 0; l < 64; l++) y[l] = (uint8_t)yy, u[l] = (uint8_t)uu, v[l] = (uint8_t)(v0 + l);
          nudge_reference_back(back, y, u, v, out);
          for (int l = 0; l < 64; l++) {
            int r, g, b;
            yuv.yuv_to_rgb_8(r, g, b, yy, uu, v0 + l);
            if (out[0][l] != r || out[1][l] != g || out[2][l] != b)
              FAIL() << "YUV " << yy << " " << uu << " " << v0 + l << ": " << (int)out[0][l] << " "
                     << (int)out[1][l] << " " << (int)out[2][l] << " against " << r << " " << g << " " << b;
          }
        }
  }
}

// The kit's forward 8-bit conversion sixteen pixels at a time against the
// host's per-pixel conversion, over every RGB triple.
TEST(YUVNudge, VectorForwardConversionMatchesEveryTriple) {
  const nudge::NudgeYUV512* vec = nudge::nudge_yuv512();
  if (!vec) GTEST_SKIP() << "no AVX-512 here";
  const YUV& yuv = YUV::yuv;
  alignas(64) int r[16], g[16], b[16], out[3][16];
  for (int rr = 0; rr < 256; rr++)
    for (int gg = 0; gg < 256; gg++)
      for (int b0 = 0; b0 < 256; b0 += 16) {
        for (int l = 0; l < 16; l++) r[l] = rr, g[l] = gg, b[l] = b0 + l;
        nudge_reference_convert(*vec, r, g, b, out);
        for (int l = 0; l < 16; l++) {
          int y, u, v;
          yuv.rgb_to_yuv_8(rr, gg, b0 + l, y, u, v);
          if (out[0][l] != y || out[1][l] != u || out[2][l] != v)
            FAIL() << "RGB " << rr << " " << gg << " " << b0 + l << ": " << out[0][l] << " " << out[1][l] << " "
                   << out[2][l] << " against " << y << " " << u << " " << v;
        }
      }
}
// The forward conversion as the working copy and the gathering store it
// (held by the saturating packs, 48 and 64-byte stores), against the
// host's per-pixel conversion over every RGB triple.
TEST(YUVNudge, VectorForwardBytesMatchEveryTriple) {
  const nudge::NudgeYUV512* vec = nudge::nudge_yuv512();
  if (!vec) GTEST_SKIP() << "no AVX-512 here";
  EXPECT_EQ(forward_bytes_difference(*vec, false, 1), "");
}

// The fused forward conversion, which the kernels take where the host's
// conversion has the fused form, stored the same ways: every R and B, every
// fifth G (the form's terms are checked one by one when it is made).
TEST(YUVNudge, FusedForwardBytesMatchTheHostsConversion) {
  const nudge::NudgeYUV512* vec = nudge::nudge_yuv512();
  if (!vec) GTEST_SKIP() << "no AVX-512 here";
  ASSERT_TRUE(vec->fused);
  EXPECT_EQ(forward_bytes_difference(*vec, true, 5), "");
}

// Opaque RGBA pixels skip the premultiplication sixteen at a time: rows of
// opaque pixels with one translucent pixel at every place of a step (and
// none), against the host's generic conversion.
TEST(YUVNudge, OpaqueStepsMatchTheGenericConversion) {
  const int w = 70, h = 18;
  VFrame input(w, h, BC_RGBA8888);
  uint32_t seed = 9;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = input.get_row(y) + 4 * x;
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
      p[3] = y < 16 && x % 16 == y ? (uint8_t)(y * 15) : 255;
    }
  VFrame expected(w, h, BC_YUV888), got(w, h, BC_YUV888);
  ASSERT_EQ(KT_CModels::transfer(&expected, &input), 0);
  ASSERT_TRUE(nudge::to_work8(&input, &got, BC_RGBA8888, BC_YUV888));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w * 3; x++) ASSERT_EQ(got.get_row(y)[x], expected.get_row(y)[x]) << x << "," << y;
}

// Each form of the division by 255 the kit may take (the division itself,
// and the mended and split products where their checks allow them), over
// every whole number from -128 to 255, bit for bit against the division.
TEST(YUVNudge, DivisionBy255MatchesTheQuotient) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  struct Form {
    int form;
    bool allowed;
  };
  const Form forms[] = {{nudge::kDiv255Divide, true},
                        {nudge::kDiv255Mended, nudge::div255_by_product()},
                        {nudge::kDiv255Split, nudge::div255_by_split()}};
  for (const Form& f : forms) {
    if (!f.allowed) continue;
    for (int from = -128; from <= 255; from += 16) {
      float v[16], got[16];
      for (int l = 0; l < 16; l++) v[l] = (float)std::min(from + l, 255);
      nudge_reference_div255(v, f.form, got);
      for (int l = 0; l < 16; l++) {
        const float want = v[l] / 255.0f;
        ASSERT_EQ(memcmp(&got[l], &want, sizeof want), 0) << "form " << f.form << " value " << v[l];
      }
    }
  }
  // The form the kernels take is one of those.
  const int form = nudge::div255_form();
  EXPECT_TRUE(form == nudge::kDiv255Divide || (form == nudge::kDiv255Mended && nudge::div255_by_product()) ||
              (form == nudge::kDiv255Split && nudge::div255_by_split()));
}

// The float rows' conversion to 8-bit YUV working samples, from rows
// starting at every 4-byte offset from a 64-byte line, at widths around the
// 16-pixel step (its first step and its last over pixels done before):
// against the host's generic conversion of the same row, every case of
// fill_floats (out-of-range values, infinities, no number) among them, and
// nothing past the row written.
TEST(YUVNudge, FloatRowsConvertFromEveryAlignment) {
  if (!nudge::nudge_yuv512()) GTEST_SKIP() << "no AVX-512 here";
  const nudge::NudgeYUV512& vec = *nudge::nudge_yuv512();
  std::vector<int> widths;
  for (int w = 1; w <= 50; w++) widths.push_back(w);
  for (int w : {63, 64, 65, 100, 257}) widths.push_back(w);
  for (int n : {3, 4})
    for (int offset = 0; offset < 16; offset++)
      for (int w : widths) {
        SCOPED_TRACE((n == 3 ? std::string("RGB") : std::string("RGBA")) + " offset " + std::to_string(offset) +
                     " width " + std::to_string(w));
        alignas(64) static float floats[16 + 4 * 257];
        VFrame filled(w, 1, n == 3 ? BC_RGB_FLOAT : BC_RGBA_FLOAT);
        nudge_reference::fill_floats(&filled, (uint32_t)(w * 16 + offset));
        memcpy(floats + offset, filled.get_row(0), sizeof(float) * n * w);
        VFrame view((unsigned char*)(floats + offset), -1, 0, 0, 0, w, 1, filled.get_color_model(),
                    (long)sizeof(float) * n * w);
        VFrame expected(w, 1, BC_YUV888);
        ASSERT_EQ(KT_CModels::transfer(&expected, &view), 0);
        uint8_t got[3 * 257 + 64];
        memset(got, 0xa5, sizeof got);
        const int done = n == 3 ? (vec.fused ? nudge::work_rowf_x16<3, true>(vec, floats + offset, got, w)
                                             : nudge::work_rowf_x16<3>(vec, floats + offset, got, w))
                                : (vec.fused ? nudge::work_rowf_x16<4, true>(vec, floats + offset, got, w)
                                             : nudge::work_rowf_x16<4>(vec, floats + offset, got, w));
        ASSERT_EQ(done, w < 16 ? 0 : w);
        for (int i = 0; i < 3 * done; i++) ASSERT_EQ(got[i], expected.get_row(0)[i]) << "byte " << i;
        for (int i = 3 * done; i < (int)sizeof got; i++) ASSERT_EQ(got[i], 0xa5) << "byte " << i << " written";
      }
}

// The premultiplication by alpha in whole numbers and the host's
// conversion's (the kit's table of it), for every alpha and component,
// against the nearest whole number to v a / 255; so the kit rightly takes
// the whole numbers.
TEST(YUVNudge, WholePremultiplicationMatchesEveryPair) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  EXPECT_TRUE(nudge::premultiplied8_by_integers());
  const uint8_t* table = nudge::premultiplied8();
  int v[16], a[16], out[16];
  for (int alpha = 0; alpha < 256; alpha++)
    for (int v0 = 0; v0 < 256; v0 += 16) {
      for (int l = 0; l < 16; l++) v[l] = v0 + l, a[l] = alpha;
      nudge_reference_premultiply(v, a, out);
      for (int l = 0; l < 16; l++) {
        // Reckoned apart from both: the nearest whole number to v a / 255
        // (never a tie, as 255 is odd).
        const int expected = (int)std::lround((double)(v0 + l) * alpha / 255.0);
        ASSERT_EQ(out[l], expected) << "component " << v0 + l << " alpha " << alpha;
        ASSERT_EQ(table[alpha * 256 + v0 + l], expected) << "component " << v0 + l << " alpha " << alpha;
      }
    }
}
// The float gathering from 8-bit working samples, with ordinary and with
// streaming stores, into rows starting at every 4-byte offset from a 64-byte
// line and spans of every length around the step: each pixel of the span
// against the host's float conversion of its three sources, alpha from its
// row (RGBA), and nothing outside the span written.
TEST(YUVNudge, FloatGatheringMatchesTheHostsConversion) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 here";
  const YUV& yuv = YUV::yuv;
  const nudge::FloatBack back(yuv);
  const int w = 90, dx[3] = {3, -2, 0};
  std::vector<uint8_t> source[3];
  uint32_t seed = 11;
  for (auto& row : source) {
    row.resize(3 * w);
    for (auto& b : row) b = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  // Every byte value in each plane somewhere in the first rows' pixels.
  for (int x = 0; x < w; x++)
    for (int c = 0; c < 3; c++) source[c][3 * x + c] = (uint8_t)((x * 37 + c * 101) % 256);
  const uint8_t* p[3] = {source[0].data(), source[1].data(), source[2].data()};
  const float sentinel = -7.25f;
  for (int n : {3, 4})
    for (int stream : {0, 1})
      for (int offset = 0; offset < 16; offset++)
        for (int from : {2, 5})
          for (int to = from; to <= w - 3; to += (to < from + 40 ? 1 : 7)) {
            SCOPED_TRACE((n == 3 ? std::string("RGB") : std::string("RGBA")) + (stream ? " streaming" : "") +
                         " offset " + std::to_string(offset) + " pixels " + std::to_string(from) + ".." +
                         std::to_string(to));
            alignas(64) static float out[16 + 4 * 90 + 64], alpha[4 * 90];
            for (float& f : out) f = sentinel;
            for (int i = 0; i < 4 * w; i++) alpha[i] = (float)i * 0.01f;
            float* row = out + offset;
            const float* alpha_row = n == 4 ? alpha : nullptr;
            const int done = n == 3 ? nudge::gather_rowf_x16<3>(back, p, dx, row, alpha_row, from, to, stream)
                                    : nudge::gather_rowf_x16<4>(back, p, dx, row, alpha_row, from, to, stream);
            nudge::stream_fence();
            ASSERT_EQ(done, to - from < 16 ? from : to);
            for (int x = 0; x < w; x++) {
              const float* q = row + x * n;
              if (x < from || x >= done) {
                for (int c = 0; c < n; c++) ASSERT_EQ(q[c], sentinel) << "pixel " << x << " written";
                continue;
              }
              const int Y = p[0][3 * (x + dx[0])], U = p[1][3 * (x + dx[1]) + 1], V = p[2][3 * (x + dx[2]) + 2];
              float e[3];
              yuv.yuv_to_rgb_f(e[0], e[1], e[2], Y / 255.f, (U - 128) / 255.f, (V - 128) / 255.f);
              for (int c = 0; c < 3; c++)
                ASSERT_EQ(memcmp(&q[c], &e[c], sizeof(float)), 0) << "pixel " << x << " component " << c;
              if (n == 4) {
                ASSERT_EQ(q[3], alpha[x * 4 + 3]) << "pixel " << x;
              }
            }
            for (int i = 0; i < offset; i++) ASSERT_EQ(out[i], sentinel);
            for (int i = offset + n * w; i < (int)(sizeof out / sizeof *out); i++) ASSERT_EQ(out[i], sentinel);
          }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
namespace {

// Eight conversions of the 256-bit forms, through the store the kernels
// take: 24 bytes of the three outputs into out.  unheld: back held to
// 0..255 by the store alone.
NRV_AVX2 void avx2_convert_bytes(const YUVVector256& vec, bool to_yuv, bool unheld, const int* a, const int* b,
                                 const int* c, uint8_t* out) {
  const __m256i x = _mm256_loadu_si256((const __m256i*)a), y = _mm256_loadu_si256((const __m256i*)b),
                z = _mm256_loadu_si256((const __m256i*)c);
  __m256i p, q, r;
  if (to_yuv) vec.rgb_to_yuv(x, y, z, p, q, r);
  else if (unheld) vec.yuv_to_rgb<false>(x, y, z, p, q, r);
  else vec.yuv_to_rgb(x, y, z, p, q, r);
  nudge::store_bytes3x8(out, p, q, r);
}

// Eight premultiplications in whole numbers and in single precision.
NRV_AVX2 void avx2_premultiply(const int* v, const int* a, int* whole, int* single) {
  const __m256i vv = _mm256_loadu_si256((const __m256i*)v), aa = _mm256_loadu_si256((const __m256i*)a);
  _mm256_storeu_si256((__m256i*)whole, nudge::premultiply8_whole(vv, aa));
  const __m256 alpha = _mm256_div_ps(_mm256_cvtepi32_ps(aa), _mm256_set1_ps(255.0f));
  _mm256_storeu_si256((__m256i*)single, nudge::premultiply8_float(vv, alpha));
}

}  // namespace

// The kit's 8-bit conversions eight pixels at a time, both ways (back held
// to 0..255 or left to the store),
// against the per-pixel conversions of the same tables over every triple:
// the host's tables, and tables with other limits, which the forward
// conversion holds to.  The stores write the 24 bytes of the pixels alone.
// Tables not of the form the lanes reckon are refused.
TEST(YUVNudge, Avx2ConversionsMatchEveryTriple) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  struct Case {
    const char* name;
    int y_min, y_max, uv_min, uv_max;
  } cases[] = {{"host", 0, 255, 0, 255}, {"limited", 16, 235, 16, 240}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    YUV yuv;
    yuv.y_min8 = k.y_min, yuv.y_max8 = k.y_max, yuv.uv_min8 = k.uv_min, yuv.uv_max8 = k.uv_max;
    const YUVVector256 vec(yuv);
    ASSERT_TRUE(vec.exact);
    int a[8], b[8], c[8];
    uint8_t out[32];
    for (int form = 0; form < 3; form++)  // back, forward, back left to the store
      for (int first = 0; first < 256; first++)
        for (int second = 0; second < 256; second++)
          for (int c0 = 0; c0 < 256; c0 += 8) {
            for (int l = 0; l < 8; l++) a[l] = first, b[l] = second, c[l] = c0 + l;
            memset(out, 0xa5, sizeof out);
            const bool to_yuv = form % 2 == 1;
            avx2_convert_bytes(vec, to_yuv, form >= 2, a, b, c, out);
            for (int l = 0; l < 8; l++) {
              int e[3];
              if (to_yuv) yuv.rgb_to_yuv_8(first, second, c0 + l, e[0], e[1], e[2]);
              else yuv.yuv_to_rgb_8(e[0], e[1], e[2], first, second, c0 + l);
              if (out[3 * l] != e[0] || out[3 * l + 1] != e[1] || out[3 * l + 2] != e[2])
                FAIL() << (form >= 2 ? "unheld " : "") << (to_yuv ? "RGB " : "YUV ") << first << " " << second << " " << c0 + l << ": "
                       << (int)out[3 * l] << " " << (int)out[3 * l + 1] << " " << (int)out[3 * l + 2]
                       << " against " << e[0] << " " << e[1] << " " << e[2];
            }
            for (int i = 24; i < 32; i++) ASSERT_EQ(out[i], 0xa5) << "byte " << i << " written";
          }
  }
  // One entry off in a forward, a chroma and the luma table.
  for (int which = 0; which < 3; which++) {
    YUV yuv;
    int* entry = which == 0 ? &yuv.g_to_u8[77] : (which == 1 ? &yuv.v_to_g8[3] : &yuv.y_to_rgb8[9]);
    *entry += 1;
    EXPECT_FALSE(YUVVector256(yuv).exact) << "table " << which;
  }
}

// The premultiplication by alpha eight pixels at a time, in whole numbers
// and in single precision, against the kit's table of the host's
// conversion for every alpha and component.
TEST(YUVNudge, Avx2PremultiplicationMatchesEveryPair) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  const uint8_t* table = nudge::premultiplied8();
  int v[8], a[8], whole[8], single[8];
  for (int alpha = 0; alpha < 256; alpha++)
    for (int v0 = 0; v0 < 256; v0 += 8) {
      for (int l = 0; l < 8; l++) v[l] = v0 + l, a[l] = alpha;
      avx2_premultiply(v, a, whole, single);
      for (int l = 0; l < 8; l++) {
        ASSERT_EQ(single[l], table[alpha * 256 + v0 + l]) << "component " << v0 + l << " alpha " << alpha;
        if (nudge::premultiplied8_by_integers())
          ASSERT_EQ(whole[l], table[alpha * 256 + v0 + l]) << "component " << v0 + l << " alpha " << alpha;
      }
    }
}

// The rows of the working copy eight pixels at a time, for every pair the
// kit converts, at every width from 1 to 40, a row of 1920 and a 256 x 256
// frame holding every 8-bit value (float frames besides out-of-range
// values, infinities and no number): against the host's generic
// conversion, nothing past the row written.
TEST(YUVNudge, Avx2WorkRowsMatchTheGenericConversion) {
  const YUVVector256* vec = nudge::nudge_yuv256();
  if (!vec) GTEST_SKIP() << "no AVX2 here";
  struct Case {
    int model, work_model;
  };
  const Case cases[] = {{BC_RGB888, BC_YUV888},   {BC_RGBA8888, BC_YUV888},   {BC_YUV888, BC_RGB888},
                        {BC_YUVA8888, BC_RGB888}, {BC_RGB_FLOAT, BC_YUV888}, {BC_RGBA_FLOAT, BC_YUV888}};
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  widths.push_back(256);
  for (const Case& k : cases)
    for (int w : widths) {
      SCOPED_TRACE(std::string(KT_CModels::name(k.model)) + " width " + std::to_string(w));
      const int n = KT_CModels::components(k.model), h = w == 256 ? 256 : 2;
      VFrame input(w, h, k.model);
      if (w != 256 || KT_CModels::is_float(k.model)) {
        nudge_reference::fill_any(&input, (uint32_t)w);
      } else {
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            uint8_t* p = input.get_row(y) + x * n;
            p[0] = (uint8_t)x, p[1] = (uint8_t)(7 * x + y), p[2] = (uint8_t)(13 * x + 3 * y);
            if (n == 4) p[3] = (uint8_t)y;
          }
      }
      VFrame expected(w, h, k.work_model);
      ASSERT_EQ(KT_CModels::transfer(&expected, &input), 0);
      std::vector<uint8_t> got(3 * w + 32);
      for (int y = 0; y < h; y++) {
        std::fill(got.begin(), got.end(), 0xa5);
        const uint8_t* in = input.get_row(y);
        const bool to_yuv = k.work_model == BC_YUV888;
        int done;
        if (KT_CModels::is_float(k.model))
          done = n == 3 ? nudge::work_rowf_x8<3>(*vec, (const float*)in, got.data(), w)
                        : nudge::work_rowf_x8<4>(*vec, (const float*)in, got.data(), w);
        else if (to_yuv)
          done = n == 3 ? nudge::work_row8_x8<3, true>(*vec, in, got.data(), w)
                        : nudge::work_row8_x8<4, true>(*vec, in, got.data(), w);
        else
          done = n == 3 ? nudge::work_row8_x8<3, false>(*vec, in, got.data(), w)
                        : nudge::work_row8_x8<4, false>(*vec, in, got.data(), w);
        ASSERT_EQ(done, w < 8 ? 0 : w);
        for (int i = 0; i < 3 * done; i++) ASSERT_EQ(got[i], expected.get_row(y)[i]) << "byte " << i << " row " << y;
        for (int i = 3 * done; i < (int)got.size(); i++) ASSERT_EQ(got[i], 0xa5) << "byte " << i << " written";
      }
    }
}

// The gathering from 8-bit working samples eight pixels at a time, into
// 8-bit pixels of the other family (3 and 4 bytes, alpha from its row or
// kept) and into float RGB(A), over spans of every length around the step:
// each pixel of the span against the host's per-pixel conversion of its
// three sources, and nothing outside the span written.
TEST(YUVNudge, Avx2GatheringWritesItsSpanAlone) {
  const YUVVector256* vec = nudge::nudge_yuv256();
  if (!vec) GTEST_SKIP() << "no AVX2 here";
  const YUV& yuv = YUV::yuv;
  const nudge::FloatBack back(yuv);
  const int w = 70, dx[3] = {3, -2, 0};
  std::vector<uint8_t> source[3];
  uint32_t seed = 17;
  for (auto& row : source) {
    row.resize(3 * w);
    for (auto& b : row) b = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  // The ends of each plane's range among the random values.
  for (int c = 0; c < 3; c++) source[c][3 * 10 + c] = 0, source[c][3 * 20 + c] = 255, source[c][3 * 30 + c] = 128;
  const uint8_t* p[3] = {source[0].data(), source[1].data(), source[2].data()};
  std::vector<uint8_t> alpha8(4 * w);
  for (int i = 0; i < 4 * w; i++) alpha8[i] = (uint8_t)(i * 29 + 3);
  std::vector<float> alphaf(4 * w);
  for (int i = 0; i < 4 * w; i++) alphaf[i] = (float)i * 0.01f;
  for (int n : {3, 4})
    for (int form = 0; form < 3; form++)  // to RGB bytes, to YUV bytes, to float RGB
      for (int with_alpha : {0, 1}) {
        if (with_alpha && n == 3) continue;
        for (int from : {2, 5})
          for (int to = from; to <= w - 3; to++) {
            SCOPED_TRACE(std::to_string(n) + " components, form " + std::to_string(form) +
                         (with_alpha ? " with alpha" : "") + " pixels " + std::to_string(from) + ".." +
                         std::to_string(to));
            const uint8_t sentinel8 = 0x5a;
            const float sentinelf = -7.25f;
            std::vector<uint8_t> out8(4 * w + 32, sentinel8);
            std::vector<float> outf(4 * w + 8, sentinelf);
            int done;
            if (form == 2) {
              const float* alpha = with_alpha ? alphaf.data() : nullptr;
              done = n == 3 ? nudge::gather_rowf_x8<3>(back, p, dx, outf.data(), alpha, from, to)
                            : nudge::gather_rowf_x8<4>(back, p, dx, outf.data(), alpha, from, to);
            } else {
              const uint8_t* alpha = with_alpha ? alpha8.data() : nullptr;
              if (form == 0)
                done = n == 3 ? nudge::gather_row8_x8<3, true>(*vec, p, dx, out8.data(), alpha, from, to)
                              : nudge::gather_row8_x8<4, true>(*vec, p, dx, out8.data(), alpha, from, to);
              else
                done = n == 3 ? nudge::gather_row8_x8<3, false>(*vec, p, dx, out8.data(), alpha, from, to)
                              : nudge::gather_row8_x8<4, false>(*vec, p, dx, out8.data(), alpha, from, to);
            }
            ASSERT_EQ(done, to - from < 8 ? from : to);
            for (int x = 0; x < w; x++) {
              const bool inside = x >= from && x < done;
              // The sources of pixels of the span (the others may lie outside).
              const int s0 = inside ? p[0][3 * (x + dx[0])] : 0, s1 = inside ? p[1][3 * (x + dx[1]) + 1] : 0,
                        s2 = inside ? p[2][3 * (x + dx[2]) + 2] : 0;
              if (form == 2) {
                const float* q = outf.data() + x * n;
                float e[4] = {sentinelf, sentinelf, sentinelf, sentinelf};
                if (inside) {
                  yuv.yuv_to_rgb_f(e[0], e[1], e[2], s0 / 255.f, (s1 - 128) / 255.f, (s2 - 128) / 255.f);
                  if (n == 4 && with_alpha) e[3] = alphaf[4 * x + 3];
                }
                for (int c = 0; c < n; c++)
                  ASSERT_EQ(memcmp(&q[c], &e[c], sizeof(float)), 0) << "pixel " << x << " component " << c;
              } else {
                const uint8_t* q = out8.data() + x * n;
                int e[4] = {sentinel8, sentinel8, sentinel8, sentinel8};
                if (inside) {
                  if (form == 0) yuv.yuv_to_rgb_8(e[0], e[1], e[2], s0, s1, s2);
                  else yuv.rgb_to_yuv_8(s0, s1, s2, e[0], e[1], e[2]);
                  if (n == 4 && with_alpha) e[3] = alpha8[4 * x + 3];
                }
                for (int c = 0; c < n; c++) ASSERT_EQ(q[c], e[c]) << "pixel " << x << " component " << c;
              }
            }
            for (int i = n * w; i < (int)out8.size(); i++) ASSERT_EQ(out8[i], sentinel8) << "byte " << i;
            for (int i = n * w; i < (int)outf.size(); i++) ASSERT_EQ(outf[i], sentinelf) << "float " << i;
          }
      }
}
// Spans of the frame's own model gathered with the 256-bit form, for a
// component type T: every span length around the step, alpha from its row
// or kept, each component against its source, nothing outside the span
// written; empty when all agree, else the first difference.
template <class T>
std::string own_span_difference() {
  const int w = 100, dx[3] = {3, -2, 0};
  for (int n : {3, 4}) {
    std::vector<T> source[3], alpha(4 * w);
    uint32_t seed = 29;
    for (auto& row : source) {
      row.resize(4 * w);
      for (auto& v : row) {
        // Random bit patterns: for floats also infinities and no numbers.
        const uint32_t bits = seed = seed * 1664525u + 1013904223u;
        memcpy(&v, &bits, sizeof(T));
      }
    }
    for (int i = 0; i < 4 * w; i++) alpha[i] = (T)(i * 7 + 1);
    const T* p[3] = {source[0].data(), source[1].data(), source[2].data()};
    const T sentinel = (T)91;
    for (int with_alpha : {0, 1})
      for (int from : {2, 5})
        for (int to = from; to <= w - 3; to++) {
          std::vector<T> out(4 * w + 16, sentinel);
          const T* a = with_alpha ? alpha.data() : nullptr;
          const int done = n == 3 ? nudge::gather_own_row256<T, 3>(p, dx, out.data(), a, from, to)
                                  : nudge::gather_own_row256<T, 4>(p, dx, out.data(), a, from, to);
          const int E = 32 / (int)sizeof(T);
          const std::string name = std::to_string(n) + " components of " + std::to_string(sizeof(T)) + " bytes" +
                                   (with_alpha ? " with alpha" : "") + " pixels " + std::to_string(from) + ".." +
                                   std::to_string(to) + ": ";
          if (done != (to - from < E ? from : to)) return name + "done " + std::to_string(done);
          for (int x = 0; x < w; x++)
            for (int c = 0; c < n; c++) {
              T e = sentinel;
              if (x >= from && x < done) {
                if (c < 3) e = p[c][n * (x + dx[c]) + c];
                else if (with_alpha) e = alpha[n * x + 3];
              }
              if (memcmp(&out[n * x + c], &e, sizeof(T)) != 0)
                return name + "pixel " + std::to_string(x) + " component " + std::to_string(c);
            }
          for (size_t i = n * w; i < out.size(); i++)
            if (memcmp(&out[i], &sentinel, sizeof(T)) != 0) return name + "element " + std::to_string(i) + " written";
        }
  }
  return "";
}

// The own model's gathering with the 256-bit form for 8-bit, 16-bit and
// float components (floats of random bits, compared bit for bit).
TEST(YUVNudge, Avx2OwnGatheringWritesItsSpanAlone) {
  if (!nudge::kernels256_usable()) GTEST_SKIP() << "no AVX2 here";
  EXPECT_EQ(own_span_difference<uint8_t>(), "");
  EXPECT_EQ(own_span_difference<uint16_t>(), "");
  EXPECT_EQ(own_span_difference<float>(), "");
}
#endif
