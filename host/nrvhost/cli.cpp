/*
 * Turns one command line into one run of the plug-in host and an exit status. nrvhost_main picks
 * the command by its first word, hands parse_args the options that command accepts, and calls the
 * matching cmd_ function. Errors travel as exceptions: a UsageError ends the program with status
 * 2, a Failure with 1, while list and demo catch a Failure for each plug-in and go on to the next.
 * Rendering loads a Plugin, makes an Instance on it, and gives it keyframes before the --set
 * values, since those are recorded at the position on top of them. A short-lived probe instance
 * often comes first, because a plug-in's kind decides which path runs and how many instances it
 * needs.
 */
#include "cli.h"

#include "audio_io.h"
#include "audiodevice.h"
#include "bench_table.h"
#include "cli_common.h"
#include "mainerror.h"
#include "clip_commands.h"
#include "clip_io.h"
#include "dialog.h"
#include "errorbox.h"
#include "image_io.h"
#include "json.h"
#include "keyframe_file.h"
#include "pluginclient.h"
#include "pluginfile.h"
#include "pluginparams.h"
#include "pluginserver.h"
#include "progress.h"
#include "samples.h"
#include "testpicture.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace nrvcli;
// The command line's plug-in file, not the project's placed effect (mwindow.h).
using nrvcli::Plugin;

// Goes to standard output when help is asked for and to standard error, with status 2, when no
// command is given. Defaults named in this text stand again as literals in the command functions,
// such as 640x480 in render_synthesis and 1920x1080 with 100 frames in cmd_bench, so a change to
// one has to be made in both places.
const char usage_text[] =
    "usage: nrvhost COMMAND [ARGUMENTS]\n"
    "\n"
    "Runs the plug-ins of the plug-in directory as the editor does with one\n"
    "plug-in on one track.\n"
    "\n"
    "commands:\n"
    "  list\n"
    "      Every plug-in file found, with its title and kind.\n"
    "  theme PLUGIN [--png SHEET]\n"
    "      A theme plug-in's registrations in order, one JSON line each (kind,\n"
    "      title, count, files, sizes); --png also draws every image into a\n"
    "      sheet, one row a registration.  NRV_THEME=PLUGIN gives every other\n"
    "      command that theme.\n"
    "  params PLUGIN [--keyframes FILE] [--position N] [--set NAME=VALUE ...]\n"
    "      The parameter descriptions of a plug-in that describes its\n"
    "      parameters, as JSON, with the values at the position.\n"
    "  render PLUGIN --in IMAGE --out IMAGE [--set NAME=VALUE ...]\n"
    "         [--keyframes FILE] [--model MODEL] [--position N]\n"
    "         [--camera N:X,Y,Z ...]\n"
    "      Reads a PNG picture, converts it to the colour model (default: that\n"
    "      of the picture), runs the plug-in on it at frame position N (default\n"
    "      0) and writes the result as PNG: 16 bits when the model has more than\n"
    "      8, with alpha when the model has alpha.  --set sets a parameter by\n"
    "      name and records it in the keyframe at the position, as the editor\n"
    "      does.  The keyframe file holds <KEYFRAME POSITION=\"N\"> ...\n"
    "      </KEYFRAME> blocks, each with the plug-in's keyframe text.\n"
    "      --camera sets a point of the camera automation at position N\n"
    "      (repeatable; linear between points, held beyond them, 0,0,1\n"
    "      without any); also for clips.\n"
    "  render PLUGIN --in SOUND --out SOUND [--set NAME=VALUE ...]\n"
    "         [--keyframes FILE] [--position N] [--capture SOUND]\n"
    "      For an audio plug-in: reads a WAV file (any channel count), runs the\n"
    "      plug-in over the whole track, one instance per channel unless it is\n"
    "      multichannel, and writes the result as WAV in the input's encoding\n"
    "      (16-bit, 24-bit, float, ...; integers clip).  Keyframe positions\n"
    "      are in samples.  A rendered effect runs its loop over the whole\n"
    "      track with its settings file in $NRV_CONFIG, showing its progress\n"
    "      on standard error.  With --capture the sound input records SOUND\n"
    "      (for live input plug-ins).\n"
    "  render PLUGIN --in OUTGOING --in INCOMING --out SOUND [--length N]\n"
    "      For an audio transition: the transition from the first sound to the\n"
    "      second over N samples (default: the shorter sound), written as WAV\n"
    "      in the first sound's encoding.  Both sounds need the same rate; a\n"
    "      channel one of them lacks is silence.\n"
    "  render PLUGIN --in CLIP [--in CLIP ...] --out CLIP [--range FIRST:LAST]\n"
    "         [--rate FPS] [--codec NAME] [--cache MB] [--set NAME=VALUE ...]\n"
    "         [--keyframes FILE] [--model MODEL]\n"
    "      Renders every position of the range (default: the whole clip) as the\n"
    "      editor's render thread does, the plug-in reading whatever positions\n"
    "      it asks for.  A CLIP is a picture sequence (shot%04d.png, the first\n"
    "      number found by itself), a video file, or a PNG picture that stands\n"
    "      for a track of any length.  --in given again makes tracks 2, 3, ...\n"
    "      for a multichannel effect.  Positions and keyframe positions are\n"
    "      frame numbers at the project rate (--rate, default the first clip's,\n"
    "      else 25).  --out is a sequence (out%04d.png, numbered from 0) or a\n"
    "      video file by its extension: .mkv lossless FFV1, .mp4 H.264\n"
    "      (yuv420p), .mov ProRes; --codec names another encoder.  The output\n"
    "      appears under its name only when the whole render succeeded.\n"
    "      --cache is the frame cache of each track in MB (default 256).\n"
    "  render PLUGIN --out IMAGE [--size WxH] [--model MODEL] ...\n"
    "  render PLUGIN --out SOUND --duration SECONDS --rate HZ ...\n"
    "      A synthesis effect needs no --in: a picture of --size (default\n"
    "      640x480) made from black, or one channel of sound of the duration\n"
    "      at the rate made from silence, written as float WAV.\n"
    "  probe CLIP\n"
    "      The clip's size, frame rate, frame count and pixel format as one line\n"
    "      of JSON.\n"
    "  generate --out CLIP [--size WxH] [--frames N] [--rate FPS] [--codec NAME]\n"
    "      Writes the generated test clip (a textured square moving and turning\n"
    "      over a gradient; default 640x360, 50 frames at 25 fps).\n"
    "  bench [PLUGIN] --in CLIP [--frames N] [--model MODEL] [--cache MB]\n"
    "      Frames per second of decoding the clip alone, of decoding, the plug-in\n"
    "      (default brightness) and encoding to .mkv, and of reading five\n"
    "      neighbouring positions per frame.\n"
    "  bench PLUGIN [--size WxH] [--model MODEL] [--frames N] [--threads N]\n"
    "        [--set NAME=VALUE ...] [--keyframes FILE]\n"
    "      Frames per second of the plug-in's frame call on a generated picture\n"
    "      already in its buffer (default 1920x1080, rgba8, 100 frames, one\n"
    "      thread per processor; --threads N: a project of N processors, held\n"
    "      to N processors), after a warm-up, and of a plain copy of the same\n"
    "      frame.\n"
    "  bench --all [--frames N] [--seconds S] [--limit L] [--runs K]\n"
    "              [--only NAME,...]\n"
    "      One table of every plug-in found, each under a setting in which it\n"
    "      works: video at 1920x1080 in RGBA8, RGB float and YUV8 on one thread\n"
    "      and on every processor, milliseconds per frame (median of at most N\n"
    "      frames, default 20) and the ratio to a plain copy of the same frame;\n"
    "      sound: nrvhost render of S seconds (default 600) of 48 kHz stereo\n"
    "      16-bit WAV, times real time, the ratio to reading and writing the\n"
    "      file with no plug-in, and the render's peak memory (a render still\n"
    "      running after L seconds, default 60, is stopped and shown as over\n"
    "      L).  Each video row's copy is timed just before and after it.  --runs\n"
    "      K times the whole table K times (default 1) and gives each video row\n"
    "      the run with its least one-thread time (that run's copy and time on\n"
    "      every processor with it) and each sound row its least time, for a\n"
    "      machine whose other work slows single runs.  A tool, not a test: the\n"
    "      figures are the machine's.\n"
    "  panel PLUGIN --png FILE [--in PICTURE]\n"
    "      Opens the plug-in's native panel off screen, as the editor's plug-in\n"
    "      dialog shows it with the plug-in placed at the start of a track, and\n"
    "      saves a picture of it as PNG.  With --in the plug-in first renders\n"
    "      the PNG picture once, so that the panel shows what it measured.\n"
    "  window PLUGIN --in SOUND --png FILE [--set NAME=VALUE ...]\n"
    "         [--keyframes FILE]\n"
    "      Plays the sound through an audio plug-in with its window open,\n"
    "      refreshing the window after every buffer as the editor does during\n"
    "      playback, and saves the picture of its drawing area (the canvas of\n"
    "      a meter or scope) as PNG.  A plug-in of one track sees the first\n"
    "      channel.  Keyframe positions are in samples.\n"
    "  demo [--out DIR] [--model MODEL]\n"
    "      Renders a generated test picture (colour bars and ramps) through\n"
    "      every video plug-in with its default settings and, for plug-ins that\n"
    "      describe their parameters, with one changed setting; writes the\n"
    "      pictures as PNG to DIR (default ./out), with the picture itself as\n"
    "      source.png; writes a generated clip (2 s at 25 fps) as clip.mkv\n"
    "      and renders it through the plug-ins that read other frames.\n"
    "\n"
    "PLUGIN is a plug-in name (\"brightness\") or the path of a plug-in file.\n"
    "MODEL is a colour model name (rgb8, rgba8, rgb16, rgba16, yuv8, yuva8,\n"
    "yuv16, yuva16, rgbf, rgbaf, ...) or number.  The plug-in directory is\n"
    "$NRV_PLUGIN_DIR, else the directory the host was built with.\n";

// Joins the flags in a fixed order, so a realtime video plug-in reads "video, realtime". A plug-in
// with none of them gives "-", which keeps the last column of the list filled.
std::string kind_text(PluginClient* client) {
  std::vector<std::string> kinds;
  if (client->is_video()) kinds.push_back("video");
  if (client->is_audio()) kinds.push_back("audio");
  if (client->is_realtime()) kinds.push_back("realtime");
  if (client->is_multichannel()) kinds.push_back("multichannel");
  if (client->is_synthesis()) kinds.push_back("synthesis");
  if (client->is_transition()) kinds.push_back("transition");
  if (plugin_is_theme(client)) kinds.push_back("theme");
  std::string text;
  for (const auto& k : kinds) text += (text.empty() ? "" : ", ") + k;
  return text.empty() ? "-" : text;
}

// Makes a new frame even when the model is already the wanted one, so the result belongs to the
// caller and does not depend on how long the source lives. The size stays the same; a nonzero
// result of transfer_from means there is no such conversion.
std::unique_ptr<VFrame> convert(const VFrame* frame, int model) {
  auto out = std::make_unique<VFrame>(frame->get_w(), frame->get_h(), model);
  if (out->transfer_from(frame))
    throw Failure(std::string("cannot convert ") + KT_CModels::name(frame->get_color_model()) +
                  " to " + KT_CModels::name(model));
  return out;
}

// Callers pass the frame in whatever model it was rendered: png_model_for picks the model for the
// file from the frame's own, and the conversion works on a copy, so the frame itself is left as it
// was.
void write_picture(const std::string& path, const VFrame* frame) {
  std::string error;
  auto png = convert(frame, png_model_for(frame->get_color_model()));
  if (write_png(path, png.get(), error)) throw Failure(error);
}

// Accepts exactly one positional argument. The result is a reference into args, and callers keep
// it as one, so args has to outlive its use.
const std::string& require_plugin_argument(const std::string& command, const Args& args) {
  if (args.positional.empty()) throw UsageError(command + " needs a PLUGIN");
  if (args.positional.size() > 1) throw UsageError("unexpected argument '" + args.positional[1] + "'");
  return args.positional[0];
}

// -- list ----------------------------------------------------------------------

int cmd_list(const Args& args) {
  if (!args.positional.empty()) throw UsageError("unexpected argument '" + args.positional[0] + "'");
  const std::string dir = PluginFile::plugin_dir();
  struct stat st;
  // Tells a missing directory, which is an error with status 1, from an existing one without
  // plug-ins, which further down prints a line and ends with status 0.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Failure("no plug-in directory " + dir);
  struct Row {
    std::string name, title, kind;
  };
  std::vector<Row> rows;
  int failures = 0;
  for (const auto& path : PluginFile::list(dir)) {
    try {
      // Title and kind are asked of a live instance, so each file is loaded and instantiated once;
      // no frame is rendered, and the size and model are just something to construct it with. Both
      // objects end with the turn of the loop, the instance before the plug-in it was made from.
      Plugin plugin(path);
      Instance instance(plugin, BC_RGBA8888, 640, 480, 1);
      rows.push_back({base_name(path), instance.title(), kind_text(instance.client)});
    } catch (const Failure& e) {
      print_error(e.what());
      // A file that does not load keeps its row, so the table still shows it, and is counted so
      // that the command ends with status 1.
      rows.push_back({base_name(path), "(cannot load)", "-"});
      failures++;
    }
  }
  if (rows.empty()) {
    printf("no plug-in files in %s\n", dir.c_str());
    return 0;
  }
  size_t wn = 0, wt = 0;
  // Both columns are as wide as their longest entry: with the names "brightness" (10) and "blur"
  // (4), wn is 10 and "blur" is padded by six blanks. The star in the format takes an int, hence
  // the casts on the next line.
  for (const auto& r : rows) wn = std::max(wn, r.name.size()), wt = std::max(wt, r.title.size());
  for (const auto& r : rows) printf("%-*s  %-*s  %s\n", (int)wn, r.name.c_str(), (int)wt, r.title.c_str(), r.kind.c_str());
  return failures ? 1 : 0;
}

// -- params --------------------------------------------------------------------

std::string params_json(const std::string& name, const char* title, const PluginParamSet& set) {
  // The JSON is put together by hand. Every list entry but the first starts with the comma that
  // separates it from the one before, so nothing has to be removed at the end, and an empty list
  // closes at once as [] instead of on a line of its own.
  std::string out = "{\n  \"plugin\": " + json_string(name) + ",\n  \"title\": " + json_string(title) +
                    ",\n  \"params\": [";
  for (size_t i = 0; i < set.params.size(); i++) {
    const PluginParamDesc& p = set.params[i];
    out += i ? ",\n    {" : "\n    {";
    out += "\"name\": " + json_string(p.name);
    out += ", \"label\": " + json_string(p.label);
    out += ", \"type\": " + json_string(p.type);
    // The value and its default go out as JSON strings whatever the type says, while min and max
    // are numbers. These two are written even without a range, so a reader has to look at
    // has_range before using them.
    out += ", \"value\": " + json_string(p.value);
    out += ", \"default_value\": " + json_string(p.default_value);
    out += ", \"min\": " + json_number(p.min);
    out += ", \"max\": " + json_number(p.max);
    out += std::string(", \"has_range\": ") + (p.has_range ? "true" : "false");
    out += ", \"spare\": " + json_string(p.spare);
    out += ", \"options\": " + json_string_list(p.options);
    out += ", \"option_labels\": " + json_string_list(p.option_labels);
    out += "}";
  }
  out += set.params.empty() ? "],\n  \"controls\": [" : "\n  ],\n  \"controls\": [";
  for (size_t i = 0; i < set.controls.size(); i++) {
    const PluginControlDesc& c = set.controls[i];
    out += i ? ",\n    {" : "\n    {";
    out += "\"kind\": " + json_string(c.kind);
    out += ", \"label\": " + json_string(c.label);
    out += ", \"group\": " + json_string(c.group);
    out += ", \"params\": " + json_string_list(c.params);
    out += ", \"hints\": " + json_string(c.hints);
    out += "}";
  }
  out += set.controls.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

int cmd_params(const Args& args) {
  const std::string& name = require_plugin_argument("params", args);
  const int64 position = parse_whole("--position", args.get("--position", "0"), 0, INT64_MAX);
  const auto keyframes = load_keyframes(args);
  Plugin plugin(name);
  Instance instance(plugin, BC_RGBA8888, 640, 480, 1);
  instance.add_keyframes(keyframes);
  // Comes after the keyframes because a setting is recorded in the keyframe at the position: with
  // the order turned round it would not build on the keyframes from the file.
  instance.apply_settings(args.sets, position);
  // The position has to be set before load_configuration, which is called without one; otherwise
  // the values described would not be those of the position asked for.
  instance.server->source_position = position;
  instance.client->load_configuration();
  PluginParamSet set;
  if (!instance.client->describe_params(set))
    throw Failure("'" + name + "' (" + instance.title() + ") does not describe its parameters");
  fputs(params_json(name, instance.title(), set).c_str(), stdout);
  return 0;
}

// -- render --------------------------------------------------------------------

// -- render: sound ---------------------------------------------------------------

// Samples per call of a realtime audio plug-in, and per fragment of a
// rendered one.
const int64 audio_buffer_size = 4096;

// Shows the progress of a rendered effect on one line of standard error.
struct ProgressLine {
  // -1 means that no progress line has been started. It differs from every percentage, so the
  // first update prints, and end() uses it to tell whether there is a line to finish.
  int shown = -1;
  std::string title;
  int update(MainProgressBar* bar) {
    const int64 length = bar->get_length();
    // The share is held to 0 through 100, and a length of 0 counts as done instead of being
    // divided by. A value of 4096 in a length of 10000 gives 40, since the division drops the
    // rest.
    const int percent =
        length > 0 ? (int)std::min<int64>(100, std::max<int64>(0, bar->get_value() * 100 / length)) : 100;
    // Redraws only on a new whole percent or a new title, so an effect that reports very often
    // does not flood the terminal. The carriage return in the text puts each state over the one
    // before.
    if (percent != shown || title != bar->get_title()) {
      shown = percent;
      title = bar->get_title();
      fprintf(stderr, "\rnrvhost: %s %3d%%", title.c_str(), percent);
      fflush(stderr);
    }
    return 0;
  }
  // Ends the line so that an error message after it starts in the first column. Since shown goes
  // back to -1, a second call prints nothing, and the next instance's progress starts afresh.
  void end() {
    if (shown >= 0) fputc('\n', stderr);
    shown = -1;
  }
};

// The input sound as the plug-ins read it: a window of every channel read
// from the file, so that the reads of one call (one per channel, from each
// instance) read the file once, and the whole sound is never held.
class SoundWindow {
 public:
  // Keeps a reference to the reader, which must outlive the window. There is one vector for each
  // channel of the file, empty until the first load.
  explicit SoundWindow(SoundReader& reader) : reader(reader), channels(reader.channels()) {}

  // AudioTrack::read for channel of the file.
  int read(double* dst, int channel, int64 start, int64 len, int direction) {
    if (len <= 0) return 0;
    std::lock_guard<std::mutex> hold(lock);
    // A channel the file does not have reads as silence and returns 1. No error text is recorded,
    // so check() does not end the render because of it.
    if (channel < 0 || channel >= (int)channels.size()) {
      std::fill(dst, dst + len, 0.0);
      return 1;
    }
    // Forward start .. start + len - 1; in reverse start - 1 down to start - len.
    const int64 lo = direction ? start - len : start;
    // Reads the file only when part of the range lies outside the window. With first 0 and held
    // 65536, a read of 4096 at 61440 ends exactly at the edge and is served from memory, while one
    // at 65536 loads. When held is 0 the test is true for any range, so an empty window needs no
    // case of its own.
    if ((lo < first || lo + len > first + held) && load(lo, len)) {
      std::fill(dst, dst + len, 0.0);
      return 1;
    }
    // The pointer is good only while the lock is held: a load for another thread overwrites these
    // vectors and may move them. That is why the copy is made before the lock is let go.
    const double* c = channels[channel].data() + (lo - first);
    if (!direction) std::copy(c, c + len, dst);
    else std::reverse_copy(c, c + len, dst);
    return 0;
  }

  // The first error of a read; the plug-in got silence.  Checked after
  // each call, since reads may come from the plug-in's own threads.
  void check() {
    // Takes the same lock as read(), since another thread may be writing the text. The error is
    // not cleared, so once a read has failed each later check throws too.
    std::lock_guard<std::mutex> hold(lock);
    if (!error.empty()) throw Failure(error);
  }

 private:
  // Expects the caller to hold the lock. Fills the window from lo on for all channels at once, so
  // the reads that the other channels make for the same range find their samples here.
  int load(int64 lo, int64 len) {
    // Reads at least a whole block: for calls of 4096 samples that is 65536 / 4096 = 16 buffers
    // from one read of the file. A longer request makes the window as long as itself, and the
    // vectors grow to it and do not shrink again.
    const int64 n = std::max<int64>(len, block);
    for (auto& c : channels)
      if ((int64)c.size() < n) c.resize((size_t)n);
    // Rebuilt on each load, because the resize above may have moved a channel's samples and left
    // the old pointers dangling.
    rows.clear();
    for (auto& c : channels) rows.push_back(c.data());
    std::string message;
    // The window counts as empty while it is being overwritten. If the read fails, it stays empty,
    // and a later read cannot take half-replaced samples for those of the old position.
    held = 0;
    if (reader.read(rows.data(), lo, n, message)) {
      if (error.empty()) error = message;
      return 1;
    }
    first = lo;
    held = n;
    return 0;
  }

  // The least number of samples per channel in one load; as doubles that is 512 KiB a channel. A
  // bigger block means fewer reads of the file and more memory for each channel.
  static constexpr int64 block = 65536;
  SoundReader& reader;
  std::vector<std::vector<double>> channels;
  std::vector<double*> rows;
  // The file position of the first sample in the vectors and the number of samples valid from
  // there. The vectors can be longer than held, so their size says nothing about what is valid.
  int64 first = 0, held = 0;
  std::string error;
  std::mutex lock;  // reads may come from several threads
};

// Samples of one channel kept in an unnamed temporary file until the
// channels are put together.
class ChannelSpool {
 public:
  // tmpfile() gives a file without a name to clean up: it is gone once closed, also when an
  // exception ends the render. Copying is deleted because two owners would close the same stream
  // twice.
  ChannelSpool() : file(tmpfile()) {
    if (!file) throw Failure(std::string("cannot make a temporary file: ") + strerror(errno));
  }
  ~ChannelSpool() { fclose(file); }
  ChannelSpool(const ChannelSpool&) = delete;
  ChannelSpool& operator=(const ChannelSpool&) = delete;
  // Stores the doubles as they are, so nothing is rounded or clipped before the writer encodes
  // them. length counts samples, not bytes, and is what render_sound takes the length of the
  // output from.
  void append(const double* data, int64 n) {
    if (n > 0 && fwrite(data, sizeof(double), (size_t)n, file) != (size_t)n)
      throw Failure(std::string("cannot write a temporary file: ") + strerror(errno));
    length += n;
  }
  // C wants a flush or a seek between writing to a stream and reading from it. The flush is
  // checked as well, so that buffered samples which did not reach the disk end the render here
  // instead of turning up as silence in read().
  void rewind_for_reading() {
    if (fflush(file) != 0 || fseek(file, 0, SEEK_SET) != 0)
      throw Failure(std::string("cannot read a temporary file: ") + strerror(errno));
  }
  // Reads n samples on; silence past what was written.
  void read(double* data, int64 n) {
    // A short count is expected here: channels may have been written to different lengths, and
    // render_sound reads them all up to the longest.
    const size_t got = fread(data, sizeof(double), (size_t)n, file);
    std::fill(data + got, data + n, 0.0);
  }
  int64 length = 0;

 private:
  FILE* file;
};

// What a render to a file keeps of a plug-in's meter frames and window
// messages, which no window takes there.
constexpr int window_records_kept = 64;

// Asks a probe whether one instance takes all channels or each channel gets its own, then goes one
// of two ways. A realtime plug-in is called buffer by buffer in step with the writer; a rendered
// one runs its own loop and hands its output to a callback. Errors throw, so commit is reached
// only after every write has succeeded.
int render_sound(const Args& args, Plugin& plugin, const std::string& name) {
  if (args.has("--model")) throw UsageError("--model is for pictures; '" + name + "' is an audio plug-in");
  const std::string in_path = args.get("--in"), out_path = args.get("--out");
  const int64 position = parse_whole("--position", args.get("--position", "0"), 0, INT64_MAX);
  // The input is read piece by piece during the whole render while the output is being written, so
  // an output on the same file would destroy samples not read yet. same_file is asked as well
  // because two different paths can lead to one file.
  if (in_path == out_path || same_file(in_path, out_path))
    throw Failure("--out " + out_path + " is the input sound; it is never overwritten");
  const auto keyframes = load_keyframes(args);
  SoundReader reader;
  std::string error;
  if (reader.open(in_path, error)) {
    if (is_png_file(in_path))
      throw Failure("'" + name + "' is an audio plug-in and " + in_path +
                    " is a picture: it renders sound files");
    throw Failure(error);
  }
  const int channels = reader.channels();
  const int64 length = reader.length();
  SoundWindow window(reader);
  // --capture: the sound input records this file, fragment by fragment.
  SoundReader capture;
  // The hook returns nothing, so a failed read is left in this string for the loop to find after
  // the call. The first message is kept, and fragments asked for after it are not read any more.
  std::string capture_error;
  // Removes the hook on every way out, exceptions included. It is declared after capture and
  // capture_error and so is destroyed before them, which means the hook never outlives the objects
  // it refers to.
  struct SourceReset {
    ~SourceReset() { AudioDevice::set_source(nullptr); }
  } source_reset;
  if (args.has("--capture")) {
    const std::string capture_path = args.get("--capture");
    if (capture.open(capture_path, error)) throw Failure(error);
    AudioDevice::set_source([&capture, &capture_error](double* const* dst, int n, long long at, int samples) {
      if (n != capture.channels() || !capture_error.empty()) return;
      std::string message;
      if (capture.read(dst, at, samples, message)) capture_error = message;
    });
  }

  // One instance for all channels, or one per channel as the editor makes
  // them for a plug-in on several tracks.  They read the file through the
  // window.
  std::vector<std::unique_ptr<Instance>> instances;
  // For each instance, the file channels its tracks stand for. A stereo file gives {{0, 1}} for a
  // multichannel plug-in and {{0}, {1}} for the others.
  std::vector<std::vector<int>> channels_of;
  auto make = [&](const std::vector<int>& which) {
    auto instance = std::make_unique<Instance>(plugin, BC_RGBA8888, 640, 480, default_processors());
    PluginServer* server = instance->server.get();
    server->project.sample_rate = reader.sample_rate();
    server->audio.fragment_size = audio_buffer_size;
    if (args.has("--capture")) {
      // Tells the project that it records, with the channel count of the captured file; the hook
      // above leaves a fragment untouched when it is asked for with another count.
      server->project.has_recording = 1;
      server->project.recording.aconfig_in.channels = capture.channels();
    }
    // Turns the instance's own channel number into the file's: the second instance on a stereo
    // file asks for its channel 0 and gets channel 1. The list is captured by value because the
    // one passed to make is gone once make returns, while this function is called during the whole
    // render.
    server->audio.source = [&window, which](double* dst, int channel, int64 start, int64 len, int dir) {
      if (channel < 0 || channel >= (int)which.size()) {
        std::fill(dst, dst + std::max<int64>(len, 0), 0.0);
        return 1;
      }
      return window.read(dst, which[channel], start, len, dir);
    };
    instance->add_keyframes(keyframes);
    instance->apply_settings(args.sets, position);
    // A render to a file has no window: the records of what the plug-in
    // sends one are kept short, so a long sound renders in flat memory.
    server->record_limit = window_records_kept;
    // Moves just the pointer; the Instance stays where it is, so what was set through server
    // remains in force.
    instances.push_back(std::move(instance));
    channels_of.push_back(which);
  };
  {
    // The probe is needed because the number of instances depends on the answer. It lives in a
    // block of its own and is gone before the output is opened.
    Instance probe(plugin, BC_RGBA8888, 640, 480, 1);
    if (probe.client->is_transition())
      throw Failure("'" + name + "' (" + probe.title() + ") is a transition, which needs two tracks");
    if (probe.client->is_multichannel()) {
      std::vector<int> all(channels);
      for (int c = 0; c < channels; c++) all[c] = c;
      make(all);
    } else {
      for (int c = 0; c < channels; c++) make({c});
    }
  }

  SoundWriter writer;
  // Opened only after all instances have taken their keyframes and settings, so a mistake in those
  // is reported before the output is touched. Encoding, rate and channel count are the input's.
  if (writer.open(out_path, reader.format(), channels, reader.sample_rate(), error)) throw Failure(error);
  std::vector<const double*> rows(channels);
  if (instances[0]->client->is_realtime()) {
    // Buffer by buffer: every instance's call, then the buffer is written.
    std::vector<std::vector<std::unique_ptr<Samples>>> owned(instances.size());
    std::vector<std::vector<Samples*>> buffers(instances.size());
    for (size_t k = 0; k < instances.size(); k++)
      for (size_t i = 0; i < channels_of[k].size(); i++) {
        // The unique_ptr owns the samples, and the plain pointer beside it forms the array that
        // process_audio takes. The buffers are made once and used again for each step of the loop.
        owned[k].push_back(std::make_unique<Samples>(audio_buffer_size));
        buffers[k].push_back(owned[k].back().get());
      }
    for (int64 start = 0; start < length; start += audio_buffer_size) {
      // The last buffer is cut to what is left: a length of 10000 runs as 4096, 4096 and 1808
      // samples. A length of 0 runs no call at all.
      const int64 size = std::min(audio_buffer_size, length - start);
      for (size_t k = 0; k < instances.size(); k++) {
        const int n = (int)channels_of[k].size();
        const int result = instances[k]->server->process_audio(buffers[k].data(), n, size, start);
        // No window takes the meter frames: they go as they come, the
        // newest kept, which the plug-in may still be filling.
        instances[k]->server->gui_frames.keep_newest(window_records_kept);
        // Read errors are looked at before the plug-in's own result. A failed read gave it
        // silence, so it may well report success, and if it does not, the file error is the cause
        // worth printing.
        window.check();
        if (!capture_error.empty()) throw Failure(capture_error);
        if (result != 0)
          throw Failure("'" + name + "' (" + instances[k]->title() + ") failed at sample " +
                        std::to_string(start) + " (result " + std::to_string(result) + ")");
        // Puts each output in the place of its file channel, whichever instance made it. These are
        // pointers into the reused buffers, so the write has to come before the next round of
        // calls overwrites them.
        for (int i = 0; i < n; i++) rows[channels_of[k][i]] = buffers[k][i]->get_data();
      }
      if (writer.write(rows.data(), size, error)) throw Failure(error);
    }
    // The end of the render, as at the end of playback.
    for (auto& instance : instances) instance->client->render_stop();
  } else {
    // A rendered effect reads the track as often as it needs.  One instance
    // writes all channels as it goes; instances of one channel each run one
    // after the other, their output kept in temporary files until the
    // channels are written together.
    ProgressLine progress;
    std::vector<std::unique_ptr<ChannelSpool>> spools;
    // Filled only when there are several instances. Further down an empty list is the sign that
    // the one instance writes straight to the output.
    if (instances.size() > 1)
      for (int c = 0; c < channels; c++) spools.push_back(std::make_unique<ChannelSpool>());
    for (size_t k = 0; k < instances.size(); k++) {
      PluginClient* client = instances[k]->client;
      PluginServer* server = instances[k]->server.get();
      client->load_defaults();
      // A rendered effect gets its settings from load_defaults and then from its dialog, so this
      // order matters. In this command the dialogs are answered by UnattendedDialogs, and a
      // cancelled one ends the render here.
      if (client->get_parameters()) throw Failure("'" + name + "': the settings were cancelled");
      server->on_progress = [&progress](MainProgressBar* bar) { return progress.update(bar); };
      const std::vector<int>& which = channels_of[k];
      // Lives outside the callback because rows points into it while the writer runs. It grows to
      // the longest fragment seen and holds nothing but zeros.
      std::vector<double> silence;
      const int result = server->render_audio(
          (int)which.size(), 0, length, [&](Samples** b, int n, int64 count) {
            if (count <= 0) return 0;
            if (spools.empty()) {
              // Channels the effect did not write are silence.
              for (int c = 0; c < channels; c++) {
                if (c < n) {
                  rows[c] = b[c]->get_data();
                  continue;
                }
                if ((int64)silence.size() < count) silence.assign((size_t)count, 0.0);
                rows[c] = silence.data();
              }
              if (writer.write(rows.data(), count, error)) return 1;
            } else {
              // Bounded by both counts: channels beyond those of this instance are dropped, since
              // they have no spool to go to.
              for (int i = 0; i < n && i < (int)which.size(); i++)
                spools[which[i]]->append(b[i]->get_data(), count);
            }
            return 0;
          });
      // Comes before the checks that throw, so their message does not land on the progress line.
      progress.end();
      window.check();
      // When the callback fails it leaves the writer's message in error. That message is
      // preferred, because the general text below would blame the plug-in for a failed write.
      if (result == -1 && !error.empty()) throw Failure(error);
      if (result)
        throw Failure("'" + name + "' (" + instances[k]->title() + ") " +
                      (result == 1 ? "was cancelled" : "could not render the track"));
    }
    if (!spools.empty()) {
      // The output is as long as the longest spool, not as the input, since a rendered effect
      // decides how much it writes. With spools of 480000 and 470000 samples, 480000 are written
      // and the second channel ends in 10000 samples of silence.
      int64 total = 0;
      for (auto& sp : spools) {
        total = std::max(total, sp->length);
        sp->rewind_for_reading();
      }
      std::vector<std::vector<double>> block(channels, std::vector<double>((size_t)audio_buffer_size));
      // Set once for the whole loop: the vectors of block are not resized, so the pointers stay
      // good while the contents are replaced for each buffer.
      for (int c = 0; c < channels; c++) rows[c] = block[c].data();
      for (int64 start = 0; start < total; start += audio_buffer_size) {
        const int64 n = std::min(audio_buffer_size, total - start);
        for (int c = 0; c < channels; c++) spools[c]->read(block[c].data(), n);
        if (writer.write(rows.data(), n, error)) throw Failure(error);
      }
    }
  }
  if (writer.commit(error)) throw Failure(error);
  return 0;
}

// A synthesis effect without a track: a picture of --size (default 640x480)
// in --model (default RGBA8888) from a black frame, or --duration seconds of
// sound at --rate Hz, one channel, from silence.
int render_synthesis(const Args& args, Plugin& plugin, const std::string& name, bool audio) {
  const std::string out_path = args.get("--out");
  const int64 position = parse_whole("--position", args.get("--position", "0"), 0, INT64_MAX);
  const auto keyframes = load_keyframes(args);
  if (!audio) {
    // An option that belongs to the other kind of output is refused, not ignored, so that a
    // mistaken command does not quietly render something else.
    if (args.has("--duration")) throw UsageError("--duration is for sound; '" + name + "' makes pictures");
    int w = 640, h = 480;
    if (args.has("--size")) parse_size(args.get("--size"), w, h);
    const int model = args.has("--model") ? parse_model(args.get("--model")) : BC_RGBA8888;
    Instance instance(plugin, model, w, h, default_processors());
    instance.require_video_effect();
    instance.add_keyframes(keyframes);
    instance.apply_settings(args.sets, position);
    VFrame input(w, h, model), output(w, h, model);
    instance.process(&input, &output, position);
    write_picture(out_path, &output);
    return 0;
  }
  if (args.has("--size") || args.has("--model"))
    throw UsageError("--size and --model are for pictures; '" + name + "' makes sound");
  if (!args.has("--duration") || !args.has("--rate"))
    throw UsageError("render of '" + name + "' without --in needs --duration SECONDS and --rate HZ");
  const int rate = (int)parse_whole("--rate", args.get("--rate"), 1, 1000000);
  const std::string duration_text = args.get("--duration");
  char* end = nullptr;
  // The whole text has to be a number: "10s" leaves end at the s and is refused. The test is
  // written as !(seconds > 0) because that also catches "nan", which strtod accepts, and the upper
  // limit catches "inf".
  const double seconds = strtod(duration_text.c_str(), &end);
  if (duration_text.empty() || *end || !(seconds > 0) || seconds > 86400)
    throw UsageError("--duration takes seconds above 0 and up to 86400, not '" + duration_text + "'");
  // Rounded to the nearest sample and at least one: 0.5 seconds at 44100 Hz is 22050, while a
  // millionth of a second at 8000 Hz would round to 0 and becomes 1. At the highest rate and
  // duration the product is 86,400,000,000, which fits easily.
  const int64 length = std::max<int64>(1, (int64)std::llround(seconds * rate));
  Instance instance(plugin, BC_RGBA8888, 640, 480, default_processors());
  PluginServer* server = instance.server.get();
  server->project.sample_rate = rate;
  server->audio.fragment_size = audio_buffer_size;
  // Answers each read with silence and success, so an effect that reads its track before adding to
  // it does not take the absence of a sound for an error. The length is held to 0 or more so that
  // the fill never runs backwards.
  server->audio.source = [](double* dst, int, int64, int64 len, int) {
    std::fill(dst, dst + std::max<int64>(len, 0), 0.0);
    return 0;
  };
  instance.add_keyframes(keyframes);
  instance.apply_settings(args.sets, position);
  std::string error;
  SoundWriter writer;
  if (writer.open(out_path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, error)) throw Failure(error);
  if (instance.client->is_realtime()) {
    Samples buffer(audio_buffer_size);
    Samples* buffers[] = {&buffer};
    for (int64 start = 0; start < length; start += audio_buffer_size) {
      const int64 size = std::min(audio_buffer_size, length - start);
      // The loop counts from 0, but the plug-in is told position + start, so keyframes apply as on
      // a track rendered from --position on. With position 48000 the second buffer is at 52096.
      const int result = server->process_audio(buffers, 1, size, position + start);
      if (result != 0)
        throw Failure("'" + name + "' (" + instance.title() + ") failed at sample " +
                      std::to_string(start) + " (result " + std::to_string(result) + ")");
      const double* rows[] = {buffer.get_data()};
      if (writer.write(rows, size, error)) throw Failure(error);
    }
    instance.client->render_stop();
  } else {
    ProgressLine progress;
    instance.client->load_defaults();
    if (instance.client->get_parameters()) throw Failure("'" + name + "': the settings were cancelled");
    server->on_progress = [&progress](MainProgressBar* bar) { return progress.update(bar); };
    // Covers the same stretch as the realtime loop, from position over length samples. The
    // callback passes the writer's result on, so a failed write is nonzero for render_audio and
    // leaves its text in error.
    const int result = server->render_audio(1, position, position + length,
                                            [&](Samples** b, int, int64 count) {
                                              if (count <= 0) return 0;
                                              const double* rows[] = {b[0]->get_data()};
                                              return writer.write(rows, count, error);
                                            });
    progress.end();
    if (result == -1 && !error.empty()) throw Failure(error);
    if (result)
      throw Failure("'" + name + "' (" + instance.title() + ") " +
                    (result == 1 ? "was cancelled" : "could not render the track"));
  }
  if (writer.commit(error)) throw Failure(error);
  return 0;
}

// An audio transition from the first --in to the second, buffer by buffer,
// one instance per channel.
int render_sound_transition(const Args& args, Plugin& plugin, const std::string& name) {
  if (args.ins.size() != 2) throw UsageError("'" + name + "' is a transition: it takes --in OUTGOING --in INCOMING");
  if (args.has("--model")) throw UsageError("--model is for pictures; '" + name + "' is an audio plug-in");
  const std::string out_path = args.get("--out");
  for (const std::string& in : args.ins)
    if (in == out_path || same_file(in, out_path))
      throw Failure("--out " + out_path + " is an input sound; it is never overwritten");
  const auto keyframes = load_keyframes(args);
  SoundReader readers[2];
  std::string error;
  for (int i = 0; i < 2; i++)
    if (readers[i].open(args.ins[i], error)) throw Failure(error);
  if (readers[0].sample_rate() != readers[1].sample_rate())
    throw Failure(args.ins[0] + " and " + args.ins[1] + " have different sample rates (" +
                  std::to_string(readers[0].sample_rate()) + ", " + std::to_string(readers[1].sample_rate()) +
                  ")");
  const int64 shorter = std::min(readers[0].length(), readers[1].length());
  // The upper limit of half the range leaves room for the last start += audio_buffer_size, which
  // steps past length before the loop ends. --length may also be more than the shorter sound has.
  const int64 length = args.has("--length") ? parse_whole("--length", args.get("--length"), 1, INT64_MAX / 2) : shorter;
  // The sound with more channels decides: from mono to stereo the result is stereo, and the second
  // channel comes in from silence.
  const int channels = std::max(readers[0].channels(), readers[1].channels());
  std::vector<std::unique_ptr<Instance>> instances;
  for (int c = 0; c < channels; c++) {
    auto instance = std::make_unique<Instance>(plugin, BC_RGBA8888, 640, 480, 1);
    instance->server->project.sample_rate = readers[0].sample_rate();
    instance->add_keyframes(keyframes);
    instance->apply_settings(args.sets, 0);
    instances.push_back(std::move(instance));
  }
  SoundWriter writer;
  if (writer.open(out_path, readers[0].format(), channels, readers[0].sample_rate(), error)) throw Failure(error);
  // Each sound's channels for one buffer; the channels a sound lacks stay silent.
  std::vector<std::vector<double>> block[2];
  std::vector<double*> rows[2];
  // block gets all channels of the output and rows only those the sound has. The reader therefore
  // never writes to the missing ones, which keep the zeros from assign for the whole transition.
  for (int i = 0; i < 2; i++) {
    block[i].assign(channels, std::vector<double>((size_t)audio_buffer_size, 0.0));
    for (int c = 0; c < readers[i].channels(); c++) rows[i].push_back(block[i][c].data());
  }
  std::vector<std::unique_ptr<Samples>> outgoing, incoming;
  for (int c = 0; c < channels; c++) {
    outgoing.push_back(std::make_unique<Samples>(audio_buffer_size));
    incoming.push_back(std::make_unique<Samples>(audio_buffer_size));
  }
  std::vector<const double*> written(channels);
  for (int64 start = 0; start < length; start += audio_buffer_size) {
    const int64 size = std::min(audio_buffer_size, length - start);
    for (int i = 0; i < 2; i++)
      if (readers[i].read(rows[i].data(), start, size, error)) throw Failure(error);
    for (int c = 0; c < channels; c++) {
      // Both sounds are copied afresh for each buffer because the call leaves its result in the
      // incoming samples. Working directly on block would carry that result into the next buffer
      // for a channel the reader does not refill.
      std::copy(block[0][c].begin(), block[0][c].begin() + size, outgoing[c]->get_data());
      std::copy(block[1][c].begin(), block[1][c].begin() + size, incoming[c]->get_data());
      const int result =
          instances[c]->server->process_audio_transition(outgoing[c].get(), incoming[c].get(), size, start, length);
      if (result != 0)
        throw Failure("'" + name + "' (" + instances[c]->title() + ") failed at sample " + std::to_string(start) +
                      " (result " + std::to_string(result) + ")");
      // Points at the incoming samples, where the transition has put its result; they stay
      // untouched until the write below has taken them.
      written[c] = incoming[c]->get_data();
    }
    if (writer.write(written.data(), size, error)) throw Failure(error);
  }
  for (auto& instance : instances) instance->client->render_stop();
  if (writer.commit(error)) throw Failure(error);
  return 0;
}

// Nobody answers the dialogs of a render from the command line.  A dialog is
// accepted as it stands and an error box is printed on standard error; a
// dialog shown again after an error box is cancelled, since what it holds
// cannot change and accepting it again would only bring the same error.
class UnattendedDialogs {
 public:
  // Sets a hook for the whole process that holds a pointer to this object, so the object must not
  // move or be copied, and the destructor takes the hook away again.
  UnattendedDialogs() {
    kt_set_dialog_hook([this](KT_Window* dialog) {
      // An error box is a dialog too and comes through the same hook, so it is recognised by its
      // type first. Any other dialog gets no answer from here as long as no error has been shown.
      if (auto* box = dynamic_cast<ErrorBox*>(dialog)) {
        fprintf(stderr, "nrvhost: %s: %s\n", box->get_title(), box->get_message());
        error_shown = true;
      } else if (error_shown) {
        dialog->set_done(1);
      }
    });
  }
  ~UnattendedDialogs() { kt_set_dialog_hook(nullptr); }
  UnattendedDialogs(const UnattendedDialogs&) = delete;
  UnattendedDialogs& operator=(const UnattendedDialogs&) = delete;

 private:
  // Set by the first error box and not cleared afterwards, so each later dialog of the same render
  // is cancelled, whichever instance opens it.
  bool error_shown = false;
};

int cmd_render(const Args& args) {
  const std::string& name = require_plugin_argument("render", args);
  // Declared before any plug-in is loaded, so it is in place for dialogs opened while instances
  // are made and is removed only after they are gone.
  const UnattendedDialogs dialogs;
  if (!args.has("--in")) {
    if (!args.has("--out")) throw UsageError("render needs --out IMAGE or SOUND");
    Plugin plugin(name);
    bool audio = false;
    {
      // Without --in only a synthesis effect has something to render, and that can only be learned
      // from an instance. The block ends the probe before render_synthesis makes the one that does
      // the work.
      Instance probe(plugin, BC_RGBA8888, 640, 480, 1);
      if (!probe.client->is_synthesis())
        throw UsageError("render needs --in IMAGE or SOUND (only a synthesis effect renders without one)");
      audio = probe.client->is_audio() != 0;
    }
    return render_synthesis(args, plugin, name, audio);
  }
  if (args.has("--size") || args.has("--duration"))
    throw UsageError("--size and --duration are for a synthesis effect without --in");
  if (!args.has("--out")) throw UsageError("render needs --out IMAGE or SOUND");
  const std::string in_path = args.get("--in"), out_path = args.get("--out");
  const int64 position = parse_whole("--position", args.get("--position", "0"), 0, INT64_MAX);
  // -1 stands for no --model given. The picture's own model replaces it once the picture has been
  // read, which is not until after the kinds of render have been told apart.
  int model = args.has("--model") ? parse_model(args.get("--model")) : -1;
  {
    // Sound is split off first, because the tests below judge paths and options as pictures or
    // clips. A video plug-in leaves this block and is loaded again, by name, for its own kind of
    // render.
    Plugin plugin(name);
    Instance probe(plugin, BC_RGBA8888, 640, 480, 1);
    if (probe.client->is_audio()) {
      if (probe.client->is_transition()) return render_sound_transition(args, plugin, name);
      if (args.has("--length")) throw UsageError("--length is for audio transitions");
      if (args.ins.size() > 1) throw UsageError("an audio plug-in takes one --in");
      return render_sound(args, plugin, name);
    }
  }
  // One picture in, one out; or pictures on several tracks of a
  // multichannel effect.  Everything else renders as a clip.
  bool pictures = !args.has("--range") && !args.has("--rate") && !args.has("--codec") &&
                  !args.has("--cache") && !is_sequence_pattern(in_path) && !is_clip_path(out_path);
  // One sequence or video file among the inputs is enough to make the whole render a clip, even
  // when the others are single pictures.
  if (args.ins.size() > 1)
    for (const auto& in : args.ins) pictures = pictures && !is_sequence_pattern(in) && !is_clip_path(in);
  if (!pictures) return render_clip(args, name);
  if (in_path == out_path || same_file(in_path, out_path))
    throw Failure("--out " + out_path + " is the input picture; it is never overwritten");
  const auto keyframes = load_keyframes(args);

  std::string error;
  for (const auto& in : args.ins)
    if (in == out_path || same_file(in, out_path))
      throw Failure("--out " + out_path + " is an input picture; it is never overwritten");
  auto picture = read_png(in_path, error);
  if (!picture) {
    // Asked only after reading the PNG has failed, to replace its general error by the likelier
    // reason: a sound given to a video plug-in.
    if (is_sound_file(in_path))
      throw Failure("'" + name + "' is a video plug-in and " + in_path +
                    " is a sound file: it renders pictures");
    throw Failure(error);
  }
  if (model < 0) model = picture->get_color_model();
  const int w = picture->get_w(), h = picture->get_h();

  Plugin plugin(name);
  Instance instance(plugin, model, w, h, default_processors());
  instance.require_video_effect();
  instance.add_keyframes(keyframes);
  instance.add_cameras(args.cameras);
  instance.apply_settings(args.sets, position);
  auto input = convert(picture.get(), model);
  if (args.ins.size() > 1) {
    // Tracks 2, 3, ... of a multichannel effect, each a picture of its own
    // (the host fits it to the first track's size and model as it reads it).
    if (!instance.client->is_multichannel())
      throw Failure("'" + name + "' (" + instance.title() + ") works on one track; give one --in");
    // tracks holds the pictures as read, from the second input on, and frames holds one output for
    // each track. So tracks[0] belongs to track 1, which is the reason for the i + 1 where they
    // are given to the server.
    std::vector<std::unique_ptr<VFrame>> tracks, frames;
    std::vector<VFrame*> pointers;
    for (size_t i = 0; i < args.ins.size(); i++) {
      if (i > 0) {
        auto track = read_png(args.ins[i], error);
        if (!track) throw Failure(error);
        tracks.push_back(std::move(track));
      }
      frames.push_back(std::make_unique<VFrame>(w, h, model));
      pointers.push_back(frames.back().get());
    }
    PluginServer* server = instance.server.get();
    server->set_fallback_frame(input.get(), 0);
    for (size_t i = 0; i < tracks.size(); i++) server->set_fallback_frame(tracks[i].get(), (int)i + 1);
    // A multichannel effect is called once with an output for every track, but only the first
    // track's output is written to the file.
    const int result = server->process_video(pointers.data(), (int)pointers.size(), position);
    if (result != 0)
      throw Failure("'" + name + "' (" + instance.title() + ") failed on the frame (result " +
                    std::to_string(result) + ")");
    write_picture(out_path, pointers[0]);
    return 0;
  }
  VFrame output(w, h, model);
  instance.process(input.get(), &output, position);
  write_picture(out_path, &output);
  return 0;
}

// -- bench ---------------------------------------------------------------------

int cmd_bench(const Args& args) {
  // Tested before the plug-in name is required, because the clip form of the command may leave the
  // name out.
  if (args.has("--in")) return bench_clip(args);
  const std::string& name = require_plugin_argument("bench", args);
  int w = 1920, h = 1080;
  if (args.has("--size")) parse_size(args.get("--size"), w, h);
  const int model = parse_model(args.get("--model", "rgba8"));
  const int frames = (int)parse_whole("--frames", args.get("--frames", "100"), 1, 1000000);
  const int threads =
      (int)parse_whole("--threads", args.get("--threads", std::to_string(default_processors())), 1, 1024);

  const auto keyframes = load_keyframes(args);
  // N threads: a project of N processors, run on N processors.
  const ProcessorLimit limit(threads);
  // Loaded only after the limit is in force. Threads take over the processors of the thread that
  // starts them, so a pool made earlier would run on more than the N processors the result is
  // printed for.
  Plugin plugin(name);
  Instance instance(plugin, model, w, h, threads);
  instance.require_video_effect();
  instance.add_keyframes(keyframes);
  instance.apply_settings(args.sets, 0);
  auto picture = make_test_picture(w, h);
  auto input = convert(picture.get(), model);
  VFrame output(w, h, model);
  instance.server->set_fallback_frame(input.get());
  // As in the editor, the frame the effect reads at its own position is
  // already in the buffer it renders into: it is put there before each call,
  // untimed, and reading it costs the call nothing.  Other tracks and
  // positions are read from the picture.
  const VFrame* source = input.get();
  // Returning 0 without touching dst tells the server that the frame is there already, as run()
  // has put it. Any other destination is filled from the picture within the timed call, so an
  // effect that reads more frames pays for them.
  instance.server->frame_source = [&output, source](VFrame* dst, int, int64) {
    if (dst == &output) return 0;
    return dst->transfer_from(source);
  };

  // Seconds of one frame call.
  auto run = [&](int64 position) {
    // Needed before each call, since the effect renders into the same frame: without it, the
    // second call would work on the result of the first. It stands before the clock is read and so
    // is not counted.
    output.copy_from(source);
    const auto start = std::chrono::steady_clock::now();
    int result = instance.server->process_video(&output, position);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 0)
      throw Failure("'" + name + "' failed on the frame (result " + std::to_string(result) + ")");
    return s;
  };
  // A tenth of the frames but at least three: 100 frames give 10, and 5 give 3. What happens once,
  // such as starting the worker pool on the first frame, stays out of the figure this way.
  const int warm_up = std::max(3, frames / 10);
  for (int i = 0; i < warm_up; i++) run(0);
  double seconds = 0;
  for (int i = 0; i < frames; i++) seconds += run(0);
  printf("%s (%s): %dx%d %s, %d thread%s, %d frames: %.1f frames/s, %.3f ms/frame\n", name.c_str(),
         instance.title(), w, h, KT_CModels::name(model), threads, threads == 1 ? "" : "s", frames,
         seconds > 0 ? frames / seconds : 0.0, seconds * 1000 / frames);
  // The same frame copied as it is, for comparison.
  {
    // Gives the figure above a scale that does not depend on the machine: 6 ms for the plug-in and
    // 1.5 ms for the copy mean that it costs as much as four copies.
    VFrame copy(w, h, model);
    const auto copy_start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) copy.copy_from(input.get());
    const double copy_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - copy_start).count();
    printf("plain copy: %dx%d %s, %d frames: %.1f frames/s, %.3f ms/frame\n", w, h,
           KT_CModels::name(model), frames, copy_seconds > 0 ? frames / copy_seconds : 0.0,
           copy_seconds * 1000 / frames);
  }
  // A frame left as it was read: what was timed is the pass-through.
  if (output.equals(input.get()))
    printf("note: the output is the input unchanged: with these settings '%s' passes the frame "
           "through, so this measures the pass-through\n",
           name.c_str());
  return 0;
}

// -- demo ----------------------------------------------------------------------

// One setting per describing plug-in that shows what it does; plug-ins not
// named here get their first ranged number halfway between its default and
// its maximum.
const std::map<std::string, std::vector<Setting>> demo_settings = {
    {"brightness", {{"brightness", "30"}, {"contrast", "20"}}},
};

// An entry in demo_settings wins. Otherwise the first float with a range whose target differs from
// its default is changed, and nothing else. An empty result means there is nothing to show beyond
// the default picture.
std::vector<Setting> demo_setting_for(const std::string& name, const PluginParamSet& set) {
  auto it = demo_settings.find(name);
  if (it != demo_settings.end()) return it->second;
  for (const auto& p : set.params) {
    if (p.type != "float" || !p.has_range) continue;
    const double def = strtod(p.default_value.c_str(), nullptr);
    // Halfway from the default towards the maximum: default 0 and maximum 100 give 50. A default
    // already at the maximum goes halfway down to the minimum instead, so 100 with a minimum of 0
    // gives 50 too. If there is no room either way, the target equals the default and the
    // parameter is passed over.
    const double target = p.max > def ? def + (p.max - def) / 2 : def + (p.min - def) / 2;
    if (target == def) continue;
    char text[64];
    snprintf(text, sizeof(text), "%.6g", target);
    return {{p.name, text}};
  }
  return {};
}

// Makes the settings fit for a file name: brightness=30 with contrast=20 gives
// "-brightness30-contrast20", and a minus sign becomes an underscore, so gain=-0.5 gives
// "-gain_0.5". The cast to unsigned char is needed because isalnum is undefined for negative
// values.
std::string setting_suffix(const std::vector<Setting>& sets) {
  std::string suffix;
  for (const auto& s : sets) {
    suffix += "-";
    for (char c : s.name + s.value)
      suffix += (isalnum((unsigned char)c) || c == '.' || c == '_') ? c : '_';
  }
  return suffix;
}

std::string setting_text(const std::vector<Setting>& sets) {
  std::string text;
  for (const auto& s : sets) text += (text.empty() ? "" : " ") + s.name + "=" + s.value;
  return text;
}

int cmd_demo(const Args& args) {
  if (!args.positional.empty()) throw UsageError("unexpected argument '" + args.positional[0] + "'");
  const std::string dir = args.get("--out", "out");
  const int model = parse_model(args.get("--model", "rgb8"));
  const int w = 640, h = 360;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Failure("cannot make " + dir + ": " + ec.message());

  struct Written {
    std::string file, what;
  };
  // The rows printed at the end, in the order the files were made. The test picture is always the
  // first, so a size of 1 later on means that no plug-in has produced anything.
  std::vector<Written> written;
  auto picture = make_test_picture(w, h);
  write_picture(dir + "/source.png", picture.get());
  written.push_back({"source.png", "the test picture"});
  auto input = convert(picture.get(), model);

  int failures = 0;
  const std::string plugin_dir = PluginFile::plugin_dir();
  for (const auto& path : PluginFile::list(plugin_dir)) {
    const std::string name = base_name(path);
    try {
      Plugin plugin(path);
      plugin.name = name;
      PluginParamSet set;
      {
        Instance probe(plugin, model, w, h, default_processors());
        // Leaves out everything that cannot turn one picture into another by itself. Skipping
        // counts neither as a file nor as a failure.
        if (probe.client->is_audio() || !probe.client->is_video() || probe.client->is_transition())
          continue;
        // Puts back an empty set when the plug-in does not describe itself, so nothing a refused
        // call may have added is taken for a parameter.
        if (!probe.client->describe_params(set)) set = PluginParamSet();
      }
      // Makes a new instance for each picture, so that the picture with the changed setting does
      // not depend on anything the plug-in kept from the default one.
      auto render = [&](const std::vector<Setting>& sets, const std::string& file) {
        Instance instance(plugin, model, w, h, default_processors());
        instance.apply_settings(sets, 0);
        VFrame output(w, h, model);
        instance.process(input.get(), &output, 0);
        write_picture(dir + "/" + file, &output);
        std::string what = std::string(instance.title()) + ", " +
                           (sets.empty() ? std::string("default settings") : setting_text(sets));
        written.push_back({file, what});
      };
      render({}, name + ".png");
      const auto sets = set.params.empty() ? std::vector<Setting>() : demo_setting_for(name, set);
      if (!sets.empty()) render(sets, name + setting_suffix(sets) + ".png");
    } catch (const Failure& e) {
      // One plug-in's failure does not end the demo. Pictures it finished before the failure stay
      // in the list, and the count makes the exit status 1.
      print_error(e.what());
      failures++;
    }
  }
  try {
    std::vector<std::pair<std::string, std::string>> clips;
    failures += demo_clips(dir, model, clips);
    for (const auto& c : clips) written.push_back({c.first, c.second});
  } catch (const Failure& e) {
    print_error(e.what());
    failures++;
  }
  // An empty plug-in directory counts as a failure here, unlike in list. It is reported only when
  // nothing else has failed, since otherwise the errors printed above already explain the missing
  // pictures.
  if (written.size() == 1 && !failures) {
    print_error(("no video plug-ins in " + plugin_dir).c_str());
    failures++;
  }
  // The full path is just for the printed line. If it cannot be worked out, the directory is shown
  // as it was given.
  std::string where = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (ec) where = dir;
  printf("nrvhost demo: %zu file%s in %s\n", written.size(), written.size() == 1 ? "" : "s",
         where.c_str());
  size_t width = 0;
  for (const auto& f : written) width = std::max(width, f.file.size());
  for (const auto& f : written) printf("  %-*s  %s\n", (int)width, f.file.c_str(), f.what.c_str());
  return failures ? 1 : 0;
}

// -- panel ---------------------------------------------------------------------
//
// The host's Qt side is loaded for this command only, so that the others never
// pull Qt in.

#ifndef NRV_HOSTQT_LIBRARY
#define NRV_HOSTQT_LIBRARY "libnrvhostqt.so"
#endif

int cmd_panel(const Args& args) {
  const std::string& name = require_plugin_argument("panel", args);
  if (!args.has("--png")) throw UsageError("panel needs --png FILE");
  // Loaded before Qt, so a wrong name fails early; what goes on to the Qt side is the path found
  // here, not the name from the command line.
  Plugin plugin(name);
  // RTLD_NOW resolves all symbols at once, so a missing one is reported here and not in the middle
  // of drawing. If the path set at build time does not load, the plain name is tried, which the
  // loader looks up in its own search path.
  void* qt = dlopen(NRV_HOSTQT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!qt) qt = dlopen("libnrvhostqt.so", RTLD_NOW | RTLD_LOCAL);
  if (!qt) {
    // Reports the second attempt, the last one made. dlerror may return null, and a std::string
    // cannot be extended by a null pointer.
    const char* e = dlerror();
    throw Failure(std::string("cannot load the host's Qt side: ") + (e ? e : "unknown error"));
  }
  std::unique_ptr<VFrame> input;
  if (args.has("--in")) {
    std::string e;
    input = read_png(args.get("--in"), e);
    if (!input) throw Failure(e);
  }
  // Has to match the exported function exactly: dlsym gives back an untyped pointer, so the
  // compiler cannot notice when the two drift apart.
  typedef int (*snapshot_t)(const char*, const char*, const VFrame*, char*, int);
  auto snapshot = (snapshot_t)dlsym(qt, "nrv_panel_snapshot_frame");
  if (!snapshot) throw Failure("the host's Qt side has no nrv_panel_snapshot_frame");
  // Starts out as zeros, so a failure that writes no text still leaves a valid, empty string for
  // the exception.
  char error[1024] = {0};
  // The Qt side stays loaded until the program ends: Qt does not expect to be
  // unloaded.
  if (snapshot(plugin.path.c_str(), args.get("--png").c_str(), input.get(), error, sizeof(error)))
    throw Failure(error);
  printf("%s\n", args.get("--png").c_str());
  return 0;
}

}  // namespace

// Returns 0 for success, 1 for a failure and 2 for a command line that makes no sense. An
// exception of any other type is not caught here.
int nrvhost_main(int argc, char** argv) {
  // A plug-in's error box is one line on standard error here.
  MainError::print = true;
  if (argc < 2) {
    fputs(usage_text, stderr);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    fputs(usage_text, stdout);
    return 0;
  }
  // Help wins anywhere on the line and is looked for before the options are parsed, so "render
  // --help" works although --in and --out are absent. A word that follows an option as its value
  // counts as well.
  for (int i = 2; i < argc; i++) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      fputs(usage_text, stdout);
      return 0;
    }
  }
  try {
    // The number is the index of the first argument to parse, 2 being the one after the command,
    // and the list holds the options the command accepts. A new option has to be added here as
    // well as in its cmd_ function and in the usage text.
    if (command == "list") return cmd_list(parse_args(command, argc, argv, 2, {}));
    if (command == "params")
      return cmd_params(parse_args(command, argc, argv, 2, {"--keyframes", "--position", "--set"}));
    if (command == "render")
      return cmd_render(parse_args(command, argc, argv, 2,
                                   {"--in", "--out", "--set", "--keyframes", "--model", "--position",
                                    "--range", "--rate", "--codec", "--cache", "--size",
                                    "--duration", "--camera", "--length",
                                    "--capture"}));
    // Has to come before the plain bench, which would take the same command. It applies only when
    // --all directly follows bench, and parsing then starts at 3, behind it.
    if (command == "bench" && argc > 2 && std::string(argv[2]) == "--all") {
      // "--all" alone takes no value: the rest are the table's options.
      return cmd_bench_all(parse_args(command, argc, argv, 3, {"--frames", "--seconds", "--only", "--limit", "--runs"}));
    }
    if (command == "bench")
      return cmd_bench(
          parse_args(command, argc, argv, 2,
                     {"--size", "--model", "--frames", "--threads", "--set", "--keyframes", "--in",
                      "--cache"}));
    if (command == "probe") return cmd_probe(parse_args(command, argc, argv, 2, {}));
    if (command == "generate")
      return cmd_generate(
          parse_args(command, argc, argv, 2, {"--out", "--size", "--frames", "--rate", "--codec"}));
    if (command == "theme") return cmd_theme(parse_args(command, argc, argv, 2, {"--png"}));
    if (command == "panel") return cmd_panel(parse_args(command, argc, argv, 2, {"--png", "--in"}));
    if (command == "window")
      return cmd_window(parse_args(command, argc, argv, 2, {"--in", "--png", "--set", "--keyframes"}));
    if (command == "demo") return cmd_demo(parse_args(command, argc, argv, 2, {"--out", "--model"}));
    // Reached only when no name matched, since each command above returns. Thrown inside the try
    // block, it ends like other usage errors, with the hint to --help and status 2.
    throw UsageError("unknown command '" + command + "'");
  } catch (const UsageError& e) {
    print_error(e.what(), " (see nrvhost --help)");
    return 2;
  } catch (const Failure& e) {
    print_error(e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    // A frame too large for the memory, from a huge --size for example, ends here. The text is
    // fixed and printed directly, so reporting it does not need to build a string.
    fprintf(stderr, "nrvhost: out of memory\n");
    return 1;
  }
}
