/*
 * Builds the tone curve's settings window and turns mouse, keyboard and typed input into changes
 * of plugin->config. Handlers that edit a curve write to the config, let boundaries() settle the
 * points, redraw the widgets affected and finish with send_configure_change(). The widgets share
 * plugin->mode, the shown channel, and plugin->current_point, an index into that channel's point
 * list with -1 for no selection. On the canvas a press selects or inserts a point and sets
 * plugin->drag_operation, motion edits what is held, and release ends the drag. The canvas paints
 * from tables the window tabulates for itself.
 */
#include "histogram.h"

#include "carets.h"
#include "language.h"
#include "saturate.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const int CANVAS_BG = 0x333333;      // (51, 51, 51)
const int CANVAS_BAR = 0x848484;     // (132, 132, 132)
const int KEY_DELETE_A = 262, KEY_DELETE_B = 284;

// A number typed into a box; false for text that is no finite number.
bool parse_number(const char* text, float& out) {
  // out is written only on success, so callers may leave it uninitialised. Parsing stops at the
  // first character that doesn't belong to the number: "0.5abc" gives 0.5, while "abc" leaves end
  // at text and fails. The second finite test is for the narrowing: 1e300 is a finite double but
  // not a finite float.
  if (!text) return false;
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (end == text || !std::isfinite(v) || !std::isfinite((float)v)) return false;
  out = (float)v;
  return true;
}

// The shown channel's point at current_point, null when there is none.
HistogramPoint* selected_point(HistogramMain* plugin) {
  // The point is looked up afresh from its index on each call, so no pointer to a deleted point is
  // kept between events. The index means something only together with plugin->mode, which picks
  // the list.
  if (plugin->current_point < 0) return nullptr;
  return plugin->config.points[plugin->mode].get_item(plugin->current_point);
}

// The marker pictures, decoded once.
VFramePng* caret_image(int which) {
  // Function-local statics: the first call builds all three, whichever is asked for, and windows
  // opened later share them. Callers must not delete the pointers they get.
  static VFramePng max_image(caret_max_png, 0.0, "caret_max");
  static VFramePng mid_image(caret_mid_png, 0.0, "caret_mid");
  static VFramePng min_image(caret_min_png, 0.0, "caret_min");
  return which == 0 ? &max_image : (which == 1 ? &mid_image : &min_image);
}

// A marker centred on x with its top at y.
void draw_caret(KT_SubWindow* area, KT_Pixmap* caret, int x, int y) {
  if (caret) area->draw_pixmap(caret, x - caret->get_w() / 2, y);
}

}  // namespace

// -- widgets ------------------------------------------------------------------------------

HistogramMode::HistogramMode(HistogramMain* plugin, int x, int y, int value, const char* text)
    : KT_Radial(x, y, plugin->mode == value, text), plugin(plugin), value(value) {}

// The mode is set first because the refresh calls below read it to choose the channel. The
// selection is dropped since its index belongs to the list of the channel being left. Nothing in
// the config changes, so no configure change is sent.
int HistogramMode::handle_event() {
  HistogramWindow* gui = plugin->get_window();
  plugin->mode = value;
  plugin->current_point = -1;
  if (gui) {
    gui->update_mode();
    gui->update_canvas();
    gui->update_input();
    gui->update_output();
    gui->output->update();
  }
  return 1;
}

HistogramAuto::HistogramAuto(HistogramMain* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.automatic, _("Automatic")), plugin(plugin) {}

int HistogramAuto::handle_event() {
  plugin->config.automatic = get_value();
  plugin->send_configure_change();
  return 1;
}

HistogramSplit::HistogramSplit(HistogramMain* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.split, _("Split picture")), plugin(plugin) {}

int HistogramSplit::handle_event() {
  plugin->config.split = get_value();
  plugin->send_configure_change();
  return 1;
}

HistogramClear::HistogramClear(HistogramMain* plugin, int x, int y)
    : KT_GenericButton(x, y, _("Clear")), plugin(plugin) {}

// Clears the shown channel only; the other channels keep their points and output ranges. The
// canvas needs its own call, because update() redraws it only when the interpolation mode differs
// from the one the menu shows.
int HistogramClear::handle_event() {
  const int mode = plugin->mode;
  plugin->config.points[mode].clear();
  plugin->config.output_min[mode] = 0;
  plugin->config.output_max[mode] = 1;
  plugin->current_point = -1;
  if (HistogramWindow* gui = plugin->get_window()) {
    gui->update(1);
    gui->update_canvas();
  }
  plugin->send_configure_change();
  return 1;
}

int HistogramReset::handle_event() {
  plugin->config.reset(1);
  // The index refers to the points as they were before the reset, so it must go before the widgets
  // look up the selected point.
  plugin->current_point = -1;
  if (HistogramWindow* gui = plugin->get_window()) {
    gui->update(1);
    gui->update_canvas();
  }
  plugin->send_configure_change();
  return 1;
}

HistogramSmoothMode::HistogramSmoothMode(HistogramMain* plugin, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(180), to_text(plugin->config.smoothMode)), plugin(plugin) {}

int HistogramSmoothMode::create_objects() {
  add_item(new KT_MenuItem(to_text(HISTOGRAM_LINEAR)));
  add_item(new KT_MenuItem(to_text(HISTOGRAM_POLYNOMINAL)));
  add_item(new KT_MenuItem(to_text(HISTOGRAM_BEZIER)));
  return 0;
}

// Gives the translated label, which is both what the menu shows and what from_text() compares
// with. A mode outside the three gives "None".
const char* HistogramSmoothMode::to_text(int mode) {
  switch (mode) {
    case HISTOGRAM_LINEAR: return _("Linear");
    case HISTOGRAM_POLYNOMINAL: return _("Polynominal");
    case HISTOGRAM_BEZIER: return _("Bezier");
  }
  return _("None");
}

// Goes by the translated text, so menu items must be made with to_text(), as create_objects()
// does. If a translation gave two modes the same label, the earlier in this list would win; text
// that matches none becomes linear. text must not be null.
int HistogramSmoothMode::from_text(const char* text) {
  for (int mode : {HISTOGRAM_LINEAR, HISTOGRAM_POLYNOMINAL, HISTOGRAM_BEZIER})
    if (!strcmp(text, to_text(mode))) return mode;
  return HISTOGRAM_LINEAR;
}

int HistogramSmoothMode::get_mode() { return from_text(get_text()); }

// Returns 1 only when the shown mode really changed; HistogramWindow::update() takes that as its
// cue to redraw the canvas.
int HistogramSmoothMode::set_mode(int mode) {
  const char* text = to_text(mode);
  if (!strcmp(text, get_text())) return 0;
  set_text(text);
  return 1;
}

int HistogramSmoothMode::handle_event() {
  plugin->config.smoothMode = get_mode();
  if (HistogramWindow* gui = plugin->get_window()) gui->update_canvas();
  plugin->send_configure_change();
  return 1;
}

HistogramInputText::HistogramInputText(HistogramMain* plugin, HistogramWindow* gui, int x, int y,
                                       int do_x)
    : KT_TumbleTextBox(gui, 0.0f, (float)HISTOGRAM_MIN_INPUT, (float)HISTOGRAM_MAX_INPUT, x, y,
                       kt_xs(60), 3),
      plugin(plugin), gui(gui), do_x(do_x) {
  // The same step as the smallest gap that handle_event() leaves between two neighbouring points.
  set_increment(0.001f);
}

// Edits the selected point; do_x chooses its input level (x) or its output level (y). With no
// selection, or with text that is no number, such as a lone "-" while typing, the curve stays as
// it is.
int HistogramInputText::handle_event() {
  HistogramPoint* point = selected_point(plugin);
  float value;
  if (!point || !parse_number(get_text(), value)) return 1;
  if (do_x) {
    // The curve needs its points in order: a typed input level stays between
    // the neighbours' (0 and 1 at the ends), as a drag on the canvas keeps it.
    const float lo = point->previous ? point->previous->x + 0.001f : 0.0f;
    // With neighbours at 0.2 and 0.5 the level is held within 0.201 to 0.499, so typing 0.7 puts
    // the point at 0.499.
    const float hi = point->next ? point->next->x - 0.001f : 1.0f;
    // Neighbours less than about 0.002 apart leave no room: at 0.4 and 0.401, lo is 0.401 and hi
    // 0.4. The point then keeps its x.
    if (lo <= hi) point->x = std::min(std::max(value, lo), hi);
  } else {
    point->y = value;
  }
  plugin->config.boundaries();
  gui->update_canvas();
  gui->output->update();
  plugin->send_configure_change();
  return 1;
}

// Shows 0 when no point is selected.
void HistogramInputText::update() {
  HistogramPoint* point = selected_point(plugin);
  KT_TumbleTextBox::update(point ? (do_x ? point->x : point->y) : 0.0f);
}

// output points straight at the number being edited, inside plugin->config, so that number must
// outlive the box or be replaced through update(). The same class serves the output minimum, the
// output maximum and the threshold.
HistogramOutputText::HistogramOutputText(HistogramMain* plugin, HistogramWindow* gui, int x, int y,
                                         float* output)
    : KT_TumbleTextBox(gui, output ? *output : 0.0f, (float)HISTOGRAM_MIN_INPUT,
                       (float)HISTOGRAM_MAX_INPUT, x, y, kt_xs(60), 3),
      plugin(plugin), gui(gui), output(output) {
  set_increment(0.001f);
}

int HistogramOutputText::handle_event() {
  float value;
  if (output && parse_number(get_text(), value)) {
    *output = value;
    // The slider draws its markers from the output levels, so it has to follow what was typed.
    gui->output->update();
    plugin->send_configure_change();
  }
  return 1;
}

// Binds the box to another number as well as showing it. The output levels are stored per channel:
// without the new binding, text typed after a channel change would go to the channel shown before.
void HistogramOutputText::update(float* output) {
  this->output = output;
  if (output) KT_TumbleTextBox::update(*output);
}

// -- window -------------------------------------------------------------------------------

HistogramWindow::HistogramWindow(HistogramMain* plugin)
    : PluginClientWindow(plugin, kt_xs(480), kt_ys(480), kt_xs(480), kt_ys(480), 0),
      plugin(plugin) {}

// The marker pixmaps are created with new and never handed to add_subwindow(), so the window frees
// them itself.
HistogramWindow::~HistogramWindow() {
  delete max_picon;
  delete mid_picon;
  delete min_picon;
}

// Lays the widgets out from top to bottom, with y as the running row. The order matters: the
// markers must exist before the slider first draws them, canvas_w and canvas_h before the canvas
// is made and painted, and every widget before the closing update(1), which touches nearly all of
// them.
int HistogramWindow::create_objects() {
  const int m_x = kt_xs(10), m_y = kt_ys(10), row = kt_ys(30);
  const int W = get_w(), H = get_h();
  max_picon = new KT_Pixmap(this, caret_image(0), 1);
  mid_picon = new KT_Pixmap(this, caret_image(1), 1);
  min_picon = new KT_Pixmap(this, caret_image(2), 1);
  int y = m_y;
  mode_v = add_subwindow(new HistogramMode(plugin, kt_xs(10), y, HISTOGRAM_VALUE, _("Value")));
  mode_r = add_subwindow(new HistogramMode(plugin, kt_xs(90), y, HISTOGRAM_RED, _("Red")));
  mode_g = add_subwindow(new HistogramMode(plugin, kt_xs(170), y, HISTOGRAM_GREEN, _("Green")));
  mode_b = add_subwindow(new HistogramMode(plugin, kt_xs(250), y, HISTOGRAM_BLUE, _("Blue")));
  clear = add_subwindow(new HistogramClear(plugin, 0, y));
  // Aligned to the right edge, which needs the button's width; that is known only once the button
  // exists, hence the provisional x of 0.
  clear->reposition_window(W - clear->get_w() - kt_xs(15), y);

  y += row;
  int x = m_x;
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Input X:")));
  // Titles are translated, so their width varies; each box is placed from the measured width of
  // the title before it.
  x += title->get_w() + kt_xs(10);
  input_x = new HistogramInputText(plugin, this, x, y, 1);
  input_x->create_objects();
  x += input_x->get_w() + kt_xs(10);
  title = add_subwindow(new KT_Title(x, y, _("Input Y:")));
  x += title->get_w() + kt_xs(10);
  input_y = new HistogramInputText(plugin, this, x, y, 0);
  input_y->create_objects();

  y += row;
  canvas_w = W - kt_xs(20);
  canvas_h = H - y - row - kt_ys(170);
  title1_x = m_x;
  // Labels follow the canvas scale, which starts at -10%. With a canvas 460 wide and a range of
  // 1.2, level 0 lies at 0.1 * 460 / 1.2 = 38 pixels from its left edge and level 1 at 421. The
  // two right-hand labels are shifted left by their text width so that they end near their marks.
  title2_x = m_x + (int)(0.1 * canvas_w / HISTOGRAM_RANGE);
  title3_x = m_x + (int)(1.1 * canvas_w / HISTOGRAM_RANGE) - get_text_width(MEDIUMFONT, "100");
  title4_x = m_x + canvas_w - get_text_width(MEDIUMFONT, "110");
  canvas = add_subwindow(new HistogramCanvas(plugin, this, m_x, y, canvas_w, canvas_h));
  // Possible this early because painting the canvas uses only the canvas itself, its size and the
  // plugin's data, none of the widgets created below.
  update_canvas();

  y += canvas_h + kt_ys(1);
  add_subwindow(new KT_Title(title1_x, y, "-10%"));
  add_subwindow(new KT_Title(title2_x, y, "0%"));
  add_subwindow(new KT_Title(title3_x, y, "100%"));
  add_subwindow(new KT_Title(title4_x, y, "110%"));

  y += kt_ys(20);
  x = m_x;
  title = add_subwindow(new KT_Title(x, y, _("Output min:")));
  x += title->get_w() + kt_xs(10);
  output_min = new HistogramOutputText(plugin, this, x, y, &plugin->config.output_min[plugin->mode]);
  output_min->create_objects();
  x += output_min->get_w() + kt_xs(10);
  title = add_subwindow(new KT_Title(x, y, _("Output Max:")));
  x += title->get_w() + kt_xs(10);
  output_max = new HistogramOutputText(plugin, this, x, y, &plugin->config.output_max[plugin->mode]);
  output_max->create_objects();

  y += row;
  output = add_subwindow(new HistogramSlider(plugin, this, m_x, y, W - kt_xs(20), row, 1));
  output->update();

  y += kt_ys(40);
  automatic = add_subwindow(new HistogramAuto(plugin, m_x, y));
  add_subwindow(new HistogramReset(plugin, kt_xs(130), y));
  add_subwindow(new KT_Title(kt_xs(230), y, _("Threshold:")));
  threshold = new HistogramOutputText(plugin, this, kt_xs(330), y, &plugin->config.threshold);
  threshold->create_objects();

  const int split_y = y + kt_ys(40);
  split = add_subwindow(new HistogramSplit(plugin, m_x, split_y));

  y += kt_ys(46);
  add_subwindow(new KT_Title(kt_xs(160), y, _("Interpolation:")));
  smoothModeChoser = add_subwindow(new HistogramSmoothMode(plugin, kt_xs(280), y));
  smoothModeChoser->create_objects();

  update(1);
  show_window(1);
  return 0;
}

// Brings the widgets in line with the config. With do_input 0 the boxes of the selected point keep
// their text. The canvas is redrawn only if the interpolation mode changed, so a caller that
// altered points must call update_canvas() too.
void HistogramWindow::update(int do_input) {
  automatic->update(plugin->config.automatic);
  threshold->update(&plugin->config.threshold);
  update_mode();
  split->update(plugin->config.split);
  if (do_input) update_input();
  update_output();
  if (smoothModeChoser->set_mode(plugin->config.smoothMode)) update_canvas();
}

// Sets the four channel buttons from one value, so that at most one is on, and binds the two
// output boxes to the shown channel's levels.
void HistogramWindow::update_mode() {
  const int mode = plugin->mode;
  mode_v->update(mode == HISTOGRAM_VALUE);
  mode_r->update(mode == HISTOGRAM_RED);
  mode_g->update(mode == HISTOGRAM_GREEN);
  mode_b->update(mode == HISTOGRAM_BLUE);
  output_min->update(&plugin->config.output_min[mode]);
  output_max->update(&plugin->config.output_max[mode]);
}

void HistogramWindow::update_input() {
  input_x->update();
  input_y->update();
}

void HistogramWindow::update_output() {
  output->update();
  output_min->update(&plugin->config.output_min[plugin->mode]);
  output_max->update(&plugin->config.output_max[plugin->mode]);
}

// Returns 1 if there was a selection to drop. Nothing here unlinks the point, so the list depends
// on the point's destructor to do it. Redrawing and sending the change are left to the caller.
int HistogramWindow::delete_current_point() {
  if (plugin->current_point < 0) return 0;
  if (HistogramPoint* point = selected_point(plugin)) delete point;
  plugin->current_point = -1;
  return 1;
}

int HistogramWindow::keypress_event() {
  const int key = get_keypress();
  // With no point selected, the delete keys fall through to the context help check like any other
  // key.
  if ((key == KEY_DELETE_A || key == KEY_DELETE_B) && delete_current_point()) {
    update_input();
    update_canvas();
    plugin->send_configure_change();
    return 1;
  }
  return context_help_check_and_show();
}

// Repaints the whole canvas: background, bars, then curve and points on top. accum may be null, in
// which case only the overlay is drawn.
void HistogramWindow::update_canvas() {
  const int* accum = plugin->accum[plugin->mode];
  const int bins = plugin->get_bins();
  int max = 0;
  if (accum)
    for (int i = 0; i < bins; i++) max = std::max(max, accum[i]);
  canvas->set_bg_color(CANVAS_BG);
  canvas->clear_box(0, 0, canvas_w, canvas_h);
  // A histogram whose bins hold at most one pixel each has no range on the
  // logarithmic scale: it shows no bars.
  if (accum && max > 1) {
    const double log_max = log((double)max);
    for (int i = 1; i < canvas_w; i++) {
      // Each column covers the bins from first up to but not including end, and the next column
      // starts at that end, so no bin is counted twice. With 1000 bins on 460 columns, column 1
      // takes bins 0 and 1, column 2 bins 2 and 3. With fewer bins than columns some spans are
      // empty and draw nothing. The product is formed in 64 bits so that it can't overflow an int.
      const int first = (int)((int64)(i - 1) * bins / canvas_w);
      const int end = (int)((int64)i * bins / canvas_w);
      int c = 0;
      // The tallest bin stands for the column, not the sum, so c never exceeds max and the bar
      // never exceeds the canvas height.
      for (int j = first; j < end; j++) c = std::max(c, accum[j]);
      if (c <= 0) continue;
      // Logarithmic height: with a maximum of 10000, a count of 100 reaches about half the canvas,
      // and a count of 1 has height 0.
      const int bar = (int)(canvas_h * log((double)c) / log_max);
      canvas->set_color(CANVAS_BAR);
      canvas->draw_line(i, canvas_h - bar, i, canvas_h);
    }
  }
  draw_canvas_overlay();
  canvas->flash();
}

// Draws on top of what is there without clearing or flashing; update_canvas() does both around it.
void HistogramWindow::draw_canvas_overlay() {
  const int mode = plugin->mode;
  // The window tabulates the shown curve into tables of its own: processing
  // keeps reading the ones it built.
  const int bins = plugin->get_bins();
  // The tables are sized by the number of bins, so they are released when that number changes and
  // tabulated anew below.
  if (drawn_bins != bins) {
    drawn.release();
    drawn_bins = bins;
  }
  plugin->tabulate_curve(drawn, mode, 0, 0);
  // Fetched only after tabulate_curve(), which fills the tables and follows a possible release.
  const float* table = drawn.smoothed[mode];

  canvas->set_color(0xffff00);
  int y1 = 0;
  for (int i = 0; i < canvas_w; i++) {
    const float input = (float)i / canvas_w * (float)HISTOGRAM_RANGE + (float)HISTOGRAM_MIN_INPUT;
    const float output = HistogramMain::calculate_smooth(table, bins, input);
    // Canvas y grows downwards: an output of 0 lies at the bottom, 1 at the top edge, and anything
    // above 1 gets a negative y outside the canvas.
    const int y2 = canvas_h - truncate_to_int(canvas_h * output);
    if (i > 0) canvas->draw_line(i - 1, y1, i, y2);
    y1 = y2;
  }

  int number = 0, last_x = 0, last_y = 0;
  for (HistogramPoint* p = plugin->config.points[mode].first; p; p = p->next, number++) {
    // The same mapping as CanvasScale::x_of() and y_of(), which the mouse code uses; change both
    // together, or clicks will miss what is drawn. On a 460 by 210 canvas with a range of 1.2, the
    // point (0.25, 0.25) lands at pixel (134, 157).
    const int px = truncate_to_int((p->x + 0.1) * canvas_w / HISTOGRAM_RANGE);
    const int py = truncate_to_int(canvas_h - p->y * canvas_h);
    // Set again for each point, since drawing the handles leaves the colour white.
    canvas->set_color(0x00ff00);
    if (number == plugin->current_point) canvas->draw_box(px - 5, py - 5, 10, 10);
    else canvas->draw_rectangle(px - 5, py - 5, 10, 10);
    if (number > 0) canvas->draw_line(last_x, last_y, px, py);
    if (plugin->config.smoothMode > 0) {
      // The handles lie on the tangent through the point, at xoffset_left and xoffset_right along
      // x. A point at (0.5, 0.5) with gradient 2 and a right offset of 0.1 has its right handle at
      // (0.6, 0.7).
      const int lx = truncate_to_int((p->x + p->xoffset_left + 0.1) * canvas_w / HISTOGRAM_RANGE);
      const int ly = truncate_to_int(canvas_h - (p->y + p->xoffset_left * p->gradient) * canvas_h);
      const int rx = truncate_to_int((p->x + p->xoffset_right + 0.1) * canvas_w / HISTOGRAM_RANGE);
      const int ry =
          truncate_to_int(canvas_h - (p->y + p->xoffset_right * p->gradient) * canvas_h);
      canvas->set_color(0xffffff);
      canvas->draw_line(lx, ly, rx, ry);
      canvas->draw_circle(lx - 2, ly - 2, 5, 5);
      canvas->draw_circle(rx - 2, ry - 2, 5, 5);
    }
    last_x = px, last_y = py;
  }

  canvas->set_color(0xff0000);
  // Vertical lines at input levels 0 and 1 mark off the margins on either side of the nominal
  // range.
  for (double level : {0.0, 1.0}) {
    const int x = (int)((level - HISTOGRAM_MIN_INPUT) * canvas_w / HISTOGRAM_RANGE);
    canvas->draw_line(x, 0, x, canvas_h);
  }
}

// -- canvas -------------------------------------------------------------------------------

HistogramCanvas::HistogramCanvas(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int w,
                                 int h)
    : KT_SubWindow(x, y, w, h, CANVAS_BG), plugin(plugin), gui(gui) {}

namespace {

// Converts between curve levels and canvas pixels. level_x() and level_y() undo x_of() and y_of()
// up to the rounding to whole pixels: at a width of 460 and a range of 1.2, pixel 230 is level
// 0.5.
struct CanvasScale {
  int w, h;
  int x_of(float level) const { return truncate_to_int((level + 0.1) * w / HISTOGRAM_RANGE); }
  int y_of(float level) const { return truncate_to_int(h - level * h); }
  float level_x(int px) const { return (float)(px * HISTOGRAM_RANGE / w + HISTOGRAM_MIN_INPUT); }
  float level_y(int py) const { return (float)(1.0 - (double)py / h); }
};

// Covers the 10 by 10 pixels from x - 5 to x + 4, the same square the overlay fills for the
// selected point. The handles' circles are smaller than this area.
bool hit(int cx, int cy, int x, int y) {
  return cx >= x - 5 && cx <= x + 4 && cy >= y - 5 && cy <= y + 4;
}

}  // namespace

int HistogramCanvas::button_press_event() {
  // A press during a drag, say of a second button, is refused so that the held point and its
  // offsets stay as they are.
  if (!cursor_inside() || plugin->drag_operation) return 0;
  gui->deactivate();
  plugin->current_point = -1;
  const CanvasScale s{gui->canvas_w, gui->canvas_h};
  const int cx = get_cursor_x(), cy = get_cursor_y();
  HistogramPoints& points = plugin->config.points[plugin->mode];
  int number = 0;
  // The first match in list order wins where marks overlap, and a point is tried before its own
  // handles. Operation 1 is the point itself, 2 its right handle and 3 its left handle.
  for (HistogramPoint* p = points.first; p; p = p->next, number++) {
    const int px = s.x_of(p->x), py = s.y_of(p->y);
    const int rx = s.x_of(p->x + p->xoffset_right), ry = s.y_of(p->y + p->xoffset_right * p->gradient);
    const int lx = s.x_of(p->x + p->xoffset_left), ly = s.y_of(p->y + p->xoffset_left * p->gradient);
    int operation = 0, ix = 0, iy = 0;
    if (hit(cx, cy, px, py)) operation = 1, ix = px, iy = py;
    else if (hit(cx, cy, rx, ry)) operation = 2, ix = rx, iy = ry;
    else if (hit(cx, cy, lx, ly)) operation = 3, ix = lx, iy = ly;
    if (!operation) continue;
    plugin->current_point = number;
    // Remembers how far from the centre the mark was grabbed. Motion subtracts it, so a point
    // caught 3 pixels off centre doesn't jump by 3 when the drag begins.
    plugin->x_offset = cx - ix;
    plugin->y_offset = cy - iy;
    // Button 3 on a point deletes it and starts no drag.
    if (operation == 1 && get_buttonpress() == 3) {
      if (gui->delete_current_point()) plugin->send_configure_change();
    } else {
      plugin->drag_operation = operation;
    }
    plugin->config.boundaries();
    gui->update_input();
    gui->update_canvas();
    // The loop must end here: p may just have been deleted, and going on would read its next
    // pointer.
    return 1;
  }

  // A press on empty canvas adds a point there and holds it at once, so it can be dragged in the
  // same stroke. Its index comes from the list, as insertion depends on x and shifts the points
  // after it.
  HistogramPoint* point = points.insert(s.level_x(cx), s.level_y(cy));
  plugin->current_point = points.number_of(point);
  plugin->x_offset = plugin->y_offset = 0;
  plugin->drag_operation = 1;
  plugin->config.boundaries();
  // Sloped at the next point, or towards (1, 1) with none to the right; the
  // slope is taken where the point lands, and a point that lands on x = 1
  // with none to its right keeps the straight line's slope.
  const float next_x = point->next ? point->next->x : 1.0f;
  const float next_y = point->next ? point->next->y : 1.0f;
  const float run = next_x - point->x;
  // A lone point at (0.25, 0.5) gets (1 - 0.5) / 0.75, about 0.67; with a next point at (0.75,
  // 0.6) it gets 0.1 / 0.5 = 0.2.
  point->gradient = run != 0 ? (next_y - point->y) / run : 1.0f;
  gui->update_input();
  gui->update_canvas();
  plugin->send_configure_change();
  return 1;
}

int HistogramCanvas::cursor_motion_event() {
  if (!plugin->drag_operation) return 0;
  HistogramPoint* point = selected_point(plugin);
  // The selection can vanish in mid-drag, for instance through the delete key; the motion is then
  // ignored until release ends the drag.
  if (!point) return 0;
  const CanvasScale s{gui->canvas_w, gui->canvas_h};
  const float X = s.level_x(get_cursor_x() - plugin->x_offset);
  const float Y = s.level_y(get_cursor_y() - plugin->y_offset);
  switch (plugin->drag_operation) {
    case 1:
      // The neighbours' order isn't checked here; button_release_event() deals with a point left
      // at or beyond a neighbour.
      point->x = X;
      point->y = Y;
      break;
    case 2:
      // The right handle must stay to the right of its point. Other positions are ignored, which
      // keeps the last good handle and avoids dividing by zero.
      if (X > point->x) {
        point->xoffset_right = X - point->x;
        point->gradient = (Y - point->y) / (X - point->x);
      }
      break;
    case 3:
      if (X < point->x) {
        // The left offset is negative. Both differences are negative or zero-crossing only in y,
        // so the slope keeps its sign: from (0.5, 0.5) to (0.4, 0.3) it is -0.2 / -0.1 = 2. Both
        // handles share the gradient, so moving one tilts the other.
        point->xoffset_left = X - point->x;
        point->gradient = (Y - point->y) / (X - point->x);
      }
      break;
  }
  plugin->config.boundaries();
  gui->update_input();
  gui->update_canvas();
  plugin->send_configure_change();
  return 1;
}

int HistogramCanvas::button_release_event() {
  if (!plugin->drag_operation) return 0;
  HistogramPoint* point = selected_point(plugin);
  // Dropping a point on or past a neighbour removes it, so that x stays strictly increasing from
  // point to point.
  if (point && ((point->previous && point->x <= point->previous->x) ||
                (point->next && point->x >= point->next->x))) {
    delete point;
    plugin->current_point = -1;
    plugin->config.boundaries();
    gui->update_input();
    gui->update_canvas();
  }
  plugin->send_configure_change();
  // Cleared even when the point is gone; otherwise the next press on the canvas would be refused.
  plugin->drag_operation = 0;
  return 1;
}

// -- output slider ------------------------------------------------------------------------

void HistogramSlider::update() {
  // The upper half shows a ramp from black to the channel's colour, or to white for the value
  // channel; the lower half holds the two markers.
  const int w = get_w(), h = get_h(), half = h / 2;
  clear_box(0, 0, w, h);
  int r = 255, g = 255, b = 255;
  switch (plugin->mode) {
    case HISTOGRAM_RED: g = b = 0; break;
    case HISTOGRAM_GREEN: r = b = 0; break;
    case HISTOGRAM_BLUE: r = g = 0; break;
  }
  for (int i = 0; i < w; i++) {
    // At a width of 460, column 230 gives 127, which is 0x7f0000 on the red channel.
    const int l = i * 255 / std::max(1, w);
    set_color(((r * l / 255) << 16) | ((g * l / 255) << 8) | (b * l / 255));
    draw_line(i, 0, i, half);
  }
  draw_caret(this, gui->min_picon, input_to_pixel(plugin->config.output_min[plugin->mode]), half + 1);
  draw_caret(this, gui->max_picon, input_to_pixel(plugin->config.output_max[plugin->mode]), half + 1);
  flash();
}

int HistogramSlider::button_press_event() {
  if (!cursor_inside()) return 0;
  gui->deactivate();
  if (operation) return 1;
  const int cx = get_cursor_x(), cy = get_cursor_y();
  // Only the lower half, where the markers are, can be grabbed; a press on the ramp is taken but
  // does nothing.
  if (cy < get_h() / 2) return 1;
  const int min_x = input_to_pixel(plugin->config.output_min[plugin->mode]);
  const int max_x = input_to_pixel(plugin->config.output_max[plugin->mode]);
  const int half_w = (gui->mid_picon ? gui->mid_picon->get_w() : 15) / 2;
  // Operation 2 holds the minimum and 3 the maximum, apart from the canvas's own drag numbers.
  // Where the markers overlap the minimum is taken.
  if (cx >= min_x - half_w && cx <= min_x + half_w) operation = 2;
  else if (cx >= max_x - half_w && cx <= max_x + half_w) operation = 3;
  return 1;
}

int HistogramSlider::cursor_motion_event() {
  if (operation != 2 && operation != 3) return 0;
  // Clamped because the cursor can leave the slider while a marker is held.
  const float level = std::min(
      std::max((float)((double)get_cursor_x() / get_w() * HISTOGRAM_RANGE + HISTOGRAM_MIN_INPUT),
               (float)HISTOGRAM_MIN_INPUT),
      (float)HISTOGRAM_MAX_INPUT);
  const int mode = plugin->mode;
  // The markers can meet but not cross: with a maximum of 0.6, dragging the minimum to 0.8 stops
  // it at 0.6.
  if (operation == 2) plugin->config.output_min[mode] = std::min(level, plugin->config.output_max[mode]);
  else plugin->config.output_max[mode] = std::max(level, plugin->config.output_min[mode]);
  plugin->config.boundaries();
  gui->update_output();
  plugin->send_configure_change();
  return 1;
}

// Sends nothing, as each motion has already sent its change.
int HistogramSlider::button_release_event() {
  if (!operation) return 0;
  operation = 0;
  return 1;
}
