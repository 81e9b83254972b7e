// The classic parameter window of the hue keyer.
#include "huekey.h"

#include "language.h"


ColorKeyShowMask::ColorKeyShowMask(HueKey* plugin, int x, int y)
    : ColorKeyToggleOf<HueKey>(plugin, &plugin->config.show_mask, x, y, _("Show Mask")) {}

ColorKeyWindow::ColorKeyWindow(HueKey* plugin)
    : PluginClientWindow(plugin, kt_xs(500), kt_ys(550), kt_xs(500), kt_ys(550), 0), plugin(plugin) {}

// Null until create_objects makes the picker thread, so deleting a window that was never filled
// does nothing here.
ColorKeyWindow::~ColorKeyWindow() { delete color_thread; }

// Builds one parameter row at an unscaled y: caption, text box, slider and reset button. The row
// keeps a pointer into plugin->config, which update_gui later reads through. The reset index must
// be the one row_for maps to this row, or the button resets one value and refreshes another.
void ColorKeyWindow::add_row(Row& row, int y, const char* caption, float* field, float min,
                             float max, int which) {
  add_tool(new KT_Title(kt_xs(10), kt_ys(y), caption, MEDIUMFONT, -1, 0, 0));
  row.field = field;
  row.text = new ColorKeyFText(plugin, this, nullptr, field, kt_xs(170), kt_ys(y), min, max);
  row.text->create_objects();
  row.slider = add_subwindow(
      new ColorKeyFSlider(plugin, row.text, field, kt_xs(260), kt_ys(y), min, max, kt_xs(200)));
  // The slider takes the text box in its constructor, so the link back from text to slider can
  // only be set once both exist.
  row.text->slider = row.slider;
  // Placed from the slider's real width; at scale 1 that is 260 + 200 + 10 = 470.
  row.clr = add_subwindow(
      new ColorKeyClr(plugin, this, kt_xs(260) + row.slider->get_w() + kt_xs(10), kt_ys(y), which));
}

int ColorKeyWindow::create_objects() {
  ColorKeyConfig& config = plugin->config;
  auto title_bar = [&](int y, const char* text) {
    add_subwindow(new KT_TitleBar(kt_xs(10), kt_ys(y), get_w() - kt_xs(20), kt_ys(20), kt_xs(10), text,
                                  MEDIUMFONT, -1, nullptr));
  };
  title_bar(10, _("Color"));
  color = add_subwindow(new ColorKeyColor(plugin, this, kt_xs(10), kt_ys(30)));
  sample = add_subwindow(new KT_SubWindow(kt_xs(360), kt_ys(30), kt_xs(100), kt_ys(50), -1));
  use_colorpicker = add_subwindow(new ColorKeyUseColorPicker(plugin, this, kt_xs(10), kt_ys(60)));
  show_mask = add_tool(new ColorKeyShowMask(plugin, kt_xs(10), kt_ys(90)));

  title_bar(120, _("Key parameters"));
  // Rows stand in display order, while the last argument follows the reset numbering: tolerance is
  // shown first but has index 4.
  add_row(tolerance, 140, _("Hue Tolerance:"), &config.tolerance, 0, 100, 4);
  add_row(min_brightness, 170, _("Min. Brightness:"), &config.min_brightness, 0, 100, 2);
  add_row(max_brightness, 200, _("Max. Brightness:"), &config.max_brightness, 0, 100, 3);
  add_row(saturation, 230, _("Saturation Offset:"), &config.saturation, 0, 100, 5);
  add_row(min_saturation, 260, _("Min Saturation:"), &config.min_saturation, 0, 100, 6);

  title_bar(300, _("Mask tweaking"));
  add_row(in_slope, 320, _("In Slope:"), &config.in_slope, 0, 20, 7);
  add_row(out_slope, 350, _("Out Slope:"), &config.out_slope, 0, 20, 8);
  // The one row whose range goes below zero.
  add_row(alpha_offset, 380, _("Alpha Offset:"), &config.alpha_offset, -100, 100, 9);

  title_bar(420, _("Spill light control"));
  add_row(spill_threshold, 440, _("Spill Threshold:"), &config.spill_threshold, 0, 100, 10);
  add_row(spill_amount, 470, _("Spill Compensation:"), &config.spill_amount, 0, 100, 11);

  add_subwindow(new KT_Bar(kt_xs(10), kt_ys(510), get_w() - kt_xs(20)));
  reset = add_subwindow(new ColorKeyReset(plugin, this, kt_xs(10), kt_ys(520), 20));

  color_thread = new ColorKeyColorThread(plugin, this, 1, _("Inner color"));
  // The sample must exist by now, since this draws the key colour into it.
  update_sample();
  show_window(1);
  return 0;
}

// Gives null for 1 and for numbers outside 2..11; update_gui handles 1 first and takes the
// remaining nulls as a request to refresh everything.
ColorKeyWindow::Row* ColorKeyWindow::row_for(int which) {
  switch (which) {
    case 2: return &min_brightness;
    case 3: return &max_brightness;
    case 4: return &tolerance;
    case 5: return &saturation;
    case 6: return &min_saturation;
    case 7: return &in_slope;
    case 8: return &out_slope;
    case 9: return &alpha_offset;
    case 10: return &spill_threshold;
    case 11: return &spill_amount;
  }
  return nullptr;
}

void ColorKeyWindow::update_gui(int which) {
  auto show = [](Row& row) {
    // A row that add_row has not filled has no widgets either, so the null field guards the two
    // calls below.
    if (!row.field) return;
    row.text->update(*row.field);
    row.slider->update(*row.field);
  };
  if (which == 1) {
    update_sample();
    return;
  }
  // Only this row is rewritten; the others keep what they show, even where the configuration has
  // changed meanwhile.
  if (Row* row = row_for(which)) {
    show(*row);
    return;
  }
  for (Row* row : {&min_brightness, &max_brightness, &tolerance, &saturation, &min_saturation,
                   &in_slope, &out_slope, &alpha_offset, &spill_threshold, &spill_amount})
    show(*row);
  show_mask->update(plugin->config.show_mask ? 1 : 0);
  update_sample();
}

void ColorKeyWindow::update_sample() { colorkey_draw_sample(sample, plugin->config.get_color()); }

void ColorKeyWindow::done_event(int) {
  // The window can end before create_objects has made the thread.
  if (color_thread) color_thread->close_window();
}
