// Editing the region blur's box on the compositor canvas, and the setters
// the panel writes the configuration through.  The project is 1920 × 1080
// with a track of the same size, so output and track pixels agree and the
// compositor's zoom alone sets the canvas scale.
#include "regionblur.h"
#include "regionbluredit.h"

#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// p press (button), m motion with the first button held, f motion without
// it, r release.
struct Ev {
  // One of the four letters above; event() turns it into an X event type and state.
  char kind;
  int x, y;
  // Read for presses alone. 1 grabs a handle, 3 is the right button, and 4 and 5 are the wheel.
  int button = 1;
};

struct Box {
  float x, y;
  int w, h;
};

// One scripted drag. results holds what grab_event returns for each event, 1 for used and 0 for
// passed on, so it needs an entry for every event. handle_after is the handle still held at the
// end, 0 for none.
struct EditCase {
  const char* name;
  Box before;
  std::vector<Ev> events;
  std::vector<int> results;
  Box after;
  int handle_after;
};

// Handles 1, 2 and 3 run along the top from the left, 4 is the right side, 5 the far corner and 9
// the centre. A size of 0 stands for the whole track, so the first case finds handle 5 at (1920,
// 1080). In the second the right edge stays at 300 and the bottom at 200: a pointer at (400, 150)
// gives x 400, the least width of 1, and a height of 200 - 150 = 50.
const EditCase kCases[] = {
    {"the full box's far corner is handle 5", {0, 0, 0, 0},
     {{'p', 1920, 1080}, {'m', 1000, 500}}, {1, 1}, {0, 0, 1000, 500}, 5},
    {"handle 1 past the right edge keeps a width of 1", {100, 100, 200, 100},
     {{'p', 100, 100}, {'m', 400, 150}}, {1, 1}, {400, 150, 1, 50}, 1},
    {"a side moves alone", {100, 100, 200, 100},
     {{'p', 300, 150}, {'m', 350, 170}, {'r', 350, 170}}, {1, 1, 1}, {100, 100, 250, 100}, 0},
    {"the wheel is passed on and the drag goes on", {0, 0, 100, 100},
     {{'p', 100, 100}, {'p', 100, 100, 4}, {'p', 100, 100, 5}, {'m', 150, 120}}, {1, 0, 0, 1},
     {0, 0, 150, 120}, 5},
    {"a right press ends the drag and is used", {0, 0, 100, 100},
     {{'p', 100, 100}, {'p', 100, 100, 3}, {'m', 150, 120}}, {1, 1, 0}, {0, 0, 100, 100}, 0},
    {"a motion without the button ends the drag", {0, 0, 100, 100},
     {{'p', 100, 100}, {'f', 120, 120}, {'m', 150, 120}}, {1, 0, 0}, {0, 0, 100, 100}, 0},
    {"a press on no handle is the compositor's", {0, 0, 100, 100},
     {{'p', 500, 500}, {'m', 600, 600}, {'r', 600, 600}}, {0, 0, 0}, {0, 0, 100, 100}, 0},
    {"a right press alone is the compositor's", {0, 0, 100, 100},
     {{'p', 100, 100, 3}, {'r', 100, 100}}, {0, 0}, {0, 0, 100, 100}, 0},
    // cx = 50.5: whole pointer steps put the corner on halves.
    {"the centre moves the box", {0, 0, 100, 100}, {{'p', 50, 50}, {'m', 60, 50}}, {1, 1},
     {9.5f, -0.5f, 100, 100}, 9},
    // Handles 2 and 3 of a box 1 wide share a point: the lower one wins,
    // and handle 2 leaves the width alone.
    {"on equal distances the lower handle wins", {10, 10, 1, 1},
     {{'p', 11, 10}, {'m', 20, 5}}, {1, 1}, {10, 5, 1, 6}, 2},
};

class RegionBlurEditTest : public testing::Test {
 protected:
  void SetUp() override {
    host.set_output_size(1920, 1080);
    effect = static_cast<RegionBlurEffect*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(30);
    // Matching the output size makes canvas, output and track coordinates equal at zoom 1, so the
    // tables can state pointer positions directly in track pixels.
    track->track_w = 1920, track->track_h = 1080;
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  // Writes the fields directly, past the setters, so that it neither clips the box nor counts as a
  // configuration change.
  void set_box(const Box& b) {
    RegionBlurConfig& c = effect->config;
    c.box_x = b.x, c.box_y = b.y, c.box_w = b.w, c.box_h = b.h;
  }
  static XEvent event(const Ev& e) {
    XEvent x;
    x.x = e.x, x.y = e.y;
    if (e.kind == 'p') x.type = XEV_BUTTON_PRESS, x.button = e.button;
    // X reports the button state from just before the event, so a release of button 1 still
    // carries the mask of button 1.
    if (e.kind == 'r') x.type = XEV_BUTTON_RELEASE, x.button = 1, x.state = XEV_BUTTON1_MASK;
    if (e.kind == 'm') x.type = XEV_MOTION, x.state = XEV_BUTTON1_MASK;
    // A motion with no button down is what arrives when the release itself was missed; the edit
    // has to drop its handle then.
    if (e.kind == 'f') x.type = XEV_MOTION, x.state = 0;
    return x;
  }
  TestHost host;
  MWindow mwindow;
  Track* track = nullptr;
  RegionBlurEffect* effect = nullptr;
};

TEST_F(RegionBlurEditTest, EventTable) {
  for (const EditCase& k : kCases) {
    SCOPED_TRACE(k.name);
    set_box(k.before);
    // A new edit for each case, so that no handle held at the end of one case carries over into
    // the next.
    RegionBlurEdit edit(effect);
    for (size_t i = 0; i < k.events.size(); i++) {
      XEvent x = event(k.events[i]);
      // The return value is checked at every step, not just the final box, because it decides
      // whether the compositor gets to handle the event.
      EXPECT_EQ(edit.grab_event(&x), k.results[i]) << "event " << i;
    }
    const RegionBlurConfig& c = effect->config;
    EXPECT_FLOAT_EQ(c.box_x, k.after.x);
    EXPECT_FLOAT_EQ(c.box_y, k.after.y);
    EXPECT_EQ(c.box_w, k.after.w);
    EXPECT_EQ(c.box_h, k.after.h);
    EXPECT_EQ(edit.handle, k.handle_after);
  }
}

// Tolerance on a 1920 × 1080 track: 1080 / 100 + 2 = 12.8 track pixels, or
// 8 canvas pixels, whichever reaches further.
TEST_F(RegionBlurEditTest, ReachOfAHandle) {
  struct Case {
    const char* name;
    // The zoom decides which limit counts. At 2, 8 canvas pixels are just 4 track pixels, so the
    // 12.8 track pixels rule; at 0.25 they are 32 track pixels and reach further than 12.8.
    double zoom;
    int canvas_x;
    int grabbed;
  } cases[] = {
      // Corner 1 at track (100, 100) is canvas (200, 200) at zoom 2.
      {"10 track pixels (20 on the canvas) away", 2.0, 180, 1},
      {"14 track pixels (28 on the canvas) away", 2.0, 172, 0},
      // At zoom 0.25 it is canvas (25, 25).
      {"7 canvas pixels (28 track pixels) away", 0.25, 18, 1},
      {"9 canvas pixels (36 track pixels) away", 0.25, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mwindow.cwindow_gui->zoom = c.zoom;
    // The box is large enough to keep the other handles far out of reach: the nearest one along
    // the top edge is about 200 track pixels away.
    set_box({100, 100, 400, 300});
    RegionBlurEdit edit(effect);
    // The pointer stays on the corner's own row, so its distance is purely horizontal: at zoom 2,
    // 200 - 180 = 20 canvas pixels or 10 track pixels.
    XEvent press = event({'p', c.canvas_x, (int)std::lround(100 * c.zoom)});
    EXPECT_EQ(edit.grab_event(&press), c.grabbed);
    // A press out of reach must leave no handle held, or the next motion would drag the box.
    EXPECT_EQ(edit.handle, c.grabbed ? 1 : 0);
  }
}

TEST_F(RegionBlurEditTest, EveryMotionOfAFarCornerCommits) {
  set_box({0, 0, 100, 100});
  RegionBlurEdit edit(effect);
  int changes = 0;
  // on_change tells the panel about an edit, while configure_changes counts what reached the host.
  // The two have to move together.
  edit.on_change = [&] { changes++; };
  PluginServer* server = host.get_server();
  const int before = server->configure_changes;
  XEvent press = event({'p', 100, 100}), still = event({'m', 100, 100});
  edit.grab_event(&press);
  edit.grab_event(&still);
  edit.grab_event(&still);
  // The press commits nothing. Each of the two motions commits, although the corner has not moved.
  EXPECT_EQ(server->configure_changes - before, 2);
  EXPECT_EQ(changes, 2);
  // A side held still changes nothing.
  XEvent release = event({'r', 100, 100}), side = event({'p', 100, 50}), side_still = event({'m', 100, 50});
  edit.grab_event(&release);
  edit.grab_event(&side);
  // (100, 50) is the middle of the right side of a box 100 by 100, which is handle 4.
  EXPECT_EQ(edit.handle, 4);
  edit.grab_event(&side_still);
  EXPECT_EQ(server->configure_changes - before, 2);
}

TEST_F(RegionBlurEditTest, SettersHoldTheirRanges) {
  RegionBlurEdit edit(effect);
  int changes = 0;
  edit.on_change = [&] { changes++; };
  RegionBlurConfig& c = effect->config;
  // Each setter is given a value out of range, save the last, and must store the nearest limit: 0
  // to 100 for the radii, 1 to 10 for the power, 0 to 32767 for the size and -32767 to 32767 for
  // the position. NaN has no nearest limit and becomes 0.
  struct Case {
    const char* name;
    // Plain function pointers are enough here because none of the lambdas captures anything.
    void (*set)(RegionBlurEdit&);
    double (*get)(const RegionBlurConfig&);
    // A double holds each int and float in this table exactly, so one type serves all fields and
    // the values can be compared without a tolerance.
    double want;
  } cases[] = {
      {"horz 150", [](RegionBlurEdit& e) { e.set_horz(150); },
       [](const RegionBlurConfig& c) { return (double)c.horz_radius; }, 100},
      {"vert -3", [](RegionBlurEdit& e) { e.set_vert(-3); },
       [](const RegionBlurConfig& c) { return (double)c.vert_radius; }, 0},
      {"power 0", [](RegionBlurEdit& e) { e.set_power(0); },
       [](const RegionBlurConfig& c) { return (double)c.power; }, 1},
      {"power 11", [](RegionBlurEdit& e) { e.set_power(11); },
       [](const RegionBlurConfig& c) { return (double)c.power; }, 10},
      {"w -5", [](RegionBlurEdit& e) { e.set_w(-5); },
       [](const RegionBlurConfig& c) { return (double)c.box_w; }, 0},
      {"h 40000", [](RegionBlurEdit& e) { e.set_h(40000); },
       [](const RegionBlurConfig& c) { return (double)c.box_h; }, 32767},
      {"x 40000", [](RegionBlurEdit& e) { e.set_x(40000); },
       [](const RegionBlurConfig& c) { return (double)c.box_x; }, 32767},
      {"y -1e30", [](RegionBlurEdit& e) { e.set_y(-1e30f); },
       [](const RegionBlurConfig& c) { return (double)c.box_y; }, -32767},
      {"x no number", [](RegionBlurEdit& e) { e.set_x(NAN); },
       [](const RegionBlurConfig& c) { return (double)c.box_x; }, 0},
      {"x 12.5 as it is", [](RegionBlurEdit& e) { e.set_x(12.5f); },
       [](const RegionBlurConfig& c) { return (double)c.box_x; }, 12.5},
  };
  PluginServer* server = host.get_server();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both counters are taken again for every case, so a setter that commits twice or not at all
    // fails under its own name.
    const int before = server->configure_changes, seen = changes;
    k.set(edit);
    EXPECT_EQ(k.get(c), k.want);
    EXPECT_EQ(server->configure_changes - before, 1);
    EXPECT_EQ(changes - seen, 1);
  }
  edit.reset();
  EXPECT_EQ(c.horz_radius, 0);
  EXPECT_EQ(c.power, 1);
  // The preset runs after the reset, so the 2s seen below come from the preset and not from an
  // earlier case.
  edit.preset();
  EXPECT_EQ(c.vert_radius, 2);
  EXPECT_EQ(c.power, 2);
}

TEST_F(RegionBlurEditTest, TrackSize) {
  RegionBlurEdit edit(effect);
  int w = 0, h = 0;
  track->track_w = 800, track->track_h = 600;
  edit.track_size(w, h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  // Not placed: the project's output.
  TestHost alone;
  // This host's effect is not attached to any track, so track_size() has no track to ask and must
  // fall back to the output size set here.
  alone.set_output_size(320, 240);
  RegionBlurEdit unplaced(static_cast<RegionBlurEffect*>(alone.create(new_plugin)));
  unplaced.track_size(w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
}

// A track of another size than the output: a press on the canvas lands on
// the track point the output maps to, and the drag writes track pixels.
TEST_F(RegionBlurEditTest, TrackAndOutputOfDifferentSizes) {
  track->track_w = 960, track->track_h = 540;  // output pixels are half track pixels
  set_box({0, 0, 0, 0});
  RegionBlurEdit edit(effect);
  // Output coordinates are halved on this track: the press at (1920, 1080) falls on (960, 540),
  // the far corner of the full box, and the drag to (1000, 500) gives a box of 500 by 250.
  XEvent press = event({'p', 1920, 1080}), drag = event({'m', 1000, 500});
  EXPECT_EQ(edit.grab_event(&press), 1);
  EXPECT_EQ(edit.handle, 5);
  edit.grab_event(&drag);
  EXPECT_EQ(effect->config.box_w, 500);
  EXPECT_EQ(effect->config.box_h, 250);
}

}  // namespace
