/*
 * Checks a table that ties attribute names to struct members and uses it to write, load, copy,
 * compare and interpolate keyframe records. One Sample type has members of several types, and two
 * tables describe it: an exact one used by nearly every test, and a tolerant one used for the
 * comparison test. Both are built once and shared as constants, while the tests make their own
 * samples and keyframes, so they can run in any order.
 */
#include "keyframefields.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// The type of &Sample::inherited is float Base::*, not float Sample::*, so the INHERITED row
// checks that the table accepts a member pointer of a base class.
struct Base {
  float inherited = 0;
};

// The mixes noted here are those of the exact table. The near table lists just f, d, i and b, and
// mixes d linearly.
struct Sample : Base {
  float f = 0;     // linear
  double d = 0;    // truncated
  int i = 0;       // linear: an integer, truncated
  bool b = false;  // earlier
  float e = 0;     // earlier
  int l = 0;       // later
  int c = 0;       // held to 0..255 when read
  float cf = 0;    // held to -1..1 when read
};

const KeyframeFields<Sample>& table(KeyframeCompare compare) {
  // Function-local statics are built on the first call, so the tables exist even when that call
  // comes from the initializer of a namespace-scope variable, as it does for `fields`.
  static const KeyframeFields<Sample> exact(
      KeyframeCompare::exact, {{"F", &Sample::f, KeyframeMix::linear},
                               {"D", &Sample::d, KeyframeMix::truncated},
                               {"I", &Sample::i, KeyframeMix::linear},
                               {"B", &Sample::b, KeyframeMix::earlier},
                               {"E", &Sample::e, KeyframeMix::earlier},
                               {"L", &Sample::l, KeyframeMix::later},
                               {"C", &Sample::c, KeyframeMix::earlier, 0, 255},
                               {"CF", &Sample::cf, KeyframeMix::earlier, -1, 1},
                               {"INHERITED", &Sample::inherited, KeyframeMix::linear}});
  static const KeyframeFields<Sample> near(KeyframeCompare::near,
                                           {{"F", &Sample::f, KeyframeMix::linear},
                                            {"D", &Sample::d, KeyframeMix::linear},
                                            {"I", &Sample::i, KeyframeMix::linear},
                                            {"B", &Sample::b, KeyframeMix::earlier}});
  return compare == KeyframeCompare::exact ? exact : near;
}

const KeyframeFields<Sample>& fields = table(KeyframeCompare::exact);

// Leaves cf and inherited at 0; a test that needs them sets them afterwards.
Sample make(float f, double d, int i, bool b, float e, int l, int c) {
  Sample s;
  s.f = f, s.d = d, s.i = i, s.b = b, s.e = e, s.l = l, s.c = c;
  return s;
}

TEST(KeyframeFields, WritesAttributesInTableOrderWithTheMembersTypes) {
  Sample s = make(0.1f, 2.5, -7, true, 3, 4, 255);
  s.cf = -0.25f;
  s.inherited = 1e-3f;
  // The tag is given no title, which is why the expected text starts with "< ".
  XMLTag tag;
  fields.write(tag, s);
  std::string text;
  tag.write_to(text);
  // A float in its shortest form (0.1, not 0.10000000149), a double too.
  EXPECT_EQ(text,
            "< F=\"0.1\" D=\"2.5\" I=\"-7\" B=\"1\" E=\"3\" L=\"4\" C=\"255\" CF=\"-0.25\" "
            "INHERITED=\"0.001\">");
}

TEST(KeyframeFields, SaveGivesTheCommonTextAndLoadReadsItBack) {
  Sample s = make(1.5f, -2, 3, true, 0.25f, 9, 17);
  KeyFrame keyframe;
  fields.save(&keyframe, "SAMPLE", s);
  EXPECT_STREQ(keyframe.get_data(),
               "<SAMPLE F=\"1.5\" D=\"-2\" I=\"3\" B=\"1\" E=\"0.25\" L=\"9\" C=\"17\" CF=\"0\" "
               "INHERITED=\"0\"></SAMPLE>\n");
  Sample back;
  fields.load(&keyframe, "SAMPLE", back);
  EXPECT_TRUE(fields.equivalent(back, s));
  // Saving the loaded sample again compares the texts themselves, so this check does not depend on
  // what equivalent() looks at.
  KeyFrame again;
  fields.save(&again, "SAMPLE", back);
  EXPECT_STREQ(again.get_data(), keyframe.get_data());
}

TEST(KeyframeFields, ReadKeepsMissingAttributesAndReadsOnlyItsTitle) {
  Sample s = make(4, 5, 6, true, 7, 8, 9);
  KeyFrame keyframe(0, "<OTHER F=\"100\"></OTHER><SAMPLE I=\"-3\" B=\"0\"></SAMPLE>");
  fields.load(&keyframe, "SAMPLE", s);
  EXPECT_EQ(s.f, 4);
  EXPECT_EQ(s.d, 5);
  EXPECT_EQ(s.i, -3);
  EXPECT_FALSE(s.b);
  EXPECT_EQ(s.e, 7);
  EXPECT_EQ(s.l, 8);
  EXPECT_EQ(s.c, 9);
}

TEST(KeyframeFields, ClampAtReadHoldsTheReadValue) {
  struct Case {
    const char* text;
    int want_c;
    float want_cf;
  };
  // Each row puts both members through one kind of input: below the range, above it, inside it,
  // not a number, and far out. A "nan" ends as 0, which lies in both ranges, and 1e30, too large
  // for an int, must still arrive as 255.
  const Case cases[] = {
      {"<S C=\"-5\" CF=\"-3\">", 0, -1},       {"<S C=\"300\" CF=\"2\">", 255, 1},
      {"<S C=\"128\" CF=\"0.5\">", 128, 0.5f}, {"<S C=\"nan\" CF=\"nan\">", 0, 0},
      {"<S C=\"1e30\" CF=\"-inf\">", 255, -1},
  };
  for (const Case& c : cases) {
    // A fresh sample for each row keeps a value from the row before from passing as a result.
    Sample s;
    KeyFrame keyframe(0, c.text);
    fields.load(&keyframe, "S", s);
    EXPECT_EQ(s.c, c.want_c) << c.text;
    EXPECT_EQ(s.cf, c.want_cf) << c.text;
  }
  // Values set otherwise are not held.
  Sample s;
  s.c = 1000;
  Sample copy;
  fields.copy(copy, s);
  EXPECT_EQ(copy.c, 1000);
}

TEST(KeyframeFields, CopyTakesEveryField) {
  // The numbers all differ, so a value copied into the wrong member would show.
  Sample s = make(1, 2, 3, true, 5, 6, 7);
  s.cf = 0.5f;
  s.inherited = 8;
  Sample t;
  fields.copy(t, s);
  EXPECT_EQ(t.f, 1);
  EXPECT_EQ(t.d, 2);
  EXPECT_EQ(t.i, 3);
  EXPECT_TRUE(t.b);
  EXPECT_EQ(t.e, 5);
  EXPECT_EQ(t.l, 6);
  EXPECT_EQ(t.c, 7);
  EXPECT_EQ(t.cf, 0.5f);
  EXPECT_EQ(t.inherited, 8);
}

TEST(KeyframeFields, EquivalentExactOrWithinOneThousandth) {
  const KeyframeFields<Sample>& near = table(KeyframeCompare::near);
  // Every row is compared with this sample, whose f, d and i are 1, so the differences can be read
  // off the rows: 1.0009 is off by 0.0009 and counts as near, 0.998 is off by 0.002 and does not.
  const Sample a = make(1, 1, 1, false, 0, 0, 0);
  struct Case {
    Sample b;
    int exact, near;
  };
  const Case cases[] = {
      {make(1, 1, 1, false, 0, 0, 0), 1, 1},
      {make(1.0005f, 1, 1, false, 0, 0, 0), 0, 1},
      {make(1, 1.0009, 1, false, 0, 0, 0), 0, 1},
      {make(1.002f, 1, 1, false, 0, 0, 0), 0, 0},
      {make(1, 0.998, 1, false, 0, 0, 0), 0, 0},
      {make(1, 1, 2, false, 0, 0, 0), 0, 0},  // integers always exactly
      {make(1, 1, 1, true, 0, 0, 0), 0, 0},
      {make(NAN, 1, 1, false, 0, 0, 0), 0, 0},  // no number is never equal
  };
  for (const Case& c : cases) {
    Sample b = c.b;
    EXPECT_EQ(fields.equivalent(a, b), c.exact) << b.f << " " << b.d << " " << b.i;
    EXPECT_EQ(near.equivalent(a, b), c.near) << b.f << " " << b.d << " " << b.i;
  }
}

TEST(KeyframeFields, InterpolateByEachFieldsMix) {
  // The members f, d and i run from 0 to 10, so their expected values are ten times the fraction
  // of the way. The others differ by one between the keyframes, which shows the side a result was
  // taken from.
  Sample prev = make(0, 0, 0, true, 10, 20, 30);
  Sample next = make(10, 10, 10, false, 11, 21, 31);
  prev.inherited = 2, next.inherited = 4;
  struct Case {
    int64 prev_position, next_position, current;
    float f;
    double d;
    int i;
  };
  // Positions 0 and 3: a third of the way is 3.333..., truncated 3.
  const Case cases[] = {
      {0, 3, 1, (float)(10 * (1.0 / 3.0)), 3, 3},
      {0, 3, 2, (float)(10 * (2.0 / 3.0)), 6, 6},
      {0, 4, 1, 2.5f, 2, 2},
      {0, 4, 4, 10, 10, 10},
      {5, 5, 5, 0, 0, 0},  // one position: the earlier keyframe
      {INT64_MIN, INT64_MAX, 0, 5, 5, 5},
  };
  for (const Case& c : cases) {
    Sample out;
    fields.interpolate(out, prev, next, c.prev_position, c.next_position, c.current);
    EXPECT_EQ(out.f, c.f) << c.current;
    EXPECT_EQ(out.d, c.d) << c.current;
    EXPECT_EQ(out.i, c.i) << c.current;
    // These hold for every row, even where current equals the next position and f has reached 10:
    // an earlier field still gives the previous value and a later field the next one.
    EXPECT_TRUE(out.b);
    EXPECT_EQ(out.e, 10);
    EXPECT_EQ(out.l, 21);
    EXPECT_EQ(out.c, 30);
  }
}

TEST(KeyframeFields, TruncationGoesTowardZeroAndHoldsIntegersToInt) {
  Sample prev = make(0, -10, -10, false, 0, 0, 0);
  Sample next = make(0, 0, 0, false, 0, 0, 0);
  Sample out;
  // A quarter of the way from -10 to 0: -7.5, truncated toward zero to -7.
  fields.interpolate(out, prev, next, 0, 4, 1);
  EXPECT_EQ(out.d, -7);
  EXPECT_EQ(out.i, -7);
  // Far past the next keyframe an integer is held to the range of int.
  prev.i = INT_MAX, next.i = INT_MIN;
  // Three spans along, the line reaches 2147483647 - 3 x 4294967295, about -1.07e10, which is
  // below INT_MIN. At -3 it climbs to about 1.5e10, above INT_MAX.
  fields.interpolate(out, prev, next, 0, 1, 3);
  EXPECT_EQ(out.i, INT_MIN);
  fields.interpolate(out, prev, next, 0, 1, -3);
  EXPECT_EQ(out.i, INT_MAX);
  // A float field that is no number gives no number, an integer 0.
  prev.f = NAN;
  fields.interpolate(out, prev, next, 0, 2, 1);
  EXPECT_TRUE(std::isnan(out.f));
  EXPECT_EQ(KeyframeFields<Sample>::truncate_to_int(NAN), 0);
}

}  // namespace
