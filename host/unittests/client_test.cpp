// The host side of a client: keyframe lookup, configuration changes, the
// window, OpenGL and the frame path, driven through the test host.
#include "pluginclient.h"
#include "pluginserver.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// A client whose whole configuration is the single number value, so a test can tell from one
// figure which keyframe was written. The other fields record what the host passed in, and the
// tests cast the created client back to Probe to read them.
class Probe : public PluginVClient {
 public:
  explicit Probe(PluginServer* s) : PluginVClient(s) {}
  const char* plugin_title() override { return "Probe"; }
  int is_realtime() override { return 1; }
  // Writes straight into the keyframe's own xbuf. Ending the string matters because the tests
  // compare get_data() as a C string.
  void save_data(KeyFrame* k) override {
    FileXML out;
    out.set_shared_output(k->xbuf);
    out.tag.set_title("PROBE");
    out.tag.set_property("VALUE", value);
    out.append_tag();
    out.terminate_string();
  }
  // Reads tags until read_tag reports the end and skips those with other titles. The current value
  // is passed as the fallback for a missing VALUE property.
  void read_data(KeyFrame* k) override {
    FileXML in;
    in.set_shared_input(k->xbuf);
    while (!in.read_tag())
      if (in.tag.title_is("PROBE")) value = in.tag.get_property("VALUE", value);
  }
  PluginClientWindow* new_window() override {
    auto* w = new PluginClientWindow(this, 100, 50, 100, 50, 0);
    return w;
  }
  // Copies exactly size bytes, so the data needs no terminating zero and the sender may reuse its
  // buffer afterwards.
  void render_gui(void* data, int size) override {
    received.assign((char*)data, size);
  }
  int process_realtime(VFrame* in, VFrame* out) override {
    seen_distinct = in != out;
    out->copy_from(in);
    return 0;
  }
  // The 5 is only a marker: seeing it come back from run_opengl shows that this override was
  // reached.
  int handle_opengl() override { return 5; }
  int value = 0;
  bool seen_distinct = false;
  std::string received;
};

PluginClient* new_probe(PluginServer* s) { return new Probe(s); }

}  // namespace

// The previous lookup includes the position itself, while the next lookup is strictly after it: at
// 10 they give 10 and 100. With nothing at or before the position, the previous lookup falls back
// to the default keyframe, whereas the next one gives null.
TEST(PluginClient, KeyframeLookupNeverGivesNullBefore) {
  TestHost host;
  auto* c = (Probe*)host.create(new_probe);
  EXPECT_EQ(c->get_prev_keyframe(50), host.get_server()->get_default_keyframe());
  EXPECT_EQ(c->get_next_keyframe(50), nullptr);
  // Added with the later position first, so the lookups have to go by position and not by order of
  // insertion.
  host.add_keyframe(100, "<PROBE VALUE=\"3\">");
  host.add_keyframe(10, "<PROBE VALUE=\"1\">");
  EXPECT_EQ(c->get_prev_keyframe(10)->position, 10);
  EXPECT_EQ(c->get_prev_keyframe(99)->position, 10);
  EXPECT_EQ(c->get_next_keyframe(10)->position, 100);
  EXPECT_EQ(c->get_next_keyframe(100), nullptr);
  EXPECT_EQ(c->get_prev_keyframe(5), host.get_server()->get_default_keyframe());
}

// Covers three targets in turn: the default keyframe when there are no others, the keyframe in
// force at the position (0 for position 20), and a new keyframe at 20 once auto_keyframes is on.
// Each send also triggers one on_configure_change, hence 3 at the end.
TEST(PluginClient, ConfigureChangeStoresIntoTheKeyframeAtThePosition) {
  TestHost host;
  auto* c = (Probe*)host.create(new_probe);
  int renders = 0;
  host.get_server()->on_configure_change = [&] { renders++; };
  c->value = 9;
  c->send_configure_change();
  EXPECT_STREQ(host.get_server()->get_default_keyframe()->get_data(), "<PROBE VALUE=\"9\">");
  host.add_keyframe(0, "<PROBE VALUE=\"1\">");
  host.get_server()->source_position = 20;
  c->value = 4;
  c->send_configure_change();
  EXPECT_STREQ(host.get_server()->keyframe_at(0)->get_data(), "<PROBE VALUE=\"4\">");
  host.get_server()->auto_keyframes = 1;
  c->value = 6;
  c->send_configure_change();
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_NE(host.get_server()->keyframe_at(20), nullptr);
  EXPECT_STREQ(host.get_server()->keyframe_at(20)->get_data(), "<PROBE VALUE=\"6\">");
  EXPECT_EQ(renders, 3);
}

TEST(PluginClient, RenderGuiReachesAnOpenWindowWithACopy) {
  TestHost host;
  auto* c = (Probe*)host.create(new_probe);
  char data[] = "abc";
  c->send_render_gui(data, 3);
  EXPECT_EQ(c->received, "");  // no window: nothing delivered
  ASSERT_NE(host.open_window(), nullptr);
  EXPECT_EQ(c->gui_open(), 1);
  EXPECT_STREQ(host.window()->get_title(), "Probe");
  c->send_render_gui(data, 3);
  // Altered after the send: what the client received must still be the bytes as they were at the
  // time of the call.
  data[0] = 'x';
  EXPECT_EQ(c->received, "abc");
  host.close_window();
  EXPECT_EQ(c->gui_open(), 0);
}

// Probe implements only the form of process_realtime with an input and an output. The host must
// hand it two different frames, and the position given to process, 7, must be the one at which the
// input is read.
TEST(PluginClient, PullDefaultGivesThePushFormDistinctFrames) {
  TestHost host;
  auto* c = (Probe*)host.create(new_probe);
  double grey[4] = {10, 20, 30, 255};
  auto input = solid_frame(4, 3, BC_RGBA8888, grey);
  host.set_input(input.get());
  VFrame out(4, 3, BC_RGBA8888);
  ASSERT_EQ(host.process(&out, 7), 0);
  EXPECT_TRUE(c->seen_distinct);
  EXPECT_TRUE(out.equals(input.get()));
  EXPECT_EQ(host.get_server()->frames_read.back(), 7);
}

TEST(PluginClient, OpenGLAndNeighbours) {
  TestHost host;
  auto* c = (Probe*)host.create(new_probe);
  EXPECT_EQ(c->get_use_opengl(), 0);
  host.set_opengl(1);
  EXPECT_EQ(c->get_use_opengl(), 1);
  EXPECT_EQ(c->run_opengl(), 5);
  EXPECT_EQ(host.opengl_runs(), 1);
  host.set_next_effects({"Histogram"});
  host.set_prev_effects({"Gamma"});
  EXPECT_TRUE(c->next_effect_is("Histogram"));
  EXPECT_FALSE(c->next_effect_is("Gamma"));
  EXPECT_TRUE(c->prev_effect_is("Gamma"));
}

// Probe overrides none of the parameter calls, so these are the base class answers. The error text
// starts with the plugin's title, and the curve is filled beforehand so that clearing it can be
// observed.
TEST(PluginClient, DefaultsOfTheInterface) {
  TestHost host;
  auto* c = host.create(new_probe);
  std::string error;
  EXPECT_EQ(c->set_param("x", "1", error), -1);
  EXPECT_EQ(error, "Probe: parameters cannot be set by name");
  std::vector<double> curve{1, 2};
  EXPECT_EQ(c->get_param_curve("x", curve), -1);
  EXPECT_TRUE(curve.empty());
  EXPECT_EQ(c->is_multichannel(), 0);
  EXPECT_EQ(c->is_synthesis(), 0);
  EXPECT_EQ(c->is_transition(), 0);
  EXPECT_EQ(c->uses_gui(), 1);
  EXPECT_EQ(c->is_video(), 1);
}
