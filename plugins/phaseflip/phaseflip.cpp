/*
 * Negates each audio sample, which turns the waveform upside down. No state is kept between calls,
 * and each sample is read before its own index is written, so input and output may be the same
 * buffer.
 */
#include "phaseflip.h"

#include "samples.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new PhaseFlipEffect(server);
}

PhaseFlipEffect::PhaseFlipEffect(PluginServer* server) : PluginAClient(server) {}
PhaseFlipEffect::~PhaseFlipEffect() {}

int PhaseFlipEffect::is_realtime() { return 1; }
const char* PhaseFlipEffect::plugin_title() { return "Invert Audio"; }

int PhaseFlipEffect::process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) {
  const double* in = input_ptr->get_data();
  double* out = output_ptr->get_data();
  // Negation flips the sign bit alone: 0.0 becomes -0.0.
  for (int64 i = 0; i < size; i++) out[i] = -in[i];
  return 0;
}
