// Colour models: the numbers, names and byte layouts of every pixel format the
// host passes to plug-ins, in one place, with the dispatch helper that picks a
// kernel written once as a template for the model of a frame.
#pragma once

#include "nrv_api.h"
#include "saturate.h"
#include "yuv.h"
#include <cstdint>
#include <initializer_list>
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

// The model of the same family with alpha and without it; a model that has
// no counterpart (one component, planar float, unknown) is its own.
constexpr int cmodel_with_alpha(int model) {
  switch (model) {
    case BC_RGB888: return BC_RGBA8888;
    case BC_RGB161616: return BC_RGBA16161616;
    case BC_YUV888: return BC_YUVA8888;
    case BC_YUV161616: return BC_YUVA16161616;
    case BC_RGB_FLOAT: return BC_RGBA_FLOAT;
    case BC_RGB_FLOATP: return BC_RGBA_FLOATP;
  }
  return model;
}
constexpr int cmodel_without_alpha(int model) {
  switch (model) {
    case BC_RGBA8888: return BC_RGB888;
    case BC_RGBA16161616: return BC_RGB161616;
    case BC_YUVA8888: return BC_YUV888;
    case BC_YUVA16161616: return BC_YUV161616;
    case BC_RGBA_FLOAT: return BC_RGB_FLOAT;
    case BC_RGBA_FLOATP: return BC_RGB_FLOATP;
  }
  return model;
}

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
  // The same family with and without alpha (this model where there is none).
  static constexpr int model_with_alpha = cmodel_with_alpha(MODEL);
  static constexpr int model_without_alpha = cmodel_without_alpha(MODEL);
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

// The PixelModel of a model number known when compiling:
// pixel_model_t<BC_YUVA8888> is ModelYUVA8888.
template <int MODEL>
struct PixelModelFor;
#define NRV_PIXEL_MODEL_FOR(NUMBER, TYPE) \
  template <>                             \
  struct PixelModelFor<NUMBER> {          \
    using type = TYPE;                    \
  };
NRV_PIXEL_MODEL_FOR(BC_RGB888, ModelRGB888)
NRV_PIXEL_MODEL_FOR(BC_RGBA8888, ModelRGBA8888)
NRV_PIXEL_MODEL_FOR(BC_RGB161616, ModelRGB161616)
NRV_PIXEL_MODEL_FOR(BC_RGBA16161616, ModelRGBA16161616)
NRV_PIXEL_MODEL_FOR(BC_YUV888, ModelYUV888)
NRV_PIXEL_MODEL_FOR(BC_YUVA8888, ModelYUVA8888)
NRV_PIXEL_MODEL_FOR(BC_YUV161616, ModelYUV161616)
NRV_PIXEL_MODEL_FOR(BC_YUVA16161616, ModelYUVA16161616)
NRV_PIXEL_MODEL_FOR(BC_RGB_FLOAT, ModelRGBFloat)
NRV_PIXEL_MODEL_FOR(BC_RGBA_FLOAT, ModelRGBAFloat)
NRV_PIXEL_MODEL_FOR(BC_A8, ModelA8)
NRV_PIXEL_MODEL_FOR(BC_GREY8, ModelGrey8)
NRV_PIXEL_MODEL_FOR(BC_A_FLOAT, ModelAFloat)
#undef NRV_PIXEL_MODEL_FOR
template <int MODEL>
using pixel_model_t = typename PixelModelFor<MODEL>::type;

// A set of colour models, one bit per model number.  Sets are named below
// and combine with | (union), & (intersection) and - (difference):
// cmodel_dispatch<ModelSet::Rgb8 | ModelSet::RgbFloat>(...).
struct ModelSet {
  uint64_t bits = 0;

  static constexpr ModelSet of(std::initializer_list<int> models) {
    ModelSet set;
    for (int m : models)
      if (m >= 0 && m < 64) set.bits |= uint64_t(1) << m;
    return set;
  }
  constexpr bool contains(int model) const {
    return model >= 0 && model < 64 && ((bits >> model) & 1) != 0;
  }
  constexpr bool operator==(const ModelSet&) const = default;
  friend constexpr ModelSet operator|(ModelSet a, ModelSet b) { return {a.bits | b.bits}; }
  friend constexpr ModelSet operator&(ModelSet a, ModelSet b) { return {a.bits & b.bits}; }
  friend constexpr ModelSet operator-(ModelSet a, ModelSet b) { return {a.bits & ~b.bits}; }

  static const ModelSet Rgb8;          // 9, 10
  static const ModelSet Rgb16;         // 11, 12
  static const ModelSet Yuv8;          // 13, 14
  static const ModelSet Yuv16;         // 15, 16
  static const ModelSet RgbFloat;      // 29, 30
  static const ModelSet OneComponent;  // 22, 31, 36
  static const ModelSet WithAlpha;     // 10, 12, 14, 16, 30
  static const ModelSet Standard;      // the ten interleaved RGB/YUV models: 9..16, 29, 30
  static const ModelSet Rgb8Yuv8Float; // 9, 10, 13, 14, 29, 30 (no 16-bit)
  static const ModelSet All;           // Standard plus the one-component models
};
inline constexpr ModelSet ModelSet::Rgb8 = ModelSet::of({BC_RGB888, BC_RGBA8888});
inline constexpr ModelSet ModelSet::Rgb16 = ModelSet::of({BC_RGB161616, BC_RGBA16161616});
inline constexpr ModelSet ModelSet::Yuv8 = ModelSet::of({BC_YUV888, BC_YUVA8888});
inline constexpr ModelSet ModelSet::Yuv16 = ModelSet::of({BC_YUV161616, BC_YUVA16161616});
inline constexpr ModelSet ModelSet::RgbFloat = ModelSet::of({BC_RGB_FLOAT, BC_RGBA_FLOAT});
inline constexpr ModelSet ModelSet::OneComponent = ModelSet::of({BC_A8, BC_A_FLOAT, BC_GREY8});
inline constexpr ModelSet ModelSet::WithAlpha = ModelSet::of(
    {BC_RGBA8888, BC_RGBA16161616, BC_YUVA8888, BC_YUVA16161616, BC_RGBA_FLOAT});
inline constexpr ModelSet ModelSet::Standard =
    ModelSet::Rgb8 | ModelSet::Rgb16 | ModelSet::Yuv8 | ModelSet::Yuv16 | ModelSet::RgbFloat;
inline constexpr ModelSet ModelSet::Rgb8Yuv8Float =
    ModelSet::Rgb8 | ModelSet::Yuv8 | ModelSet::RgbFloat;
inline constexpr ModelSet ModelSet::All = ModelSet::Standard | ModelSet::OneComponent;

// Whether a model is in a set, without instantiating a kernel for it.
template <ModelSet SET = ModelSet::Standard>
constexpr bool cmodel_in(int color_model) {
  return SET.contains(color_model);
}

// The one dispatch helper: calls kernel(PixelModel<...>{}) for the model of
// the frame, so that the kernel is instantiated once per model of the set.
// Returns false (and calls nothing) when the model is not in the set.
template <ModelSet SET = ModelSet::Standard, typename F>
inline bool cmodel_dispatch(int color_model, F&& kernel) {
  switch (color_model) {
#define NRV_DISPATCH_CASE(NUMBER, TYPE)                                \
  case NUMBER:                                                         \
    if constexpr (SET.contains(NUMBER)) {                              \
      kernel(TYPE{});                                                  \
      return true;                                                     \
    }                                                                  \
    return false;
    NRV_DISPATCH_CASE(BC_RGB888, ModelRGB888)
    NRV_DISPATCH_CASE(BC_RGBA8888, ModelRGBA8888)
    NRV_DISPATCH_CASE(BC_RGB161616, ModelRGB161616)
    NRV_DISPATCH_CASE(BC_RGBA16161616, ModelRGBA16161616)
    NRV_DISPATCH_CASE(BC_YUV888, ModelYUV888)
    NRV_DISPATCH_CASE(BC_YUVA8888, ModelYUVA8888)
    NRV_DISPATCH_CASE(BC_YUV161616, ModelYUV161616)
    NRV_DISPATCH_CASE(BC_YUVA16161616, ModelYUVA16161616)
    NRV_DISPATCH_CASE(BC_RGB_FLOAT, ModelRGBFloat)
    NRV_DISPATCH_CASE(BC_RGBA_FLOAT, ModelRGBAFloat)
    NRV_DISPATCH_CASE(BC_A8, ModelA8)
    NRV_DISPATCH_CASE(BC_GREY8, ModelGrey8)
    NRV_DISPATCH_CASE(BC_A_FLOAT, ModelAFloat)
#undef NRV_DISPATCH_CASE
  }
  return false;
}

// One pixel as normalised float RGBA.  Integer components are divided by
// the model's maximum; integer YUV goes through the host's tables (yuv.h,
// full-range BT.601) at its depth; float components are taken as they are.
// A model without alpha reads alpha 1.  One-component models read the
// component as grey.
struct PixelRGBA {
  float r, g, b, a;
};

template <class M>
[[gnu::always_inline]] inline PixelRGBA load_rgba(const typename M::type* s) {
  using T = typename M::type;
  constexpr float max = (float)M::max;
  if constexpr (M::components == 1) {
    const float v = M::is_float ? (float)s[0] : s[0] / max;
    return {v, v, v, 1.f};
  } else if constexpr (M::is_float) {
    return {s[0], s[1], s[2], M::has_alpha ? (float)s[3] : 1.f};
  } else {
    int r = s[0], g = s[1], b = s[2];
    if constexpr (M::is_yuv) YUV::yuv.template yuv_to_rgb<T>(r, g, b, s[0], s[1], s[2]);
    return {r / max, g / max, b / max, M::has_alpha ? s[3] / max : 1.f};
  }
}

// The reverse: integer components from 0..1, held to the range and rounded
// (a value that is no number gives 0); float components stored as they are.
// Alpha is written only where the model has it.  One-component models store
// the luminance 0.299 R + 0.587 G + 0.114 B.
template <class M>
[[gnu::always_inline]] inline void store_rgba(typename M::type* d, const PixelRGBA& p) {
  using T = typename M::type;
  if constexpr (M::components == 1) {
    const float l = 0.299f * p.r + 0.587f * p.g + 0.114f * p.b;
    if constexpr (M::is_float) d[0] = l;
    else d[0] = (T)unit_to_component(l, M::max);
  } else if constexpr (M::is_float) {
    d[0] = p.r, d[1] = p.g, d[2] = p.b;
    if constexpr (M::has_alpha) d[3] = p.a;
  } else {
    int r = unit_to_component(p.r, M::max), g = unit_to_component(p.g, M::max),
        b = unit_to_component(p.b, M::max);
    if constexpr (M::is_yuv) {
      int y, u, v;
      YUV::yuv.template rgb_to_yuv<T>(r, g, b, y, u, v);
      r = y, g = u, b = v;
    }
    d[0] = (T)r, d[1] = (T)g, d[2] = (T)b;
    if constexpr (M::has_alpha) d[3] = (T)unit_to_component(p.a, M::max);
  }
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
