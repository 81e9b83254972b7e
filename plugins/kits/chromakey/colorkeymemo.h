// Results of the hue keyers' sixteen-pixel form for 8-bit pixels, kept by
// the pixel they came from.  The key of an 8-bit pixel hangs on its first
// three components alone: its new first three components, and the limit its
// alpha is held to (of a model with alpha; without, the components already
// carry the opacity).  Real pictures repeat a few thousand colours (flat
// areas, bars and titles under a grain or noise of a few codes), so a
// sixteen whose every pixel was keyed before in the same call, or in an
// earlier one under the same settings, takes the kept results and skips the
// key.  Pixels not found are gathered sixteen at a time, keyed by the
// sixteen-pixel form and kept.
//
// One memo a thread, made on its first use: 256 Ki places of one 64-bit
// entry each (the 24 bits of the pixel and an 8-bit generation above the
// 32-bit result), looked up sixteen at a time.  A picture under a grain of a
// few codes has some tens of thousands of colours (a grey ramp alone 50 000):
// with fewer places, those that share one put each other out at every row.  Rows in which most pixels
// are new (noise, smooth ramps) are keyed by the form itself, without the
// memo, apart from a trial row now and then.
#pragma once

#include "colorkeyvector.h"

#ifdef NRV_HAVE_AVX512_PATHS

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

class ColorKeyMemo {
 public:
  static constexpr int kBits = 18;
  static constexpr uint32_t kPlaces = 1u << kBits;

  // At most this many numbers of settings.
  static constexpr int kSettings = 32;
  using Settings = std::array<uint32_t, kSettings>;

  // Places a call of a narrow band uses (the first of them): a band of a
  // small share of the frame meets fewer colours, and the memos of many
  // threads share the last-level cache.
  static constexpr int kNarrowBits = 16;

  // The calling thread's memo, made ready for a call keying model `model`
  // under the settings `settings` (any numbers, compared bit for bit): the
  // results kept under other settings or another model are left behind.
  // narrow: the call keys a band of a small share of the frame.
  static ColorKeyMemo& for_call(int model, const Settings& settings, bool narrow = false) {
    thread_local ColorKeyMemo memo;
    memo.begin(model, settings);
    memo.mixed_bits = (narrow ? kNarrowBits : kBits) - 12;
    return memo;
  }

  // The generation of the results of this call, in the top byte (1..255).
  uint32_t tag() const { return generation << 24; }
  // Whether the memo is learning a picture's colours: the second and the
  // next few calls under the same settings (settings that move at every
  // frame keep nothing to learn for).
  bool learning() const { return calls > 0 && calls < kLearningCalls; }
  const uint64_t* places() const { return entries.get(); }
  uint64_t* places() { return entries.get(); }

  // The place of sixteen pixels (their 24 bits each).
  // Pixels a few codes apart lie near each other (grain, noise): the low
  // four bits of each component give the low twelve bits of the place, in
  // the order of the components, and the rest of the pixel is mixed into
  // the bits above them (as many as the call uses).
  NRV_AVX512 __m512i place16(__m512i pixels) const {
    const __m512i nibble = _mm512_set1_epi32(0xf);
    const __m512i near = _mm512_ternarylogic_epi32(
        _mm512_and_si512(pixels, nibble), _mm512_and_si512(_mm512_srli_epi32(pixels, 4), _mm512_set1_epi32(0xf0)),
        _mm512_and_si512(_mm512_srli_epi32(pixels, 8), _mm512_set1_epi32(0xf00)), 0xfe);
    const __m512i rest = _mm512_and_si512(_mm512_srli_epi32(pixels, 4), _mm512_set1_epi32(0x0f0f0f));
    const __m512i mixed = _mm512_srl_epi32(_mm512_mullo_epi32(rest, _mm512_set1_epi32((int)0x9e3779b1u)),
                                           _mm_cvtsi32_si128(32 - mixed_bits));
    return _mm512_or_si512(near, _mm512_slli_epi32(mixed, 12));
  }

 private:
  std::unique_ptr<uint64_t[]> entries;
  static constexpr int kLearningCalls = 8;
  uint32_t generation = 0;
  int calls = 0;
  int mixed_bits = kBits - 12;
  int last_model = -1;
  Settings last_settings{};

  void begin(int model, const Settings& settings) {
    if (!entries) {
      entries.reset(new uint64_t[kPlaces]());
      generation = 0;
    }
    if (generation != 0 && model == last_model && settings == last_settings) {
      if (calls < kLearningCalls) calls++;
      return;
    }
    calls = 0;
    last_model = model;
    last_settings = settings;
    if (++generation > 255) {
      std::memset(entries.get(), 0, sizeof(uint64_t) * kPlaces);
      generation = 1;
    }
  }
};

// Rows keyed without the memo after one in which it did not pay, before the
// next trial; fewer while it is learning, so that the colours of a picture
// with tens of thousands of them (ramps under a grain) are learnt in a few
// frames, and not over the first hundred.
constexpr int kColorKeyMemoRest = 63;
constexpr int kColorKeyMemoLearningRest = 7;
// The memo does not pay in a row in which more than one pixel in this many
// was looked up new.
constexpr int kColorKeyMemoMissShare = 2;

// colorkey_hsv_x16 of an 8-bit model through the memo; the same results.
// `skip` counts rows down to the next trial while the memo does not pay.
//
// A sixteen whose pixels were all found takes their results.  The pixels
// not found wait, with their places in the row, until sixteen of them have
// gathered (or the row ends); those sixteen are keyed together by the
// sixteen-pixel form, kept, and written where they came from.  A picture
// whose pixels mostly come again but seldom sixteen in a row (a ramp under a
// grain, say) is then keyed sixteen new pixels at a time, not sixteen
// sixteens for every few new pixels.
template <class M, class Step>
NRV_AVX512 int colorkey_memo_x16(typename M::type* p, int w, const Step& step, bool show_mask,
                                 const YUVVector512* yuv, ColorKeyMemo& memo, int& skip) {
  using namespace colorkeyvector;
  constexpr int N = M::components;
  static_assert(sizeof(typename M::type) == 1, "8-bit models only");
  if (skip > 0) {
    skip--;
    return colorkey_hsv_x16<M>(p, w, step, show_mask, yuv);
  }
  uint8_t* const row = (uint8_t*)p;
  const int steps = w / 16;
  const uint32_t tag = memo.tag();
  uint64_t* places = memo.places();
  const __m512i low24 = _mm512_set1_epi32(0xffffff), want_tag = _mm512_set1_epi32((int)tag);
  // Of two registers of eight entries, the sixteen high (pixel and
  // generation) and low (result) words.
  alignas(64) static constexpr int32_t kHigh[16] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31};
  alignas(64) static constexpr int32_t kLow[16] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
  alignas(64) static constexpr int32_t kLane[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const __m512i high = _mm512_load_si512(kHigh), low = _mm512_load_si512(kLow);
  const __m512i lane = _mm512_load_si512(kLane);
  // The block bytes of a sixteen: of 3-byte pixels the low 48.
  constexpr __mmask64 block = N == 4 ? ~0ull : (1ull << 48) - 1;

  // The pixels waiting to be keyed: their 24 bits, with alpha the whole
  // pixel as read, and their place in the row.  Fewer than sixteen wait
  // between sixteens; a sixteen adds at most sixteen more.
  alignas(64) uint32_t wait_pixel[32], wait_raw[32], wait_x[32];
  int waiting = 0;
  // Keys the first n (1..16) waiting pixels, keeps their results and writes
  // them into the row.
  auto key_waiting = [&](int n) NRV_AVX512 {
    const __mmask16 used = (__mmask16)((1u << n) - 1);
    const __m512i pixels = _mm512_maskz_load_epi32(used, wait_pixel);
    // Keyed apart, those with alpha at full alpha so that the alpha comes
    // out as the limit itself.
    alignas(64) uint8_t apart[64];
    if constexpr (N == 4) {
      _mm512_store_si512(apart, _mm512_or_si512(pixels, _mm512_set1_epi32((int)0xff000000u)));
    } else {
      _mm512_store_si512(apart, _mm512_permutexvar_epi8(_mm512_load_si512(yuv_vector512_indices.pack), pixels));
    }
    colorkey_hsv_x16<M>((typename M::type*)apart, 16, step, show_mask, yuv);
    __m512i result;
    if constexpr (N == 4) {
      result = _mm512_load_si512(apart);
    } else {
      result = _mm512_maskz_permutexvar_epi8(0x7777777777777777ull, _mm512_load_si512(yuv_vector512_indices.spread),
                                             _mm512_maskz_loadu_epi8((1ull << 48) - 1, apart));
    }
    alignas(64) uint32_t keys[16], values[16], where[16];
    _mm512_store_si512(keys, _mm512_or_si512(pixels, want_tag));
    _mm512_store_si512(values, result);
    _mm512_store_si512(where, memo.place16(pixels));
    for (int i = 0; i < n; i++) places[where[i]] = (uint64_t)keys[i] << 32 | values[i];
    if constexpr (N == 4) {
      const __m512i raw = _mm512_maskz_load_epi32(used, wait_raw);
      const __m512i alpha = _mm512_min_epu32(_mm512_srli_epi32(raw, 24), _mm512_srli_epi32(result, 24));
      alignas(64) uint32_t out[16];
      _mm512_store_si512(out, _mm512_ternarylogic_epi32(result, low24, _mm512_slli_epi32(alpha, 24), 0xea));
      for (int i = 0; i < n; i++) std::memcpy(row + 4 * (long)wait_x[i], &out[i], 4);
    } else {
      for (int i = 0; i < n; i++) std::memcpy(row + 3 * (long)wait_x[i], apart + 3 * i, 3);
    }
  };

  __m512i last_in = _mm512_setzero_si512(), last_out = _mm512_setzero_si512();
  bool held = false;
  int looked = 0, missed = 0;
  uint8_t* q = row;
  for (int k = 0; k < steps; k++, q += 16 * N) {
    const __m512i raw = read_bytes<N>(q, (k + 1) * 16 * N + 16 <= w * N);
    // Sixteen the same as the last (flat areas) take its result.
    if (held && !_mm512_mask_cmpneq_epi8_mask(block, raw, last_in)) {
      if constexpr (N == 4) _mm512_storeu_si512(q, last_out);
      else store_bytes48(q, last_out);
      continue;
    }
    // Lanes the step tells apart as left alone by the key need no look.
    __mmask16 kept = 0;
    if constexpr (N == 4 && !M::is_yuv && requires { step.kept_bytes16(raw, show_mask); }) {
      kept = step.kept_bytes16(raw, show_mask);
      if (kept == 0xffff) {
        last_in = last_out = raw;
        held = true;
        continue;
      }
    }
    __m512i pixels = raw;
    if constexpr (N == 3) pixels = _mm512_permutexvar_epi8(_mm512_load_si512(yuv_vector512_indices.spread), raw);
    pixels = _mm512_and_si512(pixels, low24);
    looked++;
    const __m512i at = memo.place16(pixels);
    const __m512i none = _mm512_setzero_si512();
    const __m512i e0 = _mm512_mask_i32gather_epi64(none, (__mmask8)~kept, _mm512_castsi512_si256(at),
                                                   (const long long*)places, 8);
    const __m512i e1 = _mm512_mask_i32gather_epi64(none, (__mmask8)(~kept >> 8), _mm512_extracti64x4_epi64(at, 1),
                                                   (const long long*)places, 8);
    const __mmask16 found = kept | _mm512_cmpeq_epi32_mask(_mm512_permutex2var_epi32(e0, high, e1),
                                                           _mm512_or_si512(pixels, want_tag));
    // The lanes not found are written now from whatever their places held,
    // and again once they are keyed; those kept as they were, with their
    // alpha held to 255.
    const __m512i result = _mm512_mask_or_epi32(_mm512_permutex2var_epi32(e0, low, e1), kept, raw,
                                                _mm512_set1_epi32((int)0xff000000u));
    __m512i out;
    if constexpr (N == 4) {
      const __m512i alpha = _mm512_min_epu32(_mm512_srli_epi32(raw, 24), _mm512_srli_epi32(result, 24));
      // (result & low24) | alpha << 24
      out = _mm512_ternarylogic_epi32(result, low24, _mm512_slli_epi32(alpha, 24), 0xea);
      _mm512_storeu_si512(q, out);
    } else {
      out = _mm512_permutexvar_epi8(_mm512_load_si512(yuv_vector512_indices.pack), result);
      store_bytes48(q, out);
    }
    if (found == 0xffff) {
      last_in = raw, last_out = out;
      held = true;
      continue;
    }
    held = false;
    const __mmask16 lost = (__mmask16)~found;
    // Compressed in registers and stored whole: the arrays have room for
    // sixteen past the last waiting pixel.
    _mm512_storeu_si512(wait_pixel + waiting, _mm512_maskz_compress_epi32(lost, pixels));
    if constexpr (N == 4) _mm512_storeu_si512(wait_raw + waiting, _mm512_maskz_compress_epi32(lost, raw));
    _mm512_storeu_si512(wait_x + waiting,
                        _mm512_maskz_compress_epi32(lost, _mm512_add_epi32(lane, _mm512_set1_epi32(16 * k))));
    const int lost_count = __builtin_popcount(lost);
    waiting += lost_count;
    missed += lost_count;
    if (waiting >= 16) {
      key_waiting(16);
      waiting -= 16;
      if (!waiting) {
        // This sixteen's last pixels went with them: it is written whole,
        // and the same sixteen after it (a flat area) takes it as it is.
        last_in = raw;
        last_out = read_bytes<N>(q, false);
        held = true;
        continue;
      }
      _mm512_store_si512(wait_pixel, _mm512_load_si512(wait_pixel + 16));
      if constexpr (N == 4) _mm512_store_si512(wait_raw, _mm512_load_si512(wait_raw + 16));
      _mm512_store_si512(wait_x, _mm512_load_si512(wait_x + 16));
    }
  }
  if (waiting) key_waiting(waiting);
  // Most pixels looked up new: the next rows go without.
  if (missed * kColorKeyMemoMissShare > looked * 16)
    skip = memo.learning() ? kColorKeyMemoLearningRest : kColorKeyMemoRest;
  return steps * 16;
}

#endif
