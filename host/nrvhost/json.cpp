/*
 * Builds JSON text piece by piece: strings are escaped and checked as UTF-8 byte by byte, and
 * lists are put together from such strings.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
size_t utf8_length(std::string_view text, size_t i) {
  // i must be inside the text. The high bits of the first byte give the length n, and min is the
  // smallest code that needs that many bytes.
  const unsigned char c = text[i];
  size_t n;
  unsigned int min;
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) n = 2, min = 0x80;
  else if ((c & 0xf0) == 0xe0) n = 3, min = 0x800;
  else if ((c & 0xf8) == 0xf0) n = 4, min = 0x10000;
  else return 0;
  if (i + n > text.size()) return 0;
  // The shift leaves the payload bits of the first byte: 0x1f, 0x0f or 0x07 for n of 2, 3 or 4.
  // The bytes E2 82 AC give 2, then 0x82, then 0x20AC.
  unsigned int code = c & (0x7f >> n);
  for (size_t k = 1; k < n; k++) {
    const unsigned char d = text[i + k];
    if ((d & 0xc0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3f);
  }
  // Refuses overlong forms (C0 80 gives 0, below 0x80), codes past the Unicode range and
  // surrogates.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // The loop has no step of its own; each branch moves i past what it consumed.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    switch (c) {
      case '"': out += "\\\""; i++; continue;
      case '\\': out += "\\\\"; i++; continue;
      case '\b': out += "\\b"; i++; continue;
      case '\f': out += "\\f"; i++; continue;
      case '\n': out += "\\n"; i++; continue;
      case '\r': out += "\\r"; i++; continue;
      case '\t': out += "\\t"; i++; continue;
    }
    if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
      i++;
      continue;
    }
    const size_t n = utf8_length(text, i);
    if (n == 0) {
      // Only one byte is skipped, so a valid character right after a bad byte is kept.
      out += "\\ufffd";
      i++;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof(buf), value);
  // to_chars writes no closing zero, so the end comes from result.ptr.
  return std::string(buf, result.ptr);
}

std::string json_string_list(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); i++) {
    if (i) out += ", ";
    out += json_string(list[i]);
  }
  out += "]";
  return out;
}
