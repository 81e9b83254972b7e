/*
 * Checks the camera blur from the host's camera automation up to whole frames, saved settings and
 * the window. The table tests call the mapping functions directly and compare entries; the frame
 * tests give a TestHost camera points at positions 0 and 1 and mostly process position 1, so that
 * the movement between the two is what blurs. Expected values are worked out from the input with
 * the pass's integer weight, 65536 / steps rounded down, or taken from a second run.
 */
#include "camerablur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "colormodels.h"
#include "keyframe.h"
#include "pluginparams.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

// One point of the host's camera automation: x and y shift the picture, and a change in z zooms
// it.
struct Camera {
  int64 position;
  float x, y, z;
};

// Each call makes its own host, so no accumulator or table carries over. A frame at position 1
// compares the camera at 0 and 1, so both points must be given for a movement to appear.
std::unique_ptr<VFrame> blurred(const VFrame* input, const std::string& attributes, int64 position,
                                std::initializer_list<Camera> cameras, int processors = 1) {
  TestHost host;
  host.set_processors(processors);
  host.create(new_plugin);
  host.add_keyframe(0, ("<CAMERABLUR " + attributes + "></CAMERABLUR>").c_str());
  for (const Camera& c : cameras) host.set_camera(c.position, c.x, c.y, c.z);
  host.set_input(input);
  auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
  host.process(out.get(), position);
  return out;
}

// Components the frame's model does not fill stay 0, and c must be within 0..3.
double component(const VFrame* frame, int x, int y, int c) {
  double p[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, p);
  return p[c];
}

TEST(CameraBlurHost, CameraAutomationBetweenAndBeyondItsPoints) {
  TestHost host;
  PluginClient* client = host.create(new_plugin);
  float x, y, z;
  // Without camera points the host answers with the resting camera: no shift and a z of 1.
  client->get_camera(&x, &y, &z, 5);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 1);
  host.set_camera(10, 2, 4, 1);
  host.set_camera(20, 6, 0, 3);
  struct Case {
    int64 position;
    float x, y, z;
  } cases[] = {{INT64_MIN, 2, 4, 1}, {10, 2, 4, 1}, {15, 4, 2, 2}, {20, 6, 0, 3}, {INT64_MAX, 6, 0, 3}};
  // Between two points the values run in a straight line, so position 15 lies halfway at 4, 2, 2.
  // Before the first and after the last point the end values hold, out to the limits of int64.
  for (const Case& c : cases) {
    client->get_camera(&x, &y, &z, c.position);
    EXPECT_FLOAT_EQ(x, c.x) << c.position;
    EXPECT_FLOAT_EQ(y, c.y) << c.position;
    EXPECT_FLOAT_EQ(z, c.z) << c.position;
  }
  // A null pointer leaves that value out. Position 12 is a fifth of the way from 4 to 0, which
  // gives 3.2.
  client->get_camera(nullptr, &y, nullptr, 12);
  EXPECT_FLOAT_EQ(y, 3.2f);
}

TEST(CameraBlurTables, AShiftOfTwoWithRadiusTen) {
  // Half of radius 10 times a movement of 2 is a shift of 10. With dz 0 the zoom is 1, so the
  // rectangle is the frame and the tables show the shift alone.
  const CameraBlurMapping m = camerablur_mapping(10, 2, 0, 0, 64, 32);
  EXPECT_EQ(m.shift_x, 10);
  EXPECT_EQ(m.shift_y, 0);
  int table[65];
  for (int i = 0; i < 10; i++) {
    const float f = camerablur_fraction(i, 10);
    camerablur_axis(table, 64, f, m.shift_x, m.left, m.right);
    // The shift of 10 times the fraction (i - 5) / 10 is a whole number of columns, so the entries
    // can be compared exactly.
    const int offset = i - 5;  // -5 ... 4
    for (int j = 0; j < 64; j++) {
      const int expected = j + offset >= 0 && j + offset < 64 ? j + offset : -1;
      EXPECT_EQ(table[j], expected) << "step " << i << " column " << j;
    }
  }
}

TEST(CameraBlurTables, ACollapsedStepHasOnlyEntriesOutside) {
  // z grows by 4 with radius 100: zoom 51; the step of f -0.5 has no width.
  const CameraBlurMapping m = camerablur_mapping(100, 0, 0, -4, 40, 30);
  // A dz of -4 at radius 100 gives a zoom of 1 - 50 = -49. The width of a step is 40 x (1 - 50 x
  // f): -160 at f = 0.1 and lower still up to 0.4, so these steps collapse, while those with f at
  // or below 0 keep a width.
  int table[41];
  bool collapsed = false;
  for (int i = 0; i < 10; i++) {
    camerablur_axis(table, 40, camerablur_fraction(i, 10), m.shift_x, m.left, m.right);
    // Stays true only if no column of this step has a source; one such step is enough for the
    // test.
    bool all_out = true;
    for (int j = 0; j < 40; j++) all_out &= table[j] < 0 || table[j] >= 40;
    collapsed |= all_out;
  }
  EXPECT_TRUE(collapsed);
}

TEST(CameraBlurFrames, AStillCameraAveragesThePixelWithItself) {
  const double v[4] = {200, 200, 200, 200};
  auto input = solid_frame(30, 20, BC_RGBA8888, v);
  // Position 0 compares the camera with itself.
  auto ten = blurred(input.get(), "RADIUS=\"10\" STEPS=\"10\"", 0, {{0, 0, 0, 1}, {1, 9, 9, 2}});
  // Ten equal samples of 200 weigh 10 x 6553 = 65530 out of 65536, so 199.98 is cut to 199.
  // Sixteen steps, used below, divide 65536 exactly and give the input back.
  EXPECT_EQ(component(ten.get(), 4, 4, 0), 199);
  VFrame pattern(30, 20, BC_RGBA16161616);
  fill_pattern(&pattern, 4);
  auto sixteen = blurred(&pattern, "RADIUS=\"10\" STEPS=\"16\"", 0, {{0, 0, 0, 1}, {1, 9, 9, 2}});
  EXPECT_EQ(max_difference(sixteen.get(), &pattern), 0);
  // Radius 0 whatever the camera does.
  auto still = blurred(&pattern, "RADIUS=\"0\" STEPS=\"16\"", 1, {{0, 0, 0, 1}, {1, 9, 9, 2}});
  EXPECT_EQ(max_difference(still.get(), &pattern), 0);
}

TEST(CameraBlurFrames, ShiftAveragesTheShiftedRow) {
  // Every row alike: the row tables' single-precision rounding (a step may
  // take its row from one row up) does not show; the columns are exact.
  const int w = 40, h = 6;
  VFrame input(w, h, BC_RGB888);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The first two channels jump from column to column, so a sample taken one column off
      // changes the sum clearly.
      const double v[3] = {(double)((x * 37) % 256), (double)((x * 91 + 7) % 256), (double)(x * 6)};
      set_pixel(&input, x, y, v);
    }
  auto out = blurred(&input, "RADIUS=\"10\" STEPS=\"10\"", 1, {{0, 0, 0, 1}, {1, 2, 0, 1}});
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        long sum = 0;
        // Samples beyond the edge add nothing while the weight stays a tenth: column 0 has only
        // the five samples at offsets 0 to 4 and comes out darker.
        for (int o = -5; o <= 4; o++)
          if (x + o >= 0 && x + o < w) sum += (long)component(&input, x + o, y, c);
        EXPECT_EQ(component(out.get(), x, y, c), (double)((sum * 6553) >> 16)) << x << "," << y;
      }
}

TEST(CameraBlurFrames, SamplesOutsideCountAsNeutralChroma) {
  // The expected chroma follows from the weights alone: with ten steps 128 x 65530 >> 16 = 127 and
  // 32768 x 65530 >> 16 = 32765, with sixteen nothing is lost. If missing samples counted as 0,
  // hardly any chroma would be left.
  struct Case {
    int model, steps;
    double centre, expected;
  } cases[] = {{BC_YUV888, 10, 128, 127},
               {BC_YUV888, 16, 128, 128},
               {BC_YUVA16161616, 10, 32768, 32765},
               {BC_YUVA16161616, 16, 32768, 32768}};
  for (const Case& c : cases) {
    const double v[4] = {100, c.centre, c.centre, 0};
    auto input = solid_frame(20, 10, c.model, v);
    // A shift of 10000 columns: every sample but the unshifted step's falls
    // outside; in the 10-step case even that one is a neutral pixel.
    auto out = blurred(input.get(), "RADIUS=\"100\" STEPS=\"" + std::to_string(c.steps) + "\"",
                       1, {{0, 0, 0, 1}, {1, 200, 0, 1}});
    SCOPED_TRACE(std::to_string(c.model) + " steps " + std::to_string(c.steps));
    EXPECT_EQ(component(out.get(), 3, 3, 1), c.expected);
    EXPECT_EQ(component(out.get(), 3, 3, 2), c.expected);
    // Luma has no such neutral value and falls, since only the unshifted step still finds the
    // picture.
    EXPECT_LT(component(out.get(), 3, 3, 0), 100);
  }
}

TEST(CameraBlurFrames, HostileSettingsAndZoomsRunClean) {
  VFrame input(24, 16, BC_RGBA_FLOAT);
  fill_pattern(&input, 5);
  for (const char* text : {"RADIUS=\"2147483647\" STEPS=\"0\"", "RADIUS=\"-2147483648\"",
                           "STEPS=\"2147483647\"", "STEPS=\"-40000\"", "RADIUS=\"100\""}) {
    // A movement of 1e30 gives a shift far beyond int even at the default radius, so it must end
    // as missing samples. The float model would let an infinity or NaN through to the check.
    auto out = blurred(&input, text, 1, {{0, 0, 0, 1}, {1, 1e30f, -1e30f, -50}});
    for (int x = 0; x < 24; x += 5) EXPECT_TRUE(std::isfinite(component(out.get(), x, 2, 0)));
  }
}

TEST(CameraBlurFrames, OneFrameAsInputAndOutputAndOtherModels) {
  VFrame input(32, 18, BC_RGB888);
  fill_pattern(&input, 7);
  auto expected = blurred(&input, "RADIUS=\"20\" STEPS=\"7\"", 1, {{0, 0, 0, 1}, {1, 3, 1, 1.2f}});
  TestHost host;
  host.create(new_plugin);
  host.add_keyframe(0, "<CAMERABLUR RADIUS=\"20\" STEPS=\"7\"></CAMERABLUR>");
  host.set_camera(0, 0, 0, 1);
  host.set_camera(1, 3, 1, 1.2f);
  // The blur overwrites this frame, so it is a copy; the expected picture was drawn earlier into a
  // separate output.
  VFrame frame(32, 18, BC_RGB888);
  frame.copy_from(&input);
  // Input and output are the same pixels, and the camera also moves in y and z, so rows read
  // samples from other rows. Without the working copy, bands would read rows that are already
  // blurred.
  host.process_realtime(&frame, &frame, 1);
  EXPECT_EQ(max_difference(&frame, expected.get()), 0);
  // A model outside the ten: the output shows the input.
  VFrame grey(8, 8, BC_A8), out(8, 8, BC_A8);
  fill_pattern(&grey, 1);
  host.process_realtime(&grey, &out, 1);
  EXPECT_EQ(max_difference(&grey, &out), 0);
}

TEST(CameraBlurFrames, OneAndNineWorkersAgree) {
  // A processor count of 0 makes one client and 8 makes nine. The camera moves on all three axes,
  // so bands need rows that belong to others, and the outcome must still not depend on the split.
  for (int model : kModels) {
    VFrame input(41, 27, model);
    fill_pattern(&input, 2);
    const std::string text = "RADIUS=\"30\" STEPS=\"9\"";
    EXPECT_EQ(max_difference(
                  blurred(&input, text, 1, {{0, 0, 0, 1}, {1, 1, -2, 1.3f}}, 0).get(),
                  blurred(&input, text, 1, {{0, 0, 0, 1}, {1, 1, -2, 1.3f}}, 8).get()),
              0)
        << model;
  }
}

TEST(CameraBlurSettings, KeyframeAndWindow) {
  TestHost host;
  auto* client = static_cast<CameraBlurMain*>(host.create(new_plugin));
  KeyFrame keyframe(0, "");
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(), "<CAMERABLUR RADIUS=\"10\" STEPS=\"10\"></CAMERABLUR>\n");
  // RADIUS is missing from this tag, so the value already in the configuration must survive the
  // read.
  KeyFrame partial(0, "<CAMERABLUR STEPS=\"4\"></CAMERABLUR>");
  client->read_data(&partial);
  EXPECT_EQ(client->config.STEPS, 4);
  EXPECT_EQ(client->config.RADIUS, 10);
  PluginParamSet set;
  // CameraBlurMain does not override describe_params(), so this is the answer of its base class.
  EXPECT_EQ(client->describe_params(set), 0);
  auto* window = static_cast<CameraBlurWindow*>(host.open_window());
  EXPECT_EQ(window->get_w(), kt_xs(260));
  EXPECT_EQ(window->get_h(), kt_ys(120));
  // Moving the slider runs its handle_event(), which writes through the stored pointer into the
  // client's configuration.
  window->steps->user_move(33);
  EXPECT_EQ(client->config.STEPS, 33);
  EXPECT_EQ(window->radius->get_max(), 100);
  EXPECT_EQ(window->steps->get_min(), 1);
}

}  // namespace
