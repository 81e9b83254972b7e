// Runs the command-line host in this process, for the command-line tests.
#pragma once

#include "cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs `nrvhost ARGS...` and returns its exit status.  With out, what it
// printed on standard output is caught and left in *out; without, it prints
// as it would.
inline int run_nrvhost(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), "nrvhost");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (out) testing::internal::CaptureStdout();
  const int status = nrvhost_main((int)args.size(), argv.data());
  if (out) *out = testing::internal::GetCapturedStdout();
  return status;
}
