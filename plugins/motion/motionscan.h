// The motion tracker's searches: MotionScan finds where a block of one frame
// lies in another (whole pixels, coarse to fine, then quarter pixels), and
// RotateScan by how many degrees it turned.  Both are worker pools, one
// package per tested position or angle, with a per-call cache; a client
// takes the whole-pixel packages of the float and 8-bit models four at a
// time and computes their sums side by side, and the quarter-pixel ones
// the four offsets of a pixel at a time.
#pragma once

#include "loadbalance.h"
#include "threads.h"

#include <cstdint>
#include <vector>

class AffineEngine;
class MotionMain;
class VFrame;

class MotionScanPackage : public LoadPackage {
 public:
  int block_x1 = 0, block_y1 = 0, block_x2 = 0, block_y2 = 0;
  int scan_x1 = 0, scan_y1 = 0, scan_x2 = 0, scan_y2 = 0;
  int index = 0;
  int64_t difference1 = 0, difference2 = 0;
  int pixel_x = 0, pixel_y = 0;
  int sub_x = 0, sub_y = 0;
};

class MotionScan : public LoadServer {
 public:
  MotionScan(MotionMain* plugin, int total_clients, int total_packages);
  ~MotionScan() override;

  // The block is cut from current_frame and looked for in previous_frame;
  // dx_result, dy_result: its motion, quarter pixels.  pass 0 single, 1 the
  // first of two (whole pixels only), 2 the second (narrower, no noise).
  void scan_frame(VFrame* previous_frame, VFrame* current_frame, int global_range_w, int global_range_h,
                  int global_block_w, int global_block_h, double block_x, double block_y,
                  int tracking_object, int tracking_type, int action_type, int horizontal_only,
                  int vertical_only, int source_position, int global_positions, int total_dx,
                  int total_dy, int global_origin_x, int global_origin_y, int pass, int load_ok,
                  int load_dx, int load_dy);

  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  // The cache under its lock, for callers beside the packages.
  int64_t get_cache(int x, int y);
  void put_cache(int x, int y, int64_t difference);
  // The difference of a position in the cache, or -1, without the lock:
  // for the packages, while only they run.
  int64_t cached(int x, int y) const;

  // The sum of the absolute differences of the first three
  // components (alpha ignored) over w x h pixels, rows row_bytes apart in
  // both buffers; float models in double, returned as trunc(sum × 65536).
  // Models 9–16, 29 and 30; 0 for any other.
  static int64_t abs_diff(const unsigned char* search, const unsigned char* block, int row_bytes, int w,
                          int h, int color_model);
  // The same over (w − 1) x (h − 1) pixels with search sampled bilinearly
  // sub_x / 4, sub_y / 4 pixels right and down.
  static int64_t abs_diff_sub(const unsigned char* search, const unsigned char* block, int row_bytes, int w,
                              int h, int color_model, int sub_x, int sub_y);
  // The same with a row length of each buffer.
  static int64_t abs_diff(const unsigned char* search, int search_bytes, const unsigned char* block,
                          int block_bytes, int w, int h, int color_model);
  static int64_t abs_diff_sub(const unsigned char* search, int search_bytes, const unsigned char* block,
                              int block_bytes, int w, int h, int color_model, int sub_x, int sub_y);
  // abs_diff at `count` positions in search (search[i] the first pixel of
  // each) against one block: out[i] = abs_diff(search[i], ...), the float
  // and 8-bit models four positions side by side.
  static void abs_diff_many(const unsigned char* const* search, int count, int search_bytes,
                            const unsigned char* block, int block_bytes, int w, int h, int color_model,
                            int64_t* out);
  // Both quarter-pixel sums of a position in one pass: forward is
  // abs_diff_sub(search, .., block, ..), reverse abs_diff_sub(block, ..,
  // search, ..), each to the bit.
  static void abs_diff_sub_both(const unsigned char* search, int search_bytes, const unsigned char* block,
                                int block_bytes, int w, int h, int color_model, int sub_x, int sub_y,
                                int64_t* forward, int64_t* reverse);
  // abs_diff_sub_both at one pixel for sub_x = 0 .. 3 (forward[sub_x],
  // reverse[sub_x]), the float and 8-bit models in one pass.
  static void abs_diff_sub_row4(const unsigned char* search, int search_bytes, const unsigned char* block,
                                int block_bytes, int w, int h, int color_model, int sub_y, int64_t* forward,
                                int64_t* reverse);
  // 1 (the default): where the processor has AVX-512 the sums of the 8- and
  // 16-bit models take 64 bytes (the quarter-pixel ones 32 samples) a step,
  // and abs_diff of the float models takes each pixel's differences eight
  // pixels a step, all with the same results; where it has AVX2 but not
  // AVX-512 the 8- and 16-bit sums take 32 bytes a step (blockdiff256.h).  2 holds
  // the sums to those 256-bit forms even where AVX-512 runs, 0 keeps them
  // pixel by pixel (both for tests).  The float sums keep their order of addition, which is the
  // result's; abs_diff_sub_both takes the float samples eight a step and
  // adds the two sums side by side, abs_diff_many four positions' sums.
  static int vector_paths;
  // Holds the block and the search area inside a w x h frame: relative (0)
  // shifts an area past the left or top edge and cuts one past the right or
  // bottom so that every tested block lies inside; absolute (1) cuts both.
  static void clamp_scan(int w, int h, int* block_x1, int* block_y1, int* block_x2, int* block_y2,
                         int* scan_x1, int* scan_y1, int* scan_x2, int* scan_y2, int use_absolute);

  int dx_result = 0, dy_result = 0;
  int x_result = 0, y_result = 0;
  VFrame* previous_frame = nullptr;
  VFrame* current_frame = nullptr;
  MotionMain* plugin;
  int test_match = 1;
  int skip = 0;
  int block_x1 = 0, block_x2 = 0, block_y1 = 0, block_y2 = 0;
  int scan_x1 = 0, scan_y1 = 0, scan_x2 = 0, scan_y2 = 0;
  int64_t total_pixels = 0;
  int total_steps = 0;
  int y_steps = 0, x_steps = 0;
  int subpixel = 0;
  int horizontal_only = 0, vertical_only = 0;
  int global_origin_x = 0, global_origin_y = 0;
  // Packages run by the last call (tests look at them): one entry per
  // iteration, its package count.
  std::vector<int> iterations;

 private:
  // The differences by position: an open table kept from call to call
  // (twice the entries or more, a power of two), emptied by moving on to the
  // next stamp, so that a call allocates nothing once the table has grown.
  struct CacheSlot {
    int x, y;
    int64_t difference;
    uint32_t stamp;
  };
  void cache_clear();
  void cache_insert(int x, int y, int64_t difference);
  std::vector<CacheSlot> cache;
  size_t cache_used = 0;
  uint32_t cache_stamp = 1;
  Mutex* cache_lock;
};

class RotateScanPackage : public LoadPackage {
 public:
  float angle = 0;
  int64_t difference = -1;
};

class RotateScan : public LoadServer {
 public:
  RotateScan(MotionMain* plugin, int total_clients, int total_packages);
  ~RotateScan() override;

  // previous_frame is turned about (block_x, block_y) and compared with
  // current_frame; the angle of the block from current to previous.
  float scan_frame(VFrame* previous_frame, VFrame* current_frame, int block_x, int block_y, int pass);

  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  int64_t get_cache(float angle);
  void put_cache(float angle, int64_t difference);

  float result = 0;
  VFrame* previous_frame = nullptr;
  VFrame* current_frame = nullptr;
  MotionMain* plugin;
  int skip = 0;
  int block_x = 0, block_y = 0;
  int block_x1 = 0, block_x2 = 0, block_y1 = 0, block_y2 = 0;
  int scan_x = 0, scan_y = 0, scan_w = 0, scan_h = 0;
  float scan_angle1 = 0, scan_angle2 = 0;
  int total_steps = 0;
  // The angles tested by the last call, one list per iteration (tests).
  std::vector<std::vector<float>> iterations;
  // The first iteration's centre and radius (tests).
  float start_center = 0, start_radius = 0;

 private:
  struct Entry {
    float angle;
    int64_t difference;
  };
  std::vector<Entry> cache;
  Mutex* cache_lock;
};
