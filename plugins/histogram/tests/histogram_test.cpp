#include "histogram.h"

#include <gtest/gtest.h>

TEST(Histogram, Builds) {}
