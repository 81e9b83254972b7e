#include "dragcheckbox.h"
#include "mwindow.h"
#include "vframe.h"

#include <algorithm>
#include <atomic>

namespace {
int read_flag(int* flag) { return flag ? std::atomic_ref<int>(*flag).load() : 0; }
}  // namespace

DragCheckBox::DragCheckBox(MWindow* mwindow, int x, int y, const char* caption, int* drag,
                           float drag_x, float drag_y, float drag_w, float drag_h)
    : KT_CheckBox(x, y, read_flag(drag), caption),
      mwindow(mwindow),
      drag(drag),
      drag_x(drag_x),
      drag_y(drag_y),
      drag_w(drag_w),
      drag_h(drag_h),
      grab(std::make_unique<NativeGrab>(mwindow)) {
  grab->owner_name = caption ? caption : "";
  // The box leaves canvas events to the compositor; the host moves the box
  // itself and reports through update_gui.
  grab->on_event = [](XEvent*) { return 0; };
  grab->on_lost = [this](const std::string&) { lost(); };
}

DragCheckBox::~DragCheckBox() = default;

void DragCheckBox::write_drag(int value) {
  if (drag) std::atomic_ref<int>(*drag).store(value);
}

int DragCheckBox::handle_event() {
  write_drag(get_value());
  if (get_value()) {
    if (drag_activate()) {
      update(0);
      write_drag(0);
    }
  } else {
    drag_deactivate();
  }
  return 1;
}

Track* DragCheckBox::get_drag_track() { return nullptr; }
int64 DragCheckBox::get_drag_position() { return 0; }
void DragCheckBox::update_gui() {}

int DragCheckBox::drag_activate() {
  CWindowGUI* gui = mwindow ? mwindow->cwindow_gui : nullptr;
  if (!gui || gui->grab_refused) return 1;
  NativeGrab* holder = gui->get_grab();
  if (holder && holder != grab.get()) return 1;
  return grab->start() ? 0 : 1;
}

void DragCheckBox::drag_deactivate() { grab->stop(); }

int DragCheckBox::is_dragging() const { return grab->is_active(); }

void DragCheckBox::lost() {
  update(0);
  write_drag(0);
}

void DragCheckBox::user_drag(float x, float y, float w, float h) {
  drag_x = x, drag_y = y, drag_w = w, drag_h = h;
  update_gui();
}

void DragCheckBox::draw_boundary(VFrame* frame, int x, int y, int w, int h) {
  if (!frame || w <= 0 || h <= 0) return;
  // The corners in 64 bits, then held just outside the frame: the lines
  // are clipped there and far corners cost nothing.
  const long long fw = frame->get_w(), fh = frame->get_h();
  auto hold = [](long long v, long long size) { return (float)std::clamp(v, -1LL, size); };
  const float x1 = hold(x, fw), y1 = hold(y, fh);
  const float x2 = hold((long long)x + w - 1, fw), y2 = hold((long long)y + h - 1, fh);
  frame->set_pixel_color(0xffffff, 0xff);
  frame->set_stiple(0);
  // An edge that lies outside the frame is not drawn.
  if (y >= 0 && y < fh) frame->draw_line(x1, y1, x2, y1);
  if ((long long)y + h - 1 >= 0 && (long long)y + h - 1 < fh) frame->draw_line(x1, y2, x2, y2);
  if (x >= 0 && x < fw) frame->draw_line(x1, y1, x1, y2);
  if ((long long)x + w - 1 >= 0 && (long long)x + w - 1 < fw) frame->draw_line(x2, y1, x2, y2);
}
