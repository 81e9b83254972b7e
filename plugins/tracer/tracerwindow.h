// The classic parameter window of the tracer: the point list with X and Y
// boxes and point buttons, the switches for the outline, the fill and the
// inversion, the feather width and radius, and the "Drag" switch under
// which the window takes the compositor window and edits the points with
// the mouse on the picture.
#pragma once

#include "pluginwindow.h"
#include "pointwindow.h"
#include "tracer.h"

class TracerWindow;

class TracerNum : public PointNum {
 public:
  TracerNum(TracerWindow* gui, int x, int y, float value);
  TracerWindow* gui;
};

class TracerPointX : public TracerNum {
 public:
  using TracerNum::TracerNum;
  int handle_event() override;
};

class TracerPointY : public TracerNum {
 public:
  using TracerNum::TracerNum;
  int handle_event() override;
};

class TracerPointList : public PointList {
 public:
  TracerPointList(TracerWindow* gui, int x, int y, int w, int h);
  int selection_changed() override;
  int handle_event() override;
  // Rebuilds the rows from the points; a valid row i puts its texts into
  // the X and Y boxes; then update_list(i).
  void update(int i);
  // Row i (when valid) becomes the selected point, -1 otherwise.
  void update_list(int i);
  void set_point(int i, TracerPoint* point);
  TracerWindow* gui;
};

class TracerNewPoint : public KT_GenericButton {
 public:
  TracerNewPoint(TracerWindow* gui, int x, int y);
  int handle_event() override;
  TracerWindow* gui;
};

class TracerDelPoint : public KT_GenericButton {
 public:
  TracerDelPoint(TracerWindow* gui, int x, int y);
  int handle_event() override;
  TracerWindow* gui;
};

class TracerPointUp : public KT_GenericButton {
 public:
  TracerPointUp(TracerWindow* gui, int x, int y);
  int handle_event() override;
  TracerWindow* gui;
};

class TracerPointDn : public KT_GenericButton {
 public:
  TracerPointDn(TracerWindow* gui, int x, int y);
  int handle_event() override;
  TracerWindow* gui;
};

class TracerReset : public KT_GenericButton {
 public:
  TracerReset(TracerWindow* gui, int x, int y);
  int handle_event() override;
  TracerWindow* gui;
};

class TracerDrag : public KT_CheckBox {
 public:
  TracerDrag(TracerWindow* gui, int x, int y);
  int handle_event() override;
  TracerWindow* gui;
};

// Draw, Fill and Invert: a switch writing one field of the configuration.
class TracerSwitch : public KT_CheckBox {
 public:
  TracerSwitch(TracerWindow* gui, int x, int y, int* field, const char* text);
  int handle_event() override;
  TracerWindow* gui;
  int* field;
};

class TracerDraw : public TracerSwitch {
 public:
  TracerDraw(TracerWindow* gui, int x, int y);
};

class TracerFill : public TracerSwitch {
 public:
  TracerFill(TracerWindow* gui, int x, int y);
};

class TracerInvert : public TracerSwitch {
 public:
  TracerInvert(TracerWindow* gui, int x, int y);
};

class TracerFeather : public KT_ISlider {
 public:
  TracerFeather(TracerWindow* gui, int x, int y, int w);
  int handle_event() override;
  TracerWindow* gui;
};

class TracerRadius : public KT_FSlider {
 public:
  TracerRadius(TracerWindow* gui, int x, int y, int w);
  int handle_event() override;
  TracerWindow* gui;
};

class TracerWindow : public PluginClientWindow {
 public:
  explicit TracerWindow(Tracer* plugin);
  ~TracerWindow() override;

  int create_objects() override;
  void update_gui();
  void send_configure_change();
  int grab_event(XEvent* event) override;
  int handle_ungrab() override;
  void done_event(int result) override;
  int do_grab_event(XEvent* event);
  int selected_row();

  Tracer* plugin;
  TracerPointX* point_x = nullptr;
  TracerPointY* point_y = nullptr;
  TracerNewPoint* new_point = nullptr;
  TracerDelPoint* del_point = nullptr;
  TracerPointUp* point_up = nullptr;
  TracerPointDn* point_dn = nullptr;
  TracerDrag* drag = nullptr;
  TracerDraw* draw = nullptr;
  TracerFill* fill = nullptr;
  TracerInvert* invert = nullptr;
  TracerReset* reset = nullptr;
  TracerFeather* feather = nullptr;
  TracerRadius* radius = nullptr;
  TracerPointList* point_list = nullptr;
  KT_Title* help = nullptr;
  PointGrab grabber;
};
