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

  // 0 keeps the key variant's scans to the pixel-by-pixel form (for tests).
  int vector_paths = 1;

 private:
  struct Span {
    int32_t y, x0, x1;
  };
  void push(int y, int x0, int x1);
  int run_outline();
  int run_key();
  int run_key_wide();

  Variant variant;
  int w = 0, h = 0;
  const unsigned char* edge_data = nullptr;
  unsigned char* mask_data = nullptr;
  std::vector<Span> stack;
};
