// The parameter window of translate: eight whole-number fields and "Reset".
#pragma once

#include "pluginwindow.h"
#include "toolkit.h"

class TranslateMain;
class TranslateWin;

class TranslateCoord : public KT_TumbleTextBox {
 public:
  TranslateCoord(TranslateWin* window, TranslateMain* client, int x, int y, float* value);
  int handle_event() override;
  TranslateMain* client;
  TranslateWin* window;
  float* value;
};

class TranslateReset : public KT_GenericButton {
 public:
  TranslateReset(TranslateMain* client, TranslateWin* window, int x, int y);
  int handle_event() override;
  TranslateMain* client;
  TranslateWin* window;
};

class TranslateWin : public PluginClientWindow {
 public:
  explicit TranslateWin(TranslateMain* client);
  int create_objects() override;
  // Writes every field as a whole number (truncated toward zero).
  void update();

  TranslateMain* client;
  // in_x, in_y, in_w, in_h, out_x, out_y, out_w, out_h.
  TranslateCoord* coords[8] = {};
  TranslateReset* reset = nullptr;
};
