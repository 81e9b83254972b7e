// The affine compositing engine: turns a frame about a pivot, or maps it
// through four corners, into another frame.
//
//   AffineEngine engine(clients, packages);
//   engine.set_in_pivot(x, y);            // or set_pivot for both
//   engine.set_out_pivot(x, y);
//   engine.rotate(out, in, degrees);
//   engine.process(out, in, temp, AffineEngine::PERSPECTIVE,
//                  x1, y1, x2, y2, x3, y3, x4, y4, forward);
//
// Geometry.  Pixel (x, y) covers the square from (x, y) to (x + 1, y + 1) and
// is taken at its centre (x + 0.5, y + 0.5).  Every output pixel of the out
// viewport takes the input at its mapped centre, sampled bilinearly from the
// four nearest input pixels; the taps are clamped to the in viewport, so no
// pixel outside it is read.  An output pixel whose source lies outside the in
// viewport stays as it was; nothing outside the out viewport is written.
// Integer models round to the nearest value; float models are interpolated as
// they are.  Every component is interpolated, alpha included.
//
// Viewports (x, y, w, h) default to the whole frames; they are held inside
// their frames at each call.  Pivots are points in the same coordinates;
// an unset pivot is the centre of its viewport.
//
// rotate(out, in, degrees): the in point at (u, v) from the in pivot lands at
// the out pivot plus (u cos a − v sin a, u sin a + v cos a), y pointing down,
// so a positive angle turns the picture clockwise on the screen.  Multiples
// of 90 degrees use exact sines, so that a quarter turn about a pivot on the
// pixel grid moves pixels exactly, and angle 0 with pivots a whole number of
// pixels apart copies exactly.
//
// process(out, in, temp, mode, x1, y1, x2, y2, x3, y3, x4, y4, forward):
// mode PERSPECTIVE (0) maps through the quadrilateral of the four points
// (top-left, top-right, bottom-right, bottom-left), given in percent of a
// frame's width and height.  forward 1: the corners of the in viewport land
// on the points, in percent of out; each output pixel p takes the input at
// M⁻¹(p).  forward 0: the out viewport is filled from the quadrilateral of
// the points in percent of in.  Mode SHEER (1) is PERSPECTIVE onto the
// parallelogram (x1, 0), (x1 + 100, 0), (x4 + 100, 100), (x4, 100): the top
// edge moved by x1, the bottom edge by x4; the y values are not used.
// temp may be null in these modes; it is used as the copy of the input when
// in and out are the same frame.
// Mode STRETCH (2) uses the bilinear map B(u, v) = (1−u)(1−v)Q1 + u(1−v)Q2
// + uvQ3 + (1−u)vQ4 of the unit square instead, and writes its result into
// temp, which must be twice out's width and height in out's model: temp's
// pixel p stands for the point p/2 of out.  forward 1: p takes the input at
// the (u, v) in the unit square (of the in viewport) where B reaches p/2;
// no such root leaves p as it was.  forward 0: p takes the input at
// B(u, v), (u, v) = p/2 in the out viewport's unit square.  out itself is
// not written.
// Other modes, and corners that make no quadrilateral (three in a line; in
// PERSPECTIVE also a crossed or folded shape), or a STRETCH temp that does
// not fit, write nothing; process then returns 1.
//
// set_clear_outside(1): a pixel of the out viewport whose source lies
// outside the in viewport (and every pixel of it when a call has nothing to
// map: an empty viewport or rectangle) is cleared as VFrame::clear_frame
// clears, instead of staying as it was, each row just before it is mapped.
// With the out viewport the whole frame, a call then gives what clearing
// the output first and mapping into it gives, without a pass over the whole
// frame before the map.  A call that returns 1 writes nothing either way.
//
// Both frames must have one colour model (the ten interleaved RGB and YUV
// models or the one-component models 22, 31, 36); rotate and process return
// 1 and write nothing otherwise, 0 when done.
//
// Work: the out viewport's rows are split into bands over a worker pool of
// `clients` clients with `packages` packages, made on the first call and
// kept; the output does not depend on either count.  When in and out are
// the same frame its copy (temp when it fits, else one the engine keeps) is
// made first on the same pool, all of its rows in as many bands.
#pragma once

#include "nrv_api.h"

class VFrame;
class AffineServer;

class NRV_API AffineEngine {
 public:
  // The modes of process.
  enum { PERSPECTIVE = 0, SHEER = 1, STRETCH = 2 };
  // The filters of set_interpolation.
  enum { NEAREST = 1, LINEAR = 2, CUBIC = 3 };

  AffineEngine(int total_clients, int total_packages);
  ~AffineEngine();
  AffineEngine(const AffineEngine&) = delete;
  AffineEngine& operator=(const AffineEngine&) = delete;

  void set_in_viewport(int x, int y, int w, int h);
  void set_out_viewport(int x, int y, int w, int h);
  void set_viewport(int x, int y, int w, int h);
  // Back to the whole frames.
  void unset_viewport();
  void set_in_pivot(float x, float y);
  void set_out_pivot(float x, float y);
  void set_pivot(float x, float y);
  void unset_pivot();

  // 1 nearest, 2 linear, 3 cubic; any other value linear.  Kept for every
  // later call.
  void set_interpolation(int type);
  // 1: pixels without a source are cleared (see above); 0, the default,
  // leaves them.  Kept for every later call.
  void set_clear_outside(int on);

  // temp as in process: the copy of the input when in and out are the same
  // frame.
  int rotate(VFrame* output, VFrame* input, float angle, VFrame* temp = nullptr);
  int process(VFrame* output, VFrame* input, VFrame* temp, int mode, float x1, float y1, float x2,
              float y2, float x3, float y3, float x4, float y4, int forward);

  // The call being processed, as the worker clients read it: the inverse
  // map from output pixel centres to input points, projective in general
  // (m[6], m[7] zero for a turn).
  VFrame* output = nullptr;
  VFrame* input = nullptr;
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int in_x1 = 0, in_y1 = 0, in_x2 = 0, in_y2 = 0;
  int out_x1 = 0, out_y1 = 0, out_x2 = 0, out_y2 = 0;
  // STRETCH: the corners (x, y pairs) in pixels, the rectangle that stands
  // for the unit square, and out pixels per frame pixel; map_kind 0 matrix,
  // 1 the bilinear root (forward), 2 the bilinear value (reverse).
  double q[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  double unit_x = 0, unit_y = 0, unit_w = 1, unit_h = 1, out_scale = 1;
  int map_kind = 0;
  int interpolation = LINEAR;
  bool clear_outside = false;

 private:
  int run(VFrame* output, VFrame* input, VFrame* temp);
  // The result of a call with nothing to map into out.
  int nothing_drawn(VFrame* out);
  void resolve_viewports(VFrame* output, VFrame* input);
  int total_clients, total_packages;
  AffineServer* server = nullptr;
  VFrame* self_copy = nullptr;
  bool in_view_set = false, out_view_set = false;
  int in_view[4] = {0, 0, 0, 0}, out_view[4] = {0, 0, 0, 0};
  bool in_pivot_set = false, out_pivot_set = false;
  float in_pivot[2] = {0, 0}, out_pivot[2] = {0, 0};
};

// 1 (the default): turns and four-corner maps through the matrix take sixteen
// pixels of a row a step where the processor has AVX-512, eight where it has
// AVX2 and not AVX-512, and maps that move by whole pixels without a turn
// copy the rows, with the same results as the pixel-by-pixel form; 0 keeps
// every call to that form, 2 to at most the 256-bit forms (for tests).
NRV_API extern int affine_vector_paths;
