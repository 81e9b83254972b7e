// The parameter window of the QX motion tracker: translation on the left,
// rotation in a second column, the shared controls below.
#pragma once

#include "pluginwindow.h"
#include "trackwidgets.h"

// Declares the tracker's window and ties the shared trackwidgets templates to this client and this
// window type. The client reads its settings and refreshes the controls through the widget
// pointers, while a user's action on a control is written into the client's configuration. Both
// classes are named ahead of the aliases because the templates take them as arguments before the
// window is defined. Pointers and template arguments need no full type here, so the header does
// without the client's own.
class MotionQXMain;
class MotionQXWindow;

using GlobalRange = trackwidgets::GlobalRange<MotionQXMain>;
using RotationRange = trackwidgets::RotationRange<MotionQXMain>;
using RotationCenter = trackwidgets::RotationCenter<MotionQXMain>;
using BlockSize = trackwidgets::BlockSize<MotionQXMain>;
using MotionQXBlockX = trackwidgets::MotionBlockX<MotionQXMain, MotionQXWindow>;
using MotionQXBlockY = trackwidgets::MotionBlockY<MotionQXMain, MotionQXWindow>;
using MotionQXBlockXText = trackwidgets::MotionBlockXText<MotionQXMain, MotionQXWindow>;
using MotionQXBlockYText = trackwidgets::MotionBlockYText<MotionQXMain, MotionQXWindow>;
using MotionQXMagnitude = trackwidgets::MotionMagnitude<MotionQXMain>;
using MotionQXRMagnitude = trackwidgets::MotionRMagnitude<MotionQXMain>;
using MotionQXReturnSpeed = trackwidgets::MotionReturnSpeed<MotionQXMain>;
using MotionQXRReturnSpeed = trackwidgets::MotionRReturnSpeed<MotionQXMain>;
using ActionType = trackwidgets::ActionType<MotionQXMain, MotionQXWindow>;
using MotionQXDrawVectors = trackwidgets::MotionDrawVectors<MotionQXMain, MotionQXWindow>;
using MotionQXRotate = trackwidgets::MotionRotate<MotionQXMain, MotionQXWindow>;
using TrackSingleFrame = trackwidgets::TrackSingleFrame<MotionQXMain, MotionQXWindow>;
using TrackFrameNumber = trackwidgets::TrackFrameNumber<MotionQXMain, MotionQXWindow>;
using TrackPreviousFrame = trackwidgets::TrackPreviousFrame<MotionQXMain, MotionQXWindow>;
using PreviousFrameSameBlock = trackwidgets::PreviousFrameSameBlock<MotionQXMain, MotionQXWindow>;
using MasterLayer = trackwidgets::MasterLayer<MotionQXMain, MotionQXWindow>;
// The calculation modes of the per-frame files under /tmp.
using TrackingType = trackwidgets::QXTrackingType<MotionQXMain, MotionQXWindow>;
using TrackDirection = trackwidgets::TrackDirection<MotionQXMain, MotionQXWindow>;

class MotionQXWindow : public PluginClientWindow {
 public:
  static constexpr int menu_margin = 50;
  // With false the frame number stands without a "Get current" button; the window test searches
  // for that button and expects to find none.
  static constexpr bool has_frame_current = false;

  explicit MotionQXWindow(MotionQXMain* plugin);
  ~MotionQXWindow() override;
  // The widgets can be used only once they exist, so code that reaches for the pointers below has
  // to run after the window has been built, as the tests do by opening it first.
  int create_objects() override;
  // The range knobs and the check boxes from the configuration (the
  // client's update_gui calls it under the window lock).
  void update_mode();

  // The widget pointers start as null, so a widget that has not been made can be told from one
  // that has.
  GlobalRange* global_range_w = nullptr;
  GlobalRange* global_range_h = nullptr;
  RotationRange* rotation_range = nullptr;
  RotationCenter* rotation_center = nullptr;
  BlockSize* global_block_w = nullptr;
  BlockSize* global_block_h = nullptr;
  MotionQXBlockX* block_x = nullptr;
  MotionQXBlockY* block_y = nullptr;
  MotionQXBlockXText* block_x_text = nullptr;
  MotionQXBlockYText* block_y_text = nullptr;
  MotionQXMagnitude* magnitude = nullptr;
  MotionQXRMagnitude* rotate_magnitude = nullptr;
  MotionQXReturnSpeed* return_speed = nullptr;
  MotionQXRReturnSpeed* rotate_return_speed = nullptr;
  ActionType* action_type = nullptr;
  MotionQXDrawVectors* vectors = nullptr;
  MotionQXRotate* rotate = nullptr;
  TrackSingleFrame* track_single = nullptr;
  TrackFrameNumber* track_frame_number = nullptr;
  TrackPreviousFrame* track_previous = nullptr;
  PreviousFrameSameBlock* previous_same_block = nullptr;
  MasterLayer* master_layer = nullptr;
  TrackingType* tracking_type = nullptr;
  TrackDirection* track_direction = nullptr;
  // The client whose configuration the widgets edit.
  MotionQXMain* plugin;
};
