// The native panel of the grade wheels, and its colour wheel.
//
// The wheel is a hue/saturation disc with a handle on a point of the unit
// disc (x to the right, y downward, (0, -1) at the top).  It reports drags
// through three callbacks and is told its position by its owner; it knows
// nothing of the configuration.
//
// The panel edits shadows, midtones and highlights in three collapsible
// sections (wheel, hue as numbers, value, saturation, reset, white balance,
// copy to all), side by side when the panel is wide enough, stacked
// otherwise.
#pragma once

#include "gradewheels.h"
#include "paneledits.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace pk {
class FloatRow;
class Group;
class KeyframeRow;
}  // namespace pk

class GradewheelsWheel : public QWidget {
 public:
  explicit GradewheelsWheel(QWidget* parent);
  ~GradewheelsWheel() override;

  // Stores the position and repaints when it differs; no callback, no clamp.
  void set_position(double x, double y);
  double diameter() const;
  // The radius the handle centre can reach: max(diameter / 2 - 12, 1).
  double travel() const;
  QPointF handle_center() const;
  // The disc of size logical pixels at the device pixel ratio.
  void rebuild_disc(double size, double ratio);
  // How many times the disc was rendered (it is rebuilt only for a new
  // pixel size).
  int disc_builds = 0;

  std::function<void()> on_drag_begin;
  std::function<void()> on_drag_end;
  std::function<void(double, double)> on_moved;
  double position_x = 0, position_y = 0;
  bool drag_active = false;
  QPointF grab_offset;
  QImage disc;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void move_to(QPointF p);
};

class GradewheelsPanel : public QWidget, public pk::PanelEdits {
 public:
  struct Section {
    pk::Group* group = nullptr;
    GradewheelsWheel* wheel = nullptr;
    QDoubleSpinBox* x_spin = nullptr;
    QDoubleSpinBox* y_spin = nullptr;
    QLabel* hue_label = nullptr;
    QLabel* x_label = nullptr;
    QLabel* y_label = nullptr;
    QHBoxLayout* hue_row_1 = nullptr;
    QHBoxLayout* hue_row_2 = nullptr;
    QToolButton* centre_button = nullptr;
    pk::FloatRow* value_row = nullptr;
    pk::FloatRow* saturation_row = nullptr;
    QPushButton* reset_button = nullptr;
    QPushButton* balance_button = nullptr;
    QCheckBox* copy_check = nullptr;
  };
  // What a panel of one plug-in instance leaves for the next panel of it.
  struct PanelMemory {
    int expanded[GRADEWHEELS_SECTIONS] = {1, 1, 1};
    int copy_to_all_flag[GRADEWHEELS_SECTIONS] = {0, 0, 0};
  };
  // The record of a plug-in identifier, made when missing; kept for the
  // life of the process (GUI thread only).
  static PanelMemory& panel_memory(int identifier);

  explicit GradewheelsPanel(GradewheelsMain* client);
  ~GradewheelsPanel() override;

  void build();
  void build_section(int i);
  void refresh();
  void refresh_view();
  void follow_playhead();
  // After an edit of section i: bounds, copy to all when its flag is set,
  // commit.
  void section_changed(int i, bool end_step);
  void commit(bool end_step);
  void arrange_hue(int i, bool two_lines);
  void arrange_all_hue(bool two_lines);
  int section_min_width();
  // The width the three sections need side by side.
  int row_width();
  void fit_to_width(int width);
  void toggle_help();
  void log_values();
  void log_geometry();
  static bool logging();

  bool event(QEvent* event) override;

  GradewheelsMain* client;
  QByteArray log_prefix;
  pk::KeyframeRow* keyframe_row = nullptr;
  QToolButton* help_button = nullptr;
  QPointer<QFrame> help_popup;
  QLabel* hint = nullptr;
  QBoxLayout* row_layout = nullptr;
  Section sections[GRADEWHEELS_SECTIONS];
  int wheel_size = 0;
  bool row_mode = false;
  bool two_line_hue = false;
  QTimer* log_timer = nullptr;
  QString last_geometry;
  QString last_values;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};
