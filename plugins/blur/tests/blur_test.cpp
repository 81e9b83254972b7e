/*
 * Runs the blur plug-in inside a test host and checks its frames, its engines and its settings. A
 * typical test turns attributes into keyframe text, gives the host an input frame, calls process
 * and reads the output back pixel by pixel. The engines exist only after the first processed
 * frame, so tests that look into them process one first and set the processor count before it. The
 * vector passes are judged byte for byte against the strip-by-strip form, which serves as the
 * reference. The last group works on the client's config directly, through keyframes, named
 * parameters and the window, and expects these to agree.
 */
#include "blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "vectorforms.h"

// Factory handed to TestHost::create; the tests cast the client it yields to BlurMain to reach its
// config and engines.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Three-component and four-component models in 8-bit, 16-bit and float samples. The one-component
// models are left out here, and the lane tests that want them append them.
const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

// Attributes that are not named stay out of the tag, and reading such a tag keeps the value the
// config already had. On a fresh instance that means the default, so "RADIUS=\"6\"" alone blurs
// both directions and all components.
std::string keyframe(const std::string& attributes) {
  return "<BLUR " + attributes + "></BLUR>";
}

// The fixed default seed gives tests that name none the same argument to fill_pattern; the caller
// owns the frame.
std::unique_ptr<VFrame> pattern_frame(int w, int h, int model, uint32_t seed = 3) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  fill_pattern(frame.get(), seed);
  return frame;
}

// Runs one frame through a fresh instance with the keyframe text.
std::unique_ptr<VFrame> blurred(const VFrame* input, const std::string& attributes,
                                int processors = 1) {
  // A new host for each call, so neither settings nor engines carry over from an earlier blur. The
  // processor count comes before the first frame because the engines are made with that frame and
  // a later change does not alter their number.
  TestHost host;
  host.set_processors(processors);
  host.create(new_plugin);
  host.add_keyframe(0, keyframe(attributes).c_str());
  host.set_input(input);
  // The output has the size and colour model of the input, which lets callers compare the two with
  // equals.
  auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
  host.process(out.get(), 0);
  return out;
}

// The array starts at zero, so a component that get_pixel leaves unwritten reads as 0 and not as
// an indeterminate value. c must be 0 to 3.
double component(const VFrame* frame, int x, int y, int c) {
  double p[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, p);
  return p[c];
}

// Radii 50 and 100 exceed the 40x23 frame, so every pixel's blur reaches past the edges. An exact
// match shows that the edges do not darken the result and that the weights lose nothing to
// rounding, even for 17 and for the top value 255.
TEST(BlurFrames, UniformFramesKeepTheirValueAtEveryRadius) {
  const double values[4] = {200, 17, 255, 128};
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUVA8888}) {
    auto input = solid_frame(40, 23, model, values);
    for (int radius : {2, 5, 50, 100}) {
      SCOPED_TRACE(std::to_string(model) + " radius " + std::to_string(radius));
      auto out = blurred(input.get(), "RADIUS=\"" + std::to_string(radius) + "\"");
      EXPECT_EQ(max_difference(out.get(), input.get()), 0);
    }
  }
}

// Covers the settings that amount to no blur: radius 1, 0 and a negative one, and a real radius
// with both directions off.
TEST(BlurFrames, RadiusOneOrNoDirectionChangesNothing) {
  for (int model : kModels) {
    auto input = pattern_frame(17, 9, model);
    EXPECT_TRUE(blurred(input.get(), "RADIUS=\"1\"")->equals(input.get())) << model;
    EXPECT_TRUE(blurred(input.get(), "RADIUS=\"0\"")->equals(input.get())) << model;
    EXPECT_TRUE(blurred(input.get(), "RADIUS=\"-40\"")->equals(input.get())) << model;
    EXPECT_TRUE(blurred(input.get(), "RADIUS=\"9\" VERTICAL=\"0\" HORIZONTAL=\"0\"")
                    ->equals(input.get()))
        << model;
    // Radius 2 is the smallest that blurs. Without this check the equalities above would also hold
    // for a plug-in that just copied its input.
    EXPECT_FALSE(blurred(input.get(), "RADIUS=\"2\"")->equals(input.get())) << model;
  }
}

// The response to one bright sample in a dark float row: a Gaussian of
// sigma = radius / sqrt(2 ln 255), symmetric, with unit area.
TEST(BlurFrames, ImpulseResponseIsTheGaussian) {
  // With radius 10, sigma is 10 / sqrt(2 * 5.541) = 3.004, which makes the radius the distance
  // where the curve has fallen to 1/255 of its peak. The ends of the row lie 50 samples from the
  // centre, over 16 sigma, so no measurable part of the response is cut off.
  const int w = 101, centre = 50, radius = 10;
  VFrame input(w, 1, BC_RGB_FLOAT);
  // The row must be black before the one bright sample is set, as the sums below count every
  // sample in it.
  input.clear_frame();
  ((float*)input.get_row(0))[centre * 3] = 1.0f;
  auto out = blurred(&input, "RADIUS=\"10\" VERTICAL=\"0\"");
  const double sigma = radius / std::sqrt(2 * std::log(255.0));
  // The plain sum is the area under the response. The sum weighted by squared distance, divided by
  // the area, is the variance, and its root is compared with sigma.
  double sum = 0, second_moment = 0;
  for (int x = 0; x < w; x++) {
    const double v = component(out.get(), x, 0, 0);
    sum += v;
    second_moment += v * (x - centre) * (x - centre);
  }
  EXPECT_NEAR(sum, 1.0, 0.002);
  EXPECT_NEAR(std::sqrt(second_moment / sum), sigma, 0.02 * sigma);
  // Height of a unit-area Gaussian at its centre, here 1 / (2.5066 * 3.004) = 0.133. The 2 percent
  // tolerance leaves room for an approximated curve.
  const double peak = 1 / (std::sqrt(2 * M_PI) * sigma);
  EXPECT_NEAR(component(out.get(), centre, 0, 0), peak, 0.02 * peak);
  // Equal values on both sides show that the forward and the backward sums carry the same weight.
  // Twenty samples are more than 6 sigma, so this takes in practically the whole curve.
  for (int d = 1; d <= 20; d++)
    EXPECT_NEAR(component(out.get(), centre - d, 0, 0), component(out.get(), centre + d, 0, 0),
                1e-4)
        << d;
  // The other components of the row stayed black.
  EXPECT_EQ(component(out.get(), centre, 0, 1), 0);
}

// Compares a blur of the whole frame with blurs of single lines cut out of it. The match is exact,
// so any leak from a neighbouring row or column shows.
TEST(BlurFrames, EachDirectionKeepsToItsLines) {
  auto input = pattern_frame(31, 12, BC_RGBA8888);
  auto horizontal = blurred(input.get(), "RADIUS=\"6\" VERTICAL=\"0\"");
  auto vertical = blurred(input.get(), "RADIUS=\"6\" HORIZONTAL=\"0\"");
  // Row y of the horizontal blur is the blur of row y on its own; column x of
  // the vertical blur the blur of column x on its own.
  for (int y = 0; y < 12; y++) {
    // A frame of height 1 holding just row y. Its blur cannot have seen another row.
    VFrame row(31, 1, BC_RGBA8888);
    for (int x = 0; x < 31; x++) {
      double p[4];
      get_pixel(input.get(), x, y, p);
      set_pixel(&row, x, 0, p);
    }
    auto alone = blurred(&row, "RADIUS=\"6\" VERTICAL=\"0\"");
    for (int x = 0; x < 31; x++)
      for (int c = 0; c < 4; c++)
        ASSERT_EQ(component(horizontal.get(), x, y, c), component(alone.get(), x, 0, c));
  }
  // Samples columns 0, 5, 10 and so on up to 30, which includes both the first and the last of the
  // 31.
  for (int x = 0; x < 31; x += 5) {
    VFrame column(1, 12, BC_RGBA8888);
    for (int y = 0; y < 12; y++) {
      double p[4];
      get_pixel(input.get(), x, y, p);
      set_pixel(&column, 0, y, p);
    }
    auto alone = blurred(&column, "RADIUS=\"6\" HORIZONTAL=\"0\"");
    for (int y = 0; y < 12; y++)
      for (int c = 0; c < 4; c++)
        ASSERT_EQ(component(vertical.get(), x, y, c), component(alone.get(), 0, y, c));
  }
}

// Each case turns off one component and expects it to come through unchanged while its neighbour
// is still blurred.
TEST(BlurFrames, SwitchedOffComponentsKeepTheirValues) {
  struct Case {
    const char* attributes;
    // Index of the component that the attribute switches off. The letters stand for positions, so
    // R=0 keeps component 0 in the YUV models as well.
    int kept;
  } cases[] = {{"R=\"0\"", 0}, {"G=\"0\"", 1}, {"B=\"0\"", 2}, {"A=\"0\"", 3}};
  for (int model : {BC_RGBA8888, BC_YUVA16161616, BC_RGBA_FLOAT}) {
    auto input = pattern_frame(20, 14, model);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(model) + " " + c.attributes);
      auto out = blurred(input.get(), std::string("RADIUS=\"7\" ") + c.attributes);
      // Counts changes in the next component, wrapping from 3 to 0. It must end above zero, since
      // a frame that was not blurred at all would pass the check on the kept component.
      int changed = 0;
      for (int y = 0; y < 14; y++)
        for (int x = 0; x < 20; x++) {
          ASSERT_EQ(component(out.get(), x, y, c.kept), component(input.get(), x, y, c.kept));
          changed += component(out.get(), x, y, (c.kept + 1) % 4) !=
                     component(input.get(), x, y, (c.kept + 1) % 4);
        }
      EXPECT_GT(changed, 0);
    }
  }
}

// The input is uniform, so averaging alone would leave it as it is and the differences come from
// the clamp: 1.5 becomes 1, -0.25 becomes 0, and 0.5 stays within 0.001.
TEST(BlurFrames, FloatIsClampedToOne) {
  const double values[4] = {1.5, -0.25, 0.5, 1.0};
  auto input = solid_frame(12, 8, BC_RGBA_FLOAT, values);
  auto out = blurred(input.get(), "RADIUS=\"4\"");
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 12; x++) {
      ASSERT_EQ(component(out.get(), x, y, 0), 1.0);
      ASSERT_EQ(component(out.get(), x, y, 1), 0.0);
      ASSERT_NEAR(component(out.get(), x, y, 2), 0.5, 0.001);
    }
}

// With A_KEY set, the alpha of a pixel steers how far it is blurred. Running both directions at
// radius 8 leaves alpha at the model's maximum everywhere, while the vertical direction alone
// leaves alpha as it was.
TEST(BlurFrames, AlphaDeterminesRadius) {
  for (int model : {BC_RGBA8888, BC_YUVA16161616, BC_RGBA_FLOAT}) {
    SCOPED_TRACE(model);
    auto input = pattern_frame(24, 16, model);
    const double max = KT_CModels::calculate_max(model);
    auto both = blurred(input.get(), "RADIUS=\"8\" A_KEY=\"1\"");
    auto vertical_only = blurred(input.get(), "RADIUS=\"8\" A_KEY=\"1\" HORIZONTAL=\"0\"");
    int changed = 0;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 24; x++) {
        ASSERT_EQ(component(both.get(), x, y, 3), max);
        // The vertical pass reads alpha for its radii and leaves it.
        ASSERT_EQ(component(vertical_only.get(), x, y, 3), component(input.get(), x, y, 3));
        changed += component(both.get(), x, y, 0) != component(input.get(), x, y, 0);
      }
    EXPECT_GT(changed, 0);
    // Radius 1 still goes through the scaler: nearest both ways gives the
    // frame back.
    EXPECT_TRUE(blurred(input.get(), "RADIUS=\"1\" A_KEY=\"1\"")->equals(input.get()));
  }
  // Transparent pixels are blurred less than opaque ones.
  VFrame input(40, 1, BC_RGBA8888);
  // Component 0 alternates 0 and 255 from column to column, the finest detail a blur can flatten.
  // Alpha is 0 in columns 0 to 19 and 255 from 20 on, so one row holds a clear half and an opaque
  // half.
  for (int x = 0; x < 40; x++) {
    const double p[4] = {(double)(x % 2 ? 255 : 0), 0, 0, (double)(x < 20 ? 0 : 255)};
    set_pixel(&input, x, 0, p);
  }
  auto out = blurred(&input, "RADIUS=\"6\" A_KEY=\"1\" VERTICAL=\"0\"");
  // The input differs by 255 between columns 6 and 7, and likewise between 32 and 33. Both pairs
  // lie at least 12 columns from the join at 20, so each is judged within its own half.
  const double swing_clear = std::fabs(component(out.get(), 6, 0, 0) - component(out.get(), 7, 0, 0));
  const double swing_opaque =
      std::fabs(component(out.get(), 32, 0, 0) - component(out.get(), 33, 0, 0));
  // The margin of 20 levels keeps a mere rounding difference from passing as less blur.
  EXPECT_GT(swing_clear, swing_opaque + 20);
}

// Processor settings 0 and 8 give one engine and nine. Neither 53 nor 29 divides by nine, so the
// bands are uneven, and a line skipped or blurred from half-finished data at a band's border would
// break the equality.
TEST(BlurFrames, SameResultForAnyNumberOfEngines) {
  for (int model : {BC_RGBA8888, BC_RGB161616, BC_RGBA_FLOAT}) {
    auto input = pattern_frame(53, 29, model);
    // The keyed blur is listed separately because it goes through a scaled work frame, which is
    // also split among the engines.
    for (const char* attributes : {"RADIUS=\"9\"", "RADIUS=\"9\" A_KEY=\"1\""}) {
      auto one = blurred(input.get(), attributes, 0);
      auto nine = blurred(input.get(), attributes, 8);
      EXPECT_TRUE(one->equals(nine.get())) << model << " " << attributes;
    }
  }
}

// Band i runs from i * size / engines up to, but not including, (i + 1) * size / engines. For 10
// columns on 3 engines the borders are 0, 3, 6 and 10; for 7 rows they are 0, 2, 4 and 7. Each end
// is the next start, so no line is left out or done twice, and the last band takes the remainder.
TEST(BlurEngines, BandsSplitByIntegerDivision) {
  TestHost host;
  host.set_processors(2);
  BlurMain* blur = static_cast<BlurMain*>(host.create(new_plugin));
  auto input = pattern_frame(10, 7, BC_RGB888);
  host.set_input(input.get());
  VFrame out(10, 7, BC_RGB888);
  host.process(&out, 0);
  // Asserted, not just expected, because the loop below indexes the engines array by this count.
  // Two processors give three engines.
  ASSERT_EQ(blur->total_engines(), 3);
  const int columns[3][2] = {{0, 3}, {3, 6}, {6, 10}};
  const int rows[3][2] = {{0, 2}, {2, 4}, {4, 7}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(blur->engines[i]->start_column, columns[i][0]);
    EXPECT_EQ(blur->engines[i]->end_column, columns[i][1]);
    EXPECT_EQ(blur->engines[i]->start_row, rows[i][0]);
    EXPECT_EQ(blur->engines[i]->end_row, rows[i][1]);
  }
}

// The strips are sized from the first frame; a larger later frame (and its
// doubled work frame), and a raised processor setting, must stay inside the
// engines' buffers and array.
TEST(BlurEngines, LargerFramesAndMoreProcessorsLater) {
  // One host serves all three frames, since the point is what the engines keep from one frame to
  // the next.
  TestHost host;
  host.set_processors(1);
  BlurMain* blur = static_cast<BlurMain*>(host.create(new_plugin));
  // A keyframe at each position gives each of the three frames its own settings. Only the last
  // sets A_KEY, which brings in the doubled work frame.
  host.add_keyframe(0, keyframe("RADIUS=\"3\"").c_str());
  host.add_keyframe(1, keyframe("RADIUS=\"4\"").c_str());
  host.add_keyframe(2, keyframe("RADIUS=\"5\" A_KEY=\"1\"").c_str());
  auto small = pattern_frame(64, 32, BC_RGBA8888);
  host.set_input(small.get());
  VFrame small_out(64, 32, BC_RGBA8888);
  host.process(&small_out, 0);
  EXPECT_EQ(blur->total_engines(), 2);
  // 128 is twice the longer side of the 64x32 frame, so there is already room for a doubled work
  // frame although this one is not keyed.
  EXPECT_EQ(blur->engines[0]->get_size(), 128);

  // Raised after the engines exist. The count below stays at 2, so the array must be walked by the
  // number of engines made, not by the current processor setting.
  host.set_processors(7);
  auto large = pattern_frame(1920, 1080, BC_RGBA8888);
  host.set_input(large.get());
  VFrame large_out(1920, 1080, BC_RGBA8888);
  host.process(&large_out, 1);
  EXPECT_EQ(blur->total_engines(), 2);
  // The strips have to grow from 128 to at least the 1920 of the longer side before the passes
  // write into them.
  EXPECT_GE(blur->engines[0]->get_size(), 1920);
  EXPECT_FALSE(large_out.equals(large.get()));

  // A narrower frame whose doubled work frame is wider still.
  auto wide = pattern_frame(1100, 30, BC_RGBA8888);
  host.set_input(wide.get());
  VFrame wide_out(1100, 30, BC_RGBA8888);
  host.process(&wide_out, 2);
  // Doubling 1100 columns needs strips of 2200. This looks at the second engine, since each has
  // buffers of its own.
  EXPECT_GE(blur->engines[1]->get_size(), 2200);
  EXPECT_FALSE(wide_out.equals(wide.get()));
}

// Radii at and beyond the limits of an int, one that is no number and one far too large. Each must
// be brought into a usable range before it sizes a loop or enters the constants, with and without
// the keyed path.
TEST(BlurEngines, HostileKeyframesGiveFiniteOutput) {
  for (const char* radius : {"2147483647", "-2147483648", "999999999999", "nan", "1e30"}) {
    for (int model : {BC_RGBA_FLOAT, BC_RGBA8888}) {
      auto input = pattern_frame(30, 20, model);
      for (const char* a_key : {"0", "1"}) {
        auto out = blurred(input.get(), std::string("RADIUS=\"") + radius + "\" A_KEY=\"" + a_key + "\"");
        for (int y = 0; y < 20; y++)
          for (int x = 0; x < 30; x++)
            for (int c = 0; c < 4; c++) ASSERT_TRUE(std::isfinite(component(out.get(), x, y, c)));
      }
    }
  }
  // Float pixels that are no number or infinite come out inside 0..1.
  const double bad[4] = {NAN, INFINITY, -INFINITY, NAN};
  // Every pixel holds the same bad values, so no ordinary neighbour can hide them in the average.
  auto input = solid_frame(9, 9, BC_RGBA_FLOAT, bad);
  for (const char* attributes : {"RADIUS=\"5\"", "RADIUS=\"5\" A_KEY=\"1\""}) {
    auto out = blurred(input.get(), attributes);
    for (int c = 0; c < 4; c++) {
      const double v = component(out.get(), 4, 4, c);
      // Written as two comparisons so that NaN fails too: any comparison with NaN is false.
      EXPECT_TRUE(v >= 0 && v <= 1) << attributes << " " << c << " " << v;
    }
  }
}

// -- the 8-lane and 4-lane passes against the strip-by-strip form -----------------

// The vector forms a test compares with the strips (use_vector 1: the
// widest the processor has; 2: the 4-lane passes, where the processor has
// them, on processors with 8-lane ones too).
std::vector<int> vector_forms() {
  // Form 1 is listed on every processor, form 2 only where avx2_usable reports the 4-lane passes.
  std::vector<int> forms = {1};
  if (avx2_usable()) forms.push_back(2);
  return forms;
}

// One instance in the given form; each frame goes into an output frame whose
// rows are `padding` bytes longer than its pixels (padding bytes 0x5a).
class BlurInForm {
 public:
  // use_vector is set before the first frame. Apart from it, two instances built with the same
  // attributes and processors are alike, so a difference in their output comes from the form of
  // the passes.
  BlurInForm(const std::string& attributes, int use_vector, int processors) {
    host.set_processors(processors);
    static_cast<BlurMain*>(host.create(new_plugin))->use_vector = use_vector;
    host.add_keyframe(0, keyframe(attributes).c_str());
  }
  // May be called repeatedly with frames of different sizes; the engines stay with the host and
  // are reused.
  std::unique_ptr<VFrame> blur(const VFrame* input, int padding) {
    host.set_input(input);
    const int w = input->get_w(), h = input->get_h(), model = input->get_color_model();
    // Bytes of pixels in a row, without padding. Five pixels of BC_RGB888 take 15, so a padding of
    // 8 makes rows of 23 bytes.
    const long packed = (long)w * KT_CModels::calculate_pixelsize(model);
    auto out = std::make_unique<VFrame>(w, h, model, packed + padding);
    // The marks go in before the blur, so that a pass storing a whole register beyond the last
    // pixel overwrites some of them.
    for (int y = 0; y < h; y++) memset(out->get_row(y) + packed, 0x5a, padding);
    host.process(out.get(), 0);
    return out;
  }

 private:
  // Kept as a member so that the client, its keyframe and its grown engines live across calls to
  // blur.
  TestHost host;
};

// One-shot form for tests that need no second frame: the instance goes away and only the output
// remains.
std::unique_ptr<VFrame> blurred_in_form(const VFrame* input, const std::string& attributes,
                                        int use_vector, int processors, int padding) {
  return BlurInForm(attributes, use_vector, processors).blur(input, padding);
}

// Counts the padding bytes that no longer hold 0x5a. `padding` must be the value given to
// BlurInForm::blur, since it sets how far past the pixels each row is read; 0 gives 0.
int padding_changed(const VFrame* frame, int padding) {
  const long packed = (long)frame->get_w() * KT_CModels::calculate_pixelsize(frame->get_color_model());
  int changed = 0;
  for (int y = 0; y < frame->get_h(); y++)
    for (int i = 0; i < padding; i++) changed += frame->get_row(y)[packed + i] != 0x5a;
  return changed;
}

// The first differing component, as text, or "" where the frames are equal
// byte for byte.
std::string first_difference(const VFrame* a, const VFrame* b) {
  // Settles the usual case quickly; the search below only serves the failure message. It compares
  // bits with memcmp, so 0.0 and -0.0 count as different while two NaNs with the same bits count
  // as equal.
  if (a->equals(b)) return "";
  for (int y = 0; y < a->get_h(); y++)
    for (int x = 0; x < a->get_w(); x++) {
      double p[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0};
      get_pixel(a, x, y, p);
      get_pixel(b, x, y, q);
      for (int c = 0; c < 4; c++)
        if (memcmp(&p[c], &q[c], sizeof(double)))
          return "x " + std::to_string(x) + " y " + std::to_string(y) + " c " + std::to_string(c) +
                 ": " + std::to_string(p[c]) + " against " + std::to_string(q[c]);
    }
  // Reached when the frames are unequal although every component read through get_pixel matches.
  return "bytes differ";
}

// Sizes around the 8-lane steps and the 32-component vertical strips (and
// strips shorter than the recursion's four steps of history), settings that
// leave components or directions out, radii up to the engines' limit, and
// one or several engines.
TEST(BlurLanes, SameBytesAsTheStripByStripForm) {
  // The first size is 1x1, so the engines start with the smallest strips and must grow for the
  // later frames.
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {1, 13}, {13, 1}, {2, 3}, {4, 5}, {5, 4}, {15, 7}, {16, 6}, {17, 9},
               {31, 5}, {33, 8}, {8, 33}, {11, 17}, {9, 16}};
  // The processor settings give one, three, four and two engines. With four engines and one row,
  // integer division puts the borders at 0, 0, 0, 0 and 1, so three engines have an empty band and
  // must cope with it.
  const struct {
    const char* attributes;
    int processors;
  } settings[] = {{"RADIUS=\"5\"", 0},
                  {"RADIUS=\"2\" VERTICAL=\"0\"", 0},
                  {"RADIUS=\"9\" HORIZONTAL=\"0\"", 2},
                  {"RADIUS=\"37\" R=\"0\" B=\"0\"", 3},
                  {"RADIUS=\"3\" G=\"0\" A=\"0\"", 0},
                  {"RADIUS=\"1000\"", 1}};
  // One instance of each form takes every size in turn, its engines sized
  // from the first frame and grown for later ones; the one-component models
  // too, whose rows the horizontal passes take more of side by side.
  std::vector<int> models(std::begin(kModels), std::end(kModels));
  for (int one : {BC_A8, BC_GREY8, BC_A_FLOAT}) models.push_back(one);
  for (int form : vector_forms())
  for (int model : models)
    for (const auto& setting : settings) {
      // Both instances take the same sizes in the same order, so their engines go through the same
      // growth and only the form differs.
      BlurInForm lanes(setting.attributes, form, setting.processors);
      BlurInForm strips(setting.attributes, 0, setting.processors);
      for (const auto& size : sizes) {
        // Whole components of every model: 16-bit and float rows stay aligned.
        const int padding = (size.w + size.h) % 3 * 8;
        // Padding cycles through 0, 8 and 16 bytes: 4x5 gives 9 % 3 = 0 and none, 15x7 gives 22 %
        // 3 = 1 and 8, 1x1 gives 16. Row ends thus fall at different distances from the next row.
        SCOPED_TRACE("form " + std::to_string(form) + " " + std::to_string(model) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " " + setting.attributes + " padding " +
                     std::to_string(padding));
        VFrame input(size.w, size.h, model);
        fill_noise(&input, (uint32_t)(size.w * 31 + size.h));
        auto by_lanes = lanes.blur(&input, padding);
        auto by_strips = strips.blur(&input, padding);
        ASSERT_EQ(first_difference(by_lanes.get(), by_strips.get()), "");
        ASSERT_EQ(padding_changed(by_lanes.get(), padding), 0);
      }
    }
}

// Pixels of three samples, which the 4-lane horizontal pass takes four rows
// a pixel at a time by whole registers (all but a row's last pixel, and
// where every component is blurred): every width to 40 and a row of 1920,
// heights that leave one to three rows after the last four, components
// switched off, on one engine and on three.
TEST(BlurLanes, RowsOfThreeSamplesAtEveryWidth) {
  if (!avx2_usable()) GTEST_SKIP() << "no 4-lane passes on this processor";
  // The first setting leaves the horizontal pass alone, the second adds the vertical one on three
  // engines, and the third switches a component off, which takes the rows away from the
  // whole-register path.
  const struct {
    const char* attributes;
    int processors;
  } settings[] = {{"RADIUS=\"4\" VERTICAL=\"0\"", 0}, {"RADIUS=\"7\"", 2}, {"RADIUS=\"3\" G=\"0\"", 0}};
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  for (int model : {BC_RGB888, BC_YUV888, BC_RGB_FLOAT, BC_YUV161616})
    for (const auto& setting : settings) {
      BlurInForm lanes(setting.attributes, 2, setting.processors);
      BlurInForm strips(setting.attributes, 0, setting.processors);
      for (int w : widths) {
        // Heights of 5, 6 and 7: one group of four rows, then one, two or three left over. Width 9
        // gives 5, width 10 gives 6, width 11 gives 7.
        const int h = 5 + w % 3;
        // Odd widths get 8 bytes of padding and even ones none, so both packed and padded rows are
        // written.
        const int padding = w % 2 * 8;
        SCOPED_TRACE(std::to_string(model) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                     setting.attributes);
        VFrame input(w, h, model);
        fill_noise(&input, (uint32_t)(w * 7 + model));
        auto by_lanes = lanes.blur(&input, padding);
        auto by_strips = strips.blur(&input, padding);
        ASSERT_EQ(first_difference(by_lanes.get(), by_strips.get()), "");
        ASSERT_EQ(padding_changed(by_lanes.get(), padding), 0);
      }
    }
}

// The held sums themselves, before they are rounded to a frame's
// components, where the smallest difference in the order of the operations
// shows: the 8-lane and 4-lane passes against blur_strip, strip by strip.
TEST(BlurLanes, SameSumsAsBlurStrip) {
  // This frame is processed only to make an engine with its buffers. Afterwards the test drives
  // that engine directly, from its own thread.
  TestHost host;
  host.set_processors(0);
  BlurMain* blur = static_cast<BlurMain*>(host.create(new_plugin));
  auto frame = pattern_frame(200, 200, BC_RGBA_FLOAT);
  host.set_input(frame.get());
  VFrame out_frame(200, 200, BC_RGBA_FLOAT);
  host.process(&out_frame, 0);
  BlurEngine* engine = blur->engines[0];
  // The largest case has 300 steps, and strip_in, strip_out and both accumulators are indexed up
  // to that count.
  ASSERT_GE(engine->get_size(), 300);

  const double far[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, -0.0, 1e-310, -3.0, 40.0};
  // count is the number of steps along a strip and lanes the number of strips held side by side.
  // Counts from 1 to 6 surround the four steps of history the recursion needs, and the fractional
  // radius 2.5 reaches constants that a whole setting would not.
  const struct {
    double radius;
    int count, lanes;
    double max;  // 0: float inputs
  } cases[] = {{2, 1, 8, 255},     {5, 2, 16, 255},   {5, 3, 24, 65535}, {3, 4, 32, 255},
               {9, 5, 8, 0},       {4, 6, 32, 255},   {7, 9, 24, 0},     {37, 17, 32, 65535},
               {100, 40, 16, 255}, {2.5, 33, 32, 0},  {1000, 300, 32, 255},
               {11, 300, 24, 0},   {6, 299, 8, 65535}, {1, 12, 32, 0}};
  std::mt19937 random(5);
  // quad 1: the 4-lane passes, on half as many lanes.
  bool ran = false;
  // With quad set, the lane counts 8, 16, 24 and 32 become 4, 8, 12 and 16, which keeps them
  // multiples of the narrower step.
  for (int quad : {0, 1})
  for (const auto& c : cases) {
    // -1: far values only among the first four steps, which the forward sum
    // takes with every term in any case.
    for (int far_one_in : {0, 40, 3, -1}) {
      // Whole-number cases take no far values, so one round, with far_one_in 0, is enough for
      // them.
      if (c.max && far_one_in) continue;
      const int lanes = quad ? c.lanes / 2 : c.lanes;
      SCOPED_TRACE("radius " + std::to_string(c.radius) + " count " + std::to_string(c.count) +
                   " lanes " + std::to_string(lanes) + " max " + std::to_string(c.max) +
                   " far " + std::to_string(far_one_in) + " quad " + std::to_string(quad));
      const long n = (long)c.count * lanes;
      // Step i of lane k sits at i * lanes + k in both arrays. The output starts at -1 so that an
      // element never written stands out.
      std::vector<double> in(n), out(n, -1);
      for (long i = 0; i < n; i++) {
        // Stepping back by `lanes` reaches the previous step of the same lane, so about one value
        // in three repeats its predecessor. The first step has none, hence the test on i.
        if (c.max) {
          // Whole numbers, in runs of equal ones now and then.
          in[i] = i >= lanes && random() % 3 == 0 ? in[i - lanes]
                                                    : (double)(random() % ((long)c.max + 1));
        } else if (far_one_in < 0 ? i < 4L * lanes && random() % 3 == 0
                                  : far_one_in && random() % far_one_in == 0) {
          in[i] = far[random() % (sizeof(far) / sizeof(far[0]))];
        } else {
          // The range goes half a unit past 0 and 1 on each side, so sums outside the clamp range
          // occur without extreme values.
          in[i] = std::uniform_real_distribution<double>(-0.5, 1.5)(random);
        }
      }
      // Both sets of constants and max_value must be in place before either form runs; the
      // reference below uses the same ones, so the radius is set just once per round.
      engine->reconfigure(&engine->forward_constants, c.radius);
      engine->reconfigure(&engine->backward_constants, c.radius);
      engine->max_value = c.max ? c.max : 1.0;
      // A false return means the processor lacks this form, and the round is skipped without a
      // failure.
      if (!engine->sums_side_by_side(in.data(), out.data(), c.count, lanes, c.max != 0, quad))
        continue;
      ran = true;
      // blur_strip takes the four components of a pixel: four lanes at a time.
      for (int q = 0; q < lanes / 4; q++) {
        // Each group of four lanes starts with cleared accumulators, so sums from the group before
        // cannot enter the reference.
        std::fill(engine->forward_acc, engine->forward_acc + c.count, pixel_f{});
        std::fill(engine->backward_acc, engine->backward_acc + c.count, pixel_f{});
        for (int i = 0; i < c.count; i++)
          for (int k = 0; k < 4; k++) engine->strip_in[i].c[k] = in[(long)i * lanes + 4 * q + k];
        int count = c.count;
        engine->blur_strip4(count);
        for (int i = 0; i < c.count; i++)
          for (int k = 0; k < 4; k++) {
            // With 16 lanes, step 3 of group 2 and component 1 is element 3 * 16 + 8 + 1 = 57,
            // which is lane 9.
            const double want = engine->strip_out[i].c[k], got = out[(long)i * lanes + 4 * q + k];
            // Compares bits, because == would reject equal NaNs and let a lost sign of zero
            // through.
            ASSERT_EQ(memcmp(&want, &got, sizeof(double)), 0)
                << "step " << i << " lane " << 4 * q + k << ": " << got << " against " << want;
          }
      }
    }
  }
  // Reports a skip when no round ran at all, so that an empty run does not look like a pass.
  if (!ran) GTEST_SKIP() << "no 8-lane or 4-lane passes on this processor";
}

// Every 8-bit value and pair of values, and float values far outside 0..1:
// no numbers and infinities (which spread along their strips), huge and
// negative values, negative zero and values below the float's normal range.
TEST(BlurLanes, SameBytesForEveryByteAndFarFloats) {
  const float far[] = {NAN, INFINITY, -INFINITY, 3e38f, -3e38f, -0.0f, 1e-41f, -7.5f, 2.0f};
  // far_one_in sets how rare the far values are. They are sparse in most cases because one NaN
  // spoils the strip it is in: 33x31 pixels of three samples at one in 600 is about five. The 9x9
  // case is crowded on purpose, and 0 means none.
  const struct {
    int model, w, h, far_one_in;
    const char* attributes;
  } cases[] = {{BC_RGBA8888, 256, 512, 0, "RADIUS=\"4\""},
               {BC_YUV888, 256, 512, 0, "RADIUS=\"11\" G=\"0\""},
               {BC_RGB_FLOAT, 33, 31, 600, "RADIUS=\"6\""},
               {BC_RGBA_FLOAT, 17, 40, 900, "RADIUS=\"3\" A=\"0\""},
               {BC_RGBA_FLOAT, 40, 17, 900, "RADIUS=\"8\" HORIZONTAL=\"0\""},
               {BC_RGBA_FLOAT, 9, 9, 5, "RADIUS=\"5\""},
               {BC_RGB_FLOAT, 7, 19, 0, "RADIUS=\"20\""}};
  for (int form : vector_forms())
  for (const auto& c : cases) {
    SCOPED_TRACE("form " + std::to_string(form) + " " + std::to_string(c.model) + " " + c.attributes);
    VFrame input(c.w, c.h, c.model);
    // Float frames get noise, with the far values mixed in when far_one_in is set; otherwise their
    // count is passed as 0. Integer frames get the pairs of byte values.
    if (KT_CModels::is_float(c.model))
      fill_noise(&input, 7, far, c.far_one_in ? (int)(sizeof(far) / sizeof(far[0])) : 0,
                 c.far_one_in ? c.far_one_in : 4);
    else
      fill_every_pair(&input);
    auto lanes = blurred_in_form(&input, c.attributes, form, 0, 0);
    auto strips = blurred_in_form(&input, c.attributes, 0, 0, 0);
    EXPECT_EQ(first_difference(lanes.get(), strips.get()), "");
  }
}

// -- settings ---------------------------------------------------------------------

class BlurSettings : public ::testing::Test {
 protected:
  // Each test gets a new fixture and so a client with default settings. Nothing here deletes blur;
  // it is used only while host exists.
  void SetUp() override { blur = static_cast<BlurMain*>(host.create(new_plugin)); }
  TestHost host;
  BlurMain* blur = nullptr;
};

TEST_F(BlurSettings, KeyframeTextInAttributeOrder) {
  // Three values that differ from the defaults, so the text shows that they are really written and
  // the later reset really loses them.
  blur->config.radius = 12;
  blur->config.g = 0;
  blur->config.a_key = 1;
  KeyFrame* k = host.add_keyframe(0, "");
  blur->save_data(k);
  EXPECT_STREQ(k->get_data(),
               "<BLUR VERTICAL=\"1\" HORIZONTAL=\"1\" RADIUS=\"12\" R=\"1\" G=\"0\" B=\"1\" "
               "A=\"1\" A_KEY=\"1\"></BLUR>\n");
  // Round trip: keep a copy, reset the config, read the text back, and the two must be equivalent.
  BlurConfig saved;
  saved.copy_from(blur->config);
  blur->config.reset(0);
  blur->read_data(k);
  EXPECT_TRUE(blur->config.equivalent(saved));
  // A missing attribute keeps the value it had; a later tag overrides.
  k->set_data("<BLUR G=\"1\"></BLUR><OTHER RADIUS=\"99\"></OTHER><BLUR VERTICAL=\"0\"></BLUR>");
  blur->read_data(k);
  // The radius is still 12: neither BLUR tag names it, and the 99 belongs to a tag of another
  // name. G comes from the first BLUR tag and VERTICAL from the second, so every BLUR tag in the
  // text is applied.
  EXPECT_EQ(blur->config.radius, 12);
  EXPECT_EQ(blur->config.g, 1);
  EXPECT_EQ(blur->config.vertical, 0);
}

TEST_F(BlurSettings, RadiusIsRoundedBetweenKeyframesSwitchesFollowTheFirst) {
  host.add_keyframe(0, keyframe("RADIUS=\"4\" R=\"0\"").c_str());
  host.add_keyframe(10, keyframe("RADIUS=\"9\" R=\"1\" A_KEY=\"1\"").c_str());
  auto input = pattern_frame(8, 8, BC_RGB888);
  host.set_input(input.get());
  VFrame out(8, 8, BC_RGB888);
  // The radius runs from 4 to 9 over ten positions, half a unit each. Position 3 gives 5.5 and
  // rounds to 6, position 5 gives 6.5 and rounds to 7, position 9 gives 8.5 and rounds to 9;
  // cutting off the fraction would give 5, 6 and 8.
  struct {
    int64 position;
    int radius;
  } cases[] = {{0, 4}, {3, 6}, {2, 5}, {5, 7}, {9, 9}};
  for (const auto& c : cases) {
    // Processing a frame is what loads the interpolated settings into the config. The positions
    // jump back from 3 to 2, so the result must depend on the position and not on the frame
    // before.
    host.process(&out, c.position);
    EXPECT_EQ(blur->config.radius, c.radius) << c.position;
    // The switches hold the first keyframe's values right up to position 9; they are neither
    // blended nor taken from the nearer keyframe.
    EXPECT_EQ(blur->config.r, 0);
    EXPECT_EQ(blur->config.a_key, 0);
  }
}

TEST_F(BlurSettings, SetByName) {
  std::string error;
  struct {
    const char* value;
    int radius;
  } radii[] = {{"250", 100}, {"-3", 0}, {"7.9", 7}, {"abc", 0}, {"nan", 0}, {"42", 42}};
  for (const auto& c : radii) {
    ASSERT_EQ(blur->set_param("radius", c.value, error), 0);
    EXPECT_EQ(blur->config.radius, c.radius) << c.value;
  }
  struct {
    const char* name;
    int* field;
  } switches[] = {{"horizontal", &blur->config.horizontal}, {"vertical", &blur->config.vertical},
                  {"r", &blur->config.r}, {"g", &blur->config.g}, {"b", &blur->config.b},
                  {"a", &blur->config.a}};
  // Switch text is matched by exact case: "false" turns a switch off, but "False" is not
  // recognised as an off word and turns it on, as "2" and "yes" do.
  struct {
    const char* value;
    int on;
  } texts[] = {{"off", 0}, {"False", 1}, {"", 0}, {"2", 1}, {"false", 0}, {"no", 0}, {"0", 0},
               {"yes", 1}};
  for (const auto& s : switches)
    for (const auto& t : texts) {
      ASSERT_EQ(blur->set_param(s.name, t.value, error), 0);
      EXPECT_EQ(*s.field, t.on) << s.name << "=" << t.value;
    }
  BlurConfig before;
  before.copy_from(blur->config);
  // Names are matched by exact case as well. a_key is a keyframe attribute but cannot be set by
  // name. An unknown name returns -1, fills in the message and leaves the config alone.
  for (const char* name : {"a_key", "Radius", "R", "radii"}) {
    error.clear();
    EXPECT_EQ(blur->set_param(name, "1", error), -1);
    EXPECT_EQ(error, std::string("Blur: unknown parameter '") + name + "'");
    EXPECT_TRUE(blur->config.equivalent(before));
  }
  // Changed first so that the reset has something to undo. The reset covers a_key too, though
  // set_param cannot reach it by name, and it ignores the value text.
  blur->config.a_key = 1;
  EXPECT_EQ(blur->set_param("reset", "ignored", error), 0);
  BlurConfig defaults;
  EXPECT_TRUE(blur->config.equivalent(defaults));
}

TEST_F(BlurSettings, DescribedParametersAndControls) {
  // The arguments run radius, vertical, horizontal, r, g, b, a and then the YUV flag, while the
  // described list puts horizontal before vertical. The differing values 1 and 0 for the two
  // directions would expose a swap.
  PluginParamSet set = blur_describe(7, 1, 0, 1, 0, 1, 0, 1, nullptr);
  ASSERT_EQ(set.params.size(), 7u);
  EXPECT_EQ(set.params[0].name, "radius");
  EXPECT_EQ(set.params[0].type, "float");
  EXPECT_EQ(set.params[0].value, "7");
  EXPECT_EQ(set.params[0].default_value, "5");
  EXPECT_EQ(set.params[0].min, 0);
  EXPECT_EQ(set.params[0].max, 100);
  const char* names[] = {"radius", "horizontal", "vertical", "r", "g", "b", "a"};
  const char* labels[] = {"Radius", "Horizontal", "Vertical", "Luma", "Cb", "Cr", "Alpha"};
  const char* values[] = {"7", "0", "1", "1", "0", "1", "0"};
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(set.params[i].name, names[i]);
    EXPECT_EQ(set.params[i].label, labels[i]);
    EXPECT_EQ(set.params[i].value, values[i]) << names[i];
    if (i) {
      EXPECT_EQ(set.params[i].type, "bool");
      EXPECT_EQ(set.params[i].default_value, "1");
    }
  }
  // With the flag at 0 the same parameter is labelled Red; its name stays "r" either way.
  EXPECT_EQ(blur_describe(7, 1, 0, 1, 0, 1, 0, 0, nullptr).params[3].label, "Red");
  const struct {
    const char *kind, *label, *group, *param, *hints;
  } controls[] = {
      {"slider", "Radius", "Radius", "radius", "decimals=0;step=1"},
      {"checkbox", "Horizontal", "Direction", "horizontal", ""},
      {"checkbox", "Vertical", "Direction", "vertical", ""},
      {"checkbox", "Luma", "Channel", "r", ""},
      {"checkbox", "Cb", "Channel", "g", ""},
      {"checkbox", "Cr", "Channel", "b", ""},
      {"checkbox", "Alpha", "Channel", "a", ""},
      {"action", "Reset", "", "reset", ""},
  };
  // One control for each of the seven parameters, plus the Reset action, whose name is not in the
  // parameter list.
  ASSERT_EQ(set.controls.size(), 8u);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(set.controls[i].kind, controls[i].kind);
    EXPECT_EQ(set.controls[i].label, controls[i].label);
    EXPECT_EQ(set.controls[i].group, controls[i].group);
    ASSERT_EQ(set.controls[i].params.size(), 1u);
    EXPECT_EQ(set.controls[i].params[0], controls[i].param);
    EXPECT_EQ(set.controls[i].hints, controls[i].hints);
  }
  // The client's own description replaces what the set held.
  PluginParamSet held;
  // An entry from elsewhere, which must be gone after the call: the size below is 7, not 8.
  held.params.push_back(PluginParamDesc::number("old", "Old", 1, 0, 1, 0));
  EXPECT_EQ(blur->describe_params(held), 1);
  EXPECT_EQ(held.params.size(), 7u);
  EXPECT_EQ(held.params[0].value, "5");
}

TEST_F(BlurSettings, WindowShowsAndResets) {
  // Set before the window opens, so the widgets must take their first values from the config.
  blur->config.radius = 30;
  blur->config.horizontal = 0;
  blur->config.a_key = 1;
  BlurWindow* window = static_cast<BlurWindow*>(host.open_window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_w(), kt_xs(420));
  EXPECT_EQ(window->get_h(), kt_ys(250));
  // The alpha key box exists but is hidden and disabled, even though a_key is 1 at this point.
  EXPECT_TRUE(window->a_key->is_hidden());
  EXPECT_FALSE(window->a_key->is_enabled());
  EXPECT_EQ(window->radius_slider->get_value(), 30);
  EXPECT_EQ(window->horizontal->get_value(), 0);
  const char* captions[] = {"Red", "Green", "Blue", "Alpha"};
  KT_CheckBox* boxes[] = {window->r, window->g, window->b, window->a};
  for (int i = 0; i < 4; i++) EXPECT_EQ(boxes[i]->label(), captions[i]);
  // The four component boxes stand in equal columns between two margins. At unscaled sizes a
  // column is (420 - 20) / 4 = 100 wide.
  EXPECT_EQ(window->g->get_x() - window->r->get_x(), (window->get_w() - 2 * kt_xs(10)) / 4);

  // Typed text goes through the same limit of 100, and the slider follows the limited value, not
  // the typed one.
  window->radius_text->user_type("250");
  EXPECT_EQ(blur->config.radius, 100);
  EXPECT_EQ(window->radius_slider->get_value(), 100);
  window->radius_slider->user_move((int64)12);
  EXPECT_EQ(blur->config.radius, 12);

  // Clears the radius alone, back to 5. This comes before the full reset because the other two
  // settings must still hold their changed values for the check to mean anything.
  window->radius_clr->user_click();
  EXPECT_EQ(blur->config.radius, 5);
  EXPECT_EQ(blur->config.horizontal, 0);
  EXPECT_EQ(blur->config.a_key, 1);
  // The full reset also restores a_key, which the user cannot reach in the window, and refreshes
  // the widgets.
  window->reset->user_click();
  BlurConfig defaults;
  EXPECT_TRUE(blur->config.equivalent(defaults));
  EXPECT_EQ(window->horizontal->get_value(), 1);

  // set_param rewrites the open window.
  std::string error;
  blur->set_param("vertical", "off", error);
  EXPECT_EQ(window->vertical->get_value(), 0);
}

}  // namespace
