/*
 * Builds the Scale window, whose widgets write straight into the client's config and then announce
 * the change. Each of the four numbers has a text box, a slider and a reset button; a text box or
 * slider that is edited updates its partner and, under constrain, the other axis's factor as well.
 * Two radials choose between factors and size, and update_scale_size_enable() enables the rows
 * that belong to the chosen one. Changes made elsewhere arrive through ScaleWin::update(), which
 * copies config into the widgets. Both of these need the widgets that create_objects() makes.
 */
#include "scalewin.h"

#include "keyframestep.h"
#include "language.h"
#include "scale.h"
#include "theme.h"

#include <cstdlib>

// Returns a reference, so that handlers can assign through it. Axis 0 is x and any other value is
// y, which lets !axis name the opposite one.
static float& factor_of(ScaleMain* client, int axis) {
  return axis ? client->config.y_factor : client->config.x_factor;
}
// The same scheme for sizes: axis 0 is the width, any other value the height.
static int& size_of(ScaleMain* client, int axis) {
  return axis ? client->config.height : client->config.width;
}

// -- mode -----------------------------------------------------------------------

ScaleUseScale::ScaleUseScale(ScaleWin* window, ScaleMain* client, int x, int y)
    : KT_Radial(x, y, client->config.type == 0, ""), window(window), client(client) {
  set_tooltip(_("Use fixed scale"));
}

// set_type() comes first because it updates both radials, from which update_scale_size_enable()
// takes the mode. If the type was 0 already, set_type() returns without sending a change, and the
// rows are merely refreshed.
int ScaleUseScale::handle_event() {
  client->set_type(0);
  window->update_scale_size_enable();
  return 1;
}

ScaleUseSize::ScaleUseSize(ScaleWin* window, ScaleMain* client, int x, int y)
    : KT_Radial(x, y, client->config.type != 0, ""), window(window), client(client) {
  set_tooltip(_("Use fixed size"));
}

int ScaleUseSize::handle_event() {
  client->set_type(1);
  window->update_scale_size_enable();
  return 1;
}

ScaleConstrain::ScaleConstrain(ScaleWin* window, ScaleMain* client, int x, int y)
    : KT_CheckBox(x, y, client->config.constrain, _("Constrain ratio")),
      window(window),
      client(client) {}

// Switching on locks the Y row and makes y take over x at once, so factors 2 and 0.5 become 2 and
// 2. Switching off frees the row and leaves both factors as they stand.
int ScaleConstrain::handle_event() {
  client->config.constrain = get_value();
  if (client->config.constrain) {
    window->y_factor_text->disable();
    window->y_factor_slider->disable();
    window->y_factor_clr->disable();
    client->config.y_factor = client->config.x_factor;
    window->y_factor_text->update(client->config.y_factor);
    window->y_factor_slider->update(client->config.y_factor);
  } else {
    window->y_factor_text->enable();
    window->y_factor_slider->enable();
    window->y_factor_clr->enable();
  }
  client->send_configure_change();
  return 1;
}

// -- factors --------------------------------------------------------------------

ScaleFactorText::ScaleFactorText(ScaleWin* window, ScaleMain* client, int axis, int x, int y)
    : KT_TumbleTextBox(window, factor_of(client, axis), 0.0f, 10.0f, x, y, kt_xs(60), 2),
      window(window),
      client(client),
      axis(axis) {
  set_increment(0.1f);
}

// Stores the typed factor for this box's axis, then brings the sliders and, under constrain, the
// other text box into line with it before the change is sent.
int ScaleFactorText::handle_event() {
  // Typed values are held to the field's range; text that is no number is 0.
  const float v = keyframe_setting((float)strtod(get_text(), nullptr), 0.0f, 10.0f, 0.0f);
  factor_of(client, axis) = v;
  // The X and Y widgets are of different classes, so the casts are needed to give both arms of the
  // conditional one type.
  ScaleFactorText* other_text = axis ? (ScaleFactorText*)window->x_factor_text
                                     : (ScaleFactorText*)window->y_factor_text;
  ScaleFactorSlider* other_slider = axis ? (ScaleFactorSlider*)window->x_factor_slider
                                         : (ScaleFactorSlider*)window->y_factor_slider;
  if (client->config.constrain) {
    // The edited axis leads, whichever it is, which keeps the two factors equal while constrain is
    // on.
    factor_of(client, !axis) = v;
    other_text->update(v);
    other_slider->update(v);
  }
  (axis ? (ScaleFactorSlider*)window->y_factor_slider : (ScaleFactorSlider*)window->x_factor_slider)
      ->update(factor_of(client, axis));
  client->send_configure_change();
  return 1;
}

ScaleFactorSlider::ScaleFactorSlider(ScaleWin* window, ScaleMain* client, int axis, int x, int y,
                                     int length)
    : KT_FSlider(x, y, 0, length, length, 0.0f, 10.0f, factor_of(client, axis), 0, nullptr),
      window(window),
      client(client),
      axis(axis) {}

// Counterpart of the text box's handler, with the partner now being the text. The value is stored
// without a further hold, as the slider was built for 0 to 10.
int ScaleFactorSlider::handle_event() {
  factor_of(client, axis) = get_value();
  if (client->config.constrain) {
    factor_of(client, !axis) = factor_of(client, axis);
    ScaleFactorText* other_text = axis ? (ScaleFactorText*)window->x_factor_text
                                       : (ScaleFactorText*)window->y_factor_text;
    ScaleFactorSlider* other_slider = axis ? (ScaleFactorSlider*)window->x_factor_slider
                                           : (ScaleFactorSlider*)window->y_factor_slider;
    other_text->update(factor_of(client, axis));
    other_slider->update(factor_of(client, axis));
  }
  (axis ? (ScaleFactorText*)window->y_factor_text : (ScaleFactorText*)window->x_factor_text)
      ->update(factor_of(client, axis));
  client->send_configure_change();
  return 1;
}

// -- sizes ----------------------------------------------------------------------

ScaleSizeText::ScaleSizeText(ScaleWin* window, ScaleMain* client, int axis, int x, int y)
    : KT_TumbleTextBox(window, (int64)size_of(client, axis), (int64)0,
                       (int64)(axis ? 9216 : 16384), x, y, kt_xs(60)),
      window(window),
      client(client),
      axis(axis) {
  // The arrows move by 10 pixels within 0 to 16384 for the width or 0 to 9216 for the height;
  // handle_event() also takes typed numbers beyond that.
  set_increment(10);
}

int ScaleSizeText::handle_event() {
  // Unclamped, but held to the range of int.
  const long v = strtol(get_text(), nullptr, 10);
  // The comparison is made on the long, before narrowing, because a long may be wider than an int:
  // where it is, 3000000000 becomes 2147483647. The lowest int is written as -2147483647 - 1 since
  // 2147483648 itself does not fit an int. Text that is no number gives 0.
  size_of(client, axis) = v > 2147483647L ? 2147483647 : (v < -2147483647L - 1 ? -2147483647 - 1 : (int)v);
  (axis ? (ScaleSizeSlider*)window->height_slider : (ScaleSizeSlider*)window->width_slider)
      ->update((int64)size_of(client, axis));
  client->send_configure_change();
  return 1;
}

ScaleSizeSlider::ScaleSizeSlider(ScaleWin* window, ScaleMain* client, int axis, int x, int y,
                                 int length)
    : KT_ISlider(x, y, 0, length, length, 0, axis ? 9216 : 16384, size_of(client, axis), 0,
                 nullptr, nullptr),
      window(window),
      client(client),
      axis(axis) {}

// A size typed beyond the slider's range stays in config until the slider is moved; its value then
// replaces that size and the text follows.
int ScaleSizeSlider::handle_event() {
  size_of(client, axis) = (int)get_value();
  (axis ? (ScaleSizeText*)window->height_text : (ScaleSizeText*)window->width_text)
      ->update((int64)size_of(client, axis));
  client->send_configure_change();
  return 1;
}

// -- buttons --------------------------------------------------------------------

ScaleClr::ScaleClr(ScaleWin* window, ScaleMain* client, int which, int x, int y)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      window(window),
      client(client),
      which(which) {}

int ScaleClr::handle_event() {
  // which means the same setting to reset() and to update(), so the row redrawn is the one just
  // reset.
  client->config.reset(which);
  window->update(which);
  // While y is tied to x, resetting one factor alone would part them, so both go back to 1. In
  // fixed size mode this is skipped, and a size button leaves the factors untouched.
  if (client->config.constrain && window->use_scale->get_value()) {
    client->config.reset(1);
    window->update(1);
    client->config.reset(2);
    window->update(2);
  }
  client->send_configure_change();
  return 1;
}

ScaleReset::ScaleReset(ScaleWin* window, ScaleMain* client, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), window(window), client(client) {}

// The defaults include type 0, so update(0) switches the radials to fixed scale. The rows are
// enabled after that because they go by the radials.
int ScaleReset::handle_event() {
  client->config.reset(0);
  window->update(0);
  window->update_scale_size_enable();
  client->send_configure_change();
  return 1;
}

// -- window ---------------------------------------------------------------------

ScaleWin::ScaleWin(ScaleMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(260), kt_xs(420), kt_ys(260), 0),
      client(client) {}

ScaleWin::~ScaleWin() {
  // The four rows' widgets go before the rest of the window.
  delete x_factor_text;
  delete x_factor_slider;
  delete x_factor_clr;
  delete y_factor_text;
  delete y_factor_slider;
  delete y_factor_clr;
  delete width_text;
  delete width_slider;
  delete width_clr;
  delete height_text;
  delete height_slider;
  delete height_clr;
}

int ScaleWin::create_objects() {
  const int X = kt_xs(10), Y0 = kt_ys(10), W = get_w();
  add_subwindow(new KT_TitleBar(X, Y0, W - 2 * X, kt_xs(20), X, _("Scale"), 2, -1, nullptr));
  int y = Y0 + kt_ys(20);
  add_subwindow(use_scale = new ScaleUseScale(this, client, X, y));
  const int label_x = use_scale->get_w() + 2 * X;
  add_subwindow(new KT_Title(label_x, y, _("X:"), 2, -1));
  x_factor_text = new ScaleXFactorText(this, client, kt_xs(60) + X, y);
  // The text boxes got the window in their constructor and are set up by their own
  // create_objects(), which is why they are not passed to add_subwindow() as the sliders and
  // buttons are.
  x_factor_text->create_objects();
  add_subwindow(x_factor_slider = new ScaleXFactorSlider(this, client, kt_xs(180), y, kt_xs(200)));
  x_factor_slider->enable_show_value(0);
  x_factor_slider->set_precision(0.01f);
  // Taken from the width the slider really has, and used again for the other three rows so that
  // the reset buttons line up.
  const int clear_x = kt_xs(180) + x_factor_slider->get_w() + X;
  // The number 1 is the setting the button resets; the rows below pass 2, 3 and 4, in the
  // numbering of ScaleConfig::reset().
  add_subwindow(x_factor_clr = new ScaleClr(this, client, 1, clear_x, y));

  y += kt_ys(30);
  add_subwindow(new KT_Title(label_x, y, _("Y:"), 2, -1));
  y_factor_text = new ScaleYFactorText(this, client, kt_xs(60) + X, y);
  y_factor_text->create_objects();
  add_subwindow(y_factor_slider = new ScaleYFactorSlider(this, client, kt_xs(180), y, kt_xs(200)));
  y_factor_slider->enable_show_value(0);
  y_factor_slider->set_precision(0.01f);
  add_subwindow(y_factor_clr = new ScaleClr(this, client, 2, clear_x, y));

  y += kt_ys(30);
  add_subwindow(constrain = new ScaleConstrain(this, client, kt_xs(60) + X, y));

  y += kt_ys(40);
  add_subwindow(new KT_TitleBar(X, y, W - 2 * X, kt_xs(20), X, _("Size"), 2, -1, nullptr));
  y += kt_ys(20);
  // Remembers the height of the width row, because the frame size pulldown belongs beside it but
  // can be made only after both size boxes exist.
  const int size_y = y;
  add_subwindow(use_size = new ScaleUseSize(this, client, X, y));
  add_subwindow(new KT_Title(label_x, y, _("W:"), 2, -1));
  width_text = new ScaleWidthText(this, client, kt_xs(60) + X, y);
  width_text->create_objects();
  add_subwindow(width_slider = new ScaleWidthSlider(this, client, kt_xs(180), y, kt_xs(200)));
  width_slider->enable_show_value(0);
  add_subwindow(width_clr = new ScaleClr(this, client, 3, clear_x, y));

  y += kt_ys(30);
  add_subwindow(new KT_Title(label_x, y, _("H:"), 2, -1));
  height_text = new ScaleHeightText(this, client, kt_xs(60) + X, y);
  height_text->create_objects();
  add_subwindow(height_slider = new ScaleHeightSlider(this, client, kt_xs(180), y, kt_xs(200)));
  height_slider->enable_show_value(0);
  add_subwindow(height_clr = new ScaleClr(this, client, 4, clear_x, y));

  // The main window's theme in the editor; an effect outside a project has
  // none, and the client's theme serves.
  add_subwindow(pulldown = new FrameSizePulldown(client->get_theme(), width_text->get_textbox(),
                                                 height_text->get_textbox(),
                                                 kt_xs(60) + X + height_text->get_w(), size_y));

  y += kt_ys(40);
  add_subwindow(new KT_Bar(X, y, W - 2 * X));
  add_subwindow(reset = new ScaleReset(this, client, X, y + Y0));
  show_window(1);
  flush();
  // Comes last, as it reaches into the four rows, the constrain box and the pulldown, which must
  // exist by then.
  update_scale_size_enable();
  return 0;
}

// Goes by the radials and not by config.type, so set_type() or update(0) has to bring them up to
// date first. The two blocks count on exactly one radial being set; with both set, the second
// would undo the first.
void ScaleWin::update_scale_size_enable() {
  if (use_scale->get_value()) {
    width_text->disable(0);
    height_text->disable(0);
    width_slider->disable();
    height_slider->disable();
    width_clr->disable();
    height_clr->disable();
    pulldown->hide_window(1);
    x_factor_text->enable();
    x_factor_slider->enable();
    x_factor_clr->enable();
    // In fixed scale the Y row is open only without constrain; otherwise y follows x and is not
    // edited by itself. This repeats what ScaleConstrain::handle_event() does, for the cases where
    // the mode or the whole configuration changes.
    if (client->config.constrain) {
      y_factor_text->disable(0);
      y_factor_slider->disable();
      y_factor_clr->disable();
    } else {
      y_factor_text->enable();
      y_factor_slider->enable();
      y_factor_clr->enable();
    }
    constrain->enable();
  }
  if (use_size->get_value()) {
    x_factor_text->disable(0);
    y_factor_text->disable(0);
    x_factor_slider->disable();
    y_factor_slider->disable();
    x_factor_clr->disable();
    y_factor_clr->disable();
    // constrain ties the two factors together and has no bearing on a width and height, so its box
    // is locked along with the factor rows.
    constrain->disable();
    width_text->enable();
    height_text->enable();
    width_slider->enable();
    height_slider->enable();
    width_clr->enable();
    height_clr->enable();
    pulldown->show_window(1);
  }
}

// Copies from config to the widgets and sends no change itself, so handlers that alter config
// before calling it must announce that on their own.
void ScaleWin::update(int which) {
  const ScaleConfig& c = client->config;
  switch (which) {
    case 1:
      x_factor_text->update(c.x_factor);
      x_factor_slider->update(c.x_factor);
      return;
    case 2:
      y_factor_text->update(c.y_factor);
      y_factor_slider->update(c.y_factor);
      return;
    case 3:
      width_text->update((int64)c.width);
      width_slider->update((int64)c.width);
      return;
    case 4:
      height_text->update((int64)c.height);
      height_slider->update((int64)c.height);
      return;
    // Zero, or a number outside 1 to 4, redraws the whole window, including the constrain box and
    // the radials that the single cases leave alone.
    default:
      x_factor_text->update(c.x_factor);
      x_factor_slider->update(c.x_factor);
      y_factor_text->update(c.y_factor);
      y_factor_slider->update(c.y_factor);
      constrain->update(c.constrain);
      width_text->update((int64)c.width);
      width_slider->update((int64)c.width);
      height_text->update((int64)c.height);
      height_slider->update((int64)c.height);
      // The radials follow config.type here, but the rows are not enabled or disabled; that is why
      // update_gui() and ScaleReset call update_scale_size_enable() afterwards.
      use_scale->update(c.type == 0);
      use_size->update(c.type != 0);
      return;
  }
}
