#include "chromarepair.h"

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Fixture {
  Fixture() { client = static_cast<ChromaRepairMain*>(host.create(new_plugin)); }
  void set(const char* text) { host.set_default_keyframe(text); }
  TestHost host;
  ChromaRepairMain* client;
};

// One row of 8-bit YUV pixels with the given luma and U (V = 255 - U).
std::unique_ptr<VFrame> yuv_row(const std::vector<int>& luma, const std::vector<int>& u,
                                int model = BC_YUV888) {
  auto frame = std::make_unique<VFrame>((int)u.size(), 1, model);
  for (int x = 0; x < (int)u.size(); x++) {
    double v[4] = {(double)luma[x], (double)u[x], (double)(255 - u[x]), 77};
    set_pixel(frame.get(), x, 0, v);
  }
  return frame;
}

int U(const VFrame* f, int x, int y = 0) {
  double v[4];
  get_pixel(f, x, y, v);
  return (int)v[1];
}
int V(const VFrame* f, int x, int y = 0) {
  double v[4];
  get_pixel(f, x, y, v);
  return (int)v[2];
}

}  // namespace

TEST(ChromaRepair, DefaultsPassFramesUnchanged) {
  Fixture t;
  EXPECT_EQ(t.client->config.offset, 1);
  EXPECT_EQ(t.client->config.thresh, 4);
  EXPECT_EQ(t.client->config.bias, 1);
  auto frame = std::make_unique<VFrame>(16, 8, BC_YUV888);
  fill_pattern(frame.get(), 2);
  auto original = std::make_unique<VFrame>(16, 8, BC_YUV888);
  fill_pattern(original.get(), 2);
  t.host.process_realtime(frame.get(), frame.get());
  EXPECT_TRUE(frame->equals(original.get()));
  EXPECT_EQ(t.client->colormodel, BC_YUV888);
}

// The horizontal pass on one group of four at pixel p = 0: the chroma of
// p + 1 .. p + 3 as the two methods give it, for U and (mirrored) V.
TEST(ChromaRepair, HorizontalPassGroups) {
  struct Case {
    const char* name;
    const char* keyframe;
    std::vector<int> luma, u;
    int expected[3];  // U of pixels 1, 2, 3
  } cases[] = {
      {"plain average", "<CHROMAREPAIR OFFSET=\"0\"><HORIZONTAL></HORIZONTAL></CHROMAREPAIR>",
       {9, 9, 9, 9, 9, 9, 9, 9}, {10, 20, 0, 0, 30, 40, 0, 0}, {20, 25, 25}},
      {"inpainting ramp on equal luma",
       "<CHROMAREPAIR OFFSET=\"0\"><HORIZONTAL></HORIZONTAL><INPAINTING></INPAINTING>"
       "</CHROMAREPAIR>",
       {80, 80, 80, 80, 80, 80, 80, 80}, {100, 0, 0, 0, 200, 0, 0, 0}, {125, 150, 175}},
      {"inpainting across a luma edge",
       "<CHROMAREPAIR OFFSET=\"0\"><HORIZONTAL></HORIZONTAL><INPAINTING></INPAINTING>"
       "</CHROMAREPAIR>",
       {50, 50, 150, 150, 150, 150, 150, 150}, {100, 0, 0, 0, 200, 0, 0, 0}, {101, 198, 199}},
      {"inpainting blend below the threshold",
       "<CHROMAREPAIR OFFSET=\"0\" THRESH=\"5\"><HORIZONTAL></HORIZONTAL>"
       "<INPAINTING></INPAINTING></CHROMAREPAIR>",
       {80, 80, 80, 80, 80, 80, 80, 80}, {100, 100, 100, 100, 200, 0, 0, 0}, {125, 150, 175}},
  };
  for (const auto& c : cases) {
    for (int model : {BC_YUV888, BC_YUVA8888}) {
      SCOPED_TRACE(std::string(c.name) + " " + KT_CModels::name(model));
      Fixture t;
      t.set(c.keyframe);
      auto frame = yuv_row(c.luma, c.u, model);
      auto original = yuv_row(c.luma, c.u, model);
      t.host.process_realtime(frame.get(), frame.get());
      EXPECT_EQ(U(frame.get(), 0), c.u[0]);
      for (int k = 0; k < 3; k++) {
        EXPECT_EQ(U(frame.get(), k + 1), c.expected[k]) << "pixel " << k + 1;
        EXPECT_EQ(V(frame.get(), k + 1), 255 - c.expected[k]) << "pixel " << k + 1;
      }
      // Only chroma of the group's inner pixels changes.
      for (int x = 0; x < 8; x++) {
        double a[4], b[4];
        get_pixel(frame.get(), x, 0, a);
        get_pixel(original.get(), x, 0, b);
        EXPECT_EQ(a[0], b[0]);
        if (model == BC_YUVA8888) {
          EXPECT_EQ(a[3], 77);
        }
        if (x == 0 || x > 3) {
          EXPECT_EQ(a[1], b[1]) << x;
        }
      }
    }
  }
}

TEST(ChromaRepair, VerticalPassAveragesGroupsOfFourRows) {
  Fixture t;
  t.set("<CHROMAREPAIR><VERTICAL></VERTICAL></CHROMAREPAIR>");
  VFrame frame(2, 6, BC_YUV888);
  const int u[6] = {10, 20, 31, 40, 50, 60};
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 2; x++) {
      double v[3] = {(double)(y * 7), (double)u[y], (double)(200 - u[y])};
      set_pixel(&frame, x, y, v);
    }
  t.host.process_realtime(&frame, &frame);
  const int expected[6] = {21, 30, 21, 30, 50, 60};  // (10+31+1)>>1, (20+40+1)>>1
  for (int y = 0; y < 6; y++) {
    EXPECT_EQ(U(&frame, 1, y), expected[y]) << y;
    EXPECT_EQ(V(&frame, 1, y), y < 4 ? (y % 2 ? 170 : 180) : 200 - u[y]) << y;
    double v[3];
    get_pixel(&frame, 0, y, v);
    EXPECT_EQ(v[0], y * 7);
  }
}

// Frames of every width around sixteen pixels, random bytes: each chroma
// byte of rows 4g + k and 4g + k + 2 (k = 0, 1) becomes their rounded mean,
// every other byte stays; in place and from an input frame to an output.
TEST(ChromaRepair, VerticalMeansOfEveryWidth) {
  for (int model : {BC_YUV888, BC_YUVA8888})
    for (int w : {1, 15, 16, 17, 31, 33, 50})
      for (bool in_place : {true, false}) {
        SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " w " << w
                                        << (in_place ? " in place" : ""));
        const int h = 9, n = KT_CModels::components(model);
        VFrame in(w, h, model), out(w, h, model);
        unsigned seed = 99u + (unsigned)w;
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++)
            in.get_row(y)[i] = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
        Fixture t;
        t.set("<CHROMAREPAIR><VERTICAL></VERTICAL></CHROMAREPAIR>");
        VFrame original(in);
        if (in_place) t.host.process_realtime(&in, &in);
        else t.host.process_realtime(&in, &out);
        const VFrame& result = in_place ? in : out;
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) {
            const int c = i % n;
            int want = original.get_row(y)[i];
            if (y < 8 && (c == 1 || c == 2)) {
              const int other = y % 4 < 2 ? y + 2 : y - 2;
              want = (original.get_row(y)[i] + original.get_row(other)[i] + 1) / 2;
            }
            ASSERT_EQ(result.get_row(y)[i], want) << "row " << y << " byte " << i;
          }
      }
}

// Both passes: the vertical pass works on the copy, the horizontal pass
// reads its result; chroma the horizontal pass does not write stays as it
// was before the vertical pass.
TEST(ChromaRepair, BothPassesChainThroughTheWorkingCopy) {
  Fixture t;
  t.set("<CHROMAREPAIR OFFSET=\"0\"><VERTICAL></VERTICAL><HORIZONTAL></HORIZONTAL>"
        "</CHROMAREPAIR>");
  VFrame frame(8, 4, BC_YUV888);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++) {
      double v[3] = {100, (double)(10 * x + 4 * y), 128};
      set_pixel(&frame, x, y, v);
    }
  t.host.process_realtime(&frame, &frame);
  // Row 0 after the vertical pass: U = 10x + 4 (mean of rows 0 and 2).
  EXPECT_EQ(U(&frame, 0, 0), 0);  // not written by the horizontal pass
  EXPECT_EQ(U(&frame, 1, 0), 10);
  EXPECT_EQ(U(&frame, 2, 0), (4 + 14 + 44 + 54 + 2) >> 2);
  EXPECT_EQ(U(&frame, 3, 0), (4 + 14 + 44 + 54 + 2) >> 2);
}

// Frames too small for a group, and frames of other models, pass unchanged.
TEST(ChromaRepair, SmallAndNonYuvFramesPass) {
  struct Case {
    int w, h, model;
  } cases[] = {{7, 8, BC_YUV888}, {16, 3, BC_YUV888}, {16, 8, BC_RGB888},
               {16, 8, BC_YUV161616}, {16, 8, BC_RGBA_FLOAT}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                 KT_CModels::name(c.model));
    Fixture t;
    if (c.h == 3) t.set("<CHROMAREPAIR><VERTICAL></VERTICAL></CHROMAREPAIR>");
    else t.set("<CHROMAREPAIR><HORIZONTAL></HORIZONTAL><VERTICAL></VERTICAL></CHROMAREPAIR>");
    VFrame frame(c.w, c.h, c.model), original(c.w, c.h, c.model);
    fill_pattern(&frame, 9);
    fill_pattern(&original, 9);
    t.host.process_realtime(&frame, &frame);
    EXPECT_TRUE(frame.equals(&original));
    VFrame output(c.w, c.h, c.model);
    t.host.process_realtime(&original, &output);
    EXPECT_TRUE(output.equals(&original));
  }
}

// With two frames the output starts as the input: luma, alpha and chroma
// outside the groups come from the input, whatever the output held.
TEST(ChromaRepair, DistinctFramesGetTheInputFirst) {
  Fixture t;
  t.set("<CHROMAREPAIR OFFSET=\"0\"><VERTICAL></VERTICAL><HORIZONTAL></HORIZONTAL>"
        "</CHROMAREPAIR>");
  VFrame input(8, 4, BC_YUVA8888), in_place(8, 4, BC_YUVA8888), output(8, 4, BC_YUVA8888);
  fill_pattern(&input, 4);
  in_place.copy_from(&input);
  fill_pattern(&output, 99);
  t.host.process_realtime(&in_place, &in_place);
  t.host.process_realtime(&input, &output);
  EXPECT_TRUE(output.equals(&in_place));
}

// Values only keyframe text can hold: offsets outside 0..2 are held to it,
// a threshold below 1 and a negative bias cannot make the divisor 0.
TEST(ChromaRepair, OutOfRangeKeyframeValuesAreHeld) {
  struct Case {
    const char* keyframe;
    const char* same_as;
  } cases[] = {
      {"<CHROMAREPAIR OFFSET=\"7\"><HORIZONTAL/></CHROMAREPAIR>",
       "<CHROMAREPAIR OFFSET=\"2\"><HORIZONTAL/></CHROMAREPAIR>"},
      {"<CHROMAREPAIR OFFSET=\"-5\"><HORIZONTAL/></CHROMAREPAIR>",
       "<CHROMAREPAIR OFFSET=\"0\"><HORIZONTAL/></CHROMAREPAIR>"},
      {"<CHROMAREPAIR THRESH=\"0\" BIAS=\"-3\"><HORIZONTAL/><INPAINTING/></CHROMAREPAIR>",
       "<CHROMAREPAIR THRESH=\"1\" BIAS=\"0\"><HORIZONTAL/><INPAINTING/></CHROMAREPAIR>"},
      {"<CHROMAREPAIR THRESH=\"-100\" BIAS=\"2147483647\"><HORIZONTAL/><INPAINTING/>"
       "</CHROMAREPAIR>",
       nullptr},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.keyframe);
    VFrame flat(12, 2, BC_YUV888);  // equal luma: every luma step is 0
    fill_pattern(&flat, 6);
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 12; x++) flat.get_row(y)[3 * x] = 90;
    VFrame a(12, 2, BC_YUV888), b(12, 2, BC_YUV888);
    a.copy_from(&flat);
    b.copy_from(&flat);
    Fixture t;
    t.set(c.keyframe);
    t.host.process_realtime(&a, &a);
    if (!c.same_as) continue;
    Fixture u;
    u.set(c.same_as);
    u.host.process_realtime(&b, &b);
    EXPECT_TRUE(a.equals(&b));
    EXPECT_FALSE(a.equals(&flat));
  }
}

TEST(ChromaRepair, KeyframeTextUsesNestedTags) {
  Fixture t;
  t.client->config.vertical = 1;
  t.client->config.inpainting = 1;
  t.client->config.offset = 2;
  t.client->config.thresh = 9;
  t.client->config.bias = 0;
  KeyFrame keyframe;
  t.client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<CHROMAREPAIR OFFSET=\"2\" THRESH=\"9\" BIAS=\"0\"><VERTICAL></VERTICAL>"
               "<INPAINTING></INPAINTING></CHROMAREPAIR>");
  ChromaRepairMain other(nullptr);
  other.config.horizontal = 1;  // a stored flag that the text lacks is cleared
  other.read_data(&keyframe);
  EXPECT_TRUE(other.config.equivalent(t.client->config));

  KeyFrame only_vertical(0, "<CHROMAREPAIR><VERTICAL></VERTICAL></CHROMAREPAIR>");
  other.read_data(&only_vertical);
  ChromaRepairConfig expected;
  expected.vertical = 1;
  EXPECT_TRUE(other.config.equivalent(expected));
  KeyFrame empty;
  other.read_data(&empty);
  ChromaRepairConfig defaults;
  EXPECT_TRUE(other.config.equivalent(defaults));
}

TEST(ChromaRepair, KeyframesAreNotInterpolated) {
  Fixture t;
  t.host.add_keyframe(0, "<CHROMAREPAIR OFFSET=\"0\" THRESH=\"10\"/>");
  t.host.add_keyframe(100, "<CHROMAREPAIR OFFSET=\"2\" THRESH=\"90\"><VERTICAL/></CHROMAREPAIR>");
  t.client->get_server()->source_position = 99;
  EXPECT_EQ(t.client->load_configuration(), 1);
  EXPECT_EQ(t.client->config.offset, 0);
  EXPECT_EQ(t.client->config.thresh, 10);
  EXPECT_EQ(t.client->config.vertical, 0);
  EXPECT_EQ(t.client->load_configuration(), 0);
}

TEST(ChromaRepair, WindowEnablesFollowThePasses) {
  Fixture t;
  t.set("<CHROMAREPAIR><HORIZONTAL/><INPAINTING/></CHROMAREPAIR>");
  auto* window = static_cast<ChromaRepairWindow*>(t.host.open_window());
  ASSERT_NE(window, nullptr);
  t.client->update_gui();
  EXPECT_EQ(window->horizontal->get_value(), 1);
  EXPECT_FALSE(window->offset->is_hidden());
  EXPECT_FALSE(window->thresh->is_hidden());
  EXPECT_TRUE(window->inpainting->is_enabled());

  // Horizontal off clears inpainting and hides the three sliders.
  window->horizontal->user_toggle();
  EXPECT_EQ(t.client->config.horizontal, 0);
  EXPECT_EQ(t.client->config.inpainting, 0);
  EXPECT_EQ(window->inpainting->get_value(), 0);
  EXPECT_FALSE(window->inpainting->is_enabled());
  EXPECT_TRUE(window->offset->is_hidden());
  EXPECT_TRUE(window->thresh->is_hidden());
  EXPECT_TRUE(window->bias->is_hidden());
  EXPECT_FALSE(kt_find_widget(window, "Title", "Offset:")->is_hidden());

  window->horizontal->user_toggle();
  EXPECT_FALSE(window->offset->is_hidden());
  EXPECT_TRUE(window->thresh->is_hidden());
  window->inpainting->user_toggle();
  EXPECT_FALSE(window->bias->is_hidden());

  window->thresh->user_move(37.8f);
  EXPECT_EQ(t.client->config.thresh, 37);
  window->offset->user_move(2);
  EXPECT_EQ(t.client->config.offset, 2);
  window->reset->user_click();
  EXPECT_EQ(t.client->config.thresh, 4);
  EXPECT_EQ(t.client->config.horizontal, 0);
  EXPECT_FLOAT_EQ(window->thresh->get_value(), 4);
  EXPECT_TRUE(window->offset->is_hidden());
  EXPECT_EQ(window->close_event(), 1);
  EXPECT_EQ(window->get_done_result(), 1);
}

// The warning starts from the project's colour model and then follows the
// model of the frames, through the record the frame step sends.
TEST(ChromaRepair, WarningFollowsTheColourModel) {
  Fixture t;
  t.host.set_color_model(BC_YUV888);
  auto* window = static_cast<ChromaRepairWindow*>(t.host.open_window());
  ASSERT_NE(window->warning, nullptr);
  EXPECT_STREQ(window->warning->get_text(), "Warning: colormodel not YUV");
  EXPECT_EQ(window->warning->get_color(), 0xFF0000);
  EXPECT_TRUE(window->warning->is_hidden());

  VFrame rgb(8, 4, BC_RGBA8888), yuv(8, 4, BC_YUVA8888);
  t.host.process_realtime(&rgb, &rgb);
  EXPECT_FALSE(window->warning->is_hidden());
  EXPECT_EQ(window->warning_model, BC_RGBA8888);
  EXPECT_STREQ(window->get_last_lock_title(), "ChromaRepairMain::render_gui");
  t.host.process_realtime(&yuv, &yuv);
  EXPECT_TRUE(window->warning->is_hidden());
  EXPECT_EQ(window->warning_model, BC_YUVA8888);

  PluginServer* server = t.host.get_server();
  ASSERT_EQ(server->render_gui_pointers.size(), 2u);
  EXPECT_EQ(server->render_gui_pointers[0], t.client);

  TestHost rgb_project;
  rgb_project.set_color_model(BC_RGB_FLOAT);
  rgb_project.create(new_plugin);
  auto* w2 = static_cast<ChromaRepairWindow*>(rgb_project.open_window());
  EXPECT_FALSE(w2->warning->is_hidden());
  EXPECT_EQ(w2->warning_model, BC_RGB_FLOAT);
}

namespace {

// Bytes of a frame: random, or running through every value along each row
// (all 0 or all 255 for fill 0 and 255).
enum class Fill { kRandom, kRamp, kZero, kFull };

void fill_bytes(VFrame* frame, Fill fill, unsigned seed) {
  const int n = KT_CModels::components(frame->get_color_model());
  for (int y = 0; y < frame->get_h(); y++)
    for (int i = 0; i < frame->get_w() * n; i++) {
      uint8_t& b = frame->get_row(y)[i];
      switch (fill) {
        case Fill::kRandom: b = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24); break;
        case Fill::kRamp: b = (uint8_t)(i * 7 + y * 53); break;
        case Fill::kZero: b = 0; break;
        case Fill::kFull: b = 255; break;
      }
    }
}

// The plain horizontal pass (with or without the vertical one) reckoned from
// the picture: chroma c of row y as the pass reads it, then every byte the
// frame must hold.
VFrame expected_plain(const VFrame& in, int offset, bool vertical) {
  const int w = in.get_w(), h = in.get_h(), n = KT_CModels::components(in.get_color_model());
  VFrame out(in);
  auto source = [&](int y, int x, int c) {
    const int i = x * n + c;
    if (!vertical || y >= h / 4 * 4) return (int)in.get_row(y)[i];
    const int other = y % 4 < 2 ? y + 2 : y - 2;
    return (in.get_row(y)[i] + in.get_row(other)[i] + 1) / 2;
  };
  for (int y = 0; y < h; y++)
    for (int p = offset; p + 8 <= w + offset; p += 4)
      for (int c = 1; c <= 2; c++) {
        const int sum = source(y, p, c) + source(y, p + 1, c) + source(y, p + 4, c) + source(y, p + 5, c);
        out.get_row(y)[(p + 2) * n + c] = out.get_row(y)[(p + 3) * n + c] = (uint8_t)((sum + 2) / 4);
      }
  return out;
}

const char* passes_keyframe(int passes, int offset, bool inpainting) {
  static std::string text;
  text = "<CHROMAREPAIR OFFSET=\"" + std::to_string(offset) + "\" THRESH=\"12\" BIAS=\"1\">";
  if (passes & 1) text += "<VERTICAL/>";
  if (passes & 2) text += "<HORIZONTAL/>";
  if (inpainting) text += "<INPAINTING/>";
  return (text += "</CHROMAREPAIR>").c_str();
}

}  // namespace

// The plain horizontal pass, alone and after the vertical one, against the
// reckoning above: frames of every width around the vector steps (sixteen
// pixels, which with the three pixels read on either side need 22, and
// thirty-two, which with the register after them need 43 to 46; two of them
// 75 to 78), every
// offset, rows past the last group of four, in place and into another
// frame, in the vector and the per-pixel form.
TEST(ChromaRepair, PlainHorizontalPassOfEveryWidth) {
  for (int model : {BC_YUV888, BC_YUVA8888})
    for (int w = 1; w <= 84; w++)
      for (int offset = 0; offset <= 2; offset++)
        for (int passes : {2, 3})
          for (int vector_paths : vector_forms_to_test())
            for (bool in_place : {true, false}) {
              SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " w " << w << " offset "
                                              << offset << " passes " << passes << " vector "
                                              << vector_paths << (in_place ? " in place" : ""));
              const int h = 7;
              VFrame in(w, h, model), out(w, h, model);
              fill_bytes(&in, Fill::kRandom, 7u * (unsigned)w + (unsigned)offset);
              fill_bytes(&out, Fill::kRamp, 0);
              const VFrame want = expected_plain(in, offset, passes & 1);
              Fixture t;
              t.client->vector_paths = vector_paths;
              t.set(passes_keyframe(passes, offset, false));
              if (in_place) t.host.process_realtime(&in, &in);
              else t.host.process_realtime(&in, &out);
              const VFrame& result = in_place ? in : out;
              for (int y = 0; y < h; y++)
                for (int i = 0; i < w * KT_CModels::components(model); i++)
                  ASSERT_EQ(result.get_row(y)[i], want.get_row(y)[i]) << "row " << y << " byte " << i;
            }
}

// The vector forms give the per-pixel form's bytes for every setting of the
// passes, over every byte value (rows running through all of them, all 0,
// all 255, random), at widths around the vector steps and a wide frame.
TEST(ChromaRepair, VectorPathsMatchThePerPixelForm) {
  for (int model : {BC_YUV888, BC_YUVA8888})
    for (int w : {1, 8, 15, 16, 17, 21, 22, 23, 25, 31, 32, 33, 37, 38, 39, 41, 45, 46, 47, 64, 65, 77, 78, 79, 101, 259, 1920})
      for (Fill fill : {Fill::kRandom, Fill::kRamp, Fill::kZero, Fill::kFull})
        for (int passes : {1, 2, 3})
          for (int offset = 0; offset <= 2; offset++)
            for (bool inpainting : {false, true}) {
              SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " w " << w << " fill "
                                              << (int)fill << " passes " << passes << " offset "
                                              << offset << (inpainting ? " inpainting" : ""));
              const int h = 10;
              VFrame in(w, h, model);
              fill_bytes(&in, fill, 3u * (unsigned)w + (unsigned)passes);
              VFrame narrow(in);
              {
                Fixture t;
                t.client->vector_paths = 0;
                t.set(passes_keyframe(passes, offset, inpainting));
                t.host.process_realtime(&narrow, &narrow);
              }
              for (int vector_paths : vector_forms_to_test()) {
                if (vector_paths == 0) continue;
                VFrame wide(in);
                Fixture t;
                t.client->vector_paths = vector_paths;
                t.set(passes_keyframe(passes, offset, inpainting));
                t.host.process_realtime(&wide, &wide);
                ASSERT_TRUE(wide.equals(&narrow)) << "form " << vector_paths;
              }
            }
}
