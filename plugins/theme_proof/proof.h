// The proof theme: a small theme that registers one of every kind from a
// handful of generated pictures, for trying the theme machinery end to end.
#pragma once

#include "pluginclient.h"
#include "theme.h"

class ProofTheme : public Theme {
 public:
  ProofTheme();
  ~ProofTheme() override;
  void initialize() override;
  void draw_mwindow_bg(MWindowGUI* gui) override;
  void draw_cwindow_bg(CWindowGUI* gui) override;
  void draw_rwindow_bg(RecordGUI* gui) override;
};

class ProofMain : public PluginTClient {
 public:
  explicit ProofMain(PluginServer* server);
  ~ProofMain() override;
  const char* plugin_title() override;
  Theme* new_theme() override;
  Theme* theme = nullptr;  // made here; the host owns it
};
