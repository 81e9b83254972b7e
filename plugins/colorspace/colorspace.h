// Colour space: converts a frame from one colour space (BT.601, BT.709,
// BT.2020) and range (full "JPEG", limited "MPEG") to another, through a
// conversion table that is rebuilt only when its parameters change.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "toolkit.h"

#include <cstdint>
#include <vector>

class ColorSpaceEngine;
class ColorSpaceWindow;

class ColorSpaceConfig {
 public:
  ColorSpaceConfig();
  int inverse;         // non-zero: from the output settings to the input settings
  int inp_colorspace;  // 0 BT.601, 1 BT.709, 2 BT.2020
  int inp_colorrange;  // 0 full, 1 limited
  int out_colorspace;
  int out_colorrange;
};

// The conversion: a 3 x 3 matrix, the range constants of input and output in
// 24-bit fixed point (an 8-bit value v is v << 16, a 16-bit value v << 8, a
// float 1.0 is 1 << 24) and, for integer models, a lookup table per matrix
// element.
class XTable {
 public:
  XTable();
  ~XTable();
  XTable(const XTable&) = delete;
  XTable& operator=(const XTable&) = delete;

  // lut_size: 256 (8-bit models), 65536 (16-bit), 0 (float), -1 (OpenGL);
  // nothing is rebuilt when every argument equals the last call's.
  void init(int lut_size, int inverse, int inp_model, int inp_space, int inp_range, int out_model,
            int out_space, int out_range);
  void alloc_lut(int size);
  void create_tables(int size);
  void create_table(int** tables, int size, float* row);
  // Inverts the matrix and exchanges the input and output ranges; 1 when the
  // matrix cannot be inverted and was left as it was.
  int inverse();
  // Converts rows row1 up to row2 of input into output (same model and size).
  void process(VFrame* input, VFrame* output, int row1, int row2);
  int init_yuv2yuv(double Kr_in, double Kb_in, double Kr_out, double Kb_out);
  int init_rgb2rgb(double Kr_in, double Kb_in, double Kr_out, double Kb_out);

  int kind;      // -1 none yet, 0 YUV to YUV, 3 RGB to RGB
  int lut_size;
  int inverse_flag, inp_model, inp_space, inp_range, out_model, out_space, out_range;
  int inp_min[3], out_min[3];
  int inp_max[3], out_max[3];
  int inp_zero[3], out_zero[3];
  int inp_span[3], out_span[3];
  float inp_zero_f[3], out_zero_f[3];
  float out_min_f[3];
  float out_max_f[3];
  float matrix[3][3];
  int* lut[3][3];
  // The factor table lut[r][c] was made with: entry k is the input value
  // k << 16 (8-bit) or k << 8 (16-bit), held to inp_min .. inp_max, less
  // inp_zero, times the factor, truncated.
  double table_factor[3][3];
  // The 8-bit tables side by side, four ints an entry: (c × 256 + k) × 4 + r
  // is lut[r][c][k]; empty for other table sizes.  init makes it (and the
  // byte tables below) again from the tables whenever they no longer hold
  // what it holds.
  std::vector<int32_t> rows8;
  void side_by_side();
  // Whether rows8 (and so the byte tables) still holds what the tables hold.
  bool side_by_side_current() const;
  // The 8-bit tables as bytes, for the form that looks up 64 pixels at a
  // time: entry k of lut[r][c] is 65536 H + L with H = entry >> 16 and
  // L = entry & 0xffff; planes8[r][c][0] and [3] hold the low and high
  // byte of H less the least H of the table, [1] and [2] the low and high
  // byte of L.  The output is then planes_bias[r] + the sum of the three H
  // + the carry out of the sum of the three L, held to planes_lo[r] ..
  // planes_hi[r]: the per-component form's value wherever the output zero
  // is a whole step of 65536 and the output range runs from a whole step to
  // the end of one (every 8-bit range; planes_usable).  planes_use[r][c]:
  // bit 0 where the low bytes of H are not all 0, bit 1 where L is not all
  // 0, bit 2 where the high bytes of H are not all 0; the others add
  // nothing and are left out.  Made with rows8.
  alignas(64) uint8_t planes8[3][3][4][256];
  int16_t planes_bias[3], planes_lo[3], planes_hi[3];
  uint8_t planes_use[3][3];
  bool planes_usable = false;
  void split_planes();
  // 3 (the default): the 8-bit models look 64 pixels up at a time in the
  // byte tables above where the processor has the byte permutes of AVX-512
  // and planes_usable holds, else as 2; 2: the 8-bit and float models
  // convert sixteen pixels at a time in 512-bit registers where the
  // processor has them, else as 1; 1: a pixel's three components together
  // in 128-bit registers; 0 keeps to the per-component form (tests).
  // Without the 512-bit forms (and with -2, which leaves them out, for
  // tests) 2 and 3 look the 8-bit models up and convert the float models
  // eight pixels at a time in 256-bit registers where the processor has
  // AVX2.
  static int vector_rows;

 private:
  void set_float_ranges();
};

class ColorSpaceMain : public PluginVClient {
 public:
  explicit ColorSpaceMain(PluginServer* server);
  ~ColorSpaceMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(VFrame* input, VFrame* output) override;
  int handle_opengl() override;

  ColorSpaceConfig config;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  XTable* table = nullptr;
  ColorSpaceEngine* engine = nullptr;
};

class ColorSpacePackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class ColorSpaceEngine : public LoadServer {
 public:
  ColorSpaceEngine(ColorSpaceMain* plugin, int cpus);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  ColorSpaceMain* plugin;
};

class ColorSpaceUnit : public LoadClient {
 public:
  ColorSpaceUnit(ColorSpaceEngine* server, ColorSpaceMain* plugin);
  void process_package(LoadPackage* package) override;
  ColorSpaceMain* plugin;
};

// The worker count for a frame: about one unit per 524288 pixels, at most
// half the machine's processors, at least one.
int colorspace_engine_size(int machine_cpus, int w, int h);

// -- the window ------------------------------------------------------------------

class ColorSpaceInverse : public KT_CheckBox {
 public:
  ColorSpaceInverse(ColorSpaceWindow* window, int x, int y, int* value);
  int handle_event() override;
  void update();
  int* value;
  ColorSpaceWindow* window;
};

class ColorSpaceSpace : public KT_PopupMenu {
 public:
  ColorSpaceSpace(ColorSpaceWindow* window, int x, int y, int w, int* value);
  int create_objects() override;
  int handle_event() override;
  // Shows the name of the stored space.
  void update();
  static const char* color_space[3];
  ColorSpaceWindow* window;
  int* value;
};

class ColorSpaceSpaceItem : public KT_MenuItem {
 public:
  ColorSpaceSpaceItem(ColorSpaceSpace* popup, const char* text, int value);
  int handle_event() override;
  ColorSpaceSpace* popup;
  int value;
};

class ColorSpaceRange : public KT_PopupMenu {
 public:
  ColorSpaceRange(ColorSpaceWindow* window, int x, int y, int w, int* value);
  int create_objects() override;
  int handle_event() override;
  void update();
  static const char* color_range[2];
  ColorSpaceWindow* window;
  int* value;
};

class ColorSpaceRangeItem : public KT_MenuItem {
 public:
  ColorSpaceRangeItem(ColorSpaceRange* popup, const char* text, int value);
  int handle_event() override;
  ColorSpaceRange* popup;
  int value;
};

class ColorSpaceWindow : public PluginClientWindow {
 public:
  explicit ColorSpaceWindow(ColorSpaceMain* client);
  int create_objects() override;
  void update();

  ColorSpaceMain* client;
  ColorSpaceInverse* inverse = nullptr;
  ColorSpaceSpace* inp_space = nullptr;
  ColorSpaceSpace* out_space = nullptr;
  ColorSpaceRange* inp_range = nullptr;
  ColorSpaceRange* out_range = nullptr;
};
