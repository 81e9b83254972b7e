#include "db.h"

#include <cmath>

double DB::fromdb(double db) {
  if (!(db > silence)) return 0.0;
  return std::pow(10.0, db / 20.0);
}

double DB::todb(double value) {
  static const double floor_factor = std::pow(10.0, silence / 20.0);
  if (!(value > floor_factor)) return silence;
  return 20.0 * std::log10(value);
}

namespace {
const double decades = std::log(Freq::highest / Freq::lowest);

struct FreqTable {
  int freq[Freq::total + 1];
  FreqTable() {
    for (int i = 0; i <= Freq::total; i++) freq[i] = (int)std::lround(Freq::tofreq_f(i));
  }
};

const FreqTable& table() {
  static const FreqTable t;
  return t;
}
}  // namespace

double Freq::tofreq_f(double step) {
  if (!(step > 0)) step = 0;
  if (step > total) step = total;
  return lowest * std::exp(decades * step / total);
}

int Freq::tofreq(int step) {
  if (step < 0) step = 0;
  if (step > total) step = total;
  return table().freq[step];
}

double Freq::fromfreq_f(double freq) {
  if (!(freq > lowest)) return 0;
  double step = std::log(freq / lowest) / decades * total;
  return step > total ? total : step;
}

int Freq::fromfreq(int freq) {
  const FreqTable& t = table();
  // The last step covers the top of the scale, so that every frequency
  // answers a step below `total`, a column inside a scale of `total` columns.
  int lo = 0, hi = total - 1;
  if (freq < t.freq[0]) return 0;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (t.freq[mid] <= freq) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
