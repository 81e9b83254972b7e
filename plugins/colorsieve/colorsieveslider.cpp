/*
 * Draws the sliders, with an optional graph in the trough, and turns mouse events into values.
 * Histogram bins are resampled to one entry per graph column, scaled to bar heights, painted into
 * graph_frame and covered by the handles. Moving the cursor stores the handle under it in
 * highlight, a press starts a drag of that handle, and further motion passes the pixel, converted
 * back to a value, to a setter. The setters apply the limits, then call handle_event, then redraw,
 * so handle_event finds the new values in place. The histogram arrays and the frame are sized from
 * graph_w and graph_h and must be dropped or rebuilt when these change.
 */
#include "colorsieveslider.h"

#include "colormodels.h"
#include "colorsieve.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>

namespace {

int red_of(int c) { return (c >> 16) & 0xff; }
int green_of(int c) { return (c >> 8) & 0xff; }
int blue_of(int c) { return c & 0xff; }
// Nothing is masked, so each part must already lie in 0 to 255.
int rgb(int r, int g, int b) { return (r << 16) | (g << 8) | b; }

// Each channel times f, truncated, at most 255.
int scaled(int c, double f) {
  auto one = [&](int v) { return std::min(255, (int)(v * f)); };
  return rgb(one(red_of(c)), one(green_of(c)), one(blue_of(c)));
}

// The weights add up to 255 and the sum is divided by 256, so white gives 254.
int luma(int c) { return (150 * green_of(c) + 76 * red_of(c) + 29 * blue_of(c)) >> 8; }

// No number fails the first test and becomes 0.
float clamp01(float x) { return x > 0 ? (x < 1 ? x : 1.0f) : 0.0f; }

}  // namespace

// Weights the source bins round each column's centre with a triangle. When shrinking it reaches s
// bins to each side and the weights add up to about s, so counts are gathered rather than
// averaged: 1536 bins on 512 columns give weights 1/3, 2/3, 1, 2/3, 1/3. When stretching it
// interpolates between neighbours. Results start at destination[0] whatever first is.
void resample_histogram(const float* source, const float* source_red, const float* source_green,
                        const float* source_blue, float* destination, float* destination_red,
                        float* destination_green, float* destination_blue, int source_bins,
                        int source_offset, int destination_bins, int first, int end) {
  if (destination_bins <= 0) return;
  const float s = (float)source_bins / (float)destination_bins;
  const float l = s >= 1 ? s : 1.0f, m = s >= 1 ? 1.0f / s : 1.0f;
  // One colour entry serves two source bins, so the triangle for colours reaches at least two bins
  // to each side.
  const float lc = std::max(s, 2.0f), mc = 1.0f / lc;
  for (int i = first; i < end; i++) {
    const float c = (float)i * s + (float)source_offset;
    // Both ends are held to 0 and 1536 inclusive. The source therefore needs a bin 1536, and with
    // colours also a bin 1537 and a colour entry 768, because the pair of bin 1536 is read whole.
    const int j0 = std::max(0, (int)(c - l + 1)), j1 = std::min(1536, (int)(c + l));
    float sum = 0;
    float t = ((float)j0 - (c - l)) * m - 1;
    for (int j = j0; j <= j1; j++, t += m) sum += (1 - fabsf(t)) * source[j];
    destination[i - first] = j1 < j0 ? 0.0f : sum;
    // Only red is tested: a caller that passes it must pass green, blue and the three destinations
    // too.
    if (!source_red) continue;
    const int k0 = std::max(0, (int)(c - lc + 1)), k1 = std::min(1536, (int)(c + lc));
    float weights = 0, red = 0, green = 0, blue = 0;
    t = ((float)k0 - (c - lc)) * mc - 1;
    for (int j = k0; j <= k1; j++, t += mc) {
      const float w = 1 - fabsf(t);
      const int k = j / 2;
      // The colour sums are divided by the pixel counts of the same pairs under the same weights,
      // which gives the mean colour of the pixels in the column.
      weights += w * (source[2 * k] + source[2 * k + 1]);
      red += w * source_red[k], green += w * source_green[k], blue += w * source_blue[k];
    }
    const bool none = k1 < k0 || weights == 0;
    destination_red[i - first] = none ? 0.0f : clamp01(red / weights);
    destination_green[i - first] = none ? 0.0f : clamp01(green / weights);
    destination_blue[i - first] = none ? 0.0f : clamp01(blue / weights);
  }
}

// -- the base ------------------------------------------------------------------------------------

ColorsieveSlider::ColorsieveSlider(ColorsieveMain* client, ColorsieveWindow* window, int x, int y,
                                   int w, int h, float min, float max)
    : KT_SubWindow(x, y, w, h, -1), client(client), window(window), minvalue((int)min),
      maxvalue((int)max) {
  KT_Resources* resources = KT_WindowBase::get_resources();
  const int bg = resources->get_bg_color(), text = resources->default_text_color;
  // Light text on a darker background takes its colours from a mix of one part text and two parts
  // background; otherwise they are lighter and darker shades of the background.
  if (luma(bg) < luma(text)) {
    const int mix = rgb((red_of(text) + 2 * red_of(bg)) / 3, (green_of(text) + 2 * green_of(bg)) / 3,
                        (blue_of(text) + 2 * blue_of(bg)) / 3);
    lit_color = text;
    unlit_color = dim_color = mix;
    graph_bg_color = scaled(mix, 0.5);
    handle_color = luma(bg) >= 161 ? 0x606060 : 0xa0a0a0;
    handle_hi_color = luma(bg) >= 161 ? 0x909070 : 0xd0d0b0;
    outline_color = 0x000000;
  } else {
    lit_color = scaled(bg, 1.25);
    // Truncation makes this step vanish for dark channels: 50 * 1.01 = 50.5 becomes 50 again.
    unlit_color = scaled(bg, 1.01);
    dim_color = graph_bg_color = scaled(bg, 0.8);
    handle_hi_color = scaled(bg, 1.75);
    handle_color = scaled(handle_hi_color, 0.9);
    outline_color = 0x606060;
  }
  marker_color = 0xe07000;
  marker_hi_color = 0xff9000;
  const int t = h / 7, h2 = h / 2;
  // The margins leave room for handles at both ends: a slider of 200 by 28 has t = 4 and h2 = 14
  // and so a graph of 164 by 14. reposition computes the same sizes again, and the two must agree.
  graph_w = w - 2 * h2 - 8;
  graph_h = h - 2 * t - 6;
}

ColorsieveSlider::~ColorsieveSlider() {
  delete graph_frame;
  drop_histogram();
}

// The pointers are cleared as well because they double as flags: a null histogram means no bars, a
// null histogram_red means bars without colours of their own.
void ColorsieveSlider::drop_histogram() {
  for (float** a : {&histogram, &histogram_red, &histogram_green, &histogram_blue}) {
    delete[] *a;
    *a = nullptr;
  }
}

// Keeps the heights; the bars then take their colour from trough_color.
void ColorsieveSlider::drop_colours() {
  for (float** a : {&histogram_red, &histogram_green, &histogram_blue}) {
    delete[] *a;
    *a = nullptr;
  }
}

// The arrays have one entry per old column. They go before graph_w changes, or painting a wider
// slider would read past their ends. The graph stays without bars until the next update_histogram.
void ColorsieveSlider::reposition(int x, int y, int w, int h) {
  reposition_window(x, y, w, h);
  delete graph_frame;
  graph_frame = nullptr;
  drop_histogram();
  graph_h = get_h() - 2 * t_size() - 6;
  graph_w = get_w() - 2 * h2_size() - 8;
  update();
}

// Fraction 0 falls on h2_size() + 3, the column where the graph is drawn, and fraction 1 on the
// graph's last column.
int ColorsieveSlider::fraction_to_pixel(float f) {
  const float p = (float)(h2_size() + 2) + f * (float)(graph_w - 1) + 1.0f;
  // Values from keyframes may lie far outside the slider (or be no number):
  // the pixel is held well inside the range of int.
  const double q = std::nearbyint((double)p + 0.001);
  return std::isnan(q) ? 0 : (int)std::clamp(q, -1e6, 1e6);
}

// Reverse of fraction_to_pixel. Pixels outside the graph give fractions outside 0 to 1, which are
// left for the setters to limit.
float ColorsieveSlider::pixel_to_fraction(int p) {
  return (float)(p - h2_size() - 3) / (float)std::max(graph_w - 1, 1);
}

int ColorsieveSlider::value_to_pixel(float v) {
  const int span = maxvalue - minvalue;
  // An empty range divides by 1 instead of 0.
  return fraction_to_pixel((v - (float)minvalue) / (float)(span ? span : 1));
}

float ColorsieveSlider::pixel_to_value(int p) {
  return pixel_to_fraction(p) * (float)(maxvalue - minvalue) + (float)minvalue;
}

void ColorsieveSlider::update() {
  clear_box(0, 0, get_w(), get_h());
  draw_trough(0, get_w());
  if (has_graph()) {
    make_graph_frame(graph_w);
    if (histogram) {
      paint_bars(graph_w, [&](int i, float* bar, float* edge) {
        // Set to 0 first because an override of trough_color may leave them untouched.
        float r = 0, g = 0, b = 0, a = 0;
        trough_color(((float)i + 0.5f) / (float)graph_w, 0, r, g, b, a);
        const int tc = trough_fill();
        // One part of the trough's own colour to three parts of its fill. The edge is on a scale
        // of 0 to 255 while the bar is on 0 to 1, since paint_bars multiplies only the bar by 255.
        edge[0] = std::clamp((r * 255 + 3 * red_of(tc)) * 0.25f, 0.0f, 255.0f);
        edge[1] = std::clamp((g * 255 + 3 * green_of(tc)) * 0.25f, 0.0f, 255.0f);
        edge[2] = std::clamp((b * 255 + 3 * blue_of(tc)) * 0.25f, 0.0f, 255.0f);
        if (histogram_red) {
          bar[0] = histogram_red[i], bar[1] = histogram_green[i], bar[2] = histogram_blue[i];
        } else {
          bar[0] = std::max(r, 0.0f), bar[1] = std::max(g, 0.0f), bar[2] = std::max(b, 0.0f);
        }
      });
    } else {
      paint_graph_colours();
    }
    draw_vframe(graph_frame, h2_size() + 3, t_size() + 3);
  }
}

// The class is named so that this runs the base drawing even where a derived class has its own
// update; the derived sliders bring their own render.
void ColorsieveSlider::render() { ColorsieveSlider::update(); }

// Three ever darker shades lie inside one another, each made of a wide and a tall box so that the
// corners stay cut. The order matters because each shade covers the middle of the one before. The
// fill sits one pixel up and to the left, which leaves the darkest shade showing at the right and
// bottom.
void ColorsieveSlider::draw_trough(int x0, int w) {
  const int t = t_size(), g = get_h() - 2 * t - 5;
  const int bg = get_bg_color();
  set_color(scaled(bg, 0.9));
  draw_box(x0, t + 2, w, g + 3);
  draw_box(x0 + 1, t + 1, w - 2, g + 5);
  set_color(scaled(bg, 0.8));
  draw_box(x0 + 1, t + 3, w - 2, g + 1);
  draw_box(x0 + 2, t + 2, w - 4, g + 3);
  set_color(scaled(bg, 0.7));
  draw_box(x0 + 2, t + 4, w - 4, g - 1);
  draw_box(x0 + 3, t + 3, w - 6, g + 1);
  set_color(trough_fill());
  draw_box(x0 + 1, t + 3, w - 4, g - 1);
  draw_box(x0 + 2, t + 2, w - 6, g + 1);
}

int ColorsieveSlider::graph_base() const { return active ? graph_bg_color : get_bg_color(); }

void ColorsieveSlider::make_graph_frame(int columns) {
  // Redraws during a drag keep the size, so the frame is reused and only its pixels are written
  // again.
  if (graph_frame && graph_frame->get_w() == columns && graph_frame->get_h() == graph_h) return;
  delete graph_frame;
  graph_frame = new VFrame(columns, graph_h, BC_RGBA8888);
}

void ColorsieveSlider::set_graph_pixel(int x, int y, float r, float g, float b) {
  unsigned char* p = graph_frame->get_row(y) + 4 * x;
  const float c[3] = {r, g, b};
  // Colours reckoned from keyframe values may be no number: those show black.
  for (int k = 0; k < 3; k++)
    p[k] = std::isnan(c[k]) ? 0 : (unsigned char)std::clamp(std::nearbyint(c[k]), 0.0f, 255.0f);
  // The painters have already blended with the base colour, so the pixel is written opaque.
  p[3] = 255;
}

// Blends each pixel over the base by its alpha, at a quarter strength while the slider is
// inactive: base 40 under a full channel gives 0.75 * 40 + 0.25 * 255, about 94.
void ColorsieveSlider::paint_graph_colours() {
  const float k = active ? 1.0f : 0.25f;
  const int base = graph_base();
  const float B[3] = {(float)red_of(base), (float)green_of(base), (float)blue_of(base)};
  const int columns = graph_frame->get_w();
  for (int j = 0; j < graph_h; j++)
    for (int i = 0; i < columns; i++) {
      float c[3] = {0, 0, 0}, a = 0;
      trough_color(((float)i + 0.5f) / (float)graph_w, ((float)j + 0.5f) / (float)graph_h, c[0], c[1],
                   c[2], a);
      const float w = std::max(a, 0.0f) * k;
      float out[3];
      for (int q = 0; q < 3; q++) out[q] = (1 - w) * B[q] + w * 255 * std::max(c[q], 0.0f);
      set_graph_pixel(i, j, out[0], out[1], out[2]);
    }
}

// Paints the columns from histogram, which must already hold heights from scale_columns and have
// at least as many entries as there are columns. Rows count from the top, so t is the row where
// the bar begins.
void ColorsieveSlider::paint_bars(int columns, const std::function<void(int, float*, float*)>& colours) {
  const float k = active ? 1.0f : 0.25f;
  const int base = graph_base();
  const float B[3] = {(float)red_of(base), (float)green_of(base), (float)blue_of(base)};
  const float gh = (float)graph_h;
  for (int i = 0; i < columns; i++) {
    const float height = histogram[i];
    // scale_columns marks a column without pixels with -2; it shows the base alone. A height of 0
    // is different and still gets an edge row.
    if (height < -1) {
      for (int y = 0; y < graph_h; y++) set_graph_pixel(i, y, B[0], B[1], B[2]);
      continue;
    }
    const float t = gh - height;
    // The outer columns have one neighbour and use their own top for the other.
    const float tp = i > 0 ? gh - histogram[i - 1] : t, tn = i + 1 < columns ? gh - histogram[i + 1] : t;
    const float smooth = (tp + t + tn) * 0.333f;
    // The edge climbs to just below a taller neighbour, which keeps the outline connected. In a
    // graph 14 rows high, a bar of 4 beside one of 9 has t = 10 and edge = 6, so rows 5 to 9 are
    // outlined. Between equal bars it is a single row.
    const float edge = std::min(t, std::min(tp, tn) + 1);
    float C[3], E[3];
    colours(i, C, E);
    for (int y = 0; y < graph_h; y++) {
      float out[3];
      if ((float)y < edge - 1) {
        for (int q = 0; q < 3; q++) out[q] = B[q];
      } else if ((float)y < t) {
        for (int q = 0; q < 3; q++) out[q] = 0.75f * k * E[q] + (1 - 0.75f * k) * B[q];
      } else {
        // Fades the bar from full strength at its top to roughly 0.7 at its foot, measured from
        // the averaged top so that neighbouring columns shade alike.
        const float s = k * std::clamp(1 + 0.3f * ((float)y - smooth) / (smooth - gh - 1), 0.0f, 1.0f);
        for (int q = 0; q < 3; q++) out[q] = 255 * s * C[q] + (1 - s) * B[q];
      }
      set_graph_pixel(i, y, out[0], out[1], out[2]);
    }
  }
}

// Turns counts into heights on a logarithmic scale on which all pixels in one column would fill
// the graph. Of 2^20 pixels, 1024 give L = 0.5, and 0.5^0.75 = 0.59 of the height. pixels must be
// at least 2, or the logarithm in the divisor would be 0; both callers return before this
// otherwise.
void ColorsieveSlider::scale_columns(int columns, int pixels) {
  const float k = (float)(1.0 / std::log2((double)pixels));
  for (int i = 0; i < columns; i++) {
    const float c = histogram[i];
    // Written so that no number counts as empty too.
    if (!(c > 0.0001f)) {
      histogram[i] = -2;
      continue;
    }
    const float L = log2f(c) * k;
    const float height = L < 0 ? 0.0f : (float)graph_h * powf(L, 0.75f);
    histogram[i] = std::clamp(height, 0.0f, (float)graph_h);
  }
}

// Takes new bins and redraws. No source, or fewer than two pixels, clears the graph. The order is
// fixed: the arrays must exist before the resampling writes to them, and the counts must be in
// place before scale_columns overwrites them with heights.
void ColorsieveSlider::update_histogram(const float* source, const float* red, const float* green,
                                        const float* blue, int pixels) {
  if (!has_graph()) return;
  if (!source || pixels < 2) {
    drop_histogram();
    render();
    return;
  }
  if (!histogram) histogram = new float[graph_w];
  const bool colours = red && green && blue;
  // Colours left from an earlier call would be painted on the new heights, so they go when this
  // call brings none.
  if (!colours) drop_colours();
  if (colours && !histogram_red) {
    histogram_red = new float[graph_w];
    histogram_green = new float[graph_w];
    histogram_blue = new float[graph_w];
  }
  // A null red makes the resampling skip the colours, so the colour arrays may then be null.
  resample_histogram(source, colours ? red : nullptr, green, blue, histogram, histogram_red,
                     histogram_green, histogram_blue, 1536, 0, graph_w, 0, graph_w);
  scale_columns(graph_w, pixels);
  render();
}

void ColorsieveSlider::trough_color(float, float, float& r, float& g, float& b, float& a) {
  // Alpha 0 lets the base colour show through unchanged.
  r = g = b = a = 0;
}

int ColorsieveSlider::handle_event() { return 1; }
int ColorsieveSlider::button_press_event() { return 1; }
int ColorsieveSlider::cursor_motion_event() { return 1; }

int ColorsieveSlider::button_release_event() {
  if (!is_event_win()) return 0;
  if (dragging) {
    dragging = 0;
    update();
    // Runs after dragging is cleared, so the handle under the cursor is found anew; a drag can end
    // away from the handle.
    cursor_motion_event();
  }
  return 1;
}

// Common start of the press handlers. On 0 the event is not for this slider and cx is left unset,
// so the caller must return at once.
int ColorsieveSlider::press_start(int& cx) {
  if (!is_event_win() || !cursor_inside()) return 0;
  cx = get_cursor_x();
  if (window) window->deactivate();
  return 1;
}

// Redraws only if a handle was lit, and returns 0 where hover returns 1.
int ColorsieveSlider::leave() {
  if (highlight != -1) {
    highlight = -1;
    update();
  }
  return 0;
}

int ColorsieveSlider::hover(int handle) {
  // Motion events come in quick succession; a redraw is needed only when another handle lights up.
  if (handle != highlight) {
    highlight = handle;
    update();
  }
  return 1;
}

void ColorsieveSlider::start_drag(int cx, int pixel) {
  // Remembers where the handle was gripped: pressed at 103 with the handle at 100, a cursor at 110
  // later means pixel 107. Without it the handle would jump to the cursor.
  drag_offset = cx - pixel;
  dragging = 1;
  update();
}

// -- handle shapes ------------------------------------------------------------------------------

void ColorsieveSlider::draw_leftslider(int x, int hi) {
  // The triangle's tip is beside x on row b, and each row away from b is two columns shorter. For
  // height 28, P = 6 and b = 21, so it covers rows 15 to 27 and ends on the last row.
  // in_leftslider repeats these formulas and must change along with them.
  const int h = get_h(), P = t_size() + 2, b = h - t_size() - 3;
  set_color(hi ? handle_hi_color : handle_color);
  draw_line(x - 2 * P - 1, b, x - 1, b);
  for (int i = 1; i <= P; i++) {
    draw_line(x - 2 * P - 1, b - i, x - 2 * i, b - i);
    draw_line(x - 2 * P - 1, b + i, x - 2 * i, b + i);
  }
  set_color(outline_color);
  draw_pixel(x - 1, b);
  draw_line(x - 2 * P - 2, h - 2 * P, x - 2 * P - 2, h - 2);
  for (int i = 1; i <= P; i++)
    for (int s : {-1, 1}) {
      draw_pixel(x - 2 * i, b + s * i);
      draw_pixel(x - 2 * i - 1, b + s * i);
    }
  set_color(hi ? marker_hi_color : marker_color);
  draw_line(x, h - 2 * P - 1, x, h - 1);
}

void ColorsieveSlider::draw_rightslider(int x, int hi) {
  // Mirror image of draw_leftslider about column x, paired with in_rightslider.
  const int h = get_h(), P = t_size() + 2, b = h - t_size() - 3;
  set_color(hi ? handle_hi_color : handle_color);
  draw_line(x + 1, b, x + 2 * P + 1, b);
  for (int i = 1; i <= P; i++) {
    draw_line(x + 2 * i, b - i, x + 2 * P + 1, b - i);
    draw_line(x + 2 * i, b + i, x + 2 * P + 1, b + i);
  }
  set_color(outline_color);
  draw_pixel(x + 1, b);
  draw_line(x + 2 * P + 2, h - 2 * P, x + 2 * P + 2, h - 2);
  for (int i = 1; i <= P; i++)
    for (int s : {-1, 1}) {
      draw_pixel(x + 2 * i, b + s * i);
      draw_pixel(x + 2 * i + 1, b + s * i);
    }
  set_color(hi ? marker_hi_color : marker_color);
  draw_line(x, h - 2 * P - 1, x, h - 1);
}

void ColorsieveSlider::draw_midslider(int x, int hi) {
  const int t = t_size(), h = get_h();
  set_color(hi ? handle_hi_color : handle_color);
  draw_disc(x - t, h - 2 * t - 3, 2 * t + 1, 2 * t + 2);
  set_color(outline_color);
  draw_circle(x - t, h - 2 * t - 3, 2 * t + 1, 2 * t + 2);
}

void ColorsieveSlider::draw_topslider(int x, int hi) {
  // Points down: the middle column reaches row 2 * P, and each column further out is two rows
  // shorter. in_topslider follows the same outline.
  const int t = t_size(), P = t + 2;
  set_color(hi ? handle_hi_color : handle_color);
  draw_line(x, 1, x, 2 * t + 4);
  for (int i = 1; i <= P; i++) {
    draw_line(x - i, 1, x - i, 2 * P - 2 * i + 1);
    draw_line(x + i, 1, x + i, 2 * P - 2 * i + 1);
  }
  set_color(outline_color);
  draw_line(x - P + 1, 0, x + P - 1, 0);
  draw_pixel(x, 2 * P + 1);
  for (int i = 1; i <= P; i++) {
    draw_line(x - i, 2 * (P - i) + 1, x - i, 2 * (P - i) + 2);
    draw_line(x + i, 2 * (P - i) + 1, x + i, 2 * (P - i) + 2);
  }
}

void ColorsieveSlider::draw_bottomslider(int x, int hi) {
  // Points up from the bottom edge, with the tip at x; in_bottomslider tests the same outline.
  const int h = get_h(), P = t_size() + 2;
  set_color(hi ? handle_hi_color : handle_color);
  draw_line(x, h - 2 * P - 1, x, h - 2);
  for (int i = 1; i <= P; i++) {
    draw_line(x - i, h - 2, x - i, h - 2 * P + 2 * i - 2);
    draw_line(x + i, h - 2, x + i, h - 2 * P + 2 * i - 2);
  }
  set_color(outline_color);
  draw_line(x - P + 1, h - 1, x + P - 1, h - 1);
  draw_pixel(x, h - 2 * P - 2);
  for (int i = 1; i <= P; i++) {
    draw_line(x - i, h - 2 * P + 2 * i - 3, x - i, h - 2 * P + 2 * i - 2);
    draw_line(x + i, h - 2 * P + 2 * i - 3, x + i, h - 2 * P + 2 * i - 2);
  }
}

void ColorsieveSlider::draw_overslider(int x, int hi) {
  const int t = t_size(), h2 = h2_size();
  const int c = scaled(get_bg_color(), hi ? 1.0 : 0.9);
  set_color(c);
  draw_box(x - h2 - 2, 0, 2 * h2 + 4, t + 2);
  draw_box(x - h2 - 3, 1, 2 * h2 + 7, t);
  set_color(hi ? handle_hi_color : handle_color);
  draw_box(x - h2 - 1, 1, 2 * h2 + 3, t);
  draw_box(x - h2 - 2, 2, 2 * h2 + 5, t - 2);
  // The thin line in the background's shade marks the exact column of the value within the wide
  // handle.
  set_color(c);
  draw_line(x, 2, x, t - 1);
}

// -- hit tests ----------------------------------------------------------------------------------

int ColorsieveSlider::in_leftslider(int x, int cx, int cy) {
  const int h = get_h(), t = t_size(), P = t + 2, b = h - t - 3;
  if (cy == b && cx >= x - 2 * P - 1 && cx <= x - 1) return 1;
  for (int i = 1; i <= P; i++)
    if ((cy == b - i || cy == b + i) && cx >= x - 2 * P - 1 && cx <= x - 2 * i) return 1;
  if (cx == x - 2 * P - 2 && cy >= h - 2 * P && cy <= h - 2) return 1;
  // Beyond the triangle, the whole column x below the top strip belongs to the handle, including
  // the part above the drawn marker.
  return cx == x && cy >= t + 3 && cy <= h - 1;
}

int ColorsieveSlider::in_rightslider(int x, int cx, int cy) {
  const int h = get_h(), t = t_size(), P = t + 2, b = h - t - 3;
  if (cy == b && cx >= x + 1 && cx <= x + 2 * P + 1) return 1;
  for (int i = 1; i <= P; i++)
    if ((cy == b - i || cy == b + i) && cx >= x + 2 * i && cx <= x + 2 * P + 1) return 1;
  if (cx == x + 2 * P + 2 && cy >= h - 2 * P && cy <= h - 2) return 1;
  return cx == x && cy >= t + 3 && cy <= h - 1;
}

int ColorsieveSlider::in_midslider(int x, int cx, int cy) {
  const int t = t_size(), dy = cy - (get_h() - t - 3), dx = cx - x;
  // A far-off value is held at pixel 1000000, whose square does not fit an int, hence the wider
  // type.
  return (long long)dy * dy + (long long)dx * dx < (long long)t * t;
}

int ColorsieveSlider::in_topslider(int x, int cx, int cy) {
  const int t = t_size(), P = t + 2;
  if (cx == x && cy >= 1 && cy <= 2 * t + 4) return 1;
  for (int i = 1; i <= P; i++)
    if ((cx == x - i || cx == x + i) && cy >= 1 && cy <= 2 * P - 2 * i + 1) return 1;
  return cy == 0 && cx >= x - P + 1 && cx <= x + P - 1;
}

int ColorsieveSlider::in_bottomslider(int x, int cx, int cy) {
  const int h = get_h(), P = t_size() + 2;
  if (cx == x && cy >= h - 2 * P - 1 && cy <= h - 2) return 1;
  for (int i = 1; i <= P; i++)
    if ((cx == x - i || cx == x + i) && cy >= h - 2 * P + 2 * i - 2 && cy <= h - 2) return 1;
  return cy == h - 1 && cx >= x - P + 1 && cx <= x + P - 1;
}

int ColorsieveSlider::in_overslider(int x, int cx, int cy) {
  const int h2 = h2_size();
  return cy <= t_size() + 2 && cx >= x - h2 - 2 && cx <= x + h2 + 2;
}

// A looser test on the column alone, tried after the drawn shapes have missed. With h2 = 14, z is
// 8 and the handle answers up to 7 pixels to each side.
int ColorsieveSlider::in_midslider2(int x, int cx) {
  const int z = (h2_size() + 2) / 2;
  return cx > x - z && cx < x + z;
}

int ColorsieveSlider::in_overslider2(int x, int cx, int cy) {
  // Limited to the upper half, so that the lower half stays with the other handles.
  return in_midslider2(x, cx) && cy <= (get_h() - 1) / 2;
}

// Reaches out to the left but only 2 pixels to the right; in_rightslider2 mirrors it. Two handles
// close together can thus still be told apart by the side of the cursor.
int ColorsieveSlider::in_leftslider2(int x, int cx) { return cx > x - h2_size() - 2 && cx <= x + 2; }

int ColorsieveSlider::in_rightslider2(int x, int cx) { return cx >= x - 2 && cx < x + h2_size() + 2; }

// -- one value ------------------------------------------------------------------------------------

ColorsieveSliderSingle::ColorsieveSliderSingle(ColorsieveMain* client, ColorsieveWindow* window,
                                               int x, int y, int w, int h, float min, float max)
    : ColorsieveSlider(client, window, x, y, w, h, min, max), val((min + max) / 2) {}

void ColorsieveSliderSingle::update() {
  ColorsieveSlider::update();
  draw_bottomslider(value_to_pixel(val), highlight == 0);
  flash(1);
  flush();
}

void ColorsieveSliderSingle::render() { ColorsieveSliderSingle::update(); }

void ColorsieveSliderSingle::trough_color(float, float, float&, float&, float&, float&) {}

int ColorsieveSliderSingle::handle_event() { return 1; }

void ColorsieveSliderSingle::set_val(float v) {
  val = std::clamp(v, (float)minvalue, (float)maxvalue);
  handle_event();
  update();
}

int ColorsieveSliderSingle::button_press_event() {
  int cx;
  if (!press_start(cx)) return 0;
  switch (get_buttonpress()) {
    case KT_WHEEL_UP: set_val(val - increment); break;
    case KT_WHEEL_DOWN: set_val(val + increment); break;
    default:
      // A press takes hold only of a handle that an earlier motion event has lit.
      if (highlight == 0) start_drag(cx, value_to_pixel(val));
  }
  return 1;
}

int ColorsieveSliderSingle::cursor_motion_event() {
  const int cx = get_cursor_x();
  if (dragging) {
    if (highlight == 0) {
      set_val(pixel_to_value(cx - drag_offset));
    } else {
      // The lit handle was lost during the drag, so the drag ends here instead of moving an
      // unknown value.
      dragging = 0;
      highlight = -1;
      update();
    }
    return 1;
  }
  if (!is_event_win() || !cursor_inside()) return leave();
  return hover(in_midslider2(value_to_pixel(val), cx) ? 0 : -1);
}

// -- a band ---------------------------------------------------------------------------------------

ColorsieveSliderBracket::ColorsieveSliderBracket(ColorsieveMain* client, ColorsieveWindow* window,
                                                 int x, int y, int w, int h, float min, float max)
    : ColorsieveSlider(client, window, x, y, w, h, min, max), loval((float)(int)min),
      midval(((float)(int)min + (float)(int)max) / 2), hival((float)(int)max), overval((float)(int)min) {}

// The middle handle is drawn last and so lies on top of the two ends, in line with the motion
// handler, which tests it before them.
void ColorsieveSliderBracket::draw_bracket() {
  ColorsieveSlider::update();
  draw_overslider(value_to_pixel(overval), highlight == 3);
  draw_leftslider(value_to_pixel(loval), highlight == 0);
  draw_rightslider(value_to_pixel(hival), highlight == 2);
  draw_midslider(value_to_pixel(midval), highlight == 1);
  flash(1);
  flush();
}

void ColorsieveSliderBracket::update() { draw_bracket(); }

void ColorsieveSliderBracket::render() { ColorsieveSliderBracket::update(); }

void ColorsieveSliderBracket::trough_color(float, float, float&, float&, float&, float&) {}

int ColorsieveSliderBracket::handle_event() { return 1; }

// Moves a value that lies outside by one whole range, once in each direction. It matters to the
// circular form: on 0 to 360, lo 350 with mid 365 and hi 380 becomes 350, 5 and 20.
void ColorsieveSliderBracket::correct() {
  const float range = (float)(maxvalue - minvalue);
  for (float* v : {&hival, &midval, &loval})
    if (*v > (float)maxvalue) *v -= range;
  for (float* v : {&hival, &midval, &loval})
    if (*v < (float)minvalue) *v += range;
}

void ColorsieveSliderBracket::set_over(float v) {
  overval = std::clamp(v, (float)minvalue, (float)maxvalue);
  handle_event();
  update();
}

void ColorsieveSliderBracket::set_lo(float v) {
  // The lower end stops at the upper one and cannot push it; set_hi does the same the other way
  // round.
  loval = std::min(hival, std::clamp(v, (float)minvalue, (float)maxvalue));
  midval = (loval + hival) / 2;
  correct();
  handle_event();
  update();
}

void ColorsieveSliderBracket::set_hi(float v) {
  hival = std::max(loval, std::clamp(v, (float)minvalue, (float)maxvalue));
  midval = (loval + hival) / 2;
  correct();
  handle_event();
  update();
}

// Moves the band without changing its width. At a limit all three values are pushed back together:
// on 0 to 100, a band of 20 to 40 sent to 95 becomes 85 to 105 and then 80 to 100, with mid at 90.
void ColorsieveSliderBracket::set_mid(float v) {
  const float m = std::clamp(v, (float)minvalue, (float)maxvalue);
  const float shift = m - (loval + hival) / 2;
  loval += shift, hival += shift, midval = m;
  if (hival > (float)maxvalue) {
    const float d = hival - (float)maxvalue;
    loval -= d, hival -= d, midval -= d;
  }
  if (loval < (float)minvalue) {
    const float d = (float)minvalue - loval;
    loval += d, hival += d, midval += d;
  }
  handle_event();
  update();
}

// Changes the width by d about the middle; the middle moves only where an end would leave the
// range. On 0 to 100, a band of 0 to 20 with d = 10 becomes -5 to 25 and is then pushed to 0 to
// 30, with mid at 15.
void ColorsieveSliderBracket::set_delta(float d) {
  const float width = std::clamp(hival - loval + d, (float)minvalue, (float)maxvalue);
  loval = midval - width / 2;
  hival = loval + width;
  if (loval < (float)minvalue) {
    const float up = (float)minvalue - loval;
    loval += up, hival += up, midval += up;
  }
  if (hival > (float)maxvalue) {
    const float down = hival - (float)maxvalue;
    hival = (float)maxvalue;
    loval -= down, midval -= down;
  }
  handle_event();
  update();
}

int ColorsieveSliderBracket::button_press_event() {
  int cx;
  if (!press_start(cx)) return 0;
  const int button = get_buttonpress();
  if (button == KT_WHEEL_UP || button == KT_WHEEL_DOWN) {
    // Wheel up widens with shift, moves the band to lower values with ctrl, and lowers overval
    // otherwise; wheel down does the reverse.
    const float sign = button == KT_WHEEL_UP ? 1.0f : -1.0f;
    if (shift_down()) set_delta(sign * 2 * increment);
    else if (ctrl_down()) set_mid(midval - sign * increment);
    else set_over(overval - sign);
    return 1;
  }
  // The order is that of the highlight numbers, which the motion handler assigns and the drawing
  // compares.
  const float values[4] = {loval, midval, hival, overval};
  if (highlight >= 0 && highlight <= 3) start_drag(cx, value_to_pixel(values[highlight]));
  return 1;
}

int ColorsieveSliderBracket::cursor_motion_event() {
  const int cx = get_cursor_x(), cy = get_cursor_y();
  if (dragging) {
    const float v = pixel_to_value(cx - drag_offset);
    switch (highlight) {
      case 0: set_lo(v); break;
      case 1: set_mid(v); break;
      case 2: set_hi(v); break;
      case 3: set_over(v); break;
      default:
        dragging = 0;
        highlight = -1;
        update();
    }
    return 1;
  }
  if (!is_event_win() || !cursor_inside()) return leave();
  const int over = value_to_pixel(overval), lo = value_to_pixel(loval), mid = value_to_pixel(midval),
            hi = value_to_pixel(hival);
  // The drawn shapes come first, then the looser zones. The middle precedes the ends, so it can
  // still be gripped when the band is narrow and the ends lie close to it.
  int n = -1;
  if (in_overslider(over, cx, cy)) n = 3;
  else if (in_midslider(mid, cx, cy)) n = 1;
  else if (in_leftslider(lo, cx, cy)) n = 0;
  else if (in_rightslider(hi, cx, cy)) n = 2;
  else if (in_midslider2(mid, cx)) n = 1;
  else if (in_rightslider2(hi, cx)) n = 2;
  else if (in_leftslider2(lo, cx)) n = 0;
  else if (in_overslider2(over, cx, cy)) n = 3;
  return hover(n);
}

// -- a band on a circle -------------------------------------------------------------------------

ColorsieveSliderCircular::ColorsieveSliderCircular(ColorsieveMain* client, ColorsieveWindow* window,
                                                   int x, int y, int w, int h, float min, float max)
    : ColorsieveSliderBracket(client, window, x, y, w, h, min, max) {}

void ColorsieveSliderCircular::update() {
  draw_bracket();
  flash(1);
  flush();
}

void ColorsieveSliderCircular::trough_color(float, float, float&, float&, float&, float&) {}

int ColorsieveSliderCircular::handle_event() { return 1; }

void ColorsieveSliderCircular::set_lo(float v) {
  const float range = (float)(maxvalue - minvalue);
  loval = std::clamp(v, (float)minvalue, (float)maxvalue);
  // Instead of stopping, the lower end may pass the upper one; the band then runs across the seam.
  // The upper end is lifted by a full range so that the middle is right, and correct brings the
  // values back. On 0 to 360, lo 350 with hi 20 has its middle at 365, stored as 5.
  if (hival < loval) hival += range;
  midval = (loval + hival) / 2;
  correct();
  handle_event();
  update();
}

void ColorsieveSliderCircular::set_hi(float v) {
  const float range = (float)(maxvalue - minvalue);
  hival = std::clamp(v, (float)minvalue, (float)maxvalue);
  // The same unfolding downwards: hi 20 with lo 350 makes lo -10 and mid 5, and correct returns lo
  // to 350.
  if (loval > hival) loval -= range;
  midval = (loval + hival) / 2;
  correct();
  handle_event();
  update();
}

namespace {
// A value a whole range outside brought back once: above first, then below.
void wrap_two(float& hi, float& lo, float min, float max) {
  const float range = max - min;
  for (float* v : {&hi, &lo})
    if (*v > max) *v -= range;
  for (float* v : {&hi, &lo})
    if (*v < min) *v += range;
}
}  // namespace

void ColorsieveSliderCircular::set_mid(float v) {
  const float range = (float)(maxvalue - minvalue);
  const float m = std::clamp(v, (float)minvalue, (float)maxvalue);
  // An end on the wrong side of the middle shows that the band crosses the seam there. Unfolding
  // it gives the true width: lo 350, mid 5, hi 20 has l = -10 and width 30.
  const float h = midval > hival ? hival + range : hival;
  const float l = midval < loval ? loval - range : loval;
  const float width = h - l;
  loval = m - width / 2;
  hival = loval + width;
  midval = m;
  // Must come after hival is derived from loval, as wrapping loval first would carry the upper end
  // with it.
  wrap_two(hival, loval, (float)minvalue, (float)maxvalue);
  handle_event();
  update();
}

// Widens about a fixed middle and wraps the ends instead of pushing them back. On 0 to 360 with
// mid 100 a full turn stores both ends as 280. Only the middle then tells it from an empty band,
// since 280 to 280 round 100 unfolds to 360 again.
void ColorsieveSliderCircular::set_delta(float d) {
  const float range = (float)(maxvalue - minvalue);
  const float h = hival < midval ? hival + range : hival;
  const float l = midval < loval ? loval - range : loval;
  const float width = std::clamp(h - l + d, (float)minvalue, (float)maxvalue);
  loval = midval - width / 2;
  hival = loval + width;
  wrap_two(hival, loval, (float)minvalue, (float)maxvalue);
  handle_event();
  update();
}

// -- a channel curve ------------------------------------------------------------------------------

ColorsieveSliderChannel::ColorsieveSliderChannel(ColorsieveMain* client, ColorsieveWindow* window,
                                                 int x, int y, int w, int h)
    : ColorsieveSlider(client, window, x, y, w, h, 0, 100) {
  // Sets the piece positions at once, because the pixel conversions rely on them before the first
  // redraw.
  segments();
}

// Splits the width at 20 and 80 percent; the three pieces carry the values -100 to 0, 0 to 100 and
// 100 to 200. With graph_w 164 and h2 14 the borders are 17, 50, 147 and 180. They depend on the
// size, so the drawing and the histogram renew them first.
void ColorsieveSliderChannel::segments() {
  seg_x0 = fraction_to_pixel(0.0f);
  seg_x1 = fraction_to_pixel(0.2f);
  seg_x2 = fraction_to_pixel(0.8f);
  seg_x3 = fraction_to_pixel(1.0f);
  seg_w0 = seg_x1 - seg_x0;
  seg_w1 = seg_x2 - seg_x1;
  seg_w2 = seg_x3 - seg_x2;
}

// The tested widths serve as bin counts and divisors, so none may be 0 or less when the graph is
// built.
bool ColorsieveSliderChannel::pieces_fit() const {
  return graph_h > 0 && graph_w - 6 > 0 && seg_w0 - 1 > 0 && seg_w1 - 4 > 0 && seg_w2 - 1 > 0;
}

// Scales within the piece that holds v, so one pixel stands for more in the narrow outer pieces.
// With borders 50 and 147, v = 50 gives 98.5, which the 0.01 lifts to 99.
float ColorsieveSliderChannel::value_to_pixel(float v) {
  if (v < 0) {
    const float r = std::nearbyint(-100 - v);
    return (float)seg_x0 + (float)seg_w0 * r / -100.0f;
  }
  if (v < 100) return (float)std::nearbyint(seg_x1 + seg_w1 * (double)v / 100 + 0.01);
  return (float)std::nearbyint(seg_x2 + seg_w2 * ((double)v - 100) / 100);
}

// Picks the piece from the pixel and scales inside it. The results may leave -100 to 200 and are
// limited by the setters.
float ColorsieveSliderChannel::pixel_to_value(int p) {
  if (p < seg_x1) return 100.0f * (float)(p - seg_x0) / (float)std::max(seg_w0, 1) - 100;
  if (p < seg_x2) return 100.0f * (float)(p - seg_x1) / (float)std::max(seg_w1, 1);
  return 100.0f * (float)(p - seg_x2) / (float)std::max(seg_w2, 1) + 100;
}

// The gamma handle runs over the middle piece only, with gamma 1 at its centre: 0.2 lies at
// fraction 0.2, 1 at 0.5 and 5 at 0.8. The two branches meet at u = 0.5, and pixel_to_gamma
// reverses them.
float ColorsieveSliderChannel::gamma_to_pixel(float g) {
  const float u = g < 1 ? 1 + (0.2f - g) / 1.6f : 0.5f + (1 - g) / 8;
  return (float)fraction_to_pixel(0.2f + 0.6f * (1 - u));
}

float ColorsieveSliderChannel::pixel_to_gamma(int p) {
  const float f = pixel_to_fraction(p);
  const float u = (0.8f - f) / 0.6f;
  return u > 0.5f ? (1 - u) * 1.6f + 0.2f : (0.5f - u) * 8 + 1;
}

void ColorsieveSliderChannel::trough_color(float, float, float&, float&, float&, float&) {}
void ColorsieveSliderChannel::trough_color(float, float&, float&, float&) {}

int ColorsieveSliderChannel::handle_event() { return 1; }

void ColorsieveSliderChannel::set_lo(float v) {
  // Values of the ends are kept whole. The upper end is a stop here, and the lower one is a stop
  // in set_hi.
  loval = std::nearbyint(std::clamp(std::min(hival, v), -100.0f, 100.0f));
  handle_event();
  update();
}

void ColorsieveSliderChannel::set_hi(float v) {
  hival = std::nearbyint(std::clamp(std::max(loval, v), 0.0f, 200.0f));
  handle_event();
  update();
}

void ColorsieveSliderChannel::set_mid(float v) {
  float shift = v - (loval + hival) / 2;
  // The shift is cut until both ends stay within their own limits. For 0 to 100 sent to 170, the
  // shift of 120 becomes 100 and the band ends at 100 to 200.
  if (hival + shift > 200) shift = 200 - hival;
  if (hival + shift < 0) shift = -hival;
  if (loval + shift > 100) shift = 100 - loval;
  if (loval + shift < -100) shift = -100 - loval;
  const float width = hival - loval;
  loval += std::nearbyint(shift);
  // The upper end is rebuilt from the rounded lower one, so rounding the shift cannot alter the
  // width.
  hival = loval + std::nearbyint(width);
  handle_event();
  update();
}

void ColorsieveSliderChannel::set_range(float r) {
  const float width = std::clamp(r, 0.0f, 200.0f);
  // Half of the change goes to each side: 40 to 60 set to width 40 has c = 10 and becomes 30 to
  // 70.
  float c = (width - (hival - loval)) / 2;
  if (hival + c > 200) c = 200 - hival;
  if (hival + c < 0) c = -hival;
  if (loval - c > 100) c = loval - 100;
  if (loval - c < -100) c = loval + 100;
  loval -= std::nearbyint(c);
  hival = loval + std::nearbyint(width);
  handle_event();
  update();
}

void ColorsieveSliderChannel::set_gamma(float g) {
  // These limits are the ends of the scale in gamma_to_pixel, and they keep gamma away from 0.
  gamma = std::clamp(g, 0.2f, 5.0f);
  handle_event();
  update();
}

namespace {
// A handle's pixel from values a keyframe may hold far off or as no number.
int held_pixel(float p) { return std::isnan(p) ? 0 : (int)std::clamp(p, -1e6f, 1e6f); }
}  // namespace

// Uses the numbers that highlight holds. The middle has no field of its own here and is reckoned
// from the two ends.
int ColorsieveSliderChannel::pixel_of(int handle) {
  switch (handle) {
    case 0: return held_pixel(value_to_pixel(loval));
    case 1: return held_pixel(value_to_pixel((loval + hival) / 2));
    case 2: return held_pixel(value_to_pixel(hival));
    default: return held_pixel(std::nearbyint(gamma_to_pixel(gamma)));
  }
}

void ColorsieveSliderChannel::update() {
  segments();
  clear_box(0, 0, get_w(), get_h());
  draw_trough(0, seg_x1 + 3);
  draw_trough(seg_x1, seg_x2 + 3 - seg_x1);
  draw_trough(seg_x2, get_w() - seg_x2);
  if (pieces_fit()) {
    // Two gaps of three columns are left where the troughs meet, so the frame is six columns
    // narrower than the graph.
    const int columns = graph_w - 6;
    make_graph_frame(columns);
    if (histogram) {
      float r1 = 0, g1 = 0, b1 = 0;
      trough_color(1.0f, r1, g1, b1);
      const int tc = trough_fill();
      const float edge[3] = {std::clamp((r1 * 255 + 3 * red_of(tc)) * 0.25f, 0.0f, 255.0f),
                             std::clamp((g1 * 255 + 3 * green_of(tc)) * 0.25f, 0.0f, 255.0f),
                             std::clamp((b1 * 255 + 3 * blue_of(tc)) * 0.25f, 0.0f, 255.0f)};
      paint_bars(columns, [&](int i, float* bar, float* e) {
        for (int q = 0; q < 3; q++) e[q] = edge[q];
        if (histogram_red) {
          bar[0] = histogram_red[i], bar[1] = histogram_green[i], bar[2] = histogram_blue[i];
          return;
        }
        float value;
        // Turns a column back into a value from -1 to 2, piece by piece. With widths 33, 97 and
        // 33, column 0 gives -1, column 32 gives 0, column 125 gives 1 and column 126 goes on with
        // 1 + 1/32. The borders must match those in update_histogram.
        if (i < seg_w0 - 1) value = (float)i / (float)(seg_w0 - 1) - 1;
        else if (i < seg_w0 + seg_w1 - 4) value = (float)(i - seg_w0 + 1) / (float)(seg_w1 - 4);
        else value = (float)(i - seg_w0 - seg_w1 + 5) / (float)(seg_w2 - 1) + 1;
        float r = 0, g = 0, b = 0;
        trough_color(value, r, g, b);
        bar[0] = std::max(r, 0.0f), bar[1] = std::max(g, 0.0f), bar[2] = std::max(b, 0.0f);
      });
    } else {
      const int base = graph_base();
      for (int y = 0; y < graph_h; y++)
        for (int x = 0; x < columns; x++)
          set_graph_pixel(x, y, (float)red_of(base), (float)green_of(base), (float)blue_of(base));
    }
    // Three pieces, each inside its own trough; the first and last rows
    // one column shorter at the inner ends.
    const int top = t_size() + 3, last = graph_h - 1;
    auto piece = [&](int from, int to, int at, int row, int rows) {
      if (to >= from && rows > 0)
        draw_vframe(graph_frame, at, top + row, to - from + 1, rows, from, row, to - from + 1, rows);
    };
    for (int row : {0, last}) {
      // A graph one row high would otherwise have that row drawn twice.
      if (row == last && last == 0) break;
      piece(0, seg_w0 - 3, seg_x0, row, 1);
      piece(seg_w0, seg_w0 + seg_w1 - 6, seg_x1 + 3, row, 1);
      piece(seg_w0 + seg_w1 - 3, graph_w - 7, seg_x2 + 3, row, 1);
    }
    // The second piece is set three columns further right than its place in the frame, and the
    // third six, which opens the gaps over the seams.
    piece(0, seg_w0 - 2, seg_x0, 1, graph_h - 2);
    piece(seg_w0 - 1, seg_w0 + seg_w1 - 5, seg_x1 + 2, 1, graph_h - 2);
    piece(seg_w0 + seg_w1 - 4, graph_w - 7, seg_x2 + 2, 1, graph_h - 2);
  }
  draw_topslider(pixel_of(3), highlight == 3);
  draw_bottomslider(pixel_of(0), highlight == 0);
  draw_bottomslider(pixel_of(2), highlight == 2);
  draw_midslider(pixel_of(1), highlight == 1);
  flash(1);
  flush();
}

void ColorsieveSliderChannel::render() { ColorsieveSliderChannel::update(); }

void ColorsieveSliderChannel::update_histogram(const float* source, const float* red,
                                               const float* green, const float* blue, int pixels) {
  // The pieces follow the slider's present size, drawn or not.
  segments();
  if (!pieces_fit()) return;
  if (!source || pixels < 2) {
    drop_histogram();
    render();
    return;
  }
  const int columns = graph_w - 6;
  if (!histogram) histogram = new float[columns];
  const bool colours = red && green && blue;
  if (!colours) drop_colours();
  if (colours && !histogram_red) {
    histogram_red = new float[columns];
    histogram_green = new float[columns];
    histogram_blue = new float[columns];
  }
  const float* r = colours ? red : nullptr;
  // First entries of the second and third piece. The pieces hold seg_w0 - 1, seg_w1 - 3 and seg_w2
  // - 1 columns, together exactly graph_w - 6.
  const int second = seg_w0 - 1, third = seg_w0 + seg_w1 - 4;
  // Returns null for a missing array instead of offsetting a null pointer.
  auto part = [&](int at) -> float* { return histogram_red ? histogram_red + at : nullptr; };
  auto part_g = [&](int at) -> float* { return histogram_green ? histogram_green + at : nullptr; };
  auto part_b = [&](int at) -> float* { return histogram_blue ? histogram_blue + at : nullptr; };
  // Each piece takes 512 of the 1536 bins, scaled to its own width. The second runs one column
  // further, up to value 1, and the third begins at its column 1 so that this value is not shown
  // twice.
  resample_histogram(source, r, green, blue, histogram, part(0), part_g(0), part_b(0), 512, 0,
                     seg_w0 - 1, 0, seg_w0 - 1);
  resample_histogram(source, r, green, blue, histogram + second, part(second), part_g(second),
                     part_b(second), 512, 512, seg_w1 - 4, 0, seg_w1 - 3);
  resample_histogram(source, r, green, blue, histogram + third, part(third), part_g(third),
                     part_b(third), 512, 1024, seg_w2 - 1, 1, seg_w2);
  // Once, after all three pieces, as it replaces the counts by heights.
  scale_columns(columns, pixels);
  render();
}

int ColorsieveSliderChannel::button_press_event() {
  int cx;
  if (!press_start(cx)) return 0;
  const int button = get_buttonpress();
  if (button == KT_WHEEL_UP) {
    if (shift_down()) set_range(hival - loval - 2);
    else if (ctrl_down()) set_mid((loval + hival) / 2 + 1);
    else set_gamma((float)((double)gamma - 0.01));
    return 1;
  }
  if (button == KT_WHEEL_DOWN) {
    if (shift_down()) {
      if (loval < hival) set_range(hival - loval + 2);
    } else if (ctrl_down()) {
      set_mid((loval + hival) / 2 - 1);
    } else {
      set_gamma((float)((double)gamma + 0.01));
    }
    return 1;
  }
  if (highlight >= 0 && highlight <= 3) start_drag(cx, pixel_of(highlight));
  return 1;
}

int ColorsieveSliderChannel::cursor_motion_event() {
  const int cx = get_cursor_x(), cy = get_cursor_y();
  if (dragging) {
    const int p = cx - drag_offset;
    switch (highlight) {
      case 0: set_lo(pixel_to_value(p)); break;
      case 1: set_mid(pixel_to_value(p)); break;
      case 2: set_hi(pixel_to_value(p)); break;
      case 3: set_gamma(pixel_to_gamma(p)); break;
      default:
        dragging = 0;
        highlight = -1;
        update();
    }
    return 1;
  }
  if (!is_event_win() || !cursor_inside()) return leave();
  const int g = pixel_of(3), lo = pixel_of(0), mid = pixel_of(1), hi = pixel_of(2);
  int n = -1;
  // The ends are drawn as upright triangles, yet the sideways shapes are tested too: the area left
  // of the lower end takes that end and the area right of the upper one takes the other. With both
  // at the same pixel each can still be pulled outwards.
  if (in_topslider(g, cx, cy)) n = 3;
  else if (in_midslider(mid, cx, cy)) n = 1;
  else if (in_leftslider(lo, cx, cy)) n = 0;
  else if (in_rightslider(hi, cx, cy) || in_bottomslider(hi, cx, cy)) n = 2;
  else if (in_bottomslider(lo, cx, cy)) n = 0;
  else if (in_midslider2(mid, cx)) n = 1;
  else if (in_overslider2(g, cx, cy)) n = 3;
  return hover(n);
}

// -- the fill -----------------------------------------------------------------------------------

ColorsieveSliderFill::ColorsieveSliderFill(ColorsieveMain* client, ColorsieveWindow* window, int x,
                                           int y, int w, int h, float min, float max, float overmax)
    : ColorsieveSlider(client, window, x, y, w, h, min, max), overmax(overmax) {}

// overval has a scale of its own, from 0 to overmax, on the same pixels. An overmax of 0 puts the
// handle at the left end.
int ColorsieveSliderFill::over_to_pixel(float v) {
  return fraction_to_pixel(overmax != 0 ? v / overmax : 0.0f);
}

float ColorsieveSliderFill::pixel_to_over(int p) { return pixel_to_fraction(p) * overmax; }

void ColorsieveSliderFill::trough_color(float, float, float&, float&, float&, float&) {}

int ColorsieveSliderFill::handle_event() { return 1; }

// Keeps lo at or below 0, hi at or above 0, and mid between them. The values held so far decide
// who gives way. A middle dragged past an end takes the end along: -10, 0, 10 with m = 15 becomes
// -10, 15, 15. An end dragged past the middle takes the middle along: lo from -10 to -2 over mid
// -5 gives mid -2.
void ColorsieveSliderFill::set_fill(float l, float m, float h) {
  const float l1 = std::clamp(l, (float)minvalue, 0.0f);
  const float m1 = std::clamp(m, (float)minvalue, (float)maxvalue);
  const float h1 = std::clamp(h, 0.0f, (float)maxvalue);
  const float k = midval < l1 ? l1 : m1;
  const float lo = k >= loval ? l1 : k;
  const float hi = hival >= k ? h1 : k;
  const float mid = hi >= midval ? k : hi;
  loval = lo, midval = mid, hival = hi;
  handle_event();
  update();
}

void ColorsieveSliderFill::set_delta(float d) {
  // Refuses the whole step if either end would leave the range, so the two move equally or not at
  // all.
  if (loval - d < (float)minvalue || hival + d > (float)maxvalue) return;
  loval -= d;
  hival += d;
  if (loval > hival) {
    // Ends that narrowing has carried past each other collapse to one whole value: 0 and 1 with d
    // = -1 cross, and all three become 0.
    loval = midval = hival = std::nearbyint((loval + hival) / 2);
  } else {
    midval = std::clamp(midval, loval, hival);
  }
  handle_event();
  update();
}

void ColorsieveSliderFill::set_over(float v) {
  // Values outside are ignored, not limited: a drag beyond the end leaves the last accepted value.
  if (v < 0 || v > overmax) return;
  overval = v;
  handle_event();
  update();
}

void ColorsieveSliderFill::update() {
  clear_box(0, 0, get_w(), get_h());
  // Two troughs meet at the pixel of value 0, and the graph is cut there to match.
  const int z = ColorsieveSlider::value_to_pixel(0.0f);
  draw_trough(0, z + 3);
  draw_trough(z, get_w() - z);
  if (has_graph()) {
    make_graph_frame(graph_w);
    paint_graph_colours();
    // The columns round 0 are left out: the seam between the troughs shows.
    const int h2 = h2_size(), top = t_size() + 3;
    auto piece = [&](int from, int to, int at, int row, int rows) {
      if (to >= from && rows > 0)
        draw_vframe(graph_frame, at, top + row, to - from + 1, rows, from, row, to - from + 1, rows);
    };
    piece(0, z - h2 - 5, h2 + 3, 1, graph_h - 2);
    // This piece sits one pixel further right than its place in the frame and therefore stops at
    // column graph_w - 2, which lands on the graph's last pixel.
    piece(z - h2 - 2, graph_w - 2, z + 2, 1, graph_h - 2);
    for (int row : {0, graph_h - 1}) {
      if (row == graph_h - 1 && row == 0) break;
      piece(0, z - h2 - 6, h2 + 3, row, 1);
      piece(z - h2 - 1, graph_w - 2, z + 3, row, 1);
    }
  }
  draw_overslider(over_to_pixel(overval), highlight == 3);
  draw_leftslider(value_to_pixel(loval), highlight == 0);
  draw_rightslider(value_to_pixel(hival), highlight == 2);
  draw_bottomslider(value_to_pixel(midval), highlight == 1);
  flash(1);
  flush();
}

void ColorsieveSliderFill::render() { ColorsieveSliderFill::update(); }

int ColorsieveSliderFill::button_press_event() {
  int cx;
  if (!press_start(cx)) return 0;
  const int button = get_buttonpress();
  if (button == KT_WHEEL_UP) {
    if (shift_down()) {
      set_delta(1);
    } else if (ctrl_down()) {
      if (loval - increment > (float)minvalue) set_fill(loval - 1, midval - 1, hival - 1);
    } else {
      set_over(overval - 1);
    }
    return 1;
  }
  if (button == KT_WHEEL_DOWN) {
    if (shift_down()) {
      set_delta(-1);
    } else if (ctrl_down()) {
      if (hival + increment < (float)maxvalue) set_fill(loval + 1, midval + 1, hival + 1);
    } else {
      set_over(overval + 1);
    }
    return 1;
  }
  const float values[3] = {loval, midval, hival};
  if (highlight >= 0 && highlight <= 2) start_drag(cx, value_to_pixel(values[highlight]));
  else if (highlight == 3) start_drag(cx, over_to_pixel(overval));
  return 1;
}

int ColorsieveSliderFill::cursor_motion_event() {
  const int cx = get_cursor_x(), cy = get_cursor_y();
  if (dragging) {
    const int p = cx - drag_offset;
    switch (highlight) {
      // The other two values are passed as they stand; set_fill moves them if the dragged one runs
      // into them.
      case 0: set_fill(pixel_to_value(p), midval, hival); break;
      case 1: set_fill(loval, pixel_to_value(p), hival); break;
      case 2: set_fill(loval, midval, pixel_to_value(p)); break;
      case 3: set_over(pixel_to_over(p)); break;
      default:
        dragging = 0;
        highlight = -1;
        update();
    }
    return 1;
  }
  if (!is_event_win() || !cursor_inside()) return leave();
  const int over = over_to_pixel(overval), lo = value_to_pixel(loval), mid = value_to_pixel(midval),
            hi = value_to_pixel(hival);
  // The middle handle is the upright triangle here and is tested before the ends, so it stays
  // within reach when the three values coincide.
  int n = -1;
  if (in_overslider(over, cx, cy)) n = 3;
  else if (in_bottomslider(mid, cx, cy)) n = 1;
  else if (in_leftslider(lo, cx, cy)) n = 0;
  else if (in_rightslider(hi, cx, cy)) n = 2;
  else if (in_midslider2(mid, cx)) n = 1;
  else if (in_rightslider2(hi, cx)) n = 2;
  else if (in_leftslider2(lo, cx)) n = 0;
  else if (in_overslider2(over, cx, cy)) n = 3;
  return hover(n);
}
