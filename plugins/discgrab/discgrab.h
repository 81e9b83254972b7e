// CD ripper: a range of an audio CD, chosen by track, minutes and seconds,
// read into the selected tracks as a rendered effect.
#pragma once

#include "cddrive.h"
#include "pluginclient.h"
#include "toolkit.h"

#include <linux/cdrom.h>

class KT_Hash;
class MainProgressBar;

class CDRipMain : public PluginAClient {
 public:
  explicit CDRipMain(PluginServer* server);
  ~CDRipMain() override;
  const char* plugin_title() override;
  int is_realtime() override;
  int is_multichannel() override;
  int load_defaults() override;
  int save_defaults() override;
  int get_parameters() override;
  int start_loop() override;
  int stop_loop() override;
  int process_loop(Samples** buffers, int64& write_length) override;

  // Reads the table of contents and turns the range into LBAs; 0 when the
  // range is good, 1 after the boxes of what failed.
  int get_toc();
  int open_drive();
  void close_drive();
  // CD frames of an offset into a track: 75 a second.
  static int64 frames(int64 min, int64 sec);
  void show_error(const char* message);

  static constexpr int raw_frame = CDDrive::frame_bytes;
  static constexpr int read_frames = 2;
  static constexpr int max_tracks = 99;

  int track1 = 1, min1 = 0, sec1 = 0;
  int track2 = 2, min2 = 0, sec2 = 0;
  char device[1024];
  int64 startlba = 0, endlba = 0;
  int bytes_per_frame = 4, pre_roll = 3;
  int64 fragment_bytes = 0;
  unsigned char* fragment = nullptr;
  int64 total_progress = 0, progress_count = 0;
  int done = 0;
  int64 lba = 0;
  // Reads that failed three times in this render (given as silence).
  int64 lost_reads = 0;
  MainProgressBar* progress = nullptr;
  KT_Hash* defaults = nullptr;
  CDDrive drive;
};

class CDRipTextValue : public KT_TextBox {
 public:
  CDRipTextValue(int x, int y, int* value);
  int handle_event() override;
  int* value;
};

class CDRipWindowDevice : public KT_TextBox {
 public:
  CDRipWindowDevice(int x, int y, char* device);
  int handle_event() override;
  char* device;
};

class CDRipWindow : public KT_Window {
 public:
  CDRipWindow(CDRipMain* plugin, int x, int y);
  int create_objects() override;
  int close_event() override;
  CDRipMain* plugin;
  CDRipTextValue* values[6] = {};
  CDRipWindowDevice* device_box = nullptr;
};
