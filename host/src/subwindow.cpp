/*
 * Draws into an in-memory array of colours and logs drawing operations beside it, so that both the
 * resulting pixels and the requests behind them can be read back. Lines, boxes, discs, frames and
 * pixmaps reach the array through plot(), which clips and applies the current colour and the
 * inverse mode, while clear_box() and copy_area() write to it directly. The log keeps coordinates
 * as they were asked for, before clipping. The user_ methods play the part of the pointer: they
 * set the event state, call the matching handler and return its result.
 */
#include "subwindow.h"

#include "colormodels.h"
#include "saturate.h"
#include "vframe.h"

#include <cmath>

#include <algorithm>
#include <cstdlib>

// A negative bg_color selects the default background from KT_Resources. Negative sizes count as 0
// and give an empty pixel array.
KT_SubWindow::KT_SubWindow(int x, int y, int w, int h, int bg_color)
    : KT_WindowBase(x, y, w, h),
      bg_color(bg_color >= 0 ? bg_color : KT_Resources::get()->bg_color) {
  color = KT_Resources::get()->default_text_color;
  pixels.assign((size_t)std::max(w, 0) * std::max(h, 0), this->bg_color);
}

// The top window must not go on pointing to a destroyed subwindow as its active one.
KT_SubWindow::~KT_SubWindow() {
  KT_Window* window = get_top_window();
  if (window && window->get_active_subwindow() == this) window->set_active_subwindow(nullptr);
}

void KT_SubWindow::record(KT_DrawOp::Kind kind, int x1, int y1, int x2, int y2, int c) {
  // The log is cut only once it holds twice the limit, and then down to its newest drawing_limit
  // entries, so erasing is rare. With a limit of 1000, the call that finds 2000 entries drops the
  // oldest 1000 and adds its own, leaving 1001. A limit of 0 turns the cutting off.
  if (drawing.size() >= 2 * drawing_limit && drawing_limit > 0)
    drawing.erase(drawing.begin(), drawing.end() - (long)drawing_limit);
  KT_DrawOp op{kind, x1, y1, x2, y2, c, 1, 0, {}};
  // Only lines carry the current width and dashes; other kinds keep the 1 and 0 set above.
  if (kind == KT_DrawOp::LINE) op.line_width = line_width, op.dashes = line_dashes;
  drawing.push_back(op);
}

void KT_SubWindow::plot(int px, int py) {
  if (px < 0 || py < 0 || px >= w || py >= h) return;
  int& p = pixels[(size_t)py * w + px];
  const int c = color & 0xffffff;
  // Inverse mode XORs the colour into the pixel, so plotting the same point twice with one colour
  // brings its 24 bits back.
  p = inverse ? (p ^ c) & 0xffffff : c;
}

void KT_SubWindow::raster_line(int x1, int y1, int x2, int y2) {
  // An end far outside the area is first brought along the line to the edge
  // of a wide margin round it, so that no line costs more than the area's
  // size however far it reaches (nearer lines are drawn as they are).
  const double margin = 65536;
  const double lo_x = -margin, hi_x = w + margin, lo_y = -margin, hi_y = h + margin;
  if (x1 < lo_x || x1 > hi_x || x2 < lo_x || x2 > hi_x || y1 < lo_y || y1 > hi_y || y2 < lo_y ||
      y2 > hi_y) {
    // Liang-Barsky on the margin's rectangle.
    const double fx = x1, fy = y1, ddx = (double)x2 - x1, ddy = (double)y2 - y1;
    double t0 = 0, t1 = 1;
    // One entry for each edge, left, right, top and bottom: the point at parameter t is on the
    // inner side where p * t <= q. A negative p means the line enters across that edge and raises
    // t0; a positive p means it leaves and lowers t1.
    const double p[4] = {-ddx, ddx, -ddy, ddy};
    const double q[4] = {fx - lo_x, hi_x - fx, fy - lo_y, hi_y - fy};
    for (int i = 0; i < 4; i++) {
      // A line parallel to this edge is either wholly outside it or not limited by it.
      if (p[i] == 0) {
        if (q[i] < 0) return;
        continue;
      }
      const double t = q[i] / p[i];
      if (p[i] < 0) t0 = std::max(t0, t);
      else t1 = std::min(t1, t);
    }
    if (t0 > t1) return;
    // Both ends come from the saved start fx, fy, so overwriting x2 and y2 first does no harm. In
    // an area 100 wide, a line from (0,0) to (1000000,0) gets t1 = 0.065636 and ends at x = 65636.
    x2 = (int)std::lround(fx + t1 * ddx), y2 = (int)std::lround(fy + t1 * ddy);
    x1 = (int)std::lround(fx + t0 * ddx), y1 = (int)std::lround(fy + t0 * ddy);
  }
  // Each pixel of the line once, so that an inverse line undoes exactly.
  int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  // Bresenham's error term: dy is kept negative, so one sum serves both axes and a single step can
  // move along x, y or both.
  int err = dx + dy;
  int px = x1, py = y1;
  for (int n = 0;; n++) {
    // n counts the points along the line. With line_dashes 4, points 0 to 3 are drawn, 4 to 7
    // skipped, and so on. Each drawn point is a square of line_width pixels reaching right and
    // down from it.
    if (!line_dashes || (n / line_dashes) % 2 == 0)
      for (int j = 0; j < line_width; j++)
        for (int i = 0; i < line_width; i++) plot(px + i, py + j);
    if (px == x2 && py == y2) break;
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, px += sx;
    if (e2 <= dx) err += dx, py += sy;
  }
}

void KT_SubWindow::draw_line(int x1, int y1, int x2, int y2) {
  record(KT_DrawOp::LINE, x1, y1, x2, y2, color);
  raster_line(x1, y1, x2, y2);
}

void KT_SubWindow::draw_box(int bx, int by, int bw, int bh) {
  if (bw <= 0 || bh <= 0) return;
  record(KT_DrawOp::BOX, bx, by, bw, bh, color);
  for (int yy = std::max(by, 0); yy < std::min(by + bh, h); yy++)
    for (int xx = std::max(bx, 0); xx < std::min(bx + bw, w); xx++) plot(xx, yy);
}

void KT_SubWindow::draw_rectangle(int bx, int by, int bw, int bh) {
  // An empty rectangle is still logged, whereas draw_box() returns before logging one.
  record(KT_DrawOp::RECTANGLE, bx, by, bw, bh, color);
  if (bw <= 0 || bh <= 0) return;
  const int saved = line_width, saved_dashes = line_dashes;
  // The outline is one pixel wide and solid whatever the line settings are, so these are set aside
  // and put back at the end. It uses raster_line() because draw_line() would add four LINE entries
  // to the log.
  line_width = 1;
  line_dashes = 0;
  raster_line(bx, by, bx + bw - 1, by);
  raster_line(bx, by + bh - 1, bx + bw - 1, by + bh - 1);
  // The sides leave out the corner rows, which the lines above have drawn; in inverse mode a
  // second pass would undo the corners. For by = 10 and bh = 5 the sides cover rows 11 to 13.
  if (bh > 2) {
    raster_line(bx, by + 1, bx, by + bh - 2);
    raster_line(bx + bw - 1, by + 1, bx + bw - 1, by + bh - 2);
  }
  line_width = saved;
  line_dashes = saved_dashes;
}

void KT_SubWindow::draw_pixel(int px, int py) {
  record(KT_DrawOp::PIXEL, px, py, 0, 0, color);
  plot(px, py);
}

void KT_SubWindow::clear_box(int bx, int by, int bw, int bh) {
  // Clearing the whole area hides all earlier drawing, so the log starts afresh with this clear as
  // its first entry.
  if (bx <= 0 && by <= 0 && bx + bw >= w && by + bh >= h) drawing.clear();
  record(KT_DrawOp::CLEAR, bx, by, bw, bh, bg_color);
  for (int yy = std::max(by, 0); yy < std::min(by + bh, h); yy++)
    for (int xx = std::max(bx, 0); xx < std::min(bx + bw, w); xx++)
      pixels[(size_t)yy * w + xx] = bg_color;
}

// Text is logged with its string but changes no pixel; a null text is logged as an empty one.
void KT_SubWindow::draw_text(int tx, int ty, const char* text) {
  KT_DrawOp op{KT_DrawOp::TEXT, tx, ty, 0, 0, color, 1, 0, {}};
  op.text = text ? text : "";
  drawing.push_back(op);
}

void KT_SubWindow::flash(int flush) {
  flashes_shown++;
  if (flush) flushes++;
}

void KT_SubWindow::flash(int, int, int, int, int flush) { flash(flush); }

void KT_SubWindow::draw_vframe(VFrame* image, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
                               int sh, KT_Pixmap* pixmap) {
  KT_WindowBase::draw_vframe(image, dx, dy, dw, dh, sx, sy, sw, sh, pixmap);
  if (!image) return;
  const int iw = image->get_w(), ih = image->get_h();
  // A negative source size means the rest of the image from sx or sy, and a negative destination
  // size means the source size, so the source must be settled first. With an image 100 wide, sx =
  // 20 and both widths -1, both become 80.
  if (sw < 0) sw = iw - sx;
  if (sh < 0) sh = ih - sy;
  if (dw < 0) dw = sw;
  if (dh < 0) dh = sh;
  record(KT_DrawOp::VFRAME, dx, dy, dw, dh, color);
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // plot() takes its colour from the member, so each image pixel is put there in turn and the
  // caller's colour is restored afterwards.
  const int saved = color;
  cmodel_dispatch<ModelSet::All>(image->get_color_model(), [&](auto m) {
    using M = decltype(m);
    // Only the destination pixels inside the area are visited.
    const int x0 = std::max(dx, 0), y0 = std::max(dy, 0);
    const long long x1 = std::min<long long>((long long)dx + dw, w), y1 = std::min<long long>((long long)dy + dh, h);
    for (int y = y0; y < y1; y++) {
      // Nearest-row scaling in whole numbers: 50 source rows over 100 destination rows use each
      // source row twice. Positions that fall outside the image are skipped and leave the area as
      // it was.
      const long long src_y = sy + (long long)(y - dy) * sh / dh;
      if (src_y < 0 || src_y >= ih) continue;
      const auto* row = reinterpret_cast<const typename M::type*>(image->get_rows()[src_y]);
      for (int x = x0; x < x1; x++) {
        const long long src_x = sx + (long long)(x - dx) * sw / dw;
        if (src_x < 0 || src_x >= iw) continue;
        const PixelRGBA p = load_rgba<M>(row + src_x * M::components);
        color = (unit_to_component(p.r, 255) << 16) | (unit_to_component(p.g, 255) << 8) |
                unit_to_component(p.b, 255);
        plot(x, y);
      }
    }
  });
  color = saved;
}

std::vector<KT_DrawOp> KT_SubWindow::get_drawing(KT_DrawOp::Kind which) const {
  std::vector<KT_DrawOp> out;
  for (const auto& op : drawing)
    if (op.kind == which) out.push_back(op);
  return out;
}

int KT_SubWindow::reposition_window(int nx, int ny, int nw, int nh) {
  const int ow = w, oh = h;
  KT_WindowBase::reposition_window(nx, ny, nw, nh);
  // Negative sizes must become 0 before the cast to size_t below, which would turn them into huge
  // ones.
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  // A plain move keeps the picture and the log; a new size discards both, since the array is laid
  // out by width.
  if (w != ow || h != oh) {
    pixels.assign((size_t)w * h, bg_color);
    drawing.clear();
  }
  return 0;
}

void KT_SubWindow::copy_area(int x1, int y1, int x2, int y2, int cw, int ch) {
  if (cw <= 0 || ch <= 0) return;
  // Reading from a copy keeps overlapping areas right in whatever direction they move. Pixels
  // whose source or target lies outside are skipped, and the copy is not logged.
  const std::vector<int> copy(pixels);
  for (int j = 0; j < ch; j++) {
    for (int i = 0; i < cw; i++) {
      const int sx = x1 + i, sy = y1 + j, dx = x2 + i, dy = y2 + j;
      if (sx < 0 || sy < 0 || sx >= w || sy >= h || dx < 0 || dy < 0 || dx >= w || dy >= h)
        continue;
      pixels[(size_t)dy * w + dx] = copy[(size_t)sy * w + sx];
    }
  }
}

int KT_SubWindow::get_pixel(int px, int py) const {
  // -1 marks a point outside the area; plotted colours lie between 0 and 0xffffff.
  if (px < 0 || py < 0 || px >= w || py >= h) return -1;
  return pixels[(size_t)py * w + px];
}

int KT_SubWindow::count_in_column(int px, int c) const {
  int n = 0;
  for (int yy = 0; yy < h; yy++) n += get_pixel(px, yy) == c;
  return n;
}

void KT_SubWindow::set_cursor(int c, int, int) { cursor = c; }

int KT_SubWindow::cursor_inside() const {
  return cursor_x >= 0 && cursor_y >= 0 && cursor_x < w && cursor_y < h;
}

namespace {
// The modifier keys of one pointer event, given back when it is handled.
class HeldKeys {
 public:
  explicit HeldKeys(int modifiers) : before(KT_WindowBase::get_modifiers()) {
    // Modifiers of 0 leave the current ones in force; the destructor puts the earlier value back
    // either way.
    if (modifiers) KT_WindowBase::set_modifiers(modifiers);
  }
  ~HeldKeys() { KT_WindowBase::set_modifiers(before); }

 private:
  int before;
};
}  // namespace

int KT_SubWindow::user_press(int px, int py, int b, int shift_held, int modifiers) {
  // Declared before `keys`, so it is destroyed after it: the modifiers are put back while `held`
  // still exists.
  EventLock held(this);
  HeldKeys keys(modifiers);
  // event_win is 1 only while the handler runs. `button` stays set after a press, so motion
  // handlers called before the release still see it.
  cursor_x = px, cursor_y = py, button = b, event_win = 1, shift = shift_held || held_shift;
  int r = button_press_event();
  event_win = 0, shift = held_shift;
  return r;
}

int KT_SubWindow::user_motion(int px, int py, int shift_held, int modifiers) {
  EventLock held(this);
  HeldKeys keys(modifiers);
  cursor_x = px, cursor_y = py, event_win = 1, shift = shift_held || held_shift;
  int r = cursor_motion_event();
  event_win = 0, shift = held_shift;
  return r;
}

int KT_SubWindow::user_release(int px, int py, int shift_held, int modifiers) {
  EventLock held(this);
  HeldKeys keys(modifiers);
  cursor_x = px, cursor_y = py, event_win = 1, shift = shift_held || held_shift;
  int r = button_release_event();
  event_win = 0, shift = held_shift;
  // Reset only after the handler, which can thus still tell which button was let go.
  button = 0;
  return r;
}

// -- pixmaps, circles, focus and keys --------------------------------------------------

KT_Pixmap::KT_Pixmap(KT_WindowBase*, VFrame* frame, int) {
  if (!frame) return;
  w = frame->get_w(), h = frame->get_h();
  // -1 marks a transparent pixel, which draw_pixmap() skips.
  pixels.assign((size_t)std::max(w, 0) * std::max(h, 0), -1);
  cmodel_dispatch<ModelSet::All>(frame->get_color_model(), [&](auto m) {
    using M = decltype(m);
    for (int y = 0; y < h; y++) {
      const auto* row = reinterpret_cast<const typename M::type*>(frame->get_rows()[y]);
      for (int x = 0; x < w; x++) {
        const PixelRGBA p = load_rgba<M>(row + x * M::components);
        // Written as a negation so that a NaN alpha also counts as transparent.
        if (!(p.a >= 0.5f)) continue;
        pixels[(size_t)y * w + x] = (unit_to_component(p.r, 255) << 16) |
                                    (unit_to_component(p.g, 255) << 8) |
                                    unit_to_component(p.b, 255);
      }
    }
  });
}

int KT_Pixmap::get_pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= w || y >= h) return -1;
  return pixels[(size_t)y * w + x];
}

void KT_SubWindow::draw_pixmap(KT_Pixmap* pixmap, int px, int py) {
  if (!pixmap) return;
  record(KT_DrawOp::PIXMAP, px, py, pixmap->get_w(), pixmap->get_h(), color);
  // Nothing of it inside: also keeps far positions from overflowing.
  if (px >= w || py >= h || (long long)px + pixmap->get_w() <= 0 ||
      (long long)py + pixmap->get_h() <= 0)
    return;
  const int saved = color;
  for (int y = 0; y < pixmap->get_h(); y++)
    for (int x = 0; x < pixmap->get_w(); x++) {
      const int c = pixmap->get_pixel(x, y);
      if (c < 0) continue;
      color = c;
      plot(px + x, py + y);
    }
  color = saved;
}

void KT_SubWindow::draw_disc(int cx, int cy, int cw, int ch) {
  record(KT_DrawOp::DISC, cx, cy, cw, ch, color);
  if (cw <= 0 || ch <= 0) return;
  // Pixel centres inside the ellipse, rows clipped to the area.
  const double rx = cw / 2.0, ry = ch / 2.0, mx = cx + rx, my = cy + ry;
  const int top = (int)std::max<double>(cy, 0), bottom = (int)std::min<double>((double)cy + ch, h);
  for (int yy = top; yy < bottom; yy++) {
    // Measures the row at its pixel centres. For a 4x4 disc at (0,0), row 0 gives v = -0.75 and
    // half = 1.32, so pixels 1 and 2 are filled; row 1 gives half = 1.94 and fills 0 to 3.
    const double v = (yy + 0.5 - my) / ry;
    if (v * v > 1) continue;
    const double half = rx * std::sqrt(1 - v * v);
    const double left = std::max(std::ceil(mx - half - 0.5), 0.0);
    const double right = std::min(std::floor(mx + half - 0.5), (double)w - 1);
    // Both ends are limited to the area while still doubles, which keeps the cast to int in range.
    for (int xx = (int)std::min(left, (double)w); xx <= right; xx++) plot(xx, yy);
  }
}

void KT_SubWindow::draw_circle(int cx, int cy, int cw, int ch) {
  record(KT_DrawOp::CIRCLE, cx, cy, cw, ch, color);
  if (cw <= 0 || ch <= 0) return;
  const double rx = cw / 2.0, ry = ch / 2.0, mx = cx + rx - 0.5, my = cy + ry - 0.5;
  // So many steps that neighbouring points lie less than half a pixel apart, which leaves no gaps
  // in the outline.
  const int steps = 8 * (cw + ch);
  for (int i = 0; i < steps; i++) {
    const double a = 2 * M_PI * i / steps;
    plot((int)lround(mx + (rx - 0.5) * cos(a)), (int)lround(my + (ry - 0.5) * sin(a)));
  }
}

KT_Window* KT_SubWindow::get_top_window() const {
  // Gives null when the top level is not a KT_Window, so callers check the result.
  return dynamic_cast<KT_Window*>(const_cast<KT_SubWindow*>(this)->get_top_level());
}

int KT_SubWindow::get_keypress() const {
  KT_Window* window = get_top_window();
  return window ? window->get_keypress() : 0;
}

int KT_SubWindow::ctrl_down() const {
  return KT_WindowBase::ctrl_down();
}

int KT_SubWindow::shift_down() const {
  return shift || KT_WindowBase::shift_down() ? 1 : 0;
}

int KT_SubWindow::context_help_check_and_show() {
  KT_Window* window = get_top_window();
  return window ? window->context_help_check_and_show() : 0;
}

int KT_SubWindow::user_enter(int px, int py) {
  cursor_x = px, cursor_y = py, event_win = 1;
  int r = cursor_enter_event();
  event_win = 0;
  return r;
}

int KT_SubWindow::user_leave() {
  // Cleared before the handler runs, so that it already sees the pointer as gone; user_enter()
  // sets it for the length of its handler.
  event_win = 0;
  return cursor_leave_event();
}
