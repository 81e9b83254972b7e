/*
 * Checks the colour-space conversion in two ways. One group runs the whole plug-in through a
 * TestHost: a keyframe carries the settings, process_realtime pushes frames, and the tests look at
 * the pixels, the table and the thread pool that result. The other group drives XTable directly,
 * init first and then process over a range of rows, and compares the register and byte-table forms
 * byte for byte with the per-component form. XTable::vector_rows picks the form and is static, so
 * a value set in one test stays in force for the next unless it is put back. Expected values come
 * from fixed numbers, from a separate calculation in double, or from form 0.
 */
#include "colorspace.h"

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "vectorforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The attribute order and quoting are those save_data writes, so the window test can compare
// stored keyframe text with this string plus a newline. The fixed text is 108 characters and five
// ints take at most 11 each, 163 in all, so 200 bytes hold any arguments.
std::string keyframe(int inverse, int inp_space, int inp_range, int out_space, int out_range) {
  char text[200];
  snprintf(text, sizeof(text),
           "<COLORSPACE INVERSE=\"%d\" INP_COLORSPACE=\"%d\" INP_COLORRANGE=\"%d\" "
           "OUT_COLORSPACE=\"%d\" OUT_COLORRANGE=\"%d\"></COLORSPACE>",
           inverse, inp_space, inp_range, out_space, out_range);
  return text;
}

// Fixture for tests that need the whole plug-in. The settings travel as a keyframe, so they pass
// through the plug-in's own reading of the text rather than being written into its config.
class ColorSpaceHost : public ::testing::Test {
 protected:
  // The static_cast relies on new_plugin making a ColorSpaceMain; it gives the tests access to
  // config, table and engine.
  void SetUp() override { client = static_cast<ColorSpaceMain*>(th.create(new_plugin)); }

  // Puts the keyframe at position 0. Tests call this repeatedly and count on the latest call being
  // in force at the next processed frame.
  void settings(int inverse, int inp_space, int inp_range, int out_space, int out_range) {
    th.add_keyframe(0, keyframe(inverse, inp_space, inp_range, out_space, out_range).c_str());
  }
  // Converts a row of pixels (push form, distinct frames) and returns them.
  std::vector<std::vector<double>> convert(int model, const std::vector<std::vector<double>>& px) {
    // The pixels passed in may hold more values than the model has components: the range
    // calculation hands over four even for three-component models. The result is cut to this
    // count.
    const int n = KT_CModels::components(model);
    VFrame input((int)px.size(), 1, model), output((int)px.size(), 1, model);
    for (int x = 0; x < (int)px.size(); x++) set_pixel(&input, x, 0, px[x].data());
    // A non-fatal check, so a failing return value still lets the caller compare the pixels.
    EXPECT_EQ(th.process_realtime(&input, &output), 0);
    std::vector<std::vector<double>> out;
    for (int x = 0; x < (int)px.size(); x++) {
      // Four values is room for the largest model; get_pixel fills the buffer before it is trimmed
      // to the model's components.
      std::vector<double> p(4);
      get_pixel(&output, x, 0, p.data());
      p.resize(n);
      out.push_back(p);
    }
    return out;
  }

  TestHost th;
  ColorSpaceMain* client = nullptr;
};

// A new client has neither table nor engine. Both stay null until a frame needs a conversion,
// which other tests rely on when they check that nothing was made.
TEST_F(ColorSpaceHost, ClientDefaults) {
  EXPECT_EQ(client->is_realtime(), 1);
  EXPECT_STREQ(client->plugin_title(), "ColorSpace");
  const ColorSpaceConfig& c = client->config;
  EXPECT_EQ(c.inverse, 0);
  EXPECT_EQ(c.inp_colorspace, 0);
  EXPECT_EQ(c.inp_colorrange, 0);
  EXPECT_EQ(c.out_colorspace, 1);
  EXPECT_EQ(c.out_colorrange, 0);
  EXPECT_EQ(client->table, nullptr);
  EXPECT_EQ(client->engine, nullptr);
}

// Rows of m are output components and columns are input components. The kind is the value init
// must derive from the model: 0 for the YUV cases below and 3 for the RGB ones, whatever their
// depth or alpha.
struct MatrixCase {
  int model, inp_space, out_space, kind;
  float m[3][3];
};

class ColorSpaceMatrices : public ::testing::TestWithParam<MatrixCase> {};

// Both ranges are full, so only the spaces shape the matrix. The tolerance of 1e-6 matches the six
// decimals of the expected values.
TEST_P(ColorSpaceMatrices, MatchTheStandards) {
  const MatrixCase& c = GetParam();
  XTable table;
  table.init(0, 0, c.model, c.inp_space, 0, c.model, c.out_space, 0);
  EXPECT_EQ(table.kind, c.kind);
  for (int r = 0; r < 3; r++)
    for (int k = 0; k < 3; k++) EXPECT_NEAR(table.matrix[r][k], c.m[r][k], 1e-6) << r << "," << k;
}

// Two properties help when adding a case. In the RGB matrices each row sums to 1, as in 1.086400 -
// 0.072349 - 0.014051 = 1, so grey stays grey. In the YUV matrices the first column is 1, 0, 0, so
// luma never leaks into chroma. Equal spaces must give the identity.
INSTANTIATE_TEST_SUITE_P(
    Standards, ColorSpaceMatrices,
    ::testing::Values(
        MatrixCase{BC_YUV888, 0, 1, 0,
                   {{1, -0.118188f, -0.212685f}, {0, 1.018640f, 0.114618f}, {0, 0.075049f, 1.025327f}}},
        MatrixCase{BC_RGB888, 0, 1, 3,
                   {{1.086400f, -0.072349f, -0.014051f},
                    {0.096546f, 0.845052f, 0.058402f},
                    {-0.014106f, -0.027694f, 1.041800f}}},
        MatrixCase{BC_YUV161616, 0, 2, 0,
                   {{1, -0.128245f, -0.115879f}, {0, 1.010016f, 0.061592f}, {0, 0.086969f, 1.029350f}}},
        MatrixCase{BC_YUVA8888, 2, 0, 0,
                   {{1, 0.117887f, 0.105521f}, {0, 0.995211f, -0.059549f}, {0, -0.084085f, 0.976518f}}},
        MatrixCase{BC_RGBA_FLOAT, 1, 2, 3,
                   {{0.949900f, 0.045506f, 0.004594f},
                    {-0.054223f, 1.038105f, 0.016118f},
                    {-0.002956f, -0.009944f, 1.012900f}}},
        MatrixCase{BC_YUV888, 1, 1, 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));

// Space numbers outside 0 to 2 still have to give a usable matrix: here 9 as the input reads as 0
// (BT.601) and 4 as the output reads as 2 (BT.2020). The comparison is exact because both tables
// should go through the same arithmetic.
TEST(ColorSpaceTable, UnknownSpacesReadAsTheirStandards) {
  XTable odd, known;
  odd.init(0, 0, BC_RGB888, 9, 0, BC_RGB888, 4, 0);
  known.init(0, 0, BC_RGB888, 0, 0, BC_RGB888, 2, 0);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(odd.matrix[r][c], known.matrix[r][c]);
}

// inverse() works in place: it replaces the matrix, exchanges the input and output spans and
// returns 0, or returns 1 and leaves everything as it was.
TEST(ColorSpaceTable, InverseRejectsOnlyNearlySingularMatrices) {
  XTable table;
  // Full range in and limited range out give different spans, so an exchange of the two can be
  // seen.
  table.init(0, 0, BC_RGB888, 0, 0, BC_RGB888, 0, 1);
  const int inp_span = table.inp_span[0], out_span = table.out_span[0];
  // A negative determinant is a fine matrix to invert.
  float flip[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -2, 0}};
  // The lower block {{0, 1}, {-2, 0}} has the inverse {{0, -0.5}, {1, 0}}, which gives the two
  // entries checked below.
  memcpy(table.matrix, flip, sizeof(flip));
  EXPECT_EQ(table.inverse(), 0);
  EXPECT_FLOAT_EQ(table.matrix[1][2], -0.5f);
  EXPECT_FLOAT_EQ(table.matrix[2][1], 1.0f);
  EXPECT_EQ(table.inp_span[0], out_span);
  EXPECT_EQ(table.out_span[0], inp_span);
  // The determinant of this diagonal matrix is d itself. Trying both signs shows that its
  // magnitude decides, not its sign.
  for (float d : {0.00005f, -0.00005f}) {
    float flat[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, d}};
    memcpy(table.matrix, flat, sizeof(flat));
    EXPECT_EQ(table.inverse(), 1) << d;
    // A refused matrix must come back unchanged, not half inverted.
    EXPECT_EQ(table.matrix[2][2], d);
    EXPECT_EQ(table.inp_span[0], out_span);  // ranges not exchanged again
  }
}

// One entry of in and of out per pixel, each with as many values as the model has components. The
// name also becomes the test's name.
struct ConversionCase {
  const char* name;
  int model, inp_space, inp_range, out_space, out_range;
  std::vector<std::vector<double>> in, out;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one ColorSpaceHost already has.
class ColorSpaceConversions : public ColorSpaceHost,
                              public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(ColorSpaceConversions, GiveTheExpectedPixels) {
  const ConversionCase& c = GetParam();
  settings(0, c.inp_space, c.inp_range, c.out_space, c.out_range);
  auto out = convert(c.model, c.in);
  // Integer models must match to the code, truncation included; float models may differ by
  // rounding.
  const double tolerance = KT_CModels::is_float(c.model) ? 1e-6 : 0;
  for (size_t i = 0; i < out.size(); i++)
    for (size_t k = 0; k < out[i].size(); k++)
      EXPECT_NEAR(out[i][k], c.out[i][k], tolerance) << "pixel " << i << " component " << k;
}

// Worked numbers. Limited luma is v * 219 / 255 + 16, so 235 gives 217.8 and is stored as 217.
// Chroma is scaled by 224 / 255 around 128, so 255 gives 239.6, stored as 239, and 0 gives 15.6,
// held at 16. RGB uses the same spans, which is why white becomes 235, 240, 240. In 16 bits the
// codes are multiplied by 256 (235 * 256 = 60160), and as floats divided by 256 (235 / 256 =
// 0.91796875).
INSTANTIATE_TEST_SUITE_P(
    Ranges, ColorSpaceConversions,
    ::testing::Values(
        ConversionCase{"default 601 full to 709 full", BC_YUV888, 0, 0, 1, 0,
                       {{128, 128, 128}, {100, 200, 50}, {255, 128, 128}},
                       {{128, 128, 128}, {108, 192, 53}, {255, 128, 128}}},
        ConversionCase{"YUV full to limited", BC_YUV888, 0, 0, 0, 1,
                       {{0, 128, 128}, {255, 255, 0}, {235, 0, 255}, {128, 128, 128}},
                       {{16, 128, 128}, {235, 239, 16}, {217, 16, 239}, {125, 128, 128}}},
        // White and the chroma extremes reach the ends of full range.
        ConversionCase{"YUV limited to full", BC_YUV888, 0, 1, 0, 0,
                       {{16, 240, 16}, {235, 128, 128}, {0, 128, 128}, {255, 128, 128}},
                       {{0, 255, 0}, {255, 128, 128}, {0, 128, 128}, {255, 128, 128}}},
        ConversionCase{"YUVA keeps alpha", BC_YUVA8888, 0, 1, 0, 0,
                       {{235, 128, 128, 77}}, {{255, 128, 128, 77}}},
        ConversionCase{"RGB full to limited", BC_RGB888, 0, 0, 0, 1,
                       {{255, 255, 255}, {0, 0, 0}}, {{235, 240, 240}, {16, 16, 16}}},
        ConversionCase{"RGB limited to full", BC_RGBA8888, 1, 1, 1, 0,
                       {{235, 240, 240, 9}, {16, 16, 16, 200}}, {{255, 255, 255, 9}, {0, 0, 0, 200}}},
        ConversionCase{"16-bit full to limited", BC_YUV161616, 2, 0, 2, 1,
                       {{65535, 32768, 32768}, {0, 32768, 32768}}, {{60160, 32768, 32768}, {4096, 32768, 32768}}},
        ConversionCase{"16-bit limited to full", BC_RGBA16161616, 0, 1, 0, 0,
                       {{60160, 61440, 4096, 1234}}, {{65535, 65535, 0, 1234}}},
        ConversionCase{"float full to limited", BC_RGB_FLOAT, 0, 0, 0, 1,
                       {{1, 1, 1}, {0, 0, 0}}, {{0.91796875, 0.9375, 0.9375}, {0.0625, 0.0625, 0.0625}}},
        ConversionCase{"float limited to full", BC_RGBA_FLOAT, 0, 1, 0, 0,
                       {{0.91796875, 0.9375, 0.0625, 0.5}, {2, -1, 0.5, 0.25}},
                       {{1, 1, 0, 0.5}, {1, 0, 0.5, 0.25}}}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) {
      // GoogleTest allows only letters, digits and underscores in a test name, so other characters
      // turn into underscores. Two case names that differ only in punctuation would therefore
      // collide. The cast to unsigned char keeps isalnum defined for negative chars.
      std::string name;
      for (const char* p = info.param.name; *p; p++) name += isalnum((unsigned char)*p) ? *p : '_';
      return name;
    });

// Inverting BT.601 to BT.709 must give the same picture as converting BT.709 to BT.601 directly.
TEST_F(ColorSpaceHost, InverseSwitchConvertsBackwards) {
  for (int model : {BC_RGB888, BC_YUV888, BC_YUV161616, BC_RGB_FLOAT}) {
    SCOPED_TRACE(KT_CModels::name(model));
    VFrame input(33, 9, model), forward(33, 9, model), backward(33, 9, model);
    fill_pattern(&input, 3);
    settings(1, 0, 0, 1, 0);
    th.process_realtime(&input, &forward);
    settings(0, 1, 0, 0, 0);
    th.process_realtime(&input, &backward);
    // The two matrices are reached by different arithmetic, so one 8-bit step is allowed: 255 /
    // 255 = 1 in 8 bits, 65535 / 255 = 257 in 16 bits.
    const double max = KT_CModels::calculate_max(model);
    EXPECT_LE(max_difference(&forward, &backward), KT_CModels::is_float(model) ? 1e-5 : max / 255);
    // Guards against both runs merely passing the input through, which would satisfy the check
    // above.
    EXPECT_GT(max_difference(&forward, &input), 0);
  }
}

// When input and output settings agree there is nothing to convert: the output gets a plain copy,
// and a frame processed in place keeps its bytes. The inverse switch makes no difference to that.
TEST_F(ColorSpaceHost, EqualSettingsLeaveTheFrameUntouched) {
  VFrame input(7, 5, BC_YUVA8888), output(7, 5, BC_YUVA8888);
  fill_pattern(&input, 11);
  // A separate reference is needed because the input is later processed in place and can't vouch
  // for itself.
  auto original = std::make_unique<VFrame>(7, 5, BC_YUVA8888);
  original->copy_from(&input);
  for (int inverse : {0, 1}) {
    settings(inverse, 2, 1, 2, 1);
    fill_pattern(&output, 99);  // stale contents
    th.process_realtime(&input, &output);
    EXPECT_TRUE(output.equals(&input));
    th.process_realtime(&input, &input);
    EXPECT_TRUE(input.equals(original.get()));
  }
  // The shortcut is taken before any table or pool is made.
  EXPECT_EQ(client->table, nullptr);
  EXPECT_EQ(client->engine, nullptr);
}

TEST_F(ColorSpaceHost, OutputOfAnotherModelIsNeverLeftStale) {
  // A model without a conversion: the output still gets the picture.
  VFrame grey(6, 2, BC_A8), grey_out(6, 2, BC_A8);
  // Different seeds make the two frames differ at the start, so equality afterwards proves a copy.
  fill_pattern(&grey, 5);
  fill_pattern(&grey_out, 6);
  th.process_realtime(&grey, &grey_out);
  EXPECT_TRUE(grey_out.equals(&grey));

  // An output of another model is converted in its own model.
  settings(0, 0, 0, 0, 1);
  // White is 255, 128, 128 as YUV, and the limited range turns luma into 255 * 219 / 255 + 16 =
  // 235 while chroma stays at its centre. A picture merely carried over to the other model would
  // still read 255.
  VFrame rgb(6, 2, BC_RGB888), yuv_out(6, 2, BC_YUV888);
  double white[3] = {255, 255, 255};
  for (int x = 0; x < 6; x++) set_pixel(&rgb, x, 1, white);
  th.process_realtime(&rgb, &yuv_out);
  double px[3];
  get_pixel(&yuv_out, 5, 1, px);
  EXPECT_EQ(px[0], 235);
  EXPECT_EQ(px[1], 128);
}

// A table written between frames is used from the next frame on by every
// form that looks the tables up (64 pixels at a time through the byte
// tables, a pixel at a time in 128-bit registers, the per-component form),
// and the table written back is used again: the forms made from the tables
// follow them.
TEST_F(ColorSpaceHost, AWrittenTableIsUsedByEveryFormThatLooksItUp) {
  settings(0, 0, 0, 0, 1);
  // 200 pixels are three steps of 64 and a tail of 8. The columns probed below lie at the start,
  // on both sides of the first step boundary, inside the third step and in the tail.
  const int w = 200;
  VFrame input(w, 2, BC_RGBA8888), output(w, 2, BC_RGBA8888);
  // Black in every component; full to limited range then gives 16 in red.
  memset(input.get_data(), 0, (size_t)input.get_bytes_per_line() * 2);
  auto reds = [&] {
    std::vector<int> v;
    for (int x : {0, 63, 64, 150, 199}) v.push_back(output.get_row(1)[4 * x]);
    return v;
  };
  // The forms share one table, so each pass also shows that the form before it left the table as
  // it found it.
  for (int form : {3, -2, 1, 0}) {
    SCOPED_TRACE("form " + std::to_string(form));
    XTable::vector_rows = form;
    th.process_realtime(&input, &output);
    EXPECT_EQ(reds(), std::vector<int>(5, 16));
    // Table entries carry 16 fractional bits, so adding 4 << 16 raises the red of a black pixel by
    // exactly four codes, from 16 to 20.
    client->table->lut[0][0][0] += 4 << 16;
    th.process_realtime(&input, &output);
    EXPECT_EQ(reds(), std::vector<int>(5, 20));
    // Integer entries, so subtracting the same amount restores the table exactly.
    client->table->lut[0][0][0] -= 4 << 16;
    th.process_realtime(&input, &output);
    EXPECT_EQ(reds(), std::vector<int>(5, 16));
  }
  // Goes back to the byte-table form for the tests that follow, since the setting is static.
  XTable::vector_rows = 3;
}

// A deliberate change to one table entry serves as a marker: while it shows in the output the
// table has been kept, and when it disappears the table was rebuilt.
TEST_F(ColorSpaceHost, TheTableIsRebuiltOnlyWhenAParameterChanges) {
  settings(0, 0, 0, 0, 1);
  VFrame input(4, 1, BC_RGB888), output(4, 1, BC_RGB888);
  double black[3] = {0, 0, 0};
  for (int x = 0; x < 4; x++) set_pixel(&input, x, 0, black);
  th.process_realtime(&input, &output);
  // Fatal, because the table is dereferenced below.
  ASSERT_NE(client->table, nullptr);
  double px[3];
  get_pixel(&output, 0, 0, px);
  EXPECT_EQ(px[0], 16);

  // Mark the red table: as long as it is in use, black turns to 20.
  client->table->lut[0][0][0] += 4 << 16;
  th.process_realtime(&input, &output);
  get_pixel(&output, 0, 0, px);
  EXPECT_EQ(px[0], 20);

  // Any argument of the table changing rebuilds it.
  settings(0, 0, 0, 1, 1);
  th.process_realtime(&input, &output);
  get_pixel(&output, 0, 0, px);
  EXPECT_EQ(px[0], 16);
  // Marked again, so that the change of the inverse switch alone has a marker to remove.
  client->table->lut[0][0][0] += 4 << 16;
  settings(1, 0, 0, 1, 1);
  th.process_realtime(&input, &output);
  get_pixel(&output, 0, 0, px);
  // Inverted, black is read as a limited code below 16, gives a negative value and is held at 0.
  EXPECT_EQ(px[0], 0);  // the inverse: limited to full
  EXPECT_EQ(client->table->lut_size, 256);

  // The frames are left unfilled because only the size of the table is checked. It follows the
  // depth of the component: 65536 entries for 16 bits, and for floats no tables at all, with null
  // pointers.
  VFrame deep_in(4, 1, BC_RGB161616), deep_out(4, 1, BC_RGB161616);
  th.process_realtime(&deep_in, &deep_out);
  EXPECT_EQ(client->table->lut_size, 65536);
  VFrame float_in(4, 1, BC_RGB_FLOAT), float_out(4, 1, BC_RGB_FLOAT);
  th.process_realtime(&float_in, &float_out);
  EXPECT_EQ(client->table->lut_size, 0);
  EXPECT_EQ(client->table->lut[0][0], nullptr);
}

// These cases pin down both limits. A frame of 1024x512, 524288 pixels, gets two threads and one
// row less gets one. A 3840x2160 frame gets 8 on 16 processors but 2 on 4, half of them. With one
// or even zero processors reported the result is still 1.
TEST(ColorSpacePool, SizeFollowsTheFrameAndTheMachine) {
  struct Case {
    int cpus, w, h, n;
  };
  for (const Case& c : {Case{16, 720, 576, 1}, Case{16, 1920, 1080, 4}, Case{16, 3840, 2160, 8},
                        Case{4, 3840, 2160, 2}, Case{1, 3840, 2160, 1}, Case{0, 64, 64, 1},
                        Case{64, 1024, 512, 2}, Case{64, 1024, 511, 1}})
    EXPECT_EQ(colorspace_engine_size(c.cpus, c.w, c.h), c.n) << c.cpus << " " << c.w << "x" << c.h;
}

// The default settings convert BT.601 to BT.709, so this frame does need a pool; equal settings
// would leave the engine null.
TEST_F(ColorSpaceHost, PoolIsMadeOnceFromTheFirstFrame) {
  KT_Resources* resources = KT_Resources::get();
  // KT_Resources is shared by the whole process, so the real processor count is saved here and put
  // back at the end.
  const int cpus = resources->machine_cpus;
  // A fixed count makes the expected pool of four independent of the machine running the test.
  resources->machine_cpus = 16;
  VFrame big_in(1920, 1080, BC_RGB888), big_out(1920, 1080, BC_RGB888);
  th.process_realtime(&big_in, &big_out);
  ASSERT_NE(client->engine, nullptr);
  EXPECT_EQ(client->engine->get_total_clients(), 4);
  EXPECT_EQ(client->engine->get_total_packages(), 4);
  // The size for 8x8 alone would be 1. The pool staying at 4 shows that it isn't resized for later
  // frames.
  VFrame small_in(8, 8, BC_RGB888), small_out(8, 8, BC_RGB888);
  th.process_realtime(&small_in, &small_out);
  EXPECT_EQ(client->engine->get_total_clients(), 4);
  resources->machine_cpus = cpus;
}

// The settings would alter the picture on the processor path, so an unchanged output shows that
// this path was not taken as well. The table object does exist, with a lut_size of -1 instead of
// the 0, 256 or 65536 seen for frames converted on the processor.
TEST_F(ColorSpaceHost, OpenGLPassesThePictureWithoutAPool) {
  th.set_opengl(1);
  settings(0, 0, 0, 2, 1);
  VFrame input(5, 3, BC_RGBA8888), output(5, 3, BC_RGBA8888);
  fill_pattern(&input, 4);
  fill_pattern(&output, 8);
  th.process_realtime(&input, &output);
  EXPECT_TRUE(output.equals(&input));
  EXPECT_EQ(th.opengl_runs(), 1);
  EXPECT_EQ(client->engine, nullptr);
  ASSERT_NE(client->table, nullptr);
  EXPECT_EQ(client->table->lut_size, -1);
}

// Takes the other route into the plug-in: the host supplies the input frame through set_input, and
// process is given only the frame to fill and a position.
TEST_F(ColorSpaceHost, RendersThroughTheHostsFrameStep) {
  settings(0, 0, 1, 0, 0);
  double grey[3] = {16, 128, 128};
  auto input = solid_frame(9, 4, BC_YUV888, grey);
  th.set_input(input.get());
  VFrame frame(9, 4, BC_YUV888);
  EXPECT_EQ(th.process(&frame, 0), 0);
  double px[3];
  // The last pixel of the last row, so the conversion must have covered the whole frame. Limited
  // black, 16, becomes 0.
  get_pixel(&frame, 8, 3, px);
  EXPECT_EQ(px[0], 0);
}

// Fields not set here keep their defaults, so the saved text mixes changed and default values and
// a swapped attribute would show.
TEST_F(ColorSpaceHost, KeyframeTextReadsBack) {
  client->config.inverse = 1;
  client->config.inp_colorspace = 2;
  client->config.out_colorrange = 1;
  KeyFrame saved;
  client->save_data(&saved);
  EXPECT_STREQ(saved.get_data(),
               "<COLORSPACE INVERSE=\"1\" INP_COLORSPACE=\"2\" INP_COLORRANGE=\"0\" "
               "OUT_COLORSPACE=\"1\" OUT_COLORRANGE=\"1\"></COLORSPACE>\n");
  // Made without the host's create, so the test owns this second client and deletes it below.
  ColorSpaceMain* other = static_cast<ColorSpaceMain*>(new_plugin(th.get_server()));
  other->read_data(&saved);
  EXPECT_EQ(other->config.inverse, 1);
  EXPECT_EQ(other->config.inp_colorspace, 2);
  EXPECT_EQ(other->config.out_colorspace, 1);
  EXPECT_EQ(other->config.out_colorrange, 1);
  // An attribute missing from the text must leave its field alone: inverse stays 1 from the read
  // before, while the output space changes to 0. The closing tag is also missing, and the
  // attributes must still be read.
  KeyFrame partial(0, "<COLORSPACE OUT_COLORSPACE=\"0\">");
  other->read_data(&partial);
  EXPECT_EQ(other->config.inverse, 1);
  EXPECT_EQ(other->config.out_colorspace, 0);
  delete other;
}

// Covers both directions: menu choices reach the config and the stored keyframe, and a keyframe
// from elsewhere reaches the menus through update_gui.
TEST_F(ColorSpaceHost, WindowMenusEditTheSettings) {
  auto* window = static_cast<ColorSpaceWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 360);
  EXPECT_EQ(window->get_h(), 130);
  EXPECT_STREQ(window->inp_space->get_text(), "BT601");
  EXPECT_STREQ(window->out_space->get_text(), "BT709");
  EXPECT_STREQ(window->inp_range->get_text(), "JPEG");
  // Fatal, since the selections below depend on these menu items.
  ASSERT_EQ(window->out_space->total_items(), 3);
  ASSERT_EQ(window->out_range->total_items(), 2);

  // Menus can be operated by text, as here, or by index, as for the range below. Either way the
  // item's position is the value stored in the config.
  window->out_space->user_select("BT2020");
  EXPECT_EQ(client->config.out_colorspace, 2);
  EXPECT_STREQ(window->out_space->get_text(), "BT2020");
  window->inp_range->user_select(1);
  EXPECT_EQ(client->config.inp_colorrange, 1);
  EXPECT_STREQ(window->inp_range->get_text(), "MPEG");
  window->inverse->user_toggle();
  EXPECT_EQ(client->config.inverse, 1);
  // One change is reported for each of the three edits: space, range and inverse.
  EXPECT_EQ(th.get_server()->configure_changes, 3);
  EXPECT_STREQ(th.get_server()->get_default_keyframe()->get_data(),
               (keyframe(1, 0, 1, 2, 0) + "\n").c_str());

  // Values no menu item stands for show a text of their own.
  th.add_keyframe(0, keyframe(0, 7, -3, 4, 2).c_str());
  // The count is compared before and after the update, so the window must be locked exactly once
  // for the whole refresh rather than once per widget.
  int locks = window->get_lock_count();
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  EXPECT_STREQ(window->inp_space->get_text(), "Unknown");
  EXPECT_STREQ(window->inp_range->get_text(), "Unknown");
  EXPECT_STREQ(window->out_space->get_text(), "Unknown");
  EXPECT_STREQ(window->out_range->get_text(), "Unknown");
  EXPECT_EQ(window->inverse->get_value(), 0);
}

}  // namespace

// Limited and full ranges against a reckoning of its own in double: each
// component measured from its zero in its own span (luma 219 steps, chroma
// 224, full range the whole scale), converted through the standards'
// matrices, and put back in the output's spans.
struct RangeCase {
  // No expected pixels are stored: the test works them out for every grid point.
  const char* name;
  int model, inp_space, inp_range, out_space, out_range;
};

class ColorSpaceRangeReckoning : public ColorSpaceHost, public ::testing::WithParamInterface<RangeCase> {};

// RGB to luma and colour difference, with luma in 0 to 1 and chroma in -0.5 to 0.5. Only kr and kb
// are given, since kg is what remains: 1 - 0.299 - 0.114 = 0.587 for BT.601. The chroma rows sum
// to 0, so grey has no chroma. Any space other than 1 and 2 is taken as BT.601.
void standard_matrix(int space, double m[3][3]) {
  const double kr = space == 1 ? 0.2126 : space == 2 ? 0.2627 : 0.299;
  const double kb = space == 1 ? 0.0722 : space == 2 ? 0.0593 : 0.114;
  const double kg = 1 - kr - kb;
  const double rows[3][3] = {{kr, kg, kb},
                             {-0.5 * kr / (1 - kb), -0.5 * kg / (1 - kb), 0.5},
                             {0.5, -0.5 * kg / (1 - kr), -0.5 * kb / (1 - kr)}};
  memcpy(m, rows, sizeof(rows));
}

// Cofactors divided by the determinant. The matrix must be invertible, and out must not be the
// same array as a, because a is still read while out is written.
void invert3(const double a[3][3], double out[3][3]) {
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) {
      // Cyclic indices give each cofactor its sign without a separate factor. The row indices come
      // from c and the column indices from r, which also does the transposing. For r = 0, c = 1
      // the result is a[2][1] * a[0][2] - a[2][2] * a[0][1].
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      out[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
    }
}

TEST_P(ColorSpaceRangeReckoning, AgreesOnLegalPixels) {
  const RangeCase& c = GetParam();
  const bool yuv = KT_CModels::is_yuv(c.model), is_float = KT_CModels::is_float(c.model);
  // One code of the model: 1, 256 in 16 bits (codes of 8 bits scaled), 1/256 as a float.
  const double unit = is_float ? 1.0 / 256 : KT_CModels::calculate_max(c.model) > 255 ? 256 : 1;
  // Full range is the whole scale, 65535 in 16 bits, and not 255 * 256 = 65280.
  const double full = is_float ? 1.0 : KT_CModels::calculate_max(c.model);
  // YUV chroma is measured from its centre in both ranges. Luma and all RGB components are
  // measured from 16 in limited range and from 0 in full range.
  auto zero = [&](int range, int k) { return yuv && k > 0 ? (is_float ? 0.5 : 128 * unit) : range ? 16 * unit : 0; };
  // The second and third components use 224 steps in RGB too, as the plug-in does.
  auto span = [&](int range, int k) { return range ? (k == 0 ? 219 : 224) * unit : full; };
  auto low = [&](int range) { return range ? 16 * unit : 0.0; };
  auto high = [&](int range, int k) { return range ? (k == 0 ? 235 : 240) * unit : full; };

  double a_in[3][3], a_out[3][3], inverse[3][3], m[3][3];
  standard_matrix(c.inp_space, a_in);
  standard_matrix(c.out_space, a_out);
  for (int r = 0; r < 3; r++)
    for (int k = 0; k < 3; k++) m[r][k] = 0;
  // YUV goes back to RGB with the input's matrix and out again with the output's, so m = out *
  // inverse(in). RGB meets in YUV instead, so the order is reversed: m = inverse(out) * in.
  if (yuv) {
    invert3(a_in, inverse);
    for (int r = 0; r < 3; r++)
      for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) m[r][k] += a_out[r][j] * inverse[j][k];
  } else {
    invert3(a_out, inverse);
    for (int r = 0; r < 3; r++)
      for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) m[r][k] += inverse[r][j] * a_in[j][k];
  }

  // Legal input pixels on a grid over the input's range.
  std::vector<std::vector<double>> pixels;
  // 23 steps give 24 values per component and 24 * 24 * 24 = 13824 pixels, converted as a single
  // row. The first and last values fall exactly on the ends of the range.
  const int steps = 23;
  for (int i = 0; i <= steps; i++)
    for (int j = 0; j <= steps; j++)
      for (int k = 0; k <= steps; k++) {
        const int t[3] = {i, j, k};
        std::vector<double> p(3);
        for (int n = 0; n < 3; n++) {
          const double lo = low(c.inp_range), hi = high(c.inp_range, n);
          p[n] = lo + (hi - lo) * t[n] / steps;
          // Integer models can hold only whole codes, and the expected value has to be computed
          // from the code actually stored.
          if (!is_float) p[n] = std::floor(p[n]);
        }
        p.push_back(full);  // alpha, for the models that have it
        pixels.push_back(p);
      }
  settings(0, c.inp_space, c.inp_range, c.out_space, c.out_range);
  const auto out = convert(c.model, pixels);
  // The integer path truncates its table terms and the sum: up to one code
  // below the exact value, besides the single-precision matrix.  The float path
  // differs by rounding only.
  const double tolerance = is_float ? 1e-5 : 1.01;
  for (size_t p = 0; p < pixels.size(); p++) {
    double normal[3];
    // Limited chroma of 16 becomes (16 - 128) / 224 = -0.5 and 240 becomes 0.5, the scale the
    // matrices work in.
    for (int k = 0; k < 3; k++) normal[k] = (pixels[p][k] - zero(c.inp_range, k)) / span(c.inp_range, k);
    for (int r = 0; r < 3; r++) {
      double v = m[r][0] * normal[0] + m[r][1] * normal[1] + m[r][2] * normal[2];
      v = zero(c.out_range, r) + v * span(c.out_range, r);
      // Held to the output's range as the plug-in holds it: a limited range
      // keeps the whole top code (up to 235.99 or 240.99 on the 8-bit scale).
      const double lo = low(c.out_range);
      // The top limit for luma is 235 + 1 - 1 = 235 in 8 bits, 60160 + 256 - 1 = 60415 in 16 bits
      // and 236 / 256 = 0.921875 as a float.
      const double hi = c.out_range ? high(1, r) + unit - (is_float ? 0 : 1) : full;
      v = std::min(std::max(v, lo), hi);
      // Alpha isn't compared here, only the three converted components.
      ASSERT_NEAR(out[p][r], v, tolerance)
          << "pixel " << pixels[p][0] << "," << pixels[p][1] << "," << pixels[p][2] << " component " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ColorSpaceRangeReckoning,
    ::testing::Values(RangeCase{"YUV8 601 limited to 709 limited", BC_YUV888, 0, 1, 1, 1},
                      RangeCase{"YUV8 709 limited to 601 limited", BC_YUV888, 1, 1, 0, 1},
                      RangeCase{"YUV8 601 full to 709 limited", BC_YUV888, 0, 0, 1, 1},
                      RangeCase{"YUVA8 601 limited to 2020 full", BC_YUVA8888, 0, 1, 2, 0},
                      RangeCase{"YUV16 601 limited to 709 limited", BC_YUV161616, 0, 1, 1, 1},
                      RangeCase{"RGB float 601 limited to 709 limited", BC_RGB_FLOAT, 0, 1, 1, 1},
                      RangeCase{"RGB float 601 full to 709 limited", BC_RGB_FLOAT, 0, 0, 1, 1}),
    [](const ::testing::TestParamInfo<RangeCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; p++) name += isalnum((unsigned char)*p) ? *p : '_';
      return name;
    });

// The 8-bit and float models convert a pixel's components together in
// registers: the same values as the per-component form for every pair of
// 8-bit component values (each pair of positions in turn, the third from a
// running sum), alpha carried, and for random floats in and beyond the
// ranges, infinities and no-numbers, at several widths and settings.
TEST(ColorSpaceRows, RegisterFormMatchesThePerComponentForm) {
  struct Setting {
    int inverse, inp_space, inp_range, out_space, out_range;
  };
  const Setting settings[] = {{0, 0, 1, 1, 1}, {0, 0, 0, 1, 0}, {1, 2, 0, 0, 1}, {0, 1, 1, 2, 0}};
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (const Setting& s : settings)
      for (int w : {1, 3, 7, 8, 9, 17, 35, 256}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " setting " + std::to_string(s.inp_space) +
                     std::to_string(s.inp_range) + std::to_string(s.out_space) + std::to_string(s.out_range) +
                     " inverse " + std::to_string(s.inverse) + " width " + std::to_string(w));
        // Three runs of 65536 pairs, one for each position of the pair, spread over rows of width
        // w. The division rounds down, so for widths such as 7 a few of the last pairs are left
        // out.
        const int n = KT_CModels::components(model), h = 3 * 65536 / w;
        const bool is_float = KT_CModels::is_float(model);
        VFrame input(w, h, model), vector(w, h, model), plain(w, h, model);
        uint32_t seed = 99;
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            // For i = 65536 + 515 the pair is 515 = 2 * 256 + 3 and which is 1, so component 1
            // gets 3 and component 2 gets 2. The remaining one keeps its pseudo-random value.
            const long i = (long)y * w + x, pair = i % 65536, which = i / 65536;
            double p[4];
            for (int c = 0; c < 4; c++) {
              // A fixed seed makes failures repeatable. The top byte is used because the low bits
              // of such a generator repeat after short periods.
              seed = seed * 1664525u + 1013904223u;
              p[c] = (double)(seed >> 24);
            }
            p[which] = (double)(pair & 255), p[(which + 1) % 3] = (double)(pair >> 8);
            if (is_float) {
              // Maps 0 to 255 onto -0.1 to 1.175, so values fall on both sides of the clamping
              // limits.
              for (int c = 0; c < 4; c++) p[c] = p[c] / 200.0 - 0.1;
              // Every 997th pixel gets a special value, infinity for odd i and a no-number for
              // even i, in a position that changes with i.
              if (i % 997 == 0) p[i % 3] = i % 2 ? INFINITY : NAN;
              float* q = (float*)input.get_row(y) + x * n;
              for (int c = 0; c < n; c++) q[c] = (float)p[c];
            } else {
              uint8_t* q = input.get_row(y) + x * n;
              for (int c = 0; c < n; c++) q[c] = (uint8_t)p[c];
            }
          }
        XTable table;
        table.init(is_float ? 0 : 256, s.inverse, model, s.inp_space, s.inp_range, model, s.out_space,
                   s.out_range);
        plain.copy_from(&input);
        // Form 0 is the reference that the register forms are measured against.
        XTable::vector_rows = 0;
        table.process(&input, &plain, 0, h);
        // The 128-bit form, the 512-bit form where the processor has it
        // and the 256-bit form where it has AVX2.
        for (int form : {1, 2, -2}) {
          SCOPED_TRACE("form " + std::to_string(form));
          vector.copy_from(&input);
          XTable::vector_rows = form;
          table.process(&input, &vector, 0, h);
          // Bytes compared as they are (a no-number equals itself so).
          for (int y = 0; y < h; y++)
            ASSERT_EQ(memcmp(vector.get_row(y), plain.get_row(y), (size_t)w * KT_CModels::calculate_pixelsize(model)), 0)
                << "row " << y;
        }
        XTable::vector_rows = 2;
      }
}

// The 8-bit models 64 pixels at a time through the byte tables: the same
// bytes as the per-component form for every triple of component values (in
// blocks of a million pixels), under settings of every range pair, both
// directions and each space; alpha carried.
TEST(ColorSpaceRows, BytePlaneFormMatchesThePerComponentFormOnEveryTriple) {
  struct Setting {
    int inverse, inp_space, inp_range, out_space, out_range;
  };
  const Setting every[] = {{0, 0, 1, 1, 1}, {0, 0, 0, 1, 0}, {1, 2, 0, 0, 1}, {0, 1, 1, 2, 0}, {0, 2, 0, 1, 1}};
  // 4096 * 256 is 2 to the power 20, so 16 blocks cover all 2 to the power 24 triples without one
  // enormous frame.
  const int w = 4096, h = 256, blocks = (1 << 24) / (w * h);
  for (int model : {BC_RGB888, BC_YUV888, BC_RGBA8888, BC_YUVA8888}) {
    const int n = KT_CModels::components(model);
    // The models with alpha under two of the settings.
    const int settings = n == 4 ? 2 : (int)(sizeof(every) / sizeof(every[0]));
    for (int si = 0; si < settings; si++) {
      const Setting& s = every[si];
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " setting " + std::to_string(s.inp_space) +
                   std::to_string(s.inp_range) + std::to_string(s.out_space) + std::to_string(s.out_range) +
                   " inverse " + std::to_string(s.inverse));
      XTable table;
      table.init(256, s.inverse, model, s.inp_space, s.inp_range, model, s.out_space, s.out_range);
      EXPECT_TRUE(table.planes_usable);
      VFrame input(w, h, model), planes(w, h, model), plain(w, h, model);
      for (int block = 0; block < blocks; block++) {
        for (int y = 0; y < h; y++) {
          uint8_t* q = input.get_row(y);
          for (int x = 0; x < w; x++, q += n) {
            // In block 1, row 0, column 5 this is 1048576 + 5 = 0x100005, which gives the
            // components 16, 0 and 5.
            const uint32_t triple = (uint32_t)(block * w * h + y * w + x);
            q[0] = (uint8_t)(triple >> 16), q[1] = (uint8_t)(triple >> 8), q[2] = (uint8_t)triple;
            // The multiplication scatters alpha, so that neighbouring pixels differ and an alpha
            // taken from the wrong pixel would show.
            if (n == 4) q[3] = (uint8_t)(triple * 2654435761u >> 24);
          }
        }
        // The reference is computed once per block and serves both forms.
        XTable::vector_rows = 0;
        table.process(&input, &plain, 0, h);
        // The byte tables where the processor has them, and the 256-bit
        // form where it has AVX2.
        for (int form : {3, -2}) {
          XTable::vector_rows = form;
          table.process(&input, &planes, 0, h);
          for (int y = 0; y < h; y++)
            ASSERT_EQ(memcmp(planes.get_row(y), plain.get_row(y), (size_t)w * n), 0)
                << "block " << block << " row " << y << " form " << form;
        }
      }
    }
  }
  XTable::vector_rows = 3;
}

// Rows of widths around the 64-pixel step (the pixels past the last step go
// through a copy of them), converted into another frame and in place: the
// per-component form's bytes, and nothing of the frame past the row's
// pixels written.
TEST(ColorSpaceRows, BytePlaneFormAtWidthsAroundItsStep) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (int w : {1, 2, 63, 64, 65, 127, 128, 129, 191, 300}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w));
      const int n = KT_CModels::components(model), h = 5;
      XTable table;
      table.init(256, 0, model, 0, 1, model, 1, 1);
      VFrame input(w, h, model), plain(w, h, model), planes(w, h, model), in_place(w, h, model);
      // The seed depends on width and model, so each combination has its own picture but repeats
      // from run to run.
      uint32_t seed = (uint32_t)(w * 7 + model);
      for (int y = 0; y < h; y++) {
        uint8_t* q = input.get_row(y);
        for (int i = 0; i < w * n; i++) {
          seed = seed * 1664525u + 1013904223u;
          q[i] = (uint8_t)(seed >> 24);
        }
      }
      XTable::vector_rows = 0;
      // The reference converts all rows; rows 0 and 4 of it are not used in the comparison.
      table.process(&input, &plain, 0, h);
      XTable::vector_rows = 3;
      // Rows 1 .. 3 only: rows 0 and 4 keep what they held.
      planes.copy_from(&input);
      // The end row is exclusive: 1 to h - 1 with h = 5 converts rows 1, 2 and 3.
      table.process(&input, &planes, 1, h - 1);
      in_place.copy_from(&input);
      // Source and destination are the same frame, so a pixel must be read before its place is
      // overwritten, including the tail that goes through a copy.
      table.process(&in_place, &in_place, 1, h - 1);
      for (int y = 0; y < h; y++) {
        // The untouched outer rows must still equal the input, because both outputs began as
        // copies of it.
        const VFrame* expected = y == 0 || y == h - 1 ? &input : &plain;
        EXPECT_EQ(memcmp(planes.get_row(y), expected->get_row(y), (size_t)w * n), 0) << "row " << y;
        EXPECT_EQ(memcmp(in_place.get_row(y), expected->get_row(y), (size_t)w * n), 0) << "in place, row " << y;
      }
    }
}

// Float frames large enough that the conversion into another frame writes
// past the caches (whole rows where they start on a 64-byte boundary, the
// others as before): the per-component form's values, for random floats in
// and beyond the ranges, signed zeros, infinities and no-numbers.
TEST(ColorSpaceRows, LargeFloatFramesWrittenPastTheCaches) {
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {1920, 1923}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w));
      const int n = KT_CModels::components(model);
      // Enough rows for just over 17 MiB. For three floats at width 1920 a row has 23040 bytes, so
      // 17825792 / 23040 + 1 gives 774 rows. That row is a multiple of 64 bytes, while 1923 pixels
      // take 23076 bytes and are not.
      const int h = (int)((17L << 20) / ((long)w * n * 4)) + 1;
      VFrame input(w, h, model), plain(w, h, model), vector(w, h, model);
      uint32_t seed = 5;
      const float special[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1.0f, 0.0625f};
      for (int y = 0; y < h; y++) {
        float* q = (float*)input.get_row(y);
        for (int i = 0; i < w * n; i++) {
          seed = seed * 1664525u + 1013904223u;
          // About one value in 101 is special; the others run from -0.2 to just under 1.2. The
          // comparison below is by bytes, so it tells -0 from 0 and lets equal no-numbers match.
          q[i] = seed % 101 == 0 ? special[(seed >> 8) % 7] : (float)((seed >> 8) / 16777216.0 * 1.4 - 0.2);
        }
      }
      XTable table;
      table.init(0, 0, model, 0, 1, model, 1, 1);
      XTable::vector_rows = 0;
      table.process(&input, &plain, 0, h);
      // The widest form, and the 256-bit form where the processor has AVX2.
      for (int form : {3, -2}) {
        XTable::vector_rows = form;
        table.process(&input, &vector, 0, h);
        for (int y = 0; y < h; y++)
          ASSERT_EQ(memcmp(vector.get_row(y), plain.get_row(y), (size_t)w * n * 4), 0)
              << "row " << y << " form " << form;
      }
      XTable::vector_rows = 3;
    }
}

// The float models eight pixels at a time in 256-bit registers: the
// per-component form's bits at every width up to 40 and at 1920 (the
// pixels past the last eight through the 128-bit form), into another frame
// and in place, for random floats in and beyond the ranges, signed zeros,
// infinities and no-numbers, under several settings.
TEST(ColorSpaceRows, EightPixelFloatFormAtWidthsAroundItsStep) {
  // The form under test needs AVX2, so on other processors the test is reported as skipped instead
  // of passing without having exercised it.
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  struct Setting {
    int inverse, inp_space, inp_range, out_space, out_range;
  };
  const Setting settings[] = {{0, 0, 1, 1, 1}, {0, 0, 0, 1, 0}, {1, 2, 0, 0, 1}};
  std::vector<int> widths;
  // Up to five full steps of eight, with every possible remainder from 0 to 7.
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  const float special[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1.0f, 0.0625f, 1e30f};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (const Setting& s : settings)
      for (int w : widths) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " setting " + std::to_string(s.inp_space) +
                     std::to_string(s.inp_range) + std::to_string(s.out_space) + std::to_string(s.out_range) +
                     " inverse " + std::to_string(s.inverse) + " width " + std::to_string(w));
        const int n = KT_CModels::components(model), h = 3;
        VFrame input(w, h, model), plain(w, h, model), vector(w, h, model), in_place(w, h, model);
        uint32_t seed = (uint32_t)(w * 31 + model);
        for (int y = 0; y < h; y++) {
          float* q = (float*)input.get_row(y);
          for (int i = 0; i < w * n; i++) {
            seed = seed * 1664525u + 1013904223u;
            // Special values are more frequent here, about one in 23, because the frames are
            // small. The ordinary ones run from -0.3 to just under 1.3.
            q[i] = seed % 23 == 0 ? special[(seed >> 8) % 8] : (float)((seed >> 8) / 16777216.0 * 1.6 - 0.3);
          }
        }
        XTable table;
        table.init(0, s.inverse, model, s.inp_space, s.inp_range, model, s.out_space, s.out_range);
        XTable::vector_rows = 0;
        table.process(&input, &plain, 0, h);
        XTable::vector_rows = -2;
        table.process(&input, &vector, 0, h);
        // The input is copied first, since converting in place would destroy it for the next use.
        in_place.copy_from(&input);
        table.process(&in_place, &in_place, 0, h);
        for (int y = 0; y < h; y++) {
          EXPECT_EQ(memcmp(vector.get_row(y), plain.get_row(y), (size_t)w * n * 4), 0) << "row " << y;
          EXPECT_EQ(memcmp(in_place.get_row(y), plain.get_row(y), (size_t)w * n * 4), 0) << "in place, row " << y;
        }
      }
  XTable::vector_rows = 3;
}

// So are 8-bit frames of 16 MB and more, through the byte tables.
TEST(ColorSpaceRows, LargeEightBitFramesWrittenPastTheCaches) {
  for (int model : {BC_RGBA8888, BC_YUV888})
    for (int w : {2560, 2601}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w));
      const int n = KT_CModels::components(model);
      // Again just over 17 MiB: for RGBA at width 2560 a row has 10240 bytes, so there are 1741
      // rows. Width 2601 gives rows that aren't a multiple of 64 bytes in either model.
      const int h = (int)((17L << 20) / ((long)w * n)) + 1;
      VFrame input(w, h, model), plain(w, h, model), planes(w, h, model);
      uint32_t seed = 11;
      for (int y = 0; y < h; y++) {
        uint8_t* q = input.get_row(y);
        for (int i = 0; i < w * n; i++) {
          seed = seed * 1664525u + 1013904223u;
          q[i] = (uint8_t)(seed >> 24);
        }
      }
      XTable table;
      table.init(256, 0, model, 0, 1, model, 1, 1);
      XTable::vector_rows = 0;
      table.process(&input, &plain, 0, h);
      XTable::vector_rows = 3;
      // Source and destination are separate frames here, as the writing past the caches applies to
      // conversion into another frame.
      table.process(&input, &planes, 0, h);
      for (int y = 0; y < h; y++)
        ASSERT_EQ(memcmp(planes.get_row(y), plain.get_row(y), (size_t)w * n), 0) << "row " << y;
    }
}
