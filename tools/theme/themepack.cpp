// themepack DIR ARCHIVE
//
// Writes the image archive of a theme from the PNG files of a directory:
// the file names sorted bytewise, the table of contents (its length,
// little-endian, counting itself; each entry the name, a NUL and the
// little-endian offset of its record from the end of the table), then the
// records (big-endian length, the file's bytes) back to back.  Names other
// than [a-z0-9_.]+ ending in ".png", at most 30 characters, are refused.
// Any other regular file of the directory is refused as well.
// The archive is written under a temporary name beside ARCHIVE and renamed
// into place when complete.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t max_name = 30;

bool good_name(const std::string& name) {
  if (name.size() > max_name || name.size() <= 4) return false;
  if (name.compare(name.size() - 4, 4, ".png") != 0) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  return true;
}

void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back((char)(v >> (8 * i) & 0xff));
}
void put_be32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; i--) out.push_back((char)(v >> (8 * i) & 0xff));
}

int fail(const std::string& text) {
  fprintf(stderr, "themepack: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: themepack DIR ARCHIVE");
  const std::string dir = argv[1], target = argv[2];
  DIR* d = opendir(dir.c_str());
  if (!d) return fail("cannot read " + dir + ": " + strerror(errno));
  std::vector<std::string> names;
  int bad = 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!good_name(name)) {
      fail("refused name \"" + name + "\" (only a-z 0-9 _ . ending in .png, at most 30 characters)");
      bad++;
      continue;
    }
    names.push_back(name);
  }
  closedir(d);
  if (bad) return 1;
  if (names.empty()) return fail("no PNG files in " + dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return strcmp(a.c_str(), b.c_str()) < 0;
  });

  std::vector<std::string> records;
  for (const auto& name : names) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in) return fail("cannot read " + dir + "/" + name);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > 0xffffff00u) return fail(name + " is too large");
    records.push_back(std::move(bytes));
  }
  uint64_t toc = 4;
  for (const auto& name : names) toc += name.size() + 1 + 4;
  std::string out;
  put_le32(out, (uint32_t)toc);
  uint64_t offset = 0;
  for (size_t i = 0; i < names.size(); i++) {
    out += names[i];
    out.push_back('\0');
    if (offset > 0xffffffffu) return fail("archive past 4 GB");
    put_le32(out, (uint32_t)offset);
    offset += 4 + records[i].size();
  }
  for (const auto& r : records) {
    put_be32(out, (uint32_t)r.size());
    out += r;
  }

  std::string temp = target + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return fail("cannot write beside " + target + ": " + strerror(errno));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(temp.c_str());
      return fail("cannot write " + temp);
    }
    done += (size_t)n;
  }
  if (close(fd) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return fail("cannot write " + target);
  }
  return 0;
}
