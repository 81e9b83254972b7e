/*
 * Two constant tables describe a theme's images, and one interpreter turns each step that applies
 * to the theme into a call on Theme, keeping the result in a resource field, a theme field or a
 * shared slot where the step names one. initialize drives it in a fixed order: plain numbers and
 * copies, the first table, sizes measured from the images just registered, the caller's build
 * callback, the second table, the flush, then the late numbers. Steps run from top to bottom, so a
 * step that uses a slot or looks up a title must stand below the step that provides it. The
 * remaining functions decode the theme's own frames and paint window backgrounds from images
 * registered earlier.
 */
#include "themesteps.h"

#include <array>
#include <string>
#include <utility>

#include "mwindow.h"
#include "saturate.h"
#include "themeframe.h"
#include "vframe.h"

namespace themeframe {
namespace {

// Shared state frames: decoded once, unnamed, and handed to many buttons
// and toggles.
enum Slot {
  // The values index the slots array in initialize, running from E_UP at 0 through T_UP at 5, C_UP
  // at 8 and L_UNLOCKEDHI at 13 to L_LOCKED at 17, which makes SLOT_COUNT 18. In the E and C
  // groups the down frame comes before the on frame, while a toggle wants on before down, so the
  // lists below name the slots one by one instead of counting up from the first. SLOT_COUNT must
  // stay last because it sizes the array.
  E_UP, E_HI, E_DN, E_ON, E_ONHI,  // the edit panel
  T_UP, T_HI, T_DN,                // the transport
  C_UP, C_HI, C_DN, C_ON, C_ONHI,  // the compositor tools
  L_UNLOCKEDHI, L_DN, L_UNLOCKED, L_LOCKEDHI, L_LOCKED,  // the label lock
  SLOT_COUNT
};

// The kind picks the case in run and so decides which fields of a Step are read. The switch has no
// default: a kind added here without a case there would leave both results null, and store would
// then write null into whatever field the step names.
enum Kind {
  IMAGE,         // new_image(title, file)
  IMAGE1,        // new_image1(title, file)
  FRAME,         // new_image(file): into a field or a slot
  SET,           // new_image_set, titled or not
  SLIDERS,       // the horizontal and the turned vertical slider sets
  BUTTON,        // new_button with file states
  BUTTON_SLOTS,  // new_button with shared state frames
  BUTTON4,       // new_button4
  TOGGLE,        // new_toggle with file states
  TOGGLE_SLOTS,  // new_toggle with shared state frames
  BUMP,          // a set of copies of two toggles: files holds on, then off
};

using Files = std::array<const char*, 20>;

// One registration, written in the tables with designated initializers. C++ wants those in
// declaration order, so moving a member here breaks entries that name it together with its
// neighbours. The defaults let an entry give only what its kind needs; a field pointer left null
// means the result is not kept in that place.
struct Step {
  Kind kind;
  const char* title = nullptr;
  const char* face = nullptr;
  // Entries that are not given are null, which is how file_count finds the end of a set. The kinds
  // with a fixed number of states read that many entries and do not count them.
  Files files{};
  // These are positions in the shared slots array, in the order the button or toggle takes its
  // states. Entries left out become 0, which is E_UP and not an empty mark, so a three-state list
  // is fit for BUTTON_SLOTS but not for TOGGLE_SLOTS, which reads all five.
  std::array<int, 5> slots{};
  // The default has to be -1 because 0 is a real slot, E_UP.
  int slot = -1;  // FRAME into this slot
  VFrame** KT_Resources::*res_set = nullptr;
  // A second resource field for the same array, not for a copy of it. The ok_button step uses it,
  // so ok_images and ok_images_2 point at one set of frames.
  VFrame** KT_Resources::*res_set2 = nullptr;
  VFrame* KT_Resources::*res_frame = nullptr;
  VFrame** Theme::*theme_set = nullptr;
  VFrame* Theme::*theme_frame = nullptr;
  // Both members are bit masks tested against Tables::differences, and 0 means no condition. Where
  // themes differ in one image, the tables hold two steps with the same mask, one under when and
  // one under unless, so that exactly one of them runs. The two keyframe_button steps are such a
  // pair.
  int when = 0;    // only for a theme with this difference
  int unless = 0;  // not for a theme with this difference
};

using R = KT_Resources;
using T = Theme;

// The five states in the order new_toggle takes them: up, highlighted, on, down, on-highlighted.
// The checked image therefore stands third, before the down image.
constexpr Files loadmode = {"loadmode_up.png", "loadmode_hi.png", "loadmode_checked.png",
                            "loadmode_dn.png", "loadmode_checkedhi.png"};
// Three states in the order up, highlighted, down. The other 17 entries are null, and the BUTTON
// case reads only the first three.
constexpr Files filebox = {"fileboxbutton_up.png", "fileboxbutton_hi.png", "fileboxbutton_dn.png"};
constexpr Files bigbutton = {"filebox_bigbutton_up.png", "filebox_bigbutton_hi.png",
                             "filebox_bigbutton_dn.png"};
// These go with the same ok.png and cancel.png faces as the bigbutton states above, so the
// new_ok_images and new_cancel_images sets differ from ok_button and cancel_button in their
// backgrounds and not in their faces.
constexpr Files newbutton = {"new_bigbutton_up.png", "new_bigbutton_hi.png",
                             "new_bigbutton_dn.png"};
// The same three files also fill the slots E_UP, E_HI and E_DN, but only in the second table.
// Buttons of the first table that want this look, such as swap_extents, have to name the files,
// because the slots are still null while that table runs.
constexpr Files editpanel = {"editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png"};
constexpr Files maskbutton = {"mask_button_up.png", "mask_button_hi.png", "mask_button_dn.png"};
constexpr Files tipbutton = {"tipbutton_up.png", "tipbutton_hi.png", "tipbutton_dn.png"};
// The gang, draw and master patches use these states in every theme. The play and record patches
// use them only where SHARED_PATCHES is set, and otherwise bring five files of their own.
constexpr Files patch = {"patch_up.png", "patch_hi.png", "patch_checked.png", "patch_dn.png",
                         "patch_checkedhi.png"};
// The last two entries are 0 and go unread, since a button takes three states. T3 below is filled
// in the same way.
constexpr std::array<int, 5> E3 = {E_UP, E_HI, E_DN};
// In numbers this is 0, 1, 3, 2, 4: the on frame is moved ahead of the down frame to match the
// order new_toggle takes. C5 makes the same swap with 8, 9, 11, 10, 12.
constexpr std::array<int, 5> E5 = {E_UP, E_HI, E_ON, E_DN, E_ONHI};
constexpr std::array<int, 5> T3 = {T_UP, T_HI, T_DN};
constexpr std::array<int, 5> C5 = {C_UP, C_HI, C_ON, C_DN, C_ONHI};
// The transport's up image with the edit panel's other four.
constexpr std::array<int, 5> TE5 = {T_UP, E_HI, E_ON, E_DN, E_ONHI};
// The locked frames take the two off positions and the unlocked frames the two on positions, so
// the locklabels toggle looks locked while it is off and unlocked while it is on. In numbers the
// list is 17, 16, 15, 14, 13.
constexpr std::array<int, 5> LOCK5 = {L_LOCKED, L_LOCKEDHI, L_UNLOCKED, L_DN, L_UNLOCKEDHI};

// Load modes, buttons, toolkit images, tips and window backgrounds, patches:
// the registrations before the theme's own frames.
const Step before[] = {
    // load-mode toggles
    {.kind = TOGGLE, .title = "loadmode_new", .face = "loadmode_new.png", .files = loadmode},
    {.kind = TOGGLE, .title = "loadmode_none", .face = "loadmode_none.png", .files = loadmode},
    {.kind = TOGGLE, .title = "loadmode_newcat", .face = "loadmode_newcat.png", .files = loadmode},
    {.kind = TOGGLE, .title = "loadmode_cat", .face = "loadmode_cat.png", .files = loadmode},
    {.kind = TOGGLE, .title = "loadmode_newtracks", .face = "loadmode_newtracks.png", .files = loadmode},
    {.kind = TOGGLE, .title = "loadmode_paste", .face = "loadmode_paste.png", .files = loadmode},
    {.kind = TOGGLE, .title = "loadmode_resource", .face = "loadmode_resource.png", .files = loadmode},
    {.kind = TOGGLE, .title = "loadmode_edl_clip", .face = "loadmode_edl_clip.png", .files = loadmode},
    {.kind = TOGGLE, .title = "loadmode_edl_nested", .face = "loadmode_edl_nested.png", .files = loadmode},
    {.kind = TOGGLE, .title = "loadmode_edl_fileref", .face = "loadmode_edl_fileref.png", .files = loadmode},
    // buttons with file states
    {.kind = BUTTON, .title = "filebox_icons", .face = "icons.png", .files = filebox, .res_set = &R::filebox_icons_images},
    {.kind = BUTTON, .title = "filebox_text", .face = "text.png", .files = filebox, .res_set = &R::filebox_text_images},
    {.kind = BUTTON, .title = "filebox_newfolder", .face = "folder.png", .files = filebox, .res_set = &R::filebox_newfolder_images},
    {.kind = BUTTON, .title = "filebox_rename", .face = "rename.png", .files = filebox, .res_set = &R::filebox_rename_images},
    {.kind = BUTTON, .title = "filebox_updir", .face = "updir.png", .files = filebox, .res_set = &R::filebox_updir_images},
    {.kind = BUTTON, .title = "filebox_delete", .face = "delete.png", .files = filebox, .res_set = &R::filebox_delete_images},
    {.kind = BUTTON, .title = "filebox_reload", .face = "reload.png", .files = filebox, .res_set = &R::filebox_reload_images},
    {.kind = BUTTON, .title = "filebox_descend", .face = "openfolder.png", .files = bigbutton, .res_set = &R::filebox_descend_images},
    {.kind = BUTTON, .title = "ok_button", .face = "ok.png", .files = bigbutton, .res_set = &R::ok_images, .res_set2 = &R::ok_images_2},
    {.kind = BUTTON, .title = "new_ok_images", .face = "ok.png", .files = newbutton},
    {.kind = BUTTON, .title = "reset_button", .face = "reset.png", .files = {"reset_up.png", "reset_hi.png", "reset_dn.png"}},
    {.kind = BUTTON, .title = "unclear_button", .face = "unclear.png", .files = {"unclear_up.png", "unclear_hi.png", "unclear_dn.png"}},
    {.kind = BUTTON, .title = "keyframe_button", .face = "keyframe.png", .files = editpanel, .unless = KEYFRAME_STATES},
    {.kind = BUTTON, .title = "keyframe_button", .face = "keyframe.png", .files = {"keyframe_up.png", "keyframe_hi.png", "keyframe_dn.png"}, .when = KEYFRAME_STATES},
    {.kind = BUTTON, .title = "cancel_button", .face = "cancel.png", .files = bigbutton, .res_set = &R::cancel_images},
    {.kind = BUTTON, .title = "new_cancel_images", .face = "cancel.png", .files = newbutton},
    {.kind = BUTTON, .title = "mask_pnt_linear_images", .face = "mask_pnt_linear.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_crv_linear_images", .face = "mask_crv_linear.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_all_linear_images", .face = "mask_all_linear.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_pnt_smooth_images", .face = "mask_pnt_smooth.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_crv_smooth_images", .face = "mask_crv_smooth.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_all_smooth_images", .face = "mask_all_smooth.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_prst_sqr_images", .face = "mask_prst_sqr.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_prst_crc_images", .face = "mask_prst_crc.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_prst_tri_images", .face = "mask_prst_tri.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_prst_ovl_images", .face = "mask_prst_ovl.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_prst_load_images", .face = "mask_prst_load.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_prst_save_images", .face = "mask_prst_save.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_prst_trsh_images", .face = "mask_prst_trsh.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_pstn_cen_images", .face = "mask_pstn_cen.png", .files = maskbutton},
    {.kind = BUTTON, .title = "mask_pstn_nrm_images", .face = "mask_pstn_nrm.png", .files = maskbutton},
    {.kind = SET, .files = {"0.png", "1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png", "8.png", "9.png",
                            "colon.png", "period.png", "a.png", "b.png", "c.png", "d.png", "e.png", "f.png", "space.png", "dash.png"},
     .res_set = &R::glyph_images, .when = GLYPHS},
    // toolkit images
    {.kind = IMAGE, .title = "bar", .files = {"bar.png"}, .res_frame = &R::bar_image},
    {.kind = IMAGE, .title = "check", .files = {"check.png"}, .res_frame = &R::check_image},
    {.kind = FRAME, .files = {"menu_popup_bg.png"}, .res_frame = &R::menu_popup_bg},
    {.kind = SET, .files = {"menuitem_up.png", "menuitem_hi.png", "menuitem_dn.png"}, .res_set = &R::menuitem_images},
    {.kind = FRAME, .files = {"menubar_bg.png"}, .res_frame = &R::menubar_bg},
    {.kind = SET, .files = {"menubar_up.png", "menubar_hi.png", "menubar_dn.png"}, .res_set = &R::menubar_images},
    {.kind = IMAGE, .title = "toggle_highlight_bg", .files = {"text_highlight.png"}, .res_frame = &R::toggle_highlight_image},
    {.kind = SET, .files = {"generic_up.png", "generic_hi.png", "generic_dn.png"}, .res_set = &R::generic_button_images},
    {.kind = SLIDERS},
    {.kind = SET, .files = {"progress_bg.png", "progress_hi.png"}, .res_set = &R::progress_images},
    {.kind = SET, .files = {"tumble_up.png", "tumble_hi.png", "tumble_bottom.png", "tumble_top.png"}, .res_set = &R::tumble_images},
    {.kind = SET, .title = "tumblepatch_data", .files = {"tumblepatch_up.png", "tumblepatch_hi.png", "tumblepatch_bottom.png", "tumblepatch_top.png"}},
    {.kind = BUTTON4, .title = "listbox_button", .face = "listbox_button.png",
     .files = {"editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png", "editpanel_hi.png"}, .res_set = &R::listbox_button_images},
    {.kind = SET, .files = {"file_size_zero_up.png", "file_size_zero_hi.png", "file_size_zero_dn.png",
                            "file_size_lwrb_up.png", "file_size_lwrb_hi.png", "file_size_lwrb_dn.png",
                            "file_size_capb_up.png", "file_size_capb_hi.png", "file_size_capb_dn.png",
                            "file_size_semi_up.png", "file_size_semi_hi.png", "file_size_semi_dn.png"},
     .res_set = &R::file_size_images, .unless = NO_FILE_SIZE},
    {.kind = SET, .files = {"column_up.png", "column_hi.png", "column_dn.png"}, .res_set = &R::listbox_column_images},
    {.kind = FRAME, .files = {"listbox_up.png"}, .res_frame = &R::listbox_up_image},
    {.kind = FRAME, .files = {"listbox_dn.png"}, .res_frame = &R::listbox_dn_image},
    {.kind = SET, .files = {"pan_up.png", "pan_hi.png", "pan_popup.png", "pan_channel.png", "pan_stick.png",
                            "pan_channel_small.png", "pan_stick_small.png"}, .res_set = &R::pan_images},
    {.kind = SET, .files = {"pot_up.png", "pot_hi.png", "pot_dn.png"}, .res_set = &R::pot_images},
    {.kind = SET, .files = {"checkbox_up.png", "checkbox_hi.png", "checkbox_checked.png", "checkbox_dn.png",
                            "checkbox_checkedhi.png"}, .res_set = &R::checkbox_images},
    {.kind = SET, .files = {"radial_up.png", "radial_hi.png", "radial_checked.png", "radial_dn.png",
                            "radial_checkedhi.png"}, .res_set = &R::radial_images},
    {.kind = SET, .files = {"xmeter_normal.png", "xmeter_green.png", "xmeter_red.png", "xmeter_yellow.png",
                            "xmeter_white.png", "xmeter_over.png", "downmix51_2.png"}, .res_set = &R::xmeter_images},
    {.kind = SET, .files = {"ymeter_normal.png", "ymeter_green.png", "ymeter_red.png", "ymeter_yellow.png",
                            "ymeter_white.png", "ymeter_over.png", "downmix51_2.png"}, .res_set = &R::ymeter_images},
    {.kind = SET, .files = {"hscroll_handle_up.png", "hscroll_handle_hi.png", "hscroll_handle_dn.png",
                            "hscroll_handle_bg.png", "hscroll_left_up.png", "hscroll_left_hi.png",
                            "hscroll_left_dn.png", "hscroll_right_up.png", "hscroll_right_hi.png",
                            "hscroll_right_dn.png"}, .res_set = &R::hscroll_images},
    {.kind = SET, .files = {"vscroll_handle_up.png", "vscroll_handle_hi.png", "vscroll_handle_dn.png",
                            "vscroll_handle_bg.png", "vscroll_left_up.png", "vscroll_left_hi.png",
                            "vscroll_left_dn.png", "vscroll_right_up.png", "vscroll_right_hi.png",
                            "vscroll_right_dn.png"}, .res_set = &R::vscroll_images},
    // tips, panes, the main window and the window backgrounds
    {.kind = BUTTON, .title = "prev_tip", .face = "prevtip.png", .files = tipbutton},
    {.kind = BUTTON, .title = "next_tip", .face = "nexttip.png", .files = tipbutton},
    {.kind = BUTTON, .title = "close_tip", .face = "closetip.png", .files = tipbutton},
    {.kind = BUTTON, .title = "swap_extents", .face = "swap_extents.png", .files = editpanel},
    {.kind = BUTTON, .title = "pane", .face = "pane.png", .files = {"pane_up.png", "pane_hi.png", "pane_dn.png"}},
    {.kind = SET, .title = "xpane", .files = {"xpane_up.png", "xpane_hi.png", "xpane_dn.png"}},
    {.kind = SET, .title = "ypane", .files = {"ypane_up.png", "ypane_hi.png", "ypane_dn.png"}},
    {.kind = IMAGE, .title = "mbutton_bg", .files = {"mbutton_bg.png"}},
    {.kind = IMAGE, .title = "timebar_bg", .files = {"timebar_bg_flat.png"}},
    {.kind = IMAGE, .title = "timebar_brender", .files = {"timebar_brender.png"}},
    {.kind = IMAGE, .title = "clock_bg", .files = {"mclock_flat.png"}},
    {.kind = IMAGE, .title = "patchbay_bg", .files = {"patchbay_bg.png"}},
    {.kind = IMAGE, .title = "statusbar", .files = {"statusbar.png"}},
    {.kind = SET, .title = "zoombar_menu", .files = {"zoompopup_up.png", "zoompopup_hi.png", "zoompopup_dn.png"}},
    {.kind = SET, .title = "zoombar_tumbler", .files = {"zoomtumble_up.png", "zoomtumble_hi.png", "zoomtumble_bottom.png", "zoomtumble_top.png"}},
    {.kind = SET, .title = "auto_range", .files = {"autorange_up.png", "autorange_hi.png", "autorange_bottom.png", "autorange_top.png"}},
    {.kind = SET, .title = "mode_popup", .files = {"mode_up.png", "mode_hi.png", "mode_dn.png"}, .unless = NO_MODES},
    {.kind = IMAGE, .title = "mode_add", .files = {"mode_add.png"}, .unless = NO_MODES},
    {.kind = IMAGE, .title = "mode_divide", .files = {"mode_divide.png"}, .unless = NO_MODES},
    {.kind = IMAGE, .title = "mode_multiply", .files = {"mode_multiply.png"}, .unless = NO_MODES},
    {.kind = IMAGE, .title = "mode_normal", .files = {"mode_normal.png"}, .unless = NO_MODES},
    {.kind = IMAGE, .title = "mode_replace", .files = {"mode_replace.png"}, .unless = NO_MODES},
    {.kind = IMAGE, .title = "mode_subtract", .files = {"mode_subtract.png"}, .unless = NO_MODES},
    {.kind = IMAGE, .title = "mode_max", .files = {"mode_max.png"}, .unless = NO_MODES},
    {.kind = SET, .title = "plugin_on", .files = {"plugin_on.png", "plugin_onhi.png", "plugin_onselect.png", "plugin_ondn.png", "plugin_onselecthi.png"}},
    {.kind = SET, .title = "plugin_show", .files = {"plugin_show.png", "plugin_showhi.png", "plugin_showselect.png", "plugin_showdn.png", "plugin_showselecthi.png"}},
    {.kind = SET, .title = "mixpatch_data", .files = {"mixpatch_up.png", "mixpatch_hi.png", "mixpatch_checked.png", "mixpatch_dn.png", "mixpatch_checkedhi.png"}, .unless = NO_MIXPATCH},
    {.kind = IMAGE, .title = "cpanel_bg", .files = {"cpanel_bg.png"}},
    {.kind = IMAGE, .title = "cbuttons_left", .files = {"cbuttons_left.png"}},
    {.kind = IMAGE, .title = "cbuttons_right", .files = {"cbuttons_right.png"}},
    {.kind = IMAGE, .title = "cmeter_bg", .files = {"cmeter_bg.png"}},
    {.kind = IMAGE, .title = "cwindow_focus", .files = {"cwindow_focus.png"}},
    {.kind = IMAGE, .title = "vbuttons_left", .files = {"vbuttons_left.png"}},
    {.kind = IMAGE, .title = "vbuttons_right", .files = {"vbuttons_right.png"}, .unless = NO_VBUTTONS_RIGHT},
    {.kind = IMAGE, .title = "vclock", .files = {"vclock.png"}},
    {.kind = IMAGE, .title = "preferences_bg", .files = {"preferences_bg.png"}},
    {.kind = IMAGE, .title = "new_bg", .files = {"new_bg.png"}},
    {.kind = IMAGE, .title = "setformat_bg", .files = {"setformat_bg.png"}},
    {.kind = FRAME, .files = {"timebar_view.png"}, .theme_frame = &T::timebar_view_image},
    // patches
    {.kind = TOGGLE, .title = "playpatch_data", .face = "playpatch.png",
     .files = {"playpatch_up.png", "playpatch_hi.png", "playpatch_checked.png", "playpatch_dn.png", "playpatch_checkedhi.png"},
     .unless = SHARED_PATCHES},
    {.kind = TOGGLE, .title = "playpatch_data", .face = "playpatch.png", .files = patch, .when = SHARED_PATCHES},
    {.kind = TOGGLE, .title = "recordpatch_data", .face = "recordpatch.png",
     .files = {"recordpatch_up.png", "recordpatch_hi.png", "recordpatch_checked.png", "recordpatch_dn.png", "recordpatch_checkedhi.png"},
     .unless = SHARED_PATCHES},
    {.kind = TOGGLE, .title = "recordpatch_data", .face = "recordpatch.png", .files = patch, .when = SHARED_PATCHES},
    {.kind = TOGGLE, .title = "gangpatch_data", .face = "gangpatch.png", .files = patch},
    {.kind = TOGGLE, .title = "drawpatch_data", .face = "drawpatch.png", .files = patch},
    {.kind = TOGGLE, .title = "masterpatch_data", .face = "masterpatch.png", .files = patch},
    {.kind = SET, .title = "mutepatch_data", .files = {"mutepatch_up.png", "mutepatch_hi.png", "mutepatch_checked.png", "mutepatch_dn.png", "mutepatch_checkedhi.png"}},
    {.kind = SET, .title = "expandpatch_data", .files = {"expandpatch_up.png", "expandpatch_hi.png", "expandpatch_checked.png", "expandpatch_dn.png", "expandpatch_checkedhi.png"}},
};

// Theme sets, the edit panel, the transport, windows and pickers, more
// toggles, the compositor tools, tangents and mask scales: the
// registrations after the theme's own frames.
const Step after[] = {
    // sets kept in theme fields
    {.kind = SET, .files = {"out_up.png", "out_hi.png", "out_checked.png", "out_dn.png", "out_checkedhi.png"}, .theme_set = &T::out_images},
    {.kind = SET, .files = {"in_up.png", "in_hi.png", "in_checked.png", "in_dn.png", "in_checkedhi.png"}, .theme_set = &T::in_images},
    {.kind = SET, .files = {"labeltoggle_up.png", "labeltoggle_uphi.png", "label_checked.png", "labeltoggle_dn.png", "label_checkedhi.png"}, .theme_set = &T::label_toggle_images},
    {.kind = SET, .files = {"ff_up.png", "ff_hi.png", "ff_checked.png", "ff_down.png", "ff_checkedhi.png"}, .theme_set = &T::ff_images},
    {.kind = SET, .files = {"proxy_p_up.png", "proxy_p_hi.png", "proxy_p_chkd.png", "proxy_p_down.png", "proxy_p_chkdhi.png"}, .theme_set = &T::proxy_p_images},
    {.kind = SET, .files = {"proxy_s_up.png", "proxy_s_hi.png", "proxy_s_chkd.png", "proxy_s_down.png", "proxy_s_chkdhi.png"}, .theme_set = &T::proxy_s_images},
    {.kind = SET, .files = {"mask_mode_up.png", "mask_mode_hi.png", "mask_mode_chkd.png", "mask_mode_down.png", "mask_mode_chkdhi.png"}, .theme_set = &T::mask_mode_images},
    {.kind = SET, .files = {"shbtn_up.png", "shbtn_hi.png", "shbtn_dn.png"}, .theme_set = &T::shbtn_images},
    {.kind = SET, .title = "preset_edit", .files = {"preset_edit0.png", "preset_edit1.png", "preset_edit2.png"}},
    {.kind = SET, .title = "histogram_carrot", .files = {"histogram_carrot_up.png", "histogram_carrot_hi.png", "histogram_carrot_checked.png", "histogram_carrot_dn.png", "histogram_carrot_checkedhi.png"}},
    {.kind = SET, .files = {"statusbar_cancel_up.png", "statusbar_cancel_hi.png", "statusbar_cancel_dn.png"}, .theme_set = &T::statusbar_cancel_images},
    // the edit panel
    {.kind = FRAME, .files = {"editpanel_up.png"}, .slot = E_UP},
    {.kind = FRAME, .files = {"editpanel_hi.png"}, .slot = E_HI},
    {.kind = FRAME, .files = {"editpanel_dn.png"}, .slot = E_DN},
    {.kind = FRAME, .files = {"editpanel_checked.png"}, .slot = E_ON},
    {.kind = FRAME, .files = {"editpanel_checkedhi.png"}, .slot = E_ONHI},
    {.kind = IMAGE, .title = "panel_divider", .files = {"panel_divider.png"}},
    {.kind = BUTTON_SLOTS, .title = "bottom_justify", .face = "bottom_justify.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "center_justify", .face = "center_justify.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "channel", .face = "channel.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "lok", .face = "lok.png", .slots = E3},
    {.kind = TOGGLE_SLOTS, .title = "histogram_toggle", .face = "histogram_toggle.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "histogram_rgb_toggle", .face = "histogram_rgb.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "waveform_toggle", .face = "waveform.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "waveform_rgb_toggle", .face = "waveform_rgb.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "scope_toggle", .face = "scope.png", .slots = E5},
    {.kind = BUTTON_SLOTS, .title = "picture", .face = "picture.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "histogram_img", .face = "histogram_img.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "copy", .face = "copy.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "commercial", .face = "commercial.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "cut", .face = "cut.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "fit", .face = "fit.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "fitautos", .face = "fitautos.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "inbutton", .face = "inpoint.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "labelbutton", .face = "label.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "left_justify", .face = "left_justify.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "magnify_button", .face = "magnify.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "middle_justify", .face = "middle_justify.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "nextlabel", .face = "nextlabel.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "prevlabel", .face = "prevlabel.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "nextedit", .face = "nextedit.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "prevedit", .face = "prevedit.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "outbutton", .face = "outpoint.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "overbutton", .face = "over.png", .slots = E3, .theme_set = &T::over_button_images},
    {.kind = BUTTON_SLOTS, .title = "overwritebutton", .face = "overwrite.png", .slots = E3, .theme_set = &T::overwrite_button_images},
    {.kind = BUTTON_SLOTS, .title = "paste", .face = "paste.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "redo", .face = "redo.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "right_justify", .face = "right_justify.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "splicebutton", .face = "splice.png", .slots = E3, .theme_set = &T::splice_button_images, .unless = SLICE_TITLE},
    {.kind = BUTTON_SLOTS, .title = "slicebutton", .face = "splice.png", .slots = E3, .theme_set = &T::splice_button_images, .when = SLICE_TITLE},
    {.kind = BUTTON_SLOTS, .title = "toclip", .face = "toclip.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "goto", .face = "goto.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "clapperbutton", .face = "clapper.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "top_justify", .face = "top_justify.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "undo", .face = "undo.png", .slots = E3},
    {.kind = BUTTON_SLOTS, .title = "wrench", .face = "wrench.png", .slots = E3},
    {.kind = TOGGLE_SLOTS, .title = "edge_on", .face = "edge_on.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "edge_off", .face = "edge_off.png", .slots = E5},
    {.kind = BUMP, .title = "bump_edge", .files = {"edge_on", "edge_off"}},
    {.kind = TOGGLE_SLOTS, .title = "span_on", .face = "span_on.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "span_off", .face = "span_off.png", .slots = E5},
    {.kind = BUMP, .title = "bump_span", .files = {"span_on", "span_off"}},
    // the transport
    {.kind = FRAME, .files = {"transportup.png"}, .slot = T_UP},
    {.kind = FRAME, .files = {"transporthi.png"}, .slot = T_HI},
    {.kind = FRAME, .files = {"transportdn.png"}, .slot = T_DN},
    {.kind = BUTTON_SLOTS, .title = "end", .face = "end.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "fastfwd", .face = "fastfwd.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "fastrev", .face = "fastrev.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "play", .face = "play.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "framefwd", .face = "framefwd.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "framerev", .face = "framerev.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "pause", .face = "pause.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "record", .face = "record.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "recframe", .face = "singleframe.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "reverse", .face = "reverse.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "rewind", .face = "rewind.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "stop", .face = "stop.png", .slots = T3},
    {.kind = BUTTON_SLOTS, .title = "stoprec", .face = "stop.png", .slots = T3},
    // windows and pickers
    {.kind = IMAGE, .title = "cwindow_inactive", .files = {"cwindow_inactive.png"}},
    {.kind = IMAGE, .title = "cwindow_active", .files = {"cwindow_active.png"}},
    {.kind = SET, .title = "category_button", .files = {"preferencesbutton_dn.png", "preferencesbutton_dnhi.png", "preferencesbutton_dnlo.png"}},
    {.kind = SET, .title = "category_button_checked", .files = {"preferencesbutton_up.png", "preferencesbutton_uphi.png", "preferencesbutton_dnlo.png"}},
    {.kind = SET, .title = "gradewheels_point", .files = {"gradewheels_up.png", "gradewheels_hi.png", "gradewheels_dn.png"}},
    // more toggles
    {.kind = TOGGLE_SLOTS, .title = "arrow", .face = "arrow.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "autokeyframe", .face = "autokeyframe.png", .slots = TE5},
    {.kind = TOGGLE_SLOTS, .title = "spankeyframe", .face = "spankeyframe.png", .slots = TE5},
    {.kind = TOGGLE_SLOTS, .title = "ibeam", .face = "ibeam.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "meters", .face = "show_meters.png", .slots = E5},
    {.kind = FRAME, .files = {"locklabels_unlockedhi.png"}, .slot = L_UNLOCKEDHI},
    {.kind = FRAME, .files = {"locklabels_dn.png"}, .slot = L_DN},
    {.kind = FRAME, .files = {"locklabels_unlocked.png"}, .slot = L_UNLOCKED},
    {.kind = FRAME, .files = {"locklabels_lockedhi.png"}, .slot = L_LOCKEDHI},
    {.kind = FRAME, .files = {"locklabels_locked.png"}, .slot = L_LOCKED},
    {.kind = TOGGLE_SLOTS, .title = "locklabels", .face = "blank30x30.png", .slots = LOCK5},
    {.kind = TOGGLE_SLOTS, .title = "gang0", .face = "gang0.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "gang1", .face = "gang1.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "gang2", .face = "gang2.png", .slots = E5},
    // the compositor tools
    {.kind = FRAME, .files = {"cpanel_up.png"}, .slot = C_UP},
    {.kind = FRAME, .files = {"cpanel_hi.png"}, .slot = C_HI},
    {.kind = FRAME, .files = {"cpanel_dn.png"}, .slot = C_DN},
    {.kind = FRAME, .files = {"cpanel_checked.png"}, .slot = C_ON},
    {.kind = FRAME, .files = {"cpanel_checkedhi.png"}, .slot = C_ONHI},
    {.kind = TOGGLE_SLOTS, .title = "camera", .face = "camera.png", .slots = C5},
    {.kind = TOGGLE_SLOTS, .title = "crop", .face = "crop.png", .slots = C5},
    {.kind = TOGGLE_SLOTS, .title = "eyedrop", .face = "eyedrop.png", .slots = C5},
    {.kind = TOGGLE_SLOTS, .title = "magnify", .face = "magnify.png", .slots = C5},
    {.kind = TOGGLE_SLOTS, .title = "mask", .face = "mask.png", .slots = C5},
    {.kind = TOGGLE_SLOTS, .title = "ruler", .face = "ruler.png", .slots = C5},
    {.kind = TOGGLE_SLOTS, .title = "projector", .face = "projector.png", .slots = C5},
    {.kind = TOGGLE_SLOTS, .title = "protect", .face = "protect.png", .slots = C5},
    {.kind = TOGGLE_SLOTS, .title = "titlesafe", .face = "titlesafe.png", .slots = C5},
    {.kind = TOGGLE_SLOTS, .title = "tool", .face = "toolwindow.png", .slots = C5},
    // tangents and mask scales
    {.kind = TOGGLE_SLOTS, .title = "tan_smooth", .face = "tan_smooth.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "tan_linear", .face = "tan_linear.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "tan_tangent", .face = "tan_tangent.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "tan_free", .face = "tan_free.png", .slots = E5},
    {.kind = TOGGLE_SLOTS, .title = "tan_bump", .face = "tan_bump.png", .slots = E5},
    {.kind = TOGGLE, .title = "mask_scale_x", .face = "mask_scale_x.png",
     .files = {"mask_scale_up.png", "mask_scale_uphi.png", "mask_scale_chkd.png", "mask_scale_xdown.png", "mask_scale_chkdhi.png"}},
    {.kind = TOGGLE, .title = "mask_scale_y", .face = "mask_scale_y.png",
     .files = {"mask_scale_up.png", "mask_scale_uphi.png", "mask_scale_chkd.png", "mask_scale_ydown.png", "mask_scale_chkdhi.png"}},
    {.kind = TOGGLE, .title = "mask_scale_xy", .face = "mask_scale_xy.png",
     .files = {"mask_scale_up.png", "mask_scale_uphi.png", "mask_scale_chkd.png", "mask_scale_xydown.png", "mask_scale_chkdhi.png"}},
};

// The window icons, each a frame of the theme's own handed to the host.
const char* const icons[][2] = {{"mwindow_icon", "nrv_icon_mwin.png"},
                                {"vwindow_icon", "nrv_icon_vwin.png"},
                                {"cwindow_icon", "nrv_icon_cwin.png"},
                                {"awindow_icon", "nrv_icon_awin.png"},
                                {"record_icon", "nrv_icon_rec.png"}};

// Counts the entries before the first null, so a gap in the middle of a list would cut off
// everything after it. The progress set gives 2, an out or in set gives 5, and the glyph set gives
// 20.
int file_count(const Files& files) {
  // The size test must come before the look at files[n]. The glyph set fills all 20 entries and
  // has no null at its end, so without the test the loop would read past the array.
  int n = 0;
  while (n < (int)files.size() && files[n]) n++;
  return n;
}

// Puts a step's result into the fields the step names, through pointers to members. At most one of
// set and frame is non-null here, as the kind decides which one run assigns. A step must therefore
// pair a set field with a kind that makes a set and a frame field with a kind that makes a frame;
// a mismatch would overwrite the field with null.
void store(Theme* theme, KT_Resources* resources, const Step& s, VFrame** set, VFrame* frame) {
  if (s.res_set) resources->*s.res_set = set;
  if (s.res_set2) resources->*s.res_set2 = set;
  if (s.res_frame) resources->*s.res_frame = frame;
  if (s.theme_set) theme->*s.theme_set = set;
  if (s.theme_frame) theme->*s.theme_frame = frame;
}

// Runs a table from top to bottom for one theme. The slots array belongs to the caller and is
// taken by reference, so frames stored by one step are there for later steps and would also last
// from one call to the next. The reference to an array of SLOT_COUNT entries keeps the length in
// the type, so a shorter array does not compile.
void run(Theme* theme, KT_Resources* resources, const Step* steps, size_t count, int differences,
         VFrame* (&slots)[SLOT_COUNT]) {
  for (size_t i = 0; i < count; i++) {
    const Step& s = steps[i];
    // A step with a when mask needs at least one of its bits in differences, and one shared bit
    // with unless is enough to skip it. With differences at 0, the splicebutton step runs and the
    // slicebutton step is skipped; with SLICE_TITLE set it is the other way round, and both would
    // fill splice_button_images. A skipped step leaves its fields and slot as they were.
    if ((s.when && !(differences & s.when)) || (differences & s.unless)) continue;
    const Files& f = s.files;
    // Goes through two indexes: the state number picks an entry of the step's list, and that entry
    // picks the frame. For autokeyframe, slot(0) reads T_UP, which is 5, and so gives the frame
    // from transportup.png, while slot(1) reads E_HI, which is 1, and gives the one from
    // editpanel_hi.png.
    auto slot = [&](int k) { return slots[s.slots[k]]; };
    // Both start at null on every pass, so store cannot hand a step the result of the step before
    // it.
    VFrame** set = nullptr;
    VFrame* frame = nullptr;
    switch (s.kind) {
      case IMAGE:
        frame = theme->new_image(s.title, f[0]);
        break;
      case IMAGE1:
        frame = theme->new_image1(s.title, f[0]);
        break;
      case FRAME:
        // The frame is registered without a title, so later code reaches it only through the
        // pointer kept here or by store. The edit panel, transport, label lock and compositor
        // frames go to a slot, and the others go to a field.
        frame = theme->new_image(f[0]);
        if (s.slot >= 0) slots[s.slot] = frame;
        break;
      case SET: {
        // Unused trailing arguments are nulls the host does not read.
        const int n = file_count(f);
        // A set without a title goes through the overload that takes no name, so an untitled step
        // in the tables also names a field to keep the array in. All 20 entries can be listed
        // whatever n is, because a Files array always has that many; a larger array would need
        // longer calls here as well.
        set = s.title ? theme->new_image_set(s.title, n, f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                                             f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14],
                                             f[15], f[16], f[17], f[18], f[19])
                      : theme->new_image_set(n, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
                                             f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15],
                                             f[16], f[17], f[18], f[19]);
        break;
      }
      // slider_sets fills the two slider fields of resources itself. Both results stay null, and
      // the step names no field, so the store call below changes nothing.
      case SLIDERS:
        slider_sets(theme, resources);
        break;
      case BUTTON:
        // The face comes first, the states follow in the order up, highlighted, down, and the
        // title goes last, unlike the image calls above, where the title leads.
        set = theme->new_button(s.face, f[0], f[1], f[2], s.title);
        break;
      case BUTTON_SLOTS:
        // The slots must have been filled by FRAME steps higher up. A button placed above them
        // would pass null states, because the array starts out null.
        set = theme->new_button(s.face, slot(0), slot(1), slot(2), s.title);
        break;
      case BUTTON4:
        // Takes a fourth state file. The listbox button gives editpanel_hi.png both as its second
        // and as its fourth.
        set = theme->new_button4(s.face, f[0], f[1], f[2], f[3], s.title);
        break;
      case TOGGLE:
        set = theme->new_toggle(s.face, f[0], f[1], f[2], f[3], f[4], s.title);
        break;
      case TOGGLE_SLOTS:
        set = theme->new_toggle(s.face, slot(0), slot(1), slot(2), slot(3), slot(4), s.title);
        break;
      case BUMP:
        // Here the two entries of files are titles of registered toggles and not file names. Both
        // toggles must already be there, which is why edge_on and edge_off stand above bump_edge,
        // and span_on and span_off above bump_span. The order matters too: swapping the titles
        // would make the set look on while it is off.
        set = bump_set(theme, s.title, theme->get_image_set(f[0], 1), theme->get_image_set(f[1], 1));
        break;
    }
    store(theme, resources, s, set, frame);
  }
}

// Writes a table of plain numbers into resource and theme fields. The number is worked out once,
// so an entry that names both a resource and a theme field gives them the same value. Where two
// entries name one field, the later entry wins.
void write(Theme* theme, KT_Resources* resources, const Value* values, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const Value& v = values[i];
    // X sends the number through kt_xs and Y through kt_ys; with any other scale it is stored as
    // it stands. Counts, colours and other numbers that are not lengths must not be marked X or Y.
    const int n = v.scale == Value::X ? kt_xs(v.value) : v.scale == Value::Y ? kt_ys(v.value) : v.value;
    if (v.res) resources->*v.res = n;
    if (v.theme) theme->*v.theme = n;
  }
}

}  // namespace

// Sets up a whole theme and may run again for the same one, since the frames the theme owns are
// deleted before they are replaced. The order of the parts carries meaning: copies read fields
// that the values have just set, the measured sizes need the first table, build may use those
// sizes, and the late values overwrite what came before. build must hold a callable, because
// calling an empty std::function throws.
void initialize(Theme* theme, const Tables& tables, const std::function<void()>& build) {
  KT_Resources* resources = KT_WindowBase::get_resources();
  // A set bit leaves out the about background and the five window icons together. In that case
  // about_bg_frame is not touched at all.
  if (!(tables.differences & NO_ABOUT_AND_ICONS)) {
    // Frees the frame of an earlier run. On the first run the field has to be null, for which
    // delete does nothing.
    delete theme->about_bg_frame;
    theme->about_bg_frame = decode(theme, "about_bg.png");
    // The 1 is the number of frames in the set, and each icon gets a freshly decoded frame of its
    // own.
    for (const auto& icon : icons) theme->new_image_set_images(icon[0], 1, decode(theme, icon[1]));
  }
  write(theme, resources, tables.values, tables.value_count);
  // Copies run after the values, so they pick up this theme's numbers, and in table order, so a
  // copy can read a field that an earlier copy has set. What the image steps or build store later
  // is not seen here. The from member must be set in any entry that names a target.
  for (size_t i = 0; i < tables.copy_count; i++) {
    const Copy& c = tables.copies[i];
    if (c.res) resources->*c.res = resources->*c.from;
    if (c.theme) theme->*c.theme = resources->*c.from;
  }
  // Cleared before the tables run. No step in either table names these two fields, so they stay
  // null unless build or other code sets them.
  resources->spare_image_1 = nullptr;
  resources->spare_image_2 = nullptr;

  // All slots start at null and live only for this call. Both runs get the same array, though in
  // these tables it is the second one that fills it.
  VFrame* slots[SLOT_COUNT] = {};
  run(theme, resources, before, std::size(before), tables.differences, slots);
  // Sizes read from what is registered now.
  VFrame* loadmode_new = theme->get_image_set("loadmode_new", 1)[0];
  // Ten scaled pixels plus the height of the up image of loadmode_new. With y_scale at 1.5 and an
  // image 24 high, this is 15 + 24 = 39. The null test covers a missing first frame only; the set
  // itself must exist, so this has to follow the first run, which registers it.
  theme->theme_size_02 =
      truncate_to_int(10 * resources->y_scale + (loadmode_new ? loadmode_new->get_h() : 0));
  VFrame* setformat = theme->get_image("setformat_bg", 1);
  // Without the image both sizes become 0. They are set before build is called, so build can lay
  // things out with them.
  theme->setformat_w = setformat ? setformat->get_w() : 0;
  theme->setformat_h = setformat ? setformat->get_h() : 0;

  // The theme registers its own frames at this point, between the two tables. It can look up
  // titles from the first table, but not those of the second, such as panel_divider or
  // category_button.
  build();
  run(theme, resources, after, std::size(after), tables.differences, slots);
  // Comes after the last registration, so that the images of both tables and of build are in place
  // when it is called.
  theme->flush_images();
  // Written last, so an entry here wins over the same field set by the first values, by a copy or
  // by build.
  write(theme, resources, tables.late, tables.late_count);
}

// Decodes the channel position frame and registers the resource, plug-in, title and time bar
// backgrounds. The frame belongs to the theme and is the one overlay frame that build_overlays
// does not load; its seven and this one make up the eight that delete_owned_frames clears.
// Deleting the old frame first lets the function run again, provided the field is null or owned.
void build_bg_data(Theme* theme) {
  delete theme->channel_position_frame;
  theme->channel_position_frame = decode(theme, "channel_position.png");
  for (const char* size : {"1024", "512", "256", "128", "64", "32"}) {
    // The title doubles as the file's base name: for "1024" the image is registered as
    // resource1024 and read from resource1024.png.
    const std::string title = std::string("resource") + size;
    // Both character pointers come from strings that are gone by the end of this pass, so they are
    // good for the length of the call only.
    theme->new_image1(title.c_str(), (title + ".png").c_str());
  }
  theme->new_image("plugin_bg_data", "plugin_bg.png");
  theme->new_image("title_bg_data", "title_bg.png");
  theme->new_image("vtimebar_bg_data", "vwindow_timebar.png");
}

// Loads seven overlay frames into theme fields by walking a list of pointers to members, so
// another overlay needs only one more line in the list. As the theme owns these frames, such a
// field must also be added to delete_owned_frames, or its last frame is never freed. The fields
// must be null or hold an owned frame on entry, because the old pointer is deleted.
void build_overlays(Theme* theme) {
  const std::pair<VFrame* Theme::*, const char*> frames[] = {
      {&Theme::keyframe_frame, "keyframe3.png"},
      {&Theme::camerakeyframe_frame, "camerakeyframe.png"},
      {&Theme::maskkeyframe_frame, "maskkeyframe.png"},
      {&Theme::modekeyframe_frame, "modekeyframe.png"},
      {&Theme::hardedge_frame, "hardedge.png"},
      {&Theme::pankeyframe_frame, "pankeyframe.png"},
      {&Theme::projectorkeyframe_frame, "projectorkeyframe.png"}};
  // A second initialize replaces the frames of the first.
  for (const auto& [field, file] : frames) {
    delete (theme->*field);
    // Overwrites the pointer that has just been deleted. Leaving this out would keep a dangling
    // pointer in the field, and the next run would delete it a second time.
    theme->*field = decode(theme, file);
  }
}

// Paints the main window from the layout numbers in the theme, which must be set beforehand along
// with the timebar_bg and statusbar images. The status bar part is optional, and its layout fields
// are not read when it is off.
void draw_mwindow_bg(Theme* theme, MWindowGUI* gui, bool status_bar) {
  gui->set_color(0x000000);
  // Fills the canvas below the time bar and clear of the scroll bars. With main_canvas_y 50,
  // main_canvas_h 600, a time bar of 20 and a span of 15, the box starts at 70 and is 600 - 15 -
  // 20 = 565 high, so it ends at 635, just 15 short of the canvas bottom at 650. The time bar
  // height must be taken off the height as well as added to the top, or the box would run over the
  // scroll bar.
  gui->draw_box(theme->main_canvas_x, theme->main_canvas_y + theme->main_timebar_h,
                theme->main_canvas_w - KT_ScrollBar::get_span(1),
                theme->main_canvas_h - KT_ScrollBar::get_span(0) - theme->main_timebar_h, nullptr);
  gui->draw_3segmenth(theme->main_timebar_x, theme->main_timebar_y, theme->main_timebar_w,
                      theme->get_image("timebar_bg", 1), nullptr);
  if (!status_bar) return;
  // The width kept by the main window object is preferred, and the width of gui stands in when the
  // theme has no main window.
  const int window_w = theme->main_window ? theme->main_window->mwindow_w : gui->get_w();
  gui->set_color(0x373737);
  // The plain box spans the window width, while the image drawn after it spans main_status_w.
  // Where the window is wider than the status bar, the box colour fills the rest. Drawing them the
  // other way round would hide the image.
  gui->draw_box(theme->main_status_x, theme->main_status_y, window_w, kt_ys(25), nullptr);
  gui->draw_3segmenth(theme->main_status_x, theme->main_status_y, theme->main_status_w,
                      theme->get_image("statusbar", 1), nullptr);
}

// Paints the panel strip down the left side, then the button strip below it in a left and a right
// part, then the meter background when meters are shown. The parts share their edges: the left
// button strip ends at comp_buttons_left_w, where the right one begins, and that one ends where
// the meters begin.
void draw_cwindow_bg(Theme* theme, CWindowGUI* gui) {
  MWindow* mw = theme->main_window;
  const int window_w = mw ? mw->cwindow_w : gui->get_w();
  const int window_h = mw ? mw->cwindow_h : gui->get_h();
  // Without a main window there is no setting to read, so the meters count as shown.
  const bool meters = mw ? mw->cwindow_meter != 0 : true;
  const int m = theme->widget_margin;
  gui->draw_3segmentv(0, 0, theme->comp_panel_h, theme->get_image("cpanel_bg", 1), nullptr);
  gui->draw_3segmenth(0, theme->comp_panel_h, theme->comp_buttons_left_w,
                      theme->get_image("cbuttons_left", 1), nullptr);
  // The space between the left strip and the meter area, which begins one margin before
  // comp_meter_x. With comp_meter_x 700, a margin of 10 and a left part of 200, the width is 490
  // and the strip covers 200 to 690.
  const int right_w = theme->comp_meter_x - m - theme->comp_buttons_left_w;
  if (meters) {
    gui->draw_3segmenth(theme->comp_buttons_left_w, theme->comp_panel_h, right_w,
                        theme->get_image("cbuttons_right", 1), nullptr);
    // Starts one margin left of the meters, and the margin is added back to the width so that the
    // area still ends at the window edge. With a window width of 760, comp_meter_x 700 and a
    // margin of 10, it starts at 690 and is 70 wide, which ends at 760. It takes the full window
    // height, beside both the panel and the buttons.
    gui->draw_9segment(theme->comp_meter_x - m, 0, window_w - theme->comp_meter_x + m, window_h,
                       theme->get_image("cmeter_bg", 1), nullptr);
  } else {
    // With no meter area to its right, the strip is made longer by 100 scaled pixels. A right_w of
    // 490 at an x_scale of 1.5 gives 490 + 150 = 640. The length follows from the layout and the
    // scale, not from window_w.
    gui->draw_3segmenth(theme->comp_buttons_left_w, theme->comp_panel_h,
                        truncate_to_int(right_w + 100 * KT_WindowBase::get_resources()->x_scale),
                        theme->get_image("cbuttons_right", 1), nullptr);
  }
}

// Draws a registered image at the top left corner of gui. The title must be one that is already
// registered as a single image, such as new_bg or preferences_bg; titles of sets are looked up
// through get_image_set instead.
void draw_background(Theme* theme, KT_WindowBase* gui, const char* title) {
  gui->draw_vframe(theme->get_image(title, 1), 0, 0, -1, -1, 0, 0, 0, 0, nullptr);
}

}  // namespace themeframe
