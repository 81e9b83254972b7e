// The track: positions onto clip frames, held edges, the shared frame cache
// and the read-ahead.
#include "framesource.h"
#include "pluginserver.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// Frame i of a clip has every component set to i (8-bit RGB).
std::vector<std::unique_ptr<VFrame>> numbered_frames(int n, int w = 8, int h = 4) {
  std::vector<std::unique_ptr<VFrame>> frames;
  for (int i = 0; i < n; i++) {
    const double v[3] = {(double)i, (double)(i * 2 % 256), 7.0};
    frames.push_back(solid_frame(w, h, BC_RGB888, v));
  }
  return frames;
}

int frame_number(VFrame* f) {
  double v[4];
  get_pixel(f, 0, 0, v);
  return (int)v[0];
}

// A source that counts what it decodes, in order.
class CountingSource : public FrameSource {
 public:
  explicit CountingSource(int64 n, bool ahead) : ahead(ahead) {
    clip.w = 16, clip.h = 8, clip.color_model = BC_RGB888, clip.frame_rate = 25, clip.frames = n;
  }
  const ClipInfo& info() const override { return clip; }
  int decode(int64 index, VFrame* out, std::string& error) override {
    std::lock_guard<std::mutex> l(lock);
    decoded.push_back(index);
    if (index == fail_at) {
      error = "damaged";
      return 1;
    }
    const double v[3] = {(double)(index % 256), 0, 0};
    auto f = solid_frame(clip.w, clip.h, BC_RGB888, v);
    return out->copy_from(f.get());
  }
  bool decodes_ahead() const override { return ahead; }
  std::vector<int64> list() {
    std::lock_guard<std::mutex> l(lock);
    return decoded;
  }
  int64 fail_at = -1;

 private:
  ClipInfo clip;
  bool ahead;
  std::mutex lock;
  std::vector<int64> decoded;
};

TEST(ClipTrack, PositionsOutsideTheClipGiveTheEdgeFramesAndSaySo) {
  ClipTrack track(std::make_unique<MemorySource>(numbered_frames(30), 25));
  VFrame out(8, 4, BC_RGB888);
  struct Case {
    int64 position;
    int frame, result;
  } cases[] = {{0, 0, 0}, {29, 29, 0}, {15, 15, 0}, {-5, 0, FRAME_HELD},
               {-1, 0, FRAME_HELD}, {30, 29, FRAME_HELD}, {40, 29, FRAME_HELD}};
  for (const auto& c : cases) {
    EXPECT_EQ(track.read(&out, c.position, 25, 25), c.result) << c.position;
    EXPECT_EQ(frame_number(&out), c.frame) << c.position;
  }
}

TEST(ClipTrack, PositionsAtAnotherRateAreTakenAtTheClipsTime) {
  ClipTrack track(std::make_unique<MemorySource>(numbered_frames(30), 25));
  // Project at 50 fps: position p is at p / 50 s, clip frame floor(p / 2).
  EXPECT_EQ(track.frame_at(7, 50, 50), 3);
  EXPECT_EQ(track.frame_at(8, 50, 50), 4);
  // A read counted at 10 fps: position 3 is at 0.3 s, frame 7.5 -> 7.
  EXPECT_EQ(track.frame_at(3, 10, 25), 7);
  // Exact multiples land on the frame, not one short.
  EXPECT_EQ(track.frame_at(6, 30, 30), 5);
  EXPECT_EQ(track.frame_at(3, 30, 30), 2);  // 0.1 s at 25 fps: 2.5
  EXPECT_EQ(track.frame_at(10, 30, 25 * 3), 8);  // 10/30 s at 25 fps = 8.33
  // A sequence without a rate of its own runs at the project rate.
  VFrame pic(4, 4, BC_RGB888);
  ClipTrack still(std::make_unique<StillSource>(&pic));
  EXPECT_EQ(still.frame_at(12, 0, 24), 12);
  EXPECT_EQ(still.frame_at(12, 12, 24), 24);
}

TEST(ClipTrack, ConvertsToTheReadersModelAndSize) {
  ClipTrack track(std::make_unique<MemorySource>(numbered_frames(3), 25));
  VFrame out(4, 2, BC_RGBA_FLOAT);
  ASSERT_EQ(track.read(&out, 2, 25, 25), 0);
  double v[4];
  get_pixel(&out, 1, 1, v);
  EXPECT_NEAR(v[0], 2 / 255.0, 1e-6);
  EXPECT_NEAR(v[1], 4 / 255.0, 1e-6);
  EXPECT_NEAR(v[2], 7 / 255.0, 1e-6);
  EXPECT_NEAR(v[3], 1.0, 1e-6);
}

TEST(ClipTrack, ASecondReadOfACachedPositionDecodesNothing) {
  auto src = std::make_unique<MemorySource>(numbered_frames(30), 25);
  MemorySource* counted = src.get();
  ClipTrack track(std::move(src));
  VFrame out(8, 4, BC_RGB888);
  for (int64 p : {29, 0, 15, 15, 3, 29, 0, 3}) {
    track.read(&out, p, 25, 25);
    EXPECT_EQ(frame_number(&out), (int)p);
  }
  EXPECT_EQ(counted->decodes, 4);
  ClipTrackStats s = track.stats();
  EXPECT_EQ(s.reads, 8);
  EXPECT_EQ(s.hits, 4);
}

TEST(ClipTrack, TheCacheKeepsToItsBudgetDroppingTheLeastRecentlyUsed) {
  // 8x4 RGB rows pad to 32 bytes: 128 bytes a frame; room for three.
  auto src = std::make_unique<MemorySource>(numbered_frames(10), 25);
  MemorySource* counted = src.get();
  ClipTrack track(std::move(src), 3 * 4 * 32);
  VFrame out(8, 4, BC_RGB888);
  for (int64 p : {0, 1, 2}) track.read(&out, p, 25, 25);
  track.read(&out, 0, 25, 25);  // 0 is now the newest; 1 the oldest
  track.read(&out, 3, 25, 25);  // drops 1
  EXPECT_EQ(counted->decodes, 4);
  EXPECT_LE(track.cache_bytes(), track.cache_budget());
  track.read(&out, 0, 25, 25);
  track.read(&out, 2, 25, 25);
  EXPECT_EQ(counted->decodes, 4);
  track.read(&out, 1, 25, 25);
  EXPECT_EQ(counted->decodes, 5);
  EXPECT_EQ(frame_number(&out), 1);
  EXPECT_EQ(track.stats().evicted, 2);
}

TEST(ClipTrack, ABudgetBelowOneFrameStillReads) {
  auto src = std::make_unique<MemorySource>(numbered_frames(5), 25);
  ClipTrack track(std::move(src), 1);
  VFrame out(8, 4, BC_RGB888);
  for (int64 p : {4, 2, 3}) {
    ASSERT_EQ(track.read(&out, p, 25, 25), 0);
    EXPECT_EQ(frame_number(&out), (int)p);
  }
}

TEST(ClipTrack, SequentialReadsAreDecodedAheadAndJumpsAreNot) {
  auto src = std::make_unique<CountingSource>(100, true);
  CountingSource* counted = src.get();
  ClipTrack track(std::move(src));
  track.set_read_ahead(4);
  VFrame out(16, 8, BC_RGB888);
  for (int64 p = 0; p < 20; p++) {
    ASSERT_EQ(track.read(&out, p, 25, 25), 0);
    ASSERT_EQ(frame_number(&out), (int)p);
  }
  // Every frame decoded once, whoever decoded it.
  auto list = counted->list();
  std::vector<int64> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
  EXPECT_GE(sorted.size(), 20u);
  EXPECT_LE(sorted.size(), 24u);
  // A jump: read where it is asked, nothing is decoded ahead of it until
  // reads go on in order.
  ASSERT_EQ(track.read(&out, 70, 25, 25), 0);
  EXPECT_EQ(frame_number(&out), 70);
  ClipTrackStats s = track.stats();
  EXPECT_EQ(s.decoded + s.decoded_ahead, (int64)counted->list().size());
}

TEST(ClipTrack, AFailedFrameIsReportedWithItsNumberAndEarlierFramesRead) {
  auto src = std::make_unique<CountingSource>(30, true);
  src->fail_at = 12;
  ClipTrack track(std::move(src));
  track.name = "clip.mkv";
  VFrame out(16, 8, BC_RGB888);
  for (int64 p = 0; p < 12; p++) ASSERT_EQ(track.read(&out, p, 25, 25), 0) << p;
  EXPECT_TRUE(track.error().empty());
  const double marker[3] = {200, 1, 2};
  auto before = solid_frame(16, 8, BC_RGB888, marker);
  out.copy_from(before.get());
  EXPECT_EQ(track.read(&out, 12, 25, 25), 1);
  EXPECT_EQ(max_difference(&out, before.get()), 0);  // left as it was
  EXPECT_EQ(track.error_frame(), 12);
  EXPECT_EQ(track.error(), "cannot read frame 12 of clip.mkv: damaged");
}

TEST(ClipTrack, AStillPictureStandsForEveryPosition) {
  const double v[3] = {10, 20, 30};
  auto pic = solid_frame(6, 3, BC_RGB888, v);
  ClipTrack track(std::make_unique<StillSource>(pic.get()));
  VFrame out(6, 3, BC_RGB888);
  for (int64 p : {-3, 0, 100000}) {
    EXPECT_EQ(track.read(&out, p, 30, 30), 0);
    EXPECT_EQ(max_difference(&out, pic.get()), 0);
  }
}

// A plug-in that reads its own position and the two before it, through the
// server as a plug-in does.
TEST(ClipTrack, PluginServerReadsTheTrackOfEachChannel) {
  PluginServer server;
  server.project.frame_rate = 25;
  server.set_track(std::make_shared<ClipTrack>(std::make_unique<MemorySource>(numbered_frames(10), 25)), 0);
  std::vector<std::unique_ptr<VFrame>> second;
  for (int i = 0; i < 10; i++) {
    const double v[3] = {(double)(100 + i), 0, 0};
    second.push_back(solid_frame(8, 4, BC_RGB888, v));
  }
  server.set_track(std::make_shared<ClipTrack>(std::make_unique<MemorySource>(std::move(second), 25)), 1);
  EXPECT_EQ(server.total_tracks(), 2);
  VFrame out(8, 4, BC_RGB888);
  EXPECT_EQ(server.read_frame(&out, 0, 4), 0);
  EXPECT_EQ(frame_number(&out), 4);
  EXPECT_EQ(server.read_frame(&out, 1, 4), 0);
  EXPECT_EQ(frame_number(&out), 104);
  EXPECT_EQ(server.read_frame(&out, 1, 12), FRAME_HELD);
  EXPECT_EQ(frame_number(&out), 109);
  // A read counted at twice the project rate.
  EXPECT_EQ(server.read_frame(&out, 0, 9, 50), 0);
  EXPECT_EQ(frame_number(&out), 4);
  // A channel without a track has no frame.
  EXPECT_EQ(server.read_frame(&out, 2, 0), 1);
}

TEST(ClipTrack, RecordsOfALongRenderStayBounded) {
  PluginServer server;
  server.record_limit = 100;
  const double v[3] = {1, 2, 3};
  auto pic = solid_frame(2, 2, BC_RGB888, v);
  server.set_fallback_frame(pic.get());
  VFrame out(2, 2, BC_RGB888);
  for (int64 p = 0; p < 10000; p++) server.read_frame(&out, 0, p);
  EXPECT_LE(server.frames_read.size(), 200u);
  EXPECT_GE(server.frames_read.size(), 100u);
  EXPECT_EQ(server.frames_read.back(), 9999);
  EXPECT_EQ(server.frames_read.front(), 10000 - (int64)server.frames_read.size());
}

}  // namespace
