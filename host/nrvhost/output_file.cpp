#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int check_output_path(const std::string& path, std::string& error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    error = "cannot write " + path + ": " + strerror(errno);
    return 1;
  }
  const char* what = nullptr;
  if (S_ISREG(st.st_mode)) return 0;
  if (S_ISLNK(st.st_mode)) what = "a symbolic link";
  else if (S_ISDIR(st.st_mode)) what = "a directory";
  else if (S_ISFIFO(st.st_mode)) what = "a FIFO";
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) what = "a device";
  else what = "not a regular file";
  error = "cannot write " + path + ": it is " + std::string(what) +
          " (only a regular file is replaced)";
  return 1;
}

namespace {

// The process's file mode mask, read without changing it (other threads may
// be making files); where the system does not show it, set and set back.
mode_t current_umask() {
  if (FILE* f = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && fgets(line, sizeof(line), f)) found = sscanf(line, "Umask: %o", &mask) == 1;
    fclose(f);
    if (found) return (mode_t)mask;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

int OutputFile::create(const std::string& path, std::string& error) {
  discard();
  committed = false;
  if (check_output_path(path, error)) return 1;
  target = path;
  std::vector<char> name(path.begin(), path.end());
  static const char suffix[] = ".part-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof(suffix));  // with the end
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write " + path + ": " + strerror(errno);
    return 1;
  }
  // mkostemp makes the file private; a result gets the mode of any new file.
  if (fchmod(fd, 0666 & ~current_umask()) != 0) {
    error = "cannot write " + path + ": " + strerror(errno);
    ::close(fd);
    unlink(name.data());
    return 1;
  }
  temp = name.data();
  descriptor = fd;
  return 0;
}

int OutputFile::release() {
  const int fd = descriptor;
  descriptor = -1;
  return fd;
}

int OutputFile::commit(std::string& error) {
  if (temp.empty()) {
    error = "cannot write " + target + ": nothing was written";
    return 1;
  }
  if (descriptor >= 0 && ::close(release()) != 0) {
    error = "cannot write " + target + ": " + strerror(errno);
    discard();
    return 1;
  }
  // The target may have been replaced by something else while we wrote.
  if (check_output_path(target, error)) {
    discard();
    return 1;
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    error = "cannot write " + target + ": " + strerror(errno);
    discard();
    return 1;
  }
  temp.clear();
  committed = true;
  return 0;
}

void OutputFile::discard() {
  if (descriptor >= 0) ::close(release());
  if (!temp.empty() && !committed) unlink(temp.c_str());
  temp.clear();
}
