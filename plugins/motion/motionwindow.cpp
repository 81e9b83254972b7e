/*
 * Builds the motion tracker's parameter window and handles its two tracking-file buttons.
 * create_objects lays the widgets out row by row, each row's height reckoned from the one before
 * and most x positions from the width of the title just made. Values then flow one way:
 * update_mode copies some settings from the plug-in's configuration into the widgets, and the file
 * name button does the same for the two settings it changes. The widget pointers are null until
 * create_objects has run, and update_mode uses them unchecked, so it must come later.
 */
#include "motionwindow.h"

#include "motion.h"
#include "pluginserver.h"

MotionResetTracking::MotionResetTracking(MotionMain* plugin, MotionWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Generate tracking file name")), plugin(plugin), gui(gui) {}

// Works on the configuration first and the window second: both widgets are filled from what
// generate_tracking_file left behind, so that call cannot move down. For example, with the source
// /media/My clip (2).mov the name becomes /tmp/motion-My_clip__2__mov, and with no source path it
// is plain /tmp/motion.
int MotionResetTracking::handle_event() {
  plugin->generate_tracking_file();
  gui->tracking_file->update(plugin->config.tracking_file);
  // The mode has to be shown again as well, since generating a name can turn SAVE into
  // NO_CALCULATE.
  gui->tracking_type->set_text(TrackingType::to_text(plugin->config.tracking_type));
  // Sent last, so that the change announced holds both the new name and the new mode.
  plugin->send_configure_change();
  return 1;
}

MotionClearTracking::MotionClearTracking(MotionMain* plugin, MotionWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Clear tracking file contents")), plugin(plugin), gui(gui) {}

int MotionClearTracking::handle_event() {
  // No configure change follows, because no setting is altered. A file named motion ends up as
  // motion.old in the same directory.
  plugin->clear_tracking_file();
  return 1;
}

// Sets only the size and the plug-in pointer; the widgets wait for create_objects.
MotionWindow::MotionWindow(MotionMain* plugin)
    : PluginClientWindow(plugin, kt_xs(800), kt_ys(750), kt_xs(800), kt_ys(750), 0), plugin(plugin) {}

MotionWindow::~MotionWindow() = default;

int MotionWindow::create_objects() {
  // This must stay a reference: the addresses of its fields are handed to the range and block size
  // knobs, and with a copy they would point at a local that is gone on return.
  MotionConfig& config = plugin->config;
  const int m = kt_xs(10), n = kt_ys(10);
  // The left edge of the rotation column, at unscaled sizes 800 / 2 = 400. Widgets there stand one
  // margin after their title, those on the left two, as the left titles are themselves set in by
  // m.
  const int C = get_w() / 2;
  // Hands back the new title so that its width, which depends on the translated text, can place
  // the widget beside it.
  auto title = [this](int x, int y, const char* text) {
    return add_subwindow(new KT_Title(x, y, text, MEDIUMFONT, -1, 0, 0));
  };
  // Reused for every title, so a row must read its width before the next title is made.
  KT_Title* t;

  const int y1 = n;
  add_subwindow(global = new MotionGlobal(plugin, this, m, y1));
  add_subwindow(rotate = new MotionRotate(plugin, this, C, y1));

  // Unscaled, the rows run 10, 60, 110 and so on down to 690 for y18, which leaves 60 of the 750
  // below the last row's top. Changing one step moves all the rows under it.
  const int y2 = y1 + kt_ys(50);
  t = title(m, y2, _("Translation search radius:\n(W/H Percent of image)"));
  add_subwindow(global_range_w = new GlobalRange(plugin, 2 * m + t->get_w(), y2, &config.global_range_w));
  // Placed by the width of the first knob, which therefore has to be made before this one.
  add_subwindow(global_range_h = new GlobalRange(plugin, 2 * m + t->get_w() + global_range_w->get_w(), y2,
                                                 &config.global_range_h));
  t = title(C, y2, _("Rotation search radius:\n(Degrees)"));
  add_subwindow(rotation_range = new RotationRange(plugin, C + t->get_w() + m, y2));

  const int y3 = y2 + kt_ys(50);
  t = title(m, y3, _("Translation block size:\n(W/H Percent of image)"));
  add_subwindow(global_block_w = new BlockSize(plugin, 2 * m + t->get_w(), y3, &config.global_block_w));
  add_subwindow(global_block_h = new BlockSize(plugin, 2 * m + t->get_w() + global_block_w->get_w(), y3,
                                               &config.global_block_h));

  const int y4 = y3 + kt_ys(50);
  t = title(m, y4, _("Translation search steps:"));
  add_subwindow(global_search_positions =
                    new GlobalSearchPositions(plugin, 2 * m + t->get_w(), y4, kt_xs(120)));
  // Called after the widget has been added to the window; the direction, layer, action and
  // calculation widgets below follow the same two steps.
  global_search_positions->create_objects();
  t = title(C, y4, _("Rotation search steps:"));
  add_subwindow(rotation_search_positions =
                    new RotationSearchPositions(plugin, C + t->get_w() + m, y4, kt_xs(120)));
  rotation_search_positions->create_objects();

  const int y5 = y4 + kt_ys(50);
  t = title(m, y5, _("Translation direction:"));
  add_subwindow(track_direction = new TrackDirection(plugin, this, 2 * m + t->get_w(), y5));
  track_direction->create_objects();

  const int y6 = y5 + kt_ys(40);
  t = title(m, y6 + n, _("Block X:"));
  add_subwindow(block_x = new MotionBlockX(plugin, this, 2 * m + t->get_w(), y6));
  // Title, knob and text box are chained by their widths: with a title 60 wide and a knob 40 wide,
  // the knob stands at 80 and the box at 130. The extra n sets title and box lower than the knob's
  // top.
  add_subwindow(block_x_text = new MotionBlockXText(plugin, this, 3 * m + t->get_w() + block_x->get_w(), y6 + n));
  t = title(C, y6 + n, _("Rotation center:"));
  add_subwindow(rotation_center = new RotationCenter(plugin, C + t->get_w() + m, y6));

  const int y7 = y6 + kt_ys(40);
  t = title(m, y7 + n, _("Block Y:"));
  add_subwindow(block_y = new MotionBlockY(plugin, this, 2 * m + t->get_w(), y7));
  add_subwindow(block_y_text = new MotionBlockYText(plugin, this, 3 * m + t->get_w() + block_y->get_w(), y7 + n));

  const int y8 = y7 + kt_ys(50);
  t = title(m, y8 + n, _("Maximum absolute offset:"));
  add_subwindow(magnitude = new MotionMagnitude(plugin, 2 * m + t->get_w(), y8));
  t = title(C, y8 + n, _("Maximum angle offset:"));
  add_subwindow(rotate_magnitude = new MotionRMagnitude(plugin, C + t->get_w() + m, y8));

  const int y9 = y8 + kt_ys(40);
  t = title(m, y9 + n, _("Motion settling speed:"));
  add_subwindow(return_speed = new MotionReturnSpeed(plugin, 2 * m + t->get_w(), y9));
  t = title(C, y9 + n, _("Rotation settling speed:"));
  add_subwindow(rotate_return_speed = new MotionRReturnSpeed(plugin, C + t->get_w() + m, y9));

  // The noise titles stand level with their knobs.
  const int y10 = y9 + kt_ys(40);
  t = title(m, y10, _("Motion noise level:\n(% of max diff.)"));
  add_subwindow(noise_level = new MotionNoiseLevel(plugin, this, 2 * m + t->get_w(), y10));
  add_subwindow(noise_level_text =
                    new MotionNoiseLevelText(plugin, this, 3 * m + t->get_w() + noise_level->get_w(), y10 + n));
  t = title(C, y10, _("Rotation noise level:\n(% of max diff.)"));
  add_subwindow(noise_rotation = new MotionNoiseRotation(plugin, this, C + t->get_w() + m, y10));
  add_subwindow(noise_rotation_text = new MotionNoiseRotationText(
                    plugin, this, C + 2 * m + t->get_w() + noise_rotation->get_w(), y10 + n));

  const int y11 = y10 + kt_ys(50);
  add_subwindow(vectors = new MotionDrawVectors(plugin, this, m, y11));
  add_subwindow(twopass = new MotionTwopass(plugin, this, C, y11));

  const int y12 = y11 + kt_ys(40);
  add_subwindow(track_single = new TrackSingleFrame(plugin, this, m, y12));
  t = title(C, y12, _("Frame number:"));
  add_subwindow(track_frame_number = new TrackFrameNumber(plugin, this, C + t->get_w() + m, y12));
  add_subwindow(frame_current = new MotionFrameCurrent(
                    plugin, this, C + t->get_w() + track_frame_number->get_w() + kt_xs(20), y12));
  // A frame number matters only when one fixed frame is the reference. This sets the state at
  // opening; update_mode does not touch it.
  if (config.tracking_object != TRACK_SINGLE) {
    track_frame_number->disable();
    frame_current->disable();
  }

  const int y13 = y12 + kt_ys(20);
  add_subwindow(track_previous = new TrackPreviousFrame(plugin, this, m, y13));

  const int y14 = y13 + kt_ys(20);
  add_subwindow(previous_same_block = new PreviousFrameSameBlock(plugin, this, m, y14));
  add_subwindow(addtrackedframeoffset = new AddTrackedFrameOffset(plugin, this, C, y14));

  const int y15 = y14 + kt_ys(40);
  t = title(m, y15, _("Tracking file:"));
  add_subwindow(tracking_file =
                    new MotionTrackingFile(plugin, config.tracking_file, this, 2 * m + t->get_w(), y15));
  add_subwindow(reset_tracking = new MotionResetTracking(plugin, this, C, y15));

  const int y16 = y15 + kt_ys(40);
  t = title(m, y16, _("Master layer:"));
  add_subwindow(master_layer = new MasterLayer(plugin, this, 2 * m + t->get_w(), y16));
  master_layer->create_objects();
  // Raised by n, so the two file buttons stand 30 apart although their rows are 40 apart.
  add_subwindow(clear_tracking = new MotionClearTracking(plugin, this, C, y16 - n));

  const int y17 = y16 + kt_ys(30);
  t = title(m, y17, _("Action:"));
  add_subwindow(action_type = new ActionType(plugin, this, 2 * m + t->get_w(), y17));
  action_type->create_objects();
  // Read once: the note is not redrawn when the setting changes.
  PluginServer* server = plugin->get_server();
  // Without a server the advice is shown. Both branches set playback_note, so it is not null
  // afterwards.
  if (server && server->play_every_frame())
    add_subwindow(playback_note = new KT_Title(C + kt_xs(50), y17, _("Currently using: Play every frame"),
                                               MEDIUMFONT, 0x00ff00));
  else
    add_subwindow(playback_note = new KT_Title(
                      C + kt_xs(50), y17,
                      _("For best results\n Set: Play every frame\n Preferences-> Playback-> Video Out"),
                      MEDIUMFONT, 0xff0000));

  const int y18 = y17 + kt_ys(30);
  t = title(m, y18, _("Calculation:"));
  add_subwindow(tracking_type = new TrackingType(plugin, this, 2 * m + t->get_w(), y18));
  tracking_type->create_objects();

  // Shown last, once every widget is in place.
  show_window(1);
  return 0;
}

// Copies from the configuration to the widgets and changes no setting. Block sizes and position,
// search steps, limits, settling speeds, noise levels, the reference frame choice and the menus
// are left as they are.
void MotionWindow::update_mode() {
  const MotionConfig& config = plugin->config;
  global_range_w->update(config.global_range_w, 1, 100);
  global_range_h->update(config.global_range_h, 1, 100);
  // The limits agree with the reading of keyframes, which holds a stored rotation range of 30 to
  // 25.
  rotation_range->update(config.rotation_range, 1, 25);
  vectors->update(config.draw_vectors, 1);
  twopass->update(config.twopass, 1);
  global->update(config.global, 1);
  rotate->update(config.rotate, 1);
  addtrackedframeoffset->update(config.addtrackedframeoffset, 1);
  tracking_file->update(config.tracking_file);
}
