// The parameter window of unshake: the block, the sampling, the limits and
// fades, the overlay and tracking switches, the tracking file and two
// resets.
#pragma once

#include "pluginwindow.h"
#include "popupmenu.h"
#include "toolkit.h"

#include <string>

// The widgets point to the window and the window points to the widgets, so both names have to be
// known before either class is defined.
class UnshakeMain;
class UnshakeWindow;

class UnshakeSampleSteps : public KT_PopupMenu {
 public:
  UnshakeSampleSteps(UnshakeMain* plugin, int x, int y, int w);
  int create_objects() override;
  int handle_event() override;
  UnshakeMain* plugin;
};

// One number box tied to one float of the config. The pointer picks the field, so this class
// serves all ten number settings without knowing which one it edits.
class UnshakeLimits : public KT_TumbleTextBox {
 public:
  UnshakeLimits(UnshakeMain* plugin, UnshakeWindow* window, int x, int y, const char* label,
                float* value, float min, float max, int text_w);
  int create_objects() override;
  int handle_event() override;
  UnshakeMain* plugin;
  UnshakeWindow* window;
  // Borrowed, not owned: it points into the plugin's config.
  float* value;
  // A copy, because the title is made later, in create_objects(), when the caller's label need no
  // longer exist.
  std::string label_text;
  KT_Title* title = nullptr;
};

class UnshakeDrawVectors : public KT_CheckBox {
 public:
  UnshakeDrawVectors(UnshakeMain* plugin, int x, int y);
  int handle_event() override;
  UnshakeMain* plugin;
};

class UnshakeEnableTracking : public KT_CheckBox {
 public:
  UnshakeEnableTracking(UnshakeMain* plugin, int x, int y);
  int handle_event() override;
  UnshakeMain* plugin;
};

class UnshakeTrackingFile : public KT_TextBox {
 public:
  UnshakeTrackingFile(UnshakeMain* plugin, int x, int y, int w);
  int handle_event() override;
  UnshakeMain* plugin;
};

// Holds the window as well as the plugin, since the restored values also have to be put back into
// the widgets.
class UnshakeResetConfig : public KT_GenericButton {
 public:
  UnshakeResetConfig(UnshakeMain* plugin, UnshakeWindow* window, int x, int y);
  int handle_event() override;
  UnshakeMain* plugin;
  UnshakeWindow* window;
};

class UnshakeResetTracking : public KT_GenericButton {
 public:
  UnshakeResetTracking(UnshakeMain* plugin, UnshakeWindow* window, int x, int y);
  int handle_event() override;
  UnshakeMain* plugin;
  UnshakeWindow* window;
};

class UnshakeWindow : public PluginClientWindow {
 public:
  explicit UnshakeWindow(UnshakeMain* plugin);
  int create_objects() override;
  void update_gui();

  UnshakeMain* plugin;
  // These pointers and those below stay null until create_objects() fills them. update_gui() and
  // the reset buttons use them without a null test, so they may run only after it.
  UnshakeLimits *horiz_limit = nullptr, *vert_limit = nullptr, *twist_limit = nullptr;
  UnshakeLimits *shake_fade = nullptr, *twist_fade = nullptr;
  UnshakeLimits* sample_r = nullptr;
  UnshakeSampleSteps* sample_steps = nullptr;
  UnshakeLimits *block_w = nullptr, *block_h = nullptr, *block_x = nullptr, *block_y = nullptr;
  UnshakeDrawVectors* draw_vectors = nullptr;
  UnshakeEnableTracking* enable_tracking = nullptr;
  UnshakeTrackingFile* tracking_file = nullptr;
  UnshakeResetConfig* reset_config = nullptr;
  UnshakeResetTracking* reset_tracking = nullptr;
  KT_Title* hint = nullptr;
};
