#include "rgbnudge.h"

#include "colormodels.h"
#include "yuv.h"

// -- configuration --------------------------------------------------------------

RGBNudgeConfig::RGBNudgeConfig() { reset(0); }

int* RGBNudgeConfig::value(int index) {
  switch (index) {
    case 0: return &r_dx;
    case 1: return &r_dy;
    case 2: return &g_dx;
    case 3: return &g_dy;
    case 4: return &b_dx;
    default: return &b_dy;
  }
}

// -- the shift ----------------------------------------------------------------------

namespace {

// Frames of the YUV family are shifted through an 8-bit RGB copy.
struct RGBPlanes {
  using Work = ModelRGB888;
  // store of 8-bit samples into 8-bit pixels is the host's 8-bit conversion
  static constexpr bool store8_is_host_conversion = true;
  // store of 8-bit samples into float pixels: see nudge_shift
  static constexpr bool storef_is_yuv_float = false;
  template <class M>
  static void store(const uint8_t* v, typename M::type* out) {
    using T = typename M::type;
    const YUV& yuv = YUV::yuv;
    int yy, u, vv;
    if constexpr (sizeof(T) == 1) {
      yuv.rgb_to_yuv_8(v[0], v[1], v[2], yy, u, vv);
    } else {
      // 8-bit working samples widened to the full 16-bit range.
      yuv.rgb_to_yuv_16(v[0] * 257, v[1] * 257, v[2] * 257, yy, u, vv);
    }
    out[0] = (T)yy, out[1] = (T)u, out[2] = (T)vv;
  }
};

}  // namespace

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new RGBNudgeEffect(server);
}

RGBNudgeEffect::RGBNudgeEffect(PluginServer* server) : NudgeEffect(server) {}

int RGBNudgeEffect::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  nudge_shift<RGBPlanes>(config, temp_frame, blank_row, input, output);
  return 0;
}

// -- window -------------------------------------------------------------------------

RGBNudgeWindow::RGBNudgeWindow(RGBNudgeEffect* client) : NudgeWindow(client) {}

RGBNudgeIText*& RGBNudgeWindow::text_of(int index) {
  RGBNudgeIText** texts[6] = {&r_dx_text, &r_dy_text, &g_dx_text,
                              &g_dy_text, &b_dx_text, &b_dy_text};
  return *texts[index];
}

RGBNudgeISlider*& RGBNudgeWindow::slider_of(int index) {
  RGBNudgeISlider** sliders[6] = {&r_dx_slider, &r_dy_slider, &g_dx_slider,
                                  &g_dy_slider, &b_dx_slider, &b_dy_slider};
  return *sliders[index];
}

RGBNudgeClr*& RGBNudgeWindow::clr_of(int index) {
  RGBNudgeClr** clrs[6] = {&r_dx_clr, &r_dy_clr, &g_dx_clr, &g_dy_clr, &b_dx_clr, &b_dy_clr};
  return *clrs[index];
}
