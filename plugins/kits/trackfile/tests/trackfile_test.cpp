// The tracking file: rewriting in place of the old lines, lookups, the
// private directory and its refusals, and failures that lose nothing.
#include "trackfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <dirent.h>
#include <functional>
#include <unistd.h>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string line(long long frame, int dx, int dy, float angle) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%lld %d %d %f\n", frame, dx, dy, angle);
  return buffer;
}

// Each test gets a TMPDIR of its own; the private directory lies inside.
class TrackFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trackfile_test.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    base = pattern;
    setenv("TMPDIR", base.c_str(), 1);
    dir = TrackFile::directory_path();
  }
  void TearDown() override {
    std::string command = "rm -rf '" + base + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    unsetenv("TMPDIR");
  }
  void make_dir() { ASSERT_EQ(mkdir(dir.c_str(), 0700), 0); }
  std::string one_to_ten() {
    std::string text;
    for (int k = 1; k <= 10; k++) text += line(k, k * 10, -k, 0.5f);
    return text;
  }
  std::string base, dir;
};

}  // namespace

TEST_F(TrackFileTest, NamesAreTheLastComponentInThePrivateDirectory) {
  EXPECT_EQ(dir, base + "/nrv-" + std::to_string(geteuid()));
  TrackFile file;
  EXPECT_EQ(file.file_name("/tmp/motion-My_clip__2__mov"), "motion-My_clip__2__mov");
  EXPECT_EQ(file.file_name("/home/someone/../../etc/passwd"), "passwd");
  for (const char* text : {"", ".", "..", "/tmp/", "/tmp/.."}) EXPECT_EQ(file.file_name(text), "motion") << text;
  TrackFileOptions zt;
  zt.default_path = "/tmp/motion-zt";
  zt.empty_is_default = false;
  TrackFile other(zt);
  EXPECT_EQ(other.file_name(""), "");
  EXPECT_EQ(other.file_name(".."), "motion-zt");
}

TEST_F(TrackFileTest, RewritingReplacesOnlyTheFramesWritten) {
  make_dir();
  write_file(dir + "/motion", one_to_ten());
  TrackFile file;
  file.reset_cache_file("/tmp/motion");
  for (int k = 5; k <= 7; k++) {
    EXPECT_EQ(file.put_cache_line(line(k, 1000 + k, 2000 + k, 1.25f).c_str()), 0);
    EXPECT_TRUE(exists(dir + "/motion.bak"));  // the old contents while it runs
  }
  EXPECT_EQ(file.put_cache_line(line(7, 0, 0, 0).c_str()), 1);  // the same frame again
  file.reset_cache_file("/tmp/motion");
  std::string expected;
  for (int k = 1; k <= 10; k++)
    expected += k >= 5 && k <= 7 ? line(k, 1000 + k, 2000 + k, 1.25f) : line(k, k * 10, -k, 0.5f);
  EXPECT_EQ(read_file(dir + "/motion"), expected);
  EXPECT_FALSE(exists(dir + "/motion.bak"));
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrackFileTest, LookupsFindEveryFrameAndFrameZeroAtTheStart) {
  make_dir();
  std::string text;
  for (int k = 0; k < 200; k += 2) text += line(k, k, -k, k / 4.0f);
  write_file(dir + "/motion", text);
  TrackFile file;
  file.reset_cache_file("/tmp/motion");
  for (int k : {0, 198, 100, 2, 0, 57, 150, 151, 152, 199, 4, 6, 8}) {
    const int result = file.get_cache_line(k);
    if (k % 2) {
      EXPECT_EQ(result, 1) << k;
      continue;
    }
    ASSERT_EQ(result, 0) << k;
    int64_t frame;
    int dx, dy;
    float angle;
    ASSERT_EQ(file.line_values(&frame, &dx, &dy, &angle), 0);
    EXPECT_EQ(frame, k);
    EXPECT_EQ(dx, k);
    EXPECT_EQ(dy, -k);
    EXPECT_FLOAT_EQ(angle, k / 4.0f);
  }
}

// A line longer than the readers hold counts as missing and is copied whole;
// keys are decimal.
TEST_F(TrackFileTest, LongLinesAreMissingButKeptAndKeysAreDecimal) {
  make_dir();
  const std::string long_line = "4 1 2 3.000000 " + std::string(100, 'x') + "\n";
  write_file(dir + "/motion", line(1, 1, 1, 0) + long_line + "010 7 8 9.000000\n" + line(12, 5, 5, 0));
  TrackFile file;
  file.reset_cache_file("/tmp/motion");
  ASSERT_EQ(file.get_cache_line(4), 0);
  EXPECT_EQ(file.line_values(nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(file.get_cache_line(8), 1);
  ASSERT_EQ(file.get_cache_line(10), 0);
  int dx = 0;
  EXPECT_EQ(file.line_values(nullptr, &dx, nullptr, nullptr), 0);
  EXPECT_EQ(dx, 7);
  EXPECT_EQ(file.put_cache_line(line(11, 3, 3, 0).c_str()), 0);
  file.reset_cache_file("/tmp/motion");
  EXPECT_EQ(read_file(dir + "/motion"),
            line(1, 1, 1, 0) + long_line + "010 7 8 9.000000\n" + line(11, 3, 3, 0) + line(12, 5, 5, 0));
  // A line that does not fit is not written.
  EXPECT_EQ(file.put_cache_line(("13 1 1 " + std::string(80, '1') + "\n").c_str()), 1);
  // Values past int and angles that are no number are missing.
  write_file(dir + "/motion", "1 99999999999 0 0.000000\n2 0 0 nan\n");
  file.reset_cache_file("/tmp/motion");
  ASSERT_EQ(file.get_cache_line(1), 0);
  EXPECT_EQ(file.line_values(nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(file.get_cache_line(2), 0);
  EXPECT_EQ(file.line_values(nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(TrackFileTest, SettingAsideLeavesTheOldFileAndNoFile) {
  make_dir();
  write_file(dir + "/motion", one_to_ten());
  TrackFile file;
  EXPECT_EQ(file.set_aside("/tmp/motion", ".old"), 0);
  EXPECT_FALSE(exists(dir + "/motion"));
  EXPECT_EQ(read_file(dir + "/motion.old"), one_to_ten());
  EXPECT_EQ(file.set_aside("/tmp/motion", ".old"), 0);  // nothing to set aside
  // A move that fails keeps the file and says so.
  write_file(dir + "/motion", one_to_ten());
  ASSERT_EQ(system(("rm -f '" + dir + "/motion.old' && mkdir -p '" + dir + "/motion.old/x'").c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(file.set_aside("/tmp/motion", ".old"), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kept as it was"), std::string::npos);
  EXPECT_EQ(read_file(dir + "/motion"), one_to_ten());
}

// The directory is refused when it is a link, not a directory, open to
// others or another user's: nothing read, nothing written, one line said.
TEST_F(TrackFileTest, AnUnsafeDirectoryIsRefused) {
  const std::string elsewhere = base + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  write_file(elsewhere + "/motion", one_to_ten());
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::string d = dir;
  const Case cases[] = {
      {"symbolic link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), d.c_str()), 0); }},
      {"not a directory", [&] { write_file(d, one_to_ten()); }},
      {"open to other users", [&] {
         ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
         ASSERT_EQ(chmod(d.c_str(), 0755), 0);
         write_file(d + "/motion", one_to_ten());
       }},
      {"another user", [&] {
         ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
         write_file(d + "/motion", one_to_ten());
         if (geteuid() == 0) {
           ASSERT_EQ(chown(d.c_str(), 12345, -1), 0);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user" && geteuid() != 0) continue;  // needs root to hand over
    ASSERT_EQ(system(("rm -rf '" + d + "'").c_str()), 0);
    c.make();
    TrackFile file;
    file.reset_cache_file("/tmp/motion");
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.get_cache_line(3), 1);
    EXPECT_EQ(file.get_cache_line(4), 1);
    EXPECT_EQ(file.put_cache_line(line(3, 0, 0, 0).c_str()), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused"), std::string::npos) << said;
    EXPECT_EQ(said.find("refused"), said.rfind("refused")) << said;  // once
    EXPECT_EQ(read_file(elsewhere + "/motion"), one_to_ten());
    EXPECT_FALSE(exists(elsewhere + "/motion.bak"));
  }
}

TEST_F(TrackFileTest, APlantedLinkIsNotFollowed) {
  make_dir();
  const std::string target = base + "/target";
  write_file(target, one_to_ten());
  ASSERT_EQ(symlink(target.c_str(), (dir + "/motion").c_str()), 0);
  TrackFile file;
  file.reset_cache_file("/tmp/motion");
  testing::internal::CaptureStderr();
  EXPECT_EQ(file.get_cache_line(3), 1);
  EXPECT_EQ(file.put_cache_line(line(3, 9, 9, 0).c_str()), 0);
  file.reset_cache_file("/tmp/motion");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(target), one_to_ten());
  EXPECT_EQ(read_file(dir + "/motion"), line(3, 9, 9, 0));
  struct stat st;
  ASSERT_EQ(lstat((dir + "/motion").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(TrackFileTest, AFailedCreationLosesNoData) {
  make_dir();
  // A name that leaves no room for the temporary one.
  const std::string name(250, 'n');
  write_file(dir + "/" + name, one_to_ten());
  TrackFile file;
  file.reset_cache_file(("/tmp/" + name).c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(file.put_cache_line(line(5, 0, 0, 0).c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("err writing key 5"), std::string::npos);
  EXPECT_EQ(read_file(dir + "/" + name), one_to_ten());
  // A backup that cannot be replaced: the old file stays, no temporary left.
  write_file(dir + "/motion", one_to_ten());
  ASSERT_EQ(system(("mkdir -p '" + dir + "/motion.bak/x'").c_str()), 0);
  file.reset_cache_file("/tmp/motion");
  testing::internal::CaptureStderr();
  EXPECT_EQ(file.put_cache_line(line(5, 0, 0, 0).c_str()), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(dir + "/motion"), one_to_ten());
  ASSERT_EQ(file.get_cache_line(5), 0);  // still read
  int entries = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.' || std::string(e->d_name).size() > 2;
    closedir(d);
  }
  EXPECT_EQ(entries, 3);  // the long name, motion, motion.bak
}

// The other tracker's form: its own default, and an empty text is no file.
TEST_F(TrackFileTest, WithoutADefaultAnEmptyTextIsNoFile) {
  make_dir();
  TrackFileOptions zt;
  zt.default_path = "/tmp/motion-zt";
  zt.empty_is_default = false;
  TrackFile file(zt);
  EXPECT_EQ(file.put_cache_line(line(1, 2, 3, 0).c_str()), 0);  // the default file
  file.reset_cache_file("");
  EXPECT_EQ(read_file(dir + "/motion-zt"), line(1, 2, 3, 0));
  EXPECT_EQ(file.get_cache_line(1), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(file.put_cache_line(line(2, 0, 0, 0).c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("err writing key 2"), std::string::npos);
  // Saving starts from an empty file: the old one set aside as ".sav".
  EXPECT_EQ(file.set_aside("/tmp/motion-zt", ".sav"), 0);
  EXPECT_EQ(read_file(dir + "/motion-zt.sav"), line(1, 2, 3, 0));
  EXPECT_FALSE(exists(dir + "/motion-zt"));
}

// Files with a header line: a new file starts with it, lookups never take
// it for a frame (the header's own number is larger than every frame
// here), and a file whose header is refused is kept as NAME.old.
TEST_F(TrackFileTest, HeaderLinesAreWrittenSkippedAndChecked) {
  make_dir();
  TrackFileOptions options;
  options.default_path = "/tmp/shake";
  options.header = [] { return std::string("99999 /media/clip.mov"); };
  options.accept_header = [](const std::string& head) { return head == "99999 /media/clip.mov"; };
  {
    TrackFile file(options);
    file.reset_cache_file("/tmp/shake");
    for (int k = 0; k < 60; k += 3) ASSERT_EQ(file.put_cache_line(line(k, k, 1, 0).c_str()), 0);
    file.reset_cache_file("/tmp/shake");
  }
  const std::string text = read_file(dir + "/shake");
  EXPECT_EQ(text.substr(0, text.find('\n')), "99999 /media/clip.mov");
  {
    TrackFile file(options);
    file.reset_cache_file("/tmp/shake");
    for (int k : {0, 57, 30, 3, 0, 31, 99999, 54}) {
      const int result = file.get_cache_line(k);
      EXPECT_EQ(result, k % 3 || k > 57 ? 1 : 0) << k;
      if (result == 0) {
        EXPECT_EQ(file.cache_key, k);
      }
    }
  }
  options.accept_header = [](const std::string&) { return false; };
  TrackFile refusing(options);
  refusing.reset_cache_file("/tmp/shake");
  EXPECT_EQ(refusing.get_cache_line(3), 1);
  EXPECT_FALSE(exists(dir + "/shake"));
  EXPECT_EQ(read_file(dir + "/shake.old"), text);
}
