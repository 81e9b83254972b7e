/*
 * Tests the disc-reading plug-in against a disc image written to a temporary file, so that
 * expected samples can be computed from a frame number and a position in it. The fixture gives a
 * test its own directory and plug-in; the test points the device name at a file, then reads the
 * table of contents, opens the dialog, starts the loop or renders through the server. Results are
 * checked in the plug-in's fields, in the delivered samples and in the messages that ErrorBox
 * recorded.
 */
#include "discgrab.h"

#include "dialog.h"
#include "errorbox.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace fs = std::filesystem;

namespace {

constexpr int per_frame = 588;  // stereo samples in a CD frame

// Left sample j of frame f; the right one is its negative.
int16_t left_at(int64 f, int j) { return (int16_t)((f * per_frame + j) % 30000 + 1); }

// A stand-in disc: track 1 at LBA 30 (25 frames), track 2 at 55, lead-out
// at 80, and optional failing reads.
std::string make_disc(const std::string& dir, const std::string& fails = "") {
  const std::string path = dir + "/disc.nrvdisc";
  std::ofstream out(path, std::ios::binary);
  // The failing-read lines are part of the text header, so they go in before DATA; the raw samples
  // follow it, starting at frame 0.
  out << "NRVDISC 1\nTRACKS 1 2\nTRACK 1 30\nTRACK 2 55\nLEADOUT 80\n" << fails << "DATA\n";
  for (int64 f = 0; f < 80; f++)
    for (int j = 0; j < per_frame; j++) {
      // Left values run from 1 to 30000, so no real sample is zero and silence can't be mistaken
      // for data; the negative also fits in 16 bits.
      const int16_t l = left_at(f, j), r = (int16_t)-l;
      // Low byte first, left before right: 4 bytes a sample pair, 2352 a frame.
      const unsigned char b[4] = {(unsigned char)(l & 0xff), (unsigned char)((l >> 8) & 0xff),
                                  (unsigned char)(r & 0xff), (unsigned char)((r >> 8) & 0xff)};
      out.write((const char*)b, 4);
    }
  return path;
}

class DiscGrab : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/discgrab_test_XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a string
    // literal.
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    plugin = static_cast<CDRipMain*>(host.create(new_plugin));
    server = host.get_server();
    // The recorded boxes and the dialog hook live outside the fixture, so they are reset here to
    // keep one test's leftovers out of the next.
    ErrorBox::clear_shown();
    kt_set_dialog_hook(nullptr);
  }
  void TearDown() override {
    kt_set_dialog_hook(nullptr);
    fs::remove_all(dir);
  }
  void use(const std::string& path) { snprintf(plugin->device, sizeof plugin->device, "%s", path.c_str()); }
  std::vector<std::string> boxes() {
    std::vector<std::string> m;
    for (auto& b : ErrorBox::shown()) m.push_back(b.message);
    return m;
  }
  // Renders with `channels` tracks; the samples delivered per channel.
  std::vector<std::vector<double>> render(int channels) {
    std::vector<std::vector<double>> out(channels);
    // Blocks are appended as they come, so the result doesn't depend on how the server cuts up the
    // request. 100000 samples is well above the 24 * 588 = 14112 that the tests expect.
    server->render_audio(channels, 0, 100000, [&](Samples** b, int n, int64 len) {
      for (int c = 0; c < n; c++) out[c].insert(out[c].end(), b[c]->get_data(), b[c]->get_data() + len);
      return 0;
    });
    return out;
  }
  std::string dir;
  TestHost host;
  CDRipMain* plugin = nullptr;
  PluginServer* server = nullptr;
};

TEST_F(DiscGrab, TableOfContentsGivesTheRange) {
  use(make_disc(dir));
  EXPECT_EQ(plugin->get_toc(), 0);
  EXPECT_EQ(plugin->startlba, 30);
  EXPECT_EQ(plugin->endlba, 55);
  // Past the last track + 1: to the end of the disc.
  plugin->track2 = 9;
  plugin->min1 = 0, plugin->sec1 = 0;
  EXPECT_EQ(plugin->get_toc(), 0);
  EXPECT_EQ(plugin->track2, 3);
  EXPECT_EQ(plugin->endlba, 80);
  // An offset: 75 frames a second, 4500 a minute, in 64 bits.
  EXPECT_EQ(CDRipMain::frames(0, 1), 75);
  EXPECT_EQ(CDRipMain::frames(1, 0), 4500);
  EXPECT_EQ(CDRipMain::frames(300, 0), 1350000);
  // Cutting track 9 down to 3 is silent; this has to be checked before the next call adds a box.
  EXPECT_TRUE(boxes().empty());
  // The same track at both ends without an offset.
  plugin->track1 = plugin->track2 = 1;
  // The range is now empty, and the failure also clears the end of 80 that the previous call left.
  EXPECT_EQ(plugin->get_toc(), 1);
  EXPECT_EQ(boxes(), std::vector<std::string>{"End position is out of range."});
  EXPECT_EQ(plugin->startlba, 0);
  EXPECT_EQ(plugin->endlba, 0);
}

TEST_F(DiscGrab, MissingDeviceShowsItsBoxesAndTheDialogAgain) {
  use(dir + "/no-such-drive");
  const std::string disc = make_disc(dir);
  int dialogs = 0;
  kt_set_dialog_hook([&](KT_Window* w) {
    auto* d = dynamic_cast<CDRipWindow*>(w);
    if (!d) return;
    // The second time the user names the disc and the end track again (the
    // failed table clamped it to the one track of an empty disc).
    if (++dialogs == 2) {
      d->device_box->user_type(disc.c_str());
      d->values[3]->user_type("2");
    }
    // The run should end at the second dialog. From the fifth on the answer changes to 1, so that
    // a dialog which keeps coming back isn't accepted for ever.
    w->set_done(dialogs > 4 ? 1 : 0);
  });
  EXPECT_EQ(plugin->get_parameters(), 0);
  EXPECT_EQ(dialogs, 2);
  const std::vector<std::string> expected = {"Can't open cdrom drive.", "Can't get total from table of contents.",
                                             "Can't get table of contents leadout.", "End position is out of range."};
  EXPECT_EQ(boxes(), expected);
  EXPECT_EQ(plugin->startlba, 30);
}

TEST_F(DiscGrab, RenderSkipsThePreRollAndTheOddLastFrame) {
  use(make_disc(dir));
  const auto out = render(2);
  // Frames 30 .. 53: the 25th frame of the track is not read.
  ASSERT_EQ(out[0].size(), (size_t)(24 * per_frame));
  for (int64 k = 0; k < (int64)out[0].size(); k++) {
    // For example k = 600 is frame 31, sample 12.
    const int64 f = 30 + k / per_frame;
    const int j = (int)(k % per_frame);
    ASSERT_EQ(out[0][k], left_at(f, j) / 32767.0) << k;
    ASSERT_EQ(out[1][k], -left_at(f, j) / 32767.0) << k;
  }
  EXPECT_EQ(plugin->lost_reads, 0);
}

TEST_F(DiscGrab, ReadsFailingTwiceAreDeliveredThreeTimesGiveSilence) {
  // A read takes two frames. The one at 36 fails twice and still delivers; the one at 42 fails
  // three times, so frames 42 and 43 are zeros and one lost read is counted.
  use(make_disc(dir, "FAIL 36 2\nFAIL 42 3\n"));
  const auto out = render(1);
  ASSERT_EQ(out[0].size(), (size_t)(24 * per_frame));
  for (int64 k = 0; k < (int64)out[0].size(); k++) {
    const int64 f = 30 + k / per_frame;
    const double expected = (f == 42 || f == 43) ? 0.0 : left_at(f, (int)(k % per_frame)) / 32767.0;
    ASSERT_EQ(out[0][k], expected) << "frame " << f;
  }
  EXPECT_EQ(plugin->lost_reads, 1);
}

TEST_F(DiscGrab, FourTracksTakeTheFirstTwoChannels) {
  use(make_disc(dir));
  const auto out = render(4);
  ASSERT_EQ(out[1].size(), (size_t)(24 * per_frame));
  EXPECT_EQ(out[0][0], left_at(30, 0) / 32767.0);
  EXPECT_EQ(out[1][0], -left_at(30, 0) / 32767.0);
  for (double v : out[2]) ASSERT_EQ(v, 0.0);
  for (double v : out[3]) ASSERT_EQ(v, 0.0);
}

TEST_F(DiscGrab, HeaderOfMoreThanNinetyNineTracksIsRefused) {
  const std::string path = dir + "/big.nrvdisc";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // get_toc opens it.
  std::ofstream(path) << "NRVDISC 1\nTRACKS 1 120\nLEADOUT 10\nDATA\n";
  use(path);
  EXPECT_EQ(plugin->get_toc(), 1);
  // Stops the test before boxes()[0] would index an empty vector.
  ASSERT_FALSE(boxes().empty());
  EXPECT_EQ(boxes()[0], "The table of contents holds more than 99 tracks.");
  EXPECT_EQ(plugin->startlba, 0);
  EXPECT_EQ(plugin->endlba, 0);
}

TEST_F(DiscGrab, SmallBufferIsRefused) {
  use(make_disc(dir));
  // Two CD frames are 2 * 588 = 1176 samples, so 1000 is too few.
  server->audio.fragment_size = 1000;
  EXPECT_EQ(plugin->start_loop(), 1);
  EXPECT_EQ(boxes(), std::vector<std::string>{"The render buffer is smaller than two CD frames."});
  plugin->stop_loop();
}

}  // namespace
