// The native panel of the region blur: keyframe row, mouse-map help, the
// "Edit in Compositor" toggle (the compositor canvas through the host's
// NativeGrab, handed to RegionBlurEdit), the box position and size, the
// radii and the power, Reset and Default.
#pragma once

#include "regionblur.h"
#include "regionbluredit.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class NativeGrab;
class QBoxLayout;
class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class QToolButton;

namespace pk {
class KeyframeRow;
}

class RegionBlurPanel : public QWidget {
 public:
  explicit RegionBlurPanel(RegionBlurEffect* effect);
  ~RegionBlurPanel() override;

  void build();
  void build_blur_row(QBoxLayout* layout, const QString& caption, int min, int max,
                      QSlider*& slider, QSpinBox*& spin, QToolButton*& clear,
                      void (RegionBlurEdit::*setter)(int));
  // Switches canvas editing on or off (a refused start leaves it off).
  void set_edit(bool on);
  // Names who took the compositor (empty: nobody, the label hides).
  void show_taken(const std::string& name);
  void follow_playhead();
  // Shows the configuration in every widget; writes nothing back.
  void refresh_view();
  void refresh();
  void refresh_keyframes();
  void toggle_help();
  // The grab's loss callback, on any thread.
  void lost_grab(const std::string& name);
  void log_toggle();
  void log_values();
  void log_geometry();
  bool event(QEvent* event) override;

  RegionBlurEffect* effect;
  std::unique_ptr<RegionBlurEdit> edit;
  std::unique_ptr<NativeGrab> grab;
  int updating = 0;
  std::atomic<int> closing{0};
  pk::KeyframeRow* keyframe_row = nullptr;
  QToolButton* help = nullptr;
  QLabel* hint = nullptr;
  QCheckBox* edit_box = nullptr;
  QLabel* taken_label = nullptr;
  QDoubleSpinBox* x_spin = nullptr;
  QDoubleSpinBox* y_spin = nullptr;
  QSpinBox* w_spin = nullptr;
  QSpinBox* h_spin = nullptr;
  QSlider* horz_slider = nullptr;
  QSlider* vert_slider = nullptr;
  QSlider* power_slider = nullptr;
  QSpinBox* horz_spin = nullptr;
  QSpinBox* vert_spin = nullptr;
  QSpinBox* power_spin = nullptr;
  QToolButton* horz_clear = nullptr;
  QToolButton* vert_clear = nullptr;
  QToolButton* power_clear = nullptr;
  QPushButton* reset = nullptr;
  QPushButton* default_button = nullptr;
  QPointer<QFrame> popup;
  QTimer* log_timer = nullptr;
  QString last_values;
  QString last_geometry;

 private:
  // The GUI-thread part of a loss.
  void lost_on_gui(const QString& name);
};
