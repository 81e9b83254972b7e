// Pop-up menus: items are owned by their menu, and choosing one runs its
// handler.
#include "popupmenu.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives KT_PopupMenu through user_select and checks the return value, the menu's text and the
// handler's effect together. CountingItem writes the chosen text to a string the test owns, and
// its destructor adds to this shared counter. The ownership test therefore sets the counter to
// zero before it builds its menus.
int deleted = 0;

class CountingItem : public KT_MenuItem {
 public:
  CountingItem(const char* text, std::string* chosen) : KT_MenuItem(text), chosen(chosen) {}
  ~CountingItem() override { deleted++; }
  int handle_event() override {
    *chosen = get_text();
    get_popup_menu()->set_text(get_text());
    return 1;
  }
  std::string* chosen;
};

TEST(PopupMenu, ChoosingAnItemRunsItsHandler) {
  std::string chosen;
  KT_PopupMenu menu(10, 20, 150, "Red");
  EXPECT_STREQ(menu.kind(), "PopupMenu");
  EXPECT_EQ(menu.label(), "Red");
  EXPECT_EQ(menu.get_w(), 150);
  for (const char* text : {"Red", "Green", "Blue"}) menu.add_item(new CountingItem(text, &chosen));
  ASSERT_EQ(menu.total_items(), 3);
  EXPECT_EQ(menu.get_item(1)->get_popup_menu(), &menu);
  EXPECT_EQ(menu.get_item(3), nullptr);
  EXPECT_EQ(menu.get_item(-1), nullptr);

  EXPECT_EQ(menu.user_select(2), 1);
  EXPECT_EQ(chosen, "Blue");
  EXPECT_STREQ(menu.get_text(), "Blue");
  EXPECT_EQ(menu.user_select("Green"), 1);
  EXPECT_EQ(chosen, "Green");
  // An unknown text and an index past the end both give -1 and run no handler, so chosen keeps
  // "Green".
  EXPECT_EQ(menu.user_select("Purple"), -1);
  EXPECT_EQ(menu.user_select(7), -1);
  EXPECT_EQ(chosen, "Green");
}

TEST(PopupMenu, ItemsAreDeletedWithTheirMenuOnce) {
  std::string chosen;
  deleted = 0;
  {
    KT_PopupMenu a(0, 0, 100, ""), b(0, 0, 100, "");
    auto* moved = new CountingItem("x", &chosen);
    a.add_item(moved);
    a.add_item(moved);  // already there
    b.add_item(moved);  // moves to b
    EXPECT_EQ(a.total_items(), 0);
    EXPECT_EQ(b.total_items(), 1);
    a.add_item(new CountingItem("y", &chosen));
    a.del_item(a.get_item(0));
    EXPECT_EQ(deleted, 1);
    a.add_item(new CountingItem("z", &chosen));
  }
  // "y" went with del_item; "z" goes with a and "x" with b when the block ends. Were "x" still
  // owned by a as well, it would be deleted twice.
  EXPECT_EQ(deleted, 3);
}

// A plain item shows its text in the menu and runs the menu's handler; an
// item outside a menu does nothing.
TEST(PopupMenu, PlainItemSelectsItsTextInTheMenu) {
  struct Menu : KT_PopupMenu {
    Menu() : KT_PopupMenu(0, 0, 100, "A") {}
    int handle_event() override {
      seen = get_text();
      return 1;
    }
    std::string seen;
  } menu;
  menu.add_item(new KT_MenuItem("B", "", 0));
  // The item has no handler of its own. The menu's text must be set before the menu's handler
  // runs, because seen is copied from get_text there.
  EXPECT_EQ(menu.user_select(0), 1);
  EXPECT_STREQ(menu.get_text(), "B");
  EXPECT_EQ(menu.seen, "B");
  KT_MenuItem loose("C");
  EXPECT_EQ(loose.handle_event(), 0);
}

}  // namespace
