// An intrusive doubly linked list: the items carry their own links and know
// the list that holds them.  Deleting an item unlinks it; deleting the list
// deletes its items.
#pragma once

#include <algorithm>
#include <vector>

template <class T>
class List;

template <class T>
class ListItem {
 public:
  ListItem() = default;
  ListItem(const ListItem&) = delete;
  ListItem& operator=(const ListItem&) = delete;
  virtual ~ListItem() {
    if (owner) owner->unlink(this);
  }

  T* previous = nullptr;
  T* next = nullptr;
  List<T>* owner = nullptr;
};

template <class T>
class List {
 public:
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  virtual ~List() { remove_all(); }

  // Links the item at the end; the list owns it from then on.
  T* append(T* item) {
    item->owner = this;
    item->next = nullptr;
    item->previous = last;
    if (last) last->next = item;
    else first = item;
    last = item;
    return item;
  }
  // Links the item in front of `here` (at the end when here is null).
  T* insert_before(T* here, T* item) {
    if (!here) return append(item);
    item->owner = this;
    item->next = here;
    item->previous = here->previous;
    if (here->previous) here->previous->next = item;
    else first = item;
    here->previous = item;
    return item;
  }
  // Unlinks the item without deleting it.
  void remove_pointer(T* item) { unlink(item); }
  // The same on the item's base, which a dying item still is.
  void unlink(ListItem<T>* item) {
    if (!item || item->owner != this) return;
    if (item->previous) item->previous->next = item->next;
    else first = item->next;
    if (item->next) item->next->previous = item->previous;
    else last = item->previous;
    item->previous = item->next = nullptr;
    item->owner = nullptr;
  }
  void remove(T* item) { delete item; }
  void remove_all() {
    while (last) delete last;
  }
  int total() const {
    int n = 0;
    for (T* p = first; p; p = p->next) n++;
    return n;
  }
  // The item at index n, null when n is out of range.
  T* get_item(int n) const {
    if (n < 0) return nullptr;
    T* p = first;
    while (p && n-- > 0) p = p->next;
    return p;
  }
  int number_of(const T* item) const {
    int n = 0;
    for (T* p = first; p; p = p->next, n++)
      if (p == item) return n;
    return -1;
  }
  // Orders the items by cmp (negative: a before b); stable.
  void sort(int (*cmp)(T* a, T* b)) {
    std::vector<T*> items;
    for (T* p = first; p; p = p->next) items.push_back(p);
    std::stable_sort(items.begin(), items.end(), [cmp](T* a, T* b) { return cmp(a, b) < 0; });
    first = last = nullptr;
    for (T* p : items) append(p);
  }

  T* first = nullptr;
  T* last = nullptr;
};
