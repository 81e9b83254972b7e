// The native panel of the tracer: the three switches, feather and radius,
// the point table with its commands and the selected point's position,
// keyframe navigation and the switch that takes the compositor canvas for
// editing the points there.  Every edit goes through the panel's TracerEdit.
#pragma once

#include "tracer.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

class NativeGrab;
class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QSlider;
class QSpinBox;
class QTableWidget;
class QTimer;
class QToolButton;
class TracerEdit;

namespace pk {
class Group;
class KeyframeRow;
}  // namespace pk

class TracerPanel : public QWidget {
 public:
  explicit TracerPanel(Tracer* client);
  ~TracerPanel() override;

  void build();
  void refresh_view();
  void refresh();
  void refresh_keyframes();
  void follow_playhead();
  void set_edit(int on);
  void show_taken(const QString& name);
  bool event(QEvent* event) override;
  void log_toggle();
  void log_points();
  void log_geometry();

  Tracer* client;
  TracerEdit* edit = nullptr;
  NativeGrab* grab = nullptr;
  int updating = 0;
  int closing = 0;
  pk::KeyframeRow* keyframes = nullptr;
  QToolButton* help_button = nullptr;
  QPointer<QFrame> help_popup;
  QLabel* summary = nullptr;
  QCheckBox* edit_box = nullptr;
  QLabel* taken_label = nullptr;
  QCheckBox *show_edge = nullptr, *show_fill = nullptr, *show_invert = nullptr;
  QSlider *feather_slider = nullptr, *radius_slider = nullptr;
  QSpinBox* feather_spin = nullptr;
  QDoubleSpinBox* radius_spin = nullptr;
  pk::Group* points_group = nullptr;
  QTableWidget* point_table = nullptr;
  QToolButton *point_add = nullptr, *point_del = nullptr, *point_up = nullptr,
              *point_dn = nullptr;
  QToolButton* points_reset = nullptr;
  QDoubleSpinBox *x_spin = nullptr, *y_spin = nullptr;
  QTimer* geometry_timer = nullptr;
  QString last_geometry, last_values;

 private:
  void lost_grab(const std::string& taker);
  void toggle_help();
};
