/*
 * Builds the panel's widgets and connects them, together with a grab of the compositor canvas, to
 * a PerspectiveEdit that makes the changes. A widget signal or canvas event goes to the edit
 * object, which writes the configuration, commits and calls back into refresh_view, and that sets
 * the widgets from the configuration. The updating counter is raised while code sets widgets, so
 * that their signals are not taken for user input. Once closing is set, canvas events, painting
 * and refreshes from the playhead are ignored. With the log variable set, values, overlay and
 * widget positions are also printed to stderr.
 */
#include "perspectivepanel.h"
#include "perspectiveedit.h"

#include "language.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegion>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

const char kLogEnv[] = "NRV_TEST_PERSPECTIVE_LOG";
const char kLogPrefix[] = "perspective-panel";

// Only the presence of the variable counts; an empty value turns logging on as well.
bool logging() { return getenv(kLogEnv) != nullptr; }

QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

// Shown in the panel's own label and, while the grab is active, handed to the compositor by
// show_hint.
const char kHint[] =
    "<b>Drag</b> a corner to move it &middot; <b>Drag inside</b> to move all four &middot; "
    "Another button ends a drag";

const char kMouseMap[] =
    "<table cellspacing=4><tr><td><b>Edit in Compositor</b></td><td>the four corners are drawn "
    "over the picture, numbered 1 to 4. The selected one is yellow</td></tr><tr><td><b>Drag a "
    "corner</b></td><td>move that corner and select it</td></tr><tr><td><b>Drag inside the "
    "corners</b></td><td>move all four</td></tr><tr><td><b>Another button during a "
    "drag</b></td><td>ends the drag</td></tr><tr><td><b>Other buttons, wheel</b></td><td>as in "
    "the compositor</td></tr><tr><td><b>Sheer</b></td><td>only corners 1 and 4 move, "
    "sideways</td></tr><tr><td><b>Forward</b></td><td>the corners are where the corners of the "
    "picture go</td></tr><tr><td><b>Reverse</b></td><td>the corners mark the area that is taken "
    "from the picture</td></tr></table>";

// A muted label of the rows below the corners, as wide as the corner radios.
QLabel* row_label(QWidget* parent, const char* text) {
  auto* label = new QLabel(tr_text(text), parent);
  label->setEnabled(false);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setFixedWidth(96);
  return label;
}

QHBoxLayout* row_layout(int spacing) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

QDoubleSpinBox* corner_spin(QWidget* parent) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setRange(-100, 200);
  spin->setDecimals(2);
  spin->setSingleStep(1);
  spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
  spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  spin->setFixedWidth(70);
  // valueChanged then comes when the entry is finished, not with each key. Otherwise typing 50
  // would commit 5 first and then 50.
  spin->setKeyboardTracking(false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  // Digits of equal width, so the numbers stay in column; QFont has this call from Qt 6.7 on.
  QFont font = spin->font();
  font.setFeature(QFont::Tag("tnum"), 1);
  spin->setFont(font);
#endif
  return spin;
}

MWindow* main_window(PerspectiveMain* client) {
  PluginServer* server = client ? client->get_server() : nullptr;
  return server ? server->get_mwindow() : nullptr;
}

}  // namespace

// The edit object comes before build, whose connections use it, and the grab comes before the
// first refresh_view, which asks it for a repaint.
PerspectivePanel::PerspectivePanel(PerspectiveMain* client) : QWidget(nullptr), client(client) {
  edit = new PerspectiveEdit(client);
  edit->changed = [this] { refresh_view(); };
  edit->repaint = [this] {
    if (grab) grab->request_repaint();
  };
  // Hover is reported by the edit object even when the grab is not active, so the cursor is
  // touched only while the canvas is held.
  edit->hover_changed = [this] {
    if (closing || !grab || !grab->is_active()) return;
    if (edit->hover < 0) grab->unset_cursor();
    else grab->set_cursor(QCursor(Qt::SizeAllCursor));
  };
  setMinimumWidth(360);
  build();
  for (QAbstractSpinBox* spin : findChildren<QAbstractSpinBox*>()) spin->setKeyboardTracking(false);

  grab = new NativeGrab(main_window(client));
  // Returning 0 while closing leaves the event unused, and the edit object is not reached.
  grab->on_event = [this](XEvent* event) { return closing ? 0 : edit->grab_event(event); };
  grab->on_paint = [this](QPainter& painter) { paint_overlay(painter); };
  grab->on_mode = [this](int on) { edit_changed(on); };
  grab->owner_name = _(client->plugin_title());
  grab->on_lost = [this](const std::string& name) { canvas_lost(name); };

  // The editing flag lives in the client and outlasts a panel, so a panel made while it is on
  // takes the canvas again. If that fails the flag is cleared, and the check box below shows what
  // really holds.
  if (client->editing && !grab->start()) client->editing = 0;
  if (logging())
    fprintf(stderr, "%s: created drag=%d grabbed=%d\n", kLogPrefix, (int)client->editing,
            grab->is_active());
  // Without the counter the check box would call set_edit and start the grab a second time.
  updating++;
  edit_box->setChecked(client->editing != 0);
  updating--;
  log_toggle();
  refresh_view();
  if (logging()) {
    // Positions change through layout and scrolling without a signal to hook into, so they are
    // polled ten times a second; log_geometry prints only when something differs.
    log_timer = new QTimer(this);
    QObject::connect(log_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    log_timer->start(100);
  }
}

PerspectivePanel::~PerspectivePanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", kLogPrefix);
  // The grab goes first because its callbacks use the edit object. Its pointer is cleared so that
  // the repaint and hover callbacks find nothing to call.
  delete grab;
  grab = nullptr;
  delete edit;
  edit = nullptr;
}

void PerspectivePanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);

  keyframe_row = new pk::KeyframeRow(client, this, kLogEnv, kLogPrefix);
  layout->addWidget(keyframe_row);

  auto* help_row = row_layout(4);
  help_row->addStretch(1);
  help_button = pk::symbol_button(this, pk::SYMBOL_HELP, tr_text("Mouse map"), 30, 28);
  QObject::connect(help_button, &QToolButton::clicked, [this] { toggle_help(); });
  help_row->addWidget(help_button);
  layout->addLayout(help_row);

  hint_label = new QLabel(this);
  hint_label->setTextFormat(Qt::RichText);
  hint_label->setWordWrap(true);
  hint_label->setFrameShape(QFrame::StyledPanel);
  hint_label->setMargin(3);
  hint_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room for two lines of text plus 12 pixels for margin and frame: a line spacing of 16 gives 44.
  // The fixed height keeps the rows below in place when the text wraps.
  hint_label->setFixedHeight(2 * hint_label->fontMetrics().lineSpacing() + 12);
  hint_label->setText(tr_text(kHint));
  layout->addWidget(hint_label);

  auto* edit_row = row_layout(8);
  edit_box = new QCheckBox(tr_text("Edit in Compositor"), this);
  // toggled also fires when code sets the box, so the places that only show a state raise updating
  // around setChecked.
  QObject::connect(edit_box, &QCheckBox::toggled, [this](bool checked) {
    if (updating) return;
    set_edit(checked ? 1 : 0);
  });
  edit_row->addWidget(edit_box);
  taken_label = new QLabel(this);
  taken_label->setEnabled(false);
  taken_label->hide();
  edit_row->addWidget(taken_label, 1);
  layout->addLayout(edit_row);

  corner_group = new pk::Group(tr_text("Corners"), true, this);
  for (int i = 0; i < 4; i++) {
    QWidget* body = corner_group->body;
    auto* row = row_layout(8);
    corner_radio[i] = new QRadioButton(QString::number(i + 1), body);
    corner_radio[i]->setFixedWidth(96);
    corner_radio[i]->setFocusPolicy(Qt::NoFocus);
    // A change of selection makes two radios fire, the one switched off and the one switched on;
    // only the latter selects a corner.
    QObject::connect(corner_radio[i], &QRadioButton::toggled, [this, i](bool checked) {
      if (updating || !checked) return;
      edit->select(i);
    });
    row->addWidget(corner_radio[i]);
    auto* x_label = new QLabel(tr_text("X"), body);
    x_label->setEnabled(false);
    row->addWidget(x_label);
    x_spin[i] = corner_spin(body);
    // refresh_view also triggers this signal, and the box rounds to two decimals. Without the
    // updating test, showing a stored 33.3333 would write 33.33 back and commit it.
    QObject::connect(x_spin[i], &QDoubleSpinBox::valueChanged, [this, i](double v) {
      if (updating || closing) return;
      edit->set_x(i, (float)v);
    });
    row->addWidget(x_spin[i]);
    auto* y_label = new QLabel(tr_text("Y"), body);
    y_label->setEnabled(false);
    row->addWidget(y_label);
    y_spin[i] = corner_spin(body);
    QObject::connect(y_spin[i], &QDoubleSpinBox::valueChanged, [this, i](double v) {
      if (updating || closing) return;
      edit->set_y(i, (float)v);
    });
    row->addWidget(y_spin[i]);
    row->addStretch(1);
    // Relies on the group's body having a box layout; another layout type would make this cast
    // invalid.
    static_cast<QBoxLayout*>(body->layout())->addLayout(row);
  }
  layout->addWidget(corner_group);

  auto* mode_row = row_layout(8);
  mode_row->addWidget(row_label(this, "Mode:"));
  mode_combo = new QComboBox(this);
  mode_combo->setFocusPolicy(Qt::NoFocus);
  mode_combo->addItem(tr_text("Perspective"), 0);
  mode_combo->addItem(tr_text("Sheer"), 1);
  mode_combo->addItem(tr_text("Stretch"), 2);
  // activated fires for a choice by the user and not for setCurrentIndex, so no updating test is
  // needed. The item data, not the position in the list, is the mode.
  QObject::connect(mode_combo, &QComboBox::activated, [this](int index) {
    edit->set_mode(mode_combo->itemData(index).toInt());
  });
  mode_row->addWidget(mode_combo, 1);
  layout->addLayout(mode_row);

  auto* direction_row = row_layout(8);
  direction_row->addWidget(row_label(this, "Direction:"));
  // These two have the panel as parent, while the corner radios belong to the group's body. Qt
  // makes radios exclusive per parent, so choosing a direction does not clear the corner
  // selection.
  forward_radio = new QRadioButton(tr_text("Forward"), this);
  reverse_radio = new QRadioButton(tr_text("Reverse"), this);
  forward_radio->setFocusPolicy(Qt::NoFocus);
  reverse_radio->setFocusPolicy(Qt::NoFocus);
  // Both radios fire on a change; the test for checked lets one of them commit, once.
  QObject::connect(forward_radio, &QRadioButton::toggled, [this](bool checked) {
    if (updating || !checked) return;
    edit->set_forward(1);
  });
  QObject::connect(reverse_radio, &QRadioButton::toggled, [this](bool checked) {
    if (updating || !checked) return;
    edit->set_forward(0);
  });
  direction_row->addWidget(forward_radio);
  direction_row->addWidget(reverse_radio);
  direction_row->addStretch(1);
  layout->addLayout(direction_row);

  auto* smoothing_row = row_layout(8);
  smoothing_row->addWidget(row_label(this, "Interpolation:"));
  smoothing_combo = new QComboBox(this);
  smoothing_combo->setFocusPolicy(Qt::NoFocus);
  smoothing_combo->addItem(tr_text("default"), 0);
  smoothing_combo->addItem(tr_text("Nearest"), 1);
  smoothing_combo->addItem(tr_text("Linear"), 2);
  smoothing_combo->addItem(tr_text("Cubic"), 3);
  QObject::connect(smoothing_combo, &QComboBox::activated, [this](int index) {
    edit->set_smoothing(smoothing_combo->itemData(index).toInt());
  });
  smoothing_row->addWidget(smoothing_combo, 1);
  layout->addLayout(smoothing_row);

  auto* reset_row = row_layout(8);
  reset_corners_button = new QPushButton(tr_text("Reset"), this);
  reset_corners_button->setIcon(
      pk::symbol_icon(pk::SYMBOL_RESET, palette().color(QPalette::ButtonText)));
  reset_corners_button->setIconSize(QSize(16, 16));
  reset_corners_button->setToolTip(tr_text("The four corners back to the corners of the picture"));
  reset_corners_button->setFixedHeight(28);
  reset_corners_button->setFocusPolicy(Qt::NoFocus);
  reset_corners_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The edit object commits and calls back into refresh_view, so the spin boxes need no update
  // here.
  QObject::connect(reset_corners_button, &QPushButton::clicked, [this] { edit->reset(); });
  reset_row->addWidget(reset_corners_button, 1);
  layout->addLayout(reset_row);
  layout->addStretch(1);
}

void PerspectivePanel::refresh() { refresh_view(); }

void PerspectivePanel::refresh_keyframes() { keyframe_row->refresh(); }

// A zero from load_configuration skips the full refresh. The keyframe row is still brought up to
// date, since the playhead may have moved onto or off a keyframe.
void PerspectivePanel::follow_playhead() {
  if (closing) return;
  if (client->load_configuration()) refresh();
  else refresh_keyframes();
}

// Copies the configuration under the lock and releases it before touching widgets. The calls to
// editable, current and log_values below lock again, and the mutex is not recursive. Must run on
// the GUI thread.
void PerspectivePanel::refresh_view() {
  // A counter rather than a flag, so that a nested section does not end the protection of the
  // outer one.
  updating++;
  float values[4][2];
  int mode, smoothing, forward;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    for (int i = 0; i < 4; i++)
      for (int axis = 0; axis < 2; axis++) values[i][axis] = *edit->coord(i, axis);
    mode = client->config.mode, smoothing = client->config.smoothing;
    forward = client->config.forward;
  }
  for (int i = 0; i < 4; i++) {
    for (int axis = 0; axis < 2; axis++) {
      QDoubleSpinBox* spin = axis ? y_spin[i] : x_spin[i];
      const double v = values[i][axis];
      // A value stored outside -100 .. 200 widens the box, so that it is
      // shown as it is.
      const double lo = v < -100 ? std::floor(v) : -100, hi = v > 200 ? std::ceil(v) : 200;
      // The range is set before the value because setValue clips to it. For 250.4 the upper end
      // becomes 251; at a later refresh with a value inside the normal range it is 200 again.
      if (spin->minimum() != lo || spin->maximum() != hi) spin->setRange(lo, hi);
      spin->setValue(v);
    }
  }
  for (int i = 0; i < 4; i++) {
    const bool editable = edit->editable(i) != 0;
    corner_radio[i]->setEnabled(editable);
    x_spin[i]->setEnabled(editable);
    // Sheer has no use for Y, so those boxes are off for corners 1 and 4 too.
    y_spin[i]->setEnabled(editable && mode != 1);
  }
  // Checking one radio unchecks its neighbours. An exclusive radio cannot be cleared by itself, so
  // the wanted one is checked here and for the direction below.
  corner_radio[edit->current()]->setChecked(true);
  // A stored number that matches no item gives index -1 and an empty combo box; the configuration
  // is left as it is.
  mode_combo->setCurrentIndex(mode_combo->findData(mode));
  smoothing_combo->setCurrentIndex(smoothing_combo->findData(smoothing));
  if (forward) forward_radio->setChecked(true);
  else reverse_radio->setChecked(true);
  keyframe_row->refresh();
  // Lowered only after the last widget is set; from here on signals count as user input again.
  updating--;
  log_values();
  if (grab) grab->request_repaint();
}

// Runs when the user switches the check box. A running drag is dropped first, as its end would no
// longer arrive once the canvas is given up.
void PerspectivePanel::set_edit(int on) {
  edit->cancel_drag();
  show_taken(QString());
  if (on) {
    if (grab->start()) {
      show_hint();
    } else {
      // The canvas could not be taken: the box goes back to unchecked without calling this method
      // again, and on becomes 0 so that editing is stored as off.
      updating++;
      edit_box->setChecked(false);
      updating--;
      on = 0;
    }
  } else {
    grab->stop();
    // No more motion events will come to clear the hover, so the handle must not stay highlighted.
    edit->hover = -1;
  }
  client->editing = on;
  log_toggle();
  edit->redraw();
}

// The grab reports its mode here. It follows set_edit in the flag, the box and the hover, but
// neither starts nor stops the grab.
void PerspectivePanel::edit_changed(int on) {
  if (closing) return;
  show_taken(QString());
  edit->cancel_drag();
  client->editing = on;
  updating++;
  if (on) {
    edit_box->setChecked(true);
    updating--;
    show_hint();
  } else {
    edit->hover = -1;
    edit_box->setChecked(false);
    updating--;
  }
  log_toggle();
  edit->redraw();
}

// May run on a thread other than the GUI thread, so the widgets are left to lost_here. The atomic
// editing flag is cleared at once, without waiting for the event loop.
void PerspectivePanel::canvas_lost(const std::string& name) {
  if (logging()) fprintf(stderr, "%s: lost the compositor to \"%s\"\n", kLogPrefix, name.c_str());
  if (closing) return;
  client->editing = 0;
  const QString who = name.empty() ? tr_text("Another window") : QString::fromStdString(name);
  if (QtApplication::is_gui_thread()) {
    lost_here(who);
  } else if (QObject* app = QtApplication::get()) {
    // The queued call is addressed to the application, which outlives the panel. The guard turns
    // null if the panel is destroyed before the call runs, and then nothing happens.
    QPointer<PerspectivePanel> guard = this;
    QMetaObject::invokeMethod(
        app,
        [guard, who] {
          if (PerspectivePanel* live = guard.data()) live->lost_here(who);
        },
        Qt::QueuedConnection);
  }
}

// GUI thread only. The grab is already lost, so the box is cleared under updating and set_edit
// does not run to stop it.
void PerspectivePanel::lost_here(const QString& who) {
  if (closing) return;
  edit->cancel_drag();
  edit->hover = -1;
  updating++;
  edit_box->setChecked(false);
  updating--;
  log_toggle();
  show_taken(who);
  // The redraw waits for the next pass of the event loop, after the grab's callback has returned.
  // With this as context, Qt drops the call if the panel is destroyed first.
  QTimer::singleShot(0, this, [this] {
    if (!closing) edit->redraw();
  });
}

// An empty name hides the note; set_edit and edit_changed use that to clear it whenever the state
// changes again.
void PerspectivePanel::show_taken(const QString& who) {
  taken_label->setText(who.isEmpty() ? QString() : tr_text("%1 has it").arg(who));
  taken_label->setVisible(!who.isEmpty());
  if (logging())
    fprintf(stderr, "%s: taken-label: %s\n", kLogPrefix,
            who.isEmpty() ? "(none)" : taken_label->text().toUtf8().constData());
}

void PerspectivePanel::show_hint() {
  // The hint goes to the compositor only while this panel holds the canvas.
  if (!grab || !grab->is_active()) return;
  grab->set_hint(hint_label->text().toUtf8().toStdString());
}

void PerspectivePanel::paint_overlay(QPainter& painter) {
  if (closing) return;
  if (!logging()) {
    edit->paint(painter, nullptr, QPoint(0, 0));
    return;
  }
  QPoint origin(0, 0);
  // When the overlay is painted straight onto a widget, the report gives screen positions; for
  // another paint device the origin stays at 0, 0.
  if (auto* widget = dynamic_cast<QWidget*>(painter.device())) origin = widget->mapToGlobal(QPoint(0, 0));
  QString report;
  edit->paint(painter, &report, origin);
  // Painting repeats often with the same result, so a report is printed only when it differs from
  // the last one.
  if (report == last_overlay) return;
  last_overlay = report;
  fprintf(stderr, "perspective-overlay: %s\n", report.toUtf8().constData());
  fflush(stderr);
}

void PerspectivePanel::toggle_help() { pk::toggle_help_popup(this, help_popup, help_button, tr_text(kMouseMap)); }

bool PerspectivePanel::event(QEvent* e) {
  // The panel is created without a parent, so the host's first placing of it finds no parent here
  // and does not count. Being taken out of a parent later marks it as closing, and nothing in this
  // code sets it back. The value is also read in canvas_lost, possibly on another thread.
  if (e->type() == QEvent::ParentAboutToChange && parentWidget()) closing.exchange(1);
  return QWidget::event(e);
}

void PerspectivePanel::log_toggle() {
  if (!logging()) return;
  fprintf(stderr, "%s: edit-toggle=%d\n", kLogPrefix, edit_box->isChecked() ? 1 : 0);
}

// Reads the widgets and not the configuration, so the line shows what the user sees; only the
// current corner is asked from the edit object.
void PerspectivePanel::log_values() {
  if (!logging()) return;
  QString line;
  for (int i = 0; i < 4; i++)
    line += QStringLiteral("x%1=%2|y%1=%3|")
                .arg(i + 1)
                .arg(QString::number(x_spin[i]->value(), 'f', 2))
                .arg(QString::number(y_spin[i]->value(), 'f', 2));
  auto data = [](QComboBox* combo) {
    // A combo box without a selection is logged as 0.
    return combo->currentIndex() < 0 ? 0 : combo->currentData().toInt();
  };
  line += QStringLiteral("mode=%1|forward=%2|smoothing=%3|current=%4")
              .arg(data(mode_combo))
              .arg(forward_radio->isChecked() ? 1 : 0)
              .arg(data(smoothing_combo))
              .arg(edit->current() + 1);
  if (line == last_values) return;
  last_values = line;
  fprintf(stderr, "%s: values: %s\n", kLogPrefix, line.toUtf8().constData());
}

void PerspectivePanel::log_geometry() {
  std::vector<std::pair<QString, QWidget*>> named = {
      {"help", help_button},
      {"reset", reset_corners_button},
      {"kf_prev", keyframe_row->prev_button},
      {"kf_mark", keyframe_row->mark_button},
      {"kf_next", keyframe_row->next_button},
      {"kf_text", keyframe_row->status},
      {"edit_box", edit_box},
      {"taken_label", taken_label},
      {"head_corners", corner_group->head},
  };
  for (int i = 0; i < 4; i++) {
    named.push_back({QStringLiteral("corner%1_radio").arg(i + 1), corner_radio[i]});
    named.push_back({QStringLiteral("x%1_spin").arg(i + 1), x_spin[i]});
    named.push_back({QStringLiteral("y%1_spin").arg(i + 1), y_spin[i]});
  }
  named.push_back({"mode_combo", mode_combo});
  named.push_back({"forward_radio", forward_radio});
  named.push_back({"reverse_radio", reverse_radio});
  named.push_back({"smoothing_combo", smoothing_combo});

  QString text;
  for (const auto& [name, widget] : named) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    const QRect seen = widget->visibleRegion().boundingRect();
    // Counts as visible at full height and with at most 20 pixels of width cut off: a widget 96
    // wide passes with 76 showing and fails with 75. A hidden widget has an empty region and gives
    // 0.
    const int visible = seen.height() == widget->height() && seen.width() >= widget->width() - 20;
    text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                .arg(name)
                .arg(at.x())
                .arg(at.y())
                .arg(widget->width())
                .arg(widget->height())
                .arg(visible);
  }
  const QPoint at = mapToGlobal(QPoint(0, 0));
  text += QStringLiteral("panel %1 %2 %3 %4 1\n").arg(at.x()).arg(at.y()).arg(width()).arg(height());
  // The timer calls this ten times a second; an unchanged layout prints nothing.
  if (text == last_geometry) return;
  last_geometry = text;
  // Split so that every line of output carries the prefix.
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", kLogPrefix, line.toUtf8().constData());
  fflush(stderr);
}
