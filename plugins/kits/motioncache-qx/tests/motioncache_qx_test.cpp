// The QX frame cache: cell averages, sizes, keys and sharing between threads.
#include "motioncache-qx.h"

#include "colormodels.h"
#include "threads.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

// Pixel value of (x, y), channel c, in an 8-bit frame: a pattern whose cell
// sums are easy to reckon in the test.
int value_at(int x, int y, int c) { return (x * 7 + y * 3 + c * 11) % 251; }

void fill(VFrame& f) {
  const int n = f.get_pixel_size();
  for (int y = 0; y < f.get_h(); y++)
    for (int x = 0; x < f.get_w(); x++)
      for (int c = 0; c < n; c++) f.get_row(y)[x * n + c] = (unsigned char)value_at(x, y, c);
}

// The average a cell of the frame should get, reckoned from value_at.
int cell_average(int x1, int y1, int x2, int y2, int c) {
  int64_t sum = 0;
  for (int y = y1; y < y2; y++)
    for (int x = x1; x < x2; x++) sum += value_at(x, y, c);
  return (int)(sum / ((int64_t)(x2 - x1) * (y2 - y1)));
}

TEST(MotionQXCache, CutCellsAreAveragedOverTheirOwnPixels) {
  VFrame src(100, 60, BC_RGB888, 0);
  fill(src);
  MotionQXCache cache;
  VFrame* image = cache.get_image(16, 1, 100 / 16, 60 / 16, &src);
  ASSERT_EQ(image->get_w(), 7);
  ASSERT_EQ(image->get_h(), 4);
  for (int cy = 0; cy < 4; cy++)
    for (int cx = 0; cx < 7; cx++)
      for (int c = 0; c < 3; c++) {
        const int x1 = cx * 16, y1 = cy * 16;
        const int want = cell_average(x1, y1, std::min(100, x1 + 16), std::min(60, y1 + 16), c);
        EXPECT_EQ(image->get_row(cy)[cx * 3 + c], want) << cx << "," << cy << " channel " << c;
      }
}

TEST(MotionQXCache, WholeCellsLeaveTheExtraRowAndColumnUnwritten) {
  VFrame src(96, 64, BC_RGBA8888, 0);
  fill(src);
  MotionQXCache cache;
  VFrame* image = cache.get_image(16, 0, 6, 4, &src);
  ASSERT_EQ(image->get_w(), 7);
  ASSERT_EQ(image->get_h(), 5);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) {
      const bool extra = x == 6 || y == 4;
      for (int c = 0; c < 4; c++) {
        const int got = image->get_row(y)[x * 4 + c];
        if (extra) EXPECT_EQ(got, 0) << x << "," << y;
        else EXPECT_EQ(got, cell_average(x * 16, y * 16, x * 16 + 16, y * 16 + 16, c)) << x << "," << y;
      }
    }
}

TEST(MotionQXCache, TheKeyIsScaleAndFrameOnly) {
  VFrame a(64, 32, BC_RGB888, 0), b(64, 32, BC_RGB888, 0);
  fill(a);
  MotionQXCache cache;
  VFrame* first = cache.get_image(8, 1, 8, 4, &a);
  EXPECT_EQ(cache.get_image(8, 1, 8, 4, &b), first);  // another source, same key
  VFrame* block = cache.get_image(8, 0, 8, 4, &b);
  EXPECT_NE(block, first);
  EXPECT_EQ(cache.total(), 2);
  cache.clear();
  EXPECT_EQ(cache.total(), 0);
  cache.get_image(8, 1, 8, 4, &b);
  EXPECT_EQ(cache.total(), 1);
}

TEST(MotionQXCache, AveragesTruncatePerModel) {
  // Two pixels of 10 and two of 13 in every channel: 46 / 4 = 11.
  VFrame src(2, 2, BC_RGBA8888, 0);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++)
      for (int c = 0; c < 4; c++) src.get_row(y)[x * 4 + c] = x ? 13 : 10;
  VFrame dst(2, 2, BC_RGBA8888, 0);
  MotionQXCache::downsample_frame(&dst, &src, 2);
  for (int c = 0; c < 4; c++) EXPECT_EQ(dst.get_row(0)[c], 11);

  // Float: the plain mean, alpha included.
  VFrame fsrc(2, 1, BC_RGBA_FLOAT, 0), fdst(1, 1, BC_RGBA_FLOAT, 0);
  float* p = (float*)fsrc.get_row(0);
  for (int c = 0; c < 4; c++) p[c] = 0.25f, p[4 + c] = 0.5f;
  MotionQXCache::downsample_frame(&fdst, &fsrc, 2);
  for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(((float*)fdst.get_row(0))[c], 0.375f);

  // A model the cache does not average stays as made.
  VFrame wide(4, 4, BC_RGB161616, 0), out(2, 2, BC_RGB161616, 0);
  for (int y = 0; y < 4; y++) ((uint16_t*)wide.get_row(y))[0] = 1000;
  MotionQXCache::downsample_frame(&out, &wide, 2);
  EXPECT_EQ(((uint16_t*)out.get_row(0))[0], 0);
}

TEST(MotionQXCache, ASecondThreadWaitsForTheImageBeingMade) {
  VFrame src(320, 240, BC_RGB888, 0);
  fill(src);
  MotionQXCache cache;
  // Hold the lock so that both callers queue on it; the first one in makes
  // the image and the other must get that one.
  cache.lock->lock("test");
  VFrame* got[2] = {nullptr, nullptr};
  std::atomic<int> started{0};
  std::thread t1([&] { started++; got[0] = cache.get_image(4, 1, 80, 60, &src); });
  std::thread t2([&] { started++; got[1] = cache.get_image(4, 1, 80, 60, &src); });
  while (started < 2) std::this_thread::yield();
  cache.lock->unlock();
  t1.join();
  t2.join();
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(cache.total(), 1);
}

}  // namespace
