/*
 * Builds the tracer's controls and keeps them in step with the client's configuration. A control
 * calls an operation of TracerEdit, which changes the configuration and comes back through
 * on_update to refresh_view, where every control is set again. The updating counter stops those
 * programmatic changes from being taken for input, and closing silences input while the panel is
 * being removed from its parent. Canvas events reach the same TracerEdit through NativeGrab, whose
 * ownership is mirrored in client->drag and the edit box. With the log variable set, state and
 * widget geometry are also traced to stderr.
 */
#include "tracerpanel.h"

#include "traceredit.h"

#include "language.h"
#include "nativegrab.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"

#include <QAbstractItemView>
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
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtGlobal>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

const char kLogEnv[] = "NRV_TEST_TRACER_LOG";
const char kLogName[] = "tracer-panel";

QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

// The presence of the variable is enough; an empty value also turns the log on.
bool logging() { return getenv(kLogEnv) != nullptr; }

const char kSummary[] =
    "<b>Right click</b> add point (Shift: at end) &middot; <b>Drag</b> move &middot; <b>Middle "
    "drag</b> move all &middot; <b>Wheel</b> rotate (Shift: scale)";

const char kMouseMap[] =
    "<table cellspacing=4><tr><td><b>Left click</b></td><td>the point near the pointer moves to "
    "it and is selected</td></tr><tr><td><b>Left drag</b></td><td>move the selected "
    "point</td></tr><tr><td><b>Middle drag</b></td><td>move all points</td></tr><tr><td><b>Right "
    "click</b></td><td>new point on the line nearest the pointer</td></tr><tr><td><b>Shift+right "
    "click</b></td><td>new point at the end</td></tr><tr><td><b>Wheel</b></td><td>rotate all "
    "points about the pointer, half a degree a step</td></tr><tr><td><b>Shift+wheel</b></td><td>"
    "scale all points about the pointer, 2 % a step</td></tr></table>";

// The label is disabled only for its greyed look; the fixed width lines up the controls of
// successive rows.
QLabel* muted_label(QWidget* parent, const char* text) {
  auto* label = new QLabel(tr_text(text), parent);
  label->setFixedWidth(72);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setEnabled(false);
  return label;
}

void number_box(QAbstractSpinBox* spin) {
  spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
  spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  spin->setFixedWidth(70);
  // Typed digits are held back until Enter or loss of focus. Otherwise typing 120 would commit 1,
  // 12 and 120 one after the other, each a configuration change.
  spin->setKeyboardTracking(false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  QFont f = spin->font();
  // Digits of equal width keep the number from shifting as it changes; the tag interface needs the
  // Qt version tested above.
  f.setFeature(QFont::Tag("tnum"), 1);
  spin->setFont(f);
#endif
}

QHBoxLayout* row_layout(int spacing) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

// Items are made on first use and then belong to the table. Unchanged text is not set again, so a
// refresh during a drag touches only the cells that differ.
void set_cell_text(QTableWidget* table, int row, int column, const QString& text) {
  QTableWidgetItem* item = table->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table->setItem(row, column, item);
  }
  if (item->text() != text) item->setText(text);
}

}  // namespace

TracerPanel::TracerPanel(Tracer* client) : QWidget(nullptr), client(client) {
  edit = new TracerEdit(client);
  // Both commit and redraw end here, so a canvas edit and a panel edit refresh the controls by the
  // same path.
  edit->on_update = [this] { refresh_view(); };
  setMinimumWidth(360);
  build();

  PluginServer* server = client->get_server();
  grab = new NativeGrab(server ? server->get_mwindow() : nullptr);
  // Returning 0 while closing leaves the event to the compositor.
  grab->on_event = [this](XEvent* event) { return closing ? 0 : edit->grab_event(event); };
  grab->on_lost = [this](const std::string& taker) { lost_grab(taker); };
  grab->owner_name = _(client->plugin_title());

  // A drag flag still set from an earlier panel means editing was on, so the canvas is taken
  // again. If that fails the flag is cleared, and the box below shows what was really obtained.
  if (client->drag && !grab->start()) client->drag = 0;
  if (logging())
    fprintf(stderr, "%s: created drag=%d grabbed=%d\n", kLogName, client->drag.load(),
            grab->is_active() ? 1 : 0);
  // Without the counter, checking the box would run set_edit and start the grab a second time.
  updating++;
  edit_box->setChecked(client->drag != 0);
  updating--;
  log_toggle();
  refresh_view();
  if (logging()) {
    // Polls ten times a second, since moves and layout changes of the surrounding window do not
    // pass through refresh_view.
    geometry_timer = new QTimer(this);
    QObject::connect(geometry_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    geometry_timer->start(100);
  }
}

// The edit has no Qt parent to delete it, so the panel frees it here; the client is not owned and
// stays.
TracerPanel::~TracerPanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", kLogName);
  // The grab goes first: its callbacks reach the edit.  The client's drag
  // stays, so that a later panel takes the canvas again.
  delete grab;
  grab = nullptr;
  delete edit;
  edit = nullptr;
}

void TracerPanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);

  keyframes = new pk::KeyframeRow(client, this, kLogEnv, kLogName);
  layout->addWidget(keyframes);

  QHBoxLayout* help_row = row_layout(4);
  help_row->addStretch(1);
  help_button = pk::symbol_button(this, pk::SYMBOL_HELP, tr_text("Mouse map"), 30, 28);
  QObject::connect(help_button, &QToolButton::clicked, this, [this] { toggle_help(); });
  help_row->addWidget(help_button);
  layout->addLayout(help_row);

  summary = new QLabel(this);
  summary->setTextFormat(Qt::RichText);
  summary->setWordWrap(true);
  summary->setFrameShape(QFrame::StyledPanel);
  summary->setMargin(3);
  summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room for two lines of text plus 12 pixels for margin and frame, fixed so that wrapping does
  // not move the rows below.
  summary->setFixedHeight(2 * summary->fontMetrics().lineSpacing() + 12);
  summary->setText(tr_text(kSummary));
  layout->addWidget(summary);

  QHBoxLayout* edit_row = row_layout(8);
  edit_box = new QCheckBox(tr_text("Edit in Compositor"), this);
  QObject::connect(edit_box, &QCheckBox::toggled, this, [this](bool checked) {
    if (updating) return;
    set_edit(checked ? 1 : 0);
  });
  edit_row->addWidget(edit_box);
  taken_label = new QLabel(this);
  taken_label->setEnabled(false);
  taken_label->hide();
  edit_row->addWidget(taken_label, 1);
  layout->addLayout(edit_row);

  QHBoxLayout* show_row = row_layout(8);
  show_row->addWidget(muted_label(this, "Show"));
  show_edge = new QCheckBox(tr_text("Edge"), this);
  show_edge->setToolTip(tr_text("Draw the outline"));
  show_fill = new QCheckBox(tr_text("Fill"), this);
  show_invert = new QCheckBox(tr_text("Invert"), this);
  // Pairs each box with the TracerEdit setter it drives; one loop makes all three connections.
  const std::pair<QCheckBox*, void (TracerEdit::*)(int)> switches[] = {
      {show_edge, &TracerEdit::set_draw},
      {show_fill, &TracerEdit::set_fill},
      {show_invert, &TracerEdit::set_invert}};
  for (const auto& [box, op] : switches) {
    // The init capture copies the member pointer: a structured binding cannot be captured by plain
    // name in C++17, and the loop variable is gone when the signal fires.
    QObject::connect(box, &QCheckBox::toggled, this, [this, op = op](bool checked) {
      if (updating) return;
      (edit->*op)(checked ? 1 : 0);
    });
    show_row->addWidget(box);
  }
  show_row->addStretch(1);
  layout->addLayout(show_row);

  QHBoxLayout* feather_row = row_layout(8);
  feather_row->addWidget(muted_label(this, "Feather"));
  feather_slider = new QSlider(Qt::Horizontal, this);
  feather_slider->setRange(-50, 50);
  feather_row->addWidget(feather_slider, 1);
  feather_spin = new QSpinBox(this);
  feather_spin->setRange(-50, 50);
  number_box(feather_spin);
  feather_row->addWidget(feather_spin);
  // Slider and spin box share this handler. Moving either one commits the value, and the refresh
  // that follows sets the other with updating raised, so the two do not call each other in a loop.
  auto on_feather = [this](int value) {
    if (updating || closing) return;
    edit->set_feather(value);
  };
  QObject::connect(feather_slider, &QSlider::valueChanged, this, on_feather);
  QObject::connect(feather_spin, &QSpinBox::valueChanged, this, on_feather);
  layout->addLayout(feather_row);

  QHBoxLayout* radius_row = row_layout(8);
  radius_row->addWidget(muted_label(this, "Radius"));
  radius_slider = new QSlider(Qt::Horizontal, this);
  // The slider counts whole tenths, as QSlider has integers only: position 15 is radius 1.5, and
  // -50 to 50 covers the spin box's -5.0 to 5.0.
  radius_slider->setRange(-50, 50);
  radius_row->addWidget(radius_slider, 1);
  radius_spin = new QDoubleSpinBox(this);
  radius_spin->setRange(-5.0, 5.0);
  radius_spin->setDecimals(1);
  radius_spin->setSingleStep(0.1);
  number_box(radius_spin);
  radius_row->addWidget(radius_spin);
  QObject::connect(radius_slider, &QSlider::valueChanged, this, [this](int value) {
    if (updating || closing) return;
    edit->set_radius((float)(value / 10.0));
  });
  QObject::connect(radius_spin, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    if (updating || closing) return;
    edit->set_radius((float)value);
  });
  layout->addLayout(radius_row);

  points_group = new pk::Group(tr_text("Points"), true, this);
  QWidget* body = points_group->body;
  // The cast is unchecked and relies on the group's body having a QVBoxLayout.
  auto* rows = static_cast<QVBoxLayout*>(body->layout());

  point_table = new QTableWidget(0, 3, body);
  point_table->setHorizontalHeaderLabels({QStringLiteral("#"), tr_text("X"), tr_text("Y")});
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
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  point_table->setColumnWidth(0, 44);
  point_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  point_table->setFixedHeight(134);
  // With single selection of whole rows the top row of the first range is the point's index. An
  // emptied selection is ignored, so the client keeps its selected point.
  QObject::connect(point_table, &QTableWidget::itemSelectionChanged, this, [this] {
    if (updating) return;
    const QList<QTableWidgetSelectionRange> ranges = point_table->selectedRanges();
    if (!ranges.isEmpty()) edit->point_select(ranges.first().topRow());
  });
  rows->addWidget(point_table);

  QHBoxLayout* buttons = row_layout(4);
  point_add = pk::symbol_button(body, pk::SYMBOL_PLUS, tr_text("New point"), 30, 26);
  point_del = pk::symbol_button(body, pk::SYMBOL_MINUS, tr_text("Delete point"), 30, 26);
  point_up = pk::symbol_button(body, pk::SYMBOL_UP, tr_text("Move point up"), 30, 26);
  point_dn = pk::symbol_button(body, pk::SYMBOL_DOWN, tr_text("Move point down"), 30, 26);
  for (QToolButton* b : {point_add, point_del, point_up, point_dn}) buttons->addWidget(b);
  buttons->addStretch(1);
  points_reset = new QToolButton(body);
  points_reset->setIcon(
      pk::symbol_icon(pk::SYMBOL_RESET, body->palette().color(QPalette::ButtonText)));
  points_reset->setIconSize(QSize(16, 16));
  points_reset->setText(tr_text("Reset"));
  points_reset->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  points_reset->setFixedHeight(26);
  points_reset->setFocusPolicy(Qt::NoFocus);
  points_reset->setToolTip(
      tr_text("Remove all points and set Edge on, Fill and Invert off, Feather 0 and Radius 1. "
              "Switches Edit in Compositor on."));
  buttons->addWidget(points_reset);
  rows->addLayout(buttons);
  const std::pair<QToolButton*, void (TracerEdit::*)()> commands[] = {
      {point_add, &TracerEdit::point_new},
      {point_del, &TracerEdit::point_del},
      {point_up, &TracerEdit::point_up},
      {point_dn, &TracerEdit::point_dn}};
  for (const auto& [b, op] : commands)
    QObject::connect(b, &QToolButton::clicked, this, [this, op = op] { (edit->*op)(); });
  QObject::connect(points_reset, &QToolButton::clicked, this, [this] {
    // Checking the box emits toggled and so runs set_edit before the reset. If the canvas cannot
    // be taken the box goes back to unchecked, and the reset is still carried out.
    if (!edit_box->isChecked()) edit_box->setChecked(true);
    edit->reset();
  });

  QHBoxLayout* position_row = row_layout(8);
  position_row->addWidget(muted_label(body, "Position"));
  // Makes one labelled coordinate box. The spin parameter is a reference to the panel's member,
  // which is filled in here, while the inner lambda copies op because it outlives this call.
  auto axis = [&](const char* name, QDoubleSpinBox*& spin, void (TracerEdit::*op)(float)) {
    auto* label = new QLabel(tr_text(name), body);
    label->setEnabled(false);
    position_row->addWidget(label);
    spin = new QDoubleSpinBox(body);
    spin->setRange(-32767, 32767);
    spin->setDecimals(1);
    spin->setSingleStep(1.0);
    number_box(spin);
    QObject::connect(spin, &QDoubleSpinBox::valueChanged, this, [this, op](double v) {
      if (updating || closing) return;
      (edit->*op)((float)v);
    });
    position_row->addWidget(spin);
  };
  axis("X", x_spin, &TracerEdit::point_x);
  axis("Y", y_spin, &TracerEdit::point_y);
  position_row->addStretch(1);
  rows->addLayout(position_row);

  layout->addWidget(points_group);
  layout->addStretch(1);
}

void TracerPanel::toggle_help() { pk::toggle_help_popup(this, help_popup, help_button, tr_text(kMouseMap)); }

// For a configuration that was replaced from outside: it may have fewer points than before, so the
// selection is limited before the view reads it.
void TracerPanel::refresh() {
  edit->clamp_selection();
  refresh_view();
}

void TracerPanel::refresh_keyframes() { keyframes->refresh(); }

// A nonzero result means the configuration was loaded anew and all controls are refreshed.
// Otherwise only the keyframe row is, since its state depends on the position even when the values
// stay the same.
void TracerPanel::follow_playhead() {
  if (closing) return;
  if (client->load_configuration1()) refresh();
  else refresh_keyframes();
}

// Copies the configuration into the controls, one way only. The spin boxes round to one decimal,
// so a point at 100.26 shows as 100.3; with updating raised the rounded number is not written
// back, and the point keeps 100.26. A counter instead of a flag lets guarded sections nest.
void TracerPanel::refresh_view() {
  updating++;
  // The earlier blocking state is remembered and put back at the end, not simply switched off.
  const bool was_blocked = point_table->blockSignals(true);
  TracerConfig& c = client->config;
  const int n = (int)c.points.size();
  if (point_table->rowCount() != n) point_table->setRowCount(n);
  for (int i = 0; i < n; i++) {
    // Rows are numbered from 1 for the user, while the selection and the vector count from 0.
    set_cell_text(point_table, i, 0, QString::number(i + 1));
    set_cell_text(point_table, i, 1, QString::number((double)c.points[i]->x, 'f', 1));
    set_cell_text(point_table, i, 2, QString::number((double)c.points[i]->y, 'f', 1));
  }
  const int sel = client->selected;
  if (sel >= 0 && sel < n) {
    if (point_table->currentRow() != sel) point_table->selectRow(sel);
  } else {
    point_table->clearSelection();
  }
  points_group->head->note = QString::number(n);
  points_group->head->update();

  show_edge->setChecked(c.draw != 0);
  show_fill->setChecked(c.fill != 0);
  show_invert->setChecked(c.invert != 0);
  feather_slider->setValue(c.feather);
  feather_spin->setValue(c.feather);
  const float tenths = c.radius * 10.0f;
  // A radius of 1.26 gives 12.6 and slider position 13. Converting an infinite, NaN or very large
  // float to int is undefined, so non-finite values become 0 and the rest is bounded before the
  // cast; the slider then applies its own range.
  radius_slider->setValue(std::isfinite(tenths) ? (int)std::clamp(std::round(tenths), -1e6f, 1e6f)
                                                : 0);
  radius_spin->setValue((double)c.radius);
  TracerPoint* p = edit->selected_point();
  // With no point selected the boxes show 0.0 and are disabled below, so the zero cannot be edited
  // as a coordinate.
  x_spin->setValue(p ? (double)p->x : 0.0);
  y_spin->setValue(p ? (double)p->y : 0.0);
  keyframes->refresh();

  point_del->setEnabled(p != nullptr);
  x_spin->setEnabled(p != nullptr);
  y_spin->setEnabled(p != nullptr);
  // The first point cannot go up nor the last one down: of three points, index 0 enables only
  // down, 1 both, and 2 only up.
  point_up->setEnabled(sel > 0 && p != nullptr);
  point_dn->setEnabled(p != nullptr && sel < n - 1);

  updating--;
  log_points();
  point_table->blockSignals(was_blocked);
}

// Takes or gives back the canvas. The drag flag is settled before the redraw at the end, because
// that call synchronises the client and the point markers depend on whether editing is on.
void TracerPanel::set_edit(int on) {
  show_taken(QString());
  if (on) {
    if (grab->start()) {
      client->drag = on;
    } else {
      // The canvas was refused: the box is unchecked under the guard, as its toggled signal would
      // otherwise enter set_edit again.
      updating++;
      edit_box->setChecked(false);
      updating--;
      client->drag = 0;
    }
  } else {
    grab->stop();
    client->drag = 0;
  }
  log_toggle();
  edit->redraw();
}

// An empty name hides the label; any other name is put into the translated sentence, so
// translators can place it freely.
void TracerPanel::show_taken(const QString& name) {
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

// May be called outside the GUI thread. The atomic drag flag is cleared at once, whereas the
// widgets are touched only on the GUI thread, directly or through a queued call.
void TracerPanel::lost_grab(const std::string& taker) {
  if (logging()) fprintf(stderr, "%s: lost the compositor to \"%s\"\n", kLogName, taker.c_str());
  client->drag = 0;
  const QString name =
      taker.empty() ? tr_text("Another window") : QString::fromUtf8(taker.c_str());
  auto show = [](TracerPanel* panel, const QString& name) {
    panel->updating++;
    panel->edit_box->setChecked(false);
    panel->updating--;
    panel->log_toggle();
    panel->show_taken(name);
    QPointer<TracerPanel> guard = panel;
    // The redraw waits for the next turn of the event loop, so it does not run inside the grab's
    // own callback. The guard covers a panel destroyed in the meantime.
    QTimer::singleShot(0, panel, [guard] {
      if (guard) guard->edit->redraw();
    });
  };
  if (QtApplication::is_gui_thread()) {
    show(this, name);
  } else if (QObject* app = QtApplication::get()) {
    QPointer<TracerPanel> guard = this;
    // Queued on the application object, not on the panel, which may be gone when the call is
    // delivered; the guard is therefore tested again on arrival.
    QMetaObject::invokeMethod(
        app,
        [guard, name, show] {
          if (TracerPanel* live = guard.data()) show(live, name);
        },
        Qt::QueuedConnection);
  }
}

void TracerPanel::log_toggle() {
  if (logging())
    fprintf(stderr, "%s: edit-toggle=%d\n", kLogName, edit_box->isChecked() ? 1 : 0);
}

// Reads the values back from the widgets, not from the configuration, so the line tells what the
// panel displays. The selected index alone comes from the client.
void TracerPanel::log_points() {
  if (!logging()) return;
  QStringList rows;
  for (int i = 0; i < point_table->rowCount(); i++) {
    auto text = [&](int c) {
      QTableWidgetItem* item = point_table->item(i, c);
      return item ? item->text() : QString();
    };
    rows << QStringLiteral("%1,%2,%3").arg(text(0), text(1), text(2));
  }
  // The arg calls bind to the literal only, not to the joined rows. Two points with the second
  // selected may read 1,10.0,20.0;2,30.0,40.0|sel=1|show=100|feather=0|radius=1.0|pos=30.0,40.0,
  // where show lists edge, fill and invert.
  const QString line = rows.join(';') + QStringLiteral("|sel=%1|show=%2%3%4|feather=%5|radius=%6|pos=%7,%8")
                                            .arg(client->selected.load())
                                            .arg(show_edge->isChecked() ? 1 : 0)
                                            .arg(show_fill->isChecked() ? 1 : 0)
                                            .arg(show_invert->isChecked() ? 1 : 0)
                                            .arg(feather_spin->value())
                                            .arg(radius_spin->value(), 0, 'f', 1)
                                            .arg(x_spin->value(), 0, 'f', 1)
                                            .arg(y_spin->value(), 0, 'f', 1);
  // refresh_view runs for many events that alter nothing visible here; equal lines are printed
  // once.
  if (line == last_values) return;
  last_values = line;
  fprintf(stderr, "%s: point-list: %s\n", kLogName, line.toUtf8().constData());
}

// Gives each widget's name, screen position, size and a final 1 or 0 for visibility, for example:
// point_add 640 480 30 26 1. The whole set is printed again as soon as one entry differs from the
// last output.
void TracerPanel::log_geometry() {
  if (!logging()) return;
  const std::pair<const char*, QWidget*> widgets[] = {
      {"edit_box", edit_box},
      {"help", help_button},
      {"show_edge", show_edge},
      {"show_fill", show_fill},
      {"show_invert", show_invert},
      {"feather_slider", feather_slider},
      {"feather_spin", feather_spin},
      {"radius_slider", radius_slider},
      {"radius_spin", radius_spin},
      {"head_points", points_group->head},
      {"point_rows", point_table->viewport()},
      {"point_add", point_add},
      {"point_del", point_del},
      {"point_up", point_up},
      {"point_dn", point_dn},
      {"points_reset", points_reset},
      {"x_spin", x_spin},
      {"y_spin", y_spin},
      {"kf_prev", keyframes->prev_button},
      {"kf_mark", keyframes->mark_button},
      {"kf_next", keyframes->next_button},
      {"kf_text", keyframes->status},
      {"taken_label", taken_label},
      {"panel", this},
  };
  QString text;
  for (const auto& [name, w] : widgets) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                .arg(QString::fromLatin1(name))
                .arg(at.x())
                .arg(at.y())
                .arg(w->width())
                .arg(w->height())
                .arg(w->visibleRegion().isEmpty() ? 0 : 1);
  }
  if (text == last_geometry) return;
  last_geometry = text;
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", kLogName, line.toUtf8().constData());
  fflush(stderr);
}

// The first move into a parent does not count, as there is no parent yet; leaving one does. A spin
// box losing focus during the removal can still emit its typed value, and handlers that test
// closing then drop it. The flag is set before the base class handles the event.
bool TracerPanel::event(QEvent* event) {
  if (event->type() == QEvent::ParentAboutToChange && parentWidget()) closing = 1;
  return QWidget::event(event);
}
