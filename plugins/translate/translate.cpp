#include "translate.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "translatewin.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// -- configuration ------------------------------------------------------------

TranslateConfig::TranslateConfig() { reset(); }

void TranslateConfig::reset() {
  in_x = in_y = out_x = out_y = 0;
  in_w = out_w = 720;
  in_h = out_h = 480;
}

void TranslateConfig::copy_from(TranslateConfig& that) {
  in_x = that.in_x;
  in_y = that.in_y;
  in_w = that.in_w;
  in_h = that.in_h;
  out_x = that.out_x;
  out_y = that.out_y;
  out_w = that.out_w;
  out_h = that.out_h;
}

static bool near(float a, float b) { return (double)std::fabs(a - b) < 0.001; }

int TranslateConfig::equivalent(TranslateConfig& that) {
  return near(in_x, that.in_x) && near(in_y, that.in_y) && near(in_w, that.in_w) &&
         near(in_h, that.in_h) && near(out_x, that.out_x) && near(out_y, that.out_y) &&
         near(out_w, that.out_w) && near(out_h, that.out_h);
}

void TranslateConfig::interpolate(TranslateConfig& prev, TranslateConfig& next,
                                  int64 prev_position, int64 next_position,
                                  int64 current_position) {
  const KeyframeWeights k = keyframe_weights(prev_position, next_position, current_position);
  auto blend = [&](float a, float b) { return (float)(a * k.prev + b * k.next); };
  in_x = blend(prev.in_x, next.in_x);
  in_y = blend(prev.in_y, next.in_y);
  in_w = blend(prev.in_w, next.in_w);
  in_h = blend(prev.in_h, next.in_h);
  out_x = blend(prev.out_x, next.out_x);
  out_y = blend(prev.out_y, next.out_y);
  out_w = blend(prev.out_w, next.out_w);
  out_h = blend(prev.out_h, next.out_h);
}

// -- rectangles -----------------------------------------------------------------

RectanglePair translate_rectangles(const TranslateConfig& c, float w, float h) {
  RectanglePair r{0, 0, 0, 0, 0, 0, 0, 0};
  // Not "< 0.001" alone: a size that is no number draws nothing either.
  if (!((double)c.in_w >= 0.001 && (double)c.in_h >= 0.001 && (double)c.out_w >= 0.001 &&
        (double)c.out_h >= 0.001))
    return r;
  auto axis = [](float in_pos, float in_size, float out_pos, float size, float& in1, float& in2,
                 float& out1) {
    in1 = in_pos;
    out1 = out_pos;
    if (in1 < 0) {
      out1 = out1 - in1;
      in2 = in_size;
      in1 = 0;
    } else {
      in2 = in_pos + in_size;
    }
    in2 = std::min(size, in2);
  };
  axis(c.in_x, c.in_w, c.out_x, w, r.in_x1, r.in_x2, r.out_x1);
  axis(c.in_y, c.in_h, c.out_y, h, r.in_y1, r.in_y2, r.out_y1);
  const float sx = c.out_w / c.in_w, sy = c.out_h / c.in_h;
  r.out_x2 = (r.in_x2 - r.in_x1) * sx + r.out_x1;
  r.out_y2 = (r.in_y2 - r.in_y1) * sy + r.out_y1;
  if (r.out_x1 < 0) {
    r.in_x1 = r.in_x1 + (-r.out_x1) / sx;
    r.out_x1 = 0;
  }
  if (r.out_y1 < 0) {
    r.in_y1 = r.in_y1 + (-r.out_y1) / sy;
    r.out_y1 = 0;
  }
  if (r.out_x2 > w) {
    r.in_x2 = r.in_x2 - (r.out_x2 - w) / sx;
    r.out_x2 = w;
  }
  if (r.out_y2 > h) {
    r.in_y2 = r.in_y2 - (r.out_y2 - h) / sy;
    r.out_y2 = h;
  }
  return r;
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new TranslateMain(server);
}

TranslateMain::TranslateMain(PluginServer* server) : PluginVClient(server) {}

TranslateMain::~TranslateMain() {
  delete temp_frame;
  delete overlayer;
}

int TranslateMain::is_realtime() { return 1; }

const char* TranslateMain::plugin_title() { return "Translate"; }

PluginClientWindow* TranslateMain::new_window() { return new TranslateWin(this); }

int TranslateMain::load_configuration() { return load_interpolated_configuration(this, config); }

void TranslateMain::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  TranslateWin* window = static_cast<TranslateWin*>(thread->window);
  window->lock_window();
  float* fields[8] = {&config.in_x,  &config.in_y,  &config.in_w,  &config.in_h,
                      &config.out_x, &config.out_y, &config.out_w, &config.out_h};
  // The floats as they are, also in the whole-number fields.
  for (int i = 0; i < 8; i++) {
    char text[64];
    snprintf(text, sizeof text, "%g", *fields[i]);
    window->coords[i]->update(text);
  }
  window->unlock_window();
}

void TranslateMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("TRANSLATE");
  output.tag.set_property("IN_X", config.in_x);
  output.tag.set_property("IN_Y", config.in_y);
  output.tag.set_property("IN_W", config.in_w);
  output.tag.set_property("IN_H", config.in_h);
  output.tag.set_property("OUT_X", config.out_x);
  output.tag.set_property("OUT_Y", config.out_y);
  output.tag.set_property("OUT_W", config.out_w);
  output.tag.set_property("OUT_H", config.out_h);
  output.append_tag();
  output.tag.set_title("/TRANSLATE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void TranslateMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("TRANSLATE")) continue;
    config.in_x = input.tag.get_property("IN_X", config.in_x);
    config.in_y = input.tag.get_property("IN_Y", config.in_y);
    config.in_w = input.tag.get_property("IN_W", config.in_w);
    config.in_h = input.tag.get_property("IN_H", config.in_h);
    config.out_x = input.tag.get_property("OUT_X", config.out_x);
    config.out_y = input.tag.get_property("OUT_Y", config.out_y);
    config.out_w = input.tag.get_property("OUT_W", config.out_w);
    config.out_h = input.tag.get_property("OUT_H", config.out_h);
  }
}

int TranslateMain::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  VFrame* source = rectangle_prepare(this, input, output, temp_frame, overlayer);
  const RectanglePair r =
      translate_rectangles(config, (float)output->get_w(), (float)output->get_h());
  return rectangle_draw(this, overlayer, output, source, r);
}
