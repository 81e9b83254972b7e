// The plug-in interface: the client classes a plug-in derives from.
//
// The virtual operations are declared in one fixed slot order; a plug-in
// overrides the ones it needs and keeps the host's default for the rest.
#pragma once

#include "keyframe.h"
#include "language.h"
#include "nrv_api.h"
#include "pluginwindow.h"
#include "theme.h"
#include "vframe.h"
#include <atomic>
#include <string>
#include <utility>
#include <vector>

class EDL;
class PluginServer;
class PluginParamSet;
class QWidget;
class PluginClientFrame;
class MainProgressBar;
class Samples;
class KT_Hash;

typedef std::vector<std::pair<std::string, std::string>> PluginParamList;

class NRV_API PluginClient {
 public:
  explicit PluginClient(PluginServer* server);
  virtual ~PluginClient();

  // -- kind ----------------------------------------------------------------
  virtual int is_realtime();      // 0
  virtual int is_multichannel();  // 0
  virtual int is_synthesis();     // 0
  virtual int is_transition();    // 0
  virtual int uses_gui();         // 1
  virtual const char* plugin_title();  // "Untitled"
  // -- window and settings ---------------------------------------------------
  virtual PluginClientWindow* new_window();  // null: no window
  virtual int load_configuration();          // 0
  virtual void update_gui();
  virtual void save_data(KeyFrame* keyframe);
  virtual void read_data(KeyFrame* keyframe);
  virtual int has_native_panel();                          // 0
  virtual QWidget* create_native_panel(QWidget* parent);  // null
  virtual void refresh_native_panel();
  virtual void span_keyframes(KeyFrame* src, int64 start, int64 end);
  // -- described parameters ----------------------------------------------------
  // 0: the plug-in does not describe its parameters.
  virtual int describe_params(PluginParamSet& set);
  // 0 on success, -1 with a message in error.  Default: "<title>: parameters
  // cannot be set by name".
  virtual int set_param(const std::string& name, const std::string& value, std::string& error);
  // Default: set_param for each pair in order, stopping at the first failure.
  virtual int set_params(const PluginParamList& params, std::string& error);
  // Default: -1, out emptied.
  virtual int get_param_curve(const std::string& name, std::vector<double>& out);
  // -- rendering -------------------------------------------------------------
  virtual void render_stop();
  virtual void render_gui(void* data);
  virtual void render_gui(void* data, int size);
  virtual int64 edl_to_local(int64 position);
  virtual int is_video();
  virtual int is_audio();

  // -- host services ---------------------------------------------------------
  // The position being processed, in the plug-in's local units.
  int64 get_source_position();
  int64 get_source_start();
  int64 get_total_len();
  // The path of the media file under the effect; null when there is none.
  const char* get_source_path();
  // The keyframe at or before position; never null (the host's default
  // keyframe when there is none).
  KeyFrame* get_prev_keyframe(int64 position, int is_local = 1);
  // The first keyframe after position, or null.
  KeyFrame* get_next_keyframe(int64 position, int is_local = 1);
  // Stores the configuration (save_data) into the keyframe at the current
  // position and asks the host to render again.
  void send_configure_change();
  // Delivers data to the window-side client's render_gui before returning
  // (only while its window is open).  The sized form copies the bytes.
  void send_render_gui(void* data);
  void send_render_gui(void* data, int size);
  KT_Theme* get_theme();
  int get_use_opengl();
  // The project's processors (the host's smp value).
  int get_project_smp();
  double get_project_framerate();
  // The frame rate of the plug-in's output: the render's rate kept below
  // (render_rate) while a rendered effect runs, else the project's.  A
  // rendered effect that changes the rate answers its own.
  virtual double get_framerate();
  // The colour last picked in the compositor, 0..1.
  float get_red();
  float get_green();
  float get_blue();
  // The camera automation (x, y, z) at a position of the plug-in's track:
  // linear between the points the host holds, held beyond the first and the
  // last; 0, 0, 1 when there are none.  A null pointer is skipped.
  void get_camera(float* x, float* y, float* z, int64 position);
  // Whether the window-side client has its window open, or its native panel
  // shown by the host's dialog.
  int gui_open();
  // Opens and closes the window (the host calls these).
  int show_gui();
  void hide_gui();
  PluginServer* get_server() const { return server; }
  // The project's edit list: its session holds the project's colour model
  // and output size as they are now.  Never null.
  EDL* get_edl();
  // Track pixels of the track that carries this effect to the compositor's
  // output coordinates and back: the track's frame is shown scaled to the
  // project's output size.  Without a placed effect (or a track of no size)
  // the two are the same.
  void track_to_output(float& x, float& y);
  void output_to_track(float& x, float& y);
  // The same as copies: the output point (ox, oy) as a track point, and back.
  void output_to_track(float ox, float oy, float& tx, float& ty);
  void track_to_output(float tx, float ty, float& ox, float& oy);

  PluginServer* server;
  PluginClientThread* thread = nullptr;
  // Native panels of this client that a host dialog (NativePanelDialog)
  // shows now; counted as an open window by gui_open and send_render_gui.
  std::atomic<int> panels_shown{0};
  // Processors of the project, read at construction.
  int smp;

  // -- meter frames (audio.h) --------------------------------------------------
  // Render side: queues a frame for the window side; the host owns it from
  // then on.
  void add_gui_frame(PluginClientFrame* frame);
  // Render side: frames added during the current call.
  int get_gui_frames();
  // Window side: frames waiting.
  int pending_gui_frames();
  // Window side: whether the oldest waiting frame is due at the tracking
  // position.
  int pending_gui_frame();
  // Window side: takes a waiting frame (GuiFrameQueue::take); the caller
  // owns it.  Null when none waits.
  PluginClientFrame* get_gui_frame(double position, int direction);
  // Where playback is (seconds) and its direction (1: reverse).
  double get_tracking_position();
  int get_tracking_direction();
  // Whether read_data is reading the plug-in's defaults, not a keyframe.
  int is_defaults();
  // Window side: the position (seconds) of the oldest waiting frame, without
  // taking it.  1 when a frame waits, else 0 (*position untouched).
  int next_gui_frame_position(double* position);

  // -- rendered effects (progress.h) -----------------------------------------------
  // The host asks for the settings (0: go on, 1: cancelled), then runs
  // start_loop, process_loop until it returns non-zero, and stop_loop.
  // load_defaults and save_defaults keep settings files.  Defaults: 0.
  virtual int get_parameters();
  virtual int start_loop();
  virtual int stop_loop();
  virtual int load_defaults();
  virtual int save_defaults();
  // A progress bar of the host over length units; the caller deletes it.
  MainProgressBar* start_progress(const char* title, int64 length);

  // The render of a rendered effect as the host sets it up before
  // get_parameters (PluginServer::render_video): whether a user watches it
  // (a progress bar is then shown), the range start .. end (end excluded, in
  // frames of the track), the title of its dialog ("Norvalesk: <title>") and
  // the rate of its source frames.
  int interactive = 0;
  int64 render_start = 0, render_end = 0;
  std::string gui_string;
  double render_rate = 0;
  // The settings store of a rendered effect (load_defaults makes it); the
  // client base deletes it.
  KT_Hash* defaults = nullptr;

 protected:
  friend class PluginServer;
};

class NRV_API PluginVClient : public PluginClient {
 public:
  explicit PluginVClient(PluginServer* server);
  ~PluginVClient() override;

  // Pull forms: the plug-in reads its input with read_frame.  The default of
  // the multichannel form calls the single-frame form for one track; the
  // default of the single-frame form reads the input into a frame of its own
  // and calls the push form with distinct input and output frames.
  virtual int process_buffer(VFrame** frames, int64 start_position, double frame_rate);
  virtual int process_buffer(VFrame* frame, int64 start_position, double frame_rate);
  // Push forms.  Default: the input is copied into the output.
  virtual int process_realtime(VFrame** input, VFrame** output);
  virtual int process_realtime(VFrame* input, VFrame* output);
  virtual int handle_opengl();  // 0
  // The project's resampling filter (ProjectSettings::interpolation_type,
  // INTERPOLATE_LINEAR by default), for OverlayFrame::overlay.
  int get_interpolation_type();
  // Rendered effects: one call per output frame, into output (of the
  // project's size and model).  Returns 0 to go on, non-zero when the range
  // is done or the render was cancelled (the frame of that call is still
  // the last output unless cancelled).  Default: done at once.
  virtual int process_loop(VFrame* output);

  int is_video() override { return 1; }

  // Reads the frame of track `channel` (0: the effect's own track, 1 the
  // next, ...) at start_position, counted in frames of frame_rate, into
  // buffer (converted to the buffer's model and size).  Returns 0;
  // FRAME_HELD (framesource.h) when the position lies outside the clip and
  // its nearest frame was given; 1 when the host has no frame.
  int read_frame(VFrame* buffer, int channel, int64 start_position, double frame_rate,
                 int use_opengl = 0);
  int read_frame(VFrame* buffer, int channel, int64 start_position);
  // A rendered effect's read: the effect's own track at the render's source
  // rate.
  int read_frame(VFrame* buffer, int64 start_position);
  // 0 forward, 1 reverse playback.
  int get_direction();
  // Frames handed to the current call (one per track of a multichannel
  // effect); outside a call, the tracks the host has.
  int get_total_buffers();
  // Runs handle_opengl on the host's OpenGL side and returns its result.
  int run_opengl();
  // Whether the next (previous) effect on the track has this title.
  int next_effect_is(const char* title);
  int prev_effect_is(const char* title);
  // Whether parameter descriptions should name luma and chroma.
  int channel_naming();
  // The host's scratch frame of the client: remade when size or model
  // differ.
  VFrame* new_temp(int w, int h, int color_model);
  VFrame* get_temp() { return temp; }
  VFrame* get_input(int channel = 0);
  VFrame* get_output(int channel = 0);
  // The frame the default process_buffer reads the input into before it
  // calls process_realtime; null before the first such call.
  const VFrame* get_push_input() const { return pull_input; }
  int get_project_color_model();
  int get_output_w();
  int get_output_h();

 private:
  VFrame* temp = nullptr;
  VFrame* pull_input = nullptr;
};

// Audio and transition clients: the audio and transition forms are added by
// the audio and transition parts of the host.
class NRV_API PluginAClient : public PluginClient {
 public:
  explicit PluginAClient(PluginServer* server);
  ~PluginAClient() override;
  int is_audio() override { return 1; }

  // Pull forms: the plug-in reads its input with read_samples.  The
  // multichannel default reads every channel of the call into its buffer and
  // calls the multichannel push form; the single-channel default reads
  // channel 0 and calls the single-channel push form, in place.
  virtual int process_buffer(int64 size, Samples** buffer, int64 start_position, int sample_rate);
  virtual int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate);
  // Push forms.  Default: the input is copied into the output.
  virtual int process_realtime(int64 size, Samples** input_ptr, Samples** output_ptr);
  virtual int process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr);
  // Rendered effects: one call per fragment; write_length comes in as the
  // fragment size and goes out as the number of samples the call wrote.
  // Returns 0 to go on, non-zero when done or cancelled.  Default: done,
  // nothing written.
  virtual int process_loop(Samples** buffers, int64& write_length);
  virtual int process_loop(Samples* buffer, int64& write_length);

  // Reads len samples of a channel of the track from start_position in the
  // direction of the call (see AudioTrack::read).  The sample rate is the
  // track's; it is passed as the editor's readers take it.  Returns 0, 1
  // when the track has no such channel (the buffer is silence then).
  int read_samples(Samples* buffer, int channel, int sample_rate, int64 start_position, int64 len);
  int read_samples(Samples* buffer, int channel, int64 start_position, int64 len);
  // 0 forward, 1 reverse.
  int get_direction();
  // Sample rate of the current call, and the project's.
  int get_samplerate();
  int get_project_samplerate();
  // Channels handed to the current call.
  int get_total_buffers();
  // The current call's buffer of a channel; null outside a call or the
  // channels handed to it.
  Samples* get_output(int channel);
  // Samples per call of a rendered effect.
  int64 get_buffer_size();

  // The project's sample rate as the host hands it to the client: set before
  // every render call and rendered loop (process_audio, render_audio) and
  // read back by get_project_samplerate.  0 until the host first sets it.
  int sample_rate = 0;
};

// The client of a theme plug-in: is_theme() 1; new_theme() makes the theme
// (the host owns and deletes it).  Not a transition (transitions derive from
// PluginVClient).
class Theme;
class NRV_API PluginTClient : public PluginClient {
 public:
  explicit PluginTClient(PluginServer* server);
  ~PluginTClient() override;
  virtual int is_theme();        // 1
  virtual Theme* new_theme();    // null
};

// Whether a client is a theme's: a PluginTClient whose is_theme() is 1.
NRV_API int plugin_is_theme(PluginClient* client);

// The factory every plug-in file exports.
extern "C" {
typedef PluginClient* (*new_plugin_t)(PluginServer* server);
}
// Declares the exported factory of a plug-in file.
#define NRV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
