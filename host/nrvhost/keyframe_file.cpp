/*
 * Reads keyframe blocks from a text file and reports the first error with its line.
 * read_keyframe_file loads the content and hands it to parse_keyframes, which runs a Parser over
 * it. The parser moves one position, pos, forward through the text: run skips declarations and
 * comments between blocks, and read_block takes one block with its tag, its body and an XML check
 * of that body. Entries are gathered aside and reach the caller only when the whole text was good.
 */
#include "keyframe_file.h"

#include "filexml.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

// Just the four characters XML counts as white space, independent of the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ':' || c == '.';
}

// Methods that return int give 0 for success and 1 for failure, with the message already in error.
// The parser holds references to text and error, so both must outlive it.
class Parser {
 public:
  Parser(const std::string& text, std::string& error) : s(text), error(error) {}

  // Entries keep the order of the file; they are not sorted by position.
  int run(std::vector<KeyframeEntry>& out) {
    std::map<int64, int> lines;  // position -> line of its block
    while (true) {
      skip_space();
      if (at_end()) break;
      if (starts("<?")) {
        if (!skip_past("?>", "unterminated <? declaration")) return 1;
        continue;
      }
      if (starts("<!--")) {
        if (!skip_past("-->", "unterminated comment")) return 1;
        continue;
      }
      KeyframeEntry entry;
      if (read_block(entry)) return 1;
      // emplace leaves an existing entry alone, so on a duplicate it->second is still the line of
      // the first block.
      auto [it, inserted] = lines.emplace(entry.position, entry.line);
      if (!inserted)
        return fail(entry.line, "a second keyframe at position " + std::to_string(entry.position) +
                                    " (the first is on line " + std::to_string(it->second) + ")");
      out.push_back(std::move(entry));
    }
    // A text of nothing but space, comments and declarations is an error too.
    if (out.empty()) return fail(line_of(pos), "no <KEYFRAME POSITION=\"N\"> block");
    return 0;
  }

 private:
  bool at_end() const { return pos >= s.size(); }
  bool starts(const char* t) const { return s.compare(pos, strlen(t), t) == 0; }
  void skip_space() {
    while (!at_end() && is_space(s[pos])) pos++;
  }
  // Lines are counted on from the last place asked for, so that reading
  // the whole file counts each character once.
  int line_of(size_t p) {
    // The line is 1 plus the newlines before p. Going back to an earlier place restarts the count
    // from the top.
    if (p > s.size()) p = s.size();
    if (p < counted_to) counted_to = 0, counted_lines = 1;
    for (; counted_to < p; counted_to++) counted_lines += s[counted_to] == '\n';
    return counted_lines;
  }
  int fail(int line, const std::string& message) {
    error = "line " + std::to_string(line) + ": " + message;
    return 1;
  }
  // On failure pos stays at the opening mark, so the message names the line where the comment or
  // declaration began.
  bool skip_past(const char* end, const char* message) {
    size_t e = s.find(end, pos);
    if (e == std::string::npos) {
      fail(line_of(pos), message);
      return false;
    }
    pos = e + strlen(end);
    return true;
  }

  // Expects pos at the first character of the block and leaves it just behind the block's end. The
  // order of attributes does not matter.
  int read_block(KeyframeEntry& entry) {
    const size_t start = pos;
    entry.line = line_of(start);
    static const char open[] = "<KEYFRAME";
    // The character after the name must end it, so <KEYFRAMES is not taken for a keyframe. The
    // length is tested first because that character is then read.
    if (!starts(open) || pos + strlen(open) >= s.size() ||
        !(is_space(s[pos + strlen(open)]) || s[pos + strlen(open)] == '>' ||
          s[pos + strlen(open)] == '/')) {
      size_t e = s.find('\n', pos);
      // Quotes the rest of the line, at most 40 bytes, to keep the message short.
      std::string what = s.substr(pos, std::min<size_t>(e == std::string::npos ? s.size() - pos : e - pos, 40));
      return fail(entry.line, "expected <KEYFRAME POSITION=\"N\">, found \"" + what + "\"");
    }
    pos += strlen(open);
    // Attributes of the opening tag.
    bool have_position = false, self_closing = false;
    while (true) {
      skip_space();
      if (at_end()) return fail(entry.line, "unterminated <KEYFRAME> tag");
      if (s[pos] == '>') {
        pos++;
        break;
      }
      if (starts("/>")) {
        pos += 2;
        self_closing = true;
        break;
      }
      const size_t n0 = pos;
      while (!at_end() && is_name_char(s[pos])) pos++;
      // No name could be read here, for instance at a slash that is not followed by >. Returning
      // also keeps the loop from standing still.
      if (pos == n0) return fail(line_of(pos), "bad character in the <KEYFRAME> tag");
      const std::string name = s.substr(n0, pos - n0);
      skip_space();
      if (at_end() || s[pos] != '=') return fail(line_of(pos), "attribute " + name + " has no value");
      pos++;
      skip_space();
      if (at_end() || (s[pos] != '"' && s[pos] != '\''))
        return fail(line_of(pos), "the value of " + name + " is not quoted");
      // The value ends at the same kind of quote that opened it, so the other kind may appear
      // inside. Entities are not decoded.
      const char quote = s[pos++];
      const size_t v0 = pos;
      while (!at_end() && s[pos] != quote) pos++;
      if (at_end()) return fail(entry.line, "unterminated value of " + name);
      const std::string value = s.substr(v0, pos - v0);
      pos++;
      if (name == "POSITION") {
        if (have_position) return fail(entry.line, "POSITION given twice");
        if (parse_position(value, entry.position))
          return fail(entry.line, "POSITION \"" + value + "\" is not a whole number");
        have_position = true;
      }
      // Other attributes of the host's keyframe tag are not needed here.
    }
    if (!have_position) return fail(entry.line, "<KEYFRAME> without POSITION");
    if (!self_closing) {
      const size_t body = pos;
      // The end is found by plain search, and blocks do not nest: if another <KEYFRAME comes
      // before the closing tag, this block counts as unclosed.
      const size_t close = s.find("</KEYFRAME", body);
      const size_t next_open = s.find("<KEYFRAME", body);
      if (close == std::string::npos || (next_open != std::string::npos && next_open < close))
        return fail(entry.line, "<KEYFRAME> is not closed by </KEYFRAME>");
      // Trims white space at both ends; a body of nothing but space becomes an empty text.
      size_t b = body, e = close;
      while (b < e && is_space(s[b])) b++;
      while (e > b && is_space(s[e - 1])) e--;
      entry.text = s.substr(b, e - b);
      // The mark searched for has no >, so that white space may stand before it, as in </KEYFRAME
      // >.
      pos = close + strlen("</KEYFRAME");
      skip_space();
      if (at_end() || s[pos] != '>') return fail(line_of(close), "unterminated </KEYFRAME> tag");
      pos++;
    }
    // The keyframe's own text must read as XML to its end.
    FileXML xml;
    xml.set_shared_input(entry.text.c_str(), (long)entry.text.size());
    // Reads the tags without using them until read_tag reports the end; is_malformed is asked only
    // after that.
    while (!xml.read_tag()) {
    }
    if (xml.is_malformed())
      return fail(entry.line, "the keyframe at position " + std::to_string(entry.position) +
                                  " is not well-formed XML");
    return 0;
  }

  static int parse_position(const std::string& text, int64& value) {
    if (text.empty()) return 1;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(begin, &end, 10);
    // errno catches numbers outside the range and *end catches trailing text such as 12a. strtoll
    // would skip leading space, so that is refused separately. Negative numbers are accepted.
    if (errno != 0 || *end != 0 || is_space(text[0])) return 1;
    value = (int64)v;
    return 0;
  }

  const std::string& s;
  std::string& error;
  size_t pos = 0;
  // counted_lines is always 1 plus the newlines in the first counted_to characters; line_of
  // changes the two together.
  size_t counted_to = 0;
  int counted_lines = 1;
};

}  // namespace

int parse_keyframes(const std::string& content, std::vector<KeyframeEntry>& out, std::string& error) {
  // Parsed into a local list, so out keeps its old content when an error is found.
  std::vector<KeyframeEntry> entries;
  Parser parser(content, error);
  if (parser.run(entries)) return 1;
  out = std::move(entries);
  return 0;
}

int read_keyframe_file(const std::string& path, std::vector<KeyframeEntry>& out, std::string& error) {
  struct stat st;
  // Opening a directory as a stream can succeed on Linux, so it is recognized beforehand to give a
  // clear message.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "cannot read " + path + ": it is a directory";
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + ": " + strerror(errno);
    return 1;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + path;
    return 1;
  }
  std::string message;
  // message is kept apart from error so that the path can be put in front: path, line, reason. An
  // empty file gets this far and fails in the parser for having no block.
  if (parse_keyframes(content.str(), out, message)) {
    error = path + ": " + message;
    return 1;
  }
  return 0;
}
