#include "rgbnudge.h"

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

void RGBNudgeConfig::reset(int which) {
  if (which >= 1 && which <= 6) {
    *value(which - 1) = 0;
    return;
  }
  r_dx = r_dy = g_dx = g_dy = b_dx = b_dy = 0;
}

void RGBNudgeConfig::copy_from(RGBNudgeConfig& that) {
  for (int i = 0; i < 6; i++) *value(i) = *that.value(i);
}

int RGBNudgeConfig::equivalent(RGBNudgeConfig& that) {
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

void RGBNudgeConfig::interpolate(RGBNudgeConfig& prev, RGBNudgeConfig& next, int64 prev_position,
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
  PlaneOffsets(RGBNudgeConfig& config, int w, int h) {
    for (int c = 0; c < 3; c++) {
      dx[c] = clamp(*config.value(2 * c), w);
      dy[c] = clamp(*config.value(2 * c + 1), h);
    }
  }
  static int clamp(int v, int limit) { return v < -limit ? -limit : (v > limit ? limit : v); }
  int dx[3], dy[3];
};

// Gathers the three planes from src (model S: the input's own model or the
// 8-bit RGB working copy) and writes every pixel of output (model M) but its
// alpha; alpha_from, when set, is the frame whose alpha the output takes.
template <class M, class S>
void shift_rows(VFrame* src, VFrame* output, VFrame* alpha_from, const PlaneOffsets& o) {
  using T = typename M::type;
  using ST = typename S::type;
  constexpr int N = M::components;
  constexpr int SN = S::components;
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
        v[c] = plane_row[c] && sx >= 0 && sx < w ? plane_row[c][sx * SN + c] : (ST)0;
      }
      if constexpr (!M::is_yuv) {
        out[0] = v[0], out[1] = v[1], out[2] = v[2];
      } else if constexpr (sizeof(T) == 1) {
        int yy, u, vv;
        yuv.rgb_to_yuv_8(v[0], v[1], v[2], yy, u, vv);
        out[0] = (T)yy, out[1] = (T)u, out[2] = (T)vv;
      } else {
        // 8-bit working samples widened to the full 16-bit range.
        int yy, u, vv;
        yuv.rgb_to_yuv_16(v[0] * 257, v[1] * 257, v[2] * 257, yy, u, vv);
        out[0] = (T)yy, out[1] = (T)u, out[2] = (T)vv;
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
  return new RGBNudgeEffect(server);
}

RGBNudgeEffect::RGBNudgeEffect(PluginServer* server) : PluginVClient(server), temp_frame(nullptr) {}

RGBNudgeEffect::~RGBNudgeEffect() { delete temp_frame; }

int RGBNudgeEffect::is_realtime() { return 1; }

const char* RGBNudgeEffect::plugin_title() { return "RGBNudge"; }

PluginClientWindow* RGBNudgeEffect::new_window() { return new RGBNudgeWindow(this); }

int RGBNudgeEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void RGBNudgeEffect::update_gui() {
  if (!thread || !thread->window) return;
  RGBNudgeWindow* window = static_cast<RGBNudgeWindow*>(thread->window);
  window->lock_window("RGBNudgeEffect::update_gui");
  load_configuration();
  window->update_gui(0);
  window->unlock_window();
}

static const char* const attribute_names[6] = {"R_DX", "R_DY", "G_DX", "G_DY", "B_DX", "B_DY"};

void RGBNudgeEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("RGBNUDGE");
  for (int i = 0; i < 6; i++) output.tag.set_property(attribute_names[i], *config.value(i));
  output.append_tag();
  output.tag.set_title("/RGBNUDGE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void RGBNudgeEffect::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (input.tag.title_is("RGBNUDGE")) {
      for (int i = 0; i < 6; i++)
        *config.value(i) = input.tag.get_property(attribute_names[i], *config.value(i));
    }
  }
}

int RGBNudgeEffect::process_realtime(VFrame* input, VFrame* output) {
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
  const int work_model = KT_CModels::is_yuv(model) ? BC_RGB888 : model;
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
    if constexpr (M::is_yuv) shift_rows<M, ModelRGB888>(src, output, alpha_from, offsets);
    else shift_rows<M, M>(src, output, alpha_from, offsets);
  });
  return 0;
}

// -- window -------------------------------------------------------------------------

static double x_scale() { return KT_WindowBase::get_resources()->x_scale; }
static double y_scale() { return KT_WindowBase::get_resources()->y_scale; }

static const char* const value_titles[6] = {N_("R_dx:"), N_("R_dy:"), N_("G_dx:"),
                                            N_("G_dy:"), N_("B_dx:"), N_("B_dy:")};

RGBNudgeWindow::RGBNudgeWindow(RGBNudgeEffect* client)
    : PluginClientWindow(client, (int)(420 * x_scale()), (int)(250 * y_scale()),
                         (int)(420 * x_scale()), (int)(250 * y_scale()), 0),
      client(client) {}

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

int RGBNudgeWindow::create_objects() {
  const double xs = x_scale(), ys = y_scale();
  const int m = (int)(10 * xs);
  const int y0 = 2 * (int)(10 * ys);
  const int step = (int)(30 * ys);
  int y = y0;
  for (int k = 0; k < 6; k++) {
    y = y0 + k * step;
    int* value = client->config.value(k);
    add_subwindow(new KT_Title(m, y, _(value_titles[k]), MEDIUMFONT, -1, 0, 0));
    RGBNudgeIText* text = new RGBNudgeIText(this, client, value, m + (int)(80 * xs), y, -100, 100);
    text_of(k) = text;
    text->create_objects();
    RGBNudgeISlider* slider = add_subwindow(
        new RGBNudgeISlider(client, text, value, (int)(180 * xs), y, (int)(200 * xs)));
    slider_of(k) = slider;
    text->slider = slider;
    clr_of(k) = add_subwindow(
        new RGBNudgeClr(client, this, (int)(180 * xs) + slider->get_w() + m, y, k + 1));
  }
  const int y_bar = y + (int)(40 * ys);
  add_subwindow(new KT_Bar(m, y_bar, get_w() - 2 * m));
  reset = add_subwindow(new RGBNudgeReset(client, this, m, y_bar + (int)(10 * ys)));
  show_window(1);
  flush();
  return 0;
}

void RGBNudgeWindow::update_gui(int which) {
  for (int k = 0; k < 6; k++) {
    if (which >= 1 && which <= 6 && which != k + 1) continue;
    int value = *client->config.value(k);
    if (text_of(k)) text_of(k)->update((int64)value);
    if (slider_of(k)) slider_of(k)->update((int64)value);
  }
}

RGBNudgeIText::RGBNudgeIText(RGBNudgeWindow* window, RGBNudgeEffect* client, int* output, int x,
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

int RGBNudgeIText::handle_event() {
  long value = strtol(get_text(), nullptr, 10);
  if (value > max) value = max;
  if (value < min) value = min;
  *output = (int)value;
  if (slider) slider->update((int64)*output);
  client->send_configure_change();
  return 1;
}

RGBNudgeISlider::RGBNudgeISlider(RGBNudgeEffect* client, RGBNudgeIText* text, int* output, int x,
                                 int y, int w)
    : KT_ISlider(x, y, 0, w, w, -100, 100, *output, 0, nullptr, nullptr),
      client(client),
      text(text),
      output(output) {
  enable_show_value(0);
}

int RGBNudgeISlider::handle_event() {
  *output = (int)get_value();
  text->update((int64)*output);
  client->send_configure_change();
  return 1;
}

RGBNudgeReset::RGBNudgeReset(RGBNudgeEffect* client, RGBNudgeWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), client(client), window(window) {}

int RGBNudgeReset::handle_event() {
  client->config.reset(0);
  window->update_gui(0);
  client->send_configure_change();
  return 1;
}

RGBNudgeClr::RGBNudgeClr(RGBNudgeEffect* client, RGBNudgeWindow* window, int x, int y, int which)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      client(client),
      window(window),
      which(which) {}

int RGBNudgeClr::handle_event() {
  client->config.reset(which);
  window->update_gui(which);
  client->send_configure_change();
  return 1;
}
