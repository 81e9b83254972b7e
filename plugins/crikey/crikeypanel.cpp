/*
 * Shows the client's configuration in widgets and hands the user's input to a CriKeyEdit, which
 * changes the configuration and calls back into refresh_view to rewrite the widgets. The updating
 * counter is above zero while the code itself sets widgets, and the input handlers return at once
 * then, so a refresh is not taken for an edit. A NativeGrab brings the compositor's pointer events
 * to the same editor; the client's dragging records whether that editing is on, and outlives the
 * panel. When the log variable is set, the panel also reports its state and widget positions on
 * stderr.
 */
#include "crikeypanel.h"

#include "crikeyedit.h"
#include "language.h"
#include "nativegrab.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QRegion>
#include <QSignalBlocker>
#include <QSlider>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

// The variable's presence turns the log on, whatever its value.
const char kLogEnv[] = "NRV_TEST_CRIKEY_LOG";
const char kLogName[] = "crikey-panel";

QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

bool logging() { return getenv(kLogEnv) != nullptr; }

const char kHint[] =
    "<b>Right click</b> new point &middot; <b>Drag</b> move point &middot; <b>Shift+drag</b> "
    "move all &middot; <b>Wheel</b> threshold";

const char kMouseMap[] =
    "<table cellspacing=4><tr><td><b>Right click</b></td><td>new point at the "
    "pointer</td></tr><tr><td><b>Click</b></td><td>the point near the pointer goes on or off, "
    "the others go off, and it moves to the pointer</td></tr><tr><td><b>Drag</b></td><td>move "
    "the selected point</td></tr><tr><td><b>Shift+drag</b></td><td>move all "
    "points</td></tr><tr><td><b>Wheel</b></td><td>threshold of the selected point, 0.01 a step, "
    "switches it on</td></tr></table><p><b>Shift+click</b> in the On column: if a point is off, "
    "all go on, if all are on, the others go off.</p>";

// A muted caption of a row, of the width every row's caption takes.
QLabel* row_caption(QWidget* parent, const char* text) {
  auto* label = new QLabel(tr_text(text), parent);
  label->setFixedWidth(72);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Disabled so that the style draws the text in its muted colour; a label takes no input anyway.
  label->setEnabled(false);
  return label;
}

void number_box(QDoubleSpinBox* spin) {
  spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
  spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  spin->setFixedWidth(70);
  // Without keyboard tracking valueChanged waits until typing is finished, so that entering 125
  // does not commit 1 and 12 on the way.
  spin->setKeyboardTracking(false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  // Digits of equal width keep the number from shifting sideways as its value changes.
  QFont f = spin->font();
  f.setFeature(QFont::Tag("tnum"), 1);
  spin->setFont(f);
#endif
}

// Writes text into a cell only when it differs from what it shows.
QTableWidgetItem* cell(QTableWidget* table, int row, int column) {
  // Creates the item on first use, so callers need not care whether a row is new; setItem passes
  // its ownership to the table.
  QTableWidgetItem* item = table->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    // The item is not user-checkable, so Qt does not flip the check box by itself. The click
    // reaches point_toggle instead, and refresh_view then shows the result.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(column == 0 ? Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)
                                       : Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    table->setItem(row, column, item);
  }
  return item;
}

void set_cell_text(QTableWidget* table, int row, int column, const QString& text) {
  QTableWidgetItem* item = cell(table, row, column);
  if (item->text() != text) item->setText(text);
}

// Three decimals with one trailing zero dropped: 0.3 reads "0.30" and 0.305 reads "0.305", which
// keeps the slider's half steps visible.
QString threshold_text(float t) {
  QString text = QString::number((double)t, 'f', 3);
  if (text.endsWith('0')) text.chop(1);
  return text;
}

}  // namespace

CriKeyPanel::CriKeyPanel(CriKey* plugin) : QWidget(nullptr), plugin(plugin) {
  // The editor has to exist before build and refresh_view run, since the handlers and the view
  // both use it.
  edit = new CriKeyEdit(plugin);
  edit->on_change = [this] { refresh_view(); };
  setMinimumWidth(360);
  build();

  PluginServer* server = plugin->get_server();
  grab = new NativeGrab(server ? server->get_mwindow() : nullptr);
  // Once closing is set, events are answered with 0 and so left to the compositor.
  grab->on_event = [this](XEvent* event) { return closing ? 0 : edit->grab_event(event); };
  grab->owner_name = _(plugin->plugin_title());
  grab->on_lost = [this](const std::string& taker) { lost_grab(taker); };

  // A dragging of 1 was left by an earlier panel, so the canvas is taken again. If the grab fails,
  // the flag is cleared and the check box below agrees with it.
  if (plugin->dragging == 1 && !grab->start()) plugin->dragging = 0;
  if (logging())
    fprintf(stderr, "%s: created drag=%d grabbed=%d\n", kLogName, plugin->dragging.load(),
            grab->is_active());
  // Without the counter, checking the box would run set_edit and start the grab a second time.
  updating++;
  edit_toggle->setChecked(plugin->dragging == 1);
  updating--;
  log_toggle();
  refresh_view();
  if (logging()) {
    // Moves and resizes are found by polling; log_geometry stays silent while nothing has changed.
    geometry_timer = new QTimer(this);
    QObject::connect(geometry_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    geometry_timer->start(100);
  }
}

CriKeyPanel::~CriKeyPanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", kLogName);
  // The grab goes first: its callbacks reach the editor.  The client's
  // dragging stays, so that the next panel takes the canvas again.
  delete grab;
  grab = nullptr;
  delete edit;
  edit = nullptr;
}

// Runs once, from the constructor. It leaves the widgets without values; refresh_view fills them
// in afterwards.
void CriKeyPanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);

  kf_row = new pk::KeyframeRow(plugin, this, kLogEnv, kLogName);
  layout->addWidget(kf_row);

  auto* help_row = new QHBoxLayout;
  help_row->setContentsMargins(0, 0, 0, 0);
  help_row->setSpacing(4);
  help_row->addStretch(1);
  help_button = pk::symbol_button(this, pk::SYMBOL_HELP, tr_text("Mouse map"), 30, 28);
  QObject::connect(help_button, &QToolButton::clicked, this, [this] { toggle_help(); });
  help_row->addWidget(help_button);
  layout->addLayout(help_row);

  hint_label = new QLabel(this);
  hint_label->setTextFormat(Qt::RichText);
  hint_label->setWordWrap(true);
  hint_label->setFrameShape(QFrame::StyledPanel);
  hint_label->setMargin(3);
  hint_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Two lines of text plus a margin. The height is fixed, so text that wraps differently cannot
  // move the rows below.
  hint_label->setFixedHeight(2 * hint_label->fontMetrics().lineSpacing() + 12);
  hint_label->setText(tr_text(kHint));
  layout->addWidget(hint_label);

  auto* edit_row = new QHBoxLayout;
  edit_row->setContentsMargins(0, 0, 0, 0);
  edit_row->setSpacing(8);
  edit_toggle = new QCheckBox(tr_text("Edit in Compositor"), this);
  QObject::connect(edit_toggle, &QCheckBox::toggled, this, [this](bool checked) {
    if (updating) return;
    set_edit(checked ? 1 : 0);
  });
  edit_row->addWidget(edit_toggle);
  taken_label = new QLabel(this);
  taken_label->setEnabled(false);
  taken_label->hide();
  edit_row->addWidget(taken_label, 1);
  layout->addLayout(edit_row);

  auto* mode_row = new QHBoxLayout;
  mode_row->setContentsMargins(0, 0, 0, 0);
  mode_row->setSpacing(8);
  mode_row->addWidget(row_caption(this, "Draw mode"));
  auto* modes = new QHBoxLayout;
  modes->setSpacing(0);
  // The position in this list is the draw_mode value: Alpha 0, Edge 1, Mask 2.
  const char* mode_names[3] = {"Alpha", "Edge", "Mask"};
  for (int i = 0; i < 3; i++) {
    auto* b = new QToolButton(this);
    b->setText(tr_text(mode_names[i]));
    b->setCheckable(true);
    b->setAutoExclusive(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedHeight(24);
    b->setMinimumWidth(56);
    // clicked comes from the user and not from setChecked, so setting the buttons in refresh_view
    // does not land here.
    QObject::connect(b, &QToolButton::clicked, this, [this, i] {
      if (updating) return;
      edit->set_draw_mode(i);
    });
    mode_buttons[i] = b;
    modes->addWidget(b);
  }
  mode_row->addLayout(modes);
  mode_row->addStretch(1);
  layout->addLayout(mode_row);

  points_group = new pk::Group(tr_text("Points"), true, this);
  QWidget* body = points_group->body;
  // Relies on the group's body having a QVBoxLayout; with another layout type the cast would be
  // invalid.
  auto* rows = static_cast<QVBoxLayout*>(body->layout());

  point_table = new QTableWidget(0, 5, body);
  point_table->setHorizontalHeaderLabels(
      {tr_text("On"), tr_text("Tag"), tr_text("X"), tr_text("Y"), tr_text("Thresh.")});
  // Cells are for display. Values are changed through the controls below the table, the switch
  // through a click in the first column.
  point_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  point_table->setSelectionMode(QAbstractItemView::SingleSelection);
  point_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  point_table->setShowGrid(false);
  point_table->setAlternatingRowColors(true);
  point_table->setFocusPolicy(Qt::NoFocus);
  point_table->verticalHeader()->hide();
  point_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  point_table->verticalHeader()->setDefaultSectionSize(22);
  QHeaderView* header = point_table->horizontalHeader();
  header->setHighlightSections(false);
  header->setFixedHeight(22);
  header->setSectionsClickable(false);
  header->setSectionResizeMode(0, QHeaderView::Fixed);
  header->setSectionResizeMode(1, QHeaderView::Fixed);
  for (int c = 2; c < 5; c++) header->setSectionResizeMode(c, QHeaderView::Stretch);
  point_table->setColumnWidth(0, 40);
  point_table->setColumnWidth(1, 44);
  point_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  point_table->setFixedHeight(134);
  // A press on another row arrives here first and selects it; the click that follows is reported
  // by cellClicked, which does the switching in the On column. A click on the row already selected
  // changes no selection but still switches.
  QObject::connect(point_table, &QTableWidget::itemSelectionChanged, this, [this] {
    if (updating) return;
    const QList<QTableWidgetSelectionRange> ranges = point_table->selectedRanges();
    if (!ranges.isEmpty()) edit->point_select(ranges.first().topRow());
  });
  QObject::connect(point_table, &QTableWidget::cellClicked, this, [this](int row, int column) {
    if (updating || column != 0) return;
    // The signal carries no modifiers, so the state of Shift is asked for here.
    const int solo = (QApplication::keyboardModifiers() & Qt::ShiftModifier) ? 1 : 0;
    edit->point_toggle(row, solo);
  });
  rows->addWidget(point_table);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(4);
  point_add = pk::symbol_button(body, pk::SYMBOL_PLUS, tr_text("New point"), 30, 26);
  point_del = pk::symbol_button(body, pk::SYMBOL_MINUS, tr_text("Delete point"), 30, 26);
  point_up = pk::symbol_button(body, pk::SYMBOL_UP, tr_text("Move point up"), 30, 26);
  point_dn = pk::symbol_button(body, pk::SYMBOL_DOWN, tr_text("Move point down"), 30, 26);
  for (QToolButton* b : {point_add, point_del, point_up, point_dn}) buttons->addWidget(b);
  buttons->addStretch(1);
  points_clear = new QToolButton(body);
  points_clear->setIcon(
      pk::symbol_icon(pk::SYMBOL_RESET, body->palette().color(QPalette::ButtonText)));
  points_clear->setIconSize(QSize(16, 16));
  points_clear->setText(tr_text("Clear points"));
  points_clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  points_clear->setFixedHeight(26);
  points_clear->setFocusPolicy(Qt::NoFocus);
  points_clear->setToolTip(tr_text("Remove all points, one new point stays"));
  buttons->addWidget(points_clear);
  rows->addLayout(buttons);
  // Takes the operation as a member pointer, so one handler with one updating test serves all five
  // buttons.
  auto on_click = [this](QToolButton* b, void (CriKeyEdit::*op)()) {
    QObject::connect(b, &QToolButton::clicked, this, [this, op] {
      if (updating) return;
      (edit->*op)();
    });
  };
  on_click(point_add, &CriKeyEdit::point_new);
  on_click(point_del, &CriKeyEdit::point_del);
  on_click(point_up, &CriKeyEdit::point_up);
  on_click(point_dn, &CriKeyEdit::point_dn);
  on_click(points_clear, &CriKeyEdit::points_clear);

  auto* position_row = new QHBoxLayout;
  position_row->setContentsMargins(0, 0, 0, 0);
  position_row->setSpacing(8);
  position_row->addWidget(row_caption(body, "Position"));
  // The spin parameter is a reference to the panel's member, which is filled in here. The inner
  // handler copies op, because it runs long after this lambda's locals are gone.
  auto axis = [&](const char* name, QDoubleSpinBox*& spin, void (CriKeyEdit::*op)(float)) {
    auto* label = new QLabel(tr_text(name), body);
    label->setEnabled(false);
    position_row->addWidget(label);
    spin = new QDoubleSpinBox(body);
    // The range and the single decimal limit what is shown, not what is stored: a point at 12.34
    // appears as 12.3 and keeps its value, because a refresh does not write back.
    spin->setRange(-32767, 32767);
    spin->setDecimals(1);
    spin->setSingleStep(1);
    number_box(spin);
    QObject::connect(spin, &QDoubleSpinBox::valueChanged, this, [this, op](double v) {
      if (updating) return;
      (edit->*op)((float)v);
    });
    position_row->addWidget(spin);
  };
  axis("X", x_spin, &CriKeyEdit::point_x);
  axis("Y", y_spin, &CriKeyEdit::point_y);
  position_row->addStretch(1);
  rows->addLayout(position_row);

  auto* threshold_row = new QHBoxLayout;
  threshold_row->setContentsMargins(0, 0, 0, 0);
  threshold_row->setSpacing(8);
  threshold_row->addWidget(row_caption(body, "Threshold"));
  threshold_slider = new QSlider(Qt::Horizontal, body);
  // 200 steps of 0.005 cover 0 to 1, so position 61 means 0.305. A page step of 2 equals 0.01, the
  // same as one wheel step on the canvas or one step of the spin box.
  threshold_slider->setRange(0, 200);
  threshold_slider->setPageStep(2);
  QObject::connect(threshold_slider, &QSlider::valueChanged, this, [this](int n) {
    if (updating) return;
    edit->set_threshold((float)(n * 0.005));
  });
  threshold_row->addWidget(threshold_slider, 1);
  threshold_spin = new QDoubleSpinBox(body);
  threshold_spin->setRange(0, 1);
  threshold_spin->setDecimals(3);
  threshold_spin->setSingleStep(0.01);
  number_box(threshold_spin);
  QObject::connect(threshold_spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    if (updating) return;
    edit->set_threshold((float)v);
  });
  threshold_row->addWidget(threshold_spin);
  rows->addLayout(threshold_row);

  layout->addWidget(points_group);
  layout->addStretch(1);
}

void CriKeyPanel::toggle_help() { pk::toggle_help_popup(this, help_popup, help_button, tr_text(kMouseMap)); }

// For a configuration that was replaced from outside: it may hold fewer points than before, so the
// selection is clamped before the view reads it.
void CriKeyPanel::refresh() {
  edit->clamp_selection();
  refresh_view();
}

// A nonzero result from load_configuration leads to a full refresh. Otherwise the keyframe row
// alone is brought up to date, which spares the table at each move of the playhead.
void CriKeyPanel::follow_playhead() {
  if (closing) return;
  if (plugin->load_configuration()) refresh();
  else refresh_keyframes();
}

void CriKeyPanel::refresh_keyframes() { kf_row->refresh(); }

// Rewrites the widgets from the configuration and the selection. It must not commit, as commit
// itself ends up here through on_change. updating is a counter rather than a flag, so a caller
// that has already raised it is not released early.
void CriKeyPanel::refresh_view() {
  updating++;
  const bool was_blocked = point_table->blockSignals(true);
  auto& pts = plugin->config.points;
  const int count = (int)pts.size();
  // Changing the row count keeps the items of the remaining rows, and cell reuses them.
  if (point_table->rowCount() != count) point_table->setRowCount(count);
  for (int i = 0; i < count; i++) {
    CriKeyPoint* p = pts[i];
    QTableWidgetItem* on = cell(point_table, i, 0);
    if (!on->text().isEmpty()) on->setText(QString());
    const Qt::CheckState state = p->e ? Qt::Checked : Qt::Unchecked;
    // A new item has no check state at all, yet checkState reports it as unchecked. Without the
    // null test a switched-off point in a new row would get no check box.
    if (on->data(Qt::CheckStateRole).isNull() || on->checkState() != state)
      on->setCheckState(state);
    set_cell_text(point_table, i, 1, QString::number(p->tag));
    set_cell_text(point_table, i, 2, QString::number((double)p->x, 'f', 1));
    set_cell_text(point_table, i, 3, QString::number((double)p->y, 'f', 1));
    set_cell_text(point_table, i, 4, threshold_text(p->t));
  }
  const int sel = plugin->selected;
  if (sel < 0 || sel >= count) point_table->clearSelection();
  else if (point_table->currentRow() != sel) point_table->selectRow(sel);

  points_group->head->note = QString::number(count);
  // note is set as a plain member, so the repaint has to be asked for.
  points_group->head->update();

  for (int i = 0; i < 3; i++) {
    const QSignalBlocker block(mode_buttons[i]);
    // In an exclusive set Qt ignores unchecking the checked button; it goes off when the loop
    // checks the one for the current mode.
    mode_buttons[i]->setChecked(i == plugin->config.draw_mode);
  }
  CriKeyPoint* p = edit->selected_point();
  x_spin->setValue(p ? (double)p->x : 0.0);
  y_spin->setValue(p ? (double)p->y : 0.0);
  // With no point selected this is the configuration's own threshold, so the two threshold
  // controls stay enabled while the position boxes are switched off.
  const float t = edit->shown_threshold();
  // Adding 0.5 rounds to the nearest step: 0.303 gives 60.6 and so position 61. The stored
  // threshold stays 0.303, since the slider's handler returns while updating is raised.
  threshold_slider->setValue((int)(t / 0.005 + 0.5));
  threshold_spin->setValue((double)t);
  kf_row->refresh();

  point_del->setEnabled(p != nullptr);
  x_spin->setEnabled(p != nullptr);
  y_spin->setEnabled(p != nullptr);
  // Mirrors the bounds in the editor: the first point cannot go up, nor the last one down.
  point_up->setEnabled(p != nullptr && sel > 0);
  point_dn->setEnabled(p != nullptr && sel < count - 1);
  points_clear->setEnabled(count > 0);
  point_add->setEnabled(true);

  point_table->blockSignals(was_blocked);
  updating--;
  // Comes last because it reads the table and the spin boxes, not the configuration's points.
  log_points();
}

// Starts or stops the grab and records the outcome in dragging. A refused start unchecks the box
// again and counts as off, so box, flag and grab agree.
void CriKeyPanel::set_edit(int on) {
  show_taken(QString());
  if (!on) {
    grab->stop();
  } else if (!grab->start()) {
    updating++;
    edit_toggle->setChecked(false);
    updating--;
    on = 0;
  }
  plugin->dragging = on;
  log_toggle();
  // Follows the change of dragging, so that the frame is drawn with the new state and the markers
  // appear or vanish.
  edit->redraw();
}

// An empty name hides the label.
void CriKeyPanel::show_taken(const QString& name) {
  if (name.isEmpty()) {
    taken_label->clear();
    taken_label->hide();
  } else {
    taken_label->setText(tr_text("%1 has it").arg(name));
    taken_label->show();
  }
  if (logging())
    fprintf(stderr, "%s: taken-label: %s\n", kLogName,
            name.isEmpty() ? "(none)" : taken_label->text().toUtf8().constData());
}

// Called when another owner takes the compositor, possibly on a thread other than the GUI's.
// dragging is atomic and is cleared at once; the widgets are left to the GUI thread.
void CriKeyPanel::lost_grab(const std::string& taker) {
  if (logging()) fprintf(stderr, "%s: lost the compositor to \"%s\"\n", kLogName, taker.c_str());
  plugin->dragging = 0;
  const QString name =
      taker.empty() ? tr_text("Another window") : QString::fromUtf8(taker.c_str());
  // Captures nothing and gets the panel as an argument, so a copy can travel in the queued call
  // and be given whichever panel is still alive.
  auto show = [](CriKeyPanel* panel, const QString& name) {
    // Unchecking must not reach set_edit here, which would stop the grab and clear the label that
    // is about to be shown.
    panel->updating++;
    panel->edit_toggle->setChecked(false);
    panel->updating--;
    panel->log_toggle();
    panel->show_taken(name);
    QPointer<CriKeyPanel> guard = panel;
    // The redraw waits for the event loop, so it runs after the grab's callback has returned. The
    // panel is the timer's context, so its destruction cancels the call.
    QTimer::singleShot(0, panel, [guard] {
      if (guard) guard->edit->redraw();
    });
  };
  if (QtApplication::is_gui_thread()) {
    show(this, name);
  } else if (QObject* app = QtApplication::get()) {
    // The panel may be destroyed before the queued call runs; the guard is null then and nothing
    // is shown.
    QPointer<CriKeyPanel> guard = this;
    QMetaObject::invokeMethod(
        app,
        [guard, name, show] {
          if (CriKeyPanel* live = guard.data()) show(live, name);
        },
        Qt::QueuedConnection);
  }
}

void CriKeyPanel::log_toggle() {
  if (logging())
    fprintf(stderr, "%s: edit-toggle=%d\n", kLogName, edit_toggle->isChecked() ? 1 : 0);
}

// Prints one line per state: on, tag, x, y and threshold of each row, then selection, mode,
// threshold and position, as in "1,0,20.0,40.0,0.30|sel=0|mode=0|thr=0.300|pos=20.0,40.0". Cell
// texts are used, so the line tells what the table shows.
void CriKeyPanel::log_points() {
  if (!logging()) return;
  QStringList rows;
  for (int i = 0; i < point_table->rowCount(); i++) {
    auto text = [&](int c) {
      QTableWidgetItem* item = point_table->item(i, c);
      return item ? item->text() : QString();
    };
    QTableWidgetItem* on = point_table->item(i, 0);
    rows << QStringLiteral("%1,%2,%3,%4,%5")
                .arg(on && on->checkState() == Qt::Checked ? 1 : 0)
                .arg(text(1), text(2), text(3), text(4));
  }
  const QString line = rows.join(';') + QStringLiteral("|sel=%1|mode=%2|thr=%3|pos=%4,%5")
                                            .arg(plugin->selected.load())
                                            .arg(plugin->config.draw_mode)
                                            .arg(threshold_spin->value(), 0, 'f', 3)
                                            .arg(x_spin->value(), 0, 'f', 1)
                                            .arg(y_spin->value(), 0, 'f', 1);
  // Refreshes come far more often than changes, so a repeated line is dropped.
  if (line == last_points) return;
  last_points = line;
  fprintf(stderr, "%s: point-list: %s\n", kLogName, line.toUtf8().constData());
}

void CriKeyPanel::log_geometry() {
  if (!logging()) return;
  const std::pair<const char*, QWidget*> widgets[] = {
      {"edit_box", edit_toggle},
      {"help", help_button},
      {"mode_alpha", mode_buttons[0]},
      {"mode_edge", mode_buttons[1]},
      {"mode_mask", mode_buttons[2]},
      {"head_points", points_group->head},
      {"point_rows", point_table->viewport()},
      {"point_add", point_add},
      {"point_del", point_del},
      {"point_up", point_up},
      {"point_dn", point_dn},
      {"points_clear", points_clear},
      {"x_spin", x_spin},
      {"y_spin", y_spin},
      {"threshold_slider", threshold_slider},
      {"threshold_spin", threshold_spin},
      {"kf_prev", kf_row->prev_button},
      {"kf_mark", kf_row->mark_button},
      {"kf_next", kf_row->next_button},
      {"kf_text", kf_row->status},
      {"taken_label", taken_label},
      {"panel", this},
  };
  QString text;
  for (const auto& [name, w] : widgets) {
    // Screen coordinates, so a move of the whole window counts as a change too.
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                .arg(QString::fromLatin1(name))
                .arg(at.x())
                .arg(at.y())
                .arg(w->width())
                .arg(w->height())
                .arg(w->visibleRegion().isEmpty() ? 0 : 1);
  }
  // All widgets are compared as one text: if one of them moves, the full list is printed again.
  // The last number of a line is 0 for a widget of which nothing is visible.
  if (text == last_geometry) return;
  last_geometry = text;
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", kLogName, line.toUtf8().constData());
  fflush(stderr);
}

// Qt sends this event before the parent changes. With a parent present the panel is being taken
// out of its window, so closing is set and stays set, which turns off canvas events and
// follow_playhead. The first insertion, from no parent, does not count.
bool CriKeyPanel::event(QEvent* event) {
  if (event->type() == QEvent::ParentAboutToChange && parentWidget()) {
    closing = 1;
    if (geometry_timer) geometry_timer->stop();
  }
  return QWidget::event(event);
}
