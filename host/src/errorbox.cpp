#include "errorbox.h"

#include "dialog.h"

#include <mutex>

namespace {
std::mutex record_lock;
std::vector<ErrorBox::Shown>& record() {
  static std::vector<ErrorBox::Shown> r;
  return r;
}
}  // namespace

ErrorBox::ErrorBox(const char* title, int x, int y, int w, int h)
    : KT_Window(title, x, y, kt_xs(w), kt_ys(h), kt_xs(w), kt_ys(h), 0) {}

ErrorBox::~ErrorBox() {}

int ErrorBox::create_objects(const char* text) {
  message = text ? text : "";
  lock_window("ErrorBox::create_objects");
  add_subwindow(new KT_Title(kt_xs(10), kt_ys(10), message.c_str()));
  add_subwindow(new KT_OKButton(this));
  show_window(1);
  unlock_window();
  std::lock_guard<std::mutex> hold(record_lock);
  // Bounded: a long run of boxes keeps only the latest ones.
  if (record().size() >= 4096) record().erase(record().begin(), record().begin() + 2048);
  record().push_back({get_title(), message});
  return 0;
}

std::vector<ErrorBox::Shown> ErrorBox::shown() {
  std::lock_guard<std::mutex> hold(record_lock);
  return record();
}

void ErrorBox::clear_shown() {
  std::lock_guard<std::mutex> hold(record_lock);
  record().clear();
}
