// RGB nudge: moves the red, green and blue planes of the picture by whole
// pixels, each plane by its own horizontal and vertical offset.
#pragma once

#include "nudge.h"

class RGBNudgeConfig;
class RGBNudgeEffect;
class RGBNudgeWindow;
class RGBNudgeIText;
class RGBNudgeISlider;
class RGBNudgeReset;
class RGBNudgeClr;

struct RGBNudgeTraits {
  using Config = RGBNudgeConfig;
  using Effect = RGBNudgeEffect;
  using Window = RGBNudgeWindow;
  using IText = RGBNudgeIText;
  using ISlider = RGBNudgeISlider;
  using Reset = RGBNudgeReset;
  using Clr = RGBNudgeClr;
  static constexpr const char* title = "RGBNudge";
  static constexpr const char* tag = "RGBNUDGE";
  static constexpr const char* end_tag = "/RGBNUDGE";
  static constexpr const char* attributes[6] = {"R_DX", "R_DY", "G_DX", "G_DY", "B_DX", "B_DY"};
  static constexpr const char* value_titles[6] = {N_("R_dx:"), N_("R_dy:"), N_("G_dx:"),
                                                  N_("G_dy:"), N_("B_dx:"), N_("B_dy:")};
  static constexpr const char* update_gui_lock = "RGBNudgeEffect::update_gui";
};

class RGBNudgeConfig : public NudgeConfig<RGBNudgeConfig> {
 public:
  RGBNudgeConfig();
  // The offset of position index (0 to 5): r_dx, r_dy, g_dx, g_dy, b_dx, b_dy.
  int* value(int index);

  // Output pixel (x, y) takes plane P from the source pixel
  // (x + P_dx, y + P_dy).
  int r_dx, r_dy;
  int g_dx, g_dy;
  int b_dx, b_dy;
};

class RGBNudgeEffect : public NudgeEffect<RGBNudgeTraits> {
 public:
  explicit RGBNudgeEffect(PluginServer* server);
  int process_realtime(VFrame* input, VFrame* output) override;
};

class RGBNudgeIText : public NudgeIText<RGBNudgeTraits> {
 public:
  using NudgeIText::NudgeIText;
};

class RGBNudgeISlider : public NudgeISlider<RGBNudgeTraits> {
 public:
  using NudgeISlider::NudgeISlider;
};

class RGBNudgeReset : public NudgeReset<RGBNudgeTraits> {
 public:
  using NudgeReset::NudgeReset;
};

class RGBNudgeClr : public NudgeClr<RGBNudgeTraits> {
 public:
  using NudgeClr::NudgeClr;
};

class RGBNudgeWindow : public NudgeWindow<RGBNudgeTraits> {
 public:
  explicit RGBNudgeWindow(RGBNudgeEffect* client);

  RGBNudgeIText* r_dx_text = nullptr;
  RGBNudgeISlider* r_dx_slider = nullptr;
  RGBNudgeClr* r_dx_clr = nullptr;
  RGBNudgeIText* r_dy_text = nullptr;
  RGBNudgeISlider* r_dy_slider = nullptr;
  RGBNudgeClr* r_dy_clr = nullptr;
  RGBNudgeIText* g_dx_text = nullptr;
  RGBNudgeISlider* g_dx_slider = nullptr;
  RGBNudgeClr* g_dx_clr = nullptr;
  RGBNudgeIText* g_dy_text = nullptr;
  RGBNudgeISlider* g_dy_slider = nullptr;
  RGBNudgeClr* g_dy_clr = nullptr;
  RGBNudgeIText* b_dx_text = nullptr;
  RGBNudgeISlider* b_dx_slider = nullptr;
  RGBNudgeClr* b_dx_clr = nullptr;
  RGBNudgeIText* b_dy_text = nullptr;
  RGBNudgeISlider* b_dy_slider = nullptr;
  RGBNudgeClr* b_dy_clr = nullptr;

 private:
  friend class NudgeWindow<RGBNudgeTraits>;
  // The widgets of value index (0 to 5).
  RGBNudgeIText*& text_of(int index);
  RGBNudgeISlider*& slider_of(int index);
  RGBNudgeClr*& clr_of(int index);
};
