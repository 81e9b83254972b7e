// pk::PanelEdits: how a native panel hands its edits to the host, written
// once for every grading panel.
//
// A drag (a rail handle, a curve point, a wheel, a slider held down) writes
// each value it commits as a keyframe of the plug-in itself, inside an undo
// step "tweek" whose creator is the client, so that all the commits of one
// drag merge into one step: reset_creators before the first commit and after
// the last one separate the drag from the edits around it.  A drag that
// committed nothing leaves the undo history alone.  Any other edit goes
// through send_configure_change, after reset_creators when it is a step of
// its own (buttons, switches, resets).
//
// Once `detached` is set (the panel is about to be taken from its parent),
// nothing is committed any more.  The undo calls are made only when the
// plug-in is placed in a project (its server has a main window).
#pragma once

class PluginClient;

namespace pk {

class PanelEdits {
 public:
  explicit PanelEdits(PluginClient* client) : edit_client(client) {}

  // A drag starts: the next commit opens a new undo step.
  void drag_begin();
  // The drag ends: unless detached or nothing was committed during it, the
  // next edit opens a new undo step.
  void drag_end();
  // Writes the client's configuration: while dragging as a keyframe of its
  // own, otherwise through send_configure_change (end_step: as an undo step
  // of its own).  False when detached (nothing was written).
  bool commit_edit(bool end_step);

  PluginClient* edit_client;
  int detached = 0;
  int dragging = 0;
  int drag_fresh = 0;
};

}  // namespace pk
