// The host's Qt side: the application object of the GUI thread, on which
// native panels live and onto which other threads queue their calls.
#pragma once

#include "nrv_api.h"

class QApplication;
class QObject;

class NRV_API QtApplication {
 public:
  // The process's application object.  When there is none it is made on the
  // calling thread, which becomes the GUI thread; without a display the
  // off-screen platform is used.
  static QApplication* start();
  // True on the thread that runs the application object (false when there is
  // no application object).
  static bool is_gui_thread();
  // The object that calls are queued onto:
  //   QMetaObject::invokeMethod(QtApplication::get(), fn, Qt::QueuedConnection)
  // runs fn later on the GUI thread.  Null when there is no application.
  static QObject* get();
  // Runs the events and queued calls that are waiting (GUI thread only).
  static void process_events();
};
