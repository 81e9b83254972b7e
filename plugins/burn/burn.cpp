#include "burn.h"

#include "burnwindow.h"
#include "colormodels.h"
#include "vframe.h"
#include "yuv.h"

#include <cmath>
#include <cstring>

BurnConfig::BurnConfig() : threshold(50), decay(15) {}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new BurnMain(server); }

BurnMain::BurnMain(PluginServer* server) : PluginVClient(server) {
  memset(palette, 0, sizeof(palette));
}

BurnMain::~BurnMain() {
  delete[] fire_buffer;
  delete burn_server;
  delete glimwerk;
}

int BurnMain::is_realtime() { return 1; }
const char* BurnMain::plugin_title() { return "ViredezAR"; }
PluginClientWindow* BurnMain::new_window() { return new BurnWindow(this); }
int BurnMain::load_configuration() { return 0; }
void BurnMain::save_data(KeyFrame*) {}
void BurnMain::read_data(KeyFrame*) {}

void BurnMain::HSItoRGB(double hue, double saturation, double intensity, int* red, int* green,
                        int* blue, int) {
  const double t = intensity * 255.999 * 0.5;
  auto channel = [](double v) { return v < 0 ? 0 : (v > 255 ? 255 : (int)v); };
  *red = channel((1 + saturation * sin(hue - 2 * M_PI / 3)) * t);
  *green = channel((1 + saturation * sin(hue)) * t);
  *blue = channel((1 + saturation * sin(hue + 2 * M_PI / 3)) * t);
}

void BurnMain::make_palette(int color_model) {
  int p;
  for (p = 0; p < 120; p++) {
    const double x = p;
    HSItoRGB(4.6 - x * 1.5 / 120, x / 120, x / 120, &palette[0][p], &palette[1][p],
             &palette[2][p], color_model);
  }
  for (; p < 256; p++) {
    palette[0][p] = std::min(palette[0][p - 1] + 3, 255);
    palette[1][p] = std::min(palette[1][p - 1] + 2, 255);
    palette[2][p] = std::min(palette[2][p - 1] + 2, 255);
  }
}

int BurnMain::process_realtime(VFrame* input, VFrame* output) {
  this->input = input;
  this->output = output;
  load_configuration();
  if (input->get_w() < 1 || input->get_h() < 1 || output->get_w() < 1 || output->get_h() < 1) return 0;
  // The effect works in place on the output.
  if (input->get_rows()[0] != output->get_rows()[0]) output->copy_from(input);
  frame = output;
  const int w = frame->get_w(), h = frame->get_h(), model = frame->get_color_model();

  if (!burn_server) {
    make_palette(model);
    burn_server = new BurnServer(this, 1, 1);
  }
  if (!glimwerk || w != made_w || h != made_h || model != made_model) {
    // First frame, or one the buffers were not made for: start over.
    delete glimwerk;
    glimwerk = nullptr;
    delete[] fire_buffer;
    fire_buffer = nullptr;
    glimwerk = new Glimwerk(w, h);
    fire_buffer = new unsigned char[(size_t)w * h];
    glimwerk->image_set_threshold_y(config.threshold);
    made_w = w, made_h = h, made_model = model;
    frame_count = 0;
  }
  if (frame_count == 0) {
    memset(fire_buffer, 0, (size_t)w * h);
    glimwerk->image_bgset_y(frame);
  }
  burn_server->process_packages();
  if (frame_count < 0x7fffffff) frame_count++;
  return 0;
}

// -- the pool -----------------------------------------------------------------------

BurnServer::BurnServer(BurnMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(client) {}

void BurnServer::init_packages() { split_rows<BurnPackage>(plugin->frame->get_h()); }
LoadClient* BurnServer::new_client() { return new BurnClient(this); }
LoadPackage* BurnServer::new_package() { return new BurnPackage; }

BurnClient::BurnClient(BurnServer* server) : LoadClient(server), plugin(server->plugin) {}

namespace {

// Adds the palette colour of each pixel's fire onto the picture.
template <class M>
void draw_fire(VFrame* frame, int row1, int rows, const unsigned char* fire, const int (*palette)[256]) {
  using T = typename M::type;
  const int w = frame->get_w();
  const YUV& yuv = YUV::yuv;
  for (int y = 0; y < rows; y++) {
    T* row = (T*)frame->get_row(row1 + y);
    const unsigned char* f = fire + (long)y * w;
    for (int x = 1; x < w - 1; x++) {
      T* p = row + x * M::components;
      const int i = f[x];
      const int pr = palette[0][i], pg = palette[1][i], pb = palette[2][i];
      if constexpr (M::is_float) {
        const int pal[3] = {pr, pg, pb};
        for (int c = 0; c < 3; c++) {
          int c8 = truncate_to_int(255.0f * p[c]);
          c8 = c8 < 0 ? 0 : (c8 > 255 ? 255 : c8);
          p[c] = (float)std::min(255, c8 + pal[c]) / 255.0f;
        }
      } else {
        constexpr int shift = sizeof(T) == 1 ? 0 : 8;
        constexpr int scale = sizeof(T) == 1 ? 1 : 257;
        int r = p[0] >> shift, g = p[1] >> shift, b = p[2] >> shift;
        if constexpr (M::is_yuv) yuv.yuv_to_rgb_8(r, g, b, r, g, b);
        r = std::min(255, r + pr);
        g = std::min(255, g + pg);
        b = std::min(255, b + pb);
        if constexpr (M::is_yuv) yuv.rgb_to_yuv_8(r, g, b, r, g, b);
        p[0] = (T)(r * scale);
        p[1] = (T)(g * scale);
        p[2] = (T)(b * scale);
      }
    }
  }
}

}  // namespace

void BurnClient::process_package(LoadPackage* package) {
  BurnPackage* pkg = (BurnPackage*)package;
  VFrame* frame = plugin->frame;
  const int w = frame->get_w(), n = pkg->row2 - pkg->row1;
  const int model = frame->get_color_model();
  const int decay = plugin->config.decay;
  unsigned char* fire = plugin->fire_buffer + (long)pkg->row1 * w;

  const unsigned char* m =
      plugin->glimwerk->image_bgsubtract_y(frame->get_rows() + pkg->row1, model);
  if (w > 2 && n > 1) {
    // Full fire where the mask changes from one row to the next.
    for (int x = 1; x < w - 1; x++) {
      unsigned char above = 0;
      for (int y = 0; y < n - 1; y++) {
        const unsigned char here = m[(long)y * w + x];
        fire[(long)y * w + x] |= here ^ above;
        above = here;
      }
    }
    // Each column moves up a row, losing some fire and drifting aside.
    for (int x = 1; x < w - 1; x++) {
      for (int y = 0; y < n - 1; y++) {
        const unsigned char v = fire[(long)(y + 1) * w + x];
        if (v < decay) {
          fire[(long)y * w + x] = 0;
        } else {
          const uint32_t a = Glimwerk::fastrand();
          const uint32_t b = Glimwerk::fastrand();
          fire[(long)y * w + x + (int)(b % 3) - 1] = (unsigned char)(v - (decay & a));
        }
      }
    }
  }
  if (w > 2)
    cmodel_dispatch(model, [&](auto mm) {
      draw_fire<decltype(mm)>(frame, pkg->row1, n, fire, plugin->palette);
    });
}
