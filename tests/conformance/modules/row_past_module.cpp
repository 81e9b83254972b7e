// Inverts 8-bit pictures, with a loop that runs one row too far.
#include "badmodule.h"

namespace {
class RowPast : public BadMain {
 public:
  using BadMain::BadMain;
  const char* plugin_title() override { return "Row past the frame"; }
  int process_buffer(VFrame* frame, int64 position, double frame_rate) override {
    load_configuration();
    // Fills the frame that is then inverted in place, so the read has to come first.
    read_frame(frame, 0, position, frame_rate);
    // Pictures with another component maximum go out as read, because the inversion works on
    // single bytes.
    if (KT_CModels::calculate_max(frame->get_color_model()) != 255) return 0;
    const long bytes = (long)frame->get_w() * frame->get_pixel_size();
    for (int y = 0; y <= frame->get_h(); y++) {
      unsigned char* row = frame->get_data() + (long)y * frame->get_bytes_per_line();
      // Treats all bytes of a pixel alike, alpha included where there is one: 200 becomes 55.
      for (long x = 0; x < bytes; x++) row[x] = 255 - row[x];
    }
    return 0;
  }
};
}  // namespace

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new RowPast(server); }
