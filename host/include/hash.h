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

  // -- settings files ------------------------------------------------------------
  // A table kept in a file, one "NAME VALUE" line per entry.  An empty name
  // keeps the table in memory only.
  explicit KT_Hash(const char* filename);
  const char* get_filename() const { return filename.c_str(); }
  // Replaces the entries with the file's.  Returns 0, or 1 when there is no
  // file or it cannot be read (the entries stay as they were).
  int load();
  // Writes the entries (through a temporary file, so a failed write never
  // leaves half a file).  Returns 0, or 1 when it cannot be written or
  // there is no file name.
  int save();

 private:
  std::vector<std::pair<std::string, std::string>> entries;
  std::string filename;
  int find(const char* name) const;
};
