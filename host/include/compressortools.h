// The host's compressor kit: the configuration of one or more compressor
// bands, the gain engine, the meter and spectrum frames and the two canvases
// that the compressor windows draw on.  See host/README.md for the rules the
// engine follows.
#pragma once

#include "audio.h"
#include "nrv_api.h"
#include "subwindow.h"

#include <vector>

class FileXML;
class PluginClient;
class PluginClientWindow;
class Samples;

// One point of a level curve: input level in dB to output level in dB.
struct NRV_API compressor_point_t {
  double x, y;
};

// One band of a compressor.
class NRV_API BandConfig {
 public:
  BandConfig();
  ~BandConfig();

  void copy_from(BandConfig* src);
  int equivalent(BandConfig* that);
  // Reads the band from the "COMPRESSORBAND" tag that `file` has just read
  // (its points follow it up to "/COMPRESSORBAND").  The band's curve is
  // replaced by the points read.
  void read_data(FileXML* file, int multiband);
  // Writes one "COMPRESSORBAND" tag (with "NUMBER" = band when multiband),
  // its points and the closing tag, each on a line of its own.
  void save_data(FileXML* file, int band, int multiband);
  // Empty curve (1:1), makeup 0, the default attack and release, no solo
  // or bypass.  The frequency edge stays.
  void reset();

  static constexpr double default_attack = 0.01;
  static constexpr double default_release = 0.1;

  // The level curve, sorted by input level.
  std::vector<compressor_point_t> levels;
  int solo = 0;
  int bypass = 0;
  // Seconds; the engine takes a negative value as 0.
  double attack_len = default_attack;
  double release_len = default_release;
  // dB added after the curve.
  double mkup_gain = 0;
  // Upper frequency edge of the band in Hz (multiband compressors).
  int freq = 0;
};

class NRV_API CompressorConfigBase {
 public:
  explicit CompressorConfigBase(int total_bands);
  virtual ~CompressorConfigBase();
  CompressorConfigBase(const CompressorConfigBase&) = delete;
  CompressorConfigBase& operator=(const CompressorConfigBase&) = delete;

  virtual void copy_from(CompressorConfigBase& that);
  virtual int equivalent(CompressorConfigBase& that);
  // Holds every value read from a keyframe to what the engine can use:
  // points sorted and inside min_db .. max_db (one point per input level),
  // the current band, the input mode and the trigger channel in range.
  void boundaries();
  // The global values: trigger 0, input mode trigger, no smoothing-only,
  // current band 0, curve range.
  void reset_base();
  // Every band reset; the band edges back to their defaults.
  void reset_bands();

  // Output level in dB of a band's curve for an input level in dB.  An empty
  // curve is 1:1; below the first point the curve runs parallel to 1:1
  // through it; between points linearly; above the last point it stays at
  // the last point's output (a limiter).
  double calculate_output(int band, double x_db);
  // Adds a point (or moves the point at the same input level) to a band's
  // curve, keeping it sorted; returns its index.
  int set_point(int band, double x_db, double y_db);
  void remove_point(int band, int number);

  enum { TRIGGER = 0, MAX = 1, SUM = 2 };
  static constexpr int max_bands = 3;

  int total_bands;
  BandConfig bands[max_bands];
  // The curve's range in dB.
  double min_db = -80;
  double max_db = 0;
  int current_band = 0;
  int trigger = 0;
  int input = TRIGGER;
  int smoothing_only = 0;
};

// Meter data of a compressor band: a gain frame (kind 1) or a spectrum
// frame (kind 0).  position is in seconds.
class NRV_API CompressorClientFrame : public PluginClientFrame {
 public:
  CompressorClientFrame(int kind, int band);
  ~CompressorClientFrame() override;
  enum { FREQ_COMPRESSORFRAME = 0, GAIN_COMPRESSORFRAME = 1 };
  int kind;
  int band;
};

class NRV_API CompressorGainFrame : public CompressorClientFrame {
 public:
  CompressorGainFrame();
  ~CompressorGainFrame() override;
  // Linear gain applied and input level seen by the detector.
  double gain = 1;
  double level = 0;
};

// A spectrum for the EQ canvas.  The frame owns `data` (allocated with
// new[]) and frees it; a derived frame that frees data itself sets it to
// null.
class NRV_API CompressorFreqFrame : public CompressorClientFrame {
 public:
  CompressorFreqFrame();
  ~CompressorFreqFrame() override;
  // Replaces data with `size` zeroed values.
  void allocate(int size);
  double* data = nullptr;
  int data_size = 0;
  // Largest bin magnitude, largest output sample, half the sample rate.
  double freq_max = 0;
  double time_max = 0;
  int nyquist = 0;
};

// The gain computation of one band over all channels.
class NRV_API CompressorEngine {
 public:
  CompressorEngine(CompressorConfigBase* config, int band);
  ~CompressorEngine();
  CompressorEngine(const CompressorEngine&) = delete;
  CompressorEngine& operator=(const CompressorEngine&) = delete;

  // Forgets the gain state, the look-ahead and the meter count.
  void reset();
  // Attack and release in samples, and the look-ahead: the samples process
  // needs beyond each block (the attack).
  void calculate_ranges(int* attack_samples, int* release_samples, int* preview_samples,
                        int sample_rate);
  // Compresses `size` samples of each channel.  Every input channel holds
  // size + look-ahead samples that follow each other in playing order; out
  // may be in (in place).  Consecutive calls must continue each other
  // (reset between streams).  Meter points are left in gain_values,
  // level_values and gain_offsets (seconds from the block's start).
  void process(Samples** output_buffer, Samples** input_buffer, int size, int sample_rate,
               int channels, int64 start_position);

  // The longest attack (and so look-ahead) in seconds; longer counts as it.
  static constexpr double max_attack = 10.0;
  // Samples between meter points; 0: sample_rate / 24 + 1.
  int gui_frame_samples = 0;
  std::vector<double> gain_values;
  std::vector<double> level_values;
  std::vector<double> gain_offsets;

  CompressorConfigBase* config;
  int band;

 private:
  double detector(Samples** input, int channels, int i);
  // Gain for a smoothed level in dB.
  double gain_of(double level_db);
  // Sliding maximum of the detector over the look-ahead: a queue of
  // (stream index, value) with falling values.
  void push(int64 index, double value);
  std::vector<int64> queue_index;
  std::vector<double> queue_value;
  int queue_head = 0, queue_count = 0;
  int64 stream_index = 0;  // stream index of the block's first sample
  int64 pushed = 0;        // next stream index to push
  int last_preview = -1;
  double envelope_db;
  int meter_count = 0;
  double meter_level = 0;
};

// The curve editor: input level along x, output level up y, both
// min_db .. max_db.  A press near a point makes it current (operation 1)
// and drags it; a press elsewhere adds a point there; the right button
// deletes the point under it.  Holding Shift snaps to the grid.
class NRV_API CompressorCanvasBase : public KT_SubWindow {
 public:
  CompressorCanvasBase(CompressorConfigBase* config, PluginClient* plugin,
                       PluginClientWindow* window, int x, int y, int w, int h);
  ~CompressorCanvasBase() override;

  int create_objects() override;
  // Redraws the grid and the current band's curve.
  void update();
  int is_dragging() const { return dragging; }
  int button_press_event() override;
  int button_release_event() override;
  int cursor_motion_event() override;
  // Called after every edit of the curve.
  virtual void update_window();

  // Canvas position of a level and back.
  int x_to_pixel(double x_db) const;
  int y_to_pixel(double y_db) const;
  double pixel_to_x(int px) const;
  double pixel_to_y(int py) const;

  enum { NONE = 0, DRAG = 1 };
  // Grid step in dB.
  static constexpr double grid_db = 6;
  // A press this close (pixels) to a point takes it.
  static constexpr int point_size = 10;

  CompressorConfigBase* config;
  PluginClient* plugin;
  PluginClientWindow* window;
  int current_point = -1;
  int current_operation = NONE;

 private:
  double snap(double db) const;
  int dragging = 0;
};

// Spectrum and gain envelopes over the logarithmic frequency scale; the
// level axis runs from min_db (bottom) to max_db (top).  Not a widget: it
// adds its drawing area to the parent in initialize().
class NRV_API EQCanvas {
 public:
  EQCanvas(KT_WindowBase* parent, int x, int y, int w, int h, float min_db, float max_db);
  ~EQCanvas();
  EQCanvas(const EQCanvas&) = delete;
  EQCanvas& operator=(const EQCanvas&) = delete;

  // Makes the drawing area and draws the grid.
  void initialize();
  // Clears the area, draws the grid and, with a frame, its spectrum: the
  // window_size / 2 bins from data[offset] (size values in all), each bin
  // scaled so that the largest one shows the frame's output peak.  -1 for
  // offset, size and window_size: the frame's whole data.
  void update_spectrogram(CompressorFreqFrame* frame, int offset = -1, int size = -1,
                          int window_size = -1);
  // Draws window_size / 2 linear gains, one per bin of a window_size FFT at
  // sample_rate, as a curve: the current envelope in white, others grey.
  void draw_envelope(double* envelope, int sample_rate, int window_size, int is_current,
                     int is_top);

  // Frequency divisions of the grid.
  int freq_divisions = 5;
  KT_WindowBase* parent;
  KT_SubWindow* canvas = nullptr;
  int x, y, w, h;
  double min_db, max_db;

  static constexpr int grid_color = 0x555555;
  static constexpr int spectrum_color = 0xafafaf;
  static constexpr int current_color = 0xffffff;
  static constexpr int other_color = 0x808080;

 private:
  void draw_grid();
  int db_to_y(double db) const;
};
