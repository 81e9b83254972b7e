/*
 * Lays out the parameter window from top to bottom and ties its widgets to the plugin's
 * configuration. create_objects makes one column per point in a loop, then the shared controls
 * below a bar, each row placed from the y of the row before it. The knobs get the address of their
 * configuration field along with its limits. update_mode later copies part of the configuration
 * back into the widgets, so it needs create_objects to have run.
 */
#include "motionwindow.h"

#include "motion.h"

MotionWindow::MotionWindow(MotionMain2* plugin)
    : PluginClientWindow(plugin, kt_xs(680), kt_ys(660), kt_xs(680), kt_ys(660), 0), plugin(plugin) {}

MotionWindow::~MotionWindow() = default;

int MotionWindow::create_objects() {
  MotionConfig& config = plugin->config;
  const int m = kt_xs(10), n = kt_ys(10);
  // Adds a label and returns it, because the control to its right is placed by the label's real
  // width, which changes with the translation.
  auto title = [this](int x, int y, const char* text) {
    return add_subwindow(new KT_Title(x, y, text, MEDIUMFONT, -1, 0, 0));
  };
  KT_Title* t;

  // The point columns: the first at 10 pixels whatever the scale.
  int y7 = 0;
  for (int p = 0; p < 2; p++) {
    const int xp = p == 0 ? 10 : get_w() / 2;
    const int y1 = n;
    // Here and below the member is assigned while the widget is being added, since the next widget
    // in the row asks it for its width. The height knob reads global_range_w[p]->get_w(), for
    // example, so the width knob has to exist first.
    add_subwindow(global[p] = new MotionGlobal(plugin, this, xp, y1, &config.global[p],
                                               p == 0 ? _("Track Point 1") : _("Track Point 2")));
    const int y2 = y1 + kt_ys(50);
    t = title(xp, y2, _("Translation search radius:\n(W/H Percent of image)"));
    add_subwindow(global_range_w[p] = new MotionPot(plugin, xp + m + t->get_w(), y2, &config.global_range_w[p], 1, 50));
    add_subwindow(global_range_h[p] = new MotionPot(plugin, xp + m + t->get_w() + global_range_w[p]->get_w(), y2,
                                                    &config.global_range_h[p], 1, 50));
    const int y3 = y2 + kt_ys(50);
    t = title(xp, y3, _("Translation search offset:\n(X/Y Percent of image)"));
    add_subwindow(global_origin_x[p] =
                      new MotionPot(plugin, xp + m + t->get_w(), y3, &config.global_origin_x[p], -50, 50));
    add_subwindow(global_origin_y[p] = new MotionPot(plugin, xp + m + t->get_w() + global_origin_x[p]->get_w(), y3,
                                                     &config.global_origin_y[p], -50, 50));
    const int y4 = y3 + kt_ys(50);
    t = title(xp, y4, _("Translation block size:\n(W/H Percent of image)"));
    add_subwindow(global_block_w[p] =
                      new MotionPot(plugin, xp + m + t->get_w(), y4, &config.global_block_w[p], 1, 100));
    add_subwindow(global_block_h[p] = new MotionPot(plugin, xp + m + t->get_w() + global_block_w[p]->get_w(), y4,
                                                    &config.global_block_h[p], 1, 100));
    const int y5 = y4 + kt_ys(40);
    t = title(xp, y5 + n, _("Block X:"));
    add_subwindow(block_x[p] = new MotionBlockX(plugin, this, xp + m + t->get_w(), y5, p));
    add_subwindow(block_x_text[p] =
                      new MotionBlockXText(plugin, this, xp + 2 * m + t->get_w() + block_x[p]->get_w(), y5 + n, p));
    const int y6 = y5 + kt_ys(40);
    t = title(xp, y6 + n, _("Block Y:"));
    add_subwindow(block_y[p] = new MotionBlockY(plugin, this, xp + m + t->get_w(), y6, p));
    add_subwindow(block_y_text[p] =
                      new MotionBlockYText(plugin, this, xp + 2 * m + t->get_w() + block_y[p]->get_w(), y6 + n, p));
    // y7 lives outside the loop because the shared controls start below it. Both columns use the
    // same steps and reach the same y: with unscaled sizes 10 + 3 * 50 + 2 * 40 + 40 = 280, which
    // puts the bar at 310.
    y7 = y6 + kt_ys(40);
    add_subwindow(vectors[p] = new MotionDrawVectors(plugin, this, xp, y7, p));
  }

  // The shared controls.
  const int y8 = y7 + kt_ys(30);
  add_subwindow(bar = new KT_Bar(m, y8, get_w() - 2 * m, nullptr));
  const int y9 = y8 + n;
  t = title(m, y9, _("Search steps:"));
  add_subwindow(global_search_positions = new GlobalSearchPositions(plugin, 2 * m + t->get_w(), y9, kt_xs(120)));
  global_search_positions->create_objects();
  const int y10 = y9 + kt_ys(30);
  t = title(m, y10, _("Search directions:"));
  add_subwindow(track_direction = new TrackingDirection(plugin, this, 2 * m + t->get_w(), y10));
  track_direction->create_objects();
  const int y11 = y10 + kt_ys(30);
  t = title(m, y11 + n, _("Maximum absolute offset:"));
  add_subwindow(magnitude = new MotionMagnitude(plugin, 2 * m + t->get_w(), y11));
  const int y12 = y11 + kt_ys(40);
  t = title(m, y12 + n, _("Settling speed:"));
  add_subwindow(return_speed = new MotionReturnSpeed(plugin, 2 * m + t->get_w(), y12));
  const int y13 = y12 + kt_ys(40);
  add_subwindow(track_single = new TrackSingleFrame(plugin, this, m, y13));
  // The frame number sits on the same line as the radio button, so its x starts from that button's
  // width.
  const int r = track_single->get_w();
  t = title(m + r + kt_xs(20), y13, _("Frame number:"));
  add_subwindow(track_frame_number = new TrackFrameNumber(plugin, this, m + r + t->get_w() + kt_xs(20), y13));
  // The number only matters while tracking_object is 0, the single frame mode, so it starts
  // disabled in the other modes.
  if (config.tracking_object != 0) track_frame_number->disable();
  const int y14 = y13 + kt_ys(20);
  add_subwindow(track_previous = new TrackPreviousFrame(plugin, this, m, y14));
  const int y15 = y14 + kt_ys(20);
  add_subwindow(previous_same_block = new PreviousFrameSameBlock(plugin, this, m, y15));
  const int y16 = y15 + kt_ys(40);
  t = title(m, y16, _("Master layer:"));
  add_subwindow(master_layer = new MasterLayer(plugin, this, 2 * m + t->get_w(), y16));
  master_layer->create_objects();
  const int y17 = y16 + kt_ys(30);
  t = title(m, y17, _("Action:"));
  add_subwindow(action_type = new Action(plugin, this, 2 * m + t->get_w(), y17));
  action_type->create_objects();
  const int y18 = y17 + kt_ys(30);
  t = title(m, y18, _("Calculation:"));
  add_subwindow(tracking_type = new Calculation(plugin, this, 2 * m + t->get_w(), y18));
  tracking_type->create_objects();

  // Shown last, when all the widgets are in place.
  show_window(1);
  flush();
  return 0;
}

// Refreshes both columns by the same steps. Block sizes, offsets and centres keep what they show,
// so a caller that changed those has to update their widgets too. The limits 1 and 50 are passed
// again with each value and must match those in create_objects.
void MotionWindow::update_mode() {
  const MotionConfig& config = plugin->config;
  for (int p = 0; p < 2; p++) {
    global_range_w[p]->update(config.global_range_w[p], 1, 50);
    global_range_h[p]->update(config.global_range_h[p], 1, 50);
    vectors[p]->update(config.draw_vectors[p], 1);
    global[p]->update(config.global[p], 1);
  }
}
