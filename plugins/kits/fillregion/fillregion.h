// FillRegion: a scanline flood fill over a one-byte mask, bounded by a
// second frame that marks the boundary pixels.  Spans wait on a heap stack,
// so the depth of a fill is bounded by memory only.
//
// Two variants share construction, the stack and seeding:
//  - OUTLINE: edge frame one byte per pixel (model 36), boundary where the
//    byte is not 0; mask bytes not 0 count as reached, the fill writes 255.
//    The boundary pixel that stops a scan is marked but ends the span.
//  - KEY: edge frame one float per pixel (model 31), boundary where the
//    value is > 0 (NaN is not); mask bytes 0 count as reached, the fill
//    writes 0.  The boundary pixel that stops a scan belongs to the span, so
//    the neighbouring rows are tried through its column as well.
//
// Pixel (x, y) is element y*w + x of both frames: they must have the mask
// frame's size and packed rows (the host allocates models 22, 31 and 36
// without row padding).  Frames that do not fit give a fill that does
// nothing.  Calling order: construct, fill() one or more times, run().
#pragma once

#include <cstdint>
#include <vector>

class VFrame;

class FillRegion {
 public:
  enum Variant { OUTLINE = 0, KEY = 1 };

  FillRegion(VFrame* edge, VFrame* mask, Variant variant = KEY);
  ~FillRegion();
  FillRegion(const FillRegion&) = delete;
  FillRegion& operator=(const FillRegion&) = delete;

  // Pushes the one-pixel span (y, x, x).  A seed outside the frame is
  // dropped.
  void fill(int x, int y);
  // Processes spans until the stack is empty; returns 0.
  int run();

  // Whether the two frames can be filled (same size, packed rows, the
  // variant's models).
  int usable() const { return edge_data && mask_data; }

  // The key variant's scans: 1 the widest form the processor has (with
  // AVX-512 sixteen floats or 64 bits a step; with AVX2 64 bits a step
  // where the edges are bits, the floats pixel by pixel), 2 at most the
  // AVX2 form, 0 the pixel-by-pixel form (for tests).
  int vector_paths = 1;

  // The key variant's edge map as bits, for a fill that reads one bit a
  // pixel in place of a float: bit x % 64 of word y * words_per_row + x / 64
  // is set where the value of pixel (x, y) is > 0 (NaN is not), every bit
  // past the row's last pixel clear.  The spans and the mask are those of
  // the float map.  Null (the default) reads the floats.
  void set_edge_bits(const uint64_t* bits, long words_per_row);
  // Words a row of w pixels takes.
  static long edge_bit_words(int w) { return (w + 63) / 64; }
  // One row of such bits from a row of w edge values; `paths` 1 allows the
  // widest vector form the processor has, 2 at most the 256-bit form, 0
  // keeps to the pixel-by-pixel form.
  static void edge_row_bits(const float* row, int w, uint64_t* bits, int paths = 1);

 private:
  struct Span {
    int32_t y, x0, x1;
  };
  void push(int y, int x0, int x1);
  int run_outline();
  int run_key();
  template <class Edge>
  int run_key_pixels(const Edge& edge);
  template <class Scans, class E>
  int run_key_scanned(const E* edges, long stride);

  Variant variant;
  int w = 0, h = 0;
  const unsigned char* edge_data = nullptr;
  unsigned char* mask_data = nullptr;
  const uint64_t* edge_bits = nullptr;
  long bit_words = 0;
  std::vector<Span> stack;
};
