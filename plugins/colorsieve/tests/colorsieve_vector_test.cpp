// The strip kernel's sixteen-pixel forms against its per-pixel forms: the
// output frames and every histogram of the set, over every pair of 8-bit
// components and over random and far float values, at widths around the
// vector width and the strip width, for several settings, with the window
// open (histograms counted) and closed.  Every value bit for bit, save the
// sign and payload of a no-number (see same_floats).
#include "colorsieve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"
#include "yuvvector512.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Setting {
  const char* name;
  const char* attributes;
  bool mark;
};

const Setting kSettings[] = {
    {"defaults", "", false},
    {"every stage",
     "HUE_LO=\"300\" HUE_HI=\"420\" HUE_OVERLAP=\"20\" SATURATION_LO=\"10\" SATURATION_HI=\"90\" "
     "VALUE_LO=\"5\" VALUE_HI=\"95\" HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"-40\" "
     "SATURATION_ADJUST_ACTIVE=\"1\" SATURATION_ADJUST_GAMMA=\"1.5\" SATURATION_ADJUST_HI=\"120\" "
     "VALUE_ADJUST_ACTIVE=\"1\" VALUE_ADJUST_GAMMA=\"0.8\" VALUE_ADJUST_HI=\"90\" "
     "RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"1.2\" GREEN_ADJUST_ACTIVE=\"1\" GREEN_ADJUST_LO=\"5\" "
     "BLUE_ADJUST_ACTIVE=\"1\" BLUE_ADJUST_HI=\"90\" OPACITY_ADJUST_ACTIVE=\"1\" OPACITY_ADJUST=\"80\"",
     false},
    {"hue band, value curve over 1",
     "HUE_LO=\"40\" HUE_HI=\"190\" HUE_OVERLAP=\"50\" VALUE_ADJUST_ACTIVE=\"1\" VALUE_ADJUST_GAMMA=\"1.4\" "
     "VALUE_ADJUST_LO=\"10\" VALUE_ADJUST_HI=\"80\"",
     false},
    {"inverted saturation band at half opacity",
     "SATURATION_LO=\"30\" SATURATION_HI=\"70\" INVERT_SELECTION=\"1\" RED_ADJUST_ACTIVE=\"1\" "
     "RED_ADJUST_HI=\"60\" OPACITY_ADJUST_ACTIVE=\"1\" OPACITY_ADJUST=\"50\"",
     false},
    {"whole frame at 30% opacity",
     "HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"100\" OPACITY_ADJUST_ACTIVE=\"1\" OPACITY_ADJUST=\"30\"", false},
    {"mask in union, alpha adjusted",
     "VALUE_LO=\"20\" VALUE_HI=\"60\" USE_MASK=\"1\" CAPTURE_MASK=\"0\" OP=\"1\" ALPHA_ADJUST_ACTIVE=\"1\" "
     "ALPHA_ADJUST=\"70\" GREEN_ADJUST_ACTIVE=\"1\" GREEN_ADJUST_GAMMA=\"0.7\"",
     false},
    {"captured mask", "HUE_LO=\"100\" HUE_HI=\"250\" USE_MASK=\"1\" CAPTURE_MASK=\"1\"", false},
    {"fill and feather",
     "HUE_LO=\"300\" HUE_HI=\"420\" HUE_OVERLAP=\"20\" RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"1.2\" "
     "FILL_ACTIVE=\"1\" FILL_LO=\"-2\" FILL_MID=\"0\" FILL_HI=\"2\" FILL_FEATHER=\"3\"",
     false},
    {"mark", "HUE_LO=\"60\" HUE_HI=\"180\" BLUE_ADJUST_ACTIVE=\"1\" BLUE_ADJUST_LO=\"20\"", true},
};

const float kFar[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-40f, 1e-30f, 1e30f, -1e30f, 3.4e38f, 4.5f, -2.0f,
                      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(), 1.5f, -0.05f};
constexpr int kFarCount = sizeof(kFar) / sizeof(kFar[0]);

// The pixels of source in raster order laid out count at a time into rows of
// width w (the last row made up from the start again).
std::unique_ptr<VFrame> reshaped(const VFrame& source, int w, long count) {
  const int bpp = KT_CModels::calculate_pixelsize(source.get_color_model());
  const long rows = (count + w - 1) / w;
  auto frame = std::make_unique<VFrame>(w, (int)rows, source.get_color_model());
  const long total = (long)source.get_w() * source.get_h();
  for (long k = 0; k < rows * w; k++) {
    const long from = k % std::min(count, total);
    memcpy(frame->get_row((int)(k / w)) + (k % w) * bpp,
           source.get_row((int)(from / source.get_w())) + (from % source.get_w()) * bpp, bpp);
  }
  return frame;
}

// An instance on one thread (so that every histogram bin takes its
// additions in one order) with a setting, its sixteen-pixel forms on or off,
// kept for many frames.
class Instance {
 public:
  Instance(const Setting& setting, bool window, int use_vector) {
    host.set_processors(0);
    client = static_cast<ColorsieveMain*>(host.create(new_plugin));
    client->use_vector = use_vector;
    // The kernel's own forms, also under settings that leave the frame as
    // it was read (which the engine otherwise skips; tested below).
    client->skip_unchanged = 0;
    std::string text = std::string("<COLORSIEVE ") + setting.attributes + "></COLORSIEVE>\n";
    if (setting.mark) text += "<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n";
    host.add_keyframe(0, text.c_str());
    if (window) host.open_window();
  }
  std::unique_ptr<VFrame> render(const VFrame& input) {
    host.set_input(&input);
    auto frame = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
    EXPECT_EQ(host.process(frame.get(), 0), 0);
    return frame;
  }
  TestHost host;
  ColorsieveMain* client = nullptr;
};

// Whether count floats at a and b hold the same bits, or both no number.
// An operation on two no-numbers gives one of them, the first operand's:
// which one is first the compiler chooses, for the per-pixel form as well
// (its optimised and debugging builds differ there), so the sign and
// payload of such a no-number are not the form's own.
bool same_floats(const void* a, const void* b, size_t count) {
  const float* x = (const float*)a;
  const float* y = (const float*)b;
  for (size_t k = 0; k < count; k++)
    if (memcmp(x + k, y + k, sizeof(float)) != 0 && !(x[k] != x[k] && y[k] != y[k])) return false;
  return true;
}

// Rows compared over their pixels only (not the padding at their ends).
bool same_pixels(const VFrame& a, const VFrame& b) {
  const size_t bytes = (size_t)a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  const bool is_float = KT_CModels::is_float(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++) {
    if (memcmp(a.get_row(y), b.get_row(y), bytes) == 0) continue;
    if (!is_float || !same_floats(a.get_row(y), b.get_row(y), bytes / sizeof(float))) return false;
  }
  return true;
}

const char* first_histogram_difference(const ColorsieveHistograms& a, const ColorsieveHistograms& b) {
  struct Member {
    const char* name;
    size_t offset, size;
  };
#define MEMBER(m) {#m, offsetof(ColorsieveHistograms, m), sizeof(ColorsieveHistograms::m)}
  static const Member members[] = {
      MEMBER(red_histogram),  MEMBER(green_histogram),      MEMBER(blue_histogram),
      MEMBER(hue_histogram),  MEMBER(selection_total),      MEMBER(hue_weight_total),
      MEMBER(saturation_histogram), MEMBER(value_histogram), MEMBER(hue_red),
      MEMBER(hue_green),      MEMBER(hue_blue),             MEMBER(saturation_red),
      MEMBER(saturation_green), MEMBER(saturation_blue),    MEMBER(value_red),
      MEMBER(value_green),    MEMBER(value_blue),
  };
#undef MEMBER
  for (const Member& m : members)
    if (!same_floats((const char*)&a + m.offset, (const char*)&b + m.offset, m.size / sizeof(float))) return m.name;
  return nullptr;
}

// Every setting, window closed and open, on each of the frames.
void compare(const std::vector<std::unique_ptr<VFrame>>& inputs, const std::vector<std::string>& names) {
  for (const Setting& setting : kSettings)
    for (bool window : {false, true}) {
      Instance plain(setting, window, 0), wide(setting, window, 1);
      for (size_t k = 0; k < inputs.size(); k++) {
        const std::string where = names[k] + ", " + setting.name + (window ? ", window open" : ", window closed");
        const auto a = plain.render(*inputs[k]);
        const auto b = wide.render(*inputs[k]);
        EXPECT_TRUE(same_pixels(*a, *b)) << where;
        const char* differs = first_histogram_difference(plain.client->histograms, wide.client->histograms);
        EXPECT_EQ(differs, nullptr) << where << ": " << differs;
      }
    }
}

// Widths about the sixteen-pixel step and the strip of 256.
const int kWidths[] = {1, 15, 16, 17, 33, 255, 256, 257, 271, 273};

TEST(ColorsieveVector, EveryPairOfEightBitComponents) {
  // The kernel's only vector form is the 512-bit one: elsewhere both
  // instances would run the per-pixel form.
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no 512-bit forms here";
  std::vector<std::unique_ptr<VFrame>> inputs;
  std::vector<std::string> names;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
    VFrame pairs(256, 512, model);
    fill_every_pair(&pairs);
    for (int w : kWidths) {
      // Narrow frames take a part of the pairs; from 255 on every pair.
      const long count = w < 255 ? 4096 + w : 256L * 512;
      inputs.push_back(reshaped(pairs, w, count));
      names.push_back(std::string(KT_CModels::name(model)) + " width " + std::to_string(w));
    }
  }
  compare(inputs, names);
}

TEST(ColorsieveVector, RandomAndFarFloats) {
  // The kernel's only vector form is the 512-bit one: elsewhere both
  // instances would run the per-pixel form.
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no 512-bit forms here";
  std::vector<std::unique_ptr<VFrame>> inputs;
  std::vector<std::string> names;
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : kWidths)
      for (bool far : {true, false}) {
        const int h = std::max(2, 6000 / w);
        inputs.push_back(std::make_unique<VFrame>(w, h, model));
        if (far) fill_noise(inputs.back().get(), (uint32_t)(w * 7 + model), kFar, kFarCount, 5);
        else fill_noise(inputs.back().get(), (uint32_t)(w * 11 + model));
        names.push_back(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) +
                        (far ? ", far values" : ", noise"));
      }
  compare(inputs, names);
}

// Settings under which the frame comes back as it was read, so that the
// engine skips the pixel work with the window closed, and settings next to
// them that change pixels or alpha.
struct SkipCase {
  const char* name;
  const char* attributes;
  bool skipped;  // whether the frame comes back as read with the window closed
};

const SkipCase kSkipCases[] = {
    {"defaults", "", true},
    {"full opacity named", "OPACITY_ADJUST_ACTIVE=\"1\" OPACITY_ADJUST=\"100\"", true},
    {"not active, curves and a band",
     "ACTIVE=\"0\" HUE_LO=\"40\" HUE_HI=\"190\" RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"1.5\"", true},
    {"no opacity, curves", "RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"1.5\" OPACITY_ADJUST_ACTIVE=\"1\" "
     "OPACITY_ADJUST=\"0\"", true},
    {"whole selection inverted, curves",
     "INVERT_SELECTION=\"1\" HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"50\" GREEN_ADJUST_ACTIVE=\"1\" "
     "GREEN_ADJUST_LO=\"20\"", true},
    {"ranges switched off", "HUE_ACTIVE=\"0\" HUE_LO=\"40\" HUE_HI=\"90\" SATURATION_ACTIVE=\"0\" "
     "SATURATION_LO=\"50\"", true},
    {"curves in their identity", "RED_ADJUST_ACTIVE=\"1\" VALUE_ADJUST_ACTIVE=\"1\" "
     "SATURATION_ADJUST_ACTIVE=\"1\" HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"0\"", true},
    {"fill asked, no band", "FILL_ACTIVE=\"1\" FILL_LO=\"-3\" FILL_HI=\"3\"", true},
    {"mask (alpha captured)", "USE_MASK=\"1\" CAPTURE_MASK=\"1\"", false},
    {"mask, not active", "ACTIVE=\"0\" USE_MASK=\"1\" CAPTURE_MASK=\"1\"", false},
    {"mask (alpha scaled)", "USE_MASK=\"1\" CAPTURE_MASK=\"0\" ALPHA_ADJUST_ACTIVE=\"1\" "
     "ALPHA_ADJUST=\"60\"", false},
    {"half opacity, hue turned", "HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"30\" OPACITY_ADJUST_ACTIVE=\"1\" "
     "OPACITY_ADJUST=\"50\"", false},
    {"red curve", "RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"1.5\"", false},
    {"value curve", "VALUE_ADJUST_ACTIVE=\"1\" VALUE_ADJUST_HI=\"80\"", false},
    {"saturation curve", "SATURATION_ADJUST_ACTIVE=\"1\" SATURATION_ADJUST_GAMMA=\"2\"", false},
    {"band, no adjustment", "HUE_LO=\"40\" HUE_HI=\"190\"", false},
    {"inverted band", "INVERT_SELECTION=\"1\" VALUE_LO=\"20\" VALUE_HI=\"70\"", false},
};

bool is_unchanged(const VFrame& input, const VFrame& output) {
  const size_t bytes = (size_t)input.get_w() * KT_CModels::calculate_pixelsize(input.get_color_model());
  for (int y = 0; y < input.get_h(); y++)
    if (memcmp(input.get_row(y), output.get_row(y), bytes) != 0) return false;
  return true;
}

// A frame of every YUV triple (or every pair of 8-bit components), and
// floats of noise and far values, in every model.
std::vector<std::unique_ptr<VFrame>> skip_inputs(bool every_triple) {
  std::vector<std::unique_ptr<VFrame>> inputs;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
    if (every_triple && KT_CModels::is_yuv(model)) {
      auto frame = std::make_unique<VFrame>(4096, 4096, model);
      const int n = KT_CModels::components(model);
      for (int y = 0; y < 4096; y++) {
        unsigned char* p = frame->get_row(y);
        for (int x = 0; x < 4096; x++, p += n) {
          const long k = (long)y * 4096 + x;
          p[0] = (unsigned char)k, p[1] = (unsigned char)(k >> 8), p[2] = (unsigned char)(k >> 16);
          if (n == 4) p[3] = (unsigned char)(k * 7);
        }
      }
      inputs.push_back(std::move(frame));
    } else {
      inputs.push_back(std::make_unique<VFrame>(257, 512, model));
      fill_every_pair(inputs.back().get());
    }
  }
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    inputs.push_back(std::make_unique<VFrame>(273, 40, model));
    fill_noise(inputs.back().get(), (uint32_t)model, kFar, kFarCount, 3);
  }
  return inputs;
}

// The kernel itself gives every value back under the defaults (every YUV
// triple and every pair of 8-bit components, floats bit for bit, no-numbers
// and signed zeros too), in both its forms; and with the skip each case's
// frame and histograms are the kernel's, window open and closed.
TEST(ColorsievePassThrough, SkippedFramesAreTheKernelsOwn) {
  for (int v : {0, 1}) {
    if (v == 1 && !yuv_vector512_usable()) break;  // the same per-pixel form again
    Instance kernel({"defaults", "", false}, false, v);
    for (const auto& input : skip_inputs(true))
      EXPECT_TRUE(is_unchanged(*input, *kernel.render(*input)))
          << KT_CModels::name(input->get_color_model()) << ", use_vector " << v;
  }
  const auto inputs = skip_inputs(false);
  for (const SkipCase& c : kSkipCases)
    for (bool window : {false, true}) {
      Instance kernel({c.name, c.attributes, false}, window, 1), skipping({c.name, c.attributes, false}, window, 1);
      skipping.client->skip_unchanged = 1;
      for (const auto& input : inputs) {
        const std::string where = std::string(c.name) + ", " + KT_CModels::name(input->get_color_model()) +
                                  (window ? ", window open" : ", window closed");
        const auto a = kernel.render(*input);
        const auto b = skipping.render(*input);
        EXPECT_TRUE(is_unchanged(*a, *b)) << where;
        const char* differs = first_histogram_difference(kernel.client->histograms, skipping.client->histograms);
        EXPECT_EQ(differs, nullptr) << where << ": " << differs;
        if (c.skipped && !window) {
          EXPECT_TRUE(is_unchanged(*input, *a)) << where;
        }
      }
    }
}

// The fill's sixteen-value row forms (grow, shrink, the vertical steps and
// the feather) against the per-value ones, bit for bit: planes of values
// with many ties, signed zeros and a few no-numbers, every width from 1 to
// 40 and some wider, each pattern letter alone and mixed, with feathering.
TEST(ColorsieveVector, FillRowsAtEveryNarrowWidth) {
  std::mt19937 random(5);
  const float kValues[] = {0.0f, -0.0f, 0.25f, 0.5f, 1.0f, 0.75f, 1e-30f, 0.1f};
  const char* const kPatterns[] = {"H", "h", "V", "v", "HVHV", "hvhvhvhv", "HhVvHv"};
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  for (int w : {47, 48, 49, 255, 256, 257}) widths.push_back(w);
  for (int w : widths) {
    const int h = 6;
    std::vector<float> plane((size_t)w * h);
    for (float& v : plane) {
      const unsigned pick = random() % 40;
      v = pick < 8 ? kValues[pick] : pick == 39 ? std::numeric_limits<float>::quiet_NaN()
                                                : (random() % 1001) / 1000.0f;
    }
    for (const char* pattern : kPatterns) {
      std::vector<float> src[2] = {plane, plane}, dst[2];
      float* result[2];
      for (int v = 0; v < 2; v++) {
        dst[v].assign(plane.size(), -1.0f);
        result[v] = fill_one(src[v].data(), dst[v].data(), w, h, nullptr, pattern, (int)strlen(pattern), v);
      }
      EXPECT_EQ(result[0] == src[0].data(), result[1] == src[1].data());
      EXPECT_TRUE(same_floats(src[0].data(), src[1].data(), plane.size())) << pattern << " width " << w;
      EXPECT_TRUE(same_floats(dst[0].data(), dst[1].data(), plane.size())) << pattern << " width " << w;
    }
    // fill_selection with feathering, in the window's way (no engine).
    TestHost host;
    auto* client = static_cast<ColorsieveMain*>(host.create(new_plugin));
    client->config.fill_active = 1;
    client->config.fill_lo = -1, client->config.fill_mid = 1, client->config.fill_hi = 3;
    client->config.fill_feather = 4;
    client->update_lookups(1);
    std::vector<float> sel[2] = {plane, plane}, scratch[2] = {plane, plane};
    const float* out[2];
    for (int v = 0; v < 2; v++) {
      client->use_vector = v;
      out[v] = client->fill_selection(sel[v].data(), scratch[v].data(), w, h, nullptr);
    }
    const size_t at = out[0] == sel[0].data() ? 0 : 1;
    EXPECT_EQ(out[1], at == 0 ? sel[1].data() : scratch[1].data());
    EXPECT_TRUE(same_floats(out[0], out[1], plane.size())) << "feathered, width " << w;
  }
}

}  // namespace
