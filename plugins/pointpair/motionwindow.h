// The parameter window of the two-point tracker: a column for each point,
// then, below a bar, the controls both points share.
#pragma once

#include "pluginwindow.h"
#include "trackwidgets.h"

// Declarations are enough here: the aliases only name template instances and the window holds
// nothing but pointers to them, so this header needs no definition of the plugin class.
class MotionMain2;
class MotionWindow;

using MotionGlobal = trackwidgets::pair::MotionGlobal<MotionMain2, MotionWindow>;
using MotionPot = trackwidgets::pair::MotionPot<MotionMain2>;
using MotionBlockX = trackwidgets::pair::MotionBlockX<MotionMain2, MotionWindow>;
using MotionBlockY = trackwidgets::pair::MotionBlockY<MotionMain2, MotionWindow>;
using MotionBlockXText = trackwidgets::pair::MotionBlockXText<MotionMain2, MotionWindow>;
using MotionBlockYText = trackwidgets::pair::MotionBlockYText<MotionMain2, MotionWindow>;
using MotionDrawVectors = trackwidgets::pair::MotionDrawVectors<MotionMain2, MotionWindow>;
using GlobalSearchPositions = trackwidgets::GlobalSearchPositions<MotionMain2>;
using MotionMagnitude = trackwidgets::MotionMagnitude<MotionMain2>;
using MotionReturnSpeed = trackwidgets::MotionReturnSpeed<MotionMain2>;
using TrackSingleFrame = trackwidgets::TrackSingleFrame<MotionMain2, MotionWindow>;
using TrackFrameNumber = trackwidgets::TrackFrameNumber<MotionMain2, MotionWindow>;
using TrackPreviousFrame = trackwidgets::TrackPreviousFrame<MotionMain2, MotionWindow>;
using PreviousFrameSameBlock = trackwidgets::PreviousFrameSameBlock<MotionMain2, MotionWindow>;
using MasterLayer = trackwidgets::MasterLayer<MotionMain2, MotionWindow>;
using Action = trackwidgets::Action<MotionMain2, MotionWindow>;
using Calculation = trackwidgets::Calculation<MotionMain2, MotionWindow>;
using TrackingDirection = trackwidgets::TrackingDirection<MotionMain2, MotionWindow>;

// The constructor only sets the window's size; the widgets come with create_objects, and until
// then their pointers are null. Only after that may update_mode be called, which follows the
// pointers without a test.
class MotionWindow : public PluginClientWindow {
 public:
  static constexpr int menu_margin = 80;
  static constexpr bool has_frame_current = false;

  explicit MotionWindow(MotionMain2* plugin);
  ~MotionWindow() override;
  int create_objects() override;
  // The range knobs and the points' check boxes from the configuration (the
  // client's update_gui calls it under the window lock).
  void update_mode();

  // In each of these pairs index 0 is the first point, in the left column, and index 1 the second.
  // The configuration's arrays use the same index, so one loop variable serves both.
  MotionGlobal* global[2] = {};
  MotionPot* global_range_w[2] = {};
  MotionPot* global_range_h[2] = {};
  MotionPot* global_block_w[2] = {};
  MotionPot* global_block_h[2] = {};
  MotionPot* global_origin_x[2] = {};
  MotionPot* global_origin_y[2] = {};
  MotionBlockX* block_x[2] = {};
  MotionBlockY* block_y[2] = {};
  MotionBlockXText* block_x_text[2] = {};
  MotionBlockYText* block_y_text[2] = {};
  MotionDrawVectors* vectors[2] = {};
  // From here on there is one widget for both points, tied to a configuration field that has no
  // point index.
  GlobalSearchPositions* global_search_positions = nullptr;
  MotionMagnitude* magnitude = nullptr;
  MotionReturnSpeed* return_speed = nullptr;
  TrackSingleFrame* track_single = nullptr;
  TrackFrameNumber* track_frame_number = nullptr;
  TrackPreviousFrame* track_previous = nullptr;
  PreviousFrameSameBlock* previous_same_block = nullptr;
  MasterLayer* master_layer = nullptr;
  Action* action_type = nullptr;
  Calculation* tracking_type = nullptr;
  TrackingDirection* track_direction = nullptr;
  // The separator between the points and the shared controls.
  KT_Bar* bar = nullptr;
  // Not owned: the destructor leaves it alone. The knobs hold addresses inside this object's
  // configuration, so the plugin has to outlive the window.
  MotionMain2* plugin;
};
