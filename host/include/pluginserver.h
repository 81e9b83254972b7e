// One plug-in instance as the host keeps it: its keyframes, the track it
// reads, the project settings, its window and the effects around it.
#pragma once

#include "audio.h"
#include "edl.h"
#include "framesource.h"
#include "keyframe.h"
#include "nrv_api.h"
#include "vframe.h"
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PluginClient;
class KT_Theme;
class MWindow;
class Plugin;
class MainProgressBar;
class Samples;

struct NRV_API ProjectSettings {
  int processors = 1;
  double frame_rate = 30.0;
  int color_model = BC_RGBA8888;
  int output_w = 640;
  int output_h = 480;
  int sample_rate = 48000;
  int channel_naming = 0;
  // The meters' scale (dB) and labels (METER_DB, METER_INT).
  int min_meter_db = -40;
  int max_meter_db = 6;
  int meter_format = 0;
  // The recording settings, when has_recording is set (EDLSession::recording).
  int has_recording = 0;
  RecordingSettings recording;
  // The playback preference "play every frame" (1) rather than dropping
  // frames to keep up (0) (EDLSession::video_every_frame).
  int video_every_frame = 0;
  // The project's resampling filter for scaled pictures (INTERPOLATE_NEAREST
  // 0 … INTERPOLATE_LINEAR 3, overlayframe.h); PluginVClient::get_interpolation_type.
  int interpolation_type = 3;
};

class NRV_API PluginServer {
 public:
  PluginServer();
  ~PluginServer();
  PluginServer(const PluginServer&) = delete;
  PluginServer& operator=(const PluginServer&) = delete;

  // -- keyframes (positions in local units, kept sorted) ---------------------
  KeyFrame* get_default_keyframe() { return &default_keyframe; }
  // Adds or replaces the keyframe at position.
  KeyFrame* add_keyframe(int64 position, const char* text);
  void clear_keyframes();
  KeyFrame* keyframe_at_or_before(int64 position);  // default when none
  KeyFrame* keyframe_after(int64 position);         // null when none
  KeyFrame* keyframe_at(int64 position);            // exact, or null
  int total_keyframes() const { return (int)keyframes.size(); }
  KeyFrame* get_keyframe(int i) { return keyframes[i].get(); }
  // Where send_configure_change stores: with auto_keyframes a keyframe at the
  // current position is made; otherwise the keyframe at or before it (the
  // default when there is none) is written.
  int auto_keyframes = 0;

  // -- the tracks ------------------------------------------------------------
  // Where a read of a channel (track 1 is channel 0) finds its picture, in
  // this order: `frame_source` when set (a test's own source); the channel's
  // ClipTrack (a clip: still picture, sequence, video file, frames in memory);
  // the frames set by position, then the fallback frame, which serves every
  // position that has none.
  void set_frame(int64 position, const VFrame* frame, int channel = 0);
  void set_fallback_frame(const VFrame* frame, int channel = 0);
  void set_track(std::shared_ptr<ClipTrack> track, int channel = 0);
  ClipTrack* get_track(int channel = 0);
  // Tracks set with set_track: one more than the highest channel set.
  int total_tracks() const;
  std::function<int(VFrame* dst, int channel, int64 position)> frame_source;
  // Reads the frame at position (counted at rate; 0: the project's rate)
  // into dst.  Returns 0, FRAME_HELD when a clip's edge frame stands in for
  // a position outside it, 1 when there is no frame.  Entries the plug-in
  // wrote into dst's parameter table before the read are kept (the source
  // frame's entries replace those of the same name).  When the frame's
  // table holds "AUTOSCALE" 1 before the read, the picture is scaled to fit
  // "AUTOSCALE_W" × "AUTOSCALE_H" with its proportions kept, centred in dst,
  // and the rest of dst is cleared (the file reader's own scaling); a
  // `frame_source` gets dst with its table as it is and scales itself.
  int read_frame(VFrame* dst, int channel, int64 position, double rate = 0);
  // Positions read, in order, for tests of effects that read other frames.
  // Bounded: only the latest `record_limit` entries are sure to be kept
  // (older ones are dropped in batches), so that a long render keeps its
  // memory flat; a test that wants every entry raises the limit.
  std::vector<int64> frames_read;
  size_t record_limit = 4096;
  // The OpenGL flag of every PluginVClient::read_frame, in order (1: the
  // frame was asked for in graphics memory).
  std::vector<int> frames_read_opengl;

  // -- project and state -------------------------------------------------------
  ProjectSettings project;
  int64 source_position = 0;
  int64 source_start = 0;
  int64 total_len = 1000000;
  // Video playback direction (PluginVClient::get_direction: 1 reverse) and
  // the path of the media under the effect (empty: none).
  int video_direction = 0;
  std::string source_path;
  int use_opengl = 0;
  int opengl_runs = 0;
  std::vector<std::string> prev_effects;  // nearest first
  std::vector<std::string> next_effects;  // nearest first
  float picked_red = 0, picked_green = 0, picked_blue = 0;
  // The camera automation: points by position (PluginClient::get_camera).
  struct CameraPoint {
    float x, y, z;
  };
  std::map<int64, CameraPoint> camera_points;
  void set_camera(int64 position, float x, float y, float z) {
    camera_points[position] = {x, y, z};
  }
  CameraPoint camera_at(int64 position) const;
  KT_Theme* theme = nullptr;  // null: the default theme
  // Frames handed to the client in the current call.
  std::vector<VFrame*> current_inputs, current_outputs;

  // -- clients -----------------------------------------------------------------
  // The rendering client, and the one whose window the user sees (the same
  // object unless a test sets a second instance).
  PluginClient* client = nullptr;
  PluginClient* gui_client = nullptr;
  // Called after send_configure_change stored the configuration (the host
  // renders again); counts the calls.
  std::function<void()> on_configure_change;
  int configure_changes = 0;
  int render_gui_calls = 0;
  // Held while a send_render_gui call records its data and the window-side
  // client's render_gui runs: one call at a time, each while its sender waits.
  std::mutex render_gui_lock;
  // Copies of the sized send_render_gui calls' data, in order; bounded like
  // frames_read.
  std::vector<std::vector<unsigned char>> render_gui_records;

  // Runs one video frame through the client as the host's render thread
  // does: process_buffer with the frames, the position and the rate.
  int process_video(VFrame** frames, int count, int64 position);
  int process_video(VFrame* frame, int64 position);

  // -- the project as the edit list ---------------------------------------------
  // The edit list's session, brought up to date with `project` on every call.
  EDL* get_edl();
  // The project's play-every-frame playback setting: the main window's
  // session when the effect is placed in one, else `project`'s.
  int play_every_frame();
  // The unsized send_render_gui calls: the data pointers as passed, in order
  // (the sized form records copies in render_gui_records); bounded like
  // frames_read.
  std::vector<void*> render_gui_pointers;
  // Drops the oldest entries of a record once it holds twice record_limit.
  template <typename T>
  void bound_record(std::vector<T>& record) {
    if (record.size() >= 2 * record_limit && record_limit < record.max_size() / 2)
      record.erase(record.begin(), record.end() - (long)record_limit);
  }
  // -- audio -----------------------------------------------------------------------
  // The track's samples, the playback state and the meter-frame queue.
  AudioTrack audio;
  GuiFrameQueue gui_frames;
  // Set while the plug-in's defaults are read (PluginClient::is_defaults).
  int reading_defaults = 0;
  // Called on every update of a progress bar; non-zero cancels (as the user
  // does with the bar's cancel button).
  std::function<int(MainProgressBar* bar)> on_progress;
  int progress_cancelled = 0;
  // Runs one buffer of audio through the client as the render thread does:
  // process_buffer with the buffers (one per channel), the position and the
  // project's rate, in the direction (0 forward, 1 reverse; in reverse the
  // position is where the buffer starts playing backwards).
  int process_audio(Samples** buffers, int channels, int64 size, int64 position,
                    int direction = 0);
  // Runs one buffer of an audio transition as the render thread does: the
  // source position is `position` within the transition (0 at its first
  // sample), get_total_len is `length`, then process_realtime(size,
  // outgoing, incoming), outgoing first; the result is in `incoming`.
  // Returns the client's result, 1 when the client is no audio client.
  int process_audio_transition(Samples* outgoing, Samples* incoming, int64 size, int64 position,
                               int64 length);
  // Runs a rendered effect over the selection start .. end as the editor
  // does: start_loop, process_loop on buffers of the fragment size until it
  // returns non-zero, stop_loop, render_stop.  write receives each call's output
  // (buffers, channels, samples written) and returns non-zero to stop.
  // Returns 0 when done, 1 when cancelled, -1 when the client is no audio
  // client or write failed.
  int render_audio(int channels, int64 start, int64 end,
                   const std::function<int(Samples** buffers, int channels, int64 length)>& write);

  // Runs a rendered video effect over the frames start .. end (end excluded)
  // as the editor does: the client's render (interactive, range, dialog
  // title, source rate) is set, then load_defaults, get_parameters (non-zero:
  // cancelled before anything is rendered), save_defaults, start_loop,
  // process_loop on an output frame of the project's size and model until it
  // returns non-zero, stop_loop and render_stop.  write receives each output
  // frame (not the one of a cancelled call) and returns non-zero to stop.
  // Returns 0 when done, 1 when cancelled (dialog or progress bar), -1 when
  // the client is no video client or write failed.
  int render_video(int64 start, int64 end, const std::function<int(VFrame* frame)>& write,
                   int interactive = 1);
  // Output frames written by the last render_video.
  int64 rendered_frames = 0;

  // -- the project -------------------------------------------------------------
  // Identifies this instance among the project's effects (Tracks::plugin_exists);
  // unique in the process.
  int plugin_id = new_plugin_id();
  // The main window whose project holds this effect; null when the effect is
  // not placed in a project (MWindow::attach_plugin sets it).
  MWindow* mwindow = nullptr;
  MWindow* get_mwindow() const { return mwindow; }
  // Asks the host to render again after a change that is not a configuration
  // change (a selection, say); counts the calls.
  void sync_parameters();
  // Stores a keyframe that a native panel wrote itself (during a drag) into
  // the effect's keyframes where send_configure_change would store it: the
  // keyframes of plugin's server, or this server's own when plugin is null.
  // The text is copied; keyframe stays the caller's.  Counts the calls.
  void apply_keyframe(Plugin* plugin, KeyFrame* keyframe);
  int applied_keyframes = 0;
  std::function<void()> on_sync_parameters;
  int sync_parameters_calls = 0;
  // Held while a keyframe's text is written or parsed: send_configure_change
  // and apply_keyframe take it, and so does a plug-in that rewrites or reads
  // a keyframe outside them from another thread.  Recursive.
  std::recursive_mutex keyframe_lock;
  static int new_plugin_id();

 private:
  KeyFrame default_keyframe;
  std::vector<std::unique_ptr<KeyFrame>> keyframes;
  std::map<int, std::map<int64, std::unique_ptr<VFrame>>> track_frames;
  std::map<int, std::unique_ptr<VFrame>> fallback_frames;
  std::map<int, std::shared_ptr<ClipTrack>> tracks;
  int read_source_frame(VFrame* dst, int channel, int64 position, double rate);
  // The size of the picture a read of the channel at position would give
  // before any scaling.
  void source_size(VFrame* dst, int channel, int64 position, int& w, int& h);
  // A read with "AUTOSCALE" 1: the picture fitted into w × h, centred.
  int read_autoscaled(VFrame* dst, int channel, int64 position, double rate, int w, int h);
  EDL edl;
};
