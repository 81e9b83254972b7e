// The native panel of the distance keyer.
#pragma once

#include "colorkey.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace pk {
// These types are used here only as pointers, so a declaration is enough and including this header
// does not pull in their definitions.
class FloatRow;
class KeyColorRow;
class KeyframeRow;
}  // namespace pk

class ColorKeyPanel : public QWidget {
 public:
  explicit ColorKeyPanel(ColorKey* client);
  ~ColorKeyPanel() override;

  void build();
  void refresh_view();
  void refresh();
  void follow_playhead();
  void commit(bool new_undo_step);
  void toggle_help();
  void log_values();
  void log_geometry();
  bool event(QEvent* event) override;

  // This raw pointer has no default, so the constructor has to set it; the other pointers here
  // start out null.
  ColorKey* client;
  int closing = 0;
  QByteArray log_name;
  pk::KeyframeRow* keyframes = nullptr;
  QToolButton* help_button = nullptr;
  // A guarded pointer: it turns null by itself when the frame is destroyed, so test it before use.
  QPointer<QFrame> help_popup;
  QLabel* summary = nullptr;
  pk::KeyColorRow* color_row = nullptr;
  pk::FloatRow* threshold_row = nullptr;
  pk::FloatRow* slope_row = nullptr;
  QCheckBox* use_value_box = nullptr;
  QPushButton* reset_button = nullptr;
  QPushButton* default_button = nullptr;
  QTimer* geometry_timer = nullptr;
  QString last_geometry;
  QString last_values;
};
