// The pop-up form of the list box: a button that opens a one-column list,
// choosing a row runs handle_event with the row selected.
#include "listbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class Chooser : public KT_ListBox {
 public:
  explicit Chooser(std::vector<KT_ListBoxItem*>* data)
      : KT_ListBox(10, 20, 100, 200, LISTBOX_TEXT, data, nullptr, nullptr, 1, 0, 1) {}
  int handle_event() override {
    KT_ListBoxItem* item = get_selection(0, 0);
    chosen.push_back(item ? item->get_text() : "(none)");
    return 1;
  }
  std::vector<std::string> chosen;
};

}  // namespace

TEST(PopupListBox, ChoosingARowSelectsItAndRunsTheHandler) {
  std::vector<std::unique_ptr<KT_ListBoxItem>> keep;
  std::vector<KT_ListBoxItem*> rates;
  for (const char* t : {"24", "25", "29.97"}) {
    keep.emplace_back(new KT_ListBoxItem(t));
    rates.push_back(keep.back().get());
  }
  Chooser list(&rates);
  EXPECT_TRUE(list.is_popup());
  EXPECT_EQ(list.get_popup_w(), 100);
  EXPECT_EQ(list.get_popup_h(), 200);
  EXPECT_LT(list.get_w(), 100);  // closed, it is only its button
  EXPECT_STREQ(list.kind(), "PopupListBox");

  EXPECT_EQ(list.user_select("29.97"), 1);
  EXPECT_EQ(list.user_select(0), 1);
  EXPECT_EQ(list.chosen, (std::vector<std::string>{"29.97", "24"}));
  EXPECT_EQ(rates[0]->get_selected(), 1);
  EXPECT_EQ(rates[2]->get_selected(), 0);  // one selection at a time

  // Nothing to choose: the list closes, the handler does not run.
  EXPECT_EQ(list.user_select("30"), 0);
  EXPECT_EQ(list.user_select(3), 0);
  EXPECT_EQ(list.user_select(-1), 0);
  EXPECT_EQ(list.chosen.size(), 2u);
  EXPECT_EQ(list.get_popup_opens(), 5);
  EXPECT_EQ(rates[0]->get_selected(), 1);
}
