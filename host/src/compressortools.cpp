// The compressor kit: band configuration, gain engine, frames and canvases.
#include "compressortools.h"

#include "db.h"
#include "filexml.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <limits>

// -- BandConfig --------------------------------------------------------------------------

BandConfig::BandConfig() {}
BandConfig::~BandConfig() {}

void BandConfig::copy_from(BandConfig* src) {
  levels = src->levels;
  solo = src->solo;
  bypass = src->bypass;
  attack_len = src->attack_len;
  release_len = src->release_len;
  mkup_gain = src->mkup_gain;
  freq = src->freq;
}

// Points and times may differ by less than 0.001, so small rounding in saved text does not count
// as a change; freq must match exactly.
int BandConfig::equivalent(BandConfig* that) {
  if (levels.size() != that->levels.size()) return 0;
  for (size_t i = 0; i < levels.size(); i++) {
    if (std::fabs(levels[i].x - that->levels[i].x) >= 0.001 ||
        std::fabs(levels[i].y - that->levels[i].y) >= 0.001)
      return 0;
  }
  return solo == that->solo && bypass == that->bypass &&
         std::fabs(attack_len - that->attack_len) < 0.001 &&
         std::fabs(release_len - that->release_len) < 0.001 &&
         std::fabs(mkup_gain - that->mkup_gain) < 0.001 && freq == that->freq;
}

// Expects the opening tag to be loaded in file already. A missing property keeps its current
// value, but the points are always replaced by those found before the closing tag or the end of
// the file.
void BandConfig::read_data(FileXML* file, int) {
  attack_len = file->tag.get_property("ATTACK_LEN", attack_len);
  release_len = file->tag.get_property("RELEASE_LEN", release_len);
  mkup_gain = file->tag.get_property("MKUP_GAIN", mkup_gain);
  freq = file->tag.get_property("FREQ", freq);
  solo = file->tag.get_property("SOLO", solo);
  bypass = file->tag.get_property("BYPASS", bypass);
  levels.clear();
  while (!file->read_tag()) {
    if (file->tag.title_is("/COMPRESSORBAND")) break;
    if (file->tag.title_is("LEVEL")) {
      compressor_point_t point;
      point.x = file->tag.get_property("X", 0.0);
      point.y = file->tag.get_property("Y", 0.0);
      // A NaN would break the ordering that the sort below needs, so such points are dropped.
      if (std::isfinite(point.x) && std::isfinite(point.y)) levels.push_back(point);
    }
  }
  // Stable, so points with equal x keep their file order, which boundaries() uses to decide which
  // one stays.
  std::stable_sort(levels.begin(), levels.end(),
                   [](const compressor_point_t& a, const compressor_point_t& b) { return a.x < b.x; });
}

// NUMBER is written for multiband configurations, and read_data() does not look at it, so matching
// a tag to its band is up to the caller.
void BandConfig::save_data(FileXML* file, int band, int multiband) {
  file->tag.set_title("COMPRESSORBAND");
  if (multiband) file->tag.set_property("NUMBER", band);
  file->tag.set_property("ATTACK_LEN", attack_len);
  file->tag.set_property("RELEASE_LEN", release_len);
  file->tag.set_property("MKUP_GAIN", mkup_gain);
  file->tag.set_property("FREQ", freq);
  file->tag.set_property("SOLO", solo);
  file->tag.set_property("BYPASS", bypass);
  file->append_tag();
  file->append_newline();
  for (const auto& point : levels) {
    file->tag.set_title("LEVEL");
    file->tag.set_property("X", point.x);
    file->tag.set_property("Y", point.y);
    file->append_tag();
    file->tag.set_title("/LEVEL");
    file->append_tag();
    file->append_newline();
  }
  file->tag.set_title("/COMPRESSORBAND");
  file->append_tag();
  file->append_newline();
}

// Leaves freq alone, as its default depends on the band's place; reset_bands() sets it.
void BandConfig::reset() {
  levels.clear();
  solo = 0;
  bypass = 0;
  attack_len = default_attack;
  release_len = default_release;
  mkup_gain = 0;
}

// -- CompressorConfigBase -------------------------------------------------------------------

CompressorConfigBase::CompressorConfigBase(int total_bands)
    : total_bands(std::clamp(total_bands, 1, max_bands)) {
  reset_base();
  reset_bands();
}

CompressorConfigBase::~CompressorConfigBase() {}

// Copies all max_bands bands, used or not, but total_bands stays that of the target.
void CompressorConfigBase::copy_from(CompressorConfigBase& that) {
  min_db = that.min_db;
  max_db = that.max_db;
  current_band = that.current_band;
  trigger = that.trigger;
  input = that.input;
  smoothing_only = that.smoothing_only;
  for (int i = 0; i < max_bands; i++) bands[i].copy_from(&that.bands[i]);
}

// current_band is copied by copy_from() but not compared here, so selecting another band does not
// make two configurations differ. Bands past total_bands are ignored as well.
int CompressorConfigBase::equivalent(CompressorConfigBase& that) {
  if (total_bands != that.total_bands || trigger != that.trigger || input != that.input ||
      smoothing_only != that.smoothing_only || std::fabs(min_db - that.min_db) >= 0.001 ||
      std::fabs(max_db - that.max_db) >= 0.001)
    return 0;
  for (int i = 0; i < total_bands; i++)
    if (!bands[i].equivalent(&that.bands[i])) return 0;
  return 1;
}

// Brings values from outside, such as keyframe text, into the ranges that the engine and canvases
// rely on.
void CompressorConfigBase::boundaries() {
  // Pixel and level conversions divide by max_db - min_db, so an empty, reversed or non-finite
  // range falls back to -80..0.
  if (!std::isfinite(min_db) || !std::isfinite(max_db) || min_db >= max_db) min_db = -80, max_db = 0;
  current_band = std::clamp(current_band, 0, total_bands - 1);
  if (input < TRIGGER || input > SUM) input = TRIGGER;
  if (trigger < 0) trigger = 0;
  smoothing_only = smoothing_only ? 1 : 0;
  for (int b = 0; b < total_bands; b++) {
    BandConfig& band = bands[b];
    if (!std::isfinite(band.attack_len)) band.attack_len = BandConfig::default_attack;
    if (!std::isfinite(band.release_len)) band.release_len = BandConfig::default_release;
    if (!std::isfinite(band.mkup_gain)) band.mkup_gain = 0;
    band.solo = band.solo ? 1 : 0;
    band.bypass = band.bypass ? 1 : 0;
    if (band.freq < 0) band.freq = 0;
    for (auto& point : band.levels) {
      point.x = std::clamp(point.x, min_db, max_db);
      point.y = std::clamp(point.y, min_db, max_db);
    }
    std::stable_sort(band.levels.begin(), band.levels.end(),
                     [](const compressor_point_t& a, const compressor_point_t& b) { return a.x < b.x; });
    // One point per input level: the later one stays.
    std::vector<compressor_point_t> kept;
    // Clamping can put several points on the same edge. With a range of -80..0, points at -100 and
    // -90 both land on -80, and the one that was at -90 survives.
    for (const auto& point : band.levels) {
      if (!kept.empty() && std::fabs(kept.back().x - point.x) < 1e-9) kept.back() = point;
      else kept.push_back(point);
    }
    band.levels.swap(kept);
  }
}

void CompressorConfigBase::reset_base() {
  min_db = -80;
  max_db = 0;
  current_band = 0;
  trigger = 0;
  input = TRIGGER;
  smoothing_only = 0;
}

// Depends on total_bands being set already: a single band gets 20000 rather than the first edge.
void CompressorConfigBase::reset_bands() {
  static const int edges[max_bands] = {300, 3000, 20000};
  for (int i = 0; i < max_bands; i++) {
    bands[i].reset();
    bands[i].freq = total_bands == 1 ? 20000 : edges[i];
  }
}

// Maps an input level in dB to an output level, assuming points sorted by x. With points (-40,
// -40) and (0, -20), an input of -20 gives -40 + 20 * 20 / 40 = -30. Below the first point the
// curve runs parallel to the 1:1 line, so -60 gives -60; above the last point it is flat, so 5
// gives -20.
double CompressorConfigBase::calculate_output(int band, double x) {
  const auto& levels = bands[std::clamp(band, 0, max_bands - 1)].levels;
  // No points means no compression: the output level equals the input level.
  if (levels.empty()) return x;
  if (x <= levels.front().x) return levels.front().y + (x - levels.front().x);
  if (x >= levels.back().x) return levels.back().y;
  for (size_t i = 0; i + 1 < levels.size(); i++) {
    const auto& a = levels[i];
    const auto& b = levels[i + 1];
    if (x < b.x) {
      if (b.x - a.x <= 0) return b.y;
      return a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
    }
  }
  return levels.back().y;
}

// Returns the index where the point ended up, which the canvas keeps as its current point. An
// existing point at the same x only changes its y; otherwise the new one goes before the first
// larger x, so the list stays sorted.
int CompressorConfigBase::set_point(int band, double x, double y) {
  auto& levels = bands[std::clamp(band, 0, max_bands - 1)].levels;
  x = std::clamp(x, min_db, max_db);
  y = std::clamp(y, min_db, max_db);
  for (size_t i = 0; i < levels.size(); i++) {
    if (std::fabs(levels[i].x - x) < 1e-9) {
      levels[i].y = y;
      return (int)i;
    }
    if (levels[i].x > x) {
      levels.insert(levels.begin() + i, compressor_point_t{x, y});
      return (int)i;
    }
  }
  levels.push_back(compressor_point_t{x, y});
  return (int)levels.size() - 1;
}

void CompressorConfigBase::remove_point(int band, int number) {
  auto& levels = bands[std::clamp(band, 0, max_bands - 1)].levels;
  // A number outside the list is ignored.
  if (number >= 0 && number < (int)levels.size()) levels.erase(levels.begin() + number);
}

// -- frames ------------------------------------------------------------------------------------

CompressorClientFrame::CompressorClientFrame(int kind, int band) : kind(kind), band(band) {}
CompressorClientFrame::~CompressorClientFrame() {}

CompressorGainFrame::CompressorGainFrame() : CompressorClientFrame(GAIN_COMPRESSORFRAME, 0) {}
CompressorGainFrame::~CompressorGainFrame() {}

CompressorFreqFrame::CompressorFreqFrame() : CompressorClientFrame(FREQ_COMPRESSORFRAME, 0) {}
CompressorFreqFrame::~CompressorFreqFrame() { delete[] data; }

// Old contents are lost and the new ones start at zero. At least one element is allocated, so data
// is not null even for size 0, and data_size is what tells whether there is anything to read.
void CompressorFreqFrame::allocate(int size) {
  delete[] data;
  data_size = size > 0 ? size : 0;
  data = new double[data_size > 0 ? data_size : 1]();
}

// -- CompressorEngine ---------------------------------------------------------------------------

CompressorEngine::CompressorEngine(CompressorConfigBase* config, int band)
    : config(config), band(std::clamp(band, 0, CompressorConfigBase::max_bands - 1)) {
  reset();
}

CompressorEngine::~CompressorEngine() {}

// Needed whenever the next block does not follow the last one, since the queue holds levels read
// ahead from the old position. The envelope restarts at the bottom of the range, and last_preview
// at -1 keeps the first block from looking like a shortened look-ahead.
void CompressorEngine::reset() {
  queue_head = queue_count = 0;
  stream_index = pushed = 0;
  last_preview = -1;
  envelope_db = config->min_db;
  meter_count = 0;
  meter_level = 0;
  gain_values.clear();
  level_values.clear();
  gain_offsets.clear();
}

// The look-ahead equals the attack, so the envelope can begin to rise early enough to arrive with
// the peak. Pointers for unwanted results may be null.
void CompressorEngine::calculate_ranges(int* attack_samples, int* release_samples,
                                        int* preview_samples, int sample_rate) {
  const BandConfig& b = config->bands[band];
  auto samples = [&](double seconds) {
    if (!(seconds > 0)) return 0;  // negative and NaN as 0
    double n = seconds * (sample_rate > 0 ? sample_rate : 0);
    // The cap keeps the conversion to int defined and leaves room for the small additions in
    // process(). Half a second at 48000 gives 24000.
    return n >= (double)(1 << 30) ? (1 << 30) : (int)n;
  };
  // The look-ahead is buffered per channel and band: a longer attack from a
  // keyframe counts as the longest the windows offer.
  const int attack = samples(std::min(b.attack_len, CompressorEngine::max_attack));
  if (attack_samples) *attack_samples = attack;
  if (release_samples) *release_samples = samples(b.release_len);
  if (preview_samples) *preview_samples = attack;
}

// Reduces one sample position to a single non-negative level, which process() relies on when it
// uses -1 as a mark for no peak yet. The index may lie past the block, inside the look-ahead.
double CompressorEngine::detector(Samples** input, int channels, int i) {
  switch (config->input) {
    case CompressorConfigBase::MAX: {
      double m = 0;
      for (int c = 0; c < channels; c++) m = std::max(m, std::fabs(input[c]->get_data()[i]));
      return m;
    }
    case CompressorConfigBase::SUM: {
      double s = 0;
      // Absolute values are added, so opposite phases do not cancel: 0.5 and -0.5 give 1.0, where
      // MAX gives 0.5.
      for (int c = 0; c < channels; c++) s += std::fabs(input[c]->get_data()[i]);
      return s;
    }
    default: {
      // A trigger beyond the channels present is the last one.
      const int c = std::clamp(config->trigger, 0, channels - 1);
      return std::fabs(input[c]->get_data()[i]);
    }
  }
}

double CompressorEngine::gain_of(double level_db) {
  // Makeup gain from keyframe text is held to the knobs' range at use, so a
  // huge value cannot make the output infinite.
  const double makeup = std::clamp(config->bands[band].mkup_gain, -10.0, 10.0);
  // The gain is the distance from the input level to the curve. A level of -20 with a curve output
  // of -30 and no makeup gives -10 dB, a factor of about 0.316.
  const double out_db = config->calculate_output(band, level_db) + makeup;
  return DB::fromdb(out_db - level_db);
}

// Keeps a ring of candidates for the sliding maximum, with values falling from head to back, so
// the head is the maximum. An older entry that is not larger than the new one can never be the
// maximum again, because it also expires sooner: after 0.5 and 0.2, pushing 0.3 leaves 0.5 and
// 0.3. The ring must already have room for one more entry.
void CompressorEngine::push(int64 index, double value) {
  const int cap = (int)queue_value.size();
  while (queue_count > 0) {
    int back = (queue_head + queue_count - 1) % cap;
    if (queue_value[back] > value) break;
    queue_count--;
  }
  int slot = (queue_head + queue_count) % cap;
  queue_index[slot] = index;
  queue_value[slot] = value;
  queue_count++;
}

// Each input buffer must hold size samples plus the look-ahead, because the detector reads up to
// preview samples past the block. The last argument is unused: continuity comes from stream_index,
// so blocks must follow one another or reset() must come between. Output may be the input itself,
// since a position is measured before it is overwritten.
void CompressorEngine::process(Samples** output_buffer, Samples** input_buffer, int size,
                               int sample_rate, int channels, int64) {
  gain_values.clear();
  level_values.clear();
  gain_offsets.clear();
  if (size <= 0 || channels <= 0 || !input_buffer || !output_buffer) return;
  int attack, release, preview;
  calculate_ranges(&attack, &release, &preview, sample_rate);
  const BandConfig& b = config->bands[band];
  // Without a set frame length, meters get about 24 values a second: 48000 gives one value per
  // 2001 samples.
  const int interval = gui_frame_samples > 0 ? gui_frame_samples : sample_rate / 24 + 1;

  // A shorter look-ahead than before: start the sliding maximum over.
  if (preview < last_preview) {
    // Entries read under the longer look-ahead lie beyond the new window and would act too early.
    // Moving pushed back makes the loop read the levels again from the start of this block.
    queue_head = queue_count = 0;
    pushed = stream_index;
  }
  last_preview = preview;
  // The window spans preview + 1 samples, and a new level is pushed before the expired one is
  // removed, which takes one more slot.
  const int need = preview + 2;
  if ((int)queue_value.size() < need) {
    std::vector<int64> index(need);
    std::vector<double> value(need);
    const int cap = (int)queue_value.size();
    // Slots are found modulo the capacity, so entries are laid out from 0 in order before it
    // changes. On first use the capacity is 0, but the queue is empty too, so the modulo is not
    // reached.
    for (int k = 0; k < queue_count; k++) {
      index[k] = queue_index[(queue_head + k) % cap];
      value[k] = queue_value[(queue_head + k) % cap];
    }
    queue_index.swap(index);
    queue_value.swap(value);
    queue_head = 0;
  }
  const int cap = (int)queue_value.size();

  const double range = config->max_db - config->min_db;
  const double inf = std::numeric_limits<double>::infinity();
  // Steps are in dB per sample, with the attack time spent on the whole range: 80 dB over 480
  // samples is 1/6 dB each, so a 20 dB rise takes 120 samples. An infinite step for a zero time
  // lets the envelope jump straight to the peak.
  const double attack_step = attack > 0 ? range / attack : inf;
  const double release_step = release > 0 ? range / release : inf;
  // NaN differs from every value, so the first comparison below always computes a gain.
  double last_env = std::numeric_limits<double>::quiet_NaN(), gain = 1;
  double last_peak = -1, peak_db = config->min_db;

  for (int i = 0; i < size; i++) {
    const int64 now = stream_index + i;
    // A fresh stream reads preview + 1 levels at its first sample and one at each later sample.
    // With a look-ahead of 3, sample 0 reads 0..3 and sample 1 reads 4.
    while (pushed <= now + preview) {
      push(pushed, detector(input_buffer, channels, (int)(pushed - stream_index)));
      pushed++;
    }
    // Levels before the current sample have left the window.
    while (queue_count > 0 && queue_index[queue_head] < now) {
      queue_head = (queue_head + 1) % cap;
      queue_count--;
    }
    const double peak = queue_count > 0 ? queue_value[queue_head] : 0;
    // The logarithm is taken again just when the maximum changes. Silence is held at min_db, so
    // the envelope does not sink below the range.
    if (peak != last_peak) {
      last_peak = peak;
      peak_db = std::max(DB::todb(peak), config->min_db);
    }
    // Moves towards the peak by at most one step and never past it. As the peak is seen one attack
    // time ahead, a rise of up to the full range is done when the loud sample is reached.
    if (peak_db > envelope_db) envelope_db = std::min(peak_db, envelope_db + attack_step);
    else envelope_db = std::max(peak_db, envelope_db - release_step);

    double meter_gain = 1;
    // The envelope has already moved on, so leaving bypass continues from the right level. In
    // place there is nothing to copy, and the meter shows a gain of 1.
    if (b.bypass) {
      if (output_buffer != input_buffer)
        for (int c = 0; c < channels; c++) output_buffer[c]->get_data()[i] = input_buffer[c]->get_data()[i];
    } else if (config->smoothing_only) {
      // The smoothed level itself, to hear what the detector follows.
      const double level = envelope_db > config->min_db ? DB::fromdb(envelope_db) : 0.0;
      for (int c = 0; c < channels; c++) output_buffer[c]->get_data()[i] = level;
    } else {
      // The curve and the power function are evaluated again only when the envelope has moved,
      // which spares work on steady levels.
      if (envelope_db != last_env) {
        last_env = envelope_db;
        gain = gain_of(envelope_db);
      }
      meter_gain = gain;
      for (int c = 0; c < channels; c++)
        output_buffer[c]->get_data()[i] = input_buffer[c]->get_data()[i] * gain;
    }

    meter_level = std::max(meter_level, peak);
    // The count and the peak carry over between calls, so a meter interval can span several blocks
    // and a short block may yield no value.
    if (++meter_count >= interval) {
      gain_values.push_back(meter_gain);
      level_values.push_back(meter_level);
      // Seconds from the start of this block: sample 2000 at 48000 gives about 0.042.
      gain_offsets.push_back((double)i / (sample_rate > 0 ? sample_rate : 1));
      meter_count = 0;
      meter_level = 0;
    }
  }
  stream_index += size;
}

// -- CompressorCanvasBase -------------------------------------------------------------------------

CompressorCanvasBase::CompressorCanvasBase(CompressorConfigBase* config, PluginClient* plugin,
                                           PluginClientWindow* window, int x, int y, int w, int h)
    : KT_SubWindow(x, y, w, h, 0x000000), config(config), plugin(plugin), window(window) {}

CompressorCanvasBase::~CompressorCanvasBase() {}

int CompressorCanvasBase::create_objects() {
  update();
  return 0;
}

// Maps min_db to column 0 and max_db to the last one. With a width of 161 and a range of -80..0,
// -40 lands on column 80.
int CompressorCanvasBase::x_to_pixel(double x_db) const {
  return (int)std::lround((x_db - config->min_db) * (get_w() - 1) / (config->max_db - config->min_db));
}
// Rows count downwards, so max_db is row 0.
int CompressorCanvasBase::y_to_pixel(double y_db) const {
  return (int)std::lround((config->max_db - y_db) * (get_h() - 1) / (config->max_db - config->min_db));
}
// The inverse of x_to_pixel(). A drag may leave the canvas, so the result is held to the range,
// and a canvas one pixel wide does not divide by zero.
double CompressorCanvasBase::pixel_to_x(int px) const {
  const int w = std::max(1, get_w() - 1);
  return std::clamp(config->min_db + (double)px * (config->max_db - config->min_db) / w,
                    config->min_db, config->max_db);
}
double CompressorCanvasBase::pixel_to_y(int py) const {
  const int h = std::max(1, get_h() - 1);
  return std::clamp(config->max_db - (double)py * (config->max_db - config->min_db) / h,
                    config->min_db, config->max_db);
}

double CompressorCanvasBase::snap(double db) const {
  if (!shift_down()) return db;
  // Grid lines lie at whole steps down from the top of the range.
  double steps = std::round((config->max_db - db) / grid_db);
  // Rounding to a grid line can pass the bottom when the range is not a whole number of steps,
  // hence the clamp.
  return std::clamp(config->max_db - steps * grid_db, config->min_db, config->max_db);
}

// Redraws everything from config, so it must be called after each change to the curve. Handles are
// drawn last, to lie over the curve.
void CompressorCanvasBase::update() {
  const int w = get_w(), h = get_h();
  clear_box(0, 0, w, h);
  set_color(0x404040);
  for (double db = config->max_db; db >= config->min_db; db -= grid_db) {
    draw_line(x_to_pixel(db), 0, x_to_pixel(db), h - 1);
    draw_line(0, y_to_pixel(db), w - 1, y_to_pixel(db));
  }
  const int band = std::clamp(config->current_band, 0, config->total_bands - 1);
  set_color(0xffffff);
  int prev_y = 0;
  // The curve is evaluated once per column and joined with lines, so it shows what
  // calculate_output() gives, including the parts outside the points.
  for (int px = 0; px < w; px++) {
    int py = y_to_pixel(std::clamp(config->calculate_output(band, pixel_to_x(px)), config->min_db,
                                   config->max_db));
    if (px > 0) draw_line(px - 1, prev_y, px, py);
    prev_y = py;
  }
  const auto& levels = config->bands[band].levels;
  for (int i = 0; i < (int)levels.size(); i++) {
    set_color(i == current_point && current_operation == DRAG ? 0xff0000 : 0xffffff);
    draw_rectangle(x_to_pixel(levels[i].x) - point_size / 2, y_to_pixel(levels[i].y) - point_size / 2,
                   point_size, point_size);
  }
  flash(1);
}

void CompressorCanvasBase::update_window() {}

// Button 3 removes the point under the cursor; another button grabs it, or creates one where there
// is none. Changes are drawn first and then sent to the plugin, if there is one.
int CompressorCanvasBase::button_press_event() {
  if (!is_event_win() || !cursor_inside()) return 0;
  const int band = std::clamp(config->current_band, 0, config->total_bands - 1);
  auto& levels = config->bands[band].levels;
  const int px = get_cursor_x(), py = get_cursor_y();
  int hit = -1;
  for (int i = 0; i < (int)levels.size(); i++) {
    // The cursor hits a point when it is within half a handle of its centre in both directions;
    // where handles overlap, the lower index wins.
    if (std::abs(x_to_pixel(levels[i].x) - px) <= point_size / 2 &&
        std::abs(y_to_pixel(levels[i].y) - py) <= point_size / 2) {
      hit = i;
      break;
    }
  }
  if (get_buttonpress() == 3) {
    if (hit < 0) return 0;
    config->remove_point(band, hit);
    current_point = -1;
    current_operation = NONE;
    dragging = 0;
  } else {
    if (hit < 0) hit = config->set_point(band, snap(pixel_to_x(px)), snap(pixel_to_y(py)));
    current_point = hit;
    current_operation = DRAG;
    dragging = 1;
  }
  update();
  update_window();
  if (plugin) plugin->send_configure_change();
  return 1;
}

int CompressorCanvasBase::cursor_motion_event() {
  if (!dragging) return 0;
  const int band = std::clamp(config->current_band, 0, config->total_bands - 1);
  auto& levels = config->bands[band].levels;
  // The band or its points may have changed since the press, so the remembered index is checked
  // before use.
  if (current_point < 0 || current_point >= (int)levels.size()) return 0;
  const double x = snap(pixel_to_x(get_cursor_x()));
  const double y = snap(pixel_to_y(get_cursor_y()));
  // The point moves; the curve stays sorted and the moved point stays current.
  config->remove_point(band, current_point);
  // The index changes when the point passes a neighbour. Landing exactly on a neighbour's x merges
  // the two, as set_point() then just changes that neighbour's y.
  current_point = config->set_point(band, x, y);
  update();
  update_window();
  if (plugin) plugin->send_configure_change();
  return 1;
}

// The motion events have already sent each change, so no further configure change goes out here.
int CompressorCanvasBase::button_release_event() {
  if (!dragging) return 0;
  dragging = 0;
  update_window();
  return 1;
}

// -- EQCanvas ---------------------------------------------------------------------------------------

EQCanvas::EQCanvas(KT_WindowBase* parent, int x, int y, int w, int h, float min_db, float max_db)
    : parent(parent), x(x), y(y), w(w), h(h), min_db(std::min(min_db, max_db)),
      max_db(std::max(min_db, max_db)) {
  // The limits may come in either order, and at least 1 dB between them keeps the division in
  // db_to_y() valid.
  if (this->max_db - this->min_db < 1) this->min_db = this->max_db - 1;
}

// The drawing area belongs to the parent window, which deletes it.
EQCanvas::~EQCanvas() {}

// Runs once. Without a parent canvas stays null, and the public drawing calls then return early.
void EQCanvas::initialize() {
  if (canvas || !parent) return;
  canvas = parent->add_subwindow(new KT_SubWindow(x, y, w, h, 0x000000));
  draw_grid();
  canvas->flash(1);
}

// The result lies in 0..h - 1, which lets the drawing loops use -1 for no previous point. For a
// range of -80..0 and a height of 81, -20 gives row 20.
int EQCanvas::db_to_y(double db) const {
  db = std::clamp(db, min_db, max_db);
  return (int)std::lround((max_db - db) * (h - 1) / (max_db - min_db));
}

void EQCanvas::draw_grid() {
  canvas->clear_box(0, 0, w, h);
  canvas->set_color(grid_color);
  const int divisions = freq_divisions > 0 ? freq_divisions : 1;
  // Lines fall between the divisions, not on the edges. Columns follow a logarithmic scale, so
  // equal spacing means equal frequency ratios.
  for (int k = 1; k < divisions; k++) {
    int gx = k * w / divisions;
    canvas->draw_line(gx, 0, gx, h - 1);
  }
  for (double db = max_db - 10; db > min_db; db -= 10) canvas->draw_line(0, db_to_y(db), w - 1, db_to_y(db));
}

void EQCanvas::update_spectrogram(CompressorFreqFrame* frame, int offset, int size, int window_size) {
  if (!canvas) return;
  // Clears the old trace, so a missing or empty frame leaves a bare grid.
  draw_grid();
  if (!frame || !frame->data || frame->data_size <= 0) return;
  if (offset < 0) offset = 0;
  if (size < 0 || size > frame->data_size) size = frame->data_size;
  const int half = window_size > 0 ? window_size / 2 : size - offset;
  const int nyquist = frame->nyquist > 0 ? frame->nyquist : 24000;
  canvas->set_color(spectrum_color);
  int prev_y = -1;
  for (int px = 0; px < w; px++) {
    const double f = Freq::tofreq_f(px * (double)Freq::total / w);
    // Bins are spread evenly from 0 to nyquist: with 1024 bins and 24000 Hz, 3000 Hz falls in bin
    // 128. Neighbouring low columns may share a bin, while high ones skip some.
    const int64 bin = (int64)(f * half / nyquist);
    if (bin < 0 || bin >= half || offset + bin >= size) continue;
    double level = frame->data[offset + bin];
    // Scales the spectrum so that a bin at freq_max is drawn at the level of time_max.
    if (frame->freq_max > 0) level = level / frame->freq_max * frame->time_max;
    const int py = db_to_y(DB::todb(level));
    if (prev_y >= 0) canvas->draw_line(px - 1, prev_y, px, py);
    prev_y = py;
  }
}

// Draws over what is there without clearing, so several bands can share one grid, and it has to
// come after update_spectrogram(). The envelope must hold window_size / 2 linear gains. The canvas
// is not flashed here.
void EQCanvas::draw_envelope(double* envelope, int sample_rate, int window_size, int is_current, int) {
  if (!canvas || !envelope || window_size < 2 || sample_rate <= 0) return;
  const int half = window_size / 2;
  const double nyquist = sample_rate / 2.0;
  canvas->set_color(is_current ? current_color : other_color);
  int prev_y = -1;
  for (int px = 0; px < w; px++) {
    const double f = Freq::tofreq_f(px * (double)Freq::total / w);
    const int64 bin = (int64)(f / nyquist * half);
    // Columns beyond nyquist carry on the last height as a flat line; if there is none yet, the
    // line starts at the bottom row.
    int py = prev_y;
    if (f < nyquist && bin < half) py = db_to_y(DB::todb(envelope[bin]));
    if (py < 0) py = h - 1;
    if (prev_y >= 0) canvas->draw_line(px - 1, prev_y, px, py);
    prev_y = py;
  }
}
