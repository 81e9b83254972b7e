// Interpolate Bayer: a raw Bayer-mosaic picture (one of red, green or blue
// per pixel) made full-colour by bilinear demosaicing.  The mosaic's phase,
// X and Y (only their parity matters), travels on in the frame's parameters
// "INTERPOLATEPIXELS_X" and "INTERPOLATEPIXELS_Y".
#pragma once

#include <cstdint>
#include <vector>

#include "loadbalance.h"
#include "pluginclient.h"
#include "toolkit.h"

class InterpolatePixelsMain;
class InterpolatePixelsWindow;

class InterpolatePixelsConfig {
 public:
  int equivalent(const InterpolatePixelsConfig& that) const { return x == that.x && y == that.y; }
  void copy_from(const InterpolatePixelsConfig& that) {
    x = that.x;
    y = that.y;
  }
  // The phase never blends: prev's.
  void interpolate(InterpolatePixelsConfig& prev, InterpolatePixelsConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  int x = 0;
  int y = 0;
};

class InterpolatePixelsPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class InterpolatePixelsUnit : public LoadClient {
 public:
  InterpolatePixelsUnit(class InterpolatePixelsEngine* server, InterpolatePixelsMain* plugin);
  void process_package(LoadPackage* package) override;
  void convert_rows(int row1, int row2);
  // Demosaics row `row` of the scratch picture from the rows above, at and
  // below it into `out`, a row of the target.
  void demosaic_row(const float* above, const float* here, const float* below, float* out, int row);
  // The three passes over a band at once, row by row (see the engine's kBands).
  void band_rows(int row1, int row2);
  // The demosaicing of a band of a float frame in the frame itself (see
  // the engine's kInPlace).
  void in_place_rows(int row1, int row2);
  // band_rows for an 8-bit input and output of one model with AVX-512:
  // the demosaicing in bytes, which gives the float form's results (see
  // rgb_band and yuv_band); false (nothing done) for any other frames.
  bool byte_band_rows(int row1, int row2);
  class InterpolatePixelsEngine* server;
  InterpolatePixelsMain* plugin;
  // Three converted input rows, the scratch picture around a band's row,
  // kept between frames.
  std::vector<float> ring;
  // The vector form of in_place_rows' three rows, each in planes of R, G
  // and B.
  std::vector<float> planes;
  // byte_band_rows' three rows of bytes: RGB pixels as they are, YUV ones
  // converted to planes of R, G and B (and A).
  std::vector<uint8_t> byte_rows;
};

class InterpolatePixelsEngine : public LoadServer {
 public:
  InterpolatePixelsEngine(InterpolatePixelsMain* plugin, int clients);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  // Demosaics the scratch frame into target.
  void process(VFrame* scratch, VFrame* target, int x, int y);
  // kConvertIn fills the scratch frame from `input` over the packages'
  // bands, for float outputs (the output then is the target).
  // kBands does the three passes for integer outputs row by row: each
  // band's input rows converted into its client's rows as the scratch
  // frame's (whose model and size it takes), the private target's rows made
  // from them and demosaiced, and the output rows from those, while they are
  // in the cache.  The output may be the input frame: before kBands, kEdges
  // converts the first and last rows of every band into the scratch frame,
  // and the bands take their neighbours' rows from there.
  // kInPlace demosaics a float frame (the scratch frame's model) in place,
  // band by band: each band keeps the rows around the one it writes as
  // they were in its client's rows, and takes its neighbours' rows from the
  // scratch frame, where kEdges put them; the frame is read and written
  // once instead of copied into the scratch frame first.
  enum Phase { kDemosaic, kConvertIn, kEdges, kBands, kInPlace };
  void convert_in(VFrame* input, VFrame* scratch);
  // What convert_in and process give for frame as the output, in place.
  void in_place(VFrame* frame, VFrame* scratch, int x, int y);
  void bands(VFrame* input, VFrame* scratch, VFrame* target, VFrame* output, int x, int y);
  // kEdges, then `pass` (kBands or kInPlace), with the frames as given.
  void banded(VFrame* input, VFrame* scratch, VFrame* target, VFrame* output, int x, int y, Phase pass);

  InterpolatePixelsMain* plugin;
  Phase phase = kDemosaic;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  VFrame* scratch = nullptr;
  VFrame* target = nullptr;
  int x = 0, y = 0;
  // The colour matrix of the frame ("DCRAW_MATRIX", up to nine numbers in
  // row order over the identity), read on every run; not applied.
  float color_matrix[9];
};

class InterpolatePixelsMain : public PluginVClient {
 public:
  explicit InterpolatePixelsMain(PluginServer* server);
  ~InterpolatePixelsMain() override;
  int is_realtime() override { return 1; }
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override { return 0; }

  // Parses the first 1024 characters of text into up to nine numbers of
  // matrix (row order), which starts as the identity; an entry that is no
  // finite number, or past the end of the text, keeps its identity value.
  static void parse_matrix(const char* text, float matrix[9]);

  InterpolatePixelsConfig config;
  InterpolatePixelsEngine* engine = nullptr;
  // The engine's target when the output is not in a float model: the
  // output's size, RGBA float with alpha, else RGB float.
  VFrame* private_frame = nullptr;
  // Times the private frame was made (for tests).
  int private_frames_made = 0;
  // 0 keeps the demosaicing to its per-pixel form, 2 to at most the 256-bit
  // forms (the tests compare them); 1 takes the widest the processor runs.
  int vector_paths = 1;
};

class InterpolatePixelsOffset : public KT_ISlider {
 public:
  InterpolatePixelsOffset(InterpolatePixelsWindow* window, int x, int y, int* output);
  int handle_event() override;
  InterpolatePixelsWindow* window;
  int* output;
};

class InterpolatePixelsWindow : public PluginClientWindow {
 public:
  explicit InterpolatePixelsWindow(InterpolatePixelsMain* plugin);
  int create_objects() override;
  InterpolatePixelsMain* plugin;
  InterpolatePixelsOffset* x_offset = nullptr;
  InterpolatePixelsOffset* y_offset = nullptr;
};
