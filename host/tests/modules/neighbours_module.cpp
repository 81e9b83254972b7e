// A plug-in file built for the clip tests only: it reads its own position
// and the two before it and writes into the output frame what it got, so a
// test sees which frames of the track reached which call.
//
// Frames of the test clips carry their frame number in the first component
// of every pixel.  Row 0 of the output, first component (the rest of the
// frame is the frame at the position):
//   x = 0, 1, 2   the number carried by the frame read at position, position
//                 - 1 and position - 2
//   x = 3, 4, 5   what those three reads returned (0, or 2 for an edge frame
//                 held)
//   x = 6         the keyframed VALUE at the position, rounded
//   x = 7         the position itself (modulo 256)
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "pluginclient.h"

#include <cmath>

namespace {

struct NeighboursConfig {
  double value = 0;
  void copy_from(NeighboursConfig& that) { value = that.value; }
  int equivalent(NeighboursConfig& that) { return std::fabs(value - that.value) < 0.001; }
  void interpolate(NeighboursConfig& prev, NeighboursConfig& next, int64 prev_position,
                   int64 next_position, int64 current) {
    const double span = (double)(next_position - prev_position);
    value = prev.value * (next_position - current) / span + next.value * (current - prev_position) / span;
  }
};

class NeighboursMain : public PluginVClient {
 public:
  explicit NeighboursMain(PluginServer* server) : PluginVClient(server) {}
  ~NeighboursMain() override { delete before; }
  int is_realtime() override { return 1; }
  const char* plugin_title() override { return "Neighbours"; }
  int load_configuration() override { return load_interpolated_configuration(this, config); }
  void save_data(KeyFrame* keyframe) override {
    FileXML output(1);
    output.set_shared_output(keyframe->xbuf);
    output.tag.set_title("NEIGHBOURS");
    output.tag.set_property("VALUE", config.value);
    output.append_tag();
    output.tag.set_title("/NEIGHBOURS");
    output.append_tag();
    output.terminate_string();
  }
  void read_data(KeyFrame* keyframe) override {
    FileXML input(1);
    input.set_shared_input(keyframe->xbuf);
    if (!input.read_tag() && input.tag.title_is("NEIGHBOURS"))
      config.value = input.tag.get_property("VALUE", config.value);
  }

  int process_buffer(VFrame* frame, int64 position, double rate) override {
    load_configuration();
    VFrame::get_temp(before, frame->get_w(), frame->get_h(), frame->get_color_model());
    int numbers[3], results[3];
    for (int k = 2; k >= 0; k--) {
      VFrame* into = k == 0 ? frame : before;
      results[k] = read_frame(into, 0, position - k, rate, 0);
      numbers[k] = (int)first_component(into);
    }
    for (int k = 0; k < 3; k++) {
      put(frame, k, numbers[k]);
      put(frame, 3 + k, results[k]);
    }
    put(frame, 6, (int)std::lround(config.value));
    put(frame, 7, (int)(position & 255));
    return 0;
  }

 private:
  static double first_component(VFrame* f) {
    const int model = f->get_color_model();
    const int max = KT_CModels::calculate_max(model);
    double v;
    if (KT_CModels::is_float(model))
      v = ((float*)f->get_row(0))[0] * 255.0;
    else if (max == 0xffff)
      v = ((uint16_t*)f->get_row(0))[0] / 257.0;
    else
      v = f->get_row(0)[0];
    return std::round(v);
  }
  static void put(VFrame* f, int x, int value) {
    if (x >= f->get_w()) return;
    const int model = f->get_color_model();
    const int n = KT_CModels::components(model);
    if (KT_CModels::is_float(model))
      ((float*)f->get_row(0))[x * n] = value / 255.0f;
    else if (KT_CModels::calculate_max(model) == 0xffff)
      ((uint16_t*)f->get_row(0))[x * n] = (uint16_t)(value * 257);
    else
      f->get_row(0)[x * n] = (unsigned char)value;
  }
  NeighboursConfig config;
  VFrame* before = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PluginClient* new_plugin(PluginServer* server) {
  return new NeighboursMain(server);
}
