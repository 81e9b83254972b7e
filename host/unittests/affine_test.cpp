// The affine engine (turns and four-corner maps) and drawing on frames.
#include "affine.h"
#include "colormodels.h"
#include "testsupport.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace {

const double kMarker[4] = {7, 7, 7, 7};

void fill_marker(VFrame* f) {
  for (int y = 0; y < f->get_h(); y++)
    for (int x = 0; x < f->get_w(); x++) set_pixel(f, x, y, kMarker);
}

bool is_marker(const VFrame* f, int x, int y) {
  double v[4];
  get_pixel(f, x, y, v);
  for (int c = 0; c < KT_CModels::components(f->get_color_model()); c++)
    if (v[c] != 7) return false;
  return true;
}

bool same_pixel(const VFrame* a, int ax, int ay, const VFrame* b, int bx, int by) {
  double u[4], v[4];
  get_pixel(a, ax, ay, u);
  get_pixel(b, bx, by, v);
  for (int c = 0; c < KT_CModels::components(a->get_color_model()); c++)
    if (u[c] != v[c]) return false;
  return true;
}

}  // namespace

// Every input pixel (u, v) from the pivot lands at (-v, u): a pixel right of
// the pivot ends below it, y pointing down.  Checked in every model kind.
TEST(AffineEngine, QuarterTurnAboutTheCentreMovesPixelsExactly) {
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV161616, BC_RGB_FLOAT, BC_A8}) {
    SCOPED_TRACE(model);
    VFrame in(8, 8, model), out(8, 8, model);
    fill_pattern(&in, 3);
    AffineEngine engine(2, 3);
    engine.set_pivot(4, 4);
    ASSERT_EQ(engine.rotate(&out, &in, 90), 0);
    for (int j = 0; j < 8; j++)
      for (int i = 0; i < 8; i++) {
        const double u = i + 0.5 - 4, v = j + 0.5 - 4;
        const int ox = (int)std::lround(4 - v - 0.5), oy = (int)std::lround(4 + u - 0.5);
        EXPECT_TRUE(same_pixel(&out, ox, oy, &in, i, j)) << i << "," << j;
      }
    // The sense: the pixel centred at (7.5, 3.5), right of the pivot, lands
    // below it at (4.5, 7.5).
    EXPECT_TRUE(same_pixel(&out, 4, 7, &in, 7, 3));
  }
}

TEST(AffineEngine, ZeroAngleWithPivotsWholePixelsApartCopiesExactly) {
  for (int model : {BC_RGBA8888, BC_RGBA_FLOAT}) {
    VFrame in(20, 16, model), out(20, 16, model);
    fill_pattern(&in, 5);
    fill_marker(&out);
    AffineEngine engine(3, 3);
    engine.set_in_pivot(10, 8);
    engine.set_out_pivot(13, 6);  // out = in moved (3, -2)
    ASSERT_EQ(engine.rotate(&out, &in, 0), 0);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 20; x++) {
        const int sx = x - 3, sy = y + 2;
        if (sx >= 0 && sx < 20 && sy >= 0 && sy < 16)
          EXPECT_TRUE(same_pixel(&out, x, y, &in, sx, sy)) << x << "," << y;
        else
          EXPECT_TRUE(is_marker(&out, x, y)) << x << "," << y;  // no source: as it was
      }
  }
}

// Reads stay inside the in viewport and writes inside the out viewport.
TEST(AffineEngine, ViewportsBoundReadsAndWrites) {
  VFrame in(40, 30, BC_RGB888), out(40, 30, BC_RGB888);
  const double bright[3] = {250, 250, 250}, dark[3] = {10, 20, 30};
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      const bool inside = x >= 10 && x < 30 && y >= 5 && y < 25;
      set_pixel(&in, x, y, inside ? dark : bright);
    }
  fill_marker(&out);
  AffineEngine engine(4, 5);
  engine.set_in_viewport(10, 5, 20, 20);
  engine.set_out_viewport(5, 5, 30, 20);
  engine.set_pivot(20, 15);
  ASSERT_EQ(engine.rotate(&out, &in, 33), 0);
  int written = 0;
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      const bool in_out_view = x >= 5 && x < 35 && y >= 5 && y < 25;
      if (!in_out_view) {
        EXPECT_TRUE(is_marker(&out, x, y)) << x << "," << y;
        continue;
      }
      if (is_marker(&out, x, y)) continue;
      written++;
      EXPECT_TRUE(same_pixel(&out, x, y, &in, 15, 15)) << x << "," << y;  // only dark taps
    }
  EXPECT_GT(written, 200);
  // The centre of a turned 20 x 20 square is written, its far corner area not.
  EXPECT_FALSE(is_marker(&out, 20, 15));
  EXPECT_TRUE(is_marker(&out, 5, 5));
}

TEST(AffineEngine, OutputDoesNotDependOnTheClientCount) {
  VFrame in(37, 23, BC_RGBA16161616), one(37, 23, BC_RGBA16161616), nine(37, 23, BC_RGBA16161616);
  fill_pattern(&in, 9);
  AffineEngine a(1, 1), b(9, 9);
  a.set_pivot(17.5f, 11);
  b.set_pivot(17.5f, 11);
  a.rotate(&one, &in, 17.25f);
  b.rotate(&nine, &in, 17.25f);
  EXPECT_TRUE(one.equals(&nine));
  const float c[8] = {5, 3, 97, 10, 90, 95, 2, 88};
  a.process(&one, &in, nullptr, AffineEngine::PERSPECTIVE, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 1);
  b.process(&nine, &in, nullptr, AffineEngine::PERSPECTIVE, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 1);
  EXPECT_TRUE(one.equals(&nine));
}

TEST(AffineEngine, IdentityCornersCopyExactlyInBothDirections) {
  for (int forward : {1, 0}) {
    VFrame in(49, 31, BC_RGB_FLOAT), out(49, 31, BC_RGB_FLOAT);
    fill_pattern(&in, 2);
    AffineEngine engine(2, 2);
    ASSERT_EQ(engine.process(&out, &in, nullptr, AffineEngine::PERSPECTIVE, 0, 0, 100, 0, 100, 100, 0, 100,
                             forward),
              0);
    EXPECT_EQ(max_difference(&out, &in), 0) << forward;
  }
}

// Corners of the input turned about the centre give the turn itself.
TEST(AffineEngine, TurnedCornersMatchRotateWithinOneCodeValue) {
  const int w = 64, h = 48;
  VFrame in(w, h, BC_RGBA8888), turned(w, h, BC_RGBA8888), mapped(w, h, BC_RGBA8888);
  fill_pattern(&in, 4);
  fill_marker(&turned);
  fill_marker(&mapped);
  const double a = 12 * M_PI / 180, cx = w / 2.0, cy = h / 2.0;
  float p[8];
  const double corners[4][2] = {{0, 0}, {(double)w, 0}, {(double)w, (double)h}, {0, (double)h}};
  for (int i = 0; i < 4; i++) {
    const double u = corners[i][0] - cx, v = corners[i][1] - cy;
    p[2 * i] = (float)((cx + u * std::cos(a) - v * std::sin(a)) * 100 / w);
    p[2 * i + 1] = (float)((cy + u * std::sin(a) + v * std::cos(a)) * 100 / h);
  }
  AffineEngine engine(3, 3);
  engine.set_pivot((float)cx, (float)cy);
  engine.rotate(&turned, &in, 12);
  engine.process(&mapped, &in, nullptr, AffineEngine::PERSPECTIVE, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                 p[7], 1);
  int compared = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (is_marker(&turned, x, y) || is_marker(&mapped, x, y)) continue;
      double s[4], t[4];
      get_pixel(&turned, x, y, s);
      get_pixel(&mapped, x, y, t);
      for (int c = 0; c < 4; c++) EXPECT_LE(std::fabs(s[c] - t[c]), 1) << x << "," << y;
      compared++;
    }
  EXPECT_GT(compared, w * h / 2);
}

TEST(AffineEngine, OtherModesAndDegenerateCornersWriteNothing) {
  VFrame in(16, 16, BC_RGB888), out(16, 16, BC_RGB888);
  fill_pattern(&in, 1);
  fill_marker(&out);
  AffineEngine engine(2, 2);
  const float line[8] = {0, 0, 50, 50, 100, 100, 0, 100};     // three in a line
  const float crossed[8] = {0, 0, 100, 100, 100, 0, 0, 100};  // a bow tie
  EXPECT_EQ(engine.process(&out, &in, nullptr, 0, line[0], line[1], line[2], line[3], line[4], line[5],
                           line[6], line[7], 1),
            1);
  EXPECT_EQ(engine.process(&out, &in, nullptr, 0, crossed[0], crossed[1], crossed[2], crossed[3], crossed[4],
                           crossed[5], crossed[6], crossed[7], 0),
            1);
  EXPECT_EQ(engine.process(&out, &in, nullptr, 3, 0, 0, 100, 0, 100, 100, 0, 100, 1), 1);
  const float nan = NAN;
  EXPECT_EQ(engine.process(&out, &in, nullptr, 0, nan, 0, 100, 0, 100, 100, 0, 100, 1), 1);
  EXPECT_EQ(engine.rotate(&out, &in, NAN), 0);  // no number: no turn
  VFrame other(16, 16, BC_RGBA8888);
  EXPECT_EQ(engine.rotate(&other, &in, 10), 1);
  VFrame fresh(16, 16, BC_RGB888);
  fill_marker(&fresh);
  engine.process(&fresh, &in, nullptr, 3, 0, 0, 100, 0, 100, 100, 0, 100, 1);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) EXPECT_TRUE(is_marker(&fresh, x, y));
}

TEST(AffineEngine, TurnsAFrameIntoItself) {
  VFrame in(20, 20, BC_RGB888), frame(20, 20, BC_RGB888), out(20, 20, BC_RGB888);
  fill_pattern(&in, 6);
  frame.copy_from(&in);
  AffineEngine engine(2, 2);
  engine.set_pivot(10, 10);
  engine.rotate(&out, &in, 90);
  engine.rotate(&frame, &frame, 90);
  EXPECT_TRUE(frame.equals(&out));
}

TEST(VFrameDrawing, DashedClippedLinesInTheFramesModel) {
  VFrame f(20, 10, BC_YUV888);
  f.set_pixel_color(0xffffff, 255);
  f.set_stiple(2);
  f.draw_line(-100, 5, 100, 5);  // clipped; dashes counted from x = -100
  for (int x = 0; x < 20; x++) {
    double v[3];
    get_pixel(&f, x, 5, v);
    const bool on = ((x + 100) / 2) % 2 == 0;
    EXPECT_EQ(v[0], on ? 255 : 0) << x;
    EXPECT_EQ(v[1], 128);  // U, V centred for white and for the cleared frame
  }
  for (int y = 0; y < 10; y++)
    if (y != 5) {
      double v[3];
      get_pixel(&f, 3, y, v);
      EXPECT_EQ(v[0], 0);
    }
}

TEST(VFrameDrawing, SolidDiagonalHitsBothEndsAndFarEndsCostNothing) {
  VFrame f(8, 8, BC_RGBA8888);
  f.set_pixel_color(0xff0000, 128);
  f.draw_line(0, 0, 7, 7);
  for (int i = 0; i < 8; i++) {
    double v[4];
    get_pixel(&f, i, i, v);
    EXPECT_EQ(v[0], 255);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[3], 128);
  }
  double off[4];
  get_pixel(&f, 1, 0, off);
  EXPECT_EQ(off[0], 0);
  VFrame g(8, 8, BC_RGBA8888);
  g.set_pixel_color(0xffffff);
  g.draw_line(-1e30f, 3, 1e30f, 3);
  g.draw_line(NAN, 1, 5, 1);
  double v[4];
  get_pixel(&g, 4, 3, v);
  EXPECT_EQ(v[0], 255);
  get_pixel(&g, 4, 1, v);
  EXPECT_EQ(v[0], 0);
  g.draw_line(100, 100, 200, 200);  // wholly outside
  g.draw_pixel(-1, 0);
}

TEST(VFrameDrawing, ArrowHeadsAndPixelsLaidWithAnOpacity) {
  VFrame f(20, 20, BC_RGB888);
  f.set_pixel_color(0xffffff);
  // Shaft from (2, 10) to (12, 10); head strokes of 4 pixels towards
  // (12 - 4 cos 30, 10 -+ 4 sin 30) = (8.54, 8) and (8.54, 12).
  f.draw_arrow(2, 10, 12, 10, 4);
  struct Case { int x, y, set; };
  for (const Case& c : {Case{2, 10, 1}, Case{12, 10, 1}, Case{9, 8, 1}, Case{9, 12, 1}, Case{11, 9, 1},
                        Case{13, 10, 0}, Case{1, 10, 0}, Case{9, 7, 0}, Case{13, 9, 0}}) {
    double v[3];
    get_pixel(&f, c.x, c.y, v);
    EXPECT_EQ(v[0], c.set ? 255 : 0) << c.x << "," << c.y;
  }
  VFrame g(6, 6, BC_RGB888);
  g.set_pixel_color(0xffffff);
  g.draw_arrow(3, 3, 3, 3, 10);  // no length: the point, no head
  g.draw_arrow(-2000000000, 0, 2000000000, 0, 5);
  double v[3];
  get_pixel(&g, 3, 3, v);
  EXPECT_EQ(v[0], 255);
  get_pixel(&g, 2, 2, v);
  EXPECT_EQ(v[0], 0);

  struct Laid { double opacity; double value; };
  for (const Laid& c : {Laid{0.5, 178}, Laid{1, 255}, Laid{2, 255}, Laid{0, 100}, Laid{-1, 100}, Laid{NAN, 100}}) {
    VFrame p(2, 1, BC_RGB888);
    const double grey[3] = {100, 100, 100};
    set_pixel(&p, 0, 0, grey);
    p.set_pixel_color(0xffffff);
    p.draw_pixel(0, 0, c.opacity);
    p.draw_pixel(5, 0, c.opacity);  // outside: nothing
    get_pixel(&p, 0, 0, v);
    EXPECT_EQ(v[0], c.value) << c.opacity;
  }
}

TEST(VFrameDrawing, OvalOutlineIsTheEllipseOfItsBoxClippedToTheFrame) {
  for (int model : {BC_RGB888, BC_RGBA_FLOAT, BC_YUVA8888}) {
    VFrame f(21, 31, model);
    f.set_pixel_color(0xffffff);
    f.draw_oval(0, 5, 20, 25);  // a circle about (10, 15) of radius 10
    const double white = KT_CModels::is_float(model) ? 1.0 : 255;
    int drawn = 0;
    for (int y = 0; y < 31; y++)
      for (int x = 0; x < 21; x++) {
        double v[4];
        get_pixel(&f, x, y, v);
        const double d = std::hypot(x - 10.0, y - 15.0);
        if (v[0] == white) {
          drawn++;
          EXPECT_LT(std::fabs(d - 10), 0.75) << x << "," << y;
        } else {
          EXPECT_EQ(v[0], 0);
        }
        // Points lying on the circle itself are part of the outline.
        if (d == 10) { EXPECT_EQ(v[0], white) << x << "," << y; }
      }
    EXPECT_GT(drawn, 40);
  }

  // Clipped, far and undefined boxes: only the frame's pixels, nothing for NaN.
  VFrame g(16, 16, BC_RGB888);
  g.set_pixel_color(0xffffff);
  g.draw_oval(NAN, 0, 10, 10);
  g.draw_oval(-1e30f, -1e30f, 1e30f, 1e30f);
  double v[3];
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      get_pixel(&g, x, y, v);
      ASSERT_EQ(v[0], 0) << x << "," << y;
    }
  // A circle about the corner: only its quarter inside is drawn.
  g.draw_oval(-8, -8, 8, 8);
  get_pixel(&g, 8, 0, v);
  EXPECT_EQ(v[0], 255);
  get_pixel(&g, 0, 8, v);
  EXPECT_EQ(v[0], 255);
  get_pixel(&g, 0, 0, v);
  EXPECT_EQ(v[0], 0);
  // A box of no height is a line.
  VFrame l(10, 3, BC_RGB888);
  l.set_pixel_color(0xffffff);
  l.draw_oval(2, 1, 7, 1);
  for (int x = 0; x < 10; x++) {
    get_pixel(&l, x, 1, v);
    EXPECT_EQ(v[0], x >= 2 && x <= 7 ? 255 : 0) << x;
  }
}

TEST(VFrameDrawing, AViewSharesThePixelsOfItsFrame) {
  VFrame base(10, 6, BC_RGBA8888);
  VFrame view(base.get_data(), -1, 0, 0, 0, base.get_w(), base.get_h(), base.get_color_model(),
              base.get_bytes_per_line());
  view.set_pixel_color(0x00ff00);
  view.draw_pixel(2, 3);
  double v[4];
  get_pixel(&base, 2, 3, v);
  EXPECT_EQ(v[1], 255);
  EXPECT_TRUE(view.data_matches(&base));
  VFrame other(10, 6, BC_RGBA8888);
  EXPECT_FALSE(other.data_matches(&base));
}

// -- the three modes against a reckoning of their own ---------------------------

namespace {

const int kW = 16, kH = 12;

// A ramp in every channel: linear in x and y, so that a bilinear tap gives
// the ramp at its point and a nearest tap the ramp at the pixel it falls in.
double ramp(int c, double x, double y) {
  switch (c) {
    case 0: return 10 + 12 * x;
    case 1: return 10 + 15 * y;
    case 2: return 20 + 5 * x + 6 * y;
    default: return 200 - 4 * x - 3 * y;
  }
}

void fill_ramp(VFrame* f) {
  for (int y = 0; y < f->get_h(); y++)
    for (int x = 0; x < f->get_w(); x++) {
      const double v[4] = {ramp(0, x, y), ramp(1, x, y), ramp(2, x, y), ramp(3, x, y)};
      set_pixel(f, x, y, v);
    }
}

// The projective map taking the points a[i] onto b[i], solved as eight
// linear equations by elimination (h[8] = 1).
void solve_homography(const double (*a)[2], const double (*b)[2], double* h) {
  double m[8][9];
  for (int i = 0; i < 4; i++) {
    const double x = a[i][0], y = a[i][1], u = b[i][0], v = b[i][1];
    const double r1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    const double r2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    std::copy(r1, r1 + 9, m[2 * i]);
    std::copy(r2, r2 + 9, m[2 * i + 1]);
  }
  for (int c = 0; c < 8; c++) {
    int best = c;
    for (int r = c + 1; r < 8; r++)
      if (std::fabs(m[r][c]) > std::fabs(m[best][c])) best = r;
    std::swap(m[c], m[best]);
    for (int r = 0; r < 8; r++) {
      if (r == c) continue;
      const double k = m[r][c] / m[c][c];
      for (int j = c; j < 9; j++) m[r][j] -= k * m[c][j];
    }
  }
  for (int i = 0; i < 8; i++) h[i] = m[i][8] / m[i][i];
  h[8] = 1;
}

bool apply_homography(const double* h, double x, double y, double& u, double& v) {
  const double w = h[6] * x + h[7] * y + h[8];
  if (!(w > 1e-12)) return false;
  u = (h[0] * x + h[1] * y + h[2]) / w;
  v = (h[3] * x + h[4] * y + h[5]) / w;
  return true;
}

void bilinear(const double (*q)[2], double u, double v, double& x, double& y) {
  x = (1 - u) * (1 - v) * q[0][0] + u * (1 - v) * q[1][0] + u * v * q[2][0] + (1 - u) * v * q[3][0];
  y = (1 - u) * (1 - v) * q[0][1] + u * (1 - v) * q[1][1] + u * v * q[2][1] + (1 - u) * v * q[3][1];
}

// The (u, v) in the unit square where the bilinear map reaches (x, y), by
// Newton's method from a grid of starts.
bool bilinear_inverse(const double (*q)[2], double x, double y, double& u, double& v) {
  for (double su = 0.1; su < 1; su += 0.4)
    for (double sv = 0.1; sv < 1; sv += 0.4) {
      double a = su, b = sv;
      for (int it = 0; it < 60; it++) {
        double fx, fy;
        bilinear(q, a, b, fx, fy);
        fx -= x, fy -= y;
        const double dxu = (1 - b) * (q[1][0] - q[0][0]) + b * (q[2][0] - q[3][0]);
        const double dyu = (1 - b) * (q[1][1] - q[0][1]) + b * (q[2][1] - q[3][1]);
        const double dxv = (1 - a) * (q[3][0] - q[0][0]) + a * (q[2][0] - q[1][0]);
        const double dyv = (1 - a) * (q[3][1] - q[0][1]) + a * (q[2][1] - q[1][1]);
        const double det = dxu * dyv - dxv * dyu;
        if (det == 0) break;
        a -= (fx * dyv - fy * dxv) / det;
        b -= (dxu * fy - dyu * fx) / det;
      }
      double fx, fy;
      bilinear(q, a, b, fx, fy);
      if (std::hypot(fx - x, fy - y) < 1e-9 && a >= -1e-9 && a <= 1 + 1e-9 && b >= -1e-9 &&
          b <= 1 + 1e-9) {
        u = a, v = b;
        return true;
      }
    }
  return false;
}

struct ModeCase {
  int mode, forward;
  double c[8];  // x1, y1 ... x4, y4 in percent
};

// Where the output pixel centre (px, py), in frame units, reads the input;
// false when it reads nothing.
bool reckon_source(const ModeCase& k, double px, double py, double& sx, double& sy) {
  double q[4][2];
  for (int i = 0; i < 4; i++) q[i][0] = k.c[2 * i] * kW / 100, q[i][1] = k.c[2 * i + 1] * kH / 100;
  if (k.mode == 1) {
    const double top = q[0][0], bottom = q[3][0];
    const double s[4][2] = {{top, 0}, {top + kW, 0}, {bottom + kW, kH}, {bottom, kH}};
    std::copy(&s[0][0], &s[0][0] + 8, &q[0][0]);
  }
  const double rect[4][2] = {{0, 0}, {kW, 0}, {kW, kH}, {0, kH}};
  if (k.mode == 2) {
    if (k.forward) {
      double u, v;
      if (!bilinear_inverse(q, px, py, u, v)) return false;
      sx = u * kW, sy = v * kH;
    } else {
      bilinear(q, px / kW, py / kH, sx, sy);
    }
    return true;
  }
  double h[9];
  if (k.forward)
    solve_homography(q, rect, h);
  else
    solve_homography(rect, q, h);
  return apply_homography(h, px, py, sx, sy);
}

const ModeCase kModeCases[] = {
    {0, 1, {10, 5, 90, 15, 80, 95, 5, 85}},
    {0, 0, {10, 5, 90, 15, 80, 95, 5, 85}},
    {0, 0, {-10, -5, 110, 0, 100, 110, 0, 100}},
    {0, 1, {0, 100, 0, 0, 100, 0, 100, 100}},  // turned a quarter
    {1, 1, {20, 0, 0, 0, 0, 0, -15, 0}},
    {1, 0, {20, 0, 0, 0, 0, 0, -15, 0}},
    {2, 1, {10, 5, 90, 15, 80, 95, 5, 85}},
    {2, 0, {10, 5, 90, 15, 80, 95, 5, 85}},
    {2, 1, {0, 0, 100, 0, 60, 60, 0, 100}},
};

}  // namespace

// Every pixel: the nearest filter gives the ramp at the pixel the reckoned
// source falls in, the linear one the ramp at the source (within one code
// value); a pixel with no source keeps its marker.
TEST(AffineEngine, ModesMatchAReckoningOfTheirOwn) {
  for (const ModeCase& k : kModeCases) {
    for (int filter : {AffineEngine::NEAREST, AffineEngine::LINEAR}) {
      SCOPED_TRACE(testing::Message() << "mode " << k.mode << " forward " << k.forward << " filter "
                                      << filter << " corners " << k.c[0] << "," << k.c[1]);
      VFrame in(kW, kH, BC_RGBA8888);
      fill_ramp(&in);
      const int scale = k.mode == 2 ? 2 : 1;
      VFrame out(kW, kH, BC_RGBA8888), temp(kW * 2, kH * 2, BC_RGBA8888);
      VFrame* target = k.mode == 2 ? &temp : &out;
      fill_marker(&out);
      fill_marker(&temp);
      AffineEngine engine(2, 5);
      engine.set_interpolation(filter);
      ASSERT_EQ(engine.process(&out, &in, &temp, k.mode, k.c[0], k.c[1], k.c[2], k.c[3], k.c[4],
                               k.c[5], k.c[6], k.c[7], k.forward),
                0);
      int drawn = 0, kept = 0;
      for (int y = 0; y < kH * scale; y++)
        for (int x = 0; x < kW * scale; x++) {
          double sx, sy;
          const bool has = reckon_source(k, (x + 0.5) / scale, (y + 0.5) / scale, sx, sy);
          const bool inside = has && sx >= 0 && sx < kW && sy >= 0 && sy < kH;
          // Points on an edge or a pixel boundary may go either way.
          const double margin = 1e-4;
          if (has && (std::fabs(sx) < margin || std::fabs(sy) < margin ||
                      std::fabs(sx - kW) < margin || std::fabs(sy - kH) < margin))
            continue;
          if (!inside) {
            EXPECT_TRUE(is_marker(target, x, y)) << x << "," << y;
            kept++;
            continue;
          }
          double got[4];
          get_pixel(target, x, y, got);
          for (int c = 0; c < 4; c++) {
            if (filter == AffineEngine::NEAREST) {
              if (std::fabs(sx - std::round(sx)) < margin || std::fabs(sy - std::round(sy)) < margin)
                continue;
              EXPECT_EQ(got[c], ramp(c, std::floor(sx), std::floor(sy))) << x << "," << y << " c" << c;
            } else {
              const double tx = std::clamp(sx - 0.5, 0.0, kW - 1.0);
              const double ty = std::clamp(sy - 0.5, 0.0, kH - 1.0);
              EXPECT_NEAR(got[c], ramp(c, tx, ty), 1.0) << x << "," << y << " c" << c;
            }
          }
          drawn++;
        }
      EXPECT_GT(drawn, 0);
      if (k.forward && k.mode != 1 && k.c[0] > 0) {
        EXPECT_GT(kept, 0);
      }
      // Stretch writes only temp.
      if (k.mode == 2) {
        for (int y = 0; y < kH; y++)
          for (int x = 0; x < kW; x++) ASSERT_TRUE(is_marker(&out, x, y));
      }
    }
  }
}

// Identity corners copy exactly in Perspective and Sheer, in the ten models,
// every filter value and both directions.
TEST(AffineEngine, IdentityCopiesExactlyInEveryModelAndFilter) {
  const int models[] = {BC_RGB888,     BC_RGBA8888,    BC_RGB161616,  BC_RGBA16161616, BC_YUV888,
                        BC_YUVA8888,   BC_YUV161616,   BC_YUVA16161616, BC_RGB_FLOAT,  BC_RGBA_FLOAT};
  for (int model : models)
    for (int filter = 0; filter <= 3; filter++)
      for (int mode : {AffineEngine::PERSPECTIVE, AffineEngine::SHEER})
        for (int forward : {0, 1}) {
          SCOPED_TRACE(testing::Message() << model << " " << filter << " " << mode << " " << forward);
          VFrame in(9, 7, model), out(9, 7, model);
          fill_pattern(&in, 11);
          fill_marker(&out);
          AffineEngine engine(3, 4);
          engine.set_interpolation(filter);
          ASSERT_EQ(engine.process(&out, &in, nullptr, mode, 0, 0, 100, 0, 100, 100, 0, 100, forward), 0);
          for (int y = 0; y < 7; y++)
            for (int x = 0; x < 9; x++) ASSERT_TRUE(same_pixel(&out, x, y, &in, x, y)) << x << "," << y;
        }
}

TEST(AffineEngine, EveryModeAndFilterIsTheSameOnOneAndNineClients) {
  const float c[8] = {12, 3, 91, 9, 77, 97, 2, 88};
  for (int mode = 0; mode <= 2; mode++)
    for (int filter = 1; filter <= 3; filter++)
      for (int forward : {0, 1}) {
        SCOPED_TRACE(testing::Message() << mode << " " << filter << " " << forward);
        VFrame in(37, 29, BC_RGBA_FLOAT);
        fill_pattern(&in, 4);
        VFrame a(37, 29, BC_RGBA_FLOAT), b(37, 29, BC_RGBA_FLOAT);
        VFrame ta(74, 58, BC_RGBA_FLOAT), tb(74, 58, BC_RGBA_FLOAT);
        for (VFrame* f : {&a, &b, &ta, &tb}) fill_marker(f);
        AffineEngine one(1, 1), nine(9, 9);
        one.set_interpolation(filter);
        nine.set_interpolation(filter);
        ASSERT_EQ(one.process(&a, &in, &ta, mode, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], forward), 0);
        ASSERT_EQ(nine.process(&b, &in, &tb, mode, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], forward), 0);
        for (int y = 0; y < 29; y++)
          for (int x = 0; x < 37; x++) ASSERT_TRUE(same_pixel(&a, x, y, &b, x, y));
        for (int y = 0; y < 58; y++)
          for (int x = 0; x < 74; x++) ASSERT_TRUE(same_pixel(&ta, x, y, &tb, x, y));
      }
}

// Three corners on a line, a Stretch temp of the wrong size and an unknown
// mode write nothing; one-pixel frames go through every mode and filter.
TEST(AffineEngine, StretchRefusalsAndOnePixelFrames) {
  VFrame in(8, 8, BC_RGB888), out(8, 8, BC_RGB888), temp(16, 16, BC_RGB888), small(8, 8, BC_RGB888);
  fill_pattern(&in, 2);
  fill_marker(&temp);
  fill_marker(&small);
  AffineEngine engine(2, 2);
  EXPECT_EQ(engine.process(&out, &in, &temp, 2, 0, 0, 50, 50, 100, 100, 0, 100, 1), 1);
  EXPECT_EQ(engine.process(&out, &in, &small, 2, 10, 0, 100, 0, 100, 100, 0, 100, 1), 1);
  EXPECT_EQ(engine.process(&out, &in, nullptr, 2, 10, 0, 100, 0, 100, 100, 0, 100, 1), 1);
  EXPECT_EQ(engine.process(&out, &in, &temp, -1, 10, 0, 100, 0, 100, 100, 0, 100, 1), 1);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) ASSERT_TRUE(is_marker(&temp, x, y));
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) ASSERT_TRUE(is_marker(&small, x, y));

  VFrame p(1, 1, BC_RGBA8888), q(1, 1, BC_RGBA8888), t(2, 2, BC_RGBA8888);
  fill_pattern(&p, 1);
  for (int mode = 0; mode <= 2; mode++)
    for (int filter = 0; filter <= 3; filter++)
      for (int forward : {0, 1}) {
        engine.set_interpolation(filter);
        engine.process(&q, &p, &t, mode, 5, 5, 95, 0, 100, 90, 0, 100, forward);
        engine.process(&q, &p, &t, mode, 0, 0, 100, 0, 100, 100, 0, 100, forward);
      }
}

namespace {

// One call of the engine for the comparison of its vector rows with its
// per-pixel form.
struct VectorCase {
  const char* what;
  int in_w, in_h, out_w, out_h;
  int pad;                          // bytes past each row's pixels, in both frames (whole floats)
  int turn;                         // 1: rotate by angle about the pivots, 0: process
  float angle = 0, pivot[4] = {};   // in x, y, out x, y (turns)
  int mode = 0, forward = 0;        // process
  float c[8] = {};
  int in_view[4] = {}, out_view[4] = {};  // w 0: the whole frame
  bool shuffle_rows = false;              // the input's row pointers out of order
  bool clear_outside = false;             // pixels without a source cleared
};

const VectorCase kVectorCases[] = {
    {"turn, width 1", 1, 5, 1, 5, 0, 1, 17.25f, {0.5f, 2.5f, 0.5f, 2.5f}},
    {"turn, width 15", 15, 9, 15, 9, 4, 1, 17.25f, {7, 4, 7.5f, 4.5f}},
    {"turn, width 16", 16, 9, 16, 9, 0, 1, -33, {8, 4, 8, 4}},
    {"turn, width 17", 17, 9, 17, 9, 20, 1, 33, {8, 4, 9, 4}},
    {"turn, width 31", 31, 9, 31, 9, 0, 1, 200, {15, 4, 15.25f, 4}},
    {"turn, width 33, padded", 33, 11, 33, 11, 40, 1, 7, {16, 5, 16, 5}},
    {"turn, width 47, quarter", 47, 13, 47, 13, 0, 1, 90, {23, 6, 23, 6}},
    // Widths about the eight pixels of a 256-bit step, more angles, and a
    // whole row of a large frame.
    {"turn, width 7", 7, 9, 7, 9, 4, 1, 30, {3.5f, 4.5f, 3, 4}},
    {"turn, width 8", 8, 9, 8, 9, 0, 1, -135, {4, 4, 4, 4.5f}},
    {"turn, width 9", 9, 9, 9, 9, 20, 1, 45, {4, 4, 4.25f, 4}},
    {"turn, width 23", 23, 11, 23, 11, 0, 1, 60, {11, 5, 11, 5}},
    {"turn, width 24, padded", 24, 11, 24, 11, 12, 1, 300, {12, 5, 12.5f, 5.5f}},
    {"turn, width 25", 25, 11, 25, 11, 0, 1, 270, {12, 5, 12, 5}},
    {"turn, width 1920", 1920, 6, 1920, 6, 0, 1, 0.5f, {960, 3, 960, 3}},
    {"perspective forward, width 1920", 1920, 5, 1920, 5, 8, 0, 0, {}, 0, 1, {3, 0, 100, 10, 96, 100, 0, 90}},
    {"perspective backward, width 25", 25, 13, 25, 13, 0, 0, 0, {}, 0, 0, {10, 5, 90, 0, 100, 100, 0, 80}},
    {"perspective forward, width 9", 9, 11, 9, 11, 0, 0, 0, {}, 0, 1, {20, 10, 80, 0, 100, 90, 0, 100}},
    // Sources exactly on the in viewport's edges: the left and top taken,
    // the right and bottom refused.
    {"sources on the edges", 20, 6, 35, 9, 0, 1, 0, {10, 3, 10.5f, 3.5f}},
    {"turn, no source anywhere", 33, 7, 33, 7, 0, 1, 45, {1e6f, -1e6f, 16, 3}},
    {"perspective forward", 33, 21, 35, 19, 8, 0, 0, {}, 0, 1, {5, 3, 97, 10, 90, 95, 2, 88}},
    {"perspective backward past the frame", 37, 17, 33, 21, 0, 0, 0, {}, 0, 0,
     {-20, -10, 130, 5, 110, 120, -5, 95}},
    {"vanishing line inside the output", 40, 16, 49, 40, 0, 0, 0, {}, 0, 1, {0, 0, 100, 0, 60, 40, 40, 40}},
    {"sheer", 33, 9, 33, 9, 0, 0, 0, {}, 1, 1, {20, 0, 0, 0, 0, 0, -10, 0}},
    {"viewports", 40, 24, 40, 24, 12, 1, 33, {14, 9, 18, 12}, 0, 0, {}, {3, 2, 20, 12}, {1, 1, 35, 20}},
    {"one input pixel", 1, 1, 40, 3, 0, 0, 0, {}, 0, 1, {0, 0, 100, 0, 100, 100, 0, 100}},
    {"two input pixels", 2, 1, 35, 2, 0, 0, 0, {}, 0, 1, {0, 0, 100, 0, 100, 100, 0, 100}},
    {"rows out of order", 33, 9, 33, 9, 0, 1, 11, {16, 4, 16, 4}, 0, 0, {}, {}, {}, true},
    // Whole-pixel moves (no turn, pivots whole pixels apart): the rows are
    // copied, the float models' linear taps summed; sources on the last
    // column and row, past the input, viewports, clearing.
    {"whole-pixel move right and down", 17, 9, 17, 9, 0, 1, 0, {8, 4, 11, 6}},
    {"whole-pixel move onto the last column and row", 33, 11, 35, 12, 40, 1, 0, {16, 5, 13, 2}},
    {"whole-pixel move of nothing", 20, 6, 20, 6, 0, 1, 0, {7, 3, 7, 3}},
    {"whole-pixel move, viewports", 40, 24, 40, 24, 12, 1, 0, {14, 9, 10, 7}, 0, 0, {}, {3, 2, 20, 12},
     {1, 1, 35, 20}},
    {"whole-pixel move, viewports, cleared", 40, 24, 40, 24, 12, 1, 0, {14, 9, 10, 7}, 0, 0, {}, {3, 2, 20, 12},
     {1, 1, 35, 20}, false, true},
    {"whole-pixel move past the input, cleared", 16, 8, 16, 8, 0, 1, 0, {0, 0, 100, 3}, 0, 0, {}, {}, {}, false,
     true},
    {"whole-pixel move, rows out of order, cleared", 33, 9, 33, 9, 4, 1, 0, {16, 4, 18, 3}, 0, 0, {}, {}, {}, true,
     true},
    {"whole-pixel move a row down, cleared", 17, 9, 17, 9, 0, 1, 360, {8, 4, 8, 5}, 0, 0, {}, {}, {}, false, true},
};

// Fills every byte of a frame's rows, padding included, from a generator:
// integer components take every value of their range, float components
// values in -2..3 with non-numbers, infinities, zeros of either sign and far
// values among them.
void fill_for_vectors(VFrame* f, unsigned seed) {
  unsigned state = seed * 2654435761u + 1;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  const long bpl = f->get_bytes_per_line();
  const bool is_float = KT_CModels::is_float(f->get_color_model());
  for (int y = 0; y < f->get_h(); y++) {
    unsigned char* row = f->get_rows()[y];
    for (long i = 0; i < bpl; i++) row[i] = (unsigned char)next();
    if (!is_float) continue;
    float* p = (float*)row;
    const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e30f, -1e30f, 1e-40f, 1.0f};
    for (long i = 0; i < bpl / 4; i++) {
      const unsigned r = next();
      p[i] = r % 7 == 0 ? specials[r / 7 % 9] : (float)(r % 100000) / 20000.0f - 2;
    }
  }
}

void run_vector_case(const VectorCase& k, int model, int filter, VFrame* in, VFrame* out) {
  AffineEngine engine(2, 3);
  engine.set_interpolation(filter);
  engine.set_clear_outside(k.clear_outside);
  if (k.in_view[2]) engine.set_in_viewport(k.in_view[0], k.in_view[1], k.in_view[2], k.in_view[3]);
  if (k.out_view[2]) engine.set_out_viewport(k.out_view[0], k.out_view[1], k.out_view[2], k.out_view[3]);
  int result;
  if (k.turn) {
    engine.set_in_pivot(k.pivot[0], k.pivot[1]);
    engine.set_out_pivot(k.pivot[2], k.pivot[3]);
    result = engine.rotate(out, in, k.angle);
  } else {
    result = engine.process(out, in, nullptr, k.mode, k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], k.c[5], k.c[6],
                            k.c[7], k.forward);
  }
  ASSERT_EQ(result, 0) << model;
}

}  // namespace

// The vector rows write the same bytes as the per-pixel form, and touch
// nothing it leaves, those the processor runs best and those held to 256
// bits: every model and filter, widths about the sixteen and the eight
// pixels of a step, padded rows, viewports, sources off the input or no
// number, projective maps past their vanishing line, inputs too small to be
// read four bytes at a time, and rows whose pointers do not follow one
// another.
TEST(AffineEngine, VectorRowsWriteThePerPixelFormsBytes) {
  const int models[] = {BC_RGB888,    BC_RGBA8888,   BC_RGB161616, BC_RGBA16161616, BC_YUV888,
                        BC_YUVA8888,  BC_YUV161616,  BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT,
                        BC_A8,        BC_GREY8,      BC_A_FLOAT};
  for (const VectorCase& k : kVectorCases)
    for (int model : models)
      for (int filter : {AffineEngine::NEAREST, AffineEngine::LINEAR, AffineEngine::CUBIC})
        for (int paths : {1, 2}) {
          SCOPED_TRACE(testing::Message() << k.what << ", model " << model << ", filter " << filter
                                          << ", vector paths " << paths);
          const long ps = KT_CModels::calculate_pixelsize(model);
          VFrame in(k.in_w, k.in_h, model, k.in_w * ps + k.pad);
          VFrame scalar(k.out_w, k.out_h, model, k.out_w * ps + k.pad);
          VFrame vector(k.out_w, k.out_h, model, k.out_w * ps + k.pad);
          fill_for_vectors(&in, (unsigned)(model * 31 + filter));
          fill_for_vectors(&scalar, 7);
          fill_for_vectors(&vector, 7);
          if (k.shuffle_rows) {
            unsigned char** rows = in.get_rows();
            for (int y = 0; y + 1 < k.in_h; y += 2) std::swap(rows[y], rows[y + 1]);
          }
          affine_vector_paths = 0;
          run_vector_case(k, model, filter, &in, &scalar);
          affine_vector_paths = paths;
          run_vector_case(k, model, filter, &in, &vector);
          affine_vector_paths = 1;
          const long bytes = scalar.get_bytes_per_line();
          const bool is_float = KT_CModels::is_float(model);
          const long floats = (long)k.out_w * KT_CModels::components(model);
          for (int y = 0; y < k.out_h; y++) {
            const unsigned char* a = scalar.get_rows()[y];
            const unsigned char* b = vector.get_rows()[y];
            // Where two numbers that are none meet, which of them a sum
            // gives is the compiler's choice in either form: any NaN stands
            // for any NaN.
            long i = 0;
            while (i < bytes && a[i] == b[i]) i++;
            while (i < bytes && is_float && i / 4 < floats) {
              float u, v;
              memcpy(&u, a + i / 4 * 4, 4);
              memcpy(&v, b + i / 4 * 4, 4);
              if (!std::isnan(u) || !std::isnan(v)) break;
              i = i / 4 * 4 + 4;
              while (i < bytes && a[i] == b[i]) i++;
            }
            ASSERT_EQ(i, bytes) << "row " << y << ": byte " << (int)a[i] << " per pixel, " << (int)b[i]
                                << " in the vector rows";
          }
          if (k.shuffle_rows) {
            unsigned char** rows = in.get_rows();
            for (int y = 0; y + 1 < k.in_h; y += 2) std::swap(rows[y], rows[y + 1]);
          }
        }
}

// The frame mapped into itself with the pixels without a source cleared in
// the bands: what copying the frame, clearing it and mapping the copy into
// it gives, in every mode, model and filter, on the per-pixel rows, the
// vector rows and those held to 256 bits; the copy is the temp frame handed
// in, all of it.
TEST(AffineEngine, ClearingOutsideInPlaceIsClearingFirstThenMapping) {
  struct Map {
    const char* what;
    int kind;  // -1 a turn about (pivot), else a mode of process
    float angle, pivot_x, pivot_y;
    float c[8];
    int forward;
  };
  const Map maps[] = {
      {"turn of 30 degrees", -1, 30, 13, 9, {}, 1},
      {"quarter turn off centre", -1, 90, 20, 6, {}, 1},
      {"no turn", -1, 0, 13, 9, {}, 1},
      {"perspective forward", AffineEngine::PERSPECTIVE, 0, 0, 0, {12, 3, 91, 9, 77, 97, 2, 88}, 1},
      {"perspective reverse", AffineEngine::PERSPECTIVE, 0, 0, 0, {-10, 5, 80, -3, 120, 90, 4, 110}, 0},
      {"sheer", AffineEngine::SHEER, 0, 0, 0, {15, 0, 0, 0, 0, 0, -20, 0}, 1},
      {"stretch forward", AffineEngine::STRETCH, 0, 0, 0, {5, 8, 90, 2, 96, 93, 10, 85}, 1},
      {"stretch reverse", AffineEngine::STRETCH, 0, 0, 0, {5, 8, 90, 2, 96, 93, 10, 85}, 0},
  };
  const int w = 37, h = 29;
  for (const Map& k : maps)
    for (int model : {BC_RGBA8888, BC_YUV888, BC_YUVA16161616, BC_RGB_FLOAT, BC_A8})
      for (int filter : {AffineEngine::NEAREST, AffineEngine::LINEAR, AffineEngine::CUBIC})
        for (int vector : {0, 1, 2}) {
          SCOPED_TRACE(testing::Message() << k.what << ", model " << model << ", filter " << filter
                                          << ", vector rows " << vector);
          affine_vector_paths = vector;
          const bool stretch = k.kind == AffineEngine::STRETCH;
          VFrame source(w, h, model);
          fill_pattern(&source, (uint32_t)(model + filter));
          auto map = [&](AffineEngine& e, VFrame* out, VFrame* in, VFrame* temp) {
            if (k.kind < 0) {
              e.set_pivot(k.pivot_x, k.pivot_y);
              return e.rotate(out, in, k.angle, temp);
            }
            return e.process(out, in, temp, k.kind, k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], k.c[5], k.c[6],
                             k.c[7], k.forward);
          };
          // Cleared first, then the copy mapped into it.
          VFrame expect(w, h, model), expect_temp(2 * w, 2 * h, model);
          expect.copy_from(&source);
          if (stretch)
            expect_temp.clear_frame();
          else
            expect.clear_frame();
          AffineEngine plain(1, 1);
          plain.set_interpolation(filter);
          ASSERT_EQ(map(plain, &expect, &source, stretch ? &expect_temp : nullptr), 0);
          // In place, cleared in the bands; the temp starts as anything.
          VFrame frame(w, h, model), temp(stretch ? 2 * w : w, stretch ? 2 * h : h, model);
          frame.copy_from(&source);
          fill_marker(&temp);
          AffineEngine clearing(3, 5);
          clearing.set_interpolation(filter);
          clearing.set_clear_outside(1);
          ASSERT_EQ(map(clearing, &frame, &frame, &temp), 0);
          std::string where;
          if (stretch) {
            EXPECT_TRUE(frame.equals(&source));  // Stretch writes only temp
            EXPECT_TRUE(same_pixel_bits(&temp, &expect_temp, &where)) << where;
          } else {
            EXPECT_TRUE(same_pixel_bits(&frame, &expect, &where)) << where;
            EXPECT_TRUE(temp.equals(&source));  // the copy read from
          }
        }
  affine_vector_paths = 1;
}

// With clearing on, a call with nothing to map clears its out viewport and
// nothing else; a call refused (result 1) writes nothing; with it off the
// pixels without a source stay as they were.
TEST(AffineEngine, ClearingOutsideKeepsToTheOutViewport) {
  VFrame in(16, 12, BC_YUVA8888), out(16, 12, BC_YUVA8888), cleared(16, 12, BC_YUVA8888);
  fill_pattern(&in, 2);
  cleared.clear_frame();
  AffineEngine engine(2, 3);
  engine.set_clear_outside(1);
  // An empty in viewport: nothing to map.
  fill_marker(&out);
  engine.set_in_viewport(3, 3, 0, 5);
  engine.set_out_viewport(4, 2, 9, 6);
  ASSERT_EQ(engine.rotate(&out, &in, 10), 0);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 16; x++) {
      const bool inside = x >= 4 && x < 13 && y >= 2 && y < 8;
      if (inside)
        EXPECT_TRUE(same_pixel(&out, x, y, &cleared, x, y)) << x << "," << y;
      else
        EXPECT_TRUE(is_marker(&out, x, y)) << x << "," << y;
    }
  // A turn of a small in viewport inside the out viewport: pixels without a
  // source there cleared.
  fill_marker(&out);
  engine.set_in_viewport(6, 4, 4, 4);
  ASSERT_EQ(engine.rotate(&out, &in, 45), 0);
  int cleared_pixels = 0;
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 16; x++) {
      const bool inside = x >= 4 && x < 13 && y >= 2 && y < 8;
      if (!inside) EXPECT_TRUE(is_marker(&out, x, y)) << x << "," << y;
      else EXPECT_FALSE(is_marker(&out, x, y)) << x << "," << y;
      if (inside && same_pixel(&out, x, y, &cleared, x, y)) cleared_pixels++;
    }
  EXPECT_GT(cleared_pixels, 20);  // the turned square covers a few of the 54
  // Refused calls write nothing.
  engine.unset_viewport();
  fill_marker(&out);
  EXPECT_EQ(engine.process(&out, &in, nullptr, 0, 0, 0, 50, 50, 100, 100, 0, 100, 1), 1);
  EXPECT_EQ(engine.process(&out, &in, nullptr, 7, 0, 0, 100, 0, 100, 100, 0, 100, 1), 1);
  VFrame other(16, 12, BC_RGBA8888);
  EXPECT_EQ(engine.rotate(&other, &in, 10), 1);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 16; x++) ASSERT_TRUE(is_marker(&out, x, y));
  // Off again: the corners keep the marker.
  engine.set_clear_outside(0);
  ASSERT_EQ(engine.rotate(&out, &in, 45), 0);
  EXPECT_TRUE(is_marker(&out, 0, 0));
}
