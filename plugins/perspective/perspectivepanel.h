// The native panel of perspective: the four corners in percent, mode,
// direction and interpolation, the keyframe row, the mouse map, and "Edit in
// Compositor", which holds the compositor canvas through a NativeGrab and
// hands its events and overlay to PerspectiveEdit.  The panel writes no
// value itself: every control calls a PerspectiveEdit setter, which stores
// and commits the value and calls the panel back to show it.
//
// The test log (NRV_TEST_PERSPECTIVE_LOG set) writes lines starting with
// "perspective-panel: " and "perspective-overlay: " to standard error.
#pragma once

#include "perspective.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>

class NativeGrab;
class PerspectiveEdit;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;

namespace pk {
class Group;
class KeyframeRow;
}  // namespace pk

class PerspectivePanel : public QWidget {
 public:
  explicit PerspectivePanel(PerspectiveMain* client);
  ~PerspectivePanel() override;

  void build();
  void refresh();
  // Every control from the configuration as stored.
  void refresh_view();
  void refresh_keyframes();
  // The playhead moved: the whole panel when the configuration there
  // differs, else only the keyframe row.
  void follow_playhead();
  // The check box asks for editing on or off.
  void set_edit(int on);
  // The compositor switched editing from its side.
  void edit_changed(int on);
  // Another window took the canvas (any thread).
  void canvas_lost(const std::string& name);
  void show_hint();
  void show_taken(const QString& who);
  void paint_overlay(QPainter& painter);
  void toggle_help();
  bool event(QEvent* e) override;

  void log_toggle();
  void log_values();
  void log_geometry();

  PerspectiveMain* client;
  PerspectiveEdit* edit = nullptr;
  NativeGrab* grab = nullptr;
  int updating = 0;
  std::atomic<int> closing{0};
  pk::KeyframeRow* keyframe_row = nullptr;
  QToolButton* help_button = nullptr;
  QPointer<QFrame> help_popup;
  QLabel* hint_label = nullptr;
  QCheckBox* edit_box = nullptr;
  QLabel* taken_label = nullptr;
  pk::Group* corner_group = nullptr;
  QRadioButton* corner_radio[4] = {nullptr, nullptr, nullptr, nullptr};
  QDoubleSpinBox* x_spin[4] = {nullptr, nullptr, nullptr, nullptr};
  QDoubleSpinBox* y_spin[4] = {nullptr, nullptr, nullptr, nullptr};
  QComboBox* mode_combo = nullptr;
  QComboBox* smoothing_combo = nullptr;
  QRadioButton* forward_radio = nullptr;
  QRadioButton* reverse_radio = nullptr;
  QPushButton* reset_corners_button = nullptr;
  QTimer* log_timer = nullptr;
  QString last_geometry, last_values, last_overlay;

 private:
  // The widget side of a loss, on the GUI thread.
  void lost_here(const QString& who);
};
