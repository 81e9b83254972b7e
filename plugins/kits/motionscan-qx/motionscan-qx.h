// MotionQXScan: finds where a block of one frame lies in another, as a
// translation in quarter pixels and optionally a rotation in degrees.
//
// The search runs coarse to fine on box-averaged copies of both frames
// (scales 16, 8, 4, 2, 1, from a MotionQXCache), narrowing the area of
// candidate positions and the angle range at each level, and ends at full
// size with the 256 quarter-pixel candidates.  Each level is a pass over the
// worker pool: one package per candidate position, per candidate angle, or
// per quarter-pixel candidate; the cache's downsampled images are filled
// on the same pool, a band of rows a client.  With rotation the block image is turned by
// every candidate angle: the middle angle's copy before the position pass,
// which compares it, each other one by its angle's package in the angle
// pass, each client with a turning engine of its own.  A free client takes
// a run of packages at once.  Results never depend on the client count.
//
// Frames: the first frame of scan_frame is searched, the block is cut from
// the second.  Both must have one size and colour model (else the search
// fails).  Models 9, 10, 13, 14, 29 and 30 are compared on their first three
// components; any other model is flat to the engine (the search fails).
//
// Per-frame files.  With tracking_type 1 the results are saved, with 2 taken
// from, one small file per frame: "m%06d" ("%d %d\n", the translation in
// quarter pixels before horizontal_only / vertical_only apply) and "r%06d"
// ("%f\n", the angle), in the user's private directory
// ${TMPDIR:-/tmp}/nrv-<uid> (made 0700; refused when it is a link, not a
// directory, another user's or open to others).  A file is written under a
// temporary name of its own and moved into place, so a reader never sees half
// a file; only regular files are read, links are not followed.  Results that
// were not searched (identical frames, loaded, not calculated) and those of a
// failed search are not saved.  set_file_prefix gives a second user of the
// same frames (the second point of the two-point tracker) files of its own.
#pragma once

#include "loadbalance.h"

#include <cstdint>
#include <string>
#include <vector>

class AffineEngine;
class MotionQXCache;
class MotionQXScan;
class VFrame;

class MotionQXScanPackage : public LoadPackage {
 public:
  int block_left = 0, block_top = 0, block_right = 0, block_bottom = 0;
  int angle_index = 0;
  int64_t difference = 0;
  int64_t difference_reverse = 0;
  int search_x = 0, search_y = 0;
  int sub_x = 0, sub_y = 0;
};

class MotionQXScanUnit : public LoadClient {
 public:
  explicit MotionQXScanUnit(MotionQXScan* server);
  ~MotionQXScanUnit() override;
  void process_package(LoadPackage* package) override;
  void single_pixel(MotionQXScanPackage* pkg);
  void subpixel(MotionQXScanPackage* pkg);
  MotionQXScan* server;
  // This client's turns of the block image, on its own thread (one client,
  // one package): in the angle pass each package turns its own copy.
  AffineEngine* rotator = nullptr;
};

class MotionQXScan : public LoadServer {
 public:
  MotionQXScan(int total_clients, int total_packages);
  ~MotionQXScan() override;

  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  void set_test_match(int value) { test_match = value; }
  // Uses that cache from now on; the engine neither clears nor deletes it.
  void set_cache(MotionQXCache* cache);
  // Names of the per-frame files: prefix "m" / "r" (the default) followed by
  // the frame number.  A prefix is letters and digits only; anything else
  // leaves the default.
  void set_file_prefix(const char* translation, const char* rotation);

  void scan_frame(VFrame* search_frame, VFrame* block_frame, int area_w, int area_h, int block_w, int block_h,
                  int block_x, int block_y, int tracking_object, int tracking_type, int action_type,
                  int horizontal_only, int vertical_only, int frame_number, int total_dx, int total_dy,
                  int origin_x, int origin_y, int do_translation, int do_rotation, double angle_center,
                  double angle_range);

  // Fits an area of candidate corners and a block into a w x h frame.
  // use_absolute 0: an area starting before 0 is moved right (down), keeping
  // its size; its right (bottom) edge is lowered so that a block placed there
  // stays inside; the block is clamped into the frame.  Otherwise every
  // coordinate is clamped into 0..w or 0..h.
  static void clamp_scan(int w, int h, int* block_x1, int* block_y1, int* block_x2, int* block_y2, int* scan_x1,
                         int* scan_y1, int* scan_x2, int* scan_y2, int use_absolute);
  // The candidate angle of index: angle_step apart around center, which is
  // the angle of index angle_count / 2.
  double step_to_angle(int index, double center) const;
  // Turns the block image by candidate angle i of the level into rotated
  // copy i, through that engine (of one client, on the calling thread).
  void turn_copy(AffineEngine* engine, int i);

  // The comparison family, first three components only.  row bytes of each
  // buffer given separately.
  static double calculate_range(const unsigned char* row, int row_bytes, int w, int h, int color_model);
  // Sum of the squared differences; float models: in double, × 65536,
  // truncated.
  static int64_t abs_diff(const unsigned char* search, int search_bytes, const unsigned char* block,
                          int block_bytes, int w, int h, int color_model);
  // The same over (w − 1) x (h − 1) pixels, a sampled sub_x / 4, sub_y / 4
  // pixels right and down (bilinear, 8-bit quotients truncated).
  static int64_t abs_diff_sub(const unsigned char* a, int a_bytes, const unsigned char* b, int b_bytes, int w,
                              int h, int color_model, int sub_x, int sub_y);
  // The flatness threshold of a model: 1 in 8-bit units (1/255 for float).
  static double flat_threshold(int color_model);

  // The per-frame file of a kind ('m' translation, 'r' rotation) for a frame
  // number, as a full path (the private directory's).
  std::string frame_file_path(char kind, int frame_number) const;
  // The private directory where the per-frame files live.
  static std::string directory_path();

  int result_dx = 0, result_dy = 0;
  float result_angle = 0;
  MotionQXCache* cache = nullptr;
  int cache_shared = 0;
  // The turn of the middle copy, on the caller's thread.
  AffineEngine* rotator = nullptr;
  VFrame* search_image = nullptr;
  VFrame* block_image = nullptr;
  VFrame* search_frame = nullptr;
  VFrame* block_frame = nullptr;
  // The block image turned by each candidate angle; copy i covers the box
  // rotated_x[i], rotated_y[i] of the block image (its own size).
  std::vector<VFrame*> rotated;
  std::vector<int> rotated_x, rotated_y;
  // The turned box of each copy in the block image: x1, y1, x2, y2.
  std::vector<int> rotated_box;
  // The pivot of the turns, in the block image.
  int rotated_cx = 0, rotated_cy = 0;
  // The level's angle in the middle of its candidates (step_to_angle's
  // centre).
  double rotated_center = 0;
  int rotated_count = 0;
  int test_match = 1;
  int skipped = 0;
  int failed = 0;
  int block_left = 0, block_right = 0, block_top = 0, block_bottom = 0;
  int area_w = 0, area_h = 0;
  int area_left = 0, area_top = 0, area_right = 0, area_bottom = 0;
  double angle_low = 0, angle_high = 0;
  int steps_y = 0, steps_x = 0;
  int angle_count = 1;
  double angle_step = 0;
  int subpixel_stage = 0;
  int horizontal_only = 0, vertical_only = 0;
  int origin_x = 0, origin_y = 0;
  int action_type = 0;
  int scale = 16;
  int package_count = 0;
  int do_translation = 0, do_rotation = 0;
  int angle_pass = 0;
  double angle_center = 0, angle_range = 0;
  // While a downsampled image of the cache is filled on the pool: the frame
  // it is made from and the image, package i filling the band of rows i.
  VFrame* downsample_src = nullptr;
  VFrame* downsample_dst = nullptr;
  // The search_x of each column of the position pass's candidates.
  std::vector<int> column_x;
  // The block at the pass's scale (left, top, right, bottom), for every
  // package of the pass.
  int pass_block[4] = {0, 0, 0, 0};
  // Package i's fields of the pass set up by init_packages, from i.
  void fill_package(int i, MotionQXScanPackage* pkg) const;
  // The difference of every package of a position or angle pass, by package
  // number, written by the client that took the package: the caller looks
  // for the least in one row of numbers.
  std::vector<int64_t> differences;
  // The size compared in the quarter-pixel stage, common to its candidates
  // (shrunk so that no candidate reads past the frame).
  int sub_w = 0, sub_h = 0;

  // Most candidate angles of one level.
  static constexpr int max_angles = 1024;

 private:
  // A pass of count packages over the pool, each of about that many pixels
  // compared.
  void run_packages(int count, int64_t pixels);
  // The pixels a client takes at least at once.
  static constexpr int64_t kPixelsPerRun = 16384;
  void pixel_search(int& x, int& y, double& angle);
  void subpixel_search(int& x, int& y);
  void save_results(int frame_number);
  // 0 when the values were read; 1 when the file is missing (the search runs).
  int load_file(char kind, int frame_number, int want, int* ints, float* f);
  void delete_rotated();
  std::string prefix_m = "m", prefix_r = "r";
};
