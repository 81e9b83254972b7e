// The host's theme: named image sets for the toolkit's buttons, and colours.
#pragma once

#include "nrv_api.h"
#include <map>
#include <string>
#include <vector>

class VFrame;

class NRV_API KT_Theme {
 public:
  KT_Theme();
  virtual ~KT_Theme();
  // The images of a button (up, highlighted, down): a null-terminated array.
  // An unknown name gives a generic set when use_default is set, else null.
  VFrame** get_image_set(const char* title, int use_default = 1);
  VFrame* get_image(const char* title, int use_default = 1);
  // Registers n images under title (the theme takes ownership).
  VFrame** new_image_set(const char* title, int n, VFrame** images);
  int has_image_set(const char* title) const;
  // Widget border and colours.
  int widget_border = 2;
  int text_color = 0xdddddd;
  int background_color = 0x333333;
  // The theme the host uses (never null).
  static KT_Theme* get_default();
  // Space between neighbouring widgets in a window.
  int widget_margin = 10;
  // Inset of a window's first widget from its left and top edges.
  int window_margin = 10;

 private:
  std::map<std::string, std::vector<VFrame*>> sets;
  std::vector<VFrame*> generic;
};
