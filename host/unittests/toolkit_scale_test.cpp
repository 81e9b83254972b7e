/*
 * Checks that kt_xs and kt_ys turn fractional design sizes into ints using the factors in the
 * shared KT_Resources object.
 */
#include "toolkit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

// Puts the scale factors back when a test ends.
struct ScaleGuard {
  // Saves the factors on construction, so declare the guard before overwriting them.
  ScaleGuard() : x(KT_Resources::get()->x_scale), y(KT_Resources::get()->y_scale) {}
  ~ScaleGuard() {
    KT_Resources::get()->x_scale = x;
    KT_Resources::get()->y_scale = y;
  }
  double x, y;
};

TEST(ToolkitScale, DesignSizesTruncatedAtEachAxissFactor) {
  ScaleGuard guard;
  KT_Resources::get()->x_scale = 1.5;
  KT_Resources::get()->y_scale = 2.25;
  struct Case {
    // Fractions count: 0.5 * 2.25 = 1.125 -> 1.
    double design;
    int x, y;
  };
  // 7 * 1.5 = 10.5 -> 10; 7 * 2.25 = 15.75 -> 15; -3 * 1.5 = -4.5 -> -4 (toward zero).
  const Case cases[] = {{10, 15, 22}, {7, 10, 15}, {0, 0, 0}, {-3, -4, -6}, {0.5, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(kt_xs(c.design), c.x) << c.design;
    EXPECT_EQ(kt_ys(c.design), c.y) << c.design;
  }
}

TEST(ToolkitScale, HeldToTheRangeOfInt) {
  ScaleGuard guard;
  KT_Resources::get()->x_scale = 1e12;
  KT_Resources::get()->y_scale = NAN;
  // 10 * 1e12 = 1e13 exceeds int, where a bare cast would be undefined.
  EXPECT_EQ(kt_xs(10), INT_MAX);
  EXPECT_EQ(kt_xs(-10), INT_MIN);
  // A NaN product gives 0, not a limit.
  EXPECT_EQ(kt_ys(10), 0);
}

}  // namespace
