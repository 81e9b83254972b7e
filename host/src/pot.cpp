/*
 * Implements rotary controls for a float, an integer and a frequency. user_turn() acts as the
 * user's turn: it clamps the value, stores it and calls handle_event(), whereas update() only
 * stores.
 */
#include "pot.h"

#include "db.h"

#include <algorithm>
#include <cstdio>

KT_Pot::KT_Pot(int x, int y, VFrame** images)
    : KT_WindowBase(x, y, calculate_w(), calculate_h()), images(images) {}
int KT_Pot::calculate_w() { return 40; }
int KT_Pot::calculate_h() { return 40; }

KT_FPot::KT_FPot(int x, int y, float value, float minvalue, float maxvalue, VFrame** images)
    : KT_Pot(x, y, images), value(value), minvalue(minvalue), maxvalue(maxvalue) {}

int KT_FPot::update(float v) {
  // Neither clamps nor calls handle_event(), so a handler can refresh a pot without setting off
  // another event.
  value = v;
  return 0;
}

int KT_FPot::user_turn(float v) {
  // Held until handle_event() has returned, so the new value and its handling stay together.
  EventLock held(this);
  if (v < minvalue) v = minvalue;
  if (v > maxvalue) v = maxvalue;
  value = v;
  return handle_event();
}

std::string KT_FPot::label() const {
  char text[64];
  snprintf(text, sizeof(text), "%.2f", value);
  return text;
}

KT_IPot::KT_IPot(int x, int y, int64 value, int64 minvalue, int64 maxvalue, VFrame** images)
    : KT_Pot(x, y, images), value(value), minvalue(minvalue), maxvalue(maxvalue) {}

int KT_IPot::update(int64 v) {
  value = v;
  return 0;
}

// Replaces value and range together; the value is not clamped to the new limits.
int KT_IPot::update(int64 v, int64 lo, int64 hi) {
  value = v;
  minvalue = lo;
  maxvalue = hi;
  return 0;
}

int KT_IPot::user_turn(int64 v) {
  EventLock held(this);
  if (v < minvalue) v = minvalue;
  if (v > maxvalue) v = maxvalue;
  value = v;
  return handle_event();
}

std::string KT_IPot::label() const { return std::to_string((long long)value); }

// -- KT_QPot ---------------------------------------------------------------------------

KT_QPot::KT_QPot(int x, int y, int64 value, VFrame** images) : KT_Pot(x, y, images), value(value) {}

int KT_QPot::update(int64 v) {
  value = v;
  return 0;
}

int KT_QPot::user_turn(int64 v) {
  EventLock held(this);
  // The limits are those of Freq, not of the single pot, and apply to turns only: the constructor
  // and update() take any value.
  value = std::clamp(v, (int64)Freq::lowest, (int64)Freq::highest);
  return handle_event();
}

std::string KT_QPot::label() const { return std::to_string((long long)value); }
