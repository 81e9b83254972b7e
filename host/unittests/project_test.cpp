// The project behind native panels: effects placed on tracks, their keyframes,
// the playhead, undo steps and their merging, the compositor grab, and the
// colour conversions the keyers use.
#include "hsv.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises the project model without a real effect: Value keeps one integer as keyframe text and
// counts its GUI updates. The fixture ties a server, that client and a project together, so a
// change sent by the client ends as an undo step over the server's keyframes. The grab tests build
// their own MWindow and follow who holds the compositor canvas through callbacks that log what
// they receive. The last tests check canvas coordinates and colour conversions by numbers worked
// out by hand.
class Value : public PluginVClient {
 public:
  explicit Value(PluginServer* s) : PluginVClient(s) {}
  const char* plugin_title() override { return "Value"; }
  void save_data(KeyFrame* k) override { k->set_data(std::to_string(value).c_str()); }
  void read_data(KeyFrame* k) override { value = atoi(k->get_data()); }
  void update_gui() override { gui_updates++; }
  int value = 0;
  int gui_updates = 0;
};

class ProjectTest : public testing::Test {
 protected:
  void SetUp() override {
    client = new Value(&server);
    server.client = client;
    // The track has 10 units per second, which the positions below rely on: 2.5 seconds is unit
    // 25.
    track = mwindow.edl->tracks->add_track(10);
    plugin = mwindow.attach_plugin(&server, track, 0, 100);
  }
  // TearDown runs before the fixture's members are destroyed, so the client goes while its server
  // and the project still exist.
  void TearDown() override { delete client; }
  // Declared before mwindow and so destroyed after it: the server outlives the project in each of
  // these tests.
  PluginServer server;
  Value* client;
  MWindow mwindow;
  Track* track;
  Plugin* plugin;
};

TEST_F(ProjectTest, EffectIsFoundByItsIdAndKeyframesAreTheServers) {
  EXPECT_EQ(mwindow.edl->tracks->plugin_exists(server.plugin_id), plugin);
  EXPECT_EQ(mwindow.edl->tracks->plugin_exists(server.plugin_id + 1000), nullptr);
  EXPECT_EQ(server.get_mwindow(), &mwindow);
  server.add_keyframe(30, "3");
  // Added after 30 but expected at index 0: the list is ordered by position, not by insertion.
  server.add_keyframe(10, "1");
  ASSERT_EQ(plugin->keyframes->total(), 2);
  EXPECT_EQ(plugin->keyframes->get(0)->position, 10);
  EXPECT_EQ(plugin->keyframes->get(2), nullptr);
  // A new keyframe copies the one before it; one at an existing position is
  // that keyframe.
  KeyFrame* k = plugin->keyframes->insert_auto(20);
  // The keyframe at 20 lies between 10 and 30 and takes its text from 10, hence "1" and not "3".
  EXPECT_STREQ(k->get_data(), "1");
  EXPECT_EQ(plugin->keyframes->insert_auto(20), k);
  EXPECT_EQ(plugin->keyframes->total(), 3);
}

TEST_F(ProjectTest, TrackUnitsRoundToTheNearestUnit) {
  // 2.04 s is 20.4 units and rounds to 20; 2.06 s is 20.6 and rounds to 21. With 0 as the second
  // argument the fraction is dropped, so 20.6 gives 20.
  EXPECT_EQ(track->to_units(2.04), 20);
  EXPECT_EQ(track->to_units(2.06), 21);
  EXPECT_EQ(track->to_units(2.06, 0), 20);
  EXPECT_DOUBLE_EQ(track->from_units(25), 2.5);
}

TEST_F(ProjectTest, SelectPointMovesThePlayheadAndTellsTheEffect) {
  double seen = -1;
  mwindow.on_select_point = [&](double p) { seen = p; };
  mwindow.select_point(2.5);
  EXPECT_DOUBLE_EQ(mwindow.edl->local_session->get_selectionstart(1), 2.5);
  EXPECT_EQ(server.source_position, 25);
  EXPECT_EQ(client->gui_updates, 1);
  EXPECT_DOUBLE_EQ(seen, 2.5);
}

TEST_F(ProjectTest, ConfigureChangesOfOneInstanceMergeUntilCreatorsAreReset) {
  MainUndo* undo = mwindow.undo;
  client->value = 1;
  client->send_configure_change();
  client->value = 2;
  client->send_configure_change();
  // Both changes come from one client, so the second extends the first step instead of adding one.
  ASSERT_EQ(undo->total_steps(), 1);
  EXPECT_STREQ(undo->last_description(), "Value");
  undo->reset_creators();
  client->value = 3;
  client->send_configure_change();
  EXPECT_EQ(undo->total_steps(), 2);

  // Undo brings back the keyframes of before the step, redo those after it.
  EXPECT_EQ(undo->undo(), 0);
  // The merged step ends at "2", so undoing the third change stops there. The next undo takes back
  // 1 and 2 together and reaches the empty text from before any change; "1" is never seen. A
  // further undo has nothing left and returns 1.
  EXPECT_STREQ(server.get_default_keyframe()->get_data(), "2");
  EXPECT_EQ(undo->undo(), 0);
  EXPECT_STREQ(server.get_default_keyframe()->get_data(), "");
  EXPECT_EQ(undo->undo(), 1);
  EXPECT_EQ(undo->redo(), 0);
  EXPECT_STREQ(server.get_default_keyframe()->get_data(), "2");
}

TEST_F(ProjectTest, StepsWithoutCreatorNeverMerge) {
  MainUndo* undo = mwindow.undo;
  for (int i = 0; i < 2; i++) {
    // A null creator marks the step as belonging to nobody, so even two equal descriptions in a
    // row stay two steps.
    undo->update_undo_before("keyframe", nullptr, 1000);
    plugin->keyframes->insert_auto(10 + i);
    undo->update_undo_after("keyframe", 2, 1);
  }
  ASSERT_EQ(undo->total_steps(), 2);
  EXPECT_EQ(undo->get_step(1).load_flags, 2);
  undo->undo();
  // Only the second step is undone: the keyframe at 11 goes and the one at 10 stays.
  EXPECT_EQ(server.total_keyframes(), 1);
  EXPECT_EQ(server.get_keyframe(0)->position, 10);
}

TEST_F(ProjectTest, KeyframeTextSurvivesARoundTripAndCutTextIsIgnored) {
  // The newline, quotes and angle brackets could be taken for markup of the saved form, so they
  // have to come back unchanged. The empty text below must still count as a keyframe.
  server.add_keyframe(5, "a\nb<TAG X=\"1\">");
  server.add_keyframe(7, "");
  std::string saved = mwindow.save_keyframes();
  server.clear_keyframes();
  mwindow.load_keyframes(saved);
  ASSERT_EQ(server.total_keyframes(), 2);
  EXPECT_STREQ(server.get_keyframe(0)->get_data(), "a\nb<TAG X=\"1\">");
  // Text cut short anywhere leaves what it cannot read and does not crash.
  for (size_t n = 0; n < saved.size(); n++) mwindow.load_keyframes(saved.substr(0, n));
}

TEST_F(ProjectTest, ServerOutlivingTheProjectLosesItsMainWindow) {
  // Declared outside the block so that it outlives the project. The project has to clear the
  // server's pointer as it goes, or the pointer would dangle.
  PluginServer other;
  {
    MWindow short_lived;
    short_lived.attach_plugin(&other, short_lived.edl->tracks->add_track(30), 0, 10);
    EXPECT_EQ(other.mwindow, &short_lived);
  }
  EXPECT_EQ(other.mwindow, nullptr);
}

TEST(PluginServerTest, SyncParametersAsksTheHostToRender) {
  PluginServer server;
  int renders = 0;
  server.on_sync_parameters = [&] { renders++; };
  server.sync_parameters();
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(server.sync_parameters_calls, 1);
  PluginServer other;
  EXPECT_NE(server.plugin_id, other.plugin_id);
}

// -- the compositor grab ---------------------------------------------------------------

TEST(NativeGrabTest, TakingTheCanvasTellsTheOtherOwnerAndEventsGoToTheHolder) {
  MWindow mwindow;
  NativeGrab first(&mwindow), second(&mwindow);
  std::string lost_to = "-";
  int first_events = 0;
  // The comma expression counts the event and returns 1, which dispatch_event passes back as its
  // result.
  first.on_event = [&](XEvent*) { return ++first_events, 1; };
  first.on_lost = [&](const std::string& taker) { lost_to = taker; };
  second.owner_name = "Tracer";
  second.on_event = [](XEvent* e) { return e->button == XEV_LEFT_BUTTON ? 1 : 0; };

  XEvent press;
  press.type = XEV_BUTTON_PRESS;
  press.button = XEV_LEFT_BUTTON;
  EXPECT_EQ(mwindow.cwindow_gui->dispatch_event(&press), 0);  // nothing holds it
  ASSERT_NE(first.start(), 0);
  EXPECT_EQ(mwindow.cwindow_gui->dispatch_event(&press), 1);
  EXPECT_EQ(first_events, 1);
  ASSERT_NE(second.start(), 0);
  EXPECT_EQ(lost_to, "Tracer");
  EXPECT_FALSE(first.is_active());
  press.button = XEV_RIGHT_BUTTON;
  // The 0 is the second grab's own answer, since it takes only the left button. The unchanged
  // first_events shows that the event does not fall back to the former holder.
  EXPECT_EQ(mwindow.cwindow_gui->dispatch_event(&press), 0);
  EXPECT_EQ(first_events, 1);
  second.stop();
  EXPECT_EQ(mwindow.cwindow_gui->get_grab(), nullptr);

  // A refused grab and a grab without a main window both make start return 0, so callers need only
  // one check.
  mwindow.cwindow_gui->grab_refused = 1;
  EXPECT_EQ(first.start(), 0);
  NativeGrab orphan(nullptr);
  EXPECT_EQ(orphan.start(), 0);
}

TEST(NativeGrabTest, GrabOutlivingTheMainWindowIsHarmless) {
  auto* mwindow = new MWindow;
  NativeGrab grab(mwindow);
  ASSERT_NE(grab.start(), 0);
  // The grab is still held here and is destroyed later than the window, so neither is_active nor
  // its destructor may reach the deleted object.
  delete mwindow;
  EXPECT_FALSE(grab.is_active());
}

// The compositor's own editing switch hands the canvas over and tells the
// holder; what a holder asks of the canvas is kept.
TEST(NativeGrabTest, TheCompositorSwitchesEditingAndKeepsWhatTheHolderAsked) {
  MWindow mwindow;
  CWindowGUI* gui = mwindow.cwindow_gui;
  NativeGrab first(&mwindow), second(&mwindow);
  std::vector<std::string> events;
  first.on_mode = [&](int on) { events.push_back("first mode " + std::to_string(on)); };
  first.on_lost = [&](const std::string& taker) { events.push_back("first lost to " + taker); };
  second.on_mode = [&](int on) { events.push_back("second mode " + std::to_string(on)); };
  second.owner_name = "Perspective";

  ASSERT_NE(first.start(), 0);
  gui->user_switch_editing(&second, 1);
  EXPECT_TRUE(second.is_active());
  gui->user_switch_editing(&first, 0);  // first holds nothing: only told
  EXPECT_TRUE(second.is_active());
  gui->user_switch_editing(&second, 0);
  EXPECT_EQ(gui->get_grab(), nullptr);
  gui->user_switch_editing(nullptr, 1);
  // The old holder hears of its loss before the new one is switched on. The direct start() adds no
  // mode event, and switching with a null grab adds nothing either.
  const std::vector<std::string> expected = {"first lost to Perspective", "second mode 1",
                                             "first mode 0", "second mode 0"};
  EXPECT_EQ(events, expected);

  second.request_repaint();
  second.request_repaint();
  second.set_hint("drag a corner");
  second.unset_cursor();
  EXPECT_EQ(second.repaints, 2);
  EXPECT_EQ(second.hint, "drag a corner");
  EXPECT_EQ(second.hints, 1);
  EXPECT_EQ(second.cursor_shape, -1);
  EXPECT_EQ(second.cursor_unsets, 1);
}

TEST(CWindowGUITest, CanvasAndOutputCoordinates) {
  MWindow mwindow;
  CWindowGUI* gui = mwindow.cwindow_gui;
  gui->zoom = 0.5;
  gui->x_offset = 20;
  gui->y_offset = 10;
  gui->output_w = 200;
  gui->output_h = 100;
  float x = 70, y = 35;
  // Canvas to output subtracts the offset, then divides by the zoom: (70 - 20) / 0.5 = 100 and (35
  // - 10) / 0.5 = 50.
  gui->grab_canvas_to_output(x, y);
  EXPECT_FLOAT_EQ(x, 100);
  EXPECT_FLOAT_EQ(y, 50);
  gui->grab_output_to_canvas(x, y);
  EXPECT_FLOAT_EQ(x, 70);
  EXPECT_FLOAT_EQ(y, 35);
  EXPECT_TRUE(gui->grab_on_picture(20, 10));
  // The picture is 200 * 0.5 = 100 wide from 20 and 50 high from 10, so its last canvas pixel is
  // 119, 59 and x = 120 is already outside.
  EXPECT_TRUE(gui->grab_on_picture(119, 59));
  EXPECT_FALSE(gui->grab_on_picture(120, 30));
  EXPECT_FALSE(gui->grab_on_picture(19, 30));
}

// -- colour conversions ---------------------------------------------------------------

TEST(ColorConversionTest, HsvRanges) {
  struct Case {
    float r, g, b, h, s, v;
  } cases[] = {
      {1, 0, 0, 0, 1, 1},     {0, 1, 0, 120, 1, 1}, {0, 0, 1, 240, 1, 1},
      {1, 0, 1, 300, 1, 1},   {0.5f, 0.5f, 0.5f, 0, 0, 0.5f},  // grey has hue 0
      {0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    float h, s, v;
    HSV::rgb_to_hsv(c.r, c.g, c.b, h, s, v);
    // Hue is in degrees up to 360, so its float error is larger than that of s and v, which stay
    // within 0 to 1.
    EXPECT_NEAR(h, c.h, 1e-4) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(s, c.s, 1e-6);
    EXPECT_NEAR(v, c.v, 1e-6);
    float r, g, b;
    HSV::hsv_to_rgb(r, g, b, h, s, v);
    EXPECT_NEAR(r, c.r, 1e-6);
    EXPECT_NEAR(g, c.g, 1e-6);
    EXPECT_NEAR(b, c.b, 1e-6);
  }
}

TEST(ColorConversionTest, YuvCentresAndClamps) {
  int y, u, v;
  YUV::yuv.rgb_to_yuv_8(128, 128, 128, y, u, v);
  EXPECT_EQ(y, 128);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  // Grey has no colour, so u and v sit at the middle of the range: 128 in 8 bits, 0x8000 in 16.
  YUV::yuv.rgb_to_yuv_16(0x8000, 0x8000, 0x8000, y, u, v);
  EXPECT_EQ(u, 0x8000);
  EXPECT_EQ(v, 0x8000);
  int r, g, b;
  // Out of gamut: clamped to the range.
  YUV::yuv.yuv_to_rgb_8(r, g, b, 0, 0, 0);
  // The lowest u and v push red and blue below zero, where they are held at 0, while green rises
  // because both are subtracted from it.
  EXPECT_EQ(r, 0);
  EXPECT_GT(g, 0);
  EXPECT_EQ(b, 0);
  YUV::yuv.yuv_to_rgb_8(r, g, b, 255, 255, 255);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(b, 255);
  YUV::yuv.yuv_to_rgb_16(r, g, b, 65535, 65535, 65535);
  EXPECT_EQ(r, 65535);
  EXPECT_EQ(b, 65535);
  YUV::yuv.yuv_to_rgb_16(r, g, b, 0, 0, 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(b, 0);
  float fy, fu, fv;
  YUV::yuv.rgb_to_yuv_f(1, 1, 1, fy, fu, fv);
  // White lands at the top of the luma range, as the three weights add up to 1. In float, u and v
  // are centred on 0 instead of mid-range.
  EXPECT_NEAR(fy, YUV::yuv.luma_black + YUV::yuv.luma_range, 1e-5);
  EXPECT_NEAR(fu, 0, 1e-5);
  EXPECT_NEAR(YUV::yuv.r_to_y_f + YUV::yuv.g_to_y_f + YUV::yuv.b_to_y_f, 1, 1e-5);
}

}  // namespace
