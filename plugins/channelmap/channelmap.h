// Swap channels: each output channel of a pixel takes a chosen component of
// the same input pixel, the channel's zero or its maximum.
#pragma once

#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "toolkit.h"

class SwapWindow;

// Source codes: 0..3 the input's first to fourth component, 4 zero, 5 the
// maximum.
enum { SWAP_RED, SWAP_GREEN, SWAP_BLUE, SWAP_ALPHA, SWAP_NONE, SWAP_MAX };

class SwapConfig {
 public:
  SwapConfig();
  // The identity mapping.
  void reset_Config();
  void copy_from(SwapConfig& that);
  int equivalent(SwapConfig& that);

  int red, green, blue, alpha;
};

class SwapMain : public PluginVClient {
 public:
  explicit SwapMain(PluginServer* server);
  ~SwapMain() override;

  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  void reset();
  // The menu text of a code ("" for a code outside 0..5) and back (0 when
  // no text matches).
  const char* output_to_text(int code);
  int text_to_output(const char* text);
  // Writes the open window's menus from the configuration.
  void refresh_legacy_gui();

  SwapConfig config;
  VFrame* temp;  // the host's scratch frame of the last call
};

// Maps every pixel of input into output (same size and model) by the four
// codes.  Returns 0, or 1 for a model without a mapping (nothing written).
int channelmap_process(VFrame* input, VFrame* output, const SwapConfig& config);

const char* channelmap_gettext(const char* text);
PluginParamDesc channelmap_output(const char* name, int channel, int value, int default_value,
                                  int naming, plugin_translator_t translator);
PluginParamSet channelmap_describe(int red, int green, int blue, int alpha, int naming,
                                   plugin_translator_t translator);

// -- the window ----------------------------------------------------------------------

class SwapMenu : public KT_PopupMenu {
 public:
  SwapMenu(SwapMain* client, int* output, int x, int y);
  int create_objects() override;
  int handle_event() override;
  SwapMain* client;
  int* output;
};

class SwapItem : public KT_MenuItem {
 public:
  SwapItem(SwapMenu* menu, const char* text);
  int handle_event() override;
  SwapMenu* menu;
};

class SwapReset : public KT_GenericButton {
 public:
  SwapReset(SwapMain* client, SwapWindow* window, int x, int y);
  int handle_event() override;
  SwapMain* client;
  SwapWindow* window;
};

class SwapWindow : public PluginClientWindow {
 public:
  explicit SwapWindow(SwapMain* client);
  int create_objects() override;

  SwapMain* client;
  SwapMenu* red_menu = nullptr;
  SwapMenu* green_menu = nullptr;
  SwapMenu* blue_menu = nullptr;
  SwapMenu* alpha_menu = nullptr;
  SwapReset* reset = nullptr;
};
