// Pop-up menus of the toolkit: a button showing a text that opens a list of
// items.  Headless like the rest of the toolkit: user_select acts as the user
// choosing an item and runs that item's handler.
#pragma once

#include "nrv_api.h"
#include "toolkit.h"
#include <string>
#include <vector>

class KT_PopupMenu;

class NRV_API KT_MenuItem {
 public:
  KT_MenuItem(const char* text, const char* hotkey_text = "", int hotkey = 0);
  virtual ~KT_MenuItem();
  KT_MenuItem(const KT_MenuItem&) = delete;
  KT_MenuItem& operator=(const KT_MenuItem&) = delete;

  // Runs when the user chooses the item.  Default: the menu shows the item's
  // text and runs its own handler.
  virtual int handle_event();
  const char* get_text() const { return text.c_str(); }
  void set_text(const char* t) { text = t ? t : ""; }
  const char* get_hotkey_text() const { return hotkey_text.c_str(); }
  int get_hotkey() const { return hotkey; }
  int get_checked() const { return checked; }
  void set_checked(int value) { checked = value; }
  // The menu holding the item; null until it is added.
  KT_PopupMenu* get_popup_menu() const { return popup; }

 private:
  friend class KT_PopupMenu;
  std::string text, hotkey_text;
  int hotkey;
  int checked = 0;
  KT_PopupMenu* popup = nullptr;
};

class NRV_API KT_PopupMenu : public KT_WindowBase {
 public:
  // use_title: the button shows the menu's text.  margin -1: the theme's.
  KT_PopupMenu(int x, int y, int w, const char* text, int use_title = 1, VFrame** images = nullptr,
               int margin = -1);
  ~KT_PopupMenu() override;

  // The menu owns its items and deletes them.
  void add_item(KT_MenuItem* item);
  // Removes and deletes one item, or all of them.
  void del_item(KT_MenuItem* item);
  void del_items();
  int total_items() const { return (int)items.size(); }
  // Null outside 0..total_items() - 1.
  KT_MenuItem* get_item(int i) const;

  void set_text(const char* t) { text = t ? t : ""; }
  const char* get_text() const { return text.c_str(); }
  int get_use_title() const { return use_title; }

  // The user chooses item i (or the first item with this text): the item's
  // handler runs and its result is returned; -1 when there is no such item.
  int user_select(int i);
  int user_select(const char* item_text);

  const char* kind() const override { return "PopupMenu"; }
  std::string label() const override { return text; }

 private:
  std::string text;
  int use_title;
  VFrame** images;
  std::vector<KT_MenuItem*> items;
};

// Two arrows beside a value (headless: user_up and user_down act as the
// user pressing them).
class NRV_API KT_Tumbler : public KT_WindowBase {
 public:
  KT_Tumbler(int x, int y, VFrame** images = nullptr) : KT_WindowBase(x, y, 16, 24), images(images) {}
  virtual int handle_up_event() { return 0; }
  virtual int handle_down_event() { return 0; }
  int user_up() {
    EventLock held(this);
    return handle_up_event();
  }
  int user_down() {
    EventLock held(this);
    return handle_down_event();
  }
  const char* kind() const override { return "Tumbler"; }
  // The width of a tumbler with the default images: the first of the
  // resources' tumble images, 16 without them.
  static int calculate_w();

 private:
  VFrame** images;
};

// A menu of a menu bar: a title and the items it owns.  Items' handlers are
// their own (the default item handler does nothing outside a pop-up menu).
class NRV_API KT_Menu {
 public:
  explicit KT_Menu(const char* text);
  virtual ~KT_Menu();
  KT_Menu(const KT_Menu&) = delete;
  KT_Menu& operator=(const KT_Menu&) = delete;
  void add_item(KT_MenuItem* item);
  int total_items() const { return (int)items.size(); }
  KT_MenuItem* get_item(int i) const;
  const char* get_text() const { return text.c_str(); }
  // The user chooses item i (or the first with this text): its handler
  // runs and its result is returned; -1 when there is no such item.
  int user_select(int i);
  int user_select(const char* item_text);

 private:
  std::string text;
  std::vector<KT_MenuItem*> items;
};

// A row of menus along the top of a window; it owns its menus.
class NRV_API KT_MenuBar : public KT_WindowBase {
 public:
  KT_MenuBar(int x, int y, int w);
  ~KT_MenuBar() override;
  void add_menu(KT_Menu* menu);
  int total_menus() const { return (int)menus.size(); }
  KT_Menu* get_menu(int i) const;
  // The first menu with this title, null when there is none.
  KT_Menu* find_menu(const char* text) const;
  // The user chooses an item of a menu: its handler's result, -1 when the
  // menu or item does not exist.
  int user_select(const char* menu_text, const char* item_text);
  const char* kind() const override { return "MenuBar"; }

 private:
  std::vector<KT_Menu*> menus;
};
