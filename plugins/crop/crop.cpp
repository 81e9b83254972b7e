/*
 * Turns six percentages, interpolated between keyframes, into a source and a destination rectangle
 * and draws one onto the other. For each frame process_realtime() refreshes config, gets the frame
 * to read from rectangle_prepare(), computes the rectangles from the output's size and passes both
 * to rectangle_draw(). The same config is carried to and from keyframe text by save_data() and
 * read_data(), and update_gui() reloads it before refreshing the window. Pixels are computed only
 * at drawing time, so stored settings do not depend on the frame size.
 */
#include "crop.h"

#include "cropwin.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>

// -- configuration ------------------------------------------------------------

CropConfig::CropConfig() { reset(0); }

// The constructor relies on the default branch: the fields have no initialisers, so reset(0) gives
// them their first values.
void CropConfig::reset(int which) {
  switch (which) {
    case 1: left = 0; break;
    case 2: top = 0; break;
    case 3: right = 0; break;
    case 4: bottom = 0; break;
    case 5: position_x = 0; break;
    case 6: position_y = 0; break;
    default: left = top = right = bottom = position_x = position_y = 0; break;
  }
}

void CropConfig::copy_from(CropConfig& that) {
  left = that.left;
  top = that.top;
  right = that.right;
  bottom = that.bottom;
  position_x = that.position_x;
  position_y = that.position_y;
}

// Values less than 0.001 percent apart count as equal, so 10 and 10.0005 match.
static bool near(float a, float b) { return (double)std::fabs(a - b) < 0.001; }

int CropConfig::equivalent(CropConfig& that) {
  return near(left, that.left) && near(top, that.top) && near(right, that.right) &&
         near(bottom, that.bottom) && near(position_x, that.position_x) &&
         near(position_y, that.position_y);
}

void CropConfig::interpolate(CropConfig& prev, CropConfig& next, int64 prev_position,
                             int64 next_position, int64 current_position) {
  // All six values share these weights. With 0.25 and 0.75, margins of 10 and 30 blend to 25.
  const KeyframeWeights k = keyframe_weights(prev_position, next_position, current_position);
  auto blend = [&](float a, float b) { return (float)(a * k.prev + b * k.next); };
  left = blend(prev.left, next.left);
  top = blend(prev.top, next.top);
  right = blend(prev.right, next.right);
  bottom = blend(prev.bottom, next.bottom);
  position_x = blend(prev.position_x, next.position_x);
  position_y = blend(prev.position_y, next.position_y);
}

// -- rectangles -----------------------------------------------------------------

RectanglePair crop_rectangles(const CropConfig& c, float w, float h) {
  // Example for w = 200, left 10, right 20, position_x 30: the source is 20 to 160 and the
  // destination 80 to 220. The last 20 pixels fall outside, so the result is 20 to 140 drawn at 80
  // to 200.
  RectanglePair r;
  // One axis: the margins cut, the offset added, a negative near margin
  // acting as 0, the far edge capped at the frame.
  auto axis = [](float near_margin, float far_margin, float offset, float size, float& in1,
                 float& in2, float& out1) {
    in1 = near_margin / 100 * size;
    out1 = offset / 100 * size + in1;
    if (in1 < 0) {
      // Must come before in1 is cleared, as it takes the negative margin back out of the
      // destination and leaves only the offset.
      out1 = out1 - in1;
      in1 = 0;
    }
    in2 = std::min(size, (float)((100 - (double)far_margin) / 100 * size));
  };
  axis(c.left, c.right, c.position_x, w, r.in_x1, r.in_x2, r.out_x1);
  axis(c.top, c.bottom, c.position_y, h, r.in_y1, r.in_y2, r.out_y1);
  // The far edges follow from the source size, so nothing is scaled. They are needed before the
  // clipping below, which moves source and destination edges together.
  r.out_x2 = (r.in_x2 - r.in_x1) + r.out_x1;
  r.out_y2 = (r.in_y2 - r.in_y1) + r.out_y1;
  if (r.out_x1 < 0) {
    // The source edge uses out_x1 before it is zeroed. With only an offset of -20 at w = 200,
    // out_x1 is -40, so 40 to 200 is drawn at 0 to 160.
    r.in_x1 = r.in_x1 - r.out_x1;
    r.out_x1 = 0;
  }
  if (r.out_y1 < 0) {
    r.in_y1 = r.in_y1 - r.out_y1;
    r.out_y1 = 0;
  }
  if (r.out_x2 > w) {
    // The bracket is negative here, so the addition shortens the source.
    r.in_x2 = r.in_x2 + (w - r.out_x2);
    r.out_x2 = w;
  }
  if (r.out_y2 > h) {
    r.in_y2 = r.in_y2 + (h - r.out_y2);
    r.out_y2 = h;
  }
  return r;
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new CropMain(server); }

CropMain::CropMain(PluginServer* server) : PluginVClient(server) {}

CropMain::~CropMain() {
  delete temp_frame;
  delete overlayer;
}

int CropMain::is_realtime() { return 1; }

const char* CropMain::plugin_title() { return "Crop & Position"; }

PluginClientWindow* CropMain::new_window() { return new CropWin(this); }

int CropMain::load_configuration() { return load_interpolated_configuration(this, config); }

void CropMain::update_gui() {
  if (!thread || !thread->window) return;
  // A zero result leaves the window untouched.
  if (!load_configuration()) return;
  CropWin* window = static_cast<CropWin*>(thread->window);
  window->lock_window();
  window->update(0);
  window->unlock_window();
}

void CropMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("CROP");
  output.tag.set_property("LEFT", config.left);
  output.tag.set_property("TOP", config.top);
  output.tag.set_property("RIGHT", config.right);
  output.tag.set_property("BOTTOM", config.bottom);
  output.tag.set_property("POSITION_X", config.position_x);
  output.tag.set_property("POSITION_Y", config.position_y);
  output.append_tag();
  output.tag.set_title("/CROP");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void CropMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("CROP")) continue;
    // The current value is the default, so an attribute missing from the tag leaves its field as
    // it was.
    config.left = input.tag.get_property("LEFT", config.left);
    config.top = input.tag.get_property("TOP", config.top);
    config.right = input.tag.get_property("RIGHT", config.right);
    config.bottom = input.tag.get_property("BOTTOM", config.bottom);
    config.position_x = input.tag.get_property("POSITION_X", config.position_x);
    config.position_y = input.tag.get_property("POSITION_Y", config.position_y);
  }
}

int CropMain::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  // From here on source is read, not input, since it is a copy when input and output are one
  // frame.
  VFrame* source = rectangle_prepare(this, input, output, temp_frame, overlayer);
  const RectanglePair r =
      crop_rectangles(config, (float)output->get_w(), (float)output->get_h());
  return rectangle_draw(this, overlayer, output, source, r);
}
