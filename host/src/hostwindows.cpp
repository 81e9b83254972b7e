/*
 * Sets up the host's windows, the fixed measures of its panels and a plain default theme. The
 * theme's size methods calculate a layout from a window's size and the panel measures, and leave
 * it in the theme's own fields for the code that places widgets. Theme methods with an empty body
 * leave those fields as they were.
 */
#include "hostwindows.h"
#include "mwindow.h"
#include "theme.h"
#include "vframe.h"
#include <algorithm>

// In the initialiser list mwindow means the parameter, so the base class can use it before the
// member is set. Null selects the fixed size.
MWindowGUI::MWindowGUI(MWindow* mwindow)
    : KT_Window("Program", 0, 0, mwindow ? mwindow->mwindow_w : 1280,
                mwindow ? mwindow->mwindow_h : 720),
      mwindow(mwindow) {}
VWindowGUI::VWindowGUI(MWindow* mwindow)
    : KT_Window("Viewer", 0, 0, mwindow ? mwindow->vwindow_w : 640,
                mwindow ? mwindow->vwindow_h : 480),
      mwindow(mwindow) {}
RecordGUI::RecordGUI(MWindow* mwindow) : KT_Window("Recording", 0, 0, 640, 480), mwindow(mwindow) {}
RecordMonitorGUI::RecordMonitorGUI(MWindow* mwindow)
    : KT_Window("Video In", 0, 0, 640, 480), mwindow(mwindow) {}
PreferencesWindow::PreferencesWindow(MWindow* mwindow)
    : KT_Window("Preferences", 0, 0, 880, 580), mwindow(mwindow) {}
NewWindow::NewWindow(MWindow* mwindow) : KT_Window("New Project", 0, 0, 640, 560), mwindow(mwindow) {}
SetFormatWindow::SetFormatWindow(MWindow* mwindow)
    : KT_Window("Set Format", 0, 0, 640, 560), mwindow(mwindow) {}

int KT_ScrollBar::span[2] = {17, 17};
// Any orientation other than 0 uses the second entry.
int KT_ScrollBar::get_span(int orientation) { return span[orientation ? 1 : 0]; }
int EditPanel::width = 480, EditPanel::height = 32;
int EditPanel::calculate_w(MWindow*, int, int) { return width; }
int EditPanel::calculate_h(MWindow*) { return height; }
int PlayTransport::width = 300;
int PlayTransport::get_transport_width(MWindow*) { return width; }
int MeterPanel::per_channel = 12;
// Two channels take 24 pixels. The count is held between 0 and 64, so the width never exceeds 768
// at the default 12 per channel; hidden meters take none.
int MeterPanel::get_meters_width(Theme*, int meter_count, int visible) {
  if (!visible) return 0;
  return per_channel * std::clamp(meter_count, 0, 64);
}

// -- Theme: the host's defaults --------------------------------------------------

Theme::Theme() {}
// The theme owns this frame; deleting it while null does nothing.
Theme::~Theme() { delete about_bg_frame; }

void Theme::initialize() {}
// Time bar on top, status line at the bottom, canvas between them. The canvas height comes last
// because it needs the other two: with h = 720 the status line starts at 696 and the canvas at 24,
// which leaves 672.
void Theme::get_mwindow_sizes(MWindowGUI*, int w, int h) {
  main_timebar_x = 0, main_timebar_y = 0, main_timebar_w = w, main_timebar_h = 24;
  main_canvas_x = 0, main_canvas_y = main_timebar_h, main_canvas_w = w;
  main_status_x = 0, main_status_w = w, main_status_y = std::max(0, h - 24);
  main_canvas_h = std::max(0, main_status_y - main_canvas_y);
}
void Theme::get_pane_sizes(MWindowGUI*, int* view_w, int* view_h, int* pane_w, int* pane_h,
                           int div_x, int div_y, int, int, int) {
  // Each output may be null and is then skipped; a negative divider position counts as 0.
  if (view_w) *view_w = std::max(0, div_x);
  if (view_h) *view_h = std::max(0, div_y);
  if (pane_w) *pane_w = std::max(0, div_x);
  if (pane_h) *pane_h = std::max(0, div_y);
}
// Without a main window there is no meter, so a 640 by 480 viewer gets a canvas of 640 by 432, the
// time bar at 432 and the edit panel at 448. Two visible meter channels would move the meter to
// 616 and narrow the canvas to that width.
void Theme::get_vwindow_sizes(VWindowGUI* gui) {
  const int w = gui ? gui->get_w() : 640, h = gui ? gui->get_h() : 480;
  const int meters =
      main_window ? MeterPanel::get_meters_width(this, main_window->meter_channels,
                                                 main_window->vwindow_meter)
                  : 0;
  const int edit_h = EditPanel::calculate_h(main_window);
  viewer_meter_x = w - meters, viewer_meter_y = 0, viewer_meter_h = h - edit_h;
  viewer_canvas_x = 0, viewer_canvas_y = 0;
  // The canvas ends where the meter begins, so viewer_meter_x must be set before this; the time
  // bar then copies the canvas width.
  viewer_canvas_w = std::max(0, viewer_meter_x);
  viewer_timebar_h = 16;
  viewer_canvas_h = std::max(0, h - edit_h - viewer_timebar_h);
  viewer_timebar_x = 0, viewer_timebar_y = viewer_canvas_h, viewer_timebar_w = viewer_canvas_w;
  viewer_edit_x = 0, viewer_edit_y = h - edit_h;
  viewer_transport_x = 0, viewer_transport_y = viewer_edit_y;
  // The transport, the clock and the widgets stand in one row, each placed from the end of the one
  // before it.
  viewer_clock_x = PlayTransport::get_transport_width(main_window) + transport_gap;
  viewer_clock_y = viewer_edit_y, viewer_clock_w = 100;
  viewer_widget_x = viewer_clock_x + viewer_clock_w + widget_margin;
}
void Theme::get_cwindow_sizes(CWindowGUI*, int) {}
void Theme::get_awindow_sizes(AWindowGUI*) {}
void Theme::get_rmonitor_sizes(int, int, int, int, int, int) {}
void Theme::get_recordgui_sizes(RecordGUI*, int, int) {}
void Theme::get_batchrender_sizes(BatchRenderGUI*, int, int) {}
void Theme::get_plugindialog_sizes() {}
void Theme::get_keyframedialog_sizes(KeyFrameWindow*) {}
void Theme::get_menueffect_sizes(int) {}
void Theme::draw_rwindow_bg(RecordGUI*) {}
void Theme::draw_rmonitor_bg(RecordMonitorGUI*) {}
void Theme::draw_awindow_bg(AWindowGUI*) {}
// Fills the whole window with the background colour; a null window is ignored.
void Theme::draw_cwindow_bg(CWindowGUI* gui) {
  if (!gui) return;
  gui->set_color(background_color);
  gui->draw_box(0, 0, gui->get_w(), gui->get_h(), nullptr);
}
void Theme::draw_lwindow_bg(LevelWindowGUI*) {}
void Theme::draw_mwindow_bg(MWindowGUI* gui) {
  if (!gui) return;
  gui->set_color(background_color);
  gui->draw_box(0, 0, gui->get_w(), gui->get_h(), nullptr);
}
void Theme::draw_vwindow_bg(VWindowGUI*) {}
void Theme::draw_resource_bg(TrackCanvas*, ResourcePixmap*, int, Edit*, int, int, int, int, int,
                             int, int) {}
void Theme::get_preferences_sizes() {}
void Theme::draw_preferences_bg(PreferencesWindow*) {}
void Theme::get_new_sizes(NewWindow*) {}
void Theme::draw_new_bg(NewWindow*) {}
void Theme::draw_setformat_bg(SetFormatWindow*) {}
void Theme::build_menus() {}
int Theme::get_color_title_bg() { return background_color; }
// Only counts the calls; no image is released here.
void Theme::flush_images() { image_flushes++; }
