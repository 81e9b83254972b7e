/*
 * Tests the unsharp mask from the inside out: the kernel and line blur, whole frames run through a
 * test host, the row routines, then the settings and the window. Frame results are held against a
 * double-precision reference, known values or a second run of the plug-in. The row tests switch
 * the global unsharp_vector_rows between the per-sample form, 0, and the vector forms, and ask for
 * the same bits. They set it back to 1 before they check a vector result, so a failed check does
 * not change the form that later tests run with.
 */
#include "unsharp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "vectorforms.h"

// Declared at global scope so that it names the plug-in's own factory, which the tests hand to
// TestHost::create().
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

// An attribute that is left out does not appear in the text at all, and read_data() then keeps the
// value the config already has.
std::string keyframe(const std::string& attributes) {
  return "<UNSHARP " + attributes + "></UNSHARP>";
}

std::unique_ptr<VFrame> pattern_frame(int w, int h, int model, uint32_t seed = 9) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  fill_pattern(frame.get(), seed);
  return frame;
}

// Each call makes a host and plug-in of its own, so no setting carries over from one run to the
// next. The output has the input's size and model, which lets callers use equals() on the two.
std::unique_ptr<VFrame> unsharpened(const VFrame* input, const std::string& attributes,
                                    int processors = 1) {
  TestHost host;
  host.set_processors(processors);
  host.create(new_plugin);
  host.add_keyframe(0, keyframe(attributes).c_str());
  host.set_input(input);
  auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
  host.process(out.get(), 0);
  return out;
}

// c must be under 4, the size of the pixel buffer; callers stay below the model's number of
// components.
double component(const VFrame* frame, int x, int y, int c) {
  double p[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, p);
  return p[c];
}

// The blurred value of every sample: the weighted mean over the kernel taps
// that fall inside the frame, along the rows and then the columns, in double.
std::vector<double> reference_blur(const VFrame* frame, double radius) {
  std::vector<double> kernel;
  // The kernel has an odd length with its centre at m: 9 taps give m = 4, and tap k + m belongs to
  // the sample k places away.
  const int length = unsharp_kernel(radius, kernel), m = length / 2;
  const int w = frame->get_w(), h = frame->get_h(), n = KT_CModels::components(frame->get_color_model());
  std::vector<double> rows(w * h * n), out(w * h * n);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++) {
        // Dividing by the weight of the taps used keeps edges from darkening: a flat row of 77
        // gives 77 * weight / weight at x = 0 too, where about half the taps are missing. The
        // centre tap is always inside.
        double sum = 0, weight = 0;
        for (int k = -m; k <= m; k++)
          if (x + k >= 0 && x + k < w) {
            sum += kernel[k + m] * component(frame, x + k, y, c);
            weight += kernel[k + m];
          }
        rows[(y * w + x) * n + c] = sum / weight;
      }
  // The columns are taken from rows, the result of the first pass, and go into a separate array,
  // so no sample is read after it has been blurred down its column.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++) {
        double sum = 0, weight = 0;
        for (int k = -m; k <= m; k++)
          if (y + k >= 0 && y + k < h) {
            sum += kernel[k + m] * rows[((y + k) * w + x) * n + c];
            weight += kernel[k + m];
          }
        out[(y * w + x) * n + c] = sum / weight;
      }
  return out;
}

// Checks every sample of an 8-bit result against v + amount * (v - blurred),
// zero where twice the difference is under the threshold, clamped.  Samples
// within a hair of the threshold or of a whole number are skipped: the
// plug-in's single precision may fall either side.
void expect_reference_8bit(const VFrame* input, const VFrame* out, double radius, double amount,
                           int threshold, int* changed = nullptr) {
  // The reference is worked out from the input alone, so both frames must have the same size and
  // model. The formula below is for 8-bit models only, as 255 is written into it.
  const std::vector<double> blurred = reference_blur(input, radius);
  const int w = input->get_w(), h = input->get_h(), n = KT_CModels::components(input->get_color_model());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++) {
        const double v = component(input, x, y, c);
        double d = v - blurred[(y * w + x) * n + c];
        // With a threshold of 0 this also passes over samples whose difference is under 0.005.
        if (std::fabs(std::fabs(2 * d) - threshold) < 0.01) continue;
        if (std::fabs(2 * d) < threshold) d = 0;
        const double r = v + amount * d;
        if (std::fabs(r - std::round(r)) < 0.01) continue;
        // The result is cut, not rounded: 140.7 becomes 140. That is why values near a whole
        // number are left out above, as 99.999 would give 99 and 100.001 would give 100.
        const double expected = r < 0 ? 0 : (r > 255 ? 255 : std::trunc(r));
        const double got = component(out, x, y, c);
        // A failed ASSERT leaves this helper only; the calling test carries on with its next line.
        ASSERT_EQ(got, expected) << x << "," << y << " " << c << " d " << d;
        // Adds to the caller's count, so the caller has to start it at 0. Samples passed over
        // above are not counted.
        if (changed) *changed += got != v;
      }
}

TEST(UnsharpKernel, LengthsAndWeights) {
  struct {
    double radius;
    // These lengths fit 4 * radius + 5 with any fraction dropped: 0.1 gives 5, 1 gives 9 and 120
    // gives 485. The sign of the radius has no effect, so -5 gives the 25 taps of 5.
    int length;
  } cases[] = {{0.1, 5}, {1, 9}, {5, 25}, {10, 45}, {120, 485}, {-5, 25}};
  std::vector<double> kernel;
  for (const auto& c : cases) {
    const int length = unsharp_kernel(c.radius, kernel);
    EXPECT_EQ(length, c.length) << c.radius;
    double sum = 0;
    for (int i = 0; i < length; i++) {
      sum += kernel[i];
      // Mirrored taps must be equal to the last bit, not just close.
      EXPECT_EQ(kernel[i], kernel[length - 1 - i]);
    }
    EXPECT_NEAR(sum, 1, 1e-12);
  }
  // Tap 12 is the centre of 25, so taps 11 and 13 are its two neighbours and share one value.
  ASSERT_EQ(unsharp_kernel(5, kernel), 25);
  EXPECT_NEAR(kernel[12], 0.068767, 5e-7);
  EXPECT_NEAR(kernel[13], 0.068751, 5e-7);
  EXPECT_NEAR(kernel[11], 0.068751, 5e-7);
}

TEST(UnsharpKernel, LineShorterThanKernel) {
  std::vector<double> kernel;
  // 485 taps reach 242 samples to each side, so on a line of 320 no position has all its taps on
  // the line. Every output depends on the division by the weight that is left.
  const int length = unsharp_kernel(120, kernel), m = length / 2;
  const int n = 320;
  std::vector<float> flat(n * 3, 77.0f), out(n * 3);
  // The last two arguments are pixels and samples per pixel: 320 pixels of 3 make the 960 floats.
  blur_pixels(kernel.data(), length, flat.data(), out.data(), n, 3);
  for (float v : out) ASSERT_FLOAT_EQ(v, 77.0f);
  // One bright sample: each output is that sample's tap at its distance,
  // divided by the taps that fall on the line.
  std::vector<float> spot(n, 0.0f), result(n);
  spot[100] = 1.0f;
  blur_pixels(kernel.data(), length, spot.data(), result.data(), n, 1);
  // Both ends, the spot itself and two places between. All lie within 242 of the spot, so the tap
  // index stays inside the kernel: at p = 319 it is 100 - 319 + 242 = 23.
  for (int p : {0, 50, 100, 219, 319}) {
    double weight = 0;
    // Adds up the taps that land on the line. For p = 319 those are the ones for j = 77 to 319.
    for (int j = 0; j < n; j++)
      if (std::abs(j - p) <= m) weight += kernel[j - p + m];
    EXPECT_NEAR(result[p], kernel[100 - p + m] / weight, 1e-6) << p;
  }
}

TEST(UnsharpFrames, AmountZeroAndFlatFramesUnchanged) {
  const double values[4] = {0.25, 0.5, 0.75, 1.0};
  for (int model : kModels) {
    auto input = pattern_frame(21, 13, model);
    EXPECT_TRUE(unsharpened(input.get(), "AMOUNT=\"0\" RADIUS=\"3\"")->equals(input.get())) << model;
    // Integer models are scaled to their largest value and float ones to 1, so the same four
    // fractions serve every model.
    const double max = KT_CModels::is_float(model) ? 1 : KT_CModels::calculate_max(model);
    const double scaled[4] = {values[0] * max, values[1] * max, values[2] * max, max};
    auto flat = solid_frame(21, 13, model, scaled);
    // One very short kernel and one that is wider than the frame. On a flat frame the difference
    // has to vanish: if the blur fell slightly to one side, the amount would enlarge the error and
    // cutting to an integer could lower a sample by one.
    for (const char* attributes : {"AMOUNT=\"5\" RADIUS=\"0.1\"", "AMOUNT=\"2\" RADIUS=\"40\""})
      EXPECT_TRUE(unsharpened(flat.get(), attributes)->equals(flat.get())) << model << attributes;
  }
}

TEST(UnsharpFrames, AgainstTheReferenceWithAndWithoutThreshold) {
  for (int model : {BC_RGBA8888, BC_YUV888}) {
    auto input = pattern_frame(24, 19, model);
    auto plain = unsharpened(input.get(), "RADIUS=\"2\" AMOUNT=\"0.7\" THRESHOLD=\"0\"", 4);
    expect_reference_8bit(input.get(), plain.get(), 2, 0.7, 0);
    // At threshold 255 a sample changes only if its difference is at least 127.5. The count proves
    // that the pattern holds such samples; without it the check could pass on a plug-in that
    // changes nothing.
    int changed = 0;
    auto thresholded = unsharpened(input.get(), "RADIUS=\"2\" AMOUNT=\"0.7\" THRESHOLD=\"255\"", 4);
    expect_reference_8bit(input.get(), thresholded.get(), 2, 0.7, 255, &changed);
    EXPECT_GT(changed, 0);
  }
  // The kernel is wider than the frame (485 taps on 40 pixels).
  auto narrow = pattern_frame(40, 6, BC_RGB888);
  // The temporary frame lives until the end of the full expression, so the pointer from get()
  // stays valid during the call.
  expect_reference_8bit(narrow.get(), unsharpened(narrow.get(), "RADIUS=\"120\" AMOUNT=\"1\"").get(),
                        120, 1, 0);
}

TEST(UnsharpFrames, ClampedInIntegerModelsNotInFloat) {
  struct Case {
    int model;
    // In the first case the spot of 250 stands on 20, so its blurred value is far lower, and three
    // times the difference takes it past 255. In the second, 5 on 240 has a large negative
    // difference and ends at 0.
    double around, spot, expected_spot;
  } cases[] = {
      {BC_RGB888, 20, 250, 255},        {BC_RGBA8888, 240, 5, 0},
      {BC_RGB161616, 1000, 65000, 65535}, {BC_YUVA16161616, 64000, 100, 0},
  };
  for (const Case& c : cases) {
    const double values[4] = {c.around, c.around, c.around, c.around};
    auto input = solid_frame(9, 9, c.model, values);
    const double p[4] = {c.spot, c.spot, c.spot, c.spot};
    // Pixel 4 is the centre of 9, and the 9 taps of radius 1 reach exactly to the edges from
    // there.
    set_pixel(input.get(), 4, 4, p);
    auto out = unsharpened(input.get(), "RADIUS=\"1\" AMOUNT=\"3\"");
    // Every component is checked, the chroma and alpha ones included.
    for (int k = 0; k < KT_CModels::components(c.model); k++)
      EXPECT_EQ(component(out.get(), 4, 4, k), c.expected_spot) << c.model << " " << k;
  }
  const double values[4] = {0.5, 0.5, 0.5, 0.5};
  auto input = solid_frame(9, 9, BC_RGBA_FLOAT, values);
  const double p[4] = {1, 0, 1, 1};
  set_pixel(input.get(), 4, 4, p);
  auto out = unsharpened(input.get(), "RADIUS=\"1\" AMOUNT=\"3\"");
  // If w is the spot's share in its own blurred value, the result is 1 + 3 * 0.5 * (1 - w), which
  // is over 1.5 when w is under 2/3. The component at 0 mirrors this and falls below -0.5.
  EXPECT_GT(component(out.get(), 4, 4, 0), 1.5);
  EXPECT_LT(component(out.get(), 4, 4, 1), -0.5);
  EXPECT_GT(component(out.get(), 4, 4, 3), 1.5);  // alpha is sharpened too
}

TEST(UnsharpFrames, SameResultForAnyNumberOfUnits) {
  for (int model : {BC_RGBA8888, BC_RGB161616, BC_YUVA16161616, BC_RGB_FLOAT}) {
    auto input = pattern_frame(33, 16, model);
    for (const char* attributes : {"RADIUS=\"3\" AMOUNT=\"1.5\"", "RADIUS=\"0.1\" AMOUNT=\"2\" THRESHOLD=\"20\""}) {
      auto one = unsharpened(input.get(), attributes, 0);
      // With fewer than two rows to a package on average, the column blur has to reach rows that
      // belong to other packages. Equal frames show that the split does not affect what is read
      // there.
      auto nine = unsharpened(input.get(), attributes, 8);  // 9 packages on 16 rows
      EXPECT_TRUE(one->equals(nine.get())) << model << " " << attributes;
    }
  }
}

TEST(UnsharpFrames, HostileKeyframesGiveFiniteOutput) {
  // Values far out of range, no-numbers, infinities and both ends of the int range for the
  // threshold. They enter through the keyframe text, where no widget or set_param() has limited
  // them.
  for (const char* attributes :
       {"RADIUS=\"1e30\" AMOUNT=\"1e30\"", "RADIUS=\"-1e30\" AMOUNT=\"-1e30\"",
        "RADIUS=\"nan\" AMOUNT=\"nan\"", "RADIUS=\"inf\" AMOUNT=\"inf\" THRESHOLD=\"-2147483648\"",
        "RADIUS=\"-3\" AMOUNT=\"-inf\" THRESHOLD=\"2147483647\""}) {
    // Only the float model can hold a result that is not finite. The integer one shows that the
    // same settings run through to the end there.
    for (int model : {BC_RGBA_FLOAT, BC_RGBA8888}) {
      auto input = pattern_frame(30, 20, model);
      auto out = unsharpened(input.get(), attributes, 2);
      for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++)
          for (int c = 0; c < 4; c++)
            ASSERT_TRUE(std::isfinite(component(out.get(), x, y, c))) << attributes;
    }
  }
  // A negative radius acts as its absolute value.
  auto input = pattern_frame(20, 12, BC_RGB888);
  EXPECT_TRUE(unsharpened(input.get(), "RADIUS=\"-4\" AMOUNT=\"1\"")
                  ->equals(unsharpened(input.get(), "RADIUS=\"4\" AMOUNT=\"1\"").get()));
}

// -- the two forms of the rows -------------------------------------------------------

// An input of rows with padding past the pixels: in integer models every
// value on the first rows (a ramp, then turned round) and noise below; in
// float ones noise with no-numbers, infinities, huge and negative values.
std::unique_ptr<VFrame> padded_input(int w, int h, int model, uint32_t seed) {
  const int size = KT_CModels::calculate_pixelsize(model);
  // The stride has room for three more pixels than the width, so rows do not follow each other
  // directly and code that takes the frame as one block reads the wrong samples.
  auto frame = std::make_unique<VFrame>(w, h, model, (long)(w + 3) * size);
  // Besides no-numbers and infinities, the list has values whose difference overflows a float, a
  // negative zero, whose sign only a bit compare sees, and 1e-40, which is below the smallest
  // normal float.
  const float far[] = {NAN, INFINITY, -INFINITY, 3e38f, -3e38f, -0.0f, -7.5f, 1e-40f};
  fill_noise(frame.get(), seed, far, 8, 9);
  if (KT_CModels::is_float(model)) return frame;
  const int n = w * KT_CModels::components(model);
  const bool wide = KT_CModels::calculate_max(model) > 255;
  for (int y = 0; y < std::min(h, 2); y++)
    for (int i = 0; i < n; i++) {
      // The ramp starts again every 256 samples, so i = 300 holds 44. Row 1 runs the other way. A
      // row holds all 256 values only if it has at least that many samples.
      const int v = (y == 0 ? i : n - 1 - i) % 256;
      // 257 spreads the 8-bit ramp over the 16-bit range: 1 becomes 257 and 255 becomes 65535.
      if (wide) ((uint16_t*)frame->get_row(y))[i] = (uint16_t)(v * 257);
      else frame->get_row(y)[i] = (uint8_t)v;
    }
  return frame;
}

// Rows compare bit for bit, except that a no-number may come out as another.
void expect_same_rows(const VFrame* a, const VFrame* b) {
  const int model = a->get_color_model(), n = a->get_w() * KT_CModels::components(model);
  for (int y = 0; y < a->get_h(); y++) {
    // Only the bytes of the pixels are compared. The padding is left out, and each frame uses its
    // own stride, so the two may differ in it.
    if (!memcmp(a->get_row(y), b->get_row(y), (size_t)a->get_w() * KT_CModels::calculate_pixelsize(model)))
      continue;
    // Integer samples have no equivalent bit patterns, so there a row that differs is a failure at
    // once. In float the row is gone through again, as the difference may lie in no-numbers alone.
    ASSERT_TRUE(KT_CModels::is_float(model)) << "row " << y;
    for (int i = 0; i < n; i++) {
      const float u = ((const float*)a->get_row(y))[i], v = ((const float*)b->get_row(y))[i];
      if (std::isnan(u) && std::isnan(v)) continue;
      // Comparing bytes rather than using == also tells -0.0 from 0.0.
      ASSERT_EQ(memcmp(&u, &v, sizeof u), 0) << "row " << y << " sample " << i << ": " << v << " for " << u;
    }
  }
}

// The vector forms each test takes besides the per-sample one (0):
// unsharp_vector_rows 1, the widest the processor has, and 2, the AVX2 forms
// where the processor has them (on processors with AVX-512 too).
std::vector<int> vector_forms() {
  // Never empty, so the loops over it run at least once and their last step sets
  // unsharp_vector_rows back to 1.
  std::vector<int> forms = {1};
  if (avx2_usable()) forms.push_back(2);
  return forms;
}

std::vector<int> all_forms() {
  std::vector<int> forms = vector_forms();
  forms.insert(forms.begin(), 0);
  return forms;
}

std::unique_ptr<VFrame> unsharpened_padded(const VFrame* input, const std::string& attributes,
                                           int processors) {
  TestHost host;
  host.set_processors(processors);
  host.create(new_plugin);
  host.add_keyframe(0, keyframe(attributes).c_str());
  host.set_input(input);
  // The output lines are 8 bytes longer than the input's, so the two strides differ and neither
  // can stand in for the other.
  auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model(),
                                      input->get_bytes_per_line() + 8);
  host.process(out.get(), 0);
  return out;
}

// The vector forms against the per-sample ones, at widths around the vector
// widths, heights with and without rows off the edges (and a kernel longer
// than the frame), with and without a threshold, on one unit and on three.
TEST(UnsharpRows, VectorFormMatchesThePerSampleForm) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 9}, {15, 1}, {16, 30}, {17, 13}, {31, 5}, {31, 24}, {33, 30}, {50, 17}};
  // The settings cover short and long kernels, thresholds of 0, 3 and 40, and a negative amount,
  // which moves samples towards the blurred value and past it.
  const char* settings[] = {"RADIUS=\"0.1\" AMOUNT=\"1.5\"", "RADIUS=\"2\" AMOUNT=\"0.7\" THRESHOLD=\"40\"",
                            "RADIUS=\"5\" AMOUNT=\"-3\"", "RADIUS=\"20\" AMOUNT=\"2\" THRESHOLD=\"3\""};
  uint32_t seed = 1;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_RGB161616, BC_YUVA16161616, BC_YUV888, BC_RGB_FLOAT,
                    BC_RGBA_FLOAT})
    for (const Size& size : sizes)
      for (const char* attributes : settings)
        for (int processors : {0, 2}) {
          SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(size.w) + "x" +
                       std::to_string(size.h) + " " + attributes + " units " + std::to_string(processors + 1));
          // The seed goes up with every case, so the 448 combinations do not all run on the same
          // noise.
          auto input = padded_input(size.w, size.h, model, seed++);
          // The per-sample result is the standard that each vector form below is held to.
          unsharp_vector_rows = 0;
          auto plain = unsharpened_padded(input.get(), attributes, processors);
          for (int form : vector_forms()) {
            unsharp_vector_rows = form;
            auto vector = unsharpened_padded(input.get(), attributes, processors);
            // Set back before the compare, so that a failure there cannot leave another form
            // switched on.
            unsharp_vector_rows = 1;
            SCOPED_TRACE("form " + std::to_string(form));
            expect_same_rows(plain.get(), vector.get());
          }
          // An ASSERT that fails in expect_same_rows() returns from that helper only. This stops
          // the sweep at the first bad case instead of repeating the failure for those that
          // follow.
          if (HasFatalFailure()) return;
        }
}

// Three- and four-sample pixels take line blurs whose tap runs stay in
// registers: rows of several of their blocks and a part block after them
// (and a row of 1920), at kernels of 5 to 49 taps (whole eights of taps and
// taps after them), every 8-bit value on the first rows and far floats, on
// one unit.
TEST(UnsharpRows, LinesInBlocksMatchThePerSampleForm) {
  // The 25 taps of radius 5 are three eights and one tap over; the longest kernel, 49 taps, is six
  // eights and one.
  const char* settings[] = {"RADIUS=\"0.1\" AMOUNT=\"1\"", "RADIUS=\"1.5\" AMOUNT=\"2\"",
                            "RADIUS=\"5\" AMOUNT=\"0.5\"", "RADIUS=\"11\" AMOUNT=\"-1\" THRESHOLD=\"2\""};
  uint32_t seed = 77;
  for (int model : {BC_RGBA8888, BC_YUVA8888, BC_RGBA16161616, BC_RGBA_FLOAT, BC_RGB888, BC_YUV888,
                    BC_RGB161616, BC_RGB_FLOAT})
    for (int w : {64, 79, 80, 81, 130, 1920})
      for (const char* attributes : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " " + attributes);
        auto input = padded_input(w, 6, model, seed++);
        unsharp_vector_rows = 0;
        auto plain = unsharpened_padded(input.get(), attributes, 0);
        for (int form : vector_forms()) {
          unsharp_vector_rows = form;
          auto vector = unsharpened_padded(input.get(), attributes, 0);
          unsharp_vector_rows = 1;
          SCOPED_TRACE("form " + std::to_string(form));
          expect_same_rows(plain.get(), vector.get());
        }
        if (HasFatalFailure()) return;
      }
}

// Rows as long as the kernel and a pixel or two longer: the row blur's left
// and right edge pixels, taken side by side in the vector form, meet with
// no interior between them or with one or two pixels of it.
TEST(UnsharpRows, EdgesMeetingMatchThePerSampleForm) {
  struct Kernel {
    const char* radius;
    // Written out by hand, it must agree with what unsharp_kernel() returns for the radius, since
    // the frame width is made from it.
    int length;
  } kernels[] = {{"0.1", 5}, {"1", 9}, {"5", 25}};
  uint32_t seed = 901;
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_RGBA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (const Kernel& k : kernels)
      for (int extra : {0, 1, 2}) {
        // With 5 taps the reach is 2 to each side. At width 5 only x = 2 has all its taps inside
        // the row; at width 7 it is x = 2 to 4.
        const int w = k.length + extra;
        const std::string attributes = std::string("RADIUS=\"") + k.radius + "\" AMOUNT=\"1.5\"";
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " " + attributes);
        auto input = padded_input(w, 3, model, seed++);
        unsharp_vector_rows = 0;
        auto plain = unsharpened_padded(input.get(), attributes, 0);
        for (int form : vector_forms()) {
          unsharp_vector_rows = form;
          auto vector = unsharpened_padded(input.get(), attributes, 0);
          unsharp_vector_rows = 1;
          SCOPED_TRACE("form " + std::to_string(form));
          expect_same_rows(plain.get(), vector.get());
        }
        if (HasFatalFailure()) return;
      }
}

// The sharpening of one row on its own, in both forms: each case fills
// whole rows of widths around the vector width.  Twice a difference equal
// to the limit is not under it.
TEST(UnsharpRows, SharpeningAtTheLimitClampedAndFar) {
  const float inf = INFINITY;
  struct Case {
    int model;
    // The first case gives d = 100 - 80 = 20; 2 * 20 is not under 40, so the result is 100 + 2 *
    // 20 = 140. One float step nearer, twice the difference is just under 40 and the sample stays
    // 100. With 200 over 100, the sum of 300 is clamped to 255. A no-number compares as not under
    // the limit, so it carries through to the result.
    float v, blurred, amount, limit, expected;  // expected NAN: a no-number
  } cases[] = {
      {BC_RGB888, 100, 80, 2, 40, 140},
      {BC_RGB888, 100, std::nextafter(80.0f, 100.0f), 2, 40, 100},
      {BC_RGB888, 100, 120, 2, 40, 60},
      {BC_RGB888, 200, 100, 1, 0, 255},
      {BC_RGB888, 10, 100, 1, 0, 0},
      {BC_RGB888, 10, 9.75f, 1, 0, 10},
      {BC_RGB888, 255, 0, 1e15f, 0, 255},
      {BC_RGB888, 0, 255, 1e15f, 0, 0},
      {BC_RGB161616, 1000, 0, 100, 0, 65535},
      {BC_RGB161616, 1000, 990, 3, 20, 1030},
      {BC_RGB161616, 1000, 990.5f, 3, 20, 1000},
      {BC_RGB161616, 65535, 65534.5f, 1, 0, 65535},
      {BC_RGB_FLOAT, 0.5f, 0.25f, 2, 0.5f, 1.0f},
      {BC_RGB_FLOAT, 0.5f, 0.3f, 2, 0.5f, 0.5f},
      {BC_RGB_FLOAT, -2, -1, 1, 0, -3},
      {BC_RGB_FLOAT, inf, 0.5f, 1, 0, inf},
      {BC_RGB_FLOAT, 0.5f, -inf, 1, 0, inf},
      {BC_RGB_FLOAT, NAN, 0.5f, 1, 0.1f, NAN},
      {BC_RGB_FLOAT, 0.5f, NAN, 1, 0.1f, NAN},
      {BC_RGB_FLOAT, 3e38f, -3e38f, 1, 0, inf},
  };
  // The counts lie around multiples of 16, so a row can be all remainder, whole vectors only, or
  // whole vectors with samples after them.
  for (const Case& c : cases)
    for (int count : {1, 15, 16, 17, 31, 33, 47})
      for (int form : all_forms()) {
        SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " v " + std::to_string(c.v) + " blurred " +
                     std::to_string(c.blurred) + " count " + std::to_string(count) + " form " +
                     std::to_string(form));
        std::vector<float> blurred(count, c.blurred), in_f(count, c.v), out_f(count);
        // The value is converted only for the model that uses this buffer. Converting a no-number,
        // an infinity or a float too large for the integer type is undefined, and the float cases
        // contain such values.
        std::vector<uint8_t> in8(count, (uint8_t)(c.model == BC_RGB888 ? c.v : 0)), out8(count);
        std::vector<uint16_t> in16(count, (uint16_t)(c.model == BC_RGB161616 ? c.v : 0)), out16(count);
        const void* in = c.model == BC_RGB888 ? (const void*)in8.data()
                                              : (c.model == BC_RGB161616 ? (const void*)in16.data() : in_f.data());
        void* out = c.model == BC_RGB888 ? (void*)out8.data()
                                         : (c.model == BC_RGB161616 ? (void*)out16.data() : out_f.data());
        unsharp_vector_rows = form;
        // The routine gets one row of bare samples, so count is in samples, not pixels: a count of
        // 1 is allowed even for a three-component model.
        unsharp_sharpen_row(c.model, in, blurred.data(), out, count, c.amount, c.limit);
        unsharp_vector_rows = 1;
        for (int i = 0; i < count; i++) {
          // Widening any of the three types to double is exact, so the result can be compared with
          // == against the expected float.
          const double got = c.model == BC_RGB888 ? out8[i] : (c.model == BC_RGB161616 ? out16[i] : out_f[i]);
          // A no-number is not equal even to itself, so it needs a test of its own.
          if (std::isnan(c.expected)) ASSERT_TRUE(std::isnan(got)) << i;
          else ASSERT_EQ(got, c.expected) << i;
        }
      }
}

// Both forms over every 8-bit value against blurred values about it, and
// over floats with far values: the same bits.
TEST(UnsharpRows, SharpeningFormsAgree) {
  const float offsets[] = {0, 0.5f, -0.5f, 19.75f, -20, 20, 127.3f, -300, 1e-3f, 64.5f, -64.25f};
  // 256 values for each of 11 offsets, and 13 samples more so that the row does not end on a
  // multiple of 16.
  const int count = 256 * 11 + 13;
  std::vector<uint8_t> in(count), plain(count), vector(count);
  std::vector<float> blurred(count);
  for (int i = 0; i < count; i++) {
    in[i] = (uint8_t)(i % 256);
    // Each run of 256 values takes one offset. For i = 773 the value is 5 and the offset 19.75, so
    // blurred is -14.75; twice the difference, 39.5, is just under the limit of 40. The next
    // offset, -20, meets it exactly.
    blurred[i] = (float)in[i] - offsets[(i / 256) % 11];
  }
  for (float amount : {0.5f, 2.0f, -1.25f, 1e15f})
    for (float limit : {0.0f, 40.0f, 255.0f}) {
      unsharp_vector_rows = 0;
      unsharp_sharpen_row(BC_YUV888, in.data(), blurred.data(), plain.data(), count, amount, limit);
      for (int form : vector_forms()) {
        unsharp_vector_rows = form;
        unsharp_sharpen_row(BC_YUV888, in.data(), blurred.data(), vector.data(), count, amount, limit);
        unsharp_vector_rows = 1;
        ASSERT_EQ(plain, vector) << amount << " " << limit << " form " << form;
      }
    }
  const float far[] = {NAN, INFINITY, -INFINITY, 3e38f, -3e38f, -0.0f, 1e-40f, -1e-40f};
  // A one-component float frame serves as two plain arrays: row 0 holds the samples and row 1 the
  // blurred values.
  VFrame noise(count, 2, BC_A_FLOAT);
  fill_noise(&noise, 3, far, 8, 5);
  const float* v = (const float*)noise.get_row(0);
  const float* b = (const float*)noise.get_row(1);
  std::vector<float> plain_f(count), vector_f(count);
  for (float amount : {0.5f, -3.0f, 1e15f})
    for (float limit : {0.0f, 0.1f}) {
      unsharp_vector_rows = 0;
      // The row has 2829 samples, which is not a multiple of 4, so the last pixel is incomplete
      // for this model.
      unsharp_sharpen_row(BC_RGBA_FLOAT, v, b, plain_f.data(), count, amount, limit);
      for (int form : vector_forms()) {
        unsharp_vector_rows = form;
        unsharp_sharpen_row(BC_RGBA_FLOAT, v, b, vector_f.data(), count, amount, limit);
        unsharp_vector_rows = 1;
        for (int i = 0; i < count; i++) {
          if (std::isnan(plain_f[i]) && std::isnan(vector_f[i])) continue;
          ASSERT_EQ(memcmp(&plain_f[i], &vector_f[i], sizeof(float)), 0)
              << "form " << form << " " << i << ": " << vector_f[i] << " for " << plain_f[i];
        }
      }
    }
}

// Both forms against the line blur along every row and then down every
// column of the whole frame, in float between the two, and the sharpening
// rule in float: the same bits.
TEST(UnsharpRows, BothFormsAreTheLineBlurAlongRowsThenColumns) {
  struct Case {
    int model, w, h;
    // Kept in float, like the rest of the arithmetic in this test, because a sum in double would
    // round differently and the bits would not match.
    float radius, amount;
    int threshold;
  } cases[] = {
      {BC_RGBA8888, 37, 29, 2, 0.7f, 0},  {BC_YUV888, 23, 40, 5, 2.5f, 30},
      {BC_RGB_FLOAT, 19, 26, 1, 1.5f, 10}, {BC_RGB161616, 12, 7, 3, 4, 0},
  };
  for (const Case& c : cases) {
    const int n = KT_CModels::components(c.model), w = c.w, h = c.h;
    auto input = padded_input(w, h, c.model, 77);
    std::vector<double> kernel;
    const int length = unsharp_kernel(c.radius, kernel);
    // line serves rows and columns in turn, so it is sized for the longer side. rows first holds
    // the row blur and is then overwritten with the final blurred values.
    std::vector<float> rows(w * h * n), line(std::max(w, h) * n), blurred(std::max(w, h) * n);
    for (int y = 0; y < h; y++) {
      for (int i = 0; i < w * n; i++) {
        double v[4];
        // i counts samples along the row: with n = 3, sample 7 is component 1 of pixel 2.
        get_pixel(input.get(), i / n, y, v);
        line[i] = (float)v[i % n];
      }
      blur_pixels(kernel.data(), length, line.data(), &rows[y * w * n], w, n);
    }
    // A column is copied whole into line before anything is written back, and no other column
    // reads its samples, so the result can go into rows itself.
    for (int x = 0; x < w; x++) {
      for (int y = 0; y < h; y++)
        for (int k = 0; k < n; k++) line[y * n + k] = rows[(y * w + x) * n + k];
      blur_pixels(kernel.data(), length, line.data(), blurred.data(), h, n);
      for (int y = 0; y < h; y++)
        for (int k = 0; k < n; k++) rows[(y * w + x) * n + k] = blurred[y * n + k];
    }
    const bool is_float = KT_CModels::is_float(c.model);
    const float max = is_float ? 1 : (float)KT_CModels::calculate_max(c.model);
    // Thresholds are given on a scale of 0 to 255. For 8-bit models 30 stays 30, for 16-bit ones
    // each step is worth 257, and for float 10 becomes about 0.039.
    const float limit = is_float ? (float)c.threshold / 255 : (float)c.threshold * max / 255;
    // The radii and amounts in the table have few digits, so %g prints them in full and no
    // precision is lost on the way to the plug-in.
    char attributes[100];
    snprintf(attributes, sizeof attributes, "RADIUS=\"%g\" AMOUNT=\"%g\" THRESHOLD=\"%d\"", c.radius,
             c.amount, c.threshold);
    for (int form : all_forms()) {
      SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " form " + std::to_string(form));
      unsharp_vector_rows = form;
      auto out = unsharpened_padded(input.get(), attributes, 0);
      unsharp_vector_rows = 1;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          double in[4], got[4];
          get_pixel(input.get(), x, y, in);
          get_pixel(out.get(), x, y, got);
          for (int k = 0; k < n; k++) {
            const float v = (float)in[k];
            // rows has been through both passes by now, so this is the finished blur and not just
            // the one along the row.
            float d = v - rows[(y * w + x) * n + k];
            if (std::fabs(2 * d) < limit) d = 0;
            const float r = v + c.amount * d;
            // The float model keeps results below 0 and above 1; the integer ones are clamped
            // first and then cut to a whole number.
            const double expected = is_float ? r : (r < 0 ? 0 : (r > max ? max : std::trunc(r)));
            // The noise in the float frame holds no-numbers, and the blur spreads them to their
            // neighbours.
            if (std::isnan(expected) && std::isnan(got[k])) continue;
            ASSERT_EQ(got[k], expected) << x << "," << y << " " << k;
          }
        }
    }
  }
}

// -- settings ---------------------------------------------------------------------

class UnsharpSettings : public ::testing::Test {
 protected:
  // Each test gets a new host and plug-in with its starting settings. The cast relies on
  // new_plugin() making an UnsharpMain.
  void SetUp() override { unsharp = static_cast<UnsharpMain*>(host.create(new_plugin)); }
  TestHost host;
  UnsharpMain* unsharp = nullptr;
};

TEST_F(UnsharpSettings, KeyframesAndInterpolation) {
  KeyFrame* k = host.add_keyframe(0, "");
  // Saving an untouched plug-in shows its starting values, the attribute order and the text format
  // all at once.
  unsharp->save_data(k);
  EXPECT_STREQ(k->get_data(), "<UNSHARP RADIUS=\"5\" AMOUNT=\"0.5\" THRESHOLD=\"0\"></UNSHARP>\n");
  // A mark: the next keyframe has no THRESHOLD, so 7 must still be there after reading. The radius
  // of -300 shows that reading does not limit values either.
  unsharp->config.threshold = 7;
  k->set_data(keyframe("RADIUS=\"-300\" AMOUNT=\"9\"").c_str());
  unsharp->read_data(k);
  EXPECT_EQ(unsharp->config.radius, -300);  // as stored
  EXPECT_EQ(unsharp->config.amount, 9);
  EXPECT_EQ(unsharp->config.threshold, 7);

  k->set_data(keyframe("RADIUS=\"2\" AMOUNT=\"1\" THRESHOLD=\"10\"").c_str());
  host.add_keyframe(10, keyframe("RADIUS=\"4\" AMOUNT=\"2\" THRESHOLD=\"15\"").c_str());
  auto input = pattern_frame(6, 6, BC_RGB888);
  host.set_input(input.get());
  VFrame out(6, 6, BC_RGB888);
  // Frame 5 is halfway between the keyframes at 0 and 10, so the radius is 3 and the amount 1.5.
  // The threshold would be 12.5 and is cut to 12.
  host.process(&out, 5);
  EXPECT_FLOAT_EQ(unsharp->config.radius, 3);
  EXPECT_FLOAT_EQ(unsharp->config.amount, 1.5f);
  EXPECT_EQ(unsharp->config.threshold, 12);
}

TEST_F(UnsharpSettings, SetByNameAndDescribe) {
  PluginParamSet set;
  unsharp->describe_params(set);
  // An ASSERT, because the lines below index the list.
  ASSERT_EQ(set.params.size(), 3u);
  EXPECT_EQ(set.params[0].value, "5");
  // The default listed is the 0.1 that "reset" sets, not the 5 the plug-in starts with, which
  // "default_settings" brings back.
  EXPECT_EQ(set.params[0].default_value, "0.1");
  EXPECT_EQ(set.params[0].min, 0.1);
  EXPECT_EQ(set.params[0].max, 120);
  EXPECT_EQ(set.params[1].value, "0.5");
  EXPECT_EQ(set.params[2].max, 255);

  std::string error;
  struct {
    const char *name, *value;
    // Out-of-range values go to the nearer bound, a no-number goes to the lower one, and 12.9 is
    // cut to 12. The bound is written 0.1f because the config holds a float, and that widened to
    // double is not equal to 0.1.
    double expected;
  } cases[] = {{"radius", "500", 120},  {"radius", "0", 0.1f},     {"radius", "nan", 0.1f},
               {"radius", "7.25", 7.25}, {"amount", "-1", 0},       {"amount", "nan", 0},
               {"amount", "9", 5},       {"threshold", "300", 255}, {"threshold", "12.9", 12},
               {"threshold", "-4", 0},   {"threshold", "nan", 0}};
  for (const auto& c : cases) {
    // The call reports success even when the value had to be limited.
    ASSERT_EQ(unsharp->set_param(c.name, c.value, error), 0);
    const double got = std::string(c.name) == "radius"   ? unsharp->config.radius
                       : std::string(c.name) == "amount" ? unsharp->config.amount
                                                         : unsharp->config.threshold;
    EXPECT_EQ(got, c.expected) << c.name << "=" << c.value;
  }
  // Taken before the failing call, so that the later compare shows that an unknown name changes no
  // setting.
  UnsharpConfig before;
  before.copy_from(unsharp->config);
  EXPECT_EQ(unsharp->set_param("sharpness", "1", error), -1);
  EXPECT_EQ(error, "Unsharp Mask: unknown parameter 'sharpness'");
  EXPECT_TRUE(unsharp->config.equivalent(before));
  unsharp->set_param("reset", "", error);
  EXPECT_FLOAT_EQ(unsharp->config.radius, 0.1f);
  EXPECT_EQ(unsharp->config.amount, 0);
  unsharp->set_param("default_settings", "", error);
  EXPECT_EQ(unsharp->config.radius, 5);
  EXPECT_EQ(unsharp->config.amount, 0.5f);

  // Describes the settings from three plain values, without a plug-in instance.
  set = unsharp_describe(1, 2, 3, nullptr);
  const struct {
    const char *kind, *label, *group, *param, *hints;
  } controls[] = {
      {"slider", "Radius", "Unsharp Mask", "radius", "decimals=2;step=0.1"},
      {"slider", "Amount", "Unsharp Mask", "amount", "decimals=2;step=0.01"},
      {"slider", "Threshold", "Unsharp Mask", "threshold", "decimals=0;step=1"},
      {"action", "Reset", "", "reset", ""},
      {"action", "Default", "", "default_settings", ""},
  };
  ASSERT_EQ(set.controls.size(), 5u);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(set.controls[i].kind, controls[i].kind);
    EXPECT_EQ(set.controls[i].label, controls[i].label);
    EXPECT_EQ(set.controls[i].group, controls[i].group);
    // Each control drives exactly one parameter, and for the two actions that is the name
    // set_param() accepts.
    EXPECT_EQ(set.controls[i].params, std::vector<std::string>{controls[i].param});
    EXPECT_EQ(set.controls[i].hints, controls[i].hints);
  }
}

TEST_F(UnsharpSettings, Window) {
  UnsharpWindow* window = static_cast<UnsharpWindow*>(host.open_window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_w(), kt_xs(420));
  EXPECT_EQ(window->get_h(), kt_ys(160));
  // Typed text is held to the same bounds as set_param(): "nan" gives the lower one and 300 below
  // gives 120.
  window->radius_text->user_type("nan");
  EXPECT_FLOAT_EQ(unsharp->config.radius, 0.1f);
  window->radius_text->user_type("300");
  EXPECT_EQ(unsharp->config.radius, 120);
  // The slider has to follow the limited value, not the text that was typed.
  EXPECT_EQ(window->radius_slider->get_value(), 120);
  window->amount_text->user_type("nan");
  EXPECT_EQ(unsharp->config.amount, 0);
  window->amount_text->user_type("2.5");
  window->threshold_text->user_type("999");
  EXPECT_EQ(unsharp->config.threshold, 255);
  EXPECT_EQ(window->threshold_slider->get_value(), 255);

  // The amount row's image button clears the amount alone.
  window->radius_slider->update(1.0f);
  window->amount_clr->user_click();
  EXPECT_EQ(unsharp->config.amount, 0);
  EXPECT_EQ(unsharp->config.radius, 120);
  EXPECT_EQ(window->amount_slider->get_value(), 0);
  EXPECT_EQ(window->radius_slider->get_value(), 1.0f);
  // This button, unlike the clear button, refreshes the other rows as well, so the moved slider
  // shows the config again.
  window->default_settings->user_click();
  EXPECT_EQ(unsharp->config.radius, 5);
  EXPECT_EQ(window->radius_slider->get_value(), 5);
  window->reset->user_click();
  EXPECT_FLOAT_EQ(unsharp->config.radius, 0.1f);
  std::string error;
  // A change made by name, not through a widget, must also reach the open window.
  unsharp->set_param("threshold", "40", error);
  EXPECT_EQ(window->threshold_slider->get_value(), 40);
}

}  // namespace
