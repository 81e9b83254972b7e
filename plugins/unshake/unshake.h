// Unshake: steadies a shaking shot.  Every frame a block of the picture is
// sampled on concentric rings and searched in the frame before for its
// shift and twist; the measurement is added to the correction carried from
// the frame before (which fades towards zero), limited, and the frame is
// moved and turned back by it.  Multichannel: the last track is measured,
// track 0 corrected.  Measurements can be kept in a tracking file.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "trackfile.h"
#include "vframe.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class AffineEngine;
class FFT;
class Mutex;
class UnshakeMain;
class UnshakeScan;

class UnshakeConfig {
 public:
  UnshakeConfig();
  void init();
  int equivalent(const UnshakeConfig& that) const;
  void copy_from(const UnshakeConfig& that);
  // The configuration steps at keyframes: the previous one's.
  void interpolate(const UnshakeConfig& prev, const UnshakeConfig& next, int64_t prev_position,
                   int64_t next_position, int64_t position);

  float block_x, block_y;
  float block_w, block_h;
  float sample_r;
  int sample_steps;
  float horiz_limit, vert_limit, twist_limit;
  float shake_fade, twist_fade;
  int draw_vectors;
  char tracking_file[1024];
  int tracking;
};

// The sample counts offered: powers of two from 16 to 32768.  A count read
// from a keyframe is held to them, rounded down.
int unshake_sample_steps(double count);

// The ring shift of a correlation index k of n: k up to n / 2 counts
// forward, beyond it backward (k - n).
inline int unshake_signed_shift(int k, int n) { return k <= n / 2 ? k : k - n; }

// The samplers: bilinear, clamped at the frame's edges; one value per
// channel 0..2 at the three cursors, each cursor advanced by one.
typedef void (*UnshakeSampler)(double** out, double x, double y, unsigned char** rows,
                               int pixelsize, int max_x, int max_y);
void corner_uint8(double** out, double x, double y, unsigned char** rows, int pixelsize, int max_x,
                  int max_y);
void corner_uint16(double** out, double x, double y, unsigned char** rows, int pixelsize, int max_x,
                   int max_y);
void corner_float(double** out, double x, double y, unsigned char** rows, int pixelsize, int max_x,
                  int max_y);
// The sampler of a colour model (8-bit, 16-bit or float components).
UnshakeSampler unshake_sampler(int color_model);

// The ring samplers: out[c][i] = the sampler's channel c at
// (x + px[i], y + py[i]) for i below count, bit for bit.  With vector set
// (where yuv_vector512_usable()), the eight-samples-a-step form; else with
// vector256 set (where avx2_usable()), four samples a step for 8-bit and
// float pixels.
typedef void (*UnshakeRingSampler)(double** out, const double* px, const double* py, int count,
                                   double x, double y, unsigned char** rows, int pixelsize, int max_x,
                                   int max_y);
UnshakeRingSampler unshake_ring_sampler(int color_model, bool vector, bool vector256 = false);

// The correlation of the rings: the reference spectrum (rr, ri) times the
// conjugate of the candidate's (re, im), in place; and the peak of the
// weighted sums u[k] = 2 (w0 s0[k] + w1 s1[k] + w2 s2[k]) / 3: the first
// largest above 0 and its index (0 and 0 when none is).  With vector set
// (where yuv_vector512_usable()), eight values a step; else with vector256
// set (where avx2_usable()), four values a step; bit for bit alike.
void unshake_cross_spectrum(const double* rr, const double* ri, double* re, double* im, int n,
                            bool vector, bool vector256 = false);
void unshake_peak(const double* weight, const double* const* sums, int n, double& peak, int& at,
                  bool vector, bool vector256 = false);

// The sums of the centroid of n samples of three channels at the offsets
// (sx, sy) from (cx, cy): in sums the totals of the channels, then those of
// x times each channel, then of y times each, each added in sample order.
// With vector set (where yuv_vector512_usable()), bit for bit the same.
void unshake_centroid_sums(const double* const* samples, const double* sx, const double* sy, int n,
                           double cx, double cy, double* sums, bool vector);

class UnshakeMain : public PluginVClient {
 public:
  explicit UnshakeMain(PluginServer* server);
  ~UnshakeMain() override;

  const char* plugin_title() override { return "Unshake"; }
  int is_realtime() override { return 1; }
  int is_multichannel() override { return 1; }
  int handle_opengl() override { return 0; }
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame** frames, int64_t start_position, double frame_rate) override;

  int64_t get_ref_position();
  VFrame* new_temp(VFrame*& frame, VFrame* like);
  // as_read: a copy of the target as read, or null (then one is made).
  void transform_target(int use_opengl, VFrame* as_read = nullptr);
  void match(VFrame* ref, VFrame* cur);
  void draw_vectors(VFrame* frame);

  // The ring pattern and the sampling.
  void reset_sample(int count, double radius);
  void get_samples(VFrame* frame, double** out, double x, double y);
  void centroid(double** samples, double* mean, double* cx, double* cy);

  // The tracking file.
  int open_cache_file() { return cache.open_cache_file(); }
  void close_cache_file() { cache.close_cache_file(); }
  int load_cache_line() { return cache.load_cache_line(); }
  int get_cache_line(int64_t key) { return cache.get_cache_line(key); }
  int locate_cache_line(int64_t key) { return cache.locate_cache_line(key); }
  int load_tracking_cache(int64_t position);
  int put_cache_line(const char* line);
  int save_tracking_cache(int64_t position);
  void update_cache_file();
  void update_tracking_cache();
  void set_tracking_path();
  // The window's "Reset Tracking": the file at the configured path is
  // removed by the render side at its next upkeep (after a running rewrite
  // is finished), never while it reads or writes it.
  void request_tracking_removal();
  // The header line of a new tracking file and the check of a file's.
  std::string tracking_header();
  bool header_matches(const std::string& line);

  UnshakeConfig config;

  char cache_path[1024] = {0};
  TrackFile cache;
  UnshakeSampler sampler = corner_uint8;
  VFrame* target = nullptr;
  VFrame* temp = nullptr;
  int64_t position = -1;
  VFrame* ref = nullptr;
  int64_t ref_position = -1;
  VFrame* cur = nullptr;
  AffineEngine* affine = nullptr;
  UnshakeScan* scan = nullptr;
  float frame_w = 0, frame_h = 0;
  float half_side = 0;
  float dx = 0, dy = 0;
  float dangle = 0;
  double cx = 0, cy = 0;
  double sample_radius = 0;
  double search_w = 0, search_h = 0;
  float raw_dx = 0, raw_dy = 0;
  int grid_w = 16, grid_h = 16;
  int rings = 4;
  double ring_radius = 0;
  int sample_count = 0;
  double* sample_x = nullptr;
  double* sample_y = nullptr;
  float total_dx = 0, total_dy = 0;
  float total_angle = 0;

  // Pen size and stipple of the last overlay (tests read them).
  int last_pen = 0, last_stiple = 0;

 private:
  // The configured path the reader was last set up for.
  std::string tracking_configured;
  std::mutex removal_lock;
  std::string removal_path;
  std::atomic<bool> removal_wanted{false};
};

// The frame the overlay is drawn through: shares the pixels of a frame and
// carries a pen size.
class UnshakeVVFrame : public VFrame {
 public:
  UnshakeVVFrame(VFrame* frame, int pen_size);
  // The pen dab: (x, y) and the four diagonal neighbours at each distance
  // 1 .. pen - 1.
  void draw_pixel(int x, int y);
  int pen_size;
};

class UnshakeScanPackage : public LoadPackage {
 public:
  double x = 0, y = 0;
  // The pass's findings for this candidate (written by its worker, read
  // after the pass in package order).
  int survived = 0;
  double peak = 0;
  int shift = 0;
  double score = 0, angle = 0;
  // Set once survived and peak hold the candidate's correlation, for the
  // workers of the later packages.
  std::atomic<int> published{0};
};

class UnshakeScanUnit : public LoadClient {
 public:
  UnshakeScanUnit(UnshakeScan* server, UnshakeMain* plugin);
  ~UnshakeScanUnit() override;
  void process_package(LoadPackage* package) override;

  UnshakeScan* server;
  UnshakeMain* plugin;
  FFT* fft;

 private:
  void correlate(UnshakeScanPackage* pkg);
  // The best of the candidate's 2 rings + 1 twists into its score and angle.
  void refine(UnshakeScanPackage* pkg);
  // UnshakeScan::compare() with the scan's reference values, the current
  // picture sampled by the ring sampler at the turned grid points (the
  // same score to the bit).
  double compare(double x, double y, double angle);
  // Per-worker buffers, sized by the sample count.
  std::vector<double> samples[3], re[3], im[3];
  // And by the comparison's grid: its turned points and their values.
  std::vector<double> points_x, points_y, values[3];
};

// A candidate position of the grid and its distance from the expected one.
struct UnshakeCandidate {
  double x, y, distance;
};

class UnshakeScan : public LoadServer {
 public:
  UnshakeScan(UnshakeMain* plugin, int clients, int grid_w, int grid_h);
  ~UnshakeScan() override;
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  void scan(VFrame* ref, VFrame* cur, int count);
  double compare(double x, double y, double angle);
  // compare() with the reference's values at the grid points given, three
  // a point in grid order.
  double compare(const double* ref_values, double x, double y, double angle);
  // Samples the reference at the grid points into ref_grid.
  void sample_grid();

  UnshakeMain* plugin;
  // (The passes merge their findings after the pool, on the calling
  // thread, so that the workers never wait for each other.)
  Mutex* result_lock;
  FFT* fft;
  VFrame* cur = nullptr;
  VFrame* ref = nullptr;
  int grid_w, grid_h;
  double centre_x = 0, centre_y = 0;
  double search_w = 0, search_h = 0;
  int sample_count = 0;
  double* ref_samples[3] = {nullptr, nullptr, nullptr};
  double ref_power[3] = {0, 0, 0};
  double ref_mean[3] = {0, 0, 0};
  double ref_cx[3] = {0, 0, 0}, ref_cy[3] = {0, 0, 0};
  double* ref_re[3] = {nullptr, nullptr, nullptr};
  double* ref_im[3] = {nullptr, nullptr, nullptr};
  double best_peak = 0;
  double best_score = 0;
  double best_x = 0, best_y = 0;
  double best_angle = 0;
  // Passes run by the last scan (tests read it).
  int passes = 0;
  // The reference's values at the grid points of the whole-frame
  // comparison, sampled once a scan.
  std::vector<double> ref_grid;
  // The largest value of a component of the reference's model.
  double max_value = 255;
  // The candidates of a pass, kept between passes and frames.
  std::vector<UnshakeCandidate> candidates;
};

int coord_cmpr(const void* a, const void* b);
