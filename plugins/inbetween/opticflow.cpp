// The vector search, the vector fill-in and the warping blend of Inbetween.
#include "opticflow.h"

#include "colormodels.h"
#include "inbetween.h"
#include "motioncache-qx.h"
#include "motionscan-qx.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>

// -- the vector search ------------------------------------------------------------------

OpticFlow::OpticFlow(Inbetween* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

// The cache is made on the first run in init_packages and owned here; deleting null is harmless if
// no run took place.
OpticFlow::~OpticFlow() { delete cache; }

void OpticFlow::init_packages() {
  // The downsampled copies belong to one pair of frames: made afresh at
  // every run, once for all units.
  if (!cache) cache = new MotionQXCache;
  cache->clear();
  const int n = get_total_packages();
  // Held in 64 bits so that total * i cannot overflow an int. The end of one package is computed
  // like the start of the next, so the ranges meet without gap or overlap: 10 blocks in 4 packages
  // give 0..2, 2..5, 5..7 and 7..10, ends excluded.
  const long long total = plugin->total_macroblocks;
  for (int i = 0; i < n; i++) {
    auto* package = static_cast<OpticFlowPackage*>(get_package(i));
    package->macroblock0 = (int)(total * i / n);
    package->macroblock1 = (int)(total * (i + 1) / n);
  }
}

LoadClient* OpticFlow::new_client() { return new OpticFlowUnit(this); }
LoadPackage* OpticFlow::new_package() { return new OpticFlowPackage; }

OpticFlowUnit::OpticFlowUnit(OpticFlow* server) : LoadClient(server), server(server) {}

OpticFlowUnit::~OpticFlowUnit() { delete scan; }

// Searches the blocks of one package. The frames and the configuration are read only, and results
// go to the blocks of the package's own range, so workers do not write to the same block.
void OpticFlowUnit::process_package(LoadPackage* package) {
  auto* pkg = static_cast<OpticFlowPackage*>(package);
  Inbetween* plugin = server->plugin;
  // One block at a time inside this worker: a single-threaded engine.
  if (!scan) scan = new MotionQXScan(1, 1);
  scan->set_test_match(0);
  // Set for every package: the cache is shared by all units, whereas the scan engine belongs to
  // this unit and is kept from one run to the next.
  scan->set_cache(server->cache);
  const int size = plugin->config.macroblock_size, radius = plugin->config.search_radius;
  for (int i = pkg->macroblock0; i < pkg->macroblock1; i++) {
    OpticFlowMacroblock* mb = plugin->macroblocks[i];
    // The square searched for is centred on the block's centre and has the side macroblock_size;
    // the radius is the same in x and y.
    scan->scan_frame(plugin->prev_frame, plugin->next_frame, radius, radius, size, size, mb->x, mb->y, 1, 0, 1,
                     0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0);
    // Stored even when the search failed. Such a vector means nothing until the fill-in has
    // replaced it, which is why is_valid is set beside it.
    mb->dx = scan->result_dx;
    mb->dy = scan->result_dy;
    // A flat block gives no vector: it is filled in from its neighbours.
    mb->is_valid = scan->failed ? 0 : 1;
  }
}

// -- the fill-in --------------------------------------------------------------------------

BlendMacroblock::BlendMacroblock(Inbetween* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

// Shares out the entries of the invalid list, not the whole grid. With fewer entries than packages
// some ranges are empty: 1 entry in 4 packages gives 0..0 three times and then 0..1.
void BlendMacroblock::init_packages() {
  const int n = get_total_packages();
  const long long k = (long long)plugin->invalid.size();
  for (int i = 0; i < n; i++) {
    auto* package = static_cast<BlendPackage*>(get_package(i));
    package->number0 = (int)(k * i / n);
    package->number1 = (int)(k * (i + 1) / n);
  }
}

LoadClient* BlendMacroblock::new_client() { return new BlendMacroblockUnit(this); }
LoadPackage* BlendMacroblock::new_package() { return new BlendPackage; }

BlendMacroblockUnit::BlendMacroblockUnit(BlendMacroblock* server) : LoadClient(server), server(server) {}

void BlendMacroblockUnit::process_package(LoadPackage* package) {
  auto* pkg = static_cast<BlendPackage*>(package);
  Inbetween* plugin = server->plugin;
  // An entry is the number of a block in the grid. The scratch copy belongs to this unit, so
  // workers running side by side do not share one.
  for (int e = pkg->number0; e < pkg->number1; e++) plugin->blend_macroblock(plugin->invalid[e], &scratch);
}

// -- the warp -----------------------------------------------------------------------------

Warp::Warp(Inbetween* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

// Rows are shared out by the height of the held earlier frame, so prev_frame must be set before
// the pool runs.
void Warp::init_packages() { split_rows<WarpPackage>(plugin->prev_frame->get_h()); }

LoadClient* Warp::new_client() { return new WarpUnit(this); }
LoadPackage* Warp::new_package() { return new WarpPackage; }

WarpUnit::WarpUnit(Warp* server) : LoadClient(server), server(server) {}

// Writes the package's rows of the output straight from the held frames. The grid must be final by
// now, fill-in included, since a pixel reads the vectors of up to four blocks.
void WarpUnit::process_package(LoadPackage* package) {
  auto* pkg = static_cast<WarpPackage*>(package);
  Inbetween* plugin = server->plugin;
  warp_rows(plugin->output_frame(), plugin->prev_frame, plugin->next_frame, plugin->macroblocks,
            plugin->x_macroblocks, plugin->y_macroblocks, plugin->config.macroblock_size, plugin->prev_weight,
            pkg->row1, pkg->row2);
}

namespace {

// The two columns (rows) of a bilinear tap at u, clamped into 0 .. n − 1,
// and the fraction towards the second.
struct Tap {
  int i0, i1;
  float f;
};

// Splits u into two neighbouring samples and a fraction: u = 24.5 with n = 40 gives 24, 25 and
// 0.5. Outside the frame both indices fall on the same edge sample, so the fraction no longer
// matters: u = 39.5 gives 39 and 39, u = -3.2 gives 0 and 0.
inline Tap tap(float u, int n) {
  const float fl = std::floor(u);
  // Held in float before the conversion, so that far vectors cost nothing.
  const float lo = std::clamp(fl, 0.0f, (float)(n - 1));
  const float hi = std::clamp(fl + 1, 0.0f, (float)(n - 1));
  return {(int)lo, (int)hi, u - fl};
}

template <class M>
void warp_kernel(VFrame* out, VFrame* prev, VFrame* next, const std::vector<OpticFlowMacroblock*>& grid,
                 int x_macroblocks, int y_macroblocks, int s, float w, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int W = prev->get_w(), H = prev->get_h();
  const float iw = 1 - w;
  // Largest value of a component: 1 for float models, the model's maximum for integer ones.
  const float top = M::is_float ? 1.0f : (float)M::max;
  unsigned char** prev_rows = prev->get_rows();
  unsigned char** next_rows = next->get_rows();
  for (int y = row1; y < row2; y++) {
    // P and K are the row and column of the block the pixel lies in. They index the grid
    // unchecked, so the grid has to cover the frame: 40 pixels at size 16 need 3 columns.
    const int P = y / s;
    const float fy = (float)(y % s) / s;
    // The last row has no block below it and uses itself twice, so its vector holds down to the
    // frame's edge; K1 does the same for the last column.
    const int P1 = std::min(P + 1, y_macroblocks - 1);
    T* dst = (T*)out->get_row(y);
    for (int x = 0; x < W; x++) {
      const int K = x / s;
      const float fx = (float)(x % s) / s;
      const int K1 = std::min(K + 1, x_macroblocks - 1);
      const OpticFlowMacroblock* A = grid[P * x_macroblocks + K];
      const OpticFlowMacroblock* B = grid[P * x_macroblocks + K1];
      const OpticFlowMacroblock* C = grid[P1 * x_macroblocks + K];
      const OpticFlowMacroblock* D = grid[P1 * x_macroblocks + K1];
      // The four weights add up to 1. A block's vector counts in full at its top-left pixel and
      // fades towards the next block: at size 16, x = 24 gives K = 1 and fx = 0.5, halfway to
      // block 2.
      const float a = (1 - fx) * (1 - fy), b = fx * (1 - fy), c = (1 - fx) * fy, d = fx * fy;
      // Vectors are in quarter pixels; 0.25 turns them into pixels.
      const float vx = 0.25f * (A->dx * a + B->dx * b + C->dx * c + D->dx * d);
      const float vy = 0.25f * (A->dy * a + B->dy * b + C->dy * c + D->dy * d);
      // The two sampling points are one whole vector apart, shared out by weight: prev is moved by
      // the part (1 - w), next by -w. At w = 1 prev is read at the pixel itself and next counts
      // nothing, so the output is prev unchanged; w = 0 gives next in the same way.
      const Tap px = tap(x + vx * iw, W), py = tap(y + vy * iw, H);
      const Tap nx = tap(x - vx * w, W), ny = tap(y - vy * w, H);
      const T* p00 = (const T*)prev_rows[py.i0] + px.i0 * N;
      const T* p01 = (const T*)prev_rows[py.i0] + px.i1 * N;
      const T* p10 = (const T*)prev_rows[py.i1] + px.i0 * N;
      const T* p11 = (const T*)prev_rows[py.i1] + px.i1 * N;
      const T* n00 = (const T*)next_rows[ny.i0] + nx.i0 * N;
      const T* n01 = (const T*)next_rows[ny.i0] + nx.i1 * N;
      const T* n10 = (const T*)next_rows[ny.i1] + nx.i0 * N;
      const T* n11 = (const T*)next_rows[ny.i1] + nx.i1 * N;
      for (int k = 0; k < N; k++) {
        const float ps = (p00[k] * (1 - px.f) + p01[k] * px.f) * (1 - py.f) +
                         (p10[k] * (1 - px.f) + p11[k] * px.f) * py.f;
        const float ns = (n00[k] * (1 - nx.f) + n01[k] * nx.f) * (1 - ny.f) +
                         (n10[k] * (1 - nx.f) + n11[k] * nx.f) * ny.f;
        float v = ps * w + ns * iw;
        if (!(v > 0)) v = 0;  // also no number
        if (v > top) v = top;
        // Integer models truncate: 149.8 is stored as 149.
        dst[x * N + k] = M::is_float ? (T)v : (T)(int)v;
      }
    }
  }
}

}  // namespace

// Returns without touching out when a frame is missing or the grid is empty or too short for its
// stated size. The model is taken from prev alone, so out and next have to share it.
void warp_rows(VFrame* out, VFrame* prev, VFrame* next, const std::vector<OpticFlowMacroblock*>& grid,
               int x_macroblocks, int y_macroblocks, int size, float w, int row1, int row2) {
  if (!out || !prev || !next || size < 1 || x_macroblocks < 1 || y_macroblocks < 1) return;
  // Multiplied in 64 bits, so that large counts cannot wrap round and pass the test.
  if ((long long)x_macroblocks * y_macroblocks > (long long)grid.size()) return;
  row2 = std::min(row2, std::min(out->get_h(), prev->get_h()));
  cmodel_dispatch(prev->get_color_model(), [&](auto m) {
    warp_kernel<decltype(m)>(out, prev, next, grid, x_macroblocks, y_macroblocks, size, w, row1, row2);
  });
}
