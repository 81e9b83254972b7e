// Phase flip: inverts the polarity of the track.
#pragma once

#include "pluginclient.h"

class PhaseFlipEffect : public PluginAClient {
 public:
  explicit PhaseFlipEffect(PluginServer* server);
  ~PhaseFlipEffect() override;
  int is_realtime() override;
  const char* plugin_title() override;
  int process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) override;
};
