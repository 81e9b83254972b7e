// The QX frame cache: cell averages, sizes, keys and sharing between threads.
#include "motioncache-qx.h"

#include "colormodels.h"
#include "threads.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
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

// Every 8-bit model, cells whole and cut, at widths around the 32 bytes a
// step of the vector rows, over frames holding every byte value in every
// channel (and the largest ones in tall cells): each cell's average as
// reckoned here, the extra row and column as the frame was made.
TEST(MotionQXCache, EightBitCellsAtManyWidthsAndScales) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (int w : {1, 7, 8, 9, 10, 11, 16, 17, 21, 22, 31, 33, 70})
      for (int h : {1, 5, 17})
        for (int scale : {1, 2, 3, 4, 8, 16}) {
          SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " " << w << " x " << h << " / " << scale);
          VFrame src(w, h, model, 0);
          const int n = src.get_pixel_size();
          unsigned seed = (unsigned)(w * 131 + h * 7 + scale);
          for (int y = 0; y < h; y++)
            for (int i = 0; i < w * n; i++) {
              seed = seed * 1664525u + 1013904223u;
              const int k = y * w * n + i;
              src.get_row(y)[i] = (unsigned char)(k < 256 ? k : scale == 16 ? 250 + (seed >> 29) : seed >> 24);
            }
          const int dw = w / scale + 1, dh = h / scale + 1;
          VFrame dst(dw, dh, model, 0), made(dw, dh, model, 0);
          MotionQXCache::downsample_frame(&dst, &src, scale);
          for (int oy = 0; oy < dh; oy++)
            for (int ox = 0; ox < dw; ox++) {
              const int x1 = ox * scale, y1 = oy * scale;
              const bool cell = x1 < w && y1 < h;
              for (int c = 0; c < n; c++) {
                int want = made.get_row(oy)[ox * n + c];
                if (cell) {
                  int64_t sum = 0, count = 0;
                  for (int y = y1; y < std::min(h, y1 + scale); y++)
                    for (int x = x1; x < std::min(w, x1 + scale); x++, count++) sum += src.get_row(y)[x * n + c];
                  want = (int)(sum / count);
                }
                ASSERT_EQ(dst.get_row(oy)[ox * n + c], want) << ox << "," << oy << " channel " << c;
              }
            }
        }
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

// Bands of rows filled one by one, in any order and of any split, make the
// frame downsample_frame makes, every model, cells whole and cut; a band
// writes only its own rows; get_image hands a new image to its filler
// instead, and a found one to nobody.
TEST(MotionQXCache, BandsOfRowsMakeTheWholeFrame) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int scale : {1, 2, 3, 16})
      for (int bands : {1, 2, 3, 7, 40}) {
        SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " / " << scale << ", " << bands << " bands");
        const int w = 75, h = 53;
        VFrame src(w, h, model, 0);
        const long bytes = src.get_bytes_per_line();
        unsigned seed = (unsigned)(model * 17 + scale);
        for (int y = 0; y < h; y++)
          for (long i = 0; i < bytes; i++) src.get_row(y)[i] = (unsigned char)((seed = seed * 1664525u + 1013904223u) >> 24);
        if (ModelSet::RgbFloat.contains(model))
          for (int y = 0; y < h; y++)
            for (long i = 0; i < bytes / 4; i++) ((float*)src.get_row(y))[i] = (float)((y * 131 + i * 7) % 1000) / 999;
        const int dw = w / scale + 1, dh = h / scale + 1;
        VFrame whole(dw, dh, model, 0), banded(dw, dh, model, 0);
        MotionQXCache::downsample_frame(&whole, &src, scale);
        // The cells there are (an extra row and column stay unwritten when
        // the size is a multiple of the scale).
        const int cw = (w + scale - 1) / scale, ch = (h + scale - 1) / scale;
        const long pixels = (long)cw * whole.get_pixel_size();
        for (int y = 0; y < dh; y++) memset(banded.get_row(y), 0x5a, (long)dw * whole.get_pixel_size());
        // Last band first: no band leans on another.
        for (int b = bands - 1; b >= 0; b--) {
          const int row1 = dh * b / bands, row2 = dh * (b + 1) / bands;
          MotionQXCache::downsample_rows(&banded, &src, scale, row1, row2);
          // The bands done so far hold their rows; the rows above are as
          // they were.
          for (int y = row1; y < ch; y++) ASSERT_EQ(memcmp(banded.get_row(y), whole.get_row(y), pixels), 0) << y;
          for (int y = 0; y < row1; y++)
            for (long i = 0; i < pixels; i++) ASSERT_EQ(banded.get_row(y)[i], 0x5a) << y;
        }
      }
  VFrame src(64, 32, BC_RGB888, 0);
  fill(src);
  MotionQXCache cache;
  int filled = 0;
  auto by_halves = [&](VFrame* image) {
    filled++;
    MotionQXCache::downsample_rows(image, &src, 4, 0, 5);
    MotionQXCache::downsample_rows(image, &src, 4, 5, image->get_h());
  };
  VFrame* image = cache.get_image(4, 1, 16, 8, &src, by_halves);
  VFrame* again = cache.get_image(4, 1, 16, 8, &src, by_halves);
  EXPECT_EQ(filled, 1);
  EXPECT_EQ(image, again);
  VFrame expect(17, 9, BC_RGB888, 0);
  MotionQXCache::downsample_frame(&expect, &src, 4);
  EXPECT_TRUE(image->equals(&expect));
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
