// The native panel of the region keyer: the point table, the selected
// point's position and threshold, the draw mode, keyframe navigation and the
// switch that takes the compositor canvas for editing the points there.
// Every edit goes through the panel's CriKeyEdit.
#pragma once

#include "crikey.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class CriKeyEdit;
class NativeGrab;
class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QSlider;
class QTableWidget;
class QTimer;
class QToolButton;

namespace pk {
class Group;
class KeyframeRow;
}  // namespace pk

class CriKeyPanel : public QWidget {
 public:
  explicit CriKeyPanel(CriKey* plugin);
  ~CriKeyPanel() override;

  void build();
  // The editor's selection held to the list, then refresh_view().
  void refresh();
  // Reloads the configuration at the playhead: the whole panel follows a
  // change, otherwise only the keyframe row.
  void follow_playhead();
  void refresh_keyframes();
  // Shows the configuration in every control (no control reports an edit).
  void refresh_view();
  // Switches the canvas editing on (takes the compositor) or off.
  void set_edit(int on);
  // Who took the compositor from this panel; empty hides the label.
  void show_taken(const QString& name);
  void log_toggle();
  void log_points();
  void log_geometry();
  bool event(QEvent* event) override;

  CriKey* plugin;
  CriKeyEdit* edit = nullptr;
  NativeGrab* grab = nullptr;
  int updating = 0;
  int closing = 0;
  pk::KeyframeRow* kf_row = nullptr;
  QToolButton* help_button = nullptr;
  QPointer<QFrame> help_popup;
  QLabel* hint_label = nullptr;
  QCheckBox* edit_toggle = nullptr;
  QLabel* taken_label = nullptr;
  QToolButton* mode_buttons[3] = {nullptr, nullptr, nullptr};
  pk::Group* points_group = nullptr;
  QTableWidget* point_table = nullptr;
  QToolButton *point_add = nullptr, *point_del = nullptr, *point_up = nullptr,
              *point_dn = nullptr;
  QToolButton* points_clear = nullptr;
  QDoubleSpinBox *x_spin = nullptr, *y_spin = nullptr;
  QSlider* threshold_slider = nullptr;
  QDoubleSpinBox* threshold_spin = nullptr;
  QTimer* geometry_timer = nullptr;
  QString last_geometry, last_points;

 private:
  void lost_grab(const std::string& taker);
  void toggle_help();
};
