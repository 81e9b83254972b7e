/*
 * Reads and writes clips by name: a name with one %d or %0Nd is a numbered set of PNG files,
 * another name ending in .png is a still picture, and the rest goes to the video functions.
 * parse_pattern splits the name into a Pattern, whose file() builds names from numbers and whose
 * counterpart number_of() reads numbers back from directory entries. SequenceSource::open scans
 * the directory and takes size and model from the first picture, so it must succeed before info or
 * decode is used. SequenceWriter takes open, then write for each frame, then finish, which moves
 * the files to their final names; abort clears up what is left.
 */
#include "clip_io.h"

#include "image_io.h"
#include "video_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A sequence pattern: directory, the name's text before and after the
// number, and the number's least width ("%04d": 4, zero-padded).
struct Pattern {
  std::string dir, before, after;
  int width = 0;
  bool padded = false;

  // Only a padded pattern uses the width, and it is a least width: with %04d, 7 gives 0007 and
  // 12345 stays 12345. Without the leading zero in the pattern the width is ignored, so %4d gives
  // plain 7.
  std::string file(int64 number) const {
    std::string digits = std::to_string(number);
    if (padded && (int)digits.size() < width) digits.insert(0, (size_t)(width - (int)digits.size()), '0');
    return (dir.empty() ? "" : dir + "/") + before + digits + after;
  }
};

// Splits shot%04d.png into before "shot", padded, width 4 and after ".png". Only the last path
// component is searched, so a % in a directory name does no harm. When it returns false, p may
// already be partly filled.
bool parse_pattern(const std::string& path, Pattern& p) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  p.dir = slash == std::string::npos ? "" : (slash == 0 ? "/" : path.substr(0, slash));
  const size_t pc = name.find('%');
  if (pc == std::string::npos) return false;
  size_t i = pc + 1;
  if (i < name.size() && name[i] == '0') p.padded = true, i++;
  size_t digits_start = i;
  while (i < name.size() && isdigit((unsigned char)name[i])) i++;
  // After the optional digits just d is accepted, so %x, %% and a % at the end of the name make
  // the path no pattern.
  if (i >= name.size() || name[i] != 'd') return false;
  p.width = i > digits_start ? atoi(name.substr(digits_start, i - digits_start).c_str()) : 0;
  // 18 digits is also the limit in number_of: a number of that length still fits into int64.
  if (p.width > 18) return false;
  p.before = name.substr(0, pc);
  p.after = name.substr(i + 1);
  // A second % would make the name ambiguous; before cannot hold one, because it ends at the
  // first.
  if (p.after.find('%') != std::string::npos) return false;
  return true;
}

// The number a directory entry carries, or -1 when it is no file of the
// pattern.
int64 number_of(const Pattern& p, const std::string& entry) {
  // Leaves at least one character for the number and keeps before and after from matching the same
  // characters: with a1%d1b the entry a1b is turned away here.
  if (entry.size() <= p.before.size() + p.after.size()) return -1;
  if (entry.compare(0, p.before.size(), p.before) != 0) return -1;
  if (entry.compare(entry.size() - p.after.size(), p.after.size(), p.after) != 0) return -1;
  const std::string digits = entry.substr(p.before.size(), entry.size() - p.before.size() - p.after.size());
  if (digits.empty() || digits.size() > 18) return -1;
  for (char c : digits)
    if (!isdigit((unsigned char)c)) return -1;
  // Accepts just the spelling that file() would produce, so two entries cannot carry the same
  // number and an accepted number leads back to its file. With %04d, 0012 and 12345 pass, while 12
  // and 00012 do not.
  if (p.padded) {
    if ((int)digits.size() < p.width) return -1;
    if ((int)digits.size() > p.width && digits[0] == '0') return -1;
  } else if (digits.size() > 1 && digits[0] == '0') {
    // Without padding, 7 passes and 07 does not; a lone 0 is a valid number.
    return -1;
  }
  return strtoll(digits.c_str(), nullptr, 10);
}

// Plays a gapless run of numbered PNG files. Frame 0 is the file with the lowest number found,
// which need not be 0.
class SequenceSource : public FrameSource {
 public:
  int open(const std::string& path, std::string& error) {
    if (!parse_pattern(path, pattern)) {
      error = path + " is no sequence pattern (a name with one %d or %0Nd, as in shot%04d.png)";
      return 1;
    }
    const std::string dir = pattern.dir.empty() ? "." : pattern.dir;
    DIR* d = opendir(dir.c_str());
    if (!d) {
      error = "cannot read the directory " + dir + ": " + strerror(errno);
      return 1;
    }
    // readdir gives entries in no useful order; the set sorts them, which the gap check and the
    // choice of first rely on.
    std::set<int64> numbers;
    while (dirent* e = readdir(d)) {
      const int64 n = number_of(pattern, e->d_name);
      if (n >= 0) numbers.insert(n);
    }
    closedir(d);
    if (numbers.empty()) {
      error = "no files of the sequence " + path;
      return 1;
    }
    first = *numbers.begin();
    int64 expected = first;
    // Walks the numbers upward beside a counter. With files 3, 4 and 6 the counter stands at 5
    // when 6 comes, so file 5 is reported as missing. Passing this loop is what lets decode
    // compute a name as first + index.
    for (int64 n : numbers) {
      if (n != expected) {
        error = "the sequence " + path + " has a gap: " + pattern.file(expected) + " is missing";
        return 1;
      }
      expected++;
    }
    std::string why;
    // The first picture is decoded in full just to learn the size and color model that stand for
    // the whole sequence.
    auto picture = read_png(pattern.file(first), why);
    if (!picture) {
      error = why;
      return 1;
    }
    clip.w = picture->get_w();
    clip.h = picture->get_h();
    clip.color_model = picture->get_color_model();
    // Without gaps the number of files is also the length of the clip.
    clip.frames = (int64)numbers.size();
    clip.frame_rate = 0;
    clip.pixel_format = std::string("png ") + (is_deep() ? "16" : "8") + "-bit" +
                        (KT_CModels::has_alpha(clip.color_model) ? " rgba" : " rgb");
    return 0;
  }

  const ClipInfo& info() const override { return clip; }

  // index counts from 0 within the clip: if the files start at 3, index 2 reads file 5. The file
  // is opened anew on each call, and nothing is kept from one call to the next.
  int decode(int64 index, VFrame* out, std::string& error) override {
    const std::string file = pattern.file(first + index);
    auto picture = read_png(file, error);
    if (!picture) return 1;
    // Size is checked here and not in open, which reads the first picture only. A different size
    // is an error, while a different model is converted below.
    if (picture->get_w() != clip.w || picture->get_h() != clip.h) {
      error = file + " is " + std::to_string(picture->get_w()) + "x" + std::to_string(picture->get_h()) +
              ", the sequence " + std::to_string(clip.w) + "x" + std::to_string(clip.h);
      return 1;
    }
    // Pictures of another depth or with(out) alpha are converted to the
    // sequence's model.
    return out->transfer_from(picture.get());
  }

  bool decodes_ahead() const override { return true; }
  int64 first_number() const { return first; }

 private:
  bool is_deep() const { return KT_CModels::calculate_max(clip.color_model) == 0xffff; }
  Pattern pattern;
  ClipInfo clip;
  int64 first = 0;
};

// Declared ahead because SequenceWriter::finish calls it before its definition.
bool replaceable(const std::string& path, std::string& error);

// A sequence is written into a private directory beside the target and its
// files are moved into place once the whole render succeeded.
class SequenceWriter : public ClipWriter {
 public:
  // Covers a writer dropped before finish; after a successful finish, abort finds no files or
  // directory to remove.
  ~SequenceWriter() override { abort(); }

  int open(const std::string& path, int model, std::string& error) {
    if (!parse_pattern(path, pattern)) {
      error = path + " is no sequence pattern";
      return 1;
    }
    // Fixed once for the whole sequence, so its files share one depth and channel layout.
    png_model = png_model_for(model);
    std::string dir = pattern.dir.empty() ? "." : pattern.dir;
    // The directory lies beside the targets because rename cannot move a file to another file
    // system.
    std::string templ = dir + "/.nrvhost-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable buffer that ends in a zero byte.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
      error = "cannot write into " + dir + ": " + strerror(errno);
      return 1;
    }
    // Set only once the directory exists: an empty work tells abort that there is no directory to
    // remove.
    work = name.data();
    return 0;
  }

  int write(const VFrame* frame, std::string& error) override {
    const VFrame* src = frame;
    if (frame->get_color_model() != png_model) {
      // staging is kept between calls and belongs to the writer; abort deletes it.
      VFrame::get_temp(staging, frame->get_w(), frame->get_h(), png_model);
      staging->transfer_from(frame);
      src = staging;
    }
    // The count of frames written so far is the next number, so files are numbered from 0 in the
    // order of the calls. A failed write adds nothing to the list.
    const int64 number = (int64)written.size();
    const std::string inner = work + "/" + std::to_string(number) + ".png";
    if (write_png(inner, src, error)) return 1;
    written.push_back(inner);
    return 0;
  }

  int finish(std::string& error) override {
    // All targets are checked before the first rename, so one that may not be replaced stops the
    // move while every final name is still untouched.
    for (size_t i = 0; i < written.size(); i++)
      if (!replaceable(pattern.file((int64)i), error)) return 1;
    for (size_t i = 0; i < written.size(); i++) {
      const std::string target = pattern.file((int64)i);
      if (rename(written[i].c_str(), target.c_str()) != 0) {
        error = "cannot write " + target + ": " + strerror(errno);
        return 1;
      }
    }
    // The files have moved and the directory is empty now. Forgetting both leaves only staging for
    // the abort that the destructor runs.
    written.clear();
    rmdir(work.c_str());
    work.clear();
    return 0;
  }

  // Files go before the directory, as rmdir removes only an empty one. The members are reset, so a
  // second call does nothing.
  void abort() override {
    for (const auto& f : written) unlink(f.c_str());
    written.clear();
    if (!work.empty()) rmdir(work.c_str());
    work.clear();
    delete staging;
    staging = nullptr;
  }

  std::string description() const override {
    return std::string("PNG ") + (KT_CModels::calculate_max(png_model) == 0xffff ? "16" : "8") + "-bit";
  }

 private:
  Pattern pattern;
  int png_model = BC_RGB888;
  std::string work;
  std::vector<std::string> written;
  VFrame* staging = nullptr;
};

// Only a regular file is ever replaced by an output (a device, a
// directory or a pipe under the name stays as it is).
bool replaceable(const std::string& path, std::string& error) {
  struct stat st;
  // lstat looks at a link itself, not at what it points to, so a symbolic link is refused too.
  // When lstat fails, as for a name that does not exist yet, the answer is true.
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  error = "cannot write " + path + ": it exists and is not a regular file";
  return false;
}

// Case is ignored, so shot.PNG counts as well.
bool ends_with_png(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = (char)tolower((unsigned char)c);
  return ext == ".png";
}

}  // namespace

bool is_sequence_pattern(const std::string& path) {
  Pattern p;
  return parse_pattern(path, p);
}

// Decides by the name alone, without touching the disk: only a plain name ending in .png is no
// clip.
bool is_clip_path(const std::string& path) { return is_sequence_pattern(path) || !ends_with_png(path); }

std::unique_ptr<FrameSource> open_clip(const std::string& path, std::string& error) {
  // Patterns come first because shot%04d.png also ends in .png and would otherwise be opened as a
  // single picture.
  if (is_sequence_pattern(path)) {
    auto source = std::make_unique<SequenceSource>();
    if (source->open(path, error)) return nullptr;
    return source;
  }
  if (ends_with_png(path)) {
    auto picture = read_png(path, error);
    if (!picture) return nullptr;
    return std::make_unique<StillSource>(picture.get());
  }
  return open_video(path, error);
}

std::unique_ptr<ClipWriter> open_clip_writer(const std::string& path, int w, int h, int color_model,
                                             double rate, const std::string& codec,
                                             std::string& error) {
  // A single output file is checked before any frame is rendered. The targets of a sequence depend
  // on how many frames arrive, so finish checks those.
  if (!is_sequence_pattern(path) && !replaceable(path, error)) return nullptr;
  if (is_sequence_pattern(path)) {
    if (!codec.empty()) {
      error = "--codec is for video files; " + path + " is a picture sequence";
      return nullptr;
    }
    if (!ends_with_png(path)) {
      error = "a picture sequence is written as PNG (" + path + " does not end in .png)";
      return nullptr;
    }
    // w, h and rate are not used for a sequence: each frame brings its own size, and PNG files are
    // written without a rate.
    auto writer = std::make_unique<SequenceWriter>();
    if (writer->open(path, color_model, error)) return nullptr;
    return writer;
  }
  return open_video_writer(path, w, h, color_model, rate, codec, error);
}
