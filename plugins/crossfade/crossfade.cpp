#include "crossfade.h"

#include "samples.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new CrossfadeMain(server); }

CrossfadeMain::CrossfadeMain(PluginServer* server) : PluginAClient(server) {}
CrossfadeMain::~CrossfadeMain() {}

int CrossfadeMain::uses_gui() { return 0; }
int CrossfadeMain::is_transition() { return 1; }
const char* CrossfadeMain::plugin_title() { return "Crossfade"; }

int CrossfadeMain::process_realtime(int64 size, Samples* first, Samples* second) {
  const double position = (double)get_source_position();
  const double length = (double)get_total_len();
  // A transition shorter than one sample has nothing to fade: the incoming
  // edit plays as it is.
  if (!(length >= 1) || size <= 0) return 0;
  const double start = position / length;
  const double step = 1.0 / length;
  double* in = second->get_data();
  const double* out = first->get_data();
  for (int64 i = 0; i < size; i++) {
    double g = (double)i * step + start;
    // Past either end of the transition one edit plays alone.
    if (!(g >= 0)) g = 0;
    if (g > 1) g = 1;
    in[i] = (1 - g) * out[i] + g * in[i];
  }
  return 0;
}
