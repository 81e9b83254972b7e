#include "loadbalance.h"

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
  while ((int)packages.size() < count) packages.push_back(new_package());
  while ((int)packages.size() > count) {
    delete packages.back();
    packages.pop_back();
  }
  total_packages = count;
}

void LoadServer::run_client(int index) {
  LoadClient* client = clients[index];
  const int n = total_packages;
  while (true) {
    const int i = next_package.fetch_add(1, std::memory_order_relaxed);
    if (i >= n) break;
    client->package_number = i;
    client->process_package(packages[i]);
  }
}

void LoadServer::worker(int index, unsigned started_at) {
  unsigned seen = started_at;
  while (true) {
    seen = wait_while_equal(generation, seen);
    if (quitting.load(std::memory_order_relaxed)) return;
    run_client(index);
    if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) running.notify_one();
  }
}

void LoadServer::process_packages() {
  if (clients.empty()) create_objects();
  init_packages();
  next_package.store(0, std::memory_order_relaxed);
  const int others = (int)threads.size();
  running.store(others, std::memory_order_relaxed);
  if (others) {
    // The release publishes the packages, the count and whatever the caller
    // wrote for this call to every client.
    generation.fetch_add(1, std::memory_order_release);
    generation.notify_all();
  }
  run_client(0);
  int left = running.load(std::memory_order_acquire);
  while (left != 0) left = wait_while_equal(running, left);
}

void LoadServer::process_single() {
  if (clients.empty()) create_objects();
  init_packages();
  for (int i = 0; i < total_packages; i++) {
    clients[0]->package_number = i;
    clients[0]->process_package(packages[i]);
  }
}
