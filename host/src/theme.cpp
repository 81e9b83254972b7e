#include "theme.h"
#include "vframe.h"

#include <cmath>
#include <tuple>

KT_Theme::KT_Theme() {
  // A generic button image set: up, highlighted, down.
  for (int i = 0; i < 3; i++) generic.push_back(new VFrame(16, 16, BC_RGBA8888));
  generic.push_back(nullptr);
  for (const char* name : {"reset_button", "checkbox", "radial", "tumble", "pot", "hslider",
                           "vslider", "generic_button", "color_button"}) {
    VFrame* images[3];
    for (auto& f : images) f = new VFrame(16, 16, BC_RGBA8888);
    new_image_set(name, 3, images);
  }
  // Toggle images of the levels window: the parade switches (up, highlighted,
  // down, checked up, checked highlighted) and the marker under its scales.
  for (auto [name, w, h] : {std::tuple<const char*, int, int>{"histogram_rgb_toggle", 24, 24},
                            {"histogram_toggle", 24, 24},
                            {"histogram_carrot", 15, 15}}) {
    VFrame* images[5];
    for (auto& f : images) f = new VFrame(w, h, BC_RGBA8888);
    new_image_set(name, 5, images);
  }
  // The pointer of the grade wheels: a ring, white normally, yellow when
  // highlighted, orange while dragged; transparent around it.
  {
    const unsigned char colours[3][3] = {{255, 255, 255}, {255, 255, 0}, {255, 128, 0}};
    VFrame* images[3];
    for (int i = 0; i < 3; i++) {
      images[i] = new VFrame(16, 16, BC_RGBA8888);
      for (int y = 0; y < 16; y++) {
        unsigned char* row = images[i]->get_rows()[y];
        for (int x = 0; x < 16; x++) {
          const double d = std::hypot(x - 7.5, y - 7.5);
          const int on = d >= 4.5 && d <= 7.5;
          unsigned char* p = row + 4 * x;
          p[0] = on ? colours[i][0] : 0;
          p[1] = on ? colours[i][1] : 0;
          p[2] = on ? colours[i][2] : 0;
          p[3] = on ? 255 : 0;
        }
      }
    }
    new_image_set("gradewheels_point", 3, images);
  }
}

KT_Theme::~KT_Theme() {
  for (auto& s : sets)
    for (auto* f : s.second) delete f;
  for (auto* f : generic) delete f;
}

VFrame** KT_Theme::new_image_set(const char* title, int n, VFrame** images) {
  auto& set = sets[title ? title : ""];
  for (auto* f : set) delete f;
  set.clear();
  for (int i = 0; i < n; i++) set.push_back(images[i]);
  set.push_back(nullptr);
  return set.data();
}

VFrame** KT_Theme::get_image_set(const char* title, int use_default) {
  auto it = sets.find(title ? title : "");
  if (it != sets.end()) return it->second.data();
  return use_default ? generic.data() : nullptr;
}

VFrame* KT_Theme::get_image(const char* title, int use_default) {
  VFrame** set = get_image_set(title, use_default);
  return set ? set[0] : nullptr;
}

int KT_Theme::has_image_set(const char* title) const { return sets.count(title ? title : "") > 0; }

KT_Theme* KT_Theme::get_default() {
  static KT_Theme theme;
  return &theme;
}
