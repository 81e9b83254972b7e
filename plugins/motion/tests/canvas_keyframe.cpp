// Writes the keyframe that motion's native panel makes when the user, with
// "Edit in Compositor" on, drags the block's centre to (X, Y) and its
// bottom-right corner to (X + R, Y + R) on a W x H picture shown at zoom 1,
// and in the panel turns rotation, the vectors and settling off and names
// the tracking file:
//   motion_canvas_keyframe OUT.xml W H X Y R TRACKING_FILE
#include "motion.h"
#include "motionedit.h"
#include "motionpanel.h"

#include "keyframe.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "nativepanel.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

int pointer(CWindowGUI* gui, int type, int x, int y) {
  XEvent e;
  e.type = type, e.x = x, e.y = y;
  e.button = type == XEV_MOTION ? 0 : XEV_LEFT_BUTTON;
  e.state = type == XEV_MOTION ? XEV_BUTTON1_MASK : 0;
  return gui->dispatch_event(&e);
}

int drag(CWindowGUI* gui, int x0, int y0, int x1, int y1) {
  return pointer(gui, XEV_BUTTON_PRESS, x0, y0) && pointer(gui, XEV_MOTION, x1, y1) &&
         pointer(gui, XEV_BUTTON_RELEASE, x1, y1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: %s OUT.xml W H X Y R TRACKING_FILE\n", argv[0]);
    return 2;
  }
  const int w = atoi(argv[2]), h = atoi(argv[3]), x = atoi(argv[4]), y = atoi(argv[5]);
  const int r = atoi(argv[6]);
  unsetenv("NRV_MOTION_LEGACY_WINDOW");
  QtApplication::start();
  TestHost th;
  th.set_output_size(w, h);
  auto* client = static_cast<MotionMain*>(th.create(new_plugin));
  MWindow mwindow;
  Track* track = mwindow.edl->tracks->add_track(25);
  track->track_w = w, track->track_h = h;
  mwindow.attach_plugin(th.get_server(), track, 0, 1000);
  CWindowGUI* gui = mwindow.cwindow_gui;
  gui->output_w = gui->canvas_w = w;
  gui->output_h = gui->canvas_h = h;
  int status = 1;
  {
    NativePanelDialog dialog(client);
    auto* panel = static_cast<MotionPanel*>(dialog.panel());
    if (!panel) return 1;
    panel->edit_box->click();
    if (!panel->grab->is_active()) return 1;
    // The block's centre starts in the middle of the picture.
    if (!drag(gui, w / 2, h / 2, x, y)) return 1;
    MotionEdit::Box block, area;
    panel->edit->track_boxes(0, block, area);
    if (!drag(gui, (int)block.x2, (int)block.y2, x + r, y + r)) return 1;
    for (trackedit::CheckRow& row : panel->check_rows)
      if ((row.name == "rotate" || row.name == "draw_vectors") && row.check->isChecked())
        row.check->click();
    for (trackedit::IntRow& row : panel->int_rows)
      if (row.name == "return_speed") row.spin->setValue(0);
    panel->file_edit->setText(argv[7]);
    emit panel->file_edit->editingFinished();
    FILE* out = fopen(argv[1], "w");
    if (!out) return 1;
    fprintf(out, "<KEYFRAME POSITION=\"0\">%s</KEYFRAME>\n",
            th.get_server()->get_default_keyframe()->get_data());
    status = fclose(out) == 0 ? 0 : 1;
  }
  return status;
}
