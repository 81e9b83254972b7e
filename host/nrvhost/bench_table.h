// nrvhost bench --all: one table of every plug-in found, each under a setting
// in which it does real work, against the plain copy of the same data.
#pragma once

#include "cli_common.h"

#include <sched.h>

namespace nrvcli {

// The setting a plug-in is timed with in the table: parameters set by name
// (for plug-ins that describe them) or one keyframe's text, and the words
// printed for it.  A setting with a pan gives the plug-in a moving clip: the
// frame read at position p is the picture moved by p times (pan_x, pan_y)
// pixels, edges repeated (trackers have motion to measure); otherwise every
// position reads the picture itself.
struct BenchSetting {
  const char* plugin;
  const char* shown;
  std::vector<Setting> sets;
  const char* keyframe;
  int pan_x = 0, pan_y = 0;
};
// The settings a plug-in is timed with, one row each; one null entry (its
// defaults) for a plug-in without settings of its own.
std::vector<const BenchSetting*> bench_settings_for(const std::string& name);

// Holds the calling thread to the first `count` processors it may run on
// while it lives.  Threads started meanwhile (a plug-in's worker pool is made
// on its first frame) inherit the set, so "one thread" means one processor
// for the whole pool, as the render thread of a one-processor project gets.
class ProcessorLimit {
 public:
  explicit ProcessorLimit(int count);
  ~ProcessorLimit();
  ProcessorLimit(const ProcessorLimit&) = delete;
  ProcessorLimit& operator=(const ProcessorLimit&) = delete;

 private:
  cpu_set_t before;
  bool held = false;
};

// bench --all [--frames N] [--seconds S] [--limit L] [--runs K] [--only NAME,NAME...]
int cmd_bench_all(const Args& args);

}  // namespace nrvcli
