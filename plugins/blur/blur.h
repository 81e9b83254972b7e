// Blur: a recursive (fourth-order) approximation of the Gaussian, run
// separably over columns and then rows by engine threads of its own.
#pragma once

#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "threads.h"
#include "toolkit.h"

class BlurMain;
class BlurWindow;
class OverlayFrame;
class VFrame;

class BlurConfig {
 public:
  BlurConfig();
  // 1: the radius only; anything else: every field.
  void reset(int which);
  void copy_from(BlurConfig& that);
  int equivalent(BlurConfig& that);
  void interpolate(BlurConfig& prev, BlurConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  int vertical;
  int horizontal;
  int radius;
  int a, r, g, b;
  int a_key;
};

// The coefficients of one direction of the recursion.
class BlurConstants {
 public:
  double num_forward[5];
  double num_backward[5];
  double den_forward[5];
  double den_backward[5];
  double edge_forward[5];
  double edge_backward[5];
};

struct pixel_f {
  double c[4];
};

// The largest radius the engines use.  Keyframes may carry any integer; past
// this the recursion's poles come so close to 1 that its coefficients lose
// their precision, while the strips of any frame are already flat.
const int BLUR_RADIUS_LIMIT = 1000;

class BlurEngine : public Thread {
 public:
  // Strips of up to `size` pixels; grow_to makes room for longer ones.
  BlurEngine(BlurMain* plugin, int size);
  ~BlurEngine() override;

  void run() override;
  // Called between passes only (the thread waits on input_lock then).
  void grow_to(int size);
  int get_size() const { return size; }

  void set_range(int start_row, int end_row, int start_column, int end_column);
  int start_process_frame(VFrame* frame);
  int wait_process_frame();

  int get_constants(BlurConstants* constants, double sigma);
  int reconfigure(BlurConstants* constants, double radius);
  void blur_strip3(int& count);
  void blur_strip4(int& count);
  void transfer_pixels(pixel_f* forward_acc, pixel_f* backward_acc, pixel_f* strip_in,
                       double* pixel_radius, pixel_f* strip_out, int count);

  // The sums of blur_strip over `lanes` strips side by side as the 8-lane
  // passes run them: in[s * lanes + l] is step s of strip l (lanes 8, 16,
  // 24 or 32), with the constants and max_value set; integer_input: every
  // input is a whole number (as from an integer model).  out: the held
  // sums, laid out alike, as strip_out holds them.  0 where the processor
  // has no such passes.  quad: the 4-lane passes of processors without
  // the 8-lane ones instead (lanes 4, 8, 12 or 16).
  int sums_side_by_side(const double* in, double* out, int count, int lanes, int integer_input,
                        int quad = 0);

  int color_model = 0;
  double max_value = 0;
  pixel_f* forward_acc = nullptr;
  pixel_f* backward_acc = nullptr;
  double* pixel_radius = nullptr;
  BlurConstants forward_constants;
  BlurConstants backward_constants;
  pixel_f* strip_in = nullptr;
  pixel_f* strip_out = nullptr;
  pixel_f first_pixel;
  pixel_f last_pixel;
  int history = 0;
  BlurMain* plugin;
  int start_row = 0, start_column = 0, end_row = 0, end_column = 0;
  int done = 0;
  int pass = 0;
  double forward_radius_cache = -65536;
  double backward_radius_cache = -65536;
  Mutex* input_lock;
  Mutex* output_lock;
  VFrame* frame = nullptr;

 private:
  template <class M>
  void process_model();
  // The constant-radius passes with 8 lanes a step (AVX-512 processors).
  template <class M>
  void process_lanes();
  // The same passes with 4 lanes a register (AVX2 processors).
  template <class M>
  void process_quads();
  int quad_sums_side_by_side(const double* in, double* out, int count, int lanes,
                             int integer_input);
  void blur_strip(int components, int count);
  void allocate(int size);
  void release();
  // At least `doubles` doubles of 64-byte aligned working lanes; grown only.
  double* lane_buffer(long doubles);
  int size = 0;
  double* lanes = nullptr;
  long lanes_size = 0;
};

class BlurMain : public PluginVClient {
 public:
  explicit BlurMain(PluginServer* server);
  ~BlurMain() override;

  const char* plugin_title() override;
  int is_realtime() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  // Writes the open window's widgets from the configuration (no lock).
  void refresh_legacy_gui();
  // The configured radius as the engines use it: held to 0..BLUR_RADIUS_LIMIT.
  int engine_radius() const;
  int total_engines() const { return engine_count; }

  BlurConfig config;
  // 1: the constant-radius passes in the widest registers the processor
  // has (8 lanes, else 4); 2: in 4-lane registers even where 8-lane ones
  // exist; 0: the strip-by-strip form (the reference for tests and
  // benchmarks).
  int use_vector = 1;
  int need_reconfigure = 1;
  BlurEngine** engines = nullptr;
  OverlayFrame* scaler = nullptr;
  VFrame* work_frame = nullptr;

 private:
  // The number of engines made on the first frame; later processor settings
  // do not change it.
  int engine_count = 0;
};

const char* blur_gettext(const char* text);
PluginParamSet blur_describe(double radius, int vertical, int horizontal, int r, int g, int b,
                             int a, int channel_naming, const char* (*translate)(const char*));

// -- the window ---------------------------------------------------------------

class BlurRadiusSlider;

class BlurRadiusText : public KT_TumbleTextBox {
 public:
  BlurRadiusText(BlurMain* plugin, BlurWindow* gui, int x, int y, int w);
  int handle_event() override;
  BlurMain* plugin;
  BlurWindow* gui;
};

class BlurRadiusSlider : public KT_ISlider {
 public:
  BlurRadiusSlider(BlurMain* plugin, BlurWindow* gui, int x, int y, int w);
  int handle_event() override;
  BlurMain* plugin;
  BlurWindow* gui;
};

class BlurRadiusClr : public KT_Button {
 public:
  BlurRadiusClr(BlurMain* plugin, BlurWindow* gui, int x, int y);
  int handle_event() override;
  BlurMain* plugin;
  BlurWindow* gui;
};

// A check box bound to one switch of the configuration.
class BlurSwitch : public KT_CheckBox {
 public:
  BlurSwitch(BlurMain* plugin, int* field, int x, int y, const char* text);
  int handle_event() override;
  BlurMain* plugin;
  int* field;
};

class BlurAKey : public BlurSwitch {
 public:
  BlurAKey(BlurMain* plugin, int x, int y);
};

class BlurHorizontal : public BlurSwitch {
 public:
  BlurHorizontal(BlurMain* plugin, BlurWindow* gui, int x, int y);
  BlurWindow* gui;
};

class BlurVertical : public BlurSwitch {
 public:
  BlurVertical(BlurMain* plugin, BlurWindow* gui, int x, int y);
  BlurWindow* gui;
};

class BlurR : public BlurSwitch {
 public:
  BlurR(BlurMain* plugin, int x, int y);
};
class BlurG : public BlurSwitch {
 public:
  BlurG(BlurMain* plugin, int x, int y);
};
class BlurB : public BlurSwitch {
 public:
  BlurB(BlurMain* plugin, int x, int y);
};
class BlurA : public BlurSwitch {
 public:
  BlurA(BlurMain* plugin, int x, int y);
};

class BlurReset : public KT_GenericButton {
 public:
  BlurReset(BlurMain* plugin, BlurWindow* gui, int x, int y);
  int handle_event() override;
  BlurMain* plugin;
  BlurWindow* gui;
};

class BlurWindow : public PluginClientWindow {
 public:
  explicit BlurWindow(BlurMain* plugin);
  ~BlurWindow() override;
  int create_objects() override;
  // 1: the radius widgets; anything else: every widget.
  void update(int which);

  BlurMain* plugin;
  BlurRadiusText* radius_text = nullptr;
  BlurRadiusSlider* radius_slider = nullptr;
  BlurRadiusClr* radius_clr = nullptr;
  BlurAKey* a_key = nullptr;
  BlurHorizontal* horizontal = nullptr;
  BlurVertical* vertical = nullptr;
  BlurR* r = nullptr;
  BlurG* g = nullptr;
  BlurB* b = nullptr;
  BlurA* a = nullptr;
  BlurReset* reset = nullptr;
};
