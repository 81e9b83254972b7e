// DownSampleServer: the block-average engine.
#include "downsampleengine.h"

#include "colormodels.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// The first grid line at or after -size: the same grid, without walking a
// far offset cell by cell.
int64_t first_line(int64_t offset, int64_t size) {
  int64_t start = offset - size;
  if (start < -size) start += ((-size - start + size - 1) / size) * size;
  return start;
}

// sum / count of integer samples, rounded down as the integer division of
// the non-negative sum does: by a 64-bit reciprocal of the count, exact
// while sum * count < 2^64 (sums of 16-bit samples, counts below 2^24), the
// division itself for other counts.
class CellDivider {
 public:
  void set(int64_t count) {
    if (count == n) return;
    n = count;
    plain = count <= 1 || count >= (1 << 24);
    if (!plain) magic = UINT64_MAX / (uint64_t)count + 1;
  }
  int64_t operator()(int64_t sum) const {
    if (plain) return sum / n;
    return (int64_t)(((unsigned __int128)(uint64_t)sum * magic) >> 64);
  }

 private:
  int64_t n = 0;
  uint64_t magic = 0;
  bool plain = true;
};

// Integer models, a grid row of cells at a time: the samples of its rows
// added column by column (a loop the compiler makes into vector steps), the
// columns of each cell added and divided, one output row made of the means
// and copied into the grid row's rows (or, with a channel switched off,
// its switched-on channels written into each).  An integer sum does not
// hang on the order of its terms, so this is the cell-by-cell average.
// room: the client's, for the column sums and the row of means.  Column:
// the type of the column sums, wide enough for the grid row's samples.
template <class M, class Column>
[[gnu::always_inline]] inline void average_columns_body(DownSampleServer* s, std::vector<unsigned char>& room,
                                                        int y1, int y2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int W = s->output->get_w(), H = s->output->get_h();
  const bool on[4] = {s->r != 0, s->g != 0, s->b != 0, N == 4 && s->a != 0};
  const bool all_on = on[0] && on[1] && on[2] && (N == 3 || on[3]);
  const int64_t v = s->vertical, h = s->horizontal;
  const int64_t x_start = first_line(s->horizontal_x, h);
  // What the grid covers of a row: from its first column in a cell on.
  const int64_t begin = std::max<int64_t>(x_start, 0);
  if (begin >= W) return;
  const long samples = (long)(W - begin) * N;
  const size_t sum_bytes = (size_t)samples * sizeof(Column);
  if (room.size() < sum_bytes + (size_t)samples * sizeof(T)) room.resize(sum_bytes + (size_t)samples * sizeof(T));
  Column* columns = reinterpret_cast<Column*>(room.data());
  T* made = reinterpret_cast<T*>(room.data() + sum_bytes);
  CellDivider divide;
  for (int64_t y = y1; y < y2; y += v) {
    const int row1 = (int)std::max<int64_t>(y, 0), row2 = (int)std::min<int64_t>(y + v, H);
    if (row2 <= row1) continue;
    std::fill(columns, columns + samples, Column(0));
    for (int i = row1; i < row2; i++) {
      const T* p = (const T*)s->input->get_row(i) + begin * N;
      for (long j = 0; j < samples; j++) columns[j] += p[j];
    }
    const int64_t rows = row2 - row1;
    for (int64_t left = begin, cell_end = std::min<int64_t>(x_start + ((begin - x_start) / h + 1) * h, W);
         left < W; left = cell_end, cell_end = std::min<int64_t>(cell_end + h, W)) {
      int64_t sum[4] = {};
      const Column* c0 = columns + (left - begin) * N;
      for (int64_t x = left; x < cell_end; x++, c0 += N)
        for (int c = 0; c < N; c++) sum[c] += c0[c];
      divide.set(rows * (cell_end - left));
      T mean[4];
      for (int c = 0; c < N; c++) mean[c] = (T)divide(sum[c]);
      T* q = made + (left - begin) * N;
      for (int64_t x = left; x < cell_end; x++, q += N)
        for (int c = 0; c < N; c++) q[c] = mean[c];
    }
    for (int i = row1; i < row2; i++) {
      T* p = (T*)s->output->get_row(i) + begin * N;
      if (all_on) {
        memcpy(p, made, (size_t)samples * sizeof(T));
        continue;
      }
      for (long j = 0; j < samples; j += N)
        for (int c = 0; c < N; c++)
          if (on[c]) p[j + c] = made[j + c];
    }
  }
}

template <class M, class Column>
void average_columns(DownSampleServer* s, std::vector<unsigned char>& room, int y1, int y2) {
  average_columns_body<M, Column>(s, room, y1, y2);
}

#ifdef NRV_HAVE_AVX512_PATHS
// The same sums sixteen columns a step.
template <class M, class Column>
NRV_AVX512 void average_columns_wide(DownSampleServer* s, std::vector<unsigned char>& room, int y1, int y2) {
  average_columns_body<M, Column>(s, room, y1, y2);
}
#endif

// Integer sums by the widest form the processor has.
template <class M, class Column>
void average_integer_rows(DownSampleServer* s, std::vector<unsigned char>& room, int y1, int y2) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (yuv_vector512_usable()) return average_columns_wide<M, Column>(s, room, y1, y2);
#endif
  average_columns<M, Column>(s, room, y1, y2);
}

// Float models cell by cell, each cell's samples added in the order of its
// rows, then its columns.
template <class M>
void average_band(DownSampleServer* s, int y1, int y2) {
  using T = typename M::type;
  using Sum = std::conditional_t<M::is_float, float, int64_t>;
  constexpr int N = M::components;
  const int W = s->output->get_w(), H = s->output->get_h();
  const bool on[4] = {s->r != 0, s->g != 0, s->b != 0, N == 4 && s->a != 0};
  const int64_t v = s->vertical, h = s->horizontal;
  const int64_t x_start = first_line(s->horizontal_x, h);
  for (int64_t y = y1; y < y2; y += v) {
    const int row1 = (int)std::max<int64_t>(y, 0), row2 = (int)std::min<int64_t>(y + v, H);
    if (row2 <= row1) continue;
    for (int64_t x = x_start; x < W; x += h) {
      const int col1 = (int)std::max<int64_t>(x, 0), col2 = (int)std::min<int64_t>(x + h, W);
      if (col2 <= col1) continue;
      Sum sum[4] = {};
      for (int i = row1; i < row2; i++) {
        const T* p = (const T*)s->input->get_row(i) + (int64_t)col1 * N;
        for (int j = col1; j < col2; j++, p += N)
          for (int c = 0; c < N; c++) sum[c] += p[c];
      }
      const int64_t count = (int64_t)(row2 - row1) * (col2 - col1);
      T mean[4];
      for (int c = 0; c < N; c++) {
        if constexpr (M::is_float) mean[c] = sum[c] / (float)count;
        else mean[c] = (T)(sum[c] / count);
      }
      for (int i = row1; i < row2; i++) {
        T* p = (T*)s->output->get_row(i) + (int64_t)col1 * N;
        for (int j = col1; j < col2; j++, p += N)
          for (int c = 0; c < N; c++)
            if (on[c]) p[c] = mean[c];
      }
    }
  }
}

}  // namespace

DownSampleUnit::DownSampleUnit(DownSampleServer* server) : LoadClient(server), server(server) {}

void DownSampleUnit::process_package(LoadPackage* package) {
  auto* pkg = (DownSamplePackage*)package;
  cmodel_dispatch<ModelSet::Standard>(server->input->get_color_model(), [&](auto m) {
    using M = decltype(m);
    if constexpr (M::is_float) average_band<M>(server, pkg->y1, pkg->y2);
    else if ((uint64_t)server->vertical * M::max <= UINT32_MAX)
      average_integer_rows<M, uint32_t>(server, room, pkg->y1, pkg->y2);
    else
      average_integer_rows<M, uint64_t>(server, room, pkg->y1, pkg->y2);
  });
}

DownSampleServer::DownSampleServer(int total_clients, int total_packages)
    : LoadServer(std::max(1, total_clients), std::max(1, total_packages)) {}

LoadClient* DownSampleServer::new_client() { return new DownSampleUnit(this); }
LoadPackage* DownSampleServer::new_package() { return new DownSamplePackage; }

void DownSampleServer::init_packages() {
  const int H = output->get_h();
  const int n = get_total_packages();
  const int rows = (int)(H / (float)vertical + 1.0);
  const int64_t k = (int64_t)(rows / (float)n + 1.0);
  int64_t y = first_line(vertical_y, vertical);
  for (int i = 0; i < n; i++) {
    auto* pkg = (DownSamplePackage*)get_package(i);
    const int64_t end = y + k * vertical;
    pkg->y1 = (int)std::min<int64_t>(y, H);
    pkg->y2 = (int)std::min<int64_t>(end, H);
    y = std::min<int64_t>(end, H);
  }
}

void DownSampleServer::process_frame(VFrame* output, VFrame* input, int r, int g, int b, int a, int vertical,
                                     int horizontal, int vertical_y, int horizontal_x) {
  if (!output || !input || vertical <= 0 || horizontal <= 0) return;
  if (output->get_w() != input->get_w() || output->get_h() != input->get_h() ||
      output->get_color_model() != input->get_color_model())
    return;
  this->output = output;
  this->input = input;
  this->r = r, this->g = g, this->b = b, this->a = a;
  this->vertical = vertical, this->horizontal = horizontal;
  this->vertical_y = vertical_y, this->horizontal_x = horizontal_x;
  process_packages();
}
