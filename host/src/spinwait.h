// Waiting for another thread in the host's pools and semaphores: a short spin
// (longer while waits come in a close rhythm), then a futex sleep.  Internal
// to the host library.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace spinwait {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The 32-bit half of a 64-bit word that a futex may wait on: its low half.
inline uint32_t* low_half(std::atomic<uint64_t>& word) {
  static_assert(sizeof(std::atomic<uint64_t>) == 8, "a plain 64-bit word");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return reinterpret_cast<uint32_t*>(&word) + 1;
#else
  return reinterpret_cast<uint32_t*>(&word);
#endif
}

#if defined(__linux__)
// Sleeps while the 32-bit word at `address` holds `old` (or returns at once
// when it does not, or for no reason at all: callers check again), at most
// `timeout_ns` when that is not negative; wakes up to `count` such sleepers.
// Futexes of the process's own.
inline void sleep_while(uint32_t* address, uint32_t old, int64_t timeout_ns = -1) {
  timespec t{};
  if (timeout_ns >= 0) {
    t.tv_sec = (time_t)(timeout_ns / 1000000000);
    t.tv_nsec = (long)(timeout_ns % 1000000000);
  }
  syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, old, timeout_ns >= 0 ? &t : nullptr, nullptr, 0);
}

inline void wake(uint32_t* address, int count) {
  syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
#endif

// How long a waiter keeps looking before it sleeps.  A sleeping thread costs
// a futex wake, which on a virtual machine can take longer than a short pass
// on all processors (tens of microseconds before the first wakes), so waits
// that follow each other closely should find the thread awake: waiters spin
// at least kSpin, and when the waits come in a rhythm whose gaps are at most
// kLongSpin, half as long again as the longest recent gap, up to kLongSpin;
// after a longer gap kSpin again.  Spinners yield the processor now and then,
// so that a thread which shares one with them still gets it.
constexpr int64_t kSpin = 50000;        // ns
constexpr int64_t kLongSpin = 1000000;  // ns

inline int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int64_t spin_bounds(int64_t ns) { return std::clamp(ns, kSpin, kLongSpin); }

// The rhythm after a gap of `gap` ns: the longest recent gap, older ones
// fading by an eighth a gap; a gap past kLongSpin breaks it (0).
inline int64_t next_rhythm(int64_t rhythm, int64_t gap) {
  return gap > kLongSpin ? 0 : std::max(gap, rhythm - rhythm / 8);
}

// The spin that goes with a rhythm.
inline int64_t rhythm_spin(int64_t rhythm) { return spin_bounds(rhythm + rhythm / 2); }

// Spins until `done()` or `spin` nanoseconds are up; says which.
template <class Done>
bool spin_until(const Done& done, int64_t spin) {
  if (done()) return true;
  const int64_t until = now_ns() + spin;
  do {
    for (int i = 0; i < 64; i++) {
      cpu_relax();
      if (done()) return true;
    }
    std::this_thread::yield();
  } while (now_ns() < until);
  return false;
}

}  // namespace spinwait
