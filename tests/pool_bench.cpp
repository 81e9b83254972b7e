// Cost of the worker pool itself: a call whose packages do nothing (the
// hand-over to the clients and back, clients awake or asleep), a short pass
// of arithmetic (about a millisecond on one thread, as a light per-pixel
// kernel takes on a frame) split into as many packages as clients, and a
// 1920x1080 frame copied in row bands over the pool beside a plain copy of
// the same frame on one thread; and threads of a plug-in's own handed an
// empty band each through a pair of conditions and waited for, back to back
// and after a gap of 0.3 ms.
//
//   pool_bench [--benchmark_filter=...]

#include "framebench.h"
#include "loadbalance.h"
#include "threads.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

class BandPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class BandServer : public LoadServer {
 public:
  BandServer(int clients, VFrame* out, const VFrame* in)
      : LoadServer(clients, clients), out(out), in(in) {}
  void init_packages() override {
    if (out) split_rows<BandPackage>(out->get_h());
  }
  LoadClient* new_client() override;
  LoadPackage* new_package() override { return new BandPackage; }
  VFrame* out;
  const VFrame* in;
};

class BandClient : public LoadClient {
 public:
  explicit BandClient(LoadServer* server) : LoadClient(server) {}
  void process_package(LoadPackage* package) override {
    auto* s = static_cast<BandServer*>(get_server());
    if (!s->out) return;
    auto* p = static_cast<BandPackage*>(package);
    const size_t bytes = (size_t)s->out->get_w() * s->out->get_pixel_size();
    for (int y = p->row1; y < p->row2; y++) memcpy(s->out->get_row(y), s->in->get_row(y), bytes);
  }
};

LoadClient* BandServer::new_client() { return new BandClient(this); }

// Packages of arithmetic alone: the pass costs the same however it is split.
class WorkServer : public LoadServer {
 public:
  WorkServer(int clients, long steps) : LoadServer(clients, clients), steps(steps) {}
  void init_packages() override {}
  LoadClient* new_client() override;
  LoadPackage* new_package() override { return new LoadPackage; }
  const long steps;  // of the whole pass
  std::atomic<unsigned> sink{0};
};

class WorkClient : public LoadClient {
 public:
  explicit WorkClient(LoadServer* server) : LoadClient(server) {}
  void process_package(LoadPackage*) override {
    auto* s = static_cast<WorkServer*>(get_server());
    const long steps = s->steps / s->get_total_packages();
    unsigned x = (unsigned)get_package_number() + 1;
    for (long i = 0; i < steps; i++) {
      x = x * 1664525u + 1013904223u;
      benchmark::DoNotOptimize(x);
    }
    s->sink.fetch_add(x, std::memory_order_relaxed);
  }
};

LoadClient* WorkServer::new_client() { return new WorkClient(this); }

// Steps of the arithmetic that take about a millisecond on one processor.
constexpr long kPassSteps = 1500000;

// Passes one after the other (several passes of one frame), and passes each
// after a pause, the clients asleep (the first pass of a frame).
void BM_ShortPass(benchmark::State& state) {
  WorkServer server((int)state.range(0), kPassSteps);
  server.process_packages();
  for (auto _ : state) server.process_packages();
  state.SetLabel(std::to_string(state.range(0)) + " clients, awake");
}

void BM_ShortPassAfterPause(benchmark::State& state) {
  WorkServer server((int)state.range(0), kPassSteps);
  server.process_packages();
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.ResumeTiming();
    server.process_packages();
  }
  state.SetLabel(std::to_string(state.range(0)) + " clients, asleep");
}

// Passes with a gap of 0.3 ms before each, as frames rendered one after the
// other have (reading the next frame): a gap in the rhythm of the calls.
void BM_ShortPassAfterGap(benchmark::State& state) {
  WorkServer server((int)state.range(0), kPassSteps);
  server.process_packages();
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    state.ResumeTiming();
    server.process_packages();
  }
  state.SetLabel(std::to_string(state.range(0)) + " clients, 0.3 ms between passes");
}

// Calls one after the other: the clients are still awake.
void BM_EmptyCall(benchmark::State& state) {
  BandServer server((int)state.range(0), nullptr, nullptr);
  server.process_packages();
  for (auto _ : state) server.process_packages();
  state.SetLabel(std::to_string(state.range(0)) + " clients, awake");
}

// A pause before each call: the clients have gone to sleep.
void BM_EmptyCallAfterPause(benchmark::State& state) {
  BandServer server((int)state.range(0), nullptr, nullptr);
  server.process_packages();
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.ResumeTiming();
    server.process_packages();
  }
  state.SetLabel(std::to_string(state.range(0)) + " clients, asleep");
}

void BM_BandCopy(benchmark::State& state) {
  const int model = (int)state.range(0), clients = (int)state.range(1);
  VFrame in(framebench::kWidth, framebench::kHeight, model), out(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&in, 1);
  BandServer server(clients, &out, &in);
  server.process_packages();
  for (auto _ : state) {
    server.process_packages();
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + ", " + std::to_string(clients) + " clients");
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

// Engines of a plug-in's own: each waits on its input condition, does
// nothing and gives back its output condition; the caller hands every
// engine its band, then waits for each in turn.
class ConditionEngines {
 public:
  explicit ConditionEngines(int count) : engines(count) {
    for (auto& e : engines) {
      e = std::make_unique<Engine>();
      Engine* engine = e.get();
      engine->thread = std::thread([engine] {
        while (true) {
          engine->input.lock();
          if (engine->done) break;
          engine->output.unlock();
        }
      });
    }
  }
  ~ConditionEngines() {
    for (auto& e : engines) {
      e->done = true;
      e->input.unlock();
      e->thread.join();
    }
  }
  void frame() {
    for (auto& e : engines) e->input.unlock();
    for (auto& e : engines) e->output.lock();
  }

 private:
  struct Engine {
    Condition input{0, nullptr, 0}, output{0, nullptr, 0};
    bool done = false;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Engine>> engines;
};

void BM_ConditionEngines(benchmark::State& state) {
  ConditionEngines engines((int)state.range(0));
  engines.frame();
  for (auto _ : state) engines.frame();
  state.SetLabel(std::to_string(state.range(0)) + " engines, back to back");
}

void BM_ConditionEnginesAfterGap(benchmark::State& state) {
  ConditionEngines engines((int)state.range(0));
  engines.frame();
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    state.ResumeTiming();
    engines.frame();
  }
  state.SetLabel(std::to_string(state.range(0)) + " engines, 0.3 ms between frames");
}

BENCHMARK(BM_EmptyCall)->Arg(2)->Arg(9)->UseRealTime();
BENCHMARK(BM_EmptyCallAfterPause)->Arg(2)->Arg(9)->UseRealTime();
BENCHMARK(BM_ShortPass)->Arg(1)->Arg(2)->Arg(4)->Arg(9)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ShortPassAfterPause)->Arg(1)->Arg(2)->Arg(4)->Arg(9)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ShortPassAfterGap)->Arg(2)->Arg(4)->Arg(9)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BandCopy)
    ->Args({BC_RGBA8888, 2})
    ->Args({BC_RGBA8888, 9})
    ->Args({BC_RGBA_FLOAT, 2})
    ->Args({BC_RGBA_FLOAT, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConditionEngines)->Arg(2)->Arg(9)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConditionEnginesAfterGap)->Arg(2)->Arg(9)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
