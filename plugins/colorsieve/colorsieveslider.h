// The sliders of the Color Sieve window: a bevelled trough with a graph in
// it (a histogram of the selected pixels or the row's colour ramp) and up to
// four handles.  ColorsieveSlider holds the geometry, the palette, the graph
// and the handle shapes; the variants hold the values and the mouse.
#pragma once

#include "subwindow.h"

#include <functional>

class ColorsieveMain;
class ColorsieveWindow;
class VFrame;

// Resamples source bins [offset, offset + source_bins) onto destination
// columns first .. end - 1 (written from destination[0]) with a tent filter:
// a step of several bins sums them.  With source colour sums given, the
// destination colours are the mean colours (0..1) of the counted pixels.
// The source must have 1538 entries and the colour sums 769.
void resample_histogram(const float* source, const float* source_red, const float* source_green,
                        const float* source_blue, float* destination, float* destination_red,
                        float* destination_green, float* destination_blue, int source_bins,
                        int source_offset, int destination_bins, int first, int end);

class ColorsieveSlider : public KT_SubWindow {
 public:
  ColorsieveSlider(ColorsieveMain* client, ColorsieveWindow* window, int x, int y, int w, int h,
                   float min, float max);
  ~ColorsieveSlider() override;

  // Redraws the whole slider; rows read the configuration first.
  virtual void update();
  // Redraws only.
  virtual void render();
  // A histogram of 1536 bins with colour sums (or null) over a frame of
  // pixels pixels; fewer than 2 pixels shows no histogram.
  virtual void update_histogram(const float* histogram, const float* red, const float* green,
                                const float* blue, int pixels);
  // The colour (0..1) and opacity of the graph at fractions x, y of it.
  virtual void trough_color(float x, float y, float& r, float& g, float& b, float& a);
  // After the user changed a value.
  int handle_event() override;
  int button_press_event() override;
  int cursor_motion_event() override;
  int button_release_event() override;

  // Moves and resizes; the graph and the histogram are dropped.
  void reposition(int x, int y, int w, int h);

  int fraction_to_pixel(float f);
  float pixel_to_fraction(int p);
  int value_to_pixel(float v);
  float pixel_to_value(int p);

  void draw_leftslider(int x, int highlighted);
  void draw_rightslider(int x, int highlighted);
  void draw_midslider(int x, int highlighted);
  void draw_topslider(int x, int highlighted);
  void draw_bottomslider(int x, int highlighted);
  void draw_overslider(int x, int highlighted);
  int in_leftslider(int x, int cx, int cy);
  int in_rightslider(int x, int cx, int cy);
  int in_midslider(int x, int cx, int cy);
  int in_topslider(int x, int cx, int cy);
  int in_bottomslider(int x, int cx, int cy);
  int in_overslider(int x, int cx, int cy);
  int in_leftslider2(int x, int cx);
  int in_rightslider2(int x, int cx);
  int in_midslider2(int x, int cx);
  int in_overslider2(int x, int cx, int cy);

  // The palette, 0xRRGGBB.
  int lit_color, unlit_color, dim_color, graph_bg_color, handle_color, marker_color,
      handle_hi_color, marker_hi_color, outline_color;
  ColorsieveMain* client;
  ColorsieveWindow* window;
  int minvalue, maxvalue;
  int dragging = 0;
  int drag_offset = 0;
  // -1 none, 0 low, 1 middle, 2 high, 3 the top handle.
  int highlight = -1;
  int active = 0;
  VFrame* graph_frame = nullptr;
  int graph_w = 0, graph_h = 0;
  // Bar height per column (-2 empty) and mean colours; null without one.
  float* histogram = nullptr;
  float* histogram_red = nullptr;
  float* histogram_green = nullptr;
  float* histogram_blue = nullptr;

 protected:
  int t_size() const { return get_h() / 7; }
  int h2_size() const { return get_h() / 2; }
  int has_graph() const { return graph_w > 0 && graph_h > 0; }
  // The trough's boxes over the span [x0, x0 + span_w).
  void draw_trough(int x0, int span_w);
  // Fills graph_frame (columns wide) with the trough colours, or with the
  // bars of histogram; colours(i, bar, edge) gives a column's bar colour
  // (0..1) and edge colour (0..255).
  void paint_graph_colours();
  void paint_bars(int columns, const std::function<void(int, float*, float*)>& colours);
  void make_graph_frame(int columns);
  // Heights from resampled counts: logarithmic, to the 0.75 power.
  void scale_columns(int columns, int pixels);
  void drop_histogram();
  // A histogram without colour sums drops the colours of an earlier one.
  void drop_colours();
  int trough_fill() const { return active ? lit_color : unlit_color; }
  // The start of a press: 0 when it is not for this slider, else 1 with
  // the cursor's x in cx and the window's focus taken away.
  int press_start(int& cx);
  // The cursor left the slider: no handle is lit (returns 0).
  int leave();
  // The handle under the cursor; redraws when it changed (returns 1).
  int hover(int handle);
  // Starts dragging the lit handle, whose pixel is given.
  void start_drag(int cx, int pixel);
  int graph_base() const;
  void set_graph_pixel(int x, int y, float r, float g, float b);
};

class ColorsieveSliderSingle : public ColorsieveSlider {
 public:
  ColorsieveSliderSingle(ColorsieveMain* client, ColorsieveWindow* window, int x, int y, int w,
                         int h, float min, float max);
  void update() override;
  void render() override;
  int button_press_event() override;
  int cursor_motion_event() override;
  void trough_color(float x, float y, float& r, float& g, float& b, float& a) override;
  int handle_event() override;
  void set_val(float v);

  float val;
  float increment = 1;
};

class ColorsieveSliderBracket : public ColorsieveSlider {
 public:
  ColorsieveSliderBracket(ColorsieveMain* client, ColorsieveWindow* window, int x, int y, int w,
                          int h, float min, float max);
  void update() override;
  void render() override;
  int button_press_event() override;
  int cursor_motion_event() override;
  void trough_color(float x, float y, float& r, float& g, float& b, float& a) override;
  int handle_event() override;
  virtual void set_lo(float v);
  virtual void set_mid(float v);
  virtual void set_hi(float v);
  virtual void set_delta(float d);
  void set_over(float v);

  float loval, midval, hival, overval;
  float increment = 1;

 protected:
  void draw_bracket();
  // Brings values a whole range back inside it.
  void correct();
};

class ColorsieveSliderCircular : public ColorsieveSliderBracket {
 public:
  ColorsieveSliderCircular(ColorsieveMain* client, ColorsieveWindow* window, int x, int y, int w,
                           int h, float min, float max);
  void update() override;
  void trough_color(float x, float y, float& r, float& g, float& b, float& a) override;
  int handle_event() override;
  void set_lo(float v) override;
  void set_mid(float v) override;
  void set_hi(float v) override;
  void set_delta(float d) override;
};

class ColorsieveSliderChannel : public ColorsieveSlider {
 public:
  ColorsieveSliderChannel(ColorsieveMain* client, ColorsieveWindow* window, int x, int y, int w,
                          int h);
  void update() override;
  void render() override;
  void update_histogram(const float* histogram, const float* red, const float* green,
                        const float* blue, int pixels) override;
  int button_press_event() override;
  int cursor_motion_event() override;
  void trough_color(float x, float y, float& r, float& g, float& b, float& a) override;
  // The colour of a channel value in units of the full scale (-1 .. 2); a
  // row provides it, this one leaves r, g, b as they are.
  virtual void trough_color(float value, float& r, float& g, float& b);
  int handle_event() override;

  void set_lo(float v);
  void set_hi(float v);
  void set_mid(float v);
  void set_range(float r);
  void set_gamma(float g);
  // The three-part axis: -100..0 on the left fifth, 0..100 on the middle
  // three fifths, 100..200 on the right fifth.
  float value_to_pixel(float v);
  float pixel_to_value(int p);
  float gamma_to_pixel(float g);
  float pixel_to_gamma(int p);

  float loval = 0, gamma = 1, hival = 100;
  int seg_x0 = 0, seg_x1 = 0, seg_x2 = 0, seg_x3 = 0, seg_w0 = 0, seg_w1 = 0, seg_w2 = 0;

 private:
  void segments();
  // Whether the three pieces have room for a column each.
  bool pieces_fit() const;
  int pixel_of(int handle);
};

class ColorsieveSliderFill : public ColorsieveSlider {
 public:
  ColorsieveSliderFill(ColorsieveMain* client, ColorsieveWindow* window, int x, int y, int w,
                       int h, float min, float max, float overmax);
  void update() override;
  void render() override;
  int button_press_event() override;
  int cursor_motion_event() override;
  void trough_color(float x, float y, float& r, float& g, float& b, float& a) override;
  int handle_event() override;

  void set_fill(float l, float m, float h);
  void set_delta(float d);
  void set_over(float v);
  int over_to_pixel(float v);
  float pixel_to_over(int p);

  // The margin a Ctrl wheel step keeps from the ends of the range.
  float increment = 1;
  float loval = -2, midval = 0, hival = 2, overval = 0;
  float overmax;
};
