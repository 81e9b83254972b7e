#include "countblocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Clients that keep a sparse table of counts each, with its blocks; a pool
// of them only so that the merge finds its clients.
struct CountClient : LoadClient {
  explicit CountClient(LoadServer* s) : LoadClient(s) {}
  void process_package(LoadPackage*) override {}
  std::vector<int64_t> table;
  CountBlocks blocks;
  bool counted = true;
};

struct CountServer : LoadServer {
  explicit CountServer(int clients) : LoadServer(clients, 1) {}
  void init_packages() override {}
  LoadClient* new_client() override { return new CountClient(this); }
  LoadPackage* new_package() override { return new LoadPackage; }
  CountClient* client(int c) { return static_cast<CountClient*>(get_client(c)); }
};

// Entry i of a table of n is within a marked block when the block of eight
// holding it has a marked entry: reckoned from the marked entries alone.
std::vector<bool> covered(long n, const std::vector<long>& marked) {
  std::vector<bool> block((n + 7) / 8, false), out(n, false);
  for (long i : marked) block[i / 8] = true;
  for (long i = 0; i < n; i++) out[i] = block[i / 8];
  return out;
}

}  // namespace

// The stretches cover every marked block within the range and nothing else,
// in order, apart, each cut to the range; tables of sizes around the words of
// the marks, ranges with ends inside blocks and words.
TEST(CountBlocks, StretchesCoverTheMarkedBlocksOfTheRange) {
  std::mt19937 random(5);
  struct Case {
    long n;
    int marks;
  };
  for (const Case k : {Case{1, 1}, Case{8, 2}, Case{511, 3}, Case{512, 0}, Case{513, 40}, Case{1000, 900},
                       Case{78643, 300}, Case{78643, 20000}}) {
    std::vector<long> marked;
    CountBlocks blocks(k.n);
    for (int m = 0; m < k.marks; m++) marked.push_back((long)(random() % k.n));
    // A run of whole words marked too (every block of entries 64 .. 64 + 1535).
    if (k.n > 2000)
      for (long i = 64; i < 64 + 1536; i += 8) marked.push_back(i);
    for (long i : marked) blocks.mark(i);
    const std::vector<bool> want = covered(k.n, marked);
    for (int r = 0; r < 30; r++) {
      long from = (long)(random() % (k.n + 1)), to = (long)(random() % (k.n + 1));
      if (r == 0) from = 0, to = k.n;
      if (from > to) std::swap(from, to);
      SCOPED_TRACE(std::to_string(k.n) + " entries, " + std::to_string(from) + " .. " + std::to_string(to));
      std::vector<bool> got(k.n, false);
      long last_end = -1;
      blocks.for_each_stretch(from, to, [&](long lo, long hi) {
        EXPECT_LT(lo, hi);
        EXPECT_GE(lo, from);
        EXPECT_LE(hi, to);
        EXPECT_GT(lo, last_end) << "stretches in order and apart";
        last_end = hi;
        for (long i = lo; i < hi; i++) got[i] = true;
      });
      for (long i = from; i < to; i++) ASSERT_EQ(got[i], (bool)want[i]) << i;
    }
  }
}

// Marked ranges mark the blocks of every entry in them, and no other: ranges
// empty, within a block, across blocks and words of the marks, past the ends.
TEST(CountBlocks, MarkedRangesCoverTheBlocksOfTheirEntries) {
  std::mt19937 random(21);
  for (const long n : {1L, 8L, 9L, 512L, 513L, 4100L, 78643L}) {
    for (int round = 0; round < 20; round++) {
      CountBlocks blocks(n);
      std::vector<long> marked;
      const int ranges = 1 + (int)(random() % 4);
      for (int r = 0; r < ranges; r++) {
        const long lengths[] = {0, 1, 7, 8, 9, 63, 64, 65, 511, 512, 513, 700, 4096};
        const long lo = (long)(random() % (n + 2)) - 1, len = lengths[random() % 13];
        blocks.mark_range(lo, lo + len);
        for (long i = std::max(0L, lo); i < std::min(n, lo + len); i++) marked.push_back(i);
      }
      // A range given backwards marks nothing.
      blocks.mark_range(n / 2 + 1, n / 2);
      const std::vector<bool> want = covered(n, marked);
      std::vector<bool> got(n, false);
      blocks.for_each_stretch(0, n, [&](long lo, long hi) {
        for (long i = lo; i < hi; i++) got[i] = true;
      });
      for (long i = 0; i < n; i++) ASSERT_EQ(got[i], (bool)want[i]) << n << " entries, round " << round << ", " << i;
    }
  }
}

TEST(CountBlocks, ClearEmptiesWhatWasCountedAndForgetsTheMarks) {
  std::mt19937 random(9);
  const long n = 78643;
  std::vector<int64_t> table(n, 0);
  CountBlocks blocks(n);
  for (int m = 0; m < 500; m++) {
    const long i = (long)(random() % n);
    table[i] += 1 + (int64_t)(random() % 1000);
    blocks.mark(i);
  }
  blocks.clear(table.data());
  for (long i = 0; i < n; i++) ASSERT_EQ(table[i], 0) << i;
  int stretches = 0;
  blocks.for_each_stretch(0, n, [&](long, long) { stretches++; });
  EXPECT_EQ(stretches, 0);
  // Everything marked: the whole table is emptied, and the mark is dropped.
  std::fill(table.begin(), table.end(), 3);
  blocks.mark_all();
  EXPECT_TRUE(blocks.everything());
  blocks.clear(table.data());
  for (long i = 0; i < n; i++) ASSERT_EQ(table[i], 0) << i;
  EXPECT_FALSE(blocks.everything());
}

// The merge of the marked blocks gives what sum_client_counts gives over the
// whole tables, in place or onto the output, with clients that did not count
// (the first of them, or none counting at all) and one that counted
// everywhere, over stretches that split blocks.
TEST(CountBlocks, MergeIsTheSumOfTheWholeTables) {
  std::mt19937 random(13);
  const long n = 5000;
  for (int clients : {1, 2, 3, 4, 5}) {
    CountServer server(clients);
    server.process_packages();
    for (int c = 0; c < clients; c++) {
      CountClient* client = server.client(c);
      client->table.assign(n, 0);
      client->blocks.size(n);
      client->counted = !(clients > 1 && c == 1) && !(clients == 4 && c == 0) && clients != 2;
      const bool everywhere = clients == 5 && c == 4;
      for (int m = 0; m < 200; m++) {
        const long i = everywhere ? m * 25 : (long)(random() % n);
        client->table[i] += 1 + (int64_t)(random() % 100);
        if (!everywhere) client->blocks.mark(i);
      }
      if (everywhere) client->blocks.mark_all();
    }
    for (bool onto : {false, true}) {
      SCOPED_TRACE(std::to_string(clients) + " clients" + (onto ? ", onto" : ""));
      std::vector<int64_t> start(n);
      for (auto& v : start) v = (int64_t)(random() % 7);
      std::vector<int64_t> want = start, got = start;
      const long cuts[] = {0, 1, 7, 9, 511, 2049, 4999, n};
      for (size_t k = 0; k + 1 < sizeof(cuts) / sizeof(cuts[0]); k++) {
        sum_client_counts(&server, want.data(), cuts[k], cuts[k + 1], onto, [](LoadClient* c) -> const int64_t* {
          auto* client = static_cast<CountClient*>(c);
          return client->counted ? client->table.data() : nullptr;
        });
        sum_client_count_blocks(&server, got.data(), cuts[k], cuts[k + 1], onto,
                                [](LoadClient* c) -> std::pair<const int64_t*, const CountBlocks*> {
                                  auto* client = static_cast<CountClient*>(c);
                                  if (!client->counted) return {nullptr, nullptr};
                                  return {client->table.data(), &client->blocks};
                                });
      }
      for (long i = 0; i < n; i++) ASSERT_EQ(got[i], want[i]) << i;
    }
  }
}
