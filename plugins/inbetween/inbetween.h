// Inbetween ("Interpolate Video"): makes the frames that lie between two
// input frames.  The input frames are the source taken at another frame rate
// (INPUT_RATE) or, with USE_KEYFRAMES, the frames on which the keyframes sit.
// An output frame is a cross-fade of the two weighted by its place between
// them or, with OPTIC_FLOW, a motion-compensated blend: the earlier frame is
// cut into square macroblocks, a vector is searched for each with the QX scan
// engine (opticflow.h), blocks without a usable vector take theirs from
// their visible neighbours, and both frames are warped along the
// interpolated vectors before they are blended.  DRAW_VECTORS marks the
// vectors on the output by inverting pixels.
#pragma once

#include "pluginclient.h"

#include <cstdint>
#include <vector>

class BlendMacroblock;
class OpticFlow;
class Warp;

class InbetweenConfig {
 public:
  InbetweenConfig();
  // Rates within 0.001 and every int field equal.
  int equivalent(const InbetweenConfig& that) const;
  void copy_from(const InbetweenConfig& that);

  double input_rate;
  int use_keyframes;
  int optic_flow;
  int draw_vectors;
  int search_radius;
  int macroblock_size;

  // The knobs' ranges, which keyframe values are held to as well.
  static constexpr int min_radius = 4, max_radius = 256;
  static constexpr int min_size = 8, max_size = 256;
  // A frame rate the timing can divide by: finite and above 0.
  static bool usable_rate(double rate);
};

class OpticFlowMacroblock {
 public:
  OpticFlowMacroblock();
  void copy_from(const OpticFlowMacroblock& that);

  int x = 0, y = 0;    // centre, pixels
  int dx, dy;          // vector, quarter pixels
  int is_valid = 0;    // the vector was searched and the search succeeded
  float angle1 = 0, angle2 = 0;  // the fill-in's scratch: angular interval,
  float dist = 0;                // distance,
  int visible;                   // and whether it is seen
};

class Inbetween : public PluginVClient {
 public:
  explicit Inbetween(PluginServer* server);
  ~Inbetween() override;

  const char* plugin_title() override { return "Interpolate Video"; }
  int is_realtime() override { return 1; }
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64_t start_position, double frame_rate) override;

  // Reads the two input frames for the output position (reused when held).
  void fill_border(double frame_rate, int64_t position);
  // The cross-fade of the held frames into the output at prev_weight.
  void average();
  // The grid of macroblocks over prev_frame.
  void create_macroblocks();
  // The motion-compensated blend into the output.
  void optic_flow();
  // Fills in the vector of macroblock number from its visible valid
  // neighbours.  scratch, when given, holds the private copy of the grid
  // (kept by the caller so that repeated calls allocate nothing).
  void blend_macroblock(int number, std::vector<OpticFlowMacroblock>* scratch = nullptr);
  // Whether the angular intervals a1..a2 and b1..b2 (radians) overlap.
  static int angles_overlap(float a1, float a2, float b1, float b2);

  // -- the overlay: inverted pixels --------------------------------------------
  static void draw_pixel(VFrame* frame, int x, int y);
  static void draw_line(VFrame* frame, int x1, int y1, int x2, int y2);
  static void draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2);
  static void draw_rect(VFrame* frame, int x1, int y1, int x2, int y2);
  void draw_vectors(int with_arrows);

  // The frame the call writes: get_output(0), or the frame of the call.
  VFrame* output_frame();

  InbetweenConfig config;
  std::vector<OpticFlowMacroblock*> macroblocks;
  std::vector<int> invalid;
  OpticFlow* optic_flow_engine = nullptr;
  Warp* warp = nullptr;
  BlendMacroblock* blend = nullptr;
  int x_macroblocks = 0, y_macroblocks = 0;
  int64_t flow_position1 = -1, flow_position2 = -1;
  VFrame* prev_frame = nullptr;
  VFrame* next_frame = nullptr;
  int64_t prev_position = -1, next_position = -1;
  int flow_size = 0, flow_radius = 0;
  int total_macroblocks = 0;
  int64_t last_position = -1;
  double last_rate = -1.0;
  float prev_weight = 1;
  int64_t range_start = 0, range_end = 0;
  double effective_rate = 0;
  // Vector searches run so far (one per pair of input frames and settings).
  int flow_searches = 0;

 private:
  VFrame* current_frame = nullptr;
  // 1 while the vectors of the grid belong to the held frames.
  int flow_current = 0;
};
