// The frame call's vector and table forms against its per-pixel forms:
// outputs, histograms, distributions and tables, every 8-bit value, random
// and far float values, widths around the vector widths, several settings.
#include "tonespread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Setting {
  const char* name;
  const char* keyframe;
};

const Setting kSettings[] = {
    {"defaults", "<TONESPREAD></TONESPREAD>"},
    {"half gain, blend 0.3", "<TONESPREAD GAIN=\"0.5\" BLEND=\"0.3\"></TONESPREAD>"},
    {"split", "<TONESPREAD SPLIT=\"1\" BLEND=\"0.8\"></TONESPREAD>"},
};

const float kFar[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-40f, 1e30f, -1e30f, 3.4e38f, 800.0f, -800.0f,
                      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(), 1.5f, -0.05f, 2000.0f};
constexpr int kFarCount = sizeof(kFar) / sizeof(kFar[0]);

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Result {
  std::unique_ptr<VFrame> frame;
  std::vector<int> hist, lut;
  std::vector<float> cdf;
};

class Spread {
 public:
  Spread(const Setting& setting, int vector, int processors = 1) {
    host.set_processors(processors);
    plugin = static_cast<TonespreadMain*>(host.create(new_plugin));
    host.add_keyframe(0, setting.keyframe);
    plugin->vector_paths = vector;
  }
  TonespreadMain* client() const { return plugin; }
  Result run(const VFrame& input) {
    host.set_input(&input);
    Result result;
    result.frame = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
    EXPECT_EQ(host.process(result.frame.get(), 0), 0);
    result.hist.assign(plugin->hist, plugin->hist + plugin->hist_size);
    result.lut.assign(plugin->lut, plugin->lut + plugin->lut_size);
    result.cdf.assign(plugin->cdf, plugin->cdf + plugin->hist_size + 1);
    return result;
  }

 private:
  TestHost host;
  TonespreadMain* plugin = nullptr;
};

// The per-pixel forms against the widest forms the processor runs and,
// where those are the 512-bit ones, against the forms without AVX-512 (the
// 256-bit forms where the processor has AVX2).
struct Both {
  Spread scalar, vector, narrow;
  const Setting& setting;
  explicit Both(const Setting& s) : scalar(s, 0), vector(s, 1), narrow(s, 2), setting(s) {}
  void expect_same(const VFrame& input, const std::string& what) {
    const Result a = scalar.run(input);
    // Without the 512-bit forms the widest forms are those without AVX-512:
    // they run once.
    std::vector<Spread*> forms;
    for (int v : vector_forms_to_test())
      if (v) forms.push_back(v == 1 ? &vector : &narrow);
    for (Spread* spread : forms) {
      const Result b = spread->run(input);
      const std::string form = what + (spread == &vector ? ", widest forms" : ", forms without AVX-512");
      EXPECT_TRUE(b.frame->equals(a.frame.get())) << setting.name << ", " << form;
      EXPECT_TRUE(b.hist == a.hist) << setting.name << ", " << form << ", histogram";
      EXPECT_TRUE(b.lut == a.lut) << setting.name << ", " << form << ", table";
      EXPECT_TRUE(same_bits(b.cdf, a.cdf)) << setting.name << ", " << form << ", distribution";
    }
  }
};

const int kModels[] = {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT};

TEST(TonespreadVector, WidthsAroundTheVectorWidths) {
  for (const Setting& setting : kSettings) {
    Both both(setting);
    std::vector<int> widths;
    for (int w = 1; w <= 40; w++) widths.push_back(w);
    for (int w : {47, 48, 49, 63, 64, 65, 1920}) widths.push_back(w);
    for (int model : kModels)
      for (int w : widths) {
        VFrame input(w, 3, model);
        fill_noise(&input, (uint32_t)(w * 31 + model), kFar, kFarCount, 8);
        both.expect_same(input, std::string(KT_CModels::name(model)) + " width " + std::to_string(w));
      }
  }
}

// Every 8-bit value of each component, and for YUV every pair of Y with U
// and of Y with V (R, G and B of the 16-bit route depend on those).
TEST(TonespreadVector, EveryEightBitValue) {
  for (const Setting& setting : kSettings)
    for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
      Both both(setting);
      VFrame input(256, 512, model);
      fill_every_pair(&input);
      both.expect_same(input, KT_CModels::name(model));
    }
}

// 8-bit YUV's G depends on the pair of U and V, and every component is held
// at 0 and 65535 near the ends of Y: every pair of U and V at the darkest,
// the brightest and a few other Y, the fourth component of YUVA random.
TEST(TonespreadVector, EveryChromaPairAtSeveralLumas) {
  const int lumas[] = {0, 1, 128, 254, 255};
  for (int model : {BC_YUV888, BC_YUVA8888}) {
    const int n = KT_CModels::components(model);
    VFrame input(256, 256 * 5, model);
    fill_noise(&input, 23);
    for (int y = 0; y < input.get_h(); y++) {
      uint8_t* row = input.get_row(y);
      for (int x = 0; x < 256; x++) {
        row[x * n] = (uint8_t)lumas[y / 256];
        row[x * n + 1] = (uint8_t)x;
        row[x * n + 2] = (uint8_t)y;
      }
    }
    Both(kSettings[0]).expect_same(input, KT_CModels::name(model));
  }
}

TEST(TonespreadVector, RunsOfEqualPixelsAndRandomValues) {
  for (const Setting& setting : {kSettings[0], kSettings[1]}) {
    for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      VFrame input(640, 48, model);
      fill_noise(&input, 99);
      // Runs of equal pixels of every length up to 40 (alpha differing
      // within them), and a row of one.
      const int bytes = KT_CModels::calculate_pixelsize(model);
      const size_t colour = (size_t)(bytes / KT_CModels::components(model) * 3);
      for (int y = 0; y < 8; y++) {
        uint8_t* row = input.get_row(y);
        for (int x = 0, run = 1 + y; x < 640; x += run, run = run % 40 + 1)
          for (int k = 1; k < run && x + k < 640; k++) memcpy(row + (x + k) * bytes, row + x * bytes, colour);
      }
      memset(input.get_row(9), 0, (size_t)640 * bytes);
      Both(setting).expect_same(input, KT_CModels::name(model));
    }
  }
}

// Runs of equal pixels longer than a step, each followed by a stretch of
// noise, whose first step has many bins that start runs: the long run is
// counted before that step's bins, at every place a run can start in a step.
TEST(TonespreadVector, LongRunsBeforeStepsOfManyBins) {
  const int runs[] = {17, 20, 31, 32, 33, 47, 64, 100};
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    VFrame input(400, 16 * 8, model);
    fill_noise(&input, 17 + model);
    const int bytes = KT_CModels::calculate_pixelsize(model);
    const size_t colour = (size_t)(bytes / KT_CModels::components(model) * 3);
    for (int y = 0; y < input.get_h(); y++) {
      uint8_t* row = input.get_row(y);
      const int run = runs[y / 16];
      for (int x = y % 16; x + run <= input.get_w(); x += run + 40)
        for (int k = 1; k < run; k++) memcpy(row + (x + k) * bytes, row + x * bytes, colour);
    }
    Both(kSettings[0]).expect_same(input, KT_CModels::name(model));
  }
}

// One processor and twelve: the pool's clients count rows apart and their
// counts are added up a stretch of bins each, which must give the same
// histogram, table and picture as one client's.
TEST(TonespreadVector, ManyClientsAgreeWithOne) {
  for (int model : kModels) {
    VFrame input(203, 97, model);
    fill_noise(&input, 5 + model);
    Spread one(kSettings[0], 1, 1), many(kSettings[0], 1, 12);
    const Result a = one.run(input), b = many.run(input);
    EXPECT_TRUE(b.frame->equals(a.frame.get())) << KT_CModels::name(model);
    EXPECT_TRUE(b.hist == a.hist) << KT_CModels::name(model);
    EXPECT_TRUE(b.lut == a.lut) << KT_CModels::name(model);
    EXPECT_TRUE(same_bits(b.cdf, a.cdf)) << KT_CModels::name(model);
    // A second frame: every client's counts are this frame's alone.
    const Result c = many.run(input);
    EXPECT_TRUE(c.hist == a.hist) << KT_CModels::name(model);
  }
}

// Each client of the counting pass empties and adds up only the blocks of bins it
// counted into: on many clients, frames whose bands of rows hold a few colours that move
// to other bands and other bins from frame to frame (so that a client's blocks of one
// frame are not those of the next), with noise and a still frame between, give what one
// client of a new instance gives each frame, with the vector forms and without.
TEST(TonespreadVector, ClientsForgetTheBinsOfFramesBefore) {
  for (int model : kModels)
    for (int vector : {1, 2, 0}) {
      const int w = 203, h = 97, bytes = KT_CModels::calculate_pixelsize(model);
      VFrame colours(12, 1, model);
      fill_noise(&colours, (uint32_t)(3 + model));
      Spread many(kSettings[1], vector, 12);
      for (int f = 0; f < 7; f++) {
        VFrame input(w, h, model);
        if (f == 3) {
          fill_noise(&input, (uint32_t)(17 + model));
        } else {
          const int shift = f == 4 ? 2 : f;
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
              const int band = y * 8 / h, colour = (band * 5 + shift * 7 + (x > w / 2 ? 1 : 0)) % 12;
              memcpy(input.get_row(y) + x * bytes, colours.get_row(0) + colour * bytes, bytes);
            }
        }
        Spread fresh(kSettings[1], vector, 1);
        const Result a = fresh.run(input), b = many.run(input);
        const std::string what = std::string(KT_CModels::name(model)) + (vector ? "" : ", per-pixel forms") +
                                 ", frame " + std::to_string(f);
        EXPECT_TRUE(b.hist == a.hist) << what;
        EXPECT_TRUE(same_bits(b.cdf, a.cdf)) << what;
        EXPECT_TRUE(b.lut == a.lut) << what;
        EXPECT_TRUE(b.frame->equals(a.frame.get())) << what;
      }
    }
}

// Rows made of sixteen-pixel steps that repeat, where the float apply lets a
// step (of RGBA, a register of four pixels) that repeats the one before take
// its results: equal steps, a step back to the one before the last, a step
// like the one before but for one component of one pixel (each place and
// component in turn over the rows), then a remainder.
TEST(TonespreadVector, StepsThatRepeatTheStepBefore) {
  for (int model : {BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model), bytes = KT_CModels::calculate_pixelsize(model);
    const int size = bytes / n;
    const int w = 16 * 7 + 5, h = 16 * n;
    VFrame steps(16, 2, model);
    fill_noise(&steps, 41 + model);
    VFrame input(w, h, model);
    for (int y = 0; y < h; y++) {
      // Steps A A B A A' A' A and five pixels of A.
      uint8_t* row = input.get_row(y);
      const uint8_t *a = steps.get_row(0), *b = steps.get_row(1);
      const uint8_t* pattern[7] = {a, a, b, a, nullptr, nullptr, a};
      for (int k = 0; k < 7; k++) {
        uint8_t* step = row + (size_t)k * 16 * bytes;
        memcpy(step, pattern[k] ? pattern[k] : a, (size_t)16 * bytes);
        if (!pattern[k]) {
          uint8_t* component = step + (size_t)(y % 16) * bytes + (size_t)(y / 16) * size;
          if (size == 1) component[0] ^= 0x21;
          else {
            float f;
            memcpy(&f, component, sizeof f);
            f = f * 0.5f + 0.25f;
            memcpy(component, &f, sizeof f);
          }
        }
      }
      memcpy(row + (size_t)7 * 16 * bytes, a, (size_t)5 * bytes);
    }
    for (const Setting& setting : {kSettings[0], kSettings[1]}) Both(setting).expect_same(input, KT_CModels::name(model));
  }
}

// 8-bit YUV frames one after another, as a clip gives them: a still
// picture keeps its table, whose tables of pairs and whose bands' memos
// of results are then kept (the memos made on the second frame of a
// table and used from the third on); another picture, whose table
// differs, must give up both, and the first again take them anew.  Each
// frame against the per-pixel form.  Pictures of a few colours (the memo
// finds nearly every pixel), noise (it misses most), a picture of a few
// colours with other colours in its last rows, on one client and on many,
// at widths around a step, and split, whose rows end at every width.
TEST(TonespreadVector, StillAndChangingFramesOfEightBitYuv) {
  for (int model : {BC_YUV888, BC_YUVA8888})
    for (const Setting& setting : {kSettings[0], kSettings[2]})
      for (int processors : {1, 6})
        for (int w : {5, 17, 61, 64, 203}) {
          const int h = 120;
          VFrame few(w, h, model), noise(w, h, model), mixed(w, h, model);
          fill_noise(&noise, (uint32_t)(7 * w + model));
          VFrame colours(12, 1, model);
          fill_noise(&colours, (uint32_t)(11 + w));
          const int bytes = KT_CModels::calculate_pixelsize(model);
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
              memcpy(few.get_row(y) + x * bytes, colours.get_row(0) + ((x / 5 + y / 7) % 12) * bytes, bytes);
              // The same colours, but for noise in the last quarter of the
              // rows (other pixels than the memo holds).
              memcpy(mixed.get_row(y) + x * bytes, (y < 3 * h / 4 ? few.get_row(y) : noise.get_row(y)) + x * bytes,
                     bytes);
            }
          Spread scalar(setting, 0, processors), vector(setting, 1, processors), narrow(setting, 2, processors);
          const VFrame* order[] = {&few, &few, &few, &few, &noise, &noise, &noise, &few, &few, &mixed, &mixed,
                                   &mixed, &few};
          const char* names[] = {"few", "few", "few", "few", "noise", "noise", "noise", "few", "few", "mixed",
                                 "mixed", "mixed", "few"};
          for (int f = 0; f < 13; f++) {
            const Result a = scalar.run(*order[f]), b = vector.run(*order[f]), c = narrow.run(*order[f]);
            const std::string what = std::string(KT_CModels::name(model)) + ", " + setting.name + ", " +
                                     std::to_string(processors) + " processors, width " + std::to_string(w) +
                                     ", frame " + std::to_string(f) + " (" + names[f] + ")";
            EXPECT_TRUE(b.frame->equals(a.frame.get())) << what;
            EXPECT_TRUE(b.lut == a.lut) << what;
            EXPECT_TRUE(c.frame->equals(a.frame.get())) << what << ", forms without AVX-512";
            EXPECT_TRUE(c.lut == a.lut) << what << ", forms without AVX-512";
          }
        }
}


// The distribution, the ends of its middle, the line and the table as the
// steps of a frame reckon them one after another, a bin and an entry at a
// time, from the added-up counts the frame call leaves (whose extreme bins
// it has emptied, so their sum is the total).
struct Reckoned {
  std::vector<float> cdf;
  std::vector<int> lut;
  double slope = 0, intercept = 0;
};

Reckoned reckon(const std::vector<int>& hist, int lut_size, float blend, float gain) {
  const int n = (int)hist.size(), last = lut_size - 1;
  Reckoned r;
  r.cdf.assign(n + 1, 0);
  r.lut.assign(lut_size, 0);
  long long total = 0;
  for (int c : hist) total += c;
  long long sum = 0;
  for (int i = 0; i < n; i++) {
    sum += hist[i];
    r.cdf[i] = (float)sum / (float)total;
  }
  r.cdf[n] = 1;
  int j0 = 0;
  while (j0 < n && r.cdf[j0] < 0.02f) j0++;
  int e = n;
  while (e > j0 && r.cdf[e - 1] > 0.98f) e--;
  const int fit_n = e - j0, m = fit_n + 1;
  double mean = 0, s = 0;
  for (int k = 0; k <= fit_n; k++) {
    mean += r.cdf[j0 + k];
    s += (k - fit_n * 0.5) * r.cdf[j0 + k];
  }
  mean /= m;
  const long long t = (fit_n + 2) / 2;
  const double den = 2 * ((double)((t + 1) * t * (t - 1)) / 3 + t * (t - 1) * 0.5);
  r.slope = s / den;
  r.intercept = mean - r.slope * fit_n * 0.5 - r.slope * j0;
  if (m * r.slope + r.intercept < 1) r.slope = (r.slope * fit_n * 0.5 - mean + r.slope * j0 + 1) / m;
  if (r.intercept > 0) {
    r.slope = (r.slope * m + r.intercept) / m;
    r.intercept = 0;
  }
  const double scale = (double)(n - 1) / (double)last;
  for (int i = 0; i < lut_size; i++) {
    const double D = i * scale;
    const int k = std::min((int)D, n - 1);
    const float c = (float)(r.cdf[k + 1] * (k - D + 1) + r.cdf[k] * (D - k));
    const float l = (float)(D * r.slope + r.intercept);
    const float v = (float)(c * (double)blend + l * (1.0 - blend));
    const float out = v * (float)last * gain + (float)i * (1 - gain);
    r.lut[i] = std::isnan(out) || out < 0 ? 0 : (out > last ? last : (int)out);
  }
  return r;
}

// The pool makes the distribution and the table a stretch each, and the
// ends of the middle are found by halving: each against the step-by-step
// reckoning, on one client and many, on noise and on pictures of a few
// values whose distributions stand still across the ends (0.02 and 0.98)
// of the middle and across the stretches of the pool.
TEST(TonespreadVector, PoolAndHalvingAgreeWithTheStepByStepReckoning) {
  const struct {
    float blend, gain;
    const Setting setting;
  } settings[] = {{0.5f, 1.0f, kSettings[0]}, {0.3f, 0.5f, kSettings[1]}};
  for (const auto& c : settings)
    for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT})
      for (int picture = 0; picture < 3; picture++)
        for (int processors : {1, 5, 12}) {
          VFrame input(97, 61, model);
          fill_noise(&input, 3 + picture);
          const int bytes = KT_CModels::calculate_pixelsize(model);
          if (picture > 0) {
            // Pixels of three values of another noise frame: the first
            // columns one, then two stretches of one each (2 or 3 % of the
            // pixels in the first stretch).
            VFrame colours(3, 1, model);
            fill_noise(&colours, 40 + picture);
            const int split = picture == 1 ? 3 : 2;
            for (int y = 0; y < input.get_h(); y++) {
              uint8_t* row = input.get_row(y);
              for (int x = 0; x < input.get_w(); x++) {
                const int which = x < split ? 0 : (x < 50 ? 1 : 2);
                memcpy(row + x * bytes, colours.get_row(0) + which * bytes, bytes);
              }
              // A black pixel a row, in the bin left out.
              memset(row, 0, bytes);
              if (model == BC_YUV888) row[1] = row[2] = 128;
            }
          }
          Spread spread(c.setting, 1, processors);
          const Result got = spread.run(input);
          const Reckoned want = reckon(got.hist, (int)got.lut.size(), c.blend, c.gain);
          const std::string what = std::string(KT_CModels::name(model)) + ", picture " + std::to_string(picture) +
                                   ", " + std::to_string(processors) + " processors, " + c.setting.name;
          EXPECT_TRUE(same_bits(got.cdf, want.cdf)) << what;
          EXPECT_EQ(spread.client()->slope, want.slope) << what;
          EXPECT_EQ(spread.client()->intercept, want.intercept) << what;
          EXPECT_TRUE(got.lut == want.lut) << what;
        }
}

}  // namespace
