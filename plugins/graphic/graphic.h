// The graphic equaliser: a curve of points over frequency, applied to every
// bin of an overlap-add transform, with the spectrum shown behind the curve.
#pragma once

#include "audio.h"
#include "fft.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "subwindow.h"
#include "toolkit.h"

#include <vector>

// One corner of the curve. Lists hold raw pointers, so whoever clears a list must delete its
// points: the configuration its own, the canvas its temporaries.
class GraphicPoint {
 public:
  int freq = 0;        // Hz
  double value = 0.0;  // dB
};

typedef std::vector<GraphicPoint*> GraphicPoints;

class GraphicConfig {
 public:
  // valid_window_size starts here and doubles, so this must stay a power of two.
  static constexpr int min_window = 2048;
  static constexpr int max_window = 262144;
  static constexpr int default_window = 4096;

  GraphicConfig();
  ~GraphicConfig();
  GraphicConfig(const GraphicConfig&) = delete;
  GraphicConfig& operator=(const GraphicConfig&) = delete;

  void copy_from(GraphicConfig& that);
  int equivalent(GraphicConfig& that);
  void interpolate(GraphicConfig& prev, GraphicConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  void delete_point(int index);
  void clear_points();
  // Appends a point; the configuration owns it.
  GraphicPoint* append_point(int freq, double value);
  // A window size the engine and the gain arrays take: held to
  // 2048 .. 262144 and taken down to a power of two.
  static int valid_window_size(int size);

  // calculate_envelope takes the front and back entries as the ends of the curve, so the order
  // must be ascending frequency.
  GraphicPoints points;
  int window_size;
};

// One processed window's spectrum for the window side.
class GraphicGUIFrame : public PluginClientFrame {
 public:
  GraphicGUIFrame(int window_size, int sample_rate);
  ~GraphicGUIFrame() override;
  GraphicGUIFrame(const GraphicGUIFrame&) = delete;
  GraphicGUIFrame& operator=(const GraphicGUIFrame&) = delete;
  double* data;  // magnitude of each bin after the gain
  int data_size;
  // Largest entry of data. The canvas divides by it, and 0 marks a silent window.
  double freq_max = 0;
  // Largest output sample, set in post_process; the canvas scales the spectrum so that its largest
  // bin lies at this level.
  double time_max = 0;
  int window_size;
};

class GraphicEQ;

// One instance serves one window size: reconfigure deletes it and makes another when the size
// changes. Input comes from the plugin and gains from its envelope, which must be filled before
// signal_process runs.
class GraphicFFT : public CrossfadeFFT {
 public:
  explicit GraphicFFT(GraphicEQ* plugin);
  ~GraphicFFT() override;
  int read_samples(int64 output_sample, int samples, Samples* buffer) override;
  int signal_process() override;
  int post_process() override;
  GraphicEQ* plugin;
  // Owned here from signal_process until post_process hands it over.
  GraphicGUIFrame* frame = nullptr;
};

// The audio path uses fft and the gains, the window edits config and active_point, and both fill
// envelope through calculate_envelope.
class GraphicEQ : public PluginAClient {
 public:
  // Gains of half the largest window.
  static constexpr int envelope_size = GraphicConfig::max_window / 2;

  explicit GraphicEQ(PluginServer* server);
  ~GraphicEQ() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  void reconfigure();
  // The linear gain of every bin of the configured window for the points.
  void calculate_envelope(GraphicPoints* points, double* envelope);
  double freq_to_magnitude(double freq, GraphicPoints* points, double* envelope);
  int active_point_exists();

  GraphicConfig config;
  // Allocated once for the largest window; a smaller one uses only the first half-window entries.
  double* envelope;
  // Index of the point being edited, or -1. It can outlast its point when the list shrinks, so it
  // needs a range check before use.
  int active_point = -1;
  GraphicFFT* fft = nullptr;
  // Starts at 1 so that the first process_buffer creates fft before using it.
  int need_reconfigure = 1;
  int w, h;
};

// -- the window ----------------------------------------------------------------------

class GraphicGUI;

class GraphicCanvas : public KT_SubWindow {
 public:
  GraphicCanvas(GraphicEQ* plugin, GraphicGUI* gui, int x, int y, int w, int h);
  ~GraphicCanvas() override;
  int process(int button_press, int cursor_motion, int draw);
  int button_press_event() override;
  int cursor_motion_event() override;
  int button_release_event() override;
  int freq_to_y(int freq, GraphicPoints* points, double* envelope);
  void new_temps();
  void save_temps();
  void insert_point(GraphicPoint* point);
  void delete_temps();

  GraphicEQ* plugin;
  GraphicGUI* gui;
  // Copies of the configured points that a drag works on, owned by the canvas; save_temps writes
  // them back.
  GraphicPoints temp_points;
  double* temp_envelope;
  // 1 while a point is dragged, from button press to release; process then works on the
  // temporaries instead of the configuration.
  int state = 0;
  // Offset from the cursor to the point's centre at the press, so a grabbed point doesn't jump to
  // the cursor.
  int x_diff = 0, y_diff = 0;
};

class FreqTextBox : public KT_TextBox {
 public:
  FreqTextBox(GraphicEQ* plugin, GraphicGUI* gui, int x, int y, int w);
  int handle_event() override;
  int update(int freq);
  GraphicEQ* plugin;
  GraphicGUI* gui;
};

class ValueTextBox : public KT_TextBox {
 public:
  ValueTextBox(GraphicEQ* plugin, GraphicGUI* gui, int x, int y, int w);
  int handle_event() override;
  int update(float value);
  GraphicEQ* plugin;
  GraphicGUI* gui;
};

class GraphicReset : public KT_GenericButton {
 public:
  GraphicReset(GraphicEQ* plugin, GraphicGUI* gui, int x, int y);
  int handle_event() override;
  GraphicEQ* plugin;
  GraphicGUI* gui;
};

class GraphicSize : public KT_PopupMenu {
 public:
  GraphicSize(GraphicGUI* gui, GraphicEQ* plugin, int x, int y);
  int create_objects() override;
  int handle_event() override;
  void update(int size);
  GraphicGUI* gui;
  GraphicEQ* plugin;
};

class GraphicGUI : public PluginClientWindow {
 public:
  explicit GraphicGUI(GraphicEQ* plugin);
  int create_objects() override;
  void draw_ticks();
  void update_canvas();
  void update_textboxes();
  int keypress_event() override;
  int resize_event(int w, int h) override;

  GraphicEQ* plugin;
  FreqTextBox* freq_text = nullptr;
  ValueTextBox* value_text = nullptr;
  KT_Title* freq_title = nullptr;
  KT_Title* level_title = nullptr;
  KT_Title* size_title = nullptr;
  GraphicCanvas* canvas = nullptr;
  GraphicReset* reset = nullptr;
  GraphicSize* size = nullptr;
};
