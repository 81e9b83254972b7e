// Ramp fill: every sample of the effect's range becomes a point of the
// straight line from the sample before the range to the range's last
// sample.  The two boundary samples are read when a pass enters the range
// at one of its ends.
#pragma once

#include "pluginclient.h"

class RampFillEffect : public PluginAClient {
 public:
  explicit RampFillEffect(PluginServer* server);
  ~RampFillEffect() override;
  int is_realtime() override;
  const char* plugin_title() override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  static constexpr int64 boundary_read_length = 4096;

  Samples* entry_samples = nullptr;
  Samples* exit_samples = nullptr;
  double entry_value = 0, exit_value = 0;
  int64 entry_position = 0, exit_position = 0;
  // Whether the boundary samples have been read at all.
  int latched = 0;

 private:
  void latch(int direction, int64 range_start, int64 range_end, int sample_rate);
  // The line through the two latched points at a position.
  double line_at(int64 position) const;
};
