// A multichannel plug-in file built for the clip tests only: the output of
// track 1 gets, in row 0 (first component), the number of buffers of the
// call (x = 0) and the number carried by the first component of each
// track's frame at the position (x = 1, 2, ...).  The rest of the frame is
// track 1's.
#include "pluginclient.h"

namespace {

class TracksMain : public PluginVClient {
 public:
  explicit TracksMain(PluginServer* server) : PluginVClient(server) {}
  int is_realtime() override { return 1; }
  int is_multichannel() override { return 1; }
  const char* plugin_title() override { return "Tracks"; }
  int process_buffer(VFrame** frames, int64 position, double rate) override {
    const int n = get_total_buffers();
    for (int i = 0; i < n; i++) read_frame(frames[i], i, position, rate, 0);
    unsigned char numbers[16];
    for (int i = 0; i < n && i < 16; i++) numbers[i] = frames[i]->get_row(0)[0];
    unsigned char* row = frames[0]->get_row(0);
    const int c = KT_CModels::components(frames[0]->get_color_model());
    row[0] = (unsigned char)n;
    for (int i = 0; i < n && i < 16 && (i + 1) < frames[0]->get_w(); i++) row[(i + 1) * c] = numbers[i];
    return 0;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PluginClient* new_plugin(PluginServer* server) {
  return new TracksMain(server);
}
