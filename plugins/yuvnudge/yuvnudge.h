// YUV nudge: moves the luma and the two chroma planes of the picture by whole
// pixels, each plane by its own horizontal and vertical offset.
#pragma once

#include "nudge.h"

class YUVNudgeConfig;
class YUVNudgeEffect;
class YUVNudgeWindow;
class YUVNudgeIText;
class YUVNudgeISlider;
class YUVNudgeReset;
class YUVNudgeClr;

struct YUVNudgeTraits {
  using Config = YUVNudgeConfig;
  using Effect = YUVNudgeEffect;
  using Window = YUVNudgeWindow;
  using IText = YUVNudgeIText;
  using ISlider = YUVNudgeISlider;
  using Reset = YUVNudgeReset;
  using Clr = YUVNudgeClr;
  static constexpr const char* title = "YUVNudge";
  static constexpr const char* tag = "YUVNUDGE";
  static constexpr const char* end_tag = "/YUVNUDGE";
  static constexpr const char* attributes[6] = {"Y_DX", "Y_DY", "U_DX", "U_DY", "V_DX", "V_DY"};
  static constexpr const char* value_titles[6] = {N_("Y_dx:"), N_("Y_dy:"), N_("U_dx:"),
                                                  N_("U_dy:"), N_("V_dx:"), N_("V_dy:")};
  static constexpr const char* update_gui_lock = "YUVNudgeEffect::update_gui";
};

class YUVNudgeConfig : public NudgeConfig<YUVNudgeConfig> {
 public:
  YUVNudgeConfig();
  // The offset of position index (0 to 5): y_dx, y_dy, u_dx, u_dy, v_dx, v_dy.
  int* value(int index);

  // Output pixel (x, y) takes plane P from the source pixel
  // (x + P_dx, y + P_dy).
  int y_dx, y_dy;
  int u_dx, u_dy;
  int v_dx, v_dy;
};

class YUVNudgeEffect : public NudgeEffect<YUVNudgeTraits> {
 public:
  explicit YUVNudgeEffect(PluginServer* server);
  int process_realtime(VFrame* input, VFrame* output) override;
};

class YUVNudgeIText : public NudgeIText<YUVNudgeTraits> {
 public:
  using NudgeIText::NudgeIText;
};

class YUVNudgeISlider : public NudgeISlider<YUVNudgeTraits> {
 public:
  using NudgeISlider::NudgeISlider;
};

class YUVNudgeReset : public NudgeReset<YUVNudgeTraits> {
 public:
  using NudgeReset::NudgeReset;
};

class YUVNudgeClr : public NudgeClr<YUVNudgeTraits> {
 public:
  using NudgeClr::NudgeClr;
};

class YUVNudgeWindow : public NudgeWindow<YUVNudgeTraits> {
 public:
  explicit YUVNudgeWindow(YUVNudgeEffect* client);

  YUVNudgeIText* y_dx_text = nullptr;
  YUVNudgeISlider* y_dx_slider = nullptr;
  YUVNudgeClr* y_dx_clr = nullptr;
  YUVNudgeIText* y_dy_text = nullptr;
  YUVNudgeISlider* y_dy_slider = nullptr;
  YUVNudgeClr* y_dy_clr = nullptr;
  YUVNudgeIText* u_dx_text = nullptr;
  YUVNudgeISlider* u_dx_slider = nullptr;
  YUVNudgeClr* u_dx_clr = nullptr;
  YUVNudgeIText* u_dy_text = nullptr;
  YUVNudgeISlider* u_dy_slider = nullptr;
  YUVNudgeClr* u_dy_clr = nullptr;
  YUVNudgeIText* v_dx_text = nullptr;
  YUVNudgeISlider* v_dx_slider = nullptr;
  YUVNudgeClr* v_dx_clr = nullptr;
  YUVNudgeIText* v_dy_text = nullptr;
  YUVNudgeISlider* v_dy_slider = nullptr;
  YUVNudgeClr* v_dy_clr = nullptr;

 private:
  friend class NudgeWindow<YUVNudgeTraits>;
  // The widgets of value index (0 to 5).
  YUVNudgeIText*& text_of(int index);
  YUVNudgeISlider*& slider_of(int index);
  YUVNudgeClr*& clr_of(int index);
};
