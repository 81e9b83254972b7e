/*
 * Pins down the texts that parameter descriptions produce and the rules by which text becomes a
 * value. The description tests build records through the factories or by hand and look at each
 * member, including those that must stay empty. The rule tests mostly run tables of input and
 * expected result, with the bounds, odd spellings and non-numbers among the rows. The exact
 * wording of messages is checked too, so changing a message means changing its test.
 */
#include "pluginparams.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PluginParamDesc, NumberFormatsWithSixSignificantDigits) {
  // The value is rounded to six digits. The default has seven digits before the point, one more
  // than "%.6g" allows, so it switches to exponent form. It also lies far outside 0..1 and is
  // kept, as the factory does not hold values to the range.
  PluginParamDesc p = PluginParamDesc::number("x", "X", 0.1234567, 0, 1, 1234567);
  EXPECT_EQ(p.name, "x");
  EXPECT_EQ(p.label, "X");
  EXPECT_EQ(p.type, "float");
  EXPECT_EQ(p.value, "0.123457");
  EXPECT_EQ(p.default_value, "1.23457e+06");
  EXPECT_EQ(p.min, 0);
  EXPECT_EQ(p.max, 1);
  EXPECT_TRUE(p.has_range);
  EXPECT_TRUE(p.spare.empty());
  EXPECT_TRUE(p.options.empty());
  EXPECT_TRUE(p.option_labels.empty());

  EXPECT_EQ(PluginParamDesc::number("a", "A", -100, -100, 100, 0).value, "-100");
  EXPECT_EQ(PluginParamDesc::number("a", "A", -100, -100, 100, 0).default_value, "0");
  EXPECT_EQ(PluginParamDesc::number("a", "A", 0.5, 0, 1, 0).value, "0.5");
}

TEST(PluginParamDesc, Boolean) {
  // Value and default are opposites here, so swapping the two arguments would show.
  PluginParamDesc p = PluginParamDesc::boolean("f", "F", false, true);
  EXPECT_EQ(p.name, "f");
  EXPECT_EQ(p.label, "F");
  EXPECT_EQ(p.type, "bool");
  EXPECT_TRUE(p.spare.empty());
  EXPECT_TRUE(p.option_labels.empty());
  EXPECT_EQ(p.value, "0");
  EXPECT_EQ(p.default_value, "1");
  EXPECT_EQ(p.min, 0);
  EXPECT_EQ(p.max, 1);
  EXPECT_TRUE(p.has_range);
  EXPECT_TRUE(p.options.empty());
  EXPECT_EQ(PluginParamDesc::boolean("f", "F", true, false).value, "1");
  EXPECT_EQ(PluginParamDesc::boolean("f", "F", true, false).default_value, "0");
  PluginParamDesc on = PluginParamDesc::boolean("r", "Red", true, true);
  EXPECT_EQ(on.value, "1");
  EXPECT_EQ(on.default_value, "1");
  // Nothing is validated: empty texts are copied as they are.
  PluginParamDesc empty = PluginParamDesc::boolean("", "", true, false);
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.label, "");
  EXPECT_EQ(empty.type, "bool");
}

TEST(PluginParamDesc, NewControlAndSetAreEmpty) {
  PluginControlDesc c("slider", "Gain", "Adjust");
  EXPECT_EQ(c.kind, "slider");
  EXPECT_EQ(c.label, "Gain");
  EXPECT_EQ(c.group, "Adjust");
  EXPECT_TRUE(c.params.empty());
  EXPECT_TRUE(c.hints.empty());
  PluginParamSet set;
  EXPECT_TRUE(set.params.empty());
  EXPECT_TRUE(set.controls.empty());
}

TEST(PluginParamDesc, CopyIsIndependent) {
  PluginParamDesc p;
  p.name = "shape";
  p.label = "Shape";
  p.type = "enum";
  p.value = "circle";
  p.default_value = "square";
  p.spare = "s";
  p.options = {"circle", "square", "star"};
  p.option_labels = {"Circle", "Square", "Star"};

  PluginParamDesc copy(p);
  // The source is changed in three ways after the copy: one list element replaced, one list
  // cleared, one string reassigned. Any storage shared with the copy would show up below.
  p.options[0] = "changed";
  p.option_labels.clear();
  p.value = "star";

  EXPECT_EQ(copy.name, "shape");
  EXPECT_EQ(copy.label, "Shape");
  EXPECT_EQ(copy.type, "enum");
  EXPECT_EQ(copy.value, "circle");
  EXPECT_EQ(copy.default_value, "square");
  // The record was filled by hand, so has_range and the bounds keep their initial values; the
  // factories are what set them.
  EXPECT_EQ(copy.min, 0);
  EXPECT_EQ(copy.max, 0);
  EXPECT_FALSE(copy.has_range);
  EXPECT_EQ(copy.spare, "s");
  EXPECT_EQ(copy.options, (std::vector<std::string>{"circle", "square", "star"}));
  EXPECT_EQ(copy.option_labels, (std::vector<std::string>{"Circle", "Square", "Star"}));

  PluginParamSet set;
  set.params.push_back(copy);
  set.controls.emplace_back("choice", "Shape", "");
  set.controls.back().params.push_back("shape");
  PluginParamSet moved = std::move(set);
  ASSERT_EQ(moved.params.size(), 1u);
  EXPECT_EQ(moved.params[0].options.size(), 3u);
  EXPECT_EQ(moved.controls[0].params[0], "shape");
}

// A translator whose effect is visible. The returned pointer refers to a buffer that the next call
// on the same thread overwrites, so a result has to be used before then.
const char* shout(const char* text) {
  static thread_local std::string out;
  out = std::string("!") + text;
  return out.c_str();
}

TEST(PluginParamDesc, ChannelLabels) {
  // Naming 2 and -1 give the RGB names, as 1 is the one value that selects the other set. Channels
  // -1 and 4 lie just outside the range on either side.
  struct Case {
    int channel, naming;
    const char* label;
  } cases[] = {
      {0, 1, "Luma"}, {1, 1, "Cb"},    {2, 1, "Cr"},   {3, 1, "Alpha"},
      {0, 0, "Red"},  {1, 0, "Green"}, {2, 2, "Blue"}, {3, -1, "Alpha"},
      {-1, 1, ""},    {4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channel) + "/" + std::to_string(c.naming));
    EXPECT_STREQ(plugin_channel_label(c.channel, c.naming, nullptr), c.label);
    EXPECT_STREQ(plugin_channel_label(c.channel, c.naming, plugin_param_no_translation), c.label);
    // For a channel out of range the expected text is "" and not "!", which proves that the
    // translator is not called for it.
    std::string translated = *c.label ? std::string("!") + c.label : "";
    EXPECT_EQ(plugin_channel_label(c.channel, c.naming, shout), translated);
  }
}

TEST(PluginParamDesc, IdentityTranslatorReturnsItsArgument) {
  const char* text = "Brightness";
  // Comparing two const char* with EXPECT_EQ compares addresses, so this asks for the very same
  // pointer and not just equal text.
  EXPECT_EQ(plugin_param_no_translation(text), text);
}

TEST(PluginParamRules, BooleanTexts) {
  for (const char* text : {"", "0", "no", "off", "false"})
    EXPECT_FALSE(plugin_param_bool_value(text)) << text;
  // Matching is exact: capitals, a leading space or a second zero are enough to make a text true.
  for (const char* text : {"1", "true", "yes", "on", "No", "FALSE", "Off", " 0", "00", "x"})
    EXPECT_TRUE(plugin_param_bool_value(text)) << text;
}

TEST(PluginParamRules, NumbersAreNeverRejected) {
  EXPECT_EQ(plugin_param_float_value("12.5"), 12.5);
  // The number is read up to the first character that does not belong to it, so the trailing x is
  // ignored.
  EXPECT_EQ(plugin_param_float_value("-1e3x"), -1000);
  EXPECT_EQ(plugin_param_float_value("abc"), 0);
  EXPECT_EQ(plugin_param_float_value(""), 0);
}

TEST(PluginParamRules, RangedNumberIsHeldBeforeNarrowing) {
  // The rows include a value exactly on the lower bound and one just over the upper bound, which
  // comes back as the bound itself.
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"12.5", 12.5}, {"-180", -180}, {"180.0001", 180}, {"-1e9", -180}, {"abc", 0}, {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plugin_param_float_in_range(c.text, -180, 180), c.expected) << c.text;
  // A value out of float range is held in double, so it does not become inf.
  EXPECT_EQ((float)plugin_param_float_in_range("1e300", -100, 100), 100.0f);
  // Not a number gives 0, which is then held like any other value.
  EXPECT_EQ(plugin_param_float_in_range("abc", 1, 2), 1);
}

TEST(PluginParamRules, IntValueIsHeldThenTruncated) {
  // A fraction is cut and not rounded, so 99.999 gives 99. "0x10" gives 16 because strtod also
  // reads hexadecimal.
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"250", 100}, {"-3", 0}, {"7.9", 7}, {"abc", 0}, {"nan", 0}, {"", 0},
      {"1e300", 100}, {"-1e300", 0}, {"inf", 100}, {"99.999", 99}, {"0x10", 16},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin_param_int_in_range(c.text, 0, 100), c.expected) << c.text;
  // A negative range truncates toward zero, not down.
  EXPECT_EQ(plugin_param_int_in_range("-7.9", -10, 10), -7);
  // The NaN first becomes 0 and is then raised to the minimum, so the result is 5 and not 0.
  EXPECT_EQ(plugin_param_int_in_range("nan", 5, 10), 5);
}

TEST(PluginParamRules, EnumValueMustBeAKey) {
  const std::vector<std::string> options = {"circle", "square"};
  std::string error;
  EXPECT_EQ(plugin_param_enum_value("shape", "square", options, error), 1);
  // A match leaves the error text alone, so it is still empty from its construction.
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(plugin_param_enum_value("shape", "purple", options, error), -1);
  EXPECT_EQ(error, "invalid_value: 'purple' for parameter 'shape'");
  // Keys are compared with case. The error still holds text from the call before, so just the
  // index is checked here.
  EXPECT_EQ(plugin_param_enum_value("shape", "Circle", options, error), -1);
}

TEST(PluginParamRules, UnknownNameMessages) {
  EXPECT_EQ(plugin_param_unknown("Brightness/Contrast", "gain"),
            "Brightness/Contrast: unknown parameter 'gain'");
  EXPECT_EQ(plugin_param_no_such("gain"), "no_such_param: 'gain'");
}

}  // namespace
