// Helpers every theme plug-in shares.
#pragma once

#include "theme.h"
#include "toolkit.h"
#include "vframe.h"

namespace themeframe {

// A frame of the theme's own, decoded from the archive (the theme deletes
// it; delete_owned_frames for the eight overlay frames).
VFrame* decode(Theme* theme, const char* file);

// The six slider files registered twice as unnamed sets: the first becomes
// resources->hslider_images, the second resources->vslider_images with each
// of its frames turned by 90 degrees.  The two share no frame.
void slider_sets(Theme* theme, KT_Resources* resources);

// A five-state set registered under title, made of copies of two toggles'
// images (five in the toggles' order up, highlighted, on, down,
// on-highlighted): off's up, off's highlighted, on's up, off's down and
// on's on-highlighted.  It looks like off while off and like on while on.
VFrame** bump_set(Theme* theme, const char* title, VFrame** on_toggle, VFrame** off_toggle);

// Deletes the eight overlay frames a theme owns, each that is set, in the
// order camerakeyframe, channel_position, keyframe, maskkeyframe,
// modekeyframe, hardedge, pankeyframe, projectorkeyframe, and clears them.
void delete_owned_frames(Theme* theme);

}  // namespace themeframe
