// Tracer: walks from each control point to the next along the strongest
// colour edge of the picture and closes the walk back to the first point.
// The outline can be drawn on the frame ("Edge"), filled into a feathered
// mask that removes (or, inverted, keeps) the inside, and while the points
// are edited on the canvas every point gets a marker.
#pragma once

#include "keyframe.h"
#include "pluginclient.h"
#include "vframe.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <vector>

class TracerPoint {
 public:
  TracerPoint(float x, float y) : x(x), y(y) {}
  ~TracerPoint() {}
  // Takes x and y from cur where they differ from prev (exact comparison).
  void update_parameter(TracerPoint* prev, TracerPoint* cur);

  float x, y;
};

class TracerConfig {
 public:
  TracerConfig();
  ~TracerConfig();
  TracerConfig(const TracerConfig&) = delete;
  TracerConfig& operator=(const TracerConfig&) = delete;

  int add_point(float x, float y);
  // An index past the end changes nothing and is reported on stderr.
  void del_point(int i);
  void clear_points();
  void copy_from(TracerConfig& that);
  int equivalent(TracerConfig& that);
  // The tracer does not interpolate: the earlier keyframe holds.
  void interpolate(TracerConfig& prev, TracerConfig& next, int64 prev_position,
                   int64 next_position, int64 position);
  // Holds the feather width to the editors' -50 .. 50.
  void limits();
  void save_data(KeyFrame* keyframe);
  void read_data(KeyFrame* keyframe);

  std::vector<TracerPoint*> points;
  int draw;
  int fill;
  int invert;
  int feather;
  float radius;
};

// Where a new point at (x, y) goes in the closed outline of the points: after
// the segment whose perpendicular foot is nearest (the closing segment from
// the last point to the first gives the end); 0 when no foot lies on its
// segment.  Zero-length segments are skipped; ties keep the earlier one.
int tracer_insert_index(const std::vector<TracerPoint*>& points, float x, float y);

class TracerPanel;

class Tracer : public PluginVClient {
 public:
  explicit Tracer(PluginServer* server);
  ~Tracer() override;

  int is_realtime() override { return 1; }
  const char* plugin_title() override { return "Tracer"; }
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int has_native_panel() override { return 1; }
  QWidget* create_native_panel(QWidget* parent) override;
  void refresh_native_panel() override;
  void span_keyframes(KeyFrame* keyframe, int64 start, int64 end) override;
  void render_gui(void* data) override;
  using PluginVClient::process_buffer;
  int process_buffer(VFrame* frame, int64 position, double rate) override;

  // A keyframe lying exactly at the position is read as it stands and
  // counts as a change; otherwise load_configuration.
  int load_configuration1();
  void update_parameter(TracerConfig& prev, TracerConfig& cur, KeyFrame* keyframe);
  // Appends a point at the centre of the project's output; its index.
  int new_point();
  // Asks the window side whether the points are being edited.
  int is_dragging();

  // The engine's steps, on the frame recorded by process_buffer.
  void trace(int i, int j);
  int step();
  int smooth();
  void feather(int width, double radius);
  void draw_mask();
  void draw_edge();
  void draw_points();
  void draw_point(TracerPoint* point);

  struct PathPixel {
    int32_t x, y;
  };

  TracerConfig config;
  VFrame* edge_frame = nullptr;
  VFrame* mask_frame = nullptr;
  std::vector<PathPixel> path;
  // Whether mask_frame holds the mask of the outline last walked.
  int mask_ready = 0;

  VFrame* frame = nullptr;
  unsigned char** rows = nullptr;
  int w = 0, h = 0, w1 = -1, h1 = -1;
  int color_model = -1, bpp = 0, k = 0;
  // The frame size and model the outline was last walked on.
  int walked_w = -1, walked_h = -1, walked_model = -1;
  int cx = 0, cy = 0, tx = 0, ty = 0;

  // Written by the editing side and read by the render side (render_gui,
  // grab loss callbacks and the render thread meet here).
  std::atomic<int> drag{0};
  std::atomic<int> selected{0};
  QPointer<TracerPanel> panel;

 private:
  std::vector<int> feather_table;
};
