/*
 * Keeps named values as text in the order they were first added. Numbers are formatted by update
 * and parsed again by get, and lookups by name go through the linear search in find. A null name
 * matches nothing, so get then returns the default.
 */
#include "hash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

KT_Hash::KT_Hash() {}
KT_Hash::~KT_Hash() {}
KT_Hash::KT_Hash(const KT_Hash& that) : entries(that.entries) {}
// Takes over only the entries; the table keeps its own file name.
KT_Hash& KT_Hash::operator=(const KT_Hash& that) {
  entries = that.entries;
  return *this;
}

int KT_Hash::find(const char* name) const {
  if (!name) return -1;
  for (size_t i = 0; i < entries.size(); i++)
    if (entries[i].first == name) return (int)i;
  return -1;
}

void KT_Hash::update(const char* name, const char* value) {
  if (!name) return;
  int i = find(name);
  if (i >= 0) entries[i].second = value ? value : "";
  else entries.emplace_back(name, value ? value : "");
}
void KT_Hash::update(const char* name, double value) {
  char buf[64];
  // Seventeen significant digits let a double read back exactly: 0.1 is stored as
  // 0.10000000000000001.
  snprintf(buf, sizeof(buf), "%.17g", value);
  update(name, buf);
}
void KT_Hash::update(const char* name, int value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%d", value);
  update(name, buf);
}
void KT_Hash::update(const char* name, int64 value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", (long long)value);
  update(name, buf);
}

const char* KT_Hash::get(const char* name, const char* default_value) const {
  int i = find(name);
  return i >= 0 ? entries[i].second.c_str() : default_value;
}
double KT_Hash::get(const char* name, double default_value) const {
  int i = find(name);
  return i >= 0 ? strtod(entries[i].second.c_str(), nullptr) : default_value;
}
// Base 0 follows the prefix: "0x10" gives 16 and "010" gives 8. Text that is no number gives 0,
// not the default.
int KT_Hash::get(const char* name, int default_value) const {
  int i = find(name);
  return i >= 0 ? (int)strtol(entries[i].second.c_str(), nullptr, 0) : default_value;
}
int64 KT_Hash::get(const char* name, int64 default_value) const {
  int i = find(name);
  return i >= 0 ? (int64)strtoll(entries[i].second.c_str(), nullptr, 0) : default_value;
}
int KT_Hash::exists(const char* name) const { return find(name) >= 0; }
void KT_Hash::remove(const char* name) {
  int i = find(name);
  if (i >= 0) entries.erase(entries.begin() + i);
}
void KT_Hash::clear() { entries.clear(); }
int KT_Hash::size() const { return (int)entries.size(); }
// The index is not checked and must lie between 0 and size() - 1.
const char* KT_Hash::get_key(int i) const { return entries[i].first.c_str(); }
const char* KT_Hash::get_value(int i) const { return entries[i].second.c_str(); }
void KT_Hash::copy_from(const KT_Hash* that) {
  if (that && that != this) entries = that->entries;
}
// Order counts: the same pairs added in another order are not equivalent.
int KT_Hash::equivalent(const KT_Hash* that) const { return that && entries == that->entries; }
