// spillkey: the key in every colour model, its configuration and keyframes,
// and the classic window.
#include "spillkey.h"

#include "colormodels.h"
#include "hsv.h"
#include "mwindow.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Checks the keying on small frames, the configuration class by itself, the keyframe text and the
// classic window. Pixel tests set client->config and call key(), which saves it to the default
// keyframe, so the settings pass through keyframe text before the host processes the frame. The
// ColorKeyConfig tests need no host. Window tests set the legacy switch before the window is
// opened, then act on its widgets and read back the configuration, the change count and what was
// drawn.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Rgb {
  double r, g, b;
};
const Rgb kGreen{0, 1, 0}, kRed{1, 0, 0}, kWhite{1, 1, 1}, kBlack{0, 0, 0};

// A pixel of an RGB colour (0..1) in the model's own units, alpha at the
// maximum.
std::vector<double> in_model(int model, Rgb c) {
  // The maximum also selects the YUV conversion below: 255 means the 8-bit one, anything else the
  // 16-bit one.
  const int max = KT_CModels::calculate_max(model);
  std::vector<double> v;
  if (KT_CModels::is_yuv(model)) {
    int y, u, w;
    // The casts cut off fractions. The colours the tests use with YUV models have components of 0
    // or 1, which become exactly 0 or 255, so nothing is lost there.
    if (max == 255) YUV::yuv.rgb_to_yuv_8((int)(c.r * 255), (int)(c.g * 255), (int)(c.b * 255), y, u, w);
    else YUV::yuv.rgb_to_yuv_16((int)(c.r * 65535), (int)(c.g * 65535), (int)(c.b * 65535), y, u, w);
    v = {(double)y, (double)u, (double)w};
  } else {
    v = {c.r * max, c.g * max, c.b * max};
  }
  if (KT_CModels::has_alpha(model)) v.push_back(max);
  return v;
}

// Reads from row 0 and returns three or four values, as the model has components. expect_near()
// insists on equal lengths, so a wanted list must leave out alpha for a model without it.
std::vector<double> pixel_of(const VFrame* frame, int x) {
  double v[4] = {0, 0, 0, 0};
  get_pixel(frame, x, 0, v);
  return std::vector<double>(v, v + KT_CModels::components(frame->get_color_model()));
}

class SpillKeyTest : public testing::Test {
 protected:
  void SetUp() override { client = static_cast<SpillKey*>(host.create(new_plugin)); }
  // Keys one row of pixels of the given colours with the client's configuration
  // (the configuration is the default keyframe's, written from config).
  std::unique_ptr<VFrame> key(int model, const std::vector<std::vector<double>>& pixels) {
    auto frame = std::make_unique<VFrame>((int)pixels.size(), 1, model);
    for (size_t x = 0; x < pixels.size(); x++) set_pixel(frame.get(), (int)x, 0, pixels[x].data());
    // Has to come before process(), which takes its settings from the keyframe: a value set only
    // in client->config would not reach the pixels.
    client->save_data(host.get_server()->get_default_keyframe());
    // The same frame is input and output, so the keying works in place and the returned frame
    // holds the result.
    host.set_input(frame.get());
    host.process(frame.get(), 0);
    return frame;
  }
  // The temporary frame lives until the end of the full expression, so pixel_of() has copied the
  // values before the frame is freed.
  std::vector<double> key_one(int model, std::vector<double> pixel) {
    return pixel_of(key(model, {pixel}).get(), 0);
  }
  TestHost host;
  SpillKey* client;
};

// A wanted value of kAny is not checked.
constexpr double kAny = -1e9;
// A tolerance of 0 asks for exact equality, which the tests use where a pixel must come through
// untouched. On a length mismatch the ASSERT leaves this helper alone; the calling test goes on.
void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    if (want[i] == kAny) continue;
    EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
  }
}

// -- the key in every model -------------------------------------------------------------

TEST_F(SpillKeyTest, DefaultKeyInEveryModel) {
  const int models[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                        BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};
  for (int model : models) {
    SCOPED_TRACE(KT_CModels::name(model));
    const bool rgb16 = model == BC_RGB161616 || model == BC_RGBA16161616;
    const int max = KT_CModels::calculate_max(model);
    // Black in YUV is zero luma with chroma at its centre, 128 or 0x8000, while in RGB all three
    // are zero. With this value one list, {0, centre, centre}, describes black in both.
    const double centre = KT_CModels::is_yuv(model) ? (max == 255 ? 128 : 0x8000) : 0;
    auto frame = key(model, {in_model(model, kGreen), in_model(model, kRed),
                             in_model(model, kWhite), in_model(model, kBlack)});
    // Red, white and black stay as they were; 16-bit RGB is not keyed at all.
    const int first_kept = rgb16 ? 0 : 1;
    const Rgb colours[] = {kGreen, kRed, kWhite, kBlack};
    for (int x = first_kept; x < 4; x++)
      expect_near(pixel_of(frame.get(), x), in_model(model, colours[x]), 0, "kept");
    if (rgb16) continue;
    // Pure green is keyed out: transparent (its colour turned by the spill
    // range that the tolerance opens), or faded to black.
    std::vector<double> got = pixel_of(frame.get(), 0);
    // With an alpha channel only the opacity is checked, since the spill correction changes the
    // colour. Without one the opacity has nowhere to go but into the colour, so the pixel must be
    // exactly black.
    if (KT_CModels::has_alpha(model)) EXPECT_EQ(got[3], 0);
    else expect_near(got, {0, centre, centre}, 0, "green");
  }
}

// Infinite or immense percentages from keyframe text give finite samples in
// the float models, one setting at a time and with the spill correction in
// either form; a setting held far out keys as the same setting a little
// nearer does.
TEST_F(SpillKeyTest, HostileSettingsGiveFiniteFloatSamples) {
  // Pointers to members let one loop put an extreme value into a single field while the others
  // keep ordinary settings.
  float ColorKeyValues::*fields[] = {
      &ColorKeyValues::min_brightness, &ColorKeyValues::max_brightness,
      &ColorKeyValues::saturation_start, &ColorKeyValues::saturation_line,
      &ColorKeyValues::tolerance,      &ColorKeyValues::in_slope,
      &ColorKeyValues::out_slope,      &ColorKeyValues::alpha_offset,
      &ColorKeyValues::spill_saturation, &ColorKeyValues::spill_angle};
  const float inf = INFINITY;
  // 3e38 is just below the largest float, about 3.4e38, so doubling it already overflows to
  // infinity. The set covers values that start infinite and values that become so during the
  // arithmetic.
  const float values[] = {inf, -inf, 1e30f, -1e30f, 3e38f, -3e38f};
  const std::vector<Rgb> colours = {kGreen, kRed, kWhite, kBlack, {0.2, 0.7, 0.3},
                                    {0.6, 0.9, 0.1}, {0.1, 0.4, 0.8}, {0.5, 0.5, 0.45}};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    std::vector<std::vector<double>> pixels;
    for (const Rgb& c : colours) pixels.push_back(in_model(model, c));
    for (int desaturate = 0; desaturate < 2; desaturate++) {
      for (size_t f = 0; f < std::size(fields); f++) {
        for (float v : values) {
          SCOPED_TRACE(std::string(KT_CModels::name(model)) + " field " + std::to_string(f) +
                       " value " + std::to_string(v) + " desaturate " + std::to_string(desaturate));
          // The index 0 resets the whole configuration, so the extreme value of the previous round
          // does not carry over. The spill angle and saturation start that follow make the spill
          // correction take part.
          client->config.reset(0);
          client->config.spill_angle = 20;
          client->config.saturation_start = 10;
          client->config.desaturate_only = desaturate != 0;
          // Assigned last, because two of the fields under test, spill_angle and saturation_start,
          // have just been given ordinary values that would otherwise replace the extreme one.
          client->config.*fields[f] = v;
          auto frame = key(model, pixels);
          for (size_t x = 0; x < pixels.size(); x++)
            for (double c : pixel_of(frame.get(), (int)x)) ASSERT_TRUE(std::isfinite(c)) << "pixel " << x;
        }
      }
    }
  }
  // An infinite tolerance keys as a million percent does.
  client->config.reset(0);
  client->config.spill_angle = 20;
  // A million percent is the finite reference; the frame keyed with an infinite tolerance must
  // match it in all samples.
  client->config.tolerance = 1e6f;
  std::vector<std::vector<double>> pixels;
  for (const Rgb& c : colours) pixels.push_back(in_model(BC_RGBA_FLOAT, c));
  auto near = key(BC_RGBA_FLOAT, pixels);
  client->config.tolerance = inf;
  auto far = key(BC_RGBA_FLOAT, pixels);
  EXPECT_TRUE(near->equals(far.get()));
}

// Cases on an RGBA float pixel, where the opacity shows exactly.
TEST_F(SpillKeyTest, KeyEdgesOnFloatPixels) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and change
    // only the configuration they are given.
    void (*setup)(ColorKeyConfig&);
    Rgb in;
    std::vector<double> out;  // r, g, b, alpha
    // Zero where the result must be exact, a small allowance where the value passes through hue
    // arithmetic or a slope.
    double tol;
  } cases[] = {
      {"defaults key green and turn it to the spill edge", [](ColorKeyConfig&) {}, kGreen,
       {0.45, 1, 0, 0}, 1e-6},
      {"half way between hue in and hue out", [](ColorKeyConfig&) {}, {0, 1, 0.45},
       {kAny, kAny, kAny, 0.5}, 1e-4},
      {"no tolerance and no slopes key nothing",
       [](ColorKeyConfig& c) { c.tolerance = 0, c.in_slope = 0, c.out_slope = 0; }, kGreen, {0, 1, 0, 1}, 0},
      {"offset -100 keys everything", [](ColorKeyConfig& c) { c.alpha_offset = -100; }, kRed, {1, 0, 0, 0}, 0},
      {"offset 100 keys nothing", [](ColorKeyConfig& c) { c.alpha_offset = 100; }, kGreen,
       {kAny, kAny, kAny, 1}, 0},
      {"max brightness 99.99 keeps an upper limit", [](ColorKeyConfig& c) { c.max_brightness = 99.99f; },
       kGreen, {kAny, kAny, kAny, 0.5025}, 1e-3},
      {"dark green is kept by the lower limit", [](ColorKeyConfig&) {}, {0, 0.3, 0},
       {kAny, kAny, kAny, 1}, 0},
      {"min brightness 0 removes the lower limit", [](ColorKeyConfig& c) { c.min_brightness = 0; },
       {0, 0.3, 0}, {kAny, kAny, kAny, 0}, 0},
      {"spill turns the hue to the edge of the range",
       [](ColorKeyConfig& c) { c.tolerance = 0, c.spill_angle = 100; },
       {0, 1 - 29.0 / 60, 1}, {0, 0.5, 1, 1}, 1e-4},
      {"spill at the key hue takes the lower edge", [](ColorKeyConfig& c) { c.spill_angle = 100; },
       kGreen, {1, 0.05, 0, 0}, 1e-4},
      {"desaturate only greys the key hue",
       [](ColorKeyConfig& c) { c.spill_angle = 10, c.desaturate_only = true; }, kGreen, {1, 1, 1, 0}, 1e-6},
      {"pixels outside the spill range keep their colour", [](ColorKeyConfig& c) { c.spill_angle = 10; },
       kRed, {1, 0, 0, 1}, 0},
      {"show mask paints the opacity", [](ColorKeyConfig& c) { c.show_mask = true; }, kRed, {1, 1, 1, 1}, 0},
      {"an offset that is not a number keys out", [](ColorKeyConfig& c) { c.alpha_offset = NAN; },
       kRed, {1, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    // One client serves the whole table, so the defaults are restored before the settings of a
    // case are applied.
    client->config = ColorKeyConfig();
    c.setup(client->config);
    expect_near(key_one(BC_RGBA_FLOAT, {c.in.r, c.in.g, c.in.b, 1}), c.out, c.tol, c.what);
  }
}

TEST_F(SpillKeyTest, PixelThatIsNotANumberIsKeyedOut) {
  // Ordered comparisons with a NaN are false, so range checks alone would not settle the opacity
  // of such a pixel. The colour that comes out is left unchecked.
  std::vector<double> out = key_one(BC_RGBA_FLOAT, {NAN, NAN, NAN, 1});
  EXPECT_EQ(out[3], 0);
}

TEST_F(SpillKeyTest, ShowMaskInYuvHasNeutralChroma) {
  // Stays set for the rest of the test, including the RGB case at the end. In the YUV models the
  // opacity is painted into luma, with chroma at its centre so that the mask looks grey.
  client->config.show_mask = true;
  // Red is opaque, green keyed out.
  expect_near(key_one(BC_YUV888, in_model(BC_YUV888, kRed)), {255, 128, 128}, 0, "yuv8 red");
  expect_near(key_one(BC_YUV888, in_model(BC_YUV888, kGreen)), {0, 128, 128}, 0, "yuv8 green");
  expect_near(key_one(BC_YUVA8888, in_model(BC_YUVA8888, kRed)), {255, 128, 128, 255}, 0, "yuva8");
  expect_near(key_one(BC_YUV161616, in_model(BC_YUV161616, kRed)), {65535, 0x8000, 0x8000}, 0,
              "yuv16");
  expect_near(key_one(BC_YUVA16161616, in_model(BC_YUVA16161616, kGreen)), {0, 0x8000, 0x8000, 0},
              0, "yuva16");
  // RGB without alpha shows the opacity squared.
  client->config.max_brightness = 99.99f;
  // Green is at full brightness, just above the 99.99 limit, which leaves it an opacity of 0.5025;
  // the sample therefore comes out near 0.2525.
  std::vector<double> half = key_one(BC_RGB_FLOAT, {0, 1, 0});
  EXPECT_NEAR(half[0], 0.5025 * 0.5025, 1e-3);
}

TEST_F(SpillKeyTest, SpillColourOutsideTheRangeIsHeldToTheComponentRange) {
  // A spill offset pushes the new saturation above 1: the integer
  // components are held to 0..255 instead of wrapping.
  client->config.saturation_start = 100;
  client->config.spill_angle = 100;
  // The hue of this pixel is about 193, some 73 degrees from the green key. That is inside the
  // spill range of 27 + 90 = 117 degrees, so its colour is corrected.
  std::vector<double> out = key_one(BC_RGBA8888, {0, 200, 255, 255});
  for (int c = 0; c < 3; c++) {
    EXPECT_GE(out[c], 0);
    EXPECT_LE(out[c], 255);
  }
  std::vector<double> f = key_one(BC_RGBA_FLOAT, {0, 200 / 255.0, 1, 1});
  // The float result may leave 0..1, so it is held to that range here before it is scaled to 255.
  // The allowance of 1.01 leaves room for one step of integer rounding.
  EXPECT_NEAR(out[0], std::min(std::max(f[0], 0.0), 1.0) * 255, 1.01);
  EXPECT_NEAR(out[2], std::min(std::max(f[2], 0.0), 1.0) * 255, 1.01);
}

TEST_F(SpillKeyTest, RowBandsGiveTheSameFrameForAnyProcessorCount) {
  client->config.tolerance = 40;
  client->config.spill_angle = 30;
  client->config.saturation_start = 10;
  // 23 rows do not divide evenly by 4 or 7, so the bands cannot all have the same height and a row
  // missed or keyed twice at a border would show.
  VFrame source(37, 23, BC_RGBA8888);
  fill_pattern(&source, 3);
  VFrame whole(37, 23, BC_RGBA8888);
  whole.copy_from(&source);
  // The reference is a single call over all rows, made directly and without an engine.
  spillkey_process_rows(&whole, 0, 23, client->config);
  client->save_data(host.get_server()->get_default_keyframe());
  for (int processors : {1, 4, 7}) {
    TestHost other;
    other.set_processors(processors);
    auto* c = static_cast<SpillKey*>(other.create(new_plugin));
    // The other client gets its settings as keyframe text, so the comparison also needs the text
    // to carry them without loss.
    other.set_default_keyframe(host.get_server()->get_default_keyframe()->get_data());
    other.set_input(&source);
    VFrame out(37, 23, BC_RGBA8888);
    other.process(&out, 0);
    EXPECT_TRUE(out.equals(&whole)) << processors;
    // The engine must exist even with one processor, which shows that this frame too went through
    // it and not through a shortcut.
    EXPECT_NE(c->engine, nullptr);
  }
}

TEST_F(SpillKeyTest, OpenGlPassesTheFrameUnchanged) {
  host.set_opengl(1);
  std::vector<double> green = in_model(BC_RGBA8888, kGreen);
  // Pure green is the colour the default key makes transparent, so getting it back exactly shows
  // that the pixels were not keyed. The missing engine below confirms that no row bands were run.
  expect_near(key_one(BC_RGBA8888, green), green, 0, "opengl");
  EXPECT_EQ(host.opengl_runs(), 1);
  EXPECT_EQ(client->engine, nullptr);
}

// -- configuration ---------------------------------------------------------------------

TEST(ColorKeyConfigTest, ResetsByIndex) {
  // One index of reset() with the field it governs and the default it restores. Index 1, the key
  // colour, covers three components and is checked after the loop.
  struct Case {
    int which;
    float ColorKeyValues::*field;
    float value;
  } cases[] = {
      {2, &ColorKeyValues::min_brightness, 50},  {3, &ColorKeyValues::max_brightness, 100},
      {4, &ColorKeyValues::tolerance, 15},       {5, &ColorKeyValues::saturation_start, 0},
      {6, &ColorKeyValues::saturation_line, 50}, {7, &ColorKeyValues::in_slope, 2},
      {8, &ColorKeyValues::out_slope, 2},        {9, &ColorKeyValues::alpha_offset, 0},
      {10, &ColorKeyValues::spill_saturation, 0}, {11, &ColorKeyValues::spill_angle, 0},
  };
  for (const Case& c : cases) {
    ColorKeyConfig config;
    // 33 is not the default of any of these fields, so a field that was reset can be told from one
    // left alone.
    config.min_brightness = config.max_brightness = config.tolerance = config.saturation_start =
        config.saturation_line = config.in_slope = config.out_slope = config.alpha_offset =
            config.spill_saturation = config.spill_angle = 33;
    config.show_mask = true;
    config.reset(c.which);
    EXPECT_EQ(config.*(c.field), c.value) << c.which;
    int unchanged = 0;
    for (const Case& o : cases) unchanged += config.*(o.field) == 33;
    EXPECT_EQ(unchanged, 9) << c.which;  // only its own field
    EXPECT_TRUE(config.show_mask);
    // The undo copy still has the 15 of a new configuration. Had the single reset recorded its
    // state, 33 would be here.
    EXPECT_EQ(config.undo.tolerance, 15);  // single resets leave undo alone
  }
  ColorKeyConfig config;
  // Turns the default green key to black, so that both the red and the green component have
  // something to restore.
  config.red = 1, config.green = 0;
  config.reset(1);
  EXPECT_EQ(config.red, 0);
  EXPECT_EQ(config.green, 1);
  config.tolerance = 70;
  config.desaturate_only = true;
  config.store_current();
  // An index outside the table resets everything, flags included. The tolerance of 70 set before
  // must survive in the undo copy and in the kept values.
  config.reset(20);
  EXPECT_EQ(config.tolerance, 15);
  EXPECT_FALSE(config.desaturate_only);
  EXPECT_EQ(config.undo.tolerance, 70);  // a full reset can be undone
  EXPECT_EQ(config.kept.tolerance, 70);  // and leaves the kept values
}

TEST(ColorKeyConfigTest, EquivalenceAndPackedColour) {
  ColorKeyConfig a, b;
  // The limit of the comparison lies at about 0.001: a difference of 0.0009 counts as the same,
  // one of 0.001 as a change.
  b.tolerance = 15.0009f;
  EXPECT_TRUE(a.equivalent(b));
  b.tolerance = 15.001f;
  EXPECT_FALSE(a.equivalent(b));
  b = ColorKeyConfig();
  b.desaturate_only = true;
  EXPECT_FALSE(a.equivalent(b));
  b = ColorKeyConfig();
  // A difference with a NaN is itself a NaN and compares false with any limit, so the comparison
  // must be written in a way that reports it as a change.
  b.spill_angle = NAN;
  EXPECT_FALSE(a.equivalent(b));

  ColorKeyConfig c;
  // Components are held to 0..1 and then cut to whole numbers: -0.2 gives 00, 1.5 gives FF, and
  // 0.5 times 255 is 127.5, which gives 7F.
  c.red = -0.2f, c.green = 1.5f, c.blue = 0.5f;
  EXPECT_EQ(c.get_color(), 0x00FF7F);
}

TEST(ColorKeyConfigTest, InterpolatesNumbersAndTakesFlagsFromThePrevious) {
  ColorKeyConfig prev, next, mid;
  prev.tolerance = 10, next.tolerance = 30;
  prev.spill_angle = 0, next.spill_angle = 40;
  prev.show_mask = true, next.show_mask = false;
  // Position 5 of 0 to 10 weighs both sides by half: 10 and 30 give 20, 0 and 40 give 20. A flag
  // has no middle, so show_mask stays as in the earlier keyframe.
  mid.interpolate(prev, next, 0, 10, 5);
  EXPECT_FLOAT_EQ(mid.tolerance, 20);
  EXPECT_FLOAT_EQ(mid.spill_angle, 20);
  EXPECT_TRUE(mid.show_mask);
  // The interpolated values are recorded for Undo as well, so an Undo straight after loading
  // leaves them as they are.
  EXPECT_FLOAT_EQ(mid.undo.tolerance, 20);
}

TEST(ColorKeyConfigTest, StoreRecallExchangeUndo) {
  ColorKeyConfig c;
  c.tolerance = 20;
  c.store_current();
  c.tolerance = 40;
  // The current 40 and the kept 20 change places, and the 40 is also recorded for Undo, which is
  // why the next call brings it back.
  c.exchange_with_stored();
  EXPECT_EQ(c.tolerance, 20);
  EXPECT_EQ(c.kept.tolerance, 40);
  c.restore_undo();
  EXPECT_EQ(c.tolerance, 40);
  c.restore_undo();  // a second Undo changes nothing
  EXPECT_EQ(c.tolerance, 40);

  c.store_current();
  c.recall_stored();  // without changes: the same values, recorded for Undo
  EXPECT_EQ(c.tolerance, 40);
  EXPECT_EQ(c.undo.tolerance, 40);
  c.tolerance = 60;
  // Recall records the 60 before it loads the kept 40, so the Undo below can return to 60.
  c.recall_stored();
  EXPECT_EQ(c.tolerance, 40);
  c.restore_undo();
  EXPECT_EQ(c.tolerance, 60);
}

// -- keyframes -------------------------------------------------------------------------

TEST_F(SpillKeyTest, DefaultKeyframeText) {
  KeyFrame keyframe;
  client->save_data(&keyframe);
  // The whole text is compared, so a changed tag, property name, order, number format or final
  // newline fails here. The kept and undo values are not part of the text.
  EXPECT_STREQ(keyframe.get_data(),
               "<COLORKEY_AVID RED=\"0\" GREEN=\"1\" BLUE=\"0\" MIN_BRIGHTNESS=\"50\" "
               "MAX_BRIGHTNESS=\"100\" SATURATION_START=\"0\" SATURATION_LINE=\"50\" "
               "TOLERANCE=\"15\" IN_SLOPE=\"2\" OUT_SLOPE=\"2\" ALPHA_OFFSET=\"0\" "
               "SPILL_SATURATION=\"0\" SPILL_ANGLE=\"0\" DESATURATE_ONLY=\"0\" "
               "SHOW_MASK=\"0\"></COLORKEY_AVID>\n");
}

TEST_F(SpillKeyTest, KeyframeRoundTrip) {
  ColorKeyConfig& c = client->config;
  // All the values set here differ from their defaults, so a property lost in writing or reading
  // would show up in the fresh reader as its default. Fractions such as 0.25, 12.25 and -7.5 are
  // exact in binary, which allows the strict comparisons below.
  c.red = 0.25f, c.green = 0.5f, c.blue = 0.75f;
  c.min_brightness = 11, c.max_brightness = 88.5f, c.saturation_start = 3, c.saturation_line = 44;
  c.tolerance = 12.25f, c.in_slope = 5, c.out_slope = 6, c.alpha_offset = -7.5f;
  c.spill_saturation = 9, c.spill_angle = 10, c.desaturate_only = true, c.show_mask = true;
  KeyFrame keyframe;
  client->save_data(&keyframe);
  TestHost other;
  auto* reader = static_cast<SpillKey*>(other.create(new_plugin));
  reader->read_data(&keyframe);
  EXPECT_TRUE(reader->config.equivalent(c));
  EXPECT_EQ(reader->config.alpha_offset, -7.5f);
  EXPECT_EQ(reader->config.undo.tolerance, 12.25f);  // what was read is remembered for Undo
}

TEST_F(SpillKeyTest, MissingForeignAndMalformedTextKeepValues) {
  // In order: a tag that lacks most properties, a tag of another name, a value whose quote is
  // never closed, empty text, and text without a tag.
  const char* texts[] = {
      "<COLORKEY_AVID TOLERANCE=\"30\"></COLORKEY_AVID>",
      "<COLORKEY TOLERANCE=\"70\"></COLORKEY>",
      "<COLORKEY_AVID TOLERANCE=\"70",
      "",
      "garbage < > \" ",
  };
  for (const char* text : texts) {
    client->config = ColorKeyConfig();
    // Neither 30 nor 5 is a default, so a fall back to the defaults would be noticed just as a
    // wrongly accepted 70 would.
    client->config.tolerance = 30;
    client->config.spill_angle = 5;
    KeyFrame keyframe(0, text);
    client->read_data(&keyframe);
    EXPECT_EQ(client->config.tolerance, 30) << text;
    EXPECT_EQ(client->config.spill_angle, 5) << text;
  }
}

TEST_F(SpillKeyTest, LoadConfigurationInterpolatesKeyframes) {
  host.add_keyframe(0, "<COLORKEY_AVID TOLERANCE=\"10\" SHOW_MASK=\"1\"></COLORKEY_AVID>");
  host.add_keyframe(10, "<COLORKEY_AVID TOLERANCE=\"30\" SHOW_MASK=\"0\"></COLORKEY_AVID>");
  host.get_server()->source_position = 5;
  // The result tells whether the configuration changed: 1 for the move from the defaults to the
  // interpolated values, then 0 when the same position is loaded again.
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_FLOAT_EQ(client->config.tolerance, 20);
  EXPECT_TRUE(client->config.show_mask);
  EXPECT_EQ(client->load_configuration(), 0);
  host.get_server()->source_position = 15;  // nothing after: the last keyframe
  client->load_configuration();
  EXPECT_FLOAT_EQ(client->config.tolerance, 30);
}

// -- the classic window -------------------------------------------------------------------

// The colour the sample was last filled with, and that of its edge.
int sample_fill(KT_SubWindow* sample) {
  auto boxes = sample->get_drawing(KT_DrawOp::BOX);
  return boxes.empty() ? -1 : boxes.back().color;
}
int sample_edge(KT_SubWindow* sample) {
  auto edges = sample->get_drawing(KT_DrawOp::RECTANGLE);
  return edges.empty() ? -1 : edges.back().color;
}

// Adds an open classic window to the client and host of the base fixture, so key() and the pixel
// helpers remain usable here.
class SpillKeyWindowTest : public SpillKeyTest {
 protected:
  void SetUp() override {
    // Set before the window is opened, as the switch decides between window and panel. It may be
    // empty; being present is enough.
    setenv("NRV_SPILLKEY_LEGACY_WINDOW", "", 1);
    SpillKeyTest::SetUp();
    window = static_cast<ColorKeyWindow*>(host.open_window());
    ASSERT_NE(window, nullptr);
  }
  // The switch would otherwise stay set for tests that run later in the same process.
  void TearDown() override { unsetenv("NRV_SPILLKEY_LEGACY_WINDOW"); }
  int changes() { return host.get_server()->configure_changes; }
  ColorKeyWindow* window;
};

TEST_F(SpillKeyWindowTest, LayoutAndSample) {
  EXPECT_EQ(window->get_w(), 550);
  EXPECT_EQ(window->get_h(), 600);
  EXPECT_EQ(window->get_resizable(), 0);
  EXPECT_EQ(kt_find_widgets(window, "FSlider").size(), 10u);
  EXPECT_EQ(kt_find_widgets(window, "TitleBar").size(), 4u);
  EXPECT_NE(kt_find_widget(window, "Title", "Hue Tolerance:"), nullptr);
  EXPECT_EQ(window->tolerance.slider->get_y(), 140);
  EXPECT_EQ(window->tolerance.clr->get_x(), 260 + 250 + 10);
  EXPECT_EQ(window->alpha_offset.slider->get_min(), -100);
  EXPECT_EQ(sample_fill(window->sample), 0x00FF00);
  EXPECT_EQ(sample_edge(window->sample), 0x000000);  // its black edge
  EXPECT_LT(window->store->get_x(), window->recall->get_x());
  EXPECT_LT(window->undo->get_x(), window->reset->get_x());
  // A component above 1 from a keyframe shows as 255.
  client->config.red = 1.5f;
  // The sample is drawn from the configuration during the update: red 1.5 is held to 1 and green
  // is still 1, which gives yellow, 0xFFFF00.
  window->update_gui(1);
  EXPECT_EQ(sample_fill(window->sample), 0xFFFF00);
}

TEST_F(SpillKeyWindowTest, TypedValuesAreClampedButTheTextStays) {
  // The configuration and the slider take the limit of 100, while the text box keeps what was
  // typed so that it does not change under the user's hands.
  window->tolerance.text->user_type("150");
  EXPECT_EQ(client->config.tolerance, 100);
  EXPECT_EQ(window->tolerance.slider->get_value(), 100);
  EXPECT_STREQ(window->tolerance.text->get_text(), "150");
  EXPECT_EQ(changes(), 1);
  // Text that is not a number reads as 0, which is within the range of the offset.
  window->alpha_offset.text->user_type("abc");
  EXPECT_EQ(client->config.alpha_offset, 0);
  // The lower limit of this row is 0, so -5 replaces the default of 50 by 0.
  window->min_brightness.text->user_type("-5");
  EXPECT_EQ(client->config.min_brightness, 0);
  // A full update writes the values back into the text boxes, and only now does the typed 150 give
  // way to the 100.00 in use.
  window->update_gui(0);
  EXPECT_STREQ(window->tolerance.text->get_text(), "100.00");
}

TEST_F(SpillKeyWindowTest, SlidersAndTogglesWriteTheConfiguration) {
  window->spill_angle.slider->user_move(42.5f);
  EXPECT_EQ(client->config.spill_angle, 42.5f);
  // Moving the slider also rewrites the text box of its row, with two decimals.
  EXPECT_STREQ(window->spill_angle.text->get_text(), "42.50");
  window->show_mask->user_toggle();
  EXPECT_TRUE(client->config.show_mask);
  window->desaturate_only->user_toggle();
  EXPECT_TRUE(client->config.desaturate_only);
  EXPECT_EQ(changes(), 3);
  // The change reached the keyframe.
  TestHost reader_host;
  // The fresh reader starts with a spill angle of 0, so 42.5 can only come from the keyframe that
  // the window's change wrote.
  auto* reader = static_cast<SpillKey*>(reader_host.create(new_plugin));
  reader->read_data(host.get_server()->get_default_keyframe());
  EXPECT_EQ(reader->config.spill_angle, 42.5f);
}

TEST_F(SpillKeyWindowTest, RowResetButtonResetsAndRefreshesOnlyItsRow) {
  window->tolerance.slider->user_move(60);
  window->spill_angle.slider->user_move(30);
  client->config.in_slope = 9;  // changed elsewhere, not yet shown
  window->spill_angle.clr->user_click();
  EXPECT_EQ(client->config.spill_angle, 0);
  EXPECT_EQ(window->spill_angle.slider->get_value(), 0);
  EXPECT_EQ(client->config.tolerance, 60);
  // The configuration holds 9 while the slider still shows the default 2: a refresh of the whole
  // window would have moved it.
  EXPECT_EQ(window->in_slope.slider->get_value(), 2);  // not refreshed
  // Two slider moves and one click make three; the direct write to in_slope is not a change sent
  // to the host.
  EXPECT_EQ(changes(), 3);
}

TEST_F(SpillKeyWindowTest, StoreRecallExchangeUndoReset) {
  window->tolerance.slider->user_move(25);
  int before = changes();
  window->store->user_click();
  EXPECT_EQ(changes(), before);  // Store sends nothing
  // Makes the current value differ from the stored 25, so that Recall, Undo and Exchange below
  // have two values, 25 and 75, to move between.
  window->tolerance.slider->user_move(75);
  before = changes();
  window->recall->user_click();
  EXPECT_EQ(client->config.tolerance, 25);
  EXPECT_EQ(window->tolerance.slider->get_value(), 25);
  window->undo->user_click();
  EXPECT_EQ(client->config.tolerance, 75);
  window->exchange->user_click();
  EXPECT_EQ(client->config.tolerance, 25);
  // Exchange swaps rather than copies: the 75 that Undo had brought back is now the kept value.
  EXPECT_EQ(client->config.kept.tolerance, 75);
  // Turns a flag on so that Reset has something to clear besides the numbers, in the configuration
  // and in its check box.
  window->show_mask->user_toggle();
  // Taken again after the toggle, so that the final check counts Reset alone, which must send a
  // single change however many values it alters.
  before = changes();
  window->reset->user_click();
  EXPECT_EQ(client->config.tolerance, 15);
  EXPECT_FALSE(client->config.show_mask);
  EXPECT_EQ(window->show_mask->get_value(), 0);
  EXPECT_EQ(changes(), before + 1);
}

TEST_F(SpillKeyWindowTest, ColourPickerAndCompositorColour) {
  window->color->user_click();
  ColorPicker* picker = window->color_thread;
  ASSERT_NE(picker->get_gui(), nullptr);
  EXPECT_EQ(picker->get_gui()->get_color(), 0x00FF00);
  // The packed colour is split into bytes and divided by 255, so 0x33 becomes 0.2 and 0x99 becomes
  // 0.6.
  picker->user_choose(0x336699, 255);
  EXPECT_FLOAT_EQ(client->config.red, 0x33 / 255.f);
  EXPECT_FLOAT_EQ(client->config.blue, 0x99 / 255.f);
  // The title of the last lock shows that the handler took the window's lock before it redrew the
  // sample.
  EXPECT_STREQ(window->get_last_lock_title(), "ColorKeyColorThread::handle_new_color");
  EXPECT_EQ(sample_fill(window->sample), 0x336699);
  EXPECT_EQ(changes(), 1);
  window->done_event(0);
  EXPECT_EQ(picker->get_gui(), nullptr);

  // The picked blue of 0.5 is 127.5 of 255 and is cut to 127, hence the 7F at the end of the
  // expected colour.
  host.set_picked_color(1, 0, 0.5f);
  kt_find_widget(window, "GenericButton", "Use color picker")->kind();
  window->use_colorpicker->user_click();
  EXPECT_EQ(client->config.get_color(), 0xFF007F);
  EXPECT_EQ(sample_fill(window->sample), 0xFF007F);
}

TEST_F(SpillKeyWindowTest, UpdateGuiRewritesTheWindowUnderItsLock) {
  EXPECT_EQ(client->has_native_panel(), 0);  // set to the empty string
  host.set_default_keyframe("<COLORKEY_AVID TOLERANCE=\"44\"></COLORKEY_AVID>");
  int locks = window->get_lock_count();
  client->update_gui();
  EXPECT_EQ(window->tolerance.slider->get_value(), 44);
  // Exactly one more lock: the whole window is rewritten under a single lock and not widget by
  // widget.
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  // The window stays open while the switch is removed, so the next update_gui() has to decide by
  // the switch and not by whether a window exists.
  unsetenv("NRV_SPILLKEY_LEGACY_WINDOW");
  EXPECT_EQ(client->has_native_panel(), 1);
  host.set_default_keyframe("<COLORKEY_AVID TOLERANCE=\"55\"></COLORKEY_AVID>");
  client->update_gui();  // the panel is chosen, so the window is left alone
  EXPECT_EQ(window->tolerance.slider->get_value(), 44);
}

}  // namespace
