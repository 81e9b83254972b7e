// The parameter window of the motion tracker: translation on the left,
// rotation on the right, the shared controls below.
#pragma once

#include "pluginwindow.h"
#include "trackwidgets.h"

// Declarations are enough here: the aliases only name these classes as template arguments and the
// members are pointers. Code that looks inside the plug-in needs motion.h, as the .cpp file does.
class MotionMain;
class MotionWindow;

using MotionGlobal = trackwidgets::MotionGlobal<MotionMain, MotionWindow>;
using MotionRotate = trackwidgets::MotionRotate<MotionMain, MotionWindow>;
using MotionTwopass = trackwidgets::MotionTwopass<MotionMain, MotionWindow>;
using AddTrackedFrameOffset = trackwidgets::AddTrackedFrameOffset<MotionMain, MotionWindow>;
using MotionDrawVectors = trackwidgets::MotionDrawVectors<MotionMain, MotionWindow>;
using TrackSingleFrame = trackwidgets::TrackSingleFrame<MotionMain, MotionWindow>;
using TrackPreviousFrame = trackwidgets::TrackPreviousFrame<MotionMain, MotionWindow>;
using PreviousFrameSameBlock = trackwidgets::PreviousFrameSameBlock<MotionMain, MotionWindow>;
using GlobalRange = trackwidgets::GlobalRange<MotionMain>;
using BlockSize = trackwidgets::BlockSize<MotionMain>;
using RotationRange = trackwidgets::RotationRange<MotionMain>;
using RotationCenter = trackwidgets::RotationCenter<MotionMain>;
using MotionMagnitude = trackwidgets::MotionMagnitude<MotionMain>;
using MotionReturnSpeed = trackwidgets::MotionReturnSpeed<MotionMain>;
using MotionRMagnitude = trackwidgets::MotionRMagnitude<MotionMain>;
using MotionRReturnSpeed = trackwidgets::MotionRReturnSpeed<MotionMain>;
using MotionBlockX = trackwidgets::MotionBlockX<MotionMain, MotionWindow>;
using MotionBlockY = trackwidgets::MotionBlockY<MotionMain, MotionWindow>;
using MotionBlockXText = trackwidgets::MotionBlockXText<MotionMain, MotionWindow>;
using MotionBlockYText = trackwidgets::MotionBlockYText<MotionMain, MotionWindow>;
using MotionNoiseLevel = trackwidgets::MotionNoiseLevel<MotionMain, MotionWindow>;
using MotionNoiseRotation = trackwidgets::MotionNoiseRotation<MotionMain, MotionWindow>;
using MotionNoiseLevelText = trackwidgets::MotionNoiseLevelText<MotionMain, MotionWindow>;
using MotionNoiseRotationText = trackwidgets::MotionNoiseRotationText<MotionMain, MotionWindow>;
using TrackFrameNumber = trackwidgets::TrackFrameNumber<MotionMain, MotionWindow>;
using MotionTrackingFile = trackwidgets::MotionTrackingFile<MotionMain, MotionWindow>;
using MotionFrameCurrent = trackwidgets::MotionFrameCurrent<MotionMain, MotionWindow>;
using GlobalSearchPositions = trackwidgets::GlobalSearchPositions<MotionMain>;
using RotationSearchPositions = trackwidgets::RotationSearchPositions<MotionMain>;
using MasterLayer = trackwidgets::MasterLayer<MotionMain, MotionWindow>;
using ActionType = trackwidgets::ActionType<MotionMain, MotionWindow>;
using TrackingType = trackwidgets::TrackingType<MotionMain, MotionWindow>;
using TrackDirection = trackwidgets::TrackDirection<MotionMain, MotionWindow>;

// "Generate tracking file name": a new name from the source file's, shown
// in the box; a save or load mode becomes "Don't Calculate".
class MotionResetTracking : public KT_GenericButton {
 public:
  MotionResetTracking(MotionMain* plugin, MotionWindow* gui, int x, int y);
  int handle_event() override;
  MotionMain* plugin;
  // The window is still being built when this is set: tracking_type is made after this button, so
  // its pointer is null during the constructor and may be used only from handle_event on.
  MotionWindow* gui;
};

// "Clear tracking file contents": sets the file aside; the configuration
// stays as it is.
class MotionClearTracking : public KT_GenericButton {
 public:
  MotionClearTracking(MotionMain* plugin, MotionWindow* gui, int x, int y);
  int handle_event() override;
  MotionMain* plugin;
  MotionWindow* gui;
};

// Made in two steps, the constructor and then create_objects. The widget pointers are public
// because widgets reach one another through the window, as MotionResetTracking does with the file
// box and the mode menu.
class MotionWindow : public PluginClientWindow {
 public:
  // A constant of the class, so a widget template given MotionWindow as its argument can read it
  // without an instance.
  static constexpr int menu_margin = 80;
  // Agrees with create_objects, which makes frame_current whatever the settings are.
  static constexpr bool has_frame_current = true;

  // The plug-in must not be null and must outlive the window, since its configuration is read
  // through this pointer without a check.
  explicit MotionWindow(MotionMain* plugin);
  ~MotionWindow() override;
  // To be called once: a second call would add a second set of widgets and overwrite the pointers
  // to the first. Returns 0.
  int create_objects() override;
  // The knobs' ranges and the check boxes from the configuration (the
  // client's update_gui calls it under the window lock).
  void update_mode();

  // The two share a class and differ only in the configuration field whose address they are given;
  // the block size pair works the same way.
  GlobalRange* global_range_w = nullptr;
  GlobalRange* global_range_h = nullptr;
  RotationRange* rotation_range = nullptr;
  RotationCenter* rotation_center = nullptr;
  BlockSize* global_block_w = nullptr;
  BlockSize* global_block_h = nullptr;
  // The block's centre as a percentage of the frame: 25 puts it at 100 in a frame 400 wide.
  MotionBlockX* block_x = nullptr;
  MotionBlockY* block_y = nullptr;
  MotionBlockXText* block_x_text = nullptr;
  MotionBlockYText* block_y_text = nullptr;
  // Search steps are stored as read and held only where used; 0 or less still searches, with one
  // position besides the best.
  GlobalSearchPositions* global_search_positions = nullptr;
  RotationSearchPositions* rotation_search_positions = nullptr;
  // At 100 the summed offset is not limited. At 50, with the block's centre at 100 of 400,
  // total_dx is held to -200 .. 600.
  MotionMagnitude* magnitude = nullptr;
  // 90 means no limit, while 89 cuts a summed angle of 200 to 89.
  MotionRMagnitude* rotate_magnitude = nullptr;
  // At 0 the motion adds up without settling, at 100 nothing earlier is kept: with 8 a frame, the
  // total at frame 5 is 40 or 8.
  MotionReturnSpeed* return_speed = nullptr;
  MotionRReturnSpeed* rotate_return_speed = nullptr;
  MotionNoiseLevel* noise_level = nullptr;
  MotionNoiseLevelText* noise_level_text = nullptr;
  MotionNoiseRotation* noise_rotation = nullptr;
  MotionNoiseRotationText* noise_rotation_text = nullptr;
  ActionType* action_type = nullptr;
  MotionDrawVectors* vectors = nullptr;
  // Refreshed from two places, update_mode and the button that generates a name.
  MotionTrackingFile* tracking_file = nullptr;
  MotionResetTracking* reset_tracking = nullptr;
  MotionClearTracking* clear_tracking = nullptr;
  MotionFrameCurrent* frame_current = nullptr;
  MotionGlobal* global = nullptr;
  MotionRotate* rotate = nullptr;
  MotionTwopass* twopass = nullptr;
  // With this on, the offsets come from the tracking file's line for the chosen frame; if there is
  // no such line, an error is reported.
  AddTrackedFrameOffset* addtrackedframeoffset = nullptr;
  TrackSingleFrame* track_single = nullptr;
  // Disabled at opening, together with frame_current, unless tracking_object is TRACK_SINGLE.
  TrackFrameNumber* track_frame_number = nullptr;
  TrackPreviousFrame* track_previous = nullptr;
  PreviousFrameSameBlock* previous_same_block = nullptr;
  MasterLayer* master_layer = nullptr;
  TrackingType* tracking_type = nullptr;
  TrackDirection* track_direction = nullptr;
  KT_Title* playback_note = nullptr;
  // Borrowed, not owned. It has no default value, so the constructor must set it.
  MotionMain* plugin;
};
