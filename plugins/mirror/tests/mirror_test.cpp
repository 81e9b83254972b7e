/*
 * Checks mirrored pictures pixel by pixel against sources worked out apart from the kernel, then
 * the keyframe text, the blend between keyframes, the config's reset and the parameter window.
 * Picture tests fill a padded input, send it through a MirrorRun (a host with one client) or
 * straight into mirror_frame, and give input and output to expect_mirrored, which asks sources()
 * where each column and row should come from. Row tests use letters() and row_of() so that a
 * result can be read as a string. Window tests share a fixture that opens the window on a fresh
 * client and works its widgets as a user would.
 */
#include "mirror.h"
#include "mirrorwindow.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kModels[] = {BC_RGB888,    BC_RGBA8888,  BC_RGB161616,  BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888,  BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
// Small sizes, and widths whose halves (and runs about a placed centre) lie
// around the blocks of whole 512-bit registers that rows are mirrored by
// (4 to 64 pixels by the model) and their doubles.
const int kSizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {3, 3}, {10, 1}, {64, 48}, {8, 2}, {9, 3},
                         {16, 2}, {17, 3}, {31, 2}, {33, 3}, {63, 2}, {65, 3}, {95, 2}, {127, 3},
                         {128, 2}, {129, 3}, {131, 2}, {257, 2}, {300, 3}};
// Row padding is filled with this byte, and any other value found there afterwards counts as a
// write past the row's end.
const unsigned char kPad = 0xa5;

// Each row gets 16 bytes more than its pixels need, so a 16-byte register stored too far lands in
// padding that expect_mirrored inspects, not in the next row.
std::unique_ptr<VFrame> padded_frame(int w, int h, int model) {
  const long pixel = KT_CModels::calculate_pixelsize(model);
  auto frame = std::make_unique<VFrame>(w, h, model, w * pixel + 16);
  for (int y = 0; y < h; y++) memset(frame->get_row(y), kPad, frame->get_bytes_per_line());
  return frame;
}

// The tests fill this by position, so the order of the fields matters: {1, 0, 1, 0, 1, 20, 70}
// flips both ways about a centre 20 percent across and 70 percent down.
struct Settings {
  int horizontal, swap_horizontal, vertical, swap_vertical, centre;
  float x, y;
};

std::string keyframe(const Settings& s) {
  char text[400];
  // Nine significant digits are enough for a float to come back from text unchanged, so the
  // plug-in and sources() reckon with the same centre.
  snprintf(text, sizeof(text),
           "<MIRROR HORIZONTAL=\"%d\" SWAP_HORIZONTAL=\"%d\" VERTICAL=\"%d\" SWAP_VERTICAL=\"%d\" "
           "REFLECTION_CENTER_ENABLE=\"%d\" REFLECTION_CENTER_X=\"%.9g\" "
           "REFLECTION_CENTER_Y=\"%.9g\"></MIRROR>",
           s.horizontal, s.swap_horizontal, s.vertical, s.swap_vertical, s.centre, s.x, s.y);
  return text;
}

// Where element i of s elements comes from, reckoned from the rules alone:
// the plain copy of one half onto the other, or the copy about the axis c
// with n elements a side.
std::vector<int> sources(int s, bool on, bool centre, bool swap, double p) {
  std::vector<int> from(s);
  for (int i = 0; i < s; i++) from[i] = i;
  if (!on) return from;
  if (!centre || p == 50) {
    // A centre of exactly 50 is expected to act as the plain half copy with swap ignored.
    if (centre) swap = false;
    // With an odd s the middle element is neither source nor target: for s = 5 the plain copy sets
    // from[4] = 0 and from[3] = 1, giving abcba.
    for (int i = 0; i < s / 2; i++) {
      if (swap) from[i] = s - 1 - i;
      else from[s - 1 - i] = i;
    }
    return from;
  }
  // Written as a negation so that NaN, which fails both comparisons, also leaves the row alone.
  if (!(p >= 0 && p <= 100)) return from;
  const double scaled = (double)(float)p / 100.0 * s;
  // Halves are rounded away from zero: 25 percent of 10 elements is 2.5, so c = 3.
  const int c = (int)(scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5));
  // The shorter side of the axis sets how far the copy runs. For s = 10 and c = 7 that is min(2,
  // 7) = 2; for a centre of 100, where c = s, it is -1 and the loop does nothing.
  const int n = std::min(s - 1 - c, c);
  for (int k = 0; k < n; k++) {
    // Below 50 the right side is copied to the left, above it the left side to the right. With c =
    // 3 and n = 3 this sets from[2] = 4, from[1] = 5 and from[0] = 6, hence gfedefghij.
    if (p < 50) from[c - 1 - k] = c + 1 + k;
    else from[c + 1 + k] = c - 1 - k;
  }
  return from;
}

void expect_mirrored(const VFrame& in, const VFrame& out, const Settings& s,
                     const std::string& what) {
  const int w = in.get_w(), h = in.get_h();
  const long pixel = KT_CModels::calculate_pixelsize(in.get_color_model());
  // Columns and rows are solved apart, so a pixel mirrored both ways is expected from column
  // cols[x] of row rows[y]. The input must therefore be a picture the mirroring did not write to.
  const auto cols = sources(w, s.horizontal, s.centre, s.swap_horizontal, s.x);
  const auto rows = sources(h, s.vertical, s.centre, s.swap_vertical, s.y);
  // Once five failures are counted the comparison stops, so a broken picture does not bring a
  // message for every pixel.
  int bad = 0;
  for (int y = 0; y < h && bad < 5; y++) {
    for (int x = 0; x < w && bad < 5; x++)
      if (memcmp(out.get_row(y) + x * pixel, in.get_row(rows[y]) + cols[x] * pixel, pixel) != 0) {
        ADD_FAILURE() << what << ": pixel " << x << "," << y;
        bad++;
      }
    const unsigned char* pad = out.get_row(y) + w * pixel;
    for (long i = 0; i < out.get_bytes_per_line() - w * pixel; i++)
      if (pad[i] != kPad) {
        ADD_FAILURE() << what << ": padding of row " << y << " written";
        bad++;
        break;
      }
  }
}

struct MirrorRun {
  TestHost host;
  MirrorMain* client;
  MirrorRun() { client = static_cast<MirrorMain*>(host.create(new_plugin)); }
  // One frame through the plug-in with these settings.
  std::unique_ptr<VFrame> run(const VFrame& input, const Settings& s) {
    host.add_keyframe(0, keyframe(s).c_str());
    host.set_input(&input);
    auto out = padded_frame(input.get_w(), input.get_h(), input.get_color_model());
    EXPECT_EQ(host.process(out.get()), 0);
    return out;
  }
};

std::string describe(int model, int w, int h, const Settings& s) {
  char text[200];
  snprintf(text, sizeof(text), "%s %dx%d h%d/%d v%d/%d c%d %g %g", KT_CModels::name(model), w, h,
           s.horizontal, s.swap_horizontal, s.vertical, s.swap_vertical, s.centre, s.x, s.y);
  return text;
}

TEST(Mirror, EveryModelAndSizeFollowsTheRules) {
  // Everything off, plain copies with and without swap, swap set together with a centre of 50, and
  // centres on both sides of the middle. The 100 puts the axis past the last row, where nothing is
  // left to copy.
  const Settings settings[] = {
      {0, 0, 0, 0, 0, 50, 50},  {1, 0, 0, 0, 0, 50, 50}, {1, 1, 1, 0, 0, 50, 50},
      {0, 0, 1, 1, 0, 50, 50},  {1, 1, 1, 1, 1, 50, 50}, {1, 0, 1, 0, 1, 20, 70},
      {1, 1, 1, 1, 1, 49, 51},  {1, 0, 1, 0, 1, 25, 100}, {0, 0, 1, 0, 1, 0, 37.5f},
  };
  for (int model : kModels)
    for (auto& size : kSizes)
      for (const Settings& s : settings) {
        auto input = padded_frame(size[0], size[1], model);
        fill_pattern(input.get(), 11);
        MirrorRun run;
        auto out = run.run(*input, s);
        expect_mirrored(*input, *out, s, describe(model, size[0], size[1], s));
      }
}

// Each form of the kernel (a pixel at a time, 16-byte registers, 512-bit
// registers where they run) on every model, at the sizes above and a 1920
// row, with the settings that reverse runs of rows: the plain halves both
// ways and centres on either side of the middle.
TEST(Mirror, EveryFormReversesRowsByTheRules) {
  const Settings settings[] = {
      {1, 0, 0, 0, 0, 50, 50}, {1, 1, 0, 0, 0, 50, 50}, {1, 0, 0, 0, 1, 20, 50}, {1, 0, 0, 0, 1, 63, 50},
  };
  std::vector<std::array<int, 2>> sizes;
  for (const auto& size : kSizes) sizes.push_back({size[0], size[1]});
  sizes.push_back({1920, 1});
  for (int form : vector_forms_to_test())
    for (int model : kModels)
      for (const auto& size : sizes)
        for (const Settings& s : settings) {
          auto input = padded_frame(size[0], size[1], model);
          fill_pattern(input.get(), 5);
          auto out = padded_frame(size[0], size[1], model);
          // mirror_frame works in place, so the output starts as a copy and the input stays
          // untouched for the comparison.
          out->copy_from(input.get());
          MirrorConfig config;
          config.horizontal = s.horizontal, config.swap_horizontal = s.swap_horizontal;
          config.vertical = s.vertical, config.swap_vertical = s.swap_vertical;
          config.reflection_center_enable = s.centre;
          config.reflection_center_x = s.x, config.reflection_center_y = s.y;
          ASSERT_TRUE(mirror_frame(out.get(), config, form));
          expect_mirrored(*input, *out, s,
                          describe(model, size[0], size[1], s) + " form " + std::to_string(form));
        }
}

// A row of pixels whose first component counts a, b, c ... as 0, 1, 2 ...
std::string row_of(const VFrame& frame) {
  std::string text;
  // Three bytes a pixel: the frame has to be BC_RGB888, and only row 0 is read.
  for (int x = 0; x < frame.get_w(); x++) text += (char)('a' + frame.get_row(0)[x * 3]);
  return text;
}

std::unique_ptr<VFrame> letters(int w, int h = 1) {
  auto frame = std::make_unique<VFrame>(w, h, BC_RGB888);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) memset(frame->get_row(y) + x * 3, x, 3);
  return frame;
}

TEST(Mirror, TheRowTables) {
  // The rows are spelt out as letters, a check that does not lean on sources(). At 49 the axis
  // rounds to c = 5 with four elements to its right, so f stays, e back to b take g to j, and a
  // keeps its place: ajihgfghij.
  struct Case {
    int w, swap, centre;
    float x;
    const char* result;
  } cases[] = {
      {10, 0, 0, 50, "abcdeedcba"}, {10, 1, 0, 50, "jihgffghij"}, {5, 0, 0, 50, "abcba"},
      {5, 1, 0, 50, "edcde"},       {10, 0, 1, 20, "edcdefghij"}, {10, 0, 1, 25, "gfedefghij"},
      {10, 0, 1, 49, "ajihgfghij"}, {10, 0, 1, 50, "abcdeedcba"}, {10, 1, 1, 50, "abcdeedcba"},
      {10, 0, 1, 51, "abcdefedcb"}, {10, 0, 1, 70, "abcdefghgf"}, {10, 0, 1, 0, "abcdefghij"},
      {10, 0, 1, 94, "abcdefghij"}, {10, 0, 1, 100, "abcdefghij"}, {5, 0, 1, 49, "edcde"},
      {10, 0, 1, 150, "abcdefghij"}, {10, 0, 1, -5, "abcdefghij"},
  };
  for (const Case& c : cases) {
    MirrorRun run;
    auto input = letters(c.w);
    auto out = run.run(*input, Settings{1, c.swap, 0, 0, c.centre, c.x, 50});
    EXPECT_EQ(row_of(*out), c.result) << c.w << " swap " << c.swap << " centre " << c.centre
                                      << " at " << c.x;
  }
}

TEST(Mirror, TheAxisPastTheMiddleLeavesTheFarRow) {
  // h = 4, p = 49.99: c = 2, n = 1, row 0 stays.
  int c, n;
  // 49.99 percent of 4 is 1.9996, which rounds to row 2; only row 3 lies beyond it, so one row is
  // copied.
  mirror_axis(49.99f, 4, &c, &n);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(n, 1);
}

TEST(Mirror, CentresThatAreNoNumberChangeNothing) {
  for (const char* value : {"nan", "inf", "-inf", "1e30", "-1e30"}) {
    auto input = letters(10, 6);
    MirrorRun run;
    std::string text = "<MIRROR HORIZONTAL=\"1\" VERTICAL=\"1\" REFLECTION_CENTER_ENABLE=\"1\" "
                       "REFLECTION_CENTER_X=\"" +
                       std::string(value) + "\" REFLECTION_CENTER_Y=\"" + value + "\"></MIRROR>";
    run.host.add_keyframe(0, text.c_str());
    run.host.set_input(input.get());
    VFrame out(10, 6, BC_RGB888);
    EXPECT_EQ(run.host.process(&out), 0);
    EXPECT_TRUE(out.equals(input.get())) << value;
  }
}

TEST(Mirror, OtherModelsPassAsRead) {
  VFrame input(7, 5, BC_A8);
  fill_pattern(&input, 2);
  MirrorRun run;
  // Both flips are on, so an unchanged picture shows that the colour model alone decided it.
  auto out = run.run(input, Settings{1, 0, 1, 0, 0, 50, 50});
  EXPECT_EQ(max_difference(out.get(), &input), 0);
}

TEST(Mirror, KeyframeText) {
  MirrorRun run;
  MirrorConfig& config = run.client->config;
  config.swap_vertical = 1;
  config.reflection_center_x = 33;
  KeyFrame keyframe;
  // The missing properties are treated in two ways: SWAP_VERTICAL is read as off, while
  // REFLECTION_CENTER_X keeps the 33 already in the config.
  keyframe.set_data("<MIRROR HORIZONTAL=\"1\" VERTICAL=\"1\" REFLECTION_CENTER_Y=\"12.5\"></MIRROR>");
  run.client->read_data(&keyframe);
  EXPECT_EQ(config.swap_vertical, 0);
  EXPECT_EQ(config.vertical, 1);
  EXPECT_FLOAT_EQ(config.reflection_center_x, 33);
  EXPECT_FLOAT_EQ(config.reflection_center_y, 12.5f);
  // No MIRROR tag at all: all four switches off.
  keyframe.set_data("<OTHER HORIZONTAL=\"1\"></OTHER>");
  run.client->read_data(&keyframe);
  EXPECT_EQ(config.horizontal + config.swap_horizontal + config.vertical + config.swap_vertical, 0);
  // What save writes reads back whole.
  config.horizontal = 0, config.swap_horizontal = 1, config.vertical = 1, config.swap_vertical = 1;
  config.reflection_center_enable = 1, config.reflection_center_x = 12.25f;
  config.reflection_center_y = 87.5f;
  run.client->save_data(&keyframe);
  const std::string saved = keyframe.get_data();
  // With position 0, rfind can match only at the start, so this tests a prefix; the centres after
  // it are checked by reading the text back.
  EXPECT_EQ(saved.rfind("<MIRROR HORIZONTAL=\"0\" SWAP_HORIZONTAL=\"1\" VERTICAL=\"1\" "
                        "SWAP_VERTICAL=\"1\" REFLECTION_CENTER_ENABLE=\"1\" ",
                        0),
            0u)
      << saved;
  MirrorRun other;
  other.client->read_data(&keyframe);
  EXPECT_TRUE(other.client->config.equivalent(config));
}

TEST(Mirror, HalfwayBetweenKeyframes) {
  MirrorRun run;
  run.host.add_keyframe(0, keyframe(Settings{1, 0, 0, 0, 1, 20, 50}).c_str());
  run.host.add_keyframe(10, keyframe(Settings{0, 0, 1, 0, 0, 40, 50}).c_str());
  auto input = letters(10);
  run.host.set_input(input.get());
  VFrame out(10, 1, BC_RGB888);
  // Only the centre is blended: position 5 of 10 gives 20 + (40 - 20) / 2 = 30. The switches come
  // from the earlier keyframe, although the later one has the horizontal flip and the centre off.
  run.host.process(&out, 5);
  EXPECT_FLOAT_EQ(run.client->config.reflection_center_x, 30);
  EXPECT_EQ(run.client->config.horizontal, 1);
  EXPECT_EQ(run.client->config.reflection_center_enable, 1);
  // Centre 30 over ten pixels: c = 3, n = 3.
  EXPECT_EQ(row_of(out), "gfedefghij");
}

TEST(Mirror, ConfigResetSelectors) {
  struct Case {
    int selector;
    MirrorConfig expected;
  };
  MirrorConfig start;
  start.horizontal = 0, start.swap_horizontal = 1, start.vertical = 0, start.swap_vertical = 1;
  start.reflection_center_enable = 1, start.reflection_center_x = 10, start.reflection_center_y = 90;
  // Selectors 1 and 2 each touch one axis's centre and its two switches and leave the rest as in
  // start; 0 and 7 stand for other values, which reset everything.
  MirrorConfig one = start, two = start, all;
  one.reflection_center_x = 50, one.horizontal = 1, one.swap_horizontal = 0;
  two.reflection_center_y = 50, two.vertical = 1, two.swap_vertical = 0;
  for (const Case& c : {Case{1, one}, Case{2, two}, Case{0, all}, Case{7, all}}) {
    MirrorConfig config = start;
    config.reset(c.selector);
    MirrorConfig expected = c.expected;
    EXPECT_TRUE(config.equivalent(expected)) << c.selector;
  }
  EXPECT_EQ(all.horizontal, 1);
  EXPECT_EQ(all.vertical, 0);
}

struct MirrorWindowTest : ::testing::Test {
  MirrorRun run;
  MirrorWindow* window = nullptr;
  void SetUp() override {
    window = static_cast<MirrorWindow*>(run.host.open_window());
    // A fatal failure here keeps the test body from running, so the tests use window without a
    // check of their own.
    ASSERT_NE(window, nullptr);
  }
  // True only when all six agree, so centre_widgets(false) is not the opposite of
  // centre_widgets(true): a mixture fails both.
  bool centre_widgets(bool enabled) {
    KT_WindowBase* widgets[] = {window->reflection_center_x_text,
                                window->reflection_center_x_slider,
                                window->reflection_center_x_clr,
                                window->reflection_center_y_text,
                                window->reflection_center_y_slider,
                                window->reflection_center_y_clr};
    for (KT_WindowBase* w : widgets)
      if ((w->get_enabled() != 0) != enabled) return false;
    return true;
  }
};

TEST_F(MirrorWindowTest, LayoutInCreationOrder) {
  EXPECT_EQ(window->get_w(), kt_xs(420));
  EXPECT_EQ(window->get_h(), kt_ys(270));
  const int W = window->get_w();
  // The offsets are scaled one by one and then added, not scaled as one sum; where scaling rounds,
  // the two can differ.
  struct Place {
    KT_WindowBase* widget;
    int x, y;
  } places[] = {
      {window->flip_horizontal, kt_xs(10), kt_ys(10) + kt_ys(20)},
      {window->swap_horizontal, W / 2, kt_ys(10) + kt_ys(20)},
      {window->flip_vertical, kt_xs(10), kt_ys(10) + kt_ys(20) + kt_ys(30)},
      {window->reflection_center_enable, kt_xs(10),
       kt_ys(10) + kt_ys(20) + kt_ys(30) + kt_ys(40)},
      {window->reflection_center_x_slider, kt_xs(180),
       kt_ys(10) + kt_ys(20) + kt_ys(30) + kt_ys(40) + kt_ys(40) + kt_ys(20)},
      {window->reset, kt_xs(10),
       kt_ys(10) + kt_ys(20) + kt_ys(30) + kt_ys(40) + kt_ys(40) + kt_ys(20) + kt_ys(30) +
           kt_ys(40) + kt_ys(10)},
  };
  for (const Place& p : places) {
    EXPECT_EQ(p.widget->get_x(), p.x) << p.widget->label();
    EXPECT_EQ(p.widget->get_y(), p.y) << p.widget->label();
  }
  EXPECT_EQ(window->swap_horizontal->label(), "Swap LEFT-RIGHT side");
  EXPECT_EQ(window->swap_vertical->label(), "Swap TOP-BOTTOM side");
  // Off at first: centre widgets disabled, swap boxes shown.
  EXPECT_TRUE(centre_widgets(false));
  EXPECT_FALSE(window->swap_horizontal->is_hidden());
}

TEST_F(MirrorWindowTest, EnablingTheCentreHidesTheSwapBoxes) {
  window->reflection_center_enable->user_toggle();
  EXPECT_EQ(run.client->config.reflection_center_enable, 1);
  EXPECT_TRUE(centre_widgets(true));
  EXPECT_TRUE(window->swap_horizontal->is_hidden());
  EXPECT_TRUE(window->swap_vertical->is_hidden());
  EXPECT_FALSE(window->swap_horizontal->get_enabled());
  window->reflection_center_enable->user_toggle();
  EXPECT_TRUE(centre_widgets(false));
  EXPECT_FALSE(window->swap_horizontal->is_hidden());
  EXPECT_FALSE(window->swap_vertical->is_hidden());
}

TEST_F(MirrorWindowTest, TypedCentresAreHeld) {
  // The 37.5 ahead of junk makes sure that the 0 after it was stored by that entry and not left
  // over from -5.
  struct Case {
    const char* typed;
    float stored;
  } cases[] = {{"150", 100}, {"-5", 0}, {"37.5", 37.5f}, {"junk", 0}, {"nan", 0}};
  for (const Case& c : cases) {
    window->reflection_center_x_text->user_type(c.typed);
    EXPECT_FLOAT_EQ(run.client->config.reflection_center_x, c.stored) << c.typed;
    EXPECT_FLOAT_EQ(window->reflection_center_x_text->get_value(), c.stored) << c.typed;
    EXPECT_FLOAT_EQ(window->reflection_center_x_slider->get_value(), c.stored) << c.typed;
  }
  window->reflection_center_y_text->user_type("150");
  EXPECT_FLOAT_EQ(run.client->config.reflection_center_y, 100);
}

TEST_F(MirrorWindowTest, ClearButtonsAndReset) {
  MirrorConfig& config = run.client->config;
  config.horizontal = 0, config.swap_horizontal = 1, config.vertical = 0, config.swap_vertical = 1;
  config.reflection_center_x = 10, config.reflection_center_y = 90;
  window->reflection_center_x_clr->user_click();
  EXPECT_FLOAT_EQ(config.reflection_center_x, 50);
  EXPECT_EQ(config.horizontal, 1);
  EXPECT_EQ(config.swap_horizontal, 0);
  EXPECT_EQ(config.vertical, 0);
  EXPECT_FLOAT_EQ(window->reflection_center_x_slider->get_value(), 50);
  EXPECT_EQ(window->flip_horizontal->get_value(), 1);
  window->reflection_center_y_clr->user_click();
  EXPECT_FLOAT_EQ(config.reflection_center_y, 50);
  EXPECT_EQ(config.vertical, 1);
  EXPECT_EQ(config.swap_vertical, 0);
  // Clearing Y has just switched the vertical flip on, so the 0 expected next can come only from
  // the full reset and its default.
  window->reset->user_click();
  EXPECT_EQ(config.vertical, 0);
  EXPECT_EQ(window->flip_vertical->get_value(), 0);
}

TEST_F(MirrorWindowTest, UpdateGuiRewritesEveryWidgetUnderTheLock) {
  run.host.add_keyframe(0, keyframe(Settings{0, 1, 1, 1, 1, 20, 70}).c_str());
  const int locks = window->get_lock_count();
  run.client->update_gui();
  EXPECT_GT(window->get_lock_count(), locks);
  EXPECT_EQ(window->flip_horizontal->get_value(), 0);
  EXPECT_EQ(window->swap_vertical->get_value(), 1);
  EXPECT_FLOAT_EQ(window->reflection_center_y_slider->get_value(), 70);
  EXPECT_TRUE(window->swap_vertical->is_hidden());
  // Again, with nothing changed: still written.
  window->flip_vertical->update(0, 1);
  // The box now shows 0 against a config of 1, so it comes right only if the call writes the
  // widgets even without a change.
  run.client->update_gui();
  EXPECT_EQ(window->flip_vertical->get_value(), 1);
}

}  // namespace
