#include "blur.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "loadbalance.h"
#include "overlayframe.h"
#include "pixels512.h"
#include "saturate.h"
#include "theme.h"
#include "titlebar.h"
#include "vframe.h"
#include "vectorforms.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// -- configuration --------------------------------------------------------------

BlurConfig::BlurConfig() { reset(0); }

void BlurConfig::reset(int which) {
  if (which == 1) {
    radius = 5;
    return;
  }
  vertical = 1;
  horizontal = 1;
  radius = 5;
  a = r = g = b = 1;
  a_key = 0;
}

void BlurConfig::copy_from(BlurConfig& that) {
  vertical = that.vertical;
  horizontal = that.horizontal;
  radius = that.radius;
  a = that.a;
  r = that.r;
  g = that.g;
  b = that.b;
  a_key = that.a_key;
}

int BlurConfig::equivalent(BlurConfig& that) {
  return vertical == that.vertical && horizontal == that.horizontal && radius == that.radius &&
         a == that.a && r == that.r && g == that.g && b == that.b && a_key == that.a_key;
}

void BlurConfig::interpolate(BlurConfig& prev, BlurConfig& next, int64 prev_position,
                             int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  copy_from(prev);
  radius = round_to_int((double)prev.radius * w.prev + (double)next.radius * w.next);
}

// -- coefficients -----------------------------------------------------------------

int BlurEngine::get_constants(BlurConstants* k, double sigma) {
  const double div = 2.5066282746310002 * sigma;
  const double x0 = -1.783 / sigma, x1 = -1.723 / sigma;
  const double x2 = 0.6318 / sigma, x3 = 1.997 / sigma;
  const double x4 = 1.6803 / div, x5 = 3.735 / div, x6 = -0.6803 / div, x7 = -0.2598 / div;
  double sin2, cos2, sin3, cos3;
  sincos(x2, &sin2, &cos2);
  sincos(x3, &sin3, &cos3);

  k->num_forward[0] = x4 + x6;
  k->num_forward[1] = std::exp(x1) * (x7 * sin3 - (x6 + 2 * x4) * cos3) +
                      std::exp(x0) * (x5 * sin2 - (2 * x6 + x4) * cos2);
  k->num_forward[2] =
      2 * std::exp(x0 + x1) * ((x4 + x6) * cos3 * cos2 - x5 * cos3 * sin2 - x7 * cos2 * sin3) +
      x6 * std::exp(2 * x0) + x4 * std::exp(2 * x1);
  k->num_forward[3] = std::exp(x1 + 2 * x0) * (x7 * sin3 - x6 * cos3) +
                      std::exp(x0 + 2 * x1) * (x5 * sin2 - x4 * cos2);
  k->num_forward[4] = 0;

  k->den_forward[0] = 0;
  k->den_forward[1] = -2 * std::exp(x1) * cos3 - 2 * std::exp(x0) * cos2;
  k->den_forward[2] = 4 * cos3 * cos2 * std::exp(x0 + x1) + std::exp(2 * x1) + std::exp(2 * x0);
  k->den_forward[3] = -2 * cos2 * std::exp(x0 + 2 * x1) - 2 * cos3 * std::exp(x1 + 2 * x0);
  k->den_forward[4] = std::exp(2 * x0 + 2 * x1);
  for (int i = 0; i < 5; i++) k->den_backward[i] = k->den_forward[i];

  k->num_backward[0] = 0;
  for (int i = 1; i < 4; i++)
    k->num_backward[i] = k->num_forward[i] - k->den_forward[i] * k->num_forward[0];
  k->num_backward[4] = -k->den_forward[4] * k->num_forward[0];

  double sum_num_forward = 0, sum_num_backward = 0, sum_den = 1;
  for (int i = 0; i < 5; i++) {
    sum_num_forward += k->num_forward[i];
    sum_num_backward += k->num_backward[i];
    sum_den += k->den_forward[i];
  }
  const double forward_gain = sum_num_forward / sum_den;
  const double backward_gain = sum_num_backward / sum_den;
  for (int i = 0; i < 5; i++) {
    k->edge_forward[i] = k->den_forward[i] * forward_gain;
    k->edge_backward[i] = k->den_backward[i] * backward_gain;
  }
  return 0;
}

int BlurEngine::reconfigure(BlurConstants* constants, double radius) {
  if (plugin->config.a_key) radius *= 2;
  get_constants(constants, std::sqrt(radius * radius / 11.082527090316852));
  return 0;
}

// -- engine -------------------------------------------------------------------------

BlurEngine::BlurEngine(BlurMain* plugin, int size) : Thread(1, 0, 0), plugin(plugin) {
  input_lock = new Mutex();
  output_lock = new Mutex();
  memset(&first_pixel, 0, sizeof(first_pixel));
  memset(&last_pixel, 0, sizeof(last_pixel));
  allocate(std::max(size, 1));
  set_synchronous(1);
  input_lock->lock("BlurEngine::BlurEngine");
  output_lock->lock("BlurEngine::BlurEngine");
}

BlurEngine::~BlurEngine() {
  done = 1;
  input_lock->unlock();
  join();
  release();
  delete input_lock;
  delete output_lock;
}

void BlurEngine::allocate(int n) {
  size = n;
  forward_acc = new pixel_f[n];
  backward_acc = new pixel_f[n];
  pixel_radius = new double[n];
  strip_in = new pixel_f[n];
  strip_out = new pixel_f[n];
}

void BlurEngine::release() {
  ::operator delete(lanes, std::align_val_t(64));
  lanes = nullptr;
  lanes_size = 0;
  delete[] forward_acc;
  delete[] backward_acc;
  delete[] pixel_radius;
  delete[] strip_in;
  delete[] strip_out;
  forward_acc = backward_acc = strip_in = strip_out = nullptr;
  pixel_radius = nullptr;
  size = 0;
}

void BlurEngine::grow_to(int n) {
  if (n <= size) return;
  release();
  allocate(n);
}

void BlurEngine::set_range(int start_row, int end_row, int start_column, int end_column) {
  this->start_row = start_row;
  this->end_row = end_row;
  this->start_column = start_column;
  this->end_column = end_column;
}

int BlurEngine::start_process_frame(VFrame* frame) {
  this->frame = frame;
  input_lock->unlock();
  return 0;
}

int BlurEngine::wait_process_frame() {
  output_lock->lock("BlurEngine::wait_process_frame");
  return 0;
}

void BlurEngine::run() {
  while (true) {
    input_lock->lock("BlurEngine::run");
    if (done) {
      output_lock->unlock();
      return;
    }
    color_model = frame->get_color_model();
    forward_radius_cache = -65536;
    backward_radius_cache = -65536;
    cmodel_dispatch(color_model, [&](auto model) { process_model<decltype(model)>(); });
    output_lock->unlock();
  }
}

void BlurEngine::transfer_pixels(pixel_f* forward_acc, pixel_f* backward_acc, pixel_f*,
                                 double*, pixel_f* strip_out, int count) {
  for (int i = 0; i < count; i++)
    for (int c = 0; c < 4; c++) {
      const double sum = forward_acc[i].c[c] + backward_acc[i].c[c];
      // Not a number (a float frame holding one) counts as 0.
      strip_out[i].c[c] = sum > max_value ? max_value : (sum > 0 ? sum : 0.0);
    }
}

void BlurEngine::blur_strip3(int& count) { blur_strip(3, count); }

void BlurEngine::blur_strip4(int& count) { blur_strip(4, count); }

void BlurEngine::blur_strip(int components, int count) {
  if (count <= 0) return;
  const BlurConfig& config = plugin->config;
  const bool per_position = components == 4 && config.a_key;
  int enabled[4], n = 0;
  if (config.r) enabled[n++] = 0;
  if (config.g) enabled[n++] = 1;
  if (config.b) enabled[n++] = 2;
  if (components == 4 && config.a && !config.a_key) enabled[n++] = 3;

  first_pixel = strip_in[0];
  last_pixel = strip_in[count - 1];

  if (per_position) {
    const double radius = plugin->engine_radius();
    for (int i = 0; i < count; i++) {
      // A float alpha outside 0..1 (or no number) must not take the radius
      // past what the engines use.
      const double v = strip_in[i].c[3] * radius / max_value;
      pixel_radius[i] = v >= 1.0 ? std::min(v, (double)BLUR_RADIUS_LIMIT) : 1.0;
    }
  }

  const BlurConstants& fk = forward_constants;
  const BlurConstants& bk = backward_constants;
  for (int i = 0; i < count; i++) {
    const int k = count - 1 - i;
    const int h = history = std::min(i, 4);
    if (per_position) {
      if (!(pixel_radius[i] == forward_radius_cache)) {
        forward_radius_cache = pixel_radius[i];
        reconfigure(&forward_constants, std::max(pixel_radius[i], 1.0));
      }
      if (!(pixel_radius[k] == backward_radius_cache)) {
        backward_radius_cache = pixel_radius[k];
        reconfigure(&backward_constants, std::max(pixel_radius[k], 1.0));
      }
    }
    for (int e = 0; e < n; e++) {
      const int c = enabled[e];
      double f = forward_acc[i].c[c];
      for (int j = 0; j <= h; j++)
        f += fk.num_forward[j] * strip_in[i - j].c[c] - fk.den_forward[j] * forward_acc[i - j].c[c];
      for (int j = h + 1; j <= 4; j++) f += (fk.num_forward[j] - fk.edge_forward[j]) * first_pixel.c[c];
      forward_acc[i].c[c] = f;

      double b = backward_acc[k].c[c];
      for (int j = 0; j <= h; j++)
        b += bk.num_backward[j] * strip_in[k + j].c[c] -
             bk.den_backward[j] * backward_acc[k + j].c[c];
      for (int j = h + 1; j <= 4; j++)
        b += (bk.num_backward[j] - bk.edge_backward[j]) * last_pixel.c[c];
      backward_acc[k].c[c] = b;
    }
  }
  transfer_pixels(forward_acc, backward_acc, strip_in, pixel_radius, strip_out, count);
}


// -- constant radius, 8 lanes a step ---------------------------------------------------
//
// Without the alpha-determined radius every strip of a pass has the same
// coefficients, and strips are independent: the vertical pass runs 8 G
// neighbouring components of a row side by side down the columns, the
// horizontal pass the N components of 8 rows side by side along the rows.
// Each lane does the operations of blur_strip in its order, on the same
// doubles, so the results are the same bit for bit; only terms that are 0
// for finite inputs are left out where every input is finite (see Lean).

namespace {

#if defined(NRV_HAVE_AVX512_PATHS) || defined(NRV_HAVE_AVX2_PATHS)

// The coefficients of blur_strip's sums as its terms use them.
struct LaneTaps {
  double num_forward[5], den_forward[5], edge_forward[5], first_forward;
  double num_backward[5], den_backward[5], edge_backward[5], first_backward;
  double max_value;
};

LaneTaps lane_taps(const BlurConstants& fk, const BlurConstants& bk, double max_value) {
  LaneTaps t;
  for (int j = 0; j < 5; j++) {
    t.num_forward[j] = fk.num_forward[j];
    t.den_forward[j] = fk.den_forward[j];
    t.edge_forward[j] = fk.num_forward[j] - fk.edge_forward[j];
    t.num_backward[j] = bk.num_backward[j];
    t.den_backward[j] = bk.den_backward[j];
    t.edge_backward[j] = bk.num_backward[j] - bk.edge_backward[j];
  }
  // The first term of each sum takes its own accumulator while it still
  // holds 0.
  t.first_forward = fk.den_forward[0] * 0.0;
  t.first_backward = bk.den_backward[0] * 0.0;
  t.max_value = max_value;
  return t;
}

// The steps of the backward sum's ring (see blur_lanes), held twice over.
constexpr int BACKWARD_SLOTS = 32;

// The 4-lane registers of a step of the 256-bit vertical pass.
constexpr int QUAD_COLUMN_GROUPS = 2;

// How a full step (four earlier steps) may leave out terms whose numerator
// is 0, for inputs that are finite numbers: 0 * input is then 0 and adding
// it changes no value.  Values can only differ in the sign of a zero, which
// sums and products keep to zeros, and the held output makes every zero +0.
enum class Lean {
  None,       // every term, as blur_strip
  LastTerm,   // numerator 4 is 0 (forward): the last term is -den[4] * sum
  FirstTerm,  // numerator 0 is 0 and `first` too (backward): no term 0
};

#endif

#ifdef NRV_HAVE_AVX512_PATHS

// The coefficients of LaneTaps in every lane.
struct LaneCoefficients {
  __m512d num[5], den[5], edge[5], first, max;
};

NRV_AVX512 inline LaneCoefficients forward_coefficients(const LaneTaps& t) {
  LaneCoefficients k;
  for (int j = 0; j < 5; j++) {
    k.num[j] = _mm512_set1_pd(t.num_forward[j]);
    k.den[j] = _mm512_set1_pd(t.den_forward[j]);
    k.edge[j] = _mm512_set1_pd(t.edge_forward[j]);
  }
  k.first = _mm512_set1_pd(t.first_forward);
  k.max = _mm512_set1_pd(t.max_value);
  return k;
}

NRV_AVX512 inline LaneCoefficients backward_coefficients(const LaneTaps& t) {
  LaneCoefficients k;
  for (int j = 0; j < 5; j++) {
    k.num[j] = _mm512_set1_pd(t.num_backward[j]);
    k.den[j] = _mm512_set1_pd(t.den_backward[j]);
    k.edge[j] = _mm512_set1_pd(t.edge_backward[j]);
  }
  k.first = _mm512_set1_pd(t.first_backward);
  k.max = _mm512_set1_pd(t.max_value);
  return k;
}

// Term j of a sum: num[j] * input - den[j] * sum, j steps earlier.
NRV_AVX512 __attribute__((always_inline)) inline __m512d sum_term(const LaneCoefficients& k, int j,
                                                                  const double* x, const double* a,
                                                                  long along) {
  return _mm512_sub_pd(_mm512_mul_pd(k.num[j], _mm512_load_pd(x + j * along)),
                       _mm512_mul_pd(k.den[j], _mm512_load_pd(a + j * along)));
}

// One step of a sum for the 8 G lanes of a step: at x (input) and a (the
// sum's own earlier steps), `along` doubles to the next earlier step (-L
// forward, +L backward), with h = min(steps so far, 4) earlier steps;
// `edge` is the strip's first (forward) or last (backward) input.  mirror:
// where not 0, the sum is stored a second time that many doubles on.
template <int G, int H, Lean LEAN = Lean::None>
NRV_AVX512 __attribute__((always_inline)) inline void sum_step(const LaneCoefficients& k,
                                                               const double* x, double* a,
                                                               long along, const double* edge,
                                                               long mirror = 0) {
  static_assert(LEAN == Lean::None || H == 4, "only full steps leave terms out");
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    const int o = 8 * g;
    __m512d sum;
    if constexpr (LEAN == Lean::FirstTerm) {
      sum = sum_term(k, 1, x + o, a + o, along);
#pragma GCC unroll 4
      for (int j = 2; j <= 4; j++) sum = _mm512_add_pd(sum, sum_term(k, j, x + o, a + o, along));
    } else if constexpr (LEAN == Lean::LastTerm) {
      sum = _mm512_mul_pd(k.num[0], _mm512_load_pd(x + o));
#pragma GCC unroll 4
      for (int j = 1; j <= 3; j++) sum = _mm512_add_pd(sum, sum_term(k, j, x + o, a + o, along));
      sum = _mm512_sub_pd(sum, _mm512_mul_pd(k.den[4], _mm512_load_pd(a + 4 * along + o)));
    } else {
      sum = _mm512_add_pd(_mm512_setzero_pd(),
                          _mm512_sub_pd(_mm512_mul_pd(k.num[0], _mm512_load_pd(x + o)), k.first));
#pragma GCC unroll 4
      for (int j = 1; j <= H; j++) sum = _mm512_add_pd(sum, sum_term(k, j, x + o, a + o, along));
      if (H < 4) {
        const __m512d e = _mm512_load_pd(edge + o);
#pragma GCC unroll 4
        for (int j = H + 1; j <= 4; j++) sum = _mm512_add_pd(sum, _mm512_mul_pd(k.edge[j], e));
      }
    }
    _mm512_store_pd(a + o, sum);
    if (mirror) _mm512_store_pd(a + mirror + o, sum);
  }
}

// The forward sum at f and the backward one's output over it, held to
// 0 .. max_value; no number gives 0, as in transfer_pixels.
template <int G>
NRV_AVX512 __attribute__((always_inline)) inline void output_step(const LaneCoefficients& k, double* f,
                                                                  const double* b) {
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    const int o = 8 * g;
    const __m512d total = _mm512_add_pd(_mm512_load_pd(f + o), _mm512_load_pd(b + o));
    // vmaxpd gives its first operand where it is the greater, else the
    // second: total > 0 ? total : 0, no number included.  vminpd the same
    // for the lesser, which differs from total > max ? max : held only
    // where both are equal.
    const __m512d held = _mm512_min_pd(_mm512_max_pd(total, _mm512_setzero_pd()), k.max);
    _mm512_store_pd(f + o, held);
  }
}

// The full steps of the lean sums (see Lean) from step s on, the sum's last
// four steps held in registers from one step to the next rather than read
// back from memory; the terms are those of sum_step and output_step, in
// their order.  Forward: steps s .. count - 1 (s >= 4) into f, each(s)
// called before step s.  Backward: steps s down to 0 (s + 4 < count), the
// four steps after s in `after` (b at s + 1 .. s + 4), each output held
// into f, then each(s) called.
template <int G, class Each>
NRV_AVX512 __attribute__((always_inline)) inline void lean_forward(const LaneCoefficients& k,
                                                                   const double* x, double* f,
                                                                   int s, int count, Each&& each) {
  constexpr long L = 8 * G;
  __m512d a1[G], a2[G], a3[G], a4[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    a1[g] = _mm512_load_pd(f + (s - 1) * L + 8 * g);
    a2[g] = _mm512_load_pd(f + (s - 2) * L + 8 * g);
    a3[g] = _mm512_load_pd(f + (s - 3) * L + 8 * g);
    a4[g] = _mm512_load_pd(f + (s - 4) * L + 8 * g);
  }
  for (; s < count; s++) {
    each(s);
    const double* xs = x + s * L;
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) {
      const double* xo = xs + 8 * g;
      __m512d sum = _mm512_mul_pd(k.num[0], _mm512_load_pd(xo));
      sum = _mm512_add_pd(sum, _mm512_sub_pd(_mm512_mul_pd(k.num[1], _mm512_load_pd(xo - L)),
                                             _mm512_mul_pd(k.den[1], a1[g])));
      sum = _mm512_add_pd(sum, _mm512_sub_pd(_mm512_mul_pd(k.num[2], _mm512_load_pd(xo - 2 * L)),
                                             _mm512_mul_pd(k.den[2], a2[g])));
      sum = _mm512_add_pd(sum, _mm512_sub_pd(_mm512_mul_pd(k.num[3], _mm512_load_pd(xo - 3 * L)),
                                             _mm512_mul_pd(k.den[3], a3[g])));
      sum = _mm512_sub_pd(sum, _mm512_mul_pd(k.den[4], a4[g]));
      _mm512_store_pd(f + s * L + 8 * g, sum);
      a4[g] = a3[g];
      a3[g] = a2[g];
      a2[g] = a1[g];
      a1[g] = sum;
    }
  }
}

template <int G, class Each>
NRV_AVX512 __attribute__((always_inline)) inline void lean_backward(
    const LaneCoefficients& k, const double* x, double* f, int s, const double* const after[4],
    Each&& each) {
  constexpr long L = 8 * G;
  __m512d a1[G], a2[G], a3[G], a4[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    a1[g] = _mm512_load_pd(after[0] + 8 * g);
    a2[g] = _mm512_load_pd(after[1] + 8 * g);
    a3[g] = _mm512_load_pd(after[2] + 8 * g);
    a4[g] = _mm512_load_pd(after[3] + 8 * g);
  }
  for (; s >= 0; s--) {
    const double* xs = x + s * L;
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) {
      const double* xo = xs + 8 * g;
      __m512d sum = _mm512_sub_pd(_mm512_mul_pd(k.num[1], _mm512_load_pd(xo + L)),
                                  _mm512_mul_pd(k.den[1], a1[g]));
      sum = _mm512_add_pd(sum, _mm512_sub_pd(_mm512_mul_pd(k.num[2], _mm512_load_pd(xo + 2 * L)),
                                             _mm512_mul_pd(k.den[2], a2[g])));
      sum = _mm512_add_pd(sum, _mm512_sub_pd(_mm512_mul_pd(k.num[3], _mm512_load_pd(xo + 3 * L)),
                                             _mm512_mul_pd(k.den[3], a3[g])));
      sum = _mm512_add_pd(sum, _mm512_sub_pd(_mm512_mul_pd(k.num[4], _mm512_load_pd(xo + 4 * L)),
                                             _mm512_mul_pd(k.den[4], a4[g])));
      double* fo = f + s * L + 8 * g;
      const __m512d total = _mm512_add_pd(_mm512_load_pd(fo), sum);
      _mm512_store_pd(fo, _mm512_min_pd(_mm512_max_pd(total, _mm512_setzero_pd()), k.max));
      a4[g] = a3[g];
      a3[g] = a2[g];
      a2[g] = a1[g];
      a1[g] = sum;
    }
    each(s);
  }
}

// Both sums over `count` steps of 8 G lanes.  lines.fill(s, lanes) writes
// the input of step s into its lanes of x a few steps before the forward
// sum reaches it; lines.take(s, lanes) is given the output of step s (in f)
// a few steps after the backward sum has passed it.  x and f: count * 8 G
// doubles each, b: BACKWARD_SLOTS * 8 G, all 64-byte aligned.  FINITE:
// every input is known to be a finite number; otherwise the inputs are
// looked at, and where one is not, the forward sum is taken again with
// every term.
template <int G, bool FINITE, class Lines>
NRV_AVX512 void blur_lanes(const LaneTaps& t, const Lines& lines, double* x, double* f, double* b,
                           int count) {
  // The terms left out must be 0 for every finite input.
  bool lean = t.num_forward[4] == 0 && t.first_forward == 0 && t.num_backward[0] == 0 &&
              t.first_backward == 0;
  constexpr long L = 8 * G;
  // No number or an infinity among the inputs.
  __mmask8 far = 0;
  auto look = [&](const double* xs) NRV_AVX512 {
    if constexpr (!FINITE)
      for (int g = 0; g < G; g++) far |= _mm512_fpclass_pd_mask(_mm512_load_pd(xs + 8 * g), 0x99);
  };
  // Steps are filled D ahead of the forward sum and taken D behind the
  // backward one: the lanes of a step are written in parts (a row of the
  // horizontal pass, a run of the vertical pass) and read whole, and a load
  // that spans stores still in flight waits for them to retire.
  constexpr int D = 8;
  auto fill_ahead = [&](int s) NRV_AVX512 {
    if (s + D < count) lines.fill(s + D, x + (long)(s + D) * L);
  };
  auto take_behind = [&](int s) NRV_AVX512 {
    if (s + D < count) lines.take(s + D, f + (long)(s + D) * L);
  };
  {
    const LaneCoefficients k = forward_coefficients(t);
    const double* first = x;
    for (int s = 0; s < count && s < D; s++) lines.fill(s, x + s * L);
    int s = 0;
    for (; s < count && s < 4; s++) {
      double* xs = x + s * L;
      double* fs = f + s * L;
      fill_ahead(s);
      look(xs);
      switch (s) {
        case 0: sum_step<G, 0>(k, xs, fs, -L, first); break;
        case 1: sum_step<G, 1>(k, xs, fs, -L, first); break;
        case 2: sum_step<G, 2>(k, xs, fs, -L, first); break;
        default: sum_step<G, 3>(k, xs, fs, -L, first); break;
      }
    }
    const int full_steps = s;
    if (lean) {
      if (s < count)
        lean_forward<G>(k, x, f, s, count, [&](int s) NRV_AVX512 {
          fill_ahead(s);
          look(x + s * L);
        });
    } else
      for (; s < count; s++) {
        fill_ahead(s);
        sum_step<G, 4>(k, x + s * L, f + s * L, -L, first);
      }
    if (lean && far) {
      lean = false;
      for (s = full_steps; s < count; s++) sum_step<G, 4>(k, x + s * L, f + s * L, -L, first);
    }
  }
  const LaneCoefficients k = backward_coefficients(t);
  const double* last = x + (count - 1) * L;
  // The backward sum needs only its last 4 steps: it runs through a ring of
  // R slots held twice over (slot i and i + R alike), so that the 4 steps
  // after any slot lie after it in order, as they would in a whole strip.
  constexpr int R = BACKWARD_SLOTS / 2;
  constexpr long mirror = R * L;
  auto slot = [&](int s) { return b + (long)(s & (R - 1)) * L; };
  int s = count - 1;
  for (; s >= 0 && count - 1 - s < 4; s--) {
    const double* xs = x + s * L;
    double* bs = slot(s);
    switch (count - 1 - s) {
      case 0: sum_step<G, 0>(k, xs, bs, L, last, mirror); break;
      case 1: sum_step<G, 1>(k, xs, bs, L, last, mirror); break;
      case 2: sum_step<G, 2>(k, xs, bs, L, last, mirror); break;
      default: sum_step<G, 3>(k, xs, bs, L, last, mirror); break;
    }
    output_step<G>(k, f + s * L, bs);
    take_behind(s);
  }
  if (lean) {
    if (s >= 0) {
      const double* const after[4] = {slot(s + 1), slot(s + 2), slot(s + 3), slot(s + 4)};
      lean_backward<G>(k, x, f, s, after, take_behind);
    }
  } else
    for (; s >= 0; s--) {
      sum_step<G, 4>(k, x + s * L, slot(s), L, last, mirror);
      output_step<G>(k, f + s * L, slot(s));
      take_behind(s);
    }
  for (s = std::min(D, count) - 1; s >= 0; s--) lines.take(s, f + s * L);
}

// Up to 8 components (mask) back from doubles (they come in through
// pixels512::run8); the value is already held to the component's range.
NRV_AVX512 inline void store8(uint8_t* p, __mmask8 m, __m512d v) {
  _mm256_mask_cvtepi32_storeu_epi8(p, m, _mm512_cvttpd_epi32(v));
}
NRV_AVX512 inline void store8(uint16_t* p, __mmask8 m, __m512d v) {
  _mm256_mask_cvtepi32_storeu_epi16(p, m, _mm512_cvttpd_epi32(v));
}
NRV_AVX512 inline void store8(float* p, __mmask8 m, __m512d v) {
  _mm256_mask_storeu_ps(p, m, _mm512_cvtpd_ps(v));
}

// The vertical pass's lines: components e .. e + n of every row (N to a
// pixel), 8 G lanes a step; `in` masks the components there are, `out` those
// switched on.
template <class T, int G>
struct ColumnLines {
  // Rows this far below the one filled are fetched into the cache: each row
  // is a step of its own through the frame, which the processor does not
  // foresee.  Runs shorter than a cache line are fetched too: the run beside
  // them comes a whole column later, when the line has left the nearest
  // cache.
  static constexpr int ahead = 32;
  static constexpr bool fetch_ahead = true;
  // 8-bit runs of 32 whole components, all of them taken: one load and one
  // store a row.
  static constexpr bool whole_form = sizeof(T) == 1 && G == 4;
  unsigned char** rows;
  int h;
  long e;
  __mmask8 in[G], out[G];
  bool whole;

  NRV_AVX512 __attribute__((always_inline)) void fill(int y, double* lanes) const {
    if (fetch_ahead && y + ahead < h) {
      const char* next = (const char*)((const T*)rows[y + ahead] + e);
#pragma GCC unroll 8
      for (int b = 0; b < (int)sizeof(T) * 8 * G; b += 64) _mm_prefetch(next + b, _MM_HINT_T0);
      _mm_prefetch(next + sizeof(T) * 8 * G - 1, _MM_HINT_T0);
    }
    const T* p = (const T*)rows[y] + e;
    if constexpr (whole_form) {
      if (whole) {
        const __m256i bytes = _mm256_loadu_si256((const __m256i*)p);
        const __m512i low = _mm512_cvtepu8_epi32(_mm256_castsi256_si128(bytes));
        const __m512i high = _mm512_cvtepu8_epi32(_mm256_extracti128_si256(bytes, 1));
        _mm512_store_pd(lanes, _mm512_cvtepi32_pd(_mm512_castsi512_si256(low)));
        _mm512_store_pd(lanes + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(low, 1)));
        _mm512_store_pd(lanes + 16, _mm512_cvtepi32_pd(_mm512_castsi512_si256(high)));
        _mm512_store_pd(lanes + 24, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(high, 1)));
        return;
      }
    }
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) _mm512_store_pd(lanes + 8 * g, pixels512::run8(p + 8 * g, in[g]));
  }
  NRV_AVX512 __attribute__((always_inline)) void take(int y, const double* lanes) const {
    T* p = (T*)rows[y] + e;
    if constexpr (whole_form) {
      if (whole) {
        // As store8: the values are already held to 0 .. 255.
        auto whole16 = [&](const double* l) NRV_AVX512 {
          const __m512i v = _mm512_inserti64x4(
              _mm512_castsi256_si512(_mm512_cvttpd_epi32(_mm512_load_pd(l))),
              _mm512_cvttpd_epi32(_mm512_load_pd(l + 8)), 1);
          return _mm512_cvtepi32_epi8(v);
        };
        _mm256_storeu_si256((__m256i*)p, _mm256_inserti128_si256(_mm256_castsi128_si256(whole16(lanes)),
                                                                 whole16(lanes + 16), 1));
        return;
      }
    }
#pragma GCC unroll 8
    for (int g = 0; g < G; g++)
      if (out[g]) store8(p + 8 * g, out[g], _mm512_load_pd(lanes + 8 * g));
  }
};

// The vertical pass over the components e0 .. e1 of every row (N to a
// pixel, the component switched on where bit e % N of `enabled` is set),
// 8 G at a time.
template <class T, int N, int G>
NRV_AVX512 void vertical_lanes(const LaneTaps& t, unsigned char** rows, int h, long e0, long e1,
                               unsigned enabled, double* x, double* f, double* b) {
  constexpr int L = 8 * G;
  for (long e = e0; e < e1; e += L) {
    const int n = (int)std::min<long>(L, e1 - e);
    ColumnLines<T, G> lines;
    lines.rows = rows;
    lines.h = h;
    lines.e = e;
    for (int g = 0; g < G; g++) {
      unsigned a = 0, s = 0;
      for (int i = 0; i < 8; i++) {
        const int lane = 8 * g + i;
        if (lane >= n) continue;
        a |= 1u << i;
        if (enabled >> ((e + lane) % N) & 1) s |= 1u << i;
      }
      lines.in[g] = (__mmask8)a;
      lines.out[g] = (__mmask8)s;
    }
    lines.whole = true;
    for (int g = 0; g < G; g++) lines.whole = lines.whole && lines.in[g] == 0xff && lines.out[g] == 0xff;
    blur_lanes<G, !std::is_floating_point_v<T>>(t, lines, x, f, b, h);
  }
}

// The horizontal pass's lines: pixel i of rows y .. y + n (n up to 8), lane
// r N + c holding component c of row r; the lanes of rows past n repeat row
// n - 1 and are not taken.  Steps go in and out in pairs, two pixels of a
// row a load or a store: fill(i) for an even i fills steps i and i + 1 (the
// sums fill steps in rising order), take(i) for an even i takes i and i + 1
// (they take steps in falling order, i + 1 first); odd steps come with
// their even neighbour.
template <class T, int N>
struct RowLines {
  static constexpr __mmask8 pixel = (1u << N) - 1;
  static constexpr __mmask8 pair = (1u << 2 * N) - 1;
  static constexpr long L = 8 * N;
  // Pixels this far on are fetched into the cache.
  static constexpr int ahead = 512 / (int)sizeof(T) / N;
  const T* in[8];
  T* out[8];
  int n;
  int w;
  __mmask8 enabled;

  NRV_AVX512 __attribute__((always_inline)) void fill(int i, double* lanes) const {
    if (i & 1) return;
    if (i + 1 == w) {
      // The last pixel of an odd width: step i + 1 is past the lanes.
#pragma GCC unroll 8
      for (int r = 0; r < 8; r++)
        _mm512_mask_storeu_pd(lanes + r * N, pixel, pixels512::run8(in[r] + (long)i * N, pixel));
      return;
    }
    // Each row is a stream of its own; eight at once are more than the
    // processor fetches ahead by itself.
    if (i + ahead < w)
#pragma GCC unroll 8
      for (int r = 0; r < 8; r++) _mm_prefetch((const char*)(in[r] + (long)(i + ahead) * N), _MM_HINT_T0);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) {
      const __m512d v = pixels512::run8(in[r] + (long)i * N, pair);
      if constexpr (N == 4) {
        _mm256_store_pd(lanes + r * N, _mm512_castpd512_pd256(v));
        _mm256_store_pd(lanes + L + r * N, _mm512_extractf64x4_pd(v, 1));
      } else {
        _mm512_mask_storeu_pd(lanes + r * N, pixel, v);
        // Components N .. 2 N of v are those of pixel i + 1.
        _mm512_mask_storeu_pd(lanes + L + r * N - N, (__mmask8)(pixel << N), v);
      }
    }
  }
  NRV_AVX512 __attribute__((always_inline)) void take(int i, const double* lanes) const {
    if (i & 1) return;
    if (i + 1 == w) {
#pragma GCC unroll 8
      for (int r = 0; r < 8; r++)
        if (r < n) store8(out[r] + (long)i * N, enabled, _mm512_maskz_loadu_pd(pixel, lanes + r * N));
      return;
    }
    const __mmask8 m = (__mmask8)(enabled | enabled << N);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) {
      if (r >= n) break;
      __m512d v;
      if constexpr (N == 4) {
        v = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_load_pd(lanes + r * N)),
                               _mm256_load_pd(lanes + L + r * N), 1);
      } else {
        v = _mm512_maskz_loadu_pd(pixel, lanes + r * N);
        v = _mm512_mask_loadu_pd(v, (__mmask8)(pixel << N), lanes + L + r * N - N);
      }
      store8(out[r] + (long)i * N, m, v);
    }
  }
};

// The horizontal pass over rows y0 .. y1 of w pixels, 8 rows at a time.
template <class T, int N>
NRV_AVX512 void horizontal_lanes(const LaneTaps& t, unsigned char** rows, int w, int y0, int y1,
                                 unsigned enabled, double* x, double* f, double* b) {
  for (int y = y0; y < y1; y += 8) {
    RowLines<T, N> lines;
    lines.n = std::min(8, y1 - y);
    lines.w = w;
    lines.enabled = (__mmask8)enabled;
    for (int r = 0; r < 8; r++) {
      lines.in[r] = (const T*)rows[y + std::min(r, lines.n - 1)];
      lines.out[r] = (T*)rows[y + std::min(r, lines.n - 1)];
    }
    blur_lanes<N, !std::is_floating_point_v<T>>(t, lines, x, f, b, w);
  }
}

// Given strips side by side: values s * 8 G + l.
template <int G>
struct GivenLines {
  const double* in;
  double* out;
  NRV_AVX512 __attribute__((always_inline)) void fill(int s, double* lanes) const {
    std::copy(in + (long)s * 8 * G, in + (long)(s + 1) * 8 * G, lanes);
  }
  NRV_AVX512 __attribute__((always_inline)) void take(int s, const double* lanes) const {
    std::copy(lanes, lanes + 8 * G, out + (long)s * 8 * G);
  }
};

#endif

// -- constant radius, 4 lanes a register (AVX2 processors) -----------------------------
//
// The same passes as the 8-lane ones above, the same operations in the same
// order on each lane, in 256-bit registers: the vertical pass runs 4 G
// neighbouring components of a row side by side down the columns, the
// horizontal pass the N components of 4 rows side by side along the rows.

#ifdef NRV_HAVE_AVX2_PATHS

namespace quad {

// The coefficients of LaneTaps in every lane.
struct Coefficients {
  __m256d num[5], den[5], edge[5], first, max;
};

NRV_AVX2 inline Coefficients coefficients(const double* num, const double* den, const double* edge,
                                          double first, double max_value) {
  Coefficients k;
  for (int j = 0; j < 5; j++) {
    k.num[j] = _mm256_set1_pd(num[j]);
    k.den[j] = _mm256_set1_pd(den[j]);
    k.edge[j] = _mm256_set1_pd(edge[j]);
  }
  k.first = _mm256_set1_pd(first);
  k.max = _mm256_set1_pd(max_value);
  return k;
}

NRV_AVX2 __attribute__((always_inline)) inline __m256d sum_term(const Coefficients& k, int j,
                                                                const double* x, const double* a,
                                                                long along) {
  return _mm256_sub_pd(_mm256_mul_pd(k.num[j], _mm256_load_pd(x + j * along)),
                       _mm256_mul_pd(k.den[j], _mm256_load_pd(a + j * along)));
}

// sum_step of the 8-lane passes for 4 G lanes.
template <int G, int H, Lean LEAN = Lean::None>
NRV_AVX2 __attribute__((always_inline)) inline void sum_step(const Coefficients& k, const double* x,
                                                             double* a, long along,
                                                             const double* edge, long mirror = 0) {
  static_assert(LEAN == Lean::None || H == 4, "only full steps leave terms out");
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    const int o = 4 * g;
    __m256d sum;
    if constexpr (LEAN == Lean::FirstTerm) {
      sum = sum_term(k, 1, x + o, a + o, along);
#pragma GCC unroll 4
      for (int j = 2; j <= 4; j++) sum = _mm256_add_pd(sum, sum_term(k, j, x + o, a + o, along));
    } else if constexpr (LEAN == Lean::LastTerm) {
      sum = _mm256_mul_pd(k.num[0], _mm256_load_pd(x + o));
#pragma GCC unroll 4
      for (int j = 1; j <= 3; j++) sum = _mm256_add_pd(sum, sum_term(k, j, x + o, a + o, along));
      sum = _mm256_sub_pd(sum, _mm256_mul_pd(k.den[4], _mm256_load_pd(a + 4 * along + o)));
    } else {
      sum = _mm256_add_pd(_mm256_setzero_pd(),
                          _mm256_sub_pd(_mm256_mul_pd(k.num[0], _mm256_load_pd(x + o)), k.first));
#pragma GCC unroll 4
      for (int j = 1; j <= H; j++) sum = _mm256_add_pd(sum, sum_term(k, j, x + o, a + o, along));
      if (H < 4) {
        const __m256d e = _mm256_load_pd(edge + o);
#pragma GCC unroll 4
        for (int j = H + 1; j <= 4; j++) sum = _mm256_add_pd(sum, _mm256_mul_pd(k.edge[j], e));
      }
    }
    _mm256_store_pd(a + o, sum);
    if (mirror) _mm256_store_pd(a + mirror + o, sum);
  }
}

// total > 0 ? total : 0, then total > max ? max : total (see output_step of
// the 8-lane passes: vmaxpd and vminpd take the same operands there).
NRV_AVX2 __attribute__((always_inline)) inline __m256d held(const Coefficients& k, __m256d total) {
  return _mm256_min_pd(_mm256_max_pd(total, _mm256_setzero_pd()), k.max);
}

template <int G>
NRV_AVX2 __attribute__((always_inline)) inline void output_step(const Coefficients& k, double* f,
                                                                const double* b) {
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    const int o = 4 * g;
    _mm256_store_pd(f + o, held(k, _mm256_add_pd(_mm256_load_pd(f + o), _mm256_load_pd(b + o))));
  }
}

// lean_forward and lean_backward of the 8-lane passes.
template <int G, class Each>
NRV_AVX2 __attribute__((always_inline)) inline void lean_forward(const Coefficients& k,
                                                                 const double* x, double* f, int s,
                                                                 int count, Each&& each) {
  constexpr long L = 4 * G;
  __m256d a1[G], a2[G], a3[G], a4[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    a1[g] = _mm256_load_pd(f + (s - 1) * L + 4 * g);
    a2[g] = _mm256_load_pd(f + (s - 2) * L + 4 * g);
    a3[g] = _mm256_load_pd(f + (s - 3) * L + 4 * g);
    a4[g] = _mm256_load_pd(f + (s - 4) * L + 4 * g);
  }
  for (; s < count; s++) {
    each(s);
    const double* xs = x + s * L;
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) {
      const double* xo = xs + 4 * g;
      __m256d sum = _mm256_mul_pd(k.num[0], _mm256_load_pd(xo));
      sum = _mm256_add_pd(sum, _mm256_sub_pd(_mm256_mul_pd(k.num[1], _mm256_load_pd(xo - L)),
                                             _mm256_mul_pd(k.den[1], a1[g])));
      sum = _mm256_add_pd(sum, _mm256_sub_pd(_mm256_mul_pd(k.num[2], _mm256_load_pd(xo - 2 * L)),
                                             _mm256_mul_pd(k.den[2], a2[g])));
      sum = _mm256_add_pd(sum, _mm256_sub_pd(_mm256_mul_pd(k.num[3], _mm256_load_pd(xo - 3 * L)),
                                             _mm256_mul_pd(k.den[3], a3[g])));
      sum = _mm256_sub_pd(sum, _mm256_mul_pd(k.den[4], a4[g]));
      _mm256_store_pd(f + s * L + 4 * g, sum);
      a4[g] = a3[g];
      a3[g] = a2[g];
      a2[g] = a1[g];
      a1[g] = sum;
    }
  }
}

template <int G, class Each>
NRV_AVX2 __attribute__((always_inline)) inline void lean_backward(const Coefficients& k,
                                                                  const double* x, double* f, int s,
                                                                  const double* const after[4],
                                                                  Each&& each) {
  constexpr long L = 4 * G;
  __m256d a1[G], a2[G], a3[G], a4[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    a1[g] = _mm256_load_pd(after[0] + 4 * g);
    a2[g] = _mm256_load_pd(after[1] + 4 * g);
    a3[g] = _mm256_load_pd(after[2] + 4 * g);
    a4[g] = _mm256_load_pd(after[3] + 4 * g);
  }
  for (; s >= 0; s--) {
    const double* xs = x + s * L;
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) {
      const double* xo = xs + 4 * g;
      __m256d sum = _mm256_sub_pd(_mm256_mul_pd(k.num[1], _mm256_load_pd(xo + L)),
                                  _mm256_mul_pd(k.den[1], a1[g]));
      sum = _mm256_add_pd(sum, _mm256_sub_pd(_mm256_mul_pd(k.num[2], _mm256_load_pd(xo + 2 * L)),
                                             _mm256_mul_pd(k.den[2], a2[g])));
      sum = _mm256_add_pd(sum, _mm256_sub_pd(_mm256_mul_pd(k.num[3], _mm256_load_pd(xo + 3 * L)),
                                             _mm256_mul_pd(k.den[3], a3[g])));
      sum = _mm256_add_pd(sum, _mm256_sub_pd(_mm256_mul_pd(k.num[4], _mm256_load_pd(xo + 4 * L)),
                                             _mm256_mul_pd(k.den[4], a4[g])));
      double* fo = f + s * L + 4 * g;
      _mm256_store_pd(fo, held(k, _mm256_add_pd(_mm256_load_pd(fo), sum)));
      a4[g] = a3[g];
      a3[g] = a2[g];
      a2[g] = a1[g];
      a1[g] = sum;
    }
    each(s);
  }
}

// blur_lanes of the 8-lane passes over `count` steps of 4 G lanes; the
// buffers as there (32-byte aligned is enough).  The lines' steps are taken
// inline, so that the sums' last steps stay in registers across them.
template <int G, bool FINITE, class Lines>
NRV_AVX2 void blur_lanes(const LaneTaps& t, const Lines& lines, double* x, double* f, double* b,
                         int count) {
  bool lean = t.num_forward[4] == 0 && t.first_forward == 0 && t.num_backward[0] == 0 &&
              t.first_backward == 0;
  constexpr long L = 4 * G;
  // No number or an infinity among the inputs: v - v is then no number.
  int far = 0;
  auto look = [&](const double* xs) NRV_AVX2 __attribute__((always_inline)) {
    if constexpr (!FINITE)
      for (int g = 0; g < G; g++) {
        const __m256d v = _mm256_load_pd(xs + 4 * g);
        far |= _mm256_movemask_pd(_mm256_cmp_pd(_mm256_sub_pd(v, v), _mm256_setzero_pd(), _CMP_NEQ_UQ));
      }
  };
  constexpr int D = 8;
  auto fill_ahead = [&](int s) NRV_AVX2 __attribute__((always_inline)) {
    if (s + D < count) lines.fill(s + D, x + (long)(s + D) * L);
  };
  auto take_behind = [&](int s) NRV_AVX2 __attribute__((always_inline)) {
    if (s + D < count) lines.take(s + D, f + (long)(s + D) * L);
  };
  {
    const Coefficients k = coefficients(t.num_forward, t.den_forward, t.edge_forward,
                                        t.first_forward, t.max_value);
    const double* first = x;
    for (int s = 0; s < count && s < D; s++) lines.fill(s, x + s * L);
    int s = 0;
    for (; s < count && s < 4; s++) {
      double* xs = x + s * L;
      double* fs = f + s * L;
      fill_ahead(s);
      look(xs);
      switch (s) {
        case 0: sum_step<G, 0>(k, xs, fs, -L, first); break;
        case 1: sum_step<G, 1>(k, xs, fs, -L, first); break;
        case 2: sum_step<G, 2>(k, xs, fs, -L, first); break;
        default: sum_step<G, 3>(k, xs, fs, -L, first); break;
      }
    }
    const int full_steps = s;
    if (lean) {
      if (s < count)
        lean_forward<G>(k, x, f, s, count, [&](int s) NRV_AVX2 __attribute__((always_inline)) {
          fill_ahead(s);
          look(x + s * L);
        });
    } else
      for (; s < count; s++) {
        fill_ahead(s);
        sum_step<G, 4>(k, x + s * L, f + s * L, -L, first);
      }
    if (lean && far) {
      lean = false;
      for (s = full_steps; s < count; s++) sum_step<G, 4>(k, x + s * L, f + s * L, -L, first);
    }
  }
  const Coefficients k = coefficients(t.num_backward, t.den_backward, t.edge_backward,
                                      t.first_backward, t.max_value);
  const double* last = x + (count - 1) * L;
  constexpr int R = BACKWARD_SLOTS / 2;
  constexpr long mirror = R * L;
  auto slot = [&](int s) { return b + (long)(s & (R - 1)) * L; };
  int s = count - 1;
  for (; s >= 0 && count - 1 - s < 4; s--) {
    const double* xs = x + s * L;
    double* bs = slot(s);
    switch (count - 1 - s) {
      case 0: sum_step<G, 0>(k, xs, bs, L, last, mirror); break;
      case 1: sum_step<G, 1>(k, xs, bs, L, last, mirror); break;
      case 2: sum_step<G, 2>(k, xs, bs, L, last, mirror); break;
      default: sum_step<G, 3>(k, xs, bs, L, last, mirror); break;
    }
    output_step<G>(k, f + s * L, bs);
    take_behind(s);
  }
  if (lean) {
    if (s >= 0) {
      const double* const after[4] = {slot(s + 1), slot(s + 2), slot(s + 3), slot(s + 4)};
      lean_backward<G>(k, x, f, s, after, take_behind);
    }
  } else
    for (; s >= 0; s--) {
      sum_step<G, 4>(k, x + s * L, slot(s), L, last, mirror);
      output_step<G>(k, f + s * L, slot(s));
      take_behind(s);
    }
  for (s = std::min(D, count) - 1; s >= 0; s--) lines.take(s, f + s * L);
}

// Four consecutive samples as doubles, exactly.
NRV_AVX2 inline __m256d widen4(const uint8_t* p) {
  int32_t word;
  memcpy(&word, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}
NRV_AVX2 inline __m256d widen4(const uint16_t* p) {
  return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)p)));
}
NRV_AVX2 inline __m256d widen4(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

// Four held values back as samples: integers cut toward 0 as (T)value does
// (the values lie in 0 .. max already, so the packs change none), floats
// rounded to the nearest as (float)value.
NRV_AVX2 inline void narrow4(uint8_t* p, __m256d v) {
  const __m128i w = _mm256_cvttpd_epi32(v);
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(w, w), w));
  memcpy(p, &word, 4);
}
NRV_AVX2 inline void narrow4(uint16_t* p, __m256d v) {
  const __m128i w = _mm256_cvttpd_epi32(v);
  _mm_storel_epi64((__m128i*)p, _mm_packus_epi32(w, w));
}
NRV_AVX2 inline void narrow4(float* p, __m256d v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }

// The vertical pass's lines: components e .. e + n of every row, 4 G lanes
// a step (n of them there, the rest 0 and not taken); `out`: bit l where
// lane l is switched on.
template <class T, int G>
struct ColumnLines {
  static constexpr int L = 4 * G;
  static constexpr int ahead = 32;
  unsigned char** rows;
  int h;
  long e;
  int n;
  unsigned out;
  // Every lane there and switched on.
  bool whole;

  NRV_AVX2 __attribute__((always_inline)) void fill(int y, double* lanes) const {
    if (y + ahead < h) {
      const char* next = (const char*)((const T*)rows[y + ahead] + e);
      _mm_prefetch(next, _MM_HINT_T0);
      _mm_prefetch(next + sizeof(T) * L - 1, _MM_HINT_T0);
    }
    const T* p = (const T*)rows[y] + e;
    if (n == L) {
#pragma GCC unroll 8
      for (int g = 0; g < G; g++) _mm256_store_pd(lanes + 4 * g, widen4(p + 4 * g));
      return;
    }
    for (int l = 0; l < L; l++) lanes[l] = l < n ? (double)p[l] : 0.0;
  }
  NRV_AVX2 __attribute__((always_inline)) void take(int y, const double* lanes) const {
    T* p = (T*)rows[y] + e;
    if (whole) {
#pragma GCC unroll 8
      for (int g = 0; g < G; g++) narrow4(p + 4 * g, _mm256_load_pd(lanes + 4 * g));
      return;
    }
    for (int l = 0; l < n; l++)
      if (out >> l & 1) p[l] = (T)lanes[l];
  }
};

template <class T, int N, int G>
NRV_AVX2 void vertical_lanes(const LaneTaps& t, unsigned char** rows, int h, long e0, long e1,
                             unsigned enabled, double* x, double* f, double* b) {
  constexpr int L = 4 * G;
  for (long e = e0; e < e1; e += L) {
    ColumnLines<T, G> lines;
    lines.rows = rows;
    lines.h = h;
    lines.e = e;
    lines.n = (int)std::min<long>(L, e1 - e);
    lines.out = 0;
    for (int l = 0; l < lines.n; l++)
      if (enabled >> ((e + l) % N) & 1) lines.out |= 1u << l;
    lines.whole = lines.n == L && lines.out == (1u << L) - 1;
    quad::blur_lanes<G, !std::is_floating_point_v<T>>(t, lines, x, f, b, h);
  }
}

// The rows side by side in a step of the 256-bit horizontal pass: whole
// registers of lanes, as few as keep the sums' last four steps in
// registers.
constexpr int quad_rows(int N) { return N == 4 ? 2 : (N == 3 ? 4 : 8); }

// The horizontal pass's lines: pixel i of rows y .. y + n (n up to R), lane
// r N + c holding component c of row r; the lanes of rows past n repeat row
// n - 1 and are not taken.
template <class T, int N, int R>
struct RowLines {
  static constexpr int ahead = 256 / (int)sizeof(T) / N;
  const T* in[R];
  T* out[R];
  int n;
  int w;
  unsigned enabled;

  // Pixels of 3 samples of 8 bits or floats, four rows: by whole registers
  // where each row's four samples from the pixel's first lie inside the row
  // (every pixel but the last).
  static constexpr bool threes = N == 3 && R == 4 && (sizeof(T) == 1 || std::is_same_v<T, float>);

  NRV_AVX2 __attribute__((always_inline)) void fill(int i, double* lanes) const {
    if (i % 8 == 0 && i + ahead < w)
#pragma GCC unroll 8
      for (int r = 0; r < R; r++) _mm_prefetch((const char*)(in[r] + (long)(i + ahead) * N), _MM_HINT_T0);
    if constexpr (threes) {
      if (i + 1 < w) {
        fill_threes(in[0] + 3L * i, in[1] + 3L * i, in[2] + 3L * i, in[3] + 3L * i, lanes);
        return;
      }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++) {
      const T* p = in[r] + (long)i * N;
      if constexpr (N == 4) _mm256_store_pd(lanes + 4 * r, widen4(p));
      else
        for (int c = 0; c < N; c++) lanes[r * N + c] = (double)p[c];
    }
  }
  NRV_AVX2 __attribute__((always_inline)) void take(int i, const double* lanes) const {
    if constexpr (threes) {
      if (i + 1 < w && n == R && enabled == 7) {
        take_threes(out[0] + 3L * i, out[1] + 3L * i, out[2] + 3L * i, out[3] + 3L * i, lanes);
        return;
      }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++) {
      if (r >= n) break;
      T* p = out[r] + (long)i * N;
      if (N == 4 && enabled == 0xf) narrow4(p, _mm256_load_pd(lanes + 4 * r));
      else
        for (int c = 0; c < N; c++)
          if (enabled >> c & 1) p[c] = (T)lanes[r * N + c];
    }
  }

  // The 12 samples a, b, c, d of one pixel of the four rows (from a, b, c
  // and d, each with a fourth sample after them in its row) as doubles, in
  // the lanes' order.
  NRV_AVX2 __attribute__((always_inline)) static void fill_threes(const T* a, const T* b,
                                                                  const T* c, const T* d,
                                                                  double* lanes) {
    if constexpr (sizeof(T) == 1) {
      int32_t word[4];
      memcpy(&word[0], a, 4), memcpy(&word[1], b, 4);
      memcpy(&word[2], c, 4), memcpy(&word[3], d, 4);
      // a0 a1 a2 b0 b1 b2 c0 c1 c2 d0 d1 d2.
      const __m128i bytes =
          _mm_shuffle_epi8(_mm_setr_epi32(word[0], word[1], word[2], word[3]),
                           _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
      _mm256_store_pd(lanes, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(bytes)));
      _mm256_store_pd(lanes + 4, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4))));
      _mm256_store_pd(lanes + 8, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 8))));
    } else {
      const __m128 pa = _mm_loadu_ps((const float*)a), pb = _mm_loadu_ps((const float*)b);
      const __m128 pc = _mm_loadu_ps((const float*)c), pd = _mm_loadu_ps((const float*)d);
      // a0 a1 a2 b0, b1 b2 c0 c1, c2 d0 d1 d2.
      const __m128 first = _mm_blend_ps(pa, _mm_shuffle_ps(pb, pb, 0), 8);
      const __m128 second = _mm_shuffle_ps(pb, pc, _MM_SHUFFLE(1, 0, 2, 1));
      const __m128 third =
          _mm_blend_ps(_mm_shuffle_ps(pd, pd, _MM_SHUFFLE(2, 1, 0, 0)), _mm_shuffle_ps(pc, pc, 2), 1);
      _mm256_store_pd(lanes, _mm256_cvtps_pd(first));
      _mm256_store_pd(lanes + 4, _mm256_cvtps_pd(second));
      _mm256_store_pd(lanes + 8, _mm256_cvtps_pd(third));
    }
  }

  // The 12 held values of the lanes back to the pixels at a, b, c and d as
  // (T)value gives them; the sample after each pixel (the next pixel's
  // first, taken already) is written back as it is.
  NRV_AVX2 __attribute__((always_inline)) static void take_threes(T* a, T* b, T* c, T* d,
                                                                  const double* lanes) {
    if constexpr (sizeof(T) == 1) {
      // Cut toward 0; the values lie in 0 .. 255, so the packs change none.
      const __m128i w0 = _mm256_cvttpd_epi32(_mm256_load_pd(lanes));
      const __m128i w1 = _mm256_cvttpd_epi32(_mm256_load_pd(lanes + 4));
      const __m128i w2 = _mm256_cvttpd_epi32(_mm256_load_pd(lanes + 8));
      const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(w0, w1), _mm_packus_epi32(w2, w2));
      int32_t word[4];
      memcpy(&word[0], a, 4), memcpy(&word[1], b, 4);
      memcpy(&word[2], c, 4), memcpy(&word[3], d, 4);
      const __m128i kept = _mm_and_si128(_mm_setr_epi32(word[0], word[1], word[2], word[3]),
                                         _mm_set1_epi32((int)0xff000000u));
      const __m128i words = _mm_or_si128(
          kept,
          _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1)));
      word[0] = _mm_cvtsi128_si32(words), word[1] = _mm_extract_epi32(words, 1);
      word[2] = _mm_extract_epi32(words, 2), word[3] = _mm_extract_epi32(words, 3);
      memcpy(a, &word[0], 4), memcpy(b, &word[1], 4);
      memcpy(c, &word[2], 4), memcpy(d, &word[3], 4);
    } else {
      // Rounded to the nearest, as (float)value.
      const __m256 low =
          _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_load_pd(lanes))),
                               _mm256_cvtpd_ps(_mm256_load_pd(lanes + 4)), 1);
      const __m128 high = _mm256_cvtpd_ps(_mm256_load_pd(lanes + 8));
      // a0 a1 a2 b0 b1 b2 c0 c1 in `low`, c2 d0 d1 d2 in `high`.
      const __m256 from_c =
          _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_extractf128_ps(low, 1)), high, 1);
      float* pa = (float*)a;
      float* pb = (float*)b;
      float* pc = (float*)c;
      float* pd = (float*)d;
      const __m128 ra = _mm256_castps256_ps128(low);
      const __m128 rb = _mm256_castps256_ps128(
          _mm256_permutevar8x32_ps(low, _mm256_setr_epi32(3, 4, 5, 5, 0, 0, 0, 0)));
      const __m128 rc = _mm256_castps256_ps128(
          _mm256_permutevar8x32_ps(from_c, _mm256_setr_epi32(2, 3, 4, 4, 0, 0, 0, 0)));
      const __m128 rd = _mm_shuffle_ps(high, high, _MM_SHUFFLE(3, 3, 2, 1));
      _mm_storeu_ps(pa, _mm_blend_ps(ra, _mm_loadu_ps(pa), 8));
      _mm_storeu_ps(pb, _mm_blend_ps(rb, _mm_loadu_ps(pb), 8));
      _mm_storeu_ps(pc, _mm_blend_ps(rc, _mm_loadu_ps(pc), 8));
      _mm_storeu_ps(pd, _mm_blend_ps(rd, _mm_loadu_ps(pd), 8));
    }
  }
};

template <class T, int N>
NRV_AVX2 void horizontal_lanes(const LaneTaps& t, unsigned char** rows, int w, int y0, int y1,
                               unsigned enabled, double* x, double* f, double* b) {
  constexpr int R = quad_rows(N);
  for (int y = y0; y < y1; y += R) {
    RowLines<T, N, R> lines;
    lines.n = std::min(R, y1 - y);
    lines.w = w;
    lines.enabled = enabled;
    for (int r = 0; r < R; r++) {
      lines.in[r] = (const T*)rows[y + std::min(r, lines.n - 1)];
      lines.out[r] = (T*)rows[y + std::min(r, lines.n - 1)];
    }
    quad::blur_lanes<R * N / 4, !std::is_floating_point_v<T>>(t, lines, x, f, b, w);
  }
}

// Given strips side by side: values s * 4 G + l.
template <int G>
struct GivenLines {
  const double* in;
  double* out;
  NRV_AVX2 __attribute__((always_inline)) void fill(int s, double* lanes) const {
    std::copy(in + (long)s * 4 * G, in + (long)(s + 1) * 4 * G, lanes);
  }
  NRV_AVX2 __attribute__((always_inline)) void take(int s, const double* lanes) const {
    std::copy(lanes, lanes + 4 * G, out + (long)s * 4 * G);
  }
};

}  // namespace quad

#endif

}  // namespace

double* BlurEngine::lane_buffer(long doubles) {
  if (doubles > lanes_size) {
    ::operator delete(lanes, std::align_val_t(64));
    lanes = (double*)::operator new(doubles * sizeof(double), std::align_val_t(64));
    lanes_size = doubles;
  }
  return lanes;
}

int BlurEngine::sums_side_by_side(const double* in, double* out, int count, int lanes,
                                  int integer_input, int quad) {
  if (quad) return quad_sums_side_by_side(in, out, count, lanes, integer_input);
#ifdef NRV_HAVE_AVX512_PATHS
  if (!yuv_vector512_usable() || count <= 0 || lanes <= 0 || lanes > 32 || lanes % 8) return 0;
  const long room = (long)count * lanes;
  double* x = lane_buffer(2 * room + BACKWARD_SLOTS * lanes);
  const LaneTaps taps = lane_taps(forward_constants, backward_constants, max_value);
  auto run = [&](auto finite) {
    constexpr bool FINITE = decltype(finite)::value;
    switch (lanes / 8) {
      case 1: blur_lanes<1, FINITE>(taps, GivenLines<1>{in, out}, x, x + room, x + 2 * room, count); break;
      case 2: blur_lanes<2, FINITE>(taps, GivenLines<2>{in, out}, x, x + room, x + 2 * room, count); break;
      case 3: blur_lanes<3, FINITE>(taps, GivenLines<3>{in, out}, x, x + room, x + 2 * room, count); break;
      default: blur_lanes<4, FINITE>(taps, GivenLines<4>{in, out}, x, x + room, x + 2 * room, count); break;
    }
  };
  if (integer_input) run(std::true_type{});
  else run(std::false_type{});
  return 1;
#else
  (void)in, (void)out, (void)count, (void)lanes, (void)integer_input;
  return 0;
#endif
}

int BlurEngine::quad_sums_side_by_side(const double* in, double* out, int count, int lanes,
                                       int integer_input) {
#ifdef NRV_HAVE_AVX2_PATHS
  if (!avx2_usable() || count <= 0 || lanes <= 0 || lanes > 16 || lanes % 4) return 0;
  const long room = (long)count * lanes;
  double* x = lane_buffer(2 * room + BACKWARD_SLOTS * lanes);
  const LaneTaps taps = lane_taps(forward_constants, backward_constants, max_value);
  auto run = [&](auto finite) {
    constexpr bool FINITE = decltype(finite)::value;
    switch (lanes / 4) {
      case 1: quad::blur_lanes<1, FINITE>(taps, quad::GivenLines<1>{in, out}, x, x + room, x + 2 * room, count); break;
      case 2: quad::blur_lanes<2, FINITE>(taps, quad::GivenLines<2>{in, out}, x, x + room, x + 2 * room, count); break;
      case 3: quad::blur_lanes<3, FINITE>(taps, quad::GivenLines<3>{in, out}, x, x + room, x + 2 * room, count); break;
      default: quad::blur_lanes<4, FINITE>(taps, quad::GivenLines<4>{in, out}, x, x + room, x + 2 * room, count); break;
    }
  };
  if (integer_input) run(std::true_type{});
  else run(std::false_type{});
  return 1;
#else
  (void)in, (void)out, (void)count, (void)lanes, (void)integer_input;
  return 0;
#endif
}

template <class M>
void BlurEngine::process_quads() {
#ifdef NRV_HAVE_AVX2_PATHS
  using T = typename M::type;
  constexpr int N = M::components;
  constexpr int G = QUAD_COLUMN_GROUPS;
  const BlurConfig& config = plugin->config;
  const int w = frame->get_w(), h = frame->get_h();
  unsigned char** rows = frame->get_rows();
  unsigned enabled = (config.r ? 1u : 0u) | (config.g ? 2u : 0u) | (config.b ? 4u : 0u);
  if (N == 4 && config.a) enabled |= 8u;
  const LaneTaps taps = lane_taps(forward_constants, backward_constants, max_value);
  if (pass == 0) {
    if (!config.vertical || h > size) return;
    const long e0 = (long)start_column * N, e1 = (long)std::min(end_column, w) * N;
    if (e0 >= e1) return;
    const long room = (long)h * 4 * G;
    double* x = lane_buffer(2 * room + BACKWARD_SLOTS * 4 * G);
    quad::vertical_lanes<T, N, G>(taps, rows, h, e0, e1, enabled, x, x + room, x + 2 * room);
  } else {
    if (!config.horizontal || w > size) return;
    const int y1 = std::min(end_row, h);
    if (start_row >= y1) return;
    constexpr int L = quad::quad_rows(N) * N;
    const long room = (long)w * L;
    double* x = lane_buffer(2 * room + BACKWARD_SLOTS * L);
    quad::horizontal_lanes<T, N>(taps, rows, w, start_row, y1, enabled, x, x + room, x + 2 * room);
  }
#endif
}

template <class M>
void BlurEngine::process_lanes() {
#ifdef NRV_HAVE_AVX512_PATHS
  using T = typename M::type;
  constexpr int N = M::components;
  constexpr int G = 4;
  const BlurConfig& config = plugin->config;
  const int w = frame->get_w(), h = frame->get_h();
  unsigned char** rows = frame->get_rows();
  // The components the strips blur and store: alpha only when it is
  // blurred (the radius does not come from it here).
  unsigned enabled = (config.r ? 1u : 0u) | (config.g ? 2u : 0u) | (config.b ? 4u : 0u);
  if (N == 4 && config.a) enabled |= 8u;
  const LaneTaps taps = lane_taps(forward_constants, backward_constants, max_value);
  if (pass == 0) {
    if (!config.vertical || h > size) return;
    const long e0 = (long)start_column * N, e1 = (long)std::min(end_column, w) * N;
    if (e0 >= e1) return;
    const long room = (long)h * 8 * G;
    double* x = lane_buffer(2 * room + BACKWARD_SLOTS * 8 * G);
    vertical_lanes<T, N, G>(taps, rows, h, e0, e1, enabled, x, x + room, x + 2 * room);
  } else {
    if (!config.horizontal || w > size) return;
    const int y1 = std::min(end_row, h);
    if (start_row >= y1) return;
    const long room = (long)w * 8 * N;
    double* x = lane_buffer(2 * room + BACKWARD_SLOTS * 8 * N);
    horizontal_lanes<T, N>(taps, rows, w, start_row, y1, enabled, x, x + room, x + 2 * room);
  }
#endif
}

template <class M>
void BlurEngine::process_model() {
  using T = typename M::type;
  constexpr int N = M::components;
  max_value = M::is_float ? 1.0 : (double)M::max;
  const BlurConfig& config = plugin->config;
#ifdef NRV_HAVE_AVX512_PATHS
  if (!config.a_key && plugin->use_vector == 1 && yuv_vector512_usable()) {
    process_lanes<M>();
    return;
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (!config.a_key && plugin->use_vector && avx2_usable()) {
    process_quads<M>();
    return;
  }
#endif
  const int w = frame->get_w(), h = frame->get_h();
  unsigned char** rows = frame->get_rows();
  const bool colour[3] = {config.r != 0, config.g != 0, config.b != 0};
  const bool alpha_in = N == 4 && (config.a || config.a_key);

  auto load = [&](int i, const T* p) {
    for (int c = 0; c < 3; c++)
      if (colour[c]) strip_in[i].c[c] = (double)p[c];
    if (alpha_in) strip_in[i].c[3] = (double)p[3];
  };
  auto store = [&](int i, T* p, int alpha_rule) {
    for (int c = 0; c < 3; c++)
      if (colour[c]) p[c] = (T)strip_out[i].c[c];
    if constexpr (N == 4) {
      if (alpha_rule == 1) p[3] = (T)strip_out[i].c[3];
      else if (alpha_rule == 2) p[3] = (T)max_value;
    }
  };
  auto filter = [&](int count) {
    std::fill(forward_acc, forward_acc + count, pixel_f{});
    std::fill(backward_acc, backward_acc + count, pixel_f{});
    if constexpr (N == 4) blur_strip4(count);
    else blur_strip3(count);
  };

  if (pass == 0) {
    if (!config.vertical || h > size) return;
    // Alpha that determines the radius is left for the horizontal pass to
    // read as it was.
    const int alpha_rule = config.a && !config.a_key ? 1 : 0;
    for (int x = start_column; x < end_column && x < w; x++) {
      for (int y = 0; y < h; y++) load(y, (const T*)rows[y] + (long)x * N);
      filter(h);
      for (int y = 0; y < h; y++) store(y, (T*)rows[y] + (long)x * N, alpha_rule);
    }
  } else {
    if (!config.horizontal || w > size) return;
    const int alpha_rule = config.a_key ? 2 : (config.a ? 1 : 0);
    for (int y = start_row; y < end_row && y < h; y++) {
      T* row = (T*)rows[y];
      for (int x = 0; x < w; x++) load(x, row + (long)x * N);
      filter(w);
      for (int x = 0; x < w; x++) store(x, row + (long)x * N, alpha_rule);
    }
  }
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new BlurMain(server); }

BlurMain::BlurMain(PluginServer* server) : PluginVClient(server) { config.reset(0); }

BlurMain::~BlurMain() {
  if (engines) {
    for (int i = 0; i < engine_count; i++) delete engines[i];
    delete[] engines;
  }
  delete scaler;
}

const char* BlurMain::plugin_title() { return "Blur"; }

int BlurMain::is_realtime() { return 1; }

PluginClientWindow* BlurMain::new_window() { return new BlurWindow(this); }

int BlurMain::load_configuration() { return load_interpolated_configuration(this, config); }

void BlurMain::update_gui() {
  if (!load_configuration()) return;
  if (!thread || !thread->window) return;
  BlurWindow* window = static_cast<BlurWindow*>(thread->window);
  window->lock_window("BlurMain::update_gui");
  window->update(0);
  window->unlock_window();
}

void BlurMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<BlurWindow*>(thread->window)->update(0);
}

void BlurMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("BLUR");
  output.tag.set_property("VERTICAL", config.vertical);
  output.tag.set_property("HORIZONTAL", config.horizontal);
  output.tag.set_property("RADIUS", config.radius);
  output.tag.set_property("R", config.r);
  output.tag.set_property("G", config.g);
  output.tag.set_property("B", config.b);
  output.tag.set_property("A", config.a);
  output.tag.set_property("A_KEY", config.a_key);
  output.append_tag();
  output.tag.set_title("/BLUR");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void BlurMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("BLUR")) continue;
    config.vertical = input.tag.get_property("VERTICAL", config.vertical);
    config.horizontal = input.tag.get_property("HORIZONTAL", config.horizontal);
    config.radius = input.tag.get_property("RADIUS", config.radius);
    config.r = input.tag.get_property("R", config.r);
    config.g = input.tag.get_property("G", config.g);
    config.b = input.tag.get_property("B", config.b);
    config.a = input.tag.get_property("A", config.a);
    config.a_key = input.tag.get_property("A_KEY", config.a_key);
  }
}

int BlurMain::engine_radius() const {
  return config.radius < 0 ? 0 : std::min(config.radius, BLUR_RADIUS_LIMIT);
}

// -- parameters by name ----------------------------------------------------------------

const char* blur_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet blur_describe(double radius, int vertical, int horizontal, int r, int g, int b,
                             int a, int channel_naming, const char* (*translate)(const char*)) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("radius", translate("Radius"), radius, 0, 100, 5));
  set.params.push_back(
      PluginParamDesc::boolean("horizontal", translate("Horizontal"), horizontal != 0, true));
  set.params.push_back(
      PluginParamDesc::boolean("vertical", translate("Vertical"), vertical != 0, true));
  const char* names[4] = {"r", "g", "b", "a"};
  const int values[4] = {r, g, b, a};
  for (int c = 0; c < 4; c++)
    set.params.push_back(PluginParamDesc::boolean(
        names[c], plugin_channel_label(c, channel_naming, translate), values[c] != 0, true));

  PluginControlDesc slider("slider", translate("Radius"), "Radius");
  slider.params.push_back("radius");
  slider.hints = "decimals=0;step=1";
  set.controls.push_back(slider);
  PluginControlDesc horizontal_box("checkbox", translate("Horizontal"), "Direction");
  horizontal_box.params.push_back("horizontal");
  set.controls.push_back(horizontal_box);
  PluginControlDesc vertical_box("checkbox", translate("Vertical"), "Direction");
  vertical_box.params.push_back("vertical");
  set.controls.push_back(vertical_box);
  for (int c = 0; c < 4; c++) {
    PluginControlDesc box("checkbox", plugin_channel_label(c, channel_naming, translate), "Channel");
    box.params.push_back(names[c]);
    set.controls.push_back(box);
  }
  PluginControlDesc reset("action", translate("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  return set;
}

int BlurMain::describe_params(PluginParamSet& set) {
  PluginParamSet described = blur_describe(config.radius, config.vertical, config.horizontal,
                                           config.r, config.g, config.b, config.a,
                                           channel_naming(), blur_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

int BlurMain::set_param(const std::string& name, const std::string& value, std::string& error) {
  int* switches[6] = {&config.horizontal, &config.vertical, &config.r,
                      &config.g,          &config.b,        &config.a};
  const char* switch_names[6] = {"horizontal", "vertical", "r", "g", "b", "a"};
  if (name == "radius") {
    config.radius = plugin_param_int_in_range(value, 0, 100);
  } else if (name == "reset") {
    config.reset(0);
  } else {
    int found = -1;
    for (int i = 0; i < 6; i++)
      if (name == switch_names[i]) found = i;
    if (found < 0) {
      error = plugin_param_unknown("Blur", name);
      return -1;
    }
    *switches[found] = plugin_param_bool_value(value) ? 1 : 0;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -------------------------------------------------------------------------

int BlurMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  need_reconfigure |= load_configuration();
  read_frame(frame, 0, start_position, frame_rate, 0);
  const int w = frame->get_w(), h = frame->get_h();
  const int cpus = std::max(get_project_smp() + 1, 1);

  VFrame* temp = nullptr;
  if (config.a_key) {
    temp = new_temp(2 * w, 2 * h, frame->get_color_model());
    if (!scaler) scaler = new OverlayFrame(cpus);
    scaler->overlay(temp, frame, 0, 0, w, h, 0, 0, 2 * w, 2 * h, 1.0, TRANSFER_REPLACE,
                    INTERPOLATE_NEAREST);
    work_frame = temp;
  } else {
    work_frame = frame;
  }

  if (need_reconfigure) {
    if (!engines) {
      VFrame* input = get_input(0);
      if (!input) input = frame;
      const int size = 2 * std::max(input->get_w(), input->get_h());
      engine_count = cpus;
      engines = new BlurEngine*[engine_count];
      for (int i = 0; i < engine_count; i++) {
        engines[i] = new BlurEngine(this, size);
        engines[i]->start();
      }
    }
    for (int i = 0; i < engine_count; i++) {
      engines[i]->reconfigure(&engines[i]->forward_constants, engine_radius());
      engines[i]->reconfigure(&engines[i]->backward_constants, engine_radius());
    }
    need_reconfigure = 0;
  }

  if (engine_radius() > 1 && (config.vertical || config.horizontal)) {
    const int wk = work_frame->get_w(), hk = work_frame->get_h();
    const int n = engine_count;
    for (int i = 0; i < n; i++) {
      engines[i]->grow_to(std::max(wk, hk));
      const RowBand rows = row_band(hk, i, n), columns = row_band(wk, i, n);
      engines[i]->set_range(rows.row1, rows.row2, columns.row1, columns.row2);
    }
    for (int pass = 0; pass < 2; pass++) {
      for (int i = 0; i < n; i++) {
        engines[i]->pass = pass;
        engines[i]->start_process_frame(work_frame);
      }
      for (int i = 0; i < n; i++) engines[i]->wait_process_frame();
    }
  }

  if (config.a_key)
    scaler->overlay(frame, temp, 0, 0, 2 * w, 2 * h, 0, 0, w, h, 1.0, TRANSFER_REPLACE,
                    INTERPOLATE_NEAREST);
  return 0;
}

// -- window ------------------------------------------------------------------------------

BlurWindow::BlurWindow(BlurMain* plugin)
    : PluginClientWindow(plugin, kt_xs(420), kt_ys(250), kt_xs(420), kt_ys(250), 0),
      plugin(plugin) {}

// The toolkit deletes the widgets.
BlurWindow::~BlurWindow() {}

int BlurWindow::create_objects() {
  const int m = kt_xs(10), t = kt_ys(10);
  const int w = get_w();
  BlurConfig& config = plugin->config;
  auto title_bar = [&](int y, const char* text) {
    add_subwindow(new KT_TitleBar(m, y, w - 2 * m, kt_ys(20), m, text, MEDIUMFONT, -1, nullptr));
  };

  title_bar(t, _("Radius"));
  int y = t + kt_ys(20);
  add_subwindow(new KT_Title(m, y, _("Radius:"), MEDIUMFONT, -1));
  radius_text = new BlurRadiusText(plugin, this, m + kt_xs(80), y, kt_xs(60));
  radius_text->create_objects();
  radius_slider = add_subwindow(new BlurRadiusSlider(plugin, this, kt_xs(180), y, kt_xs(200)));
  radius_clr = add_subwindow(
      new BlurRadiusClr(plugin, this, kt_xs(180) + radius_slider->get_w() + m, y));
  a_key = add_subwindow(new BlurAKey(plugin, m, y));

  title_bar(t + kt_ys(60), _("Direction"));
  horizontal = add_subwindow(new BlurHorizontal(plugin, this, m, t + kt_ys(80)));
  vertical = add_subwindow(new BlurVertical(plugin, this, m, t + kt_ys(110)));

  title_bar(t + kt_ys(150), _("Color channel"));
  const int j = (w - 2 * m) / 4;
  y = t + kt_ys(170);
  r = add_subwindow(new BlurR(plugin, m, y));
  g = add_subwindow(new BlurG(plugin, m + j, y));
  b = add_subwindow(new BlurB(plugin, m + 2 * j, y));
  a = add_subwindow(new BlurA(plugin, m + 3 * j, y));

  add_subwindow(new KT_Bar(m, t + kt_ys(200), w - 2 * m));
  reset = add_subwindow(new BlurReset(plugin, this, m, 2 * t + kt_ys(200)));
  (void)config;

  show_window(1);
  a_key->disable();
  a_key->hide_window(0);
  flush();
  return 0;
}

void BlurWindow::update(int which) {
  BlurConfig& config = plugin->config;
  if (which != 1) {
    horizontal->update(config.horizontal);
    vertical->update(config.vertical);
  }
  radius_slider->update((int64)config.radius);
  radius_text->update((int64)config.radius);
  if (which == 1) return;
  a_key->update(config.a_key);
  a->update(config.a);
  r->update(config.r);
  g->update(config.g);
  b->update(config.b);
}

BlurRadiusText::BlurRadiusText(BlurMain* plugin, BlurWindow* gui, int x, int y, int w)
    : KT_TumbleTextBox(gui, (int64)plugin->config.radius, (int64)0, (int64)100, x, y, w),
      plugin(plugin),
      gui(gui) {
  set_precision(0);
  set_increment(1);
}

int BlurRadiusText::handle_event() {
  long value = strtol(get_text(), nullptr, 10);
  value = value < 0 ? 0 : (value > 100 ? 100 : value);
  plugin->config.radius = (int)value;
  update((int64)value);
  gui->radius_slider->update((int64)value);
  plugin->send_configure_change();
  return 1;
}

BlurRadiusSlider::BlurRadiusSlider(BlurMain* plugin, BlurWindow* gui, int x, int y, int w)
    : KT_ISlider(x, y, 0, w, w, 0, 100, plugin->config.radius), plugin(plugin), gui(gui) {
  enable_show_value(0);
}

int BlurRadiusSlider::handle_event() {
  plugin->config.radius = (int)get_value();
  gui->radius_text->update((int64)plugin->config.radius);
  plugin->send_configure_change();
  return 1;
}

BlurRadiusClr::BlurRadiusClr(BlurMain* plugin, BlurWindow* gui, int x, int y)
    : KT_Button(x, y, plugin->get_theme()->get_image_set("reset_button", 1)),
      plugin(plugin),
      gui(gui) {}

int BlurRadiusClr::handle_event() {
  plugin->config.reset(1);
  gui->update(1);
  plugin->send_configure_change();
  return 1;
}

BlurSwitch::BlurSwitch(BlurMain* plugin, int* field, int x, int y, const char* text)
    : KT_CheckBox(x, y, *field, text, MEDIUMFONT, -1), plugin(plugin), field(field) {}

int BlurSwitch::handle_event() {
  *field = get_value();
  plugin->send_configure_change();
  return 1;
}

BlurAKey::BlurAKey(BlurMain* plugin, int x, int y)
    : BlurSwitch(plugin, &plugin->config.a_key, x, y, _("Alpha determines radius")) {}

BlurHorizontal::BlurHorizontal(BlurMain* plugin, BlurWindow* gui, int x, int y)
    : BlurSwitch(plugin, &plugin->config.horizontal, x, y, _("Horizontal")), gui(gui) {}

BlurVertical::BlurVertical(BlurMain* plugin, BlurWindow* gui, int x, int y)
    : BlurSwitch(plugin, &plugin->config.vertical, x, y, _("Vertical")), gui(gui) {}

BlurR::BlurR(BlurMain* plugin, int x, int y)
    : BlurSwitch(plugin, &plugin->config.r, x, y, _("Red")) {}
BlurG::BlurG(BlurMain* plugin, int x, int y)
    : BlurSwitch(plugin, &plugin->config.g, x, y, _("Green")) {}
BlurB::BlurB(BlurMain* plugin, int x, int y)
    : BlurSwitch(plugin, &plugin->config.b, x, y, _("Blue")) {}
BlurA::BlurA(BlurMain* plugin, int x, int y)
    : BlurSwitch(plugin, &plugin->config.a, x, y, _("Alpha")) {}

BlurReset::BlurReset(BlurMain* plugin, BlurWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), plugin(plugin), gui(gui) {}

int BlurReset::handle_event() {
  plugin->config.reset(0);
  gui->update(0);
  plugin->send_configure_change();
  return 1;
}
