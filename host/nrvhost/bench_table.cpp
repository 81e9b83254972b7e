#include "bench_table.h"

#include "vectorforms.h"

#include "audio_io.h"
#include "cli.h"
#include "colormodels.h"
#include "testpicture.h"
#include "vframe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>
#include <sched.h>

namespace nrvcli {

ProcessorLimit::ProcessorLimit(int count) {
  CPU_ZERO(&before);
  if (sched_getaffinity(0, sizeof before, &before) != 0) return;
  cpu_set_t limited;
  CPU_ZERO(&limited);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; cpu++)
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &limited);
      taken++;
    }
  held = sched_setaffinity(0, sizeof limited, &limited) == 0;
}

ProcessorLimit::~ProcessorLimit() {
  if (held) sched_setaffinity(0, sizeof before, &before);
}

namespace {

// Settings under which each plug-in does its work (the defaults of many are
// the identity).  Plug-ins not named here run with their defaults, which the
// table says.
const BenchSetting bench_settings[] = {
    {"alpha", "alpha 0.5", {}, "<ALPHA A=0.5></ALPHA>"},
    {"brightness", "brightness 30, contrast 20, luma only", {},
     "<BRIGHTNESS BRIGHTNESS=30 CONTRAST=20 LUMA=1></BRIGHTNESS>"},
    {"brightness", "brightness 30, contrast 20, all channels", {},
     "<BRIGHTNESS BRIGHTNESS=30 CONTRAST=20 LUMA=0></BRIGHTNESS>"},
    {"channelbalance", "cyan 30, magenta -20, yellow 10", {},
     "<CHANNELBALANCE CYAN=30 MAGENTA=-20 YELLOW=10 PRESERVELUMINOSITY=0></CHANNELBALANCE>"},
    {"channelmap", "red from blue, green from red, blue from green", {},
     "<CHANNELMAP RED=2 GREEN=0 BLUE=1 ALPHA=3></CHANNELMAP>"},
    {"chromarepair", "horizontal and vertical", {},
     "<CHROMAREPAIR OFFSET=1 THRESH=4 BIAS=1></CHROMAREPAIR><HORIZONTAL></HORIZONTAL><VERTICAL></VERTICAL>"},
    {"colorkey", "the green bar, threshold 30, slope 10", {},
     "<COLORKEY RED=0 GREEN=0.75 BLUE=0 THRESHOLD=30 SLOPE=10></COLORKEY>"},
    {"crikey", "one point on the grey bar, threshold 0.1", {},
     "<CRIKEY THRESHOLD=0.1 DRAW_MODE=0></CRIKEY><POINT_0 E=1 X=137 Y=300 T=0.5></POINT_0>"},
    {"crop", "10 % off every side", {}, "<CROP LEFT=10 TOP=10 RIGHT=10 BOTTOM=10></CROP>"},
    {"colorspace", "BT.601 limited to BT.709 limited", {},
     "<COLORSPACE INVERSE=0 INP_COLORSPACE=0 INP_COLORRANGE=1 OUT_COLORSPACE=1 OUT_COLORRANGE=1></COLORSPACE>"},
    {"filmnegative", "active", {}, "<FILMNEGATIVE ACTIVE=1></FILMNEGATIVE>"},
    {"flip", "vertical and horizontal", {}, "<FLIP><VERTICAL></VERTICAL><HORIZONTAL></HORIZONTAL></FLIP>"},
    // Its defaults project nothing (the frame as read, the guides drawn).
    {"fisheyepano", "equirectangular, no guides", {}, "<FISHEYEPANO MODE=1 DRAW_GUIDES=0></FISHEYEPANO>"},
    {"gamma", "gamma 0.6, max 0.9, not automatic", {}, "<GAMMA MAX=0.9 GAMMA=0.6 AUTOMATIC=0></GAMMA>"},
    {"gradewheels", "midtone hue 0.3, value 0.2", {}, "<GRADEWHEELS HUE_X_1=0.3 VALUE_1=0.2></GRADEWHEELS>"},
    {"histogram", "input 0.1 .. 0.9, gamma 1.2", {},
     "<HISTOGRAM LOW_INPUT_3=0.1 HIGH_INPUT_3=0.9 GAMMA_3=1.2></HISTOGRAM>"},
    {"huetone", "hue 30, saturation 20", {}, "<HUETONE HUE=30 SATURATION=20 VALUE=0></HUETONE>"},
    {"mirror", "horizontal", {}, "<MIRROR HORIZONTAL=1 VERTICAL=0></MIRROR>"},
    // The trackers' defaults measure nothing at the start of a clip (the
    // frame before it is the reference): one kept frame of a panning clip is.
    // Their defaults also keep the results in a tracking file and read them
    // back for every later frame at that position (motion, motion-zt), or
    // calculate nothing (motion-qx): recalculated, every frame is searched.
    {"motion", "track frame 5 of a pan, recalculated", {},
     "<MOTION TRACKING_OBJECT=0 TRACK_FRAME=5 TRACKING_TYPE=0></MOTION>", 2, 1},
    {"motion-qx", "track frame 5 of a pan, recalculated", {},
     "<MOTIONQX TRACKING_OBJECT=0 TRACK_FRAME=5 TRACKING_TYPE=0></MOTIONQX>", 2, 1},
    {"motion-zt", "track frame 5 of a pan, recalculated", {},
     "<MOTIONZT MODE2=5 MODE3=9 TRACK_FRAME=5></MOTIONZT>", 2, 1},
    {"perspective", "top left corner moved 10 %, 5 %", {}, "<PERSPECTIVE X1=10 Y1=5></PERSPECTIVE>"},
    {"polar", "depth 50, angle 180", {}, "<POLAR DEPTH=50 ANGLE=180></POLAR>"},
    {"rgbnudge", "4 px", {}, "<RGBNUDGE R_DX=4 R_DY=-4 G_DX=-4 G_DY=4 B_DX=4 B_DY=4></RGBNUDGE>"},
    {"rotate", "angle 30", {}, "<ROTATE ANGLE=30 PIVOT_X=50 PIVOT_Y=50></ROTATE>"},
    {"scale", "factor 0.5", {}, "<SCALE TYPE=0 X_FACTOR=0.5 Y_FACTOR=0.5></SCALE>"},
    {"sharpen", "sharpness 50", {}, "<SHARPNESS VALUE=50></SHARPNESS>"},
    {"studiorange", "to studio range", {}, "<STUDIORANGE DIRECTION=1></STUDIORANGE>"},
    {"threshold", "0.3 .. 0.7", {}, "<THRESHOLD MIN=0.3 MAX=0.7></THRESHOLD>"},
    {"wave", "amplitude 10, wavelength 20", {}, "<WAVE AMPLITUDE=10 PHASE=0 WAVELENGTH=20></WAVE>"},
    {"whirl", "angle 90, pinch 20, radius 50", {}, "<WHIRL ANGLE=90 PINCH=20 RADIUS=50></WHIRL>"},
    {"yuv", "y 20, u 10, v 10", {}, "<YUV Y=20 U=10 V=10></YUV>"},
    {"yuvnudge", "4 px", {}, "<YUVNUDGE Y_DX=4 Y_DY=-4 U_DX=-4 U_DY=4 V_DX=4 V_DY=4></YUVNUDGE>"},
    // Sound.
    {"gain", "gain -6 dB", {}, "<GAIN LEVEL=-6></GAIN>"},
    {"echo", "level -6 dB, offset 100 ms", {}, "<ECHO LEVEL=-6 ATTEN=-6 OFFSET=100></ECHO>"},
    {"chorus", "2 voices, wetness -6 dB", {}, "<CHORUS VOICES=2 OFFSET=10 DEPTH=10 RATE=0.2 WETNESS=-6></CHORUS>"},
    {"flanger", "offset 2 ms, wetness -6 dB", {}, "<FLANGER OFFSET=2 DEPTH=10 RATE=0.2 WETNESS=-6></FLANGER>"},
    {"pitch", "scale 1.5", {}, "<PITCH SCALE=1.5 SIZE=2048></PITCH>"},
    {"sampleratio", "scale 1.5", {}, "<SAMPLERATIO SCALE=1.5 DENOM=1></SAMPLERATIO>"},
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Options {
  int frames = 20;
  double budget = 2.0;  // seconds of timing per measurement at most
  double sound_seconds = 600;
  int runs = 1;  // passes over the table; each figure the least of its passes
  double sound_limit = 60;  // seconds of one sound render at most
  std::vector<std::string> only;
  bool wanted(const std::string& name) const {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  }
};

void configure(Instance& instance, const BenchSetting* setting) {
  if (!setting) return;
  if (setting->keyframe) instance.server->add_keyframe(0, setting->keyframe);
  instance.apply_settings(setting->sets, 0);
}

// The picture moved by (dx, dy) pixels, the edge pixels repeated into what
// the move uncovers.
std::unique_ptr<VFrame> moved_picture(const VFrame* picture, int64 dx, int64 dy) {
  const int w = picture->get_w(), h = picture->get_h();
  auto frame = std::make_unique<VFrame>(w, h, picture->get_color_model());
  const int pixel = picture->get_pixel_size();
  for (int y = 0; y < h; y++) {
    const unsigned char* src = picture->get_row((int)std::clamp<int64>(y - dy, 0, h - 1));
    unsigned char* dst = frame->get_row(y);
    for (int x = 0; x < w; x++)
      memcpy(dst + (long)x * pixel, src + std::clamp<int64>(x - dx, 0, w - 1) * pixel, pixel);
  }
  return frame;
}

// Milliseconds per frame of the plug-in's frame call, median of the frames
// timed.  Before every frame the output is set back to the input, untimed: in
// the editor the frame the effect reads at its own position is already in the
// buffer it renders into, so reading it costs the effect nothing.  An effect
// in the older calling form (process_realtime with an input and an output
// frame) is handed its input in a buffer of its own; the stand-in host's
// default process_buffer first reads the input into such a buffer, and the
// time of that read is not counted either.
struct VideoTime {
  double ms = 0;
  bool pass_through = false;
};

VideoTime time_video(Plugin& plugin, const BenchSetting* setting, const VFrame* input, int threads,
                     const Options& options) {
  const int w = input->get_w(), h = input->get_h(), model = input->get_color_model();
  const ProcessorLimit limit(threads);
  Instance instance(plugin, model, w, h, threads);
  configure(instance, setting);
  VFrame output(w, h, model);
  instance.server->set_fallback_frame(input);
  const auto* video = dynamic_cast<const PluginVClient*>(instance.client);
  double push_read = 0;  // seconds of the default process_buffer's read in this frame
  // The moving clip's frames, each made on its first read (in the untimed
  // first frames), so that a read costs what reading the picture costs.
  std::map<int64, std::unique_ptr<VFrame>> moved;
  const int pan_x = setting ? setting->pan_x : 0, pan_y = setting ? setting->pan_y : 0;
  auto frame_at = [&moved, input, pan_x, pan_y](int64 position) -> const VFrame* {
    if ((pan_x == 0 && pan_y == 0) || position == 0) return input;
    auto& frame = moved[position];
    if (!frame) frame = moved_picture(input, position * pan_x, position * pan_y);
    return frame.get();
  };
  instance.server->frame_source = [&output, input, video, &push_read, &frame_at](VFrame* dst, int,
                                                                                 int64 position) {
    if (dst == &output) return 0;
    if (!video || dst != video->get_push_input()) return dst->transfer_from(frame_at(position));
    const auto start = Clock::now();
    const int result = dst->transfer_from(input);
    push_read += seconds_since(start);
    return result;
  };
  auto run = [&]() {
    output.copy_from(input);
    output.get_params()->clear();
    push_read = 0;
    const auto start = Clock::now();
    const int result = instance.server->process_video(&output, 0);
    const double s = seconds_since(start) - push_read;
    if (result != 0) throw Failure("failed on the frame (result " + std::to_string(result) + ")");
    return s;
  };
  VideoTime t;
  run();
  t.pass_through = output.equals(input);
  run();
  std::vector<double> times;
  double total = 0;
  for (int i = 0; i < options.frames && (i < 3 || total < options.budget); i++) {
    times.push_back(run());
    total += times.back();
  }
  t.ms = median(times) * 1000;
  return t;
}

double time_copy(const VFrame* input, const Options& options) {
  VFrame copy(input->get_w(), input->get_h(), input->get_color_model());
  copy.copy_from(input);
  std::vector<double> times;
  for (int i = 0; i < std::max(options.frames, 10); i++) {
    const auto start = Clock::now();
    copy.copy_from(input);
    times.push_back(seconds_since(start));
  }
  return median(times) * 1000;
}

// A private directory for the sound files of the run, removed at the end.
struct TempDir {
  std::string path;
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/nrvbench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw Failure("cannot make a temporary directory: " + std::string(strerror(errno)));
    path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Stereo 16-bit WAV at 48 kHz: two tones and a little noise, so that no
// effect meets silence.
void write_test_sound(const std::string& path, double seconds) {
  SoundWriter writer;
  std::string error;
  const int rate = 48000;
  if (writer.open(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, error)) throw Failure(error);
  const int64 total = (int64)(seconds * rate), block = 4096;
  std::vector<double> l(block), r(block);
  const double* rows[2] = {l.data(), r.data()};
  uint32_t noise = 12345;
  for (int64 start = 0; start < total; start += block) {
    const int64 n = std::min(block, total - start);
    for (int64 i = 0; i < n; i++) {
      const double t = (double)(start + i) / rate;
      noise = noise * 1664525u + 1013904223u;
      const double e = ((noise >> 8) / 16777216.0 - 0.5) * 0.02;
      l[i] = 0.4 * sin(2 * M_PI * 440 * t) + e;
      r[i] = 0.3 * sin(2 * M_PI * 660 * t + 0.5) - e;
    }
    if (writer.write(rows, n, error)) throw Failure(error);
  }
  if (writer.commit(error)) throw Failure(error);
}

// Reads the file and writes it again block by block with the same library,
// no plug-in between: the floor of a sound render.
int plain_read_write(const std::string& in, const std::string& out) {
  SoundReader reader;
  std::string error;
  if (reader.open(in, error)) return 1;
  SoundWriter writer;
  if (writer.open(out, reader.format(), reader.channels(), reader.sample_rate(), error)) return 1;
  const int64 block = 4096;
  std::vector<std::vector<double>> data(reader.channels(), std::vector<double>(block));
  std::vector<double*> rows;
  for (auto& d : data) rows.push_back(d.data());
  for (int64 start = 0; start < reader.length(); start += block) {
    const int64 n = std::min(block, reader.length() - start);
    if (reader.read(rows.data(), start, n, error)) return 1;
    if (writer.write(rows.data(), n, error)) return 1;
  }
  return writer.commit(error);
}

struct ChildRun {
  int status = 1;
  double seconds = 0;
  double peak_mb = 0;
  bool over_time = false;
};

// Runs work in a child process: its time, exit status and peak resident
// memory, so each render's memory is its own.  A child still running after
// limit seconds is stopped.
template <class F>
ChildRun in_child(F work, double limit) {
  ChildRun run;
  fflush(stdout);
  fflush(stderr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw Failure("cannot fork: " + std::string(strerror(errno)));
  if (pid == 0) {
    int status = 1;
    try {
      status = work();
    } catch (...) {
    }
    fflush(stdout);
    fflush(stderr);
    _exit(status);
  }
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof(usage));
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) throw Failure("lost the child process");
    if (!run.over_time && seconds_since(start) > limit) {
      run.over_time = true;
      kill(pid, SIGKILL);
    }
    usleep(2000);
  }
  run.seconds = seconds_since(start);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  run.peak_mb = usage.ru_maxrss / 1024.0;
  return run;
}

int render_in_process(const std::string& name, const BenchSetting* setting, const std::string& in,
                      const std::string& out, const std::string& keyframe_file) {
  std::vector<std::string> words = {"nrvhost", "render", name, "--in", in, "--out", out};
  if (setting) {
    for (const auto& s : setting->sets) {
      words.push_back("--set");
      words.push_back(s.name + "=" + s.value);
    }
    if (setting->keyframe) {
      words.push_back("--keyframes");
      words.push_back(keyframe_file);
    }
  }
  // Progress lines of rendered effects stay out of the table.
  if (!freopen("/dev/null", "w", stderr)) return 1;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return nrvhost_main((int)words.size(), argv.data());
}

std::string setting_words(const BenchSetting* s) { return s ? s->shown : "defaults"; }

std::vector<std::string> split_names(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) names.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace

std::vector<const BenchSetting*> bench_settings_for(const std::string& name) {
  std::vector<const BenchSetting*> found;
  for (const auto& s : bench_settings)
    if (name == s.plugin) found.push_back(&s);
  if (found.empty()) found.push_back(nullptr);
  return found;
}

int cmd_bench_all(const Args& args) {
  if (!args.positional.empty()) throw UsageError("bench --all takes no plug-in name");
  Options options;
  options.frames = (int)parse_whole("--frames", args.get("--frames", "20"), 1, 100000);
  options.sound_seconds = (double)parse_whole("--seconds", args.get("--seconds", "600"), 1, 36000);
  options.sound_limit = (double)parse_whole("--limit", args.get("--limit", "60"), 1, 86400);
  options.runs = (int)parse_whole("--runs", args.get("--runs", "1"), 1, 100);
  if (args.has("--only")) options.only = split_names(args.get("--only"));
  const int processors = default_processors();

  struct Entry {
    std::string name, path;
    bool audio = false;
  };
  std::vector<Entry> video, audio;
  std::vector<std::string> skipped;
  for (const auto& path : PluginFile::list(PluginFile::plugin_dir())) {
    const std::string name = base_name(path);
    if (!options.wanted(name)) continue;
    try {
      Plugin plugin(path);
      Instance probe(plugin, BC_RGBA8888, 64, 64, 1);
      if (probe.client->is_transition()) {
        skipped.push_back(name + " (a transition: needs two tracks)");
        continue;
      }
      if (probe.client->is_audio())
        audio.push_back({name, path, true});
      else if (probe.client->is_video())
        video.push_back({name, path, false});
      else
        skipped.push_back(name + " (neither sound nor picture)");
    } catch (const std::exception& e) {
      skipped.push_back(name + " (" + e.what() + ")");
    }
  }

  // The table has standard output to itself: whatever the plug-ins print
  // while they run goes to standard error instead.
  fflush(stdout);
  const int table_fd = dup(1);
  FILE* table = table_fd >= 0 ? fdopen(table_fd, "w") : nullptr;
  if (!table) throw Failure("cannot keep standard output for the table");
  dup2(2, 1);
  struct RestoreOutput {
    FILE* table;
    int fd;
    ~RestoreOutput() {
      fflush(stdout);
      fflush(table);
      dup2(fd, 1);
      fclose(table);
    }
  } restore{table, table_fd};

  int failures = 0;
  // The widest vector forms the kernels take here, which the ratios hang on
  // far more than on the processor's speed.
  const VectorTier in_use = vector_tier_in_use();
  const char* tier = in_use == VectorTier::Avx512 ? "512-bit vector forms (AVX-512)"
                     : in_use == VectorTier::Avx2 ? "256-bit vector forms (AVX2) and narrower"
                                                  : "128-bit and per-pixel forms";
  fprintf(table, "nrvhost bench --all: %d processor%s, %s\n\n", processors, processors == 1 ? "" : "s", tier);

  // Sound first, in child processes, while this process is still small.
  if (!audio.empty()) {
    TempDir dir;
    const std::string in = dir.path + "/in.wav";
    write_test_sound(in, options.sound_seconds);
    // The plain read and write is the yardstick of every row: the median of
    // three runs, each writing a new file as a render does, so that one slow
    // first write does not set it.
    auto plain_run = [&]() {
      std::vector<ChildRun> plains;
      for (int i = 0; i < 3; i++) {
        const std::string out = dir.path + "/plain.wav";
        plains.push_back(in_child([&] { return plain_read_write(in, out); }, 1e9));
        std::error_code ec;
        std::filesystem::remove(out, ec);
        if (plains.back().status) throw Failure("cannot read and write the test sound");
      }
      std::sort(plains.begin(), plains.end(),
                [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
      return plains[1];
    };
    // Every row's render once per pass, the least of the passes kept (a
    // render over the limit or failed is not run again).
    struct SoundRow {
      const Entry* entry;
      const BenchSetting* setting;
      ChildRun best;
      bool timed = false;
    };
    std::vector<SoundRow> rows;
    for (const auto& e : audio)
      for (const BenchSetting* setting : bench_settings_for(e.name)) rows.push_back({&e, setting, {}, false});
    ChildRun plain;
    for (int pass = 0; pass < options.runs; pass++) {
      const ChildRun p = plain_run();
      if (pass == 0 || p.seconds < plain.seconds) plain = p;
      for (SoundRow& row : rows) {
        if (row.timed && (row.best.over_time || row.best.status)) continue;
        const std::string keyframes = dir.path + "/keyframes.xml";
        if (row.setting && row.setting->keyframe) {
          std::ofstream k(keyframes);
          k << "<KEYFRAME POSITION=\"0\">" << row.setting->keyframe << "</KEYFRAME>\n";
        }
        const std::string out = dir.path + "/out.wav";
        const ChildRun r = in_child(
            [&] { return render_in_process(row.entry->name, row.setting, in, out, keyframes); }, options.sound_limit);
        std::error_code ec;
        std::filesystem::remove(out, ec);
        if (!row.timed || r.over_time || r.status || r.seconds < row.best.seconds) row.best = r;
        row.timed = true;
      }
    }
    fprintf(table, "Sound: %.0f s of 48 kHz stereo 16-bit WAV through nrvhost render; plain read and write "
           "%.3f s, peak %.0f MB%s\n\n",
           options.sound_seconds, plain.seconds, plain.peak_mb,
           options.runs > 1 ? "; each time the least of the runs" : "");
    fprintf(table, "| plug-in | setting | s | x real time | x plain | peak MB |\n|---|---|---|---|---|---|\n");
    for (const SoundRow& row : rows) {
      const char* name = row.entry->name.c_str();
      const std::string words = setting_words(row.setting);
      const ChildRun& r = row.best;
      if (r.over_time) {
        fprintf(table, "| %s | %s | over %.0f s | below %.1f | over %.0f | |\n", name, words.c_str(),
               options.sound_limit, options.sound_seconds / options.sound_limit, options.sound_limit / plain.seconds);
      } else if (r.status) {
        fprintf(table, "| %s | %s | failed | | | |\n", name, words.c_str());
        failures++;
      } else {
        fprintf(table, "| %s | %s | %.3f | %.0f | %.2f | %.0f |\n", name, words.c_str(), r.seconds,
               options.sound_seconds / r.seconds, r.seconds / plain.seconds, r.peak_mb);
      }
    }
    fflush(table);
    fprintf(table, "\n");
  }

  if (!video.empty()) {
    const int w = 1920, h = 1080;
    auto picture = make_test_picture(w, h);
    add_grain(picture.get());
    fprintf(table, "Video: %dx%d, the test picture with a light grain (every component within 4 codes); ms per "
           "frame (median%s); x copy: the time over a plain copy of the same frame timed just before and "
           "after the plug-in; scaling: 1 thread over %d\n\n",
           w, h, options.runs > 1 ? "; each row the run with the least one-thread time, its copy and its time on "
                                    "every processor from that run" : "",
           processors);
    fprintf(table, "| plug-in | setting | model | copy ms | 1 thread ms | x copy | %d threads ms | x copy | scaling |\n"
           "|---|---|---|---|---|---|---|---|---|\n",
           processors);
    const int models[] = {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888};
    std::vector<std::unique_ptr<VFrame>> inputs;
    for (int model : models) {
      auto frame = std::make_unique<VFrame>(w, h, model);
      if (frame->transfer_from(picture.get())) throw Failure("cannot convert the test picture");
      inputs.push_back(std::move(frame));
    }
    // Each row's copy is timed just before and just after its plug-in (the
    // mean of the two), so that the two meet the machine in the same state.  Over several passes a row keeps the
    // pass with the least one-thread time, its copy and its all-thread time
    // with it, so that a pass slowed by other work on the machine does not
    // set it.  The rows are printed as the last pass times them.
    struct VideoRow {
      const Entry* entry;
      const BenchSetting* setting;
      size_t model;
      double copy;
      VideoTime one, all;
      std::string failure;
      bool timed = false;
    };
    std::vector<VideoRow> rows;
    for (const auto& e : video)
      for (const BenchSetting* setting : bench_settings_for(e.name))
        for (size_t m = 0; m < inputs.size(); m++) rows.push_back({&e, setting, m, 0.0, {}, {}, {}, false});
    for (int pass = 0; pass < options.runs; pass++) {
      const bool last = pass == options.runs - 1;
      for (VideoRow& row : rows) {
        const char* name = row.entry->name.c_str();
        const VFrame* input = inputs[row.model].get();
        const char* model = KT_CModels::name(input->get_color_model());
        if (row.failure.empty()) {
          try {
            Plugin plugin(row.entry->path);
            plugin.name = row.entry->name;
            const double before = time_copy(input, options);
            const VideoTime one = time_video(plugin, row.setting, input, 1, options);
            const VideoTime all = time_video(plugin, row.setting, input, processors, options);
            const double copy = (before + time_copy(input, options)) / 2;
            if (!row.timed || one.ms < row.one.ms) row.copy = copy, row.one = one, row.all = all;
            row.timed = true;
          } catch (const std::exception& ex) {
            row.failure = ex.what();
          }
        }
        if (!last) continue;
        if (!row.failure.empty()) {
          fprintf(table, "| %s | %s | %s | failed: %s | | | | | |\n", name, setting_words(row.setting).c_str(),
                 model, row.failure.c_str());
          failures++;
        } else {
          std::string words = setting_words(row.setting);
          if (row.one.pass_through) words += " (passes the frame through)";
          fprintf(table, "| %s | %s | %s | %.2f | %.2f | %.1f | %.2f | %.1f | %.2f |\n", name, words.c_str(), model,
                 row.copy, row.one.ms, row.one.ms / row.copy, row.all.ms, row.all.ms / row.copy,
                 row.all.ms > 0 ? row.one.ms / row.all.ms : 0.0);
        }
        fflush(table);
      }
    }
  }
  if (!skipped.empty()) {
    fprintf(table, "\nNot timed:");
    for (const auto& s : skipped) fprintf(table, " %s;", s.c_str());
    fprintf(table, "\n");
  }
  return failures ? 1 : 0;
}

}  // namespace nrvcli
