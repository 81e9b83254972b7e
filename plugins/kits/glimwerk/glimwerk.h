// The camera-effect class: for one picture size, a background of luminance
// sums, the motion mask of the pixels that depart from it by more than a
// threshold, a noise-filtered copy of that mask and thirteen integer colour
// tables; beside it, one fast generator whose state is shared by everything
// in the plug-in file that links this kit.
//
// The luminance sum of a pixel puts every model on about the scale of
// 7 x an 8-bit luminance: 2R + 4G + B for 8-bit RGB, (R >> 7) + (G >> 6) +
// (B >> 8) for 16-bit RGB, 7Y (of the high byte) for YUV, and for float
// 511R + 1023G + 255B, each product truncated and held to its range.
#pragma once

#include <atomic>
#include <cstdint>

class VFrame;

class Glimwerk {
 public:
  Glimwerk(int width, int height);
  virtual ~Glimwerk();
  Glimwerk(const Glimwerk&) = delete;
  Glimwerk& operator=(const Glimwerk&) = delete;

  void yuv_init();
  // threshold = 7 x level (level on the scale of an 8-bit luminance).
  void image_set_threshold_y(int level);
  // The background from the frame's luminance sums; the frame must have the
  // object's size.  A model without sums writes nothing.
  void image_bgset_y(VFrame* frame);
  // motion_mask from height rows of width pixels starting at rows[0]:
  // 0xFF where the sum departs from the background by more than threshold.
  unsigned char* image_bgsubtract_y(unsigned char** rows, int color_model);
  // The same for rows first .. first + count - 1 only (rows[first] on,
  // mask and background rows of the same numbers; held to the object's
  // height), for callers that work on the rows while they are in the cache.
  unsigned char* image_bgsubtract_y_rows(unsigned char** rows, int color_model, int first, int count);
  // The mask of rows first .. first + count - 1 (held as above) against a
  // background of zeros: what image_bgsubtract_y_rows gives while the
  // background is as the constructor made it, the object's background not
  // read.  For a caller that never sets one.
  unsigned char* image_threshold_y_rows(unsigned char** rows, int color_model, int first, int count);
  // The same, and the background takes the current sums.  `unused` is not
  // read.
  unsigned char* image_bgsubtract_update_y(unsigned char** rows, unsigned char** unused,
                                           int color_model);
  // filtered_mask: an interior pixel is marked when its 3 x 3 block sums
  // above 765 (four or more marked bytes).  The border keeps what it held.
  unsigned char* image_diff_filter(unsigned char* mask);
  // The same for rows first .. first + count - 1 only (those of them inside
  // the border), reading mask rows first - 1 .. first + count.
  unsigned char* image_diff_filter_rows(unsigned char* mask, int first, int count);
  // One word 0x00RRGGBB (or 0x00YYUUVV) a pixel, row after row, width words a
  // row; 16-bit channels by their high byte.  Models 9 to 16 only.
  void frame_to_glimwerk(VFrame* frame, unsigned int* words);
  void glimwerk_to_frame(VFrame* frame, unsigned int* words);

  // The luminance sum of one pixel of a model (0 for a model without one).
  static int luminance_sum(const unsigned char* pixel, int color_model);

  // state = state x 1103515245 + 12345 (mod 2^32); returns the new state.
  // Concurrent draws each take one step of the one sequence.
  static uint32_t fastrand() {
    uint32_t old = fastrand_val.load(std::memory_order_relaxed);
    uint32_t next;
    do {
      next = old * 1103515245u + 12345u;
    } while (!fastrand_val.compare_exchange_weak(old, next, std::memory_order_relaxed,
                                                 std::memory_order_relaxed));
    return next;
  }

  // The state n draws on from `state`: n steps of the rule in O(log n).
  static constexpr uint32_t fastrand_skip(uint32_t state, uint64_t n) {
    uint32_t mul = 1103515245u, add = 12345u;  // one step: s -> mul s + add
    while (n) {
      if (n & 1) state = state * mul + add;
      add = add * mul + add;  // two steps of the current span
      mul *= mul;
      n >>= 1;
    }
    return state;
  }

  // Takes n draws at once: the shared state moves past them in one step and
  // the state before them is returned, so that draw k (k = 1 .. n) of the
  // batch is fastrand_skip(before, k), the values that n calls of fastrand()
  // would have given.
  static uint32_t fastrand_take(uint64_t n) {
    uint32_t old = fastrand_val.load(std::memory_order_relaxed);
    while (!fastrand_val.compare_exchange_weak(old, fastrand_skip(old, n), std::memory_order_relaxed,
                                               std::memory_order_relaxed)) {
    }
    return old;
  }

  // Draws for a loop that learns how many it takes only as it runs: made on
  // a private copy of the state, the same values fastrand() would give
  // there; commit() then moves the shared state by as many steps (past the
  // draws of others made meanwhile, so that every draw is one step).
  class Run {
   public:
    Run() : start(fastrand_val.load(std::memory_order_relaxed)), state(start) {}
    uint32_t next() {
      count++;
      return state = state * 1103515245u + 12345u;
    }
    // The last draw (the state now), and draws the caller made itself from
    // it: k of them, the last one `now`.
    uint32_t last() const { return state; }
    void passed(uint32_t now, uint64_t k) {
      state = now;
      count += k;
    }
    void commit() {
      uint32_t old = start;
      if (fastrand_val.compare_exchange_strong(old, state, std::memory_order_relaxed, std::memory_order_relaxed))
        return;
      while (!fastrand_val.compare_exchange_weak(old, fastrand_skip(old, count), std::memory_order_relaxed,
                                                 std::memory_order_relaxed)) {
      }
    }

   private:
    uint32_t start, state;
    uint64_t count = 0;
  };

  // Bit k of the state (k < 16) follows the low k + 1 bits alone, and those
  // run through all 2^(k+1) values in one cycle.  cycle_position(s) is the
  // number of steps from state 0 to a state with the low 13 bits of s; the
  // state that many steps from 0 has those bits at cycle_bits(position).
  enum { CYCLE_BITS = 13, CYCLE = 1 << CYCLE_BITS };
  static int cycle_position(uint32_t state);
  static const uint16_t* cycle_bits();

  int width, height;
  int threshold = 0;
  // 0 keeps the subtractions and the filter to the pixel-by-pixel form, 2
  // to at most the 256-bit forms (for tests); 1 takes the widest the
  // processor runs.
  int vector_paths = 1;
  int16_t* background;
  unsigned char* motion_mask;
  unsigned char* filtered_mask;
  int y_to_rgb[256], v_to_r[256], v_to_g[256], u_to_g[256], u_to_b[256];
  int r_to_y[256], r_to_u[256], r_to_v[256];
  int g_to_y[256], g_to_u[256], g_to_v[256];
  int b_to_y[256], b_to_v[256];

  // The generator state of this plug-in file: 0 when the file is loaded,
  // never reset.  The kit is linked into each file with hidden symbols, so
  // every plug-in file has its own.
  static inline std::atomic<uint32_t> fastrand_val{0};
};
