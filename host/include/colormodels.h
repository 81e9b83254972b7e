// Colour models: the numbers, names and byte layouts of every pixel format the
// host passes to plug-ins, in one place, with the dispatch helper that picks a
// kernel written once as a template for the model of a frame.
#pragma once

#include "nrv_api.h"
#include <cstdint>
#include <type_traits>
#include <utility>

enum {
  BC_TRANSPARENCY = 0,
  BC_COMPRESSED = 1,
  BC_RGB888 = 9,
  BC_RGBA8888 = 10,
  BC_RGB161616 = 11,
  BC_RGBA16161616 = 12,
  BC_YUV888 = 13,
  BC_YUVA8888 = 14,
  BC_YUV161616 = 15,
  BC_YUVA16161616 = 16,
  BC_A8 = 22,
  BC_RGB_FLOAT = 29,
  BC_RGBA_FLOAT = 30,
  BC_A_FLOAT = 31,
  BC_RGB_FLOATP = 32,
  BC_RGBA_FLOATP = 33,
  BC_GREY8 = 36,
};

// Static description of one interleaved colour model, used as the template
// argument of per-model kernels.
template <typename T, int N, bool YUV, bool ALPHA, int MODEL>
struct PixelModel {
  using type = T;
  static constexpr int model = MODEL;
  static constexpr int components = N;
  static constexpr bool is_yuv = YUV;
  static constexpr bool has_alpha = ALPHA;
  static constexpr bool is_float = std::is_floating_point_v<T>;
  // Largest component value: 255, 65535, or 1 for float.
  static constexpr int max = is_float ? 1 : (sizeof(T) == 1 ? 0xff : 0xffff);
  // Centre of U and V in YUV models (0 for RGB and float).
  static constexpr int chroma_offset = YUV ? (sizeof(T) == 1 ? 0x80 : 0x8000) : 0;
  static constexpr int pixel_size = N * (int)sizeof(T);
};

using ModelRGB888 = PixelModel<uint8_t, 3, false, false, BC_RGB888>;
using ModelRGBA8888 = PixelModel<uint8_t, 4, false, true, BC_RGBA8888>;
using ModelRGB161616 = PixelModel<uint16_t, 3, false, false, BC_RGB161616>;
using ModelRGBA16161616 = PixelModel<uint16_t, 4, false, true, BC_RGBA16161616>;
using ModelYUV888 = PixelModel<uint8_t, 3, true, false, BC_YUV888>;
using ModelYUVA8888 = PixelModel<uint8_t, 4, true, true, BC_YUVA8888>;
using ModelYUV161616 = PixelModel<uint16_t, 3, true, false, BC_YUV161616>;
using ModelYUVA16161616 = PixelModel<uint16_t, 4, true, true, BC_YUVA16161616>;
using ModelRGBFloat = PixelModel<float, 3, false, false, BC_RGB_FLOAT>;
using ModelRGBAFloat = PixelModel<float, 4, false, true, BC_RGBA_FLOAT>;
using ModelA8 = PixelModel<uint8_t, 1, false, false, BC_A8>;
using ModelGrey8 = PixelModel<uint8_t, 1, false, false, BC_GREY8>;
using ModelAFloat = PixelModel<float, 1, false, false, BC_A_FLOAT>;

// Which models a dispatch covers.
enum class ModelSet {
  Standard,     // the ten interleaved RGB/YUV models: 9..16, 29, 30
  Rgb8Yuv8Float,// 9, 10, 13, 14, 29, 30 (no 16-bit)
  All,          // Standard plus the one-component models 22, 31, 36
};

// The one dispatch helper: calls kernel(PixelModel<...>{}) for the model of
// the frame, so that the kernel is instantiated once per model.  Returns false
// (and calls nothing) when the model is not in the set.
template <ModelSet SET = ModelSet::Standard, typename F>
inline bool cmodel_dispatch(int color_model, F&& kernel) {
  constexpr bool with16 = SET != ModelSet::Rgb8Yuv8Float;
  switch (color_model) {
    case BC_RGB888: kernel(ModelRGB888{}); return true;
    case BC_RGBA8888: kernel(ModelRGBA8888{}); return true;
    case BC_YUV888: kernel(ModelYUV888{}); return true;
    case BC_YUVA8888: kernel(ModelYUVA8888{}); return true;
    case BC_RGB_FLOAT: kernel(ModelRGBFloat{}); return true;
    case BC_RGBA_FLOAT: kernel(ModelRGBAFloat{}); return true;
    case BC_RGB161616:
      if constexpr (with16) { kernel(ModelRGB161616{}); return true; }
      return false;
    case BC_RGBA16161616:
      if constexpr (with16) { kernel(ModelRGBA16161616{}); return true; }
      return false;
    case BC_YUV161616:
      if constexpr (with16) { kernel(ModelYUV161616{}); return true; }
      return false;
    case BC_YUVA16161616:
      if constexpr (with16) { kernel(ModelYUVA16161616{}); return true; }
      return false;
    case BC_A8:
      if constexpr (SET == ModelSet::All) { kernel(ModelA8{}); return true; }
      return false;
    case BC_GREY8:
      if constexpr (SET == ModelSet::All) { kernel(ModelGrey8{}); return true; }
      return false;
    case BC_A_FLOAT:
      if constexpr (SET == ModelSet::All) { kernel(ModelAFloat{}); return true; }
      return false;
  }
  return false;
}

class VFrame;

// Run-time queries about colour models and the conversion between any two.
class NRV_API KT_CModels {
 public:
  static int components(int color_model);       // 0 for unknown
  static int calculate_pixelsize(int color_model); // bytes per pixel (planar: per plane sample)
  static int calculate_max(int color_model);     // 255, 65535 or 1
  static int is_yuv(int color_model);
  static int is_float(int color_model);
  static int has_alpha(int color_model);
  static int is_planar(int color_model);
  static int is_known(int color_model);
  static long calculate_datasize(int w, int h, long bytes_per_line, int color_model);
  static const char* name(int color_model);       // "RGBA-8 Bit", ...; "Unknown"
  static int from_name(const char* name);         // -1 when unknown; also accepts short names ("rgba8")
  // Converts in into out, both of the same width and height (the smaller of
  // the two is used).  Any pair of interleaved or planar models; alpha is
  // carried when both have it, set to the maximum when only out has it, and
  // premultiplied onto black when only in has it.  Returns 0, or 1 when a
  // model is not supported (out then left as it was).
  static int transfer(VFrame* out, VFrame* in);
  // Row form: w pixels from in_row (model in_model) to out_row (out_model).
  static int transfer_row(unsigned char* out_row, int out_model, const unsigned char* in_row,
                          int in_model, int w);
  // Row-pointer form with a source and a destination rectangle (nearest
  // sampling when they differ in size).  Planar float models take their
  // planes through the y/u/v pointers (r, g, b; alpha is not reachable here,
  // use the frame form).  Row spans are in pixels and are read only for
  // planar models (interleaved rows come from the row pointers, so any value
  // may be passed there); 0 means the width of the rectangle plus its
  // offset.  bg_color is unused (kept for callers).
  static void transfer(unsigned char** output_rows, unsigned char** input_rows,
                       unsigned char* out_y_plane, unsigned char* out_u_plane,
                       unsigned char* out_v_plane, unsigned char* in_y_plane,
                       unsigned char* in_u_plane, unsigned char* in_v_plane, int in_x, int in_y,
                       int in_w, int in_h, int out_x, int out_y, int out_w, int out_h,
                       int in_colormodel, int out_colormodel, int bg_color, int in_rowspan,
                       int out_rowspan);
};
