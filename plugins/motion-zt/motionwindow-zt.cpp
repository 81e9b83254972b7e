/*
 * Builds the MotionZT parameter window and carries values between its widgets and the plugin's
 * config. An edit travels from the widget to a config field; the handlers written out here then
 * call send_configure_change, and the two menus supply the store step that writes their field. In
 * the other direction update_mode copies config values into some of the widgets. The widgets reach
 * one another through the window's pointers, which stay null until create_objects fills them, so
 * create_objects has to run before update_mode.
 */
#include "motionwindow-zt.h"

#include "motion-zt.h"
#include "pluginserver.h"

#include <cstring>

namespace {
// The family's search steps without 16 and 32.
const char* const* zt_global_position_items = trackwidgets::global_position_items + 2;
// The count belongs to the shifted pointer: entries 2 to 13 of the shared table are offered. If
// that table changes its length or order, the offset and this count have to change together.
constexpr int kZtGlobalPositionItems = 12;
}  // namespace

GlobalSearchPositions::GlobalSearchPositions(MotionZTMain* plugin, int x, int y, int w)
    : trackwidgets::SearchSteps<MotionZTMain>(plugin, x, y, w, &plugin->config.global_positions,
                                              zt_global_position_items, kZtGlobalPositionItems) {}

// The button starts checked when mode3 already holds its value. A mode3 that matches none of the
// three values leaves the whole group unchecked.
ZTReferenceRadial::ZTReferenceRadial(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y, int value,
                                     const char* text)
    : KT_Radial(x, y, plugin->config.mode3 == value, text, MEDIUMFONT, -1), plugin(plugin), gui(gui), value(value) {}

// Stores this button's value, then brings the other two buttons and the frame-number box into line
// with it by way of the window's pointers.
int ZTReferenceRadial::handle_event() {
  plugin->config.mode3 = value;
  // The order must follow the mode3 values, because value - ZT_TRACK_SINGLE is used as the index
  // of the clicked button. With value 10 the index is 1, so track_previous is left alone and slots
  // 0 and 2 are cleared.
  KT_Toggle* group[3] = {gui->track_single, gui->track_previous, gui->previous_same_block};
  for (int i = 0; i < 3; i++)
    if (i != value - ZT_TRACK_SINGLE && group[i]) group[i]->update(0, 1);
  // create_objects makes this box after the three buttons, so the pointer can still be null while
  // the buttons exist.
  if (gui->track_frame_number) {
    if (value == ZT_TRACK_SINGLE) gui->track_frame_number->enable();
    else gui->track_frame_number->disable();
  }
  // Sent after mode3 is written, so the new choice is in the config when the change goes out.
  plugin->send_configure_change();
  return 1;
}

TrackSingleFrame::TrackSingleFrame(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y)
    : ZTReferenceRadial(plugin, gui, x, y, ZT_TRACK_SINGLE, _("Track single frame")) {}
TrackPreviousFrame::TrackPreviousFrame(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y)
    : ZTReferenceRadial(plugin, gui, x, y, ZT_TRACK_PREVIOUS, _("Track previous frame")) {}
PreviousFrameSameBlock::PreviousFrameSameBlock(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y)
    : ZTReferenceRadial(plugin, gui, x, y, ZT_PREVIOUS_SAME_BLOCK, _("Previous frame same block")) {}

MotionZTTrackingFile::MotionZTTrackingFile(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y)
    : KT_TextBox(x, y, kt_xs(250), 1, plugin->config.tracking_file, 1, MEDIUMFONT), plugin(plugin), gui(gui) {}

int MotionZTTrackingFile::handle_event() {
  // A longer text is cut at 1023 bytes.
  char* file = plugin->config.tracking_file;
  // Taken from the array member, not from file: sizeof on the pointer would give the pointer's
  // size and cut the path after a few bytes.
  const size_t size = sizeof plugin->config.tracking_file;
  strncpy(file, get_text(), size - 1);
  // strncpy writes no terminator when the text fills the space it is given, so the last byte is
  // set here.
  file[size - 1] = 0;
  plugin->send_configure_change();
  return 1;
}

// -- the action and calculation menus ---------------------------------------------------

Mode1::Mode1(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y)
    : trackwidgets::ChoiceMenu<MotionZTMain, MotionZTWindow, Mode1>(plugin, gui, x, y, to_text(plugin->config.mode1)) {}

// The switch goes by mode number, not by place in items: items lists Track Pixel second, while
// mode 1 is a subpixel action. An index into items is therefore no substitute for a mode.
const char* Mode1::to_text(int mode) {
  switch (mode) {
    case ZT_TRACK_SUBPIXEL: return _("Track Subpixel");
    case ZT_STABILIZE_SUBPIXEL: return _("Stabilize Subpixel");
    case ZT_TRACK_PIXEL: return _("Track Pixel");
    case ZT_STABILIZE_PIXEL: return _("Stabilize Pixel");
    case ZT_NOTHING: return _("Do Nothing");
  }
  return "";
}

// Compares with the translated labels that to_text returns, so the text must be in the language in
// use. The empty label of an out-of-range mode, such as 17, matches nothing and comes back as
// ZT_NOTHING.
int Mode1::from_text(const char* text) {
  // Relies on the modes being consecutive with ZT_NOTHING last. The loop stops before it because
  // the fallback return covers that label too.
  for (int mode = ZT_TRACK_SUBPIXEL; mode < ZT_NOTHING; mode++)
    if (strcmp(text, to_text(mode)) == 0) return mode;
  return ZT_NOTHING;
}

int Mode1::calculate_w(MotionZTWindow*) {
  return trackwidgets::menu_width(items, item_count, MotionZTWindow::menu_margin);
}

// Writes the field and nothing else; unlike the handlers above, it sends no change itself.
void Mode1::store(const char* text) { plugin->config.mode1 = from_text(text); }

Mode2::Mode2(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y)
    : trackwidgets::ChoiceMenu<MotionZTMain, MotionZTWindow, Mode2>(plugin, gui, x, y, to_text(plugin->config.mode2)) {}

// Here too the numbers differ from the order of items: Recalculate is mode 5 but third in the
// list, and saving is mode 6 but first.
const char* Mode2::to_text(int mode) {
  switch (mode) {
    case ZT_RECALCULATE: return _("Recalculate");
    case ZT_SAVE: return _("Save coords to tracking file");
    case ZT_LOAD: return _("Load coords from tracking file");
    case ZT_NO_CALCULATE: return _("Don't Calculate");
  }
  return "";
}

int Mode2::from_text(const char* text) {
  // Tries 5, 6 and 7; the label of mode 8 and unknown texts both end at the return below.
  for (int mode = ZT_RECALCULATE; mode < ZT_NO_CALCULATE; mode++)
    if (strcmp(text, to_text(mode)) == 0) return mode;
  return ZT_NO_CALCULATE;
}

int Mode2::calculate_w(MotionZTWindow*) {
  return trackwidgets::menu_width(items, item_count, MotionZTWindow::menu_margin);
}

void Mode2::store(const char* text) { plugin->config.mode2 = from_text(text); }

// -- the window ---------------------------------------------------------------------------

MotionZTWindow::MotionZTWindow(MotionZTMain* plugin)
    : PluginClientWindow(plugin, kt_xs(815), kt_ys(600), kt_xs(815), kt_ys(600), 0), plugin(plugin) {}

MotionZTWindow::~MotionZTWindow() = default;

// Lays out two columns. Many positions come from the measured size of a widget already added, so
// moving a block of lines can change the layout or dereference a pointer that is still null.
int MotionZTWindow::create_objects() {
  MotionZTConfig& config = plugin->config;
  const int L = kt_xs(10), R = kt_xs(410);
  auto title = [this](int x, int y, const char* text) {
    return add_subwindow(new KT_Title(x, y, text, MEDIUMFONT, -1, 0, 0));
  };
  auto ys = [](int y) { return kt_ys(y); };
  const int gap = kt_xs(10), gap2 = kt_xs(30);
  // Holds the latest title only, so a widget placed by its width must be created before the next
  // title call.
  KT_Title* t;

  add_subwindow(global = new MotionZTGlobal(plugin, this, L, ys(10)));
  add_subwindow(rotate = new MotionZTRotate(plugin, this, R, ys(10)));

  t = title(L, ys(60), _("Translation search radius:\n(W/H Percent of image)"));
  add_subwindow(global_range_w = new GlobalRange(plugin, L + t->get_w() + gap, ys(60), &config.global_range_w));
  // gap2 includes the gap before the first knob: of its 30 units, 10 lie between title and first
  // knob, which leaves 20 between the two knobs. The block size pairs below use the same sum.
  add_subwindow(global_range_h = new GlobalRange(plugin, L + t->get_w() + gap2 + global_range_w->get_w(), ys(60),
                                                 &config.global_range_h));
  t = title(R, ys(60), _("Rotation search radius:\n(Degrees)"));
  add_subwindow(rotation_range = new RotationRange(plugin, R + t->get_w() + gap, ys(60)));

  t = title(L, ys(110), _("Translation block size:\n(W/H Percent of image)"));
  add_subwindow(global_block_w = new BlockSize(plugin, L + t->get_w() + gap, ys(110), &config.global_block_w));
  add_subwindow(global_block_h = new BlockSize(plugin, L + t->get_w() + gap2 + global_block_w->get_w(), ys(110),
                                               &config.global_block_h));
  t = title(R, ys(110), _("Rotation block size:\n(W/H Percent of image)"));
  add_subwindow(rotation_block_w = new BlockSize(plugin, R + t->get_w() + gap, ys(110), &config.rotation_block_w));
  add_subwindow(rotation_block_h = new BlockSize(plugin, R + t->get_w() + gap2 + rotation_block_w->get_w(), ys(110),
                                                 &config.rotation_block_h));

  t = title(L, ys(160), _("Translation search steps:"));
  add_subwindow(global_search_positions = new GlobalSearchPositions(plugin, L + t->get_w() + gap, ys(160), kt_xs(120)));
  global_search_positions->create_objects();
  t = title(R, ys(160), _("Rotation search steps:"));
  add_subwindow(rotation_search_positions =
                    new RotationSearchPositions(plugin, R + t->get_w() + gap, ys(160), kt_xs(120)));
  rotation_search_positions->create_objects();

  t = title(L, ys(210), _("Translation direction:"));
  add_subwindow(mode3 = new Mode3(plugin, this, L + t->get_w() + gap, ys(210)));
  mode3->create_objects();

  t = title(R, ys(250), _("Tracking file:"));
  add_subwindow(tracking_file = new MotionZTTrackingFile(plugin, this, R + t->get_w() + kt_xs(20), ys(250)));
  const int fh = tracking_file->get_h();

  t = title(L, ys(260), _("Block X:"));
  add_subwindow(block_x = new MotionZTBlockX(plugin, this, L + t->get_w() + gap, ys(250)));
  // The 30 is the left margin of 10, the gap of 10 before the knob and another 10 after it.
  add_subwindow(block_x_text = new MotionZTBlockXText(plugin, this, kt_xs(30) + t->get_w() + block_x->get_w(), ys(260)));
  t = title(L, ys(300), _("Block Y:"));
  add_subwindow(block_y = new MotionZTBlockY(plugin, this, L + t->get_w() + gap, ys(290)));
  add_subwindow(block_y_text = new MotionZTBlockYText(plugin, this, kt_xs(30) + t->get_w() + block_y->get_w(), ys(300)));

  // From here down the rows depend on real widget heights. At scale 1, with a text box and a check
  // box each 20 high, r is 250 + 20 + 10 = 280, s is 280 + 80 + 20 + 10 = 390 and u is 390 + 80 =
  // 470.
  const int r = ys(250) + fh + ys(10);
  t = title(R, r + ys(10), _("Maximum absolute offset:"));
  add_subwindow(magnitude = new MotionZTMagnitude(plugin, R + t->get_w() + gap, r));
  t = title(R, r + ys(50), _("Settling speed:"));
  add_subwindow(return_speed = new MotionZTReturnSpeed(plugin, R + t->get_w() + gap, r + ys(40)));
  add_subwindow(vectors = new MotionZTDrawVectors(plugin, this, R, r + ys(80)));
  const int vh = vectors->get_h();

  // The buttons stand in the left column, yet start below the vectors check box of the right one,
  // so the rows after them can use both columns.
  const int s = r + ys(80) + vh + ys(10);
  add_subwindow(track_single = new TrackSingleFrame(plugin, this, L, s));
  add_subwindow(track_previous = new TrackPreviousFrame(plugin, this, L, s + ys(20)));
  add_subwindow(previous_same_block = new PreviousFrameSameBlock(plugin, this, L, s + ys(40)));

  const int u = s + ys(80);
  t = title(L, u, _("Master layer:"));
  add_subwindow(master_layer = new MasterLayer(plugin, this, L + t->get_w() + gap, u));
  master_layer->create_objects();
  t = title(R, u, _("Frame number:"));
  add_subwindow(track_frame_number = new TrackFrameNumber(plugin, this, R + t->get_w(), u));
  // Gives the box its state for the stored mode3; after this, a click on a reference button
  // switches it.
  if (config.mode3 != ZT_TRACK_SINGLE) track_frame_number->disable();
  const int nh = track_frame_number->get_h();
  add_subwindow(addtrackedframeoffset = new AddTrackedFrameOffset(plugin, this, R, u + nh));
  const int ch = addtrackedframeoffset->get_h();
  // Read once when the window is built.
  PluginServer* server = plugin->get_server();
  // Both forms of the hint share this place below the offset check box. Without a server the
  // condition is false, so the advice in red appears rather than the green status.
  const int hint_x = kt_xs(460), hint_y = u + nh + ch + ys(5);
  if (server && server->play_every_frame())
    add_subwindow(play_every_frame_title = new KT_Title(hint_x, hint_y, _("Currently using: Play every frame"),
                                                        MEDIUMFONT, 0x00ff00));
  else
    add_subwindow(play_every_frame_title = new KT_Title(
                      hint_x, hint_y, _("For best results\n Set: Play every frame\n Preferences-> Playback-> Video Out"),
                      MEDIUMFONT, 0xff0000));

  t = title(L, u + ys(30), _("Action:"));
  add_subwindow(mode1 = new Mode1(plugin, this, L + t->get_w() + gap, u + ys(30)));
  mode1->create_objects();
  t = title(L, u + ys(60), _("Calculation:"));
  add_subwindow(mode2 = new Mode2(plugin, this, L + t->get_w() + gap, u + ys(60)));
  mode2->create_objects();

  // Comes last, when the widgets have been created and placed.
  show_window(1);
  return 0;
}

// Uses the widget pointers without null checks.
void MotionZTWindow::update_mode() {
  const MotionZTConfig& config = plugin->config;
  // The limits passed with the value repeat those of the GlobalRange constructor, 1 to 50, and
  // should change along with them. Reading a keyframe clamps to the same range, so a stored 80
  // arrives here as 50.
  global_range_w->update(config.global_range_w, 1, 50);
  global_range_h->update(config.global_range_h, 1, 50);
  // Rotation has its own upper limit: a stored 26 is read as 25.
  rotation_range->update(config.rotation_range, 1, 25);
  vectors->update(config.draw_vectors, 1);
  global->update(config.global, 1);
  rotate->update(config.rotate, 1);
  addtrackedframeoffset->update(config.addtrackedframeoffset, 1);
  tracking_file->update(config.tracking_file);
}
