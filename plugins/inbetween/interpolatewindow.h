// The parameter window of Inbetween: the input rate as text with a pop-up
// list of standard rates, the three switches, and the search radius and the
// macroblock size, which count only while optic flow is on.
#pragma once

#include "listbox.h"
#include "pluginwindow.h"
#include "pot.h"
#include "toolkit.h"

class Inbetween;
class InbetweenWindow;

class InbetweenRate : public KT_TextBox {
 public:
  InbetweenRate(Inbetween* plugin, InbetweenWindow* gui, int x, int y);
  int handle_event() override;
  Inbetween* plugin;
  InbetweenWindow* gui;
};

class InbetweenRateMenu : public KT_ListBox {
 public:
  InbetweenRateMenu(Inbetween* plugin, InbetweenWindow* gui, int x, int y);
  int handle_event() override;
  Inbetween* plugin;
  InbetweenWindow* gui;
};

class InbetweenKeyframes : public KT_CheckBox {
 public:
  InbetweenKeyframes(Inbetween* plugin, InbetweenWindow* gui, int x, int y);
  int handle_event() override;
  Inbetween* plugin;
  InbetweenWindow* gui;
};

class InbetweenFlow : public KT_CheckBox {
 public:
  InbetweenFlow(Inbetween* plugin, InbetweenWindow* gui, int x, int y);
  int handle_event() override;
  Inbetween* plugin;
  InbetweenWindow* gui;
};

class InbetweenVectors : public KT_CheckBox {
 public:
  InbetweenVectors(Inbetween* plugin, InbetweenWindow* gui, int x, int y);
  int handle_event() override;
  Inbetween* plugin;
  InbetweenWindow* gui;
};

class InbetweenRadius : public KT_IPot {
 public:
  InbetweenRadius(Inbetween* plugin, InbetweenWindow* gui, int x, int y);
  int handle_event() override;
  Inbetween* plugin;
  InbetweenWindow* gui;
};

class InbetweenSize : public KT_IPot {
 public:
  InbetweenSize(Inbetween* plugin, InbetweenWindow* gui, int x, int y);
  int handle_event() override;
  Inbetween* plugin;
  InbetweenWindow* gui;
};

class InbetweenWindow : public PluginClientWindow {
 public:
  explicit InbetweenWindow(Inbetween* plugin);
  int create_objects() override;
  // The rate box counts only without keyframes as input; the vectors box,
  // the knobs and their titles only with optic flow.
  void update_enabled();

  Inbetween* plugin;
  InbetweenRate* rate = nullptr;
  InbetweenRateMenu* rate_menu = nullptr;
  InbetweenKeyframes* keyframes = nullptr;
  InbetweenFlow* flow = nullptr;
  InbetweenVectors* vectors = nullptr;
  KT_Title* radius_title = nullptr;
  InbetweenRadius* radius = nullptr;
  KT_Title* size_title = nullptr;
  InbetweenSize* size = nullptr;
};
