/*
 * Builds the levels panel of the histogram plug-in and keeps its controls, the client's config and
 * the painted histogram in step. An edit goes from a control or rail handle into client->config,
 * then through commit(), whose refresh_view() writes the config back into the controls with their
 * signals blocked. The bars take the other way: post_panel_analysis() copies the render side's
 * counts into a mailbox, and take_analysis() keeps the result and repaints the input rail. Once
 * detached is set the handlers stop before they touch the client, whose pointer may be null from
 * then on. The rail's height follows the scroll area around the panel and is worked out in a
 * queued call after resizes.
 */
#include "histogrampanel.h"

#include "handlerail.h"
#include "language.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The log is on when this variable exists at all, even with an empty value, since logging() tests
// the pointer and not the text.
const char kLogEnv[] = "NRV_TEST_HISTOGRAM_LOG";

QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

const char kHint[] =
    "<b>Drag</b> the handles under the histogram and the grey scale &middot; the numbers show "
    "the same values";

// The whole table goes through tr_text() as one string, so the tags and line breaks are part of
// the text that is looked up for translation.
const char kHelp[] =
    "<table cellspacing=4><tr><td><b>Handles under the histogram</b></td><td>black point, "
    "midtones,<br>white point of the channel on view</td></tr><tr><td><b>Handles under the grey "
    "scale</b></td><td>darkest and brightest output</td></tr><tr><td><b>Parade</b></td><td>red, "
    "green and blue above each other;<br>the handles stay with the chosen "
    "channel</td></tr><tr><td><b>Log</b></td><td>height of the bars from linear to "
    "logarithmic</td></tr><tr><td><b>Automatic</b></td><td>finds the input levels of the colours "
    "in each frame,<br>Threshold is the part of the pixels inside them</td></tr><tr><td><b>Plot "
    "histogram</b></td><td>measures the frames for this view</td></tr><tr><td><b>Sum "
    "frames</b></td><td>the bars add up during playback</td></tr><tr><td><b>Split "
    "output</b></td><td>one half of the picture stays as it was</td></tr></table>";

// Input rail handles and output rail handles.
enum { IN_GAMMA = 0, IN_LOW = 1, IN_HIGH = 2 };
// These numbers are handle indexes on the rails, so they must stay below the handle counts given
// to HandleRail in build(): three for the input, two for the output.
enum { OUT_LOW = 0, OUT_HIGH = 1 };
// Keys for field(), which maps each one to a config array; they are not indexes into anything.
enum { BOX_LOW_INPUT, BOX_GAMMA, BOX_HIGH_INPUT, BOX_LOW_OUTPUT, BOX_HIGH_OUTPUT };

// Without a client or a server the result is 0, so such panels would share the memory record kept
// under 0.
int identifier_of(HistogramMain* client) {
  return client && client->server ? client->server->plugin_id : 0;
}

// Keeps the rail between 170 and 460 pixels: 120 gives 170, 300 stays, 600 gives 460.
int fit_height(int value) { return std::clamp(value, 170, 460); }

// The search starts at the parent, so the widget itself is never the answer. It returns the
// nearest area, or null for a null widget or when no ancestor is a scroll area.
QScrollArea* enclosing_scroll_area(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
  return nullptr;
}

// Gives all digits the same width, so a number does not shift sideways as its value changes. Font
// features by tag need Qt 6.7; with an older Qt the font stays as it is.
void set_tabular_figures(QWidget* widget) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  QFont figures = widget->font();
  figures.setFeature(QFont::Tag("tnum"), 1);
  widget->setFont(figures);
#else
  (void)widget;
#endif
}

}  // namespace

// -- panel memory --------------------------------------------------------------------------

HistogramLevelsMemory& panel_memory(int identifier, HistogramMain* client) {
  // The lambda makes the starting record from the client's present mode and parade. With no client
  // the record keeps its own defaults.
  return pk::panel_memory<HistogramLevelsMemory>(identifier, [client] {
    HistogramLevelsMemory record;
    if (client) {
      record.mode = client->mode;
      record.parade = client->parade;
    }
    return record;
  });
}

// -- the client's hooks ----------------------------------------------------------------------

QWidget* HistogramMain::create_native_panel(QWidget*) {
  auto* made = new HistogramLevelsPanel(this);
  panel = made;
  return made;
}

// The result of load_configuration() is not looked at: the controls are rewritten even when the
// config did not change, unlike in follow_playhead().
void HistogramMain::refresh_native_panel() {
  if (!panel) return;
  load_configuration();
  if (HistogramLevelsPanel* live = panel.data()) live->refresh();
}

// May be called from any thread, but widgets belong to the GUI thread. From another thread the
// call is queued on the application object, and the guarded pointer turns null if the panel is
// deleted before its turn comes. With no application object nothing happens.
void HistogramMain::update_panel_from_playhead() {
  if (!panel) return;
  if (QtApplication::is_gui_thread()) {
    if (HistogramLevelsPanel* live = panel.data()) live->follow_playhead();
  } else if (QObject* app = QtApplication::get()) {
    QPointer<HistogramLevelsPanel> guard = panel;
    QMetaObject::invokeMethod(
        app,
        [guard] {
          if (HistogramLevelsPanel* live = guard.data()) live->follow_playhead();
        },
        Qt::QueuedConnection);
  }
}

// Cuts the link between client and panel. The client's pointer is cleared first, then detached is
// set and the panel's pointers to the client are nulled, and only then is the panel deleted: at
// once on the GUI thread, by its event loop from any other. Until that loop gets to it, the panel
// can still receive events, which is why the flag and the null pointers are needed.
void HistogramMain::drop_native_panel() {
  HistogramLevelsPanel* live = panel.data();
  if (!live) return;
  panel = nullptr;
  // The panel may still be in the host's dialog; from now on it neither
  // edits nor paints what belongs to this client.
  live->detached = 1;
  live->client = nullptr;
  live->edit_client = nullptr;
  if (live->keyframe_row) live->keyframe_row->client = nullptr;
  if (QtApplication::is_gui_thread()) delete live;
  else live->deleteLater();
}

// Copies the counts and input levels of the render-side instance into an analysis, so the panel
// paints from its own data and not from arrays that the next frame changes. Each accum[k] must
// hold HISTOGRAM_SLOTS counts, and paint_channel() ignores a histogram of any other size. A null
// render_side posts nothing.
void HistogramMain::post_panel_analysis(HistogramMain* render_side) {
  if (!render_side) return;
  HistogramLevelsMailbox::post(mailbox, panel, [render_side](HistogramLevelsAnalysis& a) {
    for (int k = 0; k < HISTOGRAM_MODES; k++) {
      a.histograms[k].assign(render_side->accum[k], render_side->accum[k] + HISTOGRAM_SLOTS);
      a.input_low[k] = render_side->config.low_input[k];
      a.input_high[k] = render_side->config.high_input[k];
    }
  });
}

// -- construction ----------------------------------------------------------------------------

HistogramLevelsPanel::HistogramLevelsPanel(HistogramMain* client)
    : QWidget(nullptr), pk::PanelEdits(client), client(client) {
  // The prefix must exist before build(), which hands its characters to the keyframe row. The
  // client must not be null here, as its mode and parade are written just below.
  log_prefix = QStringLiteral("histogram-panel#%1").arg(identifier_of(client)).toLatin1();
  setMinimumWidth(360);
  const HistogramLevelsMemory& memory = panel_memory(identifier_of(client), client);
  // Puts back the channel and parade view remembered for this plug-in instance. It has to come
  // before refresh_view(), which picks the values to show by client->mode.
  client->mode = memory.mode;
  client->parade = memory.parade;
  build();
  // Reaches the boxes inside the Log and Threshold rows too. With tracking off, typing 0.25
  // reports one value at the end and not one per digit; click focus keeps Tab and the wheel from
  // moving the focus into a box.
  for (QAbstractSpinBox* spin : findChildren<QAbstractSpinBox*>()) {
    spin->setKeyboardTracking(false);
    spin->setFocusPolicy(Qt::ClickFocus);
  }
  // The panel has no parent yet, so no scroll area is found and the height comes from the assumed
  // width: 11 * 400 / 20 = 220.
  fit_rail(400);
  refresh_view();
  if (logging()) {
    fprintf(stderr, "%s: created\n", log_prefix.constData());
    // Geometry is polled ten times a second, as moves of an outer window send no event to this
    // widget; log_geometry() prints only when something changed.
    log_timer = new QTimer(this);
    QObject::connect(log_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    log_timer->start(100);
  }
}

HistogramLevelsPanel::~HistogramLevelsPanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", log_prefix.constData());
  // The area can be missing, when the panel was never placed in one. Otherwise its viewport must
  // stop sending events to this object.
  if (QScrollArea* area = scroll_area.data())
    if (QWidget* viewport = area->viewport()) viewport->removeEventFilter(this);
}

bool HistogramLevelsPanel::logging() { return getenv(kLogEnv) != nullptr; }

// Returns the whole array of one setting; the caller picks the channel by client->mode. The
// default case serves BOX_HIGH_OUTPUT. The client is not tested here, so callers must check
// detached first.
float* HistogramLevelsPanel::field(int which) {
  HistogramConfig& config = client->config;
  switch (which) {
    case BOX_LOW_INPUT: return config.low_input;
    case BOX_GAMMA: return config.gamma;
    case BOX_HIGH_INPUT: return config.high_input;
    case BOX_LOW_OUTPUT: return config.low_output;
    default: return config.high_output;
  }
}

QDoubleSpinBox* HistogramLevelsPanel::number_box(int which, double min, double max) {
  auto* box = new QDoubleSpinBox(this);
  // The range is set before the signal is connected: for gamma's 0.1 to 10 it moves the box from
  // its initial 0 to 0.1, which would otherwise be taken as an edit.
  box->setRange(min, max);
  box->setDecimals(3);
  box->setSingleStep(0.001);
  box->setButtonSymbols(QAbstractSpinBox::NoButtons);
  box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  box->setFixedWidth(70);
  box->setKeyboardTracking(false);
  set_tabular_figures(box);
  // The channel is read when the value changes, not when the box is made, so one box serves all
  // four channels. refresh_view() blocks this signal, so only changes by the user arrive here.
  QObject::connect(box, &QDoubleSpinBox::valueChanged, this, [this, which](double v) {
    if (detached) return;
    field(which)[client->mode] = (float)v;
    client->config.boundaries();
    // Edits that can come in a run, such as numbers, sliders and handles, pass false; switches and
    // resets, which are complete in themselves, pass true.
    commit(false);
  });
  return box;
}

// Creates and connects the widgets but puts no config values into them; the constructor's
// refresh_view() does that. refresh_view() and the log functions use these pointers untested, so
// each control must be made here.
void HistogramLevelsPanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);

  keyframe_row = new pk::KeyframeRow(client, this, kLogEnv, log_prefix.constData());
  layout->addWidget(keyframe_row);

  auto* help_row = new QHBoxLayout;
  help_row->setContentsMargins(0, 0, 0, 0);
  help_row->setSpacing(4);
  help_row->addStretch(1);
  help_button = pk::symbol_button(this, pk::SYMBOL_HELP, tr_text("Help"), 30, 28);
  QObject::connect(help_button, &QToolButton::clicked, this, [this] { toggle_help(); });
  help_row->addWidget(help_button);
  layout->addLayout(help_row);

  hint = new QLabel(this);
  hint->setTextFormat(Qt::RichText);
  hint->setWordWrap(true);
  hint->setFrameShape(QFrame::StyledPanel);
  hint->setMargin(3);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Holds two lines of text plus room for frame and margin, so the height does not change as the
  // panel gets wider or narrower.
  hint->setFixedHeight(2 * hint->fontMetrics().lineSpacing() + 12);
  hint->setText(tr_text(kHint));
  layout->addWidget(hint);

  auto* channel_row = new QHBoxLayout;
  channel_row->setContentsMargins(0, 0, 0, 0);
  channel_row->setSpacing(4);
  // Each name carries its channel number because the buttons stand in another order than the
  // arrays: Value comes first on the row, while mode_buttons is indexed by the channel.
  const std::pair<int, const char*> channels[] = {
      {HISTOGRAM_VALUE, "Value"}, {HISTOGRAM_RED, "Red"}, {HISTOGRAM_GREEN, "Green"},
      {HISTOGRAM_BLUE, "Blue"}};
  for (const auto& [channel, name] : channels) {
    auto* button = new QToolButton(this);
    button->setText(tr_text(name));
    button->setCheckable(true);
    // Exclusive among the auto-exclusive buttons of the same parent, so exactly the channel
    // buttons form the group; Parade is checkable without this flag and switches on its own.
    button->setAutoExclusive(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(24);
    button->setMinimumWidth(56);
    // A plain copy for the lambda, since structured bindings cannot be captured before C++20.
    const int c = channel;
    QObject::connect(button, &QToolButton::clicked, this, [this, c] { set_mode(c); });
    mode_buttons[channel] = button;
    channel_row->addWidget(button);
  }
  channel_row->addStretch(1);
  parade_button = new QToolButton(this);
  parade_button->setText(tr_text("Parade"));
  parade_button->setCheckable(true);
  parade_button->setFocusPolicy(Qt::NoFocus);
  parade_button->setFixedHeight(24);
  parade_button->setToolTip(tr_text("Red, green and blue above each other"));
  // Parade is a matter of the view and not of the config: it goes to the client and the panel
  // memory, with no commit().
  QObject::connect(parade_button, &QToolButton::clicked, this, [this](bool p) {
    if (detached) return;
    client->parade = p ? 1 : 0;
    panel_memory(identifier_of(client), client).parade = client->parade;
    input_rail->update();
    refresh_view();
  });
  channel_row->addWidget(parade_button);
  layout->addLayout(channel_row);

  input_rail = new pk::HandleRail(this, 3);
  input_rail->setToolTip(tr_text("Drag the handles: black point, midtones, white point"));
  input_rail->set_color(IN_GAMMA, QColor(144, 144, 144));
  input_rail->set_color(IN_LOW, QColor(32, 32, 32));
  input_rail->set_color(IN_HIGH, QColor(240, 240, 240));
  input_rail->paint_band = [this](QPainter& painter, const QRect& band) {
    paint_histogram(painter, band);
  };
  // A press opens a drag. While dragging is set, follow_playhead() does not reload the config and
  // take_analysis() does not adopt levels, so neither can pull a handle away from the mouse.
  input_rail->on_press = [this](int) {
    if (detached) return;
    drag_begin();
  };
  input_rail->on_release = [this](int) { drag_end(); };
  input_rail->on_move = [this](int handle, double value) {
    if (detached) return;
    input_moved(handle, value);
  };
  layout->addWidget(input_rail);

  output_rail = new pk::HandleRail(this, 2);
  output_rail->setToolTip(tr_text("Drag the handles: darkest and brightest output"));
  // This rail keeps one height; only the input rail is resized by fit_rail().
  output_rail->setFixedHeight(44);
  output_rail->set_color(OUT_LOW, QColor(32, 32, 32));
  output_rail->set_color(OUT_HIGH, QColor(240, 240, 240));
  output_rail->paint_band = [this](QPainter& painter, const QRect& band) {
    paint_ramp(painter, band);
  };
  output_rail->on_press = [this](int) {
    if (detached) return;
    drag_begin();
  };
  output_rail->on_release = [this](int) { drag_end(); };
  output_rail->on_move = [this](int handle, double value) {
    if (detached) return;
    output_moved(handle, value);
  };
  layout->addWidget(output_rail);

  auto* numbers = new QGridLayout;
  numbers->setContentsMargins(0, 0, 0, 0);
  numbers->setHorizontalSpacing(8);
  numbers->setVerticalSpacing(4);
  for (int column = 1; column <= 3; column++) numbers->setColumnStretch(column, 1);
  const char* heads[] = {"Min", "Mid", "Max"};
  for (int i = 0; i < 3; i++) {
    auto* head = new QLabel(tr_text(heads[i]), this);
    head->setEnabled(false);
    head->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    numbers->addWidget(head, 0, i + 1, Qt::AlignRight);
  }
  const char* sides[] = {"Input:", "Output:"};
  for (int i = 0; i < 2; i++) {
    auto* side = new QLabel(tr_text(sides[i]), this);
    side->setEnabled(false);
    side->setFixedWidth(72);
    side->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    numbers->addWidget(side, i + 1, 0);
  }
  low_input_spin = number_box(BOX_LOW_INPUT, HISTOGRAM_MIN_INPUT, HISTOGRAM_MAX_INPUT);
  gamma_spin = number_box(BOX_GAMMA, 0.1, 10);
  high_input_spin = number_box(BOX_HIGH_INPUT, HISTOGRAM_MIN_INPUT, HISTOGRAM_MAX_INPUT);
  low_output_spin = number_box(BOX_LOW_OUTPUT, HISTOGRAM_MIN_INPUT, HISTOGRAM_MAX_INPUT);
  high_output_spin = number_box(BOX_HIGH_OUTPUT, HISTOGRAM_MIN_INPUT, HISTOGRAM_MAX_INPUT);
  numbers->addWidget(low_input_spin, 1, 1, Qt::AlignRight);
  numbers->addWidget(gamma_spin, 1, 2, Qt::AlignRight);
  numbers->addWidget(high_input_spin, 1, 3, Qt::AlignRight);
  numbers->addWidget(low_output_spin, 2, 1, Qt::AlignRight);
  // Goes into column 3 under Max; the Mid cell of this row stays empty, as the output has no
  // gamma.
  numbers->addWidget(high_output_spin, 2, 3, Qt::AlignRight);
  layout->addLayout(numbers);

  log_row = new pk::FloatRow(this, tr_text("Log:"), 0, 1, 72);
  log_row->setToolTip(tr_text("Height of the bars: 0 is linear, 1 is logarithmic"));
  log_row->on_change = [this](double v) {
    if (detached) return;
    client->config.log_slider = (float)v;
    client->config.boundaries();
    input_rail->update();
    commit(false);
  };
  // The row's reset puts back only this one value, as a finished step.
  log_row->on_reset = [this] {
    if (detached) return;
    client->config.log_slider = 0.5f;
    input_rail->update();
    commit(true);
  };
  layout->addWidget(log_row);

  threshold_row = new pk::FloatRow(this, tr_text("Threshold:"), 0, 1, 72);
  threshold_row->spin->setDecimals(3);
  threshold_row->spin->setSingleStep(0.001);
  threshold_row->setToolTip(tr_text("With Automatic: the part of the pixels inside the input levels"));
  threshold_row->on_change = [this](double v) {
    if (detached) return;
    client->config.threshold = (float)v;
    client->config.boundaries();
    commit(false);
  };
  threshold_row->on_reset = [this] {
    if (detached) return;
    client->config.threshold = 0.97f;
    commit(true);
  };
  layout->addWidget(threshold_row);
  // Holding one of these sliders counts as a drag just like holding a rail handle, with the same
  // hold on reloads and adopted levels.
  for (pk::FloatRow* row : {log_row, threshold_row}) {
    QObject::connect(row->slider, &QSlider::sliderPressed, this, [this] {
      if (detached) return;
      drag_begin();
    });
    QObject::connect(row->slider, &QSlider::sliderReleased, this, [this] { drag_end(); });
  }

  auto* switches = new QGridLayout;
  switches->setContentsMargins(0, 0, 0, 0);
  switches->setHorizontalSpacing(8);
  switches->setVerticalSpacing(4);
  // Ties a check box to one int member of the config through a member pointer. The outer lambda
  // captures by reference, which is fine only because it runs inside build(); the slot outlives
  // build() and so captures the member pointer by value.
  auto make_switch = [&](const char* text, int row, int column, int HistogramConfig::*member) {
    auto* box = new QCheckBox(tr_text(text), this);
    // toggled also fires when the state is set by code, so refresh_view() has to block these
    // boxes; otherwise a config that was merely loaded would be committed as an edit.
    QObject::connect(box, &QCheckBox::toggled, this, [this, member](bool on) {
      if (detached) return;
      client->config.*member = on ? 1 : 0;
      commit(true);
    });
    switches->addWidget(box, row, column);
    return box;
  };
  automatic_check = make_switch("Automatic", 0, 0, &HistogramConfig::automatic);
  plot_check = make_switch("Plot histogram", 0, 1, &HistogramConfig::plot);
  sum_frames_check = make_switch("Sum frames", 1, 0, &HistogramConfig::sum_frames);
  split_check = make_switch("Split output", 1, 1, &HistogramConfig::split);
  layout->addLayout(switches);

  reset_button = new QPushButton(tr_text("Reset"), this);
  reset_button->setIcon(pk::symbol_icon(pk::SYMBOL_RESET, palette().color(QPalette::ButtonText)));
  reset_button->setIconSize(QSize(16, 16));
  reset_button->setFixedHeight(28);
  reset_button->setFocusPolicy(Qt::NoFocus);
  reset_button->setToolTip(tr_text("All channels, Log back to the start"));
  QObject::connect(reset_button, &QPushButton::clicked, this, [this] {
    if (detached) return;
    client->config.reset(0);
    input_rail->update();
    commit(true);
  });
  layout->addWidget(reset_button);
  // Takes up the height left over, so the rows above keep their own heights.
  layout->addStretch(1);
}

// -- refresh and edits ---------------------------------------------------------------------

void HistogramLevelsPanel::refresh() { refresh_view(); }

// Where the midtones handle stands: halfway between low and high at gamma 1, moved by half the
// span per power of ten. With low 0.1 and high 0.9, half is 0.4: gamma 1 gives 0.5, gamma 10 gives
// 0.1 (on the black point) and gamma 0.1 gives 0.9. input_moved() computes the inverse, so the two
// formulas must change together. Gamma must be above 0.
double HistogramLevelsPanel::gamma_place() const {
  if (!client) return 0;
  const int c = client->mode;
  const HistogramConfig& config = client->config;
  const double half = ((double)config.high_input[c] - config.low_input[c]) / 2;
  return config.low_input[c] + half + half * std::log10(1.0 / config.gamma[c]);
}

// Writes the config of the channel on view into every control and never the other way round. It is
// the one place that does so, and it runs after each commit, channel change and load.
void HistogramLevelsPanel::refresh_view() {
  if (!client) return;
  const int c = client->mode;
  const HistogramConfig& config = client->config;
  // Unchecks the other channel buttons through their exclusive group. It sends no clicked signal,
  // so set_mode() is not called again.
  mode_buttons[c]->setChecked(true);
  // Automatic sets the input levels of the three colours, so those cannot be edited while it is
  // on. The Value channel, gamma and the output levels stay free.
  const bool free = !config.automatic || c == HISTOGRAM_VALUE;
  input_rail->set_value(IN_LOW, config.low_input[c], free);
  input_rail->set_value(IN_HIGH, config.high_input[c], free);
  input_rail->set_value(IN_GAMMA, gamma_place(), true);
  output_rail->set_value(OUT_LOW, config.low_output[c], true);
  output_rail->set_value(OUT_HIGH, config.high_output[c], true);
  input_rail->update();
  output_rail->update();
  {
    // Without the blockers setting a value would come back as an edit and call commit(), which
    // calls this again. It would also lose precision: a level of 0.12345 is shown as 0.123, and
    // that rounded number would be written into the config.
    QSignalBlocker b0(low_input_spin), b1(gamma_spin), b2(high_input_spin), b3(low_output_spin),
        b4(high_output_spin), b5(automatic_check), b6(plot_check), b7(sum_frames_check),
        b8(split_check), b9(parade_button);
    low_input_spin->setValue(config.low_input[c]);
    gamma_spin->setValue(config.gamma[c]);
    high_input_spin->setValue(config.high_input[c]);
    low_output_spin->setValue(config.low_output[c]);
    high_output_spin->setValue(config.high_output[c]);
    automatic_check->setChecked(config.automatic);
    plot_check->setChecked(config.plot);
    sum_frames_check->setChecked(config.sum_frames);
    split_check->setChecked(config.split);
    parade_button->setChecked(client->parade);
  }
  low_input_spin->setEnabled(free);
  high_input_spin->setEnabled(free);
  for (auto [row, value] : {std::pair<pk::FloatRow*, float>{log_row, config.log_slider},
                            std::pair<pk::FloatRow*, float>{threshold_row, config.threshold}}) {
    // Slider and box show the same value on different scales, the slider in whole hundredths. Both
    // are blocked so that the slider's rounding cannot reach the box or the config.
    QSignalBlocker quiet_slider(row->slider), quiet_spin(row->spin);
    row->slider->setValue(pk::hundredths(value));
    row->spin->setValue(value);
  }
  keyframe_row->refresh();
  log_values();
}

// During a drag the config is not loaded at all, since the test of dragging comes first and a load
// would overwrite the value being dragged. In that case, or when the load reports no change, only
// the keyframe row is brought up to date.
void HistogramLevelsPanel::follow_playhead() {
  if (detached || !client) return;
  if (!dragging && client->load_configuration()) refresh();
  else keyframe_row->refresh();
}

// Changes the view only, so nothing is committed; the channel is kept in the panel memory for the
// next panel. The range test must come before the channel is used as an index by refresh_view().
void HistogramLevelsPanel::set_mode(int channel) {
  if (detached || !client || channel == client->mode) return;
  if (channel < 0 || channel >= HISTOGRAM_MODES) return;
  client->mode = channel;
  panel_memory(identifier_of(client), client).mode = channel;
  input_rail->update();
  output_rail->update();
  refresh_view();
}

// The refresh after the edit shows what the config really holds, which can differ from what was
// entered once a limit was applied.
void HistogramLevelsPanel::commit(bool end_step) {
  if (detached) return;
  commit_edit(end_step);
  refresh_view();
}

void HistogramLevelsPanel::input_moved(int handle, double x) {
  HistogramConfig& config = client->config;
  const int c = client->mode;
  if (handle == IN_LOW) {
    // Black and white point stay at least 0.001 apart, so the span never closes: with the white
    // point at 0.9, a drag to 0.95 stops at 0.899. Gamma is left alone, so the midtones handle
    // moves along in proportion at the next refresh.
    config.low_input[c] = (float)std::min(x, (double)config.high_input[c] - 0.001);
  } else if (handle == IN_HIGH) {
    config.high_input[c] = (float)std::max(x, (double)config.low_input[c] + 0.001);
  } else if (handle == IN_GAMMA) {
    const double half = ((double)config.high_input[c] - config.low_input[c]) / 2;
    // The next line divides by half. Written this way the test turns away a span of zero, a
    // reversed one and NaN alike.
    if (!(half > 0)) return;
    // Inverse of gamma_place(). With low 0.1, high 0.9 and the handle at 0.3: (0.3 - 0.5) / 0.4 =
    // -0.5, and 1 / 10^-0.5 is about 3.16.
    const double g = 1 / std::pow(10.0, (x - (config.low_input[c] + half)) / half);
    // Holds gamma to 0.1 .. 10, the range of its number box. A NaN fails both comparisons and ends
    // as 0.1.
    config.gamma[c] = (float)(g > 10 ? 10 : (g > 0.1 ? g : 0.1));
  } else {
    return;
  }
  config.boundaries();
  commit(false);
}

void HistogramLevelsPanel::output_moved(int handle, double x) {
  HistogramConfig& config = client->config;
  const int c = client->mode;
  // Unlike the input levels, the two outputs are not held apart here: neither handle looks at the
  // other's value.
  if (handle == OUT_HIGH) config.high_output[c] = (float)x;
  else if (handle == OUT_LOW) config.low_output[c] = (float)x;
  else return;
  config.boundaries();
  commit(false);
}

// -- analyses and painting ---------------------------------------------------------------------

void HistogramLevelsPanel::take_analysis(std::unique_ptr<HistogramLevelsAnalysis> a) {
  // The panel owns the analysis from here on, and the previous one is freed by the move. One that
  // arrives after the panel was detached is dropped.
  if (detached || !client || !a) return;
  analysis = std::move(a);
  analysis_count++;
  HistogramConfig& config = client->config;
  // With Automatic on, the levels found by the render side replace the colours' input levels so
  // that handles and numbers follow them. They go straight into the config without commit(), as
  // they are not edits. The loop stops at 3 to leave the Value channel as the user set it.
  if (config.automatic && !dragging) {
    bool adopted = false;
    for (int k = 0; k < 3; k++) {
      // An exact comparison is enough because the values are copied unchanged: a second analysis
      // with the same levels finds them equal and causes no refresh.
      if (!(analysis->input_low[k] == config.low_input[k]) ||
          !(analysis->input_high[k] == config.high_input[k])) {
        config.low_input[k] = analysis->input_low[k];
        config.high_input[k] = analysis->input_high[k];
        adopted = true;
      }
    }
    if (adopted) refresh_view();
  }
  input_rail->update();
  if (logging()) {
    // Index of the fullest slot of the Value channel; among equal counts the lowest index wins,
    // and an empty histogram gives 0.
    int peak = 0;
    const std::vector<int64_t>& value = analysis->histograms[HISTOGRAM_VALUE];
    for (int b = 1; b < (int)value.size(); b++)
      if (value[b] > value[peak]) peak = b;
    fprintf(stderr, "%s: analysis: n=%d peak=%d\n", log_prefix.constData(), analysis_count, peak);
  }
}

void HistogramLevelsPanel::paint_histogram(QPainter& painter, const QRect& band) {
  if (!client) return;
  // The top 16 pixels carry the percent labels and the chart gets the rest. A band too low to
  // leave a usable chart is not painted at all.
  const QRect chart = band.adjusted(0, 16, 0, 0);
  if (band.bottom() - (band.top() + 16) <= 1) return;
  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
  const double x0 = input_rail->value_to_x(0), x1 = input_rail->value_to_x(1);
  const QRect strip(band.left(), band.top(), band.width(), 15);
  // The 0% label reaches 30 pixels to the left of x0. The outer labels are drawn only when more
  // than 60 pixels lie there, which leaves them at least 30 of their own.
  if (x0 - band.left() > 60) {
    painter.drawText(strip, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("-10%"));
    painter.drawText(strip, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("110%"));
  }
  painter.drawText(QRectF(x0 - 30, 0, 60, 16), Qt::AlignCenter, QStringLiteral("0%"));
  painter.drawText(QRectF(x1 - 30, 0, 60, 16), Qt::AlignCenter, QStringLiteral("100%"));

  if (client->parade) {
    // The last strip takes what the division leaves over, so no line stays unpainted: a height of
    // 200 is split into 66, 66 and 68.
    const int third = chart.height() / 3;
    paint_channel(painter, QRect(chart.left(), chart.top(), chart.width(), third), HISTOGRAM_RED,
                  QColor(224, 48, 48));
    paint_channel(painter, QRect(chart.left(), chart.top() + third, chart.width(), third),
                  HISTOGRAM_GREEN, QColor(48, 192, 48));
    paint_channel(painter,
                  QRect(chart.left(), chart.top() + 2 * third, chart.width(),
                        chart.height() - 2 * third),
                  HISTOGRAM_BLUE, QColor(64, 96, 240));
  } else {
    paint_channel(painter, chart, client->mode, QColor(144, 144, 144));
  }
  // The marks for 0% and 100% and the frame come after the channels, because paint_channel() fills
  // its rectangle with black first.
  painter.setPen(QColor(208, 48, 48));
  painter.drawLine(QPointF(x0, chart.top()), QPointF(x0, chart.bottom()));
  painter.drawLine(QPointF(x1, chart.top()), QPointF(x1, chart.bottom()));
  painter.setPen(palette().color(QPalette::Mid));
  painter.setBrush(Qt::NoBrush);
  // An outline drawn with a one-pixel pen covers one pixel more than the rectangle's width and
  // height, hence the 1 taken off to stay inside the chart.
  painter.drawRect(QRect(QPoint(chart.left(), chart.top()),
                         QPoint(chart.right() - 1, chart.bottom() - 1)));
}

void HistogramLevelsPanel::paint_channel(QPainter& painter, const QRect& rect, int k,
                                         const QColor& color) {
  const int w = rect.width(), h = rect.height();
  // The background is painted before any test, so with no analysis yet the channel shows the level
  // curve on black.
  painter.fillRect(rect, Qt::black);
  if (w <= 0 || h <= 0 || !client || k < 0 || k >= HISTOGRAM_MODES) return;
  if (analysis && analysis->histograms[k].size() == (size_t)HISTOGRAM_SLOTS) {
    const int64_t* bins = analysis->histograms[k].data();
    std::vector<int64_t> columns(w);
    int64_t peak = 0;
    for (int i = 0; i < w; i++) {
      // Each column stands for the slots first up to but not including end. If there were 1000
      // slots on 400 columns, column 1 would cover 2, 3 and 4. When columns outnumber slots, the
      // max() still gives each column one slot, so no gaps appear. The products are 64-bit to rule
      // out overflow.
      const int64_t first = (int64_t)i * HISTOGRAM_SLOTS / w;
      const int64_t end = std::max(first + 1, (int64_t)(i + 1) * HISTOGRAM_SLOTS / w);
      int64_t count = 0;
      // The column takes the largest count and not the sum, so a narrow spike keeps its height
      // however many slots share the column.
      for (int64_t b = first; b < end && b < HISTOGRAM_SLOTS; b++) count = std::max(count, bins[b]);
      columns[i] = count;
      peak = std::max(peak, count);
    }
    if (peak > 0) {
      // The bar height mixes a linear and a logarithmic share, weighted so that the peak always
      // reaches the full height h. With h 200, peak 1000 and the slider at 0.5, a count of 100
      // gives 100 * 0.1 = 10 plus ln(100) * 14.48 = 66.7, so 76 pixels; purely linear it would be
      // 20.
      const double g = std::clamp((double)client->config.log_slider, 0.0, 1.0);
      const double a = (1 - g) * h / (double)peak;
      // The logarithm of 1 is 0, so a peak of 1 would divide by zero; the height for that case is
      // chosen separately in the loop below.
      const double b = peak == 1 ? 0 : h * g / std::log((double)peak);
      painter.setPen(color);
      for (int i = 0; i < w; i++) {
        const int64_t n = columns[i];
        // An empty column is skipped before its logarithm is taken, which would be minus infinity.
        if (n == 0) continue;
        // With a peak of 1 every column that counts anything is the tallest.
        int height = peak == 1 ? h : (int)std::min<double>(h, std::trunc(n * a + std::log((double)n) * b));
        // A small count can come out as 0 pixels, for instance a count of 1 at the fully
        // logarithmic end, since ln(1) is 0; it then draws nothing.
        if (height > 0)
          painter.drawLine(rect.left() + i, rect.bottom() - height + 1, rect.left() + i,
                           rect.bottom());
      }
    }
  }
  std::vector<QPointF> curve(w);
  for (int i = 0; i < w; i++) {
    // Maps the columns to inputs from -0.1 up to 1.1, the range the -10% and 110% labels name. On
    // 600 columns, column 50 is input 0 and column 300 is 0.5. The bars and the rail's scale have
    // to cover the same range, or curve, bars and handles no longer line up.
    const float v = (float)i / (float)w * 1.2f - 0.1f;
    const float level = client->calculate_level(v, k, 0);
    // Level 0 lies on the lower edge and level 1 on the upper one; levels outside that range fall
    // outside the rectangle and are cut off by the clip below.
    curve[i] = QPointF(rect.left() + i, rect.top() + h - h * (double)level);
  }
  // Clip and smoothing apply to this curve only. Without the restore the next parade strip would
  // be clipped to this one and the marks would be cut off.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setClipRect(rect);
  QPen pen(QColor(255, 255, 255), 2);
  pen.setStyle(Qt::SolidLine);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::BevelJoin);
  painter.setPen(pen);
  painter.drawPolyline(curve.data(), (int)curve.size());
  painter.restore();
}

void HistogramLevelsPanel::paint_ramp(QPainter& painter, const QRect& band) {
  QColor end(255, 255, 255);
  // The ramp runs from black to the full colour of the channel on view. Value, and a panel that
  // has lost its client, get white.
  switch (client ? client->mode : HISTOGRAM_VALUE) {
    case HISTOGRAM_RED: end = QColor(255, 0, 0); break;
    case HISTOGRAM_GREEN: end = QColor(0, 255, 0); break;
    case HISTOGRAM_BLUE: end = QColor(0, 0, 255); break;
    default: break;
  }
  QLinearGradient ramp(band.left(), 0, band.right(), 0);
  ramp.setColorAt(0, Qt::black);
  ramp.setColorAt(1, end);
  painter.fillRect(band, ramp);
  painter.setPen(palette().color(QPalette::Mid));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(QPoint(band.left(), band.top()),
                         QPoint(band.right() - 1, band.bottom() - 1)));
}

// -- rail height -----------------------------------------------------------------------------

void HistogramLevelsPanel::fit_rail(int width) {
  // Chooses the height of the input rail. Outside a scroll area it is 11/20 of the width within
  // the limits of fit_height(); inside one it also depends on the free height of the viewport.
  QScrollArea* area = enclosing_scroll_area(this);
  int height;
  if (!area || !area->widget()) {
    height = fit_height(11 * width / 20);
  } else {
    // A visible scroll bar's width is added back, so that the result does not depend on whether
    // the bar is showing and the two cannot switch each other on and off.
    if (area->verticalScrollBar() && area->verticalScrollBar()->isVisible())
      width += area->verticalScrollBar()->width();
    // Finds the ancestor that sits directly in the area's content widget, as its size hint counts
    // everything stacked around the panel. If there is none, the panel itself is measured.
    QWidget* carrier = this;
    for (QWidget* w = this; w; w = w->parentWidget())
      if (w->parentWidget() == area->widget()) {
        carrier = w;
        break;
      }
    // Height left over in the viewport, negative when the content is too tall. Added to the
    // present rail height it gives the rail that just fills the view: a rail of 220 with a
    // viewport of 900 and a hint of 800 becomes 320.
    const int spare = area->viewport()->height() - carrier->sizeHint().height();
    QDockWidget* dock = nullptr;
    for (QWidget* w = area->parentWidget(); w && !dock; w = w->parentWidget())
      dock = qobject_cast<QDockWidget*>(w);
    // In a floating dock, or up to 310 pixels of width (11 * 310 = 3410), the rail simply fills
    // the view. From 839 pixels (11 * 839 = 9229) it has the full 460. Between these it fills the
    // view but never goes below 11/20 of the width: at 400 pixels the result lies between 220 and
    // 460.
    if ((dock && dock->isFloating()) || 11 * width <= 3419)
      height = fit_height(rail_height + spare);
    else if (11 * width >= 9220)
      height = 460;
    else
      height = std::max(11 * width / 20, std::min(rail_height + spare, 460));
  }
  // Setting the height can resize the panel, which queues another fit. Stopping at an unchanged
  // height ends that circle.
  if (height == rail_height) return;
  rail_height = height;
  // The additional 24 pixels are the strip of the handles below the band; log_geometry() takes
  // their middle as 12 above the lower edge.
  input_rail->setFixedHeight(height + 24);
  if (logging()) {
    const int view = area && area->viewport() ? area->viewport()->height() : 0;
    fprintf(stderr, "%s: rail height=%d view=%d\n", log_prefix.constData(), height, view);
  }
}

// Gathers several resizes into one fit and runs it from the event loop, after the events now being
// handled. With the panel as context the call is dropped if the panel is deleted first. The flag
// is cleared before the fit, so a resize caused by the fit can queue the next one.
void HistogramLevelsPanel::queue_fit() {
  if (fit_queued) return;
  fit_queued = true;
  QTimer::singleShot(0, this, [this] {
    fit_queued = false;
    fit_rail(width());
  });
}

// Moves the event filter to the viewport of the scroll area the panel now sits in. The old
// viewport is released first, so only one area at a time can trigger a fit. Finding the same area
// again changes nothing.
void HistogramLevelsPanel::watch_scroll() {
  QScrollArea* found = enclosing_scroll_area(this);
  if (found == scroll_area.data() && found) return;
  QScrollArea* old = scroll_area.data();
  if (!old && !found) {
    scroll_area = nullptr;
    return;
  }
  if (old && old->viewport()) old->viewport()->removeEventFilter(this);
  scroll_area = found;
  if (found && found->viewport()) found->viewport()->installEventFilter(this);
  queue_fit();
}

bool HistogramLevelsPanel::event(QEvent* e) {
  // Leaving an existing parent means the panel is being taken out of its dialog, so edits stop
  // from that moment. The first placement does not count, since there is no parent yet.
  if (e->type() == QEvent::ParentAboutToChange && parentWidget()) detached = 1;
  else if (e->type() == QEvent::ParentChange) watch_scroll();
  return QWidget::event(e);
}

bool HistogramLevelsPanel::eventFilter(QObject* watched, QEvent* e) {
  QScrollArea* area = scroll_area.data();
  // The viewport can change its height while the panel keeps its size, so the panel's own
  // resizeEvent() is not enough. Returning false lets the viewport handle the event as usual.
  if (area && watched == area->viewport() && e->type() == QEvent::Resize) queue_fit();
  return false;
}

void HistogramLevelsPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  queue_fit();
}

// -- help ----------------------------------------------------------------------------------------

void HistogramLevelsPanel::toggle_help() { pk::toggle_help_popup(this, help_popup, help_button, tr_text(kHelp)); }

// -- test log ------------------------------------------------------------------------------------

void HistogramLevelsPanel::log_values() {
  // The values are read from the widgets and not from the config, so the log shows what is on
  // display, rounding included.
  if (!logging() || !client) return;
  auto fixed = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
  const QString text =
      QStringLiteral("mode=%1|parade=%2|li=%3|g=%4|hi=%5|lo=%6|ho=%7|log=%8|thr=%9")
          .arg(client->mode)
          .arg(client->parade)
          .arg(fixed(low_input_spin->value(), 3), fixed(gamma_spin->value(), 3),
               fixed(high_input_spin->value(), 3), fixed(low_output_spin->value(), 3),
               fixed(high_output_spin->value(), 3), fixed(log_row->spin->value(), 2),
               fixed(threshold_row->spin->value(), 3)) +
      QStringLiteral("|auto=%1|plot=%2|sum=%3|split=%4|free=%5")
          .arg(automatic_check->isChecked() ? 1 : 0)
          .arg(plot_check->isChecked() ? 1 : 0)
          .arg(sum_frames_check->isChecked() ? 1 : 0)
          .arg(split_check->isChecked() ? 1 : 0)
          .arg(low_input_spin->isEnabled() ? 1 : 0);
  // refresh_view() runs far more often than the values change; only a text that differs from the
  // last one is printed.
  if (text == last_values) return;
  last_values = text;
  fprintf(stderr, "%s: values: %s\n", log_prefix.constData(), text.toUtf8().constData());
}

void HistogramLevelsPanel::log_geometry() {
  // The names are the first word of each log line. The widgets are used without a null test, so
  // each must have been made by build().
  const std::pair<const char*, QWidget*> widgets[] = {
      {"help", help_button},
      {"kf_prev", keyframe_row->prev_button},
      {"kf_mark", keyframe_row->mark_button},
      {"kf_next", keyframe_row->next_button},
      {"kf_text", keyframe_row->status},
      {"hint", hint},
      {"mode_v", mode_buttons[HISTOGRAM_VALUE]},
      {"mode_r", mode_buttons[HISTOGRAM_RED]},
      {"mode_g", mode_buttons[HISTOGRAM_GREEN]},
      {"mode_b", mode_buttons[HISTOGRAM_BLUE]},
      {"parade", parade_button},
      {"input_rail", input_rail},
      {"output_rail", output_rail},
      {"low_input", low_input_spin},
      {"gamma", gamma_spin},
      {"high_input", high_input_spin},
      {"low_output", low_output_spin},
      {"high_output", high_output_spin},
      {"log_slider", log_row->slider},
      {"log_spin", log_row->spin},
      {"log_clear", log_row->reset_button},
      {"thr_slider", threshold_row->slider},
      {"thr_spin", threshold_row->spin},
      {"thr_clear", threshold_row->reset_button},
      {"automatic", automatic_check},
      {"plot", plot_check},
      {"sum_frames", sum_frames_check},
      {"split", split_check},
      {"reset", reset_button},
  };
  // One line per widget: name, global x and y, width, height, and 1 or 0 for visible. A widget
  // that is shown but scrolled wholly out of view has an empty visible region and counts as 0.
  auto widget_line = [](const char* name, QWidget* widget) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1 %2 %3 %4 %5 %6\n")
        .arg(QString::fromLatin1(name))
        .arg(at.x())
        .arg(at.y())
        .arg(widget->width())
        .arg(widget->height())
        .arg(widget->visibleRegion().isEmpty() ? 0 : 1);
  };
  QString text;
  for (const auto& [name, widget] : widgets) text += widget_line(name, widget);
  const std::tuple<const char*, pk::HandleRail*, int> handles[] = {
      {"h_low_in", input_rail, IN_LOW},     {"h_gamma", input_rail, IN_GAMMA},
      {"h_high_in", input_rail, IN_HIGH},   {"h_low_out", output_rail, OUT_LOW},
      {"h_high_out", output_rail, OUT_HIGH}};
  for (const auto& [name, rail, index] : handles) {
    // Handles are not widgets, so their place is worked out from the rail: the value's x, in the
    // middle of the handle strip. Their lines carry 0 0 for the size and a fixed 1 for visible.
    const int x = (int)std::lround(rail->value_to_x(rail->handles[index].value));
    const QPoint at = rail->mapToGlobal(QPoint(x, rail->height() - 12));
    text += QStringLiteral("%1 %2 %3 0 0 1\n").arg(QString::fromLatin1(name)).arg(at.x()).arg(at.y());
  }
  text += widget_line("panel", this);
  // The text is compared as a whole, so one moved widget prints the complete set again and each
  // block in the log stands by itself.
  if (text == last_geometry) return;
  last_geometry = text;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", log_prefix.constData(), line.toUtf8().constData());
  fflush(stderr);
}
