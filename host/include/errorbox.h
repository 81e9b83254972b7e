// A modal box with a message and an OK button, as plug-ins show their
// errors.  Every box shown is recorded (title and message) for tests.
#pragma once

#include "nrv_api.h"
#include "toolkit.h"

#include <string>
#include <vector>

class NRV_API ErrorBox : public KT_Window {
 public:
  ErrorBox(const char* title, int x, int y, int w = 400, int h = 120);
  ~ErrorBox() override;
  using KT_Window::create_objects;
  // Adds the message and the OK button; the box is recorded.
  int create_objects(const char* message);
  const char* get_message() const { return message.c_str(); }

  struct Shown {
    std::string title, message;
  };
  // The boxes shown in the process, oldest first; `clear_shown` empties it.
  static std::vector<Shown> shown();
  static void clear_shown();

 private:
  std::string message;
};
