// The frame call's vector and table forms against its per-pixel forms:
// outputs and histograms, every 8-bit value, random and far float values,
// widths around the vector widths, several level settings.
#include "histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "vectorforms.h"
#include "vframe.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Setting {
  const char* name;
  const char* keyframe;
};

const Setting kSettings[] = {
    {"value levels", "<HISTOGRAM LOW_INPUT_3=\"0.1\" HIGH_INPUT_3=\"0.9\" GAMMA_3=\"1.2\"></HISTOGRAM>"},
    {"every channel",
     "<HISTOGRAM LOW_INPUT_0=\"0.05\" HIGH_INPUT_0=\"0.95\" GAMMA_0=\"0.45\" LOW_OUTPUT_1=\"0.1\" "
     "HIGH_OUTPUT_1=\"0.8\" GAMMA_2=\"2.2\" LOW_INPUT_3=\"-0.05\" HIGH_INPUT_3=\"1.05\" GAMMA_3=\"0.7\" "
     "LOW_OUTPUT_3=\"0.02\" HIGH_OUTPUT_3=\"0.97\"></HISTOGRAM>"},
    {"levels without gamma",
     "<HISTOGRAM LOW_INPUT_0=\"0.2\" HIGH_INPUT_0=\"0.7\" HIGH_OUTPUT_2=\"0.5\"></HISTOGRAM>"},
    {"white below black", "<HISTOGRAM LOW_INPUT_1=\"0.8\" HIGH_INPUT_1=\"0.2\" GAMMA_1=\"3\"></HISTOGRAM>"},
    {"automatic", "<HISTOGRAM AUTOMATIC=\"1\" THRESHOLD=\"0.9\" GAMMA_3=\"1.7\"></HISTOGRAM>"},
    {"split", "<HISTOGRAM SPLIT=\"1\" GAMMA_3=\"0.8\"></HISTOGRAM>"},
    // One curve for red, green and blue: rising, and falling.
    {"one rising curve",
     "<HISTOGRAM LOW_INPUT_0=\"0.1\" LOW_INPUT_1=\"0.1\" LOW_INPUT_2=\"0.1\" GAMMA_0=\"0.6\" GAMMA_1=\"0.6\" "
     "GAMMA_2=\"0.6\" GAMMA_3=\"1.3\"></HISTOGRAM>"},
    {"one falling curve",
     "<HISTOGRAM LOW_OUTPUT_0=\"0.9\" HIGH_OUTPUT_0=\"0.1\" LOW_OUTPUT_1=\"0.9\" HIGH_OUTPUT_1=\"0.1\" "
     "LOW_OUTPUT_2=\"0.9\" HIGH_OUTPUT_2=\"0.1\"></HISTOGRAM>"},
};

const float kFar[] = {0.0f, -0.0f, 1.0f, 0.1f, 0.9f, 1e-40f, 1e-30f, 1e30f, -1e30f, 3.4e38f,
                      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(), 100.0f, 1.5f, -0.05f};
constexpr int kFarCount = sizeof(kFar) / sizeof(kFar[0]);

struct Result {
  std::unique_ptr<VFrame> frame;
  // The plug-in's own histograms, as they stand after the frame.
  const int64_t* bins[HISTOGRAM_MODES];
};

bool bins_equal(const int64_t* a, const int64_t* b) {
  return memcmp(a, b, sizeof(int64_t) * HISTOGRAM_SLOTS) == 0;
}

// A plug-in instance with a setting and its vector forms on or off, kept
// for many frames (its tables are made once).
class Levels {
 public:
  Levels(const Setting& setting, int vector) {
    host.set_processors(1);
    plugin = static_cast<HistogramMain*>(host.create(new_plugin));
    host.add_keyframe(0, setting.keyframe);
    plugin->vector_paths = vector;
  }
  Result run(const VFrame& input) {
    host.set_input(&input);
    Result result;
    result.frame = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
    EXPECT_EQ(host.process(result.frame.get(), 0), 0);
    for (int i = 0; i < HISTOGRAM_MODES; i++) result.bins[i] = plugin->accum[i];
    return result;
  }

 private:
  TestHost host;
  HistogramMain* plugin = nullptr;
};

// The per-pixel forms against the widest forms the processor runs and,
// where those are the 512-bit ones, against the forms without AVX-512 (the
// 256-bit forms where the processor has AVX2).
struct Both {
  Levels scalar, vector, narrow;
  const Setting& setting;
  explicit Both(const Setting& s) : scalar(s, 0), vector(s, 1), narrow(s, 2), setting(s) {}
  void expect_same(const VFrame& input, const std::string& what) {
    const Result a = scalar.run(input);
    // Without the 512-bit forms the widest forms are those without AVX-512:
    // they run once.
    std::vector<Levels*> forms;
    for (int v : vector_forms_to_test())
      if (v) forms.push_back(v == 1 ? &vector : &narrow);
    for (Levels* levels : forms) {
      const Result b = levels->run(input);
      const char* form = levels == &vector ? "widest forms" : "forms without AVX-512";
      EXPECT_TRUE(b.frame->equals(a.frame.get())) << setting.name << ", " << what << ", " << form;
      for (int i = 0; i < HISTOGRAM_MODES; i++)
        EXPECT_TRUE(bins_equal(b.bins[i], a.bins[i])) << setting.name << ", " << what << ", histogram " << i << ", "
                                                      << form;
    }
  }
};

const int kModels[] = {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT};

// Every width up to past the widest step of a count (sixteen pixels), then
// around the steps of 24, 32, 48 and 64 pixels and a few beyond.
const int kWidths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                       23, 24, 25, 31, 32, 33, 47, 48, 49, 63, 64, 65, 66, 70};

// Automatic levels make their tables again for every frame; the widths
// are the same kernels' as with the other settings, so a sample of them.
const int kSampledWidths[] = {1, 5, 8, 16, 17, 24, 25, 33, 48, 64, 65};

TEST(HistogramVector, WidthsAroundTheVectorWidths) {
  for (const Setting& setting : kSettings) {
    Both both(setting);
    const bool sampled = strcmp(setting.name, "automatic") == 0;
    const std::vector<int> widths = sampled ? std::vector<int>(std::begin(kSampledWidths), std::end(kSampledWidths))
                                            : std::vector<int>(std::begin(kWidths), std::end(kWidths));
    for (int model : kModels)
      for (int w : widths) {
        VFrame input(w, 3, model);
        fill_noise(&input, (uint32_t)(w * 31 + model), kFar, kFarCount, 4);
        both.expect_same(input, std::string(KT_CModels::name(model)) + " width " + std::to_string(w));
      }
  }
}

TEST(HistogramVector, EveryEightBitValue) {
  for (const Setting& setting : kSettings)
    for (int model : {BC_RGB888, BC_RGBA8888}) {
      Both both(setting);
      VFrame input(256, 5, model);
      const int n = KT_CModels::components(model);
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < 256; x++)
          for (int c = 0; c < n; c++) input.get_row(y)[x * n + c] = (uint8_t)(x * (2 * c + 1) + 41 * y);
      both.expect_same(input, KT_CModels::name(model));
    }
}

// YUV: every pair of Y with V and of Y with U (R and B of the 16-bit route
// depend on those, G on all three), with runs of equal pixels.
TEST(HistogramVector, EveryYuvPair) {
  for (const Setting& setting : {kSettings[0], kSettings[1], kSettings[4], kSettings[5], kSettings[6], kSettings[7]})
    for (int model : {BC_YUV888, BC_YUVA8888}) {
      Both both(setting);
      VFrame input(256, 512, model);
      fill_every_pair(&input, 4);
      both.expect_same(input, std::string(setting.name) + ", " + KT_CModels::name(model));
    }
}

// Runs of equal pixels of every length up to 40 (alpha differing within
// them), which the counts take at once, a row of one colour, and rows
// whose runs go on from one step of sixteen pixels into the next.
TEST(HistogramVector, RunsOfEqualPixels) {
  for (const Setting& setting : {kSettings[0], kSettings[4]}) {
    Both both(setting);
    for (int model : kModels) {
      VFrame input(300, 12, model);
      fill_noise(&input, 7 + model, (model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT) ? kFar : nullptr, kFarCount, 4);
      const int bytes = KT_CModels::calculate_pixelsize(model), n = KT_CModels::components(model);
      const int size = bytes / n;
      for (int y = 0; y < 10; y++) {
        uint8_t* row = input.get_row(y);
        for (int x = 0, run = 1 + y; x < 300; x += run, run = run % 40 + 1)
          for (int k = 1; k < run && x + k < 300; k++) memcpy(row + (x + k) * bytes, row + x * bytes, (size_t)(3 * size));
      }
      memcpy(input.get_row(10) + bytes, input.get_row(10), (size_t)bytes);
      for (int x = 2; x < 300; x++) memcpy(input.get_row(10) + x * bytes, input.get_row(10), (size_t)bytes);
      both.expect_same(input, KT_CModels::name(model));
    }
  }
}

// 8-bit YUV is counted a stretch of 512 pixels at a time: rows of one,
// around and past the stretch, with a run of equal pixels across its end,
// in noise and in every pair of components.
TEST(HistogramVector, EightBitRowsPastAStretch) {
  for (const Setting& setting : {kSettings[0], kSettings[1], kSettings[4]}) {
    Both both(setting);
    for (int model : {BC_YUV888, BC_YUVA8888, BC_RGB888, BC_RGBA8888})
      for (int w : {511, 512, 513, 527, 1040, 1100}) {
        VFrame input(w, 4, model);
        fill_noise(&input, (uint32_t)(w + 7 * model));
        const int bytes = KT_CModels::calculate_pixelsize(model);
        uint8_t* row = input.get_row(1);
        for (int x = 500; x < std::min(w, 530); x++) memcpy(row + x * bytes, row + 499 * bytes, (size_t)bytes);
        both.expect_same(input, std::string(KT_CModels::name(model)) + " width " + std::to_string(w));
      }
  }
}

TEST(HistogramVector, ManyRandomFloats) {
  // Enough values that a power rounded the wrong way near the middle
  // between two floats would show.
  for (const Setting& setting : {kSettings[0], kSettings[1]}) {
    VFrame input(1920, 400, BC_RGB_FLOAT);
    fill_noise(&input, 99);
    Both(setting).expect_same(input, "1920 x 400");
  }
}

// Float frames converted from 8 bits, whose values are codes k / 255: every
// code in every component, at widths around the step of sixteen, as they
// are and with one value a row (at a place of its own) moved off its code
// to the float beside it, to -0, to no number or past 1, so that steps of
// codes and steps of other values meet.
TEST(HistogramVector, FloatsOfEightBitCodes) {
  const float others[] = {-0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f + 1e-7f, 2.0f, -1.0f / 255.0f};
  for (const Setting& setting : kSettings)
    for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      Both both(setting);
      const int n = KT_CModels::components(model);
      std::vector<int> widths;
      for (int w = 1; w <= 40; w++) widths.push_back(w);
      for (int w : {256, 257, 1920}) widths.push_back(w);
      for (int w : widths) {
        const int h = 256 * 2 / std::min(w, 256) + 2;
        VFrame input(w, h, model);
        for (int y = 0; y < h; y++) {
          float* row = (float*)input.get_row(y);
          for (int x = 0; x < w; x++)
            for (int c = 0; c < n; c++) row[x * n + c] = (float)((x * (2 * c + 1) + 37 * y + 11 * c) % 256) / 255.0f;
          if (y % 2) {
            float& v = row[(y * 7) % (w * n)];
            const int pick = y / 2 % 7;
            v = pick < 5 ? others[pick] : std::nextafter(v, pick == 5 ? 2.0f : -1.0f);
          }
        }
        both.expect_same(input, std::string(KT_CModels::name(model)) + " width " + std::to_string(w));
      }
    }
}

// Float frames of 8-bit codes in runs of equal pixels of every length up to
// 40, a row of one colour, and rows of one colour but for a single
// component of one pixel (each lane of a step in turn, and each component):
// steps of sixteen equal pixels are counted at once, the others one by one.
TEST(HistogramVector, FloatCodesInRunsOfEqualPixels) {
  for (const Setting& setting : {kSettings[0], kSettings[1], kSettings[4]})
    for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      Both both(setting);
      const int n = KT_CModels::components(model), w = 300, h = 60;
      VFrame input(w, h, model);
      uint32_t state = 12345u + (uint32_t)model;
      auto code = [&state]() {
        state = state * 1664525u + 1013904223u;
        return (float)(state >> 24) / 255.0f;
      };
      for (int y = 0; y < h; y++) {
        float* row = (float*)input.get_row(y);
        for (int x = 0, run = 1 + y % 40; x < w; x += run, run = run % 40 + 1) {
          const float r = code(), g = code(), b = code();
          for (int k = 0; k < run && x + k < w; k++) {
            float* px = row + (x + k) * n;
            px[0] = r, px[1] = g, px[2] = b;
            if (n == 4) px[3] = code();
          }
        }
        if (y >= 40) {
          // One colour, with one component of one pixel another code.
          for (int x = 0; x < w; x++)
            for (int c = 0; c < n; c++) row[x * n + c] = (float)(c * 50 + 30) / 255.0f;
          if (y > 40) row[((y - 41) % 16 + 32) * n + (y - 41) / 16 % 3] = 200.0f / 255.0f;
        }
      }
      both.expect_same(input, std::string(setting.name) + ", " + KT_CModels::name(model));
    }
}

TEST(HistogramVector, FarFloatsGiveLevelsInRange) {
  // Whatever the pixel, a level of 0 .. 1 in both forms.
  VFrame input(16, 1, BC_RGB_FLOAT);
  float* row = (float*)input.get_row(0);
  for (int i = 0; i < 48; i++) row[i] = kFar[i % 16];
  for (int vector : {0, 1, 2}) {
    const Result r = Levels(kSettings[1], vector).run(input);
    const float* out = (const float*)r.frame->get_row(0);
    for (int i = 0; i < 48; i++) {
      EXPECT_TRUE(out[i] >= 0 && out[i] <= 1) << "input " << row[i] << " vector " << vector;
    }
  }
}

// 4-float frames whose colours are 8-bit codes and whose alpha is any
// float (no number, -0, infinities, values off the codes): steps of codes
// are levelled by the colours alone, and alpha comes out bit for bit as it
// went in.  With one curve for the three colours and with one each, at
// widths around the step of sixteen.
TEST(HistogramVector, FloatCodesWithAnyAlpha) {
  const float alphas[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 0.5001f, 1e-40f, 7.0f, 1.0f};
  for (const Setting& setting : {kSettings[0], kSettings[6], kSettings[1]}) {
    Both both(setting);
    for (int w : {15, 16, 17, 32, 33, 47, 48, 49}) {
      VFrame input(w, 4, BC_RGBA_FLOAT);
      for (int y = 0; y < 4; y++) {
        float* row = (float*)input.get_row(y);
        for (int x = 0; x < w; x++) {
          for (int c = 0; c < 3; c++) row[4 * x + c] = (float)((x * 29 + c * 85 + y * 7) % 256) / 255.0f;
          row[4 * x + 3] = alphas[(x + y) % 8];
        }
      }
      both.expect_same(input, std::string(setting.name) + ", width " + std::to_string(w));
      const Result r = both.vector.run(input);
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < w; x++) {
          uint32_t in_bits, out_bits;
          memcpy(&in_bits, (const float*)input.get_row(y) + 4 * x + 3, 4);
          memcpy(&out_bits, (const float*)r.frame->get_row(y) + 4 * x + 3, 4);
          EXPECT_EQ(out_bits, in_bits) << setting.name << ", width " << w << ", pixel " << x << ", row " << y;
        }
    }
  }
}

}  // namespace

namespace {

// 8-bit YUV frames one after another whose levels stay for some frames and
// then change: the memo of the levels met before (made on the second frame
// of one set of tables) must give way to the new tables.  Each frame of the
// widest forms and of the forms without AVX-512 against the per-pixel form.
TEST(HistogramVector, EightBitYuvFramesWhoseLevelsChange) {
  const char* settings[] = {kSettings[0].keyframe, kSettings[1].keyframe, kSettings[6].keyframe};
  const int order[] = {0, 0, 0, 1, 1, 1, 0, 2, 2, 0};
  for (int model : {BC_YUV888, BC_YUVA8888}) {
    const int w = 203, h = 40, bytes = KT_CModels::calculate_pixelsize(model);
    VFrame colours(12, 1, model), input(w, h, model);
    fill_noise(&colours, (uint32_t)(5 + model));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        memcpy(input.get_row(y) + x * bytes, colours.get_row(0) + ((x / 3 + y / 5) % 12) * bytes, (size_t)bytes);
    TestHost hosts[3];
    KeyFrame* keys[3];
    for (int v = 0; v < 3; v++) {
      hosts[v].set_processors(1);
      static_cast<HistogramMain*>(hosts[v].create(new_plugin))->vector_paths = v;
      keys[v] = hosts[v].add_keyframe(0, settings[0]);
      hosts[v].set_input(&input);
    }
    for (int f = 0; f < (int)(sizeof(order) / sizeof(order[0])); f++) {
      VFrame out[3] = {VFrame(w, h, model), VFrame(w, h, model), VFrame(w, h, model)};
      // vector_paths 1 is the form of 2 where the 512-bit forms do not run.
      const std::vector<int> forms = vector_forms_to_test();
      for (int v : forms) {
        keys[v]->set_data(settings[order[f]]);
        EXPECT_EQ(hosts[v].process(&out[v], 0), 0);
      }
      for (int v : forms)
        if (v) EXPECT_TRUE(out[v].equals(&out[0])) << KT_CModels::name(model) << ", frame " << f << ", vector_paths " << v;
    }
  }
}

// 8-bit YUV counted and levelled through a client's memo of the pixels met
// before, with AVX2 where the 512-bit forms do not run (made on the second
// frame of one set of tables): each frame three times in a row, the memo
// unmade, made and kept, against the per-pixel form.  Every triple of Y, U
// and V (each row twice, so that half the pixels are found and the memo
// stays), noise at widths 1 .. 40 and 1920 (the rows in pairs), and rows of
// one colour and of runs.
TEST(HistogramVector, EightBitYuvThroughTheMemo) {
  if (!avx2_usable()) GTEST_SKIP() << "the memo's form takes AVX2";
  struct Case {
    std::string what;
    int w, h;
    std::function<void(VFrame*)> fill;
  };
  auto rows_in_pairs = [](VFrame* frame) {
    const size_t bytes = (size_t)frame->get_w() * KT_CModels::calculate_pixelsize(frame->get_color_model());
    for (int y = 1; y < frame->get_h(); y += 2) memcpy(frame->get_row(y), frame->get_row(y - 1), bytes);
  };
  std::vector<Case> cases;
  // Every triple in sixteen frames of sixteen V each, each row three times.
  for (int slice = 0; slice < 16; slice++)
    cases.push_back({"every triple, V from " + std::to_string(16 * slice), 4096, 768, [slice](VFrame* frame) {
                       const int n = KT_CModels::components(frame->get_color_model());
                       for (int y = 0; y < frame->get_h(); y++) {
                         uint8_t* row = frame->get_row(y);
                         for (int x = 0; x < frame->get_w(); x++) {
                           const uint32_t i = (uint32_t)slice << 20 | (uint32_t)(y / 3) << 12 | (uint32_t)x;
                           row[x * n] = (uint8_t)i, row[x * n + 1] = (uint8_t)(i >> 8), row[x * n + 2] = (uint8_t)(i >> 16);
                           if (n == 4) row[x * n + 3] = (uint8_t)(x * 7);
                         }
                       }
                     }});
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  for (int w : widths)
    cases.push_back({"noise, width " + std::to_string(w), w, 6, [&, w](VFrame* frame) {
                       fill_noise(frame, (uint32_t)(w * 13 + frame->get_color_model()));
                       rows_in_pairs(frame);
                     }});
  cases.push_back({"one colour and runs", 1920, 6, [&](VFrame* frame) {
                     fill_noise(frame, 99);
                     const int bytes = KT_CModels::calculate_pixelsize(frame->get_color_model());
                     for (int y = 0; y < 3; y++) {
                       uint8_t* row = frame->get_row(y);
                       for (int x = 0, run = 1 + 7 * y; x < 1920; x += run, run = run % 40 + 1)
                         for (int k = 1; k < run && x + k < 1920; k++) memcpy(row + (x + k) * bytes, row + x * bytes, 3);
                     }
                     for (int x = 1; x < 1920; x++) memcpy(frame->get_row(3) + x * bytes, frame->get_row(3), 3);
                     rows_in_pairs(frame);
                   }});
  // One instance of each form for all the cases of a setting and model:
  // the memo made for the first stays for the others.
  for (const Setting& setting : {kSettings[0], kSettings[1], kSettings[7]})
    for (int model : {BC_YUV888, BC_YUVA8888}) {
      Levels scalar(setting, 0), narrow(setting, 2);
      for (const Case& c : cases) {
        // Every triple in 8-bit YUV under the setting of every channel alone.
        if (c.what.rfind("every triple", 0) == 0 && (model != BC_YUV888 || strcmp(setting.name, kSettings[1].name) != 0))
          continue;
        VFrame input(c.w, c.h, model);
        c.fill(&input);
        const Result a = scalar.run(input);
        for (int f = 0; f < 3; f++) {
          const Result b = narrow.run(input);
          const std::string what = std::string(setting.name) + ", " + KT_CModels::name(model) + ", " + c.what +
                                   ", frame " + std::to_string(f);
          EXPECT_TRUE(b.frame->equals(a.frame.get())) << what;
          for (int i = 0; i < HISTOGRAM_MODES; i++) EXPECT_TRUE(bins_equal(b.bins[i], a.bins[i])) << what << ", histogram " << i;
        }
      }
    }
}

}  // namespace

namespace {

// Float frames counted by their 8-bit codes mark only the codes' bins of
// each client's counts, and the whole of them at the first pixel of other
// values: frames one after another on the same pool of one client and of
// seven, whose counts and levels must be the per-pixel form's on one.
// Codes of every value in every component, then codes with a few other
// values (off a code, -0, no number, past 1) in a few rows, then codes
// again and other codes, so that each frame empties what the frame before
// it counted.
TEST(HistogramVector, FloatCodesOnOneAndSevenClients) {
  struct Frame {
    const char* what;
    uint32_t seed;
    int others;  // the rows, of every sixth, with values other than codes
  };
  const Frame frames[] = {{"codes", 1, 0}, {"codes and others", 2, 1}, {"codes again", 1, 0}, {"other codes", 3, 0}};
  const float others[] = {-0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f + 1e-7f, 0.5001f};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {37, 1920}) {
      const int h = 28, n = KT_CModels::components(model);
      // One plug-in and pool a form and a number of clients, kept over the
      // frames; the per-pixel form on one client first.
      struct Pool {
        std::unique_ptr<HistogramMain> plugin;
        std::unique_ptr<HistogramEngine> engine;
        int form, clients;
      };
      std::vector<Pool> pools;
      pools.push_back({nullptr, nullptr, 0, 1});
      for (int v : vector_forms_to_test())
        if (v)
          for (int clients : {1, 7}) pools.push_back({nullptr, nullptr, v, clients});
      VFrame shape(w, h, model);
      for (Pool& pool : pools) {
        pool.plugin = std::make_unique<HistogramMain>(nullptr);
        HistogramMain& plugin = *pool.plugin;
        plugin.vector_paths = pool.form;
        plugin.config.low_input[HISTOGRAM_VALUE] = 0.1f;
        plugin.config.high_input[HISTOGRAM_VALUE] = 0.9f;
        plugin.config.gamma[HISTOGRAM_VALUE] = 1.2f;
        plugin.config.gamma[1] = 0.7f;
        plugin.input = &shape;
        plugin.tabulate_curve(plugin.preview_lookup, 0, HISTOGRAM_TABLE);
        plugin.tabulate_curve(plugin.lookup, 1, -1);
        pool.engine = std::make_unique<HistogramEngine>(&plugin, pool.clients, pool.clients);
      }
      for (const Frame& frame : frames) {
        VFrame input(w, h, model);
        for (int y = 0; y < h; y++) {
          float* row = (float*)input.get_row(y);
          for (int x = 0; x < w; x++)
            for (int c = 0; c < n; c++)
              row[x * n + c] = (float)((x * (2 * c + 1) + 37 * y + 11 * c + 53 * (int)frame.seed) % 256) / 255.0f;
          if (frame.others && y % 6 == 5) row[(y * 7) % (w * n)] = others[y / 6 % 4];
        }
        std::vector<std::unique_ptr<VFrame>> outs;
        for (Pool& pool : pools) {
          outs.push_back(std::make_unique<VFrame>(w, h, model));
          outs.back()->copy_from(&input);
          pool.engine->process_packages(3, outs.back().get(), 1);
          pool.engine->process_packages(2, outs.back().get(), 1);
        }
        for (size_t i = 1; i < pools.size(); i++) {
          const std::string what = std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + ", " +
                                   frame.what + ", form " + std::to_string(pools[i].form) + ", " +
                                   std::to_string(pools[i].clients) + " clients";
          EXPECT_TRUE(outs[i]->equals(outs[0].get())) << what;
          for (int c = 0; c < HISTOGRAM_MODES; c++)
            EXPECT_TRUE(bins_equal(pools[i].plugin->accum[c], pools[0].plugin->accum[c])) << what << ", histogram " << c;
        }
      }
    }
}

}  // namespace

namespace {

// Float frames of 8-bit codes whose eight pixels of a step lie near each
// other, as in pictures: the levels of a step whose codes lie within
// sixteen of the least are looked up among those sixteen, the others
// gathered.  Steps from every code on, each component with steps of codes
// spread over up to 15 and over 16 past the least (the two ways), at the
// top end of the codes too, and with a lane off its codes.
TEST(HistogramVector, FloatCodesNearEachOther) {
  for (const Setting& setting : {kSettings[0], kSettings[1]})
    for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      Both both(setting);
      const int n = KT_CModels::components(model), w = 8 * 256 + 5, h = 3;
      VFrame input(w, h, model);
      for (int y = 0; y < h; y++) {
        float* row = (float*)input.get_row(y);
        for (int x = 0; x < w; x++) {
          const int step = x / 8, lane = x % 8;
          const int spread[3] = {lane * 2 + y, (lane * 15 / 7 + y) % 17, (lane * 5 + 3 * y) % 16};
          for (int c = 0; c < 3; c++) row[x * n + c] = (float)std::min(255, (step + 40 * c) % 256 + spread[c]) / 255.0f;
          if (n == 4) row[x * n + 3] = (float)lane / 7.0f;
        }
        if (y == 2) row[8 * 100 * n + 1] = 0.5001f;
      }
      both.expect_same(input, std::string(setting.name) + ", " + KT_CModels::name(model));
    }
}

}  // namespace

namespace {

// 8-bit YUV through the memo keeps the places in the pair counts of the
// pixels it holds, which follow the preview levels: frames counted and
// levelled again and again on one pool with the levels' tables kept and
// the preview levels made anew between them (the memo stays, its places
// must not), against the per-pixel form under the same tables.
TEST(HistogramVector, EightBitYuvMemoUnderNewPreviewLevels) {
  if (!avx2_usable()) GTEST_SKIP() << "the memo's form takes AVX2";
  for (int model : {BC_YUV888, BC_YUVA8888}) {
    const int w = 203, h = 24;
    VFrame input(w, h, model);
    fill_noise(&input, (uint32_t)(11 + model));
    // A few colours again and again, so that the memo finds them.
    const int bytes = KT_CModels::calculate_pixelsize(model);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) memcpy(input.get_row(y) + x * bytes, input.get_row(0) + (x % 29) * bytes, 3);
    struct Form {
      std::unique_ptr<HistogramMain> plugin;
      std::unique_ptr<HistogramEngine> engine;
    } forms[2];
    for (int v = 0; v < 2; v++) {
      forms[v].plugin = std::make_unique<HistogramMain>(nullptr);
      HistogramMain& plugin = *forms[v].plugin;
      plugin.vector_paths = v ? 2 : 0;
      plugin.config.gamma[HISTOGRAM_VALUE] = 1.3f;
      plugin.input = &input;
      plugin.tabulate_curve(plugin.preview_lookup, 0, HISTOGRAM_TABLE);
      plugin.tabulate_curve(plugin.lookup, 1, -1);
      forms[v].engine = std::make_unique<HistogramEngine>(&plugin, 1, 1);
    }
    // The preview levels of each turn: the value's gamma, then red's and
    // blue's own curves, then one for all three.
    const float gammas[][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0.6f, 1, 1.8f}, {0.6f, 1, 1.8f}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}};
    for (int turn = 0; turn < (int)(sizeof(gammas) / sizeof(gammas[0])); turn++) {
      VFrame outs[2] = {VFrame(w, h, model), VFrame(w, h, model)};
      for (int v = 0; v < 2; v++) {
        HistogramMain& plugin = *forms[v].plugin;
        // The preview levels alone made again where they change: the
        // tables of the levels stay.
        if (turn && memcmp(gammas[turn], gammas[turn - 1], sizeof(gammas[turn]))) {
          for (int c = 0; c < 3; c++) plugin.config.gamma[c] = gammas[turn][c];
          plugin.tabulate_curve(plugin.preview_lookup, 0, HISTOGRAM_TABLE);
        }
        outs[v].copy_from(&input);
        forms[v].engine->process_packages(3, &outs[v], 1);
        forms[v].engine->process_packages(2, &outs[v], 1);
      }
      const std::string what = std::string(KT_CModels::name(model)) + ", turn " + std::to_string(turn);
      EXPECT_TRUE(outs[1].equals(&outs[0])) << what;
      for (int c = 0; c < HISTOGRAM_MODES; c++)
        EXPECT_TRUE(bins_equal(forms[1].plugin->accum[c], forms[0].plugin->accum[c])) << what << ", histogram " << c;
    }
  }
}

}  // namespace
