/*
 * Builds the native controls on top of one editor and one compositor grab, and keeps them in step
 * with the effect's configuration. A user's change goes from a widget signal to the editor, whose
 * commit calls back into refresh_view; that writes the configuration into the widgets with
 * updating raised, so that their signals are not taken for new edits. The edit checkbox starts and
 * stops the grab, and the effect's drag flag follows the grab. A loss of the grab can arrive on
 * another thread, so the widgets are changed from a call queued to the GUI thread. Once closing is
 * raised, grab events, playhead updates and losses are turned away.
 */
#include "regionblurpanel.h"

#include "language.h"
#include "nativegrab.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

const char kLogEnv[] = "NRV_TEST_REGIONBLUR_LOG";
const char kLogPrefix[] = "regionblur-panel";

// The variable only has to exist; an empty value turns the log on as well.
bool logging() { return getenv(kLogEnv) != nullptr; }

QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

// Raises the panel's updating count for one scope.
struct Updating {
  // A count and not a flag, so that the end of a nested scope leaves the outer one in force. The
  // member is a reference to the panel's own count.
  explicit Updating(int& count) : count(count) { count++; }
  ~Updating() { count--; }
  int& count;
};

// Number boxes: no arrows, right-aligned, 70 wide, typed values delivered
// when editing finishes, tabular figures where the fonts offer them.
void style_number_box(QAbstractSpinBox* box) {
  box->setButtonSymbols(QAbstractSpinBox::NoButtons);
  box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  box->setFixedWidth(70);
  // Without this, typing 120 would commit 1, 12 and 120 in turn, each with a change sent to the
  // host.
  box->setKeyboardTracking(false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  // Digits of equal width keep a number from shifting sideways as it changes. Font features can be
  // set by tag from Qt 6.7 on.
  QFont figures = box->font();
  figures.setFeature(QFont::Tag("tnum"), 1);
  box->setFont(figures);
#endif
}

QLabel* disabled_label(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setEnabled(false);
  return label;
}

// The common width lines up the controls of all captioned rows in one column.
QLabel* caption_label(QWidget* parent, const QString& text) {
  auto* label = disabled_label(parent, text);
  label->setFixedWidth(72);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// The row has no parent yet; the layout it is added to takes it over.
QHBoxLayout* plain_row(int spacing) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

}  // namespace

RegionBlurPanel::RegionBlurPanel(RegionBlurEffect* effect)
    : QWidget(nullptr), effect(effect), edit(std::make_unique<RegionBlurEdit>(effect)) {
  // A commit or redraw from any source comes back here, so the setters need not touch the widgets
  // themselves.
  edit->on_change = [this] { refresh_view(); };
  setMinimumWidth(360);
  build();
  for (QAbstractSpinBox* box : findChildren<QAbstractSpinBox*>()) box->setKeyboardTracking(false);

  PluginServer* server = effect->get_server();
  grab = std::make_unique<NativeGrab>(server ? server->get_mwindow() : nullptr);
  // The answer 0 leaves the event to the compositor once the panel is closing.
  grab->on_event = [this](XEvent* event) { return closing.load() ? 0 : edit->grab_event(event); };
  grab->owner_name = _(effect->plugin_title());
  grab->on_lost = [this](const std::string& name) { lost_grab(name); };

  // The effect can arrive with the edit flag already up. The panel then takes the grab at once,
  // and if that fails the flag is dropped, so that it does not claim an edit without a grab.
  if (effect->get_drag() && !grab->start()) effect->set_drag(0);
  if (logging())
    fprintf(stderr, "%s: created drag=%d grabbed=%d\n", kLogPrefix, effect->get_drag(),
            grab->is_active());
  {
    // The grab is already running, so the box is ticked with updating raised; otherwise its signal
    // would go through set_edit and start the grab a second time.
    Updating guard(updating);
    if (effect->get_drag()) edit_box->setChecked(true);
  }
  log_toggle();
  refresh_view();
  if (logging()) {
    // Widget positions are polled for the log only, and only after build has created every widget
    // that log_geometry reads.
    log_timer = new QTimer(this);
    log_timer->setInterval(100);
    connect(log_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    log_timer->start();
  }
}

RegionBlurPanel::~RegionBlurPanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", kLogPrefix);
  // The grab goes first: no event or loss reaches the edit from here on.
  grab.reset();
  edit.reset();
  if (popup) delete popup.data();
}

void RegionBlurPanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);

  keyframe_row = new pk::KeyframeRow(effect, this, kLogEnv, kLogPrefix);
  layout->addWidget(keyframe_row);

  auto* help_row = plain_row(4);
  help_row->addStretch(1);
  help = pk::symbol_button(this, pk::SYMBOL_HELP, tr_text("Mouse map"), 30, 28);
  help_row->addWidget(help);
  layout->addLayout(help_row);
  connect(help, &QToolButton::clicked, this, [this] { toggle_help(); });

  hint = new QLabel(
      tr_text("<b>Drag</b> a corner or a side to resize &middot; <b>Drag the centre</b> to move "
              "the box"),
      this);
  hint->setTextFormat(Qt::RichText);
  hint->setWordWrap(true);
  hint->setFrameShape(QFrame::StyledPanel);
  hint->setMargin(3);
  hint->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // Room for two lines of text plus 12 pixels, so the rows below do not move when the text wraps
  // differently at another panel width.
  hint->setFixedHeight(2 * QFontMetrics(hint->font()).lineSpacing() + 12);
  layout->addWidget(hint);

  auto* edit_row = plain_row(8);
  edit_box = new QCheckBox(tr_text("Edit in Compositor"), this);
  taken_label = new QLabel(this);
  taken_label->setEnabled(false);
  taken_label->hide();
  edit_row->addWidget(edit_box);
  edit_row->addWidget(taken_label, 1);
  layout->addLayout(edit_row);
  // Only a user's click reaches set_edit; ticks set by the panel itself come with updating raised.
  connect(edit_box, &QCheckBox::toggled, this, [this](bool checked) {
    if (!updating) set_edit(checked);
  });

  auto* place = new pk::Group(tr_text("Position & Size"), true, this);
  // The cast is unchecked: the body of a pk::Group has to have a vertical box layout. The blur
  // group below relies on the same.
  auto* place_layout = static_cast<QVBoxLayout*>(place->body->layout());
  {
    auto* row = plain_row(8);
    row->addWidget(caption_label(place->body, tr_text("Position")));
    x_spin = new QDoubleSpinBox(place->body);
    y_spin = new QDoubleSpinBox(place->body);
    for (QDoubleSpinBox* box : {x_spin, y_spin}) {
      // The same limits as the editor's setters, so a number accepted here is not altered on its
      // way into the configuration.
      box->setRange(-32767, 32767);
      // The display rounds to one decimal: 10.27 shows as 10.3. The configuration keeps 10.27,
      // because refresh_view writes the box with updating raised and nothing is sent back.
      box->setDecimals(1);
      box->setSingleStep(1);
      style_number_box(box);
    }
    row->addWidget(disabled_label(place->body, tr_text("X:")));
    row->addWidget(x_spin);
    row->addWidget(disabled_label(place->body, tr_text("Y:")));
    row->addWidget(y_spin);
    row->addStretch(1);
    place_layout->addLayout(row);
  }
  {
    auto* row = plain_row(8);
    row->addWidget(caption_label(place->body, tr_text("Size")));
    w_spin = new QSpinBox(place->body);
    h_spin = new QSpinBox(place->body);
    for (QSpinBox* box : {w_spin, h_spin}) {
      // 0 must stay selectable, as it is the setting for the whole picture.
      box->setRange(0, 32767);
      style_number_box(box);
    }
    row->addWidget(disabled_label(place->body, tr_text("W:")));
    row->addWidget(w_spin);
    row->addWidget(disabled_label(place->body, tr_text("H:")));
    row->addWidget(h_spin);
    row->addStretch(1);
    place_layout->addLayout(row);
  }
  layout->addWidget(place);
  connect(x_spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    if (!updating) edit->set_x((float)v);
  });
  connect(y_spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    if (!updating) edit->set_y((float)v);
  });
  connect(w_spin, &QSpinBox::valueChanged, this, [this](int v) {
    if (!updating) edit->set_w(v);
  });
  connect(h_spin, &QSpinBox::valueChanged, this, [this](int v) {
    if (!updating) edit->set_h(v);
  });

  auto* blur = new pk::Group(tr_text("Blur"), true, this);
  auto* blur_layout = static_cast<QVBoxLayout*>(blur->body->layout());
  // The three widget pointers are passed by reference and filled in by the call. The limits repeat
  // those of the setter given with them.
  build_blur_row(blur_layout, tr_text("Horz:"), 0, 100, horz_slider, horz_spin, horz_clear,
                 &RegionBlurEdit::set_horz);
  build_blur_row(blur_layout, tr_text("Vert:"), 0, 100, vert_slider, vert_spin, vert_clear,
                 &RegionBlurEdit::set_vert);
  build_blur_row(blur_layout, tr_text("Power:"), 1, 10, power_slider, power_spin, power_clear,
                 &RegionBlurEdit::set_power);
  layout->addWidget(blur);

  auto* buttons = plain_row(8);
  reset = new QPushButton(tr_text("Reset"), this);
  reset->setIcon(pk::symbol_icon(pk::SYMBOL_RESET, palette().color(QPalette::ButtonText)));
  reset->setIconSize(QSize(16, 16));
  reset->setToolTip(tr_text("Radius 0, power 1 and a box over the whole picture"));
  default_button = new QPushButton(tr_text("Default"), this);
  default_button->setToolTip(tr_text("Radius 2, power 2 and a box over the whole picture"));
  for (QPushButton* button : {reset, default_button}) {
    button->setFixedHeight(28);
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(button, 1);
  }
  layout->addLayout(buttons);
  connect(reset, &QPushButton::clicked, this, [this] {
    // Edit mode is left first, through set_edit, which also lets go of the handle. A drag still
    // running would otherwise write its own copy of the box over the reset one.
    if (edit_box->isChecked()) edit_box->setChecked(false);
    edit->reset();
  });
  connect(default_button, &QPushButton::clicked, this, [this] {
    if (edit_box->isChecked()) edit_box->setChecked(false);
    edit->preset();
  });
  layout->addStretch(1);
}

// Makes one row of slider, number box and clear button around a single setter of the editor. The
// caller's pointers are set here because refresh_view and the log use the widgets later.
void RegionBlurPanel::build_blur_row(QBoxLayout* layout, const QString& caption, int min,
                                     int max, QSlider*& slider, QSpinBox*& spin,
                                     QToolButton*& clear, void (RegionBlurEdit::*setter)(int)) {
  QWidget* parent = layout->parentWidget() ? layout->parentWidget() : this;
  auto* row = plain_row(8);
  row->addWidget(caption_label(parent, caption));
  slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(min, max);
  row->addWidget(slider, 1);
  spin = new QSpinBox(parent);
  spin->setRange(min, max);
  style_number_box(spin);
  row->addWidget(spin);
  clear = pk::symbol_button(parent, pk::SYMBOL_RESET, tr_text("Reset"), 30, 24);
  row->addWidget(clear);
  layout->addLayout(row);
  // Slider and number box share this handler and follow each other through the configuration. A
  // slider moved to 7 calls the setter, the commit runs refresh_view, and that sets the number box
  // to 7 with updating raised, so its signal stops here.
  auto apply = [this, setter](int v) {
    if (!updating) (edit.get()->*setter)(v);
  };
  connect(slider, &QSlider::valueChanged, this, apply);
  connect(spin, &QSpinBox::valueChanged, this, apply);
  // The clear button acts even while the panel updates itself.
  connect(clear, &QToolButton::clicked, this, [this, setter, min] { (edit.get()->*setter)(min); });
}

// Runs for a user's tick and for the Reset and Default buttons. The flag is set from the outcome
// of the grab, not from the checkbox.
void RegionBlurPanel::set_edit(bool on) {
  // Ends a drag in progress, so that a later motion cannot move a handle chosen before the switch.
  edit->handle = 0;
  show_taken(std::string());
  bool active = false;
  if (on) {
    active = grab->start() != 0;
    if (!active) {
      // The box is unticked with updating raised, or its signal would call set_edit again from
      // inside this call.
      Updating guard(updating);
      edit_box->setChecked(false);
    }
  } else {
    grab->stop();
  }
  // Has to come before the redraw, which renders the picture with or without the outline.
  effect->set_drag(active ? 1 : 0);
  log_toggle();
  edit->redraw();
}

// An empty name hides the note. The space is kept for the name of whoever took the compositor.
void RegionBlurPanel::show_taken(const std::string& name) {
  if (name.empty()) {
    taken_label->clear();
    taken_label->hide();
  } else {
    // The name goes in through %1, so a translation can place it anywhere in the sentence.
    taken_label->setText(tr_text("%1 has it").arg(QString::fromStdString(name)));
    taken_label->show();
  }
  if (logging())
    fprintf(stderr, "%s: taken-label: %s\n", kLogPrefix,
            name.empty() ? "(none)" : taken_label->text().toUtf8().constData());
}

// When load_configuration answers 0 the values can stay as they are, but the keyframe row is still
// refreshed, since it depends on where the playhead stands.
void RegionBlurPanel::follow_playhead() {
  if (closing.load()) return;
  if (effect->load_configuration())
    refresh();
  else
    refresh_keyframes();
}

void RegionBlurPanel::refresh_view() {
  {
    // Held over all the setters below: each setValue that changes a widget emits its signal, which
    // would otherwise commit halfway through with the other widgets still showing old values.
    Updating guard(updating);
    const RegionBlurConfig& c = effect->config;
    x_spin->setValue(c.box_x);
    y_spin->setValue(c.box_y);
    w_spin->setValue(c.box_w);
    h_spin->setValue(c.box_h);
    horz_slider->setValue(c.horz_radius);
    horz_spin->setValue(c.horz_radius);
    vert_slider->setValue(c.vert_radius);
    vert_spin->setValue(c.vert_radius);
    power_slider->setValue(c.power);
    power_spin->setValue(c.power);
    keyframe_row->refresh();
  }
  // Logged after the last widget is set, so a line does not mix old and new values.
  log_values();
}

void RegionBlurPanel::refresh() { refresh_view(); }

void RegionBlurPanel::refresh_keyframes() { keyframe_row->refresh(); }

void RegionBlurPanel::toggle_help() {
  pk::toggle_help_popup(
      this, popup, help,
      tr_text("<table cellspacing=4><tr><td><b>Drag a corner</b></td><td>move that corner, the "
              "opposite one stays</td></tr><tr><td><b>Drag a side</b></td><td>move that "
              "side</td></tr><tr><td><b>Drag the centre</b></td><td>move the whole "
              "box</td></tr><tr><td><b>Other buttons, wheel</b></td><td>as in the "
              "compositor</td></tr><tr><td><b>W and H at 0</b></td><td>the box covers the "
              "whole picture</td></tr></table>"));
}

void RegionBlurPanel::lost_grab(const std::string& name) {
  if (logging()) fprintf(stderr, "%s: lost the compositor to \"%s\"\n", kLogPrefix, name.c_str());
  if (closing.load()) return;
  // Done at once on the calling thread, which the atomic flag allows. The widgets have to wait for
  // the GUI thread.
  effect->set_drag(0);
  const QString holder =
      name.empty() ? tr_text("Another window") : QString::fromStdString(name);
  if (QtApplication::is_gui_thread()) {
    lost_on_gui(holder);
    return;
  }
  QObject* app = QtApplication::get();
  if (!app) return;
  // The panel can be deleted before the queued call runs. The call is therefore posted to the
  // application object, and it finds a null pointer here if the panel is gone.
  QPointer<RegionBlurPanel> guard = this;
  QMetaObject::invokeMethod(
      app,
      [guard, holder] {
        RegionBlurPanel* panel = guard.data();
        // closing is tested again, because it can be raised between the posting and the run.
        if (panel && !panel->closing.load()) panel->lost_on_gui(holder);
      },
      Qt::QueuedConnection);
}

void RegionBlurPanel::lost_on_gui(const QString& name) {
  edit->handle = 0;
  {
    // Unticking with updating raised keeps set_edit out: it would stop a grab that is already lost
    // and redraw straight away.
    Updating guard(updating);
    edit_box->setChecked(false);
  }
  log_toggle();
  show_taken(name.toStdString());
  // The redraw waits for the next turn of the event loop, so that the code reporting the loss
  // returns before the compositor renders again. With the panel as context, the timer's call is
  // dropped if the panel is destroyed first.
  QTimer::singleShot(0, this, [this] {
    if (!closing.load()) edit->redraw();
  });
}

void RegionBlurPanel::log_toggle() {
  if (logging())
    fprintf(stderr, "%s: edit-toggle=%d\n", kLogPrefix, edit_box->isChecked() ? 1 : 0);
}

void RegionBlurPanel::log_values() {
  if (!logging()) return;
  // Each arg() fills the lowest marker still open, so the calls must stay in the order of %1 to
  // %10. Sliders are listed apart from the number boxes, which shows whether the two agree.
  const QString line = QStringLiteral("horz=%1|vert=%2|power=%3|x=%4|y=%5|w=%6|h=%7|sliders=%8,%9,%10")
                           .arg(horz_spin->value())
                           .arg(vert_spin->value())
                           .arg(power_spin->value())
                           .arg(QString::number(x_spin->value(), 'f', 1))
                           .arg(QString::number(y_spin->value(), 'f', 1))
                           .arg(w_spin->value())
                           .arg(h_spin->value())
                           .arg(horz_slider->value())
                           .arg(vert_slider->value())
                           .arg(power_slider->value());
  // refresh_view also runs when nothing has changed, so a repeated line is left out.
  if (line == last_values) return;
  last_values = line;
  fprintf(stderr, "%s: values: %s\n", kLogPrefix, line.toUtf8().constData());
}

// Writes one line for each named widget: name, global x and y, width, height, and 1 or 0 for
// visible. A horizontal number box could read "horz_spin 400 310 70 24 1".
void RegionBlurPanel::log_geometry() {
  const std::vector<std::pair<const char*, QWidget*>> named = {
      {"edit_box", edit_box},         {"help", help},
      {"x_spin", x_spin},             {"y_spin", y_spin},
      {"w_spin", w_spin},             {"h_spin", h_spin},
      {"horz_slider", horz_slider},   {"horz_spin", horz_spin},
      {"horz_clear", horz_clear},     {"vert_slider", vert_slider},
      {"vert_spin", vert_spin},       {"vert_clear", vert_clear},
      {"power_slider", power_slider}, {"power_spin", power_spin},
      {"power_clear", power_clear},   {"reset", reset},
      {"default", default_button},    {"kf_prev", keyframe_row->prev_button},
      {"kf_mark", keyframe_row->mark_button}, {"kf_next", keyframe_row->next_button},
      {"kf_text", keyframe_row->status},      {"taken_label", taken_label},
      {"panel", this},
  };
  QString text;
  for (const auto& [name, widget] : named) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                .arg(QString::fromLatin1(name))
                .arg(at.x())
                .arg(at.y())
                .arg(widget->width())
                .arg(widget->height())
                .arg(widget->visibleRegion().isEmpty() ? 0 : 1);
  }
  // The timer calls this every 100 ms, but the block is printed only when some position, size or
  // visibility differs; then all of it is printed again.
  if (text == last_geometry) return;
  last_geometry = text;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", kLogPrefix, line.toUtf8().constData());
  fflush(stderr);
}

bool RegionBlurPanel::event(QEvent* event) {
  // When this event arrives the old parent is still set. The first placement, from no parent into
  // a window, therefore passes, while being taken out of a parent or moved to another marks the
  // panel as closing, before its destructor runs.
  if (event->type() == QEvent::ParentAboutToChange && parentWidget()) closing.exchange(1);
  return QWidget::event(event);
}
