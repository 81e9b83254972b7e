#include "lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "popupmenu.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kModels[] = {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT,
                       BC_RGBA_FLOAT};

struct Settings {
  float fov[4] = {1, 1, 1, 1};
  float aspect = 1, radius = 1, cx = 50, cy = 50;
  int mode = 0, interp = 0, guides = 0;
};

std::string lens_text(const Settings& s) {
  char text[400];
  snprintf(text, sizeof(text),
           "<LENS FOCAL_LENGTH0=\"%.9g\" FOCAL_LENGTH1=\"%.9g\" FOCAL_LENGTH2=\"%.9g\" "
           "FOCAL_LENGTH3=\"%.9g\" ASPECT=\"%.9g\" RADIUS=\"%.9g\" MODE=\"%d\" INTERP=\"%d\" "
           "CENTER_X=\"%.9g\" CENTER_Y=\"%.9g\" DRAW_GUIDES=\"%d\"></LENS>",
           s.fov[0], s.fov[1], s.fov[2], s.fov[3], s.aspect, s.radius, s.mode, s.interp, s.cx,
           s.cy, s.guides);
  return text;
}

std::unique_ptr<VFrame> pattern_frame(int w, int h, int model, uint32_t seed = 7) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  fill_pattern(frame.get(), seed);
  return frame;
}

std::unique_ptr<VFrame> copy_of(const VFrame* frame) {
  auto copy = std::make_unique<VFrame>(frame->get_w(), frame->get_h(), frame->get_color_model());
  copy->copy_from(frame);
  return copy;
}

// -- the reckoning, from the projections' formulas ----------------------------------

const double kPi = 3.141592653589793;

double ref_neutral(int model, int c) {
  return (model == BC_YUV888 || model == BC_YUVA8888) && (c == 1 || c == 2) ? 128 : 0;
}

double ref_lens_radius(int mode, int w, int h, const Settings& s, int c) {
  const double m = w > h ? w : h;
  const double fov = s.fov[c];
  switch (mode) {
    case 0:
    case 1: return std::sqrt(2.0) * (double)((float)m * s.radius) / (kPi * fov);
    case 2: return (double)((float)((w > h ? w : h) / 2) * s.radius) / fov;
    default: return std::sqrt((double)w * w + (double)h * h) / (kPi * fov);
  }
}

// The source radius of channel c, false where the channel is neutral.
bool ref_source_radius(int mode, double r, double R, const Settings& s, double* out) {
  switch (mode) {
    case 0:
      if (r > R) return false;
      *out = R * std::asin(r / R);
      return true;
    case 1: *out = R * std::sin(r / R); return true;
    case 2:
      if (r / R >= kPi / 2) return false;
      *out = R * std::tan(r / R) / (kPi / 2);
      return true;
    default: *out = R * std::atan(2 * s.radius * r / R) / (kPi / 2); return true;
  }
}

// The input's values in model units, read once per frame.
struct RefCache {
  const VFrame* frame = nullptr;
  std::vector<double> values;
};
RefCache ref_cache;

double ref_value(const VFrame* in, int i, int j, int c) {
  if (ref_cache.frame != in) {
    ref_cache.frame = in;
    ref_cache.values.assign((size_t)in->get_w() * in->get_h() * 4, 0);
    for (int y = 0; y < in->get_h(); y++)
      for (int x = 0; x < in->get_w(); x++)
        get_pixel(in, x, y, &ref_cache.values[((size_t)y * in->get_w() + x) * 4]);
  }
  return ref_cache.values[((size_t)j * in->get_w() + i) * 4 + c];
}

double ref_tap(const VFrame* in, int i, int j, int c, double neutral) {
  if (i < 0 || j < 0 || i >= in->get_w() || j >= in->get_h()) return 0;
  return ref_value(in, i, j, c) - neutral;
}

double ref_clamp(int model, double v) {
  if (KT_CModels::is_float(model)) return v < 0 ? 0 : (v > 1 ? 1 : v);
  return v < 0 ? 0 : (v > 255 ? 255 : std::trunc(v));
}

double ref_cubic(double p0, double p1, double p2, double p3, double t) {
  return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

double ref_sample(const VFrame* in, int mode, int interp, double xs, double ys, int c) {
  const int model = in->get_color_model();
  const double neutral = ref_neutral(model, c);
  const int w = in->get_w(), h = in->get_h();
  if (!std::isfinite(xs) || !std::isfinite(ys) || std::fabs(xs) > 1e6 || std::fabs(ys) > 1e6)
    return neutral;
  if (interp == 1) {
    if (mode == 0) xs = (float)xs, ys = (float)ys;
    const double xi = std::trunc(xs), yi = std::trunc(ys);
    if (xi < 0 || yi < 0 || xi >= w || yi >= h) return neutral;
    const double v = ref_value(in, (int)xi, (int)yi, c);
    return KT_CModels::is_float(model) ? ref_clamp(model, v) : v;
  }
  const double xf = (float)xs, yf = (float)ys;
  const int x0 = (int)std::floor(xf), y0 = (int)std::floor(yf);
  const double fx = xf - x0, fy = yf - y0;
  if (interp == 3) {
    double q[4];
    for (int j = 0; j < 4; j++)
      q[j] = ref_cubic(ref_tap(in, x0 - 1, y0 - 1 + j, c, neutral),
                       ref_tap(in, x0, y0 - 1 + j, c, neutral),
                       ref_tap(in, x0 + 1, y0 - 1 + j, c, neutral),
                       ref_tap(in, x0 + 2, y0 - 1 + j, c, neutral), fx);
    return ref_clamp(model, ref_cubic(q[0], q[1], q[2], q[3], fy) + neutral);
  }
  const double v = (1 - fy) * ((1 - fx) * ref_tap(in, x0, y0, c, neutral) +
                               fx * ref_tap(in, x0 + 1, y0, c, neutral)) +
                   fy * ((1 - fx) * ref_tap(in, x0, y0 + 1, c, neutral) +
                         fx * ref_tap(in, x0 + 1, y0 + 1, c, neutral)) +
                   neutral;
  return ref_clamp(model, v);
}

// The source position of channel c of output pixel (x, y); false: neutral.
bool ref_position(int w, int h, const Settings& s, int x, int y, int c, double* xs, double* ys) {
  const double xc = (double)((float)w * s.cx) / 100, yc = (double)((float)h * s.cy) / 100;
  const double ax = s.aspect >= 1 ? s.aspect : 1;
  const double ay = s.aspect < 1 ? 1 / s.aspect : 1;
  const double dx = x - xc, dy = y - yc;
  const double r = std::sqrt(dx * dx + dy * dy);
  double theta = dx == 0 ? (dy < 0 ? 3 * kPi / 2 : kPi / 2) : std::atan(dy / dx);
  if (dx < 0) theta += kPi;
  const double R = ref_lens_radius(s.mode, w, h, s, c);
  double sr;
  if (!ref_source_radius(s.mode, r, R, s, &sr)) return false;
  *xs = xc + sr * std::cos(theta) * ax;
  *ys = yc + sr * std::sin(theta) * ay;
  return true;
}

std::unique_ptr<VFrame> reference_frame(const VFrame* in, const Settings& s) {
  auto out = copy_of(in);
  ref_cache.frame = nullptr;
  const int w = in->get_w(), h = in->get_h(), model = in->get_color_model();
  const int n = KT_CModels::components(model);
  const double xc = (double)((float)w * s.cx) / 100, yc = (double)((float)h * s.cy) / 100;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double v[4];
      get_pixel(in, x, y, v);
      const bool on_centre = x - xc == 0 && y - yc == 0;
      if (!(on_centre && s.mode < 2)) {
        for (int c = 0; c < n; c++) {
          double xs, ys;
          v[c] = ref_position(w, h, s, x, y, c, &xs, &ys)
                     ? ref_sample(in, s.mode, s.interp, xs, ys, c)
                     : ref_neutral(model, c);
        }
      }
      set_pixel(out.get(), x, y, v);
    }
  const double tx = std::trunc(xc), ty = std::trunc(yc);
  if (tx >= 0 && tx < w && ty >= 0 && ty < h) {
    double v[4];
    get_pixel(in, (int)tx, (int)ty, v);
    set_pixel(out.get(), (int)tx, (int)ty, v);
  }
  return out;
}

class LensHost : public ::testing::Test {
 protected:
  LensMain* make(int processors = 1) {
    th = std::make_unique<TestHost>();
    th->set_processors(processors);
    return client = static_cast<LensMain*>(th->create(new_plugin));
  }
  void SetUp() override { make(); }
  int load_at(int64 position) {
    th->get_server()->source_position = position;
    return client->load_configuration();
  }
  std::unique_ptr<VFrame> render(const VFrame* input, const Settings& s) {
    th->set_default_keyframe(lens_text(s).c_str());
    th->set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    fill_pattern(out.get(), 99);
    th->process(out.get(), 0);
    return out;
  }
  std::unique_ptr<TestHost> th;
  LensMain* client = nullptr;
};

std::string name_of(int model, int w, int h, const Settings& s) {
  char text[200];
  snprintf(text, sizeof(text), "%s %dx%d mode %d interp %d fov %g %g %g %g aspect %g",
           KT_CModels::name(model), w, h, s.mode, s.interp, s.fov[0], s.fov[1], s.fov[2],
           s.fov[3], s.aspect);
  return text;
}

// -- the mapping ----------------------------------------------------------------------

TEST_F(LensHost, EveryPixelAsReckoned) {
  struct Size {
    int w, h;
  } sizes[] = {{100, 100}, {101, 101}, {37, 23}, {1, 1}, {1, 9}, {9, 1}};
  const float aspects[] = {1, 2, 0.5f};
  for (int model : kModels)
    for (const Size& size : sizes) {
      auto input = pattern_frame(size.w, size.h, model);
      for (int mode = 0; mode < 4; mode++)
        for (int interp = 1; interp <= 3; interp++)
          for (float aspect : aspects) {
            Settings s;
            s.fov[0] = 1, s.fov[1] = 0.9f, s.fov[2] = 0.8f, s.fov[3] = 0.7f;
            s.mode = mode, s.interp = interp, s.aspect = aspect;
            SCOPED_TRACE(name_of(model, size.w, size.h, s));
            auto out = render(input.get(), s);
            auto expected = reference_frame(input.get(), s);
            const double tolerance =
                interp == 1 ? 0 : (KT_CModels::is_float(model) ? 1e-5 : 1);
            EXPECT_LE(max_difference(out.get(), expected.get()), tolerance);
          }
    }
}

TEST_F(LensHost, WorkedValues) {
  Settings s;
  // Lens radii and source positions on 100 x 100 with the defaults.
  EXPECT_NEAR(ref_lens_radius(3, 100, 100, s, 0), 45.0158, 1e-4);
  EXPECT_NEAR(ref_lens_radius(2, 100, 100, s, 0), 50, 1e-12);
  double xs, ys;
  s.mode = 3;
  ASSERT_TRUE(ref_position(100, 100, s, 90, 50, 0, &xs, &ys));
  EXPECT_NEAR(xs, 80.327, 1e-3);
  s.mode = 2;
  ASSERT_TRUE(ref_position(100, 100, s, 90, 50, 0, &xs, &ys));
  EXPECT_NEAR(xs, 82.774, 1e-3);
  ASSERT_TRUE(ref_position(100, 100, s, 99, 50, 0, &xs, &ys));
  EXPECT_NEAR(xs, 97.459, 1e-3);
  s.mode = 3;
  ASSERT_TRUE(ref_position(1920, 1080, s, 0, 0, 0, &xs, &ys));
  EXPECT_NEAR(xs, 468.8, 0.1);
  EXPECT_NEAR(ys, 263.7, 0.1);

  // The plug-in reads those columns: a frame whose red is its column.
  auto columns = std::make_unique<VFrame>(100, 100, BC_RGB888);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 100; x++) {
      const double v[3] = {(double)x, (double)y, 200};
      set_pixel(columns.get(), x, y, v);
    }
  struct Case {
    int mode, x, column;
  } cases[] = {{3, 90, 80}, {2, 90, 82}, {2, 99, 97}};
  for (const Case& c : cases) {
    Settings t;
    t.mode = c.mode, t.interp = INTERP_NEAREST;
    auto out = render(columns.get(), t);
    double v[3];
    get_pixel(out.get(), c.x, 50, v);
    EXPECT_EQ(v[0], c.column) << "mode " << c.mode << " x " << c.x;
    EXPECT_EQ(v[1], 50);
  }

  // 1920 x 1080: Shrink's corner lies outside the frame, Stretch's inside.
  auto big = pattern_frame(1920, 1080, BC_RGB888);
  Settings shrink;
  shrink.mode = RECTILINEAR_SHRINK, shrink.interp = INTERP_NEAREST;
  auto out = render(big.get(), shrink);
  double v[3], src[3];
  get_pixel(out.get(), 0, 0, v);
  EXPECT_EQ(v[0] + v[1] + v[2], 0);
  Settings stretch = shrink;
  stretch.mode = RECTILINEAR_STRETCH;
  out = render(big.get(), stretch);
  get_pixel(out.get(), 0, 0, v);
  get_pixel(big.get(), 468, 263, src);
  for (int c = 0; c < 3; c++) EXPECT_EQ(v[c], src[c]);
}

// Rectilinear stretch with radius 0 maps every pixel onto the centre, so a
// centre placed at x -0.5 or -1.0 makes the samplers read exactly there.
TEST_F(LensHost, SamplersAtTheFrameEdge) {
  auto frame = std::make_unique<VFrame>(2, 1, BC_RGB_FLOAT);
  const double left[3] = {0.8, 0.8, 0.8}, right[3] = {0.3, 0.3, 0.3};
  set_pixel(frame.get(), 0, 0, left);
  set_pixel(frame.get(), 1, 0, right);
  struct Case {
    float center_x;  // percent of 2 pixels: -25 is x -0.5
    int interp;
    double expected;
  } cases[] = {{-25, INTERP_NEAREST, 0.8}, {-50, INTERP_NEAREST, 0.0},
               {-25, INTERP_BILINEAR, 0.4}, {-50, INTERP_BILINEAR, 0.0}};
  for (const Case& c : cases) {
    Settings s;
    s.mode = RECTILINEAR_STRETCH, s.radius = 0, s.cx = c.center_x, s.cy = 0;
    s.interp = c.interp;
    auto out = render(frame.get(), s);
    double v[3];
    get_pixel(out.get(), 1, 0, v);
    EXPECT_NEAR(v[0], c.expected, 1e-6) << "centre " << c.center_x << " interp " << c.interp;
  }
}

TEST_F(LensHost, NeutralOutsideAndCentreKept) {
  // YUVA outside the Sphere Shrink circle.
  auto yuva = pattern_frame(100, 100, BC_YUVA8888);
  Settings s;
  auto out = render(yuva.get(), s);
  double v[4];
  get_pixel(out.get(), 0, 0, v);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 128);
  EXPECT_EQ(v[2], 128);
  EXPECT_EQ(v[3], 0);

  // The centre pixel equals the source in every model and sampler, also with
  // a field of view of 0.
  for (int model : kModels)
    for (int mode = 0; mode < 4; mode++)
      for (int interp = 0; interp <= 3; interp++) {
        Settings t;
        t.mode = mode, t.interp = interp, t.fov[1] = 0;
        for (int size : {100, 101}) {
          auto in = pattern_frame(size, size, model, 3);
          out = render(in.get(), t);
          double a[4], b[4];
          get_pixel(out.get(), 50, 50, a);
          get_pixel(in.get(), 50, 50, b);
          for (int c = 0; c < KT_CModels::components(model); c++)
            EXPECT_EQ(a[c], b[c]) << KT_CModels::name(model) << " " << mode << " " << interp;
          // The zero field of view is neutral away from the centre.
          get_pixel(out.get(), 10, 50, a);
          EXPECT_EQ(a[1], ref_neutral(model, 1));
        }
      }

  // Float 1.5 comes out 1.0 except at the centre.
  const double bright[4] = {1.5, 1.5, 1.5, 1.5};
  auto hot = solid_frame(11, 11, BC_RGBA_FLOAT, bright);
  for (int mode = 0; mode < 4; mode++)
    for (int interp = 1; interp <= 3; interp++) {
      Settings t;
      t.mode = mode, t.interp = interp, t.fov[0] = t.fov[1] = t.fov[2] = t.fov[3] = 0.5f;
      out = render(hot.get(), t);
      double a[4];
      get_pixel(out.get(), 5, 5, a);
      EXPECT_EQ(a[0], 1.5);
      get_pixel(out.get(), 4, 5, a);
      EXPECT_EQ(a[0], 1.0) << mode << " " << interp;
    }
}

// A frame with a row and a column of guard pixels round it, viewed as the
// inner frame: a centre off the frame writes nothing outside.
TEST_F(LensHost, CentreOffTheFrameTouchesOnlyInside) {
  for (int mode = 0; mode < 4; mode++)
    for (float cx : {-10.0f, 150.0f}) {
      Settings s;
      s.mode = mode, s.cx = cx, s.cy = cx, s.guides = 1;
      auto in = pattern_frame(20, 20, BC_RGBA8888);
      VFrame big(22, 22, BC_RGBA8888);
      fill_pattern(&big, 5);
      auto before = copy_of(&big);
      VFrame view(big.get_row(1) + 4, -1, 0, 0, 0, 20, 20, BC_RGBA8888, big.get_bytes_per_line());
      th->set_default_keyframe(lens_text(s).c_str());
      th->set_input(in.get());
      th->process(&view, 0);
      for (int y = 0; y < 22; y++)
        for (int x = 0; x < 22; x++) {
          if (x >= 1 && x <= 20 && y >= 1 && y <= 20) continue;
          double a[4], b[4];
          get_pixel(&big, x, y, a);
          get_pixel(before.get(), x, y, b);
          for (int c = 0; c < 4; c++) ASSERT_EQ(a[c], b[c]) << x << "," << y << " mode " << mode;
        }
      auto expected = reference_frame(in.get(), s);
      EXPECT_LE(max_difference(&view, expected.get()), 1) << "mode " << mode << " cx " << cx;
    }
}

TEST_F(LensHost, ExactlyTheInput) {
  // 16-bit frames, unknown projections and samplers: the input, mended from
  // the host's frame; OpenGL on equals off.
  for (int model : {BC_RGB161616, BC_RGBA16161616, BC_YUV161616, BC_YUVA16161616}) {
    auto in = pattern_frame(30, 20, model);
    Settings s;
    s.guides = 1;
    auto out = render(in.get(), s);
    EXPECT_TRUE(out->equals(in.get())) << KT_CModels::name(model);
  }
  auto in = pattern_frame(30, 20, BC_RGBA8888);
  Settings s;
  s.mode = 7;
  EXPECT_TRUE(render(in.get(), s)->equals(in.get()));
  s.mode = 0, s.interp = 7;
  EXPECT_TRUE(render(in.get(), s)->equals(in.get()));

  for (int interp = 0; interp <= 3; interp++) {
    Settings t;
    t.interp = interp;
    th->set_opengl(0);
    auto off = render(in.get(), t);
    th->set_opengl(1);
    auto on = render(in.get(), t);
    EXPECT_TRUE(on->equals(off.get())) << interp;
    EXPECT_FALSE(on->equals(in.get()));
  }
  th->set_opengl(0);
}

TEST_F(LensHost, Guides) {
  // Rectilinear stretch with radius 0 maps every pixel onto the centre,
  // whose colour is kept: a flat picture on which the cross shows.
  for (int model : kModels) {
    const double bytes[4] = {64, 10, 200, 77}, floats[4] = {0.25, 0.125, 0.75, 0.5};
    const double* base = KT_CModels::is_float(model) ? floats : bytes;
    auto in = solid_frame(40, 30, model, base);
    Settings s;
    s.mode = RECTILINEAR_STRETCH, s.radius = 0, s.guides = 1, s.interp = INTERP_NEAREST;
    auto out = render(in.get(), s);
    const double top = KT_CModels::is_float(model) ? 1.0 : 255;
    int changed = 0;
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) {
        double a[4];
        get_pixel(out.get(), x, y, a);
        const bool on_cross = (y == 15 && x >= 10 && x <= 30) || (x == 20 && y >= 5 && y <= 25);
        const bool inverted = on_cross && !(x == 20 && y == 15);
        for (int c = 0; c < 3; c++)
          ASSERT_NEAR(a[c], inverted ? top - base[c] : base[c], 1e-6)
              << KT_CModels::name(model) << " " << x << "," << y;
        if (KT_CModels::components(model) == 4) {
          ASSERT_NEAR(a[3], base[3], 1e-6);
        }
        changed += inverted;
      }
    EXPECT_EQ(changed, 40);
  }

  // At 0 %: columns 0..10 of row 0 and rows 0..10 of column 0; the corner
  // keeps its value.
  const double grey[3] = {100, 100, 100};
  auto in = solid_frame(30, 30, BC_RGB888, grey);
  Settings s;
  s.mode = RECTILINEAR_STRETCH, s.radius = 0, s.guides = 1, s.cx = 0, s.cy = 0;
  auto out = render(in.get(), s);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 30; x++) {
      double a[3];
      get_pixel(out.get(), x, y, a);
      const bool inverted = (y == 0 && x >= 1 && x <= 10) || (x == 0 && y >= 1 && y <= 10);
      ASSERT_EQ(a[0], inverted ? 155 : 100) << x << "," << y;
    }
}

TEST_F(LensHost, ClientCountNeverShows) {
  auto in = pattern_frame(61, 47, BC_RGBA8888);
  for (int mode = 0; mode < 4; mode++) {
    Settings s;
    s.mode = mode, s.interp = INTERP_BICUBIC, s.fov[1] = 0.8f, s.guides = 1;
    make(0);
    auto one = render(in.get(), s);
    make(8);
    auto nine = render(in.get(), s);
    EXPECT_TRUE(one->equals(nine.get())) << mode;
  }
}

// -- the row form -------------------------------------------------------------------

// The whole buffer of a frame, padding included.
bool same_bytes(const VFrame* a, const VFrame* b) {
  const long n = a->get_bytes_per_line() * a->get_h();
  return n == b->get_bytes_per_line() * b->get_h() && !memcmp(a->get_data(), b->get_data(), n);
}

// The per-pixel form of lens_map_rows and the row forms (the highest the
// processor runs, the one without AVX-512 and the one without vector
// registers) on the same input into
// outputs that start alike; true where every byte, padding included,
// agrees.
bool forms_agree(const VFrame* in, const LensConfig& config, long bytes_per_line, int row1,
                 int row2) {
  const int w = in->get_w(), h = in->get_h(), model = in->get_color_model();
  VFrame pixelwise(w, h, model, bytes_per_line), rows(w, h, model, bytes_per_line);
  fill_pattern(&pixelwise, 11);
  VFrame start(w, h, model, bytes_per_line);
  memcpy(start.get_data(), pixelwise.get_data(), bytes_per_line * h);
  EXPECT_TRUE(lens_map_rows(in, &pixelwise, config, config.mode, row1, row2, 0));
  bool agree = true;
  for (int form : {1, 2, 3}) {
    memcpy(rows.get_data(), start.get_data(), bytes_per_line * h);
    EXPECT_TRUE(lens_map_rows(in, &rows, config, config.mode, row1, row2, form));
    agree = agree && same_bytes(&pixelwise, &rows);
  }
  return agree;
}

// Every model, projection and sampler, at widths round the vector steps
// (sixteen pixels, stretches of 256), padded rows, geometries with equal
// and different fields of view, whole and fractional centres: the row form
// gives the per-pixel form's bytes.  Float inputs hold values past 0..1,
// infinities and no numbers.
TEST(LensRows, RowFormAsPixelByPixel) {
  struct Geometry {
    float fov[4], aspect, radius, cx, cy;
  } geometries[] = {
      {{1, 1, 1, 1}, 1, 1, 50, 50},
      {{0.9f, 0.8f, 1, 1}, 1, 1, 50, 50},
      {{1, 0.9f, 0.8f, 0.7f}, 2, 1.3f, 37.3f, 61.7f},
      {{0.5f, 0.5f, 0.3f, 0.5f}, 0.5f, 0.4f, 0, 100},
      {{0.25f, 0.6f, 0.25f, 0.6f}, 1.7f, 2.5f, 50, 0},
      {{0.7f, 0.7f, 0.7f, 0.7f}, 1, 0, 12.5f, 80},
  };
  struct Size {
    int w, h;
  } sizes[] = {{2, 3}, {15, 5}, {16, 4}, {17, 6}, {33, 7}, {263, 2}};
  const float far[] = {NAN, -NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3.5f, -0.75f, 1e-40f};
  for (int model : kModels)
    for (const Size& size : sizes) {
      const int pixel = KT_CModels::calculate_pixelsize(model);
      // Float rows padded by whole floats, 8-bit rows by an odd count.
      const long padded = (long)size.w * pixel + (KT_CModels::is_float(model) ? 32 : 13);
      VFrame in(size.w, size.h, model, padded);
      fill_noise(&in, 5 + size.w, far, 9, 4);
      for (const Geometry& geometry : geometries)
        for (int mode = 0; mode < 4; mode++)
          for (int interp = 0; interp <= 3; interp++) {
            LensConfig config;
            for (int c = 0; c < 4; c++) config.field_of_view[c] = geometry.fov[c];
            config.aspect = geometry.aspect, config.radius = geometry.radius;
            config.center_x = geometry.cx, config.center_y = geometry.cy;
            config.mode = mode, config.interp = interp;
            EXPECT_TRUE(forms_agree(&in, config, padded, 0, size.h))
                << KT_CModels::name(model) << " " << size.w << "x" << size.h << " mode " << mode
                << " interp " << interp << " fov " << geometry.fov[0] << " aspect "
                << geometry.aspect << " centre " << geometry.cx << "," << geometry.cy;
          }
    }
}

// Where the ray runs along the top row left of a centre on that row, the
// sine of the per-pixel form's angle (pi rounded) is a few units in 10^16,
// not 0: a source point a hair below row 0, which a bilinear sample of a
// black row 0 over a grey row 1 shows as a value just above 0.  Also frames
// of far values alone, a band of rows in the middle of a wide frame, and
// the row of the centre alone.
TEST(LensRows, RowFormAtTheEdgesOfTheRay) {
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    VFrame in(40, 6, model);
    const double grey[4] = {0.5, 0.25, 0.75, 1};
    for (int y = 0; y < 6; y++)
      for (int x = 0; x < 40; x++) {
        const double black[4] = {0, 0, 0, 0};
        set_pixel(&in, x, y, y == 0 ? black : grey);
      }
    for (int mode = 0; mode < 4; mode++)
      for (int interp : {INTERP_BILINEAR, INTERP_BICUBIC}) {
        LensConfig config;
        config.mode = mode, config.interp = interp;
        config.center_x = 50, config.center_y = 0;
        config.field_of_view[1] = 0.6f;
        EXPECT_TRUE(forms_agree(&in, config, in.get_bytes_per_line(), 0, 6))
            << KT_CModels::name(model) << " mode " << mode << " interp " << interp;
      }
  }
  // Frames of far values alone, NaNs of both signs beside each other: which
  // NaN a blend gives back depends on the order of its operands, so every
  // float pixel the vector steps leave (row remainders included) must come
  // out as the per-pixel form gives it.
  const float far[] = {NAN, -NAN, INFINITY, -INFINITY, 1e30f};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {17, 35}) {
      VFrame in(w, 5, model);
      const int n = KT_CModels::components(model);
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < w * n; x++) ((float*)in.get_row(y))[x] = far[(3 * x + y) % 5];
      for (int mode = 0; mode < 4; mode++)
        for (int interp : {INTERP_BILINEAR, INTERP_BICUBIC}) {
          LensConfig config;
          config.mode = mode, config.interp = interp;
          config.field_of_view[2] = 0.7f;
          EXPECT_TRUE(forms_agree(&in, config, in.get_bytes_per_line(), 0, 5))
              << KT_CModels::name(model) << " width " << w << " mode " << mode << " interp "
              << interp;
        }
    }
  VFrame wide(700, 300, BC_RGBA8888);
  fill_noise(&wide, 9);
  for (int mode = 0; mode < 4; mode++) {
    LensConfig config;
    config.mode = mode, config.interp = INTERP_BILINEAR;
    config.field_of_view[0] = 0.8f;
    EXPECT_TRUE(forms_agree(&wide, config, wide.get_bytes_per_line(), 140, 152)) << mode;
    EXPECT_TRUE(forms_agree(&wide, config, wide.get_bytes_per_line(), 150, 151)) << mode;
  }
}

// Every 8-bit value in every channel, on frames one pixel either side of
// the vector step and an odd size: the sixteen-pixel samplers (both
// columns of a tap row in one read, rows off the frame left out) give the
// per-pixel bytes, centres whole, halfway and off the grid.
TEST(LensRows, RowFormOverEveryByte) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (int w : {15, 16, 17, 257}) {
      const int h = w == 257 ? 23 : 40;
      const int n = KT_CModels::components(model);
      VFrame in(w, h, model);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w * n; x++) in.get_row(y)[x] = (unsigned char)(x * 7 + y * 31 + y * y);
      for (float cx : {50.0f, 37.3f})
        for (int mode = 0; mode < 4; mode++)
          for (int interp : {INTERP_BILINEAR, INTERP_BICUBIC, INTERP_NEAREST}) {
            LensConfig config;
            config.mode = mode, config.interp = interp;
            config.center_x = cx, config.center_y = 100 - cx;
            config.field_of_view[1] = 0.85f;
            EXPECT_TRUE(forms_agree(&in, config, in.get_bytes_per_line(), 0, h))
                << KT_CModels::name(model) << " " << w << "x" << h << " mode " << mode
                << " interp " << interp << " centre " << cx;
          }
    }
}

// -- keyframes ------------------------------------------------------------------------

TEST_F(LensHost, KeyframeText) {
  client->config.field_of_view[2] = 0.5f;
  client->config.mode = 3;
  KeyFrame keyframe;
  client->save_data(&keyframe);
  const std::string text = keyframe.get_data();
  const char* order[] = {"FOCAL_LENGTH0", "FOCAL_LENGTH1", "FOCAL_LENGTH2", "FOCAL_LENGTH3",
                         "ASPECT",        "RADIUS",        "MODE",          "INTERP",
                         "CENTER_X",      "CENTER_Y",      "DRAW_GUIDES"};
  size_t at = 0;
  for (const char* name : order) {
    const size_t found = text.find(std::string(" ") + name + "=", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_EQ(text.rfind("<LENS ", 0), 0u);
  EXPECT_NE(text.find("</LENS>\n"), std::string::npos);

  LensConfig saved;
  saved.copy_from(client->config);
  client->config.reset();
  client->read_data(&keyframe);
  EXPECT_TRUE(client->config.equivalent(saved));

  // No RADIUS keeps the value in force.
  client->config.radius = 2.5f;
  KeyFrame partial;
  partial.set_data("<LENS ASPECT=\"2\"></LENS>");
  client->read_data(&partial);
  EXPECT_EQ(client->config.radius, 2.5f);
  EXPECT_EQ(client->config.aspect, 2.0f);
}

TEST_F(LensHost, Interpolation) {
  Settings a, b;
  a.fov[0] = 0.2f, a.mode = 2, a.interp = 3, a.guides = 1, a.cx = 120;
  b.fov[0] = 0.6f, b.mode = 1, b.interp = 1, b.guides = 0, b.cx = 120;
  th->add_keyframe(0, lens_text(a).c_str());
  th->add_keyframe(100, lens_text(b).c_str());
  load_at(50);
  EXPECT_NEAR(client->config.field_of_view[0], 0.4f, 1e-6);
  EXPECT_EQ(client->config.mode, 2);
  EXPECT_EQ(client->config.interp, 3);
  EXPECT_EQ(client->config.draw_guides, 1);
  EXPECT_EQ(client->config.center_x, 99.0f);

  // Equal positions: the earlier keyframe.
  LensConfig first, second, mixed;
  first.field_of_view[0] = 0.2f, first.mode = 2;
  second.field_of_view[0] = 0.6f, second.mode = 1;
  mixed.interpolate(first, second, 10, 10, 10);
  EXPECT_NEAR(mixed.field_of_view[0], 0.2f, 1e-6);
  EXPECT_EQ(mixed.mode, 2);

  // A single keyframe's 120 is used as read.
  make();
  th->add_keyframe(0, lens_text(a).c_str());
  load_at(5);
  EXPECT_EQ(client->config.center_x, 120.0f);
}

// -- window ---------------------------------------------------------------------------

LensSlider* fov_slider(LensGUI* gui, int c) { return gui->fov_slider[c]; }

TEST_F(LensHost, Window) {
  LensGUI* gui = static_cast<LensGUI*>(th->open_window());
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->get_w(), kt_xs(350));
  EXPECT_EQ(gui->get_h(), kt_ys(556));
  LensConfig& config = client->config;

  // Lock: 0.5/0.6/0.7/0.8, the first dragged to 0.7.
  gui->lock->user_toggle();
  ASSERT_EQ(client->lock, 1);
  const float start[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  for (int c = 0; c < 4; c++) config.field_of_view[c] = start[c];
  fov_slider(gui, 0)->user_move(0.7f);
  EXPECT_NEAR(config.field_of_view[1], 0.8f, 1e-6);
  EXPECT_NEAR(config.field_of_view[2], 0.9f, 1e-6);
  EXPECT_NEAR(config.field_of_view[3], 1.0f, 1e-6);
  fov_slider(gui, 0)->user_move(0.9f);
  EXPECT_NEAR(config.field_of_view[3], 1.0f, 1e-6);
  EXPECT_NEAR(config.field_of_view[1], 1.0f, 1e-6);

  // Typing 0.3 into "A Field of View:" from 0.5 lowers the others by 0.2.
  for (int c = 0; c < 4; c++) config.field_of_view[c] = start[c];
  config.field_of_view[3] = 0.5f;
  gui->fov_text[3]->user_type("0.3");
  EXPECT_NEAR(config.field_of_view[0], 0.3f, 1e-6);
  EXPECT_NEAR(config.field_of_view[1], 0.4f, 1e-6);
  EXPECT_NEAR(config.field_of_view[2], 0.5f, 1e-6);
  EXPECT_NEAR(gui->fov_slider[0]->get_value(), 0.3f, 1e-6);

  // Radius 5 typed is stored as it is.
  gui->radius_text->user_type("5");
  EXPECT_EQ(config.radius, 5.0f);

  // Reset keeps Lock.
  gui->reset->user_click();
  EXPECT_EQ(client->lock, 1);
  EXPECT_EQ(gui->lock->get_value(), 1);
  EXPECT_EQ(config.radius, 1.0f);
  EXPECT_EQ(config.field_of_view[0], 1.0f);
  EXPECT_STREQ(gui->mode->get_text(), "Sphere Shrink");
  EXPECT_STREQ(gui->interp->get_text(), "Default");

  // Menus.
  gui->mode->user_select("Rectilinear Stretch");
  EXPECT_EQ(config.mode, RECTILINEAR_STRETCH);
  gui->interp->user_select("BiCubic");
  EXPECT_EQ(config.interp, INTERP_BICUBIC);

  // update_gui: interp 7 leaves the menu text, mode 7 shows Sphere Stretch,
  // and the window is written under its lock.
  Settings s;
  s.mode = 7, s.interp = 7;
  th->set_default_keyframe(lens_text(s).c_str());
  client->update_gui();
  EXPECT_STREQ(gui->mode->get_text(), "Sphere Stretch");
  EXPECT_STREQ(gui->interp->get_text(), "BiCubic");
  EXPECT_STREQ(gui->get_last_lock_title(), "LensMain::update_gui");
  th->close_window();
}

}  // namespace
