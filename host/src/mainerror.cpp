/*
 * Keeps the latest error messages in memory and, when print is set, also writes each to stderr on
 * one line. One mutex guards the record, whose oldest message makes way once record_limit is
 * reached.
 */
#include "mainerror.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex lock;
std::vector<std::string>& record() {
  // Built on first use, so an error can be recorded while other globals are still being
  // constructed.
  static std::vector<std::string> messages;
  return messages;
}
}  // namespace

bool MainError::print = false;

void MainError::show_error(const char* message) {
  std::string text = message ? message : "";
  std::lock_guard<std::mutex> hold(lock);
  auto& messages = record();
  if (messages.size() >= record_limit) messages.erase(messages.begin());
  messages.push_back(text);
  // The record already holds the message unchanged; the flattening is for the printed line, where
  // "a\nb\n" comes out as "a b".
  if (print) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    fprintf(stderr, "%s\n", text.c_str());
  }
}

std::vector<std::string> MainError::messages() {
  std::lock_guard<std::mutex> hold(lock);
  return record();
}

void MainError::clear() {
  std::lock_guard<std::mutex> hold(lock);
  record().clear();
}
