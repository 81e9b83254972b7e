// The parameter window of Scale Ratio: the input and output formats (ratio
// with its fraction, width, height), the scale type, "Apply", and the two
// rectangles' offsets and sizes.
#pragma once

#include "pluginwindow.h"
#include "popupmenu.h"
#include "toolkit.h"

class AspectScaleMain;
class AspectScaleWin;
class AspectScaleProportion;

// One number field on a float of the configuration.
class AspectScaleCoord : public KT_TumbleTextBox {
 public:
  AspectScaleCoord(AspectScaleWin* window, AspectScaleMain* client, int x, int y, float* value,
                   int64 min);
  int handle_event() override;
  AspectScaleMain* client;
  AspectScaleWin* window;
  float* value;
};

// One whole number of a ratio's fraction.
class AspectScaleTumbler : public KT_TumbleTextBox {
 public:
  AspectScaleTumbler(AspectScaleWin* window, AspectScaleProportion* ratio, int x, int y,
                     int64 value);
  int handle_event() override;
  AspectScaleProportion* ratio;
};

// An aspect-ratio box with its numerator and denominator below it.
class AspectScaleProportion : public KT_TextBox {
 public:
  AspectScaleProportion(AspectScaleWin* window, AspectScaleMain* client, int x, int y,
                        float* value);
  int create_objects() override;
  int handle_event() override;
  // The ratio from the two tumblers (1 when the denominator is not above 0).
  void update_ratio();
  // The box with its tumblers, from its top.
  int get_total_h() const { return total_h; }

  AspectScaleMain* client;
  AspectScaleWin* window;
  float* value;
  AspectScaleTumbler* numerator = nullptr;
  AspectScaleTumbler* denominator = nullptr;

 private:
  void show_fraction();
  int total_h = 0;
};

class AspectScaleType : public KT_PopupMenu {
 public:
  AspectScaleType(AspectScaleWin* window, int x, int y, int w, int* value);
  int create_objects() override;
  // Stores the type and shows its name.
  void update(int type);
  int handle_event() override;
  // The name shown for a type: its entry of the scale types, else its number.
  static std::string name_of(int type);
  AspectScaleWin* window;
  int* value;
};

class AspectScaleTypeItem : public KT_MenuItem {
 public:
  AspectScaleTypeItem(AspectScaleType* menu, const char* text, int type);
  int handle_event() override;
  AspectScaleType* menu;
  int type;
};

class AspectScaleApply : public KT_GenericButton {
 public:
  AspectScaleApply(AspectScaleWin* window, int x, int y);
  int handle_event() override;
  AspectScaleWin* window;
};

class AspectScaleWin : public PluginClientWindow {
 public:
  explicit AspectScaleWin(AspectScaleMain* client);
  int create_objects() override;
  // The source and destination sizes from the two formats and the type.
  void update_config();
  // Writes the configuration into the widgets (not the ratio tumblers).
  void update_gui();

  AspectScaleMain* client;
  AspectScaleCoord *src_x = nullptr, *src_y = nullptr, *src_w = nullptr, *src_h = nullptr;
  AspectScaleCoord *dst_x = nullptr, *dst_y = nullptr, *dst_w = nullptr, *dst_h = nullptr;
  AspectScaleCoord *in_w = nullptr, *in_h = nullptr, *out_w = nullptr, *out_h = nullptr;
  AspectScaleProportion *in_ratio = nullptr, *out_ratio = nullptr;
  AspectScaleApply* apply = nullptr;
  AspectScaleType* type_menu = nullptr;
};
