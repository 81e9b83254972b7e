// The test host: sets up what the editor would around one plug-in instance
// (keyframes, the track's frames, project settings, OpenGL, neighbouring
// effects, the window) and runs it.
#pragma once

#include "nrv_api.h"
#include "pluginclient.h"
#include "pluginfile.h"
#include "mwindow.h"
#include "pluginserver.h"
#include <memory>
#include <string>

class NRV_API TestHost {
 public:
  TestHost();
  ~TestHost();

  // Creates the client with a factory linked into the test, or from a plug-in
  // file (returns null and sets error on failure).  The host owns it.
  PluginClient* create(new_plugin_t factory);
  PluginClient* load(const std::string& name_or_path, std::string* error = nullptr);
  // A second instance for the window side (render_gui, configure changes
  // go to it, as in the editor where the window has its own client).
  PluginClient* create_gui_client(new_plugin_t factory);
  PluginClient* client() { return server->client; }
  template <typename T>
  T* client_as() {
    return static_cast<T*>(server->client);
  }
  PluginServer* get_server() { return server.get(); }

  // Keyframes: positions and the plug-in's XML text.
  KeyFrame* add_keyframe(int64 position, const char* text) {
    return server->add_keyframe(position, text);
  }
  void set_default_keyframe(const char* text) { server->get_default_keyframe()->set_data(text); }
  // The track: one frame for every position, or one frame per position.
  void set_input(const VFrame* frame, int channel = 0) { server->set_fallback_frame(frame, channel); }
  void set_input_at(int64 position, const VFrame* frame, int channel = 0) {
    server->set_frame(position, frame, channel);
  }
  // A clip on a track: frames 0 .. n-1 at the rate (the track then holds its
  // edge frames outside them).  Returns the track, to look at its counts.
  ClipTrack* set_clip(std::vector<std::unique_ptr<VFrame>> frames, double rate, int channel = 0);
  void set_track(std::shared_ptr<ClipTrack> track, int channel = 0) {
    server->set_track(std::move(track), channel);
  }
  // Where the effect lies and how it plays: its start and length, the
  // video playback direction (1 reverse) and the media path under it.
  void set_source_start(int64 start) { server->source_start = start; }
  void set_total_len(int64 len) { server->total_len = len; }
  void set_direction(int direction) { server->video_direction = direction; }
  void set_source_path(const std::string& path) { server->source_path = path; }
  // Project settings.
  void set_processors(int n) { server->project.processors = n; }
  void set_frame_rate(double r) { server->project.frame_rate = r; }
  void set_color_model(int m) { server->project.color_model = m; }
  void set_output_size(int w, int h) { server->project.output_w = w, server->project.output_h = h; }
  void set_opengl(int on) { server->use_opengl = on; }
  // The play-every-frame playback setting (PluginServer::play_every_frame).
  void set_play_every_frame(int on) { server->project.video_every_frame = on; }
  // Reads the plug-in's defaults (not a keyframe) from the text into the
  // rendering client: read_data runs with is_defaults() answering 1.
  void read_defaults(const char* text);
  int opengl_runs() const { return server->opengl_runs; }
  void set_prev_effects(std::vector<std::string> titles) { server->prev_effects = std::move(titles); }
  void set_next_effects(std::vector<std::string> titles) { server->next_effects = std::move(titles); }
  void set_picked_color(float r, float g, float b) {
    server->picked_red = r, server->picked_green = g, server->picked_blue = b;
  }

  // A point of the camera automation (PluginClient::get_camera).
  void set_camera(int64 position, float x, float y, float z) {
    server->set_camera(position, x, y, z);
  }

  // Windows.
  PluginClientWindow* open_window();
  void close_window();
  PluginClientWindow* window();
  template <typename T>
  T* window_as() {
    return static_cast<T*>(window());
  }

  // Themes.  load_theme opens a theme plug-in file (name or path), requires
  // a theme's client (plugin_is_theme), makes its theme with new_theme, sets
  // its main_window (the host's own MWindow), runs initialize and makes it
  // the theme the instance's get_theme() gives.  The file stays open while
  // the theme lives.  Returns null with a message in error on failure.
  Theme* load_theme(const std::string& name_or_path, std::string* error = nullptr);
  // Deletes the theme, then its client: get_theme() gives the host's own.
  void close_theme();
  Theme* theme() { return loaded_theme; }
  PluginTClient* theme_client() { return loaded_theme_client; }
  KT_Theme* get_theme() { return server->theme ? server->theme : KT_Theme::get_default(); }
  MWindow* theme_main_window();

  // Runs one frame through process_buffer (pull form, in place).
  int process(VFrame* frame, int64 position = 0);
  int process(VFrame** frames, int count, int64 position = 0);
  // The push form with distinct frames.
  int process_realtime(VFrame* input, VFrame* output, int64 position = 0);
  // One buffer of an audio transition (PluginServer::process_audio_transition).
  int process_audio_transition(Samples* outgoing, Samples* incoming, int64 size, int64 position,
                               int64 length) {
    return server->process_audio_transition(outgoing, incoming, size, position, length);
  }

 private:
  std::unique_ptr<PluginServer> server;
  std::unique_ptr<PluginFile> file;
  PluginClient* gui = nullptr;
  std::unique_ptr<PluginFile> theme_file;
  PluginTClient* loaded_theme_client = nullptr;
  Theme* loaded_theme = nullptr;
  std::unique_ptr<MWindow> main_window;
};
