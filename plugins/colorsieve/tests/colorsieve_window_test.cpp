// The Color Sieve window: the change protocol, the readouts' rules, the row
// sliders and their troughs, the switches, resets and pickers, the layout.
#include "colorsieve.h"
#include "colorsieve_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "colormodels.h"
#include "image_io.h"
#include "keyframe.h"
#include "mwindow.h"
#include "pluginserver.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

// Drives a live plugin and its window through simulated keys, clicks, wheel turns and timer ticks,
// then compares the configuration, the widgets and the host's change count with expected values.
// An edit goes from a widget into client->config, waits there for timer 97, and reaches the host
// on that tick. In the other direction a test writes client->config and calls window->update(),
// which brings the widgets into line with it. The ramp, dots, disc and feather helpers work out
// trough colours and the fill preview a second time in double precision, as the values to compare
// with. The fixture builds a new host, client and window for each test, so no test depends on what
// another left behind.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Holds one host with its client, window and server. The three raw pointers come from the host and
// are not deleted here. The client has to exist before the window is opened, so the order in SetUp
// matters.
class SieveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<ColorsieveMain*>(th.create(new_plugin));
    window = static_cast<ColorsieveWindow*>(th.open_window());
    server = th.get_server();
  }
  // A running count, so tests take its value before an edit and look at the difference.
  int sends() const { return server->configure_changes; }
  // Types text into a readout as the user does and leaves it.
  void type(CS_Tumble* box, const char* text) {
    // Twelve backspaces empty a box of up to twelve characters; a longer text would leave its
    // beginning in front of the typed one. The new value is applied by user_leave, not by the
    // keys.
    box->user_enter();
    for (int i = 0; i < 12; i++) box->user_key(KT_KEY_BACKSPACE);
    box->user_keys(text);
    box->user_leave();
  }
  TestHost th;
  ColorsieveMain* client = nullptr;
  ColorsieveWindow* window = nullptr;
  PluginServer* server = nullptr;
};

// -- the change protocol --------------------------------------------------------------------------

TEST_F(SieveWindow, ManyMovesInOneTickSendOneChangeWithTheLastValue) {
  ASSERT_EQ(window->change_depth, 0);
  EXPECT_EQ(window->is_repeating(97), 0);
  const int before = sends();
  // Each set_lo changes the configuration and leaves timer 97 running, but the host's count must
  // not move until the tick. The tick then sends the state as it is at that moment, so 20 arrives
  // and 1 to 19 are never seen by the host.
  for (int i = 1; i <= 20; i++) window->ss_slider->set_lo((float)i);
  EXPECT_EQ(sends(), before);
  EXPECT_EQ(window->is_repeating(97), 1);
  EXPECT_EQ(window->user_tick(97), 0);
  EXPECT_EQ(sends(), before + 1);
  EXPECT_EQ(client->sent_config.saturation_lo, 20);
  EXPECT_EQ(window->is_repeating(97), 0);
  // Back to the values last sent: nothing scheduled.
  client->config.saturation_lo = 20;
  // The configuration now equals sent_config, and an update that finds no difference must not
  // start the timer.
  window->ss_slider->update();
  EXPECT_EQ(window->send_pending, 0);
  EXPECT_EQ(window->is_repeating(97), 0);
}

// The mark has its own timer, 207, apart from the 97 that sends changes. Toggling it on changes
// config.mark but leaves send_pending at 0.
TEST_F(SieveWindow, TheMarkAloneIsNoChangeAndItsTickRendersThePreviewAgain) {
  MWindow mwindow;
  BRender brender;
  mwindow.brender = &brender;
  Track* track = mwindow.edl->tracks->add_track(25);
  Plugin* plugin = mwindow.attach_plugin(server, track, 0, 100);
  server->source_position = 42;
  mwindow.sync_parameters_calls = 0;
  window->mark->user_toggle();
  EXPECT_EQ(client->config.mark, 1);
  EXPECT_EQ(window->send_pending, 0);
  EXPECT_EQ(window->is_repeating(97), 0);
  EXPECT_EQ(window->is_repeating(207), 1);
  // Taken after the toggle, so that only the calls made by the tick itself are counted below.
  const int synced = mwindow.sync_parameters_calls;
  window->user_tick(207);
  // Has to be an ASSERT, since the next lines index the first element.
  ASSERT_EQ(brender.video_maps.size(), 1u);
  EXPECT_EQ(brender.video_maps[0].position, 42);
  EXPECT_EQ(brender.video_maps[0].change, 1);
  EXPECT_EQ(mwindow.sync_parameters_calls, synced + 1);
  EXPECT_EQ(mwindow.last_sync_change_type, 1);
  // A switched-off effect is not rendered again.
  plugin->on = 0;
  // With the plugin off the tick still runs, but the list of maps stays at the one entry from
  // before.
  window->user_tick(207);
  EXPECT_EQ(brender.video_maps.size(), 1u);
  window->mark->user_toggle();
  EXPECT_EQ(window->is_repeating(207), 0);
  // The server belongs to the fixture and outlives the local mwindow, so its pointer is cleared
  // before mwindow goes out of scope.
  server->mwindow = nullptr;
}

TEST_F(SieveWindow, AnUpdateFromTheHostSendsNothingAndTakesClampedValuesAsSent) {
  client->config.fill_lo = 3;
  client->config.fill_hi = -4;
  client->config.value_lo = 30;
  // A low end of 3 and a high end of -4 both come back as 0. sent_config must take the corrected 0
  // and not the 3 that was loaded, otherwise the correction itself would look like an edit and be
  // sent back to the host.
  window->update();
  EXPECT_EQ(client->config.fill_lo, 0);
  EXPECT_EQ(client->config.fill_hi, 0);
  EXPECT_EQ(client->sent_config.fill_lo, 0);
  EXPECT_EQ(client->sent_config.value_lo, 30);
  EXPECT_EQ(window->send_pending, 0);
  EXPECT_EQ(window->is_repeating(97), 0);
  EXPECT_EQ(window->change_depth, 0);
}

TEST_F(SieveWindow, ClosingRightAfterAnEditSendsNothing) {
  const int before = sends();
  // Leaves a send waiting on timer 97. Closing the window drops that send, while the value 60
  // stays in the client's configuration. The window pointer must not be used after close_window.
  window->vs_slider->set_hi(60);
  EXPECT_EQ(window->is_repeating(97), 1);
  th.close_window();
  EXPECT_EQ(sends(), before);
  EXPECT_EQ(client->config.value_hi, 60);
}

// -- readouts -------------------------------------------------------------------------------------

struct ReadoutCase {
  const char* name;
  // The row and the index of the box within it. For the red, green and blue rows 0 is the low end,
  // 1 the high end and 2 the gamma.
  int row, k;
  void (*setup)(ColorsieveConfig&);
  const char* text;
  // The field to look at afterwards, which need not be the one typed into: a new hue low end, for
  // example, is checked by what it does to hue_hi.
  float ColorsieveConfig::*field;
  float expected;
};

TEST_F(SieveWindow, ReadoutRules) {
  using C = ColorsieveConfig;
  // Some cases traced: hue high 50 under a low of 100 goes once round the circle, 50 + 360 = 410.
  // Hue low 20 with a high of 400 would span 380, so the high end drops by 360 to 40. Fill middle
  // rounds halves to the even number, 2.5 to 2 and 3.5 to 4. Red low 150 is held at 100 even
  // though the high end of 200 would allow it.
  const ReadoutCase cases[] = {
      {"saturation low 25", CS_ROW_SS, 0, [](C&) {}, "25", &C::saturation_lo, 25},
      {"saturation low above high", CS_ROW_SS, 0, [](C& c) { c.saturation_hi = 40; }, "70",
       &C::saturation_lo, 40},
      {"saturation high below low", CS_ROW_SS, 1, [](C& c) { c.saturation_lo = 40; }, "10",
       &C::saturation_hi, 40},
      {"red low 80 over high 50", CS_ROW_RA, 0, [](C& c) { c.red_adjust_hi = 50; }, "80",
       &C::red_adjust_lo, 50},
      {"red low 150 with high 200", CS_ROW_RA, 0, [](C& c) { c.red_adjust_hi = 200; }, "150",
       &C::red_adjust_lo, 100},
      {"red high -20 with low -50", CS_ROW_RA, 1, [](C& c) { c.red_adjust_lo = -50; }, "-20",
       &C::red_adjust_hi, 0},
      {"hue low -20", CS_ROW_HS, 0, [](C&) {}, "-20", &C::hue_lo, 0},
      {"hue high below low", CS_ROW_HS, 1, [](C& c) { c.hue_lo = 100, c.hue_hi = 200; }, "50",
       &C::hue_hi, 410},
      {"hue low leaving more than 360", CS_ROW_HS, 0, [](C& c) { c.hue_lo = 50, c.hue_hi = 400; },
       "20", &C::hue_hi, 40},
      {"fill middle 2.5", CS_ROW_FS, 1, [](C&) {}, "2.5", &C::fill_mid, 2},
      {"fill middle 3.5", CS_ROW_FS, 1, [](C&) {}, "3.5", &C::fill_mid, 4},
      {"fill middle moves the high end", CS_ROW_FS, 1, [](C&) {}, "5", &C::fill_hi, 5},
      {"gamma 0.1", CS_ROW_GA, 2, [](C&) {}, "0.1", &C::green_adjust_gamma, 0.2f},
      {"gamma 7", CS_ROW_BA, 2, [](C&) {}, "7", &C::blue_adjust_gamma, 5},
      {"fade 150", CS_ROW_OA, 0, [](C&) {}, "150", &C::opacity_adjust, 150},
      {"nan keeps", CS_ROW_VS, 1, [](C& c) { c.value_hi = 70; }, "nan", &C::value_hi, 70},
      {"nan keeps the fade", CS_ROW_OA, 0, [](C& c) { c.opacity_adjust = 60; }, "nan",
       &C::opacity_adjust, 60},
      {"infinity clamps", CS_ROW_SS, 2, [](C&) {}, "inf", &C::saturation_overlap, 10},
  };
  for (const ReadoutCase& c : cases) {
    // Every case starts from a newly constructed configuration, so limits set by one case cannot
    // clamp the value typed in the next. The update that follows the setup puts those values into
    // the boxes before any typing.
    client->config.copy_from(*std::make_unique<ColorsieveConfig>());
    c.setup(client->config);
    window->update();
    type(window->readout(c.row, c.k), c.text);
    EXPECT_FLOAT_EQ(client->config.*c.field, c.expected) << c.name;
  }
}

TEST_F(SieveWindow, LeavingUnchangedAppliesNothingAndKey263Restores) {
  CS_Tumble* box = window->readout(CS_ROW_SS, 0);
  box->user_enter();
  box->user_leave();
  EXPECT_EQ(window->send_pending, 0);
  box->user_enter();
  box->user_keys("7");
  // The typed 7 lands behind the 0 already in the box, which is why the text is 07 and why type()
  // deletes first.
  EXPECT_STREQ(box->get_text(), "07");
  EXPECT_EQ(client->config.saturation_lo, 0);  // typing applies nothing yet
  box->user_key(KT_KEY_ABANDON);
  EXPECT_STREQ(box->get_text(), "0");
  box->user_leave();
  EXPECT_EQ(window->send_pending, 0);
  type(box, "25");
  EXPECT_EQ(window->send_pending, 1);
  // The wheel on a red low box at 100 with a high end of 200 stays.
  client->config.red_adjust_lo = 100, client->config.red_adjust_hi = 200;
  window->update();
  // One wheel step is 1. Upwards the low end is stopped by its own limit of 100, not by the high
  // end at 200; downwards it moves to 99.
  window->readout(CS_ROW_RA, 0)->user_wheel(KT_WHEEL_UP);
  EXPECT_EQ(client->config.red_adjust_lo, 100);
  window->readout(CS_ROW_RA, 0)->user_wheel(KT_WHEEL_DOWN);
  EXPECT_EQ(client->config.red_adjust_lo, 99);
  EXPECT_STREQ(window->readout(CS_ROW_RA, 2)->get_text(), "1.00");
}

// -- row sliders ----------------------------------------------------------------------------------

TEST_F(SieveWindow, HueBracketAcrossZeroAndItsTieBreaks) {
  // The slider holds angles on the circle, the configuration an unwrapped range. From 350 up to a
  // middle of 10 is 20 degrees, so the range is 40 wide and hue_hi becomes 350 + 40 = 390. Update
  // turns that back into an upper handle at 390 - 360 = 30.
  ColorsieveHSSlider* s = window->hs_slider;
  s->loval = 350, s->midval = 10, s->overval = 20;
  s->handle_event();
  s->update();
  EXPECT_EQ(client->config.hue_lo, 350);
  EXPECT_EQ(client->config.hue_hi, 390);
  EXPECT_EQ(s->loval, 350);
  EXPECT_EQ(s->midval, 10);
  EXPECT_EQ(s->hival, 30);
  EXPECT_STREQ(window->readout(CS_ROW_HS, 1)->get_text(), "30");

  // 0 and 360 are the same point of the circle, so the range alone does not say at which end of
  // the trough a handle belongs. The position before the update decides, which keeps a handle from
  // jumping across the trough.
  struct Tie {
    float lo, hi, hival_before, midval_before, hival, midval;
  };
  // For 350..371 the middle is 360.5, or 0.5 on the circle, and the upper handle is 371 - 360 =
  // 11. For 349..370 the middle is 359.5 and the upper handle is 10.
  const Tie ties[] = {
      {0, 360, 0, 180, 0, 180},         // upper on 360 with the handle at 0 stays at 0
      {0, 360, 360, 180, 360, 180},
      {300, 360, 0, 330, 0, 330},
      {0, 0, 360, 0, 360, 0},           // upper on 0 with the handle at 360 stays at 360
      {350, 371, 11, 359.5f, 11, 360},  // middle 0.5 after 359.5 goes to 360
      {349, 370, 10, 0.5f, 10, 0},      // middle 359.5 after 0.5 goes to 0
  };
  for (const Tie& t : ties) {
    client->config.hue_lo = t.lo, client->config.hue_hi = t.hi;
    // The old handle positions are an input of update() here, so they have to be set before the
    // call.
    s->hival = t.hival_before, s->midval = t.midval_before;
    s->update();
    EXPECT_EQ(s->hival, t.hival) << t.lo << ".." << t.hi;
    EXPECT_EQ(s->midval, t.midval) << t.lo << ".." << t.hi;
  }
}

TEST_F(SieveWindow, TitlesLightOnlyAwayFromTheNeutralValues) {
  struct Case {
    float lo, hi;
    int lit;
  };
  // What counts is whether the range covers the whole circle: 10..370 spans 360 and stays dim,
  // while 200..420 spans 220 and lights.
  const Case cases[] = {{0, 360, 0}, {10, 370, 0}, {0, 300, 1}, {200, 420, 1}};
  const int text = KT_WindowBase::get_resources()->default_text_color;
  for (const Case& c : cases) {
    client->config.hue_lo = c.lo, client->config.hue_hi = c.hi;
    window->update();
    EXPECT_EQ(window->titles[CS_ROW_HS]->get_color(),
              c.lit ? text : window->hs_slider->dim_color)
        << c.lo << ".." << c.hi;
  }
  // Adjustments light only while the master switch is on.
  client->config.red_adjust_active = 1, client->config.red_adjust_hi = 90;
  window->update();
  EXPECT_EQ(window->titles[CS_ROW_RA]->get_color(), text);
  // The red row keeps its own switch and its high end of 90; the master switch alone dims the
  // title.
  window->filter_active->user_toggle();
  EXPECT_EQ(client->config.active, 0);
  EXPECT_EQ(window->titles[CS_ROW_RA]->get_color(), window->ra_slider->dim_color);
}

// The hue ramp written from the usual piecewise form of a hue circle.
void ramp(double h, double v, double c, double rgb[3]) {
  // Works for hues from 0 to 360, without wrapping. At 120, m is 2 and k is {0, 2, 0}, which
  // clamps to 0, 1, 0: green gets v, red and blue get v - c.
  const double m = h / 60;
  const double k[3] = {std::fabs(m - 3) - 1, 2 - std::fabs(m - 2), 2 - std::fabs(m - 4)};
  for (int i = 0; i < 3; i++) rgb[i] = v - c + c * std::clamp(k[i], 0.0, 1.0);
}

TEST_F(SieveWindow, TroughColoursFollowTheRampAndTheChromaOfTheSelection) {
  // The points pair a horizontal position hdel with a vertical one, vdel. In all three troughs
  // vdel runs through the selected hues: 0.5 gives 40 + 120 * 0.5 = 100.
  ColorsieveConfig& c = client->config;
  c.hue_lo = 40, c.hue_hi = 160, c.saturation_lo = 20, c.saturation_hi = 80;
  c.value_lo = 10, c.value_hi = 90;
  window->update();
  const float points[][2] = {{0.05f, 0.1f}, {0.3f, 0.5f}, {0.77f, 0.25f}, {0.95f, 0.9f}};
  for (const auto& p : points) {
    const double hdel = p[0], vdel = p[1];
    const double hue = 40 + 120 * vdel;
    float r, g, b, a;
    double want[3];
    window->ss_slider->trough_color(p[0], p[1], r, g, b, a);
    // Along the saturation trough the value rises from 0.7 to 1 while hdel scales the chroma. The
    // factor 255/287 brings the largest chroma to 1: at hdel 1, (1 + 32/255) * 255/287 = 1.
    const double v = 0.7 + 0.3 * hdel;
    ramp(hue, v, (v + 32.0 / 255) * hdel * 255.0 / 287, want);
    EXPECT_NEAR(r, want[0], 1e-5);
    EXPECT_NEAR(g, want[1], 1e-5);
    EXPECT_NEAR(b, want[2], 1e-5);
    window->vs_slider->trough_color(p[0], p[1], r, g, b, a);
    // Here hdel is the value itself, and the saturation is fixed by the selection with the high
    // end counted three times: (3 * 80 + 20) / 400 = 0.65.
    ramp(hue, hdel, (hdel + 32.0 / 255) * (3 * 80 + 20) / 400.0 * 255.0 / 287, want);
    EXPECT_NEAR(r, want[0], 1e-5);
    EXPECT_NEAR(g, want[1], 1e-5);
    EXPECT_NEAR(b, want[2], 1e-5);
    window->fs_slider->trough_color(p[0], p[1], r, g, b, a);
    // The fill trough does not depend on hdel. Its value comes from the value range by the same
    // three-to-one weighting, (3 * 90 + 10) / 400 = 0.7, and its chroma factor is a constant 0.5.
    const double fv = (3 * 90 + 10) / 400.0;
    ramp(hue, fv, (fv + 32.0 / 255) * 0.5 * 255.0 / 287, want);
    EXPECT_NEAR(r, want[0], 1e-5);
    EXPECT_NEAR(g, want[1], 1e-5);
    EXPECT_NEAR(b, want[2], 1e-5);
  }
  // The hue-adjust trough of a selection 100..140 shows hue 120 at its centre.
  c.hue_lo = 100, c.hue_hi = 140;
  float r, g, b, a;
  window->ha_slider->trough_color(0.5f, 0, r, g, b, a);
  double want[3];
  // The chroma is (0.2 + 32/255) * 255/287, about 0.2892, which is more than the value 0.2. Red
  // and blue are therefore expected at about -0.0892: the trough colour is compared without being
  // cut off at 0.
  ramp(120, 0.2, 0.28919864, want);
  EXPECT_NEAR(r, want[0], 1e-5);
  EXPECT_NEAR(g, want[1], 1e-5);
  EXPECT_NEAR(b, want[2], 1e-5);
  // Red, green and blue: black below 0, their own channel up to 1, held above.
  const float vs[] = {-0.5f, 0.25f, 1.5f};
  const float red[] = {0, 0.25f, 1};
  for (int i = 0; i < 3; i++) {
    window->ra_slider->trough_color(vs[i], r, g, b);
    EXPECT_EQ(r, red[i]);
    EXPECT_EQ(g + b, 0);
  }
}

// -- the fill preview -----------------------------------------------------------------------------

using Plane = std::vector<double>;

// Draws the preview's dots on a canvas b wide and c high. y0 is the middle row: for c = 60 it is
// (30 + 29) / 2 = 29.5.
Plane dots(int b, int c) {
  Plane p((size_t)b * c, 0);
  const double y0 = (3.0 * ((c - 30) / 3) + 29) * 0.5;
  auto dot = [&](double x, double y) {
    // The radius grows with x, from 0.5 at the left edge to about 14.5 at the right.
    const double r = (28 * x / b + 1) * 0.5;
    for (int py = 0; py < c; py++)
      for (int px = 0; px < b; px++) {
        // Skips pixels outside the dot's bounding square; the loops themselves keep the indices
        // inside the canvas.
        if (px < std::floor(x - r) || px >= std::ceil(x + r) + 1 || py < std::floor(y - r) ||
            py >= std::ceil(y + r) + 1)
          continue;
        // A dot's edge fades over one pixel, with 0.5 at a distance of exactly r. Dots that meet
        // add up, held at 1.
        const double v = r - std::hypot(px - x, py - y) + 0.5;
        if (v > 0) p[(size_t)py * b + px] = std::min(1.0, p[(size_t)py * b + px] + v);
      }
  };
  // Rows lie 15 apart in pairs around y0, and every odd row is shifted by 15 against the 30
  // between dots. The condition lets one row start beyond the edge, because its dots can still
  // reach in: with y0 = 29.5 the rows are 29.5, 14.5, 44.5, -0.5 and 59.5.
  for (int k = 0; y0 - 15 * k + 15 > 0; k++)
    for (double y : k ? std::vector<double>{y0 - 15 * k, y0 + 15 * k} : std::vector<double>{y0})
      for (int x = k % 2 ? 15 : 0; x - 15 < b; x += 30) dot(x, y);
  return p;
}

// Takes the largest value within a disc for a positive n and the smallest for a negative one; n =
// 0 gives the plane back. The results go to a separate plane, since a pixel already replaced would
// otherwise spread on to its neighbours.
Plane disc(const Plane& p, int w, int h, int n) {
  const int r = std::abs(n);
  // For a radius of 2 the limit is 5.1, so the offset (1, 2) with 5 belongs to the disc and (2, 2)
  // with 8 does not.
  const double limit = (double)r * r + 1.1;
  Plane out(p.size());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double best = p[(size_t)y * w + x];
      for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
          const int xx = x + dx, yy = y + dy;
          // Places outside the plane are left out, not taken as 0, so shrinking does not eat in
          // from the borders.
          if (xx < 0 || yy < 0 || xx >= w || yy >= h || dx * dx + dy * dy >= limit) continue;
          const double v = p[(size_t)yy * w + xx];
          best = n > 0 ? std::max(best, v) : std::min(best, v);
        }
      out[(size_t)y * w + x] = best;
    }
  return out;
}

// Works in place on its own copy of the plane, each pass running forward and then back. Away from
// the borders one pass weights a value and its two neighbours 1, 2, 1 over 4: the row 0 0 1 0 0
// becomes 0 0.5 0.5 0 0 and then 0 0.25 0.5 0.25 0.
Plane feather(Plane p, int w, int h, int n) {
  auto at = [&](int x, int y) -> double& { return p[(size_t)y * w + x]; };
  for (int y = 0; y < h; y++)
    for (int k = 0; k < n; k++) {
      for (int x = 0; x + 1 < w; x++) at(x, y) = (at(x, y) + at(x + 1, y)) / 2;
      // Has to run from right to left, so that the left neighbour still holds its value from the
      // forward run.
      for (int x = w - 1; x > 0; x--) at(x, y) = (at(x, y) + at(x - 1, y)) / 2;
    }
  // The vertical passes start after all the horizontal ones and go by whole rows, in the same
  // forward and backward order.
  for (int k = 0; k < n; k++) {
    for (int y = 0; y + 1 < h; y++)
      for (int x = 0; x < w; x++) at(x, y) = (at(x, y) + at(x, y + 1)) / 2;
    for (int y = h - 1; y > 0; y--)
      for (int x = 0; x < w; x++) at(x, y) = (at(x, y) + at(x, y - 1)) / 2;
  }
  return p;
}

// Reduces the canvas by three in each direction and compares it with the slider's pattern. The
// canvas has a border of 15 on every side, hence the width 3 * w + 30 and the offset 15 in the
// index.
void expect_pattern(ColorsieveFSSlider* s, const Plane& canvas, const char* what) {
  const int w = s->graph_w, h = s->graph_h, b = 3 * w + 30;
  ASSERT_NE(s->pattern, nullptr);
  int bad = 0;
  for (int i = 0; i < h; i++)
    for (int j = 0; j < w; j++) {
      double sum = 0;
      for (int u = 0; u < 3; u++)
        for (int v = 0; v < 3; v++) sum += canvas[(size_t)(15 + 3 * i + u) * b + 15 + 3 * j + v];
      // The factor is 0.1111 and not 1/9, so a fully covered block of nine gives 0.9999. Only the
      // first five differences are reported; bad counts just the pixels that are off.
      if (std::fabs(s->pattern[(size_t)i * w + j] - 0.1111 * sum) > 1e-4 && bad++ < 5)
        ADD_FAILURE() << what << " at " << j << ", " << i << ": " << s->pattern[(size_t)i * w + j]
                      << " against " << 0.1111 * sum;
    }
}

TEST_F(SieveWindow, TheFillPreviewIsTheDotsThroughTheFillReducedByThree) {
  ColorsieveFSSlider* s = window->fs_slider;
  const int w = s->graph_w, h = s->graph_h, b = 3 * w + 30, c = 3 * h + 30;
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  ColorsieveConfig& cf = client->config;
  cf.fill_active = 0;
  window->update();
  const Plane plain = dots(b, c);
  expect_pattern(s, plain, "fill off");
  // Grow by 2, shrink by 2, one feather pass.
  cf.fill_active = 1, cf.fill_lo = 0, cf.fill_mid = 0, cf.fill_hi = 2, cf.fill_feather = 1;
  window->update();
  // With low and middle at 0 and high at 2 the plane is grown by 2 and then shrunk by 2, which
  // closes narrow gaps between dots, and feathered last. The order matters: shrinking first would
  // remove the small dots.
  expect_pattern(s, feather(disc(disc(plain, b, c, 2), b, c, -2), b, c, 1), "grow and shrink");
  // Lower, upper and feather all 0: the plain dots again, without the fill.
  cf.fill_hi = 0, cf.fill_feather = 0;
  window->update();
  expect_pattern(s, plain, "all 0");
  // The pre-erode box alone makes the pattern stale; drawing leaves it current.
  const int builds = s->pattern_builds;
  window->render();
  EXPECT_EQ(s->pattern_builds, builds);
  window->erode->user_toggle();
  EXPECT_EQ(cf.fill_erode, 1);
  // The toggle rebuilds the pattern once and at once, without waiting for the next drawing.
  EXPECT_EQ(s->pattern_builds, builds + 1);
  EXPECT_EQ(s->pattern_stale, 0);
}

// -- switches, resets, pickers --------------------------------------------------------------------

TEST_F(SieveWindow, PickersCentreTheRangeOnThePickedColour) {
  struct Case {
    const char* name;
    int row;
    float rgb[3];
    float lo, hi;  // before
    float want_lo, want_hi;
  };
  // A pick keeps the width of the range within limits and puts the middle on the colour. Red gives
  // 360 - 15 and 360 + 15; grey, which has no hue of its own, lands on 240. Width 5 about 50 gives
  // 47.5 and 52.5, expected as 48 and 53. Saturation and value stay within 0 to 100, so for black
  // the low end stops at 0. A width that is no number shrinks to the picked value alone.
  const Case cases[] = {
      {"red", CS_ROW_HS, {1, 0, 0}, 0, 360, 345, 375},
      {"grey hue", CS_ROW_HS, {0.5f, 0.5f, 0.5f}, 0, 360, 225, 255},
      {"grey saturation", CS_ROW_SS, {0.5f, 0.5f, 0.5f}, 0, 100, 0, 13},
      {"white", CS_ROW_VS, {1, 1, 1}, 0, 100, 88, 100},
      {"black, width 4", CS_ROW_VS, {0, 0, 0}, 40, 44, 0, 10},
      {"50, width 5", CS_ROW_VS, {0.5f, 0.2f, 0.1f}, 10, 15, 48, 53},
      {"no-number width", CS_ROW_VS, {0.5f, 0.2f, 0.1f}, 10, NAN, 50, 50},
      {"huge width", CS_ROW_SS, {0.5f, 0.5f, 0.5f}, -1e30f, 1e30f, 0, 13},
  };
  for (const Case& c : cases) {
    ColorsieveConfig& cf = client->config;
    // Any row other than hue and saturation is taken as the value row. The switch is cleared
    // beforehand to show that the pick turns the range on.
    float* lo = c.row == CS_ROW_HS ? &cf.hue_lo : c.row == CS_ROW_SS ? &cf.saturation_lo : &cf.value_lo;
    float* hi = c.row == CS_ROW_HS ? &cf.hue_hi : c.row == CS_ROW_SS ? &cf.saturation_hi : &cf.value_hi;
    int* on = c.row == CS_ROW_HS ? &cf.hue_active : c.row == CS_ROW_SS ? &cf.saturation_active : &cf.value_active;
    *lo = c.lo, *hi = c.hi, *on = 0;
    // The colour must be set before the click, which takes it from the host.
    th.set_picked_color(c.rgb[0], c.rgb[1], c.rgb[2]);
    static_cast<KT_Button*>(window->buttons[c.row])->user_click();
    EXPECT_EQ(*lo, c.want_lo) << c.name;
    EXPECT_EQ(*hi, c.want_hi) << c.name;
    EXPECT_EQ(*on, 1) << c.name;
    EXPECT_EQ(window->row_boxes[c.row]->get_value(), 1) << c.name;
  }
  // Red shows 345 to 15 on the hue row.
  client->config.hue_lo = 345, client->config.hue_hi = 375;
  window->update();
  EXPECT_STREQ(window->readout(CS_ROW_HS, 0)->get_text(), "345");
  EXPECT_STREQ(window->readout(CS_ROW_HS, 1)->get_text(), "15");
}

TEST_F(SieveWindow, PickingARenderedPixelCentresTheHueOnItsHue) {
  const double colour[3] = {0.2, 0.7, 0.45};
  auto in = solid_frame(4, 2, BC_RGB_FLOAT, colour);
  th.set_input(in.get());
  VFrame out(4, 2, BC_RGB_FLOAT);
  ASSERT_EQ(th.process(&out, 0), 0);
  double px[4];
  get_pixel(&out, 1, 1, px);
  th.set_picked_color((float)px[0], (float)px[1], (float)px[2]);
  double h, s, v;
  // The reference gives the hue in sixths of the circle. For 0.2, 0.7, 0.45 it is 2 + 0.25 / 0.5 =
  // 2.5, so 150 degrees and a band of 135..165. Rounding takes away the small error of the float
  // pixels.
  ref::hsv(px[0], px[1], px[2], h, s, v);
  const double hue = std::nearbyint(60 * h);
  static_cast<KT_Button*>(window->buttons[CS_ROW_HS])->user_click();
  EXPECT_EQ(client->config.hue_lo + 15, hue);
  EXPECT_EQ(client->config.hue_hi - 15, hue);
}

TEST_F(SieveWindow, ResetsTogglesAndMaskGroups) {
  ColorsieveConfig& c = client->config;
  c.red_adjust_active = 1, c.red_adjust_lo = 10, c.red_adjust_gamma = 2, c.red_adjust_hi = 50;
  window->update();
  // The row's button puts low, gamma and high back to 0, 1 and 100 but leaves the row switched on.
  static_cast<KT_Button*>(window->buttons[CS_ROW_RA])->user_click();
  EXPECT_EQ(c.red_adjust_lo, 0);
  EXPECT_EQ(c.red_adjust_gamma, 1);
  EXPECT_EQ(c.red_adjust_hi, 100);
  EXPECT_EQ(c.red_adjust_active, 1);
  EXPECT_EQ(window->row_boxes[CS_ROW_RA]->get_value(), 1);

  // RGB 8-bit frames: no alpha row, both mask groups hidden.
  client->last_color_model = BC_RGB888;
  // The window decides what to show from last_color_model, set directly here in place of rendering
  // a frame.
  window->update();
  EXPECT_TRUE(window->aa_slider->is_hidden());
  EXPECT_TRUE(window->row_boxes[CS_ROW_AA]->is_hidden());
  EXPECT_TRUE(window->a2sel->is_hidden());
  EXPECT_TRUE(window->unmask->is_hidden());
  // A toggle on a hidden box must not reach the configuration.
  window->row_boxes[CS_ROW_AA]->user_toggle();
  EXPECT_EQ(c.alpha_adjust_active, 0);

  // RGBA: the alpha row returns with its value; End Mask only with Mask Selection on.
  client->last_color_model = BC_RGBA8888;
  c.alpha_adjust = 40;
  window->update();
  EXPECT_FALSE(window->aa_slider->is_hidden());
  EXPECT_EQ(window->aa_slider->val, 40);
  EXPECT_STREQ(window->readout(CS_ROW_AA, 0)->get_text(), "40");
  EXPECT_FALSE(window->a2sel->is_hidden());
  EXPECT_TRUE(window->unmask->is_hidden());
  window->a2sel->user_toggle();
  EXPECT_EQ(c.use_mask, 1);
  EXPECT_FALSE(window->unmask->is_hidden());

  testing::internal::CaptureStderr();
  client->last_color_model = 22;
  window->update();
  // Searches for the message within the captured text, so other output on stderr does not matter.
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Unknown colormodel in ColorsieveA2Sel:update()\n"),
            std::string::npos);

  // The master switch as last set here holds over a later configuration.
  window->filter_active->user_toggle();
  EXPECT_EQ(c.active, 0);
  c.active = 1;
  window->update();
  EXPECT_EQ(c.active, 0);
}

// -- layout ---------------------------------------------------------------------------------------

TEST_F(SieveWindow, LayoutFollowsTheTextSizes) {
  const int wide = std::max(KT_WindowBase::get_text_width(MEDIUMFONT, "-000"),
                            KT_WindowBase::get_text_width(MEDIUMFONT, "5.00")) + 8;
  int readout_w = wide, narrow_w = KT_WindowBase::get_text_width(MEDIUMFONT, "50") + 8;
  // The narrow boxes must be at least two thirds as wide as the others. With 50 and 30, 90 is less
  // than 100, so t = 102 / 3 = 34, the wide box becomes 51 and the narrow one 34. The integer
  // divisions have to stay in this order to give the window's own numbers.
  if (3 * narrow_w < 2 * readout_w) {
    const int t = (2 * readout_w + 2) / 3;
    readout_w = 3 * t / 2;
    narrow_w = 2 * readout_w / 3;
  }
  EXPECT_EQ(window->readout_w, readout_w);
  EXPECT_EQ(window->narrow_w, narrow_w);
  EXPECT_LE(3 * window->narrow_w, 2 * window->readout_w + 2);
  EXPECT_EQ(window->get_h(), window->rows_end + window->row_step / 2 - 4);
  // The widest title ("saturation") ends a gap before its box, at least 20 from the edge.
  const int box_w = window->row_boxes[CS_ROW_SS]->get_w();
  // The left side is where the widest title begins. It is exactly 20 unless label_right sits at
  // gap + 120, where short titles may leave more room.
  EXPECT_GE(window->label_right - window->gap - box_w - window->label_w, 20);
  if (window->label_right != window->gap + 120) {
    EXPECT_EQ(window->label_right - window->gap - box_w - window->label_w, 20);
  }
  EXPECT_EQ(window->titles[CS_ROW_SS]->get_x() + window->titles[CS_ROW_SS]->get_w() + window->gap,
            window->row_boxes[CS_ROW_SS]->get_x());
  // The rows' readouts sit in their columns.
  CS_Tumble* r0 = window->readout(CS_ROW_RA, 0);
  CS_Tumble* r1 = window->readout(CS_ROW_RA, 1);
  EXPECT_EQ(r1->get_x() - r0->get_x(), window->col_w);
  EXPECT_EQ(window->button_x, window->get_w() - 20 - window->button_w);
}

// -- histograms -----------------------------------------------------------------------------------

TEST_F(SieveWindow, AFrameReachesTheAdjustmentSlidersAndHue120PeaksInTheCentre) {
  client->config.hue_lo = 90, client->config.hue_hi = 150;
  client->config.hue_adjust_active = 1;
  client->config.hue_adjust = 1;
  // The keyframe repeats the values set in the configuration, so the window and the rendered frame
  // work on the same selection.
  th.set_default_keyframe(
      "<COLORSIEVE HUE_LO=\"90\" HUE_HI=\"150\" HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"1\">"
      "</COLORSIEVE>\n");
  // Hue 120: pure green at reduced saturation.
  const double colour[3] = {0.3, 0.8, 0.3};
  auto in = solid_frame(16, 8, BC_RGB_FLOAT, colour);
  th.set_input(in.get());
  VFrame out(16, 8, BC_RGB_FLOAT);
  ASSERT_EQ(th.process(&out, 0), 0);
  EXPECT_EQ(window->pixels, 16 * 8);
  // The casts give the sliders one common type, which the initializer list needs.
  for (ColorsieveSlider* s : {(ColorsieveSlider*)window->ra_slider, (ColorsieveSlider*)window->ga_slider,
                              (ColorsieveSlider*)window->ba_slider, (ColorsieveSlider*)window->ha_slider,
                              (ColorsieveSlider*)window->sa_slider, (ColorsieveSlider*)window->va_slider})
    EXPECT_NE(s->histogram, nullptr);
  ColorsieveHASlider* ha = window->ha_slider;
  ASSERT_NE(ha->histogram, nullptr);
  // The colour's hue of 120 is the middle of the selection 90..150, so the tallest column belongs
  // at half the graph's width, give or take one.
  const int peak = (int)(std::max_element(ha->histogram, ha->histogram + ha->graph_w) - ha->histogram);
  EXPECT_NEAR(peak, ha->graph_w / 2, 1);
}

// -- keyframes the window wrote, rendered by the command-line host ---------------------------------

TEST_F(SieveWindow, KeyframesTheWindowWroteRenderOnTheCommandLine) {
  // Select red with the picker, switch the red curve on and drag its top to 50.
  th.set_picked_color(1, 0, 0);
  static_cast<KT_Button*>(window->buttons[CS_ROW_HS])->user_click();
  window->row_boxes[CS_ROW_RA]->user_toggle();
  window->ra_slider->set_hi(50);
  // Without this tick the edits would still be waiting and the keyframe read below would not
  // contain them.
  window->user_tick(97);
  ASSERT_EQ(client->config.red_adjust_hi, 50);
  const std::string text = server->keyframe_at_or_before(0)->get_data();
  // The closing quote is left out of the search, so decimals after the 50 are accepted.
  ASSERT_NE(text.find("RED_ADJUST_HI=\"50"), std::string::npos) << text;

  char pattern[] = "/tmp/colorsieve_window_XXXXXX";
  // mkdtemp writes the directory's name over the X characters, so the pattern has to be a writable
  // array.
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern, in = dir + "/x.png", out = dir + "/y.png", keys = dir + "/k.xml";
  VFrame picture(8, 4, BC_RGB888);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++) {
      const double px[3] = {x < 4 ? 200.0 : 90.0, x < 4 ? 20.0 : 90.0, x < 4 ? 20.0 : 90.0};
      set_pixel(&picture, x, y, px);
    }
  std::string error;
  ASSERT_EQ(write_png(in, &picture, error), 0) << error;
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the host reads it.
  std::ofstream(keys) << "<KEYFRAME POSITION=\"0\">" << text << "</KEYFRAME>\n";
  std::vector<std::string> args = {"nrvhost", "render", "colorsieve", "--in", in, "--out", out,
                                   "--keyframes", keys};
  std::vector<char*> argv;
  // argv points into the strings of args, which must not be changed or resized from here on. The
  // closing null is not part of the count passed on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  const int status = nrvhost_main((int)args.size(), argv.data());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  auto result = read_png(out, error);
  ASSERT_TRUE(result) << error;
  double red[3], grey[3];
  get_pixel(result.get(), 1, 1, red);
  get_pixel(result.get(), 6, 2, grey);
  // The red curve 0..50 halves red where it is selected: hue 360 in the
  // picked band 345..375 (overlap 36), saturation and value in 0..100
  // (overlap 10).  The grey lies outside the band and is untouched.
  double h, sat, val;
  ref::hsv(200 / 255.0, 20 / 255.0, 20 / 255.0, h, sat, val);
  const double w = ref::hue_weight(60 * h, 345, 375, 36) * ref::range_weight(100 * sat, 0, 100, 10) *
                   ref::range_weight(100 * val, 0, 100, 10);
  // At full weight the curve takes 200 to 100, and a weight w takes off 100 * w. The bound of 110
  // also demands a weight above 0.9, so a reference that selected nothing could not pass
  // unnoticed.
  EXPECT_NEAR(red[0], 200 - 100 * w, 1);
  EXPECT_LT(red[0], 110);
  EXPECT_NEAR(red[1], 20, 1);
  EXPECT_NEAR(grey[0], 90, 1);
  EXPECT_NEAR(grey[2], 90, 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
