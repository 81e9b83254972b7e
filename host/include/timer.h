// A stopwatch in milliseconds.
#pragma once

#include "nrv_api.h"
#include <functional>

class NRV_API Timer {
 public:
  Timer();
  // Restarts the stopwatch.
  void update();
  // Milliseconds since the start.
  int64 get_difference();
  // Moves the start forward by ms milliseconds.
  void subtract(int64 ms);
  // The clock the stopwatch reads (milliseconds); tests give their own.
  // Null: the system's monotonic clock.
  void set_clock(std::function<int64()> clock);
  static int64 now();

 private:
  int64 read_clock();
  std::function<int64()> clock;
  int64 start = 0;
};
