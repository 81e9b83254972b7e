// Writes the keyframe file that the QX tracker's window makes when the user
// stabilises horizontally and saves the per-frame files:
//   motion_qx_window_keyframe OUT.xml
#include "motion-qx.h"
#include "motionwindow-qx.h"

#include "keyframe.h"
#include "pluginserver.h"
#include "testhost.h"

#include <cstdio>

// Drives the tracker's window through a fixed series of user actions and writes the server's
// resulting default keyframe to the file named on the command line. It exits with 2 on wrong usage
// and 1 when the file cannot be written.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT.xml\n", argv[0]);
    return 2;
  }
  TestHost th;
  auto* client = static_cast<MotionQXMain*>(th.create(new_plugin));
  client->load_configuration();
  auto* w = static_cast<MotionQXWindow*>(th.open_window());
  w->track_previous->user_toggle();
  w->track_direction->user_select("Horizontal only");
  w->action_type->user_select("Stabilize Subpixel");
  w->tracking_type->user_select("Save coords to /tmp");
  w->return_speed->user_turn(0);
  w->global_block_w->user_turn(20);
  w->global_block_h->user_turn(20);
  // user_toggle() flips the box, so it is called only when the box is on.
  if (w->rotate->get_value()) w->rotate->user_toggle();
  if (w->vectors->get_value()) w->vectors->user_toggle();
  FILE* out = fopen(argv[1], "w");
  if (!out) return 1;
  fprintf(out, "<KEYFRAME POSITION=\"0\">%s</KEYFRAME>\n", th.get_server()->get_default_keyframe()->get_data());
  // Buffered text may reach the disk only now, so the result of closing decides about success.
  return fclose(out) == 0 ? 0 : 1;
}
