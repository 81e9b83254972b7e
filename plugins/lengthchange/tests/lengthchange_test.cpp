// Time stretch: the settings, the dialog and both methods over a selection.
#include "lengthchange.h"

#include "dialog.h"
#include "lengthchangeengine.h"
#include "progress.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// The plugin's factory is defined in lengthchange.cpp but not declared in its header, so it is
// declared here for the host to call.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Points NRV_CONFIG at a fresh temporary directory for the object's lifetime, so that
// load_defaults and save_defaults work on a file the test controls.
class ConfigDir {
 public:
  ConfigDir() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char t[] = "/tmp/nrv-lengthchange-XXXXXX";
    path = mkdtemp(t);
    setenv("NRV_CONFIG", path.c_str(), 1);
  }
  ~ConfigDir() {
    // rmdir removes only an empty directory, so the settings file has to go first.
    unlink((path + "/lengthchange.rc").c_str());
    rmdir(path.c_str());
    unsetenv("NRV_CONFIG");
  }
  void write(const char* text) { std::ofstream(path + "/lengthchange.rc") << text; }
  std::string read() {
    std::ifstream in(path + "/lengthchange.rc");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string path;
};

// Two sines of unrelated frequency make a shifted or misplaced sample show up as a wrong value.
// The peak stays within 0.7, and any position can be computed again without keeping the track.
double signal(int64 i) { return 0.5 * std::sin(0.021 * (double)i) + 0.2 * std::sin(0.173 * (double)i); }

// The numbers in the tests rest on these settings: at 44100 Hz the 40 ms window is 1764 samples,
// and the host takes 1024 samples a call.
class LengthChangeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<LengthChange*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 44100;
    server->audio.fragment_size = 1024;
  }
  void set_track(int64 length) {
    std::vector<double> x(length);
    for (int64 i = 0; i < length; i++) x[i] = signal(i);
    server->audio.set_channel(0, x);
  }
  // Renders start .. end; what each loop call wrote in `calls` (from the
  // progress bar, updated once a call with the total written).
  std::vector<double> render(int64 start, int64 end, int* result = nullptr) {
    std::vector<double> out;
    calls.clear();
    // A handler set by the test beforehand is kept, and `calls` then stays empty.
    if (!server->on_progress)
      server->on_progress = [&](MainProgressBar* bar) {
        int64 before = 0;
        for (int64 n : calls) before += n;
        // The bar holds a running total, so the sum of the earlier entries is taken off. Totals of
        // 0, 1024 and 2048 are stored as 0, 1024 and 1024.
        calls.push_back(bar->get_value() - before);
        return 0;
      };
    const int r = server->render_audio(1, start, end, [&](Samples** b, int, int64 n) {
      out.insert(out.end(), b[0]->get_data(), b[0]->get_data() + n);
      return 0;
    });
    if (result) *result = r;
    return out;
  }
  TestHost host;
  LengthChange* client = nullptr;
  PluginServer* server = nullptr;
  std::vector<int64> calls;
};

TEST_F(LengthChangeHost, DialogOfTheRenderedEffect) {
  KT_DisplayInfo::set_abs_cursor(700, 500);
  client->scale = 2;
  client->use_fft = 1;
  // The hook stands in for the user: it gets the dialog that get_parameters opens, checks it and
  // works its widgets.
  kt_set_dialog_hook([&](KT_Window* dialog) {
    auto* w = static_cast<LengthChangeWindow*>(dialog);
    EXPECT_STREQ(w->get_title(), "Norvalesk: Time stretch");
    EXPECT_EQ(w->get_x(), 700 - kt_xs(160));
    EXPECT_EQ(w->get_y(), 500 - kt_ys(75));
    EXPECT_EQ(w->get_w(), kt_xs(320));
    EXPECT_EQ(w->get_h(), kt_ys(200));
    EXPECT_EQ(w->get_min_w(), kt_xs(320));
    EXPECT_EQ(w->get_resizable(), 0);
    EXPECT_EQ(w->get_private_color(), 0);
    EXPECT_EQ(w->get_hide_at_start(), 1);
    EXPECT_EQ(w->get_bg_color(), -1);
    EXPECT_EQ(w->get_bg_pixmap(), nullptr);
    EXPECT_EQ(w->get_group_it(), 1);
    EXPECT_STREQ(w->get_context_help(), "Time stretch");
    EXPECT_STREQ(w->fraction->get_text(), "0.5000");
    EXPECT_EQ(w->freq->get_value(), 1);
    EXPECT_EQ(w->time->get_value(), 0);
    EXPECT_STREQ(w->freq->label().c_str(), "Use fast fourier transform");
    EXPECT_STREQ(w->time->label().c_str(), "Use overlapping windows");
    EXPECT_NE(kt_find_widget(w, "Title", "Fraction of original speed:"), nullptr);
    EXPECT_NE(kt_find_widget(w, "OKButton"), nullptr);
    EXPECT_NE(kt_find_widget(w, "CancelButton"), nullptr);
    EXPECT_LT(w->fraction->get_y(), w->freq->get_y());
    EXPECT_LT(w->freq->get_y(), w->time->get_y());
    // Fraction 0.5 is scale 2; the other radio clears the first.
    w->fraction->user_type("0.25");
    EXPECT_EQ(client->scale, 4);
    w->time->user_toggle();
    EXPECT_EQ(w->time->get_value(), 1);
    EXPECT_EQ(w->freq->get_value(), 0);
    EXPECT_EQ(client->use_fft, 0);
    w->freq->user_toggle();
    EXPECT_EQ(w->freq->get_value(), 1);
    EXPECT_EQ(w->time->get_value(), 0);
    EXPECT_EQ(client->use_fft, 1);
    // Typed values that give no usable scale keep the last one.
    for (const char* bad : {"0", "-1", "abc", "nan", "inf", "1e-9", "5000"}) {
      w->fraction->user_type(bad);
      // "1e-9" asks for scale 1000000000, above the limit of 1000, and "5000" for 0.0002, below
      // 0.001. The others fail before a scale is accepted.
      EXPECT_EQ(client->scale, 4) << bad;
    }
    w->fraction->user_type("0.5");
  });
  EXPECT_EQ(client->get_parameters(), 0);
  kt_set_dialog_hook(nullptr);
  // The last text typed was 0.5, so the scale set inside the dialog must still be there after it
  // has closed.
  EXPECT_EQ(client->scale, 2);
}

TEST_F(LengthChangeHost, SettingsFile) {
  ConfigDir dir;
  dir.write("SCALE 2.5\nUSE_FFT 1\n");
  client->load_defaults();
  EXPECT_EQ(client->scale, 2.5);
  EXPECT_EQ(client->use_fft, 1);
  // Both settings are changed from what was loaded, so the text found below can only come from the
  // save.
  client->use_fft = 0;
  client->scale = 0.75;
  client->save_defaults();
  const std::string text = dir.read();
  EXPECT_NE(text.find("USE_FFT 0"), std::string::npos) << text;
  EXPECT_NE(text.find("SCALE 0.75"), std::string::npos) << text;
  // Scales the effect cannot take count as 1.
  for (const char* bad : {"SCALE 0\n", "SCALE -2\n", "SCALE nan\n", "SCALE 1e9\n", "SCALE 0.0001\n"}) {
    dir.write(bad);
    // Starting from 3 shows that the 1 comes from load_defaults and is not simply the value left
    // by the previous round.
    client->scale = 3;
    client->load_defaults();
    EXPECT_EQ(client->scale, 1) << bad;
  }
}

TEST_F(LengthChangeHost, OverlappingWindowsDoubleTheLength) {
  set_track(30000);
  client->scale = 2;
  client->use_fft = 0;
  // An odd length still has an exact result here: 10001 * 2 + 0.5 truncates to 20002.
  const int64 length = 10001;
  const auto out = render(100, 100 + length);
  EXPECT_EQ((int64)out.size(), (int64)(length * 2.0 + 0.5));
  // The first calls write nothing until 2646 samples are pushed (512 a
  // call at scale 2): five calls, then at most a buffer a call.
  ASSERT_GT(calls.size(), 6u);
  // Five calls push 5 * 512 = 2560 samples, short of 2646; the sixth reaches 3072 and gives the
  // first output.
  for (int k = 0; k < 5; k++) EXPECT_EQ(calls[k], 0) << k;
  EXPECT_GT(calls[5], 0);
  for (int64 n : calls) EXPECT_LE(n, 1024);
  // Scale 2: window 2 plays input 1764 .. at output 3528, the selection's
  // start counted from 100.
  EXPECT_NEAR(out[3528 + 1000], signal(100 + 1764 + 1000), 1e-12);
  // The progress bar counts to the stretched length.
  EXPECT_EQ(client->total_length, 20002);
}

// At scale 1 both the resampling and the frequency move have a ratio of 1, so the output must
// match the input sample for sample, with no delay from the transform windows.
TEST_F(LengthChangeHost, SpectralMethodAtScaleOneGivesTheInput) {
  set_track(40000);
  client->scale = 1;
  client->use_fft = 1;
  const auto out = render(500, 500 + 20000);
  // The size is asserted, not just expected, because the loop below indexes all 20000 samples.
  ASSERT_EQ(out.size(), 20000u);
  for (int64 i = 0; i < 20000; i++) ASSERT_NEAR(out[i], signal(500 + i), 1e-9) << i;
}

TEST_F(LengthChangeHost, SpectralMethodKeepsThePitch) {
  // A 1 kHz tone stretched to 1.5 times its length stays at 1 kHz.
  std::vector<double> x(30000);
  for (int i = 0; i < 30000; i++) x[i] = 0.5 * std::sin(2 * M_PI * 1000 * i / 44100.0);
  server->audio.set_channel(0, x);
  client->scale = 1.5;
  client->use_fft = 1;
  const auto out = render(0, 20000);
  ASSERT_EQ(out.size(), 30000u);
  // Count zero crossings over 20000 samples clear of the start.
  int crossings = 0;
  for (int i = 5001; i < 25000; i++) crossings += (out[i - 1] < 0) != (out[i] < 0);
  // Each cycle crosses zero twice, so 1000 Hz over 20000 samples (about 0.4535 s) gives some 907
  // crossings. The tolerance is about 45 Hz, or 41 crossings. Had the tone only been resampled, it
  // would sit near 667 Hz with about 605 crossings and fail.
  EXPECT_NEAR(crossings / 2.0 / (20000 / 44100.0), 1000, 1000.0 / 44.1 * 2) << crossings;
}

TEST_F(LengthChangeHost, WindowMethodNeverStallsOnAHugeScale) {
  set_track(5000);
  client->scale = 1000;  // truncate(1024 / 1000) would read nothing
  client->use_fft = 0;
  const auto out = render(0, 3);
  // The result is exactly 3 * 1000 samples, so the cut at the predicted length holds at the
  // largest scale as well.
  EXPECT_EQ(out.size(), 3000u);
}

TEST_F(LengthChangeHost, CancelledProgressEndsTheLoop) {
  set_track(100000);
  client->scale = 1;
  int updates = 0;
  server->on_progress = [&](MainProgressBar* bar) {
    EXPECT_STREQ(bar->get_title(), "Time stretch...");
    // The third update answers 1, which process_loop passes on as its own result. An uncancelled
    // render of 100000 samples at 1024 a call would need at least 98 updates, so stopping at 3
    // proves the cancel took effect.
    return ++updates == 3;
  };
  int result = 0;
  render(0, 100000, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(updates, 3);
}

}  // namespace
