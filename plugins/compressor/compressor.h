// Compressor: one band of the host's compressor kit over all channels, with
// a look-ahead window of input per channel and gain meters in its window.
#pragma once

#include "compressortools.h"
#include "compressorwidgets.h"
#include "meter.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "toolkit.h"

class Samples;

// Settings of the effect, built on the kit's base with a single band; that is why the code
// everywhere uses bands[0].
class CompressorConfig : public CompressorConfigBase {
 public:
  CompressorConfig();
  void copy_from(CompressorConfig& that);
  int equivalent(CompressorConfig& that);
  // Settings step from keyframe to keyframe: the earlier one holds.
  void interpolate(CompressorConfig& prev, CompressorConfig& next, int64 prev_frame,
                   int64 next_frame, int64 current_frame);
};

class CompressorWindow;

// The audio side and the owner of the settings. process_buffer fills the input window and runs the
// engine, while the window's controls write directly into config and then announce the change.
class CompressorEffect : public PluginAClient {
 public:
  explicit CompressorEffect(PluginServer* server);
  ~CompressorEffect() override;
  int is_realtime() override;
  int is_multichannel() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  int process_buffer(int64 size, Samples** buffer, int64 start_position, int sample_rate) override;

  // Empties the input window and moves its start.
  void empty_window(int64 start);
  // Frees the samples and resets the counts; the next process_buffer call allocates again.
  void delete_buffers();

  // Shared by the engine, the canvas and the controls, all of which are handed its address or
  // reach it through the plugin.
  CompressorConfig config;
  // The input window: input_buffer[c] holds input_size samples of channel
  // c from input_start on, in playing order.
  Samples** input_buffer = nullptr;
  // Number of channels input_buffer was allocated for, or 0 without buffers. A difference from the
  // host's count forces a rebuild.
  int input_channels = 0;
  // Valid samples per channel, never more than input_allocated. It can exceed what a block needs
  // when the preview gets shorter.
  int64 input_size = 0;
  int64 input_allocated = 0;
  // Timeline position of sample 0 in the window. In reverse play, later samples lie at lower
  // positions.
  int64 input_start = 0;
  // Expected start of the next block, compared with the actual one to detect a seek.
  int64 last_position = 0;
  // Created by the first block that is processed, so it is null until then and must be checked
  // before a reset.
  CompressorEngine* engine = nullptr;
};

// -- the window ------------------------------------------------------------------

class CompressorCanvas : public CompressorCanvasBase {
 public:
  CompressorCanvas(CompressorEffect* plugin, CompressorWindow* window, int x, int y, int w, int h);
  void update_window() override;
  CompressorWindow* gui;
};

// Attack time in seconds. The range runs from -10 to 10, so negative values are accepted.
class CompressorAttack : public KT_TumbleTextBox {
 public:
  CompressorAttack(CompressorEffect* plugin, CompressorWindow* window, int x, int y);
  int handle_event() override;
  CompressorEffect* plugin;
};

// Release time in seconds, from 0 to 255.
class CompressorRelease : public KT_TumbleTextBox {
 public:
  CompressorRelease(CompressorEffect* plugin, CompressorWindow* window, int x, int y);
  int handle_event() override;
  CompressorEffect* plugin;
};

// Adds nothing to the kit's menu but a fixed pair of types. The window uses its value_to_text to
// compare and set the shown entry.
class CompressorInput : public CompressorInputMenu<CompressorEffect, CompressorWindow> {
 public:
  using CompressorInputMenu::CompressorInputMenu;
};

// Trigger number, enabled only while config.input is TRIGGER.
class CompressorTrigger : public CompressorTriggerBox<CompressorEffect> {
 public:
  using CompressorTriggerBox::CompressorTriggerBox;
};

class CompressorSmooth : public KT_CheckBox {
 public:
  CompressorSmooth(CompressorEffect* plugin, int x, int y);
  int handle_event() override;
  CompressorEffect* plugin;
};

// The current point's output (is_x 0) or input (is_x 1) level.
class CompressorPointBox : public KT_TumbleTextBox {
 public:
  CompressorPointBox(CompressorEffect* plugin, CompressorWindow* window, int is_x, int x, int y);
  int handle_event() override;
  CompressorEffect* plugin;
  CompressorWindow* gui;
  // Chooses the coordinate that an edit replaces; the other one is kept from the point.
  int is_x;
};

class CompressorY : public CompressorPointBox {
 public:
  CompressorY(CompressorEffect* plugin, CompressorWindow* window, int x, int y)
      : CompressorPointBox(plugin, window, 0, x, y) {}
};

class CompressorX : public CompressorPointBox {
 public:
  CompressorX(CompressorEffect* plugin, CompressorWindow* window, int x, int y)
      : CompressorPointBox(plugin, window, 1, x, y) {}
};

// Resets band 0 alone, in contrast to CompressorReset, which also resets the base settings.
class CompressorClear : public KT_GenericButton {
 public:
  CompressorClear(CompressorEffect* plugin, CompressorWindow* window, int x, int y);
  int handle_event() override;
  CompressorEffect* plugin;
  CompressorWindow* gui;
};

class CompressorMkupGain : public KT_FPot {
 public:
  CompressorMkupGain(CompressorEffect* plugin, CompressorWindow* window, int x, int y,
                     double* output);
  int handle_event() override;
  CompressorEffect* plugin;
  CompressorWindow* gui;
  // Points into the plugin's config, not owned. The knob reads its first value from here and
  // writes each change back.
  double* output;
};

class CompressorReset : public KT_GenericButton {
 public:
  CompressorReset(CompressorEffect* plugin, CompressorWindow* window, int x, int y);
  int handle_event() override;
  CompressorEffect* plugin;
  CompressorWindow* gui;
};

// Holds pointers to its widgets so that update can refresh them. They stay null until
// create_objects has run, so update and update_meter must not be called earlier.
class CompressorWindow : public PluginClientWindow {
 public:
  explicit CompressorWindow(CompressorEffect* plugin);
  ~CompressorWindow() override;
  int create_objects() override;
  int resize_event(int w, int h) override;
  void update();
  // Refreshes the controls without redrawing the curve; update does both.
  void update_textboxes();
  void update_meter(CompressorGainFrame* frame);

  CompressorEffect* plugin;
  CompressorCanvas* canvas = nullptr;
  KT_Meter* in = nullptr;
  KT_Meter* gain_change = nullptr;
  CompressorAttack* reaction = nullptr;
  CompressorRelease* decay = nullptr;
  CompressorInput* input = nullptr;
  CompressorTrigger* trigger = nullptr;
  CompressorSmooth* smooth = nullptr;
  CompressorY* y_text = nullptr;
  CompressorX* x_text = nullptr;
  CompressorClear* clear = nullptr;
  CompressorMkupGain* mkup_gain = nullptr;
  CompressorReset* reset = nullptr;
};
