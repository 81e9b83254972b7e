#include "toolkit.h"

#include <gtest/gtest.h>

namespace {

// The address form of a check box reads the field once and keeps the
// address; its own handler writes the state there and returns 1.  The value
// form keeps the toggle's default handler.
TEST(ToolkitCheckBox, AddressFormWritesItsField) {
  int field = 1;
  KT_CheckBox box(0, 0, &field, "On");
  EXPECT_EQ(box.get_value(), 1);
  field = 0;  // read once: the box still shows 1
  EXPECT_EQ(box.get_value(), 1);
  EXPECT_EQ(box.user_toggle(), 1);
  EXPECT_EQ(field, 0);
  EXPECT_EQ(box.user_toggle(), 1);
  EXPECT_EQ(field, 1);
  box.update(0);  // showing a value writes nothing
  EXPECT_EQ(field, 1);

  KT_CheckBox plain(0, 0, 1, "On");
  EXPECT_EQ(plain.user_toggle(), 0);
  EXPECT_EQ(plain.get_value(), 0);
}

}  // namespace
