/*
 * Runs the plugin inside a TestHost and compares its picture with a slow mosaic built here
 * straight from the grid rules. Most picture tests go the same way: a Grid becomes keyframe text,
 * DownSampleRun processes one frame with it, and reference() works out the expected frame from the
 * same input. Integer models must agree exactly, while float models get a tolerance of 1e-6. The
 * remaining tests read bytes, the config or the widgets directly.
 */
#include "downsample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Filled by position, so the order of the fields matters. Four numbers leave every channel
// switched on.
struct Grid {
  int horizontal, vertical, horizontal_x, vertical_y;
  int r = 1, g = 1, b = 1, a = 1;
};

std::string keyframe(const Grid& grid) {
  // Eight ints of at most 11 characters each add 88 to about a hundred characters of fixed text,
  // so 300 bytes hold even the extreme grids below.
  char text[300];
  snprintf(text, sizeof(text),
           "<DOWNSAMPLE HORIZONTAL=\"%d\" VERTICAL=\"%d\" HORIZONTAL_X=\"%d\" VERTICAL_Y=\"%d\" "
           "R=\"%d\" G=\"%d\" B=\"%d\" A=\"%d\"></DOWNSAMPLE>",
           grid.horizontal, grid.vertical, grid.horizontal_x, grid.vertical_y, grid.r, grid.g,
           grid.b, grid.a);
  return text;
}

// The cell index of coordinate x along one axis: cells begin at offset -
// size + k * size; before the first there is none (-1).
int cell_of(int x, int size, int offset) {
  // Cell 0 ends at the offset and may begin left of the frame. With size 5 and offset 3 it starts
  // at -2, so columns 0 to 2 are cell 0 and column 3 opens cell 1. With size 2 and offset 50 it
  // starts at 48, and column 47 gets -1. The size must be above 0, because it divides.
  const int start = offset - size;
  if (x < start) return -1;
  return (x - start) / size;
}

// The mosaic reckoned pixel by pixel: every pixel of a cell takes the mean of
// the cell's input pixels (integers summed exactly and truncated, floats
// summed in single precision), in the switched-on channels.
std::unique_ptr<VFrame> reference(const VFrame& in, const Grid& grid) {
  // The grid must already be in its normal form, with sizes from 1 and offsets from 0. The grid is
  // used here as given, so tests of odd grids pass an equivalent normal one.
  const int w = in.get_w(), h = in.get_h(), model = in.get_color_model();
  const int n = KT_CModels::components(model);
  const bool is_float = KT_CModels::is_float(model);
  const bool on[4] = {grid.r != 0, grid.g != 0, grid.b != 0, grid.a != 0};
  auto out = std::make_unique<VFrame>(w, h, model);
  // Pixels before the first cell are skipped in the loop below and keep the values copied here.
  out->copy_from(&in);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int cx = cell_of(x, grid.horizontal, grid.horizontal_x);
      const int cy = cell_of(y, grid.vertical, grid.vertical_y);
      if (cx < 0 || cy < 0) continue;
      // The cell is cut to the frame, and the mean is taken over what remains. Size 5 and offset 3
      // give cell 0 the span -2 to 3, which becomes columns 0 to 2 and a divisor of 3 per row.
      const int x1 = std::max(0, grid.horizontal_x - grid.horizontal + cx * grid.horizontal);
      const int y1 = std::max(0, grid.vertical_y - grid.vertical + cy * grid.vertical);
      const int x2 = std::min(w, grid.horizontal_x + cx * grid.horizontal);
      const int y2 = std::min(h, grid.vertical_y + cy * grid.vertical);
      double mean[4] = {0, 0, 0, 0};
      for (int c = 0; c < n; c++) {
        long long isum = 0;
        // Single precision makes the sum depend on the order of the additions, here row by row
        // from the top left of the cell.
        float fsum = 0;
        for (int i = y1; i < y2; i++)
          for (int j = x1; j < x2; j++) {
            double v[4];
            get_pixel(&in, j, i, v);
            isum += (long long)v[c];
            fsum += (float)v[c];
          }
        // Never zero, since the cell contains the pixel (x, y) itself.
        const long long count = (long long)(x2 - x1) * (y2 - y1);
        mean[c] = is_float ? (double)(fsum / (float)count) : (double)(isum / count);
      }
      double v[4];
      // Starting from the input pixel leaves the switched-off channels as they were.
      get_pixel(&in, x, y, v);
      for (int c = 0; c < n; c++)
        if (on[c]) v[c] = mean[c];
      set_pixel(out.get(), x, y, v);
    }
  return out;
}

const int kModels[] = {BC_RGB888,    BC_RGBA8888,  BC_RGB161616,  BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888,  BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};

struct DownSampleRun {
  TestHost host;
  DownSampleMain* client;
  explicit DownSampleRun(int processors = 1) {
    host.set_processors(processors);
    client = static_cast<DownSampleMain*>(host.create(new_plugin));
  }
  std::unique_ptr<VFrame> run(const VFrame& input, const char* text, int64 position = 0) {
    // Null text adds no keyframe, so the client runs on its defaults or on keyframes the test has
    // put into the host beforehand.
    if (text) host.add_keyframe(0, text);
    host.set_input(&input);
    auto out = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
    EXPECT_EQ(host.process(out.get(), position), 0);
    return out;
  }
};

TEST(DownSample, TheDefaultsAverageAlignedBlocks) {
  for (int model : kModels) {
    // Neither 9 nor 7 divides by 2, so the last column and the last row are cells cut to one pixel
    // of width or height.
    VFrame input(9, 7, model);
    fill_pattern(&input, 4);
    DownSampleRun run;
    auto out = run.run(input, nullptr);
    auto expected = reference(input, Grid{2, 2, 0, 0});
    EXPECT_LE(max_difference(out.get(), expected.get()), KT_CModels::is_float(model) ? 1e-6 : 0)
        << KT_CModels::name(model);
  }
}

TEST(DownSample, GridsChannelsAndCutCellsMatchTheReckoning) {
  // The offsets of 50 leave a large part of the 64 x 48 frame before the first cell: columns 0 to
  // 47 in one grid, rows 0 to 46 in the other. The rows with eight numbers switch off red, then
  // green and alpha, then blue.
  const Grid grids[] = {
      {1, 1, 0, 0},   {2, 2, 1, 1},   {2, 2, 50, 0},  {2, 3, 0, 50}, {5, 4, 3, 2},
      {7, 7, 0, 0},   {16, 16, 5, 9}, {3, 2, 0, 0, 0, 1, 1, 1},     {2, 2, 0, 0, 1, 0, 1, 0},
      {4, 4, 1, 1, 1, 1, 0, 1},
  };
  for (int model : kModels)
    for (const Grid& grid : grids) {
      VFrame input(64, 48, model);
      fill_pattern(&input, 9);
      DownSampleRun run;
      auto out = run.run(input, keyframe(grid).c_str());
      auto expected = reference(input, grid);
      EXPECT_LE(max_difference(out.get(), expected.get()), KT_CModels::is_float(model) ? 1e-6 : 0)
          << KT_CModels::name(model) << " " << keyframe(grid);
    }
}

// The column boundaries on one row: which columns share a value.
TEST(DownSample, ColumnBoundariesOfTheOffsets) {
  struct Case {
    int offset;
    std::vector<int> first_columns;  // where a new cell begins, up to 8
  } cases[] = {
      {0, {0, 2, 4, 6}},
      {1, {0, 1, 3, 5, 7}},
  };
  for (const Case& c : cases) {
    VFrame input(8, 1, BC_RGB888);
    // Steps of 10 give each cell its own mean, so a change of value marks a cell boundary. At
    // offset 1 column 0 stands alone with 0, columns 1 and 2 share 15, columns 3 and 4 share 35.
    for (int x = 0; x < 8; x++) memset(input.get_row(0) + 3 * x, 10 * x, 3);
    DownSampleRun run;
    auto out = run.run(input, keyframe(Grid{2, 1, c.offset, 0}).c_str());
    std::vector<int> starts;
    for (int x = 0; x < 8; x++)
      if (x == 0 || out->get_row(0)[3 * x] != out->get_row(0)[3 * (x - 1)]) starts.push_back(x);
    EXPECT_EQ(starts, c.first_columns) << c.offset;
  }
  // Offset 50 over 64 columns: 0 .. 47 keep their values, cells start at 48.
  VFrame input(64, 1, BC_RGB888);
  for (int x = 0; x < 64; x++) memset(input.get_row(0) + 3 * x, 3 * x, 3);
  DownSampleRun run;
  auto out = run.run(input, keyframe(Grid{2, 1, 50, 0}).c_str());
  for (int x = 0; x < 48; x++) EXPECT_EQ(out->get_row(0)[3 * x], 3 * x) << x;
  // Column 48 holds 144 and column 49 holds 147, so both become 291 / 2 = 145.
  for (int x = 48; x < 64; x += 2) {
    EXPECT_EQ(out->get_row(0)[3 * x], (3 * x + 3 * (x + 1)) / 2) << x;
    EXPECT_EQ(out->get_row(0)[3 * x + 3], (3 * x + 3 * (x + 1)) / 2) << x;
  }
}

TEST(DownSample, IntegerMeansTruncate) {
  VFrame input(2, 1, BC_RGB888);
  memset(input.get_row(0), 1, 3);
  memset(input.get_row(0) + 3, 2, 3);
  DownSampleRun run;
  auto out = run.run(input, keyframe(Grid{2, 1, 0, 0}).c_str());
  for (int i = 0; i < 6; i++) EXPECT_EQ(out->get_row(0)[i], 1);
}

TEST(DownSample, HostileGridsFromKeyframeText) {
  VFrame input(64, 48, BC_RGBA8888);
  fill_pattern(&input, 2);
  struct Case {
    // The second grid is the normal form of the first. For size 3, offset -7 moves up by three
    // cells to 2 and offset -1 by one cell to 2. An offset far beyond the frame averages nothing,
    // which equals a grid of one-pixel cells.
    Grid given, same_as;
  } cases[] = {
      {{0, 0, 0, 0}, {1, 1, 0, 0}},
      {{-3, -3, 0, 0}, {1, 1, 0, 0}},
      {{2, 2, 0, -50}, {2, 2, 0, 0}},
      {{3, 3, -7, -1}, {3, 3, 2, 2}},
      {{2, 2, 2000000000, 2000000000}, {1, 1, 0, 0}},
      {{2, 2, -2147483647 - 1, 0}, {2, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    DownSampleRun run;
    auto out = run.run(input, keyframe(c.given).c_str());
    auto expected = reference(input, c.same_as);
    EXPECT_EQ(max_difference(out.get(), expected.get()), 0) << keyframe(c.given);
  }
}

TEST(DownSample, OneAndNineClientsAgree) {
  VFrame input(97, 61, BC_RGBA_FLOAT);
  fill_pattern(&input, 6);
  // Float sums change with the order of addition, so equal pictures also require that the
  // processor setting does not alter how a cell is summed.
  DownSampleRun one(0), nine(8);
  const std::string text = keyframe(Grid{3, 5, 1, 2});
  auto a = one.run(input, text.c_str());
  auto b = nine.run(input, text.c_str());
  EXPECT_TRUE(a->equals(b.get()));
}

TEST(DownSample, KeyframesAndInterpolation) {
  DownSampleRun run;
  DownSampleConfig& config = run.client->config;
  KeyFrame keyframe_text;
  // The second tag overrides HORIZONTAL but does not mention R, so the 0 from the first tag has to
  // survive it. G appears in neither and keeps its default.
  keyframe_text.set_data(
      "<DOWNSAMPLE HORIZONTAL=\"4\" R=\"0\"></DOWNSAMPLE><DOWNSAMPLE VERTICAL=\"6\" "
      "HORIZONTAL=\"5\"></DOWNSAMPLE>");
  run.client->read_data(&keyframe_text);
  EXPECT_EQ(config.horizontal, 5);
  EXPECT_EQ(config.vertical, 6);
  EXPECT_EQ(config.r, 0);
  EXPECT_EQ(config.g, 1);
  run.client->save_data(&keyframe_text);
  EXPECT_STREQ(keyframe_text.get_data(),
               "<DOWNSAMPLE HORIZONTAL=\"5\" VERTICAL=\"6\" HORIZONTAL_X=\"0\" VERTICAL_Y=\"0\" "
               "R=\"0\" G=\"1\" B=\"1\" A=\"1\"></DOWNSAMPLE>\n");

  DownSampleRun mix;
  mix.host.add_keyframe(0, keyframe(Grid{2, 2, 0, 0, 1, 1, 1, 1}).c_str());
  mix.host.add_keyframe(10, keyframe(Grid{5, 5, 0, 0, 0, 0, 0, 0}).c_str());
  VFrame input(8, 8, BC_RGB888);
  fill_pattern(&input, 1);
  // No text is passed, so just the keyframes at 0 and 10 apply. Halfway between them the width is
  // 3.5, truncated to 3, while the switch holds the earlier keyframe's 1.
  mix.run(input, nullptr, 5);
  EXPECT_EQ(mix.client->config.horizontal, 3);
  EXPECT_EQ(mix.client->config.r, 1);
}

TEST(DownSample, OtherModelsPassAsRead) {
  // A model outside kModels, where the output must equal the input even though the default grid
  // would average it.
  VFrame input(8, 8, BC_A8);
  fill_pattern(&input, 1);
  DownSampleRun run;
  auto out = run.run(input, nullptr);
  EXPECT_EQ(max_difference(out.get(), &input), 0);
}

TEST(DownSample, WindowRowsAndUpdateGui) {
  DownSampleRun run;
  auto* window = static_cast<DownSampleWindow*>(run.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(230));
  EXPECT_EQ(window->get_h(), kt_ys(380));
  KT_WindowBase* rows[] = {window->h, window->h_x, window->v, window->v_y,
                           window->r, window->g,   window->b, window->a};
  // Row numbers of the widgets above, in steps of 30 scaled pixels. The sliders take every second
  // row and the check boxes follow one another.
  const int ks[] = {1, 3, 5, 7, 8, 9, 10, 11};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(rows[i]->get_x(), kt_xs(10));
    EXPECT_EQ(rows[i]->get_y(), kt_ys(10) + ks[i] * kt_ys(30));
  }
  window->h->user_move(7);
  EXPECT_EQ(run.client->config.horizontal, 7);
  window->a->user_toggle();
  EXPECT_EQ(run.client->config.a, 0);
  // The new keyframe differs from what the user actions left in the config, so the widgets can
  // show these values only if update_gui loads it. Alpha goes back from 0 to 1.
  run.host.add_keyframe(0, keyframe(Grid{4, 9, 3, 1, 1, 0, 1, 1}).c_str());
  const int locks = window->get_lock_count();
  run.client->update_gui();
  EXPECT_GT(window->get_lock_count(), locks);
  EXPECT_EQ(window->v->get_value(), 9);
  EXPECT_EQ(window->h_x->get_value(), 3);
  EXPECT_EQ(window->g->get_value(), 0);
  EXPECT_EQ(window->a->get_value(), 1);
}

}  // namespace
