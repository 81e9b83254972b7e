/*
 * Drives the studio range plug-in through a test host and compares its output with worked values,
 * with formulas reckoned here in double, or with its own plain loops. Some tests go the whole way,
 * from a keyframe through the host's process call to the output frame; others set config.direction
 * and vector_paths on the client and call create_table and process directly. On that direct way,
 * integer models need create_table first, because process is handed one of the two tables, while
 * float models pass a null table. The remaining tests cover keyframe text, the direction written
 * into frame parameters, OpenGL runs and the window.
 */
#include "studiorange.h"

#include "colormodels.h"
#include "language.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Takes any integer, so a test can ask for directions such as 3, 7 or 9 that the two check boxes
// never set.
std::string keyframe(int direction) {
  return "<STUDIORANGE DIRECTION=\"" + std::to_string(direction) + "\"></STUDIORANGE>";
}

// GoogleTest builds a new fixture for each test, so direction and vector_paths start from their
// defaults and settings made in one test don't reach the next.
class StudioRangeHost : public ::testing::Test {
 protected:
  void SetUp() override { client = static_cast<StudioRangeMain*>(th.create(new_plugin)); }

  // One row holding the given values in every component of successive
  // pixels; returns the first component of each pixel after processing.
  std::vector<double> run_values(int model, int direction, const std::vector<double>& values) {
    th.add_keyframe(0, keyframe(direction).c_str());
    const int n = KT_CModels::components(model);
    auto input = std::make_unique<VFrame>((int)values.size(), 1, model);
    for (int x = 0; x < (int)values.size(); x++) {
      // Alpha gets the value too, though only the colour components are compared below.
      double px[4] = {values[x], values[x], values[x], values[x]};
      set_pixel(input.get(), x, 0, px);
    }
    th.set_input(input.get());
    VFrame frame((int)values.size(), 1, model);
    EXPECT_EQ(th.process(&frame, 0), 0);
    std::vector<double> out;
    for (int x = 0; x < (int)values.size(); x++) {
      double px[4];
      get_pixel(&frame, x, 0, px);
      // The comparison fits RGB models only: on YUV frames Y changes while the other two stay, so
      // equal inputs would come out unequal. The bound of 3 leaves alpha out.
      for (int c = 1; c < 3 && c < n; c++) EXPECT_EQ(px[c], px[0]) << "RGB components alike";
      out.push_back(px[0]);
    }
    return out;
  }

  TestHost th;
  StudioRangeMain* client = nullptr;
};

TEST_F(StudioRangeHost, ClientDefaults) {
  EXPECT_EQ(client->is_realtime(), 1);
  EXPECT_STREQ(client->plugin_title(), "RGB - 601");
  EXPECT_EQ(client->config.direction, 0);
}

// in and out run in parallel: out[i] is the expected result for a pixel filled with in[i].
struct ValueCase {
  int model, direction;
  std::vector<double> in, out;
};

class StudioRangeValues : public StudioRangeHost, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(StudioRangeValues, MapAsExpected) {
  const ValueCase& c = GetParam();
  std::vector<double> out = run_values(c.model, c.direction, c.in);
  ASSERT_EQ(out.size(), c.out.size());
  // A tolerance of 0 makes integer models match exactly; floats are allowed 1e-6 for rounding.
  for (size_t i = 0; i < out.size(); i++)
    EXPECT_NEAR(out[i], c.out[i], KT_CModels::is_float(c.model) ? 1e-6 : 0) << "value " << c.in[i];
}

// The 8-bit rows follow from x × 0.8588 + 16.0512: 128 gives 125.98, stored as 126. Expanding 128
// gives (128 − 16.0512) × 1.1644 = 130.35, stored as 130, and 15 falls below zero and is held at
// 0. In 16 bits the offset is 0.0627 × 65535 = 4109.04, so 65535 compresses to 60390.5 and rounds
// up to 60391. Float results aren't clamped: expansion takes 1.0 to 1.09139212 and 0.0 to
// −0.07300788. Directions 0, 3 and 7 return their input.
INSTANTIATE_TEST_SUITE_P(
    Directions, StudioRangeValues,
    ::testing::Values(
        ValueCase{BC_RGB888, 1, {0, 128, 255}, {16, 126, 235}},
        ValueCase{BC_RGBA8888, 1, {0, 128, 255}, {16, 126, 235}},
        // Expansion is the inverse: studio black and white reach 0 and 255.
        ValueCase{BC_RGB888, 2, {0, 15, 16, 17, 128, 235, 255}, {0, 0, 0, 1, 130, 255, 255}},
        ValueCase{BC_RGB161616, 1, {0, 32768, 65535}, {4109, 32250, 60391}},
        ValueCase{BC_RGBA16161616, 2, {0, 4109, 32250, 60391, 65535}, {0, 0, 32767, 65535, 65535}},
        ValueCase{BC_RGB_FLOAT, 1, {0.0, 1.0}, {0.0627, 0.9215}},
        ValueCase{BC_RGBA_FLOAT, 2, {0.0627, 1.0, 0.0}, {0.0, 1.09139212, -0.07300788}},
        ValueCase{BC_RGB888, 0, {0, 128, 255}, {0, 128, 255}},
        ValueCase{BC_RGB888, 3, {0, 128, 255}, {0, 128, 255}},
        ValueCase{BC_RGB_FLOAT, 7, {0.0, 1.0}, {0.0, 1.0}}));

// Compression maps several input codes onto one studio code, so the way back can't be exact; one
// code is the most it may miss by. Every code of both component sizes is tried.
TEST_F(StudioRangeHost, ExpansionUndoesCompressionWithinOneCode) {
  for (int model : {BC_RGB888, BC_RGB161616}) {
    SCOPED_TRACE(KT_CModels::name(model));
    const int max = KT_CModels::calculate_max(model);
    VFrame frame(1, 1, model);
    // Both models share the same two arrays, so they have to be refilled for each component size.
    // The frame serves only to tell the model.
    client->create_table(&frame);
    for (int i = 0; i <= max; i++) {
      int back = client->expand_table[client->compress_table[i]];
      ASSERT_LE(std::abs(back - i), 1) << i;
    }
  }
  VFrame frame(3, 1, BC_RGB_FLOAT);
  double px[3] = {0.0, 0.5, 1.0};
  set_pixel(&frame, 0, 0, px);
  client->config.direction = 1;
  // Input and output are the same frame here, so the second call expands what the first one wrote.
  client->process(nullptr, &frame, &frame);
  client->config.direction = 2;
  client->process(nullptr, &frame, &frame);
  double back[3];
  get_pixel(&frame, 0, 0, back);
  // The two factors multiply to 0.99998672, not 1, so 1.0 comes back about 0.000013 low; the
  // tolerance leaves room for that.
  for (int c = 0; c < 3; c++) EXPECT_NEAR(back[c], px[c], 1e-4);
}

TEST_F(StudioRangeHost, YuvFramesChangeOnlyLuma) {
  for (int model : {BC_YUV888, BC_YUVA8888, BC_YUV161616, BC_YUVA16161616}) {
    SCOPED_TRACE(KT_CModels::name(model));
    const double max = KT_CModels::calculate_max(model);
    // Y is at its maximum, which must move to 235 or 60391, while U and V hold two different
    // values, so a change or a swap would show. The fourth value matters only for models with
    // alpha.
    double px[4] = {max, 64, max - 64, 100};
    auto input = solid_frame(3, 2, model, px);
    th.set_input(input.get());
    th.add_keyframe(0, keyframe(1).c_str());
    VFrame frame(3, 2, model);
    th.process(&frame, 0);
    double out[4];
    get_pixel(&frame, 2, 1, out);
    EXPECT_EQ(out[0], max == 255 ? 235 : 60391);
    for (int c = 1; c < KT_CModels::components(model); c++) EXPECT_EQ(out[c], px[c]);
  }
}

TEST_F(StudioRangeHost, DirectionIsWrittenToTheFrameBeforeItIsRead) {
  PluginServer* server = th.get_server();
  auto input = solid_frame(2, 2, BC_RGB888, std::vector<double>{1, 2, 3}.data());
  std::vector<int> seen;
  // The callback stands in for the source and runs while the plug-in is reading its input, so it
  // sees the parameters the frame carries at that moment. A missing entry is recorded as −1.
  server->frame_source = [&](VFrame* dst, int, int64) {
    seen.push_back(dst->get_params()->get("STUDIORANGE_DIRECTION", -1));
    return KT_CModels::transfer(dst, input.get());
  };
  // Direction 5 converts nothing but must still be written as it stands.
  for (int direction : {0, 2, 5}) {
    th.add_keyframe(0, keyframe(direction).c_str());
    VFrame frame(2, 2, BC_RGB888);
    th.process(&frame, 0);
    EXPECT_EQ(frame.get_params()->get("STUDIORANGE_DIRECTION", -1), direction);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 5}));
  server->frame_source = nullptr;
  th.set_input(input.get());
  th.add_keyframe(0, keyframe(2).c_str());
  VFrame read(2, 2, BC_RGB888);
  th.process(&read, 0);
  EXPECT_EQ(read.get_params()->get("STUDIORANGE_DIRECTION", -1), 2);

  // Also with OpenGL, where the picture is left to later stages.
  th.set_opengl(1);
  th.set_next_effects({_("Frames to fields")});
  th.add_keyframe(0, keyframe(1).c_str());
  VFrame frame(2, 2, BC_RGB888);
  th.process(&frame, 0);
  EXPECT_EQ(frame.get_params()->get("STUDIORANGE_DIRECTION", -1), 1);
}

TEST_F(StudioRangeHost, OpenGLLeavesThePictureAsRead) {
  auto input = solid_frame(4, 2, BC_RGB888, std::vector<double>{0, 128, 255}.data());
  th.set_input(input.get());
  th.set_opengl(1);
  // runs is how many OpenGL runs the case adds. A "Frames to fields" neighbour on either side
  // suppresses the run, as does direction 0, while other neighbours don't. Direction 9 still
  // counts as a run although it converts nothing.
  struct Case {
    std::vector<std::string> prev, next;
    int direction, runs;
  };
  const Case cases[] = {
      {{_("Frames to fields")}, {}, 1, 0},
      {{}, {_("Frames to fields")}, 2, 0},
      {{"Blur"}, {"Sharpen"}, 1, 1},
      {{}, {}, 9, 1},
      {{}, {}, 0, 0},
  };
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    th.set_prev_effects(c.prev);
    th.set_next_effects(c.next);
    th.add_keyframe(0, keyframe(c.direction).c_str());
    VFrame frame(4, 2, BC_RGB888);
    th.process(&frame, 0);
    // The host's counter isn't reset between cases, so it is compared with a running sum: 0, 0, 1,
    // 2, 2.
    runs += c.runs;
    EXPECT_EQ(th.opengl_runs(), runs);
    EXPECT_TRUE(frame.equals(input.get()));
  }
}

TEST_F(StudioRangeHost, KeyframesHoldUntilTheNextOne) {
  th.add_keyframe(0, keyframe(1).c_str());
  th.add_keyframe(100, keyframe(2).c_str());
  // Position 99 must still give 1, so directions aren't blended between keyframes, and the new one
  // takes hold exactly at 100. load_configuration returns 1 even when the direction stays the
  // same, as at 99 and 500.
  const std::pair<int64, int> expected[] = {{0, 1}, {99, 1}, {100, 2}, {500, 2}};
  for (auto [position, direction] : expected) {
    th.get_server()->source_position = position;
    EXPECT_EQ(client->load_configuration(), 1);
    EXPECT_EQ(client->config.direction, direction) << position;
  }
}

TEST_F(StudioRangeHost, KeyframeTextReadsBack) {
  client->config.direction = 2;
  KeyFrame saved;
  client->save_data(&saved);
  EXPECT_STREQ(saved.get_data(), "<STUDIORANGE DIRECTION=\"2\"></STUDIORANGE>\n");
  // Clearing the field first makes sure the 2 found afterwards came from the text.
  client->config.direction = 0;
  client->read_data(&saved);
  EXPECT_EQ(client->config.direction, 2);
  // Malformed and foreign text leave the setting alone.
  for (const char* text : {"", "<STUDIORANGE DIRECTION=\"1", "<ALPHA DIRECTION=\"1\">"}) {
    // The texts that name a direction say 1 while the setting is 2, so one accepted by mistake
    // would show.
    KeyFrame other(0, text);
    client->read_data(&other);
    EXPECT_EQ(client->config.direction, 2) << text;
  }
}

TEST_F(StudioRangeHost, TheTwoBoxesAreExclusive) {
  auto* window = static_cast<StudioRangeWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 235);
  EXPECT_EQ(window->get_h(), 100);
  EXPECT_EQ(window->compress->label(), "RGB -> 601 compression");
  EXPECT_EQ(window->expand->label(), "601 -> RGB expansion");
  EXPECT_EQ(window->compress->get_value() + window->expand->get_value(), 0);

  // Switching a box on sets its direction and turns the other box off; switching off the box that
  // is on returns the direction to 0. Each of the three toggles sends one configure change.
  window->compress->user_toggle();
  EXPECT_EQ(client->config.direction, 1);
  window->expand->user_toggle();
  EXPECT_EQ(client->config.direction, 2);
  EXPECT_EQ(window->compress->get_value(), 0);
  EXPECT_EQ(window->expand->get_value(), 1);
  window->expand->user_toggle();
  EXPECT_EQ(client->config.direction, 0);
  EXPECT_EQ(window->compress->get_value() + window->expand->get_value(), 0);
  EXPECT_EQ(th.get_server()->configure_changes, 3);

  // update_gui reloads and writes both boxes every time; an unknown
  // direction shows both off.
  th.add_keyframe(0, keyframe(7).c_str());
  client->update_gui();
  EXPECT_EQ(client->config.direction, 7);
  EXPECT_EQ(window->compress->get_value() + window->expand->get_value(), 0);
  th.add_keyframe(0, keyframe(1).c_str());
  // The second update_gui finds nothing new but must lock the window all the same, hence two more
  // locks.
  int locks = window->get_lock_count();
  client->update_gui();
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks + 2);
  EXPECT_EQ(window->compress->get_value(), 1);
}

}  // namespace

// RGB float rows run as one stretch of samples: every sample of random
// values (within and beyond 0..1), at widths about the vector step, in both
// directions, against the formulas applied sample by sample here in double:
// x × 0.8588 + 0.0627, and (x − 0.0627) × 1.1644.
TEST_F(StudioRangeHost, FloatRowsFollowTheFormulaSampleBySample) {
  uint32_t seed = 5;
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int direction : {1, 2})
      for (int w = 1; w <= 70; w += 3) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " direction " + std::to_string(direction) +
                     " width " + std::to_string(w));
        client->config.direction = direction;
        const int n = KT_CModels::components(model), h = 3;
        VFrame input(w, h, model), output(w, h, model);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) {
            // The unsigned product wraps modulo 2^32, giving the same sequence on every run. The
            // upper 24 bits become a fraction in 0..1, stretched to −0.2..1.2.
            seed = seed * 1664525u + 1013904223u;
            ((float*)input.get_row(y))[i] = (float)((seed >> 8) / 16777216.0 * 1.4 - 0.2);
          }
        // process leaves alpha in the output as it was, so the copy gives alpha a known value to
        // compare.
        output.copy_from(&input);
        client->process(nullptr, &input, &output);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) {
            const double x = ((const float*)input.get_row(y))[i];
            // The formula is worked in double and rounded to float once, and the match must be
            // exact; arithmetic done in float throughout could differ in the last bit.
            const float want = i % n == 3 ? (float)x
                                          : (float)(direction == 1 ? x * 0.8588 + 0.0627 : (x - 0.0627) * 1.1644);
            ASSERT_EQ(((const float*)output.get_row(y))[i], want) << "sample " << i << " row " << y;
          }
      }
}

namespace {

// 8-bit rows by each form: every value in every component, at widths about
// the 64-byte step of the byte tables and the 32-byte registers, against the formulas reckoned here: round(x ×
// 0.8588 + 16.0512) and round((x − 16.0512) × 1.1644), clamped to 0..255, on
// every RGB component and on Y alone; U, V and alpha kept.
TEST_F(StudioRangeHost, EightBitRowsFollowTheFormulaOnEveryValue) {
  // Adding 0.5 and truncating rounds positive values to the nearest. Truncation goes towards zero
  // for negative ones, but the clamp makes those 0 anyway: expanding 0 gives −18.19, then −18,
  // then 0. Expanding 255 gives 278.7 with the 0.5 and is held at 255.
  auto expect = [](int direction, int x) {
    const double v = direction == 1 ? x * 0.8588 + 16.0512 + 0.5 : (x - 16.0512) * 1.1644 + 0.5;
    const int t = (int)v;
    return t < 0 ? 0 : (t > 255 ? 255 : t);
  };
  for (int form : vector_forms_to_test())
    for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
      for (int direction : {1, 2})
        for (int w : {1, 15, 16, 17, 21, 22, 23, 31, 32, 33, 63, 64, 65, 95, 96, 97, 256, 1920}) {
          SCOPED_TRACE(std::string(KT_CModels::name(model)) + " direction " + std::to_string(direction) +
                       " width " + std::to_string(w) + " form " + std::to_string(form));
          client->config.direction = direction;
          client->vector_paths = form;
          const int n = KT_CModels::components(model);
          // Rounding up gives at least 256 pixels at every width: 17 wide needs 16 rows, 1920 wide
          // needs one.
          const int h = (256 + w - 1) / w;
          VFrame input(w, h, model), output(w, h, model);
          // Pixels are numbered through the frame and the byte cast wraps, so each component runs
          // through all 256 values. The step of 37 keeps the components of a pixel apart (0, 37,
          // 74, 111 in the first), so a mixed-up lane is noticed.
          for (int y = 0; y < h; y++)
            for (int i = 0; i < w * n; i++) input.get_row(y)[i] = (uint8_t)(y * w + i / n + 37 * (i % n));
          output.copy_from(&input);
          client->create_table(&input);
          client->process(direction == 1 ? client->compress_table : client->expand_table, &input, &output);
          for (int y = 0; y < h; y++)
            for (int i = 0; i < w * n; i++) {
              const int c = i % n, x = input.get_row(y)[i];
              const bool mapped = c == 0 || (c < 3 && !KT_CModels::is_yuv(model));
              ASSERT_EQ(output.get_row(y)[i], mapped ? expect(direction, x) : x) << "byte " << i << " row " << y;
            }
        }
}

}  // namespace

// The 512-bit float rows against the plain loops (vector_paths off) bit for
// bit, on values where the conversions to and from double matter: signed
// zeros, infinities, quiet and signalling no-numbers with payloads, the
// smallest subnormals, the largest floats, values just outside 0..1 and
// random ones; every width from 1 to 40 pixels (the tail of a row falls on
// every lane of the 16-sample step), both directions, both float models,
// alpha (which the conversion leaves as the output had it) included.
TEST_F(StudioRangeHost, WideFloatRowsMatchThePlainLoopsBitForBit) {
  const float inf = std::numeric_limits<float>::infinity();
  // Copying the bytes builds exact bit patterns, such as no-numbers with a payload, that no
  // ordinary literal gives.
  auto from_bits = [](uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
  };
  const std::vector<float> special = {0.0f, -0.0f, inf, -inf, std::nanf(""), -std::nanf(""),
                                      from_bits(0x7fa00001u), from_bits(0xffc12345u), from_bits(1u),
                                      from_bits(0x807fffffu), std::numeric_limits<float>::max(),
                                      -std::numeric_limits<float>::max(), std::nextafter(1.0f, 2.0f),
                                      std::nextafter(0.0f, -1.0f), std::nextafter(1.0f, 0.0f), 1.0f,
                                      0.0627f, -1e-30f, 1e30f};
  uint32_t seed = 11;
  auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
  // Bits are compared because a float comparison would call −0.0 and 0.0 equal and a no-number
  // unequal to itself.
  auto bits = [](float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
  };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int direction : {1, 2})
      for (int w = 1; w <= 40; w++) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " direction " + std::to_string(direction) +
                     " width " + std::to_string(w));
        client->config.direction = direction;
        const int n = KT_CModels::components(model), h = 4;
        // wide and plain start with the same filler, 0 to −6 by sample index, so alpha left
        // untouched matches in both, while a stray write in one of them shows.
        VFrame input(w, h, model), wide(w, h, model), plain(w, h, model);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) {
            next();
            // About a third of the samples come from the special list; the others draw a second
            // number, spread over −0.1..1.1.
            const float v = seed % 3 == 0 ? special[(seed >> 8) % special.size()]
                                          : (float)((next() >> 8) / 16777216.0 * 1.2 - 0.1);
            ((float*)input.get_row(y))[i] = v;
            ((float*)wide.get_row(y))[i] = ((float*)plain.get_row(y))[i] = (float)-(int)(i % 7);
          }
        client->vector_paths = true;
        client->process(nullptr, &input, &wide);
        client->vector_paths = false;
        client->process(nullptr, &input, &plain);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++)
            ASSERT_EQ(bits(((const float*)wide.get_row(y))[i]), bits(((const float*)plain.get_row(y))[i]))
                << "sample " << i << " row " << y << " input " << ((const float*)input.get_row(y))[i];
        // In place as the plug-in runs.
        VFrame in_place(w, h, model);
        // In place, alpha keeps the input's value instead of the filler, so the expected alpha
        // below comes from input and the colours from plain.
        in_place.copy_from(&input);
        client->vector_paths = true;
        client->process(nullptr, &in_place, &in_place);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) {
            const float want = i % n == 3 ? ((const float*)input.get_row(y))[i] : ((const float*)plain.get_row(y))[i];
            ASSERT_EQ(bits(((const float*)in_place.get_row(y))[i]), bits(want)) << "in place, sample " << i;
          }
      }
}
