/*
 * Builds the settings window of the aging effect, whose widgets write straight into the client's
 * config. A check box passes the address of its field to the toolkit base class, while a slider
 * passes the value and stores the new one itself. Both then call send_configure_change on the
 * client. create_objects places the rows from top to bottom, taking each y from the height of the
 * widget above.
 */
#include "aging.h"
#include "language.h"

AgingCheckBox::AgingCheckBox(AgingWindow* window, int x, int y, int* field, const char* text)
    : KT_CheckBox(x, y, field, text, 2, -1), window(window) {}

int AgingCheckBox::handle_event() {
  const int result = KT_CheckBox::handle_event();
  window->client->send_configure_change();
  return result;
}

AgingISlider::AgingISlider(AgingWindow* window, int x, int y, int w, int min, int max, int* field)
    : KT_ISlider(x, y, 0, w, w, min, max, *field), window(window), field(field) {}

int AgingISlider::handle_event() {
  // The base class got a copy of *field, so the moved value has to be stored here before the
  // change is sent.
  const int result = KT_ISlider::handle_event();
  *field = (int)get_value();
  window->client->send_configure_change();
  return result;
}

AgingWindow::AgingWindow(AgingMain* client)
    : PluginClientWindow(client, kt_xs(300), kt_ys(180), kt_xs(300), kt_ys(180), 0),
      client(client) {}

int AgingWindow::create_objects() {
  const int x = kt_xs(10), slider_x = kt_xs(110), slider_w = kt_ys(180);
  int y = kt_ys(10);
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Aging:"), 2, -1, 0, 0));
  y += kt_ys(15) + title->get_h();
  AgingConfig& c = client->config;
  color = add_subwindow(new AgingCheckBox(this, x, y, &c.colorage, _("Grain")));
  y += kt_ys(5) + color->get_h();
  scratches = add_subwindow(new AgingCheckBox(this, x, y, &c.scratch, _("Scratch")));
  scratch_count = add_subwindow(new AgingISlider(this, slider_x, y, slider_w, 0, 20, &c.scratch_lines));
  y += kt_ys(5) + scratches->get_h();
  pits = add_subwindow(new AgingCheckBox(this, x, y, &c.pits, _("Pits")));
  pit_count = add_subwindow(new AgingISlider(this, slider_x, y, slider_w, 0, 100, &c.pits_interval));
  y += kt_ys(5) + pits->get_h();
  dust = add_subwindow(new AgingCheckBox(this, x, y, &c.dust, _("Dust")));
  dust_count = add_subwindow(new AgingISlider(this, slider_x, y, slider_w, 0, 100, &c.dust_interval));
  show_window(1);
  return 0;
}
