// pk::Mailbox and pk::panel_memory: what the grading panels with a live
// analysis share (header only).
//
// pk::Mailbox<Record> carries analysis records from a client's render side
// to its native panel.  The client and every delivery on its way to the GUI
// thread share the mailbox (std::shared_ptr): a mutex, one pending record
// and a posted flag.  A post made while a delivery is on its way overwrites
// the pending record, so at most one delivery per client is queued and it
// carries the newest data; a post on the GUI thread delivers before it
// returns.  The delivery hands the record to Panel::take_analysis(
// std::unique_ptr<Record>) when the panel still exists (its guarded pointer
// is tested on the GUI thread); what no panel takes is freed.  Queued
// deliveries travel in a list under a mutex of their own; the call queued
// onto the application object carries nothing and takes the whole list.
//
// pk::panel_memory<Record>(identifier, make) is the record a panel keeps per
// plug-in identifier for the next panel of the same instance: made by
// make() when missing, kept for the life of the process, never saved.  Only
// the GUI thread touches it, without a lock.
#pragma once

#include "qtapplication.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pk {

template <class Record>
struct Mailbox {
  std::mutex mutex;
  std::unique_ptr<Record> pending;
  bool posted = false;

  // GUI thread: takes what is pending and hands it to the panel when it
  // still exists.
  template <class Panel>
  static void deliver(const std::shared_ptr<Mailbox>& mailbox, const QPointer<Panel>& panel) {
    std::unique_ptr<Record> taken;
    {
      std::lock_guard<std::mutex> hold(mailbox->mutex);
      taken = std::move(mailbox->pending);
      mailbox->posted = false;
    }
    if (!taken) return;
    if (Panel* live = panel.data()) live->take_analysis(std::move(taken));
  }

  // Any thread: fill(Record&) writes the newest data into the pending
  // record (made when missing) under the mailbox's mutex.  Unless a delivery
  // is already on its way, one starts: at once on the GUI thread, otherwise
  // queued to it.  Without an application nothing is queued and the record
  // waits for the next post.
  template <class Panel, class Fill>
  static void post(const std::shared_ptr<Mailbox>& mailbox, const QPointer<Panel>& panel,
                   Fill&& fill) {
    if (!mailbox || !panel) return;
    bool was_posted;
    {
      std::lock_guard<std::mutex> hold(mailbox->mutex);
      if (!mailbox->pending) mailbox->pending = std::make_unique<Record>();
      fill(*mailbox->pending);
      was_posted = mailbox->posted;
      mailbox->posted = true;
    }
    if (was_posted) return;
    if (QtApplication::is_gui_thread()) {
      deliver(mailbox, panel);
      return;
    }
    QObject* app = QtApplication::get();
    if (!app) {
      std::lock_guard<std::mutex> hold(mailbox->mutex);
      mailbox->posted = false;
      return;
    }
    {
      std::lock_guard<std::mutex> hold(queue_lock());
      queue<Panel>().push_back({mailbox, panel});
    }
    QMetaObject::invokeMethod(app, [] { run_queue<Panel>(); }, Qt::QueuedConnection);
  }

 private:
  template <class Panel>
  struct Delivery {
    std::shared_ptr<Mailbox> mailbox;
    QPointer<Panel> panel;
  };
  static std::mutex& queue_lock() {
    static std::mutex lock;
    return lock;
  }
  template <class Panel>
  static std::vector<Delivery<Panel>>& queue() {
    static std::vector<Delivery<Panel>> waiting;
    return waiting;
  }
  // GUI thread: every delivery queued so far.
  template <class Panel>
  static void run_queue() {
    std::vector<Delivery<Panel>> due;
    {
      std::lock_guard<std::mutex> hold(queue_lock());
      due.swap(queue<Panel>());
    }
    for (const Delivery<Panel>& d : due) deliver(d.mailbox, d.panel);
  }
};

template <class Record, class Make>
Record& panel_memory(int identifier, Make&& make) {
  static std::map<int, Record> records;
  auto found = records.find(identifier);
  if (found != records.end()) return found->second;
  return records.emplace(identifier, make()).first->second;
}

}  // namespace pk
