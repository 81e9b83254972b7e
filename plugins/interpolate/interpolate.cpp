#include "interpolate.h"

#include "bytemean512.h"
#include "colormodels.h"
#include "filexml.h"
#include "floatpixels256.h"
#include "hash.h"
#include "keyframestep.h"
#include "language.h"
#include "hsvvector512.h"
#include "yuvvector512.h"
#include "vectorforms.h"
#include "yuvvector256.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new InterpolatePixelsMain(server); }

void InterpolatePixelsConfig::interpolate(InterpolatePixelsConfig& prev, InterpolatePixelsConfig&, int64, int64,
                                          int64) {
  copy_from(prev);
}

// -- the engine ---------------------------------------------------------------------------------

InterpolatePixelsEngine::InterpolatePixelsEngine(InterpolatePixelsMain* plugin, int clients)
    : LoadServer(clients, clients), plugin(plugin) {
  InterpolatePixelsMain::parse_matrix("", color_matrix);
}

void InterpolatePixelsEngine::init_packages() { split_rows<InterpolatePixelsPackage>(scratch->get_h()); }

LoadClient* InterpolatePixelsEngine::new_client() { return new InterpolatePixelsUnit(this, plugin); }

LoadPackage* InterpolatePixelsEngine::new_package() { return new InterpolatePixelsPackage; }

void InterpolatePixelsEngine::process(VFrame* scratch, VFrame* target, int x, int y) {
  this->scratch = scratch;
  this->target = target;
  this->x = x;
  this->y = y;
  VFrame* output = plugin->get_output(0);
  const char* text = output ? output->get_params()->get("DCRAW_MATRIX", "") : "";
  InterpolatePixelsMain::parse_matrix(text, color_matrix);
  phase = kDemosaic;
  process_packages();
}

void InterpolatePixelsEngine::bands(VFrame* input, VFrame* scratch, VFrame* target, VFrame* output, int x,
                                    int y) {
  banded(input, scratch, target, output, x, y, kBands);
}

void InterpolatePixelsEngine::in_place(VFrame* frame, VFrame* scratch, int x, int y) {
  banded(frame, scratch, frame, frame, x, y, kInPlace);
}

void InterpolatePixelsEngine::banded(VFrame* input, VFrame* scratch, VFrame* target, VFrame* output, int x,
                                     int y, Phase pass) {
  this->input = input;
  this->scratch = scratch;
  this->target = target;
  this->output = output;
  this->x = x;
  this->y = y;
  // The matrix as the demosaicing pass reads it.
  VFrame* current = plugin->get_output(0);
  const char* text = current ? current->get_params()->get("DCRAW_MATRIX", "") : "";
  InterpolatePixelsMain::parse_matrix(text, color_matrix);
  phase = kEdges;
  process_packages();
  phase = pass;
  process_packages();
}

void InterpolatePixelsEngine::convert_in(VFrame* input, VFrame* scratch) {
  this->phase = kConvertIn;
  this->input = input;
  this->scratch = scratch;
  process_packages();
}

void InterpolatePixelsMain::parse_matrix(const char* text, float matrix[9]) {
  for (int i = 0; i < 9; i++) matrix[i] = i % 4 == 0 ? 1.0f : 0.0f;
  if (!text) return;
  const std::string head(text, strnlen(text, 1024));
  float values[9];
  const int n = sscanf(head.c_str(), "%f %f %f %f %f %f %f %f %f", &values[0], &values[1], &values[2],
                       &values[3], &values[4], &values[5], &values[6], &values[7], &values[8]);
  for (int i = 0; i < n && i < 9; i++)
    if (std::isfinite(values[i])) matrix[i] = values[i];
}

InterpolatePixelsUnit::InterpolatePixelsUnit(InterpolatePixelsEngine* server, InterpolatePixelsMain* plugin)
    : LoadClient(server), server(server), plugin(plugin) {}

// The rows of a band converted into the scratch frame as transfer_from
// would convert them: it converts row by row, so a band gives the same.
void InterpolatePixelsUnit::convert_rows(int row1, int row2) {
  VFrame* scratch = server->scratch;
  VFrame* input = server->input;
  for (int row = row1; row < row2; row++)
    KT_CModels::transfer_row(scratch->get_row(row), scratch->get_color_model(), input->get_row(row),
                             input->get_color_model(), scratch->get_w());
}

namespace {

#ifdef NRV_HAVE_AVX512_PATHS
// (((a + b) + c) + d) times a quarter, and (a + b) times a half.
NRV_AVX512 inline __m512 mean4(__m512 a, __m512 b, __m512 c, __m512 d, __m512 quarter) {
  return _mm512_mul_ps(_mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a, b), c), d), quarter);
}
NRV_AVX512 inline __m512 mean2(__m512 a, __m512 b, __m512 half) { return _mm512_mul_ps(_mm512_add_ps(a, b), half); }

// The interior of one row demosaiced sixteen pixels a step, by the per-pixel
// form's operations in its order (both sites of the row worked out in every
// lane and one kept by the lane's column): scratch pixels of SC floats,
// target pixels of TC (a fourth component kept as it is).  Columns from 1
// on while sixteen and the right neighbour of the last lie in the row;
// returns the first column not done.
template <int SC, int TC>
NRV_AVX512 int demosaic_row_x16(const float* above, const float* here, const float* below, float* out, int w,
                               int pp, int phase_x) {
  const __m512 half = _mm512_set1_ps(0.5f), quarter = _mm512_set1_ps(0.25f);
  // Lanes whose column has the second site of its pair (q = 1), for a
  // first column of even and of odd distance from the phase.
  const __mmask16 odd_lanes = 0xaaaa;
  int col = 1;
  for (; col + 17 <= w; col += 16) {
    const __mmask16 q1 = ((col - phase_x) & 1) ? (__mmask16)~odd_lanes : odd_lanes;
    __m512 u[3], d[3], m[3], l[3], r[3], ul[3], ur[3], dl[3], dr[3];
    YUVFloat512::load_rgbf<SC>(above + col * SC, u[0], u[1], u[2]);
    YUVFloat512::load_rgbf<SC>(below + col * SC, d[0], d[1], d[2]);
    YUVFloat512::load_rgbf<SC>(here + col * SC, m[0], m[1], m[2]);
    YUVFloat512::load_rgbf<SC>(here + (col - 1) * SC, l[0], l[1], l[2]);
    YUVFloat512::load_rgbf<SC>(here + (col + 1) * SC, r[0], r[1], r[2]);
    YUVFloat512::load_rgbf<SC>(above + (col - 1) * SC, ul[0], ul[1], ul[2]);
    YUVFloat512::load_rgbf<SC>(above + (col + 1) * SC, ur[0], ur[1], ur[2]);
    YUVFloat512::load_rgbf<SC>(below + (col - 1) * SC, dl[0], dl[1], dl[2]);
    YUVFloat512::load_rgbf<SC>(below + (col + 1) * SC, dr[0], dr[1], dr[2]);
    // The direct neighbours (left, up, right, down) and the diagonal ones
    // as the per-pixel form adds them.
    const __m512 cross = mean4(l[1], u[1], r[1], d[1], quarter);
    __m512 t0, t1, t2;
    if (pp == 0) {
      // Green in a blue row (q = 0), blue (q = 1).
      t0 = _mm512_mask_blend_ps(q1, mean2(u[0], d[0], half), mean4(ul[0], ur[0], dl[0], dr[0], quarter));
      t1 = _mm512_mask_blend_ps(q1, m[1], cross);
      t2 = _mm512_mask_blend_ps(q1, mean2(l[2], r[2], half), m[2]);
    } else {
      // Red (q = 0), green in a red row (q = 1).
      t0 = _mm512_mask_blend_ps(q1, m[0], mean2(l[0], r[0], half));
      t1 = _mm512_mask_blend_ps(q1, cross, m[1]);
      t2 = _mm512_mask_blend_ps(q1, mean4(ul[2], ur[2], dl[2], dr[2], quarter), mean2(u[2], d[2], half));
    }
    YUVFloat512::store_rgbf<TC>(out + col * TC, out + col * TC, t0, t1, t2);
  }
  return col;
}

template <int SC>
NRV_AVX512 int demosaic_row_x16_to(int tc, const float* above, const float* here, const float* below, float* out,
                                  int w, int pp, int phase_x) {
  return tc == 4 ? demosaic_row_x16<SC, 4>(above, here, below, out, w, pp, phase_x)
                 : demosaic_row_x16<SC, 3>(above, here, below, out, w, pp, phase_x);
}
#endif

}  // namespace

void InterpolatePixelsUnit::demosaic_row(const float* above, const float* here, const float* below, float* out,
                                         int row) {
  const int w = server->scratch->get_w();
  const int sc = KT_CModels::components(server->scratch->get_color_model());
  const int tc = KT_CModels::components(server->target->get_color_model());
  const int pp = (int)(((long)row - server->y) & 1);
  int first = 1;
#ifdef NRV_HAVE_AVX512_PATHS
  if (plugin->vector_paths == 1 && yuv_vector512_usable() && (sc == 3 || sc == 4) && (tc == 3 || tc == 4)) {
    const int phase_x = (int)(server->x & 1);
    first = sc == 4 ? demosaic_row_x16_to<4>(tc, above, here, below, out, w, pp, phase_x)
                    : demosaic_row_x16_to<3>(tc, above, here, below, out, w, pp, phase_x);
  }
#endif
  for (int col = first; col < w - 1; col++) {
    const int q = (int)(((long)col - server->x) & 1);
    const float* up = above + col * sc;
    const float* me = here + col * sc;
    const float* down = below + col * sc;
    const float* left = me - sc;
    const float* right = me + sc;
    float* t = out + col * tc;
    // The four direct and the four diagonal neighbours of a channel.
    auto cross = [&](int c) { return (((left[c] + up[c]) + right[c]) + down[c]) * 0.25f; };
    auto diagonal = [&](int c) {
      return (((up[c - sc] + up[c + sc]) + down[c - sc]) + down[c + sc]) * 0.25f;
    };
    if (pp == 0 && q == 0) {
      // Green in a blue row.
      t[0] = (up[0] + down[0]) * 0.5f;
      t[1] = me[1];
      t[2] = (left[2] + right[2]) * 0.5f;
    } else if (pp == 0) {
      // Blue.
      t[0] = diagonal(0);
      t[1] = cross(1);
      t[2] = me[2];
    } else if (q == 0) {
      // Red.
      t[0] = me[0];
      t[1] = cross(1);
      t[2] = diagonal(2);
    } else {
      // Green in a red row.
      t[0] = (left[0] + right[0]) * 0.5f;
      t[1] = me[1];
      t[2] = (up[2] + down[2]) * 0.5f;
    }
  }
}

// Row by row, what the three passes give: the scratch row as kConvertIn
// makes it (into the ring), the target row from it, demosaiced from the
// ring's three rows as kDemosaic does, and the output row from the target
// row as the frame's conversion makes it.  Rows next to a band's ends are converted by
// both bands, each into its own ring.
void InterpolatePixelsUnit::band_rows(int row1, int row2) {
  VFrame* scratch = server->scratch;
  VFrame* target = server->target;
  VFrame* input = server->input;
  VFrame* output = server->output;
  const int w = scratch->get_w(), h = scratch->get_h();
  const int scratch_model = scratch->get_color_model();
  const size_t span = (size_t)w * KT_CModels::components(scratch_model);
  if (ring.size() < 3 * span) ring.resize(3 * span);
  auto ring_row = [&](int row) { return ring.data() + (size_t)(row % 3) * span; };
  auto convert_in = [&](int row) {
    if (row < row1 || row >= row2) {
      // A neighbouring band's row, which that band may have written over.
      memcpy(ring_row(row), scratch->get_row(row), span * sizeof(float));
      return;
    }
    KT_CModels::transfer_row((unsigned char*)ring_row(row), scratch_model, input->get_row(row),
                             input->get_color_model(), w);
  };
  if (byte_band_rows(row1, row2)) return;
  const bool demosaic = w > 2 && h > 2;
  // The ring holds rows row - 1 .. row + 1 (those inside the frame).
  if (row1 < row2) {
    if (row1 > 0) convert_in(row1 - 1);
    convert_in(row1);
  }
  for (int row = row1; row < row2; row++) {
    if (row + 1 < h) convert_in(row + 1);
    float* out = (float*)target->get_row(row);
    KT_CModels::transfer_row((unsigned char*)out, target->get_color_model(), (const unsigned char*)ring_row(row),
                             scratch_model, w);
    if (demosaic && row >= 1 && row < h - 1) demosaic_row(ring_row(row - 1), ring_row(row), ring_row(row + 1), out, row);
    KT_CModels::transfer_row(output->get_row(row), output->get_color_model(), target->get_row(row),
                             target->get_color_model(), w);
  }
}

namespace {

// The rows above, at and below a row in planes of R, G and B.
struct PlaneRows {
  const float *ur, *ug, *ub, *mr, *mg, *mb, *dr, *dg, *db;
};

#ifdef NRV_HAVE_AVX512_PATHS
// Sixteen pixels from column col (from 1, their right neighbours in the
// row) demosaiced from planes by the per-pixel form's operations in its
// order, both sites of the row worked out in every lane and one kept by the
// lane's column: pp the row's parity from the phase, q1 the lanes of the
// second site of their pair.
NRV_AVX512 __attribute__((always_inline)) inline void demosaic_planes16(const PlaneRows& p, int col, int pp,
                                                                        __mmask16 q1, __m512& t0, __m512& t1,
                                                                        __m512& t2) {
  const __m512 half = _mm512_set1_ps(0.5f), quarter = _mm512_set1_ps(0.25f);
  auto at = [col](const float* row, int dx) NRV_AVX512 { return _mm512_loadu_ps(row + col + dx); };
  const __m512 cross = mean4(at(p.mg, -1), at(p.ug, 0), at(p.mg, 1), at(p.dg, 0), quarter);
  if (pp == 0) {
    // Green in a blue row (q = 0), blue (q = 1).
    t0 = _mm512_mask_blend_ps(q1, mean2(at(p.ur, 0), at(p.dr, 0), half),
                              mean4(at(p.ur, -1), at(p.ur, 1), at(p.dr, -1), at(p.dr, 1), quarter));
    t1 = _mm512_mask_blend_ps(q1, at(p.mg, 0), cross);
    t2 = _mm512_mask_blend_ps(q1, mean2(at(p.mb, -1), at(p.mb, 1), half), at(p.mb, 0));
  } else {
    // Red (q = 0), green in a red row (q = 1).
    t0 = _mm512_mask_blend_ps(q1, at(p.mr, 0), mean2(at(p.mr, -1), at(p.mr, 1), half));
    t1 = _mm512_mask_blend_ps(q1, cross, at(p.mg, 0));
    t2 = _mm512_mask_blend_ps(q1, mean4(at(p.ub, -1), at(p.ub, 1), at(p.db, -1), at(p.db, 1), quarter),
                              mean2(at(p.ub, 0), at(p.db, 0), half));
  }
}

#endif

// One pixel (column col, 0 < col < w - 1) of the same from planes, as
// demosaic_row's per-pixel form makes it: R, G, B into t.
inline void demosaic_planes_pixel(const PlaneRows& p, int col, int pp, int q, float* t) {
  auto cross = [&](const float* u, const float* m, const float* d) {
    return (((m[col - 1] + u[col]) + m[col + 1]) + d[col]) * 0.25f;
  };
  auto diagonal = [&](const float* u, const float* d) {
    return (((u[col - 1] + u[col + 1]) + d[col - 1]) + d[col + 1]) * 0.25f;
  };
  if (pp == 0 && q == 0) {
    t[0] = (p.ur[col] + p.dr[col]) * 0.5f;
    t[1] = p.mg[col];
    t[2] = (p.mb[col - 1] + p.mb[col + 1]) * 0.5f;
  } else if (pp == 0) {
    t[0] = diagonal(p.ur, p.dr);
    t[1] = cross(p.ug, p.mg, p.dg);
    t[2] = p.mb[col];
  } else if (q == 0) {
    t[0] = p.mr[col];
    t[1] = cross(p.ug, p.mg, p.dg);
    t[2] = diagonal(p.ub, p.db);
  } else {
    t[0] = (p.mr[col - 1] + p.mr[col + 1]) * 0.5f;
    t[1] = p.mg[col];
    t[2] = (p.ub[col] + p.db[col]) * 0.5f;
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// in_place_rows with AVX-512 for pixels of N floats: each kept row
// deinterleaved once into planes of R, G and B (a row is read by three
// output rows), the interior demosaiced sixteen pixels a step from the
// planes and interleaved into the frame's row (its alpha kept).  The last
// step of a row ends at the last interior column, over columns the step
// before it wrote: from the kept rows it writes them again as they are.
// Rows narrower than a step and the first and last pixel stay as they are
// or go pixel by pixel.
template <int N>
NRV_AVX512 void in_place_planes(InterpolatePixelsUnit* unit, int row1, int row2) {
  InterpolatePixelsEngine* server = unit->server;
  VFrame* scratch = server->scratch;
  VFrame* frame = server->output;
  const int w = scratch->get_w(), h = scratch->get_h();
  const size_t stride = ((size_t)w + 15) & ~(size_t)15;
  const size_t span = stride * 3;
  if (unit->planes.size() < 3 * span) unit->planes.resize(3 * span);
  float* planes = unit->planes.data();
  const int phase_x = (int)(server->x & 1);
  const __mmask16 odd_lanes = 0xaaaa;
  for (int row = row1 > 0 ? row1 - 1 : row1; row < row2 + 1 && row < h; row++) {
    // Row `row` kept, then row - 1 made from the three kept rows.
    {
      const float* src = (const float*)(row < row1 || row >= row2 ? scratch : frame)->get_row(row);
      float* r = planes + (size_t)(row % 3) * span;
      float *g = r + stride, *b = g + stride;
      // The band's row after next asked for while this one is read: a float
      // frame mostly comes from memory, and the rows' reads alone leave
      // the processor waiting for it.
      const char* ahead = row + 2 < row2 ? (const char*)frame->get_row(row + 2) : nullptr;
      int x = 0;
      for (; x + 16 <= w; x += 16) {
        if (ahead)
          for (int k = 0; k < N; k++) _mm_prefetch(ahead + ((size_t)x * N + 16 * k) * sizeof(float), _MM_HINT_T0);
        __m512 vr, vg, vb;
        YUVFloat512::load_rgbf<N>(src + (size_t)x * N, vr, vg, vb);
        _mm512_storeu_ps(r + x, vr);
        _mm512_storeu_ps(g + x, vg);
        _mm512_storeu_ps(b + x, vb);
      }
      for (; x < w; x++) {
        r[x] = src[(size_t)x * N];
        g[x] = src[(size_t)x * N + 1];
        b[x] = src[(size_t)x * N + 2];
      }
    }
    const int made = row - 1;
    if (made < row1 || made < 1 || made >= h - 1) continue;
    float* out = (float*)frame->get_row(made);
    const float* up = planes + (size_t)((made - 1) % 3) * span;
    const float* me = planes + (size_t)(made % 3) * span;
    const float* down = planes + (size_t)((made + 1) % 3) * span;
    const PlaneRows rows{up, up + stride, up + 2 * stride, me, me + stride, me + 2 * stride,
                         down, down + stride, down + 2 * stride};
    const int pp = (int)(((long)made - server->y) & 1);
    int col = 1;
    if (w >= 18) {
      for (;; col += 16) {
        if (col + 17 > w) col = w - 17;
        const __mmask16 q1 = ((col - phase_x) & 1) ? (__mmask16)~odd_lanes : odd_lanes;
        __m512 t0, t1, t2;
        demosaic_planes16(rows, col, pp, q1, t0, t1, t2);
        YUVFloat512::store_rgbf<N>(out + (size_t)col * N, out + (size_t)col * N, t0, t1, t2);
        if (col + 17 >= w) break;
      }
      col = w - 1;
    }
    for (; col < w - 1; col++) {
      float t[3];
      demosaic_planes_pixel(rows, col, pp, (int)(((long)col - server->x) & 1), t);
      for (int c = 0; c < 3; c++) out[(size_t)col * N + c] = t[c];
    }
  }
}

#endif

#if NRV_HAVE_AVX2_PATHS
// demosaic_planes16 eight pixels from column col in 256-bit registers:
// second the lanes of the second site of their pair (all ones).
NRV_AVX2 __attribute__((always_inline)) inline void demosaic_planes8(const PlaneRows& p, int col, int pp,
                                                                     __m256 second, __m256& t0, __m256& t1,
                                                                     __m256& t2) {
  const __m256 half = _mm256_set1_ps(0.5f), quarter = _mm256_set1_ps(0.25f);
  auto at = [col](const float* row, int dx) NRV_AVX2 { return _mm256_loadu_ps(row + col + dx); };
  auto mean4 = [quarter](__m256 a, __m256 b, __m256 c, __m256 d) NRV_AVX2 {
    return _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a, b), c), d), quarter);
  };
  auto mean2 = [half](__m256 a, __m256 b) NRV_AVX2 { return _mm256_mul_ps(_mm256_add_ps(a, b), half); };
  const __m256 cross = mean4(at(p.mg, -1), at(p.ug, 0), at(p.mg, 1), at(p.dg, 0));
  if (pp == 0) {
    // Green in a blue row (q = 0), blue (q = 1).
    t0 = _mm256_blendv_ps(mean2(at(p.ur, 0), at(p.dr, 0)), mean4(at(p.ur, -1), at(p.ur, 1), at(p.dr, -1), at(p.dr, 1)),
                          second);
    t1 = _mm256_blendv_ps(at(p.mg, 0), cross, second);
    t2 = _mm256_blendv_ps(mean2(at(p.mb, -1), at(p.mb, 1)), at(p.mb, 0), second);
  } else {
    // Red (q = 0), green in a red row (q = 1).
    t0 = _mm256_blendv_ps(at(p.mr, 0), mean2(at(p.mr, -1), at(p.mr, 1)), second);
    t1 = _mm256_blendv_ps(cross, at(p.mg, 0), second);
    t2 = _mm256_blendv_ps(mean4(at(p.ub, -1), at(p.ub, 1), at(p.db, -1), at(p.db, 1)), mean2(at(p.ub, 0), at(p.db, 0)),
                          second);
  }
}

// in_place_planes eight pixels a step in 256-bit registers, for processors
// without the 512-bit forms: the same kept rows in planes (by
// floatpixels256), the same steps, the last one ending at the last interior
// column.  A step's fourth components (alpha) are read from the row it
// writes, which holds them as they were.
template <int N>
NRV_AVX2 void in_place_planes_avx2(InterpolatePixelsUnit* unit, int row1, int row2) {
  InterpolatePixelsEngine* server = unit->server;
  VFrame* scratch = server->scratch;
  VFrame* frame = server->output;
  const int w = scratch->get_w(), h = scratch->get_h();
  const size_t stride = ((size_t)w + 7) & ~(size_t)7;
  const size_t span = stride * 3;
  if (unit->planes.size() < 3 * span) unit->planes.resize(3 * span);
  float* planes = unit->planes.data();
  const int phase_x = (int)(server->x & 1);
  const __m256 odd_lanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1));
  const __m256 even_lanes = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
  for (int row = row1 > 0 ? row1 - 1 : row1; row < row2 + 1 && row < h; row++) {
    // Row `row` kept, then row - 1 made from the three kept rows.
    {
      const float* src = (const float*)(row < row1 || row >= row2 ? scratch : frame)->get_row(row);
      float* r = planes + (size_t)(row % 3) * span;
      float *g = r + stride, *b = g + stride;
      // The band's row after next asked for while this one is read (see
      // in_place_planes).
      const char* ahead = row + 2 < row2 ? (const char*)frame->get_row(row + 2) : nullptr;
      int x = 0;
      for (; x + 8 <= w; x += 8) {
        if (ahead && (x & 15) == 0)
          for (int k = 0; k < N; k++) _mm_prefetch(ahead + ((size_t)x * N + 16 * k) * sizeof(float), _MM_HINT_T0);
        __m256 vr, vg, vb, va;
        floatpixels256::load8<N>(src + (size_t)x * N, vr, vg, vb, va);
        _mm256_storeu_ps(r + x, vr);
        _mm256_storeu_ps(g + x, vg);
        _mm256_storeu_ps(b + x, vb);
      }
      for (; x < w; x++) {
        r[x] = src[(size_t)x * N];
        g[x] = src[(size_t)x * N + 1];
        b[x] = src[(size_t)x * N + 2];
      }
    }
    const int made = row - 1;
    if (made < row1 || made < 1 || made >= h - 1) continue;
    float* out = (float*)frame->get_row(made);
    const float* up = planes + (size_t)((made - 1) % 3) * span;
    const float* me = planes + (size_t)(made % 3) * span;
    const float* down = planes + (size_t)((made + 1) % 3) * span;
    const PlaneRows rows{up, up + stride, up + 2 * stride, me, me + stride, me + 2 * stride,
                         down, down + stride, down + 2 * stride};
    const int pp = (int)(((long)made - server->y) & 1);
    int col = 1;
    if (w >= 10) {
      for (;; col += 8) {
        if (col + 9 > w) col = w - 9;
        const __m256 second = ((col - phase_x) & 1) ? even_lanes : odd_lanes;
        __m256 t0, t1, t2;
        demosaic_planes8(rows, col, pp, second, t0, t1, t2);
        float* p = out + (size_t)col * N;
        __m256 a = _mm256_setzero_ps();
        if constexpr (N == 4) {
          __m256 r, g, b;
          floatpixels256::load8<4>(p, r, g, b, a);
        }
        floatpixels256::store8<N>(p, t0, t1, t2, a);
        if (col + 9 >= w) break;
      }
      col = w - 1;
    }
    for (; col < w - 1; col++) {
      float t[3];
      demosaic_planes_pixel(rows, col, pp, (int)(((long)col - server->x) & 1), t);
      for (int c = 0; c < 3; c++) out[(size_t)col * N + c] = t[c];
    }
  }
}
#endif

#ifdef NRV_HAVE_AVX512_PATHS
// R, G and B (each 0 .. 255, one a lane) of sixteen pixels as bytes of N
// per pixel: 4-byte pixels take their fourth byte from top's, 3-byte ones
// fill the low 48 bytes.
template <int N>
NRV_AVX512 inline __m512i pack16(__m512i r, __m512i g, __m512i b, __m512i top) {
  const __m512i x = _mm512_ternarylogic_epi32(r, _mm512_slli_epi32(g, 8), _mm512_slli_epi32(b, 16), 0xfe);
  if constexpr (N == 4) return _mm512_ternarylogic_epi32(x, top, _mm512_set1_epi32((int)0xff000000u), 0xf8);
  (void)top;
  // Byte 3 k + c from byte 4 k + c.
  alignas(64) static const uint8_t index[64] = {
      0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28,
      29, 30, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57,
      58, 60, 61, 62, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  return _mm512_permutexvar_epi8(_mm512_load_si512(index), x);
}

// Byte lanes of sixteen pixels of N bytes that take the vertical, the
// horizontal, the diagonal and the cross mean (the others, the fourth
// byte among them, keep the pixel's own), for a row of parity pp from the
// phase and a first column of parity q0, as demosaic_planes16 picks them.
struct DemosaicLanes {
  __mmask64 vertical = 0, horizontal = 0, diagonal = 0, cross = 0;
  static DemosaicLanes make(int n, int pp, int q0) {
    DemosaicLanes m;
    for (int j = 0; j < 16 * n; j++) {
      const int c = j % n, q = (q0 + j / n) & 1;
      const uint64_t bit = 1ull << j;
      if (c == 3) continue;
      // Row 0: green, blue at q 0, 1 (vertical, diagonal red; horizontal
      // blue); row 1: red, green (horizontal red; cross green; diagonal,
      // vertical blue).
      if (pp == 0) {
        if (c == 0) (q ? m.diagonal : m.vertical) |= bit;
        if (c == 1 && q) m.cross |= bit;
        if (c == 2 && !q) m.horizontal |= bit;
      } else {
        if (c == 0 && q) m.horizontal |= bit;
        if (c == 1 && !q) m.cross |= bit;
        if (c == 2) (q ? m.vertical : m.diagonal) |= bit;
      }
    }
    return m;
  }
};

// Sixteen pixels from column col (from 1, their right neighbours in the
// row) demosaiced in bytes from kept rows of N-byte RGB(A) pixels (each
// with a register's room past its end).
template <int N>
NRV_AVX512 inline __m512i demosaic16(const uint8_t* up, const uint8_t* here, const uint8_t* down, int col,
                                     const DemosaicLanes& lanes) {
  auto at = [col](const uint8_t* row, int dx) NRV_AVX512 {
    return _mm512_loadu_si512(row + (size_t)(col + dx) * N);
  };
  const __m512i u = at(up, 0), d = at(down, 0), l = at(here, -1), r = at(here, 1), m = at(here, 0);
  const __m512i ul = at(up, -1), ur = at(up, 1), dl = at(down, -1), dr = at(down, 1);
  const __m512i vertical = _mm512_avg_epu8(u, d), horizontal = _mm512_avg_epu8(l, r);
  const __m512i cross = bytemean512::mean4(l, r, horizontal, u, d, vertical);
  const __m512i diagonal = bytemean512::mean4(ul, ur, _mm512_avg_epu8(ul, ur), dl, dr, _mm512_avg_epu8(dl, dr));
  __m512i x = _mm512_mask_mov_epi8(m, lanes.vertical, vertical);
  x = _mm512_mask_mov_epi8(x, lanes.horizontal, horizontal);
  x = _mm512_mask_mov_epi8(x, lanes.diagonal, diagonal);
  return _mm512_mask_mov_epi8(x, lanes.cross, cross);
}

// The demosaicing of one pixel in bytes: R, G and B of t from the
// neighbours, at(dy, dx, c) being component c of the pixel dy rows down and
// dx columns right (-1 .. 1 each); t holds the pixel's own components.
template <class At>
inline void demosaic_bytes_at(const At& at, int pp, int q, uint8_t* t) {
  auto mean2 = [](int a, int b) { return (uint8_t)((a + b + 1) >> 1); };
  auto mean4 = [](int a, int b, int c, int d) { return (uint8_t)((a + b + c + d + 2) >> 2); };
  auto cross = [&](int c) { return mean4(at(0, -1, c), at(-1, 0, c), at(0, 1, c), at(1, 0, c)); };
  auto diagonal = [&](int c) { return mean4(at(-1, -1, c), at(-1, 1, c), at(1, -1, c), at(1, 1, c)); };
  if (pp == 0 && q == 0) {
    t[0] = mean2(at(-1, 0, 0), at(1, 0, 0));
    t[2] = mean2(at(0, -1, 2), at(0, 1, 2));
  } else if (pp == 0) {
    t[0] = diagonal(0);
    t[1] = cross(1);
  } else if (q == 0) {
    t[1] = cross(1);
    t[2] = diagonal(2);
  } else {
    t[0] = mean2(at(0, -1, 0), at(0, 1, 0));
    t[2] = mean2(at(-1, 0, 2), at(1, 0, 2));
  }
}

// One pixel (column col, 0 < col < w - 1) of the same: R, G, B (and the
// fourth byte as it is) into t.
template <int N>
inline void demosaic_pixel_bytes(const uint8_t* up, const uint8_t* here, const uint8_t* down, int col, int pp,
                                 int q, uint8_t* t) {
  const uint8_t* rows[3] = {up, here, down};
  auto at = [&](int dy, int dx, int c) -> int { return rows[dy + 1][(col + dx) * N + c]; };
  for (int c = 0; c < N; c++) t[c] = here[col * N + c];
  demosaic_bytes_at(at, pp, q, t);
}

// band_rows of an 8-bit RGB model M in and out, in bytes.  The frame's
// conversions take a code k to k / 255 and back to k, and the demosaicing's
// means of such floats, (a + b) / 2 and (((a + b) + c) + d) / 4, come back
// as the rounded integer means (a + b + 1) >> 1 and (a + b + c + d + 2) >> 2
// of the codes, for every pair and every four codes (checked on all of
// them): the byte means give the float form's output bit for bit.  Each row
// is kept as it is, the interior made sixteen pixels a step from the kept
// rows above, at and below it, every byte lane taking the mean its
// component and column take.  Rows next to a band's ends come from the
// scratch frame, where kEdges put them as floats, the codes they were made
// from.
template <class M>
NRV_AVX512 void rgb_band(InterpolatePixelsUnit* unit, int row1, int row2) {
  constexpr int N = M::components;
  InterpolatePixelsEngine* server = unit->server;
  VFrame* scratch = server->scratch;
  VFrame* input = server->input;
  VFrame* output = server->output;
  const int w = scratch->get_w(), h = scratch->get_h();
  // Each kept row with room for a whole register read past its end.
  const size_t span = (size_t)w * N + 64;
  if (unit->byte_rows.size() < 3 * span) unit->byte_rows.resize(3 * span);
  auto kept = [&](int row) { return unit->byte_rows.data() + (size_t)(row % 3) * span; };
  auto store16 = [](uint8_t* p, __m512i x) NRV_AVX512 {
    if constexpr (N == 4) {
      _mm512_storeu_si512(p, x);
    } else {
      // A 32- and a 16-byte store: a byte-masked one is slower.
      _mm256_storeu_si256((__m256i*)p, _mm512_castsi512_si256(x));
      _mm_storeu_si128((__m128i*)(p + 32), _mm512_extracti32x4_epi32(x, 2));
    }
  };
  auto keep = [&](int row) NRV_AVX512 {
    uint8_t* k = kept(row);
    if (row >= row1 && row < row2) {
      memcpy(k, input->get_row(row), (size_t)w * N);
      return;
    }
    // A neighbouring band's row, which that band may have written over.
    const float* s = (const float*)scratch->get_row(row);
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      __m512 r, g, b, a;
      YUVFloat512::load_rgbaf<N>(s + (size_t)x * N, r, g, b, a);
      const __m512i alpha = _mm512_slli_epi32(hsvvector512::component_from_unit8(a), 24);
      store16(k + (size_t)x * N, pack16<N>(hsvvector512::component_from_unit8(r), hsvvector512::component_from_unit8(g),
                                           hsvvector512::component_from_unit8(b), alpha));
    }
    for (size_t i = (size_t)x * N; i < (size_t)w * N; i++) k[i] = (uint8_t)unit_to_component(s[i], 255);
  };
  const bool demosaic = w > 2 && h > 2;
  const int phase_x = (int)(server->x & 1);
  DemosaicLanes lanes[2][2];
  for (int pp = 0; pp < 2; pp++)
    for (int q0 = 0; q0 < 2; q0++) lanes[pp][q0] = DemosaicLanes::make(N, pp, q0);
  if (row1 < row2) {
    if (row1 > 0) keep(row1 - 1);
    keep(row1);
  }
  for (int row = row1; row < row2; row++) {
    if (row + 1 < h) keep(row + 1);
    uint8_t* out = output->get_row(row);
    const uint8_t* here = kept(row);
    if (!demosaic || row == 0 || row == h - 1) {
      memcpy(out, here, (size_t)w * N);
      continue;
    }
    const uint8_t* up = kept(row - 1);
    const uint8_t* down = kept(row + 1);
    const int pp = (int)(((long)row - server->y) & 1);
    // Steps of sixteen keep the columns' parity.  The last step ends at the
    // last interior column, over columns the step before it made: from the
    // same kept rows it writes them again as they are.
    int col = 1;
    if (w >= 18) {
      const DemosaicLanes steady = lanes[pp][(1 - phase_x) & 1];
      for (; col + 17 <= w; col += 16) store16(out + (size_t)col * N, demosaic16<N>(up, here, down, col, steady));
      if (col < w - 1) {
        col = w - 17;
        store16(out + (size_t)col * N, demosaic16<N>(up, here, down, col, lanes[pp][(col - phase_x) & 1]));
      }
      col = w - 1;
    }
    // The columns left over (in rows narrower than a step) one by one, then
    // the first and last pixel as kept.
    for (; col < w - 1; col++)
      demosaic_pixel_bytes<N>(up, here, down, col, pp, (int)(((long)col - server->x) & 1), out + (size_t)col * N);
    memcpy(out, here, N);
    memcpy(out + (size_t)(w - 1) * N, here + (size_t)(w - 1) * N, N);
  }
}

#if NRV_HAVE_AVX2_PATHS
// The byte lanes of eight pixels of N bytes (24 or 32 bytes of a 256-bit
// register) that take each mean, as DemosaicLanes picks them: all ones
// where they do.
struct DemosaicLanes8 {
  __m256i vertical, horizontal, diagonal, cross;
  NRV_AVX2 static DemosaicLanes8 make(int n, int pp, int q0) {
    const DemosaicLanes wide = DemosaicLanes::make(n, pp, q0);
    auto bytes = [n](__mmask64 bits) NRV_AVX2 {
      alignas(32) uint8_t b[32] = {};
      for (int j = 0; j < 8 * n; j++) b[j] = (bits >> j) & 1 ? 0xff : 0;
      return _mm256_load_si256((const __m256i*)b);
    };
    return {bytes(wide.vertical), bytes(wide.horizontal), bytes(wide.diagonal), bytes(wide.cross)};
  }
};

// (a + b + c + d + 2) >> 2 of each byte lane, in 16-bit lanes.
NRV_AVX2 inline __m256i mean4_bytes(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
  const __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero)),
                                      _mm256_add_epi16(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(d, zero)));
  const __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero)),
                                      _mm256_add_epi16(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(d, zero)));
  return _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(lo, two), 2),
                             _mm256_srli_epi16(_mm256_add_epi16(hi, two), 2));
}

// Eight pixels from column col demosaiced in bytes, as demosaic16 makes
// sixteen (the lanes past 8 N bytes keep the pixel's own).
template <int N>
NRV_AVX2 inline __m256i demosaic8(const uint8_t* up, const uint8_t* here, const uint8_t* down, int col,
                                  const DemosaicLanes8& lanes) {
  auto at = [col](const uint8_t* row, int dx) NRV_AVX2 {
    return _mm256_loadu_si256((const __m256i*)(row + (size_t)(col + dx) * N));
  };
  const __m256i u = at(up, 0), d = at(down, 0), l = at(here, -1), r = at(here, 1), m = at(here, 0);
  const __m256i vertical = _mm256_avg_epu8(u, d), horizontal = _mm256_avg_epu8(l, r);
  const __m256i cross = mean4_bytes(l, u, r, d);
  const __m256i diagonal = mean4_bytes(at(up, -1), at(up, 1), at(down, -1), at(down, 1));
  __m256i x = _mm256_blendv_epi8(m, vertical, lanes.vertical);
  x = _mm256_blendv_epi8(x, horizontal, lanes.horizontal);
  x = _mm256_blendv_epi8(x, diagonal, lanes.diagonal);
  return _mm256_blendv_epi8(x, cross, lanes.cross);
}

// rgb_band eight pixels a step in 256-bit registers, for processors without
// the 512-bit forms: the same kept rows, byte means and lanes.  8-bit YUV
// goes the way yuv_band takes it: its kept rows are the pixels' RGB bytes
// (through yuv, an exact conversion), demosaiced as RGB and each output
// pixel turned back to YUV.
template <class M>
NRV_AVX2 void byte_band_avx2(InterpolatePixelsUnit* unit, const YUVVector256* yuv, int row1, int row2) {
  constexpr int N = M::components;
  constexpr bool YUV_ = M::is_yuv;
  InterpolatePixelsEngine* server = unit->server;
  VFrame* scratch = server->scratch;
  VFrame* input = server->input;
  VFrame* output = server->output;
  const int w = scratch->get_w(), h = scratch->get_h();
  // Each kept row with room for a whole register read past its end.
  const size_t span = (size_t)w * N + 64;
  if (unit->byte_rows.size() < 3 * span) unit->byte_rows.resize(3 * span);
  auto kept = [&](int row) { return unit->byte_rows.data() + (size_t)(row % 3) * span; };
  // Eight pixels of RGB bytes (the low 8 N bytes of x) into the output at p
  // as the model's bytes.
  auto store8 = [yuv](uint8_t* p, __m256i x) NRV_AVX2 {
    if constexpr (YUV_) {
      // One pixel a 32-bit lane (3-byte pixels spread as load_bytes8 does,
      // from bytes 0 .. 15 and 12 .. 27 of the register).
      __m256i pixel = x;
      if constexpr (N == 3) {
        const __m128i lo = _mm256_castsi256_si128(x);
        const __m128i hi = _mm_alignr_epi8(_mm256_extracti128_si256(x, 1), lo, 12);
        const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                                5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        pixel = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
      }
      const __m256i low = _mm256_set1_epi32(0xff);
      __m256i c0 = _mm256_and_si256(pixel, low), c1 = _mm256_and_si256(_mm256_srli_epi32(pixel, 8), low);
      __m256i c2 = _mm256_and_si256(_mm256_srli_epi32(pixel, 16), low);
      yuv->rgb_to_yuv(c0, c1, c2, c0, c1, c2);
      x = _mm256_or_si256(_mm256_or_si256(c0, _mm256_slli_epi32(c1, 8)), _mm256_slli_epi32(c2, 16));
      if constexpr (N == 4) x = _mm256_or_si256(x, _mm256_and_si256(pixel, _mm256_set1_epi32((int)0xff000000u)));
      else {
        YUVVector256::store_bytes8<3>(p, x);
        return;
      }
    } else {
      (void)yuv;
    }
    if constexpr (N == 4) {
      _mm256_storeu_si256((__m256i*)p, x);
    } else {
      _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(x));
      _mm_storel_epi64((__m128i*)(p + 16), _mm256_extracti128_si256(x, 1));
    }
  };
  // G registers of store8 to p on, each stage for all of them before the
  // next (independent chains side by side, whose latencies the core
  // overlaps).
  auto store_steps = [yuv, &store8](uint8_t* p, const __m256i* xs, auto group) NRV_AVX2 {
    constexpr int G = decltype(group)::value;
    if constexpr (YUV_) {
      __m256i pixel[G], c0[G], c1[G], c2[G];
      const __m256i low = _mm256_set1_epi32(0xff);
#pragma GCC unroll 4
      for (int j = 0; j < G; j++) {
        pixel[j] = xs[j];
        if constexpr (N == 3) {
          const __m128i lo = _mm256_castsi256_si128(xs[j]);
          const __m128i hi = _mm_alignr_epi8(_mm256_extracti128_si256(xs[j], 1), lo, 12);
          const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1,
                                                  3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
          pixel[j] = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
        }
        c0[j] = _mm256_and_si256(pixel[j], low), c1[j] = _mm256_and_si256(_mm256_srli_epi32(pixel[j], 8), low);
        c2[j] = _mm256_and_si256(_mm256_srli_epi32(pixel[j], 16), low);
      }
#pragma GCC unroll 4
      for (int j = 0; j < G; j++) yuv->rgb_to_yuv(c0[j], c1[j], c2[j], c0[j], c1[j], c2[j]);
#pragma GCC unroll 4
      for (int j = 0; j < G; j++) {
        __m256i x = _mm256_or_si256(_mm256_or_si256(c0[j], _mm256_slli_epi32(c1[j], 8)), _mm256_slli_epi32(c2[j], 16));
        uint8_t* q = p + (size_t)8 * N * j;
        if constexpr (N == 4) {
          x = _mm256_or_si256(x, _mm256_and_si256(pixel[j], _mm256_set1_epi32((int)0xff000000u)));
          _mm256_storeu_si256((__m256i*)q, x);
        } else {
          YUVVector256::store_bytes8<3>(q, x);
        }
      }
    } else {
      (void)yuv;
#pragma GCC unroll 4
      for (int j = 0; j < G; j++) store8(p + (size_t)8 * N * j, xs[j]);
    }
  };
  // One pixel of RGB bytes t (and the fourth byte) into the output at d.
  auto store1 = [](uint8_t* d, const uint8_t* t) {
    int c[3] = {t[0], t[1], t[2]};
    if constexpr (YUV_) YUV::yuv.rgb_to_yuv_8(t[0], t[1], t[2], c[0], c[1], c[2]);
    for (int k = 0; k < 3; k++) d[k] = (uint8_t)c[k];
    if constexpr (N == 4) d[3] = t[3];
  };
  auto keep = [&](int row) NRV_AVX2 {
    uint8_t* k = kept(row);
    if (row < row1 || row >= row2) {
      // A neighbouring band's row, which that band may have written over.
      const float* s = (const float*)scratch->get_row(row);
      for (size_t i = 0; i < (size_t)w * N; i++) k[i] = (uint8_t)unit_to_component(s[i], 255);
      return;
    }
    const uint8_t* in = input->get_row(row);
    if constexpr (!YUV_) {
      memcpy(k, in, (size_t)w * N);
    } else {
      int x = 0;
      // G steps of eight pixels from x, each stage for all of them before
      // the next, as store_steps.
      auto steps = [&](auto group) NRV_AVX2 {
        constexpr int G = decltype(group)::value;
        const __m256i low = _mm256_set1_epi32(0xff);
        __m256i pixel[G], c0[G], c1[G], c2[G];
#pragma GCC unroll 4
        for (int j = 0; j < G; j++) {
          pixel[j] = YUVVector256::load_bytes8<N>(in + (size_t)(x + 8 * j) * N);
          c0[j] = _mm256_and_si256(pixel[j], low), c1[j] = _mm256_and_si256(_mm256_srli_epi32(pixel[j], 8), low);
          c2[j] = _mm256_and_si256(_mm256_srli_epi32(pixel[j], 16), low);
        }
#pragma GCC unroll 4
        for (int j = 0; j < G; j++) yuv->yuv_to_rgb(c0[j], c1[j], c2[j], c0[j], c1[j], c2[j]);
#pragma GCC unroll 4
        for (int j = 0; j < G; j++) {
          __m256i out =
              _mm256_or_si256(_mm256_or_si256(c0[j], _mm256_slli_epi32(c1[j], 8)), _mm256_slli_epi32(c2[j], 16));
          uint8_t* q = k + (size_t)(x + 8 * j) * N;
          if constexpr (N == 4) {
            out = _mm256_or_si256(out, _mm256_and_si256(pixel[j], _mm256_set1_epi32((int)0xff000000u)));
            _mm256_storeu_si256((__m256i*)q, out);
          } else {
            YUVVector256::store_bytes8<3>(q, out);
          }
        }
      };
      // The 3-byte loads read four bytes past their eight pixels.
      for (; x + 16 + (N == 3 ? 2 : 0) <= w; x += 16) steps(std::integral_constant<int, 2>{});
      for (; x + 8 + (N == 3 ? 2 : 0) <= w; x += 8) steps(std::integral_constant<int, 1>{});
      for (; x < w; x++) {
        const uint8_t* s = in + (size_t)x * N;
        int c[3];
        YUV::yuv.yuv_to_rgb_8(c[0], c[1], c[2], s[0], s[1], s[2]);
        for (int j = 0; j < 3; j++) k[(size_t)x * N + j] = (uint8_t)c[j];
        if constexpr (N == 4) k[(size_t)x * N + 3] = s[3];
      }
    }
  };
  const bool demosaic = w > 2 && h > 2;
  const int phase_x = (int)(server->x & 1);
  DemosaicLanes8 lanes[2][2];
  for (int pp = 0; pp < 2; pp++)
    for (int q0 = 0; q0 < 2; q0++) lanes[pp][q0] = DemosaicLanes8::make(N, pp, q0);
  if (row1 < row2) {
    if (row1 > 0) keep(row1 - 1);
    keep(row1);
  }
  for (int row = row1; row < row2; row++) {
    if (row + 1 < h) keep(row + 1);
    uint8_t* out = output->get_row(row);
    const uint8_t* here = kept(row);
    if (!demosaic || row == 0 || row == h - 1) {
      if constexpr (YUV_)
        for (int x = 0; x < w; x++) store1(out + (size_t)x * N, here + (size_t)x * N);
      else
        memcpy(out, here, (size_t)w * N);
      continue;
    }
    const uint8_t* up = kept(row - 1);
    const uint8_t* down = kept(row + 1);
    const int pp = (int)(((long)row - server->y) & 1);
    // Steps of eight keep the columns' parity; the last ends at the last
    // interior column, over columns the step before made (written again as
    // they are, from the same kept rows).
    int col = 1;
    if (w >= 10) {
      const DemosaicLanes8 steady = lanes[pp][(1 - phase_x) & 1];
      for (; col + 17 <= w; col += 16) {
        const __m256i xs[2] = {demosaic8<N>(up, here, down, col, steady),
                               demosaic8<N>(up, here, down, col + 8, steady)};
        store_steps(out + (size_t)col * N, xs, std::integral_constant<int, 2>{});
      }
      for (; col + 9 <= w; col += 8) store8(out + (size_t)col * N, demosaic8<N>(up, here, down, col, steady));
      if (col < w - 1) {
        col = w - 9;
        store8(out + (size_t)col * N, demosaic8<N>(up, here, down, col, lanes[pp][(col - phase_x) & 1]));
      }
      col = w - 1;
    }
    for (; col < w - 1; col++) {
      uint8_t t[4];
      demosaic_pixel_bytes<N>(up, here, down, col, pp, (int)(((long)col - server->x) & 1), t);
      store1(out + (size_t)col * N, t);
    }
    store1(out, here);
    store1(out + (size_t)(w - 1) * N, here + (size_t)(w - 1) * N);
  }
}
#endif

// The kept rows above, at and below a row in planes of R, G and B bytes.
struct BytePlaneRows {
  const uint8_t* up[3];
  const uint8_t* here[3];
  const uint8_t* down[3];
};

// Sixty-four pixels from column col (from 1, their right neighbours in the
// row) demosaiced in bytes, one plane a register: pp the row's parity from
// the phase, q1 the lanes of the second site of their pair (as
// demosaic_planes16 picks the means).  Inlined, as the step of yuv_band
// that calls it is: called, each would keep its registers in memory.
NRV_AVX512 __attribute__((always_inline)) inline void demosaic64(const BytePlaneRows& p, int col, int pp,
                                                                 __mmask64 q1, __m512i& r, __m512i& g, __m512i& b) {
  auto at = [col](const uint8_t* row, int dx) NRV_AVX512 { return _mm512_loadu_si512(row + col + dx); };
  auto vertical = [&](int c) NRV_AVX512 { return _mm512_avg_epu8(at(p.up[c], 0), at(p.down[c], 0)); };
  auto horizontal = [&](int c) NRV_AVX512 { return _mm512_avg_epu8(at(p.here[c], -1), at(p.here[c], 1)); };
  auto diagonal = [&](int c) NRV_AVX512 {
    return bytemean512::mean4(at(p.up[c], -1), at(p.up[c], 1), at(p.down[c], -1), at(p.down[c], 1));
  };
  const __m512i gl = at(p.here[1], -1), gr = at(p.here[1], 1), gu = at(p.up[1], 0), gd = at(p.down[1], 0);
  const __m512i cross = bytemean512::mean4(gl, gr, gu, gd);
  if (pp == 0) {
    // Green in a blue row (q = 0), blue (q = 1).
    r = _mm512_mask_blend_epi8(q1, vertical(0), diagonal(0));
    g = _mm512_mask_blend_epi8(q1, at(p.here[1], 0), cross);
    b = _mm512_mask_blend_epi8(q1, horizontal(2), at(p.here[2], 0));
  } else {
    // Red (q = 0), green in a red row (q = 1).
    r = _mm512_mask_blend_epi8(q1, at(p.here[0], 0), horizontal(0));
    g = _mm512_mask_blend_epi8(q1, cross, at(p.here[1], 0));
    b = _mm512_mask_blend_epi8(q1, diagonal(2), vertical(2));
  }
}

// One pixel (column col, 0 < col < w - 1) of the same: R, G, B into t.
inline void demosaic_pixel_planes(const BytePlaneRows& p, int col, int pp, int q, uint8_t* t) {
  auto at = [&](int dy, int dx, int c) -> int {
    const uint8_t* const* rows = dy < 0 ? p.up : dy > 0 ? p.down : p.here;
    return rows[c][col + dx];
  };
  for (int c = 0; c < 3; c++) t[c] = p.here[c][col];
  demosaic_bytes_at(at, pp, q, t);
}

// band_rows of an 8-bit YUV model M in and out, in bytes (see rgb_band):
// each row converted once by the host's 8-bit conversion, which the float
// form goes through too, and kept in planes of R, G and B bytes (and the
// fourth component's), the interior made sixty-four pixels a step from the
// kept rows above, at and below it, one plane a register, and written to
// the output sixteen pixels at a time, converted back.  The conversions
// take one component a lane, which planes give and take in fewer moves than
// pixels do.  Rows next to a band's ends come from the scratch frame, as in
// rgb_band.  (The form is any model's; RGB rows need no conversion and keep
// their pixels faster.)
template <class M, bool Fused>
NRV_AVX512 void yuv_band(InterpolatePixelsUnit* unit, const YUVVector512& shared, int row1, int row2) {
  constexpr int N = M::components;
  constexpr bool YUV_ = M::is_yuv;
  // A copy of its own: the byte stores could otherwise be the conversion's
  // constants, which would then be read again after every store.
  const YUVVector512 vec = shared;
  InterpolatePixelsEngine* server = unit->server;
  VFrame* scratch = server->scratch;
  VFrame* input = server->input;
  VFrame* output = server->output;
  const int w = scratch->get_w(), h = scratch->get_h();
  const size_t stride = ((size_t)w + 63) & ~(size_t)63;
  if (unit->byte_rows.size() < 3 * N * stride) unit->byte_rows.resize(3 * N * stride);
  auto plane = [&](int row, int c) { return unit->byte_rows.data() + ((size_t)(row % 3) * N + c) * stride; };
  // Sixteen pixels' components (one a 32-bit lane) into the planes of row
  // at column x.
  auto put_planes = [&](int row, int x, __m512i r, __m512i g, __m512i b, __m512i a) NRV_AVX512 {
    _mm_storeu_si128((__m128i*)(plane(row, 0) + x), _mm512_cvtepi32_epi8(r));
    _mm_storeu_si128((__m128i*)(plane(row, 1) + x), _mm512_cvtepi32_epi8(g));
    _mm_storeu_si128((__m128i*)(plane(row, 2) + x), _mm512_cvtepi32_epi8(b));
    if constexpr (N == 4) _mm_storeu_si128((__m128i*)(plane(row, 3) + x), _mm512_cvtepi32_epi8(a));
  };
  // Four times sixteen pixels' components (one a 32-bit lane, any value)
  // into the planes of row at column x, held to 0 .. 255 by two saturating
  // packs (which interleave the four by groups of four pixels, put back in
  // order by one permute).
  auto put_planes64 = [&](int row, int x, const __m512i (*c)[4]) NRV_AVX512 {
    const __m512i order = _mm512_set_epi32(15, 11, 7, 3, 14, 10, 6, 2, 13, 9, 5, 1, 12, 8, 4, 0);
    for (int k = 0; k < N; k++) {
      const __m512i bytes = _mm512_packus_epi16(_mm512_packus_epi32(c[k][0], c[k][1]),
                                                _mm512_packus_epi32(c[k][2], c[k][3]));
      _mm512_storeu_si512(plane(row, k) + x, _mm512_permutexvar_epi32(order, bytes));
    }
  };
  auto keep = [&](int row) NRV_AVX512 {
    int x = 0;
    if (row < row1 || row >= row2) {
      // A neighbouring band's row, which that band may have written over.
      const float* s = (const float*)scratch->get_row(row);
      for (; x + 16 <= w; x += 16) {
        __m512 r, g, b, a;
        YUVFloat512::load_rgbaf<N>(s + (size_t)x * N, r, g, b, a);
        put_planes(row, x, hsvvector512::component_from_unit8(r), hsvvector512::component_from_unit8(g),
                   hsvvector512::component_from_unit8(b), hsvvector512::component_from_unit8(a));
      }
      for (; x < w; x++)
        for (int c = 0; c < N; c++) plane(row, c)[x] = (uint8_t)unit_to_component(s[(size_t)x * N + c], 255);
      return;
    }
    const uint8_t* in = input->get_row(row);
    for (; x + 64 <= w; x += 64) {
      __m512i c[4][4];
      for (int k = 0; k < 4; k++) {
        const __m512i bytes = YUVVector512::load_bytes8<N>(in + (size_t)(x + 16 * k) * N);
        YUVVector512::split_rgb8<N>(bytes, c[0][k], c[1][k], c[2][k]);
        if constexpr (YUV_ && Fused) {
          // Unheld: the packs hold the components.
          const __m512i centre = _mm512_set1_epi32(0x80);
          vec.yuv_to_rgb_centred_fused<false>(c[0][k], _mm512_cvtepi32_ps(_mm512_sub_epi32(c[1][k], centre)),
                                              _mm512_cvtepi32_ps(_mm512_sub_epi32(c[2][k], centre)), c[0][k],
                                              c[1][k], c[2][k]);
        } else if constexpr (YUV_) {
          vec.yuv_to_rgb(c[0][k], c[1][k], c[2][k], c[0][k], c[1][k], c[2][k]);
        }
        if constexpr (N == 4) c[3][k] = _mm512_srli_epi32(bytes, 24);
      }
      put_planes64(row, x, c);
    }
    for (; x + 16 <= w; x += 16) {
      const __m512i bytes = YUVVector512::load_bytes8<N>(in + (size_t)x * N);
      __m512i c0, c1, c2;
      YUVVector512::split_rgb8<N>(bytes, c0, c1, c2);
      if constexpr (YUV_ && Fused) {
        const __m512i centre = _mm512_set1_epi32(0x80);
        vec.yuv_to_rgb_centred_fused(c0, _mm512_cvtepi32_ps(_mm512_sub_epi32(c1, centre)),
                                     _mm512_cvtepi32_ps(_mm512_sub_epi32(c2, centre)), c0, c1, c2);
      } else if constexpr (YUV_) {
        vec.yuv_to_rgb(c0, c1, c2, c0, c1, c2);
      }
      put_planes(row, x, c0, c1, c2, _mm512_srli_epi32(bytes, 24));
    }
    for (; x < w; x++) {
      const uint8_t* s = in + (size_t)x * N;
      int c[3] = {s[0], s[1], s[2]};
      if constexpr (YUV_) YUV::yuv.yuv_to_rgb_8(c[0], c[1], c[2], s[0], s[1], s[2]);
      for (int k = 0; k < 3; k++) plane(row, k)[x] = (uint8_t)c[k];
      if constexpr (N == 4) plane(row, 3)[x] = s[3];
    }
  };
  // Sixteen pixels of R, G, B (one a 32-bit lane, the fourth component's
  // bytes at a) into the output at p as the model's bytes.
  auto emit16 = [&vec](uint8_t* p, __m512i r, __m512i g, __m512i b, const uint8_t* a) NRV_AVX512 {
    if constexpr (YUV_ && Fused) vec.rgb_to_yuv_fused<YUVVector512::fused_form_host>(r, g, b, r, g, b);
    else if constexpr (YUV_) vec.rgb_to_yuv(r, g, b, r, g, b);
    __m512i top = _mm512_setzero_si512();
    if constexpr (N == 4) top = _mm512_slli_epi32(_mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i*)a)), 24);
    (void)a;
    const __m512i x = pack16<N>(r, g, b, top);
    if constexpr (N == 4) {
      _mm512_storeu_si512(p, x);
    } else {
      // A 32- and a 16-byte store: a byte-masked one is slower.
      _mm256_storeu_si256((__m256i*)p, _mm512_castsi512_si256(x));
      _mm_storeu_si128((__m128i*)(p + 32), _mm512_extracti32x4_epi32(x, 2));
    }
  };
  // One pixel of R, G, B (and the fourth component) into the output at d.
  auto emit1 = [](uint8_t* d, const uint8_t* t, int a) {
    int c[3] = {t[0], t[1], t[2]};
    if constexpr (YUV_) YUV::yuv.rgb_to_yuv_8(t[0], t[1], t[2], c[0], c[1], c[2]);
    for (int k = 0; k < 3; k++) d[k] = (uint8_t)c[k];
    if constexpr (N == 4) d[3] = (uint8_t)a;
    (void)a;
  };
  // Kept pixels x .. x + n - 1 of row into the output row as they are.
  auto put_kept = [&](uint8_t* out, int row, int x, int n) NRV_AVX512 {
    const int end = x + n;
    const uint8_t* a = N == 4 ? plane(row, 3) : nullptr;
    for (; x + 16 <= end; x += 16) {
      auto load = [&](int c) NRV_AVX512 {
        return _mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i*)(plane(row, c) + x)));
      };
      emit16(out + (size_t)x * N, load(0), load(1), load(2), a ? a + x : nullptr);
    }
    for (; x < end; x++) {
      const uint8_t t[3] = {plane(row, 0)[x], plane(row, 1)[x], plane(row, 2)[x]};
      emit1(out + (size_t)x * N, t, a ? a[x] : 0);
    }
  };
  const bool demosaic = w > 2 && h > 2;
  const int phase_x = (int)(server->x & 1);
  // The lanes of the second site of their pair for a first column of even
  // and of odd distance from the phase.
  auto second_sites = [phase_x](int col) -> __mmask64 {
    return ((col - phase_x) & 1) ? 0x5555555555555555ull : 0xaaaaaaaaaaaaaaaaull;
  };
  if (row1 < row2) {
    if (row1 > 0) keep(row1 - 1);
    keep(row1);
  }
  for (int row = row1; row < row2; row++) {
    if (row + 1 < h) keep(row + 1);
    uint8_t* out = output->get_row(row);
    if (!demosaic || row == 0 || row == h - 1) {
      put_kept(out, row, 0, w);
      continue;
    }
    const BytePlaneRows rows{{plane(row - 1, 0), plane(row - 1, 1), plane(row - 1, 2)},
                             {plane(row, 0), plane(row, 1), plane(row, 2)},
                             {plane(row + 1, 0), plane(row + 1, 1), plane(row + 1, 2)}};
    const uint8_t* alpha = N == 4 ? plane(row, 3) : nullptr;
    const int pp = (int)(((long)row - server->y) & 1);
    auto step = [&](int col, __mmask64 q1) NRV_AVX512 __attribute__((always_inline)) {
      __m512i r, g, b;
      demosaic64(rows, col, pp, q1, r, g, b);
      auto quarter = [&](auto k) NRV_AVX512 {
        constexpr int K = decltype(k)::value;
        emit16(out + (size_t)(col + 16 * K) * N, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(r, K)),
               _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(g, K)),
               _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(b, K)), alpha ? alpha + col + 16 * K : nullptr);
      };
      quarter(std::integral_constant<int, 0>());
      quarter(std::integral_constant<int, 1>());
      quarter(std::integral_constant<int, 2>());
      quarter(std::integral_constant<int, 3>());
    };
    // Steps of sixty-four keep the columns' parity.  The last step ends at
    // the last interior column, over columns the step before it made: from
    // the same kept rows it writes them again as they are.
    int col = 1;
    if (w >= 66) {
      const __mmask64 steady = second_sites(1);
      for (; col + 65 <= w; col += 64) step(col, steady);
      if (col < w - 1) step(w - 65, second_sites(w - 65));
      col = w - 1;
    }
    // The columns left over (in rows narrower than a step) one by one, then
    // the first and last pixel as kept.
    for (; col < w - 1; col++) {
      uint8_t made[3];
      demosaic_pixel_planes(rows, col, pp, (int)(((long)col - server->x) & 1), made);
      emit1(out + (size_t)col * N, made, alpha ? alpha[col] : 0);
    }
    put_kept(out, row, 0, 1);
    put_kept(out, row, w - 1, 1);
  }
}

#if NRV_HAVE_AVX2_PATHS
// Thirty-two pixels from column col (from 1, their right neighbours in the
// row) demosaiced in bytes, one plane a register, as demosaic64 makes
// sixty-four: second the byte lanes of the second site of their pair (all
// ones).
NRV_AVX2 __attribute__((always_inline)) inline void demosaic32(const BytePlaneRows& p, int col, int pp,
                                                               __m256i second, __m256i& r, __m256i& g,
                                                               __m256i& b) {
  auto at = [col](const uint8_t* row, int dx) NRV_AVX2 {
    return _mm256_loadu_si256((const __m256i*)(row + col + dx));
  };
  auto vertical = [&](int c) NRV_AVX2 { return _mm256_avg_epu8(at(p.up[c], 0), at(p.down[c], 0)); };
  auto horizontal = [&](int c) NRV_AVX2 { return _mm256_avg_epu8(at(p.here[c], -1), at(p.here[c], 1)); };
  auto diagonal = [&](int c) NRV_AVX2 {
    return mean4_bytes(at(p.up[c], -1), at(p.up[c], 1), at(p.down[c], -1), at(p.down[c], 1));
  };
  const __m256i cross = mean4_bytes(at(p.here[1], -1), at(p.here[1], 1), at(p.up[1], 0), at(p.down[1], 0));
  if (pp == 0) {
    // Green in a blue row (q = 0), blue (q = 1).
    r = _mm256_blendv_epi8(vertical(0), diagonal(0), second);
    g = _mm256_blendv_epi8(at(p.here[1], 0), cross, second);
    b = _mm256_blendv_epi8(horizontal(2), at(p.here[2], 0), second);
  } else {
    // Red (q = 0), green in a red row (q = 1).
    r = _mm256_blendv_epi8(at(p.here[0], 0), horizontal(0), second);
    g = _mm256_blendv_epi8(cross, at(p.here[1], 0), second);
    b = _mm256_blendv_epi8(diagonal(2), vertical(2), second);
  }
}

// Sixteen 32-bit lanes (two registers, each of eight in order, any value
// that a saturating pack holds to 0 .. 255) as sixteen bytes in order.
NRV_AVX2 inline __m128i pack16_bytes(__m256i lo, __m256i hi) {
  // The 16-bit pack interleaves the halves of the two; the 8-bit pack
  // keeps the order within each half.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
}

// yuv_band with AVX2 where the 512-bit forms do not run: the same kept
// planes of R, G and B bytes (and the fourth component's), each row
// converted once by YUVVector256 (an exact conversion, which is the host's
// 8-bit conversion bit for bit), the interior demosaiced thirty-two pixels
// a step from the planes, one plane a register, and written back eight
// pixels at a time by rgb_to_yuv.  The conversions take one component a
// lane, which planes give and take in fewer moves than interleaved pixels
// do.  Rows next to a band's ends come from the scratch frame, as in
// rgb_band.
template <class M>
NRV_AVX2 void yuv_band_avx2(InterpolatePixelsUnit* unit, const YUVVector256& shared, int row1, int row2) {
  constexpr int N = M::components;
  // A copy of its own, as yuv_band's.
  const YUVVector256 vec = shared;
  InterpolatePixelsEngine* server = unit->server;
  VFrame* scratch = server->scratch;
  VFrame* input = server->input;
  VFrame* output = server->output;
  const int w = scratch->get_w(), h = scratch->get_h();
  const size_t stride = ((size_t)w + 31) & ~(size_t)31;
  if (unit->byte_rows.size() < 3 * N * stride) unit->byte_rows.resize(3 * N * stride);
  auto plane = [&](int row, int c) { return unit->byte_rows.data() + ((size_t)(row % 3) * N + c) * stride; };
  auto keep = [&](int row) NRV_AVX2 {
    int x = 0;
    if (row < row1 || row >= row2) {
      // A neighbouring band's row, which that band may have written over.
      const float* s = (const float*)scratch->get_row(row);
      for (; x < w; x++)
        for (int c = 0; c < N; c++) plane(row, c)[x] = (uint8_t)unit_to_component(s[(size_t)x * N + c], 255);
      return;
    }
    const uint8_t* in = input->get_row(row);
    uint8_t* planes[4] = {plane(row, 0), plane(row, 1), plane(row, 2), N == 4 ? plane(row, 3) : nullptr};
    // Thirty-two pixels a step, then sixteen (the 3-byte loads read four
    // bytes past their eight pixels: the steps stop two pixels short).
    auto convert8 = [&](const uint8_t* p, __m256i* c) NRV_AVX2 __attribute__((always_inline)) {
      const __m256i bytes = YUVVector256::load_bytes8<N>(p);
      const __m256i low = _mm256_set1_epi32(0xff);
      const __m256i y = _mm256_and_si256(bytes, low), u = _mm256_and_si256(_mm256_srli_epi32(bytes, 8), low);
      const __m256i v = _mm256_and_si256(_mm256_srli_epi32(bytes, 16), low);
      // Unheld: the packs hold the components.
      vec.yuv_to_rgb<false>(y, u, v, c[0], c[1], c[2]);
      if constexpr (N == 4) c[3] = _mm256_srli_epi32(bytes, 24);
    };
    for (; x + 32 + (N == 3 ? 2 : 0) <= w; x += 32) {
      __m256i c[4][4];
      for (int k = 0; k < 4; k++) convert8(in + (size_t)(x + 8 * k) * N, c[k]);
      // Two saturating packs interleave the four by groups of four
      // pixels, put back in order by one permute.
      const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
      for (int j = 0; j < N; j++) {
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(c[0][j], c[1][j]),
                                                  _mm256_packus_epi32(c[2][j], c[3][j]));
        _mm256_storeu_si256((__m256i*)(planes[j] + x), _mm256_permutevar8x32_epi32(bytes, order));
      }
    }
    for (; x + 16 + (N == 3 ? 2 : 0) <= w; x += 16) {
      __m256i c[2][4];
      for (int k = 0; k < 2; k++) convert8(in + (size_t)(x + 8 * k) * N, c[k]);
      for (int j = 0; j < N; j++) _mm_storeu_si128((__m128i*)(planes[j] + x), pack16_bytes(c[0][j], c[1][j]));
    }
    for (; x < w; x++) {
      const uint8_t* s = in + (size_t)x * N;
      int c[3];
      YUV::yuv.yuv_to_rgb_8(c[0], c[1], c[2], s[0], s[1], s[2]);
      for (int k = 0; k < 3; k++) planes[k][x] = (uint8_t)c[k];
      if constexpr (N == 4) planes[3][x] = s[3];
    }
  };
  // Eight pixels of R, G, B (one a 32-bit lane, the fourth component's
  // bytes at a) into the output at p as YUV bytes.
  auto emit8 = [&vec](uint8_t* p, __m256i r, __m256i g, __m256i b, const uint8_t* a) NRV_AVX2
      __attribute__((always_inline)) {
    __m256i y, u, v;
    vec.rgb_to_yuv(r, g, b, y, u, v);
    __m256i x = _mm256_or_si256(_mm256_or_si256(y, _mm256_slli_epi32(u, 8)), _mm256_slli_epi32(v, 16));
    if constexpr (N == 4) {
      x = _mm256_or_si256(x, _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)a)), 24));
      _mm256_storeu_si256((__m256i*)p, x);
    } else {
      (void)a;
      YUVVector256::store_bytes8<3>(p, x);
    }
  };
  // One pixel of R, G, B (and the fourth component) into the output at d.
  auto emit1 = [](uint8_t* d, const uint8_t* t, int a) {
    int c[3];
    YUV::yuv.rgb_to_yuv_8(t[0], t[1], t[2], c[0], c[1], c[2]);
    for (int k = 0; k < 3; k++) d[k] = (uint8_t)c[k];
    if constexpr (N == 4) d[3] = (uint8_t)a;
    (void)a;
  };
  // Kept pixels x .. x + n - 1 of row into the output row as they are.
  auto put_kept = [&](uint8_t* out, int row, int x, int n) NRV_AVX2 {
    const int end = x + n;
    const uint8_t* a = N == 4 ? plane(row, 3) : nullptr;
    for (; x + 8 <= end; x += 8) {
      auto load = [&](int c) NRV_AVX2 {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(plane(row, c) + x)));
      };
      emit8(out + (size_t)x * N, load(0), load(1), load(2), a ? a + x : nullptr);
    }
    for (; x < end; x++) {
      const uint8_t t[3] = {plane(row, 0)[x], plane(row, 1)[x], plane(row, 2)[x]};
      emit1(out + (size_t)x * N, t, a ? a[x] : 0);
    }
  };
  const bool demosaic = w > 2 && h > 2;
  const int phase_x = (int)(server->x & 1);
  // The byte lanes of the second site of their pair for a first column of
  // even and of odd distance from the phase.
  const __m256i odd_bytes = _mm256_set1_epi16((short)0xff00), even_bytes = _mm256_set1_epi16(0x00ff);
  auto second_sites = [&](int col) NRV_AVX2 { return ((col - phase_x) & 1) ? even_bytes : odd_bytes; };
  if (row1 < row2) {
    if (row1 > 0) keep(row1 - 1);
    keep(row1);
  }
  for (int row = row1; row < row2; row++) {
    if (row + 1 < h) keep(row + 1);
    uint8_t* out = output->get_row(row);
    if (!demosaic || row == 0 || row == h - 1) {
      put_kept(out, row, 0, w);
      continue;
    }
    const BytePlaneRows rows{{plane(row - 1, 0), plane(row - 1, 1), plane(row - 1, 2)},
                             {plane(row, 0), plane(row, 1), plane(row, 2)},
                             {plane(row + 1, 0), plane(row + 1, 1), plane(row + 1, 2)}};
    const uint8_t* alpha = N == 4 ? plane(row, 3) : nullptr;
    const int pp = (int)(((long)row - server->y) & 1);
    auto step = [&](int col, __m256i second) NRV_AVX2 __attribute__((always_inline)) {
      __m256i r, g, b;
      demosaic32(rows, col, pp, second, r, g, b);
      auto eighth = [&](auto k) NRV_AVX2 __attribute__((always_inline)) {
        constexpr int K = decltype(k)::value;
        auto part = [](__m256i x) NRV_AVX2 {
          const __m128i half = K < 2 ? _mm256_castsi256_si128(x) : _mm256_extracti128_si256(x, 1);
          return _mm256_cvtepu8_epi32(K % 2 ? _mm_srli_si128(half, 8) : half);
        };
        emit8(out + (size_t)(col + 8 * K) * N, part(r), part(g), part(b), alpha ? alpha + col + 8 * K : nullptr);
      };
      eighth(std::integral_constant<int, 0>());
      eighth(std::integral_constant<int, 1>());
      eighth(std::integral_constant<int, 2>());
      eighth(std::integral_constant<int, 3>());
    };
    // Steps of thirty-two keep the columns' parity.  The last step ends at
    // the last interior column, over columns the step before it made: from
    // the same kept rows it writes them again as they are.
    int col = 1;
    if (w >= 34) {
      const __m256i steady = second_sites(1);
      for (; col + 33 <= w; col += 32) step(col, steady);
      if (col < w - 1) step(w - 33, second_sites(w - 33));
      col = w - 1;
    }
    // The columns left over (in rows narrower than a step) one by one, then
    // the first and last pixel as kept.
    for (; col < w - 1; col++) {
      uint8_t made[3];
      demosaic_pixel_planes(rows, col, pp, (int)(((long)col - server->x) & 1), made);
      emit1(out + (size_t)col * N, made, alpha ? alpha[col] : 0);
    }
    put_kept(out, row, 0, 1);
    put_kept(out, row, w - 1, 1);
  }
}
#endif
#endif


}  // namespace

bool InterpolatePixelsUnit::byte_band_rows(int row1, int row2) {
  const int model = server->output->get_color_model();
  if (!plugin->vector_paths || server->input->get_color_model() != model) return false;
#ifdef NRV_HAVE_AVX512_PATHS
  if (plugin->vector_paths == 1 && yuv_vector512_usable()) {
    const YUVVector512* vec = yuv_vector512_host();
    if (!vec) return false;
    return cmodel_dispatch<ModelSet::Rgb8 | ModelSet::Yuv8>(
        model, [&](auto m) {
          using M = decltype(m);
          if constexpr (!M::is_yuv)
            rgb_band<M>(this, row1, row2);
          else if (vec->fused && vec->fused_form == YUVVector512::fused_form_host)
            yuv_band<M, true>(this, *vec, row1, row2);
          else
            yuv_band<M, false>(this, *vec, row1, row2);
        });
  }
#endif
#if NRV_HAVE_AVX2_PATHS
  // 8-bit RGB and YUV in bytes, eight pixels a step (vector_paths 2 holds
  // the plug-in to this form).
  if (avx2_usable()) {
    static const YUVVector256 made(YUV::yuv);
    const YUVVector256* yuv = made.exact ? &made : nullptr;
    // YUV only through an exact conversion.
    bool done = false;
    cmodel_dispatch<ModelSet::Rgb8 | ModelSet::Yuv8>(model, [&](auto m) {
      using M = decltype(m);
      if constexpr (M::is_yuv) {
        if (!yuv) return;
        yuv_band_avx2<M>(this, *yuv, row1, row2);
      } else {
        byte_band_avx2<M>(this, yuv, row1, row2);
      }
      done = true;
    });
    return done;
  }
#endif
  (void)row1;
  (void)row2;
  return false;
}

// Row by row as kDemosaic makes the target row from the scratch frame's
// three rows, the scratch rows here being the frame's rows as they were:
// the ring holds rows row - 1 .. row + 1 copied before the band writes
// over them (a neighbouring band's rows from the scratch frame).  Rows and
// columns at the frame's edges keep what they hold.
void InterpolatePixelsUnit::in_place_rows(int row1, int row2) {
  VFrame* scratch = server->scratch;
  VFrame* frame = server->output;
  const int w = scratch->get_w(), h = scratch->get_h();
  if (w <= 2 || h <= 2 || row1 >= row2) return;
#ifdef NRV_HAVE_AVX512_PATHS
  const int n = KT_CModels::components(scratch->get_color_model());
  if (plugin->vector_paths == 1 && yuv_vector512_usable() && (n == 3 || n == 4)) {
    if (n == 3) in_place_planes<3>(this, row1, row2);
    else in_place_planes<4>(this, row1, row2);
    return;
  }
#endif
#if NRV_HAVE_AVX2_PATHS
  // Eight pixels a step where the 512-bit forms do not run (vector_paths 2
  // holds the plug-in to this form).
  const int sc = KT_CModels::components(scratch->get_color_model());
  if (plugin->vector_paths && avx2_usable() && (sc == 3 || sc == 4)) {
    if (sc == 3) in_place_planes_avx2<3>(this, row1, row2);
    else in_place_planes_avx2<4>(this, row1, row2);
    return;
  }
#endif
  const size_t span = (size_t)w * KT_CModels::components(scratch->get_color_model());
  if (ring.size() < 3 * span) ring.resize(3 * span);
  auto ring_row = [&](int row) { return ring.data() + (size_t)(row % 3) * span; };
  auto keep = [&](int row) {
    const VFrame* from = row < row1 || row >= row2 ? scratch : frame;
    memcpy(ring_row(row), from->get_row(row), span * sizeof(float));
  };
  if (row1 > 0) keep(row1 - 1);
  keep(row1);
  for (int row = row1; row < row2; row++) {
    if (row + 1 < h) keep(row + 1);
    if (row >= 1 && row < h - 1)
      demosaic_row(ring_row(row - 1), ring_row(row), ring_row(row + 1), (float*)frame->get_row(row), row);
  }
}

void InterpolatePixelsUnit::process_package(LoadPackage* package) {
  auto* p = static_cast<InterpolatePixelsPackage*>(package);
  if (server->phase == InterpolatePixelsEngine::kBands) {
    band_rows(p->row1, p->row2);
    return;
  }
  if (server->phase == InterpolatePixelsEngine::kInPlace) {
    in_place_rows(p->row1, p->row2);
    return;
  }
  if (server->phase == InterpolatePixelsEngine::kEdges) {
    VFrame* scratch = server->scratch;
    for (int row : {p->row1, p->row2 - 1})
      if (row >= p->row1 && row < p->row2)
        KT_CModels::transfer_row(scratch->get_row(row), scratch->get_color_model(), server->input->get_row(row),
                                 server->input->get_color_model(), scratch->get_w());
    return;
  }
  if (server->phase == InterpolatePixelsEngine::kConvertIn) {
    convert_rows(p->row1, p->row2);
    return;
  }
  VFrame* scratch = server->scratch;
  VFrame* target = server->target;
  const int w = scratch->get_w(), h = scratch->get_h();
  if (w <= 2 || h <= 2) return;
  const int row1 = std::max(p->row1, 1), row2 = std::min(p->row2, h - 1);
  for (int row = row1; row < row2; row++)
    demosaic_row((const float*)scratch->get_row(row - 1), (const float*)scratch->get_row(row),
                 (const float*)scratch->get_row(row + 1), (float*)target->get_row(row), row);
}

// -- the client ---------------------------------------------------------------------------------

InterpolatePixelsMain::InterpolatePixelsMain(PluginServer* server) : PluginVClient(server) {}

InterpolatePixelsMain::~InterpolatePixelsMain() {
  delete private_frame;
  delete engine;
}

const char* InterpolatePixelsMain::plugin_title() { return "Interpolate Bayer"; }

PluginClientWindow* InterpolatePixelsMain::new_window() { return new InterpolatePixelsWindow(this); }

int InterpolatePixelsMain::load_configuration() { return load_interpolated_configuration(this, config); }

void InterpolatePixelsMain::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<InterpolatePixelsWindow*>(thread->window);
  window->lock_window("InterpolatePixelsMain::update_gui");
  window->x_offset->update((int64)config.x);
  window->y_offset->update((int64)config.y);
  window->unlock_window();
}

void InterpolatePixelsMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("INTERPOLATEPIXELS");
  output.tag.set_property("X", config.x);
  output.tag.set_property("Y", config.y);
  output.append_tag();
  output.tag.set_title("/INTERPOLATEPIXELS");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void InterpolatePixelsMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag())
    if (input.tag.title_is("INTERPOLATEPIXELS")) {
      config.x = input.tag.get_property("X", config.x);
      config.y = input.tag.get_property("Y", config.y);
    }
}

int InterpolatePixelsMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  frame->get_params()->update("INTERPOLATEPIXELS_X", config.x);
  frame->get_params()->update("INTERPOLATEPIXELS_Y", config.y);
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());

  if (get_use_opengl()) {
    // A next effect that goes on with the mosaic takes it as read.
    if (next_effect_is(_("Gamma")) || next_effect_is(_("Histogram")) || next_effect_is(_("Color Balance")))
      return 0;
    return run_opengl();
  }

  const int w = frame->get_w(), h = frame->get_h();
  const int in_alpha = KT_CModels::has_alpha(frame->get_color_model());
  VFrame* scratch = new_temp(w, h, in_alpha ? BC_RGBA_FLOAT : BC_RGB_FLOAT);

  VFrame* output = get_output(0);
  if (!output) output = frame;
  VFrame* target = output;
  const int out_model = output->get_color_model();
  const bool to_private = out_model != BC_RGB_FLOAT && out_model != BC_RGBA_FLOAT;
  if (to_private) {
    const int model = KT_CModels::has_alpha(out_model) ? BC_RGBA_FLOAT : BC_RGB_FLOAT;
    if (!private_frame || private_frame->get_w() != output->get_w() || private_frame->get_h() != output->get_h() ||
        private_frame->get_color_model() != model) {
      delete private_frame;
      private_frame = new VFrame(output->get_w(), output->get_h(), model);
      private_frames_made++;
    }
    target = private_frame;
  }
  if (!engine) engine = new InterpolatePixelsEngine(this, get_project_smp() + 1);

  // Frames of one size in interleaved models are converted band by band on
  // the engine; anything else (planar models, an output of another size)
  // through the frames' own conversions on this thread.
  auto interleaved = [](int model) {
    return KT_CModels::is_known(model) && !KT_CModels::is_planar(model) && model != BC_COMPRESSED;
  };
  const bool banded = output->get_w() == w && output->get_h() == h &&
                      interleaved(frame->get_color_model()) && interleaved(out_model);
  if (banded && to_private) {
    // The three passes band by band, row by row.
    scratch->get_params()->copy_from(frame->get_params());
    target->get_params()->copy_from(scratch->get_params());
    engine->bands(frame, scratch, target, output, config.x, config.y);
    output->get_params()->copy_from(target->get_params());
    return 0;
  }
  if (banded && output == frame && frame->get_color_model() == scratch->get_color_model()) {
    // A float frame demosaiced where it lies.
    scratch->get_params()->copy_from(frame->get_params());
    engine->in_place(frame, scratch, config.x, config.y);
    return 0;
  }
  if (banded) {
    scratch->get_params()->copy_from(frame->get_params());
    engine->convert_in(frame, scratch);
  } else {
    scratch->transfer_from(frame, 0, 0, 0, w, h);
    // The border is not interpolated: it keeps the converted input.
    if (to_private) target->copy_from(scratch);
  }

  engine->process(scratch, target, config.x, config.y);

  if (to_private) {
    if (KT_CModels::has_alpha(target->get_color_model())) {
      const bool scratch_alpha = KT_CModels::has_alpha(scratch->get_color_model());
      const int sc = KT_CModels::components(scratch->get_color_model());
      for (int row = 0; row < target->get_h() && row < scratch->get_h(); row++) {
        float* t = (float*)target->get_row(row);
        const float* s = (const float*)scratch->get_row(row);
        for (int col = 0; col < target->get_w(); col++)
          t[col * 4 + 3] = scratch_alpha && col < scratch->get_w() ? s[col * sc + 3] : 1.0f;
      }
    }
    output->transfer_from(target, 0, 0, 0, w, h);
  }
  return 0;
}

// -- window -------------------------------------------------------------------------------------

InterpolatePixelsWindow::InterpolatePixelsWindow(InterpolatePixelsMain* plugin)
    : PluginClientWindow(plugin, kt_xs(200), kt_ys(70), kt_xs(200), kt_ys(70), 0), plugin(plugin) {}

int InterpolatePixelsWindow::create_objects() {
  const int x0 = kt_xs(10), y0 = kt_ys(10), gap_x = kt_xs(5), gap_y = kt_ys(5);
  KT_Title* title = add_tool(new KT_Title(x0, y0, _("X Offset:"), MEDIUMFONT));
  x_offset = add_tool(new InterpolatePixelsOffset(this, x0 + title->get_w() + gap_x, y0, &plugin->config.x));
  const int y1 = y0 + gap_y + std::max(title->get_h(), x_offset->get_h());
  title = add_tool(new KT_Title(x0, y1, _("Y Offset:"), MEDIUMFONT));
  y_offset = add_tool(new InterpolatePixelsOffset(this, x0 + title->get_w() + gap_x, y1, &plugin->config.y));
  show_window(1);
  return 0;
}

InterpolatePixelsOffset::InterpolatePixelsOffset(InterpolatePixelsWindow* window, int x, int y, int* output)
    : KT_ISlider(x, y, 0, kt_xs(50), kt_xs(50), 0, 1, *output, 0), window(window), output(output) {}

int InterpolatePixelsOffset::handle_event() {
  *output = (int)get_value();
  window->plugin->send_configure_change();
  return 1;
}
