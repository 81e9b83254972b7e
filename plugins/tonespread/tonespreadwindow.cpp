/*
 * Lays out the window of a plugin and draws its canvas: a logarithmic histogram, a cumulative
 * curve, a straight-line fit and a lookup table, drawn in that order so that later ones cover
 * earlier ones. Below the canvas stand two check boxes and two sliders. Each control writes its
 * value straight into the plugin's config and then calls send_configure_change. The canvas owns no
 * data: update() reads the arrays, their sizes and config.gain from the object passed to it.
 */
#include "tonespread.h"

#include "language.h"
#include "saturate.h"

#include <algorithm>
#include <cmath>

namespace {

double x_scale() { return KT_WindowBase::get_resources()->x_scale; }
double y_scale() { return KT_WindowBase::get_resources()->y_scale; }

// y of a level 0..1 on a scale of `height` pixels, 1 at the top.
int level_y(double level, int height) { return truncate_to_int(floor((1 - level) * height)); }

}  // namespace

namespace {

// The size kept in the defaults, held to 1 .. a largest side, so that no
// stored size can ask for a window that cannot be made.
int window_side(int stored) { return std::max(1, std::min(stored, 16384)); }

}  // namespace

// Both stored sides pass through window_side, so a stored 0 or negative side asks for 1 pixel and
// 20000 for 16384.
TonespreadWindow::TonespreadWindow(TonespreadMain* plugin)
    : PluginClientWindow(plugin, window_side(plugin->w), window_side(plugin->h),
                         window_side(plugin->w), window_side(plugin->h), 0),
      plugin(plugin) {}

void TonespreadWindow::update() {}

int TonespreadWindow::create_objects() {
  const double xs = x_scale(), ys = y_scale();
  const int e = (int)(10 * xs), f = (int)(10 * ys);
  // A window narrower than its two margins would give a negative width: 1 pixel with a margin of
  // 10 gives -19, held to 0. Otherwise the canvas is 4:3, so 640 pixels at scale 1 give 620 x 465.
  const int cw = std::max(0, get_w() - 2 * e), ch = 3 * cw / 4;
  canvas = add_subwindow(new TonespreadCanvas(plugin, e, f, cw, ch));
  split = add_subwindow(new TonespreadSplit(plugin, e, ch + 2 * f));
  // Each row is placed below the heights of the rows before it, so the earlier widgets must exist
  // before get_h() is asked.
  plot = add_subwindow(new TonespreadPlot(plugin, e, ch + split->get_h() + 3 * f));
  const int y1 = ch + split->get_h() + plot->get_h() + 4 * f;
  add_subwindow(new KT_Title(e, y1, _("Blend:")));
  blend = add_subwindow(new TonespreadBlend(plugin, e + (int)(60 * xs), y1));
  const int y2 = y1 + blend->get_h() + f;
  add_subwindow(new KT_Title(e, y2, _("Gain:")));
  gain = add_subwindow(new TonespreadGain(plugin, e + (int)(60 * xs), y2));
  show_window(1);
  return 0;
}

// -- canvas ----------------------------------------------------------------------------------

TonespreadCanvas::TonespreadCanvas(TonespreadMain* plugin, int x, int y, int w, int h)
    : KT_SubWindow(x, y, w, h, 0x000000), plugin(plugin) {}

// The sizes must exceed 1 because draw_lut divides by lut_size - 1. With no data the canvas is
// still cleared and flashed, so an old plot does not stay.
void TonespreadCanvas::update(TonespreadMain* data) {
  clear_box(0, 0, get_w(), get_h());
  if (data && data->hist && data->cdf && data->lut && data->hist_size > 1 && data->lut_size > 1) {
    draw_bins(data);
    draw_wts(data);
    draw_reg(data);
    draw_lut(data);
  }
  flash(1);
}

// Scales counts by logarithm: with a largest count of 1000, a column of 10 gets level 1/3. A
// column whose largest count is 1 gets level 0, like an empty one, since log(1) is 0.
void TonespreadCanvas::draw_bins(TonespreadMain* data) {
  const int W = get_w(), H = get_h();
  const int n = data->hist_size;
  const int* hist = data->hist;
  int max = 0;
  for (int i = 0; i < n; i++) max = std::max(max, hist[i]);
  const double lmax = max > 1 ? log((double)max) : 0;
  set_color(0x00ff00);
  int64 from = 0;
  for (int i = 0; i < W; i++) {
    // A column takes the largest of its bins, so narrow peaks survive. With 1000 bins on 400
    // columns, column 0 covers bins 0 and 1, column 1 bins 2 to 4. With fewer bins than columns a
    // bin repeats. The product is 64-bit so that it cannot overflow int.
    const int64 to = (int64)n * (i + 1) / W;
    int c = hist[std::min<int64>(from, n - 1)];
    for (int64 b = from + 1; b < to; b++) c = std::max(c, hist[b]);
    from = std::max(from, to);
    double v = 0;
    if (c > 0) {
      // With a largest count of 1 there is no logarithmic range: an
      // occupied column is drawn full.
      v = max > 1 ? log((double)c) / lmax : 1;
    }
    draw_line(i + 1, 0, i + 1, level_y(v, H));
  }
}

// Plots the cumulative curve mixed with the diagonal by gain: 0 gives the plain diagonal, 1 the
// curve itself. At mid-width, with gain 0.25 and a cdf value of 0.8, the level is 0.2 + 0.375 =
// 0.575.
void TonespreadCanvas::draw_wts(TonespreadMain* data) {
  const int W1 = get_w() - 1, H1 = get_h() - 1;
  if (W1 < 1) return;
  const int n = data->hist_size;
  const float gain = data->config.gain;
  set_color(0x0000ff);
  int px = 0, py = H1;
  for (int i = 0; i < W1; i++) {
    // The last column reads cdf[hist_size], so cdf must hold one entry more than the histogram.
    const int64 k = std::min<int64>((int64)n * (i + 1) / W1, n);
    const float u = gain * data->cdf[k] + ((float)(i + 1) / W1) * (1 - gain);
    const int y = level_y(u, H1);
    draw_line(px, py, i + 1, y);
    px = i + 1, py = y;
  }
}

void TonespreadCanvas::draw_reg(TonespreadMain* data) {
  const int W1 = get_w() - 1, H1 = get_h() - 1;
  const int n = data->hist_size;
  const float gain = data->config.gain;
  const float y0 = (float)(data->intercept * gain);
  // The diagonal mixed in is 0 at the left and 1 at the right, hence the added 1 - gain at this
  // end alone. An intercept of 0.25, a rise of 0.5 and gain 0.5 give about 0.125 and 0.875.
  const float y1 = (float)(((n - 1) * data->slope + data->intercept) * gain + (1 - gain));
  set_color(0xffffff);
  draw_line(0, level_y(y0, H1), W1, level_y(y1, H1));
}

void TonespreadCanvas::draw_lut(TonespreadMain* data) {
  const int W1 = get_w() - 1, H1 = get_h() - 1;
  if (W1 < 1) return;
  // L is both the last index and the table value drawn at the top: with 256 entries, a value of
  // 255 is level 1.
  const int L = data->lut_size - 1;
  set_color(0xff0000);
  int px = 0, py = H1;
  for (int i = 0; i < W1; i++) {
    const int64 k = std::min<int64>((int64)L * (i + 1) / W1, L);
    const int y = level_y((double)data->lut[k] / L, H1);
    draw_line(px, py, i + 1, y);
    px = i + 1, py = y;
  }
}

// -- controls -----------------------------------------------------------------------------------

TonespreadSplit::TonespreadSplit(TonespreadMain* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.split, _("Split output")), plugin(plugin) {}

int TonespreadSplit::handle_event() {
  // The config is written first so that the change is announced with the new value in place.
  plugin->config.split = get_value();
  plugin->send_configure_change();
  return 1;
}

TonespreadPlot::TonespreadPlot(TonespreadMain* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.plot, _("Plot bins/lut")), plugin(plugin) {}

int TonespreadPlot::handle_event() {
  plugin->config.plot = get_value();
  plugin->send_configure_change();
  return 1;
}

TonespreadBlend::TonespreadBlend(TonespreadMain* plugin, int x, int y)
    : KT_FSlider(x, y, 0, (int)(150 * x_scale()), (int)(200 * y_scale()), 0, 1,
                 plugin->config.blend),
      plugin(plugin) {
  set_precision(0.01f);
}

int TonespreadBlend::handle_event() {
  plugin->config.blend = get_value();
  plugin->send_configure_change();
  return 1;
}

TonespreadGain::TonespreadGain(TonespreadMain* plugin, int x, int y)
    : KT_FSlider(x, y, 0, (int)(150 * x_scale()), (int)(200 * y_scale()), 0, 1, plugin->config.gain),
      plugin(plugin) {
  set_precision(0.01f);
}

int TonespreadGain::handle_event() {
  // draw_wts and draw_reg read this same gain, so their curves change at the next canvas update.
  plugin->config.gain = get_value();
  plugin->send_configure_change();
  return 1;
}
