/*
 * Builds the levels window, draws the histogram with its transfer curve, and turns mouse, keyboard
 * and text input into configuration values. Controls write straight into plugin->config, mostly
 * through pointers to its fields, then redraw what depends on the value and call
 * send_configure_change(). plugin->mode picks the channel that the markers and all number boxes
 * but the threshold refer to, so the same widgets serve every channel. Counts arrive in
 * plugin->accum and are only read here. create_objects() has to finish before update() or
 * resize_event() runs, because both use the widgets without testing them. canvas_w and canvas_h
 * are the shared geometry from which drawing and marker positions are worked out.
 */
#include "histogram.h"

#include "language.h"
#include "saturate.h"
#include "theme.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

double x_scale() { return KT_WindowBase::get_resources()->x_scale; }
double y_scale() { return KT_WindowBase::get_resources()->y_scale; }

int margin() { return KT_Theme::get_default()->widget_margin; }

// A number typed into a box; false for text that is no finite number.
bool parse_number(const char* text, float& out) {
  if (!text) return false;
  char* end = nullptr;
  const double v = strtod(text, &end);
  // Text such as "inf" or "nan" parses but fails the first finite test; "1e39" is finite as a
  // double but too large for a float, so the second test refuses it. Characters after a leading
  // number are ignored: "0.5x" gives 0.5.
  if (end == text || !std::isfinite(v) || !std::isfinite((float)v)) return false;
  out = (float)v;
  return true;
}

VFrame** image_set(HistogramMain* plugin, const char* name) {
  return plugin->get_theme()->get_image_set(name);
}

}  // namespace

// -- window ---------------------------------------------------------------------------------

// The size kept in the defaults, held between the window's minimum and a
// largest side, so that no stored size can ask for a window that cannot be
// made.
static int window_side(int stored, int minimum) {
  const int largest = 16384;
  // With a minimum of 440, a stored 0 gives 440 and a stored 100000 gives 16384. The inner max
  // lets the minimum win should display scaling ever push it past 16384.
  return std::max(minimum, std::min(stored, std::max(minimum, largest)));
}

HistogramWindow::HistogramWindow(HistogramMain* plugin)
    : PluginClientWindow(plugin, window_side(plugin->w, kt_xs(440)),
                         window_side(plugin->h, kt_ys(500)), kt_xs(440), kt_ys(500), 1),
      plugin(plugin) {}

HistogramWindow::~HistogramWindow() = default;

// Lays the rows out from top to bottom, with y as the running position: each row adds its own
// height and a margin, so inserting a row moves all that follow. The canvas takes the height left
// over once the rows below it are allowed for.
int HistogramWindow::create_objects() {
  const double xs = x_scale(), ys = y_scale();
  const int m = margin();
  const int W = get_w(), H = get_h();
  int x = m, y = m;

  mode_v = add_subwindow(new HistogramMode(plugin, this, x, y, HISTOGRAM_VALUE, _("Value")));
  x += mode_v->get_w() + m;
  mode_r = add_subwindow(new HistogramMode(plugin, this, x, y, HISTOGRAM_RED, _("Red")));
  x += mode_r->get_w() + m;
  mode_g = add_subwindow(new HistogramMode(plugin, this, x, y, HISTOGRAM_GREEN, _("Green")));
  x += mode_g->get_w() + m;
  mode_b = add_subwindow(new HistogramMode(plugin, this, x, y, HISTOGRAM_BLUE, _("Blue")));

  VFrame** rgb_images = image_set(plugin, "histogram_rgb_toggle");
  // The theme may have no such image set, or an empty first entry; a fixed size then stands in so
  // that the layout can still be worked out.
  const int toggle_w = rgb_images && rgb_images[0] ? rgb_images[0]->get_w() : 24;
  parade_on = add_subwindow(new HistogramParade(plugin, this, W - m - toggle_w, y, 1));
  // Placed from the left edge of parade_on, which therefore has to be created first.
  parade_off = add_subwindow(new HistogramParade(plugin, this, parade_on->get_x() - m - toggle_w, y, 0));
  y += std::max(mode_v->get_h(), parade_on->get_h()) + m;

  title_low = add_subwindow(new KT_Title(m, y, "-10%"));
  // The width of a title is known only once it exists, so it is created at 0 and then moved to end
  // at the right margin. The slider and the Linear title below are placed the same way.
  title_high = add_subwindow(new KT_Title(0, y, "110%"));
  title_high->reposition_window(W - m - title_high->get_w(), y);
  y += title_low->get_h() + m;

  VFrame** carrot_images = image_set(plugin, "histogram_carrot");
  const int mw = carrot_images && carrot_images[0] ? carrot_images[0]->get_w() : 15;
  const int mh = carrot_images && carrot_images[0] ? carrot_images[0]->get_h() : 15;
  // The canvas is inset by half a marker, so a marker centred on either end of it still lies
  // within the window margin. With a 15 pixel marker the inset is 7.
  const int canvas_x = m + mw / 2;
  canvas_w = W - 2 * (m + mw / 2);
  // Reserves 210 scaled pixels for everything under the canvas. The rows below have to fit in that
  // height; a new row needs a larger reserve.
  canvas_h = H - y - kt_ys(210);
  canvas = add_subwindow(new HistogramCanvas(plugin, this, canvas_x, y, canvas_w, canvas_h));
  draw_3d_border(canvas_x - 2, y - 2, canvas_w + 4, canvas_h + 4, 1);
  y += canvas_h;

  // The x of 0 is provisional here and for the output markers: the update() at the end places them
  // from their values.
  carrots[CARROT_LOW_INPUT] = add_subwindow(new HistogramCarrot(plugin, this, CARROT_LOW_INPUT, 0, y));
  carrots[CARROT_GAMMA] = add_subwindow(new HistogramCarrot(plugin, this, CARROT_GAMMA, 0, y));
  carrots[CARROT_HIGH_INPUT] = add_subwindow(new HistogramCarrot(plugin, this, CARROT_HIGH_INPUT, 0, y));
  y += mh + m;

  const int text_w = (int)(80 * xs);
  // Also records the box in texts under its own identifier, which update() and resize_event() rely
  // on to find it.
  auto add_text = [&](int which, int tx, int ty) {
    HistogramText* text = new HistogramText(plugin, this, which, tx, ty);
    text->create_objects();
    texts[which] = text;
    return text;
  };
  add_text(CARROT_LOW_INPUT, m, y);
  add_text(CARROT_GAMMA, W / 2 - text_w / 2, y);
  add_text(CARROT_HIGH_INPUT, W - m - text_w, y);
  y += texts[CARROT_LOW_INPUT]->get_h() + m;

  output = add_subwindow(new HistogramSlider(plugin, this, canvas_x, y, canvas_w, (int)(20 * ys), 0));
  draw_3d_border(canvas_x - 2, y - 2, canvas_w + 4, output->get_h() + 4, 1);
  y += output->get_h();

  carrots[CARROT_LOW_OUTPUT] = add_subwindow(new HistogramCarrot(plugin, this, CARROT_LOW_OUTPUT, 0, y));
  carrots[CARROT_HIGH_OUTPUT] = add_subwindow(new HistogramCarrot(plugin, this, CARROT_HIGH_OUTPUT, 0, y));
  y += mh + m;

  add_text(CARROT_LOW_OUTPUT, m, y);
  log_slider = add_subwindow(new HistogramLogSlider(plugin, 0, y));
  log_slider->reposition_window(W / 2 - log_slider->get_w() / 2, y);
  title_linear = add_subwindow(new KT_Title(0, y, _("Linear")));
  title_linear->reposition_window(log_slider->get_x() - m - title_linear->get_w(), y);
  title_log = add_subwindow(new KT_Title(log_slider->get_x() + log_slider->get_w() + m, y, _("Log")));
  add_text(CARROT_HIGH_OUTPUT, W - m - text_w, y);
  y += std::max(texts[CARROT_LOW_OUTPUT]->get_h(), log_slider->get_h()) + m;

  bar = add_subwindow(new KT_Bar(m, y, W - 2 * m));
  y += bar->get_h() + m;

  automatic = add_subwindow(new HistogramAuto(plugin, m, y));
  title_threshold = add_subwindow(new KT_Title((int)(190 * xs), y, _("Threshold:")));
  add_text(CARROT_THRESHOLD, (int)(305 * xs), y);
  y += std::max(automatic->get_h(), texts[CARROT_THRESHOLD]->get_h()) + m;

  plot = add_subwindow(new HistogramPlot(plugin, m, y));
  sum_frames = add_subwindow(new HistogramSumFrames(plugin, (int)(190 * xs), y));
  y += plot->get_h() + m;

  split = add_subwindow(new HistogramSplit(plugin, m, y));
  reset = add_subwindow(new HistogramReset(plugin, (int)(340 * xs), y + (int)(5 * ys)));

  // Comes after the last widget is made, since with all four flags set it reaches every group of
  // controls. It also gives the markers their first real positions.
  update(1, 1, 1, 1);
  flash_all();
  show_window(1);
  return 0;
}

void HistogramWindow::flash_all() {
  canvas->flash(1);
  output->flash(1);
  flush();
}

// Each flag refreshes one group, so a caller can leave out the group the user is working in. The
// output gradient belongs to the toggles because its colour follows the channel, which changes
// along with the mode buttons.
void HistogramWindow::update(int do_canvas, int do_markers, int do_texts, int do_toggles) {
  HistogramConfig& config = plugin->config;
  if (do_toggles) {
    automatic->update(config.automatic);
    plot->update(config.plot);
    sum_frames->update(config.sum_frames);
    split->update(config.split);
    mode_v->update(plugin->mode == HISTOGRAM_VALUE);
    mode_r->update(plugin->mode == HISTOGRAM_RED);
    mode_g->update(plugin->mode == HISTOGRAM_GREEN);
    mode_b->update(plugin->mode == HISTOGRAM_BLUE);
    parade_on->update(plugin->parade ? 1 : 0);
    parade_off->update(plugin->parade ? 0 : 1);
    log_slider->update(config.log_slider);
    output->update();
  }
  if (do_canvas) update_canvas();
  // This update() only moves a marker to its value; the highlighted state is set separately
  // through KT_Toggle::update().
  if (do_markers)
    for (HistogramCarrot* carrot : carrots) carrot->update();
  if (do_texts)
    for (HistogramText* text : texts) text->update(*text->get_value());
}

void HistogramWindow::update_canvas() {
  canvas->clear_box(0, 0, canvas->get_w(), canvas->get_h());
  if (plugin->parade) {
    // Blue takes the rows lost to integer division: a height of 200 gives bands of 66, 66 and 68.
    // Each band is scaled to its own largest count, so bar heights cannot be compared between
    // channels.
    const int third = canvas_h / 3;
    draw_canvas_mode(HISTOGRAM_RED, 0xff0000, 0, third);
    draw_canvas_mode(HISTOGRAM_GREEN, 0x00ff00, third, third);
    draw_canvas_mode(HISTOGRAM_BLUE, 0x0000ff, 2 * third, canvas_h - 2 * third);
  } else {
    draw_canvas_mode(plugin->mode, 0xafafaf, 0, canvas_h);
  }
  canvas->set_color(0xff0000);
  // The axis runs from -0.1 to 1.1, a span of 1.2, so these lines mark levels 0 and 1. On a canvas
  // 600 wide they stand at 50 and 550. They are drawn last to stay on top of the bars and curves.
  const int x0 = (int)(canvas_w * 0.1 / 1.2), x1 = (int)(canvas_w * 1.1 / 1.2);
  canvas->draw_line(x0, 0, x0, canvas_h);
  canvas->draw_line(x1, 0, x1, canvas_h);
  canvas->flash(1);
}

// Works in two passes, because the bar scale needs the largest count of all columns before the
// first bar can be drawn. column_counts is a member so that its storage is reused from one redraw
// to the next.
void HistogramWindow::draw_canvas_mode(int channel, int color, int y, int height) {
  const int64_t* bins = plugin->accum[channel];
  int64_t max = 0;
  std::vector<int64_t>& columns = column_counts;
  columns.assign(canvas_w > 0 ? canvas_w : 0, 0);
  for (int i = 0; i < canvas_w; i++) {
    // Column i covers the bins from "from" up to but not including "to"; neighbouring columns
    // share no bin and leave none out. The product is formed in 64 bits so that a wide canvas
    // cannot overflow it.
    const int64 from = (int64)i * HISTOGRAM_SLOTS / canvas_w;
    const int64 to = (int64)(i + 1) * HISTOGRAM_SLOTS / canvas_w;
    // On a canvas wider than the number of bins some columns get none: at twice the width, every
    // other one. They are marked -1 to tell them from a real count of 0, which is still painted as
    // a black column.
    int64_t c = from < to ? 0 : -1;
    // A column shows its highest bin rather than the sum, so narrow peaks survive on a small
    // canvas and the scale does not depend on how many bins share a column.
    for (int64 j = from; j < to; j++) c = std::max(c, bins[j]);
    columns[i] = c;
    max = std::max(max, c);
  }
  // Without counts there is nothing to scale by: this branch avoids the division by max and the
  // logarithm of 0. The transfer curve is still drawn afterwards.
  if (canvas_w < 1 || max == 0) {
    canvas->set_color(0x000000);
    canvas->draw_box(0, y, canvas_w, height);
  } else {
    const double g = plugin->config.log_slider;
    const double log_max = log((double)max);
    for (int i = 0; i < canvas_w; i++) {
      const int64_t c = columns[i];
      if (c < 0) continue;  // a column without bins of its own
      // The bar mixes a logarithmic and a linear height by log_slider, 0 being fully linear and 1
      // fully logarithmic. For a count of 10, a largest count of 1000, a height of 300 and a
      // slider at 0.5, the parts are 50 and 1.5, so the bar is 51 pixels. A count of 0 keeps a
      // height of 0 and never reaches the logarithm.
      int t = 0;
      if (c > 0) {
        // With a largest count of 1 the logarithmic scale has no range:
        // the linear scale alone.
        const double bar = max > 1 ? log((double)c) * height * g / log_max +
                                         (double)c * (1 - g) * height / max
                                   : (double)c * height / max;
        t = std::min(height, std::max(0, truncate_to_int(floor(bar))));
      }
      canvas->set_color(0x000000);
      canvas->draw_box(i, y, 1, height - t);
      canvas->set_color(color);
      canvas->draw_box(i, y + height - t, 1, t);
    }
  }
  // The channel's own transfer curve, without the value channel.
  canvas->set_color(0xffffff);
  // Set back to 1 after the loop, as the canvas is shared with the bars, the other parade bands
  // and the level lines.
  canvas->set_line_width(2);
  int prev_y = 0;
  for (int i = 0; i < canvas_w; i++) {
    const float level = (float)((double)((float)i / canvas_w) * 1.2 - 0.1);
    const float v = plugin->calculate_level(level, channel, 0);
    // Pixel rows grow downwards, so an output of 0 lies at the bottom of the band and 1 at its
    // top.
    const int py = y + height - (int)floor(v * height);
    // The first column has no point to its left; it only records where the curve starts.
    if (i > 0) canvas->draw_line(i - 1, prev_y, i, py);
    prev_y = py;
  }
  canvas->set_line_width(1);
}

// Arrow keys nudge the value of the marker last pressed. With no such marker, or on another key,
// the event goes to the context help instead.
int HistogramWindow::keypress_event() {
  if (!active_value) return context_help_check_and_show();
  float step = 0.001f;
  // The midtones marker moves left as gamma grows, so its step is reversed: the right key lowers
  // gamma and the marker still moves right. The address comparison covers every channel's gamma.
  for (int i = 0; i < HISTOGRAM_MODES; i++)
    if (active_value == &plugin->config.gamma[i]) step = -step;
  switch (get_keypress()) {
    case KT_KEY_UP:
    case KT_KEY_RIGHT:
      *active_value += step;
      break;
    case KT_KEY_DOWN:
    case KT_KEY_LEFT:
      *active_value -= step;
      break;
    default:
      return context_help_check_and_show();
  }
  // Applied before the redraw so that the markers and boxes show the value the configuration
  // really holds after the step.
  plugin->config.boundaries();
  update(1, 1, 1, 0);
  plugin->send_configure_change();
  return 1;
}

// Shifts the existing widgets by the change in size instead of laying them out again. get_w() and
// get_h() have to return the old size at this point, or both differences would be 0.
int HistogramWindow::resize_event(int nw, int nh) {
  const int dx = nw - get_w(), dy = nh - get_h();
  const int m = margin();
  auto move = [](KT_WindowBase* widget, int mx, int my) {
    widget->reposition_window(widget->get_x() + mx, widget->get_y() + my);
  };
  move(parade_on, dx, 0);
  move(parade_off, dx, 0);
  move(title_high, dx, 0);
  // Taken before canvas_h changes, since it is compared with child positions that still belong to
  // the old layout.
  const int canvas_bottom = canvas->get_y() + canvas_h;
  canvas_w += dx;
  canvas_h += dy;
  // Only the size given to the widget is held at 0; canvas_w and canvas_h keep the true
  // difference. A height of 20 that shrinks by 30 becomes -10 and returns to 20 when the window
  // grows by 30, so no drift builds up.
  canvas->reposition_window(canvas->get_x(), canvas->get_y(), std::max(canvas_w, 0),
                            std::max(canvas_h, 0));
  draw_3d_border(canvas->get_x() - 2, canvas->get_y() - 2, canvas_w + 4, canvas_h + 4, 1);
  // Everything below the canvas moves down.
  for (KT_WindowBase* child : std::vector<KT_WindowBase*>(get_children())) {
    // The canvas needs its own test: with a height of 0 or less its top is no longer above
    // canvas_bottom. The loop runs over a copy of the child list, so moving widgets cannot disturb
    // it.
    if (child == canvas || child->get_y() < canvas_bottom) continue;
    if (dynamic_cast<KT_TextBox*>(child)) continue;  // moved with its tumble box
    move(child, 0, dy);
  }
  // The loop above changed only y. The widgets from here on also follow the right edge or the
  // centre of the window in x.
  move(texts[CARROT_HIGH_INPUT], dx, 0);
  move(texts[CARROT_HIGH_OUTPUT], dx, 0);
  texts[CARROT_GAMMA]->reposition_window(nw / 2 - texts[CARROT_GAMMA]->get_w() / 2,
                                         texts[CARROT_GAMMA]->get_y());
  // Moved before its two titles, which are placed from its new edges.
  log_slider->reposition_window(nw / 2 - log_slider->get_w() / 2, log_slider->get_y());
  title_linear->reposition_window(log_slider->get_x() - m - title_linear->get_w(),
                                  title_linear->get_y());
  title_log->reposition_window(log_slider->get_x() + log_slider->get_w() + m, title_log->get_y());
  output->reposition_window(output->get_x(), output->get_y(), std::max(output->get_w() + dx, 0),
                            output->get_h());
  draw_3d_border(output->get_x() - 2, output->get_y() - 2, output->get_w() + 4, output->get_h() + 4, 1);
  bar->reposition_window(bar->get_x(), bar->get_y(), std::max(bar->get_w() + dx, 0), bar->get_h());
  // Comes after all the geometry changes, because the markers take their x from the canvas
  // position and canvas_w.
  update(1, 1, 1, 1);
  // Kept on the plug-in, where the constructor reads the size for the next window.
  plugin->w = nw;
  plugin->h = nh;
  flash_all();
  return 1;
}

// -- canvas and gradient bar --------------------------------------------------------------------

HistogramCanvas::HistogramCanvas(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int w,
                                 int h)
    : KT_SubWindow(x, y, w, h, 0x000000), plugin(plugin), gui(gui) {}

HistogramCanvas::~HistogramCanvas() = default;

int HistogramCanvas::button_press_event() {
  if (is_event_win() && cursor_inside() &&
      (!plugin->config.automatic || plugin->mode == HISTOGRAM_VALUE))
    gui->deactivate();
  return 0;
}

void HistogramSlider::update() {
  const int w = get_w(), h = get_h();
  clear_box(0, 0, w, h);
  int r = 255, g = 255, b = 255;
  // The value channel matches no case and keeps all three components, which gives a grey ramp.
  switch (plugin->mode) {
    case HISTOGRAM_RED: g = b = 0; break;
    case HISTOGRAM_GREEN: r = b = 0; break;
    case HISTOGRAM_BLUE: r = g = 0; break;
  }
  for (int i = 0; i < w; i++) {
    // A width of 510 gives 127 at pixel 255. A width of 0 skips the loop, so the division is never
    // reached.
    const int e = (int)((int64)i * 255 / w);
    // Each component is either 255 or 0, so it becomes e or stays 0 before being packed as
    // 0xRRGGBB.
    set_color(((r * e / 255) << 16) | ((g * e / 255) << 8) | (b * e / 255));
    draw_line(i, 0, i, h);
  }
  flash(1);
}

// -- markers ---------------------------------------------------------------------------------------

HistogramCarrot::HistogramCarrot(HistogramMain* plugin, HistogramWindow* gui, int which, int x, int y)
    : KT_Toggle(x, y, plugin->get_theme()->get_image_set("histogram_carrot"), 0),
      plugin(plugin), gui(gui), which(which) {}

HistogramCarrot::~HistogramCarrot() = default;

// Returns the address inside the configuration, so writing through it edits the setting directly.
// The channel is looked up at each call; a pointer kept across a change of mode still refers to
// the old channel.
float* HistogramCarrot::get_value() {
  HistogramConfig& c = plugin->config;
  const int m = plugin->mode;
  switch (which) {
    case CARROT_LOW_INPUT: return &c.low_input[m];
    case CARROT_GAMMA: return &c.gamma[m];
    case CARROT_HIGH_INPUT: return &c.high_input[m];
    case CARROT_LOW_OUTPUT: return &c.low_output[m];
    default: return &c.high_output[m];
  }
}

void HistogramCarrot::update() {
  const int x0 = gui->canvas->get_x();
  const int cw = gui->canvas_w;
  const int mw = get_w();
  const double range = HISTOGRAM_MAX_INPUT - HISTOGRAM_MIN_INPUT;
  int nx;
  if (which == CARROT_GAMMA) {
    const HistogramConfig& c = plugin->config;
    const int m = plugin->mode;
    const float lo = c.low_input[m];
    const float half = (c.high_input[m] - lo) / 2;
    // Gamma sits on a logarithmic scale between the two input markers. With inputs 0 and 1, gamma
    // 1 stands at 0.5, gamma 10 at 0 and gamma 0.1 at 1. cursor_motion_event() holds the inverse
    // of this formula, so the two have to change together.
    const double at = cw * (lo + half + log10(1.0 / c.gamma[m]) * half + 0.1) / range;
    // The sum is formed in 64 bits and then held to the int range, so adding the canvas offset to
    // an extreme position cannot overflow.
    nx = (int)std::min<int64>(INT32_MAX, std::max<int64>(INT32_MIN,
                                  (int64)x0 + truncate_to_int(floor(at)) - mw / 2));
  } else {
    // Half the marker width is taken off because a widget is placed by its left edge, while the
    // value belongs under its centre.
    const double at = (*get_value() + 0.1) * cw / range + x0 - mw / 2;
    nx = truncate_to_int(at);
  }
  reposition_window(nx, get_y());
}

int HistogramCarrot::button_press_event() {
  if (get_buttonpress() != 1 || !cursor_inside()) return 0;
  gui->deactivate();
  // The call is qualified because the update() of this class, which takes no argument, hides the
  // one of KT_Toggle. Just the pressed marker ends up highlighted.
  for (HistogramCarrot* carrot : gui->carrots) carrot->KT_Toggle::update(carrot == this ? 1 : 0);
  // From here on the arrow keys act on this value.
  gui->active_value = get_value();
  start_x = get_x();
  start_cursor_x = get_window_cursor_x();
  start_cursor_y = get_window_cursor_y();
  dragging = 1;
  return 1;
}

int HistogramCarrot::cursor_motion_event() {
  if (!dragging) return 0;
  // Moves by the distance from the press point, so the marker does not jump to centre itself under
  // the pointer.
  const int new_x = get_window_cursor_x() + start_x - start_cursor_x;
  if (which == CARROT_GAMMA) {
    const int e = gui->carrots[CARROT_LOW_INPUT]->get_x();
    const int f = gui->carrots[CARROT_HIGH_INPUT]->get_x();
    // Both edges and new_x are left edges of equally wide markers, so the half widths cancel out.
    // Crossed input markers make this negative, and gamma is then left alone as well.
    const float half = (float)(f - e) / 2;
    // Markers under a pixel apart give no scale for gamma: it stays.
    if (half >= 0.5f) {
      // With the input markers at 100 and 300, half is 100; a marker dragged to 250 lies 0.5 right
      // of the middle, so gamma is 10 to the power -0.5, about 0.316. The limits 0.1 and 10 match
      // the two input markers.
      const double gamma = 1.0 / pow(10.0, (new_x - (e + half)) / half);
      *get_value() = (float)std::min(10.0, std::max(0.1, gamma));
    }
    reposition_window(new_x, get_y());
  } else {
    const int mw = get_w();
    // lo and hi are the left edges at which the marker's centre meets the ends of the canvas. On a
    // canvas 600 wide, a marker 350 pixels past lo gives 350 * 1.2 / 600 - 0.1 = 0.6.
    const int lo = gui->canvas->get_x() - mw / 2;
    const int hi = gui->canvas->get_x() + gui->canvas_w - mw / 2;
    const int x = std::min(hi, std::max(lo, new_x));
    if (hi > lo) *get_value() = (float)((double)(x - lo) * 1.2 / (hi - lo) - 0.1);
    reposition_window(x, get_y());
  }
  gui->flush();
  // Only the input markers make the others move, because the midtones marker is placed between
  // them.
  gui->update(1, which == CARROT_LOW_INPUT || which == CARROT_HIGH_INPUT, 1, 0);
  plugin->send_configure_change();
  return 1;
}

int HistogramCarrot::button_release_event() {
  KT_Toggle::button_release_event();
  // active_value is left as it is, so the arrow keys can fine-tune the marker after the drag.
  dragging = 0;
  return 1;
}

// -- text boxes ------------------------------------------------------------------------------------

namespace {

// Wider than the 0.1 to 10 that dragging the midtones marker can set.
float text_min(int which) { return which == CARROT_GAMMA ? 0.01f : -0.1f; }
float text_max(int which) { return which == CARROT_GAMMA ? 100.0f : 1.1f; }

// A free function, because the HistogramText constructor needs the value for its base class before
// the object itself exists. The threshold is the one value here without a channel.
float* text_value(HistogramMain* plugin, int which) {
  HistogramConfig& c = plugin->config;
  const int m = plugin->mode;
  switch (which) {
    case CARROT_LOW_INPUT: return &c.low_input[m];
    case CARROT_GAMMA: return &c.gamma[m];
    case CARROT_HIGH_INPUT: return &c.high_input[m];
    case CARROT_LOW_OUTPUT: return &c.low_output[m];
    case CARROT_HIGH_OUTPUT: return &c.high_output[m];
    default: return &c.threshold;
  }
}

}  // namespace

HistogramText::HistogramText(HistogramMain* plugin, HistogramWindow* gui, int which, int x, int y)
    : KT_TumbleTextBox(gui, *text_value(plugin, which), text_min(which), text_max(which), x, y,
                       (int)(80 * x_scale()), 3),
      plugin(plugin), gui(gui), which(which) {
  // The same step as the arrow keys use in keypress_event().
  set_increment(0.001f);
}

HistogramText::~HistogramText() = default;

float* HistogramText::get_value() { return text_value(plugin, which); }

int HistogramText::handle_event() {
  float v;
  // Text that is no finite number is ignored; a number is kept as typed
  // until the next keyframe read holds it to its range.
  if (!parse_number(get_text(), v)) return 1;
  *get_value() = v;
  // The text boxes are left out so that the text is not rewritten while the user is typing.
  gui->update(1, 1, 0, 0);
  plugin->send_configure_change();
  return 1;
}

// -- switches and buttons ------------------------------------------------------------------------

HistogramMode::HistogramMode(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int value,
                             const char* text)
    : KT_Radial(x, y, plugin->mode == value, text), plugin(plugin), gui(gui), value(value) {}

HistogramMode::~HistogramMode() = default;

int HistogramMode::handle_event() {
  plugin->mode = value;
  // The pointer still refers to a field of the channel just left; kept, it would let the arrow
  // keys change a channel that is no longer on view.
  gui->active_value = nullptr;
  for (HistogramCarrot* carrot : gui->carrots) carrot->KT_Toggle::update(0);
  gui->update(1, 1, 1, 1);
  return 1;
}

HistogramParade::HistogramParade(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int value)
    : KT_Toggle(x, y,
                plugin->get_theme()->get_image_set(value ? "histogram_rgb_toggle" : "histogram_toggle"),
                value ? plugin->parade != 0 : plugin->parade == 0),
      plugin(plugin), gui(gui), value(value) {
  set_tooltip(value ? _("RGB Parade on") : _("RGB Parade off"));
}

HistogramParade::~HistogramParade() = default;

int HistogramParade::handle_event() {
  // Pressing the button that is already on keeps it on. The update of the toggles below then sets
  // the other one off, so the two act as a pair.
  update(1);
  plugin->parade = value;
  gui->update(1, 0, 0, 1);
  return 1;
}

HistogramLogSlider::HistogramLogSlider(HistogramMain* plugin, int x, int y)
    : KT_FSlider(x, y, 0, (int)(100 * x_scale()), (int)(100 * x_scale()), 0, 1,
                 plugin->config.log_slider),
      plugin(plugin) {
  set_precision(0.001f);
}

HistogramLogSlider::~HistogramLogSlider() = default;

int HistogramLogSlider::handle_event() {
  plugin->config.log_slider = get_value();
  plugin->send_configure_change();
  return 1;
}

// Holds the address of a configuration field, so one handler serves all the switches; the derived
// classes supply only the field and the label. The configuration has to outlive the widget.
HistogramSwitch::HistogramSwitch(HistogramMain* plugin, int x, int y, int* field, const char* text)
    : KT_CheckBox(x, y, *field, text), plugin(plugin), field(field) {}

HistogramSwitch::~HistogramSwitch() = default;

int HistogramSwitch::handle_event() {
  *field = get_value();
  plugin->send_configure_change();
  return 1;
}

HistogramAuto::HistogramAuto(HistogramMain* plugin, int x, int y)
    : HistogramSwitch(plugin, x, y, &plugin->config.automatic, _("Automatic")) {}
HistogramPlot::HistogramPlot(HistogramMain* plugin, int x, int y)
    : HistogramSwitch(plugin, x, y, &plugin->config.plot, _("Plot histogram")) {}
HistogramSumFrames::HistogramSumFrames(HistogramMain* plugin, int x, int y)
    : HistogramSwitch(plugin, x, y, &plugin->config.sum_frames, _("Sum frames")) {}
HistogramSplit::HistogramSplit(HistogramMain* plugin, int x, int y)
    : HistogramSwitch(plugin, x, y, &plugin->config.split, _("Split output")) {}

int HistogramReset::handle_event() {
  plugin->config.reset(0);
  HistogramWindow* gui = plugin->get_window();
  // All groups are refreshed since the reset may touch values shown in any of them. Without a
  // window the reset is still sent on.
  if (gui) gui->update(1, 1, 1, 1);
  plugin->send_configure_change();
  return 1;
}
