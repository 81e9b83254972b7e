// What the modules built to show the suite's failures have in common: a video
// effect with one level that its keyframe text holds as LEVEL, read and
// written like every plug-in's.  Each module gets one thing wrong.
#pragma once

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "pluginclient.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>

struct BadConfig {
  float level = 0.25f;
  void copy_from(BadConfig& that) { level = that.level; }
  int equivalent(BadConfig& that) { return std::fabs(level - that.level) < 0.001f; }
  void interpolate(BadConfig& prev, BadConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position) {
    const double span = (double)(next_position - prev_position);
    level = (float)(prev.level * ((next_position - current_position) / span) +
                    next.level * ((current_position - prev_position) / span));
  }
};

class BadMain : public PluginVClient {
 public:
  explicit BadMain(PluginServer* server) : PluginVClient(server) {}
  int is_realtime() override { return 1; }
  int load_configuration() override { return load_interpolated_configuration(this, config); }
  void save_data(KeyFrame* keyframe) override {
    FileXML output(1);
    output.set_shared_output(keyframe->xbuf);
    output.tag.set_title("BADMODULE");
    output.tag.set_property("LEVEL", config.level);
    output.append_tag();
    output.tag.set_title("/BADMODULE");
    output.append_tag();
    output.terminate_string();
  }
  void read_data(KeyFrame* keyframe) override {
    FileXML input(1);
    input.set_shared_input(keyframe->xbuf);
    while (!input.read_tag())
      if (input.tag.title_is("BADMODULE")) config.level = input.tag.get_property("LEVEL", config.level);
  }
  BadConfig config;
};
