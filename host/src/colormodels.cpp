/*
 * Converts pixels between the colour models listed in one constant table, which also answers the
 * size, alpha and naming queries. A row conversion tries its paths from exact to general: a plain
 * copy for equal models, a component copy within a family, sixteen-pixel vector steps where the
 * host has them, then runs through float RGBA. Whole-frame transfers hand interleaved rows to that
 * path and go pixel by pixel once either side is planar. The region transfer does the same and
 * adds nearest-neighbour scaling. When alpha is lost on the float or vector path, colour is first
 * multiplied by it; the family copy keeps colour as it is.
 */
#include "colormodels.h"
#include "hsvvector512.h"
#include "vframe.h"
#include "yuv.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// The flags are plain 0 or 1 and are returned unchanged by the int queries of KT_CModels.
struct ModelInfo {
  int model;
  const char* name;
  const char* short_name;
  int components;
  int component_size;  // bytes
  int is_yuv, is_float, has_alpha, is_planar;
};

// The has_alpha column has to agree with model_has_alpha, which repeats it as a constant.
// Alpha-only models count as having no alpha here, so a source of that kind does not trigger
// premultiplying. BC_COMPRESSED has zero components, which is why size calculations treat it
// apart.
const ModelInfo model_table[] = {
    {BC_COMPRESSED, "Compressed", "compressed", 0, 1, 0, 0, 0, 0},
    {BC_RGB888, "RGB-8 Bit", "rgb8", 3, 1, 0, 0, 0, 0},
    {BC_RGBA8888, "RGBA-8 Bit", "rgba8", 4, 1, 0, 0, 1, 0},
    {BC_RGB161616, "RGB-16 Bit", "rgb16", 3, 2, 0, 0, 0, 0},
    {BC_RGBA16161616, "RGBA-16 Bit", "rgba16", 4, 2, 0, 0, 1, 0},
    {BC_YUV888, "YUV-8 Bit", "yuv8", 3, 1, 1, 0, 0, 0},
    {BC_YUVA8888, "YUVA-8 Bit", "yuva8", 4, 1, 1, 0, 1, 0},
    {BC_YUV161616, "YUV-16 Bit", "yuv16", 3, 2, 1, 0, 0, 0},
    {BC_YUVA16161616, "YUVA-16 Bit", "yuva16", 4, 2, 1, 0, 1, 0},
    {BC_A8, "Alpha-8 Bit", "a8", 1, 1, 0, 0, 0, 0},
    {BC_RGB_FLOAT, "RGB-Float", "rgbf", 3, 4, 0, 1, 0, 0},
    {BC_RGBA_FLOAT, "RGBA-Float", "rgbaf", 4, 4, 0, 1, 1, 0},
    {BC_A_FLOAT, "Alpha-Float", "af", 1, 4, 0, 1, 0, 0},
    {BC_RGB_FLOATP, "RGB-Float Planar", "rgbfp", 3, 4, 0, 1, 0, 1},
    {BC_RGBA_FLOATP, "RGBA-Float Planar", "rgbafp", 4, 4, 0, 1, 1, 1},
    {BC_GREY8, "Grey-8 Bit", "grey8", 1, 1, 0, 0, 0, 0},
};

// Linear search; the result points into the static table, so it stays valid and is not freed.
// Callers have to handle nullptr for a model that is not listed.
const ModelInfo* info(int model) {
  for (const auto& m : model_table)
    if (m.model == model) return &m;
  return nullptr;
}

// Every conversion goes through one intermediate pixel, float RGBA
// (PixelRGBA, loaded and stored by the per-model helpers of colormodels.h),
// with exact paths for the common integer cases so that same-family
// conversions are lossless.
using RGBAf = PixelRGBA;

// Whether a model carries alpha; a constant where the model is one.
constexpr bool model_has_alpha(int model) {
  return model == BC_RGBA8888 || model == BC_RGBA16161616 || model == BC_YUVA8888 ||
         model == BC_YUVA16161616 || model == BC_RGBA_FLOAT || model == BC_RGBA_FLOATP;
}

// Reads pixel x of a row into float RGBA in 0..1 (float models unclamped).
[[gnu::always_inline]] inline void read_pixel(const unsigned char* row, int model, int x, RGBAf& p) {
  // Opaque black goes in first, so p holds a defined value even if the dispatch were to run no
  // case.
  p = {0, 0, 0, 1};
  cmodel_dispatch<ModelSet::All>(model, [&](auto m) {
    using M = decltype(m);
    // The offset counts components, not bytes, because the row is cast to the component type
    // first: pixel 10 of a three-component model starts at element 30.
    p = load_rgba<M>((const typename M::type*)row + (size_t)x * M::components);
  });
}

[[gnu::always_inline]] inline void write_pixel(unsigned char* row, int model, int x,
                                               const RGBAf& p, bool in_alpha) {
  // A source with alpha going to a model without it: premultiply onto black.
  RGBAf q = p;
  // Red 0.8 at alpha 0.5 is stored as 0.4. q.a itself stays unscaled, so a model that stores just
  // alpha still gets the source's value.
  if (in_alpha && !model_has_alpha(model)) q.r *= p.a, q.g *= p.a, q.b *= p.a;
  cmodel_dispatch<ModelSet::All>(model, [&](auto m) {
    using M = decltype(m);
    store_rgba<M>((typename M::type*)row + (size_t)x * M::components, q);
  });
}

// The interleaved models a row conversion reads and writes.
#define NRV_INTERLEAVED_MODELS(X)                                                          \
  X(BC_RGB888) X(BC_RGBA8888) X(BC_RGB161616) X(BC_RGBA16161616) X(BC_YUV888) X(BC_YUVA8888) \
  X(BC_YUV161616) X(BC_YUVA16161616) X(BC_RGB_FLOAT) X(BC_RGBA_FLOAT) X(BC_A8) X(BC_GREY8)   \
  X(BC_A_FLOAT)

// A run of n pixels from x on, through the one-pixel reader and writer with
// the model fixed, so that the model's case is chosen once per run.
template <int MODEL>
void read_run(const unsigned char* row, int x, int n, RGBAf* p) {
  using M = pixel_model_t<MODEL>;
  const typename M::type* s = (const typename M::type*)row + (size_t)x * M::components;
  for (int i = 0; i < n; i++, s += M::components) p[i] = load_rgba<M>(s);
}

template <int MODEL>
void write_run(unsigned char* row, int x, int n, const RGBAf* p, bool in_alpha) {
  using M = pixel_model_t<MODEL>;
  typename M::type* d = (typename M::type*)row + (size_t)x * M::components;
  // Same rule as write_pixel, but tested once per run instead of once per pixel.
  if (in_alpha && !M::has_alpha) {
    // Premultiplied onto black.
    for (int i = 0; i < n; i++, d += M::components)
      store_rgba<M>(d, {p[i].r * p[i].a, p[i].g * p[i].a, p[i].b * p[i].a, p[i].a});
  } else {
    for (int i = 0; i < n; i++, d += M::components) store_rgba<M>(d, p[i]);
  }
}

// Turns the runtime model into a template argument. A model outside the interleaved list matches
// no case and drops to the per-pixel loop, giving the same kind of result with a dispatch for
// every pixel.
void read_run(const unsigned char* row, int model, int x, int n, RGBAf* p) {
  switch (model) {
#define NRV_READ_CASE(M) \
  case M: read_run<M>(row, x, n, p); return;
    NRV_INTERLEAVED_MODELS(NRV_READ_CASE)
#undef NRV_READ_CASE
  }
  for (int i = 0; i < n; i++) read_pixel(row, model, x + i, p[i]);
}

void write_run(unsigned char* row, int model, int x, int n, const RGBAf* p, bool in_alpha) {
  switch (model) {
#define NRV_WRITE_CASE(M) \
  case M: write_run<M>(row, x, n, p, in_alpha); return;
    NRV_INTERLEAVED_MODELS(NRV_WRITE_CASE)
#undef NRV_WRITE_CASE
  }
  for (int i = 0; i < n; i++) write_pixel(row, model, x + i, p[i], in_alpha);
}

// Gatekeeper for the row functions: unknown, planar and compressed models are refused, so later
// lookups with info() can be dereferenced without a test.
bool is_interleaved_supported(int model) {
  const ModelInfo* m = info(model);
  return m && !m->is_planar && model != BC_COMPRESSED;
}

// Components of the same family and depth are copied exactly (alpha added as
// the maximum, dropped when the output has none).
bool same_family(int a, int b) {
  const ModelInfo* ia = info(a);
  const ModelInfo* ib = info(b);
  if (!ia || !ib || ia->is_planar || ib->is_planar) return false;
  // copy_family_row touches three components without checking, so the one-component grey and alpha
  // models must not get past this point.
  if (ia->components < 3 || ib->components < 3) return false;
  // RGB888 and RGBA8888 match; RGB888 and YUV888 differ in is_yuv, and RGB888 and RGB161616 differ
  // in size. Float needs no test of its own, since four-byte components occur only in the float
  // models of the table.
  return ia->is_yuv == ib->is_yuv && ia->component_size == ib->component_size;
}

// T must have the component size of both models, and alpha_max is full opacity in that type.
// Dropping alpha does not scale colour here: a red of 200 at half alpha stays 200, whereas
// write_run would darken it.
template <typename T>
void copy_family_row(unsigned char* out, int out_n, const unsigned char* in, int in_n, int w,
                     T alpha_max) {
  T* d = (T*)out;
  const T* s = (const T*)in;
  for (int x = 0; x < w; x++, d += out_n, s += in_n) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2];
    if (out_n == 4) d[3] = in_n == 4 ? s[3] : alpha_max;
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// Sixteen pixels of a model the vector conversion takes as float RGBA in
// lanes, and back: load_rgba and store_rgba of each pixel bit for bit (the
// quotients by 255 as the host's mended products, the 8-bit YUV through
// the host's exact vector conversion).
template <int MODEL>
struct Lanes16 {
  using M = pixel_model_t<MODEL>;
  static constexpr int N = M::components;

  // Float models ignore vec. The other branch handles 8-bit components, which is why the 16-bit
  // models are absent from NRV_LANE_MODELS.
  NRV_AVX512 static void load(const unsigned char* p, const YUVVector512& vec, __m512& r, __m512& g, __m512& b,
                              __m512& a) {
    if constexpr (M::is_float) {
      YUVFloat512::load_rgbaf<N>((const float*)p, r, g, b, a);
    } else {
      hsvvector512::load_unit8<N, M::is_yuv>(p, vec, r, g, b, a);
    }
  }

  NRV_AVX512 static void store(unsigned char* p, const YUVVector512& vec, __m512 r, __m512 g, __m512 b, __m512 a) {
    if constexpr (M::is_float) {
      YUVFloat512::store_rgbaf<N>((float*)p, r, g, b, a);
    } else {
      hsvvector512::store_unit8<N, M::is_yuv>(p, vec, r, g, b, a);
    }
  }
};

// The first pixels of a row, sixteen at a time, from model IN to OUT as
// read_run and write_run take them; returns how many it did.
template <int IN, int OUT>
NRV_AVX512 int transfer_row_x16(unsigned char* out, const unsigned char* in, int w, const YUVVector512& vec) {
  using I = Lanes16<IN>;
  using O = Lanes16<OUT>;
  // Pixel sizes in bytes, as in and out are byte pointers: RGB888 advances 48 bytes per step and
  // RGBA float 256.
  const int in_size = I::N * (int)sizeof(typename I::M::type), out_size = O::N * (int)sizeof(typename O::M::type);
  const int steps = w / 16;
  for (int k = 0; k < steps; k++, in += 16 * in_size, out += 16 * out_size) {
    __m512 r, g, b, a;
    I::load(in, vec, r, g, b, a);
    // Must come before the store and matches the premultiplying in write_run, so pixels on either
    // side of the hand-over point in a row look alike. Alpha presence is taken from the types,
    // hence no in_alpha argument.
    if constexpr (I::M::has_alpha && !O::M::has_alpha)
      r = _mm512_mul_ps(r, a), g = _mm512_mul_ps(g, a), b = _mm512_mul_ps(b, a);
    O::store(out, vec, r, g, b, a);
  }
  // A width of 100 gives 6 steps and returns 96, leaving 4 pixels to the caller.
  return steps * 16;
}

// The models transfer_row_x16 takes.
#define NRV_LANE_MODELS(X) X(BC_RGB888) X(BC_RGBA8888) X(BC_YUV888) X(BC_YUVA8888) X(BC_RGB_FLOAT) X(BC_RGBA_FLOAT)

// Second half of a two-stage choice: the input model is already fixed by the template, and this
// switch fixes the output. Returning 0 means nothing was written and the caller must convert the
// whole row.
template <int IN>
int transfer_row_x16_to(unsigned char* out, int out_model, const unsigned char* in, int w, const YUVVector512& vec) {
  switch (out_model) {
#define NRV_OUT_CASE(M) \
  case M: return transfer_row_x16<IN, M>(out, in, w, vec);
    NRV_LANE_MODELS(NRV_OUT_CASE)
#undef NRV_OUT_CASE
  }
  return 0;
}

// The first pixels of a row converted sixteen at a time where the processor
// and both models allow it; returns how many.
int transfer_row_vector(unsigned char* out, int out_model, const unsigned char* in, int in_model, int w) {
  // A null pointer means the vector path is not available on this host, and 0 then leaves the row
  // to the scalar runs.
  const YUVVector512* vec = yuv_vector512_host();
  if (!vec || w < 16) return 0;
  switch (in_model) {
#define NRV_IN_CASE(M) \
  case M: return transfer_row_x16_to<M>(out, out_model, in, w, *vec);
    NRV_LANE_MODELS(NRV_IN_CASE)
#undef NRV_IN_CASE
  }
  return 0;
}
#undef NRV_LANE_MODELS
#endif

}  // namespace

int KT_CModels::components(int m) { auto* i = info(m); return i ? i->components : 0; }
// For planar models this is the size of one sample in one plane, not of a whole pixel:
// RGBA16161616 gives 4 * 2 = 8, but RGBA_FLOATP gives 4. Compressed data counts as one byte, since
// its zero components would make the product 0.
int KT_CModels::calculate_pixelsize(int m) {
  auto* i = info(m);
  if (!i) return 0;
  if (m == BC_COMPRESSED) return 1;
  return i->is_planar ? i->component_size : i->components * i->component_size;
}
// Unknown models share the result 1 with the float models, so the value alone does not tell
// whether a model is valid.
int KT_CModels::calculate_max(int m) {
  auto* i = info(m);
  if (!i || i->is_float) return 1;
  return i->component_size == 1 ? 255 : 65535;
}
int KT_CModels::is_yuv(int m) { auto* i = info(m); return i ? i->is_yuv : 0; }
int KT_CModels::is_float(int m) { auto* i = info(m); return i ? i->is_float : 0; }
int KT_CModels::has_alpha(int m) { auto* i = info(m); return i ? i->has_alpha : 0; }
int KT_CModels::is_planar(int m) { auto* i = info(m); return i ? i->is_planar : 0; }
int KT_CModels::is_known(int m) { return info(m) != nullptr; }
const char* KT_CModels::name(int m) { auto* i = info(m); return i ? i->name : "Unknown"; }

// Accepts the long or the short name in any letter case, then a decimal model number. Null, empty
// or unmatched text gives -1.
int KT_CModels::from_name(const char* name) {
  if (!name || !*name) return -1;
  for (const auto& m : model_table)
    if (!strcasecmp(name, m.name) || !strcasecmp(name, m.short_name)) return m.model;
  char* end = nullptr;
  long v = strtol(name, &end, 10);
  // The number must use up the whole string and name a listed model, so digits followed by other
  // text are rejected.
  if (end && *end == 0 && info((int)v)) return (int)v;
  return -1;
}

long KT_CModels::calculate_datasize(int w, int h, long bytes_per_line, int m) {
  auto* i = info(m);
  if (!i || w <= 0 || h <= 0) return 0;
  // Planes are taken as tightly packed and bytes_per_line is ignored: 1920x1080 in RGB_FLOATP is
  // 1920 * 1080 * 4 * 3 = 24883200 bytes. The cast on w makes the whole product long.
  if (i->is_planar) return (long)w * h * i->component_size * i->components;
  // Zero or a negative stride means rows without padding; a positive one is used as given, padding
  // included.
  if (bytes_per_line <= 0) bytes_per_line = (long)w * calculate_pixelsize(m);
  return bytes_per_line * h;
}

// Returns 0 when the row was converted and 1, with the output untouched, when either model is not
// interleaved. Both rows must hold w pixels.
int KT_CModels::transfer_row(unsigned char* out_row, int out_model, const unsigned char* in_row,
                             int in_model, int w) {
  if (!is_interleaved_supported(out_model) || !is_interleaved_supported(in_model)) return 1;
  if (in_model == out_model) {
    memcpy(out_row, in_row, (size_t)w * calculate_pixelsize(in_model));
    return 0;
  }
  // Has to precede the float path, which would round-trip the values and premultiply where alpha
  // is dropped.
  if (same_family(in_model, out_model)) {
    int in_n = components(in_model), out_n = components(out_model);
    if (info(in_model)->component_size == 1)
      copy_family_row<uint8_t>(out_row, out_n, in_row, in_n, w, 0xff);
    else if (info(in_model)->component_size == 2)
      copy_family_row<uint16_t>(out_row, out_n, in_row, in_n, w, 0xffff);
    else
      copy_family_row<float>(out_row, out_n, in_row, in_n, w, 1.f);
    return 0;
  }
  bool in_alpha = has_alpha(in_model);
  int done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  // done is 0 or a multiple of 16, and the scalar loop resumes from exactly that pixel.
  done = transfer_row_vector(out_row, out_model, in_row, in_model, w);
#endif
  // In runs of pixels through a small buffer of float RGBA on the stack.
  constexpr int run = 256;
  RGBAf p[run];
  for (int x = done; x < w; x += run) {
    // The last run is cut to what is left: a width of 600 goes as 256, 256 and 88, or as a single
    // run of 8 if the vector path did 592.
    const int n = std::min(run, w - x);
    read_run(in_row, in_model, x, n, p);
    write_run(out_row, out_model, x, n, p, in_alpha);
  }
  return 0;
}

namespace {
// Reads pixel x of a planar float frame.
void read_planar(VFrame* f, int x, int y, RGBAf& p) {
  // Rows are spaced by the frame's own width, not by the possibly smaller width being transferred.
  long i = (long)y * f->get_w() + x;
  p.r = ((float*)f->get_r())[i];
  p.g = ((float*)f->get_g())[i];
  p.b = ((float*)f->get_b())[i];
  p.a = f->get_a() ? ((float*)f->get_a())[i] : 1.f;
}
void write_planar(VFrame* f, int x, int y, const RGBAf& p, bool in_alpha) {
  long i = (long)y * f->get_w() + x;
  float a = p.a;
  float r = p.r, g = p.g, b = p.b;
  // Without an alpha plane in the output, the colour carries the alpha by being multiplied with
  // it.
  if (in_alpha && !f->get_a()) r *= a, g *= a, b *= a;
  ((float*)f->get_r())[i] = r;
  ((float*)f->get_g())[i] = g;
  ((float*)f->get_b())[i] = b;
  // A source model without alpha is written as fully opaque.
  if (f->get_a()) ((float*)f->get_a())[i] = in_alpha ? a : 1.f;
}
}  // namespace

// Does not scale: the top left area common to both frames is converted and the rest of a larger
// output is left as it was. Returns 1 for a null frame, an unknown model, or a compressed frame
// paired with an uncompressed one.
int KT_CModels::transfer(VFrame* out, VFrame* in) {
  if (!out || !in) return 1;
  int om = out->get_color_model(), im = in->get_color_model();
  if (!is_known(om) || !is_known(im)) return 1;
  if (om == BC_COMPRESSED || im == BC_COMPRESSED) {
    if (om != im) return 1;
    // Room for the source's byte count is requested before the copy, and the size is recorded once
    // the bytes are in place.
    out->allocate_compressed_data(in->get_compressed_size());
    memcpy(out->get_data(), in->get_data(), in->get_compressed_size());
    out->set_compressed_size(in->get_compressed_size());
    return 0;
  }
  int w = std::min(out->get_w(), in->get_w());
  int h = std::min(out->get_h(), in->get_h());
  bool ip = is_planar(im), op = is_planar(om);
  if (!ip && !op) {
    // The result needs no check, because the tests above leave just models that transfer_row
    // accepts.
    for (int y = 0; y < h; y++) transfer_row(out->get_row(y), om, in->get_row(y), im, w);
    return 0;
  }
  // Planar on either side: pixel by pixel through float RGBA.
  bool in_alpha = has_alpha(im);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      RGBAf p;
      if (ip) read_planar(in, x, y, p);
      else read_pixel(in->get_row(y), im, x, p);
      if (op) write_planar(out, x, y, p, in_alpha);
      else write_pixel(out->get_row(y), om, x, p, in_alpha);
    }
  }
  return 0;
}

// Converts a rectangle of one image into a rectangle of another, picking the nearest source pixel
// if their sizes differ. There are no alpha plane parameters, so planar input is read as opaque
// and planar output receives premultiplied colour. Bad sizes and unsupported models return
// silently with nothing written.
void KT_CModels::transfer(unsigned char** output_rows, unsigned char** input_rows,
                          unsigned char* out_y_plane, unsigned char* out_u_plane,
                          unsigned char* out_v_plane, unsigned char* in_y_plane,
                          unsigned char* in_u_plane, unsigned char* in_v_plane, int in_x,
                          int in_y, int in_w, int in_h, int out_x, int out_y, int out_w,
                          int out_h, int in_colormodel, int out_colormodel, int bg_color,
                          int in_rowspan, int out_rowspan) {
  (void)bg_color;
  if (in_w <= 0 || in_h <= 0 || out_w <= 0 || out_h <= 0) return;
  bool ip = is_planar(in_colormodel), op = is_planar(out_colormodel);
  if ((!ip && !is_interleaved_supported(in_colormodel)) ||
      (!op && !is_interleaved_supported(out_colormodel)))
    return;
  // Row spans are counted in float samples, not bytes, and matter for planar data alone. The
  // default assumes that the plane ends at the right edge of the rectangle.
  if (in_rowspan <= 0) in_rowspan = in_x + in_w;
  if (out_rowspan <= 0) out_rowspan = out_x + out_w;
  int isz = calculate_pixelsize(in_colormodel), osz = calculate_pixelsize(out_colormodel);
  bool in_alpha = has_alpha(in_colormodel);
  bool scaled = in_w != out_w || in_h != out_h;
  // Equal sizes allow whole rows at once, which brings in the exact copies and the vector path of
  // transfer_row.
  if (!ip && !op && !scaled) {
    for (int y = 0; y < out_h; y++)
      transfer_row(output_rows[out_y + y] + (size_t)out_x * osz, out_colormodel,
                   input_rows[in_y + y] + (size_t)in_x * isz, in_colormodel, out_w);
    return;
  }
  for (int y = 0; y < out_h; y++) {
    // Rounds down, so the result stays below in_y + in_h: going from 4 rows to 8 reads rows 0, 0,
    // 1, 1, 2, 2, 3, 3. The product is formed in 64 bits so that large sizes do not overflow int.
    int sy = in_y + (int)((int64)y * in_h / out_h);
    for (int x = 0; x < out_w; x++) {
      int sx = in_x + (int)((int64)x * in_w / out_w);
      RGBAf p;
      if (ip) {
        long i = (long)sy * in_rowspan + sx;
        p = {((float*)in_y_plane)[i], ((float*)in_u_plane)[i], ((float*)in_v_plane)[i], 1.f};
      } else {
        read_pixel(input_rows[sy], in_colormodel, sx, p);
      }
      int dx = out_x + x, dy = out_y + y;
      if (op) {
        long i = (long)dy * out_rowspan + dx;
        float r = p.r, g = p.g, b = p.b;
        // Has no effect on a planar source, whose alpha was set to 1 above.
        if (in_alpha) r *= p.a, g *= p.a, b *= p.a;
        ((float*)out_y_plane)[i] = r;
        ((float*)out_u_plane)[i] = g;
        ((float*)out_v_plane)[i] = b;
      } else if (!ip && in_colormodel == out_colormodel) {
        // Scaling within one interleaved model moves the raw bytes, so values are not altered by a
        // trip through float.
        memcpy(output_rows[dy] + (size_t)dx * osz, input_rows[sy] + (size_t)sx * isz, osz);
      } else {
        write_pixel(output_rows[dy], out_colormodel, dx, p, in_alpha);
      }
    }
  }
}
