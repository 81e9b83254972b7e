#include "loadbalance.h"

#include <algorithm>
#include <chrono>

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long a client keeps looking for the next call before it sleeps, and the
// caller for the last client before it sleeps.  Calls that follow each other
// closely (passes of one frame) then find the clients awake; a sleeping client
// costs a futex wake, which on a virtual machine can take far longer.
constexpr auto kSpin = std::chrono::microseconds(50);

// Waits until `value` differs from `old` (spinning first, then sleeping).
template <class T>
T wait_while_equal(std::atomic<T>& value, T old) {
  T now = value.load(std::memory_order_acquire);
  if (now != old) return now;
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    for (int i = 0; i < 64; i++) {
      cpu_relax();
      now = value.load(std::memory_order_acquire);
      if (now != old) return now;
    }
  } while (std::chrono::steady_clock::now() < until);
  while ((now = value.load(std::memory_order_acquire)) == old) value.wait(old, std::memory_order_acquire);
  return now;
}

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
  generation.fetch_add(1, std::memory_order_release);
  generation.notify_all();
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
  const unsigned now = generation.load(std::memory_order_relaxed);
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

void LoadServer::run_client(int index, unsigned for_call) {
  LoadClient* client = clients[index];
  while (true) {
    int i, n, run;
    {
      std::lock_guard<std::mutex> l(claim_lock);
      if (call != for_call || next_package >= call_packages) return;
      i = next_package;
      run = std::min(call_run, call_packages - i);
      next_package += run;
      n = call_packages;
    }
    // The caller waits for these packages, so the packages stay as they are
    // until they are done.
    client->package_number = i;
    if (run == 1) client->process_package(packages[i]);
    else client->process_run(packages.data() + i, i, run);
    const int done = done_packages.fetch_add(run, std::memory_order_acq_rel) + run;
    if (done == n) done_packages.notify_one();
  }
}

void LoadServer::worker(int index, unsigned started_at) {
  unsigned seen = started_at;
  while (true) {
    seen = wait_while_equal(generation, seen);
    if (quitting.load(std::memory_order_relaxed)) return;
    run_client(index, seen);
  }
}

void LoadServer::process_packages() {
  if (clients.empty()) create_objects();
  init_packages();
  const int n = total_packages;
  const unsigned this_call = generation.load(std::memory_order_relaxed) + 1;
  done_packages.store(0, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> l(claim_lock);
    call = this_call;
    next_package = 0;
    call_packages = n;
    call_run = package_run;
  }
  if (!threads.empty()) {
    // The release publishes the packages and whatever the caller wrote for
    // this call to the clients that wake.
    generation.store(this_call, std::memory_order_release);
    generation.notify_all();
  } else {
    generation.store(this_call, std::memory_order_relaxed);
  }
  run_client(0, this_call);
  int done = done_packages.load(std::memory_order_acquire);
  while (done != n) done = wait_while_equal(done_packages, done);
}

void LoadServer::process_single() {
  if (clients.empty()) create_objects();
  init_packages();
  for (int i = 0; i < total_packages; i++) {
    clients[0]->package_number = i;
    clients[0]->process_package(packages[i]);
  }
}
