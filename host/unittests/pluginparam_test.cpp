// The parameter row: label, text box and knob bound to one int or float
// field, each showing what the other sets.
#include "pluginparam.h"

#include "pluginclient.h"
#include "pluginserver.h"
#include "testhost.h"

#include <gtest/gtest.h>

namespace {

class Holder : public PluginAClient {
 public:
  explicit Holder(PluginServer* s) : PluginAClient(s) {}
  const char* plugin_title() override { return "Holder"; }
  int is_realtime() override { return 1; }
  int count = 4;
  float rate = 0.25f;
};

PluginClient* new_holder(PluginServer* s) { return new Holder(s); }

TEST(PluginParam, RowsOfIntAndFloatFields) {
  TestHost host;
  auto* c = static_cast<Holder*>(host.create(new_holder));
  KT_Window window("rows", 0, 0, 400, 100);
  PluginParam ints(c, &window, 5, 150, 260, 12, 80, &c->count, nullptr, "Count:", 1, 64);
  PluginParam floats(c, &window, 5, 150, 310, 40, 80, nullptr, &c->rate, "Rate (Hz):", 0.1f, 10);
  floats.set_precision(3);
  ints.initialize();
  floats.initialize();

  // Where the three widgets of a row are, and what they show.
  EXPECT_STREQ(ints.title->get_text(), "Count:");
  EXPECT_EQ(ints.title->get_x(), 5);
  EXPECT_EQ(ints.text->get_x(), 150);
  EXPECT_EQ(ints.text->get_w(), 80);
  EXPECT_EQ(ints.text->get_y(), 12);
  ASSERT_NE(ints.ipot, nullptr);
  EXPECT_EQ(ints.fpot, nullptr);
  EXPECT_EQ(ints.ipot->get_x(), 260);
  EXPECT_EQ(ints.ipot->get_min(), 1);
  EXPECT_EQ(ints.ipot->get_max(), 64);
  EXPECT_STREQ(ints.text->get_text(), "4");
  ASSERT_NE(floats.fpot, nullptr);
  EXPECT_EQ(floats.ipot, nullptr);
  EXPECT_STREQ(floats.text->get_text(), "0.250");
  EXPECT_EQ(floats.fpot->get_value(), 0.25f);
  EXPECT_EQ(window.get_children().size(), 6u);

  const int changes = host.get_server()->configure_changes;
  // Typing: the field takes the value held to the range; the knob shows it.
  const struct {
    const char* typed;
    float rate;
  } typed[] = {{"2.5", 2.5f}, {"50", 10}, {"0", 0.1f}, {"abc", 0.1f}, {"nan", 0.1f}, {"7", 7}};
  for (const auto& t : typed) {
    floats.text->user_type(t.typed);
    EXPECT_EQ(c->rate, t.rate) << t.typed;
    EXPECT_EQ(floats.fpot->get_value(), t.rate) << t.typed;
  }
  EXPECT_EQ(host.get_server()->configure_changes, changes + 4);
  ints.text->user_type("12.6");
  EXPECT_EQ(c->count, 13);
  EXPECT_EQ(ints.ipot->get_value(), 13);
  // Turning: the field and the text box follow.
  floats.fpot->user_turn(3.125f);
  EXPECT_EQ(c->rate, 3.125f);
  EXPECT_STREQ(floats.text->get_text(), "3.125");
  ints.ipot->user_turn(100);
  EXPECT_EQ(c->count, 64);
  EXPECT_STREQ(ints.text->get_text(), "64");
  // update shows the fields as they are now.
  c->count = 2;
  c->rate = 0.5f;
  ints.update();
  floats.update();
  EXPECT_STREQ(ints.text->get_text(), "2");
  EXPECT_EQ(ints.ipot->get_value(), 2);
  EXPECT_STREQ(floats.text->get_text(), "0.500");
  EXPECT_EQ(floats.fpot->get_value(), 0.5f);
}

}  // namespace
