// The host windows a theme lays out and paints, as the headless toolkit's
// windows, and the layout functions of the host that a theme calls.  Their
// results are stand-ins a test may set (documented on each).
#pragma once

#include "nativegrab.h"
#include "nrv_api.h"
#include "toolkit.h"

class MWindow;
class Theme;

// The main window.
class NRV_API MWindowGUI : public KT_Window {
 public:
  explicit MWindowGUI(MWindow* mwindow);
  MWindow* mwindow;
};

// The viewer.
class NRV_API VWindowGUI : public KT_Window {
 public:
  explicit VWindowGUI(MWindow* mwindow);
  MWindow* mwindow;
};

// The recording window and its monitor.
class NRV_API RecordGUI : public KT_Window {
 public:
  explicit RecordGUI(MWindow* mwindow);
  MWindow* mwindow;
};
class NRV_API RecordMonitorGUI : public KT_Window {
 public:
  explicit RecordMonitorGUI(MWindow* mwindow);
  MWindow* mwindow;
};

// The preferences, new project and format windows.
class NRV_API PreferencesWindow : public KT_Window {
 public:
  explicit PreferencesWindow(MWindow* mwindow);
  MWindow* mwindow;
};
class NRV_API NewWindow : public KT_Window {
 public:
  explicit NewWindow(MWindow* mwindow);
  MWindow* mwindow;
};
class NRV_API SetFormatWindow : public KT_Window {
 public:
  explicit SetFormatWindow(MWindow* mwindow);
  MWindow* mwindow;
};

// -- layout functions (stand-ins) --------------------------------------------------

// KT_ScrollBar::span (toolkit.h): the thickness the layout reckons with.

class NRV_API EditPanel {
 public:
  // Width of the viewer's edit panel: width, 480 until set; its height:
  // height, 32 until set.
  static int calculate_w(MWindow* mwindow, int use_keyframe, int total_buttons);
  static int calculate_h(MWindow* mwindow);
  static int width, height;
};

class NRV_API PlayTransport {
 public:
  // Width of the transport buttons: width, 300 until set.
  static int get_transport_width(MWindow* mwindow);
  static int width;
};

class NRV_API MeterPanel {
 public:
  // Width of a meter column: 0 when meters are off, else per_channel times
  // the channels (held to 0 .. 64); per_channel is 12 until set.
  static int get_meters_width(Theme* theme, int meter_count, int visible);
  static int per_channel;
};
