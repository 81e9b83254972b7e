// The native panel of pointpair: the tracking group, one group per point,
// the search group, the keyframe row, the mouse map and "Edit in
// Compositor", which holds the compositor canvas through a NativeGrab and
// hands its events and overlay to Motion2Edit.  The frame around it is the
// trackedit kit's TrackPanel.  A slider held down writes each of its values
// as a keyframe of its own, all of one drag in one undo step "tweek".
//
// The test log (NRV_TEST_MOTION2_LOG set) writes lines starting with
// "motion2-panel: " and "motion2-overlay: " to standard error.
#pragma once

#include "motion.h"
#include "trackpanel.h"

class Motion2Edit;
class QVBoxLayout;

class Motion2Panel : public trackedit::TrackPanel {
 public:
  explicit Motion2Panel(MotionMain2* client);
  ~Motion2Panel() override;

  void build();
  void build_point(QVBoxLayout* layout, int n);
  void refresh_view() override;
  // The playhead moved: the whole panel when the configuration there
  // differs and nothing is being dragged, else only the keyframe row.
  void follow_playhead();
  // The number rows' commit: a held slider writes the keyframe itself.
  void value_changed(QSlider* slider);
  void connect_slider(QSlider* slider);

  void int_changed(trackedit::IntRow& row, int v, QSlider* from) override;
  void double_changed(trackedit::DoubleRow& row, double v, QSlider* from) override;
  std::vector<std::pair<QString, QWidget*>> fixed_widgets() override;

  MotionMain2* client;
  Motion2Edit* edit;
  int slider_drag = 0;
};
