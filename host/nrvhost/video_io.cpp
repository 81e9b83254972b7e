/*
 * Reads and writes video clips through FFmpeg, exchanging frames with the host in its packed
 * colour models. The reader turns frame numbers into timestamps, seeks or decodes on, and converts
 * the picture it finds. The writer encodes into a temporary file that replaces the target only in
 * finish. Each side picks one of three routes when it opens and keeps it for the whole clip:
 * copying planes, reordering packed bytes, or swscale by way of packed RGB.
 */
#include "video_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Pixel formats that hold a host model's components unchanged, one plane
// per component: plane[c] is where component c of the packed model lives.
struct Direct {
  AVPixelFormat format;
  int model;
  int plane[4];
  bool full_range;  // YUV: only full-range files match the host's YUV
};

// FFmpeg's GBR planes are ordered green, blue, red, so red is in plane 2: hence {2, 0, 1}. The -1
// marks a component the model lacks; the copy loops stop at the model's component count. 16-bit
// samples are copied as native uint16_t, which fits these little-endian formats on a little-endian
// machine. YUVJ444P is full range by definition and needs no range check.
const Direct direct_formats[] = {
    {AV_PIX_FMT_GBRP, BC_RGB888, {2, 0, 1, -1}, false},
    {AV_PIX_FMT_GBRAP, BC_RGBA8888, {2, 0, 1, 3}, false},
    {AV_PIX_FMT_GBRP16LE, BC_RGB161616, {2, 0, 1, -1}, false},
    {AV_PIX_FMT_GBRAP16LE, BC_RGBA16161616, {2, 0, 1, 3}, false},
    {AV_PIX_FMT_YUV444P, BC_YUV888, {0, 1, 2, -1}, true},
    {AV_PIX_FMT_YUVJ444P, BC_YUV888, {0, 1, 2, -1}, false},
    {AV_PIX_FMT_YUVA444P, BC_YUVA8888, {0, 1, 2, 3}, true},
    {AV_PIX_FMT_YUV444P16LE, BC_YUV161616, {0, 1, 2, -1}, true},
    {AV_PIX_FMT_YUVA444P16LE, BC_YUVA16161616, {0, 1, 2, 3}, true},
};

// Null for limited or unspecified range in the YUV444P and YUVA444P formats: their samples are not
// the host's YUV, so they take the swscale route. The pointers refer to the static table, which
// lets convert compare entries by address.
const Direct* direct_for_format(AVPixelFormat format, AVColorRange range) {
  for (const auto& d : direct_formats)
    if (d.format == format && (!d.full_range || range == AVCOL_RANGE_JPEG)) return &d;
  return nullptr;
}

// The writer's lookup. YUVJ444P is passed over, so BC_YUV888 maps to YUV444P and the full range is
// stated in encoder->color_range instead.
const Direct* direct_for_model(int model) {
  for (const auto& d : direct_formats)
    if (d.model == model && d.format != AV_PIX_FMT_YUVJ444P) return &d;
  return nullptr;
}

// Packed 8-bit formats: component c of the host model at byte offset[c] of
// each pixel of `step` bytes (lossless encoders take 8-bit RGB this way).
struct Packed {
  AVPixelFormat format;
  int model;
  int offset[4];
  int step;
};

const Packed packed_formats[] = {
    {AV_PIX_FMT_BGR0, BC_RGB888, {2, 1, 0, -1}, 4},
    {AV_PIX_FMT_BGRA, BC_RGBA8888, {2, 1, 0, 3}, 4},
    {AV_PIX_FMT_RGB24, BC_RGB888, {0, 1, 2, -1}, 3},
    {AV_PIX_FMT_RGBA, BC_RGBA8888, {0, 1, 2, 3}, 4},
};

const Packed* packed_for_format(AVPixelFormat format) {
  for (const auto& p : packed_formats)
    if (p.format == format) return &p;
  return nullptr;
}

// Rows start at multiples of linesize, which may include padding. In BGR0 the bytes 10, 20, 30, 0
// become 30, 20, 10 through the offsets {2, 1, 0}.
void packed_to_packed_in(const AVFrame* in, const Packed& p, VFrame* out) {
  const int n = KT_CModels::components(p.model);
  for (int y = 0; y < out->get_h(); y++) {
    unsigned char* row = out->get_row(y);
    const uint8_t* src = in->data[0] + (long)y * in->linesize[0];
    for (int x = 0; x < out->get_w(); x++)
      for (int c = 0; c < n; c++) row[x * n + c] = src[x * p.step + p.offset[c]];
  }
}

void packed_to_packed_out(VFrame* in, const Packed& p, AVFrame* out) {
  const int n = KT_CModels::components(p.model);
  for (int y = 0; y < in->get_h(); y++) {
    const unsigned char* row = in->get_row(y);
    uint8_t* dst = out->data[0] + (long)y * out->linesize[0];
    for (int x = 0; x < in->get_w(); x++) {
      if (p.step > n) dst[x * p.step + 3] = 0;  // the unused byte of BGR0
      for (int c = 0; c < n; c++) dst[x * p.step + p.offset[c]] = row[x * n + c];
    }
  }
}

// Copies between the planes of an AVFrame and a packed host frame.
template <typename T>
void planes_to_packed(const AVFrame* in, const Direct& d, VFrame* out) {
  // T must match the model's depth. linesize counts bytes, so the row offset is added before the
  // cast to T.
  const int n = KT_CModels::components(d.model);
  for (int y = 0; y < out->get_h(); y++) {
    T* row = (T*)out->get_row(y);
    const T* src[4];
    for (int c = 0; c < n; c++) src[c] = (const T*)(in->data[d.plane[c]] + (long)y * in->linesize[d.plane[c]]);
    for (int x = 0; x < out->get_w(); x++)
      for (int c = 0; c < n; c++) row[x * n + c] = src[c][x];
  }
}

template <typename T>
void packed_to_planes(VFrame* in, const Direct& d, AVFrame* out) {
  const int n = KT_CModels::components(d.model);
  for (int y = 0; y < in->get_h(); y++) {
    const T* row = (const T*)in->get_row(y);
    T* dst[4];
    for (int c = 0; c < n; c++) dst[c] = (T*)(out->data[d.plane[c]] + (long)y * out->linesize[d.plane[c]]);
    for (int x = 0; x < in->get_w(); x++)
      for (int c = 0; c < n; c++) dst[c][x] = row[x * n + c];
  }
}

bool is_16(int model) { return KT_CModels::calculate_max(model) == 0xffff; }

// The packed RGB model and FFmpeg format that frames pass through when the
// file's format holds no host model as it is.
void packed_rgb_for(bool deep, bool alpha, int& model, AVPixelFormat& format) {
  if (deep) {
    model = alpha ? BC_RGBA16161616 : BC_RGB161616;
    format = alpha ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGB48LE;
  } else {
    model = alpha ? BC_RGBA8888 : BC_RGB888;
    format = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
  }
}

int sws_space(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    default: return SWS_CS_DEFAULT;
  }
}

// -- reading -----------------------------------------------------------------

class VideoSource : public FrameSource {
 public:
  ~VideoSource() override {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // Prepares all that decode relies on: the decoder, the clock values, clip and the conversion
  // route. On an error it returns at once and leaves what it has made to the destructor.
  int open(const std::string& path, std::string& error) {
    name = path;
    int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (r < 0) {
      error = path + " is no video file (" + av_error(r) + ")";
      return 1;
    }
    r = avformat_find_stream_info(format, nullptr);
    if (r < 0) {
      error = path + " is no video file (" + av_error(r) + ")";
      return 1;
    }
    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0) {
      error = path + " holds no video";
      return 1;
    }
    AVStream* st = format->streams[stream];
    if (!codec) {
      error = path + ": no decoder for its video (" + avcodec_get_name(st->codecpar->codec_id) + ")";
      return 1;
    }
    decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, st->codecpar) < 0) {
      error = path + ": cannot set up the decoder";
      return 1;
    }
    decoder->thread_count = 0;
    r = avcodec_open2(decoder, codec, nullptr);
    if (r < 0) {
      error = path + ": cannot open the decoder (" + av_error(r) + ")";
      return 1;
    }
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    time_base = av_q2d(st->time_base);
    // A stream may start at a non-zero timestamp; subtracting start_pts makes its first frame
    // index 0.
    start_pts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const AVRational guessed = av_guess_frame_rate(format, st, nullptr);
    rate = guessed.num > 0 && guessed.den > 0 ? av_q2d(guessed) : 0;
    // Both values are divisors in seek, so neither may be zero.
    if (rate <= 0 || time_base <= 0) {
      error = path + ": the video has no frame rate";
      return 1;
    }
    // nb_frames is 0 when the container does not state a count. It is then estimated from the
    // stream's duration, else the container's, which is in AV_TIME_BASE units: 10.01 s at 29.97
    // frames a second rounds to 300. An estimate can be too high, and decode then reports the end
    // of the file.
    int64 frames = st->nb_frames;
    if (frames <= 0) {
      double seconds = 0;
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        seconds = st->duration * time_base;
      else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        seconds = (double)format->duration / AV_TIME_BASE;
      frames = (int64)std::llround(seconds * rate);
    }
    const int w = st->codecpar->width, h = st->codecpar->height;
    if (w <= 0 || h <= 0 || w > 32768 || h > 32768) {
      error = path + ": the video has no usable picture size";
      return 1;
    }
    if (frames <= 0) {
      error = path + " holds no frames";
      return 1;
    }
    const AVPixelFormat pix = (AVPixelFormat)st->codecpar->format;
    clip.w = w;
    clip.h = h;
    clip.frame_rate = rate;
    clip.frames = frames;
    const char* pix_name = av_get_pix_fmt_name(pix);
    clip.pixel_format = pix_name ? pix_name : "unknown";
    // The route is fixed here from the stream's parameters because clip.color_model depends on it.
    // No format is in both tables, so at most one pointer is set; with neither, frames go through
    // swscale.
    direct = direct_for_format(pix, st->codecpar->color_range);
    packed = packed_for_format(pix);
    if (direct) {
      clip.color_model = direct->model;
    } else if (packed) {
      clip.color_model = packed->model;
    } else {
      const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
      const bool deep = desc && desc->comp[0].depth > 8;
      const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
      packed_rgb_for(deep, alpha, clip.color_model, packed_format);
    }
    return 0;
  }

  const ClipInfo& info() const override { return clip; }

  // out must have the size and colour model that info() reports, because the copies take their
  // layout from the route chosen in open.
  int decode(int64 index, VFrame* out, std::string& error) override {
    // In order, or a short step forward: decode on.  Otherwise seek to the
    // nearest key frame before the position and decode from there.
    if (next_index < 0 || index < next_index || index > next_index + 30) {
      if (seek(index, error)) return 1;
    }
    bool sought_start = false;
    for (;;) {
      const int r = next_frame(error);
      if (r < 0) return 1;
      if (r > 0) {
        error = "the file ends before this frame" + (read_error.empty() ? "" : " (" + read_error + ")");
        // A drained decoder takes no input until it is flushed; -1 makes the next call seek, which
        // flushes it.
        next_index = -1;
        return 1;
      }
      int64 got = frame_index();
      if (got < 0) got = next_index >= 0 ? next_index : 0;
      next_index = got + 1;
      if (got < index) {
        av_frame_unref(frame);
        continue;
      }
      // Example: a seek for 50 that yields 52 restarts from the top and counts up to 50. If 52
      // comes again after 49, sought_start is set and the frame is reported missing instead of
      // looping for ever.
      if (got > index) {
        av_frame_unref(frame);
        // A seek that landed past the frame: start again from the top once.
        if (just_sought && !sought_start) {
          sought_start = true;
          if (seek(-1, error)) return 1;
          continue;
        }
        error = "the frame is missing or damaged (the next frame found is " + std::to_string(got) + ")";
        next_index = -1;
        return 1;
      }
      just_sought = false;
      const int result = convert(out, error);
      av_frame_unref(frame);
      return result;
    }
  }

 private:
  // Rounding absorbs coarse timestamps: with a time base of 1/1000 at 30 frames a second, pts 33
  // gives 0.99 and so frame 1. -1 means no timestamp.
  int64 frame_index() const {
    const int64 pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return -1;
    return (int64)std::llround((double)(pts - start_pts) * time_base * rate);
  }

  // index -1: the very start of the file.
  int seek(int64 index, std::string& error) {
    int64 target = start_pts;
    if (index > 0) target = start_pts + (int64)std::llround((double)index / rate / time_base);
    int r = av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0 && index != -1) r = av_seek_frame(format, stream, start_pts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = avformat_seek_file(format, -1, INT64_MIN, 0, 0, 0);
    if (r < 0) {
      error = "cannot seek (" + av_error(r) + ")";
      return 1;
    }
    // Frames buffered from the old position must go, and the flush also ends draining, so
    // input_done is cleared with it.
    avcodec_flush_buffers(decoder);
    input_done = false;
    read_error.clear();
    next_index = -1;
    just_sought = true;
    return 0;
  }

  // 0: a frame in `frame`; 1: no more frames; -1: an error.
  int next_frame(std::string& error) {
    for (;;) {
      int r = avcodec_receive_frame(decoder, frame);
      if (r == 0) return 0;
      if (r == AVERROR_EOF) return 1;
      if (r != AVERROR(EAGAIN)) {
        error = "cannot decode (" + av_error(r) + ")";
        return -1;
      }
      if (input_done) return 1;
      r = av_read_frame(format, packet);
      if (r < 0) {
        // A read error ends the input like the end of the file; its text is kept for decode to add
        // to its message. The null packet starts draining, so that frames still held in the
        // decoder come out.
        if (r != AVERROR_EOF) read_error = av_error(r);
        avcodec_send_packet(decoder, nullptr);
        input_done = true;
        continue;
      }
      if (packet->stream_index != stream) {
        av_packet_unref(packet);
        continue;
      }
      r = avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
      if (r < 0 && r != AVERROR(EAGAIN)) {
        error = "cannot decode (" + av_error(r) + ")";
        return -1;
      }
    }
  }

  int convert(VFrame* out, std::string& error) {
    if (frame->width != clip.w || frame->height != clip.h) {
      error = "the picture size changes to " + std::to_string(frame->width) + "x" +
              std::to_string(frame->height);
      return 1;
    }
    // Looked up again for each frame, as the decoded format or range can differ from the stream's
    // parameters. A frame that no longer matches the direct or packed entry chosen in open ends in
    // the error below, since clip.color_model cannot change any more.
    const Direct* d = direct_for_format((AVPixelFormat)frame->format, frame->color_range);
    if (d && d == direct) {
      if (is_16(d->model))
        planes_to_packed<uint16_t>(frame, *d, out);
      else
        planes_to_packed<uint8_t>(frame, *d, out);
      return 0;
    }
    if (packed && packed == packed_for_format((AVPixelFormat)frame->format)) {
      packed_to_packed_in(frame, *packed, out);
      return 0;
    }
    if (!direct && !packed) {
      sws = sws_getCachedContext(sws, frame->width, frame->height, (AVPixelFormat)frame->format,
                                 clip.w, clip.h, packed_format,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                 nullptr, nullptr);
      if (sws) {
        const int* coef = sws_getCoefficients(sws_space(frame->colorspace));
        int* inv = nullptr;
        int* table = nullptr;
        int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness,
                                     &contrast, &saturation) >= 0) {
          // The source range decides the stretch to full-range RGB: in limited 8-bit video luma 16
          // becomes 0 and 235 becomes 255, while full-range video keeps its levels.
          const int full = frame->color_range == AVCOL_RANGE_JPEG ||
                           frame->format == AV_PIX_FMT_YUVJ420P || frame->format == AV_PIX_FMT_YUVJ422P;
          sws_setColorspaceDetails(sws, coef, full, coef, 1, brightness, contrast, saturation);
        }
        uint8_t* dst[4] = {out->get_data(), nullptr, nullptr, nullptr};
        int lines[4] = {(int)out->get_bytes_per_line(), 0, 0, 0};
        if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, lines) == clip.h)
          return 0;
      }
    }
    error = std::string("cannot convert the picture from ") +
            (av_get_pix_fmt_name((AVPixelFormat)frame->format) ?: "its format");
    return 1;
  }

  std::string name;
  ClipInfo clip;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  const Direct* direct = nullptr;
  const Packed* packed = nullptr;
  AVPixelFormat packed_format = AV_PIX_FMT_RGB24;
  double time_base = 0, rate = 0;
  int64 start_pts = 0;
  int64 next_index = -1;  // what the decoder gives next; -1 unknown
  bool input_done = false;
  bool just_sought = false;
  std::string read_error;
};

// -- writing -----------------------------------------------------------------

// The temporary file is written through its descriptor, so that the name is
// opened once, exclusively, by us.
int write_fd(void* opaque, uint8_t* buf, int size) {
  // write may take only part of the buffer or be interrupted by a signal, so it is repeated until
  // all is written. opaque is the address of VideoWriter::fd.
  const int fd = *(int*)opaque;
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buf + done, (size_t)(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += (int)n;
  }
  return size;
}

int64_t seek_fd(void* opaque, int64_t offset, int whence) {
  const int fd = *(int*)opaque;
  // AVSEEK_SIZE asks for the file's size and moves nothing. AVSEEK_FORCE is masked off below
  // because lseek does not know it.
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return fstat(fd, &st) == 0 ? (int64_t)st.st_size : AVERROR(errno);
  }
  const off_t r = lseek(fd, (off_t)offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : (int64_t)r;
}

std::string extension_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = (char)tolower((unsigned char)c);
  return ext;
}

class VideoWriter : public ClipWriter {
 public:
  ~VideoWriter() override { abort(); }

  // Checks that need no file come first, so a request refused for its name, codec or size creates
  // nothing. Errors after mkostemp leave the temporary file to abort, which the destructor calls.
  int open(const std::string& out_path, int w, int h, int model, double rate,
           const std::string& codec_name, std::string& error) {
    path = out_path;
    const std::string ext = extension_of(path);
    const AVOutputFormat* container = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!container) {
      error = "cannot tell the video format of " + path + " from its name (.mkv, .mp4, .mov)";
      return 1;
    }
    const AVCodec* codec = nullptr;
    if (!codec_name.empty()) {
      codec = avcodec_find_encoder_by_name(codec_name.c_str());
      if (!codec) {
        const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(codec_name.c_str());
        if (desc) codec = avcodec_find_encoder(desc->id);
      }
      if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) {
        error = "the library has no video encoder '" + codec_name + "'";
        return 1;
      }
    } else if (ext == ".mkv") {
      codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    } else if (ext == ".mp4") {
      codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    } else if (ext == ".mov") {
      codec = avcodec_find_encoder_by_name("prores_ks");
      if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_PRORES);
    } else {
      codec = avcodec_find_encoder(container->video_codec);
    }
    if (!codec) {
      error = "the library has no encoder for " + ext + " files; name one with --codec";
      return 1;
    }
    // 0 means the container cannot hold the codec; a negative result means it is not known, and is
    // let through.
    if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
      error = std::string("a ") + container->name + " file cannot hold " + codec->name + " video";
      return 1;
    }
    choose_format(codec, model, ext);
    if (pix == AV_PIX_FMT_NONE) {
      error = std::string("the encoder ") + codec->name + " takes no picture format the host can give";
      return 1;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
    // YUV420P halves both directions, so 641x480 is refused. YUV422P10 halves the width alone and
    // takes any height.
    if (desc && ((w % (1 << desc->log2_chroma_w)) || (h % (1 << desc->log2_chroma_h)))) {
      error = std::string(codec->name) + " in " + desc->name + " needs a width and height divisible by " +
              std::to_string(1 << std::max(desc->log2_chroma_w, desc->log2_chroma_h)) + ", not " +
              std::to_string(w) + "x" + std::to_string(h);
      return 1;
    }

    // The temporary file beside the target, created exclusively.
    std::string pattern = path + ".tmpXXXXXX";
    // mkostemp replaces the X characters in place, so it needs a writable copy with its closing
    // zero. The name lies in the target's directory, which keeps the later rename within one file
    // system.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      error = "cannot write " + path + ": " + strerror(errno);
      return 1;
    }
    temp = name.data();
    // umask tells the old mask only while setting a new one, so it is put back at once. With a
    // mask of 022 the mode goes from mkostemp's 0600 to 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    AVRational fps = av_d2q(rate, 1000000);
    if (fps.num <= 0 || fps.den <= 0) fps = AVRational{25, 1};
    encoder = avcodec_alloc_context3(codec);
    encoder->width = w;
    encoder->height = h;
    encoder->pix_fmt = pix;
    // One tick is one frame, which is why write can use the frame count as pts.
    encoder->time_base = av_inv_q(fps);
    encoder->framerate = fps;
    encoder->thread_count = 0;
    encoder->gop_size = 12;
    // RGB formats have neither matrix nor YUV range. For the rest, full range is stated only when
    // the host's YUV is copied unchanged; SMPTE170M goes with the ITU601 coefficients write gives
    // to swscale, and the two must agree or readers show wrong colours.
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
      const Direct* d = direct_for_format(pix, AVCOL_RANGE_JPEG);
      const bool full = d && d->model == model && KT_CModels::is_yuv(model);
      encoder->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
      encoder->colorspace = AVCOL_SPC_SMPTE170M;
    }
    if (codec->id == AV_CODEC_ID_FFV1) {
      av_opt_set_int(encoder->priv_data, "slicecrc", 1, 0);
      // Slices let both the encoder and the decoder use several threads.
      av_opt_set_int(encoder->priv_data, "slices", 16, 0);
      encoder->level = 3;
    }
    if (strcmp(codec->name, "libx264") == 0) av_opt_set(encoder->priv_data, "preset", "fast", 0);

    int r = avformat_alloc_output_context2(&format, container, nullptr, nullptr);
    if (r < 0 || !format) {
      error = "cannot write " + path + " (" + av_error(r) + ")";
      return 1;
    }
    // Must be set before avcodec_open2, which then puts the codec headers into extradata;
    // avcodec_parameters_from_context copies them to the stream.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(encoder, codec, nullptr);
    if (r < 0) {
      error = std::string("cannot open the encoder ") + codec->name + " (" + av_error(r) + ")";
      return 1;
    }
    AVStream* st = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(st->codecpar, encoder);
    // Only a wish: avformat_write_header may choose another time base, so send converts the
    // timestamps.
    st->time_base = encoder->time_base;
    st->avg_frame_rate = fps;
    const int buffer_size = 1 << 16;
    uint8_t* buffer = (uint8_t*)av_malloc(buffer_size);
    // The I/O context keeps the address of fd, so the member must outlive it and the descriptor
    // must stay in that variable. format->pb now holds the buffer, and release frees both.
    format->pb = avio_alloc_context(buffer, buffer_size, 1, &fd, nullptr, write_fd, seek_fd);
    r = avformat_write_header(format, nullptr);
    if (r < 0) {
      error = "cannot write " + path + " (" + av_error(r) + ")";
      return 1;
    }
    stream = st;
    picture = av_frame_alloc();
    picture->format = pix;
    picture->width = w;
    picture->height = h;
    r = av_frame_get_buffer(picture, 0);
    packet = av_packet_alloc();
    if (r < 0 || !packet) {
      error = "out of memory";
      return 1;
    }
    described = std::string(codec->name) + " in " + av_get_pix_fmt_name(pix);
    return 0;
  }

  int write(const VFrame* in, std::string& error) override {
    // The encoder may still refer to the buffers of the last frame; this gives picture fresh ones
    // in that case.
    if (av_frame_make_writable(picture) < 0) {
      error = "out of memory";
      return 1;
    }
    // The cast serves the copy helpers' non-const parameter; they only read the frame. Its size
    // must be the one given to open, as the copies loop over the frame's own width and height.
    VFrame* src = const_cast<VFrame*>(in);
    if (in->get_color_model() != via_model) {
      VFrame::get_temp(staging, in->get_w(), in->get_h(), via_model);
      staging->transfer_from(in);
      src = staging;
    }
    if (direct) {
      if (is_16(via_model))
        packed_to_planes<uint16_t>(src, *direct, picture);
      else
        packed_to_planes<uint8_t>(src, *direct, picture);
    } else if (packed) {
      packed_to_packed_out(src, *packed, picture);
    } else {
      sws = sws_getCachedContext(sws, src->get_w(), src->get_h(), via_format, picture->width,
                                 picture->height, pix, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                 nullptr, nullptr);
      if (!sws) {
        error = "cannot convert the frames for the encoder";
        return 1;
      }
      // Source RGB is full range (1), the target follows color_range, and 1 << 16 is 1.0 for
      // contrast and saturation in 16.16 fixed point.
      const int* coef = sws_getCoefficients(SWS_CS_ITU601);
      sws_setColorspaceDetails(sws, coef, 1, coef, encoder->color_range == AVCOL_RANGE_JPEG, 0,
                               1 << 16, 1 << 16);
      const uint8_t* planes[4] = {src->get_data(), nullptr, nullptr, nullptr};
      int lines[4] = {(int)src->get_bytes_per_line(), 0, 0, 0};
      sws_scale(sws, planes, lines, 0, src->get_h(), picture->data, picture->linesize);
    }
    // The first frame gets pts 0. frames_written is then one ahead, hence the - 1 in send's
    // message.
    picture->pts = frames_written++;
    return send(picture, error);
  }

  // The order matters: the encoder is drained, the trailer written, the data flushed and synced,
  // the descriptor closed, and only then is the target replaced. An error before the rename leaves
  // the old target in place and the temporary file for abort to remove.
  int finish(std::string& error) override {
    if (!format || fd < 0) {
      error = "cannot write " + path;
      return 1;
    }
    if (send(nullptr, error)) return 1;
    int r = av_write_trailer(format);
    avio_flush(format->pb);
    if (r < 0 || format->pb->error < 0) {
      error = "cannot write " + path + " (" + av_error(r < 0 ? r : format->pb->error) + ")";
      return 1;
    }
    if (fsync(fd) != 0 && errno != EINVAL) {
      error = "cannot write " + path + ": " + strerror(errno);
      return 1;
    }
    if (::close(fd) != 0) {
      // The descriptor is gone even when close fails; -1 keeps abort from closing a number that
      // may be in use again.
      fd = -1;
      error = "cannot write " + path + ": " + strerror(errno);
      return 1;
    }
    fd = -1;
    if (rename(temp.c_str(), path.c_str()) != 0) {
      error = "cannot write " + path + ": " + strerror(errno);
      return 1;
    }
    temp.clear();
    release();
    return 0;
  }

  // Can be called repeatedly and after finish: each step leaves its member empty or null.
  void abort() override {
    release();
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp.empty()) unlink(temp.c_str());
    temp.clear();
  }

  std::string description() const override { return described; }

 private:
  // The encoder's picture format: one that holds the model as it is when
  // the encoder takes it, else the usual one of the container.
  void choose_format(const AVCodec* codec, int model, const std::string& ext) {
    // Float models are handled as 16-bit: exact becomes BC_RGB161616 or BC_RGBA16161616, and write
    // converts each frame to it.
    const bool deep = is_16(model) || KT_CModels::is_float(model);
    const bool alpha = KT_CModels::has_alpha(model);
    int exact = model;
    if (KT_CModels::is_float(model)) exact = alpha ? BC_RGBA16161616 : BC_RGB161616;
    // A null list means the encoder names no formats; takes then answers no for each one and pix
    // ends as AV_PIX_FMT_NONE.
    const AVPixelFormat* list = codec->pix_fmts;
    auto takes = [&](AVPixelFormat f) {
      if (!list) return false;
      for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; p++)
        if (*p == f) return true;
      return false;
    };
    const Direct* d = direct_for_model(exact);
    // Lossless encoders get the model's components as they are.
    const AVCodecDescriptor* cd = avcodec_descriptor_get(codec->id);
    const bool lossless = cd && (cd->props & AV_CODEC_PROP_LOSSLESS);
    if (d && takes(d->format) && (codec->id == AV_CODEC_ID_FFV1 || lossless)) {
      direct = d;
      pix = d->format;
      via_model = exact;
      return;
    }
    // No planar format fitted; a packed one still keeps the components exactly, with their bytes
    // reordered.
    if (codec->id == AV_CODEC_ID_FFV1 || lossless) {
      for (const auto& p : packed_formats)
        if (p.model == exact && takes(p.format)) {
          packed = &p;
          pix = p.format;
          via_model = exact;
          return;
        }
    }
    packed_rgb_for(deep, alpha, via_model, via_format);
    const AVPixelFormat wanted[] = {
        ext == ".mov" ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P,
        deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P,
        AV_PIX_FMT_YUV420P,
    };
    for (AVPixelFormat f : wanted)
      if (takes(f)) {
        pix = f;
        return;
      }
    // The last resort is the encoder's own first choice, if swscale can write it.
    if (list && list[0] != AV_PIX_FMT_NONE && sws_isSupportedOutput(list[0])) {
      pix = list[0];
      return;
    }
    pix = AV_PIX_FMT_NONE;
  }

  int send(AVFrame* f, std::string& error) {
    int r = avcodec_send_frame(encoder, f);
    if (r < 0) {
      error = "cannot encode frame " + std::to_string(frames_written - 1) + " (" + av_error(r) + ")";
      return 1;
    }
    for (;;) {
      r = avcodec_receive_packet(encoder, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) {
        error = "cannot encode (" + av_error(r) + ")";
        return 1;
      }
      // Frame 3 at 1/25 becomes 120 when the stream counts in 1/1000.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // Takes over the packet's reference and leaves it blank, so no unref is needed before the
      // next round.
      r = av_interleaved_write_frame(format, packet);
      if (r < 0) {
        error = "cannot write " + path + " (" + av_error(r) + ")";
        return 1;
      }
    }
  }

  // Frees memory only and writes nothing to the file. A custom pb is not freed with the format
  // context, and its buffer is freed through pb because avio may have replaced the one allocated
  // in open.
  void release() {
    sws_freeContext(sws);
    sws = nullptr;
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    if (format) {
      if (format->pb) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
      }
      avformat_free_context(format);
      format = nullptr;
    }
    delete staging;
    staging = nullptr;
  }

  std::string path, temp, described;
  int fd = -1;
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  AVPixelFormat pix = AV_PIX_FMT_NONE;
  const Direct* direct = nullptr;
  const Packed* packed = nullptr;
  int via_model = BC_RGB888;
  AVPixelFormat via_format = AV_PIX_FMT_RGB24;
  VFrame* staging = nullptr;
  int64 frames_written = 0;
};

}  // namespace

std::unique_ptr<FrameSource> open_video(const std::string& path, std::string& error) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted; directories, FIFOs and
  // devices are refused before FFmpeg sees the path.
  if (stat(path.c_str(), &st) != 0) {
    error = "cannot open " + path + ": " + strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a file";
    return nullptr;
  }
  av_log_set_level(AV_LOG_QUIET);
  auto source = std::make_unique<VideoSource>();
  if (source->open(path, error)) return nullptr;
  return source;
}

std::unique_ptr<ClipWriter> open_video_writer(const std::string& path, int w, int h, int color_model,
                                              double rate, const std::string& codec,
                                              std::string& error) {
  av_log_set_level(AV_LOG_QUIET);
  auto writer = std::make_unique<VideoWriter>();
  // Destroying the writer here also removes a temporary file that open had made.
  if (writer->open(path, w, h, color_model, rate, codec, error)) return nullptr;
  return writer;
}
