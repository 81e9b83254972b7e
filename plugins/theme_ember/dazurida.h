// The Dazurida theme: dark slate with blue highlights.  Its registrations
// and painters are the shared ones (themesteps.h); its values, its archive
// and its own layout of the viewer are its own.
#pragma once

#include "pluginclient.h"
#include "theme.h"

class DAZURIDATHEME : public Theme {
 public:
  DAZURIDATHEME();
  ~DAZURIDATHEME() override;
  void initialize() override;
  void get_vwindow_sizes(VWindowGUI* gui) override;
  void draw_rwindow_bg(RecordGUI* gui) override;
  void draw_rmonitor_bg(RecordMonitorGUI* gui) override;
  void draw_cwindow_bg(CWindowGUI* gui) override;
  void draw_mwindow_bg(MWindowGUI* gui) override;
  void draw_vwindow_bg(VWindowGUI* gui) override;
  void draw_preferences_bg(PreferencesWindow* gui) override;
  void draw_new_bg(NewWindow* gui) override;
  void draw_setformat_bg(SetFormatWindow* gui) override;

 private:
  void build_bg_data();
  void build_overlays();
};

class DAZURIDATHEMEMain : public PluginTClient {
 public:
  explicit DAZURIDATHEMEMain(PluginServer* server);
  ~DAZURIDATHEMEMain() override;
  const char* plugin_title() override;
  Theme* new_theme() override;
  Theme* theme = nullptr;  // made here; the host owns it
};
