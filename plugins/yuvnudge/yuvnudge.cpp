#include "yuvnudge.h"

#include "colormodels.h"
#include "yuv.h"

// -- configuration --------------------------------------------------------------

YUVNudgeConfig::YUVNudgeConfig() { reset(0); }

int* YUVNudgeConfig::value(int index) {
  switch (index) {
    case 0: return &y_dx;
    case 1: return &y_dy;
    case 2: return &u_dx;
    case 3: return &u_dy;
    case 4: return &v_dx;
    default: return &v_dy;
  }
}

// -- the shift ----------------------------------------------------------------------

namespace {

// Frames of the RGB family are shifted through an 8-bit YUV copy.
struct YUVPlanes {
  using Work = ModelYUV888;
  // store of 8-bit samples into 8-bit pixels is the host's 8-bit conversion
  static constexpr bool store8_is_host_conversion = true;
  // store of 8-bit samples into float pixels: see nudge_shift
  static constexpr bool storef_is_yuv_float = true;
  template <class M>
  static void store(const uint8_t* v, typename M::type* out) {
    using T = typename M::type;
    const YUV& yuv = YUV::yuv;
    if constexpr (M::is_float) {
      float r, g, b;
      yuv.yuv_to_rgb_f(r, g, b, v[0] / 255.f, (v[1] - 128) / 255.f, (v[2] - 128) / 255.f);
      out[0] = r, out[1] = g, out[2] = b;
    } else if constexpr (sizeof(T) == 1) {
      int r, g, b;
      yuv.yuv_to_rgb_8(r, g, b, v[0], v[1], v[2]);
      out[0] = (T)r, out[1] = (T)g, out[2] = (T)b;
    } else {
      // 8-bit working samples widened to 16 bits: luma to the full range,
      // chroma so that its centre stays the centre.
      int r, g, b;
      yuv.yuv_to_rgb_16(r, g, b, v[0] * 257, v[1] * 256, v[2] * 256);
      out[0] = (T)r, out[1] = (T)g, out[2] = (T)b;
    }
  }
};

}  // namespace

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new YUVNudgeEffect(server);
}

YUVNudgeEffect::YUVNudgeEffect(PluginServer* server) : NudgeEffect(server) {}

int YUVNudgeEffect::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  nudge_shift<YUVPlanes>(config, temp_frame, blank_row, input, output);
  return 0;
}

// -- window -------------------------------------------------------------------------

YUVNudgeWindow::YUVNudgeWindow(YUVNudgeEffect* client) : NudgeWindow(client) {}

YUVNudgeIText*& YUVNudgeWindow::text_of(int index) {
  YUVNudgeIText** texts[6] = {&y_dx_text, &y_dy_text, &u_dx_text,
                              &u_dy_text, &v_dx_text, &v_dy_text};
  return *texts[index];
}

YUVNudgeISlider*& YUVNudgeWindow::slider_of(int index) {
  YUVNudgeISlider** sliders[6] = {&y_dx_slider, &y_dy_slider, &u_dx_slider,
                                  &u_dy_slider, &v_dx_slider, &v_dy_slider};
  return *sliders[index];
}

YUVNudgeClr*& YUVNudgeWindow::clr_of(int index) {
  YUVNudgeClr** clrs[6] = {&y_dx_clr, &y_dy_clr, &u_dx_clr, &u_dy_clr, &v_dx_clr, &v_dy_clr};
  return *clrs[index];
}
