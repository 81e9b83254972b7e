/*
 * Drives the channel map through a test host: keyframe text and a picture go in, and the resulting
 * pixels, configuration, parameter list or window menus are compared with what is expected. The
 * fixture makes a new host and client for each test, so keyframes and settings do not carry over.
 * Small tables of known pixels cover the meaning of the codes, while a noise test reckons the
 * expected bytes on its own at many widths. The remaining tests follow the codes through
 * keyframes, texts, parameters and menus.
 */
#include "channelmap.h"

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Declared here because channelmap.h does not declare it; the host makes the client through this
// function.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Writes the form that save_data produces, without its closing newline. The fixed text has 58
// characters and four 32-bit numbers add at most 44, so 120 bytes are enough.
std::string keyframe(int red, int green, int blue, int alpha) {
  char text[120];
  snprintf(text, sizeof(text),
           "<CHANNELMAP RED=\"%d\" GREEN=\"%d\" BLUE=\"%d\" ALPHA=\"%d\"></CHANNELMAP>", red,
           green, blue, alpha);
  return text;
}

class SwapHost : public ::testing::Test {
 protected:
  // The cast holds because new_plugin makes a SwapMain; it gives the tests access to config and
  // temp.
  void SetUp() override { client = static_cast<SwapMain*>(th.create(new_plugin)); }
  // Maps a frame of one colour and returns the resulting pixel. The codes must number four, even
  // for a model with three components, since the keyframe names all of them.
  std::vector<double> run(int model, std::vector<double> pixel, std::vector<int> codes) {
    th.add_keyframe(0, keyframe(codes[0], codes[1], codes[2], codes[3]).c_str());
    // Wider than a register of pixels and not a multiple of one: every
    // pixel the same, whichever route it took.
    const int w = 70;
    auto input = solid_frame(w, 2, model, pixel.data());
    // The host is given a bare pointer, so the input has to live until process has returned.
    th.set_input(input.get());
    VFrame frame(w, 2, model);
    EXPECT_EQ(th.process(&frame, 0), 0);
    std::vector<double> out(4), other(4);
    // The last pixel of the last row is the yardstick, so an error in the remainder of a row shows
    // up as a difference from the pixels before it.
    get_pixel(&frame, w - 1, 1, out.data());
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < w; x++) {
        get_pixel(&frame, x, y, other.data());
        EXPECT_EQ(other, out) << x << ", " << y;
      }
    // Cut only now, because get_pixel is given room for four values. The comparison of vectors
    // includes their length, so a three-component model must return three.
    out.resize(KT_CModels::components(model));
    return out;
  }
  TestHost th;
  SwapMain* client = nullptr;
};

// The codes are compared as numbers rather than enum names, because numbers are what keyframes
// store. The scratch pointer stays null until a frame is processed.
TEST_F(SwapHost, ClientDefaults) {
  EXPECT_EQ(client->is_realtime(), 1);
  EXPECT_EQ(client->is_synthesis(), 1);
  EXPECT_STREQ(client->plugin_title(), "Swap channels");
  EXPECT_EQ(client->config.red, 0);
  EXPECT_EQ(client->config.green, 1);
  EXPECT_EQ(client->config.blue, 2);
  EXPECT_EQ(client->config.alpha, 3);
  EXPECT_EQ(client->temp, nullptr);
}

// One row of the table: in and out have as many values as the model has components, codes has
// four.
struct MapCase {
  const char* name;
  int model;
  std::vector<double> in;
  std::vector<int> codes;
  std::vector<double> out;
};

class SwapPixels : public SwapHost, public ::testing::WithParamInterface<MapCase> {};

// Exact comparison is fine for the float rows too, since 0.125, 0.25, 0.5 and 0.75 have exact
// binary forms.
TEST_P(SwapPixels, MapEachChannel) {
  const MapCase& c = GetParam();
  EXPECT_EQ(run(c.model, c.in, c.codes), c.out);
}

// In "float without alpha" the codes 4, 5, 3 give 0, 1 and 1: the third asks for an alpha the
// model lacks and gets the maximum, and the fourth is not used. The 16-bit rows carry codes that
// would change the picture, yet expect it unchanged because those models have no mapping.
INSTANTIATE_TEST_SUITE_P(
    Models, SwapPixels,
    ::testing::Values(
        MapCase{"identity", BC_RGBA8888, {1, 2, 3, 4}, {0, 1, 2, 3}, {1, 2, 3, 4}},
        MapCase{"red and blue swapped", BC_RGB888, {10, 20, 30}, {2, 1, 0, 3}, {30, 20, 10}},
        MapCase{"alpha without alpha is full", BC_RGB888, {10, 20, 30}, {3, 1, 2, 4}, {255, 20, 30}},
        MapCase{"copies repeat", BC_RGBA8888, {10, 20, 30, 40}, {3, 3, 0, 1}, {40, 40, 10, 20}},
        MapCase{"YUV zeros are black", BC_YUV888, {10, 20, 30}, {4, 4, 4, 3}, {0, 128, 128}},
        MapCase{"YUV maxima", BC_YUV888, {10, 20, 30}, {5, 5, 5, 3}, {255, 255, 255}},
        MapCase{"YUVA alpha zero", BC_YUVA8888, {10, 20, 30, 40}, {0, 1, 2, 4}, {10, 20, 30, 0}},
        MapCase{"YUVA alpha full", BC_YUVA8888, {10, 20, 30, 40}, {0, 1, 2, 5}, {10, 20, 30, 255}},
        MapCase{"float alpha full", BC_RGBA_FLOAT, {0.25, 0.5, 0.75, 0.125}, {0, 1, 2, 5},
                {0.25, 0.5, 0.75, 1}},
        MapCase{"float green takes alpha", BC_RGBA_FLOAT, {0.25, 0.5, 0.75, 0.125}, {0, 3, 2, 3},
                {0.25, 0.125, 0.75, 0.125}},
        MapCase{"float without alpha", BC_RGB_FLOAT, {0.25, 0.5, 0.75}, {4, 5, 3, 0}, {0, 1, 1}},
        MapCase{"unknown codes are zero", BC_RGBA8888, {10, 20, 30, 40}, {7, -1, 2, 99},
                {0, 0, 30, 0}},
        MapCase{"16-bit passes", BC_RGB161616, {100, 200, 300}, {2, 1, 0, 3}, {100, 200, 300}},
        MapCase{"16-bit YUVA passes", BC_YUVA16161616, {100, 200, 300, 400}, {5, 5, 5, 4},
                {100, 200, 300, 400}}),
    [](const ::testing::TestParamInfo<MapCase>& info) {
      // Test names may hold only letters, digits and underscores, so "16-bit passes" becomes
      // "16_bit_passes". Two names must not become alike through this, as the names in a suite
      // have to be unique.
      std::string name;
      for (const char* p = info.param.name; *p; p++) name += isalnum((unsigned char)*p) ? *p : '_';
      return name;
    });

// No keyframe is added for the first pass, so the client's identity mapping applies and the frame
// must equal the input.
TEST_F(SwapHost, ThePictureOnlyPassesThroughTheScratchFrame) {
  VFrame input(11, 6, BC_RGBA8888), frame(11, 6, BC_RGBA8888);
  fill_pattern(&input, 8);
  input.get_params()->update("GAMMA_GAMMA", 0.5);
  th.set_input(&input);
  th.process(&frame, 0);
  EXPECT_TRUE(frame.equals(&input));
  ASSERT_NE(client->temp, nullptr);
  EXPECT_NE(client->temp, &frame);
  // What earlier stages passed along in the frame survives the copy back.
  EXPECT_EQ(frame.get_params()->get("GAMMA_GAMMA", 0.0), 0.5);

  // The keyframe now swaps red and blue, so a frame equal to the input shows that the pixels were
  // not mapped on this route.
  th.set_opengl(1);
  th.add_keyframe(0, keyframe(2, 1, 0, 3).c_str());
  th.process(&frame, 0);
  EXPECT_EQ(th.opengl_runs(), 1);
  EXPECT_TRUE(frame.equals(&input));
}

// The map works in the frame itself: on noise (floats with no-numbers,
// infinities and signed zeros among them) at widths around a register of
// pixels, every output byte is the byte of the input component its code
// names, or the channel's constant, reckoned here pixel by pixel.
TEST_F(SwapHost, MapsNoiseInPlaceAtWidthsAroundTheRegister) {
  // Values that ordinary arithmetic or comparison could alter or hide; a map that only moves bytes
  // must carry them through unchanged.
  const float far[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 1e30f};
  // A pure rearrangement, a mix of components with both constants, and one with a repeated
  // component. On RGB888 the second turns 10, 20, 30 into 255, 255, 0.
  const std::vector<int> mappings[] = {{2, 0, 1, 3}, {3, 5, 4, 0}, {1, 1, 2, 4}};
  int seed = 1;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (const std::vector<int>& codes : mappings)
      for (int w : {1, 4, 5, 6, 15, 16, 17, 20, 21, 22, 63, 64, 65, 129}) {
        SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " codes " << codes[0] << codes[1]
                                        << codes[2] << codes[3] << " width " << w);
        th.add_keyframe(0, keyframe(codes[0], codes[1], codes[2], codes[3]).c_str());
        VFrame input(w, 3, model), frame(w, 3, model);
        // Six models, three mappings and fourteen widths make 252 turns, each with its own seed.
        // The seeds are the same on every run, so the trace above is enough to find a failing turn
        // again.
        fill_noise(&input, seed++, far, 7, 3);
        th.set_input(&input);
        ASSERT_EQ(th.process(&frame, 0), 0);
        const int n = KT_CModels::components(model);
        const bool is_float = model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT;
        const bool yuv = model == BC_YUV888 || model == BC_YUVA8888;
        // Bytes per component, used both for finding a component in the row and for the length of
        // the comparison.
        const size_t size = is_float ? 4 : 1;
        for (int y = 0; y < 3; y++)
          for (int x = 0; x < w; x++)
            for (int c = 0; c < n; c++) {
              int code = codes[c];
              // Has to come before the choice below: for three components code 3 would otherwise
              // fall through to the zero branch.
              if (n == 3 && code == 3) code = 5;
              // Room for the widest component, a float; for 8-bit models only the first byte is
              // set and compared.
              unsigned char want[4];
              const float one = 1.0f;
              // Pixels lie packed in a row, so in RGBA float component 1 of pixel 2 starts at byte
              // (2 * 4 + 1) * 4 = 36.
              if (code < n) memcpy(want, input.get_row(y) + (x * n + code) * size, size);
              else if (code == 5 && is_float) memcpy(want, &one, 4);
              else if (code == 5) want[0] = 255;
              else if (is_float) memset(want, 0, 4);
              else want[0] = yuv && (c == 1 || c == 2) ? 128 : 0;
              // Bytes are compared because a no-number is unequal to itself and -0.0 equals 0.0,
              // so comparing values would fail on right results and miss a lost sign. The
              // assertion ends the test at the first wrong component.
              ASSERT_EQ(memcmp(frame.get_row(y) + (x * n + c) * size, want, size), 0)
                  << "pixel " << x << ", " << y << " component " << c;
            }
      }
}

TEST_F(SwapHost, KeyframeHoldsWithoutInterpolation) {
  th.add_keyframe(0, keyframe(2, 1, 0, 3).c_str());
  th.add_keyframe(10, keyframe(5, 5, 5, 5).c_str());
  // One step before the second keyframe: blending would bring red from 2 to about 4.7, while
  // holding the earlier keyframe leaves it at 2.
  th.get_server()->source_position = 9;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_EQ(client->config.red, 2);
  EXPECT_EQ(client->config.green, 1);
  KeyFrame saved;
  client->save_data(&saved);
  EXPECT_STREQ(saved.get_data(), (keyframe(2, 1, 0, 3) + "\n").c_str());
}

// Goes both ways for all six codes, so the order of the texts and the numbers are fixed together.
TEST_F(SwapHost, TextsOfTheCodes) {
  const char* texts[] = {"Red", "Green", "Blue", "Alpha", "0%", "100%"};
  for (int code = 0; code < 6; code++) {
    EXPECT_STREQ(client->output_to_text(code), texts[code]);
    EXPECT_EQ(client->text_to_output(texts[code]), code);
  }
  EXPECT_STREQ(client->output_to_text(7), "");
  EXPECT_STREQ(client->output_to_text(-1), "");
  // An unknown text falls back to red, not to an error value.
  EXPECT_EQ(client->text_to_output("Purple"), 0);
}

TEST_F(SwapHost, DescribesChoicesWithTheHostsChannelNames) {
  for (int naming : {0, 1}) {
    SCOPED_TRACE(naming);
    th.get_server()->project.channel_naming = naming;
    // Set directly, as a keyframe could do it; no option key belongs to 7, so the described value
    // must be the number itself.
    client->config.red = 7;
    client->config.alpha = 5;
    PluginParamSet set;
    EXPECT_EQ(client->describe_params(set), 1);
    ASSERT_EQ(set.params.size(), 4u);
    // One choice for each channel and the reset action.
    ASSERT_EQ(set.controls.size(), 5u);
    const std::vector<std::string> names =
        naming ? std::vector<std::string>{"Luma", "Cb", "Cr", "Alpha"}
               : std::vector<std::string>{"Red", "Green", "Blue", "Alpha"};
    const char* ids[] = {"red", "green", "blue", "alpha"};
    const char* values[] = {"7", "green", "blue", "max"};
    const char* defaults[] = {"red", "green", "blue", "alpha"};
    for (int i = 0; i < 4; i++) {
      const PluginParamDesc& p = set.params[i];
      EXPECT_EQ(p.name, ids[i]);
      EXPECT_EQ(p.label, "-> " + names[i]);
      EXPECT_EQ(p.type, "enum");
      EXPECT_EQ(p.value, values[i]);
      EXPECT_EQ(p.default_value, defaults[i]);
      EXPECT_FALSE(p.has_range);
      EXPECT_EQ(p.min, 0);
      EXPECT_EQ(p.max, 0);
      EXPECT_EQ(p.options,
                (std::vector<std::string>{"red", "green", "blue", "alpha", "none", "max"}));
      EXPECT_EQ(p.option_labels, (std::vector<std::string>{names[0], names[1], names[2], names[3],
                                                           "0%", "100%"}));
      const PluginControlDesc& c = set.controls[i];
      EXPECT_EQ(c.kind, "choice");
      EXPECT_EQ(c.label, p.label);
      EXPECT_EQ(c.group, "Swap channels");
      EXPECT_EQ(c.params, std::vector<std::string>{ids[i]});
      EXPECT_EQ(c.hints, "");
    }
    EXPECT_EQ(set.controls[4].kind, "action");
    EXPECT_EQ(set.controls[4].label, "Reset");
    EXPECT_EQ(set.controls[4].params, std::vector<std::string>{"reset"});
  }
  // Called directly and without a translator, which has to be accepted. Code 4 is the key "none".
  EXPECT_EQ(channelmap_output("x", 0, 4, 5, 1, nullptr).value, "none");
}

// No window is open here, so this also runs the menu refresh without one.
TEST_F(SwapHost, SetParamAcceptsOnlyOptionKeys) {
  std::string error;
  EXPECT_EQ(client->set_param("alpha", "max", error), 0);
  EXPECT_EQ(client->config.alpha, 5);
  EXPECT_EQ(client->set_param("blue", "none", error), 0);
  EXPECT_EQ(client->config.blue, 4);
  // "Green" is a menu text, not a key, and keys are compared with their case. The refusal must
  // leave the code at 1.
  EXPECT_EQ(client->set_param("green", "Green", error), -1);
  EXPECT_EQ(error, "invalid_value: 'Green' for parameter 'green'");
  EXPECT_EQ(client->config.green, 1);
  EXPECT_EQ(client->set_param("Red", "red", error), -1);
  EXPECT_EQ(error, "no_such_param: 'Red'");
  // The reset name returns before the value is looked at.
  EXPECT_EQ(client->set_param("reset", "", error), 0);
  EXPECT_EQ(client->config.alpha, 3);
  EXPECT_EQ(client->config.blue, 2);
}

// The project asks for the YUV names, but the menus must go on showing the RGB ones.
TEST_F(SwapHost, WindowMenusKeepTheRgbNames) {
  th.get_server()->project.channel_naming = 1;
  th.add_keyframe(0, keyframe(2, 9, 4, 3).c_str());
  auto* window = static_cast<SwapWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 250);
  EXPECT_EQ(window->get_h(), 200);
  EXPECT_STREQ(window->red_menu->get_text(), "Blue");
  EXPECT_STREQ(window->green_menu->get_text(), "");  // a code no item stands for
  EXPECT_STREQ(window->blue_menu->get_text(), "0%");
  EXPECT_NE(kt_find_widget(window, "Title", "-> Red"), nullptr);
  ASSERT_EQ(window->alpha_menu->total_items(), 6);
  EXPECT_STREQ(window->alpha_menu->get_item(5)->get_text(), "100%");

  // Takes the whole route of a user's choice: the item writes the code, and its menu sends exactly
  // one change.
  window->alpha_menu->user_select("100%");
  EXPECT_EQ(client->config.alpha, 5);
  EXPECT_STREQ(window->alpha_menu->get_text(), "100%");
  EXPECT_EQ(th.get_server()->configure_changes, 1);

  std::string error;
  // A parameter set from outside must show at once in the open menus.
  client->set_param("green", "alpha", error);
  EXPECT_STREQ(window->green_menu->get_text(), "Alpha");

  // The count is taken just before the click, so the difference shows that the reset locks the
  // window once, in update_gui.
  int locks = window->get_lock_count();
  window->reset->user_click();
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  EXPECT_STREQ(window->get_last_lock_title(), "SwapMain::update_gui");
  // The keyframe held 2 for red, and update_gui loads from it again, so 0 here shows that the
  // reset had been stored before that.
  EXPECT_EQ(client->config.red, 0);
  EXPECT_STREQ(window->red_menu->get_text(), "Red");
  EXPECT_STREQ(window->alpha_menu->get_text(), "Alpha");
}

}  // namespace
