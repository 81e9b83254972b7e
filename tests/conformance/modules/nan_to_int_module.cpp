// Brightens 8-bit pictures by its level, turned into a whole step before it
// is held to the byte range.
#include "badmodule.h"

namespace {
class NanToInt : public BadMain {
 public:
  using BadMain::BadMain;
  const char* plugin_title() override { return "Level to int"; }
  int process_buffer(VFrame* frame, int64 position, double frame_rate) override {
    load_configuration();
    read_frame(frame, 0, position, frame_rate);
    if (KT_CModels::calculate_max(frame->get_color_model()) != 255) return 0;
    int step = (int)(config.level * 100.0f);
    if (step < 0) step = 0;
    if (step > 255) step = 255;
    const long bytes = (long)frame->get_w() * frame->get_pixel_size();
    for (int y = 0; y < frame->get_h(); y++) {
      unsigned char* row = frame->get_row(y);
      for (long x = 0; x < bytes; x++) row[x] = (unsigned char)std::min(255, row[x] + step);
    }
    return 0;
  }
};
}  // namespace

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new NanToInt(server); }
