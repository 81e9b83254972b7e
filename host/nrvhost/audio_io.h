// Sound files of the command-line host: WAV read and written with
// libsndfile, any channel count, samples as doubles in -1..1.
#pragma once

#include "nrv_api.h"
#include <string>
#include <vector>

struct AudioFile {
  int sample_rate = 0;
  // libsndfile's format of the file read (major type and encoding).
  int format = 0;
  std::vector<std::vector<double>> channels;
  int64 length() const { return channels.empty() ? 0 : (int64)channels[0].size(); }
};

// Reads a sound file.  Returns 0, or 1 with a message in error.
int read_sound(const std::string& path, AudioFile& file, std::string& error);
// Writes a WAV file in the encoding of file.format when WAV has it (16, 24
// or 32-bit integers, unsigned 8-bit, float, double), else as float.
// Integer encodings clip samples outside -1..1 rather than wrap them.
// Channels of different lengths are padded with silence.  Returns 0, or 1
// with a message in error.
int write_wav(const std::string& path, const AudioFile& file, std::string& error);
// "16-bit", "float", ... for messages.
std::string sound_encoding_name(int format);
