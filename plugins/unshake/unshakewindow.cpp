// The parameter window of unshake (unshakewindow.h).
#include "unshakewindow.h"

#include "edl.h"
#include "pluginserver.h"
#include "language.h"
#include "unshake.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

UnshakeWindow::UnshakeWindow(UnshakeMain* plugin)
    : PluginClientWindow(plugin, kt_xs(600), kt_ys(400), kt_xs(600), kt_ys(400), 0), plugin(plugin) {}

// Lays the widgets out from top to bottom in two columns, x1 and x2. y is a running position that
// each row moves on by its height plus a scaled gap, so a new row needs its own step or it lands
// on the next one.
int UnshakeWindow::create_objects() {
  UnshakeConfig& config = plugin->config;
  const int W = get_w();
  const int x1 = kt_xs(10), x2 = W / 2;
  const int text_w = kt_xs(72);
  int y = kt_ys(20);

  // The menu is made before its title because the title's place depends on the menu's finished
  // width. The menu starts at 10 scaled pixels, so its width plus 20 leaves a gap of about 10.
  sample_steps = add_subwindow(new UnshakeSampleSteps(plugin, x1, y, kt_xs(120)));
  sample_steps->create_objects();
  add_subwindow(new KT_Title(sample_steps->get_w() + kt_xs(20), y, _("Samples")));
  // y is captured by reference, so each call uses the current row. Each box gets the address of a
  // config field and writes into it directly, so the config must outlive the boxes and stay where
  // it is.
  auto limits = [&](UnshakeLimits*& box, int x, const char* label, float* value, float max) {
    box = new UnshakeLimits(plugin, this, x, y, label, value, 0, max, text_w);
    box->create_objects();
  };
  limits(sample_r, x2, _("Sample Radius%"), &config.sample_r, 100);
  int h = sample_steps->get_h();

  y = kt_ys(40) + h;
  limits(block_x, x1, _("Center X%"), &config.block_x, 100);
  limits(block_y, x2, _("Center Y%"), &config.block_y, 100);
  // The height of this one box stands for all the rows of limit boxes below.
  h = block_x->get_h();
  y += kt_ys(10) + h;
  limits(block_w, x1, _("Search W%"), &config.block_w, 100);
  limits(block_h, x2, _("Search H%"), &config.block_h, 100);
  y += kt_ys(10) + h;
  limits(horiz_limit, x1, _("Horiz shake limit%"), &config.horiz_limit, 75);
  limits(shake_fade, x2, _("Shake fade%"), &config.shake_fade, 75);
  y += kt_ys(10) + h;
  limits(vert_limit, x1, _("Vert shake limit%"), &config.vert_limit, 75);
  y += kt_ys(10) + h;
  limits(twist_limit, x1, _("Twist limit%"), &config.twist_limit, 75);
  limits(twist_fade, x2, _("Twist fade%"), &config.twist_fade, 75);
  y += kt_ys(20) + h;

  draw_vectors = add_subwindow(new UnshakeDrawVectors(plugin, x1, y));
  add_subwindow(new KT_Title(x2, y, _("Tracking file:")));
  y += kt_ys(5) + draw_vectors->get_h();
  enable_tracking = add_subwindow(new UnshakeEnableTracking(plugin, x1, y));
  // The width leaves a margin of 30 scaled pixels on the right: unscaled, 600 - 30 - 300 = 270,
  // which from x = 300 ends at 570.
  tracking_file = add_subwindow(new UnshakeTrackingFile(plugin, x2, y, W - kt_xs(30) - W / 2));
  y += kt_ys(20) + enable_tracking->get_h();
  reset_config = add_subwindow(new UnshakeResetConfig(plugin, this, x1, y));
  reset_tracking = add_subwindow(new UnshakeResetTracking(plugin, this, x2, y));
  y += kt_ys(20) + reset_config->get_h();
  // Read once, when the window is built.
  PluginServer* server = plugin->get_server();
  // With no server to ask, the red advice is shown.
  if (server && server->play_every_frame())
    hint = add_subwindow(new KT_Title(x1, y, _("Currently using: Play every frame"), MEDIUMFONT, 0x00ff00));
  else
    hint = add_subwindow(new KT_Title(
        x1, y, _("For best results\n Set: Play every frame\n Preferences-> Playback-> Video Out"), MEDIUMFONT,
        0xff0000));
  show_window(1);
  return 0;
}

// Copies the config into the widgets and never the other way. Code that changes the config without
// going through a widget has to refresh the widgets too, or the window goes on showing the old
// values.
void UnshakeWindow::update_gui() {
  UnshakeConfig& config = plugin->config;
  horiz_limit->update(config.horiz_limit);
  vert_limit->update(config.vert_limit);
  twist_limit->update(config.twist_limit);
  shake_fade->update(config.shake_fade);
  twist_fade->update(config.twist_fade);
  sample_r->update(config.sample_r);
  char text[32];
  snprintf(text, sizeof text, "%d", config.sample_steps);
  sample_steps->set_text(text);
  block_w->update(config.block_w);
  block_h->update(config.block_h);
  block_x->update(config.block_x);
  block_y->update(config.block_y);
  draw_vectors->update(config.draw_vectors);
  tracking_file->update(config.tracking_file);
  enable_tracking->update(config.tracking);
}

// -- widgets ---------------------------------------------------------------------------

UnshakeSampleSteps::UnshakeSampleSteps(UnshakeMain* plugin, int x, int y, int w)
    : KT_PopupMenu(x, y, w, ""), plugin(plugin) {}

int UnshakeSampleSteps::create_objects() {
  for (const char* item : {"16", "32", "64", "128", "256", "512", "1024", "2048", "4096", "8192", "16384",
                           "32768"})
    add_item(new KT_MenuItem(item, "", 0));
  char text[32];
  snprintf(text, sizeof text, "%d", plugin->config.sample_steps);
  set_text(text);
  return 0;
}

// strtol gives 0 for text with no leading number, and that 0 also passes through
// unshake_sample_steps() before it is stored.
int UnshakeSampleSteps::handle_event() {
  // The menu's own counts; anything else is held to them.
  plugin->config.sample_steps = unshake_sample_steps(strtol(get_text(), nullptr, 10));
  plugin->send_configure_change();
  return 1;
}

// value must not be null: the starting number is read through it here and handle_event() writes
// through it later. A null label becomes an empty text, since a std::string cannot be built from a
// null pointer.
UnshakeLimits::UnshakeLimits(UnshakeMain* plugin, UnshakeWindow* window, int x, int y, const char* label,
                             float* value, float min, float max, int text_w)
    : KT_TumbleTextBox(window, *value, min, max, x, y, text_w, 4),
      plugin(plugin),
      window(window),
      value(value),
      label_text(label ? label : "") {}

int UnshakeLimits::create_objects() {
  // The base box comes first, as the title is placed from its position and width.
  KT_TumbleTextBox::create_objects();
  title = window->add_subwindow(new KT_Title(get_x() + get_w() + kt_xs(5), get_y(), label_text.c_str()));
  return 0;
}

int UnshakeLimits::handle_event() {
  const char* text = get_text();
  char* end;
  // strtod stops at the first character that does not fit, so "12abc" gives 12. It also accepts
  // "nan" and "inf", which the next test turns away. The 1e30 bound lies well inside the range of
  // float, so the cast below is defined.
  const double v = strtod(text, &end);
  // Text that is no finite number changes nothing.
  if (end == text || !std::isfinite(v) || std::fabs(v) > 1e30) return 1;
  *value = (float)v;
  plugin->send_configure_change();
  return 1;
}

UnshakeDrawVectors::UnshakeDrawVectors(UnshakeMain* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.draw_vectors, _("Draw vectors")), plugin(plugin) {}

int UnshakeDrawVectors::handle_event() {
  plugin->config.draw_vectors = get_value();
  plugin->send_configure_change();
  return 1;
}

UnshakeEnableTracking::UnshakeEnableTracking(UnshakeMain* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.tracking, _("Enable Tracking")), plugin(plugin) {}

int UnshakeEnableTracking::handle_event() {
  plugin->config.tracking = get_value();
  plugin->send_configure_change();
  return 1;
}

UnshakeTrackingFile::UnshakeTrackingFile(UnshakeMain* plugin, int x, int y, int w)
    : KT_TextBox(x, y, w, 1, plugin->config.tracking_file), plugin(plugin) {}

int UnshakeTrackingFile::handle_event() {
  // A path longer than the field is cut to fit and still ends in a nul.
  snprintf(plugin->config.tracking_file, sizeof plugin->config.tracking_file, "%s", get_text());
  plugin->send_configure_change();
  return 1;
}

UnshakeResetConfig::UnshakeResetConfig(UnshakeMain* plugin, UnshakeWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset defaults")), plugin(plugin), window(window) {}

int UnshakeResetConfig::handle_event() {
  // init() has to come before update_gui(), which shows whatever the config holds at that moment.
  plugin->config.init();
  window->update_gui();
  plugin->send_configure_change();
  return 1;
}

UnshakeResetTracking::UnshakeResetTracking(UnshakeMain* plugin, UnshakeWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset Tracking")), plugin(plugin), window(window) {}

int UnshakeResetTracking::handle_event() {
  // The path is set before its box is refreshed from it. Tracking is switched off and sent before
  // the removal is requested, so the request does not run ahead of the setting. The other settings
  // keep their values.
  plugin->set_tracking_path();
  window->tracking_file->update(plugin->config.tracking_file);
  plugin->config.tracking = 0;
  plugin->send_configure_change();
  window->enable_tracking->update(0);
  // The render side removes the file at its next frame, once it is done
  // reading or rewriting it.
  plugin->request_tracking_removal();
  return 1;
}
