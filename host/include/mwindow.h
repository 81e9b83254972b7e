// The project as the host's main window holds it, reduced to what plug-ins
// reach from their PluginServer: the tracks with their effects and the
// effects' keyframes, the local session's playhead, the undo history and the
// compositor window.
//
// Positions on a track are in the track's units (frames for video).  The
// stand-in keeps a placed effect's keyframes and its source position in the
// same units, so that the keyframes KeyFrames lists are the PluginServer's
// own.
#pragma once

#include "edl.h"
#include "keyframe.h"
#include "nrv_api.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PluginServer;
class Track;
class MWindow;
class CWindowGUI;

// A list of automation points in ascending position.
class NRV_API Autos {
 public:
  virtual ~Autos();
  virtual int total() = 0;
  // The i-th point, in ascending position.
  virtual KeyFrame* get(int i) = 0;
  // Inserts a point at position and returns it.  The new point takes the
  // value of templ, or of the point before it when templ is null; an existing
  // point at position is returned as it is.
  virtual KeyFrame* insert_auto(int64 position, KeyFrame* templ = nullptr) = 0;
};

// The keyframes of one effect: those its PluginServer keeps.
class NRV_API KeyFrames : public Autos {
 public:
  explicit KeyFrames(PluginServer* server);
  int total() override;
  KeyFrame* get(int i) override;
  KeyFrame* insert_auto(int64 position, KeyFrame* templ = nullptr) override;

 private:
  PluginServer* server;
};

// One effect placed on a track.
class NRV_API Plugin {
 public:
  Plugin(int id, PluginServer* server, Track* track, int64 startproject, int64 length);
  ~Plugin();
  int id;
  PluginServer* server;
  Track* track;
  int64 startproject;  // in track units
  int64 length;        // in track units
  KeyFrames* keyframes;
  // The effect is switched on (the track's on/off switch of the effect).
  int on = 1;
};

class NRV_API Track {
 public:
  explicit Track(double rate);
  ~Track();
  // Units per second (the frame rate of a video track).
  double rate;
  // Seconds to track units, rounded to the nearest unit when round is set
  // (else truncated); and back.
  int64 to_units(double seconds, int round = 1) const;
  double from_units(int64 units) const;
  std::vector<std::unique_ptr<Plugin>> plugins;
  // The size of the track's frames (a video track), in track pixels.
  int track_w = 640, track_h = 480;
};

class NRV_API Tracks {
 public:
  Tracks();
  ~Tracks();
  Track* add_track(double rate);
  // The effect with this id on any track, or null.
  Plugin* plugin_exists(int plugin_id);
  int total() const { return (int)tracks.size(); }
  Track* get(int i) { return tracks[i].get(); }

 private:
  std::vector<std::unique_ptr<Track>> tracks;
};

class NRV_API LocalSession {
 public:
  // The playhead is the selection start; both in seconds.
  double get_selectionstart(int highlight_only = 0) const;
  double get_selectionend(int highlight_only = 0) const;
  void set_selection(double start, double end);
  double selectionstart = 0, selectionend = 0;
};

// One call a plug-in made on the undo history, as recorded for tests.
struct NRV_API UndoCall {
  enum Kind { BEFORE, AFTER, RESET };
  Kind kind = BEFORE;
  std::string description;  // BEFORE and AFTER
  void* creator = nullptr;  // BEFORE
  int64 flags = 0;          // BEFORE
  int load_flags = 0;       // AFTER
  int changes_made = 0;     // AFTER
};

struct NRV_API UndoStep {
  std::string description;
  void* creator = nullptr;
  int load_flags = 0;
  std::string before, after;  // the project's keyframes
};

// The undo history.  A change opened by update_undo_before with the same
// creator and description as the step before it is merged into that step,
// until reset_creators makes the next change a step of its own.  Changes
// without a creator are always steps of their own.
class NRV_API MainUndo {
 public:
  explicit MainUndo(MWindow* mwindow);
  void update_undo_before(const char* description = "", void* creator = nullptr,
                          int64 flags = 0);
  void update_undo_after(const char* description, int load_flags, int changes_made = 1);
  void reset_creators();
  // Undo and redo the last step; 0 when done, 1 when there is none.
  int undo();
  int redo();
  int total_steps() const { return (int)steps.size(); }
  const UndoStep& get_step(int i) const { return steps[i]; }
  // Description of the newest step, "" when there is none.
  const char* last_description() const;
  // Every update_undo_before, update_undo_after and reset_creators call, in
  // order (bounded: the latest 4096 are sure to be kept).
  std::vector<UndoCall> calls;
  // Non-zero while an undo or redo loads the project again (panels that the
  // reload rebuilds keep their state then); tests set it themselves.
  int busy = 0;

 private:
  MWindow* mwindow;
  std::vector<UndoStep> steps;
  int redo_from = 0;  // steps at and after this index are undone
  void* last_creator = nullptr;
  bool open = false, merging = false;
  UndoStep pending;
};

// The background renderer: set_video_map marks frames to render again.
// Recorded for tests.
class NRV_API BRender {
 public:
  struct VideoMap {
    int64 position;
    int change;
  };
  void set_video_map(int64 position, int change);
  std::vector<VideoMap> video_maps;
};

// The host's main window as plug-ins see it.
class NRV_API MWindow {
 public:
  MWindow();
  ~MWindow();
  MWindow(const MWindow&) = delete;
  MWindow& operator=(const MWindow&) = delete;

  // Places the effect of server on track (taking the server's plug-in id)
  // and makes this the server's main window.
  Plugin* attach_plugin(PluginServer* server, Track* track, int64 startproject, int64 length);
  // Moves the playhead to position (seconds): every placed effect's source
  // position follows, and each one's window or panel is told (update_gui).
  void select_point(double position);
  // The keyframes of every placed effect as text, and back.
  std::string save_keyframes();
  void load_keyframes(const std::string& text);

  // The project: its tracks and local session belong to the main window.
  EDL* edl;
  MainUndo* undo;
  CWindowGUI* cwindow_gui;
  // Window sizes the themes lay out from (current width and height of the
  // main window, the viewer and the compositor), whether the compositor and
  // the viewer show meters, and the meter channel count.
  int mwindow_w = 1280, mwindow_h = 720;
  int vwindow_w = 640, vwindow_h = 480;
  int cwindow_w = 640, cwindow_h = 480;
  int cwindow_meter = 1, vwindow_meter = 1;
  int meter_channels = 2;
  // Called after select_point moved the playhead.
  std::function<void(double)> on_select_point;

  // The fraction num : den nearest to w / h whose two terms are whole
  // numbers from 1 to 10000 (1.5 gives 3 : 2); w or h not above 0 gives 1 : 1.
  static void create_aspect_ratio(double& num, double& den, int w, int h);
  // Renders the current frame again after an effect changed something that
  // is no configuration change (change_type 1: the parameters); counted.
  void sync_parameters(int change_type);
  int sync_parameters_calls = 0;
  int last_sync_change_type = -1;
  // The background renderer; null (none) unless a test sets one.  Not owned.
  BRender* brender = nullptr;
};
