// Settings files of KT_Hash.
#include "hash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

KT_Hash::KT_Hash(const char* name) : filename(name ? name : "") {}

int KT_Hash::load() {
  if (filename.empty()) return 1;
  // Opened without waiting, so that a FIFO or a device never blocks; only a
  // regular file (or a link to one) is read.
  const int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    fprintf(stderr, "nrv: the settings file %s is not a regular file; the defaults are used\n",
            filename.c_str());
    return 1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* in = fdopen(fd, "r");
  if (!in) {
    close(fd);
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> loaded;
  // Where each name is in loaded: a name given twice keeps its first place
  // and its last value.
  std::unordered_map<std::string, size_t> index;
  std::string line;
  int c, failed = 0;
  while (true) {
    c = getc(in);
    if (c != EOF && c != '\n') {
      line += (char)c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    if (!key.empty()) {
      std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      auto [it, inserted] = index.emplace(key, loaded.size());
      if (inserted) loaded.emplace_back(std::move(key), std::move(value));
      else loaded[it->second].second = std::move(value);
    }
    line.clear();
    if (c == EOF) break;
  }
  if (ferror(in)) failed = 1;
  fclose(in);
  if (failed) return 1;
  entries = std::move(loaded);
  return 0;
}

int KT_Hash::save() {
  if (filename.empty()) return 1;
  // Only a regular file (or a link to one, or none yet) is replaced.
  struct stat st;
  if (stat(filename.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return 1;
  // A name of our own beside the file, made exclusively.
  std::string temp = filename + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return 1;
  FILE* out = fdopen(fd, "w");
  if (!out) {
    close(fd);
    unlink(temp.c_str());
    return 1;
  }
  for (const auto& e : entries) {
    std::string value = e.second;
    for (char& ch : value)
      if (ch == '\n' || ch == '\r') ch = ' ';
    fprintf(out, "%s %s\n", e.first.c_str(), value.c_str());
  }
  int failed = ferror(out) != 0;
  if (fclose(out) != 0) failed = 1;
  if (failed || rename(temp.c_str(), filename.c_str()) != 0) {
    unlink(temp.c_str());
    return 1;
  }
  return 0;
}
