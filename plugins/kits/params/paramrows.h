// The rows of a classic parameter window that shows floats of the
// configuration: a tumbler text box and a slider bound to one field, a clear
// button per row and a Reset for the whole configuration.  A plug-in derives
// its own named classes from these (`class WaveFText : public
// ParamRowText<WaveWindow, WaveEffect, WaveFSlider> { using ParamRowText::ParamRowText; };`).
//
// What the templates expect of their arguments: the client has `config` with
// `reset(int which)` and `send_configure_change()`; the window has
// `update_gui(int which)`; the slider and the text box have `update(float)`.
#pragma once

#include "language.h"
#include "pluginparams.h"
#include "theme.h"
#include "toolkit.h"

// The text box of a row (its tumbler steps by `increment`): a typed value is held to [min, max] and written to
// the field, the row's slider follows (when there is one) and the change is
// sent.
template <class Window, class Client, class Slider>
class ParamRowText : public KT_TumbleTextBox {
 public:
  ParamRowText(Window* window, Client* client, Slider* slider, float* output, int x, int y,
               float min, float max, float increment = 0.1f)
      : KT_TumbleTextBox(window, *output, min, max, x, y, kt_xs(60), 2),
        window(window),
        client(client),
        slider(slider),
        output(output),
        min(min),
        max(max) {
    set_increment(increment);
  }
  int handle_event() override {
    *output = (float)plugin_param_float_in_range(get_text(), min, max);
    if (slider) slider->update(*output);
    client->send_configure_change();
    return 1;
  }
  Window* window;
  Client* client;
  Slider* slider;
  float* output;
  float min, max;
};

// The slider of a row (no value shown on it: the text box beside shows it).
template <class Client, class Text>
class ParamRowSlider : public KT_FSlider {
 public:
  ParamRowSlider(Client* client, Text* text, float* output, int x, int y, float min, float max,
                 int w = kt_xs(200))
      : KT_FSlider(x, y, 0, w, w, min, max, *output, 0, nullptr),
        client(client),
        text(text),
        output(output) {
    enable_show_value(0);
  }
  int handle_event() override {
    *output = get_value();
    text->update(*output);
    client->send_configure_change();
    return 1;
  }
  Client* client;
  Text* text;
  float* output;
};

// The clear button of a row, with the theme's "reset_button" images: resets
// the row's part of the configuration (`which`), shows it and sends it.
template <class Client, class Window>
class ParamRowClear : public KT_Button {
 public:
  ParamRowClear(Client* client, Window* window, int x, int y, int which)
      : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
        client(client),
        window(window),
        which(which) {}
  int handle_event() override {
    client->config.reset(which);
    window->update_gui(which);
    client->send_configure_change();
    return 1;
  }
  Client* client;
  Window* window;
  int which;
};

// "Reset": the whole configuration (`reset(0)`) back to its defaults.
// "Default" (ParamRowDefault) sets the plug-in's suggested settings, reset(10).
template <class Client, class Window>
class ParamRowReset : public KT_GenericButton {
 public:
  ParamRowReset(Client* client, Window* window, int x, int y)
      : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}
  int handle_event() override {
    client->config.reset(0);
    window->update_gui(0);
    client->send_configure_change();
    return 1;
  }
  Client* client;
  Window* window;
};

template <class Client, class Window>
class ParamRowDefault : public KT_GenericButton {
 public:
  ParamRowDefault(Client* client, Window* window, int x, int y, int w)
      : KT_GenericButton(x, y, w, _("Default"), nullptr), client(client), window(window) {}
  int handle_event() override {
    client->config.reset(10);
    window->update_gui(10);
    client->send_configure_change();
    return 1;
  }
  Client* client;
  Window* window;
};
