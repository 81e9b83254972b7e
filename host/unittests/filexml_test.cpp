/*
 * Checks an XML writer and reader by passing text through them and comparing the result. The
 * writer takes a title and properties set on its tag member, and append_tag sends them to the
 * shared buffer; on the reading side each successful read_tag refills that member, returning 0 for
 * a tag and 1 when there is none. Typed values are therefore fetched before the next read_tag. The
 * cases cover escaping, broken and loosely written markup, numbers that do not parse or fit, and
 * repeated names.
 */
#include "filexml.h"
#include "keyframe.h"

#include <gtest/gtest.h>

TEST(FileXML, WritesTagsWithTypedPropertiesAndReadsThemBack) {
  KeyFrame keyframe;
  FileXML out;
  out.set_shared_output(keyframe.xbuf);
  out.tag.set_title("EFFECT");
  out.tag.set_property("F", 0.1f);
  out.tag.set_property("D", 2.5);
  out.tag.set_property("I", -7);
  // The cast comes before the shift because shifting a 32-bit int by 40 is undefined; the value
  // needs the 64-bit overload.
  out.tag.set_property("L", (int64)1 << 40);
  out.tag.set_property("S", "a \"quoted\" <text> & more");
  out.append_tag();
  // The expected text ends in a bare closing tag, so the first tag's properties must not carry
  // over into this one.
  out.tag.set_title("/EFFECT");
  out.append_tag();
  out.append_newline();
  out.terminate_string();
  EXPECT_STREQ(keyframe.get_data(),
               "<EFFECT F=\"0.1\" D=\"2.5\" I=\"-7\" L=\"1099511627776\" "
               "S=\"a &quot;quoted&quot; &lt;text&gt; &amp; more\"></EFFECT>\n");

  FileXML in;
  in.set_shared_input(keyframe.xbuf);
  ASSERT_EQ(in.read_tag(), 0);
  EXPECT_TRUE(in.tag.title_is("EFFECT"));
  // The type of the default picks the overload, and 0.1f must return as the identical float from
  // the short text "0.1".
  EXPECT_EQ(in.tag.get_property("F", 0.f), 0.1f);
  EXPECT_EQ(in.tag.get_property("D", 0.0), 2.5);
  EXPECT_EQ(in.tag.get_property("I", 0), -7);
  EXPECT_EQ(in.tag.get_property("L", (int64)0), (int64)1 << 40);
  EXPECT_STREQ(in.tag.get_property_text("S"), "a \"quoted\" <text> & more");
  // Missing attributes keep the caller's default.
  EXPECT_EQ(in.tag.get_property("MISSING", 42), 42);
  EXPECT_EQ(in.tag.get_property("MISSING", 1.5f), 1.5f);
  ASSERT_EQ(in.read_tag(), 0);
  EXPECT_TRUE(in.tag.title_is("/EFFECT"));
  // Only a newline is left. The result is 1 as for broken input, and is_malformed is what tells a
  // normal end from an error.
  EXPECT_EQ(in.read_tag(), 1);
  EXPECT_FALSE(in.is_malformed());
}

TEST(FileXML, SecondWriterReplacesTheBuffer) {
  XMLBuffer buffer("<OLD>");
  FileXML out;
  out.set_shared_output(&buffer);
  out.tag.set_title("NEW");
  out.append_tag();
  EXPECT_EQ(buffer.text, "<NEW>");
}

TEST(FileXML, MalformedInputEndsTheReadWithoutOverrunning) {
  const char* cases[] = {
      "<A B=\"unterminated",  // open quote
      "<A B=",                // no value
      "<A",                   // no end
      "<",                    // nothing
      "<A B=\"1\" C",         // attribute cut
      "<!-- never closed",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    FileXML in;
    in.set_shared_input(text);
    EXPECT_EQ(in.read_tag(), 1);
    EXPECT_TRUE(in.is_malformed());
    // A second call must fail too, not resume somewhere inside the broken tag.
    EXPECT_EQ(in.read_tag(), 1);
  }
}

TEST(FileXML, TolerantForms) {
  FileXML in;
  in.set_shared_input("<?xml version=\"1.0\"?><!-- c --><A X=1 Y='2' Z/><B>text &amp; more</B>");
  // The declaration and the comment are skipped, so the first tag returned is A.
  ASSERT_EQ(in.read_tag(), 0);
  EXPECT_EQ(in.tag.get_property("X", 0), 1);
  EXPECT_EQ(in.tag.get_property("Y", 0), 2);
  EXPECT_TRUE(in.tag.has_property("Z"));
  // The slash that closes A yields no tag of its own: the next read gives B, not /A.
  ASSERT_EQ(in.read_tag(), 0);
  EXPECT_TRUE(in.tag.title_is("B"));
  EXPECT_STREQ(in.read_text(), "text & more");
  ASSERT_EQ(in.read_tag(), 0);
  EXPECT_TRUE(in.tag.title_is("/B"));
}

TEST(FileXML, NumbersThatDoNotParseGiveZeroAndIntsSaturate) {
  FileXML in;
  in.set_shared_input("<A N=\"abc\" BIG=\"1e30\" NEG=\"-1e30\" NAN=\"nan\">");
  ASSERT_EQ(in.read_tag(), 0);
  // N is present, so the default 5 is not used; text that is no number gives 0.
  EXPECT_EQ(in.tag.get_property("N", 5), 0);
  EXPECT_EQ(in.tag.get_property("N", 5.f), 0.f);
  EXPECT_EQ(in.tag.get_property("BIG", 0), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(in.tag.get_property("NEG", 0), -2147483647 - 1);
  EXPECT_EQ(in.tag.get_property("NAN", 3), 0);
}

// A name given twice keeps its first place and its last value, in a short tag
// and in one of 50,000 attributes (which is read in linear time: a scan per
// attribute would take seconds here).
TEST(FileXML, RepeatedNamesInShortAndLongTags) {
  {
    FileXML in;
    // X takes 1, 3 and then 4 but stays at index 0; Z first has no value and later gets 5 at index
    // 2.
    in.set_shared_input("<A X=\"1\" Y=\"2\" X=\"3\" Z X=\"4\" Z=\"5\">");
    ASSERT_EQ(in.read_tag(), 0);
    ASSERT_EQ(in.tag.total_properties(), 3);
    EXPECT_STREQ(in.tag.get_property_name(0), "X");
    EXPECT_STREQ(in.tag.get_property_value(0), "4");
    EXPECT_STREQ(in.tag.get_property_value(1), "2");
    EXPECT_STREQ(in.tag.get_property_name(2), "Z");
    EXPECT_STREQ(in.tag.get_property_value(2), "5");
  }
  const int n = 50000;
  std::string text = "<BIG";
  for (int i = 0; i < n; i++) text += " A" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  // Every tenth name again, with its value negated; and the first one last.
  for (int i = 0; i < n; i += 10) text += " A" + std::to_string(i) + "=\"-" + std::to_string(i) + "\"";
  text += " A0=\"first\"></BIG>";
  FileXML in;
  in.set_shared_input(text.c_str());
  ASSERT_EQ(in.read_tag(), 0);
  ASSERT_EQ(in.tag.total_properties(), n);
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(in.tag.get_property_name(i), "A" + std::to_string(i));
    // For example A20 is written as 20 and then -20, A21 only once, and A0 as 0, -0 and finally
    // "first".
    const std::string expected = i == 0 ? "first" : (i % 10 ? "" : "-") + std::to_string(i);
    ASSERT_EQ(in.tag.get_property_value(i), expected);
  }
  ASSERT_EQ(in.read_tag(), 0);
  EXPECT_TRUE(in.tag.title_is("/BIG"));
}
