/*
 * Turns each frame about a pivot and keeps the settings for that in step between keyframes, the
 * picture and a small window. For a frame, process_buffer refreshes the shared config, hands angle
 * and pivot to an affine engine it makes when first needed, and marks the pivot last, on the
 * finished picture. In the window, each widget's handler writes its value into the same config,
 * refreshes other widgets that show it and then calls send_configure_change. The other way round,
 * update_gui reloads the config and pushes it into the widgets. Text and slider handlers leave
 * their own kind of widget alone, while presets, clear buttons and Reset refresh the whole window.
 */
#include "rotate.h"

#include "affine.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "saturate.h"
#include "theme.h"
#include "titlebar.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// -- configuration ------------------------------------------------------------

RotateConfig::RotateConfig() { reset(0); }

// The clear buttons pass 1, 2 or 3 and so leave draw_pivot as it stands; the constructor and the
// Reset button pass 0 and land in the default case.
void RotateConfig::reset(int which) {
  switch (which) {
    case 1: angle = 0; break;
    case 2: pivot_x = 50; break;
    case 3: pivot_y = 50; break;
    default:
      angle = 0;
      pivot_x = 50;
      pivot_y = 50;
      draw_pivot = 0;
      break;
  }
}

void RotateConfig::copy_from(RotateConfig& that) {
  angle = that.angle;
  pivot_x = that.pivot_x;
  pivot_y = that.pivot_y;
  draw_pivot = that.draw_pivot;
}

// Differences below 0.001 count as equal, so 30 and 30.0005 are the same angle. A field that is no
// number fails its comparison, so such a config is not equivalent even to itself.
int RotateConfig::equivalent(RotateConfig& that) {
  return std::fabs((double)angle - that.angle) < 0.001 &&
         std::fabs((double)pivot_x - that.pivot_x) < 0.001 &&
         std::fabs((double)pivot_y - that.pivot_y) < 0.001 && draw_pivot == that.draw_pivot;
}

void RotateConfig::interpolate(RotateConfig& prev, RotateConfig& next, int64 prev_position,
                               int64 next_position, int64 current_position) {
  // The three numbers are blended, the switch is not: draw_pivot holds the earlier keyframe's
  // value until the next one is reached. Between angle 0 at position 0 and angle 90 at position
  // 10, position 5 has a next weight of 0.5 and gives 45.
  const KeyframeWeights weight = keyframe_weights(prev_position, next_position, current_position);
  angle = (float)(prev.angle * weight.prev + next.angle * weight.next);
  pivot_x = (float)(prev.pivot_x * weight.prev + next.pivot_x * weight.next);
  pivot_y = (float)(prev.pivot_y * weight.prev + next.pivot_y * weight.next);
  draw_pivot = prev.draw_pivot;
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new RotateEffect(server); }

// The engine stays null until process_buffer meets a frame that needs it, so an effect that only
// passes pictures through never makes one.
RotateEffect::RotateEffect(PluginServer* server) : PluginVClient(server), engine(nullptr) {}

// The engine may be null here, either because no frame needed it or because process_buffer dropped
// it after a large frame; delete accepts that.
RotateEffect::~RotateEffect() { delete engine; }

int RotateEffect::is_realtime() { return 1; }

const char* RotateEffect::plugin_title() { return "Rotate"; }

PluginClientWindow* RotateEffect::new_window() { return new RotateWindow(this); }

int RotateEffect::load_configuration() { return load_interpolated_configuration(this, config); }

// Does nothing while no window is open. The result of load_configuration is not looked at, so the
// widgets are rewritten on each call, changed or not.
void RotateEffect::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  RotateWindow* window = static_cast<RotateWindow*>(thread->window);
  // The lock is held across the whole update and must be released on every way out, should an
  // early return be added between the two calls.
  window->lock_window();
  window->update();
  window->unlock_window();
}

// Writes straight into the keyframe's own buffer as one ROTATE element. The property names must
// stay the same as those in read_data, or saved settings would no longer be found.
void RotateEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("ROTATE");
  output.tag.set_property("ANGLE", config.angle);
  output.tag.set_property("PIVOT_X", config.pivot_x);
  output.tag.set_property("PIVOT_Y", config.pivot_y);
  output.tag.set_property("DRAW_PIVOT", config.draw_pivot);
  output.append_tag();
  output.tag.set_title("/ROTATE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// The current value serves as the default for each property, so one missing from the tag keeps
// what config already holds. The loop runs through all tags, so with several ROTATE tags the last
// one to name a property wins.
void RotateEffect::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("ROTATE")) continue;
    config.angle = input.tag.get_property("ANGLE", config.angle);
    config.pivot_x = input.tag.get_property("PIVOT_X", config.pivot_x);
    config.pivot_y = input.tag.get_property("PIVOT_Y", config.pivot_y);
    config.draw_pivot = input.tag.get_property("DRAW_PIVOT", config.draw_pivot);
  }
}

int rotate_pixel_position(int size, float percent) {
  const int limit = 1 << 24;
  const int value = truncate_to_int((float)size * percent / 100.0f);
  return std::max(-limit, std::min(limit, value));
}

// Returns 0 for a picture passed through and for one turned or cleared on the engine. The config
// is loaded first because the identity test, the pivot and the cross all depend on its value at
// this position.
int RotateEffect::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  // The pivot plays no part at angle 0, so it is not tested. An angle that is no number does not
  // equal 0 and goes on to the check further down.
  if (config.angle == 0 && !config.draw_pivot) {
    // The picture as it is: a success like any other frame.
    read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
    return 0;
  }
  if (!engine) {
    // The engine outlives the call and is used again for the next frame, so settings made only
    // here, such as clearing the outside, have to hold for its whole life.
    engine = new AffineEngine(get_project_smp() + 1, get_project_smp() + 1);
    // What the turn does not reach is cleared, row by row in the engine's
    // bands.
    engine->set_clear_outside(1);
  }
  // Size and model are taken from the input where there is one, otherwise from the output frame,
  // which then also selects the read into the frame itself below.
  VFrame* input = get_input(0);
  if (!input) input = frame;
  const int in_w = input->get_w(), in_h = input->get_h(), in_model = input->get_color_model();
  const int px = rotate_pixel_position(in_w, config.pivot_x);
  const int py = rotate_pixel_position(in_h, config.pivot_y);
  // The same point is given for input and output, so the picture turns around it and the pivot
  // itself does not move. Both are set for each frame, since a kept engine still holds the pivot
  // of the one before.
  engine->set_in_pivot(px, py);
  engine->set_out_pivot(px, py);
  if (get_use_opengl()) {
    read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
    return run_opengl();
  }
  // An input of the frame's size and model is read into the frame itself;
  // the engine copies it into the scratch frame on its pool and turns it
  // back into the frame.
  VFrame* scratch = new_temp(in_w, in_h, in_model);
  VFrame* source = frame;
  if (in_w == frame->get_w() && in_h == frame->get_h() && in_model == frame->get_color_model()) {
    read_frame(frame, 0, start_position, frame_rate, 0);
  } else {
    // A different size or model cannot be read into the frame, so the picture goes to scratch,
    // which is then both the source and the last argument of the turn.
    read_frame(scratch, 0, start_position, frame_rate, 0);
    source = scratch;
  }
  // An angle that is no number has no turn: the output is cleared.
  if (!std::isfinite(config.angle) || engine->rotate(frame, source, config.angle, scratch))
    frame->clear_frame();
  // Drawn after the turn, so the cross stays upright at any angle and also shows on a frame that
  // was just cleared.
  if (config.draw_pivot) rotate_draw_pivot(frame, config.pivot_x, config.pivot_y);
  // Both limits are strict: 2048x1080 drops the engine, while 1920x1080 and 2048x1000 keep it. The
  // next large frame that needs turning makes a new one.
  if (in_w > 2000 && in_h > 1000) {
    delete engine;
    engine = nullptr;
  }
  return 0;
}

int RotateEffect::handle_opengl() { return 0; }

void rotate_draw_pivot(VFrame* frame, float pivot_x, float pivot_y) {
  const int w = frame->get_w(), h = frame->get_h();
  const int cx = rotate_pixel_position(w, pivot_x);
  const int cy = rotate_pixel_position(h, pivot_y);
  // Arm length and stroke width follow the longer side: 1920 gives r = 24 and t = 4, so five white
  // and five black lines per bar. Below 80 pixels both are 0 and each stroke shrinks to a single
  // pixel.
  const int m = std::max(w, h), r = m / 80, t = m / 400;
  frame->set_pixel_color(0xffffff, 255);
  // Each further line moves by k along the bar as well as across it, which slants the ends. Where
  // strokes meet, the later one wins, so the order of the four loops is part of the look.
  for (int k = 0; k <= t; k++) frame->draw_line(cx - r - k, cy - k, cx + r - k, cy - k);
  frame->set_pixel_color(0x000000, 255);
  for (int k = 1; k <= t + 1; k++) frame->draw_line(cx - r + k, cy + k, cx + r + k, cy + k);
  frame->set_pixel_color(0xffffff, 255);
  for (int k = 0; k <= t; k++) frame->draw_line(cx - k, cy - r - k, cx - k, cy + r - k);
  frame->set_pixel_color(0x000000, 255);
  for (int k = 1; k <= t + 1; k++) frame->draw_line(cx + k, cy - r + k, cx + k, cy + r + k);
}

// -- window -------------------------------------------------------------------

static const struct {
  int preset;
  const char* text;
} kPresets[5] = {{-180, "-180°"}, {-90, "-90°"}, {0, "0°"}, {90, "+90°"}, {180, "+180°"}};

RotateToggle::RotateToggle(RotateWindow* window, RotateEffect* plugin, int init_state, int x,
                           int y, int preset, const char* text)
    : KT_Radial(x, y, init_state, text), plugin(plugin), window(window), preset(preset) {}

// The full window update also switches off the preset that was on before, since update_toggles
// sets every button from the angle.
int RotateToggle::handle_event() {
  plugin->config.angle = (float)preset;
  window->update();
  plugin->send_configure_change();
  return 1;
}

RotateDrawPivot::RotateDrawPivot(RotateWindow* window, RotateEffect* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.draw_pivot, _("Draw pivot")), plugin(plugin),
      window(window) {}

int RotateDrawPivot::handle_event() {
  plugin->config.draw_pivot = get_value();
  plugin->send_configure_change();
  return 1;
}

RotateAngleText::RotateAngleText(RotateWindow* window, RotateEffect* plugin, int x, int y)
    : KT_TumbleTextBox(window, plugin->config.angle, -360.0f, 360.0f, x, y, kt_xs(60), 2),
      plugin(plugin),
      window(window) {}

// The texts are left out of the refresh so that the box is not rewritten while someone types in
// it. The value is taken as strtod reads it, without the range given to the constructor: text with
// no number gives 0, and 400 stays 400.
int RotateAngleText::handle_event() {
  plugin->config.angle = (float)strtod(get_text(), nullptr);
  window->update_toggles();
  window->update_sliders();
  plugin->send_configure_change();
  return 1;
}

RotatePivotXText::RotatePivotXText(RotateWindow* window, RotateEffect* plugin, int x, int y)
    : KT_TumbleTextBox(window, plugin->config.pivot_x, 0.0f, 100.0f, x, y, kt_xs(60), 2),
      plugin(plugin),
      window(window) {}

// Takes numbers outside 0 to 100 too, which puts the pivot outside the picture. The presets depend
// on the angle alone and need no refresh.
int RotatePivotXText::handle_event() {
  plugin->config.pivot_x = (float)strtod(get_text(), nullptr);
  window->update_sliders();
  plugin->send_configure_change();
  return 1;
}

RotatePivotYText::RotatePivotYText(RotateWindow* window, RotateEffect* plugin, int x, int y)
    : KT_TumbleTextBox(window, plugin->config.pivot_y, 0.0f, 100.0f, x, y, kt_xs(60), 2),
      plugin(plugin),
      window(window) {}

int RotatePivotYText::handle_event() {
  plugin->config.pivot_y = (float)strtod(get_text(), nullptr);
  plugin->send_configure_change();
  return 1;
}

RotateAngleSlider::RotateAngleSlider(RotateWindow* window, RotateEffect* plugin, int x, int y,
                                     int w)
    : KT_FSlider(x, y, 0, w, w, -360, 360, plugin->config.angle, 0, nullptr),
      plugin(plugin),
      window(window) {
  enable_show_value(0);
  set_precision(0.1f);
}

// A slider drag can reach or leave a preset angle, so the toggles follow along with the number in
// the text box.
int RotateAngleSlider::handle_event() {
  plugin->config.angle = get_value();
  window->update_toggles();
  window->update_texts();
  plugin->send_configure_change();
  return 1;
}

RotatePivotXSlider::RotatePivotXSlider(RotateWindow* window, RotateEffect* plugin, int x, int y,
                                       int w)
    : KT_FSlider(x, y, 0, w, w, 0, 100, plugin->config.pivot_x, 0, nullptr),
      plugin(plugin),
      window(window) {
  enable_show_value(0);
  set_precision(0.1f);
}

int RotatePivotXSlider::handle_event() {
  plugin->config.pivot_x = get_value();
  window->update_toggles();
  window->update_texts();
  plugin->send_configure_change();
  return 1;
}

RotatePivotYSlider::RotatePivotYSlider(RotateWindow* window, RotateEffect* plugin, int x, int y,
                                       int w)
    : KT_FSlider(x, y, 0, w, w, 0, 100, plugin->config.pivot_y, 0, nullptr),
      plugin(plugin),
      window(window) {
  enable_show_value(0);
  set_precision(0.1f);
}

int RotatePivotYSlider::handle_event() {
  plugin->config.pivot_y = get_value();
  window->update_toggles();
  window->update_texts();
  plugin->send_configure_change();
  return 1;
}

RotateClr::RotateClr(RotateWindow* window, RotateEffect* plugin, int x, int y, int which)
    : KT_Button(x, y, plugin->get_theme()->get_image_set("reset_button", 1)),
      plugin(plugin),
      window(window),
      which(which) {}

// The value in which selects the one field that goes back to its default; the others keep their
// values, though all widgets are redrawn from config.
int RotateClr::handle_event() {
  plugin->config.reset(which);
  window->update();
  plugin->send_configure_change();
  return 1;
}

RotateReset::RotateReset(RotateEffect* plugin, RotateWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), plugin(plugin), window(window) {}

int RotateReset::handle_event() {
  plugin->config.reset(0);
  window->update();
  plugin->send_configure_change();
  return 1;
}

RotateWindow::RotateWindow(RotateEffect* plugin)
    : PluginClientWindow(plugin, kt_xs(420), kt_ys(260), kt_xs(420), kt_ys(260), 0),
      plugin(plugin) {}

// Builds the window from top to bottom, each row's y derived from the one above, so changing one
// step moves everything below it. The widget pointers are null until this has run, and the update
// methods use them unchecked.
int RotateWindow::create_objects() {
  RotateConfig& config = plugin->config;
  const int X = kt_xs(10), Y0 = kt_ys(10), W = get_w();
  // Unscaled, the clear buttons start at 420 - 10 - 22 = 388, just right of the sliders, which end
  // at 180 + 200 = 380.
  const int clear_x = (int)(W - X - 22 * get_resources()->x_scale);
  add_subwindow(
      new KT_TitleBar(X, Y0, W - 2 * X, kt_xs(20), X, _("Rotation"), MEDIUMFONT, -1, nullptr));
  const int y1 = Y0 + kt_ys(20);
  add_tool(new KT_Title(X, y1, _("Preset:"), MEDIUMFONT, -1, 0, 0));
  int x = X + kt_xs(80);
  for (int i = 0; i < 5; i++) {
    toggles[i] = add_tool(new RotateToggle(this, plugin, config.angle == kPresets[i].preset, x, y1,
                                           kPresets[i].preset, kPresets[i].text));
    // Before scaling, the five presets start at x = 90, 154, 218, 282 and 346.
    x += kt_xs(64);
  }
  const int y2 = y1 + kt_ys(30);
  add_tool(new KT_Title(X, y2, _("Angle:"), MEDIUMFONT, -1, 0, 0));
  rotate_angle_text = new RotateAngleText(this, plugin, X + kt_xs(80), y2);
  // The text boxes build their parts in a create_objects call of their own, after construction,
  // instead of being passed to add_tool or add_subwindow like the other widgets.
  rotate_angle_text->create_objects();
  rotate_angle_slider = add_subwindow(new RotateAngleSlider(this, plugin, kt_xs(180), y2, kt_xs(200)));
  rotate_angle_clr = add_subwindow(new RotateClr(this, plugin, clear_x, y2, 1));
  const int y3 = y2 + kt_ys(40);
  add_subwindow(
      new KT_TitleBar(X, y3, W - 2 * X, kt_xs(20), X, _("Pivot"), MEDIUMFONT, -1, nullptr));
  const int y4 = y3 + kt_ys(20);
  draw_pivot = add_tool(new RotateDrawPivot(this, plugin, X, y4));
  const int y5 = y4 + kt_ys(30);
  add_tool(new KT_Title(X, y5, _("X:"), MEDIUMFONT, -1, 0, 0));
  add_tool(new KT_Title(kt_xs(80) - X, y5, _("%"), MEDIUMFONT, -1, 0, 0));
  rotate_pivot_x_text = new RotatePivotXText(this, plugin, X + kt_xs(80), y5);
  rotate_pivot_x_text->create_objects();
  rotate_pivot_x_slider =
      add_subwindow(new RotatePivotXSlider(this, plugin, kt_xs(180), y5, kt_xs(200)));
  rotate_pivot_x_clr = add_subwindow(new RotateClr(this, plugin, clear_x, y5, 2));
  const int y6 = y5 + kt_ys(30);
  add_tool(new KT_Title(X, y6, _("Y:"), MEDIUMFONT, -1, 0, 0));
  add_tool(new KT_Title(kt_xs(80) - X, y6, _("%"), MEDIUMFONT, -1, 0, 0));
  rotate_pivot_y_text = new RotatePivotYText(this, plugin, X + kt_xs(80), y6);
  rotate_pivot_y_text->create_objects();
  rotate_pivot_y_slider =
      add_subwindow(new RotatePivotYSlider(this, plugin, kt_xs(180), y6, kt_xs(200)));
  rotate_pivot_y_clr = add_subwindow(new RotateClr(this, plugin, clear_x, y6, 3));
  const int y7 = y6 + kt_ys(40);
  add_subwindow(new KT_Bar(X, y7, W - 2 * X, nullptr));
  reset = add_tool(new RotateReset(plugin, this, X, y7 + Y0));
  show_window(1);
  return 0;
}

void RotateWindow::update_sliders() {
  rotate_angle_slider->update(plugin->config.angle);
  rotate_pivot_x_slider->update(plugin->config.pivot_x);
  rotate_pivot_y_slider->update(plugin->config.pivot_y);
}

void RotateWindow::update_texts() {
  rotate_angle_text->update(plugin->config.angle);
  rotate_pivot_x_text->update(plugin->config.pivot_x);
  rotate_pivot_y_text->update(plugin->config.pivot_y);
}

// The presets lie 90 apart, so at most one is on; an angle such as 45 or 360 switches all of them
// off. The small tolerance lets an angle that is a rounding error away from a preset still show as
// that preset.
void RotateWindow::update_toggles() {
  for (int i = 0; i < 5; i++)
    toggles[i]->update(std::fabs(plugin->config.angle - kPresets[i].preset) < 0.001, 1);
  draw_pivot->update(plugin->config.draw_pivot, 1);
}

void RotateWindow::update() {
  update_sliders();
  update_toggles();
  update_texts();
}
