// Clips of the command-line host: picture sequences (PNG) and video files
// (read and written with FFmpeg's libraries), opened by their names.
#pragma once

#include "framesource.h"
#include "vframe.h"

#include <memory>
#include <string>

// Whether a name stands for a clip rather than one picture: a sequence
// pattern ("shot%04d.png") or a file that is not a PNG picture.
bool is_sequence_pattern(const std::string& path);
bool is_clip_path(const std::string& path);

// Opens a clip for reading: a sequence pattern, a PNG picture (a still that
// stands for any length) or a video file.  Returns null with one line in
// error (a missing file, no video, an empty sequence, a sequence with a
// gap, ...).  The files are only read.
std::unique_ptr<FrameSource> open_clip(const std::string& path, std::string& error);

// Writes a clip: frames in, the file (or the files of a sequence) under the
// final name only once finish succeeds; until then everything lives under
// temporary names of the writer's own, removed by abort (and by the
// destructor when finish was not reached).
class ClipWriter {
 public:
  virtual ~ClipWriter() {}
  virtual int write(const VFrame* frame, std::string& error) = 0;
  virtual int finish(std::string& error) = 0;
  virtual void abort() = 0;
  // What is written, for messages ("FFV1 in gbrp").
  virtual std::string description() const = 0;
};

// Makes the writer for an output name: a sequence pattern ("out%04d.png",
// numbered from 0), or a video file chosen by its extension: ".mkv"
// lossless FFV1 (bit-exact for 8-bit RGB and YUV, in the frame's own depth),
// ".mp4" H.264 in yuv420p, ".mov" ProRes; codec names another encoder of
// the library.  w, h and color_model are the frames' own, rate the frame
// rate.  Returns null with one line in error.
std::unique_ptr<ClipWriter> open_clip_writer(const std::string& path, int w, int h, int color_model,
                                             double rate, const std::string& codec,
                                             std::string& error);
