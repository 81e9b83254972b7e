/*
 * Parses a name table followed by its records, and looks a record up by name. The open method
 * checks everything into a local list and sets the members last, so a failed open leaves the
 * archive empty. Names must ascend strictly in strcmp order, because find searches by halving.
 * Entries point into the caller's buffer, which must outlive them.
 */
#include "themearchive.h"
#include <cstring>

void ThemeArchive::clear() {
  base = nullptr;
  toc = 0;
  list.clear();
}

int ThemeArchive::open(const unsigned char* data, size_t size, std::string& error) {
  clear();
  auto fail = [&](const std::string& why) {
    clear();
    error = why;
    return 1;
  };
  if (!data) return fail("no archive");
  // A size of 0 skips the checks against the archive's end; the table's own bounds still apply.
  if (size && size < 4) return fail("shorter than its table length");
  const uint32_t t = read_le32(data);
  if (t < 4 || t > max_toc_length) return fail("table length " + std::to_string(t) + " out of range");
  if (size && t > size) return fail("table longer than the archive");
  std::vector<ThemeArchiveEntry> entries;
  size_t pos = 4;
  uint64_t next_offset = 0;
  while (pos < t) {
    const unsigned char* name = data + pos;
    const void* nul = memchr(name, 0, t - pos);
    if (!nul) return fail("a name runs past the table");
    const size_t len = (const unsigned char*)nul - name;
    if (len == 0) return fail("an empty name");
    if (len > max_name_length) return fail("a name longer than " + std::to_string(max_name_length));
    if (pos + len + 1 + 4 > t) return fail("an offset runs past the table");
    ThemeArchiveEntry e;
    e.name.assign((const char*)name, len);
    e.offset = read_le32(name + len + 1);
    if (!entries.empty() && strcmp(entries.back().name.c_str(), e.name.c_str()) >= 0)
      return fail("\"" + e.name + "\" out of order");
    if (e.offset != next_offset) return fail("\"" + e.name + "\" not where its record belongs");
    // Offsets count from the end of the table. With the single name "a" the table is 4 + 1 + 1 + 4
    // = 10 bytes, so offset 0 is byte 10.
    const uint64_t at = (uint64_t)t + e.offset;
    if (size && at + 4 > size) return fail("the record of \"" + e.name + "\" lies past the end");
    e.record = data + at;
    e.length = read_be32(e.record);
    if (size && at + 4 + e.length > size) return fail("the record of \"" + e.name + "\" runs past the end");
    // The 4 is the record's length field: a 6-byte body moves the next offset on by 10.
    next_offset = (uint64_t)e.offset + 4 + e.length;
    if (next_offset > 0xffffffffu) return fail("records past 4 GB");
    entries.push_back(std::move(e));
    pos += len + 1 + 4;
  }
  if (size && (uint64_t)t + next_offset != size) return fail("bytes after the last record");
  base = data;
  toc = t;
  list = std::move(entries);
  return 0;
}

const unsigned char* ThemeArchive::find(const char* name) const {
  if (!name) return nullptr;
  size_t lo = 0, hi = list.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int c = strcmp(list[mid].name.c_str(), name);
    // The result points at the record's length field, not at its body.
    if (c == 0) return list[mid].record;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}
