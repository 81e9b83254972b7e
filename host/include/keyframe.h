// Keyframes: a position on the timeline and the XML text of the plug-in's
// settings at that position.
#pragma once

#include "filexml.h"
#include "nrv_api.h"

class EDL;
class Autos;

class NRV_API KeyFrame {
 public:
  KeyFrame();
  KeyFrame(int64 position, const char* text);
  // A keyframe of a project's keyframe list (null: of none), not yet in it:
  // position 0 and no text until a client's save_data writes it.
  KeyFrame(EDL* edl, Autos* autos);
  ~KeyFrame();

  const char* get_data() const { return xbuf->cstr(); }
  void set_data(const char* text) { xbuf->set(text); }
  int64 get_position() const { return position; }
  void copy_from(const KeyFrame* that);

  int64 position = 0;
  // The XML text; FileXML reads and writes it through set_shared_input and
  // set_shared_output.
  XMLBuffer* xbuf;
  // The project and the list the keyframe was made for (null for others).
  EDL* edl = nullptr;
  Autos* autos = nullptr;

 private:
  XMLBuffer buffer;
};
