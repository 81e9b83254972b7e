// The image archive a theme carries: one block of bytes holding every PNG
// picture of the theme under its file name.
//
//   toc_length   4 bytes, little-endian: the table's length, these 4 bytes
//                included; the record area starts there
//   entries      name, NUL, 4-byte little-endian offset of its record from
//                the start of the record area; sorted bytewise, unique
//   records      4-byte big-endian length, then that many PNG bytes; in the
//                order of the entries, back to back, no trailer
//
// tools/theme/themepack writes it; the host reads it (KT_Theme::set_data).
#pragma once

#include "nrv_api.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct NRV_API ThemeArchiveEntry {
  std::string name;
  uint32_t offset = 0;                  // from the start of the record area
  uint32_t length = 0;                  // PNG bytes of the record
  const unsigned char* record = nullptr;  // the record's length bytes
};

class NRV_API ThemeArchive {
 public:
  // The longest table the host accepts, and the longest name.
  static constexpr uint32_t max_toc_length = 1u << 24;
  static constexpr size_t max_name_length = 255;

  // Reads and checks the table of data: every name ends inside the table,
  // names ascend bytewise, the first offset is 0 and each next one is the
  // previous plus 4 plus its record's length.  size is the archive's length
  // when known (0: unknown; records are then read where the table leads,
  // as an archive linked into the plug-in file allows); with a size, every
  // record must lie inside it and the last one end it.  Returns 0, or 1
  // with the fault in error (the archive is then empty).
  int open(const unsigned char* data, size_t size, std::string& error);
  void clear();

  // The record of a file name (its length bytes), found by bisection; null
  // when there is none.
  const unsigned char* find(const char* name) const;
  const std::vector<ThemeArchiveEntry>& entries() const { return list; }
  uint32_t toc_length() const { return toc; }
  const unsigned char* data() const { return base; }

  static uint32_t read_le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  }
  static uint32_t read_be32(const unsigned char* p) {
    return (uint32_t)p[3] | (uint32_t)p[2] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[0] << 24;
  }

 private:
  const unsigned char* base = nullptr;
  uint32_t toc = 0;
  std::vector<ThemeArchiveEntry> list;
};
