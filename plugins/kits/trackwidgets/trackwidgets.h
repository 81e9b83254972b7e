// The widgets of the trackers' parameter windows, written once over the
// client (P) and the window that holds them (W).
//
// Each widget is bound to one field of its client's configuration: it shows
// the field when built, writes it when the user changes the widget and then
// calls the client's send_configure_change(); handle_event always answers 1.
// The client's update_gui writes the widgets back under the window's lock.
//
// The window class tells the widgets what differs between trackers:
//   W::menu_margin        pixels (design size) added to a menu's widest item
//   W::has_frame_current  whether the window has a "Get current" button
//                         (member frame_current) that the tracked-object
//                         radio group enables with the frame-number box.
// The widgets reach these members of the window: track_single,
// track_previous, previous_same_block, track_frame_number, and, where the
// widget pairs with them, the text boxes and knobs named below.
//
// Number entry: a text gives its leading base-10 integer or its leading
// decimal number, 0 when it starts with none.  An integer too large for its
// field is held to the field's range; a decimal that is no finite number
// ("nan", "inf", 1e999) is ignored, the field and the paired widget keep
// their values.
#pragma once

#include "language.h"
#include "pluginclient.h"
#include "popupmenu.h"
#include "pot.h"
#include "toolkit.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace trackwidgets {

// -- number entry ---------------------------------------------------------------

// The leading base-10 integer of text, held to the range of int64 (0 without
// one).
inline int64_t leading_int64(const char* text) {
  if (!text) return 0;
  errno = 0;
  const long long v = strtoll(text, nullptr, 10);  // saturates at the limits
  return (int64_t)v;
}

// The same held to the range of int.
inline int leading_int(const char* text) {
  const int64_t v = leading_int64(text);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

// The leading decimal number of text into *out (0 without one); false, and
// *out untouched, when the number is no finite value.
inline bool leading_number(const char* text, double* out) {
  if (!text) {
    *out = 0;
    return true;
  }
  const double v = strtod(text, nullptr);
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A double as a float, held to the range of float.
inline float to_float(double v) {
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return (float)v;
}

// The width of a menu: its widest item in the medium font plus margin pixels
// at the horizontal scale.
inline int menu_width(const char* const* items, int count, double margin) {
  int widest = 0;
  for (int i = 0; i < count; i++) {
    const int w = KT_WindowBase::get_text_width(MEDIUMFONT, _(items[i]));
    if (w > widest) widest = w;
  }
  return (int)(widest + margin * KT_WindowBase::get_resources()->x_scale);
}

// -- shared bases ------------------------------------------------------------------

// A check box bound to an int field.
template <class P>
class FieldCheck : public KT_CheckBox {
 public:
  FieldCheck(P* plugin, int x, int y, int* output, const char* label)
      : KT_CheckBox(x, y, *output, label, MEDIUMFONT, -1), plugin(plugin), output(output) {}
  int handle_event() override {
    *output = get_value();
    plugin->send_configure_change();
    return 1;
  }
  P* plugin;
  int* output;
};

// An integer knob bound to an int field.
template <class P>
class FieldPot : public KT_IPot {
 public:
  FieldPot(P* plugin, int x, int y, int* output, int minimum, int maximum)
      : KT_IPot(x, y, *output, minimum, maximum), plugin(plugin), output(output) {}
  int handle_event() override {
    int64 v = get_value();
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *output = (int)v;
    plugin->send_configure_change();
    return 1;
  }
  P* plugin;
  int* output;
};

// A float knob and a text box showing the same double field.  With clamp the
// value is held to 0 .. 100 wherever it comes from; without it only the knob
// keeps to its range and the box stores what was typed.
template <class P, class W>
class PairedKnob : public KT_FPot {
 public:
  using Pair = KT_TextBox* (*)(W* gui, int point);
  PairedKnob(P* plugin, W* gui, int x, int y, double* field, Pair pair, int point, int clamp)
      : KT_FPot(x, y, to_float(*field), 0.0f, 100.0f),
        gui(gui), plugin(plugin), field(field), pair(pair), point(point), clamp(clamp) {}
  int handle_event() override {
    float v = get_value();
    if (clamp) v = v < 0 ? 0 : v > 100 ? 100 : v;
    *field = v;
    if (KT_TextBox* box = pair(gui, point)) box->update(v);
    plugin->send_configure_change();
    return 1;
  }
  W* gui;
  P* plugin;
  double* field;
  Pair pair;
  int point;
  int clamp;
};

template <class P, class W>
class PairedText : public KT_TextBox {
 public:
  using Pair = KT_FPot* (*)(W* gui, int point);
  PairedText(P* plugin, W* gui, int x, int y, double* field, Pair pair, int point, int clamp)
      : KT_TextBox(x, y, kt_xs(75), 1, to_float(*field), 1, MEDIUMFONT, 4),
        gui(gui), plugin(plugin), field(field), pair(pair), point(point), clamp(clamp) {
    set_precision(4);
  }
  int handle_event() override {
    double v;
    if (!leading_number(get_text(), &v)) return 1;
    if (clamp) {
      v = v < 0 ? 0 : v > 100 ? 100 : v;
      v = (float)v;
    }
    *field = v;
    if (KT_FPot* knob = pair(gui, point)) knob->update(to_float(v));
    plugin->send_configure_change();
    return 1;
  }
  W* gui;
  P* plugin;
  double* field;
  Pair pair;
  int point;
  int clamp;
};

// A pop-up menu of fixed items.  C gives the items (C::items, C::item_count)
// and turns the chosen text into the field (C::store).
template <class P, class W, class C>
class ChoiceMenu : public KT_PopupMenu {
 public:
  ChoiceMenu(P* plugin, W* gui, int x, int y, const char* text)
      : KT_PopupMenu(x, y, C::calculate_w(gui), text, 1, nullptr, -1), plugin(plugin), gui(gui) {}
  int create_objects() override {
    for (int i = 0; i < C::item_count; i++) add_item(new KT_MenuItem(_(C::items[i]), "", 0));
    return 0;
  }
  int handle_event() override {
    static_cast<C*>(this)->store(get_text());
    plugin->send_configure_change();
    return 1;
  }
  P* plugin;
  W* gui;
};

// -- check boxes (motion set) ------------------------------------------------------

template <class P, class W>
class MotionGlobal : public FieldCheck<P> {
 public:
  MotionGlobal(P* plugin, W* gui, int x, int y)
      : FieldCheck<P>(plugin, x, y, &plugin->config.global, _("Track translation")), gui(gui) {}
  W* gui;
};

template <class P, class W>
class MotionRotate : public FieldCheck<P> {
 public:
  MotionRotate(P* plugin, W* gui, int x, int y)
      : FieldCheck<P>(plugin, x, y, &plugin->config.rotate, _("Track rotation")), gui(gui) {}
  W* gui;
};

template <class P, class W>
class MotionTwopass : public FieldCheck<P> {
 public:
  MotionTwopass(P* plugin, W* gui, int x, int y)
      : FieldCheck<P>(plugin, x, y, &plugin->config.twopass, _("Two pass tracking")), gui(gui) {}
  W* gui;
};

template <class P, class W>
class AddTrackedFrameOffset : public FieldCheck<P> {
 public:
  AddTrackedFrameOffset(P* plugin, W* gui, int x, int y)
      : FieldCheck<P>(plugin, x, y, &plugin->config.addtrackedframeoffset,
                      _("Add (loaded) offset from tracked frame")),
        gui(gui) {}
  W* gui;
};

template <class P, class W>
class MotionDrawVectors : public FieldCheck<P> {
 public:
  MotionDrawVectors(P* plugin, W* gui, int x, int y)
      : FieldCheck<P>(plugin, x, y, &plugin->config.draw_vectors, _("Draw vectors")), gui(gui) {}
  W* gui;
};

// -- the tracked object's radio group (both sets) ----------------------------------

template <class P, class W, int VALUE>
class TrackObjectRadial : public KT_Radial {
 public:
  TrackObjectRadial(P* plugin, W* gui, int x, int y, const char* label)
      : KT_Radial(x, y, plugin->config.tracking_object == VALUE, label, MEDIUMFONT, -1),
        plugin(plugin), gui(gui) {}
  int handle_event() override {
    plugin->config.tracking_object = VALUE;
    KT_Toggle* group[3] = {gui->track_single, gui->track_previous, gui->previous_same_block};
    for (int i = 0; i < 3; i++)
      if (i != VALUE && group[i]) group[i]->update(0, 1);
    set_frame_widgets(gui, VALUE == 0);
    plugin->send_configure_change();
    return 1;
  }
  // Enables or disables the frame-number box (and "Get current").
  static void set_frame_widgets(W* gui, int on) {
    if (gui->track_frame_number) {
      if (on) gui->track_frame_number->enable();
      else gui->track_frame_number->disable();
    }
    if constexpr (W::has_frame_current) {
      if (gui->frame_current) {
        if (on) gui->frame_current->enable();
        else gui->frame_current->disable();
      }
    }
  }
  P* plugin;
  W* gui;
};

template <class P, class W>
class TrackSingleFrame : public TrackObjectRadial<P, W, 0> {
 public:
  TrackSingleFrame(P* plugin, W* gui, int x, int y)
      : TrackObjectRadial<P, W, 0>(plugin, gui, x, y, _("Track single frame")) {}
};
template <class P, class W>
class TrackPreviousFrame : public TrackObjectRadial<P, W, 1> {
 public:
  TrackPreviousFrame(P* plugin, W* gui, int x, int y)
      : TrackObjectRadial<P, W, 1>(plugin, gui, x, y, _("Track previous frame")) {}
};
template <class P, class W>
class PreviousFrameSameBlock : public TrackObjectRadial<P, W, 2> {
 public:
  PreviousFrameSameBlock(P* plugin, W* gui, int x, int y)
      : TrackObjectRadial<P, W, 2>(plugin, gui, x, y, _("Previous frame same block")) {}
};

// -- knobs ---------------------------------------------------------------------------

template <class P>
class GlobalRange : public FieldPot<P> {
 public:
  GlobalRange(P* plugin, int x, int y, int* output) : FieldPot<P>(plugin, x, y, output, 1, 100) {}
};
template <class P>
class BlockSize : public FieldPot<P> {
 public:
  BlockSize(P* plugin, int x, int y, int* output) : FieldPot<P>(plugin, x, y, output, 1, 100) {}
};
template <class P>
class RotationRange : public FieldPot<P> {
 public:
  RotationRange(P* plugin, int x, int y)
      : FieldPot<P>(plugin, x, y, &plugin->config.rotation_range, 1, 25) {}
};
template <class P>
class RotationCenter : public FieldPot<P> {
 public:
  RotationCenter(P* plugin, int x, int y)
      : FieldPot<P>(plugin, x, y, &plugin->config.rotation_center, -25, 25) {}
};
template <class P>
class MotionMagnitude : public FieldPot<P> {
 public:
  MotionMagnitude(P* plugin, int x, int y) : FieldPot<P>(plugin, x, y, &plugin->config.magnitude, 0, 100) {}
};
template <class P>
class MotionReturnSpeed : public FieldPot<P> {
 public:
  MotionReturnSpeed(P* plugin, int x, int y)
      : FieldPot<P>(plugin, x, y, &plugin->config.return_speed, 0, 100) {}
};
template <class P>
class MotionRMagnitude : public FieldPot<P> {
 public:
  MotionRMagnitude(P* plugin, int x, int y)
      : FieldPot<P>(plugin, x, y, &plugin->config.rotate_magnitude, 0, 90) {}
};
template <class P>
class MotionRReturnSpeed : public FieldPot<P> {
 public:
  MotionRReturnSpeed(P* plugin, int x, int y)
      : FieldPot<P>(plugin, x, y, &plugin->config.rotate_return_speed, 0, 100) {}
};

// Block position: the knob and its box; the box stores what was typed.
template <class P, class W>
class MotionBlockX : public PairedKnob<P, W> {
 public:
  MotionBlockX(P* plugin, W* gui, int x, int y)
      : PairedKnob<P, W>(plugin, gui, x, y, &plugin->config.block_x,
                         [](W* g, int) -> KT_TextBox* { return g->block_x_text; }, 0, 0) {}
};
template <class P, class W>
class MotionBlockY : public PairedKnob<P, W> {
 public:
  MotionBlockY(P* plugin, W* gui, int x, int y)
      : PairedKnob<P, W>(plugin, gui, x, y, &plugin->config.block_y,
                         [](W* g, int) -> KT_TextBox* { return g->block_y_text; }, 0, 0) {}
};
template <class P, class W>
class MotionBlockXText : public PairedText<P, W> {
 public:
  MotionBlockXText(P* plugin, W* gui, int x, int y)
      : PairedText<P, W>(plugin, gui, x, y, &plugin->config.block_x,
                         [](W* g, int) -> KT_FPot* { return g->block_x; }, 0, 0) {}
};
template <class P, class W>
class MotionBlockYText : public PairedText<P, W> {
 public:
  MotionBlockYText(P* plugin, W* gui, int x, int y)
      : PairedText<P, W>(plugin, gui, x, y, &plugin->config.block_y,
                         [](W* g, int) -> KT_FPot* { return g->block_y; }, 0, 0) {}
};

// Noise levels: held to 0 .. 100 from the knob and from the box.
template <class P, class W>
class MotionNoiseLevel : public PairedKnob<P, W> {
 public:
  MotionNoiseLevel(P* plugin, W* gui, int x, int y)
      : PairedKnob<P, W>(plugin, gui, x, y, &plugin->config.noise_level,
                         [](W* g, int) -> KT_TextBox* { return g->noise_level_text; }, 0, 1) {}
};
template <class P, class W>
class MotionNoiseRotation : public PairedKnob<P, W> {
 public:
  MotionNoiseRotation(P* plugin, W* gui, int x, int y)
      : PairedKnob<P, W>(plugin, gui, x, y, &plugin->config.noise_rotation,
                         [](W* g, int) -> KT_TextBox* { return g->noise_rotation_text; }, 0, 1) {}
};
template <class P, class W>
class MotionNoiseLevelText : public PairedText<P, W> {
 public:
  MotionNoiseLevelText(P* plugin, W* gui, int x, int y)
      : PairedText<P, W>(plugin, gui, x, y, &plugin->config.noise_level,
                         [](W* g, int) -> KT_FPot* { return g->noise_level; }, 0, 1) {}
};
template <class P, class W>
class MotionNoiseRotationText : public PairedText<P, W> {
 public:
  MotionNoiseRotationText(P* plugin, W* gui, int x, int y)
      : PairedText<P, W>(plugin, gui, x, y, &plugin->config.noise_rotation,
                         [](W* g, int) -> KT_FPot* { return g->noise_rotation; }, 0, 1) {}
};

// -- text boxes and buttons ----------------------------------------------------------

template <class P, class W>
class TrackFrameNumber : public KT_TextBox {
 public:
  TrackFrameNumber(P* plugin, W* gui, int x, int y)
      : KT_TextBox(x, y, kt_xs(100), 1, (int64)plugin->config.track_frame, 1, MEDIUMFONT),
        plugin(plugin), gui(gui) {}
  int handle_event() override {
    plugin->config.track_frame = leading_int64(get_text());
    plugin->send_configure_change();
    return 1;
  }
  P* plugin;
  W* gui;
};

template <class P, class W>
class MotionTrackingFile : public KT_TextBox {
 public:
  MotionTrackingFile(P* plugin, const char* text, W* gui, int x, int y)
      : KT_TextBox(x, y, width(gui, x), 1, text, 1, MEDIUMFONT), plugin(plugin), gui(gui) {}
  int handle_event() override {
    char* file = plugin->config.tracking_file;
    const size_t size = sizeof plugin->config.tracking_file;
    strncpy(file, get_text(), size - 1);
    file[size - 1] = 0;
    plugin->reset_cache_file();
    plugin->send_configure_change();
    return 1;
  }
  // Half the window less x, less 10 pixels at the horizontal scale.
  static int width(W* gui, int x) {
    return (int)(gui->get_w() / 2 - x - 10 * KT_WindowBase::get_resources()->x_scale);
  }
  P* plugin;
  W* gui;
};

template <class P, class W>
class MotionFrameCurrent : public KT_GenericButton {
 public:
  MotionFrameCurrent(P* plugin, W* gui, int x, int y)
      : KT_GenericButton(x, y, _("Get current")), plugin(plugin), gui(gui) {}
  int handle_event() override {
    plugin->config.track_frame = plugin->get_source_position();
    if (gui->track_frame_number) gui->track_frame_number->update((int64)plugin->config.track_frame);
    plugin->send_configure_change();
    return 1;
  }
  P* plugin;
  W* gui;
};

// -- choice menus -----------------------------------------------------------------------

template <class P, class W>
class MasterLayer : public ChoiceMenu<P, W, MasterLayer<P, W>> {
 public:
  static constexpr const char* items[] = {"Top", "Bottom"};
  static constexpr int item_count = 2;
  MasterLayer(P* plugin, W* gui, int x, int y)
      : ChoiceMenu<P, W, MasterLayer>(plugin, gui, x, y, to_text(plugin->config.bottom_is_master)) {}
  static const char* to_text(int value) { return value == 0 ? _("Top") : _("Bottom"); }
  static int from_text(const char* text) { return strcmp(text, _("Top")) == 0 ? 0 : 1; }
  static int calculate_w(W*) { return menu_width(items, item_count, W::menu_margin); }
  void store(const char* text) { this->plugin->config.bottom_is_master = from_text(text); }
};

// Texts by value; a value outside gives `other`.  from_text gives the value
// of a matching text and `unmatched` otherwise.
struct ChoiceTexts {
  const char* const* by_value;
  int count;
  const char* other;
  int unmatched;
  const char* to_text(int value) const {
    return _(value >= 0 && value < count ? by_value[value] : other);
  }
  int from_text(const char* text) const {
    for (int i = 0; i < count; i++)
      if (strcmp(text, _(by_value[i])) == 0) return i;
    return unmatched;
  }
};

#define TRACKWIDGETS_CHOICE(NAME, FIELD, TEXTS, ITEMS, ...)                                     \
  template <class P, class W>                                                                    \
  class NAME : public ChoiceMenu<P, W, NAME<P, W>> {                                             \
   public:                                                                                       \
    static constexpr const char* items[] = {__VA_ARGS__};                                        \
    static constexpr int item_count = ITEMS;                                                     \
    NAME(P* plugin, W* gui, int x, int y)                                                        \
        : ChoiceMenu<P, W, NAME>(plugin, gui, x, y, to_text(plugin->config.FIELD)) {}            \
    static const char* to_text(int value) { return TEXTS.to_text(value); }                       \
    static int from_text(const char* text) { return TEXTS.from_text(text); }                     \
    static int calculate_w(W*) { return menu_width(items, item_count, W::menu_margin); }         \
    void store(const char* text) { this->plugin->config.FIELD = from_text(text); }               \
  };

inline constexpr const char* action_type_texts[] = {"Track Subpixel", "Stabilize Subpixel",
                                                    "Track Pixel", "Stabilize Pixel", "Do Nothing"};
inline constexpr ChoiceTexts action_type_choice{action_type_texts, 5, "Do Nothing", 4};
inline constexpr const char* action_texts[] = {"Track", "Stabilize", "Track Pixel", "Stabilize Pixel",
                                               "Do Nothing"};
inline constexpr ChoiceTexts action_choice{action_texts, 5, "Unknown", 0};
inline constexpr const char* tracking_type_texts[] = {"Recalculate", "Save coords to tracking file",
                                                      "Load coords from tracking file",
                                                      "Don't Calculate"};
inline constexpr ChoiceTexts tracking_type_choice{tracking_type_texts, 4, "Don't Calculate", 3};
inline constexpr const char* calculation_texts[] = {"Recalculate", "Save coords to /tmp",
                                                    "Load coords from /tmp", "Don't Calculate"};
inline constexpr ChoiceTexts calculation_choice{calculation_texts, 4, "Unknown", 0};
// The QX tracker's calculation modes: the per-frame files' texts, falling
// back to "Don't Calculate".
inline constexpr ChoiceTexts qx_tracking_type_choice{calculation_texts, 4, "Don't Calculate", 3};

TRACKWIDGETS_CHOICE(ActionType, action_type, action_type_choice, 5, "Track Subpixel", "Track Pixel",
                    "Stabilize Subpixel", "Stabilize Pixel", "Do Nothing")
TRACKWIDGETS_CHOICE(Action, action_type, action_choice, 5, "Track", "Track Pixel", "Stabilize",
                    "Stabilize Pixel", "Do Nothing")
TRACKWIDGETS_CHOICE(TrackingType, tracking_type, tracking_type_choice, 4,
                    "Save coords to tracking file", "Load coords from tracking file", "Recalculate",
                    "Don't Calculate")
TRACKWIDGETS_CHOICE(Calculation, tracking_type, calculation_choice, 4, "Don't Calculate",
                    "Recalculate", "Save coords to /tmp", "Load coords from /tmp")
TRACKWIDGETS_CHOICE(QXTrackingType, tracking_type, qx_tracking_type_choice, 4, "Don't Calculate",
                    "Recalculate", "Save coords to /tmp", "Load coords from /tmp")
#undef TRACKWIDGETS_CHOICE

// The direction menu works on two fields.
template <class P, class W>
class TrackDirection : public ChoiceMenu<P, W, TrackDirection<P, W>> {
 public:
  static constexpr const char* items[] = {"Horizontal only", "Vertical only", "Both"};
  static constexpr int item_count = 3;
  TrackDirection(P* plugin, W* gui, int x, int y)
      : ChoiceMenu<P, W, TrackDirection>(
            plugin, gui, x, y, to_text(plugin->config.horizontal_only, plugin->config.vertical_only)) {}
  static const char* to_text(int horizontal_only, int vertical_only) {
    if (horizontal_only) return _("Horizontal only");
    if (vertical_only) return _("Vertical only");
    return _("Both");
  }
  static void from_text(int* horizontal_only, int* vertical_only, const char* text) {
    *horizontal_only = strcmp(text, _("Horizontal only")) == 0;
    *vertical_only = strcmp(text, _("Vertical only")) == 0;
  }
  static int calculate_w(W*) { return menu_width(items, item_count, W::menu_margin); }
  void store(const char* text) {
    from_text(&this->plugin->config.horizontal_only, &this->plugin->config.vertical_only, text);
  }
};
// The two-point set's name for the same menu.
template <class P, class W>
using TrackingDirection = TrackDirection<P, W>;

// Search steps: powers of two; a value that is no item still shows.
template <class P>
class SearchSteps : public KT_PopupMenu {
 public:
  SearchSteps(P* plugin, int x, int y, int w, int* output, const char* const* items, int count)
      : KT_PopupMenu(x, y, w, "", 1, nullptr, -1), plugin(plugin), output(output), items(items),
        count(count) {}
  int create_objects() override {
    for (int i = 0; i < count; i++) add_item(new KT_MenuItem(items[i], "", 0));
    char text[32];
    snprintf(text, sizeof text, "%d", *output);
    set_text(text);
    return 0;
  }
  int handle_event() override {
    *output = leading_int(get_text());
    plugin->send_configure_change();
    return 1;
  }
  P* plugin;

 private:
  int* output;
  const char* const* items;
  int count;
};

inline constexpr const char* global_position_items[] = {"16",   "32",   "64",    "128",   "256",
                                                        "512",  "1024", "2048",  "4096",  "8192",
                                                        "16384", "32768", "65536", "131072"};
inline constexpr const char* rotate_position_items[] = {"4", "8", "16", "32"};

template <class P>
class GlobalSearchPositions : public SearchSteps<P> {
 public:
  GlobalSearchPositions(P* plugin, int x, int y, int w)
      : SearchSteps<P>(plugin, x, y, w, &plugin->config.global_positions, global_position_items, 14) {}
};
template <class P>
class RotationSearchPositions : public SearchSteps<P> {
 public:
  RotationSearchPositions(P* plugin, int x, int y, int w)
      : SearchSteps<P>(plugin, x, y, w, &plugin->config.rotate_positions, rotate_position_items, 4) {}
};

// -- the two-point set -------------------------------------------------------------------
namespace pair {

template <class P, class W>
class MotionGlobal : public FieldCheck<P> {
 public:
  MotionGlobal(P* plugin, W* gui, int x, int y, int* output, const char* label)
      : FieldCheck<P>(plugin, x, y, output, label), gui(gui) {}
  W* gui;
};

template <class P>
class MotionPot : public FieldPot<P> {
 public:
  MotionPot(P* plugin, int x, int y, int* output, int minimum, int maximum)
      : FieldPot<P>(plugin, x, y, output, minimum, maximum) {}
};

template <class P, class W>
class MotionDrawVectors : public FieldCheck<P> {
 public:
  MotionDrawVectors(P* plugin, W* gui, int x, int y, int point)
      : FieldCheck<P>(plugin, x, y, &plugin->config.draw_vectors[point], _("Draw vectors")),
        gui(gui), point(point) {}
  W* gui;
  int point;
};

template <class P, class W>
class MotionBlockX : public PairedKnob<P, W> {
 public:
  MotionBlockX(P* plugin, W* gui, int x, int y, int point)
      : PairedKnob<P, W>(plugin, gui, x, y, &plugin->config.block_x[point],
                         [](W* g, int p) -> KT_TextBox* { return g->block_x_text[p]; }, point, 0) {}
};
template <class P, class W>
class MotionBlockY : public PairedKnob<P, W> {
 public:
  MotionBlockY(P* plugin, W* gui, int x, int y, int point)
      : PairedKnob<P, W>(plugin, gui, x, y, &plugin->config.block_y[point],
                         [](W* g, int p) -> KT_TextBox* { return g->block_y_text[p]; }, point, 0) {}
};
template <class P, class W>
class MotionBlockXText : public PairedText<P, W> {
 public:
  MotionBlockXText(P* plugin, W* gui, int x, int y, int point)
      : PairedText<P, W>(plugin, gui, x, y, &plugin->config.block_x[point],
                         [](W* g, int p) -> KT_FPot* { return g->block_x[p]; }, point, 0) {}
};
template <class P, class W>
class MotionBlockYText : public PairedText<P, W> {
 public:
  MotionBlockYText(P* plugin, W* gui, int x, int y, int point)
      : PairedText<P, W>(plugin, gui, x, y, &plugin->config.block_y[point],
                         [](W* g, int p) -> KT_FPot* { return g->block_y[p]; }, point, 0) {}
};

}  // namespace pair
}  // namespace trackwidgets
