// Audio sample buffers: one channel of double samples.
#pragma once

#include "nrv_api.h"

class NRV_API Samples {
 public:
  Samples();
  explicit Samples(int64 size);
  ~Samples();
  Samples(const Samples&) = delete;
  Samples& operator=(const Samples&) = delete;

  // The samples from the offset on (see set_offset).
  double* get_data() { return data + offset; }
  const double* get_data() const { return data + offset; }
  // Samples allocated, counted from the start (not from the offset).
  int64 get_allocated() const { return allocated; }
  // Makes room for size samples; the first `keep` samples stay, the rest
  // are zero.  Never shrinks.
  void allocate(int64 size, int64 keep = 0);
  // Where get_data points: readers that fill a buffer from its middle set an
  // offset and clear it afterwards.
  void set_offset(int64 value) { offset = value < 0 ? 0 : (value > allocated ? allocated : value); }
  int64 get_offset() const { return offset; }
  // Zeroes every allocated sample.
  void clear();

 private:
  double* data = nullptr;
  int64 allocated = 0;
  int64 offset = 0;
};
