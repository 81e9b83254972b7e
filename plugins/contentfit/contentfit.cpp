/*
 * Fits pictures to a target size in one of two ways, chosen by use_file. In the first,
 * process_buffer puts the size into the frame's parameters and leaves the work to the read. In the
 * second it reads the frame, has the engine search inward from the four sides for content, and
 * draws the box so found, scaled and centred, over the cleared frame. The window's widgets write
 * straight into the client's config and then send a configure change; update_gui goes the other
 * way and shows a config loaded from keyframes.
 */
#include "contentfit.h"

#include "colormodels.h"
#include "filexml.h"
#include "framesizepulldown.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "rectangle.h"
#include "theme.h"
#include "vframe.h"

#include <climits>
#include <cstdlib>

// -- configuration ------------------------------------------------------------

ContentFitConfig::ContentFitConfig()
    : width(kt_xs(640)), height(kt_ys(480)), use_file(1) {}

void ContentFitConfig::copy_from(ContentFitConfig& that) {
  width = that.width;
  height = that.height;
  use_file = that.use_file;
}

int ContentFitConfig::equivalent(ContentFitConfig& that) {
  return width == that.width && height == that.height && use_file == that.use_file;
}

// The positions are ignored and nothing is blended: with keyframes at 10 and 20, frame 15 gets the
// values of 20.
void ContentFitConfig::interpolate(ContentFitConfig&, ContentFitConfig& next, int64, int64,
                                   int64) {
  copy_from(next);
}

// -- edge search ----------------------------------------------------------------

// The models whose pixels the search can tell apart from background.
constexpr ModelSet kSearched = ModelSet::of({BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888,
                                             BC_RGB_FLOAT, BC_RGBA_FLOAT});

namespace {

// Content: not transparent in models with alpha; in YUV the luma alone is
// not black; in RGB any component is not black.
template <class M>
inline bool is_content(const typename M::type* p) {
  // Alpha is tested first, so in a model with alpha an opaque black pixel is content, and in YUVA
  // the luma isn't looked at. In float RGB a component below zero counts as black.
  if constexpr (M::has_alpha) return p[3] > 0;
  else if constexpr (M::is_yuv) return p[0] != 0;
  else return p[0] > 0 || p[1] > 0 || p[2] > 0;
}

// Returns at the first content pixel; a row of pure background is read to its end.
template <class M>
bool row_has_content(VFrame* frame, int row) {
  const auto* p = (const typename M::type*)frame->get_row(row);
  const int w = frame->get_w();
  for (int x = 0; x < w; x++, p += M::components)
    if (is_content<M>(p)) return true;
  return false;
}

// Asks for each row's address afresh, so it doesn't depend on how the rows lie in memory.
template <class M>
bool column_has_content(VFrame* frame, int column) {
  const int h = frame->get_h();
  for (int y = 0; y < h; y++)
    if (is_content<M>((const typename M::type*)frame->get_row(y) + column * M::components))
      return true;
  return false;
}

// Each side writes its own edge and its own found slot and nothing else, which lets the four
// packages run at the same time without a lock. The halves don't overlap: of 9 rows the top search
// takes 0 to 3 and the bottom search 8 down to 4, so when both succeed top is less than bottom.
template <class M>
void search_side(ContentFitEngine* e, VFrame* frame, int side) {
  const int w = frame->get_w(), h = frame->get_h();
  switch (side) {
    case 0:
      // With one row h / 2 is 0 and the loop below would look at nothing. The side would then stay
      // unfound and process_buffer would never fit such a frame; the bottom search does look at
      // that row.
      if (h <= 1) {
        e->found[0] = 1;  // nothing to search: the edge is the frame's
        return;
      }
      for (int r = 0; r < h / 2; r++)
        if (row_has_content<M>(frame, r)) {
          e->top = r;
          e->found[0] = 1;
          return;
        }
      return;
    case 1:
      for (int r = h - 1; r >= h / 2; r--)
        if (row_has_content<M>(frame, r)) {
          // One past the last content row, so that bottom − top is the height: a last row of 939
          // gives 940.
          e->bottom = r + 1;
          e->found[1] = 1;
          return;
        }
      return;
    case 2:
      if (w <= 1) {
        e->found[2] = 1;
        return;
      }
      for (int c = 0; c < w / 2; c++)
        if (column_has_content<M>(frame, c)) {
          e->left = c;
          e->found[2] = 1;
          return;
        }
      return;
    default:
      for (int c = w - 1; c >= w / 2; c--)
        if (column_has_content<M>(frame, c)) {
          e->right = c + 1;
          e->found[3] = 1;
          return;
        }
      return;
  }
}

}  // namespace

ContentFitUnit::ContentFitUnit(ContentFitEngine* engine) : LoadClient(engine), engine(engine) {}

void ContentFitUnit::process_package(LoadPackage* package) {
  VFrame* frame = engine->client->get_input(0);
  // Without an input no side is marked as found, and process_buffer then leaves the frame as read.
  if (!frame) return;
  const int side = static_cast<ContentFitPackage*>(package)->side;
  // Turns the colour model, known at run time, into a type, so that the pixel loops are compiled
  // for each model. The lambda's argument is used for its type alone.
  cmodel_dispatch<kSearched>(frame->get_color_model(),
                             [&](auto model) { search_side<decltype(model)>(engine, frame, side); });
}

ContentFitEngine::ContentFitEngine(ContentFitMain* client, int clients)
    : LoadServer(clients, 4), client(client) {}

// The package index becomes the side number, which is why there are four packages whatever the
// number of clients. The engine is kept from frame to frame, so the box and flags have to go back
// to 0, or a black frame would inherit the box of an earlier one.
void ContentFitEngine::init_packages() {
  for (int i = 0; i < get_total_packages(); i++)
    static_cast<ContentFitPackage*>(get_package(i))->side = i;
  top = bottom = left = right = 0;
  for (int& f : found) f = 0;
}

LoadClient* ContentFitEngine::new_client() { return new ContentFitUnit(this); }

LoadPackage* ContentFitEngine::new_package() { return new ContentFitPackage; }

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new ContentFitMain(server);
}

ContentFitMain::ContentFitMain(PluginServer* server) : PluginVClient(server) {}

// Both objects are made on first use in process_buffer and may still be null here, which delete
// accepts.
ContentFitMain::~ContentFitMain() {
  delete engine;
  delete overlayer;
}

int ContentFitMain::is_realtime() { return 1; }

const char* ContentFitMain::plugin_title() { return "Auto Scale"; }

PluginClientWindow* ContentFitMain::new_window() { return new ContentFitWindow(this); }

int ContentFitMain::load_configuration() { return load_interpolated_configuration(this, config); }

void ContentFitMain::update_gui() {
  if (!thread || !thread->window) return;
  // A result of 0 means that the config didn't change, so the widgets are left alone. Both early
  // returns come before the lock, so neither can leave the window locked.
  if (!load_configuration()) return;
  ContentFitWindow* window = static_cast<ContentFitWindow*>(thread->window);
  window->lock_window("ContentFitMain::update_gui");
  window->width->update((int64)config.width);
  window->height->update((int64)config.height);
  window->use_file->update(config.use_file, 1);
  window->use_scan->update(!config.use_file, 1);
  window->unlock_window();
}

void ContentFitMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("CONTENTFIT");
  // read_data looks these names up by the same spelling. A name changed on one side alone loses
  // its value without an error, because a missing attribute keeps the current one.
  output.tag.set_property("WIDTH", config.width);
  output.tag.set_property("HEIGHT", config.height);
  output.tag.set_property("USE_FILE", config.use_file);
  output.append_tag();
  output.tag.set_title("/CONTENTFIT");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void ContentFitMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("CONTENTFIT")) continue;
    // The current field serves as the default. The text box's limits of 2 and 10000 aren't applied
    // here, so process_buffer has to cope with sizes of 0 and below.
    config.width = input.tag.get_property("WIDTH", config.width);
    config.height = input.tag.get_property("HEIGHT", config.height);
    config.use_file = input.tag.get_property("USE_FILE", config.use_file);
  }
}

int ContentFitMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  KT_Hash* params = frame->get_params();
  if (config.use_file) {
    // Set before the read, so that the file reader that fills the frame
    // finds them.
    params->update("AUTOSCALE", 1);
    params->update("AUTOSCALE_W", config.width);
    params->update("AUTOSCALE_H", config.height);
    read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
    return 0;
  }
  // Written as 0 and not left out, so that no earlier 1 stays in the frame's parameters.
  params->update("AUTOSCALE", 0);
  // OpenGL is turned off for this read, as the search and the copy below go through the pixels in
  // memory.
  read_frame(frame, 0, start_position, frame_rate, 0);
  if (!engine) engine = new ContentFitEngine(this, get_project_smp() + 1);
  engine->process_packages();
  // A side that found nothing (a black or transparent half, a frame of a
  // model not searched) leaves the frame as read.
  for (int f : engine->found)
    if (!f) return 0;
  const int left = engine->left, right = engine->right;
  const int top = engine->top, bottom = engine->bottom;
  const int cw = right - left, ch = bottom - top;
  // Keeps the divisions by cw and ch below from a zero divisor.
  if (cw <= 0 || ch <= 0) return 0;
  // Content that reaches all four edges is left as read, even when the target size differs from
  // the frame's.
  if (left <= 0 && top <= 0 && bottom >= frame->get_h() && right >= frame->get_w()) return 0;

  // The frame is both source and target, so its pixels are copied aside before clear_frame wipes
  // them.
  VFrame* scratch = new_temp(frame->get_w(), frame->get_h(), frame->get_color_model());
  scratch->copy_from(frame);
  if (!overlayer) overlayer = new OverlayFrame(get_project_smp() + 1);

  const float sx = (float)config.width / cw, sy = (float)config.height / ch;
  const float cx = frame->get_w() * 0.5f, cy = frame->get_h() * 0.5f;
  RectanglePair r;
  r.in_x1 = (float)left, r.in_y1 = (float)top, r.in_x2 = (float)right, r.in_y2 = (float)bottom;
  // The smaller ratio limits, so that the content fits in both directions. A 200 × 50 strip in a
  // 200 × 100 frame with a target of 100 × 50 gives sx = 0.5 and sy = 1: x runs from 50 to 150,
  // and the height of 25 from 37.5 to 62.5.
  if (sy > sx) {
    // The half is a whole number, so a width of 101 from a keyframe reaches 50 pixels each way and
    // draws 100.
    r.out_x1 = cx - (float)(config.width / 2);
    r.out_x2 = cx + (float)(config.width / 2);
    const float half = ch * sx * 0.5f;
    r.out_y1 = cy - half;
    r.out_y2 = cy + half;
  } else {
    // Equal ratios come here too, and the content then fills the target box both ways.
    r.out_y1 = cy - (float)(config.height / 2);
    r.out_y2 = cy + (float)(config.height / 2);
    const float half = cw * sy * 0.5f;
    r.out_x1 = cx - half;
    r.out_x2 = cx + half;
  }
  frame->clear_frame();
  // A box of no size (a size of 0 or below from a keyframe) draws nothing.
  rectangle_draw(this, overlayer, frame, scratch, r);
  return 0;
}

// -- window -------------------------------------------------------------------

ContentFitSizeText::ContentFitSizeText(ContentFitMain* client, ContentFitWindow* window, int x,
                                       int y, int w, int* value)
    : KT_TextBox(x, y, w, 1, (int64)*value, 1, 2), client(client), window(window), value(value) {}

int ContentFitSizeText::handle_event() {
  long v = strtol(get_text(), nullptr, 10);
  // Rounding comes before the lower limit: 1 becomes 0 and then 2. Text that isn't a number parses
  // as 0 and ends as 2 as well. The upper limit is even, so the stored value always is. The text
  // in the box isn't rewritten.
  v = v / 2 * 2;  // even, toward zero
  if (v <= 0) v = 2;
  if (v > 10000) v = 10000;
  *value = (int)v;
  client->send_configure_change();
  return 1;
}

ContentFitFile::ContentFitFile(ContentFitMain* client, ContentFitWindow* window, int x, int y)
    : KT_Radial(x, y, client->config.use_file == 1, _("Override camera")),
      client(client),
      window(window) {}

// The two radials exclude each other through their handlers: each turns itself on and the other
// off.
int ContentFitFile::handle_event() {
  client->config.use_file = 1;
  update(1);
  window->use_scan->update(0);
  client->send_configure_change();
  return 1;
}

ContentFitScan::ContentFitScan(ContentFitMain* client, ContentFitWindow* window, int x, int y)
    : KT_Radial(x, y, client->config.use_file == 0, _("Use alpha/black level")),
      client(client),
      window(window) {}

int ContentFitScan::handle_event() {
  client->config.use_file = 0;
  // Set without a condition, so a click on the radial that is already on can't leave both off.
  update(1);
  window->use_file->update(0);
  client->send_configure_change();
  return 1;
}

ContentFitSwapExtents::ContentFitSwapExtents(ContentFitMain* client, ContentFitWindow* window,
                                             int x, int y)
    : KT_Button(x, y, client->get_theme()->get_image_set("swap_extents", 1)),
      client(client),
      window(window) {
  set_tooltip(_("Swap dimensions"));
}

int ContentFitSwapExtents::handle_event() {
  // Both sizes are taken before either is written, or one would overwrite the other. One configure
  // change then covers the pair.
  const int w = client->config.width, h = client->config.height;
  window->width->update((int64)h);
  window->height->update((int64)w);
  client->config.width = h;
  client->config.height = w;
  client->send_configure_change();
  return 1;
}

ContentFitWindow::ContentFitWindow(ContentFitMain* client)
    : PluginClientWindow(client, kt_xs(250), kt_ys(140), kt_xs(250), kt_ys(140), 0),
      client(client) {}

int ContentFitWindow::create_objects() {
  const int X = kt_xs(10), Y = kt_ys(10);
  const int B = client->get_theme()->widget_border;
  KT_Title* title = add_subwindow(new KT_Title(X, Y, _("Output size:"), 2, -1, 0, 0));
  // Both boxes start to the right of the "Height:" label's width, so they line up in one column.
  const int tx = X + KT_Title::calculate_w(this, _("Height:"), 2) + B;
  const int y1 = Y + title->get_h() + B;
  add_subwindow(new KT_Title(X, y1, _("Width:"), 2, -1, 0, 0));
  add_subwindow(width = new ContentFitSizeText(client, this, tx, y1, kt_xs(100), &client->config.width));
  const int y2 = y1 + width->get_h() + B;
  KT_Title* height_title = add_subwindow(new KT_Title(X, y2, _("Height:"), 2, -1, 0, 0));
  add_subwindow(height =
                    new ContentFitSizeText(client, this, tx, y2, kt_xs(100), &client->config.height));
  const int px = X + height_title->get_w() + height->get_w() + B;
  // The pull-down is handed both boxes, so they have to be created before it.
  add_subwindow(pulldown = new FrameSizePulldown(client->get_theme(), width, height, px, y2));
  add_subwindow(swap = new ContentFitSwapExtents(client, this, px + pulldown->get_w(), y2));
  const int y3 = y2 + pulldown->get_h() + B;
  add_subwindow(use_file = new ContentFitFile(client, this, X, y3));
  const int y4 = y3 + use_file->get_h() + B;
  add_subwindow(use_scan = new ContentFitScan(client, this, X, y4));
  // Shown last, when the widgets that the handlers and update_gui reach through the window's
  // members all exist.
  show_window(1);
  flush();
  return 0;
}
