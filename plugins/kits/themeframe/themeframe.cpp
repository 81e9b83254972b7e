/*
 * Builds image frames and sets for a theme from its stored image data, and frees a fixed group of
 * frames held as theme fields.
 */
#include "themeframe.h"

namespace themeframe {

VFrame* decode(Theme* theme, const char* file) {
  return new VFramePng(theme->get_image_data(file, 1), 0.0);
}

void slider_sets(Theme* theme, KT_Resources* resources) {
  auto set = [theme] {
    return theme->new_image_set(6, "hslider_fg_up.png", "hslider_fg_hi.png", "hslider_fg_dn.png",
                                "hslider_bg_up.png", "hslider_bg_hi.png", "hslider_bg_dn.png");
  };
  // Calls the lambda once per orientation, since the loop below rotates the vertical frames and
  // the horizontal ones must stay unrotated.
  resources->hslider_images = set();
  resources->vslider_images = set();
  // The bound must match the 6 passed to new_image_set.
  for (int i = 0; i < 6; i++) resources->vslider_images[i]->rotate90();
}

VFrame** bump_set(Theme* theme, const char* title, VFrame** on_toggle, VFrame** off_toggle) {
  // Slots 0, 1 and 3 copy the same slots of off_toggle; slot 2 copies on_toggle[0] and slot 4
  // on_toggle[4], so on_toggle needs at least five entries and off_toggle four.
  return theme->new_image_set_images(title, 5, new VFrame(*off_toggle[0]),
                                     new VFrame(*off_toggle[1]), new VFrame(*on_toggle[0]),
                                     new VFrame(*off_toggle[3]), new VFrame(*on_toggle[4]));
}

void delete_owned_frames(Theme* theme) {
  // Holds addresses of the fields, not the frame pointers, so the loop can null the theme's own
  // members; a second call then deletes only null, which does nothing.
  VFrame** owned[] = {&theme->camerakeyframe_frame, &theme->channel_position_frame,
                      &theme->keyframe_frame,       &theme->maskkeyframe_frame,
                      &theme->modekeyframe_frame,   &theme->hardedge_frame,
                      &theme->pankeyframe_frame,    &theme->projectorkeyframe_frame};
  for (VFrame** f : owned) {
    delete *f;
    *f = nullptr;
  }
}

}  // namespace themeframe
