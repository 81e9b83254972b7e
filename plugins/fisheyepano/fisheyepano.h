// Fisheye panorama: turns a frame that holds the circles of two fisheye
// lenses into an equirectangular panorama, each eye filling a vertical band
// of the output with an optional blended seam, or overlays the two eyes at
// half strength so that they can be lined up.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "toolkit.h"
#include "vectorforms.h"

#include <vector>

class FisheyePanoEngine;
class FisheyePanoGUI;

enum { FISHEYE_DO_NOTHING = 0, FISHEYE_EQUIRECT = 1, FISHEYE_ALIGN = 2 };

class FisheyePanoConfig {
 public:
  FisheyePanoConfig();
  void copy_from(const FisheyePanoConfig& that);
  int equivalent(const FisheyePanoConfig& that) const;
  // Floats linear and held by boundaries; the switches and the mode from prev.
  void interpolate(FisheyePanoConfig& prev, FisheyePanoConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // Every float held to its range; only interpolation calls it.
  void boundaries();

  int enabled[2];
  float fov[2];       // degrees
  float radius[2];    // percent of half the frame height (the guide circle)
  float center_x[2];  // lens centre in the input, percent of the width
  float center_y[2];  // percent of the height
  float rotate_x[2];  // output column of the eye's axis, percent of the width
  float rotate_y[2];  // output row of the eye's horizon, percent of the height
  float rotate_z[2];  // turn about the lens axis, degrees
  float feather;      // seam width, percent of the width
  int draw_guides;
  int mode;  // FISHEYE_DO_NOTHING, FISHEYE_EQUIRECT, FISHEYE_ALIGN
};

// The source position of every output pixel one eye draws, kept between
// frames: it depends only on the frame size and the eye's settings, not on
// the pixels, so a frame whose size and settings are those of the frame
// before samples the input without reckoning a position again.  The
// positions of a row are made by the package that draws the row, when it
// first draws it after a change.
struct FisheyeEyeMap {
  // What the positions were made for: the frame size, the eye's field of
  // view and turn as stored (compared bit for bit), its axis in the output
  // and its lens centre in the input, in pixels.
  int w = -1, h = -1;
  float fov = 0, rotate_z = 0;
  int output_x = 0, output_y = 0, input_x = 0, input_y = 0;
  // The columns the eye draws (its weight above 0) as runs [start, end),
  // ascending, and their count.
  std::vector<int> runs;
  int columns = 0;
  // The sine and cosine of each drawn column's longitude, one per column of
  // the runs in order.
  std::vector<float> sin_lambda, cos_lambda;
  // Row y holds `columns` source x and then `columns` source y, from
  // element 2 * columns * y.  Its capacity is kept for w columns, so that a
  // setting that widens the runs needs no new buffer.
  std::vector<float> positions;
  // Whether each row's positions are made.
  std::vector<char> made;
  // Counts the times the positions were given up for new ones.
  int generation = 0;
};

class FisheyePanoMain : public PluginVClient {
 public:
  explicit FisheyePanoMain(PluginServer* server);
  ~FisheyePanoMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  // The band geometry of the output frame (below), from the configuration.
  void calculate_extents();
  void draw_feather(int x_from, int x_to, int direction, int y);
  void draw_guides(VFrame* frame);
  // The column weights of eye i in a mode (frame_w entries, columns 0 ..
  // frame_w - 1 only), from the band geometry.
  void build_weights(int eye, int mode, std::vector<float>& weights) const;
  // Before a frame is drawn from the maps: the weights of each enabled eye,
  // and its map given up where the frame size or a setting it depends on
  // changed.
  void prepare_maps();

  FisheyePanoConfig config;
  FisheyePanoEngine* engine = nullptr;
  // Written by calculate_extents before each frame, read by the engine.
  // Every band end lies in 0 .. frame_w.
  int frame_w = 0, frame_h = 0;
  int feather_w = 0;
  int output_x[2] = {0, 0}, output_y[2] = {0, 0};
  int band_left[2] = {0, 0}, band_left_end[2] = {0, 0};
  int band_right_start[2] = {0, 0}, band_right[2] = {0, 0};
  int input_x[2] = {0, 0}, input_y[2] = {0, 0}, input_radius[2] = {0, 0};

  // How frames are drawn: keep_map false reckons every pixel's position
  // afresh (the reference of the kept maps); true samples from the maps in
  // the widest form up to `tier` that the processor runs (Base: pixel by
  // pixel).
  bool keep_map = true;
  VectorTier tier = VectorTier::Avx512;
  // The kept maps and the frame's weights of each eye (prepare_maps).
  FisheyeEyeMap maps[2];
  std::vector<float> eye_weights[2];
};

class FisheyePanoPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class FisheyePanoEngine : public LoadServer {
 public:
  explicit FisheyePanoEngine(FisheyePanoMain* plugin);
  ~FisheyePanoEngine() override;
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  FisheyePanoMain* plugin;
};

class FisheyePanoUnit : public LoadClient {
 public:
  FisheyePanoUnit(FisheyePanoMain* plugin, FisheyePanoEngine* server);
  ~FisheyePanoUnit() override;
  void process_package(LoadPackage* package) override;
  void process_equirect(FisheyePanoPackage* package);
  void process_align(FisheyePanoPackage* package);
  // Fills `weights` for eye i (frame_w entries, columns 0 .. frame_w - 1
  // only).
  void build_weights(int eye, int mode);

  FisheyePanoMain* plugin;
  // The column weights of the eye being drawn where the positions are
  // reckoned afresh: kept between frames, sized to the frame's width.
  std::vector<float> weights;
  // The sine and cosine of each weighted column's longitude for the eye
  // being projected (the same for every row), kept like the weights.
  std::vector<float> sin_lambda, cos_lambda;
};

// -- the window ---------------------------------------------------------------

class FisheyePanoSlider;
class FisheyePanoText;

class FisheyePanoSlider : public KT_FSlider {
 public:
  FisheyePanoSlider(FisheyePanoMain* client, FisheyePanoGUI* gui, FisheyePanoText* text,
                    float* field, int x, int y, float min, float max);
  int handle_event() override;
  FisheyePanoGUI* gui;
  FisheyePanoMain* client;
  FisheyePanoText* text;
  float* field;
};

class FisheyePanoText : public KT_TextBox {
 public:
  FisheyePanoText(FisheyePanoMain* client, FisheyePanoGUI* gui, FisheyePanoSlider* slider,
                  float* field, int x, int y);
  int handle_event() override;
  FisheyePanoGUI* gui;
  FisheyePanoMain* client;
  FisheyePanoSlider* slider;
  float* field;
};

class FisheyePanoToggle : public KT_CheckBox {
 public:
  FisheyePanoToggle(FisheyePanoMain* client, int* field, int x, int y, const char* text);
  int handle_event() override;
  FisheyePanoMain* client;
  int* field;
};

class FisheyePanoMode : public KT_PopupMenu {
 public:
  FisheyePanoMode(FisheyePanoMain* client, FisheyePanoGUI* gui, int x, int y);
  int create_objects() override;
  int handle_event() override;
  static const char* to_text(int mode);
  static int from_text(const char* text);
  void update(int mode);
  static int calculate_w(FisheyePanoGUI* gui);
  FisheyePanoMain* client;
  FisheyePanoGUI* gui;
};

class FisheyePanoGUI : public PluginClientWindow {
 public:
  explicit FisheyePanoGUI(FisheyePanoMain* client);
  int create_objects() override;
  // Every widget from the configuration.
  void update_gui();

  enum { FOV, RADIUS, CENTER_X, CENTER_Y, ROTATE_X, ROTATE_Y, ROTATE_Z, ROWS };
  FisheyePanoMain* client;
  FisheyePanoToggle* enabled[2] = {nullptr, nullptr};
  FisheyePanoSlider* sliders[ROWS][2] = {};
  FisheyePanoText* texts[ROWS][2] = {};
  FisheyePanoSlider* feather_slider = nullptr;
  FisheyePanoText* feather_text = nullptr;
  FisheyePanoMode* mode = nullptr;
  FisheyePanoToggle* draw_guides = nullptr;
};
