// The project as a plug-in sees it: the session settings of the edit list
// that the plug-in instance belongs to.
#pragma once

#include "colormodels.h"
#include "nrv_api.h"

class Tracks;
class LocalSession;

// The recording settings of a project: what the input devices are opened
// with.
class NRV_API AudioInConfig {
 public:
  // Channels the sound input records.
  int channels = 2;
};

class NRV_API VideoInConfig {
 public:
  int w = 640, h = 480;
  double frame_rate = 30.0;
};

struct NRV_API RecordingSettings {
  AudioInConfig aconfig_in;
  VideoInConfig vconfig_in;
  // Samples per recorded fragment.
  int record_fragment_size = 2048;
  // Whether recording runs with real-time priority.
  int real_time_record = 0;
};

// Settings of the project's session that plug-ins read.
class NRV_API EDLSession {
 public:
  // Colour model of the project's frames.
  int color_model = BC_RGBA8888;
  // Size of the project's output picture in pixels.
  int output_w = 640;
  int output_h = 480;
  double frame_rate = 30.0;
  // The scale of the project's level meters in dB, and their labels
  // (METER_DB, METER_INT of meter.h).
  int min_meter_db = -40;
  int max_meter_db = 6;
  int meter_format = 0;
  // The project's recording settings; null when the project has none.
  RecordingSettings* recording = nullptr;
  // Playback plays every frame (1) instead of dropping frames to keep up.
  int video_every_frame = 0;
};

// The edit list: here only its session.  The host keeps one per plug-in
// instance and brings it up to date with the project whenever a client asks
// for it (PluginClient::get_edl), so the values are always the current ones.
class NRV_API EDL {
 public:
  EDL();
  ~EDL();
  EDL(const EDL&) = delete;
  EDL& operator=(const EDL&) = delete;

  void set_session(int color_model, int output_w, int output_h, double frame_rate);

  EDLSession* session;

  // The project's tracks and the local session (the playhead): set on the
  // main window's edit list (MWindow, which owns them), null in the lists
  // kept per plug-in instance.
  Tracks* tracks = nullptr;
  LocalSession* local_session = nullptr;
};
