// Tables of counts that a client of a counting pass keeps of its own and
// that stay mostly empty (a histogram of a few hundred levels in tens of
// thousands of bins): the blocks of the table written since it was last
// emptied are marked, so that emptying it and adding it up with the other
// clients' touch those blocks only.
#pragma once

#include "loadbalance.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class CountBlocks {
 public:
  // Blocks of eight entries: one 64-byte line of 64-bit counts.
  static constexpr int kShift = 3;
  static constexpr long kBlock = 1l << kShift;

  // For a table of `entries`, with nothing marked.
  explicit CountBlocks(long entries = 0) { size(entries); }
  void size(long entries) {
    this->entries = entries < 0 ? 0 : entries;
    bits.assign((size_t)((this->entries + kBlock * 64 - 1) / (kBlock * 64)), 0);
    all = false;
  }
  long get_entries() const { return entries; }

  // Entry i may be written (0 <= i < entries).
  void mark(long i) { bits[(size_t)(i >> (kShift + 6))] |= (uint64_t)1 << ((i >> kShift) & 63); }
  // Entries lo .. hi - 1 may be written (none when hi <= lo; cut to the
  // table): for a client that knows the span of its counts rather than each
  // entry.
  void mark_range(long lo, long hi) {
    if (lo < 0) lo = 0;
    if (hi > entries) hi = entries;
    if (lo >= hi) return;
    const long first = lo >> kShift, last = (hi - 1) >> kShift;  // blocks
    for (long b = first; b <= last;) {
      const long word = b >> 6, bit = b & 63;
      // The blocks b .. of this word up to last.
      const long count = std::min(64 - bit, last - b + 1);
      const uint64_t ones = count == 64 ? ~(uint64_t)0 : (((uint64_t)1 << count) - 1);
      bits[(size_t)word] |= ones << bit;
      b += count;
    }
  }
  // Any entry may be written: counts made pixel by pixel over the whole table.
  void mark_all() { all = true; }
  bool everything() const { return all; }

  // Calls f(lo, hi) for every stretch of marked entries within from .. to - 1
  // (consecutive marked blocks as one stretch, cut to from .. to), in order;
  // with everything marked once for the whole of from .. to - 1.
  template <class F>
  void for_each_stretch(long from, long to, const F& f) const {
    if (from < 0) from = 0;
    if (to > entries) to = entries;
    if (from >= to) return;
    if (all) {
      f(from, to);
      return;
    }
    const long first = from >> kShift, last = (to - 1) >> kShift;  // blocks
    long b = first;
    while (b <= last) {
      // The next marked block at or after b.
      size_t w = (size_t)(b >> 6);
      uint64_t word = bits[w] & (~(uint64_t)0 << (b & 63));
      while (!word && (long)++w <= (last >> 6)) word = bits[w];
      if (!word) return;
      const long start = (long)(w << 6) + __builtin_ctzll(word);
      if (start > last) return;
      // The first block after it that is not marked.
      uint64_t gaps = ~bits[w] & (~(uint64_t)0 << (start & 63));
      while (!gaps && (long)++w <= (last >> 6)) gaps = ~bits[w];
      const long end = gaps ? std::min((long)(w << 6) + __builtin_ctzll(gaps), last + 1) : last + 1;
      f(std::max(from, start << kShift), std::min(to, end << kShift));
      b = end;
    }
  }

  // Empties what was marked of table (entries of T) and forgets the marks.
  template <class T>
  void clear(T* table) {
    for_each_stretch(0, entries, [table](long lo, long hi) { memset(table + lo, 0, sizeof(T) * (hi - lo)); });
    std::fill(bits.begin(), bits.end(), 0);
    all = false;
  }

 private:
  long entries = 0;
  std::vector<uint64_t> bits;
  bool all = false;
};

// sum_client_counts for tables kept with their CountBlocks: entries from ..
// to - 1 of every client c for which counts(client c) gives a table (a
// std::pair of the table and its blocks; a null table for a client that did
// not count) added into out, onto out's entries when `onto`, else in their
// place (zero where no client counted); only the marked stretches of each
// table are read, the rest being empty.
template <class T, class Counts>
void sum_client_count_blocks(LoadServer* server, T* out, long from, long to, bool onto, const Counts& counts) {
  // Whether out's entries are still to be written in place (the first table
  // is then copied, its marked stretches as they are and the rest emptied,
  // rather than added onto an emptied range).
  bool empty = !onto;
  for (int c = 0; c < server->get_total_clients(); c++) {
    const auto table = counts(server->get_client(c));
    const T* in = table.first;
    if (!in) continue;
    if (empty) {
      long at = from;
      table.second->for_each_stretch(from, to, [in, out, &at](long lo, long hi) {
        memset(out + at, 0, sizeof(T) * (lo - at));
        memcpy(out + lo, in + lo, sizeof(T) * (hi - lo));
        at = hi;
      });
      if (to > at) memset(out + at, 0, sizeof(T) * (to - at));
      empty = false;
      continue;
    }
    table.second->for_each_stretch(from, to, [in, out](long lo, long hi) {
      for (long i = lo; i < hi; i++) out[i] += in[i];
    });
  }
  if (empty && to > from) memset(out + from, 0, sizeof(T) * (to - from));
}
