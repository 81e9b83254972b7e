#include "crikey.h"
#include "crikeypanel.h"
#include "crikeywindow.h"

#include "colormodels.h"
#include "edl.h"
#include "fillregion.h"
#include "filexml.h"
#include "floatpixels256.h"
#include "keyframestep.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "vectorforms.h"
#include "yuvvector256.h"
#include "yuvvector512.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

// -- points and configuration -------------------------------------------------

CriKeyPoint::CriKeyPoint(int tag, int e, float x, float y, float t)
    : tag(tag), e(e), x(x), y(y), t(t) {}

void CriKeyPoint::update_parameter(CriKeyPoint* prev, CriKeyPoint* cur) {
  if (!(cur->e == prev->e)) e = cur->e;
  if (!(cur->x == prev->x)) x = cur->x;
  if (!(cur->y == prev->y)) y = cur->y;
  if (!(cur->t == prev->t)) t = cur->t;
}

CriKeyConfig::CriKeyConfig() : threshold(0.5f), draw_mode(DRAW_ALPHA) { points.reserve(16); }

CriKeyConfig::~CriKeyConfig() { clear_points(); }

void CriKeyConfig::clear_points() {
  for (CriKeyPoint* p : points) delete p;
  points.clear();
}

void CriKeyConfig::copy_from(CriKeyConfig& that) {
  if (&that == this) return;
  threshold = that.threshold;
  draw_mode = that.draw_mode;
  clear_points();
  for (CriKeyPoint* p : that.points) add_point(p->tag, p->e, p->x, p->y, p->t);
}

namespace {
bool near(float a, float b) { return std::fabs(a - b) < 0.001f; }
}  // namespace

int CriKeyConfig::equivalent(CriKeyConfig& that) {
  if (!near(threshold, that.threshold) || draw_mode != that.draw_mode) return 0;
  if (points.size() != that.points.size()) return 0;
  for (size_t i = 0; i < points.size(); i++) {
    CriKeyPoint *a = points[i], *b = that.points[i];
    if (a->tag != b->tag || a->e != b->e) return 0;
    if (!near(a->x, b->x) || !near(a->y, b->y) || !near(a->t, b->t)) return 0;
  }
  return 1;
}

void CriKeyConfig::limits() {
  threshold = keyframe_setting(threshold, 0.0f, 1.0f, 0.5f);
  draw_mode = std::clamp(draw_mode, 0, 2);
}

int CriKeyConfig::add_point(int tag, int e, float x, float y, float t) {
  if (tag < 0) {
    int largest = -1;
    for (CriKeyPoint* p : points) largest = std::max(largest, p->tag);
    tag = largest < 0x7fffffff ? largest + 1 : largest;
  }
  int index = (int)points.size();
  points.push_back(new CriKeyPoint(tag, e, x, y, t));
  return index;
}

void CriKeyConfig::del_point(int index) {
  if (index < 0 || index >= (int)points.size()) {
    fprintf(stderr, "ArrayList<TYPE>::remove_object_number: number %d out of range %d.\n", index,
            (int)points.size());
    return;
  }
  delete points[index];
  points.erase(points.begin() + index);
}

void CriKeyConfig::interpolate(CriKeyConfig& prev, CriKeyConfig& next, int64 prev_frame,
                               int64 next_frame, int64 current_frame) {
  KeyframeWeights wts = keyframe_weights(prev_frame, next_frame, current_frame);
  const double prev_scale = wts.prev, next_scale = wts.next;
  threshold = prev.threshold;
  draw_mode = prev.draw_mode;
  // prev or next may be this configuration: build the list aside first.
  std::vector<CriKeyPoint*> out;
  for (CriKeyPoint* p : prev.points) {
    CriKeyPoint* n = nullptr;
    for (size_t i = next.points.size(); i-- > 0;)
      if (next.points[i]->tag == p->tag) {
        n = next.points[i];
        break;
      }
    if (n)
      out.push_back(new CriKeyPoint(p->tag, p->e, (float)(p->x * prev_scale + n->x * next_scale),
                                    (float)(p->y * prev_scale + n->y * next_scale),
                                    (float)(p->t * prev_scale + n->t * next_scale)));
    else
      out.push_back(new CriKeyPoint(p->tag, p->e, p->x, p->y, p->t));
  }
  clear_points();
  points = std::move(out);
}

void CriKeyConfig::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("CRIKEY");
  output.tag.set_property("THRESHOLD", threshold);
  output.tag.set_property("DRAW_MODE", draw_mode);
  output.append_tag();
  output.append_newline();
  output.tag.set_title("/CRIKEY");
  output.append_tag();
  output.append_newline();
  for (CriKeyPoint* p : points) {
    char title[64];
    snprintf(title, sizeof(title), "POINT_%d", p->tag);
    output.tag.set_title(title);
    output.tag.set_property("E", p->e);
    output.tag.set_property("X", p->x);
    output.tag.set_property("Y", p->y);
    output.tag.set_property("T", p->t);
    output.append_tag();
    snprintf(title, sizeof(title), "/POINT_%d", p->tag);
    output.tag.set_title(title);
    output.append_tag();
    output.append_newline();
  }
  output.terminate_string();
}

void CriKeyConfig::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  clear_points();
  while (!input.read_tag()) {
    const char* title = input.tag.get_title();
    if (input.tag.title_is("CRIKEY")) {
      threshold = input.tag.get_property("THRESHOLD", threshold);
      draw_mode = input.tag.get_property("DRAW_MODE", draw_mode);
      limits();
    } else if (!strncmp(title, "POINT_", 6)) {
      // Numbers beyond an int read as an automatic tag.
      long tag = strtol(title + 6, nullptr, 10);
      if (tag > 0x7fffffffL || tag < 0) tag = -1;
      int e = input.tag.get_property("E", 0);
      float x = input.tag.get_property("X", 0.0f);
      float y = input.tag.get_property("Y", 0.0f);
      float t = input.tag.get_property("T", 0.5f);
      add_point((int)tag, e, x, y, t);
    }
  }
}

// -- the edge map ---------------------------------------------------------------

CriKeyEngine::CriKeyEngine(CriKey* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

void CriKeyEngine::init_packages() {
  const int n = get_total_packages();
  // The edge map's bands cover the block rows 0 .. h - 2; the drawing's
  // every row.
  const long rows = job == EDGES ? plugin->h - 1 : plugin->h;
  for (int i = 0; i < n; i++) {
    auto* p = static_cast<CriKeyPackage*>(get_package(i));
    p->row1 = (int)(rows * i / n);
    p->row2 = (int)(rows * (i + 1) / n);
  }
}

LoadClient* CriKeyEngine::new_client() { return new CriKeyUnit(this); }
LoadPackage* CriKeyEngine::new_package() { return new CriKeyPackage; }

CriKeyUnit::CriKeyUnit(CriKeyEngine* server) : LoadClient(server), server(server) {}

namespace {
// The distance of every pixel of a row from the target, in the model's scale.
template <class M>
[[gnu::always_inline]] inline void distance_row(const typename M::type* px, int w, const float* target,
                                                float* out) {
  constexpr int n = M::components;
  const float t0 = target[0], t1 = target[1], t2 = target[2];
  for (int x = 0; x < w; x++, px += n)
    out[x] = std::fabs(t0 - (float)px[0]) + std::fabs(t1 - (float)px[1]) + std::fabs(t2 - (float)px[2]);
}

// The edge of the n cells of a row of cells from the distances of their upper
// and lower corners, into a map cleared or not: where the cell's distances
// straddle the threshold the edge is hi - lo (> 0), elsewhere 0.  (On a
// cleared map that is what adding the difference onto it gives.)
[[gnu::always_inline]] inline void edge_cells(const float* upper, const float* lower, float* out, int n,
                                              float s, float threshold) {
  for (int x = 0; x < n; x++) {
    const float a = upper[x], b = upper[x + 1];
    const float c = lower[x], d = lower[x + 1];
    const float hi = std::max(std::max(a, b), std::max(c, d)) * s;
    const float lo = std::min(std::min(a, b), std::min(c, d)) * s;
    out[x] = hi >= threshold && lo < threshold ? hi - lo : 0.0f;
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// distance_row sixteen pixels a step: the same differences, absolute values
// and sums in the same order.
template <class M>
NRV_AVX512 void distance_row_wide(const typename M::type* px, int w, const float* target, float* out) {
  constexpr int n = M::components;
  const __m512 t0 = _mm512_set1_ps(target[0]), t1 = _mm512_set1_ps(target[1]), t2 = _mm512_set1_ps(target[2]);
  int x = 0;
  for (; x + 16 <= w; x += 16, px += 16 * n) {
    __m512 c0, c1, c2;
    if constexpr (M::is_float) {
      YUVFloat512::load_rgbf<n>(px, c0, c1, c2);
    } else {
      __m512i i0, i1, i2;
      YUVVector512::load_rgb8<n>(px, i0, i1, i2);
      c0 = _mm512_cvtepi32_ps(i0), c1 = _mm512_cvtepi32_ps(i1), c2 = _mm512_cvtepi32_ps(i2);
    }
    const __m512 d = _mm512_add_ps(_mm512_add_ps(_mm512_abs_ps(_mm512_sub_ps(t0, c0)), _mm512_abs_ps(_mm512_sub_ps(t1, c1))),
                                   _mm512_abs_ps(_mm512_sub_ps(t2, c2)));
    _mm512_storeu_ps(out + x, d);
  }
  distance_row<M>(px, w - x, target, out + x);
}

// edge_cells sixteen cells a step.  std::max(a, b) is (a < b ? b : a), which
// is _mm512_max_ps(b, a) for every pair (NaN and signed zeros included);
// std::min(a, b) is (b < a ? b : a), _mm512_min_ps(b, a).
NRV_AVX512 void edge_cells_wide(const float* upper, const float* lower, float* out, int n, float s,
                                float threshold) {
  const __m512 scale = _mm512_set1_ps(s), limit = _mm512_set1_ps(threshold);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m512 a = _mm512_loadu_ps(upper + x), b = _mm512_loadu_ps(upper + x + 1);
    const __m512 c = _mm512_loadu_ps(lower + x), d = _mm512_loadu_ps(lower + x + 1);
    const __m512 hi = _mm512_mul_ps(_mm512_max_ps(_mm512_max_ps(d, c), _mm512_max_ps(b, a)), scale);
    const __m512 lo = _mm512_mul_ps(_mm512_min_ps(_mm512_min_ps(d, c), _mm512_min_ps(b, a)), scale);
    const __mmask16 straddle = _mm512_cmp_ps_mask(hi, limit, _CMP_GE_OQ) & _mm512_cmp_ps_mask(lo, limit, _CMP_LT_OQ);
    _mm512_storeu_ps(out + x, _mm512_maskz_sub_ps(straddle, hi, lo));
  }
  edge_cells(upper + x, lower + x, out + x, n - x, s, threshold);
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// distance_row eight pixels a step in 256-bit registers, where the 512-bit
// forms do not run: the same differences, absolute values (the sign bit
// cleared, as fabs clears it) and sums in the same order (8-bit 3-byte
// pixels stop a pixel short of the end, their load reading four bytes past
// the eight).  The last pixels take the per-pixel code.
template <class M>
NRV_AVX2 void distance_row_256(const typename M::type* px, int w, const float* target, float* out) {
  constexpr int n = M::components;
  const __m256 t0 = _mm256_set1_ps(target[0]), t1 = _mm256_set1_ps(target[1]), t2 = _mm256_set1_ps(target[2]);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  auto distance = [&](__m256 t, __m256 c) NRV_AVX2 { return _mm256_and_ps(_mm256_sub_ps(t, c), magnitude); };
  int x = 0;
  for (; x + 8 + (!M::is_float && n == 3) <= w; x += 8, px += 8 * n) {
    __m256 c0, c1, c2;
    if constexpr (M::is_float) {
      __m256 rest;
      floatpixels256::load8<n>(px, c0, c1, c2, rest);
    } else {
      __m256i i0, i1, i2;
      YUVVector256::load_rgb8<n>(px, i0, i1, i2);
      c0 = _mm256_cvtepi32_ps(i0), c1 = _mm256_cvtepi32_ps(i1), c2 = _mm256_cvtepi32_ps(i2);
    }
    _mm256_storeu_ps(out + x, _mm256_add_ps(_mm256_add_ps(distance(t0, c0), distance(t1, c1)), distance(t2, c2)));
  }
  distance_row<M>(px, w - x, target, out + x);
}

// As edge_cells_wide, with the straddling cells' lanes kept by a mask.
NRV_AVX2 void edge_cells_256(const float* upper, const float* lower, float* out, int n, float s,
                             float threshold) {
  const __m256 scale = _mm256_set1_ps(s), limit = _mm256_set1_ps(threshold);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 a = _mm256_loadu_ps(upper + x), b = _mm256_loadu_ps(upper + x + 1);
    const __m256 c = _mm256_loadu_ps(lower + x), d = _mm256_loadu_ps(lower + x + 1);
    const __m256 hi = _mm256_mul_ps(_mm256_max_ps(_mm256_max_ps(d, c), _mm256_max_ps(b, a)), scale);
    const __m256 lo = _mm256_mul_ps(_mm256_min_ps(_mm256_min_ps(d, c), _mm256_min_ps(b, a)), scale);
    const __m256 straddle = _mm256_and_ps(_mm256_cmp_ps(hi, limit, _CMP_GE_OQ), _mm256_cmp_ps(lo, limit, _CMP_LT_OQ));
    _mm256_storeu_ps(out + x, _mm256_and_ps(straddle, _mm256_sub_ps(hi, lo)));
  }
  edge_cells(upper + x, lower + x, out + x, n - x, s, threshold);
}
#endif

// The vector forms a client's vector_paths and the processor allow: 2 the
// 512-bit forms, 1 the 256-bit ones, 0 neither.
int edge_tier(int vector_paths) {
  if (vector_paths == 1 && yuv_vector512_usable()) return 2;
  return vector_paths && avx2_usable() ? 1 : 0;
}

// The distances of a row, by the widest form allowed.
template <class M>
void distances_of(int tier, const typename M::type* px, int w, const float* target, float* out) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (tier == 2) return distance_row_wide<M>(px, w, target, out);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (tier == 1) return distance_row_256<M>(px, w, target, out);
#endif
  distance_row<M>(px, w, target, out);
}

// Rows row1 .. row2 - 1 of the edge map, each with its last column taken from
// the one before, and the same rows of its bits (FillRegion::set_edge_bits,
// words a row).  Each pixel's distance is reckoned once, for the two rows of
// cells it lies in: row y's distances are kept for the cells below it.  With
// a row of its own (line, w floats) the map's rows go there one after the
// other and only the bits are kept.
template <class M>
void edge_rows(VFrame* src, VFrame* edg, int w, int row1, int row2, const float* target, float threshold,
               std::vector<float>& work, int tier, uint64_t* bits, long words, float* line) {
  using T = typename M::type;
  const float s = 1.0f / M::max;
  if ((int)work.size() < 2 * w) work.resize(2 * (size_t)w);
  float* upper = work.data();
  float* lower = upper + w;
  if (row1 < row2) distances_of<M>(tier, (const T*)src->get_row(row1), w, target, upper);
  for (int y = row1; y < row2; y++) {
    distances_of<M>(tier, (const T*)src->get_row(y + 1), w, target, lower);
    float* out = line ? line : (float*)edg->get_row(y);
#ifdef NRV_HAVE_AVX512_PATHS
    if (tier == 2) edge_cells_wide(upper, lower, out, w - 1, s, threshold);
    else
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (tier == 1) edge_cells_256(upper, lower, out, w - 1, s, threshold);
    else
#endif
      edge_cells(upper, lower, out, w - 1, s, threshold);
    out[w - 1] = out[w - 2];
    FillRegion::edge_row_bits(out, w, bits + (long)y * words, tier == 2 ? 1 : tier == 1 ? 2 : 0);
    std::swap(upper, lower);
  }
}
}  // namespace

void CriKeyUnit::process_package(LoadPackage* package) {
  auto* p = static_cast<CriKeyPackage*>(package);
  CriKey* plugin = server->plugin;
  if (server->job == CriKeyEngine::DRAW) {
    plugin->draw_rows(p->row1, p->row2);
    return;
  }
  const int h = plugin->h;
  // The band that holds block row h - 2 also does the last row.
  const bool last = p->row1 < p->row2 && p->row2 == h - 1;
  if (server->set_mask) {
    VFrame* msk = plugin->msk;
    const long bpl = msk->get_bytes_per_line();
    if (msk->get_data() && p->row1 < p->row2)
      memset(msk->get_row(p->row1), 255, (size_t)(bpl * ((last ? h : p->row2) - p->row1)));
  }
  const float threshold = 2.0f * server->threshold * server->threshold;
  const int tier = edge_tier(plugin->vector_paths);
  float* line = nullptr;
  if (!server->write_map) {
    if (map_row.size() < (size_t)plugin->w) map_row.resize((size_t)plugin->w);
    line = map_row.data();
  }
  cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(plugin->color_model, [&](auto m) {
    edge_rows<decltype(m)>(plugin->src, plugin->edg, plugin->w, p->row1, p->row2, server->target,
                           threshold, distances, tier, plugin->edge_bits.data(), plugin->edge_words, line);
  });
  if (last && cmodel_in<ModelSet::Rgb8Yuv8Float>(plugin->color_model)) {
    if (server->write_map)
      memcpy(plugin->edg->get_row(h - 1), plugin->edg->get_row(h - 2), (size_t)plugin->w * sizeof(float));
    uint64_t* bits = plugin->edge_bits.data();
    memcpy(bits + (long)(h - 1) * plugin->edge_words, bits + (long)(h - 2) * plugin->edge_words,
           (size_t)plugin->edge_words * sizeof(uint64_t));
  }
}

// -- the client -------------------------------------------------------------------

// A new client holds the default point, as every configuration read from a
// keyframe does.
CriKey::CriKey(PluginServer* server) : PluginVClient(server) { new_point(); }

CriKey::~CriKey() {
  delete engine;
  delete edg;
  delete msk;
}

PluginClientWindow* CriKey::new_window() { return new CriKeyWindow(this); }

QWidget* CriKey::create_native_panel(QWidget*) {
  auto* made = new CriKeyPanel(this);
  panel = made;
  return made;
}

void CriKey::refresh_native_panel() {
  if (!panel) return;
  load_configuration();
  if (panel) panel->refresh();
}

void CriKey::update_gui() {
  if (panel) {
    if (QtApplication::is_gui_thread()) {
      if (CriKeyPanel* live = panel.data()) live->follow_playhead();
    } else if (QObject* app = QtApplication::get()) {
      QPointer<CriKeyPanel> guard = panel;
      QMetaObject::invokeMethod(
          app,
          [guard] {
            if (CriKeyPanel* live = guard.data()) live->follow_playhead();
          },
          Qt::QueuedConnection);
    }
    return;
  }
  if (!thread || !thread->window) return;
  auto* window = static_cast<CriKeyWindow*>(thread->window);
  window->lock_window("CriKey::update_gui");
  if (load_configuration()) {
    window->update_gui();
    window->flush();
  }
  window->unlock_window();
}

int CriKey::new_point() {
  EDL* edl = get_edl();
  float x = 0, y = 0;
  if (edl && edl->session) {
    x = edl->session->output_w * 0.5f;
    y = edl->session->output_h * 0.5f;
  }
  return config.add_point(-1, 0, x, y, 0.5f);
}

void CriKey::save_data(KeyFrame* keyframe) { config.save_data(keyframe); }

void CriKey::read_data(KeyFrame* keyframe) {
  config.read_data(keyframe);
  if (config.points.empty()) new_point();
}

int CriKey::load_configuration() {
  KeyFrame* prev = get_prev_keyframe(get_source_position(), 1);
  int64 prev_position = edl_to_local(prev->position);
  CriKeyConfig old;
  old.copy_from(config);
  read_data(prev);
  CriKeyConfig prev_config;
  prev_config.copy_from(config);
  KeyFrame* next = get_next_keyframe(get_source_position(), 1);
  if (next) {
    int64 next_position = edl_to_local(next->position);
    read_data(next);
    CriKeyConfig next_config;
    next_config.copy_from(config);
    int64 current = get_source_position();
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

void CriKey::update_parameter(CriKeyConfig& prev, CriKeyConfig& cur, KeyFrame* keyframe) {
  CriKeyConfig kf;
  kf.read_data(keyframe);
  if (std::fabs(prev.threshold - cur.threshold) >= 0.001f) kf.threshold = cur.threshold;
  if (prev.draw_mode != cur.draw_mode) kf.draw_mode = cur.draw_mode;
  auto find = [](CriKeyConfig& c, int tag) -> CriKeyPoint* {
    for (size_t i = c.points.size(); i-- > 0;)
      if (c.points[i]->tag == tag) return c.points[i];
    return nullptr;
  };
  // Every edited point, wherever it sits: a keyframe that holds the point
  // takes the change; no point is added to or removed from it.
  for (CriKeyPoint* c : cur.points) {
    CriKeyPoint* p = find(prev, c->tag);
    if (!p) continue;
    CriKeyPoint* k = find(kf, c->tag);
    if (k) k->update_parameter(p, c);
  }
  kf.save_data(keyframe);
}

void CriKey::span_keyframes(KeyFrame* keyframe, int64 start, int64 end) {
  CriKeyConfig cur;
  cur.read_data(keyframe);
  PluginServer* s = get_server();
  if (!s) return;
  // The keyframe at or before start on the instance's list (the default
  // keyframe when the list has none there), then each later one before end.
  int total = s->total_keyframes();
  int first = -1;
  for (int i = 0; i < total; i++)
    if (s->get_keyframe(i)->position <= start) first = i;
  KeyFrame* k = first >= 0 ? s->get_keyframe(first) : s->get_default_keyframe();
  CriKeyConfig old;
  old.read_data(k);
  update_parameter(old, cur, k);
  for (int i = first + 1; i < total; i++) {
    k = s->get_keyframe(i);
    if (k->position >= end) break;
    update_parameter(old, cur, k);
  }
}

void CriKey::render_gui(void* data) {
  if (!data) return;
  CriKey* render = static_cast<CriKey*>(data);
  if (render == this) return;
  render->dragging.store(dragging.load());
  render->selected.store(selected.load());
}

int CriKey::is_dragging() {
  dragging = 0;
  selected = 0;
  send_render_gui(this);
  return dragging;
}

int CriKey::set_target(float* target, int x, int y) {
  if (x < 0 || x >= w || y < 0 || y >= h) return 1;
  const unsigned char* px = src->get_row(y) + (long)x * bpp;
  for (int i = 0; i < comp; i++) {
    if (is_float) memcpy(&target[i], px + i * sizeof(float), sizeof(float));
    else target[i] = (float)px[i];
  }
  return 0;
}

namespace {
// Whether none of the sixteen bytes from p is 0.
inline bool all_set16(const unsigned char* p) {
  uint64_t a, b;
  memcpy(&a, p, 8);
  memcpy(&b, p + 8, 8);
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  return !(((a - ones) & ~a & highs) | ((b - ones) & ~b & highs));
}

// Whether all sixteen bytes from p are 0.
inline bool none_set16(const unsigned char* p) {
  uint64_t a, b;
  memcpy(&a, p, 8);
  memcpy(&b, p + 8, 8);
  return !(a | b);
}

#ifdef NRV_HAVE_AVX512_PATHS
// Sixteen RGBA/YUVA 8-bit pixels: alpha 0 where the mask byte is 0.
NRV_AVX512 inline void alpha16_rgba8(unsigned char* px, const unsigned char* m) {
  const __mmask16 flooded = _mm_cmpeq_epi8_mask(_mm_loadu_si128((const __m128i*)m), _mm_setzero_si128());
  const __m512i p = _mm512_loadu_si512(px);
  _mm512_storeu_si512(px, _mm512_mask_and_epi32(p, flooded, p, _mm512_set1_epi32(0x00ffffff)));
}
NRV_AVX512 void alpha_row_rgba8(unsigned char* row, const unsigned char* m, int w, int& x) {
  for (; x + 16 <= w; x += 16)
    if (!all_set16(m + x)) alpha16_rgba8(row + 4L * x, m + x);
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// alpha_row_rgba8 with AVX2, where the 512-bit forms do not run: sixteen
// pixels a step as two registers of eight, the alpha bytes of the pixels
// whose mask byte is 0 cleared.
NRV_AVX2 void alpha_row_rgba8_256(unsigned char* row, const unsigned char* m, int w, int& x) {
  const __m256i alpha = _mm256_set1_epi32((int)0xff000000u), zero = _mm256_setzero_si256();
  for (; x + 16 <= w; x += 16) {
    if (all_set16(m + x)) continue;
    for (int half = 0; half < 2; half++) {
      unsigned char* px = row + 4L * (x + 8 * half);
      const __m256i flooded =
          _mm256_cmpeq_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(m + x + 8 * half))), zero);
      const __m256i p = _mm256_loadu_si256((const __m256i*)px);
      _mm256_storeu_si256((__m256i*)px, _mm256_andnot_si256(_mm256_and_si256(flooded, alpha), p));
    }
  }
}
#endif
}  // namespace

void CriKey::draw_alpha(VFrame* mask) { draw_alpha(mask, 0, h); }
void CriKey::draw_edge(VFrame* edge) { draw_edge(edge, 0, h); }
void CriKey::draw_mask(VFrame* mask) { draw_mask(mask, 0, h); }

void CriKey::draw_rows(int row1, int row2) {
  switch (config.draw_mode) {
    case DRAW_EDGE: draw_edge(edg, row1, row2); break;
    case DRAW_MASK: draw_mask(msk, row1, row2); break;
    default: draw_alpha(msk, row1, row2); break;
  }
}

void CriKey::draw_alpha(VFrame* mask, int row1, int row2) {
  cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(color_model, [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    const int w = this->w;
    auto pixel = [](T* px, unsigned char mb) {
      if constexpr (M::has_alpha && std::is_integral_v<T>) {
        px[3] = (T)(px[3] & -(int)(mb != 0));
      } else if constexpr (M::has_alpha) {
        if (!mb) px[3] = 0;
      } else {
        if (mb) return;
        px[0] = 0;
        px[1] = px[2] = (T)M::chroma_offset;
      }
    };
    // Sixteen flooded pixels (of the models without alpha).
    struct Flooded {
      T pixels[16 * M::components];
    } flooded;
    for (int k = 0; k < 16 * M::components; k++) flooded.pixels[k] = k % M::components ? (T)M::chroma_offset : (T)0;
    for (int y = row1; y < row2; y++) {
      const unsigned char* mrow = mask->get_row(y);
      T* row = (T*)src->get_row(y);
      int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (M::has_alpha && std::is_integral_v<T>)
        if (vector_paths == 1 && yuv_vector512_usable()) alpha_row_rgba8((unsigned char*)row, mrow, w, x);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if constexpr (M::has_alpha && std::is_integral_v<T>)
        if (x == 0 && vector_paths && avx2_usable()) alpha_row_rgba8_256((unsigned char*)row, mrow, w, x);
#endif
      // Sixteen pixels none of which is flooded stay as they are; sixteen
      // flooded ones of a model without alpha take the flooded pixel's
      // colour at once.
      for (; x + 16 <= w; x += 16) {
        if (all_set16(mrow + x)) continue;
        if constexpr (!M::has_alpha)
          if (none_set16(mrow + x)) {
            memcpy(row + x * M::components, flooded.pixels, sizeof flooded.pixels);
            continue;
          }
        for (int k = x; k < x + 16; k++) pixel(row + k * M::components, mrow[k]);
      }
      for (; x < w; x++) pixel(row + x * M::components, mrow[x]);
    }
  });
}

void CriKey::draw_edge(VFrame* edge, int row1, int row2) {
  cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(color_model, [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    for (int y = row1; y < row2; y++) {
      const float* erow = (const float*)edge->get_row(y);
      T* row = (T*)src->get_row(y);
      for (int x = 0; x < w; x++) {
        float v = 10.0f * erow[x];
        T* px = row + x * M::components;
        T g;
        if constexpr (M::is_float) g = v < 1.0f ? (std::isnan(v) ? 0.0f : v) : 1.0f;
        else g = v < 1.0f ? (T)(v > 0.0f ? (int)(v * 256) : 0) : (T)255;
        px[0] = g;
        if (M::is_yuv) px[1] = px[2] = (T)M::chroma_offset;
        else px[1] = px[2] = g;
        if (M::has_alpha) px[3] = (T)M::max;
      }
    }
  });
}

void CriKey::draw_mask(VFrame* mask, int row1, int row2) {
  cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(color_model, [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    for (int y = row1; y < row2; y++) {
      const unsigned char* mrow = mask->get_row(y);
      T* row = (T*)src->get_row(y);
      for (int x = 0; x < w; x++) {
        T* px = row + x * M::components;
        T g;
        if constexpr (M::is_float) g = mrow[x] / 255.0f;
        else g = (T)mrow[x];
        px[0] = g;
        if (M::is_yuv) px[1] = px[2] = (T)M::chroma_offset;
        else px[1] = px[2] = g;
        if (M::has_alpha) px[3] = (T)M::max;
      }
    }
  });
}

namespace {
// A coordinate as a marker takes it: truncated, held where drawing stays
// cheap and the arithmetic cannot overflow.
int marker_coord(float v) {
  if (!std::isfinite(v)) return -1000000;
  return (int)std::clamp(v, -1.0e6f, 1.0e6f);
}
}  // namespace

void CriKey::draw_point(VFrame* frame, CriKeyPoint* point) {
  const int px = marker_coord(point->x), py = marker_coord(point->y);
  const int s = std::max(w, h) / 200 + 2;
  const int r = s / 2 + 1;
  frame->draw_smooth(px - r, py, px - r, py - r, px, py - r);
  frame->draw_smooth(px, py - r, px + r, py - r, px + r, py);
  frame->draw_smooth(px + r, py, px + r, py + r, px, py + r);
  frame->draw_smooth(px, py + r, px - r, py + r, px - r, py);
  if (point->e) {
    frame->set_pixel_color(0xff0000, 255);
    frame->draw_x(px, py, s);
  } else {
    frame->set_pixel_color(0x0000ff, 255);
    frame->draw_t(px, py, s);
  }
}

int CriKey::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  src = frame;
  w = frame->get_w();
  h = frame->get_h();
  color_model = frame->get_color_model();
  bpp = KT_CModels::calculate_pixelsize(color_model);
  is_float = KT_CModels::is_float(color_model);
  comp = std::min(KT_CModels::components(color_model), 3);
  read_frame(frame, 0, start_position, frame_rate, 0);

  // A new edge map starts cleared (VFrame frames are made black).
  VFrame::get_temp(edg, w, h, BC_A_FLOAT);
  if (!engine) {
    int smp = get_project_smp();
    engine = new CriKeyEngine(this, smp + 1, smp + 1);
  }
  VFrame::get_temp(msk, w, h, BC_A8);
  // The edge map's bits beside it, for the flood (grown only for a larger
  // frame).
  edge_words = FillRegion::edge_bit_words(w);
  if (edge_bits.size() < (size_t)edge_words * h) edge_bits.resize((size_t)edge_words * h);
  // The mask is set to 255 (not flooded) by the first point's edge pass,
  // band by band, or here when no pass runs.
  bool mask_set = false;
  // The pass writes every value of the map (the border columns and rows from
  // the ones beside them) in the models it measures; in the others, and in
  // a frame without 2 x 2 blocks, the map is all 0.
  const bool measured = cmodel_in<ModelSet::Rgb8Yuv8Float>(color_model) && w > 1 && h > 1;

  for (CriKeyPoint* p : config.points) {
    if (!p->e) continue;
    // Truncation toward zero: x in (-1, w) gives a column inside.
    if (!(p->x > -1.0f && p->x < (float)w && p->y > -1.0f && p->y < (float)h)) continue;
    const int x = (int)p->x, y = (int)p->y;
    if (set_target(engine->target, x, y)) continue;
    engine->threshold = p->t;
    if (!measured) edg->black_frame();
    if (w > 1 && h > 1) {
      engine->job = CriKeyEngine::EDGES;
      engine->set_mask = !mask_set;
      // The flood reads the bits of a measured map: its floats are written
      // only for the edge drawing.
      engine->write_map = !measured || config.draw_mode == DRAW_EDGE;
      engine->process_packages();
      mask_set = true;
    }
    if (!mask_set && msk->get_data()) memset(msk->get_data(), 255, (size_t)msk->get_bytes_per_line() * h);
    mask_set = true;
    FillRegion fill(edg, msk, FillRegion::KEY);
    // 2 holds the fill to its AVX2 form as the passes.
    fill.vector_paths = vector_paths;
    if (measured) fill.set_edge_bits(edge_bits.data(), edge_words);
    fill.fill(x, y);
    fill.run();
  }
  if (!mask_set && msk->get_data()) memset(msk->get_data(), 255, (size_t)msk->get_bytes_per_line() * h);

  if (w > 0 && h > 0) {
    engine->job = CriKeyEngine::DRAW;
    engine->process_packages();
  }

  if (is_dragging()) {
    const int sel = selected;
    for (int i = 0; i < (int)config.points.size(); i++) {
      src->set_pixel_color(i == sel ? 0x00ff00 : 0xffffff, 255);
      draw_point(src, config.points[i]);
    }
  }
  return 0;
}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new CriKey(server); }
