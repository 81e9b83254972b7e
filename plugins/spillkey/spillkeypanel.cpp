/*
 * Builds a Qt panel whose controls edit the client's configuration in place. Most handlers write
 * to client->config and then call commit(), which sends the change and redraws all controls from
 * the configuration; playhead moves come the other way, through follow_playhead(). A table of rows
 * ties each slider to its field, range and reset index, so it must be filled before build() runs.
 * Once closing is set, the handlers do nothing. With a test environment variable set, the shown
 * values and widget positions are also logged to stderr whenever they change.
 */
#include "spillkeypanel.h"

#include "language.h"
#include "mwindow.h"
#include "pk.h"
#include "pluginserver.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

// Its presence alone turns logging on, even with an empty value, since logging() only tests
// getenv() against null.
const char kLogEnv[] = "NRV_TEST_SPILLKEY_LOG";

// The literals passed in are lookup keys for _(), so changing their wording also changes which
// translation is found.
QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

bool logging() { return getenv(kLogEnv) != nullptr; }

const char kHelp[] =
    "<table cellspacing=4><tr><td><b>Color</b></td><td>click the swatch to choose<br>the key "
    "colour</td></tr><tr><td><b>Pick</b></td><td>click the picture in the Compositor<br>to take "
    "its colour, Ctrl for the<br>mean of 5 x 5, Escape cancels</td></tr><tr><td><b>Show "
    "Mask</b></td><td>show the mask instead<br>of the keyed picture</td></tr><tr><td><b>Key "
    "parameters</b></td><td>which hue, brightness and<br>saturation are keyed "
    "out</td></tr><tr><td><b>Mask tweaking</b></td><td>the soft edges of the mask<br>and its "
    "overall opacity</td></tr><tr><td><b>Spill light control</b></td><td>takes the key colour "
    "out<br>of the edges of the subject</td></tr><tr><td><b>Store, Recall</b></td><td>keep the "
    "values and take<br>them back later</td></tr><tr><td><b>Exchange, Undo</b></td><td>swap "
    "them with the kept ones,<br>or bring back the values from before</td></tr></table>";

const char kSummary[] =
    "<b>Pick</b>, then click the picture to take the key colour &middot; <b>Hue Tolerance</b> "
    "widens or narrows the key";

}  // namespace

SpillKeyPanel::SpillKeyPanel(SpillKey* client) : QWidget(nullptr), client(client) {
  // The order matters: build() puts entries 0 to 4 under key parameters, 5 to 7 under mask
  // tweaking and 8 to 9 under spill control. The last number is the index for
  // ColorKeyConfig::reset(), which does not follow the row order: tolerance stands first here but
  // resets with 4.
  rows = {
      {"tolerance", "Hue Tolerance:", &ColorKeyValues::tolerance, 0, 100, 4},
      {"min_brightness", "Min. Brightness:", &ColorKeyValues::min_brightness, 0, 100, 2},
      {"max_brightness", "Max. Brightness:", &ColorKeyValues::max_brightness, 0, 100, 3},
      {"saturation_start", "Saturation Start:", &ColorKeyValues::saturation_start, 0, 100, 5},
      {"saturation_line", "Saturation Line:", &ColorKeyValues::saturation_line, 0, 100, 6},
      {"in_slope", "In Slope:", &ColorKeyValues::in_slope, 0, 100, 7},
      {"out_slope", "Out Slope:", &ColorKeyValues::out_slope, 0, 100, 8},
      {"alpha_offset", "Alpha Offset:", &ColorKeyValues::alpha_offset, -100, 100, 9},
      {"spill_saturation", "Spill Saturation:", &ColorKeyValues::spill_saturation, 0, 100, 10},
      {"spill_angle", "Spill Angle:", &ColorKeyValues::spill_angle, 0, 100, 11},
  };
  // Tells several panels apart in one log; a client without a server gets 0. The name has to be
  // complete before build(), which hands it to the keyframe row.
  const int instance = client && client->server ? client->server->plugin_id : 0;
  log_name = QStringLiteral("spillkey-panel#%1").arg(instance).toLatin1();
  setMinimumWidth(360);
  build();
  // With tracking off, a spin box reports a typed value only when editing ends, so typing 45 does
  // not first commit 4. This must come after build(), because findChildren() sees only spin boxes
  // that already exist.
  for (QAbstractSpinBox* spin : findChildren<QAbstractSpinBox*>()) spin->setKeyboardTracking(false);
  refresh_view();
  if (logging()) {
    fprintf(stderr, "%s: created\n", log_name.constData());
    // Polls ten times a second, since moves and visibility changes of so many widgets have no
    // common signal. The panel owns the timer, so it goes away with the panel.
    geometry_timer = new QTimer(this);
    QObject::connect(geometry_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    geometry_timer->start(100);
  }
}

SpillKeyPanel::~SpillKeyPanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", log_name.constData());
}

// Creates every control that refresh_view() and the logging read through, so neither may run
// before this has finished.
void SpillKeyPanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);

  keyframes = new pk::KeyframeRow(client, this, kLogEnv, log_name.constData());
  layout->addWidget(keyframes);

  auto* help_row = new QHBoxLayout;
  help_row->setContentsMargins(0, 0, 0, 0);
  help_row->setSpacing(4);
  help_row->addStretch(1);
  help_button = pk::symbol_button(this, pk::SYMBOL_HELP, tr_text("Help"), 30, 28);
  QObject::connect(help_button, &QToolButton::clicked, this, [this] {
    if (closing) return;
    toggle_help();
  });
  help_row->addWidget(help_button);
  layout->addLayout(help_row);

  summary = new QLabel(this);
  summary->setTextFormat(Qt::RichText);
  summary->setWordWrap(true);
  summary->setFrameShape(QFrame::StyledPanel);
  summary->setMargin(3);
  summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Two text lines plus 12 pixels for margin and frame: a line spacing of 16 gives 44. As the
  // height is fixed, rewrapping at another width does not shift the controls below.
  summary->setFixedHeight(2 * summary->fontMetrics().lineSpacing() + 12);
  summary->setText(tr_text(kSummary));
  layout->addWidget(summary);

  // One width for all three groups keeps their sliders aligned. It is the widest translated
  // caption plus 6, but at least 72: a widest caption of 110 gives 116, one of 60 leaves 72.
  int label_width = 72;
  {
    QFontMetrics fm(font());
    for (const Row& row : rows)
      label_width = std::max(label_width, fm.horizontalAdvance(tr_text(row.label)) + 6);
  }

  auto* color_group = new pk::Group(tr_text("Color"), true, this);
  color_row = new pk::KeyColorRow(color_group->body, tr_text("Color:"), tr_text("Color"), 72);
  // The same green as the initial values of ColorKeyValues; keep the two in step.
  color_row->default_rgb[0] = 0, color_row->default_rgb[1] = 1, color_row->default_rgb[2] = 0;
  // A colour arriving with origin 2 continues the current undo step; any other origin starts a new
  // one.
  color_row->on_color = [this](double r, double g, double b, int origin) {
    if (closing) return;
    client->config.red = (float)r;
    client->config.green = (float)g;
    client->config.blue = (float)b;
    commit(origin != 2);
  };
  color_group->body->layout()->addWidget(color_row);
  show_mask_box = new QCheckBox(tr_text("Show Mask"), color_group->body);
  // toggled also fires when code changes the box, not just on a click, which is why refresh_view()
  // blocks its signals.
  QObject::connect(show_mask_box, &QCheckBox::toggled, this, [this](bool state) {
    if (closing) return;
    client->config.show_mask = state;
    commit(false);
  });
  color_group->body->layout()->addWidget(show_mask_box);
  layout->addWidget(color_group);

  auto* key_group = new pk::Group(tr_text("Key parameters"), true, this);
  for (int i = 0; i <= 4; i++) add_row(key_group->body, i, label_width);
  layout->addWidget(key_group);

  auto* mask_group = new pk::Group(tr_text("Mask tweaking"), true, this);
  for (int i = 5; i <= 7; i++) add_row(mask_group->body, i, label_width);
  layout->addWidget(mask_group);

  auto* spill_group = new pk::Group(tr_text("Spill light control"), true, this);
  for (int i = 8; i <= 9; i++) add_row(spill_group->body, i, label_width);
  desaturate_box = new QCheckBox(tr_text("Desaturate Only"), spill_group->body);
  QObject::connect(desaturate_box, &QCheckBox::toggled, this, [this](bool state) {
    if (closing) return;
    client->config.desaturate_only = state;
    commit(false);
  });
  spill_group->body->layout()->addWidget(desaturate_box);
  layout->addWidget(spill_group);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  auto button = [&](const char* text, const char* tip) {
    auto* b = new QPushButton(tr_text(text), this);
    b->setToolTip(tr_text(tip));
    b->setFixedHeight(28);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(b, 1);
    return b;
  };
  store_button = button("Store", "Keep these values for Recall and Exchange");
  recall_button = button("Recall", "Take the kept values");
  exchange_button = button("Exchange", "Swap these values with the kept ones");
  undo_button = button("Undo", "Bring back the values from before Recall, Exchange or Reset");
  layout->addLayout(buttons);
  // No commit here: storing changes only the kept set, which is neither shown nor used for keying.
  QObject::connect(store_button, &QPushButton::clicked, this, [this] {
    if (closing) return;
    client->config.store_current();
  });
  // Recall replaces the whole current set at once, so it asks for an undo step of its own, as do
  // Exchange, Undo and Reset below.
  QObject::connect(recall_button, &QPushButton::clicked, this, [this] {
    if (closing) return;
    client->config.recall_stored();
    commit(true);
  });
  QObject::connect(exchange_button, &QPushButton::clicked, this, [this] {
    if (closing) return;
    client->config.exchange_with_stored();
    commit(true);
  });
  // Restores the set remembered inside the configuration; this is separate from the application's
  // undo list that commit() deals with.
  QObject::connect(undo_button, &QPushButton::clicked, this, [this] {
    if (closing) return;
    client->config.restore_undo();
    commit(true);
  });

  reset_button = new QPushButton(tr_text("Reset"), this);
  reset_button->setIcon(pk::symbol_icon(pk::SYMBOL_RESET, palette().color(QPalette::ButtonText)));
  reset_button->setIconSize(QSize(16, 16));
  reset_button->setToolTip(tr_text("A green key and the standard values"));
  reset_button->setFixedHeight(28);
  reset_button->setFocusPolicy(Qt::NoFocus);
  QObject::connect(reset_button, &QPushButton::clicked, this, [this] {
    if (closing) return;
    // 20 lies outside the single-value indices 1 to 11, so this is the full reset, which the Undo
    // button can take back.
    client->config.reset(20);
    commit(true);
  });
  layout->addWidget(reset_button);
  layout->addStretch(1);
}

// Creates the widget for one table entry. The handlers capture the index and look the entry up
// when they run, so the table must keep its order afterwards.
void SpillKeyPanel::add_row(QWidget* body, int index, int label_width) {
  Row& entry = rows[index];
  entry.row = new pk::FloatRow(body, tr_text(entry.label), entry.min, entry.max, label_width);
  entry.row->on_change = [this, index](double v) {
    if (closing) return;
    client->config.*(rows[index].field) = (float)v;
    // Passing false means that the many small changes of one slider drag do not each ask for a new
    // undo step.
    commit(false);
  };
  entry.row->on_reset = [this, index] {
    if (closing) return;
    // Uses the table's reset index, not the row number: row 0, tolerance, calls reset(4).
    client->config.reset(rows[index].reset_index);
    commit(false);
  };
  body->layout()->addWidget(entry.row);
}

// Copies the configuration into the controls, never the reverse.
void SpillKeyPanel::refresh_view() {
  const ColorKeyConfig& config = client->config;
  color_row->show_color(config.red, config.green, config.blue);
  {
    // Without the blockers, setChecked() on a differing state would emit toggled, and the handler
    // would commit in the middle of a refresh. Merely moving the playhead to a keyframe with
    // another mask setting would then send a configuration change.
    QSignalBlocker quiet_mask(show_mask_box);
    QSignalBlocker quiet_desaturate(desaturate_box);
    show_mask_box->setChecked(config.show_mask);
    desaturate_box->setChecked(config.desaturate_only);
  }
  for (Row& row : rows) row.row->show_value(config.*(row.field));
  keyframes->refresh();
  log_values();
}

void SpillKeyPanel::refresh() { refresh_view(); }

// A nonzero result from load_configuration() redraws everything. Otherwise only the keyframe row
// is refreshed, because it can change with the position even when the values stay the same.
void SpillKeyPanel::follow_playhead() {
  if (closing) return;
  if (client->load_configuration()) refresh();
  else keyframes->refresh();
}

// Callers write client->config first; this then publishes it. The undo creators are reset before
// the send, so that the new step begins with this change and not the next one. A client without a
// server, main window or undo object skips that part. The final redraw shows values that changed
// without their own control being touched, as after Recall.
void SpillKeyPanel::commit(bool new_undo_step) {
  if (closing) return;
  if (new_undo_step && client->server && client->server->mwindow && client->server->mwindow->undo)
    client->server->mwindow->undo->reset_creators();
  client->send_configure_change();
  refresh_view();
}

void SpillKeyPanel::toggle_help() { pk::toggle_help_popup(this, help_popup, help_button, tr_text(kHelp)); }

bool SpillKeyPanel::event(QEvent* event) {
  // Qt sends this event before the parent changes. Having a parent at that point means the panel
  // is being taken out of its host, while the first insertion, from no parent, does not count.
  // closing is not cleared again, so late signals, such as a spin box ending its edit, no longer
  // reach the client.
  if (event->type() == QEvent::ParentAboutToChange && parentWidget()) closing = 1;
  return QWidget::event(event);
}

// Reads the widgets instead of the configuration, so the log shows what the user sees. A line
// equal to the last one is dropped, which lets both refresh_view() and the timer call this freely.
void SpillKeyPanel::log_values() {
  if (!logging()) return;
  QString line = QStringLiteral("color=%1|show_mask=%2|desaturate_only=%3")
                     .arg(color_row->hex_label->text())
                     .arg(show_mask_box->isChecked() ? 1 : 0)
                     .arg(desaturate_box->isChecked() ? 1 : 0);
  QStringList sliders;
  for (const Row& row : rows) {
    line += QStringLiteral("|%1=%2").arg(QString::fromLatin1(row.key),
                                         QString::number(row.row->spin->value(), 'f', 2));
    sliders << QString::number(row.row->slider->value());
  }
  line += QStringLiteral("|sliders=") + sliders.join(QLatin1Char(','));
  line += QStringLiteral("|waiting=%1").arg(color_row->waiting ? 1 : 0);
  if (line == last_values) return;
  last_values = line;
  fprintf(stderr, "%s: values: %s\n", log_name.constData(), line.toUtf8().constData());
}

// Starts with the values because some of them, such as the colour row's waiting flag, can change
// without a refresh.
void SpillKeyPanel::log_geometry() {
  log_values();
  std::vector<std::pair<QString, QWidget*>> named = {
      {"help", help_button},
      {"swatch", color_row->swatch},
      {"pipette", color_row->pick_button},
      {"show_mask", show_mask_box},
      {"desaturate_only", desaturate_box},
      {"store", store_button},
      {"recall", recall_button},
      {"exchange", exchange_button},
      {"undo", undo_button},
  };
  for (const Row& row : rows) {
    const QString key = QString::fromLatin1(row.key);
    named.push_back({key + "_slider", row.row->slider});
    named.push_back({key + "_spin", row.row->spin});
    named.push_back({key + "_clear", row.row->reset_button});
  }
  named.push_back({"reset", reset_button});
  named.push_back({"kf_prev", keyframes->prev_button});
  named.push_back({"kf_mark", keyframes->mark_button});
  named.push_back({"kf_next", keyframes->next_button});
  named.push_back({"kf_text", keyframes->status});
  named.push_back({"panel", this});

  QString text;
  for (const auto& [name, widget] : named) {
    // Positions are in screen coordinates. The last number on each line is 0 when the widget is
    // hidden or wholly clipped by its ancestors, otherwise 1.
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                .arg(name)
                .arg(at.x())
                .arg(at.y())
                .arg(widget->width())
                .arg(widget->height())
                .arg(widget->visibleRegion().isEmpty() ? 0 : 1);
  }
  // The text is compared as a whole, so one moved widget prints the complete list again.
  if (text == last_geometry) return;
  last_geometry = text;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", log_name.constData(), line.toUtf8().constData());
  fflush(stderr);
}
