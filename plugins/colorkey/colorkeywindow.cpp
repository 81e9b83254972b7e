// The classic parameter window of the distance keyer.
#include "colorkey.h"

#include "language.h"


ColorKeyUseValue::ColorKeyUseValue(ColorKey* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.use_value, _("Use value"), MEDIUMFONT, -1),
      plugin(plugin) {}

// The box's value goes into the configuration before the change is sent, so that what is sent
// already holds the new setting.
int ColorKeyUseValue::handle_event() {
  plugin->config.use_value = get_value();
  plugin->send_configure_change();
  return 1;
}

ColorKeyDefaultSettings::ColorKeyDefaultSettings(ColorKey* plugin, ColorKeyWindow* gui, int x,
                                                 int y, int w)
    : KT_GenericButton(x, y, w, _("Default")), plugin(plugin), gui(gui) {}

int ColorKeyDefaultSettings::handle_event() {
  plugin->config.reset(10);
  // 10 matches no numbered case in update_gui, so it takes the default branch and redraws every
  // control. The configuration must be reset first, because update_gui reads its values from
  // there.
  gui->update_gui(10);
  plugin->send_configure_change();
  return 1;
}

ColorKeyWindow::ColorKeyWindow(ColorKey* plugin)
    : PluginClientWindow(plugin, kt_xs(420), kt_ys(250), kt_xs(420), kt_ys(250), 0), plugin(plugin) {}

ColorKeyWindow::~ColorKeyWindow() { delete color_thread; }

int ColorKeyWindow::create_objects() {
  ColorKeyConfig& config = plugin->config;
  const int m = kt_xs(10);
  const int W = get_w();
  int y = kt_ys(10);
  // The lambda captures y by reference, so a title lands at whatever height the layout has
  // reached; the caller moves y on afterwards.
  auto title_bar = [&](const char* text) {
    add_subwindow(new KT_TitleBar(m, y, W - 2 * m, kt_ys(20), m, text, MEDIUMFONT, -1, nullptr));
  };
  title_bar(_("Color"));
  y += kt_ys(20);
  color = add_subwindow(new ColorKeyColor(plugin, this, m, y));
  sample = add_subwindow(new KT_SubWindow(kt_xs(280), y, kt_xs(100), kt_ys(50), -1));
  y += kt_ys(30);
  use_colorpicker = add_subwindow(new ColorKeyUseColorPicker(plugin, this, m, y));
  y += kt_ys(30);
  title_bar(_("Key parameters"));
  y += kt_ys(20);
  // Builds one parameter line and fills the three member pointers through references. The text box
  // is made first with a null slider, because the slider's constructor needs the text box; the
  // link back is set once both exist. The number in which follows the cases of update_gui: 3 for
  // threshold, 2 for slope.
  auto row = [&](const char* caption, float* field, ColorKeyFText*& text,
                 ColorKeyFSlider*& slider, ColorKeyClr*& clr, int which) {
    add_tool(new KT_Title(m, y, caption, MEDIUMFONT, -1, 0, 0));
    text = new ColorKeyFText(plugin, this, nullptr, field, m + kt_xs(80), y, 0, 100);
    text->create_objects();
    slider = add_subwindow(new ColorKeyFSlider(plugin, text, field, kt_xs(180), y, 0, 100, kt_xs(200)));
    text->slider = slider;
    clr = add_subwindow(new ColorKeyClr(plugin, this, W - m - kt_xs(22), y, which));
  };
  // The address points into the plugin's own configuration, since config is a reference. Taken
  // from a copy, it would dangle once this method returns.
  row(_("Threshold:"), &config.threshold, threshold_text, threshold_slider, threshold_clr, 3);
  y += kt_ys(30);
  row(_("Slope:"), &config.slope, slope_text, slope_slider, slope_clr, 2);
  y += kt_ys(30);
  use_value = add_subwindow(new ColorKeyUseValue(plugin, m, y));
  y += kt_ys(40);
  add_subwindow(new KT_Bar(m, y, W - 2 * m));
  y += kt_ys(10);
  reset = add_subwindow(new ColorKeyReset(plugin, this, m, y, 0));
  default_settings =
      add_subwindow(new ColorKeyDefaultSettings(plugin, this, W - m - kt_xs(100), y, kt_xs(100)));

  color_thread = new ColorKeyColorThread(plugin, this, 1, _("Inner color"));
  // This draws into the sample subwindow, so it can run only after that has been created above.
  update_sample();
  show_window(1);
  flush();
  return 0;
}

// Copies configuration values into the controls: 1 is the colour sample, 2 the slope line, 3 the
// threshold line, and other numbers refresh everything, the check box included.
void ColorKeyWindow::update_gui(int which) {
  const ColorKeyConfig& config = plugin->config;
  switch (which) {
    case 1: update_sample(); break;
    case 2:
      slope_text->update(config.slope);
      slope_slider->update(config.slope);
      break;
    case 3:
      threshold_text->update(config.threshold);
      threshold_slider->update(config.threshold);
      break;
    default:
      update_sample();
      slope_text->update(config.slope);
      slope_slider->update(config.slope);
      threshold_text->update(config.threshold);
      threshold_slider->update(config.threshold);
      use_value->update(config.use_value);
      break;
  }
}

void ColorKeyWindow::update_sample() { colorkey_draw_sample(sample, plugin->config.get_color()); }

// This closes the picker's window; the thread object itself lives on until the destructor deletes
// it.
void ColorKeyWindow::done_event(int) {
  if (color_thread) color_thread->close_window();
}
