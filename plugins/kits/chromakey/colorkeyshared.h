// What the three chroma keyers (spillkey, huekey, colorkey) share: the worker
// pool that keys a frame in row bands, the reading and writing of the pixels
// around a keyer's own keying step, and the controls of the classic window.
//
// Everything here is a template over the keyer's client (and its window), so
// that each keyer compiles its own copy, private to its plug-in file.
//
// A keyer's client provides:
//   `config`, `output` (the frame being keyed), `smp`, `send_configure_change()`,
//   `get_red()`, `get_green()`, `get_blue()` (the host's picked colour), and
//   static void process_rows(VFrame* frame, int row1, int row2, const Config&)
//   (its per-pixel routine for one row band, any colour model), or in its
//   place process_band(frame, row1, row2, config, ColorKeyBandMemo&) with the
//   band's own memo of results.
// Its window provides update_gui(int), update_sample() and `color_thread`.
#pragma once

#include "colormodels.h"
#include "colorpicker.h"
#include "hsv.h"
#include "language.h"
#include "loadbalance.h"
#include "pixelmemo.h"
#include "pixelmemo512.h"
#include "subwindow.h"
#include "theme.h"
#include "toolkit.h"
#include "unitcodes.h"
#include "vframe.h"
#include "yuv.h"

#include "qtapplication.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// -- worker pool -------------------------------------------------------------------

// The settings (their bits) and the model a band's memo of 8-bit results
// holds its results under.
struct ColorKeyMemoKey {
  std::array<uint32_t, 32> settings;
  int model;
};
// A band's memos: the 512-bit forms' (wide) and the portable one (base),
// which the keyers take where those do not run.
struct ColorKeyBandMemo {
  pixelmemo512::Kept<ColorKeyMemoKey> wide;
  pixelmemo::Kept<ColorKeyMemoKey> base;
};

class ColorKeyPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
  // The results of the band's pixels kept from the frame before, for a
  // keyer that keeps them by band (whichever worker keys the band next).
  ColorKeyBandMemo memo;
};

template <class Plugin>
class ColorKeyUnitOf;

template <class Plugin>
class ColorKeyServerOf : public LoadServer {
 public:
  ColorKeyServerOf(int total_clients, int total_packages, Plugin* plugin)
      : LoadServer(total_clients, total_packages), plugin(plugin) {}
  // Equal row bands: package i keys rows h*i/n up to h*(i+1)/n.
  void init_packages() override { split_rows<ColorKeyPackage>(plugin->output->get_h()); }
  LoadClient* new_client() override { return new ColorKeyUnitOf<Plugin>(this, plugin); }
  LoadPackage* new_package() override { return new ColorKeyPackage; }
  Plugin* plugin;
};

template <class Plugin>
class ColorKeyUnitOf : public LoadClient {
 public:
  ColorKeyUnitOf(ColorKeyServerOf<Plugin>* server, Plugin* plugin)
      : LoadClient(server), plugin(plugin) {}
  void process_package(LoadPackage* package) override {
    auto* p = static_cast<ColorKeyPackage*>(package);
    if constexpr (requires { Plugin::process_band(plugin->output, 0, 0, plugin->config, p->memo); })
      Plugin::process_band(plugin->output, p->row1, p->row2, plugin->config, p->memo);
    else
      Plugin::process_rows(plugin->output, p->row1, p->row2, plugin->config);
  }
  Plugin* plugin;
};

// Keys the frame through the client's pool, made on first use with the
// host's processor count plus one units and packages.
template <class Plugin, class Server>
void colorkey_run_pool(Plugin* plugin, Server*& engine) {
  if (!engine) engine = new Server(plugin->smp + 1, plugin->smp + 1, plugin);
  engine->process_packages();
}

// -- pixels of the hue keyers ----------------------------------------------------------

// An integer component from a value in 0..max units, truncated and held to
// the type's range (a corrected colour may leave 0..1).
template <class M>
inline typename M::type colorkey_component(float value) {
  if constexpr (M::is_float) {
    return value;
  } else {
    if (!(value > 0)) return 0;
    if (value >= (float)M::max) return (typename M::type)M::max;
    return (typename M::type)value;
  }
}

// The models the hue keyers key: 8-bit RGB and YUV, 16-bit YUV, float RGB.
// 16-bit RGB is left as it is.
template <class M>
constexpr bool colorkey_keys_model() {
  return M::components >= 3 && (M::is_yuv || M::is_float || sizeof(typename M::type) == 1);
}

// Writes a corrected colour r, g, b (0..1) into the first three components
// of a pixel of model M (YUV models through the host's conversion).
template <class M>
inline void colorkey_recolour(typename M::type* pixel, float r, float g, float b) {
  using T = typename M::type;
  if constexpr (M::is_yuv) {
    constexpr float scale = sizeof(T) == 1 ? 256.0f : 65536.0f;
    auto level = [&](float c) { return (int)colorkey_component<M>(c * scale); };
    int ny, nu, nv;
    YUV::yuv.rgb_to_yuv<T>(level(r), level(g), level(b), ny, nu, nv);
    pixel[0] = (T)ny, pixel[1] = (T)nu, pixel[2] = (T)nv;
  } else {
    constexpr float max = (float)M::max;
    pixel[0] = colorkey_component<M>(r * max);
    pixel[1] = colorkey_component<M>(g * max);
    pixel[2] = colorkey_component<M>(b * max);
  }
}

// Keys rows row1 up to row2 of frame in place.  Around the keyer's own step
// this reads every pixel as r, g, b in 0..1 and its hue (degrees), saturation
// and value, writes back a colour the step corrected, and applies the opacity
// (with the step's offset, held to 0..1) to the alpha or, without alpha, to
// the colour; with show_mask set the opacity itself is shown as grey.
//
// Step: `float offset` and
//   float key(float h, float s, float v, float& r, float& g, float& b, bool& recolour) const
// returning the opacity before the offset; it sets recolour and r, g, b
// (0..1) when it changes the pixel's colour.
//
// prefix(row, w), when given, keys a first part of each row by a faster form
// of the same steps and returns how many pixels it did; the rest goes pixel
// by pixel.
struct ColorKeyNoPrefix {
  template <class T>
  int operator()(T*, int) const {
    return 0;
  }
};

// Keys n pixels of model M at pixel in place, by the steps of
// colorkey_hsv_rows below (its per-pixel form, which the memo of 8-bit
// results also hands the pixels it misses).
template <class M, class Step>
void colorkey_hsv_pixels(typename M::type* pixel, int n, const Step& step, bool show_mask) {
  using T = typename M::type;
  if constexpr (!colorkey_keys_model<M>()) {
    return;
  } else {
    constexpr int N = M::components;
    constexpr float max = (float)M::max;
    constexpr int centre = M::is_float ? 0 : M::max / 2 + 1;
    const YUV& yuv = YUV::yuv;
    // The 0..1 values of the byte components of the 8-bit RGB models.
    constexpr bool byte_rgb = !M::is_yuv && !M::is_float && sizeof(T) == 1;
    struct Units {
      float unit[byte_rgb ? 256 : 1];
      Units() {
        if constexpr (byte_rgb)
          for (int i = 0; i < 256; i++) unit[i] = i / max;
      }
    };
    static const Units units;
    const float* unit = units.unit;
    for (int x = 0; x < n; x++, pixel += N) {
      float r, g, b;
      if constexpr (M::is_yuv) {
        int ir, ig, ib;
        yuv.yuv_to_rgb<T>(ir, ig, ib, pixel[0], pixel[1], pixel[2]);
        r = ir * (1 / max), g = ig * (1 / max), b = ib * (1 / max);
      } else if constexpr (byte_rgb) {
        r = unit[pixel[0]], g = unit[pixel[1]], b = unit[pixel[2]];
      } else {
        r = pixel[0] / max, g = pixel[1] / max, b = pixel[2] / max;
      }
      float h, s, v;
      HSV::rgb_to_hsv(r, g, b, h, s, v);
      bool recolour = false;
      const float m = step.key(h, s, v, r, g, b, recolour);

      if (recolour) colorkey_recolour<M>(pixel, r, g, b);

      // An opacity that is not a number (from a pixel or a setting that is
      // not one) keys the pixel out.
      const float raw = m + step.offset;
      const float alpha = raw == raw ? std::min(std::max(raw, 0.0f), 1.0f) : 0.0f;
      if (show_mask) {
        pixel[0] = colorkey_component<M>(max * alpha);
        if constexpr (M::is_yuv) {
          pixel[1] = pixel[2] = (T)M::chroma_offset;
        } else {
          pixel[1] = pixel[2] = pixel[0];
        }
      }
      if constexpr (N == 4) {
        const T limit = colorkey_component<M>(max * alpha);
        if (pixel[3] > limit) pixel[3] = limit;
      } else if constexpr (M::is_yuv) {
        pixel[0] = (T)(pixel[0] * alpha);
        pixel[1] = (T)((pixel[1] - centre) * alpha + centre);
        pixel[2] = (T)((pixel[2] - centre) * alpha + centre);
      } else {
        for (int c = 0; c < 3; c++) pixel[c] = (T)(pixel[c] * alpha);
      }
    }
  }
}

template <class M, class Step, class Prefix = ColorKeyNoPrefix>
void colorkey_hsv_rows(VFrame* frame, int row1, int row2, const Step& step, bool show_mask,
                       const Prefix& prefix = Prefix()) {
  using T = typename M::type;
  if constexpr (!colorkey_keys_model<M>()) {
    return;
  } else {
    constexpr int N = M::components;
    const int w = frame->get_w();
    for (int y = row1; y < row2; y++) {
      T* pixel = (T*)frame->get_rows()[y];
      const int done = prefix(pixel, w);
      colorkey_hsv_pixels<M>(pixel + (long)done * N, w - done, step, show_mask);
    }
  }
}

// Keys rows row1 up to row2 of an 8-bit frame of model M through memo, the
// portable memo of the results of its pixels (the per-pixel form for the
// pixels it misses), where the 512-bit forms do not run; the same results
// as colorkey_hsv_rows.  A null memo (settings not yet met twice) keys
// pixel by pixel.
template <class M, class Step>
void colorkey_memo_rows(VFrame* frame, int row1, int row2, const Step& step, bool show_mask, uint64_t* memo) {
  using T = typename M::type;
  static_assert(sizeof(T) == 1 && !M::is_float, "8-bit models only");
  pixelmemo::Use use(memo);
  auto work = [&](uint8_t* pixels, int n) { colorkey_hsv_pixels<M>((T*)pixels, n, step, show_mask); };
  auto prefix = [&](T* row, int w) {
    if (!use.memo) return 0;
    const int done =
        pixelmemo::row<M::components, pixelmemo::Fourth::Least>((uint8_t*)row, w, use.memo, use, work);
    pixelmemo::weigh(use);
    return done;
  };
  colorkey_hsv_rows<M>(frame, row1, row2, step, show_mask, prefix);
}

// The results of float pixels whose components are 8-bit codes (c / 255 bit
// for bit, the pixels of a frame converted from 8 bits), for one model and
// one set of settings (Key, compared bit for bit): a pixel's result hangs on
// its red, green and blue alone.  2^16 slots of one entry each, by a hash of
// the three codes; a call under other settings empties them.  Kept by the
// thread, so that the colours of one frame serve the next.
template <class Key>
struct ColorKeyFloatMemo {
  struct Entry {
    uint32_t codes;  // r | g << 8 | b << 16; kEmpty when unused
    // The three components the pixel becomes and, for models with alpha,
    // the limit the alpha is held below.
    float out[4];
  };
  static constexpr int kBits = 16;
  static constexpr uint32_t kEmpty = 0xffffffffu;
  std::vector<Entry> entries;
  Key key{};
  Entry* for_call(const Key& settings) {
    if (entries.empty() || std::memcmp(&settings, &key, sizeof(Key)) != 0) {
      entries.assign((size_t)1 << kBits, Entry{kEmpty, {}});
      key = settings;
    }
    return entries.data();
  }
  static uint32_t slot(uint32_t codes) { return (codes * 0x9e3779b1u) >> (32 - kBits); }
};

// Keys rows row1 up to row2 of a float frame of model M through memo (from
// ColorKeyFloatMemo::for_call), the same results as colorkey_hsv_rows: a
// pixel of 8-bit codes takes its kept result, or is keyed by the per-pixel
// form and kept; other pixels are keyed by the per-pixel form.  Where the
// memo finds fewer than half of the pixels whose slots it had filled
// (a picture of many colours, such as noise), the rest of the call keys
// pixel by pixel, which then costs less.
template <class M, class Step, class Entry>
void colorkey_float_memo_rows(VFrame* frame, int row1, int row2, const Step& step, bool show_mask, Entry* memo) {
  static_assert(M::is_float && !M::is_yuv, "float RGB models only");
  constexpr int N = M::components;
  const int w = frame->get_w();
  long tried = 0, found = 0;
  for (int y = row1; y < row2; y++) {
    float* pixel = (float*)frame->get_rows()[y];
    if (tried >= 4096 && found < tried / 2) {
      colorkey_hsv_pixels<M>(pixel, w, step, show_mask);
      continue;
    }
    for (int x = 0; x < w; x++, pixel += N) {
      const int r = unitcodes::code_of(pixel[0]), g = unitcodes::code_of(pixel[1]),
                b = unitcodes::code_of(pixel[2]);
      if ((r | g | b) < 0) {
        colorkey_hsv_pixels<M>(pixel, 1, step, show_mask);
        continue;
      }
      const uint32_t codes = (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16;
      Entry& e = memo[ColorKeyFloatMemo<int>::slot(codes)];
      // A slot still empty is the memo filling, not failing.
      if (e.codes == codes) tried++, found++;
      else {
        if (e.codes != ColorKeyFloatMemo<int>::kEmpty) tried++;
        // The key of the pixel alone; an alpha above every limit comes
        // out as the limit itself.
        float one[N];
        for (int c = 0; c < 3; c++) one[c] = pixel[c];
        if constexpr (N == 4) one[3] = std::numeric_limits<float>::infinity();
        colorkey_hsv_pixels<M>(one, 1, step, show_mask);
        e.codes = codes;
        for (int c = 0; c < N; c++) e.out[c] = one[c];
      }
      pixel[0] = e.out[0], pixel[1] = e.out[1], pixel[2] = e.out[2];
      if constexpr (N == 4) {
        if (pixel[3] > e.out[3]) pixel[3] = e.out[3];
      }
    }
  }
}

// -- classic window controls ---------------------------------------------------------------


template <class Plugin, class Window>
class ColorKeyFSliderOf;

// The text box of a value row: a typed value is held to the row's range in
// the field and the slider, while the box keeps the text as typed.
template <class Plugin, class Window>
class ColorKeyFTextOf : public KT_TumbleTextBox {
 public:
  ColorKeyFTextOf(Plugin* plugin, Window* gui, ColorKeyFSliderOf<Plugin, Window>* slider,
                  float* output, int x, int y, float min, float max)
      : KT_TumbleTextBox(gui, *output, min, max, x, y, kt_xs(60), 2),
        plugin(plugin),
        gui(gui),
        slider(slider),
        output(output),
        min(min),
        max(max) {
    set_increment(0.01f);
  }
  int handle_event() override {
    double value = strtod(get_text(), nullptr);
    if (value > max) value = max;
    else if (value < min) value = min;
    *output = (float)value;
    if (slider) slider->update(*output);
    plugin->send_configure_change();
    return 1;
  }
  Plugin* plugin;
  Window* gui;
  ColorKeyFSliderOf<Plugin, Window>* slider;
  float* output;
  float min, max;
};

template <class Plugin, class Window>
class ColorKeyFSliderOf : public KT_FSlider {
 public:
  ColorKeyFSliderOf(Plugin* plugin, ColorKeyFTextOf<Plugin, Window>* text, float* output, int x,
                    int y, float min, float max, int w)
      : KT_FSlider(x, y, 0, w, w, min, max, *output, 0, nullptr),
        plugin(plugin),
        text(text),
        output(output) {
    set_precision(0.01f);
    enable_show_value(0);
  }
  int handle_event() override {
    *output = get_value();
    if (text) text->update(*output);
    plugin->send_configure_change();
    return 1;
  }
  Plugin* plugin;
  ColorKeyFTextOf<Plugin, Window>* text;
  float* output;
};

// A row's reset button: that field to its default, that row refreshed.
template <class Plugin, class Window>
class ColorKeyClrOf : public KT_Button {
 public:
  ColorKeyClrOf(Plugin* plugin, Window* gui, int x, int y, int which)
      : KT_Button(x, y, plugin->get_theme()->get_image_set("reset_button")),
        plugin(plugin),
        gui(gui),
        which(which) {}
  int handle_event() override {
    plugin->config.reset(which);
    gui->update_gui(which);
    plugin->send_configure_change();
    return 1;
  }
  Plugin* plugin;
  Window* gui;
  int which;
};

// A check box writing one flag.
template <class Plugin>
class ColorKeyToggleOf : public KT_CheckBox {
 public:
  ColorKeyToggleOf(Plugin* plugin, bool* output, int x, int y, const char* caption)
      : KT_CheckBox(x, y, *output ? 1 : 0, caption, MEDIUMFONT, -1),
        plugin(plugin),
        output(output) {}
  int handle_event() override {
    *output = get_value() != 0;
    plugin->send_configure_change();
    return 1;
  }
  Plugin* plugin;
  bool* output;
};

// "Color...": opens the picker on the key colour.
template <class Plugin, class Window>
class ColorKeyColorOf : public KT_GenericButton {
 public:
  ColorKeyColorOf(Plugin* plugin, Window* gui, int x, int y)
      : KT_GenericButton(x, y, _("Color..."), nullptr, -1), plugin(plugin), gui(gui) {}
  int handle_event() override {
    if (gui->color_thread) gui->color_thread->start_window(plugin->config.get_color(), 255, 0);
    return 1;
  }
  Plugin* plugin;
  Window* gui;
};

// "Use color picker": the colour the host's picker holds becomes the key.
template <class Plugin, class Window>
class ColorKeyUseColorPickerOf : public KT_GenericButton {
 public:
  ColorKeyUseColorPickerOf(Plugin* plugin, Window* gui, int x, int y)
      : KT_GenericButton(x, y, _("Use color picker"), nullptr, -1), plugin(plugin), gui(gui) {}
  int handle_event() override {
    plugin->config.red = plugin->get_red();
    plugin->config.green = plugin->get_green();
    plugin->config.blue = plugin->get_blue();
    gui->update_sample();
    plugin->send_configure_change();
    return 1;
  }
  Plugin* plugin;
  Window* gui;
};

// "Reset": the configuration's reset with the keyer's index, every control
// refreshed with the same index.
template <class Plugin, class Window>
class ColorKeyResetOf : public KT_GenericButton {
 public:
  ColorKeyResetOf(Plugin* plugin, Window* gui, int x, int y, int which)
      : KT_GenericButton(x, y, _("Reset"), nullptr, -1), plugin(plugin), gui(gui), which(which) {}
  int handle_event() override {
    plugin->config.reset(which);
    gui->update_gui(which);
    plugin->send_configure_change();
    return 1;
  }
  Plugin* plugin;
  Window* gui;
  int which;
};

// The colour picker of the window: a picked colour (its alpha ignored)
// becomes the key colour, and the sample is redrawn with only one of the two
// windows locked at a time.
template <class Plugin, class Window>
class ColorKeyColorThreadOf : public ColorPicker {
 public:
  ColorKeyColorThreadOf(Plugin* plugin, Window* gui, int do_alpha, const char* title)
      : ColorPicker(do_alpha, title), plugin(plugin), gui(gui) {}
  int handle_new_color(int color, int) override {
    plugin->config.red = (float)((color >> 16) & 0xff) / 255;
    plugin->config.green = (float)((color >> 8) & 0xff) / 255;
    plugin->config.blue = (float)(color & 0xff) / 255;
    if (ColorWindow* picker = get_gui()) {
      picker->unlock_window();
      gui->lock_window("ColorKeyColorThread::handle_new_color");
      gui->update_sample();
      gui->unlock_window();
      picker->lock_window("ColorKeyColorThread::handle_new_color");
    }
    plugin->send_configure_change();
    return 1;
  }
  Plugin* plugin;
  Window* gui;
};

// Draws the key colour into the window's sample with a black edge.
inline void colorkey_draw_sample(KT_SubWindow* sample, int color) {
  if (!sample) return;
  sample->set_color(color);
  sample->draw_box(0, 0, sample->get_w(), sample->get_h());
  sample->set_color(0x000000);
  sample->draw_rectangle(0, 0, sample->get_w(), sample->get_h());
  sample->flash(1);
}

// -- the client's side of the native panel ---------------------------------------------------

// update_gui with a live panel: the panel follows the playhead, at once on the
// GUI thread, else through a call queued onto it that holds its own guard.
// False when there is no live panel.
template <class Panel>
bool colorkey_panel_follow(const QPointer<Panel>& panel) {
  if (!panel) return false;
  if (QtApplication::is_gui_thread()) {
    if (Panel* live = panel.data()) live->follow_playhead();
  } else if (QObject* app = QtApplication::get()) {
    QPointer<Panel> guard = panel;
    QMetaObject::invokeMethod(
        app,
        [guard] {
          if (Panel* live = guard.data()) live->follow_playhead();
        },
        Qt::QueuedConnection);
  }
  return true;
}
