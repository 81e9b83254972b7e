/*
 * Tests the plugin at three levels: the client fed with keyframe text, its window, and the pixel
 * kernel brightness_process_rows called directly. Through the host, keyframe text becomes a
 * configuration in load_configuration, and th.process applies it by way of worker packages that
 * each cover a band of rows. The kernel works in place here, so a test copies its input before the
 * first call and gives each form its own copy. Stated values pin down what the kernel computes;
 * the per-pixel form (0) then serves as the reference that the vector forms must match exactly.
 */
#include "brightness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "language.h"
#include "testhost.h"
#include "testsupport.h"
#include "vectorforms.h"
#include "yuv.h"

// The factory that th.create calls with a server to build the client. One test passes a lambda of
// the same shape instead, to get a subclass.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The models the kernel changes. The tests that loop over them cover integer and float samples,
// RGB and YUV, with and without alpha; three models that it leaves alone are tested in
// LeavesOtherModelsAndEmptyBandsAlone.
const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

// A null argument leaves its attribute out altogether, which differs from an empty value:
// keyframe("27", nullptr, nullptr) gives <BRIGHTNESS BRIGHTNESS="27"></BRIGHTNESS>. Values go in
// unescaped, so they must hold no quote or angle bracket.
std::string keyframe(const char* brightness, const char* contrast, const char* luma) {
  std::string text = "<BRIGHTNESS";
  if (brightness) text += std::string(" BRIGHTNESS=\"") + brightness + "\"";
  if (contrast) text += std::string(" CONTRAST=\"") + contrast + "\"";
  if (luma) text += std::string(" LUMA=\"") + luma + "\"";
  return text + "></BRIGHTNESS>";
}

// Exact equality of the pixels of two frames of the same size and model.
bool same_pixels(const VFrame* a, const VFrame* b) { return a->equals(b) != 0; }

// The caller owns the frame. The host tests keep it alive until th.process has returned, because
// th.set_input is handed the bare pointer.
std::unique_ptr<VFrame> pattern_frame(int w, int h, int model, uint32_t seed = 7) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  fill_pattern(frame.get(), seed);
  return frame;
}

// Needed wherever the kernel gets one frame as both source and destination: after that call the
// input exists just in the copy.
std::unique_ptr<VFrame> copy_of(const VFrame* frame) {
  auto copy = std::make_unique<VFrame>(frame->get_w(), frame->get_h(), frame->get_color_model());
  copy->copy_from(frame);
  return copy;
}

// The kernel's vector forms on this processor, each once (the per-pixel
// form, which the tests take as the reference, left out): with AVX2 also
// 3, the 256-bit forms without fused multiply-adds, which differ from 2's
// where the processor has them.
std::vector<int> vector_forms() {
  // Form 0 is dropped because comparing the reference with itself proves nothing. If the list
  // comes out empty, the loops over it run no comparison and the tests pass on the per-pixel form
  // alone.
  std::vector<int> forms;
  for (int form : vector_forms_to_test())
    if (form) forms.push_back(form);
  if (avx2_usable() && fma_usable()) forms.push_back(3);
  return forms;
}

// Writes the fields directly and so goes round the limits of -100 and 100 that set_param applies.
// The kernel tests rely on this for settings such as 1e9 or NaN.
BrightnessConfig make_config(float brightness, float contrast, int luma) {
  BrightnessConfig config;
  config.brightness = brightness;
  config.contrast = contrast;
  config.luma = luma;
  return config;
}

// Each test starts with a fresh host and a client made by SetUp. The member client is what make
// last returned; a test that calls th.create itself has to use its own pointer.
class BrightnessHost : public ::testing::Test {
 protected:
  // The pool gets one unit more than the processors set here, so 3 gives four units. RowSplit
  // calls this again to replace the client that SetUp made with one processor.
  BrightnessMain* make(int processors = 1) {
    th.set_processors(processors);
    return client = static_cast<BrightnessMain*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  // Runs the keyframe step at a position.
  int load_at(int64 position) {
    // load_configuration takes no argument and reads the position from the server, so the position
    // has to be stored first. The result is 1 when the configuration changed and 0 when it did
    // not.
    th.get_server()->source_position = position;
    return client->load_configuration();
  }
  TestHost th;
  BrightnessMain* client = nullptr;
};

// -- client, keyframes ----------------------------------------------------------------

TEST_F(BrightnessHost, NewClientHasDefaultsAndPassesFramesUnchanged) {
  EXPECT_EQ(client->is_realtime(), 1);
  EXPECT_STREQ(client->plugin_title(), "Brightness/Contrast");
  EXPECT_EQ(client->config.brightness, 0.0f);
  EXPECT_EQ(client->config.contrast, 0.0f);
  EXPECT_EQ(client->config.luma, 1);

  // No keyframe is set, so the defaults apply and both passes have nothing to do. Float samples
  // are used because even a slight rounding on the way through would break the exact comparison.
  auto input = pattern_frame(19, 5, BC_RGBA_FLOAT);
  th.set_input(input.get());
  VFrame frame(19, 5, BC_RGBA_FLOAT);
  EXPECT_EQ(th.process(&frame, 0), 0);
  EXPECT_TRUE(same_pixels(&frame, input.get()));
}

TEST_F(BrightnessHost, InterpolatesBetweenKeyframes) {
  th.add_keyframe(0, keyframe("0", "-40", "1").c_str());
  th.add_keyframe(100, keyframe("50", "40", "0").c_str());

  // Halfway, each keyframe weighs one half: brightness 0 and 50 give 25, contrast -40 and 40 give
  // 0, and luma 1 and 0 give 0.5, which truncates to 0.
  load_at(50);
  EXPECT_FLOAT_EQ(client->config.brightness, 25.0f);
  EXPECT_FLOAT_EQ(client->config.contrast, 0.0f);
  EXPECT_EQ(client->config.luma, 0);

  // Right on the first keyframe its weight is 1, so its values come through exactly and luma keeps
  // its 1. One position later luma has already dropped to 0.
  load_at(0);
  EXPECT_EQ(client->config.brightness, 0.0f);
  EXPECT_EQ(client->config.luma, 1);
  // 0.99 of the way from luma 1 still truncates to 0.
  load_at(1);
  EXPECT_EQ(client->config.luma, 0);
  load_at(99);
  EXPECT_EQ(client->config.luma, 0);
  EXPECT_FLOAT_EQ(client->config.brightness, 49.5f);
}

TEST_F(BrightnessHost, WithoutNextKeyframeKeepsThePreviousOne) {
  th.add_keyframe(0, keyframe("10", "20", "1").c_str());
  th.add_keyframe(40, keyframe("30", "-60", "0").c_str());
  // Position 500 lies past both keyframes, so the one at 40 is the previous and there is no next.
  // Its values must come through unscaled, hence the exact comparisons.
  load_at(500);
  EXPECT_EQ(client->config.brightness, 30.0f);
  EXPECT_EQ(client->config.contrast, -60.0f);
  EXPECT_EQ(client->config.luma, 0);
}

// A client whose local positions are coarse, so that two keyframes can map to
// the same local position.
class CoarseBrightness : public BrightnessMain {
 public:
  using BrightnessMain::BrightnessMain;
  // Integer division puts the positions 10, 15 and 20 all at local position 0. The distance
  // between the two keyframes is then 0, and a weight computed by dividing by it would be
  // meaningless.
  int64 edl_to_local(int64 position) override { return position / 100; }
};

TEST_F(BrightnessHost, KeyframesAtTheSamePositionGiveThePreviousOne) {
  // The lambda captures nothing, so it converts to a plain function pointer and can stand in for
  // new_plugin. From here on the fixture's client member is not used.
  auto* coarse = static_cast<BrightnessMain*>(
      th.create([](PluginServer* s) -> PluginClient* { return new CoarseBrightness(s); }));
  th.add_keyframe(10, keyframe("20.25", "-7.5", "0").c_str());
  th.add_keyframe(20, keyframe("40", "90", "1").c_str());
  th.get_server()->source_position = 15;
  coarse->load_configuration();
  // With no interpolation the previous keyframe's values arrive as written. Both 20.25 and -7.5
  // have exact float forms, so any blend with 40 and 90 would show.
  EXPECT_EQ(coarse->config.brightness, 20.25f);
  EXPECT_EQ(coarse->config.contrast, -7.5f);
  EXPECT_EQ(coarse->config.luma, 0);
}

TEST_F(BrightnessHost, MissingAttributesKeepTheirValues) {
  std::string error;
  // Puts 7 into the configuration before any keyframe is read. It is the value that the first
  // keyframe, which has no BRIGHTNESS, has to leave standing.
  client->set_param("brightness", "7", error);
  th.add_keyframe(0, keyframe(nullptr, "20", nullptr).c_str());
  th.add_keyframe(100, keyframe("27", nullptr, nullptr).c_str());
  // The previous keyframe lacks BRIGHTNESS: the value held before stays; the
  // next lacks CONTRAST: it takes the previous keyframe's.
  load_at(50);
  // Brightness is the mean of the held 7 and the next keyframe's 27. Contrast is the mean of 20
  // and the same 20 carried over. Luma is in neither keyframe and stays at its default of 1.
  EXPECT_FLOAT_EQ(client->config.brightness, 17.0f);
  EXPECT_FLOAT_EQ(client->config.contrast, 20.0f);
  EXPECT_EQ(client->config.luma, 1);
}

TEST_F(BrightnessHost, MalformedOrForeignKeyframeTextChangesNothing) {
  const char* texts[] = {"", "<BRIGHTNESS BRIGHTNESS=\"50", "<GAMMA BRIGHTNESS=\"50\"></GAMMA>",
                         "not xml at all"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The starting values all differ from the defaults 0, 0 and 1, so a reader that reset the
    // configuration on bad text would be caught as well as one that took over a value. They are
    // set anew for each text to keep the rounds independent.
    client->config = make_config(3, 4, 0);
    th.add_keyframe(0, text);
    EXPECT_EQ(load_at(10), 0);
    EXPECT_EQ(client->config.brightness, 3.0f);
    EXPECT_EQ(client->config.contrast, 4.0f);
    EXPECT_EQ(client->config.luma, 0);
  }
}

TEST_F(BrightnessHost, LaterTagOverridesEarlierOne) {
  // Attributes override one by one, not tag by tag. The second tag carries brightness alone, so
  // contrast 10 and luma 0 from the first tag survive.
  th.add_keyframe(0, (keyframe("10", "10", "0") + keyframe("20", nullptr, nullptr)).c_str());
  load_at(0);
  EXPECT_EQ(client->config.brightness, 20.0f);
  EXPECT_EQ(client->config.contrast, 10.0f);
  EXPECT_EQ(client->config.luma, 0);
}

TEST_F(BrightnessHost, SavedKeyframeReadsBack) {
  // 12.345 has no exact float form. The exact comparison below therefore demands that the text
  // carry enough digits to give back the same float, not merely a close one.
  client->config = make_config(12.345f, -67.125f, 0);
  KeyFrame saved;
  client->save_data(&saved);
  std::string text = saved.get_data();
  EXPECT_EQ(text.rfind("<BRIGHTNESS BRIGHTNESS=", 0), 0u) << text;
  EXPECT_NE(text.find("></BRIGHTNESS>"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');

  // Clears the configuration first, so that the brightness and contrast found afterwards must have
  // come from the saved text.
  client->config.reset(0);
  client->read_data(&saved);
  EXPECT_EQ(client->config.brightness, 12.345f);
  EXPECT_EQ(client->config.contrast, -67.125f);
  EXPECT_EQ(client->config.luma, 0);
}

TEST_F(BrightnessHost, LoadConfigurationReportsChangesOnly) {
  th.add_keyframe(0, keyframe("30", "0", "1").c_str());
  // The first load moves brightness from the default 0 to 30 and reports a change. Position 5
  // still has the same keyframe before it, so the second load finds equal values and reports none.
  EXPECT_EQ(load_at(0), 1);
  EXPECT_EQ(load_at(5), 0);
  // This keyframe takes over from the earlier one at position 0. It differs in luma alone, which
  // shows that luma counts in the comparison too.
  th.add_keyframe(0, keyframe("30", "0", "0").c_str());
  EXPECT_EQ(load_at(5), 1);
}

TEST_F(BrightnessHost, UpdateGuiWritesTheWindowOnlyWhenTheConfigurationChanged) {
  client->update_gui();  // no window: nothing to write
  th.add_keyframe(0, keyframe("30", "0", "1").c_str());
  // The keyframe is added before the window opens, so the window comes up showing 30.00 and the
  // configuration already matches the keyframe. The next update_gui then has no change to report.
  auto* window = static_cast<BrightnessWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(window->brightness_text->get_text(), "30.00");

  // A marker that the client would not write. If update_gui rewrote the box without need, it would
  // turn back into 30.00; the lock count also shows that the window was not even locked.
  window->brightness_text->update("untouched");
  int locks = window->get_lock_count();
  client->update_gui();
  EXPECT_STREQ(window->brightness_text->get_text(), "untouched");
  EXPECT_EQ(window->get_lock_count(), locks);

  th.add_keyframe(0, keyframe("40", "0", "1").c_str());
  client->update_gui();
  EXPECT_STREQ(window->brightness_text->get_text(), "40.00");
  EXPECT_EQ(window->brightness_slider->get_value(), 40.0f);
  // One lock covers the whole update: brightness text and slider both changed, yet the count rose
  // by 1.
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  EXPECT_STREQ(window->get_last_lock_title(), "BrightnessMain::update_gui");
}

// -- parameter surface ----------------------------------------------------------------

TEST(BrightnessDescribe, TablesOfParametersAndControls) {
  PluginParamSet set = brightness_describe(12.5, -3.25, 0, nullptr);
  // The size is asserted, not just expected, because the loop below indexes three entries and must
  // not run if there are fewer.
  ASSERT_EQ(set.params.size(), 3u);
  // The rows are compared by index, so the order of the parameters is checked along with their
  // fields. The current value and the default are separate columns: 12.5 against 0 for brightness.
  struct Expected {
    const char *name, *label, *type, *value, *default_value;
    double min, max;
  } params[] = {
      {"brightness", "Brightness", "float", "12.5", "0", -100, 100},
      {"contrast", "Contrast", "float", "-3.25", "0", -100, 100},
      {"luma", "Boost luminance only", "bool", "0", "1", 0, 1},
  };
  for (int i = 0; i < 3; i++) {
    const PluginParamDesc& p = set.params[i];
    SCOPED_TRACE(params[i].name);
    EXPECT_EQ(p.name, params[i].name);
    EXPECT_EQ(p.label, params[i].label);
    EXPECT_EQ(p.type, params[i].type);
    EXPECT_EQ(p.value, params[i].value);
    EXPECT_EQ(p.default_value, params[i].default_value);
    EXPECT_EQ(p.min, params[i].min);
    EXPECT_EQ(p.max, params[i].max);
    EXPECT_TRUE(p.has_range);
    EXPECT_TRUE(p.spare.empty());
    EXPECT_TRUE(p.options.empty());
  }

  ASSERT_EQ(set.controls.size(), 4u);
  // There is one control more than there are parameters: the action names reset, which has no
  // entry among the parameters but which set_param accepts as a name.
  struct ExpectedControl {
    const char *kind, *label, *group, *param, *hints;
  } controls[] = {
      {"slider", "Brightness", "Adjust", "brightness", "decimals=2;step=0.01;low=Dark;high=Bright"},
      {"slider", "Contrast", "Adjust", "contrast", "decimals=2;step=0.01;low=Flat;high=Hard"},
      {"checkbox", "Boost luminance only", "Options", "luma", ""},
      {"action", "Reset", "", "reset", ""},
  };
  for (int i = 0; i < 4; i++) {
    const PluginControlDesc& c = set.controls[i];
    SCOPED_TRACE(controls[i].label);
    EXPECT_EQ(c.kind, controls[i].kind);
    EXPECT_EQ(c.label, controls[i].label);
    EXPECT_EQ(c.group, controls[i].group);
    EXPECT_EQ(c.params, std::vector<std::string>{controls[i].param});
    EXPECT_EQ(c.hints, controls[i].hints);
  }
  // Luma is described as a truth value, so 7 is reported as 1 and not as the number held.
  EXPECT_EQ(brightness_describe(0, 0, 7, nullptr).params[2].value, "1");
}

// The pointer refers to a string that the next call on the same thread assigns anew. A caller has
// to copy the text before it translates another one.
const char* mark_translation(const char* text) {
  static thread_local std::string out;
  out = std::string("~") + text;
  return out.c_str();
}

// The labels pass through the host's translator; ids, kinds, groups and hints
// do not.  (Each label is copied before the next one is translated.)
TEST_F(BrightnessHost, DescribeParamsReplacesTheSetWithTranslatedLabels) {
  // The value text has six significant digits, so -0.1234567 becomes -0.123457, while 100 is
  // written without a decimal point.
  client->config = make_config(-0.1234567f, 100, 1);
  PluginParamSet set;
  // An entry left over from before. The count of 3 below holds only if describe_params empties the
  // set instead of appending to it.
  set.params.push_back(PluginParamDesc::boolean("stale", "Stale", true, true));
  nrv_set_translator(mark_translation);
  int result = client->describe_params(set);
  // The translator is set by a free function and would outlast this test. It is removed right
  // after the call, ahead of the first ASSERT, since a failed ASSERT returns from the test at
  // once.
  nrv_set_translator(nullptr);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(set.params.size(), 3u);
  EXPECT_EQ(set.params[0].name, "brightness");
  EXPECT_EQ(set.params[0].label, "~Brightness");
  EXPECT_EQ(set.params[0].value, "-0.123457");
  EXPECT_EQ(set.params[1].value, "100");
  EXPECT_EQ(set.params[2].label, "~Boost luminance only");
  EXPECT_EQ(set.params[2].value, "1");
  ASSERT_EQ(set.controls.size(), 4u);
  EXPECT_EQ(set.controls[0].label, "~Brightness");
  EXPECT_EQ(set.controls[0].group, "Adjust");
  EXPECT_EQ(set.controls[3].label, "~Reset");
  EXPECT_EQ(set.controls[3].kind, "action");
}

TEST_F(BrightnessHost, SetParamValues) {
  // Each row starts from brightness 1, contrast 5 and luma 0, and lists all three results so that
  // side effects show. Numbers are held within -100 to 100, a trailing letter is ignored (12.5x
  // reads as 12.5) and text without a number reads as 0. Luma is switched off by certain
  // lower-case words, so "No" with a capital counts as on. For reset the value does not matter.
  struct Case {
    const char *name, *value;
    float brightness, contrast;
    int luma;
  } cases[] = {
      {"brightness", "250", 100, 5, 0},
      {"brightness", "-250", -100, 5, 0},
      {"brightness", "12.5x", 12.5, 5, 0},
      {"brightness", "inf", 100, 5, 0},
      {"contrast", "abc", 1, 0, 0},
      {"contrast", "-33.5", 1, -33.5, 0},
      {"luma", "No", 1, 5, 1},
      {"luma", "no", 1, 5, 0},
      {"luma", "", 1, 5, 0},
      {"luma", "off", 1, 5, 0},
      {"luma", "false", 1, 5, 0},
      {"luma", "0", 1, 5, 0},
      {"luma", "true", 1, 5, 1},
      {"luma", "yes", 1, 5, 1},
      {"luma", "on", 1, 5, 1},
      {"luma", "1", 1, 5, 1},
      {"reset", "anything", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    client->config = make_config(1, 5, 0);
    std::string error;
    EXPECT_EQ(client->set_param(c.name, c.value, error), 0);
    EXPECT_EQ(client->config.brightness, c.brightness);
    EXPECT_EQ(client->config.contrast, c.contrast);
    EXPECT_EQ(client->config.luma, c.luma);
  }
  // set_param leaves it to the caller to tell the host: the count of configuration changes stays 0
  // after all the rows, unlike with the window's own controls.
  EXPECT_EQ(th.get_server()->configure_changes, 0);
}

TEST_F(BrightnessHost, SetParamRejectsUnknownNames) {
  for (const char* name : {"gain", "Brightness", "brightness ", ""}) {
    SCOPED_TRACE(name);
    client->config = make_config(1, 5, 0);
    std::string error;
    // Names must match exactly: neither case nor a trailing space is forgiven. A refusal returns
    // -1, quotes the name as given in the error text and leaves all three settings as they were.
    EXPECT_EQ(client->set_param(name, "1", error), -1);
    EXPECT_EQ(error, std::string("Brightness/Contrast: unknown parameter '") + name + "'");
    EXPECT_EQ(client->config.brightness, 1.0f);
    EXPECT_EQ(client->config.contrast, 5.0f);
    EXPECT_EQ(client->config.luma, 0);
  }
}

TEST_F(BrightnessHost, SetParamRefreshesAnOpenWindow) {
  auto* window = static_cast<BrightnessWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  std::string error;
  // No keyframe step or update_gui call follows, so set_param itself must bring the text box and
  // the slider up to date. The box shows two decimals: -12.5 becomes -12.50.
  client->set_param("contrast", "-12.5", error);
  EXPECT_STREQ(window->contrast_text->get_text(), "-12.50");
  EXPECT_EQ(window->contrast_slider->get_value(), -12.5f);
  client->set_param("luma", "0", error);
  EXPECT_EQ(window->luma->get_value(), 0);
  EXPECT_EQ(th.get_server()->configure_changes, 0);
}

// -- window -----------------------------------------------------------------------------

class BrightnessWindowTest : public BrightnessHost {
 protected:
  // The base class goes first because the window is opened on the client it makes. If the ASSERT
  // fails, the framework skips the test body, so the tests can use window without checking it.
  void SetUp() override {
    BrightnessHost::SetUp();
    window = static_cast<BrightnessWindow*>(th.open_window());
    ASSERT_NE(window, nullptr);
  }
  // The configuration as the handlers stored it in the keyframe.
  BrightnessConfig stored() {
    // A separate instance without a server parses the host's default keyframe. It shares nothing
    // with client, so a handler that changed the configuration but did not save it is found out.
    BrightnessMain reader(nullptr);
    reader.read_data(th.get_server()->get_default_keyframe());
    return reader.config;
  }
  BrightnessWindow* window = nullptr;
};

TEST_F(BrightnessWindowTest, Layout) {
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 160);
  EXPECT_EQ(window->get_resizable(), 0);
  EXPECT_STREQ(window->get_title(), "Brightness/Contrast");
  // These widgets are looked up by kind and label, so a changed wording fails here even if the
  // layout stays the same.
  EXPECT_NE(kt_find_widget(window, "Title", "Brightness:"), nullptr);
  EXPECT_NE(kt_find_widget(window, "Title", "Contrast:"), nullptr);
  EXPECT_EQ(kt_find_widgets(window, "FSlider").size(), 2u);
  EXPECT_EQ(kt_find_widgets(window, "TextBox").size(), 2u);
  EXPECT_NE(kt_find_widget(window, "CheckBox", "Boost luminance only"), nullptr);
  EXPECT_NE(kt_find_widget(window, "GenericButton", "Reset"), nullptr);
  EXPECT_EQ(window->brightness_clr->get_x(), 180 + 200 + 10);
  EXPECT_EQ(window->contrast_slider->get_y(), 50);
  EXPECT_EQ(window->luma->get_value(), 1);
}

TEST_F(BrightnessWindowTest, TypedValuesAreClampedButTheTextStays) {
  // The limit applies to the configuration, the slider and the saved keyframe, but not to the box.
  // Afterwards the text 250 and the brightness 100 differ, so the text cannot be taken as the
  // current setting.
  window->brightness_text->user_type("250");
  EXPECT_EQ(client->config.brightness, 100.0f);
  EXPECT_EQ(window->brightness_slider->get_value(), 100.0f);
  EXPECT_STREQ(window->brightness_text->get_text(), "250");
  // One edit counts as one change for the host, although it also moves the slider.
  EXPECT_EQ(th.get_server()->configure_changes, 1);
  EXPECT_EQ(stored().brightness, 100.0f);

  window->contrast_text->user_type("-1e30");
  EXPECT_EQ(client->config.contrast, -100.0f);
  // Text that does not start with a number reads as 0, so it replaces the -100 from the step
  // before instead of leaving it in place.
  window->contrast_text->user_type("abc");
  EXPECT_EQ(client->config.contrast, 0.0f);
  window->contrast_text->user_type("42.25");
  EXPECT_EQ(client->config.contrast, 42.25f);
  EXPECT_EQ(window->contrast_slider->get_value(), 42.25f);
  EXPECT_EQ(stored().contrast, 42.25f);
}

TEST_F(BrightnessWindowTest, SlidersStoreTheirValueAndWriteTheText) {
  window->brightness_slider->user_move(-37.5f);
  EXPECT_EQ(client->config.brightness, -37.5f);
  EXPECT_STREQ(window->brightness_text->get_text(), "-37.50");
  window->contrast_slider->user_move(64);
  EXPECT_EQ(client->config.contrast, 64.0f);
  EXPECT_STREQ(window->contrast_text->get_text(), "64.00");
  // Two moves give two changes. Writing the text box from the slider's handler must not count as
  // another edit.
  EXPECT_EQ(th.get_server()->configure_changes, 2);
  EXPECT_EQ(stored().contrast, 64.0f);
}

TEST_F(BrightnessWindowTest, SliderCaptions) {
  // The caption shows the number the kernel works with, not the slider's position. For contrast
  // that is the factor: (100 + 25) / 25 = 5 above 0, and (-50 + 100) / 100 = 0.5 below it. For
  // brightness it is the share added, 50 / 100 = 0.5.
  struct Case {
    bool brightness;
    float value;
    const char* caption;
  } cases[] = {
      {false, 0, "1.0000"},   {false, 100, "5.0000"}, {false, -100, "0.0000"},
      {false, -50, "0.5000"}, {true, 50, "0.5000"},   {true, -100, "-1.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    BrightnessFSlider* slider = c.brightness ? window->brightness_slider : window->contrast_slider;
    slider->user_move(c.value);
    EXPECT_STREQ(slider->get_caption(), c.caption);
  }
}

TEST_F(BrightnessWindowTest, ToggleClearAndReset) {
  window->luma->user_toggle();
  EXPECT_EQ(client->config.luma, 0);
  EXPECT_EQ(stored().luma, 0);

  // Both sliders are moved away from 0, so that clearing one of them shows whether the other keeps
  // its value.
  window->brightness_slider->user_move(20);
  window->contrast_slider->user_move(30);
  window->contrast_clr->user_click();
  EXPECT_EQ(client->config.contrast, 0.0f);
  EXPECT_EQ(client->config.brightness, 20.0f);
  EXPECT_STREQ(window->contrast_text->get_text(), "0.00");
  EXPECT_EQ(window->contrast_slider->get_value(), 0.0f);

  window->contrast_slider->user_move(30);
  window->brightness_clr->user_click();
  EXPECT_EQ(client->config.brightness, 0.0f);
  EXPECT_EQ(client->config.contrast, 30.0f);
  EXPECT_STREQ(window->brightness_text->get_text(), "0.00");
  EXPECT_EQ(client->config.luma, 0);

  // Brightness 20, contrast 30 and luma 0 now all differ from the defaults, so the reset has
  // something to undo in each.
  window->brightness_slider->user_move(20);
  // The count has grown with the steps above, so the check is on the difference. Resetting three
  // settings must reach the host as a single change.
  int changes = th.get_server()->configure_changes;
  window->reset->user_click();
  EXPECT_EQ(client->config.brightness, 0.0f);
  EXPECT_EQ(client->config.contrast, 0.0f);
  EXPECT_EQ(client->config.luma, 1);
  EXPECT_EQ(window->luma->get_value(), 1);
  EXPECT_EQ(window->brightness_slider->get_value(), 0.0f);
  EXPECT_STREQ(window->contrast_text->get_text(), "0.00");
  EXPECT_EQ(th.get_server()->configure_changes, changes + 1);
}

// -- frame step and worker pool ---------------------------------------------------------

TEST_F(BrightnessHost, OpenGlReturnsTheFrameAsRead) {
  // These settings would clearly alter the frame in the software path. An unchanged frame and a
  // null engine show that with OpenGL on the rows are not processed here and no worker pool is
  // made.
  th.add_keyframe(0, keyframe("50", "50", "0").c_str());
  th.set_opengl(1);
  auto input = pattern_frame(33, 6, BC_RGBA8888);
  th.set_input(input.get());
  VFrame frame(33, 6, BC_RGBA8888);
  EXPECT_EQ(th.process(&frame, 0), 0);
  EXPECT_TRUE(same_pixels(&frame, input.get()));
  EXPECT_EQ(th.opengl_runs(), 1);
  EXPECT_EQ(client->engine, nullptr);
}

TEST_F(BrightnessHost, TinySettingsSkipTheFrame) {
  // Both settings are too small to count. A brightness of 0.0009 would add 0.000009 to a float
  // sample; an integer model would lose that in truncation and prove nothing.
  th.add_keyframe(0, keyframe("0.0009", "-0.0009", "0").c_str());
  auto input = pattern_frame(9, 3, BC_RGB_FLOAT);
  th.set_input(input.get());
  VFrame frame(9, 3, BC_RGB_FLOAT);
  th.process(&frame, 0);
  EXPECT_TRUE(same_pixels(&frame, input.get()));
}

TEST_F(BrightnessHost, RowSplit) {
  make(3);  // four units, four packages
  th.add_keyframe(0, keyframe("50", "0", "1").c_str());
  auto input = pattern_frame(5, 7, BC_RGB888);
  th.set_input(input.get());
  VFrame frame(5, 7, BC_RGB888);
  th.process(&frame, 0);
  ASSERT_NE(client->engine, nullptr);
  // Asserted because the loop below asks the engine for packages 0 to 3.
  ASSERT_EQ(client->engine->get_total_packages(), 4);
  EXPECT_EQ(client->engine->get_total_clients(), 4);
  // Band i runs from i * 7 / 4 up to, but not including, (i + 1) * 7 / 4 in whole numbers: 0, 1,
  // 3, 5, 7. The bands meet without gap or overlap, and the first is the short one.
  const int bands[4][2] = {{0, 1}, {1, 3}, {3, 5}, {5, 7}};
  for (int i = 0; i < 4; i++) {
    auto* package = static_cast<BrightnessPackage*>(client->engine->get_package(i));
    EXPECT_EQ(package->row1, bands[i][0]);
    EXPECT_EQ(package->row2, bands[i][1]);
  }
  // Every row was processed once.
  auto expected = copy_of(input.get());
  // The reference makes a single call for all seven rows. Brightness 50 adds 127 to an 8-bit
  // sample, so a row handled twice or left out would differ from it.
  brightness_process_rows(expected.get(), expected.get(), 0, 7, make_config(50, 0, 1), 0);
  EXPECT_TRUE(same_pixels(&frame, expected.get()));
}

TEST(BrightnessPool, SameOutputWithOneAndNineUnits) {
  for (int model : {BC_RGBA8888, BC_YUV161616, BC_RGB_FLOAT}) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto input = pattern_frame(45, 23, model);
    std::unique_ptr<VFrame> results[2];
    // With 0 processors one unit does all the work; with 8 there are nine units for 23 rows, which
    // do not divide evenly.
    int processors[2] = {0, 8};
    for (int i = 0; i < 2; i++) {
      TestHost th;
      th.set_processors(processors[i]);
      th.create(new_plugin);
      th.add_keyframe(0, keyframe("-12", "37", "1").c_str());
      th.set_input(input.get());
      results[i] = std::make_unique<VFrame>(45, 23, model);
      th.process(results[i].get(), 0);
      // The second run reads the input again and overwrites the result. The reference below
      // applies the settings once, so a run that worked on the first one's output would fail.
      th.process(results[i].get(), 1);  // the engine is reused
      EXPECT_EQ(th.client_as<BrightnessMain>()->engine->get_total_clients(), processors[i] + 1);
    }
    EXPECT_TRUE(same_pixels(results[0].get(), results[1].get()));
    auto expected = copy_of(input.get());
    brightness_process_rows(expected.get(), expected.get(), 0, 23, make_config(-12, 37, 1), 0);
    EXPECT_TRUE(same_pixels(results[0].get(), expected.get()));
  }
}

// Settings far outside the window's range, as keyframe text can carry them,
// are processed without overflow in every model (the sanitizer build checks
// the arithmetic) and give bounded results.
TEST(BrightnessExtremes, KeyframeSettingsFarOutOfRange) {
  // The values reach limits of several kinds: 1e40 is beyond the float range, 2147483647 is the
  // largest int, and contrast 3176 gives the factor 3201 / 25 = 128.04, which times 256 is 32778
  // and no longer fits a signed 16-bit number.
  struct Case {
    const char *brightness, *contrast, *luma;
  } cases[] = {
      {"1e9", "-1e9", "1"},  {"1e9", "-1e9", "0"}, {"-1e30", "1e30", "0"},
      {"1e40", "1e40", "1"}, {"nan", "inf", "0"},  {"5", "nan", "1"},
      {"0", "3176", "0"},    {"0", "-3e9", "1"},   {"20", "20", "2147483647"},
  };
  for (int model : kModels) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + c.brightness + " " + c.contrast);
      TestHost th;
      th.set_processors(2);
      th.create(new_plugin);
      th.add_keyframe(0, keyframe(c.brightness, c.contrast, c.luma).c_str());
      auto input = pattern_frame(37, 4, model);
      th.set_input(input.get());
      VFrame frame(37, 4, model);
      EXPECT_EQ(th.process(&frame, 0), 0);
      // How the colours come out depends on the model and is not checked here, but alpha must
      // equal the input exactly whatever the settings.
      if (KT_CModels::has_alpha(model)) {
        for (int y = 0; y < 4; y++)
          for (int x = 0; x < 37; x++) {
            double a[4], b[4];
            get_pixel(input.get(), x, y, a);
            get_pixel(&frame, x, y, b);
            ASSERT_EQ(a[3], b[3]);
          }
      }
    }
  }
  // Brightness 1e9 saturates the 8-bit channels; contrast -1e9 then inverts
  // them about the middle: 255 becomes 0.
  TestHost th;
  th.create(new_plugin);
  th.add_keyframe(0, keyframe("1e9", "-1e9", "0").c_str());
  const double grey[4] = {40, 90, 200, 66};
  auto input = solid_frame(20, 2, BC_RGBA8888, grey);
  th.set_input(input.get());
  VFrame frame(20, 2, BC_RGBA8888);
  th.process(&frame, 0);
  double out[4];
  // Reads the last pixel of the last row. In a row of 20 it lies past the first sixteen, so the
  // remainder of the row is covered too.
  get_pixel(&frame, 19, 1, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 66);
}

// Infinite, immense or unreadable settings from keyframe text give finite
// samples in the float models, with and without the luminance route; a
// 1,000-digit number reads as infinity.
TEST(BrightnessExtremes, HostileKeyframeValuesGiveFiniteFloatSamples) {
  const std::string digits(1000, '9');
  struct Case {
    std::string brightness, contrast;
  } cases[] = {
      {"inf", "0"},   {"-inf", "0"},    {"0", "inf"},    {"0", "-inf"},  {digits, "0"},
      {"0", digits},  {"inf", "inf"},   {"-inf", "inf"}, {"1e30", "1e30"}, {"3e38", "3e38"},
      {"nan", "inf"}, {"inf", "nan"},   {digits, digits},
  };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    for (const char* luma : {"0", "1"}) {
      for (const Case& c : cases) {
        // Both settings are cut to eight characters to keep the thousand digits out of a failure
        // message.
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " luma " + luma + " " +
                     c.brightness.substr(0, 8) + " " + c.contrast.substr(0, 8));
        TestHost th;
        th.create(new_plugin);
        th.add_keyframe(0, keyframe(c.brightness.c_str(), c.contrast.c_str(), luma).c_str());
        auto input = pattern_frame(21, 3, model);
        th.set_input(input.get());
        VFrame frame(21, 3, model);
        EXPECT_EQ(th.process(&frame, 0), 0);
        const int n = KT_CModels::components(model);
        for (int y = 0; y < 3; y++) {
          const float* p = (const float*)frame.get_row(y);
          // Walks the raw floats of the row, so for RGBA the alpha samples are checked along with
          // the colours.
          for (int i = 0; i < 21 * n; i++) ASSERT_TRUE(std::isfinite(p[i])) << "row " << y << " at " << i;
        }
      }
    }
  }
}

// -- kernel -------------------------------------------------------------------------------

struct Sample {
  // One test value written out for the three sample types: 8-bit, 16-bit and float. The three need
  // not be the same brightness, as each is picked to sit at an interesting point of its own range.
  double v8, v16, vf;
  double in(int model) const {
    // The float test has to come first, since a maximum other than 255 selects the 16-bit value.
    if (KT_CModels::is_float(model)) return vf;
    return KT_CModels::calculate_max(model) == 255 ? v8 : v16;
  }
};

// One setting with its input and the result expected. Brightness adds to main alone: 50 % of 255
// is 127.5, truncated to 127, so 10 becomes 137 while U and V stay at 10. Contrast with luma 0
// also acts on U and V. The rows marked yuv_only have luma 1 with a contrast, which in RGB goes
// through YUV and back and so does not give the stated numbers.
struct KernelCase {
  const char* name;
  float brightness, contrast;
  int luma;
  Sample input;
  Sample main;   // R, G and B, or Y
  Sample other;  // U and V of the YUV models
  bool yuv_only;
};

// Values stated for the kernel; `other` equal to `input` means unchanged.
const KernelCase kKernelCases[] = {
    {"brightness 50", 50, 0, 1, {10, 1000, 0.25}, {137, 33767, 0.75}, {10, 1000, 0.25}, false},
    {"brightness -50", -50, 0, 0, {200, 40000, 0.75}, {73, 7233, 0.25}, {200, 40000, 0.75}, false},
    {"brightness 0.3", 0.3f, 0, 1, {10, 1000, 0.25}, {10, 1196, 0.253}, {10, 1000, 0.25}, false},
    {"brightness 100", 100, 0, 1, {10, 1000, 0.5}, {255, 65535, 1.5}, {10, 1000, 0.5}, false},
    {"contrast -100", 0, -100, 0, {10, 1000, 0.2}, {127, 32767, 0.5}, {127, 32767, 0.5}, false},
    {"contrast 100 low", 0, 100, 0, {102, 26214, 0.3}, {0, 0, -0.5}, {0, 0, -0.5}, false},
    {"contrast 100 first", 0, 100, 0, {103, 26215, 0.7}, {5, 5, 1.5}, {5, 5, 1.5}, false},
    {"contrast 100 high",
     0,
     100,
     0,
     {152, 39000, 0.5},
     {250, 63930, 0.5},
     {250, 63930, 0.5},
     false},
    {"contrast 100 top", 0, 100, 0, {153, 39322, 0.9}, {255, 65535, 2.5}, {255, 65535, 2.5}, false},
    {"contrast 50 below",
     0,
     50,
     0,
     {127, 32767, 0.25},
     {126, 32766, -0.25},
     {126, 32766, -0.25},
     false},
    {"contrast 50 above",
     0,
     50,
     0,
     {128, 32768, 0.75},
     {129, 32769, 1.25},
     {129, 32769, 1.25},
     false},
    {"contrast 0.001", 0, 0.001f, 0, {77, 12345, 0.5}, {77, 12345, 0.5}, {77, 12345, 0.5}, false},
    {"chroma at contrast 25",
     0,
     25,
     0,
     {128, 32768, 0.5},
     {128, 32768, 0.5},
     {128, 32768, 0.5},
     false},
    {"chroma at contrast 100",
     0,
     100,
     0,
     {128, 32768, 0.5},
     {130, 32770, 0.5},
     {130, 32770, 0.5},
     false},
    {"luma only keeps chroma", 0, 50, 1, {128, 32768, 0}, {129, 32769, 0}, {128, 32768, 0}, true},
    {"brightness before contrast",
     10,
     25,
     0,
     {100, 20000, 0.3},
     {122, 20338, 0.3},
     {72, 7232, 0.1},
     false},
};

// The parameter is the colour model, so each model is reported as a test of its own.
class KernelModels : public ::testing::TestWithParam<int> {};

// The integer contrast can be checked by hand. Contrast 50 gives the factor 3, held as 768 (3 *
// 256), and the offset 255 * 128 - 255 * 768 / 2 = -65280. Then 127 becomes (97536 - 65280) >> 8 =
// 126 and 128 becomes (98304 - 65280) >> 8 = 129. With brightness 10 and contrast 25, 100 becomes
// 125 first and then 122; the other order would give 97.
TEST_P(KernelModels, StatedValues) {
  const int model = GetParam();
  const bool yuv = KT_CModels::is_yuv(model);
  const bool alpha = KT_CModels::has_alpha(model);
  const Sample alpha_value = {77, 4242, 0.33};
  for (const KernelCase& c : kKernelCases) {
    if (c.yuv_only && !yuv) continue;
    for (int use_vector : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (use_vector ? " vector" : " scalar"));
      double values[4] = {c.input.in(model), c.input.in(model), c.input.in(model),
                          alpha_value.in(model)};
      auto frame = solid_frame(21, 2, model, values);
      brightness_process_rows(frame.get(), frame.get(), 0, 2,
                              make_config(c.brightness, c.contrast, c.luma), use_vector);
      // The first and last pixel of a sixteen-pixel step, then the first and last of the five that
      // remain. Row 1 is read so that moving on to the next row is tested as well.
      for (int x : {0, 15, 16, 20}) {
        double out[4];
        get_pixel(frame.get(), x, 1, out);
        for (int i = 0; i < 3; i++) {
          double expected = (i == 0 || !yuv) ? c.main.in(model) : c.other.in(model);
          // Float results may differ by a few units in the last place from the decimal numbers in
          // the table; integer results have to match exactly.
          if (KT_CModels::is_float(model)) {
            EXPECT_FLOAT_EQ((float)out[i], (float)expected) << "component " << i << " x " << x;
          } else {
            EXPECT_EQ(out[i], expected) << "component " << i << " x " << x;
          }
        }
        if (alpha) {
          // Both sides are narrowed to float because 0.33 is held as a double here but as a float
          // in the frame.
          EXPECT_EQ((float)out[3], (float)values[3]);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllModels, KernelModels, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // The framework accepts only letters, digits and underscores in such a
                           // name, and each must be unique. The model's number meets both.
                           return std::string("model") + std::to_string(info.param);
                         });

TEST(BrightnessKernel, VectorAndPerPixelFormsAgree) {
  const BrightnessConfig configs[] = {
      make_config(50, 0, 1),        make_config(-73.1f, 0, 0), make_config(0, 100, 0),
      make_config(0, -100, 1),      make_config(0, 37.3f, 1),  make_config(0, -12.7f, 0),
      make_config(21.5f, 63.2f, 0), make_config(-8, -44, 1),   make_config(1e9f, -1e9f, 0),
      make_config(-1e9f, 5000, 1),
  };
  for (int model : kModels) {
    for (const BrightnessConfig& config : configs) {
      // Widths 1 to 40 give each possible remainder after steps of 8 and 16 pixels, including rows
      // too short for a single step.
      for (int w = 1; w <= 40; w++) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " b " +
                     std::to_string(config.brightness) + " c " + std::to_string(config.contrast) +
                     " luma " + std::to_string(config.luma));
        // The width doubles as the seed, so the samples differ from one width to the next while a
        // failure can still be repeated.
        auto scalar = pattern_frame(w, 3, model, (uint32_t)w);
        auto input = copy_of(scalar.get());
        brightness_process_rows(scalar.get(), scalar.get(), 0, 3, config, 0);
        for (int form : vector_forms()) {
          auto vector = copy_of(input.get());
          brightness_process_rows(vector.get(), vector.get(), 0, 3, config, form);
          ASSERT_TRUE(same_pixels(scalar.get(), vector.get())) << "form " << form;
        }
      }
    }
  }
}

// The luminance route's vector form against the per-pixel form on every
// 8-bit RGB triple, with and without alpha, at a gentle and a hard contrast.
TEST(BrightnessKernel, LuminanceRouteAgreesOnEveryEightBitTriple) {
  // Contrast 37.3 gives a factor of about 2.49, -61 gives 0.39 and 100 gives 5, so the cases
  // spread luminance moderately, compress it, and drive much of it into the limits.
  const std::pair<int, float> cases[] = {{BC_RGBA8888, 37.3f}, {BC_RGB888, -61.0f}, {BC_RGBA8888, 100.0f}};
  for (const auto& [model, contrast] : cases) {
    const int n = KT_CModels::components(model);
    // 4096 * 4096 is 2^24, exactly the number of 8-bit triples. The pixel's index supplies them:
    // its top byte is R, the middle one G and the lowest B, so each triple occurs once.
    VFrame all(4096, 4096, model);
    for (int y = 0; y < 4096; y++) {
      unsigned char* row = all.get_row(y);
      for (int x = 0; x < 4096; x++) {
        const int i = y * 4096 + x;
        row[x * n] = (unsigned char)(i >> 16), row[x * n + 1] = (unsigned char)(i >> 8),
                row[x * n + 2] = (unsigned char)i;
        // Alpha gets a changing value, so a form that mixed it up with a neighbour's would be
        // noticed. With three components this write would land in the next pixel, or past the row
        // at its end.
        if (n == 4) row[x * n + 3] = (unsigned char)(i * 7);
      }
    }
    SCOPED_TRACE(std::string(KT_CModels::name(model)) + " contrast " + std::to_string(contrast));
    auto input = copy_of(&all);
    // Brightness is 0, so the contrast on luminance works on the triples exactly as laid out.
    const BrightnessConfig config = make_config(0, contrast, 1);
    brightness_process_rows(&all, &all, 0, 4096, config, 0);
    for (int form : vector_forms()) {
      auto vector = copy_of(input.get());
      brightness_process_rows(vector.get(), vector.get(), 0, 4096, config, form);
      ASSERT_TRUE(same_pixels(&all, vector.get())) << "form " << form;
    }
  }
}

TEST(BrightnessKernel, LeavesOtherModelsAndEmptyBandsAlone) {
  const BrightnessConfig config = make_config(40, 60, 0);
  for (int model : {BC_A8, BC_GREY8, BC_A_FLOAT}) {
    auto frame = pattern_frame(20, 3, model);
    auto before = copy_of(frame.get());
    // The settings are strong enough to change any model the kernel does handle, so equality here
    // means that it left these frames alone.
    brightness_process_rows(frame.get(), frame.get(), 0, 3, config, 1);
    EXPECT_TRUE(same_pixels(frame.get(), before.get())) << model;
  }
  auto frame = pattern_frame(20, 3, BC_RGBA8888);
  auto before = copy_of(frame.get());
  // The band's end is exclusive, so from 2 to 2 there is no row to process.
  brightness_process_rows(frame.get(), frame.get(), 2, 2, config, 1);
  EXPECT_TRUE(same_pixels(frame.get(), before.get()));
  // Only the rows of the band change.
  brightness_process_rows(frame.get(), frame.get(), 1, 2, config, 1);
  // 80 bytes are the 20 pixels of 4 bytes each, without whatever may follow them in the row. The
  // middle row has to differ, or the checks on its neighbours would also pass for a kernel that
  // did nothing.
  EXPECT_EQ(memcmp(frame->get_row(0), before->get_row(0), 80), 0);
  EXPECT_NE(memcmp(frame->get_row(1), before->get_row(1), 80), 0);
  EXPECT_EQ(memcmp(frame->get_row(2), before->get_row(2), 80), 0);
}

// Alpha keeps its exact bits in every pass, also in float where adding zero
// would turn -0 into +0 and quiet a signalling NaN.
TEST(BrightnessKernel, AlphaIsUntouched) {
  // Brightness alone, contrast on all channels, contrast on luminance, and both passes together:
  // each way through the kernel gets its chance to touch alpha.
  const BrightnessConfig configs[] = {make_config(30, 0, 0), make_config(0, 40, 0),
                                      make_config(0, 40, 1), make_config(-30, -40, 1)};
  for (int model : {BC_RGBA8888, BC_RGBA16161616, BC_YUVA8888, BC_YUVA16161616, BC_RGBA_FLOAT}) {
    for (const BrightnessConfig& config : configs) {
      std::vector<int> forms = vector_forms();
      // vector_forms leaves the per-pixel form out, but alpha has to survive there too, so it is
      // added back.
      forms.push_back(0);
      for (int use_vector : forms) {
        auto frame = pattern_frame(23, 2, model);
        if (model == BC_RGBA_FLOAT) {
          float* row = (float*)frame->get_row(0);
          // Indices 3, 7 and 11 are the alpha samples of the first three pixels, four floats to a
          // pixel.
          row[3] = -0.0f;
          row[7] = std::nanf("");
          row[11] = 7.5f;
        }
        auto before = copy_of(frame.get());
        brightness_process_rows(frame.get(), frame.get(), 0, 2, config, use_vector);
        // The four components are of equal size and alpha is the last, so it starts three sizes
        // into the pixel. Bytes are compared because == takes -0 and +0 for equal and a NaN for
        // different from itself.
        const int size = frame->get_pixel_size(), alpha_size = size / 4;
        for (int y = 0; y < 2; y++)
          for (int x = 0; x < 23; x++)
            ASSERT_EQ(memcmp(frame->get_row(y) + x * size + 3 * alpha_size,
                             before->get_row(y) + x * size + 3 * alpha_size, alpha_size),
                      0)
                << KT_CModels::name(model) << " x " << x << " vector " << use_vector;
      }
    }
  }
}

// Contrast on luminance only in RGB: the pixel goes to YUV, Y gets the
// contrast and U and V come back unchanged.
TEST(BrightnessKernel, LuminanceRoute) {
  for (int model : kModels) {
    if (KT_CModels::is_yuv(model)) continue;
    SCOPED_TRACE(KT_CModels::name(model));
    const YUV& t = YUV::yuv;
    const double max = KT_CModels::calculate_max(model);
    double pixel[4] = {0.8 * max, 0.4 * max, 0.2 * max, 0.5 * max};
    // Integer models hold whole numbers. Rounding down first makes the pixel in the frame and the
    // one fed to the formulas below the same: 0.2 * 65535 = 13107 stays, 0.5 * 255 = 127.5 becomes
    // 127.
    if (!KT_CModels::is_float(model))
      for (double& v : pixel) v = std::floor(v);
    auto frame = solid_frame(17, 1, model, pixel);
    brightness_process_rows(frame.get(), frame.get(), 0, 1, make_config(0, 50, 1), 1);
    double out[4];
    // Pixel 16 is the last of 17 and lies just past a sixteen-pixel step.
    get_pixel(frame.get(), 16, 0, out);
    if (KT_CModels::has_alpha(model)) {
      EXPECT_EQ(out[3], pixel[3]);
    }
    double expected[3];
    if (KT_CModels::is_float(model)) {
      float y, u, v, r, g, b;
      t.rgb_to_yuv_f((float)pixel[0], (float)pixel[1], (float)pixel[2], y, u, v);
      // Contrast 50 is the factor 3 about the middle: the offset is 0.5 - 1.5 = -1, so a Y of 0.5
      // stays at 0.5. Y is not limited to 0 to 1 in float.
      y = y * 3.0f + (0.5f - 0.5f * 3.0f);
      t.yuv_to_rgb_f(r, g, b, y, u, v);
      expected[0] = r, expected[1] = g, expected[2] = b;
      for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ((float)out[i], (float)expected[i]);
    } else {
      // The same factor in 1/256 steps: 3 * 256 = 768. For a maximum of 255 the offset is 32640 -
      // 97920 = -65280.
      const int s = 768, o = (int)max * 128 - ((int)max * s) / 2;
      int y, u, v, r, g, b;
      if (max == 255)
        t.rgb_to_yuv_8((int)pixel[0], (int)pixel[1], (int)pixel[2], y, u, v);
      else
        t.rgb_to_yuv_16((int)pixel[0], (int)pixel[1], (int)pixel[2], y, u, v);
      // Y is limited to the model's range before the way back to RGB. The order matters: U and V
      // are added to the limited Y, so limiting just the final R, G and B would give other
      // colours.
      y = YUV::clamp((y * s + o) >> 8, 0, (int)max);
      if (max == 255)
        t.yuv_to_rgb_8(r, g, b, y, u, v);
      else
        t.yuv_to_rgb_16(r, g, b, y, u, v);
      EXPECT_EQ(out[0], r);
      EXPECT_EQ(out[1], g);
      EXPECT_EQ(out[2], b);
    }
  }
}

// The exact keyframe text, read back into a second instance and written again.
TEST(BrightnessKeyframeText, ExactTextAndRoundTrip) {
  TestHost host;
  auto* client = static_cast<BrightnessMain*>(host.create(new_plugin));
  // 12.5 and -3 are exact in float, so their shortest text is known in advance and the whole
  // keyframe can be compared literally.
  client->config.brightness = 12.5f;
  client->config.contrast = -3;
  client->config.luma = 0;
  KeyFrame keyframe;
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<BRIGHTNESS BRIGHTNESS=\"12.5\" CONTRAST=\"-3\" LUMA=\"0\"></BRIGHTNESS>\n");
  // A second host and client share no state with the first, so what is written again can only come
  // from the keyframe text.
  TestHost other;
  auto* reader = static_cast<BrightnessMain*>(other.create(new_plugin));
  reader->read_data(&keyframe);
  KeyFrame again;
  reader->save_data(&again);
  EXPECT_STREQ(again.get_data(), keyframe.get_data());
}

}  // namespace

namespace {

// The row-at-a-time, table, 32-byte, eight- and sixteen-pixel forms against
// the per-pixel form: rows holding every 8-bit value in every component, random
// float samples (some outside 0..1), widths around the 8- and 16-pixel and
// 64-byte steps and a row of a 1920-pixel frame.
TEST(BrightnessKernel, FastFormsAgreeWithPerPixelOnEveryByteAndRandomFloats) {
  // Includes settings beyond the window's range: contrast 3e4 is a factor of 1201, and -150 is a
  // factor of -0.5, which turns light and dark round.
  const BrightnessConfig configs[] = {make_config(30, 20, 1),  make_config(30, 20, 0),  make_config(-45.5f, 0, 1),
                                      make_config(0, -70, 0),  make_config(0, 83, 1),   make_config(12, -30, 1),
                                      make_config(1e9f, 3e4f, 0), make_config(-7, 1e9f, 1), make_config(-20, -35, 0),
                                      make_config(25, -150, 0)};
  uint32_t seed = 11;
  // A linear congruential generator on wrapping 32-bit arithmetic, started from a fixed seed so
  // that each run sees the same frames. The low eight bits are dropped because they repeat after
  // short cycles in such a generator; 24 bits remain.
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<int> widths;
  for (int w = 1; w <= 70; w++) widths.push_back(w);
  for (int w : {127, 128, 129, 256, 257, 1920}) widths.push_back(w);
  for (int model : kModels) {
    const int n = KT_CModels::components(model);
    const bool is_float = KT_CModels::is_float(model);
    const int max = (int)KT_CModels::calculate_max(model);
    for (int w : widths) {
      VFrame input(w, 3, model);
      for (int y = 0; y < 3; y++) {
        unsigned char* row = input.get_row(y);
        for (int i = 0; i < w * n; i++) {
          const int c = i % n, x = i / n;
          // Float samples run from -0.1 to just under 1.1. In 8-bit frames row 0 steps by 1, 3, 5
          // or 7 per pixel depending on the component; an odd step meets all 256 values within 256
          // pixels, so the wide rows cover every byte in each component. Other rows are random.
          if (is_float) ((float*)row)[i] = (float)(next() % 2400) / 2000.0f - 0.1f;
          else if (max == 255) row[i] = (unsigned char)(y == 0 ? (x * (2 * c + 1) + c) % 256 : next());
          else ((uint16_t*)row)[i] = (uint16_t)next();
        }
      }
      for (const BrightnessConfig& config : configs) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " b " +
                     std::to_string(config.brightness) + " c " + std::to_string(config.contrast) + " luma " +
                     std::to_string(config.luma));
        auto scalar = copy_of(&input);
        brightness_process_rows(scalar.get(), scalar.get(), 0, 3, config, 0);
        for (int form : vector_forms()) {
          auto vector = copy_of(&input);
          brightness_process_rows(vector.get(), vector.get(), 0, 3, config, form);
          ASSERT_TRUE(same_pixels(scalar.get(), vector.get())) << "form " << form;
        }
      }
    }
  }
}

// Float frames on every channel (both passes, or the contrast alone) in
// each vector form against the per-pixel form, bit for bit: random values
// among infinities, NaNs, signed zeros, subnormal and huge values on every
// component (alpha kept as it is), at widths about the 8-pixel steps and a
// whole row.
TEST(BrightnessKernel, FloatPassesOnEveryChannelAgreeWithPerPixelOnSpecialValues) {
  // 1e-40 and -1e-45 are subnormal, which a form that flushes such values to zero would lose.
  // FLT_MAX and 3e38 overflow to infinity once a large factor is applied.
  const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, -1.0f, 1e-40f, -1e-45f, FLT_MAX, -FLT_MAX,
                            INFINITY, -INFINITY, NAN, 3e38f, 2.0f, -0.25f};
  // Luma is 0 in all of them, so the contrast acts on each colour channel and the route through
  // YUV is not taken.
  const BrightnessConfig configs[] = {make_config(30, 20, 0), make_config(0, -60, 0), make_config(-15, 45, 0),
                                      make_config(1e9f, 3e4f, 0)};
  uint32_t seed = 5;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    for (int w : widths) {
      VFrame input(w, 3, model);
      for (int y = 0; y < 3; y++) {
        float* row = (float*)input.get_row(y);
        for (int i = 0; i < w * n; i++) {
          // A single draw decides both things. About one sample in four is special, chosen by the
          // bits above the two that were tested; the others lie between -1 and 2.
          const uint32_t r = next();
          row[i] = r % 4 == 0 ? specials[(r >> 2) % (sizeof(specials) / sizeof(specials[0]))]
                              : (float)(r % 3001) / 1000.0f - 1.0f;
        }
      }
      for (const BrightnessConfig& config : configs) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " b " +
                     std::to_string(config.brightness) + " c " + std::to_string(config.contrast));
        auto scalar = copy_of(&input);
        brightness_process_rows(scalar.get(), scalar.get(), 0, 3, config, 0);
        for (int form : vector_forms()) {
          auto vector = copy_of(&input);
          brightness_process_rows(vector.get(), vector.get(), 0, 3, config, form);
          ASSERT_TRUE(same_pixels(scalar.get(), vector.get())) << "form " << form;
        }
      }
    }
  }
}

}  // namespace

namespace {

// A contrast that is no number (keyframe text can carry one) skips the
// contrast pass as a tiny one does, on every path: no sanitizer report, the
// brightness pass alone applies.
TEST(BrightnessKernel, ContrastThatIsNoNumberSkipsItsPass) {
  // Ordered comparisons with NaN are false. A condition that skips the pass for a small contrast
  // would let NaN through, whereas one that runs the pass only for a large enough contrast keeps
  // it out.
  for (int model : kModels)
    for (int luma : {0, 1})
      for (int use_vector : {0, 1}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " luma " + std::to_string(luma) + " vector " +
                     std::to_string(use_vector));
        auto frame = pattern_frame(37, 2, model), brightened = copy_of(frame.get());
        brightness_process_rows(frame.get(), frame.get(), 0, 2, make_config(20, std::nanf(""), luma), use_vector);
        // The reference has the same brightness with contrast 0, so its contrast pass is skipped
        // for being too small. It uses the per-pixel form in both rounds.
        brightness_process_rows(brightened.get(), brightened.get(), 0, 2, make_config(20, 0, luma), 0);
        ASSERT_TRUE(same_pixels(frame.get(), brightened.get()));
      }
}

}  // namespace

namespace {

// The brightness pass folded into the sixteen-pixel luminance route, on every
// 8-bit RGB triple, raising and lowering.
TEST(BrightnessKernel, BrightnessWithTheLuminanceRouteAgreesOnEveryEightBitTriple) {
  struct Case {
    int model;
    float brightness, contrast;
  };
  // Brightness 30 adds 76 and -45 takes off 114, both truncated toward 0. Many triples thus run
  // past 255 or below 0 and have to be held there before Y is taken from them; a folded pass that
  // summed first would get another Y.
  const Case cases[] = {{BC_RGBA8888, 30, 20}, {BC_RGB888, -45, 63}};
  for (const Case& c : cases) {
    const int n = KT_CModels::components(c.model);
    VFrame all(4096, 4096, c.model);
    for (int y = 0; y < 4096; y++) {
      unsigned char* row = all.get_row(y);
      for (int x = 0; x < 4096; x++) {
        const int i = y * 4096 + x;
        // Splits the 24-bit index into its three bytes, so the frame holds each R, G, B
        // combination once.
        row[x * n] = (unsigned char)(i >> 16), row[x * n + 1] = (unsigned char)(i >> 8),
                row[x * n + 2] = (unsigned char)i;
        if (n == 4) row[x * n + 3] = (unsigned char)(i * 5);
      }
    }
    SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " brightness " + std::to_string(c.brightness));
    auto input = copy_of(&all);
    const BrightnessConfig config = make_config(c.brightness, c.contrast, 1);
    brightness_process_rows(&all, &all, 0, 4096, config, 0);
    for (int form : vector_forms()) {
      auto vector = copy_of(input.get());
      brightness_process_rows(vector.get(), vector.get(), 0, 4096, config, form);
      ASSERT_TRUE(same_pixels(&all, vector.get())) << "form " << form;
    }
  }
}

}  // namespace

namespace {

// The luminance route's sixteen-pixel form at contrast factors of either
// sign around the 16-bit products (factor times 256 just under and over
// 2^15, and below -1), with and without alpha, raising, lowering and leaving
// the brightness: on every 8-bit RGB triple for the first case, on every
// R, G pair (B from both) in rows of widths around the sixteen-pixel step
// for the others.
TEST(BrightnessKernel, LuminanceRouteAtFactorsOfEitherSignAgreesWithPerPixel) {
  struct Case {
    int model;
    float brightness, contrast;
  };
  // Factor (contrast + 25) / 25 above 0, (contrast + 100) / 100 below.
  const Case cases[] = {{BC_RGBA8888, 12, 3174.9f}, {BC_RGB888, -9, 3175.1f}, {BC_RGBA8888, 0, -150},
                        {BC_RGB888, 40, -12900}, {BC_RGBA8888, -3, -12700}};
  bool first = true;
  for (const Case& c : cases) {
    const int n = KT_CModels::components(c.model);
    const BrightnessConfig config = make_config(c.brightness, c.contrast, 1);
    for (int w : first ? std::vector<int>{4096} : std::vector<int>{256, 255, 257, 33, 47}) {
      // Adding 1 after the division rounded down makes the frame hold at least 65536 pixels: width
      // 255 gives 258 rows and 65790 pixels. Each R, G pair therefore occurs at least once.
      const int h = first ? 4096 : 65536 / w + 1;
      VFrame all(w, h, c.model);
      for (int y = 0; y < h; y++) {
        unsigned char* row = all.get_row(y);
        for (int x = 0; x < w; x++) {
          const int i = y * w + x;
          // R and G are the two low bytes of the index. In the full frame B is the third byte,
          // which completes all the triples; in the smaller ones it is derived from the same index
          // and just varies.
          row[x * n] = (unsigned char)(i >> 8), row[x * n + 1] = (unsigned char)i,
                  row[x * n + 2] = (unsigned char)(first ? i >> 16 : (i * 7) >> 3);
          if (n == 4) row[x * n + 3] = (unsigned char)(i * 3);
        }
      }
      SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " brightness " + std::to_string(c.brightness) +
                   " contrast " + std::to_string(c.contrast) + " width " + std::to_string(w));
      auto input = copy_of(&all);
      brightness_process_rows(&all, &all, 0, h, config, 0);
      for (int form : vector_forms()) {
        auto vector = copy_of(input.get());
        brightness_process_rows(vector.get(), vector.get(), 0, h, config, form);
        ASSERT_TRUE(same_pixels(&all, vector.get())) << "form " << form;
      }
    }
    // The full set of triples is used for the first case only, which limits the running time; the
    // remaining cases use the narrow frames.
    first = false;
  }
}

}  // namespace

namespace {

// The sixteen-pixel luminance route takes Y from a checked guess and works
// out exactly the steps holding a pixel whose Y sum lies within a few parts
// in 2^16 of a whole number.  Such pixels (found from the host's tables:
// the sum of the three terms and the rounding within 3 of a multiple of
// 2^16, on either side) mixed with other pixels in rows of widths around
// the step, with and without alpha, at gentle and hard contrasts, raising,
// lowering and leaving the brightness, against the per-pixel form.
TEST(BrightnessKernel, LuminanceRouteNearWholeLumaAgreesWithPerPixel) {
  const YUV& yuv = YUV::yuv;
  std::vector<std::array<uint8_t, 3>> near;
  for (int r = 0; r < 256; r++)
    for (int g = 0; g < 256; g++)
      for (int b = 0; b < 256; b += 3) {
        // The table entries are scaled by 2^16, so the upper bits of the sum are Y and the lower
        // 16 its fraction. The rounding term has to be included, because it shifts where Y steps
        // to the next whole number.
        const int sum = yuv.r_to_y8[r] + yuv.g_to_y8[g] + yuv.b_to_y8[b] + yuv.y_round8;
        const int rest = sum & 0xffff;
        // A remainder of 3 or less is just above a whole number, one of 65533 or more just below.
        // An estimate with a slight error could land on the wrong side there and give a Y that is
        // off by 1.
        if (rest <= 3 || rest >= 0x10000 - 3) near.push_back({(uint8_t)r, (uint8_t)g, (uint8_t)b});
      }
  // With too few such pixels the comparisons would still pass, but would say little about this
  // case.
  ASSERT_GT(near.size(), 1000u);
  // offset: what the brightness pass adds to R, G and B (30 % of 255 and
  // -25 % of it, truncated), taken off the near pixels beforehand so that
  // the luminance route meets them near.
  struct Case {
    int model;
    float brightness, contrast;
    int offset;
  };
  const Case cases[] = {
      {BC_RGBA8888, 0, 20, 0}, {BC_RGB888, 30, 20, 76}, {BC_RGBA8888, -25, 90, -63}, {BC_RGB888, 0, -70, 0}};
  uint32_t seed = 17;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const Case& c : cases) {
    const int n = KT_CModels::components(c.model);
    for (int w : {7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49, 64, 65, 100}) {
      const int h = 64;
      VFrame all(w, h, c.model);
      for (int y = 0; y < h; y++) {
        unsigned char* row = all.get_row(y);
        for (int x = 0; x < w; x++) {
          // Most pixels near a whole Y, the rest anything.
          const auto& p = near[next() % near.size()];
          bool fits = true;
          // A component that would leave 0 to 255 once the offset is removed cannot be stored. It
          // would wrap in the byte, and the brightness pass would not bring it back to the value
          // wanted.
          for (int k = 0; k < 3; k++) fits = fits && p[k] - c.offset >= 0 && p[k] - c.offset <= 255;
          if (fits && next() % 4 != 0) {
            // With brightness 30 a component of 100 is stored as 24; the pass adds 76 and the
            // luminance route sees 100 again.
            for (int k = 0; k < 3; k++) row[x * n + k] = (unsigned char)(p[k] - c.offset);
          } else {
            for (int k = 0; k < 3; k++) row[x * n + k] = (unsigned char)next();
          }
          if (n == 4) row[x * n + 3] = (unsigned char)next();
        }
      }
      SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " brightness " + std::to_string(c.brightness) +
                   " contrast " + std::to_string(c.contrast) + " width " + std::to_string(w));
      auto input = copy_of(&all);
      const BrightnessConfig config = make_config(c.brightness, c.contrast, 1);
      brightness_process_rows(&all, &all, 0, h, config, 0);
      for (int form : vector_forms()) {
        auto vector = copy_of(input.get());
        brightness_process_rows(vector.get(), vector.get(), 0, h, config, form);
        ASSERT_TRUE(same_pixels(&all, vector.get())) << "form " << form;
      }
    }
  }
}

}  // namespace

namespace {

// The sixteen-pixel luminance route takes its steps four at a time and goes
// step by step through a group holding a pixel near a whole Y.  Rows of two
// whole groups, one step more and a few pixels, otherwise of pixels far from
// a whole Y, each with one near pixel: in every step of the row, at the
// first, a middle and the last pixel of the step; with and without alpha, at
// a gentle and a hard contrast, against the per-pixel form.
TEST(BrightnessKernel, LuminanceRouteWithOneNearPixelInAGroupAgreesWithPerPixel) {
  const YUV& yuv = YUV::yuv;
  // Two lists from a coarser grid of triples: near has sums within 2 parts of a whole number, far
  // has fractions between one quarter and three quarters, well away from one.
  std::vector<std::array<uint8_t, 3>> near, far;
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 7) {
        const int rest = (yuv.r_to_y8[r] + yuv.g_to_y8[g] + yuv.b_to_y8[b] + yuv.y_round8) & 0xffff;
        if (rest <= 2 || rest >= 0x10000 - 2) near.push_back({(uint8_t)r, (uint8_t)g, (uint8_t)b});
        else if (rest >= 0x4000 && rest <= 0xc000) far.push_back({(uint8_t)r, (uint8_t)g, (uint8_t)b});
      }
  ASSERT_GT(near.size(), 50u);
  ASSERT_GT(far.size(), 1000u);
  // Nine steps are two groups of four and a single one; the five further pixels are a remainder
  // that fills no step.
  const int steps = 9, w = 16 * steps + 5;
  const int within[] = {0, 7, 15};
  // One row for each pairing of nine steps with three places, 27 in all.
  const int h = steps * 3;
  for (int model : {BC_RGBA8888, BC_RGB888}) {
    const int n = KT_CModels::components(model);
    for (float contrast : {20.0f, -70.0f}) {
      VFrame all(w, h, model);
      // Seeded again for each frame, so a frame does not depend on those before it.
      uint32_t seed = 5;
      auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
      };
      for (int y = 0; y < h; y++) {
        unsigned char* row = all.get_row(y);
        // The row number picks both: y / 3 is the step and y % 3 the place within it. Row 14 gives
        // step 4, the first of the second group, and place 15, so the near pixel is number 79. The
        // largest result is 143, so the near pixel does not fall in the remainder.
        const int at = 16 * (y / 3) + within[y % 3];
        for (int x = 0; x < w; x++) {
          const auto& p = x == at ? near[next() % near.size()] : far[next() % far.size()];
          for (int k = 0; k < 3; k++) row[x * n + k] = p[k];
          if (n == 4) row[x * n + 3] = (unsigned char)next();
        }
      }
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " contrast " + std::to_string(contrast));
      auto input = copy_of(&all);
      // Brightness has to be 0 here: adding anything to R, G and B would move the sums and undo
      // the choice of near and far pixels.
      const BrightnessConfig config = make_config(0, contrast, 1);
      brightness_process_rows(&all, &all, 0, h, config, 0);
      for (int form : vector_forms()) {
        auto vector = copy_of(input.get());
        brightness_process_rows(vector.get(), vector.get(), 0, h, config, form);
        ASSERT_TRUE(same_pixels(&all, vector.get())) << "form " << form;
      }
    }
  }
}

}  // namespace

namespace {

// The luminance route's guessed forms flag the pixels whose Y sum lies
// within a margin of a whole number and work their steps out exactly; the
// pixels around the margin's edges, on either side, are the ones a margin
// too small would get wrong.  Every triple whose sum (the three terms and
// the rounding) lies within 16 parts in 2^16 of a multiple of 2^16, on
// either side, found from the host's tables (every margin up to 2^-12 has
// its edges there), laid out in rows of every width 1 .. 40 and a row of a
// 1920-pixel frame, with and without alpha, raising, lowering and leaving
// the brightness, against the per-pixel form.
TEST(BrightnessKernel, LuminanceRouteAroundTheGuessMarginAgreesWithPerPixel) {
  const YUV& yuv = YUV::yuv;
  std::vector<std::array<uint8_t, 3>> edge;
  for (int r = 0; r < 256; r++)
    for (int g = 0; g < 256; g++)
      for (int b = 0; b < 256; b++) {
        const int rest = (yuv.r_to_y8[r] + yuv.g_to_y8[g] + yuv.b_to_y8[b] + yuv.y_round8) & 0xffff;
        // 16 parts in 65536 are 2^-12. Sums on both sides are taken, since an estimate can err
        // upward as well as downward.
        if (rest <= 16 || rest >= 0x10000 - 16) edge.push_back({(uint8_t)r, (uint8_t)g, (uint8_t)b});
      }
  // Makes sure that the search found a real population; a short list would let the test pass
  // without trying the edges.
  ASSERT_GT(edge.size(), 4000u);
  // offset: what the brightness pass adds to R, G and B, taken off the
  // pixels beforehand (where they stay within 0 .. 255) so that the
  // luminance route meets them as found.
  struct Case {
    int model;
    float brightness, contrast;
    int offset;
  };
  const Case cases[] = {{BC_RGBA8888, 0, 20, 0}, {BC_RGB888, 30, -70, 76}, {BC_RGBA8888, -25, 90, -63}};
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  for (const Case& c : cases) {
    const int n = KT_CModels::components(c.model);
    for (int w : widths) {
      // Rounds up, so the frame has room for the whole list at any width: 4001 triples at width 40
      // would take 101 rows.
      const int h = (int)((edge.size() + w - 1) / w);
      VFrame all(w, h, c.model);
      // The start only turns the list round. The index wraps at its end, and the frame holds at
      // least as many pixels as the list has triples, so each triple is still placed. Its position
      // within a step changes with the width.
      size_t i = (size_t)w * 7;  // each width starts elsewhere in the list
      for (int y = 0; y < h; y++) {
        unsigned char* row = all.get_row(y);
        for (int x = 0; x < w; x++, i++) {
          const auto& p = edge[i % edge.size()];
          // Components that would leave the byte range are held at 0 or 255, not dropped. Those
          // pixels reach the luminance route with another sum than the one found, but they remain
          // valid input for the comparison.
          for (int k = 0; k < 3; k++) row[x * n + k] = (unsigned char)std::min(255, std::max(0, p[k] - c.offset));
          if (n == 4) row[x * n + 3] = (unsigned char)(i * 13);
        }
      }
      SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " brightness " + std::to_string(c.brightness) +
                   " contrast " + std::to_string(c.contrast) + " width " + std::to_string(w));
      auto input = copy_of(&all);
      const BrightnessConfig config = make_config(c.brightness, c.contrast, 1);
      brightness_process_rows(&all, &all, 0, h, config, 0);
      for (int form : vector_forms()) {
        auto vector = copy_of(input.get());
        brightness_process_rows(vector.get(), vector.get(), 0, h, config, form);
        ASSERT_TRUE(same_pixels(&all, vector.get())) << "form " << form;
      }
    }
  }
}

}  // namespace
