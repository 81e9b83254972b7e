// Tests only: what a nudge plug-in must make of a frame, pixel by pixel,
// reckoned from the host's generic conversion and its per-pixel YUV
// conversions rather than from the kit's kernels.
#pragma once

#include "colormodels.h"
#include "nudgevector256.h"
#include "testsupport.h"
#include "vframe.h"
#include "yuv.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace nudge_reference {

inline int components(const VFrame* f) { return KT_CModels::components(f->get_color_model()); }

// Component c of pixel (x, y) in the model's own units.
inline double get(const VFrame* f, int x, int y, int c) {
  const int n = components(f), model = f->get_color_model();
  const unsigned char* row = f->get_row(y);
  if (KT_CModels::is_float(model)) return ((const float*)row)[x * n + c];
  if (KT_CModels::calculate_max(model) == 255) return row[x * n + c];
  return ((const uint16_t*)row)[x * n + c];
}

inline void put(VFrame* f, int x, int y, int c, double v) {
  const int n = components(f), model = f->get_color_model();
  unsigned char* row = f->get_row(y);
  if (KT_CModels::is_float(model)) ((float*)row)[x * n + c] = (float)v;
  else if (KT_CModels::calculate_max(model) == 255) row[x * n + c] = (uint8_t)v;
  else ((uint16_t*)row)[x * n + c] = (uint16_t)v;
}

// The shifted frame: d holds dx, dy of planes 0, 1 and 2; planes_yuv says
// whether the plug-in moves Y, U, V (else R, G, B).  Alpha stays as in
// original.
inline std::unique_ptr<VFrame> expected_shift(const VFrame* original, const int d[6], bool planes_yuv) {
  const int w = original->get_w(), h = original->get_h(), model = original->get_color_model();
  const YUV& yuv = YUV::yuv;
  auto out = std::make_unique<VFrame>(w, h, model);
  out->copy_from(original);
  const bool own = (bool)KT_CModels::is_yuv(model) == planes_yuv;
  const VFrame* src = original;
  std::unique_ptr<VFrame> work;
  if (!own) {
    work = std::make_unique<VFrame>(w, h, planes_yuv ? BC_YUV888 : BC_RGB888);
    KT_CModels::transfer(work.get(), const_cast<VFrame*>(original));
    src = work.get();
  }
  const double centre = !planes_yuv ? 0 : (KT_CModels::calculate_max(src->get_color_model()) == 255 ? 128 : 0x8000);
  const bool is16 = KT_CModels::calculate_max(model) == 65535;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double s[3];
      for (int c = 0; c < 3; c++) {
        const int sx = x + d[2 * c], sy = y + d[2 * c + 1];
        s[c] = sx >= 0 && sx < w && sy >= 0 && sy < h ? get(src, sx, sy, c) : (c ? centre : 0);
      }
      double o[3] = {s[0], s[1], s[2]};
      if (!own && planes_yuv) {
        const int Y = (int)s[0], U = (int)s[1], V = (int)s[2];
        if (KT_CModels::is_float(model)) {
          float r, g, b;
          yuv.yuv_to_rgb_f(r, g, b, (float)Y / 255.f, (float)(U - 128) / 255.f, (float)(V - 128) / 255.f);
          o[0] = r, o[1] = g, o[2] = b;
        } else {
          int r, g, b;
          if (is16) yuv.yuv_to_rgb_16(r, g, b, Y * 257, U * 256, V * 256);
          else yuv.yuv_to_rgb_8(r, g, b, Y, U, V);
          o[0] = r, o[1] = g, o[2] = b;
        }
      } else if (!own) {
        const int R = (int)s[0], G = (int)s[1], B = (int)s[2];
        int yy, u, v;
        if (is16) yuv.rgb_to_yuv_16(R * 257, G * 257, B * 257, yy, u, v);
        else yuv.rgb_to_yuv_8(R, G, B, yy, u, v);
        o[0] = yy, o[1] = u, o[2] = v;
      }
      for (int c = 0; c < 3; c++) put(out.get(), x, y, c, o[c]);
    }
  return out;
}

// Empty when a and b hold the same bytes, else where they first differ.
inline std::string first_difference(const VFrame* a, const VFrame* b) {
  const int w = a->get_w(), h = a->get_h(), n = components(a);
  const int size = KT_CModels::calculate_pixelsize(a->get_color_model()) / n;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++)
        if (memcmp(a->get_row(y) + (x * n + c) * size, b->get_row(y) + (x * n + c) * size, size) != 0)
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " component " + std::to_string(c) +
                 ": " + std::to_string(get(a, x, y, c)) + " against " + std::to_string(get(b, x, y, c));
  return "";
}

// Float components through every case the conversion to 8 bits meets:
// every 8-bit value exactly and half a step above, values outside 0..1,
// infinities and no number; the rest random.
inline void fill_floats(VFrame* f, uint32_t seed) {
  const int w = f->get_w(), h = f->get_h(), n = components(f);
  for (int y = 0; y < h; y++) {
    float* row = (float*)f->get_row(y);
    for (int i = 0; i < w * n; i++) {
      seed = seed * 1664525u + 1013904223u;
      const int k = (int)(seed >> 8) % 300;
      float v;
      if (k < 256) v = ((float)((i + 7 * y) % 256) + ((seed >> 4) & 1 ? 0.5f : 0.0f)) / 255.0f;
      else if (k < 280) v = -0.25f + 1.5f * (float)(seed >> 9) / 8388608.0f;
      else if (k < 286) v = INFINITY;
      else if (k < 292) v = -INFINITY;
      else v = NAN;
      row[i] = v;
    }
  }
}

// 8-bit pixels in runs of one colour (the kernels take runs from the step
// before): each row's runs of its own length, from shorter than a step to
// the whole row; in the last two rows one pixel of another colour and one of
// another alpha only (with 4 components) inside a run.
inline void fill_runs(VFrame* f, uint32_t seed) {
  const int w = f->get_w(), h = f->get_h(), n = components(f);
  const int lengths[] = {64, 65, 130, 200, 1 << 20, 15, 150, 1 << 20};
  for (int y = 0; y < h; y++) {
    uint8_t* row = f->get_row(y);
    const int length = lengths[y % 8];
    uint8_t colour[4] = {};
    for (int x = 0; x < w; x++) {
      if (x % length == 0)
        for (int c = 0; c < 4; c++) colour[c] = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
      for (int c = 0; c < n; c++) row[x * n + c] = colour[c];
    }
    if (y == h - 2 && w > 215) row[215 * n + 1] ^= 1;
    if (y == h - 1 && w > 300 && n == 4) row[300 * n + 3] ^= 0x40;
  }
}

// fill_floats for float models, the test support's fill_pattern for the
// others.
inline void fill_any(VFrame* f, uint32_t seed) {
  if (KT_CModels::is_float(f->get_color_model())) fill_floats(f, seed);
  else fill_pattern(f, seed);
}

// The keyframe text that moves planes 0, 1 and 2 by d (dx, dy each): that
// of yuvnudge (Y, U, V) when planes_yuv, else that of rgbnudge (R, G, B).
inline std::string shift_keyframe(const int d[6], bool planes_yuv) {
  const char* planes = planes_yuv ? "YUV" : "RGB";
  std::string text = std::string("<") + planes + "NUDGE";
  for (int c = 0; c < 3; c++)
    text += std::string(" ") + planes[c] + "_DX=\"" + std::to_string(d[2 * c]) + "\" " + planes[c] + "_DY=\"" +
            std::to_string(d[2 * c + 1]) + "\"";
  return text + "/>";
}

// A w x h frame of the model, filled by fill(frame), through shift(input,
// output) in place or into another frame, against expected_shift: empty
// when they agree, else where they first differ.
template <class Fill, class Shift>
std::string shift_difference(int w, int h, int model, const int d[6], bool planes_yuv, bool in_place,
                             const Fill& fill, const Shift& shift) {
  VFrame input(w, h, model);
  fill(&input);
  const auto expected = expected_shift(&input, d, planes_yuv);
  VFrame distinct(w, h, model);
  VFrame* output = in_place ? &input : &distinct;
  shift(&input, output);
  return first_difference(output, expected.get());
}

// Where the shift of one case first differs, named by its model, offsets
// and whether it ran in place; empty when it agrees.
template <class Fill, class ShiftBy>
std::string case_difference(int w, int h, int model, const int d[6], bool planes_yuv, bool in_place,
                            const Fill& fill, const ShiftBy& shift_by) {
  const std::string found = shift_difference(w, h, model, d, planes_yuv, in_place, fill, shift_by(d));
  if (found.empty()) return found;
  std::string name = std::string(KT_CModels::name(model)) + " " + std::to_string(w) + "x" + std::to_string(h) + " by";
  for (int i = 0; i < 6; i++) name += " " + std::to_string(d[i]);
  return name + (in_place ? " in place: " : " distinct: ") + found;
}

// The cases both nudge plug-ins share, each through shift_by(d)(input,
// output) against expected_shift: empty when all agree, else the first case
// that differs and where.

// Runs of one colour, which the 8-bit kernels take from the step before, in
// the 8-bit models; a pixel of another colour or alpha inside a run.
template <class ShiftBy>
std::string runs_difference(bool planes_yuv, const ShiftBy& shift_by) {
  const int offsets[][6] = {{4, -4, -4, 4, 4, 4}, {5, -1, -3, 2, 17, 0}, {0, 0, 64, 0, -16, 1}};
  const auto fill = [](VFrame* f) { fill_runs(f, 7); };
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (const auto& d : offsets)
      for (bool in_place : {true, false}) {
        const std::string found = case_difference(397, 8, model, d, planes_yuv, in_place, fill, shift_by);
        if (!found.empty()) return found;
      }
  return "";
}

// Every model the shift writes, at every width from 1 to 70 pixels and
// around two 8-bit vector steps: the host's generic conversion for the
// working copy, its per-pixel conversions back.  Float frames carry
// out-of-range values, infinities and no number, moved bit for bit.
template <class ShiftBy>
std::string every_width_difference(bool planes_yuv, const ShiftBy& shift_by) {
  const int models[] = {BC_RGB888,    BC_RGBA8888, BC_RGB161616, BC_RGBA16161616, BC_RGB_FLOAT,
                        BC_RGBA_FLOAT, BC_YUV888,  BC_YUVA8888,  BC_YUV161616,    BC_YUVA16161616};
  const int offsets[][6] = {{5, -1, -3, 2, 17, 0}, {0, 1, 1, 0, -1, -1}};
  std::vector<int> widths;
  for (int w = 1; w <= 70; w++) widths.push_back(w);
  for (int w = 120; w <= 140; w++) widths.push_back(w);
  for (int model : models)
    for (const auto& d : offsets)
      for (int w : widths)
        for (bool in_place : {true, false}) {
          const auto fill = [&](VFrame* f) { fill_any(f, (uint32_t)(w + 3 * in_place)); };
          const std::string found = case_difference(w, 3, model, d, planes_yuv, in_place, fill, shift_by);
          if (!found.empty()) return found;
        }
  return "";
}

// Frames taller than the bands in which the working copy is made ahead of
// the gathering, every plane moved far up or down (beyond a band, beyond the
// frame).
template <class ShiftBy>
std::string tall_frame_difference(bool planes_yuv, const ShiftBy& shift_by) {
  const int models[] = {BC_RGB888, BC_RGBA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888, BC_YUVA8888};
  const int offsets[][6] = {{3, 17, -2, -20, 5, 5}, {-1, -30, 4, -3, 0, -17}, {2, 20, 1, 33, -6, 0},
                            {0, 60, 0, -60, 1, 1}};
  for (int model : models)
    for (const auto& d : offsets)
      for (bool in_place : {true, false}) {
        const auto fill = [&](VFrame* f) { fill_any(f, (uint32_t)(d[1] + 7 * in_place + 100)); };
        const std::string found = case_difference(41, 53, model, d, planes_yuv, in_place, fill, shift_by);
        if (!found.empty()) return found;
      }
  return "";
}

// Heights around the 16-row bands of the working copy, which the other
// family's frames are converted into as a ring of the rows a band reads:
// every plane moved up, down or both (the ring as deep as a band and the
// rows between the least and the greatest offset, or the whole frame), by
// as far as the frame and beyond, in place and into another frame.
template <class ShiftBy>
std::string band_heights_difference(bool planes_yuv, const ShiftBy& shift_by) {
  const int models[] = {BC_RGB888, BC_RGBA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888, BC_YUVA8888};
  const int heights[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 70};
  for (int h : heights) {
    const int offsets[][6] = {{1, 0, -1, 0, 2, 0},     {0, 1, 0, -1, 0, 0},      {3, 16, -2, -16, 1, 0},
                              {0, 17, 0, 17, 0, 17},    {0, -17, 0, -17, 0, -17}, {1, 15, 0, -1, -1, 3},
                              {1, h - 1, 0, 1 - h, 0, 0}, {2, h, -2, -h, 0, 1},   {0, 3 * h, 0, -3 * h, 5, -2}};
    for (int model : models)
      for (const auto& d : offsets)
        for (bool in_place : {true, false})
          for (int w : {17, 40}) {
            const auto fill = [&](VFrame* f) { fill_any(f, (uint32_t)(h + 5 * w + 3 * in_place)); };
            const std::string found = case_difference(w, h, model, d, planes_yuv, in_place, fill, shift_by);
            if (!found.empty()) return found;
          }
  }
  return "";
}

// One instance through frames of one size whose offsets change from one to
// the next, so that its kept ring of working rows is made deeper, kept
// deeper than needed, and made deeper again, in place and into another
// frame, each against expected_shift.  shift(d, input, output) runs that one
// instance, moving the planes by d.
template <class Shift>
std::string changing_offsets_difference(bool planes_yuv, const Shift& shift) {
  const int offsets[][6] = {{1, 0, 0, 0, -1, 1},     {0, 20, 0, -20, 1, 0}, {2, 1, -1, 0, 0, 0},
                            {0, -40, 3, 0, 0, 40},    {0, 0, 0, 0, 1, 0},    {-3, 45, 0, 2, 4, -45},
                            {0, 100, 0, -100, 0, 0}, {1, -2, 2, 3, 0, 0}};
  const int models[] = {BC_RGB_FLOAT, BC_RGBA8888, BC_YUV888};
  uint32_t seed = 23;
  for (int model : models)
    for (const auto& d : offsets)
      for (bool in_place : {false, true}) {
        const auto fill = [&](VFrame* frame) { fill_any(frame, seed++); };
        const auto shift_d = [&](VFrame* input, VFrame* output) { shift(d, input, output); };
        const std::string found = shift_difference(37, 90, model, d, planes_yuv, in_place, fill, shift_d);
        if (!found.empty()) {
          std::string name = std::string(KT_CModels::name(model)) + " by";
          for (int i = 0; i < 6; i++) name += " " + std::to_string(d[i]);
          return name + (in_place ? " in place: " : " distinct: ") + found;
        }
      }
  return "";
}

// One instance through frames whose model and width change from one to the
// next (its kept working copy and row of absent samples made anew, for
// another model, narrower, wider), every plane moved off the frame at top
// or bottom, in place and into another frame, each against
// expected_shift.  shift(input, output) runs that one instance, moving the
// planes by d.
template <class Shift>
std::string changing_frames_difference(bool planes_yuv, const int d[6], const Shift& shift) {
  const struct {
    int model, w;
  } frames[] = {{BC_YUV888, 40},      {BC_YUV888, 24},    {BC_YUV888, 90},  {BC_RGB888, 90},
                {BC_YUVA16161616, 90}, {BC_RGBA_FLOAT, 33}, {BC_YUVA8888, 33}, {BC_RGBA8888, 130},
                {BC_RGB888, 17},      {BC_YUV888, 130}};
  uint32_t seed = 11;
  for (const auto& f : frames)
    for (bool in_place : {false, true}) {
      const auto fill = [&](VFrame* frame) { fill_any(frame, seed++); };
      const std::string found = shift_difference(f.w, 7, f.model, d, planes_yuv, in_place, fill, shift);
      if (!found.empty())
        return std::string(KT_CModels::name(f.model)) + " width " + std::to_string(f.w) +
               (in_place ? " in place: " : " distinct: ") + found;
    }
  return "";
}

// Rows of full width and a little less, every plane moved by offsets of
// several sizes both ways (a pixel, past a vector step, a tenth of the row,
// and the whole row), in place and into another frame.
template <class ShiftBy>
std::string wide_rows_difference(bool planes_yuv, const ShiftBy& shift_by) {
  const int models[] = {BC_RGB888, BC_RGBA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888, BC_YUVA8888};
  const int offsets[][6] = {{1, 0, -1, 1, 2, 0},
                            {-9, 1, 11, -1, 0, 2},
                            {193, -2, -190, 3, 17, -1},
                            {1920, 0, -5, 0, 1, 1}};
  for (int w : {1920, 1913})
    for (int model : models)
      for (const auto& d : offsets)
        for (bool in_place : {true, false}) {
          const auto fill = [&](VFrame* f) { fill_any(f, (uint32_t)(w + model + 3 * in_place)); };
          const std::string found = case_difference(w, 5, model, d, planes_yuv, in_place, fill, shift_by);
          if (!found.empty()) return found;
        }
  return "";
}

// Every case above (but the changing instances) with the kernels held to
// the 256-bit forms: empty when all agree, else the first that differs.
template <class ShiftBy>
std::string avx2_difference(bool planes_yuv, const ShiftBy& shift_by) {
  nudge::HeldTier held(VectorTier::Avx2);
  for (const auto& found : {runs_difference(planes_yuv, shift_by), every_width_difference(planes_yuv, shift_by),
                            tall_frame_difference(planes_yuv, shift_by), band_heights_difference(planes_yuv, shift_by),
                            wide_rows_difference(planes_yuv, shift_by)})
    if (!found.empty()) return found;
  return "";
}

}  // namespace nudge_reference
