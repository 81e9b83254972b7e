// trackedit::TrackPanel: the frame of a block tracker's native panel, shared
// by the panels of motion and pointpair.  It holds the compositor grab and
// the canvas editor (CanvasEdit), and writes the panel's common parts once:
//
//   - the top: keyframe row, mouse-map button, hint, "Edit in Compositor"
//     with the taken note;
//   - switching editing by the user (set_edit) and by the compositor
//     (edit_changed), the loss of the canvas to another window from any
//     thread (canvas_lost: the widgets are reached on the GUI thread only,
//     through a guarded pointer), the compositor cursor from the hovered
//     handle, the overlay;
//   - the remembered state of one effect instance, kept in the owner's
//     process-wide maps by plug-in id: editing on or off (kept when the
//     panel is taken from its parent while an undo or redo runs) and the
//     groups the user opened or closed;
//   - the row builders and row records, the rewrite of the rows and the
//     test log's lines (values, geometry, overlay, switch, taken note).
//
// While `updating` is raised the controls write nothing; once `closing` is
// set (the panel is about to leave its parent) host callbacks are ignored
// and the number rows, the frame number and text entries write nothing.
#pragma once

#include "trackedit.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class NativeGrab;
class PluginClient;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPainter;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace pk {
class Group;
class KeyframeRow;
}  // namespace pk

namespace trackedit {

// Remembered per plug-in id, for the life of the process.
using EditStates = std::map<int, int>;
using GroupStates = std::map<int, std::map<std::string, bool>>;

// What tells one tracker's panel from the other.
struct PanelSetup {
  const char* log_env;       // the test log's variable
  const char* log_prefix;    // "...-panel"
  const char* overlay_name;  // "...-overlay"
  const char* hint;          // rich text, untranslated
  const char* mouse_map;     // rich text, untranslated
  int label_width;           // the muted label column
  int min_width;
  EditStates* edit_on;
  GroupStates* open_groups;
  // Mirrors the editing state for the client; null: none.
  std::atomic<int>* edit_active = nullptr;
  // The creation line carries "drag=%d " with edit_active.
  int log_drag = 0;
  // Spin boxes take the focus by a click only.
  int click_focus_spins = 0;
  // The geometry report has a "shown_" line per group header.
  int log_shown_heads = 0;
};

struct DoubleRow {
  QString name;
  double* value;
  QSlider* slider;
  QDoubleSpinBox* spin;
  double min, max;
};
struct IntRow {
  QString name;
  int* value;
  QSlider* slider;
  QSpinBox* spin;
  int min, max;
};
struct CheckRow {
  QString name;
  int* value;
  QCheckBox* check;
};
struct ComboRow {
  const char* name;
  QComboBox* combo;
  std::function<int()> get;
};
struct GroupRow {
  const char* name;
  pk::Group* group;
};

QString tr_text(const char* text);

class TrackPanel : public QWidget {
 public:
  // edit is owned by the panel from here on.
  TrackPanel(PluginClient* client, CanvasEdit* edit, const PanelSetup& setup);
  ~TrackPanel() override;

  // The owner's constructor calls this once its content is built: spin
  // boxes, the grab and its callbacks, the remembered state, the first
  // refresh and the geometry timer.
  void start();
  // Every control from the configuration.
  virtual void refresh_view() = 0;
  void refresh() { refresh_view(); }
  void refresh_keyframes();

  void set_edit(int on);
  void edit_changed(int on);
  void canvas_lost(const std::string& name);
  void show_taken(const QString& name);
  void show_hint();
  void paint_overlay(QPainter& painter);
  void toggle_help();
  bool event(QEvent* e) override;

  void log_toggle();
  void log_values();
  void log_geometry();

  int plugin_id() const;
  int& edit_state();
  bool logging() const;

  // -- building -----------------------------------------------------------
  // Keyframe row, help row, hint, edit row; on layout (the panel's).
  void build_top(QVBoxLayout* layout);
  QHBoxLayout* row(QWidget* parent, const QString& label);
  pk::Group* add_group(QVBoxLayout* layout, const char* name, const QString& title, bool open);
  QComboBox* add_combo(QWidget* parent, const char* name, const QString& label,
                       const QString& tip, std::function<int()> get,
                       std::function<void(int)> set);
  // labelled: the radio sits in the value column.
  QRadioButton* add_radio(QWidget* parent, const QString& text, int value, bool labelled);
  void add_check(QWidget* parent, const QString& name, const QString& text, int* value,
                 bool aligned);
  void add_int_row(QWidget* parent, const QString& name, const QString& label,
                   const QString& tip, int* value, int min, int max);
  void add_double_row(QWidget* parent, const QString& name, const QString& label,
                      const QString& tip, double* value, double min, double max);
  // The frame number box (0 .. 2147483647) for field, on row.
  QSpinBox* add_frame_spin(QHBoxLayout* row, QWidget* parent, int64_t* field);

  // -- hooks of the owner -----------------------------------------------------
  // A number row's slider (from non-null) or spin box changed.
  virtual void int_changed(IntRow& row, int v, QSlider* from) = 0;
  virtual void double_changed(DoubleRow& row, double v, QSlider* from) = 0;
  // The end of the values line after "track_frame=v/e"; and the named
  // widgets that start the geometry report.
  virtual QString values_tail() { return QString(); }
  virtual std::vector<std::pair<QString, QWidget*>> fixed_widgets() = 0;

  // The rows from the configuration (with updating raised by the caller):
  // number rows, checks, combos, the radios from tracking_object and the
  // frame number from track_frame, enabled for a single frame only.
  void refresh_rows(int tracking_object, int64_t track_frame);

  PluginClient* client;
  CanvasEdit* edit;
  NativeGrab* grab = nullptr;
  int updating = 0;
  std::atomic<int> closing{0};
  PanelSetup setup;
  pk::KeyframeRow* keyframe_row = nullptr;
  QToolButton* help_button = nullptr;
  QPointer<QFrame> help_popup;
  QLabel* hint_label = nullptr;
  QCheckBox* edit_box = nullptr;
  QLabel* taken_label = nullptr;
  QRadioButton* single_radio = nullptr;
  QRadioButton* previous_radio = nullptr;
  QRadioButton* same_radio = nullptr;
  QSpinBox* frame_spin = nullptr;
  // The configuration's tracking object, which the radios write; set by the
  // owner before it builds them.
  int* tracking_object = nullptr;
  std::vector<DoubleRow> double_rows;
  std::vector<IntRow> int_rows;
  std::vector<CheckRow> check_rows;
  std::vector<ComboRow> combo_rows;
  std::vector<GroupRow> groups;
  QTimer* geometry_timer = nullptr;
  QString last_geometry, last_values, last_overlay;

 private:
  void lost_here(const QString& who);
  void apply_cursor();
};

}  // namespace trackedit
