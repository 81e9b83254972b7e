// MotionQXCache: the downsampled copies of a QX scan's two frames.
#include "motioncache-qx.h"

#include "colormodels.h"
#include "threads.h"
#include "vframe.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

MotionQXCacheItem::MotionQXCacheItem(VFrame* image, int scale, int is_search_frame)
    : image(image), scale(scale), is_search_frame(is_search_frame) {}

MotionQXCacheItem::~MotionQXCacheItem() { delete image; }

MotionQXCache::MotionQXCache() : lock(new Mutex("MotionQXCache::lock", 0)) {}

MotionQXCache::~MotionQXCache() {
  delete lock;
  clear();
}

void MotionQXCache::clear() {
  for (MotionQXCacheItem* item : items) delete item;
  items.clear();
}

VFrame* MotionQXCache::get_image(int scale, int is_search_frame, int w, int h, VFrame* src) {
  lock->lock("MotionQXCache::get_image 1");
  for (MotionQXCacheItem* item : items) {
    if (item->scale == scale && item->is_search_frame == is_search_frame) {
      VFrame* image = item->image;
      lock->unlock();
      return image;
    }
  }
  VFrame* image = new VFrame(std::max(w, 0) + 1, std::max(h, 0) + 1, src->get_color_model(), 0);
  downsample_frame(image, src, scale);
  items.push_back(new MotionQXCacheItem(image, scale, is_search_frame));
  lock->unlock();
  return image;
}

namespace {

constexpr ModelSet kCacheModels = ModelSet::Rgb8 | ModelSet::Yuv8 | ModelSet::RgbFloat;

template <class M>
void downsample(VFrame* dst, VFrame* src, int scale) {
  using T = typename M::type;
  using Sum = std::conditional_t<M::is_float, float, int64_t>;
  constexpr int N = M::components;
  const int w = src->get_w(), h = src->get_h();
  const int dw = dst->get_w(), dh = dst->get_h();
  for (int y = 0; y < h; y += scale) {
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
  if (!dst || !src || scale < 1 || dst->get_color_model() != src->get_color_model()) return;
  cmodel_dispatch<kCacheModels>(src->get_color_model(), [&](auto m) { downsample<decltype(m)>(dst, src, scale); });
}
