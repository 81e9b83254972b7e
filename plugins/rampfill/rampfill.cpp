#include "rampfill.h"

#include "samples.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new RampFillEffect(server); }

RampFillEffect::RampFillEffect(PluginServer* server) : PluginAClient(server) {}

RampFillEffect::~RampFillEffect() {
  delete entry_samples;
  delete exit_samples;
}

int RampFillEffect::is_realtime() { return 1; }
const char* RampFillEffect::plugin_title() { return "Interpolate"; }

void RampFillEffect::latch(int direction, int64 range_start, int64 range_end, int sample_rate) {
  const int64 n = boundary_read_length;
  if (!direction) {
    // Forward the pass enters at the start: the sample before the range and
    // the range's last sample end the two reads.
    entry_position = range_start;
    exit_position = range_end;
    read_samples(entry_samples, 0, sample_rate, entry_position - n, n);
    entry_value = entry_samples->get_data()[n - 1];
    read_samples(exit_samples, 0, sample_rate, exit_position - n, n);
    exit_value = exit_samples->get_data()[n - 1];
  } else {
    // In reverse a read from a position plays the sample before it first.
    entry_position = range_end;
    exit_position = range_start;
    read_samples(entry_samples, 0, sample_rate, entry_position, n);
    entry_value = entry_samples->get_data()[0];
    read_samples(exit_samples, 0, sample_rate, exit_position, n);
    exit_value = exit_samples->get_data()[0];
  }
  latched = 1;
}

double RampFillEffect::line_at(int64 position) const {
  const double span = (double)((__int128)exit_position - entry_position);
  // A range of no length is its entry sample.
  if (span == 0) return entry_value;
  const double t = (double)((__int128)position - entry_position) / span;
  return (1 - t) * entry_value + t * exit_value;
}

int RampFillEffect::process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) {
  if (!entry_samples) entry_samples = new Samples(boundary_read_length);
  if (!exit_samples) exit_samples = new Samples(boundary_read_length);
  const int64 range_start = get_source_start();
  const int64 range_end = (int64)((unsigned long long)range_start + (unsigned long long)get_total_len());
  const int direction = get_direction();
  const int64 at = get_source_position();
  // A pass that begins inside the range before any pass entered it reads
  // the boundaries now.
  if (!latched || at == (direction ? range_end : range_start))
    latch(direction, range_start, range_end, sample_rate);
  double* out = buffer->get_data();
  // The sample at position x is the line at x in either direction; in
  // reverse the buffer plays start_position - 1 downwards.
  for (int64 k = 0; k < size; k++) {
    const int64 x = direction ? (int64)((unsigned long long)start_position - 1 - k)
                              : (int64)((unsigned long long)start_position + k);
    out[k] = line_at(x);
  }
  return 0;
}
