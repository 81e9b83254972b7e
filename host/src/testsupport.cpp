/*
 * Fills, reads and compares frames for tests. set_pixel() and get_pixel() carry components as
 * doubles in the units of the colour model, and fill_pattern(), solid_frame() and max_difference()
 * build on them; the other fills and same_pixel_bits() work on the rows directly. The seeded fills
 * depend only on their arguments, so a test can repeat them.
 */
#include "testsupport.h"

#include "vectorforms.h"

#include <cmath>
#include <cstring>
#include <random>

// Values are cast without rounding or clamping, so they must fit the model: 12.9 is stored as 12
// in an 8-bit component.
void set_pixel(VFrame* f, int x, int y, const double* v) {
  int n = KT_CModels::components(f->get_color_model());
  unsigned char* row = f->get_row(y);
  if (KT_CModels::is_float(f->get_color_model())) {
    for (int i = 0; i < n; i++) ((float*)row)[x * n + i] = (float)v[i];
  } else if (KT_CModels::calculate_max(f->get_color_model()) == 255) {
    for (int i = 0; i < n; i++) row[x * n + i] = (unsigned char)v[i];
  } else {
    for (int i = 0; i < n; i++) ((uint16_t*)row)[x * n + i] = (uint16_t)v[i];
  }
}

void get_pixel(const VFrame* f, int x, int y, double* v) {
  int n = KT_CModels::components(f->get_color_model());
  const unsigned char* row = f->get_row(y);
  if (KT_CModels::is_float(f->get_color_model())) {
    for (int i = 0; i < n; i++) v[i] = ((const float*)row)[x * n + i];
  } else if (KT_CModels::calculate_max(f->get_color_model()) == 255) {
    for (int i = 0; i < n; i++) v[i] = row[x * n + i];
  } else {
    for (int i = 0; i < n; i++) v[i] = ((const uint16_t*)row)[x * n + i];
  }
}

void fill_pattern(VFrame* f, uint32_t seed) {
  uint32_t s = seed * 2654435761u + 12345;
  int n = KT_CModels::components(f->get_color_model());
  int max = KT_CModels::calculate_max(f->get_color_model());
  bool is_float = KT_CModels::is_float(f->get_color_model());
  for (int y = 0; y < f->get_h(); y++)
    for (int x = 0; x < f->get_w(); x++) {
      double v[4];
      for (int i = 0; i < n; i++) {
        s = s * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped.
        uint32_t r = s >> 8;
        // Floats fall on 100001 even steps from 0 to 1: r = 250003 leaves 50001 and gives 0.50001.
        // Integers cover 0 to max.
        v[i] = is_float ? (r % 100001) / 100000.0 : (double)(r % (uint32_t)(max + 1));
      }
      set_pixel(f, x, y, v);
    }
}

void fill_noise(VFrame* f, uint32_t seed, const float* far, int far_count, int far_one_in) {
  std::mt19937 random(seed);
  const int model = f->get_color_model();
  const long n = (long)f->get_w() * KT_CModels::components(model);
  // Float levels go below 0 and above 1 on purpose, and about one in far_one_in is taken from
  // `far` instead when that list is given.
  std::uniform_real_distribution<float> level(-0.2f, 1.3f);
  const bool with_far = far && far_count > 0 && far_one_in > 0;
  for (int y = 0; y < f->get_h(); y++) {
    if (KT_CModels::is_float(model)) {
      float* row = (float*)f->get_row(y);
      for (long i = 0; i < n; i++)
        row[i] = with_far && random() % (unsigned)far_one_in == 0 ? far[random() % (unsigned)far_count] : level(random);
    } else if (KT_CModels::calculate_max(model) == 255) {
      uint8_t* row = f->get_row(y);
      for (long i = 0; i < n; i++) row[i] = (uint8_t)random();
    } else {
      uint16_t* row = (uint16_t*)f->get_row(y);
      for (long i = 0; i < n; i++) row[i] = (uint16_t)random();
    }
  }
}

// Meant for models of three or four 8-bit components. With run at most 1 and a frame of at least
// 256x512, rows 0 to 255 pair each first component with each second one, and rows 256 to 511 pair
// each first with each third. Smaller frames get only part of the pairs.
void fill_every_pair(VFrame* f, int run) {
  const int n = KT_CModels::components(f->get_color_model());
  const int rows = f->get_h() < 512 ? f->get_h() : 512, w = f->get_w() < 256 ? f->get_w() : 256;
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = f->get_row(y) + x * n;
      // In every third row the first component holds still for `run` pixels: with run = 4, x = 4
      // to 7 all give 4.
      const int j = y & 255, k = run > 1 && y % 3 == 0 ? x / run * run : x;
      p[0] = (uint8_t)k;
      p[1] = y < 256 ? (uint8_t)j : (uint8_t)(k * 7 + j * 13);
      p[2] = y < 256 ? (uint8_t)(k * 5 + j * 11) : (uint8_t)j;
      if (n == 4) p[3] = (uint8_t)(x ^ j);
    }
}

std::unique_ptr<VFrame> solid_frame(int w, int h, int color_model, const double* values) {
  auto f = std::make_unique<VFrame>(w, h, color_model);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) set_pixel(f.get(), x, y, values);
  return f;
}

// Frames of unlike size or model are infinitely far apart. std::fmax passes over a NaN difference,
// so NaNs do not show here; same_pixel_bits() tells a NaN from a number.
double max_difference(const VFrame* a, const VFrame* b) {
  if (a->get_w() != b->get_w() || a->get_h() != b->get_h() ||
      a->get_color_model() != b->get_color_model())
    return INFINITY;
  int n = KT_CModels::components(a->get_color_model());
  double worst = 0;
  for (int y = 0; y < a->get_h(); y++)
    for (int x = 0; x < a->get_w(); x++) {
      double va[4], vb[4];
      get_pixel(a, x, y, va);
      get_pixel(b, x, y, vb);
      for (int i = 0; i < n; i++) worst = std::fmax(worst, std::fabs(va[i] - vb[i]));
    }
  return worst;
}

// Both frames must have the same size and model, since only those of `a` are looked at.
bool same_pixel_bits(const VFrame* a, const VFrame* b, std::string* where) {
  const int model = a->get_color_model(), n = KT_CModels::components(model);
  const int size = KT_CModels::calculate_pixelsize(model);
  const bool is_float = KT_CModels::is_float(model);
  for (int y = 0; y < a->get_h(); y++)
    for (int x = 0; x < a->get_w(); x++) {
      const unsigned char* p = a->get_row(y) + (long)x * size;
      const unsigned char* q = b->get_row(y) + (long)x * size;
      if (!memcmp(p, q, size)) continue;
      // Pixels whose bytes differ can still match in float models, where two NaNs are alike
      // whatever their bits. Zeros of opposite sign count as different.
      bool alike = is_float;
      for (int c = 0; alike && c < n; c++) {
        float u, v;
        memcpy(&u, p + 4 * c, 4);
        memcpy(&v, q + 4 * c, 4);
        alike = !memcmp(&u, &v, 4) || (std::isnan(u) && std::isnan(v));
      }
      if (!alike) {
        if (where) *where = std::to_string(x) + "," + std::to_string(y);
        return false;
      }
    }
  return true;
}

std::vector<int> vector_forms_to_test(int highest_value) {
  if (highest_value < 2) return {0, 1};
  // Level 1 is listed beside 2 only when the Avx512 tier is in use.
  if (vector_tier_in_use() == VectorTier::Avx512) return {0, 1, 2};
  return {0, 2};
}
