// The native panel of motion: the tracking, search block, translation,
// rotation and tracking-file groups, the keyframe row, the mouse map, the
// play-every-frame advice and "Edit in Compositor", which holds the
// compositor canvas through a NativeGrab and hands its events and overlay to
// MotionEdit.  The frame around it (switch, loss, taken note, rows,
// remembered groups, common log lines) is the trackedit kit's TrackPanel.
//
// The test log (NRV_TEST_MOTION_LOG set) writes lines starting with
// "motion-panel: " and "motion-overlay: " to standard error.
#pragma once

#include "motion.h"
#include "trackpanel.h"

#include <QByteArray>

class MotionEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class MotionPanel : public trackedit::TrackPanel {
 public:
  explicit MotionPanel(MotionMain* client);
  ~MotionPanel() override;

  void build();
  void refresh_view() override;
  // The playhead moved: the whole panel when the configuration there
  // differs or the tracker changed its file or its calculation, else only
  // the keyframe row.
  void follow_playhead();
  void show_every_frame();
  // Enter or focus loss in the file name.
  void file_entered();

  void int_changed(trackedit::IntRow& row, int v, QSlider* from) override;
  void double_changed(trackedit::DoubleRow& row, double v, QSlider* from) override;
  QString values_tail() override;
  std::vector<std::pair<QString, QWidget*>> fixed_widgets() override;

  MotionMain* client;
  MotionEdit* edit;
  QPushButton* frame_button = nullptr;
  QLabel* every_frame = nullptr;
  QLineEdit* file_edit = nullptr;
  QPushButton* generate_button = nullptr;
  QPushButton* clear_button = nullptr;
  int shown_tracking_type = -1;
  QByteArray shown_tracking_file;
};
