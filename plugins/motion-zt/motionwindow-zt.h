// The parameter window of MotionZT: translation on the left, rotation on the
// right, the reference, action and calculation below.
#pragma once

#include "pluginwindow.h"
#include "trackwidgets.h"

class MotionZTMain;
class MotionZTWindow;

using MotionZTGlobal = trackwidgets::MotionGlobal<MotionZTMain, MotionZTWindow>;
using MotionZTRotate = trackwidgets::MotionRotate<MotionZTMain, MotionZTWindow>;
using MotionZTDrawVectors = trackwidgets::MotionDrawVectors<MotionZTMain, MotionZTWindow>;
using AddTrackedFrameOffset = trackwidgets::AddTrackedFrameOffset<MotionZTMain, MotionZTWindow>;
using RotationRange = trackwidgets::RotationRange<MotionZTMain>;
using BlockSize = trackwidgets::BlockSize<MotionZTMain>;
using MotionZTMagnitude = trackwidgets::MotionMagnitude<MotionZTMain>;
using MotionZTReturnSpeed = trackwidgets::MotionReturnSpeed<MotionZTMain>;
using MotionZTBlockX = trackwidgets::MotionBlockX<MotionZTMain, MotionZTWindow>;
using MotionZTBlockY = trackwidgets::MotionBlockY<MotionZTMain, MotionZTWindow>;
using MotionZTBlockXText = trackwidgets::MotionBlockXText<MotionZTMain, MotionZTWindow>;
using MotionZTBlockYText = trackwidgets::MotionBlockYText<MotionZTMain, MotionZTWindow>;
using RotationSearchPositions = trackwidgets::RotationSearchPositions<MotionZTMain>;
using MasterLayer = trackwidgets::MasterLayer<MotionZTMain, MotionZTWindow>;
using TrackFrameNumber = trackwidgets::TrackFrameNumber<MotionZTMain, MotionZTWindow>;
using Mode3 = trackwidgets::TrackDirection<MotionZTMain, MotionZTWindow>;

// The translation search radius: 1 to 50 percent.
class GlobalRange : public trackwidgets::FieldPot<MotionZTMain> {
 public:
  GlobalRange(MotionZTMain* plugin, int x, int y, int* output)
      : trackwidgets::FieldPot<MotionZTMain>(plugin, x, y, output, 1, 50) {}
};

// The translation search steps, from 64.
class GlobalSearchPositions : public trackwidgets::SearchSteps<MotionZTMain> {
 public:
  GlobalSearchPositions(MotionZTMain* plugin, int x, int y, int w);
};

// The reference frame: three radio buttons on mode3 (9, 10, 11).  Choosing
// one clears the others and enables the frame-number box only for the
// single frame.
class ZTReferenceRadial : public KT_Radial {
 public:
  ZTReferenceRadial(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y, int value, const char* text);
  int handle_event() override;
  MotionZTMain* plugin;
  MotionZTWindow* gui;
  int value;
};
class TrackSingleFrame : public ZTReferenceRadial {
 public:
  TrackSingleFrame(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y);
};
class TrackPreviousFrame : public ZTReferenceRadial {
 public:
  TrackPreviousFrame(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y);
};
class PreviousFrameSameBlock : public ZTReferenceRadial {
 public:
  PreviousFrameSameBlock(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y);
};

// The tracking file's path: writes only its field (cut to 1023 bytes).
class MotionZTTrackingFile : public KT_TextBox {
 public:
  MotionZTTrackingFile(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y);
  int handle_event() override;
  MotionZTMain* plugin;
  MotionZTWindow* gui;
};

// The action (mode1 0 to 4).  A text that is no item means "Do Nothing";
// a value outside shows no text.
class Mode1 : public trackwidgets::ChoiceMenu<MotionZTMain, MotionZTWindow, Mode1> {
 public:
  static constexpr const char* items[] = {"Track Subpixel", "Track Pixel", "Stabilize Subpixel",
                                          "Stabilize Pixel", "Do Nothing"};
  static constexpr int item_count = 5;
  Mode1(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y);
  static const char* to_text(int mode);
  static int from_text(const char* text);
  static int calculate_w(MotionZTWindow* gui);
  void store(const char* text);
};

// The calculation (mode2 5 to 8).  A text that is no item means "Don't
// Calculate"; a value outside shows no text.
class Mode2 : public trackwidgets::ChoiceMenu<MotionZTMain, MotionZTWindow, Mode2> {
 public:
  static constexpr const char* items[] = {"Save coords to tracking file", "Load coords from tracking file",
                                          "Recalculate", "Don't Calculate"};
  static constexpr int item_count = 4;
  Mode2(MotionZTMain* plugin, MotionZTWindow* gui, int x, int y);
  static const char* to_text(int mode);
  static int from_text(const char* text);
  static int calculate_w(MotionZTWindow* gui);
  void store(const char* text);
};

class MotionZTWindow : public PluginClientWindow {
 public:
  static constexpr int menu_margin = 80;
  static constexpr bool has_frame_current = false;

  explicit MotionZTWindow(MotionZTMain* plugin);
  ~MotionZTWindow() override;
  int create_objects() override;
  // The range knobs, the check boxes and the tracking file from the
  // configuration (the client's update_gui calls it under the window lock).
  void update_mode();

  GlobalRange* global_range_w = nullptr;
  GlobalRange* global_range_h = nullptr;
  RotationRange* rotation_range = nullptr;
  BlockSize* global_block_w = nullptr;
  BlockSize* global_block_h = nullptr;
  BlockSize* rotation_block_w = nullptr;
  BlockSize* rotation_block_h = nullptr;
  MotionZTBlockX* block_x = nullptr;
  MotionZTBlockY* block_y = nullptr;
  MotionZTBlockXText* block_x_text = nullptr;
  MotionZTBlockYText* block_y_text = nullptr;
  GlobalSearchPositions* global_search_positions = nullptr;
  RotationSearchPositions* rotation_search_positions = nullptr;
  MotionZTMagnitude* magnitude = nullptr;
  MotionZTReturnSpeed* return_speed = nullptr;
  Mode1* mode1 = nullptr;
  MotionZTDrawVectors* vectors = nullptr;
  MotionZTTrackingFile* tracking_file = nullptr;
  MotionZTGlobal* global = nullptr;
  MotionZTRotate* rotate = nullptr;
  AddTrackedFrameOffset* addtrackedframeoffset = nullptr;
  TrackSingleFrame* track_single = nullptr;
  TrackFrameNumber* track_frame_number = nullptr;
  TrackPreviousFrame* track_previous = nullptr;
  PreviousFrameSameBlock* previous_same_block = nullptr;
  MasterLayer* master_layer = nullptr;
  Mode2* mode2 = nullptr;
  Mode3* mode3 = nullptr;
  KT_Title* play_every_frame_title = nullptr;
  MotionZTMain* plugin;
};
