/*
 * Builds the parameter window of the plugin and rewrites some of its widgets from the
 * configuration. create_objects() lays the widgets out in two columns, keeps a pointer to each
 * control and shows the window at the end. update_mode() goes through those pointers, so it may
 * run only after create_objects(). Both work on the plugin's own config, which the window reaches
 * through its plugin pointer and does not copy.
 */
#include "motionwindow-qx.h"

#include "motion-qx.h"

MotionQXWindow::MotionQXWindow(MotionQXMain* plugin)
    : PluginClientWindow(plugin, kt_xs(600), kt_ys(650), kt_xs(600), kt_ys(650), 0), plugin(plugin) {}

MotionQXWindow::~MotionQXWindow() = default;

int MotionQXWindow::create_objects() {
  // Must stay a reference: the range and block size widgets below receive addresses of its fields,
  // and a local copy would leave them dangling after the return.
  MotionQXConfig& config = plugin->config;
  // m is the left margin, R the left edge of the right column and n the small vertical step.
  const int m = kt_xs(10), R = kt_xs(310), n = kt_ys(10);
  // Returns the added title so that the control beside it can be placed by the title's width,
  // which changes with the translated text.
  auto title = [this](int x, int y, const char* text) {
    return add_subwindow(new KT_Title(x, y, text, MEDIUMFONT, -1, 0, 0));
  };
  KT_Title* t;

  add_subwindow(rotate = new MotionQXRotate(plugin, this, R, n));

  const int y2 = n + kt_ys(50);
  t = title(m, y2, _("Translation search radius:\n(W/H Percent of image)"));
  add_subwindow(global_range_w = new GlobalRange(plugin, 2 * m + t->get_w(), y2, &config.global_range_w));
  add_subwindow(global_range_h = new GlobalRange(plugin, 2 * m + t->get_w() + global_range_w->get_w(), y2,
                                                 &config.global_range_h));
  t = title(R, y2, _("Rotation search radius:\n(Degrees)"));
  add_subwindow(rotation_range = new RotationRange(plugin, R + t->get_w() + m, y2));

  const int y3 = y2 + kt_ys(50);
  t = title(m, y3, _("Translation block size:\n(W/H Percent of image)"));
  add_subwindow(global_block_w = new BlockSize(plugin, 2 * m + t->get_w(), y3, &config.global_block_w));
  add_subwindow(global_block_h = new BlockSize(plugin, 2 * m + t->get_w() + global_block_w->get_w(), y3,
                                               &config.global_block_h));

  const int y4 = y3 + kt_ys(50);
  t = title(m, y4, _("Translation direction:"));
  // The selectors are added to the window first and only then run their own create_objects().
  add_subwindow(track_direction = new TrackDirection(plugin, this, 2 * m + t->get_w(), y4));
  track_direction->create_objects();

  const int y5 = y4 + kt_ys(40);
  t = title(m, y5 + n, _("Block X:"));
  add_subwindow(block_x = new MotionQXBlockX(plugin, this, 2 * m + t->get_w(), y5));
  add_subwindow(block_x_text = new MotionQXBlockXText(plugin, this, 3 * m + t->get_w() + block_x->get_w(), y5 + n));
  t = title(R, y5, _("Rotation center:"));
  add_subwindow(rotation_center = new RotationCenter(plugin, R + t->get_w() + m, y5));

  // The right column runs on its own rows from here. Unscaled, y5 is 200, so r is 250 and the row
  // after it 290, level with y7 on the left (200 + 40 + 50).
  const int r = y5 + kt_ys(50);
  t = title(R, r + n, _("Maximum angle offset:"));
  add_subwindow(rotate_magnitude = new MotionQXRMagnitude(plugin, R + t->get_w() + m, r));
  t = title(R, r + kt_ys(40) + n, _("Rotation settling speed:"));
  add_subwindow(rotate_return_speed = new MotionQXRReturnSpeed(plugin, R + t->get_w() + m, r + kt_ys(40)));

  const int y6 = y5 + kt_ys(40);
  t = title(m, y6 + n, _("Block Y:"));
  add_subwindow(block_y = new MotionQXBlockY(plugin, this, 2 * m + t->get_w(), y6));
  add_subwindow(block_y_text = new MotionQXBlockYText(plugin, this, 3 * m + t->get_w() + block_y->get_w(), y6 + n));

  const int y7 = y6 + kt_ys(50);
  t = title(m, y7 + n, _("Maximum absolute offset:"));
  add_subwindow(magnitude = new MotionQXMagnitude(plugin, 2 * m + t->get_w(), y7));

  const int y8 = y7 + kt_ys(40);
  t = title(m, y8 + n, _("MotionQX settling speed:"));
  add_subwindow(return_speed = new MotionQXReturnSpeed(plugin, 2 * m + t->get_w(), y8));

  add_subwindow(vectors = new MotionQXDrawVectors(plugin, this, m, y8 + kt_ys(40)));

  const int y9 = y8 + kt_ys(40) + kt_ys(40);
  add_subwindow(track_single = new TrackSingleFrame(plugin, this, m, y9));
  const int s = track_single->get_w();
  t = title(m + s + kt_xs(20), y9, _("Frame number:"));
  add_subwindow(track_frame_number = new TrackFrameNumber(plugin, this, m + s + t->get_w() + kt_xs(20), y9));
  // Sets the initial state only: the frame number can be edited at first just when tracking_object
  // is 0.
  if (config.tracking_object != 0) track_frame_number->disable();

  add_subwindow(track_previous = new TrackPreviousFrame(plugin, this, m, y9 + kt_ys(20)));
  add_subwindow(previous_same_block = new PreviousFrameSameBlock(plugin, this, m, y9 + kt_ys(20) + kt_ys(20)));

  const int y10 = y9 + kt_ys(20) + kt_ys(20) + kt_ys(40);
  t = title(m, y10, _("Master layer:"));
  add_subwindow(master_layer = new MasterLayer(plugin, this, 2 * m + t->get_w(), y10));
  master_layer->create_objects();

  const int y11 = y10 + kt_ys(30);
  t = title(m, y11, _("Action:"));
  add_subwindow(action_type = new ActionType(plugin, this, 2 * m + t->get_w(), y11));
  action_type->create_objects();

  const int y12 = y11 + kt_ys(30);
  t = title(m, y12, _("Calculation:"));
  add_subwindow(tracking_type = new TrackingType(plugin, this, 2 * m + t->get_w(), y12));
  tracking_type->create_objects();

  // Comes last, so the window appears with its widgets already in place.
  show_window(1);
  return 0;
}

// Refreshes the three search ranges and two toggles; the other controls are left as they are. The
// limits passed here are 1 to 100 percent for translation and 1 to 25 degrees for rotation.
void MotionQXWindow::update_mode() {
  const MotionQXConfig& config = plugin->config;
  global_range_w->update(config.global_range_w, 1, 100);
  global_range_h->update(config.global_range_h, 1, 100);
  rotation_range->update(config.rotation_range, 1, 25);
  vectors->update(config.draw_vectors, 1);
  rotate->update(config.rotate, 1);
}
