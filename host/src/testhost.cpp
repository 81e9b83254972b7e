/*
 * Runs a plug-in client against a PluginServer of its own, so that tests can load it, feed it
 * frames and open its window. The client comes from a factory function or from a plug-in file, and
 * a second client may serve the window alone. A theme has a separate file and client. Whatever a
 * plug-in's code made must be gone before its file is closed, which fixes the order of the steps
 * in the destructor, load() and close_theme().
 */
#include "testhost.h"

TestHost::TestHost() : server(std::make_unique<PluginServer>()) {}

TestHost::~TestHost() {
  close_theme();
  // The window's client may be the very object the server holds, which must be deleted only once.
  if (gui && gui != server->client) delete gui;
  delete server->client;
  server->client = nullptr;
  server->gui_client = nullptr;
  // Meter frames still queued were made by the plug-in's code: they go
  // before its file is closed.
  server->gui_frames.clear();
  file.reset();
}

PluginClient* TestHost::create(new_plugin_t factory) {
  delete server->client;
  server->client = factory(server.get());
  return server->client;
}

PluginClient* TestHost::load(const std::string& name, std::string* error) {
  auto f = std::make_unique<PluginFile>();
  std::string e;
  if (f->open(PluginFile::find(name), e)) {
    if (error) *error = e;
    return nullptr;
  }
  // A failed open has returned by now with the old client intact. The old client goes before the
  // assignment to `file` closes the file that holds its code.
  delete server->client;
  server->client = f->new_client(server.get());
  file = std::move(f);
  return server->client;
}

PluginClient* TestHost::create_gui_client(new_plugin_t factory) {
  if (gui && gui != server->client) delete gui;
  gui = factory(server.get());
  server->gui_client = gui;
  return gui;
}

PluginClientWindow* TestHost::open_window() {
  PluginClient* c = server->gui_client ? server->gui_client : server->client;
  if (!c) return nullptr;
  c->load_configuration();
  c->show_gui();
  return c->thread ? c->thread->window : nullptr;
}

void TestHost::read_defaults(const char* text) {
  if (!server->client) return;
  KeyFrame defaults(0, text);
  server->reading_defaults = 1;
  server->client->read_data(&defaults);
  server->reading_defaults = 0;
}

void TestHost::close_window() {
  PluginClient* c = server->gui_client ? server->gui_client : server->client;
  if (c) c->hide_gui();
}

PluginClientWindow* TestHost::window() {
  PluginClient* c = server->gui_client ? server->gui_client : server->client;
  return c && c->thread ? c->thread->window : nullptr;
}

int TestHost::process(VFrame* frame, int64 position) { return server->process_video(frame, position); }

int TestHost::process(VFrame** frames, int count, int64 position) {
  return server->process_video(frames, count, position);
}

int TestHost::process_realtime(VFrame* input, VFrame* output, int64 position) {
  auto* v = dynamic_cast<PluginVClient*>(server->client);
  if (!v) return 1;
  // This calls the client directly and not through process_video(), so the position and the
  // current frames are set here, and the frame lists are emptied afterwards.
  server->source_position = position;
  server->current_inputs = {input};
  server->current_outputs = {output};
  int r = v->process_realtime(input, output);
  server->current_inputs.clear();
  server->current_outputs.clear();
  return r;
}

ClipTrack* TestHost::set_clip(std::vector<std::unique_ptr<VFrame>> frames, double rate, int channel) {
  auto track = std::make_shared<ClipTrack>(std::make_unique<MemorySource>(std::move(frames), rate));
  // Taken before the move below empties `track`.
  ClipTrack* result = track.get();
  server->set_track(std::move(track), channel);
  return result;
}

MWindow* TestHost::theme_main_window() {
  if (!main_window) main_window = std::make_unique<MWindow>();
  return main_window.get();
}

Theme* TestHost::load_theme(const std::string& name, std::string* error) {
  close_theme();
  // Common exit for failures: the client is deleted before the file it came from is closed.
  auto fail = [&](const std::string& why) -> Theme* {
    if (error) *error = why;
    delete loaded_theme_client;
    loaded_theme_client = nullptr;
    theme_file.reset();
    return nullptr;
  };
  theme_file = std::make_unique<PluginFile>();
  std::string e;
  const std::string path = PluginFile::find(name);
  if (theme_file->open(path, e)) return fail(e);
  PluginClient* client = theme_file->new_client(server.get());
  if (!client) return fail(path + ": makes no client");
  if (!plugin_is_theme(client)) {
    // Not yet stored in loaded_theme_client, so fail() would not delete it.
    delete client;
    return fail(path + ": is no theme");
  }
  loaded_theme_client = static_cast<PluginTClient*>(client);
  Theme* theme = loaded_theme_client->new_theme();
  if (!theme) return fail(path + ": makes no theme");
  // Set before initialize(), so that the theme already finds its main window there.
  theme->main_window = theme_main_window();
  loaded_theme = theme;
  theme->initialize();
  server->theme = theme;
  return theme;
}

void TestHost::close_theme() {
  // Only this host's own theme is withdrawn; another one set on the server stays.
  if (server && server->theme == loaded_theme) server->theme = nullptr;
  delete loaded_theme;
  loaded_theme = nullptr;
  delete loaded_theme_client;
  loaded_theme_client = nullptr;
  theme_file.reset();
}
