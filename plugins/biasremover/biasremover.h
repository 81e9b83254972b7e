// Bias remover: estimates the track's constant offset once, from its first
// 65536 samples, and subtracts it from every sample.
#pragma once

#include "pluginclient.h"

class BiasRemover : public PluginAClient {
 public:
  // Samples the offset is estimated from.
  static constexpr int reference_size = 65536;

  explicit BiasRemover(PluginServer* server);
  ~BiasRemover() override;
  int is_realtime() override;
  const char* plugin_title() override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  int need_estimate;
  Samples* reference;
  double offset;
};
