// DownSampleServer: the block-average engine.
#include "downsampleengine.h"

#include "colormodels.h"
#include "vframe.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace {

// The first grid line at or after -size: the same grid, without walking a
// far offset cell by cell.
int64_t first_line(int64_t offset, int64_t size) {
  int64_t start = offset - size;
  if (start < -size) start += ((-size - start + size - 1) / size) * size;
  return start;
}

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
  cmodel_dispatch<ModelSet::Standard>(server->input->get_color_model(),
                                      [&](auto m) { average_band<decltype(m)>(server, pkg->y1, pkg->y2); });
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
