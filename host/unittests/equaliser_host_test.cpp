// What the equaliser windows and the spectral plug-ins take from the host:
// transform sizes, the end of a render, dashed lines, text on areas and
// windows, keys and the context help.
#include "fft.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "samples.h"
#include "subwindow.h"
#include "testhost.h"
#include "toolkit.h"

#include <gtest/gtest.h>

namespace {

TEST(FFT, SamplesToBitsIsTheSmallestPowerOfTwoThatHoldsThem) {
  struct Case {
    // Pairs sit on either side of powers of two: 1024 samples fit in 2^10, while 1025 need 2^11.
    // 44100 and 48000 both exceed 2^15 = 32768 and so give 16. The last entry is the top bit of a
    // 32-bit unsigned value, where a signed shift would overflow.
    unsigned samples, bits;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11},
               {44100, 16}, {48000, 16}, {65536, 16}, {96000, 17}, {0x80000000u, 31}};
  for (const auto& c : cases) EXPECT_EQ(FFT::samples_to_bits(c.samples), c.bits) << c.samples;
}

class Stopper : public PluginAClient {
 public:
  using PluginAClient::PluginAClient;
  // Returns 1 with no samples written on the first call, so the test depends only on how the
  // render ends.
  int process_loop(Samples*, int64& write_length) override {
    write_length = 0;
    return 1;
  }
  void render_stop() override { stops++; }
  int stops = 0;
};

TEST(RenderAudio, EndsWithRenderStop) {
  TestHost host;
  auto* client = static_cast<Stopper*>(
      host.create([](PluginServer* s) -> PluginClient* { return new Stopper(s); }));
  // Although 100 samples are asked for and none come back, render_stop must run exactly once.
  host.get_server()->render_audio(1, 0, 100, [](Samples**, int, int64) { return 0; });
  EXPECT_EQ(client->stops, 1);
}

TEST(SubWindow, DashedLinesLeaveGapsAndAreRecordedSo) {
  KT_SubWindow canvas(0, 0, 20, 4, 0);
  canvas.set_color(0x00ff00);
  canvas.set_line_dashes(3);
  canvas.draw_line(0, 1, 19, 1);
  // Runs of three drawn from pixels 0, 6, 12 and 18 (the last cut to two): 11.
  int drawn = 0;
  for (int x = 0; x < 20; x++) drawn += canvas.get_pixel(x, 1) == 0x00ff00;
  EXPECT_EQ(drawn, 11);
  EXPECT_EQ(canvas.get_pixel(3, 1), 0);
  EXPECT_EQ(canvas.get_pixel(6, 1), 0x00ff00);
  canvas.set_line_dashes(0);
  canvas.set_line_width(2);
  canvas.draw_line(0, 3, 19, 3);
  // Column 4 lies in the first gap of the dashed line (pixels 3 to 5), so the one lit pixel comes
  // from the solid line on the bottom row.
  EXPECT_EQ(canvas.count_in_column(4, 0x00ff00), 1);
  auto lines = canvas.get_drawing(KT_DrawOp::LINE);
  ASSERT_EQ(lines.size(), 2u);
  // Each record keeps the dashes and width in force when it was drawn; the later setters must not
  // change it.
  EXPECT_EQ(lines[0].dashes, 3);
  EXPECT_EQ(lines[0].line_width, 1);
  EXPECT_EQ(lines[1].dashes, 0);
  EXPECT_EQ(lines[1].line_width, 2);
  canvas.draw_text(2, 3, "ab");
  auto texts = canvas.get_drawing(KT_DrawOp::TEXT);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "ab");
  EXPECT_EQ(texts[0].color, 0x00ff00);
}

class KeyWindow : public KT_Window {
 public:
  KeyWindow() : KT_Window("keys", 0, 0, 100, 100) {}
  int keypress_event() override {
    // Delete is consumed here; the help check's result decides for other keys, giving 0 for 'a'
    // and 1 for the help key.
    if (get_keypress() == KT_KEY_DELETE) return deleted++, 1;
    return context_help_check_and_show();
  }
  int deleted = 0;
};

TEST(Window, KeysReachTheHandlerAndTheHelpKeyShowsHelp) {
  KeyWindow window;
  EXPECT_EQ(window.user_key(KT_KEY_DELETE), 1);
  EXPECT_EQ(window.deleted, 1);
  EXPECT_EQ(window.user_key('a'), 0);
  EXPECT_EQ(window.get_context_help_shown(), 0);
  EXPECT_EQ(window.user_key(KT_KEY_HELP), 1);
  EXPECT_EQ(window.get_context_help_shown(), 1);
  // The window's own area keeps what is drawn on it.
  window.set_color(0xff0000);
  window.draw_line(1, 2, 3, 4);
  window.draw_text(5, 6, "+15");
  ASSERT_EQ(window.get_drawing().size(), 2u);
  EXPECT_EQ(window.get_drawing()[1].kind, KT_DrawOp::TEXT);
  EXPECT_EQ(window.get_drawing()[1].text, "+15");
  EXPECT_EQ(window.get_drawing()[0].color, 0xff0000);
}

}  // namespace
