// The native panel of the levels plug-in: the levels of one channel at a
// time on a rail under the live histogram (black point, midtones, white
// point) and a rail under a ramp (darkest and brightest output), with the
// same values in number boxes, the Log and Threshold rows, four switches
// and Reset.
#pragma once

#include "histogram.h"
#include "paneledits.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;

namespace pk {
class FloatRow;
class HandleRail;
class KeyframeRow;
}  // namespace pk

// What a panel of one plug-in instance keeps for the next panel of it.
struct HistogramLevelsMemory {
  int mode = HISTOGRAM_VALUE;
  int parade = 0;
};
// The record of a plug-in identifier, made from the client when missing;
// kept for the life of the process (GUI thread only).
HistogramLevelsMemory& panel_memory(int identifier, HistogramMain* client);

class HistogramLevelsPanel : public QWidget, public pk::PanelEdits {
 public:
  explicit HistogramLevelsPanel(HistogramMain* client);
  ~HistogramLevelsPanel() override;

  void build();
  // Writes every control from the configuration.
  void refresh();
  void refresh_view();
  // The configuration at the playhead; the keyframe row alone while a drag
  // runs or when nothing changed.
  void follow_playhead();
  void set_mode(int channel);
  // Hands the configuration to the host, then shows it.
  void commit(bool end_step);
  void input_moved(int handle, double value);
  void output_moved(int handle, double value);
  // Where the midtones handle stands for the channel on view.
  double gamma_place() const;

  // The histogram band's height: from the width, and inside a scroll area
  // from the free height of its view.
  void fit_rail(int width);
  void queue_fit();
  void watch_scroll();

  void take_analysis(std::unique_ptr<HistogramLevelsAnalysis> analysis);
  void paint_histogram(QPainter& painter, const QRect& band);
  void paint_channel(QPainter& painter, const QRect& rect, int channel, const QColor& color);
  void paint_ramp(QPainter& painter, const QRect& band);
  void toggle_help();

  void log_values();
  void log_geometry();
  static bool logging();

  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  HistogramMain* client;
  int analysis_count = 0;
  QByteArray log_prefix;
  std::unique_ptr<HistogramLevelsAnalysis> analysis;
  pk::KeyframeRow* keyframe_row = nullptr;
  QToolButton* help_button = nullptr;
  QPointer<QFrame> help_popup;
  QLabel* hint = nullptr;
  QToolButton* mode_buttons[HISTOGRAM_MODES] = {nullptr, nullptr, nullptr, nullptr};
  QToolButton* parade_button = nullptr;
  pk::HandleRail* input_rail = nullptr;
  pk::HandleRail* output_rail = nullptr;
  QDoubleSpinBox* low_input_spin = nullptr;
  QDoubleSpinBox* gamma_spin = nullptr;
  QDoubleSpinBox* high_input_spin = nullptr;
  QDoubleSpinBox* low_output_spin = nullptr;
  QDoubleSpinBox* high_output_spin = nullptr;
  pk::FloatRow* log_row = nullptr;
  pk::FloatRow* threshold_row = nullptr;
  QCheckBox* automatic_check = nullptr;
  QCheckBox* plot_check = nullptr;
  QCheckBox* sum_frames_check = nullptr;
  QCheckBox* split_check = nullptr;
  QPushButton* reset_button = nullptr;
  int rail_height = 0;
  bool fit_queued = false;
  QPointer<QScrollArea> scroll_area;
  QTimer* log_timer = nullptr;
  QString last_geometry;
  QString last_values;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The five number boxes: low input, gamma, high input, low output, high
  // output, and the configuration arrays they show.
  QDoubleSpinBox* number_box(int which, double min, double max);
  float* field(int which);
};
