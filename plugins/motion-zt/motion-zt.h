// MotionZT: an older block tracker.  It looks for a block of the reference
// track in successive frames with scans of its own (translation, coarse to
// fine with a quarter-pixel stage, and rotation about a pivot), and moves and
// turns the target track so that it follows the block or cancels its motion.
// Results can be kept in a frame-keyed tracking file.
//
// The three choices share one numbering:
//   mode1 (action)       0 track subpixel, 1 stabilize subpixel, 2 track
//                        pixel, 3 stabilize pixel, 4 do nothing
//   mode2 (calculation)  5 recalculate, 6 save, 7 load, 8 don't calculate
//   mode3 (reference)    9 single frame, 10 previous frame, 11 previous frame
//                        with the same block
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "threads.h"
#include "trackfile.h"
#include "vframe.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class AffineEngine;
class MotionZTScan;
class OverlayFrame;
class RotateZTScan;

enum {
  ZT_TRACK_SUBPIXEL = 0,
  ZT_STABILIZE_SUBPIXEL = 1,
  ZT_TRACK_PIXEL = 2,
  ZT_STABILIZE_PIXEL = 3,
  ZT_NOTHING = 4,
  ZT_RECALCULATE = 5,
  ZT_SAVE = 6,
  ZT_LOAD = 7,
  ZT_NO_CALCULATE = 8,
  ZT_TRACK_SINGLE = 9,
  ZT_TRACK_PREVIOUS = 10,
  ZT_PREVIOUS_SAME_BLOCK = 11,
};

class MotionZTConfig {
 public:
  MotionZTConfig();
  // Holds the sizes and ranges read from a keyframe.
  void boundaries();
  // Every field but mode2; the block centre within 0.001.
  int equivalent(const MotionZTConfig& that) const;
  void copy_from(const MotionZTConfig& that);
  // The configuration steps at keyframes: the previous one's.
  void interpolate(const MotionZTConfig& prev, const MotionZTConfig& next, int64_t prev_frame,
                   int64_t next_frame, int64_t current_frame);

  int block_count;
  int global_range_w;
  int global_range_h;
  int rotation_range;
  int magnitude;
  int return_speed;
  int draw_vectors;
  int global_block_w;
  int global_block_h;
  int rotation_block_w;
  int rotation_block_h;
  int global_positions;
  int rotate_positions;
  double block_x;
  double block_y;
  int horizontal_only;
  int vertical_only;
  int global;
  int rotate;
  int addtrackedframeoffset;
  char tracking_file[1024];
  int mode1;
  int mode2;
  int mode3;
  int64_t track_frame;
  int bottom_is_master;
};

class MotionZTMain : public PluginVClient {
 public:
  explicit MotionZTMain(PluginServer* server);
  ~MotionZTMain() override;

  int is_realtime() override { return 1; }
  int is_multichannel() override { return 1; }
  const char* plugin_title() override { return "MotionZT"; }
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  // Writes the open window's widgets when the configuration changed.
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame** frames, int64_t start_position, double frame_rate) override;

  void process_global();
  void process_rotation();

  void draw_vectors(VFrame* frame);
  void draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2);
  void draw_line(VFrame* frame, int x1, int y1, int x2, int y2);

  // Holds a block and a search rectangle inside a w x h frame.  Absolute
  // (use_absolute set): both in frame pixels, both cut to the frame.
  // Relative: the search rectangle holds candidate top-left corners of the
  // block; an area past the left or top edge moves to 0 with the block's
  // near edge, and the block is narrowed so that the last candidate stays
  // inside.  Only the block is cut to the frame then.
  static void clamp_scan(int w, int h, int* block_x1, int* block_y1, int* block_x2, int* block_y2,
                         int* scan_x1, int* scan_y1, int* scan_x2, int* scan_y2, int use_absolute);
  // The sum of the absolute differences of the first three components
  // (alpha ignored) of two w x h blocks, rows row_bytes apart; float models
  // summed in double and returned as trunc(sum x 65536).  Every RGB and YUV
  // model is compared; any other gives 0.
  static int64_t abs_diff(const unsigned char* a, const unsigned char* b, int row_bytes, int w, int h,
                          int color_model);
  // The same over (w - 1) x (h - 1) pixels with a sampled fx / 4, fy / 4
  // pixels right of and below each pixel (bilinear).
  static int64_t abs_diff_sub(const unsigned char* a, const unsigned char* b, int row_bytes, int w, int h,
                              int color_model, int fx, int fy);
  // abs_diff at `count` places a[i] against one block b: out[i] =
  // abs_diff(a[i], b, ...), the float and 8-bit models four places side by
  // side where the processor has AVX2.
  static void abs_diff_many(const unsigned char* const* a, int count, const unsigned char* b, int row_bytes, int w,
                            int h, int color_model, int64_t* out);
  // abs_diff_sub at fx = 0 .. 3 and one fy both ways: forward[fx] =
  // abs_diff_sub(a, b, ..), reverse[fx] = abs_diff_sub(b, a, ..), the float
  // and 8-bit models in one pass where the processor has AVX2.
  static void abs_diff_sub_row4(const unsigned char* a, const unsigned char* b, int row_bytes, int w, int h,
                                int color_model, int fy, int64_t* forward, int64_t* reverse);
  // Which forms the sums take, all with the same results: 1 (the default)
  // the widest the processor runs (the 8-bit ones on blockdiff512.h, else
  // blockdiff256.h, the 16-bit ones on blockdiff256.h, abs_diff_many's and abs_diff_sub_row4's float ones on blockdiff256.h), 2 no
  // wider than the 256-bit ones, 0 pixel by pixel (for tests).
  static int vector_paths;

  // The tracking file, on config.tracking_file.
  int open_cache_file() { return cache.open_cache_file(); }
  void close_cache_file() { cache.close_cache_file(); }
  int load_cache_line() { return cache.load_cache_line(); }
  int get_cache_line(int64_t frame) { return cache.get_cache_line(frame); }
  int locate_cache_line(int64_t frame) { return cache.locate_cache_line(frame); }
  int put_cache_line(const char* line) { return cache.put_cache_line(line); }
  void reset_cache_file();

  // The one message the user sees, through the host's error box (at most
  // 1023 characters).
  void eprint1(const char* format, ...) __attribute__((format(printf, 2, 3)));

  MotionZTConfig config;

  int64_t previous_frame_number = -1;
  MotionZTScan* engine = nullptr;
  RotateZTScan* rotate_engine = nullptr;
  OverlayFrame* overlayer = nullptr;
  AffineEngine* rotater = nullptr;
  int total_dx = 0, total_dy = 0;
  float total_angle = 0;
  int current_dx = 0, current_dy = 0;
  float current_angle = 0;
  TrackFile cache;
  // The configured text the tracking file was last pointed at (empty until
  // the first frame).
  char cache_file[1024] = "";
  int dx_offset = 0, dy_offset = 0;
  int64_t tracked_frame = -1;
  int load_ok = 0;
  int save_dx = 0, load_dx = 0;
  int save_dy = 0, load_dy = 0;
  float save_angle = 0, load_angle = 0;
  int reference_layer = 0, target_layer = 0;
  VFrame* prev_global_ref = nullptr;
  VFrame* current_global_ref = nullptr;
  VFrame* global_target_src = nullptr;
  VFrame* global_target_dst = nullptr;
  VFrame* prev_rotate_ref = nullptr;
  VFrame* current_rotate_ref = nullptr;
  VFrame* rotate_target_src = nullptr;
  VFrame* rotate_target_dst = nullptr;
  int frame_w = 0, frame_h = 0;

 private:
  // A working frame of this frame's size and model; 1 when made anew.
  int keep(VFrame*& frame);
  // Whether this frame's scans compare pictures (they take their results
  // from the tracking file or measure nothing otherwise).
  bool pictures_compared() const;
  int color_model = 0;
  // The frames of this call: the output, the target as read (the output
  // itself when the translation runs and the output has the working frames'
  // layout), the moved target and the turned one (either may be the target
  // as read, for "Do Nothing", or the output).
  VFrame* output = nullptr;
  VFrame* target_in = nullptr;
  VFrame* moved = nullptr;
  VFrame* turned = nullptr;
  // Whether the present reference of the translation (of the rotation when
  // only it runs) is kept as the next previous one: the two frames change
  // places when the frame is done, instead of a copy.
  bool keep_global = false, keep_rotate = false;
};

// The frame the vectors are drawn through: shares the pixels of a frame and
// carries a pen size.
class MotionZtVVFrame : public VFrame {
 public:
  MotionZtVVFrame(VFrame* frame, int pen);
  int pen;
};

// -- the translation scan ------------------------------------------------------------

class MotionZTScanPackage : public LoadPackage {
 public:
  int block_x1 = 0, block_y1 = 0, block_x2 = 0, block_y2 = 0;
  int scan_x1 = 0, scan_y1 = 0, scan_x2 = 0, scan_y2 = 0;
  int step = 0;
  int64_t difference = 0, difference2 = 0;
  // 1 when this pass measured the difference (it goes into the cache after
  // the pass).
  int measured = 0;
};

class MotionZTScan : public LoadServer {
 public:
  MotionZTScan(MotionZTMain* plugin, int total_clients, int total_packages);
  ~MotionZTScan() override;

  // Where the block of previous lies in current: dx_result, dy_result in
  // quarter pixels (0 when the block or the search area is empty).
  void scan_frame(VFrame* current, VFrame* previous);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  int64_t get_cache(int x, int y);
  void put_cache(int x, int y, int64_t difference);
  // get_cache without the lock, for the units while a pass runs: the cache
  // is written only between passes, the differences of a pass going in
  // after it in package order.  (A pass tests each position once, so none
  // of its packages could have found another's difference.)
  int64_t cached(int x, int y) const;

  int dx_result = 0, dy_result = 0;
  VFrame* current_frame = nullptr;
  VFrame* previous_frame = nullptr;
  MotionZTMain* plugin;
  int skip = 0;
  int block_x1 = 0, block_x2 = 0, block_y1 = 0, block_y2 = 0;
  int scan_x1 = 0, scan_y1 = 0, scan_x2 = 0, scan_y2 = 0;
  int total_steps = 0;
  int total_pixels = 0;
  int subpixel = 0;
  // The package count of every pass of the last call (tests look at it).
  std::vector<int> passes;

 private:
  // Differences by candidate position, for one call.
  std::unordered_map<int64_t, int64_t> cache;
  Mutex* cache_lock;
};

// -- the rotation scan ---------------------------------------------------------------

struct RotateZTScanCache {
  float angle;
  int64_t difference;
};

class RotateZTScanPackage : public LoadPackage {
 public:
  float angle = 0;
  int64_t difference = 0;
  // 1 when this pass measured the difference.
  int measured = 0;
};

class RotateZTScan : public LoadServer {
 public:
  RotateZTScan(MotionZTMain* plugin, int total_clients, int total_packages);
  ~RotateZTScan() override;

  // The angle in degrees by which previous, turned about the pivot, best
  // matches current (0 when the comparison rectangle is empty).
  float scan_frame(VFrame* previous, VFrame* current, int pivot_x, int pivot_y);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  int64_t get_cache(float angle);
  void put_cache(float angle, int64_t difference);
  // get_cache without the lock, for the units while a pass runs (the angles
  // of one pass lie further apart than a match).
  int64_t cached(float angle) const;

  float result = 0;
  VFrame* previous_frame = nullptr;
  VFrame* current_frame = nullptr;
  MotionZTMain* plugin;
  int skip = 0;
  int pivot_x = 0, pivot_y = 0;
  int block_x1 = 0, block_x2 = 0, block_y1 = 0, block_y2 = 0;
  int scan_x = 0, scan_y = 0, scan_w = 0, scan_h = 0;
  float scan_angle1 = 0, scan_angle2 = 0;
  int total_steps = 0;
  // The package count of every pass of the last call (tests look at it).
  std::vector<int> passes;

 private:
  std::vector<RotateZTScanCache> cache;
  Mutex* cache_lock;
};
