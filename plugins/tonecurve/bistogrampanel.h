// The native panel of the tone-curve plug-in: the curve of one channel at a
// time over that channel's live histogram, the selected point as numbers,
// the channel's output range on a rail and as numbers, the interpolation,
// the threshold, Automatic, Split picture, Clear and Reset.
#pragma once

#include "histogram.h"
#include "paneledits.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace pk {
class FloatRow;
class HandleRail;
class KeyframeRow;
}  // namespace pk

class BezierCurvesPanel;

// What a panel of one plug-in instance keeps for the next panel of it: the
// channel and the selection, with the point count the selection belongs to.
struct BezierCurvesMemory {
  int mode = HISTOGRAM_VALUE;
  int current_point = -1;
  int point_count = 0;
};
// The record of a plug-in identifier, made from the client when missing;
// kept for the life of the process (GUI thread only).
BezierCurvesMemory& bezier_panel_memory(int identifier, HistogramMain* client);

// The canvas of the curve: levels -0.1 .. 1.1 across, 0 .. 1 up.
class BezierCurveArea : public QWidget {
 public:
  BezierCurveArea(BezierCurvesPanel* owner, HistogramMain* client, QWidget* parent);
  ~BezierCurveArea() override;

  QRect canvas() const;
  QPointF to_screen(double u, double v) const;
  double to_x(double sx) const;
  double to_y(double sy) const;
  // A new point in the list of the edited channel at the position; it
  // becomes the selection.
  void add_point(QPointF position);

  bool locked = false;
  BezierCurvesPanel* owner;
  HistogramMain* client;
  int drag_kind = 0;  // 0 none, 1 a point, 2 its right handle, 3 its left handle
  double press_offset[2] = {0, 0};

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class BezierCurvesPanel : public QWidget, public pk::PanelEdits {
 public:
  explicit BezierCurvesPanel(HistogramMain* client);
  ~BezierCurvesPanel() override;

  void build();
  void refresh();
  void refresh_view();
  void follow_playhead();
  void select_point(int index);
  void set_mode(int channel);
  void remember_selection();
  void delete_selected();
  void set_selected_x(double value);
  void set_selected_y(double value);
  // The colour channels' points from the last analysis, shown only.
  void apply_automatic();
  void commit(bool end_step);
  void fit_to_width(int width);
  void take_analysis(std::unique_ptr<BezierCurvesAnalysis> record);
  void toggle_help();
  void log_values();
  void log_geometry();
  static bool logging();
  // The selected point of the edited channel, null when none.
  HistogramPoint* selected() const;

  bool event(QEvent* event) override;

  HistogramMain* client;
  int analysis_count = 0;
  QByteArray log_prefix;
  std::unique_ptr<BezierCurvesAnalysis> analysis;
  pk::KeyframeRow* keyframe_row = nullptr;
  QToolButton* help_button = nullptr;
  QPointer<QFrame> help_popup;
  QLabel* hint = nullptr;
  QToolButton* mode_buttons[HISTOGRAM_MODES] = {nullptr, nullptr, nullptr, nullptr};
  QToolButton* clear_button = nullptr;
  BezierCurveArea* area = nullptr;
  QDoubleSpinBox* x_spin = nullptr;
  QDoubleSpinBox* y_spin = nullptr;
  QToolButton* delete_button = nullptr;
  pk::HandleRail* output_rail = nullptr;
  QDoubleSpinBox* min_spin = nullptr;
  QDoubleSpinBox* max_spin = nullptr;
  QComboBox* smooth_box = nullptr;
  pk::FloatRow* threshold_row = nullptr;
  QCheckBox* automatic_check = nullptr;
  QCheckBox* split_check = nullptr;
  QPushButton* reset_button = nullptr;
  int area_height = 0;
  QTimer* log_timer = nullptr;
  QString last_geometry;
  QString last_values;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QDoubleSpinBox* number_box(double min, double max);
};
