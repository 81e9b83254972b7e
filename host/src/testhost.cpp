#include "testhost.h"

TestHost::TestHost() : server(std::make_unique<PluginServer>()) {}

TestHost::~TestHost() {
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
  ClipTrack* result = track.get();
  server->set_track(std::move(track), channel);
  return result;
}
