#include "pointwindow.h"

#include "eprint.h"
#include "language.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "windowgrab.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace pointwindow {

std::string coord_text(float value) {
  char text[64];
  snprintf(text, sizeof(text), "%0.4f", value);
  return text;
}

const char* context_label(const char* context, const char* text) {
  std::string id = std::string(context) + "#" + text;
  const char* translated = _(id.c_str());
  // No translation gives the id back (a pointer into id): use the text.
  if (translated == id.c_str() || !strcmp(translated, id.c_str())) return _(text);
  return translated;
}

void report_failed_grab(const char* function) {
  eprint1(function, "drag enabled, but compositor already grabbed\n");
}

int nearest_point(int n, const std::function<void(int, float&, float&)>& point, float x,
                  float y) {
  int best = -1;
  double best_d = 0;
  for (int i = 0; i < n; i++) {
    float px, py;
    point(i, px, py);
    const double dx = (double)px - x, dy = (double)py - y;
    const double d = dx * dx + dy * dy;
    if (best < 0 || d < best_d) best = i, best_d = d;
  }
  return best;
}

}  // namespace pointwindow

PointNum::PointNum(KT_WindowBase* window, int x, int y, float value)
    : KT_TumbleTextBox(window, value, -32767.0f, 32767.0f, x, y, kt_xs(120), 1) {
  set_increment(1);
}

PointList::PointList(int x, int y, int w, int h, std::vector<std::string> titles_,
                     std::vector<int> widths_)
    : KT_ListBox(x, y, w, h, LISTBOX_TEXT, nullptr, nullptr, nullptr, 0),
      titles(std::move(titles_)), widths(std::move(widths_)) {
  widths.resize(titles.size(), 90);
  cols.resize(titles.size());
  for (const std::string& t : titles) title_ptrs.push_back(t.c_str());
  redraw(-1);
}

PointList::~PointList() {
  for (auto& c : cols)
    for (KT_ListBoxItem* item : c) delete item;
}

void PointList::redraw(int highlighted) {
  update(cols.data(), title_ptrs.data(), widths.data(), (int)cols.size(), get_xposition(),
         get_yposition(), highlighted, 1);
}

void PointList::set_rows(const std::vector<std::vector<std::string>>& rows) {
  for (auto& c : cols) {
    for (KT_ListBoxItem* item : c) delete item;
    c.clear();
  }
  for (const auto& row : rows)
    for (size_t c = 0; c < cols.size(); c++)
      cols[c].push_back(new KT_ListBoxItem(c < row.size() ? row[c].c_str() : ""));
  redraw(-1);
}

void PointList::set_text(int row, int column, const std::string& text) {
  if (column < 0 || column >= (int)cols.size() || row < 0 || row >= (int)cols[column].size())
    return;
  cols[column][row]->set_text(text.c_str());
}

std::string PointList::text(int row, int column) const {
  if (column < 0 || column >= (int)cols.size() || row < 0 || row >= (int)cols[column].size())
    return std::string();
  return cols[column][row]->get_text();
}

void PointList::show_selection(int i) {
  set_selected_row(i >= 0 && i < rows() ? i : -1);
  redraw(i);
  center_selection();
}

int PointList::column_resize_event() {
  for (size_t c = 0; c < widths.size(); c++) widths[c] = get_column_width((int)c);
  return 1;
}

PointGrab::PointGrab(KT_WindowBase* window, PluginClient* client)
    : window(window), client(client) {}

CWindowGUI* PointGrab::compositor() const {
  PluginServer* s = client ? client->get_server() : nullptr;
  MWindow* m = s ? s->get_mwindow() : nullptr;
  return m ? m->cwindow_gui : nullptr;
}

int PointGrab::start() {
  CWindowGUI* c = compositor();
  return c ? window->grab(c) : 0;
}

int PointGrab::stop() {
  CWindowGUI* c = compositor();
  return c ? window->ungrab(c) : 0;
}

int PointGrab::active() const {
  CWindowGUI* c = compositor();
  return c && kt_grab_holder(c) == window;
}

int PointGrab::event(XEvent* e, const std::function<int(XEvent*)>& handle,
                     const std::function<void()>& send) {
  const int result = handle(e);
  if (pending && !window->grab_event_count()) send();
  return result;
}

void PointGrab::canvas_position(XEvent* e) {
  // The event holds the pointer relative to the compositor window.
  CWindowGUI* c = compositor();
  cx = (float)(e->x - (c ? c->canvas_x : 0));
  cy = (float)(e->y - (c ? c->canvas_y : 0));
}

int PointGrab::inside_canvas() const {
  CWindowGUI* c = compositor();
  if (!c) return 0;
  return cx >= 0 && cx < (float)c->canvas_w && cy >= 0 && cy < (float)c->canvas_h;
}

void PointGrab::to_track() {
  float ox = cx, oy = cy;
  if (CWindowGUI* c = compositor()) c->grab_canvas_to_output(ox, oy);
  client->output_to_track(ox, oy, px, py);
}

float PointGrab::canvas_distance(float tx, float ty) const {
  float ox, oy;
  client->track_to_output(tx, ty, ox, oy);
  if (CWindowGUI* c = compositor()) c->grab_output_to_canvas(ox, oy);
  const float dx = ox - cx, dy = oy - cy;
  return std::sqrt(dx * dx + dy * dy);
}

float PointGrab::pick_radius() { return 8.0f * (float)KT_Resources::get()->x_scale; }

void PointGrab::used() {
  pending = 1;
  last_x = px;
  last_y = py;
}
