// The Qt side of the compositor canvas that native panels grab: the pointer
// shape a holder sets and a picture of the canvas with the holder's overlay.
#pragma once

#include "nrv_api.h"

#include <QColor>
#include <QImage>

class CWindowGUI;

// The canvas (canvas_w x canvas_h of the compositor window) filled with
// background, with the overlay of the grab holding it painted over it
// (NativeGrab::on_paint, on an active painter of the picture).  Without a
// holder, or one without a paint callback, the picture is the background
// only; without a compositor it is a null image.
NRV_API QImage native_canvas_image(CWindowGUI* gui, const QColor& background = Qt::black);
