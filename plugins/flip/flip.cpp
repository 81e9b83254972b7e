#include "flip.h"

#include "colormodels.h"
#include "filexml.h"
#include "flipwindow.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "vframe.h"

#include <algorithm>
#include <cstring>

// -- configuration ------------------------------------------------------------

FlipConfig::FlipConfig() : flip_horizontal(0), flip_vertical(0) {}

void FlipConfig::copy_from(FlipConfig& that) {
  flip_horizontal = that.flip_horizontal;
  flip_vertical = that.flip_vertical;
}

int FlipConfig::equivalent(FlipConfig& that) {
  return flip_horizontal == that.flip_horizontal && flip_vertical == that.flip_vertical;
}

void FlipConfig::interpolate(FlipConfig& prev, FlipConfig& next, int64 prev_position,
                             int64 next_position, int64 current_position) {
  (void)next, (void)prev_position, (void)next_position, (void)current_position;
  copy_from(prev);
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new FlipMain(server); }

FlipMain::FlipMain(PluginServer* server) : PluginVClient(server) {}

FlipMain::~FlipMain() {}

int FlipMain::is_realtime() { return 1; }

const char* FlipMain::plugin_title() { return "Flip"; }

PluginClientWindow* FlipMain::new_window() { return new FlipWindow(this); }

int FlipMain::load_configuration() { return load_interpolated_configuration(this, config); }

void FlipMain::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  FlipWindow* window = static_cast<FlipWindow*>(thread->window);
  window->lock_window();
  window->flip_vertical->update(config.flip_vertical, 1);
  window->flip_horizontal->update(config.flip_horizontal, 1);
  window->unlock_window();
}

void FlipMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("FLIP");
  output.append_tag();
  if (config.flip_vertical) {
    output.tag.set_title("VERTICAL");
    output.append_tag();
    output.tag.set_title("/VERTICAL");
    output.append_tag();
  }
  if (config.flip_horizontal) {
    output.tag.set_title("HORIZONTAL");
    output.append_tag();
    output.tag.set_title("/HORIZONTAL");
    output.append_tag();
  }
  output.tag.set_title("/FLIP");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void FlipMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  config.flip_vertical = 0;
  config.flip_horizontal = 0;
  while (!input.read_tag()) {
    if (input.tag.title_is("VERTICAL")) config.flip_vertical = 1;
    else if (input.tag.title_is("HORIZONTAL")) config.flip_horizontal = 1;
  }
}

int FlipMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  (void)start_position, (void)frame_rate;
  load_configuration();
  read_frame(frame, 0, get_source_position(), get_framerate(), get_use_opengl());
  if (get_use_opengl()) {
    if (config.flip_vertical || config.flip_horizontal) return run_opengl();
    return 0;
  }
  flip_frame(frame, config.flip_vertical != 0, config.flip_horizontal != 0);
  return 0;
}

// The OpenGL path is given no drawing: the frame leaves as read.
int FlipMain::handle_opengl() { return 0; }

// -- kernel -------------------------------------------------------------------

namespace {

template <class M>
void flip_pixels(VFrame* frame, bool vertical, bool horizontal) {
  constexpr size_t P = sizeof(typename M::type) * M::components;
  struct Pixel {
    unsigned char bytes[P];
  };
  const int w = frame->get_w(), h = frame->get_h();
  if (vertical && h >= 2) {
    const size_t span = (size_t)w * P;
    for (int r = 0; r < h / 2; r++) {
      unsigned char* a = frame->get_row(r);
      unsigned char* b = frame->get_row(h - 1 - r);
      std::swap_ranges(a, a + span, b);
    }
  }
  if (horizontal && w >= 2) {
    for (int y = 0; y < h; y++) {
      Pixel* row = reinterpret_cast<Pixel*>(frame->get_row(y));
      std::reverse(row, row + w);
    }
  }
}

}  // namespace

bool flip_frame(VFrame* frame, bool vertical, bool horizontal) {
  if (!frame || frame->get_w() <= 0 || frame->get_h() <= 0) return false;
  return cmodel_dispatch<ModelSet::Standard>(frame->get_color_model(), [&](auto model) {
    flip_pixels<decltype(model)>(frame, vertical, horizontal);
  });
}
