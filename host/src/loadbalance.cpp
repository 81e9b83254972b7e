#include "loadbalance.h"

LoadPackage::LoadPackage() {}
LoadPackage::~LoadPackage() {}

LoadClient::LoadClient(LoadServer* server) : server(server) {}
LoadClient::LoadClient() : server(nullptr) {}
LoadClient::~LoadClient() {}

LoadServer::LoadServer(int total_clients, int total_packages)
    : total_clients(total_clients < 1 ? 1 : total_clients),
      total_packages(total_packages < 1 ? 1 : total_packages) {}

LoadServer::~LoadServer() {
  {
    std::lock_guard<std::mutex> l(m);
    quitting = true;
    generation++;
  }
  start_cv.notify_all();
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
  for (int i = 0; i < total_clients; i++) threads.emplace_back(&LoadServer::worker, this, i);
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

void LoadServer::worker(int index) {
  int seen = 0;
  while (true) {
    {
      std::unique_lock<std::mutex> l(m);
      start_cv.wait(l, [&] { return generation != seen; });
      seen = generation;
      if (quitting) return;
    }
    LoadClient* client = clients[index];
    while (true) {
      int i = next_package.fetch_add(1);
      if (i >= total_packages) break;
      client->package_number = i;
      client->process_package(packages[i]);
    }
    {
      std::lock_guard<std::mutex> l(m);
      if (--running == 0) done_cv.notify_all();
    }
  }
}

void LoadServer::process_packages() {
  if (clients.empty()) create_objects();
  init_packages();
  std::unique_lock<std::mutex> l(m);
  next_package = 0;
  running = total_clients;
  generation++;
  start_cv.notify_all();
  done_cv.wait(l, [&] { return running == 0; });
}

void LoadServer::process_single() {
  if (clients.empty()) create_objects();
  init_packages();
  for (int i = 0; i < total_packages; i++) {
    clients[0]->package_number = i;
    clients[0]->process_package(packages[i]);
  }
}
