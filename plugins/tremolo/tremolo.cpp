/*
 * Multiplies audio by a periodic gain kept as a one-period table that is read cyclically. Settings
 * come from the keyframes through read_data(), are held to their ranges, and process_buffer()
 * turns them into the table and a read position whenever they change or a buffer does not continue
 * the last one. Between contiguous buffers the read position carries over, so the waveform runs on
 * without a jump. The window edits the same configuration, and update_gui() brings its widgets
 * back in line with it.
 */
#include "tremolo.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// -- configuration ----------------------------------------------------------------------

TremoloConfig::TremoloConfig() : offset(0), depth(10), rate(0.2f), waveform(TREMOLO_SINE) {}

int TremoloConfig::equivalent(TremoloConfig& that) {
  return std::fabs(offset - that.offset) < 0.001 && std::fabs(depth - that.depth) < 0.001 &&
         std::fabs(rate - that.rate) < 0.001 && waveform == that.waveform;
}

void TremoloConfig::copy_from(TremoloConfig& that) { *this = that; }

// Settings step at keyframes instead of blending: the previous keyframe's values hold until the
// next one, and the positions are ignored.
void TremoloConfig::interpolate(TremoloConfig& prev, TremoloConfig&, int64, int64, int64) { copy_from(prev); }

void TremoloConfig::boundaries() {
  const TremoloConfig d;
  offset = keyframe_setting(offset, 0, 100, d.offset);
  depth = keyframe_setting(depth, 0, 96, d.depth);
  rate = keyframe_setting(rate, 0, 10, d.rate);
  // Keeps the value on a case of the switch in make_table(): -1 becomes the sine, 9 the triangle.
  waveform = std::min(std::max(waveform, (int)TREMOLO_SINE), (int)TREMOLO_TRIANGLE);
}

// -- the client ---------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Tremolo(server); }

Tremolo::Tremolo(PluginServer* server) : PluginAClient(server) {}
Tremolo::~Tremolo() {}

int Tremolo::is_realtime() { return 1; }
const char* Tremolo::plugin_title() { return "Tremolo"; }
PluginClientWindow* Tremolo::new_window() { return new TremoloWindow(this); }

int Tremolo::load_configuration() { return load_interpolated_configuration(this, config); }

void Tremolo::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<TremoloWindow*>(thread->window);
  window->lock_window("Tremolo::update_gui 1");
  window->update();
  window->unlock_window();
}

void Tremolo::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("TREMOLO");
  // These names must stay the ones that read_data() asks for, or a saved setting would not be
  // found again.
  output.tag.set_property("OFFSET", config.offset);
  output.tag.set_property("DEPTH", config.depth);
  output.tag.set_property("RATE", config.rate);
  output.tag.set_property("WAVEFORM", config.waveform);
  output.append_tag();
  output.terminate_string();
}

void Tremolo::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // Only the first tag counts.
  if (!input.read_tag() && input.tag.title_is("TREMOLO")) {
    config.offset = input.tag.get_property("OFFSET", config.offset);
    config.depth = input.tag.get_property("DEPTH", config.depth);
    config.rate = input.tag.get_property("RATE", config.rate);
    config.waveform = input.tag.get_property("WAVEFORM", config.waveform);
  }
  config.boundaries();
}

int Tremolo::table_length(int sample_rate, float rate) {
  // Below 0.1 Hz process_buffer() holds one gain through a buffer, so 256 entries are enough to
  // pick it by phase. Otherwise 44100 samples a second at 10 Hz give 4410 entries. The floor of 2
  // keeps w in make_table() at 1 or more, which the triangle divides by.
  if (rate < 0.1f) return 256;
  return std::max((int)((double)sample_rate / (double)rate), 2);
}

void Tremolo::make_table(std::vector<double>& table, int N, int waveform, double g) {
  table.assign(N, 1.0);
  // With g = 0.25, m is 0.75 and the values span 1 down to 0.25. The sine starts at gain 1 and has
  // its trough at N / 2; the first sawtooth climbs from g towards 1 and the second falls from 1
  // towards g.
  const double m = 1 - g;
  const int w = N / 2;
  for (int i = 0; i < N; i++) {
    double v = 1;
    switch (waveform) {
      case TREMOLO_SINE:
        v = 1 - (std::sin(2 * M_PI * i / N + 4.71238898038469) + 1) * 0.5 * m;
        break;
      case TREMOLO_SAWTOOTH:
        v = 1 - ((double)(N - i) / N) * m;
        break;
      case TREMOLO_SAWTOOTH2:
        v = 1 - ((double)i / N) * m;
        break;
      case TREMOLO_SQUARE:
        v = i < w ? 1 : g;
        break;
      case TREMOLO_TRIANGLE:
        // For N = 8, w is 4: entry 2 is 1 - 0.5 m, entry 4 is g and entry 6 is 1 - 0.5 m again.
        v = i < w ? 1 - (2.0 * i / N) * m : 1 - (1 - (double)(i - w) / w) * m;
        break;
    }
    table[i] = v;
  }
}

int Tremolo::process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) {
  // The |= keeps a rebuild that is already pending, and the flag starts at 1 so that the first
  // buffer builds the table.
  need_reconfigure |= load_configuration();
  TremoloConfig& c = config;
  c.boundaries();
  if (start_position != next_position || need_reconfigure) {
    need_reconfigure = 0;
    const int N = table_length(sample_rate, c.rate);
    make_table(table, N, c.waveform, DB::fromdb(-c.depth));
    int64 base = edl_to_local(get_prev_keyframe(get_source_position(), 1)->position);
    if (base == 0) base = get_source_start();
    const int phase = (int)((float)N * c.offset / 100);
    // The remainder is negative when the buffer starts far enough before base. With N = 4410, an
    // offset of 25 % gives phase 1102; start 1000 and base 3000 then give 1102 + 1000 - 3000 =
    // -898, which is moved up to 3512.
    int64 p = ((int64)phase % N + start_position % N - base % N) % N;
    if (p < 0) p += N;
    table_offset = (int)p;
  }
  if (size <= 0) return 0;
  read_samples(buffer, 0, sample_rate, start_position, size);
  double* data = buffer->get_data();
  const int N = (int)table.size();
  int p = table_offset;
  if (c.rate < 0.1f) {
    const double gain = table[p];
    for (int64 j = 0; j < size; j++) data[j] *= gain;
  } else {
    for (int64 j = 0; j < size; j++) {
      data[j] *= table[p];
      if (++p >= N) p = 0;
    }
  }
  table_offset = p;
  // With a nonzero get_direction() the following buffer is expected size samples lower. A start
  // anywhere else counts as a seek and makes the table and the offset anew.
  next_position = get_direction() ? start_position - size : start_position + size;
  return 0;
}

// -- the window ---------------------------------------------------------------------------

TremoloWaveFormItem::TremoloWaveFormItem(Tremolo* plugin, const char* text, int value)
    : KT_MenuItem(text), plugin(plugin), value(value) {}

int TremoloWaveFormItem::handle_event() {
  plugin->config.waveform = value;
  get_popup_menu()->set_text(get_text());
  plugin->send_configure_change();
  return 1;
}

TremoloWaveForm::TremoloWaveForm(Tremolo* plugin, int x, int y, const char* text)
    : KT_PopupMenu(x, y, kt_xs(120), text, 1), plugin(plugin) {}

int TremoloWaveForm::create_objects() {
  char text[64];
  for (int i = TREMOLO_SINE; i <= TREMOLO_TRIANGLE; i++)
    add_item(new TremoloWaveFormItem(plugin, TremoloWindow::waveform_to_text(text, i), i));
  return 0;
}

TremoloWindow::TremoloWindow(Tremolo* plugin)
    : PluginClientWindow(plugin, kt_xs(400), kt_ys(140), kt_xs(400), kt_ys(140), 0), plugin(plugin) {}

TremoloWindow::~TremoloWindow() {
  // create_objects() makes these three with plain new and keeps the pointers, so they are freed
  // here; if it never ran they are null and delete does nothing.
  delete offset;
  delete depth;
  delete rate;
}

char* TremoloWindow::waveform_to_text(char* buffer, int waveform) {
  const char* name = nullptr;
  switch (waveform) {
    case TREMOLO_SINE: name = _("Sine"); break;
    case TREMOLO_SAWTOOTH: name = _("Sawtooth"); break;
    case TREMOLO_SAWTOOTH2: name = _("Rev Sawtooth"); break;
    case TREMOLO_SQUARE: name = _("Square"); break;
    case TREMOLO_TRIANGLE: name = _("Triangle"); break;
  }
  if (name) strcpy(buffer, name);
  return buffer;
}

int TremoloWindow::create_objects() {
  const int b = plugin->get_theme()->widget_border;
  const int step = KT_TextBox::calculate_h(MEDIUMFONT, 1) + b;
  const int x1 = b, x2 = kt_xs(180), text_w = kt_xs(90);
  const int knob_a = x2 + text_w + b, knob_b = knob_a + KT_Pot::calculate_w() + b;
  TremoloConfig& c = plugin->config;
  int row = 0;
  auto add = [&](float* f, const char* title, float min, float max) {
    auto* p = new PluginParam(plugin, this, x1, x2, row % 2 ? knob_b : knob_a, b + row * step, text_w, nullptr, f,
                              title, min, max);
    p->set_precision(3);
    p->initialize();
    row++;
    return p;
  };
  offset = add(&c.offset, _("Phase offset (%):"), 0, 100);
  depth = add(&c.depth, _("Depth (dB):"), 0, 96);
  rate = add(&c.rate, _("Rate (Hz):"), 0, 10);
  const int y = b + 3 * step + KT_Pot::calculate_h() / 2;
  add_subwindow(new KT_Title(x1, y, _("Waveform:")));
  char text[64] = "";
  waveform = add_subwindow(new TremoloWaveForm(plugin, kt_xs(200), y, waveform_to_text(text, c.waveform)));
  waveform->create_objects();
  show_window(1);
  return 0;
}

void TremoloWindow::update() {
  offset->update();
  depth->update();
  rate->update();
  char text[64] = "";
  waveform->set_text(waveform_to_text(text, plugin->config.waveform));
}
