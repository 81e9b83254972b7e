/*
 * Adjusts the colours of a selected part of each frame, with the selection cleaned up by growing,
 * shrinking and feathering. One field table drives copying, comparing, blending and saving the
 * settings, while the mark is handled apart and stored in the first keyframe. For a frame,
 * process_buffer loads the settings, updates the lookup tables, reads the picture, runs the engine
 * on it and then leaves a locked copy of the histograms for the window. The selection fill runs
 * either in one thread or inside the engine's packages, which must then all pass the same phases
 * in the same order.
 */
#include "colorsieve.h"
#include "colorsievevector.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "pluginserver.h"
#include "vframe.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using C = ColorsieveConfig;
// Numbers are blended between two keyframes; switches and choices hold the earlier keyframe's
// value, since halfway between two choices means nothing.
constexpr KeyframeMix lin = KeyframeMix::linear;
constexpr KeyframeMix prev = KeyframeMix::earlier;

// The 49 keyframed fields in the order of the "COLORSIEVE" attributes.
const KeyframeFields<C>& fields() {
  // Built once, on the first call. Copying, comparing, interpolating, reading and writing all go
  // through this table, so a setting left out of it would be lost in each of them.
  static const KeyframeFields<C> table(
      KeyframeCompare::exact,
      {
          {"ACTIVE", &C::active, prev},
          {"OP", &C::op, prev},
          {"INVERT_SELECTION", &C::invert_selection, prev},
          {"USE_MASK", &C::use_mask, prev},
          {"CAPTURE_MASK", &C::capture_mask, prev},
          {"HUE_ACTIVE", &C::hue_active, prev},
          {"HUE_LO", &C::hue_lo, lin},
          {"HUE_HI", &C::hue_hi, lin},
          {"HUE_OVERLAP", &C::hue_overlap, lin},
          {"SATURATION_ACTIVE", &C::saturation_active, prev},
          {"SATURATION_LO", &C::saturation_lo, lin},
          {"SATURATION_HI", &C::saturation_hi, lin},
          {"SATURATION_OVERLAP", &C::saturation_overlap, lin},
          {"VALUE_ACTIVE", &C::value_active, prev},
          {"VALUE_LO", &C::value_lo, lin},
          {"VALUE_HI", &C::value_hi, lin},
          {"VALUE_OVERLAP", &C::value_overlap, lin},
          {"FILL_ACTIVE", &C::fill_active, prev},
          {"FILL_ERODE", &C::fill_erode, prev},
          {"FILL_LO", &C::fill_lo, lin},
          {"FILL_MID", &C::fill_mid, lin},
          {"FILL_HI", &C::fill_hi, lin},
          {"FILL_FEATHER", &C::fill_feather, lin},
          {"HUE_ADJUST_ACTIVE", &C::hue_adjust_active, prev},
          {"HUE_ADJUST", &C::hue_adjust, lin},
          {"SATURATION_ADJUST_ACTIVE", &C::saturation_adjust_active, prev},
          {"SATURATION_ADJUST_GAMMA", &C::saturation_adjust_gamma, lin},
          {"SATURATION_ADJUST_LO", &C::saturation_adjust_lo, lin},
          {"SATURATION_ADJUST_HI", &C::saturation_adjust_hi, lin},
          {"VALUE_ADJUST_ACTIVE", &C::value_adjust_active, prev},
          {"VALUE_ADJUST_GAMMA", &C::value_adjust_gamma, lin},
          {"VALUE_ADJUST_LO", &C::value_adjust_lo, lin},
          {"VALUE_ADJUST_HI", &C::value_adjust_hi, lin},
          {"RED_ADJUST_ACTIVE", &C::red_adjust_active, prev},
          {"RED_ADJUST_GAMMA", &C::red_adjust_gamma, lin},
          {"RED_ADJUST_LO", &C::red_adjust_lo, lin},
          {"RED_ADJUST_HI", &C::red_adjust_hi, lin},
          {"GREEN_ADJUST_ACTIVE", &C::green_adjust_active, prev},
          {"GREEN_ADJUST_GAMMA", &C::green_adjust_gamma, lin},
          {"GREEN_ADJUST_LO", &C::green_adjust_lo, lin},
          {"GREEN_ADJUST_HI", &C::green_adjust_hi, lin},
          {"BLUE_ADJUST_ACTIVE", &C::blue_adjust_active, prev},
          {"BLUE_ADJUST_GAMMA", &C::blue_adjust_gamma, lin},
          {"BLUE_ADJUST_LO", &C::blue_adjust_lo, lin},
          {"BLUE_ADJUST_HI", &C::blue_adjust_hi, lin},
          {"OPACITY_ADJUST_ACTIVE", &C::opacity_adjust_active, prev},
          {"OPACITY_ADJUST", &C::opacity_adjust, lin},
          {"ALPHA_ADJUST_ACTIVE", &C::alpha_adjust_active, prev},
          {"ALPHA_ADJUST", &C::alpha_adjust, lin},
      });
  return table;
}

// The closing tags are spelled out where they are written and skipped, so a change to either name
// has to be made there as well.
const char* const kTag = "COLORSIEVE";
const char* const kMarkTag = "COLORSIEVE_NONAUTO";

}  // namespace

// -- configuration ----------------------------------------------------------------

ColorsieveConfig::ColorsieveConfig() = default;

// The mark is not in the field table and has to be copied by hand.
void ColorsieveConfig::copy_from(ColorsieveConfig& that) {
  fields().copy(*this, that);
  mark = that.mark;
}

// The mark is not compared: two configurations that differ in nothing else are equivalent.
int ColorsieveConfig::equivalent(ColorsieveConfig& that) { return fields().equivalent(*this, that); }

void ColorsieveConfig::interpolate(ColorsieveConfig& prev, ColorsieveConfig& next, int64 prev_position,
                                   int64 next_position, int64 current_position) {
  // The mark does not vary over time, so it leaves with the value it came in with, whatever prev
  // and next hold.
  const int keep_mark = mark;
  fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
  mark = keep_mark;
}

// -- histograms -------------------------------------------------------------------------

void ColorsieveHistograms::clear() { memset(this, 0, sizeof(*this)); }

// Adds another set of histograms to this one, element by element, so sets gathered separately can
// be summed in turn.
void ColorsieveHistograms::add(const ColorsieveHistograms& that) {
  selection_total += that.selection_total;
  hue_weight_total += that.hue_weight_total;
  float* const mine[6] = {red_histogram, green_histogram, blue_histogram,
                          hue_histogram, saturation_histogram, value_histogram};
  const float* const theirs[6] = {that.red_histogram, that.green_histogram, that.blue_histogram,
                                  that.hue_histogram, that.saturation_histogram, that.value_histogram};
  // The upper bound is included: 1537 entries in each of these six, and 769 in each of the nine
  // sums below. The arrays must be at least that long.
  for (int h = 0; h < 6; h++)
    for (int i = 0; i <= 1536; i++) mine[h][i] += theirs[h][i];
  float* const sums[9] = {hue_red, hue_green, hue_blue, saturation_red, saturation_green,
                          saturation_blue, value_red, value_green, value_blue};
  const float* const their_sums[9] = {that.hue_red, that.hue_green, that.hue_blue,
                                      that.saturation_red, that.saturation_green,
                                      that.saturation_blue, that.value_red, that.value_green,
                                      that.value_blue};
  for (int h = 0; h < 9; h++)
    for (int i = 0; i <= 768; i++) sums[h][i] += their_sums[h][i];
}

// -- client ----------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new ColorsieveMain(server); }

ColorsieveMain::ColorsieveMain(PluginServer* server) : PluginVClient(server) {
  // Low ends no configuration holds make the first update_lookups build
  // every table and pattern.
  for (ColorsieveConfig* c : {&lookup_config, &adjust_config}) {
    c->hue_lo = c->saturation_lo = c->value_lo = c->fill_lo = -999999.0f;
    c->saturation_adjust_lo = c->value_adjust_lo = c->red_adjust_lo = c->green_adjust_lo =
        c->blue_adjust_lo = -999999.0f;
  }
  memset(hue_select_table, 0, sizeof(hue_select_table));
  memset(saturation_select_table, 0, sizeof(saturation_select_table));
  memset(value_select_table, 0, sizeof(value_select_table));
  memset(saturation_adjust_table, 0, sizeof(saturation_adjust_table));
  memset(value_adjust_table, 0, sizeof(value_adjust_table));
  memset(red_adjust_table, 0, sizeof(red_adjust_table));
  memset(green_adjust_table, 0, sizeof(green_adjust_table));
  memset(blue_adjust_table, 0, sizeof(blue_adjust_table));
  memset(fill_pattern, 0, sizeof(fill_pattern));
  histograms.clear();
  shown.clear();
}

// The engine is created by the first process_buffer, so a client that never rendered deletes a
// null pointer, which does nothing.
ColorsieveMain::~ColorsieveMain() { delete engine; }

int ColorsieveMain::is_realtime() { return 1; }

const char* ColorsieveMain::plugin_title() { return "Color Sieve"; }

PluginClientWindow* ColorsieveMain::new_window() { return new ColorsieveWindow(this); }

// Returns null while no window is open, so callers have to test the result.
ColorsieveWindow* ColorsieveMain::get_window() {
  return thread && thread->window ? static_cast<ColorsieveWindow*>(thread->window) : nullptr;
}

// Without a previous keyframe the configuration stays as it is; two
// keyframes at one position give the earlier one's values.
int ColorsieveMain::load_configuration() { return load_interpolated_configuration(this, config); }

void ColorsieveMain::update_gui() {
  ColorsieveWindow* window = get_window();
  if (!window) return;
  window->lock_window("ColorsieveMain::update_gui");
  // Changes still waiting in the window are flushed before the load, because load_configuration
  // replaces config with what the keyframes hold.
  window->flush_config_change();
  if (load_configuration()) window->update();
  window->unlock_window();
}

// data is the client that rendered the frame, as process_buffer sends itself. It need not be this
// object, so histograms and colour model come from it, while the window and last_color_model are
// this object's own.
void ColorsieveMain::render_gui(void* data) {
  ColorsieveWindow* window = get_window();
  if (!window || !data) return;
  ColorsieveMain* rendering = static_cast<ColorsieveMain*>(data);
  window->lock_window("ColorsieveMain::render_gui");
  window->update_histograms(rendering);
  int model;
  {
    // Held just long enough to copy one number. The window is updated after the lock is released,
    // so redrawing does not hold up a render that wants to store its next result.
    std::lock_guard<std::mutex> guard(rendering->shown_lock);
    model = rendering->shown_model;
  }
  // A negative model is skipped, and an unchanged one does not cause another full update of the
  // window.
  if (model >= 0 && model != last_color_model) {
    last_color_model = model;
    window->update();
  }
  window->unlock_window();
}

int ColorsieveMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  frame_count++;
  // The result can be ignored, because update_lookups compares against the settings its tables
  // were last built from.
  load_configuration();
  this->frame = frame;
  update_lookups(1);
  read_frame(frame, 0, start_position, frame_rate, 0);
  // Made once and kept for later frames. The two counts are equal, since the packages wait for one
  // another during the fill and one without a thread would hold up the rest.
  if (!engine) engine = new ColorsieveEngine(this, get_project_smp() + 1, get_project_smp() + 1);
  engine->process_packages(frame);
  {
    // The window reads this copy while the next frame may already be changing histograms. The lock
    // ends before send_render_gui, whose receiver takes the same lock. The plain memcpy requires
    // the histogram type to stay a flat block without pointers.
    std::lock_guard<std::mutex> guard(shown_lock);
    memcpy(&shown, &histograms, sizeof(shown));
    shown_w = frame->get_w();
    shown_h = frame->get_h();
    shown_model = frame->get_color_model();
  }
  send_render_gui(this);
  return 0;
}

// -- keyframes ---------------------------------------------------------------------------------

void ColorsieveMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title(kTag);
  fields().write(output.tag, config);
  output.append_tag();
  output.append_newline();
  output.tag.set_title("/COLORSIEVE");
  output.append_tag();
  output.append_newline();
  // Only the keyframe at position 0 carries the mark; load_nonauto looks for it in the first
  // keyframe.
  if (keyframe->position == 0) output_nonauto(&output);
  output.terminate_string();
}

void ColorsieveMain::output_nonauto(FileXML* xml) {
  xml->tag.set_title(kMarkTag);
  xml->tag.set_property("MARK", config.mark);
  xml->append_tag();
  xml->tag.set_title("/COLORSIEVE_NONAUTO");
  xml->append_tag();
  xml->append_newline();
  // Ends the text, so this tag has to be the last thing written to the buffer.
  xml->terminate_string();
}

namespace {
// The server's keyframe lock: the window's thread rewrites the first
// keyframe (save_nonauto) while the render thread may be reading it.
std::unique_lock<std::recursive_mutex> keyframe_guard(PluginServer* server) {
  // Without a server the returned guard holds no lock. The mutex is recursive because read_data
  // keeps it while load_nonauto takes it again.
  return server ? std::unique_lock<std::recursive_mutex>(server->keyframe_lock)
                : std::unique_lock<std::recursive_mutex>();
}
}  // namespace

void ColorsieveMain::read_data(KeyFrame* keyframe) {
  auto guard = keyframe_guard(server);
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag())
    if (input.tag.title_is(kTag)) fields().read(input.tag, config);
  // The mark comes from the first keyframe, whichever keyframe was passed in.
  load_nonauto();
}

void ColorsieveMain::load_nonauto() {
  auto guard = keyframe_guard(server);
  KeyFrame* first = get_prev_keyframe(0, 1);
  if (!first) return;
  FileXML input(1);
  input.set_shared_input(first->xbuf);
  // The current mark is passed as the default, so a tag without the attribute leaves it unchanged.
  while (!input.read_tag())
    if (input.tag.title_is(kMarkTag)) config.mark = input.tag.get_property("MARK", config.mark);
}

void ColorsieveMain::save_nonauto() {
  auto guard = keyframe_guard(server);
  KeyFrame* first = get_prev_keyframe(0, 1);
  if (!first) return;
  // A copy is needed because the output below is written into the same buffer that this text comes
  // from.
  const std::string text = first->get_data();
  FileXML input(1);
  input.set_shared_input(text.c_str(), (long)text.size());
  FileXML output(1);
  output.set_shared_output(first->xbuf);
  while (!input.read_tag()) {
    // The old mark tags are dropped here and a new pair is added at the end, so repeated saves do
    // not pile them up. Other tags pass through with their attributes.
    if (input.tag.title_is(kMarkTag) || input.tag.title_is("/COLORSIEVE_NONAUTO")) continue;
    output.tag = input.tag;
    output.append_tag();
    output.append_newline();
  }
  output_nonauto(&output);
}

// -- selection fill ----------------------------------------------------------------------------

void select_grow_h(float* src, float* dst, int width) {
  // A single pixel has no neighbour, so dst stays as it is.
  if (width < 2) return;
  // Each step reads a neighbour this sweep has not changed yet, so a call grows the selection by
  // one pixel to each side and no further: 0 0 1 0 0 becomes 0 1 1 0 0 here and 0 1 1 1 0 after
  // the sweep back. src is changed as well, so the next call grows on from there, and dst collects
  // the larger values.
  for (int x = 0; x < width - 1; x++) {
    if (src[x + 1] > src[x]) src[x] = src[x + 1];
    if (src[x] > dst[x]) dst[x] = src[x];
  }
  for (int x = width - 1; x > 0; x--) {
    if (src[x - 1] > src[x]) src[x] = src[x - 1];
    if (src[x] > dst[x]) dst[x] = src[x];
  }
}

void select_shrink_h(float* src, float* dst, int width) {
  if (width < 2) return;
  // The mirror of growing: 1 1 0 1 1 becomes 1 0 0 0 1, and dst collects the smaller values. The
  // frame's edge does not count as unselected, so a row of ones stays whole.
  for (int x = 0; x < width - 1; x++) {
    if (src[x + 1] < src[x]) src[x] = src[x + 1];
    if (src[x] < dst[x]) dst[x] = src[x];
  }
  for (int x = width - 1; x > 0; x--) {
    if (src[x - 1] < src[x]) src[x] = src[x - 1];
    if (src[x] < dst[x]) dst[x] = src[x];
  }
}

int colorsieve_feather_passes(float feather) {
  // The fraction is cut off after limiting: 2.7 gives two passes, and anything below 1 gives none.
  return (int)keyframe_setting(feather, 0.0f, (float)COLORSIEVE_FEATHER_MAX, 0.0f);
}

namespace {

// The three vertical operations: a row takes its maximum, minimum or mean
// with a neighbouring row, element by element.  The threaded and the plain
// sweeps share these so that both do the same arithmetic.
enum class RowOp { grow, shrink, mean };

// Changes row in place and only reads other.
inline void row_with(RowOp op, float* row, const float* other, int width, bool wide) {
#ifdef NRV_HAVE_AVX512_PATHS
  // The operation is passed as a number, so the order of the RowOp values is part of the agreement
  // with the vector code.
  if (wide) return colorsievevector::row_with16((int)op, row, other, width);
#endif
  switch (op) {
    case RowOp::grow:
      for (int x = 0; x < width; x++)
        if (other[x] > row[x]) row[x] = other[x];
      break;
    case RowOp::shrink:
      for (int x = 0; x < width; x++)
        if (other[x] < row[x]) row[x] = other[x];
      break;
    case RowOp::mean:
      for (int x = 0; x < width; x++) row[x] = (row[x] + other[x]) * 0.5f;
      break;
  }
}

// One horizontal feather pass over a row: a forward and a backward sweep.
inline void feather_row(float* p, int width, bool wide) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (wide) return colorsievevector::feather_row16(p, width);
#endif
  // As in growing, each sweep reads neighbours it has not changed yet. 0 0 1 0 0 becomes 0 0.5 0.5
  // 0 0 and then 0 0.25 0.5 0.25 0, so one pass weights a pixel and its neighbours 1:2:1. The end
  // pixels are averaged in one sweep only.
  for (int x = 0; x < width - 1; x++) p[x] = (p[x] + p[x + 1]) * 0.5f;
  for (int x = width - 1; x > 0; x--) p[x] = (p[x] + p[x - 1]) * 0.5f;
}

// The row number is widened before multiplying, so that a large plane does not overflow int.
inline float* row_of(float* plane, int width, int y) { return plane + (size_t)y * width; }

// An up sweep (each row with the one below, from the top) and a down sweep
// (each row with the one above, from the bottom) over the whole plane.
void vertical_plain(RowOp op, float* plane, int width, int height, bool wide) {
  // The direction matters: row y must read row y + 1 before that row changes. Run the other way,
  // one sweep would carry a value across the whole plane.
  for (int y = 0; y + 1 < height; y++)
    row_with(op, row_of(plane, width, y), row_of(plane, width, y + 1), width, wide);
  for (int y = height - 1; y > 0; y--)
    row_with(op, row_of(plane, width, y), row_of(plane, width, y - 1), width, wide);
}

// The bands of the threaded passes.  A band's down sweep reads the last row
// of the band above it while that band's own sweeps are still to change
// it, and its first odd row needs a saved copy of the row before it; both
// hold only when every half of a band holds at least two rows (the lowest
// band aside).  So a frame gets at most one band per four rows, a frame of
// fewer than eight rows one band, and the packages without a band pass the
// barriers without work.  Each sweep then touches every row exactly once and
// reads what the plain sweep would read.
struct FillBand {
  FillBand(int height, int packages, int t) {
    // A frame of 80 rows and 4 packages give 4 bands, and band 1 has lo 20, mid 30 and hi 40. With
    // 6 rows, 6 / 4 leaves one band.
    const int bands = std::max(1, std::min(packages, height / 4));
    used = t >= 0 && t < bands;
    if (!used) return;
    lo = row_band(height, 2 * t, 2 * bands).row1;
    mid = row_band(height, 2 * t, 2 * bands).row2;
    hi = row_band(height, 2 * t + 1, 2 * bands).row2;
  }
  bool used = false;
  int lo = 0, mid = 0, hi = 0;
};

// Runs f(band) on the band of the task this package takes in a phase of
// one task per package, then ends the phase.
template <class F>
void band_phase(ColorsieveEngine* engine, int height, const char* name, F&& f) {
  const int packages = engine->get_total_packages();
  engine->set_task(packages, name);
  const int t = engine->next_task();
  const FillBand band(height, packages, t);
  if (band.used) f(band, t);
  // A package that took a task but has no band still waits here, because the others count on it at
  // the barrier.
  if (t >= 0) engine->wait_task();
}

// The rows of band's even and odd halves, with a barrier between.
template <class F>
void rows_phases(ColorsieveEngine* engine, int height, F&& per_row) {
  // Starts as an unused band with all bounds at 0, so a package that gets no band runs the second
  // loop zero times.
  FillBand kept(0, 1, -1);
  band_phase(engine, height, "H_even", [&](const FillBand& band, int) {
    // The second phase hands out no tasks, so the package has to remember which band it took in
    // the first.
    kept = band;
    for (int y = band.lo; y < band.mid; y++) per_row(y);
  });
  engine->set_task(0, "H_odd");
  for (int y = kept.mid; y < kept.hi; y++) per_row(y);
  engine->wait_task();
}

// One vertical pass (an up and a down sweep) shared out by bands; each
// package saves the first row of its odd half, which it and its even half
// read after the odd half has changed it.
void vertical_threaded(RowOp op, float* plane, int width, int height, ColorsieveEngine* engine, bool wide) {
  FillBand kept(0, 1, -1);
  float* saved = nullptr;
  band_phase(engine, height, "up_odd", [&](const FillBand& b, int t) {
    kept = b;
    // The buffer goes by task number, so no two packages write to the same one.
    saved = engine->fill_row(t);
    memcpy(saved, row_of(plane, width, b.mid), sizeof(float) * width);
    for (int y = b.mid; y + 2 <= b.hi; y++)
      row_with(op, row_of(plane, width, y), row_of(plane, width, y + 1), width, wide);
    // The row below belongs to the next band's even half, which nobody changes in this phase. The
    // lowest band has no row below, and its last row stays as it is.
    if (b.hi > b.mid && b.hi < height)
      row_with(op, row_of(plane, width, b.hi - 1), row_of(plane, width, b.hi), width, wide);
  });
  const FillBand b = kept;
  engine->set_task(0, "up_even");
  if (b.used) {
    for (int y = b.lo; y + 2 <= b.mid; y++)
      row_with(op, row_of(plane, width, y), row_of(plane, width, y + 1), width, wide);
    // Row mid was changed in the previous phase, so its earlier content is read from the saved
    // copy.
    if (b.mid > b.lo) row_with(op, row_of(plane, width, b.mid - 1), saved, width, wide);
  }
  engine->wait_task();
  // Now the row as the up sweep left it is needed. It must be saved before the next phase, which
  // changes row mid.
  if (b.used) memcpy(saved, row_of(plane, width, b.mid), sizeof(float) * width);
  engine->set_task(0, "down_even");
  if (b.used) {
    // Starts at row mid, although that is in the odd half, because it has to read row mid - 1
    // before this loop changes it.
    for (int y = b.mid; y > b.lo; y--)
      row_with(op, row_of(plane, width, y), row_of(plane, width, y - 1), width, wide);
    // The row above is the last one of the previous band's odd half, which is not touched until
    // down_odd.
    if (b.lo > 0) row_with(op, row_of(plane, width, b.lo), row_of(plane, width, b.lo - 1), width, wide);
  }
  engine->wait_task();
  engine->set_task(0, "down_odd");
  if (b.used) {
    for (int y = b.hi - 1; y >= b.mid + 2; y--)
      row_with(op, row_of(plane, width, y), row_of(plane, width, y - 1), width, wide);
    // Row mid has been through its down sweep already, so the row after it reads the saved copy.
    if (b.mid + 1 < b.hi) row_with(op, row_of(plane, width, b.mid + 1), saved, width, wide);
  }
  engine->wait_task();
}

void vertical(RowOp op, float* plane, int width, int height, ColorsieveEngine* engine, bool wide) {
  if (engine) vertical_threaded(op, plane, width, height, engine, wide);
  else vertical_plain(op, plane, width, height, wide);
}

// The horizontal grow or shrink step of a row.
void sweep_h(bool grow, float* src, float* dst, int width, bool wide) {
#ifdef NRV_HAVE_AVX512_PATHS
  // Rows narrower than two pixels go to the scalar functions, which return at once.
  if (wide && width >= 2) {
    if (grow) colorsievevector::sweep_h16<true>(src, dst, width);
    else colorsievevector::sweep_h16<false>(src, dst, width);
    return;
  }
#endif
  if (grow) select_grow_h(src, dst, width);
  else select_shrink_h(src, dst, width);
}

// Whether the fill takes its sixteen-value forms.
bool fill_wide(int use_vector) {
#ifdef NRV_HAVE_AVX512_PATHS
  return use_vector && yuv_vector512_usable();
#else
  (void)use_vector;
  return false;
#endif
}

// Calls per_row for every row: in this thread, or shared out by bands.
template <class F>
void each_row(ColorsieveEngine* engine, int height, F&& per_row) {
  // With an engine this passes through barriers, so all its packages have to make the call, not
  // just one of them.
  if (engine) {
    rows_phases(engine, height, per_row);
  } else {
    for (int y = 0; y < height; y++) per_row(y);
  }
}

}  // namespace

// Runs the steps of one pattern and returns the plane that holds the result: src untouched when
// the pattern is empty, otherwise dst. Callers must go on with the returned pointer, as the
// horizontal steps use src up as working space.
float* fill_one(float* src, float* dst, int width, int height, ColorsieveEngine* engine,
                const char* pattern, int length, int use_vector) {
  if (length <= 0) return src;
  const bool wide = fill_wide(use_vector);
  const size_t bytes = sizeof(float) * (size_t)width * (size_t)height;
  if (engine) {
    // A single task, so one package copies the plane for all of them.
    engine->set_task(1, "fill_memcpy");
    while (engine->next_task() >= 0) memcpy(dst, src, bytes);
  } else {
    memcpy(dst, src, bytes);
  }
  // Horizontal steps change src and merge it into dst, while vertical steps work on dst alone.
  // From a single pixel, HVH first gives a run of three, then a 3 x 3 block, and then adds one
  // pixel at each end of the middle row, because src has grown only sideways.
  for (int i = 0; i < length; i++) {
    switch (pattern[i]) {
      case 'H':
        each_row(engine, height, [&](int y) {
          sweep_h(true, row_of(src, width, y), row_of(dst, width, y), width, wide);
        });
        break;
      case 'h':
        each_row(engine, height, [&](int y) {
          sweep_h(false, row_of(src, width, y), row_of(dst, width, y), width, wide);
        });
        break;
      case 'V':
        vertical(RowOp::grow, dst, width, height, engine, wide);
        break;
      // Any other letter is taken as a vertical shrink.
      default:
        vertical(RowOp::shrink, dst, width, height, engine, wide);
        break;
    }
  }
  return dst;
}

float* ColorsieveMain::fill_selection(float* selection, float* scratch, int width, int height,
                                      ColorsieveEngine* engine) {
  if (width <= 0 || height <= 0) return selection;
  const bool wide = fill_wide(use_vector);
  float* result = selection;
  for (int k = 0; k < 3; k++) {
    // The stages swap the two planes. A stage with an empty pattern returns its input, so the
    // plane that ends up with the result depends on how many stages ran, and the caller has to use
    // the returned pointer.
    float* other = result == selection ? scratch : selection;
    result = fill_one(result, other, width, height, engine, fill_pattern[k], fill_pattern_length[k], use_vector);
  }
  const int passes = colorsieve_feather_passes(config.fill_feather);
  // Rows do not affect each other here, so a row gets all its horizontal passes at once. The
  // vertical passes below read neighbouring rows, so each has to finish over the whole plane
  // before the next.
  each_row(engine, height, [&](int y) {
    float* row = row_of(result, width, y);
    for (int n = 0; n < passes; n++) feather_row(row, width, wide);
  });
  for (int n = 0; n < passes; n++) vertical(RowOp::mean, result, width, height, engine, wide);
  return result;
}
