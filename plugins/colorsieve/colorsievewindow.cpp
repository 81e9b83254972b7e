/*
 * Builds a window of twelve rows (slider, readouts, check box, button) over the one config held by
 * the client, and keeps the two in step. An edit in a readout, box or button writes the config
 * and, where its row has a slider, goes on to that slider's update(), which reads the config back
 * into markers, readouts and title colour. Such updates end in an enter/commit pair; the pairs
 * nest through change_depth, and the outermost commit renders the sliders and starts timer 97,
 * whose tick sends the config. leave_config_change() closes a pair without sending, for window
 * setup and refresh. The sliders' colours come from the trough_color() methods, and histograms are
 * copied from the rendering client under its lock.
 */
#include "colorsievewindow.h"

#include "colormodels.h"
#include "colorsieve.h"
#include "edl.h"
#include "language.h"
#include "mwindow.h"
#include "pluginserver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Rounded to the nearest whole number, halves to even.
float rounded(float v) { return std::nearbyint(v); }
// A NaN passes through unchanged, since both comparisons are false. Callers therefore run
// finite_or() or an isnan test first.
float clampf(float v, float a, float b) { return v < a ? a : (v > b ? b : v); }

int text_color() { return KT_WindowBase::get_resources()->default_text_color; }

// The selected-hue position of the saturation, value and fill troughs.
float selected_hue(const ColorsieveConfig& c, float vdel) {
  // vdel, 0 to 1 down the trough, runs through the selected hues, or through the whole circle
  // while the hue row is off. hue_hi may exceed 360: with 350 to 370 and vdel 0.75 h is 365, which
  // the next line turns into 5.
  float h = c.hue_active ? c.hue_lo + (c.hue_hi - c.hue_lo) * vdel : 360.0f * vdel;
  if (h >= 360) h -= 360;
  return h;
}

// Largest minus smallest component for value v and saturation s (0 to 1). This inverts the
// saturation formula of colorsieve_pick_measure(), 0.88850176 being 1 / 1.1254902; v = 1 and s = 1
// give a chroma of 1.
float chroma(float v, float s) { return (fabsf(v) + 0.1254902f) * s * 0.88850176f; }

// A title that does not exist is skipped. Index 12 is the pre-erode title, which belongs to the
// fill row and has no row of its own.
void set_title(ColorsieveWindow* window, int index, int lit, ColorsieveSlider* slider) {
  KT_Title* t = window->titles[index];
  if (t) t->set_color(lit ? text_color() : slider->dim_color);
}

// The call names KT_TextBox::update so that the text alone changes; value_event() is not run and
// the config is not written back from a rounded readout.
void set_readout(ColorsieveWindow* window, int row, int k, float v) {
  if (CS_Tumble* r = window->readout(row, k)) r->KT_TextBox::update(v);
}

}  // namespace

// v is the largest component and v - c the smallest; the third moves linearly between them within
// each sector of 60 degrees. For h = 90, v = 1, c = 1: m = 1.5, sector 1, f = 0.5, giving red 0.5,
// green 1, blue 0.
void colorsieve_hue_ramp(float h, float v, float c, float& r, float& g, float& b) {
  const float m = h / 60.0f;
  // A hue from keyframe values far off (or no number) takes the first sector.
  const bool held = std::fabs(m) < 1e6f;
  // The comparison above is also false for a NaN, so the cast to int sees numbers it can hold;
  // converting others would be undefined.
  const int i = held ? (int)m : 0;
  const float f = held ? m - (float)i : 0.0f;
  switch (i) {
    case 1: r = v - f * c, g = v, b = v - c; break;
    case 2: r = v - c, g = v, b = v - c + f * c; break;
    case 3: r = v - c, g = v - f * c, b = v; break;
    case 4: r = v - c + f * c, g = v - c, b = v; break;
    case 5: r = v, g = v - c, b = v - f * c; break;
    // Sector 0, and any index outside 1 to 5. h = 360 arrives as index 6 with f = 0 and gives the
    // same red as h = 0.
    default: r = v, g = v - c + f * c, b = v - c; break;
  }
}

// -- CS_Tumble ------------------------------------------------------------------------------------

CS_Tumble::CS_Tumble(ColorsieveMain* client, ColorsieveWindow* window, float min_value,
                     float initial_value, float max_value, int precision, float increment, int w)
    : KT_TextBox(-1, -1, w, 1, initial_value, 1, MEDIUMFONT, precision), w(w),
      min_value(min_value), initial_value(initial_value), max_value(max_value),
      precision(precision), increment(increment), client(client), window(window) {
  set_precision(precision);
}

// Empty text counts as 0, and so does text with no leading number. strtod also accepts "nan" and
// "inf", which is why the value_event() methods pass the result through finite_or().
float CS_Tumble::get_value() {
  const char* text = get_text();
  if (!text || !*text) return 0;
  return (float)strtod(text, nullptr);
}

// Falls back to the value the config already holds, so text that is not a finite number leaves the
// setting as it was, apart from the range rules applied afterwards.
float CS_Tumble::finite_or(float v, float previous) { return std::isfinite(v) ? v : previous; }

// The value at focus is kept for two uses: deactivate() compares with it to see whether anything
// was typed, and the abandon key restores it.
int CS_Tumble::activate() {
  saved_value = get_value();
  active = 1;
  return KT_TextBox::activate();
}

// Typed text takes effect here, when the box loses focus and its value differs from the one at
// focus. The active flag makes a second deactivate() without an activate() between them do no more
// than the base class does.
int CS_Tumble::deactivate() {
  if (active) {
    const float v = get_value();
    if (v != saved_value || std::isnan(v) || std::isnan(saved_value)) value_event();
    active = 0;
    suppress = 0;
  }
  return KT_TextBox::deactivate();
}

int CS_Tumble::keypress_event() {
  // The old value is put back before the base class sees the key, so a later deactivate() compares
  // against the text as it was at focus.
  if (active && get_keypress() == KT_KEY_ABANDON) KT_TextBox::update(saved_value);
  // While the base class handles the key, handle_event() must not apply the text. Otherwise typing
  // 120 would set 1, then 12, then 120, and the range rules could move other fields on the way.
  suppress = 1;
  const int result = KT_TextBox::keypress_event();
  suppress = 0;
  return result;
}

int CS_Tumble::handle_event() {
  if (!suppress) value_event();
  return 1;
}

// Buttons 1 to 3 keep their normal text box use; 4 and 5, the wheel, step the value by increment.
int CS_Tumble::button_press_event() {
  if (!is_event_win()) return 0;
  const int button = get_buttonpress();
  if (button >= 1 && button <= 3) return KT_TextBox::button_press_event();
  if (button == 4) {
    // A step up is bounded by max_value and a step down by min_value. Other limits, such as the
    // lower end not passing the upper, are left to value_event(), which writes the config.
    KT_TextBox::update(std::min(max_value, get_value() + increment));
    value_event();
  } else if (button == 5) {
    KT_TextBox::update(std::max(min_value, get_value() - increment));
    value_event();
  }
  return 1;
}

// -- readout rules --------------------------------------------------------------------------------

int ColorsieveHSReadout0::value_event() {
  // Keeps hue_lo <= hue_hi with a span of at most 360, letting hue_hi run past 360 for a range
  // across red. From 20 to 40, typing 350 gives 350 to 400. From 350 to 370, typing 5 would leave
  // a span of 365, so hue_hi drops to 10 and the range is 5 to 10.
  ColorsieveConfig& c = client->config;
  const float lo = clampf(finite_or(get_value(), c.hue_lo), 0, 360);
  if (c.hue_hi - lo > 360) c.hue_hi -= 360;
  if (lo > c.hue_hi) c.hue_hi += 360;
  c.hue_lo = lo;
  window->hs_slider->update();
  return 1;
}

int ColorsieveHSReadout1::value_event() {
  ColorsieveConfig& c = client->config;
  float hi = clampf(finite_or(get_value(), c.hue_hi), 0, 360);
  // An upper end below the lower one means the range crosses 360: with hue_lo at 350, typing 10
  // stores 370.
  if (c.hue_lo > hi) hi += 360;
  c.hue_hi = hi;
  // Forgets the old marker, so the slider's update() does not apply its rule for staying at the 0
  // or 360 end. Without this, typing 360 while the marker stands at 0 would show 0 again.
  window->hs_slider->hival = -1;
  window->hs_slider->update();
  return 1;
}

int ColorsieveHSReadout2::value_event() {
  ColorsieveConfig& c = client->config;
  c.hue_overlap = clampf(finite_or(get_value(), c.hue_overlap), 0, 360);
  window->hs_slider->update();
  return 1;
}

int ColorsieveSSReadout0::value_event() {
  ColorsieveConfig& c = client->config;
  // The new lower end is held to 0 to 100 first and then stops at the upper end, which does not
  // move: with the upper at 60, typing 80 gives 60. The upper end and the value row work the same
  // way, each stopping at its partner.
  c.saturation_lo =
      std::min(c.saturation_hi, clampf(finite_or(get_value(), c.saturation_lo), 0, 100));
  window->ss_slider->update();
  return 1;
}

int ColorsieveSSReadout1::value_event() {
  ColorsieveConfig& c = client->config;
  c.saturation_hi =
      std::max(c.saturation_lo, clampf(finite_or(get_value(), c.saturation_hi), 0, 100));
  window->ss_slider->update();
  return 1;
}

int ColorsieveSSReadout2::value_event() {
  ColorsieveConfig& c = client->config;
  c.saturation_overlap = clampf(finite_or(get_value(), c.saturation_overlap), 0, 100);
  window->ss_slider->update();
  return 1;
}

int ColorsieveVSReadout0::value_event() {
  ColorsieveConfig& c = client->config;
  c.value_lo = std::min(c.value_hi, clampf(finite_or(get_value(), c.value_lo), 0, 100));
  window->vs_slider->update();
  return 1;
}

int ColorsieveVSReadout1::value_event() {
  ColorsieveConfig& c = client->config;
  c.value_hi = std::max(c.value_lo, clampf(finite_or(get_value(), c.value_hi), 0, 100));
  window->vs_slider->update();
  return 1;
}

int ColorsieveVSReadout2::value_event() {
  ColorsieveConfig& c = client->config;
  c.value_overlap = clampf(finite_or(get_value(), c.value_overlap), 0, 100);
  window->vs_slider->update();
  return 1;
}

int ColorsieveFSReadout0::value_event() {
  ColorsieveConfig& c = client->config;
  // Fill settings are whole numbers with fill_lo <= fill_mid <= fill_hi, fill_lo at most 0 and
  // fill_hi at least 0. An outer end stops at the middle: with fill_mid at -4, typing -2 stores
  // -4.
  c.fill_lo = std::min(c.fill_mid, clampf(rounded(finite_or(get_value(), c.fill_lo)), -15, 0));
  window->fs_slider->update();
  return 1;
}

int ColorsieveFSReadout1::value_event() {
  ColorsieveConfig& c = client->config;
  // Unlike the outer ends, the middle pushes its neighbours to keep the order. With -3, 0, 5 in
  // place, typing 8 gives -3, 8, 8, and typing -6 gives -6, -6, 5.
  const float m = clampf(rounded(finite_or(get_value(), c.fill_mid)), -15, 15);
  c.fill_lo = std::min(c.fill_lo, m);
  c.fill_hi = std::max(c.fill_hi, m);
  c.fill_mid = m;
  window->fs_slider->update();
  return 1;
}

int ColorsieveFSReadout2::value_event() {
  ColorsieveConfig& c = client->config;
  c.fill_hi = std::max(c.fill_mid, clampf(rounded(finite_or(get_value(), c.fill_hi)), 0, 15));
  window->fs_slider->update();
  return 1;
}

int ColorsieveFSReadout3::value_event() {
  ColorsieveConfig& c = client->config;
  c.fill_feather = clampf(rounded(finite_or(get_value(), c.fill_feather)), 0, 50);
  window->fs_slider->update();
  return 1;
}

int ColorsieveHAReadout::value_event() {
  ColorsieveConfig& c = client->config;
  c.hue_adjust = clampf(finite_or(get_value(), c.hue_adjust), -180, 180);
  window->ha_slider->update();
  return 1;
}

int ColorsieveOAReadout::value_event() {
  ColorsieveConfig& c = client->config;
  // Any finite number is stored as typed; the limits given to the constructor act on wheel steps.
  // The alpha readout does the same.
  c.opacity_adjust = finite_or(get_value(), c.opacity_adjust);
  window->oa_slider->update();
  return 1;
}

int ColorsieveAAReadout::value_event() {
  ColorsieveConfig& c = client->config;
  c.alpha_adjust = finite_or(get_value(), c.alpha_adjust);
  window->aa_slider->update();
  return 1;
}

namespace {
// The lower, gamma and upper fields of an adjustment row.
void adjust_fields(ColorsieveConfig& c, int row, float*& lo, float*& gamma, float*& hi,
                   int*& flag) {
  // The pointers lead into c itself, so callers read and write the config through them. Every row
  // not named here gets the value fields, so rows with a single setting must be handled before
  // calling this.
  switch (row) {
    case CS_ROW_RA:
      lo = &c.red_adjust_lo, gamma = &c.red_adjust_gamma, hi = &c.red_adjust_hi;
      flag = &c.red_adjust_active;
      break;
    case CS_ROW_GA:
      lo = &c.green_adjust_lo, gamma = &c.green_adjust_gamma, hi = &c.green_adjust_hi;
      flag = &c.green_adjust_active;
      break;
    case CS_ROW_BA:
      lo = &c.blue_adjust_lo, gamma = &c.blue_adjust_gamma, hi = &c.blue_adjust_hi;
      flag = &c.blue_adjust_active;
      break;
    case CS_ROW_SA:
      lo = &c.saturation_adjust_lo, gamma = &c.saturation_adjust_gamma;
      hi = &c.saturation_adjust_hi, flag = &c.saturation_adjust_active;
      break;
    default:
      lo = &c.value_adjust_lo, gamma = &c.value_adjust_gamma, hi = &c.value_adjust_hi;
      flag = &c.value_adjust_active;
      break;
  }
}

// Indexed by a readout's which: 0 the lower end, 1 the upper end, 2 gamma.
// ColorsieveChannelRow::update() fills its readouts in that same order, so the two must change
// together.
const float kAdjustBounds[3][5] = {
    // min, initial, max, decimals, step
    {-100, 0, 100, 0, 1},
    {0, 0, 200, 0, 1},
    {0.2f, 0, 5, 2, 0.01f},
};
}  // namespace

ColorsieveAdjustReadout::ColorsieveAdjustReadout(ColorsieveMain* client, ColorsieveWindow* window,
                                                 int row, int which, int w)
    : CS_Tumble(client, window, kAdjustBounds[which][0], kAdjustBounds[which][1],
                kAdjustBounds[which][2], (int)kAdjustBounds[which][3], kAdjustBounds[which][4], w),
      row(row), which(which) {}

// which selects the field, and the ends may not cross. With the upper end at 40, typing 60 as the
// lower stores 40; with it at 150, typing 120 stores 100, the lower end's own limit. Gamma has no
// partner and is held to 0.2 to 5.
int ColorsieveAdjustReadout::value_event() {
  float *lo, *gamma, *hi;
  int* flag;
  adjust_fields(client->config, row, lo, gamma, hi, flag);
  switch (which) {
    case 0: *lo = clampf(std::min(finite_or(get_value(), *lo), *hi), -100, 100); break;
    case 1: *hi = clampf(std::max(finite_or(get_value(), *hi), *lo), 0, 200); break;
    default: *gamma = clampf(finite_or(get_value(), *gamma), 0.2f, 5); break;
  }
  window->slider(row)->update();
  return 1;
}

// -- row sliders ----------------------------------------------------------------------------------

int ColorsieveHSSlider::handle_event() {
  ColorsieveConfig& c = client->config;
  c.hue_lo = rounded(loval);
  // The upper end is rebuilt from the middle marker, since hival is wrapped and cannot tell an
  // empty range from a full circle. A middle that wrapped below loval is 360 short, which doubles
  // to 720. Example: loval 350 and midval 10 give 20 - 700 + 720 = 40, so hue_hi becomes 390.
  c.hue_hi = rounded(2 * midval - 2 * loval + (loval > midval ? 720.0f : 0.0f)) + rounded(loval);
  c.hue_overlap = rounded(overval);
  return 1;
}

// The config's range may run past 360 while the markers live on a trough of 0 to 360, so the ends
// and the middle are wrapped separately. The config itself is not changed here.
void ColorsieveHSSlider::update() {
  ColorsieveConfig& c = client->config;
  // One step of 360 each way, with 360 itself kept as it is: 370 becomes 10, but a range ending at
  // 360 keeps its marker at the right edge.
  auto wrap = [](float v) { return v < 0 ? v + 360 : (v > 360 ? v - 360 : v); };
  float lo = wrap(c.hue_lo);
  float mid = wrap((c.hue_lo + c.hue_hi) * 0.5f);
  float hi = wrap(c.hue_hi);
  float shown = c.hue_hi > 360 ? c.hue_hi - 360 : c.hue_hi;
  // 0 and 360 are the same hue at opposite edges of the trough. The upper marker and its readout
  // stay at the edge where they already were instead of jumping across.
  if (hi == 360 && hival == 0) hi = shown = 0;
  else if (hi == 0 && hival == 360) hi = shown = 360;
  // The same for the middle, within a degree of the seam: a middle of 0.5 coming from 359.5 is put
  // at 360.
  if (mid < 1 && midval > 359) mid = 360;
  else if (mid > 359 && midval < 1) mid = 0;
  loval = lo, midval = mid, hival = hi, overval = c.hue_overlap;
  active = c.hue_active;
  set_readout(window, CS_ROW_HS, 0, c.hue_lo);
  set_readout(window, CS_ROW_HS, 1, shown);
  set_readout(window, CS_ROW_HS, 2, c.hue_overlap);
  // A range of the full 360 degrees excludes no hue, so the title stays dim even with the row
  // switched on.
  set_title(window, CS_ROW_HS, active && c.hue_hi - c.hue_lo != 360, this);
  // The fill row shows colours of the selected hues and its title depends on whether a selection
  // row is on, so it is refreshed too. Its own pair nests inside this one, which leaves a single
  // render and send for both.
  window->enter_config_change();
  if (window->fs_slider) window->fs_slider->update();
  window->commit_config_change();
}

void ColorsieveHSSlider::trough_color(float hdel, float, float& r, float& g, float& b, float& a) {
  float h = 360 * hdel;
  if (h >= 360) h -= 360;
  colorsieve_hue_ramp(h, 1, 1, r, g, b);
  // The hue is passed unwrapped, so the right edge asks about 360 and not 0, unlike the colour
  // above.
  a = client->hue_select_alpha(360 * hdel);
}

namespace {
// Shared by the saturation and value rows. Their config holds no middle, so it is derived from the
// ends each time. The title is lit when the row is on and the range is narrower than 0 to 100; the
// overlap does not count.
template <class S>
void bracket_update(S* s, ColorsieveMain* client, ColorsieveWindow* window, int row, float lo,
                    float hi, float over, int flag) {
  s->loval = lo, s->hival = hi, s->overval = over;
  s->midval = (lo + hi) * 0.5f;
  s->active = flag;
  set_readout(window, row, 0, lo);
  set_readout(window, row, 1, hi);
  set_readout(window, row, 2, over);
  set_title(window, row, flag && (lo != 0 || hi != 100), s);
  window->enter_config_change();
  if (window->fs_slider) window->fs_slider->update();
  window->commit_config_change();
  (void)client;
}
}  // namespace

int ColorsieveSSSlider::handle_event() {
  ColorsieveConfig& c = client->config;
  c.saturation_lo = rounded(loval), c.saturation_hi = rounded(hival);
  c.saturation_overlap = rounded(overval);
  return 1;
}

void ColorsieveSSSlider::update() {
  ColorsieveConfig& c = client->config;
  bracket_update(this, client, window, CS_ROW_SS, c.saturation_lo, c.saturation_hi,
                 c.saturation_overlap, c.saturation_active);
}

void ColorsieveSSSlider::trough_color(float hdel, float vdel, float& r, float& g, float& b,
                                      float& a) {
  const float h = selected_hue(client->config, vdel);
  // Saturation grows from left to right and the hue varies downwards. Value rises along with it
  // from 0.7 to 1, so the left edge is a grey of 0.7 and the right edge the pure hue. The chroma
  // in the next line is the formula of chroma() with hdel as saturation.
  const float v = (float)(0.7 + 0.3 * hdel);
  colorsieve_hue_ramp(h, v, (fabsf(v) + 0.1254902f) * hdel * 0.88850176f, r, g, b);
  a = client->sat_select_alpha(hdel);
}

int ColorsieveVSSlider::handle_event() {
  ColorsieveConfig& c = client->config;
  c.value_lo = rounded(loval), c.value_hi = rounded(hival), c.value_overlap = rounded(overval);
  return 1;
}

void ColorsieveVSSlider::update() {
  ColorsieveConfig& c = client->config;
  bracket_update(this, client, window, CS_ROW_VS, c.value_lo, c.value_hi, c.value_overlap,
                 c.value_active);
}

void ColorsieveVSSlider::trough_color(float hdel, float vdel, float& r, float& g, float& b,
                                      float& a) {
  const ColorsieveConfig& c = client->config;
  const float h = selected_hue(c, vdel);
  // A saturation three quarters of the way from the lower to the upper end, scaled from percent:
  // 20 to 60 gives 200 / 400 = 0.5. With the saturation row off, 0.5 stands in.
  const float s = c.saturation_active ? (3 * c.saturation_hi + c.saturation_lo) / 400 : 0.5f;
  colorsieve_hue_ramp(h, hdel, chroma(hdel, s), r, g, b);
  a = client->val_select_alpha(hdel);
}

// The pattern is allocated in render() and belongs to this slider.
ColorsieveFSSlider::~ColorsieveFSSlider() { delete[] pattern; }

int ColorsieveFSSlider::handle_event() {
  ColorsieveConfig& c = client->config;
  c.fill_lo = rounded(loval), c.fill_mid = rounded(midval), c.fill_hi = rounded(hival);
  c.fill_feather = rounded(overval);
  // Needed here because the config has just been set from the markers: when they were whole
  // numbers already, the comparison in update() finds no difference and the old pattern would
  // stay.
  pattern_stale = 1;
  return 1;
}

void ColorsieveFSSlider::update() {
  ColorsieveConfig& c = client->config;
  // These two lines correct the config itself, so the signs of the outer ends hold also for values
  // that did not come through the readouts.
  if (c.fill_lo > 0) c.fill_lo = 0;
  if (c.fill_hi < 0) c.fill_hi = 0;
  // Must come before the markers are overwritten below, as they are the record of what the pattern
  // was last built for. The pattern is not rebuilt here but at the next render().
  if (active != c.fill_active || pattern_erode != c.fill_erode || loval != c.fill_lo ||
      midval != c.fill_mid || hival != c.fill_hi || overval != c.fill_feather)
    pattern_stale = 1;
  loval = c.fill_lo, midval = c.fill_mid, hival = c.fill_hi, overval = c.fill_feather;
  active = c.fill_active;
  pattern_erode = c.fill_erode;
  set_readout(window, CS_ROW_FS, 0, c.fill_lo);
  set_readout(window, CS_ROW_FS, 1, c.fill_mid);
  set_readout(window, CS_ROW_FS, 2, c.fill_hi);
  set_readout(window, CS_ROW_FS, 3, c.fill_feather);
  const int any_row = c.hue_active || c.saturation_active || c.value_active;
  // The title is lit when the fill is on, at least one selection row gives it something to work
  // on, and some setting is not 0.
  set_title(window, CS_ROW_FS,
            active && any_row &&
                (c.fill_lo != 0 || c.fill_mid != 0 || c.fill_hi != 0 || c.fill_feather != 0),
            this);
  // Pre-erode lights up when, besides that, both outer ends are different from 0.
  set_title(window, 12, active && c.fill_lo != 0 && c.fill_hi != 0 && any_row, this);
  window->enter_config_change();
  window->commit_config_change();
}

namespace {
// Adds a soft-edged disc of radius r to a canvas of b by c samples. Coverage falls from 1 to 0
// across one sample at the rim: with r = 2 a sample at distance 1.5 gets 1, at distance 2 it gets
// 0.5, at 2.5 nothing.
void paint_dot(float* canvas, int b, int c, float x, float y, float r) {
  // The box around the disc is cut to the canvas, so centres outside it are allowed; render()
  // relies on this for the dots at the borders.
  const int x0 = std::clamp((int)floorf(x - r), 0, b), x1 = std::clamp((int)ceilf(x + r) + 1, 0, b);
  const int y0 = std::clamp((int)floorf(y - r), 0, c), y1 = std::clamp((int)ceilf(y + r) + 1, 0, c);
  for (int py = y0; py < y1; py++)
    for (int px = x0; px < x1; px++) {
      const float v = r - hypotf((float)px - x, (float)py - y) + 0.5f;
      if (v > 0) {
        float& p = canvas[(size_t)py * b + px];
        // Overlapping dots add up, held to 1 so the canvas stays within the 0 to 1 of a selection.
        p = std::min(1.0f, p + v);
      }
    }
}
}  // namespace

// Draws a sample selection of dots, runs the client's fill over it and keeps the result as the
// alpha that trough_color() reads. The work is done when pattern_stale is set; otherwise the old
// pattern is shown again.
void ColorsieveFSSlider::render() {
  const int w = graph_w, h = graph_h;
  if (w > 0 && h > 0) {
    // Allocated once and kept until the destructor, so graph_w and graph_h must not grow after the
    // first render.
    if (!pattern) pattern = new float[(size_t)w * h];
    if (pattern_stale) {
      // Three samples per pixel each way, plus a border of 15 samples on every side that is left
      // out of the averaging below. A graph 200 pixels wide needs 630 samples.
      const int b = 3 * w + 30, c = 3 * h + 30;
      std::vector<float> canvas((size_t)b * c, 0.0f), scratch((size_t)b * c, 0.0f);
      // The middle row of the canvas, (c - 1) / 2.
      const float y0 = (float)((3 * h + 29) * 0.5);
      // Rows of dots 15 samples apart, in pairs above and below the middle, until the upper one
      // has no place left near the canvas. Odd rows are shifted by 15, half the distance between
      // dots, and the radius grows from 0.5 at the left to about 14.5 at the right.
      for (int k = 0; y0 - 15.0f * (float)k + 15 > 0; k++) {
        const float ys[2] = {y0 - 15.0f * (float)k, y0 + 15.0f * (float)k};
        // The middle row is painted once: since paint_dot() adds, a second pass would harden its
        // soft edges.
        for (int n = 0; n < (k ? 2 : 1); n++)
          for (int x = (k & 1) ? 15 : 0; x - 15 < b; x += 30)
            paint_dot(canvas.data(), b, c, (float)x, ys[n], (28.0f * (float)x / (float)b + 1) * 0.5f);
      }
      const ColorsieveConfig& cf = client->config;
      float* result = canvas.data();
      // With the outer ends and the feather at 0 the dots are shown as they are. The middle is not
      // tested, because between two ends of 0 it is 0 as well. The result must be read through the
      // returned pointer, not through canvas.
      if (cf.fill_active && !(cf.fill_lo == 0 && cf.fill_hi == 0 && cf.fill_feather == 0))
        result = client->fill_selection(canvas.data(), scratch.data(), b, c, nullptr);
      for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
          // Averages the 3 by 3 samples of one pixel, skipping the border: column 0 reads samples
          // 15 to 17, column 1 reads 18 to 20. Nine samples of 1 give 0.9999.
          float sum = 0;
          for (int u = 0; u < 3; u++)
            for (int v = 0; v < 3; v++) sum += result[(size_t)(15 + 3 * i + u) * b + 15 + 3 * j + v];
          pattern[(size_t)i * w + j] = (float)(0.1111 * sum);
        }
      pattern_stale = 0;
      pattern_builds++;
    }
  }
  // Comes after the pattern is ready, since trough_color() takes its alpha from it.
  ColorsieveSliderFill::update();
}

void ColorsieveFSSlider::trough_color(float hdel, float vdel, float& r, float& g, float& b,
                                      float& a) {
  const ColorsieveConfig& c = client->config;
  const float h = selected_hue(c, vdel);
  const float s = c.saturation_active ? (c.saturation_hi + c.saturation_lo) / 200 : 0.5f;
  const float v = c.value_active ? (3 * c.value_hi + c.value_lo) / 400 : 0.75f;
  colorsieve_hue_ramp(h, v, chroma(v, s), r, g, b);
  a = 0;
  // Before the first render there is no pattern, and the trough is fully transparent.
  if (!pattern) return;
  // Turns a position back into a pixel index, with pixel centres at (col + 0.5) / graph_w. At a
  // width of 200, hdel = 0.0125 gives 2.5 - 0.5 = 2. At hdel = 1, 199.5 rounds to 200, which the
  // bounds test below leaves at alpha 0.
  const int col = (int)std::nearbyint((double)((float)graph_w * hdel) - 0.5);
  const int row = (int)std::nearbyint((double)((float)graph_h * vdel) - 0.5);
  if (col >= 0 && col < graph_w && row >= 0 && row < graph_h) a = pattern[(size_t)row * graph_w + col];
}

// One class serves the red, green, blue, saturation and value adjustments; row selects the config
// fields through adjust_fields().
ColorsieveChannelRow::ColorsieveChannelRow(ColorsieveMain* client, ColorsieveWindow* window, int x,
                                           int y, int w, int h, int row)
    : ColorsieveSliderChannel(client, window, x, y, w, h), row(row) {}

int ColorsieveChannelRow::handle_event() {
  float *lo, *gm, *hi;
  int* flag;
  adjust_fields(client->config, row, lo, gm, hi, flag);
  *lo = loval, *hi = hival, *gm = gamma;
  return 1;
}

void ColorsieveChannelRow::update() {
  float *lo, *gm, *hi;
  int* flag;
  ColorsieveConfig& c = client->config;
  adjust_fields(c, row, lo, gm, hi, flag);
  loval = *lo, gamma = *gm, hival = *hi;
  // Besides its own flag the row needs the filter switch, which is why ColorsieveActive updates
  // every adjustment row when it changes.
  active = c.active && *flag;
  set_readout(window, row, 0, *lo);
  set_readout(window, row, 1, *hi);
  set_readout(window, row, 2, *gm);
  // 0, 100 and gamma 1 are the neutral setting, the one ColorsieveReset restores; the title stays
  // dim for it.
  set_title(window, row, active && (*lo != 0 || *hi != 100 || *gm != 1), this);
  window->enter_config_change();
  window->commit_config_change();
}

// The red, green and blue rows show a ramp of their own colour, held at full from 1 upwards and
// black below 0. The saturation and value rows have no colour of their own and stay black.
void ColorsieveChannelRow::trough_color(float v, float& r, float& g, float& b) {
  r = g = b = 0;
  float* own = row == CS_ROW_RA ? &r : row == CS_ROW_GA ? &g : row == CS_ROW_BA ? &b : nullptr;
  if (!own || v < 0) return;
  *own = v > 1 ? 1.0f : v;
}

namespace {
// For the rows with one setting: hue, fade and alpha. neutral is the value at which the adjustment
// counts as doing nothing and its title stays dim.
template <class S>
void single_update(S* s, ColorsieveWindow* window, int row, float value, int flag, float neutral) {
  s->val = value;
  s->active = flag;
  set_readout(window, row, 0, value);
  set_title(window, row, flag && value != neutral, s);
  window->enter_config_change();
  window->commit_config_change();
}
}  // namespace

int ColorsieveHASlider::handle_event() {
  client->config.hue_adjust = val;
  return 1;
}

void ColorsieveHASlider::update() {
  const ColorsieveConfig& c = client->config;
  single_update(this, window, CS_ROW_HA, c.hue_adjust, c.active && c.hue_adjust_active, 0);
}

void ColorsieveHASlider::trough_color(float hdel, float, float& r, float& g, float& b, float& a) {
  const ColorsieveConfig& c = client->config;
  float p = hdel;
  // Shifts the ramp so that the middle of the selected hues lies at the centre of the trough, the
  // point of no rotation. For hues 0 to 60 the shift is 60 / 720 - 0.5, and hdel = 0.5 lands on
  // 1/12 of the circle, 30 degrees.
  if (c.hue_active) p += (c.hue_lo + c.hue_hi) / 720 - 0.5f;
  if (p < 0) p += 1;
  else if (p > 1) p -= 1;
  // 0.28919864 is chroma() for value 0.2 and saturation 1.
  colorsieve_hue_ramp(360 * p, 0.2f, 0.28919864f, r, g, b);
  a = 1;
}

int ColorsieveOASlider::handle_event() {
  client->config.opacity_adjust = val;
  return 1;
}

void ColorsieveOASlider::update() {
  const ColorsieveConfig& c = client->config;
  single_update(this, window, CS_ROW_OA, c.opacity_adjust, c.active && c.opacity_adjust_active,
                100);
}

void ColorsieveOASlider::trough_color(float hdel, float, float& r, float& g, float& b, float& a) {
  r = g = b = 0.8f;
  // Opacity along the trough rises slowly at first: 0 at the left, about 0.29 in the middle, 1 at
  // the right.
  a = (float)(1 - cos(hdel * M_PI / 2));
}

int ColorsieveAASlider::handle_event() {
  client->config.alpha_adjust = val;
  return 1;
}

void ColorsieveAASlider::update() {
  const ColorsieveConfig& c = client->config;
  // The marker follows the config even while the slider is hidden, so it is right when a colour
  // model with alpha brings it back.
  val = c.alpha_adjust;
  if (KT_CModels::has_alpha(client->last_color_model)) {
    if (is_hidden()) show_window(1);
    // A slider that is still hidden after the request to show it is left alone, as is one for a
    // model without alpha: both returns skip the readout, the title and the enter/commit pair.
    if (is_hidden()) return;
  } else {
    if (!is_hidden()) hide_window(1);
    return;
  }
  single_update(this, window, CS_ROW_AA, c.alpha_adjust, c.active && c.alpha_adjust_active, 100);
}

void ColorsieveAASlider::trough_color(float hdel, float, float& r, float& g, float& b, float& a) {
  r = g = b = 0.8f;
  a = (float)(1 - cos(hdel * M_PI / 2));
}

// -- check boxes ----------------------------------------------------------------------------------

ColorsieveRowActive::ColorsieveRowActive(ColorsieveMain* client, ColorsieveWindow* window,
                                         int* field, int row)
    : KT_CheckBox(-1, -1, field, "", MEDIUMFONT, -1), client(client), window(window),
      field(field), row(row) {}

int ColorsieveRowActive::handle_event() {
  *field = get_value();
  update();
  return 1;
}

void ColorsieveRowActive::update() {
  // The base class is named because this class has its own update(), which would call itself. The
  // slider's update() then reads the flag, sets the title and reports the change.
  KT_Toggle::update(*field, 1);
  if (ColorsieveSlider* s = window->slider(row)) s->update();
}

int ColorsieveAAActive::handle_event() {
  // A model without alpha forces the flag to 0, whatever the box says, and hides the box.
  const int alpha = KT_CModels::has_alpha(client->last_color_model);
  *field = alpha ? get_value() : 0;
  KT_Toggle::update(*field, 1);
  if (alpha) {
    if (is_hidden()) show_window(1);
    if (is_hidden()) return 1;
  } else {
    if (!is_hidden()) hide_window(1);
    return 1;
  }
  if (window->aa_slider) window->aa_slider->update();
  return 1;
}

ColorsieveOp::ColorsieveOp(ColorsieveMain* client, ColorsieveWindow* window)
    : KT_CheckBox(-1, -1, &client->config.op, "", MEDIUMFONT, -1), client(client), window(window) {}

int ColorsieveOp::handle_event() {
  // An unchanged value returns early, so no enter/commit pair and no render are spent on it.
  if (client->config.op == get_value()) return 1;
  client->config.op = get_value();
  window->enter_config_change();
  window->commit_config_change();
  return 1;
}

ColorsieveIS::ColorsieveIS(ColorsieveMain* client, ColorsieveWindow* window)
    : KT_CheckBox(-1, -1, &client->config.invert_selection, "", MEDIUMFONT, -1), client(client),
      window(window) {}

int ColorsieveIS::handle_event() {
  client->config.invert_selection = get_value();
  KT_Toggle::update(client->config.invert_selection, 1);
  window->enter_config_change();
  window->commit_config_change();
  return 1;
}

ColorsieveMark::ColorsieveMark(ColorsieveMain* client, ColorsieveWindow* window)
    : KT_CheckBox(-1, -1, 0, "", MEDIUMFONT, -1), client(client), window(window) {}

int ColorsieveMark::handle_event() {
  if (client->config.mark == get_value()) return 1;
  client->config.mark = get_value();
  // The mark goes through save_nonauto() and a direct sync instead of an enter/commit pair. Timer
  // 207 runs while marking is on, and repeat_event() syncs again at its ticks.
  client->save_nonauto();
  if (client->config.mark) window->set_repeat(207);
  else window->unset_repeat(207);
  if (client->server && client->server->mwindow) client->server->mwindow->sync_parameters(1);
  return 1;
}

ColorsieveActive::ColorsieveActive(ColorsieveMain* client, ColorsieveWindow* window)
    : KT_CheckBox(-1, -1, &client->config.active, "", MEDIUMFONT, -1), client(client),
      window(window) {}

void ColorsieveActive::refresh_adjustments() {
  KT_Toggle::update(client->config.active, 1);
  // The outer pair holds back the commits of the rows updated inside it, so all eight lead to one
  // render and at most one pending send.
  window->enter_config_change();
  for (int row : {CS_ROW_HA, CS_ROW_SA, CS_ROW_VA, CS_ROW_RA, CS_ROW_GA, CS_ROW_BA, CS_ROW_OA,
                  CS_ROW_AA})
    if (ColorsieveSlider* s = window->slider(row)) s->update();
  window->commit_config_change();
}

int ColorsieveActive::handle_event() {
  remembered_active = get_value();
  if (remembered_active == client->config.active) return 1;
  client->config.active = remembered_active;
  refresh_adjustments();
  return 1;
}

// The window's own switch wins over the config: with remembered_active at 1 and a config arriving
// with 0, the config is set back to 1. A negative remembered_active means no state has been taken
// yet, and then the config's is adopted.
void ColorsieveActive::update() {
  if (remembered_active == client->config.active) return;
  if (remembered_active < 0) remembered_active = client->config.active;
  else client->config.active = remembered_active;
  refresh_adjustments();
}

// -- mask groups ----------------------------------------------------------------------------------

namespace {
enum { MODELS_ALPHA, MODELS_NO_ALPHA, MODELS_NONE, MODELS_OTHER };
// Sorts colour model numbers by whether the mask controls apply. -1 has a class of its own, for
// which ColorsieveA2Sel leaves its group as it stands. A newly supported model must be added here,
// or it is reported as unknown.
int model_class(int model) {
  switch (model) {
    case 10: case 12: case 14: case 16: case 30: return MODELS_ALPHA;
    case 9: case 11: case 13: case 15: case 29: return MODELS_NO_ALPHA;
    case -1: return MODELS_NONE;
    default: return MODELS_OTHER;
  }
}
}  // namespace

ColorsieveMaskGroup::ColorsieveMaskGroup(ColorsieveMain* client, ColorsieveWindow* window,
                                         int* field, int gap)
    : KT_CheckBox(-1, -1, field, "", MEDIUMFONT, -1), client(client), window(window),
      field(field), gap(gap) {}

// The width of box, caption and spacing together, as the group is cleared and redrawn as one. With
// a gap of 5, a box of 20 and a caption of 100 it is 140. Code that wants the box alone must call
// KT_WindowBase::get_w().
int ColorsieveMaskGroup::get_w() {
  return KT_WindowBase::get_w() + (caption ? caption->get_w() : 0) + 4 * gap;
}

int ColorsieveMaskGroup::get_h() { return caption ? caption->get_h() : KT_WindowBase::get_h(); }

// Records where the group is drawn on the parent window; moving the box and the caption is up to
// the caller.
void ColorsieveMaskGroup::place(int gx, int gy) { group_x = gx, group_y = gy; }

void ColorsieveMaskGroup::sync() {
  if (get_value() != *field) KT_Toggle::update(*field, 1);
}

// Replaces the group by a piece of the heading line, so that the line appears to run through.
// group_shown tells what is on screen: repeated calls merely bring the tick mark in step with the
// config and draw nothing else.
void ColorsieveMaskGroup::hide_group() {
  if (!group_shown) return sync();
  group_shown = 0;
  hide_window(1);
  if (caption) caption->hide_window(1);
  window->set_color(KT_WindowBase::get_resources()->get_bg_color());
  window->draw_box(group_x, group_y, get_w(), get_h());
  window->set_color(text_color());
  window->draw_line(group_x, group_y + get_h() / 2, group_x + get_w(), group_y + get_h() / 2);
  sync();
  window->flash(group_x, group_y, get_w(), get_h(), 1);
}

void ColorsieveMaskGroup::show_group() {
  if (group_shown) return sync();
  group_shown = 1;
  // The line drawn by hide_group() has to be cleared before the box and caption appear over it.
  window->set_color(KT_WindowBase::get_resources()->get_bg_color());
  window->draw_box(group_x, group_y, get_w(), get_h());
  show_window(1);
  if (caption) caption->show_window(1);
  sync();
  window->flash(group_x, group_y, get_w(), get_h(), 1);
}

ColorsieveA2Sel::ColorsieveA2Sel(ColorsieveMain* client, ColorsieveWindow* window, int gap)
    : ColorsieveMaskGroup(client, window, &client->config.use_mask, gap) {}

void ColorsieveA2Sel::update() {
  // End Mask is shown depending on use_mask, so it follows every update of this box. The pointer
  // is still null when create_objects() first calls this.
  if (window->unmask) window->unmask->update();
  switch (model_class(client->last_color_model)) {
    case MODELS_NONE: return;
    case MODELS_ALPHA: show_group(); break;
    case MODELS_NO_ALPHA: hide_group(); break;
    default:
      fputs(_("Unknown colormodel in ColorsieveA2Sel:update()\n"), stderr);
      sync();
  }
}

int ColorsieveA2Sel::handle_event() {
  client->config.use_mask = get_value();
  client->save_nonauto();
  update();
  window->enter_config_change();
  window->commit_config_change();
  return 1;
}

ColorsieveUnmask::ColorsieveUnmask(ColorsieveMain* client, ColorsieveWindow* window, int gap)
    : ColorsieveMaskGroup(client, window, &client->config.capture_mask, gap) {}

void ColorsieveUnmask::show_or_hide() {
  // End Mask needs Mask Selection to be on. Models that are unknown or -1 count as able to carry
  // it; those listed without alpha do not.
  if (model_class(client->last_color_model) == MODELS_NO_ALPHA || !client->config.use_mask)
    hide_group();
  else
    show_group();
}

void ColorsieveUnmask::update() { show_or_hide(); }

int ColorsieveUnmask::handle_event() {
  client->config.capture_mask = get_value();
  client->save_nonauto();
  show_or_hide();
  window->enter_config_change();
  window->commit_config_change();
  return 1;
}

// -- buttons --------------------------------------------------------------------------------------

ColorsieveReset::ColorsieveReset(ColorsieveWindow* window, int row, int w)
    : KT_GenericButton(-1, -1, w, _("Reset")), window(window), row(row) {}

int ColorsieveReset::handle_event() {
  ColorsieveConfig& c = window->client->config;
  switch (row) {
    case CS_ROW_HA: c.hue_adjust = 0; break;
    case CS_ROW_OA: c.opacity_adjust = 100; break;
    case CS_ROW_AA: c.alpha_adjust = 100; break;
    // The five curve rows go back to lower 0, gamma 1, upper 100. The row's on/off flag is not
    // touched.
    default: {
      float *lo, *gm, *hi;
      int* flag;
      adjust_fields(c, row, lo, gm, hi, flag);
      *lo = 0, *gm = 1, *hi = 100;
    }
  }
  if (ColorsieveSlider* s = window->slider(row)) s->update();
  return 1;
}

// Measures a picked colour in the units of the row's readouts: hue in whole degrees 0 to 360,
// saturation and value in whole percent. h6 is the hue in sixths of the circle: red 1, green 0.5,
// blue 0 gives 0.5, so 30; red 1, green 0, blue 0.5 gives 6 - 0.5, so 330.
float colorsieve_pick_measure(int row, float r, float g, float b) {
  float mx, mn, h6;
  if (g > r) {
    if (r > b) mx = g, mn = b, h6 = 2 + (b - r) / (g - b);
    else if (g > b) mx = g, mn = r, h6 = 2 + (b - r) / (g - r);
    else mx = b, mn = r, h6 = 4 + (r - g) / (b - r);
  } else {
    if (g > b) mx = r, mn = b, h6 = (g - b) / (r - b);
    else if (r > b) mx = r, mn = g, h6 = 6 + (g - b) / (r - g);
    else mx = b, mn = g, h6 = (float)(4 + (double)(r - g) / ((double)b - g + 0.0001));
  }
  float x;
  if (row == CS_ROW_HS) {
    x = rounded(60 * h6);
    return std::isnan(x) ? 0 : clampf(x, 0, 360);
  }
  // The constant 0.1254902 in the divisor keeps it above 0 for black. Red 0.5 with green and blue
  // 0.25 gives 112.54902 * 0.25 / 0.6254902, rounded to 45.
  if (row == CS_ROW_SS)
    x = rounded(100 * 1.1254902f * (mx - mn) / (fabsf(mx) + 0.1254902f));
  else
    x = rounded(100 * std::max(r, std::max(g, b)));
  return std::isnan(x) ? 0 : clampf(x, 0, 100);
}

ColorsievePicker::ColorsievePicker(ColorsieveWindow* window, int row, int w)
    : KT_GenericButton(-1, -1, w, _("Pick")), window(window), row(row) {}

// Moves the row's range so that it centres on the picked colour, keeping its width up to a limit,
// and switches the row on.
int ColorsievePicker::handle_event() {
  ColorsieveMain* client = window->client;
  ColorsieveConfig& c = client->config;
  const float r = client->get_red(), g = client->get_green(), b = client->get_blue();
  float *lo, *hi;
  int* flag;
  if (row == CS_ROW_HS) lo = &c.hue_lo, hi = &c.hue_hi, flag = &c.hue_active;
  else if (row == CS_ROW_SS) lo = &c.saturation_lo, hi = &c.saturation_hi, flag = &c.saturation_active;
  else lo = &c.value_lo, hi = &c.value_hi, flag = &c.value_active;
  // The width as keyframes may hold it: held to +-1000 (no number: 0)
  // before it becomes an int.
  const float width = *hi - *lo;
  int d = std::isnan(width) ? 0 : (int)clampf(width, -1000, 1000);
  // A wide range is narrowed to 30 degrees or 25 percent, so a pick from the full default range
  // selects something close to the colour; a narrower range keeps its width.
  d = std::min(d, row == CS_ROW_HS ? 30 : 25);
  const int x = (int)colorsieve_pick_measure(row, r, g, b);
  const int e = x - d / 2;
  int new_lo, new_hi;
  if (row == CS_ROW_HS) {
    // A range starting below 0 is moved up a full turn, which keeps hue_lo within 0 to 360 and
    // lets hue_hi pass 360. Picking 5 with width 30 gives e = -10 and a range of 350 to 380.
    if (e < 0) new_lo = e + 360, new_hi = d + e + 360;
    else new_lo = e, new_hi = d + e;
  } else if (e < 0) {
    // Cut off at 0, but with the upper end at 10 or more, so that a pick near black or grey keeps
    // a usable range. Picking 3 with width 25 gives 0 to 16; picking 0 with width 6 gives 0 to 10.
    new_lo = 0, new_hi = std::max(d + e, 10);
  } else if (d + e > 100) {
    // The same at the top, leaving at least 10 percent: e = 86 gives 86 to 100, e = 95 gives 90 to
    // 100.
    new_lo = 100 - e > 9 ? e : 90, new_hi = 100;
  } else {
    new_lo = e, new_hi = d + e;
  }
  *flag = 1;
  *lo = (float)new_lo, *hi = (float)new_hi;
  // The box's update() shows the flag just set and goes on to the slider, which refreshes the
  // readouts and reports the change.
  if (window->row_boxes[row]) window->row_boxes[row]->update();
  return 1;
}

// -- the window -----------------------------------------------------------------------------------

ColorsieveWindow::ColorsieveWindow(ColorsieveMain* client)
    : PluginClientWindow(client, kt_xs(1000), kt_ys(1000), 0, 1, 1), client(client) {
  // Remembered because create_objects() resizes the window and then puts it back at this position.
  home_x = get_x(), home_y = get_y();
  histograms.clear();
}

ColorsieveWindow::~ColorsieveWindow() {
  // No tick may reach a window that is gone; a pending change is not sent.
  unset_repeat(97);
  unset_repeat(207);
}

int ColorsieveWindow::close_event() {
  set_done(1);
  return 1;
}

// Call this after writing the config: the comparison with the last sent state is made here and not
// in commit_config_change(). Once set, config_changed lasts until the outermost commit or a leave,
// so a change noticed at any depth is not lost. Every enter needs one commit or leave.
void ColorsieveWindow::enter_config_change() {
  change_depth++;
  if (!config_changed && !client->sent_config.equivalent(client->config)) config_changed = 1;
  client->update_lookups(0);
}

void ColorsieveWindow::commit_config_change() {
  // Inner pairs end here; their changes are carried by the outermost one.
  if (--change_depth != 0) return;
  if (config_changed) {
    // The send waits for a tick of timer 97, so several edits before the tick go out as one. The
    // serial tells repeat_event() whether something was committed since the last flush.
    commit_serial++;
    config_changed = 0;
    send_pending = 1;
    set_repeat(97);
  }
  render();
}

// Closes a pair whose changes must not be sent: the present config is recorded as the sent one, so
// the next enter finds no difference. A send already pending from an earlier commit stays pending.
void ColorsieveWindow::leave_config_change() {
  config_changed = 0;
  client->sent_config.copy_from(client->config);
  if (--change_depth == 0) render();
}

int ColorsieveWindow::flush_config_change() {
  // The timer repeats, so it is stopped here and started again by the next commit.
  unset_repeat(97);
  if (send_pending) {
    send_pending = 0;
    // Recorded before sending, so later comparisons are made against the state that went out.
    client->sent_config.copy_from(client->config);
    client->send_configure_change();
  }
  flushed_serial = commit_serial;
  return 0;
}

int ColorsieveWindow::repeat_event(int64 id) {
  // A late tick with nothing new committed is ignored.
  if (id == 97 && commit_serial != flushed_serial) flush_config_change();
  PluginServer* server = client->server;
  if (id != 207 || !server) return 0;
  MWindow* mwindow = server->mwindow;
  Tracks* tracks = mwindow && mwindow->edl ? mwindow->edl->tracks : server->get_edl()->tracks;
  Plugin* plugin = tracks ? tracks->plugin_exists(server->plugin_id) : nullptr;
  // Marking is refreshed while the plugin is still found in the tracks and switched on; otherwise
  // the tick does nothing.
  if (plugin && plugin->on && mwindow) {
    if (client->config.mark && mwindow->brender)
      mwindow->brender->set_video_map(client->get_source_position(), 1);
    mwindow->sync_parameters(1);
  }
  return 0;
}

void ColorsieveWindow::render() {
  // Updates made while create_objects() is still building rows must not draw; the first render
  // comes from its final leave_config_change().
  if (!created) return;
  for (int row : {CS_ROW_HS, CS_ROW_SS, CS_ROW_VS, CS_ROW_FS, CS_ROW_HA, CS_ROW_SA, CS_ROW_VA,
                  CS_ROW_RA, CS_ROW_GA, CS_ROW_BA, CS_ROW_OA, CS_ROW_AA})
    if (sliders[row]) sliders[row]->render();
}

void ColorsieveWindow::update_histograms(ColorsieveMain* render_client) {
  {
    // The lock covers just the copying. The sliders below then draw from the window's own copy, so
    // drawing does not hold up whoever fills the shared one. The pixel count is read under the
    // same lock so that it belongs to these histograms.
    std::lock_guard<std::mutex> guard(render_client->shown_lock);
    memcpy(&histograms, &render_client->shown, sizeof(histograms));
    pixels = render_client->shown_w * render_client->shown_h;
  }
  const ColorsieveHistograms& h = histograms;
  // Red, green and blue pass no colour arrays; hue, saturation and value pass one red, green and
  // blue array each to go with the counts.
  if (ra_slider) ra_slider->update_histogram(h.red_histogram, nullptr, nullptr, nullptr, pixels);
  if (ga_slider) ga_slider->update_histogram(h.green_histogram, nullptr, nullptr, nullptr, pixels);
  if (ba_slider) ba_slider->update_histogram(h.blue_histogram, nullptr, nullptr, nullptr, pixels);
  if (ha_slider)
    ha_slider->update_histogram(h.hue_histogram, h.hue_red, h.hue_green, h.hue_blue, pixels);
  if (sa_slider)
    sa_slider->update_histogram(h.saturation_histogram, h.saturation_red, h.saturation_green,
                                h.saturation_blue, pixels);
  if (va_slider)
    va_slider->update_histogram(h.value_histogram, h.value_red, h.value_green, h.value_blue,
                                pixels);
}

void ColorsieveWindow::update() {
  ColorsieveConfig& c = client->config;
  // Everything up to leave_config_change() is one change, so the many nested commits neither
  // render nor send.
  enter_config_change();
  for (int row : {CS_ROW_HS, CS_ROW_SS, CS_ROW_VS, CS_ROW_FS, CS_ROW_HA, CS_ROW_SA, CS_ROW_VA,
                  CS_ROW_RA, CS_ROW_GA, CS_ROW_BA, CS_ROW_OA, CS_ROW_AA})
    if (sliders[row]) sliders[row]->update();
  if (filter_active) filter_active->update();
  // Timer 207 is switched along with the box, because setting the toggle from here does not run
  // the box's handle_event().
  if (mark && mark->get_value() != c.mark) {
    mark->KT_Toggle::update(c.mark, 1);
    if (c.mark) set_repeat(207);
    else unset_repeat(207);
  }
  if (a2sel) a2sel->update();
  if (unmask) unmask->update();
  if (invert) {
    invert->KT_Toggle::update(c.invert_selection, 1);
    enter_config_change();
    commit_config_change();
  }
  for (int row : {CS_ROW_HS, CS_ROW_SS, CS_ROW_VS})
    if (row_boxes[row]) row_boxes[row]->update();
  if (row_boxes[CS_ROW_FS]) row_boxes[CS_ROW_FS]->update();
  for (int row : {CS_ROW_HA, CS_ROW_SA, CS_ROW_VA, CS_ROW_RA, CS_ROW_GA, CS_ROW_BA, CS_ROW_OA})
    if (row_boxes[row]) row_boxes[row]->update();
  // The alpha box is handled by hand, as it also has to appear and disappear with the colour
  // model; its slider is refreshed when the box is visible.
  if (ColorsieveRowActive* box = row_boxes[CS_ROW_AA]) {
    box->KT_Toggle::update(c.alpha_adjust_active, 1);
    if (KT_CModels::has_alpha(client->last_color_model)) {
      if (box->is_hidden()) box->show_window(1);
    } else if (!box->is_hidden()) {
      box->hide_window(1);
    }
    if (!box->is_hidden() && aa_slider) aa_slider->update();
  }
  // Leave instead of commit: what has just been shown counts as sent, so refreshing the window
  // does not send the config back.
  leave_config_change();
}

// -- layout ---------------------------------------------------------------------------------------

int ColorsieveWindow::create_objects() {
  ColorsieveConfig& c = client->config;
  const int F = MEDIUMFONT;
  auto tw = [&](const char* text) { return get_text_width(F, text); };
  const int window_w = get_w();
  change_depth = 0;
  // Held open until the end of this method, so the update() calls of the rows under construction
  // neither render nor send.
  enter_config_change();

  // The heading row.
  KT_Title* combine = add_subwindow(new KT_Title(20, 10, _("Combine Selection"), F));
  KT_Title* mark_title = add_subwindow(new KT_Title(-1, -1, _(" Mark Selected Areas"), F));
  mark = add_subwindow(new ColorsieveMark(client, this));
  // Spacing throughout the window follows the text height, 30 percent of it.
  gap = (int)(0.3f * (float)combine->get_h());
  op = add_subwindow(new ColorsieveOp(client, this));
  op->reposition_window(20 + combine->get_w() + gap, 10 - (op->get_h() - combine->get_h()) / 2);
  mark->reposition_window(window_w - 20 - mark->get_w(), 10 - (mark->get_h() - combine->get_h()) / 2);
  mark_title->reposition_window(mark->get_x() - mark_title->get_w() - gap, 10);
  set_color(text_color());
  draw_line(op->get_x() + op->get_w() + gap, (int)(0.5 * combine->get_h() + 10),
            mark_title->get_x() - gap, (int)(0.5 * combine->get_h() + 10));
  int y = (int)((double)1.1f * combine->get_h() + 10);
  label_right = gap + 120;

  static const char* const row_titles[CS_ROWS] = {"hue", "saturation", "value", "fill",
                                                  "red", "green", "blue", "hue",
                                                  "saturation", "value", "fade", "alpha"};
  // Title slots follow the window's row order; the rows below are built in
  // the order red, green, blue (4..6) before hue (7).
  label_w = 0;
  for (int i = 0; i < CS_ROWS; i++) {
    titles[i] = add_subwindow(new KT_Title(-1, -1, _(row_titles[i]), F));
    label_w = std::max(label_w, titles[i]->get_w());
  }
  const int w000 = tw("-000"), w500 = tw("5.00");
  readout_w = (w000 > w500 ? w000 : w500) + 8;
  narrow_w = tw("50") + 8;
  // Three narrow fill readouts share the width of two normal ones. If they would come out smaller,
  // both widths are recomputed to fit 3 to 2, up to whole pixels: 40 and 24 give t = 27, then 40
  // and 26, so 78 against 80.
  if (3 * narrow_w < 2 * readout_w) {
    const int t = (2 * readout_w + 2) / 3;
    readout_w = (3 * t) / 2;
    narrow_w = (2 * readout_w) / 3;
  }
  // The pre-erode title and box are made before the rows because the first row needs their widths
  // to size the button column.
  titles[12] = add_subwindow(new KT_Title(20, y, _("pre-erode"), F));
  erode = add_subwindow(new ColorsieveErode(client, this, &c.fill_erode, CS_ROW_FS));

  // Rows in the order of the window: 0 hue, 1 saturation, 2 value, 3 fill,
  // 4 red, 5 green, 6 blue, 7 hue, 8 saturation, 9 value, 10 fade, 11 alpha.
  static const int order[CS_ROWS] = {CS_ROW_HS, CS_ROW_SS, CS_ROW_VS, CS_ROW_FS,
                                      CS_ROW_RA, CS_ROW_GA, CS_ROW_BA, CS_ROW_HA,
                                      CS_ROW_SA, CS_ROW_VA, CS_ROW_OA, CS_ROW_AA};
  for (int k = 0; k < CS_ROWS; k++) {
    const int row = order[k];
    KT_Title* title = titles[k];
    ColorsieveRowActive* box = nullptr;
    KT_GenericButton* button = nullptr;
    int nreadouts = 0;
    switch (row) {
      // The first row also fixes the measurements shared by all the others, so it must stay first
      // in the order.
      case CS_ROW_HS: {
        readouts[row][0] = new ColorsieveHSReadout0(client, this, 0, 0, 360, 0, 1, readout_w);
        readouts[row][1] = new ColorsieveHSReadout1(client, this, 0, 0, 360, 0, 1, readout_w);
        readouts[row][2] = new ColorsieveHSReadout2(client, this, 0, 360, 360, 0, 1, readout_w);
        for (int i = 0; i < 3; i++) add_subwindow(readouts[row][i]);
        nreadouts = 3;
        box = add_subwindow(new ColorsieveHActive(client, this, &c.hue_active, row));
        // The fill row's readouts are made here because their width enters the layout computed
        // below; the fill row places them later.
        readouts[CS_ROW_FS][0] = new ColorsieveFSReadout0(client, this, -15, 0, 15, 0, 1, narrow_w);
        readouts[CS_ROW_FS][1] = new ColorsieveFSReadout1(client, this, -15, 0, 15, 0, 1, narrow_w);
        readouts[CS_ROW_FS][2] = new ColorsieveFSReadout2(client, this, -15, 0, 15, 0, 1, narrow_w);
        readouts[CS_ROW_FS][3] = new ColorsieveFSReadout3(client, this, 0, 0, 50, 0, 1, readout_w);
        for (int i = 0; i < 4; i++) add_subwindow(readouts[CS_ROW_FS][i]);
        col_w = readouts[row][0]->get_w();
        col_h = readouts[row][0]->get_h();
        narrow_col = readouts[CS_ROW_FS][0]->get_w();
        row_h = std::max({30, box->get_h(), title->get_h(), KT_GenericButton::calculate_h(),
                          readouts[row][2]->get_h()});
        row_step = (int)((double)1.1f * row_h);
        button_w = std::max(KT_GenericButton::calculate_w(this, _("Reset")),
                            KT_GenericButton::calculate_w(this, _("Pick")));
        // The fill row puts its feather readout and the pre-erode controls where other rows have
        // readouts and a button. If they need more room, the button column is widened by the
        // shortfall.
        const int need = 3 * narrow_col + col_w + 5 * gap + erode->get_w() + titles[12]->get_w();
        const int have = 4 * gap + 3 * col_w + button_w;
        if (have < need) button_w += need - have;
        // Columns are laid out from the right edge: button, then three readouts, then the slider
        // with whatever width remains.
        button_x = window_w - 20 - button_w;
        readout_x = button_x - 3 * col_w - 5 * gap;
        slider_x = label_right + gap;
        slider_w = readout_x - label_right - 4 * gap;
        // If the widest title would start left of 20, the label column grows and the slider gives
        // up the same width. With label_right 125, gap 5, a box of 20 and a title of 90 the title
        // would start at 10, so d = 10.
        if (label_right - gap - box->get_w() - label_w < 20) {
          const int d = label_w + 20 - (label_right - gap - box->get_w());
          label_right += d, slider_x += d, slider_w -= d;
        }
        y += row_step / 3;
        sliders[row] = hs_slider =
            new ColorsieveHSSlider(client, this, slider_x, y, slider_w, row_h, 0, 360);
        button = new ColorsieveHPicker(this, row, button_w);
        // Invert Selection, in the heading row.
        invert = add_subwindow(new ColorsieveIS(client, this));
        KT_Title* inv_title = add_subwindow(new KT_Title(20, y, _(" Invert Selection"), F));
        const int r = slider_x + slider_w;
        set_color(get_resources()->get_bg_color());
        // Clears a piece of the heading line drawn earlier, so that the line does not run through
        // the Invert Selection text.
        draw_box(r - (inv_title->get_w() + 2 * gap + invert->get_w()), 10,
                 inv_title->get_w() + 4 * gap + invert->get_w(), inv_title->get_h() + 10);
        invert->reposition_window(r - invert->get_w(),
                                  (inv_title->get_h() - invert->get_h()) / 2 + 10);
        inv_title->reposition_window(invert->get_x() - gap - inv_title->get_w(), 10);
        // The mask groups.
        auto place_group = [&](ColorsieveMaskGroup* g, const char* text, int gx) {
          g->caption = add_subwindow(new KT_Title(-1, -1, text, F));
          g->place(gx, 10);
          g->caption->reposition_window(gx + gap, 10);
          g->reposition_window(gx + 2 * gap + g->caption->get_w(),
                               (g->caption->get_h() - g->KT_WindowBase::get_h()) / 2 + 10);
        };
        a2sel = add_subwindow(new ColorsieveA2Sel(client, this, gap));
        {
          // This title is never added to the window; it serves to measure the text, because the
          // group's position depends on its width.
          KT_Title probe(-1, -1, _(" Mask Selection"), F);
          place_group(a2sel, _(" Mask Selection"),
                      inv_title->get_x() - 6 * gap -
                          (probe.get_w() + a2sel->KT_WindowBase::get_w() + 4 * gap));
        }
        // Runs after place_group(), since hiding the group draws the line at its recorded
        // position.
        a2sel->update();
        unmask = add_subwindow(new ColorsieveUnmask(client, this, gap));
        {
          KT_Title probe(-1, -1, _(" End Mask"), F);
          place_group(unmask, _(" End Mask"),
                      a2sel->group_x - (probe.get_w() + unmask->KT_WindowBase::get_w() + 9 * gap));
        }
        unmask->update();
        break;
      }
      case CS_ROW_SS:
      case CS_ROW_VS: {
        const int ss = row == CS_ROW_SS;
        // The cast to the base class gives both branches a common type; the conditional operator
        // would not accept two unrelated derived pointers.
        readouts[row][0] = ss ? (CS_Tumble*)new ColorsieveSSReadout0(client, this, 0, 0, 100, 0, 1, readout_w)
                              : new ColorsieveVSReadout0(client, this, 0, 0, 100, 0, 1, readout_w);
        readouts[row][1] = ss ? (CS_Tumble*)new ColorsieveSSReadout1(client, this, 0, 0, 100, 0, 1, readout_w)
                              : new ColorsieveVSReadout1(client, this, 0, 0, 100, 0, 1, readout_w);
        readouts[row][2] = ss ? (CS_Tumble*)new ColorsieveSSReadout2(client, this, 0, 0, 100, 0, 1, readout_w)
                              : new ColorsieveVSReadout2(client, this, 0, 0, 100, 0, 1, readout_w);
        for (int i = 0; i < 3; i++) add_subwindow(readouts[row][i]);
        nreadouts = 3;
        if (ss) {
          box = add_subwindow(new ColorsieveSActive(client, this, &c.saturation_active, row));
          button = new ColorsieveSPicker(this, row, button_w);
          sliders[row] = ss_slider =
              new ColorsieveSSSlider(client, this, slider_x, y, slider_w, row_h, 0, 100);
        } else {
          box = add_subwindow(new ColorsieveVActive(client, this, &c.value_active, row));
          button = new ColorsieveVPicker(this, row, button_w);
          sliders[row] = vs_slider =
              new ColorsieveVSSlider(client, this, slider_x, y, slider_w, row_h, 0, 100);
        }
        break;
      }
      case CS_ROW_FS: {
        box = add_subwindow(new ColorsieveFActive(client, this, &c.fill_active, row));
        sliders[row] = fs_slider =
            new ColorsieveFSSlider(client, this, slider_x, y, slider_w, row_h, -15, 15, 50);
        // The fill row places its four readouts itself and leaves nreadouts at 0 and button null,
        // so the common placement below skips both.
        const int ry = y + (row_h - col_h) / 2 + 1;
        const int xs[4] = {readout_x, readout_x + narrow_col, readout_x + 2 * narrow_col,
                           readout_x + 3 * narrow_col + 2 * gap};
        for (int i = 0; i < 4; i++) {
          CS_Tumble* t = readouts[row][i];
          t->x = xs[i], t->y = ry;
          t->reposition_window(xs[i], ry, t->w, 1);
        }
        erode->reposition_window(window_w - 20 - erode->get_w(), y + (row_h - erode->get_h()) / 2);
        titles[12]->reposition_window(erode->get_x() - titles[12]->get_w() - gap,
                                      y + (row_h - titles[12]->get_h()) / 2);
        break;
      }
      case CS_ROW_RA: case CS_ROW_GA: case CS_ROW_BA: case CS_ROW_SA: case CS_ROW_VA: {
        // Created in the order lower, upper, gamma, which is the meaning of which in
        // ColorsieveAdjustReadout.
        for (int i = 0; i < 3; i++)
          readouts[row][i] = add_subwindow(new ColorsieveAdjustReadout(client, this, row, i == 2 ? 2 : i, readout_w));
        nreadouts = 3;
        ColorsieveChannelRow* s = nullptr;
        switch (row) {
          case CS_ROW_RA:
            box = add_subwindow(new ColorsieveRAActive(client, this, &c.red_adjust_active, row));
            button = new ColorsieveRAReset(this, row, button_w);
            s = ra_slider = new ColorsieveRASlider(client, this, slider_x, y, slider_w, row_h);
            break;
          case CS_ROW_GA:
            box = add_subwindow(new ColorsieveGAActive(client, this, &c.green_adjust_active, row));
            button = new ColorsieveGAReset(this, row, button_w);
            s = ga_slider = new ColorsieveGASlider(client, this, slider_x, y, slider_w, row_h);
            break;
          case CS_ROW_BA:
            box = add_subwindow(new ColorsieveBAActive(client, this, &c.blue_adjust_active, row));
            button = new ColorsieveBAReset(this, row, button_w);
            s = ba_slider = new ColorsieveBASlider(client, this, slider_x, y, slider_w, row_h);
            break;
          case CS_ROW_SA:
            box = add_subwindow(new ColorsieveSAActive(client, this, &c.saturation_adjust_active, row));
            button = new ColorsieveSAReset(this, row, button_w);
            s = sa_slider = new ColorsieveSASlider(client, this, slider_x, y, slider_w, row_h);
            break;
          default:
            box = add_subwindow(new ColorsieveVAActive(client, this, &c.value_adjust_active, row));
            button = new ColorsieveVAReset(this, row, button_w);
            s = va_slider = new ColorsieveVASlider(client, this, slider_x, y, slider_w, row_h);
        }
        sliders[row] = s;
        break;
      }
      case CS_ROW_HA:
        readouts[row][0] = add_subwindow(new ColorsieveHAReadout(client, this, -180, 0, 180, 0, 1, readout_w));
        nreadouts = 1;
        box = add_subwindow(new ColorsieveHAActive(client, this, &c.hue_adjust_active, row));
        button = new ColorsieveHAReset(this, row, button_w);
        sliders[row] = ha_slider =
            new ColorsieveHASlider(client, this, slider_x, y, slider_w, row_h, -180, 180);
        break;
      case CS_ROW_OA:
        readouts[row][0] = add_subwindow(new ColorsieveOAReadout(client, this, 0, 0, 100, 0, 1, readout_w));
        nreadouts = 1;
        box = add_subwindow(new ColorsieveOAActive(client, this, &c.opacity_adjust_active, row));
        button = new ColorsieveOAReset(this, row, button_w);
        sliders[row] = oa_slider =
            new ColorsieveOASlider(client, this, slider_x, y, slider_w, row_h, 0, 100);
        break;
      default:
        readouts[row][0] = add_subwindow(new ColorsieveAAReadout(client, this, 0, 0, 100, 0, 1, readout_w));
        nreadouts = 1;
        box = add_subwindow(new ColorsieveAAActive(client, this, &c.alpha_adjust_active, row));
        button = new ColorsieveAAReset(this, row, button_w);
        sliders[row] = aa_slider =
            new ColorsieveAASlider(client, this, slider_x, y, slider_w, row_h, 0, 100);
    }
    row_boxes[row] = box;
    // The common placement.
    add_subwindow(sliders[row]);
    // Title and box are placed leftwards from label_right, so titles of different lengths end at
    // the box and not at a common left edge.
    box->reposition_window(label_right - gap - box->get_w(), y + (row_h - box->get_h()) / 2 + 1);
    title->reposition_window(label_right - 2 * gap - box->get_w() - title->get_w(),
                             y + (row_h - title->get_h()) / 2 + 1);
    if (button) {
      buttons[row] = add_subwindow(button);
      button->reposition_window(button_x, y + (row_h - button->get_h()) / 2 + 1, button_w,
                                button->get_h());
      button->draw_face(1);
    }
    const int ry = y + (row_h - col_h) / 2 + 1;
    for (int i = 0; i < nreadouts; i++) {
      CS_Tumble* t = readouts[row][i];
      // The first two readouts touch; the third, overlap or gamma, is set off by two gaps and
      // centred in its column.
      const int rx = i == 0   ? readout_x
                     : i == 1 ? readout_x + col_w
                              : readout_x + 2 * col_w + 2 * gap + (col_w - t->get_w()) / 2;
      t->x = rx, t->y = ry;
      t->reposition_window(rx, ry, t->w, 1);
    }
    // Comes after the readouts and the title exist, as update() writes to them. The first three
    // rows run before the fill slider is made, which their update() allows for with a null test.
    sliders[row]->update();
    y += row_step;

    // After the four selection rows come the heading of the adjustments and the filter switch,
    // aligned with the mark box at the top.
    if (k == 3) {
      y += row_step / 3;
      KT_Title* ca = add_subwindow(new KT_Title(20, y, _("Color Adjustment"), F));
      KT_Title* fa = add_subwindow(new KT_Title(-1, -1, _(" Filter Active"), F));
      filter_active = add_subwindow(new ColorsieveActive(client, this));
      filter_active->reposition_window(window_w - 20 - mark->get_w(),
                                       y - (filter_active->get_h() - ca->get_h()) / 2);
      fa->reposition_window(filter_active->get_x() - fa->get_w() - gap, y);
      set_color(text_color());
      const int ly = (int)(0.5 * ca->get_h() + y);
      draw_line(20 + ca->get_w() + gap, ly, fa->get_x() - 2 * gap, ly);
      y = (int)((double)1.1f * ca->get_h() + y) + row_step / 3;
    } else if (k == 6 || k == 9) {
      // Separating lines follow the blue and the value row, splitting the adjustments into colour
      // channels, hue with saturation and value, and fade with alpha.
      y += row_step / 4;
      set_color((sliders[row]->dim_color + text_color()) / 2);
      const int ly = (int)(0.5 * title->get_h() + y);
      draw_line(slider_x + 20, ly, button_x - 30, ly);
      y = (int)((double)1.1f * title->get_h() + y) + row_step / 4;
    }
  }
  client->update_lookups(0);
  // Must be set before leave_config_change() below, or its render() would return without drawing.
  created = 1;
  rows_end = y;
  // The height follows from where the rows ended, which depends on the text and widget sizes; the
  // height given to the constructor is provisional.
  resize_window(get_w(), y + row_step / 2 - 4);
  show_window();
  reposition_window(home_x, home_y, get_w(), get_h());
  // Closes the pair opened at the start: the first render happens here, and the config the window
  // was built from counts as sent.
  leave_config_change();
  if (client->server && client->server->mwindow) client->server->mwindow->sync_parameters(1);
  return 0;
}
