// Rotary knobs of the toolkit (headless: the value, range and handler).
#pragma once

#include "toolkit.h"

class NRV_API KT_Pot : public KT_WindowBase {
 public:
  KT_Pot(int x, int y, VFrame** images = nullptr);
  // Size of a knob.
  static int calculate_w();
  static int calculate_h();
  const char* kind() const override { return "Pot"; }
  // Whether the knob shows its value as a caption while turned.
  void set_use_caption(int use) { use_caption = use; }
  int get_use_caption() const { return use_caption; }

 protected:
  VFrame** images;
  int use_caption = 1;
};

class NRV_API KT_FPot : public KT_Pot {
 public:
  KT_FPot(int x, int y, float value, float minvalue, float maxvalue, VFrame** images = nullptr);
  float get_value() const { return value; }
  float get_min() const { return minvalue; }
  float get_max() const { return maxvalue; }
  int update(float value);
  void set_precision(float p) { precision = p; }
  float get_precision() const { return precision; }
  // The user turns the knob to value (held to the range); the handler runs.
  int user_turn(float value);
  const char* kind() const override { return "FPot"; }
  std::string label() const override;

 private:
  float value, minvalue, maxvalue;
  float precision = 0.1f;
};

class NRV_API KT_IPot : public KT_Pot {
 public:
  KT_IPot(int x, int y, int64 value, int64 minvalue, int64 maxvalue, VFrame** images = nullptr);
  int64 get_value() const { return value; }
  int64 get_min() const { return minvalue; }
  int64 get_max() const { return maxvalue; }
  int update(int64 value);
  // Sets the value and the range at once.
  int update(int64 value, int64 minvalue, int64 maxvalue);
  int user_turn(int64 value);
  const char* kind() const override { return "IPot"; }
  std::string label() const override;

 private:
  int64 value, minvalue, maxvalue;
};

// A frequency knob: whole Hz along the host's logarithmic frequency scale
// (Freq), 20 Hz to 20000 Hz.
class NRV_API KT_QPot : public KT_Pot {
 public:
  KT_QPot(int x, int y, int64 value, VFrame** images = nullptr);
  int64 get_value() const { return value; }
  int update(int64 value);
  // The user turns the knob to a frequency (held to the scale); the
  // handler runs.
  int user_turn(int64 value);
  const char* kind() const override { return "QPot"; }
  std::string label() const override;

 private:
  int64 value;
};
