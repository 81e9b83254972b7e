/*
 * Holds a buffer of doubles that allocate() enlarges but never shrinks, carrying over up to `keep`
 * old samples and zeroing the rest of the new array.
 */
#include "samples.h"

#include <cstring>

Samples::Samples() {}

Samples::Samples(int64 size) { allocate(size); }

Samples::~Samples() { delete[] data; }

void Samples::allocate(int64 size, int64 keep) {
  if (size <= allocated) return;
  double* fresh = new double[size]();
  if (keep > allocated) keep = allocated;
  if (data && keep > 0) memcpy(fresh, data, keep * sizeof(double));
  delete[] data;
  data = fresh;
  allocated = size;
}

void Samples::clear() {
  if (data) memset(data, 0, allocated * sizeof(double));
}
