// The editor's error box: a plug-in shows a message to the user.
//
// Here every message is recorded (the latest `record_limit`, for tests) and,
// when `print` is set (nrvhost sets it), written to standard error as one
// line: its line breaks become spaces and a trailing one is dropped.
#pragma once

#include "nrv_api.h"
#include <string>
#include <vector>

class NRV_API MainError {
 public:
  static void show_error(const char* message);
  // The messages shown so far, oldest first.
  static std::vector<std::string> messages();
  static void clear();
  static bool print;
  static const size_t record_limit = 1024;
};
