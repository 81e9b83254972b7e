#include "filmnegative.h"

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Fixture {
  Fixture() { client = static_cast<FilmNegativeEffect*>(host.create(new_plugin)); }
  void set(const char* text) { host.set_default_keyframe(text); }
  // The records sent so far, as the window received them.
  std::vector<FilmNegativeMagic> records() {
    std::vector<FilmNegativeMagic> out;
    for (auto& bytes : host.get_server()->render_gui_records) {
      EXPECT_EQ(bytes.size(), sizeof(FilmNegativeMagic));
      FilmNegativeMagic m;
      memcpy(&m, bytes.data(), sizeof(m));
      out.push_back(m);
    }
    return out;
  }
  TestHost host;
  FilmNegativeEffect* client;
};

std::unique_ptr<VFrame> solid(int w, int h, int model, double r, double g, double b,
                              double a = 1) {
  const double v[4] = {r, g, b, a};
  return solid_frame(w, h, model, v);
}

}  // namespace

TEST(FilmNegative, FastFunctions) {
  FilmNegativeEffect c(nullptr);
  EXPECT_FLOAT_EQ(c.myLog2(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(c.myLog2(2.0f), 1.0f);
  EXPECT_FLOAT_EQ(c.myLog2(3.0f), 1.5866518f);
  EXPECT_FLOAT_EQ(c.myLog2(0.0f), -127.0f);
  EXPECT_FLOAT_EQ(c.myPow2(0.5f), 1.4150696f);
  EXPECT_FLOAT_EQ(c.myPow(0.25f, 0.5f), 0.5f);
  EXPECT_NEAR(c.myPow(3.0f, 2.2f), 11.24585f, 1e-4);
  EXPECT_FLOAT_EQ(c.myPow(0.0f, 0.0f), 1.0f);
  // Exponents beyond the float range give infinity and 0, not a wrapped
  // bit pattern.
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(c.myPow2(1000.0f), inf);
  EXPECT_EQ(c.myPow2(1e30f), inf);
  EXPECT_EQ(c.myPow2(-1000.0f), 0.0f);
  EXPECT_EQ(c.myPow(1e30f, 1e30f), inf);
  EXPECT_EQ(c.myPow(-5.0f, 2.0f), c.myPow(0.0f, 2.0f));
  EXPECT_TRUE(std::isnan(c.myPow2(std::nanf(""))));
}

// The default fixed values with processing on: red 0 / v = 0, green and blue
// myPow(0, 0) = 1; components below 0.001 become 1 everywhere.
TEST(FilmNegative, DefaultInversion) {
  Fixture t;
  t.set("<FILMNEGATIVE ACTIVE=\"1\"/>");
  VFrame frame(2, 1, BC_RGB_FLOAT);
  float* p = (float*)frame.get_row(0);
  p[0] = 0.5f, p[1] = 0.2f, p[2] = 0.001f;
  p[3] = 0.0005f, p[4] = -1.0f, p[5] = std::nanf("");
  t.host.process_realtime(&frame, &frame);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[1], 1.0f);
  EXPECT_EQ(p[2], 1.0f);
  EXPECT_EQ(p[3], 1.0f);
  EXPECT_EQ(p[4], 1.0f);
  EXPECT_EQ(p[5], 1.0f);
  EXPECT_TRUE(t.host.get_server()->render_gui_records.empty());
}

TEST(FilmNegative, FixedValuesLightAndPostprocessing) {
  Fixture t;
  t.set("<FILMNEGATIVE ACTIVE=\"1\" POSTPROC=\"1\" FIX_MIN_R=\"0.2\" FIX_MIN_G=\"0.25\" "
        "FIX_MIN_B=\"0.1\" FIX_LIGHT=\"0.1\" FIX_GAMMA_G=\"0.5\" FIX_GAMMA_B=\"1\" "
        "FIX_COEF1=\"2\" FIX_COEF2=\"0.5\"/>");
  auto frame = solid(1, 1, BC_RGB_FLOAT, 0.4, 1.0, 0.05);
  t.host.process_realtime(frame.get(), frame.get());
  const float* p = (const float*)frame->get_row(0);
  EXPECT_FLOAT_EQ(p[0], (0.2f / 0.4f - 0.1f) * 2 + 0.5f);
  EXPECT_FLOAT_EQ(p[1], (t.client->myPow(0.25f, 0.5f) - 0.1f) * 2 + 0.5f);
  EXPECT_FLOAT_EQ(p[2], 1.0f * 2 + 0.5f);  // 2 - light, held to 1 before the line
}

// Integer frames go through a float copy and back; alpha is kept.
TEST(FilmNegative, IntegerFramesAndAlpha) {
  Fixture t;
  t.set("<FILMNEGATIVE ACTIVE=\"1\" FIX_MIN_R=\"0.1\" FIX_MIN_G=\"0.1\" FIX_MIN_B=\"0.1\" "
        "FIX_GAMMA_G=\"1\" FIX_GAMMA_B=\"1\"/>");
  auto input = solid(3, 2, BC_RGBA8888, 51, 102, 255, 128);
  VFrame output(3, 2, BC_RGBA8888);
  t.host.process_realtime(input.get(), &output);
  double v[4];
  get_pixel(&output, 2, 1, v);
  EXPECT_EQ(v[0], 128);  // 0.1 / 0.2 = 0.5
  EXPECT_EQ(v[1], 64);   // 0.1 / 0.4 = 0.25
  EXPECT_EQ(v[2], 26);   // 0.1
  EXPECT_EQ(v[3], 128);
  // The input is left as it was.
  get_pixel(input.get(), 0, 0, v);
  EXPECT_EQ(v[0], 51);

  // A float input and another float output: the input is not changed.
  auto fin = solid(2, 2, BC_RGBA_FLOAT, 0.2, 0.4, 0.5, 0.25);
  VFrame fout(2, 2, BC_RGBA_FLOAT);
  t.host.process_realtime(fin.get(), &fout);
  get_pixel(fin.get(), 1, 1, v);
  EXPECT_FLOAT_EQ(v[0], 0.2f);
  get_pixel(&fout, 1, 1, v);
  EXPECT_FLOAT_EQ(v[0], 0.5f);
  EXPECT_FLOAT_EQ(v[3], 0.25f);
  EXPECT_EQ(t.client->work_frame, nullptr);
}

// A flat picture has no spread: the detected area is empty at 90 % of the
// size, the statistics keep their starting values; two records per frame,
// the first without coefficients.
TEST(FilmNegative, FlatPictureMeasurement) {
  Fixture t;
  t.set("<FILMNEGATIVE COMPUTE_MAGIC=\"1\"/>");
  auto frame = solid(40, 30, BC_RGB888, 100, 100, 100);
  t.host.process_realtime(frame.get(), frame.get());
  auto records = t.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& m : records) {
    EXPECT_EQ(m.min_r, 50.0f);
    EXPECT_EQ(m.min_g, 50.0f);
    EXPECT_EQ(m.min_b, 50.0f);
    EXPECT_EQ(m.max_r, 0.0f);
    EXPECT_EQ(m.max_b, 0.0f);
    EXPECT_EQ(m.light, 1.0f);
    EXPECT_EQ(m.min_row, 27);
    EXPECT_EQ(m.max_row, 27);
    EXPECT_EQ(m.min_col, 36);
    EXPECT_EQ(m.max_col, 36);
  }
  EXPECT_EQ(records[0].coef1, -1.0f);
  EXPECT_EQ(records[0].coef2, -1.0f);
  // The empty area leaves m = 50 and M = 0.
  EXPECT_FLOAT_EQ(records[1].coef1, (float)(0.77 / -50.0));
  EXPECT_FLOAT_EQ(records[1].coef2, 0.835f);
  t.host.process_realtime(frame.get(), frame.get());
  EXPECT_EQ(t.records().size(), 4u);

  // A configured flat area has no spread: the coefficient's fallback.
  Fixture u;
  u.set("<FILMNEGATIVE COMPUTE_MAGIC=\"1\" MIN_COL=\"2\" MAX_COL=\"9\" MIN_ROW=\"2\" "
        "MAX_ROW=\"9\"/>");
  auto grey = solid(40, 30, BC_RGB_FLOAT, 0.5, 0.5, 0.5);
  u.host.process_realtime(grey.get(), grey.get());
  auto flat = u.records();
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat[1].coef1, 770000.0f);
  EXPECT_FLOAT_EQ(flat[1].coef2, (float)(0.065 - (double)(0.5f * 770000.0f)));
  EXPECT_FLOAT_EQ(flat[0].min_r, 0.5f);
  EXPECT_FLOAT_EQ(flat[0].light, 1.0f);
}

// A picture with a bright rectangle inside a dark border: the area found is
// the rectangle (after the smoothing), the statistics and coefficients come
// from it.
TEST(FilmNegative, MeasurementOfAFramedPicture) {
  Fixture t;
  t.set("<FILMNEGATIVE COMPUTE_MAGIC=\"1\"/>");
  const int w = 100, h = 80;
  VFrame frame(w, h, BC_RGB_FLOAT);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float* p = (float*)frame.get_row(y) + 3 * x;
      bool inside = x >= 30 && x < 70 && y >= 25 && y < 55;
      p[0] = inside ? 0.8f : 0.1f;
      p[1] = inside ? 0.6f : 0.1f;
      p[2] = inside ? 0.4f : 0.1f;
    }
  t.host.process_realtime(&frame, &frame);
  auto records = t.records();
  ASSERT_EQ(records.size(), 2u);
  const FilmNegativeMagic& m = records[1];
  EXPECT_GT(m.min_row, 8);
  EXPECT_LT(m.min_row, 25 + 8);
  EXPECT_GT(m.max_row, 55 - 8);
  EXPECT_LT(m.max_row, 72);
  EXPECT_GT(m.min_col, 10);
  EXPECT_LT(m.min_col, 40);
  EXPECT_GT(m.max_col, 60);
  EXPECT_LT(m.max_col, 90);
  EXPECT_LT(m.min_r, m.max_r);
  EXPECT_LE(m.max_r, 0.8f);
  EXPECT_FLOAT_EQ(m.light, m.min_r / m.max_r);
  EXPECT_GT(m.coef1, 0);
  // The coefficients map the area's darkest input value to 0.065 and its
  // brightest to 0.835: here 0.1 and 0.8.
  EXPECT_NEAR(0.1f * m.coef1 + m.coef2, 0.065, 1e-5);
  EXPECT_NEAR(0.8f * m.coef1 + m.coef2, 0.835, 1e-5);
  EXPECT_EQ(records[0].coef1, -1.0f);
  EXPECT_EQ(records[0].min_r, m.min_r);

  // A valid configured area is used for the statistics; the detected area is
  // still reported.
  Fixture u;
  u.set("<FILMNEGATIVE COMPUTE_MAGIC=\"1\" MIN_COL=\"0\" MAX_COL=\"10\" MIN_ROW=\"0\" "
        "MAX_ROW=\"10\"/>");
  VFrame again(w, h, BC_RGB_FLOAT);
  again.copy_from(&frame);
  u.host.process_realtime(&again, &again);
  const FilmNegativeMagic c = u.records().at(1);
  EXPECT_EQ(c.min_col, m.min_col);
  EXPECT_EQ(c.max_row, m.max_row);
  EXPECT_LT(c.max_r, 0.8f * 0.5f);  // the dark corner only
}

// Line thickness follows the project's output size.
TEST(FilmNegative, AreaLines) {
  struct Case {
    int w, h, thickness;
  } cases[] = {{1920, 1080, 4}, {720, 576, 2}, {500, 400, 1}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Fixture t;
    t.host.set_output_size(c.w, c.h);
    t.set("<FILMNEGATIVE SHOW_BOX=\"1\" MIN_ROW=\"5\" MAX_ROW=\"25\" MIN_COL=\"100\" "
          "MAX_COL=\"50\"/>");
    auto frame = solid(20, 30, BC_RGBA_FLOAT, 0.25, 0.5, 0.75, 0.5);
    t.host.process_realtime(frame.get(), frame.get());
    // Rows 5 .. 5 + t - 1 and 24 - t + 1 .. 24 inverted over the whole width;
    // the columns (clamped area 20 .. 20, thinner than a line) untouched.
    for (int y = 0; y < 30; y++) {
      bool line = (y >= 5 && y < 5 + c.thickness) || (y <= 24 && y > 24 - c.thickness);
      for (int x = 0; x < 20; x++) {
        double v[4];
        get_pixel(frame.get(), x, y, v);
        ASSERT_FLOAT_EQ(v[0], line ? 0.75f : 0.25f) << x << "," << y;
        ASSERT_FLOAT_EQ(v[3], line ? 1.0f : 0.5f) << x << "," << y;
      }
    }
  }
  // No valid area and no measuring: nothing drawn.
  Fixture t;
  t.set("<FILMNEGATIVE SHOW_BOX=\"1\"/>");
  auto frame = solid(8, 8, BC_RGB_FLOAT, 0.25, 0.25, 0.25);
  auto original = solid(8, 8, BC_RGB_FLOAT, 0.25, 0.25, 0.25);
  t.host.process_realtime(frame.get(), frame.get());
  EXPECT_TRUE(frame->equals(original.get()));
}

// Lines of a thin area near the frame's edge run outside the frame there and
// touch only the pixels inside it.
TEST(FilmNegative, AreaLinesAreClippedToTheFrame) {
  Fixture t;
  t.host.set_output_size(3000, 2000);  // lines 6 pixels thick
  t.set("<FILMNEGATIVE SHOW_BOX=\"1\" MIN_ROW=\"0\" MAX_ROW=\"3\" MIN_COL=\"1\" MAX_COL=\"4\"/>");
  auto frame = solid(4, 4, BC_RGB_FLOAT, 0.25, 0.25, 0.25);
  t.host.process_realtime(frame.get(), frame.get());
  // Rows 0, 1 and 2 are met twice (the lines run past each other), row 3
  // once, rows -1 .. -3 not at all; columns 1, 2 and 3 twice, column 0 once.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      double v[3];
      get_pixel(frame.get(), x, y, v);
      const bool odd = (y == 3) != (x == 0);
      EXPECT_FLOAT_EQ(v[0], odd ? 0.75f : 0.25f) << x << "," << y;
    }
}

TEST(FilmNegative, KeyframeTextAndInterpolation) {
  Fixture t;
  FilmNegativeConfig& c = t.client->config;
  c.active = 1, c.postproc = 1, c.fix_min_r = 0.5f, c.fix_gamma_b = 1.25f;
  c.min_col = 1, c.max_col = 2, c.min_row = 3, c.max_row = 4;
  KeyFrame keyframe;
  t.client->save_data(&keyframe);
  std::string text = keyframe.get_data();
  EXPECT_EQ(text.find("<FILMNEGATIVE ACTIVE=\"1\" COMPUTE_MAGIC=\"0\" POSTPROC=\"1\" SHOW_BOX=\"0\" "
                      "FIX_MIN_R="),
            0u);
  EXPECT_NE(text.find("MIN_ROW=\"3\" MAX_ROW=\"4\" MIN_COL=\"1\" MAX_COL=\"2\"></FILMNEGATIVE>"),
            std::string::npos);
  EXPECT_NE(text.back(), '\n');

  FilmNegativeEffect other(nullptr);
  other.read_data(&keyframe);
  EXPECT_TRUE(other.config.equivalent(c));
  KeyFrame partial(0, "<FILMNEGATIVE FIX_MIN_G=\"0.75\"/><FILMNEGATIVE/>");
  other.read_data(&partial);
  EXPECT_FLOAT_EQ(other.config.fix_min_g, 0.75f);
  EXPECT_FLOAT_EQ(other.config.fix_min_r, 0.5f);
  EXPECT_EQ(other.config.max_row, 4);

  // Area fields round halves away from zero; floats mix; switches from the
  // previous keyframe.
  t.host.add_keyframe(0, "<FILMNEGATIVE ACTIVE=\"0\" MIN_COL=\"10\" FIX_LIGHT=\"0\"/>");
  t.host.add_keyframe(10, "<FILMNEGATIVE ACTIVE=\"1\" MIN_COL=\"11\" FIX_LIGHT=\"1\"/>");
  t.client->get_server()->source_position = 5;
  t.client->load_configuration();
  EXPECT_EQ(c.min_col, 11);
  EXPECT_FLOAT_EQ(c.fix_light, 0.5f);
  EXPECT_EQ(c.active, 0);
  // Changes below 0.001 in the floats do not count.
  FilmNegativeConfig a, b;
  b.fix_coef2 = 0.0009f;
  EXPECT_TRUE(a.equivalent(b));
  b.fix_coef2 = 0.0011f;
  EXPECT_FALSE(a.equivalent(b));
}

TEST(FilmNegative, WindowAppliesTheComputedValues) {
  Fixture t;
  t.host.set_output_size(1920, 1080);
  t.set("<FILMNEGATIVE COMPUTE_MAGIC=\"1\"/>");
  auto* window = static_cast<FilmNegativeWindow*>(t.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 500);
  EXPECT_EQ(window->get_min_h(), 510);
  EXPECT_TRUE(window->get_resizable());

  FilmNegativeConfig& c = t.client->config;
  c.fix_coef1 = 3.0f;
  c.fix_coef2 = 4.0f;
  // The window has the record of a frame's first send: the coefficients are
  // not applied.
  FilmNegativeMagic m = {0.1f, 0.9f, 0.2f, 0.8f, 0.3f, 0.7f, 0.11f, 1.5f, 2.5f, -1, -1, 1, 2, 3, 4};
  t.client->send_render_gui(&m, sizeof(m));
  EXPECT_STREQ(window->minmax_g->get_text(), "0.2000 / 0.8000");
  EXPECT_STREQ(window->box_max_col->get_text(), "4");
  EXPECT_STREQ(window->coef1->get_text(), "0.0000");
  EXPECT_STREQ(window->get_last_lock_title(), "FilmNegativeEffect::render_gui");
  window->apply->user_click();
  EXPECT_FLOAT_EQ(c.fix_min_g, 0.2f);
  EXPECT_FLOAT_EQ(c.fix_light, 0.11f);
  EXPECT_FLOAT_EQ(c.fix_gamma_b, 2.5f);
  EXPECT_FLOAT_EQ(c.fix_coef1, 3.0f);
  EXPECT_FLOAT_EQ(c.fix_coef2, 4.0f);
  EXPECT_STREQ(window->fix_min_g->get_text(), "0.2000");

  m.coef1 = 0.5f, m.coef2 = -0.25f;
  t.client->send_render_gui(&m, sizeof(m));
  window->apply->user_click();
  EXPECT_FLOAT_EQ(c.fix_coef1, 0.5f);
  EXPECT_FLOAT_EQ(c.fix_coef2, 4.0f);

  window->apply_box->user_click();
  EXPECT_EQ(c.min_col, 3);
  EXPECT_EQ(c.max_col, 4);
  EXPECT_EQ(c.min_row, 1);
  EXPECT_EQ(c.max_row, 2);
  EXPECT_EQ(window->max_col->get_value(), 4);

  window->fix_light->user_type("0.25xyz");
  EXPECT_FLOAT_EQ(c.fix_light, 0.25f);
  window->fix_light->user_type("");
  EXPECT_FLOAT_EQ(c.fix_light, 0.0f);
  window->show_box->user_toggle();
  EXPECT_EQ(c.show_box, 1);
  window->min_row->user_move(500);
  EXPECT_EQ(c.min_row, 500);
}

TEST(FilmNegative, RowSliderFollowsTheOutputSize) {
  Fixture t;
  t.host.set_output_size(1920, 1080);
  auto* window = static_cast<FilmNegativeWindow*>(t.host.open_window());
  FilmNegativeSlider* row = window->max_row;
  EXPECT_EQ(row->get_max(), 1080);
  EXPECT_EQ(row->limit, 1080);
  EXPECT_EQ(window->max_col->get_max(), 1920);
  row->update(900);
  EXPECT_EQ(row->get_value(), 900);
  t.host.set_output_size(1280, 720);
  row->update(900);
  EXPECT_EQ(row->get_max(), 720);
  EXPECT_EQ(row->get_value(), 720);
  row->update(-5);
  EXPECT_EQ(row->get_value(), 0);
}

// Each record reaches the window as it was when sent: the window of a
// separate window-side client keeps the first record's values until the
// second arrives.
TEST(FilmNegative, RecordsAreCopiesMadeAtSendTime) {
  Fixture t;
  t.set("<FILMNEGATIVE COMPUTE_MAGIC=\"1\"/>");
  auto* gui = static_cast<FilmNegativeEffect*>(t.host.create_gui_client(new_plugin));
  ASSERT_NE(gui, nullptr);
  FilmNegativeEffect* render = t.client;
  ASSERT_NE(render, gui);
  auto frame = solid(40, 30, BC_RGB888, 100, 100, 100);
  t.host.process_realtime(frame.get(), frame.get());
  auto records = t.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].coef1, -1.0f);
  render->magic.coef1 = 12345.0f;  // the render side reuses its record
  EXPECT_EQ(t.records()[0].coef1, -1.0f);
}

// The exact keyframe text, read back into a second instance and written again.
TEST(FilmNegativeKeyframeText, ExactTextAndRoundTrip) {
  TestHost host;
  auto* client = static_cast<FilmNegativeEffect*>(host.create(new_plugin));
  client->config.active = 1;
  client->config.fix_min_r = 0.25f;
  client->config.fix_coef2 = -1.5f;
  client->config.min_row = 3;
  client->config.max_col = 640;
  KeyFrame keyframe;
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<FILMNEGATIVE ACTIVE=\"1\" COMPUTE_MAGIC=\"0\" POSTPROC=\"0\" SHOW_BOX=\"0\" "
               "FIX_MIN_R=\"0.25\" FIX_MIN_G=\"0\" FIX_MIN_B=\"0\" FIX_LIGHT=\"0\" "
               "FIX_GAMMA_G=\"0\" FIX_GAMMA_B=\"0\" FIX_COEF1=\"0\" FIX_COEF2=\"-1.5\" "
               "MIN_ROW=\"3\" MAX_ROW=\"0\" MIN_COL=\"0\" MAX_COL=\"640\"></FILMNEGATIVE>");
  TestHost other;
  auto* reader = static_cast<FilmNegativeEffect*>(other.create(new_plugin));
  reader->read_data(&keyframe);
  KeyFrame again;
  reader->save_data(&again);
  EXPECT_STREQ(again.get_data(), keyframe.get_data());
}

// A post-processing coefficient that is no number makes every component no
// number; on the way back into an integer model each such component is held
// to 0, so YUV frames come out black (chroma centred) instead of indexing the
// conversion tables with garbage.
TEST(FilmNegative, CoefficientsThatAreNoNumberOnYuvFrames) {
  for (const char* coefficients : {"FIX_COEF1=\"nan\" FIX_COEF2=\"0\"",
                                   "FIX_COEF1=\"1\" FIX_COEF2=\"nan\""}) {
    for (int model : {BC_YUV888, BC_YUVA8888, BC_YUV161616, BC_YUVA16161616}) {
      SCOPED_TRACE(std::string(coefficients) + " " + KT_CModels::name(model));
      Fixture t;
      t.set((std::string("<FILMNEGATIVE ACTIVE=\"1\" POSTPROC=\"1\" ") + coefficients + "/>")
                .c_str());
      const int max = KT_CModels::calculate_max(model);
      const double centre = (max + 1) / 2;
      auto input = solid(3, 2, model, max / 3, centre + 10, centre - 20, max);
      VFrame output(3, 2, model);
      t.host.process_realtime(input.get(), &output);
      double v[4];
      for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
          get_pixel(&output, x, y, v);
          EXPECT_EQ(v[0], 0) << x << "," << y;
          EXPECT_NEAR(v[1], centre, 1) << x << "," << y;
          EXPECT_NEAR(v[2], centre, 1) << x << "," << y;
        }
    }
  }
}

// 8-bit RGB frames against the route they stand for: the same picture in a
// float frame of the plug-in, inverted there and brought back to 8 bits.
// Row 0 holds every 8-bit value in every component; the other rows random
// pixels; widths around a vector step; in place and into another frame.
TEST(FilmNegative, IntegerFramesMatchTheFloatRoute) {
  const char* settings[] = {
      "<FILMNEGATIVE ACTIVE=\"1\"/>",
      "<FILMNEGATIVE ACTIVE=\"1\" FIX_MIN_R=\"0.1\" FIX_MIN_G=\"0.15\" FIX_MIN_B=\"0.05\" "
      "FIX_GAMMA_G=\"0.8\" FIX_GAMMA_B=\"1.3\" FIX_LIGHT=\"0.05\"/>",
      "<FILMNEGATIVE ACTIVE=\"1\" POSTPROC=\"1\" FIX_MIN_R=\"0.2\" FIX_MIN_G=\"0.25\" FIX_MIN_B=\"0.1\" "
      "FIX_GAMMA_G=\"2.2\" FIX_GAMMA_B=\"0.4\" FIX_COEF1=\"1.5\" FIX_COEF2=\"-0.1\"/>",
      "<FILMNEGATIVE ACTIVE=\"1\" POSTPROC=\"1\" FIX_MIN_R=\"1e30\" FIX_GAMMA_G=\"-7\" FIX_COEF1=\"-1e30\"/>",
  };
  uint32_t seed = 11;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int model : {BC_RGB888, BC_RGBA8888}) {
    const int n = KT_CModels::components(model);
    const int work = n == 4 ? BC_RGBA_FLOAT : BC_RGB_FLOAT;
    for (int w : {1, 3, 4, 5, 15, 16, 17, 256}) {
      VFrame input(w, 3, model);
      for (int y = 0; y < 3; y++)
        for (int x = 0; x < w; x++) {
          double p[4];
          for (int c = 0; c < n; c++) p[c] = y == 0 ? (x * (2 * c + 1)) % 256 : next() % 256;
          set_pixel(&input, x, y, p);
        }
      for (const char* setting : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " " + setting);
        Fixture t;
        t.set(setting);
        VFrame route(w, 3, work), expected(w, 3, model);
        route.transfer_from(&input);
        t.host.process_realtime(&route, &route);
        expected.transfer_from(&route);

        VFrame output(w, 3, model), in_place(w, 3, model);
        t.host.process_realtime(&input, &output);
        in_place.copy_from(&input);
        t.host.process_realtime(&in_place, &in_place);
        for (int y = 0; y < 3; y++)
          for (int x = 0; x < w; x++) {
            double e[4], o[4], i[4];
            get_pixel(&expected, x, y, e);
            get_pixel(&output, x, y, o);
            get_pixel(&in_place, x, y, i);
            for (int c = 0; c < n; c++) {
              ASSERT_EQ(o[c], e[c]) << "pixel " << x << "," << y << " component " << c;
              ASSERT_EQ(i[c], e[c]) << "pixel " << x << "," << y << " component " << c;
            }
          }
      }
    }
  }
}

namespace {

// Settings for the fast routes: exponents on both sides of 1 and exactly 1,
// light and post-processing, and values no number or out of every range.
const char* const fast_route_settings[] = {
    "<FILMNEGATIVE ACTIVE=\"1\"/>",
    "<FILMNEGATIVE ACTIVE=\"1\" FIX_MIN_R=\"0.1\" FIX_MIN_G=\"0.15\" FIX_MIN_B=\"0.05\" "
    "FIX_GAMMA_G=\"0.8\" FIX_GAMMA_B=\"1.3\" FIX_LIGHT=\"0.05\"/>",
    "<FILMNEGATIVE ACTIVE=\"1\" POSTPROC=\"1\" FIX_MIN_R=\"0.2\" FIX_MIN_G=\"0.25\" FIX_MIN_B=\"0.1\" "
    "FIX_GAMMA_G=\"1\" FIX_GAMMA_B=\"0.4\" FIX_COEF1=\"1.5\" FIX_COEF2=\"-0.1\"/>",
    "<FILMNEGATIVE ACTIVE=\"1\" POSTPROC=\"1\" FIX_MIN_R=\"1e30\" FIX_MIN_G=\"-3\" FIX_GAMMA_G=\"-7\" "
    "FIX_GAMMA_B=\"1e30\" FIX_LIGHT=\"-0.5\" FIX_COEF1=\"-1e30\" FIX_COEF2=\"nan\"/>",
    "<FILMNEGATIVE ACTIVE=\"1\" FIX_MIN_G=\"nan\" FIX_MIN_B=\"inf\" FIX_GAMMA_G=\"nan\" FIX_GAMMA_B=\"inf\" "
    "FIX_LIGHT=\"nan\"/>",
    // Levels of zero of either sign (one constant per component) on all
    // three components, then on some.
    "<FILMNEGATIVE ACTIVE=\"1\" POSTPROC=\"1\" FIX_MIN_R=\"-0\" FIX_GAMMA_G=\"0.5\" FIX_GAMMA_B=\"-2\" "
    "FIX_LIGHT=\"-0.25\" FIX_COEF1=\"2\" FIX_COEF2=\"0.1\"/>",
    "<FILMNEGATIVE ACTIVE=\"1\" FIX_MIN_R=\"0\" FIX_MIN_G=\"0.3\" FIX_MIN_B=\"-0\" FIX_GAMMA_G=\"1.7\" "
    "FIX_GAMMA_B=\"2\"/>",
    // Exponents of 1 beside levels of zero: no component takes the power.
    "<FILMNEGATIVE ACTIVE=\"1\" POSTPROC=\"1\" FIX_MIN_R=\"0.2\" FIX_MIN_G=\"0\" FIX_MIN_B=\"0.4\" "
    "FIX_GAMMA_G=\"0.6\" FIX_GAMMA_B=\"1\" FIX_LIGHT=\"0.1\" FIX_COEF1=\"0.9\" FIX_COEF2=\"0.05\"/>",
};

struct Lcg {
  uint32_t seed;
  uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
};

// pix_fix on every component of a float frame, the plain form the fast
// routes stand for (the client's configuration and model_max as the last
// call left them).
void invert_plainly(FilmNegativeEffect* client, VFrame* frame) {
  const int n = KT_CModels::components(frame->get_color_model());
  const FilmNegativeConfig& c = client->config;
  for (int y = 0; y < frame->get_h(); y++) {
    float* p = (float*)frame->get_row(y);
    for (int x = 0; x < frame->get_w(); x++, p += n) {
      client->pix_fix(p[0], c.fix_min_r, 1.0f);
      client->pix_fix(p[1], c.fix_min_g, c.fix_gamma_g);
      client->pix_fix(p[2], c.fix_min_b, c.fix_gamma_b);
    }
  }
}

bool same_rows(const VFrame& a, const VFrame& b, std::string* where) {
  const long bytes = (long)a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++) {
    const unsigned char* p = a.get_row(y);
    const unsigned char* q = b.get_row(y);
    for (long i = 0; i < bytes; i++)
      if (p[i] != q[i]) {
        *where = "row " + std::to_string(y) + " byte " + std::to_string(i);
        return false;
      }
  }
  return true;
}

}  // namespace

// The sixteen- and eight-lane inversions of float frames against pix_fix one
// component at a time, bit for bit: random values and the edge cases (0, the least
// float counted as 0.001, its neighbour below, negative, tiny, huge,
// infinite, no number) at widths around the vector step, RGB and RGBA, in
// place and into another frame.
TEST(FilmNegative, FloatFramesMatchThePlainInversion) {
  const float inf = std::numeric_limits<float>::infinity();
  float edge[] = {0.0f, -0.0f, 0.001f, 0.001f, 1.0f, 0.5f, -1.0f, 1e-30f, 1e30f, inf, -inf,
                  std::nanf(""), 2.0f, 1e-3f, 0.999f, 7.5f};
  edge[2] = std::nextafter(0.001f, 0.0f);
  Lcg random{3};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    for (const char* setting : fast_route_settings) {
      Fixture t;
      t.set(setting);
      for (int w = 1; w <= 70; w++) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " " + setting);
        VFrame input(w, 3, model);
        for (int y = 0; y < 3; y++) {
          float* p = (float*)input.get_row(y);
          for (int i = 0; i < w * n; i++) {
            const uint32_t r = random.next();
            p[i] = y == 0 ? edge[(i + w) % 16] : (float)((r % 1000000) / 700000.0 - 0.1);
          }
        }
        input.get_params()->update("SOURCE", 7);
        VFrame output(w, 3, model), in_place(w, 3, model), expected(w, 3, model);
        // A call first, which loads the configuration pix_fix reads.
        t.host.process_realtime(&input, &output);
        expected.copy_from(&input);
        invert_plainly(t.client, &expected);
        std::string where;
        // The widest form, then the eight-lane one (where the processor
        // runs it; elsewhere the per-component form stands in).
        for (int use_vector : {1, 2}) {
          SCOPED_TRACE("use_vector " + std::to_string(use_vector));
          t.client->use_vector = use_vector;
          t.host.process_realtime(&input, &output);
          in_place.copy_from(&input);
          t.host.process_realtime(&in_place, &in_place);
          ASSERT_TRUE(same_rows(output, expected, &where)) << where;
          ASSERT_TRUE(same_rows(in_place, expected, &where)) << where;
          EXPECT_EQ(output.get_params()->get("SOURCE", 0), 7);
        }
        // The per-component form of the plug-in is the plain one too.
        t.client->use_vector = 0;
        t.host.process_realtime(&input, &output);
        ASSERT_TRUE(same_rows(output, expected, &where)) << where;
      }
    }
  }
}

// 8-bit YUV frames go through tables and the host's integer conversions;
// against the route they stand for: the host's conversion into a float RGB
// frame, pix_fix on each component, the conversion back.  Every YUV triple
// once with exponents on both sides of 1; random pixels at widths around the
// vector step for every setting, with and without alpha, in place and not.
TEST(FilmNegative, YuvFramesMatchTheRouteThroughFloat) {
  auto route = [](FilmNegativeEffect* client, const VFrame& input) {
    const int work = KT_CModels::has_alpha(input.get_color_model()) ? BC_RGBA_FLOAT : BC_RGB_FLOAT;
    VFrame frame(input.get_w(), input.get_h(), work);
    frame.transfer_from(&input);
    invert_plainly(client, &frame);
    auto out = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
    out->transfer_from(&frame);
    return out;
  };
  std::string where;
  {
    Fixture t;
    t.set(fast_route_settings[1]);
    const int w = 4096, h = 256;
    VFrame input(w, h, BC_YUV888), output(w, h, BC_YUV888);
    for (int strip = 0; strip < 16; strip++) {
      SCOPED_TRACE("every triple, strip " + std::to_string(strip));
      for (int y = 0; y < h; y++) {
        uint8_t* p = input.get_row(y);
        for (int x = 0; x < w; x++) {
          const uint32_t triple = ((uint32_t)(strip * h + y) << 12) | (uint32_t)x;
          p[3 * x] = (uint8_t)(triple >> 16), p[3 * x + 1] = (uint8_t)(triple >> 8), p[3 * x + 2] = (uint8_t)triple;
        }
      }
      t.host.process_realtime(&input, &output);
      ASSERT_TRUE(same_rows(output, *route(t.client, input), &where)) << where;
    }
  }
  Lcg random{9};
  for (int model : {BC_YUV888, BC_YUVA8888}) {
    const int n = KT_CModels::components(model);
    for (const char* setting : fast_route_settings) {
      Fixture t;
      t.set(setting);
      for (int w : {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 70, 1000}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " " + setting);
        VFrame input(w, 4, model), output(w, 4, model), in_place(w, 4, model);
        for (int y = 0; y < 4; y++) {
          uint8_t* p = input.get_row(y);
          for (int i = 0; i < w * n; i++) p[i] = (uint8_t)random.next();
        }
        t.host.process_realtime(&input, &output);
        in_place.copy_from(&input);
        t.host.process_realtime(&in_place, &in_place);
        const auto expected = route(t.client, input);
        ASSERT_TRUE(same_rows(output, *expected, &where)) << where;
        ASSERT_TRUE(same_rows(in_place, *expected, &where)) << where;
      }
    }
  }
}

// The host's frame call, whatever the project's processors, against the push
// form: the same bytes for every model the fast routes take and for the
// measuring route, at several heights.
TEST(FilmNegative, FrameCallGivesThePushFormsBytes) {
  const char* settings[] = {
      fast_route_settings[1],
      "<FILMNEGATIVE ACTIVE=\"1\" COMPUTE_MAGIC=\"1\" SHOW_BOX=\"1\" FIX_MIN_R=\"0.1\" FIX_MIN_G=\"0.15\" "
      "FIX_MIN_B=\"0.05\" FIX_GAMMA_G=\"0.8\" FIX_GAMMA_B=\"1.3\"/>",
  };
  Lcg random{21};
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    for (const char* setting : settings) {
      for (int processors : {2, 3, 8}) {
        for (int h : {1, 7, 37}) {
          SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(processors) +
                       " processors, height " + std::to_string(h) + " " + setting);
          const int w = 53;
          VFrame input(w, h, model);
          const long bytes = (long)w * KT_CModels::calculate_pixelsize(model);
          for (int y = 0; y < h; y++) {
            unsigned char* row = input.get_row(y);
            if (KT_CModels::is_float(model)) {
              float* p = (float*)row;
              for (long i = 0; i < bytes / 4; i++) p[i] = (float)((random.next() % 1000000) / 700000.0);
            } else {
              for (long i = 0; i < bytes; i++) row[i] = (uint8_t)random.next();
            }
          }
          Fixture one;
          one.set(setting);
          VFrame expected(w, h, model);
          one.host.process_realtime(&input, &expected);

          Fixture many;
          many.set(setting);
          many.host.set_processors(processors);
          many.host.set_input(&input);
          VFrame frame(w, h, model);
          many.host.process(&frame);
          std::string where;
          ASSERT_TRUE(same_rows(frame, expected, &where)) << where;
        }
      }
    }
  }
}
