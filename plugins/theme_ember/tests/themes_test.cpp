// The Dazurida and R.A.Z. themes loaded as the editor loads them: their
// registrations in order with kinds and files, their values, the viewer
// layout, the painters, their archives, a second initialize, and the
// plug-in windows that take their images.
#include "hostwindows.h"
#include "image_io.h"
#include "testhost.h"
#include "themearchive.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The titles of the Dazurida theme in registration order.
const Strings ember_titles = {
    "mwindow_icon", "vwindow_icon", "cwindow_icon", "awindow_icon", "record_icon", "loadmode_new",
    "loadmode_none", "loadmode_newcat", "loadmode_cat", "loadmode_newtracks", "loadmode_paste",
    "loadmode_resource", "loadmode_edl_clip", "loadmode_edl_nested", "loadmode_edl_fileref",
    "filebox_icons", "filebox_text", "filebox_newfolder", "filebox_rename", "filebox_updir",
    "filebox_delete", "filebox_reload", "filebox_descend", "ok_button", "new_ok_images",
    "reset_button", "unclear_button", "keyframe_button", "cancel_button", "new_cancel_images",
    "mask_pnt_linear_images", "mask_crv_linear_images", "mask_all_linear_images",
    "mask_pnt_smooth_images", "mask_crv_smooth_images", "mask_all_smooth_images",
    "mask_prst_sqr_images", "mask_prst_crc_images", "mask_prst_tri_images",
    "mask_prst_ovl_images", "mask_prst_load_images", "mask_prst_save_images",
    "mask_prst_trsh_images", "mask_pstn_cen_images", "mask_pstn_nrm_images", "bar", "check",
    "toggle_highlight_bg", "tumblepatch_data", "listbox_button", "prev_tip", "next_tip",
    "close_tip", "swap_extents", "pane", "xpane", "ypane", "mbutton_bg", "timebar_bg",
    "timebar_brender", "clock_bg", "patchbay_bg", "statusbar", "zoombar_menu", "zoombar_tumbler",
    "auto_range", "mode_popup", "mode_add", "mode_divide", "mode_multiply", "mode_normal",
    "mode_replace", "mode_subtract", "mode_max", "plugin_on", "plugin_show", "mixpatch_data",
    "cpanel_bg", "cbuttons_left", "cbuttons_right", "cmeter_bg", "cwindow_focus", "vbuttons_left",
    "vbuttons_right", "vclock", "preferences_bg", "new_bg", "setformat_bg", "playpatch_data",
    "recordpatch_data", "gangpatch_data", "drawpatch_data", "masterpatch_data", "mutepatch_data",
    "expandpatch_data", "resource1024", "resource512", "resource256", "resource128", "resource64",
    "resource32", "plugin_bg_data", "title_bg_data", "vtimebar_bg_data", "preset_edit",
    "histogram_carrot", "panel_divider", "bottom_justify", "center_justify", "channel", "lok",
    "histogram_toggle", "histogram_rgb_toggle", "waveform_toggle", "waveform_rgb_toggle",
    "scope_toggle", "picture", "histogram_img", "copy", "commercial", "cut", "fit", "fitautos",
    "inbutton", "labelbutton", "left_justify", "magnify_button", "middle_justify", "nextlabel",
    "prevlabel", "nextedit", "prevedit", "outbutton", "overbutton", "overwritebutton", "paste",
    "redo", "right_justify", "splicebutton", "toclip", "goto", "clapperbutton", "top_justify",
    "undo", "wrench", "edge_on", "edge_off", "bump_edge", "span_on", "span_off", "bump_span",
    "end", "fastfwd", "fastrev", "play", "framefwd", "framerev", "pause", "record", "recframe",
    "reverse", "rewind", "stop", "stoprec", "cwindow_inactive", "cwindow_active",
    "category_button", "category_button_checked", "gradewheels_point", "arrow", "autokeyframe",
    "spankeyframe", "ibeam", "meters", "locklabels", "gang0", "gang1", "gang2", "camera", "crop",
    "eyedrop", "magnify", "mask", "ruler", "projector", "protect", "titlesafe", "tool",
    "tan_smooth", "tan_linear", "tan_tangent", "tan_free", "tan_bump", "mask_scale_x",
    "mask_scale_y", "mask_scale_xy",
};

// R.A.Z. registers the same but for the window icons, the mode images, the
// mix patch and the right viewer strip, and calls the splice button
// "slicebutton".
Strings harbor_titles() {
  // Fifteen titles are dropped: five window icons, eight mode titles, the mix patch and the right
  // viewer strip. Each must be spelled as in ember_titles, since a name that matches nothing there
  // would drop nothing.
  const std::set<std::string> left_out = {
      "mwindow_icon", "vwindow_icon",  "cwindow_icon",  "awindow_icon",  "record_icon",
      "mode_popup",   "mode_add",      "mode_divide",   "mode_multiply", "mode_normal",
      "mode_replace", "mode_subtract", "mode_max",      "mixpatch_data", "vbuttons_right"};
  // Walking the ember list keeps its order, so the result can be compared as a sequence and not
  // just as a set. The renamed splice button stays at the place it had, between "right_justify"
  // and "toclip".
  Strings titles;
  for (const auto& t : ember_titles)
    if (!left_out.count(t)) titles.push_back(t == "splicebutton" ? "slicebutton" : t);
  return titles;
}

// The files of the Dazurida archive that no registration or decoding names.
const Strings ember_unnamed = {
    "clip_icon.png", "gradewheels_point.png", "solvane_icon.png", "loadmode_nested.png",
    "mask_prst_trash.png", "mode_and.png", "mode_burn.png", "mode_darken.png",
    "mode_difference.png", "mode_dodge.png", "mode_dst.png", "mode_dstatop.png", "mode_dstin.png",
    "mode_dstout.png", "mode_dstover.png", "mode_hardlight.png", "mode_lighten.png",
    "mode_min.png", "mode_or.png", "mode_overlay.png", "mode_screen.png", "mode_softlight.png",
    "mode_src.png", "mode_srcatop.png", "mode_srcin.png", "mode_srcout.png", "mode_srcover.png",
    "mode_xor.png", "mscroll_filler.png", "recordgui_batch.png", "recordgui_controls.png",
    "recordgui_list.png", "recordmonitor_meters.png", "recordmonitor_panel.png",
};

// The files of the R.A.Z. archive that it names nowhere.
const Strings harbor_unnamed = {
    "about.png", "about_bg.png", "aeffect_folder.png", "aeffect_icon.png", "antenna.png",
    "atransition_folder.png", "atransition_icon.png", "audio_icon.png", "clearinpoint.png",
    "clearoutpoint.png", "clip_folder.png", "clip_icon.png", "gradewheels_point.png",
    "configure.png", "duplex.png", "expandpatch.png", "film_icon.png", "folder_icon.png",
    "generickeyframe.png", "solvane_icon.png", "keyframe2.png", "label_folder.png",
    "label_icon.png", "loadmode_nested.png", "locklabels.png", "mbutton_left.png",
    "mbutton_right.png", "mclock.png", "media_folder.png", "menupopup_dn.png", "menupopup_hi.png",
    "menupopup_up.png", "menutitle_dn.png", "menutitle_hi.png", "menutitle_up.png",
    "mode_add.png", "mode_and.png", "mode_burn.png", "mode_darken.png", "mode_difference.png",
    "mode_divide.png", "mode_dn.png", "mode_dodge.png", "mode_dst.png", "mode_dstatop.png",
    "mode_dstin.png", "mode_dstout.png", "mode_dstover.png", "mode_hardlight.png", "mode_hi.png",
    "mode_lighten.png", "mode_max.png", "mode_min.png", "mode_multiply.png", "mode_normal.png",
    "mode_or.png", "mode_overlay.png", "mode_replace.png", "mode_screen.png",
    "mode_softlight.png", "mode_src.png", "mode_srcatop.png", "mode_srcin.png", "mode_srcout.png",
    "mode_srcover.png", "mode_subtract.png", "mode_up.png", "mode_xor.png", "mscroll_filler.png",
    "mtimebar.png", "mutepatch.png", "proxy_folder.png", "proxy_icon.png", "proxy_p_uphi.png",
    "proxy_s_uphi.png", "statusbar_cancel.png", "timebar_bg.png", "transportend.png",
    "veffect_folder.png", "veffect_icon.png", "video_icon.png", "vtransition_folder.png",
    "vtransition_icon.png",
};

// The kind of each title (the rest are buttons).
std::string kind_of(const std::string& t) {
  // Gives the kind that a registration is expected to report for its title. A title found in none
  // of the sets and matched by no later test counts as a plain button, so a new title of another
  // kind has to be added to its set here, or the kind check fails for it. The sets are static and
  // are built once, on the first call.
  static const std::set<std::string> toggles = {
      "loadmode_new", "loadmode_none", "loadmode_newcat", "loadmode_cat", "loadmode_newtracks",
      "loadmode_paste", "loadmode_resource", "loadmode_edl_clip", "loadmode_edl_nested",
      "loadmode_edl_fileref", "playpatch_data", "recordpatch_data", "gangpatch_data",
      "drawpatch_data", "masterpatch_data", "histogram_toggle", "histogram_rgb_toggle",
      "waveform_toggle", "waveform_rgb_toggle", "scope_toggle", "edge_on", "edge_off", "span_on",
      "span_off", "arrow", "autokeyframe", "spankeyframe", "ibeam", "meters", "locklabels",
      "gang0", "gang1", "gang2", "camera", "crop", "eyedrop", "magnify", "mask", "ruler",
      "projector", "protect", "titlesafe", "tool", "tan_smooth", "tan_linear", "tan_tangent",
      "tan_free", "tan_bump", "mask_scale_x", "mask_scale_y", "mask_scale_xy"};
  static const std::set<std::string> images = {
      "bar", "check", "toggle_highlight_bg", "mbutton_bg", "timebar_bg", "timebar_brender",
      "clock_bg", "patchbay_bg", "statusbar", "mode_add", "mode_divide", "mode_multiply",
      "mode_normal", "mode_replace", "mode_subtract", "mode_max", "cpanel_bg", "cbuttons_left",
      "cbuttons_right", "cmeter_bg", "cwindow_focus", "vbuttons_left", "vbuttons_right", "vclock",
      "preferences_bg", "new_bg", "setformat_bg", "plugin_bg_data", "title_bg_data",
      "vtimebar_bg_data", "panel_divider", "cwindow_inactive", "cwindow_active"};
  static const std::set<std::string> sets = {
      "tumblepatch_data", "xpane", "ypane", "zoombar_menu", "zoombar_tumbler", "auto_range",
      "mode_popup", "plugin_on", "plugin_show", "mixpatch_data", "mutepatch_data",
      "expandpatch_data", "preset_edit", "histogram_carrot", "category_button",
      "category_button_checked", "gradewheels_point"};
  static const std::set<std::string> given = {"mwindow_icon", "vwindow_icon", "cwindow_icon",
                                              "awindow_icon", "record_icon", "bump_edge",
                                              "bump_span"};
  if (toggles.count(t)) return "toggle";
  if (images.count(t)) return "image";
  if (sets.count(t)) return "image_set";
  if (given.count(t)) return "image_set_images";
  // This is a starts-with test: searching backwards from position 0 can match at the very
  // beginning and nowhere else. It takes "resource1024" down to "resource32", while
  // "loadmode_resource" does not begin that way and has already been answered as a toggle.
  if (t.rfind("resource", 0) == 0) return "image1";
  if (t == "listbox_button") return "button4";
  return "button";
}

// Binary mode keeps the archive's bytes as they are. A path that cannot be opened gives an empty
// string, not an error, so the caller has to notice the missing content.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the command through the shell with its error output joined to its normal output, so that a
// failing program's message can be shown by the test. The result is the exit status, or -1 if the
// pipe could not be opened or the shell did not end by a normal exit.
int run(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buffer[4096];
  // The pipe is read to its end before pclose waits for the process. Waiting first could block for
  // good, since a program that fills the pipe stops until someone reads it. The count from fread
  // is used for the append, so zero bytes in the output are kept.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  const int status = pclose(p);
  // The caller's string is replaced, not extended, so one string can serve several commands in
  // turn.
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads four bytes with the lowest first, as the archive stores its table size and offsets: 10 02
// 00 00 in hex gives 0x210, or 528. The step through unsigned char matters where char is signed,
// because a byte of 0xff would otherwise widen to 0xffffffff and spoil the higher bytes. The
// caller must make sure that four bytes exist at the position.
uint32_t le32(const std::string& s, size_t at) {
  return (uint32_t)(unsigned char)s[at] | (uint32_t)(unsigned char)s[at + 1] << 8 |
         (uint32_t)(unsigned char)s[at + 2] << 16 | (uint32_t)(unsigned char)s[at + 3] << 24;
}
// The same with the highest byte first, the order used by PNG headers and by the length in front
// of each archived picture: 00 00 01 40 in hex gives 320.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t)(unsigned char)s[at + 3] | (uint32_t)(unsigned char)s[at + 2] << 8 |
         (uint32_t)(unsigned char)s[at + 1] << 16 | (uint32_t)(unsigned char)s[at] << 24;
}

// What is kept of a picture's header: its size in pixels, the bits per sample and PNG's colour
// type number. The image data itself is never decoded here.
struct Png {
  int w = 0, h = 0, depth = 0, colour_type = 0;
};

// The archive read the plain way, checking its invariants on the way: each
// name's PNG header.
std::map<std::string, Png> read_archive(const std::string& a) {
  // The archive starts with the table's end as a little-endian number, followed by entries of a
  // name, a zero byte and a four-byte offset. The records come after the table, each a big-endian
  // length and then the PNG. A table holding just "a.png" would end at 4 + 5 + 1 + 4 = 14. The
  // checks are EXPECT because gtest's ASSERT forms return without a value and cannot be used in a
  // function that returns a map.
  std::map<std::string, Png> pictures;
  EXPECT_GT(a.size(), 8u);
  const uint32_t toc = le32(a, 0);
  // The walk starts behind the four-byte table size. The expected offset runs alongside it and
  // holds the sum of the records met so far, which is how gaps and overlaps between records are
  // noticed.
  size_t pos = 4;
  uint32_t expected_offset = 0;
  std::string previous;
  while (pos < toc) {
    // The offset occupies the four bytes after the zero byte, so nul + 4 is its last byte and has
    // to lie inside the table.
    const size_t nul = a.find('\0', pos);
    EXPECT_LT(nul + 4, (size_t)toc);
    const std::string name = a.substr(pos, nul - pos);
    EXPECT_LE(name.size(), 30u) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_."), std::string::npos)
        << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png") << name;
    // The first name is compared with the empty string and passes as long as it is not empty
    // itself. The strict comparison refuses a repeated name as well as one out of order, so no
    // entry of the map can be overwritten unnoticed.
    EXPECT_LT(previous, name);  // bytewise ascending, unique
    previous = name;
    const uint32_t offset = le32(a, nul + 1);
    EXPECT_EQ(offset, expected_offset) << name;
    // Offsets count from the end of the table, not from the start of the file, so the first record
    // has offset 0.
    const size_t record = (size_t)toc + offset;
    const uint32_t length = be32(a, record);
    EXPECT_LE(record + 4 + length, a.size()) << name;
    // The 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 bytes of length, 4 of
    // type, 13 of data and 4 of checksum. That puts the type at 12, the width at 16, the height at
    // 20, the bit depth at 24 and the colour type at 25.
    const std::string png = a.substr(record + 4, 33);
    EXPECT_EQ(png.substr(1, 3), "PNG") << name;
    EXPECT_EQ(png.substr(12, 4), "IHDR") << name;
    pictures[name] = {(int)be32(png, 16), (int)be32(png, 20), (unsigned char)png[24],
                      (unsigned char)png[25]};
    // A record takes its four length bytes and the picture. After a first picture of 100 bytes the
    // next entry must therefore give the offset 104.
    expected_offset += 4 + length;
    // Steps over the zero byte and the four offset bytes to the next name.
    pos = nul + 5;
  }
  EXPECT_EQ(pos, (size_t)toc);                         // the table ends on an entry
  EXPECT_EQ(a.size(), (size_t)toc + expected_offset);  // no trailer
  return pictures;
}

// Names a theme in the three ways the tests need: the plug-in to load, the title it shows and the
// path of its archive.
struct ThemeCase {
  const char* plugin;
  const char* title;
  const char* archive;
};
// The tests pick their expected figures by comparing a pointer with the address of this object, as
// in c == &ember. Loops must therefore go over pointers to these two constants; a copy would be
// taken for the other theme.
const ThemeCase ember{"theme_ember", "Dazurida", NRV_EMBER_ARCHIVE};
const ThemeCase harbor{"theme_harbor", "R.A.Z.", NRV_HARBOR_ARCHIVE};

// Each test starts from the toolkit's resources at scale 1.0.
struct Loaded {
  // Loads a theme for the length of one test. The constructor reports a failed load with EXPECT,
  // since gtest's ASSERT cannot be used in a constructor, and leaves the pointer null. That is why
  // the tests follow it with ASSERT_TRUE(t.theme) before they touch the theme.
  TestHost host;
  Theme* theme = nullptr;
  explicit Loaded(const ThemeCase& c, double x_scale = 1.0, double y_scale = 1.0) {
    KT_Resources* r = KT_WindowBase::get_resources();
    // The factors have to be in place before the load, because initializing the theme multiplies
    // its sizes by them. The resources are shared by the whole process, so a value from an earlier
    // test would otherwise carry over.
    r->x_scale = x_scale, r->y_scale = y_scale;
    std::string error;
    theme = host.load_theme(c.plugin, &error);
    EXPECT_NE(theme, nullptr) << error;
  }
  // The theme is closed first and the scale put back afterwards, so the next test finds both
  // factors at 1.0. This also runs for a test that has closed the theme itself, as
  // InitializeTwiceThenDelete does.
  ~Loaded() {
    host.close_theme();
    KT_Resources* r = KT_WindowBase::get_resources();
    r->x_scale = r->y_scale = 1.0;
  }
  // Returns the first registration with the title, or null. After a second initialize each title
  // is in the list twice, and this still finds the older one. The pointer leads into the theme's
  // own list, so it should not be kept across another initialize or the closing of the theme.
  const KT_ThemeRegistration* find(const std::string& title) const {
    for (const auto& r : theme->get_registrations())
      if (r.title == title) return &r;
    return nullptr;
  }
};

// -- registrations ---------------------------------------------------------------------------

TEST(Themes, TitlesComeInOrderWithTheirKinds) {
  for (const ThemeCase* c : {&ember, &harbor}) {
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    Strings titles;
    for (const auto& r : t.theme->get_registrations()) {
      // Registrations without a title are left out here; SetsInFieldsAndTheUnnamedSets finds those
      // by their files.
      if (r.title.empty()) continue;
      titles.push_back(r.title);
      EXPECT_EQ(r.kind, kind_of(r.title)) << c->plugin << " " << r.title;
      // The number of images follows from the kind: 5 for a toggle, 4 for "button4", 3 for a
      // button, 1 for "image" and "image1". The length test separates those last two, with 5 and 6
      // letters, from "image_set" and its longer relative, which give -1 because their sets vary
      // in size and are not counted here.
      const int count = r.kind == "toggle" ? 5 : r.kind == "button4" ? 4
                      : r.kind == "button" ? 3 : r.kind.rfind("image", 0) == 0 && r.kind.size() <= 6 ? 1 : -1;
      if (count > 0) { EXPECT_EQ(r.count, count) << c->plugin << " " << r.title; }
      for (int i = 0; i < r.count; i++) EXPECT_NE(r.images[i], nullptr);
    }
    EXPECT_EQ(titles, c == &ember ? ember_titles : harbor_titles()) << c->plugin;
    // One initialize ends in one flush, and loading the theme initializes it once.
    EXPECT_EQ(t.theme->get_flushes(), 1);
  }
}

// Files of one registration: face first for buttons and toggles; the state
// images shared as frames name the file they were decoded from.
struct FilesCase {
  // The expected files of one title in each theme. Both lists are needed even where they agree,
  // because an empty list already has the meaning given beside it.
  const char* title;
  Strings ember, harbor;  // empty: not registered
};

TEST(Themes, RegistrationsTakeTheirFiles) {
  // State images come in a fixed order: normal, highlighted, checked, pressed, and checked with
  // highlight. A button has no checked states, so its three are normal, highlighted and pressed.
  const Strings E5 = {"editpanel_up.png", "editpanel_hi.png", "editpanel_checked.png",
                      "editpanel_dn.png", "editpanel_checkedhi.png"};
  const Strings T3 = {"transportup.png", "transporthi.png", "transportdn.png"};
  const Strings patch = {"patch_up.png", "patch_hi.png", "patch_checked.png", "patch_dn.png",
                         "patch_checkedhi.png"};
  // The states are taken by value, so the face is put in front of a copy and the shared lists stay
  // as they are for the next case.
  auto with_face = [](const char* face, Strings states) {
    states.insert(states.begin(), face);
    return states;
  };
  // Both themes use these files for the same button under different titles, which is why it
  // appears below in two rows, each with one list left empty.
  const Strings splice = {"splice.png", "editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png"};
  const FilesCase cases[] = {
      {"stop", with_face("stop.png", T3), with_face("stop.png", T3)},
      {"stoprec", with_face("stop.png", T3), with_face("stop.png", T3)},
      {"autokeyframe",
       {"autokeyframe.png", "transportup.png", "editpanel_hi.png", "editpanel_checked.png",
        "editpanel_dn.png", "editpanel_checkedhi.png"},
       {"autokeyframe.png", "transportup.png", "editpanel_hi.png", "editpanel_checked.png",
        "editpanel_dn.png", "editpanel_checkedhi.png"}},
      {"spankeyframe",
       {"spankeyframe.png", "transportup.png", "editpanel_hi.png", "editpanel_checked.png",
        "editpanel_dn.png", "editpanel_checkedhi.png"},
       {"spankeyframe.png", "transportup.png", "editpanel_hi.png", "editpanel_checked.png",
        "editpanel_dn.png", "editpanel_checkedhi.png"}},
      {"locklabels",
       {"blank30x30.png", "locklabels_locked.png", "locklabels_lockedhi.png",
        "locklabels_unlocked.png", "locklabels_dn.png", "locklabels_unlockedhi.png"},
       {"blank30x30.png", "locklabels_locked.png", "locklabels_lockedhi.png",
        "locklabels_unlocked.png", "locklabels_dn.png", "locklabels_unlockedhi.png"}},
      {"keyframe_button",
       {"keyframe.png", "editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png"},
       {"keyframe.png", "keyframe_up.png", "keyframe_hi.png", "keyframe_dn.png"}},
      {"splicebutton", splice, {}},
      {"slicebutton", {}, splice},
      {"playpatch_data",
       {"playpatch.png", "playpatch_up.png", "playpatch_hi.png", "playpatch_checked.png",
        "playpatch_dn.png", "playpatch_checkedhi.png"},
       with_face("playpatch.png", patch)},
      {"recordpatch_data",
       {"recordpatch.png", "recordpatch_up.png", "recordpatch_hi.png", "recordpatch_checked.png",
        "recordpatch_dn.png", "recordpatch_checkedhi.png"},
       with_face("recordpatch.png", patch)},
      {"gangpatch_data", with_face("gangpatch.png", patch), with_face("gangpatch.png", patch)},
      {"ok_button",
       {"ok.png", "filebox_bigbutton_up.png", "filebox_bigbutton_hi.png", "filebox_bigbutton_dn.png"},
       {"ok.png", "filebox_bigbutton_up.png", "filebox_bigbutton_hi.png", "filebox_bigbutton_dn.png"}},
      {"new_ok_images",
       {"ok.png", "new_bigbutton_up.png", "new_bigbutton_hi.png", "new_bigbutton_dn.png"},
       {"ok.png", "new_bigbutton_up.png", "new_bigbutton_hi.png", "new_bigbutton_dn.png"}},
      {"magnify_button", {"magnify.png", "editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png"},
       {"magnify.png", "editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png"}},
      {"magnify",
       {"magnify.png", "cpanel_up.png", "cpanel_hi.png", "cpanel_checked.png", "cpanel_dn.png",
        "cpanel_checkedhi.png"},
       {"magnify.png", "cpanel_up.png", "cpanel_hi.png", "cpanel_checked.png", "cpanel_dn.png",
        "cpanel_checkedhi.png"}},
      {"listbox_button",
       {"listbox_button.png", "editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png", "editpanel_hi.png"},
       {"listbox_button.png", "editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png", "editpanel_hi.png"}},
      {"swap_extents", {"swap_extents.png", "editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png"},
       {"swap_extents.png", "editpanel_up.png", "editpanel_hi.png", "editpanel_dn.png"}},
      {"mask_scale_xy",
       {"mask_scale_xy.png", "mask_scale_up.png", "mask_scale_uphi.png", "mask_scale_chkd.png",
        "mask_scale_xydown.png", "mask_scale_chkdhi.png"},
       {"mask_scale_xy.png", "mask_scale_up.png", "mask_scale_uphi.png", "mask_scale_chkd.png",
        "mask_scale_xydown.png", "mask_scale_chkdhi.png"}},
      {"edge_on", with_face("edge_on.png", E5), with_face("edge_on.png", E5)},
      {"timebar_bg", {"timebar_bg_flat.png"}, {"timebar_bg_flat.png"}},
      {"clock_bg", {"mclock_flat.png"}, {"mclock_flat.png"}},
      {"resource64", {"resource64.png"}, {"resource64.png"}},
      {"vtimebar_bg_data", {"vwindow_timebar.png"}, {"vwindow_timebar.png"}},
      {"category_button_checked",
       {"preferencesbutton_up.png", "preferencesbutton_uphi.png", "preferencesbutton_dnlo.png"},
       {"preferencesbutton_up.png", "preferencesbutton_uphi.png", "preferencesbutton_dnlo.png"}},
      {"vbuttons_right", {"vbuttons_right.png"}, {}},
      {"mixpatch_data",
       {"mixpatch_up.png", "mixpatch_hi.png", "mixpatch_checked.png", "mixpatch_dn.png",
        "mixpatch_checkedhi.png"},
       {}},
  };
  for (const ThemeCase* c : {&ember, &harbor}) {
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    for (const FilesCase& f : cases) {
      const Strings& expected = c == &ember ? f.ember : f.harbor;
      const KT_ThemeRegistration* r = t.find(f.title);
      // An empty list asks for the title to be absent. The loop then moves on, as there is no
      // registration whose files could be compared.
      if (expected.empty()) {
        EXPECT_EQ(r, nullptr) << c->plugin << " " << f.title;
        continue;
      }
      // This stops the test before the pointer is used, so a missing title fails with its name and
      // does not crash.
      ASSERT_NE(r, nullptr) << c->plugin << " " << f.title;
      EXPECT_EQ(r->files, expected) << c->plugin << " " << f.title;
    }
  }
}

// Checks that fields of the resources and of the theme point at the very arrays that were
// registered, by comparing pointers. An equal copy would not pass. Sets registered without a title
// have no name to look up, so they are found by the first of their files.
TEST(Themes, SetsInFieldsAndTheUnnamedSets) {
  for (const ThemeCase* c : {&ember, &harbor}) {
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    KT_Resources* r = KT_WindowBase::get_resources();
    Theme* th = t.theme;
    // Fields holding a titled registration.
    EXPECT_EQ(r->ok_images, th->get_image_set("ok_button", 0));
    EXPECT_EQ(r->ok_images_2, r->ok_images);
    EXPECT_EQ(r->cancel_images, th->get_image_set("cancel_button", 0));
    EXPECT_EQ(r->filebox_descend_images, th->get_image_set("filebox_descend", 0));
    EXPECT_EQ(r->listbox_button_images, th->get_image_set("listbox_button", 0));
    EXPECT_EQ(r->bar_image, th->get_image("bar", 0));
    EXPECT_EQ(r->toggle_highlight_image, th->get_image("toggle_highlight_bg", 0));
    EXPECT_EQ(th->over_button_images, th->get_image_set("overbutton", 0));
    EXPECT_EQ(th->splice_button_images,
              th->get_image_set(c == &ember ? "splicebutton" : "slicebutton", 0));
    // Each theme registers the button under one of the two names, and asking for the other must
    // give null.
    EXPECT_EQ(th->get_image_set(c == &ember ? "slicebutton" : "splicebutton", 0), nullptr);
    EXPECT_EQ(r->spare_image_1, nullptr);
    EXPECT_EQ(r->spare_image_2, nullptr);
    // Unnamed sets by their files.
    std::map<std::string, const KT_ThemeRegistration*> unnamed;  // by first file
    // Should two untitled sets begin with the same file, the later one would replace the earlier
    // in this map, so the lookups below depend on first files that differ.
    for (const auto& reg : th->get_registrations())
      if (reg.title.empty() && !reg.files.empty()) unnamed[reg.files[0]] = &reg;
    // Looking up a missing key with [] would add it with a null pointer, which the next line would
    // then follow. The ASSERT ends the test before that.
    ASSERT_TRUE(unnamed.count("out_up.png"));
    EXPECT_EQ(th->out_images, unnamed["out_up.png"]->images);
    EXPECT_EQ(th->statusbar_cancel_images, unnamed["statusbar_cancel_up.png"]->images);
    EXPECT_EQ(r->xmeter_images, unnamed["xmeter_normal.png"]->images);
    EXPECT_EQ(unnamed["xmeter_normal.png"]->files.back(), "downmix51_2.png");
    // The set is asked for with count, not with [], so that the question itself does not add the
    // key for the theme that lacks it.
    EXPECT_EQ(unnamed.count("file_size_zero_up.png"), c == &ember ? 1u : 0u);
    if (c == &ember) {
      EXPECT_EQ(r->file_size_images, unnamed["file_size_zero_up.png"]->images);
      EXPECT_EQ(unnamed["file_size_zero_up.png"]->count, 12);
    }
    // Twenty pictures: ten digits, colon and period, the letters a to f, space and dash. The order
    // matters, because glyph_images is an array reached by index, as the size check below does for
    // 0 to 19.
    const Strings glyphs = {"0.png", "1.png", "2.png", "3.png",     "4.png",     "5.png", "6.png",
                            "7.png", "8.png", "9.png", "colon.png", "period.png", "a.png", "b.png",
                            "c.png", "d.png", "e.png", "f.png",     "space.png", "dash.png"};
    if (c == &harbor) {
      ASSERT_TRUE(unnamed.count("0.png"));
      EXPECT_EQ(unnamed["0.png"]->files, glyphs);
      EXPECT_EQ(r->glyph_images, unnamed["0.png"]->images);
      for (int i = 0; i < 20; i++) {
        EXPECT_EQ(r->glyph_images[i]->get_w(), 11);
        EXPECT_EQ(r->glyph_images[i]->get_h(), 16);
      }
    } else {
      EXPECT_EQ(unnamed.count("0.png"), 0u);
    }
    // The glyph set comes right after the mask buttons.
    const auto& regs = th->get_registrations();
    // Writing the bound as i + 1 < size keeps the neighbour inside the list, and it also holds for
    // an empty list, where size - 1 would wrap round. The neighbour is looked up in the full list,
    // so an untitled set counts as one.
    for (size_t i = 0; i + 1 < regs.size(); i++)
      if (regs[i].title == "mask_pstn_nrm_images") {
        EXPECT_EQ(regs[i + 1].title, c == &ember ? "bar" : "") << c->plugin;
        EXPECT_EQ(regs[i + 1].files[0], c == &ember ? "bar.png" : "0.png") << c->plugin;
      }
  }
}

// Sliders: the horizontal set as drawn, the vertical one turned copies.
// Bump sets: off-up, off-hi, on-up, off-dn, on-onhi, as copies.
TEST(Themes, TurnedSlidersAndBumpSets) {
  for (const ThemeCase* c : {&ember, &harbor}) {
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    KT_Resources* r = KT_WindowBase::get_resources();
    // The vertical frame must be the horizontal one after a quarter turn clockwise: the pixel in
    // column x of row y moves to row x, column height - 1 - y. With a height of 20, the pixel at
    // column 3 of the top row ends in row 3, column 19. The sizes are asserted first, since the
    // loop would otherwise read outside a frame of another shape.
    for (int i = 0; i < 6; i++) {
      VFrame* hs = r->hslider_images[i];
      VFrame* vs = r->vslider_images[i];
      EXPECT_NE(hs, vs);
      ASSERT_EQ(vs->get_w(), hs->get_h());
      ASSERT_EQ(vs->get_h(), hs->get_w());
      // Both frames are compared as four bytes a pixel. The ASSERT inside the loops stops at the
      // first difference, which avoids one message for each wrong pixel.
      const int bpp = 4;
      for (int y = 0; y < hs->get_h(); y++)
        for (int x = 0; x < hs->get_w(); x++)
          ASSERT_EQ(memcmp(hs->get_row(y) + x * bpp, vs->get_row(x) + (hs->get_h() - 1 - y) * bpp,
                           bpp), 0);
    }
    // The bump set is built from the two toggles with the same stem, so all three titles have to
    // be found before any image is compared.
    for (const char* bump : {"edge", "span"}) {
      VFrame** on = t.theme->get_image_set((std::string(bump) + "_on").c_str(), 0);
      VFrame** off = t.theme->get_image_set((std::string(bump) + "_off").c_str(), 0);
      VFrame** set = t.theme->get_image_set((std::string("bump_") + bump).c_str(), 0);
      ASSERT_TRUE(on && off && set);
      // The indices follow the toggle order of normal, highlighted, checked, pressed, and checked
      // with highlight. The checked place is filled by the normal image of the "on" toggle, and
      // the last place by that toggle's image 4.
      VFrame* expected[] = {off[0], off[1], on[0], off[3], on[4]};
      for (int i = 0; i < 5; i++) {
        // The pixels must agree while the frames must be different objects, so a set that merely
        // pointed at the toggles' own images would pass the first check and fail the second.
        EXPECT_TRUE(set[i]->equals(expected[i])) << bump << i;
        EXPECT_NE(set[i], expected[i]);
      }
    }
  }
}

// -- values ------------------------------------------------------------------------------------

constexpr int HOST = -1;  // a field the theme leaves as the host had it

// One field and the value each theme should give it. Exactly one of the two member pointers is
// set, and the other is null, which tells the reader of the row whether to look in the resources
// or in the theme.
struct ValueCase {
  const char* name;
  int KT_Resources::*res;
  int Theme::*theme;
  int ember, harbor;
};

// The macros turn the field's name into the text shown on failure and fill in the member pointer,
// so the two cannot drift apart. They are undefined again right after the table.
#define RES(f, e, h) {#f, &KT_Resources::f, nullptr, e, h}
#define THM(f, e, h) {#f, nullptr, &Theme::f, e, h}
// The colours a theme copies from another field are listed with the value of their source: for
// Dazurida res_color_12 and theme_color_01 follow res_color_16, and res_color_40 follows
// text_color. A changed source therefore needs its copies changed here as well.
const ValueCase value_cases[] = {
    RES(res_color_01, 0x31363b, 0x484848), RES(res_color_02, 0xaaff00, 0x484848),
    RES(res_color_03, 0xaaaaff, 0x484848), RES(text_color, 0xeff0f1, 0xbfbfbf),
    RES(res_color_04, 0x31363b, 0xababab), RES(res_color_05, 0x3daee9, 0x6f6f6f),
    RES(res_color_06, 0xff0000, 0x4b4b4b), RES(res_color_07, 0xff0000, 0x4b4b4b),
    RES(res_color_08, 0xff0000, 0x202020), RES(res_size_01, 96, 96),
    RES(res_color_09, 0xffffff, 0xbfbfbf), RES(res_color_10, 0xffffff, 0xbfbfbf),
    RES(res_size_02, 15, 15), RES(res_size_03, 15, 20), RES(res_color_11, 0xffffff, 0xbfbfbf),
    RES(res_color_12, 0xeff0f1, 0xbfbfbf), RES(res_color_13, 0x000000, 0xffffff),
    RES(res_value_01, 750, HOST), RES(res_value_02, 1500, HOST),
    RES(res_color_14, 0xfffdee, HOST), RES(res_color_15, 0xeff0f1, HOST),
    RES(res_color_16, 0xeff0f1, 0xbfbfbf), RES(res_color_17, 0x7f8c8d, 0x202020),
    RES(res_color_18, 0x232629, 0x373737), RES(res_color_19, 0xf67400, HOST),
    RES(res_color_20, 0x232629, 0x373737), RES(res_color_21, 0xda4453, 0xaf0000),
    RES(res_color_22, 0x232629, 0x373737), RES(res_color_23, 0xf67400, HOST),
    RES(res_color_24, 0x7f8c8d, 0x969696), RES(res_color_25, 0x3daee9, HOST),
    RES(res_color_26, 0x2980b9, 0x707070), RES(res_size_04, 20, 30), RES(res_size_05, 15, 20),
    RES(res_color_27, 0xfffdee, 0xbfbfbf), RES(res_size_06, 15, 20),
    RES(res_color_28, 0x7f8c8d, 0x1a1a1a), RES(res_color_29, 0x3daee9, HOST),
    RES(res_color_30, 0x232629, 0x373737), RES(res_color_31, 0x3daee9, HOST),
    RES(res_color_32, 0x232629, 0x373737), RES(res_color_33, 0x7f8c8d, 0x646464),
    RES(res_color_34, 0x3daee9, HOST), RES(res_color_35, 0x3daee9, 0x505050),
    RES(res_color_36, 0x232629, 0x373737), RES(res_color_37, 0xeff0f1, 0xbfbfbf),
    RES(res_size_07, 20, 20), RES(res_color_38, 0xfffdee, 0xffffff), RES(res_value_03, 1, 1),
    RES(res_color_39, 0xeff0f1, 0xbfbfbf), RES(res_color_40, 0xeff0f1, 0xbfbfbf),
    RES(res_size_08, 28, 28), RES(res_size_09, 130, 130), RES(res_color_41, 0xffcc00, 0xa0a0ff),
    RES(res_color_42, 0xffffff, 0xbfbfbf),
    THM(theme_color_01, 0xeff0f1, 0xbfbfbf), THM(theme_color_02, 0x000000, 0x00ff00),
    THM(theme_color_03, 0xfffdee, HOST), THM(theme_size_01, 20, 20),
    THM(theme_color_04, 0xfce16f, 0xffff00), THM(theme_color_05, 0xffffff, HOST),
    THM(theme_color_06, 0x3daee9, HOST), THM(theme_size_02, 34, 34), THM(theme_size_03, 10, 16),
    THM(theme_size_04, 0, 0), THM(theme_size_05, 5, 5), THM(theme_size_06, 0, 0),
    THM(theme_size_07, 5, 5), THM(theme_size_08, 10, 10), THM(theme_size_09, 5, 5),
    THM(theme_size_10, 0, 0), THM(transport_gap, 10, 16), THM(theme_color_07, 0xa7fd6f, 0xffff00),
    THM(theme_color_08, 0xfce16f, 0xff0000), THM(theme_size_11, 15, 15),
    THM(theme_size_12, 110, 100), THM(theme_size_13, 315, 315), THM(theme_size_14, 425, 415),
    THM(theme_size_15, 20, 20), THM(theme_size_16, 85, 85), THM(theme_size_17, 125, 125),
    THM(setformat_w, 600, 600), THM(setformat_h, 560, 560), THM(theme_size_18, 30, 30),
    THM(theme_size_19, 25, 25), THM(theme_size_20, 242, 242), THM(theme_size_21, 250, 250),
    THM(theme_size_22, 250, 250), THM(theme_value_01, 2, 32770),
    THM(theme_color_09, 0x000000, 0xbfbfbf), THM(theme_color_10, 0xffcc00, 0xffff00),
    THM(theme_color_11, 0xa7fd6f, HOST),
};
#undef RES
#undef THM

// At scale 1.0 every value as its table says; a second initialize over
// marked fields shows which ones each theme leaves to the host.
TEST(Themes, ValuesAtScaleOne) {
  // The mark has to differ from the expected values in the table. If one of them were equal to it,
  // a field that initialize failed to set would still look right.
  constexpr int mark = 0x5eed;
  for (const ThemeCase* c : {&ember, &harbor}) {
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    KT_Resources* r = KT_WindowBase::get_resources();
    // The explicit reference type lets the same lambda read a field and write the mark into it.
    // Without it the lambda would return a plain copy, and the assignment further down would not
    // compile.
    auto field = [&](const ValueCase& v) -> int& { return v.res ? r->*v.res : t.theme->*v.theme; };
    // The first pass checks what loading the theme left behind. The fields are then marked and
    // initialize runs again, so the second pass shows that each expected value is really written,
    // not merely left over from before.
    for (int pass = 0; pass < 2; pass++) {
      for (const ValueCase& v : value_cases) {
        const int expected = c == &ember ? v.ember : v.harbor;
        if (expected == HOST) {
          // On the first pass a field left to the host holds whatever the host gave it, which this
          // table does not know. Once marked, it must still hold the mark after initialize.
          if (pass == 1) { EXPECT_EQ(field(v), mark) << c->plugin << " " << v.name;
        }
        } else {
          EXPECT_EQ(field(v), expected) << c->plugin << " " << v.name << " pass " << pass;
        }
      }
      for (const ValueCase& v : value_cases) field(v) = mark;
      t.theme->initialize();
    }
    // One flush comes from the load and one from the initialize at the end of each of the two
    // passes.
    EXPECT_EQ(t.theme->get_flushes(), 3);
  }
}

// Sizes at other scale factors: each product truncated on its own.
struct ScaleCase {
  // A field, the two factors to apply and the value expected from each theme. As in ValueCase, one
  // of the two member pointers is null.
  const char* name;
  double x, y;
  int Theme::*theme;
  int KT_Resources::*res;
  int ember, harbor;
};

TEST(Themes, SizesFollowTheirScaleFactor) {
  // The paired rows for theme_size_18 show which axis it follows: at y 2 Dazurida gives 60 and
  // R.A.Z. stays at 30, and at x 2 it is the other way round. The rows with fractions show that
  // sizes are cut, not rounded, as 28 times 1.1 is 30.8 and gives 30. In theme_size_02 the 24 is
  // added unscaled.
  const ScaleCase cases[] = {
      {"theme_size_02 y 1.5", 1.0, 1.5, &Theme::theme_size_02, nullptr, 39, 39},  // 15 + 24
      {"res_size_02 x 1.25", 1.25, 1.0, nullptr, &KT_Resources::res_size_02, 18, 18},  // 18.75
      {"theme_size_18 y 2", 1.0, 2.0, &Theme::theme_size_18, nullptr, 60, 30},
      {"theme_size_18 x 2", 2.0, 1.0, &Theme::theme_size_18, nullptr, 30, 60},
      {"res_size_08 x 1.1", 1.1, 1.0, nullptr, &KT_Resources::res_size_08, 30, 30},  // 30.8
      {"res_size_09 y 1.1", 1.0, 1.1, nullptr, &KT_Resources::res_size_09, 143, 143},
      {"transport_gap x 1.5", 1.5, 1.0, &Theme::transport_gap, nullptr, 15, 24},
      {"theme_size_02 y 1.25", 1.0, 1.25, &Theme::theme_size_02, nullptr, 36, 36},  // 12.5 + 24
  };
  KT_Resources* r = KT_WindowBase::get_resources();
  for (const ThemeCase* c : {&ember, &harbor}) {
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    for (const ScaleCase& s : cases) {
      // Both factors are written for each case, because the one before has left its own in the
      // shared resources. The theme is not loaded again; initialize alone must work out the sizes
      // from the new factors. The destructor of Loaded puts 1.0 back at the end.
      r->x_scale = s.x, r->y_scale = s.y;
      t.theme->initialize();
      const int got = s.theme ? t.theme->*s.theme : r->*s.res;
      EXPECT_EQ(got, c == &ember ? s.ember : s.harbor) << c->plugin << " " << s.name;
    }
  }
}

// -- the viewer layout ---------------------------------------------------------------------------

// With the stand-ins' widths: edit panel 480 wide and 32 high, transport
// 300, meters 12 a channel over 2 channels, margin 10, ember's gap 10.
// needed = 480 + 20 + 310 + 10 + 140 + 30 + 15 = 1005.
struct LayoutCase {
  // The window width and the meter switch are the inputs; the rest are results. The rows are
  // written by position, so the order of the members must not change without the rows changing
  // too.
  const char* name;
  int vw, meters;
  // canvas w, h; edit x, y; meter x; timebar y, w; clock x, y; widget x;
  // transport x, y
  int canvas_w, canvas_h, edit_x, edit_y, meter_x, timebar_y, timebar_w, clock_x, clock_y,
      widget_x, transport_x, transport_y;
};

TEST(Themes, EmberViewerTakesOneRowOrTwo) {
  // In the first row the strip lies at 480 - 10 - 32 = 438, and the canvas keeps 480 - (20 + 16 +
  // 32) = 412. With two rows the canvas ends at 480 - 100 = 380, the edit panel starts 16 + 10
  // below that at 406, and the transport at 480 - 24 - 10 = 446.
  const LayoutCase cases[] = {
      // meter x = 1029 - 24 = 1005 = needed: one row
      {"tie", 1029, 1, 995, 412, 330, 438, 1005, 412, 995, 855, 448, 840, 10, 438},
      // one pixel narrower: two rows (bh 100, autokeyframe 24 high)
      {"narrower", 1028, 1, 994, 380, 10, 406, 1004, 380, 994, 95, 434, 280, 10, 446},
      // meters off: meter x = vw + m, the canvas and the time bar span vw
      {"no meters", 1029, 0, 1029, 412, 330, 438, 1039, 412, 1029, 855, 448, 840, 10, 438},
      {"no meters, narrow", 900, 0, 900, 380, 10, 406, 910, 380, 900, 95, 434, 280, 10, 446},
  };
  Loaded t(ember);
  ASSERT_TRUE(t.theme);
  Theme* th = t.theme;
  MWindow* mw = t.host.theme_main_window();
  // The expected numbers are worked out with these two distances. If either differed, most rows
  // would fail without showing why, so the test stops here first.
  ASSERT_EQ(th->widget_margin, 10);
  ASSERT_EQ(th->meter_top_offset, 4);
  for (const LayoutCase& c : cases) {
    // The layout takes its inputs from the main window, so these must be set before each call. One
    // loaded theme serves all rows, as the layout writes the compared fields afresh each time.
    mw->vwindow_w = c.vw, mw->vwindow_h = 480, mw->vwindow_meter = c.meters;
    mw->meter_channels = 2;
    VWindowGUI viewer(nullptr);  // the layout reads the main window, not its argument
    th->get_vwindow_sizes(&viewer);
    // Both arrays list the fields in the same order, so that the number in a failure message names
    // the field: field 0 is the canvas width and field 7 the clock's x.
    const int got[] = {th->viewer_canvas_w, th->viewer_canvas_h, th->viewer_edit_x,
                       th->viewer_edit_y, th->viewer_meter_x, th->viewer_timebar_y,
                       th->viewer_timebar_w, th->viewer_clock_x, th->viewer_clock_y,
                       th->viewer_widget_x, th->viewer_transport_x, th->viewer_transport_y};
    const int want[] = {c.canvas_w, c.canvas_h, c.edit_x, c.edit_y, c.meter_x, c.timebar_y,
                        c.timebar_w, c.clock_x, c.clock_y, c.widget_x, c.transport_x,
                        c.transport_y};
    for (size_t i = 0; i < std::size(got); i++) EXPECT_EQ(got[i], want[i]) << c.name << " field " << i;
    EXPECT_EQ(th->viewer_canvas_x, 0);
    EXPECT_EQ(th->viewer_canvas_y, 0);
    EXPECT_EQ(th->viewer_timebar_x, 0);
    EXPECT_EQ(th->viewer_timebar_h, 16);
    EXPECT_EQ(th->viewer_clock_w, 140);
    EXPECT_EQ(th->viewer_meter_y, 10);
    // The height runs from the meters' top offset to one margin above the bottom edge: 466 at
    // these sizes.
    EXPECT_EQ(th->viewer_meter_h, 480 - 4 - 10);
  }
}

// R.A.Z. keeps the host's viewer layout.
TEST(Themes, HarborViewerIsTheHosts) {
  // The reference is a base Theme laid out on the same main window. It has not been loaded or
  // initialized, so the two inputs it needs to match, the main window and the transport gap, are
  // copied in by hand before the call. Three results from different parts of the layout are then
  // compared.
  Loaded t(harbor);
  ASSERT_TRUE(t.theme);
  VWindowGUI viewer(t.host.theme_main_window());
  t.theme->get_vwindow_sizes(&viewer);
  Theme plain;
  plain.main_window = t.host.theme_main_window();
  plain.transport_gap = t.theme->transport_gap;
  plain.get_vwindow_sizes(&viewer);
  EXPECT_EQ(t.theme->viewer_meter_x, plain.viewer_meter_x);
  EXPECT_EQ(t.theme->viewer_clock_x, plain.viewer_clock_x);
  EXPECT_EQ(t.theme->viewer_canvas_h, plain.viewer_canvas_h);
}

// -- painters ------------------------------------------------------------------------------------

struct Op {
  // One expected painting. The image is given by title and not by pointer, since the same list is
  // checked against two themes that each hold a frame of their own.
  KT_PaintOp::Kind kind;
  int x, y, w, h;
  int color;        // -1: any
  const char* image;  // registered title, or null
};

// Compares what a window recorded with the wanted operations one by one, so the order counts as
// well: a later painting covers an earlier one. A null image in the expected row demands that none
// was recorded.
void expect_paintings(Theme* theme, const KT_WindowBase& gui, const std::vector<Op>& want,
                      const std::string& what) {
  const auto& got = gui.get_paintings();
  // The counts must agree before the loop uses one index for both lists. The ASSERT leaves only
  // this helper, and the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].kind, want[i].kind) << what << " " << i;
    EXPECT_EQ(got[i].x, want[i].x) << what << " " << i;
    EXPECT_EQ(got[i].y, want[i].y) << what << " " << i;
    EXPECT_EQ(got[i].w, want[i].w) << what << " " << i;
    EXPECT_EQ(got[i].h, want[i].h) << what << " " << i;
    if (want[i].color >= 0) { EXPECT_EQ(got[i].color, want[i].color) << what << " " << i; }
    EXPECT_EQ(got[i].image, want[i].image ? theme->get_image(want[i].image, 0) : nullptr)
        << what << " " << i;
  }
}

TEST(Themes, MainWindowPainter) {
  for (const ThemeCase* c : {&ember, &harbor}) {
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    Theme* th = t.theme;
    // The window is wider than the status strip on purpose: the box behind the strip takes the
    // window's 1100, the strip its own 900. The numbers below are set by hand so that each result
    // can be traced to one field.
    t.host.theme_main_window()->mwindow_w = 1100;
    th->main_canvas_x = 5, th->main_canvas_y = 30, th->main_canvas_w = 1000, th->main_canvas_h = 600;
    th->main_timebar_x = 7, th->main_timebar_y = 30, th->main_timebar_w = 990, th->main_timebar_h = 25;
    th->main_status_x = 3, th->main_status_y = 640, th->main_status_w = 900;
    MWindowGUI gui(t.host.theme_main_window());
    th->draw_mwindow_bg(&gui);
    // The black canvas: 1000 - 17 wide, 600 - 17 - 25 high, below the time bar.
    std::vector<Op> want = {{KT_PaintOp::BOX, 5, 55, 983, 558, 0x000000, nullptr},
                            {KT_PaintOp::SEGMENT3H, 7, 30, 990, 25, -1, "timebar_bg"}};
    // R.A.Z. paints the status bar in two steps, first the plain box and then the strip over it.
    // The strip is as high as its image, 49, whatever the height of the box. Dazurida paints
    // neither, so its list ends after the time bar.
    if (c == &harbor) {
      want.push_back({KT_PaintOp::BOX, 3, 640, 1100, 25, 0x373737, nullptr});
      want.push_back({KT_PaintOp::SEGMENT3H, 3, 640, 900, 49, -1, "statusbar"});
    }
    expect_paintings(th, gui, want, c->plugin);
  }
  // The status box is 25 scaled pixels high.
  Loaded t(harbor, 1.0, 2.0);
  // Only the number of paintings and the box's height are checked at the doubled y scale. Index 2
  // is the box, after the canvas and the time bar, and the count is asserted first so that the
  // index exists.
  ASSERT_TRUE(t.theme);
  MWindowGUI gui(t.host.theme_main_window());
  t.theme->draw_mwindow_bg(&gui);
  ASSERT_EQ(gui.get_paintings().size(), 4u);
  EXPECT_EQ(gui.get_paintings()[2].h, 50);
}

TEST(Themes, CompositorPainter) {
  struct Case {
    // The meter switch, the x scale the theme is loaded at and the width expected for the
    // right-hand button strip.
    int meters;
    double x_scale;
    int right_w;
  };
  // Up to the meter column: 500 - 10 - 60 = 430; without meters 100 scaled
  // pixels more.
  const Case cases[] = {{1, 1.0, 430}, {0, 1.0, 530}, {0, 1.5, 580}, {0, 1.25, 555}};
  for (const ThemeCase* c : {&ember, &harbor})
    for (const Case& k : cases) {
      // The theme is loaded again for each case, since the scale has to be set before the load.
      Loaded t(*c, k.x_scale, 1.0);
      ASSERT_TRUE(t.theme);
      Theme* th = t.theme;
      MWindow* mw = t.host.theme_main_window();
      mw->cwindow_w = 700, mw->cwindow_h = 520, mw->cwindow_meter = k.meters;
      // These three fields fix the geometry: the panel is 45 high, the strips start below it, and
      // the right strip starts where the left one ends, at 60.
      th->comp_panel_h = 45, th->comp_buttons_left_w = 60, th->comp_meter_x = 500;
      CWindowGUI gui(mw);
      th->draw_cwindow_bg(&gui);
      // Two lengths come from the images themselves, 23 for the panel's width and 100 for the
      // strip's height in both archives. They are read from the theme, so this test depends on the
      // pictures' sizes only through the painter.
      const int panel_w = th->get_image("cpanel_bg", 0)->get_w();
      const int strip_h = th->get_image("cbuttons_left", 0)->get_h();
      std::vector<Op> want = {{KT_PaintOp::SEGMENT3V, 0, 0, panel_w, 45, -1, "cpanel_bg"},
                              {KT_PaintOp::SEGMENT3H, 0, 45, 60, strip_h, -1, "cbuttons_left"},
                              {KT_PaintOp::SEGMENT3H, 60, 45, k.right_w, strip_h, -1, "cbuttons_right"}};
      // The meter column from 10 left of the meters to the window's edge.
      if (k.meters) want.push_back({KT_PaintOp::SEGMENT9, 490, 0, 210, 520, -1, "cmeter_bg"});
      expect_paintings(th, gui, want, std::string(c->plugin) + " meters " + std::to_string(k.meters));
    }
}

TEST(Themes, BackgroundsAtTheOriginAndEmptyPainters) {
  struct Size {
    const char* title;
    int ember_w, ember_h, harbor_w, harbor_h;
  };
  for (const ThemeCase* c : {&ember, &harbor}) {
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    Theme* th = t.theme;
    MWindow* mw = t.host.theme_main_window();
    PreferencesWindow preferences(mw);
    NewWindow project(mw);
    SetFormatWindow format(mw);
    th->draw_preferences_bg(&preferences);
    th->draw_new_bg(&project);
    th->draw_setformat_bg(&format);
    // The preferences picture is the one whose size differs between the themes, 750 wide against
    // 1004. The painted sizes equal the pictures' sizes, which shows that these backgrounds are
    // not stretched to the window.
    const bool e = c == &ember;
    expect_paintings(th, preferences, {{KT_PaintOp::VFRAME, 0, 0, e ? 750 : 1004, 77, -1, "preferences_bg"}}, "preferences");
    expect_paintings(th, project, {{KT_PaintOp::VFRAME, 0, 0, 640, 585, -1, "new_bg"}}, "new");
    expect_paintings(th, format, {{KT_PaintOp::VFRAME, 0, 0, 600, 560, -1, "setformat_bg"}}, "format");
    // New windows start without recorded paintings, so an empty list afterwards shows that these
    // three painters drew nothing.
    RecordGUI record(mw);
    RecordMonitorGUI monitor(mw);
    VWindowGUI viewer(mw);
    th->draw_rwindow_bg(&record);
    th->draw_rmonitor_bg(&monitor);
    th->draw_vwindow_bg(&viewer);
    EXPECT_TRUE(record.get_paintings().empty());
    EXPECT_TRUE(monitor.get_paintings().empty());
    EXPECT_TRUE(viewer.get_paintings().empty());
  }
}

// -- the archives ----------------------------------------------------------------------------------

struct SizeCase {
  const char* file;
  int w, h;  // 0: not in this archive
};

TEST(Themes, ArchivesHoldExactlyTheirPictures) {
  // The files the themes decode themselves or keep as unregistered frames,
  // beside what they register.
  const Strings own = {"channel_position.png", "keyframe3.png",      "camerakeyframe.png",
                       "maskkeyframe.png",     "modekeyframe.png",   "hardedge.png",
                       "pankeyframe.png",      "projectorkeyframe.png", "menu_popup_bg.png",
                       "menubar_bg.png",       "listbox_up.png",     "listbox_dn.png",
                       "timebar_view.png"};
  const Strings ember_own = {"about_bg.png", "nrv_icon_mwin.png", "nrv_icon_vwin.png",
                             "nrv_icon_cwin.png", "nrv_icon_awin.png", "nrv_icon_rec.png"};
  for (const ThemeCase* c : {&ember, &harbor}) {
    const auto pictures = read_archive(read_file(c->archive));
    // The totals catch a file added to or lost from an archive, and the sets compared below then
    // tell which one it is.
    EXPECT_EQ(pictures.size(), c == &ember ? 485u : 513u) << c->plugin;
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    // Collects the names the theme uses: the fixed lists first, then the files of its
    // registrations, titled or not. A set is used because many registrations share the same state
    // images.
    std::set<std::string> named(own.begin(), own.end());
    if (c == &ember) named.insert(ember_own.begin(), ember_own.end());
    for (const auto& r : t.theme->get_registrations())
      for (const auto& f : r.files)
        if (!f.empty()) named.insert(f);
    for (const auto& f : named) EXPECT_TRUE(pictures.count(f)) << c->plugin << " names " << f;
    const Strings& unnamed = c == &ember ? ember_unnamed : harbor_unnamed;
    std::set<std::string> all = named;
    for (const auto& f : unnamed) {
      // The two groups must not overlap. When a theme starts to use one of these files, this check
      // fails until the file is taken off the unnamed list, which keeps that list true.
      EXPECT_FALSE(named.count(f)) << c->plugin << ": " << f << " is named";
      all.insert(f);
    }
    std::set<std::string> archived;
    for (const auto& [name, png] : pictures) archived.insert(name);
    // The archive and the expected names are compared in both directions, so together the two
    // loops demand equal sets. Going file by file lets a failure name the one that is extra or
    // missing.
    for (const auto& f : archived) EXPECT_TRUE(all.count(f)) << c->plugin << " holds " << f;
    for (const auto& f : all) EXPECT_TRUE(archived.count(f)) << c->plugin << " lacks " << f;
  }
}

TEST(Themes, PictureSizesAndTypes) {
  // Sizes the code or the layout depends on, and the state images of each
  // family: {file, ember size, harbor size}.
  struct Row {
    // One file with its width and height in each archive. A width of zero asks for the file to be
    // absent, so such a row checks the archive's contents too.
    const char* file;
    int ew, eh, hw, hh;  // 0 x 0: not in that archive
  };
  const Row rows[] = {
      {"about_bg.png", 320, 400, 320, 400},     {"new_bg.png", 640, 585, 640, 585},
      {"setformat_bg.png", 600, 560, 600, 560}, {"preferences_bg.png", 750, 77, 1004, 77},
      {"nrv_icon_rec.png", 64, 64, 0, 0},       {"solvane_icon.png", 64, 64, 64, 64},
      {"timebar_brender.png", 320, 25, 320, 25}, {"statusbar.png", 170, 49, 170, 49},
      {"patchbay_bg.png", 175, 207, 175, 195},  {"vbuttons_left.png", 440, 100, 440, 100},
      {"cbuttons_left.png", 440, 100, 440, 100}, {"vbuttons_right.png", 130, 100, 0, 0},
      {"cbuttons_right.png", 130, 100, 128, 100}, {"cmeter_bg.png", 75, 576, 67, 512},
      {"cpanel_bg.png", 23, 128, 23, 128},      {"vclock.png", 175, 24, 184, 18},
      {"mclock_flat.png", 160, 25, 160, 25},    {"vwindow_timebar.png", 240, 20, 240, 20},
      {"channel_position.png", 50, 50, 50, 50}, {"loadmode_new.png", 29, 24, 29, 24},
      {"loadmode_checkedhi.png", 29, 24, 29, 24}, {"loadmode_edl_nested.png", 28, 24, 28, 24},
      {"editpanel_checked.png", 24, 24, 24, 24}, {"transportdn.png", 24, 24, 24, 24},
      {"cpanel_checkedhi.png", 24, 24, 24, 24}, {"autokeyframe.png", 24, 24, 24, 24},
      {"blank30x30.png", 30, 30, 30, 30},       {"tan_bump.png", 30, 30, 30, 30},
      {"tan_smooth.png", 24, 24, 30, 30},       {"span_off.png", 22, 22, 20, 20},
      {"rewind.png", 23, 23, 24, 24},           {"fileboxbutton_hi.png", 25, 25, 25, 25},
      {"filebox_bigbutton_dn.png", 50, 50, 50, 50}, {"mask_button_up.png", 22, 22, 22, 22},
      {"mask_prst_trsh.png", 22, 22, 22, 22},   {"mask_scale_xydown.png", 22, 22, 22, 22},
      {"patch_checked.png", 26, 17, 26, 17},    {"patch_dn.png", 26, 17, 20, 17},
      {"playpatch.png", 26, 17, 26, 17},        {"playpatch_up.png", 26, 17, 0, 0},
      {"tipbutton_dn.png", 35, 35, 35, 35},     {"pane_hi.png", 17, 17, 17, 17},
      {"locklabels_unlockedhi.png", 24, 24, 24, 24}, {"xpane_dn.png", 5, 184, 5, 184},
      {"ypane_up.png", 184, 5, 184, 5},         {"resource1024.png", 1024, 1024, 1024, 1024},
      {"resource32.png", 32, 32, 32, 32},       {"keyframe3.png", 24, 14, 24, 14},
      {"plugin_bg.png", 24, 24, 93, 20},        {"keyframe_hi.png", 0, 0, 22, 20},
      {"reset_dn.png", 24, 24, 22, 20},         {"reset.png", 24, 24, 22, 20},
      {"dash.png", 0, 0, 11, 16},               {"7.png", 0, 0, 11, 16},
      {"menubar_bg.png", 24, 24, 256, 24},      {"menubar_hi.png", 24, 24, 80, 24},
  };
  // Both archives are read directly from their files, so no theme is loaded and nothing here
  // depends on the scale or the registrations.
  const auto e = read_archive(read_file(ember.archive));
  const auto h = read_archive(read_file(harbor.archive));
  for (const Row& r : rows) {
    for (int which = 0; which < 2; which++) {
      const auto& pictures = which ? h : e;
      const int w = which ? r.hw : r.ew, hh = which ? r.hh : r.eh;
      const char* theme = which ? "harbor" : "ember";
      auto it = pictures.find(r.file);
      // Zero stands for absence, so the lookup must fail, and the loop moves on before the missing
      // entry would be used.
      if (!w) {
        EXPECT_EQ(it, pictures.end()) << theme << " " << r.file;
        continue;
      }
      ASSERT_NE(it, pictures.end()) << theme << " " << r.file;
      EXPECT_EQ(it->second.w, w) << theme << " " << r.file;
      EXPECT_EQ(it->second.h, hh) << theme << " " << r.file;
    }
  }
  // Colour types: 8 bits with alpha but for the six pane images at 16 bits;
  // in harbor 93 without alpha, the 24 named among them.
  const std::set<std::string> panes = {"xpane_up.png", "xpane_hi.png", "xpane_dn.png",
                                       "ypane_up.png", "ypane_hi.png", "ypane_dn.png"};
  // In the ember archive each picture has alpha, and the depth is 16 bits for the six pane images
  // and 8 bits for the others.
  for (const auto& [name, png] : e) {
    EXPECT_EQ(png.colour_type, 6) << name;
    EXPECT_EQ(png.depth, panes.count(name) ? 16 : 8) << name;
  }
  // Six strips and backgrounds are written out and 18 glyphs are added below. Space and dash are
  // left out of the glyphs because those two do have alpha.
  std::set<std::string> no_alpha = {"vclock.png", "vbuttons_left.png", "cbuttons_left.png",
                                    "cbuttons_right.png", "cpanel_bg.png", "new_bg.png"};
  for (const char* g : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "colon", "period", "a",
                        "b", "c", "d", "e", "f"})
    no_alpha.insert(std::string(g) + ".png");
  // Since a set drops repeats silently, the count guards against a name entered twice: 6 + 18 =
  // 24.
  ASSERT_EQ(no_alpha.size(), 24u);
  int without_alpha = 0;
  for (const auto& [name, png] : h) {
    EXPECT_EQ(png.depth, panes.count(name) ? 16 : 8) << name;
    // A picture is counted if it has no alpha, and any other type must be 6. The total at the end
    // covers the pictures that are not named here, so one that gained or lost its alpha is noticed
    // as well.
    if (png.colour_type == 2) without_alpha++;
    else EXPECT_EQ(png.colour_type, 6) << name;
    if (no_alpha.count(name)) { EXPECT_EQ(png.colour_type, 2) << name; }
    if (panes.count(name) || name == "space.png" || name == "dash.png") {
      EXPECT_EQ(png.colour_type, 6) << name;
    }
  }
  EXPECT_EQ(without_alpha, 93);
}

// -- lifetime ----------------------------------------------------------------------------------------

// A second initialize replaces the theme's own frames (the first ones are
// freed: the leak checker sees any left) and registers everything anew.
TEST(Themes, InitializeTwiceThenDelete) {
  for (const ThemeCase* c : {&ember, &harbor}) {
    Loaded t(*c);
    ASSERT_TRUE(t.theme);
    Theme* th = t.theme;
    // The list is added to and never cleared, so a second initialize must double it exactly. A
    // different count would mean that some registration depends on what the first run left behind.
    const size_t first = th->get_registrations().size();
    th->initialize();
    EXPECT_EQ(th->get_registrations().size(), 2 * first);
    EXPECT_EQ(th->get_flushes(), 2);
    // These frames belong to the theme and not to a registration. They must be there again after
    // the second run, which has freed and replaced the first ones.
    VFrame* frames[] = {th->camerakeyframe_frame, th->channel_position_frame, th->keyframe_frame,
                        th->maskkeyframe_frame,   th->modekeyframe_frame,     th->hardedge_frame,
                        th->pankeyframe_frame,    th->projectorkeyframe_frame};
    for (VFrame* f : frames) ASSERT_NE(f, nullptr);
    EXPECT_EQ(th->keyframe_frame->get_w(), 24);
    EXPECT_EQ(th->keyframe_frame->get_h(), 14);
    EXPECT_EQ(th->channel_position_frame->get_w(), 50);
    // The frame behind the about window exists in the ember theme alone; in the other the pointer
    // must stay null.
    if (c == &ember) {
      ASSERT_NE(th->about_bg_frame, nullptr);
      EXPECT_EQ(th->about_bg_frame->get_w(), 320);
      EXPECT_EQ(th->about_bg_frame->get_h(), 400);
      EXPECT_EQ(th->get_image("mwindow_icon", 0)->get_w(), 64);
    } else {
      EXPECT_EQ(th->about_bg_frame, nullptr);
    }
    // Closing the theme deletes it, so the local pointers must not be used from here on, and the
    // check asks the host instead.
    t.host.close_theme();
    EXPECT_EQ(t.host.theme(), nullptr);
  }
}

// -- the plug-in windows ---------------------------------------------------------------------------

void buttons_of(KT_WindowBase* w, std::vector<KT_Button*>& out) {
  // Walks the tree of windows depth first and collects the buttons, a parent before its children.
  // The cast gives null for a window that is not a button. The vector is added to, not cleared,
  // and the windows keep their owner.
  if (auto* b = dynamic_cast<KT_Button*>(w)) out.push_back(b);
  for (KT_WindowBase* child : w->get_children()) buttons_of(child, out);
}

// The windows take their buttons' images from the loaded theme.
TEST(Themes, PluginWindowsTakeTheThemesButtons) {
  // A plug-in and the title of the image set that at least one button in its window is expected to
  // use.
  struct Case {
    const char* plugin;
    const char* set;
  };
  const Case cases[] = {{"crop", "reset_button"},   {"scale", "reset_button"},
                        {"rotate", "reset_button"}, {"mirror", "reset_button"},
                        {"contentfit", "swap_extents"}};
  for (const ThemeCase* c : {&ember, &harbor})
    for (const Case& k : cases) {
      Loaded t(*c);
      ASSERT_TRUE(t.theme);
      std::string error;
      // The plug-in is loaded into the same host after the theme, so that the theme is in place
      // when the window builds its buttons.
      ASSERT_NE(t.host.load(k.plugin, &error), nullptr) << error;
      PluginClientWindow* window = t.host.open_window();
      ASSERT_NE(window, nullptr) << k.plugin;
      VFrame** images = t.theme->get_image_set(k.set, 0);
      ASSERT_NE(images, nullptr);
      std::vector<KT_Button*> buttons;
      buttons_of(window, buttons);
      int taking = 0;
      // Each comparison yields 0 or 1, so the sum counts the buttons that hold the theme's own
      // array. The pointers are compared: a button with equal pictures from elsewhere would not
      // count.
      for (KT_Button* b : buttons) taking += b->get_images() == images;
      EXPECT_GT(taking, 0) << c->plugin << " " << k.plugin << " " << k.set;
      // The window goes first and the theme after it, when Loaded is destroyed, since the buttons
      // still point at the theme's images.
      t.host.close_window();
    }
}

// -- the command-line host -----------------------------------------------------------------------

TEST(Themes, CommandLineDrawsTheirSheets) {
  for (const ThemeCase* c : {&ember, &harbor}) {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array, made
    // afresh for each theme.
    char dir[] = "/tmp/themes_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string sheet = std::string(dir) + "/sheet.png";
    std::string out;
    // The output is shown on failure, and because error output is joined to it, the program's own
    // message appears there. The checks from here on are EXPECT, so that the clean-up below is
    // reached even after a failure.
    EXPECT_EQ(run(std::string(NRVHOST_PROGRAM) + " theme " + c->plugin + " --png " + sheet, &out), 0)
        << out;
    EXPECT_NE(out.find("\"title\": \"bump_span\""), std::string::npos) << c->plugin;
    std::string error;
    auto picture = read_png(sheet, error);
    EXPECT_TRUE(picture) << error;
    if (picture) { EXPECT_GT(picture->get_w(), 320); }
    // rmdir removes only an empty directory, so the sheet has to go first.
    unlink(sheet.c_str());
    rmdir(dir);
    EXPECT_EQ(run(std::string(NRVHOST_PROGRAM) + " list", &out), 0);
    // The space after the name makes sure that the whole name was listed and not just the
    // beginning of a longer one.
    EXPECT_NE(out.find(std::string(c->plugin) + " "), std::string::npos) << out;
  }
}

}  // namespace
