/*
 * Measures the mean of the track's first samples when the first buffer is processed, keeps it in
 * offset, and subtracts it from that buffer and the later ones.
 */
#include "biasremover.h"

#include "samples.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new BiasRemover(server); }

BiasRemover::BiasRemover(PluginServer* server)
    : PluginAClient(server), need_estimate(1), reference(nullptr), offset(0.0) {}

BiasRemover::~BiasRemover() { delete reference; }

int BiasRemover::is_realtime() { return 1; }
const char* BiasRemover::plugin_title() { return "DC Offset"; }

int BiasRemover::process_buffer(int64 size, Samples* buffer, int64 start_position,
                                int sample_rate) {
  load_configuration();
  if (need_estimate) {
    if (!reference) reference = new Samples(reference_size);
    // Backwards the read covers the samples below its start, so both
    // directions see the track's first samples.
    const int64 start = get_direction() == 1 ? reference_size : 0;
    read_samples(reference, 0, sample_rate, start, reference_size);
    const double* r = reference->get_data();
    double sum = 0;
    for (int i = 0; i < reference_size; i++) sum += r[i];
    // The divisor stays 65536 even for a shorter track: 1000 samples of 0.25 give 250 / 65536,
    // about 0.0038.
    offset = sum / reference_size;
    // Nothing here sets it again, so a later seek or change of direction keeps the same offset.
    need_estimate = 0;
  }
  read_samples(buffer, 0, sample_rate, start_position, size);
  double* d = buffer->get_data();
  for (int64 i = 0; i < size; i++) d[i] -= offset;
  return 0;
}
