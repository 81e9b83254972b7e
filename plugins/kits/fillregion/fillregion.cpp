#include "fillregion.h"

#include "colormodels.h"
#include "vframe.h"

namespace {
// A frame whose rows follow each other without gaps and that holds one
// element per pixel of the given model.
bool packed(const VFrame* f, int w, int h, int model) {
  if (!f || !f->get_data()) return false;
  if (f->get_w() != w || f->get_h() != h || f->get_color_model() != model) return false;
  return f->get_bytes_per_line() == (long)w * KT_CModels::calculate_pixelsize(model);
}
}  // namespace

FillRegion::FillRegion(VFrame* edge, VFrame* mask, Variant variant) : variant(variant) {
  stack.reserve(16);
  if (!mask || !edge) return;
  int mw = mask->get_w(), mh = mask->get_h();
  if (mw <= 0 || mh <= 0) return;
  int edge_model = variant == OUTLINE ? BC_GREY8 : BC_A_FLOAT;
  int mask_model = mask->get_color_model();
  if (mask_model != BC_A8 && mask_model != BC_GREY8) return;
  if (!packed(edge, mw, mh, edge_model) || !packed(mask, mw, mh, mask_model)) return;
  w = mw, h = mh;
  edge_data = edge->get_data();
  mask_data = mask->get_data();
}

FillRegion::~FillRegion() = default;

void FillRegion::push(int y, int x0, int x1) {
  if (stack.size() == stack.capacity()) stack.reserve(2 * (stack.size() + 1));
  stack.push_back(Span{y, x0, x1});
}

void FillRegion::fill(int x, int y) {
  if (!usable() || x < 0 || y < 0 || x >= w || y >= h) return;
  push(y, x, x);
}

int FillRegion::run() {
  if (!usable()) {
    stack.clear();
    return 0;
  }
  return variant == OUTLINE ? run_outline() : run_key();
}

int FillRegion::run_outline() {
  const unsigned char* edge = edge_data;
  unsigned char* mask = mask_data;
  while (!stack.empty()) {
    Span s = stack.back();
    stack.pop_back();
    if (s.x1 < s.x0) continue;
    long row = (long)s.y * w;
    for (int x = s.x0; x <= s.x1; x++) {
      long j = row + x;
      if (mask[j]) continue;
      mask[j] = 255;
      if (edge[j]) continue;
      int l = x;
      while (l - 1 >= 0) {
        long k = row + l - 1;
        if (mask[k]) break;
        mask[k] = 255;
        if (edge[k]) break;
        l--;
      }
      int r = x;
      while (r + 1 < w) {
        long k = row + r + 1;
        if (mask[k]) break;
        mask[k] = 255;
        if (edge[k]) break;
        r++;
      }
      if (s.y + 1 < h) push(s.y + 1, l, r);
      if (s.y > 0) push(s.y - 1, l, r);
      x = r;
    }
  }
  return 0;
}

int FillRegion::run_key() {
  const float* edge = reinterpret_cast<const float*>(edge_data);
  unsigned char* mask = mask_data;
  while (!stack.empty()) {
    Span s = stack.back();
    stack.pop_back();
    if (s.x1 < s.x0) continue;
    long row = (long)s.y * w;
    for (int x = s.x0; x <= s.x1; x++) {
      long j = row + x;
      if (!mask[j]) continue;
      mask[j] = 0;
      if (edge[j] > 0.0f) continue;
      int l = x;
      while (l - 1 >= 0) {
        long k = row + l - 1;
        if (!mask[k]) break;
        mask[k] = 0;
        l--;
        if (edge[k] > 0.0f) break;
      }
      int r = x;
      while (r + 1 < w) {
        long k = row + r + 1;
        if (!mask[k]) break;
        mask[k] = 0;
        r++;
        if (edge[k] > 0.0f) break;
      }
      if (s.y + 1 < h) push(s.y + 1, l, r);
      if (s.y > 0) push(s.y - 1, l, r);
      x = r;
    }
  }
  return 0;
}
