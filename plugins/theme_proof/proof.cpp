/*
 * Makes a theme that fills toolkit resources and registers each kind of image from a few embedded
 * pictures. The client attaches the archive before returning the theme, and initialize then
 * decodes pictures, registers the sets by title and flushes last. The painters look those pictures
 * up again by title, so they need a finished initialize, and they read positions from Theme's
 * layout fields.
 */
#include "proof.h"
#include "hostwindows.h"
#include "themeframe.h"
#include "toolkit.h"

extern "C" unsigned char _binary_theme_proof_data_start[];

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new ProofMain(server); }

ProofMain::ProofMain(PluginServer* server) : PluginTClient(server) {}
ProofMain::~ProofMain() {}
const char* ProofMain::plugin_title() { return "Proof"; }

Theme* ProofMain::new_theme() {
  theme = new ProofTheme;
  theme->set_data(_binary_theme_proof_data_start);
  return theme;
}

ProofTheme::ProofTheme() {}
ProofTheme::~ProofTheme() { themeframe::delete_owned_frames(this); }

void ProofTheme::initialize() {
  KT_Resources* resources = KT_WindowBase::get_resources();
  resources->text_color = 0xe8e8e8;
  resources->res_color_01 = 0x203040;
  theme_color_01 = 0x405060;
  theme_size_01 = kt_xs(24);

  // A second initialize decodes its own frames anew.
  delete about_bg_frame;
  themeframe::delete_owned_frames(this);
  about_bg_frame = themeframe::decode(this, "about_bg.png");
  new_image("about_bg", "about_bg.png");
  new_image1("thumb_glyph", "glyph_7.png");

  // These five are loaded without a title and add no registration of their own; generic_button and
  // edge_off are then built from them.
  VFrame* up = new_image("button_up.png");
  VFrame* hi = new_image("button_hi.png");
  VFrame* dn = new_image("button_dn.png");
  VFrame* on = new_image("button_on.png");
  VFrame* onhi = new_image("button_onhi.png");
  resources->ok_images =
      new_button("ok.png", "button_up.png", "button_hi.png", "button_dn.png", "ok");
  // Both fields hold the same array, so a change to its frames shows through either one.
  resources->ok_images_2 = resources->ok_images;
  resources->generic_button_images = new_button("", up, hi, dn, "generic_button");
  resources->listbox_button_images = new_button4("ok.png", "button_up.png", "button_hi.png",
                                                 "button_dn.png", "button_on.png", "listbox_button");
  VFrame** edge_on = new_toggle("edge_on.png", "button_up.png", "button_hi.png", "button_on.png",
                                "button_dn.png", "button_onhi.png", "edge_on");
  VFrame** edge_off = new_toggle("edge_off.png", up, hi, on, dn, onhi, "edge_off");
  // Both toggles must exist first, because the bump set is made of copies of their images. Its
  // image 2, for example, equals edge_on's image 0.
  themeframe::bump_set(this, "bump_edge", edge_on, edge_off);
  themeframe::slider_sets(this, resources);
  resources->glyph_images = new_image_set("glyphs", 1, "glyph_7.png");
  new_image_set("xpane", 1, "xpane_up.png");

  channel_position_frame = themeframe::decode(this, "glyph_7.png");
  keyframe_frame = themeframe::decode(this, "edge_on.png");
  hardedge_frame = themeframe::decode(this, "edge_off.png");
  setformat_w = get_image("about_bg")->get_w();
  setformat_h = get_image("about_bg")->get_h();
  flush_images();
}

void ProofTheme::draw_mwindow_bg(MWindowGUI* gui) {
  gui->set_color(theme_color_01);
  gui->draw_box(main_canvas_x, main_canvas_y, main_canvas_w, main_canvas_h, nullptr);
  gui->draw_3segmenth(main_timebar_x, main_timebar_y, main_timebar_w, get_image("about_bg"),
                      nullptr);
}

void ProofTheme::draw_cwindow_bg(CWindowGUI* gui) {
  gui->draw_9segment(0, 0, gui->get_w(), gui->get_h(), get_image("about_bg"), nullptr);
  // The strip starts at the meter's top offset and takes the remaining height, so it ends at the
  // window's lower edge.
  gui->draw_3segmentv(comp_meter_x, meter_top_offset, gui->get_h() - meter_top_offset,
                      get_image_set("xpane")[0], nullptr);
}

void ProofTheme::draw_rwindow_bg(RecordGUI*) {}
