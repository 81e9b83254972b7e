// nrvhost window PLUGIN --in SOUND --png PICTURE: plays a sound file through
// an audio plug-in with its window open and saves what its drawing area
// shows, so that a meter or scope can be looked at without a display.
#include "audio_io.h"
#include "cli_common.h"
#include "image_io.h"
#include "pluginwindow.h"
#include "samples.h"
#include "subwindow.h"

#include <algorithm>
#include <functional>

namespace nrvcli {
namespace {

// The window's largest drawing area: the canvas of a meter or scope.
KT_SubWindow* largest_drawing_area(KT_WindowBase* window) {
  KT_SubWindow* best = nullptr;
  long long best_area = -1;
  std::function<void(KT_WindowBase*)> visit = [&](KT_WindowBase* parent) {
    for (KT_WindowBase* child : parent->get_children()) {
      if (auto* area = dynamic_cast<KT_SubWindow*>(child)) {
        const long long a = (long long)area->get_w() * area->get_h();
        if (a > best_area) best = area, best_area = a;
      }
      visit(child);
    }
  };
  visit(window);
  return best;
}

}  // namespace

int cmd_window(const Args& args) {
  if (args.positional.empty()) throw UsageError("window needs a PLUGIN");
  if (args.positional.size() > 1) throw UsageError("unexpected argument '" + args.positional[1] + "'");
  const std::string name = args.positional[0];
  if (!args.has("--in")) throw UsageError("window needs --in SOUND");
  if (!args.has("--png")) throw UsageError("window needs --png FILE");
  if (args.ins.size() > 1) throw UsageError("window takes one --in");
  const std::string in_path = args.get("--in"), png_path = args.get("--png");
  const auto keyframes = load_keyframes(args);
  Plugin plugin(name);

  SoundReader reader;
  std::string error;
  if (reader.open(in_path, error)) {
    if (is_png_file(in_path))
      throw Failure("'" + name + "' shows sound and " + in_path + " is a picture");
    throw Failure(error);
  }
  Instance instance(plugin, BC_RGBA8888, 640, 480, default_processors());
  PluginClient* client = instance.client;
  if (!client->is_audio() || client->is_transition() || !client->is_realtime())
    throw Failure("'" + name + "' (" + instance.title() + ") is not a realtime audio effect");
  // A plug-in of one track shows the first channel, as on the first track.
  const int file_channels = reader.channels();
  const int channels = client->is_multichannel() ? file_channels : 1;
  const int64 length = reader.length();
  const int64 buffer_size = 4096;
  PluginServer* server = instance.server.get();
  server->project.sample_rate = reader.sample_rate();
  server->audio.fragment_size = (int)buffer_size;

  // The track: read from the file a block of every channel at a time, so
  // that a long sound is never held whole.
  std::vector<std::vector<double>> block(file_channels);
  std::vector<double*> rows(file_channels);
  int64 block_first = 0, block_held = 0;
  std::string read_error;
  server->audio.source = [&](double* dst, int channel, int64 start, int64 len, int direction) {
    if (len <= 0) return 0;
    const int64 lo = direction ? start - len : start;
    if (channel < 0 || channel >= file_channels) {
      std::fill(dst, dst + len, 0.0);
      return 1;
    }
    if (lo < block_first || lo + len > block_first + block_held) {
      const int64 n = std::max<int64>(len, 1 << 16);
      for (int c = 0; c < file_channels; c++) {
        if ((int64)block[c].size() < n) block[c].resize((size_t)n);
        rows[c] = block[c].data();
      }
      block_held = 0;
      std::string message;
      if (reader.read(rows.data(), lo, n, message)) {
        if (read_error.empty()) read_error = message;
        std::fill(dst, dst + len, 0.0);
        return 1;
      }
      block_first = lo, block_held = n;
    }
    const double* c = block[channel].data() + (lo - block_first);
    if (!direction) std::copy(c, c + len, dst);
    else std::reverse_copy(c, c + len, dst);
    return 0;
  };

  instance.add_keyframes(keyframes);
  instance.apply_settings(args.sets, 0);
  client->load_configuration();
  client->show_gui();
  PluginClientWindow* window = client->thread ? client->thread->window : nullptr;
  if (!window) throw Failure("'" + name + "' (" + instance.title() + ") has no window");
  KT_SubWindow* canvas = largest_drawing_area(window);
  if (!canvas || canvas->get_w() <= 0 || canvas->get_h() <= 0) {
    client->hide_gui();
    throw Failure("'" + name + "' (" + instance.title() + ") has no drawing area in its window");
  }

  // Buffer by buffer as playback does; the window is refreshed after each,
  // as the host's timer would, and once more after the end of playback.
  std::vector<std::unique_ptr<Samples>> owned;
  std::vector<Samples*> buffers;
  for (int c = 0; c < channels; c++) {
    owned.push_back(std::make_unique<Samples>(buffer_size));
    buffers.push_back(owned.back().get());
  }
  for (int64 start = 0; start < length; start += buffer_size) {
    const int64 size = std::min(buffer_size, length - start);
    const int result = server->process_audio(buffers.data(), channels, size, start);
    if (result != 0) {
      client->hide_gui();
      throw Failure("'" + name + "' (" + instance.title() + ") failed at sample " +
                    std::to_string(start) + " (result " + std::to_string(result) + ")");
    }
    if (!read_error.empty()) {
      client->hide_gui();
      throw Failure(read_error);
    }
    client->update_gui();
  }
  client->update_gui();

  // The drawing area may have been remade by a handler: look it up again.
  canvas = largest_drawing_area(window);
  const int w = canvas->get_w(), h = canvas->get_h();
  VFrame picture(w, h, BC_RGB888);
  for (int y = 0; y < h; y++) {
    unsigned char* row = picture.get_rows()[y];
    for (int x = 0; x < w; x++) {
      const int p = std::max(canvas->get_pixel(x, y), 0);
      row[3 * x] = (unsigned char)(p >> 16);
      row[3 * x + 1] = (unsigned char)(p >> 8);
      row[3 * x + 2] = (unsigned char)p;
    }
  }
  client->hide_gui();
  client->render_stop();
  if (write_png(png_path, &picture, error)) throw Failure(error);
  printf("%s\n", png_path.c_str());
  return 0;
}

}  // namespace nrvcli
