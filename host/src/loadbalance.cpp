#include "loadbalance.h"

#include "spinwait.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

using spinwait::now_ns;
using spinwait::spin_bounds;
using spinwait::spin_until;

// Sleeps while `word` holds `old` (or returns at once when it does not, or
// for no reason at all: callers check again), and wakes up to `count` such
// sleepers.  A futex of the process's own where there is one.
inline void sleep_while(std::atomic<uint32_t>& word, uint32_t old) {
#if defined(__linux__)
  spinwait::sleep_while(reinterpret_cast<uint32_t*>(&word), old);
#else
  word.wait(old, std::memory_order_acquire);
#endif
}

inline void wake(std::atomic<uint32_t>& word, int count) {
#if defined(__linux__)
  spinwait::wake(reinterpret_cast<uint32_t*>(&word), count);
#else
  if (count == 1) word.notify_one();
  else word.notify_all();
#endif
}

// Idle clients spin by the rhythm of the calls (spinwait.h): the gaps from
// when one call's packages run out to the next call's packages being ready.
// The caller spins as long as its own share of the call took (the packages
// it waits for were claimed no later than its own last one), within the
// same bounds.
constexpr uint32_t kCallerAsleep = 1u << 31;

inline uint64_t claim_word(uint32_t call, uint32_t left) { return (uint64_t)call << 32 | left; }

}  // namespace

LoadPackage::LoadPackage() {}
LoadPackage::~LoadPackage() {}

LoadClient::LoadClient(LoadServer* server) : server(server) {}
LoadClient::LoadClient() : server(nullptr) {}
LoadClient::~LoadClient() {}

void LoadClient::process_run(LoadPackage* const* packages, int first, int count) {
  for (int i = 0; i < count; i++) {
    package_number = first + i;
    process_package(packages[i]);
  }
}

LoadServer::LoadServer(int total_clients, int total_packages)
    : total_clients(total_clients < 1 ? 1 : total_clients),
      total_packages(total_packages < 1 ? 1 : total_packages) {}

LoadServer::~LoadServer() {
  quitting.store(true, std::memory_order_relaxed);
  generation.fetch_add(1, std::memory_order_seq_cst);
  wake(generation, INT_MAX);
  for (auto& t : threads) t.join();
  for (auto* c : clients) delete c;
  for (auto* p : packages) delete p;
}

void LoadServer::create_objects() {
  for (int i = 0; i < total_clients; i++) {
    LoadClient* c = new_client();
    if (!c->server) c->server = this;
    c->client_number = i;
    clients.push_back(c);
  }
  for (int i = 0; i < total_packages; i++) packages.push_back(new_package());
  // Client 0 runs on the thread that calls process_packages.
  const uint32_t now = generation.load(std::memory_order_relaxed);
  for (int i = 1; i < total_clients; i++) threads.emplace_back(&LoadServer::worker, this, i, now);
}

void LoadServer::set_package_count(int count) {
  if (count < 1) count = 1;
  if (clients.empty()) {
    total_packages = count;
    return;
  }
  // Packages past a lowered count are kept for a later raise, so that a
  // server whose passes take turns between counts makes none anew.
  while ((int)packages.size() < count) packages.push_back(new_package());
  total_packages = count;
}

void LoadServer::run_client(int index, uint32_t for_call) {
  LoadClient* client = clients[index];
  uint64_t word = claim.load(std::memory_order_acquire);
  while (true) {
    if ((uint32_t)(word >> 32) != for_call) return;
    const uint32_t left = (uint32_t)word;
    if (left == 0) return;
    // The count and run stay as they are while the call has packages left;
    // when another call has set them meanwhile, the claim word holds that
    // call's generation and the exchange fails.
    const int n = call_packages.load(std::memory_order_relaxed);
    const uint32_t run = std::min((uint32_t)call_run.load(std::memory_order_relaxed), left);
    if (!claim.compare_exchange_weak(word, word - run, std::memory_order_acquire, std::memory_order_acquire))
      continue;
    const int i = n - (int)left;
    // The caller waits for these packages, so the packages stay as they are
    // until they are done.
    client->package_number = i;
    if (run == 1) client->process_package(packages[i]);
    else client->process_run(packages.data() + i, i, (int)run);
    const uint32_t before = done_packages.fetch_add(run, std::memory_order_acq_rel);
    if ((before & kCallerAsleep) && (before & ~kCallerAsleep) + run == (uint32_t)n) wake(done_packages, 1);
    word = claim.load(std::memory_order_acquire);
  }
}

uint32_t LoadServer::wait_for_call(uint32_t seen) {
  uint32_t now = seen;
  if (spin_until([this, seen, &now] { return (now = generation.load(std::memory_order_acquire)) != seen; },
                 idle_spin.load(std::memory_order_relaxed)))
    return now;
  // Counted before the generation is looked at again, so that a caller that
  // raises it meanwhile sees a sleeper to wake (both sequentially consistent).
  sleepers.fetch_add(1, std::memory_order_seq_cst);
  while ((now = generation.load(std::memory_order_seq_cst)) == seen) sleep_while(generation, seen);
  sleepers.fetch_sub(1, std::memory_order_relaxed);
  return now;
}

void LoadServer::worker(int index, uint32_t started_at) {
  uint32_t seen = started_at;
  while (true) {
    seen = wait_for_call(seen);
    if (quitting.load(std::memory_order_relaxed)) return;
    run_client(index, seen);
  }
}

void LoadServer::process_packages() {
  if (clients.empty()) create_objects();
  init_packages();
  const int n = total_packages;
  const uint32_t this_call = generation.load(std::memory_order_relaxed) + 1;
  done_packages.store(0, std::memory_order_relaxed);
  call_packages.store(n, std::memory_order_relaxed);
  call_run.store(package_run, std::memory_order_relaxed);
  // The release publishes the packages and whatever the caller wrote for
  // this call to the clients that claim from it.
  claim.store(claim_word(this_call, (uint32_t)n), std::memory_order_release);
  if (last_idle) {
    // The longest of the recent gaps the clients waited through, from when
    // the last call's packages ran out to now (passes of one frame follow
    // each other at once, frames with a longer gap between them); a gap past
    // spinwait::kLongSpin breaks the rhythm.
    const int64_t gap = now_ns() - last_idle;
    rhythm = spinwait::next_rhythm(rhythm, gap);
    idle_spin.store(spinwait::rhythm_spin(rhythm), std::memory_order_relaxed);
  }
  if (!threads.empty()) {
    // Sequentially consistent with the sleepers' count and their second look
    // at the generation: either the caller sees a sleeper or it sees the call.
    generation.store(this_call, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) > 0) wake(generation, INT_MAX);
  } else {
    generation.store(this_call, std::memory_order_relaxed);
  }
  const int64_t own_start = now_ns();
  run_client(0, this_call);
  // From here on the clients run out of packages and begin to spin.
  last_idle = now_ns();
  // Spins for the clients' last packages, then sleeps until the client that
  // finishes the last wakes the caller.
  const uint32_t all = (uint32_t)n;
  if (!spin_until([this, all] { return done_packages.load(std::memory_order_acquire) == all; },
                  spin_bounds(last_idle - own_start))) {
    uint32_t done = done_packages.fetch_or(kCallerAsleep, std::memory_order_acq_rel) | kCallerAsleep;
    while (done != (all | kCallerAsleep)) {
      sleep_while(done_packages, done);
      done = done_packages.load(std::memory_order_acquire);
    }
  }
}

void LoadServer::process_single() {
  if (clients.empty()) create_objects();
  init_packages();
  for (int i = 0; i < total_packages; i++) {
    clients[0]->package_number = i;
    clients[0]->process_package(packages[i]);
  }
}
