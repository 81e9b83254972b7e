/*
 * Draws an outline that clings to colour edges between the user's control points, and can turn it
 * into a mask. process_buffer() drives it: it loads the keyframed settings, sets the frame members
 * (rows, w, h, color_model and so on) that the helpers read, then has trace() and step() walk from
 * point to point. The walk fills path and marks the same pixels in edge_frame; smooth() thins
 * both, a region fill and feather() make mask_frame, and draw_mask() and draw_edge() apply the
 * results. Outline and mask are kept between frames and rebuilt only on a change. The rest stores
 * points in keyframes, spreads edits over several keyframes, and keeps the panel or window in
 * step.
 */
#include "tracer.h"
#include "tracerpanel.h"
#include "tracerwindow.h"

#include "colormodels.h"
#include "edl.h"
#include "filexml.h"
#include "fillregion.h"
#include "keyframestep.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "saturate.h"

#include <QMetaObject>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

// -- points and configuration ---------------------------------------------------

void TracerPoint::update_parameter(TracerPoint* prev, TracerPoint* cur) {
  // Only a coordinate that differs between prev and cur is taken over, so moving a point in x
  // leaves this point's own y alone. Written as !(a == b), the test also counts NaN as a change.
  if (!(cur->x == prev->x)) x = cur->x;
  if (!(cur->y == prev->y)) y = cur->y;
}

TracerConfig::TracerConfig() : draw(1), fill(0), invert(0), feather(0), radius(1.0f) {
  points.reserve(16);
}

TracerConfig::~TracerConfig() { clear_points(); }

// The config owns its points through raw pointers, so they are deleted before the list is emptied.
// Pointers held from before the call are dead afterwards.
void TracerConfig::clear_points() {
  for (TracerPoint* p : points) delete p;
  points.clear();
}

int TracerConfig::add_point(float x, float y) {
  int index = (int)points.size();
  points.push_back(new TracerPoint(x, y));
  return index;
}

// Later points move down by one index, so a stored index such as the selection has to be adjusted
// by the caller. An index out of range, -1 included, prints a message and leaves the list as it
// was.
void TracerConfig::del_point(int i) {
  if (i < 0 || i >= (int)points.size()) {
    fprintf(stderr, "ArrayList<TYPE>::remove_object_number: number %d out of range %d.\n", i,
            (int)points.size());
    return;
  }
  delete points[i];
  points.erase(points.begin() + i);
}

void TracerConfig::copy_from(TracerConfig& that) {
  // Without this test a self-copy would delete the very points it is about to read.
  if (&that == this) return;
  draw = that.draw;
  fill = that.fill;
  invert = that.invert;
  feather = that.feather;
  radius = that.radius;
  clear_points();
  // Points are copied as new objects, never shared, because each config deletes its own.
  for (TracerPoint* p : that.points) add_point(p->x, p->y);
}

// Returns 1 when nothing visible differs. Points may be off by less than 0.001 in each coordinate:
// x 20 against 20.0005 is equal, against 20.002 it is not. The negated comparisons make a NaN
// count as different.
int TracerConfig::equivalent(TracerConfig& that) {
  if (draw != that.draw || fill != that.fill || feather != that.feather ||
      invert != that.invert)
    return 0;
  if (!(radius == that.radius)) return 0;
  if (points.size() != that.points.size()) return 0;
  for (size_t i = 0; i < points.size(); i++) {
    const double dx = std::fabs((double)points[i]->x - (double)that.points[i]->x);
    const double dy = std::fabs((double)points[i]->y - (double)that.points[i]->y);
    if (!(dx < 0.001) || !(dy < 0.001)) return 0;
  }
  return 1;
}

// Nothing is blended: the settings of prev hold until the next keyframe is reached.
void TracerConfig::interpolate(TracerConfig& prev, TracerConfig&, int64, int64, int64) {
  copy_from(prev);
}

// Only feather is bounded here; radius is held to its range where feather() uses it.
void TracerConfig::limits() { feather = std::clamp(feather, -50, 50); }

void TracerConfig::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("TRACER");
  output.tag.set_property("DRAW", draw);
  output.tag.set_property("FILL", fill);
  output.tag.set_property("FEATHER", feather);
  output.tag.set_property("RADIUS", radius);
  output.tag.set_property("INVERT", invert);
  output.append_tag();
  output.append_newline();
  output.tag.set_title("/TRACER");
  output.append_tag();
  output.append_newline();
  // The tags are numbered from 1, but it is their order in the text that carries the order of the
  // outline.
  for (size_t i = 0; i < points.size(); i++) {
    char title[64];
    snprintf(title, sizeof(title), "POINT_%d", (int)i + 1);
    output.tag.set_title(title);
    output.tag.set_property("X", points[i]->x);
    output.tag.set_property("Y", points[i]->y);
    output.append_tag();
    snprintf(title, sizeof(title), "/POINT_%d", (int)i + 1);
    output.tag.set_title(title);
    output.append_tag();
    output.append_newline();
  }
  output.terminate_string();
}

// Replaces the points but keeps the current value of any setting the keyframe does not mention.
// The number in a point's title is ignored, so a POINT_3 written before POINT_1 becomes the first
// point.
void TracerConfig::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  clear_points();
  while (!input.read_tag()) {
    if (input.tag.title_is("TRACER")) {
      draw = input.tag.get_property("DRAW", draw);
      fill = input.tag.get_property("FILL", fill);
      feather = input.tag.get_property("FEATHER", feather);
      radius = input.tag.get_property("RADIUS", radius);
      invert = input.tag.get_property("INVERT", invert);
      // Feather is bounded as soon as it is read, so stored text cannot bring in a wider one.
      limits();
    } else if (!strncmp(input.tag.get_title(), "POINT_", 6)) {
      float x = input.tag.get_property("X", 0.0f);
      float y = input.tag.get_property("Y", 0.0f);
      add_point(x, y);
    }
  }
}

// Finds where a new point at (cx, cy) belongs: after the start of the nearest segment of the
// closed outline. Only segments on which the foot of the perpendicular falls are considered; if
// there are none, as with zero or one point, the result is 0. On a tie the earlier segment wins.
int tracer_insert_index(const std::vector<TracerPoint*>& pts, float cx, float cy) {
  const int count = (int)pts.size();
  float best = FLT_MAX;
  int best_i = -1;
  for (int i = 0; i < count; i++) {
    const TracerPoint* p0 = pts[i];
    // The last point pairs with the first, so the closing segment counts too and yields index
    // count, which is the end of the list.
    const TracerPoint* p1 = pts[i + 1 < count ? i + 1 : 0];
    const float ex = p1->x - p0->x, ey = p1->y - p0->y;
    const float len2 = ex * ex + ey * ey;
    // Two points at the same place give a segment of no length, which would divide by zero below.
    if (!(len2 != 0)) continue;
    // t runs backwards, 1 at p0 and 0 at p1. For the segment (80,50) to (50,70) and a click at
    // (67,62) it is 670 / 1300, about 0.52, so the foot lies near (65.5, 59.7).
    const float t = ((p1->x - cx) * ex + (p1->y - cy) * ey) / len2;
    // The negated form also drops a NaN t.
    if (!(t >= 0 && t <= 1)) continue;
    const float fx = t * p0->x + (1 - t) * p1->x, fy = t * p0->y + (1 - t) * p1->y;
    const float d = (cx - fx) * (cx - fx) + (cy - fy) * (cy - fy);
    if (d < best) best = d, best_i = i;
  }
  return best_i >= 0 ? best_i + 1 : 0;
}

// -- the client -------------------------------------------------------------------

Tracer::Tracer(PluginServer* server) : PluginVClient(server) {
  path.reserve(16);
  selected = 0;
}

Tracer::~Tracer() {
  delete edge_frame;
  delete mask_frame;
}

PluginClientWindow* Tracer::new_window() { return new TracerWindow(this); }

QWidget* Tracer::create_native_panel(QWidget*) {
  auto* made = new TracerPanel(this);
  panel = made;
  return made;
}

void Tracer::refresh_native_panel() {
  if (!panel) return;
  load_configuration1();
  // Tested again because the panel may have gone while the configuration was loading.
  if (panel) panel->refresh();
}

// Follows the playhead in whichever interface exists; with a panel the classic window is not
// touched. Panel work has to run on the GUI thread, so a call from another thread is queued there.
void Tracer::update_gui() {
  if (panel) {
    if (QtApplication::is_gui_thread()) {
      if (TracerPanel* live = panel.data()) live->follow_playhead();
    } else if (QObject* app = QtApplication::get()) {
      // The queued call carries a guarded pointer, not a plain one: the panel can be destroyed
      // before the call runs, and then it does nothing.
      QPointer<TracerPanel> guard = panel;
      QMetaObject::invokeMethod(
          app,
          [guard] {
            if (TracerPanel* live = guard.data()) live->follow_playhead();
          },
          Qt::QueuedConnection);
    }
    return;
  }
  if (!thread || !thread->window) return;
  auto* window = static_cast<TracerWindow*>(thread->window);
  // The lock covers the load as well as the redraw, so window handlers working under the same lock
  // do not see a half-loaded config.
  window->lock_window("Tracer::update_gui");
  if (load_configuration1()) window->update_gui();
  window->flush();
  window->unlock_window();
}

// Appends a point at the centre of the output, (50, 40) for 100x80, or at (0, 0) without a
// session. It changes only config; storing it in a keyframe is left to the caller.
int Tracer::new_point() {
  EDL* edl = get_edl();
  float x = 0, y = 0;
  if (edl && edl->session) {
    x = edl->session->output_w * 0.5f;
    y = edl->session->output_h * 0.5f;
  }
  return config.add_point(x, y);
}

void Tracer::save_data(KeyFrame* keyframe) { config.save_data(keyframe); }
void Tracer::read_data(KeyFrame* keyframe) { config.read_data(keyframe); }

// Uses config itself as the scratch area for reading both keyframes, so its former state is copied
// first. Returns 1 if the result differs from that state.
int Tracer::load_configuration() {
  KeyFrame* prev = get_prev_keyframe(get_source_position(), 1);
  int64 prev_position = edl_to_local(prev->position);
  TracerConfig old;
  old.copy_from(config);
  read_data(prev);
  TracerConfig prev_config;
  prev_config.copy_from(config);
  KeyFrame* next = get_next_keyframe(get_source_position(), 1);
  if (next) {
    int64 next_position = edl_to_local(next->position);
    read_data(next);
    TracerConfig next_config;
    next_config.copy_from(config);
    int64 current = get_source_position();
    // Both lookups can yield the same position; the span is then made one frame long so that it is
    // not empty.
    if (next_position == prev_position) {
      prev_position = current;
      next_position = current + 1;
    }
    config.interpolate(prev_config, next_config, prev_position, next_position, current);
  } else {
    config.copy_from(prev_config);
  }
  return !config.equivalent(old);
}

// A keyframe exactly at the position is read as it stands and reported as changed without a
// comparison. process_buffer() therefore walks the outline anew on such a frame.
int Tracer::load_configuration1() {
  const int64 position = get_source_position();
  KeyFrame* prev = get_prev_keyframe(position, 1);
  if (prev && prev->position == position) {
    read_data(prev);
    return 1;
  }
  return load_configuration();
}

// Carries an edit, the difference from prev to cur, into a keyframe and leaves the rest of it
// alone. If feather went from 0 to 10, a keyframe with radius 3 gets feather 10 and keeps its 3.
void Tracer::update_parameter(TracerConfig& prev, TracerConfig& cur, KeyFrame* keyframe) {
  TracerConfig kf;
  kf.read_data(keyframe);
  if (prev.draw != cur.draw) kf.draw = cur.draw;
  if (prev.fill != cur.fill) kf.fill = cur.fill;
  if (prev.feather != cur.feather) kf.feather = cur.feather;
  if (prev.invert != cur.invert) kf.invert = cur.invert;
  if (!(prev.radius == cur.radius)) kf.radius = cur.radius;
  // Points are matched by index up to the shortest list; the number of points in the keyframe does
  // not change.
  const size_t n = std::min({prev.points.size(), cur.points.size(), kf.points.size()});
  for (size_t i = 0; i < n; i++) kf.points[i]->update_parameter(prev.points[i], cur.points[i]);
  kf.save_data(keyframe);
}

void Tracer::span_keyframes(KeyFrame* keyframe, int64 start, int64 end) {
  TracerConfig cur;
  cur.read_data(keyframe);
  PluginServer* s = get_server();
  if (!s) return;
  // The keyframe at or before start (the default keyframe when the list has
  // none there), then each later one before end.
  const int total = s->total_keyframes();
  int first = -1;
  // Relies on the keyframes being in order of position, as does the break below. With keyframes at
  // 0, 30 and 60 and a span of 40 to 60, only the one at 30 is edited.
  for (int i = 0; i < total; i++)
    if (s->get_keyframe(i)->position <= start) first = i;
  KeyFrame* k = first >= 0 ? s->get_keyframe(first) : s->get_default_keyframe();
  TracerConfig old;
  // The old state has to be read before the first update rewrites this keyframe; each later one
  // gets the same difference.
  old.read_data(k);
  update_parameter(old, cur, k);
  for (int i = first + 1; i < total; i++) {
    k = s->get_keyframe(i);
    if (k->position >= end) break;
    update_parameter(old, cur, k);
  }
}

// Runs on the instance that holds the interface; data is the rendering instance, which receives
// the drag flag and the selection.
void Tracer::render_gui(void* data) {
  if (!data) return;
  Tracer* render = static_cast<Tracer*>(data);
  if (render == this) return;
  render->drag.store(drag.load());
  render->selected.store(selected.load());
}

int Tracer::is_dragging() {
  // Cleared first, so that the answer is 0 when no other instance fills it in through
  // render_gui(). The same exchange refreshes selected, which draw_points() reads afterwards.
  drag = 0;
  send_render_gui(this);
  return drag;
}

// -- the walk -------------------------------------------------------------------------

namespace {

// A control point's coordinate as a pixel of the frame: truncated, then held
// to [0, last].
int pixel_of(float v, int last) {
  // True only for NaN, which must not reach the integer conversion. The clamp on the next line
  // serves the same end for huge values.
  if (!(v == v)) return 0;
  const double t = std::clamp((double)v, -1.0, (double)last + 1.0);
  return std::clamp((int)t, 0, std::max(last, 0));
}

// Colour distance between two pixels over the first k components.  The
// float models measure on components x 255, so that edge strength and pull
// balance as they do in 8-bit.
inline float colour_distance(const unsigned char* a, const unsigned char* b, int k,
                             bool is_float) {
  float sum = 0;
  if (is_float) {
    for (int c = 0; c < k; c++) {
      float u, v;
      memcpy(&u, a + c * sizeof(float), sizeof(float));
      memcpy(&v, b + c * sizeof(float), sizeof(float));
      const float d = (u - v) * 255.0f;
      sum += d * d;
    }
  } else {
    for (int c = 0; c < k; c++) {
      const float d = (float)a[c] - (float)b[c];
      sum += d * d;
    }
  }
  return std::sqrt(sum);
}

// The order settles ties in step(): a later neighbour must score strictly higher to replace an
// earlier one.
const int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                               {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

}  // namespace

// Walks from point i to point j, both held to the frame: x = 100 in a frame 100 wide starts at
// column 99. The walk can end short of j when step() finds no way on.
void Tracer::trace(int i, int j) {
  TracerPoint* a = config.points[i];
  TracerPoint* b = config.points[j];
  cx = pixel_of(a->x, w1);
  cy = pixel_of(a->y, h1);
  tx = pixel_of(b->x, w1);
  ty = pixel_of(b->y, h1);
  while (step()) {
  }
}

// Records the current pixel, then moves to the best neighbour; returns 0 when the walk is over. A
// neighbour scores by its strongest colour contrast plus a pull towards the target that grows as
// the target nears. Since only unvisited pixels are entered, the walk cannot circle and must end.
int Tracer::step() {
  unsigned char* edge = edge_frame->get_data();
  auto visited = [&](int x, int y) { return edge[(long)y * w + x] != 0; };
  auto dist = [&](int x, int y) {
    const int64_t dx = tx - x, dy = ty - y;
    return dx * dx + dy * dy;
  };
  // A segment may start on a pixel that an earlier one recorded. Skipping it keeps each pixel in
  // path once, which lets smooth() unmark a pixel without checking for a second entry.
  if (!visited(cx, cy)) {
    path.push_back({cx, cy});
    edge[(long)cy * w + cx] = 255;
  }
  const int64_t dp = dist(cx, cy);
  if (dp == 0) return 0;
  const bool is_float = cmodel_in<ModelSet::RgbFloat>(color_model);
  double best = -FLT_MAX;
  int bx = cx, by = cy;
  for (const auto& s : kNeighbours) {
    const int nx = cx + s[0], ny = cy + s[1];
    if (nx < 0 || nx > w1 || ny < 0 || ny > h1) continue;
    if (visited(nx, ny)) continue;
    const int64_t dn = dist(nx, ny);
    // Neighbours farther from the target are refused, equally far ones allowed, so the walk can
    // slide sideways along an edge.
    if (dn > dp) continue;
    float score;
    if (dn == 0) {
      // The target itself beats any edge, and the division by dn below is avoided.
      score = FLT_MAX;
    } else {
      float g = 0;
      const unsigned char* np = rows[ny] + (long)nx * bpp;
      for (const auto& t : kNeighbours) {
        const int mx = nx + t[0], my = ny + t[1];
        if (mx < 0 || mx > w1 || my < 0 || my > h1) continue;
        if (visited(mx, my)) continue;
        const float d = colour_distance(np, rows[my] + (long)mx * bpp, k, is_float);
        if (d > g) g = d;
      }
      // On a flat picture with the target 10 pixels to the right, the right neighbour gets 9/81 =
      // 0.111 and the lower right one 8/82 = 0.098, so the walk goes straight.
      const int64_t num = (int64_t)s[0] * (tx - nx) + (int64_t)s[1] * (ty - ny);
      score = g + (float)num / (float)dn;
    }
    if (score > best) {
      best = score;
      bx = nx;
      by = ny;
    }
  }
  cx = bx;
  cy = by;
  // With no candidate left, best is still -FLT_MAX and the walk stops. It also stops on a score of
  // zero or less, and the pixel just chosen is then not recorded.
  return best > 0 ? 1 : 0;
}

// One thinning pass over path and the marks in edge_frame; returns how many pixels it dropped.
// Dropping one can expose another, so the caller repeats it until it returns 0.
int Tracer::smooth() {
  if (path.size() < 3) return 0;
  unsigned char* edge = edge_frame->get_data();
  auto unmark = [&](const PathPixel& p) { edge[(long)p.y * w + p.x] = 0; };
  auto touching = [](const PathPixel& a, const PathPixel& c) {
    return std::abs(a.x - c.x) <= 1 && std::abs(a.y - c.y) <= 1;
  };
  int removed = 0;
  // The closing: while the last pixel touches path[1], path[0] is a corner
  // the closed outline does not need.  The last pixel takes its place, so
  // the list keeps its cyclic order and every pixel dropped is unmarked.
  while (path.size() > 2 && touching(path.back(), path[1])) {
    // Unmarked before the entry is overwritten, or its mark would stay in edge_frame with no path
    // pixel behind it.
    unmark(path[0]);
    path[0] = path.back();
    path.pop_back();
    removed++;
  }
  if (path.size() < 3) return removed;
  // The corner pass: an L-shaped step a -> b -> c becomes the diagonal a -> c.
  size_t kept = 1;  // path[kept - 1] is a
  // b is the pixel still undecided. The kept part grows in the same vector, and kept stays below
  // i, so no pixel is overwritten before it is read.
  PathPixel b = path[1];
  for (size_t i = 2; i < path.size(); i++) {
    const PathPixel a = path[kept - 1], c = path[i];
    // b shares a column and a row with its neighbours: (0,0), (1,0), (1,1) loses (1,0). A straight
    // run is kept, because its ends do not touch.
    const bool corner = (b.x == a.x || b.x == c.x) && (b.y == a.y || b.y == c.y);
    if (touching(a, c) && corner) {
      unmark(b);
      removed++;
    } else {
      path[kept++] = b;
    }
    b = c;
  }
  // The last pixel has no successor in this pass and is always kept.
  path[kept++] = b;
  path.resize(kept);
  return removed;
}

// Softens the mask around each path pixel, using a table indexed by squared distance. A positive
// width lowers high mask values near the outline, a negative one raises low values there. Taking
// the minimum or maximum makes the order of the path pixels irrelevant.
void Tracer::feather(int width, double radius) {
  width = std::clamp(width, -50, 50);
  if (width == 0 || !mask_frame) return;
  const int r = std::abs(width), r2 = r * r;
  // Wide radii only flatten the ramp further; NaN takes the default.
  const float rad = keyframe_setting((float)radius, -50.0f, 50.0f, 1.0f);
  // The exponent bends the ramp. At width 10 and 5 pixels out, q / r2 is 0.25: radius 0 gives 64,
  // radius 1 gives 3.
  const float e = std::pow(10.0f, rad * 0.5f);
  feather_table.resize(r2);
  for (int q = 0; q < r2; q++) {
    const float p = std::pow((float)q / (float)r2, e);
    const float v = width > 0 ? p : 1.0f - p;
    // Full strength computes to 256, which would wrap to 0 in a byte.
    feather_table[q] = std::min(255, truncate_to_int(std::floor((double)v * 256.0)));
  }
  unsigned char* mask = mask_frame->get_data();
  for (const PathPixel& p : path) {
    // Distance r has no table entry, so the box reaches only r - 1 pixels and is cut at the
    // frame's borders.
    const int y0 = std::max(p.y - r + 1, 0), y1 = std::min(p.y + r - 1, h1);
    const int x0 = std::max(p.x - r + 1, 0), x1 = std::min(p.x + r - 1, w1);
    for (int y = y0; y <= y1; y++) {
      unsigned char* row = mask + (long)y * w;
      const int dy = y - p.y;
      for (int x = x0; x <= x1; x++) {
        const int dx = x - p.x;
        const int q = dx * dx + dy * dy;
        // The corners of the box lie outside the circle and past the end of the table.
        if (q >= r2) continue;
        const int t = feather_table[q];
        if (width > 0) row[x] = (unsigned char)std::min((int)row[x], t);
        else row[x] = (unsigned char)std::max((int)row[x], t);
      }
    }
  }
}

// Applies the mask to the picture: models with alpha get it as their new alpha, the others have
// their colour scaled towards black.
void Tracer::draw_mask() {
  if (!mask_frame) return;
  const unsigned char* mask = mask_frame->get_data();
  const bool keep = config.invert != 0;
  cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(color_model, [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    for (int y = 0; y < h; y++) {
      T* px = (T*)rows[y];
      const unsigned char* mrow = mask + (long)y * w;
      for (int x = 0; x < w; x++, px += M::components) {
        // With invert off the mask is complemented, so a mask value of 255 removes the pixel.
        const int mm = keep ? mrow[x] : 255 - mrow[x];
        if constexpr (M::is_float) {
          const float f = mm / 255.0f;
          if constexpr (M::has_alpha) {
            px[3] = f;
          } else {
            px[0] *= f;
            px[1] *= f;
            px[2] *= f;
          }
        } else if constexpr (M::has_alpha) {
          px[3] = (T)mm;
        } else if constexpr (M::is_yuv) {
          px[0] = (T)(px[0] * mm / 255);
          // Chroma fades towards its neutral 128, not 0: a value of 200 at mm = 127 becomes 128 +
          // 35 = 163.
          px[1] = (T)(128 + ((int)px[1] - 128) * mm / 255);
          px[2] = (T)(128 + ((int)px[2] - 128) * mm / 255);
        } else {
          px[0] = (T)(px[0] * mm / 255);
          px[1] = (T)(px[1] * mm / 255);
          px[2] = (T)(px[2] * mm / 255);
        }
      }
    }
  });
}

void Tracer::draw_edge() {
  const unsigned char* edge = edge_frame ? edge_frame->get_data() : nullptr;
  if (!edge) return;
  cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(color_model, [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    for (int y = 0; y < h; y++) {
      T* px = (T*)rows[y];
      const unsigned char* erow = edge + (long)y * w;
      for (int x = 0; x < w; x++, px += M::components) {
        // The outline is thin: eight empty bytes of it at a time are passed
        // by one test.
        if (x + 8 <= w) {
          uint64_t word;
          memcpy(&word, erow + x, sizeof word);
          if (!word) {
            // Seven here and one from the loop's own increment make eight; px has to advance in
            // step with x.
            x += 7, px += 7 * M::components;
            continue;
          }
        }
        const int c = erow[x];
        if (!c) continue;
        if constexpr (M::is_float) {
          px[0] = px[1] = px[2] = c / 255.0f;
        } else if constexpr (M::is_yuv) {
          px[0] = (T)c;
          px[1] = px[2] = (T)128;
        } else {
          px[0] = px[1] = px[2] = (T)c;
        }
        // The outline is made opaque, so it stays visible where draw_mask() has cleared the alpha.
        if constexpr (M::has_alpha) px[3] = (T)M::max;
      }
    }
  });
}

namespace {
// A marker's centre: truncated, held where the drawing stays cheap and the
// arithmetic cannot overflow.
int marker_coord(float v) {
  // NaN and infinity go far outside the picture. Finite values are not held to the frame, so a
  // marker keeps its place beyond the border, unlike the start of a walk.
  if (!std::isfinite(v)) return -1000000;
  return (int)std::clamp(v, -1.0e6f, 1.0e6f);
}
}  // namespace

void Tracer::draw_point(TracerPoint* point) {
  const int x = marker_coord(point->x), y = marker_coord(point->y);
  // The marker grows with the longer side: 2 pixels at 100, 6 at 1920.
  const int r = (std::max(w, h) / 200 + 2) / 2 + 1;
  frame->draw_smooth(x - r, y, x - r, y - r, x, y - r);
  frame->draw_smooth(x, y - r, x + r, y - r, x + r, y);
  frame->draw_smooth(x + r, y, x + r, y + r, x, y + r);
  frame->draw_smooth(x, y + r, x - r, y + r, x - r, y);
}

void Tracer::draw_points() {
  // Read once, so a change of selection during the loop cannot highlight two points. With -1 no
  // point is highlighted.
  const int sel = selected;
  for (int i = 0; i < (int)config.points.size(); i++) {
    frame->set_pixel_color(i == sel ? 0x00ff00 : 0xffffff, 255);
    draw_point(config.points[i]);
  }
}

// Until a change, later frames reuse the outline walked on an earlier picture; it does not follow
// moving content by itself.
int Tracer::process_buffer(VFrame* out, int64 position, double rate) {
  int changed = load_configuration1();
  frame = out;
  rows = out->get_rows();
  w = out->get_w();
  h = out->get_h();
  w1 = w - 1;
  h1 = h - 1;
  color_model = out->get_color_model();
  bpp = KT_CModels::calculate_pixelsize(color_model);
  k = std::min(KT_CModels::components(color_model), 3);
  read_frame(out, 0, position, rate, 0);
  if (w <= 0 || h <= 0) return 0;

  // A frame of another size or model needs its own outline: the kept one
  // would be read out of bounds.
  if (VFrame::keep_frame(edge_frame, w, h, BC_GREY8)) changed = 1;
  if (w != walked_w || h != walked_h || color_model != walked_model) changed = 1;

  if (changed) {
    walked_w = w;
    walked_h = h;
    walked_model = color_model;
    // Reset before the rebuild, so that a path too short to fill does not leave an older mask in
    // use on the following frames.
    mask_ready = 0;
    // step() takes any nonzero byte as visited, so old marks would block the new walk.
    memset(edge_frame->get_data(), 0, (size_t)w * h);
    path.clear();
    // Only frames of pixel rows are walked (not compressed or planar ones).
    const int n = cmodel_in<ModelSet::All>(color_model) ? (int)config.points.size() : 0;
    // Two points are enough: the way back has to take other pixels than the way out.
    if (n >= 2) {
      for (int i = 0; i < n - 1; i++) trace(i, i + 1);
      trace(n - 1, 0);
    }
    while (smooth() > 0) {
    }
    // Fewer than three path pixels: no outline to fill, and no mask applied.
    if (config.fill && path.size() >= 3) {
      VFrame::keep_frame(mask_frame, w, h, BC_GREY8);
      memset(mask_frame->get_data(), 0, (size_t)w * h);
      FillRegion region(edge_frame, mask_frame, FillRegion::OUTLINE);
      const size_t m = path.size() / 2;
      // The fill starts midway between the first path pixel and the one half the path further on.
      region.fill((path[0].x + path[m].x) / 2, (path[0].y + path[m].y) / 2);
      region.run();
      feather(config.feather, config.radius);
      mask_ready = 1;
      draw_mask();
    }
  } else if (config.fill && mask_ready) {
    draw_mask();
  }

  // Drawn after the mask, which would otherwise dim the outline or make it transparent.
  if (config.draw) draw_edge();
  if (is_dragging()) draw_points();
  return 0;
}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Tracer(server); }
