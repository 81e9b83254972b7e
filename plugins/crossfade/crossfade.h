// The audio transition: the outgoing edit fades out while the incoming one
// fades in, along straight lines whose gains sum to one.
#pragma once

#include "pluginclient.h"

class CrossfadeMain : public PluginAClient {
 public:
  explicit CrossfadeMain(PluginServer* server);
  ~CrossfadeMain() override;
  int uses_gui() override;
  int is_transition() override;
  const char* plugin_title() override;
  // first: the outgoing edit's samples, second: the incoming edit's; the
  // result replaces second.
  int process_realtime(int64 size, Samples* first, Samples* second) override;
};
