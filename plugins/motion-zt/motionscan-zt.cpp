// MotionZT's translation and rotation scans and the block comparisons.
#include "affine.h"
#include "blockdiff256.h"
#include "blockdiff512.h"
#include "colormodels.h"
#include "motion-zt.h"
#include "saturate.h"
#include "vframe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Saturates instead of wrapping: the scans work out positions and quarter-pixel distances in 64
// bits and come back to int here, so a huge setting ends at the int limit and does not change
// sign.
int hold_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v; }

// Bounds a percentage before it is multiplied by a frame side: at 1e6 percent a side of 1920 gives
// 19,200,000, which still fits an int.
double hold_percent(double v) { return std::clamp(number_or_zero(v), -1e6, 1e6); }

// Most angles tested in one pass of the rotation scan: a keyframe may ask
// for any number, each is a package.
constexpr int kMaxRotatePositions = 1024;

// Adds up the absolute differences of the first three components of two blocks that share one row
// length. A fourth component is stepped over by N but not counted. Lower means more alike, and 0
// is an exact match.
template <class M>
int64_t diff_kernel(const unsigned char* a, const unsigned char* b, int row_bytes, int w, int h) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (M::is_float) {
    double sum = 0;
    for (int y = 0; y < h; y++) {
      const T* p = (const T*)(a + (long)y * row_bytes);
      const T* q = (const T*)(b + (long)y * row_bytes);
      for (int x = 0; x < w; x++, p += N, q += N)
        sum += std::fabs((double)p[0] - q[0]) + std::fabs((double)p[1] - q[1]) + std::fabs((double)p[2] - q[2]);
    }
    // Float sums become integers on a 65536 scale so that all models share one int64_t result: a
    // single component off by 0.5 counts 32768.
    return truncate_to_int64(sum * 65536);
  } else {
    if constexpr (sizeof(T) == 1) {
#ifdef NRV_HAVE_AVX512_PATHS
      // The 512-bit sums need vector_paths to be exactly 1, while the 256-bit ones below accept
      // any nonzero value. The order matters, because the wider test must come first to be
      // reached. 16-bit samples have no 512-bit branch.
      if (MotionZTMain::vector_paths == 1 && yuv_vector512_usable())
        return blockdiff512::abs_sum8(a, row_bytes, b, row_bytes, w, h, N);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if (MotionZTMain::vector_paths && avx2_usable()) return blockdiff256::abs_sum8(a, row_bytes, b, row_bytes, w, h, N);
#endif
    } else {
#ifdef NRV_HAVE_AVX2_PATHS
      if (MotionZTMain::vector_paths && avx2_usable()) return blockdiff256::abs_sum16(a, row_bytes, b, row_bytes, w, h, N);
#endif
    }
    int64_t sum = 0;
    for (int y = 0; y < h; y++) {
      const T* p = (const T*)(a + (long)y * row_bytes);
      const T* q = (const T*)(b + (long)y * row_bytes);
      int64_t row = 0;
      for (int x = 0; x < w; x++, p += N, q += N)
        row += std::abs((int)p[0] - (int)q[0]) + std::abs((int)p[1] - (int)q[1]) + std::abs((int)p[2] - (int)q[2]);
      sum += row;
    }
    return sum;
  }
}

// Like diff_kernel, but a is sampled fx/4 and fy/4 of a pixel to the right and down, blended from
// four neighbours, while b is read at whole pixels. Swapping a and b therefore gives a different
// measurement, which the callers use to test shifts the other way.
template <class M>
int64_t diff_sub_kernel(const unsigned char* a, const unsigned char* b, int row_bytes, int w, int h, int fx,
                        int fy) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (!M::is_float && sizeof(T) == 1) {
#ifdef NRV_HAVE_AVX512_PATHS
    if (MotionZTMain::vector_paths == 1 && yuv_vector512_usable())
      return blockdiff512::abs_sum8_sub(a, row_bytes, b, row_bytes, w, h, N, fx, fy);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (MotionZTMain::vector_paths && avx2_usable())
      return blockdiff256::abs_sum8_sub(a, row_bytes, b, row_bytes, w, h, N, fx, fy);
#endif
  } else if constexpr (!M::is_float) {
#ifdef NRV_HAVE_AVX2_PATHS
    if (MotionZTMain::vector_paths && avx2_usable())
      return blockdiff256::abs_sum16_sub(a, row_bytes, b, row_bytes, w, h, N, fx, fy);
#endif
  }
  // The four weights add up to 65536. For fx = 1, fy = 2: wx = 64 and wy = 128, so w00 and w10 are
  // 192 * 128 = 24576 and w01 and w11 are 64 * 128 = 8192.
  const int64_t wx = 64 * fx, wy = 64 * fy;
  const int64_t w00 = (256 - wx) * (256 - wy), w01 = wx * (256 - wy), w10 = (256 - wx) * wy, w11 = wx * wy;
  double fsum = 0;
  int64_t sum = 0;
  // Stops one row and one column short, because each sample also reads the pixel to its right and
  // the row below. A block of w by h thus compares (w - 1) by (h - 1) pixels.
  for (int y = 0; y < h - 1; y++) {
    const T* p = (const T*)(a + (long)y * row_bytes);
    const T* p2 = (const T*)(a + (long)(y + 1) * row_bytes);
    const T* q = (const T*)(b + (long)y * row_bytes);
    for (int x = 0; x < w - 1; x++) {
      for (int c = 0; c < 3; c++) {
        const int i = x * N + c;
        if constexpr (M::is_float) {
          const double s = (double)p[i] * (w00 / 256.0 / 256.0) + (double)p[i + N] * (w01 / 256.0 / 256.0) +
                           (double)p2[i] * (w10 / 256.0 / 256.0) + (double)p2[i + N] * (w11 / 256.0 / 256.0);
          fsum += std::fabs(s - q[i]);
        } else {
          // The products need 64 bits: a 16-bit sample of 65535 times a weight of 65536 is already
          // past the range of int.
          const int64_t s =
              ((int64_t)p[i] * w00 + (int64_t)p[i + N] * w01 + (int64_t)p2[i] * w10 + (int64_t)p2[i + N] * w11) /
              65536;
          sum += std::llabs(s - (int64_t)q[i]);
        }
      }
    }
  }
  if constexpr (M::is_float) return truncate_to_int64(fsum * 65536);
  return sum;
}

// The row length is part of the test because the kernels step through both pictures with a single
// row_bytes. A null frame counts as a mismatch.
bool same_layout(const VFrame* a, const VFrame* b) {
  return a && b && a->get_w() == b->get_w() && a->get_h() == b->get_h() &&
         a->get_color_model() == b->get_color_model() && a->get_bytes_per_line() == b->get_bytes_per_line();
}

}  // namespace

// Shared by all instances: 1 allows the 512-bit and 256-bit sums, any other nonzero value keeps to
// the 256-bit ones, and 0 selects the plain loops.
int MotionZTMain::vector_paths = 1;

// RGB 16-bit is laid out as YUV 16-bit and compared the same way.
int64_t MotionZTMain::abs_diff(const unsigned char* a, const unsigned char* b, int row_bytes, int w, int h,
                               int color_model) {
  int64_t result = 0;
  // An empty block gives 0, the same value as a perfect match, so a caller that ranks results has
  // to rule out empty blocks beforehand, as both scan_frame methods do.
  if (w <= 0 || h <= 0) return 0;
  cmodel_dispatch<ModelSet::Standard>(color_model, [&](auto m) {
    result = diff_kernel<decltype(m)>(a, b, row_bytes, w, h);
  });
  return result;
}

int64_t MotionZTMain::abs_diff_sub(const unsigned char* a, const unsigned char* b, int row_bytes, int w, int h,
                                   int color_model, int fx, int fy) {
  int64_t result = 0;
  // Blending needs a right and a lower neighbour, so a block under two pixels either way has
  // nothing to compare and gives 0.
  if (w < 2 || h < 2) return 0;
  // 4 is allowed as well as the fractions 0 to 3: it puts the whole weight on the next pixel.
  fx = std::clamp(fx, 0, 4);
  fy = std::clamp(fy, 0, 4);
  cmodel_dispatch<ModelSet::Standard>(color_model, [&](auto m) {
    result = diff_sub_kernel<decltype(m)>(a, b, row_bytes, w, h, fx, fy);
  });
  return result;
}

// Fills out[k] with the difference between a[k] and the one block b. The vector branches take as
// many places as suit them and advance done; whatever is left goes through abs_diff one by one.
void MotionZTMain::abs_diff_many(const unsigned char* const* a, int count, const unsigned char* b, int row_bytes,
                                 int w, int h, int color_model, int64_t* out) {
  int done = 0;
#ifdef NRV_HAVE_AVX2_PATHS
  // The 512-bit 8-bit sums, where they run, take one place at a time.
  const bool wide512 = vector_paths == 1 && yuv_vector512_usable();
  if (w > 0 && h > 0 && vector_paths && avx2_usable() && cmodel_in<ModelSet::Standard>(color_model)) {
    cmodel_dispatch<ModelSet::Standard>(color_model, [&](auto m) {
      using M = decltype(m);
      if constexpr (M::is_float) {
        // Two or three places left take a four of their own, the last
        // repeated: one four costs less than two places one by one.
        for (; count - done >= 2; done = std::min(done + 4, count)) {
          // With count = 6, the second round starts at done = 4 and takes a[4], a[5], a[5], a[5].
          // The inner bound on done + k then writes out[4] and out[5] only, so the repeats never
          // run past the end of out.
          const unsigned char* four[4];
          for (int k = 0; k < 4; k++) four[k] = a[std::min(done + k, count - 1)];
          double sums[4];
          blockdiff256::abs_sum_float4(four, row_bytes, b, row_bytes, w, h, M::components, sums);
          for (int k = 0; k < 4 && done + k < count; k++) out[done + k] = truncate_to_int64(sums[k] * 65536);
        }
      } else if constexpr (sizeof(typename M::type) == 1) {
        // With the 512-bit sums in use nothing is done here, and done stays 0 so that the loop at
        // the end sends these places to abs_diff, which picks the wider path.
        if (!wide512)
          for (; done + 4 <= count; done += 4)
            blockdiff256::abs_sum8_4(a + done, row_bytes, b, row_bytes, w, h, M::components, out + done);
      }
    });
  }
#endif
  // Also the whole job for 16-bit models and for runs without vector paths, where done is still 0.
  // A count of 0 writes nothing.
  for (; done < count; done++) out[done] = abs_diff(a[done], b, row_bytes, w, h, color_model);
}

// Measures one row offset fy at the four column fractions 0 to 3 in one call. forward[k] samples a
// between its pixels against b, and reverse[k] samples b between its pixels against a.
void MotionZTMain::abs_diff_sub_row4(const unsigned char* a, const unsigned char* b, int row_bytes, int w, int h,
                                     int color_model, int fy, int64_t* forward, int64_t* reverse) {
#ifdef NRV_HAVE_AVX2_PATHS
  const bool wide512 = vector_paths == 1 && yuv_vector512_usable();
  // This condition must admit no model that the dispatch below does not handle: the block returns
  // without reaching the plain loop, so a 16-bit integer model let in here would leave forward and
  // reverse unwritten.
  if (w >= 2 && h >= 2 && vector_paths && avx2_usable() && cmodel_in<ModelSet::Standard>(color_model) &&
      (KT_CModels::is_float(color_model) || (KT_CModels::calculate_max(color_model) == 255 && !wide512))) {
    fy = std::clamp(fy, 0, 4);
    cmodel_dispatch<ModelSet::Standard>(color_model, [&](auto m) {
      using M = decltype(m);
      if constexpr (M::is_float) {
        double f[4], r[4];
        blockdiff256::abs_sum_float_sub_row4<true>(a, row_bytes, b, row_bytes, w, h, M::components, fy, f, r);
        for (int k = 0; k < 4; k++)
          forward[k] = truncate_to_int64(f[k] * 65536), reverse[k] = truncate_to_int64(r[k] * 65536);
      } else if constexpr (sizeof(typename M::type) == 1) {
        blockdiff256::abs_sum8_sub_row4(a, row_bytes, b, row_bytes, w, h, M::components, fy, forward, reverse);
      }
    });
    return;
  }
#endif
  // One call per fraction and direction; the reverse sums come from exchanging the two pictures.
  for (int fx = 0; fx < 4; fx++) {
    forward[fx] = abs_diff_sub(a, b, row_bytes, w, h, color_model, fx, fy);
    reverse[fx] = abs_diff_sub(b, a, row_bytes, w, h, color_model, fx, fy);
  }
}

// -- translation ----------------------------------------------------------------------

namespace {

// Does the measuring for MotionZTScan. It reads the frames, the stage and the cache from the
// server and writes its results only into the packages, leaving the choice of a winner to
// scan_frame.
class MotionZTScanUnit : public LoadClient {
 public:
  MotionZTScanUnit(MotionZTScan* server, MotionZTMain* plugin) : LoadClient(server), server(server), plugin(plugin) {}
  void process_package(LoadPackage* package) override;
  void process_run(LoadPackage* const* packages, int first, int count) override;
  MotionZTScan* server;
  MotionZTMain* plugin;
};

// The quarter-pixel offsets of package k (0 on a fixed axis).
void quarter_step(const MotionZTScan* s, int k, int* sx, int* sy) {
  // Steps 0 to 48 cover sx and sy from 1 to 7, column first. Step 24 gives 24 % 7 + 1 = 4 and 24 /
  // 7 + 1 = 4, exactly one pixel from the scan corner on both axes.
  const MotionZTConfig& c = s->plugin->config;
  *sx = c.vertical_only ? 0 : k % 7 + 1;
  *sy = c.horizontal_only ? 0 : k / 7 + 1;
}

// Measures one candidate. In the whole-pixel stage the block of the previous frame is compared
// with the current frame at one position; in the quarter-pixel stage two differences are taken,
// one for each picture being the blended one.
void MotionZTScanUnit::process_package(LoadPackage* package) {
  auto* p = static_cast<MotionZTScanPackage*>(package);
  VFrame* current = server->current_frame;
  VFrame* previous = server->previous_frame;
  const int model = previous->get_color_model();
  const int pixel = KT_CModels::calculate_pixelsize(model);
  const int row_bytes = (int)previous->get_bytes_per_line();
  const int w = p->block_x2 - p->block_x1, h = p->block_y2 - p->block_y1;
  const unsigned char* q = previous->get_row(p->block_y1) + (long)p->block_x1 * pixel;
  if (!server->subpixel) {
    const int span = p->scan_x2 - p->scan_x1;
    // The step numbers the scan rectangle row by row: with a span of 10, step 23 is column 3 of
    // row 2. scan_frame undoes it with the same formula, so the two must agree.
    const int x = p->scan_x1 + p->step % span, y = p->scan_y1 + p->step / span;
    int64_t d = server->cached(x, y);
    // A sum of absolute differences is not negative, which leaves -1 free to mean that the
    // position has not been measured.
    if (d < 0) {
      d = MotionZTMain::abs_diff(current->get_row(y) + (long)x * pixel, q, row_bytes, w, h, model);
      // Tells scan_frame to store this value; one that came out of the cache is not stored again.
      p->measured = 1;
    }
    p->difference = d;
  } else {
    int sx, sy;
    quarter_step(server, p->step, &sx, &sy);
    // Splits the offset into whole pixels and a fraction: sx = 6 gives ax = 1 and fx = 2, a point
    // 1.5 pixels right of the scan corner.
    const int ax = sx / 4, fx = sx % 4, ay = sy / 4, fy = sy % 4;
    const unsigned char* at = current->get_row(p->scan_y1 + ay) + (long)(p->scan_x1 + ax) * pixel;
    p->difference = MotionZTMain::abs_diff_sub(at, q, row_bytes, w, h, model, fx, fy);
    p->difference2 = MotionZTMain::abs_diff_sub(q, at, row_bytes, w, h, model, fx, fy);
  }
}

// The whole-pixel packages of a run: the places not in the cache are
// compared side by side, each giving what process_package gives.
// A run of the quarter-pixel stage, the seven offsets sx = 1 .. 7 of one
// sy in order, takes the sums of fx = 0 .. 3 at the whole pixels 0 and 1
// (sx 1 .. 3 and 4 .. 7) in two passes.
void MotionZTScanUnit::process_run(LoadPackage* const* packages, int first, int count) {
  constexpr int kMost = 8;
  // The local arrays below hold kMost entries, so a longer run goes to the base class. Raising the
  // run lengths set in scan_frame above 8 would lose the side-by-side comparison.
  if (count > kMost) {
    LoadClient::process_run(packages, first, count);
    return;
  }
  VFrame* current = server->current_frame;
  VFrame* previous = server->previous_frame;
  const int model = previous->get_color_model();
  const int pixel = KT_CModels::calculate_pixelsize(model);
  const int row_bytes = (int)previous->get_bytes_per_line();
  // The packages of a pass share the block.
  auto* p0 = static_cast<MotionZTScanPackage*>(packages[0]);
  const int w = p0->block_x2 - p0->block_x1, h = p0->block_y2 - p0->block_y1;
  const unsigned char* q = previous->get_row(p0->block_y1) + (long)p0->block_x1 * pixel;
  if (server->subpixel) {
    int sx[kMost], sy[kMost];
    // The row shortcut applies just to seven packages with sx = 1 to 7 and one common sy. With
    // vertical_only every sx is 0, and with horizontal_only 48 is not a multiple of 7, so a
    // shorter run can occur; such runs take the base class path.
    bool row = count == 7;
    for (int i = 0; i < count && row; i++) {
      quarter_step(server, static_cast<MotionZTScanPackage*>(packages[i])->step, &sx[i], &sy[i]);
      row = sx[i] == i + 1 && sy[i] == sy[0];
    }
    if (!row) {
      LoadClient::process_run(packages, first, count);
      return;
    }
    const unsigned char* at = current->get_row(p0->scan_y1 + sy[0] / 4) + (long)p0->scan_x1 * pixel;
    int64_t forward[2][4], reverse[2][4];
    for (int ax = 0; ax < 2; ax++)
      MotionZTMain::abs_diff_sub_row4(at + (long)ax * pixel, q, row_bytes, w, h, model, sy[0] % 4, forward[ax],
                                      reverse[ax]);
    // Picks each package's sums out of the two passes: sx = 6 reads [1][2], whole pixel 1 and
    // fraction 2, just as process_package would split it.
    for (int i = 0; i < count; i++) {
      auto* p = static_cast<MotionZTScanPackage*>(packages[i]);
      p->difference = forward[sx[i] / 4][sx[i] % 4];
      p->difference2 = reverse[sx[i] / 4][sx[i] % 4];
    }
    return;
  }
  // at[k] and wanted[k] stay paired, so each sum finds its package again after the cached places
  // have been left out.
  const unsigned char* at[kMost] = {};
  MotionZTScanPackage* wanted[kMost];
  int64_t found[kMost];
  int n = 0;
  for (int i = 0; i < count; i++) {
    auto* p = static_cast<MotionZTScanPackage*>(packages[i]);
    const int span = p->scan_x2 - p->scan_x1;
    const int x = p->scan_x1 + p->step % span, y = p->scan_y1 + p->step / span;
    const int64_t d = server->cached(x, y);
    if (d >= 0) {
      p->difference = d;
      continue;
    }
    at[n] = current->get_row(y) + (long)x * pixel;
    wanted[n++] = p;
  }
  // n is 0 when the cache held every place; nothing is then compared or marked as measured.
  MotionZTMain::abs_diff_many(at, n, q, row_bytes, w, h, model, found);
  for (int i = 0; i < n; i++) {
    wanted[i]->difference = found[i];
    wanted[i]->measured = 1;
  }
}

}  // namespace

MotionZTScan::MotionZTScan(MotionZTMain* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {
  cache_lock = new Mutex("MotionZTScan::cache_lock");
}

MotionZTScan::~MotionZTScan() { delete cache_lock; }

LoadClient* MotionZTScan::new_client() { return new MotionZTScanUnit(this, plugin); }
LoadPackage* MotionZTScan::new_package() { return new MotionZTScanPackage; }

// The cache is keyed by position: a pass may hold many thousands of
// packages, each looking up its candidate.  The first entry of a position
// stays.
static int64_t cache_key(int x, int y) { return ((int64_t)x << 32) ^ (uint32_t)y; }

// The locked lookup. The workers use cached() instead, which takes no lock.
int64_t MotionZTScan::get_cache(int x, int y) {
  cache_lock->lock("MotionZTScan::get_cache");
  auto it = cache.find(cache_key(x, y));
  const int64_t result = it == cache.end() ? -1 : it->second;
  cache_lock->unlock();
  return result;
}

// Reads without the lock, so the cache must not change while packages are being processed.
// scan_frame keeps to this by clearing and filling it only between passes.
int64_t MotionZTScan::cached(int x, int y) const {
  auto it = cache.find(cache_key(x, y));
  return it == cache.end() ? -1 : it->second;
}

void MotionZTScan::put_cache(int x, int y, int64_t difference) {
  cache_lock->lock("MotionZTScan::put_cache");
  cache.emplace(cache_key(x, y), difference);
  cache_lock->unlock();
}

// Gives every package the same block and scan rectangle and its own step. The differences and the
// measured mark are reset here because a package may hold the results of an earlier pass.
void MotionZTScan::init_packages() {
  const int n = get_total_packages();
  for (int i = 0; i < n; i++) {
    auto* p = static_cast<MotionZTScanPackage*>(get_package(i));
    p->block_x1 = block_x1, p->block_y1 = block_y1, p->block_x2 = block_x2, p->block_y2 = block_y2;
    p->scan_x1 = scan_x1, p->scan_y1 = scan_y1, p->scan_x2 = scan_x2, p->scan_y2 = scan_y2;
    p->difference = p->difference2 = 0;
    p->measured = 0;
    // Spreads the packages evenly over all candidates. With 1000 steps and 256 packages, package 1
    // takes step 3 and package 255 takes step 996. When both counts are equal the step is simply
    // i, which the final whole-pixel pass and the quarter-pixel stage depend on. The product is
    // 64-bit because i * total_steps can exceed an int.
    p->step = total_pixels > 0 ? (int)((int64_t)i * total_steps / total_pixels) : 0;
  }
}

// Searches from coarse to fine for the place in current that best matches a block of previous, and
// leaves the shift in dx_result and dy_result in quarter pixels. Each pass samples a window, then
// halves it around the winner until every whole pixel in it is tested, after which an optional
// quarter-pixel pass follows. The frames are held by pointer and must outlive the call.
void MotionZTScan::scan_frame(VFrame* current, VFrame* previous) {
  current_frame = current;
  previous_frame = previous;
  subpixel = 0;
  cache.clear();
  passes.clear();
  // Cleared first, so that each early return without a measurement or a loaded result reports no
  // motion.
  dx_result = dy_result = 0;
  skip = 0;
  const MotionZTConfig& c = plugin->config;
  if (c.mode2 == ZT_NO_CALCULATE) {
    skip = 1;
    return;
  }
  // Saving also takes a loaded result when there is one, so a shift already loaded is not measured
  // again.
  if ((c.mode2 == ZT_SAVE || c.mode2 == ZT_LOAD) && plugin->load_ok) {
    dx_result = plugin->load_dx;
    dy_result = plugin->load_dy;
    skip = 1;
    return;
  }
  if (!same_layout(current, previous)) return;

  const int w = previous->get_w(), h = previous->get_h();
  // The ranges are full window sizes and the block values are half sizes, hence 100 and 200. On a
  // width of 1920, a range of 20 gives a window of 384 pixels, 192 to each side, and a block of 50
  // reaches 480 pixels from its centre.
  const int64_t range_w = (int64_t)w * std::clamp(c.global_range_w, 1, 50) / 100;
  const int64_t range_h = (int64_t)h * std::clamp(c.global_range_h, 1, 50) / 100;
  const int64_t half_w = (int64_t)w * std::clamp(c.global_block_w, 1, 100) / 200;
  const int64_t half_h = (int64_t)h * std::clamp(c.global_block_h, 1, 100) / 200;
  const double cx = w * hold_percent(c.block_x) / 100, cy = h * hold_percent(c.block_y) / 100;
  int64_t bx1 = truncate_to_int(cx - half_w), bx2 = truncate_to_int(cx + half_w);
  int64_t by1 = truncate_to_int(cy - half_h), by2 = truncate_to_int(cy + half_h);
  // Moves the block along with the accumulated motion, brought to whole pixels by the division by
  // 4. Both edges move by the same amount, so the block keeps its size.
  if (c.mode3 == ZT_TRACK_PREVIOUS) {
    bx1 += plugin->total_dx / 4, bx2 += plugin->total_dx / 4;
    by1 += plugin->total_dy / 4, by2 += plugin->total_dy / 4;
  }
  block_x1 = hold_int(bx1), block_x2 = hold_int(bx2), block_y1 = hold_int(by1), block_y2 = hold_int(by2);

  // Held where used: at least one position a pass.
  const int64_t positions = std::max(c.global_positions, 1);
  const bool want_subpixel =
      c.mode1 == ZT_TRACK_SUBPIXEL || c.mode1 == ZT_STABILIZE_SUBPIXEL || c.mode1 == ZT_NOTHING;
  // x and y are candidate places for the block's top left corner, not its centre, and the window
  // is laid around that corner.
  int64_t x = block_x1, y = block_y1, rw = range_w, rh = range_h;
  int cached_block[4] = {block_x1, block_y1, block_x2, block_y2};
  // Every whole-pixel pass halves the area, so the passes end; the bound
  // only guards against arithmetic the settings could push past it.
  for (int pass = 0; pass < 80; pass++) {
    int64_t sx1 = x - rw / 2, sx2 = x + rw / 2, sy1 = y - rh / 2, sy2 = y + rh / 2;
    // An axis narrowed to nothing keeps its one candidate.
    if (sx2 <= sx1) sx2 = sx1 + 1;
    if (sy2 <= sy1) sy2 = sy1 + 1;
    scan_x1 = hold_int(sx1), scan_x2 = hold_int(sx2), scan_y1 = hold_int(sy1), scan_y2 = hold_int(sy2);
    // A fixed axis gets a single candidate, the block's own position, after the window has been
    // worked out, so it overrides any narrowing on that axis.
    if (c.horizontal_only) scan_y1 = block_y1, scan_y2 = hold_int((int64_t)block_y1 + 1);
    if (c.vertical_only) scan_x1 = block_x1, scan_x2 = hold_int((int64_t)block_x1 + 1);
    MotionZTMain::clamp_scan(w, h, &block_x1, &block_y1, &block_x2, &block_y2, &scan_x1, &scan_y1, &scan_x2,
                             &scan_y2, 0);
    // clamp_scan may change both rectangles through its pointers, so emptiness is tested after it.
    // The results are still 0 on this return, and past it there is at least one step to divide
    // among packages.
    if (scan_y2 <= scan_y1 || scan_x2 <= scan_x1 || block_x2 <= block_x1 || block_y2 <= block_y1) return;

    if (!subpixel) {
      // A difference holds for the block it was measured with: when the
      // edges moved or cut the block, earlier differences no longer apply.
      const int block[4] = {block_x1, block_y1, block_x2, block_y2};
      if (!std::equal(block, block + 4, cached_block)) {
        cache.clear();
        std::copy(block, block + 4, cached_block);
      }
      const int64_t xs = (int64_t)scan_x2 - scan_x1, ys = (int64_t)scan_y2 - scan_y1;
      const int64_t steps = xs * ys;
      total_steps = hold_int(steps);
      total_pixels = (int)std::min(steps, positions);
      set_package_count(total_pixels);
      // Four places side by side (abs_diff_many).
      set_package_run(4);
      passes.push_back(total_pixels);
      process_packages();
      const auto* best = static_cast<MotionZTScanPackage*>(get_package(0));
      // The strict comparison keeps the earliest package on a tie, so among equal matches the
      // topmost and then leftmost candidate wins.
      for (int i = 0; i < total_pixels; i++) {
        const auto* p = static_cast<MotionZTScanPackage*>(get_package(i));
        if (p->measured) put_cache(hold_int(scan_x1 + p->step % xs), hold_int(scan_y1 + p->step / xs), p->difference);
        if (p->difference < best->difference) best = p;
      }
      const int64_t bx = scan_x1 + best->step % xs, by = scan_y1 + best->step / xs;
      // Some candidates were skipped, so the search goes on in half the window around the winner.
      // With 256 positions and no clamping, a 384 x 216 window shrinks to 192 x 108, 96 x 54, 48 x
      // 26, 24 x 12 and 12 x 6, whose 72 candidates are all tested.
      if (total_pixels < total_steps) {
        x = bx, y = by, rw = xs / 2, rh = ys / 2;
        continue;
      }
      if (want_subpixel) {
        subpixel = 1;
        // A window of 2 puts the scan corner one pixel before the winner, which is where
        // quarter_step counts its offsets from.
        x = bx, y = by, rw = rh = 2;
        continue;
      }
      // Whole-pixel shifts are stored times 4 like the others: a winner 5 pixels right of the
      // block gives 20.
      dx_result = hold_int(4 * (bx - block_x1));
      dy_result = hold_int(4 * (by - block_y1));
      return;
    }

    // The quarter-pixel stage: 7 x 7 offsets from the corner before the
    // whole-pixel winner to the one after it (the winner itself at 4, 4);
    // with one axis fixed, 48 packages over the seven offsets of the other.
    const int count = c.horizontal_only || c.vertical_only ? 48 : 49;
    // Both counts must be equal here so that init_packages hands out steps 0 to 47 or 48 without
    // gaps.
    total_steps = total_pixels = count;
    set_package_count(count);
    // The seven offsets of a row of the 7 x 7 together.
    set_package_run(7);
    passes.push_back(count);
    process_packages();
    int64_t best = 0, qx = 0, qy = 0;
    for (int k = 0; k < count; k++) {
      const auto* p = static_cast<MotionZTScanPackage*>(get_package(k));
      int sx, sy;
      quarter_step(this, p->step, &sx, &sy);
      // The first package seeds best. After that the forward and reverse differences compete in
      // one ranking, and on a tie the one met first stays.
      if (k == 0 || p->difference < best) {
        best = p->difference;
        qx = 4 * (int64_t)scan_x1 + sx;
        // With scan_x1 = 99 and sx = 6, qx was 4 * 99 + 6 = 402, that is 100.5 pixels.
        qy = 4 * (int64_t)scan_y1 + sy;
      }
      // The block sampled between its pixels against the picture: the
      // block's corner lies that fraction before the whole pixel.
      if (p->difference2 < best) {
        best = p->difference2;
        // For the same scan_x1 = 99 and sx = 6 the fraction is subtracted instead: 4 * (99 + 1) -
        // 2 = 398, that is 99.5 pixels.
        qx = 4 * ((int64_t)scan_x1 + sx / 4) - sx % 4;
        qy = 4 * ((int64_t)scan_y1 + sy / 4) - sy % 4;
      }
    }
    // Turns the position into a shift from the block's corner: qx = 402 with block_x1 = 100 gives
    // 2, half a pixel to the right.
    dx_result = hold_int(qx - 4 * (int64_t)block_x1);
    dy_result = hold_int(qy - 4 * (int64_t)block_y1);
    return;
  }
}

// -- rotation ---------------------------------------------------------------------------

namespace {

// Turns the previous frame by a package's angle and compares it with the current one. Each unit
// owns its engine and its frame for the turned picture, made at first use and kept for later
// packages, so units do not write into each other's pictures.
class RotateZTScanUnit : public LoadClient {
 public:
  RotateZTScanUnit(RotateZTScan* server, MotionZTMain* plugin) : LoadClient(server), server(server), plugin(plugin) {}
  ~RotateZTScanUnit() override {
    delete rotater;
    delete temp;
  }
  void process_package(LoadPackage* package) override;
  RotateZTScan* server;
  MotionZTMain* plugin;
  AffineEngine* rotater = nullptr;
  VFrame* temp = nullptr;
};

void RotateZTScanUnit::process_package(LoadPackage* package) {
  auto* p = static_cast<RotateZTScanPackage*>(package);
  if (server->skip) return;
  // The cached value still takes part in the ranking; measured stays 0, so it is not stored twice.
  const int64_t cached = server->cached(p->angle);
  if (cached >= 0) {
    p->difference = cached;
    return;
  }
  VFrame* previous = server->previous_frame;
  VFrame* current = server->current_frame;
  if (!rotater) rotater = new AffineEngine(1, 1);
  // Made again when the frames change size or model.
  VFrame::keep_frame(temp, previous->get_w(), previous->get_h(), previous->get_color_model());
  const int bw = server->block_x2 - server->block_x1, bh = server->block_y2 - server->block_y1;
  // The turn leaves pixels whose source lies outside the block as they
  // were: the block is cleared first, so that no earlier turn of this unit
  // shows through and the result does not depend on which unit ran which
  // angle.
  temp->zero_rect(server->block_x1, server->block_y1, bw, bh);
  rotater->set_viewport(server->block_x1, server->block_y1, bw, bh);
  rotater->set_pivot(server->pivot_x, server->pivot_y);
  rotater->rotate(temp, previous, p->angle);
  // Clips the comparison rectangle to both pictures before any row pointer is taken from it.
  const int x1 = std::max(server->scan_x, 0), y1 = std::max(server->scan_y, 0);
  const int x2 = (int)std::min({(int64_t)server->scan_x + server->scan_w, (int64_t)current->get_w(),
                                (int64_t)temp->get_w()});
  const int y2 = (int)std::min({(int64_t)server->scan_y + server->scan_h, (int64_t)current->get_h(),
                                (int64_t)temp->get_h()});
  // A package that leaves here keeps the difference 0 and would win against real measurements,
  // which is why scan_frame makes the same test before it starts a pass.
  if (x2 <= x1 || y2 <= y1) return;
  const int model = previous->get_color_model();
  const int pixel = KT_CModels::calculate_pixelsize(model);
  // Where the compared rectangle reaches past the block the turn writes
  // nothing: there the frame is set back to what it held when made, so that
  // no turn of an earlier call of this unit is compared.
  const int bx2 = server->block_x1 + bw, by2 = server->block_y1 + bh;
  if (x1 < server->block_x1 || y1 < server->block_y1 || x2 > bx2 || y2 > by2) {
    // A view onto temp's own pixels with temp's row length, so clearing it changes temp itself.
    // The kept rectangle is given relative to the view, hence the subtraction of x1 and y1.
    VFrame part(temp->get_row(y1) + (long)x1 * pixel, -1, 0, 0, 0, x2 - x1, y2 - y1, model,
                temp->get_bytes_per_line());
    part.clear_outside(server->block_x1 - x1, server->block_y1 - y1, bx2 - x1, by2 - y1);
  }
  // Both pictures are read at the same place: no shift is searched here, only the angle differs
  // between packages.
  p->difference = MotionZTMain::abs_diff(temp->get_row(y1) + (long)x1 * pixel, current->get_row(y1) + (long)x1 * pixel,
                                         (int)previous->get_bytes_per_line(), x2 - x1, y2 - y1, model);
  p->measured = 1;
}

}  // namespace

RotateZTScan::RotateZTScan(MotionZTMain* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {
  cache_lock = new Mutex("RotateZTScan::cache_lock");
}

RotateZTScan::~RotateZTScan() { delete cache_lock; }

LoadClient* RotateZTScan::new_client() { return new RotateZTScanUnit(this, plugin); }
LoadPackage* RotateZTScan::new_package() { return new RotateZTScanPackage; }

void RotateZTScan::init_packages() {
  const int n = get_total_packages();
  for (int i = 0; i < n; i++) {
    auto* p = static_cast<RotateZTScanPackage*>(get_package(i));
    // Spaces the angles evenly with both ends included: four steps from -6 to 6 give -6, -2, 2 and
    // 6. A single step would divide by zero and takes the first angle instead.
    p->angle = total_steps > 1 ? (float)i * (scan_angle2 - scan_angle1) / (float)(total_steps - 1) + scan_angle1
                               : scan_angle1;
    p->difference = 0;
    p->measured = 0;
  }
}

// Matches within a tolerance because the same angle can come out slightly different in another
// pass. With three steps, a pass from -6 to 6 won by 0 is followed by one from -3 to 3 that meets
// 0 again. Like its translation counterpart, it takes no lock and needs the cache unchanged during
// a pass.
int64_t RotateZTScan::cached(float angle) const {
  for (const RotateZTScanCache& e : cache)
    if (std::fabs(e.angle - angle) <= 0.0001f) return e.difference;
  return -1;
}

int64_t RotateZTScan::get_cache(float angle) {
  int64_t result = -1;
  cache_lock->lock("RotateZTScan::get_cache");
  for (const RotateZTScanCache& e : cache)
    if (std::fabs(e.angle - angle) <= 0.0001f) {
      result = e.difference;
      break;
    }
  cache_lock->unlock();
  return result;
}

void RotateZTScan::put_cache(float angle, int64_t difference) {
  cache_lock->lock("RotateZTScan::put_cache");
  cache.push_back({angle, difference});
  cache_lock->unlock();
}

// Returns the turn in degrees that brings previous closest to current. The frames come in the
// opposite order to MotionZTScan::scan_frame, and as both are VFrame pointers the compiler does
// not notice an exchange.
float RotateZTScan::scan_frame(VFrame* previous, VFrame* current, int pivot_x, int pivot_y) {
  const MotionZTConfig& c = plugin->config;
  skip = 0;
  result = 0;
  this->pivot_x = pivot_x;
  this->pivot_y = pivot_y;
  if (c.mode2 == ZT_NO_CALCULATE) {
    skip = 1;
  } else if ((c.mode2 == ZT_SAVE || c.mode2 == ZT_LOAD) && plugin->load_ok) {
    result = plugin->load_angle;
    skip = 1;
  }
  previous_frame = previous;
  current_frame = current;
  cache.clear();
  passes.clear();
  // Emptied before the early returns, so that a call which measures nothing does not leave the
  // rectangles of the call before.
  scan_x = scan_y = scan_w = scan_h = 0;
  block_x1 = block_x2 = block_y1 = block_y2 = 0;

  // Every return goes through here, so that in save mode save_angle is also set when the angle was
  // loaded or when nothing could be measured and it is 0.
  auto finish = [&] {
    if (c.mode2 == ZT_SAVE) plugin->save_angle = result;
    return result;
  };
  if (skip) return finish();
  if (!same_layout(previous, current)) return finish();

  // The rotation block, inside the frame and centred on the pivot.
  const int w = current->get_w(), h = current->get_h();
  // Gives the block side that fits symmetrically about the pivot. For a size of 1920 at 50
  // percent, pivot 960 gives 960, pivot 300 is cut to 600 by the left edge, and pivot 1700 is cut
  // to 440 by the right edge. A pivot on or beyond the frame's edge gives 0 or less.
  auto side = [](int64_t size, int percent, int64_t pivot) {
    int64_t b = size * percent / 100;
    int64_t right = pivot + size * percent / 200;
    if (pivot - size * percent / 200 < 0) {
      b = 2 * pivot;
      right = 2 * pivot;
    }
    if (right > size) b = 2 * (size - pivot);
    return b;
  };
  const int64_t bw = side(w, std::clamp(c.rotation_block_w, 1, 100), pivot_x);
  const int64_t bh = side(h, std::clamp(c.rotation_block_h, 1, 100), pivot_y);
  block_x1 = hold_int(pivot_x - bw / 2), block_x2 = hold_int(pivot_x + bw / 2);
  block_y1 = hold_int(pivot_y - bh / 2), block_y2 = hold_int(pivot_y + bh / 2);
  if (bw <= 0 || bh <= 0) return finish();

  // The comparison rectangle: the largest about the pivot that two edges of
  // the block, turned by the search radius, leave inside it.
  const int range = std::clamp(c.rotation_range, 1, 25);
  // a1 and a2 are the angles of the half diagonal from the horizontal and the vertical. With t = 0
  // the points below are the top left (p1), top right (p2) and bottom left (p4) corners of the
  // block; adding t turns them about the pivot at distance r.
  const float a1 = std::atan((float)bh / (float)bw), a2 = std::atan((float)bw / (float)bh);
  const double t = range * 2 * M_PI / 360;
  const double r = std::sqrt((double)bw * bw + (double)bh * bh) / 2;
  const double p1x = pivot_x - r * std::cos(a1 + t), p1y = pivot_y - r * std::sin(a1 + t);
  const double p2x = pivot_x + r * std::sin(a2 + t), p2y = pivot_y - r * std::cos(a2 + t);
  const double p4x = pivot_x - r * std::sin(a2 + t), p4y = pivot_y + r * std::cos(a2 + t);
  // The two edges are searched separately: the turned top edge supplies the height through best_y,
  // and the turned left edge supplies the width through best_x.
  double best_x = 0, best_y = 0, best_area = -1;
  if (p2x > p1x)
    for (double x = p1x; x < p2x; x += 1) {
      const double y = p1y + (p2y - p1y) * (x - p1x) / (p2x - p1x);
      // Only the part of the top edge in the block's upper right quarter counts; there the
      // rectangle between the point and the pivot is a quarter of the one sought.
      if (!(x >= pivot_x && x < block_x2 && y >= block_y1 && y < pivot_y)) continue;
      const double area = std::fabs(x - pivot_x) * std::fabs(y - pivot_y);
      if (area > best_area) best_area = area, best_y = y;
    }
  // Reset, since the left edge has its own maximum and must not have to beat the area found on the
  // top edge.
  best_area = -1;
  if (p4y > p1y)
    for (double y = p1y; y < p4y; y += 1) {
      const double x = p1x + (p4x - p1x) * (y - p1y) / (p4y - p1y);
      if (!(x >= block_x1 && x < pivot_x && y >= block_y1 && y < pivot_y)) continue;
      const double area = std::fabs(x - pivot_x) * std::fabs(y - pivot_y);
      if (area > best_area) best_area = area, best_x = x;
    }
  // Doubles the distance from the pivot to each edge, so the rectangle is centred on the pivot
  // again.
  scan_w = truncate_to_int(2 * std::fabs(best_x - pivot_x));
  scan_h = truncate_to_int(2 * std::fabs(best_y - pivot_y));
  scan_x = hold_int((int64_t)pivot_x - scan_w / 2);
  scan_y = hold_int((int64_t)pivot_y - scan_h / 2);
  // Nothing to compare: no turn is measured.
  const int64_t x1 = std::max(scan_x, 0), y1 = std::max(scan_y, 0);
  const int64_t x2 = std::min<int64_t>((int64_t)scan_x + scan_w, w), y2 = std::min<int64_t>((int64_t)scan_y + scan_h, h);
  if (x2 <= x1 || y2 <= y1) return finish();

  // A quarter of the change in the diagonal's angle when the block becomes one pixel wider and one
  // lower. A 960 x 540 block gives about 0.00031. The floor of 0.0001 keeps the loop's bound above
  // zero, so that halving the span ends it.
  const double m = std::max(0.25 * std::fabs(std::atan((double)(bh - 1) / (double)(bw + 1)) -
                                            std::atan((double)bh / (double)bw)),
                            0.0001);
  // Held where used: two angles a pass at least (the step divides by one
  // less), and no more than a pool can hold.
  const int positions = std::clamp(c.rotate_positions, 2, kMaxRotatePositions);
  total_steps = positions;
  float span = (float)range, centre = 0;
  // With m = 0.00031, four positions and a range of 6, the loop makes 13 passes and stops once the
  // span has fallen to about 0.0007. The bound also keeps the angles of a pass more than 2 * m
  // apart, wider than the cache's tolerance. For a very small block with many positions the loop
  // may not run at all, and the result is 0.
  while (span >= positions * m) {
    scan_angle1 = centre - span;
    scan_angle2 = centre + span;
    set_package_count(total_steps);
    passes.push_back(total_steps);
    process_packages();
    const auto* best = static_cast<RotateZTScanPackage*>(get_package(0));
    for (int i = 0; i < total_steps; i++) {
      const auto* p = static_cast<RotateZTScanPackage*>(get_package(i));
      if (p->measured) put_cache(p->angle, p->difference);
      // On a tie the lower angle stays, as the packages run upwards from scan_angle1.
      if (p->difference < best->difference) best = p;
    }
    result = best->angle;
    // The next pass covers half the span around the winner: a span of 6 won by 2 is followed by -1
    // to 5.
    span /= 2;
    centre = result;
  }
  return finish();
}
