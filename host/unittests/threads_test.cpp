#include "loadbalance.h"
#include "threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A pool that writes each row's index mixed with a per-row value, so any
// lost, doubled or misplaced package shows.
class RowPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class RowServer;
class RowClient : public LoadClient {
 public:
  explicit RowClient(LoadServer* s) : LoadClient(s) {}
  void process_package(LoadPackage* p) override;
};

class RowServer : public LoadServer {
 public:
  RowServer(int clients, int packages, std::vector<int>& out)
      : LoadServer(clients, packages), out(out) {}
  void init_packages() override {
    int h = (int)out.size(), n = get_total_packages();
    for (int i = 0; i < n; i++) {
      auto* p = (RowPackage*)get_package(i);
      p->row1 = h * i / n;
      p->row2 = h * (i + 1) / n;
    }
  }
  LoadClient* new_client() override { return new RowClient(this); }
  LoadPackage* new_package() override { return new RowPackage; }
  std::vector<int>& out;
  std::atomic<int> calls{0};
};

void RowClient::process_package(LoadPackage* p) {
  auto* pkg = (RowPackage*)p;
  auto* s = (RowServer*)get_server();
  s->calls++;
  for (int y = pkg->row1; y < pkg->row2; y++) s->out[y] += y * 31 + 7;
}

}  // namespace

TEST(LoadServer, OutputDoesNotDependOnTheNumberOfClients) {
  for (int clients : {1, 2, 9, 16})
    for (int packages : {1, 4, 9, 33}) {
      SCOPED_TRACE(std::to_string(clients) + " clients, " + std::to_string(packages) + " packages");
      std::vector<int> out(101, 0);
      RowServer server(clients, packages, out);
      for (int round = 0; round < 3; round++) server.process_packages();
      EXPECT_EQ(server.calls.load(), 3 * packages);
      for (int y = 0; y < 101; y++) ASSERT_EQ(out[y], 3 * (y * 31 + 7)) << y;
    }
}

// With as many packages as clients every package runs at once, so packages
// may wait for one another.
TEST(LoadServer, AllPackagesOfACallRunTogether) {
  struct Barrier : LoadServer {
    struct C : LoadClient {
      explicit C(LoadServer* s) : LoadClient(s) {}
      void process_package(LoadPackage*) override {
        auto* b = (Barrier*)get_server();
        b->arrived++;
        while (b->arrived.load() < b->get_total_packages()) std::this_thread::yield();
      }
    };
    explicit Barrier(int n) : LoadServer(n, n) {}
    void init_packages() override { arrived = 0; }
    LoadClient* new_client() override { return new C(this); }
    LoadPackage* new_package() override { return new LoadPackage; }
    std::atomic<int> arrived{0};
  };
  // Five, and nine as a pool of eight processors plus one makes.
  for (int n : {5, 9}) {
    Barrier server(n);
    server.process_packages();
    server.process_packages();
    EXPECT_EQ(server.arrived.load(), n);
  }
}

// Calls that follow each other at once (the clients still spinning) and
// calls after a pause (the clients asleep), with the package count changed
// between calls: every package of every call runs exactly once and its
// writes are seen by the caller when the call returns.
TEST(LoadServer, BackToBackAndSleepingCallsLoseNoPackage) {
  struct Cases {
    int clients, packages[3];
  };
  for (const Cases& c : {Cases{1, {1, 3, 2}}, Cases{2, {2, 7, 1}}, Cases{3, {9, 2, 40}},
                         Cases{9, {9, 1, 33}}}) {
    SCOPED_TRACE(std::to_string(c.clients) + " clients");
    std::vector<int> out(97, 0);
    RowServer server(c.clients, c.packages[0], out);
    int expected_calls = 0, rounds = 0;
    for (int step = 0; step < 300; step++) {
      const int packages = c.packages[step % 3];
      server.set_package_count(packages);
      // Every 50th call comes after the clients have gone to sleep.
      if (step % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      server.process_packages();
      expected_calls += packages;
      rounds++;
      ASSERT_EQ(server.calls.load(), expected_calls) << "call " << step;
      for (int y = 0; y < 97; y += 8) ASSERT_EQ(out[y], rounds * (y * 31 + 7)) << "call " << step << ", row " << y;
    }
  }
}

// A lowered package count keeps the packages past it for a later raise: a
// server whose passes take turns between counts makes no package anew, and
// the packages past the count are out of range and not run.
TEST(LoadServer, ALoweredPackageCountKeepsItsPackages) {
  struct Counting : RowServer {
    using RowServer::RowServer;
    LoadPackage* new_package() override {
      made++;
      return RowServer::new_package();
    }
    int made = 0;
  };
  std::vector<int> out(60, 0);
  Counting server(3, 9, out);
  server.process_packages();
  ASSERT_EQ(server.made, 9);
  std::vector<LoadPackage*> first;
  for (int i = 0; i < 9; i++) first.push_back(server.get_package(i));
  server.set_package_count(4);
  EXPECT_EQ(server.get_total_packages(), 4);
  EXPECT_EQ(server.get_package(3), first[3]);
  EXPECT_EQ(server.get_package(4), nullptr);
  EXPECT_EQ(server.get_package(8), nullptr);
  server.process_packages();
  EXPECT_EQ(server.calls.load(), 13);
  server.set_package_count(12);
  server.process_packages();
  EXPECT_EQ(server.made, 12);
  for (int i = 0; i < 9; i++) EXPECT_EQ(server.get_package(i), first[i]) << i;
  EXPECT_EQ(server.calls.load(), 25);
  // Each of the three calls wrote every row once.
  for (int y = 0; y < 60; y++) ASSERT_EQ(out[y], 3 * (y * 31 + 7)) << y;
}

// Runs of packages: a client takes up to the run at once, in order, every
// package exactly once; process_run's default hands each package to
// process_package with its number; a run of 1 never calls process_run.
TEST(LoadServer, RunsOfPackagesTakeEachPackageOnce) {
  struct Runs : LoadServer {
    struct C : LoadClient {
      explicit C(LoadServer* s, bool own) : LoadClient(s), own(own) {}
      void process_package(LoadPackage*) override {
        auto* r = (Runs*)get_server();
        r->seen[get_package_number()]++;
      }
      void process_run(LoadPackage* const* packages, int first, int count) override {
        auto* r = (Runs*)get_server();
        r->runs++;
        if (count > r->get_package_run() || count < 1) r->bad++;
        for (int i = 0; i < count; i++)
          if (packages[i] != r->get_package(first + i)) r->bad++;
        if (own) {
          for (int i = 0; i < count; i++) r->seen[first + i]++;
        } else {
          LoadClient::process_run(packages, first, count);
        }
      }
      bool own;
    };
    Runs(int clients, int packages, bool own) : LoadServer(clients, packages), own(own), seen(300) {}
    void init_packages() override {}
    LoadClient* new_client() override { return new C(this, own); }
    LoadPackage* new_package() override { return new LoadPackage; }
    bool own;
    std::vector<std::atomic<int>> seen;
    std::atomic<int> runs{0}, bad{0};
  };
  struct Case {
    int clients, packages, run;
    bool own;
  };
  for (const Case& c : {Case{1, 7, 3, true}, Case{3, 257, 4, false}, Case{9, 5, 8, true}, Case{17, 200, 4, true},
                        Case{4, 33, 1, true}, Case{2, 10, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.clients) + " clients, " + std::to_string(c.packages) + " packages, run " +
                 std::to_string(c.run));
    Runs server(c.clients, c.packages, c.own);
    server.set_package_run(c.run);
    for (int round = 1; round <= 3; round++) {
      server.process_packages();
      for (int i = 0; i < c.packages; i++) ASSERT_EQ(server.seen[i].load(), round) << i;
    }
    for (int i = c.packages; i < 300; i++) EXPECT_EQ(server.seen[i].load(), 0);
    EXPECT_EQ(server.bad.load(), 0);
    if (c.run <= 1) EXPECT_EQ(server.runs.load(), 0);
    // Every claim but the call's last takes a full run.
    else EXPECT_GE(server.runs.load(), 3 * (c.packages / c.run));
  }
}

// Pools made, used once and deleted at once: the last client may still be
// signalling the caller when the call returns.
TEST(LoadServer, PoolsDeletedRightAfterACall) {
  for (int i = 0; i < 60; i++) {
    std::vector<int> out(16, 0);
    RowServer server(1 + i % 9, 1 + i % 5, out);
    server.process_packages();
    ASSERT_EQ(out[15], 15 * 31 + 7) << i;
  }
  // And one never used: no threads to end.
  std::vector<int> out(4, 0);
  RowServer unused(4, 4, out);
}

// Each client runs on one thread at a time, the first on the caller's: the
// caller works instead of waiting, and per-client buffers need no lock.
TEST(LoadServer, FirstClientRunsOnTheCallerAndEachClientOnOneThread) {
  struct Owners : LoadServer {
    struct C : LoadClient {
      explicit C(LoadServer* s) : LoadClient(s) {}
      std::atomic<int> inside{0};
      std::thread::id last;
      void process_package(LoadPackage*) override {
        auto* o = (Owners*)get_server();
        if (inside.fetch_add(1) != 0) o->overlaps++;
        last = std::this_thread::get_id();
        if (get_client_number() == 0 && last != o->caller) o->first_elsewhere++;
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    };
    Owners(int clients, int packages) : LoadServer(clients, packages) {}
    void init_packages() override {}
    LoadClient* new_client() override { return new C(this); }
    LoadPackage* new_package() override { return new LoadPackage; }
    std::thread::id caller;
    std::atomic<int> overlaps{0}, first_elsewhere{0};
  };
  for (int clients : {1, 3, 9}) {
    Owners server(clients, 4 * clients);
    server.caller = std::this_thread::get_id();
    for (int i = 0; i < 50; i++) server.process_packages();
    EXPECT_EQ(server.overlaps.load(), 0) << clients;
    EXPECT_EQ(server.first_elsewhere.load(), 0) << clients;
  }
  // process_single runs everything on the caller through the first client.
  Owners single(3, 5);
  single.caller = std::this_thread::get_id();
  single.process_single();
  EXPECT_EQ(static_cast<Owners::C*>(single.get_client(0))->last, std::this_thread::get_id());
}

// Many calls in a row with the package count and run changed between them,
// some straight after the last, some after the clients have gone to sleep:
// every package of a call runs exactly once, in that call, none past its
// count; no package of a call runs once the call has returned (a client
// late to a call must not claim from the next while the caller sets it up).
TEST(LoadServer, EveryPackageOfEveryCallRunsOnceAndInItsCall) {
  struct Stamped : LoadPackage {
    int call = -1;
  };
  struct Calls : LoadServer {
    struct C : LoadClient {
      explicit C(LoadServer* s) : LoadClient(s) {}
      void process_package(LoadPackage* p) override {
        auto* c = (Calls*)get_server();
        c->in_flight++;
        const int n = get_package_number();
        if (n < 0 || n >= c->get_total_packages() || ((Stamped*)p)->call != c->call.load()) c->bad++;
        else c->seen[n]++;
        // Some packages take a while, so that the others are claimed and
        // done around them.
        if ((n * 7 + c->call.load()) % 5 == 0)
          for (int i = 0; i < 2000; i++) asm volatile("" ::: "memory");
        c->in_flight--;
      }
    };
    Calls(int clients) : LoadServer(clients, 1), seen(64) {}
    void init_packages() override {
      if (in_flight.load() != 0) bad++;
      call++;
      for (int i = 0; i < get_total_packages(); i++) ((Stamped*)get_package(i))->call = call.load();
      for (auto& s : seen) s = 0;
    }
    LoadClient* new_client() override { return new C(this); }
    LoadPackage* new_package() override { return new Stamped; }
    std::atomic<int> call{0}, in_flight{0}, bad{0};
    std::vector<std::atomic<int>> seen;
  };
  for (int clients : {2, 5, 16}) {
    SCOPED_TRACE(std::to_string(clients) + " clients");
    Calls server(clients);
    unsigned r = 12345;
    for (int step = 0; step < 1500; step++) {
      r = r * 1103515245u + 12345u;
      const int packages = 1 + (int)(r >> 16) % 40, run = 1 + (int)(r >> 8) % 5;
      server.set_package_count(packages);
      server.set_package_run(run);
      if (step % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      else if (step % 10 == 9) std::this_thread::sleep_for(std::chrono::microseconds(200));
      server.process_packages();
      ASSERT_EQ(server.in_flight.load(), 0) << "call " << step;
      for (int i = 0; i < 64; i++)
        ASSERT_EQ(server.seen[i].load(), i < packages ? 1 : 0)
            << "call " << step << ", package " << i << " of " << packages << ", run " << run;
    }
    // A client late to a call would have run a package of an earlier call
    // while the caller was setting up the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(server.in_flight.load(), 0);
    EXPECT_EQ(server.bad.load(), 0);
  }
}

// A caller whose own share is done long before the clients' goes to sleep
// and is woken by the client that finishes the last package; what the
// packages wrote is seen when the call returns.
TEST(LoadServer, ASleepingCallerIsWokenByTheLastPackage) {
  struct Slow : LoadServer {
    struct C : LoadClient {
      explicit C(LoadServer* s) : LoadClient(s) {}
      void process_package(LoadPackage*) override {
        auto* s = (Slow*)get_server();
        if (get_client_number() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        s->written[get_package_number()] = s->round;
      }
    };
    Slow() : LoadServer(3, 3) {}
    void init_packages() override {}
    LoadClient* new_client() override { return new C(this); }
    LoadPackage* new_package() override { return new LoadPackage; }
    int round = 0;
    int written[3] = {0, 0, 0};
  };
  Slow server;
  for (int round = 1; round <= 20; round++) {
    server.round = round;
    server.process_packages();
    for (int i = 0; i < 3; i++) ASSERT_EQ(server.written[i], round) << "package " << i;
  }
}

// Idle clients spin only briefly (at most a millisecond, while calls come in
// a close rhythm) and then sleep: a pool left alone burns next to no time.
TEST(LoadServer, IdleClientsSleep) {
  auto cpu_seconds = [] {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  };
  std::vector<int> out(64, 0);
  RowServer server(9, 9, out);
  // Calls in a close rhythm, which lengthens the clients' spin.
  for (int i = 0; i < 50; i++) {
    server.process_packages();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  const double before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Eight clients spinning all the time would burn 1.6 s.
  EXPECT_LT(cpu_seconds() - before, 0.1);
}

TEST(Mutex, AnotherThreadMayUnlock) {
  Mutex m("test");
  m.lock();
  EXPECT_EQ(m.trylock(), 1);
  std::thread t([&] { m.unlock(); });
  t.join();
  EXPECT_EQ(m.trylock(), 0);
  m.unlock();
  Mutex r("recursive", 1);
  r.lock();
  r.lock();
  r.unlock();
  EXPECT_TRUE(r.is_locked());
  r.unlock();
  EXPECT_FALSE(r.is_locked());
}

TEST(Condition, CountsAndTimesOut) {
  Condition c(0);
  EXPECT_EQ(c.timed_lock(1000), 1);
  c.unlock();
  c.unlock();
  EXPECT_EQ(c.get_value(), 2);
  c.lock();
  EXPECT_EQ(c.timed_lock(1000), 0);
  Condition binary(0, "b", 1);
  binary.unlock();
  binary.unlock();
  EXPECT_EQ(binary.get_value(), 1);
  std::thread t([&] { c.unlock(); });
  c.lock();
  t.join();
}

// A timed wait gives up after about its time, and takes a value given while
// it waits, whether it is spinning or already asleep by then.
TEST(Condition, TimedLockTakesAValueGivenWhileItWaits) {
  using Clock = std::chrono::steady_clock;
  Condition c(0);
  const auto start = Clock::now();
  EXPECT_EQ(c.timed_lock(20000), 1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(c.get_value(), 0);
  for (int delay_us : {0, 20, 3000}) {
    SCOPED_TRACE(std::to_string(delay_us) + " us");
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      c.unlock();
    });
    EXPECT_EQ(c.timed_lock(5000000), 0);
    t.join();
    EXPECT_EQ(c.get_value(), 0);
  }
  // A reset to a positive start value lets a sleeping waiter through.
  Condition one(1);
  one.lock();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    one.reset();
  });
  one.lock();
  t.join();
  EXPECT_EQ(one.get_value(), 0);
}

// Threads handed a band frame after frame, as a plug-in's own engines are:
// each waits on its input condition and gives back its output condition.
// Back-to-back frames, short and long gaps between them: every band is done
// once a frame, and what the engine wrote is seen when its output is taken.
TEST(Condition, EnginesHandedWorkFrameAfterFrameLoseNothing) {
  struct Engine {
    Condition input{0, nullptr, 0}, output{0, nullptr, 0};
    int frame = 0, written = 0;
    bool done = false;
    std::thread thread;
  };
  for (int count : {1, 3, 16}) {
    SCOPED_TRACE(std::to_string(count) + " engines");
    std::vector<Engine> engines(count);
    for (auto& e : engines)
      e.thread = std::thread([&e] {
        while (true) {
          e.input.lock();
          if (e.done) break;
          e.written = e.frame * 3 + 1;
          e.output.unlock();
        }
        e.output.unlock();
      });
    for (int frame = 1; frame <= 1500; frame++) {
      if (frame % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      else if (frame % 10 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      for (auto& e : engines) {
        e.frame = frame;
        e.input.unlock();
      }
      for (auto& e : engines) {
        e.output.lock();
        ASSERT_EQ(e.written, frame * 3 + 1) << "frame " << frame;
      }
    }
    for (auto& e : engines) {
      EXPECT_EQ(e.input.get_value(), 0);
      EXPECT_EQ(e.output.get_value(), 0);
      e.done = true;
      e.input.unlock();
      e.output.lock();
      e.thread.join();
    }
  }
}

// Several threads take from one counting condition while others give to it,
// some waits asleep: every value given is taken once, none twice.
TEST(Condition, CountingValuesAreTakenOnceEach) {
  Condition c(0);
  std::atomic<int> taken{0};
  constexpr int kGivers = 3, kTakers = 4, kEach = 3000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kTakers; i++)
    threads.emplace_back([&] {
      for (int n = 0; n < kGivers * kEach / kTakers; n++) {
        c.lock();
        taken.fetch_add(1);
      }
    });
  for (int i = 0; i < kGivers; i++)
    threads.emplace_back([&, i] {
      for (int n = 0; n < kEach; n++) {
        if ((n + i) % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        c.unlock();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), kGivers * kEach);
  EXPECT_EQ(c.get_value(), 0);
  // A binary condition given twice before it is taken holds one.
  Condition b(0, nullptr, 1);
  std::thread t([&] { b.lock(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  b.unlock();
  b.unlock();
  t.join();
  EXPECT_LE(b.get_value(), 1);
}

// The waiter may delete the condition as soon as it has taken the value:
// the unlock that gave it touches nothing of the object afterwards.
TEST(Condition, AWaiterMayDeleteItRightAfterTakingIt) {
  for (int i = 0; i < 2000; i++) {
    auto* c = new Condition(0);
    std::thread t([c] {
      c->lock();
      delete c;
    });
    if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
    c->unlock();
    t.join();
  }
}

// A waiter spins only briefly (at most a millisecond, while its waits come
// in a close rhythm) and then sleeps: a thread left waiting burns next to no
// time.
TEST(Condition, IdleWaitersSleep) {
  auto cpu_seconds = [] {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  };
  constexpr int kWaiters = 8;
  std::vector<Condition> conditions(kWaiters);
  std::atomic<bool> quit{false};
  std::vector<std::thread> threads;
  for (auto& c : conditions)
    threads.emplace_back([&c, &quit] {
      while (true) {
        c.lock();
        if (quit) return;
      }
    });
  // Waits in a close rhythm, which lengthens the spin.
  for (int i = 0; i < 50; i++) {
    for (auto& c : conditions) c.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  const double before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Eight threads spinning all the time would burn 1.6 s.
  EXPECT_LT(cpu_seconds() - before, 0.1);
  quit = true;
  for (auto& c : conditions) c.unlock();
  for (auto& t : threads) t.join();
}

TEST(Thread, RunsAndJoins) {
  struct T : Thread {
    void run() override { ran = 1; }
    int ran = 0;
  } t;
  t.start();
  t.join();
  EXPECT_EQ(t.ran, 1);
}
