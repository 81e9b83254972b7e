#include "chromarepair.h"

#include "bytemean512.h"
#include "colormodels.h"
#include "edl.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <cstdint>
#include <cstdlib>

// -- configuration --------------------------------------------------------------

ChromaRepairConfig::ChromaRepairConfig() { reset(); }

void ChromaRepairConfig::reset() {
  horizontal = 0;
  vertical = 0;
  inpainting = 0;
  offset = 1;
  thresh = 4;
  bias = 1;
}

void ChromaRepairConfig::copy_from(ChromaRepairConfig& that) {
  horizontal = that.horizontal;
  vertical = that.vertical;
  inpainting = that.inpainting;
  offset = that.offset;
  thresh = that.thresh;
  bias = that.bias;
}

int ChromaRepairConfig::equivalent(ChromaRepairConfig& that) {
  return horizontal == that.horizontal && vertical == that.vertical &&
         inpainting == that.inpainting && offset == that.offset && thresh == that.thresh &&
         bias == that.bias;
}

void ChromaRepairConfig::interpolate(ChromaRepairConfig& prev, ChromaRepairConfig&, int64, int64,
                                     int64) {
  copy_from(prev);
}

// -- the passes -------------------------------------------------------------------

namespace {

// Settings of the passes for one frame, held to what the passes can use: the
// groups stay inside the row for offsets 0 to 2, and the inpainting divisor
// stays positive with a threshold of at least 1 and a bias of at least 0.
struct PassSettings {
  explicit PassSettings(const ChromaRepairConfig& config)
      : inpainting(config.inpainting),
        offset(config.offset < 0 ? 0 : (config.offset > 2 ? 2 : config.offset)),
        thresh(config.thresh < 1 ? 1 : config.thresh),
        bias(config.bias < 0 ? 0 : config.bias) {}
  int inpainting, offset, thresh, bias;
};

// The passes work on the output frame in place, two rows at a time: within
// every group of four rows, rows 0 and 2 and rows 1 and 3 are partners.
// The vertical pass gives both partners the rounded mean of their chroma.
// The horizontal pass rebuilds, within groups of four pixels starting at
// offset + 4k, the chroma of pixels 2 and 3 of the group from pixels 0, 1, 4
// and 5 (inpainting: of pixels 1 to 3 from 0 and 4 along the luma); with
// the vertical pass on, it reads the partners' mean chroma and writes the
// same into both, and the chroma it does not write stays as it was before
// the vertical pass.  Rows past the last group of four have no partner.
// A group writes only columns offset + 1 .. offset + 3 modulo 4 and reads
// those only within itself, so the rows can be written as they are read.

// Groups of the horizontal pass in a row w pixels wide: from the offset in
// steps of four pixels, while a group's pixel 7 past the offset lies in the
// row (its pixels 0 .. 5 then do, for offsets up to 2).
int group_count(int w) { return w > 7 ? (w - 8) / 4 + 1 : 0; }

// The plain horizontal pass on the group at pixel p of row a, its partner b
// (null for a row on its own).
template <int N, bool Pair>
void plain_group(uint8_t* a, uint8_t* b, int p) {
  auto C = [&](int q, int c) -> int {
    const int i = q * N + c;
    return Pair ? (a[i] + b[i] + 1) >> 1 : a[i];
  };
  for (int c = 1; c <= 2; c++) {
    const uint8_t mean = (uint8_t)((C(p, c) + C(p + 1, c) + C(p + 4, c) + C(p + 5, c) + 2) >> 2);
    a[(p + 2) * N + c] = a[(p + 3) * N + c] = mean;
    if (Pair) b[(p + 2) * N + c] = b[(p + 3) * N + c] = mean;
  }
}

// The inpainting horizontal pass on the groups of row out, along its luma,
// from the chroma of row in (out itself, or its and its partner's means).
template <int N>
void inpaint_row(const uint8_t* in, uint8_t* out, int groups, const PassSettings& s) {
  for (int g = 0; g < groups; g++) {
    const int p = s.offset + 4 * g;
    auto Y = [&](int q) -> int { return out[q * N]; };
    int64_t d[4];
    for (int k = 0; k < 4; k++) d[k] = std::abs(Y(p + k) - Y(p + k + 1));
    // Wide sums: a bias from keyframe text may be any integer.
    const int64_t total = d[0] + d[1] + d[2] + d[3] + 4 * (int64_t)s.bias;
    for (int c = 1; c <= 2; c++) {
      auto C = [&](int q) -> int64_t { return in[q * N + c]; };
      if (total < s.thresh) {
        out[(p + 1) * N + c] = (uint8_t)((3 * C(p + 1) + C(p + 4) + 2) >> 2);
        out[(p + 2) * N + c] = (uint8_t)((C(p + 2) + C(p + 4) + 1) >> 1);
        out[(p + 3) * N + c] = (uint8_t)((C(p + 3) + 3 * C(p + 4) + 2) >> 2);
      } else {
        int64_t t = 0;
        for (int k = 1; k <= 3; k++) {
          t += s.bias + d[k - 1];
          out[(p + k) * N + c] = (uint8_t)((2 * ((total - t) * C(p) + t * C(p + 4)) + total) / (2 * total));
        }
      }
    }
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// Bytes j of sixteen pixels of N bytes (below 64) for which keep(pixel,
// component) holds.
template <int N, class F>
constexpr uint64_t byte_lanes(F keep) {
  uint64_t m = 0;
  for (int j = 0; j < 16 * N; j++)
    if (keep(j / N, j % N)) m |= 1ull << j;
  return m;
}

// The rounded means of the chroma of rows a and b into both, 64 bytes a
// step (which for 3-byte pixels start at the three places of a pixel in
// turn); returns the bytes done.  (a + b + 1) >> 1 is the byte average the
// processor has.
template <int N>
NRV_AVX512 long chroma_means_wide(uint8_t* a, uint8_t* b, int w) {
  auto chroma = [](int start) {
    uint64_t m = 0;
    for (int j = 0; j < 64; j++)
      if ((start + j) % N == 1 || (start + j) % N == 2) m |= 1ull << j;
    return m;
  };
  const __mmask64 masks[3] = {chroma(0), chroma(64), chroma(128)};
  const long bytes = (long)w * N;
  long i = 0;
  for (int k = 0; i + 64 <= bytes; i += 64, k = k == 2 ? 0 : k + 1) {
    const __m512i mean = _mm512_avg_epu8(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i));
    _mm512_mask_storeu_epi8(a + i, masks[k], mean);
    _mm512_mask_storeu_epi8(b + i, masks[k], mean);
  }
  return i;
}

// The rounded means of the first n bytes of rows a and b into out, 64 bytes
// a step; returns the bytes done.
NRV_AVX512 inline long byte_means_wide(const uint8_t* a, const uint8_t* b, uint8_t* out, long n) {
  long i = 0;
  for (; i + 64 <= n; i += 64)
    _mm512_storeu_si512(out + i, _mm512_avg_epu8(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i)));
  return i;
}

// The source chroma of the plain horizontal pass (no inpainting) for the
// four groups of sixteen pixels from x0 (a group's first pixel): the rows
// shifted by -3 .. 3 pixels, so that each byte lane has the pixels it takes
// in the same lane (pixel 2 of a group takes its pixels -2, -1, +2 and +3,
// pixel 3 takes -3, -2, +1 and +2), with a partner the rows' means.
struct Shifted {
  __m512i m3, m2, m1, p1, p2, p3;
};

// Read as two runs of 64 bytes from pixels x0 - 3 and x0 + 3 (those with
// a partner averaged first), the shifts between them picked bytewise.
template <int N>
struct Shifts {
  static constexpr int from_left(int dx, int j) { return j + (dx + 3) * N; }
  // Indices into the two runs (64 and up the second) of the bytes shifted
  // by dx pixels.
  static NRV_AVX512 __m512i index(int dx) {
    alignas(64) uint8_t idx[64];
    for (int j = 0; j < 64; j++)
      idx[j] = (uint8_t)(from_left(dx, j) < 64 ? from_left(dx, j) : 64 + j + (dx - 3) * N);
    return _mm512_load_si512(idx);
  }
};

template <int N, bool Pair>
NRV_AVX512 inline Shifted shifted16(const uint8_t* a, const uint8_t* b, int x0, const __m512i* idx) {
  auto run = [&](int dx) NRV_AVX512 {
    const size_t i = (size_t)(x0 + dx) * N;
    const __m512i v = _mm512_loadu_si512(a + i);
    return Pair ? _mm512_avg_epu8(v, _mm512_loadu_si512(b + i)) : v;
  };
  const __m512i left = run(-3), right = run(3);
  return Shifted{left,
                 _mm512_permutex2var_epi8(left, idx[0], right),
                 _mm512_permutex2var_epi8(left, idx[1], right),
                 _mm512_permutex2var_epi8(left, idx[2], right),
                 _mm512_permutex2var_epi8(left, idx[3], right),
                 right};
}

// The chroma of pixels 2 and 3 of the four groups from the source: the
// rounded mean of four bytes in bytes.
template <int N>
NRV_AVX512 inline __m512i groups16(const Shifted& v) {
  constexpr __mmask64 third = byte_lanes<N>([](int x, int) { return x % 4 == 3; });
  const __m512i x = _mm512_mask_blend_epi8(third, v.m1, v.m3);
  const __m512i y = _mm512_mask_blend_epi8(third, v.p3, v.p1);
  return bytemean512::mean4(v.m2, v.p2, x, y);
}

// The horizontal pass on groups first .. of a row and its partner b (null
// for a row on its own), four groups a step while the step's 64 bytes from
// pixel -3 and from pixel 3 lie in the row (the first group's pixel 0 at
// least 3 in); returns the first group not done.  Each step reads the next
// one's source before it writes: the next step's reads overlap what it
// writes (in lanes the next step does not use), and a read of bytes a
// masked write has not yet finished would wait for it.
template <int N, bool Pair>
NRV_AVX512 int repair_groups_wide(uint8_t* a, uint8_t* b, int w, int offset, int first, int groups) {
  constexpr __mmask64 written =
      byte_lanes<N>([](int x, int c) { return (c == 1 || c == 2) && x % 4 >= 2; });
  const __m512i idx[4] = {Shifts<N>::index(-2), Shifts<N>::index(-1), Shifts<N>::index(1),
                          Shifts<N>::index(2)};
  int g = first;
  auto fits = [&](int g) { return g + 4 <= groups && (long)(offset + 4 * g + 3) * N + 64 <= (long)w * N; };
  if (!fits(g)) return g;
  Shifted source = shifted16<N, Pair>(a, b, offset + 4 * g, idx);
  for (;; g += 4) {
    const int x0 = offset + 4 * g;
    const bool more = fits(g + 4);
    Shifted next = source;
    if (more) next = shifted16<N, Pair>(a, b, x0 + 16, idx);
    const __m512i made = groups16<N>(source);
    _mm512_mask_storeu_epi8(a + (size_t)x0 * N, written, made);
    if (Pair) _mm512_mask_storeu_epi8(b + (size_t)x0 * N, written, made);
    if (!more) return g + 4;
    source = next;
  }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The 256-bit forms.  A step is 32 pixels, N registers, so that every step
// finds the same components and the same places in a group at the same
// bytes; byte masks pick the bytes to write, which are written by blending
// the made bytes into what the row holds (AVX2 has no masked byte store).

// Bytes of the 32 pixels of a step (register r of N) for which keep(pixel,
// component) holds, as all ones.
template <int N, class F>
NRV_AVX2 inline __m256i step_lanes(int r, F keep) {
  alignas(32) uint8_t m[32];
  for (int j = 0; j < 32; j++) {
    const int at = 32 * r + j;
    m[j] = keep(at / N, at % N) ? 0xff : 0;
  }
  return _mm256_load_si256((const __m256i*)m);
}

// (a + b + c + d + 2) >> 2 in bytes, as bytemean512::mean4 reckons it: the
// byte average of the pairs' averages, less one where either pair's sum is
// odd and the two averages differ in their lowest bit.
NRV_AVX2 inline __m256i mean4_256(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i ab = _mm256_avg_epu8(a, b), cd = _mm256_avg_epu8(c, d);
  const __m256i odd = _mm256_and_si256(_mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)),
                                       _mm256_xor_si256(ab, cd));
  return _mm256_sub_epi8(_mm256_avg_epu8(ab, cd), _mm256_and_si256(odd, _mm256_set1_epi8(1)));
}

// chroma_means_wide with AVX2: the rounded means of the chroma of rows a
// and b into both; returns the bytes done.
template <int N>
NRV_AVX2 long chroma_means256(uint8_t* a, uint8_t* b, int w) {
  __m256i chroma[N];
  for (int r = 0; r < N; r++) chroma[r] = step_lanes<N>(r, [](int, int c) { return c == 1 || c == 2; });
  const long bytes = (long)w * N;
  long i = 0;
  for (; i + 32 * N <= bytes; i += 32 * N)
    for (int r = 0; r < N; r++) {
      const __m256i x = _mm256_loadu_si256((const __m256i*)(a + i + 32 * r));
      const __m256i y = _mm256_loadu_si256((const __m256i*)(b + i + 32 * r));
      const __m256i mean = _mm256_avg_epu8(x, y);
      _mm256_storeu_si256((__m256i*)(a + i + 32 * r), _mm256_blendv_epi8(x, mean, chroma[r]));
      _mm256_storeu_si256((__m256i*)(b + i + 32 * r), _mm256_blendv_epi8(y, mean, chroma[r]));
    }
  return i;
}

// byte_means_wide with AVX2.
NRV_AVX2 inline long byte_means256(const uint8_t* a, const uint8_t* b, uint8_t* out, long n) {
  long i = 0;
  for (; i + 32 <= n; i += 32)
    _mm256_storeu_si256((__m256i*)(out + i), _mm256_avg_epu8(_mm256_loadu_si256((const __m256i*)(a + i)),
                                                             _mm256_loadu_si256((const __m256i*)(b + i))));
  return i;
}

// repair_groups_wide with AVX2: eight groups a step, while the step's
// bytes and the 32 after them lie in the row.  The step's registers and the
// one after it are read once (with a partner, the rows' means made once);
// the bytes each lane takes, -3 .. 3 pixels from it, come from a register
// and its neighbour by lane joins and byte alignments.  The lanes kept take
// nothing before the step's first pixel, so the register before the first
// is taken as zeros and nothing before the step is read; the pass reads no
// byte it writes, and a step reads none that the step before wrote.
template <int N, bool Pair>
NRV_AVX2 int repair_groups256(uint8_t* a, uint8_t* b, int w, int offset, int first, int groups) {
  __m256i written[N], third[N];
  for (int r = 0; r < N; r++) {
    written[r] = step_lanes<N>(r, [](int x, int c) { return (c == 1 || c == 2) && x % 4 >= 2; });
    third[r] = step_lanes<N>(r, [](int x, int) { return x % 4 == 3; });
  }
  int g = first;
  for (; g + 8 <= groups && (long)(offset + 4 * g + 32) * N + 32 <= (long)w * N; g += 8) {
    uint8_t* pa = a + (size_t)(offset + 4 * g) * N;
    uint8_t* pb = Pair ? b + (size_t)(offset + 4 * g) * N : nullptr;
    __m256i ra[N + 1], rb[N + 1], v[N + 1];
#pragma GCC unroll 5
    for (int k = 0; k <= N; k++) {
      ra[k] = _mm256_loadu_si256((const __m256i*)(pa + 32 * k));
      if (Pair) {
        rb[k] = _mm256_loadu_si256((const __m256i*)(pb + 32 * k));
        v[k] = _mm256_avg_epu8(ra[k], rb[k]);
      } else {
        v[k] = ra[k];
      }
    }
#pragma GCC unroll 4
    for (int r = 0; r < N; r++) {
      const __m256i cur = v[r];
      // The upper half of this register with the lower of the next, and
      // the upper half of the one before with the lower of this.
      const __m256i ahead = _mm256_permute2x128_si256(cur, v[r + 1], 0x21);
      const __m256i behind = _mm256_permute2x128_si256(r ? v[r - 1] : _mm256_setzero_si256(), cur, 0x21);
      // Pixel 2 of a group takes its pixels -2, -1, +2 and +3, pixel 3
      // takes -3, -2, +1 and +2.
      const __m256i m3 = _mm256_alignr_epi8(cur, behind, 16 - 3 * N);
      const __m256i m2 = _mm256_alignr_epi8(cur, behind, 16 - 2 * N);
      const __m256i m1 = _mm256_alignr_epi8(cur, behind, 16 - N);
      const __m256i p1 = _mm256_alignr_epi8(ahead, cur, N);
      const __m256i p2 = _mm256_alignr_epi8(ahead, cur, 2 * N);
      const __m256i p3 = _mm256_alignr_epi8(ahead, cur, 3 * N);
      const __m256i x = _mm256_blendv_epi8(m1, m3, third[r]);
      const __m256i y = _mm256_blendv_epi8(p3, p1, third[r]);
      const __m256i made = mean4_256(m2, p2, x, y);
      _mm256_storeu_si256((__m256i*)(pa + 32 * r), _mm256_blendv_epi8(ra[r], made, written[r]));
      if (Pair) _mm256_storeu_si256((__m256i*)(pb + 32 * r), _mm256_blendv_epi8(rb[r], made, written[r]));
    }
  }
  return g;
}
#endif

// The rounded means of the first n bytes of rows a and b into out.
inline void byte_means(const uint8_t* a, const uint8_t* b, uint8_t* out, long n, int form) {
  long i = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  if (form == 2) i = byte_means_wide(a, b, out, n);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (form == 1) i = byte_means256(a, b, out, n);
#endif
  for (; i < n; i++) out[i] = (uint8_t)((a[i] + b[i] + 1) >> 1);
}

// The passes as set on row a and its partner b (null for a row on its
// own: the horizontal pass alone, or a row past the last group of four,
// which the vertical pass leaves alone).  The inpainting pass of a pair
// reads the partners' means from a row of its own, row_means.  form 2 takes
// the 512-bit forms, 1 the 256-bit ones, 0 a pixel at a time.
template <int N>
void repair_rows(uint8_t* a, uint8_t* b, int w, const PassSettings& s, bool vertical, bool horizontal,
                 int form, uint8_t* row_means) {
  if (!horizontal) {
    if (!vertical || !b) return;
    long i = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (form == 2) i = chroma_means_wide<N>(a, b, w);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (form == 1) i = chroma_means256<N>(a, b, w);
#endif
    for (; i < (long)w * N; i++)
      if (i % N == 1 || i % N == 2) a[i] = b[i] = (uint8_t)((a[i] + b[i] + 1) >> 1);
    return;
  }
  const int groups = group_count(w);
  if (s.inpainting) {
    const uint8_t* from = a;
    if (b) {
      byte_means(a, b, row_means, (long)w * N, form);
      from = row_means;
      inpaint_row<N>(from, b, groups, s);
    }
    inpaint_row<N>(from, a, groups, s);
    return;
  }
  auto group = [&](int p) { b ? plain_group<N, true>(a, b, p) : plain_group<N, false>(a, b, p); };
  int g = 0;
  if (form) {
    // The groups before the first whole step one by one.
    for (; g < groups && s.offset + 4 * g < 3; g++) group(s.offset + 4 * g);
#ifdef NRV_HAVE_AVX512_PATHS
    if (form == 2)
      g = b ? repair_groups_wide<N, true>(a, b, w, s.offset, g, groups)
            : repair_groups_wide<N, false>(a, b, w, s.offset, g, groups);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (form == 1)
      g = b ? repair_groups256<N, true>(a, b, w, s.offset, g, groups)
            : repair_groups256<N, false>(a, b, w, s.offset, g, groups);
#endif
  }
  for (; g < groups; g++) group(s.offset + 4 * g);
}

// The passes on a whole frame in place.
template <int N>
void repair_frame(VFrame* frame, const PassSettings& s, bool vertical, bool horizontal, int form,
                  std::vector<uint8_t>& row_means) {
  const int w = frame->get_w(), h = frame->get_h();
  const int paired = vertical ? h / 4 * 4 : 0;
  if (paired && horizontal && s.inpainting && row_means.size() < (size_t)w * N) row_means.resize((size_t)w * N);
  for (int y = 0; y < paired; y += 4)
    for (int k = 0; k < 2; k++)
      repair_rows<N>(frame->get_row(y + k), frame->get_row(y + k + 2), w, s, vertical, horizontal, form,
                     row_means.data());
  if (!horizontal) return;
  for (int y = paired; y < h; y++)
    repair_rows<N>(frame->get_row(y), nullptr, w, s, vertical, horizontal, form, nullptr);
}

bool shares_rows(VFrame* a, VFrame* b) {
  return a == b || (a->get_h() > 0 && b->get_h() > 0 && a->get_row(0) == b->get_row(0));
}

}  // namespace

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new ChromaRepairMain(server);
}

ChromaRepairMain::ChromaRepairMain(PluginServer* server)
    : PluginVClient(server), colormodel(-1) {}

ChromaRepairMain::~ChromaRepairMain() {}

int ChromaRepairMain::is_realtime() { return 1; }

const char* ChromaRepairMain::plugin_title() { return "CHROMAREPAIR"; }

PluginClientWindow* ChromaRepairMain::new_window() { return new ChromaRepairWindow(this); }

int ChromaRepairMain::load_configuration() { return load_interpolated_configuration(this, config); }

void ChromaRepairMain::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  ChromaRepairWindow* window = static_cast<ChromaRepairWindow*>(thread->window);
  window->lock_window();
  window->update_enables();
  window->vertical->update(config.vertical, 1);
  window->horizontal->update(config.horizontal, 1);
  window->inpainting->update(config.inpainting, 1);
  window->offset->update((float)config.offset);
  window->thresh->update((float)config.thresh);
  window->bias->update((float)config.bias);
  window->unlock_window();
}

void ChromaRepairMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("CHROMAREPAIR");
  output.tag.set_property("OFFSET", config.offset);
  output.tag.set_property("THRESH", config.thresh);
  output.tag.set_property("BIAS", config.bias);
  output.append_tag();
  const struct {
    int flag;
    const char* open;
    const char* close;
  } flags[] = {{config.vertical, "VERTICAL", "/VERTICAL"},
               {config.horizontal, "HORIZONTAL", "/HORIZONTAL"},
               {config.inpainting, "INPAINTING", "/INPAINTING"}};
  for (const auto& f : flags) {
    if (!f.flag) continue;
    output.tag.set_title(f.open);
    output.append_tag();
    output.tag.set_title(f.close);
    output.append_tag();
  }
  output.tag.set_title("/CHROMAREPAIR");
  output.append_tag();
  output.terminate_string();
}

void ChromaRepairMain::read_data(KeyFrame* keyframe) {
  config.reset();
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (input.tag.title_is("CHROMAREPAIR")) {
      config.offset = input.tag.get_property("OFFSET", config.offset);
      config.thresh = input.tag.get_property("THRESH", config.thresh);
      config.bias = input.tag.get_property("BIAS", config.bias);
    } else if (input.tag.title_is("VERTICAL")) {
      config.vertical = 1;
    } else if (input.tag.title_is("HORIZONTAL")) {
      config.horizontal = 1;
    } else if (input.tag.title_is("INPAINTING")) {
      config.inpainting = 1;
    }
  }
}

static bool is_repaired_model(int model) { return model == BC_YUV888 || model == BC_YUVA8888; }

void ChromaRepairMain::render_gui(void* data) {
  if (!thread || !thread->window) return;
  ChromaRepairMain* sender = data ? static_cast<ChromaRepairMain*>(data) : this;
  ChromaRepairWindow* window = static_cast<ChromaRepairWindow*>(thread->window);
  const int model = sender->colormodel;
  const bool warn = !is_repaired_model(model);
  const bool shown = window->warning && !window->warning->is_hidden();
  if (model == window->warning_model || warn == shown) return;
  window->lock_window("ChromaRepairMain::render_gui");
  window->show_warning(warn ? 1 : 0);
  window->warning_model = model;
  window->unlock_window();
}

int ChromaRepairMain::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  if (!input || !output) return 0;
  colormodel = input->get_color_model();
  const int w = input->get_w(), h = input->get_h();
  bool writable = true;
  if (!shares_rows(input, output)) {
    // The passes write only the chroma they compute: the output starts as a
    // copy of the input.
    output->copy_from(input);
    writable = output->get_color_model() == colormodel && output->get_w() == w &&
               output->get_h() == h;
  }

  if (writable && is_repaired_model(colormodel) && (config.vertical || config.horizontal)) {
    // The passes work on the output's rows in place: no copy of the frame.
    const PassSettings settings(config);
    int form = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (vector_paths == 1 && yuv_vector512_usable()) form = 2;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (vector_paths && !form && avx2_usable()) form = 1;
#endif
    cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(colormodel, [&](auto pixel_model) {
      using M = decltype(pixel_model);
      if constexpr (M::is_yuv && !M::is_float && sizeof(typename M::type) == 1)
        repair_frame<M::components>(output, settings, config.vertical, config.horizontal, form, row_means);
    });
  }

  send_render_gui(this);
  return 0;
}

// -- window -------------------------------------------------------------------------

static double x_scale() { return KT_WindowBase::get_resources()->x_scale; }
static double y_scale() { return KT_WindowBase::get_resources()->y_scale; }

ChromaRepairWindow::ChromaRepairWindow(ChromaRepairMain* client)
    : PluginClientWindow(client, kt_xs(260), kt_ys(250), kt_xs(260), kt_ys(250), 0),
      client(client),
      warning_model(-1) {}

int ChromaRepairWindow::close_event() {
  set_done(1);
  return 1;
}

int ChromaRepairWindow::create_objects() {
  const double xs = x_scale(), ys = y_scale();
  const int m = kt_xs(10);
  const int y0 = kt_ys(10);
  const int r = kt_ys(30);
  const int xs0 = (int)(60 * xs + kt_xs(90));
  ChromaRepairConfig& config = client->config;

  vertical = add_tool(new ChromaRepairToggle(client, &config.vertical, m, y0, _("Vertical average")));
  horizontal = add_tool(
      new ChromaRepairToggle(client, &config.horizontal, m, y0 + r, _("Horizontal interpolate")));
  inpainting = add_tool(
      new ChromaRepairToggle(client, &config.inpainting, m, y0 + 2 * r, _("Inpainting method")));
  add_subwindow(new KT_Title(m, y0 + 3 * r, _("Offset:"), MEDIUMFONT, -1, 0, 0));
  offset = add_subwindow(new ChromaRepairOffset(client, xs0, y0 + 3 * r));
  add_subwindow(new KT_Title(m, y0 + 4 * r, _("Threshold:"), MEDIUMFONT, -1, 0, 0));
  thresh = add_subwindow(new ChromaRepairThresh(client, xs0, y0 + 4 * r));
  add_subwindow(new KT_Title(m, y0 + 5 * r, _("Bias:"), MEDIUMFONT, -1, 0, 0));
  bias = add_subwindow(new ChromaRepairBias(client, xs0, y0 + 5 * r));
  const int reset_y = y0 + (int)(get_h() - KT_GenericButton::calculate_h() - 20 * ys);
  reset = add_subwindow(new ChromaRepairReset(client, this, m, reset_y));
  show_window(1);
  flush();

  warning = add_subwindow(
      new KT_Title(m, y0 + 6 * r, _("Warning: colormodel not YUV"), MEDIUMFONT, 0xFF0000, 0, 0));
  warning_model = client->get_edl()->session->color_model;
  if (is_repaired_model(warning_model)) warning->hide_window(1);
  return 0;
}

void ChromaRepairWindow::update() {
  ChromaRepairConfig& config = client->config;
  vertical->update(config.vertical, 1);
  horizontal->update(config.horizontal, 1);
  inpainting->update(config.inpainting, 1);
  offset->update((float)config.offset);
  thresh->update((float)config.thresh);
  bias->update((float)config.bias);
}

void ChromaRepairWindow::update_enables() {
  ChromaRepairConfig& config = client->config;
  if (config.horizontal) {
    inpainting->enable();
    offset->show_window(1);
  } else {
    if (config.inpainting) {
      config.inpainting = 0;
      inpainting->set_value(0, 1);
    }
    inpainting->disable();
    offset->hide_window(1);
  }
  if (config.horizontal && config.inpainting) {
    thresh->show_window(1);
    bias->show_window(1);
  } else {
    thresh->hide_window(1);
    bias->hide_window(1);
  }
}

void ChromaRepairWindow::show_warning(int flag) {
  if (!warning) return;
  if (flag) warning->show_window(1);
  else warning->hide_window(1);
}

ChromaRepairToggle::ChromaRepairToggle(ChromaRepairMain* client, int* output, int x, int y,
                                       const char* text)
    : KT_CheckBox(x, y, *output, text, MEDIUMFONT, -1), client(client), output(output) {}

int ChromaRepairToggle::handle_event() {
  *output = get_value();
  static_cast<ChromaRepairWindow*>(get_top_level())->update_enables();
  client->send_configure_change();
  return 1;
}

ChromaRepairOffset::ChromaRepairOffset(ChromaRepairMain* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(100), kt_ys(100), 0, 2, (float)client->config.offset, 0, nullptr),
      client(client) {
  set_precision(1);
}

int ChromaRepairOffset::handle_event() {
  client->config.offset = (int)get_value();
  client->send_configure_change();
  return 1;
}

ChromaRepairThresh::ChromaRepairThresh(ChromaRepairMain* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(100), kt_ys(100), 1, 100, (float)client->config.thresh, 0, nullptr),
      client(client) {
  set_precision(1);
}

int ChromaRepairThresh::handle_event() {
  client->config.thresh = (int)get_value();
  client->send_configure_change();
  return 1;
}

ChromaRepairBias::ChromaRepairBias(ChromaRepairMain* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(100), kt_ys(100), 0, 25, (float)client->config.bias, 0, nullptr),
      client(client) {
  set_precision(1);
}

int ChromaRepairBias::handle_event() {
  client->config.bias = (int)get_value();
  client->send_configure_change();
  return 1;
}

ChromaRepairReset::ChromaRepairReset(ChromaRepairMain* client, ChromaRepairWindow* window, int x,
                                     int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int ChromaRepairReset::handle_event() {
  client->config.reset();
  window->update();
  window->update_enables();
  client->send_configure_change();
  return 1;
}
