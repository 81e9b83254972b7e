/*
 * Redraws a frame as a grid of grey discs: one sampled pixel of a cell gives a brightness level,
 * and the ready-drawn cell of that level is copied to the output. process_realtime stores the
 * frames in the plug-in, rebuilds the tables if the size or model differs from what they were made
 * for, and runs the pool, whose client works from those shared tables. The build order matters:
 * the sizes come first, then the pattern, then the cells drawn from it.
 */
#include "dot.h"

#include "colormodels.h"
#include "vframe.h"

#include <cstring>

// Depth 5 gives 32 levels. The depth has to stay within 0 to 8 because draw_dot shifts by 8 -
// dot_depth, and the size has to be at least 2 because reconfigure clears its low bit and divides
// by the result.
DotConfig::DotConfig() : dot_depth(5), dot_size(8) {}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new DotMain(server); }

DotMain::DotMain(PluginServer* server) : PluginVClient(server) {}

DotMain::~DotMain() {
  delete[] pattern;
  delete[] cells;
  delete[] sampx;
  delete[] sampy;
  delete dot_server;
  delete glimwerk;
}

int DotMain::is_realtime() { return 1; }
const char* DotMain::plugin_title() { return "DedEV"; }
PluginClientWindow* DotMain::new_window() { return new DotWindow(this); }
// Nothing is kept in keyframes: the settings stay as the constructor made them.
int DotMain::load_configuration() { return 0; }
void DotMain::save_data(KeyFrame*) {}
void DotMain::read_data(KeyFrame*) {}

void DotMain::reconfigure() {
  const int w = input->get_w(), h = input->get_h();
  // A frame of another size or model than the tables were made for makes
  // them anew.
  delete glimwerk;
  glimwerk = nullptr;
  delete[] pattern;
  pattern = nullptr;
  delete[] cells;
  // Null must be restored here, since make_cells can return without allocating, and
  // process_realtime and draw_dot take a null to mean that nothing is drawn.
  cells = nullptr;
  delete[] sampx;
  sampx = nullptr;
  delete[] sampy;
  sampy = nullptr;
  glimwerk = new Glimwerk(w, h);
  // One client and one package, because process_package walks the whole grid of cells and not just
  // its share of the rows. The server doesn't depend on the frame size, so it survives a rebuild.
  if (!dot_server) dot_server = new DotServer(this, 1, 1);
  // An even size splits into two equal halves: 9 becomes 8, with a half of 4.
  dot_size = config.dot_size & ~1;
  dot_hsize = dot_size / 2;
  // Partial cells are dropped: a width of 100 gives 12 cells over 96 pixels, and a frame smaller
  // than a cell gives none.
  dots_width = w / dot_size;
  dots_height = h / dot_size;
  // One quarter disc per level: (4 << 5) * 4 = 512 words, 16 for each of 32 levels.
  pattern = new uint32_t[(size_t)(dot_hsize << config.dot_depth) * dot_hsize];
  sampx = new int[(size_t)w];
  sampy = new int[(size_t)h];
  make_pattern();
  init_sampxy_table();
  make_cells();
  made_w = w, made_h = h, made_model = input->get_color_model();
  need_reconfigure = 0;
}

// Draws only a quarter of each disc, hs x hs words; draw_cell mirrors it into a whole one.
void DotMain::make_pattern() {
  const int levels = 1 << config.dot_depth;
  const int hs = dot_hsize;
  for (int n = 0; n < levels; n++) {
    // This is the squared radius, as it is compared with squared distances. Level 8 of 32 gives
    // 8/32 * 4 * 5 = 5, a radius of about 2.2 pixels; level 0 gives 0 and stays black.
    const double r = ((double)n / levels) * hs * 5.0;
    uint32_t* block = pattern + (long)n * hs * hs;
    for (int y = 0; y < hs; y++)
      for (int x = 0; x < hs; x++) {
        // Coverage is counted at 16 points, a quarter pixel apart, to soften the edge. At level 8
        // the pixel x = 2, y = 0 has 4 points inside, which gives grey 4 * 16 = 64.
        int count = 0;
        for (int u = 0; u < 4; u++)
          for (int v = 0; v < 4; v++) {
            const double yy = y + u * 0.25, xx = x + v * 0.25;
            if (r > yy * yy + xx * xx) count++;
          }
        // 16 * 0x10 would carry into the next byte of the word, so full coverage stops at 15, grey
        // 240.
        if (count > 15) count = 15;
        // Stored back to front, so the disc's centre lands in the last row and column of the
        // block, where the mirror axis of the cell lies.
        block[(hs - 1 - y) * hs + (hs - 1 - x)] = (uint32_t)count * 0x101010u;
      }
  }
}

void DotMain::init_sampxy_table() {
  // The sample sits half a cell in: 4, 12, 20 and so on for size 8.
  for (int i = 0; i < dots_width; i++) sampx[i] = dot_hsize + i * dot_size;
  for (int j = 0; j < dots_height; j++) sampy[j] = dot_hsize + j * dot_size;
}

int DotMain::process_realtime(VFrame* input, VFrame* output) {
  // Set before anything else, because reconfigure, make_cells and the pool's client reach the
  // frames through these members.
  this->input = input;
  this->output = output;
  load_configuration();
  // The kernel reads the input and writes the output pixel for pixel: both
  // must be the same non-empty frame size and model.
  if (input->get_w() < 1 || input->get_h() < 1 || output->get_w() != input->get_w() ||
      output->get_h() != input->get_h() || output->get_color_model() != input->get_color_model())
    return 1;
  if (input->get_w() != made_w || input->get_h() != made_h || input->get_color_model() != made_model)
    need_reconfigure = 1;
  if (need_reconfigure) reconfigure();
  // Cells that cover the whole frame write every output pixel.
  if (input->get_rows()[0] != output->get_rows()[0] &&
      (!cells || dots_width * dot_size != input->get_w() || dots_height * dot_size != input->get_h()))
    output->copy_from(input);
  dot_server->process_packages();
  return 0;
}

// -- the pool -----------------------------------------------------------------------

DotServer::DotServer(DotMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(client) {}
void DotServer::init_packages() { split_rows<DotPackage>(plugin->input->get_h()); }
LoadClient* DotServer::new_client() { return new DotClient(this); }
LoadPackage* DotServer::new_package() { return new DotPackage; }

DotClient::DotClient(DotServer* server) : LoadClient(server), plugin(server->plugin) {}

void DotClient::process_package(LoadPackage* package) {
  DotPackage* pkg = (DotPackage*)package;
  VFrame* input = plugin->input;
  const int model = input->get_color_model();
  const int pixel = input->get_pixel_size();
  unsigned char** out_rows = plugin->output->get_rows() + pkg->row1;
  for (int i = 0; i < plugin->dots_height; i++) {
    unsigned char* row = input->get_row(plugin->sampy[i] + pkg->row1);
    // The sample lies inside its own cell and is read before that cell is drawn, so input and
    // output may be the same frame.
    for (int j = 0; j < plugin->dots_width; j++)
      draw_dot(j, i, RGBtoY(row + (long)plugin->sampx[j] * pixel, model), out_rows, model);
  }
}

namespace {

template <class M>
unsigned char luminance(const typename M::type* p, const Glimwerk& g) {
  int r, gg, b;
  if constexpr (M::is_float) {
    auto c8 = [](float v) {
      // The results index the lookup tables, so values below 0 or above 1 have to be clamped.
      const int i = truncate_to_int(255.0f * v);
      return i < 0 ? 0 : (i > 255 ? 255 : i);
    };
    r = c8(p[0]), gg = c8(p[1]), b = c8(p[2]);
  } else {
    constexpr int shift = sizeof(typename M::type) == 1 ? 0 : 8;
    // The first component is already the luminance, so the tables aren't needed.
    if constexpr (M::is_yuv) return (unsigned char)(p[0] >> shift);
    r = p[0] >> shift, gg = p[1] >> shift, b = p[2] >> shift;
  }
  return (unsigned char)(g.r_to_y[r] + g.g_to_y[gg] + g.b_to_y[b]);
}

// One pixel from a pattern word 0x00RRGGBB (the three bytes equal).
template <class M>
inline void put(typename M::type* p, uint32_t word) {
  using T = typename M::type;
  if constexpr (M::is_float) {
    // The mask leaves the byte in place, so the divisor is 255 shifted as far: 0xff0000 =
    // 16711680.
    p[0] = (float)(word & 0xff0000) / 16711680.0f;
    p[1] = (float)(word & 0xff00) / 65280.0f;
    p[2] = (float)(word & 0xff) / 255.0f;
  } else {
    constexpr int scale = sizeof(T) == 1 ? 1 : 256;
    if constexpr (M::is_yuv) {
      p[0] = (T)(((word >> 16) & 0xff) * scale);
      p[1] = p[2] = (T)M::chroma_offset;
    } else {
      p[0] = (T)(((word >> 16) & 0xff) * scale);
      p[1] = (T)(((word >> 8) & 0xff) * scale);
      p[2] = (T)((word & 0xff) * scale);
    }
  }
  if constexpr (M::has_alpha) p[3] = (T)M::max;
}

// Cell `level` of the pattern, size rows of size pixels of model M from out.
template <class M>
void draw_cell(const DotMain* plugin, const uint32_t* block, typename M::type* out) {
  const int size = plugin->dot_size, hs = plugin->dot_hsize;
  for (int cy = 0; cy < size; cy++) {
    typename M::type* p = out + (long)cy * size * M::components;
    if (cy == size - 1) {
      for (int cx = 0; cx < size; cx++) put<M>(p + cx * M::components, 0);
      continue;
    }
    const uint32_t* line = block + (cy < hs ? cy : 2 * hs - 2 - cy) * hs;
    for (int cx = 0; cx < size - 1; cx++)
      put<M>(p + cx * M::components, line[cx < hs ? cx : 2 * hs - 2 - cx]);
    put<M>(p + (size - 1) * M::components, 0);
  }
}

}  // namespace

unsigned char DotClient::RGBtoY(unsigned char* pixel, int color_model) {
  // Stays 0 if the dispatch finds no matching model.
  unsigned char y = 0;
  cmodel_dispatch(color_model, [&](auto m) {
    using M = decltype(m);
    y = luminance<M>((const typename M::type*)pixel, *plugin->glimwerk);
  });
  return y;
}

void DotMain::make_cells() {
  const int levels = 1 << config.dot_depth;
  // In bytes: 8 * 8 * 3 = 192 for 8-bit RGB, so 32 levels take 6144.
  const long cell = (long)dot_size * dot_size * input->get_pixel_size();
  // A model the plug-in does not draw keeps no cells (its frame passes
  // through).
  if (!cmodel_dispatch(input->get_color_model(), [](auto) {})) return;
  cells = new unsigned char[(size_t)(levels * cell)];
  cmodel_dispatch(input->get_color_model(), [&](auto m) {
    using M = decltype(m);
    for (int n = 0; n < levels; n++)
      draw_cell<M>(this, pattern + (long)n * dot_hsize * dot_hsize,
                   (typename M::type*)(cells + n * cell));
  });
}

void DotClient::draw_dot(int xx, int yy, unsigned char luminance, unsigned char** output_rows,
                         int color_model) {
  (void)color_model;
  if (!plugin->cells) return;
  // Keeps the top dot_depth bits, so the level is always below the number of cells: 71 >> 3 = 8
  // and 255 >> 3 = 31.
  const int level = luminance >> (8 - plugin->config.dot_depth);
  const int size = plugin->dot_size;
  const long line = (long)size * plugin->input->get_pixel_size();
  const unsigned char* cell = plugin->cells + level * size * line;
  for (int cy = 0; cy < size; cy++)
    memcpy(output_rows[yy * size + cy] + xx * line, cell + cy * line, (size_t)line);
}
