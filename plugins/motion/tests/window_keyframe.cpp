// Writes the keyframe file that the motion tracker's window makes when the
// user stabilises horizontally and saves to a tracking file:
//   motion_window_keyframe OUT.xml TRACKING_FILE
#include "motion.h"
#include "motionwindow.h"

#include "keyframe.h"
#include "pluginserver.h"
#include "testhost.h"

#include <cstdio>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s OUT.xml TRACKING_FILE\n", argv[0]);
    return 2;
  }
  TestHost th;
  auto* client = static_cast<MotionMain*>(th.create(new_plugin));
  client->load_configuration();
  auto* w = static_cast<MotionWindow*>(th.open_window());
  w->track_previous->user_toggle();
  w->track_direction->user_select("Horizontal only");
  w->action_type->user_select("Stabilize Subpixel");
  w->tracking_type->user_select("Save coords to tracking file");
  w->tracking_file->user_type(argv[2]);
  w->return_speed->user_turn(0);
  if (w->rotate->get_value()) w->rotate->user_toggle();
  if (w->vectors->get_value()) w->vectors->user_toggle();
  FILE* out = fopen(argv[1], "w");
  if (!out) return 1;
  fprintf(out, "<KEYFRAME POSITION=\"0\">%s</KEYFRAME>\n", th.get_server()->get_default_keyframe()->get_data());
  return fclose(out) == 0 ? 0 : 1;
}
