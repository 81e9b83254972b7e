#pragma once

#include "pluginwindow.h"

class BurnMain;

// An about text; no controls.
class BurnWindow : public PluginClientWindow {
 public:
  explicit BurnWindow(BurnMain* client);
  int create_objects() override;
  BurnMain* client;
};
