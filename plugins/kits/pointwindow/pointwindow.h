// Pieces of the legacy windows of the point editors (the region keyer, the
// tracer): the point list in columns, the coordinate boxes, the labels with
// a message context, the compositor grab of the window with one
// configuration change per burst of events, and the report of a grab that
// fails while the window is built.
#pragma once

#include "listbox.h"
#include "toolkit.h"

#include <functional>
#include <string>
#include <vector>

class CWindowGUI;
class PluginClient;
struct XEvent;

namespace pointwindow {

// A coordinate as the point lists show it ("%0.4f").
std::string coord_text(float value);
// The label translated with a context: the message id is the context, "#"
// and the text run together; without a translation of that, the text itself
// translated.
const char* context_label(const char* context, const char* text);
// "drag enabled, but compositor already grabbed" under the function's name,
// in the host's error box.
void report_failed_grab(const char* function);
// The index of the point nearest (x, y) among n points (Euclidean; on equal
// distances the lower index); -1 when n is 0.
int nearest_point(int n, const std::function<void(int, float&, float&)>& point, float x,
                  float y);

}  // namespace pointwindow

// A number box for a coordinate: -32767 .. 32767, steps of 1, one decimal,
// 120 design units wide.
class PointNum : public KT_TumbleTextBox {
 public:
  PointNum(KT_WindowBase* window, int x, int y, float value);
};

// The point list: one column of row items per title.  Column widths the
// user sets are kept for later rebuilds.
class PointList : public KT_ListBox {
 public:
  PointList(int x, int y, int w, int h, std::vector<std::string> titles,
            std::vector<int> widths);
  ~PointList() override;
  PointList(const PointList&) = delete;
  PointList& operator=(const PointList&) = delete;

  // Replaces every row; each row has one text per column.
  void set_rows(const std::vector<std::vector<std::string>>& rows);
  // Rewrites one cell (nothing outside the list).
  void set_text(int row, int column, const std::string& text);
  std::string text(int row, int column) const;
  int rows() const { return (int)cols[0].size(); }
  // Row i becomes the highlighted selection (-1: none); the list is drawn
  // again at its scroll position with the selection in the middle.
  void show_selection(int i);
  int column_resize_event() override;

  std::vector<std::string> titles;
  std::vector<int> widths;

 private:
  void redraw(int highlighted);
  std::vector<std::vector<KT_ListBoxItem*>> cols;
  std::vector<const char*> title_ptrs;
};

// The compositor grab of a legacy window and the mouse-editing state that
// goes with it: the held button, the pending change and the last pointer
// position in track coordinates.
class PointGrab {
 public:
  PointGrab(KT_WindowBase* window, PluginClient* client);

  CWindowGUI* compositor() const;
  // Takes the compositor's events; 0 when another holds them or there is no
  // compositor.
  int start();
  // Gives them back; non-zero when they were held.
  int stop();
  int active() const;

  // The window's grab_event: runs handle, then sends (clearing the pending
  // change) once the host reports no further events waiting.
  int event(XEvent* e, const std::function<int(XEvent*)>& handle,
            const std::function<void()>& send);

  // Step by step for the window's handler:
  // the canvas position of the event (the pointer relative to the
  // compositor window less the canvas position), whether it lies on the
  // canvas;
  void canvas_position(XEvent* e);
  int inside_canvas() const;
  // (cx, cy) to track coordinates (px, py), through output coordinates;
  void to_track();
  // the canvas distance of a track position from (cx, cy);
  float canvas_distance(float tx, float ty) const;
  // 8 pixels at the toolkit's scale;
  static float pick_radius();
  // an event used from the pointer on: pending change, last position.
  void used();

  KT_WindowBase* window;
  PluginClient* client;
  int button = 0;
  int pending = 0;
  float last_x = 0, last_y = 0;
  float cx = 0, cy = 0;
  float px = 0, py = 0;
};
