// The native panel of the hue keyer.
#pragma once

#include "huekey.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace pk {
class FloatRow;
class KeyColorRow;
class KeyframeRow;
}  // namespace pk

class HueKeyPanel : public QWidget {
 public:
  explicit HueKeyPanel(HueKey* client);
  ~HueKeyPanel() override;

  // One number row: the field of the current set it edits.
  struct Row {
    const char* key;    // name in the test log
    const char* label;  // caption (translated when built)
    float ColorKeyConfig::*field;
    double min, max;
    int reset_index;
    pk::FloatRow* row = nullptr;
  };

  void build();
  void add_row(QWidget* body, int index, int label_width);
  // Shows the client's configuration in every control.
  void refresh_view();
  void refresh();
  // Reloads the configuration at the playhead; the whole panel follows a
  // change, otherwise only the keyframe row.
  void follow_playhead();
  // Sends the configuration to the host (and refreshes), as a new undo step
  // when asked.  Nothing once the panel is closing.
  void commit(bool new_undo_step);
  void toggle_help();
  void log_values();
  void log_geometry();
  bool event(QEvent* event) override;

  HueKey* client;
  int closing = 0;
  QByteArray log_name;
  pk::KeyframeRow* keyframes = nullptr;
  QToolButton* help_button = nullptr;
  QPointer<QFrame> help_popup;
  QLabel* summary = nullptr;
  pk::KeyColorRow* color_row = nullptr;
  QCheckBox* show_mask_box = nullptr;
  std::vector<Row> rows;
  QPushButton* reset_button = nullptr;
  QTimer* geometry_timer = nullptr;
  QString last_geometry;
  QString last_values;
};
