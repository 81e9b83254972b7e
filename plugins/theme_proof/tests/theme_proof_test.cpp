// The theme machinery end to end on the proof theme: the generator, the
// packer, the host's archive, registrations and painters, the plug-in file.
#include "hostwindows.h"
#include "image_io.h"
#include "testhost.h"
#include "themearchive.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A file that can't be opened gives an empty string, not an error. Binary mode and the stream
// iterators keep NUL bytes and line ends as they are.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Returns the command's exit code, or -1 if it could not be started or was ended by a signal.
// Standard error is merged into the text because the tests look for messages there.
int run(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buffer[4096];
  // The pipe is read to its end before pclose, so a long listing cannot leave the child blocked on
  // a full pipe or cut it off.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  const int status = pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A directory for one scope, made with a unique name and removed with its contents on destruction.
// Files written beside it, such as path plus .data, have to be unlinked by the test.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/theme_proof_test.XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { run("rm -rf '" + path + "'"); }
};

// Table lengths and offsets are little-endian. The cast to unsigned char comes first because a
// signed char of 0x80 would widen to 0xffffff80 and spoil the higher bytes.
uint32_t le32(const std::string& s, size_t at) {
  return (uint32_t)(unsigned char)s[at] | (uint32_t)(unsigned char)s[at + 1] << 8 |
         (uint32_t)(unsigned char)s[at + 2] << 16 | (uint32_t)(unsigned char)s[at + 3] << 24;
}
// Record lengths, like the numbers in a PNG header, are big-endian: bytes 00 00 01 2c give 300.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t)(unsigned char)s[at + 3] | (uint32_t)(unsigned char)s[at + 2] << 8 |
         (uint32_t)(unsigned char)s[at + 1] << 16 | (uint32_t)(unsigned char)s[at] << 24;
}

// The archive read the plain way: (name, offset) in table order; the end of
// the table walk in *end.
std::vector<std::pair<std::string, uint32_t>> parse_table(const std::string& a, size_t* end) {
  std::vector<std::pair<std::string, uint32_t>> entries;
  // The first word is the length of the whole table, itself included, so entries start at 4 and
  // record offsets count from toc. An entry is a name, its NUL and a 4-byte offset: pane.png takes
  // 8 + 1 + 4 = 13 bytes.
  const uint32_t toc = le32(a, 0);
  size_t pos = 4;
  while (pos < toc) {
    const size_t nul = a.find('\0', pos);
    entries.push_back({a.substr(pos, nul - pos), le32(a, nul + 1)});
    pos = nul + 1 + 4;
  }
  *end = pos;
  return entries;
}

// -- the packer -------------------------------------------------------------------

TEST(ThemePack, PacksEveryFileBackInBytewiseOrder) {
  TempDir dir;
  // The explicit length 7 keeps the NUL inside pane.png's contents, which shows that a record is
  // bounded by its length word and not by a NUL.
  const std::map<std::string, std::string> files = {
      {"pane_dn.png", "second"},        {"pane.png", std::string("first\0x", 7)},
      {"patchbay_bg.png", "fourth!!"}, {"patch_up.png", "third"},
      {"a0_9.png", std::string(300, 'z')}};
  for (const auto& [name, bytes] : files) write_file(dir.path + "/" + name, bytes);
  const std::string archive = dir.path + ".data";
  ASSERT_EQ(run(std::string(NRV_THEMEPACK) + " " + dir.path + " " + archive), 0);
  const std::string a = read_file(archive);
  unlink(archive.c_str());
  size_t end = 0;
  const auto entries = parse_table(a, &end);
  const uint32_t toc = le32(a, 0);
  EXPECT_EQ(end, toc);  // entries from byte 4 end exactly at the table's length
  // The order is by byte value: '.' (0x2e) sorts before '_' (0x5f), so pane.png precedes
  // pane_dn.png, and '_' sorts before 'b' (0x62), so patch_up.png precedes patchbay_bg.png.
  const std::vector<std::string> order = {"a0_9.png", "pane.png", "pane_dn.png", "patch_up.png",
                                          "patchbay_bg.png"};
  ASSERT_EQ(entries.size(), order.size());
  uint32_t expected_offset = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    EXPECT_EQ(entries[i].first, order[i]);
    EXPECT_EQ(entries[i].second, expected_offset);
    const uint32_t length = be32(a, toc + entries[i].second);
    EXPECT_EQ(a.substr(toc + entries[i].second + 4, length), files.at(order[i]));
    // Records follow each other without gaps. The 300 bytes of a0_9.png put pane.png at offset
    // 304, and its 7 bytes put pane_dn.png at 304 + 4 + 7 = 315.
    expected_offset += 4 + length;
  }
  EXPECT_EQ(a.size(), toc + expected_offset);  // ends with the last record

  // The host's reading of it agrees.
  ThemeArchive host;
  std::string error;
  ASSERT_EQ(host.open((const unsigned char*)a.data(), a.size(), error), 0) << error;
  // find returns the address of the record's length word inside the caller's buffer, so the string
  // has to outlive the archive object.
  EXPECT_EQ(host.find("a0_9.png"), (const unsigned char*)a.data() + toc);  // offset 0
  EXPECT_EQ(host.find("pane.png"), (const unsigned char*)a.data() + toc + entries[1].second);
  EXPECT_EQ(host.find("patch_up.png"), (const unsigned char*)a.data() + toc + entries[3].second);
  EXPECT_EQ(host.find("pane"), nullptr);
}

TEST(ThemePack, RefusesBadNames) {
  for (const char* bad : {"Upper.png", "a-b.png", "picture.jpg", "notes.txt",
                          "abcdefghijklmnopqrstuvwxyz.png" /* 30: fine */ "x" /* 31 */}) {
    TempDir dir;
    // A valid neighbour is present in each round, so the refusal cannot be put down to an empty
    // directory.
    write_file(dir.path + "/ok.png", "x");
    write_file(dir.path + "/" + bad, "x");
    std::string out;
    EXPECT_NE(run(std::string(NRV_THEMEPACK) + " " + dir.path + " " + dir.path + "/out.data", &out), 0)
        << bad;
    EXPECT_NE(out.find(bad), std::string::npos) << out;
    // A refused run must also leave no output file behind.
    struct stat st;
    EXPECT_NE(stat((dir.path + "/out.data").c_str(), &st), 0) << bad;
  }
  TempDir dir;
  write_file(dir.path + "/abcdefghijklmnopqrstuvwxyz.png", "x");  // 30 characters
  EXPECT_EQ(run(std::string(NRV_THEMEPACK) + " " + dir.path + " " + dir.path + ".data"), 0);
  unlink((dir.path + ".data").c_str());
}

// -- the generator ------------------------------------------------------------------

struct TableRow {
  std::string name;
  int w, h, depth, colour_type;
};

// Reads the same table as the generator, to give the expected sizes and types independently of it.
// Comments, blank lines and lines with fewer than four fields are skipped, and fields after the
// fourth are ignored.
std::vector<TableRow> read_table() {
  std::vector<TableRow> rows;
  std::ifstream in(NRV_PROOF_TABLE);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    char name[64], type[16];
    int w, h;
    if (sscanf(line.c_str(), "%63s %dx%d %15s", name, &w, &h, type) != 4) continue;
    const std::string t = type;
    // Depth and colour type are in PNG terms, where type 2 is RGB and 6 is RGBA. So rgba16 gives
    // 16 and 6, and rgb8 gives 8 and 2.
    rows.push_back({name, w, h, t == "rgba16" ? 16 : 8, t == "rgb8" ? 2 : 6});
  }
  return rows;
}

TEST(ThemeGen, EveryPictureHasItsSizeAndTypeAndRunsRepeat) {
  TempDir one, two;
  ASSERT_EQ(run(std::string(NRV_THEMEGEN) + " " + NRV_PROOF_TABLE + " " + one.path), 0);
  ASSERT_EQ(run(std::string(NRV_THEMEGEN) + " " + NRV_PROOF_TABLE + " " + two.path), 0);
  const auto rows = read_table();
  ASSERT_GE(rows.size(), 12u);
  for (const auto& row : rows) {
    const std::string a = read_file(one.path + "/" + row.name);
    // The signature (8 bytes) and the IHDR chunk (4 + 4 + 13 + 4) fill the first 33 bytes, so the
    // fixed positions read below exist: width at 16, height at 20, depth at 24 and colour type at
    // 25.
    ASSERT_GT(a.size(), 33u) << row.name;
    EXPECT_EQ(a.substr(1, 3), "PNG");
    EXPECT_EQ(a.substr(12, 4), "IHDR");
    EXPECT_EQ((int)be32(a, 16), row.w) << row.name;
    EXPECT_EQ((int)be32(a, 20), row.h) << row.name;
    EXPECT_EQ((int)(unsigned char)a[24], row.depth) << row.name;
    EXPECT_EQ((int)(unsigned char)a[25], row.colour_type) << row.name;
    EXPECT_EQ(a, read_file(two.path + "/" + row.name)) << row.name;
  }
}

TEST(ThemeGen, RefusesAFaultyTable) {
  TempDir dir;
  // Each line has one fault: a zero width, an unknown type, an unknown pattern, a colour that is
  // no number, a path in the name, an unknown glyph.
  for (const char* line : {"a.png 0x4 rgba8 up 0x101010", "a.png 4x4 rgb4 up 0x101010",
                           "a.png 4x4 rgba8 wobbly 0x101010", "a.png 4x4 rgba8 up red",
                           "../a.png 4x4 rgba8 up 0x101010", "a.png 4x4 rgba8 glyph:x 0x101010"}) {
    write_file(dir.path + "/table.txt", std::string(line) + "\n");
    EXPECT_NE(run(std::string(NRV_THEMEGEN) + " " + dir.path + "/table.txt " + dir.path), 0) << line;
  }
}

// The figures and marks at 11 x 16: stroke 1, columns 1 to 9, rows 1
// (top), 8 (middle) and 14 (foot); dots in column 5.
TEST(ThemeGen, FiguresAndMarksLightTheirSegments) {
  TempDir dir;
  write_file(dir.path + "/table.txt",
             "dash.png 11x16 rgba8 glyph:dash 0xffff00\n"
             "space.png 11x16 rgba8 glyph:space 0xffff00\n"
             "colon.png 11x16 rgb8 glyph:colon 0xffff00,0x202020\n"
             "period.png 11x16 rgba8 glyph:period 0xffff00\n"
             "b.png 11x16 rgba8 glyph:b 0xffff00\n"
             "e.png 11x16 rgba8 glyph:e 0xffff00\n");
  ASSERT_EQ(run(std::string(NRV_THEMEGEN) + " " + dir.path + "/table.txt " + dir.path), 0);
  struct Lit {
    const char* file;
    std::vector<std::pair<int, int>> on, off;  // (x, y)
  };
  const Lit cases[] = {
      {"dash.png", {{1, 8}, {5, 8}, {9, 8}}, {{5, 1}, {5, 14}, {1, 4}, {9, 11}}},
      {"space.png", {}, {{5, 1}, {5, 8}, {5, 14}, {1, 4}, {9, 11}}},
      {"colon.png", {{5, 4}, {5, 11}}, {{5, 8}, {5, 1}, {5, 14}}},
      {"period.png", {{5, 14}}, {{5, 1}, {5, 8}, {4, 14}}},
      // b: no top, the rest of an eight but the right upper stroke
      {"b.png", {{1, 4}, {5, 8}, {9, 11}, {5, 14}}, {{5, 1}, {9, 4}}},
      // e: top, middle, foot and the left side
      {"e.png", {{5, 1}, {5, 8}, {5, 14}, {1, 4}, {1, 11}}, {{9, 4}, {9, 11}}},
  };
  for (const Lit& c : cases) {
    std::string error;
    auto frame = read_png(dir.path + "/" + c.file, error);
    ASSERT_TRUE(frame) << error;
    const int bpp = frame->get_color_model() == BC_RGB888 ? 3 : 4;
    auto yellow = [&](int x, int y) {
      const unsigned char* p = frame->get_row(y) + x * bpp;
      return p[0] == 255 && p[1] == 255 && p[2] == 0 && (bpp == 3 || p[3] == 255);
    };
    for (auto [x, y] : c.on) EXPECT_TRUE(yellow(x, y)) << c.file << " " << x << "," << y;
    for (auto [x, y] : c.off) EXPECT_FALSE(yellow(x, y)) << c.file << " " << x << "," << y;
  }
  // Without alpha the ground is the second colour.
  std::string error;
  auto colon = read_png(dir.path + "/colon.png", error);
  ASSERT_TRUE(colon) << error;
  EXPECT_EQ(colon->get_row(0)[0], 0x20);
}

// -- the host with the proof theme -----------------------------------------------------

struct ProofHost : testing::Test {
  TestHost host;
  Theme* theme = nullptr;
  // Loads the theme anew for each test. A failed ASSERT here keeps the test body from running, so
  // the bodies use theme without a check.
  void SetUp() override {
    std::string error;
    theme = host.load_theme("theme_proof", &error);
    ASSERT_NE(theme, nullptr) << error;
  }
  // A generated picture as the command-line host reads PNG files.
  std::unique_ptr<VFrame> generated(const std::string& name) {
    const std::string dir = std::string(NRV_PROOF_ARCHIVE);
    // The picture directory is named after the archive, with the last five characters, the length
    // of .data, cut off: a path ending in x.data leads to x_images/.
    const std::string images = dir.substr(0, dir.size() - 5) + "_images/" + name;
    std::string error;
    auto frame = read_png(images, error);
    // ASSERT cannot be used in a function that returns a value, so a failure is only recorded here
    // and the callers test the pointer.
    EXPECT_TRUE(frame) << error;
    return frame;
  }
};

TEST_F(ProofHost, RegistrationsComeBackInOrderWithTheirKinds) {
  // The order follows the calls in ProofTheme::initialize. The button pictures loaded there
  // without a title do not appear, and the two untitled sets are the sliders'.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"image", "about_bg"},
      {"image1", "thumb_glyph"},
      {"button", "ok"},
      {"button", "generic_button"},
      {"button4", "listbox_button"},
      {"toggle", "edge_on"},
      {"toggle", "edge_off"},
      {"image_set_images", "bump_edge"},
      {"image_set", ""},
      {"image_set", ""},
      {"image_set", "glyphs"},
      {"image_set", "xpane"}};
  const auto& regs = theme->get_registrations();
  ASSERT_EQ(regs.size(), expected.size());
  // Images per registration: 3 for a button, 4 for button4, 5 for a toggle or the bump set and 6
  // for a slider set.
  const int counts[] = {1, 1, 3, 3, 4, 5, 5, 5, 6, 6, 1, 1};
  for (size_t i = 0; i < regs.size(); i++) {
    EXPECT_EQ(regs[i].kind, expected[i].first) << i;
    EXPECT_EQ(regs[i].title, expected[i].second) << i;
    EXPECT_EQ(regs[i].count, counts[i]) << i;
    // The array has one slot past its count, and that slot holds null as an end mark.
    EXPECT_EQ(regs[i].images[regs[i].count], nullptr) << i;
  }
  EXPECT_EQ(theme->get_image_set("edge_on", 0), regs[5].images);
  EXPECT_EQ(theme->get_flushes(), 1);
  EXPECT_EQ(KT_WindowBase::get_resources()->ok_images, regs[2].images);
  EXPECT_EQ(host.get_theme(), theme);
  EXPECT_EQ(theme->main_window, host.theme_main_window());
}

// Corner pixels lie outside the centred face: they show the state image.
TEST_F(ProofHost, ToggleHoldsItsFiveImagesInArgumentOrder) {
  // edge_on is built from file names and edge_off from frames already loaded, so checking both
  // titles covers both forms of new_toggle.
  const char* states[] = {"button_up.png", "button_hi.png", "button_on.png", "button_dn.png",
                          "button_onhi.png"};
  for (const char* title : {"edge_on", "edge_off"}) {
    VFrame** set = theme->get_image_set(title, 0);
    ASSERT_NE(set, nullptr);
    for (int i = 0; i < 5; i++) {
      auto state = generated(states[i]);
      ASSERT_TRUE(state);
      ASSERT_EQ(set[i]->get_w(), state->get_w());
      // Here corner is a row number; the 4 bytes compared are the first RGBA pixel of row 0 or 1.
      for (int corner : {0, 1})
        EXPECT_EQ(memcmp(set[i]->get_row(corner), state->get_row(corner), 4), 0)
            << title << " " << i;
      for (int j = 0; j < 5; j++)  // the states differ, so the order shows
        if (j != i) {
          EXPECT_NE(memcmp(set[j]->get_row(0), state->get_row(0), 4), 0);
        }
    }
  }
  // The face is over the middle: edge_on's face colour 0xe0e0e0.
  VFrame* up = theme->get_image_set("edge_on", 0)[0];
  const unsigned char* mid = up->get_row(up->get_h() / 2 - 3) + (up->get_w() / 2) * 4;
  EXPECT_EQ(mid[0], 0xe0);
  EXPECT_EQ(mid[3], 0xff);
}

TEST_F(ProofHost, VerticalSlidersAreTurnedCopies) {
  KT_Resources* r = KT_WindowBase::get_resources();
  for (int i = 0; i < 6; i++) {
    VFrame* hs = r->hslider_images[i];
    VFrame* vs = r->vslider_images[i];
    // Turning the frames in place would spoil the horizontal set, so no vertical frame may be one
    // of the horizontal ones.
    for (int j = 0; j < 6; j++) EXPECT_NE(vs, r->hslider_images[j]);
    ASSERT_EQ(vs->get_w(), hs->get_h());
    ASSERT_EQ(vs->get_h(), hs->get_w());
    // Clockwise: pixel (x, y) of the horizontal one is at (h - 1 - y, x).
    for (int y = 0; y < hs->get_h(); y++)
      for (int x = 0; x < hs->get_w(); x++)
        ASSERT_EQ(memcmp(hs->get_row(y) + x * 4, vs->get_row(x) + (hs->get_h() - 1 - y) * 4, 4), 0);
  }
  // A frame turned four times is itself again; planar float too.
  VFrame f(3, 2, BC_RGB_FLOAT);
  // A pixel is three floats, and the first of them gets the number y * 3 + x, which makes the rows
  // 0 1 2 and 3 4 5.
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) ((float*)f.get_row(y))[x * 3] = (float)(y * 3 + x);
  VFrame copy(f);
  for (int k = 0; k < 4; k++) EXPECT_EQ(f.rotate90(), 0);
  EXPECT_TRUE(f.equals(&copy));
  // One more turn makes the frame 2 wide and 3 high. With h = 2, the 3 from (0, 1) lands at (2 - 1
  // - 1, 0), which is (0, 0).
  f.rotate90();
  EXPECT_EQ(((float*)f.get_row(0))[0], 3.0f);  // (0, 1) went to (0, 0)
  EXPECT_EQ(((float*)f.get_row(2))[1 * 3], 2.0f);  // (2, 0) went to (1, 2)
}

TEST_F(ProofHost, BumpSetIsMadeOfCopiesOfTwoToggles) {
  VFrame** on = theme->get_image_set("edge_on", 0);
  VFrame** off = theme->get_image_set("edge_off", 0);
  VFrame** bump = theme->get_image_set("bump_edge", 0);
  ASSERT_TRUE(on && off && bump);
  // Places 0, 1 and 3 come from edge_off and places 2 and 4 from edge_on, where place 2 takes
  // image 0 and not image 2.
  VFrame* expected[] = {off[0], off[1], on[0], off[3], on[4]};
  for (int i = 0; i < 5; i++) {
    EXPECT_TRUE(bump[i]->equals(expected[i])) << i;
    for (int j = 0; j < 5; j++) {
      EXPECT_NE(bump[i], on[j]);
      EXPECT_NE(bump[i], off[j]);
    }
  }
  EXPECT_FALSE(bump[0]->equals(bump[2]));
}

TEST_F(ProofHost, DecodedPicturesEqualTheGenerated) {
  struct Case {
    const char* title;
    const char* file;
    int model;
  };
  for (const Case& c : {Case{"about_bg", "about_bg.png", BC_RGB888},
                        Case{"thumb_glyph", "glyph_7.png", BC_RGBA8888},
                        Case{"xpane", "xpane_up.png", BC_RGBA16161616}}) {
    VFrame* frame = theme->get_image(c.title, 0);
    ASSERT_NE(frame, nullptr);
    auto reference = generated(c.file);
    ASSERT_TRUE(reference);
    EXPECT_EQ(frame->get_color_model(), c.model) << c.title;
    EXPECT_TRUE(frame->equals(reference.get())) << c.title;
  }
  EXPECT_TRUE(theme->about_bg_frame->equals(theme->get_image("about_bg", 0)));
  // The pixels are the same but the objects are separate: the theme decodes about_bg.png once for
  // its own field and once for the registration.
  EXPECT_NE(theme->about_bg_frame, theme->get_image("about_bg", 0));
}

TEST_F(ProofHost, UnknownNameIsReportedAndSafe) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(theme->get_image_data("no_such.png", 1), nullptr);
  VFramePng frame(theme->get_image_data("no_such.png", 1), 0.0);
  // A missing picture still gives a registered frame of one transparent pixel, so a lookup by
  // title finds a frame and not null.
  VFrame* registered = theme->new_image("missing", "no_such.png");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no_such.png"), std::string::npos) << err;
  for (VFrame* f : {(VFrame*)&frame, registered}) {
    EXPECT_EQ(f->get_w(), 1);
    EXPECT_EQ(f->get_h(), 1);
    EXPECT_EQ(f->get_row(0)[3], 0);  // transparent
  }
  EXPECT_EQ(theme->get_image("missing", 0), registered);
}

TEST(ThemeArchiveHost, DamagedArchivesHoldNothing) {
  // A sound archive of two records, then faults made in it.
  std::string good;
  auto le = [](uint32_t v) { return std::string{(char)(v & 255), (char)(v >> 8 & 255), (char)(v >> 16 & 255), (char)(v >> 24)}; };
  auto be = [](uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16 & 255), (char)(v >> 8 & 255), (char)(v & 255)}; };
  // The length word is followed by two entries, each with 6 name bytes, NUL included, and a 4-byte
  // offset, which makes 24. The second offset below is 7 because the first record takes 4 + 3
  // bytes.
  const uint32_t toc = 4 + 6 + 4 + 6 + 4;
  good = le(toc) + std::string("a.png\0", 6) + le(0) + std::string("b.png\0", 6) + le(7) + be(3) +
         "xyz" + be(2) + "pq";
  ThemeArchive archive;
  std::string error;
  ASSERT_EQ(archive.open((const unsigned char*)good.data(), good.size(), error), 0) << error;
  ASSERT_EQ(archive.entries().size(), 2u);
  struct Fault {
    const char* what;
    std::string bytes;
  };
  std::string unsorted = good;
  // Byte 4 starts the first name, so a.png becomes c.png and stands before b.png.
  unsorted[4] = 'c';
  std::string chain = good;
  // The low byte of the second offset, at position 20, goes from 7 to 8, one past the end of the
  // first record.
  chain[toc - 4] = 8;
  std::string unended = good;
  unended[toc - 5] = 'x';  // b.png's NUL
  // Each label is also a piece of the message that open must give. The last two faults leave the
  // file one byte short and one byte long.
  const Fault faults[] = {{"out of order", unsorted},
                          {"not where its record belongs", chain},
                          {"runs past", unended},
                          {"table length", le(2)},
                          {"table longer", le(1000) + "abc"},
                          {"past the end", good.substr(0, good.size() - 1)},
                          {"after the last record", good + "!"}};
  for (const Fault& f : faults) {
    EXPECT_EQ(archive.open((const unsigned char*)f.bytes.data(), f.bytes.size(), error), 1) << f.what;
    EXPECT_NE(error.find(f.what), std::string::npos) << error;
    // The same object held two entries from the sound archive, so a failed open must also drop
    // what was there before.
    EXPECT_TRUE(archive.entries().empty());
  }
  // Through the theme: one line names the fault, every image is missing.
  KT_Theme theme;
  testing::internal::CaptureStderr();
  theme.set_data((unsigned char*)unsorted.data());
  VFrame* frame = theme.new_image("a", "a.png");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("damaged"), std::string::npos) << err;
  EXPECT_EQ(frame->get_w(), 1);
  // A record that is no PNG decodes to a transparent pixel.
  KT_Theme sound;
  // This archive is sound as a container, but its b.png record holds just the two bytes pq, so the
  // fault shows only when the picture is decoded.
  sound.set_data((unsigned char*)good.data(), (long)good.size());
  testing::internal::CaptureStderr();
  VFrame* bad = sound.new_image("b", "b.png");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("b.png"), std::string::npos);
  EXPECT_EQ(bad->get_w(), 1);
  EXPECT_EQ(bad->get_row(0)[3], 0);
}

TEST_F(ProofHost, PaintersRecordTheirCalls) {
  MWindowGUI main(host.theme_main_window());
  // draw_mwindow_bg reads the main_ positions, so they are laid out for 800 x 600 first; the time
  // bar's recorded width of 800 depends on that.
  theme->get_mwindow_sizes(&main, 800, 600);
  theme->draw_mwindow_bg(&main);
  const auto& p = main.get_paintings();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].kind, KT_PaintOp::BOX);
  EXPECT_EQ(p[0].color, 0x405060);
  EXPECT_EQ(p[0].x, theme->main_canvas_x);
  EXPECT_EQ(p[0].y, theme->main_canvas_y);
  EXPECT_EQ(p[0].w, theme->main_canvas_w);
  EXPECT_EQ(p[0].h, theme->main_canvas_h);
  EXPECT_EQ(p[1].kind, KT_PaintOp::SEGMENT3H);
  EXPECT_EQ(p[1].w, 800);
  EXPECT_EQ(p[1].image, theme->get_image("about_bg", 0));
  CWindowGUI compositor(host.theme_main_window());
  theme->draw_cwindow_bg(&compositor);
  ASSERT_EQ(compositor.get_paintings().size(), 2u);
  EXPECT_EQ(compositor.get_paintings()[0].kind, KT_PaintOp::SEGMENT9);
  EXPECT_EQ(compositor.get_paintings()[1].kind, KT_PaintOp::SEGMENT3V);
  EXPECT_EQ(compositor.get_paintings()[1].h, compositor.get_h() - theme->meter_top_offset);
  // A width and height of -1 stand for the frame's own size, recorded as 64 x 48.
  main.draw_vframe(theme->about_bg_frame, 0, 0, -1, -1, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(main.get_paintings().back().w, 64);
  EXPECT_EQ(main.get_paintings().back().h, 48);
  // The host's viewer layout from its stand-ins.
  VWindowGUI viewer(host.theme_main_window());
  theme->get_vwindow_sizes(&viewer);
  EXPECT_EQ(theme->viewer_meter_x, 640 - 2 * MeterPanel::per_channel);
  EXPECT_EQ(theme->viewer_clock_x, PlayTransport::width + theme->transport_gap);
}

TEST_F(ProofHost, InitializeTwiceAndDeletionAreClean) {
  // Loading already ran initialize once, so this is the second run: 12 registrations become 24
  // because the list is added to, not replaced.
  theme->initialize();
  EXPECT_EQ(theme->get_flushes(), 2);
  EXPECT_EQ(theme->get_registrations().size(), 24u);
  host.close_theme();
  EXPECT_EQ(host.get_theme(), KT_Theme::get_default());
  EXPECT_EQ(host.theme(), nullptr);
}

TEST(ProofLoad, AnEffectFileIsNoTheme) {
  TestHost host;
  std::string error;
  EXPECT_EQ(host.load_theme("threshold", &error), nullptr);
  EXPECT_NE(error.find("no theme"), std::string::npos) << error;
  // The base class answers 1 to is_theme yet returns null from new_theme, so a plug-in that brings
  // a theme has to override new_theme.
  PluginTClient client(nullptr);
  EXPECT_EQ(client.is_transition(), 0);
  EXPECT_EQ(client.is_theme(), 1);
  EXPECT_EQ(client.new_theme(), nullptr);
}

// -- the plug-in file ---------------------------------------------------------------------

TEST(ProofFile, ExportsOnlyTheFactoryHidesTheArchiveAndKeepsTheStack) {
  const std::string f = read_file(NRV_PROOF_FILE);
  ASSERT_GT(f.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  memcpy(&eh, f.data(), sizeof eh);
  ASSERT_EQ(memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
  ASSERT_LE(eh.e_phoff + (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr), f.size());
  bool stack_note = false;
  for (int i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph;
    memcpy(&ph, f.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type == PT_GNU_STACK) {
      stack_note = true;
      EXPECT_EQ(ph.p_flags & PF_X, 0u) << "executable stack";
    }
  }
  // The header has to be present as well as non-executable, because without it the loader may
  // choose an executable stack.
  EXPECT_TRUE(stack_note);
  ASSERT_LE(eh.e_shoff + (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr), f.size());
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  memcpy(sections.data(), f.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  std::vector<std::string> exported, hidden_archive;
  for (const auto& s : sections) {
    if (s.sh_type != SHT_DYNSYM && s.sh_type != SHT_SYMTAB) continue;
    ASSERT_LT(s.sh_link, sections.size());
    // A symbol table's sh_link is the index of the section that holds its names, and st_name is an
    // offset into that section.
    const Elf64_Shdr& strings = sections[s.sh_link];
    for (uint64_t at = s.sh_offset; at + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      memcpy(&sym, f.data() + at, sizeof sym);
      ASSERT_LT(strings.sh_offset + sym.st_name, f.size());
      const std::string name = f.data() + strings.sh_offset + sym.st_name;
      if (s.sh_type == SHT_DYNSYM) {
        EXPECT_EQ(name.find("_binary_"), std::string::npos) << name;
        // Undefined entries are symbols the plug-in imports, so they do not count as exports.
        if (sym.st_shndx != SHN_UNDEF && !name.empty()) exported.push_back(name);
      } else if (name.rfind("_binary_theme_proof_data_", 0) == 0) {
        hidden_archive.push_back(name);
      }
    }
  }
  EXPECT_EQ(exported, std::vector<std::string>{"new_plugin"});
  // Unstripped files show the three archive symbols as local.
  if (!hidden_archive.empty()) {
    // A stripped file has no full symbol table and skips this check; otherwise the names are the
    // start, end and size symbols that the linker makes for a binary input.
    EXPECT_EQ(hidden_archive.size(), 3u);
  }
}

// -- the command-line host --------------------------------------------------------------

TEST(ProofCli, ListShowsTheThemeAndThemeDrawsIt) {
  std::string out;
  EXPECT_EQ(run(std::string(NRVHOST_PROGRAM) + " list", &out), 0) << out;
  bool listed = false;
  size_t at = 0;
  for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = out.substr(at, nl - at);
    // rfind with position 0 tests for a prefix, and the space after the name keeps out longer
    // names that begin with it.
    if (line.rfind("theme_proof ", 0) == 0) {
      listed = true;
      EXPECT_NE(line.find("Proof"), std::string::npos) << line;
      EXPECT_GE(line.size(), 5u);
      EXPECT_EQ(line.substr(line.size() - 5), "theme") << line;
    }
  }
  EXPECT_TRUE(listed) << out;

  TempDir dir;
  const std::string sheet = dir.path + "/sheet.png";
  EXPECT_EQ(run(std::string(NRVHOST_PROGRAM) + " theme theme_proof --png " + sheet, &out), 0) << out;
  EXPECT_NE(out.find("{\"kind\": \"toggle\", \"title\": \"edge_on\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"title\": \"bump_edge\""), std::string::npos) << out;
  std::string error;
  auto picture = read_png(sheet, error);
  ASSERT_TRUE(picture) << error;
  EXPECT_GT(picture->get_w(), 64);
  EXPECT_EQ(run(std::string(NRVHOST_PROGRAM) + " theme threshold", &out), 1) << out;
  EXPECT_NE(out.find("no theme"), std::string::npos) << out;
  // NRV_THEME gives every instance the theme; an effect there is refused.
  EXPECT_EQ(run("NRV_THEME=theme_proof " + std::string(NRVHOST_PROGRAM) + " list", &out), 0) << out;
  EXPECT_NE(run("NRV_THEME=threshold " + std::string(NRVHOST_PROGRAM) + " list", &out), 0) << out;
  // The message has to name NRV_THEME, so that the user sees which setting was refused.
  EXPECT_NE(out.find("NRV_THEME"), std::string::npos) << out;
}

}  // namespace
