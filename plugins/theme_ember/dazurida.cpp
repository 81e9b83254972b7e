/*
 * Supplies the Dazurida theme as a plug-in: a client object makes the theme and hands it the
 * archive linked into the binary, and the theme then fills the toolkit's resources and its own
 * fields from constant tables. Initialization goes through the shared themeframe code, which
 * receives the tables and a callback that builds the background data and the overlays. The
 * painters forward to that shared code or draw nothing. The viewer layout is computed here from
 * the main window's sizes and from registered images, so initialize must have run before it.
 */
#include "dazurida.h"

#include "hostwindows.h"
#include "mwindow.h"
#include "saturate.h"
#include "themeframe.h"
#include "themesteps.h"
#include "toolkit.h"

// Declared without a length, so only its address is usable here. The archive describes its own
// extent: it begins with the size of its name table, and each picture's record carries its length.
extern "C" unsigned char _binary_theme_ember_data_start[];

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new DAZURIDATHEMEMain(server);
}

DAZURIDATHEMEMain::DAZURIDATHEMEMain(PluginServer* server) : PluginTClient(server) {}
DAZURIDATHEMEMain::~DAZURIDATHEMEMain() {}
const char* DAZURIDATHEMEMain::plugin_title() { return "Dazurida"; }

// The archive has to be set before the theme is initialized, because the registrations take their
// pictures from it. The member keeps the same pointer that is returned, which is why the
// destructor must not delete it.
Theme* DAZURIDATHEMEMain::new_theme() {
  theme = new DAZURIDATHEME;
  theme->set_data(_binary_theme_ember_data_start);
  return theme;
}

namespace {

using themeframe::Value;
using R = KT_Resources;
using T = Theme;
constexpr Value::Scale X = Value::X, Y = Value::Y;

// Each row sets one int through a pointer to a member of either the toolkit's resources or the
// theme. A row with a scale is multiplied by that axis's factor and truncated: res_size_02 is 15,
// so an x scale of 1.25 gives 18.75 and stores 18. A row without one, such as a colour, is stored
// as written.
const Value values[] = {
    // the toolkit's resources
    {.res = &R::res_color_01, .value = 0x31363b},
    {.res = &R::res_color_02, .value = 0xaaff00},
    {.res = &R::res_color_03, .value = 0xaaaaff},
    {.res = &R::text_color, .value = 0xeff0f1},
    {.res = &R::res_color_04, .value = 0x31363b},
    {.res = &R::res_color_05, .value = 0x3daee9},
    {.res = &R::res_color_06, .value = 0xff0000},
    {.res = &R::res_color_07, .value = 0xff0000},
    {.res = &R::res_color_08, .value = 0xff0000},
    {.res = &R::res_size_01, .value = 96, .scale = X},
    {.res = &R::res_color_09, .value = 0xffffff},
    {.res = &R::res_color_10, .value = 0xffffff},
    {.res = &R::res_size_02, .value = 15, .scale = X},
    {.res = &R::res_size_03, .value = 15, .scale = X},
    {.res = &R::res_color_11, .value = 0xffffff},
    {.res = &R::res_color_13, .value = 0x000000},
    {.res = &R::res_value_01, .value = 750},
    {.res = &R::res_value_02, .value = 1500},
    {.res = &R::res_color_14, .value = 0xfffdee},
    {.res = &R::res_color_15, .value = 0xeff0f1},
    {.res = &R::res_color_16, .value = 0xeff0f1},
    {.res = &R::res_color_17, .value = 0x7f8c8d},
    {.res = &R::res_color_18, .value = 0x232629},
    {.res = &R::res_color_19, .value = 0xf67400},
    {.res = &R::res_color_20, .value = 0x232629},
    {.res = &R::res_color_21, .value = 0xda4453},
    {.res = &R::res_color_22, .value = 0x232629},
    {.res = &R::res_color_23, .value = 0xf67400},
    {.res = &R::res_color_24, .value = 0x7f8c8d},
    {.res = &R::res_color_25, .value = 0x3daee9},
    {.res = &R::res_color_26, .value = 0x2980b9},
    {.res = &R::res_size_04, .value = 20, .scale = X},
    {.res = &R::res_size_05, .value = 15, .scale = X},
    {.res = &R::res_color_27, .value = 0xfffdee},
    {.res = &R::res_size_06, .value = 15, .scale = X},
    {.res = &R::res_color_28, .value = 0x7f8c8d},
    {.res = &R::res_color_29, .value = 0x3daee9},
    {.res = &R::res_color_30, .value = 0x232629},
    {.res = &R::res_color_31, .value = 0x3daee9},
    {.res = &R::res_color_32, .value = 0x232629},
    {.res = &R::res_color_33, .value = 0x7f8c8d},
    {.res = &R::res_color_34, .value = 0x3daee9},
    {.res = &R::res_color_35, .value = 0x3daee9},
    {.res = &R::res_color_36, .value = 0x232629},
    {.res = &R::res_color_37, .value = 0xeff0f1},
    {.res = &R::res_size_07, .value = 20, .scale = X},
    {.res = &R::res_color_38, .value = 0xfffdee},
    {.res = &R::res_value_03, .value = 1},
    {.res = &R::res_color_39, .value = 0xeff0f1},
    {.res = &R::res_size_08, .value = 28, .scale = X},
    {.res = &R::res_size_09, .value = 130, .scale = Y},
    {.res = &R::res_color_41, .value = 0xffcc00},
    {.res = &R::res_color_42, .value = 0xffffff},
    // the theme's own
    {.theme = &T::theme_color_02, .value = 0x000000},
    {.theme = &T::theme_color_03, .value = 0xfffdee},
    {.theme = &T::theme_size_01, .value = 20, .scale = Y},
    {.theme = &T::theme_color_04, .value = 0xfce16f},
    {.theme = &T::theme_color_05, .value = 0xffffff},
    {.theme = &T::theme_color_06, .value = 0x3daee9},
    {.theme = &T::theme_size_03, .value = 10, .scale = X},
    {.theme = &T::theme_size_04, .value = 0},
    {.theme = &T::theme_size_05, .value = 5, .scale = Y},
    {.theme = &T::theme_size_06, .value = 0},
    {.theme = &T::theme_size_07, .value = 5, .scale = X},
    {.theme = &T::theme_size_08, .value = 10, .scale = Y},
    {.theme = &T::theme_size_09, .value = 5, .scale = X},
    {.theme = &T::theme_size_10, .value = 0},
    {.theme = &T::transport_gap, .value = 10, .scale = X},
    {.theme = &T::theme_color_07, .value = 0xa7fd6f},
    {.theme = &T::theme_color_08, .value = 0xfce16f},
    {.theme = &T::theme_size_11, .value = 15, .scale = X},
    {.theme = &T::theme_size_12, .value = 110, .scale = X},
    {.theme = &T::theme_size_13, .value = 315, .scale = X},
    {.theme = &T::theme_size_14, .value = 425, .scale = X},
    {.theme = &T::theme_size_15, .value = 20, .scale = Y},
    {.theme = &T::theme_size_16, .value = 85, .scale = Y},
    {.theme = &T::theme_size_17, .value = 125, .scale = Y},
    {.theme = &T::theme_size_18, .value = 30, .scale = Y},
    {.theme = &T::theme_size_19, .value = 25, .scale = X},
    {.theme = &T::theme_size_20, .value = 242, .scale = Y},
    {.theme = &T::theme_size_21, .value = 250, .scale = X},
    {.theme = &T::theme_size_22, .value = 250, .scale = Y},
    {.theme = &T::theme_value_01, .value = 2},
    {.theme = &T::theme_color_09, .value = 0x000000},
    {.theme = &T::theme_color_10, .value = 0xffcc00},
    {.theme = &T::theme_color_11, .value = 0xa7fd6f},
};

// The copies need the values in place first, because each takes what its source field holds by
// then: text_color becomes 0xeff0f1, then res_color_40 receives it. Changing the source's row
// above therefore changes the copy too.
const themeframe::Copy copies[] = {
    {.res = &R::res_color_12, .from = &R::res_color_16},
    {.theme = &T::theme_color_01, .from = &R::res_color_16},
    {.res = &R::res_color_40, .from = &R::text_color},
};

// The counts are taken from the arrays, so a row can be added to either table without another
// edit.
const themeframe::Tables tables = {.differences = 0,
                                   .values = values,
                                   .value_count = std::size(values),
                                   .copies = copies,
                                   .copy_count = std::size(copies)};

}  // namespace

DAZURIDATHEME::DAZURIDATHEME() {}
DAZURIDATHEME::~DAZURIDATHEME() { themeframe::delete_owned_frames(this); }

// May run more than once: each run registers everything anew and sets the fields again from the
// current scale factors. The lambda is created inside a member so that the shared code can reach
// the two private builders through it.
void DAZURIDATHEME::initialize() {
  themeframe::initialize(this, tables, [this] {
    build_bg_data();
    build_overlays();
  });
}

void DAZURIDATHEME::build_bg_data() { themeframe::build_bg_data(this); }
void DAZURIDATHEME::build_overlays() { themeframe::build_overlays(this); }

// Works from the main window and ignores the viewer passed in. The meters' position is settled
// first, because the choice between one row and two and the time bar's width both depend on it.
// Without a main window the figures are 640 by 480 with two meter channels shown.
void DAZURIDATHEME::get_vwindow_sizes(VWindowGUI*) {
  const double xs = KT_WindowBase::get_resources()->x_scale;
  const double ys = KT_WindowBase::get_resources()->y_scale;
  const int m = widget_margin;
  const int vw = main_window ? main_window->vwindow_w : 640;
  const int vh = main_window ? main_window->vwindow_h : 480;
  const int channels = main_window ? main_window->meter_channels : 2;
  const int meters_on = main_window ? main_window->vwindow_meter : 1;
  const int edit_w = EditPanel::calculate_w(main_window, 0, 12);
  const int transport_w = PlayTransport::get_transport_width(main_window) + transport_gap;
  viewer_timebar_h = kt_ys(16);
  const int gap_a = kt_xs(30);
  viewer_clock_w = kt_xs(140);
  const int gap_b = kt_xs(15);
  viewer_meter_y = m;
  viewer_meter_h = vh - meter_top_offset - m;
  if (meters_on) {
    viewer_meter_x = vw - MeterPanel::get_meters_width(this, channels, meters_on);
    viewer_canvas_w = viewer_meter_x - m;
  } else {
    viewer_meter_x = vw + m;  // beyond the window's right edge
    viewer_canvas_w = vw;
  }
  viewer_canvas_x = 0;
  viewer_canvas_y = 0;
  // The sum is compared with the meters' left edge, so controls that fit exactly still take one
  // row. With the meters off that edge lies one margin beyond the window, which lets a slightly
  // wider sum pass.
  const int needed = edit_w + 2 * m + transport_w + m + viewer_clock_w + gap_a + gap_b;
  if (needed <= viewer_meter_x) {
    // One row: transport, edit panel, a control and the clock side by side.
    const int edit_h = EditPanel::calculate_h(main_window);
    viewer_transport_x = m;
    viewer_edit_x = transport_w + 2 * m;
    viewer_widget_x = viewer_edit_x + edit_w + gap_a;
    viewer_clock_x = viewer_widget_x + gap_b;
    viewer_transport_y = viewer_edit_y = vh - m - edit_h;
    // The clock sits one margin lower than the transport and the edit panel.
    viewer_clock_y = vh - edit_h;
    viewer_canvas_h = vh - (2 * m + viewer_timebar_h + edit_h);
  } else {
    // Two rows: the edit panel and the clock under the time bar, the
    // transport on the bottom line.
    const int bh = get_image("vbuttons_left", 1)->get_h();
    viewer_edit_x = m;
    viewer_edit_y = vh - bh + viewer_timebar_h + m;
    viewer_transport_x = m;
    // Index 0 is the toggle's first state image, whose height places the bottom line. This image
    // and the strip above must be registered by now.
    viewer_transport_y = vh - get_image_set("autokeyframe", 1)[0]->get_h() - m;
    viewer_widget_x = kt_xs(280);
    // The offset is scaled, the edit panel's position added and the sum truncated: at an x scale
    // of 1.25 with a margin of 10, 85 becomes 106.25 and the clock goes to 116.
    viewer_clock_x = truncate_to_int(85 * xs + viewer_edit_x);
    viewer_clock_y = truncate_to_int(28 * ys + viewer_edit_y);
    viewer_canvas_h = vh - bh;
  }
  viewer_timebar_x = 0;
  // In both layouts the time bar begins where the canvas ends, so it needs the height just chosen.
  viewer_timebar_y = viewer_canvas_y + viewer_canvas_h;
  viewer_timebar_w = viewer_meter_x - m;
}

// With false the shared painter draws the canvas box and the time bar strip and leaves the status
// bar unpainted.
void DAZURIDATHEME::draw_mwindow_bg(MWindowGUI* gui) {
  themeframe::draw_mwindow_bg(this, gui, false);
}
void DAZURIDATHEME::draw_cwindow_bg(CWindowGUI* gui) { themeframe::draw_cwindow_bg(this, gui); }
// An image drawn this way keeps its own size at the window's origin, and its title must be one the
// theme registers.
void DAZURIDATHEME::draw_preferences_bg(PreferencesWindow* gui) {
  themeframe::draw_background(this, gui, "preferences_bg");
}
void DAZURIDATHEME::draw_new_bg(NewWindow* gui) { themeframe::draw_background(this, gui, "new_bg"); }
void DAZURIDATHEME::draw_setformat_bg(SetFormatWindow* gui) {
  themeframe::draw_background(this, gui, "setformat_bg");
}
// The record window, its monitor and the viewer take no background.
void DAZURIDATHEME::draw_rwindow_bg(RecordGUI*) {}
void DAZURIDATHEME::draw_rmonitor_bg(RecordMonitorGUI*) {}
void DAZURIDATHEME::draw_vwindow_bg(VWindowGUI*) {}
