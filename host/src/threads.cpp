#include "threads.h"

#include <chrono>

// -- Thread ------------------------------------------------------------------

Thread::Thread(int synchronous, int, int autodelete)
    : synchronous(synchronous), autodelete(autodelete) {}

Thread::~Thread() {
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else worker.join();
  }
}

void Thread::entry(Thread* t) {
  t->run();
  t->is_running = false;
  if (t->autodelete && !t->synchronous) {
    t->worker.detach();
    delete t;
  }
}

void Thread::start() {
  if (worker.joinable()) worker.join();
  cancelled = false;
  is_running = true;
  worker = std::thread(entry, this);
}

int Thread::join() {
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  return 0;
}

// -- Mutex -------------------------------------------------------------------

Mutex::Mutex(const char* title, int recursive) : recursive(recursive), title(title) {}
Mutex::~Mutex() {}

int Mutex::lock(const char*) {
  std::unique_lock<std::mutex> l(m);
  if (recursive && count > 0 && owner == std::this_thread::get_id()) {
    count++;
    return 0;
  }
  cv.wait(l, [this] { return count == 0; });
  count = 1;
  owner = std::this_thread::get_id();
  return 0;
}

int Mutex::unlock() {
  std::lock_guard<std::mutex> l(m);
  if (count == 0) return 1;
  if (--count == 0) {
    owner = std::thread::id();
    cv.notify_one();
  }
  return 0;
}

int Mutex::trylock(const char*) {
  std::lock_guard<std::mutex> l(m);
  if (count > 0) {
    if (recursive && owner == std::this_thread::get_id()) {
      count++;
      return 0;
    }
    return 1;
  }
  count = 1;
  owner = std::this_thread::get_id();
  return 0;
}

int Mutex::is_locked() {
  std::lock_guard<std::mutex> l(m);
  return count > 0;
}

// -- Condition ---------------------------------------------------------------

Condition::Condition(int init_value, const char*, int is_binary)
    : value(init_value), init_value(init_value), is_binary(is_binary) {}
Condition::~Condition() {}

void Condition::lock(const char*) {
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [this] { return value > 0; });
  value--;
}

void Condition::unlock() {
  std::lock_guard<std::mutex> l(m);
  if (is_binary) value = 1;
  else value++;
  cv.notify_one();
}

int Condition::timed_lock(int microseconds, const char*) {
  std::unique_lock<std::mutex> l(m);
  if (!cv.wait_for(l, std::chrono::microseconds(microseconds), [this] { return value > 0; }))
    return 1;
  value--;
  return 0;
}

void Condition::reset() {
  std::lock_guard<std::mutex> l(m);
  value = init_value;
}

int Condition::get_value() {
  std::lock_guard<std::mutex> l(m);
  return value;
}
