// Gradient: a linear or radial two-colour gradient drawn over the picture,
// replacing it when both colours are opaque, composited over it otherwise.
#pragma once

#include "colorpicker.h"
#include "loadbalance.h"
#include "overlayframe.h"
#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "toolkit.h"

#include <vector>

class GradientServer;
class GradientWindow;

class GradientConfig {
 public:
  GradientConfig();
  void reset();
  void copy_from(GradientConfig& that);
  int equivalent(GradientConfig& that);
  void interpolate(GradientConfig& prev, GradientConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // (r << 16) | (g << 8) | b.
  int get_in_color();
  int get_out_color();

  enum { LINEAR = 0, RADIAL = 1 };
  enum { RATE_LINEAR = 0, RATE_LOG = 2, RATE_SQUARE = 3 };

  int shape;
  int rate;
  double center_x;
  double center_y;
  double angle;
  double in_radius;
  double out_radius;
  int in_r, in_g, in_b, in_a;
  int out_r, out_g, out_b, out_a;
};

class GradientMain : public PluginVClient {
 public:
  explicit GradientMain(PluginServer* server);
  ~GradientMain() override;

  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  // Writes the open window's widgets from the configuration.
  void refresh_legacy_gui();

  GradientConfig config;
  int table_dirty;
  OverlayFrame* overlay_engine;
  VFrame* gradient_frame;
  VFrame* input;
  VFrame* output;
  GradientServer* engine;
  float diagonal;
  unsigned char* ramp_table;
  int ramp_table_bytes;

  // What the table was filled for: the frame size, the working model and
  // the configuration (which the window or set_param may have changed since
  // the last keyframe step).
  int table_w = -1, table_h = -1, table_model = -1;
  GradientConfig table_config;

  // What the gradient frame was drawn for last: the frame size, the working
  // model and the configuration, bit for bit.  A call for the same draws
  // nothing into it (the units still blend a three-component output).
  bool drawing_kept = false;
  int drawn_w = -1, drawn_h = -1, drawn_model = -1;
  GradientConfig drawn_config;
  // Whether this call's units draw into the gradient frame.
  bool draw_frame = true;
  // 0 keeps the units to their per-pixel blends, 2 to at most the 256-bit
  // forms where the 512-bit ones run (tests compare them); 1 the widest.
  int vector_paths = 1;

  // The table's entries as pixels (four components each), the inner colour
  // first and what lies beyond the last entry after them; filled with the
  // table.
  std::vector<unsigned char> pixels;

  // The colour model the gradient is drawn in for a frame of this model.
  int working_model(int frame_model) const;
  // Fills the table for the working model (one plane after another: red or
  // Y, green or U, blue or V, alpha; size + 1 entries each).
  void fill_table(int model, int size);
};

class GradientPackage : public LoadPackage {
 public:
  GradientPackage();
  int row1, row2;
};

class GradientServer : public LoadServer {
 public:
  GradientServer(GradientMain* plugin, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  GradientMain* plugin;
};

class GradientUnit : public LoadClient {
 public:
  GradientUnit(GradientServer* server, GradientMain* plugin);
  void process_package(LoadPackage* package) override;
  GradientServer* server;
  GradientMain* plugin;
  // The table indexes of one row, kept between calls.
  std::vector<int> indexes;
  // The float colours of the indexes -2 .. size + 2 met in the package
  // (four components each), reckoned once a package: an entry is this
  // package's where its stamp is memo_call.
  std::vector<float> memo;
  std::vector<unsigned> memo_stamps;
  unsigned memo_call = 0;
};

// The opacity of the outer colour at distance i (0 for the inner colour).
float gradient_opacity(int rate, float i, float min, float max);

// Parameter surface.
const char* gradient_gettext(const char* text);
template <class Config>
PluginParamSet gradient_describe(Config& config, plugin_translator_t translator);
void gradient_add_color(PluginParamSet& set, const char* prefix, const char* label,
                        const char* group, double r, double g, double b, double a,
                        double default_rgb, double default_alpha);

// -- the window ---------------------------------------------------------------

class GradientShape : public KT_PopupMenu {
 public:
  GradientShape(GradientMain* plugin, GradientWindow* gui, int x, int y);
  int create_objects() override;
  int handle_event() override;
  static const char* to_text(int shape);
  static int from_text(const char* text);
  GradientMain* plugin;
  GradientWindow* gui;
};

class GradientRate : public KT_PopupMenu {
 public:
  GradientRate(GradientMain* plugin, int x, int y);
  int create_objects() override;
  int handle_event() override;
  static const char* to_text(int rate);
  static int from_text(const char* text);
  GradientMain* plugin;
};

class GradientAngle : public KT_FPot {
 public:
  GradientAngle(GradientMain* plugin, int x, int y);
  int handle_event() override;
  GradientMain* plugin;
};

class GradientCenterX : public KT_FPot {
 public:
  GradientCenterX(GradientMain* plugin, int x, int y);
  int handle_event() override;
  GradientMain* plugin;
};

class GradientCenterY : public KT_FPot {
 public:
  GradientCenterY(GradientMain* plugin, int x, int y);
  int handle_event() override;
  GradientMain* plugin;
};

class GradientInRadius : public KT_FSlider {
 public:
  GradientInRadius(GradientMain* plugin, int x, int y);
  int handle_event() override;
  GradientMain* plugin;
};

class GradientOutRadius : public KT_FSlider {
 public:
  GradientOutRadius(GradientMain* plugin, int x, int y);
  int handle_event() override;
  GradientMain* plugin;
};

// A colour button that edits one colour of the configuration: its red,
// green, blue and alpha fields.
class GradientColorButton : public ColorBoxButton {
 public:
  GradientColorButton(GradientMain* plugin, GradientWindow* gui, int x, int y, const char* title,
                      int* r, int* g, int* b, int* a, const char* done_location);
  int handle_new_color(int color, int alpha) override;
  void handle_done_event(int result) override;
  GradientMain* plugin;
  GradientWindow* gui;
  int *r, *g, *b, *a;
  const char* done_location;
};

class GradientInColorButton : public GradientColorButton {
 public:
  GradientInColorButton(GradientMain* plugin, GradientWindow* gui, int x, int y);
};

class GradientOutColorButton : public GradientColorButton {
 public:
  GradientOutColorButton(GradientMain* plugin, GradientWindow* gui, int x, int y);
};

class GradientReset : public KT_GenericButton {
 public:
  GradientReset(GradientMain* plugin, GradientWindow* gui, int x, int y);
  int handle_event() override;
  GradientMain* plugin;
  GradientWindow* gui;
};

class GradientWindow : public PluginClientWindow {
 public:
  explicit GradientWindow(GradientMain* plugin);
  ~GradientWindow() override;
  int create_objects() override;
  void update_gui();
  // Shows the angle pot for the linear shape, the two centre pots for the
  // radial one.
  void update_shape();
  void done_event(int result) override;

  GradientMain* plugin;
  KT_Title* shape_title = nullptr;
  GradientShape* shape = nullptr;
  KT_Title* rate_title = nullptr;
  GradientRate* rate = nullptr;
  KT_Title* angle_title = nullptr;
  GradientAngle* angle = nullptr;
  KT_Title* center_x_title = nullptr;
  GradientCenterX* center_x = nullptr;
  KT_Title* center_y_title = nullptr;
  GradientCenterY* center_y = nullptr;
  GradientInRadius* in_radius = nullptr;
  GradientOutRadius* out_radius = nullptr;
  GradientInColorButton* in_color = nullptr;
  GradientOutColorButton* out_color = nullptr;
  GradientReset* reset = nullptr;
  // The row of the shape-dependent pots.
  int shape_x = 0, shape_y = 0;
};
