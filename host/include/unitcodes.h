// Float components that are exactly 8-bit codes: c / 255.0f bit for bit, the
// values a frame converted from an 8-bit one holds.  A kernel whose result
// for one component hangs on that component's value alone can take it from
// a table of 256 results for such values, and reckon the others as before.
#pragma once

#include <cstdint>
#include <cstring>

namespace unitcodes {

// c / 255.0f for every code c.
struct Quotients {
  float of[256];
  constexpr Quotients() : of() {
    for (int c = 0; c < 256; c++) of[c] = c / 255.0f;
  }
};
inline constexpr Quotients kQuotients{};

// The code c of x when x is c / 255.0f bit for bit, else -1 (a no-number,
// -0, values between codes and outside 0 .. 1).
inline int code_of(float x) {
  if (!(x >= 0.0f && x <= 1.0f)) return -1;
  const int c = (int)(x * 255.0f + 0.5f);
  uint32_t a, b;
  std::memcpy(&a, &x, 4);
  std::memcpy(&b, &kQuotients.of[c], 4);
  return a == b ? c : -1;
}

// The results f gives for the 256 codes, and f(x) through them: from the
// table for a code, from f itself for any other value.
template <class F>
struct CodeTable {
  const F& f;
  float result[256];
  explicit CodeTable(const F& f) : f(f) {
    for (int c = 0; c < 256; c++) result[c] = f(kQuotients.of[c]);
  }
  float operator()(float x) const {
    const int c = code_of(x);
    return c >= 0 ? result[c] : f(x);
  }
};

}  // namespace unitcodes
