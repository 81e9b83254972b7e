// MotionQXCache: the box-averaged (downsampled) copies of the two frames a
// QX scan compares at its coarse levels, one per (scale, frame) pair.
//
// The key of an image is (scale, is_search_frame) and nothing else: a cache
// is valid for one pair of frames, and its owner clears it when the frames
// change.  get_image is locked, so that several scan engines on several
// threads may share one cache; a second caller asking for a key being made
// waits and gets the image the first one made.  clear and the destructor
// take no lock: they run only while no scan uses the cache.
#pragma once

#include <functional>
#include <vector>

class Mutex;
class VFrame;

class MotionQXCacheItem {
 public:
  MotionQXCacheItem(VFrame* image, int scale, int is_search_frame);
  ~MotionQXCacheItem();
  MotionQXCacheItem(const MotionQXCacheItem&) = delete;
  MotionQXCacheItem& operator=(const MotionQXCacheItem&) = delete;

  VFrame* image;  // owned
  int scale;
  int is_search_frame;
};

class MotionQXCache {
 public:
  MotionQXCache();
  ~MotionQXCache();
  MotionQXCache(const MotionQXCache&) = delete;
  MotionQXCache& operator=(const MotionQXCache&) = delete;

  // src downsampled by scale; w and h are src's width and height divided by
  // scale.  The image, (w + 1) x (h + 1) in src's model, stays the cache's.
  VFrame* get_image(int scale, int is_search_frame, int w, int h, VFrame* src);
  // The same, a new image filled by fill instead of downsample_frame (which
  // fill must equal, as downsample_rows in bands over a pool does), still
  // under the lock.
  VFrame* get_image(int scale, int is_search_frame, int w, int h, VFrame* src,
                    const std::function<void(VFrame* image)>& fill);
  // Fills dst with the averages of src's scale x scale cells, the cell at
  // (x, y) of src written to (x / scale, y / scale); cells at the right and
  // bottom edges are cut there and averaged over their own pixels.  Models
  // 9, 10, 13, 14 (integer sums, quotient truncated) and 29, 30 (single
  // precision); any other model, or a scale below 1, leaves dst as it is.
  // Nothing is written outside dst.
  static void downsample_frame(VFrame* dst, VFrame* src, int scale);
  // downsample_frame of dst's rows row1 .. row2 - 1 only (the cells of
  // src's rows from row1 × scale on): the bands of one frame, filled side by
  // side, make what downsample_frame makes.
  static void downsample_rows(VFrame* dst, VFrame* src, int scale, int row1, int row2);
  // Deletes every image.
  void clear();
  int total() const { return (int)items.size(); }

  std::vector<MotionQXCacheItem*> items;
  Mutex* lock;
};
