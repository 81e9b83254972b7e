// The classic parameter window of the region keyer: the point list with X
// and Y boxes, point buttons, the draw mode, the threshold and the "Drag"
// switch under which the window takes the compositor window and edits the
// points with the mouse on the picture.
#pragma once

#include "crikey.h"
#include "pluginwindow.h"
#include "pointwindow.h"
#include "popupmenu.h"

class CriKeyWindow;

class CriKeyNum : public PointNum {
 public:
  CriKeyNum(CriKeyWindow* gui, int x, int y, float value);
  CriKeyWindow* gui;
};

class CriKeyPointX : public CriKeyNum {
 public:
  using CriKeyNum::CriKeyNum;
  int handle_event() override;
};

class CriKeyPointY : public CriKeyNum {
 public:
  using CriKeyNum::CriKeyNum;
  int handle_event() override;
};

class CriKeyPointList : public PointList {
 public:
  CriKeyPointList(CriKeyWindow* gui, int x, int y, int w, int h);
  int selection_changed() override;
  int handle_event() override;
  // Rebuilds the columns from the points; a valid row i becomes the
  // selected point, its texts go to the X and Y boxes.
  void update(int i);
  // Highlights row i (negative: the list's own selection) and shows it.
  void update_list(int i);
  // The row texts of point i.
  std::vector<std::string> row_of(CriKeyPoint* point);
  void set_point(int i, CriKeyPoint* point);
  CriKeyWindow* gui;
};

class CriKeyNewPoint : public KT_GenericButton {
 public:
  CriKeyNewPoint(CriKeyWindow* gui, int x, int y);
  int handle_event() override;
  CriKeyWindow* gui;
};

class CriKeyDelPoint : public KT_GenericButton {
 public:
  CriKeyDelPoint(CriKeyWindow* gui, int x, int y);
  int handle_event() override;
  CriKeyWindow* gui;
};

class CriKeyPointUp : public KT_GenericButton {
 public:
  CriKeyPointUp(CriKeyWindow* gui, int x, int y);
  int handle_event() override;
  CriKeyWindow* gui;
};

class CriKeyPointDn : public KT_GenericButton {
 public:
  CriKeyPointDn(CriKeyWindow* gui, int x, int y);
  int handle_event() override;
  CriKeyWindow* gui;
};

class CriKeyReset : public KT_GenericButton {
 public:
  CriKeyReset(CriKeyWindow* gui, int x, int y);
  int handle_event() override;
  CriKeyWindow* gui;
};

class CriKeyDrag : public KT_CheckBox {
 public:
  CriKeyDrag(CriKeyWindow* gui, int x, int y);
  int handle_event() override;
  CriKeyWindow* gui;
};

class CriKeyThreshold : public KT_FSlider {
 public:
  CriKeyThreshold(CriKeyWindow* gui, int x, int y, int w);
  int handle_event() override;
  // One step of the wheel over the compositor: up for a positive
  // direction, down for a negative one, applied as a move of the slider.
  int wheel_event(int direction);
  CriKeyWindow* gui;
};

class CriKeyDrawMode : public KT_PopupMenu {
 public:
  CriKeyDrawMode(CriKeyWindow* gui, int x, int y);
  void create_objects_items();
  // Shows item i; nothing when it is shown already.
  void update(int i);
  CriKeyWindow* gui;
  int mode = -1;
  const char* texts[3];
};

class CriKeyDrawModeItem : public KT_MenuItem {
 public:
  CriKeyDrawModeItem(const char* text, int index);
  int handle_event() override;
  int index;
};

class CriKeyWindow : public PluginClientWindow {
 public:
  explicit CriKeyWindow(CriKey* plugin);
  ~CriKeyWindow() override;

  int create_objects() override;
  void update_gui();
  void send_configure_change();
  int grab_event(XEvent* event) override;
  int handle_ungrab() override;
  void done_event(int result) override;
  int do_grab_event(XEvent* event);
  // The selected row of the list, -1 when none.
  int selected_row();

  CriKey* plugin;
  CriKeyDrawMode* draw_mode = nullptr;
  CriKeyPointX* point_x = nullptr;
  CriKeyPointY* point_y = nullptr;
  CriKeyNewPoint* new_point = nullptr;
  CriKeyDelPoint* del_point = nullptr;
  CriKeyPointUp* point_up = nullptr;
  CriKeyPointDn* point_dn = nullptr;
  CriKeyThreshold* threshold = nullptr;
  CriKeyDrag* drag = nullptr;
  CriKeyReset* reset = nullptr;
  CriKeyPointList* point_list = nullptr;
  KT_Title* help = nullptr;
  // The compositor grab: button is 0, 1 (a press without Shift) or -1
  // (with Shift).
  PointGrab grabber;
};
