// Settings files of KT_Hash.
#include "hash.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

KT_Hash::KT_Hash(const char* name) : filename(name ? name : "") {}

int KT_Hash::load() {
  if (filename.empty()) return 1;
  FILE* in = fopen(filename.c_str(), "r");
  if (!in) return 1;
  std::vector<std::pair<std::string, std::string>> loaded;
  std::string line;
  int c, failed = 0;
  while (true) {
    c = fgetc(in);
    if (c != EOF && c != '\n') {
      line += (char)c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    if (!key.empty()) {
      std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      bool replaced = false;
      for (auto& e : loaded)
        if (e.first == key) e.second = value, replaced = true;
      if (!replaced) loaded.emplace_back(key, value);
    }
    line.clear();
    if (c == EOF) break;
  }
  if (ferror(in)) failed = 1;
  fclose(in);
  if (failed) return 1;
  entries = loaded;
  return 0;
}

int KT_Hash::save() {
  if (filename.empty()) return 1;
  std::string temp = filename + ".new";
  FILE* out = fopen(temp.c_str(), "w");
  if (!out) return 1;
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
