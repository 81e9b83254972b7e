// The frame's parameter table across a read: what the reader wrote before
// reading stays, the source's entries are added.
#include "pluginserver.h"
#include "vframe.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameParams, ReadKeepsValuesWrittenBeforeIt) {
  PluginServer server;
  VFrame source(4, 2, BC_RGB888);
  source.get_params()->update("DCRAW_MATRIX", "1 0 0");
  source.get_params()->update("SHARED", 1);
  server.set_fallback_frame(&source);

  VFrame frame(4, 2, BC_RGB888);
  frame.get_params()->update("STUDIORANGE_DIRECTION", 2);
  frame.get_params()->update("SHARED", 5);
  ASSERT_EQ(server.read_frame(&frame, 0, 0), 0);
  const KT_Hash* params = frame.get_params();
  EXPECT_EQ(params->get("STUDIORANGE_DIRECTION", -1), 2);
  EXPECT_STREQ(params->get("DCRAW_MATRIX"), "1 0 0");
  EXPECT_EQ(params->get("SHARED", -1), 1);  // the source's value
  EXPECT_EQ(params->size(), 3);

  // Without entries of its own the frame takes the source's table.
  VFrame plain(4, 2, BC_RGB888);
  ASSERT_EQ(server.read_frame(&plain, 0, 0), 0);
  EXPECT_TRUE(plain.get_params()->equivalent(source.get_params()));
}

}  // namespace
