/*
 * Implements popup menus, menu bars and their items, with user_select() acting as a user's choice
 * by index or by text. A chosen popup item passes its text to its menu and then runs the menu's
 * handler, unless the item overrides handle_event(). Containers own what is added to them: a popup
 * or menu deletes its items, and a bar its menus.
 */
#include "popupmenu.h"
#include "vframe.h"

#include <algorithm>
#include <cstring>

KT_MenuItem::KT_MenuItem(const char* text, const char* hotkey_text, int hotkey)
    : text(text ? text : ""), hotkey_text(hotkey_text ? hotkey_text : ""), hotkey(hotkey) {}

KT_MenuItem::~KT_MenuItem() {}

int KT_MenuItem::handle_event() {
  if (!popup) return 0;
  // The text is set first, so the menu's handler already sees the new choice.
  popup->set_text(get_text());
  return popup->handle_event();
}

KT_PopupMenu::KT_PopupMenu(int x, int y, int w, const char* text, int use_title, VFrame** images,
                           int)
    : KT_WindowBase(x, y, w, get_text_height(MEDIUMFONT) + 8),
      text(text ? text : ""),
      use_title(use_title),
      images(images) {}

KT_PopupMenu::~KT_PopupMenu() { del_items(); }

void KT_PopupMenu::add_item(KT_MenuItem* item) {
  // Adding an item to its own menu again would list it twice and delete it twice.
  if (!item || item->popup == this) return;
  if (item->popup) {
    // Moved from another menu, which no longer owns it.
    auto& others = item->popup->items;
    others.erase(std::remove(others.begin(), others.end(), item), others.end());
  }
  item->popup = this;
  items.push_back(item);
}

void KT_PopupMenu::del_item(KT_MenuItem* item) {
  auto it = std::find(items.begin(), items.end(), item);
  if (it == items.end()) return;
  // Leaves the list before it is deleted, so items never holds a dead pointer.
  items.erase(it);
  delete item;
}

void KT_PopupMenu::del_items() {
  std::vector<KT_MenuItem*> gone;
  // The menu is already empty while the items are being deleted, so code run by their destructors
  // finds none of them through it.
  gone.swap(items);
  for (KT_MenuItem* item : gone) delete item;
}

KT_MenuItem* KT_PopupMenu::get_item(int i) const {
  return i >= 0 && i < (int)items.size() ? items[i] : nullptr;
}

int KT_PopupMenu::user_select(int i) {
  EventLock held(this);
  KT_MenuItem* item = get_item(i);
  // -1 means there is no such item; other values come from the item's handler.
  return item ? item->handle_event() : -1;
}

int KT_PopupMenu::user_select(const char* item_text) {
  if (!item_text) return -1;
  // The first item with this text wins when several share it.
  for (int i = 0; i < (int)items.size(); i++)
    if (!strcmp(items[i]->get_text(), item_text)) return user_select(i);
  return -1;
}

// -- KT_Menu and KT_MenuBar ----------------------------------------------------------

KT_Menu::KT_Menu(const char* t) : text(t ? t : "") {}
KT_Menu::~KT_Menu() {
  for (KT_MenuItem* item : items) delete item;
}
// Takes ownership without setting the item's popup or removing it from another owner, so an item
// must be added to one menu only.
void KT_Menu::add_item(KT_MenuItem* item) {
  if (item) items.push_back(item);
}
KT_MenuItem* KT_Menu::get_item(int i) const {
  return i >= 0 && i < (int)items.size() ? items[i] : nullptr;
}
int KT_Menu::user_select(int i) {
  KT_MenuItem* item = get_item(i);
  return item ? item->handle_event() : -1;
}
int KT_Menu::user_select(const char* item_text) {
  for (int i = 0; i < (int)items.size(); i++)
    if (item_text && items[i]->get_text() == std::string(item_text)) return user_select(i);
  return -1;
}

KT_MenuBar::KT_MenuBar(int x, int y, int w)
    : KT_WindowBase(x, y, w, get_text_height(MEDIUMFONT) + 8) {}
KT_MenuBar::~KT_MenuBar() {
  for (KT_Menu* menu : menus) delete menu;
}
void KT_MenuBar::add_menu(KT_Menu* menu) {
  if (menu) menus.push_back(menu);
}
KT_Menu* KT_MenuBar::get_menu(int i) const {
  return i >= 0 && i < (int)menus.size() ? menus[i] : nullptr;
}
KT_Menu* KT_MenuBar::find_menu(const char* t) const {
  for (KT_Menu* menu : menus)
    if (t && menu->get_text() == std::string(t)) return menu;
  return nullptr;
}
int KT_MenuBar::user_select(const char* menu_text, const char* item_text) {
  KT_Menu* menu = find_menu(menu_text);
  // An unknown menu gives -1, just as an unknown item does.
  return menu ? menu->user_select(item_text) : -1;
}

int KT_Tumbler::calculate_w() {
  VFrame** images = KT_Resources::get()->tumble_images;
  // Without a tumbler image the width falls back to 16.
  return images && images[0] ? images[0]->get_w() : 16;
}
