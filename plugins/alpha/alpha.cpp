#include "alpha.h"

#include "bytetables.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "theme.h"
#include "vectorforms.h"
#include "vframe.h"

#include <cfloat>
#include <cstdlib>

// -- configuration --------------------------------------------------------------

AlphaConfig::AlphaConfig() { reset(); }

void AlphaConfig::reset() { a = 1; }

void AlphaConfig::copy_from(AlphaConfig& that) { a = that.a; }

int AlphaConfig::equivalent(AlphaConfig& that) { return a == that.a; }

void AlphaConfig::interpolate(AlphaConfig& prev, AlphaConfig& next, int64 prev_position,
                              int64 next_position, int64 current_position) {
  const KeyframeWeights weights = keyframe_weights(prev_position, next_position, current_position);
  const double prev_scale = weights.prev, next_scale = weights.next;
  a = (float)((double)prev.a * prev_scale + (double)next.a * next_scale);
}

// -- client ---------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new AlphaMain(server); }

AlphaMain::AlphaMain(PluginServer* server) : PluginVClient(server) {}

AlphaMain::~AlphaMain() {}

int AlphaMain::is_realtime() { return 1; }

int AlphaMain::is_synthesis() { return 1; }

const char* AlphaMain::plugin_title() { return "Alpha"; }

PluginClientWindow* AlphaMain::new_window() { return new AlphaWindow(this); }

int AlphaMain::load_configuration() { return load_interpolated_configuration(this, config); }

void AlphaMain::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  AlphaWindow* window = static_cast<AlphaWindow*>(thread->window);
  window->lock_window("AlphaMain::update_gui");
  window->update();
  window->unlock_window();
}

// The tag is left open and the text has no newline: keyframes already
// stored in projects look exactly like this.
void AlphaMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("ALPHA");
  output.tag.set_property("A", config.a);
  output.append_tag();
  output.terminate_string();
}

void AlphaMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (input.tag.title_is("ALPHA")) config.a = input.tag.get_property("A", config.a);
  }
}

// -- frame step -------------------------------------------------------------------

int AlphaMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  alpha_process_frame(frame, config.a);
  return 0;
}

namespace {

// The opacity as the 8-bit routines use it: a keyframe can carry any value,
// and a product outside 0..255 has no byte to go to.  NaN counts as 0.
float unit_opacity(float a) { return a > 1.0f ? 1.0f : (a > 0.0f ? a : 0.0f); }

#ifdef NRV_HAVE_AVX2_PATHS
// 8-bit YUV pixels of three bytes through the arithmetic of the opacity's
// tables, 32 pixels (three registers of 32 bytes) a step: each byte as a
// float less its offset (0 for Y, 128 for U and V), times ua, plus the
// offset, truncated, which are the per-pixel operations (the offset 0 gives
// Y's product back; ua in 0 .. 1 keeps every result in 0 .. 255).  Byte k of
// register j of a step is component (2 j + k) % 3.  Returns the pixels done.
NRV_AVX2 long alpha_yuv8_x32(uint8_t* p, long pixels, float ua) {
  const __m256 a = _mm256_set1_ps(ua);
  __m256 offset[3][4];
  for (int j = 0; j < 3; j++)
    for (int q = 0; q < 4; q++) {
      alignas(32) float o[8];
      for (int l = 0; l < 8; l++) o[l] = (2 * j + 8 * q + l) % 3 == 0 ? 0.0f : 128.0f;
      offset[j][q] = _mm256_load_ps(o);
    }
  // The packs leave the eight pixels' words of each register in the order
  // of their 128-bit halves.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const long steps = pixels / 32;
  for (long s = 0; s < steps; s++, p += 96) {
    for (int j = 0; j < 3; j++) {
      uint8_t* q = p + 32 * j;
      __m256i v[4];
      for (int k = 0; k < 4; k++) {
        const __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(q + 8 * k))));
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x, offset[j][k]), a), offset[j][k]);
        v[k] = _mm256_cvttps_epi32(y);
      }
      const __m256i bytes =
          _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
      _mm256_storeu_si256((__m256i*)q, _mm256_permutevar8x32_epi32(bytes, order));
    }
  }
  return steps * 32;
}

// 8-bit pixels of four bytes with their fourth set to opaque, eight pixels
// (one register) a step.  Returns the pixels done.
NRV_AVX2 long alpha_opaque8_x8(uint8_t* p, long pixels, uint8_t opaque) {
  const __m256i value = _mm256_set1_epi32((int)((unsigned)opaque << 24));
  const __m256i fourth = _mm256_set1_epi32((int)0xff000000u);
  const long steps = pixels / 8;
  for (long s = 0; s < steps; s++, p += 32)
    _mm256_storeu_si256((__m256i*)p, _mm256_blendv_epi8(_mm256_loadu_si256((const __m256i*)p), value, fourth));
  return steps * 8;
}
#endif

template <class M>
void alpha_rows(VFrame* frame, float a, int use_vector) {
  (void)use_vector;
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = frame->get_w(), h = frame->get_h();
  if constexpr (M::is_float) {
    for (int y = 0; y < h; y++) {
      T* p = (T*)frame->get_row(y);
      for (int x = 0; x < w; x++, p += N) {
        if constexpr (M::has_alpha) {
          p[3] = a;
        } else {
          p[0] *= a;
          p[1] *= a;
          p[2] *= a;
        }
      }
    }
  } else {
    const float ua = unit_opacity(a);
    const T opaque = (T)(int)(ua * 255.0f);
    if constexpr (!M::has_alpha && sizeof(T) == 1) {
      // Each component's result depends on its own value alone: the
      // arithmetic below made once into tables, then applied a row at a time.
      uint8_t tables[3][256];
      for (int v = 0; v < 256; v++) {
        tables[0][v] = (uint8_t)(int)((float)v * ua);
        tables[1][v] = tables[2][v] = M::is_yuv ? (uint8_t)(int)((float)(v - 128) * ua + 128.0f)
                                                : tables[0][v];
      }
      // YUV without the 64-byte tables: the arithmetic itself, 32 pixels a
      // step with AVX2, the tables for the rest of each row.
      bool lanes = false;
#ifdef NRV_HAVE_AVX2_PATHS
      lanes = M::is_yuv && use_vector && (use_vector == 2 || !byte_tables_vectorised()) && avx2_usable();
#endif
      (void)lanes;
      for (int y = 0; y < h; y++) {
        uint8_t* p = frame->get_row(y);
        long x = 0;
#ifdef NRV_HAVE_AVX2_PATHS
        if (lanes) x = alpha_yuv8_x32(p, w, ua);
#endif
        apply_byte_tables(p + N * x, p + N * x, w - x, N, tables, use_vector);
      }
      return;
    }
    // The fourth byte of 8-bit pixels a register at a time with AVX2.
    bool fourths = false;
#ifdef NRV_HAVE_AVX2_PATHS
    fourths = M::has_alpha && sizeof(T) == 1 && use_vector && avx2_usable();
#endif
    (void)fourths;
    for (int y = 0; y < h; y++) {
      T* p = (T*)frame->get_row(y);
      int x = 0;
#ifdef NRV_HAVE_AVX2_PATHS
      if (fourths) {
        x = (int)alpha_opaque8_x8((uint8_t*)p, w, (uint8_t)opaque);
        p += N * x;
      }
#endif
      for (; x < w; x++, p += N) {
        if constexpr (M::has_alpha) {
          p[3] = opaque;
        } else if constexpr (M::is_yuv) {
          p[0] = (T)(int)((float)p[0] * ua);
          p[1] = (T)(int)((float)((int)p[1] - 128) * ua + 128.0f);
          p[2] = (T)(int)((float)((int)p[2] - 128) * ua + 128.0f);
        } else {
          p[0] = (T)(int)((float)p[0] * ua);
          p[1] = (T)(int)((float)p[1] * ua);
          p[2] = (T)(int)((float)p[2] * ua);
        }
      }
    }
  }
}

}  // namespace

void alpha_process_frame(VFrame* frame, float a, int use_vector) {
  if (!frame || frame->get_w() <= 0 || frame->get_h() <= 0) return;
  // The float models take the opacity unclamped, but an opacity from keyframe
  // text that is no number counts as 0 and an infinite one is held to the
  // largest float, so that no NaN or infinity is written.
  a = keyframe_setting(a, -FLT_MAX, FLT_MAX);
  cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(frame->get_color_model(), [&](auto pixel_model) {
    alpha_rows<decltype(pixel_model)>(frame, a, use_vector);
  });
}

// -- window ---------------------------------------------------------------------------

AlphaWindow::AlphaWindow(AlphaMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(60), kt_xs(420), kt_ys(60), 0), client(client) {}

// The toolkit deletes the widgets.
AlphaWindow::~AlphaWindow() {}

int AlphaWindow::create_objects() {
  const int m = kt_xs(10);
  const int y = 2 * kt_ys(10);
  add_subwindow(new KT_Title(m, y, _("Alpha:"), MEDIUMFONT, -1));
  text = new AlphaText(this, client, m + kt_xs(80), y);
  text->create_objects();
  slider = add_subwindow(new AlphaSlider(this, client, kt_xs(180), y, kt_xs(200)));
  clr = add_subwindow(new AlphaClr(this, client, kt_xs(180) + slider->get_w() + m, y));
  show_window(1);
  return 0;
}

void AlphaWindow::update() {
  text->update(client->config.a);
  slider->update(client->config.a);
}

AlphaText::AlphaText(AlphaWindow* window, AlphaMain* client, int x, int y)
    : KT_TumbleTextBox(window, client->config.a, 0.0f, 1.0f, x, y, kt_xs(60), 2),
      window(window),
      client(client) {
  set_increment(0.1f);
}

int AlphaText::handle_event() {
  float v = (float)strtod(get_text(), nullptr);
  if (v > 1) v = 1;
  else if (v < 0) v = 0;
  client->config.a = v;
  window->slider->update(v);
  update(client->config.a);
  client->send_configure_change();
  return 1;
}

AlphaSlider::AlphaSlider(AlphaWindow* window, AlphaMain* client, int x, int y, int w)
    : KT_FSlider(x, y, 0, w, w, 0.0f, 1.0f, client->config.a, 0, nullptr),
      window(window),
      client(client) {
  enable_show_value(0);
  set_precision(0.001f);
}

int AlphaSlider::handle_event() {
  client->config.a = get_value();
  window->text->update(client->config.a);
  client->send_configure_change();
  return 1;
}

AlphaClr::AlphaClr(AlphaWindow* window, AlphaMain* client, int x, int y)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      window(window),
      client(client) {}

int AlphaClr::handle_event() {
  client->config.reset();
  window->update();
  client->send_configure_change();
  return 1;
}
