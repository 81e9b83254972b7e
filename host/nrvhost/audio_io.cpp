#include "audio_io.h"

#include <sndfile.h>

#include <algorithm>

int read_sound(const std::string& path, AudioFile& file, std::string& error) {
  SF_INFO info = {};
  SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
  if (!in) {
    error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return 1;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(in);
    error = "cannot read " + path + ": no channels or no sample rate";
    return 1;
  }
  file.sample_rate = info.samplerate;
  file.format = info.format;
  file.channels.assign(info.channels, {});
  for (auto& c : file.channels) c.reserve((size_t)std::max<sf_count_t>(info.frames, 0));
  const sf_count_t chunk = 8192;
  std::vector<double> interleaved((size_t)chunk * info.channels);
  for (;;) {
    sf_count_t n = sf_readf_double(in, interleaved.data(), chunk);
    if (n <= 0) break;
    for (sf_count_t i = 0; i < n; i++)
      for (int c = 0; c < info.channels; c++)
        file.channels[c].push_back(interleaved[(size_t)i * info.channels + c]);
  }
  int failed = sf_error(in) != SF_ERR_NO_ERROR;
  if (failed) error = "cannot read " + path + ": " + sf_strerror(in);
  sf_close(in);
  return failed;
}

static int wav_subtype(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  switch (sub) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      return sub;
    default:
      return SF_FORMAT_FLOAT;
  }
}

std::string sound_encoding_name(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: return "8-bit";
    case SF_FORMAT_PCM_16: return "16-bit";
    case SF_FORMAT_PCM_24: return "24-bit";
    case SF_FORMAT_PCM_32: return "32-bit";
    case SF_FORMAT_FLOAT: return "float";
    case SF_FORMAT_DOUBLE: return "double";
    default: return "other";
  }
}

int write_wav(const std::string& path, const AudioFile& file, std::string& error) {
  const int channels = (int)file.channels.size();
  if (channels < 1 || file.sample_rate < 1) {
    error = "cannot write " + path + ": no channels or no sample rate";
    return 1;
  }
  SF_INFO info = {};
  info.samplerate = file.sample_rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | wav_subtype(file.format);
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!out) {
    error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return 1;
  }
  sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  size_t length = 0;
  for (const auto& c : file.channels) length = std::max(length, c.size());
  const size_t chunk = 8192;
  std::vector<double> interleaved(chunk * channels);
  int failed = 0;
  for (size_t start = 0; start < length && !failed; start += chunk) {
    const size_t n = std::min(chunk, length - start);
    for (size_t i = 0; i < n; i++)
      for (int c = 0; c < channels; c++) {
        const auto& ch = file.channels[c];
        interleaved[i * channels + c] = start + i < ch.size() ? ch[start + i] : 0.0;
      }
    if (sf_writef_double(out, interleaved.data(), (sf_count_t)n) != (sf_count_t)n) failed = 1;
  }
  if (failed) error = "cannot write " + path + ": " + sf_strerror(out);
  if (sf_close(out) != 0 && !failed) {
    failed = 1;
    error = "cannot write " + path + ": the file could not be completed";
  }
  return failed;
}
