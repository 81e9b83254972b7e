#include "chromarepair.h"

#include "colormodels.h"
#include "edl.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <cstdint>
#include <cstdlib>

// -- configuration --------------------------------------------------------------

ChromaRepairConfig::ChromaRepairConfig() { reset(); }

void ChromaRepairConfig::reset() {
  horizontal = 0;
  vertical = 0;
  inpainting = 0;
  offset = 1;
  thresh = 4;
  bias = 1;
}

void ChromaRepairConfig::copy_from(ChromaRepairConfig& that) {
  horizontal = that.horizontal;
  vertical = that.vertical;
  inpainting = that.inpainting;
  offset = that.offset;
  thresh = that.thresh;
  bias = that.bias;
}

int ChromaRepairConfig::equivalent(ChromaRepairConfig& that) {
  return horizontal == that.horizontal && vertical == that.vertical &&
         inpainting == that.inpainting && offset == that.offset && thresh == that.thresh &&
         bias == that.bias;
}

void ChromaRepairConfig::interpolate(ChromaRepairConfig& prev, ChromaRepairConfig&, int64, int64,
                                     int64) {
  copy_from(prev);
}

// -- the passes -------------------------------------------------------------------

namespace {

// Settings of the passes for one frame, held to what the passes can use: the
// groups stay inside the row for offsets 0 to 2, and the inpainting divisor
// stays positive with a threshold of at least 1 and a bias of at least 0.
struct PassSettings {
  explicit PassSettings(const ChromaRepairConfig& config)
      : inpainting(config.inpainting),
        offset(config.offset < 0 ? 0 : (config.offset > 2 ? 2 : config.offset)),
        thresh(config.thresh < 1 ? 1 : config.thresh),
        bias(config.bias < 0 ? 0 : config.bias) {}
  int inpainting, offset, thresh, bias;
};

// Within every group of four rows, rows 0 and 2 get the mean of their chroma
// and rows 1 and 3 the mean of theirs.  src and dst may be one frame.
#ifdef NRV_HAVE_AVX512_PATHS
// The chroma bytes of sixteen pixels of N bytes (1 and 2 of each).
template <int N>
constexpr uint64_t chroma_lanes() {
  uint64_t m = 0;
  for (int j = 0; j < 16 * N; j++)
    if (j % N == 1 || j % N == 2) m |= 1ull << j;
  return m;
}

// The rounded means of the chroma of rows a and b into da and db, sixteen
// pixels a step; returns the pixels done.  (a + b + 1) >> 1 is the byte
// average the processor has.
template <int N>
NRV_AVX512 int chroma_means_wide(const uint8_t* a, const uint8_t* b, uint8_t* da, uint8_t* db, int w) {
  constexpr uint64_t bytes = 16 * N == 64 ? ~0ull : (1ull << (16 * N)) - 1;
  constexpr __mmask64 chroma = chroma_lanes<N>();
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    const size_t i = (size_t)x * N;
    const __m512i mean =
        _mm512_avg_epu8(_mm512_maskz_loadu_epi8(bytes, a + i), _mm512_maskz_loadu_epi8(bytes, b + i));
    _mm512_mask_storeu_epi8(da + i, chroma, mean);
    _mm512_mask_storeu_epi8(db + i, chroma, mean);
  }
  return x;
}
#endif

template <int N>
void vertical_pass(VFrame* src, VFrame* dst) {
  const int w = dst->get_w(), h = dst->get_h();
  if (h < 4) return;
  const bool wide = yuv_vector512_usable();
  (void)wide;
  for (int g = 0; g < h / 4; g++) {
    for (int pair = 0; pair < 2; pair++) {
      const int r0 = 4 * g + pair, r1 = r0 + 2;
      const uint8_t* a = src->get_row(r0);
      const uint8_t* b = src->get_row(r1);
      uint8_t* da = dst->get_row(r0);
      uint8_t* db = dst->get_row(r1);
      int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide) x = chroma_means_wide<N>(a, b, da, db, w);
#endif
      for (; x < w; x++) {
        for (int c = 1; c <= 2; c++) {
          const int i = x * N + c;
          const uint8_t mean = (uint8_t)((a[i] + b[i] + 1) >> 1);
          da[i] = mean;
          db[i] = mean;
        }
      }
    }
  }
}

// Rebuilds the chroma inside groups of four pixels starting at offset + 4k.
template <int N>
void horizontal_pass(VFrame* src, VFrame* dst, const PassSettings& s) {
  const int w = dst->get_w(), h = dst->get_h();
  for (int y = 0; y < h; y++) {
    const uint8_t* in = src->get_row(y);
    uint8_t* out = dst->get_row(y);
    auto Y = [&](int p) -> int { return in[p * N]; };
    for (int p = s.offset; p < w + s.offset - 7; p += 4) {
      if (!s.inpainting) {
        for (int c = 1; c <= 2; c++) {
          auto C = [&](int q) -> int { return in[q * N + c]; };
          const uint8_t mean = (uint8_t)((C(p) + C(p + 1) + C(p + 4) + C(p + 5) + 2) >> 2);
          out[(p + 2) * N + c] = mean;
          out[(p + 3) * N + c] = mean;
        }
        continue;
      }
      int64_t d[4];
      for (int k = 0; k < 4; k++) d[k] = std::abs(Y(p + k) - Y(p + k + 1));
      // Wide sums: a bias from keyframe text may be any integer.
      const int64_t total = d[0] + d[1] + d[2] + d[3] + 4 * (int64_t)s.bias;
      for (int c = 1; c <= 2; c++) {
        auto C = [&](int q) -> int64_t { return in[q * N + c]; };
        if (total < s.thresh) {
          out[(p + 1) * N + c] = (uint8_t)((3 * C(p + 1) + C(p + 4) + 2) >> 2);
          out[(p + 2) * N + c] = (uint8_t)((C(p + 2) + C(p + 4) + 1) >> 1);
          out[(p + 3) * N + c] = (uint8_t)((C(p + 3) + 3 * C(p + 4) + 2) >> 2);
        } else {
          int64_t t = 0;
          for (int k = 1; k <= 3; k++) {
            t += s.bias + d[k - 1];
            out[(p + k) * N + c] =
                (uint8_t)((2 * ((total - t) * C(p) + t * C(p + 4)) + total) / (2 * total));
          }
        }
      }
    }
  }
}

bool shares_rows(VFrame* a, VFrame* b) {
  return a == b || (a->get_h() > 0 && b->get_h() > 0 && a->get_row(0) == b->get_row(0));
}

}  // namespace

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new ChromaRepairMain(server);
}

ChromaRepairMain::ChromaRepairMain(PluginServer* server)
    : PluginVClient(server), temp_frame(nullptr), colormodel(-1) {}

ChromaRepairMain::~ChromaRepairMain() { delete temp_frame; }

int ChromaRepairMain::is_realtime() { return 1; }

const char* ChromaRepairMain::plugin_title() { return "CHROMAREPAIR"; }

PluginClientWindow* ChromaRepairMain::new_window() { return new ChromaRepairWindow(this); }

int ChromaRepairMain::load_configuration() { return load_interpolated_configuration(this, config); }

void ChromaRepairMain::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  ChromaRepairWindow* window = static_cast<ChromaRepairWindow*>(thread->window);
  window->lock_window();
  window->update_enables();
  window->vertical->update(config.vertical, 1);
  window->horizontal->update(config.horizontal, 1);
  window->inpainting->update(config.inpainting, 1);
  window->offset->update((float)config.offset);
  window->thresh->update((float)config.thresh);
  window->bias->update((float)config.bias);
  window->unlock_window();
}

void ChromaRepairMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("CHROMAREPAIR");
  output.tag.set_property("OFFSET", config.offset);
  output.tag.set_property("THRESH", config.thresh);
  output.tag.set_property("BIAS", config.bias);
  output.append_tag();
  const struct {
    int flag;
    const char* open;
    const char* close;
  } flags[] = {{config.vertical, "VERTICAL", "/VERTICAL"},
               {config.horizontal, "HORIZONTAL", "/HORIZONTAL"},
               {config.inpainting, "INPAINTING", "/INPAINTING"}};
  for (const auto& f : flags) {
    if (!f.flag) continue;
    output.tag.set_title(f.open);
    output.append_tag();
    output.tag.set_title(f.close);
    output.append_tag();
  }
  output.tag.set_title("/CHROMAREPAIR");
  output.append_tag();
  output.terminate_string();
}

void ChromaRepairMain::read_data(KeyFrame* keyframe) {
  config.reset();
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (input.tag.title_is("CHROMAREPAIR")) {
      config.offset = input.tag.get_property("OFFSET", config.offset);
      config.thresh = input.tag.get_property("THRESH", config.thresh);
      config.bias = input.tag.get_property("BIAS", config.bias);
    } else if (input.tag.title_is("VERTICAL")) {
      config.vertical = 1;
    } else if (input.tag.title_is("HORIZONTAL")) {
      config.horizontal = 1;
    } else if (input.tag.title_is("INPAINTING")) {
      config.inpainting = 1;
    }
  }
}

static bool is_repaired_model(int model) { return model == BC_YUV888 || model == BC_YUVA8888; }

void ChromaRepairMain::render_gui(void* data) {
  if (!thread || !thread->window) return;
  ChromaRepairMain* sender = data ? static_cast<ChromaRepairMain*>(data) : this;
  ChromaRepairWindow* window = static_cast<ChromaRepairWindow*>(thread->window);
  const int model = sender->colormodel;
  const bool warn = !is_repaired_model(model);
  const bool shown = window->warning && !window->warning->is_hidden();
  if (model == window->warning_model || warn == shown) return;
  window->lock_window("ChromaRepairMain::render_gui");
  window->show_warning(warn ? 1 : 0);
  window->warning_model = model;
  window->unlock_window();
}

int ChromaRepairMain::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  if (!input || !output) return 0;
  colormodel = input->get_color_model();
  const int w = input->get_w(), h = input->get_h();
  bool writable = true;
  if (!shares_rows(input, output)) {
    // The passes write only the chroma they compute: the output starts as a
    // copy of the input.
    output->copy_from(input);
    writable = output->get_color_model() == colormodel && output->get_w() == w &&
               output->get_h() == h;
  }

  if (writable && is_repaired_model(colormodel) && (config.vertical || config.horizontal)) {
    // One pass reads the input as it is, unless the output shares its rows:
    // then, as for both passes, from a copy.
    const bool one_pass = !(config.vertical && config.horizontal);
    VFrame* source = input;
    if (!one_pass || shares_rows(input, output)) {
      VFrame::keep_frame(temp_frame, w, h, colormodel);
      temp_frame->copy_from(input);
      source = temp_frame;
    }

    const PassSettings settings(config);
    cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(colormodel, [&](auto pixel_model) {
      using M = decltype(pixel_model);
      if constexpr (M::is_yuv && !M::is_float && sizeof(typename M::type) == 1) {
        constexpr int N = M::components;
        if (config.vertical && config.horizontal) {
          vertical_pass<N>(temp_frame, temp_frame);
          horizontal_pass<N>(temp_frame, output, settings);
        } else if (config.vertical) {
          vertical_pass<N>(source, output);
        } else {
          horizontal_pass<N>(source, output, settings);
        }
      }
    });
  }

  send_render_gui(this);
  return 0;
}

// -- window -------------------------------------------------------------------------

static double x_scale() { return KT_WindowBase::get_resources()->x_scale; }
static double y_scale() { return KT_WindowBase::get_resources()->y_scale; }

ChromaRepairWindow::ChromaRepairWindow(ChromaRepairMain* client)
    : PluginClientWindow(client, kt_xs(260), kt_ys(250), kt_xs(260), kt_ys(250), 0),
      client(client),
      warning_model(-1) {}

int ChromaRepairWindow::close_event() {
  set_done(1);
  return 1;
}

int ChromaRepairWindow::create_objects() {
  const double xs = x_scale(), ys = y_scale();
  const int m = kt_xs(10);
  const int y0 = kt_ys(10);
  const int r = kt_ys(30);
  const int xs0 = (int)(60 * xs + kt_xs(90));
  ChromaRepairConfig& config = client->config;

  vertical = add_tool(new ChromaRepairToggle(client, &config.vertical, m, y0, _("Vertical average")));
  horizontal = add_tool(
      new ChromaRepairToggle(client, &config.horizontal, m, y0 + r, _("Horizontal interpolate")));
  inpainting = add_tool(
      new ChromaRepairToggle(client, &config.inpainting, m, y0 + 2 * r, _("Inpainting method")));
  add_subwindow(new KT_Title(m, y0 + 3 * r, _("Offset:"), MEDIUMFONT, -1, 0, 0));
  offset = add_subwindow(new ChromaRepairOffset(client, xs0, y0 + 3 * r));
  add_subwindow(new KT_Title(m, y0 + 4 * r, _("Threshold:"), MEDIUMFONT, -1, 0, 0));
  thresh = add_subwindow(new ChromaRepairThresh(client, xs0, y0 + 4 * r));
  add_subwindow(new KT_Title(m, y0 + 5 * r, _("Bias:"), MEDIUMFONT, -1, 0, 0));
  bias = add_subwindow(new ChromaRepairBias(client, xs0, y0 + 5 * r));
  const int reset_y = y0 + (int)(get_h() - KT_GenericButton::calculate_h() - 20 * ys);
  reset = add_subwindow(new ChromaRepairReset(client, this, m, reset_y));
  show_window(1);
  flush();

  warning = add_subwindow(
      new KT_Title(m, y0 + 6 * r, _("Warning: colormodel not YUV"), MEDIUMFONT, 0xFF0000, 0, 0));
  warning_model = client->get_edl()->session->color_model;
  if (is_repaired_model(warning_model)) warning->hide_window(1);
  return 0;
}

void ChromaRepairWindow::update() {
  ChromaRepairConfig& config = client->config;
  vertical->update(config.vertical, 1);
  horizontal->update(config.horizontal, 1);
  inpainting->update(config.inpainting, 1);
  offset->update((float)config.offset);
  thresh->update((float)config.thresh);
  bias->update((float)config.bias);
}

void ChromaRepairWindow::update_enables() {
  ChromaRepairConfig& config = client->config;
  if (config.horizontal) {
    inpainting->enable();
    offset->show_window(1);
  } else {
    if (config.inpainting) {
      config.inpainting = 0;
      inpainting->set_value(0, 1);
    }
    inpainting->disable();
    offset->hide_window(1);
  }
  if (config.horizontal && config.inpainting) {
    thresh->show_window(1);
    bias->show_window(1);
  } else {
    thresh->hide_window(1);
    bias->hide_window(1);
  }
}

void ChromaRepairWindow::show_warning(int flag) {
  if (!warning) return;
  if (flag) warning->show_window(1);
  else warning->hide_window(1);
}

ChromaRepairToggle::ChromaRepairToggle(ChromaRepairMain* client, int* output, int x, int y,
                                       const char* text)
    : KT_CheckBox(x, y, *output, text, MEDIUMFONT, -1), client(client), output(output) {}

int ChromaRepairToggle::handle_event() {
  *output = get_value();
  static_cast<ChromaRepairWindow*>(get_top_level())->update_enables();
  client->send_configure_change();
  return 1;
}

ChromaRepairOffset::ChromaRepairOffset(ChromaRepairMain* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(100), kt_ys(100), 0, 2, (float)client->config.offset, 0, nullptr),
      client(client) {
  set_precision(1);
}

int ChromaRepairOffset::handle_event() {
  client->config.offset = (int)get_value();
  client->send_configure_change();
  return 1;
}

ChromaRepairThresh::ChromaRepairThresh(ChromaRepairMain* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(100), kt_ys(100), 1, 100, (float)client->config.thresh, 0, nullptr),
      client(client) {
  set_precision(1);
}

int ChromaRepairThresh::handle_event() {
  client->config.thresh = (int)get_value();
  client->send_configure_change();
  return 1;
}

ChromaRepairBias::ChromaRepairBias(ChromaRepairMain* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(100), kt_ys(100), 0, 25, (float)client->config.bias, 0, nullptr),
      client(client) {
  set_precision(1);
}

int ChromaRepairBias::handle_event() {
  client->config.bias = (int)get_value();
  client->send_configure_change();
  return 1;
}

ChromaRepairReset::ChromaRepairReset(ChromaRepairMain* client, ChromaRepairWindow* window, int x,
                                     int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int ChromaRepairReset::handle_event() {
  client->config.reset();
  window->update();
  window->update_enables();
  client->send_configure_change();
  return 1;
}
