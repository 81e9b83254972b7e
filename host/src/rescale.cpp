/*
 * Works out which part of a source frame is drawn onto which part of an output frame for each
 * scaling type. The constructor settles a usable aspect, then rescale() sizes both frames in
 * display units and turns the results back into pixels.
 */
#include "rescale.h"

#include <cmath>

const char* const Rescale::scale_types[Rescale::TYPE_COUNT] = {
    "Stretch", "Fit", "Fill", "Fit width", "Fit height", "Same display size",
};

Rescale::Rescale(int w, int h, double aspect) : w(w), h(h), aspect(aspect) {
  // A zero, negative, infinite or NaN aspect becomes w / h, that is square pixels, or 1 when that
  // is unusable too, so rescale() can divide by it.
  if (!std::isfinite(this->aspect) || !(this->aspect > 0)) {
    this->aspect = h > 0 ? (double)w / h : 0;
    if (!std::isfinite(this->aspect) || !(this->aspect > 0)) this->aspect = 1;
  }
}

void Rescale::rescale(const Rescale& out, int type, float& src_w, float& src_h, float& dst_w,
                      float& dst_h) const {
  // Display units: a frame is `aspect` × height units across and height units
  // down, so one unit is one pixel row; a unit spans w / (aspect × h) pixels
  // across.
  const double in_a = aspect, out_a = out.aspect;
  const double out_disp_w = out_a * out.h, out_disp_h = out.h;
  const double in_disp_w = in_a * h, in_disp_h = h;
  auto to_out = [&](double disp_w, double disp_h) {
    dst_w = (float)(out_disp_w > 0 ? disp_w * out.w / out_disp_w : 0);
    dst_h = (float)disp_h;
  };
  switch (type) {
    case STRETCH:
      src_w = (float)w, src_h = (float)h;
      dst_w = (float)out.w, dst_h = (float)out.h;
      break;
    case FIT:
      src_w = (float)w, src_h = (float)h;
      // A wider input takes the full output width: aspect 2 into 1920x1080 at 16:9 gives 1920x960.
      if (in_a > out_a) to_out(out_disp_w, out_disp_w / in_a);
      else to_out(out_disp_h * in_a, out_disp_h);
      break;
    case FILL: {
      dst_w = (float)out.w, dst_h = (float)out.h;
      double cut_w, cut_h;
      // Crops the source instead: 1000x1000 at aspect 1 into an output of aspect 2 keeps 1000x500.
      if (out_a > in_a) cut_w = in_disp_w, cut_h = in_disp_w / out_a;
      else cut_w = in_disp_h * out_a, cut_h = in_disp_h;
      src_w = (float)(in_disp_w > 0 ? cut_w * w / in_disp_w : 0);
      src_h = (float)cut_h;
      break;
    }
    case FIT_WIDTH:
      src_w = (float)w, src_h = (float)h;
      to_out(out_disp_w, out_disp_w / in_a);
      break;
    case FIT_HEIGHT:
      src_w = (float)w, src_h = (float)h;
      to_out(out_disp_h * in_a, out_disp_h);
      break;
    case SAME_SIZE:
      src_w = (float)w, src_h = (float)h;
      to_out(in_disp_w, in_disp_h);
      break;
    // An unknown type leaves the four results untouched.
    default:
      break;
  }
}
