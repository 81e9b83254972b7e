// trackedit::CanvasEdit: moving and sizing tracking blocks and their search
// areas with the mouse on the compositor canvas, for the block trackers'
// native panels.  The panel holds the compositor grab, hands every grabbed
// event to grab_event, paints the overlay through paint and is called back
// when values changed (changed), when the overlay must be painted again
// (repaint) and when the handle under the pointer changed (hover_changed).
//
// The editor writes the client's configuration fields in place (the
// PointFields of each point); a finished drag is announced with
// PluginClient::send_configure_change (commit), which makes the keyframe and
// the undo step.  A drag that changed nothing sends nothing.
//
// Spaces: track pixels (the track that holds the effect; the values are
// percentages of its size), output pixels (the compositor's project output)
// and canvas pixels (events and painting).  Track to canvas is
// PluginClient::track_to_output then CWindowGUI::grab_output_to_canvas.
//
// One tracker (Style::points 1) has its block centre among the handles and
// moves from anywhere inside the search area; two points (Style::points 2)
// test the block centres first, lose their handles and edges on boxes under
// min_handle_box canvas pixels, draw a point that is not tracked faded, may
// offset the search area from the block and close the undo grouping after a
// drag once more.
//
// GUI thread only; the configuration is written without a lock, as the
// panel's widgets write it.
#pragma once

#include <QPoint>
#include <QString>

#include <functional>

class PluginClient;
class QPainter;
struct XEvent;

namespace trackedit {

struct Box {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// What a canvas point touches.  kind: 0 nothing, 1 move, 2 an edge or
// corner of a block, 3 of a search area; point: the point touched (0 or 1);
// side_x: -1 left, 0 middle, +1 right; side_y: -1 top, 0 middle, +1 bottom.
struct Hit {
  int kind = 0;
  int point = 0;
  int side_x = 0;
  int side_y = 0;
  bool operator==(const Hit& o) const {
    return kind == o.kind && point == o.point && side_x == o.side_x && side_y == o.side_y;
  }
  bool operator!=(const Hit& o) const { return !(*this == o); }
};

// Where one point's values live in the client's configuration.  Every value
// is a percentage of the track size.
struct PointFields {
  int* global = nullptr;  // the point is tracked; null: always
  double* block_x = nullptr;
  double* block_y = nullptr;
  int* block_w = nullptr;
  int* block_h = nullptr;
  int* range_w = nullptr;
  int* range_h = nullptr;
  int* origin_x = nullptr;  // offset of the search area; null: none
  int* origin_y = nullptr;
};

struct Style {
  int points = 1;
  int range_max = 100;
  // Boxes narrower or lower than this (canvas pixels) have no handles or
  // edges (two points only).
  int min_handle_box = 0;
};

class CanvasEdit {
 public:
  CanvasEdit(PluginClient* client, const Style& style, const PointFields* fields);
  virtual ~CanvasEdit() = default;
  CanvasEdit(const CanvasEdit&) = delete;
  CanvasEdit& operator=(const CanvasEdit&) = delete;

  // One grabbed event: 1 when the editor used it, 0 when it is left to the
  // compositor.
  int grab_event(XEvent* event);
  // Paints both outlines and their handles; log (when given) receives the
  // test text with canvas coordinates shifted by offset.  Nothing, and the
  // log left alone, when the painter is not active.
  void paint(QPainter& painter, QString* log, const QPoint& offset);
  // Ends the host's undo grouping first when undo_break is set (and the
  // effect is in a project), then send_configure_change, then changed.
  void commit(int undo_break);
  // The host renders again (in a project), then changed.
  void redraw();
  // Puts back the values from before the running drag and ends it.
  void cancel_drag();

  // The size of the track holding the effect (the project's output size
  // when it is on none); either may be 0.
  void track_size(int& w, int& h) const;
  void track_boxes(int point, Box& block, Box& area) const;
  Box canvas_box(const Box& box) const;
  // The tracked points first, each group in index order.
  void point_order(int* order) const;
  Hit hit_at(float x, float y) const;
  void set_hover(const Hit& hit);
  int press(float tx, float ty, float cx, float cy);
  void motion(float tx, float ty);
  void end_drag();
  void canvas_to_track(float x, float y, float& tx, float& ty) const;
  void track_to_canvas(float tx, float ty, float& cx, float& cy) const;
  int tracked(int point) const;

  std::function<void()> changed;
  std::function<void()> repaint;
  std::function<void()> hover_changed;
  Hit hover;
  PluginClient* client;
  Hit drag;
  double start_block_x = 0, start_block_y = 0;
  int start_block_w = 0, start_block_h = 0;
  int start_range_w = 0, start_range_h = 0;
  float press_x = 0, press_y = 0;
  float grip_x = 0, grip_y = 0;
  Style style;
  PointFields fields[2];

 private:
  Hit hit_one(float x, float y) const;
  Hit hit_two(float x, float y) const;
  bool large(const Box& canvas) const;
  bool differs_from_start() const;
  void restore_start();
  void paint_one(QPainter& painter, QString* log, const QPoint& offset);
  void paint_two(QPainter& painter, QString* log, const QPoint& offset);
};

}  // namespace trackedit
