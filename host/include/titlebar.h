// The titled separator bar over a group of controls.
#pragma once

#include "nrv_api.h"
#include "toolkit.h"
#include <string>

class VFrame;

// A separator with a title, w wide, h high.
class NRV_API KT_TitleBar : public KT_WindowBase {
 public:
  KT_TitleBar(int x, int y, int w, int h, int text_offset, const char* text,
              int font = MEDIUMFONT, int color = -1, VFrame* image = nullptr);
  const char* get_text() const { return text.c_str(); }
  int get_text_offset() const { return text_offset; }
  const char* kind() const override { return "TitleBar"; }
  std::string label() const override { return text; }

 private:
  std::string text;
  int text_offset;
};
