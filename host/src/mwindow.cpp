/*
 * Models a project of tracks, the plugins on them, a selection and an undo history. The keyframes
 * live in the plugin servers; Plugin and KeyFrames reach them through a server pointer. MainUndo
 * stores whole text snapshots made by save_keyframes and restores one with load_keyframes, so the
 * two must agree on the format. An edit goes between update_undo_before and update_undo_after, as
 * the first snapshot has to be taken before anything changes.
 */
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginclient.h"
#include "pluginserver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// -- keyframe lists ------------------------------------------------------------

Autos::~Autos() {}

KeyFrames::KeyFrames(PluginServer* server) : server(server) {}

int KeyFrames::total() { return server ? server->total_keyframes() : 0; }

KeyFrame* KeyFrames::get(int i) {
  if (!server || i < 0 || i >= server->total_keyframes()) return nullptr;
  return server->get_keyframe(i);
}

KeyFrame* KeyFrames::insert_auto(int64 position, KeyFrame* templ) {
  if (!server) return nullptr;
  // A position holds one keyframe: an existing one is returned as it is, and templ is then
  // ignored.
  if (KeyFrame* existing = server->keyframe_at(position)) return existing;
  // Without a template the new keyframe takes the text in force at its position, so inserting it
  // does not by itself alter the settings there.
  std::string text = templ ? templ->get_data() : server->keyframe_at_or_before(position)->get_data();
  return server->add_keyframe(position, text.c_str());
}

// -- tracks ------------------------------------------------------------------------

Plugin::Plugin(int id, PluginServer* server, Track* track, int64 startproject, int64 length)
    : id(id), server(server), track(track), startproject(startproject), length(length),
      keyframes(new KeyFrames(server)) {}

// The plugin owns its KeyFrames object but not the server, which may outlive it.
Plugin::~Plugin() { delete keyframes; }

// A rate of zero, a negative one or NaN becomes 1, so from_units has no zero to divide by.
Track::Track(double rate) : rate(rate > 0 ? rate : 1) {}
Track::~Track() {}

int64 Track::to_units(double seconds, int round) const {
  double units = seconds * rate;
  // At a rate of 30, 0.59 seconds is 17.7 units: 18 when rounded, 17 when cut off towards zero.
  return round ? (int64)std::llround(units) : (int64)units;
}

double Track::from_units(int64 units) const { return (double)units / rate; }

Tracks::Tracks() {}
Tracks::~Tracks() {}

Track* Tracks::add_track(double rate) {
  tracks.push_back(std::make_unique<Track>(rate));
  // The track is held by its own unique_ptr, so this pointer stays good when the list grows.
  return tracks.back().get();
}

Plugin* Tracks::plugin_exists(int plugin_id) {
  for (auto& t : tracks)
    for (auto& p : t->plugins)
      if (p->id == plugin_id) return p.get();
  return nullptr;
}

double LocalSession::get_selectionstart(int) const { return selectionstart; }
double LocalSession::get_selectionend(int) const { return selectionend; }
void LocalSession::set_selection(double start, double end) {
  selectionstart = start;
  selectionend = end;
}


// -- undo ----------------------------------------------------------------------------

MainUndo::MainUndo(MWindow* mwindow) : mwindow(mwindow) {}

namespace {
void record_call(std::vector<UndoCall>& calls, UndoCall call) {
  // At 8192 calls the older half goes in one step, leaving the newest 4096, so the cost of moving
  // the list is not paid on each call.
  if (calls.size() >= 8192) calls.erase(calls.begin(), calls.end() - 4096);
  calls.push_back(std::move(call));
}
}  // namespace

void MainUndo::update_undo_before(const char* description, void* creator, int64 flags) {
  std::string d = description ? description : "";
  UndoCall call;
  call.kind = UndoCall::BEFORE;
  call.description = d;
  call.creator = creator;
  call.flags = flags;
  record_call(calls, call);
  // An edit joins the last step when the same non-null creator made the previous call, the
  // description matches and nothing is undone. Ten updates from one slider drag thus become a
  // single undo step.
  merging = creator && creator == last_creator && redo_from == (int)steps.size() &&
            !steps.empty() && steps.back().description == d;
  pending = UndoStep();
  pending.description = d;
  pending.creator = creator;
  // A merged edit needs no snapshot, because the step it joins already holds the state before the
  // first of the edits.
  if (!merging) pending.before = mwindow->save_keyframes();
  open = true;
  last_creator = creator;
}

void MainUndo::update_undo_after(const char* description, int load_flags, int changes_made) {
  UndoCall call;
  call.kind = UndoCall::AFTER;
  call.description = description ? description : "";
  call.load_flags = load_flags;
  call.changes_made = changes_made;
  record_call(calls, call);
  if (!open) return;
  open = false;
  // An edit that changed nothing adds no step and leaves the steps that can be redone in place.
  if (!changes_made) return;
  if (merging) {
    // The step keeps its before and gets a later after, so undo goes back past all of the merged
    // edits.
    steps.back().after = mwindow->save_keyframes();
    return;
  }
  pending.load_flags = load_flags;
  pending.after = mwindow->save_keyframes();
  // A new edit drops the steps that were undone. With 5 steps and redo_from at 3, steps 3 and 4
  // go, the new one becomes step 3 and redo_from ends at 4.
  steps.resize(redo_from);
  steps.push_back(pending);
  redo_from = (int)steps.size();
}

void MainUndo::reset_creators() {
  UndoCall call;
  call.kind = UndoCall::RESET;
  record_call(calls, call);
  last_creator = nullptr;
}

int MainUndo::undo() {
  // redo_from counts the steps in force: the one below it is next to undo, the one at it next to
  // redo. A return of 1 means there was nothing to do.
  if (redo_from <= 0) return 1;
  redo_from--;
  busy++;
  mwindow->load_keyframes(steps[redo_from].before);
  busy--;
  // Makes the creator's next edit a step of its own instead of merging it across the undo.
  last_creator = nullptr;
  return 0;
}

int MainUndo::redo() {
  if (redo_from >= (int)steps.size()) return 1;
  busy++;
  mwindow->load_keyframes(steps[redo_from].after);
  busy--;
  redo_from++;
  last_creator = nullptr;
  return 0;
}

const char* MainUndo::last_description() const {
  return steps.empty() ? "" : steps.back().description.c_str();
}

// -- main window -------------------------------------------------------------------------

MWindow::MWindow() : edl(new EDL), undo(new MainUndo(this)), cwindow_gui(new CWindowGUI(this)) {
  edl->tracks = new Tracks;
  edl->local_session = new LocalSession;
}

MWindow::~MWindow() {
  // Servers that outlive the project must not reach it any more.
  for (int i = 0; i < edl->tracks->total(); i++)
    for (auto& p : edl->tracks->get(i)->plugins)
      if (p->server && p->server->mwindow == this) p->server->mwindow = nullptr;
  delete cwindow_gui;
  delete undo;
  delete edl->tracks;
  delete edl->local_session;
  delete edl;
}

Plugin* MWindow::attach_plugin(PluginServer* server, Track* track, int64 startproject,
                               int64 length) {
  if (!server || !track) return nullptr;
  // The plugin takes over the server's id, by which load_keyframes later finds it again.
  track->plugins.push_back(
      std::make_unique<Plugin>(server->plugin_id, server, track, startproject, length));
  server->mwindow = this;
  return track->plugins.back().get();
}

void MWindow::select_point(double position) {
  edl->local_session->set_selection(position, position);
  for (int i = 0; i < edl->tracks->total(); i++) {
    Track* track = edl->tracks->get(i);
    for (auto& p : track->plugins) {
      if (!p->server) continue;
      // Set before update_gui, so that the client can read the new position. Each track counts in
      // its own rate: 2 seconds are 60 units at 30 and 96000 at 48000.
      p->server->source_position = track->to_units(position);
      PluginClient* c = p->server->gui_client ? p->server->gui_client : p->server->client;
      if (c) c->update_gui();
    }
  }
  if (on_select_point) on_select_point(position);
}

// Text form: per effect "P id count\n", the default keyframe "D length\n" and
// its text, then per keyframe "K position length\n" and its text.
std::string MWindow::save_keyframes() {
  std::string out;
  char line[96];
  auto put = [&](const char* text) {
    size_t n = strlen(text);
    // The length goes first, so the text may itself hold line breaks or look like a "K" line.
    // "abc" is written as "3\nabc", with nothing after it.
    out += std::to_string(n);
    out += '\n';
    out.append(text, n);
  };
  for (int i = 0; i < edl->tracks->total(); i++) {
    for (auto& p : edl->tracks->get(i)->plugins) {
      if (!p->server) continue;
      PluginServer* s = p->server;
      snprintf(line, sizeof(line), "P %d %d\n", p->id, s->total_keyframes());
      out += line;
      out += "D ";
      put(s->get_default_keyframe()->get_data());
      for (int k = 0; k < s->total_keyframes(); k++) {
        snprintf(line, sizeof(line), "K %lld ", (long long)s->get_keyframe(k)->position);
        out += line;
        put(s->get_keyframe(k)->get_data());
      }
    }
  }
  return out;
}

void MWindow::load_keyframes(const std::string& text) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  // Reads "length\n" and the text after it; false when the text is cut short.
  auto take = [&](std::string& value) {
    char* next = nullptr;
    unsigned long long n = strtoull(p, &next, 10);
    // The length is compared with what is left before any copying, and p moves on just when the
    // whole text was there.
    if (next == p || *next != '\n' || (unsigned long long)(end - next - 1) < n) return false;
    value.assign(next + 1, n);
    p = next + 1 + n;
    return true;
  };
  while (p < end) {
    int id = 0, count = 0, used = 0;
    // sscanf does not count %n, so two matches are a full line. used stays 0 if the scan ends
    // before reaching %n.
    if (sscanf(p, "P %d %d\n%n", &id, &count, &used) != 2 || used == 0) return;
    p += used;
    std::string value;
    if (strncmp(p, "D ", 2) != 0) return;
    p += 2;
    if (!take(value)) return;
    // A snapshot may name a plugin that is gone. Its text is still read to the end, so that p
    // arrives at the next effect, but is applied to nothing.
    Plugin* plugin = edl->tracks->plugin_exists(id);
    PluginServer* s = plugin ? plugin->server : nullptr;
    if (s) {
      s->get_default_keyframe()->set_data(value.c_str());
      // The snapshot's keyframes replace the current ones, so those added since it was taken
      // disappear.
      s->clear_keyframes();
    }
    for (int k = 0; k < count; k++) {
      long long position = 0;
      // The space before %n skips the blank after the position, which leaves p on the length that
      // take reads next.
      if (sscanf(p, "K %lld %n", &position, &used) != 1) return;
      p += used;
      if (!take(value)) return;
      if (s) s->add_keyframe(position, value.c_str());
    }
  }
}

// -- aspect ratios --------------------------------------------------------------

namespace {
// The best fractions p / q ≤ limit in q of n / d (n, d > 0): the last
// convergent of the continued fraction within the limit and the largest
// semiconvergent after it; the nearer of the two is the answer, which the
// caller picks.
void bounded_fractions(int64 n, int64 d, int64 limit, int64 out[2][2]) {
  // The two starting fractions, 0/1 and 1/0, let the recurrence below produce each convergent from
  // the two before it. For 9/16 it passes 0/1, 1/1, 1/2 and 4/7 and ends at 9/16.
  int64 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  while (d != 0) {
    const int64 a = n / d;
    const int64 q2 = q0 + a * q1;
    if (q2 > limit) break;
    const int64 p2 = p0 + a * p1;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const int64 r = n - a * d;
    n = d, d = r;
  }
  // k is the most times q1 can be added to q0 within the limit. For 1/20000 the loop stops at 0/1,
  // k is 10000 and the semiconvergent is 1/10000.
  const int64 k = q1 > 0 ? (limit - q0) / q1 : 0;
  out[0][0] = p1, out[0][1] = q1;                    // convergent
  out[1][0] = p0 + k * p1, out[1][1] = q0 + k * q1;  // semiconvergent
}
}  // namespace

// Gives the ratio w : h in terms of at most 10000, and 1 : 1 for a size that is not positive. 1920
// by 1080 is reduced as 1080/1920 to 9/16 and turned back into 16 and 9.
void MWindow::create_aspect_ratio(double& num, double& den, int w, int h) {
  num = den = 1;
  if (w <= 0 || h <= 0) return;
  const int64 limit = 10000;
  // The larger term is the one the limit binds: approximate the ratio that
  // is at most 1, whose denominator is that term.
  const bool wide = w >= h;
  const int64 small = wide ? h : w, large = wide ? w : h;
  int64 c[2][2];
  bounded_fractions(small, large, limit, c);
  const long double target = (long double)w / h;
  long double best_error = -1;
  for (auto& f : c) {
    int64 p = f[0], q = f[1];
    if (q <= 0) continue;
    if (p <= 0) p = 1;  // a ratio beyond 10000 : 1 is held there
    const int64 fw = wide ? q : p, fh = wide ? p : q;
    const long double error = std::fabs((long double)fw / fh - target);
    // The convergent is tried first and the comparison is strict, so it wins a tie.
    if (best_error < 0 || error < best_error) {
      best_error = error;
      num = (double)fw;
      den = (double)fh;
    }
  }
}

// -- what effects ask of the renderers -----------------------------------------------

void BRender::set_video_map(int64 position, int change) {
  // Requests are kept in the order they came; nothing is rendered here.
  video_maps.push_back(VideoMap{position, change});
}

void MWindow::sync_parameters(int change_type) {
  // Counts the calls but remembers just the latest change type.
  sync_parameters_calls++;
  last_sync_change_type = change_type;
}
