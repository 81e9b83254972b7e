// The worker pools of Inbetween: the vector search of every macroblock
// (OpticFlow, one QX scan engine per worker, one shared frame cache), the
// fill-in of the vectors the search could not find (BlendMacroblock) and the
// warping blend of the two input frames (Warp).
#pragma once

#include "loadbalance.h"

#include <vector>

class Inbetween;
class MotionQXCache;
class MotionQXScan;
class OpticFlowMacroblock;
class VFrame;

class OpticFlowPackage : public LoadPackage {
 public:
  int macroblock0 = 0, macroblock1 = 0;  // first, last + 1
};

class OpticFlowUnit : public LoadClient {
 public:
  explicit OpticFlowUnit(class OpticFlow* server);
  ~OpticFlowUnit() override;
  void process_package(LoadPackage* package) override;
  class OpticFlow* server;
  MotionQXScan* scan = nullptr;
};

class OpticFlow : public LoadServer {
 public:
  OpticFlow(Inbetween* plugin, int total_clients, int total_packages);
  ~OpticFlow() override;
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  Inbetween* plugin;
  MotionQXCache* cache = nullptr;
};

class BlendPackage : public LoadPackage {
 public:
  int number0 = 0, number1 = 0;  // first, last + 1 entry of the invalid list
};

class BlendMacroblockUnit : public LoadClient {
 public:
  explicit BlendMacroblockUnit(class BlendMacroblock* server);
  void process_package(LoadPackage* package) override;
  class BlendMacroblock* server;
  // The private copy of the grid, kept across calls.
  std::vector<OpticFlowMacroblock> scratch;
};

class BlendMacroblock : public LoadServer {
 public:
  BlendMacroblock(Inbetween* plugin, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  Inbetween* plugin;
};

class WarpPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class WarpUnit : public LoadClient {
 public:
  explicit WarpUnit(class Warp* server);
  void process_package(LoadPackage* package) override;
  class Warp* server;
};

class Warp : public LoadServer {
 public:
  Warp(Inbetween* plugin, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  Inbetween* plugin;
};

// Rows row1 .. row2 − 1 of out: prev and next (out's size and model)
// sampled along the grid's vectors and blended at weight w of prev.
void warp_rows(VFrame* out, VFrame* prev, VFrame* next, const std::vector<OpticFlowMacroblock*>& grid,
               int x_macroblocks, int y_macroblocks, int size, float w, int row1, int row2);
