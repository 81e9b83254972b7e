/*
 * Gives effect plugins their default behaviour and their view of the host. Queries are answered
 * from the attached PluginServer, and a client without one falls back to fixed values. A settings
 * change goes through send_configure_change(), which has save_data() write into a keyframe held by
 * the server. Data from rendering goes through send_render_gui() to the instance that owns the
 * window. For video, process_buffer() pulls a frame with read_frame() and hands it to
 * process_realtime(), which by default passes the picture through.
 */
#include "pluginclient.h"
#include "pluginserver.h"
#include "mwindow.h"
#include "hash.h"

#include <algorithm>
#include <cstring>

// -- PluginClient --------------------------------------------------------------

PluginClient::PluginClient(PluginServer* server) : server(server) {
  // Copied once at construction, so a later change to the project's processor count shows in
  // get_project_smp() but not in smp.
  smp = server ? server->project.processors : 1;
}

// The client owns its thread and defaults, and either may still be null here. The server is only
// referred to and is left alone.
PluginClient::~PluginClient() {
  delete thread;
  thread = nullptr;
  delete defaults;
  defaults = nullptr;
}

int PluginClient::is_realtime() { return 0; }
int PluginClient::is_multichannel() { return 0; }
int PluginClient::is_synthesis() { return 0; }
int PluginClient::is_transition() { return 0; }
int PluginClient::uses_gui() { return 1; }
const char* PluginClient::plugin_title() { return "Untitled"; }
PluginClientWindow* PluginClient::new_window() { return nullptr; }
int PluginClient::load_configuration() { return 0; }
void PluginClient::update_gui() {}
void PluginClient::save_data(KeyFrame*) {}
void PluginClient::read_data(KeyFrame*) {}
int PluginClient::has_native_panel() { return 0; }
QWidget* PluginClient::create_native_panel(QWidget*) { return nullptr; }
void PluginClient::refresh_native_panel() {}
void PluginClient::span_keyframes(KeyFrame*, int64, int64) {}
int PluginClient::describe_params(PluginParamSet&) { return 0; }

// The default refuses every name, and the message carries the plugin's title so the caller can
// tell which effect refused. A nonzero result means failure, which is what set_params() tests for.
int PluginClient::set_param(const std::string&, const std::string&, std::string& error) {
  error = std::string(plugin_title()) + ": parameters cannot be set by name";
  return -1;
}

// Applies the parameters in list order and stops at the first failure, with no rollback. If the
// second of three fails, the first stays set, the third is never tried, and error holds the second
// one's message. An empty list succeeds and leaves error untouched.
int PluginClient::set_params(const PluginParamList& params, std::string& error) {
  for (const auto& p : params)
    if (set_param(p.first, p.second, error)) return -1;
  return 0;
}

// Emptied even though the call fails, so a reused vector cannot pass old points off as a curve.
int PluginClient::get_param_curve(const std::string&, std::vector<double>& out) {
  out.clear();
  return -1;
}

void PluginClient::render_stop() {}
void PluginClient::render_gui(void*) {}
void PluginClient::render_gui(void*, int) {}
// Subtracts the source start: with a start of 100, position 130 becomes 30. Nothing is clamped, so
// a position before the start comes out negative.
int64 PluginClient::edl_to_local(int64 position) {
  return server ? position - server->source_start : position;
}
int PluginClient::is_video() { return 0; }
int PluginClient::is_audio() { return 0; }

int64 PluginClient::get_source_position() { return server ? server->source_position : 0; }
int64 PluginClient::get_source_start() { return server ? server->source_start : 0; }
int64 PluginClient::get_total_len() { return server ? server->total_len : 0; }
// The pointer refers to the server's own string, so it is good only until source_path changes. An
// empty path is reported as null, the same as having no server.
const char* PluginClient::get_source_path() {
  return server && !server->source_path.empty() ? server->source_path.c_str() : nullptr;
}
int PluginVClient::get_direction() { return server ? server->video_direction : 0; }

KeyFrame* PluginClient::get_prev_keyframe(int64 position, int) {
  // One keyframe shared by all clients that have no server, so anything written to it is seen by
  // the others. It spares callers a null result in that case, whereas get_next_keyframe() does
  // return null.
  static KeyFrame empty;
  return server ? server->keyframe_at_or_before(position) : &empty;
}

KeyFrame* PluginClient::get_next_keyframe(int64 position, int) {
  return server ? server->keyframe_after(position) : nullptr;
}

void PluginClient::send_configure_change() {
  if (!server) return;
  // In a project the change is an undo step; a change right after another
  // from the same instance joins it (MainUndo::reset_creators ends that).
  MWindow* mwindow = server->mwindow;
  // Called ahead of add_keyframe() and save_data(), with update_undo_after() following them, so a
  // newly added keyframe and its data both fall inside the undo step.
  if (mwindow) mwindow->undo->update_undo_before(plugin_title(), server);
  int64 position = server->source_position;
  KeyFrame* keyframe = nullptr;
  // With automatic keyframes the change belongs to the exact position, otherwise to the keyframe
  // in force there. With keyframes at 0 and 100 and the position at 150, the first case adds one
  // at 150 and the second rewrites the one at 100.
  if (server->auto_keyframes) {
    keyframe = server->keyframe_at(position);
    if (!keyframe) keyframe = server->add_keyframe(position, "");
  } else {
    keyframe = server->keyframe_at_or_before(position);
  }
  {
    // Held only while the data is written, and released before the undo call and the callback
    // below.
    std::lock_guard<std::recursive_mutex> writing(server->keyframe_lock);
    save_data(keyframe);
  }
  if (mwindow) mwindow->undo->update_undo_after(plugin_title(), 0, 1);
  server->configure_changes++;
  if (server->on_configure_change) server->on_configure_change();
}

// render_gui() runs with render_gui_lock held, and that mutex is not recursive, so a render_gui()
// implementation must not call send_render_gui() on the same server.
void PluginClient::send_render_gui(void* data) {
  if (!server) return;
  // One call at a time: the records and the delivery.
  std::lock_guard<std::mutex> one_at_a_time(server->render_gui_lock);
  server->render_gui_calls++;
  // Delivered before the call returns: the sender keeps the data alive and
  // unchanged until then.
  server->bound_record(server->render_gui_pointers);
  // Only the address is recorded, so the entry says nothing about whether the data still exists
  // after this call.
  server->render_gui_pointers.push_back(data);
  PluginClient* gui = server->gui_client ? server->gui_client : this;
  // A separate window-side instance answers at once, window or native
  // panel; a lone instance only while its window or panel is open.
  if (gui != this || gui->gui_open()) gui->render_gui(data);
}

void PluginClient::send_render_gui(void* data, int size) {
  if (!server) return;
  std::lock_guard<std::mutex> one_at_a_time(server->render_gui_lock);
  server->render_gui_calls++;
  // The bytes are copied at the call, so the sender may change its buffer
  // as soon as this returns.
  std::vector<unsigned char> copy;
  if (data && size > 0) copy.assign((unsigned char*)data, (unsigned char*)data + size);
  server->bound_record(server->render_gui_records);
  // Recorded whether or not a window is there to receive it.
  server->render_gui_records.push_back(copy);
  PluginClient* gui = server->gui_client ? server->gui_client : this;
  // Unlike the unsized form, this one needs an open window; a native panel alone does not receive
  // the data. The pointer is to the local copy, so render_gui() must take what it wants to keep
  // before returning.
  if (gui->thread && gui->thread->window) gui->render_gui(copy.data(), size);
}

KT_Theme* PluginClient::get_theme() {
  return server && server->theme ? server->theme : KT_Theme::get_default();
}
int PluginClient::get_use_opengl() { return server ? server->use_opengl : 0; }
int PluginClient::get_project_smp() { return server ? server->project.processors : 1; }
double PluginClient::get_project_framerate() { return server ? server->project.frame_rate : 30; }
double PluginClient::get_framerate() {
  // A positive render_rate wins over the project's rate; zero or less means it is not set.
  return render_rate > 0 ? render_rate : get_project_framerate();
}
float PluginClient::get_red() { return server ? server->picked_red : 0; }
float PluginClient::get_green() { return server ? server->picked_green : 0; }
float PluginClient::get_blue() { return server ? server->picked_blue : 0; }

void PluginClient::get_camera(float* x, float* y, float* z, int64 position) {
  // The answer when there is no server. Callers may pass null for any coordinate they do not need.
  PluginServer::CameraPoint p = {0, 0, 1};
  if (server) p = server->camera_at(position);
  if (x) *x = p.x;
  if (y) *y = p.y;
  if (z) *z = p.z;
}

EDL* PluginClient::get_edl() {
  if (server) return server->get_edl();
  // A client without a server sees a project with the default settings.
  static EDL defaults;
  return &defaults;
}

namespace {
// Output pixels per track pixel for the track of server's effect; false when
// there is none to go by.
bool track_scale(PluginServer* server, EDL* edl, double& sx, double& sy) {
  if (!server || !server->mwindow || !server->mwindow->edl || !server->mwindow->edl->tracks)
    return false;
  Plugin* plugin = server->mwindow->edl->tracks->plugin_exists(server->plugin_id);
  if (!plugin || !plugin->track || plugin->track->track_w <= 0 || plugin->track->track_h <= 0)
    return false;
  // The cast keeps the fraction: a 1920 wide output over a 1280 wide track gives 1.5, where
  // integer division would give 1. The check above has already ruled out a zero track size.
  sx = (double)edl->session->output_w / plugin->track->track_w;
  sy = (double)edl->session->output_h / plugin->track->track_h;
  // Both factors must be positive because output_to_track() divides by them.
  return sx > 0 && sy > 0;
}
}  // namespace

void PluginClient::track_to_output(float& x, float& y) {
  double sx, sy;
  // Without a scale the coordinates are left as they came, and sx and sy hold nothing usable.
  if (!track_scale(server, get_edl(), sx, sy)) return;
  x = (float)(x * sx), y = (float)(y * sy);
}

void PluginClient::output_to_track(float& x, float& y) {
  double sx, sy;
  if (!track_scale(server, get_edl(), sx, sy)) return;
  x = (float)(x / sx), y = (float)(y / sy);
}

int PluginClient::gui_open() {
  // Asks the window-side instance when there is one, so the rendering instance gets the right
  // answer although it has no window itself.
  PluginClient* gui = server && server->gui_client ? server->gui_client : this;
  return (gui->thread && gui->thread->window) || gui->panels_shown.load() > 0 ? 1 : 0;
}

int PluginClient::show_gui() {
  // Created on first use and kept after hide_gui(), so showing again reopens the same thread
  // object. The destructor frees it.
  if (!thread) thread = new PluginClientThread(this);
  return thread->open();
}

void PluginClient::hide_gui() {
  if (thread) thread->close();
}

// -- PluginVClient -------------------------------------------------------------

PluginVClient::PluginVClient(PluginServer* server) : PluginClient(server) {}

int PluginVClient::get_interpolation_type() {
  return server ? server->project.interpolation_type : 3;
}

PluginVClient::~PluginVClient() {
  delete temp;
  delete pull_input;
}

int PluginVClient::process_buffer(VFrame** frames, int64 start_position, double frame_rate) {
  return process_buffer(frames[0], start_position, frame_rate);
}

int PluginVClient::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  // The working frame takes the size and color model of the output, so process_realtime() gets a
  // matching pair. It stays with the client between calls and is freed in the destructor.
  VFrame::get_temp(pull_input, frame->get_w(), frame->get_h(), frame->get_color_model());
  read_frame(pull_input, 0, start_position, frame_rate, get_use_opengl());
  return process_realtime(pull_input, frame);
}

int PluginVClient::process_realtime(VFrame** input, VFrame** output) {
  return process_realtime(input[0], output[0]);
}

int PluginVClient::process_realtime(VFrame* input, VFrame* output) {
  // Input and output may be the same frame, in which case the picture is already in place.
  if (input != output) output->copy_from(input);
  return 0;
}

int PluginVClient::handle_opengl() { return 0; }

// The use_opengl flag is only noted in the server's record; the read itself does not receive it.
// Without a server the result is 1 and the buffer is not touched.
int PluginVClient::read_frame(VFrame* buffer, int channel, int64 start_position, double frame_rate,
                              int use_opengl) {
  if (server) {
    server->bound_record(server->frames_read_opengl);
    server->frames_read_opengl.push_back(use_opengl ? 1 : 0);
  }
  return server ? server->read_frame(buffer, channel, start_position, frame_rate) : 1;
}

int PluginVClient::get_total_buffers() {
  if (!server) return 1;
  // While outputs are attached their number decides; otherwise the track count does, raised to at
  // least 1 so callers always have one buffer to work with.
  if (!server->current_outputs.empty()) return (int)server->current_outputs.size();
  return std::max(1, server->total_tracks());
}

int PluginVClient::read_frame(VFrame* buffer, int channel, int64 start_position) {
  // Reads at the project's rate even when render_rate is set, unlike the form without a channel
  // below, which prefers render_rate.
  return read_frame(buffer, channel, start_position, get_project_framerate(), 0);
}

int PluginVClient::read_frame(VFrame* buffer, int64 start_position) {
  return read_frame(buffer, 0, start_position,
                    render_rate > 0 ? render_rate : get_project_framerate(), 0);
}

int PluginVClient::run_opengl() {
  if (server) server->opengl_runs++;
  return handle_opengl();
}

int PluginVClient::next_effect_is(const char* title) {
  // Only the nearest effect counts: a match further along the list gives 0, as does a null title.
  return server && title && !server->next_effects.empty() && server->next_effects[0] == title;
}

int PluginVClient::prev_effect_is(const char* title) {
  return server && title && !server->prev_effects.empty() && server->prev_effects[0] == title;
}

int PluginVClient::channel_naming() { return server ? server->project.channel_naming : 0; }

VFrame* PluginVClient::new_temp(int w, int h, int color_model) {
  return VFrame::get_temp(temp, w, h, color_model);
}

VFrame* PluginVClient::get_input(int channel) {
  // A channel outside the attached frames gives null, so callers must test the result.
  if (!server || channel < 0 || channel >= (int)server->current_inputs.size()) return nullptr;
  return server->current_inputs[channel];
}

VFrame* PluginVClient::get_output(int channel) {
  if (!server || channel < 0 || channel >= (int)server->current_outputs.size()) return nullptr;
  return server->current_outputs[channel];
}

int PluginVClient::get_project_color_model() {
  return server ? server->project.color_model : BC_RGBA8888;
}
int PluginVClient::get_output_w() { return server ? server->project.output_w : 0; }
int PluginVClient::get_output_h() { return server ? server->project.output_h : 0; }

// -- audio and transitions -------------------------------------------------------

PluginAClient::PluginAClient(PluginServer* server) : PluginClient(server) {}
PluginAClient::~PluginAClient() {}
PluginTClient::PluginTClient(PluginServer* server) : PluginClient(server) {}
PluginTClient::~PluginTClient() {}
int PluginTClient::is_theme() { return 1; }
Theme* PluginTClient::new_theme() { return nullptr; }
int plugin_is_theme(PluginClient* client) {
  // The cast gives null for a null client and for one that is not a transition, so both are
  // answered with 0.
  auto* t = dynamic_cast<PluginTClient*>(client);
  return t && t->is_theme();
}

void PluginClient::output_to_track(float ox, float oy, float& tx, float& ty) {
  // The inputs are copied first because the two-argument form converts in place. With no scale
  // available, the results simply equal the inputs.
  tx = ox;
  ty = oy;
  output_to_track(tx, ty);
}

void PluginClient::track_to_output(float tx, float ty, float& ox, float& oy) {
  ox = tx;
  oy = ty;
  track_to_output(ox, oy);
}
