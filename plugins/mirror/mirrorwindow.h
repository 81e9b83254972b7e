// The parameter window of mirror.
#pragma once

#include "pluginwindow.h"
#include "toolkit.h"

// The widget classes below hold pointers to these two and nothing more, so forward declarations
// are enough. MirrorWindow has to be named before the widgets whose constructors take it.
class MirrorMain;
class MirrorWindow;

// "Horizontal" and "Vertical".
class MirrorToggle : public KT_CheckBox {
 public:
  MirrorToggle(MirrorMain* client, int* value, char* text, int x, int y);
  int handle_event() override;
  MirrorMain* client;
  // The int is borrowed and has to outlive the box.
  int* value;
};

// The two swap boxes.
class MirrorSwapSide : public KT_CheckBox {
 public:
  MirrorSwapSide(MirrorMain* client, int* value, char* text, int x, int y);
  int handle_event() override;
  MirrorMain* client;
  int* value;
};

// Switching this box changes more than its own setting: it enables the six centre widgets and
// hides both swap boxes, or the reverse, so it needs the window as well as the client.
class MirrorReflectionCenter : public KT_CheckBox {
 public:
  MirrorReflectionCenter(MirrorWindow* window, MirrorMain* client, int x, int y);
  int handle_event() override;
  MirrorMain* client;
  MirrorWindow* window;
};

// A typed centre is held to 0 to 100 before it is stored, so 150 becomes 100 and text that is no
// number becomes 0; the slider then shows the held value too.
class MirrorReflectionCenterXText : public KT_TumbleTextBox {
 public:
  MirrorReflectionCenterXText(MirrorWindow* window, MirrorMain* client, int x, int y);
  int handle_event() override;
  MirrorMain* client;
  MirrorWindow* window;
};

class MirrorReflectionCenterYText : public KT_TumbleTextBox {
 public:
  MirrorReflectionCenterYText(MirrorWindow* window, MirrorMain* client, int x, int y);
  int handle_event() override;
  MirrorMain* client;
  MirrorWindow* window;
};

class MirrorReflectionCenterXSlider : public KT_FSlider {
 public:
  MirrorReflectionCenterXSlider(MirrorWindow* window, MirrorMain* client, int x, int y, int w);
  int handle_event() override;
  MirrorWindow* window;
  MirrorMain* client;
};

class MirrorReflectionCenterYSlider : public KT_FSlider {
 public:
  MirrorReflectionCenterYSlider(MirrorWindow* window, MirrorMain* client, int x, int y, int w);
  int handle_event() override;
  MirrorWindow* window;
  MirrorMain* client;
};

// One class serves both axes. A click puts its centre back to 50 and also returns that axis's two
// boxes to flip on and swap off, leaving the other axis alone.
class MirrorReflectionCenterClr : public KT_Button {
 public:
  MirrorReflectionCenterClr(MirrorWindow* window, MirrorMain* client, int x, int y, int selector);
  int handle_event() override;
  MirrorWindow* window;
  MirrorMain* client;
  int selector;  // 1 the X centre, 2 the Y centre
};

class MirrorReset : public KT_GenericButton {
 public:
  MirrorReset(MirrorMain* client, MirrorWindow* window, int x, int y);
  int handle_event() override;
  MirrorMain* client;
  MirrorWindow* window;
};

class MirrorWindow : public PluginClientWindow {
 public:
  explicit MirrorWindow(MirrorMain* client);
  ~MirrorWindow() override;
  int create_objects() override;
  // 1: the X centre and the horizontal boxes; 2: the Y centre and the
  // vertical boxes; anything else: every widget.
  void update(int selector);
  // Centre widgets enabled and swap boxes hidden, or the reverse, as
  // reflection_center_enable says.
  void update_reflection_center_enable();

  MirrorMain* client;
  // The widgets start out null, so nothing may reach through these pointers before create_objects
  // has made them.
  MirrorToggle* flip_vertical = nullptr;
  MirrorToggle* flip_horizontal = nullptr;
  MirrorSwapSide* swap_vertical = nullptr;
  MirrorSwapSide* swap_horizontal = nullptr;
  MirrorReflectionCenter* reflection_center_enable = nullptr;
  MirrorReflectionCenterXText* reflection_center_x_text = nullptr;
  MirrorReflectionCenterXSlider* reflection_center_x_slider = nullptr;
  MirrorReflectionCenterClr* reflection_center_x_clr = nullptr;
  MirrorReflectionCenterYText* reflection_center_y_text = nullptr;
  MirrorReflectionCenterYSlider* reflection_center_y_slider = nullptr;
  MirrorReflectionCenterClr* reflection_center_y_clr = nullptr;
  MirrorReset* reset = nullptr;
};
