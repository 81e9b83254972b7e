/*
 * Writes and reads a simple format of tags and text. On the way out, tag collects a title and
 * properties, append_tag turns them into text with the values escaped, and the append methods add
 * to the current output buffer. On the way in, read_tag moves pos through a private copy of the
 * input, refills the same tag and keeps the text behind it for read_text. Both directions share
 * that one tag, so it must be used before the next append_tag or read_tag clears it.
 */
#include "filexml.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

// Apostrophes pass unchanged, which suffices because write_to puts values in double quotes. Null
// gives an empty string.
std::string xml_escape(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; p++) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Works on slices of the input, which have no terminating zero of their own, hence the length. One
// pass only: "&amp;lt;" becomes "&lt;" and is not decoded again. An ampersand that starts none of
// the five names is kept as it is.
std::string xml_unescape(const char* text, long length) {
  std::string out;
  static const struct {
    const char* name;
    char c;
  } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (long i = 0; i < length; i++) {
    if (text[i] == '&') {
      bool done = false;
      for (const auto& e : entities) {
        long n = (long)strlen(e.name);
        // The length test comes first so that an entity cut off by the end of the slice is not
        // completed from the characters behind it.
        if (i + n <= length && !strncmp(text + i, e.name, n)) {
          out += e.c;
          // The loop's i++ adds the last step: "&lt;" has n = 4, so i moves 3 here and 1 there.
          i += n - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += text[i];
  }
  return out;
}

// -- XMLTag ------------------------------------------------------------------

XMLTag::XMLTag() {}
XMLTag::~XMLTag() {}

void XMLTag::set_title(const char* t) { title = t ? t : ""; }
int XMLTag::title_is(const char* t) const { return t && title == t; }

// The other overloads format their number and end here. A known name is overwritten in place, so
// names stay unique and write_to keeps the order of first setting. A null value is stored as empty
// text, and has_property still finds it.
void XMLTag::set_property(const char* name, const char* value) {
  if (!name) return;
  for (auto& p : properties)
    if (p.first == name) {
      p.second = value ? value : "";
      return;
    }
  properties.emplace_back(name, value ? value : "");
}
void XMLTag::set_property(const char* name, int value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%d", value);
  set_property(name, buf);
}
void XMLTag::set_property(const char* name, int64 value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", (long long)value);
  set_property(name, buf);
}
// Floats are written in the shortest form that reads back to the same value.
void XMLTag::set_property(const char* name, float value) {
  char buf[64];
  // to_chars writes no terminating zero, so one byte of the buffer is held back for it.
  auto r = std::to_chars(buf, buf + sizeof(buf) - 1, value);
  *r.ptr = 0;
  set_property(name, buf);
}
void XMLTag::set_property(const char* name, double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf) - 1, value);
  *r.ptr = 0;
  set_property(name, buf);
}

// The pointer leads into the stored string and holds only until the properties are next changed or
// cleared.
const char* XMLTag::get_property_text(const char* name) const {
  if (!name) return nullptr;
  for (auto& p : properties)
    if (p.first == name) return p.second.c_str();
  return nullptr;
}
int XMLTag::has_property(const char* name) const { return get_property_text(name) != nullptr; }

// The default stands in only for a missing property; text that is no number gives 0. "12.9" gives
// 12 and "3e9" gives 2147483647.
int XMLTag::get_property(const char* name, int default_value) const {
  const char* t = get_property_text(name);
  if (!t) return default_value;
  // Integers may be written as decimals by other writers: take the integer
  // part, saturating at the int range.
  double v = strtod(t, nullptr);
  // Only NaN differs from itself. It must be caught here, since it passes both range tests and
  // casting it to int is undefined.
  if (v != v) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483647 - 1;
  return (int)v;
}
// Parsed without going through double, which cannot hold every whole number above 2^53 exactly.
int64 XMLTag::get_property(const char* name, int64 default_value) const {
  const char* t = get_property_text(name);
  return t ? (int64)strtoll(t, nullptr, 10) : default_value;
}
float XMLTag::get_property(const char* name, float default_value) const {
  const char* t = get_property_text(name);
  return t ? strtof(t, nullptr) : default_value;
}
double XMLTag::get_property(const char* name, double default_value) const {
  const char* t = get_property_text(name);
  return t ? strtod(t, nullptr) : default_value;
}
// The caller's buffer must have 1024 bytes even for short text, because strncpy pads with zeros up
// to its limit. If the property is missing the buffer is left alone, so a default can be put there
// beforehand.
char* XMLTag::get_property(const char* name, char* value) const {
  const char* t = get_property_text(name);
  if (t && value) {
    strncpy(value, t, 1023);
    value[1023] = 0;
  }
  return value;
}

void XMLTag::clear() {
  title.clear();
  properties.clear();
}

void XMLTag::write_to(std::string& out) const {
  out += '<';
  out += title;
  for (auto& p : properties) {
    out += ' ';
    out += p.first;
    out += "=\"";
    out += xml_escape(p.second.c_str());
    out += '"';
  }
  out += '>';
}

// -- FileXML -----------------------------------------------------------------

FileXML::FileXML(int) { output = &own_output; }
FileXML::~FileXML() {}

// The buffer is not owned and must outlive its use here; null goes back to the internal one.
// Resetting output_started makes the next append clear the buffer first.
void FileXML::set_shared_output(XMLBuffer* buffer) {
  output = buffer ? buffer : &own_output;
  output_started = false;
}

void FileXML::set_shared_input(XMLBuffer* buffer) {
  set_shared_input(buffer ? buffer->cstr() : "", buffer ? buffer->length() : 0);
}

// A negative length means that the text ends at its zero byte. New input also lifts the malformed
// state, which otherwise makes each later read_tag return 1.
void FileXML::set_shared_input(const char* text, long length) {
  if (!text) text = "";
  if (length < 0) length = (long)strlen(text);
  // A copy: the buffer may be rewritten while we read.
  input_copy.assign(text, length);
  input = input_copy.c_str();
  input_len = (long)input_copy.size();
  pos = 0;
  malformed = 0;
  text_after_tag.clear();
}

// Clearing waits for the first append, so attaching a buffer does not yet destroy what it holds.
static void start_output(XMLBuffer* out, bool& started) {
  if (!started) {
    out->clear();
    started = true;
  }
}

void FileXML::append_tag() {
  start_output(output, output_started);
  tag.write_to(output->text);
  tag.clear();
}
void FileXML::append_newline() {
  start_output(output, output_started);
  output->text += '\n';
}
void FileXML::append_text(const char* text) {
  start_output(output, output_started);
  output->text += xml_escape(text);
}
// Unlike append_text this does not escape, so the data must already be in the form the output
// needs.
void FileXML::append_data(const char* data, long length) {
  start_output(output, output_started);
  if (data && length > 0) output->text.append(data, length);
}
// Adds no text, but if nothing was appended yet it still empties the buffer of its earlier
// content.
void FileXML::terminate_string() { start_output(output, output_started); }
const char* FileXML::get_output() const { return output->cstr(); }

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns 0 with tag filled, or 1 at the end of the input or on malformed input. A tag closed by
// "/>" is returned just like an opening one.
int FileXML::read_tag() {
  tag.clear();
  // Names of the tag being read, by place, once it has index_from of them.
  constexpr size_t index_from = 16;
  std::unordered_map<std::string, size_t> index;
  // A name given twice keeps its first place and its last value.  A long
  // tag finds its names through an index rather than a scan.
  auto store = [&](std::string name, std::string value) {
    size_t found = tag.properties.size();
    if (tag.properties.size() < index_from) {
      for (size_t i = 0; i < tag.properties.size(); i++)
        if (tag.properties[i].first == name) found = i;
    } else {
      // Built once, when a name arrives and 16 are already stored; from then on the emplace below
      // keeps it up to date.
      if (index.empty())
        for (size_t i = 0; i < tag.properties.size(); i++) index.emplace(tag.properties[i].first, i);
      auto [it, inserted] = index.emplace(name, tag.properties.size());
      if (!inserted) found = it->second;
    }
    if (found < tag.properties.size()) tag.properties[found].second = std::move(value);
    else tag.properties.emplace_back(std::move(name), std::move(value));
  };
  if (!input || malformed) return 1;
  while (true) {
    // Skip to the next tag.
    long start = pos;
    while (pos < input_len && input[pos] != '<') pos++;
    (void)start;
    // Running out of input between tags is the normal end, so malformed stays unset.
    if (pos >= input_len) return 1;
    long open = pos++;
    // Comments and declarations are skipped.
    if (pos + 2 < input_len && !strncmp(input + pos, "!--", 3)) {
      const char* end = (const char*)memmem(input + pos, input_len - pos, "-->", 3);
      if (!end) return malformed = 1;
      pos = end - input + 3;
      continue;
    }
    if (pos < input_len && (input[pos] == '?' || input[pos] == '!')) {
      while (pos < input_len && input[pos] != '>') pos++;
      if (pos >= input_len) return malformed = 1;
      pos++;
      continue;
    }
    (void)open;
    // Title.
    long t0 = pos;
    // The slash stays in the title, so a closing tag is recognised with title_is("/NAME").
    if (pos < input_len && input[pos] == '/') pos++;
    while (pos < input_len && !is_space(input[pos]) && input[pos] != '>' &&
           !(input[pos] == '/' && pos + 1 < input_len && input[pos + 1] == '>'))
      pos++;
    if (pos >= input_len || pos == t0) return malformed = 1;
    tag.title.assign(input + t0, pos - t0);
    // Attributes.
    while (true) {
      while (pos < input_len && is_space(input[pos])) pos++;
      if (pos >= input_len) {
        tag.clear();
        return malformed = 1;
      }
      if (input[pos] == '>') {
        pos++;
        break;
      }
      if (input[pos] == '/' && pos + 1 < input_len && input[pos + 1] == '>') {
        pos += 2;
        break;
      }
      long n0 = pos;
      while (pos < input_len && !is_space(input[pos]) && input[pos] != '=' && input[pos] != '>' &&
             !(input[pos] == '/' && pos + 1 < input_len && input[pos + 1] == '>'))
        pos++;
      if (pos >= input_len || pos == n0) {
        tag.clear();
        return malformed = 1;
      }
      std::string name(input + n0, pos - n0);
      while (pos < input_len && is_space(input[pos])) pos++;
      // Spaces may stand before the equals sign. If none follows, pos is already at the next name
      // or the tag's end, and the loop carries on from there.
      if (pos >= input_len || input[pos] != '=') {
        // An attribute without a value.
        store(std::move(name), std::string());
        continue;
      }
      pos++;
      while (pos < input_len && is_space(input[pos])) pos++;
      if (pos >= input_len) {
        tag.clear();
        return malformed = 1;
      }
      std::string value;
      if (input[pos] == '"' || input[pos] == '\'') {
        char q = input[pos++];
        long v0 = pos;
        while (pos < input_len && input[pos] != q) pos++;
        if (pos >= input_len) {
          tag.clear();
          return malformed = 1;
        }
        value = xml_unescape(input + v0, pos - v0);
        pos++;
      } else {
        long v0 = pos;
        while (pos < input_len && !is_space(input[pos]) && input[pos] != '>') pos++;
        value = xml_unescape(input + v0, pos - v0);
      }
      store(std::move(name), std::move(value));
    }
    // The text up to the next tag.
    long s = pos;
    while (pos < input_len && input[pos] != '<') pos++;
    text_after_tag = xml_unescape(input + s, pos - s);
    return 0;
  }
}

const char* FileXML::read_text() { return text_after_tag.c_str(); }

// Leaves pos on the "<" that was found, so the next read_tag returns that closing tag. Without a
// match, everything up to the end of the input is taken.
std::string FileXML::read_text_until(const char* tag_end) {
  std::string result = text_after_tag;
  if (!input || !tag_end) return result;
  // Raw text (nested tags included) up to "<tag_end>".
  std::string needle = std::string("<") + tag_end;
  long s = pos;
  const char* found = (const char*)memmem(input + pos, input_len - pos, needle.data(), needle.size());
  long e = found ? found - input : input_len;
  result.append(input + s, e - s);
  pos = e;
  // This text is now part of the result; clearing it keeps read_text from handing it out again.
  text_after_tag.clear();
  return result;
}
