// The frame-keyed tracking file (trackfile.h).
#include "trackfile.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only the leading number counts: "12 4 -8 0.5" gives 12, and text that starts with no number
// gives 0, not an error.
int64_t line_key(const char* text) { return strtoll(text, nullptr, 10); }

// "/tmp/motion" gives "motion"; a path that ends in a slash gives "", which file_name replaces
// with the default's name.
std::string last_component(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

TrackFile::TrackFile(TrackFileOptions options) : options(options) {
  name = file_name(options.default_path);
  read_name = name;
}

// Closes the handles without finishing a rewrite: old lines not yet copied reach the new file only
// through reset_cache_file, so call that first. on_close does not run here.
TrackFile::~TrackFile() {
  if (src) fclose(src);
  if (dst) fclose(dst);
  if (dir_fd >= 0) close(dir_fd);
}

std::string TrackFile::file_name(const char* configured) const {
  if (!configured || !*configured) {
    if (!options.empty_is_default) return "";
    configured = options.default_path;
  }
  std::string last = last_component(configured);
  if (last.empty() || last == "." || last == "..") last = last_component(options.default_path);
  return last;
}

std::string TrackFile::directory_path() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. With "/var/tmp/" and user id 1000 the result is
  // "/var/tmp/nrv-1000".
  std::string path = base && *base ? base : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/nrv-" + std::to_string((unsigned long)geteuid());
}

void TrackFile::refuse(const std::string& why) {
  // One line for each refusal, not one for every frame that meets it.
  if (why == last_refusal) return;
  // Only the latest text is remembered, so two reasons that alternate are printed each time they
  // change.
  last_refusal = why;
  fprintf(stderr, "tracking file: %s\n", why.c_str());
}

int TrackFile::open_directory() {
  // The descriptor is kept until destruction and the file operations are relative to it, so a
  // later change of TMPDIR or of the path does not move them elsewhere.
  if (dir_fd >= 0) return 0;
  const std::string path = directory_path();
  // EEXIST is no failure, but what exists may be anything, hence the checks that follow.
  if (mkdir(path.c_str(), 0700) && errno != EEXIST) {
    refuse(path + " cannot be made (" + strerror(errno) + "); nothing is read or written");
    return 1;
  }
  struct stat st;
  if (lstat(path.c_str(), &st)) {
    refuse(path + ": " + strerror(errno) + "; nothing is read or written");
    return 1;
  }
  if (S_ISLNK(st.st_mode)) {
    refuse(path + " is a symbolic link; refused, nothing is read or written");
    return 1;
  }
  // The lstat above serves the clearer message; O_NOFOLLOW still stops a link put there since.
  // Owner and mode are then taken from the opened descriptor, so they describe the directory that
  // is really used.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st)) {
    // Saved first, because close may change errno.
    const int e = errno;
    if (fd >= 0) close(fd);
    refuse(path + (e == ENOTDIR ? std::string(" is not a directory") : ": " + std::string(strerror(e))) +
           "; refused, nothing is read or written");
    return 1;
  }
  std::string why;
  // The mode test wants no group or other bits: 0700 passes, while 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode)) why = " is not a directory";
  else if (st.st_uid != geteuid()) why = " belongs to another user";
  else if (st.st_mode & 077) why = " is open to other users";
  if (!why.empty()) {
    close(fd);
    refuse(path + why + "; refused, nothing is read or written");
    return 1;
  }
  dir_fd = fd;
  return 0;
}

int TrackFile::open_reader(const std::string& file) {
  if (file.empty() || open_directory()) return 1;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; it is cleared once the file
  // is known to be regular.
  const int fd = openat(dir_fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Only a link is reported; a file that does not exist is an ordinary miss and stays silent.
    if (errno == ELOOP) refuse(directory_path() + "/" + file + " is a symbolic link; not followed");
    return 1;
  }
  struct stat st;
  if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
    close(fd);
    refuse(directory_path() + "/" + file + " is not a regular file; not read");
    return 1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  src = fdopen(fd, "r");
  if (!src) {
    close(fd);
    return 1;
  }
  data_start = 0;
  if (options.accept_header) {
    std::string head;
    const bool has_head = read_line(head) == 0;
    if (has_head && options.accept_header(head)) {
      // The offset just past the header becomes the lower bound of the bisection, so the header is
      // never taken for a data line.
      data_start = ftello(src);
      return 0;
    }
    fclose(src);
    src = nullptr;
    // Kept, not lost to the next rewrite.
    const std::string aside = name + ".old";
    if (renameat(dir_fd, file.c_str(), dir_fd, aside.c_str()))
      fprintf(stderr, "tracking file: %s/%s does not belong to this source and cannot be set aside (%s)\n",
              directory_path().c_str(), file.c_str(), strerror(errno));
    else
      fprintf(stderr, "tracking file: %s/%s does not belong to this source; kept as %s\n",
              directory_path().c_str(), file.c_str(), aside.c_str());
    return 1;
  }
  return 0;
}

int TrackFile::open_cache_file() {
  if (src) return 0;
  // During a rewrite read_name is the backup, so lookups see the old contents and not the
  // half-written file.
  return open_reader(read_name);
}

void TrackFile::close_cache_file() {
  if (src) fclose(src);
  src = nullptr;
  cache_key = -1;
  if (on_close) on_close();
}

// A whole line, however long, without its newline; 1 when nothing is left.
int TrackFile::read_line(std::string& out) {
  out.clear();
  if (!src) return 1;
  int c;
  // Tells an empty line (0, out empty) from the end of the file (1); a last line without a newline
  // still counts as a line.
  bool any = false;
  while ((c = getc(src)) != EOF) {
    any = true;
    if (c == '\n') break;
    out.push_back((char)c);
  }
  return any ? 0 : 1;
}

int TrackFile::write_line(const std::string& text) {
  if (!dst) return 1;
  fputs(text.c_str(), dst);
  fputc('\n', dst);
  return ferror(dst) ? 1 : 0;
}

int TrackFile::load_cache_line() {
  // Cleared first, so a failed load leaves -1, which callers take as "no line held".
  cache_key = -1;
  if (open_cache_file()) return 1;
  if (read_line(line)) {
    line.clear();
    return 1;
  }
  cache_key = line_key(line.c_str());
  return 0;
}

int TrackFile::get_cache_line(int64_t key) {
  if (key == cache_key) return 0;
  if (open_cache_file()) return 1;
  // Playing on: the next line is the one asked for, or it is missing.
  if (cache_key >= 0 && cache_key < key) {
    if (load_cache_line()) return 1;
    if (cache_key == key) return 0;
    if (cache_key > key) return 1;
  }
  // Each probe skips the rest of the line it lands in and loads the next one. With 8-byte lines
  // for frames 1, 2, 3 and key 2: lo -1, hi 24, mid 11 loads frame 3, so hi is 11; mid 5 loads
  // frame 2, found.
  if (fseeko(src, 0, SEEK_END)) return -1;
  off_t hi = ftello(src), lo = data_start - 1;
  if (hi <= data_start) return 1;
  while (hi - lo > 1) {
    const off_t mid = (lo + hi) / 2;
    if (fseeko(src, mid, SEEK_SET)) return -1;
    // At data_start a line begins, so nothing is skipped; otherwise the first line could never be
    // found.
    if (mid != data_start) {
      std::string rest;
      if (read_line(rest)) return -1;
    }
    if (load_cache_line()) {
      hi = mid;
    } else if (cache_key == key) {
      return 0;
    } else if (cache_key > key) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return 1;
}

// Leaves the first line beyond key held, or cache_key -1 at the end. A negative key just takes the
// next line, the first one on a fresh reader.
int TrackFile::locate_cache_line(int64_t key) {
  if (key < 0) return load_cache_line();
  const int result = get_cache_line(key);
  if (result == 0) return load_cache_line();
  // After a miss the search ends beside the gap: a held key above the wanted one is already the
  // right line, a lower one needs one more step.
  if (cache_key >= key || cache_key == -1) return result;
  return load_cache_line();
}

int TrackFile::put_cache_line(const char* text) {
  std::string fresh = text ? text : "";
  while (!fresh.empty() && fresh.back() == '\n') fresh.pop_back();
  const int64_t key = line_key(fresh.c_str());
  if (key == cache_dst_key) return 1;
  // 63 characters with the newline, as the readers hold them.
  if (fresh.size() > 62 || fresh.find('\n') != std::string::npos) return 1;
  if (!dst) {
    // The reader must be reopened on the backup, so the one on the current name goes first.
    close_cache_file();
    auto fail = [&](const std::string& path, int e) {
      fprintf(stderr, "%s: %s\n", path.c_str(), strerror(e));
      fprintf(stderr, "err writing key %jd\n", (intmax_t)key);
      return -1;
    };
    if (name.empty()) return fail(directory_path() + "/(no file)", ENOENT);
    if (open_directory()) {
      fprintf(stderr, "err writing key %jd\n", (intmax_t)key);
      return -1;
    }
    const std::string dir = directory_path() + "/";
    // The new file first, under a name of its own.
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int tries = 0; tries < 64 && fd < 0; tries++) {
      char suffix[16];
      snprintf(suffix, sizeof suffix, ".%08x", (unsigned)random());
      temp = "." + name + suffix;
      fd = openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      // Only a name clash is worth another random suffix; other errors would recur.
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(dir + temp, errno);
    // Only now the old contents become the backup.
    const std::string backup = name + ".bak";
    bool had_old = true;
    if (renameat(dir_fd, name.c_str(), dir_fd, backup.c_str())) {
      const int e = errno;
      if (e != ENOENT) {
        close(fd);
        unlinkat(dir_fd, temp.c_str(), 0);
        return fail(dir + backup, e);
      }
      had_old = false;
    }
    if (renameat(dir_fd, temp.c_str(), dir_fd, name.c_str())) {
      const int e = errno;
      // Puts the old contents back under their name, so a failed start loses nothing.
      if (had_old) renameat(dir_fd, backup.c_str(), dir_fd, name.c_str());
      close(fd);
      unlinkat(dir_fd, temp.c_str(), 0);
      return fail(dir + name, e);
    }
    dst = fdopen(fd, "w");
    if (!dst) {
      close(fd);
      return fail(dir + name, errno);
    }
    // Without an old file the empty name makes open_reader fail, so there is nothing to merge.
    read_name = had_old ? backup : "";
    cache_dst_key = -1;
    if (options.header) write_line(options.header());
  }
  // The old lines up to the new one, all but one of the same frame.
  if (cache_dst_key < key) {
    // Old frames 1, 2, 3, 5 and a new 3: 1 and 2 are copied, the old 3 is dropped, 5 stays held
    // for later. The file stays sorted only when frames are put in rising order.
    locate_cache_line(cache_dst_key);
    while (cache_key >= 0 && cache_key <= key) {
      if (cache_key < key) write_line(line);
      if (load_cache_line()) break;
    }
  }
  cache_dst_key = key;
  write_line(fresh);
  fflush(dst);
  return 0;
}

void TrackFile::reset_cache_file(const char* configured) {
  if (dst) {
    // Copies the tail: with old frames 1 to 5 and 3 written last, 4 and 5 follow.
    locate_cache_line(cache_dst_key);
    while (cache_key >= 0) {
      write_line(line);
      if (load_cache_line()) break;
    }
    close_cache_file();
    if (!read_name.empty() && read_name != name && dir_fd >= 0) unlinkat(dir_fd, read_name.c_str(), 0);
    fclose(dst);
    dst = nullptr;
    cache_dst_key = -1;
  } else {
    close_cache_file();
  }
  // The name changes only after the rewrite under the former name has ended, since the cleanup
  // above still uses it.
  name = file_name(configured);
  read_name = name;
}

int TrackFile::set_aside(const char* configured, const char* suffix) {
  // Closes the reader and any rewrite before the move, and makes configured the current file even
  // if the move then fails.
  reset_cache_file(configured);
  if (name.empty()) return 0;
  if (open_directory()) return 1;
  const std::string aside = name + (suffix ? suffix : ".old");
  if (renameat(dir_fd, name.c_str(), dir_fd, aside.c_str())) {
    if (errno == ENOENT) return 0;
    fprintf(stderr, "%s/%s: %s; the tracking file is kept as it was\n", directory_path().c_str(),
            aside.c_str(), strerror(errno));
    return 1;
  }
  return 0;
}

int TrackFile::remove_file(const char* configured) {
  reset_cache_file(configured);
  if (name.empty()) return 0;
  if (open_directory()) return 1;
  // A file already gone counts as removed.
  if (unlinkat(dir_fd, name.c_str(), 0) && errno != ENOENT) {
    fprintf(stderr, "%s/%s: %s; the tracking file is kept\n", directory_path().c_str(), name.c_str(),
            strerror(errno));
    return 1;
  }
  return 0;
}

int TrackFile::line_values(int64_t* frame, int* dx, int* dy, float* angle) const {
  if (line.size() > 62) return 1;
  const char* p = line.c_str();
  char* end;
  errno = 0;
  const long long f = strtoll(p, &end, 10);
  if (end == p || errno) return 1;
  p = end;
  long v[2];
  for (long& value : v) {
    // strtol sets errno only on failure, so an older value must be cleared before each number.
    errno = 0;
    value = strtol(p, &end, 10);
    // long can be wider than int, so the range is tested apart from errno.
    if (end == p || errno || value < INT_MIN || value > INT_MAX) return 1;
    p = end;
  }
  const float a = strtof(p, &end);
  if (end == p || !std::isfinite(a)) return 1;
  // Outputs are written only after all four values parse, so a failure leaves them untouched; a
  // null pointer skips that value.
  if (frame) *frame = f;
  if (dx) *dx = (int)v[0];
  if (dy) *dy = (int)v[1];
  if (angle) *angle = a;
  return 0;
}
