/*
 * Draws a rectangle of the input, scaled, into a rectangle of the output. For each frame
 * process_realtime loads the settings into config, has rectangle_prepare supply the frame to read,
 * turns the settings into edges with aspectscale_rectangles and passes those to rectangle_draw.
 * Only the offsets and sizes of the two rectangles reach the picture; the type, formats and ratios
 * are just stored and read back here. The same config is refreshed by update_gui for an open
 * window and is what save_data and read_data turn to and from keyframe text.
 */
#include "aspectscale.h"

#include "aspectscalewin.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "vframe.h"

#include <cmath>

// -- configuration ------------------------------------------------------------

AspectScaleConfig::AspectScaleConfig() {
  type = 0;
  // Equal source and destination sizes with zero offsets give a scale of 1. On a 1920 × 1080 input
  // the default source spans x 600 to 1320 and y 300 to 780.
  in_w = out_w = src_w = dst_w = 720;
  in_h = out_h = src_h = dst_h = 480;
  in_aspect_ratio = out_aspect_ratio = 1;
  src_x = src_y = dst_x = dst_y = 0;
}

void AspectScaleConfig::copy_from(AspectScaleConfig& that) { *this = that; }

// A NaN difference fails the comparison, so a configuration holding NaN or infinity in a rectangle
// field is not equivalent even to itself.
static bool near(float a, float b) { return (double)std::fabs(a - b) < 0.001; }

int AspectScaleConfig::equivalent(AspectScaleConfig& that) {
  return near(src_x, that.src_x) && near(src_y, that.src_y) && near(src_w, that.src_w) &&
         near(src_h, that.src_h) && near(dst_x, that.dst_x) && near(dst_y, that.dst_y) &&
         near(dst_w, that.dst_w) && near(dst_h, that.dst_h);
}

void AspectScaleConfig::interpolate(AspectScaleConfig& prev, AspectScaleConfig& next,
                                    int64 prev_position, int64 next_position,
                                    int64 current_position) {
  const KeyframeWeights k = keyframe_weights(prev_position, next_position, current_position);
  // With weights 0.75 and 0.25, widths 720 and 360 blend to 630. Each result depends on its own
  // field alone, so this object may also be prev or next.
  auto blend = [&](float a, float b) { return (float)(a * k.prev + b * k.next); };
  src_x = blend(prev.src_x, next.src_x);
  src_y = blend(prev.src_y, next.src_y);
  src_w = blend(prev.src_w, next.src_w);
  src_h = blend(prev.src_h, next.src_h);
  dst_x = blend(prev.dst_x, next.dst_x);
  dst_y = blend(prev.dst_y, next.dst_y);
  dst_w = blend(prev.dst_w, next.dst_w);
  dst_h = blend(prev.dst_h, next.dst_h);
}

// -- rectangles -----------------------------------------------------------------

RectanglePair aspectscale_rectangles(const AspectScaleConfig& c, float in_w, float in_h,
                                     float out_w, float out_h) {
  // Held where used: a hostile keyframe keeps every edge finite.
  auto held = [](float v) { return keyframe_setting(v, -1e7f, 1e7f, 0.0f); };
  const float src_w = held(c.src_w), src_h = held(c.src_h);
  const float dst_w = held(c.dst_w), dst_h = held(c.dst_h);
  RectanglePair r;
  // The far edges are built from the near ones. For in_w 1920, src_w 720 and src_x 10 the source
  // runs from 610 to 1330; a src_w of 2000 without offset starts at -40.
  r.in_x1 = (in_w - src_w) * 0.5f + held(c.src_x);
  r.in_y1 = (in_h - src_h) * 0.5f + held(c.src_y);
  r.in_x2 = r.in_x1 + src_w;
  r.in_y2 = r.in_y1 + src_h;
  r.out_x1 = (out_w - dst_w) * 0.5f + held(c.dst_x);
  r.out_y1 = (out_h - dst_h) * 0.5f + held(c.dst_y);
  r.out_x2 = r.out_x1 + dst_w;
  r.out_y2 = r.out_y1 + dst_h;
  // The compositor repeats the input's edge pixels for samples beyond it;
  // only what lies inside the input is to be drawn.
  auto clip = [](float& in1, float& in2, float& out1, float& out2, float size) {
    // Taken before any edge moves, since both cuts below need the original ratio. A source of -40
    // to 1960 on a 1920 input, drawn to 0 to 1000, has scale 0.5 and becomes 0 to 1920 drawn to 20
    // to 980.
    const float scale = (out2 - out1) / (in2 - in1);
    if (in1 < 0) {
      out1 = out1 + (0 - in1) * scale;
      in1 = 0;
    }
    // A source wholly outside comes out reversed: -100 to -20 becomes 0 to -20. The pair is
    // returned that way.
    if (in2 > size) {
      out2 = out2 - (in2 - size) * scale;
      in2 = size;
    }
  };
  // A source without positive size has no scale to clip by, so its edges stay as computed.
  // process_realtime returns before this for such sizes; other callers may not.
  if (src_w > 0 && src_h > 0) {
    clip(r.in_x1, r.in_x2, r.out_x1, r.out_x2, in_w);
    clip(r.in_y1, r.in_y2, r.out_y1, r.out_y2, in_h);
  }
  return r;
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new AspectScaleMain(server);
}

AspectScaleMain::AspectScaleMain(PluginServer* server) : PluginVClient(server) {}

AspectScaleMain::~AspectScaleMain() {
  // Both pointers start null and deleting null does nothing, so a client that never rendered is
  // destroyed the same way.
  delete temp_frame;
  delete overlayer;
}

int AspectScaleMain::is_realtime() { return 1; }

const char* AspectScaleMain::plugin_title() { return "Scale Ratio"; }

PluginClientWindow* AspectScaleMain::new_window() { return new AspectScaleWin(this); }

int AspectScaleMain::load_configuration() { return load_interpolated_configuration(this, config); }

void AspectScaleMain::update_gui() {
  if (!thread || !thread->get_window()) return;
  AspectScaleWin* window = static_cast<AspectScaleWin*>(thread->get_window());
  window->lock_window("AspectScale::update_gui");
  // Loading happens under the window lock, and the widgets are rewritten only when it reports a
  // change.
  if (load_configuration()) window->update_gui();
  window->unlock_window();
}

void AspectScaleMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("ASPECTSCALE");
  // The property names must match those in read_data; one renamed on a single side would no longer
  // be found there.
  output.tag.set_property("TYPE", config.type);
  output.tag.set_property("IN_W", config.in_w);
  output.tag.set_property("IN_H", config.in_h);
  output.tag.set_property("IN_ASPECT_RATIO", config.in_aspect_ratio);
  output.tag.set_property("OUT_W", config.out_w);
  output.tag.set_property("OUT_H", config.out_h);
  output.tag.set_property("OUT_ASPECT_RATIO", config.out_aspect_ratio);
  output.tag.set_property("SRC_X", config.src_x);
  output.tag.set_property("SRC_Y", config.src_y);
  output.tag.set_property("SRC_W", config.src_w);
  output.tag.set_property("SRC_H", config.src_h);
  output.tag.set_property("DST_X", config.dst_x);
  output.tag.set_property("DST_Y", config.dst_y);
  output.tag.set_property("DST_W", config.dst_w);
  output.tag.set_property("DST_H", config.dst_h);
  output.append_tag();
  output.tag.set_title("/ASPECTSCALE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void AspectScaleMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("ASPECTSCALE")) continue;
    AspectScaleConfig& c = config;
    // The current value is passed as the fallback for each property. Values are stored as read,
    // and their range is dealt with where they are used.
    c.type = input.tag.get_property("TYPE", c.type);
    c.in_w = input.tag.get_property("IN_W", c.in_w);
    c.in_h = input.tag.get_property("IN_H", c.in_h);
    c.in_aspect_ratio = input.tag.get_property("IN_ASPECT_RATIO", c.in_aspect_ratio);
    c.out_w = input.tag.get_property("OUT_W", c.out_w);
    c.out_h = input.tag.get_property("OUT_H", c.out_h);
    c.out_aspect_ratio = input.tag.get_property("OUT_ASPECT_RATIO", c.out_aspect_ratio);
    c.src_x = input.tag.get_property("SRC_X", c.src_x);
    c.src_y = input.tag.get_property("SRC_Y", c.src_y);
    c.src_w = input.tag.get_property("SRC_W", c.src_w);
    c.src_h = input.tag.get_property("SRC_H", c.src_h);
    c.dst_x = input.tag.get_property("DST_X", c.dst_x);
    c.dst_y = input.tag.get_property("DST_Y", c.dst_y);
    c.dst_w = input.tag.get_property("DST_W", c.dst_w);
    c.dst_h = input.tag.get_property("DST_H", c.dst_h);
  }
}

int AspectScaleMain::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  if (get_use_opengl()) return run_opengl();
  // Runs before the early returns below, so its work on the frames is done even when no rectangle
  // is drawn. Sizes and pixels are then taken from source, not input.
  VFrame* source = rectangle_prepare(this, input, output, temp_frame, overlayer);
  // Negative sizes end here too. NaN passes, because it compares false with everything, and is
  // caught by the loop that follows.
  if ((double)config.src_w < 0.001 || (double)config.src_h < 0.001 ||
      (double)config.dst_w < 0.001 || (double)config.dst_h < 0.001)
    return 1;
  // A keyframe value that is no number or infinite gives no rectangle.
  for (float v : {config.src_x, config.src_y, config.src_w, config.src_h, config.dst_x,
                  config.dst_y, config.dst_w, config.dst_h})
    if (!std::isfinite(v)) return 1;
  const RectanglePair r =
      aspectscale_rectangles(config, (float)source->get_w(), (float)source->get_h(),
                             (float)output->get_w(), (float)output->get_h());
  // 1 also when the rectangles lie wholly outside the frames.
  return rectangle_draw(this, overlayer, output, source, r);
}

int AspectScaleMain::handle_opengl() { return 0; }
