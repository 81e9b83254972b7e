/*
 * Provides a restartable worker thread, a mutex that can be recursive, and a condition that counts
 * or is binary. Mutex guards its count and owner with an inner std::mutex held only briefly.
 * Condition packs its value and its number of waiters into one atomic word, so taking, waiting and
 * unlocking agree without a lock.
 */
#include "threads.h"

#include "spinwait.h"

#include <algorithm>
#include <chrono>

// -- Thread ------------------------------------------------------------------

Thread::Thread(int synchronous, int, int autodelete)
    : synchronous(synchronous), autodelete(autodelete) {}

Thread::~Thread() {
  if (worker.joinable()) {
    // A thread cannot join itself, so an object destroyed on its own worker detaches instead.
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else worker.join();
  }
}

void Thread::entry(Thread* t) {
  t->run();
  t->is_running = false;
  if (t->autodelete && !t->synchronous) {
    // Detaching first leaves nothing joinable for the destructor to deal with.
    t->worker.detach();
    delete t;
  }
}

void Thread::start() {
  // Assigning over a joinable std::thread would terminate the process, so an earlier run is waited
  // for.
  if (worker.joinable()) worker.join();
  cancelled = false;
  // Set before the thread exists; set afterwards, it could overwrite the false of a run that ended
  // quickly.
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
  // Only a recursive mutex nests. Otherwise a second lock by the owner waits like any other.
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
  // Nested locks release at the last unlock: a count of 2 drops to 1 and the mutex stays held.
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

namespace {

// The low 32 bits hold the value and the high 32 bits the waiters: value 2 with 3 waiters is
// 0x0000000300000002.
constexpr uint64_t kValue = 0xffffffffu;
constexpr uint64_t kWaiter = uint64_t(1) << 32;

}  // namespace

Condition::Condition(int init_value, const char*, int is_binary)
    : word((uint32_t)(init_value < 0 ? 0 : init_value)), init_value(init_value), is_binary(is_binary) {}
Condition::~Condition() {}

bool Condition::try_take() {
  uint64_t w = word.load(std::memory_order_acquire);
  // A failed exchange reloads w, so the value is tested afresh on each round.
  while (w & kValue)
    if (word.compare_exchange_weak(w, w - 1, std::memory_order_acquire, std::memory_order_acquire)) return true;
  return false;
}

// Tries at once, then spins, then sleeps as a registered waiter. A negative timeout waits without
// limit.
bool Condition::take(int64_t timeout_ns) {
  if (try_take()) return true;
  const int64_t start = spinwait::now_ns();
  int64_t spin = spinwait::rhythm_spin(rhythm.load(std::memory_order_relaxed));
  if (timeout_ns >= 0) spin = std::min(spin, timeout_ns);
  bool taken = spinwait::spin_until([this] { return try_take(); }, spin);
  if (!taken) {
    // Counted among the waiters in the same word as the value: an unlock
    // after this sees a waiter to wake, one before it left a value to take.
    uint64_t w = word.fetch_add(kWaiter, std::memory_order_acquire) + kWaiter;
    while (true) {
      if (w & kValue) {
        // Takes the value and leaves the waiters in one step, so no unlock sees one without the
        // other.
        if (word.compare_exchange_weak(w, w - 1 - kWaiter, std::memory_order_acquire, std::memory_order_acquire)) {
          taken = true;
          break;
        }
        continue;
      }
      int64_t left = -1;
      if (timeout_ns >= 0) {
        left = start + timeout_ns - spinwait::now_ns();
        if (left <= 0) {
          // Giving up succeeds only if the word is unchanged. If an unlock slipped in, the
          // reloaded w shows its value and the loop takes that instead.
          if (word.compare_exchange_weak(w, w - kWaiter, std::memory_order_acquire, std::memory_order_acquire))
            break;
          continue;
        }
      }
#if defined(__linux__)
      spinwait::sleep_while(spinwait::low_half(word), 0, left);
#else
      // The standard atomic wait has no timeout, so a timed wait polls in steps of at most 0.1 ms.
      if (left < 0) word.wait(w, std::memory_order_acquire);
      else std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<int64_t>(left, 100000)));
#endif
      w = word.load(std::memory_order_acquire);
    }
  }
  if (taken) {
    const int64_t waited = spinwait::now_ns() - start;
    // Only successful waits adjust the rhythm; a timeout leaves it as it was.
    rhythm.store(spinwait::next_rhythm(rhythm.load(std::memory_order_relaxed), waited), std::memory_order_relaxed);
  }
  return taken;
}

void Condition::lock(const char*) { take(-1); }

void Condition::unlock() {
  uint64_t before;
  if (is_binary) {
    before = word.load(std::memory_order_relaxed);
    // Sets the value to 1 however often it is unlocked, and keeps the waiter count.
    while (!word.compare_exchange_weak(before, (before & ~kValue) | 1, std::memory_order_release,
                                       std::memory_order_relaxed)) {
    }
    if ((before & kValue) != 0) return;
  } else {
    before = word.fetch_add(1, std::memory_order_release);
  }
  if (before >> 32) {
#if defined(__linux__)
    spinwait::wake(spinwait::low_half(word), 1);
#else
    word.notify_all();
#endif
  }
}

int Condition::timed_lock(int microseconds, const char*) {
  // Widened before multiplying, since more than 2147483 microseconds would overflow an int in
  // nanoseconds.
  return take(microseconds < 0 ? 0 : (int64_t)microseconds * 1000) ? 0 : 1;
}

void Condition::reset() {
  const uint32_t value = (uint32_t)(init_value < 0 ? 0 : init_value);
  uint64_t before = word.load(std::memory_order_relaxed);
  // Only the value half is replaced; threads still waiting stay counted.
  while (!word.compare_exchange_weak(before, (before & ~kValue) | value, std::memory_order_release,
                                     std::memory_order_relaxed)) {
  }
  if (value && (before >> 32)) {
#if defined(__linux__)
    spinwait::wake(spinwait::low_half(word), (int)value);
#else
    word.notify_all();
#endif
  }
}

int Condition::get_value() { return (int)(uint32_t)(word.load(std::memory_order_acquire) & kValue); }
