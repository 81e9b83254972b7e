#include "dialog.h"

namespace {
int cursor_x = 640, cursor_y = 400;
std::function<void(KT_Window*)>& hook() {
  static std::function<void(KT_Window*)> h;
  return h;
}
}  // namespace

KT_DisplayInfo::KT_DisplayInfo(const char*, int) {}
int KT_DisplayInfo::get_abs_cursor_x() { return cursor_x; }
int KT_DisplayInfo::get_abs_cursor_y() { return cursor_y; }
void KT_DisplayInfo::set_abs_cursor(int x, int y) { cursor_x = x, cursor_y = y; }

void kt_set_dialog_hook(std::function<void(KT_Window*)> h) { hook() = std::move(h); }

int KT_Window::run_window() {
  done_result = -1;
  show_window(1);
  if (hook()) hook()(this);
  if (done_result < 0) done_result = 0;
  return done_result;
}

static void end_dialog(KT_WindowBase* w, int result) {
  if (auto* top = dynamic_cast<KT_Window*>(w->get_top_level())) top->set_done(result);
}

KT_OKButton::KT_OKButton(KT_WindowBase* window)
    : KT_Button(10, window ? window->get_h() - 40 : 0, 80, nullptr) {}
int KT_OKButton::calculate_h() { return 24; }
int KT_OKButton::handle_event() {
  end_dialog(this, 0);
  return 1;
}

KT_CancelButton::KT_CancelButton(KT_WindowBase* window)
    : KT_Button(window ? window->get_w() - 90 : 0, window ? window->get_h() - 40 : 0, 80,
                nullptr) {}
int KT_CancelButton::handle_event() {
  end_dialog(this, 1);
  return 1;
}
