// The native-panel widget kit: the pieces every native Qt panel is built from.
//
// Interface (stable; shared by the panels of several subsystems):
//
//   pk::Group(title, expanded, parent)      collapsible frame: `head` (a
//       GroupHead: `title`, `note`, `expanded`, `on_toggle`) and `body`, whose
//       vertical box layout takes the owner's rows.  A left click on the head
//       shows or hides the body; the owner is not told.
//   pk::FloatRow(parent, label, min, max, label_width)
//       caption, slider in hundredths, spin box (2 decimals, typed values
//       take effect on Enter or focus loss) and reset button; `on_change(v)`
//       after the user moved the slider or edited the spin box, `on_reset()`
//       on the reset button.  show_value(v) shows a value without reporting.
//   pk::ColorSwatch(parent)                  `color`, `on_click`.
//   pk::KeyColorRow(parent, label, title, label_width)
//       swatch (opens the host's colour dialog), #RRGGBB text and a "Pick"
//       button (a pick from the picture in the compositor).  `on_color(r, g,
//       b, origin)`: origin 0 = picture pick, 1 = first change from a colour
//       dialog since it opened, 2 = later changes from it.  `default_rgb` is
//       the dialog's default.  Owners call show_color(r, g, b) after every
//       refresh.
//   pk::KeyframeRow(client, parent, log_env, log_prefix)
//       previous / mark / next buttons and a status text for the client's
//       keyframes around the playhead; owners call refresh() after building
//       and on every refresh of their panel.  log_env and log_prefix are not
//       copied and must outlive the row.
//   pk::paint_symbol(painter, id), pk::symbol_icon(id, color),
//   pk::symbol_button(parent, id, tool_tip, width, height)
//       line-art symbols 0..9 (enum Symbol) on a 16 x 16 grid; any other id
//       draws nothing (a transparent icon).
//   pk::hundredths(v)                        round(v x 100), halves away from 0.
//   pk::toggle_help_popup(owner, popup, button, rich_text)
//       the help button's pop-up: closes an open one, or opens a new one
//       under the button, right-aligned with it, showing rich_text; popup
//       follows it and goes null when it closes.
//
// Beside it, in headers of their own:
//   pk::HandleRail (handlerail.h, header only)
//       a rail of draggable triangular handles under a band its owner
//       paints: `paint_band`, `on_press`, `on_move`, `on_release`,
//       set_value / set_color; the owner writes accepted values back.
//   pk::PanelEdits (paneledits.h)
//       a panel's drag bracket (drag_begin / drag_end) and commit_edit: a
//       drag's commits are keyframes the panel writes itself, one undo step
//       "tweek" per drag; other edits go through send_configure_change.
//   pk::Mailbox<Record>, pk::panel_memory<Record> (mailbox.h, header only)
//       the hand-off of analysis records from a render side to its panel
//       (one queued delivery per client, carrying the newest record), and
//       the per-instance record a panel leaves for the next panel.
//
// Conventions: the widgets declare no signals or slots of their own; owners
// assign the std::function callbacks after construction, and an empty
// callback is not called.  Child widgets are public members.  Owners write
// values without triggering callbacks by blocking the child widgets' signals
// (QSignalBlocker).  Colours come from the widget's palette; the kit's own
// texts pass through the message catalogue when a widget is built.  Every
// widget lives in the GUI thread and is owned by its Qt parent.
#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QDoubleSpinBox;
class QLabel;
class QPainter;
class QSlider;
class QToolButton;
class NativeColorPicker;
class PluginClient;

namespace pk {

enum Symbol {
  SYMBOL_HELP = 0,
  SYMBOL_PLUS = 1,
  SYMBOL_MINUS = 2,
  SYMBOL_UP = 3,
  SYMBOL_DOWN = 4,
  SYMBOL_RESET = 5,
  SYMBOL_PREVIOUS = 6,
  SYMBOL_NEXT = 7,
  SYMBOL_KEYFRAME = 8,
  SYMBOL_KEYFRAME_HERE = 9,
};

// round(value x 100), halves away from zero.
int hundredths(double value);

// Draws the symbol with the painter's pen and brush (symbol 9 fills with the
// pen's colour).  The painter's state is kept.
void paint_symbol(QPainter& painter, int symbol);
// A 16 x 16 icon (32 x 32 pixels at device pixel ratio 2) of the symbol in
// color; transparent for an unknown id.
QIcon symbol_icon(int symbol, const QColor& color);
// An unconnected tool button of parent showing the symbol in parent's
// button-text colour, fixed size width x height, without keyboard focus.
QToolButton* symbol_button(QWidget* parent, int symbol, const QString& tool_tip, int width,
                           int height);

// The pop-up of a panel's help button: closes popup when it is open, or
// opens a new pop-up frame of owner (deleted when it closes) with rich_text,
// right-aligned under button, and keeps it in popup.
void toggle_help_popup(QWidget* owner, QPointer<QFrame>& popup, QToolButton* button,
                       const QString& rich_text);

class GroupHead : public QWidget {
 public:
  explicit GroupHead(QWidget* parent = nullptr);
  ~GroupHead() override;
  // The title as painted: elided at its right end to the room the note
  // leaves.
  QString elided_title() const;

  QString title;
  QString note;  // right-aligned in the header; call update() after changing
  bool expanded = true;
  std::function<void()> on_toggle;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class Group : public QFrame {
 public:
  Group(const QString& title, bool expanded, QWidget* parent);
  ~Group() override;
  GroupHead* head;
  QWidget* body;
};

class FloatRow : public QWidget {
 public:
  FloatRow(QWidget* parent, const QString& label, double min, double max, int label_width);
  ~FloatRow() override;
  // Shows value in the slider and the spin box without calling on_change.
  void show_value(double value);

  QLabel* label;
  QSlider* slider;
  QDoubleSpinBox* spin;
  QToolButton* reset_button;
  std::function<void(double)> on_change;
  std::function<void()> on_reset;
};

class ColorSwatch : public QWidget {
 public:
  explicit ColorSwatch(QWidget* parent = nullptr);
  ~ColorSwatch() override;
  QColor color = Qt::black;
  std::function<void()> on_click;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class KeyColorRow : public QWidget {
 public:
  KeyColorRow(QWidget* parent, const QString& label, const QString& title, int label_width);
  ~KeyColorRow() override;
  void show_color(double r, double g, double b);
  void set_waiting(bool waiting);
  // Opens the colour dialog or raises the open one (a click on the swatch).
  void open_picker();
  // The Pick button's click: starts a pick, or cancels the running one.
  void pick_clicked();

  ColorSwatch* swatch;
  QLabel* hex_label;
  QToolButton* pick_button;
  std::function<void(double r, double g, double b, int origin)> on_color;
  bool waiting = false;
  QString title;
  double rgb[3] = {0, 0, 0};
  double default_rgb[3] = {0, 0, 0};
  int first_change = 1;
  QPointer<NativeColorPicker> picker;
};

class KeyframeRow : public QWidget {
 public:
  KeyframeRow(PluginClient* client, QWidget* parent, const char* log_env,
              const char* log_prefix);
  ~KeyframeRow() override;
  void refresh();
  void prev_clicked();
  void mark_clicked();
  void next_clicked();

  QToolButton* prev_button;
  QToolButton* mark_button;
  QToolButton* next_button;
  QLabel* status;
  PluginClient* client;
  const char* log_env;
  const char* log_prefix;
  QString last_log;
};

}  // namespace pk
