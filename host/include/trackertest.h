// A check the motion trackers' tests share (header only, for tests).
#pragma once

#include "testhost.h"
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A tracker's frame that measures nothing (one its settings skip): processed
// at `skipped`, the plug-in reads that frame of the clip alone and passes it
// through unchanged; processed at `next` afterwards, it gives the frame a
// fresh instance gives there, and `same_state` (given both instances)
// compares what they keep between frames.  The clip plays at 30 frames a
// second under the one keyframe.
template <class Main>
void expect_skipped_frame_leaves_no_trace(new_plugin_t factory, const std::string& keyframe,
                                          const std::function<std::vector<std::unique_ptr<VFrame>>()>& make_clip,
                                          int64 skipped, int64 next,
                                          const std::function<void(const Main&, const Main&)>& same_state) {
  auto clip = make_clip();
  const VFrame target(*clip[skipped]);
  TestHost with_skip, fresh;
  auto* m = static_cast<Main*>(with_skip.create(factory));
  auto* n = static_cast<Main*>(fresh.create(factory));
  with_skip.add_keyframe(0, keyframe.c_str());
  fresh.add_keyframe(0, keyframe.c_str());
  with_skip.set_clip(std::move(clip), 30);
  fresh.set_clip(make_clip(), 30);
  VFrame out(target.get_w(), target.get_h(), target.get_color_model());
  VFrame expected(target.get_w(), target.get_h(), target.get_color_model());
  auto& read = with_skip.get_server()->frames_read;
  read.clear();
  with_skip.process(&out, skipped);
  EXPECT_EQ(read, std::vector<int64>{skipped});
  EXPECT_TRUE(out.equals(&target));
  with_skip.process(&out, next);
  fresh.process(&expected, next);
  EXPECT_TRUE(out.equals(&expected));
  same_state(*m, *n);
}
