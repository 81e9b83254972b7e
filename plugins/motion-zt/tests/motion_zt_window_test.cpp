// MotionZT's parameter window: its menus and their numbering, the radio group
// on the reference frame, what each widget writes, the layout at two scales,
// the refresh from another thread and the playback hint.
#include "motion-zt.h"
#include "motionwindow-zt.h"

#include "keyframe.h"
#include "pluginserver.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

// Drives a parameter window through a test host and checks both directions of its traffic. Each
// case builds a Fixture, which creates the client through the factory declared here, may store a
// prepared configuration in the default keyframe, loads it and then opens the window. Simulated
// gestures go in through the user_ calls, and their effect is read from client->config, from the
// widgets and from the server's configure_changes counter. The refresh test goes the other way: it
// replaces the keyframe and calls update_gui from a second thread. The layout test depends on
// process-wide scale factors, which have to be set before the window is built.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Swaps the process-wide scale factors and puts the old ones back when the scope ends, also when
// an ASSERT leaves the test early, so that later tests see the usual scale. Declare it before the
// Fixture: locals die in reverse order, so the window is then built and torn down under the same
// scale.
struct Scale {
  Scale(double x, double y) {
    KT_Resources* r = KT_WindowBase::get_resources();
    old_x = r->x_scale, old_y = r->y_scale;
    r->x_scale = x, r->y_scale = y;
  }
  ~Scale() {
    KT_Resources* r = KT_WindowBase::get_resources();
    r->x_scale = old_x, r->y_scale = old_y;
  }
  double old_x, old_y;
};

// Runs the client's own save_data on a temporary keyframe, so the tests never spell out the stored
// format by hand. The std::string return value copies the text before the keyframe goes out of
// scope.
std::string config_text(MotionZTMain* client) {
  KeyFrame keyframe;
  client->save_data(&keyframe);
  return keyframe.get_data();
}

// A client whose keyframe holds the configuration setup makes.
struct Fixture {
  // Has to come before any use of client: the constructor body asks it to create the client, and
  // the fixture itself never deletes that pointer.
  TestHost th;
  MotionZTMain* client;
  // A plain function pointer, so just lambdas without captures can be passed. With no setup the
  // default keyframe is left as the host made it, and load_configuration reads that.
  explicit Fixture(void (*setup)(MotionZTConfig&) = nullptr) {
    client = static_cast<MotionZTMain*>(th.create(new_plugin));
    if (setup) {
      // The edit goes straight into the live configuration, is saved as the default keyframe and
      // is then read back by the load below, so the values a test sees have made the trip through
      // the keyframe text.
      setup(client->config);
      th.set_default_keyframe(config_text(client).c_str());
    }
    client->load_configuration();
  }
  MotionZTWindow* open() { return static_cast<MotionZTWindow*>(th.open_window()); }
  // A running total, so the tests take it before and after a gesture and compare the difference
  // rather than the value.
  int changes() { return th.get_server()->configure_changes; }
};

// Texts in the order in which the menu shows them, so a comparison with a list checks wording,
// order and number of items at once.
std::vector<std::string> items_of(KT_PopupMenu* menu) {
  std::vector<std::string> out;
  for (int i = 0; i < menu->total_items(); i++) out.push_back(menu->get_item(i)->get_text());
  return out;
}

// Finds a label by its full wording, line breaks included, so a reworded title has to be changed
// here too. The layout test needs the label itself because the fields beside it are placed by its
// measured width.
KT_Title* title_named(KT_WindowBase* w, const char* text) {
  return static_cast<KT_Title*>(kt_find_widget(w, "Title", text));
}

// Both menus share one run of numbers: 0 to 4 belong to Mode1 and 5 to 8 to Mode2. A value of the
// other menu gives an empty text, as do 9 and -1 on either side of the run.
TEST(MotionZTWindowTest, ModeTextsInOneNumbering) {
  struct Case {
    int value;
    const char* mode1;
    const char* mode2;
  } cases[] = {
      {0, "Track Subpixel", ""},    {1, "Stabilize Subpixel", ""},
      {2, "Track Pixel", ""},       {3, "Stabilize Pixel", ""},
      {4, "Do Nothing", ""},        {5, "", "Recalculate"},
      {6, "", "Save coords to tracking file"}, {7, "", "Load coords from tracking file"},
      {8, "", "Don't Calculate"},   {9, "", ""},
      {-1, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(Mode1::to_text(c.value), c.mode1) << c.value;
    EXPECT_STREQ(Mode2::to_text(c.value), c.mode2) << c.value;
    // An empty text marks a value this menu does not have, so there is nothing to convert back.
    // For 6 the first line is skipped, and the second expects Mode2 to turn its text into 6 again.
    if (*c.mode1) { EXPECT_EQ(Mode1::from_text(c.mode1), c.value); }
    if (*c.mode2) { EXPECT_EQ(Mode2::from_text(c.mode2), c.value); }
  }
  // A text that is no item: "Do Nothing" and "Don't Calculate".
  for (const char* text : {"", "Track", "Save coords to /tmp", "Recalculate "}) {
    // The match is on the whole text: the bare prefix "Track" and "Recalculate " with a trailing
    // space both fall back to 4 in the one menu and 8 in the other.
    EXPECT_EQ(Mode1::from_text(text), 4) << text;
    EXPECT_EQ(Mode2::from_text(text), 8) << text;
  }
}

TEST(MotionZTWindowTest, MenusListTheirItemsAndStoreTheChoice) {
  Fixture f([](MotionZTConfig& c) {
    c.global_positions = 16;
    c.rotate_positions = 5;
    // 9 lies outside both menus and 2 is a Mode1 value placed in mode2, so both menus are expected
    // to open with an empty text.
    c.mode1 = 9;
    c.mode2 = 2;
  });
  MotionZTWindow* w = f.open();
  ASSERT_NE(w, nullptr);
  // The order shown is not the numeric order: Track Pixel, value 2, stands before Stabilize
  // Subpixel, value 1. An item's index therefore cannot serve as its value, and the picks below
  // check the stored numbers.
  EXPECT_EQ(items_of(w->mode1), (std::vector<std::string>{"Track Subpixel", "Track Pixel", "Stabilize Subpixel",
                                                          "Stabilize Pixel", "Do Nothing"}));
  EXPECT_EQ(items_of(w->mode2), (std::vector<std::string>{"Save coords to tracking file",
                                                          "Load coords from tracking file", "Recalculate",
                                                          "Don't Calculate"}));
  EXPECT_EQ(items_of(w->mode3), (std::vector<std::string>{"Horizontal only", "Vertical only", "Both"}));
  EXPECT_EQ(items_of(w->master_layer), (std::vector<std::string>{"Top", "Bottom"}));
  EXPECT_EQ(items_of(w->rotation_search_positions), (std::vector<std::string>{"4", "8", "16", "32"}));
  std::vector<std::string> steps;
  // Doubles from 64 up to and including 131072, which makes twelve entries.
  for (int v = 64; v <= 131072; v *= 2) steps.push_back(std::to_string(v));
  EXPECT_EQ(items_of(w->global_search_positions), steps);
  // Values that are no items still show; modes outside show nothing.
  EXPECT_STREQ(w->global_search_positions->get_text(), "16");
  EXPECT_STREQ(w->rotation_search_positions->get_text(), "5");
  EXPECT_STREQ(w->mode1->get_text(), "");
  EXPECT_STREQ(w->mode2->get_text(), "");

  MotionZTConfig& c = f.client->config;
  // The field pointers lead into the client's live configuration, which is why c is a reference: a
  // copy would not see what the menus write.
  struct Pick {
    KT_PopupMenu* menu;
    const char* item;
    int* field;
    int expected;
  } picks[] = {
      {w->global_search_positions, "4096", &c.global_positions, 4096},
      {w->rotation_search_positions, "32", &c.rotate_positions, 32},
      {w->mode1, "Stabilize Pixel", &c.mode1, 3},
      {w->mode1, "Track Subpixel", &c.mode1, 0},
      {w->mode2, "Recalculate", &c.mode2, 5},
      {w->mode2, "Load coords from tracking file", &c.mode2, 7},
      {w->mode2, "Don't Calculate", &c.mode2, 8},
      {w->master_layer, "Top", &c.bottom_is_master, 0},
  };
  for (const Pick& p : picks) {
    const int before = f.changes();
    EXPECT_EQ(p.menu->user_select(p.item), 1) << p.item;
    EXPECT_EQ(*p.field, p.expected) << p.item;
    // One choice has to report exactly one change to the host, neither none nor one for each
    // widget touched.
    EXPECT_EQ(f.changes(), before + 1) << p.item;
  }
  // This menu writes two flags. Choosing vertical and then horizontal shows that a choice also
  // clears the flag the previous one had set.
  w->mode3->user_select("Vertical only");
  EXPECT_EQ(c.horizontal_only, 0);
  EXPECT_EQ(c.vertical_only, 1);
  w->mode3->user_select("Horizontal only");
  EXPECT_EQ(c.horizontal_only, 1);
  EXPECT_EQ(c.vertical_only, 0);
}

TEST(MotionZTWindowTest, RadioGroupOnTheReferenceFrame) {
  Fixture f([](MotionZTConfig& c) { c.mode3 = ZT_TRACK_SINGLE; });
  MotionZTWindow* w = f.open();
  EXPECT_EQ(w->track_single->get_value(), 1);
  EXPECT_TRUE(w->track_frame_number->get_enabled());
  // previous_same_block is entered twice, once from track_previous and once from track_single, so
  // the frame box is seen going off, on and off again.
  struct Step {
    KT_Toggle* radio;
    int mode3;
    bool frame_box;
  } steps[] = {
      {w->track_previous, 10, false},
      {w->previous_same_block, 11, false},
      {w->track_single, 9, true},
      {w->previous_same_block, 11, false},
  };
  for (const Step& s : steps) {
    const int before = f.changes();
    s.radio->user_toggle();
    EXPECT_EQ(f.client->config.mode3, s.mode3);
    // Listed in the order of their numbers 9, 10 and 11, so the index follows from the mode: for
    // mode3 11 just index 2 may be lit.
    KT_Toggle* group[3] = {w->track_single, w->track_previous, w->previous_same_block};
    for (int i = 0; i < 3; i++) EXPECT_EQ(group[i]->get_value(), i == s.mode3 - 9) << s.mode3 << " " << i;
    EXPECT_EQ(w->track_frame_number->get_enabled(), s.frame_box) << s.mode3;
    EXPECT_EQ(f.changes(), before + 1);
  }
  // Opened on the previous frame, the frame box is disabled.
  for (int mode3 : {10, 11}) {
    Fixture g;
    // Set after the fixture has loaded the keyframe, so the window is expected to take its first
    // state from the client's live configuration.
    g.client->config.mode3 = mode3;
    MotionZTWindow* x = g.open();
    EXPECT_FALSE(x->track_frame_number->get_enabled()) << mode3;
    EXPECT_EQ(x->track_previous->get_value(), mode3 == 10);
  }
}

TEST(MotionZTWindowTest, WidgetsWriteTheirFields) {
  Fixture f;
  MotionZTWindow* w = f.open();
  MotionZTConfig& c = f.client->config;
  // Where expected differs from turn, the knob's limits are at work: 80 becomes 50, 30 becomes 25,
  // 0 becomes 1. The turns of 12 and 40 lie within the limits and arrive unchanged. A held value
  // still counts as one change.
  struct Knob {
    KT_IPot* knob;
    int* field;
    int turn, expected;
  } knobs[] = {
      {w->global_range_w, &c.global_range_w, 80, 50},     {w->global_range_h, &c.global_range_h, 12, 12},
      {w->rotation_range, &c.rotation_range, 30, 25},     {w->global_block_w, &c.global_block_w, 200, 100},
      {w->rotation_block_w, &c.rotation_block_w, 40, 40}, {w->rotation_block_h, &c.rotation_block_h, 0, 1},
      {w->magnitude, &c.magnitude, 40, 40},               {w->return_speed, &c.return_speed, 120, 100},
  };
  for (const Knob& k : knobs) {
    const int before = f.changes();
    k.knob->user_turn(k.turn);
    EXPECT_EQ(*k.field, k.expected) << k.turn;
    EXPECT_EQ(f.changes(), before + 1);
  }
  struct Check {
    KT_Toggle* box;
    int* field;
  } checks[] = {{w->global, &c.global}, {w->rotate, &c.rotate}, {w->vectors, &c.draw_vectors},
                {w->addtrackedframeoffset, &c.addtrackedframeoffset}};
  for (const Check& k : checks) {
    // Compared with the state before the toggle, so the check does not depend on the defaults. It
    // does need the field to hold 0 or 1, because !was gives nothing else.
    const int was = *k.field;
    k.box->user_toggle();
    EXPECT_EQ(*k.field, !was);
  }
  // Typing has to reach two places, the configuration and the knob beside the box. 33.5 has an
  // exact float form, so the round trip loses nothing.
  w->block_y_text->user_type("33.5");
  EXPECT_DOUBLE_EQ(c.block_y, 33.5);
  EXPECT_FLOAT_EQ(w->block_y->get_value(), 33.5f);
  // Larger than any 32-bit integer, so a conversion through int on the way to track_frame would
  // show.
  w->track_frame_number->user_type("7000000000");
  EXPECT_EQ(c.track_frame, 7000000000LL);

  // The tracking file box writes only its field: the file in use stays
  // until the processing takes the new name.
  f.client->reset_cache_file();
  const int before = f.changes();
  w->tracking_file->user_type("/tmp/zt-elsewhere");
  EXPECT_STREQ(c.tracking_file, "/tmp/zt-elsewhere");
  EXPECT_STREQ(f.client->cache_file, "/tmp/motion-zt");
  EXPECT_EQ(f.changes(), before + 1);
  // A longer text is cut at 1023 bytes.
  w->tracking_file->user_type(std::string(3000, 'b').c_str());
  EXPECT_EQ(std::string(c.tracking_file), std::string(1023, 'b'));
}

TEST(MotionZTWindowTest, LayoutAtTwoScales) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    Scale s(scale, scale);
    Fixture f;
    MotionZTWindow* w = f.open();
    // Every distance is scaled by itself and then added to measured sizes. Widths of titles and
    // heights of widgets are taken from the widgets, as they depend on the font and the images.
    auto X = [&](int v) { return kt_xs(v); };
    auto Y = [&](int v) { return kt_ys(v); };
    EXPECT_EQ(w->get_w(), (int)(815 * scale));
    EXPECT_EQ(w->get_h(), (int)(600 * scale));
    EXPECT_EQ(w->get_min_w(), (int)(815 * scale));
    EXPECT_EQ(w->get_resizable(), 0);
    EXPECT_EQ(w->global->get_x(), X(10));
    EXPECT_EQ(w->global->get_y(), Y(10));
    EXPECT_EQ(w->rotate->get_x(), X(410));

    KT_Title* t = title_named(w, "Translation search radius:\n(W/H Percent of image)");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->get_y(), Y(60));
    // A field starts one gap after its label: with a label 150 wide at scale 1 this is 10 + 150 +
    // 10 = 170. The second field of the pair follows the first one's measured width.
    EXPECT_EQ(w->global_range_w->get_x(), X(10) + t->get_w() + X(10));
    EXPECT_EQ(w->global_range_h->get_x(), X(10) + t->get_w() + X(30) + w->global_range_w->get_w());
    t = title_named(w, "Rotation block size:\n(W/H Percent of image)");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->get_x(), X(410));
    EXPECT_EQ(w->rotation_block_w->get_x(), X(410) + t->get_w() + X(10));
    EXPECT_EQ(w->rotation_block_w->get_y(), Y(110));
    EXPECT_EQ(w->rotation_block_h->get_x(), X(410) + t->get_w() + X(30) + w->rotation_block_w->get_w());
    t = title_named(w, "Rotation search steps:");
    EXPECT_EQ(w->rotation_search_positions->get_x(), X(410) + t->get_w() + X(10));
    EXPECT_EQ(w->rotation_search_positions->get_y(), Y(160));
    EXPECT_EQ(w->global_search_positions->get_w(), X(120));
    EXPECT_EQ(w->mode3->get_y(), Y(210));

    t = title_named(w, "Tracking file:");
    EXPECT_EQ(t->get_x(), X(410));
    EXPECT_EQ(t->get_y(), Y(250));
    EXPECT_EQ(w->tracking_file->get_x(), X(410) + t->get_w() + X(20));
    EXPECT_EQ(w->tracking_file->get_w(), X(250));
    t = title_named(w, "Block X:");
    EXPECT_EQ(t->get_y(), Y(260));
    EXPECT_EQ(w->block_x->get_x(), X(10) + t->get_w() + X(10));
    EXPECT_EQ(w->block_x->get_y(), Y(250));
    EXPECT_EQ(w->block_x_text->get_x(), X(30) + t->get_w() + w->block_x->get_w());
    EXPECT_EQ(w->block_y->get_y(), Y(290));
    EXPECT_EQ(w->block_y_text->get_y(), Y(300));
    EXPECT_EQ(w->block_x_text->get_w(), X(75));

    // From here down the rows hang on the measured height of the tracking file box, so they move
    // together when that box changes. Titles sit 10 below the top of their knobs.
    const int r = Y(250) + w->tracking_file->get_h() + Y(10);
    EXPECT_EQ(w->magnitude->get_y(), r);
    EXPECT_EQ(title_named(w, "Maximum absolute offset:")->get_y(), r + Y(10));
    EXPECT_EQ(w->return_speed->get_y(), r + Y(40));
    EXPECT_EQ(title_named(w, "Settling speed:")->get_y(), r + Y(50));
    EXPECT_EQ(w->vectors->get_x(), X(410));
    EXPECT_EQ(w->vectors->get_y(), r + Y(80));
    // The radio rows start below the vectors box, whose height is measured as well, and follow
    // each other at 20.
    const int s0 = r + Y(80) + w->vectors->get_h() + Y(10);
    EXPECT_EQ(w->track_single->get_y(), s0);
    EXPECT_EQ(w->track_previous->get_y(), s0 + Y(20));
    EXPECT_EQ(w->previous_same_block->get_y(), s0 + Y(40));
    EXPECT_EQ(w->previous_same_block->get_x(), X(10));

    // The row shared by both columns, 40 below the last radio button. The right column then stacks
    // by measured heights while the left one goes on in steps of 30.
    const int u = s0 + Y(80);
    EXPECT_EQ(title_named(w, "Master layer:")->get_y(), u);
    EXPECT_EQ(w->master_layer->get_y(), u);
    t = title_named(w, "Frame number:");
    EXPECT_EQ(t->get_x(), X(410));
    EXPECT_EQ(w->track_frame_number->get_x(), X(410) + t->get_w());
    EXPECT_EQ(w->track_frame_number->get_y(), u);
    EXPECT_EQ(w->track_frame_number->get_w(), X(100));
    const int nh = w->track_frame_number->get_h();
    EXPECT_EQ(w->addtrackedframeoffset->get_x(), X(410));
    EXPECT_EQ(w->addtrackedframeoffset->get_y(), u + nh);
    EXPECT_EQ(w->play_every_frame_title->get_x(), X(460));
    EXPECT_EQ(w->play_every_frame_title->get_y(), u + nh + w->addtrackedframeoffset->get_h() + Y(5));
    t = title_named(w, "Action:");
    EXPECT_EQ(t->get_y(), u + Y(30));
    EXPECT_EQ(w->mode1->get_x(), X(10) + t->get_w() + X(10));
    EXPECT_EQ(w->mode2->get_y(), u + Y(60));

    // Menus: the widest item plus 80 scaled.
    struct Menu {
      KT_PopupMenu* menu;
      std::vector<const char*> items;
    } menus[] = {
        {w->mode1, {"Track Subpixel", "Track Pixel", "Stabilize Subpixel", "Stabilize Pixel", "Do Nothing"}},
        {w->mode2, {"Save coords to tracking file", "Load coords from tracking file", "Recalculate", "Don't Calculate"}},
        {w->mode3, {"Horizontal only", "Vertical only", "Both"}},
    };
    for (const Menu& m : menus) {
      int widest = 0;
      for (const char* item : m.items) widest = std::max(widest, KT_WindowBase::get_text_width(MEDIUMFONT, item));
      // Just the margin is multiplied by the scale, 80 or 160, since the text width is already
      // measured at the current scale.
      EXPECT_EQ(m.menu->get_w(), (int)(widest + 80 * scale)) << m.items[0];
    }
    EXPECT_EQ(Mode1::calculate_w(w), w->mode1->get_w());
    EXPECT_EQ(Mode2::calculate_w(w), w->mode2->get_w());
  }
}

// The window's lock count tells whether a refresh touched it. Each thread is joined before the
// checks, so the window is not read while the refresh may still be writing.
TEST(MotionZTWindowTest, RefreshFromAnotherThread) {
  Fixture f;
  MotionZTWindow* w = f.open();
  const int locks = w->get_lock_count();
  // A mark that shows whether the refresh ran.
  w->global_range_w->update(5, 0, 7);
  std::thread([&] { f.client->update_gui(); }).join();
  EXPECT_EQ(w->get_lock_count(), locks);
  EXPECT_EQ(w->global_range_w->get_max(), 7);
  // mode2 alone is no change: still no refresh.
  {
    // A second client serves just to write the keyframe text and is gone at the end of the block,
    // before the refresh runs.
    MotionZTMain other(f.th.get_server());
    other.config.mode2 = 8;
    f.th.set_default_keyframe(config_text(&other).c_str());
  }
  std::thread([&] { f.client->update_gui(); }).join();
  EXPECT_EQ(w->get_lock_count(), locks);

  {
    MotionZTMain other(f.th.get_server());
    other.config.mode3 = ZT_TRACK_SINGLE;
    other.config.global_range_w = 44;
    other.config.rotation_block_h = 70;
    other.config.mode1 = ZT_TRACK_PIXEL;
    other.config.mode2 = ZT_LOAD;
    // 100 is not one of the menu's items, so this also checks that a refresh shows the number as
    // it is.
    other.config.global_positions = 100;
    other.config.vertical_only = 1;
    other.config.block_x = 12.5;
    other.config.rotate = 0;
    strcpy(other.config.tracking_file, "/tmp/refreshed");
    f.th.set_default_keyframe(config_text(&other).c_str());
  }
  std::thread([&] { f.client->update_gui(); }).join();
  // Exactly one more: all the widgets are refreshed under a single lock, not one lock each.
  EXPECT_EQ(w->get_lock_count(), locks + 1);
  EXPECT_STREQ(w->get_last_lock_title(), "MotionZTMain::update_gui");
  EXPECT_EQ(w->global_range_w->get_value(), 44);
  // The limits 1 and 50 replace the marks 0 and 7 set above, so the refresh restores the range as
  // well as the value.
  EXPECT_EQ(w->global_range_w->get_min(), 1);
  EXPECT_EQ(w->global_range_w->get_max(), 50);
  EXPECT_EQ(w->rotation_block_h->get_value(), 70);
  EXPECT_STREQ(w->mode1->get_text(), "Track Pixel");
  EXPECT_STREQ(w->mode2->get_text(), "Load coords from tracking file");
  EXPECT_STREQ(w->mode3->get_text(), "Vertical only");
  EXPECT_STREQ(w->global_search_positions->get_text(), "100");
  EXPECT_FLOAT_EQ(w->block_x->get_value(), 12.5f);
  EXPECT_EQ(w->track_single->get_value(), 1);
  EXPECT_EQ(w->track_previous->get_value(), 0);
  EXPECT_TRUE(w->track_frame_number->get_enabled());
  EXPECT_EQ(w->rotate->get_value(), 0);
  EXPECT_STREQ(w->tracking_file->get_text(), "/tmp/refreshed");
}

TEST(MotionZTWindowTest, PlayEveryFrameHint) {
  struct Case {
    int on;
    const char* text;
    int color;
  } cases[] = {
      {0, "For best results\n Set: Play every frame\n Preferences-> Playback-> Video Out", 0xff0000},
      {1, "Currently using: Play every frame", 0x00ff00},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Set before the window opens, and the title is checked straight after opening, so this covers
    // the first state and not a later change of the setting.
    f.th.set_play_every_frame(c.on);
    MotionZTWindow* w = f.open();
    EXPECT_STREQ(w->play_every_frame_title->get_text(), c.text);
    EXPECT_EQ(w->play_every_frame_title->get_color(), c.color);
  }
}

}  // namespace
