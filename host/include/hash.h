// A small ordered table of named values, as frames carry along a track.
#pragma once

#include "nrv_api.h"
#include <string>
#include <vector>

class NRV_API KT_Hash {
 public:
  KT_Hash();
  ~KT_Hash();
  KT_Hash(const KT_Hash&);
  KT_Hash& operator=(const KT_Hash&);

  // Sets (or replaces) one entry.
  void update(const char* name, const char* value);
  void update(const char* name, double value);  // stored with "%.17g"
  void update(const char* name, int value);
  void update(const char* name, int64 value);
  // Returns the entry's value, or default_value when it is missing.
  const char* get(const char* name, const char* default_value = nullptr) const;
  double get(const char* name, double default_value) const;
  int get(const char* name, int default_value) const;
  int64 get(const char* name, int64 default_value) const;
  int exists(const char* name) const;
  void remove(const char* name);
  void clear();
  int size() const;
  const char* get_key(int i) const;
  const char* get_value(int i) const;
  void copy_from(const KT_Hash* that);
  int equivalent(const KT_Hash* that) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries;
  int find(const char* name) const;
};
