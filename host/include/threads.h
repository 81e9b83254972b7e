// Threads and their synchronisation as the host offers them to plug-ins.
#pragma once

#include "nrv_api.h"
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class NRV_API Thread {
 public:
  // synchronous: join() waits for run(); otherwise the thread is detached
  // when it ends unless join() is called.  autodelete: the object deletes
  // itself after run() (only for non-synchronous threads).
  Thread(int synchronous = 1, int realtime = 0, int autodelete = 0);
  virtual ~Thread();
  virtual void run() = 0;
  void start();
  int join();
  // Cooperative: sets a flag that run() may test with is_cancelled().
  void cancel() { cancelled = true; }
  int is_cancelled() const { return cancelled.load(); }
  int running() const { return is_running.load(); }
  void set_synchronous(int value) { synchronous = value; }

 private:
  static void entry(Thread* thread);
  std::thread worker;
  int synchronous;
  int autodelete;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> is_running{false};
};

// A lock that any thread may release, whichever took it (a binary semaphore),
// or a recursive lock when asked for one.
class NRV_API Mutex {
 public:
  explicit Mutex(const char* title = nullptr, int recursive = 0);
  ~Mutex();
  int lock(const char* location = nullptr);
  int unlock();
  // 0 when taken, 1 when busy.
  int trylock(const char* location = nullptr);
  int is_locked();
  const char* get_title() const { return title; }

 private:
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  std::thread::id owner;
  int recursive;
  const char* title;
};

// A counting semaphore: lock() waits for a positive value and takes one,
// unlock() gives one back.  A binary condition never counts above 1.  A
// waiter spins a little before it sleeps on a futex, longer (up to a
// millisecond) while its waits come in a close rhythm, as the clients of a
// LoadServer do, so that threads handed work frame after frame find it
// awake; unlock() makes the wake call only when some waiter sleeps.
class NRV_API Condition {
 public:
  explicit Condition(int init_value = 0, const char* title = nullptr, int is_binary = 0);
  ~Condition();
  void lock(const char* location = nullptr);
  void unlock();
  // 0 when taken, 1 on time-out.
  int timed_lock(int microseconds, const char* location = nullptr);
  void reset();
  int get_value();

 private:
  // Takes one when the value is positive; says whether it did.
  bool try_take();
  // Takes one, waiting at most timeout_ns when that is not negative; says
  // whether it took one.
  bool take(int64_t timeout_ns);

  // The value in the low 32 bits (the half a futex waits on), the count of
  // waiters asleep or about to sleep in the high 32: one word, so that
  // unlock() learns from the one operation that gives the value back
  // whether to wake anyone, and touches nothing of the object after it (a
  // waiter may delete the object as soon as it has taken the value).
  std::atomic<uint64_t> word;
  // The longest recent wait of the lockers that had to wait, in ns, which
  // sets how long the next one spins.
  std::atomic<int64_t> rhythm{0};
  int init_value;
  int is_binary;
};
