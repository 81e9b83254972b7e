/*
 * Holds the pixels of one frame, owned or borrowed, and clears, copies, converts, scales and turns
 * them. reallocate and reuse set geometry and storage, then set_rows derives the row and plane
 * pointers that the other pixel code works through, so it has to follow a change of picture data
 * or size. Interleaved frames may have padded rows, planar ones hold planes of four-byte samples,
 * and compressed ones are a plain run of bytes. Conversion and scaling are left to
 * KT_CModels::transfer.
 */
#include "vframe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

VFrame::VFrame() {}

VFrame::VFrame(int w, int h, int color_model, long bytes_per_line) {
  reallocate(w, h, color_model, bytes_per_line);
}

VFrame::~VFrame() { release(); }

// Frees the pixels only if this frame owns them. The size, model and bytes_per_line are left as
// they were, so a caller that changes the layout sets them itself.
void VFrame::release() {
  if (owns) free(data);
  data = nullptr;
  owns = false;
  rows.clear();
  for (auto& p : planes) p = nullptr;
  data_size = 0;
}

int VFrame::get_pixel_size() const { return KT_CModels::calculate_pixelsize(color_model); }

// True when the rows follow each other without padding, so the picture can be handled as one run
// of bytes. Planar frames have planes[0] set and answer false.
bool VFrame::rows_unbroken() const {
  if (w <= 0 || h <= 0 || planes[0]) return false;
  const long packed = (long)w * get_pixel_size();
  return bytes_per_line == packed && rows[h - 1] == rows[0] + (h - 1) * packed;
}

// Returns 0 when the present buffer already fits, with its pixels untouched, and 1 after building
// a new, cleared one. Callers must not count on a blank frame after a 0.
int VFrame::reallocate(int nw, int nh, int model, long bpl) {
  if (nw < 0) nw = 0;
  if (nh < 0) nh = 0;
  long packed = (long)nw * KT_CModels::calculate_pixelsize(model);
  if (bpl <= 0 || bpl < packed) {
    // The one-component models keep their rows packed, so that pixel (x, y)
    // is element y * w + x of the data (masks and maps indexed that way).
    bool one = model == BC_A8 || model == BC_A_FLOAT || model == BC_GREY8;
    // Rounds up to a multiple of 16: ten pixels of 3 bytes need 30 bytes and get a row of 32.
    bpl = one ? packed : (packed + 15) & ~15L;
  }
  // A borrowed buffer never counts as a fit, because owns is false; the frame then gets memory of
  // its own.
  if (data && owns && nw == w && nh == h && model == color_model && bpl == bytes_per_line)
    return 0;
  release();
  w = nw, h = nh, color_model = model, bytes_per_line = bpl;
  if (KT_CModels::is_planar(model))
    data_size = (long)w * h * 4 * KT_CModels::components(model);
  else if (model == BC_COMPRESSED)
    data_size = 0;
  else
    data_size = bytes_per_line * h;
  if (data_size > 0) {
    // On a 64-byte line: rows whose size is a multiple of 64 (1920 pixels
    // of every model) then all start on one, and a register of 64 bytes
    // read or written at a row's start splits no line.
    size_t alloc = ((size_t)data_size + 63) & ~(size_t)63;
    // aligned_alloc is given a multiple of its alignment: 100 bytes of picture take 128, while
    // data_size stays 100.
    data = (unsigned char*)aligned_alloc(64, alloc);
    owns = true;
  }
  // The rows must be set before clear_frame, which writes through them.
  set_rows();
  clear_frame();
  return 1;
}

// Points the frame at memory of the caller, which must outlive this use because it is never freed
// here. The pixels are not cleared, and without a given row length the rows are taken as packed,
// not rounded to 16 bytes.
void VFrame::reuse(unsigned char* d, int nw, int nh, int model, long bpl) {
  release();
  w = nw, h = nh, color_model = model;
  long packed = (long)nw * KT_CModels::calculate_pixelsize(model);
  bytes_per_line = bpl > 0 ? bpl : packed;
  data = d;
  owns = false;
  data_size = KT_CModels::is_planar(model) ? (long)w * h * 4 * KT_CModels::components(model)
                                           : bytes_per_line * h;
  set_rows();
}

void VFrame::set_rows() {
  // Without data there are still h entries, all null.
  rows.assign(h > 0 ? h : 0, nullptr);
  if (!data) return;
  if (KT_CModels::is_planar(color_model)) {
    // The planes lie one after another without padding: a 4 by 2 frame has planes of 32 bytes, so
    // the second starts at data + 32. bytes_per_line plays no part.
    long plane = (long)w * h * 4;
    int n = KT_CModels::components(color_model);
    for (int i = 0; i < n; i++) planes[i] = data + plane * i;
    // Rows of a planar frame point into the first plane.
    for (int y = 0; y < h; y++) rows[y] = planes[0] + (long)y * w * 4;
    return;
  }
  for (int y = 0; y < h; y++) rows[y] = data + (long)y * bytes_per_line;
}

VFrame* VFrame::get_temp(VFrame*& frame, int w, int h, int color_model) {
  keep_frame(frame, w, h, color_model);
  return frame;
}

// Returns 1 when the frame is new or was rebuilt, and 0 when it still holds its earlier pixels. A
// frame created here belongs to the caller through the pointer.
int VFrame::keep_frame(VFrame*& frame, int w, int h, int color_model) {
  if (!frame) {
    frame = new VFrame(w, h, color_model);
    return 1;
  }
  return frame->reallocate(w, h, color_model);
}

// Here data_size is the capacity, while compressed_size, which the caller sets, is the length in
// use. A buffer that is large enough is kept; a replaced one loses its old bytes.
void VFrame::allocate_compressed_data(long size) {
  if (color_model != BC_COMPRESSED || size > data_size) {
    release();
    color_model = BC_COMPRESSED;
    data = (unsigned char*)malloc(size > 0 ? size : 1);
    owns = true;
    data_size = size;
  }
}

void VFrame::zero_rect(int x, int y, int w, int h) {
  if (!data || color_model == BC_COMPRESSED || KT_CModels::is_planar(color_model)) return;
  const int x1 = std::max(x, 0), y1 = std::max(y, 0);
  // Added in 64 bits so that a large x plus w cannot overflow before it is cut to the frame.
  const int x2 = (int)std::min<int64_t>((int64_t)x + w, this->w);
  const int y2 = (int)std::min<int64_t>((int64_t)y + h, this->h);
  if (x2 <= x1 || y2 <= y1) return;
  const int pixel = get_pixel_size();
  // Writes zero bytes in YUV models too, unlike clear_rows, which centres the chroma.
  for (int row = y1; row < y2; row++) memset(rows[row] + (long)x1 * pixel, 0, (size_t)(x2 - x1) * pixel);
}

void VFrame::clear_outside(int x1, int y1, int x2, int y2) {
  if (!data || color_model == BC_COMPRESSED) return;
  x1 = std::clamp(x1, 0, w), x2 = std::clamp(x2, 0, w);
  y1 = std::clamp(y1, 0, h), y2 = std::clamp(y2, 0, h);
  // An empty rectangle has everything outside it. With all four edges at 0, the last clear_rows
  // call below, or the planar loop, covers every row.
  if (x2 <= x1 || y2 <= y1) x1 = x2 = y1 = y2 = 0;
  if (KT_CModels::is_planar(color_model)) {
    // Planes of floats, cleared to 0 as clear_frame clears them.
    for (int i = 0; i < KT_CModels::components(color_model); i++)
      for (int y = 0; y < h; y++) {
        float* row = (float*)planes[i] + (long)y * w;
        if (y < y1 || y >= y2) {
          std::fill(row, row + w, 0.0f);
        } else {
          std::fill(row, row + x1, 0.0f);
          std::fill(row + x2, row + w, 0.0f);
        }
      }
    return;
  }
  clear_rows(0, y1);
  // Rows crossing the rectangle are cleared in two parts, left of x1 and from x2 on; the edges x2
  // and y2 themselves lie outside.
  clear_rows(y1, y2, 0, x1);
  clear_rows(y1, y2, x2, w);
  clear_rows(y2, h);
}

void VFrame::clear_frame() {
  if (!data || color_model == BC_COMPRESSED) return;
  const long packed = (long)w * get_pixel_size();
  if (KT_CModels::is_yuv(color_model)) {
    // Black with centred chroma: the first row made pixel by pixel, the
    // others copied from it (the padding of padded rows stays as it is).
    if (h <= 0) return;
    const int n = KT_CModels::components(color_model);
    memset(rows[0], 0, packed);
    // Components 1 and 2 are the chroma, whose middle is 0x80 in 8 bits and 0x8000 in 16. A fourth
    // component, where there is one, stays 0.
    if (KT_CModels::calculate_max(color_model) == 255) {
      unsigned char* r = rows[0];
      for (int x = 0; x < w; x++) r[x * n + 1] = r[x * n + 2] = 0x80;
    } else {
      uint16_t* r = (uint16_t*)rows[0];
      for (int x = 0; x < w; x++) r[x * n + 1] = r[x * n + 2] = 0x8000;
    }
    for (int y = 1; y < h; y++) memcpy(rows[y], rows[0], packed);
    return;
  }
  if (KT_CModels::is_planar(color_model) || bytes_per_line == packed) {
    memset(data, 0, data_size);
  } else {
    // Padded rows: the padding is not the picture's and stays as it is.
    for (int y = 0; y < h; y++) memset(rows[y], 0, packed);
  }
}

// Both ranges are half open and are cut to the frame, so an empty or outlying one does nothing.
void VFrame::clear_rows(int y1, int y2, int x1, int x2) {
  if (!data || color_model == BC_COMPRESSED || KT_CModels::is_planar(color_model)) return;
  y1 = std::max(y1, 0), y2 = std::min(y2, h);
  x1 = std::max(x1, 0), x2 = std::min(x2, w);
  if (y2 <= y1 || x2 <= x1) return;
  const int pixel = get_pixel_size();
  const size_t span = (size_t)(x2 - x1) * pixel;
  unsigned char* first = rows[y1] + (long)x1 * pixel;
  if (KT_CModels::is_yuv(color_model)) {
    // The pixels clear_frame makes: the first one black with centred
    // chroma, the row's others doubled from it, the other rows copied.
    memset(first, 0, pixel);
    if (KT_CModels::calculate_max(color_model) == 255)
      first[1] = first[2] = 0x80;
    else
      ((uint16_t*)first)[1] = ((uint16_t*)first)[2] = 0x8000;
    // With 3-byte pixels and a span of 15, this copies 3, then 6, then the last 3 bytes. No copy
    // is longer than what is already done, so source and target never overlap.
    for (size_t done = pixel; done < span; done *= 2) memcpy(first + done, first, std::min(done, span - done));
    for (int y = y1 + 1; y < y2; y++) memcpy(rows[y] + (long)x1 * pixel, first, span);
    return;
  }
  for (int y = y1; y < y2; y++) memset(rows[y] + (long)x1 * pixel, 0, span);
}

// Copies rows y1 up to but not including y2, without padding or params. Returns 1 if the frames
// differ in size or model or have no plain rows, and 0 otherwise, even when the range is empty.
int VFrame::copy_rows_from(const VFrame* that, int y1, int y2) {
  if (!that || that->w != w || that->h != h || that->color_model != color_model ||
      color_model == BC_COMPRESSED || KT_CModels::is_planar(color_model) || !data || !that->data)
    return 1;
  if (that == this) return 0;
  y1 = std::max(y1, 0), y2 = std::min(y2, h);
  const size_t n = (size_t)w * get_pixel_size();
  for (int y = y1; y < y2; y++) memcpy(rows[y], that->rows[y], n);
  return 0;
}

int VFrame::copy_from(const VFrame* that) {
  if (!that) return 1;
  if (that == this) return 0;
  params.copy_from(&that->params);
  // Checked before the size and model, since compressed data is copied as bytes whatever this
  // frame held; w and h are not taken over.
  if (that->color_model == BC_COMPRESSED) {
    allocate_compressed_data(that->compressed_size);
    if (that->compressed_size > 0) memcpy(data, that->data, that->compressed_size);
    compressed_size = that->compressed_size;
    return 0;
  }
  // Frames that differ are converted, and scaled if need be, instead of copied.
  if (that->w != w || that->h != h || that->color_model != color_model) return transfer_from(that);
  if (KT_CModels::is_planar(color_model)) {
    memcpy(data, that->data, data_size);
    return 0;
  }
  long n = (long)w * get_pixel_size();
  for (int y = 0; y < h; y++) memcpy(rows[y], that->rows[y], n);
  return 0;
}

int VFrame::transfer_from(const VFrame* that) {
  if (!that) return 1;
  if (that == this) return 0;
  params.copy_from(&that->params);
  VFrame* src = const_cast<VFrame*>(that);
  if (that->w == w && that->h == h) return KT_CModels::transfer(this, src);
  if (KT_CModels::is_planar(color_model) || KT_CModels::is_planar(that->color_model)) {
    // Scale in the source's model first, then convert.
    VFrame tmp(w, h, that->color_model == BC_RGBA_FLOATP ? BC_RGBA_FLOAT : BC_RGB_FLOAT);
    // inter is the source made interleaved at its own size, and tmp is the same model at the
    // target size. Both are interleaved, so the nested transfer_from takes the row-based scaling
    // below and does not come back here.
    VFrame inter(that->w, that->h, tmp.get_color_model());
    KT_CModels::transfer(&inter, src);
    tmp.transfer_from(&inter);
    return KT_CModels::transfer(this, &tmp);
  }
  if (!KT_CModels::is_known(that->color_model) || !KT_CModels::is_known(color_model)) return 1;
  KT_CModels::transfer(get_rows(), src->get_rows(), nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, 0, 0, that->w, that->h, 0, 0, w, h, that->color_model,
                       color_model, 0, 0, 0);
  return 0;
}

// Returns 1 for equal pixels. Interleaved rows are compared without their padding, so frames with
// different row lengths can still be equal.
int VFrame::equals(const VFrame* that) const {
  if (!that || that->w != w || that->h != h || that->color_model != color_model) return 0;
  if (KT_CModels::is_planar(color_model)) return !memcmp(data, that->data, data_size);
  long n = (long)w * get_pixel_size();
  for (int y = 0; y < h; y++)
    if (memcmp(rows[y], that->rows[y], n)) return 0;
  return 1;
}

const char* VFrame::get_prev_effect(int depth) const {
  if (depth < 0 || depth >= (int)prev_effects.size()) return nullptr;
  // Depth 0 is the title pushed last, depth 1 the one before it.
  return prev_effects[prev_effects.size() - 1 - depth].c_str();
}
void VFrame::push_prev_effect(const char* title) { prev_effects.push_back(title ? title : ""); }
void VFrame::clear_prev_effects() { prev_effects.clear(); }

int VFrame::transfer_from(const VFrame* that, int, int in_x, int in_y, int in_w, int in_h) {
  if (!that) return 1;
  // The rectangle is cut to the source and what remains is stretched over this whole frame: in_x
  // -10 with in_w 50 leaves columns 0 to 39. If nothing remains, the result is 1 and the frame is
  // unchanged.
  const int64 x0 = std::max<int64>(in_x, 0), y0 = std::max<int64>(in_y, 0);
  const int64 x1 = std::min<int64>((int64)in_x + in_w, that->w);
  const int64 y1 = std::min<int64>((int64)in_y + in_h, that->h);
  if (x1 <= x0 || y1 <= y0) return 1;
  if (x0 == 0 && y0 == 0 && x1 == that->w && y1 == that->h) return transfer_from(that);
  int in_model = that->color_model;
  if (!KT_CModels::is_known(in_model) || !KT_CModels::is_known(color_model) ||
      in_model == BC_COMPRESSED || color_model == BC_COMPRESSED)
    return 1;
  const int rw = (int)(x1 - x0), rh = (int)(y1 - y0);
  VFrame* src = const_cast<VFrame*>(that);
  const bool planar = KT_CModels::is_planar(in_model) || KT_CModels::is_planar(color_model);
  // A frame that is its own source cannot go this way, as pixels would be overwritten before they
  // are read; it goes through a separate rectangle below.
  if (!planar && src != this) {
    KT_CModels::transfer(get_rows(), src->get_rows(), nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, (int)x0, (int)y0, rw, rh, 0, 0, w, h, in_model, color_model, 0, 0,
                         0);
    params.copy_from(&that->params);
    return 0;
  }
  // Cut the rectangle out into an interleaved frame of its own first (planar
  // sources are made interleaved as a whole), then convert that.
  std::unique_ptr<VFrame> whole;
  if (KT_CModels::is_planar(in_model)) {
    int flat = KT_CModels::has_alpha(in_model) ? BC_RGBA_FLOAT : BC_RGB_FLOAT;
    whole = std::make_unique<VFrame>(that->w, that->h, flat);
    KT_CModels::transfer(whole.get(), src);
    src = whole.get();
    in_model = flat;
  }
  VFrame rect(rw, rh, in_model);
  KT_CModels::transfer(rect.get_rows(), src->get_rows(), nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, (int)x0, (int)y0, rw, rh, 0, 0, rw, rh, in_model, in_model,
                       0, 0, 0);
  // rect has no params of its own, and transfer_from copies them over ours. The source's are saved
  // first because that may be this very frame.
  KT_Hash kept;
  kept.copy_from(&that->params);
  int result = transfer_from(&rect);
  params.copy_from(&kept);
  return result;
}

// -- copies and turns ----------------------------------------------------------

VFrame::VFrame(const VFrame& that) {
  if (that.color_model == BC_COMPRESSED) {
    reallocate(that.w, that.h, that.color_model);
    if (that.compressed_size > 0 && that.data) {
      allocate_compressed_data(that.compressed_size);
      memcpy(data, that.data, that.compressed_size);
      compressed_size = that.compressed_size;
    }
  } else {
    // Passing the row length on gives both buffers the same layout, so one memcpy can take rows
    // and padding together. The copy owns its pixels even where the source only borrows them.
    reallocate(that.w, that.h, that.color_model, that.bytes_per_line);
    if (data && that.data && data_size == that.data_size) memcpy(data, that.data, data_size);
  }
  params = that.params;
  prev_effects = that.prev_effects;
  number = that.number;
}

// Chosen for non-const frames; the cast leads to the const constructor instead of back to this
// one.
VFrame::VFrame(VFrame& that) : VFrame((const VFrame&)that) {}

// Turns the picture clockwise: pixel (x, y) moves to column oh - 1 - y of row x. In a frame 3 wide
// and 2 high, the top left pixel (0, 0) goes to (1, 0), the top right of the new 2 by 3 frame.
int VFrame::rotate90() {
  if (color_model == BC_COMPRESSED || !data) return 1;
  const int ow = w, oh = h;
  VFrame turned(oh, ow, color_model);
  if (KT_CModels::is_planar(color_model)) {
    const int n = KT_CModels::components(color_model);
    const long plane = (long)ow * oh * 4;
    for (int i = 0; i < n; i++) {
      const unsigned char* src = data + plane * i;
      unsigned char* dst = turned.data + plane * i;
      for (int y = 0; y < oh; y++)
        for (int x = 0; x < ow; x++)
          memcpy(dst + ((long)x * oh + (oh - 1 - y)) * 4, src + ((long)y * ow + x) * 4, 4);
    }
  } else {
    const int ps = get_pixel_size();
    for (int y = 0; y < oh; y++) {
      const unsigned char* src = rows[y];
      for (int x = 0; x < ow; x++)
        memcpy(turned.rows[x] + (long)(oh - 1 - y) * ps, src + (long)x * ps, ps);
    }
  }
  // Take the turned pixels over.
  std::swap(data, turned.data);
  std::swap(owns, turned.owns);
  std::swap(data_size, turned.data_size);
  w = turned.w, h = turned.h, bytes_per_line = turned.bytes_per_line;
  // The row and plane pointers still refer to the old buffer and size until this call.
  set_rows();
  return 0;
}
