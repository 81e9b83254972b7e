/*
 * Renders plug-ins over whole clips, and probes, times and generates clips. A render opens its
 * inputs as tracks, settles rate, length and frame range from them, sets up one plug-in instance,
 * and only then opens the output writer. Realtime plug-ins are driven frame by frame here; the
 * others go to a second routine in which the server drives the render and hands finished frames
 * back. Both poll one signal flag, and abort the writer when a render stops early. The benchmark
 * and the demo repeat the same track, instance and writer steps on a smaller scale.
 */
#include "clip_commands.h"

#include "clip_io.h"
#include "json.h"
#include "progress.h"
#include "testpicture.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <unistd.h>

namespace nrvcli {

namespace {

// Ctrl-C (and a polite kill) during a render: the render stops after the
// frame in hand and removes what it wrote.
volatile sig_atomic_t interrupted = 0;
// Sets the flag and nothing more, since little else is allowed in a signal handler. The render
// loops poll it between frames, where the writer can be aborted in an orderly way.
void on_interrupt(int) { interrupted = 1; }

// Catches SIGINT and SIGTERM for as long as it lives, and puts the previous handlers back on the
// way out, exceptions included. The flag is shared by the whole process, so guards are not meant
// to be nested: an inner one would clear an interrupt the outer one had yet to see.
struct InterruptGuard {
  struct sigaction old_int {}, old_term {};
  InterruptGuard() {
    // Cleared before the handlers go in, so an interrupt left over from an earlier render in the
    // same process does not stop this one at its first frame.
    interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
  }
};

// The whole text must be one number, so "29.97" passes while "30000/1001" is refused at the slash.
// Writing the test as !(v > 0) also refuses NaN, which a plain v <= 0 would let through; infinity
// falls to the upper limit.
double parse_rate(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double v = strtod(text.c_str(), &end);
  if (text.empty() || errno || *end || !(v > 0) || v > 1000)
    throw UsageError("--rate takes frames per second above 0 and up to 1000, not '" + text + "'");
  return v;
}

// The option is in units of 2^20 bytes and the result in bytes: "64" gives 67108864. The upper
// limit of 2^20 units becomes 2^40 bytes, well inside int64. Without the option the track's own
// default makes the round trip through the same parser.
int64 parse_cache(const Args& args) {
  const long long mb = parse_whole("--cache", args.get("--cache", std::to_string(ClipTrack::default_cache_bytes >> 20)), 0, 1 << 20);
  return (int64)mb << 20;
}

// Both ends are included, so 10 to 19 is ten frames and the count is last - first + 1. The initial
// values, 0 and -1, make an empty range.
struct Range {
  int64 first = 0, last = -1;
};

// Checks only the form and the order. Negative frames pass here and are refused in render_clip,
// which knows the clip's length. An end left out, as in "10:", fails because parse_whole refuses
// empty text.
Range parse_range(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) throw UsageError("--range takes FIRST:LAST, not '" + text + "'");
  Range r;
  // A quarter of the int64 range at either end keeps last - first + 1 and last + 1 from
  // overflowing in the later arithmetic.
  r.first = parse_whole("--range FIRST", text.substr(0, colon), INT64_MIN / 4, INT64_MAX / 4);
  r.last = parse_whole("--range LAST", text.substr(colon + 1), INT64_MIN / 4, INT64_MAX / 4);
  if (r.last < r.first)
    throw Failure("--range " + text + " is reversed (the first frame comes after the last)");
  return r;
}

// Turns a clip that cannot be opened into a Failure, so callers get a usable track or none. The
// pointer is shared because callers hand the track to the server and still ask it for errors after
// each frame.
std::shared_ptr<ClipTrack> open_track(const std::string& path, int64 cache) {
  std::string error;
  auto source = open_clip(path, error);
  if (!source) throw Failure(error);
  auto track = std::make_shared<ClipTrack>(std::move(source), cache);
  track->name = path;
  return track;
}

// Frames of a track at the project's rate (-1: any length).
int64 project_length(ClipTrack& track, double rate) {
  // A clip of 100 frames at 30 fps lasts 83 whole frames in a 25 fps project (83.33 rounded down).
  // The 1e-6 keeps a product that should be whole, but lands a hair below through rounding, from
  // losing its last frame. A clip without a rate counts frame for frame.
  const int64 n = track.length();
  if (n < 0) return -1;
  const double clip_rate = track.info().frame_rate;
  if (clip_rate <= 0 || clip_rate == rate) return n;
  return (int64)std::floor((double)n * rate / clip_rate + 1e-6);
}

// Rounds before splitting, so 59.6 becomes "1:00" and not "0:60"; 3725 gives "1:02:05". NaN,
// negative and very large estimates come out as "?", which also keeps the text inside the buffer.
std::string seconds_text(double s) {
  if (!(s >= 0) || s > 1e7) return "?";
  const long t = std::lround(s);
  char text[32];
  if (t >= 3600)
    snprintf(text, sizeof(text), "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  else
    snprintf(text, sizeof(text), "%ld:%02ld", t / 60, t % 60);
  return text;
}

// The progress of a render: a line rewritten on a terminal, nothing else
// until the summary.
struct RenderProgress {
  // Progress goes to standard error, so that is the stream tested. When it is redirected, update
  // and end write nothing and a log holds no control characters.
  bool terminal = isatty(STDERR_FILENO);
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), shown;
  bool any = false;
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Redraws at most five times a second, but lets the first call and the finishing one through.
  // With 50 of 200 frames done after 2 s it shows 25.0 frames/s and 0:06 left. The trailing blanks
  // cover the remains of a longer earlier line.
  void update(int64 done, int64 total) {
    if (!terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (any && done < total && now - shown < std::chrono::milliseconds(200)) return;
    shown = now;
    any = true;
    const double s = elapsed();
    const double fps = s > 0 ? done / s : 0;
    fprintf(stderr, "\rnrvhost: %lld of %lld frames, %.1f frames/s, %s left   ", (long long)done,
            (long long)total, fps, fps > 0 ? seconds_text((total - done) / fps).c_str() : "?");
    fflush(stderr);
  }
  // Wipes the progress line so that the next message starts on a clean one. Call it before
  // printing a summary or throwing.
  void end() {
    if (terminal && any) fputs("\r\033[K", stderr);
  }
};

// A rendered effect over the range: its dialog (accepted as it stands; the
// settings come from its settings file and --set), then one output frame per
// process_loop call at the rate the effect gives, with the progress line.
// A cancel (Ctrl-C) or a failure leaves no output file.
int render_clip_rendered(const Args& args, const std::string& name, Instance& instance, const Range& range,
                         double rate) {
  const std::string out_path = args.get("--out");
  PluginServer* server = instance.server.get();
  auto* client = dynamic_cast<PluginVClient*>(instance.client);
  if (!client) throw Failure("'" + name + "' (" + instance.title() + ") is not a video plug-in");
  // The output rate is the effect's once it knows the render's.
  client->render_rate = rate;
  // Asked only after render_rate is set, because the effect may derive its rate from it. The
  // writer is opened with this rate, not the project's.
  const double out_rate = client->get_framerate();
  if (!(out_rate > 0) || out_rate > 1000)
    throw Failure("'" + name + "' (" + instance.title() + ") gives no usable frame rate");
  std::string error;
  const int w = server->project.output_w, h = server->project.output_h;
  auto writer = open_clip_writer(out_path, w, h, server->project.color_model, out_rate, args.get("--codec"), error);
  if (!writer) throw Failure(error);
  InterruptGuard guard;
  RenderProgress progress;
  const char* interrupt_at = getenv("NRV_TEST_RENDER_INTERRUPT_AT");
  int64 written = 0;
  // The server calls this during the render; returning 1 passes on an interrupt, 0 lets it go on.
  server->on_progress = [&](MainProgressBar* bar) {
    progress.update(bar->get_value(), bar->get_length());
    return interrupted ? 1 : 0;
  };
  // render_video takes an end one past the last frame, while Range includes its last: 10:19 is
  // passed as 10 and 20. Finished frames arrive through the callback, which may run more or fewer
  // times than there are source frames.
  const int result = server->render_video(range.first, range.last + 1, [&](VFrame* frame) {
    if (writer->write(frame, error)) return 1;
    written++;
    // Tests play the user who presses Ctrl-C once this many frames are out.
    if (interrupt_at && written == strtoll(interrupt_at, nullptr, 10)) raise(SIGINT);
    return 0;
  });
  progress.end();
  // Track errors are looked at before the result, so an unreadable input is reported as such and
  // not as a cancel or a general failure of the plug-in.
  for (int i = 0; i < server->total_tracks(); i++) {
    ClipTrack* t = server->get_track(i);
    if (t && !t->error().empty()) {
      writer->abort();
      throw Failure(t->error() + "; nothing was written to " + out_path);
    }
  }
  if (result == 1 || interrupted) {
    writer->abort();
    throw Failure("'" + name + "' (" + instance.title() + ") was cancelled; nothing was written to " + out_path);
  }
  // A text left in error by the writer names the cause more closely, so it is preferred to the
  // general message.
  if (result != 0) {
    writer->abort();
    throw Failure((error.empty() ? "'" + name + "' (" + instance.title() + ") could not render the range" : error) +
                  "; nothing was written to " + out_path);
  }
  // A render that reports success without delivering a frame still counts as a failure, so no
  // empty clip is left behind.
  if (written == 0) {
    writer->abort();
    throw Failure("'" + name + "' (" + instance.title() + ") made no frame; nothing was written to " + out_path);
  }
  if (writer->finish(error)) {
    writer->abort();
    throw Failure(error);
  }
  const double s = progress.elapsed();
  // Source and output frames are counted apart, since an effect that changes speed or rate need
  // not make one for one.
  const long long read = (long long)(range.last - range.first + 1);
  fprintf(stderr, "nrvhost: %lld frame%s of %s through %s into %lld frame%s of %s (%s) in %.2f s\n", read,
          read == 1 ? "" : "s", args.ins[0].c_str(), instance.title(), (long long)written, written == 1 ? "" : "s",
          out_path.c_str(), writer->description().c_str(), s);
  return 0;
}

}  // namespace

// Checks run from cheap to costly, and the writer is opened last, so a bad option, range or
// setting is refused before the output file is touched.
int render_clip(const Args& args, const std::string& name) {
  const std::string out_path = args.get("--out");
  if (args.has("--position")) throw UsageError("--position is for one picture; use --range for a clip");
  // Comparing the text catches equal paths even when nothing exists there; same_file catches links
  // and other spellings of an existing file by device and inode.
  for (const auto& in : args.ins)
    if (in == out_path || same_file(in, out_path))
      throw Failure("--out " + out_path + " is an input clip; it is never overwritten");
  const int64 cache = parse_cache(args);
  const auto keyframes = load_keyframes(args);

  std::vector<std::shared_ptr<ClipTrack>> tracks;
  // The cache size is given to each track separately, so several inputs multiply the memory that
  // may be used.
  for (const auto& in : args.ins) tracks.push_back(open_track(in, cache));
  ClipTrack& first_track = *tracks[0];

  double rate = 0;
  if (args.has("--rate")) rate = parse_rate(args.get("--rate"));
  // An explicit --rate leaves nothing for this loop to do. Otherwise the first track with a rate
  // decides, and 25 is used when none has one, as with still pictures.
  for (size_t i = 0; i < tracks.size() && rate <= 0; i++) rate = tracks[i]->info().frame_rate;
  if (rate <= 0) rate = 25;

  // The clip's length: the first track with a length of its own.
  int64 length = -1;
  for (auto& t : tracks) {
    length = project_length(*t, rate);
    if (length >= 0) break;
  }
  Range range;
  if (args.has("--range")) {
    range = parse_range(args.get("--range"));
    // With 50 frames the last valid one is 49, so 0:49 passes and 0:50 is refused. When no track
    // has a length, only the lower end can be checked.
    if (length >= 0 && (range.first < 0 || range.last >= length))
      throw Failure("--range " + args.get("--range") + " is outside the clip (frames 0 to " +
                    std::to_string(length - 1) + ")");
    if (range.first < 0) throw Failure("--range " + args.get("--range") + " starts before frame 0");
  } else {
    if (length < 0)
      throw Failure("a still picture has no length of its own; give --range FIRST:LAST");
    range.first = 0;
    range.last = length - 1;
  }

  // The first track sets the size, and the colour model unless --model is given. The project, the
  // output frames and the writer share these values.
  const int model = args.has("--model") ? parse_model(args.get("--model")) : first_track.info().color_model;
  const int w = first_track.info().w, h = first_track.info().h;

  // The plug-in is declared before its instance, so it is destroyed after it: the client is
  // deleted while the code it came from is still loaded.
  Plugin plugin(name);
  Instance instance(plugin, model, w, h, default_processors());
  instance.require_video_effect();
  const int multichannel = instance.client->is_multichannel();
  if (!multichannel && tracks.size() > 1)
    throw Failure("'" + name + "' (" + instance.title() + ") works on one track; give one --in");
  if (multichannel) {
    for (size_t i = 1; i < tracks.size(); i++) {
      const ClipInfo& c = tracks[i]->info();
      if (c.w != w || c.h != h)
        throw Failure("track " + std::to_string(i + 1) + " (" + args.ins[i] + ") is " + std::to_string(c.w) +
                      "x" + std::to_string(c.h) + ", track 1 is " + std::to_string(w) + "x" +
                      std::to_string(h) + "; the tracks of '" + name + "' must be the same size");
    }
  }
  PluginServer* server = instance.server.get();
  server->project.frame_rate = rate;
  for (size_t i = 0; i < tracks.size(); i++) server->set_track(tracks[i], (int)i);
  server->source_path = args.ins[0];
  // Keyframes go in before the settings, because apply_settings looks for one at or around the
  // range's first frame and changes that. In the reverse order --set would work on a configuration
  // without them.
  instance.add_keyframes(keyframes);
  instance.add_cameras(args.cameras);
  instance.apply_settings(args.sets, range.first);

  // A plug-in that is not realtime cannot be asked for one frame at a time, so it takes the other
  // route with the same tracks and settings in place.
  if (!instance.client->is_realtime()) return render_clip_rendered(args, name, instance, range, rate);

  std::string error;
  auto writer = open_clip_writer(out_path, w, h, model, rate, args.get("--codec"), error);
  if (!writer) throw Failure(error);

  const int count = (int)tracks.size();
  std::vector<std::unique_ptr<VFrame>> frames;
  std::vector<VFrame*> pointers;
  // A multichannel plug-in gets one output frame per track. Only the first is written to the clip;
  // the rest give the plug-in somewhere to put its other channels.
  for (int i = 0; i < count; i++) {
    frames.push_back(std::make_unique<VFrame>(w, h, model));
    pointers.push_back(frames.back().get());
  }
  InterruptGuard guard;
  RenderProgress progress;
  const int64 total = range.last - range.first + 1;
  // Tests play the user who presses Ctrl-C before the frame named here.
  const char* interrupt_at = getenv("NRV_TEST_RENDER_INTERRUPT_AT");
  for (int64 p = range.first; p <= range.last; p++) {
    if (interrupt_at && p == strtoll(interrupt_at, nullptr, 10)) raise(SIGINT);
    // Tested before a frame is begun, so an interrupt lets the frame in hand finish and the
    // message names the first frame that was not rendered.
    if (interrupted) {
      writer->abort();
      progress.end();
      throw Failure("interrupted at frame " + std::to_string(p) + "; nothing was written to " + out_path);
    }
    const int result = server->process_video(pointers.data(), count, p);
    // Checked whatever the plug-in returned, and before its result: a failed read is then reported
    // with its own cause, and a picture made from missing input is not written.
    for (auto& t : tracks)
      if (!t->error().empty()) {
        writer->abort();
        progress.end();
        throw Failure(t->error() + (t->error_frame() > 0 ? " (the frames before it rendered)" : "") +
                      "; nothing was written to " + out_path);
      }
    if (result != 0) {
      writer->abort();
      progress.end();
      throw Failure("'" + name + "' (" + instance.title() + ") failed on frame " + std::to_string(p) +
                    " (result " + std::to_string(result) + "); nothing was written to " + out_path);
    }
    if (writer->write(pointers[0], error)) {
      writer->abort();
      progress.end();
      throw Failure(error);
    }
    progress.update(p - range.first + 1, total);
  }
  // Catches a signal that came during the last frame, after the loop's final test; without it the
  // clip would be finished despite the interrupt.
  if (interrupted) {
    writer->abort();
    progress.end();
    throw Failure("interrupted; nothing was written to " + out_path);
  }
  // The clip counts as written only once finish succeeds; if it fails, the output is dropped like
  // that of a failed frame.
  if (writer->finish(error)) {
    writer->abort();
    progress.end();
    throw Failure(error);
  }
  progress.end();
  const double s = progress.elapsed();
  fprintf(stderr, "nrvhost: %lld frame%s of %s through %s into %s (%s) in %.2f s, %.1f frames/s\n",
          (long long)total, total == 1 ? "" : "s", args.ins[0].c_str(), instance.title(), out_path.c_str(),
          writer->description().c_str(), s, s > 0 ? total / s : 0.0);
  return 0;
}

// Opens the clip only to read its properties. A rate or length the clip does not have is printed
// as null, so a reader can tell "unknown" from a number. The JSON goes to standard output, apart
// from the error messages.
int cmd_probe(const Args& args) {
  if (args.positional.size() != 1)
    throw UsageError(args.positional.empty() ? "probe needs a CLIP" : "probe takes one CLIP");
  const std::string path = args.positional[0];
  std::string error;
  auto source = open_clip(path, error);
  if (!source) throw Failure(error);
  const ClipInfo& c = source->info();
  std::string line = "{\"path\": " + json_string(path) + ", \"width\": " + std::to_string(c.w) +
                     ", \"height\": " + std::to_string(c.h) +
                     ", \"frame_rate\": " + (c.frame_rate > 0 ? json_number(c.frame_rate) : "null") +
                     ", \"frames\": " + (c.frames >= 0 ? std::to_string(c.frames) : "null") +
                     ", \"pixel_format\": " + json_string(c.pixel_format) +
                     ", \"model\": " + json_string(KT_CModels::name(c.color_model)) + "}";
  printf("%s\n", line.c_str());
  return 0;
}

// Frames are drawn and written as 8-bit RGB whatever the codec. The drawing gets both the frame
// number and the total, so the same number may look different in a clip of another length.
void write_generated_clip(const std::string& path, int w, int h, int64 frames, double rate,
                          const std::string& codec) {
  std::string error;
  auto writer = open_clip_writer(path, w, h, BC_RGB888, rate, codec, error);
  if (!writer) throw Failure(error);
  VFrame frame(w, h, BC_RGB888);
  InterruptGuard guard;
  for (int64 i = 0; i < frames; i++) {
    if (interrupted) throw Failure("interrupted; nothing was written to " + path);
    draw_clip_frame(&frame, i, frames);
    if (writer->write(&frame, error)) throw Failure(error);
  }
  if (writer->finish(error)) throw Failure(error);
}

// Without options this makes 50 frames of 640x360 at 25 fps, or 2 s. The path is printed once the
// clip is complete, so a script can take it from standard output.
int cmd_generate(const Args& args) {
  if (!args.positional.empty()) throw UsageError("unexpected argument '" + args.positional[0] + "'");
  if (!args.has("--out")) throw UsageError("generate needs --out CLIP");
  int w = 640, h = 360;
  if (args.has("--size")) parse_size(args.get("--size"), w, h);
  const double rate = args.has("--rate") ? parse_rate(args.get("--rate")) : 25;
  const int64 frames = parse_whole("--frames", args.get("--frames", "50"), 1, 10000000);
  write_generated_clip(args.get("--out"), w, h, frames, rate, args.get("--codec"));
  printf("%s\n", args.get("--out").c_str());
  return 0;
}

// Times three things over the same frames: decoding alone, the full path through a plug-in and an
// encoder, and the reads of a temporal effect. Each part opens its own track, so none profits from
// frames the one before it left in a cache.
int bench_clip(const Args& args) {
  const std::string in = args.get("--in");
  const std::string name = args.positional.empty() ? "brightness" : args.positional[0];
  if (args.positional.size() > 1) throw UsageError("unexpected argument '" + args.positional[1] + "'");
  const int64 cache = parse_cache(args);
  auto probe = open_track(in, cache);
  const double rate = probe->info().frame_rate > 0 ? probe->info().frame_rate : 25;
  const int64 length = project_length(*probe, rate);
  if (length < 0) throw Failure(in + " is a still picture; the clip benchmark needs a clip");
  // Asking for more frames than the clip has times the whole clip: --frames 100 on a 50-frame clip
  // runs 50. The rates below all divide by this number.
  const int64 frames = std::min<int64>(length, parse_whole("--frames", args.get("--frames", "100"), 1, 1000000));
  const int model = parse_model(args.get("--model", KT_CModels::name(probe->info().color_model)));
  const int w = probe->info().w, h = probe->info().h;
  // The first track served only to learn the clip's properties; letting it go here keeps its cache
  // and decoder out of the timings.
  probe.reset();
  using clock = std::chrono::steady_clock;
  auto fps = [&](clock::time_point start) {
    const double s = std::chrono::duration<double>(clock::now() - start).count();
    return s > 0 ? frames / s : 0.0;
  };
  printf("%s: %dx%d, %lld frames, %s\n", in.c_str(), w, h, (long long)frames, KT_CModels::name(model));

  {
    // Decoding alone, through the track (read-ahead, conversion to the model).
    auto track = open_track(in, cache);
    VFrame frame(w, h, model);
    const auto start = clock::now();
    for (int64 p = 0; p < frames; p++)
      if (track->read(&frame, p, rate, rate) == 1) throw Failure(track->error());
    printf("  decode:                          %8.1f frames/s\n", fps(start));
  }
  {
    // Decode, the plug-in, encode to a lossless file that is thrown away.
    std::string dir_template = std::filesystem::temp_directory_path().string() + "/nrvhost-bench-XXXXXX";
    // mkdtemp writes the final name into its argument, so it needs a writable copy that ends in a
    // zero byte.
    std::vector<char> dir(dir_template.begin(), dir_template.end());
    dir.push_back(0);
    if (!mkdtemp(dir.data())) throw Failure(std::string("cannot make a directory for the benchmark: ") + strerror(errno));
    const std::string out = std::string(dir.data()) + "/bench.mkv";
    auto track = open_track(in, cache);
    Plugin plugin(name);
    Instance instance(plugin, model, w, h, default_processors());
    instance.require_video_effect();
    instance.server->project.frame_rate = rate;
    instance.server->set_track(track);
    instance.apply_settings(args.sets, 0);
    std::string error;
    auto writer = open_clip_writer(out, w, h, model, rate, "", error);
    if (!writer) {
      rmdir(dir.data());
      throw Failure(error);
    }
    VFrame frame(w, h, model);
    VFrame* pointer = &frame;
    const auto start = clock::now();
    for (int64 p = 0; p < frames; p++) {
      instance.server->process_video(&pointer, 1, p);
      if (!track->error().empty() || writer->write(&frame, error)) {
        writer->abort();
        rmdir(dir.data());
        throw Failure(track->error().empty() ? error : track->error());
      }
    }
    // The file is not wanted, so the writer is aborted and not finished. This has to come before
    // rmdir, which removes only an empty directory. The clock is read afterwards, so the time of
    // the abort is included.
    writer->abort();
    const double result = fps(start);
    rmdir(dir.data());
    printf("  decode + %s + encode (%s): %8.1f frames/s\n", name.c_str(), writer->description().c_str(), result);
  }
  {
    // Five neighbouring positions per frame, as a temporal effect reads
    // them: four of the five are in the cache.
    auto track = open_track(in, cache);
    VFrame frame(w, h, model);
    const auto start = clock::now();
    for (int64 p = 0; p < frames; p++)
      for (int64 k = 4; k >= 0; k--)
        if (track->read(&frame, p - k, rate, rate) == 1) throw Failure(track->error());
    const double result = fps(start);
    const ClipTrackStats s = track->stats();
    printf("  five neighbours per frame:       %8.1f frames/s (%lld of %lld reads from the cache)\n", result,
           (long long)s.hits, (long long)s.reads);
  }
  return 0;
}

// The generated clip is made outside the try block, so failing to write it ends the demo, whereas
// a plug-in that fails is reported, counted and passed over.
int demo_clips(const std::string& dir, int model,
               std::vector<std::pair<std::string, std::string>>& written) {
  const int w = 640, h = 360;
  const double rate = 25;
  const std::string clip = dir + "/clip.mkv";
  write_generated_clip(clip, w, h, 50, rate, "");
  written.push_back({"clip.mkv", "the generated clip, 2 s at 25 fps"});
  int failures = 0;
  for (const auto& path : PluginFile::list(PluginFile::plugin_dir())) {
    const std::string name = base_name(path);
    try {
      Plugin plugin(path);
      // Loaded by path but shown by base name. The instance copies the name when it is built, so
      // this must be set first.
      plugin.name = name;
      Instance instance(plugin, model, w, h, default_processors());
      if (instance.client->is_audio() || !instance.client->is_video() || instance.client->is_transition() ||
          instance.client->is_multichannel())
        continue;
      // Does it read other positions?  One frame in the middle tells.
      auto track = open_track(clip, ClipTrack::default_cache_bytes);
      instance.server->project.frame_rate = rate;
      instance.server->set_track(track);
      VFrame frame(w, h, model);
      VFrame* pointer = &frame;
      instance.server->process_video(&pointer, 1, 25);
      bool others = false;
      // frames_read holds the positions the trial frame asked for. One other than 25, such as 24,
      // marks a plug-in worth showing on a clip; one that read 25 alone is skipped.
      for (int64 p : instance.server->frames_read) others = others || p != 25;
      if (!others) continue;
      std::string error;
      const std::string file = name + "-clip.mkv";
      auto writer = open_clip_writer(dir + "/" + file, w, h, model, rate, "", error);
      if (!writer) throw Failure(error);
      for (int64 p = 0; p < 50; p++) {
        instance.server->process_video(&pointer, 1, p);
        if (!track->error().empty()) throw Failure(track->error());
        if (writer->write(&frame, error)) throw Failure(error);
      }
      if (writer->finish(error)) throw Failure(error);
      // Listed only after finish succeeds, so a clip that failed midway is not announced as
      // written.
      written.push_back({file, std::string(instance.title()) + " over the clip, default settings"});
    } catch (const Failure& e) {
      print_error(e.what());
      failures++;
    }
  }
  return failures;
}

}  // namespace nrvcli
