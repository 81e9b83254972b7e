// Tables of 256 results applied to the components of interleaved 8-bit
// pixels: component c of every pixel is replaced by tables[c][value].  For
// kernels whose 8-bit result depends on each component's own value alone
// (gains, curves, offsets of one channel), filled once per frame by the
// kernel's own arithmetic and then applied here, which gives that arithmetic's
// results bit for bit.
//
// On processors with the byte permutes of AVX-512 (VBMI) 64 bytes are looked
// up at a time; with AVX2, where a single table moves values (one shared by
// the components it is on, the others giving every value back or one value
// for every index, which a blend gives), 32 bytes at a time by sixteen byte
// shuffles, and where every table that moves values makes at most four runs
// of one value, by a comparison for each run, however many tables move
// values; elsewhere, and for the pixels that do not fill a step, a pixel at
// a time (pixels of 3 and 4 components one word each).  The choice is made
// once per process.  The 64-byte form looks a table shared by several
// components up once for all of them, and leaves the bytes of components
// whose table gives every value back (alpha).
#pragma once

#include "nrv_api.h"

#include <cstdint>
#include <vector>

// in and out may be the same row; components 1 .. 4.  use_vector 0 keeps to
// the byte-at-a-time form, 2 to the AVX2 form at most (the tests compare
// them).
NRV_API void apply_byte_tables(const uint8_t* in, uint8_t* out, long pixels, int components,
                               const uint8_t (*tables)[256], int use_vector = 1);

// Whether apply_byte_tables has its 64-byte form on this processor.
NRV_API bool byte_tables_vectorised();

// 8-bit YUV pixels (3 components, or 4 whose fourth is kept as it is) through
// tables on their red, green and blue: each pixel is converted to 8-bit RGB by
// the host's integer conversion (yuv.h), component c replaced by
// tables[c][value] (c 0 .. 2), and converted back the same way.  For kernels
// whose YUV route goes through 8-bit RGB with a per-component result (the
// host's conversion into a float RGB frame and back is such a route), this
// gives that route bit for bit.  Sixteen pixels a step with AVX-512 where the
// host's vector conversion reproduces its tables (yuvvector512.h); with
// AVX2, where YUVVector's products (yuvvector.h) do, 32 pixels a step (the
// conversions by YUVVector256's products, the way back inline in the step;
// the tables looked up, or picked by their runs, as apply_byte_tables' AVX2
// form does; where at most one table moves values and the others give one
// value each, the result is a function of one component of RGB, whose Y, U
// and V through the tables are three byte tables made once per thread for
// the tables given, looked up the same way, or, where they make at most
// four runs of the same result, picked by comparisons with the runs' first
// values) and eight for the rest (by gathers); a pixel at a time elsewhere
// and for the remainder.  Where more than one table moves values, rows of
// 64 pixels and more go with AVX2 through a memo of whole pixels kept per
// thread (pixelmemo256.h: each YUV triple's result, made on the second call
// in a row with the same tables, from the 32-pixel steps, which also work
// out the pixels it misses; left alone for a while where it finds fewer
// than half the pixels).  use_vector 0 keeps to the pixel form, 2 to the
// AVX2 form at most, 3 to the AVX2 form without the memo (as for every
// function here: the tests compare the forms).
NRV_API void apply_byte_tables_yuv8(const uint8_t* in, uint8_t* out, long pixels, int components,
                                    const uint8_t (*tables)[256], int use_vector = 1);

// 8-bit YUV pixels (3 components, or 4 whose fourth is left out) as 16-bit
// RGB: Y, U and V times 257 through the host's 16-bit integer conversion
// (yuv.h, yuv_to_rgb_16), three words a pixel into rgb (the layout of a
// 16-bit RGB row).  For kernels whose YUV route takes an 8-bit pixel to
// 16-bit RGB.  Sixteen pixels a step with AVX-512 where the vector form
// gives every entry of the host's tables that the route takes (checked
// once), eight with AVX2 where YUVVector's 16-bit products give every entry
// of them, a pixel at a time elsewhere and for the remainder; use_vector 0
// keeps to the latter.  The same holds for the four below.
NRV_API void yuv8_to_rgb16(const uint8_t* in, uint16_t* rgb, long pixels, int components, int use_vector = 1);

// The 16-bit G alone of each pixel as yuv8_to_rgb16 gives it, one word a
// pixel into g: for kernels that need no more of the conversion (16-bit R
// depends on 8-bit Y and V alone and B on Y and U, so they can be had by
// the pair from a table made once).  The same steps as yuv8_to_rgb16.
NRV_API void yuv8_to_g16(const uint8_t* in, uint16_t* g, long pixels, int components, int use_vector = 1);

// The same, and the largest of each pixel's R, G and B as yuv8_to_rgb16
// gives them, one word a pixel into largest: for kernels that count pixels
// by G and by their largest component.
NRV_API void yuv8_to_g16_largest(const uint8_t* in, uint16_t* g, uint16_t* largest, long pixels, int components,
                                 int use_vector = 1);

// The 16-bit R, G and B of each pixel as yuv8_to_rgb16 gives them, one
// word a pixel in each of three rows: for kernels that take the
// components one by one.  The same steps as yuv8_to_rgb16.
NRV_API void yuv8_to_rgb16_planes(const uint8_t* in, uint16_t* r, uint16_t* g, uint16_t* b, long pixels,
                                  int components, int use_vector = 1);

// The sum R + G + B of each pixel's 16-bit RGB as yuv8_to_rgb16 gives it
// (0 .. 196605), one int a pixel into sums: for kernels that count pixels
// by the sum of their components.  The same steps as yuv8_to_rgb16.
NRV_API void yuv8_rgb16_sums(const uint8_t* in, int* sums, long pixels, int components, int use_vector = 1);

// 8-bit YUV pixels (3 components, or 4 whose fourth is kept as it is)
// through tables on their 16-bit red, green and blue: each pixel converted
// as by yuv8_to_rgb16, component c replaced by tables[c][value] (c 0 .. 2,
// 65536 entries each, every entry 0 .. 65535), converted back by the host's
// 16-bit conversion (rgb_to_yuv_16, with its limits) and shifted right by 8.
// in and out may be the same row.  Sixteen pixels a step with AVX-512 where
// the vector forms of both ways give every entry of the host's 16-bit
// tables that the route takes (checked once), eight pixels a step with AVX2
// where YUVVector's 16-bit products give every entry of the host's tables
// (the tables looked up by gathers), a pixel at a time elsewhere and for the
// remainder; use_vector 0 keeps to the latter.
NRV_API void apply_word_tables_yuv8(const uint8_t* in, uint8_t* out, long pixels, int components,
                                    const int* const* tables, int use_vector = 1);

// apply_word_tables_yuv8 with the tables on R and B made into tables of
// pairs of 8-bit components once per frame: prepare takes the frame's tables
// (kept by pointer until the next prepare; 65536 entries each, every entry
// 0 .. 65535), apply then gives apply_word_tables_yuv8's result with them bit
// for bit.  16-bit R depends on 8-bit Y and V alone and B on Y and U, so
// their entries are looked up by those pairs, with no arithmetic; G is 257 Y
// plus an offset of U and V (where the host's tables have that form), held to
// 0 .. 65535, the offsets of every U and V made once per process.  With
// AVX-512, where apply_word_tables_yuv8 has its vector form, prepare fills
// the tables of pairs (768 KB, kept for the next frames) and apply takes
// sixteen pixels a step by four lookups and the vector way back; elsewhere,
// for the remainder and after a prepare with use_vector 0, apply is
// apply_word_tables_yuv8 (with use_vector as prepare had it, so its AVX2
// form where there is one, which makes G again rather than take it given).  apply may run on many threads at once between
// two prepares.
class NRV_API Yuv8WordTables {
 public:
  void prepare(const int* const* tables, int use_vector = 1);
  // prepare in parts, for a pool: begin takes the tables as prepare does,
  // then fill(part, parts) for every part 0 .. parts - 1, each once, from
  // any threads at once (part p fills its own share of the tables of
  // pairs); apply only after the last part is done.  prepare is begin and
  // fill(0, 1).
  void begin(const int* const* tables, int use_vector = 1);
  void fill(int part, int parts);
  void apply(const uint8_t* in, uint8_t* out, long pixels, int components) const;
  // The same with the pixels' 16-bit G given, one word a pixel as
  // yuv8_to_g16 (or yuv8_to_rgb16_planes) gives them, for callers that made
  // them already (a count of the same pixels): the same result bit for bit,
  // without the way to G.
  void apply(const uint8_t* in, uint8_t* out, long pixels, int components, const uint16_t* g) const;

 private:
  const int* tables_[3] = {nullptr, nullptr, nullptr};
  bool paired_ = false;
  int vector_ = 1;
  // R at V * 256 + Y, B at U * 256 + Y, G by its value.
  std::vector<float> r_, g_, b_;
};

// The components of interleaved 8-bit pixels rearranged: component c of
// every output pixel is component source[c] of the same input pixel, or
// constant[c] where source[c] is negative (components 1 .. 4, source[c]
// below components).  in and out may be the same row.  With the byte
// permutes of AVX-512 (VBMI) a register of whole pixels a step; with AVX2
// two 128-bit lanes of whole pixels a step (16 bytes each, 15 of 3-byte
// pixels, 12 of 6- and 12-byte ones), each by one byte shuffle; else and
// for the remainder a pixel at a time, as one word in a register for
// pixels of up to 8 bytes.  use_vector 0 keeps to the pixel form, 2 to the
// AVX2 form at most (the tests compare them).
NRV_API void shuffle_pixel_bytes(const uint8_t* in, uint8_t* out, long pixels, int components, const int* source,
                                 const uint8_t* constant, int use_vector = 1);

// The same for components of component_bytes bytes each (1, 2 or 4: 8-bit,
// 16-bit and float models), moved as they are; constant holds the
// components' bytes.  With AVX-512 (VBMI) a register of whole pixels a step
// (five of three floats, four of four), with AVX2 two lanes of them (one
// pixel of three or four floats each).
NRV_API void shuffle_pixel_components(const void* in, void* out, long pixels, int components, int component_bytes,
                                      const int* source, const void* constant, int use_vector = 1);
