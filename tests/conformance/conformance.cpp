// The conformance suite: every plug-in file in the plug-in directory is put
// through what the editor does with it, and what it must survive.
//
//   nrv_conformance [--dir DIR] [--plugin NAME] [--exceptions ROOT]
//                   [--timeout SECONDS] [--expect-failure TEXT]
//
// DIR is the plug-in directory (default: NRV_PLUGIN_DIR, else the host's);
// every "*.so" in it is checked, or only NAME.so.  Each group of checks runs
// in a child process of its own, so that a crash, a sanitizer report or a
// hang is reported with the check that caused it and the other checks still
// run.  ROOT/<name>/conformance.txt lists the checks a plug-in is excused
// from, one "check: reason" a line (a check name covers the checks below it:
// "hostile" covers "hostile/nan/HUE").
//
// With --expect-failure the result is turned round: the run passes when the
// checks fail and the report contains TEXT (for the modules built to show
// that the suite catches what it is meant to catch).
#include "mwindow.h"
#include "nativepanel.h"
#include "pluginclient.h"
#include "pluginfile.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "samples.h"
#include "testhost.h"
#include "testsupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// -- reporting from the child ------------------------------------------------------

// The child writes its progress and findings to a pipe, one marked line each;
// anything else on the pipe (the child's standard error, sanitizer reports
// among it) is kept for the report.
int report_fd = -1;
// --in-process: the checks run in this process, for a debugger.
bool in_process = false;

void report_line(const std::string& kind, const std::string& name, const std::string& text = "") {
  std::string line = "@@" + kind + " " + name;
  if (!text.empty()) {
    line += " ";
    for (char c : text) line += c == '\n' ? ' ' : c;
  }
  line += "\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(report_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n, left -= (size_t)n;
  }
}

// Sub-checks run in a fixed order; after a crash the child is started again
// and skips up to and including the one that crashed.
struct Run {
  std::string resume_after;  // empty: run everything
  bool skipping = false;
  std::string current;
  int failures = 0;

  bool begin(const std::string& name) {
    if (skipping) {
      if (name == resume_after) skipping = false;
      return false;
    }
    current = name;
    report_line("run", name);
    return true;
  }
  void fail(const std::string& text) {
    failures++;
    report_line("fail", current, text);
  }
  // A finding under a check name of its own beside the running one, so that
  // a plug-in can be excused from it alone.
  void fail_as(const std::string& check, const std::string& text) {
    failures++;
    report_line("fail", check, text);
  }
};

// -- frames with guard bytes ---------------------------------------------------------

constexpr unsigned char guard_byte = 0xa5;

// A frame over memory of our own: rows padded past their pixels, a guard row
// before the first and after the last row (planar models: guard blocks
// before and after the planes), all filled with a known byte, so that a
// write outside the picture shows.
class GuardedFrame {
 public:
  GuardedFrame(int w, int h, int model) : w(w), h(h), model(model) {
    const bool planar = KT_CModels::is_planar(model);
    if (planar) {
      bpl = (long)w * 4;
      lead = 64;
      body = (long)w * h * 4 * KT_CModels::components(model);
    } else {
      const long packed = (long)w * KT_CModels::calculate_pixelsize(model);
      bpl = (packed + 16 + 15) / 16 * 16;  // at least 16 bytes of padding
      lead = bpl;
      body = bpl * h;
    }
    total = lead + body + lead;
    memory = (unsigned char*)aligned_alloc(64, (size_t)((total + 63) / 64 * 64));
    memset(memory, guard_byte, (size_t)total);
    frame.reuse(memory + lead, w, h, model, planar ? 0 : bpl);
    // The picture itself starts black (U/V centred).
    frame.clear_frame();
    if (planar) return;
    const long packed = (long)w * KT_CModels::calculate_pixelsize(model);
    for (int y = 0; y < h; y++) memset(memory + lead + y * bpl + packed, guard_byte, (size_t)(bpl - packed));
  }
  ~GuardedFrame() { free(memory); }
  GuardedFrame(const GuardedFrame&) = delete;
  GuardedFrame& operator=(const GuardedFrame&) = delete;

  // Where the first byte outside the picture was changed; empty when none.
  std::string damage() const {
    auto changed = [&](long from, long to) {
      for (long i = from; i < to; i++)
        if (memory[i] != guard_byte) return i;
      return -1L;
    };
    long at = changed(0, lead);
    if (at >= 0) return "the guard before the first row was written (byte " + std::to_string(at - lead) + ")";
    at = changed(lead + body, total);
    if (at >= 0) {
      return "the guard after the last row was written (from byte " +
             std::to_string(at - lead - body) + " after the frame's end)";
    }
    if (!KT_CModels::is_planar(model)) {
      const long packed = (long)w * KT_CModels::calculate_pixelsize(model);
      for (int y = 0; y < h; y++) {
        at = changed(lead + y * bpl + packed, lead + (y + 1) * bpl);
        if (at >= 0) return "the padding past row " + std::to_string(y) + " was written";
      }
    }
    return "";
  }

  int w, h, model;
  long bpl = 0, lead = 0, body = 0, total = 0;
  unsigned char* memory = nullptr;
  VFrame frame;
};

// A reproducible picture in any model (planar ones plane by plane).
void fill(VFrame* f, uint32_t seed) {
  if (!KT_CModels::is_planar(f->get_color_model())) {
    fill_pattern(f, seed);
    return;
  }
  uint32_t s = seed * 2654435761u + 7;
  const long n = (long)f->get_w() * f->get_h();
  unsigned char* planes[4] = {f->get_r(), f->get_g(), f->get_b(), f->get_a()};
  for (int p = 0; p < KT_CModels::components(f->get_color_model()); p++) {
    float* plane = (float*)planes[p];
    for (long i = 0; i < n; i++) {
      s = s * 1664525u + 1013904223u;
      plane[i] = ((s >> 8) % 100001) / 100000.0f;
    }
  }
}

// The first component of a float frame that is not a finite number.
std::string first_nonfinite(const VFrame* f) {
  const int model = f->get_color_model();
  if (!KT_CModels::is_float(model)) return "";
  const int n = KT_CModels::components(model);
  auto at = [](int x, int y, int c) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") component " + std::to_string(c);
  };
  if (KT_CModels::is_planar(model)) {
    VFrame* g = const_cast<VFrame*>(f);
    unsigned char* planes[4] = {g->get_r(), g->get_g(), g->get_b(), g->get_a()};
    for (int c = 0; c < n; c++)
      for (int y = 0; y < f->get_h(); y++)
        for (int x = 0; x < f->get_w(); x++) {
          const float v = ((const float*)planes[c])[(long)y * f->get_w() + x];
          if (!std::isfinite(v)) return at(x, y, c) + " is " + std::to_string(v);
        }
    return "";
  }
  for (int y = 0; y < f->get_h(); y++) {
    const float* row = (const float*)f->get_row(y);
    for (int x = 0; x < f->get_w() * n; x++)
      if (!std::isfinite(row[x])) return at(x / n, y, x % n) + " is " + std::to_string(row[x]);
  }
  return "";
}

// Every model the host's frames come in (the compressed model carries coded
// bytes, not pixels, and is left out).
const int all_models[] = {BC_RGB888,      BC_RGBA8888,     BC_RGB161616,  BC_RGBA16161616,
                          BC_YUV888,      BC_YUVA8888,     BC_YUV161616,  BC_YUVA16161616,
                          BC_RGB_FLOAT,   BC_RGBA_FLOAT,   BC_A8,         BC_A_FLOAT,
                          BC_GREY8,       BC_RGB_FLOATP,   BC_RGBA_FLOATP};
const int standard_models[] = {BC_RGB888,    BC_RGBA8888,     BC_RGB161616,  BC_RGBA16161616,
                               BC_YUV888,    BC_YUVA8888,     BC_YUV161616,  BC_YUVA16161616,
                               BC_RGB_FLOAT, BC_RGBA_FLOAT};

std::string model_name(int model) {
  std::string n = KT_CModels::name(model);
  std::string out;
  for (char c : n)
    if (isalnum((unsigned char)c)) out += (char)tolower((unsigned char)c);
  return out + "-" + std::to_string(model);
}

std::string size_name(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// -- what the plug-in is -------------------------------------------------------------

struct Subject {
  std::string path, name;
  bool video = false, audio = false, transition = false, multichannel = false;
  bool realtime = false, synthesis = false, native_panel = false;
  bool theme = false;  // gives the editor images (PluginTClient::is_theme), not processing
  std::string default_text;  // the default configuration as save_data writes it
};

std::string saved_text(PluginClient* c) {
  KeyFrame k;
  c->save_data(&k);
  return k.get_data();
}

// A host with the plug-in loaded; null client when it cannot be.
struct Instance {
  TestHost host;
  PluginClient* client = nullptr;
  Instance(const Subject& s, int processors, int model = BC_RGBA8888, int w = 64, int h = 48) {
    host.set_processors(processors);
    host.set_color_model(model);
    host.set_output_size(w, h);
    client = host.load(s.path);
  }
};

// -- the checks ----------------------------------------------------------------------

void check_kind(Run& run, const Subject& s) {
  if (!run.begin("kind")) return;
  TestHost host;
  std::string error;
  PluginClient* c = host.load(s.path, &error);
  if (!c) return run.fail("cannot be loaded: " + error);
  const char* title = c->plugin_title();
  if (!title || !*title || !strcmp(title, "Untitled")) run.fail("has no title of its own");
  if (s.theme) {
    // A theme makes its theme and is nothing else.
    auto* t = dynamic_cast<PluginTClient*>(c);
    if (c->is_transition() || c->is_video() || c->is_audio())
      run.fail("is a theme but says it is an effect");
    Theme* theme = t ? t->new_theme() : nullptr;
    if (!theme) run.fail("is a theme but makes none");
    delete theme;
    return;
  }
  if (dynamic_cast<PluginTClient*>(c)) run.fail("is a theme client but says it is no theme");
  if ((c->is_video() != 0) == (c->is_audio() != 0)) run.fail("is neither or both of video and audio");
  if (c->is_video() && !dynamic_cast<PluginVClient*>(c))
    run.fail("says it is video but is no video client");
  if (c->is_audio() && !dynamic_cast<PluginAClient*>(c))
    run.fail("says it is audio but is no audio client");

  // With nothing on the track: a synthesis effect makes its picture without
  // an input, every other effect must at least survive it.
  if (s.video && !s.transition) {
    for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT}) {
      Instance in(s, 1, model, 9, 5);
      if (!in.client) return run.fail("cannot be loaded");
      GuardedFrame out(9, 5, model);
      fill(&out.frame, 3);
      const int result = in.host.process(&out.frame, 0);
      if (s.synthesis && result != 0)
        run.fail("synthesis effect returned " + std::to_string(result) + " without an input in " +
                 model_name(model));
      const std::string d = out.damage();
      if (!d.empty()) run.fail("without an input in " + model_name(model) + ": " + d);
      const std::string nf = first_nonfinite(&out.frame);
      if (!nf.empty()) run.fail("without an input in " + model_name(model) + ": " + nf);
    }
  }
}

void check_round_trip(Run& run, const Subject& s) {
  if (!run.begin("round-trip")) return;
  Instance a(s, 1);
  if (!a.client) return run.fail("cannot be loaded");
  const std::string first = saved_text(a.client);
  // A plug-in without keyframe settings writes nothing; there is nothing to
  // carry then.
  if (first.empty()) return;
  Instance b(s, 1);
  KeyFrame k;
  k.set_data(first.c_str());
  b.client->read_data(&k);
  const std::string second = saved_text(b.client);
  if (second != first) run.fail("read_data then save_data changed the text:\n  " + first + "\n  " + second);
  // Reading its own text into the instance that wrote it changes nothing either.
  a.client->read_data(&k);
  const std::string third = saved_text(a.client);
  if (third != first) run.fail("reading its own text back changed it:\n  " + first + "\n  " + third);
}

// -- hostile keyframes ---------------------------------------------------------------

struct Attribute {
  std::string name;   // as it is reported (NAME, NAME#2 for the second of a name)
  size_t begin, end;  // the value's place in the text
};

// The attributes of the text whose value is a number.
std::vector<Attribute> numeric_attributes(const std::string& text) {
  std::vector<Attribute> out;
  std::vector<std::string> seen;
  size_t i = 0;
  while ((i = text.find("=\"", i)) != std::string::npos) {
    size_t name_begin = i;
    while (name_begin > 0 && (isalnum((unsigned char)text[name_begin - 1]) ||
                              text[name_begin - 1] == '_' || text[name_begin - 1] == '-'))
      name_begin--;
    const size_t value_begin = i + 2;
    const size_t value_end = text.find('"', value_begin);
    if (value_end == std::string::npos) break;
    const std::string value = text.substr(value_begin, value_end - value_begin);
    i = value_end + 1;
    if (value.empty() || name_begin == i) continue;
    char* end = nullptr;
    strtod(value.c_str(), &end);
    if (!end || *end) continue;
    std::string name = text.substr(name_begin, value_begin - 2 - name_begin);
    const int count = (int)std::count(seen.begin(), seen.end(), name);
    seen.push_back(name);
    if (count > 0) name += "#" + std::to_string(count + 1);
    out.push_back({name, value_begin, value_end});
  }
  return out;
}

struct HostileValue {
  const char* label;
  std::string text;
};

std::vector<HostileValue> hostile_values() {
  return {{"nan", "nan"},     {"inf", "inf"}, {"-inf", "-inf"}, {"1e30", "1e30"},
          {"-1e30", "-1e30"}, {"-1", "-1"},   {"0", "0"},       {"long", std::string(1000, '9')}};
}

// Test signal: a sine per channel with a little noise, well inside -1..1.
std::vector<double> signal(int channel, int64 length) {
  std::vector<double> out((size_t)length);
  uint32_t s = 12345u + 977u * (uint32_t)channel;
  const double f = 440.0 + 110.0 * channel;
  for (int64 i = 0; i < length; i++) {
    s = s * 1664525u + 1013904223u;
    out[(size_t)i] = 0.5 * sin(2 * M_PI * f * (double)i / 48000.0) + 0.2 * (((s >> 8) % 20001) / 10000.0 - 1.0);
  }
  return out;
}

int audio_channels(const Subject& s) { return s.multichannel ? 2 : 1; }

void set_track(TestHost& host, const Subject& s, int64 length) {
  for (int c = 0; c < audio_channels(s); c++) host.get_server()->audio.set_channel(c, signal(c, length));
}

std::string first_nonfinite(const double* v, int64 n) {
  for (int64 i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return "sample " + std::to_string(i) + " is " + std::to_string(v[i]);
  return "";
}

// Runs one buffer through a realtime audio plug-in; fails on samples that
// are not finite numbers.
void audio_buffer(Run& run, TestHost& host, const Subject& s, int64 size, int64 position,
                  int direction, const std::string& what) {
  const int n = audio_channels(s);
  std::vector<std::unique_ptr<Samples>> owned;
  std::vector<Samples*> buffers;
  for (int c = 0; c < n; c++) {
    owned.push_back(std::make_unique<Samples>(size));
    buffers.push_back(owned.back().get());
  }
  host.get_server()->process_audio(buffers.data(), n, size, position, direction);
  for (int c = 0; c < n; c++) {
    const std::string nf = first_nonfinite(buffers[c]->get_data(), size);
    if (!nf.empty()) return run.fail(what + ", channel " + std::to_string(c) + ": " + nf);
  }
}

// A rendered effect over the selection 0..length; the output of every
// channel, or empty when it failed (reported).
std::vector<std::vector<double>> render(Run& run, TestHost& host, const Subject& s, int64 length,
                                        int64 fragment, const std::string& what) {
  const int n = audio_channels(s);
  set_track(host, s, length);
  host.get_server()->audio.fragment_size = fragment;
  std::vector<std::vector<double>> out((size_t)n);
  const int result = host.get_server()->render_audio(n, 0, length, [&](Samples** b, int channels, int64 len) {
    for (int c = 0; c < channels && c < n; c++)
      out[(size_t)c].insert(out[(size_t)c].end(), b[c]->get_data(), b[c]->get_data() + len);
    return 0;
  });
  if (result != 0) {
    run.fail(what + ": the render returned " + std::to_string(result));
    return {};
  }
  for (int c = 0; c < n; c++) {
    const std::string nf = first_nonfinite(out[(size_t)c].data(), (int64)out[(size_t)c].size());
    if (!nf.empty()) {
      run.fail(what + ", channel " + std::to_string(c) + ": " + nf);
      return {};
    }
  }
  return out;
}

// Processes small frames in every standard model with the keyframes the
// host holds, at the given position; fails on damage or non-finite output.
void video_small(Run& run, TestHost& host, int64 position, const std::string& what) {
  for (int model : standard_models) {
    host.set_color_model(model);
    host.set_output_size(5, 3);
    VFrame input(5, 3, model);
    fill(&input, 11);
    host.set_input(&input);
    GuardedFrame out(5, 3, model);
    host.process(&out.frame, position);
    const std::string d = out.damage();
    if (!d.empty()) return run.fail(what + " in " + model_name(model) + ": " + d);
    const std::string nf = first_nonfinite(&out.frame);
    if (!nf.empty()) return run.fail(what + " in " + model_name(model) + ": " + nf);
  }
}

// Opens the window on what the keyframes hold, refreshes it and closes it.
void window_cycle(TestHost& host) {
  host.open_window();
  host.client()->update_gui();
  host.close_window();
}

void check_hostile(Run& run, const Subject& s) {
  const std::string& text = s.default_text;
  const auto attributes = numeric_attributes(text);
  for (const auto& value : hostile_values()) {
    for (const auto& a : attributes) {
      if (!run.begin("hostile/" + std::string(value.label) + "/" + a.name)) continue;
      const std::string hostile = text.substr(0, a.begin) + value.text + text.substr(a.end);
      Instance in(s, 1, BC_RGBA8888, 5, 3);
      if (!in.client) return run.fail("cannot be loaded");
      // Read and written back.
      {
        KeyFrame k;
        k.set_data(hostile.c_str());
        in.client->read_data(&k);
        saved_text(in.client);
      }
      // The text alone at the start, and as the earlier of two keyframes.
      in.host.add_keyframe(0, hostile.c_str());
      if (s.video && !s.transition) {
        video_small(run, in.host, 0, "at the keyframe");
        in.host.add_keyframe(100, text.c_str());
        video_small(run, in.host, 50, "between it and the default");
      } else if (s.audio && s.realtime) {
        set_track(in.host, s, 4096);
        audio_buffer(run, in.host, s, 256, 0, 0, "at the keyframe");
        in.host.add_keyframe(1000, text.c_str());
        audio_buffer(run, in.host, s, 256, 400, 0, "between it and the default");
        audio_buffer(run, in.host, s, 256, 800, 1, "in reverse");
      } else if (s.audio) {
        in.host.set_default_keyframe(hostile.c_str());
        render(run, in.host, s, 3000, 1024, "rendered");
      }
      window_cycle(in.host);
    }
  }
}

// -- video ---------------------------------------------------------------------------

struct Size {
  int w, h;
};
const Size small_sizes[] = {{1, 1}, {1, 7}, {7, 1}, {3, 5}, {17, 9}};
// The full-size frame runs in one model of each component type: the per-model
// code is already covered at the small sizes, the large frame is for long rows
// (vector paths) and many rows (bands split among the processors), and under
// the sanitizers every model at this size would cost minutes per plug-in.
const int large_models[] = {BC_RGBA8888, BC_YUV161616, BC_RGB_FLOAT};

// Processes frames of one model and size in three instances kept across sizes:
// the pull form with 1 and with 9 processors, and the push form.
struct VideoModel {
  Instance one, nine, push;
  int model;
  VideoModel(const Subject& s, int model)
      : one(s, 1, model), nine(s, 9, model), push(s, 1, model), model(model) {}
};

void video_case(Run& run, const Subject& s, VideoModel& m, int w, int h) {
  const int model = m.model;
  const int tracks = s.multichannel ? 2 : 1;
  std::vector<std::unique_ptr<VFrame>> inputs;
  for (int t = 0; t < tracks; t++) {
    inputs.push_back(std::make_unique<VFrame>(w, h, model));
    fill(inputs.back().get(), 21 + t);
  }
  auto pull = [&](Instance& in, std::vector<std::unique_ptr<GuardedFrame>>& outs, const char* what) {
    in.host.set_color_model(model);
    in.host.set_output_size(w, h);
    std::vector<VFrame*> frames;
    for (int t = 0; t < tracks; t++) {
      in.host.set_input(inputs[t].get(), t);
      outs.push_back(std::make_unique<GuardedFrame>(w, h, model));
      fill(&outs.back()->frame, 5 + t);
      frames.push_back(&outs.back()->frame);
    }
    in.host.process(frames.data(), tracks, 0);
    for (int t = 0; t < tracks; t++) {
      const std::string d = outs[t]->damage();
      if (!d.empty()) run.fail(std::string(what) + ": " + d);
      const std::string nf = first_nonfinite(&outs[t]->frame);
      if (!nf.empty()) run.fail(std::string(what) + ": " + nf);
    }
  };
  std::vector<std::unique_ptr<GuardedFrame>> one, nine;
  pull(m.one, one, "with 1 processor");
  pull(m.nine, nine, "with 9 processors");
  for (int t = 0; t < tracks; t++) {
    if (!one[t]->frame.equals(&nine[t]->frame)) {
      // Named "processors/<model>/<size>".
      run.fail_as("processors" + run.current.substr(run.current.find('/')),
                  "the output with 9 processors differs from the output with 1 (largest difference " +
                      std::to_string(max_difference(&one[t]->frame, &nine[t]->frame)) + ")");
      break;
    }
  }

  // The push form with distinct frames: the input stays as it was.
  if (!s.multichannel) {
    m.push.host.set_color_model(model);
    m.push.host.set_output_size(w, h);
    m.push.host.set_input(inputs[0].get());
    GuardedFrame in(w, h, model), out(w, h, model);
    in.frame.copy_from(inputs[0].get());
    fill(&out.frame, 7);
    m.push.host.process_realtime(&in.frame, &out.frame, 0);
    if (!in.frame.equals(inputs[0].get())) run.fail("the push form changed its input frame");
    std::string d = in.damage();
    if (!d.empty()) run.fail("push form, input frame: " + d);
    d = out.damage();
    if (!d.empty()) run.fail("push form, output frame: " + d);
    const std::string nf = first_nonfinite(&out.frame);
    if (!nf.empty()) run.fail("push form: " + nf);
  }
}

void check_video(Run& run, const Subject& s) {
  for (int model : all_models) {
    std::unique_ptr<VideoModel> m;
    auto instances = [&]() -> VideoModel& {
      if (!m) m = std::make_unique<VideoModel>(s, model);
      return *m;
    };
    for (const Size& size : small_sizes) {
      if (!run.begin("video/" + model_name(model) + "/" + size_name(size.w, size.h))) continue;
      video_case(run, s, instances(), size.w, size.h);
    }
    if (std::find(std::begin(large_models), std::end(large_models), model) != std::end(large_models) &&
        run.begin("video/" + model_name(model) + "/1920x1080"))
      video_case(run, s, instances(), 1920, 1080);
  }
}

// -- audio ---------------------------------------------------------------------------

// Buffer sizes, each with the length it runs over (at least two full buffers,
// a few thousand calls at most).
struct BufferRun {
  int64 size, length;
};
const BufferRun buffer_runs[] = {{1, 3000}, {7, 7007}, {4096, 4 * 4096 + 100}, {65536, 2 * 65536 + 100}};
constexpr int64 audio_length = 2 * 65536 + 100;

std::string compare_samples(const std::vector<double>& ref, const std::vector<double>& got, int64 n) {
  for (int64 i = 0; i < n; i++) {
    const double a = ref[(size_t)i], b = got[(size_t)i];
    if (std::fabs(a - b) > 1e-9 * std::max(1.0, std::fabs(a)))
      return "sample " + std::to_string(i) + " is " + std::to_string(b) + ", in one buffer " + std::to_string(a);
  }
  return "";
}

// Runs the plug-in over 0..length in buffers of `size`; the output per channel.
std::vector<std::vector<double>> run_buffers(Run& run, const Subject& s, int64 size, int64 length,
                                             const std::string& what) {
  Instance in(s, 1);
  const int n = audio_channels(s);
  std::vector<std::vector<double>> out((size_t)n, std::vector<double>((size_t)length));
  if (!in.client) {
    run.fail("cannot be loaded");
    return out;
  }
  set_track(in.host, s, audio_length);
  std::vector<std::unique_ptr<Samples>> owned;
  std::vector<Samples*> buffers;
  for (int c = 0; c < n; c++) {
    owned.push_back(std::make_unique<Samples>(size));
    buffers.push_back(owned.back().get());
  }
  for (int64 at = 0; at < length; at += size) {
    const int64 len = std::min(size, length - at);
    in.host.get_server()->process_audio(buffers.data(), n, len, at, 0);
    for (int c = 0; c < n; c++)
      std::copy(buffers[c]->get_data(), buffers[c]->get_data() + len, out[(size_t)c].begin() + at);
  }
  for (int c = 0; c < n; c++) {
    const std::string nf = first_nonfinite(out[(size_t)c].data(), length);
    if (!nf.empty()) run.fail(what + ", channel " + std::to_string(c) + ": " + nf);
  }
  return out;
}

void check_audio(Run& run, const Subject& s) {
  if (!s.realtime) {
    // A rendered effect: the same selection gives the same output whatever
    // the fragment size.
    std::vector<std::vector<double>> reference;
    bool have_reference = false;
    for (const BufferRun& b : buffer_runs) {
      if (!run.begin("audio/render/" + std::to_string(b.size))) continue;
      const int64 length = 20000;
      if (!have_reference) {
        Instance ref(s, 1);
        if (!ref.client) return run.fail("cannot be loaded");
        reference = render(run, ref.host, s, length, length, "in one fragment");
        have_reference = true;
      }
      Instance in(s, 1);
      if (!in.client) return run.fail("cannot be loaded");
      const auto out = render(run, in.host, s, length, b.size, "in fragments of " + std::to_string(b.size));
      if (out.empty() || reference.empty()) continue;
      for (size_t c = 0; c < out.size(); c++) {
        if (out[c].size() != reference[c].size()) {
          run.fail("fragments of " + std::to_string(b.size) + " wrote " + std::to_string(out[c].size()) +
                   " samples, one fragment " + std::to_string(reference[c].size()));
          break;
        }
        const std::string diff = compare_samples(reference[c], out[c], (int64)out[c].size());
        if (!diff.empty()) {
          run.fail("in fragments of " + std::to_string(b.size) + ", channel " + std::to_string(c) + ": " + diff);
          break;
        }
      }
    }
    return;
  }
  std::vector<std::vector<double>> reference;
  for (const BufferRun& b : buffer_runs) {
    if (!run.begin("audio/buffers/" + std::to_string(b.size))) continue;
    if (reference.empty()) reference = run_buffers(run, s, audio_length, audio_length, "in one buffer");
    const auto out = run_buffers(run, s, b.size, b.length, "in buffers of " + std::to_string(b.size));
    for (size_t c = 0; c < out.size(); c++) {
      const std::string diff = compare_samples(reference[c], out[c], b.length);
      if (!diff.empty()) {
        run.fail("in buffers of " + std::to_string(b.size) + ", channel " + std::to_string(c) + ": " + diff);
        break;
      }
    }
  }
  if (run.begin("audio/reverse")) {
    Instance in(s, 1);
    if (!in.client) return run.fail("cannot be loaded");
    set_track(in.host, s, audio_length);
    for (int64 at = 5 * 4096; at > 0; at -= 4096) audio_buffer(run, in.host, s, 4096, at, 1, "in reverse");
    // Turning round and going forward again.
    audio_buffer(run, in.host, s, 4096, 0, 0, "forward after reverse");
    audio_buffer(run, in.host, s, 4096, 4096, 0, "forward after reverse");
  }
}

// -- window and panel ----------------------------------------------------------------

void check_window(Run& run, const Subject& s) {
  if (!run.begin("window")) return;
  Instance in(s, 1, BC_RGBA8888, 17, 9);
  if (!in.client) return run.fail("cannot be loaded");
  PluginClientWindow* w = in.host.open_window();
  // Something rendered while the window is open, then the refresh.
  if (s.video && !s.transition) {
    VFrame input(17, 9, BC_RGBA8888);
    fill(&input, 2);
    in.host.set_input(&input);
    GuardedFrame out(17, 9, BC_RGBA8888);
    in.host.process(&out.frame, 0);
  } else if (s.audio && s.realtime) {
    set_track(in.host, s, 8192);
    audio_buffer(run, in.host, s, 4096, 0, 0, "with the window open");
  }
  in.client->update_gui();
  if (w && in.host.window() != w) run.fail("the window changed on update_gui");
  in.host.close_window();
  if (in.host.window()) run.fail("the window is still open after closing it");
}

void check_panel(Run& run, const Subject& s) {
  if (!s.native_panel || !run.begin("panel")) return;
  QtApplication::start();
  PluginFile file;
  std::string error;
  if (file.open(s.path, error)) return run.fail(error);
  PluginServer server;
  std::unique_ptr<PluginClient> client(file.new_client(&server));
  if (!client) return run.fail("new_plugin gave no client");
  server.client = client.get();
  MWindow mwindow;
  Track* track = mwindow.edl->tracks->add_track(server.project.frame_rate);
  mwindow.attach_plugin(&server, track, 0, track->to_units(10.0));
  {
    NativePanelDialog dialog(client.get());
    if (!dialog.panel()) {
      run.fail("says it has a native panel but made none");
    } else {
      dialog.show();
      QtApplication::process_events();
      client->refresh_native_panel();
      mwindow.select_point(1.0);
      QtApplication::process_events();
      dialog.close_panel();
      if (dialog.panel()) run.fail("the panel outlived its closing");
    }
    QtApplication::process_events();
  }
  QtApplication::process_events();
  server.client = nullptr;
  client.reset();
}

// -- the parent: children, exceptions, report ------------------------------------------

struct Exception {
  std::string check, reason;
  bool used = false;
};

bool covers(const std::string& check, const std::string& name) {
  return name == check || (name.size() > check.size() && name.compare(0, check.size(), check) == 0 &&
                           name[check.size()] == '/');
}

bool read_exceptions(const std::string& file, std::vector<Exception>& out, std::string& error) {
  std::ifstream in(file);
  if (!in) return true;  // no file: no exceptions
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t colon = line.find(':');
    auto trim = [](std::string t) {
      const size_t a = t.find_first_not_of(" \t\r"), b = t.find_last_not_of(" \t\r");
      return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    };
    if (colon == std::string::npos) {
      error = file + ":" + std::to_string(number) + ": expected \"check: reason\"";
      return false;
    }
    Exception e{trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
    if (e.check.empty() || e.reason.empty()) {
      error = file + ":" + std::to_string(number) + ": a check and its reason are needed";
      return false;
    }
    out.push_back(e);
  }
  return true;
}

struct Finding {
  std::string check, text;
};

struct ChildResult {
  std::vector<Finding> findings;
  std::string last_run;  // the sub-check running when it ended
  std::string output;    // everything else the child wrote
  bool ended_abnormally = false;
  bool at_exit = false;  // every check had run
  std::string how;
};

ChildResult run_child(const std::function<void(Run&)>& checks, const std::string& resume_after,
                      int timeout_seconds) {
  ChildResult result;
  if (in_process) {
    report_fd = STDOUT_FILENO;
    Run run;
    checks(run);
    if (run.failures) result.findings.push_back({run.current, "failures in the @@fail lines above"});
    return result;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    result.ended_abnormally = true;
    result.how = "cannot make a pipe";
    return result;
  }
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    result.ended_abnormally = true;
    result.how = "cannot fork";
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    report_fd = fds[1];
    Run run;
    run.resume_after = resume_after;
    run.skipping = !resume_after.empty();
    checks(run);
    report_line("done", "-");
    fflush(stdout);
    fflush(stderr);
    // exit, not _exit: the leak check of the sanitizer build runs at exit.
    exit(0);
  }
  close(fds[1]);
  // The time limit is for each check: it starts again whenever the child
  // reports the next one, so a group of many slow checks is not a hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  std::string data;
  bool timed_out = false;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, (int)std::min<long long>(left, 1000));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t seen = data.size() >= 6 ? data.size() - 6 : 0;
    data.append(buffer, (size_t)n);
    if (data.find("@@run ", seen) != std::string::npos)
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  }
  close(fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  bool done = false;
  std::istringstream lines(data);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 6, "@@run ") == 0) {
      result.last_run = line.substr(6);
    } else if (line.compare(0, 7, "@@fail ") == 0) {
      const std::string rest = line.substr(7);
      const size_t space = rest.find(' ');
      result.findings.push_back({rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1)});
    } else if (line.compare(0, 7, "@@done ") == 0) {
      done = true;
    } else {
      result.output += line + "\n";
    }
  }
  if (timed_out) {
    result.ended_abnormally = true;
    result.how = "no answer after " + std::to_string(timeout_seconds) + " s (hang)";
  } else if (WIFSIGNALED(status)) {
    result.ended_abnormally = true;
    result.how = std::string("crashed with signal ") + std::to_string(WTERMSIG(status)) + " (" +
                 strsignal(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.ended_abnormally = true;
    result.how = done ? "exited with " + std::to_string(WEXITSTATUS(status)) + " after its checks (a leak or sanitizer report at exit)"
                      : "exited with " + std::to_string(WEXITSTATUS(status)) + " (a sanitizer report)";
    result.at_exit = done;
  } else if (!done) {
    result.ended_abnormally = true;
    result.how = "ended before finishing its checks";
  }
  return result;
}

std::string tail(const std::string& text, size_t limit = 6000) {
  if (text.size() <= limit) return text;
  return "[...]\n" + text.substr(text.size() - limit);
}

// Runs a group of checks in children until all have run; returns the
// findings, crashes and hangs among them, with the sub-check each belongs to.
std::vector<Finding> run_group(const std::string& group, const std::function<void(Run&)>& checks,
                               int timeout_seconds) {
  std::vector<Finding> all;
  std::string resume;
  for (int attempt = 0; attempt < 50; attempt++) {
    ChildResult r = run_child(checks, resume, timeout_seconds);
    all.insert(all.end(), r.findings.begin(), r.findings.end());
    if (!r.ended_abnormally) break;
    const std::string where = r.at_exit ? group + "/at-exit" : r.last_run.empty() ? group : r.last_run;
    std::string text = r.how;
    if (!r.output.empty()) text += "; its output:\n" + tail(r.output);
    all.push_back({where, text});
    if (r.at_exit || r.last_run.empty() || r.last_run == resume) break;
    resume = r.last_run;  // go on after the one that ended the child
  }
  return all;
}

bool read_subject(const std::string& path, Subject& s, std::string& error) {
  s.path = path;
  s.name = path.substr(path.rfind('/') + 1);
  if (s.name.size() > 3) s.name.resize(s.name.size() - 3);
  // Read in a child too: a plug-in that crashes on load is reported, not fatal.
  int fds[2];
  if (pipe(fds)) return error = "cannot make a pipe", false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    TestHost host;
    std::string e;
    PluginClient* c = host.load(path, &e);
    std::string out;
    if (!c) {
      out = "E" + e;
    } else {
      out = std::string("K") + (c->is_video() ? "v" : "-") + (c->is_audio() ? "a" : "-") +
            (c->is_transition() ? "t" : "-") + (c->is_multichannel() ? "m" : "-") +
            (c->is_realtime() ? "r" : "-") + (c->is_synthesis() ? "s" : "-") +
            (c->has_native_panel() ? "p" : "-") + (plugin_is_theme(c) ? "h" : "-") + saved_text(c);
    }
    const char* p = out.data();
    size_t left = out.size();
    while (left) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) break;
      p += n, left -= (size_t)n;
    }
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string data;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data.append(buffer, (size_t)n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (data.empty() || (WIFSIGNALED(status))) return error = "crashed while loading", false;
  if (data[0] == 'E') return error = data.substr(1), false;
  if (data.size() < 9) return error = "gave no answer", false;
  s.video = data[1] == 'v';
  s.audio = data[2] == 'a';
  s.transition = data[3] == 't';
  s.multichannel = data[4] == 'm';
  s.realtime = data[5] == 'r';
  s.synthesis = data[6] == 's';
  s.native_panel = data[7] == 'p';
  s.theme = data[8] == 'h';
  s.default_text = data.substr(9);
  return true;
}

// Checks one plug-in file; prints its report; returns whether it passed.
bool check_plugin(const std::string& path, const std::string& exceptions_root, int timeout,
                  std::string& report) {
  Subject s;
  std::string error;
  std::ostringstream out;
  bool passed = true;
  if (!read_subject(path, s, error)) {
    out << "FAIL " << s.name << " load: " << error << "\n";
    report = out.str();
    return false;
  }
  std::vector<Exception> exceptions;
  const std::string exceptions_file = exceptions_root + "/" + s.name + "/conformance.txt";
  if (!read_exceptions(exceptions_file, exceptions, error)) {
    out << "FAIL " << s.name << " exceptions: " << error << "\n";
    passed = false;
  }

  struct Group {
    const char* name;
    std::function<void(Run&)> checks;
  };
  std::vector<Group> groups = {{"kind", [&](Run& r) { check_kind(r, s); }}};
  if (!s.theme) {
    groups.push_back({"round-trip", [&](Run& r) { check_round_trip(r, s); }});
    groups.push_back({"hostile", [&](Run& r) { check_hostile(r, s); }});
  }
  if (s.video && !s.transition) groups.push_back({"video", [&](Run& r) { check_video(r, s); }});
  if (s.audio) groups.push_back({"audio", [&](Run& r) { check_audio(r, s); }});
  if (!s.theme) groups.push_back({"window", [&](Run& r) { check_window(r, s); }});
  if (s.native_panel) groups.push_back({"panel", [&](Run& r) { check_panel(r, s); }});
  if (s.transition)
    out << "note " << s.name << ": a transition; the host has no transition call yet, its frames are not checked\n";

  for (const Group& g : groups) {
    const auto findings = run_group(g.name, g.checks, timeout);
    for (const Finding& f : findings) {
      Exception* excused = nullptr;
      for (auto& e : exceptions)
        if (covers(e.check, f.check)) excused = &e;
      if (excused) {
        excused->used = true;
        out << "excused " << s.name << " " << f.check << " (" << excused->reason << "): "
            << f.text.substr(0, 300) << (f.text.size() > 300 ? " [...]" : "") << "\n";
      } else {
        out << "FAIL " << s.name << " " << f.check << ": " << f.text << "\n";
        passed = false;
      }
    }
  }
  for (const auto& e : exceptions)
    if (!e.used) out << "note " << s.name << ": the exception \"" << e.check << "\" is no longer needed\n";
  out << (passed ? "ok   " : "FAILED ") << s.name << "\n";
  report = out.str();
  return passed;
}

int usage() {
  fprintf(stderr,
          "usage: nrv_conformance [--dir DIR] [--plugin NAME] [--exceptions ROOT] [--timeout SECONDS]\n"
          "                       [--expect-failure TEXT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = PluginFile::plugin_dir(), plugin, expect;
  std::string exceptions_root = NRV_EXCEPTIONS_ROOT;
  int timeout = 600;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--dir") dir = argv[++i];
    else if (a == "--plugin") plugin = argv[++i];
    else if (a == "--exceptions") exceptions_root = argv[++i];
    else if (a == "--timeout") timeout = atoi(argv[++i]);
    else if (a == "--expect-failure") expect = argv[++i];
    else if (a == "--in-process") in_process = atoi(argv[++i]) != 0;
    else return usage();
  }
  if (timeout <= 0) return usage();
  // Settings files stay in memory: the suite never writes the user's.
  unsetenv("NRV_CONFIG");
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> files = PluginFile::list(dir);
  if (!plugin.empty()) {
    const std::string wanted = dir + "/" + plugin + ".so";
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const std::string& f) { return f.substr(f.rfind('/') + 1) != plugin + ".so"; }),
                files.end());
    if (files.empty()) {
      fprintf(stderr, "nrv_conformance: %s is not in %s\n", (plugin + ".so").c_str(), dir.c_str());
      return 1;
    }
    (void)wanted;
  }
  if (files.empty()) {
    fprintf(stderr, "nrv_conformance: no plug-in files in %s\n", dir.c_str());
    return 1;
  }
  bool all_passed = true;
  std::string everything;
  for (const auto& f : files) {
    std::string report;
    if (!check_plugin(f, exceptions_root, timeout, report)) all_passed = false;
    fputs(report.c_str(), stdout);
    fflush(stdout);
    everything += report;
  }
  if (!expect.empty()) {
    if (all_passed) {
      printf("expected the checks to fail with \"%s\", but they passed\n", expect.c_str());
      return 1;
    }
    if (everything.find(expect) == std::string::npos) {
      printf("the checks failed, but the report does not contain \"%s\"\n", expect.c_str());
      return 1;
    }
    printf("failed as expected (\"%s\")\n", expect.c_str());
    return 0;
  }
  return all_passed ? 0 : 1;
}
