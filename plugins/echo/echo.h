// Feedback echo: y[n] = L x[n] + A y[n - D] on every track, each with its
// own delay line.
#pragma once

#include "db.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "pot.h"
#include "toolkit.h"

#include <string>
#include <vector>

class EchoConfig {
 public:
  EchoConfig();
  int equivalent(EchoConfig& that);
  void copy_from(EchoConfig& that);
  double level;
  double atten;
  double offset;
};

// One track's delay line: ring_size samples, positions taken modulo size.
struct EchoRing {
  std::vector<double> storage;
  int64 size = 0;
  int64 read_position = 0;
  int64 write_position = 0;
  double* begin() { return storage.data(); }
  double* end() { return storage.data() + storage.size(); }
};

class Echo : public PluginAClient {
 public:
  explicit Echo(PluginServer* server);
  ~Echo() override;
  int is_realtime() override;
  int is_multichannel() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) override;

  // The delay in samples for a rate: at least one sample, at most ten
  // seconds.
  static int delay_samples(int sample_rate, double offset);
  // The ring size: the smallest whole number of calls that holds the delay.
  static int64 ring_samples(int delay, int64 size);

  static constexpr double max_offset_seconds = 10.0;

  EchoConfig config;
  DB db;
  int allocated_channels = 0;
  int64 call_size = 0;
  int64 ring_size = 0;
  std::vector<std::vector<double>> input_buffers;
  std::vector<EchoRing> rings;
  int64 history_position = 0;
  int64 last_position = -1;

 private:
  void delete_tables();
};

// The prefix of a value title and the title's text.
class EchoPrefix {
 public:
  explicit EchoPrefix(const char* prefix) : prefix(prefix) {}
  std::string prefix;
  std::string title_text;
};

class EchoTitle : public EchoPrefix, public KT_Title {
 public:
  EchoTitle(int x, int y, const char* prefix, double value);
  EchoTitle(int x, int y, const char* prefix, int value);
  void update(double value);
  void update(int value);
};

class EchoWindow;

class EchoLevel : public KT_FPot {
 public:
  EchoLevel(EchoWindow* window, int x, int y);
  int handle_event() override;
  EchoWindow* window;
  // The knob's range, in dB.
  static constexpr float least = -96, most = 50;
};

class EchoAtten : public KT_FPot {
 public:
  EchoAtten(EchoWindow* window, int x, int y);
  int handle_event() override;
  EchoWindow* window;
};

class EchoOffset : public KT_FPot {
 public:
  EchoOffset(EchoWindow* window, int x, int y);
  int handle_event() override;
  EchoWindow* window;
};

class EchoWindow : public PluginClientWindow {
 public:
  explicit EchoWindow(Echo* plugin);
  int create_objects() override;
  int resize_event(int w, int h) override;
  void update_gui();
  // The offset as its title shows it, in whole milliseconds within the
  // delay's range.
  static int shown_offset(double offset);

  Echo* plugin;
  EchoTitle* level_title = nullptr;
  EchoTitle* atten_title = nullptr;
  EchoTitle* offset_title = nullptr;
  EchoLevel* level = nullptr;
  EchoAtten* atten = nullptr;
  EchoOffset* offset = nullptr;
};
