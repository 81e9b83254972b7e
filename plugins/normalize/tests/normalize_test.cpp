/*
 * Runs the normalize effect inside a test host and checks its gains, its pass order, its settings
 * file and its dialog. The fixture gives each test a fresh configuration directory, a client made
 * through new_plugin, and a server that hands out audio in fragments of 100 samples. A test loads
 * two tracks with known peaks, sets the client's fields directly and renders. The output and the
 * size of each write are collected in the fixture for comparison with the source. Progress and
 * dialog hooks let a test watch or cancel a run and act as the user.
 */
#include "normalize.h"

#include "dialog.h"
#include "progress.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Declared here because normalize.h does not; the fixture passes it to the host as the factory.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A configuration directory of its own for each test.
class ConfigDir {
 public:
  ConfigDir() {
    char t[] = "/tmp/nrv-normalize-XXXXXX";
    path = mkdtemp(t);
    setenv("NRV_CONFIG", path.c_str(), 1);
  }
  ~ConfigDir() {
    std::string file = path + "/normalize.rc";
    unlink(file.c_str());
    // SettingsFile leaves a directory under this name, which unlink cannot remove; for a plain
    // file this call just fails. The parent can only be removed once it is empty.
    rmdir(file.c_str());
    rmdir(path.c_str());
    unsetenv("NRV_CONFIG");
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before a load
  // follows.
  void write(const char* text) { std::ofstream(path + "/normalize.rc") << text; }
  std::string read() {
    std::ifstream in(path + "/normalize.rc");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string path;
};

class NormalizeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<NormalizeMain*>(host.create(new_plugin));
    server = host.get_server();
    server->audio.fragment_size = 100;
  }
  // Two tracks of 250 samples with the given peaks (reached once each).
  void set_tracks(double peak0, double peak1) {
    std::vector<double> a(250), b(250);
    for (int i = 0; i < 250; i++) a[i] = 0.1 * peak0 * std::sin(i * 0.3), b[i] = 0.1 * peak1 * std::cos(i);
    // The waves stay within a tenth of the peak, so this one sample decides the gain. It is
    // negative, so a scan that ignored the sign would miss it.
    a[120] = -peak0;
    b[30] = peak1;
    server->audio.set_channel(0, a);
    server->audio.set_channel(1, b);
  }
  // Renders the whole track; returns the result and collects the output.
  int render(int64 start = 0, int64 end = 250) {
    out.assign(2, {});
    calls.clear();
    return server->render_audio(2, start, end, [&](Samples** b, int channels, int64 n) {
      calls.push_back(n);
      for (int c = 0; c < channels; c++) out[c].insert(out[c].end(), b[c]->get_data(), b[c]->get_data() + n);
      return 0;
    });
  }
  double in(int c, int i) { return server->audio.get_channel(c)[i]; }

  // Declared before host, so NRV_CONFIG is set before the host is built and the directory outlives
  // it.
  ConfigDir config;
  TestHost host;
  NormalizeMain* client = nullptr;
  PluginServer* server = nullptr;
  std::vector<std::vector<double>> out;
  std::vector<int64> calls;
};

TEST_F(NormalizeHost, GainsForSeparateAndJointTracks) {
  struct Case {
    int separate;
    float db_over;
    double gain0, gain1;
  } cases[] = {
      {1, 0, 2, 4},
      {0, 0, 2, 2},
      // Above full scale: nothing is clipped.
      {1, 6, 2 * std::pow(10, 6 / 20.0), 4 * std::pow(10, 6 / 20.0)},
  };
  for (const auto& c : cases) {
    set_tracks(0.5, 0.25);
    client->separate_tracks = c.separate;
    client->db_over = c.db_over;
    ASSERT_EQ(render(), 0);
    ASSERT_EQ(out[0].size(), 250u);
    for (int i = 0; i < 250; i++) {
      ASSERT_NEAR(out[0][i], in(0, i) * c.gain0, 1e-6);
      ASSERT_NEAR(out[1][i], in(1, i) * c.gain1, 1e-6);
    }
    if (c.db_over > 0) {
      // Sample 120 is -0.5; times 2 and 10^(6/20), about 1.995, it comes out near -1.995, well
      // past full scale.
      EXPECT_GT(std::fabs(out[0][120]), 1.5);
    }
  }
}

TEST_F(NormalizeHost, ScansEverythingFirstAndWritesOnlyInTheSecondPass) {
  set_tracks(0.5, 0.25);
  server->audio.log_reads = 1;
  std::vector<std::string> titles;
  server->on_progress = [&](MainProgressBar* bar) {
    titles.push_back(bar->get_title() + std::string("@") + std::to_string(bar->get_value()));
    return 0;
  };
  ASSERT_EQ(render(), 0);
  // One scan call that writes nothing, then three fragments.
  EXPECT_EQ(calls, (std::vector<int64>{100, 100, 50}));
  // The scan reads the whole selection before any output is made.
  const auto& reads = server->audio.reads;
  // Two tracks times three fragments times two passes; the first six reads are the scan, starting
  // at 0, 0, 100, 100, 200, 200.
  ASSERT_EQ(reads.size(), 12u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(reads[i].start, (i / 2) * 100);
  // The bar spans both passes, 500 for 250 samples. The scan reports its position before each
  // fragment, the writing pass 250 plus the position after it. The 200% matches track 0's gain of
  // 2.
  EXPECT_EQ(titles, (std::vector<std::string>{"Normalize...@0", "Normalize...@100",
                                              "Normalize...@200", "Normalize 200%...@350",
                                              "Normalize 200%...@450", "Normalize 200%...@500"}));
}

TEST_F(NormalizeHost, SilenceKeepsAFiniteGain) {
  set_tracks(0.5, 0.0);
  server->audio.set_channel(1, std::vector<double>(250, 0.0));
  ASSERT_EQ(render(), 0);
  EXPECT_DOUBLE_EQ(client->db_over, 0);
  // An infinite gain would turn these zeros into NaN, which fails the comparison.
  for (int i = 0; i < 250; i++) ASSERT_EQ(out[1][i], 0.0);
  EXPECT_NEAR(out[0][120], -1.0, 1e-12);
  // Everything silent, joint gain: unchanged and finite.
  server->audio.set_channel(0, std::vector<double>(250, 0.0));
  client->separate_tracks = 0;
  ASSERT_EQ(render(), 0);
  for (double v : out[0]) ASSERT_EQ(v, 0.0);
  // An empty selection writes nothing.
  ASSERT_EQ(render(100, 100), 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(NormalizeHost, ShortSelectionAndCancelling) {
  set_tracks(0.5, 0.25);
  ASSERT_EQ(render(10, 60), 0);
  EXPECT_EQ(calls, (std::vector<int64>{50}));
  int updates = 0;
  // Updates 1 to 3 belong to the scan, so the fourth comes with the first written fragment, which
  // is still delivered.
  server->on_progress = [&](MainProgressBar*) { return ++updates == 4; };
  EXPECT_EQ(render(), 1);
  EXPECT_EQ(calls, (std::vector<int64>{100}));
  updates = 0;
  // Cancelled within the scan: nothing is written, and the progress bar must be gone as well.
  server->on_progress = [&](MainProgressBar*) { return ++updates == 2; };
  EXPECT_EQ(render(), 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(client->progress, nullptr);
}

TEST_F(NormalizeHost, SettingsFile) {
  config.write("DBOVER -6.5\nSEPERATE_TRACKS 0\n");
  client->load_defaults();
  EXPECT_EQ(client->db_over, -6.5f);
  EXPECT_EQ(client->separate_tracks, 0);
  client->db_over = 1.25f;
  client->save_defaults();
  // Comparing the whole text pins the key order, the number format and the spelling
  // SEPERATE_TRACKS.
  EXPECT_EQ(config.read(), "DBOVER 1.25\nSEPERATE_TRACKS 0\n");

  // Unreadable (a directory in its place), or no NRV_CONFIG: the defaults.
  unlink((config.path + "/normalize.rc").c_str());
  mkdir((config.path + "/normalize.rc").c_str(), 0700);
  NormalizeMain fresh(server);
  fresh.load_defaults();
  EXPECT_EQ(fresh.db_over, 0.0f);
  EXPECT_EQ(fresh.separate_tracks, 1);
  // Nothing can be stored here or without NRV_CONFIG below; both saves only have to return without
  // crashing.
  fresh.save_defaults();
  unsetenv("NRV_CONFIG");
  NormalizeMain nowhere(server);
  nowhere.load_defaults();
  EXPECT_EQ(nowhere.separate_tracks, 1);
  nowhere.save_defaults();
}

TEST_F(NormalizeHost, DialogEditsBothSettings) {
  KT_DisplayInfo::set_abs_cursor(500, 300);
  KT_Window* seen = nullptr;
  kt_set_dialog_hook([&](KT_Window* dialog) {
    seen = dialog;
    auto* w = static_cast<NormalizeWindow*>(dialog);
    EXPECT_STREQ(w->overload->get_text(), "0.0000");
    w->overload->user_type("-3.5");
    w->separate->user_toggle();
    static_cast<KT_Button*>(kt_find_widget(dialog, "OKButton"))->user_click();
  });
  EXPECT_EQ(client->get_parameters(), 0);
  // Proves that the hook ran; the pointer is only compared, as the dialog may no longer exist.
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(client->db_over, -3.5f);
  EXPECT_EQ(client->separate_tracks, 0);
  kt_set_dialog_hook([&](KT_Window* dialog) {
    EXPECT_STREQ(static_cast<KT_Window*>(dialog)->get_title(), "Norvalesk: Normalize");
    // The window opens 160 left of and 75 above the cursor: 500 - 160 = 340, 300 - 75 = 225.
    EXPECT_EQ(dialog->get_x(), 340);
    EXPECT_EQ(dialog->get_y(), 225);
    dialog->close_event();
  });
  // Closing the window gives 1, where OK gave 0.
  EXPECT_EQ(client->get_parameters(), 1);
  kt_set_dialog_hook(nullptr);
}

}  // namespace
