// The common part of the blurs that average a number of samples per pixel,
// one sample per step: the fixed-point average, the accumulate-then-average
// pass over a band of rows through per-step row and column tables, and the
// rows of text box and slider of their parameter windows (with the clear,
// Reset and Default buttons of paramrows.h).
#pragma once

#include "colormodels.h"
#include "language.h"
#include "paramrows.h"
#include "pluginwindow.h"
#include "theme.h"
#include "toolkit.h"
#include "vframe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// -- the fixed-point average ------------------------------------------------

// The reciprocal of a step count as the average takes it: 65536 / steps
// (steps of at least 1).
inline int stepblur_factor(int steps) { return 65536 / (steps < 1 ? 1 : steps); }

// sum x factor / 65536: rounded down with a 64-bit product in the integer
// models, factor x sum x 2^-16 in single precision in the float models.
inline int stepblur_average(int sum, int factor) {
  return (int)(((int64_t)sum * factor) >> 16);
}
inline float stepblur_average(float sum, int factor) {
  return (float)factor * sum * (1.0f / 65536);
}

// The cell of the accumulator of a model: int for the integer models, float
// for the float ones.
template <class M>
using stepblur_cell_t = std::conditional_t<M::is_float, float, int32_t>;

// -- the accumulate-then-average pass ---------------------------------------

// One frame's pass: every step over a band, then the average into the band.
struct StepBlurPass {
  const VFrame* input = nullptr;  // never the output frame
  VFrame* output = nullptr;       // of the input's size and model
  // w x h x components cells (stepblur_cell_t of the model), pixel by pixel;
  // each band clears its own rows before it adds.
  void* accum = nullptr;
  int steps = 0;                  // 1 or more; the tables hold as many entries
  int* const* y_table = nullptr;  // per step, the source row of each row
  int* const* x_table = nullptr;  // per step, the source column of each column
  // Whether channel positions 0..3 are averaged (else copied from input).
  int switches[4] = {1, 1, 1, 1};
  // Table entries may lie outside the frame: such a sample adds nothing but
  // the chroma centre to U and V of the YUV models.  Without it the entries
  // must lie inside.
  bool outside = false;
  // When set, a band copies its rows of copy_source into copy_target (one
  // size and model) instead: the working copy of the input, made on the
  // pool before the pass.
  bool copying = false;
  const VFrame* copy_source = nullptr;
  VFrame* copy_target = nullptr;
};

// Rows y1..y2 (end excluded) of src into the same rows of dst, of one size
// and interleaved model, as copy_from copies them.
inline void stepblur_copy_rows(const VFrame* src, VFrame* dst, int y1, int y2) {
  const size_t bytes = (size_t)src->get_w() * KT_CModels::calculate_pixelsize(src->get_color_model());
  for (int y = y1; y < y2; y++) memcpy(dst->get_row(y), src->get_row(y), bytes);
}

// Makes dst the working copy of src (pixels and parameters, as copy_from)
// with the bands of `engine`, whose packages run stepblur_band on `pass`.
template <class Engine>
void stepblur_copy_frame(Engine* engine, StepBlurPass& pass, const VFrame* src, VFrame* dst) {
  dst->get_params()->copy_from(src->get_params());
  pass.copying = true;
  pass.copy_source = src;
  pass.copy_target = dst;
  engine->process_packages();
  pass.copying = false;
  pass.copy_source = nullptr;
  pass.copy_target = nullptr;
}

template <class M>
void stepblur_band_model(const StepBlurPass& pass, int y1, int y2) {
  using T = typename M::type;
  using C = stepblur_cell_t<M>;
  constexpr int N = M::components;
  const int w = pass.output->get_w(), h = pass.output->get_h();
  C* const accum = static_cast<C*>(pass.accum);
  unsigned char* const* in_rows = const_cast<VFrame*>(pass.input)->get_rows();
  // Only the YUV models get a chroma centre from samples outside.
  constexpr C centre = (C)M::chroma_offset;
  if (y2 > y1) memset(accum + (size_t)y1 * w * N, 0, sizeof(C) * (size_t)(y2 - y1) * w * N);
  for (int k = 0; k < pass.steps; k++) {
    const int* ys = pass.y_table[k];
    const int* xs = pass.x_table[k];
    for (int y = y1; y < y2; y++) {
      C* a = accum + (size_t)y * w * N;
      const int sy = ys[y];
      if (pass.outside && (sy < 0 || sy >= h)) {
        if constexpr (M::is_yuv)
          for (int x = 0; x < w; x++) a[x * N + 1] += centre, a[x * N + 2] += centre;
        continue;
      }
      const T* row = (const T*)in_rows[sy];
      for (int x = 0; x < w; x++, a += N) {
        const int sx = xs[x];
        if (pass.outside && (sx < 0 || sx >= w)) {
          if constexpr (M::is_yuv) a[1] += centre, a[2] += centre;
          continue;
        }
        const T* p = row + (size_t)sx * N;
        for (int c = 0; c < N; c++) a[c] += (C)p[c];
      }
    }
  }
  const int factor = stepblur_factor(pass.steps);
  for (int y = y1; y < y2; y++) {
    const C* a = accum + (size_t)y * w * N;
    const T* in = (const T*)in_rows[y];
    T* out = (T*)pass.output->get_rows()[y];
    for (int x = 0; x < w; x++, a += N, in += N, out += N)
      for (int c = 0; c < N; c++)
        out[c] = pass.switches[c] ? (T)stepblur_average(a[c], factor) : in[c];
  }
}

// Runs the pass over rows y1..y2 (end excluded); false (nothing done) for a
// model outside the ten RGB and YUV models.
inline bool stepblur_band(const StepBlurPass& pass, int y1, int y2) {
  if (pass.copying) {
    stepblur_copy_rows(pass.copy_source, pass.copy_target, y1, y2);
    return true;
  }
  return cmodel_dispatch(pass.input->get_color_model(), [&](auto model) {
    stepblur_band_model<decltype(model)>(pass, y1, y2);
  });
}

// The cells of an accumulator for a frame: w x h x components of 4 bytes.
inline size_t stepblur_cells(int w, int h, int model) {
  return (size_t)w * h * KT_CModels::components(model);
}

// -- the window rows ---------------------------------------------------------
//
// Client: has `config` with reset(int) and send_configure_change().  Window:
// has update_gui(int).  Each plug-in names its own classes after these.

template <class Client, class Window>
class StepBlurISlider;

// The text box of a row: whole numbers, held to the row's range.
template <class Client, class Window>
class StepBlurIText : public KT_TumbleTextBox {
 public:
  StepBlurIText(Window* window, Client* client, int* field, int min, int max, int x, int y, int w)
      : KT_TumbleTextBox(window, (float)*field, (float)min, (float)max, x, y, w, 0),
        window(window),
        client(client),
        field(field),
        min(min),
        max(max) {
    set_increment(1);
  }
  int handle_event() override {
    long value = strtol(get_text(), nullptr, 10);
    if (value > max) value = max;
    if (value < min) value = min;
    *field = (int)value;
    if (slider) slider->update(*field);
    client->send_configure_change();
    return 1;
  }
  Window* window;
  Client* client;
  StepBlurISlider<Client, Window>* slider = nullptr;
  int* field;
  int min, max;
};

template <class Client, class Window>
class StepBlurISlider : public KT_ISlider {
 public:
  StepBlurISlider(Client* client, int* field, int min, int max, int x, int y, int w)
      : KT_ISlider(x, y, 0, w, w, min, max, *field), client(client), field(field) {
    enable_show_value(0);
  }
  int handle_event() override {
    *field = (int)get_value();
    if (text) text->update((int64)*field);
    client->send_configure_change();
    return 1;
  }
  Client* client;
  StepBlurIText<Client, Window>* text = nullptr;
  int* field;
};

template <class Client>
class StepBlurToggle : public KT_CheckBox {
 public:
  StepBlurToggle(Client* client, int* field, int x, int y, const char* caption)
      : KT_CheckBox(x, y, *field, caption, MEDIUMFONT, -1), client(client), field(field) {}
  int handle_event() override {
    *field = get_value();
    client->send_configure_change();
    return 1;
  }
  Client* client;
  int* field;
};

// One row of a window as it is laid out.
struct StepBlurRow {
  const char* caption;
  int* field;
  int min, max;
};

// Lays out the window: rows from twice the scaled 10 down, every 30; 40
// below the last a bar, 10 below it the four channel check boxes, 30 below
// them a second bar and 10 below that "Reset" and "Default".  Text, Slider,
// Clr, Toggle, Reset and Default are the plug-in's own classes over the
// templates above; the window keeps what it is handed.
template <class Text, class Slider, class Clr, class Toggle, class Reset, class Default,
          class Client, class Window>
void stepblur_create_window(Window* window, Client* client, const StepBlurRow* rows, int count,
                            int* const switches[4], Text** texts, Slider** sliders, Clr** clears,
                            Toggle** toggles, Reset** reset, Default** defaults) {
  const int x = kt_xs(10);
  int y = 2 * kt_ys(10);
  int last_y = y;
  for (int i = 0; i < count; i++) {
    const StepBlurRow& row = rows[i];
    window->add_subwindow(new KT_Title(x, y, _(row.caption), MEDIUMFONT, -1));
    texts[i] = new Text(window, client, row.field, row.min, row.max, x + kt_xs(80), y, kt_xs(60));
    texts[i]->create_objects();
    sliders[i] = window->add_subwindow(
        new Slider(client, row.field, row.min, row.max, kt_xs(180), y, kt_xs(200)));
    texts[i]->slider = sliders[i];
    sliders[i]->text = texts[i];
    clears[i] = window->add_subwindow(
        new Clr(client, window, kt_xs(180) + sliders[i]->get_w() + x, y, i + 1));
    last_y = y;
    y += kt_ys(30);
  }
  const int W = window->get_w();
  y = last_y + kt_ys(40);
  window->add_subwindow(new KT_Bar(x, y, W - 2 * x));
  y += kt_ys(10);
  const int q = (W - 2 * x) / 4;
  const char* captions[4] = {"Red", "Green", "Blue", "Alpha"};
  for (int i = 0; i < 4; i++)
    toggles[i] = window->add_subwindow(new Toggle(client, switches[i], x + i * q, y, _(captions[i])));
  y += kt_ys(30);
  window->add_subwindow(new KT_Bar(x, y, W - 2 * x));
  y += kt_ys(10);
  *reset = window->add_subwindow(new Reset(client, window, x, y));
  *defaults = window->add_subwindow(new Default(client, window, W - x - kt_xs(100), y, kt_xs(100)));
  window->show_window(1);
  window->flush();
}
