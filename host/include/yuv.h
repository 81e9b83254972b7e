// RGB <-> YUV conversion tables of the host.
//
// The host's YUV is full-range BT.601 (the JPEG form):
//   Y =  0.299 R + 0.587 G + 0.114 B
//   U = -0.168736 R - 0.331264 G + 0.5 B        (+ 128 or 0x8000)
//   V =  0.5 R - 0.418688 G - 0.081312 B        (+ 128 or 0x8000)
//   R = Y + 1.402 V', G = Y - 0.344136 U' - 0.714136 V', B = Y + 1.772 U'
// Y, U and V use the whole 0..255 (0..65535) range; float Y has black 0 and
// range 1, float U and V are centred on 0.
//
// Integer tables: 8-bit terms are scaled by 65536 (>> 16), 16-bit terms by
// 256 (>> 8).  Forward: Y = (r_to_y[R] + g_to_y[G] + b_to_y[B] + y_round) >> s,
// U = (r_to_u[R] + g_to_u[G] + b_to_u[B] + uv_round) >> s, likewise V.  Back:
// R = (y_to_rgb[Y] + v_to_r[V]) >> s, G = (y_to_rgb[Y] + u_to_g[U] + v_to_g[V])
// >> s, B = (y_to_rgb[Y] + u_to_b[U]) >> s, the chroma tables indexed by the
// stored (offset) value.
#pragma once

#include "nrv_api.h"
#include <algorithm>
#include <cstdint>

class NRV_API YUV {
 public:
  YUV();
  ~YUV();
  static YUV yuv;

  // Limits applied by the forward conversions.
  int y_min8 = 0, y_max8 = 255, uv_min8 = 0, uv_max8 = 255;
  int y_min16 = 0, y_max16 = 65535, uv_min16 = 0, uv_max16 = 65535;
  // Rounding (and bias) terms added before the shift.
  int y_round8, uv_round8, y_round16, uv_round16;

  // Float coefficients.
  float luma_black = 0.0f;  // Y of black in the float encoding
  float luma_range = 1.0f;  // Y of white minus Y of black
  float r_to_y_f = 0.299f, g_to_y_f = 0.587f, b_to_y_f = 0.114f;
  float r_to_u_f = -0.168736f, g_to_u_f = -0.331264f, b_to_u_f = 0.5f;
  float r_to_v_f = 0.5f, g_to_v_f = -0.418688f, b_to_v_f = -0.081312f;
  float v_to_r_f = 1.402f, u_to_g_f = -0.344136f, v_to_g_f = -0.714136f, u_to_b_f = 1.772f;

  // 8-bit tables.
  int r_to_y8[256], g_to_y8[256], b_to_y8[256];
  int r_to_u8[256], g_to_u8[256], b_to_u8[256];
  int r_to_v8[256], g_to_v8[256], b_to_v8[256];
  int y_to_rgb8[256], v_to_r8[256], u_to_g8[256], v_to_g8[256], u_to_b8[256];
  // 16-bit tables (heap, 65536 entries each).
  int *r_to_y16, *g_to_y16, *b_to_y16;
  int *r_to_u16, *g_to_u16, *b_to_u16;
  int *r_to_v16, *g_to_v16, *b_to_v16;
  int *y_to_rgb16, *v_to_r16, *u_to_g16, *v_to_g16, *u_to_b16;

  static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

  void rgb_to_yuv_8(int r, int g, int b, int& y, int& u, int& v) const {
    y = clamp((r_to_y8[r] + g_to_y8[g] + b_to_y8[b] + y_round8) >> 16, y_min8, y_max8);
    u = clamp((r_to_u8[r] + g_to_u8[g] + b_to_u8[b] + uv_round8) >> 16, uv_min8, uv_max8);
    v = clamp((r_to_v8[r] + g_to_v8[g] + b_to_v8[b] + uv_round8) >> 16, uv_min8, uv_max8);
  }
  void yuv_to_rgb_8(int& r, int& g, int& b, int y, int u, int v) const {
    r = clamp((y_to_rgb8[y] + v_to_r8[v]) >> 16, 0, 255);
    g = clamp((y_to_rgb8[y] + u_to_g8[u] + v_to_g8[v]) >> 16, 0, 255);
    b = clamp((y_to_rgb8[y] + u_to_b8[u]) >> 16, 0, 255);
  }
  void rgb_to_yuv_16(int r, int g, int b, int& y, int& u, int& v) const {
    y = clamp((r_to_y16[r] + g_to_y16[g] + b_to_y16[b] + y_round16) >> 8, y_min16, y_max16);
    u = clamp((r_to_u16[r] + g_to_u16[g] + b_to_u16[b] + uv_round16) >> 8, uv_min16, uv_max16);
    v = clamp((r_to_v16[r] + g_to_v16[g] + b_to_v16[b] + uv_round16) >> 8, uv_min16, uv_max16);
  }
  void yuv_to_rgb_16(int& r, int& g, int& b, int y, int u, int v) const {
    r = clamp((y_to_rgb16[y] + v_to_r16[v]) >> 8, 0, 65535);
    g = clamp((y_to_rgb16[y] + u_to_g16[u] + v_to_g16[v]) >> 8, 0, 65535);
    b = clamp((y_to_rgb16[y] + u_to_b16[u]) >> 8, 0, 65535);
  }
  // Float: R, G, B nominally 0..1; Y = luma_black + luma_range * luminance,
  // U and V centred on 0.  No clamping.
  void rgb_to_yuv_f(float r, float g, float b, float& y, float& u, float& v) const {
    y = luma_black + luma_range * (r_to_y_f * r + g_to_y_f * g + b_to_y_f * b);
    u = r_to_u_f * r + g_to_u_f * g + b_to_u_f * b;
    v = r_to_v_f * r + g_to_v_f * g + b_to_v_f * b;
  }
  void yuv_to_rgb_f(float& r, float& g, float& b, float y, float u, float v) const {
    float l = (y - luma_black) / luma_range;
    r = l + v_to_r_f * v;
    g = l + u_to_g_f * u + v_to_g_f * v;
    b = l + u_to_b_f * u;
  }
  // Integer forms by component size: 1 byte or 2 bytes.
  template <typename T>
  void rgb_to_yuv(int r, int g, int b, int& y, int& u, int& v) const {
    if constexpr (sizeof(T) == 1) rgb_to_yuv_8(r, g, b, y, u, v);
    else rgb_to_yuv_16(r, g, b, y, u, v);
  }
  template <typename T>
  void yuv_to_rgb(int& r, int& g, int& b, int y, int u, int v) const {
    if constexpr (sizeof(T) == 1) yuv_to_rgb_8(r, g, b, y, u, v);
    else yuv_to_rgb_16(r, g, b, y, u, v);
  }
};
