/*
 * Measures milliseconds since a stored start, on the steady clock or a replacement.
 */
#include "timer.h"

#include <chrono>

Timer::Timer() { update(); }

int64 Timer::now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64 Timer::read_clock() { return clock ? clock() : now(); }

void Timer::update() { start = read_clock(); }
int64 Timer::get_difference() { return read_clock() - start; }
void Timer::subtract(int64 ms) { start += ms; }

void Timer::set_clock(std::function<int64()> c) {
  clock = std::move(c);
  // The old start came from another clock, so it is taken again.
  update();
}
