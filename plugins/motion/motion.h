// Motion: follows a block of the reference track through the clip, in
// translation and rotation, and moves and turns the target track so that it
// follows the block (track) or cancels its motion (stabilize).  Results can
// be kept in a frame-keyed tracking file.
#pragma once

#include "pluginclient.h"
#include "trackfile.h"

#include <QPointer>

#include <atomic>
#include <cstdint>

class AffineEngine;
class MotionPanel;
class MotionScan;
class OverlayFrame;
class RotateScan;
class Track;

// ACTION_TYPE
enum {
  TRACK_SUBPIXEL = 0,
  STABILIZE_SUBPIXEL = 1,
  TRACK_PIXEL = 2,
  STABILIZE_PIXEL = 3,
  NOTHING = 4,
};
// TRACKING_TYPE
enum {
  RECALCULATE = 0,
  SAVE = 1,
  LOAD = 2,
  NO_CALCULATE = 3,
};
// TRACKING_OBJECT
enum {
  TRACK_SINGLE = 0,
  TRACK_PREVIOUS = 1,
  PREVIOUS_SAME_BLOCK = 2,
};
// BOTTOM_IS_MASTER
enum { TOP = 0, BOTTOM = 1 };

class MotionConfig {
 public:
  MotionConfig();
  // Holds the sizes and ranges read from a keyframe.
  void boundaries();
  int equivalent(const MotionConfig& that) const;
  // Every field but tracking_file.
  void copy_from(const MotionConfig& that);
  // The configuration steps at keyframes: the previous one's.
  void interpolate(const MotionConfig& prev, const MotionConfig& next, int64_t prev_frame,
                   int64_t next_frame, int64_t current_frame);

  int block_count;
  int global_range_w;
  int global_range_h;
  int rotation_range;
  int rotation_center;
  int magnitude;
  int rotate_magnitude;
  int return_speed;
  int rotate_return_speed;
  int draw_vectors;
  int global_block_w;
  int global_block_h;
  int global_positions;
  int rotate_positions;
  double block_x;
  double block_y;
  double noise_level;
  double noise_rotation;
  int horizontal_only;
  int vertical_only;
  int global;
  int rotate;
  int addtrackedframeoffset;
  char tracking_file[1024];
  int action_type;
  int tracking_type;
  int tracking_object;
  int twopass;
  int64_t track_frame;
  int bottom_is_master;
};

class MotionMain : public PluginVClient {
 public:
  explicit MotionMain(PluginServer* server);
  ~MotionMain() override;

  int is_realtime() override { return 1; }
  int is_multichannel() override { return 1; }
  const char* plugin_title() override { return "Motion"; }
  // The parameter window (motionwindow.h).
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  // The panel follows the playhead (on the GUI thread, queued from any
  // other); the parameter window's widgets are written from the
  // configuration when it changed.
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  // 1 unless NRV_MOTION_LEGACY_WINDOW is set (then the parameter window).
  int has_native_panel() override;
  // A new panel without a parent; the host places and owns it.
  QWidget* create_native_panel(QWidget* parent) override;
  // Reloads and shows the configuration unless a canvas drag runs.
  void refresh_native_panel() override;
  int process_buffer(VFrame** frames, int64_t start_position, double frame_rate) override;
  // The track that holds this effect in the project; null when it is not
  // placed in one.
  Track* get_plugin_track();

  void process_global();
  void refine_global();
  void process_rotation();
  void refine_rotation();
  void allocate_temp(int w, int h, int color_model);
  // Holds the total translation to `magnitude` percent of the distance from
  // the block centre to the frame edges.
  void limit_translation();

  // The tracking file.
  void generate_tracking_file();
  // Sets the file aside as "NAME.old"; 0, or 1 when it could not be moved
  // (reported on standard error; the file stays as it was).
  int clear_tracking_file();
  void reset_cache_file();
  int get_cache_line(int64_t key) { return cache.get_cache_line(key); }
  int put_cache_line(const char* line) { return cache.put_cache_line(line); }

  // The vectors drawn over the output.
  void draw_vectors(VFrame* frame);
  void draw_line(VFrame* frame, int x1, int y1, int x2, int y2);
  void draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2);
  // The dash length draw_line uses on a frame.
  static int dash_length(const VFrame* frame);

  // The one message the user sees, through the host's error box.
  void eprint1(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // "Edit in Compositor" is on; written by the panel, and at once by the
  // loss of the canvas on whatever thread it is told.
  std::atomic<int> edit_active{0};
  QPointer<MotionPanel> panel;
  MotionConfig config;

  int64_t previous_frame_number = -1;
  VFrame* temp_frame = nullptr;
  MotionScan* engine = nullptr;
  RotateScan* rotate_engine = nullptr;
  OverlayFrame* overlayer = nullptr;
  AffineEngine* rotater = nullptr;
  int total_dx = 0, total_dy = 0;
  float total_angle = 0;
  int current_dx = 0, current_dy = 0;
  float current_angle = 0;
  TrackFile cache;
  int dx_offset = 0, dy_offset = 0;
  float angle_offset = 0;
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

  // What the frame is read at (tests look at it).
  double frame_rate = 0;

 private:
  // Makes a working frame of this call's size and model; 1 when made anew.
  int keep(VFrame*& frame);
  // Draws the target moved by the total translation into dst.
  void apply_translation(VFrame* dst);
  void apply_rotation();
  // previous_frame_number becomes this frame; the present reference is the
  // previous one from now on (the two frames change places).
  void keep_reference(VFrame*& previous, VFrame*& current);
  // Replaces dst by src moved by (dx, dy) over a cleared frame.
  void overlay_cleared(VFrame* dst, VFrame* src, float dx, float dy, int interpolation);
  // Where each pass reads and writes: the translation draws into the
  // rotation's input when both run (into the output when the turn is a
  // copy), the last pass into the output frame of this call when it is of
  // the working frames' size and model.
  VFrame* translation_out();
  VFrame* rotation_in();
  VFrame* rotation_out();
  // The previous reference the rotation compares with.
  VFrame* rotation_reference();
  int color_model = 0;
  // The output of this call, or null when it differs from the working frames.
  VFrame* output = nullptr;
};

// The frame the vectors are drawn through: shares the pixels of a frame and
// carries a pen width.
class MotionVVFrame : public VFrame {
 public:
  MotionVVFrame(VFrame* frame, int pen_width);
  int pen_width;
};
