#include "fillregion.h"

#include "colormodels.h"
#include "vframe.h"
#include "vectorforms.h"
#include "yuvvector512.h"

#include <cstring>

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

// The key variant with scans of many pixels a step, the same spans in the
// same order as run_key_pixels: Scans gives whether pixel x of a row of
// edges is one (`edge`), the first unreached pixel of a span
// (`next_unreached`) and the ends of a run both ways (`stop_left`,
// `stop_right`); the edges of row y start at edges + y * stride.
template <class Scans, class E>
int FillRegion::run_key_scanned(const E* edges, long stride) {
  unsigned char* mask = mask_data;
  while (!stack.empty()) {
    Span s = stack.back();
    stack.pop_back();
    if (s.x1 < s.x0) continue;
    unsigned char* m = mask + (long)s.y * w;
    const E* e = edges + (long)s.y * stride;
    for (int x = s.x0; x <= s.x1; x++) {
      // Reached pixels are passed over.
      x = Scans::next_unreached(m, x, s.x1);
      if (x > s.x1) break;
      m[x] = 0;
      if (Scans::edge(e, x)) continue;
      // Both ways the run goes on over unreached pixels without an edge; an
      // unreached edge pixel ends it and belongs to it.
      int l = Scans::stop_left(m, e, x - 1);
      int r = Scans::stop_right(m, e, x + 1, w);
      if (l < 0 || !m[l]) l++;
      if (r >= w || !m[r]) r--;
      if (l < x) memset(m + l, 0, (size_t)(x - l));
      if (r > x) memset(m + x + 1, 0, (size_t)(r - x));
      if (s.y + 1 < h) push(s.y + 1, l, r);
      if (s.y > 0) push(s.y - 1, l, r);
      x = r;
    }
  }
  return 0;
}

namespace {

// Edges as bits (FillRegion::set_edge_bits): the 64 bits from pixel k on,
// and pixel x's.
inline uint64_t edge_bits64(const uint64_t* row, int k) {
  const int i = k >> 6, s = k & 63;
  return s ? (row[i] >> s) | (row[i + 1] << (64 - s)) : row[i];
}
inline bool edge_bit(const uint64_t* row, int x) { return (row[x >> 6] >> (x & 63)) & 1; }

}  // namespace

#ifdef NRV_HAVE_AVX512_PATHS
namespace {

// The key variant's scans sixteen pixels a step (sixty-four for the mask
// alone), each ending in the pixel-by-pixel form.  next_unreached: the first
// x in from .. to (inclusive) whose mask byte is not 0, or to + 1.
// stop_right: the first k from `from` on (below w) whose mask byte is 0 or
// whose edge is > 0, or w.  stop_left: the same downward from `from`, or -1.
NRV_AVX512 int next_unreached(const unsigned char* mask, int from, int to) {
  for (; from + 64 <= to + 1; from += 64) {
    const __mmask64 set = _mm512_test_epi8_mask(_mm512_loadu_si512(mask + from), _mm512_set1_epi8((char)0xff));
    if (set) return from + (int)__builtin_ctzll(set);
  }
  while (from <= to && !mask[from]) from++;
  return from;
}
NRV_AVX512 inline __mmask16 stops16(const unsigned char* mask, const float* edge, int k) {
  const __mmask16 reached = _mm_cmpeq_epi8_mask(_mm_loadu_si128((const __m128i*)(mask + k)), _mm_setzero_si128());
  return reached | _mm512_cmp_ps_mask(_mm512_loadu_ps(edge + k), _mm512_setzero_ps(), _CMP_GT_OQ);
}
NRV_AVX512 int stop_right(const unsigned char* mask, const float* edge, int from, int w) {
  for (; from + 16 <= w; from += 16)
    if (const __mmask16 stop = stops16(mask, edge, from)) return from + (int)__builtin_ctz(stop);
  while (from < w && mask[from] && !(edge[from] > 0.0f)) from++;
  return from;
}
NRV_AVX512 int stop_left(const unsigned char* mask, const float* edge, int from) {
  for (; from - 15 >= 0; from -= 16)
    if (const __mmask16 stop = stops16(mask, edge, from - 15)) return from - 15 + 31 - (int)__builtin_clz(stop);
  while (from >= 0 && mask[from] && !(edge[from] > 0.0f)) from--;
  return from;
}

// The same scans with the edges as bits, 64 pixels a step: the 64 mask
// bytes tested at once beside the 64 edge bits from the pixel on.
NRV_AVX512 inline uint64_t reached64(const unsigned char* mask, int k) {
  return _mm512_testn_epi8_mask(_mm512_loadu_si512(mask + k), _mm512_set1_epi8((char)0xff));
}
NRV_AVX512 int stop_right_bits(const unsigned char* mask, const uint64_t* edge, int from, int w) {
  for (; from + 64 <= w; from += 64)
    if (const uint64_t stop = reached64(mask, from) | edge_bits64(edge, from))
      return from + (int)__builtin_ctzll(stop);
  while (from < w && mask[from] && !edge_bit(edge, from)) from++;
  return from;
}
NRV_AVX512 int stop_left_bits(const unsigned char* mask, const uint64_t* edge, int from) {
  for (; from - 63 >= 0; from -= 64)
    if (const uint64_t stop = reached64(mask, from - 63) | edge_bits64(edge, from - 63))
      return from - 63 + 63 - (int)__builtin_clzll(stop);
  while (from >= 0 && mask[from] && !edge_bit(edge, from)) from--;
  return from;
}

struct FloatScans512 {
  static bool edge(const float* e, int x) { return e[x] > 0.0f; }
  static int next_unreached(const unsigned char* m, int from, int to) { return ::next_unreached(m, from, to); }
  static int stop_left(const unsigned char* m, const float* e, int from) { return ::stop_left(m, e, from); }
  static int stop_right(const unsigned char* m, const float* e, int from, int w) {
    return ::stop_right(m, e, from, w);
  }
};

struct BitScans512 {
  static bool edge(const uint64_t* e, int x) { return edge_bit(e, x); }
  static int next_unreached(const unsigned char* m, int from, int to) { return ::next_unreached(m, from, to); }
  static int stop_left(const unsigned char* m, const uint64_t* e, int from) { return stop_left_bits(m, e, from); }
  static int stop_right(const unsigned char* m, const uint64_t* e, int from, int w) {
    return stop_right_bits(m, e, from, w);
  }
};

}  // namespace
#endif

#ifdef NRV_HAVE_AVX2_PATHS
namespace {

// The scans with the edges as bits 64 pixels a step with AVX2, where the
// 512-bit forms do not run: the 64 mask bytes tested as two registers of
// 32, beside the 64 edge bits from the pixel on.
// Bit i set where mask byte k + i is 0 (reached), for 64 bytes.
NRV_AVX2 inline uint64_t zero_bytes64(const unsigned char* mask, int k) {
  const __m256i zero = _mm256_setzero_si256();
  const uint32_t lo = (uint32_t)_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i*)(mask + k)), zero));
  const uint32_t hi = (uint32_t)_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i*)(mask + k + 32)), zero));
  return (uint64_t)lo | (uint64_t)hi << 32;
}
NRV_AVX2 int next_unreached256(const unsigned char* mask, int from, int to) {
  for (; from + 64 <= to + 1; from += 64)
    if (const uint64_t set = ~zero_bytes64(mask, from)) return from + (int)__builtin_ctzll(set);
  while (from <= to && !mask[from]) from++;
  return from;
}
NRV_AVX2 int stop_right_bits256(const unsigned char* mask, const uint64_t* edge, int from, int w) {
  for (; from + 64 <= w; from += 64)
    if (const uint64_t stop = zero_bytes64(mask, from) | edge_bits64(edge, from))
      return from + (int)__builtin_ctzll(stop);
  while (from < w && mask[from] && !edge_bit(edge, from)) from++;
  return from;
}
NRV_AVX2 int stop_left_bits256(const unsigned char* mask, const uint64_t* edge, int from) {
  for (; from - 63 >= 0; from -= 64)
    if (const uint64_t stop = zero_bytes64(mask, from - 63) | edge_bits64(edge, from - 63))
      return from - 63 + 63 - (int)__builtin_clzll(stop);
  while (from >= 0 && mask[from] && !edge_bit(edge, from)) from--;
  return from;
}

struct BitScans256 {
  static bool edge(const uint64_t* e, int x) { return edge_bit(e, x); }
  static int next_unreached(const unsigned char* m, int from, int to) { return next_unreached256(m, from, to); }
  static int stop_left(const unsigned char* m, const uint64_t* e, int from) { return stop_left_bits256(m, e, from); }
  static int stop_right(const unsigned char* m, const uint64_t* e, int from, int w) {
    return stop_right_bits256(m, e, from, w);
  }
};

}  // namespace
#endif

int FillRegion::run_key() {
#ifdef NRV_HAVE_AVX512_PATHS
  if (vector_paths == 1 && yuv_vector512_usable())
    return edge_bits ? run_key_scanned<BitScans512>(edge_bits, bit_words)
                     : run_key_scanned<FloatScans512>(reinterpret_cast<const float*>(edge_data), w);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (vector_paths && edge_bits && avx2_usable()) return run_key_scanned<BitScans256>(edge_bits, bit_words);
#endif
  if (edge_bits) {
    const uint64_t* bits = edge_bits;
    const long words = bit_words;
    return run_key_pixels([bits, words](long row_y, int x) {
      return (bits[row_y * words + (x >> 6)] >> (x & 63)) & 1;
    });
  }
  const float* edge = reinterpret_cast<const float*>(edge_data);
  const int w = this->w;
  return run_key_pixels([edge, w](long row_y, int x) { return edge[row_y * w + x] > 0.0f; });
}

// The key variant pixel by pixel; edge(y, x) says whether pixel (x, y) is an
// edge.
template <class Edge>
int FillRegion::run_key_pixels(const Edge& edge) {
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
      if (edge(s.y, x)) continue;
      int l = x;
      while (l - 1 >= 0) {
        long k = row + l - 1;
        if (!mask[k]) break;
        mask[k] = 0;
        l--;
        if (edge(s.y, l)) break;
      }
      int r = x;
      while (r + 1 < w) {
        long k = row + r + 1;
        if (!mask[k]) break;
        mask[k] = 0;
        r++;
        if (edge(s.y, r)) break;
      }
      if (s.y + 1 < h) push(s.y + 1, l, r);
      if (s.y > 0) push(s.y - 1, l, r);
      x = r;
    }
  }
  return 0;
}

void FillRegion::set_edge_bits(const uint64_t* bits, long words_per_row) {
  if (bits && words_per_row < edge_bit_words(w)) bits = nullptr;
  edge_bits = bits;
  bit_words = bits ? words_per_row : 0;
}

#ifdef NRV_HAVE_AVX512_PATHS
namespace {
NRV_AVX512 void edge_row_bits_wide(const float* row, int w, uint64_t* bits) {
  const __m512 zero = _mm512_setzero_ps();
  int x = 0;
  for (; x + 64 <= w; x += 64) {
    uint64_t word = 0;
    for (int q = 0; q < 4; q++)
      word |= (uint64_t)_mm512_cmp_ps_mask(_mm512_loadu_ps(row + x + 16 * q), zero, _CMP_GT_OQ) << (16 * q);
    bits[x >> 6] = word;
  }
  if (x < w) {
    uint64_t word = 0;
    for (int k = x; k < w; k++) word |= (uint64_t)(row[k] > 0.0f) << (k - x);
    bits[x >> 6] = word;
  }
}
}  // namespace
#endif

#ifdef NRV_HAVE_AVX2_PATHS
namespace {
// The same eight values a 256-bit step, the bits of a word from eight
// comparisons' signs.
NRV_AVX2 void edge_row_bits_256(const float* row, int w, uint64_t* bits) {
  const __m256 zero = _mm256_setzero_ps();
  int x = 0;
  for (; x + 64 <= w; x += 64) {
    uint64_t word = 0;
    for (int q = 0; q < 8; q++)
      word |= (uint64_t)(unsigned)_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(row + x + 8 * q), zero, _CMP_GT_OQ))
              << (8 * q);
    bits[x >> 6] = word;
  }
  if (x < w) {
    uint64_t word = 0;
    for (int k = x; k < w; k++) word |= (uint64_t)(row[k] > 0.0f) << (k - x);
    bits[x >> 6] = word;
  }
}
}  // namespace
#endif

void FillRegion::edge_row_bits(const float* row, int w, uint64_t* bits, int paths) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (paths == 1 && yuv_vector512_usable()) return edge_row_bits_wide(row, w, bits);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (paths && avx2_usable()) return edge_row_bits_256(row, w, bits);
#endif
  for (long j = 0; j < edge_bit_words(w); j++) bits[j] = 0;
  for (int x = 0; x < w; x++)
    if (row[x] > 0.0f) bits[x >> 6] |= (uint64_t)1 << (x & 63);
}
