#include "qtapplication.h"

#include <QApplication>
#include <QThread>

#include <cstdlib>
#include <string>
#include <unistd.h>

QApplication* QtApplication::start() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
  if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Without a session (as in tests and on build machines) Qt wants a private
  // runtime directory and complains when there is none: make one.
  if (!getenv("XDG_RUNTIME_DIR")) {
    const char* tmp = getenv("TMPDIR");
    static std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/nrv-runtime-XXXXXX";
    if (mkdtemp(dir.data())) {
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
      atexit([] { rmdir(dir.c_str()); });
    }
  }
  // QApplication keeps references to its arguments for its whole life.
  static int argc = 1;
  static char name[] = "nrvhost";
  static char* argv[] = {name, nullptr};
  return new QApplication(argc, argv);
}

bool QtApplication::is_gui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

QObject* QtApplication::get() { return QCoreApplication::instance(); }

void QtApplication::process_events() {
  if (!is_gui_thread()) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Objects handed to deleteLater go too, as when control returns to the
  // event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
