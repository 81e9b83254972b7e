// The host's theme: registered image sets for the toolkit's buttons, toggles
// and sliders, decoded from a theme's image archive (themearchive.h), and the
// Theme a theme plug-in derives from.
#pragma once

#include "nrv_api.h"
#include "themearchive.h"
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class VFrame;
class KT_ListBoxItem;

// One registration, recorded in order (KT_Theme::get_registrations).
struct NRV_API KT_ThemeRegistration {
  // "image", "image1", "image_set", "image_set_images", "button", "button4"
  // or "toggle".
  std::string kind;
  std::string title;               // "" for an unnamed set
  // Face first for buttons and toggles.  For a frame given, the file it was
  // decoded from by new_image(file), else "".
  std::vector<std::string> files;
  VFrame** images = nullptr;       // the set as returned
  int count = 0;
};

class NRV_API KT_Theme {
 public:
  KT_Theme();
  virtual ~KT_Theme();
  KT_Theme(const KT_Theme&) = delete;
  KT_Theme& operator=(const KT_Theme&) = delete;

  // The images of a button (up, highlighted, down): a null-terminated array.
  // An unknown name gives a generic set when use_default is set, else null.
  VFrame** get_image_set(const char* title, int use_default = 1);
  VFrame* get_image(const char* title, int use_default = 1);
  // Registers n images under title (the theme takes ownership).
  VFrame** new_image_set(const char* title, int n, VFrame** images);
  int has_image_set(const char* title) const;

  // -- the image archive -------------------------------------------------------
  // The theme's archive, kept (not copied) for as long as the theme lives.
  // The table is checked once; a faulty archive is named on standard error
  // and holds no image.  The second form also bounds every record by size.
  void set_data(unsigned char* data);
  void set_data(unsigned char* data, long size);
  const ThemeArchive& get_archive() const { return archive; }
  // The record of a file name (4 length bytes, then the PNG), for VFramePng.
  // An unknown name is named on standard error and gives null.
  unsigned char* get_image_data(const char* name, int use_default = 1);

  // -- registrations (every frame made here is the theme's) -------------------
  // Decodes a file and registers it under title; returns the frame.
  VFrame* new_image(const char* title, const char* file);
  // Decodes a file without registering it (kept until the theme goes).
  VFrame* new_image(const char* file);
  // The second registration form (resource thumbnails): as new_image.
  VFrame* new_image1(const char* title, const char* file);
  // n files decoded in argument order: an unnamed set, or one registered
  // under title.
  VFrame** new_image_set(int n, ...);
  VFrame** new_image_set(const char* title, int n, ...);
  // Registers n frames (VFrame*) the caller made; the theme takes them over.
  VFrame** new_image_set_images(const char* title, int n, ...);
  // Buttons: the face is laid centred over each state image (up,
  // highlighted, down; a fourth state for new_button4) into new frames.
  VFrame** new_button(const char* face, const char* up, const char* hi, const char* dn,
                      const char* title);
  VFrame** new_button(const char* face, VFrame* up, VFrame* hi, VFrame* dn, const char* title);
  VFrame** new_button4(const char* face, const char* up, const char* hi, const char* dn,
                       const char* disabled, const char* title);
  // Toggles: five images in argument order (up, highlighted, on, down,
  // on-highlighted), each with the face laid over it.
  VFrame** new_toggle(const char* face, const char* up, const char* hi, const char* on,
                      const char* dn, const char* onhi, const char* title);
  VFrame** new_toggle(const char* face, VFrame* up, VFrame* hi, VFrame* on, VFrame* dn,
                      VFrame* onhi, const char* title);
  const std::vector<KT_ThemeRegistration>& get_registrations() const { return registrations; }

  // Widget border and colours.
  int widget_border = 2;
  int text_color = 0xdddddd;
  int background_color = 0x333333;
  // The theme the host uses (never null).
  static KT_Theme* get_default();
  // Space between neighbouring widgets in a window.
  int widget_margin = 10;
  // Inset of a window's first widget from its left and top edges.
  int window_margin = 10;
  // The standard frame rates offered in rate pop-up lists, as text
  // ("23.976", "25", "29.97", ...), lowest first; the theme owns the items.
  std::vector<KT_ListBoxItem*> frame_rates;

 protected:
  // Decodes a file of the archive into a new frame the theme keeps; a file
  // that is missing or does not decode gives a 1 x 1 transparent frame.
  VFrame* decode(const char* file);
  // The face over a copy of each state image; registered under title.
  VFrame** compose(const char* kind, const char* title, const char* face,
                   std::vector<VFrame*> states, std::vector<std::string> files);
  VFrame** keep_set(const char* kind, const char* title, std::vector<VFrame*> frames,
                    std::vector<std::string> files);
  // The files of frames given: each one's source when new_image(file) made it.
  std::vector<std::string> files_of(std::initializer_list<const VFrame*> frames) const;

 private:
  std::map<std::string, std::vector<VFrame*>> sets;
  std::vector<VFrame*> generic;
  // Sets replaced by a later registration of their title, and unnamed sets
  // and frames: all alive until the theme goes.
  std::vector<std::vector<VFrame*>> retired;
  std::vector<VFrame*> loose;
  std::map<const VFrame*, std::string> loose_files;  // what each loose frame was decoded from
  std::vector<KT_ThemeRegistration> registrations;
  ThemeArchive archive;
};

// -- the host windows a theme lays out and paints ------------------------------
class MWindow;
class MWindowGUI;
class VWindowGUI;
class CWindowGUI;
class AWindowGUI;
class RecordGUI;
class RecordMonitorGUI;
class BatchRenderGUI;
class KeyFrameWindow;
class LevelWindowGUI;
class TrackCanvas;
class ResourcePixmap;
class Edit;
class PreferencesWindow;
class NewWindow;
class SetFormatWindow;

// The theme of the host's interface.  A theme plug-in derives from it; the
// virtual operations are in one fixed slot order with the host's defaults.
class NRV_API Theme : public KT_Theme {
 public:
  Theme();
  // Deletes about_bg_frame (the theme hands it to the host, which frees it
  // here); the owned overlay frames are the deriving theme's to delete.
  ~Theme() override;

  virtual void initialize();
  virtual void get_mwindow_sizes(MWindowGUI* gui, int w, int h);
  virtual void get_pane_sizes(MWindowGUI* gui, int* view_w, int* view_h, int* pane_w, int* pane_h,
                              int div_x, int div_y, int pane_x, int pane_y, int panes);
  // Lays out the viewer from its window size (host default).
  virtual void get_vwindow_sizes(VWindowGUI* gui);
  virtual void get_cwindow_sizes(CWindowGUI* gui, int cwindow_controls);
  virtual void get_awindow_sizes(AWindowGUI* gui);
  virtual void get_rmonitor_sizes(int do_audio, int do_video, int do_channel, int do_interlace,
                                  int do_avc, int audio_channels);
  virtual void get_recordgui_sizes(RecordGUI* gui, int w, int h);
  virtual void get_batchrender_sizes(BatchRenderGUI* gui, int w, int h);
  virtual void get_plugindialog_sizes();
  virtual void get_keyframedialog_sizes(KeyFrameWindow* gui);
  virtual void get_menueffect_sizes(int use_list);
  virtual void draw_rwindow_bg(RecordGUI* gui);
  virtual void draw_rmonitor_bg(RecordMonitorGUI* gui);
  virtual void draw_awindow_bg(AWindowGUI* gui);
  virtual void draw_cwindow_bg(CWindowGUI* gui);
  virtual void draw_lwindow_bg(LevelWindowGUI* gui);
  virtual void draw_mwindow_bg(MWindowGUI* gui);
  virtual void draw_vwindow_bg(VWindowGUI* gui);
  virtual void draw_resource_bg(TrackCanvas* canvas, ResourcePixmap* pixmap, int color, Edit* edit,
                                int edit_x, int edit_w, int pixmap_x, int x1, int x2, int y1,
                                int y2);
  virtual void get_preferences_sizes();
  virtual void draw_preferences_bg(PreferencesWindow* gui);
  virtual void get_new_sizes(NewWindow* gui);
  virtual void draw_new_bg(NewWindow* gui);
  virtual void draw_setformat_bg(SetFormatWindow* gui);
  virtual void build_menus();
  virtual int get_color_title_bg();

  // Ends the registrations of initialize (counted for tests).
  void flush_images();
  int get_flushes() const { return image_flushes; }

  // -- fields, in declaration order -------------------------------------------
  int theme_color_01 = 0, theme_color_02 = 0, theme_color_03 = 0;
  int theme_size_01 = 0;
  int comp_panel_h = 40, comp_buttons_left_w = 40;  // host
  int theme_color_04 = 0;
  int comp_meter_x = 0, meter_top_offset = 4;  // host
  int theme_color_05 = 0, theme_color_06 = 0;
  int theme_size_02 = 0, theme_size_03 = 0;
  int main_canvas_x = 0, main_canvas_y = 0, main_canvas_w = 0, main_canvas_h = 0;      // host
  int main_timebar_x = 0, main_timebar_y = 0, main_timebar_w = 0, main_timebar_h = 0;  // host
  int main_status_x = 0, main_status_y = 0, main_status_w = 0;                         // host
  int theme_size_04 = 0, theme_size_05 = 0, theme_size_06 = 0, theme_size_07 = 0,
      theme_size_08 = 0, theme_size_09 = 0, theme_size_10 = 0;
  int transport_gap = 0;
  int theme_color_07 = 0, theme_color_08 = 0;
  int theme_size_11 = 0, theme_size_12 = 0, theme_size_13 = 0, theme_size_14 = 0,
      theme_size_15 = 0, theme_size_16 = 0, theme_size_17 = 0;
  int setformat_w = 0, setformat_h = 0;
  int theme_size_18 = 0, theme_size_19 = 0, theme_size_20 = 0, theme_size_21 = 0,
      theme_size_22 = 0;
  int theme_value_01 = 0;
  int theme_color_09 = 0, theme_color_10 = 0;
  int viewer_canvas_x = 0, viewer_canvas_y = 0, viewer_canvas_w = 0, viewer_canvas_h = 0,
      viewer_edit_x = 0, viewer_edit_y = 0, viewer_meter_x = 0, viewer_meter_y = 0,
      viewer_meter_h = 0;
  int viewer_timebar_x = 0, viewer_timebar_y = 0, viewer_timebar_w = 0, viewer_timebar_h = 0,
      viewer_clock_x = 0, viewer_clock_y = 0, viewer_clock_w = 0, viewer_widget_x = 0,
      viewer_transport_x = 0, viewer_transport_y = 0;
  // (widget_margin, the host's spacing, is KT_Theme's)
  int theme_color_11 = 0;
  VFrame* about_bg_frame = nullptr;
  VFrame* camerakeyframe_frame = nullptr;  // owned by the deriving theme
  VFrame* channel_position_frame = nullptr;  // owned by the deriving theme
  VFrame** ff_images = nullptr;
  VFrame** proxy_p_images = nullptr;
  VFrame** proxy_s_images = nullptr;
  VFrame** mask_mode_images = nullptr;
  VFrame** in_images = nullptr;
  VFrame* keyframe_frame = nullptr;  // owned by the deriving theme
  VFrame** label_toggle_images = nullptr;
  VFrame* maskkeyframe_frame = nullptr;  // owned by the deriving theme
  VFrame* modekeyframe_frame = nullptr;  // owned by the deriving theme
  VFrame* hardedge_frame = nullptr;      // owned by the deriving theme
  VFrame** out_images = nullptr;
  VFrame** over_button_images = nullptr;
  VFrame** overwrite_button_images = nullptr;
  VFrame* pankeyframe_frame = nullptr;        // owned by the deriving theme
  VFrame* projectorkeyframe_frame = nullptr;  // owned by the deriving theme
  VFrame** shbtn_images = nullptr;
  VFrame** splice_button_images = nullptr;
  VFrame** statusbar_cancel_images = nullptr;
  VFrame* timebar_view_image = nullptr;
  MWindow* main_window = nullptr;  // host

 private:
  int image_flushes = 0;
};
