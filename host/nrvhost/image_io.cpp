/*
 * Reads and writes PNG files through libpng, whose errors come back as a longjmp. For that reason
 * each direction has two layers. The outer functions, read_png and write_png, own the files,
 * libpng structs and messages; read_body and write_body make the libpng calls that can jump.
 * Results and buffers live in a state struct of the outer function, so they survive the jump and
 * are released in the normal way. A reader checks signature, claimed size and layout, in this
 * order, before it makes a frame.
 */
#include "image_io.h"

#include "output_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest width or height accepted from a file.
constexpr png_uint_32 max_side = 32768;

// Deflate packs at most 1032 bytes of data into one byte of a file: a file
// of n bytes never holds more than about 1032 n bytes of picture rows.  A
// header that claims more than that is refused before anything is allocated.
constexpr double max_inflation = 1040.0;

// A fixed array, so storing a message allocates nothing just before the jump; longer texts are cut
// to 255 characters.
struct PngError {
  char message[256] = {0};
};

// libpng requires that its error handler does not return. The jump lands at the setjmp in
// read_body or write_body, which then returns 1.
void on_png_error(png_structp png, png_const_charp text) {
  PngError* err = static_cast<PngError*>(png_get_error_ptr(png));
  snprintf(err->message, sizeof(err->message), "%s", text ? text : "libpng error");
  png_longjmp(png, 1);
}

// Given to libpng because its default handler prints warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

// What read_png and read_body share. It lives in the frame of read_png, so a picture half read
// when an error jumps is still freed by its unique_ptr.
struct ReadState {
  FILE* file = nullptr;
  // Stays -1 for a pipe or another input that is no regular file; the check against the file's
  // length is then skipped.
  long long file_size = -1;  // -1: not known
  // A header refused before the frame is made, and the size it claims.
  enum { READ = 0, TOO_MANY_PIXELS, TOO_SHORT } refused = READ;
  unsigned long claimed_w = 0, claimed_h = 0;
  std::unique_ptr<VFrame> frame;
  std::string error;
};

// The libpng calls of a read.  No object with a destructor lives in this
// frame, so the error jump back to setjmp skips nothing.
int read_body(png_structp png, png_infop info, ReadState* state) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, state->file);
  // read_png has already consumed the 8 signature bytes from the stream; without this call libpng
  // would look for them again.
  png_set_sig_bytes(png, 8);
  // Makes png_read_info itself fail, through on_png_error, when a side is longer than max_side.
  png_set_user_limits(png, max_side, max_side);
  png_read_info(png, info);
  {
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Bytes of the unpacked rows in the file's own layout, as no conversion is set yet; the 1 is
    // the filter byte in front of each PNG row.
    const double rows = (double)h * ((double)png_get_rowbytes(png, info) + 1);
    state->claimed_w = w, state->claimed_h = h;
    // The side limit alone is not enough: 32768 x 32768 is 2^30 pixels, eight times
    // png_max_pixels.
    if ((long long)w * h > png_max_pixels) {
      state->refused = ReadState::TOO_MANY_PIXELS;
      return 1;
    }
    // A 1000 x 1000 picture in 8-bit RGB unpacks to 1000 * 3001 = 3001000 bytes. A file of 2881
    // bytes allows 2881 * 1040 + 4096 = 3000336 and is refused; one of 2882 bytes allows 3001376
    // and goes on. The 4096 leaves room for tiny files.
    if (state->file_size >= 0 && rows > (double)state->file_size * max_inflation + 4096) {
      state->refused = ReadState::TOO_SHORT;
      return 1;
    }
  }

  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  // These requests bring every PNG color type to RGB or RGBA with 8 or 16 bits. They must come
  // before png_read_update_info, which applies them to info.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // PNG stores 16-bit samples with the high byte first.
  if (bit_depth == 16) png_set_swap(png);
#endif
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  // Channels and depth are asked for again because they now describe the converted rows: a 4-bit
  // palette picture with a transparency chunk reports 4 channels of 8 bits and becomes
  // BC_RGBA8888.
  const int channels = png_get_channels(png, info);
  const int depth = png_get_bit_depth(png, info);
  if ((channels != 3 && channels != 4) || (depth != 8 && depth != 16)) {
    state->error = "unsupported PNG layout";
    return 1;
  }
  const int model = depth == 16 ? (channels == 4 ? BC_RGBA16161616 : BC_RGB161616)
                                : (channels == 4 ? BC_RGBA8888 : BC_RGB888);
  const int w = (int)png_get_image_width(png, info);
  const int h = (int)png_get_image_height(png, info);
  // The frame goes straight into state, not into a local owner, because a jump out of
  // png_read_image would skip a local destructor.
  state->frame.reset(new VFrame(w, h, model));
  png_read_image(png, state->frame->get_rows());
  // Reads on to the closing chunk, so a file cut off after its last row is an error too.
  png_read_end(png, nullptr);
  return 0;
}

struct WriteState {
  FILE* file = nullptr;
  const VFrame* frame = nullptr;
  unsigned char* const* rows = nullptr;
};

// The counterpart of read_body, under the same rule: no local with a destructor. write_png has
// already limited the model to the four that depth and type can describe.
int write_body(png_structp png, png_infop info, WriteState* state) {
  if (setjmp(png_jmpbuf(png))) return 1;
  const int model = state->frame->get_color_model();
  const int depth = KT_CModels::calculate_max(model) == 0xffff ? 16 : 8;
  const int type = KT_CModels::has_alpha(model) ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  png_init_io(png, state->file);
  png_set_IHDR(png, info, state->frame->get_w(), state->frame->get_h(), depth, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (depth == 16) png_set_swap(png);
#endif
  png_write_image(png, const_cast<png_bytepp>(state->rows));
  png_write_end(png, nullptr);
  return 0;
}

std::string errno_text() { return strerror(errno); }

}  // namespace

std::unique_ptr<VFrame> read_png(const std::string& path, std::string& error) {
  struct stat st;
  // On Linux fopen can open a directory for reading and only the read fails, which would give a
  // misleading message. A failed stat is left for fopen to report.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "cannot read " + path + ": it is a directory";
    return nullptr;
  }
  ReadState state;
  state.file = fopen(path.c_str(), "rb");
  if (!state.file) {
    error = "cannot open " + path + ": " + errno_text();
    return nullptr;
  }
  struct stat file_st;
  if (fstat(fileno(state.file), &file_st) == 0 && S_ISREG(file_st.st_mode))
    state.file_size = (long long)file_st.st_size;
  unsigned char signature[8];
  // Fails for files shorter than 8 bytes as well. On success the stream stands just behind the
  // signature, as read_body expects.
  if (fread(signature, 1, 8, state.file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    fclose(state.file);
    error = path + " is not a PNG file";
    return nullptr;
  }
  PngError err;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Stays 1 when libpng could not create one of its structs, so that case ends in the general
  // message below.
  int failed = 1;
  if (info) failed = read_body(png, info, &state);
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  fclose(state.file);
  // A refusal is not a libpng error and leaves err empty. Its text is built here because read_body
  // may hold no strings.
  if (state.refused) {
    const std::string size = std::to_string(state.claimed_w) + "x" + std::to_string(state.claimed_h);
    state.error = state.refused == ReadState::TOO_MANY_PIXELS
                      ? "the picture is " + size + ", more than the " +
                            std::to_string(png_max_pixels) + " pixels that are read at most"
                      : "the file (" + std::to_string(state.file_size) +
                            " bytes) is too short to hold a " + size + " picture";
  }
  if (failed) {
    // The most specific reason wins: a text set by our own checks, then libpng's message, then a
    // general one.
    if (state.error.empty()) state.error = err.message[0] ? err.message : "cannot read PNG";
    error = "cannot read " + path + ": " + state.error;
    return nullptr;
  }
  // The frame is a member of state and not a local variable, so it has to be moved explicitly.
  return std::move(state.frame);
}

bool is_png_file(const std::string& path) {
  struct stat st;
  // Asking for a regular file before opening it matters for a named pipe, where fopen would wait
  // for a writer.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char signature[8];
  const bool png = fread(signature, 1, 8, f) == 8 && png_sig_cmp(signature, 0, 8) == 0;
  fclose(f);
  return png;
}

// Each result is one of the four models that write_png accepts. Float models count as deep
// whatever calculate_max says of them.
int png_model_for(int color_model) {
  const bool deep = KT_CModels::is_float(color_model) || KT_CModels::calculate_max(color_model) == 0xffff;
  const bool alpha = KT_CModels::has_alpha(color_model);
  if (deep) return alpha ? BC_RGBA16161616 : BC_RGB161616;
  return alpha ? BC_RGBA8888 : BC_RGB888;
}

int write_png(const std::string& path, const VFrame* frame, std::string& error) {
  const int model = frame->get_color_model();
  if (model != BC_RGB888 && model != BC_RGBA8888 && model != BC_RGB161616 &&
      model != BC_RGBA16161616) {
    error = std::string("cannot write ") + KT_CModels::name(model) + " frames as PNG";
    return 1;
  }
  if (frame->get_w() <= 0 || frame->get_h() <= 0) {
    error = "cannot write an empty picture";
    return 1;
  }
  // Written under a name of our own beside the target and moved into place.
  OutputFile temp;
  if (temp.create(path, error)) return 1;
  WriteState state;
  state.file = fdopen(temp.fd(), "wb");
  if (!state.file) {
    error = "cannot write " + path + ": " + errno_text();
    return 1;
  }
  // From here on only fclose closes the descriptor; without the release it would have two owners.
  temp.release();  // the stream closes it
  state.frame = frame;
  state.rows = const_cast<VFrame*>(frame)->get_rows();

  PngError err;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  int failed = 1;
  if (info) failed = write_body(png, info, &state);
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  std::string reason = failed ? (err.message[0] ? err.message : "libpng error") : "";
  // stdio holds data back, so a full disk may show only at the flush or the close. Both are
  // checked, and an earlier libpng message is kept as the first cause.
  if (fflush(state.file) != 0 || ferror(state.file)) {
    if (!failed) reason = errno_text();
    failed = 1;
  }
  // fclose comes first in the condition because the stream must be closed even when writing has
  // already failed.
  if (fclose(state.file) != 0 && !failed) {
    reason = errno_text();
    failed = 1;
  }
  if (failed) {
    error = "cannot write " + path + ": " + reason;
    return 1;
  }
  // Comes after a successful close, so the file that takes the final name is complete.
  if (temp.commit(error)) return 1;
  return 0;
}
