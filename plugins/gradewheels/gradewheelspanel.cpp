/*
 * Builds the Qt panel of the plug-in, with a colour wheel, number boxes and sliders for each tonal
 * range, and the client's hooks that create, refresh and drop it. An edit runs from a widget's
 * handler into client->config, then through commit(), which writes the config back into the
 * widgets with their signals blocked, so that a handle and its number boxes agree. Changes from
 * outside reach the same refresh_view() through refresh_native_panel() and follow_playhead().
 * Client and panel can each go first: the client holds a guarded pointer, and the handlers that
 * edit test `detached` and `client`. The width of the panel decides whether the sections stand
 * side by side or stacked, and how large the wheels are.
 */
#include "gradewheelspanel.h"

#include "hsv.h"
#include "language.h"
#include "mailbox.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"

#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

GradewheelsWheel::GradewheelsWheel(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::CrossCursor);
  setToolTip(QString::fromUtf8(_("Drag the handle, or click to put it there")));
  // fit_to_width() has the same 120 as its lower limit for the wheel's height; change both
  // together.
  setMinimumWidth(120);
}

GradewheelsWheel::~GradewheelsWheel() {}

// Does not call on_moved, so refresh_view() can place the handle without starting another edit.
void GradewheelsWheel::set_position(double x, double y) {
  if (x == position_x && y == position_y) return;
  position_x = x;
  position_y = y;
  update();
}

double GradewheelsWheel::diameter() const { return std::min(width(), height()); }

// Pixels the handle's centre moves for a position of length 1: a 200 pixel disc gives 100 - 12 =
// 88. The 12 leave room for the handle's ring (radius 9 plus half of a 4.5 pen, 11.25). The floor
// of 1 keeps move_to() from dividing by zero or by a negative number in a tiny widget.
double GradewheelsWheel::travel() const { return std::max(diameter() / 2 - 12, 1.0); }

// The inverse of the division in move_to(). In a 200x200 widget the position (0.5, -0.25) lies at
// (100 + 44, 100 - 22) = (144, 78); positive y is downwards.
QPointF GradewheelsWheel::handle_center() const {
  return QPointF(width() / 2.0 + travel() * position_x, height() / 2.0 + travel() * position_y);
}

void GradewheelsWheel::rebuild_disc(double size, double ratio) {
  const int n = std::max(0, (int)std::ceil(size * ratio));
  QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  const double c = n / 2.0;
  const double R = c - ratio;
  // Full saturation is reached where the handle's travel ends, not at the rim. With 300 pixels at
  // ratio 1.5, S = 150 - 1.5 - 16.5 = 132, which is travel() = 88 times 1.5. If the 12 in travel()
  // changes, this has to change with it.
  const double S = std::max(R - 11 * ratio, 1.0);
  for (int i = 0; i < n; i++) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(i));
    for (int j = 0; j < n; j++) {
      const double dx = j + 0.5 - c, dy = i + 0.5 - c;
      const double d = std::sqrt(dx * dx + dy * dy);
      // Share of the pixel inside the disc, for a smooth rim one pixel wide: 0.5 at distance R, 0
      // from R + 0.5 outwards, and 1 from R - 0.5 inwards after the limit below.
      double k = R - d + 0.5;
      if (k <= 0) {
        row[j] = 0;
        continue;
      }
      if (k > 1) k = 1;
      // The arguments are swapped on purpose: atan2(dx, dy) measures from the downward axis.
      // Straight up gives 180 - 180 = 0, straight down 0 - 180 = -180, which the loop turns into
      // 180, and right gives 90 - 180 = -90, hence 270.
      double hue = std::atan2(dx, dy) * 180 / M_PI - 180;
      while (hue < 0) hue += 360;
      const double saturation = std::min(d / S, 1.0);
      float r = 0, g = 0, b = 0;
      HSV::hsv_to_rgb(r, g, b, (float)hue, (float)saturation, 1.0f);
      // The format is premultiplied, so colour and alpha are both scaled by the coverage k; a
      // channel above its alpha would be invalid. At k = 0.5 a full channel and the alpha both
      // become floor(127.5 + 0.5) = 128.
      auto byte = [k](double v) {
        return (uint32_t)std::clamp((int)std::floor(255 * v * k + 0.5), 0, 255);
      };
      row[j] = byte(1) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
    }
  }
  disc = image;
  disc_builds++;
}

void GradewheelsWheel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!painter.isActive() || diameter() <= 3) return;
  const double size = diameter();
  const double ratio = devicePixelRatioF();
  // The test rounds as rebuild_disc() does. With another rounding the widths could differ for
  // good, and the disc would be computed again on each paint.
  if (disc.isNull() || disc.width() != (int)std::ceil(size * ratio)) rebuild_disc(size, ratio);
  painter.drawImage(QPointF((width() - size) / 2, (height() - size) / 2), disc);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPointF centre(width() / 2.0, height() / 2.0);
  painter.setPen(QPen(QColor(0, 0, 0, 110), 1));
  painter.drawLine(centre - QPointF(8, 0), centre + QPointF(8, 0));
  painter.drawLine(centre - QPointF(0, 8), centre + QPointF(0, 8));
  const QPointF h = handle_center();
  painter.setBrush(Qt::NoBrush);
  // The ring is drawn twice, a dark one 4.5 wide under a white one 2 wide. The dark edge of 1.25
  // that remains on both sides keeps the handle visible on pale and on strong colours.
  painter.setPen(QPen(QColor(0, 0, 0, 200), 4.5));
  painter.drawEllipse(QRectF(h.x() - 9, h.y() - 9, 18, 18));
  painter.setPen(QPen(QColor(255, 255, 255), 2));
  painter.drawEllipse(QRectF(h.x() - 9, h.y() - 9, 18, 18));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 200));
  painter.drawEllipse(QRectF(h.x() - 1.5, h.y() - 1.5, 3, 3));
}

void GradewheelsWheel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF p = event->position();
  const QPointF centre(width() / 2.0, height() / 2.0);
  const QPointF h = handle_center();
  const double to_centre = std::hypot(p.x() - centre.x(), p.y() - centre.y());
  const double to_handle = std::hypot(p.x() - h.x(), p.y() - h.y());
  // A press counts inside the disc or within 18 pixels of the handle's centre. The second test
  // matters at the rim: a handle at full travel is 12 pixels inside the edge, so it can be grabbed
  // up to 6 pixels outside the disc.
  if (!(to_centre <= diameter() / 2) && !(to_handle <= 18)) return;
  drag_active = true;
  setCursor(Qt::ClosedHandCursor);
  // Comes before move_to(), so that the first on_moved of a click already belongs to the drag.
  if (auto begin = on_drag_begin) begin();
  // Near the handle the pointer's distance from its centre is kept, so grabbing it off centre does
  // not make it jump. Elsewhere the offset is zero and the handle goes straight to the pointer.
  if (to_handle <= 18) {
    grab_offset = p - h;
  } else {
    grab_offset = QPointF(0, 0);
    move_to(p);
  }
}

void GradewheelsWheel::mouseMoveEvent(QMouseEvent* event) {
  if (drag_active) move_to(event->position());
}

// Turns a pointer place into a position and limits it to the unit circle, keeping its direction:
// (1.2, 1.6) has length 2 and becomes (0.6, 0.8). The handle thus slides along the rim when the
// pointer leaves the disc. An unchanged position ends here without an edit.
void GradewheelsWheel::move_to(QPointF p) {
  const QPointF centre(width() / 2.0, height() / 2.0);
  double vx = (p.x() - grab_offset.x() - centre.x()) / travel();
  double vy = (p.y() - grab_offset.y() - centre.y()) / travel();
  const double length = std::hypot(vx, vy);
  if (length > 1) {
    vx /= length;
    vy /= length;
  }
  if (vx == position_x && vy == position_y) return;
  position_x = vx;
  position_y = vy;
  update();
  // The position is stored before the handler runs, because the handler ends in refresh_view(),
  // which calls set_position() on this wheel.
  if (auto moved = on_moved) moved(vx, vy);
}

void GradewheelsWheel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !drag_active) return;
  // Cleared before on_drag_end runs, so a handler that comes back to this wheel finds the drag
  // over.
  drag_active = false;
  setCursor(Qt::CrossCursor);
  if (auto end = on_drag_end) end();
}

// -- the panel -----------------------------------------------------------------------------

namespace {

const char kLogEnv[] = "NRV_TEST_GRADEWHEELS_LOG";

QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

const char kHint[] =
    "<b>Drag</b> a handle towards a colour &middot; <b>Value</b> and <b>Saturation</b> work on "
    "the same range";

const char kHelp[] =
    "<table cellspacing=4><tr><td><b>Wheel</b></td><td>drag the handle towards a colour,<br>click "
    "to put it there</td></tr><tr><td><b>X, Y</b></td><td>the place of the handle as "
    "numbers</td></tr><tr><td><b>Value</b></td><td>brightness of this "
    "range</td></tr><tr><td><b>Saturation</b></td><td>strength of the colours of this "
    "range</td></tr><tr><td><b>Reset</b></td><td>the whole section back to "
    "neutral</td></tr><tr><td><b>White balance</b></td><td>turns the colour last picked<br>with "
    "the Compositor eyedropper to grey</td></tr><tr><td><b>Copy to all</b></td><td>the other "
    "sections follow this one</td></tr></table>";

// N_() only marks the titles for translation; tr_text() translates them when build_section() uses
// them.
const char* const kSectionTitles[GRADEWHEELS_SECTIONS] = {N_("Shadows"), N_("Midtones"),
                                                           N_("Highlights")};

// Gives 0 without a client or server, so such panels share one entry of the panel memory.
int identifier_of(GradewheelsMain* client) {
  return client && client->server ? client->server->plugin_id : 0;
}

QScrollArea* enclosing_scroll_area(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
  return nullptr;
}

// Digits of equal width keep the numbers from shifting sideways while a value changes.
// QFont::setFeature() needs Qt 6.7; with older versions the font stays as it is.
void set_tabular_figures(QWidget* widget) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  QFont figures = widget->font();
  figures.setFeature(QFont::Tag("tnum"), 1);
  widget->setFont(figures);
#else
  (void)widget;
#endif
}

// Halves away from zero.
int nearest(double v) { return (int)std::lround(v); }

// Empties a row layout: its items go, its widgets stay.
void empty_row(QLayout* row) {
  while (QLayoutItem* item = row->takeAt(0)) delete item;
}

}  // namespace

// What outlives a panel: which sections are open and which have "Copy to all" set, kept by the
// client's identifier. The constructor and build_section() read it, and the handlers write it.
GradewheelsPanel::PanelMemory& GradewheelsPanel::panel_memory(int identifier) {
  return pk::panel_memory<PanelMemory>(identifier, [] { return PanelMemory(); });
}

// -- the client's hooks ----------------------------------------------------------------------

QWidget* GradewheelsMain::create_native_panel(QWidget*) {
  // Made without a parent; whoever receives it puts it into a window. The client keeps only its
  // guarded pointer.
  auto* made = new GradewheelsPanel(this);
  panel = made;
  return made;
}

// Reloads and redraws without conditions, unlike follow_playhead(), which leaves the values alone
// during a drag.
void GradewheelsMain::refresh_native_panel() {
  if (!panel) return;
  load_configuration();
  if (GradewheelsPanel* live = panel.data()) live->refresh();
}

// The result says that a panel exists, not that it has been updated: from another thread the
// update is only queued when this returns.
bool GradewheelsMain::update_panel_from_playhead() {
  if (!panel) return false;
  if (QtApplication::is_gui_thread()) {
    if (GradewheelsPanel* live = panel.data()) live->follow_playhead();
  } else if (QObject* app = QtApplication::get()) {
    // Widgets may be touched on the GUI thread only, so the call is queued there. The panel can be
    // deleted before its turn comes; the captured QPointer is null by then, where a plain pointer
    // would dangle.
    QPointer<GradewheelsPanel> guard = panel;
    QMetaObject::invokeMethod(
        app,
        [guard] {
          if (GradewheelsPanel* live = guard.data()) live->follow_playhead();
        },
        Qt::QueuedConnection);
  }
  return true;
}

void GradewheelsMain::drop_native_panel() {
  GradewheelsPanel* live = panel.data();
  if (!live) return;
  panel = nullptr;
  // The panel may still be in the host's dialog; from now on it edits
  // nothing of this client.
  live->detached = 1;
  live->client = nullptr;
  live->edit_client = nullptr;
  // The row has a client pointer of its own, which clearing the panel's does not reach.
  if (live->keyframe_row) live->keyframe_row->client = nullptr;
  // Off the GUI thread the deletion waits for the panel's event loop. Until then the panel can
  // still receive events, which is why its pointers are cleared first.
  if (QtApplication::is_gui_thread()) delete live;
  else live->deleteLater();
}

// -- construction ------------------------------------------------------------------------------

GradewheelsPanel::GradewheelsPanel(GradewheelsMain* client)
    : QWidget(nullptr), pk::PanelEdits(client), client(client) {
  log_prefix = QStringLiteral("gradewheels-panel#%1").arg(identifier_of(client)).toLatin1();
  setMinimumWidth(360);
  const PanelMemory& memory = panel_memory(identifier_of(client));
  // Has to come before refresh_view(), which sets the check boxes from the client's flags.
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++)
    client->copy_to_all_flag[i] = memory.copy_to_all_flag[i];
  build();
  // Runs after build() so that it also finds the boxes inside the rows. Without keyboard tracking
  // a typed number is reported once it is complete, not digit by digit, so typing 0.25 makes one
  // edit. ClickFocus keeps Tab and the mouse wheel from giving a box the focus.
  for (QAbstractSpinBox* spin : findChildren<QAbstractSpinBox*>()) {
    spin->setKeyboardTracking(false);
    spin->setFocusPolicy(Qt::ClickFocus);
  }
  // An assumed width, so that the wheels have a height before the first resize event brings the
  // real one.
  fit_to_width(400);
  refresh_view();
  if (logging()) {
    fprintf(stderr, "%s: created\n", log_prefix.constData());
    log_timer = new QTimer(this);
    QObject::connect(log_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    log_timer->start(100);
  }
}

GradewheelsPanel::~GradewheelsPanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", log_prefix.constData());
}

// The variable only has to exist; an empty value turns the log on too.
bool GradewheelsPanel::logging() { return getenv(kLogEnv) != nullptr; }

void GradewheelsPanel::build() {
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
  // Fixed at two lines plus 12 pixels for frame and margins, so the controls below do not move
  // when the text wraps differently. A line spacing of 16 gives 44.
  hint->setFixedHeight(2 * hint->fontMetrics().lineSpacing() + 12);
  hint->setText(tr_text(kHint));
  layout->addWidget(hint);

  // A plain QBoxLayout, because fit_to_width() changes its direction.
  row_layout = new QBoxLayout(QBoxLayout::TopToBottom);
  row_layout->setContentsMargins(0, 0, 0, 0);
  row_layout->setSpacing(8);
  layout->addLayout(row_layout);
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) build_section(i);
  layout->addStretch(1);
}

// Creates the widgets of section i and connects them. Handlers that write to the config test
// `detached` and `client` first, since the widgets can outlive the link to the client. Continuous
// changes pass false as end_step; button clicks pass true.
void GradewheelsPanel::build_section(int i) {
  Section& s = sections[i];
  PanelMemory& memory = panel_memory(identifier_of(client));
  s.group = new pk::Group(tr_text(kSectionTitles[i]), memory.expanded[i] != 0, this);
  s.group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  pk::Group* group = s.group;
  // Folding changes only the view, so it works without a client too; then it is just not
  // remembered.
  group->head->on_toggle = [this, group, i] {
    group->head->expanded = !group->head->expanded;
    group->body->setVisible(group->head->expanded);
    group->head->update();
    if (client) panel_memory(identifier_of(client)).expanded[i] = group->head->expanded ? 1 : 0;
  };
  row_layout->addWidget(group, 1, Qt::AlignTop);

  QWidget* body = group->body;
  // The cast requires the group's body to have a QVBoxLayout.
  auto* rows = static_cast<QVBoxLayout*>(body->layout());

  s.wheel = new GradewheelsWheel(body);
  rows->addWidget(s.wheel);
  s.hue_row_1 = new QHBoxLayout;
  s.hue_row_2 = new QHBoxLayout;
  for (QHBoxLayout* row : {s.hue_row_1, s.hue_row_2}) {
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    rows->addLayout(row);
  }

  s.hue_label = new QLabel(tr_text("Hue:"), body);
  // The value and saturation rows get the same label width of 72, so the controls line up.
  // arrange_hue() also counts on this 72, and on the 30 of the centre button.
  s.hue_label->setFixedWidth(72);
  s.hue_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  s.hue_label->setEnabled(false);
  s.x_label = new QLabel(QStringLiteral("X"), body);
  s.x_label->setEnabled(false);
  s.y_label = new QLabel(QStringLiteral("Y"), body);
  s.y_label->setEnabled(false);
  for (QDoubleSpinBox** spin : {&s.x_spin, &s.y_spin}) {
    auto* box = new QDoubleSpinBox(body);
    box->setRange(-1, 1);
    box->setDecimals(3);
    box->setSingleStep(0.001);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setFixedWidth(70);
    box->setKeyboardTracking(false);
    set_tabular_figures(box);
    *spin = box;
  }
  s.centre_button = pk::symbol_button(body, pk::SYMBOL_RESET, tr_text("Centre the wheel"), 30, 24);
  arrange_hue(i, false);

  s.value_row = new pk::FloatRow(body, tr_text("Value:"), -1, 1, 72);
  s.saturation_row = new pk::FloatRow(body, tr_text("Saturation:"), -1, 1, 72);
  for (pk::FloatRow* row : {s.value_row, s.saturation_row}) {
    row->spin->setDecimals(3);
    row->spin->setSingleStep(0.001);
    row->slider->setMinimumWidth(48);
    rows->addWidget(row);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  s.reset_button = new QPushButton(tr_text("Reset"), body);
  s.reset_button->setIcon(pk::symbol_icon(pk::SYMBOL_RESET, palette().color(QPalette::ButtonText)));
  s.reset_button->setIconSize(QSize(16, 16));
  s.reset_button->setToolTip(tr_text("Wheel, Value and Saturation of this section back to neutral"));
  s.balance_button = new QPushButton(tr_text("White balance"), body);
  s.balance_button->setToolTip(
      tr_text("Turns the colour last picked with the Compositor eyedropper to grey"));
  for (QPushButton* button : {s.reset_button, s.balance_button}) {
    button->setFixedHeight(28);
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(button, 1);
  }
  rows->addLayout(buttons);

  s.copy_check = new QCheckBox(tr_text("Copy to all"), body);
  s.copy_check->setToolTip(
      tr_text("The other sections take the values of this one, now and with every change"));
  rows->addWidget(s.copy_check);

  // -- handlers
  s.wheel->on_drag_begin = [this] {
    if (detached) return;
    drag_begin();
  };
  // Not tested for `detached`, unlike the start, so a drag that was begun still gets its end when
  // the panel is detached in between.
  s.wheel->on_drag_end = [this] { drag_end(); };
  s.wheel->on_moved = [this, i](double x, double y) {
    if (detached || !client) return;
    client->config.hue_x[i] = (float)x;
    client->config.hue_y[i] = (float)y;
    section_changed(i, false);
  };
  QObject::connect(s.x_spin, &QDoubleSpinBox::valueChanged, this, [this, i](double v) {
    if (detached || !client) return;
    client->config.hue_x[i] = (float)v;
    section_changed(i, false);
  });
  QObject::connect(s.y_spin, &QDoubleSpinBox::valueChanged, this, [this, i](double v) {
    if (detached || !client) return;
    client->config.hue_y[i] = (float)v;
    section_changed(i, false);
  });
  QObject::connect(s.centre_button, &QToolButton::clicked, this, [this, i] {
    if (detached || !client) return;
    client->config.hue_x[i] = client->config.hue_y[i] = 0;
    section_changed(i, true);
  });
  s.value_row->on_change = [this, i](double v) {
    if (detached || !client) return;
    client->config.value[i] = (float)v;
    section_changed(i, false);
  };
  s.value_row->on_reset = [this, i] {
    if (detached || !client) return;
    client->config.value[i] = 0;
    section_changed(i, true);
  };
  s.saturation_row->on_change = [this, i](double v) {
    if (detached || !client) return;
    client->config.saturation[i] = (float)v;
    section_changed(i, false);
  };
  s.saturation_row->on_reset = [this, i] {
    if (detached || !client) return;
    client->config.saturation[i] = 0;
    section_changed(i, true);
  };
  // A slider drag gets the same begin and end calls as a drag on the wheel.
  for (pk::FloatRow* row : {s.value_row, s.saturation_row}) {
    QObject::connect(row->slider, &QSlider::sliderPressed, this, [this] {
      if (detached) return;
      drag_begin();
    });
    QObject::connect(row->slider, &QSlider::sliderReleased, this, [this] { drag_end(); });
  }
  QObject::connect(s.reset_button, &QPushButton::clicked, this, [this, i] {
    if (detached || !client) return;
    GradewheelsConfig& config = client->config;
    config.hue_x[i] = config.hue_y[i] = config.value[i] = config.saturation[i] = 0;
    section_changed(i, true);
  });
  QObject::connect(s.balance_button, &QPushButton::clicked, this, [this, i] {
    if (detached || !client) return;
    client->white_balance(i);
    commit(true);
  });
  // Switching on copies this section to the others at once; switching off leaves their values. The
  // flag goes to the client, where section_changed() reads it, and to the panel memory, from which
  // the next panel takes it.
  QObject::connect(s.copy_check, &QCheckBox::toggled, this, [this, i](bool on) {
    if (detached || !client) return;
    if (on) client->config.copy_to_all(i);
    panel_memory(identifier_of(client)).copy_to_all_flag[i] = on ? 1 : 0;
    client->copy_to_all_flag[i] = on ? 1 : 0;
    commit(true);
  });
}

// -- edits and refresh -------------------------------------------------------------------------

void GradewheelsPanel::section_changed(int i, bool end_step) {
  if (detached || !client) return;
  // Limits come before the copy, so the other sections receive the limited values.
  client->config.boundaries();
  if (client->copy_to_all_flag[i]) client->config.copy_to_all(i);
  commit(end_step);
}

void GradewheelsPanel::commit(bool end_step) {
  if (detached) return;
  commit_edit(end_step);
  // Brings the other controls of the same value along: after a drag the X and Y boxes, after a
  // typed number the handle.
  refresh_view();
}

void GradewheelsPanel::refresh() { refresh_view(); }

void GradewheelsPanel::refresh_view() {
  if (!client) return;
  const GradewheelsConfig& config = client->config;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    Section& s = sections[i];
    s.wheel->set_position(config.hue_x[i], config.hue_y[i]);
    {
      // Without the blockers, showing a value would edit it. A config value of 0.12345 appears as
      // 0.123 in a box of three decimals, and its valueChanged would write 0.123 back. The check
      // box would likewise start a copy to all sections.
      QSignalBlocker bx(s.x_spin), by(s.y_spin), bc(s.copy_check);
      s.x_spin->setValue(config.hue_x[i]);
      s.y_spin->setValue(config.hue_y[i]);
      s.copy_check->setChecked(client->copy_to_all_flag[i] != 0);
    }
    const std::pair<pk::FloatRow*, float> amounts[] = {{s.value_row, config.value[i]},
                                                       {s.saturation_row, config.saturation[i]}};
    for (const auto& [row, v] : amounts) {
      // Slider and box round the same value differently, so both are silenced; otherwise the
      // slider's rounded value could come back as an edit.
      QSignalBlocker quiet_slider(row->slider), quiet_spin(row->spin);
      row->slider->setValue(pk::hundredths(v));
      row->spin->setValue(v);
    }
  }
  keyframe_row->refresh();
  log_values();
}

void GradewheelsPanel::follow_playhead() {
  if (detached || !client) return;
  // During a drag the first test stops the second, so load_configuration() is not called and
  // cannot overwrite the values being dragged. If nothing was loaded, the keyframe row alone is
  // refreshed, as it can change with the playhead while the values stay the same.
  if (!dragging && client->load_configuration()) refresh();
  else keyframe_row->refresh();
}

bool GradewheelsPanel::event(QEvent* e) {
  // Qt sends this event while the old parent is still set. Being put into a window for the first
  // time therefore does not count, but being taken out of one does, and from then on the handlers
  // ignore edits.
  if (e->type() == QEvent::ParentAboutToChange && parentWidget()) detached = 1;
  return QWidget::event(e);
}

void GradewheelsPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fit_to_width(e->size().width());
}

// -- arrangement ---------------------------------------------------------------------------------

void GradewheelsPanel::arrange_hue(int i, bool two_lines) {
  Section& s = sections[i];
  // Only the layout items go; the labels and boxes remain children of the body and are placed
  // again below.
  empty_row(s.hue_row_1);
  empty_row(s.hue_row_2);
  const int spacing = s.hue_row_1->spacing();
  if (!two_lines) {
    s.hue_row_1->addWidget(s.hue_label);
    s.hue_row_1->addWidget(s.x_label);
    s.hue_row_1->addWidget(s.x_spin);
    s.hue_row_1->addStretch(1);
    s.hue_row_1->addWidget(s.y_label);
    s.hue_row_1->addWidget(s.y_spin);
    s.hue_row_1->addWidget(s.centre_button);
  } else {
    // "Y" under "X", the y box under the x box.
    s.hue_row_1->addWidget(s.hue_label);
    s.hue_row_1->addWidget(s.x_label);
    s.hue_row_1->addStretch(1);
    s.hue_row_1->addWidget(s.x_spin);
    s.hue_row_1->addWidget(s.centre_button);
    // Stands in for the "Hue:" label and the gap after it, 8 + 72 = 80, so that "Y" falls under
    // "X". The 8 + 30 at the end do the same for the centre button, which keeps the boxes' right
    // edges aligned.
    s.hue_row_2->addSpacing(spacing + 72);
    s.hue_row_2->addWidget(s.y_label);
    s.hue_row_2->addStretch(1);
    s.hue_row_2->addWidget(s.y_spin);
    s.hue_row_2->addSpacing(spacing + 30);
  }
  // row_width() measures right after this; without it the layouts could answer with the cached
  // size of the former arrangement.
  s.hue_row_1->invalidate();
  s.hue_row_2->invalidate();
  s.group->body->layout()->invalidate();
}

void GradewheelsPanel::arrange_all_hue(bool two_lines) {
  if (two_line_hue == two_lines) return;
  two_line_hue = two_lines;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) arrange_hue(i, two_lines);
}

// The widest section counts, because side by side all three get the same stretch. The frame lies
// outside the body's layout and is added for both edges.
int GradewheelsPanel::section_min_width() {
  int widest = 0;
  for (const Section& s : sections)
    widest = std::max(widest, s.group->body->layout()->minimumSize().width() +
                                  2 * s.group->frameWidth());
  return widest;
}

// Width from which three sections fit side by side. It is measured with the hue controls on two
// lines, the form used side by side, and the current form is put back afterwards, so the result
// does not depend on the present arrangement. Sections of 240 with margins of 4 and a spacing of 8
// need 8 + 720 + 16 = 744.
int GradewheelsPanel::row_width() {
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) arrange_hue(i, true);
  const QMargins margins = layout()->contentsMargins();
  const int need = margins.left() + margins.right() + 3 * section_min_width() +
                   2 * row_layout->spacing();
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) arrange_hue(i, two_line_hue);
  return need;
}

void GradewheelsPanel::fit_to_width(int width) {
  // A visible scroll bar takes its width from the panel. Adding it back gives the same decision
  // with and without the bar; otherwise a layout that makes the bar appear or vanish could switch
  // to and fro.
  if (QScrollArea* scroll = enclosing_scroll_area(this))
    if (scroll->verticalScrollBar() && scroll->verticalScrollBar()->isVisible())
      width += scroll->verticalScrollBar()->width();
  const int need = row_width();
  const bool side = width >= need;
  arrange_all_hue(side);
  row_layout->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  const QMargins body = sections[0].group->body->layout()->contentsMargins();
  const int extra = body.left() + body.right() + 2 * sections[0].group->frameWidth();
  const QMargins margins = layout()->contentsMargins();
  const int content = width - margins.left() - margins.right();
  // Side by side a wheel is as high as its column is wide inside; stacked it takes seven tenths of
  // the inner width. With extra = 20, a content of 1000 gives (1000 - 16) / 3 - 20 = 308 side by
  // side, and a content of 400 gives 7 * 380 / 10 = 266 stacked. The limits are 120 and 420.
  int size = side ? (content - 2 * row_layout->spacing()) / 3 - extra : 7 * (content - extra) / 10;
  size = std::clamp(size, 120, 420);
  // New wheel heights can cause another resize event and bring control back here. Both members are
  // stored before the heights are set, so the nested call finds nothing to do and stops.
  if (size == wheel_size && side == row_mode) return;
  wheel_size = size;
  row_mode = side;
  for (Section& s : sections) s.wheel->setFixedHeight(size);
  if (logging())
    fprintf(stderr, "%s: layout row=%d switch=%d width=%d wheel=%d\n", log_prefix.constData(),
            side ? 1 : 0, need, width, size);
}

// -- help ----------------------------------------------------------------------------------------

void GradewheelsPanel::toggle_help() { pk::toggle_help_popup(this, help_popup, help_button, tr_text(kHelp)); }

// -- test log ------------------------------------------------------------------------------------

void GradewheelsPanel::log_values() {
  if (!logging()) return;
  auto fixed = [](double v) { return QString::number(v, 'f', 3); };
  QString text;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    const Section& s = sections[i];
    if (i > 0) text += QLatin1Char('|');
    // Each arg() call fills the lowest place markers left: i replaces every %1, the four numbers
    // take %2 to %5, then come the sliders and the check box. The values are read from the
    // widgets, not the config, so the log tells what the panel shows.
    text += QStringLiteral("x%1=%2|y%1=%3|v%1=%4|s%1=%5|sv%1=%6|ss%1=%7|c%1=%8")
                .arg(i)
                .arg(fixed(s.x_spin->value()), fixed(s.y_spin->value()),
                     fixed(s.value_row->spin->value()), fixed(s.saturation_row->spin->value()))
                .arg(s.value_row->slider->value())
                .arg(s.saturation_row->slider->value())
                .arg(s.copy_check->isChecked() ? 1 : 0);
  }
  // Refreshes are frequent; only a changed line is printed.
  if (text == last_values) return;
  last_values = text;
  fprintf(stderr, "%s: values: %s\n", log_prefix.constData(), text.toUtf8().constData());
}

// Called by the timer every 100 ms, but prints only when something has moved, and then the whole
// list again.
void GradewheelsPanel::log_geometry() {
  if (detached || !client || !logging()) return;
  // One line per widget: name, place on the screen, size, and 1 if some part of it is visible.
  // Controls in a folded section end in 0.
  auto widget_line = [](const QString& name, QWidget* widget) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1 %2 %3 %4 %5 %6\n")
        .arg(name)
        .arg(at.x())
        .arg(at.y())
        .arg(widget->width())
        .arg(widget->height())
        .arg(widget->visibleRegion().isEmpty() ? 0 : 1);
  };
  QString text;
  const std::pair<const char*, QWidget*> top[] = {
      {"help", help_button},
      {"kf_prev", keyframe_row->prev_button},
      {"kf_mark", keyframe_row->mark_button},
      {"kf_next", keyframe_row->next_button},
      {"kf_text", keyframe_row->status},
      {"hint", hint},
  };
  for (const auto& [name, widget] : top) text += widget_line(QString::fromLatin1(name), widget);
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    const Section& s = sections[i];
    const std::pair<const char*, QWidget*> controls[] = {
        {"head", s.group->head},
        {"wheel", s.wheel},
        {"x", s.x_spin},
        {"y", s.y_spin},
        {"hue_clear", s.centre_button},
        {"value_slider", s.value_row->slider},
        {"value_spin", s.value_row->spin},
        {"value_clear", s.value_row->reset_button},
        {"sat_slider", s.saturation_row->slider},
        {"sat_spin", s.saturation_row->spin},
        {"sat_clear", s.saturation_row->reset_button},
        {"reset", s.reset_button},
        {"balance", s.balance_button},
        {"copy", s.copy_check},
    };
    for (const auto& [name, widget] : controls)
      text += widget_line(QString::fromLatin1(name) + QString::number(i), widget);
    const QPointF h = s.wheel->handle_center();
    const QPoint at = s.wheel->mapToGlobal(QPoint(nearest(h.x()), nearest(h.y())));
    const int d = (int)s.wheel->diameter();
    // The handle's line has the same form, but its place is the handle's centre and its size the
    // diameter of the wheel, used twice through %4: "handle0 640 300 200 200 1". A test can work
    // out from it how far to drag.
    text += QStringLiteral("handle%1 %2 %3 %4 %4 1\n").arg(i).arg(at.x()).arg(at.y()).arg(d);
  }
  text += widget_line(QStringLiteral("panel"), this);
  if (text == last_geometry) return;
  last_geometry = text;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", log_prefix.constData(), line.toUtf8().constData());
  fflush(stderr);
}
