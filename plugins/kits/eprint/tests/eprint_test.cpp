/*
 * Checks the exact text handed to MainError, clearing its messages first so the counts hold.
 */
#include "eprint.h"

#include "mainerror.h"

#include <gtest/gtest.h>
#include <string>

TEST(Eprint, NameThenMessage) {
  MainError::clear();
  eprint1("virtual void CriKeyWindow::create_objects()",
          "drag enabled, but compositor already grabbed\n");
  eprint1("f", "%d of %s", 3, "four");
  auto m = MainError::messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0],
            "virtual void CriKeyWindow::create_objects():\n"
            "drag enabled, but compositor already grabbed\n");
  EXPECT_EQ(m[1], "f:\n3 of four");
}

TEST(Eprint, CutToTheBuffer) {
  MainError::clear();
  std::string long_message(5000, 'm'), long_name(2000, 'n');
  eprint1("f", "%s", long_message.c_str());
  eprint1(long_name.c_str(), "%s", "lost");
  auto m = MainError::messages();
  ASSERT_EQ(m.size(), 2u);
  // 1023 characters fit beside the terminator; "f:\n" takes 3, leaving 1020.
  EXPECT_EQ(m[0], "f:\n" + std::string(1023 - 3, 'm'));
  // The name alone fills the buffer, so its colon, newline and the message are dropped.
  EXPECT_EQ(m[1], std::string(1023, 'n'));
}
