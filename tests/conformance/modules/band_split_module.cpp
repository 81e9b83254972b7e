// Inverts 8-bit pictures in one band of rows per processor, with a split that
// leaves the rows of the remainder untouched.
#include "badmodule.h"

namespace {
class BandSplit : public BadMain {
 public:
  using BadMain::BadMain;
  const char* plugin_title() override { return "Uneven bands"; }
  int process_buffer(VFrame* frame, int64 position, double frame_rate) override {
    load_configuration();
    read_frame(frame, 0, position, frame_rate);
    if (KT_CModels::calculate_max(frame->get_color_model()) != 255) return 0;
    const long bytes = (long)frame->get_w() * frame->get_pixel_size();
    const int packages = get_project_smp() + 1;
    const int band = frame->get_h() / packages;
    for (int i = 0; i < packages; i++)
      for (int y = i * band; y < (i + 1) * band; y++) {
        unsigned char* row = frame->get_row(y);
        for (long x = 0; x < bytes; x++) row[x] = 255 - row[x];
      }
    return 0;
  }
};
}  // namespace

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new BandSplit(server); }
