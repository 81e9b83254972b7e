#include "ghostscan.h"

#include "colormodels.h"
#include "vframe.h"
#include "yuv.h"

#include <algorithm>

GhostscanConfig::GhostscanConfig() : threshold(40), bg_period(1.0) {}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new GhostscanMain(server);
}

GhostscanMain::GhostscanMain(PluginServer* server) : PluginVClient(server) {
  for (int& n : noise_table) n = 0;
}

GhostscanMain::~GhostscanMain() {
  delete server;
  delete glimwerk;
  delete bg_frame;
}

int GhostscanMain::is_realtime() { return 1; }
const char* GhostscanMain::plugin_title() { return "DizidavidizIZ"; }
PluginClientWindow* GhostscanMain::new_window() { return new GhostscanWindow(this); }
int GhostscanMain::load_configuration() { return 0; }
void GhostscanMain::save_data(KeyFrame*) {}
void GhostscanMain::read_data(KeyFrame*) {}

void GhostscanMain::reconfigure() {
  need_reconfigure = 0;
  glimwerk->image_set_threshold_y(config.threshold);
}

void GhostscanMain::set_background() {
  bg_frame->copy_from(input);
  frame_count = 0;
}

int GhostscanMain::process_realtime(VFrame* input, VFrame* output) {
  this->input = input;
  this->output = output;
  load_configuration();
  // The kernel reads the input and writes the output pixel for pixel: both
  // must be the same non-empty frame size and model.
  if (input->get_w() < 1 || input->get_h() < 1 || output->get_w() != input->get_w() ||
      output->get_h() != input->get_h() || output->get_color_model() != input->get_color_model())
    return 1;
  // The rows and pixels the kernel leaves show the input's picture.
  if (input->get_rows()[0] != output->get_rows()[0]) output->copy_from(input);
  const int w = input->get_w(), h = input->get_h(), model = input->get_color_model();
  if (!server) {
    for (int i = 0; i < 256; i++) noise_table[i] = (i * i * i / 40000) * i / 256;
    server = new GhostscanServer(this, 1, 1);
  }
  if (!glimwerk || glimwerk->width != w || glimwerk->height != h ||
      bg_frame->get_color_model() != model) {
    // First frame, or one the object and background were not made for.
    delete glimwerk;
    glimwerk = nullptr;
    glimwerk = new Glimwerk(w, h);
    VFrame::keep_frame(bg_frame, w, h, model);
    need_reconfigure = 1;
  }
  if (need_reconfigure) reconfigure();
  set_background();
  server->process_packages();
  return 0;
}

// -- the pool -----------------------------------------------------------------------

GhostscanServer::GhostscanServer(GhostscanMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(client) {}
void GhostscanServer::init_packages() { split_rows<GhostscanPackage>(plugin->input->get_h()); }
LoadClient* GhostscanServer::new_client() { return new GhostscanClient(this); }
LoadPackage* GhostscanServer::new_package() { return new GhostscanPackage; }

GhostscanClient::GhostscanClient(GhostscanServer* server)
    : LoadClient(server), plugin(server->plugin) {}

namespace {

// A pixel's first three channels as 8-bit R, G, B, and back.
template <class M>
inline void to_rgb8(const typename M::type* p, int& r, int& g, int& b) {
  if constexpr (M::is_float) {
    auto c8 = [](float v) {
      const int i = truncate_to_int(v * 255.0f);
      return i < 0 ? 0 : (i > 255 ? 255 : i);
    };
    r = c8(p[0]), g = c8(p[1]), b = c8(p[2]);
  } else {
    constexpr int shift = sizeof(typename M::type) == 1 ? 0 : 8;
    r = p[0] >> shift, g = p[1] >> shift, b = p[2] >> shift;
    if constexpr (M::is_yuv) YUV::yuv.yuv_to_rgb_8(r, g, b, r, g, b);
  }
}

template <class M>
inline void from_rgb8(typename M::type* p, int r, int g, int b) {
  using T = typename M::type;
  if constexpr (M::is_float) {
    p[0] = (float)r / 255.0f, p[1] = (float)g / 255.0f, p[2] = (float)b / 255.0f;
  } else {
    if constexpr (M::is_yuv) YUV::yuv.rgb_to_yuv_8(r, g, b, r, g, b);
    constexpr int scale = sizeof(T) == 1 ? 1 : 257;
    p[0] = (T)(r * scale), p[1] = (T)(g * scale), p[2] = (T)(b * scale);
  }
}

template <class M>
void ghost(VFrame* input, VFrame* bg, VFrame* output, const unsigned char* mask, int row1, int rows,
           int phase, const int* noise_table) {
  using T = typename M::type;
  const int w = input->get_w();
  for (int y = 1; y < rows - 1; y++) {
    const bool variant_a = ((phase + y) & 127) < 88;
    const T* s = (const T*)input->get_row(row1 + y);
    const T* b = (const T*)bg->get_row(row1 + y);
    T* d = (T*)output->get_row(row1 + y);
    const unsigned char* m = mask + (long)y * w;
    for (int x = 0; x < w; x++, s += M::components, b += M::components, d += M::components) {
      if (!m[x]) {
        d[0] = b[0], d[1] = b[1], d[2] = b[2];
        continue;
      }
      const int n = noise_table[Glimwerk::fastrand() >> 24];
      int R, G, B, bR, bG, bB;
      to_rgb8<M>(s, R, G, B);
      to_rgb8<M>(b, bR, bG, bB);
      int r2, g2, b2;
      if (variant_a) {
        const int t = R + B + 2 * G + n;
        r2 = std::max(20, (((R >> 1) + t) >> 1) - 100) + (bR >> 1);
        g2 = std::max(20, ((G + t) >> 1) - 100) + (bG >> 1);
        b2 = (bB >> 1) + 40 + ((B + t) >> 2);
      } else {
        const int t = R + B + 4 * G + n;
        r2 = std::max(0, ((R + t) >> 1) - 100) + 10 + (bR >> 1);
        g2 = std::max(0, ((G + t) >> 1) - 100) + 10 + (bG >> 1);
        b2 = (bB >> 1) + 40 + ((B + t) >> 2);
      }
      from_rgb8<M>(d, std::min(r2, 255), std::min(g2, 255), std::min(b2, 255));
    }
  }
}

}  // namespace

void GhostscanClient::process_package(LoadPackage* package) {
  GhostscanPackage* pkg = (GhostscanPackage*)package;
  VFrame* input = plugin->input;
  const int model = input->get_color_model(), rows = pkg->row2 - pkg->row1;
  Glimwerk* g = plugin->glimwerk;
  unsigned char* mask = g->image_diff_filter(g->image_bgsubtract_y(input->get_rows() + pkg->row1, model));
  if (rows > 2)
    cmodel_dispatch(model, [&](auto m) {
      ghost<decltype(m)>(input, plugin->bg_frame, plugin->output, mask, pkg->row1, rows, phase,
                         plugin->noise_table);
    });
  // Back 37 rows, modulo the pattern's 128.
  phase = (phase + 128 - 37) & 127;
  const double period = plugin->config.bg_period * plugin->get_project_framerate();
  int& count = plugin->frame_count;
  count++;
  if (!(count < period) || count == 0x7fffffff) count = 0;
}
