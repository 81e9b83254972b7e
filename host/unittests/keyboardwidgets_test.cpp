// Widgets of windows played from the keyboard and the pointer: toggles with
// images, scroll bars, menu bars, modifier keys, the colour chooser panel
// and frames decoded from PNG data.
#include "colorpicker.h"
#include "popupmenu.h"
#include "toolkit.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A 2 x 1 RGBA picture: (10, 20, 30, 255), (40, 50, 60, 128).
const unsigned char two_pixels_png[] = {
    137, 80,  78,  71,  13,  10, 26, 10, 0,   0,   0,   13,  73,  72,  68,  82,  0,   0,   0,
    2,   0,   0,   0,   1,   8,  6,  0,  0,   0,   244, 34,  127, 138, 0,   0,   0,   17,  73,
    68,  65,  84,  120, 156, 99, 224, 18, 145, 251, 175, 97, 100, 211, 0,   0,   8,   194, 2,
    82,  6,   203, 102, 190, 0,  0,  0,  0,   73,  69,  78,  68,  174, 66,  96,  130};

TEST(VFramePng, DecodesAndRefusesWhatIsNoPicture) {
  VFramePng frame(VFramePng::PngBytes{two_pixels_png, (long)sizeof(two_pixels_png)});
  ASSERT_TRUE(frame.is_decoded());
  EXPECT_EQ(frame.get_w(), 2);
  EXPECT_EQ(frame.get_h(), 1);
  EXPECT_EQ(frame.get_color_model(), BC_RGBA8888);
  const unsigned char expected[] = {10, 20, 30, 255, 40, 50, 60, 128};
  for (int i = 0; i < 8; i++) EXPECT_EQ(frame.get_row(0)[i], expected[i]) << i;
  // Cut short anywhere, damaged, or no PNG at all: one transparent pixel.
  for (long size : {0L, 7L, 8L, 30L, 50L, (long)sizeof(two_pixels_png) - 13}) {
    // The PNG signature has 8 bytes, so 7 ends inside it and 8 right after it. Leaving off 13
    // removes the 12-byte end chunk and one byte before it.
    VFramePng cut(VFramePng::PngBytes{two_pixels_png, size});
    EXPECT_FALSE(cut.is_decoded()) << size;
    EXPECT_EQ(cut.get_w(), 1) << size;
    EXPECT_EQ(cut.get_h(), 1) << size;
    EXPECT_EQ(cut.get_row(0)[3], 0) << size;
  }
  std::vector<unsigned char> damaged(two_pixels_png, two_pixels_png + sizeof(two_pixels_png));
  // The length stays right here, so only the changed content can give the damage away.
  damaged[45] ^= 0xff;
  EXPECT_FALSE(VFramePng(VFramePng::PngBytes{damaged.data(), (long)damaged.size()}).is_decoded());
  // A null pointer with a positive length has to be refused before anything is read.
  EXPECT_FALSE(VFramePng(VFramePng::PngBytes{nullptr, 100}).is_decoded());
}

// Counts the clicks that reach handle_event, so the test can tell a changed value from a reported
// one.
class CountingToggle : public KT_Toggle {
 public:
  CountingToggle(VFrame** images) : KT_Toggle(5, 5, images, 0) {}
  int handle_event() override { return ++events; }
  int events = 0;
};

TEST(KeyboardWidgets, TogglesWithImages) {
  VFramePng image(VFramePng::PngBytes{two_pixels_png, (long)sizeof(two_pixels_png)});
  VFrame* images[5] = {&image, &image, &image, &image, &image};
  CountingToggle toggle(images);
  // The size comes from the 2 x 1 picture, which limits the presses below: x 1 is the last column
  // inside, x 2 the first outside. These positions count from the toggle's own corner, not from
  // the window, where it sits at 5, 5.
  EXPECT_EQ(toggle.get_w(), 2);
  EXPECT_EQ(toggle.get_h(), 1);
  EXPECT_EQ(toggle.get_status(), KT_Toggle::TOGGLE_UP);
  // A press outside is not taken; a click flips the value.
  EXPECT_EQ(toggle.user_press(2, 0), 0);
  EXPECT_EQ(toggle.user_press(1, 0), 1);
  // While the button is held the toggle shows as down; the value and the event are checked after
  // the release.
  EXPECT_EQ(toggle.get_status(), KT_Toggle::TOGGLE_DOWN);
  toggle.user_release(1, 0);
  EXPECT_EQ(toggle.get_value(), 1);
  EXPECT_EQ(toggle.events, 1);
  EXPECT_EQ(toggle.get_status(), KT_Toggle::TOGGLE_CHECKEDHI);
  toggle.user_press(0, 0);
  toggle.user_release(0, 0);
  EXPECT_EQ(toggle.get_value(), 0);
  // Released away from the toggle: no click.
  toggle.user_press(0, 0);
  toggle.user_release(9, 9);
  EXPECT_EQ(toggle.get_value(), 0);
  // Two full clicks so far; the release at 9, 9 added none.
  EXPECT_EQ(toggle.events, 2);
  // Radio behaviour: a click sets it on and keeps it on.
  toggle.set_radial(1);
  toggle.set_select_drag(1);
  for (int i = 0; i < 2; i++) {
    // The first pass takes the value from 0 to 1, the second finds it at 1 and must leave it
    // there. With select drag on, a press with shift also makes this toggle the drag toggle, until
    // the release clears it.
    toggle.user_press(0, 0, 1, KT_SHIFT_MASK);
    EXPECT_EQ(KT_Toggle::get_drag_toggle(), &toggle);
    toggle.user_release(0, 0);
    EXPECT_EQ(toggle.get_value(), 1);
  }
  EXPECT_EQ(KT_Toggle::get_drag_toggle(), nullptr);
}

TEST(KeyboardWidgets, ModifierKeysHoldOnlyForTheirEvent) {
  struct KeyWindow : KT_Window {
    KeyWindow() : KT_Window("keys", 0, 0, 100, 100) {}
    int keypress_event() override {
      // Logs the key's number, then c, s and a in this fixed order whatever the order of the mask:
      // 'h' with alt and shift gives "104sa".
      seen.push_back(std::to_string(get_keypress()) + (ctrl_down() ? "c" : "") +
                     (shift_down() ? "s" : "") + (alt_down() ? "a" : ""));
      return 1;
    }
    int keyrelease_event() override {
      seen.push_back("up" + std::to_string(get_keypress()));
      return 1;
    }
    std::vector<std::string> seen;
  } window;
  window.user_key('w', KT_CTRL_MASK);
  window.user_key('h', KT_ALT_MASK | KT_SHIFT_MASK);
  // Sent without a mask right after keys that had one: a modifier left over would add a letter to
  // "113".
  window.user_key('q');
  window.user_key_release('q');
  EXPECT_EQ(window.seen, (std::vector<std::string>{"119c", "104sa", "113", "up113"}));
  EXPECT_EQ(KT_WindowBase::get_modifiers(), 0);
}

TEST(KeyboardWidgets, ScrollBarsAndMenuBars) {
  struct Bar : KT_ScrollBar {
    Bar() : KT_ScrollBar(SCROLL_HORIZ, 0, 50, 300, 1000, 0, 300) {}
    int handle_event() override { return ++events; }
    int events = 0;
  } bar;
  EXPECT_EQ(bar.get_w(), 300);
  // The range is 1000 long and the handle 300, so the position stops at 1000 - 300 = 700.
  bar.user_scroll(900);
  EXPECT_EQ(bar.get_position(), 700);  // the last 300 of 1000 show
  bar.user_scroll(-5);
  EXPECT_EQ(bar.get_position(), 0);
  // Both scrolls were cut to the range, and each still reported one event.
  EXPECT_EQ(bar.events, 2);
  bar.reposition_window(10, 60, 200);
  EXPECT_EQ(bar.get_w(), 200);
  EXPECT_EQ(bar.get_x(), 10);

  struct Item : KT_MenuItem {
    Item(const char* text, std::string* log) : KT_MenuItem(text), log(log) {}
    int handle_event() override {
      *log += get_text();
      return 1;
    }
    std::string* log;
  };
  // Declared ahead of the menu bar so that it is destroyed after it, since the items write through
  // a pointer to it.
  std::string log;
  KT_MenuBar menubar(0, 0, 400);
  KT_Menu* menu = new KT_Menu("Level");
  menubar.add_menu(menu);
  menu->add_item(new Item("Invert", &log));
  menu->add_item(new Item("Zero", &log));
  EXPECT_EQ(menubar.user_select("Level", "Zero"), 1);
  // An unknown item and an unknown menu both give -1. The log checked at the end shows that
  // neither ran a handler, and that choosing Zero did not run Invert.
  EXPECT_EQ(menubar.user_select("Level", "Nothing"), -1);
  EXPECT_EQ(menubar.user_select("Phase", "Zero"), -1);
  EXPECT_EQ(log, "Zero");
}

TEST(KeyboardWidgets, ColourChooserPanel) {
  struct Panel : ColorGUI {
    using ColorGUI::ColorGUI;
    int handle_new_color(int color, int alpha) override {
      chosen.push_back({color, alpha});
      return 1;
    }
    std::vector<std::pair<int, int>> chosen;
  };
  KT_Window window("colours", 0, 0, 200, 200);
  Panel panel(&window);
  // Both arguments are out of range: the colour keeps its low 24 bits, 0x1234567 becoming
  // 0x234567, and alpha 300 is cut to 255.
  panel.start_selection(0x1234567, 300, 1);
  EXPECT_EQ(panel.get_color(), 0x234567);
  EXPECT_EQ(panel.get_alpha(), 255);
  EXPECT_EQ(panel.user_choose(0xff0000, 10), 0);  // not built yet
  panel.create_objects();
  // Choices are taken only between create_objects and close_gui; before and after, user_choose
  // gives 0. Alpha is limited at the lower end too, so -10 arrives as 0.
  EXPECT_EQ(panel.user_choose(0xff0000, -10), 1);
  panel.close_gui();
  EXPECT_EQ(panel.user_choose(0x00ff00, 10), 0);
  // Just one of the three choices may have reached the handler. ASSERT ends the test here if there
  // is none, before chosen[0] is read.
  ASSERT_EQ(panel.chosen.size(), 1u);
  EXPECT_EQ(panel.chosen[0], std::make_pair(0xff0000, 0));
}

}  // namespace
