// What the commands of the command-line host share: the command line, the
// plug-in file and one instance of it with the host's per-instance server.
#pragma once

#include "keyframe_file.h"
#include "pluginclient.h"
#include "pluginfile.h"
#include "pluginserver.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace nrvcli {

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
  // Every --in, in order (tracks 1, 2, ...); the first is also options["--in"].
  std::vector<std::string> ins;
  // Every --camera N:X,Y,Z, in order: points of the camera automation.
  std::vector<std::string> cameras;

  bool has(const std::string& option) const { return options.count(option) != 0; }
  std::string get(const std::string& option, const std::string& fallback = "") const {
    auto it = options.find(option);
    return it == options.end() ? fallback : it->second;
  }
};

// The theme of $NRV_THEME (a theme plug-in's name or path), loaded once;
// null when unset.  Every instance gets it.
KT_Theme* nrvhost_theme();
// nrvhost theme PLUGIN [--png SHEET]
int cmd_theme(const Args& args);
// nrvhost window PLUGIN --in SOUND --png PICTURE [--set ...] [--keyframes FILE]
int cmd_window(const Args& args);


// Options all take a value ("--in x.png" or "--in=x.png"); --set and --in
// may repeat.
inline Args parse_args(const std::string& command, int argc, char** argv, int first,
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
    if (option == "--camera") {
      args.cameras.push_back(value);
      continue;
    }
    if (option == "--in") {
      args.ins.push_back(value);
      if (args.ins.size() > 1) continue;
    }
    if (args.options.count(option)) throw UsageError(option + " given twice");
    args.options[option] = value;
  }
  return args;
}

inline long long parse_whole(const std::string& option, const std::string& text, long long min, long long max) {
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text.c_str(), &end, 10);
  if (text.empty() || errno || *end || v < min || v > max)
    throw UsageError(option + " takes a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + text + "'");
  return v;
}

inline int parse_model(const std::string& text) {
  int model = KT_CModels::from_name(text.c_str());
  if (model < 0 || model == BC_COMPRESSED || model == BC_TRANSPARENCY)
    throw UsageError("unknown colour model '" + text +
                     "' (rgb8, rgba8, rgb16, rgba16, yuv8, yuva8, yuv16, yuva16, rgbf, rgbaf, ...)");
  return model;
}

inline void parse_size(const std::string& text, int& w, int& h) {
  size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError("--size takes WxH, not '" + text + "'");
  w = (int)parse_whole("--size width", text.substr(0, x), 1, 16384);
  h = (int)parse_whole("--size height", text.substr(x + 1), 1, 16384);
}

// One point of the camera automation, "N:X,Y,Z": N a whole position from 0,
// X, Y and Z finite numbers of at most 1e30 in size.
inline void parse_camera_point(const std::string& text, int64& position, float& x, float& y,
                               float& z) {
  const size_t colon = text.find(':');
  const std::string usage = "--camera takes N:X,Y,Z, not '" + text + "'";
  if (colon == std::string::npos) throw UsageError(usage);
  position = parse_whole("--camera position", text.substr(0, colon), 0, INT64_MAX);
  float* v[3] = {&x, &y, &z};
  std::string rest = text.substr(colon + 1);
  for (int i = 0; i < 3; i++) {
    const size_t comma = rest.find(',');
    if ((i < 2) != (comma != std::string::npos)) throw UsageError(usage);
    const std::string part = i < 2 ? rest.substr(0, comma) : rest;
    char* end = nullptr;
    errno = 0;
    const double d = strtod(part.c_str(), &end);
    if (part.empty() || *end || errno || !std::isfinite(d) || std::fabs(d) > 1e30)
      throw UsageError(usage);
    *v[i] = (float)d;
    if (i < 2) rest = rest.substr(comma + 1);
  }
}

// Messages are printed as one line.
inline void print_error(const char* message, const char* tail = "") {
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  fprintf(stderr, "nrvhost: %s%s\n", line.c_str(), tail);
}

inline int default_processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? (int)n : 1;
}

inline std::string base_name(const std::string& path) {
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
    // Rendering from the command line never drops a frame.
    server->project.video_every_frame = 1;
    server->theme = nrvhost_theme();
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

  // The camera automation from --camera N:X,Y,Z (parse_camera_point); a
  // later point at the same position replaces the earlier.
  void add_cameras(const std::vector<std::string>& cameras) {
    for (const std::string& text : cameras) {
      int64 position;
      float x, y, z;
      parse_camera_point(text, position, x, y, z);
      server->set_camera(position, x, y, z);
    }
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

inline std::vector<KeyframeEntry> load_keyframes(const Args& args) {
  std::vector<KeyframeEntry> keyframes;
  if (!args.has("--keyframes")) return keyframes;
  std::string error;
  if (read_keyframe_file(args.get("--keyframes"), keyframes, error)) throw Failure(error);
  return keyframes;
}

inline bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace nrvcli
