/*
 * Sends a panel's edits to the host by one of two routes: a commit made during a drag is written
 * directly as a keyframe, while other commits go through send_configure_change. drag_begin sets
 * drag_fresh, the first commit of the drag clears it, and drag_end reads it to tell whether there
 * is a step to close.
 */
#include "paneledits.h"

#include "keyframe.h"
#include "language.h"
#include "mwindow.h"
#include "pluginclient.h"
#include "pluginserver.h"

#include <cstdint>

namespace pk {

namespace {
MainUndo* undo_of(PluginClient* client) {
  PluginServer* server = client ? client->server : nullptr;
  MWindow* mwindow = server ? server->mwindow : nullptr;
  return mwindow ? mwindow->undo : nullptr;
}
}  // namespace

void PanelEdits::drag_begin() {
  dragging = 1;
  drag_fresh = 1;
}

void PanelEdits::drag_end() {
  dragging = 0;
  if (detached || drag_fresh) return;
  if (MainUndo* undo = undo_of(edit_client)) undo->reset_creators();
}

bool PanelEdits::commit_edit(bool end_step) {
  if (detached || !edit_client || !edit_client->server) return false;
  PluginServer* server = edit_client->server;
  MainUndo* undo = undo_of(edit_client);
  if (!dragging) {
    if (end_step && undo) undo->reset_creators();
    edit_client->send_configure_change();
    return true;
  }
  const char* description = _("tweek");
  if (undo) {
    // Later commits of the drag skip this, since a reset on each of them would split the drag into
    // several undo steps.
    if (drag_fresh) undo->reset_creators();
    undo->update_undo_before(description, edit_client, INT64_MAX);
  }
  // The effect on its track, in the project's edit list.
  EDL* edl = server->mwindow ? server->mwindow->edl : nullptr;
  Plugin* plugin = edl && edl->tracks ? edl->tracks->plugin_exists(server->plugin_id) : nullptr;
  {
    KeyFrame keyframe(edl, plugin ? plugin->keyframes : nullptr);
    edit_client->save_data(&keyframe);
    server->apply_keyframe(plugin, &keyframe);
    if (undo) undo->update_undo_after(description, 2, 1);
    server->sync_parameters();
  }
  drag_fresh = 0;
  return true;
}

}  // namespace pk
