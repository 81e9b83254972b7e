// The box-blur engine against a plain reckoning: every sample the mean of
// the 2r + 1 samples around it (the box's end samples repeated), `power`
// times over, in doubles, rounded once at the end for integer models.
#include "boxblur.h"
#include "colormodels.h"
#include "testsupport.h"
#include "vectorforms.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kModels[] = {BC_RGB888,  BC_RGBA8888, BC_RGB161616, BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};

struct Box {
  int x, y, w, h;
};

int components(int model) { return KT_CModels::components(model); }
bool is_float(int model) { return model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT; }

// What the engine should give, reckoned sample by sample from src.
std::unique_ptr<VFrame> reference(const VFrame& src, bool vertical, int radius, int power, Box b) {
  auto out = std::make_unique<VFrame>(src.get_w(), src.get_h(), src.get_color_model());
  out->copy_from(&src);
  const int x0 = std::max(b.x, 0), y0 = std::max(b.y, 0);
  const int x1 = (int)std::min<long long>((long long)b.x + b.w, src.get_w());
  const int y1 = (int)std::min<long long>((long long)b.y + b.h, src.get_h());
  if (x1 <= x0 || y1 <= y0 || radius <= 0) return out;
  const int n = vertical ? y1 - y0 : x1 - x0, lines = vertical ? x1 - x0 : y1 - y0;
  const int comps = components(src.get_color_model());
  for (int line = 0; line < lines; line++) {
    for (int k = 0; k < comps; k++) {
      std::vector<double> v(n), next(n);
      for (int i = 0; i < n; i++) {
        double px[4];
        get_pixel(&src, vertical ? x0 + line : x0 + i, vertical ? y0 + i : y0 + line, px);
        v[i] = px[k];
      }
      for (int p = 0; p < power; p++) {
        for (int i = 0; i < n; i++) {
          double sum = 0;
          for (int j = i - radius; j <= i + radius; j++) sum += v[std::clamp(j, 0, n - 1)];
          next[i] = sum / (2 * radius + 1);
        }
        v.swap(next);
      }
      for (int i = 0; i < n; i++) {
        const int x = vertical ? x0 + line : x0 + i, y = vertical ? y0 + i : y0 + line;
        double px[4];
        get_pixel(out.get(), x, y, px);
        px[k] = is_float(src.get_color_model()) ? v[i] : std::floor(v[i] + 0.5);
        set_pixel(out.get(), x, y, px);
      }
    }
  }
  return out;
}

// Float models are reckoned in another order of additions.
double tolerance(int model) { return is_float(model) ? 1e-5 : 0; }

struct BlurCase {
  const char* name;
  bool vertical;
  int radius, power;
  Box box;
};

const BlurCase kCases[] = {
    {"rows, whole frame", false, 2, 1, {0, 0, 23, 17}},
    {"columns, whole frame", true, 3, 2, {0, 0, 23, 17}},
    {"rows, inner box, power 3", false, 1, 3, {4, 3, 9, 6}},
    {"columns, inner box", true, 2, 2, {5, 2, 7, 11}},
    {"radius beyond the box", false, 40, 2, {2, 2, 5, 5}},
    {"box partly outside, top left", true, 2, 1, {-6, -4, 12, 10}},
    {"box partly outside, bottom right", false, 3, 2, {15, 10, 100, 100}},
    {"box of one column", false, 3, 1, {8, 0, 1, 17}},
};

TEST(BoxBlur, MatchesThePlainReckoningInEveryModel) {
  // Three clients take a few lines each; one takes every line of the box in
  // blocks, full ones and the rest.
  for (int clients : {3, 1}) {
    RegionBlur engine(clients);
    for (int model : kModels) {
      for (const BlurCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << clients << " clients, " << KT_CModels::name(model) << ": "
                                        << c.name);
        VFrame src(23, 17, model), dst(23, 17, model);
        fill_pattern(&src, 7);
        const int r = c.vertical ? engine.vblur(&dst, &src, c.radius, c.power, -1, c.box.x, c.box.y,
                                                c.box.w, c.box.h)
                                 : engine.hblur(&dst, &src, c.radius, c.power, -1, c.box.x, c.box.y,
                                                c.box.w, c.box.h);
        EXPECT_EQ(r, 0);
        auto want = reference(src, c.vertical, c.radius, c.power, c.box);
        EXPECT_LE(max_difference(&dst, want.get()), tolerance(model));
      }
    }
  }
}

// A picture constant along the blurred direction comes back as it was:
// the rows blur mixes no rows, the columns blur no columns, and a uniform
// box stays uniform.
TEST(BoxBlur, LinesConstantAlongThePassAreKept) {
  RegionBlur engine(2);
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    const int comps = components(model);
    const double top = is_float(model) ? 1.0 : (KT_CModels::calculate_max(model));
    VFrame rows(31, 13, model), columns(31, 13, model), out(31, 13, model);
    for (int y = 0; y < 13; y++)
      for (int x = 0; x < 31; x++) {
        double by_row[4], by_column[4];
        for (int k = 0; k < comps; k++) {
          by_row[k] = std::floor(top * ((y * 37 + k * 11) % 97) / 96);
          by_column[k] = std::floor(top * ((x * 53 + k * 7) % 89) / 88);
          if (is_float(model)) by_row[k] = ((y * 37 + k * 11) % 97) / 96.0,
                               by_column[k] = ((x * 53 + k * 7) % 89) / 88.0;
        }
        set_pixel(&rows, x, y, by_row);
        set_pixel(&columns, x, y, by_column);
      }
    engine.hblur(&out, &rows, 5, 3, -1, 0, 0, 31, 13);
    EXPECT_LE(max_difference(&out, &rows), tolerance(model));
    engine.vblur(&out, &columns, 5, 3, -1, 0, 0, 31, 13);
    EXPECT_LE(max_difference(&out, &columns), tolerance(model));
    const double grey[4] = {top / 3, top / 2, top / 5, top};
    auto uniform = solid_frame(31, 13, model, grey);
    engine.vblur(&out, uniform.get(), 9, 10, -1, 0, 0, 31, 13);
    EXPECT_LE(max_difference(&out, uniform.get()), tolerance(model));
  }
}

TEST(BoxBlur, PixelsOutsideTheBoxAndOutsideTheFrameKeepTheSource) {
  RegionBlur engine(4);
  VFrame src(20, 10, BC_RGBA8888), dst(20, 10, BC_RGBA8888);
  fill_pattern(&src, 3);
  const Box outside[] = {{20, 0, 5, 5}, {-8, 0, 8, 10}, {0, 10, 20, 4}, {0, 0, 0, 10},
                         {0, 0, 20, -3}, {2147483000, 2147483000, 2000, 2000}};
  for (const Box& b : outside) {
    SCOPED_TRACE(testing::Message() << b.x << "," << b.y << " " << b.w << "x" << b.h);
    dst.clear_frame();
    EXPECT_EQ(engine.hblur(&dst, &src, 4, 2, -1, b.x, b.y, b.w, b.h), 0);
    EXPECT_TRUE(dst.equals(&src));
  }
  // An inner box: every pixel outside it is the source's.
  engine.vblur(&dst, &src, 3, 2, -1, 5, 2, 6, 4);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 20; x++) {
      if (x >= 5 && x < 11 && y >= 2 && y < 6) continue;
      double a[4], b[4];
      get_pixel(&dst, x, y, a);
      get_pixel(&src, x, y, b);
      for (int k = 0; k < 4; k++) ASSERT_EQ(a[k], b[k]) << x << "," << y;
    }
}

TEST(BoxBlur, ResultDoesNotDependOnTheClients) {
  RegionBlur one(1), nine(9);
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    VFrame src(37, 29, model), a(37, 29, model), b(37, 29, model);
    fill_pattern(&src, 11);
    one.hblur(&a, &src, 4, 2, -1, -3, 2, 35, 40);
    nine.hblur(&b, &src, 4, 2, -1, -3, 2, 35, 40);
    EXPECT_TRUE(a.equals(&b));
    one.vblur(&a, &a, 6, 3, -1, 1, -5, 30, 30);
    nine.vblur(&b, &b, 6, 3, -1, 1, -5, 30, 30);
    EXPECT_TRUE(a.equals(&b));
  }
}

TEST(BoxBlur, SettingsAreHeld) {
  RegionBlur engine(2);
  VFrame src(16, 8, BC_RGB888), dst(16, 8, BC_RGB888), want(16, 8, BC_RGB888);
  fill_pattern(&src, 5);
  // No radius only copies.
  for (int radius : {0, -4}) {
    dst.clear_frame();
    EXPECT_EQ(engine.hblur(&dst, &src, radius, 2, -1, 0, 0, 16, 8), 0);
    EXPECT_TRUE(dst.equals(&src));
  }
  // A power below 1 is 1, above 10 is 10.
  engine.hblur(&dst, &src, 2, 0, -1, 0, 0, 16, 8);
  engine.hblur(&want, &src, 2, 1, -1, 0, 0, 16, 8);
  EXPECT_TRUE(dst.equals(&want));
  engine.vblur(&dst, &src, 2, 1000, -1, 0, 0, 16, 8);
  engine.vblur(&want, &src, 2, 10, -1, 0, 0, 16, 8);
  EXPECT_TRUE(dst.equals(&want));
  // A radius past 32767 is 32767: over 16 samples that is their plain mean
  // with the ends weighted by the repeats, the same as any radius that far.
  engine.hblur(&dst, &src, 2147483647, 1, -1, 0, 0, 16, 8);
  engine.hblur(&want, &src, 32767, 1, -1, 0, 0, 16, 8);
  EXPECT_TRUE(dst.equals(&want));
  // Models the engine does not blur still take the source.
  VFrame grey(16, 8, BC_A8), grey_out(16, 8, BC_A8);
  fill_pattern(&grey, 2);
  EXPECT_EQ(engine.hblur(&grey_out, &grey, 3, 1, -1, 0, 0, 16, 8), 1);
  EXPECT_TRUE(grey_out.equals(&grey));
  EXPECT_EQ(engine.hblur(nullptr, &grey, 3, 1, -1, 0, 0, 16, 8), 1);
}

TEST(BoxBlur, OneChannelAlone) {
  RegionBlur engine(2);
  VFrame src(12, 6, BC_RGBA8888), dst(12, 6, BC_RGBA8888);
  fill_pattern(&src, 9);
  engine.hblur(&dst, &src, 2, 1, 1, 0, 0, 12, 6);
  auto all = reference(src, false, 2, 1, {0, 0, 12, 6});
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 12; x++) {
      double got[4], blurred[4], source[4];
      get_pixel(&dst, x, y, got);
      get_pixel(all.get(), x, y, blurred);
      get_pixel(&src, x, y, source);
      EXPECT_EQ(got[0], source[0]);
      EXPECT_EQ(got[1], blurred[1]);
      EXPECT_EQ(got[2], source[2]);
      EXPECT_EQ(got[3], source[3]);
    }
}

// Lines of every length around the blocks the engine works in (rows in
// eights, columns in sixteens), radii below, at and past the line's length
// and powers 1 .. 4, in the integer models against the plain reckoning.
struct ShapeCase {
  const char* name;
  bool vertical;
  int w, h;
  Box box;
  int radius, power, channel;
};

const ShapeCase kShapes[] = {
    {"rows: 8 of 17, radius 1", false, 17, 8, {0, 0, 17, 8}, 1, 1, -1},
    {"rows: 9 of 16, radius of the length less one", false, 16, 9, {0, 0, 16, 9}, 15, 4, -1},
    {"rows: 9 of 16, radius of the length", false, 16, 9, {0, 0, 16, 9}, 16, 2, -1},
    {"rows: 17 of 15, radius far past", false, 15, 17, {0, 0, 15, 17}, 40, 3, -1},
    {"rows: 16 of one pixel", false, 1, 16, {0, 0, 1, 16}, 3, 2, -1},
    {"rows: 8 of two pixels", false, 2, 8, {0, 0, 2, 8}, 1, 4, -1},
    {"rows: box ending inside the frame", false, 33, 19, {3, 2, 27, 16}, 5, 2, -1},
    {"rows: box to the frame's last pixel", false, 31, 17, {4, 1, 27, 16}, 13, 3, -1},
    {"rows: 16 of 33, one channel", false, 33, 16, {0, 0, 33, 16}, 4, 2, 1},
    {"rows: 8 of 31, third channel", false, 31, 8, {0, 0, 31, 8}, 30, 1, 2},
    {"rows: 8 of 32, radius 7", false, 32, 8, {0, 0, 32, 8}, 7, 4, -1},
    {"rows: 9 of 32, radius 8", false, 32, 9, {0, 0, 32, 9}, 8, 3, -1},
    {"rows: 16 of 34 in an inner box, radius 5", false, 40, 19, {3, 2, 34, 16}, 5, 3, -1},
    {"rows: 8 of 64 to the frame's last pixel, radius 23", false, 67, 9, {3, 1, 64, 8}, 23, 2, -1},
    {"columns: 16 of 23, radius 1", true, 16, 23, {0, 0, 16, 23}, 1, 1, -1},
    {"columns: 17 of 12, radius of the length less one", true, 17, 12, {0, 0, 17, 12}, 11, 4, -1},
    {"columns: 15 of 12, radius of the length", true, 15, 12, {0, 0, 15, 12}, 12, 2, -1},
    {"columns: 33 of one row", true, 33, 1, {0, 0, 33, 1}, 2, 3, -1},
    {"columns: 31 of two rows", true, 31, 2, {0, 0, 31, 2}, 1, 2, -1},
    {"columns: inner box", true, 40, 20, {5, 3, 33, 15}, 6, 3, -1},
    {"columns: 32 of 14, first channel", true, 32, 14, {0, 0, 32, 14}, 3, 2, 0},
    {"columns: 16 of 32, radius 7", true, 16, 32, {0, 0, 16, 32}, 7, 4, -1},
    {"columns: 33 of 32, radius 8", true, 33, 32, {0, 0, 33, 32}, 8, 2, -1},
    {"columns: 17 of 40, second channel, radius 5", true, 17, 40, {0, 0, 17, 40}, 5, 3, 1},
};

const int kIntegerModels[] = {BC_RGB888,    BC_RGBA8888,  BC_YUV888,
                              BC_YUVA8888,  BC_RGB161616, BC_YUVA16161616};

TEST(BoxBlur, LinesAroundTheBlocksMatchThePlainReckoning) {
  RegionBlur engine(1);
  for (int model : kIntegerModels) {
    for (const ShapeCase& c : kShapes) {
      SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << ": " << c.name);
      VFrame src(c.w, c.h, model), dst(c.w, c.h, model);
      fill_noise(&src, 5);
      const Box& b = c.box;
      c.vertical ? engine.vblur(&dst, &src, c.radius, c.power, c.channel, b.x, b.y, b.w, b.h)
                 : engine.hblur(&dst, &src, c.radius, c.power, c.channel, b.x, b.y, b.w, b.h);
      auto want = reference(src, c.vertical, c.radius, c.power, b);
      if (c.channel >= 0) {
        // Only that channel is blurred.
        for (int y = 0; y < c.h; y++)
          for (int x = 0; x < c.w; x++) {
            double blurred[4], source[4];
            get_pixel(want.get(), x, y, blurred);
            get_pixel(&src, x, y, source);
            source[c.channel] = blurred[c.channel];
            set_pixel(want.get(), x, y, source);
          }
      }
      std::string where;
      EXPECT_TRUE(same_pixel_bits(&dst, want.get(), &where)) << where;
    }
  }
}

// A block of lines gives the bits each of its lines gives blurred alone
// (a box of one line, worked through the engine's form for any number of
// lines), in every model: floats with negatives, no numbers, infinities and
// huge values among them.
TEST(BoxBlur, BlockOfLinesGivesTheBitsOfEachLineAlone) {
  const float inf = std::numeric_limits<float>::infinity();
  const float far[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3e38f, -3e38f,
                       1e-30f, -0.0f};
  struct Shape {
    bool vertical;
    int w, h, radius, power;
    int padding;  // bytes after each row (keeping the samples aligned)
  };
  const Shape shapes[] = {{false, 31, 17, 5, 2, 0}, {false, 17, 9, 16, 3, 0}, {false, 15, 8, 40, 1, 0},
                          {false, 19, 9, 3, 2, 12}, {true, 33, 17, 4, 2, 0},  {true, 16, 13, 12, 4, 0},
                          {true, 17, 6, 9, 1, 0},   {true, 18, 7, 2, 3, 12}};
  RegionBlur engine(1);
  for (int model : kModels) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << ": " << (s.vertical ? "columns " : "rows ")
                                      << s.w << "x" << s.h << " radius " << s.radius
                                      << " padding " << s.padding);
      const long line = (long)s.w * KT_CModels::calculate_pixelsize(model) + s.padding;
      VFrame src(s.w, s.h, model, line), block(s.w, s.h, model, line), alone(s.w, s.h, model, line);
      fill_noise(&src, 17, far, 7, 5);
      alone.copy_from(&src);
      if (s.vertical) {
        engine.vblur(&block, &src, s.radius, s.power, -1, 0, 0, s.w, s.h);
        for (int x = 0; x < s.w; x++) engine.vblur(&alone, &alone, s.radius, s.power, -1, x, 0, 1, s.h);
      } else {
        engine.hblur(&block, &src, s.radius, s.power, -1, 0, 0, s.w, s.h);
        for (int y = 0; y < s.h; y++) engine.hblur(&alone, &alone, s.radius, s.power, -1, 0, y, s.w, 1);
      }
      std::string where;
      EXPECT_TRUE(same_pixel_bits(&block, &alone, &where)) << where;
    }
  }
}

// The integer models' passes on whole sums against the same passes in
// doubles (whole_sums 0), with the vector forms and without: frames wide
// and long enough for the engine's wide column blocks, its row blocks and
// the pixels it keeps back before writing a row, radii and powers that take
// 16-bit and 32-bit sums and both of their divisions, windows past the line,
// boxes inside and across the frame's edges, the source apart (rows of
// another size) and the frame its own source.
struct WideShape {
  const char* name;
  int w, h;
  Box box;
  int source_padding, frame_padding;  // bytes after each row
};

const WideShape kWideShapes[] = {
    {"whole frame: two wide blocks, a narrow one and six columns; 150-pixel rows", 150, 24,
     {0, 0, 150, 24}, 0, 0},
    {"inner box: 81 columns, 16 rows", 97, 19, {3, 2, 81, 16}, 8, 0},
    {"box across every edge", 70, 21, {-5, -3, 90, 30}, 0, 24},
    {"rows of 16 and 17 pixels, 64 + 1 columns", 65, 17, {0, 0, 65, 17}, 4, 12},
    {"68 rows: packages of sixteen and eight rows", 37, 68, {0, 0, 37, 68}, 0, 4},
};

struct RadiusPower {
  int radius, power;
};

const RadiusPower kWideRadii[] = {{1, 1}, {2, 2}, {5, 2}, {7, 3}, {20, 3}, {2, 10}, {40, 2}, {200, 1}};

// The forms of use_vector besides the plain one: 1 the widest the processor
// has, 2 the AVX2 forms where the processor has them (on processors with
// AVX-512 too).
std::vector<int> vector_forms() {
  std::vector<int> forms = {1};
  if (avx2_usable()) forms.push_back(2);
  return forms;
}

TEST(BoxBlur, WholeSumsGiveTheBitsOfThePassesInDoubles) {
  // One client: its packages take several blocks of lines each.  Each form
  // of the whole sums and of the doubles against the plain doubles.
  RegionBlur whole(1), doubles(1), plain(1);
  doubles.whole_sums = 0;
  plain.whole_sums = 0;
  plain.use_vector = 0;
  std::vector<int> forms = vector_forms();
  forms.push_back(0);
  for (int vector : forms) {
    whole.use_vector = doubles.use_vector = vector;
    for (int model : kIntegerModels) {
      for (const WideShape& shape : kWideShapes) {
        const int pixel = KT_CModels::calculate_pixelsize(model);
        VFrame src(shape.w, shape.h, model, (long)shape.w * pixel + shape.source_padding);
        fill_noise(&src, 23 + shape.w);
        for (const RadiusPower& rp : kWideRadii) {
          for (bool vertical : {false, true}) {
            SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << ", vector " << vector << ": "
                                            << shape.name << (vertical ? ", columns" : ", rows")
                                            << ", radius " << rp.radius << " power " << rp.power);
            const long line = (long)shape.w * pixel + shape.frame_padding;
            VFrame want(shape.w, shape.h, model, line), apart(shape.w, shape.h, model, line),
                in_place(shape.w, shape.h, model, line), in_doubles(shape.w, shape.h, model, line);
            auto blur = [&](RegionBlur& engine, VFrame* dst, VFrame* from) {
              const Box& b = shape.box;
              return vertical ? engine.vblur(dst, from, rp.radius, rp.power, -1, b.x, b.y, b.w, b.h)
                              : engine.hblur(dst, from, rp.radius, rp.power, -1, b.x, b.y, b.w, b.h);
            };
            ASSERT_EQ(blur(plain, &want, &src), 0);
            ASSERT_EQ(blur(doubles, &in_doubles, &src), 0);
            ASSERT_EQ(blur(whole, &apart, &src), 0);
            in_place.copy_from(&src);
            ASSERT_EQ(blur(whole, &in_place, &in_place), 0);
            std::string where;
            EXPECT_TRUE(same_pixel_bits(&in_doubles, &want, &where)) << "doubles: " << where;
            EXPECT_TRUE(same_pixel_bits(&apart, &want, &where)) << "apart: " << where;
            EXPECT_TRUE(same_pixel_bits(&in_place, &want, &where)) << "in place: " << where;
          }
        }
      }
    }
  }
}

// The same wide frames against the plain reckoning, in the 8-bit models the
// vector forms move whole pixels of.
TEST(BoxBlur, WideFramesMatchThePlainReckoning) {
  RegionBlur engine(1);
  const RadiusPower radii[] = {{2, 2}, {7, 3}, {40, 2}};
  for (int model : {BC_RGB888, BC_RGBA8888}) {
    for (const WideShape& shape : kWideShapes) {
      VFrame src(shape.w, shape.h, model), dst(shape.w, shape.h, model);
      fill_noise(&src, 41);
      for (const RadiusPower& rp : radii) {
        for (bool vertical : {false, true}) {
          SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << ": " << shape.name
                                          << (vertical ? ", columns" : ", rows") << ", radius "
                                          << rp.radius << " power " << rp.power);
          const Box& b = shape.box;
          vertical ? engine.vblur(&dst, &src, rp.radius, rp.power, -1, b.x, b.y, b.w, b.h)
                   : engine.hblur(&dst, &src, rp.radius, rp.power, -1, b.x, b.y, b.w, b.h);
          auto want = reference(src, vertical, rp.radius, rp.power, b);
          std::string where;
          EXPECT_TRUE(same_pixel_bits(&dst, want.get(), &where)) << where;
        }
      }
    }
  }
}

// The float models in each vector form against the plain form, on the wide
// frames, with no numbers, infinities, huge and tiny values among the
// samples.
TEST(BoxBlur, FloatFormsGiveTheBitsOfThePlainForm) {
  const float inf = std::numeric_limits<float>::infinity();
  const float far[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3e38f, -3e38f,
                       1e-30f, -0.0f};
  RegionBlur vector(1), plain(1);
  plain.use_vector = 0;
  const RadiusPower radii[] = {{1, 1}, {2, 2}, {7, 3}, {40, 2}};
  for (int form : vector_forms())
    for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      vector.use_vector = form;
      for (const WideShape& shape : kWideShapes) {
        VFrame src(shape.w, shape.h, model), a(shape.w, shape.h, model), b(shape.w, shape.h, model);
        fill_noise(&src, 59, far, 7, 9);
        for (const RadiusPower& rp : radii)
          for (bool vertical : {false, true}) {
            SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << ", vector " << form << ": "
                                            << shape.name << (vertical ? ", columns" : ", rows")
                                            << ", radius " << rp.radius << " power " << rp.power);
            const Box& bx = shape.box;
            auto blur = [&](RegionBlur& engine, VFrame* dst) {
              return vertical ? engine.vblur(dst, &src, rp.radius, rp.power, -1, bx.x, bx.y, bx.w, bx.h)
                              : engine.hblur(dst, &src, rp.radius, rp.power, -1, bx.x, bx.y, bx.w, bx.h);
            };
            ASSERT_EQ(blur(vector, &a), 0);
            ASSERT_EQ(blur(plain, &b), 0);
            std::string where;
            EXPECT_TRUE(same_pixel_bits(&a, &b, &where)) << where;
          }
      }
    }
}

// Steps between the extremes put many means next to a half; those of the
// whole sums round as the doubles' do, in every model of whole numbers and
// every vector form.
TEST(BoxBlur, StepsBetweenTheExtremesRoundAsInDoubles) {
  RegionBlur whole(1), doubles(1);
  doubles.whole_sums = 0;
  doubles.use_vector = 0;
  std::vector<int> forms = vector_forms();
  forms.push_back(0);
  for (int form : forms)
    for (int model : kIntegerModels) {
    whole.use_vector = form;
    SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << ", vector " << form);
    const double top = KT_CModels::calculate_max(model);
    VFrame src(96, 40, model), a(96, 40, model), b(96, 40, model);
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 96; x++) {
        // Runs of 0 and of the largest value of lengths 1 .. 7.
        const double v[4] = {((x / (1 + y % 7)) & 1) * top, ((y / (1 + x % 5)) & 1) * top,
                             ((x + y) % 3 == 0) * top, ((x * y) % 11 < 5) * top};
        set_pixel(&src, x, y, v);
      }
    for (const RadiusPower& rp : {RadiusPower{1, 1}, RadiusPower{1, 4}, RadiusPower{1, 5},
                                  RadiusPower{2, 2}, RadiusPower{2, 3}, RadiusPower{3, 3},
                                  RadiusPower{4, 2}, RadiusPower{7, 2}, RadiusPower{12, 2},
                                  RadiusPower{127, 1}}) {
      SCOPED_TRACE(testing::Message() << "radius " << rp.radius << " power " << rp.power);
      whole.hblur(&a, &src, rp.radius, rp.power, -1, 0, 0, 96, 40);
      doubles.hblur(&b, &src, rp.radius, rp.power, -1, 0, 0, 96, 40);
      EXPECT_TRUE(a.equals(&b)) << "rows";
      whole.vblur(&a, &src, rp.radius, rp.power, -1, 0, 0, 96, 40);
      doubles.vblur(&b, &src, rp.radius, rp.power, -1, 0, 0, 96, 40);
      EXPECT_TRUE(a.equals(&b)) << "columns";
    }
  }
}

// The AVX2 forms (use_vector 2) against the plain form on random frames of
// every model: every width (rows) and height (columns) from 1 to 40 across
// a frame of an odd length the other way, and lines of 1920 samples, at
// radii from none to past the frame, whole sums and doubles alike.
TEST(BoxBlur, AvxTwoFormsGiveTheBitsOfThePlainForm) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  struct Shape {
    int w, h;
  };
  std::vector<Shape> shapes;
  for (int n = 1; n <= 40; n++) shapes.push_back({n, 37}), shapes.push_back({67, n});
  shapes.push_back({1920, 9});
  shapes.push_back({35, 1920});
  const RadiusPower radii[] = {{0, 1}, {1, 1}, {2, 2}, {7, 3}, {3000, 2}};
  const float inf = std::numeric_limits<float>::infinity();
  const float far[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3e38f, -0.0f};
  for (int whole : {1, 0}) {
    RegionBlur quad(1), plain(1);
    quad.use_vector = 2;
    plain.use_vector = 0;
    quad.whole_sums = plain.whole_sums = whole;
    for (int model : kModels) {
      if (!whole && !is_float(model) && model != BC_RGBA8888) continue;
      for (const Shape& shape : shapes) {
        const bool tall = shape.h == 1920;
        if (!whole && shape.w != 1920 && !tall && shape.w % 8 != 1) continue;
        VFrame src(shape.w, shape.h, model), a(shape.w, shape.h, model), b(shape.w, shape.h, model);
        fill_noise(&src, 71 + shape.w * 3 + shape.h, far, 5, 11);
        for (const RadiusPower& rp : radii)
          for (bool vertical : {false, true}) {
            // The long lines are blurred along their length.
            if ((shape.w == 1920 && vertical) || (tall && !vertical)) continue;
            SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << (whole ? "" : ", doubles")
                                            << ": " << shape.w << "x" << shape.h
                                            << (vertical ? ", columns" : ", rows") << ", radius "
                                            << rp.radius << " power " << rp.power);
            auto blur = [&](RegionBlur& engine, VFrame* dst) {
              return vertical ? engine.vblur(dst, &src, rp.radius, rp.power, -1, 0, 0, shape.w, shape.h)
                              : engine.hblur(dst, &src, rp.radius, rp.power, -1, 0, 0, shape.w, shape.h);
            };
            ASSERT_EQ(blur(quad, &a), 0);
            ASSERT_EQ(blur(plain, &b), 0);
            std::string where;
            EXPECT_TRUE(same_pixel_bits(&a, &b, &where)) << where;
          }
      }
    }
  }
}

}  // namespace
