// The files of the command-line host: PNG pictures in every layout libpng
// hands us, keyframe files, and the JSON strings of the parameter listing.
#include "cli_common.h"
#include "image_io.h"
#include "json.h"
#include "keyframe_file.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives a test a fresh directory of its own and removes it with everything inside when the test's
// scope ends, also when a failed ASSERT returns early. file() only joins names and creates
// nothing.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the six X characters, so the pattern has to be a writable
    // array, not a pointer to a literal.
    char pattern[] = "/tmp/nrvhost_files_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// Writes a PNG of any colour type and depth with libpng itself, rows given
// as the bytes libpng expects (16-bit samples big-endian).
void write_raw_png(const std::string& path, int w, int h, int color_type, int depth,
                   const std::vector<std::vector<unsigned char>>& rows,
                   const std::vector<png_color>& palette = {},
                   const std::vector<unsigned char>& trans = {}) {
  FILE* f = fopen(path.c_str(), "wb");
  // A fatal assertion returns from this function only, and needs it to return void. The calling
  // test carries on and then fails when it reads the file.
  ASSERT_TRUE(f);
  // The null callbacks select libpng's default error handling and no setjmp point is set, so a
  // libpng error aborts the whole test program. Callers must pass a size, colour type and depth
  // that libpng accepts together.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency have to be set before png_write_info, which writes the chunks that go
  // ahead of the image data.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), (int)palette.size());
  if (!trans.empty()) png_set_tRNS(png, info, trans.data(), (int)trans.size(), nullptr);
  png_write_info(png, info);
  // libpng takes a full scanline from the pointer and cannot see the vector's length, so a row
  // must not be shorter than the layout needs: two 16-bit RGB pixels take 2 * 3 * 2 = 12 bytes.
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // libpng does not close a FILE handed to png_init_io. Closing it here also flushes the last
  // bytes, so the caller can read the file at once.
  fclose(f);
}

// A file that cannot be opened gives an empty vector and no error.
std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// -- PNG -------------------------------------------------------------------------

class PngRoundTrip : public testing::TestWithParam<int> {};

TEST_P(PngRoundTrip, WritesAndReadsEveryComponentExactly) {
  TempDir dir;
  const int model = GetParam();
  VFrame frame(7, 5, model);
  const int bytes = frame.get_w() * KT_CModels::calculate_pixelsize(model);
  // The value depends on both row and byte, so swapped rows, pixels or components show up: byte 2
  // of row 1 is 37 + 22 + 3 = 62. Larger sums wrap, so 371 is stored as 115. Neighbouring bytes
  // differ by 11, so a 16-bit sample with its two bytes exchanged is noticed too.
  for (int y = 0; y < frame.get_h(); y++)
    for (int i = 0; i < bytes; i++) frame.get_row(y)[i] = (unsigned char)(y * 37 + i * 11 + 3);
  std::string error;
  ASSERT_EQ(write_png(dir.file("a.png"), &frame, error), 0) << error;
  auto back = read_png(dir.file("a.png"), error);
  ASSERT_TRUE(back) << error;
  // The reader has to come back with the very model that was written: 16 bits must not shrink to
  // 8, and alpha must not appear or vanish.
  EXPECT_EQ(back->get_color_model(), model);
  EXPECT_TRUE(back->equals(&frame));
}

// These four, 8 or 16 bits with or without alpha, are also the results that the png_model_for test
// below expects.
INSTANTIATE_TEST_SUITE_P(Models, PngRoundTrip,
                         testing::Values(BC_RGB888, BC_RGBA8888, BC_RGB161616, BC_RGBA16161616));

// Every layout libpng reads ends as RGB or RGBA of 8 or 16 bits per sample.
struct PngLayout {
  // Becomes the test's name through the lambda of the instantiation, so it may hold only letters,
  // digits and underscores and must not repeat.
  const char* what;
  int color_type, depth;
  std::vector<unsigned char> row;  // one row of two pixels as stored
  int model;                       // expected model
  // Looking at the second pixel also catches a wrong step from one pixel to the next. A 16-bit
  // component is given as one whole number, not as two bytes.
  std::vector<unsigned> pixel1;    // components of the second pixel
};

class PngLayouts : public testing::TestWithParam<PngLayout> {};

TEST_P(PngLayouts, ExpandToRgb) {
  const PngLayout& c = GetParam();
  TempDir dir;
  std::vector<png_color> palette;
  std::vector<unsigned char> trans;
  // Only the palette case gets the extra chunks; for the other types both vectors stay empty and
  // write_raw_png leaves the chunks out. Index 1 stands for colour 200, 100, 50 with alpha 128,
  // which is why that case expects four components.
  if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
    palette = {{10, 20, 30}, {200, 100, 50}};
    trans = {255, 128};
  }
  write_raw_png(dir.file("in.png"), 2, 1, c.color_type, c.depth, {c.row}, palette, trans);
  std::string error;
  auto frame = read_png(dir.file("in.png"), error);
  ASSERT_TRUE(frame) << error;
  // This check must be fatal: the loop below chooses the sample width from the expected model and
  // would misread a frame that has another one.
  ASSERT_EQ(frame->get_color_model(), c.model) << KT_CModels::name(frame->get_color_model());
  const int n = KT_CModels::components(c.model);
  for (int i = 0; i < n; i++) {
    // Pixel 1 starts after the n components of pixel 0, hence n + i. The file stores a 16-bit
    // sample high byte first, while the frame is read here as uint16_t in the machine's own order,
    // so the bytes 0x12, 0x34 must have become the value 0x1234.
    unsigned v = KT_CModels::calculate_max(c.model) == 0xffff
                     ? ((const uint16_t*)frame->get_row(0))[n + i]
                     : frame->get_row(0)[n + i];
    EXPECT_EQ(v, c.pixel1[i]) << "component " << i;
  }
}

// In grey1 the byte 0x40 is 01000000 in binary. Pixels are packed from the highest bit down, so
// the first pixel is 0 and the second is 1, the brightest 1-bit grey, which must be scaled to 255
// and not stay 1. Grey values are repeated in all three colour components.
INSTANTIATE_TEST_SUITE_P(
    Files, PngLayouts,
    testing::Values(
        PngLayout{"grey8", PNG_COLOR_TYPE_GRAY, 8, {0, 77}, BC_RGB888, {77, 77, 77}},
        PngLayout{"grey1", PNG_COLOR_TYPE_GRAY, 1, {0x40}, BC_RGB888, {255, 255, 255}},
        PngLayout{"grey16", PNG_COLOR_TYPE_GRAY, 16, {0, 0, 0x12, 0x34}, BC_RGB161616,
                  {0x1234, 0x1234, 0x1234}},
        PngLayout{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0, 0, 90, 40}, BC_RGBA8888,
                  {90, 90, 90, 40}},
        PngLayout{"palette_trns", PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, BC_RGBA8888, {200, 100, 50, 128}},
        PngLayout{"rgb16", PNG_COLOR_TYPE_RGB, 16, {0, 0, 0, 0, 0, 0, 0x12, 0x34, 0xab, 0xcd, 0x00, 0x01},
                  BC_RGB161616, {0x1234, 0xabcd, 0x0001}},
        PngLayout{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, {0, 0, 0, 0, 1, 2, 3, 4}, BC_RGBA8888,
                  {1, 2, 3, 4}}),
    [](const testing::TestParamInfo<PngLayout>& info) { return std::string(info.param.what); });

TEST(Png, BadFilesGiveAnErrorNotAFrame) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(read_png(dir.file("missing.png"), error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

  // The unnamed stream is destroyed at the end of the statement, so the file is flushed and closed
  // before read_png opens it. The other one-line writes in these tests rely on the same rule.
  std::ofstream(dir.file("text.png")) << "not a picture";
  EXPECT_FALSE(read_png(dir.file("text.png"), error));
  EXPECT_NE(error.find("not a PNG"), std::string::npos) << error;

  // A good file cut short: libpng's error ends the read.
  VFrame frame(64, 64, BC_RGB888);
  ASSERT_EQ(write_png(dir.file("good.png"), &frame, error), 0) << error;
  auto bytes = file_bytes(dir.file("good.png"));
  bytes.resize(bytes.size() / 2);
  std::ofstream(dir.file("cut.png"), std::ios::binary).write((const char*)bytes.data(), bytes.size());
  // The string may still hold the message of an earlier failed read, which would let the last
  // check pass without a new message.
  error.clear();
  EXPECT_FALSE(read_png(dir.file("cut.png"), error));
  EXPECT_FALSE(error.empty());
}

TEST(Png, FailedWriteLeavesNothingBehind) {
  TempDir dir;
  VFrame frame(4, 4, BC_RGB888);
  std::string error;
  // TempDir makes only its own directory, so no/such does not exist and the file cannot be
  // created.
  EXPECT_NE(write_png(dir.file("no/such/dir.png"), &frame, error), 0);
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  // A model PNG cannot hold is refused before anything is written.
  VFrame yuv(4, 4, BC_YUV888);
  EXPECT_NE(write_png(dir.file("yuv.png"), &yuv, error), 0);
  // Covers both refusals above: neither a picture nor a temporary file may remain.
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// A PNG made by hand: the header claims w x h, the data is one short
// compressed stream.
std::vector<unsigned char> png_claiming(uint32_t w, uint32_t h) {
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Appends one chunk: length, four-character type, data and checksum, with both numbers high byte
  // first. The length counts the data alone, while the checksum covers type and data, so those two
  // are joined in body first. The 13 bytes of the header chunk give the length bytes 0, 0, 0, 13.
  auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
    const uint32_t n = (uint32_t)data.size();
    for (int i = 3; i >= 0; i--) out.push_back((unsigned char)(n >> (8 * i)));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = (uint32_t)crc32(0, body.data(), (uInt)body.size());
    for (int i = 3; i >= 0; i--) out.push_back((unsigned char)(crc >> (8 * i)));
  };
  std::vector<unsigned char> ihdr;
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; i--) ihdr.push_back((unsigned char)(v >> (8 * i)));
  // After depth and colour type come the compression method, the filter method and the interlace
  // method, all zero; the last zero means no interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk("IHDR", ihdr);
  // The rows of a small picture in full, else the first 64 bytes.
  const unsigned char zero_rows[64] = {0};
  // A row takes three bytes a pixel and one filter byte. A 4x4 picture needs 4 * 13 = 52 bytes and
  // is stored whole; a 3000x2000 one would need 2000 * 9001 = 18002000 and gets only 64. Zero
  // bytes are valid rows: filter type none, black pixels.
  const uLong rows = (uLong)std::min<uint64_t>(sizeof(zero_rows), (uint64_t)h * (3ull * w + 1));
  std::vector<unsigned char> idat(compressBound(rows));
  uLongf size = idat.size();
  compress(idat.data(), &size, zero_rows, rows);
  // compress takes the buffer's capacity in size and puts the real length there. Without the cut,
  // the chunk would carry unused bytes after the stream.
  idat.resize(size);
  chunk("IDAT", idat);
  chunk("IEND", {});
  return out;
}

// A header is believed only as far as the file can hold it and within the
// pixel budget: nothing is allocated for a picture the file cannot fill.
TEST(Png, HeadersPastTheBudgetOrTheFileAreRefused) {
  TempDir dir;
  // The sizes sit on both sides of each limit. 16384 x 8192 is exactly 134217728 pixels, so it
  // must pass the budget and fail on the file's length; one more row fails on the budget.
  // 3000x2000 has only 6 million pixels and is still refused, because the file is too short.
  struct Case {
    uint32_t w, h;
    const char* message;
  } cases[] = {
      {32768, 32768, "the picture is 32768x32768, more than the 134217728 pixels"},
      {16384, 8193, "more than the 134217728 pixels"},
      {16384, 8192, "too short to hold a 16384x8192 picture"},
      {3000, 2000, "too short to hold a 3000x2000 picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto bytes = png_claiming(c.w, c.h);
    // Signature, header chunk and the framing of the other two chunks take 8 + 25 + 12 + 12 = 57
    // bytes, which leaves at most 22 for the compressed rows. This confirms that the file is tiny
    // next to the picture it claims.
    EXPECT_LT(bytes.size(), 80u);
    std::ofstream(dir.file("claim.png"), std::ios::binary).write((const char*)bytes.data(), bytes.size());
    std::string error;
    EXPECT_FALSE(read_png(dir.file("claim.png"), error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // A small picture that the file holds is read.
  const auto bytes = png_claiming(4, 4);
  std::ofstream(dir.file("small.png"), std::ios::binary).write((const char*)bytes.data(), bytes.size());
  std::string error;
  auto frame = read_png(dir.file("small.png"), error);
  ASSERT_TRUE(frame) << error;
  EXPECT_EQ(frame->get_w(), 4);
}

// Only a regular file is replaced; a link or a FIFO under the name is left
// as it is.
TEST(Png, OnlyARegularFileIsReplaced) {
  TempDir dir;
  VFrame frame(4, 4, BC_RGB888);
  std::string error;
  ASSERT_EQ(write_png(dir.file("target.png"), &frame, error), 0) << error;
  ASSERT_EQ(write_png(dir.file("target.png"), &frame, error), 0) << error;  // a file is replaced
  // Kept to show later that nothing was written through the link, which points at this file.
  const auto target = file_bytes(dir.file("target.png"));
  fs::create_symlink(dir.file("target.png"), dir.file("link.png"));
  // A plain open of a FIFO for writing waits until a reader comes, and there is none here.
  // write_png has to recognise the file type without such an open, or the test would hang.
  ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  // The size differs from the first picture, so writing it through the link would change the bytes
  // of target.png.
  VFrame other(8, 8, BC_RGB888);
  for (const char* name : {"link.png", "fifo.png"}) {
    SCOPED_TRACE(name);
    error.clear();
    EXPECT_NE(write_png(dir.file(name), &other, error), 0);
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message. The words after "it is a" are left open because they differ between the link and
    // the FIFO.
    EXPECT_EQ(error.rfind("cannot write " + dir.file(name) + ": it is a", 0), 0u) << error;
  }
  EXPECT_TRUE(fs::is_symlink(dir.file("link.png")));
  EXPECT_TRUE(fs::is_fifo(dir.file("fifo.png")));
  EXPECT_EQ(file_bytes(dir.file("target.png")), target);
  // The three entries are target.png, link.png and fifo.png; a temporary file left by a refused
  // write would be a fourth.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3);
}

TEST(Png, ModelForWritingKeepsDepthAndAlpha) {
  // YUV models go to RGB of the same depth. Float models go to 16 bits, the deepest sample a PNG
  // can hold. Alpha is kept where the source has it.
  EXPECT_EQ(png_model_for(BC_RGB888), BC_RGB888);
  EXPECT_EQ(png_model_for(BC_YUVA8888), BC_RGBA8888);
  EXPECT_EQ(png_model_for(BC_YUV161616), BC_RGB161616);
  EXPECT_EQ(png_model_for(BC_RGB_FLOAT), BC_RGB161616);
  EXPECT_EQ(png_model_for(BC_RGBA_FLOAT), BC_RGBA16161616);
}

// -- keyframe files ----------------------------------------------------------

TEST(KeyframeFile, ReadsBlocksWithTheirText) {
  // Mixes the forms the parser has to accept: a declaration and a comment before the first block,
  // single and double quotes, an additional attribute, a space before the end of a closing tag and
  // a block that closes itself.
  const std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!-- two keyframes -->\n"
      "<KEYFRAME POSITION=\"0\">\n"
      "  <BRIGHTNESS BRIGHTNESS=\"0\" CONTRAST=\"0\" LUMA=\"1\"></BRIGHTNESS>\n"
      "</KEYFRAME>\n"
      "<KEYFRAME POSITION='100' DEFAULT=\"0\"><BRIGHTNESS BRIGHTNESS=\"50\"></BRIGHTNESS></KEYFRAME >\n"
      "<KEYFRAME POSITION=\"200\"/>\n";
  std::vector<KeyframeEntry> keyframes;
  std::string error;
  ASSERT_EQ(parse_keyframes(text, keyframes, error), 0) << error;
  ASSERT_EQ(keyframes.size(), 3u);
  EXPECT_EQ(keyframes[0].position, 0);
  // The line break and spaces around the inner text are gone, while the text itself is unchanged.
  EXPECT_EQ(keyframes[0].text, "<BRIGHTNESS BRIGHTNESS=\"0\" CONTRAST=\"0\" LUMA=\"1\"></BRIGHTNESS>");
  EXPECT_EQ(keyframes[0].line, 3);
  EXPECT_EQ(keyframes[1].position, 100);
  EXPECT_EQ(keyframes[1].text, "<BRIGHTNESS BRIGHTNESS=\"50\"></BRIGHTNESS>");
  EXPECT_EQ(keyframes[2].position, 200);
  // A block without content is valid and gives an empty text.
  EXPECT_EQ(keyframes[2].text, "");
}

struct BadKeyframes {
  const char* what;
  const char* text;
  const char* message;
};

class KeyframeFileErrors : public testing::TestWithParam<BadKeyframes> {};

TEST_P(KeyframeFileErrors, AreReportedWithTheLine) {
  std::vector<KeyframeEntry> keyframes;
  std::string error;
  EXPECT_NE(parse_keyframes(GetParam().text, keyframes, error), 0);
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  // Nothing is handed out after an error, even where good blocks came first, as in same_position
  // and text_outside.
  EXPECT_TRUE(keyframes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeyframeFileErrors,
    testing::Values(
        BadKeyframes{"empty", "  \n", "line 2: no <KEYFRAME"},
        BadKeyframes{"no_position", "<KEYFRAME>x</KEYFRAME>", "line 1: <KEYFRAME> without POSITION"},
        BadKeyframes{"position_not_number", "<KEYFRAME POSITION=\"1.5\"></KEYFRAME>",
                     "POSITION \"1.5\" is not a whole number"},
        BadKeyframes{"position_unquoted", "<KEYFRAME POSITION=5></KEYFRAME>", "not quoted"},
        BadKeyframes{"not_closed", "<KEYFRAME POSITION=\"0\">\n<BRIGHTNESS>", "line 1: <KEYFRAME> is not closed"},
        BadKeyframes{"nested", "<KEYFRAME POSITION=\"0\">\n<KEYFRAME POSITION=\"1\"></KEYFRAME>",
                     "is not closed"},
        BadKeyframes{"same_position",
                     "<KEYFRAME POSITION=\"4\"></KEYFRAME>\n<KEYFRAME POSITION=\"4\"></KEYFRAME>",
                     "line 2: a second keyframe at position 4 (the first is on line 1)"},
        BadKeyframes{"text_outside", "<KEYFRAME POSITION=\"0\"></KEYFRAME>\ngarbage",
                     "line 2: expected <KEYFRAME POSITION=\"N\">, found \"garbage\""},
        BadKeyframes{"other_tag", "<BRIGHTNESS BRIGHTNESS=\"3\"></BRIGHTNESS>", "expected <KEYFRAME"},
        BadKeyframes{"malformed_inner", "\n<KEYFRAME POSITION=\"7\"><BRIGHTNESS BRIGHTNESS=\"3></KEYFRAME>",
                     "line 2: the keyframe at position 7 is not well-formed XML"},
        BadKeyframes{"unterminated_comment", "<!-- <KEYFRAME POSITION=\"0\"></KEYFRAME>",
                     "unterminated comment"}),
    [](const testing::TestParamInfo<BadKeyframes>& info) { return std::string(info.param.what); });

// 50,000 blocks, each line numbered right (counted once through the file,
// not from the top for every block).
TEST(KeyframeFile, ManyBlocksKeepTheirLines) {
  const int n = 50000;
  std::string text = "<!-- many -->\n";
  // Positions run from 0 to 499990 without repeats, so the block added after the loop is the only
  // duplicate.
  for (int i = 0; i < n; i++)
    text += "<KEYFRAME POSITION=\"" + std::to_string(i * 10) + "\">\n<GAIN LEVEL=\"" +
            std::to_string(i % 40) + "\"></GAIN>\n</KEYFRAME>\n";
  text += "<KEYFRAME POSITION=\"0\"></KEYFRAME>\n";
  std::vector<KeyframeEntry> keyframes;
  std::string error;
  // The repeated position at the end names both lines.
  EXPECT_NE(parse_keyframes(text, keyframes, error), 0);
  EXPECT_EQ(error, "line " + std::to_string(2 + 3 * n) + ": a second keyframe at position 0 (the first is on line 2)");
  text.resize(text.size() - std::string("<KEYFRAME POSITION=\"0\"></KEYFRAME>\n").size());
  ASSERT_EQ(parse_keyframes(text, keyframes, error), 0) << error;
  ASSERT_EQ(keyframes.size(), (size_t)n);
  // Fatal checks stop at the first wrong block; otherwise one slip in the line count could report
  // a failure for all the blocks after it.
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(keyframes[i].line, 2 + 3 * i);
    ASSERT_EQ(keyframes[i].position, i * 10);
    ASSERT_EQ(keyframes[i].text, "<GAIN LEVEL=\"" + std::to_string(i % 40) + "\"></GAIN>");
  }
}

TEST(KeyframeFile, FileErrorsNameTheFile) {
  TempDir dir;
  std::vector<KeyframeEntry> keyframes;
  std::string error;
  EXPECT_NE(read_keyframe_file(dir.file("missing.xml"), keyframes, error), 0);
  EXPECT_NE(error.find("cannot open " + dir.file("missing.xml")), std::string::npos) << error;
  std::ofstream(dir.file("bad.xml")) << "<KEYFRAME>";
  EXPECT_NE(read_keyframe_file(dir.file("bad.xml"), keyframes, error), 0);
  // The parser's own message, with its line number, has to follow the file's name.
  EXPECT_EQ(error.rfind(dir.file("bad.xml") + ": line 1: ", 0), 0u) << error;
}

// -- JSON --------------------------------------------------------------------

TEST(Json, StringsAreEscapedAndValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad \xff byte", "\"bad \\ufffd byte\""},
      {"cut \xe2\x82", "\"cut \\ufffd\\ufffd\""},
      {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json_string(in), out);
  EXPECT_EQ(json_string_list({"a", "b\""}), "[\"a\", \"b\\\"\"]");
  EXPECT_EQ(json_string_list({}), "[]");
}

// The number is written in a short form, 0.1 and not a long run of digits. JSON has no way to
// write infinity, so null takes its place.
TEST(Json, NumbersReadBackAndInfinityIsNull) {
  EXPECT_EQ(json_number(-100), "-100");
  EXPECT_EQ(json_number(0.1), "0.1");
  EXPECT_EQ(json_number(1e300), "1e+300");
  EXPECT_EQ(json_number(1.0 / 0.0), "null");
}

}  // namespace

TEST(CameraOption, PointsAreReadAndBadTextIsRefused) {
  const char* argv[] = {"nrvhost", "render", "camerablur", "--camera", "0:0,0,1",
                        "--camera=12:-4.5,2,1.25"};
  // Parsing starts at index 2, after the program and the command. Both spellings, the value as the
  // next argument and the value after an equals sign, must end up in cameras in the order given.
  nrvcli::Args args =
      nrvcli::parse_args("render", 6, (char**)argv, 2, {"--camera", "--in", "--out", "--set"});
  ASSERT_EQ(args.cameras.size(), 2u);
  int64 position;
  float x, y, z;
  nrvcli::parse_camera_point(args.cameras[1], position, x, y, z);
  EXPECT_EQ(position, 12);
  EXPECT_FLOAT_EQ(x, -4.5f);
  EXPECT_FLOAT_EQ(y, 2);
  EXPECT_FLOAT_EQ(z, 1.25f);
  // Covers text that is no number, too few and too many values, a negative and a missing position,
  // an empty value and a missing colon. nan and inf are refused although number parsers commonly
  // accept them, and 1e40 is refused because a float ends near 3.4e38.
  for (const char* bad : {"0:x", "1:1,2", "1:1,2,3,4", "-1:0,0,1", ":0,0,1", "3:nan,0,1",
                          "3:inf,0,1", "3:1e40,0,1", "3:1,,1", "12"})
    EXPECT_THROW(nrvcli::parse_camera_point(bad, position, x, y, z), nrvcli::UsageError) << bad;
}
