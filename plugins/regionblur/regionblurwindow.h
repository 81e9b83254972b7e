// The classic window of the region blur (NRV_REGIONBLUR_LEGACY_WINDOW): the
// box position and size, a "Drag" box that lets the user drag it on the
// compositor, the radii, the power, Reset and Default.
#pragma once

#include "regionblur.h"

#include "dragcheckbox.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <memory>

class RegionBlurWindow;
class RegionBlurNum;
class KT_TitleBar;

class RegionBlurNumIText : public KT_TumbleTextBox {
 public:
  RegionBlurNumIText(RegionBlurWindow* gui, RegionBlurNum* num, int value, int min, int max, int x,
                     int y, int w);
  int handle_event() override;
  RegionBlurNum* num;
};

class RegionBlurNumISlider : public KT_ISlider {
 public:
  RegionBlurNumISlider(RegionBlurNum* num, int x, int y, int w, int min, int max, int value);
  int handle_event() override;
  RegionBlurNum* num;
};

class RegionBlurNumClear : public KT_Button {
 public:
  RegionBlurNumClear(RegionBlurNum* num, int x, int y, VFrame** images);
  int handle_event() override;
  RegionBlurNum* num;
};

// One labelled number row: title, text box, slider and clear button on one
// configuration int.
class RegionBlurNum {
 public:
  RegionBlurNum(RegionBlurWindow* gui, int x, int y, int w, const char* caption, int min, int max,
                int* output);
  virtual ~RegionBlurNum();
  void create_objects();
  // Shows the value in the text box and the slider and stores it.
  void update(int value);
  int get_w() const { return w; }
  int get_h() const { return h; }

  RegionBlurWindow* gui;
  int x, y, w, h = 0;
  const char* caption;
  int min, max;
  int* output;
  int title_w, text_w, slider_w;
  KT_Title* title = nullptr;
  RegionBlurNumIText* text = nullptr;
  RegionBlurNumISlider* slider = nullptr;
  RegionBlurNumClear* clear = nullptr;
};

class RegionBlurRadius : public RegionBlurNum {
 public:
  RegionBlurRadius(RegionBlurWindow* gui, int x, int y, int w, const char* caption, int* output)
      : RegionBlurNum(gui, x, y, w, caption, 0, 100, output) {}
};

class RegionBlurPower : public RegionBlurNum {
 public:
  RegionBlurPower(RegionBlurWindow* gui, int x, int y, int w, const char* caption, int* output)
      : RegionBlurNum(gui, x, y, w, caption, 1, 10, output) {}
};

// X and Y (floats), W and H (ints) of the box.
class RegionBlurCoord : public KT_TumbleTextBox {
 public:
  RegionBlurCoord(RegionBlurWindow* gui, float value, int x, int y, float* field);
  RegionBlurCoord(RegionBlurWindow* gui, int value, int x, int y, int* size_field);
  int handle_event() override;
  RegionBlurWindow* gui;
  float* field = nullptr;
  int* size_field = nullptr;
};

class RegionBlurDrag : public DragCheckBox {
 public:
  RegionBlurDrag(RegionBlurEffect* effect, RegionBlurWindow* gui, int x, int y);
  int handle_event() override;
  Track* get_drag_track() override;
  int64 get_drag_position() override;
  void update_gui() override;
  // Layout width: the check box with "Drag" in font 2.
  static int calculate_w(RegionBlurWindow* gui);
  RegionBlurEffect* effect;
  RegionBlurWindow* gui;
};

class RegionBlurReset : public KT_GenericButton {
 public:
  RegionBlurReset(RegionBlurWindow* gui, int x, int y);
  int handle_event() override;
  RegionBlurWindow* gui;
};

class RegionBlurPreset : public KT_GenericButton {
 public:
  RegionBlurPreset(RegionBlurWindow* gui, int x, int y);
  int handle_event() override;
  RegionBlurWindow* gui;
};

class RegionBlurWindow : public PluginClientWindow {
 public:
  explicit RegionBlurWindow(RegionBlurEffect* effect);
  ~RegionBlurWindow() override;
  int create_objects() override;
  // Shows the configuration (the effect calls it under the window lock);
  // sends nothing.
  void update_gui();
  // The box into the drag box's floats, then a configure change.
  void update_drag();
  // Reset (1) or Default (0): the configuration, Drag off, the widgets.
  void apply_reset(int reset);

  RegionBlurEffect* effect;
  RegionBlurReset* reset = nullptr;
  RegionBlurPreset* preset = nullptr;
  std::unique_ptr<RegionBlurRadius> horz, vert;
  std::unique_ptr<RegionBlurPower> power;
  RegionBlurDrag* drag = nullptr;
  // The toolkit owns these (like every widget of the window).
  RegionBlurCoord *box_x = nullptr, *box_y = nullptr, *box_w = nullptr, *box_h = nullptr;
};
