// Resample: the length it writes, the settings file, the dialog and what
// the conversion does to a tone.
#include "resampleeffect.h"

#include "dialog.h"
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

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Points the effect's settings at a fresh directory of its own, so the tests neither read nor
// change the user's resample.rc. It has to exist before load_defaults or save_defaults runs.
class ConfigDir {
 public:
  ConfigDir() {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // string literal.
    char t[] = "/tmp/nrv-resample-XXXXXX";
    path = mkdtemp(t);
    setenv("NRV_CONFIG", path.c_str(), 1);
  }
  ~ConfigDir() {
    // rmdir removes empty directories only, so the settings file goes first.
    unlink((path + "/resample.rc").c_str());
    rmdir(path.c_str());
    unsetenv("NRV_CONFIG");
  }
  // The stream is a temporary and closes at the end of the statement, so the text is on disk when
  // the effect loads it.
  void write(const char* text) { std::ofstream(path + "/resample.rc") << text; }
  std::string read() {
    std::ifstream in(path + "/resample.rc");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string path;
};

class ResampleHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<ResampleEffect*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 48000;
    server->audio.fragment_size = 4096;
    std::vector<double> x(200000);
    // A 500 Hz sine at half level, 96 samples a period at 48000 Hz. 200000 samples cover the
    // longest selection the tests render.
    for (size_t i = 0; i < x.size(); i++) x[i] = 0.5 * std::sin(2 * M_PI * 500 * (double)i / 48000);
    server->audio.set_channel(0, x);
  }
  // Renders the range and joins the buffers into one signal. calls keeps the length of each write,
  // which shows where the effect cut its last buffer.
  std::vector<double> render(int64 start, int64 end, int* result = nullptr) {
    std::vector<double> out;
    calls.clear();
    const int r = server->render_audio(1, start, end, [&](Samples** b, int, int64 n) {
      calls.push_back(n);
      out.insert(out.end(), b[0]->get_data(), b[0]->get_data() + n);
      return 0;
    });
    if (result) *result = r;
    return out;
  }
  TestHost host;
  ResampleEffect* client = nullptr;
  PluginServer* server = nullptr;
  std::vector<int64> calls;
};

TEST_F(ResampleHost, ScaleTwoHalvesTheLengthAndDoublesThePitch) {
  client->scale = 2;
  std::string title;
  server->on_progress = [&](MainProgressBar* bar) {
    title = bar->get_title();
    return 0;
  };
  const auto out = render(1000, 1000 + 100001);
  EXPECT_EQ(title, "Resample...");
  // truncate(50000.5 + 0.5): twelve whole buffers and a cut one.
  EXPECT_EQ(out.size(), 50001u);
  ASSERT_EQ(calls.size(), 13u);
  // 12 * 4096 = 49152, which leaves 849 samples for the last call.
  EXPECT_EQ(calls.back(), 50001 - 12 * 4096);
  // 500 Hz plays at 1000 Hz, its level kept (48 samples a period).
  double a = 0, b = 0;
  // 800 whole periods of 48 samples, so the sums below pick out the 1000 Hz part without an error
  // from a broken period. Starting at 2000 keeps clear of the converter's beginning.
  const int n = 48 * 800;
  for (int i = 0; i < n; i++) {
    const double w = 2 * M_PI * 1000 * (2000 + i) / 48000.0;
    a += out[2000 + i] * std::cos(w);
    b += out[2000 + i] * std::sin(w);
  }
  // For a sine of level A the sums combine to A * n / 2, hence the factor 2 / n.
  EXPECT_NEAR(2 * std::sqrt(a * a + b * b) / n, 0.5, 0.005);
}

TEST_F(ResampleHost, ACancelledBarEndsTheLoop) {
  client->scale = 0.5;
  int updates = 0;
  // Nonzero cancels, here at the second update. The full render would have been 200000 samples
  // long; the two buffers already made are kept.
  server->on_progress = [&](MainProgressBar*) { return ++updates == 2; };
  int result = 0;
  const auto out = render(0, 100000, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out.size(), 2u * 4096);
}

TEST_F(ResampleHost, SettingsFileAndDialog) {
  ConfigDir dir;
  dir.write("SCALE 1.75\n");
  client->load_defaults();
  EXPECT_EQ(client->scale, 1.75);
  for (const char* bad : {"SCALE 0\n", "SCALE -1\n", "SCALE nan\n", "SCALE 1e7\n"}) {
    dir.write(bad);
    // Starting from 3 tells the two outcomes apart: a bad file must give 1, not leave the previous
    // scale.
    client->scale = 3;
    client->load_defaults();
    EXPECT_EQ(client->scale, 1) << bad;
  }
  client->scale = 1.75;
  KT_DisplayInfo::set_abs_cursor(400, 300);
  // The hook stands in for the user while get_parameters() runs the dialog.
  kt_set_dialog_hook([&](KT_Window* dialog) {
    auto* w = static_cast<ResampleWindow*>(dialog);
    EXPECT_STREQ(w->get_title(), "Norvalesk: Resample");
    EXPECT_EQ(w->get_x(), 400 - kt_xs(160));
    EXPECT_EQ(w->get_y(), 300 - kt_ys(75));
    EXPECT_EQ(w->get_w(), kt_xs(320));
    EXPECT_EQ(w->get_h(), kt_ys(150));
    EXPECT_EQ(w->get_resizable(), 0);
    EXPECT_EQ(w->get_hide_at_start(), 1);
    EXPECT_EQ(w->get_group_it(), 1);
    EXPECT_STREQ(w->get_context_help(), "Resample");
    EXPECT_NE(kt_find_widget(w, "Title", "Scale factor:"), nullptr);
    EXPECT_STREQ(w->fraction->get_text(), "1.750000");
    EXPECT_EQ(w->fraction->get_x(), kt_xs(10));
    EXPECT_EQ(w->fraction->get_y(), kt_ys(10) + kt_ys(20));
    for (const char* bad : {"0", "-2", "x", "nan", "1e9"}) {
      w->fraction->user_type(bad);
      // Rejected text leaves the last usable scale in place, unlike a bad settings file, which
      // resets it to 1.
      EXPECT_EQ(client->scale, 1.75) << bad;
    }
    w->fraction->user_type("0.8");
  });
  EXPECT_EQ(client->get_parameters(), 0);
  kt_set_dialog_hook(nullptr);
  EXPECT_EQ(client->scale, 0.8);
  client->save_defaults();
  // Searching for the start of the entry allows for further digits after 0.8.
  EXPECT_NE(dir.read().find("SCALE 0.8"), std::string::npos) << dir.read();
}

}  // namespace
