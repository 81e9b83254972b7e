#include "yuvnudge.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "theme.h"
#include "vframe.h"
#include "yuv.h"

#include <climits>
#include <cstdlib>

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

void YUVNudgeConfig::reset(int which) {
  if (which >= 1 && which <= 6) {
    *value(which - 1) = 0;
    return;
  }
  y_dx = y_dy = u_dx = u_dy = v_dx = v_dy = 0;
}

void YUVNudgeConfig::copy_from(YUVNudgeConfig& that) {
  for (int i = 0; i < 6; i++) *value(i) = *that.value(i);
}

int YUVNudgeConfig::equivalent(YUVNudgeConfig& that) {
  for (int i = 0; i < 6; i++)
    if (*value(i) != *that.value(i)) return 0;
  return 1;
}

// Truncates toward zero, held to the range of int (keyframe text may carry
// any integer).
static int truncate_to_int(double value) {
  if (!(value > (double)INT_MIN)) return value != value ? 0 : INT_MIN;
  if (value >= (double)INT_MAX) return INT_MAX;
  return (int)value;
}

void YUVNudgeConfig::interpolate(YUVNudgeConfig& prev, YUVNudgeConfig& next, int64 prev_position,
                                 int64 next_position, int64 current_position) {
  double span = (double)(next_position - prev_position);
  double prev_scale = (double)(next_position - current_position) / span;
  double next_scale = (double)(current_position - prev_position) / span;
  for (int i = 0; i < 6; i++)
    *value(i) = truncate_to_int((double)*prev.value(i) * prev_scale +
                                (double)*next.value(i) * next_scale);
}

// -- the shift ----------------------------------------------------------------------

namespace {

// Offsets of the three planes, held to the frame so that x + dx and y + dy
// stay far from the limits of int.
struct PlaneOffsets {
  PlaneOffsets(YUVNudgeConfig& config, int w, int h) {
    for (int c = 0; c < 3; c++) {
      dx[c] = clamp(*config.value(2 * c), w);
      dy[c] = clamp(*config.value(2 * c + 1), h);
    }
  }
  static int clamp(int v, int limit) { return v < -limit ? -limit : (v > limit ? limit : v); }
  int dx[3], dy[3];
};

// Gathers the three planes from src (model S: the input's own model or the
// 8-bit YUV working copy) and writes every pixel of output (model M) but its
// alpha; alpha_from, when set, is the frame whose alpha the output takes.  An
// absent source gives Y 0 and U, V at the centre of chroma.
template <class M, class S>
void shift_rows(VFrame* src, VFrame* output, VFrame* alpha_from, const PlaneOffsets& o) {
  using T = typename M::type;
  using ST = typename S::type;
  constexpr int N = M::components;
  constexpr int SN = S::components;
  const ST absent[3] = {(ST)0, (ST)S::chroma_offset, (ST)S::chroma_offset};
  const YUV& yuv = YUV::yuv;
  const int w = output->get_w(), h = output->get_h();
  for (int y = 0; y < h; y++) {
    const ST* plane_row[3];
    for (int c = 0; c < 3; c++) {
      int sy = y + o.dy[c];
      plane_row[c] = sy >= 0 && sy < h ? (const ST*)src->get_row(sy) : nullptr;
    }
    T* out = (T*)output->get_row(y);
    const T* alpha_row = alpha_from ? (const T*)alpha_from->get_row(y) : nullptr;
    for (int x = 0; x < w; x++, out += N) {
      ST v[3];
      for (int c = 0; c < 3; c++) {
        int sx = x + o.dx[c];
        v[c] = plane_row[c] && sx >= 0 && sx < w ? plane_row[c][sx * SN + c] : absent[c];
      }
      if constexpr (M::is_yuv) {
        out[0] = v[0], out[1] = v[1], out[2] = v[2];
      } else if constexpr (M::is_float) {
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
      if constexpr (M::has_alpha)
        if (alpha_row) out[3] = alpha_row[x * N + 3];
    }
  }
}

bool shares_rows(VFrame* a, VFrame* b) {
  return a == b || (a->get_h() > 0 && b->get_h() > 0 && a->get_row(0) == b->get_row(0));
}

bool is_shifted_model(int model) {
  return cmodel_dispatch(model, [](auto) {});
}

}  // namespace

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new YUVNudgeEffect(server);
}

YUVNudgeEffect::YUVNudgeEffect(PluginServer* server) : PluginVClient(server), temp_frame(nullptr) {}

YUVNudgeEffect::~YUVNudgeEffect() { delete temp_frame; }

int YUVNudgeEffect::is_realtime() { return 1; }

const char* YUVNudgeEffect::plugin_title() { return "YUVNudge"; }

PluginClientWindow* YUVNudgeEffect::new_window() { return new YUVNudgeWindow(this); }

int YUVNudgeEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void YUVNudgeEffect::update_gui() {
  if (!thread || !thread->window) return;
  YUVNudgeWindow* window = static_cast<YUVNudgeWindow*>(thread->window);
  window->lock_window("YUVNudgeEffect::update_gui");
  load_configuration();
  window->update_gui(0);
  window->unlock_window();
}

static const char* const attribute_names[6] = {"Y_DX", "Y_DY", "U_DX", "U_DY", "V_DX", "V_DY"};

void YUVNudgeEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("YUVNUDGE");
  for (int i = 0; i < 6; i++) output.tag.set_property(attribute_names[i], *config.value(i));
  output.append_tag();
  output.tag.set_title("/YUVNUDGE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void YUVNudgeEffect::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (input.tag.title_is("YUVNUDGE")) {
      for (int i = 0; i < 6; i++)
        *config.value(i) = input.tag.get_property(attribute_names[i], *config.value(i));
    }
  }
}

int YUVNudgeEffect::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  if (!input || !output) return 0;
  const int model = input->get_color_model();
  const int w = input->get_w(), h = input->get_h();
  const bool in_place = shares_rows(input, output);
  if (!in_place &&
      (output->get_color_model() != model || output->get_w() != w || output->get_h() != h)) {
    // Not a frame pair the shift can write: pass the picture on.
    output->transfer_from(input);
    return 0;
  }

  bool all_zero = true;
  for (int i = 0; i < 6; i++) all_zero = all_zero && *config.value(i) == 0;
  if (all_zero || !is_shifted_model(model)) {
    if (!in_place) output->copy_from(input);
    return 0;
  }

  // The source of the gathering: the input itself when the output is another
  // frame of the same family, otherwise the working copy.
  const int work_model = KT_CModels::is_yuv(model) ? model : BC_YUV888;
  VFrame* src = input;
  if (work_model != model || in_place) {
    if (temp_frame && (temp_frame->get_color_model() != work_model || temp_frame->get_w() != w ||
                       temp_frame->get_h() != h)) {
      delete temp_frame;
      temp_frame = nullptr;
    }
    if (!temp_frame) temp_frame = new VFrame(w, h, work_model, 0);
    if (work_model == model) {
      temp_frame->copy_from(input);
    } else {
      KT_CModels::transfer(temp_frame->get_rows(), input->get_rows(), temp_frame->get_y(),
                           temp_frame->get_u(), temp_frame->get_v(), input->get_y(),
                           input->get_u(), input->get_v(), 0, 0, w, h, 0, 0, temp_frame->get_w(),
                           temp_frame->get_h(), model, work_model, 0,
                           (int)input->get_bytes_per_line(), w);
    }
    src = temp_frame;
  }

  PlaneOffsets offsets(config, w, h);
  VFrame* alpha_from = in_place ? nullptr : input;
  cmodel_dispatch(model, [&](auto pixel_model) {
    using M = decltype(pixel_model);
    if constexpr (M::is_yuv) shift_rows<M, M>(src, output, alpha_from, offsets);
    else shift_rows<M, ModelYUV888>(src, output, alpha_from, offsets);
  });
  return 0;
}

// -- window -------------------------------------------------------------------------

static double x_scale() { return KT_WindowBase::get_resources()->x_scale; }
static double y_scale() { return KT_WindowBase::get_resources()->y_scale; }

static const char* const value_titles[6] = {N_("Y_dx:"), N_("Y_dy:"), N_("U_dx:"),
                                            N_("U_dy:"), N_("V_dx:"), N_("V_dy:")};

YUVNudgeWindow::YUVNudgeWindow(YUVNudgeEffect* client)
    : PluginClientWindow(client, (int)(420 * x_scale()), (int)(250 * y_scale()),
                         (int)(420 * x_scale()), (int)(250 * y_scale()), 0),
      client(client) {}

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

int YUVNudgeWindow::create_objects() {
  const double xs = x_scale(), ys = y_scale();
  const int m = (int)(10 * xs);
  const int y0 = 2 * (int)(10 * ys);
  const int step = (int)(30 * ys);
  int y = y0;
  for (int k = 0; k < 6; k++) {
    y = y0 + k * step;
    int* value = client->config.value(k);
    add_subwindow(new KT_Title(m, y, _(value_titles[k]), MEDIUMFONT, -1, 0, 0));
    YUVNudgeIText* text = new YUVNudgeIText(this, client, value, m + (int)(80 * xs), y, -100, 100);
    text_of(k) = text;
    text->create_objects();
    YUVNudgeISlider* slider = add_subwindow(
        new YUVNudgeISlider(client, text, value, (int)(180 * xs), y, (int)(200 * xs)));
    slider_of(k) = slider;
    text->slider = slider;
    clr_of(k) = add_subwindow(
        new YUVNudgeClr(client, this, (int)(180 * xs) + slider->get_w() + m, y, k + 1));
  }
  const int y_bar = y + (int)(40 * ys);
  add_subwindow(new KT_Bar(m, y_bar, get_w() - 2 * m));
  reset = add_subwindow(new YUVNudgeReset(client, this, m, y_bar + (int)(10 * ys)));
  show_window(1);
  flush();
  return 0;
}

void YUVNudgeWindow::update_gui(int which) {
  for (int k = 0; k < 6; k++) {
    if (which >= 1 && which <= 6 && which != k + 1) continue;
    int value = *client->config.value(k);
    if (text_of(k)) text_of(k)->update((int64)value);
    if (slider_of(k)) slider_of(k)->update((int64)value);
  }
}

YUVNudgeIText::YUVNudgeIText(YUVNudgeWindow* window, YUVNudgeEffect* client, int* output, int x,
                             int y, int min, int max)
    : KT_TumbleTextBox(window, (float)*output, (float)min, (float)max, x, y,
                       (int)(60 * x_scale()), 0),
      window(window),
      client(client),
      slider(nullptr),
      output(output),
      min(min),
      max(max) {
  set_increment(1);
}

int YUVNudgeIText::handle_event() {
  long value = strtol(get_text(), nullptr, 10);
  if (value > max) value = max;
  if (value < min) value = min;
  *output = (int)value;
  if (slider) slider->update((int64)*output);
  client->send_configure_change();
  return 1;
}

YUVNudgeISlider::YUVNudgeISlider(YUVNudgeEffect* client, YUVNudgeIText* text, int* output, int x,
                                 int y, int w)
    : KT_ISlider(x, y, 0, w, w, -100, 100, *output, 0, nullptr, nullptr),
      client(client),
      text(text),
      output(output) {
  enable_show_value(0);
}

int YUVNudgeISlider::handle_event() {
  *output = (int)get_value();
  text->update((int64)*output);
  client->send_configure_change();
  return 1;
}

YUVNudgeReset::YUVNudgeReset(YUVNudgeEffect* client, YUVNudgeWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), client(client), window(window) {}

int YUVNudgeReset::handle_event() {
  client->config.reset(0);
  window->update_gui(0);
  client->send_configure_change();
  return 1;
}

YUVNudgeClr::YUVNudgeClr(YUVNudgeEffect* client, YUVNudgeWindow* window, int x, int y, int which)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      client(client),
      window(window),
      which(which) {}

int YUVNudgeClr::handle_event() {
  client->config.reset(which);
  window->update_gui(which);
  client->send_configure_change();
  return 1;
}
