/*
 * Builds the small widgets of a native panel and keeps the parts of each one in step. User input
 * arrives through Qt signals or mouse events and reaches the owner through a std::function
 * callback; the owner brings values back with show_value, show_color or refresh. A colour pick or
 * dialog may still call back after its row has gone, so those callbacks check a QPointer first.
 * The keyframe row stores no position: each refresh or click looks up the effect and the playhead
 * again in the edit list.
 */
#include "pk.h"

#include "language.h"
#include "mwindow.h"
#include "nativecolor.h"
#include "pluginclient.h"
#include "pluginserver.h"

#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pk {

static QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

// Rounding matters because decimal fractions are inexact in binary: 0.29 * 100 gives
// 28.999999999999996, which a plain cast would turn into 28, while lround gives 29.
int hundredths(double value) { return (int)std::lround(value * 100.0); }

// -- symbols ---------------------------------------------------------------------

void paint_symbol(QPainter& painter, int symbol) {
  // Some symbols change the font or the brush; the matching restore keeps that from leaking into
  // what the caller draws next.
  painter.save();
  switch (symbol) {
    case SYMBOL_HELP: {
      const QRectF box(2, 2, 12, 12);
      painter.drawEllipse(box);
      QFont font = painter.font();
      font.setWeight(QFont::Bold);
      font.setPixelSize(10);
      painter.setFont(font);
      painter.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case SYMBOL_PLUS:
      painter.drawLine(QPointF(8, 3), QPointF(8, 13));
      painter.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case SYMBOL_MINUS: painter.drawLine(QPointF(3, 8), QPointF(13, 8)); break;
    case SYMBOL_UP: {
      painter.drawLine(QPointF(8, 12), QPointF(8, 4));
      const QPointF head[] = {{4.5, 7.5}, {8, 4}, {11.5, 7.5}};
      painter.drawPolyline(head, 3);
      break;
    }
    case SYMBOL_DOWN: {
      painter.drawLine(QPointF(8, 4), QPointF(8, 12));
      const QPointF head[] = {{4.5, 8.5}, {8, 12}, {11.5, 8.5}};
      painter.drawPolyline(head, 3);
      break;
    }
    case SYMBOL_RESET: {
      // Qt counts arc angles in sixteenths of a degree, with a negative span running clockwise.
      // The arc starts at 160 degrees and sweeps 300, ending at 220, which leaves a gap of 60
      // degrees on the left below the arrow corner.
      painter.drawArc(QRectF(3, 3, 10, 10), 160 * 16, -300 * 16);
      const QPointF corner[] = {{3, 3}, {3, 6.5}, {6.5, 6.5}};
      painter.drawPolyline(corner, 3);
      break;
    }
    case SYMBOL_PREVIOUS: {
      const QPointF chevron[] = {{10, 4}, {6, 8}, {10, 12}};
      painter.drawPolyline(chevron, 3);
      break;
    }
    case SYMBOL_NEXT: {
      const QPointF chevron[] = {{6, 4}, {10, 8}, {6, 12}};
      painter.drawPolyline(chevron, 3);
      break;
    }
    case SYMBOL_KEYFRAME_HERE:
      // The two keyframe symbols share one diamond; this one differs only in its fill, so it sets
      // the brush and goes on into the outline case.
      painter.setBrush(QBrush(painter.pen().color(), Qt::SolidPattern));
      [[fallthrough]];
    case SYMBOL_KEYFRAME: {
      const QPointF diamond[] = {{8, 3}, {13, 8}, {8, 13}, {3, 8}};
      painter.drawPolygon(diamond, 4);
      break;
    }
    default: break;
  }
  painter.restore();
}

QIcon symbol_icon(int symbol, const QColor& color) {
  QPixmap pixmap(32, 32);
  // Set before the painter starts, so that paint_symbol can work in 16 x 16 coordinates while its
  // lines land on 32 x 32 pixels.
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  {
    // The painter lives in a block of its own so that it has finished with the pixmap before the
    // icon takes a copy.
    QPainter painter(&pixmap);
    if (!painter.isActive()) return QIcon();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    paint_symbol(painter, symbol);
  }
  return QIcon(pixmap);
}

QToolButton* symbol_button(QWidget* parent, int symbol, const QString& tool_tip, int width,
                           int height) {
  auto* button = new QToolButton(parent);
  QColor color = parent ? parent->palette().color(QPalette::ButtonText)
                        : button->palette().color(QPalette::ButtonText);
  button->setIcon(symbol_icon(symbol, color));
  button->setIconSize(QSize(16, 16));
  button->setFixedSize(width, height);
  button->setToolTip(tool_tip);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

void toggle_help_popup(QWidget* owner, QPointer<QFrame>& popup, QToolButton* button,
                       const QString& rich_text) {
  // The QPointer clears itself once the frame is deleted, and WA_DeleteOnClose ties that to
  // closing, so a non-null popup is one that has not been deleted yet.
  if (popup) {
    popup->close();
    return;
  }
  auto* frame = new QFrame(owner, Qt::Popup);
  frame->setAttribute(Qt::WA_DeleteOnClose);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(frame);
  auto* text = new QLabel(frame);
  text->setTextFormat(Qt::RichText);
  text->setText(rich_text);
  layout->addWidget(text);
  popup = frame;
  // The frame has not been laid out on screen yet, so its width is taken from the size hint. With
  // a button 30 wide and a hint of 200 the x offset is -170, which lines up the two right edges.
  frame->move(button->mapToGlobal(QPoint(button->width() - frame->sizeHint().width(), button->height() + 2)));
  frame->show();
}

// -- groups ------------------------------------------------------------------------

GroupHead::GroupHead(QWidget* parent) : QWidget(parent) {}
GroupHead::~GroupHead() {}

// Keeps 24 pixels on the left for the triangle and 8 as the right margin: a head 200 wide leaves
// 168 for title and note.
static QRect head_text_rect(const QWidget* w) { return QRect(24, 0, w->width() - 24 - 8, w->height()); }

// The extra 12 pixels are the gap between title and note; an empty note takes no room at all.
static int note_room(const QFontMetrics& fm, const QString& note) {
  return note.isEmpty() ? 0 : fm.horizontalAdvance(note) + 12;
}

QString GroupHead::elided_title() const {
  QFontMetrics fm(font());
  int room = head_text_rect(this).width() - note_room(fm, note);
  // In a narrow head the note can need more than the whole text width, so a negative room is
  // raised to 0.
  return fm.elidedText(title, Qt::ElideRight, room > 0 ? room : 0);
}

void GroupHead::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Calls a copy, so the callback may reassign on_toggle without destroying the function object
  // that is running. The other widgets call their callbacks in the same way.
  if (auto toggle = on_toggle) toggle();
}

void GroupHead::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor text = palette().color(QPalette::WindowText);
  const QColor muted = palette().color(QPalette::Disabled, QPalette::WindowText);
  painter.setPen(Qt::NoPen);
  painter.setBrush(muted);
  if (expanded) {
    const QPointF down[] = {{8, 9.5}, {16, 9.5}, {12, 14.5}};
    painter.drawPolygon(down, 3);
  } else {
    const QPointF right[] = {{9.5, 8}, {9.5, 16}, {14.5, 12}};
    painter.drawPolygon(right, 3);
  }
  const QRect text_rect = head_text_rect(this);
  const int room = note_room(painter.fontMetrics(), note);
  painter.setPen(text);
  painter.drawText(text_rect.adjusted(0, 0, -room, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   elided_title());
  if (!note.isEmpty()) {
    painter.setPen(muted);
    painter.drawText(text_rect, Qt::AlignRight | Qt::AlignVCenter, note);
  }
}

Group::Group(const QString& title, bool expanded, QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  head = new GroupHead(this);
  head->setFixedHeight(24);
  head->setCursor(Qt::PointingHandCursor);
  head->title = title;
  body = new QWidget(this);
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(8, 6, 8, 8);
  rows->setSpacing(6);
  outer->addWidget(head);
  outer->addWidget(body);
  // Folding lives entirely in this callback, so an owner that assigns its own on_toggle replaces
  // it. Capturing this is sound because the head is a child of the group and is destroyed with it.
  head->on_toggle = [this] {
    head->expanded = !head->expanded;
    body->setVisible(head->expanded);
    head->update();
  };
  // The starting state is set directly, as calling on_toggle here would invert it.
  head->expanded = expanded;
  body->setVisible(expanded);
  head->update();
}

Group::~Group() {}

// -- float rows ------------------------------------------------------------------------

FloatRow::FloatRow(QWidget* parent, const QString& caption, double min, double max,
                   int label_width)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  label = new QLabel(caption, this);
  label->setFixedWidth(label_width);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A disabled label is painted in the palette's muted text colour; it takes no input in any case.
  label->setEnabled(false);

  slider = new QSlider(Qt::Horizontal, this);
  // QSlider holds integers only, so a range of 0 to 2 becomes 0 to 200 and one slider step equals
  // the spin box's step of 0.01.
  slider->setRange(hundredths(min), hundredths(max));

  spin = new QDoubleSpinBox(this);
  spin->setRange(min, max);
  spin->setDecimals(2);
  spin->setSingleStep(0.01);
  spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
  spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  spin->setFixedWidth(70);
  spin->setKeyboardTracking(false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  QFont figures = spin->font();
  figures.setFeature(QFont::Tag("tnum"), 1);
  spin->setFont(figures);
#endif

  reset_button = new QToolButton(this);
  reset_button->setIcon(symbol_icon(SYMBOL_RESET, palette().color(QPalette::ButtonText)));
  reset_button->setIconSize(QSize(16, 16));
  reset_button->setFixedSize(30, 24);
  reset_button->setToolTip(tr_text("Reset"));
  reset_button->setFocusPolicy(Qt::NoFocus);

  layout->addWidget(label);
  layout->addWidget(slider, 1);
  layout->addWidget(spin);
  layout->addWidget(reset_button);

  QObject::connect(slider, &QSlider::valueChanged, this, [this](int n) {
    const double v = n / 100.0;
    {
      // Without the blocker the spin box would emit valueChanged in turn and its handler would
      // report the same move a second time. A slider position of 125 sets the spin box to 1.25 and
      // is reported once.
      QSignalBlocker quiet(spin);
      spin->setValue(v);
    }
    if (auto report = on_change) report(v);
  });
  QObject::connect(spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    {
      QSignalBlocker quiet(slider);
      slider->setValue(hundredths(v));
    }
    if (auto report = on_change) report(v);
  });
  // The reset button changes neither slider nor spin box; the row shows the new value only when
  // the owner calls show_value.
  QObject::connect(reset_button, &QToolButton::clicked, this, [this] {
    if (auto reset = on_reset) reset();
  });
}

FloatRow::~FloatRow() {}

// Both children are blocked because either one's signal would report to the owner. They round and
// clamp what they show: 1.239 appears as 1.24, and a value beyond the range appears as the nearest
// limit.
void FloatRow::show_value(double value) {
  QSignalBlocker quiet_slider(slider);
  QSignalBlocker quiet_spin(spin);
  slider->setValue(hundredths(value));
  spin->setValue(value);
}

// -- colour swatch -------------------------------------------------------------------------

ColorSwatch::ColorSwatch(QWidget* parent) : QWidget(parent) {}
ColorSwatch::~ColorSwatch() {}

void ColorSwatch::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (auto click = on_click) click();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), color);
  painter.setPen(palette().color(QPalette::Mid));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel outline drawn on the full rect would fall one pixel outside at the right and
  // bottom and be clipped there.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// -- key colour row ----------------------------------------------------------------------------

static double unit(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

KeyColorRow::KeyColorRow(QWidget* parent, const QString& label, const QString& dialog_title,
                         int label_width)
    : QWidget(parent), title(dialog_title) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  auto* caption = new QLabel(label, this);
  caption->setFixedWidth(label_width);
  caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  caption->setEnabled(false);

  swatch = new ColorSwatch(this);
  swatch->setFixedSize(52, 24);
  swatch->setCursor(Qt::PointingHandCursor);
  swatch->setToolTip(tr_text("Choose the colour"));
  swatch->on_click = [this] { open_picker(); };

  hex_label = new QLabel(this);
  {
    // Reserves room for '#' and six of the widest hex digit, so the label keeps its width as the
    // colour changes, even in a proportional font.
    QFontMetrics fm(hex_label->font());
    int widest = 0;
    for (QChar c : QStringLiteral("0123456789ABCDEF")) widest = std::max(widest, fm.horizontalAdvance(c));
    hex_label->setFixedWidth(fm.horizontalAdvance(QLatin1Char('#')) + 6 * widest + 2);
  }

  pick_button = new QToolButton(this);
  pick_button->setIcon(native_color_dropper_icon(16, palette().color(QPalette::ButtonText)));
  pick_button->setIconSize(QSize(16, 16));
  pick_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  pick_button->setCheckable(true);
  pick_button->setFocusPolicy(Qt::NoFocus);
  pick_button->setFixedHeight(28);
  {
    QFontMetrics fm(pick_button->font());
    // Sized for the longer of the two texts that set_waiting swaps, so the button does not change
    // width when a pick starts or ends; the 30 added pixels leave room beside the text for the
    // icon.
    int w = std::max(fm.horizontalAdvance(tr_text("Click picture...")), fm.horizontalAdvance(tr_text("Pick")));
    pick_button->setFixedWidth(w + 30);
  }
  QObject::connect(pick_button, &QToolButton::clicked, this, [this] { pick_clicked(); });

  layout->addWidget(caption);
  layout->addWidget(swatch);
  layout->addWidget(hex_label);
  layout->addStretch(1);
  layout->addWidget(pick_button);

  // These two calls fill in the button text, swatch and hex label, so they must come after the
  // child widgets are created.
  set_waiting(false);
  show_color(0, 0, 0);
}

KeyColorRow::~KeyColorRow() {
  // A pick is not owned by the row, so it has to be cancelled here. The child widgets still exist
  // at this point, should the cancel call back into the row.
  if (waiting) {
    waiting = false;
    native_color_cancel_pick();
  }
}

void KeyColorRow::show_color(double r, double g, double b) {
  // The values are kept unclamped; only the swatch and the text are limited to 0..1. A red of 1.2
  // shows as FF but stays 1.2 in rgb, and 0.5 gives 127.5, rounded to 128 and shown as 80.
  rgb[0] = r, rgb[1] = g, rgb[2] = b;
  swatch->color = QColor::fromRgbF(unit(r), unit(g), unit(b), 1.0);
  swatch->update();
  hex_label->setText(QString::asprintf("#%02X%02X%02X", (int)std::lround(unit(r) * 255),
                                       (int)std::lround(unit(g) * 255),
                                       (int)std::lround(unit(b) * 255)));
  // An open dialog follows the owner's colour, but only on a real difference: a colour that the
  // dialog itself reported and that returns through the owner's refresh matches within 1e-6 and
  // does not rebase it.
  if (NativeColorPicker* dialog = picker.data()) {
    double pr, pg, pb, pa;
    dialog->get_color(pr, pg, pb, pa);
    if (std::fabs(pr - r) > 1e-6 || std::fabs(pg - g) > 1e-6 || std::fabs(pb - b) > 1e-6)
      dialog->rebase(r, g, b, 1);
  }
}

// Only shows the state; starting and cancelling the pick is left to the callers. setChecked does
// not emit clicked, so this cannot re-enter pick_clicked.
void KeyColorRow::set_waiting(bool w) {
  waiting = w;
  pick_button->setChecked(w);
  if (w) {
    pick_button->setText(tr_text("Click picture..."));
    pick_button->setToolTip(tr_text(
        "Click the picture in the Compositor to take its colour. Escape or a click on this "
        "button cancels."));
  } else {
    pick_button->setText(tr_text("Pick"));
    pick_button->setToolTip(tr_text("Take the colour from the picture: click in the Compositor"));
  }
}

void KeyColorRow::pick_clicked() {
  // The button is checkable, so the click has already flipped its check mark; both paths below end
  // in set_waiting, which makes it agree with the actual state.
  if (waiting) {
    native_color_cancel_pick();
    set_waiting(false);
    return;
  }
  QPointer<KeyColorRow> guard(this);
  bool started = native_color_start_pick(
      pick_button,
      [guard](double r, double g, double b) {
        if (!guard) return;
        // The row shows the picked colour before reporting it, so an owner that reads rgb in its
        // callback finds the new values.
        guard->show_color(r, g, b);
        if (auto report = guard->on_color) report(r, g, b, 0);
      },
      [guard] {
        if (!guard) return;
        guard->set_waiting(false);
      });
  // When the pick could not start, this removes the check mark that the click had set.
  set_waiting(started);
}

void KeyColorRow::open_picker() {
  if (NativeColorPicker* open = picker.data()) {
    open->raise();
    open->activateWindow();
    return;
  }
  // Armed again for each dialog that is opened, so three changes from one dialog are reported with
  // origins 1, 2, 2, and the next dialog begins with 1 again.
  first_change = 1;
  auto* dialog = new NativeColorPicker(title, false, this);
  picker = dialog;
  dialog->start(rgb[0], rgb[1], rgb[2], 1);
  dialog->set_default_color(default_rgb[0], default_rgb[1], default_rgb[2], 1);
  QPointer<KeyColorRow> guard(this);
  dialog->on_color = [guard](double r, double g, double b, double) {
    if (!guard) return;
    // Only the stored colour changes here; the swatch and the hex text follow when the owner calls
    // show_color.
    guard->rgb[0] = r, guard->rgb[1] = g, guard->rgb[2] = b;
    int origin = guard->first_change ? 1 : 2;
    guard->first_change = 0;
    if (auto report = guard->on_color) report(r, g, b, origin);
  };
  QPointer<NativeColorPicker> dialog_guard(dialog);
  dialog->on_finished = [guard, dialog_guard](bool) {
    // deleteLater rather than delete, because the function running here is itself a member of the
    // dialog. If the row has gone, there is nothing to do: the dialog was its child.
    if (guard && dialog_guard) dialog_guard->deleteLater();
  };
  dialog->show();
  dialog->raise();
}

// -- keyframe row --------------------------------------------------------------------------------

namespace {
// The chain from the client to its effect on a track, and the playhead in the
// track's units.
struct Placement {
  // Borrowed pointers, looked up anew for each refresh or click. None is kept between calls, since
  // the edit list may change in the meantime.
  PluginServer* server = nullptr;
  MWindow* mwindow = nullptr;
  Plugin* plugin = nullptr;
  Track* track = nullptr;
  int64 p = 0;
};

// Only a true result guarantees that the pointers are set; on false the placement may be partly
// filled and must not be used. Without a local session the playhead counts as 0.
bool locate(PluginClient* client, Placement& at) {
  at = Placement();
  if (!client || !client->server) return false;
  at.server = client->server;
  at.mwindow = at.server->mwindow;
  if (!at.mwindow || !at.mwindow->edl || !at.mwindow->edl->tracks) return false;
  at.plugin = at.mwindow->edl->tracks->plugin_exists(at.server->plugin_id);
  if (!at.plugin || !at.plugin->track || !at.plugin->keyframes) return false;
  at.track = at.plugin->track;
  LocalSession* session = at.mwindow->edl->local_session;
  at.p = at.track->to_units(session ? session->get_selectionstart(1) : 0.0);
  return true;
}

// The end is exclusive: an effect that starts at 100 with length 50 covers 100 to 149, and a
// playhead at 150 is outside. Call it only after locate has succeeded, because it reads the plugin
// unchecked.
bool inside(const Placement& at) {
  return at.plugin->startproject <= at.p && at.p < at.plugin->startproject + at.plugin->length;
}
}  // namespace

static QToolButton* row_button(KeyframeRow* row, int symbol, const QString& tip) {
  auto* button = new QToolButton(row);
  button->setIcon(symbol_icon(symbol, row->palette().color(QPalette::ButtonText)));
  button->setIconSize(QSize(16, 16));
  button->setFixedSize(30, 28);
  button->setFocusPolicy(Qt::NoFocus);
  button->setToolTip(tip);
  return button;
}

KeyframeRow::KeyframeRow(PluginClient* client, QWidget* parent, const char* log_env,
                         const char* log_prefix)
    : QWidget(parent), client(client), log_env(log_env), log_prefix(log_prefix) {
  setFixedHeight(28);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  prev_button = row_button(this, SYMBOL_PREVIOUS, tr_text("Previous keyframe"));
  // The tooltip stays empty here because it depends on the playhead; refresh sets it along with
  // the icon, the status text and the enabled states.
  mark_button = row_button(this, SYMBOL_KEYFRAME, QString());
  next_button = row_button(this, SYMBOL_NEXT, tr_text("Next keyframe"));
  status = new QLabel(this);
  layout->addWidget(prev_button);
  layout->addWidget(mark_button);
  layout->addWidget(next_button);
  layout->addWidget(status, 1);
  QObject::connect(prev_button, &QToolButton::clicked, this, [this] { prev_clicked(); });
  QObject::connect(mark_button, &QToolButton::clicked, this, [this] { mark_clicked(); });
  QObject::connect(next_button, &QToolButton::clicked, this, [this] { next_clicked(); });
}

KeyframeRow::~KeyframeRow() {}

void KeyframeRow::refresh() {
  Placement at;
  const bool found = locate(client, at);
  bool in = false, any_before = false, any_after = false;
  int n = 0, before = 0, k = 0;
  if (found) {
    in = inside(at);
    // One pass counts the keyframes before the playhead and notes one exactly on it. With
    // keyframes at 0, 40 and 90, a playhead at 60 gives before = 2 and k = 0, hence "Between
    // keyframes 2 and 3"; at 40 it gives k = 2, hence "Keyframe 2 of 3". The numbers make sense
    // only if the list is in ascending order of position.
    n = at.plugin->keyframes->total();
    for (int i = 0; i < n; i++) {
      int64 position = at.plugin->keyframes->get(i)->position;
      if (position < at.p) before++, any_before = true;
      else if (position > at.p) any_after = true;
      else k = i + 1;
    }
  }
  QString text;
  if (!found || n == 0) {
    text = tr_text("No keyframes");
    any_before = any_after = false;
    k = 0;
  } else if (k > 0) {
    text = tr_text("Keyframe %1 of %2").arg(k).arg(n);
  } else if (!any_before) {
    text = tr_text("Before keyframe 1 of %1").arg(n);
  } else if (!any_after) {
    text = tr_text("After keyframe %1").arg(before);
  } else {
    text = tr_text("Between keyframes %1 and %2").arg(before).arg(before + 1);
  }
  status->setText(text);
  status->setEnabled(k > 0);
  prev_button->setEnabled(any_before);
  next_button->setEnabled(any_after);
  if (k > 0) mark_button->setIcon(symbol_icon(SYMBOL_KEYFRAME_HERE, QColor(224, 176, 48)));
  else mark_button->setIcon(symbol_icon(SYMBOL_KEYFRAME, mark_button->palette().color(QPalette::ButtonText)));
  // Enabled under the same conditions that mark_clicked checks before it inserts: inside the
  // effect and not already on a keyframe.
  mark_button->setEnabled(k == 0 && in);
  if (k > 0) mark_button->setToolTip(tr_text("There is a keyframe at the playhead"));
  else if (in) mark_button->setToolTip(tr_text("Set a keyframe at the playhead"));
  else mark_button->setToolTip(tr_text("The playhead is outside the effect"));

  if (log_env && getenv(log_env)) {
    const QString line = QStringLiteral("%1|mark=%2|prev=%3|next=%4")
                             .arg(text, k > 0 ? QStringLiteral("on") : (in ? QStringLiteral("off") : QStringLiteral("outside")))
                             .arg(any_before ? 1 : 0)
                             .arg(any_after ? 1 : 0);
    // Refreshes come often, so a line is written only when it differs from the last one logged.
    if (line != last_log) {
      last_log = line;
      fprintf(stderr, "%s: keyframe-row: %s\n", log_prefix ? log_prefix : "",
              line.toUtf8().constData());
    }
  }
}

void KeyframeRow::prev_clicked() {
  Placement at;
  if (!locate(client, at)) return;
  KeyFrame* target = nullptr;
  // Runs through the whole list and keeps the last match, which in ascending order is the nearest
  // keyframe before the playhead: with 0, 40 and 90 and a playhead at 60, that is 40.
  for (int i = 0; i < at.plugin->keyframes->total(); i++) {
    KeyFrame* keyframe = at.plugin->keyframes->get(i);
    if (keyframe->position < at.p) target = keyframe;
  }
  if (!target) return;
  // Keyframe positions are in the track's units, the reverse of the to_units conversion in locate,
  // so they are converted back before the playhead is moved.
  at.mwindow->select_point(at.track->from_units(target->position));
  refresh();
}

void KeyframeRow::next_clicked() {
  Placement at;
  if (!locate(client, at)) return;
  for (int i = 0; i < at.plugin->keyframes->total(); i++) {
    KeyFrame* keyframe = at.plugin->keyframes->get(i);
    // The strict comparison skips a keyframe under the playhead; otherwise repeated clicks would
    // stay on it. The first match is the nearest one, so the loop can stop there.
    if (keyframe->position > at.p) {
      at.mwindow->select_point(at.track->from_units(keyframe->position));
      refresh();
      return;
    }
  }
}

void KeyframeRow::mark_clicked() {
  Placement at;
  if (!locate(client, at) || !inside(at)) return;
  // Checked again here because the playhead or the list may have changed since refresh last set
  // the button; a second keyframe at the same position is not wanted.
  for (int i = 0; i < at.plugin->keyframes->total(); i++)
    if (at.plugin->keyframes->get(i)->position == at.p) return;
  // Opens the undo step before the list is touched, so that undoing takes the new keyframe out
  // again.
  at.mwindow->undo->update_undo_before(_("keyframe"), nullptr, 1000);
  KeyFrame* keyframe = at.plugin->keyframes->insert_auto(at.p, nullptr);
  // Stores the client's present settings in the new keyframe. If none was inserted, the save is
  // skipped but the undo step is still closed.
  if (keyframe) client->save_data(keyframe);
  at.mwindow->undo->update_undo_after(_("keyframe"), 2, 1);
  at.server->sync_parameters();
  refresh();
}

}  // namespace pk
