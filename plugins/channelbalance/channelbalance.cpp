/*
 * Multiplies the red, green and blue of a video frame by one gain each, taken from three axes that
 * the sliders run from -1000 to 1000. process_buffer loads the configuration for the current
 * position, rebuilds the lookup tables if they no longer match it, and hands bands of rows to the
 * engines, which change the frame in place. The engines read tables owned by the plugin, so
 * process_buffer rewrites these before it starts a band and waits for the started bands before it
 * returns. The window and set_params both write straight into the configuration; the widgets then
 * call send_configure_change, while process_buffer finds other changes by comparing
 * configurations.
 */
#include "channelbalance.h"

#include "bytetables.h"
#include "colormodels.h"
#include "hsv.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "loadbalance.h"
#include "language.h"
#include "theme.h"
#include "vframe.h"
#include "yuv.h"
#include "yuvvector512.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

inline float clamp_axis(float v) { return v < -1000 ? -1000 : (v > 1000 ? 1000 : v); }

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// -- configuration --------------------------------------------------------------

ChannelBalanceConfig::ChannelBalanceConfig() { reset(0); }

// The numbers 1 to 3 clear one axis and leave the two flags alone. Any other value, 0 included,
// clears the axes and both flags, so a full reset also turns the axis lock off.
void ChannelBalanceConfig::reset(int which) {
  switch (which) {
    case 1: cyan = 0; break;
    case 2: magenta = 0; break;
    case 3: yellow = 0; break;
    default:
      cyan = magenta = yellow = 0;
      preserve = 0;
      lockparams = 0;
      break;
  }
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<ChannelBalanceConfig>& config_fields() {
  // Built once, on the first call, and shared by copying, comparing, interpolating, saving and
  // loading. A setting missing from this list would be skipped by all five, and a change to it
  // alone would not rebuild the tables. The axes mix linearly between keyframes; the two flags
  // have no useful value between 0 and 1, so they use the other mode.
  static const KeyframeFields<ChannelBalanceConfig> fields(
      KeyframeCompare::exact,
      {{"CYAN", &ChannelBalanceConfig::cyan, KeyframeMix::linear},
       {"MAGENTA", &ChannelBalanceConfig::magenta, KeyframeMix::linear},
       {"YELLOW", &ChannelBalanceConfig::yellow, KeyframeMix::linear},
       {"PRESERVELUMINOSITY", &ChannelBalanceConfig::preserve, KeyframeMix::earlier},
       {"LOCKPARAMS", &ChannelBalanceConfig::lockparams, KeyframeMix::earlier}});
  return fields;
}

void ChannelBalanceConfig::copy_from(ChannelBalanceConfig& that) {
  config_fields().copy(*this, that);
}

int ChannelBalanceConfig::equivalent(ChannelBalanceConfig& that) {
  return config_fields().equivalent(*this, that);
}

void ChannelBalanceConfig::interpolate(ChannelBalanceConfig& prev, ChannelBalanceConfig& next,
                                       int64 prev_position, int64 next_position,
                                       int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new ChannelBalanceMain(server);
}

// No engine exists yet. need_reconfigure starts at 1 so that the first process_buffer call creates
// the engines and fills the tables, which hold zeros until then.
ChannelBalanceMain::ChannelBalanceMain(PluginServer* server)
    : PluginVClient(server), engines(nullptr), total_engines(0), need_reconfigure(1) {
  memset(r_lookup_8, 0, sizeof(r_lookup_8));
  memset(g_lookup_8, 0, sizeof(g_lookup_8));
  memset(b_lookup_8, 0, sizeof(b_lookup_8));
  memset(r_lookup_16, 0, sizeof(r_lookup_16));
  memset(g_lookup_16, 0, sizeof(g_lookup_16));
  memset(b_lookup_16, 0, sizeof(b_lookup_16));
}

// Deleting an engine ends and joins its thread. If no frame was ever processed, total_engines is 0
// and engines is null, so both steps do nothing.
ChannelBalanceMain::~ChannelBalanceMain() {
  for (int i = 0; i < total_engines; i++) delete engines[i];
  delete[] engines;
}

int ChannelBalanceMain::is_realtime() { return 1; }

const char* ChannelBalanceMain::plugin_title() { return "Color Balance"; }

PluginClientWindow* ChannelBalanceMain::new_window() { return new ChannelBalanceWindow(this); }

// Gives null while no window is open, so callers have to test the result.
ChannelBalanceWindow* ChannelBalanceMain::get_window() {
  return thread && thread->window ? static_cast<ChannelBalanceWindow*>(thread->window) : nullptr;
}

int ChannelBalanceMain::load_configuration() { return load_interpolated_configuration(this, config); }

// The configuration is loaded before the window is looked up, so it follows the current position
// even with no window open.
void ChannelBalanceMain::update_gui() {
  load_configuration();
  ChannelBalanceWindow* window = get_window();
  if (!window) return;
  window->lock_window("ChannelBalanceMain::update_gui");
  window->update_gui(0);
  window->unlock_window();
}

// Shows the configuration as it stands. Unlike update_gui it does not load from the keyframes
// first, because set_params calls it to display values it has just written.
void ChannelBalanceMain::refresh_legacy_gui() {
  ChannelBalanceWindow* window = get_window();
  if (window) window->update_gui(0);
}

void ChannelBalanceMain::save_data(KeyFrame* keyframe) {
  config_fields().save(keyframe, "CHANNELBALANCE", config);
}

void ChannelBalanceMain::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "CHANNELBALANCE", config);
}

// Turns an axis value into a gain along a straight line: -1000 gives 0, -250 gives 0.75, 0 gives 1
// and 1000 gives 2. Beyond the slider range the line goes on, so 1500 gives 2.5 and -1500 gives
// -0.5.
float ChannelBalanceMain::calculate_transfer(float value) {
  // Keyframe values past the sliders continue the line, but an infinite one
  // is held to the largest float, so that every gain is a finite number.
  value = keyframe_setting(value, -FLT_MAX, FLT_MAX);
  if (value < 0) return (float)((value + 1000.0) / 1000.0);
  if (value > 0) return (float)(value / 1000.0 + 1.0);
  return 1.0f;
}

int64 ChannelBalanceMain::calculate_slider(float ratio) {
  if (ratio < 1) return truncate_to_int64(ratio * 1000.0 - 1000.0);
  if (ratio > 1) return truncate_to_int64((ratio - 1.0) * 1000.0);
  return 0;
}

// Changes the value in place; the return value is 0 in every case and says nothing about whether
// it was held.
int ChannelBalanceMain::test_boundary(float& value) {
  if (value < -1000) value = -1000;
  if (value > 1000) value = 1000;
  return 0;
}

// Tabulates sample times gain for 8-bit and 16-bit samples, held to the sample range. With cyan at
// 500 the red gain is 1.5, so entry 100 of the 8-bit table is 150, while entry 200 would be 300
// and is held to 255. The engines must be idle here, since they read these tables without a lock.
int ChannelBalanceMain::reconfigure() {
  const float gr = calculate_transfer(config.cyan);
  const float gg = calculate_transfer(config.magenta);
  const float gb = calculate_transfer(config.yellow);
  for (int i = 0; i < 0x100; i++) {
    r_lookup_8[i] = limit_to((float)i * gr, 0xff);
    g_lookup_8[i] = limit_to((float)i * gg, 0xff);
    b_lookup_8[i] = limit_to((float)i * gb, 0xff);
  }
  for (int i = 0; i < 0x10000; i++) {
    r_lookup_16[i] = limit_to((float)i * gr, 0xffff);
    g_lookup_16[i] = limit_to((float)i * gg, 0xffff);
    b_lookup_16[i] = limit_to((float)i * gb, 0xffff);
  }
  return 0;
}

// Picks gains that bring red and blue of the chosen colour to the level of its green, which keeps
// a gain of 1. For red 0.5, green 0.75 and blue 1.0 the ratios are 1.5 and 0.75, so cyan becomes
// 500, magenta 0 and yellow -250.
void ChannelBalanceMain::white_balance() {
  const float r = get_red(), g = get_green(), b = get_blue();
  // A component of zero or less gives no usable ratio, and a zero would be a divisor below, so the
  // configuration stays as it was.
  if (r <= 0 || g <= 0 || b <= 0) return;
  config.cyan = (float)calculate_slider(g / r);
  config.magenta = (float)calculate_slider(1);
  config.yellow = (float)calculate_slider(g / b);
  test_boundary(config.cyan);
  test_boundary(config.magenta);
  test_boundary(config.yellow);
}

// Reports which effects came just before this one on the output frame. The flags are only ever
// raised here, so the caller has to set them to 0 first; without an output frame they keep their
// values.
void ChannelBalanceMain::get_aggregation(int* interpolate_flag, int* gamma_flag) {
  VFrame* output = get_output(0);
  if (!output) return;
  // Effect titles are compared in their translated form, and a null title, where there is no such
  // effect, matches nothing.
  auto is = [](const char* title, const char* name) { return title && !strcmp(title, _(name)); };
  const char* nearest = output->get_prev_effect(0);
  const char* before = output->get_prev_effect(1);
  if (is(before, "Interpolate Pixels") && is(nearest, "Gamma")) {
    *interpolate_flag = 1;
    *gamma_flag = 1;
  } else if (is(nearest, "Interpolate Pixels")) {
    *interpolate_flag = 1;
  } else if (is(nearest, "Gamma")) {
    *gamma_flag = 1;
  }
}

int ChannelBalanceMain::process_buffer(VFrame* frame, int64, double) {
  // The result is or-ed in so that a request still pending from before, such as the one set by the
  // constructor, is not lost when this load reports no change.
  need_reconfigure |= load_configuration();
  // A change made on this instance outside the keyframe step (set_param, the
  // window) is found by the tables' own configuration.
  if (!config.equivalent(table_config)) need_reconfigure = 1;
  if (need_reconfigure) {
    // The engines are made once and kept for later frames. There is one band more than smp, and at
    // least one, so the band arithmetic below has a valid count.
    if (!engines) {
      total_engines = smp + 1 > 1 ? smp + 1 : 1;
      engines = new ChannelBalanceEngine*[total_engines];
      for (int i = 0; i < total_engines; i++) {
        engines[i] = new ChannelBalanceEngine(this);
        engines[i]->start();
      }
    }
    reconfigure();
    // Records which settings the tables were built from. The comparison at the top of the next
    // call relies on this copy, so it must follow reconfigure.
    table_config.copy_from(config);
    need_reconfigure = 0;
  }

  // The gains, not the axis values, travel with the frame.
  KT_Hash* params = frame->get_params();
  params->update("CHANNELBALANCE_PRESERVE", config.preserve);
  params->update("CHANNELBALANCE_CYAN", (double)calculate_transfer(config.cyan));
  params->update("CHANNELBALANCE_MAGENTA", (double)calculate_transfer(config.magenta));
  params->update("CHANNELBALANCE_YELLOW", (double)calculate_transfer(config.yellow));

  // Fills the frame with the source picture; from here on the same frame is both input and output.
  read_frame(frame, 0, get_source_position(), get_framerate(), get_use_opengl());

  int interpolate_flag = 0, gamma_flag = 0;
  get_aggregation(&interpolate_flag, &gamma_flag);

  // An axis within 0.001 of zero moves its gain by less than one millionth from 1, so the frame
  // can be returned as read. This holds with preserve on as well. With OpenGL and a flagged effect
  // before this one, the call still goes on to the OpenGL part.
  if (std::fabs((double)config.cyan) < 0.001 && std::fabs((double)config.magenta) < 0.001 &&
      std::fabs((double)config.yellow) < 0.001) {
    if (!get_use_opengl() || !(interpolate_flag || gamma_flag)) return 0;
  }

  if (!get_use_opengl()) {
    // The last band on this thread, which would otherwise only wait: with
    // as many processors as bands less one, no processor waits on another.
    const int n = total_engines, h = frame->get_h();
    for (int i = 0; i < n - 1; i++) {
      const RowBand band = row_band(h, i, n);
      engines[i]->start_process_frame(frame, frame, band.row1, band.row2);
    }
    const RowBand last = row_band(h, n - 1, n);
    // Runs on the calling thread through the last engine object, whose own thread is started but
    // gets no work. The object is still needed, because the float path stores its gains in it.
    engines[n - 1]->process_rows(frame, frame, last.row1, last.row2);
    // Each start is paired with one wait. Returning earlier would hand back a frame whose rows are
    // still being written, and the next call could overwrite the engine's row numbers while they
    // are in use.
    for (int i = 0; i < n - 1; i++) engines[i]->wait_process_frame();
    return 0;
  }

  // A histogram after this one continues the work.
  if (next_effect_is(_("Histogram"))) return 0;
  return run_opengl();
}

// Nothing is computed on the GPU: the gains travel in the frame's table.
int ChannelBalanceMain::handle_opengl() { return 0; }

// -- the threads ------------------------------------------------------------------------

namespace {

#ifdef NRV_HAVE_AVX512_PATHS
// A float row without preserve: each colour sample times its channel's gain
// in float, as the scalar form, sixteen samples at a time; lane l of the
// step's register j holds component (16 j + l) % N, so the gains repeat
// every N registers.  Alpha is left as the output has it; the last samples
// of a row go through masked loads and stores.
template <int N>
NRV_AVX512 void gain_float_rows_wide(VFrame* input, VFrame* output, int row1, int row2, float rs, float gs,
                                     float bs) {
  __m512 gains[N];
  __mmask16 colour[N];
  for (int j = 0; j < N; j++) {
    alignas(64) float g[16];
    colour[j] = 0;
    for (int l = 0; l < 16; l++) {
      // For three components the registers start on red, green and blue in turn, since 16 % 3 is 1
      // and 32 % 3 is 2, and the pattern closes after 48 samples. For four components each
      // register starts on red and its colour mask is 0x7777, which leaves out the alpha lanes.
      const int c = (16 * j + l) % N;
      g[l] = c == 0 ? rs : (c == 1 ? gs : (c == 2 ? bs : 1.0f));
      if (c < 3) colour[j] |= (__mmask16)(1u << l);
    }
    gains[j] = _mm512_load_ps(g);
  }
  const long n = (long)N * output->get_w();
  for (int y = row1; y < row2; y++) {
    const float* in = (const float*)input->get_row(y);
    float* out = (float*)output->get_row(y);
    long i = 0;
    for (; i + 16 * N <= n; i += 16 * N) {
      #pragma GCC unroll 4
      for (int j = 0; j < N; j++) {
        const __m512 v = _mm512_mul_ps(_mm512_loadu_ps(in + i + 16 * j), gains[j]);
        // With four components the masked store skips alpha. With three, every lane is a colour
        // sample and a plain store will do.
        if constexpr (N == 4) _mm512_mask_storeu_ps(out + i + 16 * j, colour[j], v);
        else _mm512_storeu_ps(out + i + 16 * j, v);
      }
    }
    // Fewer than 16 * N samples are left and i stands at a multiple of 16 * N, so j can start
    // again at 0 and stays below N. With 5 samples left k is 0x1f, and nothing past the end of the
    // row is read or written.
    for (int j = 0; i < n; i += 16, j++) {
      const __mmask16 k = n - i >= 16 ? (__mmask16)0xffff : (__mmask16)((1u << (n - i)) - 1);
      const __m512 v = _mm512_mul_ps(_mm512_maskz_loadu_ps(k, in + i), gains[j]);
      _mm512_mask_storeu_ps(out + i, k & colour[j], v);
    }
  }
}
#endif

// Handles one band for the colour model M, with the branch chosen at compile time. Float samples
// are multiplied directly, 8-bit samples without preserve go through byte tables, and the
// remaining integer cases are worked out pixel by pixel. Input and output may be the same frame,
// because a pixel is fully read before it is written.
template <class M>
void balance_rows(ChannelBalanceEngine* engine, VFrame* input, VFrame* output, int row1,
                  int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (!M::is_float && !M::is_yuv && sizeof(T) == 2) {
    // No routine for 16-bit RGB: the frame stays as read.
    (void)engine, (void)input, (void)output, (void)row1, (void)row2;
  } else {
    const ChannelBalanceMain* plugin = engine->plugin;
    const int preserve = plugin->config.preserve;
    const int w = output->get_w();
    if constexpr (M::is_float) {
      // Float samples cannot index a table, so the gains are worked out here for the band. The
      // products are not limited, so values above 1 are kept.
      engine->r_scale = ChannelBalanceMain::calculate_transfer(plugin->config.cyan);
      engine->g_scale = ChannelBalanceMain::calculate_transfer(plugin->config.magenta);
      engine->b_scale = ChannelBalanceMain::calculate_transfer(plugin->config.yellow);
      const float rs = engine->r_scale, gs = engine->g_scale, bs = engine->b_scale;
#ifdef NRV_HAVE_AVX512_PATHS
      // The wide form has no HSV step, so preserve excludes it. The processor test must come
      // before the call, because that function is built with AVX-512 instructions.
      if (!preserve && plugin->vector_paths && yuv_vector512_usable()) {
        gain_float_rows_wide<N>(input, output, row1, row2, rs, gs, bs);
        return;
      }
#endif
      for (int y = row1; y < row2; y++) {
        const T* in = (const T*)input->get_row(y);
        T* out = (T*)output->get_row(y);
        for (int x = 0; x < w; x++, in += N, out += N) {
          float r = in[0] * rs, g = in[1] * gs, b = in[2] * bs;
          // Keeps hue and saturation of the balanced colour but takes the HSV value, the largest
          // component, from the input. With a red gain of 2, (0.4, 0.2, 0.2) becomes (0.8, 0.2,
          // 0.2) with saturation 0.75; at the input's value of 0.4 the result is (0.4, 0.1, 0.1).
          if (preserve) {
            float h, s, v, h_in, s_in, v_in;
            HSV::rgb_to_hsv(r, g, b, h, s, v);
            HSV::rgb_to_hsv(in[0], in[1], in[2], h_in, s_in, v_in);
            HSV::hsv_to_rgb(r, g, b, h, s, v_in);
          }
          out[0] = r, out[1] = g, out[2] = b;
        }
      }
    } else {
      constexpr int max = M::max;
      // The table has to match the sample width, as a table for the other width would have the
      // wrong length and the wrong upper limit.
      const int* rl = sizeof(T) == 1 ? plugin->r_lookup_8 : plugin->r_lookup_16;
      const int* gl = sizeof(T) == 1 ? plugin->g_lookup_8 : plugin->g_lookup_16;
      const int* bl = sizeof(T) == 1 ? plugin->b_lookup_8 : plugin->b_lookup_16;
      const YUV& yuv = YUV::yuv;
      if constexpr (sizeof(T) == 1) {
        // Each component by its own table, alpha as it was (in place: a
        // separate output keeps its own alpha, which the tables would not);
        // YUV through the host's 8-bit conversion to RGB and back.
        if (!preserve && (N == 3 || input == output)) {
          // The entries fit in a byte because reconfigure held them to 0xff. The fourth table maps
          // each byte to itself, so alpha passes through unchanged.
          uint8_t tables[4][256];
          for (int i = 0; i < 256; i++)
            tables[0][i] = (uint8_t)rl[i], tables[1][i] = (uint8_t)gl[i], tables[2][i] = (uint8_t)bl[i],
            tables[3][i] = (uint8_t)i;
          for (int y = row1; y < row2; y++) {
            const uint8_t* in = input->get_row(y);
            uint8_t* out = output->get_row(y);
            if constexpr (M::is_yuv) apply_byte_tables_yuv8(in, out, w, N, tables);
            else apply_byte_tables(in, out, w, N, tables);
          }
          return;
        }
      }
      for (int y = row1; y < row2; y++) {
        const T* in = (const T*)input->get_row(y);
        T* out = (T*)output->get_row(y);
        for (int x = 0; x < w; x++, in += N, out += N) {
          int r, g, b;
          // The gains apply to red, green and blue, so YUV pixels are converted first and turned
          // back after the lookup. The results index the tables and so have to lie between 0 and
          // max.
          if constexpr (M::is_yuv) yuv.template yuv_to_rgb<T>(r, g, b, in[0], in[1], in[2]);
          else r = in[0], g = in[1], b = in[2];
          int r2 = rl[r], g2 = gl[g], b2 = bl[b];
          if (preserve) {
            float h, s, v, h_in, s_in, v_in, rf, gf, bf;
            HSV::rgb_to_hsv((float)r2, (float)g2, (float)b2, h, s, v);
            HSV::rgb_to_hsv((float)r, (float)g, (float)b, h_in, s_in, v_in);
            HSV::hsv_to_rgb(rf, gf, bf, h, s, v_in);
            // The HSV step gives floats, which have to return to the integer sample range before
            // they are stored or converted to YUV.
            r2 = limit_to(rf, max), g2 = limit_to(gf, max), b2 = limit_to(bf, max);
          }
          if constexpr (M::is_yuv) {
            int yy, u, v;
            yuv.template rgb_to_yuv<T>(r2, g2, b2, yy, u, v);
            out[0] = (T)yy, out[1] = (T)u, out[2] = (T)v;
          } else {
            out[0] = (T)r2, out[1] = (T)g2, out[2] = (T)b2;
          }
        }
      }
    }
  }
}

}  // namespace

// Both locks start at 0, so the first lock call on either one blocks: run sleeps until work is
// handed over, and wait_process_frame sleeps until a band is finished.
ChannelBalanceEngine::ChannelBalanceEngine(ChannelBalanceMain* plugin)
    : Thread(0, 0, 0),
      plugin(plugin),
      row1(0),
      row2(0),
      done(0),
      input_lock(0, nullptr, 0),
      output_lock(0, nullptr, 0),
      input(nullptr),
      output(nullptr),
      r_scale(1),
      g_scale(1),
      b_scale(1) {
  set_synchronous(1);
}

// done must be set before the unlock. The other way round, the thread could wake, see done still
// 0, go back to sleep on input_lock, and leave join waiting forever.
ChannelBalanceEngine::~ChannelBalanceEngine() {
  done = 1;
  input_lock.unlock();
  join();
}

// The fields are written before input_lock is released, as the thread reads them as soon as it
// wakes. Output comes before input here and in process_rows, while balance_rows takes them the
// other way round.
int ChannelBalanceEngine::start_process_frame(VFrame* output, VFrame* input, int row1, int row2) {
  this->output = output;
  this->input = input;
  this->row1 = row1;
  this->row2 = row2;
  input_lock.unlock();
  return 0;
}

int ChannelBalanceEngine::wait_process_frame() {
  output_lock.lock("ChannelBalanceEngine::wait_process_frame");
  return 0;
}

// One pass per start_process_frame call. output_lock is released on each path, also when a frame
// pointer is null or the engine is ending, so that a waiting caller is not left blocked.
void ChannelBalanceEngine::run() {
  while (true) {
    input_lock.lock("ChannelBalanceEngine::run");
    if (done) {
      output_lock.unlock();
      return;
    }
    if (input && output) process_rows(output, input, row1, row2);
    output_lock.unlock();
  }
}

// Called by the engine's thread or directly by process_buffer. A band can be empty when the frame
// has fewer rows than there are bands, and then nothing is done. Otherwise the colour model known
// at run time selects the matching balance_rows.
void ChannelBalanceEngine::process_rows(VFrame* output, VFrame* input, int row1, int row2) {
  if (row1 < row2)
    cmodel_dispatch(input->get_color_model(), [&](auto model) {
      balance_rows<decltype(model)>(this, input, output, row1, row2);
    });
}

// -- parameter surface ---------------------------------------------------------------

const char* channelbalance_no_translation(const char* text) { return text; }

const char* channelbalance_gettext(const char* text) { return nrv_gettext(text); }

// Builds the parameter and control lists from plain values, so no plugin instance is needed. Only
// the labels go through translate; the parameter names stay fixed because set_params compares them
// literally.
PluginParamSet channelbalance_describe(double cyan, double magenta, double yellow, int preserve,
                                       int lockparams, const char* (*translate)(const char*)) {
  if (!translate) translate = channelbalance_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("cyan", translate("Cyan / Red"), cyan, -1000, 1000, 0));
  set.params.push_back(
      PluginParamDesc::number("magenta", translate("Magenta / Green"), magenta, -1000, 1000, 0));
  set.params.push_back(
      PluginParamDesc::number("yellow", translate("Yellow / Blue"), yellow, -1000, 1000, 0));
  set.params.push_back(
      PluginParamDesc::boolean("preserve", translate("Preserve luminosity"), preserve != 0, false));
  set.params.push_back(
      PluginParamDesc::boolean("lock_params", translate("Lock parameters"), lockparams != 0, false));

  auto control = [&](const char* kind, const char* label, const char* group,
                     std::vector<std::string> params, const char* hints) {
    PluginControlDesc desc(kind, translate(label), group);
    desc.params = std::move(params);
    desc.hints = hints;
    set.controls.push_back(desc);
  };
  control("color_wheel", "Balance", "Balance", {"cyan", "magenta", "yellow"},
          "name=balance_wheel;master=1;range=1000");
  control("slider", "Cyan / Red", "Balance", {"cyan"}, "low=Cyan;high=Red;decimals=0;step=1");
  control("slider", "Magenta / Green", "Balance", {"magenta"},
          "low=Magenta;high=Green;decimals=0;step=1");
  control("slider", "Yellow / Blue", "Balance", {"yellow"}, "low=Yellow;high=Blue;decimals=0;step=1");
  // The hints have to agree with get_param_curve, which knows the name "response" and returns
  // three curves of 64 samples.
  control("graph", "Response", "Response", {"cyan", "magenta", "yellow"},
          "name=response;curves=3;samples=64;colors=#e05555,#55c455,#5588e0");
  control("checkbox", "Preserve luminosity", "Options", {"preserve"}, "");
  control("checkbox", "Lock parameters", "Options", {"lock_params"}, "");
  // "reset" and "white_balance" are not in the parameter list above; they are action names that
  // set_params recognises, whatever value comes with them.
  control("action", "Reset", "", {"reset"}, "");
  control("action", "White balance", "", {"white_balance"}, "");
  return set;
}

int ChannelBalanceMain::describe_params(PluginParamSet& set) {
  set = channelbalance_describe(config.cyan, config.magenta, config.yellow, config.preserve,
                                config.lockparams, channelbalance_gettext);
  return 1;
}

// Goes through set_params as a list of one, so an axis set this way moves the other two when the
// lock is on.
int ChannelBalanceMain::set_param(const std::string& name, const std::string& value,
                                  std::string& error) {
  PluginParamList pairs;
  pairs.emplace_back(name, value);
  return set_params(pairs, error);
}

// Applies the pairs in order, so a reset wipes what came before it in the list but not what
// follows. An unknown name gives -1, yet the accepted pairs stay applied. An empty list just
// refreshes the window.
int ChannelBalanceMain::set_params(const PluginParamList& pairs, std::string& error) {
  if (pairs.empty()) {
    refresh_legacy_gui();
    return 0;
  }
  float* axes[3] = {&config.cyan, &config.magenta, &config.yellow};
  auto axis_index = [](const std::string& name) {
    return name == "cyan" ? 0 : name == "magenta" ? 1 : name == "yellow" ? 2 : -1;
  };
  // Counted beforehand because two or more axis pairs are stored exactly as given, even with the
  // lock on. Otherwise the shift from one pair would disturb an axis that another pair had already
  // set.
  int axis_pairs = 0;
  for (const auto& pair : pairs)
    if (axis_index(pair.first) >= 0) axis_pairs++;

  std::vector<const std::string*> deferred;
  for (const auto& pair : pairs) {
    const std::string& name = pair.first;
    const int axis = axis_index(name);
    if (axis >= 0) {
      float v = clamp_axis((float)plugin_param_float_value(pair.second));
      if (axis_pairs >= 2) {
        *axes[axis] = v;
      } else {
        // With the lock on, the other axes move by the same amount, each held to the range. If
        // cyan goes from 100 to 200 with magenta at 0 and yellow at 950, magenta becomes 100 and
        // yellow 1000.
        float delta = v - *axes[axis];
        *axes[axis] = v;
        if (delta != 0 && config.lockparams)
          for (int i = 0; i < 3; i++)
            if (i != axis) *axes[i] = clamp_axis(*axes[i] + delta);
      }
    } else if (name == "preserve") {
      config.preserve = plugin_param_bool_value(pair.second) ? 1 : 0;
    } else if (name == "lock_params") {
      config.lockparams = plugin_param_bool_value(pair.second) ? 1 : 0;
    } else if (name == "reset") {
      config.reset(0);
    } else {
      deferred.push_back(&name);
    }
  }

  // White balance runs after every pair, so it wins over axis values given
  // in the same call.  The first name that is not accepted is the one
  // reported, whatever the error text held before the call.
  int result = 0;
  for (const std::string* name : deferred) {
    if (*name == "white_balance") {
      white_balance();
    } else if (result == 0) {
      result = -1;
      error = plugin_param_unknown("Color Balance", *name);
    }
  }
  refresh_legacy_gui();
  return result;
}

// Returns 192 values: 64 for cyan, then 64 for magenta, then 64 for yellow, each the gain line
// over inputs 0 to 1, held to that range. At a gain of 2, sample 31 is about 0.984 and sample 32
// is already held at 1. For an unknown name the list is left empty.
int ChannelBalanceMain::get_param_curve(const std::string& name, std::vector<double>& out) {
  out.clear();
  if (name != "response") return -1;
  auto gain = [](double v) { return v < 0 ? (v + 1000) / 1000 : v > 0 ? v / 1000 + 1 : 1.0; };
  const double gains[3] = {gain(config.cyan), gain(config.magenta), gain(config.yellow)};
  out.reserve(192);
  for (double g : gains)
    for (int i = 0; i < 64; i++) {
      double v = i / 63.0 * g;
      out.push_back(v < 0 ? 0 : v > 1 ? 1 : v);
    }
  return 0;
}

// -- window -------------------------------------------------------------------------------

ChannelBalanceWindow::ChannelBalanceWindow(ChannelBalanceMain* client)
    : PluginClientWindow(client, kt_xs(400), kt_ys(210), kt_xs(400), kt_ys(210), 0),
      client(client) {}

int ChannelBalanceWindow::create_objects() {
  const int x = kt_xs(10), y = kt_ys(10), step = kt_ys(25);
  const int slider_x = x + kt_xs(70), right_x = x + kt_xs(280);
  const int clr_x = kt_xs(400) - kt_xs(50) - x, clr_w = kt_xs(50);
  const int length = kt_xs(200), second = kt_ys(200);

  add_tool(new KT_Title(x, y, _("Color Balance"), MEDIUMFONT, -1));

  const char* left[3] = {"Cyan", "Magenta", "Yellow"};
  const char* right[3] = {"Red", "Green", "Blue"};
  // Lets one loop fill the separate member pointers. The sliders get a channel from 0 to 2, while
  // the clear buttons get i + 1, the numbering that reset and update_gui use.
  ChannelBalanceSlider** sliders[3] = {&cyan_slider, &magenta_slider, &yellow_slider};
  ChannelBalanceSliderClr** clears[3] = {&cyan_clr, &magenta_clr, &yellow_clr};
  int row_y = y;
  for (int i = 0; i < 3; i++) {
    row_y += step;
    add_tool(new KT_Title(x, row_y, _(left[i]), MEDIUMFONT, -1));
    *sliders[i] = add_tool(new ChannelBalanceSlider(client, this, i, slider_x, row_y, length, second));
    add_tool(new KT_Title(right_x, row_y, _(right[i]), MEDIUMFONT, -1));
    *clears[i] = add_subwindow(new ChannelBalanceSliderClr(client, this, clr_x, row_y, clr_w, i + 1));
  }

  const int y4 = row_y + step;
  preserve_box = add_tool(new ChannelBalancePreserve(client, x, y4));
  // The positions below depend on the height of the box just made, so the widgets have to be
  // created from top to bottom.
  const int y5 = y4 + kt_ys(10) + preserve_box->get_h();
  lock_box = add_tool(new ChannelBalanceLock(client, x, y5));
  const int y6 = y5 + kt_ys(15) + lock_box->get_h();
  add_tool(new ChannelBalanceReset(client, this, x, y6));
  add_tool(new ChannelBalanceWhite(client, this, kt_xs(200), y6));

  show_window(1);
  flush();
  return 0;
}

// Uses the same numbers as ChannelBalanceConfig::reset: 1 to 3 refresh one slider, anything else
// refreshes the sliders and both boxes. Fractions from interpolated keyframes are cut off for
// display only; the configuration keeps them.
void ChannelBalanceWindow::update_gui(int which) {
  ChannelBalanceConfig& config = client->config;
  switch (which) {
    case 1: cyan_slider->update(truncate_to_int64(config.cyan)); break;
    case 2: magenta_slider->update(truncate_to_int64(config.magenta)); break;
    case 3: yellow_slider->update(truncate_to_int64(config.yellow)); break;
    default:
      cyan_slider->update(truncate_to_int64(config.cyan));
      magenta_slider->update(truncate_to_int64(config.magenta));
      yellow_slider->update(truncate_to_int64(config.yellow));
      preserve_box->update(config.preserve, 1);
      lock_box->update(config.lockparams, 1);
      break;
  }
}

// Channels count from 0 here, unlike in update_gui. The slider of the given channel is left out
// because it is the one being moved and already shows its value.
void ChannelBalanceWindow::update_sliders(int channel) {
  ChannelBalanceConfig& config = client->config;
  if (channel != 0) cyan_slider->update(truncate_to_int64(config.cyan));
  if (channel != 1) magenta_slider->update(truncate_to_int64(config.magenta));
  if (channel != 2) yellow_slider->update(truncate_to_int64(config.yellow));
}

// The pointer leads into the configuration itself, so writing through it changes the setting. Any
// channel other than 0 or 1 gives yellow.
static float* axis_of(ChannelBalanceConfig& config, int channel) {
  return channel == 0 ? &config.cyan : channel == 1 ? &config.magenta : &config.yellow;
}

// The start value comes from the constructor argument rather than from axis(), because the client
// and channel members are not set until the base class has been built.
ChannelBalanceSlider::ChannelBalanceSlider(ChannelBalanceMain* client, ChannelBalanceWindow* window,
                                           int channel, int x, int y, int length, int second_size)
    : KT_ISlider(x, y, 0, length, second_size, -1000, 1000,
                 truncate_to_int64(*axis_of(client->config, channel)), 0, nullptr, nullptr),
      client(client),
      window(window),
      channel(channel) {
  caption[0] = 0;
}

float* ChannelBalanceSlider::axis() { return axis_of(client->config, channel); }

int ChannelBalanceSlider::handle_event() {
  ChannelBalanceConfig& config = client->config;
  float* mine = axis();
  float v = clamp_axis((float)get_value());
  float delta = v - *mine;
  *mine = v;
  // The shift is held at the ends of the range, so the distance between axes can shrink for good.
  // With yellow at 800, moving cyan from 0 to 300 stops yellow at 1000, and moving cyan back to 0
  // leaves yellow at 700.
  if (delta != 0 && config.lockparams) {
    int changed = 0;
    for (int i = 0; i < 3; i++) {
      if (i == channel) continue;
      float* other = axis_of(config, i);
      float moved = clamp_axis(*other + delta);
      if (moved != *other) changed = 1;
      *other = moved;
    }
    if (changed) window->update_sliders(channel);
  }
  client->send_configure_change();
  return 1;
}

// Shows the gain rather than the axis value, so -250 reads 0.7500. The text lives in the slider's
// own buffer, and the next call overwrites it.
char* ChannelBalanceSlider::get_caption() {
  snprintf(caption, sizeof(caption), "%0.4f", ChannelBalanceMain::calculate_transfer(*axis()));
  return caption;
}

ChannelBalanceSliderClr::ChannelBalanceSliderClr(ChannelBalanceMain* client,
                                                 ChannelBalanceWindow* window, int x, int y, int w,
                                                 int which)
    : KT_Button(x, y, w, client->get_theme()->get_image_set("reset_button", 1)),
      client(client),
      window(window),
      which(which) {}

// Clears one axis, even with the lock on: the other two do not follow, as they would for a slider
// move.
int ChannelBalanceSliderClr::handle_event() {
  client->config.reset(which);
  window->update_gui(which);
  client->send_configure_change();
  return 1;
}

ChannelBalancePreserve::ChannelBalancePreserve(ChannelBalanceMain* client, int x, int y)
    : KT_CheckBox(x, y, client->config.preserve, _("Preserve luminosity"), MEDIUMFONT, -1),
      client(client) {}

int ChannelBalancePreserve::handle_event() {
  client->config.preserve = get_value();
  client->send_configure_change();
  return 1;
}

ChannelBalanceLock::ChannelBalanceLock(ChannelBalanceMain* client, int x, int y)
    : KT_CheckBox(x, y, client->config.lockparams, _("Lock parameters"), MEDIUMFONT, -1),
      client(client) {}

// Turning the lock on moves no axis; it takes effect from the next change of a single axis.
int ChannelBalanceLock::handle_event() {
  client->config.lockparams = get_value();
  client->send_configure_change();
  return 1;
}

ChannelBalanceReset::ChannelBalanceReset(ChannelBalanceMain* client, ChannelBalanceWindow* window,
                                         int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

// update_gui(0) refreshes the two boxes as well, which is needed because reset(0) also clears
// preserve and the lock.
int ChannelBalanceReset::handle_event() {
  client->config.reset(0);
  window->update_gui(0);
  client->send_configure_change();
  return 1;
}

ChannelBalanceWhite::ChannelBalanceWhite(ChannelBalanceMain* client, ChannelBalanceWindow* window,
                                         int x, int y)
    : KT_GenericButton(x, y, _("White balance"), nullptr, -1), client(client), window(window) {}

int ChannelBalanceWhite::handle_event() {
  client->white_balance();
  // 10 is not one of the single-slider numbers, so it falls to the default case and refreshes the
  // whole window; white balance can change more than one axis.
  window->update_gui(10);
  client->send_configure_change();
  return 1;
}
