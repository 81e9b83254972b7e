/*
 * Tests the aging effect by predicting its random draws. A test puts a known state into
 * Glimwerk::fastrand_val, runs frames through a TestHost, and replays the same draws with Lcg to
 * work out the expected pixels, scratch slots and end state. The order and number of draws are
 * therefore part of what is checked: one draw more or less shifts everything after it.
 * reference_grain and reference_scratches are the slow forms that the vector paths must match byte
 * for byte. The generator state is shared by all plugins linked into this program, so it is set
 * again before a run whose draws matter.
 */
#include "aging.h"

#include "colormodels.h"
#include "glimwerk.h"
#include "saturate.h"
#include "testhost.h"
#include "toolkit.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// This factory is linked into the test program, so plugins made from it draw from the same
// Glimwerk::fastrand_val that the tests set and read.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Lcg {
  uint32_t s;
  // The value drawn is the new state itself, so s can be compared directly with fastrand_val after
  // a run. The product wraps modulo 2^32; from state 0 the first draw is 12345.
  uint32_t next() { return s = s * 1103515245u + 12345u; }
};

// The state whose next draw is r.
uint32_t state_before(uint32_t r) {
  const uint32_t a = 1103515245u;
  uint32_t inv = a;
  // Newton's iteration for the inverse of an odd number modulo 2^32. The square of an odd number
  // is 1 modulo 8, so a is its own inverse in the low 3 bits, and each step doubles the correct
  // bits: 6, 12, 24, then all 32.
  for (int i = 0; i < 5; i++) inv *= 2u - a * inv;
  // Undoes the increment, then the multiplication. An r below 12345 wraps, which is right in
  // arithmetic modulo 2^32.
  return (r - 12345u) * inv;
}

// Attributes that are not named keep the plugin's own defaults, so a test spells out just the
// settings it depends on.
std::string keyframe(const char* attributes) {
  return std::string("<AGING ") + attributes + "></AGING>\n";
}

// Each Fixture has its own host and plugin, so scratch slots and burst counters start fresh. The
// generator state is global and carries over from one Fixture to the next.
struct Fixture {
  TestHost host;
  AgingMain* plugin;
  explicit Fixture(const char* attributes) {
    plugin = static_cast<AgingMain*>(host.create(new_plugin));
    host.set_default_keyframe(keyframe(attributes).c_str());
  }
};

template <class T>
T* px(VFrame& f, int x, int y) {
  // The offset is counted in units of T, so T has to be the channel type of the model. At x = 0
  // the offset vanishes and any T gives the start of the row.
  return (T*)f.get_row(y) + (long)x * KT_CModels::components(f.get_color_model());
}

TEST(Aging, StateStartsAtZeroAndMatchesTheSequence) {
  EXPECT_EQ(state_before(12345u), 0u);
  Lcg l{state_before(77)};
  EXPECT_EQ(l.next(), 77u);
}

TEST(Aging, DefaultsDrawNoPitsOrDust) {
  Fixture f("COLORAGE=\"0\" SCRATCH=\"0\"");
  VFrame in(16, 16, BC_RGB888), out(16, 16, BC_RGB888);
  memset(in.get_data(), 90, (size_t)in.get_data_size());
  Glimwerk::fastrand_val = 4242;
  for (int k = 0; k < 40; k++) {
    f.host.process_realtime(&in, &out, k);
    ASSERT_TRUE(out.equals(&in)) << k;
  }
  // Beyond an unchanged picture, the steps must not draw at all: a wasted draw would be invisible
  // here but would shift the random numbers of everything that follows.
  EXPECT_EQ(Glimwerk::fastrand_val.load(), 4242u);
}

// Grain alone: one draw per channel, bit 12 chooses the lighter grain.
TEST(Aging, GrainInEveryDepth) {
  // The expected grain is v - v / 4 + 24, and 16 more for the lighter one: 255 gives 255 - 63 + 24
  // = 216 or 232. At 16 bits the offsets are 0x1800 and 0x1000, and float models go through the
  // 16-bit scale and back.
  struct Case {
    int model;
    double value, dark, light;
  } cases[] = {
      {BC_RGB888, 0, 24, 40},
      {BC_RGBA8888, 255, 216, 232},
      {BC_YUV888, 255, 216, 232},
      {BC_RGB161616, 0xffff, 0xd800, 0xe800},
      {BC_YUVA16161616, 0, 0x1800, 0x2800},
      {BC_RGB_FLOAT, 1.0, 55296.0 / 65535, 59392.0 / 65535},
      {BC_RGBA_FLOAT, 0.0, 6144.0 / 65535, 10240.0 / 65535},
  };
  for (const Case& c : cases) {
    Fixture f("SCRATCH=\"0\"");
    const int n = KT_CModels::components(c.model);
    VFrame in(7, 3, c.model), out(7, 3, c.model);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 7; x++)
        for (int ch = 0; ch < n; ch++) {
          // A fourth channel gets a value of its own. It takes no draw, which is why the replay
          // below runs over three channels whatever n is.
          const double v = ch == 3 ? 0.5 * KT_CModels::calculate_max(c.model) : c.value;
          // Pixel size divided by n is the number of bytes in a channel, 6 / 3 = 2 for
          // BC_RGB161616. Float is tested first because its size says nothing about its type.
          if (KT_CModels::is_float(c.model)) px<float>(in, x, y)[ch] = (float)v;
          else if (KT_CModels::calculate_pixelsize(c.model) / n == 2) px<uint16_t>(in, x, y)[ch] = (uint16_t)v;
          else px<uint8_t>(in, x, y)[ch] = (uint8_t)v;
        }
    Glimwerk::fastrand_val = 31337;
    Lcg lcg{31337};
    f.host.process_realtime(&in, &out, 0);
    int seen_light = 0, seen_dark = 0;
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 7; x++)
        for (int ch = 0; ch < 3; ch++) {
          const bool light = (lcg.next() >> 12) & 1;
          (light ? seen_light : seen_dark)++;
          const double want = light ? c.light : c.dark;
          double got;
          if (KT_CModels::is_float(c.model)) {
            got = px<float>(out, x, y)[ch];
            // The expected quotient is a double, so it is narrowed to float before the exact
            // comparison.
            ASSERT_EQ((float)got, (float)want) << KT_CModels::name(c.model);
          } else {
            got = KT_CModels::calculate_pixelsize(c.model) / n == 2 ? px<uint16_t>(out, x, y)[ch]
                                                                     : px<uint8_t>(out, x, y)[ch];
            ASSERT_EQ(got, want) << KT_CModels::name(c.model) << " " << x << "," << y << "," << ch;
          }
        }
    // The 63 draws of a 7 x 3 frame must show both grains, or one column of the table would go
    // unchecked.
    EXPECT_GT(seen_light, 0);
    EXPECT_GT(seen_dark, 0);
    EXPECT_EQ(Glimwerk::fastrand_val.load(), lcg.s);
  }
}

// Grain as it was first written: one draw of the generator per colour
// channel, in frame order.
template <class T>
void reference_grain(const VFrame& in, VFrame& out, Lcg& lcg) {
  const int n = KT_CModels::components(in.get_color_model());
  const bool is_float = KT_CModels::is_float(in.get_color_model());
  for (int y = 0; y < in.get_h(); y++) {
    const T* s = (const T*)((VFrame&)in).get_row(y);
    T* d = (T*)out.get_row(y);
    for (int x = 0; x < in.get_w(); x++, s += n, d += n) {
      for (int ch = 0; ch < 3; ch++) {
        const int g = (lcg.next() >> 12) & 1;
        if (is_float) {
          int v = truncate_to_int((float)s[ch] * 65535.0f);
          // After this clamp the result is at most 65535 - 16383 + 0x2800 = 59392, so the sum
          // stays within the 16-bit scale.
          v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
          d[ch] = (T)((float)(v - (v >> 2) + 0x1800 + 0x1000 * g) / 65535.0f);
        } else if (sizeof(T) == 1) {
          const int v = (int)s[ch];
          // The byte cannot wrap: 255 gives at most 192 + 40 = 232. A value of 100 becomes 100 -
          // 25 + 24 = 99, or 115 with the lighter grain.
          d[ch] = (T)(v - (v >> 2) + 24 + 16 * g);
        } else {
          const int v = (int)s[ch];
          d[ch] = (T)(v - (v >> 2) + 0x1800 + 0x1000 * g);
        }
      }
      if (n == 4) d[3] = s[3];
    }
  }
}

// Every model, widths around the register widths (and one past the grain's
// 8192-draw cycle), states that start anywhere on the cycle: the frame's
// draws taken at once give the draw-by-draw result and end in the same state,
// in place and into another frame, with and without the vector paths.
TEST(Aging, GrainMatchesTheDrawByDrawForm) {
  const int models[] = {BC_RGB888,    BC_RGBA8888,     BC_YUV888,    BC_YUVA8888,  BC_RGB161616,
                        BC_RGBA16161616, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
  // At three draws a pixel, 21 and 22 pixels take 63 and 66 draws, on either side of 64, and 2731
  // pixels take 8193.
  const int widths[] = {1, 5, 15, 16, 17, 21, 22, 31, 32, 33, 63, 64, 65, 256, 2731, 8200};
  // Carries in the generator run upwards only, so bit 12 of a draw depends on the low 13 bits of
  // the state and its pattern repeats after 8192 draws. These states enter that cycle at different
  // places, 8191 with all 13 bits set.
  const uint32_t states[] = {0, 8191, 0x12345678, 0xfffffff0};
  uint32_t seed = 17;
  // Picture data comes from a separate generator, so filling the source does not consume draws of
  // the one being tested.
  auto next = [&]() { return seed = seed * 69069u + 1; };
  int runs = 0;
  for (int model : models)
    for (int w : widths) {
      const int h = w > 1000 ? 2 : 3;
      const int n = KT_CModels::components(model);
      const bool is_float = KT_CModels::is_float(model);
      const bool wide = !is_float && KT_CModels::calculate_pixelsize(model) / n == 2;
      VFrame source(w, h, model);
      for (int y = 0; y < h; y++)
        for (int i = 0; i < w * n; i++) {
          unsigned char* row = source.get_row(y);
          if (is_float) {
            // Row 0 takes these ten values at positions where i % 13 is below 10. All other floats
            // lie from -0.3 up to 1.3, so both ends of the clamp are reached.
            const float special[] = {0.0f, 1.0f, -0.0f, -1e-9f, 2.5f, 1e30f, -1e30f, NAN, INFINITY, -INFINITY};
            ((float*)row)[i] = i % 13 < 10 && y == 0 ? special[i % 13]
                                                     : (float)(next() >> 8) / (float)(1 << 24) * 1.6f - 0.3f;
          } else if (wide) {
            ((uint16_t*)row)[i] = (uint16_t)(i % 5 == 0 ? (y & 1 ? 0xffff : 0) : next() >> 16);
          } else {
            // Every byte value in every channel (width 256 and more).
            row[i] = (unsigned char)(i / n + 85 * y + 37 * (i % n));
          }
        }
      for (uint32_t state : states) {
        // The widest frames run from state 8191 alone, since a single row of them already passes
        // through the whole cycle of 8192 draws.
        if (w > 1000 && state != states[1]) continue;
        VFrame want(w, h, model);
        want.copy_from(&source);
        Lcg lcg{state};
        if (is_float) reference_grain<float>(source, want, lcg);
        else if (wide) reference_grain<uint16_t>(source, want, lcg);
        else reference_grain<uint8_t>(source, want, lcg);
        for (int vector : {0, 1, 2})
          for (bool in_place : {false, true}) {
            Fixture f("SCRATCH=\"0\"");
            f.plugin->vector_paths = vector;
            VFrame in(w, h, model), out(w, h, model);
            in.copy_from(&source);
            // The output starts as a pattern, so a channel that the plugin fails to write shows up
            // in the comparison.
            memset(out.get_data(), 0x5c, (size_t)out.get_data_size());
            Glimwerk::fastrand_val = state;
            if (in_place) f.host.process_realtime(&in, &in, 0);
            else f.host.process_realtime(&in, &out, 0);
            const VFrame& got = in_place ? in : out;
            ASSERT_EQ(Glimwerk::fastrand_val.load(), lcg.s) << KT_CModels::name(model) << " " << w;
            // Bytes are compared rather than floats, because the source can hold NaN in its alpha,
            // which must be copied but would not equal itself. The length covers the pixels of the
            // row and no padding after them.
            for (int y = 0; y < h; y++)
              ASSERT_EQ(memcmp(((VFrame&)got).get_row(y), want.get_row(y), (size_t)w * source.get_pixel_size()), 0)
                  << KT_CModels::name(model) << " width " << w << " row " << y << " state " << state
                  << " vector " << vector << " in place " << in_place;
            if (!in_place) { ASSERT_TRUE(in.equals(&source)); }
            runs++;
          }
      }
    }
  EXPECT_GT(runs, 0);
}

// Float grain at every 16-bit level a channel can reach, and just above and
// below each (rows 0, 1 and 2), with and without alpha: the vector form gives
// the pixel-by-pixel form's floats bit for bit, in the same state.
TEST(Aging, FloatGrainAtEveryLevelMatchesThePixelForm) {
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    // 65536 / 3 + 1 = 21846 pixels hold 65538 colour channels, enough for all 65536 levels in one
    // row; the last two wrap round to 0 and 1.
    const int n = KT_CModels::components(model), w = 65536 / 3 + 1, h = 3;
    VFrame source(w, h, model);
    for (int y = 0; y < h; y++) {
      float* row = (float*)source.get_row(y);
      int level = 0;
      for (int x = 0; x < w; x++)
        for (int c = 0; c < n; c++) {
          if (c == 3) {
            row[(long)x * n + c] = 0.5f;
            continue;
          }
          const float v = (float)(level++ % 65536) / 65535.0f;
          // The grain truncates v * 65535 to an integer, so the smallest step of a float can
          // change the level. At the ends, the step below 0 and the step above 1 also reach the
          // clamp.
          row[(long)x * n + c] = y == 0 ? v : std::nextafter(v, y == 1 ? 2.0f : -1.0f);
        }
    }
    VFrame got[3] = {VFrame(w, h, model), VFrame(w, h, model), VFrame(w, h, model)};
    uint32_t after[3] = {0, 0, 0};
    for (int vector : {0, 1, 2}) {
      Fixture f("SCRATCH=\"0\"");
      f.plugin->vector_paths = vector;
      Glimwerk::fastrand_val = 4242u;
      // The same source feeds all three runs, and the loop value doubles as the index into got and
      // after. The state is set again each time because the previous run moved it on.
      f.host.process_realtime(&source, &got[vector], 0);
      after[vector] = Glimwerk::fastrand_val.load();
    }
    for (int vector : {1, 2}) {
      EXPECT_EQ(after[0], after[vector]);
      for (int y = 0; y < h; y++)
        ASSERT_EQ(memcmp(got[0].get_row(y), got[vector].get_row(y), (size_t)w * source.get_pixel_size()), 0)
            << KT_CModels::name(model) << " vector " << vector << " row " << y;
    }
  }
}

// Scratches as first written, after the whole frame's grain: the slots in
// order, a scratch drifting out of the frame ending the frame's scratches.
struct RefScratch {
  // position and drift count 1/256 of a pixel, so position >> 8 is the column. frames_left of 0
  // marks a free slot, and start_row applies to the first visible frame alone.
  int frames_left, position, drift, start_row;
};

// Advances the slots by one frame and draws those that are live. slots and lcg are updated in
// place and must be carried into the next frame's call.
template <class T>
void reference_scratches(VFrame& out, RefScratch* slots, int lines, Lcg& lcg) {
  const int W = out.get_w(), H = out.get_h(), model = out.get_color_model(), n = KT_CModels::components(model);
  const bool is_float = KT_CModels::is_float(model), yuv = KT_CModels::is_yuv(model);
  // The exclusive upper limit of a position: a frame 70 wide gives 17920. The 64-bit type keeps
  // the product exact for any width.
  const int64_t span = (int64_t)W * 256;
  // Clears the lowest bit, adds 32 and stops at 255: 0x11 gives 0x30, 0xdf gives 0xfe and 0xe0
  // gives 0xff.
  auto brighten8 = [](int c) { return std::min((c & 0xfe) + 0x20, 0xff); };
  auto brighten16 = [](int c) {
    // Does the same to the high byte of a 16-bit value, clearing bit 8. On overflow the high byte
    // becomes 0xff and the low byte is kept, so 0xf034 gives 0xff34 and not 0xffff.
    const int a = (c & 0xfeff) + 0x2000;
    return a > 0xffff ? (0xff00 | (a & 0xff)) : a;
  };
  for (int i = 0; i < lines; i++) {
    RefScratch& s = slots[i];
    if (s.frames_left == 0) {
      // A free slot is born with a chance of 2^28 in 2^32, or 1 in 16, and costs one draw even
      // when nothing happens.
      if (lcg.next() >= (1u << 28)) continue;
      // The top five bits give 0 to 31, hence 2 to 33 frames. Position, drift and start row must
      // be drawn in this order to follow the sequence.
      s.frames_left = (int)(lcg.next() >> 27) + 2;
      s.position = (int)(lcg.next() % (uint64_t)span);
      // The signed shift leaves -256 to 255, so a scratch moves at most one pixel a frame in
      // either direction.
      s.drift = (int32_t)lcg.next() >> 23;
      // Gives a row from 1 to H - 1. H has to be at least 2, or the modulus would be 0; the caller
      // here uses 12.
      s.start_row = (int)(lcg.next() % (uint32_t)(H - 1)) + 1;
      continue;
    }
    const int64_t position = (int64_t)s.position + s.drift;
    // A position of 69 * 256 + 200 with drift 100 reaches 17964, past the 17920 of a frame 70
    // wide. The slot is freed, and the return leaves later slots unmoved and takes no draw for
    // them.
    if (position < 0 || position >= span) {
      s.frames_left = 0;
      return;
    }
    s.position = (int)position;
    const int first = s.start_row;
    // Cleared after use, so from the second visible frame on the column starts at row 0.
    s.start_row = 0;
    s.frames_left--;
    // The last frame alone takes a draw here. The end lies from 0 to H - 1, so if it is not beyond
    // first, nothing is drawn in that frame.
    const int end = s.frames_left > 0 ? H : (int)(lcg.next() % (uint32_t)H);
    for (int y = first; y < end; y++) {
      T* p = (T*)out.get_row(y) + (long)(s.position >> 8) * n;
      for (int ch = 0; ch < 3; ch++) {
        if (is_float) {
          int v = truncate_to_int((float)p[ch] * 65535.0f);
          v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
          p[ch] = (T)((float)brighten16(v) / 65535.0f);
        } else if (yuv && ch > 0) {
          // Chroma is replaced by its neutral middle value instead of being brightened, so the
          // scratch is colourless and just Y gets lighter.
          p[ch] = (T)(sizeof(T) == 1 ? 0x80 : 0x8000);
        } else {
          p[ch] = (T)(sizeof(T) == 1 ? brighten8((int)p[ch]) : brighten16((int)p[ch]));
        }
      }
    }
  }
}

// Grain and scratches together (the defaults), three frames: scratches
// being born, starting at a row, on their last frame, two in one column,
// one drifting out of the frame (the slots after it wait): the picture,
// the slots and the generator as the grain of the whole frame followed by
// the scratches give them, with and without the vector paths, in place and
// into another frame.
TEST(Aging, GrainWithScratchesMatchesTheFirstForm) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_RGB161616, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int vector : {0, 1, 2})
      for (bool in_place : {false, true}) {
        const int W = 70, H = 12, lines = 7, n = KT_CModels::components(model);
        const bool is_float = KT_CModels::is_float(model);
        const bool wide = !is_float && KT_CModels::calculate_pixelsize(model) / n == 2;
        VFrame source(W, H, model);
        uint32_t seed = 99;
        for (int y = 0; y < H; y++)
          for (int i = 0; i < W * n; i++) {
            seed = seed * 69069u + 1;
            if (is_float) ((float*)source.get_row(y))[i] = (float)(seed >> 8) / (float)(1 << 24) * 1.2f - 0.1f;
            else if (wide) ((uint16_t*)source.get_row(y))[i] = (uint16_t)(seed >> 16);
            else source.get_row(y)[i] = (unsigned char)(seed >> 24);
          }
        // In the first frame slot 1 moves to 2567 + 300 = 2867, which is column 11. Slots 2 and 3
        // share column 30, so a pixel reached by both is brightened twice, as 0x11 to 0x30 to
        // 0x50.
        const RefScratch start[lines] = {
            {0, 0, 0, 0},              // free: may be born
            {3, 10 * 256 + 7, 300, 4},  // drifts, starts at row 4
            {1, 30 * 256, 0, 0},        // its last frame
            {5, 30 * 256 + 128, 0, 0},  // the same column
            {2, 69 * 256 + 200, 100, 0},  // drifts out of the frame
            {4, 50 * 256, -64, 0},      // waits behind the one that left
            {0, 0, 0, 0},
        };
        Fixture f("SCRATCH_LINES=\"7\"");
        f.plugin->vector_paths = vector;
        RefScratch ref[lines];
        for (int i = 0; i < lines; i++) {
          ref[i] = start[i];
          f.plugin->scratches[i] = {start[i].frames_left, start[i].position, start[i].drift, start[i].start_row};
        }
        // Set once for all three frames: the state, the plugin's slots and ref carry over from
        // frame to frame, while the picture starts from source again each time.
        Glimwerk::fastrand_val = 0x5eedu;
        Lcg lcg{0x5eedu};
        for (int frame = 0; frame < 3; frame++) {
          VFrame want(W, H, model);
          want.copy_from(&source);
          // Grain has to come first, because its 70 * 12 * 3 = 2520 draws precede the first
          // scratch draw and its result is what the scratches brighten.
          if (is_float) reference_grain<float>(source, want, lcg), reference_scratches<float>(want, ref, lines, lcg);
          else if (wide) reference_grain<uint16_t>(source, want, lcg), reference_scratches<uint16_t>(want, ref, lines, lcg);
          else reference_grain<uint8_t>(source, want, lcg), reference_scratches<uint8_t>(want, ref, lines, lcg);
          VFrame in(W, H, model), out(W, H, model);
          in.copy_from(&source);
          if (in_place) f.host.process_realtime(&in, &in, frame);
          else f.host.process_realtime(&in, &out, frame);
          const VFrame& got = in_place ? in : out;
          const std::string where = std::string(KT_CModels::name(model)) + " vector " + std::to_string(vector) +
                                    " frame " + std::to_string(frame) + (in_place ? " in place" : " into another");
          ASSERT_EQ(Glimwerk::fastrand_val.load(), lcg.s) << where;
          for (int i = 0; i < lines; i++) {
            const AgingScratch& s = f.plugin->scratches[i];
            ASSERT_EQ(s.frames_left, ref[i].frames_left) << where << " slot " << i;
            ASSERT_EQ(s.position, ref[i].position) << where << " slot " << i;
            ASSERT_EQ(s.start_row, ref[i].start_row) << where << " slot " << i;
          }
          for (int y = 0; y < H; y++)
            ASSERT_EQ(memcmp(((VFrame&)got).get_row(y), want.get_row(y), (size_t)W * source.get_pixel_size()), 0)
                << where << " row " << y;
        }
      }
}

// The batch of draws: n at once is n single draws.
TEST(Aging, DrawsTakenAtOnceFollowTheSequence) {
  for (uint32_t state : {0u, 1u, 12345u, 0xdeadbeefu})
    for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 100ull, 8192ull, 1000003ull}) {
      Lcg lcg{state};
      for (uint64_t i = 0; i < n; i++) lcg.next();
      EXPECT_EQ(Glimwerk::fastrand_skip(state, n), lcg.s) << state << " " << n;
      Glimwerk::fastrand_val = state;
      // fastrand_take returns the state before its n draws and moves the shared state past them,
      // so a caller can work those draws out for itself from the returned value.
      EXPECT_EQ(Glimwerk::fastrand_take(n), state);
      EXPECT_EQ(Glimwerk::fastrand_val.load(), lcg.s);
    }
  // The low 13 bits run along one cycle of 8192 states.
  Lcg lcg{0};
  const uint16_t* bits = Glimwerk::cycle_bits();
  for (int j = 0; j < 3 * Glimwerk::CYCLE; j++) {
    // Entry j holds the low 13 bits after j draws from state 0: entry 1 is 12345 - 8192 = 4153.
    // cycle_position is the way back, from a full 32-bit state to j.
    ASSERT_EQ(bits[j % Glimwerk::CYCLE], lcg.s & (Glimwerk::CYCLE - 1)) << j;
    ASSERT_EQ(Glimwerk::cycle_position(lcg.s), j % Glimwerk::CYCLE) << j;
    lcg.next();
  }
}

// A live scratch with frames left draws its column over every row, without
// a draw.
TEST(Aging, ScratchBrightening) {
  // The float row goes through the 16-bit rule: 0.95 becomes 62258 = 0xf332, bit 8 is cleared to
  // give 0xf232, adding 0x2000 overflows, and 0xff32 = 65330 remains. In the YUV rows the second
  // and third channels end at the neutral value.
  struct Case {
    int model;
    double c[3], want[3];
  } cases[] = {
      {BC_RGB888, {0x11, 0xdf, 0xe0}, {0x30, 0xfe, 0xff}},
      {BC_RGBA8888, {0x00, 0xff, 0x7f}, {0x20, 0xff, 0x9e}},
      {BC_RGB161616, {0xf034, 0x1234, 0xffff}, {0xff34, 0x3234, 0xffff}},
      {BC_YUV888, {0x11, 0x10, 0xf0}, {0x30, 0x80, 0x80}},
      {BC_YUVA16161616, {0x1234, 0x10, 0xf000}, {0x3234, 0x8000, 0x8000}},
      {BC_RGB_FLOAT, {0.95, 0.0, 1.0}, {65330.0 / 65535, 8192.0 / 65535, 65535.0 / 65535}},
  };
  for (const Case& c : cases) {
    Fixture f("COLORAGE=\"0\" SCRATCH_LINES=\"1\"");
    const int n = KT_CModels::components(c.model);
    const bool is_float = KT_CModels::is_float(c.model);
    const bool wide = !is_float && KT_CModels::calculate_pixelsize(c.model) / n == 2;
    VFrame in(5, 4, c.model), out(5, 4, c.model);
    in.clear_frame();
    for (int y = 0; y < 4; y++)
      for (int ch = 0; ch < 3; ch++) {
        if (is_float) px<float>(in, 2, y)[ch] = (float)c.c[ch];
        else if (wide) px<uint16_t>(in, 2, y)[ch] = (uint16_t)c.c[ch];
        else px<uint8_t>(in, 2, y)[ch] = (uint8_t)c.c[ch];
      }
    // Position 612 is column 612 >> 8 = 2; the fraction of 100 has no visible effect. With 4
    // frames still left afterwards, no end row is drawn, so the state stays 1.
    f.plugin->scratches[0] = {5, 2 * 256 + 100, 0, 0};
    Glimwerk::fastrand_val = 1;
    f.host.process_realtime(&in, &out, 0);
    EXPECT_EQ(Glimwerk::fastrand_val.load(), 1u) << KT_CModels::name(c.model);
    EXPECT_EQ(f.plugin->scratches[0].frames_left, 4);
    for (int y = 0; y < 4; y++)
      for (int ch = 0; ch < 3; ch++) {
        if (is_float) EXPECT_EQ(px<float>(out, 2, y)[ch], (float)c.want[ch]) << ch;
        else if (wide) EXPECT_EQ(px<uint16_t>(out, 2, y)[ch], c.want[ch]) << ch;
        else EXPECT_EQ(px<uint8_t>(out, 2, y)[ch], c.want[ch]) << KT_CModels::name(c.model) << ch;
      }
    // Other columns untouched.
    EXPECT_EQ(memcmp(px<uint8_t>(out, 0, 1), px<uint8_t>(in, 0, 1), 2 * (size_t)in.get_pixel_size()), 0);
  }
}

TEST(Aging, ScratchLeavingTheFrameEndsTheStep) {
  Fixture f("COLORAGE=\"0\" SCRATCH_LINES=\"3\"");
  VFrame in(6, 4, BC_RGB888), out(6, 4, BC_RGB888);
  memset(in.get_data(), 0x40, (size_t)in.get_data_size());
  f.plugin->scratches[0] = {3, 5 * 256 + 200, 100, 0};  // leaves on the right
  f.plugin->scratches[1] = {3, 256, 0, 0};
  // This free slot would cost a draw if it were reached, so the unchanged state 9 shows that the
  // step ended at slot 0, which moved to 1580, past 6 * 256 = 1536.
  f.plugin->scratches[2] = {0, 0, 0, 0};
  Glimwerk::fastrand_val = 9;
  f.host.process_realtime(&in, &out, 0);
  EXPECT_EQ(f.plugin->scratches[0].frames_left, 0);
  EXPECT_EQ(f.plugin->scratches[1].frames_left, 3);
  EXPECT_EQ(Glimwerk::fastrand_val.load(), 9u);
  EXPECT_TRUE(out.equals(&in));
}

// The life of a scratch: born invisible, then from its start row, then
// whole, then down to a random row on its last frame.
TEST(Aging, ScratchLife) {
  Fixture f("COLORAGE=\"0\" SCRATCH_LINES=\"1\"");
  const int W = 8, H = 10;
  VFrame in(W, H, BC_RGB888);
  memset(in.get_data(), 0, (size_t)in.get_data_size());
  // Birth: a draw below 2^28, then frames, position, drift, start row.
  Lcg lcg{state_before(5)};
  Glimwerk::fastrand_val = lcg.s;
  lcg.next();
  const int frames = (int)(lcg.next() >> 27) + 2;
  int position = (int)(lcg.next() % (W * 256));
  const int drift = (int32_t)lcg.next() >> 23;
  const int start = (int)(lcg.next() % (H - 1)) + 1;
  VFrame out(W, H, BC_RGB888);
  f.host.process_realtime(&in, &out, 0);
  // The frame of the birth sets up the slot but shows nothing, and frames_left is not yet counted
  // down.
  EXPECT_TRUE(out.equals(&in));
  EXPECT_EQ(f.plugin->scratches[0].frames_left, frames);
  EXPECT_EQ(f.plugin->scratches[0].start_row, start);
  for (int k = 1; k <= frames; k++) {
    position += drift;
    f.host.process_realtime(&in, &out, k);
    // Once the scratch has left, its slot is free and could be born again, so the prediction stops
    // here.
    if (position < 0 || position >= W * 256) {
      EXPECT_EQ(f.plugin->scratches[0].frames_left, 0);
      break;
    }
    const int first = k == 1 ? start : 0;
    // lcg is still in step with the plugin because the frames between birth and the last one take
    // no draws.
    const int end = k < frames ? H : (int)(lcg.next() % H);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const bool lit = x == position >> 8 && y >= first && y < end;
        // On a black picture a lit channel is 0 + 0x20.
        ASSERT_EQ(out.get_row(y)[3 * x], lit ? 0x20 : 0) << k << ": " << x << "," << y;
      }
  }
}

TEST(Aging, OtherModelsDrawNothing) {
  Fixture f("PITS_INTERVAL=\"50\" DUST_INTERVAL=\"50\"");
  VFrame in(8, 8, BC_A8), out(8, 8, BC_A8);
  memset(in.get_data(), 77, (size_t)in.get_data_size());
  // A running burst has to survive as well: for this model the frame must leave the picture, the
  // state and the counters alone.
  f.plugin->dust_frames_left = 3;
  Glimwerk::fastrand_val = 5;
  f.host.process_realtime(&in, &out, 0);
  EXPECT_TRUE(out.equals(&in));
  EXPECT_EQ(Glimwerk::fastrand_val.load(), 5u);
  EXPECT_EQ(f.plugin->dust_frames_left, 3);
}

// Stored values outside what the steps can take: held where they are used.
TEST(Aging, HostileSettingsAreSafe) {
  const char* cases[] = {
      "SCRATCH_LINES=\"50\"",
      "SCRATCH_LINES=\"-4\"",
      "AREA_SCALE=\"0\" DUST_INTERVAL=\"3\" PITS_INTERVAL=\"3\"",
      "AREA_SCALE=\"-5\" DUST_INTERVAL=\"3\" PITS_INTERVAL=\"3\"",
  };
  for (const char* attributes : cases) {
    Fixture f(attributes);
    // Start points of pits are drawn modulo the side less one, as the replay below shows with 8
    // and 6 for 9 x 7. A side of one pixel would make that modulus 0, so such frames are included.
    for (auto [w, h] : {std::pair{9, 7}, std::pair{1, 1}, std::pair{9, 1}, std::pair{1, 9}, std::pair{30, 20}}) {
      VFrame in(w, h, BC_RGB888), out(w, h, BC_RGB888);
      memset(in.get_data(), 100, (size_t)in.get_data_size());
      for (int k = 0; k < 30; k++) {
        // Both counters are set before every frame, so the bursts do not run out during the 30
        // frames. No pixels are compared here; the frames just have to complete.
        f.plugin->dust_frames_left = 2;
        f.plugin->pits_frames_left = 1;
        f.host.process_realtime(&in, &out, k);
      }
    }
    AgingConfig& c = f.plugin->config;
    // Stored values stay as read.
    if (std::string(attributes).find("AREA_SCALE=\"0\"") != std::string::npos) {
      EXPECT_EQ(c.area_scale, 0);
    }
    if (std::string(attributes).find("50") != std::string::npos) {
      EXPECT_EQ(c.scratch_lines, 50);
    }
  }
  // The largest interval: a state that draws a count of 3 pits.
  Fixture f("COLORAGE=\"0\" SCRATCH=\"0\" PITS_INTERVAL=\"2147483647\"");
  VFrame in(9, 7, BC_RGB888), out(9, 7, BC_RGB888);
  memset(in.get_data(), 0, (size_t)in.get_data_size());
  Glimwerk::fastrand_val = state_before(3);
  f.plugin->pits_frames_left = 0;
  f.host.process_realtime(&in, &out, 0);
  // Replay: the count, the burst draw (and its length), three pits.
  Lcg lcg{state_before(3)};
  lcg.next();
  // A draw below 2^27, a chance of 1 in 32, starts a burst and takes one more draw for its length;
  // otherwise that draw is not taken.
  if (lcg.next() < (1u << 27)) lcg.next();
  std::vector<int> lit(63, 0);
  for (int i = 0; i < 3; i++) {
    int x = (int)(lcg.next() % 8), y = (int)(lcg.next() % 6);
    // The top four bits give 0 to 15 steps. A pit of size 0 marks nothing, though it has used its
    // three draws.
    const int size = (int)(lcg.next() >> 28);
    for (int k = 0; k < size; k++) {
      // Each step moves -1, 0 or 1, x drawn before y, and marks the pixel after moving. The clamp
      // lets the walk reach the last column and row, where no pit starts.
      x = std::clamp(x + (int)(lcg.next() % 3) - 1, 0, 8);
      y = std::clamp(y + (int)(lcg.next() % 3) - 1, 0, 6);
      lit[y * 9 + x] = 1;
    }
  }
  EXPECT_EQ(Glimwerk::fastrand_val.load(), lcg.s);
  for (int i = 0; i < 63; i++) EXPECT_EQ(out.get_row(i / 9)[3 * (i % 9)], lit[i] ? 0xc0 : 0) << i;
  EXPECT_EQ(f.plugin->config.pits_interval, 2147483647);
}

// A count in the billions (the largest interval, a draw near 2^31) is held
// to 16 pits a pixel: 192 on a 4 x 3 frame.
TEST(Aging, HugePitCountsAreHeldToTheFrame) {
  Fixture f("COLORAGE=\"0\" SCRATCH=\"0\" PITS_INTERVAL=\"2147483647\"");
  VFrame in(4, 3, BC_RGB888), out(4, 3, BC_RGB888);
  in.clear_frame();
  const uint32_t first = 2000000000u;
  Glimwerk::fastrand_val = state_before(first);
  f.host.process_realtime(&in, &out, 0);
  Lcg lcg{state_before(first)};
  lcg.next();
  if (lcg.next() < (1u << 27)) lcg.next();
  for (int i = 0; i < 16 * 4 * 3; i++) {
    lcg.next();
    lcg.next();
    const int size = (int)(lcg.next() >> 28);
    // Just the number of draws matters here, so the walk is not followed: a step costs two draws,
    // and a pit of size 15 costs 3 + 30 = 33.
    for (int k = 0; k < 2 * size; k++) lcg.next();
  }
  EXPECT_EQ(Glimwerk::fastrand_val.load(), lcg.s);
}

// With Grain off the other steps draw over the input's picture, in the
// output; the input stays as it was.
TEST(Aging, DistinctFramesGiveTheInPlaceResult) {
  const char* attributes = "COLORAGE=\"0\" PITS_INTERVAL=\"20\" DUST_INTERVAL=\"20\"";
  VFrame source(24, 16, BC_RGBA8888);
  for (long i = 0; i < source.get_data_size(); i++) source.get_data()[i] = (unsigned char)(i * 7);

  Fixture a(attributes);
  VFrame frame(24, 16, BC_RGBA8888);
  Fixture b(attributes);
  VFrame in(24, 16, BC_RGBA8888), out(24, 16, BC_RGBA8888);
  bool changed = false;
  for (int k = 0; k < 30; k++) {
    frame.copy_from(&source);
    // The two plugins share one state, so it is set to the same value before each run; otherwise
    // the second would continue where the first stopped.
    Glimwerk::fastrand_val = 1000u + (uint32_t)k;
    a.plugin->dust_frames_left = 1;
    a.host.process_realtime(&frame, &frame, k);
    in.copy_from(&source);
    memset(out.get_data(), 0x5a, (size_t)out.get_data_size());
    Glimwerk::fastrand_val = 1000u + (uint32_t)k;
    b.plugin->dust_frames_left = 1;
    b.host.process_realtime(&in, &out, k);
    ASSERT_TRUE(in.equals(&source));
    ASSERT_TRUE(out.equals(&frame)) << k;
    // Guards against a test that passes because no frame had anything drawn on it.
    changed |= !out.equals(&source);
  }
  EXPECT_TRUE(changed);
}

TEST(Aging, KeyframeText) {
  Fixture f("AREA_SCALE=\"3\" SCRATCH_LINES=\"12\" DUST=\"0\"");
  VFrame in(4, 4, BC_RGB888), out(4, 4, BC_RGB888);
  in.clear_frame();
  f.host.process_realtime(&in, &out, 0);
  EXPECT_EQ(f.plugin->config.area_scale, 3);
  EXPECT_EQ(f.plugin->config.dust, 0);
  EXPECT_EQ(f.plugin->config.colorage, 1);
  KeyFrame k;
  f.plugin->save_data(&k);
  // The whole text is compared, so the order of the attributes, the closing tag and the newline
  // are all fixed by this test.
  EXPECT_EQ(std::string(k.get_data()),
            "<AGING AREA_SCALE=\"3\" AGING_MODE=\"0\" DUST_INTERVAL=\"0\" PITS_INTERVAL=\"0\" "
            "SCRATCH_LINES=\"12\" COLORAGE=\"1\" SCRATCH=\"1\" PITS=\"1\" DUST=\"0\"></AGING>\n");
}

// The plug-in file keeps a generator state of its own, 0 when loaded: the
// test's copy of the kit does not reach it.
TEST(Aging, EachPluginFileHasItsOwnState) {
  Glimwerk::fastrand_val = 999;
  TestHost host;
  std::string error;
  // Loading from the plug-in file gives the effect its own copy of the generator, unlike the
  // Fixture tests, which use the linked one.
  ASSERT_TRUE(host.load("aging", &error)) << error;
  host.set_default_keyframe(keyframe("SCRATCH=\"0\"").c_str());
  VFrame in(2, 1, BC_RGB888), out(2, 1, BC_RGB888);
  in.clear_frame();
  host.process_realtime(&in, &out);
  Lcg lcg{0};
  // From state 0 the first draw is 12345, and 12345 >> 12 = 3 is odd, so the first byte of the
  // black frame becomes 24 + 16 = 40.
  for (int i = 0; i < 6; i++) EXPECT_EQ(out.get_row(0)[i], (lcg.next() >> 12) & 1 ? 40 : 24) << i;
  EXPECT_EQ(Glimwerk::fastrand_val.load(), 999u);
}

TEST(Aging, WindowWritesTheConfiguration) {
  Fixture f("");
  auto* window = f.host.open_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(300));
  EXPECT_EQ(window->get_h(), kt_ys(180));
  auto* grain = (KT_CheckBox*)kt_find_widget(window, "CheckBox", "Grain");
  ASSERT_NE(grain, nullptr);
  EXPECT_EQ(grain->get_value(), 1);
  EXPECT_EQ(grain->user_toggle(), 1);
  EXPECT_EQ(f.plugin->config.colorage, 0);
  auto sliders = kt_find_widgets(window, "ISlider");
  ASSERT_EQ(sliders.size(), 3u);
  // The maximum of 20 identifies the scratch slider: the list follows the order in which the
  // window adds them, scratches, pits, dust.
  EXPECT_EQ(((KT_ISlider*)sliders[0])->get_max(), 20);
  ((KT_ISlider*)sliders[1])->user_move(40);
  EXPECT_EQ(f.plugin->config.pits_interval, 40);
  // Equal y values show that the slider sits on the row of the check box it belongs to.
  EXPECT_EQ(sliders[1]->get_y(), kt_find_widget(window, "CheckBox", "Pits")->get_y());
}

}  // namespace
