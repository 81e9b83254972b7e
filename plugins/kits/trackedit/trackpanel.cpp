/*
 * Couples a native compositor grab and a canvas editor to a column of Qt controls that edit
 * plug-in values through raw pointers. A user's change passes the `updating` guard, is written to
 * its field or handed to the owner's hook, and for radios, checks and the frame number ends in
 * edit->commit. The way back runs from edit->changed through the owner's refresh_view, and
 * refresh_rows then rewrites the controls from the same fields. Editing on or off lives in the
 * check box, the grab, edit_state() and the optional atomic edit_active, so every switching path
 * has to bring these into line. The controls must be built before start(), which uses the edit box
 * and the hint and triggers the first refresh.
 */
#include "trackpanel.h"

#include "language.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pk.h"
#include "pluginclient.h"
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
#include <QRadioButton>
#include <QRegion>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace trackedit {

QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

namespace {

// Gives null when the client or its server is missing, so callers have to be ready for a null
// window.
MWindow* main_window(PluginClient* client) {
  PluginServer* server = client ? client->get_server() : nullptr;
  return server ? server->get_mwindow() : nullptr;
}

// Without keyboard tracking valueChanged waits until the entry is finished. Typing 120 gives one
// change, not 1, 12 and 120, each of which could become a commit of its own.
void number_box(QAbstractSpinBox* spin, int width) {
  spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
  spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  spin->setFixedWidth(width);
  spin->setKeyboardTracking(false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  // Tabular digits all have the same width, so right-aligned numbers don't shift as they change.
  // The font feature call needs Qt 6.7.
  QFont font = spin->font();
  font.setFeature(QFont::Tag("tnum"), 1);
  spin->setFont(font);
#endif
}

// The cast is unchecked: parent must already have a layout, and it must be a box layout.
QBoxLayout* layout_of(QWidget* parent) { return static_cast<QBoxLayout*>(parent->layout()); }

}  // namespace

TrackPanel::TrackPanel(PluginClient* client, CanvasEdit* edit, const PanelSetup& setup)
    : QWidget(nullptr), client(client), edit(edit), setup(setup) {
  // These callbacks capture the bare panel pointer, so the destructor clears them before it
  // deletes the editor. Until start() creates the grab, a repaint request does nothing.
  edit->changed = [this] { refresh_view(); };
  edit->repaint = [this] {
    if (grab) grab->request_repaint();
  };
  edit->hover_changed = [this] { apply_cursor(); };
  setMinimumWidth(setup.min_width);
}

TrackPanel::~TrackPanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", setup.log_prefix);
  // The children go after this: nothing they signal may write any more.
  closing.exchange(1);
  // The grab goes before the editor because its event and paint callbacks call into edit. The
  // editor's own callbacks are cleared next, so its destruction can't call back into a
  // half-destroyed panel.
  delete grab;
  grab = nullptr;
  edit->changed = nullptr;
  edit->repaint = nullptr;
  edit->hover_changed = nullptr;
  delete edit;
  edit = nullptr;
}

// Only the presence of the variable counts: set to an empty text it still turns logging on. It is
// looked up anew on each call.
bool TrackPanel::logging() const { return getenv(setup.log_env) != nullptr; }

// Needs a client with a live server; event() checks for one before it gets here by way of
// edit_state().
int TrackPanel::plugin_id() const { return client->get_server()->plugin_id; }

// The map's operator[] adds a missing id with 0, so an instance seen for the first time starts
// with editing off. The result is a reference, and assigning to it changes the remembered state.
int& TrackPanel::edit_state() { return (*setup.edit_on)[plugin_id()]; }

void TrackPanel::start() {
  for (QAbstractSpinBox* spin : findChildren<QAbstractSpinBox*>()) {
    spin->setKeyboardTracking(false);
    if (setup.click_focus_spins) spin->setFocusPolicy(Qt::ClickFocus);
  }
  // The callbacks are all set before grab->start() below, so none is missing once the grab is
  // running.
  grab = new NativeGrab(main_window(client));
  grab->on_event = [this](XEvent* event) { return closing ? 0 : edit->grab_event(event); };
  grab->on_paint = [this](QPainter& painter) { paint_overlay(painter); };
  grab->on_mode = [this](int on) { edit_changed(on); };
  grab->on_lost = [this](const std::string& name) { canvas_lost(name); };
  grab->owner_name = _(client->plugin_title());

  // Restores what this instance had before. If the canvas can't be taken, the remembered state and
  // its mirror fall back to 0 before the box is set, so all of them agree.
  int on = edit_state();
  if (setup.edit_active) *setup.edit_active = on;
  if (on && !grab->start()) {
    on = 0;
    edit_state() = 0;
    if (setup.edit_active) *setup.edit_active = 0;
  }
  if (logging()) {
    if (setup.log_drag)
      fprintf(stderr, "%s: created drag=%d grabbed=%d\n", setup.log_prefix,
              setup.edit_active ? setup.edit_active->load() : on, grab->is_active());
    else
      fprintf(stderr, "%s: created grabbed=%d\n", setup.log_prefix, grab->is_active());
  }
  // setChecked emits toggled, which would run set_edit and start the grab a second time.
  // `updating` is a counter, so raised sections may nest.
  updating++;
  edit_box->setChecked(on != 0);
  updating--;
  if (grab->is_active()) show_hint();
  log_toggle();
  refresh_view();
  if (logging()) {
    // Layout changes are found by polling every 100 ms; log_geometry prints only when something
    // differs from its last report.
    geometry_timer = new QTimer(this);
    QObject::connect(geometry_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    geometry_timer->start(100);
  }
}

void TrackPanel::refresh_keyframes() { keyframe_row->refresh(); }

// -- the compositor ------------------------------------------------------------

void TrackPanel::set_edit(int on) {
  // A drag in progress is dropped first, before the grab or the remembered state changes under it.
  edit->cancel_drag();
  show_taken(QString());
  if (on) {
    if (grab->start()) {
      show_hint();
    } else {
      // The grab refused: the box is unticked without re-entering set_edit, and on becomes 0 so
      // that the block below runs as for a normal switch-off. A failed request thus ends with the
      // grab stopped and both stored states at 0.
      updating++;
      edit_box->setChecked(false);
      updating--;
      on = 0;
    }
  }
  // Not an else of the test above, because a failed start has to come through here too.
  if (!on) {
    grab->stop();
    edit->hover.kind = 0;
  }
  if (setup.edit_active) *setup.edit_active = on;
  edit_state() = on;
  log_toggle();
  edit->redraw();
}

// The grab's on_mode callback. Unlike set_edit it neither starts nor stops the grab; it only makes
// the box, the stored states and the hint follow the mode reported.
void TrackPanel::edit_changed(int on) {
  if (closing) return;
  show_taken(QString());
  edit->cancel_drag();
  // Reduced to 0 or 1, as the value is stored in the remembered state and its mirror.
  on = on ? 1 : 0;
  if (setup.edit_active) *setup.edit_active = on;
  edit_state() = on;
  updating++;
  if (on) {
    edit_box->setChecked(true);
    updating--;
    show_hint();
  } else {
    edit->hover.kind = 0;
    edit_box->setChecked(false);
    updating--;
  }
  log_toggle();
  edit->redraw();
}

void TrackPanel::canvas_lost(const std::string& name) {
  if (logging()) fprintf(stderr, "%s: lost the compositor to \"%s\"\n", setup.log_prefix, name.c_str());
  if (closing) return;
  // Cleared at once on the calling thread, which an atomic allows, so the client needn't wait for
  // the queued widget work below.
  if (setup.edit_active) *setup.edit_active = 0;
  const QString who = name.empty() ? tr_text("Another window") : QString::fromStdString(name);
  if (QtApplication::is_gui_thread()) {
    lost_here(who);
  } else if (QObject* app = QtApplication::get()) {
    // The panel may be deleted between posting and running the call. The lambda runs on the
    // application object's thread and tests the guard there, so a vanished panel is simply
    // skipped.
    QPointer<TrackPanel> guard = this;
    QMetaObject::invokeMethod(
        app,
        [guard, who] {
          if (TrackPanel* live = guard.data()) live->lost_here(who);
        },
        Qt::QueuedConnection);
  }
}

void TrackPanel::lost_here(const QString& who) {
  // Tested again because closing may have begun while the call was waiting in the queue.
  if (closing) return;
  edit_state() = 0;
  edit->cancel_drag();
  edit->hover.kind = 0;
  updating++;
  edit_box->setChecked(false);
  updating--;
  log_toggle();
  show_taken(who);
  // The redraw waits for the event loop, so on a direct call the grab's on_lost callback has
  // returned by then. With the panel as context, Qt drops the call if the panel is destroyed
  // first.
  QTimer::singleShot(0, this, [this] {
    if (!closing) edit->redraw();
  });
}

// An empty name clears and hides the note; both switching paths use that to remove an old one.
void TrackPanel::show_taken(const QString& name) {
  taken_label->setText(name.isEmpty() ? QString() : tr_text("%1 has it").arg(name));
  taken_label->setVisible(!name.isEmpty());
  if (logging())
    fprintf(stderr, "%s: taken-label: %s\n", setup.log_prefix,
            name.isEmpty() ? "(none)" : taken_label->text().toUtf8().constData());
}

void TrackPanel::show_hint() {
  if (!grab || !grab->is_active()) return;
  grab->set_hint(hint_label->text().toUtf8().toStdString());
}

void TrackPanel::apply_cursor() {
  if (closing || !grab || !grab->is_active()) return;
  // Kind 0 means nothing is hovered and kind 1 gets the four-way move cursor. For other kinds the
  // sides decide: a zero side_y gives the horizontal cursor, a zero side_x the vertical one. Equal
  // sides such as (1, 1) or (-1, -1) give the diagonal from top left to bottom right, and (1, -1)
  // gives the other diagonal.
  const Hit& h = edit->hover;
  if (h.kind == 0) {
    grab->unset_cursor();
    return;
  }
  Qt::CursorShape shape = Qt::SizeAllCursor;
  if (h.kind != 1) {
    if (h.side_y == 0) shape = Qt::SizeHorCursor;
    else if (h.side_x == 0) shape = Qt::SizeVerCursor;
    else shape = h.side_x == h.side_y ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  }
  grab->set_cursor(QCursor(shape));
}

void TrackPanel::paint_overlay(QPainter& painter) {
  if (closing) return;
  if (!logging()) {
    edit->paint(painter, nullptr, QPoint(0, 0));
    return;
  }
  // The report gets the painted widget's position on the screen. A widget at (10, 20) in a window
  // at (300, 100) gives (310, 120); a painter on anything but a widget keeps (0, 0).
  QPoint origin(0, 0);
  if (auto* widget = dynamic_cast<QWidget*>(painter.device())) {
    QWidget* top = widget->window();
    origin = widget->mapTo(top, QPoint(0, 0)) + top->mapToGlobal(QPoint(0, 0));
  }
  QString report;
  edit->paint(painter, &report, origin);
  // Repaints come often, so a report equal to the last one isn't printed again.
  if (report == last_overlay) return;
  last_overlay = report;
  fprintf(stderr, "%s: %s\n", setup.overlay_name, report.toUtf8().constData());
  fflush(stderr);
}

void TrackPanel::toggle_help() { pk::toggle_help_popup(this, help_popup, help_button, tr_text(setup.mouse_map)); }

bool TrackPanel::event(QEvent* e) {
  // Qt sends this event before the parent changes. With no parent yet the panel is being inserted,
  // not removed, and nothing happens. `closing` is never lowered again, so this runs once at most.
  if (e->type() == QEvent::ParentAboutToChange && parentWidget() && !closing) {
    closing.exchange(1);
    if (client->get_server()) {
      MWindow* mwindow = main_window(client);
      // An undo or redo rebuilds the panel: the next one takes the canvas
      // back.
      if (!(mwindow && mwindow->undo->busy)) edit_state() = 0;
    }
  }
  return QWidget::event(e);
}

// -- building --------------------------------------------------------------------

void TrackPanel::build_top(QVBoxLayout* layout) {
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);
  keyframe_row = new pk::KeyframeRow(client, this, setup.log_env, setup.log_prefix);
  layout->addWidget(keyframe_row);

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
  // Two text lines plus 12 pixels: with a line spacing of 16 that is 44. A fixed height keeps the
  // rows below in place whatever the hint's length.
  hint_label->setFixedHeight(2 * hint_label->fontMetrics().lineSpacing() + 12);
  hint_label->setText(tr_text(setup.hint));
  layout->addWidget(hint_label);

  auto* edit_row = new QHBoxLayout;
  edit_row->setContentsMargins(0, 0, 0, 0);
  edit_row->setSpacing(8);
  edit_box = new QCheckBox(tr_text("Edit in Compositor"), this);
  edit_box->setFocusPolicy(Qt::NoFocus);
  // toggled fires for changes made by code as well as by the user, hence the test of `updating`.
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
}

// The caption is made even for an empty label, because its fixed width is what lines up the value
// column. It is disabled only to look muted.
QHBoxLayout* TrackPanel::row(QWidget* parent, const QString& label) {
  auto* line = new QHBoxLayout;
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  layout_of(parent)->addLayout(line);
  auto* caption = new QLabel(label, parent);
  caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  caption->setEnabled(false);
  caption->setFixedWidth(setup.label_width);
  line->addWidget(caption);
  return line;
}

pk::Group* TrackPanel::add_group(QVBoxLayout* layout, const char* name, const QString& title,
                                 bool open) {
  std::map<std::string, bool>& remembered = (*setup.open_groups)[plugin_id()];
  // Looked up with find, since operator[] would add a false entry and override `open`. With open
  // true and no entry the group starts expanded; once the user closes it, the stored false wins
  // the next time the panel is built.
  const auto found = remembered.find(name);
  const bool expanded = found == remembered.end() ? open : found->second;
  auto* group = new pk::Group(title, expanded, this);
  pk::GroupHead* head = group->head;
  QWidget* body = group->body;
  // The toggle handler captures the map's address, the id and its own copy of the key, so it needs
  // neither the panel nor the client.
  GroupStates* states = setup.open_groups;
  const int id = plugin_id();
  const std::string key = name;
  head->on_toggle = [head, body, states, id, key] {
    head->expanded = !head->expanded;
    body->setVisible(head->expanded);
    head->update();
    (*states)[id][key] = head->expanded;
  };
  layout->addWidget(group);
  // Only the pointer to name is kept here, so the text must outlive the panel; the same holds for
  // add_combo.
  groups.push_back({name, group});
  return group;
}

QComboBox* TrackPanel::add_combo(QWidget* parent, const char* name, const QString& label,
                                 const QString& tip, std::function<int()> get,
                                 std::function<void(int)> set) {
  QHBoxLayout* line = row(parent, label);
  auto* combo = new QComboBox(parent);
  combo->setFocusPolicy(Qt::NoFocus);
  if (!tip.isEmpty()) combo->setToolTip(tip);
  // activated comes from the user's choice only, not from setCurrentIndex, so no test of
  // `updating` is needed. Each item must carry its value as data, because both this handler and
  // refresh_rows work by data and not by position.
  QObject::connect(combo, &QComboBox::activated, this, [combo, set](int index) {
    if (index < 0) return;
    set(combo->itemData(index).toInt());
  });
  line->addWidget(combo, 1);
  combo_rows.push_back({name, combo, std::move(get)});
  return combo;
}

QRadioButton* TrackPanel::add_radio(QWidget* parent, const QString& text, int value,
                                    bool labelled) {
  QHBoxLayout* line;
  if (labelled) {
    line = row(parent, QString());
  } else {
    line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    layout_of(parent)->addLayout(line);
  }
  auto* radio = new QRadioButton(text, parent);
  radio->setFocusPolicy(Qt::NoFocus);
  QObject::connect(radio, &QRadioButton::toggled, this, [this, value](bool checked) {
    // A switch toggles two radios. Going from value 0 to 2, the one turned off is ignored here and
    // the one turned on writes 2, so there is a single commit.
    if (!checked || updating || !tracking_object) return;
    *tracking_object = value;
    edit->commit(1);
  });
  line->addWidget(radio, 1);
  return radio;
}

void TrackPanel::add_check(QWidget* parent, const QString& name, const QString& text,
                           int* value, bool aligned) {
  QHBoxLayout* line;
  if (aligned) {
    line = row(parent, QString());
  } else {
    line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    layout_of(parent)->addLayout(line);
  }
  auto* check = new QCheckBox(text, parent);
  check->setFocusPolicy(Qt::NoFocus);
  // The handler writes through value for as long as the box exists, so the field must stay at the
  // same address.
  QObject::connect(check, &QCheckBox::toggled, this, [this, value](bool on) {
    if (updating) return;
    *value = on ? 1 : 0;
    edit->commit(1);
  });
  line->addWidget(check, 1);
  check_rows.push_back({name, value, check});
}

void TrackPanel::add_int_row(QWidget* parent, const QString& name, const QString& label,
                             const QString& tip, int* value, int min, int max) {
  QHBoxLayout* line = row(parent, label);
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(min, max);
  slider->setToolTip(tip);
  line->addWidget(slider, 1);
  auto* spin = new QSpinBox(parent);
  spin->setRange(min, max);
  spin->setToolTip(tip);
  number_box(spin, 70);
  line->addWidget(spin, 0);
  // The handlers keep an index and not a reference, since a later push_back may move the vector's
  // contents. Rows must therefore not be removed or reordered.
  const size_t index = int_rows.size();
  int_rows.push_back({name, value, slider, spin, min, max});
  QObject::connect(slider, &QSlider::valueChanged, this, [this, index, slider](int v) {
    if (updating || closing) return;
    int_changed(int_rows[index], v, slider);
  });
  QObject::connect(spin, &QSpinBox::valueChanged, this, [this, index](int v) {
    if (updating || closing) return;
    int_changed(int_rows[index], v, nullptr);
  });
}

void TrackPanel::add_double_row(QWidget* parent, const QString& name, const QString& label,
                                const QString& tip, double* value, double min, double max) {
  QHBoxLayout* line = row(parent, label);
  auto* slider = new QSlider(Qt::Horizontal, parent);
  // The slider counts in tenths because QSlider holds integers: a range of -12.5 to 100 becomes
  // -125 to 1000, and position 37 is passed on as 3.7. A page step of 10 is one whole unit.
  slider->setRange((int)std::lround(10 * min), (int)std::lround(10 * max));
  slider->setPageStep(10);
  slider->setToolTip(tip);
  line->addWidget(slider, 1);
  auto* spin = new QDoubleSpinBox(parent);
  spin->setRange(min, max);
  spin->setDecimals(4);
  spin->setSingleStep(1.0);
  spin->setToolTip(tip);
  number_box(spin, 70);
  line->addWidget(spin, 0);
  const size_t index = double_rows.size();
  double_rows.push_back({name, value, slider, spin, min, max});
  QObject::connect(slider, &QSlider::valueChanged, this, [this, index, slider](int v) {
    if (updating || closing) return;
    double_changed(double_rows[index], v / 10.0, slider);
  });
  QObject::connect(spin, &QDoubleSpinBox::valueChanged, this, [this, index](double v) {
    if (updating || closing) return;
    double_changed(double_rows[index], v, nullptr);
  });
}

QSpinBox* TrackPanel::add_frame_spin(QHBoxLayout* line, QWidget* parent, int64_t* field) {
  // There is one frame box per panel: refresh_rows and the log reach it through this member, which
  // a second call would replace.
  frame_spin = new QSpinBox(parent);
  frame_spin->setRange(0, INT_MAX);
  number_box(frame_spin, 90);
  QObject::connect(frame_spin, &QSpinBox::valueChanged, this, [this, field](int v) {
    if (updating || closing) return;
    *field = v;
    edit->commit(1);
  });
  line->addWidget(frame_spin, 0);
  return frame_spin;
}

// -- refresh -------------------------------------------------------------------------

void TrackPanel::refresh_rows(int object, int64_t track_frame) {
  // The caller must have raised `updating`, or the controls would write their rounded values back.
  // A value of 3.14159 puts the slider at 31, which would return as 3.1.
  for (DoubleRow& r : double_rows) {
    const double v = *r.value;
    // Far values are shown at the slider's ends (and no overflow).
    const double tenths = std::clamp(10 * v, (double)INT_MIN, (double)INT_MAX);
    // v == v is false only for NaN, which lround can't convert, so the slider shows 0. A value
    // like 1e12 is clamped to INT_MAX first, and the slider then limits it to its own range.
    r.slider->setValue(v == v ? (int)std::lround(tenths) : 0);
    r.spin->setValue(v);
  }
  for (IntRow& r : int_rows) {
    r.slider->setValue(*r.value);
    r.spin->setValue(*r.value);
  }
  for (CheckRow& r : check_rows) r.check->setChecked(*r.value != 0);
  for (ComboRow& r : combo_rows) {
    const int v = r.get();
    const int index = r.combo->findData(v);
    // A value with no matching item is still shown: index -1 makes the combo display its
    // placeholder, here the bare number.
    if (index < 0) r.combo->setPlaceholderText(QString::number(v));
    r.combo->setCurrentIndex(index);
  }
  single_radio->setChecked(object == 0);
  previous_radio->setChecked(object == 1);
  same_radio->setChecked(object == 2);
  // The field is 64 bits wide but the box holds an int: -5 shows as 0 and 3000000000 as
  // 2147483647. The field itself stays unchanged while `updating` is raised.
  frame_spin->setValue((int)std::clamp<int64_t>(track_frame, 0, INT_MAX));
  frame_spin->setEnabled(object == 0);
}

// -- the test log ----------------------------------------------------------------------

void TrackPanel::log_toggle() {
  if (!logging()) return;
  // Read from the box, so callers set the box first and log afterwards.
  fprintf(stderr, "%s: edit-toggle=%d\n", setup.log_prefix, edit_box->isChecked() ? 1 : 0);
}

void TrackPanel::log_values() {
  if (!logging()) return;
  // Collected from the widgets and not from the configuration, so the line tells what the panel
  // shows and belongs after refresh_rows. A combo without a current item is logged as 0.
  QString line;
  for (const ComboRow& r : combo_rows)
    line += QStringLiteral("%1=%2|")
                .arg(QString::fromUtf8(r.name))
                .arg(r.combo->currentIndex() < 0 ? 0 : r.combo->currentData().toInt());
  for (const CheckRow& r : check_rows)
    line += QStringLiteral("%1=%2|").arg(r.name).arg(r.check->isChecked() ? 1 : 0);
  for (const IntRow& r : int_rows)
    line += QStringLiteral("%1=%2/%3|").arg(r.name).arg(r.spin->value()).arg(r.slider->value());
  for (const DoubleRow& r : double_rows)
    line += QStringLiteral("%1=%2/%3|")
                .arg(r.name)
                .arg(QString::number(r.spin->value(), 'f', 4))
                .arg(r.slider->value());
  const int object = single_radio->isChecked() ? 0 : previous_radio->isChecked() ? 1 : 2;
  line += QStringLiteral("tracking_object=%1|track_frame=%2/%3")
              .arg(object)
              .arg(frame_spin->value())
              .arg(frame_spin->isEnabled() ? 1 : 0);
  line += values_tail();
  if (line == last_values) return;
  last_values = line;
  fprintf(stderr, "%s: values: %s\n", setup.log_prefix, line.toUtf8().constData());
}

void TrackPanel::log_geometry() {
  QString text;
  auto add = [&text](const QString& name, QWidget* widget, int flag) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                .arg(name)
                .arg(at.x())
                .arg(at.y())
                .arg(widget->width())
                .arg(widget->height())
                .arg(flag);
  };
  auto shown = [](QWidget* widget) {
    // visibleRegion leaves out what is clipped or hidden. The full height must be seen, but up to
    // 20 pixels of width may be missing: of 200 pixels, 185 seen counts as shown and 170 does not.
    const QRect seen = widget->visibleRegion().boundingRect();
    return seen.height() == widget->height() && seen.width() >= widget->width() - 20 ? 1 : 0;
  };
  for (const auto& [name, widget] : fixed_widgets()) add(name, widget, shown(widget));
  // For "head_" lines the last number tells whether the group is expanded, not whether the header
  // can be seen.
  for (const GroupRow& g : groups)
    add(QStringLiteral("head_%1").arg(g.name), g.group->head, g.group->head->expanded ? 1 : 0);
  if (setup.log_shown_heads)
    for (const GroupRow& g : groups)
      add(QStringLiteral("shown_%1").arg(g.name), g.group->head, shown(g.group->head));
  for (const ComboRow& r : combo_rows)
    add(QStringLiteral("%1_combo").arg(r.name), r.combo, shown(r.combo));
  for (const CheckRow& r : check_rows) add(r.name + "_check", r.check, shown(r.check));
  for (const IntRow& r : int_rows) {
    add(r.name + "_slider", r.slider, shown(r.slider));
    add(r.name + "_spin", r.spin, shown(r.spin));
  }
  for (const DoubleRow& r : double_rows) {
    add(r.name + "_slider", r.slider, shown(r.slider));
    add(r.name + "_spin", r.spin, shown(r.spin));
  }
  add(QStringLiteral("panel"), this, 1);
  // The report is compared as a whole, so one moved widget prints every line again.
  if (text == last_geometry) return;
  last_geometry = text;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", setup.log_prefix, line.toUtf8().constData());
  fflush(stderr);
}

}  // namespace trackedit
