// Frames: a picture in one colour model with its rows, planes and the table of
// named values that plug-ins pass along a track.
#pragma once

#include "colormodels.h"
#include "hash.h"
#include "nrv_api.h"
#include <string>
#include <vector>

class NRV_API VFrame {
 public:
  VFrame();
  // Allocates a frame.  bytes_per_line <= 0 uses the packed width; rows are
  // 16-byte aligned, the first on a 64-byte line, and every frame starts
  // cleared to black (U/V centred).
  VFrame(int w, int h, int color_model, long bytes_per_line = -1);
  // A view of memory the caller owns (not freed): the frame's pixels are
  // data's.  shmid is -1 (no shared memory here); the y, u and v offsets
  // place the planes of the planar models 32 and 33 (all 0: one after the
  // other) and are unused for interleaved models.
  VFrame(unsigned char* data, int shmid, long y_offset, long u_offset, long v_offset, int w, int h,
         int color_model, long bytes_per_line);
  // A copy with its own pixels, of the same size, model and row length, with
  // the parameter table (and compressed bytes) of that frame.
  VFrame(VFrame& that);
  VFrame(const VFrame& that);
  VFrame& operator=(const VFrame&) = delete;
  virtual ~VFrame();

  // Reallocates when the size or model differ; keeps the buffer otherwise.
  // Returns 1 when it reallocated.
  int reallocate(int w, int h, int color_model, long bytes_per_line = -1);
  // Makes *frame a frame of this size and model, creating or reallocating it.
  static VFrame* get_temp(VFrame*& frame, int w, int h, int color_model);
  // The kept working frame of a plug-in: frame (owned by the caller, null at
  // first) becomes a frame of this size and model.  A frame that already
  // has them is kept with its pixels; otherwise it is made anew, cleared.
  // Returns 1 when it was made anew, 0 when kept.
  static int keep_frame(VFrame*& frame, int w, int h, int color_model);

  int get_w() const { return w; }
  int get_h() const { return h; }
  int get_color_model() const { return color_model; }
  long get_bytes_per_line() const { return bytes_per_line; }
  unsigned char* get_data() { return data; }
  const unsigned char* get_data() const { return data; }
  long get_data_size() const { return data_size; }
  unsigned char** get_rows() { return rows.data(); }
  unsigned char* get_row(int y) { return rows[y]; }
  const unsigned char* get_row(int y) const { return rows[y]; }
  // Planes of the planar float models 32 and 33 (null otherwise).
  unsigned char* get_r() { return planes[0]; }
  unsigned char* get_g() { return planes[1]; }
  unsigned char* get_b() { return planes[2]; }
  unsigned char* get_a() { return planes[3]; }
  unsigned char* get_y() { return planes[0]; }
  unsigned char* get_u() { return planes[1]; }
  unsigned char* get_v() { return planes[2]; }
  int get_pixel_size() const;
  // The rows follow each other with no gap (each exactly w pixels long, row y
  // at row 0 plus y of them), so that a per-pixel kernel can take the frame
  // as one run of w * h pixels.  False for an empty or a planar frame.
  bool rows_unbroken() const;

  // Same size and model: copies the pixels (and the parameter table).
  // Otherwise converts like transfer_from.  Returns 0, 1 on failure.
  int copy_from(const VFrame* that);
  // Any model to any model; when the sizes differ the picture is scaled with
  // nearest sampling.  Returns 0, 1 when a model is not supported.
  int transfer_from(const VFrame* that);
  // Black, U/V centred, alpha 0 (transparent).
  void clear_frame();
  // Every byte of the pixels of the rectangle (x, y, w, h), held inside the
  // frame, to 0 (packed models; the others are left as they are).
  void zero_rect(int x, int y, int w, int h);
  // Clears as clear_frame does every pixel outside the rectangle from
  // (x1, y1) up to (x2, y2), exclusive, held inside the frame; the pixels
  // inside stay as they are (all of them are cleared when it is empty).
  // For a picture that a compositing call then fills inside the rectangle:
  // the same bytes as clear_frame before it, without clearing what is drawn.
  void clear_outside(int x1, int y1, int x2, int y2);
  // clear_frame for a part of the picture: the pixels of rows y1 up to y2 from
  // column x1 up to x2 (both exclusive), held inside the frame, black with
  // U/V centred and alpha 0 (the models with rows of pixels; planar frames are
  // left as they are).  For work split into bands of rows.
  void clear_rows(int y1, int y2, int x1 = 0, int x2 = 0x7fffffff);
  // copy_from for rows y1 up to y2 (exclusive, held inside the frame) of a
  // frame of the same size and model: their pixels only, not the parameter
  // table (the models with rows of pixels; returns 1 and copies nothing for
  // another size or model or a planar frame).  For a copy split into bands.
  int copy_rows_from(const VFrame* that, int y1, int y2);
  // Turns the picture by 90 degrees clockwise in place: the frame becomes h
  // wide and w tall (pixel (x, y) goes to (h - 1 - y, x)).  Every model but
  // the compressed one; returns 0, 1 when the model has no pixels.
  int rotate90();
  // The same as clear_frame (every float of model 31 becomes 0).
  void black_frame() { clear_frame(); }
  // Exact equality of size, model and every pixel byte (not padding).
  int equals(const VFrame* that) const;
  // Whether the two frames hold the same picture: equals.
  int data_matches(const VFrame* that) const { return equals(that); }

  // Drawing on the picture (interleaved models and 22, 31, 36).  The pen:
  // 0xRRGGBB and alpha 0..255, stored in the frame's model as
  // store_rgba stores it.  set_stiple(n): lines are dashed n pixels on, n
  // off, counted from their first point (0 or less: solid).  draw_line
  // draws a line one pixel wide from (x1, y1) to (x2, y2), both ends
  // included, each point the pixel nearest the line's position, clipped
  // to the frame (ends that are no numbers draw nothing); draw_pixel one
  // pixel, nothing outside the frame.
  void set_pixel_color(int rgb, int alpha = 255);
  void set_stiple(int n);
  void draw_pixel(int x, int y);
  // The pen laid over the pixel with an opacity (held to 0..1, no number
  // 0): 1 sets the pen as draw_pixel does, 0 leaves the pixel.
  void draw_pixel(int x, int y, double opacity);
  void draw_line(float x1, float y1, float x2, float y2);
  // A line from (x1, y1) to (x2, y2) with a head at (x2, y2): two strokes of
  // head_size pixels back from the tip, 30 degrees to each side of the
  // shaft (none for an arrow of no length), in the pen's colour and
  // stipple, clipped like draw_line.
  void draw_arrow(int x1, int y1, int x2, int y2, int head_size);
  // The outline of the ellipse that fills the box (x1, y1)-(x2, y2), one
  // pixel wide, in the pen's colour (the stipple does not apply), clipped
  // to the frame; ends that are no numbers draw nothing, a box without
  // width or height draws the line from (x1, y1) to (x2, y2).
  void draw_oval(float x1, float y1, float x2, float y2);
  // A quadratic curve from (x1, y1) to (x3, y3) with (x2, y2) as its control
  // point, drawn as short lines; an X mark (both diagonals of the square of
  // size s centred on (x, y)) and a T mark (its top edge and the vertical
  // through the centre), in the pen's colour, clipped to the frame.
  void draw_smooth(int x1, int y1, int x2, int y2, int x3, int y3);
  void draw_x(int x, int y, int s);
  void draw_t(int x, int y, int s);
  int get_pixel_color() const { return pen_rgb; }
  int get_pixel_alpha() const { return pen_alpha; }
  int get_stiple() const { return stiple; }

  // Named values passed along the track.
  KT_Hash* get_params() { return &params; }
  const KT_Hash* get_params() const { return &params; }

  // Titles of the effects that processed this frame before the current one,
  // nearest first (depth 0).  Null when there are not so many.
  const char* get_prev_effect(int depth = 0) const;
  void push_prev_effect(const char* title);
  void clear_prev_effects();

  int64 get_number() const { return number; }
  void set_number(int64 n) { number = n; }

  // Compressed frames (model 1): the coded bytes, passed through untouched.
  void allocate_compressed_data(long size);
  void set_compressed_size(long size) { compressed_size = size; }
  long get_compressed_size() const { return compressed_size; }

  // Frames that wrap memory the caller owns (not freed).
  void reuse(unsigned char* data, int w, int h, int color_model, long bytes_per_line);

  // Converts the rectangle (in_x, in_y, in_w, in_h) of that, clipped to that
  // frame, into the whole of this frame, scaled with nearest sampling when
  // the sizes differ; that may be this frame.  bg_color is unused (kept for
  // callers).  Returns 0, or 1 when a model is not supported or nothing of
  // the rectangle lies inside that (this frame is then left as it was).
  int transfer_from(const VFrame* that, int bg_color, int in_x, int in_y, int in_w, int in_h);

 private:
  void release();
  void set_rows();
  int w = 0, h = 0, color_model = BC_RGBA8888;
  long bytes_per_line = 0;
  long data_size = 0;
  long compressed_size = 0;
  unsigned char* data = nullptr;
  bool owns = false;
  std::vector<unsigned char*> rows;
  unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  KT_Hash params;
  std::vector<std::string> prev_effects;
  int64 number = -1;
  int pen_rgb = 0, pen_alpha = 255, stiple = 0;
};

// A frame decoded from a PNG record of a theme's archive: 4 bytes of
// big-endian length, then the PNG file.  8-bit RGBA gives RGBA8888, RGB
// RGB888, 16-bit RGBA RGBA16161616 and 16-bit RGB RGB161616; grey and
// palettes are expanded.  A null record, or bytes that do not decode, give a
// 1 x 1 transparent frame and one line on standard error.  scale: 0 or 1
// keeps the picture's size, another positive factor scales it (nearest).
class NRV_API VFramePng : public VFrame {
 public:
  VFramePng(unsigned char* record, double scale = 0.0);
  // The same, naming what is decoded in the message.
  VFramePng(const unsigned char* record, double scale, const char* name);
  // PNG bytes held in memory without the length record (a plug-in's own
  // images), decoded the same way.
  struct PngBytes {
    const unsigned char* data;
    long size;
  };
  explicit VFramePng(PngBytes png, const char* name = nullptr);
  // Whether the record decoded.
  int is_decoded() const { return decoded; }
  // The most pixels a picture may have: 2^26.
  static constexpr long long max_pixels = 1LL << 26;

 private:
  void load(const unsigned char* record, double scale, const char* name);
  void load_bytes(const unsigned char* png, size_t size, double scale, const char* what);
  int decoded = 0;
};
