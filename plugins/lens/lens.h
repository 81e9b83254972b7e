// Lens: bends the picture as a lens of a chosen field of view would.  Every
// output pixel takes each colour channel from a point on the same ray from
// the centre, at a source radius that one of four radial projections gives
// with that channel's own field of view.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "toolkit.h"

class LensEngine;
class LensGUI;

enum { SPHERE_SHRINK = 0, SPHERE_STRETCH = 1, RECTILINEAR_SHRINK = 2, RECTILINEAR_STRETCH = 3 };
enum { INTERP_DEFAULT = 0, INTERP_NEAREST = 1, INTERP_BILINEAR = 2, INTERP_BICUBIC = 3 };

class LensConfig {
 public:
  LensConfig();
  void reset();
  int equivalent(LensConfig& that);
  void copy_from(LensConfig& that);
  // Holds every field to its range; only interpolation calls it.
  void boundaries();
  void interpolate(LensConfig& prev, LensConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  float field_of_view[4];  // per channel, fraction of the full field
  float aspect;
  float radius;
  float center_x;  // percent of the width
  float center_y;  // percent of the height
  int draw_guides;
  int mode;
  int interp;
};

class LensMain : public PluginVClient {
 public:
  explicit LensMain(PluginServer* server);
  ~LensMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  LensConfig config;
  LensEngine* engine;
  int lock;  // the window's "Lock": not part of the configuration
};

class LensPackage : public LoadPackage {
 public:
  LensPackage();
  int row1, row2;
};

class LensEngine : public LoadServer {
 public:
  explicit LensEngine(LensMain* plugin);
  ~LensEngine() override;
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  LensMain* plugin;
};

class LensUnit : public LoadClient {
 public:
  LensUnit(LensMain* plugin, LensEngine* server);
  ~LensUnit() override;
  void process_package(LoadPackage* package) override;
  void process_spherical_stretch(LensPackage* pkg);
  void process_spherical_shrink(LensPackage* pkg);
  void process_rectilinear_stretch(LensPackage* pkg);
  void process_rectilinear_shrink(LensPackage* pkg);
  LensMain* plugin;
};

// The mapping of rows row1..row2 - 1 of `output` from `source` (never the
// same frame, both of one size and model) with the projection `mode`, then
// the centre pixel when it lies in those rows.  Returns false and writes
// nothing for a mode, sampler or model it does not handle.  The rows are
// taken in stretches, bit for bit as pixel by pixel: where the processor
// has AVX-512 eight or sixteen pixels a step, elsewhere the mathematical
// functions of each distance called once and the samples eight pixels a
// step where it has AVX2, else one at a time.  use_vector 0 keeps to the
// per-pixel form, 2 to the stretches without AVX-512, 3 to those without
// vector registers.
bool lens_map_rows(const VFrame* source, VFrame* output, const LensConfig& config, int mode,
                   int row1, int row2, int use_vector = 1);

// Whether lens_map_rows handles this frame and configuration.
bool lens_can_map(int color_model, int mode, int interp);

// The centre cross: 21 pixels each way from the centre, inverted (colour
// channels only), clipped to the frame; the centre pixel is inverted twice.
void lens_draw_guides(VFrame* frame, const LensConfig& config);

// -- the window ---------------------------------------------------------------

class LensText;

class LensSlider : public KT_FSlider {
 public:
  LensSlider(LensMain* client, LensGUI* gui, LensText* text, float* output, int x, int y,
             float min, float max);
  ~LensSlider() override;
  int handle_event() override;
  LensMain* client;
  LensGUI* gui;
  LensText* text;
  float* output;
};

class LensText : public KT_TextBox {
 public:
  LensText(LensMain* client, LensGUI* gui, LensSlider* slider, float* output, int x, int y);
  ~LensText() override;
  int handle_event() override;
  LensMain* client;
  LensGUI* gui;
  LensSlider* slider;
  float* output;
};

class LensToggle : public KT_CheckBox {
 public:
  LensToggle(LensMain* client, int* output, int x, int y, const char* text);
  ~LensToggle() override;
  int handle_event() override;
  LensMain* client;
  int* output;
};

class LensMode : public KT_PopupMenu {
 public:
  LensMode(LensMain* client, LensGUI* gui, int x, int y);
  ~LensMode() override;
  int create_objects() override;
  int handle_event() override;
  static int calculate_w(LensGUI* gui);
  static int from_text(const char* text);
  static const char* to_text(int mode);
  void update(int mode);
  LensMain* client;
  LensGUI* gui;
};

class LensInterp : public KT_PopupMenu {
 public:
  LensInterp(LensMain* client, int x, int y);
  ~LensInterp() override;
  int create_objects() override;
  void set_value(int number);
  int get_value() const { return value; }
  LensMain* client;
  int value;
};

class LensInterpItem : public KT_MenuItem {
 public:
  LensInterpItem(const char* text, int number);
  ~LensInterpItem() override;
  int handle_event() override;
  LensMain* client;
  int number;
};

class LensReset : public KT_GenericButton {
 public:
  LensReset(LensMain* client, LensGUI* gui, int x, int y);
  ~LensReset() override;
  int handle_event() override;
  LensMain* client;
  LensGUI* gui;
};

class LensGUI : public PluginClientWindow {
 public:
  explicit LensGUI(LensMain* client);
  ~LensGUI() override;
  int create_objects() override;
  void update_gui();

  LensMain* client;
  LensSlider* fov_slider[4] = {};
  LensText* fov_text[4] = {};
  LensSlider* aspect_slider = nullptr;
  LensText* aspect_text = nullptr;
  LensSlider* radius_slider = nullptr;
  LensText* radius_text = nullptr;
  LensSlider* centerx_slider = nullptr;
  LensText* centerx_text = nullptr;
  LensSlider* centery_slider = nullptr;
  LensText* centery_text = nullptr;
  LensToggle* lock = nullptr;
  LensToggle* draw_guides = nullptr;
  LensMode* mode = nullptr;
  LensInterp* interp = nullptr;
  LensReset* reset = nullptr;
};
