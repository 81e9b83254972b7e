/*
 * Moves sound between libsndfile and per-channel arrays of doubles, converting to and from the
 * library's interleaved frames in blocks of up to 8192. A reader is opened first, then read from
 * arbitrary positions; it remembers where the library stands in the file. A writer goes through
 * open, repeated writes and commit, with OutputFile holding the descriptor underneath until commit
 * hands the result over. Failures come back as 1 plus a message. The whole-file functions are thin
 * layers over these two classes.
 */
#include "audio_io.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// -- reading -----------------------------------------------------------------------

SoundReader::~SoundReader() { close(); }

// Nulling file makes a second call do nothing, so open() can call this first to reuse a reader and
// the destructor can follow an explicit close.
void SoundReader::close() {
  if (file) sf_close(static_cast<SNDFILE*>(file));
  file = nullptr;
}

int SoundReader::open(const std::string& name, std::string& error) {
  close();
  path = name;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + name + ": " + strerror(errno);
    return 1;
  }
  struct stat st;
  // On POSIX systems a directory opens read-only without error, so it is caught here, where the
  // message can name the reason.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = "cannot read " + name + ": it is a directory";
    return 1;
  }
  SF_INFO info = {};
  // SF_TRUE hands the descriptor to libsndfile: the later sf_close closes it too, so it must not
  // be closed separately.
  SNDFILE* in = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!in) {
    error = "cannot read " + name + ": " + sf_strerror(nullptr);
    return 1;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(in);
    error = "cannot read " + name + ": no channels or no sample rate";
    return 1;
  }
  file = in;
  info_channels = info.channels;
  info_rate = info.samplerate;
  info_format = info.format;
  // A negative count becomes 0, because read_sound turns the length into a vector size.
  info_frames = std::max<sf_count_t>(info.frames, 0);
  position = 0;
  return 0;
}

int SoundReader::read(double* const* channels, int64 start, int64 len, std::string& error) {
  if (!file || len <= 0) return 0;
  SNDFILE* in = static_cast<SNDFILE*>(file);
  const int n_ch = info_channels;
  // Silence before the file's start and after its end.
  int64 done = 0;
  // With start -3 and len 5, three silent samples are stored, then file frame 0 lands in
  // channels[c][3].
  while (done < len && start + done < 0) {
    for (int c = 0; c < n_ch; c++) channels[c][done] = 0.0;
    done++;
  }
  const int64 chunk = 8192;
  if (interleaved.size() < (size_t)(chunk * n_ch)) interleaved.resize((size_t)(chunk * n_ch));
  while (done < len && start + done < info_frames) {
    const int64 at = start + done;
    // Consecutive blocks skip the seek, since position already equals the next frame wanted. It
    // has to advance by the frames actually got, or later reads would come from the wrong place.
    if (at != position) {
      if (sf_seek(in, at, SEEK_SET) < 0) {
        error = "cannot read " + path + ": " + sf_strerror(in);
        return 1;
      }
      position = at;
    }
    // For a 10000-frame file read from 0 with len 20000, this gives 8192, then 1808; the loop then
    // ends and the last 10000 samples are filled with silence.
    const int64 want = std::min({chunk, len - done, info_frames - at});
    const sf_count_t got = sf_readf_double(in, interleaved.data(), want);
    // A short read is no error: the loop asks again for the rest. Since want is at least 1,
    // getting nothing means the file holds less than its stated length.
    if (got <= 0) {
      error = "cannot read " + path + ": " +
              (sf_error(in) != SF_ERR_NO_ERROR ? sf_strerror(in) : "the file ends early");
      return 1;
    }
    for (sf_count_t i = 0; i < got; i++)
      for (int c = 0; c < n_ch; c++) channels[c][done + i] = interleaved[(size_t)i * n_ch + c];
    done += got;
    position += got;
  }
  for (; done < len; done++)
    for (int c = 0; c < n_ch; c++) channels[c][done] = 0.0;
  return 0;
}

int read_sound(const std::string& path, AudioFile& file, std::string& error) {
  SoundReader reader;
  if (reader.open(path, error)) return 1;
  file.sample_rate = reader.sample_rate();
  file.format = reader.format();
  file.channels.assign(reader.channels(), std::vector<double>((size_t)reader.length()));
  std::vector<double*> rows;
  for (auto& c : file.channels) rows.push_back(c.data());
  return reader.read(rows.data(), 0, reader.length(), error);
}

bool is_sound_file(const std::string& path) {
  SoundReader reader;
  std::string error;
  return reader.open(path, error) == 0;
}

// -- writing -----------------------------------------------------------------------

namespace {

// Keeps only the encoding, as the container is always WAV: 24-bit FLAC stays 24-bit, while Vorbis
// becomes float.
int wav_subtype(int format) {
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

int subtype_bits(int sub) {
  switch (sub) {
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
  }
}

}  // namespace

// At 16 bits full is 32768: 0.5 gives 16384, -1.0 gives -32768, and 1.0 is held to 32767.
int sound_pcm_step(double x, int bits) {
  const double full = std::ldexp(1.0, bits - 1);
  double v = x * full;
  // True only for NaN, which would pass both range checks below and reach the int cast, where its
  // result is undefined.
  if (v != v) return 0;
  // Held to the range first, so that the rounding never leaves it.
  if (v < -full) v = -full;
  if (v > full - 1) v = full - 1;
  return (int)std::nearbyint(v);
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

SoundWriter::~SoundWriter() {
  // This body runs before the members are destroyed, so libsndfile finishes with the descriptor
  // while output still exists.
  if (file) sf_close(static_cast<SNDFILE*>(file));
  file = nullptr;
  // output removes the unfinished file.
}

int SoundWriter::open(const std::string& name, int format, int channels, int sample_rate,
                      std::string& error) {
  path = name;
  if (channels < 1 || sample_rate < 1) {
    error = "cannot write " + name + ": no channels or no sample rate";
    return 1;
  }
  SF_INFO info = {};
  info.samplerate = sample_rate;
  info.channels = channels;
  const int sub = wav_subtype(format);
  info.format = SF_FORMAT_WAV | sub;
  if (output.create(name, error)) return 1;
  // SF_FALSE leaves the descriptor with output, which still needs the file after sf_close.
  SNDFILE* out = sf_open_fd(output.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!out) {
    error = "cannot write " + name + ": " + sf_strerror(nullptr);
    output.discard();
    return 1;
  }
  file = out;
  channel_count = channels;
  bits = subtype_bits(sub);
  return 0;
}

int SoundWriter::write(const double* const* channels, int64 len, std::string& error) {
  if (!file) {
    error = "cannot write " + path + ": the file is not open";
    return 1;
  }
  SNDFILE* out = static_cast<SNDFILE*>(file);
  const int64 chunk = 8192;
  const int n_ch = channel_count;
  for (int64 start = 0; start < len; start += chunk) {
    const int64 n = std::min(chunk, len - start);
    sf_count_t written;
    if (bits) {
      // The library's own conversion rounds down; the steps are made here,
      // placed at the top of a 32-bit integer, which the library narrows
      // exactly.
      const double shift = std::ldexp(1.0, 32 - bits);
      // At 16 bits shift is 65536, so step 16384 becomes 1073741824. The lowest step, -32768,
      // lands exactly on the smallest int, so the product never overflows.
      if (integers.size() < (size_t)(chunk * n_ch)) integers.resize((size_t)(chunk * n_ch));
      for (int64 i = 0; i < n; i++)
        for (int c = 0; c < n_ch; c++)
          integers[(size_t)(i * n_ch + c)] = (int)(sound_pcm_step(channels[c][start + i], bits) * shift);
      written = sf_writef_int(out, integers.data(), n);
    } else {
      if (interleaved.size() < (size_t)(chunk * n_ch)) interleaved.resize((size_t)(chunk * n_ch));
      for (int64 i = 0; i < n; i++)
        for (int c = 0; c < n_ch; c++) interleaved[(size_t)(i * n_ch + c)] = channels[c][start + i];
      written = sf_writef_double(out, interleaved.data(), n);
    }
    if (written != n) {
      error = "cannot write " + path + ": " + sf_strerror(out);
      return 1;
    }
  }
  return 0;
}

int SoundWriter::commit(std::string& error) {
  if (!file) {
    error = "cannot write " + path + ": the file is not open";
    return 1;
  }
  SNDFILE* out = static_cast<SNDFILE*>(file);
  // Cleared before closing so that the destructor cannot close the handle again; a later write or
  // commit reports that the file is not open.
  file = nullptr;
  sf_write_sync(out);
  // Must be read before sf_close, which frees the handle.
  const int err = sf_error(out);
  if (sf_close(out) != 0 || err != SF_ERR_NO_ERROR) {
    error = "cannot write " + path + ": the file could not be completed";
    output.discard();
    return 1;
  }
  return output.commit(error);
}

int write_wav(const std::string& path, const AudioFile& file, std::string& error) {
  const int channels = (int)file.channels.size();
  SoundWriter writer;
  if (writer.open(path, file.format, channels, file.sample_rate, error)) return 1;
  size_t length = 0;
  for (const auto& c : file.channels) length = std::max(length, c.size());
  // Channels shorter than the longest are padded block by block.
  const size_t chunk = 8192;
  std::vector<std::vector<double>> padded(channels);
  std::vector<const double*> rows(channels);
  for (size_t start = 0; start < length; start += chunk) {
    const size_t n = std::min(chunk, length - start);
    for (int c = 0; c < channels; c++) {
      const auto& ch = file.channels[c];
      // A channel that covers the whole block is passed in place, without a copy.
      if (start + n <= ch.size()) {
        rows[c] = ch.data() + start;
        continue;
      }
      // For a 10000-sample channel beside one of 20000, the block at 8192 takes 1808 samples and
      // 6384 zeros, and the block at 16384 is all zeros.
      padded[c].assign(n, 0.0);
      for (size_t i = 0; start + i < ch.size() && i < n; i++) padded[c][i] = ch[start + i];
      rows[c] = padded[c].data();
    }
    if (writer.write(rows.data(), (int64)n, error)) return 1;
  }
  return writer.commit(error);
}
