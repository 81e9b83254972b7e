/*
 * Keeps one process-wide table from each grabbed window to its holder and a queue of X events for
 * that holder. kt_queue_grab_event appends events and kt_deliver_grab_events hands them over,
 * oldest first. One non-recursive mutex guards the table; the holder's callbacks run with it
 * released, because they may call back into these functions.
 */
#include "windowgrab.h"

#include <deque>
#include <map>
#include <mutex>

namespace {

struct Held {
  KT_WindowBase* holder = nullptr;
  std::deque<XEvent> waiting;
};

std::mutex& table_lock() {
  static std::mutex lock;
  return lock;
}

// Grabbed window -> its holder and waiting events.
std::map<KT_WindowBase*, Held>& table() {
  static std::map<KT_WindowBase*, Held> grabs;
  return grabs;
}

}  // namespace

int KT_WindowBase::grab(KT_WindowBase* window) {
  if (!window || window == this) return 0;
  if (auto* gui = dynamic_cast<CWindowGUI*>(window))
    if (gui->grab_refused || gui->get_grab()) return 0;
  std::lock_guard<std::mutex> hold(table_lock());
  auto it = table().find(window);
  // Grabbing again by the same holder succeeds and keeps the waiting events; a second holder gets
  // 0.
  if (it != table().end()) return it->second.holder == this;
  table()[window].holder = this;
  return 1;
}

int KT_WindowBase::ungrab(KT_WindowBase* window) {
  std::lock_guard<std::mutex> hold(table_lock());
  auto it = table().find(window);
  if (it == table().end() || it->second.holder != this) return 0;
  table().erase(it);
  return 1;
}

int KT_WindowBase::grab_event_count() {
  std::lock_guard<std::mutex> hold(table_lock());
  for (auto& [window, held] : table())
    if (held.holder == this) return (int)held.waiting.size();
  return 0;
}

KT_WindowBase* kt_grab_holder(KT_WindowBase* window) {
  std::lock_guard<std::mutex> hold(table_lock());
  auto it = table().find(window);
  return it == table().end() ? nullptr : it->second.holder;
}

void kt_queue_grab_event(KT_WindowBase* window, const XEvent& event) {
  std::lock_guard<std::mutex> hold(table_lock());
  auto it = table().find(window);
  if (it != table().end()) it->second.waiting.push_back(event);
}

int kt_waiting_grab_events(KT_WindowBase* window) {
  std::lock_guard<std::mutex> hold(table_lock());
  auto it = table().find(window);
  return it == table().end() ? 0 : (int)it->second.waiting.size();
}

int kt_deliver_grab_events(KT_WindowBase* window) {
  int used = 0;
  for (;;) {
    KT_WindowBase* holder;
    XEvent event;
    {
      std::lock_guard<std::mutex> hold(table_lock());
      auto it = table().find(window);
      // Looked up afresh for each event, since grab_event may have ended the grab or queued more.
      // The event is copied and popped before the lock goes.
      if (it == table().end() || it->second.waiting.empty()) break;
      holder = it->second.holder;
      event = it->second.waiting.front();
      it->second.waiting.pop_front();
    }
    if (auto* gui = dynamic_cast<CWindowGUI*>(window)) {
      gui->cursor_x = event.x;
      gui->cursor_y = event.y;
    }
    if (holder->grab_event(&event)) used++;
  }
  return used;
}

void kt_take_grab(KT_WindowBase* window) {
  KT_WindowBase* holder = kt_grab_holder(window);
  if (!holder) return;
  // The entry still exists during this call, so the holder may ungrab by itself; the erase below
  // then finds nothing.
  holder->handle_ungrab();
  std::lock_guard<std::mutex> hold(table_lock());
  table().erase(window);
}

void kt_forget_grabs(KT_WindowBase* window) {
  std::lock_guard<std::mutex> hold(table_lock());
  // A window can be grabbed and also hold others. Both roles are dropped, so no pointer to it
  // stays in the table.
  table().erase(window);
  for (auto it = table().begin(); it != table().end();) {
    if (it->second.holder == window) it = table().erase(it);
    else ++it;
  }
}
