/*
 * Precomputes fixed-point products for converting between RGB and YUV, one table per pair of
 * components, so that a conversion can add entries and shift. The 8-bit tables have 16 fraction
 * bits and the 16-bit ones 8, which keeps both within an int. The static YUV::yuv fills its tables
 * during static initialisation.
 */
#include "yuv.h"

#include <cmath>

YUV YUV::yuv;

namespace {
int* table16() { return new int[0x10000]; }
}  // namespace

YUV::YUV() {
  // Fourteen tables of 65536 ints, owned by this object; a table added here must join the list in
  // the destructor.
  r_to_y16 = table16(), g_to_y16 = table16(), b_to_y16 = table16();
  r_to_u16 = table16(), g_to_u16 = table16(), b_to_u16 = table16();
  r_to_v16 = table16(), g_to_v16 = table16(), b_to_v16 = table16();
  y_to_rgb16 = table16(), v_to_r16 = table16(), u_to_g16 = table16();
  v_to_g16 = table16(), u_to_b16 = table16();

  // Forward terms carry the rounding in the bias so that the sums truncate
  // to the nearest value.
  y_round8 = 0x8000;
  // Chroma is also shifted to its midpoint: a sum of zero becomes 0x808000, and 0x80 after the
  // shift by 16.
  uv_round8 = (0x80 << 16) + 0x8000;
  y_round16 = 0x80;
  uv_round16 = (0x8000 << 8) + 0x80;
  for (int i = 0; i < 0x100; i++) {
    r_to_y8[i] = (int)lround(r_to_y_f * 0x10000 * i);
    g_to_y8[i] = (int)lround(g_to_y_f * 0x10000 * i);
    b_to_y8[i] = (int)lround(b_to_y_f * 0x10000 * i);
    r_to_u8[i] = (int)lround(r_to_u_f * 0x10000 * i);
    g_to_u8[i] = (int)lround(g_to_u_f * 0x10000 * i);
    b_to_u8[i] = (int)lround(b_to_u_f * 0x10000 * i);
    r_to_v8[i] = (int)lround(r_to_v_f * 0x10000 * i);
    g_to_v8[i] = (int)lround(g_to_v_f * 0x10000 * i);
    b_to_v8[i] = (int)lround(b_to_v_f * 0x10000 * i);
    // The inverse takes the midpoint off again, so entry 128 adds nothing and entry 0 stands for
    // -128.
    int c = i - 0x80;
    // Luma alone carries the half: 100 gives 6586368, which shifts back to 100.
    y_to_rgb8[i] = i * 0x10000 + 0x8000;
    v_to_r8[i] = (int)lround(v_to_r_f * 0x10000 * c);
    u_to_g8[i] = (int)lround(u_to_g_f * 0x10000 * c);
    v_to_g8[i] = (int)lround(v_to_g_f * 0x10000 * c);
    u_to_b8[i] = (int)lround(u_to_b_f * 0x10000 * c);
  }
  for (int i = 0; i < 0x10000; i++) {
    r_to_y16[i] = (int)lround(r_to_y_f * 0x100 * i);
    g_to_y16[i] = (int)lround(g_to_y_f * 0x100 * i);
    b_to_y16[i] = (int)lround(b_to_y_f * 0x100 * i);
    r_to_u16[i] = (int)lround(r_to_u_f * 0x100 * i);
    g_to_u16[i] = (int)lround(g_to_u_f * 0x100 * i);
    b_to_u16[i] = (int)lround(b_to_u_f * 0x100 * i);
    r_to_v16[i] = (int)lround(r_to_v_f * 0x100 * i);
    g_to_v16[i] = (int)lround(g_to_v_f * 0x100 * i);
    b_to_v16[i] = (int)lround(b_to_v_f * 0x100 * i);
    int c = i - 0x8000;
    y_to_rgb16[i] = i * 0x100 + 0x80;
    v_to_r16[i] = (int)lround(v_to_r_f * 0x100 * c);
    u_to_g16[i] = (int)lround(u_to_g_f * 0x100 * c);
    v_to_g16[i] = (int)lround(v_to_g_f * 0x100 * c);
    u_to_b16[i] = (int)lround(u_to_b_f * 0x100 * c);
  }
}

YUV::~YUV() {
  for (int* t : {r_to_y16, g_to_y16, b_to_y16, r_to_u16, g_to_u16, b_to_u16, r_to_v16, g_to_v16,
                 b_to_v16, y_to_rgb16, v_to_r16, u_to_g16, v_to_g16, u_to_b16})
    delete[] t;
}
