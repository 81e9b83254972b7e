/*
 * Builds the tracer's classic window and turns its controls, and the mouse on the picture, into
 * edits of plugin->config. A handler that edits a value writes the configuration first, then
 * brings the list and the X and Y boxes into line, and ends with send_configure_change. The
 * selection is held twice, as the list's row and as plugin->selected, and update_list sets both
 * together. Mouse events enter at grab_event and reach do_grab_event, which edits the same points
 * in track coordinates while the grabber holds the canvas.
 */
#include "tracerwindow.h"

#include "language.h"
#include "nativegrab.h"
#include "theme.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {
const char kCreateObjects[] = "virtual void TracerWindow::create_objects()";
}  // namespace

// -- the number boxes --------------------------------------------------------------

TracerNum::TracerNum(TracerWindow* gui, int x, int y, float value)
    : PointNum(gui, x, y, value), gui(gui) {}

// The base class goes first, and a 0 from it means the event was not for this box. The typed text
// goes into the selected point and back into column 0 as coord_text formats it. Text that strtod
// cannot read as a number gives 0. Without a selected row no point changes.
int TracerPointX::handle_event() {
  if (!KT_TumbleTextBox::handle_event()) return 0;
  auto& pts = gui->plugin->config.points;
  const int row = gui->selected_row();
  if (row >= 0 && row < (int)pts.size()) {
    pts[row]->x = (float)strtod(get_text(), nullptr);
    gui->point_list->set_text(row, 0, pointwindow::coord_text(pts[row]->x));
  }
  // Rewriting one cell needs no rebuild of the rows, so the light update_list is enough to keep
  // the row selected.
  gui->point_list->update_list(row);
  gui->send_configure_change();
  return 1;
}

// The same path as for X, with the y field and column 1.
int TracerPointY::handle_event() {
  if (!KT_TumbleTextBox::handle_event()) return 0;
  auto& pts = gui->plugin->config.points;
  const int row = gui->selected_row();
  if (row >= 0 && row < (int)pts.size()) {
    pts[row]->y = (float)strtod(get_text(), nullptr);
    gui->point_list->set_text(row, 1, pointwindow::coord_text(pts[row]->y));
  }
  gui->point_list->update_list(row);
  gui->send_configure_change();
  return 1;
}

// -- the point list ------------------------------------------------------------------

TracerPointList::TracerPointList(TracerWindow* gui, int x, int y, int w, int h)
    : PointList(x, y, w, h, {_("X"), _("Y")}, {kt_xs(90), kt_xs(90)}), gui(gui) {}

// Rewrites the two cells of an existing row and leaves the selection alone, so callers follow it
// with update_list where that matters. It suits drags, which move points but never change their
// number.
void TracerPointList::set_point(int i, TracerPoint* p) {
  set_text(i, 0, pointwindow::coord_text(p->x));
  set_text(i, 1, pointwindow::coord_text(p->y));
}

void TracerPointList::update(int i) {
  std::vector<std::vector<std::string>> rows;
  for (TracerPoint* p : gui->plugin->config.points)
    rows.push_back({pointwindow::coord_text(p->x), pointwindow::coord_text(p->y)});
  set_rows(rows);
  // The local vector hides the method rows(), hence this->. The count is taken after set_rows, so
  // i is checked against the new rows.
  if (i >= 0 && i < this->rows()) {
    gui->point_x->update(text(i, 0).c_str());
    gui->point_y->update(text(i, 1).c_str());
  }
  update_list(i);
}

void TracerPointList::update_list(int i) {
  const int count = (int)gui->plugin->config.points.size();
  // Anything outside the points collapses to -1: with three points, 3 and -1 both mean no
  // selection. Callers can therefore pass i - 1 or a stale row unchecked.
  if (!(i >= 0 && i < count)) i = -1;
  gui->plugin->selected = i;
  show_selection(i);
}

int TracerPointList::selection_changed() { return handle_event(); }

// The row is read before update() rebuilds the list, and then handed back to it so that the
// selection survives. With no valid row the boxes are emptied, and update() leaves them so because
// it fills them only for a valid row.
int TracerPointList::handle_event() {
  const int count = (int)gui->plugin->config.points.size();
  const int row = get_selection_number(0, 0);
  if (count > 0 && row >= 0 && row < count) {
    gui->point_x->update(text(row, 0).c_str());
    gui->point_y->update(text(row, 1).c_str());
  } else {
    gui->point_x->update("");
    gui->point_y->update("");
  }
  update(row);
  gui->send_configure_change();
  return 1;
}

// -- buttons ----------------------------------------------------------------------------

TracerNewPoint::TracerNewPoint(TracerWindow* gui, int x, int y)
    : KT_GenericButton(x, y, kt_xs(100), _("New")), gui(gui) {}

// new_point returns the index of the point it made, and the full update is needed because the list
// has to gain a row.
int TracerNewPoint::handle_event() {
  const int i = gui->plugin->new_point();
  gui->point_list->update(i);
  gui->send_configure_change();
  return 1;
}

TracerDelPoint::TracerDelPoint(TracerWindow* gui, int x, int y)
    : KT_GenericButton(x, y, kt_xs(100), pointwindow::context_label("tracer", "Del")), gui(gui) {}

int TracerDelPoint::handle_event() {
  Tracer* plugin = gui->plugin;
  const int i = gui->selected_row();
  // Nothing is selected, so nothing changes and no configure change is sent.
  if (i < 0 || i >= (int)plugin->config.points.size()) return 1;
  plugin->config.del_point(i);
  // The point before the deleted one becomes selected: deleting row 2 selects row 1, and deleting
  // row 0 passes -1, which clears the selection.
  gui->point_list->update(i - 1);
  gui->send_configure_change();
  return 1;
}

TracerPointUp::TracerPointUp(TracerWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Up")), gui(gui) {}

int TracerPointUp::handle_event() {
  auto& pts = gui->plugin->config.points;
  const int i = gui->selected_row();
  // The first row has nothing above it. For i = 2 the entries 1 and 2 change places and row 1 is
  // selected, so the selection follows the moved point and repeated presses carry it on upwards.
  if (pts.size() > 1 && i > 0 && i < (int)pts.size()) {
    // The vector holds pointers, so only their order changes and the point objects stay where they
    // are.
    std::swap(pts[i - 1], pts[i]);
    gui->point_list->update(i - 1);
  }
  gui->send_configure_change();
  return 1;
}

TracerPointDn::TracerPointDn(TracerWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Dn")), gui(gui) {}

int TracerPointDn::handle_event() {
  auto& pts = gui->plugin->config.points;
  const int i = gui->selected_row();
  // The cast comes before the subtraction so that the limit is signed. With three points the last
  // row that can move down is 1.
  if (pts.size() > 1 && i >= 0 && i < (int)pts.size() - 1) {
    std::swap(pts[i], pts[i + 1]);
    gui->point_list->update(i + 1);
  }
  gui->send_configure_change();
  return 1;
}

TracerReset::TracerReset(TracerWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), gui(gui) {}

// Besides restoring the values, this turns dragging on if it was off. If the canvas cannot be
// taken, the Drag box flickers and plugin->drag stays 0, while the rest of the reset still goes
// ahead.
int TracerReset::handle_event() {
  Tracer* plugin = gui->plugin;
  if (!plugin->drag) {
    if (gui->grabber.start()) {
      plugin->drag = 1;
    } else {
      gui->drag->flicker(10, 50);
    }
  }
  TracerConfig& c = plugin->config;
  c.radius = 1.0f;
  c.draw = 1;
  c.fill = 0;
  c.invert = 0;
  c.feather = 0;
  // The selection is dropped before the points are replaced, so the index never refers to an old
  // point.
  plugin->selected = -1;
  c.clear_points();
  gui->point_list->update(-1);
  // Also brings the Drag box into line with a grab taken above.
  gui->update_gui();
  gui->send_configure_change();
  return 1;
}

// -- switches and sliders ------------------------------------------------------------

TracerDrag::TracerDrag(TracerWindow* gui, int x, int y)
    : KT_CheckBox(x, y, gui->plugin->drag.load(), _("Drag")), gui(gui) {}

// The box, plugin->drag and the grab have to agree. If the grab fails, the box is switched back
// and value becomes 0, so that the plugin is not told that dragging is on.
int TracerDrag::handle_event() {
  int value = get_value();
  if (value) {
    if (!gui->grabber.start()) {
      update(0);
      flicker(10, 50);
      value = 0;
    }
  } else {
    gui->grabber.stop();
  }
  gui->plugin->drag = value;
  gui->send_configure_change();
  return 1;
}

// The switch keeps the address of its field, so the configuration object must stay in place for as
// long as the window lives. Assigning new values to it is fine, but update_gui has to show them.
TracerSwitch::TracerSwitch(TracerWindow* gui, int x, int y, int* field, const char* text)
    : KT_CheckBox(x, y, *field, text), gui(gui), field(field) {}

int TracerSwitch::handle_event() {
  *field = get_value();
  gui->send_configure_change();
  return 1;
}

TracerDraw::TracerDraw(TracerWindow* gui, int x, int y)
    : TracerSwitch(gui, x, y, &gui->plugin->config.draw, _("Draw")) {}
TracerFill::TracerFill(TracerWindow* gui, int x, int y)
    : TracerSwitch(gui, x, y, &gui->plugin->config.fill, _("Fill")) {}
TracerInvert::TracerInvert(TracerWindow* gui, int x, int y)
    : TracerSwitch(gui, x, y, &gui->plugin->config.invert, _("Invert")) {}

// The slider covers whole steps from -50 to 50; negative widths are allowed.
TracerFeather::TracerFeather(TracerWindow* gui, int x, int y, int w)
    : KT_ISlider(x, y, 0, w, w, -50, 50, gui->plugin->config.feather), gui(gui) {}

int TracerFeather::handle_event() {
  gui->plugin->config.feather = (int)get_value();
  gui->send_configure_change();
  return 1;
}

TracerRadius::TracerRadius(TracerWindow* gui, int x, int y, int w)
    : KT_FSlider(x, y, 0, w, w, -5.0f, 5.0f, gui->plugin->config.radius), gui(gui) {}

int TracerRadius::handle_event() {
  gui->plugin->config.radius = get_value();
  gui->send_configure_change();
  return 1;
}

// -- the window --------------------------------------------------------------------------

TracerWindow::TracerWindow(Tracer* plugin)
    : PluginClientWindow(plugin, kt_xs(460), kt_ys(420), kt_xs(460), kt_ys(420), 0),
      plugin(plugin), grabber(this, plugin) {}

// The controls are children of the window and go with it; a grab still held
// is given back.
TracerWindow::~TracerWindow() { grabber.stop(); }

// Returns -1 until the list exists, since the X and Y boxes are created before it. Callers still
// check the row against the points.
int TracerWindow::selected_row() {
  return point_list ? point_list->get_selection_number(0, 0) : -1;
}

// Lays the controls out from top to bottom: y moves down by the taller control of each row, and
// x1, x2 and x3 are columns shared by the first two rows. The list comes late, and its first
// update writes to point_x and point_y, so both boxes must exist by then.
int TracerWindow::create_objects() {
  KT_Theme* theme = plugin->get_theme();
  const int m = theme ? theme->widget_margin : 10;
  const int x = kt_xs(10);
  int y = kt_ys(10);

  auto& pts = plugin->config.points;
  const int sel = plugin->selected;
  // plugin->selected may outlast the points it referred to, so it is checked; without a valid
  // point the boxes start at 0.
  TracerPoint* p = sel >= 0 && sel < (int)pts.size() ? pts[sel] : nullptr;

  KT_Title* title = add_subwindow(new KT_Title(x, y, _("X:")));
  const int x1 = x + title->get_w() + m;
  point_x = new TracerPointX(this, x1, y, p ? p->x : 0.0f);
  point_x->create_objects();
  const int x2 = x1 + point_x->get_w() + m + kt_xs(20);
  new_point = add_subwindow(new TracerNewPoint(this, x2, y));
  const int x3 = x2 + new_point->get_w() + m + kt_xs(30);
  point_up = add_subwindow(new TracerPointUp(this, x3, y));
  y += std::max(point_x->get_h(), new_point->get_h()) + m;

  add_subwindow(new KT_Title(x, y, _("Y:")));
  point_y = new TracerPointY(this, x1, y, p ? p->y : 0.0f);
  point_y->create_objects();
  del_point = add_subwindow(new TracerDelPoint(this, x2, y));
  point_dn = add_subwindow(new TracerPointDn(this, x3, y));
  y += std::max(point_y->get_h(), del_point->get_h()) + m + kt_ys(10);

  drag = add_subwindow(new TracerDrag(this, x, y));
  // The plugin may already have dragging switched on when the window opens, so the canvas is taken
  // here without a click on the box.
  if (plugin->drag && !grabber.start()) pointwindow::report_failed_grab(kCreateObjects);
  int xs = x + drag->get_w() + m + kt_xs(20);
  draw = add_subwindow(new TracerDraw(this, xs, y));
  xs += draw->get_w() + m + kt_xs(20);
  fill = add_subwindow(new TracerFill(this, xs, y));
  xs += fill->get_w() + m + kt_xs(20);
  reset = add_subwindow(new TracerReset(this, xs, y + kt_ys(3)));
  invert = add_subwindow(new TracerInvert(this, xs, y + kt_ys(3) + reset->get_h() + m));
  y += std::max(drag->get_h(), reset->get_h() + kt_ys(3)) + m + kt_ys(15);

  add_subwindow(new KT_Title(x, y, _("Feather:")));
  feather = add_subwindow(new TracerFeather(this, kt_xs(90), y, kt_xs(150)));
  y += feather->get_h() + m;
  add_subwindow(new KT_Title(x, y, _("Radius:")));
  radius = add_subwindow(new TracerRadius(this, kt_xs(90), y, kt_xs(150)));
  y += radius->get_h() + m + kt_ys(5);

  point_list = add_subwindow(new TracerPointList(this, x, y, kt_xs(360), kt_ys(130)));
  y += point_list->get_h() + kt_ys(10);
  help = add_subwindow(new KT_Title(
      x, y,
      _("Btn1: select/drag point\nBtn2: drag all points\nBtn3: add point on nearest line\n"
        "Btn3: shift: append point to end\nWheel: rotate, centered on cursor\n"
        "Wheel: shift: scale, centered on cursor\n")));

  point_list->update(plugin->selected);
  show_window(1);
  return 0;
}

// Copies the configuration into the controls and sends nothing. It ends by rebuilding the list
// with -1, so a call also clears plugin->selected.
void TracerWindow::update_gui() {
  drag->update(plugin->drag.load());
  draw->update(plugin->config.draw);
  fill->update(plugin->config.fill);
  feather->update((int64)plugin->config.feather);
  radius->update(plugin->config.radius);
  invert->update(plugin->config.invert);
  point_list->update(-1);
}

// Mouse edits are already in plugin->config, so this send carries them too and the grabber's
// pending mark can be cleared.
void TracerWindow::send_configure_change() {
  grabber.pending = 0;
  plugin->send_configure_change();
}

// do_grab_event edits but does not itself send; sending is left to the second callback, which the
// grabber can call.
int TracerWindow::grab_event(XEvent* event) {
  return grabber.event(
      event, [this](XEvent* e) { return do_grab_event(e); }, [this] { send_configure_change(); });
}

// The box and plugin->drag are cleared only if stop() reports that it ended a grab.
int TracerWindow::handle_ungrab() {
  if (grabber.stop()) {
    drag->update(0);
    plugin->drag = 0;
  }
  return 1;
}

void TracerWindow::done_event(int) { grabber.stop(); }

int TracerWindow::do_grab_event(XEvent* event) {
  if (event->type != XEV_BUTTON_PRESS && event->type != XEV_BUTTON_RELEASE &&
      event->type != XEV_MOTION)
    return 0;
  grabber.canvas_position(event);
  const bool press = event->type == XEV_BUTTON_PRESS;
  // A nonzero grabber.button means a drag is under way. A release ends it, a further press is
  // refused and motion passes on. With no button held, only a press inside the canvas is accepted;
  // since that test is made at the press alone, a drag may leave the canvas.
  if (grabber.button) {
    if (event->type == XEV_BUTTON_RELEASE) {
      grabber.button = 0;
      return 1;
    }
    if (press) return 0;
  } else {
    if (!press || !grabber.inside_canvas()) return 0;
    grabber.button = (int)event->button;
  }

  grabber.to_track();
  const float px = grabber.px, py = grabber.py;
  point_x->update(px);
  point_y->update(py);
  auto& pts = plugin->config.points;
  const int count = (int)pts.size();
  const int shift = (event->state & XEV_SHIFT_MASK) ? 1 : 0;

  if (press) {
    switch (grabber.button) {
      case XEV_LEFT_BUTTON: {
        if (count == 0) break;
        const int k = pointwindow::nearest_point(
            count, [&](int i, float& x, float& y) { x = pts[i]->x, y = pts[i]->y; }, px, py);
        // The nearest point is taken only within the pick radius, measured on the canvas rather
        // than in track units. It then jumps to the pointer and becomes the selected row, which
        // later motion drags.
        if (grabber.canvas_distance(pts[k]->x, pts[k]->y) < PointGrab::pick_radius()) {
          pts[k]->x = px;
          pts[k]->y = py;
          point_list->set_point(k, pts[k]);
          point_list->update_list(k);
        }
        break;
      }
      case XEV_RIGHT_BUTTON: {
        // The position is worked out before new_point changes the vector. The new entry is then
        // taken out and put back at that position; erase drops only the pointer, so the point
        // lives on. With four points and shift, at is 4, which is the end again after the erase.
        const int at = shift ? count : tracer_insert_index(pts, px, py);
        const int made = plugin->new_point();
        TracerPoint* point = pts[made];
        pts.erase(pts.begin() + made);
        pts.insert(pts.begin() + at, point);
        point->x = px;
        point->y = py;
        point_list->update(at);
        break;
      }
      case XEV_WHEEL_UP:
      case XEV_WHEEL_DOWN: {
        const bool up = grabber.button == XEV_WHEEL_UP;
        // Each point moves about the pointer. With shift its offset is scaled, so 100 becomes 102
        // or 98. Otherwise it is turned by about 0.0087 radians: an offset of (100, 0) becomes
        // roughly (100, -0.87) on wheel up. Since c and s squared add up to 1, distances are kept.
        for (TracerPoint* q : pts) {
          const float dx = q->x - px, dy = q->y - py;
          if (shift) {
            const float k = up ? 1.02f : 0.98f;
            q->x = px + dx * k;
            q->y = py + dy * k;
          } else {
            const float c = 0.9999619f, s = up ? 0.0087265f : -0.0087265f;
            q->x = px + dx * c + dy * s;
            q->y = py + dy * c - dx * s;
          }
        }
        point_list->update(-1);
        // A wheel step is complete in itself. Clearing the button keeps later motion from counting
        // as a drag, and the release that follows is ignored.
        grabber.button = 0;
        break;
      }
      default: break;
    }
  } else if (event->type == XEV_MOTION) {
    if (grabber.button == XEV_LEFT_BUTTON) {
      const int row = selected_row();
      if (row >= 0 && row < count && (pts[row]->x != px || pts[row]->y != py)) {
        pts[row]->x = px;
        pts[row]->y = py;
        point_list->set_point(row, pts[row]);
        point_x->update(px);
        point_y->update(py);
        point_list->update_list(row);
      }
    } else if (grabber.button == XEV_MIDDLE_BUTTON) {
      // Adding the step since the last pointer position moves all points alike and keeps the
      // shape. The boxes, set to the pointer above, are then put back to the selected point.
      const float dx = px - grabber.last_x, dy = py - grabber.last_y;
      for (int i = 0; i < count; i++) {
        pts[i]->x += dx;
        pts[i]->y += dy;
        point_list->set_point(i, pts[i]);
      }
      const int row = selected_row();
      if (row >= 0 && row < count) {
        point_x->update(pts[row]->x);
        point_y->update(pts[row]->y);
        point_list->update_list(row);
      }
    }
  }
  grabber.used();
  return 1;
}
