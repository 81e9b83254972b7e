// Alpha: gives the whole frame one constant opacity.  Models with an alpha
// component get it overwritten; the 8-bit and float models without one have
// their colour scaled towards black instead.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class AlphaWindow;

class AlphaConfig {
 public:
  AlphaConfig();
  void reset();
  void copy_from(AlphaConfig& that);
  int equivalent(AlphaConfig& that);
  void interpolate(AlphaConfig& prev, AlphaConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float a;
};

class AlphaMain : public PluginVClient {
 public:
  explicit AlphaMain(PluginServer* server);
  ~AlphaMain() override;

  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  AlphaConfig config;
};

// Sets rows 0 up to the frame's height of frame to the opacity a.  Models
// other than 9, 10, 13, 14, 29 and 30 are left alone.  use_vector 0 keeps
// the 8-bit models to a byte or pixel at a time, 2 to the 256-bit forms at
// most (for tests); every form gives the same bytes.
void alpha_process_frame(VFrame* frame, float a, int use_vector = 1);

class AlphaText : public KT_TumbleTextBox {
 public:
  AlphaText(AlphaWindow* window, AlphaMain* client, int x, int y);
  int handle_event() override;
  AlphaWindow* window;
  AlphaMain* client;
};

class AlphaSlider : public KT_FSlider {
 public:
  AlphaSlider(AlphaWindow* window, AlphaMain* client, int x, int y, int w);
  int handle_event() override;
  AlphaWindow* window;
  AlphaMain* client;
};

class AlphaClr : public KT_Button {
 public:
  AlphaClr(AlphaWindow* window, AlphaMain* client, int x, int y);
  int handle_event() override;
  AlphaWindow* window;
  AlphaMain* client;
};

class AlphaWindow : public PluginClientWindow {
 public:
  explicit AlphaWindow(AlphaMain* client);
  ~AlphaWindow() override;
  int create_objects() override;
  // Writes the opacity into the text box and the slider.
  void update();

  AlphaMain* client;
  AlphaText* text = nullptr;
  AlphaSlider* slider = nullptr;
  AlphaClr* clr = nullptr;
};
