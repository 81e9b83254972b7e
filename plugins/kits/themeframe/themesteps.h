// The registrations, values and painters the two full themes share, as
// tables: each theme describes itself by its value tables and the few
// registrations it does differently (Differences), and runs the one
// initialize below.  The theme classes stay the themes' own.
#pragma once

#include <cstddef>
#include <functional>

#include "hostwindows.h"
#include "theme.h"
#include "toolkit.h"

namespace themeframe {

// What a theme does otherwise than the Dazurida theme.
enum Differences {
  NO_ABOUT_AND_ICONS = 1 << 0,  // no about background, no window icons
  NO_FILE_SIZE = 1 << 1,        // no file_size_images
  NO_MODES = 1 << 2,            // no "mode_popup", no seven mode images
  NO_MIXPATCH = 1 << 3,         // no "mixpatch_data"
  NO_VBUTTONS_RIGHT = 1 << 4,   // no "vbuttons_right"
  SHARED_PATCHES = 1 << 5,      // play and record patches on the patch_* states
  KEYFRAME_STATES = 1 << 6,     // "keyframe_button" on keyframe_up/hi/dn
  GLYPHS = 1 << 7,              // the 20-glyph set into glyph_images
  SLICE_TITLE = 1 << 8,         // "slicebutton" in place of "splicebutton"
};

// One value written in initialize: a design size or colour into a field of
// the toolkit's resources or of the theme.  X and Y sizes are the design
// size at that scale factor, truncated.
struct Value {
  enum Scale { ONE, X, Y };
  int KT_Resources::*res = nullptr;
  int Theme::*theme = nullptr;
  int value = 0;
  Scale scale = ONE;
};

// A field that takes the value of a resources field once that is written.
struct Copy {
  int KT_Resources::*res = nullptr;
  int Theme::*theme = nullptr;
  int KT_Resources::*from = nullptr;
};

struct Tables {
  int differences = 0;
  const Value* values = nullptr;
  size_t value_count = 0;
  const Copy* copies = nullptr;
  size_t copy_count = 0;
  // Written after Theme::flush_images, in this order.
  const Value* late = nullptr;
  size_t late_count = 0;
};

// Every step of a theme's initialize: the resources, the about background
// and window icons (unless told otherwise), the values, the registrations
// before the theme's frames, then build (the theme's build_bg_data and
// build_overlays), the registrations after them, flush_images and the late
// values.  Can run again: every value and registration is made anew.
void initialize(Theme* theme, const Tables& tables, const std::function<void()>& build);

// The frames of build_bg_data and build_overlays (channel_position_frame,
// then the seven overlay frames), each one set before deleted first, and
// the registrations of build_bg_data.
void build_bg_data(Theme* theme);
void build_overlays(Theme* theme);

// The main window: the canvas below the time bar black (without the two
// scroll bars), the time bar strip; with status_bar also the status bar box
// of the window's full width and its strip.
void draw_mwindow_bg(Theme* theme, MWindowGUI* gui, bool status_bar);
// The compositor: the tool panel, the two button strips and, with meters
// on, the meter column's background (without, the right strip reaches 100
// scaled pixels further).
void draw_cwindow_bg(Theme* theme, CWindowGUI* gui);
// The whole image registered under title at the window's origin.
void draw_background(Theme* theme, KT_WindowBase* gui, const char* title);

}  // namespace themeframe
