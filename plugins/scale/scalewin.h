// The parameter window of Scale: fixed scale (two factors, optionally kept
// equal) or fixed size (width and height, with the host's frame sizes).
#pragma once

#include "framesizepulldown.h"
#include "pluginwindow.h"
#include "titlebar.h"
#include "toolkit.h"

// The widgets take a ScaleWin* and ScaleWin holds pointers to the widgets, so one side has to be
// declared ahead. Only pointers to these two are used before ScaleWin's definition, which is why
// the bare names are enough; code that dereferences client needs ScaleMain's full definition.
class ScaleMain;
class ScaleWin;

// The mode is config.type 0. Handling an event while this radio is already on sends no configure
// change.
class ScaleUseScale : public KT_Radial {
 public:
  ScaleUseScale(ScaleWin* window, ScaleMain* client, int x, int y);
  int handle_event() override;
  ScaleWin* window;
  ScaleMain* client;
};

// Switching to this radio sets config.type to 1, takes the mark off use_scale, enables the size
// widgets, shows the pull-down and sends a single configure change.
class ScaleUseSize : public KT_Radial {
 public:
  ScaleUseSize(ScaleWin* window, ScaleMain* client, int x, int y);
  int handle_event() override;
  ScaleWin* window;
  ScaleMain* client;
};

// While this is on, Y follows X and the Y number field is disabled: typing 3 for X stores 3 in
// both factors.
class ScaleConstrain : public KT_CheckBox {
 public:
  ScaleConstrain(ScaleWin* window, ScaleMain* client, int x, int y);
  int handle_event() override;
  ScaleWin* window;
  ScaleMain* client;
};

// A factor's number field (axis 0 x, 1 y).
class ScaleFactorText : public KT_TumbleTextBox {
 public:
  // The typed text is held to 0 .. 10 before it is stored: 12 becomes 10, -2 becomes 0, and text
  // that is no number becomes 0.
  ScaleFactorText(ScaleWin* window, ScaleMain* client, int axis, int x, int y);
  int handle_event() override;
  ScaleWin* window;
  ScaleMain* client;
  int axis;
};
// Adds nothing but the axis, so one handler in the base serves both factors while ScaleWin's
// pointers keep distinct types.
class ScaleXFactorText : public ScaleFactorText {
 public:
  ScaleXFactorText(ScaleWin* window, ScaleMain* client, int x, int y)
      : ScaleFactorText(window, client, 0, x, y) {}
};
class ScaleYFactorText : public ScaleFactorText {
 public:
  ScaleYFactorText(ScaleWin* window, ScaleMain* client, int x, int y)
      : ScaleFactorText(window, client, 1, x, y) {}
};

// A float slider, as factors have fractions such as 0.25. It has to show what was stored and not
// what was typed, so after 12 is typed it stands at 10.
class ScaleFactorSlider : public KT_FSlider {
 public:
  ScaleFactorSlider(ScaleWin* window, ScaleMain* client, int axis, int x, int y, int length);
  int handle_event() override;
  ScaleWin* window;
  ScaleMain* client;
  int axis;
};
class ScaleXFactorSlider : public ScaleFactorSlider {
 public:
  ScaleXFactorSlider(ScaleWin* window, ScaleMain* client, int x, int y, int length)
      : ScaleFactorSlider(window, client, 0, x, y, length) {}
};
class ScaleYFactorSlider : public ScaleFactorSlider {
 public:
  ScaleYFactorSlider(ScaleWin* window, ScaleMain* client, int x, int y, int length)
      : ScaleFactorSlider(window, client, 1, x, y, length) {}
};

// A size's number field (axis 0 width, 1 height).
class ScaleSizeText : public KT_TumbleTextBox {
 public:
  // Unlike the factor fields, a typed size is stored without a limit: 20000 stays 20000 in the
  // configuration.
  ScaleSizeText(ScaleWin* window, ScaleMain* client, int axis, int x, int y);
  int handle_event() override;
  ScaleWin* window;
  ScaleMain* client;
  int axis;
};
class ScaleWidthText : public ScaleSizeText {
 public:
  ScaleWidthText(ScaleWin* window, ScaleMain* client, int x, int y)
      : ScaleSizeText(window, client, 0, x, y) {}
};
class ScaleHeightText : public ScaleSizeText {
 public:
  ScaleHeightText(ScaleWin* window, ScaleMain* client, int x, int y)
      : ScaleSizeText(window, client, 1, x, y) {}
};

// An integer slider, as sizes are whole pixels. It also has to follow a size picked from the
// pull-down.
class ScaleSizeSlider : public KT_ISlider {
 public:
  ScaleSizeSlider(ScaleWin* window, ScaleMain* client, int axis, int x, int y, int length);
  int handle_event() override;
  ScaleWin* window;
  ScaleMain* client;
  int axis;
};
class ScaleWidthSlider : public ScaleSizeSlider {
 public:
  ScaleWidthSlider(ScaleWin* window, ScaleMain* client, int x, int y, int length)
      : ScaleSizeSlider(window, client, 0, x, y, length) {}
};
class ScaleHeightSlider : public ScaleSizeSlider {
 public:
  ScaleHeightSlider(ScaleWin* window, ScaleMain* client, int x, int y, int length)
      : ScaleSizeSlider(window, client, 1, x, y, length) {}
};

// Clears one field (which as ScaleConfig::reset).
class ScaleClr : public KT_Button {
 public:
  // With the factors constrained, clearing X takes Y along: from 4 and 4 both return to 1.
  ScaleClr(ScaleWin* window, ScaleMain* client, int which, int x, int y);
  int handle_event() override;
  ScaleWin* window;
  ScaleMain* client;
  int which;
};

// Puts the whole configuration back, including the mode (type 0) and a width of 1280, rewrites the
// widgets and passes the result on to the host's keyframe.
class ScaleReset : public KT_GenericButton {
 public:
  ScaleReset(ScaleWin* window, ScaleMain* client, int x, int y);
  int handle_event() override;
  ScaleWin* window;
  ScaleMain* client;
};

// The widget pointers start as null, so they may be followed only once the widgets have been made.
class ScaleWin : public PluginClientWindow {
 public:
  explicit ScaleWin(ScaleMain* client);
  ~ScaleWin() override;
  int create_objects() override;
  // 1 x_factor, 2 y_factor, 3 width, 4 height; any other value everything.
  void update(int which);
  // Enables the widgets of the chosen mode and disables the other's.
  void update_scale_size_enable();

  // The one member without a default value: the constructor has to set it.
  ScaleMain* client;
  // Hidden in fixed scale and shown in fixed size. A choice such as 720 x 576 writes width and
  // height together. Its theme must be obtainable from the client, as a host outside a project has
  // no main window.
  FrameSizePulldown* pulldown = nullptr;
  ScaleUseScale* use_scale = nullptr;
  ScaleUseSize* use_size = nullptr;
  ScaleConstrain* constrain = nullptr;
  ScaleXFactorText* x_factor_text = nullptr;
  ScaleXFactorSlider* x_factor_slider = nullptr;
  ScaleClr* x_factor_clr = nullptr;
  ScaleYFactorText* y_factor_text = nullptr;
  ScaleYFactorSlider* y_factor_slider = nullptr;
  ScaleClr* y_factor_clr = nullptr;
  ScaleWidthText* width_text = nullptr;
  ScaleWidthSlider* width_slider = nullptr;
  ScaleClr* width_clr = nullptr;
  ScaleHeightText* height_text = nullptr;
  ScaleHeightSlider* height_slider = nullptr;
  ScaleClr* height_clr = nullptr;
  ScaleReset* reset = nullptr;
};
