// The motion tracker's parameter window: the widgets' vocabulary, what each
// widget writes, the layout at two scales, the refresh from another thread
// and the playback note.
#include "motion.h"
#include "motionwindow.h"

#include "keyframe.h"
#include "mwindow.h"
#include "pluginserver.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <cstdlib>
#include <thread>
#include <vector>

// Exercises the motion plugin's parameter window through a fake host. Most tests build a Fixture,
// which creates the client through new_plugin, open the window, act on a widget as a user would,
// and then compare three things: the client's config field, what the widget shows, and the
// server's count of configuration changes. An action that alters the configuration is expected to
// raise that count by exactly one, so a handler that updates sibling widgets must not send again
// for them. The refresh goes the other way, from a keyframe through update_gui into the widgets.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Sets the toolkit's scale factors for one test.
struct Scale {
  // Saves the shared resource values before overwriting them. Widgets take their sizes from these
  // while being built, so a Scale has to exist before the window is opened.
  Scale(double x, double y) {
    KT_Resources* r = KT_WindowBase::get_resources();
    old_x = r->x_scale, old_y = r->y_scale;
    r->x_scale = x, r->y_scale = y;
  }
  // Puts the old factors back even when a test returns early from a failed ASSERT. Declare the
  // Scale before the Fixture: locals are destroyed in reverse order, so the client and its window
  // then go first.
  ~Scale() {
    KT_Resources* r = KT_WindowBase::get_resources();
    r->x_scale = old_x, r->y_scale = old_y;
  }
  double old_x, old_y;
};

// A client with its configuration loaded and, when asked, a window.
struct Fixture {
  TestHost th;
  MotionMain* client;
  // Without a setup function the client starts from the host's default keyframe as it stands. With
  // one, the edited config is written into that keyframe first, so a later load finds the same
  // values and does not undo them.
  explicit Fixture(void (*setup)(MotionConfig&) = nullptr) {
    // Set before the client is created. The last argument overwrites a value already in the
    // environment, and nothing here unsets it afterwards.
    setenv("NRV_MOTION_LEGACY_WINDOW", "1", 1);  // the parameter window is the interface
    client = static_cast<MotionMain*>(th.create(new_plugin));
    if (setup) {
      setup(client->config);
      KeyFrame keyframe;
      // Goes through save_data rather than keeping the values in the config alone, so the setup
      // also passes through the plugin's own saving and loading.
      client->save_data(&keyframe);
      th.set_default_keyframe(keyframe.get_data());
    }
    client->load_configuration();
  }
  MotionWindow* open() { return static_cast<MotionWindow*>(th.open_window()); }
  // A running total, not a count per action: tests take it before an action and check the
  // difference.
  int changes() { return th.get_server()->configure_changes; }
};

// The keyframe text of the client's configuration.
std::string MotionConfigText(MotionMain* client) {
  KeyFrame keyframe;
  client->save_data(&keyframe);
  return keyframe.get_data();
}

// Collects the texts in menu order, so comparing the result with a list checks order and number as
// well as wording.
std::vector<std::string> items_of(KT_PopupMenu* menu) {
  std::vector<std::string> out;
  for (int i = 0; i < menu->total_items(); i++) out.push_back(menu->get_item(i)->get_text());
  return out;
}

// The texts are the link between menu and config: to_text must accept any int, since a stored
// value may be out of range, and from_text must accept any string. Both have a fallback instead of
// an error, for example 7 and -1 both read "Do Nothing".
TEST(MotionWindowTest, ChoiceTexts) {
  struct Case {
    int value;
    const char* action;
    const char* tracking;
    const char* layer;
  } cases[] = {
      {0, "Track Subpixel", "Recalculate", "Top"},
      {1, "Stabilize Subpixel", "Save coords to tracking file", "Bottom"},
      {2, "Track Pixel", "Load coords from tracking file", "Bottom"},
      {3, "Stabilize Pixel", "Don't Calculate", "Bottom"},
      {4, "Do Nothing", "Don't Calculate", "Bottom"},
      {7, "Do Nothing", "Don't Calculate", "Bottom"},
      {-1, "Do Nothing", "Don't Calculate", "Bottom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(ActionType::to_text(c.value), c.action);
    EXPECT_STREQ(TrackingType::to_text(c.value), c.tracking);
    EXPECT_STREQ(MasterLayer::to_text(c.value), c.layer);
    // Texts of values in range come back as the value.
    if (c.value >= 0 && c.value <= 4) {
      // The way back is tested only in range because the fallback text is shared: 7 gives "Do
      // Nothing", which parses to 4, not 7.
      EXPECT_EQ(ActionType::from_text(c.action), c.value);
    }
    if (c.value >= 0 && c.value <= 3) {
      // The limit is 3 here, one lower than for actions, since 3 is already the value of the
      // fallback text "Don't Calculate".
      EXPECT_EQ(TrackingType::from_text(c.tracking), c.value);
    }
  }
  // Texts that match nothing.
  EXPECT_EQ(ActionType::from_text("Track"), 4);
  // A shared beginning is not a match: the string starts like the save item but still falls to 3,
  // just as "Track" above falls to 4.
  EXPECT_EQ(TrackingType::from_text("Save coords to /tmp"), 3);
  EXPECT_EQ(MasterLayer::from_text("Middle"), 1);
  EXPECT_EQ(MasterLayer::from_text("Top"), 0);

  // Two flags make four combinations but there are only three texts. With both flags set the
  // horizontal one wins, so 1, 1 reads "Horizontal only".
  struct Direction {
    int h, v;
    const char* text;
  } directions[] = {{1, 0, "Horizontal only"}, {0, 1, "Vertical only"}, {0, 0, "Both"}, {1, 1, "Horizontal only"}};
  for (const Direction& d : directions) EXPECT_STREQ(TrackDirection::to_text(d.h, d.v), d.text);
  struct Parse {
    const char* text;
    int h, v;
  } parses[] = {{"Horizontal only", 1, 0}, {"Vertical only", 0, 1}, {"Both", 0, 0}, {"sideways", 0, 0}};
  for (const Parse& p : parses) {
    // Starts from 7, which no case expects, so a from_text that left either output unwritten would
    // fail. Unknown text such as "sideways" must still write 0 to both.
    int h = 7, v = 7;
    TrackDirection::from_text(&h, &v, p.text);
    EXPECT_EQ(h, p.h) << p.text;
    EXPECT_EQ(v, p.v) << p.text;
  }
}

// The setup stores values that are not menu items, to show that opening the window neither rejects
// them nor replaces them with the nearest item.
TEST(MotionWindowTest, MenusListTheirItemsAndStoreTheChoice) {
  Fixture f([](MotionConfig& c) {
    c.global_positions = 100;
    c.rotate_positions = 5;
    c.action_type = 7;
  });
  MotionWindow* w = f.open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(items_of(w->action_type), (std::vector<std::string>{"Track Subpixel", "Track Pixel", "Stabilize Subpixel",
                                                              "Stabilize Pixel", "Do Nothing"}));
  EXPECT_EQ(items_of(w->tracking_type),
            (std::vector<std::string>{"Save coords to tracking file", "Load coords from tracking file", "Recalculate",
                                      "Don't Calculate"}));
  EXPECT_EQ(items_of(w->master_layer), (std::vector<std::string>{"Top", "Bottom"}));
  EXPECT_EQ(items_of(w->track_direction), (std::vector<std::string>{"Horizontal only", "Vertical only", "Both"}));
  EXPECT_EQ(items_of(w->rotation_search_positions), (std::vector<std::string>{"4", "8", "16", "32"}));
  std::vector<std::string> steps;
  // Doubles from 16 up to and including 131072, which makes 14 items.
  for (int v = 16; v <= 131072; v *= 2) steps.push_back(std::to_string(v));
  EXPECT_EQ(items_of(w->global_search_positions), steps);
  EXPECT_STREQ(w->action_type->get_text(), "Do Nothing");
  // Values that are no items still show.
  EXPECT_STREQ(w->global_search_positions->get_text(), "100");
  EXPECT_STREQ(w->rotation_search_positions->get_text(), "5");

  MotionConfig& c = f.client->config;
  // Ties a menu item to the field it writes. The stored value comes from the text and not from the
  // item's position: "Track Pixel" is second in its menu yet stores 2, and "Recalculate" is third
  // yet stores 0.
  struct Pick {
    KT_PopupMenu* menu;
    const char* item;
    int* field;
    int expected;
  } picks[] = {
      {w->global_search_positions, "4096", &c.global_positions, 4096},
      {w->rotation_search_positions, "32", &c.rotate_positions, 32},
      {w->action_type, "Stabilize Pixel", &c.action_type, 3},
      {w->action_type, "Track Pixel", &c.action_type, 2},
      {w->tracking_type, "Recalculate", &c.tracking_type, 0},
      {w->tracking_type, "Load coords from tracking file", &c.tracking_type, 2},
      {w->master_layer, "Top", &c.bottom_is_master, 0},
  };
  for (const Pick& p : picks) {
    // Taken again for each pick, so that one pick sending twice cannot be hidden by another
    // sending nothing.
    const int before = f.changes();
    EXPECT_EQ(p.menu->user_select(p.item), 1) << p.item;
    EXPECT_EQ(*p.field, p.expected) << p.item;
    EXPECT_STREQ(p.menu->get_text(), p.item);
    EXPECT_EQ(f.changes(), before + 1) << p.item;
  }
  // One menu drives two fields. Picking "Vertical only" must also clear the horizontal flag, and
  // "Both" is stored as neither flag set.
  w->track_direction->user_select("Vertical only");
  EXPECT_EQ(c.horizontal_only, 0);
  EXPECT_EQ(c.vertical_only, 1);
  w->track_direction->user_select("Both");
  EXPECT_EQ(c.vertical_only, 0);
}

// Walks through all three choices in turn. The toggles act as a radio group, so each step checks
// that the previous choice is switched off, and that the frame number box and its button are
// enabled only for TRACK_SINGLE.
TEST(MotionWindowTest, RadioGroupSwitchesTheFrameWidgets) {
  Fixture f([](MotionConfig& c) { c.tracking_object = TRACK_SINGLE; });
  f.th.get_server()->source_position = 1234;
  MotionWindow* w = f.open();
  EXPECT_TRUE(w->track_frame_number->get_enabled());
  EXPECT_TRUE(w->frame_current->get_enabled());

  int before = f.changes();
  w->track_previous->user_toggle();
  EXPECT_EQ(f.client->config.tracking_object, TRACK_PREVIOUS);
  EXPECT_EQ(w->track_single->get_value(), 0);
  EXPECT_EQ(w->previous_same_block->get_value(), 0);
  EXPECT_FALSE(w->track_frame_number->get_enabled());
  EXPECT_FALSE(w->frame_current->get_enabled());
  // Switching the other toggles off and disabling two widgets is part of the same action, so it
  // still counts as one change.
  EXPECT_EQ(f.changes(), before + 1);

  w->previous_same_block->user_toggle();
  EXPECT_EQ(f.client->config.tracking_object, PREVIOUS_SAME_BLOCK);
  EXPECT_EQ(w->track_previous->get_value(), 0);
  EXPECT_FALSE(w->track_frame_number->get_enabled());

  w->track_single->user_toggle();
  EXPECT_EQ(f.client->config.tracking_object, TRACK_SINGLE);
  EXPECT_EQ(w->previous_same_block->get_value(), 0);
  EXPECT_TRUE(w->track_frame_number->get_enabled());
  EXPECT_TRUE(w->frame_current->get_enabled());

  before = f.changes();
  // The button copies the server's source position, 1234, into both the field and the box. Filling
  // the box must not count as typing, or the total would rise by two.
  w->frame_current->user_click();
  EXPECT_EQ(f.client->config.track_frame, 1234);
  EXPECT_STREQ(w->track_frame_number->get_text(), "1234");
  EXPECT_EQ(f.changes(), before + 1);
}

// Here no toggle is ever clicked, so the disabled state has to come from building the window and
// not from the toggle handlers.
TEST(MotionWindowTest, WindowOpenedOnAnotherObjectDisablesTheFrameWidgets) {
  for (int object : {TRACK_PREVIOUS, PREVIOUS_SAME_BLOCK}) {
    Fixture f;
    // Written straight into the config after loading and before opening, because the window reads
    // its first state while it is built.
    f.client->config.tracking_object = object;
    MotionWindow* w = f.open();
    EXPECT_FALSE(w->track_frame_number->get_enabled()) << object;
    EXPECT_FALSE(w->frame_current->get_enabled()) << object;
  }
}

TEST(MotionWindowTest, TypedNumbers) {
  Fixture f;
  MotionWindow* w = f.open();
  MotionConfig& c = f.client->config;
  // The rows run in order on one window and build on each other. The rejected inputs at the end
  // expect what earlier rows left behind: "-nan" keeps the 12.5 from "12.5abc", and "inf" keeps
  // the -20.25 typed before it.
  struct Case {
    KT_TextBox* box;
    KT_FPot* knob;
    double* field;
    const char* text;
    double stored;  // the field afterwards
    float knob_value;
  } cases[] = {
      {w->noise_level_text, w->noise_level, &c.noise_level, "150", 100, 100},
      {w->noise_level_text, w->noise_level, &c.noise_level, "-3", 0, 0},
      {w->noise_level_text, w->noise_level, &c.noise_level, "12.5abc", 12.5, 12.5f},
      {w->noise_rotation_text, w->noise_rotation, &c.noise_rotation, "1e30", 100, 100},
      {w->block_x_text, w->block_x, &c.block_x, "150", 150, 150},
      {w->block_y_text, w->block_y, &c.block_y, "-20.25", -20.25, -20.25f},
      {w->block_x_text, w->block_x, &c.block_x, "letters", 0, 0},
      // No finite number: nothing changes.
      {w->block_x_text, w->block_x, &c.block_x, "nan", 0, 0},
      {w->block_y_text, w->block_y, &c.block_y, "inf", -20.25, -20.25f},
      {w->noise_level_text, w->noise_level, &c.noise_level, "-nan", 12.5, 12.5f},
      {w->block_x_text, w->block_x, &c.block_x, "1e999", 0, 0},
  };
  // Noise values are held to 0 to 100, so "150" stores 100 and "1e30", being finite, also stores
  // 100. Block positions are not held: 150 and -20.25 pass unchanged. Text without a number counts
  // as 0, while "1e999" overflows to infinity and is refused.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const int before = f.changes();
    // The box reports the typing as handled even when the number is refused; only the missing
    // change tells the two apart.
    EXPECT_EQ(k.box->user_type(k.text), 1);
    EXPECT_DOUBLE_EQ(*k.field, k.stored);
    EXPECT_FLOAT_EQ(k.knob->get_value(), k.knob_value);
    const bool finite = std::string(k.text).find("nan") == std::string::npos &&
                        std::string(k.text) != "inf" && std::string(k.text) != "1e999";
    EXPECT_EQ(f.changes(), before + (finite ? 1 : 0));
  }

  // Knobs write their box.
  w->block_x->user_turn(42.5f);
  EXPECT_DOUBLE_EQ(c.block_x, 42.5);
  // The expected text comes from a box built with the same float, so the test does not depend on
  // how the toolkit formats decimals.
  EXPECT_STREQ(w->block_x_text->get_text(), KT_TextBox(0, 0, 10, 1, 42.5f).get_text());
  w->noise_rotation->user_turn(30.0f);
  EXPECT_DOUBLE_EQ(c.noise_rotation, 30.0);

  // Frame numbers are 64-bit. Reading stops at the first character that is no digit, so "-7x"
  // gives -7, and numbers too long for the type stop at its nearest limit instead of wrapping
  // round.
  struct Frame {
    const char* text;
    int64_t stored;
  } frames[] = {{"250", 250}, {"letters", 0}, {"-7x", -7},
                {"123456789012345678901234567890", INT64_MAX}, {"-123456789012345678901234567890", INT64_MIN}};
  for (const Frame& fr : frames) {
    w->track_frame_number->user_type(fr.text);
    EXPECT_EQ(c.track_frame, fr.stored) << fr.text;
  }
}

// The same rule for a plain int: overflow ends at INT_MAX or INT_MIN, and trailing words are
// ignored.
TEST(MotionWindowTest, SearchStepsTextHeldToInt) {
  EXPECT_EQ(trackwidgets::leading_int("99999999999999999999"), INT_MAX);
  EXPECT_EQ(trackwidgets::leading_int("-99999999999999999999"), INT_MIN);
  EXPECT_EQ(trackwidgets::leading_int("64 steps"), 64);
}

TEST(MotionWindowTest, EveryWidgetSendsOneChange) {
  Fixture f;
  MotionWindow* w = f.open();
  MotionConfig& c = f.client->config;
  struct Toggle {
    KT_Toggle* box;
    int* field;
  } toggles[] = {{w->global, &c.global},   {w->rotate, &c.rotate}, {w->twopass, &c.twopass},
                 {w->vectors, &c.draw_vectors}, {w->addtrackedframeoffset, &c.addtrackedframeoffset}};
  for (const Toggle& t : toggles) {
    const int was = *t.field, before = f.changes();
    t.box->user_toggle();
    // The field must hold exactly 0 or 1 after the toggle, as that is what the negation yields.
    EXPECT_EQ(*t.field, !was) << t.box->label();
    EXPECT_EQ(f.changes(), before + 1) << t.box->label();
  }
  // Some turns go past the knob's range on purpose, and the field must receive the limit: 200
  // becomes 100, 0 becomes 1, -30 becomes -25 and 95 becomes 90. The others lie within range and
  // arrive unchanged.
  struct Knob {
    KT_IPot* knob;
    int* field;
    int64 turn;
    int expected;
  } knobs[] = {
      {w->global_range_w, &c.global_range_w, 70, 70},    {w->global_range_h, &c.global_range_h, 0, 1},
      {w->global_block_w, &c.global_block_w, 200, 100},  {w->global_block_h, &c.global_block_h, 12, 12},
      {w->rotation_range, &c.rotation_range, 30, 25},    {w->rotation_center, &c.rotation_center, -30, -25},
      {w->magnitude, &c.magnitude, 40, 40},              {w->return_speed, &c.return_speed, 9, 9},
      {w->rotate_magnitude, &c.rotate_magnitude, 95, 90}, {w->rotate_return_speed, &c.rotate_return_speed, 3, 3},
  };
  for (const Knob& k : knobs) {
    const int before = f.changes();
    k.knob->user_turn(k.turn);
    EXPECT_EQ(*k.field, k.expected);
    EXPECT_EQ(f.changes(), before + 1);
  }

  int before = f.changes();
  w->tracking_file->user_type("/tmp/trackwin27-file");
  EXPECT_STREQ(c.tracking_file, "/tmp/trackwin27-file");
  EXPECT_EQ(f.changes(), before + 1);
  // A name longer than the field is cut to 1023 characters.
  w->tracking_file->user_type(std::string(2000, 'a').c_str());
  EXPECT_EQ(std::string(c.tracking_file), std::string(1023, 'a'));

  // Clearing sets the file aside and changes nothing else.
  w->tracking_file->user_type("/tmp/trackwin27-file");
  // Taken after a short name has replaced the long one, so the comparison below proves that the
  // name in the box and every other saved field survive the clearing.
  const std::string saved = MotionConfigText(f.client);
  before = f.changes();
  w->clear_tracking->user_click();
  EXPECT_EQ(f.changes(), before);
  EXPECT_EQ(MotionConfigText(f.client), saved);
}

// The generated name drops the directory and turns the space and the dot into underscores:
// "/media/clip 1.mov" becomes "/tmp/motion-clip_1_mov". Saving and loading both switch to
// NO_CALCULATE, while RECALCULATE stays as it was.
TEST(MotionWindowTest, GenerateShowsTheNameAndStopsSavingOrLoading) {
  struct Case {
    int type, after;
  } cases[] = {{SAVE, NO_CALCULATE}, {LOAD, NO_CALCULATE}, {RECALCULATE, RECALCULATE}};
  for (const Case& k : cases) {
    Fixture f;
    f.th.set_source_path("/media/clip 1.mov");
    f.client->config.tracking_type = k.type;
    MotionWindow* w = f.open();
    const int before = f.changes();
    w->reset_tracking->user_click();
    EXPECT_STREQ(f.client->config.tracking_file, "/tmp/motion-clip_1_mov");
    EXPECT_STREQ(w->tracking_file->get_text(), "/tmp/motion-clip_1_mov");
    EXPECT_EQ(f.client->config.tracking_type, k.after);
    EXPECT_STREQ(w->tracking_type->get_text(), TrackingType::to_text(k.after));
    // Name and tracking type may both change, yet they are sent together as one change.
    EXPECT_EQ(f.changes(), before + 1);
  }
}

// Finds titles by their text because the window keeps no member for them here. The cast relies on
// the "Title" type passed to the search.
KT_Title* title_named(KT_WindowBase* w, const char* text) {
  return static_cast<KT_Title*>(kt_find_widget(w, "Title", text));
}

TEST(MotionWindowTest, LayoutAtTwoScales) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    Scale s(scale, scale);
    Fixture f;
    MotionWindow* w = f.open();
    // Side margin and row step are equal in size but kept apart, so a failing line shows whether x
    // or y is meant.
    const int m = (int)(10 * scale), n = (int)(10 * scale);
    EXPECT_EQ(w->get_w(), (int)(800 * scale));
    EXPECT_EQ(w->get_h(), (int)(750 * scale));
    EXPECT_EQ(w->get_min_w(), (int)(800 * scale));
    EXPECT_EQ(w->get_resizable(), 0);
    const int C = (int)(400 * scale);
    EXPECT_EQ(w->rotate->get_x(), C);
    EXPECT_EQ(w->twopass->get_x(), C);
    EXPECT_EQ(w->global->get_x(), m);
    EXPECT_EQ(w->global->get_y(), n);
    // Rows from the design steps: 10, +50, +50, +50, +50, +40, +40, +50, +40, +40.
    const int y10 = (int)(10 * scale) + 4 * (int)(50 * scale) + 2 * (int)(40 * scale) + (int)(50 * scale) +
                    2 * (int)(40 * scale);
    EXPECT_EQ(w->noise_level->get_y(), y10);
    EXPECT_EQ(title_named(w, "Motion noise level:\n(% of max diff.)")->get_y(), y10);
    EXPECT_EQ(title_named(w, "Rotation noise level:\n(% of max diff.)")->get_y(), y10);
    EXPECT_EQ(w->noise_level_text->get_y(), y10 + n);
    // Other titles beside knobs stand n lower.
    EXPECT_EQ(title_named(w, "Block X:")->get_y(), w->block_x->get_y() + n);
    // The clear button n above the master-layer row.
    EXPECT_EQ(w->clear_tracking->get_y(), w->master_layer->get_y() - n);
    EXPECT_EQ(w->clear_tracking->get_x(), C);
    // The tracking file box ends 10 scaled short of the right column.
    EXPECT_EQ(w->tracking_file->get_x() + w->tracking_file->get_w(), C - m);
    // Beside the titles: x = 2m + title width, the box after the knob.
    KT_Title* bx = title_named(w, "Block X:");
    // Positions that depend on text are worked out from the title's measured width, so the test
    // holds for whichever font is installed.
    EXPECT_EQ(w->block_x->get_x(), 2 * m + bx->get_w());
    EXPECT_EQ(w->block_x_text->get_x(), 3 * m + bx->get_w() + w->block_x->get_w());
    KT_Title* fn = title_named(w, "Frame number:");
    EXPECT_EQ(w->frame_current->get_x(), C + fn->get_w() + w->track_frame_number->get_w() + (int)(20 * scale));
    EXPECT_EQ(w->track_frame_number->get_w(), (int)(100 * scale));
    EXPECT_EQ(w->block_x_text->get_w(), (int)(75 * scale));
    EXPECT_EQ(w->global_search_positions->get_w(), (int)(120 * scale));
    // Menus: the widest item plus 80 scaled.
    int widest = 0;
    for (const char* t : {"Save coords to tracking file", "Load coords from tracking file", "Recalculate",
                          "Don't Calculate"})
      widest = std::max(widest, KT_WindowBase::get_text_width(MEDIUMFONT, t));
    // The sum is cut to an int as a whole, after the scaled 80 is added to the widest text.
    EXPECT_EQ(w->tracking_type->get_w(), (int)(widest + 80 * scale));
  }
}

TEST(MotionWindowTest, RefreshFromAnotherThread) {
  Fixture f;
  MotionWindow* w = f.open();
  // The baseline is taken after opening, since building the window may take the lock too.
  const int locks = w->get_lock_count();
  // Marks that show whether the refresh ran.
  w->global_range_w->update(5, 0, 7);
  // Joined at once, so the checks below read the widgets only after the refresh has ended.
  std::thread([&] { f.client->update_gui(); }).join();
  EXPECT_EQ(w->get_lock_count(), locks);
  EXPECT_EQ(w->global_range_w->get_max(), 7);

  MotionConfig changed;
  changed.tracking_object = TRACK_PREVIOUS;
  changed.global_range_w = 44;
  changed.action_type = TRACK_PIXEL;
  changed.global_positions = 100;
  // Both direction flags are set to check that the refresh applies the same precedence as the
  // texts, showing "Horizontal only".
  changed.horizontal_only = changed.vertical_only = 1;
  changed.block_x = 12.5;
  {
    // A second client on the same server only serves to turn the config into keyframe text. The
    // first client's config stays as it was, so its next update_gui finds a difference.
    MotionMain other(f.th.get_server());
    other.config.copy_from(changed);
    f.th.set_default_keyframe(MotionConfigText(&other).c_str());
  }
  std::thread([&] { f.client->update_gui(); }).join();
  // One more lock in all: every widget is updated under a single hold, not one lock for each.
  EXPECT_EQ(w->get_lock_count(), locks + 1);
  EXPECT_STREQ(w->get_last_lock_title(), "MotionMain::update_gui");
  EXPECT_EQ(w->global_range_w->get_value(), 44);
  EXPECT_EQ(w->global_range_w->get_min(), 1);
  // The limits are restored along with the value, which shows that the marks set earlier were
  // overwritten.
  EXPECT_EQ(w->global_range_w->get_max(), 100);
  EXPECT_STREQ(w->action_type->get_text(), "Track Pixel");
  EXPECT_STREQ(w->global_search_positions->get_text(), "100");
  EXPECT_STREQ(w->track_direction->get_text(), "Horizontal only");
  EXPECT_FLOAT_EQ(w->block_x->get_value(), 12.5f);
  EXPECT_EQ(w->track_single->get_value(), 0);
  EXPECT_EQ(w->track_previous->get_value(), 1);
  EXPECT_FALSE(w->track_frame_number->get_enabled());
  EXPECT_FALSE(w->frame_current->get_enabled());
}

TEST(MotionWindowTest, PlaybackNoteReadOnceWhenBuilt) {
  Fixture off;
  MotionWindow* w = off.open();
  EXPECT_STREQ(w->playback_note->get_text(),
               "For best results\n Set: Play every frame\n Preferences-> Playback-> Video Out");
  EXPECT_EQ(w->playback_note->get_color(), 0xff0000);
  // Changing the setting while the window is open leaves the note red; it turns green only when
  // the window is closed and built again.
  off.th.set_play_every_frame(1);
  EXPECT_EQ(w->playback_note->get_color(), 0xff0000);
  off.th.close_window();
  w = off.open();
  EXPECT_STREQ(w->playback_note->get_text(), "Currently using: Play every frame");
  EXPECT_EQ(w->playback_note->get_color(), 0x00ff00);
}

TEST(MotionWindowTest, PlaybackNoteFollowsTheMainWindowsProject) {
  Fixture f;
  // The host's own setting and the project's setting are kept opposite in both halves, so the
  // colour shows which of the two is used. The project wins each time.
  f.th.set_play_every_frame(0);
  MWindow mwindow;
  Track* track = mwindow.edl->tracks->add_track(f.th.get_server()->project.frame_rate);
  mwindow.attach_plugin(f.th.get_server(), track, 0, track->to_units(10.0));
  mwindow.edl->session->video_every_frame = 1;
  MotionWindow* w = f.open();
  EXPECT_EQ(w->playback_note->get_color(), 0x00ff00);
  f.th.close_window();
  mwindow.edl->session->video_every_frame = 0;
  f.th.set_play_every_frame(1);
  w = f.open();
  EXPECT_EQ(w->playback_note->get_color(), 0xff0000);
  f.th.close_window();
  // mwindow is declared after the fixture and so is destroyed before it. Clearing the pointer,
  // with the window already closed, keeps the fixture's teardown from reaching a destroyed object.
  f.th.get_server()->mwindow = nullptr;
}

}  // namespace
