/*
 * Holds a keyframe's position and text; copying takes over both but leaves edl, autos and the xbuf
 * pointer to the object's own buffer alone.
 */
#include "keyframe.h"

KeyFrame::KeyFrame() : xbuf(&buffer) {}
KeyFrame::KeyFrame(int64 position, const char* text) : position(position), xbuf(&buffer) {
  buffer.set(text);
}
KeyFrame::KeyFrame(EDL* edl, Autos* autos) : xbuf(&buffer), edl(edl), autos(autos) {}
KeyFrame::~KeyFrame() {}
void KeyFrame::copy_from(const KeyFrame* that) {
  if (!that || that == this) return;
  position = that->position;
  buffer.set(that->get_data());
}
