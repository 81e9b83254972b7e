// Motion2Edit: the two points' blocks and search areas moved and sized on
// the compositor canvas while pointpair's native panel holds the canvas (the
// editor of the trackedit kit on two points: centres first, no handles on
// small boxes, offset search areas, ranges up to 50 %, an untracked point
// drawn faded).  The panel writes its own controls' values and calls commit.
#pragma once

#include "trackedit.h"

class MotionMain2;

class Motion2Edit : public trackedit::CanvasEdit {
 public:
  using Box = trackedit::Box;
  using Hit = trackedit::Hit;

  explicit Motion2Edit(MotionMain2* plugin);

  MotionMain2* plugin;
};
