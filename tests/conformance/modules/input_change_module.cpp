// Inverts 8-bit pictures in the push form, working in its input frame and
// copying the result to the output.
#include "badmodule.h"

namespace {
class InputChange : public BadMain {
 public:
  using BadMain::BadMain;
  const char* plugin_title() override { return "Works in its input"; }
  int process_realtime(VFrame* input, VFrame* output) override {
    load_configuration();
    if (KT_CModels::calculate_max(input->get_color_model()) == 255) {
      const long bytes = (long)input->get_w() * input->get_pixel_size();
      for (int y = 0; y < input->get_h(); y++) {
        unsigned char* row = input->get_row(y);
        for (long x = 0; x < bytes; x++) row[x] = 255 - row[x];
      }
    }
    if (output != input) output->copy_from(input);
    return 0;
  }
};
}  // namespace

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new InputChange(server); }
