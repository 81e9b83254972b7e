// The parameter window of Crop & Position: for each margin and offset a
// text box, a slider and a clear button; "Reset" clears all six.
#pragma once

#include "pluginwindow.h"
#include "titlebar.h"
#include "toolkit.h"

class CropMain;
class CropWin;

// A number field on one of the six values (which: 1 … 6, as CropConfig::reset).
class CropText : public KT_TumbleTextBox {
 public:
  CropText(CropMain* client, CropWin* window, int which, float* value, float min, float max, int x,
           int y, int w);
  int handle_event() override;
  CropMain* client;
  CropWin* window;
  int which;
  float* value;
};

class CropSlider : public KT_FSlider {
 public:
  CropSlider(CropMain* client, CropWin* window, int which, float* value, float min, float max,
             int x, int y, int length);
  int handle_event() override;
  CropMain* client;
  CropWin* window;
  int which;
  float* value;
};

#define CROP_FIELD(name)                                                                    \
  class Crop##name##Text : public CropText {                                                \
   public:                                                                                  \
    using CropText::CropText;                                                               \
  };                                                                                        \
  class Crop##name##Slider : public CropSlider {                                            \
   public:                                                                                  \
    using CropSlider::CropSlider;                                                           \
  };
CROP_FIELD(Left)
CROP_FIELD(Top)
CROP_FIELD(Right)
CROP_FIELD(Bottom)
CROP_FIELD(PositionX)
CROP_FIELD(PositionY)
#undef CROP_FIELD

class CropEdgesClr : public KT_Button {
 public:
  CropEdgesClr(CropMain* client, CropWin* window, int which, int x, int y);
  int handle_event() override;
  CropMain* client;
  CropWin* window;
  int which;
};

class CropReset : public KT_GenericButton {
 public:
  CropReset(CropMain* client, CropWin* window, int x, int y);
  int handle_event() override;
  CropMain* client;
  CropWin* window;
};

class CropWin : public PluginClientWindow {
 public:
  explicit CropWin(CropMain* client);
  int create_objects() override;
  // Writes one row (which 1 … 6), text box then slider, or all six.
  void update(int which);

  CropMain* client;
  // Rows in the order left, top, right, bottom, position_x, position_y.
  CropText* text[6] = {};
  CropSlider* slider[6] = {};
  CropEdgesClr* clear[6] = {};
  CropReset* reset = nullptr;
};
