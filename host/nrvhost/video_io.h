// Video files through FFmpeg's libraries: decoding frame by frame number,
// encoding frame after frame.
#pragma once

#include "clip_io.h"

// Opens a video file.  Null with one line in error when the file is
// missing, holds no video stream or its decoder is missing.
std::unique_ptr<FrameSource> open_video(const std::string& path, std::string& error);

// An encoder for path, chosen by the extension unless codec names one.
std::unique_ptr<ClipWriter> open_video_writer(const std::string& path, int w, int h, int color_model,
                                              double rate, const std::string& codec,
                                              std::string& error);
