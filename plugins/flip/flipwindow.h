// The parameter window of flip: two check boxes.
#pragma once

#include "pluginwindow.h"
#include "toolkit.h"

class FlipMain;

class FlipToggle : public KT_CheckBox {
 public:
  FlipToggle(FlipMain* client, int* value, char* text, int x, int y);
  int handle_event() override;
  FlipMain* client;
  // Points into the plug-in's config, so the plug-in must outlive the toggle.
  int* value;
};

class FlipWindow : public PluginClientWindow {
 public:
  explicit FlipWindow(FlipMain* client);
  int create_objects() override;

  FlipMain* client;
  // Null until create_objects has run; FlipMain::update_gui relies on both being set.
  FlipToggle* flip_vertical = nullptr;
  FlipToggle* flip_horizontal = nullptr;
};
