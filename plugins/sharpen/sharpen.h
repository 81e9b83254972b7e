// Sharpen: a 3 x 3 kernel that weighs each pixel up against its eight
// neighbours, on one engine thread per field (two for an interlaced frame
// when the project has two processors or more).  Each engine works its whole
// field on its own thread through a ring of three kept slots of transformed
// rows.
#pragma once

#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "threads.h"
#include "toolkit.h"

#include <cstdint>

class SharpenMain;
class SharpenWindow;
class VFrame;

class SharpenConfig {
 public:
  SharpenConfig();
  // 0: everything off, sharpness 0; 1: sharpness 0 only; anything else: the
  // switches off and sharpness 50.
  void reset(int which);
  void copy_from(SharpenConfig& that);
  int equivalent(SharpenConfig& that);
  void interpolate(SharpenConfig& prev, SharpenConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int horizontal;
  int interlace;
  int luminance;  // kept and shown; the filter does not use it
  float sharpness;
};

class SharpenEngine : public Thread {
 public:
  explicit SharpenEngine(SharpenMain* plugin);
  ~SharpenEngine() override;

  int start_process_frame(VFrame* dst, VFrame* src, int first_row);
  int wait_process_frame();
  // Between frames only: makes the row ring hold rows of `width` pixels.
  void grow_to(int width);
  int get_width() const { return width; }

  float calculate_pos(float x);
  float calculate_neg(float x);
  void filter(int components, int max, int width, const uint8_t* src, uint8_t* dst,
              const int* above, const int* centre, const int* below);
  void filter(int components, int max, int width, const uint16_t* src, uint16_t* dst,
              const int* above, const int* centre, const int* below);
  void filter(int components, int max, int width, const float* src, float* dst,
              const float* above, const float* centre, const float* below);
  void run() override;

  SharpenMain* plugin;
  int first_row = 0;
  VFrame* dst_frame = nullptr;
  VFrame* src_frame = nullptr;
  int done = 0;
  Condition* input_lock;
  Condition* output_lock;
  float sharpness_scale = 1;

  // Bytes of one slot of the row ring.
  static long slot_bytes(int width);

 private:
  template <class M>
  void process_model();
  template <class M, class Kernel>
  void filter_field(int w, int m);
  void allocate(int width);
  void release();
  int width = 0;
  // The row ring, kept between frames: three slots of transformed values
  // (the rows above, at and below the row being filtered) in one block.
  unsigned char* memory = nullptr;
  unsigned char* slots[3] = {};
};

class SharpenMain : public PluginVClient {
 public:
  explicit SharpenMain(PluginServer* server);
  ~SharpenMain() override;

  const char* plugin_title() override;
  int is_realtime() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  void get_luts(int* pos, int* neg, int color_model);
  // Writes the open window's widgets from the configuration (no lock).
  void refresh_legacy_gui();
  // The sharpness as the filter takes it: 0..100, no number as 0.
  float frame_sharpness() const;

  SharpenConfig config;
  int row_step = 1;
  int pos_lut[0x10000];
  int neg_lut[0x10000];
  VFrame* output = nullptr;
  VFrame* input = nullptr;
  SharpenEngine** engines = nullptr;
  int total_engines = 0;
  // 0 keeps every frame to the per-pixel filter, 2 to at most the 256-bit
  // one (for tests); 1 takes the widest the processor runs.
  int use_vector = 1;
  // The 8-bit tables in the vector filters' form, from pos_lut and neg_lut
  // on every frame of an 8-bit model: pos_lut[i] = pos_step * i +
  // pos_rest[i] and neg_lut[i] = (pos_lut[i] - 8 i + 4) >> 3.  vector_tables
  // says whether the tables have that form; narrow_tables whether every sum
  // the filter forms also fits 16 bits (else it sums 32-bit lanes).
  int pos_step = 0;
  alignas(64) uint8_t pos_rest[256];
  bool vector_tables = false;
  bool narrow_tables = false;
  // Where narrow_tables holds and the tables are those of pos = 800 i / c
  // (rounded down, c a whole number): pos = reckon_q i + (reckon_r i) / c,
  // the quotient of reckon_r i (below 2^16) being ((reckon_r i) reckon_m
  // >> 16) >> reckon_shift, so that the 256-bit filter reckons each byte's
  // entries in 16-bit lanes rather than gathering them.  reckoned says
  // whether that gives pos_lut and neg_lut for every byte.
  bool reckoned = false;
  int reckon_q = 0, reckon_r = 0, reckon_m = 0, reckon_shift = 0;
  void make_vector_tables();
};

const char* sharpen_gettext(const char* text);
PluginParamSet sharpen_describe(double sharpness, int interlace, int horizontal, int luminance,
                                const char* (*translate)(const char*));

// -- the window ---------------------------------------------------------------

class SharpenText : public KT_TumbleTextBox {
 public:
  SharpenText(SharpenMain* client, SharpenWindow* gui, int x, int y);
  int handle_event() override;
  SharpenMain* client;
  SharpenWindow* gui;
};

class SharpenSlider : public KT_ISlider {
 public:
  SharpenSlider(SharpenMain* client, SharpenWindow* gui, int x, int y, int w);
  int handle_event() override;
  SharpenMain* client;
  SharpenWindow* gui;
};

class SharpenClr : public KT_Button {
 public:
  SharpenClr(SharpenMain* client, SharpenWindow* gui, int x, int y);
  int handle_event() override;
  SharpenMain* client;
  SharpenWindow* gui;
};

class SharpenSwitch : public KT_CheckBox {
 public:
  SharpenSwitch(SharpenMain* client, int* field, int x, int y, const char* text);
  int handle_event() override;
  SharpenMain* client;
  int* field;
};

class SharpenInterlace : public SharpenSwitch {
 public:
  SharpenInterlace(SharpenMain* client, int x, int y);
};
class SharpenHorizontal : public SharpenSwitch {
 public:
  SharpenHorizontal(SharpenMain* client, int x, int y);
};
class SharpenLuminance : public SharpenSwitch {
 public:
  SharpenLuminance(SharpenMain* client, int x, int y);
};

class SharpenReset : public KT_GenericButton {
 public:
  SharpenReset(SharpenMain* client, SharpenWindow* gui, int x, int y);
  int handle_event() override;
  SharpenMain* client;
  SharpenWindow* gui;
};

class SharpenDefaultSettings : public KT_GenericButton {
 public:
  SharpenDefaultSettings(SharpenMain* client, SharpenWindow* gui, int x, int y, int w);
  int handle_event() override;
  SharpenMain* client;
  SharpenWindow* gui;
};

class SharpenWindow : public PluginClientWindow {
 public:
  explicit SharpenWindow(SharpenMain* client);
  ~SharpenWindow() override;
  int create_objects() override;
  // 1: the text box and the slider; anything else: every widget.
  void update_gui(int which);

  SharpenMain* client;
  SharpenText* sharpen_text = nullptr;
  SharpenSlider* sharpen_slider = nullptr;
  SharpenClr* sharpen_clr = nullptr;
  SharpenInterlace* sharpen_interlace = nullptr;
  SharpenHorizontal* sharpen_horizontal = nullptr;
  SharpenLuminance* sharpen_luminance = nullptr;
  SharpenReset* sharpen_reset = nullptr;
  SharpenDefaultSettings* sharpen_default = nullptr;
  KT_Bar* bar = nullptr;
};
