/*
 * Exercises a tone-curve plug-in from outside, through a test host that feeds it keyframes and
 * frames and opens its window. The plain tests share a fixture that creates one plug-in per test;
 * they either edit its configuration directly and ask for curve values, or add a keyframe to the
 * host and compare processed pixels. The window fixture builds on it and works on the plug-in
 * instance that the window draws from, sending mouse and key events at positions computed from
 * curve levels. A plain reimplementation of the curve serves as the reference for the tabulated
 * one. Keyframes have to be added before the frame is processed, and the processor count set
 * before the plug-in is created.
 */
#include "histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "../carets.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Pt {
  float x, y;
};

// Copies the coordinates in list order, so tests can index them. The copies do not follow later
// edits of the list.
std::vector<Pt> points_of(HistogramPoints& list) {
  std::vector<Pt> out;
  for (HistogramPoint* p = list.first; p; p = p->next) out.push_back({p->x, p->y});
  return out;
}

// Parses straight into plugin->config without going through the host. Calls build on each other:
// what a text leaves out keeps the value an earlier call gave it, and KeyframeReading depends on
// that.
void read(HistogramMain* plugin, const char* text) {
  KeyFrame keyframe(0, text);
  plugin->read_data(&keyframe);
}

// Cubic Bezier over four values at t, written out as the Bernstein sum.
double bezier(double p0, double p1, double p2, double p3, double t) {
  const double s = 1 - t;
  return s * s * s * p0 + 3 * s * s * t * p1 + 3 * s * t * t * p2 + t * t * t * p3;
}

class ToneCurveTest : public ::testing::Test {
 protected:
  // The count is handed to the host before create, so the plug-in starts with it. A second call,
  // as in NoProcessorsStillProcesses, replaces the plug-in that SetUp made, and older copies of
  // the pointer should not be used afterwards.
  HistogramMain* make(int processors = 1) {
    th.set_processors(processors);
    return plugin = static_cast<HistogramMain*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  std::unique_ptr<VFrame> run(const VFrame* input, int64 position = 0) {
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    // The output starts as a copy of the input, as if the frame were processed in place, so pixels
    // that the plug-in leaves alone compare equal to the input.
    out->copy_from(input);
    EXPECT_EQ(th.process_realtime(const_cast<VFrame*>(input), out.get(), position), 0);
    return out;
  }
  TestHost th;
  // Borrowed from the host: the fixture never deletes it.
  HistogramMain* plugin = nullptr;
};

// -- points and configuration -------------------------------------------------------------

TEST_F(ToneCurveTest, FreshConfigurationAndInsertOrder) {
  HistogramConfig config;
  for (int c = 0; c < HISTOGRAM_MODES; c++) {
    auto pts = points_of(config.points[c]);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].x, 0);
    EXPECT_EQ(pts[0].y, 0);
    EXPECT_EQ(pts[1].x, 1);
    EXPECT_EQ(pts[1].y, 1);
    EXPECT_EQ(config.output_min[c], 0);
    EXPECT_EQ(config.output_max[c], 1);
  }
  EXPECT_EQ(config.automatic, 0);
  EXPECT_EQ(config.threshold, 1.0f);
  EXPECT_EQ(config.split, 0);
  EXPECT_EQ(config.smoothMode, HISTOGRAM_LINEAR);

  HistogramPoints list;
  HistogramPoint* old_half = list.insert(0.5f, 0.2f);
  // Two points on one x are both kept, the later insert going behind the earlier one. The offsets
  // checked below are those insert gives, 0.05 to either side; the keyframe reader uses 0.02
  // instead.
  HistogramPoint* new_half = list.insert(0.5f, 0.9f);
  EXPECT_EQ(old_half->next, new_half);
  EXPECT_EQ(new_half->next, list.last);
  EXPECT_EQ(new_half->gradient, 1.0f);
  EXPECT_EQ(new_half->xoffset_left, -0.05f);
  EXPECT_EQ(new_half->xoffset_right, 0.05f);
  delete old_half;  // unlinks itself
  EXPECT_EQ(list.total(), 3);
  EXPECT_EQ(list.first->next, new_half);
}

TEST_F(ToneCurveTest, KeyframeReading) {
  // A POINT without slope or offsets gets the reader's own defaults.
  read(plugin,
       "<HISTOGRAM OUTPUT_MIN_0=\"-0.5\" THRESHOLD=\"1.7\"></HISTOGRAM>"
       "<POINTS><POINT X=\"1.3\" Y=\"0.5\"></POINT></POINTS><POINTS></POINTS>");
  // Values out of range are held to their limits on reading: the output minimum stops at -0.1, the
  // threshold 1.7 becomes 1, and the point's X of 1.3 becomes 1.
  EXPECT_FLOAT_EQ(plugin->config.output_min[0], -0.1f);
  EXPECT_EQ(plugin->config.threshold, 1.0f);
  ASSERT_EQ(plugin->config.points[0].total(), 1);
  HistogramPoint* p = plugin->config.points[0].first;
  EXPECT_EQ(p->x, 1.0f);
  EXPECT_EQ(p->gradient, 1.0f);
  EXPECT_EQ(p->xoffset_left, -0.02f);
  EXPECT_EQ(p->xoffset_right, 0.02f);
  EXPECT_EQ(plugin->config.points[1].total(), 0);  // an empty POINTS empties
  EXPECT_EQ(plugin->config.points[2].total(), 2);  // no POINTS: kept
  // A keyframe of only the HISTOGRAM element keeps every list.
  read(plugin, "<HISTOGRAM SPLIT=\"1\"></HISTOGRAM>");
  EXPECT_EQ(plugin->config.split, 1);
  EXPECT_EQ(plugin->config.points[0].total(), 1);
  EXPECT_EQ(plugin->config.points[1].total(), 0);

  // What save_data writes reads back to the same configuration.
  plugin->config.points[3].insert(0.3f, 0.7f)->gradient = 2.5f;
  plugin->config.smoothMode = HISTOGRAM_BEZIER;
  KeyFrame keyframe;
  plugin->save_data(&keyframe);
  HistogramConfig saved;
  saved.copy_from(plugin->config);
  // Wipes the configuration first; otherwise the comparison would pass even if read_data changed
  // nothing.
  plugin->config.reset(1);
  plugin->read_data(&keyframe);
  EXPECT_TRUE(plugin->config.equivalent(saved));
}

TEST_F(ToneCurveTest, InterpolationAndEquivalence) {
  HistogramConfig a, b, out;
  a.points[0].insert(0.5f, 0.5f);                      // 3 points
  b.points[0].insert(0.2f, 0.1f);
  b.points[0].insert(0.4f, 0.3f);
  b.points[0].insert(0.6f, 0.8f);                      // 5 points: 0 .2 .4 .6 1
  // Position 5 lies halfway between keyframes at 0 and 10, so each pair is averaged: (0.5 + 0.2) /
  // 2 = 0.35 and (1 + 0.4) / 2 = 0.7.
  out.interpolate(a, b, 0, 10, 5);
  auto pts = points_of(out.points[0]);
  ASSERT_EQ(pts.size(), 5u);
  // Taken pair by pair the x values would run 0, 0.35, 0.7, 0.6, 1, since the copied 0.6 follows
  // the averaged 0.7. The result has to come out in ascending order all the same.
  for (size_t i = 1; i < pts.size(); i++) EXPECT_LE(pts[i - 1].x, pts[i].x);
  // Paired by place: (0,0)+(0,0); (.5,.5)+(.2,.1); (1,1)+(.4,.3); then .6 and 1 copied.
  const std::vector<float> xs = {0, 0.35f, 0.6f, 0.7f, 1};
  std::vector<float> got;
  for (auto& p : pts) got.push_back(p.x);
  std::sort(got.begin(), got.end());
  for (size_t i = 0; i < xs.size(); i++) EXPECT_NEAR(got[i], xs[i], 1e-6);

  HistogramConfig c, d;
  // Output levels are compared with a tolerance, so a difference of 0.0005 still counts as equal.
  // The level is then restored, leaving the smoothing mode as the sole difference.
  d.output_max[2] = 1 - 0.0005f;
  EXPECT_TRUE(c.equivalent(d));
  d.output_max[2] = 1;
  d.smoothMode = HISTOGRAM_POLYNOMINAL;
  EXPECT_FALSE(c.equivalent(d));
}

// -- curves and processing ----------------------------------------------------------------

// One input through a curve the plain way, before the output range: the
// first point of the list past the input and the last one not past it,
// searched for each input.
float walked_curve(const HistogramPoints& points, int mode, float input) {
  // Inputs outside 0..1 return before the list is looked at, so no point can change the result
  // there. The table covers such inputs, as its range reaches past both ends.
  if (input < 0) return 0;
  if (input > 1) return 1;
  float nx = 1, ny = 1, ng = 1, nl = 0, px = 0, py = 0, pg = 1, pr = 0;
  for (HistogramPoint* p = points.first; p; p = p->next)
    if (p->x > input) {
      nx = p->x, ny = p->y, ng = p->gradient, nl = p->xoffset_left;
      break;
    }
  // Searching from the other end keeps the two neighbours independent. Whatever the order of the
  // list, nx ends up at or above the input and px at or below it, so d below is never negative.
  for (HistogramPoint* p = points.last; p; p = p->previous)
    if (p->x <= input) {
      px = p->x, py = p->y, pg = p->gradient, pr = p->xoffset_right;
      break;
    }
  const float d = nx - px, u = input - px;
  // Keeps a tiny or zero d out of the divisions below. With a point on x = 1 and input 1, nothing
  // lies past the input, so nx and px are both 1 and d is 0. The points 1e-4 apart that the table
  // test generates also end up here.
  if (fabsf(d) < 0.001f) return input * ny;
  if (mode == HISTOGRAM_LINEAR) return py + u * (ny - py) / d;
  if (mode == HISTOGRAM_POLYNOMINAL) {
    const float dy = ny - py;
    // Coefficients of the cubic that passes through both points with slope pg at u = 0 and ng at u
    // = d. From (0, 0) to (1, 1) with both gradients 1, a = 1 + 1 - 2 = 0 and b = 3 - 2 - 1 = 0,
    // which leaves u itself, the straight line.
    const float a = (d * pg + d * ng - 2 * dy) / (d * d * d), b = (3 * dy - 2 * d * pg - d * ng) / (d * d);
    return a * u * u * u + b * u * u + pg * u + py;
  }
  // t is simply the share of the gap already covered; it is not solved from the x of the handles.
  // The offsets count only through the heights they give: an offset of 0.05 with gradient 1 puts
  // p1 0.05 above py.
  const float t = u / d;
  auto lerp = [t](float a, float b) { return a + (b - a) * t; };
  const float p1 = py + pr * pg, p2 = ny + nl * ng;
  // Repeated interpolation gives the same cubic as the Bernstein sum in bezier(), but rounds
  // differently. The table test compares exact floats, so rewriting this as the sum could break
  // it.
  const float q0 = lerp(py, p1), q1 = lerp(p1, p2), q2 = lerp(p2, ny);
  return lerp(lerp(q0, q1), lerp(q1, q2));
}

// The tables of a curve against the walk for each of their inputs, bit for
// bit: lists in and out of order (as keyframes between crossing points leave
// them), points on one x, points a bin apart and none, each smoothing, with
// the value curve after the channel's and without, 8-bit and 16-bit bins.
TEST_F(ToneCurveTest, TabulatedCurvesAreTheWalkOfEachInput) {
  // A fixed seed gives the same lists on each run, so a reported round, channel and bin can be
  // reproduced.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  HistogramConfig& config = plugin->config;
  // Smoothing repeats every 3 rounds, the slot count every 2 and the output ranges every 4, so the
  // pattern recurs after 12 rounds and 48 rounds go through it four times with different points.
  // Narrowed output ranges fall on odd rounds, that is, with 65536 slots.
  for (int round = 0; round < 48; round++) {
    config.smoothMode = round % 3;
    for (int c = 0; c < HISTOGRAM_MODES; c++) {
      HistogramPoints& points = config.points[c];
      points.remove_all();
      const int count = (int)(random() % 7);
      float last_x = 0;
      for (int k = 0; k < count; k++) {
        // append keeps the order of generation, where insert would place the point by its x; lists
        // out of order are part of the test.
        HistogramPoint* p = points.append(new HistogramPoint);
        const int kind = (int)(random() % 6);
        // Of six kinds, one snaps to quarters (0, 0.25 up to 1), one repeats the previous x, one
        // lands 1e-4 after it, below the 0.001 limit of walked_curve, and the other three fall
        // anywhere, often before the previous point.
        p->x = kind == 0 ? (float)(random() % 5) / 4 : kind == 1 ? last_x : kind == 2 ? last_x + 1e-4f : unit(random);
        last_x = p->x;
        p->y = unit(random), p->gradient = unit(random) * 3 - 1;
        p->xoffset_left = -unit(random) / 4, p->xoffset_right = unit(random) / 4;
      }
      config.output_min[c] = round % 4 == 1 ? unit(random) / 3 : 0;
      config.output_max[c] = round % 4 == 1 ? 1 - unit(random) / 3 : 1;
    }
    // No frame is processed here, so the slot count is set by hand. get_bins derives the table
    // length from it.
    plugin->slots = round % 2 ? 65536 : 256;
    const int bins = plugin->get_bins();
    const HistogramPoints& value = config.points[HISTOGRAM_VALUE];
    const float value_min = config.output_min[HISTOGRAM_VALUE], value_max = config.output_max[HISTOGRAM_VALUE];
    for (int use_value : {0, 1}) {
      HistogramTables tables;
      for (int c = 0; c < 3; c++) {
        plugin->tabulate_curve(tables, c, use_value, 0);
        for (int i = 0; i < bins; i++) {
          // The level a bin stands for. The casts and the order of the operations matter, because
          // a last-bit difference in the input could make the exact comparison below fail.
          const float input = (float)((float)i / bins * HISTOGRAM_RANGE + HISTOGRAM_MIN_INPUT);
          float out = walked_curve(config.points[c], config.smoothMode, input);
          // The value curve takes the channel curve's result as its input, and its output range is
          // applied before the channel's. Swapping the two ranges gives other numbers as soon as
          // either differs from 0..1.
          if (use_value) out = value_min + (value_max - value_min) * walked_curve(value, config.smoothMode, out);
          const float want = config.output_min[c] + (config.output_max[c] - config.output_min[c]) * out;
          ASSERT_EQ(tables.linear[c][i], want) << "round " << round << ", channel " << c << ", bin " << i;
        }
      }
    }
  }
}

TEST_F(ToneCurveTest, CurveShapes) {
  plugin->config.smoothMode = HISTOGRAM_BEZIER;
  // Default end points: control values 0, 0.05, 0.95, 1.
  EXPECT_NEAR(plugin->calculate_linear(0.25f, 3, 0), bezier(0, 0.05, 0.95, 1, 0.25), 1e-5);
  // By hand, t = 0.25 gives 0.4219 * 0.05 + 0.1406 * 0.95 + 0.0156 = 0.170. The control values are
  // symmetric, so 0.75 gives 1 - 0.170.
  EXPECT_NEAR(plugin->calculate_linear(0.25f, 3, 0), 0.170, 0.001);
  EXPECT_NEAR(plugin->calculate_linear(0.75f, 3, 0), 0.830, 0.001);

  // An empty list: the straight line, and in Bezier 3t^2 - 2t^3.
  plugin->config.points[0].remove_all();
  for (float t : {0.1f, 0.5f, 0.8f}) {
    plugin->config.smoothMode = HISTOGRAM_BEZIER;
    // Without points the neighbours are (0, 0) and (1, 1) with no offsets, so the control values
    // are 0, 0, 1, 1 and the sum shrinks to 3(1 - t)t^2 + t^3.
    EXPECT_NEAR(plugin->calculate_linear(t, 0, 0), 3 * t * t - 2 * t * t * t, 1e-5);
    plugin->config.smoothMode = HISTOGRAM_LINEAR;
    EXPECT_NEAR(plugin->calculate_linear(t, 0, 0), t, 1e-6);
    plugin->config.smoothMode = HISTOGRAM_POLYNOMINAL;
    EXPECT_NEAR(plugin->calculate_linear(t, 0, 0), t, 1e-5);
  }

  // Neighbours under 0.001 apart: input times the next y.
  plugin->config.smoothMode = HISTOGRAM_LINEAR;
  HistogramPoints& g = plugin->config.points[1];
  g.insert(0.4f, 0.2f);
  g.insert(0.4005f, 0.6f);
  // 0.4002 * 0.6 is about 0.240, whereas interpolating between the two points would give 0.2 + 0.4
  // * 0.4 = 0.36, so the test tells the two rules apart.
  EXPECT_NEAR(plugin->calculate_linear(0.4002f, 1, 0), 0.4002 * 0.6, 1e-6);

  // Output ranges: value's first, then the channel's.
  plugin->config.output_min[2] = 0.2f;
  plugin->config.output_max[2] = 0.8f;
  EXPECT_NEAR(plugin->calculate_linear(0, 2, 1), 0.2, 1e-6);
  EXPECT_NEAR(plugin->calculate_linear(1, 2, 1), 0.8, 1e-6);
}

TEST_F(ToneCurveTest, DefaultLinearFrames) {
  // Float: clamped into 0..1, otherwise the input.
  const std::vector<double> levels = {-0.5, 0.0, 0.25, 0.7, 1.0, 1.4};
  VFrame in((int)levels.size(), 1, BC_RGBA_FLOAT);
  for (int x = 0; x < in.get_w(); x++) {
    const double v[4] = {levels[x], levels[x], levels[x], 0.3};
    set_pixel(&in, x, 0, v);
  }
  auto out = run(&in);
  for (int x = 0; x < in.get_w(); x++) {
    double v[4];
    get_pixel(out.get(), x, 0, v);
    EXPECT_NEAR(v[0], std::min(1.0, std::max(0.0, levels[x])), 1e-4) << x;
    EXPECT_NEAR(v[3], 0.3, 1e-7);
  }
  // Integer frames: at most one step lower.
  for (int model : {BC_RGB888, BC_RGBA16161616, BC_YUV888}) {
    VFrame frame(64, 8, model);
    VFrame rgb(64, 8, BC_RGB888);  // colours inside the YUV gamut
    fill_pattern(&rgb, 3);
    KT_CModels::transfer(&frame, &rgb);
    // The YUV frame keeps the converted colours, because arbitrary triples could lie outside RGB
    // and would not survive the way there and back. The other models get the pattern in their own
    // depth.
    if (model != BC_YUV888) fill_pattern(&frame, 3);
    // A new host without keyframes for each model, so the default curves apply and nothing carries
    // over from the previous format.
    TestHost host;
    host.create(new_plugin);
    VFrame result_frame(64, 8, model);
    host.process_realtime(&frame, &result_frame, 0);
    VFrame* result = &result_frame;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 64; x++) {
        double a[4], b[4];
        get_pixel(&frame, x, y, a);
        get_pixel(result, x, y, b);
        for (int c = 0; c < 3; c++) {
          if (model == BC_YUV888) {
            EXPECT_LE(std::fabs(a[c] - b[c]), 2) << model;  // through RGB and back
          } else {
            // The sign matters: the tables truncate, so a component may come out one step lower
            // but never higher.
            EXPECT_LE(a[c] - b[c], 1) << model;
            EXPECT_GE(a[c] - b[c], 0) << model;
          }
        }
      }
  }
}

TEST_F(ToneCurveTest, SplitProcessesTheLowerTriangle) {
  // The three empty POINTS elements clear the colour curves, which then act as straight lines. The
  // fourth, for the value, runs from (0, 1) to (1, 0) and turns black into white.
  th.add_keyframe(0,
                  "<HISTOGRAM SPLIT=\"1\"></HISTOGRAM><POINTS></POINTS><POINTS></POINTS>"
                  "<POINTS></POINTS><POINTS><POINT X=\"0\" Y=\"1\"></POINT>"
                  "<POINT X=\"1\" Y=\"0\"></POINT></POINTS>");
  const double grey[4] = {0, 0, 0, 255};
  auto in = solid_frame(4, 4, BC_RGBA8888, grey);
  auto out = run(in.get());
  // Row y has its first y pixels changed, so row 0 keeps all of its pixels and six of the sixteen
  // turn white.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      double v[4];
      get_pixel(out.get(), x, y, v);
      // The inverted value curve (tables truncate: one step lower at most).
      if (x < y) EXPECT_GE(v[0], 254) << x << "," << y;
      else EXPECT_EQ(v[0], 0) << x << "," << y;
    }
}

TEST_F(ToneCurveTest, AutomaticLevels) {
  // Automatic mode rewrites the colour lists while a frame is processed, so the test discards the
  // output frame and reads plugin->config. With threshold 1 the levels are the outermost occupied
  // bins.
  th.add_keyframe(0, "<HISTOGRAM AUTOMATIC=\"1\" THRESHOLD=\"1\"></HISTOGRAM>");
  VFrame in(191, 2, BC_RGB888);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 191; x++) {
      const double v[3] = {(double)(10 + x), 128, 128};
      set_pixel(&in, x, y, v);
    }
  run(&in);
  // The level at a bin of the 307-bin table: bin 35 gives 35 / 307 * 1.2 - 0.1 = 0.037 and bin 225
  // gives 0.779. Red runs from 10 to 200 here, and these values fall into bins 35 and 225.
  auto level = [](int bin) { return (float)((double)((float)bin / 307) * 1.2 - 0.1); };
  auto pts = points_of(plugin->config.points[0]);
  // The two end points plus one point at the low level with y 0 and one at the high level with y
  // 1.
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_EQ(pts[0].x, 0);
  EXPECT_EQ(pts[0].y, 0);
  EXPECT_FLOAT_EQ(pts[1].x, level(35));
  EXPECT_EQ(pts[1].y, 0);
  EXPECT_FLOAT_EQ(pts[2].x, level(225));
  EXPECT_EQ(pts[2].y, 1);
  EXPECT_EQ(pts[3].x, 1);
  // The value list still has just its end points: automatic levels leave it alone.
  EXPECT_EQ(points_of(plugin->config.points[3]).size(), 2u);
}

TEST_F(ToneCurveTest, SlotsFollowTheFrameAndClientsAgree) {
  VFrame in8(16, 4, BC_RGBA8888);
  fill_pattern(&in8, 5);
  run(&in8);
  EXPECT_EQ(plugin->slots, 256);
  // The table reaches beyond 0..1 at both ends and so has 1.2 bins per slot, rounded down: 256 *
  // 1.2 = 307.2 and 65536 * 1.2 = 78643.2.
  EXPECT_EQ(plugin->get_bins(), 307);
  VFrame in16(16, 4, BC_RGB161616);
  fill_pattern(&in16, 5);
  run(&in16);
  EXPECT_EQ(plugin->slots, 65536);
  EXPECT_EQ(plugin->get_bins(), 78643);
  // The engine's unit keeps a bin count of its own, which has to follow when the depth changes
  // between two frames of one plug-in.
  EXPECT_EQ(static_cast<HistogramUnit*>(plugin->engine->get_client(0))->bins, 78643);

  const char* curve =
      "<HISTOGRAM INTERPOLATION=\"2\" OUTPUT_MAX_1=\"0.9\"></HISTOGRAM><POINTS></POINTS>"
      "<POINTS></POINTS><POINTS></POINTS><POINTS><POINT X=\"0\" Y=\"0\"></POINT>"
      "<POINT X=\"0.4\" Y=\"0.6\" GRADIENT=\"1.5\"></POINT><POINT X=\"1\" Y=\"1\"></POINT></POINTS>";
  for (int model : {BC_RGBA8888, BC_YUVA16161616, BC_RGB_FLOAT}) {
    VFrame in(37, 29, model);
    fill_pattern(&in, 9);
    std::unique_ptr<VFrame> outs[2];
    for (int k = 0; k < 2; k++) {
      TestHost host;
      // Nine processors cannot share 29 rows evenly, so parts of unequal size are covered as well.
      host.set_processors(k ? 9 : 1);
      host.add_keyframe(0, curve);
      host.create(new_plugin);
      outs[k] = std::make_unique<VFrame>(37, 29, model);
      host.process_realtime(&in, outs[k].get(), 0);
    }
    EXPECT_EQ(max_difference(outs[0].get(), outs[1].get()), 0) << model;
    // Guards the comparison above, which two unprocessed frames would also pass.
    EXPECT_GT(max_difference(outs[0].get(), &in), 0) << model;
  }
}

TEST_F(ToneCurveTest, NoProcessorsStillProcesses) {
  // Replaces the plug-in from SetUp by one created with a processor count of zero; processing must
  // still succeed. White then comes out at half of 255, about 127.
  make(0);
  th.add_keyframe(0, "<HISTOGRAM OUTPUT_MAX_3=\"0.5\"></HISTOGRAM>");
  const double white[4] = {255, 255, 255, 255};
  auto in = solid_frame(8, 8, BC_RGBA8888, white);
  auto out = run(in.get());
  double v[4];
  get_pixel(out.get(), 3, 3, v);
  EXPECT_NEAR(v[0], 127, 1);
}

TEST(ToneCurveCarets, PictureData) {
  VFramePng caret(caret_max_png, 0.0, "caret_max");
  ASSERT_TRUE(caret.is_decoded());
  EXPECT_EQ(caret.get_w(), 15);
  EXPECT_EQ(caret.get_h(), 15);
  double top[4], bottom[4];
  get_pixel(&caret, 7, 0, top);
  get_pixel(&caret, 0, 0, bottom);
  EXPECT_EQ(top[3], 255);    // the tip
  EXPECT_EQ(bottom[3], 0);   // beside it, transparent
  // The picture cut short, or data that are no PNG: one transparent pixel.
  VFramePng cut(VFramePng::PngBytes{caret_max_png + 4, 36});
  EXPECT_FALSE(cut.is_decoded());
  EXPECT_EQ(cut.get_w(), 1);
  const unsigned char junk[] = {0, 0, 0, 4, 'a', 'b', 'c', 'd'};
  EXPECT_FALSE(VFramePng(junk, 0.0, "junk").is_decoded());
}

// -- the window ---------------------------------------------------------------------------

class ToneCurveWindowTest : public ToneCurveTest {
 protected:
  void SetUp() override {
    // The toolkit window is the one the host opens with the switch set.
    setenv("NRV_TONECURVE_LEGACY_WINDOW", "1", 1);
    ToneCurveTest::SetUp();
    window = static_cast<HistogramWindow*>(th.open_window());
    ASSERT_NE(window, nullptr);
    window_plugin = window->plugin;
    canvas = window->canvas;
  }
  // The environment belongs to the whole process, so the switch would otherwise carry over into
  // later tests.
  void TearDown() override { unsetenv("NRV_TONECURVE_LEGACY_WINDOW"); }
  // The canvas shows levels -0.1 to 1.1 across its width: with 460 columns, 0.4 lands at 0.5 * 460
  // / 1.2, column 191. Vertically it shows just 0 to 1, with 1 at the top, so py(0.5) is row 105
  // of 210.
  int px(float level) { return (int)((level + 0.1) * window->canvas_w / 1.2); }
  int py(float level) { return (int)(window->canvas_h - level * window->canvas_h); }
  // Follows the current mode, so a change of mode switches to another list.
  HistogramPoints& shown() { return window_plugin->config.points[window_plugin->mode]; }
  HistogramWindow* window = nullptr;
  HistogramMain* window_plugin = nullptr;
  HistogramCanvas* canvas = nullptr;
};

TEST_F(ToneCurveWindowTest, SizeAndEmptyBackdrop) {
  EXPECT_EQ(window->get_w(), 480);
  EXPECT_EQ(window->get_h(), 480);
  EXPECT_EQ(window->canvas_w, 460);
  EXPECT_EQ(window->canvas_h, 480 - 70 - 30 - 170);
  // No histogram yet: no bars anywhere.
  for (int x = 1; x < window->canvas_w; x += 37) EXPECT_EQ(canvas->count_in_column(x, 0x848484), 0);
}

TEST_F(ToneCurveWindowTest, ClickAddsDragPastNeighbourDeletes) {
  shown().insert(0.8f, 0.9f);
  canvas->user_press(px(0.4f), py(0.2f));
  ASSERT_EQ(shown().total(), 4);
  HistogramPoint* p = shown().get_item(1);
  EXPECT_EQ(window_plugin->current_point, 1);
  // A new point starts with the slope towards its right neighbour, about (0.9 - 0.2) / (0.8 - 0.4)
  // = 1.75. The formula uses the stored coordinates because the click was rounded to whole pixels.
  EXPECT_NEAR(p->gradient, (0.9 - p->y) / (0.8 - p->x), 1e-5);
  canvas->user_motion(px(0.9f), py(0.2f));  // past the 0.8 point
  canvas->user_release(px(0.9f), py(0.2f));
  // The drag across the neighbour has cost a point and cleared both the selection and the drag, so
  // p must not be used from here on.
  EXPECT_EQ(shown().total(), 3);
  EXPECT_EQ(window_plugin->current_point, -1);
  EXPECT_EQ(window_plugin->drag_operation, 0);

  // A new point landing on x = 1 with nothing to its right: gradient 1.
  shown().remove_all();
  // Level 1.05 lies on the canvas but beyond the curve, so the point is held to x = 1. The slope
  // towards (1, 1) would then divide by zero, which is why the gradient has to be the fixed 1.
  canvas->user_press(px(1.05f), py(0.5f));
  ASSERT_EQ(shown().total(), 1);
  EXPECT_EQ(shown().first->x, 1.0f);
  EXPECT_EQ(shown().first->gradient, 1.0f);
  EXPECT_TRUE(std::isfinite(window_plugin->calculate_linear(0.99f, window_plugin->mode, 0)));
  canvas->user_release(px(1.05f), py(0.5f));
}

TEST_F(ToneCurveWindowTest, RightButton) {
  shown().insert(0.5f, 0.5f);
  // The third argument is the mouse button. On an existing point the right button removes it and
  // starts no drag.
  canvas->user_press(px(0.5f), py(0.5f), 3);
  EXPECT_EQ(shown().total(), 2);
  EXPECT_EQ(window_plugin->drag_operation, 0);
  canvas->user_press(px(0.3f), py(0.6f), 3);  // empty canvas: adds
  EXPECT_EQ(shown().total(), 3);
  canvas->user_release(px(0.3f), py(0.6f));
}

TEST_F(ToneCurveWindowTest, HandleDrags) {
  window_plugin->config.smoothMode = HISTOGRAM_BEZIER;
  HistogramPoint* p = shown().insert(0.5f, 0.5f);
  p->gradient = 1;
  // A handle sits at the point plus its offset, raised by offset times gradient: 0.5 + 0.05 * 1 =
  // 0.55 on both axes.
  const int hx = px(0.55f), hy = py(0.55f);  // its right handle
  canvas->user_press(hx, hy);
  EXPECT_EQ(window_plugin->drag_operation, 2);
  canvas->user_motion(px(0.4f), py(0.7f));  // left of the point: nothing
  EXPECT_EQ(p->gradient, 1.0f);
  EXPECT_EQ(p->xoffset_right, 0.05f);
  canvas->user_motion(hx, py(0.6f));  // raised
  // The handle is now 0.1 above the point at a distance of 0.05, a slope of 2; the loose bound
  // allows for pixel rounding.
  EXPECT_GT(p->gradient, 1.5f);
  EXPECT_EQ(p->xoffset_left, -0.05f);  // the left handle stays on the tangent
  const float left_y = p->y + p->xoffset_left * p->gradient;
  // With a gradient near 2 the left handle falls to about 0.5 - 0.05 * 2 = 0.4: both handles share
  // one gradient.
  EXPECT_LT(left_y, 0.45f);
  canvas->user_release(hx, py(0.6f));
  // Taking hold of the handle must not have added a point.
  EXPECT_EQ(shown().total(), 3);
}

TEST_F(ToneCurveWindowTest, OutputCaretsAndButtons) {
  HistogramSlider* slider = window->output;
  const int half = slider->get_h() / 2;
  window_plugin->config.output_max[3] = 0.5f;
  slider->user_press(slider->input_to_pixel(0), half + 3);
  slider->user_motion(slider->get_w() - 1, half + 3);
  slider->user_release(slider->get_w() - 1, half + 3);
  // The minimum was dragged to the far right of the slider but stops at the maximum, so the two
  // never cross.
  EXPECT_FLOAT_EQ(window_plugin->config.output_min[3], 0.5f);
  // Both markers are drawn from their pictures, 15 x 15, the light one at
  // the maximum.
  ASSERT_NE(window->max_picon, nullptr);
  EXPECT_EQ(window->max_picon->get_w(), 15);
  EXPECT_EQ(window->mid_picon->get_h(), 15);
  EXPECT_EQ(slider->get_drawing(KT_DrawOp::PIXMAP).size(), 2u);
  // Both markers now stand at 0.5, so a light pixel here means that the one of the maximum is
  // drawn on top.
  EXPECT_EQ(slider->get_pixel(slider->input_to_pixel(0.5f), half + 1 + 10), 0xe0e0e0);

  window_plugin->mode = 0;
  window_plugin->config.points[0].insert(0.3f, 0.1f);
  window_plugin->config.points[1].insert(0.3f, 0.1f);
  window_plugin->config.output_max[0] = 0.7f;
  window_plugin->config.output_max[1] = 0.7f;
  window_plugin->config.split = 1;
  // Clear affects the curve and output range of the current mode alone: channel 1 and the split
  // setting survive it. Reset, further down, restores all of them.
  static_cast<KT_Button*>(kt_find_widget(window, "GenericButton", "Clear"))->user_click();
  EXPECT_EQ(window_plugin->config.points[0].total(), 2);
  EXPECT_EQ(window_plugin->config.output_max[0], 1.0f);
  EXPECT_EQ(window_plugin->config.points[1].total(), 3);
  EXPECT_EQ(window_plugin->config.split, 1);
  static_cast<KT_Button*>(kt_find_widget(window, "GenericButton", "Reset"))->user_click();
  EXPECT_EQ(window_plugin->config.points[1].total(), 2);
  EXPECT_EQ(window_plugin->config.output_max[1], 1.0f);
  EXPECT_EQ(window_plugin->config.output_min[3], 0.0f);
  EXPECT_EQ(window_plugin->config.split, 0);
  EXPECT_EQ(window_plugin->config.threshold, 1.0f);
}

TEST_F(ToneCurveWindowTest, KeysAndTypedLevels) {
  HistogramPoint* mid = shown().insert(0.5f, 0.5f);
  canvas->user_press(px(0.5f), py(0.5f));
  canvas->user_release(px(0.5f), py(0.5f));
  ASSERT_EQ(window_plugin->current_point, 1);
  // A typed x stays between the neighbours; no number is ignored.
  window->input_x->user_type("1.5");
  // Typed values stop 0.001 short of the neighbours, here the end points at 0 and 1. The order of
  // the list is kept, so current_point still names the same point.
  EXPECT_FLOAT_EQ(mid->x, 0.999f);
  window->input_x->user_type("nan");
  EXPECT_FLOAT_EQ(mid->x, 0.999f);
  window->input_x->user_type("-3");
  EXPECT_FLOAT_EQ(mid->x, 0.001f);
  EXPECT_EQ(shown().get_item(1), mid);
  window_plugin->current_point = 2;
  window->input_x->user_type("1.5");
  // The last point has no right neighbour, so its limit is 1 itself rather than 0.999.
  EXPECT_EQ(shown().last->x, 1.0f);

  const int helps = window->get_context_help_checks();
  // A key that the window does not handle goes to context help, and the return value says whether
  // help took it. The counter of checks shows which way a key went.
  EXPECT_EQ(window->user_key('a'), window->get_context_help_shown() ? 1 : 0);
  EXPECT_EQ(window->get_context_help_checks(), helps + 1);
  window_plugin->current_point = 1;
  EXPECT_EQ(window->user_key(262), 1);
  EXPECT_EQ(shown().total(), 2);
  EXPECT_EQ(window->get_context_help_checks(), helps + 1);
  window->user_key(262);  // none selected now: context help
  EXPECT_EQ(window->get_context_help_checks(), helps + 2);
  window_plugin->current_point = 0;
  // This key code deletes as well, and an end point can be removed like any other point.
  EXPECT_EQ(window->user_key(284), 1);
  EXPECT_EQ(shown().total(), 1);
}

TEST_F(ToneCurveWindowTest, DrawingLeavesProcessingTables) {
  // The window client has processed a frame: its lookup is what applies.
  VFrame in(8, 8, BC_RGBA8888);
  fill_pattern(&in, 2);
  VFrame out(8, 8, BC_RGBA8888);
  // Sets up by hand what processing a frame would leave behind: the input, the slot count and the
  // filled tables.
  window_plugin->input = &in;
  window_plugin->slots = 256;
  for (int c = 0; c < 3; c++) window_plugin->tabulate_curve(c, 1);
  std::vector<int> before(window_plugin->lookup[0], window_plugin->lookup[0] + 256);
  window_plugin->mode = 0;
  window_plugin->config.points[0].insert(0.5f, 0.9f);
  // The configuration has changed but the tables have not been rebuilt. Drawing has to show the
  // new curve without refilling lookup, which still belongs to the processed frame.
  window->update_canvas();
  EXPECT_EQ(std::vector<int>(window_plugin->lookup[0], window_plugin->lookup[0] + 256), before);
  // The drawn curve passes (0.5, 0.9).
  const int x = px(0.5f);
  EXPECT_GT(canvas->count_in_column(x, 0xffff00), 0);
  // One row either way is accepted, since the level is rounded to a pixel.
  EXPECT_EQ(canvas->get_pixel(x, py(0.9f)) == 0xffff00 ||
                canvas->get_pixel(x, py(0.9f) + 1) == 0xffff00 ||
                canvas->get_pixel(x, py(0.9f) - 1) == 0xffff00,
            true);
}

TEST_F(ToneCurveWindowTest, Backdrop) {
  VFrame in(64, 4, BC_RGB888);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 64; x++) {
      const double v[3] = {(double)(x < 32 ? 100 : 200), 0, 0};
      set_pixel(&in, x, y, v);
    }
  window_plugin->mode = 0;
  window_plugin->render_gui(&in);
  // Bins 125 and 225 hold 128 pixels each: a full bar in the column of
  // each, nothing elsewhere.
  int full = 0, other = 0;
  for (int x = 0; x < window->canvas_w; x++) {
    const int n = canvas->count_in_column(x, 0x848484);
    // A bar has to pass half the canvas height to count as full; any shorter bar counts as other,
    // of which there must be none.
    if (n > window->canvas_h / 2) full++;
    else if (n > 0) other++;
  }
  EXPECT_EQ(full, 2);
  EXPECT_EQ(other, 0);

  // Every occupied bin holds one pixel: no bars.
  VFrame sparse(4, 1, BC_RGB888);
  for (int x = 0; x < 4; x++) {
    const double v[3] = {(double)(40 * x + 20), 0, 0};
    set_pixel(&sparse, x, 0, v);
  }
  // The canvas still shows the two bars of the first frame, so this also requires the redraw to
  // remove them.
  window_plugin->render_gui(&sparse);
  for (int x = 0; x < window->canvas_w; x++)
    ASSERT_EQ(canvas->count_in_column(x, 0x848484), 0) << x;
}

}  // namespace
