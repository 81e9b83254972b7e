#include "cli.h"

#include "audio_io.h"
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

const char usage_text[] =
    "usage: nrvhost COMMAND [ARGUMENTS]\n"
    "\n"
    "Runs the plug-ins of the plug-in directory as the editor does with one\n"
    "plug-in on one track.\n"
    "\n"
    "commands:\n"
    "  list\n"
    "      Every plug-in file found, with its title and kind.\n"
    "  params PLUGIN [--keyframes FILE] [--position N] [--set NAME=VALUE ...]\n"
    "      The parameter descriptions of a plug-in that describes its\n"
    "      parameters, as JSON, with the values at the position.\n"
    "  render PLUGIN --in IMAGE --out IMAGE [--set NAME=VALUE ...]\n"
    "         [--keyframes FILE] [--model MODEL] [--position N]\n"
    "      Reads a PNG picture, converts it to the colour model (default: that\n"
    "      of the picture), runs the plug-in on it at frame position N (default\n"
    "      0) and writes the result as PNG: 16 bits when the model has more than\n"
    "      8, with alpha when the model has alpha.  --set sets a parameter by\n"
    "      name and records it in the keyframe at the position, as the editor\n"
    "      does.  The keyframe file holds <KEYFRAME POSITION=\"N\"> ...\n"
    "      </KEYFRAME> blocks, each with the plug-in's keyframe text.\n"
    "  render PLUGIN --in SOUND --out SOUND [--set NAME=VALUE ...]\n"
    "         [--keyframes FILE] [--position N]\n"
    "      For an audio plug-in: reads a WAV file (any channel count), runs the\n"
    "      plug-in over the whole track, one instance per channel unless it is\n"
    "      multichannel, and writes the result as WAV in the input's encoding\n"
    "      (16-bit, 24-bit, float, ...; integers clip).  Keyframe positions\n"
    "      are in samples.  A rendered effect runs its loop over the whole\n"
    "      track with its settings file in $NRV_CONFIG, showing its progress\n"
    "      on standard error.\n"
    "  bench PLUGIN [--size WxH] [--model MODEL] [--frames N] [--threads N]\n"
    "        [--set NAME=VALUE ...]\n"
    "      Frames per second of the plug-in's frame processing on a generated\n"
    "      picture (default 1920x1080, rgba8, 100 frames, one thread per\n"
    "      processor), after a warm-up.\n"
    "  panel PLUGIN --png FILE\n"
    "      Opens the plug-in's native panel off screen, as the editor's plug-in\n"
    "      dialog shows it with the plug-in placed at the start of a track, and\n"
    "      saves a picture of it as PNG.\n"
    "  demo [--out DIR] [--model MODEL]\n"
    "      Renders a generated test picture (colour bars and ramps) through\n"
    "      every video plug-in with its default settings and, for plug-ins that\n"
    "      describe their parameters, with one changed setting; writes the\n"
    "      pictures as PNG to DIR (default ./out), with the picture itself as\n"
    "      source.png.\n"
    "\n"
    "PLUGIN is a plug-in name (\"brightness\") or the path of a plug-in file.\n"
    "MODEL is a colour model name (rgb8, rgba8, rgb16, rgba16, yuv8, yuva8,\n"
    "yuv16, yuva16, rgbf, rgbaf, ...) or number.  The plug-in directory is\n"
    "$NRV_PLUGIN_DIR, else the directory the host was built with.\n";

// A mistake on the command line: reported with a pointer to --help.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Anything else that stops a command.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Setting {
  std::string name, value;
};

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::vector<Setting> sets;

  bool has(const std::string& option) const { return options.count(option) != 0; }
  std::string get(const std::string& option, const std::string& fallback = "") const {
    auto it = options.find(option);
    return it == options.end() ? fallback : it->second;
  }
};

// Options all take a value ("--in x.png" or "--in=x.png"); --set may repeat.
Args parse_args(const std::string& command, int argc, char** argv, int first,
                const std::set<std::string>& allowed) {
  Args args;
  for (int i = first; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      args.positional.push_back(arg);
      continue;
    }
    std::string option = arg, value;
    bool have_value = false;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      option = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      have_value = true;
    }
    if (!allowed.count(option)) throw UsageError("unknown option " + option + " for " + command);
    if (!have_value) {
      if (i + 1 >= argc) throw UsageError(option + " needs a value");
      value = argv[++i];
    }
    if (option == "--set") {
      size_t e = value.find('=');
      if (e == std::string::npos || e == 0)
        throw UsageError("--set takes NAME=VALUE, not '" + value + "'");
      args.sets.push_back({value.substr(0, e), value.substr(e + 1)});
      continue;
    }
    if (args.options.count(option)) throw UsageError(option + " given twice");
    args.options[option] = value;
  }
  return args;
}

long long parse_whole(const std::string& option, const std::string& text, long long min, long long max) {
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text.c_str(), &end, 10);
  if (text.empty() || errno || *end || v < min || v > max)
    throw UsageError(option + " takes a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + text + "'");
  return v;
}

int parse_model(const std::string& text) {
  int model = KT_CModels::from_name(text.c_str());
  if (model < 0 || model == BC_COMPRESSED || model == BC_TRANSPARENCY)
    throw UsageError("unknown colour model '" + text +
                     "' (rgb8, rgba8, rgb16, rgba16, yuv8, yuva8, yuv16, yuva16, rgbf, rgbaf, ...)");
  return model;
}

void parse_size(const std::string& text, int& w, int& h) {
  size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError("--size takes WxH, not '" + text + "'");
  w = (int)parse_whole("--size width", text.substr(0, x), 1, 16384);
  h = (int)parse_whole("--size height", text.substr(x + 1), 1, 16384);
}

// Messages are printed as one line.
void print_error(const char* message, const char* tail = "") {
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  fprintf(stderr, "nrvhost: %s%s\n", line.c_str(), tail);
}

int default_processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? (int)n : 1;
}

std::string base_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
  return name;
}

// One plug-in file, loaded as the editor loads it.
struct Plugin {
  std::string name;  // as the user wrote it, or the file's base name
  std::string path;
  PluginFile file;

  explicit Plugin(const std::string& name_or_path) : name(name_or_path) {
    path = PluginFile::find(name_or_path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      if (name_or_path.find('/') != std::string::npos)
        throw Failure("no plug-in file " + path);
      throw Failure("unknown plug-in '" + name_or_path + "' (no " + base_name(path) + ".so in " +
                    PluginFile::plugin_dir() + "; see nrvhost list)");
    }
    std::string error;
    if (file.open(path, error)) throw Failure(error);
  }
};

// One instance of a plug-in with the host's per-instance server.
struct Instance {
  std::unique_ptr<PluginServer> server;
  PluginClient* client = nullptr;
  std::string name;

  Instance(Plugin& plugin, int color_model, int w, int h, int processors)
      : server(std::make_unique<PluginServer>()), name(plugin.name) {
    server->project.processors = processors;
    server->project.color_model = color_model;
    server->project.output_w = w;
    server->project.output_h = h;
    client = plugin.file.new_client(server.get());
    if (!client) throw Failure("plug-in '" + plugin.name + "' made no client");
    server->client = client;
  }
  ~Instance() {
    server->client = nullptr;
    delete client;
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const char* title() { return client->plugin_title(); }

  // Refuses what the one-track video host cannot run.
  void require_video_effect() {
    if (client->is_audio() || !client->is_video())
      throw Failure("'" + name + "' (" + title() + ") is not a video plug-in");
    if (client->is_transition())
      throw Failure("'" + name + "' (" + title() + ") is a transition, which needs two tracks");
  }

  void add_keyframes(const std::vector<KeyframeEntry>& keyframes) {
    for (const auto& k : keyframes) server->add_keyframe(k.position, k.text.c_str());
  }

  // Sets parameters by name as the editor's generic panel does: the
  // configuration at the position is loaded, set_param changes it, and the
  // host records the result in a keyframe.  That keyframe is the one at the
  // position; when the position lies between two keyframes a keyframe is made
  // there (as the editor does with automatic keyframes), so the values set
  // are the values rendered rather than one end of an interpolation.
  void apply_settings(const std::vector<Setting>& sets, int64 position) {
    if (sets.empty()) return;
    server->source_position = position;
    client->load_configuration();
    for (const auto& s : sets) {
      std::string error;
      if (client->set_param(s.name, s.value, error) != 0)
        throw Failure(error.empty() ? "cannot set '" + s.name + "' of " + title() : error);
    }
    KeyFrame* keyframe = server->keyframe_at(position);
    if (!keyframe && server->keyframe_after(position)) keyframe = server->add_keyframe(position, "");
    if (!keyframe) keyframe = server->keyframe_at_or_before(position);
    client->save_data(keyframe);
  }

  // Runs one frame: the track holds input, the output frame has the
  // project's model.
  void process(const VFrame* input, VFrame* output, int64 position) {
    server->set_fallback_frame(input);
    int result = server->process_video(output, position);
    if (result != 0)
      throw Failure("'" + name + "' (" + title() + ") failed on the frame (result " +
                    std::to_string(result) + ")");
  }
};

std::string kind_text(PluginClient* client) {
  std::vector<std::string> kinds;
  if (client->is_video()) kinds.push_back("video");
  if (client->is_audio()) kinds.push_back("audio");
  if (client->is_realtime()) kinds.push_back("realtime");
  if (client->is_multichannel()) kinds.push_back("multichannel");
  if (client->is_synthesis()) kinds.push_back("synthesis");
  if (client->is_transition()) kinds.push_back("transition");
  std::string text;
  for (const auto& k : kinds) text += (text.empty() ? "" : ", ") + k;
  return text.empty() ? "-" : text;
}

std::vector<KeyframeEntry> load_keyframes(const Args& args) {
  std::vector<KeyframeEntry> keyframes;
  if (!args.has("--keyframes")) return keyframes;
  std::string error;
  if (read_keyframe_file(args.get("--keyframes"), keyframes, error)) throw Failure(error);
  return keyframes;
}

std::unique_ptr<VFrame> convert(const VFrame* frame, int model) {
  auto out = std::make_unique<VFrame>(frame->get_w(), frame->get_h(), model);
  if (out->transfer_from(frame))
    throw Failure(std::string("cannot convert ") + KT_CModels::name(frame->get_color_model()) +
                  " to " + KT_CModels::name(model));
  return out;
}

void write_picture(const std::string& path, const VFrame* frame) {
  std::string error;
  auto png = convert(frame, png_model_for(frame->get_color_model()));
  if (write_png(path, png.get(), error)) throw Failure(error);
}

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
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Failure("no plug-in directory " + dir);
  struct Row {
    std::string name, title, kind;
  };
  std::vector<Row> rows;
  int failures = 0;
  for (const auto& path : PluginFile::list(dir)) {
    try {
      Plugin plugin(path);
      Instance instance(plugin, BC_RGBA8888, 640, 480, 1);
      rows.push_back({base_name(path), instance.title(), kind_text(instance.client)});
    } catch (const Failure& e) {
      print_error(e.what());
      rows.push_back({base_name(path), "(cannot load)", "-"});
      failures++;
    }
  }
  if (rows.empty()) {
    printf("no plug-in files in %s\n", dir.c_str());
    return 0;
  }
  size_t wn = 0, wt = 0;
  for (const auto& r : rows) wn = std::max(wn, r.name.size()), wt = std::max(wt, r.title.size());
  for (const auto& r : rows) printf("%-*s  %-*s  %s\n", (int)wn, r.name.c_str(), (int)wt, r.title.c_str(), r.kind.c_str());
  return failures ? 1 : 0;
}

// -- params --------------------------------------------------------------------

std::string params_json(const std::string& name, const char* title, const PluginParamSet& set) {
  std::string out = "{\n  \"plugin\": " + json_string(name) + ",\n  \"title\": " + json_string(title) +
                    ",\n  \"params\": [";
  for (size_t i = 0; i < set.params.size(); i++) {
    const PluginParamDesc& p = set.params[i];
    out += i ? ",\n    {" : "\n    {";
    out += "\"name\": " + json_string(p.name);
    out += ", \"label\": " + json_string(p.label);
    out += ", \"type\": " + json_string(p.type);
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
  instance.apply_settings(args.sets, position);
  instance.server->source_position = position;
  instance.client->load_configuration();
  PluginParamSet set;
  if (!instance.client->describe_params(set))
    throw Failure("'" + name + "' (" + instance.title() + ") does not describe its parameters");
  fputs(params_json(name, instance.title(), set).c_str(), stdout);
  return 0;
}

// -- render --------------------------------------------------------------------

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// -- render: sound ---------------------------------------------------------------

// Samples per call of a realtime audio plug-in, and per fragment of a
// rendered one.
const int64 audio_buffer_size = 4096;

// Shows the progress of a rendered effect on one line of standard error.
struct ProgressLine {
  int shown = -1;
  std::string title;
  int update(MainProgressBar* bar) {
    const int64 length = bar->get_length();
    const int percent =
        length > 0 ? (int)std::min<int64>(100, std::max<int64>(0, bar->get_value() * 100 / length)) : 100;
    if (percent != shown || title != bar->get_title()) {
      shown = percent;
      title = bar->get_title();
      fprintf(stderr, "\rnrvhost: %s %3d%%", title.c_str(), percent);
      fflush(stderr);
    }
    return 0;
  }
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
  explicit SoundWindow(SoundReader& reader) : reader(reader), channels(reader.channels()) {}

  // AudioTrack::read for channel of the file.
  int read(double* dst, int channel, int64 start, int64 len, int direction) {
    if (len <= 0) return 0;
    std::lock_guard<std::mutex> hold(lock);
    if (channel < 0 || channel >= (int)channels.size()) {
      std::fill(dst, dst + len, 0.0);
      return 1;
    }
    // Forward start .. start + len - 1; in reverse start - 1 down to start - len.
    const int64 lo = direction ? start - len : start;
    if ((lo < first || lo + len > first + held) && load(lo, len)) {
      std::fill(dst, dst + len, 0.0);
      return 1;
    }
    const double* c = channels[channel].data() + (lo - first);
    if (!direction) std::copy(c, c + len, dst);
    else std::reverse_copy(c, c + len, dst);
    return 0;
  }

  // The first error of a read; the plug-in got silence.  Checked after
  // each call, since reads may come from the plug-in's own threads.
  void check() {
    std::lock_guard<std::mutex> hold(lock);
    if (!error.empty()) throw Failure(error);
  }

 private:
  int load(int64 lo, int64 len) {
    const int64 n = std::max<int64>(len, block);
    for (auto& c : channels)
      if ((int64)c.size() < n) c.resize((size_t)n);
    rows.clear();
    for (auto& c : channels) rows.push_back(c.data());
    std::string message;
    held = 0;
    if (reader.read(rows.data(), lo, n, message)) {
      if (error.empty()) error = message;
      return 1;
    }
    first = lo;
    held = n;
    return 0;
  }

  static constexpr int64 block = 65536;
  SoundReader& reader;
  std::vector<std::vector<double>> channels;
  std::vector<double*> rows;
  int64 first = 0, held = 0;
  std::string error;
  std::mutex lock;  // reads may come from several threads
};

// Samples of one channel kept in an unnamed temporary file until the
// channels are put together.
class ChannelSpool {
 public:
  ChannelSpool() : file(tmpfile()) {
    if (!file) throw Failure(std::string("cannot make a temporary file: ") + strerror(errno));
  }
  ~ChannelSpool() { fclose(file); }
  ChannelSpool(const ChannelSpool&) = delete;
  ChannelSpool& operator=(const ChannelSpool&) = delete;
  void append(const double* data, int64 n) {
    if (n > 0 && fwrite(data, sizeof(double), (size_t)n, file) != (size_t)n)
      throw Failure(std::string("cannot write a temporary file: ") + strerror(errno));
    length += n;
  }
  void rewind_for_reading() {
    if (fflush(file) != 0 || fseek(file, 0, SEEK_SET) != 0)
      throw Failure(std::string("cannot read a temporary file: ") + strerror(errno));
  }
  // Reads n samples on; silence past what was written.
  void read(double* data, int64 n) {
    const size_t got = fread(data, sizeof(double), (size_t)n, file);
    std::fill(data + got, data + n, 0.0);
  }
  int64 length = 0;

 private:
  FILE* file;
};

int render_sound(const Args& args, Plugin& plugin, const std::string& name) {
  if (args.has("--model")) throw UsageError("--model is for pictures; '" + name + "' is an audio plug-in");
  const std::string in_path = args.get("--in"), out_path = args.get("--out");
  const int64 position = parse_whole("--position", args.get("--position", "0"), 0, INT64_MAX);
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

  // One instance for all channels, or one per channel as the editor makes
  // them for a plug-in on several tracks.  They read the file through the
  // window.
  std::vector<std::unique_ptr<Instance>> instances;
  std::vector<std::vector<int>> channels_of;
  auto make = [&](const std::vector<int>& which) {
    auto instance = std::make_unique<Instance>(plugin, BC_RGBA8888, 640, 480, default_processors());
    PluginServer* server = instance->server.get();
    server->project.sample_rate = reader.sample_rate();
    server->audio.fragment_size = audio_buffer_size;
    server->audio.source = [&window, which](double* dst, int channel, int64 start, int64 len, int dir) {
      if (channel < 0 || channel >= (int)which.size()) {
        std::fill(dst, dst + std::max<int64>(len, 0), 0.0);
        return 1;
      }
      return window.read(dst, which[channel], start, len, dir);
    };
    instance->add_keyframes(keyframes);
    instance->apply_settings(args.sets, position);
    instances.push_back(std::move(instance));
    channels_of.push_back(which);
  };
  {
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
  if (writer.open(out_path, reader.format(), channels, reader.sample_rate(), error)) throw Failure(error);
  std::vector<const double*> rows(channels);
  if (instances[0]->client->is_realtime()) {
    // Buffer by buffer: every instance's call, then the buffer is written.
    std::vector<std::vector<std::unique_ptr<Samples>>> owned(instances.size());
    std::vector<std::vector<Samples*>> buffers(instances.size());
    for (size_t k = 0; k < instances.size(); k++)
      for (size_t i = 0; i < channels_of[k].size(); i++) {
        owned[k].push_back(std::make_unique<Samples>(audio_buffer_size));
        buffers[k].push_back(owned[k].back().get());
      }
    for (int64 start = 0; start < length; start += audio_buffer_size) {
      const int64 size = std::min(audio_buffer_size, length - start);
      for (size_t k = 0; k < instances.size(); k++) {
        const int n = (int)channels_of[k].size();
        const int result = instances[k]->server->process_audio(buffers[k].data(), n, size, start);
        window.check();
        if (result != 0)
          throw Failure("'" + name + "' (" + instances[k]->title() + ") failed at sample " +
                        std::to_string(start) + " (result " + std::to_string(result) + ")");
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
    if (instances.size() > 1)
      for (int c = 0; c < channels; c++) spools.push_back(std::make_unique<ChannelSpool>());
    for (size_t k = 0; k < instances.size(); k++) {
      PluginClient* client = instances[k]->client;
      PluginServer* server = instances[k]->server.get();
      client->load_defaults();
      if (client->get_parameters()) throw Failure("'" + name + "': the settings were cancelled");
      server->on_progress = [&progress](MainProgressBar* bar) { return progress.update(bar); };
      const std::vector<int>& which = channels_of[k];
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
              for (int i = 0; i < n && i < (int)which.size(); i++)
                spools[which[i]]->append(b[i]->get_data(), count);
            }
            return 0;
          });
      progress.end();
      window.check();
      if (result == -1 && !error.empty()) throw Failure(error);
      if (result)
        throw Failure("'" + name + "' (" + instances[k]->title() + ") " +
                      (result == 1 ? "was cancelled" : "could not render the track"));
    }
    if (!spools.empty()) {
      int64 total = 0;
      for (auto& sp : spools) {
        total = std::max(total, sp->length);
        sp->rewind_for_reading();
      }
      std::vector<std::vector<double>> block(channels, std::vector<double>((size_t)audio_buffer_size));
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

int cmd_render(const Args& args) {
  const std::string& name = require_plugin_argument("render", args);
  if (!args.has("--in")) throw UsageError("render needs --in IMAGE or SOUND");
  if (!args.has("--out")) throw UsageError("render needs --out IMAGE or SOUND");
  const std::string in_path = args.get("--in"), out_path = args.get("--out");
  const int64 position = parse_whole("--position", args.get("--position", "0"), 0, INT64_MAX);
  int model = args.has("--model") ? parse_model(args.get("--model")) : -1;
  {
    Plugin plugin(name);
    Instance probe(plugin, BC_RGBA8888, 640, 480, 1);
    if (probe.client->is_audio()) return render_sound(args, plugin, name);
  }
  if (in_path == out_path || same_file(in_path, out_path))
    throw Failure("--out " + out_path + " is the input picture; it is never overwritten");
  const auto keyframes = load_keyframes(args);

  std::string error;
  auto picture = read_png(in_path, error);
  if (!picture) {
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
  instance.apply_settings(args.sets, position);
  auto input = convert(picture.get(), model);
  VFrame output(w, h, model);
  instance.process(input.get(), &output, position);
  write_picture(out_path, &output);
  return 0;
}

// -- bench ---------------------------------------------------------------------

int cmd_bench(const Args& args) {
  const std::string& name = require_plugin_argument("bench", args);
  int w = 1920, h = 1080;
  if (args.has("--size")) parse_size(args.get("--size"), w, h);
  const int model = parse_model(args.get("--model", "rgba8"));
  const int frames = (int)parse_whole("--frames", args.get("--frames", "100"), 1, 1000000);
  const int threads =
      (int)parse_whole("--threads", args.get("--threads", std::to_string(default_processors())), 1, 1024);

  Plugin plugin(name);
  Instance instance(plugin, model, w, h, threads);
  instance.require_video_effect();
  instance.apply_settings(args.sets, 0);
  auto picture = make_test_picture(w, h);
  auto input = convert(picture.get(), model);
  VFrame output(w, h, model);
  instance.server->set_fallback_frame(input.get());

  auto run = [&](int64 position) {
    int result = instance.server->process_video(&output, position);
    if (result != 0)
      throw Failure("'" + name + "' failed on the frame (result " + std::to_string(result) + ")");
  };
  const int warm_up = std::max(3, frames / 10);
  for (int i = 0; i < warm_up; i++) run(0);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; i++) run(0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%s (%s): %dx%d %s, %d thread%s, %d frames: %.1f frames/s, %.3f ms/frame\n", name.c_str(),
         instance.title(), w, h, KT_CModels::name(model), threads, threads == 1 ? "" : "s", frames,
         seconds > 0 ? frames / seconds : 0.0, seconds * 1000 / frames);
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

std::vector<Setting> demo_setting_for(const std::string& name, const PluginParamSet& set) {
  auto it = demo_settings.find(name);
  if (it != demo_settings.end()) return it->second;
  for (const auto& p : set.params) {
    if (p.type != "float" || !p.has_range) continue;
    const double def = strtod(p.default_value.c_str(), nullptr);
    const double target = p.max > def ? def + (p.max - def) / 2 : def + (p.min - def) / 2;
    if (target == def) continue;
    char text[64];
    snprintf(text, sizeof(text), "%.6g", target);
    return {{p.name, text}};
  }
  return {};
}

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
        if (probe.client->is_audio() || !probe.client->is_video() || probe.client->is_transition())
          continue;
        if (!probe.client->describe_params(set)) set = PluginParamSet();
      }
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
      print_error(e.what());
      failures++;
    }
  }
  if (written.size() == 1 && !failures) {
    print_error(("no video plug-ins in " + plugin_dir).c_str());
    failures++;
  }
  std::string where = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (ec) where = dir;
  printf("nrvhost demo: %zu picture%s in %s\n", written.size(), written.size() == 1 ? "" : "s",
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
  Plugin plugin(name);
  void* qt = dlopen(NRV_HOSTQT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!qt) qt = dlopen("libnrvhostqt.so", RTLD_NOW | RTLD_LOCAL);
  if (!qt) {
    const char* e = dlerror();
    throw Failure(std::string("cannot load the host's Qt side: ") + (e ? e : "unknown error"));
  }
  typedef int (*snapshot_t)(const char*, const char*, char*, int);
  auto snapshot = (snapshot_t)dlsym(qt, "nrv_panel_snapshot");
  if (!snapshot) throw Failure("the host's Qt side has no nrv_panel_snapshot");
  char error[1024] = {0};
  // The Qt side stays loaded until the program ends: Qt does not expect to be
  // unloaded.
  if (snapshot(plugin.path.c_str(), args.get("--png").c_str(), error, sizeof(error)))
    throw Failure(error);
  printf("%s\n", args.get("--png").c_str());
  return 0;
}

}  // namespace

int nrvhost_main(int argc, char** argv) {
  if (argc < 2) {
    fputs(usage_text, stderr);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    fputs(usage_text, stdout);
    return 0;
  }
  for (int i = 2; i < argc; i++) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      fputs(usage_text, stdout);
      return 0;
    }
  }
  try {
    if (command == "list") return cmd_list(parse_args(command, argc, argv, 2, {}));
    if (command == "params")
      return cmd_params(parse_args(command, argc, argv, 2, {"--keyframes", "--position", "--set"}));
    if (command == "render")
      return cmd_render(parse_args(command, argc, argv, 2,
                                   {"--in", "--out", "--set", "--keyframes", "--model", "--position"}));
    if (command == "bench")
      return cmd_bench(
          parse_args(command, argc, argv, 2, {"--size", "--model", "--frames", "--threads", "--set"}));
    if (command == "panel") return cmd_panel(parse_args(command, argc, argv, 2, {"--png"}));
    if (command == "demo") return cmd_demo(parse_args(command, argc, argv, 2, {"--out", "--model"}));
    throw UsageError("unknown command '" + command + "'");
  } catch (const UsageError& e) {
    print_error(e.what(), " (see nrvhost --help)");
    return 2;
  } catch (const Failure& e) {
    print_error(e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "nrvhost: out of memory\n");
    return 1;
  }
}
