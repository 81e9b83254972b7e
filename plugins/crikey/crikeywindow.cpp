/*
 * Edits the keyer's points, threshold and draw mode from widgets and from mouse events on the
 * compositor. The widget handlers change plugin->config directly, bring the list and boxes in line
 * and then call CriKeyWindow::send_configure_change(). Mouse events come in through grab_event(),
 * and do_grab_event() applies them to the same points. Two records of the selection exist: the
 * list's own highlight, read through selected_row(), and plugin->selected, from which a newly
 * opened window starts. Points are addressed by row number, so list rows and config.points must
 * keep the same order.
 */
#include "crikeywindow.h"

#include "language.h"
#include "nativegrab.h"
#include "theme.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {
const char kCreateObjects[] = "virtual void CriKeyWindow::create_objects()";
}  // namespace

// -- the number boxes --------------------------------------------------------------

CriKeyNum::CriKeyNum(CriKeyWindow* gui, int x, int y, float value)
    : PointNum(gui, x, y, value), gui(gui) {}

// Writes the typed or tumbled X into the selected point and its list cell. When the base class
// returns 0 nothing is changed or sent. With no valid row the text stays in the box only, though
// the configuration is still sent. strtod() yields 0 for text that is not a number, so an emptied
// box puts the point at 0.
int CriKeyPointX::handle_event() {
  if (!KT_TumbleTextBox::handle_event()) return 0;
  auto& pts = gui->plugin->config.points;
  const int row = gui->selected_row();
  if (row >= 0 && row < (int)pts.size()) {
    pts[row]->x = (float)strtod(get_text(), nullptr);
    gui->point_list->set_text(row, 1, pointwindow::coord_text(pts[row]->x));
  }
  gui->point_list->update_list(row);
  gui->send_configure_change();
  return 1;
}

// Same path as the X box, for y and list column 2.
int CriKeyPointY::handle_event() {
  if (!KT_TumbleTextBox::handle_event()) return 0;
  auto& pts = gui->plugin->config.points;
  const int row = gui->selected_row();
  if (row >= 0 && row < (int)pts.size()) {
    pts[row]->y = (float)strtod(get_text(), nullptr);
    gui->point_list->set_text(row, 2, pointwindow::coord_text(pts[row]->y));
  }
  gui->point_list->update_list(row);
  gui->send_configure_change();
  return 1;
}

// -- the point list ------------------------------------------------------------------

CriKeyPointList::CriKeyPointList(CriKeyWindow* gui, int x, int y, int w, int h)
    : PointList(x, y, w, h, {_("E"), _("X"), _("Y"), _("T"), _("Tag")},
                {kt_xs(50), kt_xs(90), kt_xs(90), kt_xs(70), kt_xs(50)}),
      gui(gui) {}

// The order here fixes the column numbers used by the rest of the code: 0 is the enable mark, 1 is
// X, 2 is Y, 3 the threshold, 4 the tag. It must match the titles given to the constructor.
std::vector<std::string> CriKeyPointList::row_of(CriKeyPoint* p) {
  return {p->e ? "*" : "", pointwindow::coord_text(p->x), pointwindow::coord_text(p->y),
          pointwindow::coord_text(p->t), std::to_string(p->tag)};
}

void CriKeyPointList::set_point(int i, CriKeyPoint* p) {
  std::vector<std::string> row = row_of(p);
  for (int c = 0; c < (int)row.size(); c++) set_text(i, c, row[c]);
}

// Use this after points are added, removed or reordered, since it rebuilds the rows from the
// configuration. The boxes are filled from the finished cells and so show the same text as the
// list. A negative or too large i leaves the boxes and plugin->selected as they were.
void CriKeyPointList::update(int i) {
  std::vector<std::vector<std::string>> rows;
  for (CriKeyPoint* p : gui->plugin->config.points) rows.push_back(row_of(p));
  set_rows(rows);
  if (i >= 0 && i < this->rows()) {
    gui->point_x->update(text(i, 1).c_str());
    gui->point_y->update(text(i, 2).c_str());
    gui->plugin->selected = i;
  }
  update_list(i);
}

// Moves the highlight only: cell texts, boxes and plugin->selected are untouched, so callers
// change those themselves.
void CriKeyPointList::update_list(int i) {
  if (i < 0) i = get_selection_number(0, 0);
  show_selection(i);
}

int CriKeyPointList::selection_changed() { return handle_event(); }

int CriKeyPointList::handle_event() {
  auto& pts = gui->plugin->config.points;
  const int row = get_selection_number(0, 0);
  if (row >= 0 && row < (int)pts.size()) {
    // Only a click within the first column switches points on or off; a click further right just
    // selects.
    if (get_cursor_x() < get_column_width(0)) {
      if (shift_down()) {
        // With Shift, enable states 1,0,1 become 1,1,1. A second Shift click on row 1 finds all
        // on, clears them and sets row 1 again, giving 0,1,0.
        const bool all_on = std::all_of(pts.begin(), pts.end(), [](CriKeyPoint* p) { return p->e; });
        for (CriKeyPoint* p : pts) p->e = all_on ? 0 : 1;
        if (all_on) pts[row]->e = 1;
      } else {
        pts[row]->e = pts[row]->e ? 0 : 1;
      }
    }
    gui->point_x->update(text(row, 1).c_str());
    gui->point_y->update(text(row, 2).c_str());
    // The slider shows the threshold of the selected point, while config.threshold keeps its value
    // until the slider itself is moved.
    gui->threshold->update(pts[row]->t);
  } else {
    gui->point_x->update("");
    gui->point_y->update("");
    gui->threshold->update(gui->plugin->config.threshold);
  }
  // Runs after the enable flags have changed, because the marks in column 0 are rebuilt from them.
  update(row);
  gui->send_configure_change();
  return 1;
}

// -- buttons ----------------------------------------------------------------------------

CriKeyNewPoint::CriKeyNewPoint(CriKeyWindow* gui, int x, int y)
    : KT_GenericButton(x, y, kt_xs(80), _("New")), gui(gui) {}

int CriKeyNewPoint::handle_event() {
  const int i = gui->plugin->new_point();
  gui->point_list->update(i);
  gui->send_configure_change();
  return 1;
}

CriKeyDelPoint::CriKeyDelPoint(CriKeyWindow* gui, int x, int y)
    : KT_GenericButton(x, y, kt_xs(80), pointwindow::context_label("crikey", "Del")), gui(gui) {}

int CriKeyDelPoint::handle_event() {
  CriKey* plugin = gui->plugin;
  const int i = gui->selected_row();
  if (i < 0 || i >= (int)plugin->config.points.size()) return 1;
  plugin->config.del_point(i);
  // The list is never left empty.
  if (plugin->config.points.empty()) plugin->new_point();
  const int count = (int)plugin->config.points.size();
  // After a deletion row i holds the following point, so the selection stays at i unless the last
  // row went. With three points, deleting row 2 leaves count 2 and selects row 1; deleting the
  // sole point selects row 0, its replacement.
  gui->point_list->update(i >= count && i > 0 ? i - 1 : i);
  gui->send_configure_change();
  return 1;
}

CriKeyPointUp::CriKeyPointUp(CriKeyWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Up")), gui(gui) {}

int CriKeyPointUp::handle_event() {
  auto& pts = gui->plugin->config.points;
  const int i = gui->selected_row();
  // The first row cannot go up. The highlight follows the moved point to i - 1, so repeated clicks
  // carry the same point further.
  if (pts.size() > 1 && i > 0 && i < (int)pts.size()) {
    std::swap(pts[i - 1], pts[i]);
    gui->point_list->update(i - 1);
  }
  gui->send_configure_change();
  return 1;
}

CriKeyPointDn::CriKeyPointDn(CriKeyWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Dn")), gui(gui) {}

int CriKeyPointDn::handle_event() {
  auto& pts = gui->plugin->config.points;
  const int i = gui->selected_row();
  // The size is cast to int before 1 is subtracted, which keeps the comparison with i signed. The
  // last row cannot go down.
  if (pts.size() > 1 && i >= 0 && i < (int)pts.size() - 1) {
    std::swap(pts[i], pts[i + 1]);
    gui->point_list->update(i + 1);
  }
  gui->send_configure_change();
  return 1;
}

CriKeyReset::CriKeyReset(CriKeyWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), gui(gui) {}

int CriKeyReset::handle_event() {
  CriKey* plugin = gui->plugin;
  plugin->config.clear_points();
  plugin->new_point();
  gui->point_list->update(0);
  gui->send_configure_change();
  return 1;
}

CriKeyDrag::CriKeyDrag(CriKeyWindow* gui, int x, int y)
    : KT_CheckBox(x, y, gui->plugin->dragging.load(), _("Drag")), gui(gui) {}

int CriKeyDrag::handle_event() {
  int value = get_value();
  if (value) {
    // When the compositor cannot be taken, the box is unticked and value drops to 0, so
    // plugin->dragging does not claim a grab that is not held.
    if (!gui->grabber.start()) {
      update(0);
      flicker(10, 50);
      value = 0;
    }
  } else {
    gui->grabber.stop();
  }
  gui->plugin->dragging = value;
  gui->send_configure_change();
  return 1;
}

// -- threshold and draw mode -------------------------------------------------------------

CriKeyThreshold::CriKeyThreshold(CriKeyWindow* gui, int x, int y, int w)
    : KT_FSlider(x, y, 0, w, w, 0.0f, 1.0f, gui->plugin->config.threshold), gui(gui) {
  set_precision(0.005f);
  set_pagination(0.01f, 0.1f);
}

int CriKeyThreshold::handle_event() {
  CriKey* plugin = gui->plugin;
  const float value = get_value();
  // The value goes to the configuration's own threshold as well as to the selected point. Moving
  // the slider also enables that point.
  plugin->config.threshold = value;
  const int i = gui->selected_row();
  auto& pts = plugin->config.points;
  if (i >= 0 && i < (int)pts.size()) {
    pts[i]->e = 1;
    pts[i]->t = value;
    gui->point_list->update(i);
  }
  gui->send_configure_change();
  return 1;
}

int CriKeyThreshold::wheel_event(int direction) {
  if (direction > 0) increase_value();
  else if (direction < 0) decrease_value();
  // handle_event() carries the stepped slider value into the configuration and the selected point,
  // and sends the change.
  handle_event();
  enable();
  return 1;
}

CriKeyDrawMode::CriKeyDrawMode(CriKeyWindow* gui, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(100), ""), gui(gui) {
  texts[0] = _("Alpha");
  texts[1] = _("Edge");
  texts[2] = _("Mask");
}

void CriKeyDrawMode::create_objects_items() {
  for (int i = 0; i < 3; i++) add_item(new CriKeyDrawModeItem(texts[i], i));
}

void CriKeyDrawMode::update(int i) {
  // mode starts at -1, so the first call with 0, 1 or 2 gets through and sets the text. An index
  // outside that range leaves both the menu and config.draw_mode unchanged.
  if (i == mode || i < 0 || i > 2) return;
  mode = i;
  set_text(texts[i]);
  gui->plugin->config.draw_mode = i;
}

CriKeyDrawModeItem::CriKeyDrawModeItem(const char* text, int index)
    : KT_MenuItem(text), index(index) {}

int CriKeyDrawModeItem::handle_event() {
  // The cast relies on these items being added to a CriKeyDrawMode and to no other menu.
  auto* menu = static_cast<CriKeyDrawMode*>(get_popup_menu());
  menu->update(index);
  menu->gui->send_configure_change();
  return 1;
}

// -- the window --------------------------------------------------------------------------

CriKeyWindow::CriKeyWindow(CriKey* plugin)
    : PluginClientWindow(plugin, kt_xs(380), kt_ys(400), kt_xs(380), kt_ys(400), 0),
      plugin(plugin), grabber(this, plugin) {}

// The number boxes and the other controls are children of the window; the
// toolkit deletes them.  A grab still held goes with the window.
CriKeyWindow::~CriKeyWindow() { grabber.stop(); }

// point_list is null until create_objects() has made it; -1 then reads as no selection to the
// callers, which check the row's range.
int CriKeyWindow::selected_row() { return point_list ? point_list->get_selection_number(0, 0) : -1; }

int CriKeyWindow::create_objects() {
  KT_Theme* theme = plugin->get_theme();
  const int m = theme ? theme->widget_margin : 10;
  int x = kt_xs(10), y = kt_ys(10);

  KT_Title* title = add_subwindow(new KT_Title(x, y + kt_ys(5), _("Draw mode:")));
  draw_mode = add_subwindow(new CriKeyDrawMode(this, x + title->get_w() + m, y));
  draw_mode->create_objects_items();
  draw_mode->update(plugin->config.draw_mode);
  y += draw_mode->get_h() + m + kt_ys(10);

  auto& pts = plugin->config.points;
  const int sel = plugin->selected;
  // A stored selection outside the list gives a null p, and both boxes start at 0.
  CriKeyPoint* p = sel >= 0 && sel < (int)pts.size() ? pts[sel] : nullptr;

  title = add_subwindow(new KT_Title(x, y, _("X:")));
  int x1 = x + title->get_w() + m;
  point_x = new CriKeyPointX(this, x1, y, p ? p->x : 0.0f);
  point_x->create_objects();
  int x2 = x1 + point_x->get_w() + m;
  new_point = add_subwindow(new CriKeyNewPoint(this, x2, y));
  int x3 = x2 + new_point->get_w() + m;
  point_up = add_subwindow(new CriKeyPointUp(this, x3, y));
  y += std::max(point_x->get_h(), new_point->get_h()) + m;

  title = add_subwindow(new KT_Title(x, y, _("Y:")));
  point_y = new CriKeyPointY(this, x1, y, p ? p->y : 0.0f);
  point_y->create_objects();
  del_point = add_subwindow(new CriKeyDelPoint(this, x2, y));
  point_dn = add_subwindow(new CriKeyPointDn(this, x3, y));
  y += std::max(point_y->get_h(), del_point->get_h()) + m + kt_ys(10);

  title = add_subwindow(new KT_Title(x, y, _("Threshold:")));
  y += title->get_h() + m;
  threshold = add_subwindow(new CriKeyThreshold(this, x, y, get_w() - kt_xs(20)));
  y += threshold->get_h() + m;

  drag = add_subwindow(new CriKeyDrag(this, x, y));
  // plugin->dragging may already be set when the window opens, in which case the grab is taken
  // here without a click on the box.
  if (plugin->dragging && !grabber.start()) pointwindow::report_failed_grab(kCreateObjects);
  reset = add_subwindow(new CriKeyReset(this, x + drag->get_w() + kt_xs(32), y + kt_ys(3)));
  y += std::max(drag->get_h(), reset->get_h() + kt_ys(3)) + m;

  point_list = add_subwindow(new CriKeyPointList(this, x, y, kt_xs(360), kt_ys(130)));
  y += point_list->get_h() + m;
  help = add_subwindow(new KT_Title(
      x, y,
      _("Right click in composer: create new point\nShift-left click in Enable field:\n"
        "  if any off, turns all on\n  if all on, turns rest off.")));

  // Comes after the boxes have been created, because update() writes the selected point's
  // coordinates into them.
  point_list->update(plugin->selected);
  show_window(1);
  return 0;
}

void CriKeyWindow::update_gui() {
  threshold->update(plugin->config.threshold);
  draw_mode->update(plugin->config.draw_mode);
  drag->update(plugin->dragging.load());
  // -1 rebuilds the rows and keeps the list's own highlight.
  point_list->update(-1);
}

void CriKeyWindow::send_configure_change() {
  // Controls send through this wrapper, not straight through the plugin, so that grabber.pending
  // is cleared with each change sent.
  grabber.pending = 0;
  plugin->send_configure_change();
}

// The grabber receives two callbacks: one applies the event to the points, the other sends the
// configuration. do_grab_event() therefore does not send point moves itself; its wheel path does
// send, through the threshold slider.
int CriKeyWindow::grab_event(XEvent* event) {
  return grabber.event(
      event, [this](XEvent* e) { return do_grab_event(e); }, [this] { send_configure_change(); });
}

int CriKeyWindow::handle_ungrab() {
  if (grabber.stop()) {
    drag->update(0);
    // Both the box and the flag are cleared: update_gui() copies the flag back into the box, and
    // create_objects() takes the grab again when it is set.
    plugin->dragging = 0;
  }
  return 1;
}

void CriKeyWindow::done_event(int) { grabber.stop(); }

// Returns 1 for an event it has used and 0 for one it leaves alone. A gesture starts with a press
// inside the canvas, runs through motion events and ends with the release; grabber.button holds
// its kind in between.
int CriKeyWindow::do_grab_event(XEvent* event) {
  if (event->type != XEV_BUTTON_PRESS && event->type != XEV_BUTTON_RELEASE &&
      event->type != XEV_MOTION)
    return 0;
  grabber.canvas_position(event);
  const bool press = event->type == XEV_BUTTON_PRESS;
  if (grabber.button) {
    if (event->type == XEV_BUTTON_RELEASE) {
      grabber.button = 0;
      return 1;
    }
    if (press) return 0;
  } else {
    // The canvas limit applies only to starting a gesture, so a drag already under way continues
    // when the pointer leaves the picture.
    if (!press || !grabber.inside_canvas()) return 0;
    // Wheel steps arrive as button presses. They are handled before grabber.button is set,
    // otherwise a step would start a drag.
    if (event->button == XEV_WHEEL_UP) return threshold->wheel_event(1);
    if (event->button == XEV_WHEEL_DOWN) return threshold->wheel_event(-1);
    grabber.button = (event->state & XEV_SHIFT_MASK) ? -1 : 1;
  }

  grabber.to_track();
  const float px = grabber.px, py = grabber.py;
  point_x->update(px);
  point_y->update(py);
  auto& pts = plugin->config.points;
  const int count = (int)pts.size();

  if (grabber.button < 0) {
    if (event->type == XEV_MOTION) {
      // A Shift drag moves the whole set by the pointer's step: from 100,50 to 103,48 adds 3 to
      // every x and takes 2 from every y. The press itself moves nothing.
      const float dx = px - grabber.last_x, dy = py - grabber.last_y;
      for (int i = 0; i < count; i++) {
        pts[i]->x += dx;
        pts[i]->y += dy;
        point_list->set_text(i, 1, pointwindow::coord_text(pts[i]->x));
        point_list->set_text(i, 2, pointwindow::coord_text(pts[i]->y));
      }
      const int row = selected_row();
      if (row >= 0 && row < count) {
        // Replaces the pointer position written to the boxes above with the selected point's real
        // coordinates.
        point_x->update(pts[row]->x);
        point_y->update(pts[row]->y);
        point_list->update_list(row);
      }
    }
  } else if (press) {
    if (event->button == XEV_RIGHT_BUTTON) {
      const int i = plugin->new_point();
      // The coordinates must be set before update(i), which builds the row texts from them and
      // selects the new point, so that further motion drags it.
      pts[i]->x = px;
      pts[i]->y = py;
      point_list->update(i);
    } else if (count > 0) {
      const int k = pointwindow::nearest_point(
          count, [&](int i, float& x, float& y) { x = pts[i]->x, y = pts[i]->y; }, px, py);
      // A press farther from the nearest point than the pick radius changes no point.
      if (grabber.canvas_distance(pts[k]->x, pts[k]->y) < PointGrab::pick_radius()) {
        pts[k]->x = px;
        pts[k]->y = py;
        // The picked point is toggled and the others are switched off. Picking an off point leaves
        // it as the only one on; picking it again leaves none on.
        const int on = pts[k]->e ? 0 : 1;
        for (int i = 0; i < count; i++) {
          pts[i]->e = i == k ? on : 0;
          point_list->set_text(i, 0, pts[i]->e ? "*" : "");
        }
        point_list->set_text(k, 1, pointwindow::coord_text(px));
        point_list->set_text(k, 2, pointwindow::coord_text(py));
        // Set by hand because update_list() only moves the highlight.
        plugin->selected = k;
        point_list->update_list(k);
      }
    }
  } else if (event->type == XEV_MOTION) {
    // The drag acts on the list's selected row, which the press has set if it picked or created a
    // point. Motion that leaves the coordinates equal is skipped.
    const int row = selected_row();
    if (row >= 0 && row < count && (pts[row]->x != px || pts[row]->y != py)) {
      pts[row]->x = px;
      pts[row]->y = py;
      point_list->set_text(row, 1, pointwindow::coord_text(px));
      point_list->set_text(row, 2, pointwindow::coord_text(py));
      point_x->update(px);
      point_y->update(py);
      point_list->update_list(row);
    }
  }
  grabber.used();
  return 1;
}
