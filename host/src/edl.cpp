#include "edl.h"

EDL::EDL() : session(new EDLSession) {}

EDL::~EDL() { delete session; }

void EDL::set_session(int color_model, int output_w, int output_h, double frame_rate) {
  session->color_model = color_model;
  session->output_w = output_w;
  session->output_h = output_h;
  session->frame_rate = frame_rate;
}
