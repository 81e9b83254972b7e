// Sound files of the command-line host: read and written with libsndfile,
// any channel count, samples as doubles in -1..1.  Files are read and
// written block by block (SoundReader, SoundWriter), so a long file never
// has to be held whole; read_sound and write_wav do the whole file at once.
#pragma once

#include "nrv_api.h"
#include "output_file.h"

#include <string>
#include <vector>

struct AudioFile {
  int sample_rate = 0;
  // libsndfile's format of the file read (major type and encoding).
  int format = 0;
  std::vector<std::vector<double>> channels;
  int64 length() const { return channels.empty() ? 0 : (int64)channels[0].size(); }
};

// A sound file read in blocks, from any position.
class SoundReader {
 public:
  SoundReader() = default;
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  // Returns 0, or 1 with a message in error.
  int open(const std::string& path, std::string& error);
  void close();
  int channels() const { return info_channels; }
  int sample_rate() const { return info_rate; }
  int format() const { return info_format; }
  int64 length() const { return info_frames; }
  // Reads len samples of every channel from frame start on into
  // channels[c][0 .. len - 1]; samples outside the file are silence.
  // Returns 0, or 1 with a message in error.
  int read(double* const* channels, int64 start, int64 len, std::string& error);

 private:
  void* file = nullptr;  // SNDFILE*
  std::string path;
  int info_channels = 0, info_rate = 0, info_format = 0;
  int64 info_frames = 0;
  int64 position = 0;  // the file's read position, in frames
  std::vector<double> interleaved;
};

// A WAV file written in blocks under a temporary name beside the target and
// moved into place by commit(); dropped without commit, it leaves the target
// as it was.
class SoundWriter {
 public:
  SoundWriter() = default;
  // Removes the unfinished file unless committed.
  ~SoundWriter();
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;

  // The encoding is that of format when WAV has it (16, 24 or 32-bit
  // integers, unsigned 8-bit, float, double), else float.  Returns 0, or 1
  // with a message in error.
  int open(const std::string& path, int format, int channels, int sample_rate, std::string& error);
  // Writes len samples of every channel.  Integer encodings round to the
  // nearest step and clip samples outside -1..1 rather than wrap them; a
  // sample that is no number is written as silence.
  int write(const double* const* channels, int64 len, std::string& error);
  // Completes the file and moves it onto the target.
  int commit(std::string& error);

 private:
  void* file = nullptr;  // SNDFILE*
  OutputFile output;
  std::string path;
  int channel_count = 0;
  int bits = 0;  // of an integer encoding; 0 for float and double
  std::vector<double> interleaved;
  std::vector<int> integers;
};

// Reads a sound file.  Returns 0, or 1 with a message in error.
int read_sound(const std::string& path, AudioFile& file, std::string& error);
// Writes a WAV file with SoundWriter in the encoding of file.format.
// Channels of different lengths are padded with silence.  Returns 0, or 1
// with a message in error.
int write_wav(const std::string& path, const AudioFile& file, std::string& error);
// Whether the file is a sound file libsndfile reads.
bool is_sound_file(const std::string& path);
// "16-bit", "float", ... for messages.
std::string sound_encoding_name(int format);
// The sample of an integer encoding of `bits` (8 .. 32) nearest to x,
// clipped to the encoding's range, as a step count (-2^(bits-1) ..
// 2^(bits-1) - 1); no number gives 0.
int sound_pcm_step(double x, int bits);
