// The frame-keyed tracking file of the block trackers: one line per frame,
// "%jd %d %d %f\n" (frame, dx and dy in quarter pixels, angle in degrees),
// sorted by frame.  Lines are found by bisection over byte offsets and
// written by streaming the old file into a new one.
//
// Where the files live.  Only in the user's private directory
// ${TMPDIR:-/tmp}/nrv-<uid>, made 0700 when missing.  The directory is
// refused when it is a symbolic link, not a directory, not the user's or
// open to group or others: then nothing is read or written and one line on
// standard error says why.  The configured text (a tracker's
// TRACKING_FILE, "/tmp/motion" by default) stays as the user gave it; the
// file is its last path component in the private directory ("", "." and
// "..": the default name), with "NAME.bak" (the old contents while a
// rewrite runs) and "NAME.old" (set aside by clear) beside it.
//
// Files are opened with O_NOFOLLOW and only regular files are read.  A new
// file is made with O_EXCL under a temporary name of its own and then moved
// into place with renameat; the old file becomes "NAME.bak" only once the
// new one exists, so a failed creation leaves the old contents where they
// were.
//
// Lines: a line longer than 63 characters is held whole; it counts as
// missing for its frame (line_values gives 1) and is copied whole by a
// rewrite.  Keys are read as decimal.  A line is written only when it fits
// 63 characters and ends with a newline.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>

struct TrackFileOptions {
  // The configured text's default and the name used for "", "." and "..".
  const char* default_path = "/tmp/motion";
  // Whether an empty configured text means the default (motion) or no file
  // at all (motion-zt: nothing is read and every write fails).
  bool empty_is_default = true;
  // Files that begin with a header line (unset: none).  `header` gives the
  // line (without its newline) that a new file starts with; a file is read
  // only when `accept_header` takes its first line.  A file whose header is
  // refused (or that has none) is set aside as "NAME.old", replacing an
  // older one, with one line on standard error, and counts as missing.
  std::function<std::string()> header;
  std::function<bool(const std::string&)> accept_header;
};

class TrackFile {
 public:
  explicit TrackFile(TrackFileOptions options = TrackFileOptions());
  ~TrackFile();
  TrackFile(const TrackFile&) = delete;
  TrackFile& operator=(const TrackFile&) = delete;

  // The file name for a configured text: its last path component, the
  // default's for "", "." and ".." (empty when there is no file).
  std::string file_name(const char* configured) const;
  // The private directory's path (whether or not it is usable).
  static std::string directory_path();

  // The operations of the trackers, on the configured text last given to
  // reset_cache_file (the default before).
  // 0 when the reader is open or could be opened.
  int open_cache_file();
  // Closes the reader; cache_key -1; on_close runs.
  void close_cache_file();
  // The next line: 0 with cache_key its key; 1 at the end or without reader.
  int load_cache_line();
  // 0 when the line of key is now held; 1 when there is none; -1 when a
  // read inside the search failed.
  int get_cache_line(int64_t key);
  // Places the reader after the line of key.
  int locate_cache_line(int64_t key);
  // Writes a line: 0 written, 1 same key as the last written (nothing
  // written) or a line that does not fit, -1 when the new file cannot be made.
  int put_cache_line(const char* line);
  // Ends a running rewrite (the old lines after the last written are
  // copied, the backup removed) and takes configured as the file.
  void reset_cache_file(const char* configured);
  // Sets the file aside as NAME<suffix> (".old", ".sav"), replacing an older
  // one; 0 done or no file, 1 when it could not be moved (reported; the
  // file stays as it was).  Ends a running rewrite first.
  int set_aside(const char* configured, const char* suffix);

  // Removes the file (after ending a running rewrite, which removes the
  // backup) and takes configured as the file; 0 done or no file, 1 when it
  // could not be removed (reported).
  int remove_file(const char* configured);

  // The line held: its text (without the newline) and key.
  const std::string& cache_line() const { return line; }
  int64_t cache_key = -1;
  int64_t cache_dst_key = -1;
  // The values of the held line: 0 when it fits 63 characters and all four
  // parse.
  int line_values(int64_t* frame, int* dx, int* dy, float* angle) const;
  bool writing() const { return dst != nullptr; }
  bool reading() const { return src != nullptr; }
  // Called when the reader closes (the trackers forget their tracked-frame
  // offsets then).
  std::function<void()> on_close;

 private:
  int open_directory();
  int open_reader(const std::string& name);
  int read_line(std::string& out);
  int write_line(const std::string& text);
  void refuse(const std::string& why);

  TrackFileOptions options;
  std::string name;       // the file's name in the directory ("" none)
  std::string read_name;  // what the reader reads: name, or NAME.bak
  FILE* src = nullptr;
  FILE* dst = nullptr;
  std::string line;
  int dir_fd = -1;
  // Where the reader's data lines begin (after the header).
  off_t data_start = 0;
  std::string last_refusal;
};
