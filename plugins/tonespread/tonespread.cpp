#include "tonespread.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "language.h"
#include "saturate.h"
#include "bytetables.h"
#include "floatpixels256.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuv.h"
#include "yuvvector256.h"
#include "yuvvector512.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new TonespreadMain(server); }

// -- configuration ---------------------------------------------------------------------------

TonespreadConfig::TonespreadConfig() : split(0), plot(0), blend(0.5f), gain(1.0f) {}

void TonespreadConfig::copy_from(TonespreadConfig& that) {
  split = that.split;
  plot = that.plot;
  blend = that.blend;
  gain = that.gain;
}

int TonespreadConfig::equivalent(TonespreadConfig&) { return 1; }

void TonespreadConfig::interpolate(TonespreadConfig& prev, TonespreadConfig&, int64, int64, int64) {
  copy_from(prev);
}

// -- the client --------------------------------------------------------------------------------

TonespreadMain::TonespreadMain(PluginServer* server) : PluginVClient(server) {
  w = kt_xs(300);
  h = kt_ys(375);
}

TonespreadMain::~TonespreadMain() {
  delete engine;
  delete[] hist;
  delete[] cdf;
  delete[] lut;
}

const char* TonespreadMain::plugin_title() { return N_("Tonespread"); }
int TonespreadMain::is_realtime() { return 1; }
PluginClientWindow* TonespreadMain::new_window() { return new TonespreadWindow(this); }

TonespreadWindow* TonespreadMain::get_window() {
  return thread ? static_cast<TonespreadWindow*>(thread->window) : nullptr;
}

void TonespreadMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("TONESPREAD");
  output.tag.set_property("W", w);
  output.tag.set_property("H", h);
  output.tag.set_property("SPLIT", config.split);
  output.tag.set_property("PLOT", config.plot);
  output.tag.set_property("BLEND", config.blend);
  output.tag.set_property("GAIN", config.gain);
  output.append_tag();
  output.tag.set_title("/TONESPREAD");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void TonespreadMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("TONESPREAD")) continue;
    if (is_defaults()) {
      w = input.tag.get_property("W", w);
      h = input.tag.get_property("H", h);
    }
    config.split = input.tag.get_property("SPLIT", config.split);
    config.plot = input.tag.get_property("PLOT", config.plot);
    config.blend = input.tag.get_property("BLEND", config.blend);
    config.gain = input.tag.get_property("GAIN", config.gain);
  }
}

int TonespreadMain::load_configuration() {
  KeyFrame* prev_keyframe = get_prev_keyframe(get_source_position(), 1);
  int64 prev_position = edl_to_local(prev_keyframe->position);
  read_data(prev_keyframe);
  TonespreadConfig prev_config;
  prev_config.copy_from(config);
  TonespreadConfig next_config;
  next_config.copy_from(config);
  int64 next_position = prev_position;
  KeyFrame* next_keyframe = get_next_keyframe(get_source_position(), 1);
  if (next_keyframe) {
    next_position = edl_to_local(next_keyframe->position);
    read_data(next_keyframe);
    next_config.copy_from(config);
  }
  if (next_position == prev_position) {
    prev_position = get_source_position();
    next_position = get_source_position() + 1;
  }
  TonespreadConfig old_config;
  old_config.copy_from(config);
  config.interpolate(prev_config, next_config, prev_position, next_position, get_source_position());
  return !config.equivalent(old_config);
}

// The window's controls are never refreshed from keyframes: the
// configuration never reports a change.
void TonespreadMain::update_gui() {}

void TonespreadMain::render_gui(void* data) {
  TonespreadWindow* window = get_window();
  if (!window || !data) return;
  window->lock_window("TonespreadMain::render_gui 1");
  window->canvas->update(static_cast<TonespreadMain*>(data));
  window->unlock_window();
}

namespace {

#ifdef NRV_HAVE_AVX512_PATHS
// The entries of the table eight at a time, each step as the per-pixel form
// of calculate_table takes it, in the same order and precision (doubles
// where it has doubles, floats where it has floats), entries first ..
// first + count - 1 of a table of size entries.  Returns the entries done
// from first on.
NRV_AVX512 int table_x8(int* lut, int first, int count, int size, const float* cdf, int n, double scale,
                        double slope, double intercept, float blend, float gain) {
  const int last = size - 1;
  const __m512d scale_d = _mm512_set1_pd(scale), slope_d = _mm512_set1_pd(slope),
                intercept_d = _mm512_set1_pd(intercept), one = _mm512_set1_pd(1.0),
                blend_d = _mm512_set1_pd((double)blend), rest_d = _mm512_set1_pd(1.0 - blend);
  const __m256 last_f = _mm256_set1_ps((float)last), gain_f = _mm256_set1_ps(gain),
               keep_f = _mm256_set1_ps(1 - gain);
  const __m256i top = _mm256_set1_epi32(n - 1), step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int steps = count / 8;
  for (int s = 0; s < steps; s++) {
    const __m256i iv = _mm256_add_epi32(_mm256_set1_epi32(first + s * 8), step);
    const __m512d D = _mm512_mul_pd(_mm512_cvtepi32_pd(iv), scale_d);
    const __m256i k = _mm256_min_epi32(_mm512_cvttpd_epi32(D), top);
    const __m512d kd = _mm512_cvtepi32_pd(k);
    const __m512d above = _mm512_cvtps_pd(_mm256_i32gather_ps(cdf + 1, k, 4));
    const __m512d below = _mm512_cvtps_pd(_mm256_i32gather_ps(cdf, k, 4));
    const __m512d cd = _mm512_add_pd(_mm512_mul_pd(above, _mm512_add_pd(_mm512_sub_pd(kd, D), one)),
                                     _mm512_mul_pd(below, _mm512_sub_pd(D, kd)));
    const __m512d c = _mm512_cvtps_pd(_mm512_cvtpd_ps(cd));
    const __m512d l = _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(D, slope_d), intercept_d)));
    const __m256 v = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(c, blend_d), _mm512_mul_pd(l, rest_d)));
    const __m256 out = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(v, last_f), gain_f),
                                     _mm256_mul_ps(_mm256_cvtepi32_ps(iv), keep_f));
    // limit_to: below 0 and no number 0 (max gives its second operand for
    // a first that is no number), above the last the last, truncated.
    const __m256 held = _mm256_min_ps(_mm256_max_ps(out, _mm256_setzero_ps()), last_f);
    _mm256_storeu_si256((__m256i*)(lut + first + 8 * s), _mm256_cvttps_epi32(held));
  }
  return steps * 8;
}

// The distribution eight bins a step as the per-pixel form of
// calculate_table takes it: the running sum of the bins in 64 bits (within
// the step by three shifted additions, then the sum before the step), made
// a float and divided by the total in single precision.  sum is the running
// sum before bin 0 on entry and after the bins done on return.  Returns the
// bins done.
NRV_AVX512 int cdf_x8(const int* hist, int n, float total, float* cdf, int64& sum) {
  const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi64(7);
  const __m256 divisor = _mm256_set1_ps(total);
  __m512i before = _mm512_set1_epi64(sum);
  const int steps = n / 8;
  for (int s = 0; s < steps; s++) {
    __m512i x = _mm512_cvtepi32_epi64(_mm256_loadu_si256((const __m256i*)(hist + 8 * s)));
    x = _mm512_add_epi64(x, _mm512_alignr_epi64(x, zero, 7));
    x = _mm512_add_epi64(x, _mm512_alignr_epi64(x, zero, 6));
    x = _mm512_add_epi64(x, _mm512_alignr_epi64(x, zero, 4));
    x = _mm512_add_epi64(x, before);
    before = _mm512_permutexvar_epi64(top, x);
    _mm256_storeu_ps(cdf + 8 * s, _mm256_div_ps(_mm512_cvtepi64_ps(x), divisor));
  }
  sum = _mm_cvtsi128_si64(_mm512_castsi512_si128(before));
  return steps * 8;
}

// Every entry of the table over 65535, as the per-pixel form divides it
// (a division rounds alike in a register and one by one).
NRV_AVX512 void table_quotients(const int* lut, float* quotients, int size) {
  const __m512 d = _mm512_set1_ps(65535.0f);
  int i = 0;
  for (; i + 16 <= size; i += 16)
    _mm512_storeu_ps(quotients + i, _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_loadu_si512(lut + i)), d));
  for (; i < size; i++) quotients[i] = lut[i] / 65535.0f;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// table_x8 four entries a step in 256-bit registers, for processors without the 512-bit
// forms: the same operations in the same precision.  Returns the entries done from first
// on.
NRV_AVX2 int table_x4(int* lut, int first, int count, int size, const float* cdf, int n, double scale, double slope,
                      double intercept, float blend, float gain) {
  const int last = size - 1;
  const __m256d scale_d = _mm256_set1_pd(scale), slope_d = _mm256_set1_pd(slope),
                intercept_d = _mm256_set1_pd(intercept), one = _mm256_set1_pd(1.0),
                blend_d = _mm256_set1_pd((double)blend), rest_d = _mm256_set1_pd(1.0 - blend);
  const __m128 last_f = _mm_set1_ps((float)last), gain_f = _mm_set1_ps(gain), keep_f = _mm_set1_ps(1 - gain);
  const __m128i top = _mm_set1_epi32(n - 1), step = _mm_setr_epi32(0, 1, 2, 3);
  const int steps = count / 4;
  for (int s = 0; s < steps; s++) {
    const __m128i iv = _mm_add_epi32(_mm_set1_epi32(first + s * 4), step);
    const __m256d D = _mm256_mul_pd(_mm256_cvtepi32_pd(iv), scale_d);
    const __m128i k = _mm_min_epi32(_mm256_cvttpd_epi32(D), top);
    const __m256d kd = _mm256_cvtepi32_pd(k);
    // The four pairs of neighbours loaded one by one, which runs faster
    // than two gathers.
    alignas(16) int at[4];
    _mm_store_si128((__m128i*)at, k);
    auto pair = [cdf](int k) NRV_AVX2 { return _mm_loadl_epi64((const __m128i*)(cdf + k)); };
    const __m128 low01 = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(at[0]), pair(at[1])));
    const __m128 low23 = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(at[2]), pair(at[3])));
    const __m256d above = _mm256_cvtps_pd(_mm_shuffle_ps(low01, low23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256d below = _mm256_cvtps_pd(_mm_shuffle_ps(low01, low23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256d cd = _mm256_add_pd(_mm256_mul_pd(above, _mm256_add_pd(_mm256_sub_pd(kd, D), one)),
                                     _mm256_mul_pd(below, _mm256_sub_pd(D, kd)));
    const __m256d c = _mm256_cvtps_pd(_mm256_cvtpd_ps(cd));
    const __m256d l = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(D, slope_d), intercept_d)));
    const __m128 v = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(c, blend_d), _mm256_mul_pd(l, rest_d)));
    const __m128 out = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(v, last_f), gain_f), _mm_mul_ps(_mm_cvtepi32_ps(iv), keep_f));
    // limit_to: below 0 and no number 0 (max gives its second operand for
    // a first that is no number), above the last the last, truncated.
    const __m128 held = _mm_min_ps(_mm_max_ps(out, _mm_setzero_ps()), last_f);
    _mm_storeu_si128((__m128i*)(lut + first + 4 * s), _mm_cvttps_epi32(held));
  }
  return steps * 4;
}

// The running sums of four 64-bit lanes within the register.
NRV_AVX2 inline __m256i running4(__m256i x) {
  x = _mm256_add_epi64(x, _mm256_blend_epi32(_mm256_permute4x64_epi64(x, _MM_SHUFFLE(2, 1, 0, 0)),
                                             _mm256_setzero_si256(), 0x03));
  return _mm256_add_epi64(x, _mm256_permute2x128_si256(x, x, 0x08));
}

// cdf_x8 with AVX2: the running sum in 64 bits, four bins a register, and its float by
// way of 32 bits, which is the same float while the sum lies within 0 .. 2^31 - 1; a step
// whose sums leave that range is left to the per-pixel form, as are the steps after it.
// sum as cdf_x8 takes it.  Returns the bins done.
NRV_AVX2 int cdf_x8_256(const int* hist, int n, float total, float* cdf, int64& sum) {
  const __m256 divisor = _mm256_set1_ps(total);
  const __m256i low_words = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const int steps = n / 8;
  // The running sum before the step in every lane, carried from step to
  // step in the register (the sums within a step do not wait on it).
  __m256i before = _mm256_set1_epi64x(sum);
  int s = 0;
  for (; s < steps; s++) {
    const __m256i a4 = running4(_mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i*)(hist + 8 * s))));
    const __m256i b4 = running4(_mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i*)(hist + 8 * s + 4))));
    const __m256i a = _mm256_add_epi64(a4, before);
    const __m256i b = _mm256_add_epi64(_mm256_add_epi64(b4, _mm256_permute4x64_epi64(a4, _MM_SHUFFLE(3, 3, 3, 3))), before);
    // Every sum within 0 .. 2^31 - 1: no bit from 31 up.
    const __m256i high = _mm256_or_si256(_mm256_srli_epi64(a, 31), _mm256_srli_epi64(b, 31));
    if (!_mm256_testz_si256(high, high)) break;
    const __m256i words = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, low_words),
                                                    _mm256_permutevar8x32_epi32(b, low_words), 0x20);
    _mm256_storeu_ps(cdf + 8 * s, _mm256_div_ps(_mm256_cvtepi32_ps(words), divisor));
    before = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(3, 3, 3, 3));
  }
  sum = _mm256_extract_epi64(before, 0);
  return s * 8;
}

// table_quotients with AVX2.
NRV_AVX2 void table_quotients_x8(const int* lut, float* quotients, int size) {
  const __m256 d = _mm256_set1_ps(65535.0f);
  int i = 0;
  for (; i + 8 <= size; i += 8)
    _mm256_storeu_ps(quotients + i, _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256((const __m256i*)(lut + i))), d));
  for (; i < size; i++) quotients[i] = lut[i] / 65535.0f;
}
#endif

// Whether the table steps take their 512-bit forms, or (narrow) their 256-bit ones: the
// processor has them and vector_paths does not hold the frame call below them.
bool table_wide(int vector_paths) {
#ifdef NRV_HAVE_AVX512_PATHS
  return vector_paths == 1 && yuv_vector512_usable();
#else
  (void)vector_paths;
  return false;
#endif
}
bool table_narrow(int vector_paths) { return vector_paths && !table_wide(vector_paths) && avx2_usable(); }

}  // namespace

void TonespreadMain::calculate_table() {
  const int n = hist_size;
  total = (int)std::max<int64>(0, std::min<int64>(INT32_MAX, (int64)input->get_w() * input->get_h() -
                                                               hist[0] - hist[n - 1]));
  hist[0] = hist[n - 1] = 0;
  // Where nothing can be spread the table is the identity, and the line
  // drawn for it the diagonal.
  auto identity = [&] {
    slope = 1.0 / (n - 1);
    intercept = 0;
    for (int i = 0; i < lut_size; i++) lut[i] = i;
  };
  if (total <= 0) {
    // Every pixel in an extreme bin: no distribution, shown as a straight
    // rise.
    for (int i = 0; i <= n; i++) cdf[i] = (float)i / n;
    identity();
    return;
  }
  // The distribution and the table of the larger models by the pool, a
  // stretch each; those of 8-bit RGB (766 bins, 256 entries) take less time
  // than a pass of the pool.
  const bool pooled = n >= 65536;
  if (pooled) {
    // Each stretch of bins from the running sum before it (the sums of the
    // stretches, the extreme bins left out, were taken as the counts were
    // added up).
    int64 before = 0;
    for (int i = 0; i < engine->get_total_packages(); i++) {
      TonespreadPackage* package = static_cast<TonespreadPackage*>(engine->get_package(i));
      package->before = before;
      before += package->sum;
    }
    engine->process_packages(3, input);
  } else {
    distribute(0, n, 0);
  }
  cdf[n] = 1;

  // The distribution never falls (the running sum never does, nor its
  // quotient by the total), so the ends of its middle are found by halving.
  const int j0 = (int)(std::lower_bound(cdf, cdf + n, 0.02f) - cdf);
  const int e = (int)(std::upper_bound(cdf + j0, cdf + n, 0.98f) - cdf);
  const int fit_n = e - j0;
  const int m = fit_n + 1;
  double mean = 0, s = 0;
  for (int k = 0; k <= fit_n; k++) {
    mean += cdf[j0 + k];
    s += (k - fit_n * 0.5) * cdf[j0 + k];
  }
  mean /= m;
  const int64 t = (fit_n + 2) / 2;
  const double den = 2 * ((double)((t + 1) * t * (t - 1)) / 3 + t * (t - 1) * 0.5);
  if (!(den > 0)) {
    // Fewer than three points: no line can be fitted.
    identity();
    return;
  }
  slope = s / den;
  intercept = mean - slope * fit_n * 0.5 - slope * j0;
  if (m * slope + intercept < 1) slope = (slope * fit_n * 0.5 - mean + slope * j0 + 1) / m;
  if (intercept > 0) {
    slope = (slope * m + intercept) / m;
    intercept = 0;
  }
  if (pooled) engine->process_packages(4, input);
  else tabulate(0, lut_size);
}

void TonespreadMain::distribute(int from, int to, int64 sum) {
  int b0 = from;
#ifdef NRV_HAVE_AVX512_PATHS
  if (table_wide(vector_paths)) b0 += cdf_x8(hist + from, to - from, (float)total, cdf + from, sum);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (table_narrow(vector_paths)) b0 += cdf_x8_256(hist + from, to - from, (float)total, cdf + from, sum);
#endif
  for (int i = b0; i < to; i++) {
    sum += hist[i];
    cdf[i] = (float)sum / (float)total;
  }
}

void TonespreadMain::tabulate(int from, int to) {
  const int n = hist_size, last = lut_size - 1;
  const float blend = config.blend, gain = config.gain;
  const double scale = (double)(n - 1) / (double)last;
  int i0 = from;
#ifdef NRV_HAVE_AVX512_PATHS
  if (table_wide(vector_paths))
    i0 += table_x8(lut, from, to - from, lut_size, cdf, n, scale, slope, intercept, blend, gain);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (table_narrow(vector_paths))
    i0 += table_x4(lut, from, to - from, lut_size, cdf, n, scale, slope, intercept, blend, gain);
#endif
  for (int i = i0; i < to; i++) {
    const double D = i * scale;
    const int k = std::min((int)D, n - 1);
    const float c = (float)(cdf[k + 1] * (k - D + 1) + cdf[k] * (D - k));
    const float l = (float)(D * slope + intercept);
    const float v = (float)(c * (double)blend + l * (1.0 - blend));
    const float out = v * (float)last * gain + (float)i * (1 - gain);
    // Held to the table's range before it becomes an integer, whatever
    // blend and gain the keyframe gave.
    lut[i] = limit_to(out, last);
  }
}

namespace {

template <class T>
void resize_array(T*& array, int& allocated, int size) {
  if (allocated == size && array) return;
  delete[] array;
  array = new T[size]();
  allocated = size;
}

}  // namespace

int TonespreadMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  read_frame(frame, 0, start_position, frame_rate, 0);
  input = output = frame;

  const int model = frame->get_color_model();
  if (model == BC_RGB888 || model == BC_RGBA8888) hist_size = 766, lut_size = 256;
  else if (model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT) hist_size = 65536, lut_size = 65536;
  else hist_size = 196606, lut_size = 65536;
  if (hist_allocated != hist_size || !hist) {
    delete[] hist;
    delete[] cdf;
    hist = new int[hist_size]();
    cdf = new float[hist_size + 1]();
    hist_allocated = hist_size;
  }
  resize_array(lut, lut_allocated, lut_size);

  if (!engine) {
    const int n = std::max(1, get_project_smp() + 1);
    engine = new TonespreadEngine(this, n, n);
  }
  engine->process_packages(0, frame);
  // The clients' counts added up by the pool, a stretch of bins each; the
  // 766 bins of 8-bit RGB here, in less time than a pass of the pool takes
  // to start and end.
  if (hist_size >= 65536) engine->process_packages(2, frame);
  else engine->add_counts(0, hist_size);
  calculate_table();
  cmodel_dispatch(model, [&](auto m) {
    using M = decltype(m);
    if constexpr (M::is_yuv && sizeof(typename M::type) == 1 && !M::is_float) {
      if (vector_paths) {
        // The tables of pairs made by the pool, a part each, when the table
        // differs from the last frame's (a still picture keeps its tables).
        const bool same = words_for == lut && (int)kept_lut.size() == lut_size &&
                          std::equal(lut, lut + lut_size, kept_lut.begin());
        if (!same) {
          kept_lut.assign(lut, lut + lut_size);
          table_serial++;
          const int* words[3] = {lut, lut, lut};
          word_tables.begin(words);
          words_for = lut;
          engine->process_packages(5, frame);
        }
      }
    }
  });
  // Float frames look their results up as quotients.
  if ((model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT) && vector_paths) {
    quotients.resize(lut_size);
#ifdef NRV_HAVE_AVX512_PATHS
    if (table_wide(vector_paths)) table_quotients(lut, quotients.data(), lut_size);
    else
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (table_narrow(vector_paths)) table_quotients_x8(lut, quotients.data(), lut_size);
    else
#endif
      for (int i = 0; i < lut_size; i++) quotients[i] = lut[i] / 65535.0f;
  }
  if (config.plot && gui_open()) send_render_gui(this);
  engine->process_packages(1, frame);
  return 0;
}

// -- the pool ------------------------------------------------------------------------------------

namespace {

// Whether the 512-bit forms run: the processor has them and vector_paths
// does not hold the frame call to the forms below them.
bool wide_forms(int vector_paths) {
#ifdef NRV_HAVE_AVX512_PATHS
  return vector_paths == 1 && yuv_vector512_usable();
#else
  (void)vector_paths;
  return false;
#endif
}

// The bin of a float pixel: the sum of its components' truncated products
// by 21845, held to 0 .. 65535.
inline int float_bin(const float* p) {
  const int64 bin = (int64)truncate_to_int(p[0] * 21845.0f) + truncate_to_int(p[1] * 21845.0f) +
                    truncate_to_int(p[2] * 21845.0f);
  return bin < 0 ? 0 : (bin > 65535 ? 65535 : (int)bin);
}

// The bins of a stretch from `from` on, after a run of `run` bins `last`:
// a run of equal bins at once (flat parts of a picture would otherwise wait
// on the increments of one bin, each on the one before).
inline void count_bin_tail(const int* bins, long from, long n, int last, long run, int* hist) {
  for (long s = from; s < n; s++) {
    if (bins[s] == last) {
      run++;
      continue;
    }
    hist[last] += (int)run;
    last = bins[s], run = 1;
  }
  hist[last] += (int)run;
}

// The bins a client counts into are marked in blocks of 2^kTouchShift (a
// 64-bit mask of them: the largest table has 196606 bins), which its marks
// then hold (CountBlocks::mark_range).
constexpr int kTouchShift = 12;
static_assert((196606 >> kTouchShift) < 64, "every block of bins has its bit");

// The marks of the blocks of touched in blocks.
void mark_touched(CountBlocks& blocks, uint64_t touched) {
  for (; touched; touched &= touched - 1) {
    const long b = __builtin_ctzll(touched);
    blocks.mark_range(b << kTouchShift, (b + 1) << kTouchShift);
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// A stretch of bins counted sixteen a step: a run of equal bins at once,
// and a step in which many runs start (grain, noise) a bin at a time, which
// no branch per pixel then waits on.  Touch: the blocks of the bins
// (kTouchShift) are added to touched; else all of them.
template <bool Touch>
NRV_AVX512 void count_bin_runs(const int* bins, long n, int* hist, uint64_t& touched) {
  if (n <= 0) return;
  int last = bins[0];
  long run = 0, s = 0;
  __m512i before = _mm512_set1_epi32(last);
  // The bits of blocks 0 .. 31 and 32 .. 63 in every lane (a shift by 32 or
  // more, or by a negative count, gives 0).
  const __m512i one = _mm512_set1_epi32(1), word = _mm512_set1_epi32(32);
  __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
  for (; s + 16 <= n; s += 16) {
    const __m512i key = _mm512_loadu_si512(bins + s);
    if constexpr (Touch) {
      const __m512i block = _mm512_srli_epi32(key, kTouchShift);
      low = _mm512_or_si512(low, _mm512_sllv_epi32(one, block));
      high = _mm512_or_si512(high, _mm512_sllv_epi32(one, _mm512_sub_epi32(block, word)));
    }
    unsigned starts = (unsigned)(__mmask16)~_mm512_cmpeq_epi32_mask(key, _mm512_alignr_epi32(key, before, 15));
    before = key;
    if (!starts) {
      run += 16;
      continue;
    }
    if (__builtin_popcount(starts) > 4) {
      // The run before the step, then all sixteen bins one by one (a loop
      // of a fixed length, whose end the processor foresees).
      hist[last] += (int)run;
      for (int l = 0; l < 16; l++) hist[bins[s + l]]++;
      last = bins[s + 15], run = 0;
      continue;
    }
    int from = __builtin_ctz(starts);
    hist[last] += (int)(run + from);
    last = bins[s + from], run = 0;
    starts &= starts - 1;
    while (starts) {
      const int l = __builtin_ctz(starts);
      hist[last] += l - from;
      last = bins[s + l], from = l;
      starts &= starts - 1;
    }
    run = 16 - from;
  }
  if constexpr (Touch) {
    touched |= (uint64_t)(uint32_t)_mm512_reduce_or_epi32(low) | (uint64_t)(uint32_t)_mm512_reduce_or_epi32(high) << 32;
    for (long i = s; i < n; i++) touched |= (uint64_t)1 << (bins[i] >> kTouchShift);
  } else {
    touched = ~(uint64_t)0;
  }
  count_bin_tail(bins, s, n, last, run, hist);
}

// The sums R + G + B of 8-bit RGB pixels of N bytes, sixteen a step.
// Returns the pixels done.
template <int N>
NRV_AVX512 long rgb8_sums_x16(const uint8_t* p, long pixels, int* sums) {
  const __m512i spread = _mm512_load_si512(yuv_vector512_indices.spread);
  const __m512i weights = _mm512_set1_epi32(0x00010101), ones = _mm512_set1_epi16(1);
  const long steps = pixels / 16;
  for (long s = 0; s < steps; s++, p += 16 * N) {
    __m512i key = YUVVector512::load_bytes8<N>(p);
    if constexpr (N == 3) key = _mm512_permutexvar_epi8(spread, key);
    // R + G and B in 16-bit halves, then their sum in the 32-bit lane.
    _mm512_storeu_si512(sums + 16 * s, _mm512_madd_epi16(_mm512_maddubs_epi16(key, weights), ones));
  }
  return steps * 16;
}

// The bins of float pixels sixteen at a time, as the per-pixel form
// reckons them where every product lies within 2^24 either way (the sum of
// the three truncations is then exact in 32 bits); a step with any other
// product or with no number is left to the per-pixel form.  Returns the
// pixels done.
template <int N>
NRV_AVX512 long float_bins_x16(const float* p, long pixels, int* bins) {
  const __m512 scale = _mm512_set1_ps(21845.0f), limit = _mm512_set1_ps(16777216.0f);
  const __m512i zero = _mm512_setzero_si512(), last = _mm512_set1_epi32(65535);
  const long steps = pixels / 16;
  for (long s = 0; s < steps; s++, p += 16 * N) {
    __m512 x[3];
    YUVFloat512::load_rgbf<N>(p, x[0], x[1], x[2]);
    __m512i sum = zero;
    __mmask16 usual = 0xffff;
    for (int c = 0; c < 3; c++) {
      const __m512 product = _mm512_mul_ps(x[c], scale);
      usual &= _mm512_cmp_ps_mask(_mm512_abs_ps(product), limit, _CMP_LT_OQ);
      sum = _mm512_add_epi32(sum, _mm512_cvttps_epi32(product));
    }
    if (usual != 0xffff) return s * 16;
    _mm512_storeu_si512(bins + 16 * s, _mm512_min_epi32(_mm512_max_epi32(sum, zero), last));
  }
  return steps * 16;
}

// Float pixels through the table sixteen components at a time, as the
// per-pixel form: the product held to 0 .. 65535 (no number gives 0),
// truncated, the entry divided by 65535 (the frame's quotients, made once
// by that division).  Alpha is kept.  Returns the pixels done.
NRV_AVX512 inline __m512 look_float(__m512 x, const float* quotients) {
  const __m512 scale = _mm512_set1_ps(65535.0f);
  // max gives its second operand for a first that is no number.
  const __m512 held = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(x, scale), _mm512_setzero_ps()), scale);
  return _mm512_i32gather_ps(_mm512_cvttps_epi32(held), quotients, 4);
}

// A step whose bits are those of the step before (a flat stretch of a row)
// takes that step's results.
template <int N>
NRV_AVX512 long apply_float_x16(float* p, long pixels, const float* quotients) {
  if constexpr (N == 4) {
    __m512i before = _mm512_setzero_si512();
    __m512 after = _mm512_setzero_ps();
    const long steps = pixels / 4;
    for (long s = 0; s < steps; s++, p += 16) {
      const __m512 x = _mm512_loadu_ps(p);
      if (s == 0 || _mm512_mask_cmpneq_epi32_mask(0x7777, _mm512_castps_si512(x), before)) {
        before = _mm512_castps_si512(x);
        after = look_float(x, quotients);
      }
      _mm512_mask_storeu_ps(p, 0x7777, after);
    }
    return steps * 4;
  } else {
    __m512i before[3] = {};
    __m512 after[3] = {};
    const long steps = pixels / 16;
    for (long s = 0; s < steps; s++, p += 48) {
      const __m512 x0 = _mm512_loadu_ps(p), x1 = _mm512_loadu_ps(p + 16), x2 = _mm512_loadu_ps(p + 32);
      const __m512i b0 = _mm512_castps_si512(x0), b1 = _mm512_castps_si512(x1), b2 = _mm512_castps_si512(x2);
      if (s == 0 || (_mm512_cmpneq_epi32_mask(b0, before[0]) | _mm512_cmpneq_epi32_mask(b1, before[1]) |
                     _mm512_cmpneq_epi32_mask(b2, before[2]))) {
        before[0] = b0, before[1] = b1, before[2] = b2;
        after[0] = look_float(x0, quotients), after[1] = look_float(x1, quotients),
        after[2] = look_float(x2, quotients);
      }
      for (int j = 0; j < 3; j++) _mm512_storeu_ps(p + 16 * j, after[j]);
    }
    return steps * 16;
  }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// count_bin_runs eight bins a step with AVX2: the bin before each lane is
// the one before it in bins.  Lanes (a table size, for tables of few bins):
// hist holds four tables of Lanes bins, and the steps in which many runs
// start count bin k of the step into table k % 4 (the rest into the first),
// so that the increments of a few bins over and over (grain on a flat
// colour) do not each wait for the one before it through memory; the
// caller adds the tables up.
template <bool Touch, long Lanes = 0>
NRV_AVX2 void count_bin_runs_x8(const int* bins, long n, int* hist, uint64_t& touched) {
  if (n <= 0) return;
  // bins[0] starts the first run; the steps from bins[1] on.
  int last = bins[0];
  long run = 1, s = 1;
  if constexpr (Touch) touched |= (uint64_t)1 << (last >> kTouchShift);
  const __m256i one = _mm256_set1_epi32(1), word = _mm256_set1_epi32(32);
  __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
  for (; s + 8 <= n; s += 8) {
    const __m256i key = _mm256_loadu_si256((const __m256i*)(bins + s));
    const __m256i before = _mm256_loadu_si256((const __m256i*)(bins + s - 1));
    if constexpr (Touch) {
      const __m256i block = _mm256_srli_epi32(key, kTouchShift);
      low = _mm256_or_si256(low, _mm256_sllv_epi32(one, block));
      high = _mm256_or_si256(high, _mm256_sllv_epi32(one, _mm256_sub_epi32(block, word)));
    }
    unsigned starts = ~(unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(key, before))) & 0xff;
    if (!starts) {
      run += 8;
      continue;
    }
    if (__builtin_popcount(starts) > 2) {
      // The run before the step, then all eight bins one by one.
      hist[last] += (int)run;
      if constexpr (Lanes > 0) {
        for (int l = 0; l < 8; l += 4) {
          hist[bins[s + l]]++;
          hist[Lanes + bins[s + l + 1]]++;
          hist[2 * Lanes + bins[s + l + 2]]++;
          hist[3 * Lanes + bins[s + l + 3]]++;
        }
      } else {
        for (int l = 0; l < 8; l++) hist[bins[s + l]]++;
      }
      last = bins[s + 7], run = 0;
      continue;
    }
    int from = __builtin_ctz(starts);
    hist[last] += (int)(run + from);
    last = bins[s + from], run = 0;
    starts &= starts - 1;
    while (starts) {
      const int l = __builtin_ctz(starts);
      hist[last] += l - from;
      last = bins[s + l], from = l;
      starts &= starts - 1;
    }
    run = 8 - from;
  }
  if constexpr (Touch) {
    alignas(32) uint32_t l[8], h[8];
    _mm256_store_si256((__m256i*)l, low);
    _mm256_store_si256((__m256i*)h, high);
    for (int i = 0; i < 8; i++) touched |= (uint64_t)l[i] | (uint64_t)h[i] << 32;
    for (long i = s; i < n; i++) touched |= (uint64_t)1 << (bins[i] >> kTouchShift);
  } else {
    touched = ~(uint64_t)0;
  }
  count_bin_tail(bins, s, n, last, run, hist);
}

// The sums R + G + B of 8-bit RGB pixels of N bytes, eight a step.  The
// 3-byte loads read four bytes past their eight pixels: the steps stop two
// pixels short.  Returns the pixels done.
template <int N>
NRV_AVX2 long rgb8_sums_x8(const uint8_t* p, long pixels, int* sums) {
  const __m256i weights = _mm256_set1_epi32(0x00010101), ones = _mm256_set1_epi16(1);
  const long steps = std::max<long>(0, pixels - (N == 3 ? 2 : 0)) / 8;
  for (long s = 0; s < steps; s++, p += 8 * N) {
    const __m256i key = YUVVector256::load_bytes8<N>(p);
    // R + G and B in 16-bit halves, then their sum in the 32-bit lane.
    _mm256_storeu_si256((__m256i*)(sums + 8 * s), _mm256_madd_epi16(_mm256_maddubs_epi16(key, weights), ones));
  }
  return steps * 8;
}

// The bins of float pixels of N floats eight a step (a register a
// component, floatpixels256), as float_bin gives them where the colour
// components' products by 21845 lie within 2^24 either way; a step with any
// other product or with no number is left.  Returns the pixels done.
template <int N>
NRV_AVX2 long float_bins_x8(const float* p, long pixels, int* bins) {
  const __m256 scale = _mm256_set1_ps(21845.0f), limit = _mm256_set1_ps(16777216.0f);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const long steps = pixels / 8;
  for (long s = 0; s < steps; s++, p += 8 * N) {
    __m256 c[4];
    floatpixels256::load8<N>(p, c[0], c[1], c[2], c[3]);
    int usual = 0xff;
    __m256i sum = _mm256_setzero_si256();
    for (int j = 0; j < 3; j++) {
      const __m256 product = _mm256_mul_ps(c[j], scale);
      usual &= _mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(product, magnitude), limit, _CMP_LT_OQ));
      // Each product within 2^24 either way: no sum leaves 32 bits.
      sum = _mm256_add_epi32(sum, _mm256_cvttps_epi32(product));
    }
    if (usual != 0xff) return s * 8;
    _mm256_storeu_si256((__m256i*)(bins + 8 * s),
                        _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_setzero_si256()), _mm256_set1_epi32(65535)));
  }
  return steps * 8;
}

// The 16-bit route of 8-bit YUV (yuv_to_rgb_16 of Y, U and V times 257) in
// whole numbers: the host's y_to_rgb16[257 Y] is 256 times 257 Y plus one
// offset below 256 for every Y, so that R is 257 Y plus the whole step
// (offset + v_to_r16[257 V]) >> 8 of V alone, held to 0 .. 65535, B
// likewise of U, and G 257 Y plus (g_of_u[U] + g_of_v[V]) >> 8.  The steps
// of R and B are (factor c + bias) >> 15 of the centred chroma c = V - 128
// or U - 128, the factor and the bias found near the coefficient and
// checked on every chroma value when made; G's terms are the host's
// entries, the single-precision products of u_to_g_f 256 or v_to_g_f 256
// and 257 U - 32768 or 257 V - 32768 rounded half away from zero, made in
// the registers as the host made them (checked on every value when made).
// usable: the tables have that form and both were found (else the host's
// route is taken).
struct Yuv8Steps {
  bool usable = false;
  int r_factor = 0, r_bias = 0, b_factor = 0, b_bias = 0;
  float u_to_g = 0, v_to_g = 0;
  int offset = 0;
  alignas(32) int g_of_u[256], g_of_v[256];

  // A factor and a bias with (factor c + bias) >> 15 equal to steps[c +
  // 128] for every c of -128 .. 127, the products and sums within 32 bits,
  // among the factors near the steps' slope times 2^15 (for each factor
  // the biases that give every step are a span, the greatest lower and the
  // least upper bound of the steps'); false where there is none.
  static bool find_form(const int* steps, int& factor, int& bias) {
    constexpr long one = 1l << 15;
    const long centre = lround((steps[255] - steps[0]) / 255.0 * one);
    for (long d = 0; d <= 4096; d++)
      for (const long k : {centre - d, centre + d}) {
        long lo = LONG_MIN, hi = LONG_MAX;
        for (int i = 0; i < 256; i++) {
          const long c = i - 128;
          lo = std::max(lo, steps[i] * one - k * c);
          hi = std::min(hi, (steps[i] + 1) * one - 1 - k * c);
        }
        if (lo > hi || std::labs(k) * 128 > INT32_MAX) continue;
        if (std::labs(lo) + std::labs(k) * 128 > INT32_MAX) continue;
        factor = (int)k, bias = (int)lo;
        return true;
      }
    return false;
  }

  Yuv8Steps() {
    const YUV& yuv = YUV::yuv;
    const int offset = yuv.y_to_rgb16[0];
    bool form = offset >= 0 && offset < 256;
    for (int y = 0; y < 256; y++) form = form && yuv.y_to_rgb16[257 * y] == 256 * 257 * y + offset;
    int r[256], b[256];
    for (int c = 0; c < 256; c++) {
      r[c] = (offset + yuv.v_to_r16[257 * c]) >> 8;
      b[c] = (offset + yuv.u_to_b16[257 * c]) >> 8;
      g_of_u[c] = offset + yuv.u_to_g16[257 * c];
      g_of_v[c] = yuv.v_to_g16[257 * c];
    }
    this->offset = offset;
    u_to_g = yuv.u_to_g_f * 0x100, v_to_g = yuv.v_to_g_f * 0x100;
    usable = form && find_form(r, r_factor, r_bias) && find_form(b, b_factor, b_bias) && avx2_usable() &&
             g_terms_match(*this);
  }
  static bool g_terms_match(const Yuv8Steps& steps);
};

// lround of eight floats: the truncation, and one more in size where the
// fraction (exact, the difference of two floats of one sign within a factor
// of two, or the float itself below 1) is a half or more in size.  Floats of
// 2^23 and more in size are whole and stay.
NRV_AVX2 inline __m256i lround8(__m256 x) {
  const __m256 whole = _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 fraction = _mm256_andnot_ps(sign, _mm256_sub_ps(x, whole));
  const __m256 away = _mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ);
  const __m256 one = _mm256_or_ps(_mm256_and_ps(x, sign), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(whole, _mm256_and_ps(away, one)));
}

// A term of G of eight chroma values (lanes of 0 .. 255) as the host's
// table holds it for 257 times them: lround of the product of factor and
// 257 c - 32768.
NRV_AVX2 inline __m256i g_term8(__m256i c, __m256 factor) {
  const __m256i centred = _mm256_sub_epi32(_mm256_or_si256(c, _mm256_slli_epi32(c, 8)), _mm256_set1_epi32(32768));
  return lround8(_mm256_mul_ps(_mm256_cvtepi32_ps(centred), factor));
}

// Whether g_term8 gives the host's entries for every U and V.
NRV_AVX2 bool Yuv8Steps::g_terms_match(const Yuv8Steps& steps) {
  const __m256 u_to_g = _mm256_set1_ps(steps.u_to_g), v_to_g = _mm256_set1_ps(steps.v_to_g);
  for (int c = 0; c < 256; c += 8) {
    const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(c), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    alignas(32) int by_u[8], by_v[8];
    _mm256_store_si256((__m256i*)by_u, g_term8(x, u_to_g));
    _mm256_store_si256((__m256i*)by_v, g_term8(x, v_to_g));
    for (int i = 0; i < 8; i++)
      if (by_u[i] != steps.g_of_u[c + i] - steps.offset || by_v[i] != steps.g_of_v[c + i]) return false;
  }
  return true;
}

// The steps of the host's tables, made once.
const Yuv8Steps& yuv8_steps() {
  static const Yuv8Steps steps;
  return steps;
}

// The sums R + G + B of the 16-bit route of 8-bit YUV pixels of N bytes
// (as yuv8_rgb16_sums gives them) eight a step by Yuv8Steps, where usable.
// The 3-byte loads read four bytes past their eight pixels: the steps stop
// two pixels short unless more pixels follow (more).  Returns the pixels
// done.
template <int N>
NRV_AVX2 long yuv8_sums_x8(const uint8_t* p, long pixels, bool more, int* sums, const Yuv8Steps& steps) {
  const __m256i low = _mm256_set1_epi32(0xff), centre = _mm256_set1_epi32(128), zero = _mm256_setzero_si256(),
                top = _mm256_set1_epi32(65535);
  const __m256i r_factor = _mm256_set1_epi32(steps.r_factor), r_bias = _mm256_set1_epi32(steps.r_bias),
                b_factor = _mm256_set1_epi32(steps.b_factor), b_bias = _mm256_set1_epi32(steps.b_bias),
                offset = _mm256_set1_epi32(steps.offset);
  const __m256 u_to_g = _mm256_set1_ps(steps.u_to_g), v_to_g = _mm256_set1_ps(steps.v_to_g);
  const long count = std::max<long>(0, pixels - (N == 3 && !more ? 2 : 0)) / 8;
  for (long s = 0; s < count; s++, p += 8 * N) {
    const __m256i x = YUVVector256::load_bytes8<N>(p);
    const __m256i y = _mm256_and_si256(x, low);
    const __m256i u = _mm256_and_si256(_mm256_srli_epi32(x, 8), low);
    const __m256i v = _mm256_and_si256(_mm256_srli_epi32(x, 16), low);
    const __m256i y257 = _mm256_or_si256(y, _mm256_slli_epi32(y, 8));
    const __m256i r_step =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(v, centre), r_factor), r_bias), 15);
    const __m256i b_step =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(u, centre), b_factor), b_bias), 15);
    const __m256i g_step =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(g_term8(u, u_to_g), g_term8(v, v_to_g)), offset), 8);
    const __m256i r = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(y257, r_step), zero), top);
    const __m256i g = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(y257, g_step), zero), top);
    const __m256i b = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(y257, b_step), zero), top);
    _mm256_storeu_si256((__m256i*)(sums + 8 * s), _mm256_add_epi32(_mm256_add_epi32(r, g), b));
  }
  return count * 8;
}
#endif

// The blocks of the bins counted (kTouchShift) are added to touched where
// `touch` asks for them and the vector forms count; all of them else.
template <class M>
void count_rows(VFrame* data, int start, int end, int* hist, int vector_paths, bool touch, uint64_t& touched) {
  using T = typename M::type;
  constexpr int N = M::components;
  // 8-bit pixels: their bins (the sums of 8-bit RGB, or of the 16-bit RGB of
  // 8-bit YUV) a stretch of a row at a time, then counted.
  if constexpr (sizeof(T) == 1 && !M::is_float && N >= 3) {
    if (vector_paths) {
      bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
      wide = vector_paths == 1 && yuv_vector512_usable();
#endif
      const bool narrow = !wide && avx2_usable();
      (void)narrow;
      constexpr int kStretch = 512;
      int sums[kStretch];
      const int w = data->get_w();
#ifdef NRV_HAVE_AVX2_PATHS
      if constexpr (!M::is_yuv) {
        if (narrow) {
          // The 766 bins of 8-bit RGB: the steps in which many runs start
          // counted into four tables in turn (count_bin_runs_x8), then added
          // up into hist.  The sums of the counts are the counts whatever
          // the order.
          constexpr int kBins = 768;
          alignas(64) int lanes[4 * kBins] = {};
          uint64_t unused = 0;
          for (int y = start; y < end; y++) {
            const uint8_t* p = data->get_row(y);
            for (int x = 0; x < w; x += kStretch) {
              const int n = std::min(kStretch, w - x);
              const uint8_t* q = p + (long)x * N;
              long i = rgb8_sums_x8<N>(q, n, sums);
              for (; i < n; i++) sums[i] = q[i * N] + q[i * N + 1] + q[i * N + 2];
              count_bin_runs_x8<false, kBins>(sums, n, lanes, unused);
            }
          }
          for (int b = 0; b < 766; b++)
            hist[b] += (lanes[b] + lanes[kBins + b]) + (lanes[2 * kBins + b] + lanes[3 * kBins + b]);
          // Every bin lies in the first block.
          if (touch) touched |= start < end && w > 0 ? 1 : 0;
          else touched = ~(uint64_t)0;
          return;
        }
      }
#endif
      for (int y = start; y < end; y++) {
        const uint8_t* p = data->get_row(y);
        for (int x = 0; x < w; x += kStretch) {
          const int n = std::min(kStretch, w - x);
          const uint8_t* q = p + (long)x * N;
          if constexpr (M::is_yuv) {
            long done = 0;
#ifdef NRV_HAVE_AVX2_PATHS
            if (narrow && yuv8_steps().usable) done = yuv8_sums_x8<N>(q, n, x + n < w, sums, yuv8_steps());
#endif
            yuv8_rgb16_sums(q + done * N, sums + done, n - done, N, done ? 0 : 1);
          } else {
            long done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
            if (wide) done = rgb8_sums_x16<N>(q, n, sums);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
            if (narrow) done = rgb8_sums_x8<N>(q, n, sums);
#endif
            for (long i = done; i < n; i++) sums[i] = q[i * N] + q[i * N + 1] + q[i * N + 2];
          }
#ifdef NRV_HAVE_AVX512_PATHS
          if (wide) {
            if (touch) count_bin_runs<true>(sums, n, hist, touched);
            else count_bin_runs<false>(sums, n, hist, touched);
            continue;
          }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
          if (narrow) {
            if (touch) count_bin_runs_x8<true>(sums, n, hist, touched);
            else count_bin_runs_x8<false>(sums, n, hist, touched);
            continue;
          }
#endif
          touched = ~(uint64_t)0;
          count_bin_tail(sums, 1, n, sums[0], 1, hist);
        }
      }
      return;
    }
  }
  const int w = data->get_w();
#ifdef NRV_HAVE_AVX512_PATHS
  // Float pixels: their bins a stretch of a row at a time (the vector form
  // where it can, a step it leaves to the per-pixel form by that form), then
  // counted as for 8-bit pixels.
  if constexpr (M::is_float && N >= 3) {
    if (vector_paths == 1 && yuv_vector512_usable()) {
      constexpr int kStretch = 512;
      int bins[kStretch];
      for (int y = start; y < end; y++) {
        const float* row = (const float*)data->get_row(y);
        for (int x = 0; x < w; x += kStretch) {
          const int n = std::min(kStretch, w - x);
          const float* q = row + (long)x * N;
          long i = 0;
          while (i < n) {
            i += float_bins_x16<N>(q + i * N, n - i, bins + i);
            for (const long stop = std::min<long>(i + 16, n); i < stop; i++) bins[i] = float_bin(q + i * N);
          }
          if (touch) count_bin_runs<true>(bins, n, hist, touched);
          else count_bin_runs<false>(bins, n, hist, touched);
        }
      }
      return;
    }
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  // The same with AVX2 where the 512-bit forms do not run: the truncated
  // products eight pixels a step, summed and held in the registers.
  if constexpr (M::is_float && N >= 3) {
    if (vector_paths && !wide_forms(vector_paths) && avx2_usable()) {
      constexpr int kStretch = 512;
      int bins[kStretch];
      for (int y = start; y < end; y++) {
        const float* row = (const float*)data->get_row(y);
        for (int x = 0; x < w; x += kStretch) {
          const int n = std::min(kStretch, w - x);
          const float* q = row + (long)x * N;
          long i = 0;
          while (i < n) {
            i += float_bins_x8<N>(q + i * N, n - i, bins + i);
            for (const long stop = std::min<long>(i + 8, n); i < stop; i++) bins[i] = float_bin(q + i * N);
          }
          if (touch) count_bin_runs_x8<true>(bins, n, hist, touched);
          else count_bin_runs_x8<false>(bins, n, hist, touched);
        }
      }
      return;
    }
  }
#endif
  const YUV& yuv = YUV::yuv;
  touched = ~(uint64_t)0;
  for (int y = start; y < end; y++) {
    const T* p = (const T*)data->get_row(y);
    for (int x = 0; x < w; x++, p += N) {
      int64 bin;
      if constexpr (M::is_float) {
        bin = float_bin((const float*)p);
      } else if constexpr (M::is_yuv) {
        constexpr int scale = sizeof(T) == 1 ? 257 : 1;
        int r, g, b;
        yuv.yuv_to_rgb_16(r, g, b, p[0] * scale, p[1] * scale, p[2] * scale);
        bin = r + g + b;
      } else {
        bin = p[0] + p[1] + p[2];
      }
      hist[bin]++;
    }
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// Rows of 8-bit YUV through the tables of pairs, by way of the band's memo
// of the results met before while it gains (pixelmemo512::weigh).
template <int N>
NRV_AVX512 void apply_yuv8_memo(VFrame* data, int start, int end, int split, const Yuv8WordTables& words,
                                uint32_t* memo) {
  const int w = data->get_w(), h = data->get_h();
  auto work = [&](uint8_t* pixels, int n) { words.apply(pixels, pixels, n, N); };
  resultmemo512::UseOf<uint32_t> use(memo);
  for (int y = start; y < end; y++) {
    uint8_t* p = data->get_row(y);
    const int row_w = split ? (int)((int64)y * w / h) : w;
    int x = 0;
    if (use.memo) {
      x = pixelmemo512::row<N, pixelmemo512::Direct, N, false>(p, row_w, use.memo, use, work);
      pixelmemo512::weigh(use);
    }
    words.apply(p + (long)x * N, p + (long)x * N, row_w - x, N);
  }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// Float pixels of N floats through the table as apply_float_x16 takes
// them, eight floats a register (alpha kept); returns the pixels done.
template <int N>
NRV_AVX2 long apply_float_x8(float* p, long pixels, const float* quotients) {
  const __m256 scale = _mm256_set1_ps(65535.0f);
  const long steps = pixels / 8;
  for (long s = 0; s < steps; s++, p += 8 * N)
    for (int j = 0; j < N; j++) {
      const __m256 x = _mm256_loadu_ps(p + 8 * j);
      // max gives its second operand for a first that is no number.
      const __m256 held = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(x, scale), _mm256_setzero_ps()), scale);
      __m256 out = _mm256_i32gather_ps(quotients, _mm256_cvttps_epi32(held), 4);
      if constexpr (N == 4) out = _mm256_blend_ps(out, x, 0x88);
      _mm256_storeu_ps(p + 8 * j, out);
    }
  return steps * 8;
}
#endif

// Rows of 8-bit YUV through the tables of pairs, by way of the band's memo
// of the results met before while it gains (pixelmemo::weigh), where the
// 512-bit forms do not run.
template <int N>
void apply_yuv8_base_memo(VFrame* data, int start, int end, int split, const Yuv8WordTables& words, uint64_t* memo) {
  const int w = data->get_w(), h = data->get_h();
  auto work = [&](uint8_t* pixels, int n) { words.apply(pixels, pixels, n, N); };
  pixelmemo::Use use(memo);
  for (int y = start; y < end; y++) {
    uint8_t* p = data->get_row(y);
    const int row_w = split ? (int)((int64)y * w / h) : w;
    if (use.memo) {
      pixelmemo::row<N>(p, row_w, use.memo, use, work);
      pixelmemo::weigh(use);
    } else {
      words.apply(p, p, row_w, N);
    }
  }
}

#ifdef NRV_HAVE_AVX2_PATHS
// The same through pixelmemo256's memo (filled, so found where the 2 MB
// one would miss a colour met for the first time).
template <int N>
NRV_AVX2 void apply_yuv8_memo256(VFrame* data, int start, int end, int split, const Yuv8WordTables& words,
                                 uint32_t* memo) {
  const int w = data->get_w(), h = data->get_h();
  auto work = [&](uint8_t* pixels, int n) { words.apply(pixels, pixels, n, N); };
  pixelmemo256::Use use(memo);
  for (int y = start; y < end; y++) {
    uint8_t* p = data->get_row(y);
    const int row_w = split ? (int)((int64)y * w / h) : w;
    if (use.memo) {
      pixelmemo256::row<N>(p, row_w, use.memo, use, work);
      pixelmemo256::weigh(use);
    } else {
      words.apply(p, p, row_w, N);
    }
  }
}
#endif

// memo256: pixelmemo256's memo (with AVX2 where the 512-bit forms do not
// run), base_memo pixelmemo's, memo pixelmemo512's; null where not due.
template <class M>
void apply_rows(VFrame* data, int start, int end, const int* lut, const float* quotients, const Yuv8WordTables& words,
                int split, int vector_paths, uint32_t* memo, uint64_t* base_memo, uint32_t* memo256) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w(), h = data->get_h();
  const YUV& yuv = YUV::yuv;
  if constexpr (sizeof(T) == 1 && !M::is_float) {
    if (vector_paths) {
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (M::is_yuv) {
        if (memo) {
          apply_yuv8_memo<N>(data, start, end, split, words, memo);
          return;
        }
      }
#endif
      (void)memo;
      (void)memo256;
#ifdef NRV_HAVE_AVX2_PATHS
      if constexpr (M::is_yuv) {
        if (memo256) {
          apply_yuv8_memo256<N>(data, start, end, split, words, memo256);
          return;
        }
      }
#endif
      if constexpr (M::is_yuv) {
        if (base_memo) {
          apply_yuv8_base_memo<N>(data, start, end, split, words, base_memo);
          return;
        }
      }
      // Entries 0 .. 255 for 8-bit RGB, 0 .. 65535 for the 16-bit route of YUV.
      uint8_t tables[4][256];
      if constexpr (!M::is_yuv)
        for (int i = 0; i < 256; i++) tables[0][i] = tables[1][i] = tables[2][i] = (uint8_t)lut[i], tables[3][i] = (uint8_t)i;
      for (int y = start; y < end; y++) {
        uint8_t* p = data->get_row(y);
        const int row_w = split ? (int)((int64)y * w / h) : w;
        if constexpr (M::is_yuv) words.apply(p, p, row_w, N);
        else apply_byte_tables(p, p, row_w, N, tables);
      }
      return;
    }
  }
  bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
  if constexpr (M::is_float && N >= 3) wide = vector_paths == 1 && yuv_vector512_usable();
#endif
  (void)wide;
  (void)quotients;
  // Without the 512-bit forms floats take the quotients too: with AVX2
  // eight floats a register, else one by one.
  const bool by_quotients = M::is_float && N >= 3 && vector_paths && !wide;
  const bool narrow = by_quotients && avx2_usable();
  (void)narrow;
  for (int y = start; y < end; y++) {
    T* p = (T*)data->get_row(y);
    const int row_w = split ? (int)((int64)y * w / h) : w;
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (M::is_float && N >= 3) {
      if (wide) {
        x = (int)apply_float_x16<N>((float*)p, row_w, quotients);
        p += (long)x * N;
      }
    }
#endif
    if constexpr (M::is_float && N >= 3) {
      if (by_quotients) {
#ifdef NRV_HAVE_AVX2_PATHS
        if (narrow) {
          const long done = apply_float_x8<N>((float*)p, row_w, quotients);
          x = (int)done, p += done * N;
        }
#endif
        for (; x < row_w; x++, p += N)
          for (int c = 0; c < 3; c++) p[c] = quotients[limit_to(p[c] * 65535.0f, 65535)];
      }
    }
    for (; x < row_w; x++, p += N) {
      if constexpr (M::is_float) {
        for (int c = 0; c < 3; c++) p[c] = lut[limit_to(p[c] * 65535.0f, 65535)] / 65535.0f;
      } else if constexpr (M::is_yuv) {
        constexpr int scale = sizeof(T) == 1 ? 257 : 1;
        int r, g, b, yy, u, v;
        yuv.yuv_to_rgb_16(r, g, b, p[0] * scale, p[1] * scale, p[2] * scale);
        yuv.rgb_to_yuv_16(lut[r], lut[g], lut[b], yy, u, v);
        if constexpr (sizeof(T) == 1) {
          p[0] = (T)(yy >> 8), p[1] = (T)(u >> 8), p[2] = (T)(v >> 8);
        } else {
          p[0] = (T)yy, p[1] = (T)u, p[2] = (T)v;
        }
      } else {
        p[0] = (T)lut[p[0]];
        p[1] = (T)lut[p[1]];
        p[2] = (T)lut[p[2]];
      }
    }
  }
}

}  // namespace

TonespreadPackage::TonespreadPackage() : start(0), end(0) {}

TonespreadEngine::TonespreadEngine(TonespreadMain* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

void TonespreadEngine::process_packages(int operation, VFrame* data) {
  this->operation = operation;
  this->data = data;
  LoadServer::process_packages();
}

void TonespreadEngine::init_packages() {
  // Rows to count or apply; bins to add up or to make the distribution of
  // (the same stretches for both); entries of the table; parts of the
  // tables of pairs.
  const int n = get_total_packages();
  const int size = operation == 2 || operation == 3 ? plugin->hist_size
                   : operation == 4               ? plugin->lut_size
                   : operation == 5               ? n
                                                  : data->get_h();
  for (int i = 0; i < n; i++) {
    TonespreadPackage* package = static_cast<TonespreadPackage*>(get_package(i));
    package->start = (int)((int64)size * i / n);
    package->end = (int)((int64)size * (i + 1) / n);
  }
  if (operation == 0)
    for (int c = 0; c < get_total_clients(); c++) static_cast<TonespreadUnit*>(get_client(c))->valid = 0;
}

void TonespreadEngine::add_counts(int from, int to) {
  // Bins from .. to - 1 of every client that counted.
  sum_client_count_blocks(this, plugin->hist, from, to, false,
                          [](LoadClient* c) -> std::pair<const int*, const CountBlocks*> {
                            const TonespreadUnit* unit = static_cast<TonespreadUnit*>(c);
                            if (!unit->valid) return {nullptr, nullptr};
                            return {unit->hist, &unit->blocks};
                          });
}

LoadClient* TonespreadEngine::new_client() { return new TonespreadUnit(this, plugin); }

LoadPackage* TonespreadEngine::new_package() { return new TonespreadPackage; }

TonespreadUnit::TonespreadUnit(TonespreadEngine* server, TonespreadMain* plugin)
    : plugin(plugin), server(server), valid(0), size(0), hist(nullptr) {}

TonespreadUnit::~TonespreadUnit() { delete[] hist; }

void TonespreadUnit::process_package(LoadPackage* package) {
  TonespreadPackage* pkg = static_cast<TonespreadPackage*>(package);
  VFrame* data = server->data;
  if (server->operation == 2) {
    server->add_counts(pkg->start, pkg->end);
    // The stretch's sum for the distribution, which leaves out the extreme
    // bins: the running sum before each later stretch (so none for the last
    // one, the whole table on one processor).
    int64 sum = 0;
    const int* hist = plugin->hist;
    if (pkg->end < plugin->hist_size)
      for (int i = std::max(pkg->start, 1), stop = pkg->end; i < stop; i++) sum += hist[i];
    pkg->sum = sum;
    return;
  }
  if (server->operation == 3) {
    plugin->distribute(pkg->start, pkg->end, pkg->before);
    return;
  }
  if (server->operation == 4) {
    plugin->tabulate(pkg->start, pkg->end);
    return;
  }
  if (server->operation == 5) {
    plugin->word_tables.fill(pkg->start, server->get_total_packages());
    return;
  }
  if (server->operation == 0) {
    if (size != plugin->hist_size) {
      delete[] hist;
      hist = new int[plugin->hist_size];
      size = plugin->hist_size;
      // A new table is emptied whole.
      blocks.size(size);
      blocks.mark_all();
    }
    if (!valid) {
      blocks.clear(hist);
      valid = 1;
    }
    // On one or two clients the whole tables cost little more to empty and
    // add up than their blocks, and the counting leaves the blocks out.
    const bool touch = server->get_total_clients() > 2;
    uint64_t touched = 0;
    cmodel_dispatch(data->get_color_model(), [&](auto model) {
      count_rows<decltype(model)>(data, pkg->start, pkg->end, hist, plugin->vector_paths, touch, touched);
    });
    if (touched == ~(uint64_t)0) blocks.mark_all();
    else mark_touched(blocks, touched);
  } else {
    cmodel_dispatch(data->get_color_model(), [&](auto model) {
      using M = decltype(model);
      uint32_t* memo = nullptr;
#ifdef NRV_HAVE_AVX512_PATHS
      // The memo of 8-bit YUV results, for the table's serial: its misses
      // go through the tables of pairs as the rows do.
      if constexpr (M::is_yuv && sizeof(typename M::type) == 1 && !M::is_float) {
        if (plugin->vector_paths == 1 && yuv_vector512_usable()) {
          const Yuv8WordTables& words = plugin->word_tables;
          auto work = [&words](uint8_t* pixels, int n) { words.apply(pixels, pixels, n, M::components); };
          memo = pkg->memo.template memo_for<M::components>(TonespreadMemoKey{plugin->table_serial}, work);
        }
      }
#endif
      uint64_t* base_memo = nullptr;
      uint32_t* memo256 = nullptr;
      // The same where the 512-bit forms do not run.
      if constexpr (M::is_yuv && sizeof(typename M::type) == 1 && !M::is_float) {
        if (plugin->vector_paths && !memo && !wide_forms(plugin->vector_paths)) {
#ifdef NRV_HAVE_AVX2_PATHS
          if (avx2_usable()) {
            const Yuv8WordTables& words = plugin->word_tables;
            auto work = [&words](uint8_t* pixels, int n) { words.apply(pixels, pixels, n, M::components); };
            memo256 = pkg->memo256.template memo_for<M::components>(TonespreadMemoKey{plugin->table_serial}, work);
          } else
#endif
            base_memo = pkg->base_memo.memo_for(TonespreadMemoKey{plugin->table_serial});
        }
      }
      apply_rows<M>(data, pkg->start, pkg->end, plugin->lut, plugin->quotients.data(), plugin->word_tables,
                    plugin->config.split, plugin->vector_paths, memo, base_memo, memo256);
    });
  }
}
