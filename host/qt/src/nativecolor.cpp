/*
 * The dialog half wraps Qt's colour chooser: the chooser's own changes and the Default button go
 * through user_set_color, which stores and shows the colour and then reports it, while start and
 * rebase stop at show_quietly. The pick half is a small state machine on one record shared by the
 * whole process. A start fills it; a click, Escape or a newer start empties it through end_pick,
 * which calls on_end, and a cancel empties it silently.
 */
#include "nativecolor.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

// -- the colour dialog -----------------------------------------------------------

static double unit(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

NativeColorPicker::NativeColorPicker(const QString& title, bool alpha, QWidget* parent)
    : QDialog(parent), alpha(alpha) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  chooser = new QColorDialog(this);
  // The chooser sits inside this dialog as a plain child widget, so it needs Qt's own widget
  // version, not the platform's dialog, and goes without its own buttons.
  chooser->setWindowFlags(Qt::Widget);
  chooser->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog |
                      (alpha ? QColorDialog::ShowAlphaChannel : QColorDialog::ColorDialogOptions()));
  layout->addWidget(chooser);
  auto* buttons = new QHBoxLayout;
  auto* default_button = new QPushButton(tr("Default"), this);
  auto* close_button = new QPushButton(tr("Close"), this);
  buttons->addWidget(default_button);
  buttons->addStretch(1);
  buttons->addWidget(close_button);
  layout->addLayout(buttons);

  connect(chooser, &QColorDialog::currentColorChanged, this, [this](const QColor& c) {
    // setCurrentColor emits this signal too; without the check, a colour set by show_quietly would
    // come back as a user's change.
    if (quiet) return;
    user_set_color(c.redF(), c.greenF(), c.blueF(), this->alpha ? c.alphaF() : 1.0);
  });
  connect(default_button, &QPushButton::clicked, this, [this] {
    user_set_color(default_color[0], default_color[1], default_color[2], default_color[3]);
  });
  connect(close_button, &QPushButton::clicked, this, [this] { accept(); });
}

NativeColorPicker::~NativeColorPicker() {}

// Keeps the values as given but clamps what the chooser shows: a red of 1.5 is displayed as 1, and
// get_color still returns 1.5.
void NativeColorPicker::show_quietly(double r, double g, double b, double a) {
  color[0] = r, color[1] = g, color[2] = b, color[3] = a;
  quiet = true;
  chooser->setCurrentColor(QColor::fromRgbF(unit(r), unit(g), unit(b), unit(a)));
  quiet = false;
}

void NativeColorPicker::start(double r, double g, double b, double a) { show_quietly(r, g, b, a); }

void NativeColorPicker::set_default_color(double r, double g, double b, double a) {
  default_color[0] = r, default_color[1] = g, default_color[2] = b, default_color[3] = a;
}

void NativeColorPicker::rebase(double r, double g, double b, double a) { show_quietly(r, g, b, a); }

void NativeColorPicker::get_color(double& r, double& g, double& b, double& a) const {
  r = color[0], g = color[1], b = color[2], a = color[3];
}

void NativeColorPicker::user_set_color(double r, double g, double b, double a) {
  show_quietly(r, g, b, a);
  // Calls a copy, so the handler may replace on_color while it runs.
  if (auto report = on_color) report(r, g, b, a);
}

// QDialog's own handling comes first, so the dialog is already hidden when on_finished runs.
void NativeColorPicker::done(int result) {
  QDialog::done(result);
  if (auto finished = on_finished) finished(result == QDialog::Accepted);
}

// -- the pick ------------------------------------------------------------------------

namespace {
struct Pick {
  bool running = false;
  bool refused = false;
  QPointer<QWidget> anchor;
  std::function<void(double, double, double)> on_color;
  std::function<void()> on_end;
};
Pick& pick() {
  static Pick p;
  return p;
}
// Ends the running pick; its end callback runs after the state is cleared, so
// that it may start another pick.
void end_pick() {
  Pick& p = pick();
  if (!p.running) return;
  auto on_end = std::move(p.on_end);
  p.running = false;
  p.on_color = nullptr;
  p.on_end = nullptr;
  p.anchor = nullptr;
  if (on_end) on_end();
}
}  // namespace

bool native_color_start_pick(QWidget* anchor, std::function<void(double, double, double)> on_color,
                             std::function<void()> on_end) {
  // Refusal is tested before the old pick is ended, so a refused start leaves a running pick
  // untouched.
  if (pick().refused) return false;
  end_pick();
  Pick& p = pick();
  p.running = true;
  p.anchor = anchor;
  p.on_color = std::move(on_color);
  p.on_end = std::move(on_end);
  return true;
}

void native_color_cancel_pick() {
  Pick& p = pick();
  p.running = false;
  p.on_color = nullptr;
  p.on_end = nullptr;
  p.anchor = nullptr;
}

bool native_color_pick_running() { return pick().running; }

bool native_color_pick_at(double r, double g, double b) {
  Pick& p = pick();
  if (!p.running) return false;
  // The handler may cancel the pick: the copy survives the clearing of p.on_color, and end_pick
  // then finds nothing running and skips on_end.
  if (auto on_color = p.on_color) on_color(r, g, b);
  end_pick();
  return true;
}

bool native_color_pick_escape() {
  if (!pick().running) return false;
  end_pick();
  return true;
}

void native_color_set_pick_refused(bool refused) { pick().refused = refused; }

QIcon native_color_dropper_icon(int size, const QColor& color) {
  if (size <= 0) return QIcon();
  // Twice the pixels at ratio 2: size 16 gives a 32 x 32 pixmap that measures 16 logical pixels.
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  if (!painter.isActive()) return QIcon();
  painter.setRenderHint(QPainter::Antialiasing);
  // The shapes below use a 16 x 16 grid; at size 24 the factor is 1.5, so the bulb's corner (10,
  // 2) lands at (15, 3).
  painter.scale(size / 16.0, size / 16.0);
  QPen pen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  // The bulb at the top right, the collar, and the glass tube down to the tip.
  painter.setBrush(color);
  painter.drawEllipse(QRectF(10, 2, 4, 4));
  painter.drawLine(QPointF(9, 4.5), QPointF(11.5, 7));
  painter.setBrush(Qt::NoBrush);
  QPainterPath tube;
  tube.moveTo(10.2, 5.8);
  tube.lineTo(4, 12);
  tube.lineTo(3, 13);
  tube.lineTo(2.5, 13.5);
  painter.drawPath(tube);
  painter.drawLine(QPointF(5, 11), QPointF(11, 5));
  painter.end();
  return QIcon(pixmap);
}
