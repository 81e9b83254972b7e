// Frames as views of other memory, and drawing on them (vframe.h).
#include "colormodels.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>

VFrame::VFrame(unsigned char* d, int, long y_offset, long u_offset, long v_offset, int nw, int nh,
               int model, long bpl) {
  reuse(d, nw, nh, model, bpl);
  if (KT_CModels::is_planar(model) && d && (y_offset || u_offset || v_offset)) {
    planes[0] = d + y_offset;
    planes[1] = d + u_offset;
    planes[2] = d + v_offset;
    for (int y = 0; y < h; y++) rows[y] = planes[0] + (long)y * w * 4;
  }
}

void VFrame::set_pixel_color(int rgb, int alpha) {
  pen_rgb = rgb & 0xffffff;
  pen_alpha = std::clamp(alpha, 0, 255);
}

void VFrame::set_stiple(int n) { stiple = n > 0 ? n : 0; }

void VFrame::draw_pixel(int x, int y) {
  if (x < 0 || y < 0 || x >= w || y >= h || !data) return;
  const PixelRGBA pen{((pen_rgb >> 16) & 0xff) / 255.0f, ((pen_rgb >> 8) & 0xff) / 255.0f,
                      (pen_rgb & 0xff) / 255.0f, pen_alpha / 255.0f};
  cmodel_dispatch<ModelSet::All>(color_model, [&](auto m) {
    using M = decltype(m);
    auto* row = (typename M::type*)rows[y];
    store_rgba<M>(row + (long)x * M::components, pen);
  });
}

void VFrame::draw_pixel(int x, int y, double opacity) {
  if (x < 0 || y < 0 || x >= w || y >= h || !data) return;
  const double o = opacity != opacity ? 0.0 : std::clamp(opacity, 0.0, 1.0);
  if (o >= 1) {
    draw_pixel(x, y);
    return;
  }
  if (o <= 0) return;
  const float pen[4] = {((pen_rgb >> 16) & 0xff) / 255.0f, ((pen_rgb >> 8) & 0xff) / 255.0f,
                        (pen_rgb & 0xff) / 255.0f, pen_alpha / 255.0f};
  cmodel_dispatch<ModelSet::All>(color_model, [&](auto m) {
    using M = decltype(m);
    auto* pixel = (typename M::type*)rows[y] + (long)x * M::components;
    PixelRGBA was = load_rgba<M>(pixel);
    const float k = (float)o;
    was.r += (pen[0] - was.r) * k;
    was.g += (pen[1] - was.g) * k;
    was.b += (pen[2] - was.b) * k;
    was.a += (pen[3] - was.a) * k;
    store_rgba<M>(pixel, was);
  });
}

void VFrame::draw_arrow(int x1, int y1, int x2, int y2, int head_size) {
  draw_line((float)x1, (float)y1, (float)x2, (float)y2);
  const double dx = (double)x2 - x1, dy = (double)y2 - y1;
  const double length = std::hypot(dx, dy);
  if (!(length > 0) || head_size <= 0) return;
  // The unit vector from the tip back along the shaft, turned 30 degrees
  // each way.
  const double ux = -dx / length, uy = -dy / length;
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  for (int side : {-1, 1}) {
    const double hx = ux * c - side * uy * s, hy = side * ux * s + uy * c;
    draw_line((float)x2, (float)y2, (float)(x2 + hx * head_size), (float)(y2 + hy * head_size));
  }
}

void VFrame::draw_line(float x1, float y1, float x2, float y2) {
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
  const double dx = (double)x2 - x1, dy = (double)y2 - y1;
  if (std::fabs(dx) < 0.5 && std::fabs(dy) < 0.5) {
    const double x = std::round(x1), y = std::round(y1);
    if (x >= 0 && x < w && y >= 0 && y < h) draw_pixel((int)x, (int)y);
    return;
  }
  // One point per pixel along the longer axis, the other axis rounded;
  // only the pixels of the frame are visited, so far ends cost nothing.
  const bool along_x = std::fabs(dx) >= std::fabs(dy);
  const double a1 = along_x ? x1 : y1, a2 = along_x ? x2 : y2;
  const double b1 = along_x ? y1 : x1;
  const double slope = along_x ? dy / dx : dx / dy;
  const int major = along_x ? w : h, minor = along_x ? h : w;
  const double first = std::round(a1);
  const double lo = std::max(std::round(std::min(a1, a2)), 0.0);
  const double hi = std::min(std::round(std::max(a1, a2)), major - 1.0);
  if (lo > hi) return;
  for (int a = (int)lo; a <= (int)hi; a++) {
    if (stiple > 0 && std::fmod(std::floor(std::fabs(a - first) / stiple), 2.0) != 0) continue;
    const double b = std::round(b1 + (a - a1) * slope);
    if (!(b >= 0 && b < minor)) continue;
    if (along_x) draw_pixel(a, (int)b);
    else draw_pixel((int)b, a);
  }
}

void VFrame::draw_oval(float x1, float y1, float x2, float y2) {
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
  const double cx = ((double)x1 + x2) / 2, cy = ((double)y1 + y2) / 2;
  const double rx = std::fabs((double)x2 - x1) / 2, ry = std::fabs((double)y2 - y1) / 2;
  if (rx < 0.5 || ry < 0.5) {
    // A box without width or height is a line.
    draw_line(x1, y1, x2, y2);
    return;
  }
  // Every column of the box gets the two points of the outline above and
  // below the centre, every row the two left and right of it, so the
  // outline has no gaps; only the frame's columns and rows are visited.
  const double col_lo = std::max(std::ceil(cx - rx), 0.0);
  const double col_hi = std::min(std::floor(cx + rx), w - 1.0);
  for (double x = col_lo; x <= col_hi; x++) {
    const double t = (x - cx) / rx;
    const double d = ry * std::sqrt(std::max(0.0, 1 - t * t));
    for (double y : {std::round(cy - d), std::round(cy + d)})
      if (y >= 0 && y < h) draw_pixel((int)x, (int)y);
  }
  const double row_lo = std::max(std::ceil(cy - ry), 0.0);
  const double row_hi = std::min(std::floor(cy + ry), h - 1.0);
  for (double y = row_lo; y <= row_hi; y++) {
    const double t = (y - cy) / ry;
    const double d = rx * std::sqrt(std::max(0.0, 1 - t * t));
    for (double x : {std::round(cx - d), std::round(cx + d)})
      if (x >= 0 && x < w) draw_pixel((int)x, (int)y);
  }
}

void VFrame::draw_smooth(int x1, int y1, int x2, int y2, int x3, int y3) {
  // Sixteen chords of the curve, each end on the curve; far ends cost
  // nothing beyond the frame (draw_line visits the frame's pixels only).
  const int steps = 16;
  double px = x1, py = y1;
  for (int i = 1; i <= steps; i++) {
    const double t = (double)i / steps, u = 1 - t;
    const double qx = u * u * x1 + 2 * u * t * x2 + t * t * x3;
    const double qy = u * u * y1 + 2 * u * t * y2 + t * t * y3;
    draw_line((float)px, (float)py, (float)qx, (float)qy);
    px = qx, py = qy;
  }
}

void VFrame::draw_x(int x, int y, int s) {
  const int r = s / 2;
  draw_line((float)x - r, (float)y - r, (float)x + r, (float)y + r);
  draw_line((float)x + r, (float)y - r, (float)x - r, (float)y + r);
}

void VFrame::draw_t(int x, int y, int s) {
  const int r = s / 2;
  draw_line((float)x - r, (float)y - r, (float)x + r, (float)y - r);
  draw_line((float)x, (float)y - r, (float)x, (float)y + r);
}
