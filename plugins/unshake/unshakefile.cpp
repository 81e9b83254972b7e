// The tracking file of unshake: the measurement of every frame (offset in
// pixels, rotation in degrees, before fading and limits), one line a frame,
// "%jd %f %f %f", after a header "%jd %s" with the source's modification
// time and path.  The file lives in the user's private directory and is
// rewritten through a backup, as the trackfile kit does it (trackfile.h).
#include "unshake.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The modification time of a path, 0 when there is none or it cannot be
// read.
intmax_t modification_time(const char* path) {
  struct stat st;
  if (!path || !*path || stat(path, &st)) return 0;
  return (intmax_t)st.st_mtime;
}

}  // namespace

std::string UnshakeMain::tracking_header() {
  const char* source = get_source_path();
  char head[1100];
  snprintf(head, sizeof head, "%jd %s", modification_time(source), source ? source : "");
  return head;
}

bool UnshakeMain::header_matches(const std::string& line) {
  const char* text = line.c_str();
  char* end;
  const long long t = strtoll(text, &end, 10);
  if (t == 0) return true;
  const char* source = get_source_path();
  if (!source) return true;
  if (*end == ' ') end++;
  std::string rest = end;
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  if (rest != source) return false;
  struct stat st;
  if (stat(source, &st)) return false;
  return (long long)st.st_mtime == t;
}

int UnshakeMain::load_tracking_cache(int64_t at) {
  if (!config.tracking) return 1;
  if (get_cache_line(at)) return 1;
  const std::string& line = cache.cache_line();
  if (line.size() > 62) return 1;
  const char* p = line.c_str();
  char* end;
  errno = 0;
  const long long key = strtoll(p, &end, 10);
  if (end == p || errno || key != at) return 1;
  double v[3];
  for (double& value : v) {
    p = end;
    value = strtod(p, &end);
    // A value that is no finite number counts as missing: measured again.
    if (end == p || !std::isfinite(value) || std::fabs(value) > 1e30) return 1;
  }
  dx = (float)v[0];
  dy = (float)v[1];
  dangle = (float)v[2];
  return 0;
}

int UnshakeMain::put_cache_line(const char* line) { return cache.put_cache_line(line); }

int UnshakeMain::save_tracking_cache(int64_t at) {
  if (!config.tracking) return 0;
  char line[64];
  const int length = snprintf(line, sizeof line, "%jd %f %f %f\n", (intmax_t)at, dx, dy, dangle);
  if (length < 0 || length >= (int)sizeof line) return 1;
  return put_cache_line(line);
}

void UnshakeMain::update_cache_file() {
  cache.reset_cache_file(config.tracking_file);
  tracking_configured = config.tracking_file;
  snprintf(cache_path, sizeof cache_path, "%s/%s", TrackFile::directory_path().c_str(),
           cache.file_name(config.tracking_file).c_str());
}

void UnshakeMain::update_tracking_cache() {
  // A removal asked for by the window: a running rewrite is finished first.
  if (removal_wanted.exchange(false)) {
    std::string path;
    {
      std::lock_guard<std::mutex> l(removal_lock);
      path = removal_path;
    }
    cache.remove_file(path.c_str());
    tracking_configured = path;
  }
  if (tracking_configured != config.tracking_file) {
    update_cache_file();
    return;
  }
  // While a rewrite of a new file runs there is nothing to read yet; it is
  // not finished for that.
  if ((config.tracking && !cache.reading() && !cache.writing()) ||
      (!config.tracking && (cache.reading() || cache.writing()))) {
    update_cache_file();
    return;
  }
  if (cache.writing() && cache.cache_dst_key > get_source_position()) update_cache_file();
}

void UnshakeMain::set_tracking_path() {
  std::string path = "/tmp/unshake";
  if (const char* source = get_source_path()) {
    const char* slash = strrchr(source, '/');
    const char* last = slash ? slash + 1 : source;
    path += "-";
    for (const char* c = last; *c; c++) {
      const bool keep = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
      path += keep ? *c : '_';
    }
  }
  snprintf(config.tracking_file, sizeof config.tracking_file, "%s", path.c_str());
}

void UnshakeMain::request_tracking_removal() {
  {
    std::lock_guard<std::mutex> l(removal_lock);
    removal_path = config.tracking_file;
  }
  removal_wanted = true;
}
