/*
 * Builds a theme that is mostly data: tables of colours and sizes, plus difference flags, that the
 * themeframe functions apply. The host calls new_plugin for a client and new_theme for a theme
 * that already has its embedded picture archive. initialize passes the tables on with a callback
 * that builds the backgrounds and then the overlays. The draw methods hold no state and forward to
 * shared painters, except three that paint nothing.
 */
#include "raz.h"

#include "hostwindows.h"
#include "themeframe.h"
#include "themesteps.h"
#include "toolkit.h"

// The archive is linked into the plug-in as raw bytes. The array has no bound here, so sizeof
// cannot give its length and only the start address is passed on.
extern "C" unsigned char _binary_theme_harbor_data_start[];

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new RAZMain(server); }

RAZMain::RAZMain(PluginServer* server) : PluginTClient(server) {}
RAZMain::~RAZMain() {}
const char* RAZMain::plugin_title() { return "R.A.Z."; }

// The archive is set before the theme is handed out, so a later initialize can find its pictures.
// The client keeps the returned pointer too, but its destructor leaves it alone because the host
// owns the theme.
Theme* RAZMain::new_theme() {
  theme = new RAZ;
  theme->set_data(_binary_theme_harbor_data_start);
  return theme;
}

namespace {

using themeframe::Value;
using R = KT_Resources;
using T = Theme;
// Short names for the two scales a row can carry. Rows for colours, plain values and sizes of 0
// leave the scale out, and it then takes the member's default.
constexpr Value::Scale X = Value::X, Y = Value::Y;

// The fields not named here keep the host's values.
const Value values[] = {
    // the toolkit's resources
    {.res = &R::res_color_01, .value = 0x484848},
    {.res = &R::res_color_02, .value = 0x484848},
    {.res = &R::res_color_03, .value = 0x484848},
    {.res = &R::text_color, .value = 0xbfbfbf},
    {.res = &R::res_color_04, .value = 0xababab},
    {.res = &R::res_color_05, .value = 0x6f6f6f},
    {.res = &R::res_color_06, .value = 0x4b4b4b},
    {.res = &R::res_color_07, .value = 0x4b4b4b},
    {.res = &R::res_color_08, .value = 0x202020},
    {.res = &R::res_size_01, .value = 96, .scale = X},
    {.res = &R::res_color_09, .value = 0xbfbfbf},
    {.res = &R::res_color_10, .value = 0xbfbfbf},
    {.res = &R::res_size_02, .value = 15, .scale = X},
    {.res = &R::res_size_03, .value = 20, .scale = X},
    {.res = &R::res_color_11, .value = 0xbfbfbf},
    {.res = &R::res_color_13, .value = 0xffffff},
    {.res = &R::res_color_16, .value = 0xbfbfbf},
    {.res = &R::res_color_17, .value = 0x202020},
    {.res = &R::res_color_18, .value = 0x373737},
    {.res = &R::res_color_20, .value = 0x373737},
    {.res = &R::res_color_21, .value = 0xaf0000},
    {.res = &R::res_color_22, .value = 0x373737},
    {.res = &R::res_color_24, .value = 0x969696},
    {.res = &R::res_color_26, .value = 0x707070},
    {.res = &R::res_size_04, .value = 30, .scale = X},
    {.res = &R::res_size_05, .value = 20, .scale = X},
    {.res = &R::res_color_27, .value = 0xbfbfbf},
    {.res = &R::res_size_06, .value = 20, .scale = X},
    {.res = &R::res_color_28, .value = 0x1a1a1a},
    {.res = &R::res_color_30, .value = 0x373737},
    {.res = &R::res_color_32, .value = 0x373737},
    {.res = &R::res_color_33, .value = 0x646464},
    {.res = &R::res_color_35, .value = 0x505050},
    {.res = &R::res_color_36, .value = 0x373737},
    {.res = &R::res_color_37, .value = 0xbfbfbf},
    {.res = &R::res_size_07, .value = 20, .scale = X},
    {.res = &R::res_color_38, .value = 0xffffff},
    {.res = &R::res_value_03, .value = 1},
    {.res = &R::res_size_09, .value = 130, .scale = Y},
    {.res = &R::res_color_41, .value = 0xa0a0ff},
    {.res = &R::res_color_42, .value = 0xbfbfbf},
    // the theme's own
    {.theme = &T::theme_color_02, .value = 0x00ff00},
    {.theme = &T::theme_size_01, .value = 20, .scale = Y},
    {.theme = &T::theme_size_03, .value = 16, .scale = X},
    {.theme = &T::theme_size_04, .value = 0},
    {.theme = &T::theme_size_05, .value = 5, .scale = Y},
    {.theme = &T::theme_size_06, .value = 0},
    {.theme = &T::theme_size_07, .value = 5, .scale = X},
    {.theme = &T::theme_size_08, .value = 10, .scale = Y},
    {.theme = &T::theme_size_09, .value = 5, .scale = X},
    {.theme = &T::theme_size_10, .value = 0},
    {.theme = &T::transport_gap, .value = 16, .scale = X},
    {.theme = &T::theme_size_11, .value = 15, .scale = X},
    {.theme = &T::theme_size_12, .value = 100, .scale = X},
    {.theme = &T::theme_size_13, .value = 315, .scale = X},
    {.theme = &T::theme_size_14, .value = 415, .scale = X},
    {.theme = &T::theme_size_15, .value = 20, .scale = Y},
    {.theme = &T::theme_size_16, .value = 85, .scale = Y},
    {.theme = &T::theme_size_17, .value = 125, .scale = Y},
    {.theme = &T::theme_size_18, .value = 30, .scale = X},
    {.theme = &T::theme_size_19, .value = 25, .scale = X},
    {.theme = &T::theme_size_20, .value = 242, .scale = Y},
    {.theme = &T::theme_size_21, .value = 250, .scale = X},
    {.theme = &T::theme_size_22, .value = 250, .scale = Y},
};

// These fields take their value from another resource instead of a number. Both sources have a row
// in values, 0xbfbfbf each, and none of the four targets does, so copying after those rows gives
// 0xbfbfbf in all four.
const themeframe::Copy copies[] = {
    {.res = &R::res_color_12, .from = &R::res_color_16},
    {.theme = &T::theme_color_01, .from = &R::res_color_16},
    {.res = &R::res_color_39, .from = &R::res_color_16},
    {.res = &R::res_color_40, .from = &R::text_color},
};

// Written once every image is registered and flushed.
const Value late[] = {
    {.theme = &T::theme_color_04, .value = 0xffff00},
    {.theme = &T::theme_value_01, .value = 0x8002},
    {.theme = &T::theme_color_09, .value = 0xbfbfbf},
    {.theme = &T::theme_color_07, .value = 0xffff00},
    {.theme = &T::theme_color_08, .value = 0xff0000},
    {.res = &R::res_size_08, .value = 28, .scale = X},
    {.theme = &T::theme_color_10, .value = 0xffff00},
};

// The flags are or'ed into one value and the counts come from std::size, so a row added to a table
// needs no other edit. The arrays must live as long as this bundle, which their namespace scope
// ensures.
const themeframe::Tables tables = {
    .differences = themeframe::NO_ABOUT_AND_ICONS | themeframe::NO_FILE_SIZE |
                   themeframe::NO_MODES | themeframe::NO_MIXPATCH |
                   themeframe::NO_VBUTTONS_RIGHT | themeframe::SHARED_PATCHES |
                   themeframe::KEYFRAME_STATES | themeframe::GLYPHS | themeframe::SLICE_TITLE,
    .values = values,
    .value_count = std::size(values),
    .copies = copies,
    .copy_count = std::size(copies),
    .late = late,
    .late_count = std::size(late)};

}  // namespace

RAZ::RAZ() {}
// This body runs before Theme's destructor, so the base part of the object is still whole while
// the helper releases the frames.
RAZ::~RAZ() { themeframe::delete_owned_frames(this); }

void RAZ::initialize() {
  // The build steps are private members, so they travel in a lambda that captures this, and the
  // shared code can run them without access of its own.
  themeframe::initialize(this, tables, [this] {
    build_bg_data();
    build_overlays();
  });
}

void RAZ::build_bg_data() { themeframe::build_bg_data(this); }
void RAZ::build_overlays() { themeframe::build_overlays(this); }

void RAZ::draw_mwindow_bg(MWindowGUI* gui) { themeframe::draw_mwindow_bg(this, gui, true); }
void RAZ::draw_cwindow_bg(CWindowGUI* gui) { themeframe::draw_cwindow_bg(this, gui); }
void RAZ::draw_preferences_bg(PreferencesWindow* gui) {
  themeframe::draw_background(this, gui, "preferences_bg");
}
void RAZ::draw_new_bg(NewWindow* gui) { themeframe::draw_background(this, gui, "new_bg"); }
void RAZ::draw_setformat_bg(SetFormatWindow* gui) {
  themeframe::draw_background(this, gui, "setformat_bg");
}
// The record window, its monitor and the viewer take no background.
void RAZ::draw_rwindow_bg(RecordGUI*) {}
// The empty body has an effect: it overrides Theme's version, which therefore does not run for
// this window.
void RAZ::draw_rmonitor_bg(RecordMonitorGUI*) {}
void RAZ::draw_vwindow_bg(VWindowGUI*) {}
