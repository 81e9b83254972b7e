/*
 * Runs the scaling plugin in a test host on frames whose content box is known, and checks the
 * edges found, the rectangles handed to the overlay and the resulting pixels. A test writes a
 * keyframe with fit_key, draws its input with boxed or a plain pattern, gives both to the host and
 * then processes a frame. Expected pictures are drawn with a separate overlay object and compared
 * byte for byte. The last tests turn to keyframe timing, the window's widgets and the default
 * sizes.
 */
#include "contentfit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "colormodels.h"
#include "framesizepulldown.h"
#include "keyframe.h"
#include "overlayframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "theme.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Each run has a host and client of its own, so the engine and overlayer start as null and later
// show whether that run needed them.
struct FitRun {
  TestHost host;
  ContentFitMain* client;
  explicit FitRun(int processors = 2) {
    // The engine takes this number plus one as its client count when it is created, so the default
    // of 2 gives 3 clients.
    host.set_processors(processors);
    client = static_cast<ContentFitMain*>(host.create(new_plugin));
  }
};

std::string fit_key(int w, int h, int use_file) {
  // Three ints of up to 11 characters make at most 77 characters, well within the buffer.
  char text[128];
  snprintf(text, sizeof text, "<CONTENTFIT WIDTH=\"%d\" HEIGHT=\"%d\" USE_FILE=\"%d\"/>", w, h,
           use_file);
  return text;
}

bool same_bytes(const VFrame& a, const VFrame& b) {
  if (a.get_w() != b.get_w() || a.get_h() != b.get_h()) return false;
  // Compares just the pixels of each row, not what may lie beyond them. The pixel size comes from
  // the first frame alone, so both have to be of one colour model.
  const long row = a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++)
    if (memcmp(a.get_row(y), b.get_row(y), row)) return false;
  return true;
}

// A frame that is background (black, transparent) outside the box
// [x1, x2) × [y1, y2) and pattern inside it, every pattern pixel made
// content (alpha and luma at least 1).
void boxed(VFrame* f, int x1, int y1, int x2, int y2, uint32_t seed = 3) {
  fill_pattern(f, seed);
  const int model = f->get_color_model();
  const int n = KT_CModels::components(model);
  for (int y = 0; y < f->get_h(); y++)
    for (int x = 0; x < f->get_w(); x++) {
      const bool inside = x >= x1 && x < x2 && y >= y1 && y < y2;
      if (KT_CModels::is_float(model)) {
        float* p = (float*)f->get_row(y) + x * n;
        // Values run from 0.25 to 1.15, so inside the box no component is black or transparent,
        // and some lie above 1.
        for (int c = 0; c < n; c++) p[c] = inside ? 0.25f + (c + x % 7) * 0.1f : 0.0f;
      } else {
        // Treats a component as one byte, so models with 16-bit components mustn't be passed in.
        unsigned char* p = f->get_row(y) + x * n;
        if (inside) {
          // Setting the lowest bit is enough to make red or luma nonzero, and with it the pixel
          // content; the alpha below gets the same.
          p[0] |= 1;
          if (n == 4) p[3] |= 1;
        } else {
          for (int c = 0; c < n; c++) p[c] = 0;
        }
      }
    }
}

TEST(ContentFit, LetterboxIsFittedIntoTheTargetBox) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_RGB_FLOAT}) {
    FitRun run;
    run.host.set_default_keyframe(fit_key(960, 540, 0).c_str());
    VFrame in(1920, 1080, model), frame(1920, 1080, model);
    boxed(&in, 0, 140, 1920, 940);
    run.host.set_input(&in);
    ASSERT_EQ(run.host.process(&frame), 0);
    ContentFitEngine* e = run.client->engine;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->left, 0);
    EXPECT_EQ(e->right, 1920);
    EXPECT_EQ(e->top, 140);
    EXPECT_EQ(e->bottom, 940);
    // The package count stays at four while the clients follow the processors, 2 + 1.
    EXPECT_EQ(e->get_total_packages(), 4);
    EXPECT_EQ(e->get_total_clients(), 3);
    // sx = 960 / 1920 = 0.5 < sy = 540 / 800: the width limits; the height
    // is 800 × 0.5 = 400 about the centre row 540.
    const OverlayFrame::Call& c = run.client->overlayer->last_call;
    const float in_rect[4] = {0, 140, 1920, 940}, out_rect[4] = {480, 340, 1440, 740};
    const float got_in[4] = {c.in_x1, c.in_y1, c.in_x2, c.in_y2};
    const float got_out[4] = {c.out_x1, c.out_y1, c.out_x2, c.out_y2};
    for (int i = 0; i < 4; i++) {
      EXPECT_FLOAT_EQ(got_in[i], in_rect[i]);
      EXPECT_FLOAT_EQ(got_out[i], out_rect[i]);
    }
    VFrame expect(1920, 1080, model);
    expect.clear_frame();
    // Drawn with a thread argument of 1, while the plugin's overlayer was made with 3; the bytes
    // have to agree all the same.
    OverlayFrame own(1);
    own.overlay(&expect, &in, 0, 140, 1920, 940, 480, 340, 1440, 740, 1.0f, TRANSFER_REPLACE,
                INTERPOLATE_LINEAR);
    EXPECT_TRUE(same_bytes(frame, expect)) << model;
    // The default of −1 tells a parameter that was set to 0 from one that was never set.
    EXPECT_EQ(frame.get_params()->get("AUTOSCALE", -1), 0);
  }
}

TEST(ContentFit, PillarboxIsBoundByTheHeight) {
  // Content columns 40 … 119 of 160 × 90, all rows: sx = 80 / 80 = 1,
  // sy = 60 / 90: the height limits, out_y = 45 ∓ 30, width 80 × 2 / 3.
  FitRun run;
  run.host.set_default_keyframe(fit_key(80, 60, 0).c_str());
  VFrame in(160, 90, BC_RGBA8888), frame(160, 90, BC_RGBA8888);
  boxed(&in, 40, 0, 120, 90);
  run.host.set_input(&in);
  run.host.process(&frame);
  const OverlayFrame::Call& c = run.client->overlayer->last_call;
  EXPECT_FLOAT_EQ(c.in_x1, 40);
  EXPECT_FLOAT_EQ(c.in_x2, 120);
  EXPECT_FLOAT_EQ(c.out_y1, 15);
  EXPECT_FLOAT_EQ(c.out_y2, 75);
  // The first 80 is the frame's centre column, the second the content's width: 80 ∓ 26.67 gives
  // 53.33 and 106.67.
  EXPECT_FLOAT_EQ(c.out_x1, 80 - 80.0f * (60.0f / 90) * 0.5f);
  EXPECT_FLOAT_EQ(c.out_x2, 80 + 80.0f * (60.0f / 90) * 0.5f);
}

// In the half-empty cases the search stops at the middle without a find: content in rows 3 to 19
// of 48 is never met by the bottom search, which goes from 47 down to 24. One side without a find
// is enough to leave the frame alone.
TEST(ContentFit, FramesWithoutABoxToFitPassAsRead) {
  struct Case {
    const char* what;
    int model;
    int box[4];  // content box; an empty one: all background
  } cases[] = {
      {"black", BC_RGB888, {0, 0, 0, 0}},
      {"transparent", BC_RGBA8888, {0, 0, 0, 0}},
      {"black float", BC_RGB_FLOAT, {0, 0, 0, 0}},
      {"full", BC_RGB888, {0, 0, 64, 48}},
      {"full with alpha", BC_RGBA_FLOAT, {0, 0, 64, 48}},
      {"16-bit", BC_RGBA16161616, {10, 10, 30, 30}},
      {"16-bit YUV", BC_YUV161616, {10, 10, 30, 30}},
      {"empty lower half", BC_RGB888, {5, 3, 60, 20}},
      {"empty upper half", BC_RGB888, {5, 30, 60, 45}},
      {"empty left half", BC_RGBA8888, {40, 3, 60, 45}},
      {"empty right half", BC_YUVA8888, {2, 3, 30, 45}},
  };
  for (const Case& k : cases) {
    FitRun run;
    // Half the frame's size each way, so a fit that did take place would change the picture.
    run.host.set_default_keyframe(fit_key(32, 24, 0).c_str());
    VFrame in(64, 48, k.model), frame(64, 48, k.model);
    // Sends the 16-bit models, at 6 and 8 bytes a pixel, to the plain pattern, because boxed
    // writes single bytes.
    if (KT_CModels::is_float(k.model) || KT_CModels::calculate_pixelsize(k.model) <= 4)
      boxed(&in, k.box[0], k.box[1], k.box[2], k.box[3]);
    else
      fill_pattern(&in, 4);
    run.host.set_input(&in);
    EXPECT_EQ(run.host.process(&frame), 0);
    EXPECT_TRUE(same_bytes(frame, in)) << k.what;
    // No overlayer means that process_buffer returned before drawing, not that it drew an
    // identical picture.
    EXPECT_EQ(run.client->overlayer, nullptr) << k.what;
  }
}

TEST(ContentFit, OnlyLumaMakesYuvContent) {
  // Rows 0 … 9 and 38 … 47 carry chroma but no luma: background.
  FitRun run;
  run.host.set_default_keyframe(fit_key(32, 14, 0).c_str());
  VFrame in(64, 48, BC_YUV888), frame(64, 48, BC_YUV888);
  boxed(&in, 0, 10, 64, 38);
  // The outermost rows and those next to the box. If chroma counted, the box would grow to rows 0
  // to 47.
  for (int y : {0, 9, 38, 47})
    for (int x = 0; x < 64; x++) {
      unsigned char* p = in.get_row(y) + 3 * x;
      p[0] = 0, p[1] = 200, p[2] = 17;
    }
  run.host.set_input(&in);
  run.host.process(&frame);
  EXPECT_EQ(run.client->engine->top, 10);
  EXPECT_EQ(run.client->engine->bottom, 38);
}

TEST(ContentFit, OverrideCameraSetsTheSizeBeforeTheRead) {
  FitRun run;
  run.host.set_default_keyframe(fit_key(720, 576, 1).c_str());
  VFrame in(64, 48, BC_RGBA8888), frame(64, 48, BC_RGBA8888);
  fill_pattern(&in, 8);
  int seen[3] = {-1, -1, -1};
  // Looks at the parameters during the read itself; a check after process() couldn't tell whether
  // they were set in time.
  run.host.get_server()->frame_source = [&](VFrame* dst, int, int64) {
    KT_Hash* p = dst->get_params();
    seen[0] = p->get("AUTOSCALE", -1);
    seen[1] = p->get("AUTOSCALE_W", -1);
    seen[2] = p->get("AUTOSCALE_H", -1);
    dst->copy_from(&in);
    return 0;
  };
  ASSERT_EQ(run.host.process(&frame), 0);
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 720);
  EXPECT_EQ(seen[2], 576);
  EXPECT_TRUE(same_bytes(frame, in));  // no pixel work of its own
  // The edge search isn't run at all in this mode.
  EXPECT_EQ(run.client->engine, nullptr);
}

TEST(ContentFit, OverrideCameraThroughTheHostsReader) {
  // The host's reader fits the 1280 × 720 picture into 320 × 240 inside the
  // 640 × 480 frame: 320 × 180, centred.
  FitRun run;
  run.host.set_default_keyframe(fit_key(320, 240, 1).c_str());
  VFrame picture(1280, 720, BC_RGB888), frame(640, 480, BC_RGB888), expect(640, 480, BC_RGB888);
  fill_pattern(&picture, 9);
  run.host.set_input(&picture);
  run.host.process(&frame);
  expect.clear_frame();
  OverlayFrame own(1);
  // 320 / 1280 = 0.25 is less than 240 / 720, so the width limits and the height is 720 × 0.25 =
  // 180, from 150 to 330.
  own.overlay(&expect, &picture, 0, 0, 1280, 720, 160, 150, 480, 330, 1.0f, TRANSFER_REPLACE,
              INTERPOLATE_LINEAR);
  EXPECT_TRUE(same_bytes(frame, expect));
}

TEST(ContentFit, TinyFramesAndClientCounts) {
  for (auto size : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 2},
                    std::pair{200, 120}}) {
    VFrame in(size.first, size.second, BC_RGBA8888);
    // Content spans the full width and the middle rows: 3 to 6 of 9, 40 to 89 of 120, and the
    // whole height for 1 or 2 rows.
    boxed(&in, 0, size.second / 3, size.first, size.second - size.second / 4);
    VFrame a(size.first, size.second, BC_RGBA8888), b(size.first, size.second, BC_RGBA8888);
    // One client against nine for the same four packages; the split of the work mustn't show in
    // the picture.
    FitRun one(0), nine(8);
    for (FitRun* r : {&one, &nine}) {
      r->host.set_default_keyframe(fit_key(100, 50, 0).c_str());
      r->host.set_input(&in);
    }
    one.host.process(&a);
    nine.host.process(&b);
    EXPECT_TRUE(same_bytes(a, b)) << size.first << "x" << size.second;
  }
}

TEST(ContentFit, HostileSizesFromKeyframes) {
  // The smallest int is written as a difference because 2147483648 itself doesn't fit in an int.
  for (auto wh : {std::pair{0, 0}, std::pair{-640, 480}, std::pair{2147483647, 2147483647},
                  std::pair{-2147483647 - 1, 5}}) {
    FitRun run;
    run.host.set_default_keyframe(fit_key(wh.first, wh.second, 0).c_str());
    // A float frame, since integer pixels couldn't hold the NaN or infinity that the loop below
    // looks for.
    VFrame in(64, 48, BC_RGB_FLOAT), frame(64, 48, BC_RGB_FLOAT);
    boxed(&in, 0, 10, 64, 38);
    run.host.set_input(&in);
    EXPECT_EQ(run.host.process(&frame), 0);
    for (int y = 0; y < 48; y++) {
      const float* row = (const float*)frame.get_row(y);
      for (int i = 0; i < 64 * 3; i++) ASSERT_TRUE(std::isfinite(row[i]));
    }
  }
}

TEST(ContentFit, TheLaterKeyframeRulesFromTheEarliersPosition) {
  FitRun run;
  run.host.add_keyframe(10, fit_key(320, 240, 0).c_str());
  run.host.add_keyframe(20, fit_key(640, 360, 1).c_str());
  VFrame in(32, 24, BC_RGB888), frame(32, 24, BC_RGB888);
  fill_pattern(&in, 1);
  run.host.set_input(&in);
  const struct {
    int64 position;
    int width, use_file;
  } at[] = {{10, 640, 1}, {15, 640, 1}, {20, 640, 1}, {30, 640, 1}};
  for (auto& a : at) {
    run.host.process(&frame, a.position);
    EXPECT_EQ(run.client->config.width, a.width) << a.position;
    EXPECT_EQ(run.client->config.use_file, a.use_file) << a.position;
  }
  // Missing attributes keep the fields' values.
  FitRun reader;
  // A value that is neither the default nor in the text below, so finding it again proves that the
  // field was left alone.
  reader.client->config.height = 77;
  KeyFrame k;
  k.set_data("<CONTENTFIT WIDTH=\"100\"/>");
  reader.client->read_data(&k);
  EXPECT_EQ(reader.client->config.width, 100);
  EXPECT_EQ(reader.client->config.height, 77);
}

TEST(ContentFit, WindowSizesAreEvenAndHeldAndSwap) {
  FitRun run;
  run.host.set_default_keyframe(fit_key(640, 480, 1).c_str());
  // Loaded before the window opens, because the widgets take their first values from the client's
  // config.
  run.client->load_configuration();
  auto* window = static_cast<ContentFitWindow*>(run.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(250));
  EXPECT_EQ(window->get_h(), kt_ys(140));
  EXPECT_EQ(window->swap->get_images(), run.client->get_theme()->get_image_set("swap_extents", 1));
  EXPECT_STREQ(window->swap->get_tooltip(), "Swap dimensions");
  const struct {
    const char* typed;
    // The long run of digits makes strtol return the largest long, which is then cut to 10000.
    int stored;
  } typed[] = {{"641", 640}, {"1", 2}, {"x", 2}, {"20001", 10000}, {"-7", 2}, {"99999999999999999999", 10000}};
  for (auto& t : typed) {
    window->width->user_type(t.typed);
    EXPECT_EQ(run.client->config.width, t.stored) << t.typed;
    EXPECT_STREQ(window->width->get_text(), t.typed);  // the text stays as typed
  }
  // Two different sizes, without which a swap couldn't be seen.
  window->width->user_type("640");
  window->height->user_type("480");
  window->swap->user_click();
  EXPECT_EQ(run.client->config.width, 480);
  EXPECT_EQ(run.client->config.height, 640);
  EXPECT_STREQ(window->width->get_text(), "480");
  EXPECT_STREQ(window->height->get_text(), "640");
  // A frame size from the pull-down passes through the boxes' handlers.
  window->pulldown->user_select("720 x 576");
  EXPECT_EQ(run.client->config.width, 720);
  EXPECT_EQ(run.client->config.height, 576);

  window->use_scan->user_toggle();
  EXPECT_EQ(run.client->config.use_file, 0);
  EXPECT_FALSE(window->use_file->get_value());
  window->use_file->user_toggle();
  EXPECT_EQ(run.client->config.use_file, 1);
  EXPECT_FALSE(window->use_scan->get_value());
  FitRun reader;
  // A second client reads the host's default keyframe, which shows that the changes made in the
  // window were saved there.
  reader.client->read_data(run.host.get_server()->get_default_keyframe());
  EXPECT_EQ(reader.client->config.width, 720);
  EXPECT_EQ(reader.client->config.use_file, 1);

  // Changes the keyframe without touching the window, so update_gui finds a new config and has to
  // refresh the widgets.
  run.host.set_default_keyframe(fit_key(100, 200, 0).c_str());
  run.client->update_gui();
  EXPECT_STREQ(window->width->get_text(), "100");
  EXPECT_TRUE(window->use_scan->get_value());
  EXPECT_STREQ(window->get_last_lock_title(), "ContentFitMain::update_gui");
}

TEST(ContentFit, DefaultsFollowTheToolkitScale) {
  KT_Resources* r = KT_Resources::get();
  const double x = r->x_scale, y = r->y_scale;
  // The scale is shared by the whole program. The client has to be created while it is 2, as the
  // config's constructor computes the defaults: 640 × 2 = 1280.
  r->x_scale = r->y_scale = 2;
  FitRun run;
  // Non-fatal checks, so that the old scale is put back even if one fails; later tests depend on
  // it.
  EXPECT_EQ(run.client->config.width, 1280);
  EXPECT_EQ(run.client->config.height, 960);
  r->x_scale = x, r->y_scale = y;
  FitRun plain;
  EXPECT_EQ(plain.client->config.width, (int)(640 * x));
}

}  // namespace
