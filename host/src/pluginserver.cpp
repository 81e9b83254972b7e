/*
 * Plays the host around one plug-in client, holding its keyframes, source frames, clip tracks,
 * project settings and camera points. process_video() notes the position and the frames in hand,
 * then calls the client. read_frame() answers a request for source video from a custom reader, a
 * clip track, a frame stored for that position or the channel's fallback, optionally fitted to a
 * box. The position noted by process_video() later decides which keyframe apply_keyframe() writes
 * to.
 */
#include "pluginserver.h"
#include "mwindow.h"
#include "overlayframe.h"
#include "pluginclient.h"
#include "mwindow.h"

#include <algorithm>
#include <atomic>

PluginServer::PluginServer() {}

PluginServer::~PluginServer() {}

KeyFrame* PluginServer::add_keyframe(int64 position, const char* text) {
  // A keyframe already at this position gets the new text instead of a twin, so positions stay
  // unique.
  KeyFrame* existing = keyframe_at(position);
  if (existing) {
    existing->set_data(text);
    return existing;
  }
  // Inserting before the first later keyframe keeps the list sorted, which the searches below
  // depend on: 5 added to 0 and 10 lands between them.
  auto it = std::upper_bound(keyframes.begin(), keyframes.end(), position,
                             [](int64 p, const std::unique_ptr<KeyFrame>& k) { return p < k->position; });
  it = keyframes.insert(it, std::make_unique<KeyFrame>(position, text));
  return it->get();
}

void PluginServer::clear_keyframes() { keyframes.clear(); }

// Gives the last keyframe not past the position, or default_keyframe when there is none, so the
// result is never null.
KeyFrame* PluginServer::keyframe_at_or_before(int64 position) {
  KeyFrame* result = nullptr;
  for (auto& k : keyframes) {
    if (k->position > position) break;
    result = k.get();
  }
  return result ? result : &default_keyframe;
}

KeyFrame* PluginServer::keyframe_after(int64 position) {
  for (auto& k : keyframes)
    if (k->position > position) return k.get();
  return nullptr;
}

KeyFrame* PluginServer::keyframe_at(int64 position) {
  for (auto& k : keyframes)
    if (k->position == position) return k.get();
  return nullptr;
}

void PluginServer::set_frame(int64 position, const VFrame* frame, int channel) {
  // The server keeps its own copy of the picture; a second call for the same channel and position
  // replaces the first.
  auto& slot = track_frames[channel][position];
  slot = std::make_unique<VFrame>(frame->get_w(), frame->get_h(), frame->get_color_model());
  slot->copy_from(frame);
}

void PluginServer::set_fallback_frame(const VFrame* frame, int channel) {
  auto& slot = fallback_frames[channel];
  if (!frame) {
    // The emptied slot stays in the map, and the lookups treat its null pointer as no frame.
    slot.reset();
    return;
  }
  slot = std::make_unique<VFrame>(frame->get_w(), frame->get_h(), frame->get_color_model());
  slot->copy_from(frame);
}

void PluginServer::set_track(std::shared_ptr<ClipTrack> track, int channel) {
  if (track)
    tracks[channel] = std::move(track);
  else
    tracks.erase(channel);
}

ClipTrack* PluginServer::get_track(int channel) {
  auto it = tracks.find(channel);
  return it == tracks.end() ? nullptr : it->second.get();
}

// Counts up to the highest channel, gaps included: tracks on channels 0 and 3 give 4.
int PluginServer::total_tracks() const { return tracks.empty() ? 0 : tracks.rbegin()->first + 1; }

int PluginServer::read_frame(VFrame* dst, int channel, int64 position, double rate) {
  // What the plug-in put into the frame's parameter table before reading
  // stays; the values the source frame carries are added over it.
  KT_Hash written(*dst->get_params());
  const int autoscale_w = written.get("AUTOSCALE_W", 0);
  const int autoscale_h = written.get("AUTOSCALE_H", 0);
  // A test's own source is the reader itself: it gets the frame with its
  // table as it is.
  int result = !frame_source && written.get("AUTOSCALE", 0) == 1 && autoscale_w > 0 &&
                       autoscale_h > 0
                   ? read_autoscaled(dst, channel, position, rate, autoscale_w, autoscale_h)
                   : read_source_frame(dst, channel, position, rate);
  KT_Hash* params = dst->get_params();
  // Puts back only entries the read has dropped. For a name present in both tables the source's
  // value stands.
  for (int i = 0; i < written.size(); i++)
    if (!params->exists(written.get_key(i))) params->update(written.get_key(i), written.get_value(i));
  return result;
}

// Searches in the same order as read_source_frame(), so that the size found is that of the picture
// it will deliver. With no source, or a track without a size, the size of dst stands.
void PluginServer::source_size(VFrame* dst, int channel, int64 position, int& w, int& h) {
  w = dst->get_w(), h = dst->get_h();
  if (ClipTrack* track = get_track(channel)) {
    if (track->info().w > 0 && track->info().h > 0) w = track->info().w, h = track->info().h;
    return;
  }
  const VFrame* src = nullptr;
  auto t = track_frames.find(channel);
  if (t != track_frames.end()) {
    auto f = t->second.find(position);
    if (f != t->second.end()) src = f->second.get();
  }
  if (!src) {
    auto f = fallback_frames.find(channel);
    if (f != fallback_frames.end()) src = f->second.get();
  }
  if (src && src != dst) w = src->get_w(), h = src->get_h();
}

int PluginServer::read_autoscaled(VFrame* dst, int channel, int64 position, double rate, int w,
                                  int h) {
  int pw, ph;
  source_size(dst, channel, position, pw, ph);
  // Without positive sizes there is no ratio to compute, so the frame is read unscaled.
  if (pw <= 0 || ph <= 0 || dst->get_w() <= 0 || dst->get_h() <= 0)
    return read_source_frame(dst, channel, position, rate);
  // The picture at its own size in the frame's model, then fitted.
  VFrame picture(pw, ph, dst->get_color_model());
  const int result = read_source_frame(&picture, channel, position, rate);
  // A failed read returns before dst is cleared, so its old picture stays.
  if (result == 1) return result;
  // The smaller ratio keeps the whole picture inside the box. A 1920x1080 picture in a 960x960 box
  // gets scale 0.5 and becomes 960x540; centred in a 1280x720 frame it starts at x 160, y 90.
  const double scale = std::min((double)w / pw, (double)h / ph);
  const double box_w = pw * scale, box_h = ph * scale;
  const double x1 = (dst->get_w() - box_w) / 2, y1 = (dst->get_h() - box_h) / 2;
  // The fitted picture may not cover the frame, and the borders must not show what was there
  // before.
  dst->clear_frame();
  OverlayFrame overlayer(1);
  overlayer.overlay(dst, &picture, 0, 0, (float)pw, (float)ph, (float)x1, (float)y1,
                    (float)(x1 + box_w), (float)(y1 + box_h), 1.0f, TRANSFER_REPLACE,
                    project.interpolation_type);
  // The source's entries arrived in the temporary picture's table and would vanish with it.
  KT_Hash* from = picture.get_params();
  for (int i = 0; i < from->size(); i++)
    dst->get_params()->update(from->get_key(i), from->get_value(i));
  return result;
}

int PluginServer::read_source_frame(VFrame* dst, int channel, int64 position, double rate) {
  bound_record(frames_read);
  // Noted before the source is chosen, so requests that find no frame are recorded too.
  frames_read.push_back(position);
  // The first source that applies decides: the custom reader, then the channel's track, then the
  // frame stored for exactly this position, then the fallback. A channel with a track never
  // reaches the stored frames, even if the track's read fails.
  if (frame_source) return frame_source(dst, channel, position);
  if (ClipTrack* track = get_track(channel)) return track->read(dst, position, rate, project.frame_rate);
  const VFrame* src = nullptr;
  auto t = track_frames.find(channel);
  if (t != track_frames.end()) {
    auto f = t->second.find(position);
    if (f != t->second.end()) src = f->second.get();
  }
  if (!src) {
    auto f = fallback_frames.find(channel);
    if (f != fallback_frames.end()) src = f->second.get();
  }
  if (!src) return 1;
  // The caller passed the stored frame itself, so the picture is already in place.
  if (src == dst) return 0;
  // With an empty table there is nothing to preserve, and the plain transfer is enough.
  if (dst->get_params()->size() == 0) return dst->transfer_from(src);
  // Values an effect wrote into the frame's parameter table before reading
  // it travel on with the frame: the source's entries are added to them
  // (replacing those of the same name), not put in their place.
  KT_Hash written(*dst->get_params());
  int result = dst->transfer_from(src);
  KT_Hash* params = dst->get_params();
  for (int i = 0; i < written.size(); i++)
    if (!params->exists(written.get_key(i))) params->update(written.get_key(i), written.get_value(i));
  return result;
}

int PluginServer::process_video(VFrame** frames, int count, int64 position) {
  if (!client) return 1;
  auto* v = dynamic_cast<PluginVClient*>(client);
  if (!v) return 1;
  // Has to be set before the client runs, since apply_keyframe() takes its position from here.
  source_position = position;
  // Inputs and outputs are the same frames, because the client works in place. Both lists are
  // emptied after the call, as the pointers belong to the caller.
  current_inputs.assign(frames, frames + count);
  current_outputs.assign(frames, frames + count);
  // Each frame carries the titles of the effects before this one on the
  // track, nearest last pushed (depth 0).
  for (int i = 0; i < count; i++) {
    frames[i]->clear_prev_effects();
    // Pushing in reverse makes the first entry the last pushed: with A then B in prev_effects, A
    // ends at depth 0 and B at depth 1.
    for (auto it = prev_effects.rbegin(); it != prev_effects.rend(); ++it)
      frames[i]->push_prev_effect(it->c_str());
  }
  // A multichannel client gets the array form even for a single frame.
  int result = count > 1 || client->is_multichannel()
                   ? v->process_buffer(frames, position, project.frame_rate)
                   : v->process_buffer(frames[0], position, project.frame_rate);
  current_inputs.clear();
  current_outputs.clear();
  return result;
}

int PluginServer::process_video(VFrame* frame, int64 position) {
  return process_video(&frame, 1, position);
}

// The session is filled from project again on each call, so a change belongs in project; one made
// to these fields of the session lasts only until the next call.
EDL* PluginServer::get_edl() {
  edl.set_session(project.color_model, project.output_w, project.output_h, project.frame_rate);
  edl.session->min_meter_db = project.min_meter_db;
  edl.session->max_meter_db = project.max_meter_db;
  edl.session->meter_format = project.meter_format;
  edl.session->recording = project.has_recording ? &project.recording : nullptr;
  edl.session->video_every_frame = project.video_every_frame;
  return &edl;
}

int PluginServer::play_every_frame() {
  // The main window's session takes precedence over the project settings when there is one.
  if (mwindow && mwindow->edl && mwindow->edl->session) return mwindow->edl->session->video_every_frame;
  return get_edl()->session->video_every_frame;
}

// -- the project ------------------------------------------------------------------

int PluginServer::new_plugin_id() {
  // One counter serves all servers, and being atomic it gives simultaneous callers different ids.
  static std::atomic<int> next{1};
  return next++;
}

void PluginServer::sync_parameters() {
  sync_parameters_calls++;
  if (on_sync_parameters) on_sync_parameters();
}

void PluginServer::apply_keyframe(Plugin* plugin, KeyFrame* keyframe) {
  // Counts every call, including one with a null keyframe that stores nothing.
  applied_keyframes++;
  if (!keyframe) return;
  // A plug-in with a server of its own has its keyframes there; otherwise this server's are used.
  PluginServer* target = plugin && plugin->server ? plugin->server : this;
  const int64 position = target->source_position;
  KeyFrame* stored = nullptr;
  // With auto_keyframes the change lands exactly at the current position, in a new keyframe if
  // need be. Without it, the keyframe in force there is changed, which may be the default one.
  if (target->auto_keyframes) {
    stored = target->keyframe_at(position);
    if (!stored) stored = target->add_keyframe(position, "");
  } else {
    stored = target->keyframe_at_or_before(position);
  }
  std::lock_guard<std::recursive_mutex> writing(target->keyframe_lock);
  // If the caller edited the stored keyframe directly, its text is already in place.
  if (stored != keyframe) stored->set_data(keyframe->get_data());
}

PluginServer::CameraPoint PluginServer::camera_at(int64 position) const {
  if (camera_points.empty()) return {0, 0, 1};
  // Finds the first point at or after the position. Before the first point and past the last, the
  // nearest point's values hold.
  auto next = camera_points.lower_bound(position);
  if (next == camera_points.end()) return camera_points.rbegin()->second;
  if (next->first == position || next == camera_points.begin()) return next->second;
  auto prev = std::prev(next);
  // The span in long double: any two int64 positions give a finite weight.
  const long double span = (long double)next->first - (long double)prev->first;
  // The weight runs from 0 at prev to 1 at next. Position 25 between points at 0 and 100 gives
  // 0.25, so x going from 0 to 10 comes out as 2.5.
  const double t = (double)(((long double)position - (long double)prev->first) / span);
  auto mix = [t](float a, float b) { return (float)((double)a + ((double)b - (double)a) * t); };
  return {mix(prev->second.x, next->second.x), mix(prev->second.y, next->second.y),
          mix(prev->second.z, next->second.z)};
}
