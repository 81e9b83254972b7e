/*
 * Builds the key's native panel and keeps its widgets and the plugin's config in step. An edit
 * writes its field in client->config and calls commit, which sends the change and then redraws the
 * widgets from the config, so the config is the one source of what is shown. Changes from outside
 * come in through refresh or follow_playhead and take the same redraw. Once the panel is about to
 * leave its parent, closing is set and edits no longer reach the plugin. With the logging variable
 * set, values and widget positions also go to stderr.
 */
#include "colorkeypanel.h"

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
#include <vector>

namespace {

// Only the variable's presence counts: set to 0 or to nothing, it still turns logging on.
const char kLogEnv[] = "NRV_TEST_COLORKEY_LOG";

// Looks the text up in the current language, then decodes the result as UTF-8, so translations
// must be in that encoding.
QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

bool logging() { return getenv(kLogEnv) != nullptr; }

const char kHelp[] =
    "<table cellspacing=4><tr><td><b>Color</b></td><td>click the swatch to choose<br>the key "
    "colour</td></tr><tr><td><b>Pick</b></td><td>click the picture in the Compositor<br>to take "
    "its colour, Ctrl for the<br>mean of 5 x 5, Escape cancels</td></tr><tr><td><b>Threshold</b>"
    "</td><td>how far from the key colour<br>a pixel is still keyed out</td></tr><tr><td><b>Slope"
    "</b></td><td>the soft edge beyond<br>the threshold</td></tr><tr><td><b>Use value</b></td><td>"
    "compare the brightness only,<br>not the colour</td></tr></table>";

const char kSummary[] =
    "<b>Pick</b>, then click the picture to take the key colour &middot; <b>Threshold</b> keys "
    "out, <b>Slope</b> softens the edge";

}  // namespace

// The client must exist, since refresh_view reads its config; only a client without a server is
// provided for, and it logs as instance 0. log_name is filled before build because the keyframe
// row is handed its characters.
ColorKeyPanel::ColorKeyPanel(ColorKey* client) : QWidget(nullptr), client(client) {
  const int instance = client && client->server ? client->server->plugin_id : 0;
  log_name = QStringLiteral("colorkey-panel#%1").arg(instance).toLatin1();
  setMinimumWidth(360);
  build();
  // A typed number is reported when the entry is finished, not at each key: typing 25 gives one
  // change to 25 instead of one to 2 and another to 25. This has to follow build, as findChildren
  // sees only spin boxes that already exist.
  for (QAbstractSpinBox* spin : findChildren<QAbstractSpinBox*>()) spin->setKeyboardTracking(false);
  refresh_view();
  if (logging()) {
    fprintf(stderr, "%s: created\n", log_name.constData());
    // The timer is a child of the panel and goes with it, so log_geometry, run ten times a second,
    // cannot outlive the widgets it reads.
    geometry_timer = new QTimer(this);
    QObject::connect(geometry_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    geometry_timer->start(100);
  }
}

ColorKeyPanel::~ColorKeyPanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", log_name.constData());
}

void ColorKeyPanel::build() {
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
  // Room for two lines of text plus 12 pixels for margin and frame: a line spacing of 16 gives 44.
  // The height stays fixed, so a translation that wraps to a third line is cut off.
  summary->setFixedHeight(2 * summary->fontMetrics().lineSpacing() + 12);
  summary->setText(tr_text(kSummary));
  layout->addWidget(summary);

  auto* color_group = new pk::Group(tr_text("Color"), true, this);
  color_row =
      new pk::KeyColorRow(color_group->body, tr_text("Color:"), tr_text("Inner color"), 72);
  color_row->on_color = [this](double r, double g, double b, int origin) {
    if (closing) return;
    client->config.red = (float)r;
    client->config.green = (float)g;
    client->config.blue = (float)b;
    // Origin 2 carries on the current undo step; a colour from any other origin starts a new one.
    commit(origin != 2);
  };
  color_group->body->layout()->addWidget(color_row);
  layout->addWidget(color_group);

  auto* key_group = new pk::Group(tr_text("Key parameters"), true, this);
  threshold_row = new pk::FloatRow(key_group->body, tr_text("Threshold:"), 0, 100, 72);
  threshold_row->on_change = [this](double v) {
    if (closing) return;
    client->config.threshold = (float)v;
    commit(false);
  };
  threshold_row->on_reset = [this] {
    if (closing) return;
    // Clears the threshold alone and leaves colour, slope and Use value as they are.
    client->config.reset(3);
    commit(false);
  };
  key_group->body->layout()->addWidget(threshold_row);
  slope_row = new pk::FloatRow(key_group->body, tr_text("Slope:"), 0, 100, 72);
  slope_row->on_change = [this](double v) {
    if (closing) return;
    client->config.slope = (float)v;
    commit(false);
  };
  slope_row->on_reset = [this] {
    if (closing) return;
    client->config.reset(2);
    commit(false);
  };
  key_group->body->layout()->addWidget(slope_row);
  use_value_box = new QCheckBox(tr_text("Use value"), key_group->body);
  QObject::connect(use_value_box, &QCheckBox::toggled, this, [this](bool state) {
    // A toggle that arrives while the box is disabled is ignored and leaves the config unchanged.
    if (closing || !use_value_box->isEnabled()) return;
    client->config.use_value = state ? 1 : 0;
    commit(false);
  });
  key_group->body->layout()->addWidget(use_value_box);
  layout->addWidget(key_group);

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
  reset_button = button("Reset", "Colour black, threshold 0 and slope 0");
  reset_button->setIcon(pk::symbol_icon(pk::SYMBOL_RESET, palette().color(QPalette::ButtonText)));
  reset_button->setIconSize(QSize(16, 16));
  default_button = button("Default", "Colour black, threshold 10 and slope 0");
  QObject::connect(reset_button, &QPushButton::clicked, this, [this] {
    if (closing) return;
    // Selector 0 zeroes every field, so Use value is switched off too, which the tooltip does not
    // mention.
    client->config.reset(0);
    commit(true);
  });
  QObject::connect(default_button, &QPushButton::clicked, this, [this] {
    if (closing) return;
    // Here 10 is a selector, not a threshold: any value other than 0 to 3 loads the defaults.
    client->config.reset(10);
    commit(true);
  });
  layout->addLayout(buttons);
  layout->addStretch(1);
}

void ColorKeyPanel::refresh_view() {
  const ColorKeyConfig& config = client->config;
  color_row->show_color(config.red, config.green, config.blue);
  threshold_row->show_value(config.threshold);
  slope_row->show_value(config.slope);
  {
    // Without the blocker, a setChecked that flips the box would emit toggled, and its handler
    // would commit a change the user never made and come back into this method.
    QSignalBlocker quiet(use_value_box);
    use_value_box->setChecked(config.use_value != 0);
  }
  keyframes->refresh();
  log_values();
}

void ColorKeyPanel::refresh() { refresh_view(); }

// A nonzero result from load_configuration redraws everything; otherwise just the keyframe row is
// refreshed, as its state can depend on the position even when the values do not.
void ColorKeyPanel::follow_playhead() {
  if (closing) return;
  if (client->load_configuration()) refresh();
  else keyframes->refresh();
}

// Callers write the config first, since this sends what it holds. The undo creators are reset
// before the change is sent, so that the change falls into a new step. If the server, its window
// or the undo object is missing, only that reset is skipped and the change still goes out.
void ColorKeyPanel::commit(bool new_undo_step) {
  if (closing) return;
  if (new_undo_step && client->server && client->server->mwindow && client->server->mwindow->undo)
    client->server->mwindow->undo->reset_creators();
  client->send_configure_change();
  refresh_view();
}

void ColorKeyPanel::toggle_help() { pk::toggle_help_popup(this, help_popup, help_button, tr_text(kHelp)); }

bool ColorKeyPanel::event(QEvent* event) {
  // The event comes before the parent changes, so parentWidget() still gives the old one. The
  // panel is created without a parent, so its first placement does not count as closing; a later
  // move or removal does, and closing is not cleared again here.
  if (event->type() == QEvent::ParentAboutToChange && parentWidget()) closing = 1;
  return QWidget::event(event);
}

// Reads the widgets, not the config, so the line shows what the user sees; a threshold of 30
// appears as threshold=30.00. A line equal to the last one is not repeated, which lets the timer
// call this freely.
void ColorKeyPanel::log_values() {
  if (!logging()) return;
  const QString line =
      QStringLiteral("color=%1|threshold=%2|slope=%3|use_value=%4|sliders=%5,%6|waiting=%7")
          .arg(color_row->hex_label->text())
          .arg(QString::number(threshold_row->spin->value(), 'f', 2))
          .arg(QString::number(slope_row->spin->value(), 'f', 2))
          .arg(use_value_box->isChecked() ? 1 : 0)
          .arg(threshold_row->slider->value())
          .arg(slope_row->slider->value())
          .arg(color_row->waiting ? 1 : 0);
  if (line == last_values) return;
  last_values = line;
  fprintf(stderr, "%s: values: %s\n", log_name.constData(), line.toUtf8().constData());
}

void ColorKeyPanel::log_geometry() {
  // Catches changes that happen without a refresh_view, such as the colour row starting or ending
  // its wait.
  log_values();
  const std::vector<std::pair<QString, QWidget*>> named = {
      {"help", help_button},
      {"swatch", color_row->swatch},
      {"pipette", color_row->pick_button},
      {"threshold_slider", threshold_row->slider},
      {"threshold_spin", threshold_row->spin},
      {"threshold_clear", threshold_row->reset_button},
      {"slope_slider", slope_row->slider},
      {"slope_spin", slope_row->spin},
      {"slope_clear", slope_row->reset_button},
      {"use_value", use_value_box},
      {"reset", reset_button},
      {"default", default_button},
      {"kf_prev", keyframes->prev_button},
      {"kf_mark", keyframes->mark_button},
      {"kf_next", keyframes->next_button},
      {"kf_text", keyframes->status},
      {"panel", this},
  };

  QString text;
  for (const auto& [name, widget] : named) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    // One line per widget: name, global x and y, width, height, then 1 if some part is visible.
    // For example, "reset 100 200 170 28 0" is a button that is hidden or wholly clipped by its
    // parents.
    text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                .arg(name)
                .arg(at.x())
                .arg(at.y())
                .arg(widget->width())
                .arg(widget->height())
                .arg(widget->visibleRegion().isEmpty() ? 0 : 1);
  }
  // The whole list is compared at once, so one widget that moves prints all the lines again.
  if (text == last_geometry) return;
  last_geometry = text;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", log_name.constData(), line.toUtf8().constData());
  fflush(stderr);
}
