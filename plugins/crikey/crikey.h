// CriKey: removes the regions of a frame grown from seed points.  Around
// each switched-on point's colour an edge map marks where the picture
// crosses the point's threshold; a flood from the point stops at those
// edges and the flooded pixels become transparent (black without alpha).
// Draw modes show the edge map or the mask instead; while the points are
// edited on the canvas they are drawn over the frame as markers.
#pragma once

#include "keyframe.h"
#include "loadbalance.h"
#include "pluginclient.h"
#include "vframe.h"

#include <QPointer>

#include <atomic>
#include <vector>

enum { DRAW_ALPHA = 0, DRAW_EDGE = 1, DRAW_MASK = 2 };

class CriKeyPoint {
 public:
  CriKeyPoint(int tag, int e, float x, float y, float t);
  ~CriKeyPoint() {}
  // Takes each of e, x, y and t that differs between prev and cur (exact
  // comparison; NaN counts as different) from cur.
  void update_parameter(CriKeyPoint* prev, CriKeyPoint* cur);

  int tag;
  int e;
  float x, y;
  float t;
};

class CriKeyConfig {
 public:
  CriKeyConfig();
  ~CriKeyConfig();
  CriKeyConfig(const CriKeyConfig&) = delete;
  CriKeyConfig& operator=(const CriKeyConfig&) = delete;

  void copy_from(CriKeyConfig& that);
  int equivalent(CriKeyConfig& that);
  void limits();
  // Appends a point; a negative tag becomes one more than the largest tag
  // held (0 in an empty list).  Returns the new point's index.
  int add_point(int tag, int e, float x, float y, float t);
  void del_point(int index);
  void clear_points();
  void interpolate(CriKeyConfig& prev, CriKeyConfig& next, int64 prev_frame, int64 next_frame,
                   int64 current_frame);
  void save_data(KeyFrame* keyframe);
  void read_data(KeyFrame* keyframe);

  std::vector<CriKeyPoint*> points;
  float threshold;
  int draw_mode;
};

class CriKey;
class CriKeyPanel;

class CriKeyPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class CriKeyEngine : public LoadServer {
 public:
  CriKeyEngine(CriKey* plugin, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  CriKey* plugin;
  float target[3] = {0, 0, 0};
  float threshold = 0;
  // What a pass does: the edge map of the current point (and, with
  // set_mask, the mask set to 255 in the same bands), or the drawing of the
  // draw mode.
  enum Job { EDGES, DRAW };
  Job job = EDGES;
  bool set_mask = false;
  // Whether the edge pass writes the map's floats into the edge frame;
  // false where only its bits are read (the flood reads the bits, and only
  // the edge drawing shows the floats), so that the pass writes a row of
  // them only into a line of its own.
  bool write_map = true;
};

class CriKeyUnit : public LoadClient {
 public:
  explicit CriKeyUnit(CriKeyEngine* server);
  void process_package(LoadPackage* package) override;

  CriKeyEngine* server;
  std::vector<float> distances;  // two rows of distances from the target, kept between frames
  std::vector<float> map_row;    // a row of the map where the frame's is not written
};

class CriKey : public PluginVClient {
 public:
  explicit CriKey(PluginServer* server);
  ~CriKey() override;

  int is_realtime() override { return 1; }
  const char* plugin_title() override { return "CriKey"; }
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  int has_native_panel() override { return 1; }
  QWidget* create_native_panel(QWidget* parent) override;
  void refresh_native_panel() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void span_keyframes(KeyFrame* keyframe, int64 start, int64 end) override;
  void render_gui(void* data) override;
  using PluginVClient::process_buffer;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  int new_point();
  int is_dragging();
  int set_target(float* target, int x, int y);
  void draw_alpha(VFrame* mask);
  void draw_edge(VFrame* edge);
  void draw_mask(VFrame* mask);
  // The same on rows row1 .. row2 - 1 only; draw_rows draws them by the
  // draw mode (msk or edg), for the pool's bands.
  void draw_alpha(VFrame* mask, int row1, int row2);
  void draw_edge(VFrame* edge, int row1, int row2);
  void draw_mask(VFrame* mask, int row1, int row2);
  void draw_rows(int row1, int row2);
  void draw_point(VFrame* frame, CriKeyPoint* point);
  // Writes into keyframe the fields in which cur differs from prev: every
  // point of cur found by tag in both prev and the keyframe.
  void update_parameter(CriKeyConfig& prev, CriKeyConfig& cur, KeyFrame* keyframe);

  CriKeyConfig config;
  CriKeyEngine* engine = nullptr;
  VFrame* src = nullptr;
  VFrame* edg = nullptr;
  VFrame* msk = nullptr;
  // The edge map's bits, edge_words 64-bit words a row, made by the edge
  // pass for the flood to read in place of the map's floats.
  std::vector<uint64_t> edge_bits;
  long edge_words = 0;
  int w = 0, h = 0, color_model = 0, bpp = 0, comp = 0, is_float = 0;
  // 0 keeps the edge map and the drawing to the pixel-by-pixel form, 2 to
  // at most the 256-bit forms (for tests).
  int vector_paths = 1;
  // Written by the editing side and by the render side while it fetches
  // them (render_gui runs on the thread of the render side's request).
  std::atomic<int> dragging{0};
  std::atomic<int> selected{0};
  // The live native panel; the host owns it, the guard turns null when the
  // host destroys it.
  QPointer<CriKeyPanel> panel;
};
