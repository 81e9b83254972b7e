// MotionEdit: the block and its search area moved and sized on the
// compositor canvas while motion's native panel holds the canvas (the editor
// of the trackedit kit on the tracker's one block), and the panel's setters:
// each stores a value held to its range and commits it.
#pragma once

#include "trackedit.h"

class MotionMain;

class MotionEdit : public trackedit::CanvasEdit {
 public:
  using Box = trackedit::Box;
  using Hit = trackedit::Hit;

  explicit MotionEdit(MotionMain* plugin);

  // value held to min .. max (below min gives min), then commit(undo_break).
  void set_int(int* field, int value, int min, int max, int undo_break);
  // The same for a double (a NaN gives min), then commit(0).
  void set_double(double* field, double value, double min, double max);

  MotionMain* plugin;
};
