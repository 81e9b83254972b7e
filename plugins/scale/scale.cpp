/*
 * Scales the input picture about the frame's centre. process_buffer() loads the configuration for
 * the position, reads the input into the frame, returns at once if the picture would keep its
 * size, and otherwise has calculate_transfer() turn the settings into a source and a destination
 * rectangle for the compositor. Fixed scale and fixed size differ only in how the two factors are
 * found; the geometry after that is shared. The window edits the same config object that
 * read_data() fills and save_data() writes.
 */
#include "scale.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "saturate.h"
#include "scalewin.h"
#include "vframe.h"

#include <cmath>

// -- configuration ------------------------------------------------------------

ScaleConfig::ScaleConfig() { reset(0); }

// ScaleClr and ScaleWin::update() use the same numbers, so one value both resets a setting and
// redraws its row. Cases 1 to 4 leave type and constrain as they are.
void ScaleConfig::reset(int which) {
  switch (which) {
    case 1: x_factor = 1; break;
    case 2: y_factor = 1; break;
    case 3: width = 1280; break;
    case 4: height = 720; break;
    default:
      type = 0;
      x_factor = y_factor = 1;
      width = 1280;
      height = 720;
      constrain = 0;
      break;
  }
}

void ScaleConfig::copy_from(ScaleConfig& that) {
  type = that.type;
  x_factor = that.x_factor;
  y_factor = that.y_factor;
  width = that.width;
  height = that.height;
  constrain = that.constrain;
}

static bool near(float a, float b) { return (double)std::fabs(a - b) < 0.001; }

// Compares just the settings the current type uses: at fixed size a different factor is no change,
// and at fixed scale a different width is none.
int ScaleConfig::equivalent(ScaleConfig& that) {
  if (type != that.type) return 0;
  if (type == 0)
    return near(x_factor, that.x_factor) && near(y_factor, that.y_factor) &&
           constrain == that.constrain;
  return width == that.width && height == that.height;
}

void ScaleConfig::interpolate(ScaleConfig& prev, ScaleConfig& next, int64 prev_position,
                              int64 next_position, int64 current_position) {
  const KeyframeWeights k = keyframe_weights(prev_position, next_position, current_position);
  // type and constrain are choices that cannot be blended, so they hold from the previous
  // keyframe. The numbers are weighted: widths 1000 and 2000 with weights 0.75 and 0.25 give 1250.
  type = prev.type;
  constrain = prev.constrain;
  x_factor = (float)(prev.x_factor * k.prev + next.x_factor * k.next);
  y_factor = (float)(prev.y_factor * k.prev + next.y_factor * k.next);
  width = truncate_to_int(prev.width * k.prev + k.next * next.width);
  height = truncate_to_int(prev.height * k.prev + k.next * next.height);
}

// -- rectangles -----------------------------------------------------------------

void calculate_transfer(const ScaleConfig& c, int frame_w, int frame_h, float& in_x1,
                        float& in_x2, float& in_y1, float& in_y2, float& out_x1, float& out_x2,
                        float& out_y1, float& out_y2) {
  const float w = (float)frame_w, h = (float)frame_h;
  in_x1 = 0, in_y1 = 0, in_x2 = w, in_y2 = h;
  float sx, sy;
  if (c.type == 0) {
    // Held where used, so that a hostile keyframe keeps every edge finite.
    sx = keyframe_setting(c.x_factor, -1e6f, 1e6f);
    sy = keyframe_setting(c.y_factor, -1e6f, 1e6f);
  } else {
    // A fixed size is turned into factors so that the rest serves both types: width 1280 on a 1920
    // frame gives about 0.667. A frame without extent gives 0 instead of a division by zero.
    sx = w > 0 ? (float)c.width / w : 0;
    sy = h > 0 ? (float)c.height / h : 0;
  }
  const float cx = w * 0.5f, cy = h * 0.5f;
  // Half the frame is scaled to either side of the centre. With w = 1920, factor 0.5 gives edges
  // 480 and 1440, and factor 2 gives -960 and 2880.
  out_x1 = cx - cx * sx;
  out_x2 = cx + cx * sx;
  out_y1 = cy - cy * sy;
  out_y2 = cy + cy * sy;
  // An edge outside the frame is pulled back to it, and the source edge moves inwards by the
  // overhang divided by the factor. At factor 2 and w = 1920, out_x1 = -960 makes in_x1 = 480, and
  // out_x2 = 2880 makes in_x2 = 1920 - 960 / 2 = 1440. Where the factor is not positive the
  // division is skipped.
  if (out_x1 < 0) {
    in_x1 = sx > 0 ? -out_x1 / sx : 0;
    out_x1 = 0;
  }
  if (out_x2 > w) {
    in_x2 = in_x2 + (sx > 0 ? (w - out_x2) / sx : 0);
    out_x2 = w;
  }
  if (out_y1 < 0) {
    in_y1 = sy > 0 ? -out_y1 / sy : 0;
    out_y1 = 0;
  }
  if (out_y2 > h) {
    in_y2 = in_y2 + (sy > 0 ? (h - out_y2) / sy : 0);
    out_y2 = h;
  }
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new ScaleMain(server); }

ScaleMain::ScaleMain(PluginServer* server) : PluginVClient(server) {}

ScaleMain::~ScaleMain() { delete overlayer; }

int ScaleMain::is_realtime() { return 1; }

const char* ScaleMain::plugin_title() { return "Scale"; }

PluginClientWindow* ScaleMain::new_window() { return new ScaleWin(this); }

int ScaleMain::load_configuration() { return load_interpolated_configuration(this, config); }

void ScaleMain::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  ScaleWin* window = static_cast<ScaleWin*>(thread->window);
  window->lock_window();
  // update(0) sets the radials from config.type, and update_scale_size_enable() reads the radials,
  // so the order matters.
  window->update(0);
  window->update_scale_size_enable();
  window->unlock_window();
}

void ScaleMain::set_type(int type) {
  if (type == config.type) return;
  config.type = type;
  if (thread && thread->window) {
    ScaleWin* window = static_cast<ScaleWin*>(thread->window);
    // The radials are two separate widgets, so choosing one has to clear the other here.
    if (window->use_scale) window->use_scale->update(type == 0, 1);
    if (window->use_size) window->use_size->update(type != 0, 1);
  }
  send_configure_change();
}

void ScaleMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SCALE");
  output.tag.set_property("TYPE", config.type);
  output.tag.set_property("X_FACTOR", config.x_factor);
  output.tag.set_property("Y_FACTOR", config.y_factor);
  output.tag.set_property("WIDTH", config.width);
  output.tag.set_property("HEIGHT", config.height);
  output.tag.set_property("CONSTRAIN", config.constrain);
  output.append_tag();
  output.tag.set_title("/SCALE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void ScaleMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // A SCALE tag without CONSTRAIN therefore means off, whereas the other settings keep their
  // present value when their attribute is absent.
  config.constrain = 0;
  while (!input.read_tag()) {
    if (!input.tag.title_is("SCALE")) continue;
    config.type = input.tag.get_property("TYPE", config.type);
    config.x_factor = input.tag.get_property("X_FACTOR", config.x_factor);
    config.y_factor = input.tag.get_property("Y_FACTOR", config.y_factor);
    config.constrain = input.tag.get_property("CONSTRAIN", config.constrain);
    // Sizes are read as numbers and truncated, held to the range of int.
    config.width = truncate_to_int(input.tag.get_property("WIDTH", (float)config.width));
    config.height = truncate_to_int(input.tag.get_property("HEIGHT", (float)config.height));
  }
}

int ScaleMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  // The input already sits in the frame, so returning here passes it on unscaled, without a
  // scratch copy or a compositor run.
  if (config.type == 0) {
    if (config.x_factor == 1.0f && config.y_factor == 1.0f) return 0;
  } else if (frame->get_w() == config.width && frame->get_h() == config.height) {
    return 0;
  }
  if (get_use_opengl()) return run_opengl();
  // The scratch frame takes the copy the picture is read from; the
  // compositor fills it and clears the rest of the frame in its bands.
  VFrame* scratch = new_temp(frame->get_w(), frame->get_h(), frame->get_color_model());
  // Made for the first frame that needs scaling and kept for later ones; the destructor frees it.
  if (!overlayer) overlayer = new OverlayFrame(get_project_smp() + 1);
  RectanglePair r;
  calculate_transfer(config, frame->get_w(), frame->get_h(), r.in_x1, r.in_x2, r.in_y1, r.in_y2,
                     r.out_x1, r.out_x2, r.out_y1, r.out_y2);
  // A rectangle without size (a factor of 0 or below, a size of 0) draws
  // nothing: the frame is cleared.
  rectangle_draw_cleared(this, overlayer, frame, scratch, r);
  return 0;
}

int ScaleMain::handle_opengl() { return 0; }
