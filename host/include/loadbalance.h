// Worker pools: a server splits one call into packages and its clients, each
// on a thread of its own, process them in parallel.
#pragma once

#include "nrv_api.h"
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

class LoadServer;

// Band i of n equal bands of rows over h rows: rows row1 up to but not
// including row2, row1 = h * i / n and row2 = h * (i + 1) / n, the products
// taken in 64 bits so that tall frames and many bands cannot overflow.
struct RowBand {
  int row1, row2;
};
inline RowBand row_band(int h, int i, int n) {
  if (n <= 0) return {0, 0};
  return {(int)((long long)h * i / n), (int)((long long)h * (i + 1) / n)};
}

class NRV_API LoadPackage {
 public:
  LoadPackage();
  virtual ~LoadPackage();
};

class NRV_API LoadClient {
 public:
  explicit LoadClient(LoadServer* server);
  LoadClient();
  virtual ~LoadClient();
  virtual void process_package(LoadPackage* package) = 0;
  // The packages first .. first + count - 1 of the call, taken together when
  // the server hands out runs of packages (LoadServer::set_package_run);
  // each must come out as process_package makes it.  By default each is
  // processed in turn.
  virtual void process_run(LoadPackage* const* packages, int first, int count);
  LoadServer* get_server() const { return server; }
  // Index of this client in its server.
  int get_client_number() const { return client_number; }
  // Index of the package being processed.
  int get_package_number() const { return package_number; }

 private:
  friend class LoadServer;
  LoadServer* server;
  int client_number = 0;
  int package_number = 0;
};

class NRV_API LoadServer {
 public:
  LoadServer(int total_clients, int total_packages);
  virtual ~LoadServer();

  virtual void init_packages() = 0;
  virtual LoadClient* new_client() = 0;
  virtual LoadPackage* new_package() = 0;

  // Runs init_packages, then every package on the clients, and returns when
  // all are done.  The clients are made on the first call and kept, with a
  // thread of their own for every client but the first, which runs on the
  // calling thread: the caller works rather than waits.  A client takes the
  // next package when it is free, so a client slow to wake leaves its share
  // to the others; when there are no more packages than clients, all start
  // together, so packages may wait for each other.
  void process_packages();
  // Runs every package on the calling thread, in order (no threads).
  void process_single();

  int get_total_packages() const { return total_packages; }
  int get_total_clients() const { return total_clients; }
  // Null when i is out of range; the clients and packages exist from the
  // first process_packages (or process_single) on, so before it every index
  // is out of range.
  LoadPackage* get_package(int i) {
    return i >= 0 && i < total_packages && i < (int)packages.size() ? packages[i] : nullptr;
  }
  LoadClient* get_client(int i) { return i >= 0 && i < (int)clients.size() ? clients[i] : nullptr; }
  // Gives every package (of type P, with members row1 and row2) its band of
  // h rows (row_band); for init_packages.
  template <class P>
  void split_rows(int h) {
    const int n = get_total_packages();
    for (int i = 0; i < n; i++) {
      P* package = static_cast<P*>(get_package(i));
      const RowBand band = row_band(h, i, n);
      package->row1 = band.row1;
      package->row2 = band.row2;
    }
  }
  // Changes the package count for later calls.  Packages past a lowered
  // count are kept (out of range for get_package) and serve a later raise.
  void set_package_count(int count);
  // A free client takes up to `run` packages at once (at least 1, the
  // default) and hands them to LoadClient::process_run, for clients that
  // compute several packages side by side; the packages stay what they are.
  void set_package_run(int run) { package_run = run < 1 ? 1 : run; }
  int get_package_run() const { return package_run; }

 private:
  void create_objects();
  void worker(int index, uint32_t started_at);
  // Takes packages of call `for_call` for client `index` until none are left.
  void run_client(int index, uint32_t for_call);
  // Spins, then sleeps, until the generation differs from `seen`; gives the
  // new one.
  uint32_t wait_for_call(uint32_t seen);

  int total_clients;
  int total_packages;
  int package_run = 1;
  std::vector<LoadClient*> clients;
  std::vector<LoadPackage*> packages;
  std::vector<std::thread> threads;
  // Each call raises the generation, which the idle clients wait on (a futex
  // wait after a short spin).  A client claims packages with one
  // compare-and-swap of `claim`, which holds the call's generation and the
  // count of packages still unclaimed, so it takes packages of the call it
  // woke for only; the caller waits for the packages to be done, never for a
  // client that has not woken up yet: a client late to a call finds nothing
  // left (or another call's generation) and goes back to sleep.  The three
  // words the clients write (the sleepers' count, the claim word and the
  // count of packages done) each live on a cache line of their own.
  //
  // The generation and the count of clients asleep on it (the caller makes
  // the wake call only when some sleep); how long an idle client spins before
  // it sleeps, set by the caller from the gaps between calls (`rhythm`, the
  // longest recent gap, in ns), and when the last call's packages ran out
  // (steady clock, ns; 0 before the first call).
  alignas(64) std::atomic<uint32_t> generation{0};
  std::atomic<int> sleepers{0};
  std::atomic<bool> quitting{false};
  std::atomic<int64_t> idle_spin{50000};
  int64_t rhythm = 0;
  int64_t last_idle = 0;
  // (generation of the call << 32) | packages of it not yet claimed; the
  // package count and run of that call, which stay as they are until every
  // package of it is done.
  alignas(64) std::atomic<uint64_t> claim{0};
  std::atomic<int> call_packages{0};
  std::atomic<int> call_run{1};  // packages a client takes at once in that call
  // Packages done in this call, with kCallerAsleep set while the caller
  // sleeps for the rest: the client that finishes the last wakes it then.
  alignas(64) std::atomic<uint32_t> done_packages{0};
  // Keeps a derived server's members off that line.
  char done_line_rest[64 - sizeof(std::atomic<uint32_t>)] = {};
};

// Adds up a table of counts that every client of a counting pass kept of its
// own (the bins of a histogram and the like), entries from .. to - 1 of each
// client c for which counts(client c) is not null, into out: added onto
// out's entries when `onto`, else in their place (zero where no client
// counted).  A package of the merge after the pass takes its own stretch, so
// that the clients add up the tables side by side.
template <class T, class Counts>
void sum_client_counts(LoadServer* server, T* out, long from, long to, bool onto, const Counts& counts) {
  const long n = to - from;
  bool empty = !onto;
  for (int c = 0; c < server->get_total_clients(); c++) {
    const T* in = counts(server->get_client(c));
    if (!in) continue;
    if (empty) memcpy(out + from, in + from, sizeof(T) * n);
    else
      for (long i = from; i < to; i++) out[i] += in[i];
    empty = false;
  }
  if (empty) memset(out + from, 0, sizeof(T) * n);
}
