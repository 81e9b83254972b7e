// The field packer: every output line against the packing worked out here,
// the rendered loop's ends, the dialog and the settings file.
#include "fieldpack.h"
#include "dialog.h"
#include "hash.h"
#include "progress.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

// Declared here because fieldpack.h does not; the definition in fieldpack.cpp exists only while
// NRV_NO_FACTORY is not defined.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Output line `line` (< 480) of a pair (first, second): field f takes its
// three input lines 2f + 3k .. + 2, held to the last line, from the first
// frame when f is the first field, else from the second.
void reckon_into(VFrame* out, const VFrame* first, const VFrame* second, int odd_first) {
  const int comps = KT_CModels::components(out->get_color_model());
  const bool is_float = KT_CModels::is_float(out->get_color_model());
  const int h = first->get_h();
  for (int line = 0; line < std::min(480, out->get_h()); line++) {
    const int f = line % 2, k = line / 2;
    const VFrame* src = f == (odd_first ? 1 : 0) ? first : second;
    for (int x = 0; x < out->get_w(); x++) {
      double s[3][4], v[4];
      for (int i = 0; i < 3; i++) get_pixel(src, x, std::min(2 * f + 3 * k + i, h - 1), s[i]);
      // The float sum keeps the type and the order of additions of reduce_field; another order
      // could round differently, and the comparison allows no difference at all.
      for (int c = 0; c < comps; c++)
        v[c] = is_float ? (double)((((float)s[0][c] + (float)s[1][c]) + (float)s[2][c]) / 3.0f)
                        : (double)(((int)s[0][c] + (int)s[1][c] + (int)s[2][c]) / 3);
      set_pixel(out, x, line, v);
    }
  }
}

// Renders numbered source frames through a test host and keeps a copy of every output frame. The
// host is given plain pointers to the sources, so the struct holds them for as long as the render
// needs them.
struct Render {
  TestHost host;
  std::vector<std::unique_ptr<VFrame>> sources, outputs;
  int result = -2;
  Render(int w, int h, int out_h, int model, int frames, int odd_first, int interactive = 0) {
    host.create(new_plugin);
    host.set_color_model(model);
    host.set_output_size(w, out_h);
    host.client_as<FieldPackMain>()->config.first_field = odd_first;
    for (int i = 0; i < frames; i++) {
      sources.push_back(std::make_unique<VFrame>(w, h, model));
      // Each source has its own seed, so that frames taken in the wrong order show up in the
      // comparison.
      fill_pattern(sources.back().get(), 100 + i);
      host.set_input_at(i, sources.back().get());
    }
    result = host.get_server()->render_video(0, frames, [&](VFrame* frame) {
      outputs.push_back(std::make_unique<VFrame>(frame->get_w(), frame->get_h(), frame->get_color_model()));
      // Copied inside the callback, so the later comparison does not depend on what the host does
      // with its own frame afterwards.
      outputs.back()->copy_from(frame);
      return 0;
    }, interactive);
  }
};

TEST(FieldPack, EveryLineComesFromItsFieldOfThePair) {
  struct Case {
    int h, out_h, model, odd_first;
  } cases[] = {{720, 480, BC_RGBA8888, 1}, {720, 480, BC_RGBA8888, 0}, {720, 480, BC_RGB_FLOAT, 1},
               {720, 520, BC_YUVA16161616, 0}, {200, 300, BC_RGB888, 1}, {720, 100, BC_RGBA_FLOAT, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << " -> " << c.out_h << " model " << c.model << " odd " << c.odd_first);
    Render r(3, c.h, c.out_h, c.model, 4, c.odd_first);
    ASSERT_EQ(r.result, 0);
    // Four sources make two pairs, hence two outputs; output i comes from sources 2i and 2i + 1.
    ASSERT_EQ(r.outputs.size(), 2u);
    for (int i = 0; i < 2; i++) {
      VFrame expected(3, c.out_h, c.model);
      expected.clear_frame();
      // The private frame has the output's size: the sources as the host
      // reads them into it.
      VFrame first(3, c.out_h, c.model), second(3, c.out_h, c.model);
      first.transfer_from(r.sources[2 * i].get());
      second.transfer_from(r.sources[2 * i + 1].get());
      reckon_into(&expected, &first, &second, c.odd_first);
      // Lines from 480 on are never written: the frame the host hands in
      // keeps them (cleared here).
      EXPECT_EQ(max_difference(r.outputs[i].get(), &expected), 0) << "frame " << i;
    }
  }
}

TEST(FieldPack, ThreeSamplesAverageTruncated) {
  VFrame input(1, 3, BC_RGB888), output(1, 2, BC_RGB888);
  const double ten[3] = {10, 10, 10}, eleven[3] = {11, 11, 11};
  set_pixel(&input, 0, 0, ten);
  set_pixel(&input, 0, 1, ten);
  set_pixel(&input, 0, 2, eleven);
  output.clear_frame();
  FieldPackMain::reduce_field(&output, &input, 0);
  double v[3];
  get_pixel(&output, 0, 0, v);
  EXPECT_EQ(v[0], 10);
}

TEST(FieldPack, LoopEndsWhenTheRangeIsDoneOrCancelled) {
  TestHost host;
  host.create(new_plugin);
  host.set_output_size(4, 8);
  VFrame input(4, 8, BC_RGBA8888);
  fill_pattern(&input, 1);
  host.set_input(&input);
  auto* plugin = host.client_as<FieldPackMain>();
  // The loop is driven by hand here, so the range that start_loop and process_loop rely on is set
  // first.
  plugin->render_start = 0;
  plugin->render_end = 10;
  plugin->interactive = 0;
  plugin->start_loop();
  VFrame out(4, 8, BC_RGBA8888);
  std::vector<int> results;
  for (int i = 0; i < 5; i++) results.push_back(plugin->process_loop(&out));
  // The position after the five calls is 2, 4, 6, 8 and 10; only the last reaches render_end.
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 1}));
  plugin->stop_loop();

  // Interactive: the bar over the range; the user cancels at the third update.
  int updates = 0;
  host.get_server()->on_progress = [&](MainProgressBar* bar) {
    EXPECT_STREQ(bar->get_title(), "720 to 480...");
    EXPECT_EQ(bar->get_length(), 10);
    // Any non-zero answer from the hook cancels; 7 shows that it need not be 1.
    return ++updates == 3 ? 7 : 0;
  };
  int64 written = 0;
  EXPECT_EQ(host.get_server()->render_video(0, 10, [&](VFrame*) {
    written++;
    return 0;
  }), 1);
  // The third output frame was packed before the bar reported the cancel, and it is not handed to
  // the callback.
  EXPECT_EQ(written, 2);
  // Null shows that stop_loop also ran after the cancelled render.
  EXPECT_EQ(plugin->progress, nullptr);
  plugin->interactive = 1;
  plugin->render_end = 10;
  plugin->start_loop();
  // Makes the next update the third, the cancelling one. This is the first call on a range of ten,
  // so the 1 comes from the bar and not from the end of the range.
  updates = 2;
  EXPECT_EQ(plugin->process_loop(&out), 1);
  plugin->stop_loop();

  // The output runs at half the source rate; an odd range reads one past it.
  host.set_frame_rate(50);
  // The hook expects a bar of length 10 and the list still holds the frames of the earlier
  // renders, so both are cleared before the next range.
  host.get_server()->on_progress = nullptr;
  host.get_server()->frames_read.clear();
  EXPECT_EQ(host.get_server()->render_video(3, 8, nullptr, 0), 0);
  EXPECT_DOUBLE_EQ(plugin->get_framerate(), 25);
  EXPECT_EQ(host.get_server()->rendered_frames, 3);
  // Five source frames need three pairs; the last pair is 7 and 8, though the range ends before 8.
  EXPECT_EQ(host.get_server()->frames_read, (std::vector<int64>{3, 4, 5, 6, 7, 8}));
}

TEST(FieldPack, PositionsPastTwoToThe31stAreRead) {
  TestHost host;
  host.create(new_plugin);
  host.set_output_size(2, 6);
  VFrame input(2, 6, BC_RGB888);
  fill_pattern(&input, 1);
  host.set_input(&input);
  // This is two below 2 to the 31st, so the four reads cross the largest signed 32-bit number; a
  // position kept in an int could not follow.
  const int64 start = 2147483646;
  EXPECT_EQ(host.get_server()->render_video(start, start + 4, nullptr, 0), 0);
  EXPECT_EQ(host.get_server()->frames_read,
            (std::vector<int64>{start, start + 1, start + 2, start + 3}));
}

TEST(FieldPack, AnyDirectionPacksAndTheRenderEnds) {
  TestHost host;
  host.create(new_plugin);
  host.set_output_size(2, 6);
  VFrame input(2, 6, BC_RGB888);
  fill_pattern(&input, 1);
  host.set_input(&input);
  // A value with no conversion of its own. If it did not advance the position, the render below
  // would never return.
  host.client_as<FieldPackMain>()->config.direction = 5;
  EXPECT_EQ(host.get_server()->render_video(0, 20, nullptr, 0), 0);
  EXPECT_EQ(host.get_server()->rendered_frames, 10);
}

TEST(FieldPack, DialogChoosesTheOrderAndClosingRendersLikeOk) {
  struct Case {
    const char* action;
    int result;
  } cases[] = {{"odd", 0}, {"close", 0}, {"cancel", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    TestHost host;
    host.create(new_plugin);
    host.set_output_size(2, 6);
    VFrame input(2, 6, BC_RGB888);
    fill_pattern(&input, 1);
    host.set_input(&input);
    std::string title, help;
    // The hook plays the user: it is handed the dialog, checks how it opens and presses the button
    // of the case. It captures locals by reference, so it is taken out again before they go.
    kt_set_dialog_hook([&](KT_Window* dialog) {
      auto* window = static_cast<FieldPackWindow*>(dialog);
      title = window->get_title();
      help = window->get_context_help();
      EXPECT_EQ(window->get_w(), kt_xs(230));
      EXPECT_EQ(window->get_resizable(), 0);
      // A new plugin has first_field 0, so the even button starts on.
      EXPECT_EQ(window->even_first->get_value(), 1);
      if (std::string(c.action) == "odd") {
        // Toggling runs handle_event, which must also turn the other button off.
        window->odd_first->user_toggle();
        EXPECT_EQ(window->even_first->get_value(), 0);
        static_cast<KT_Button*>(kt_find_widget(window, "OKButton"))->user_click();
      } else if (std::string(c.action) == "close") {
        window->close_event();
      } else {
        static_cast<KT_Button*>(kt_find_widget(window, "CancelButton"))->user_click();
      }
    });
    int64 frames = 0;
    const int result = host.get_server()->render_video(0, 4, [&](VFrame*) {
      frames++;
      return 0;
    }, 0);
    kt_set_dialog_hook(nullptr);
    EXPECT_EQ(result, c.result);
    // Cancel stops the render before its first frame; otherwise four source frames give two
    // outputs.
    EXPECT_EQ(frames, c.result ? 0 : 2);
    EXPECT_EQ(title, "Norvalesk: 720 to 480");
    EXPECT_EQ(help, "720 to 480");
    EXPECT_EQ(host.client_as<FieldPackMain>()->config.first_field, std::string(c.action) == "odd" ? 1 : 0);
  }
}

TEST(FieldPack, SettingsFileOnlyWithAConfigurationDirectory) {
  const char* old = getenv("NRV_CONFIG");
  // Copied because the pointer from getenv may not survive the changes to the environment below;
  // after them, old is only tested for null.
  const std::string saved = old ? old : "";
  // Unset: the settings stay in memory.
  unsetenv("NRV_CONFIG");
  {
    TestHost host;
    host.create(new_plugin);
    auto* plugin = host.client_as<FieldPackMain>();
    // A value other than the default, so the check shows that loading without a file keeps the
    // current setting and does not reset it.
    plugin->config.first_field = 1;
    plugin->load_defaults();
    EXPECT_EQ(plugin->config.first_field, 1);
    EXPECT_EQ(plugin->save_defaults(), 0);
  }
  // A writable array, since mkdtemp puts the real name in place of the X characters.
  char pattern[] = "/tmp/fieldpack_rc_XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  setenv("NRV_CONFIG", dir.c_str(), 1);
  {
    // A file without the keys leaves both 0.
    std::ofstream(dir + "/fieldpack.rc") << "OTHER 3\n";
    // The temporary stream above closed at the end of its statement, so the file is complete
    // before the plugin loads it.
    TestHost host;
    host.create(new_plugin);
    auto* plugin = host.client_as<FieldPackMain>();
    plugin->load_defaults();
    EXPECT_EQ(plugin->config.first_field, 0);
    EXPECT_EQ(plugin->config.direction, 0);
    plugin->config.first_field = 1;
    plugin->config.direction = 2;
    plugin->save_defaults();
  }
  {
    // A new host and plugin start from 0 and 0, so the 1 and 2 below can only have come from the
    // file.
    TestHost host;
    host.create(new_plugin);
    auto* plugin = host.client_as<FieldPackMain>();
    plugin->load_defaults();
    EXPECT_EQ(plugin->config.first_field, 1);
    EXPECT_EQ(plugin->config.direction, 2);
  }
  if (old) setenv("NRV_CONFIG", saved.c_str(), 1);
  else unsetenv("NRV_CONFIG");
  // The file goes first, because rmdir removes only an empty directory.
  std::remove((dir + "/fieldpack.rc").c_str());
  rmdir(dir.c_str());
}

TEST(FieldPack, ModelChangeBetweenRendersAndTinyFramesAreSafe) {
  TestHost host;
  host.create(new_plugin);
  for (auto [w, h, model] : {std::tuple{4, 9, BC_RGB888}, std::tuple{4, 9, BC_RGBA_FLOAT}, std::tuple{1, 1, BC_YUV161616},
                             std::tuple{1, 9, BC_RGBA8888}, std::tuple{9, 1, BC_RGB_FLOAT}}) {
    host.set_color_model(model);
    host.set_output_size(w, h);
    VFrame input(w, h, model);
    fill_pattern(&input, 2);
    host.set_input(&input);
    EXPECT_EQ(host.get_server()->render_video(0, 4, nullptr, 0), 0);
  }
}

TEST(FieldPack, KeyframeText) {
  TestHost host;
  host.create(new_plugin);
  auto* plugin = host.client_as<FieldPackMain>();
  KeyFrame key;
  // DIRECTION is left out on purpose: reading must keep the plugin's own value, 0.
  key.set_data("<FIELDPACK FIRST_FIELD=\"1\"></FIELDPACK>");
  plugin->read_data(&key);
  EXPECT_EQ(plugin->config.first_field, 1);
  EXPECT_EQ(plugin->config.direction, 0);
  plugin->save_data(&key);
  // Saving replaces the text in the same keyframe and writes both properties, also the one the old
  // text lacked, with a newline after the closing tag.
  EXPECT_STREQ(key.get_data(), "<FIELDPACK FIRST_FIELD=\"1\" DIRECTION=\"0\"></FIELDPACK>\n");
}

}  // namespace
