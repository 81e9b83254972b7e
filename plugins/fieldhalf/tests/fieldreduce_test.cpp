// The field reduction of fieldhalf and fieldshrink: every output line against
// the line mapping reckoned here, the limits, the cleared lines, the window
// and the two plug-in files side by side.
#include "fieldreduce.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The input lines of output line `line` (< 540): four lines of one input
// field, each held to the last line of the shorter frame.
std::vector<int> expected_lines(int line, int odd_first, int limit) {
  const int k = line / 2;
  const int base = line % 2 == 0 ? 4 * k + (odd_first ? 1 : 0) : 4 * k + (odd_first ? 2 : 3);
  std::vector<int> lines;
  for (int i = 0; i < 4; i++) lines.push_back(std::min(base + 2 * i, limit - 1));
  return lines;
}

// The output the reduction must give for input (cleared frame below).
std::unique_ptr<VFrame> reckon(const VFrame* input, int odd_first) {
  const int w = input->get_w(), h = input->get_h(), model = input->get_color_model();
  auto out = std::make_unique<VFrame>(w, h, model);
  out->clear_frame();
  const int comps = KT_CModels::components(model);
  const bool is_float = model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT;
  // Every written output line index, held to the last line; the last write
  // of a line wins, so walk the writes in the plug-in's order: the even pass
  // then the odd pass, k ascending.
  for (int pass = 0; pass < 2; pass++)
    for (int k = 0; k < 270; k++) {
      const int line = 2 * k + pass;
      const int target = std::min(line, h - 1);
      const std::vector<int> src = expected_lines(line, odd_first, h);
      for (int x = 0; x < w; x++) {
        double s[4][4], v[4];
        for (int i = 0; i < 4; i++) get_pixel(input, x, src[i], s[i]);
        for (int c = 0; c < comps; c++) {
          if (is_float)
            v[c] = (float)((((float)s[0][c] + (float)s[1][c]) + (float)s[2][c]) + (float)s[3][c]) * 0.25f;
          else
            v[c] = (double)(((int)s[0][c] + (int)s[1][c] + (int)s[2][c] + (int)s[3][c]) / 4);
        }
        set_pixel(out.get(), x, target, v);
      }
    }
  return out;
}

struct Case {
  int model, h, odd_first;
};

TEST(FieldReduce, EveryLineFollowsTheMappingInBothOrders) {
  for (const Case c : {Case{BC_RGBA8888, 1080, 0}, Case{BC_RGBA8888, 1080, 1}, Case{BC_RGB_FLOAT, 1080, 1},
                       Case{BC_YUV161616, 1080, 0}, Case{BC_RGB888, 480, 0}, Case{BC_RGBA_FLOAT, 480, 1},
                       Case{BC_RGB888, 7, 1}}) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " h " << c.h << " odd " << c.odd_first);
    TestHost host;
    host.create(new_plugin);
    host.set_default_keyframe(c.odd_first ? "<FIELDHALF FIRST_FIELD=\"1\"></FIELDHALF>" : "");
    VFrame input(5, c.h, c.model);
    fill_pattern(&input, 7 + c.h);
    VFrame output(5, c.h, c.model);
    ASSERT_EQ(host.process_realtime(&input, &output), 0);
    auto expected = reckon(&input, c.odd_first);
    EXPECT_EQ(max_difference(&output, expected.get()), 0);
    if (c.h >= 540) {
      // Lines from 540 on hold the cleared content.
      VFrame cleared(1, 1, c.model);
      cleared.clear_frame();
      double v[4], zero[4];
      get_pixel(&cleared, 0, 0, zero);
      for (int line : {540, c.h - 1}) {
        get_pixel(&output, 3, line, v);
        for (int i = 0; i < 3; i++) EXPECT_EQ(v[i], zero[i]) << line;
      }
    }
    if (c.h == 480) {
      // The odd pass at k = 269 writes line 479 last, from line 479 alone.
      double a[4], b[4];
      for (int x = 0; x < 5; x++) {
        get_pixel(&output, x, 479, a);
        get_pixel(&input, x, 479, b);
        for (int i = 0; i < 3; i++) EXPECT_EQ(a[i], b[i]);
      }
    }
  }
}

TEST(FieldReduce, FourSamplesAverageTruncated) {
  // Output line 0 (even first) is the mean of input lines 0, 2, 4 and 6.
  VFrame input(1, 8, BC_RGB888), output(1, 8, BC_RGB888);
  input.clear_frame();
  output.clear_frame();
  const double one[3] = {1, 1, 1}, two[3] = {2, 2, 2};
  set_pixel(&input, 0, 0, one);
  set_pixel(&input, 0, 2, one);
  set_pixel(&input, 0, 4, one);
  set_pixel(&input, 0, 6, two);
  FieldHalfMain::reduce_field(&output, &input, 0, 0);
  double v[3];
  get_pixel(&output, 0, 0, v);
  EXPECT_EQ(v[0], 1);
}

TEST(FieldReduce, BothPlugInFilesGiveTheSameOutput) {
  VFrame input(9, 1080, BC_RGBA8888);
  fill_pattern(&input, 3);
  std::unique_ptr<VFrame> outputs[2];
  const char* names[2] = {"fieldhalf", "fieldshrink"};
  const char* keys[2] = {"<FIELDHALF FIRST_FIELD=\"1\"></FIELDHALF>",
                         "<FIELDSHRINK FIRST_FIELD=\"1\"></FIELDSHRINK>"};
  for (int i = 0; i < 2; i++) {
    TestHost host;
    std::string error;
    ASSERT_TRUE(host.load(names[i], &error)) << error;
    host.set_default_keyframe(keys[i]);
    outputs[i] = std::make_unique<VFrame>(9, 1080, BC_RGBA8888);
    ASSERT_EQ(host.process_realtime(&input, outputs[i].get()), 0);
    // Their windows: fieldhalf's fixed, fieldshrink's resizable from 0 x 0.
    KT_Window* window = host.open_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->get_w(), kt_xs(200));
    EXPECT_EQ(window->get_h(), kt_ys(100));
    EXPECT_EQ(window->get_resizable(), i);
    EXPECT_EQ(window->get_min_w(), i ? 0 : kt_xs(200));
    EXPECT_EQ(window->get_min_h(), i ? 0 : kt_ys(100));
    EXPECT_STREQ(host.client()->plugin_title(), i ? "1080 to 480" : "1080 to 540");
  }
  EXPECT_EQ(max_difference(outputs[0].get(), outputs[1].get()), 0);
  auto expected = reckon(&input, 1);
  EXPECT_EQ(max_difference(outputs[0].get(), expected.get()), 0);
}

TEST(FieldReduce, FirstFieldTwoActsAsOddWithNeitherButtonOn) {
  TestHost host;
  host.create(new_plugin);
  host.set_default_keyframe("<FIELDHALF FIRST_FIELD=\"2\"></FIELDHALF>");
  auto* window = host.window_as<FieldHalfWindow>();
  EXPECT_EQ(window, nullptr);
  window = static_cast<FieldHalfWindow*>(host.open_window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_w(), kt_xs(200));
  EXPECT_EQ(window->get_resizable(), 0);
  host.client()->update_gui();
  EXPECT_EQ(window->top->get_value(), 0);
  EXPECT_EQ(window->bottom->get_value(), 0);
  VFrame input(4, 40, BC_RGB888), output(4, 40, BC_RGB888);
  fill_pattern(&input, 11);
  ASSERT_EQ(host.process_realtime(&input, &output), 0);
  EXPECT_EQ(max_difference(&output, reckon(&input, 1).get()), 0);

  // The even button: the next frame maps even first, and the keyframe says so.
  window->bottom->user_toggle();
  EXPECT_EQ(window->bottom->get_value(), 1);
  EXPECT_EQ(window->top->get_value(), 0);
  ASSERT_EQ(host.process_realtime(&input, &output), 0);
  EXPECT_EQ(max_difference(&output, reckon(&input, 0).get()), 0);
}

TEST(FieldReduce, ColourModelChangeBetweenFramesMakesANewClearedFrame) {
  TestHost host;
  host.create(new_plugin);
  for (int model : {BC_RGB888, BC_RGBA_FLOAT, BC_YUVA16161616, BC_RGB888}) {
    SCOPED_TRACE(model);
    VFrame input(6, 600, model), output(6, 600, model);
    fill_pattern(&input, model);
    ASSERT_EQ(host.process_realtime(&input, &output), 0);
    EXPECT_EQ(max_difference(&output, reckon(&input, 0).get()), 0);
  }
}

TEST(FieldReduce, TinyFramesAreSafe) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}}) {
    TestHost host;
    host.create(new_plugin);
    VFrame input(w, h, BC_RGBA8888), output(w, h, BC_RGBA8888);
    fill_pattern(&input, 5);
    ASSERT_EQ(host.process_realtime(&input, &output), 0);
    EXPECT_EQ(max_difference(&output, reckon(&input, 0).get()), 0);
  }
}

// A frame of an 8-bit model whose every line holds every sample value
// (component c of pixel x on line y: x n + c + 3 y), so that each output
// sample meets a different value on each of its four lines.
void fill_every_value(VFrame* frame) {
  const int n = KT_CModels::components(frame->get_color_model());
  for (int y = 0; y < frame->get_h(); y++) {
    unsigned char* row = frame->get_row(y);
    for (long i = 0; i < (long)frame->get_w() * n; i++) row[i] = (unsigned char)(i + 3 * y + (y / 5) * 17);
  }
}

std::unique_ptr<VFrame> run_frame(const VFrame* input, int odd_first, bool in_place) {
  TestHost host;
  host.create(new_plugin);
  host.set_default_keyframe(odd_first ? "<FIELDHALF FIRST_FIELD=\"1\"></FIELDHALF>" : "");
  auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
  if (in_place) {
    out->copy_from(input);
    EXPECT_EQ(host.process_realtime(out.get(), out.get()), 0);
  } else {
    out->clear_frame();
    EXPECT_EQ(host.process_realtime(const_cast<VFrame*>(input), out.get()), 0);
  }
  return out;
}

// The vector forms (64 or 32 bytes a step, written past the cache into the
// output and the private frame at once) against the per-sample form and the
// reckoning above, into another frame and in place (through the private
// frame): noise with no-numbers, infinities, signed zeros and huge floats,
// every 8-bit value, widths around a register of samples.
TEST(FieldReduce, VectorFormAgreesWithPerSampleFormAndReckoning) {
  const float far[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 3e38f, -3e38f, 1e-40f};
  uint32_t seed = 5;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB161616, BC_YUVA16161616, BC_RGB_FLOAT,
                    BC_RGBA_FLOAT})
    for (int w : {1, 3, 5, 15, 16, 17, 21, 22, 31, 32, 33, 63, 64, 65, 256})
      for (int h : {1080, 545}) {
        const bool every_value = KT_CModels::calculate_max(model) == 255 && w == 256;
        SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " " << w << "x" << h
                                        << (every_value ? " every value" : ""));
        VFrame input(w, h, model);
        if (every_value) fill_every_value(&input);
        else fill_noise(&input, seed++, far, 9, 3);
        const int odd_first = (int)(seed & 1);
        auto expected = reckon(&input, odd_first);
        FieldHalfMain::vector_paths = 0;
        auto per_sample = run_frame(&input, odd_first, false);
        std::string where;
        EXPECT_TRUE(same_pixel_bits(per_sample.get(), expected.get(), &where)) << "per sample at " << where;
        for (int paths : {1, 2}) {
          SCOPED_TRACE(testing::Message() << "paths " << paths);
          FieldHalfMain::vector_paths = paths;
          auto vector = run_frame(&input, odd_first, false);
          auto in_place = run_frame(&input, odd_first, true);
          EXPECT_TRUE(same_pixel_bits(vector.get(), expected.get(), &where)) << "vector at " << where;
          EXPECT_TRUE(same_pixel_bits(in_place.get(), expected.get(), &where)) << "in place at " << where;
        }
      }
  FieldHalfMain::vector_paths = 1;
}

// A frame written straight into the output leaves the private frame as
// writing it first and copying it would: a later, narrower frame (which
// goes through the private frame and is copied, scaled, into its output)
// gives the same either way.
TEST(FieldReduce, DirectFrameLeavesThePrivateFrameAsTheCopyWould) {
  VFrame first(40, 1080, BC_RGBA_FLOAT), narrow(17, 1080, BC_RGBA_FLOAT);
  fill_noise(&first, 21);
  fill_noise(&narrow, 22);
  std::unique_ptr<VFrame> results[2];
  for (int direct = 0; direct < 2; direct++) {
    TestHost host;
    host.create(new_plugin);
    VFrame out(40, 1080, BC_RGBA_FLOAT);
    out.copy_from(&first);
    if (direct) {
      VFrame in(40, 1080, BC_RGBA_FLOAT);
      in.copy_from(&first);
      ASSERT_EQ(host.process_realtime(&in, &out), 0);
    } else {
      ASSERT_EQ(host.process_realtime(&out, &out), 0);
    }
    EXPECT_TRUE(same_pixel_bits(&out, reckon(&first, 0).get()));
    results[direct] = std::make_unique<VFrame>(17, 1080, BC_RGBA_FLOAT);
    ASSERT_EQ(host.process_realtime(&narrow, results[direct].get()), 0);
  }
  std::string where;
  EXPECT_TRUE(same_pixel_bits(results[0].get(), results[1].get(), &where)) << where;
}

}  // namespace
