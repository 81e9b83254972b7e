// The compositor: lays a rectangle of one frame, scaled, over a rectangle of
// another with a transfer mode and an opacity.
//
//   OverlayFrame overlayer(cpus);
//   overlayer.overlay(out, in, in_x1, in_y1, in_x2, in_y2,
//                     out_x1, out_y1, out_x2, out_y2, alpha, mode, interpolation);
//
// Geometry.  The input rectangle (in_x1, in_y1)-(in_x2, in_y2) is mapped onto
// the output rectangle; coordinates are in pixels and may be fractional.  An
// output pixel is drawn when its centre lies inside the output rectangle (and
// inside the output frame); it takes the input sampled at the mapped
// position of its centre.  Samples beyond the input rectangle (or the input
// frame) repeat its edge pixels.  An identical size and a whole-pixel offset
// copy the pixels exactly with every interpolation.
//
// Interpolation (resampling filter; one axis at a time, so an axis that is not
// scaled is not blurred):
//   INTERPOLATE_NEAREST        the nearest input pixel
//   INTERPOLATE_CUBIC          a cubic (Catmull-Rom) filter
//   INTERPOLATE_CUBIC_LINEAR   cubic where enlarged, linear where reduced
//   INTERPOLATE_LINEAR         a linear (tent) filter
// Where a picture is reduced the filter is widened by the reduction, so every
// input pixel contributes (linear reduction by a whole factor averages).
// Other values are taken as INTERPOLATE_LINEAR.  Integer models round to the
// nearest value and are clamped to their range; float models are clamped only
// in alpha (0..1).
//
// Transfer modes.  The table lists the modes a caller may pass.  Implemented:
//   TRANSFER_NORMAL   the source over the output by the source's alpha times
//                     `alpha`: colour = s × a + d × (1 − a) per component (YUV
//                     chroma about its centre likewise), output alpha =
//                     a + d_alpha × (1 − a).  Without an alpha channel a is
//                     `alpha`, so at 1.0 the source replaces the output.
//   TRANSFER_REPLACE  the source replaces the output; `alpha` scales the
//                     source's alpha where the model has one.
// Every other mode of the table is declared for the callers and the later
// parts of the compositor; until it is implemented it composites as
// TRANSFER_NORMAL.  A mode outside the table is TRANSFER_NORMAL.
//
// The input may be the output itself (it is then read from a copy).
//
// overlay_cleared(frame, copy, ...) is the call for a frame that holds its
// own input and is to be cleared wherever the call draws nothing: the result
// of copy->copy_from(frame), frame->clear_frame() and overlay(frame, copy,
// ...), with the copy (of the input rows read) and the clearing done in the
// worker bands instead of in two passes over the whole frame before the
// call.  copy is made the frame's size and model; a call that draws nothing
// clears the frame.  It returns what overlay returns (1: frame untouched).
// Both frames must have the same colour model (one of the ten interleaved RGB
// and YUV models or the one-component models 22, 31 and 36, which carry no
// alpha).  overlay() returns 0, or 1 (output untouched) when the models
// differ or are not supported.
//
// Work: the output rows are split into bands over a worker pool of `cpus`
// clients, made on the first call and kept (overlay_cleared first runs a
// pass of bands over all the frame's rows for its copy and the rows it does
// not draw).  The sampling tables and the
// working rows of the clients are kept between calls and only regrown, so a
// call of the same geometry as the last one allocates nothing.
#pragma once

#include "nrv_api.h"
#include <vector>

class VFrame;
class OverlayEngine;

enum {
  TRANSFER_NORMAL = 0,
  TRANSFER_ADDITION,
  TRANSFER_SUBTRACT,
  TRANSFER_MULTIPLY,
  TRANSFER_DIVIDE,
  TRANSFER_REPLACE,  // 5
  TRANSFER_MAX,
  TRANSFER_MIN,
  TRANSFER_DARKEN,
  TRANSFER_LIGHTEN,
  TRANSFER_DST,  // 10
  TRANSFER_DST_ATOP,
  TRANSFER_DST_IN,
  TRANSFER_DST_OUT,
  TRANSFER_DST_OVER,
  TRANSFER_SRC,  // 15
  TRANSFER_SRC_ATOP,
  TRANSFER_SRC_IN,
  TRANSFER_SRC_OUT,
  TRANSFER_SRC_OVER,  // 19
  TRANSFER_AND,  // 20
  TRANSFER_OR,
  TRANSFER_XOR,
  TRANSFER_OVERLAY,
  TRANSFER_SCREEN,
  TRANSFER_BURN,  // 25
  TRANSFER_DODGE,
  TRANSFER_HARDLIGHT,
  TRANSFER_SOFTLIGHT,
  TRANSFER_DIFFERENCE,
  TRANSFER_TYPES  // 30: the size of the table
};

enum {
  INTERPOLATE_NEAREST = 0,
  INTERPOLATE_CUBIC = 1,
  INTERPOLATE_CUBIC_LINEAR = 2,
  INTERPOLATE_LINEAR = 3,
};

// The kernels that stand behind the transfer modes.
enum class TransferKernel { normal, replace };

// Which kernel composites a mode (TRANSFER_NORMAL's for those not yet
// implemented and for values outside the table), and whether it is one of
// its own.
NRV_API TransferKernel overlay_transfer_kernel(int mode);
NRV_API int overlay_mode_implemented(int mode);
// The name of a mode of the table ("Normal", "Replace", ...); "Unknown".
NRV_API const char* overlay_mode_name(int mode);
// 1 (the default): where the processor has AVX-512 the rows run as vector
// code with the same bytes as the pixel-by-pixel form: the normal mode of
// RGBA 8-bit and YUVA 8-bit frames at the same scale four pixels a 512-bit
// register; resampled rows with the input rows combined sixteen values a
// step, the taps across four output pixels a register (three- and
// four-component models) and the blend of either mode sixteen values a
// step.  (Where two floats that are no number meet in a sum, which of them
// comes out is the compiler's choice of operand order, in either form.)
// Without AVX-512, where the processor has AVX2, the normal mode of RGBA
// 8-bit and YUVA 8-bit frames at the same scale runs eight pixels a 256-bit
// register, and that of the 16-bit and float models with alpha two pixels
// a register, and resampled rows as with AVX-512 eight values a step (the
// taps across two output pixels a register), with the same results.  0
// keeps every call to the pixel-by-pixel form, 2 to at most the 256-bit
// forms (for tests).
NRV_API extern int overlay_vector_paths;

// The sampling of one axis: for every output pixel from `first` up to `last`
// (exclusive), the input pixels that make it and their weights (summing to 1).
struct NRV_API OverlayAxis {
  int first = 0, last = 0;   // output pixels drawn
  int in_lo = 0, in_hi = 0;  // input pixels read (in_hi exclusive)
  int single = 1;            // every output pixel is one input pixel, weight 1
  int contiguous = 0;        // single, and the input pixels follow one another
  std::vector<int> start;    // per output pixel: offset into taps (count+1 entries)
  std::vector<int> taps;     // input pixel indices
  std::vector<float> weights;
  // The same taps for the vector rows, output pixels four at a time: group g
  // (output pixels first + 4 g up to four on) has the steps group_start[g] up
  // to group_start[g + 1]; step i gives the four pixels' input offsets from
  // in_lo (group_taps[4 i + j]) and weights (group_weights[4 i + j]), and
  // which of them have a tap at that step (bit j of group_used[i]; the others
  // hold offset 0, weight 0).  Each pixel's taps keep their order.
  std::vector<int> group_start;
  std::vector<int> group_taps;
  std::vector<float> group_weights;
  std::vector<unsigned char> group_used;
  // The key the tables were made for.
  double key[6] = {-1, -1, -1, -1, -1, -1};
  int key_filter = -1;

  // The output pixels first up to last (exclusive) that a plan of these
  // arguments draws; returns 0 (and 0, 0) when it draws none.
  static int extent(double in1, double in2, double out1, double out2, int in_size, int out_size,
                    int& first, int& last);
  // Makes the tables; returns 0 when nothing is drawn on this axis.
  int plan(double in1, double in2, double out1, double out2, int in_size, int out_size,
           int interpolation);
};

class NRV_API OverlayFrame {
 public:
  explicit OverlayFrame(int cpus = 1);
  ~OverlayFrame();
  OverlayFrame(const OverlayFrame&) = delete;
  OverlayFrame& operator=(const OverlayFrame&) = delete;

  int overlay(VFrame* output, VFrame* input, float in_x1, float in_y1, float in_x2, float in_y2,
              float out_x1, float out_y1, float out_x2, float out_y2, float alpha, int mode,
              int interpolation);
  int overlay_cleared(VFrame* frame, VFrame* copy, float in_x1, float in_y1, float in_x2,
                      float in_y2, float out_x1, float out_y1, float out_x2, float out_y2,
                      float alpha, int mode, int interpolation);

  // The rectangle of output pixels (x1, y1) up to (x2, y2), exclusive, that
  // overlay() with these arguments draws; returns 0 (and all four 0) when it
  // draws none (models that differ or are not supported, empty rectangles).
  static int drawn_area(const VFrame* output, const VFrame* input, float in_x1, float in_y1,
                        float in_x2, float in_y2, float out_x1, float out_y1, float out_x2,
                        float out_y2, int& x1, int& y1, int& x2, int& y2);
  // The same pixels as output->clear_frame() followed by overlay() in
  // TRANSFER_REPLACE, which writes every pixel it draws whatever the output
  // held: only the pixels outside the drawn rectangle are cleared.
  int replace_onto_cleared(VFrame* output, VFrame* input, float in_x1, float in_y1, float in_x2,
                           float in_y2, float out_x1, float out_y1, float out_x2, float out_y2,
                           float alpha, int interpolation);

  int get_cpus() const { return cpus; }

  // The arguments of the last overlay or overlay_cleared call, as passed
  // (for tests; overlay_cleared's frame as the output, its copy as the
  // input).
  struct Call {
    VFrame* output = nullptr;
    VFrame* input = nullptr;
    float in_x1 = 0, in_y1 = 0, in_x2 = 0, in_y2 = 0;
    float out_x1 = 0, out_y1 = 0, out_x2 = 0, out_y2 = 0;
    float alpha = 0;
    int mode = -1, interpolation = -1;
  };
  Call last_call;
  int calls = 0;  // overlay and overlay_cleared calls made

  // The call being processed, as the worker clients read it.
  VFrame* output = nullptr;
  VFrame* input = nullptr;
  float alpha = 1;
  TransferKernel kernel = TransferKernel::normal;
  OverlayAxis x_axis, y_axis;

 private:
  // Both calls; copy is overlay_cleared's (null for overlay).
  int composite(VFrame* output, VFrame* input, VFrame* copy, float in_x1, float in_y1,
                float in_x2, float in_y2, float out_x1, float out_y1, float out_x2, float out_y2,
                float alpha, int mode, int interpolation);
  int cpus;
  OverlayEngine* engine = nullptr;
  // The input when it is the output itself.
  VFrame* self_copy = nullptr;
};
