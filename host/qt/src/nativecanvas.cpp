#include "nativecanvas.h"
#include "nativegrab.h"

#include <QCursor>
#include <QPainter>

#include <algorithm>

void NativeGrab::set_cursor(const QCursor& cursor) {
  cursor_shape = (int)cursor.shape();
  cursor_sets++;
}

QImage native_canvas_image(CWindowGUI* gui, const QColor& background) {
  if (!gui) return QImage();
  // A canvas size that is no size still gives a picture to paint on.
  QImage image(std::clamp(gui->canvas_w, 1, 16384), std::clamp(gui->canvas_h, 1, 16384),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  NativeGrab* holder = gui->get_grab();
  if (holder && holder->on_paint) {
    QPainter painter(&image);
    holder->on_paint(painter);
  }
  return image;
}
