// DownSampleServer: replaces every cell of a grid laid over a frame by the
// cell's average, channel by channel (a coarse, blocky picture of the same
// size).  A worker pool: the frame is cut into bands of whole grid rows, one
// band a package.
//
// The grid: cells of `horizontal` x `vertical` pixels whose lines lie at
// horizontal_x + i * horizontal and vertical_y + j * vertical; the cells at
// the frame's edges are cut there and averaged over their own pixels.
// Offsets at or past the cell size start the grid inside the frame, and
// what lies before it is not averaged.  A cell size of 0 or less does
// nothing.  Channels in storage order (R, G, B, A or Y, U, V, A): r, g, b and
// a switch the first to fourth; a channel switched off keeps its values.
// Models 9–16 (exact integer sums, quotient truncated), 29 and 30 (single
// precision); any other model is left as it is.  output and input may be
// one frame.
#pragma once

#include "loadbalance.h"

#include <vector>

class VFrame;

class DownSamplePackage : public LoadPackage {
 public:
  int y1 = 0, y2 = 0;
};

class DownSampleServer;

class DownSampleUnit : public LoadClient {
 public:
  explicit DownSampleUnit(DownSampleServer* server);
  void process_package(LoadPackage* package) override;
  DownSampleServer* server;
  // The column sums and the row of means of a grid row, kept from frame to
  // frame.
  std::vector<unsigned char> room;
};

class DownSampleServer : public LoadServer {
 public:
  DownSampleServer(int total_clients, int total_packages);

  void process_frame(VFrame* output, VFrame* input, int r, int g, int b, int a, int vertical, int horizontal,
                     int vertical_y, int horizontal_x);

  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  // 1 (the default): the integer models' sums by the widest vector form
  // the processor has; 2 at most the 256-bit form, 0 none (for tests).
  static inline int vector_paths = 1;

  VFrame* output = nullptr;
  VFrame* input = nullptr;
  int r = 0, g = 0, b = 0, a = 0;
  int vertical = 1, horizontal = 1;
  int vertical_y = 0, horizontal_x = 0;
};
