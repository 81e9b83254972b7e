// The controls that the compressor windows share, written once over the
// effect and window classes: the menu of what drives the gain (the loudest
// channel, the sum of the channels or the trigger track) and the box of the
// trigger track's number.  A plug-in derives its named classes from them.
#pragma once

#include "compressortools.h"
#include "language.h"
#include "popupmenu.h"
#include "toolkit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Effect has `config.input` and send_configure_change(); Window has update().
template <class Effect, class Window>
class CompressorInputMenu : public KT_PopupMenu {
 public:
  CompressorInputMenu(Effect* plugin, Window* window, int x, int y)
      : KT_PopupMenu(x, y, (int)(100 * KT_WindowBase::get_resources()->x_scale), value_to_text(plugin->config.input)),
        plugin(plugin),
        gui(window) {}
  int create_objects() override {
    if (total_items()) return 0;
    for (int i = 0; i < 3; i++) add_item(new KT_MenuItem(value_to_text(i)));
    return 0;
  }
  int handle_event() override {
    plugin->config.input = text_to_value(get_text());
    gui->update();
    plugin->send_configure_change();
    return 1;
  }
  static const char* value_to_text(int value) {
    switch (value) {
      case CompressorConfigBase::MAX: return _("Maximum");
      case CompressorConfigBase::SUM: return _("Total");
      default: return _("Trigger");
    }
  }
  // Unknown text is the trigger.
  static int text_to_value(const char* text) {
    for (int i = 0; i < 3; i++)
      if (!strcmp(text, value_to_text(i))) return i;
    return CompressorConfigBase::TRIGGER;
  }
  Effect* plugin;
  Window* gui;
};

// The trigger track's number, 0 .. 255; Effect has `config.trigger`.
template <class Effect>
class CompressorTriggerBox : public KT_TumbleTextBox {
 public:
  template <class Window>
  CompressorTriggerBox(Effect* plugin, Window* window, int x, int y)
      : KT_TumbleTextBox(window, (int64)plugin->config.trigger, (int64)0, (int64)255, x, y,
                         (int)(100 * KT_WindowBase::get_resources()->x_scale)),
        plugin(plugin) {
    set_increment(1);
  }
  int handle_event() override {
    plugin->config.trigger = std::clamp(atoi(get_text()), 0, 255);
    plugin->send_configure_change();
    return 1;
  }
  Effect* plugin;
};
