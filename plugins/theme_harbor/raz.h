// The R.A.Z. theme: greys with yellow, seven-segment figures.  Its
// registrations and painters are the shared ones (themesteps.h) with its
// differences; its values and its archive are its own; the viewer keeps the
// host's layout.
#pragma once

#include "pluginclient.h"
#include "theme.h"

class RAZ : public Theme {
 public:
  RAZ();
  ~RAZ() override;
  void initialize() override;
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

class RAZMain : public PluginTClient {
 public:
  explicit RAZMain(PluginServer* server);
  ~RAZMain() override;
  const char* plugin_title() override;
  Theme* new_theme() override;
  Theme* theme = nullptr;  // made here; the host owns it
};
