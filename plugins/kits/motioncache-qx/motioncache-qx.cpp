// MotionQXCache: the downsampled copies of a QX scan's two frames.
#include "motioncache-qx.h"

#include "colormodels.h"
#include "threads.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

// Averages square cells of a frame into a smaller frame and keeps the results in a list of owned
// images. get_image walks that list under the lock and, on a miss, makes and appends the image
// before letting go. Filling goes through downsample_rows, which turns the colour model into a
// pixel type and runs either a 512-bit byte kernel or a plain loop; both give the same truncated
// integer averages. A band writes only its own rows and takes no lock, so a filler may spread
// bands over threads while get_image holds it. A returned pointer lasts until clear or the
// destructor.
MotionQXCacheItem::MotionQXCacheItem(VFrame* image, int scale, int is_search_frame)
    : image(image), scale(scale), is_search_frame(is_search_frame) {}

MotionQXCacheItem::~MotionQXCacheItem() { delete image; }

MotionQXCache::MotionQXCache() : lock(new Mutex("MotionQXCache::lock", 0)) {}

MotionQXCache::~MotionQXCache() {
  delete lock;
  clear();
}

void MotionQXCache::clear() {
  // The list holds bare pointers, so each item is deleted by hand, and the item deletes its image.
  // Every pointer handed out by get_image dangles from here on.
  for (MotionQXCacheItem* item : items) delete item;
  items.clear();
}

VFrame* MotionQXCache::get_image(int scale, int is_search_frame, int w, int h, VFrame* src) {
  return get_image(scale, is_search_frame, w, h, src, nullptr);
}

VFrame* MotionQXCache::get_image(int scale, int is_search_frame, int w, int h, VFrame* src,
                                 const std::function<void(VFrame* image)>& fill) {
  lock->lock("MotionQXCache::get_image 1");
  for (MotionQXCacheItem* item : items) {
    if (item->scale == scale && item->is_search_frame == is_search_frame) {
      VFrame* image = item->image;
      lock->unlock();
      return image;
    }
  }
  // The extra column and row hold the cells cut by the right and bottom edges. A source 100 wide
  // at scale 16 comes in with w = 6, and the seventh column takes source columns 96 to 99. With a
  // width of 96 that column gets no cell and keeps what the frame was made with.
  VFrame* image = new VFrame(std::max(w, 0) + 1, std::max(h, 0) + 1, src->get_color_model(), 0);
  if (fill) fill(image);
  else downsample_frame(image, src, scale);
  items.push_back(new MotionQXCacheItem(image, scale, is_search_frame));
  lock->unlock();
  return image;
}

namespace {

constexpr ModelSet kCacheModels = ModelSet::Rgb8 | ModelSet::Yuv8 | ModelSet::RgbFloat;

// The first source row of the cells of output row row1 (h, past the
// source, when there is none).
int first_row(int row1, int scale, int h) {
  // The product is taken in 64 bits, so a large row number cannot wrap. At scale 16 row 3 starts
  // at 48; in a source 40 high the result is 40 and the caller's loop does not run.
  const int64_t y = (int64_t)std::max(row1, 0) * scale;
  return y < h ? (int)y : h;
}

#ifdef NRV_HAVE_AVX512_PATHS
// The 8-bit cells: the rows of a band of cells added into 16-bit sums of
// each byte column, thirty-two bytes a step (a band of at most 257 rows
// stays below 65536), then each cell's columns added up.  Integer sums: the
// same as cell by cell.
template <int N>
NRV_AVX512 void downsample_bytes(VFrame* dst, VFrame* src, int scale, int row1, int row2) {
  const int w = src->get_w(), h = src->get_h();
  const int dw = dst->get_w(), dh = std::min(dst->get_h(), row2);
  const long bytes = (long)w * N;
  // Each thread has its own buffer, which only grows. The columns in use are overwritten for every
  // row of cells, so nothing left from an earlier, wider frame is read.
  thread_local std::vector<uint16_t> columns;
  if (columns.size() < (size_t)bytes) columns.resize((size_t)bytes);
  uint16_t* sums = columns.data();
  for (int y = first_row(row1, scale, h); y < h; y += scale) {
    const int y2 = std::min(h, y + scale);
    const int oy = y / scale;
    if (oy >= dh) break;
    for (long k = 0; k < bytes; k += 32) {
      const long left = bytes - k;
      // The last step loads and stores only the bytes that are left: with 5 left the mask is
      // binary 11111, so neither the row nor the sums are touched past their end.
      const __mmask32 m = left >= 32 ? (__mmask32)0xffffffffu : (__mmask32)((1u << left) - 1);
      __m512i sum = _mm512_setzero_si512();
      for (int i = y; i < y2; i++)
        sum = _mm512_add_epi16(sum, _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, src->get_row(i) + k)));
      _mm512_mask_storeu_epi16(sums + k, m, sum);
    }
    uint8_t* out_row = dst->get_row(oy);
    int first = 0;
    if (scale == 2) {
      // Cells of two columns, C a step: output lane t is channel t % N of
      // cell t / N, the sum of two neighbouring column sums.
      constexpr int C = N == 4 ? 8 : 10;
      static const struct Lanes {
        alignas(64) uint16_t left[32], right[32];
        Lanes() {
          for (int t = 0; t < 32; t++) {
            // For N = 3, lane 4 is channel 1 of cell 1: left is 7 and right is 10, the same
            // channel in columns 2 and 3. Lanes past C * N point at 0 and are masked off when
            // stored.
            const int cell = t < C * N ? t / N : 0, c = t < C * N ? t % N : 0;
            left[t] = (uint16_t)(2 * cell * N + c);
            right[t] = (uint16_t)((2 * cell + 1) * N + c);
          }
        }
      } lanes;
      const __m512i left = _mm512_load_si512(lanes.left), right = _mm512_load_si512(lanes.right);
      // A whole cell has four pixels, a shift of 2; the last row of an odd height has two, a shift
      // of 1.
      const int shift = y2 - y == 2 ? 2 : 1;
      const __mmask32 high = (__mmask32)((1ull << (2 * C * N - 32)) - 1);
      const __mmask32 out = (__mmask32)((1ull << (C * N)) - 1);
      // Only cells with both columns go through the vector loop. The lone last column of an odd
      // width is left to the scalar loop, which starts where this one stops.
      const int whole = std::min(w / 2, dw);
      for (; first + C <= whole; first += C) {
        const uint16_t* in = sums + (long)first * 2 * N;
        const __m512i a = _mm512_loadu_si512(in), b = _mm512_maskz_loadu_epi16(high, in + 32);
        const __m512i sum = _mm512_add_epi16(_mm512_permutex2var_epi16(a, left, b), _mm512_permutex2var_epi16(a, right, b));
        _mm256_mask_storeu_epi8(out_row + (long)first * N, out, _mm512_cvtepi16_epi8(_mm512_srli_epi16(sum, shift)));
      }
    }
    for (int x = first * scale; x < w; x += scale) {
      const int x2 = std::min(w, x + scale);
      const int ox = x / scale;
      if (ox >= dw) break;
      // At most 257 × 257 × 255: a 32-bit sum.
      uint32_t sum[N] = {};
      const uint16_t* column = sums + (long)x * N;
      for (int j = x; j < x2; j++, column += N)
        for (int c = 0; c < N; c++) sum[c] += column[c];
      const uint32_t count = (uint32_t)(y2 - y) * (uint32_t)(x2 - x);
      uint8_t* out = out_row + (long)ox * N;
      // Whole cells of a power of two: the quotient is a shift.
      if ((count & (count - 1)) == 0) {
        const int shift = __builtin_ctz(count);
        for (int c = 0; c < N; c++) out[c] = (uint8_t)(sum[c] >> shift);
      } else {
        for (int c = 0; c < N; c++) out[c] = (uint8_t)(sum[c] / count);
      }
    }
  }
}
#endif

template <class M>
void downsample(VFrame* dst, VFrame* src, int scale, int row1, int row2) {
  using T = typename M::type;
  using Sum = std::conditional_t<M::is_float, float, int64_t>;
  constexpr int N = M::components;
#ifdef NRV_HAVE_AVX512_PATHS
  if constexpr (!M::is_float && sizeof(T) == 1)
    if (scale <= 257 && yuv_vector512_usable()) return downsample_bytes<N>(dst, src, scale, row1, row2);
#endif
  const int w = src->get_w(), h = src->get_h();
  const int dw = dst->get_w(), dh = std::min(dst->get_h(), row2);
  for (int y = first_row(row1, scale, h); y < h; y += scale) {
    const int y2 = std::min(h, y + scale);
    const int oy = y / scale;
    if (oy >= dh) break;
    T* out_row = (T*)dst->get_row(oy);
    for (int x = 0; x < w; x += scale) {
      const int x2 = std::min(w, x + scale);
      const int ox = x / scale;
      if (ox >= dw) break;
      Sum sum[N] = {};
      for (int i = y; i < y2; i++) {
        const T* p = (const T*)src->get_row(i) + (int64_t)x * N;
        for (int j = x; j < x2; j++, p += N)
          for (int c = 0; c < N; c++) sum[c] += p[c];
      }
      // A cut cell divides by the pixels it has: the corner cell of a 100 x 60 source at scale 16
      // is 4 x 12, so 48 and not 256.
      const int64_t count = (int64_t)(y2 - y) * (x2 - x);
      T* out = out_row + (int64_t)ox * N;
      for (int c = 0; c < N; c++) {
        if constexpr (M::is_float) out[c] = sum[c] / (float)count;
        else out[c] = (T)(sum[c] / count);
      }
    }
  }
}

}  // namespace

void MotionQXCache::downsample_frame(VFrame* dst, VFrame* src, int scale) {
  if (dst) downsample_rows(dst, src, scale, 0, dst->get_h());
}

void MotionQXCache::downsample_rows(VFrame* dst, VFrame* src, int scale, int row1, int row2) {
  // The kernels read both frames through the one pixel type picked from src, so the models must
  // agree. Rows outside dst need no check here: a negative row1 counts as 0 and row2 is cut to
  // dst's height.
  if (!dst || !src || scale < 1 || dst->get_color_model() != src->get_color_model() || row2 <= row1) return;
  cmodel_dispatch<kCacheModels>(src->get_color_model(),
                                [&](auto m) { downsample<decltype(m)>(dst, src, scale, row1, row2); });
}
