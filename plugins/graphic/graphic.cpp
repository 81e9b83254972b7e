/*
 * Turns a list of frequency and level points into one linear gain per transform bin and multiplies
 * the audio's spectrum by it. process_buffer loads the configuration, has reconfigure rebuild the
 * transform and the envelope when needed, then runs the overlap-add transform, whose steps
 * GraphicFFT overrides to fetch input, apply the gains and finish each window. Each window also
 * yields a spectrum frame, filled in signal_process, completed in post_process and then handed to
 * the window side. The envelope calculation depends on the points standing in ascending frequency.
 */
#include "graphic.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// -- configuration ---------------------------------------------------------------------

GraphicConfig::GraphicConfig() : window_size(default_window) {}

GraphicConfig::~GraphicConfig() { clear_points(); }

void GraphicConfig::clear_points() {
  for (auto* p : points) delete p;
  points.clear();
}

GraphicPoint* GraphicConfig::append_point(int freq, double value) {
  auto* p = new GraphicPoint;
  p->freq = freq;
  p->value = value;
  points.push_back(p);
  return p;
}

void GraphicConfig::delete_point(int index) {
  if (index < 0 || index >= (int)points.size()) return;
  delete points[index];
  points.erase(points.begin() + index);
}

// Copies the points as new objects, so each configuration frees its own. Without the self check,
// clear_points would empty the source before it was read.
void GraphicConfig::copy_from(GraphicConfig& that) {
  if (&that == this) return;
  clear_points();
  for (auto* p : that.points) append_point(p->freq, p->value);
  window_size = that.window_size;
}

int GraphicConfig::equivalent(GraphicConfig& that) {
  if (points.size() != that.points.size() || window_size != that.window_size) return 0;
  for (size_t i = 0; i < points.size(); i++) {
    if (points[i]->freq != that.points[i]->freq) return 0;
    // The negated comparison makes a NaN level count as a difference.
    if (!(std::fabs(points[i]->value - that.points[i]->value) < 0.001)) return 0;
  }
  return 1;
}

// Starts from prev and blends points pairwise by index: points prev has beyond next's count keep
// prev's values, extra points of next are left out, and the window size is prev's. With weights of
// 0.5 each, 100 Hz and 201 Hz give 150, since the cast truncates.
void GraphicConfig::interpolate(GraphicConfig& prev, GraphicConfig& next, int64 prev_position,
                                int64 next_position, int64 current_position) {
  copy_from(prev);
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  const double wp = w.prev, wn = w.next;
  const size_t n = std::min(prev.points.size(), next.points.size());
  for (size_t i = 0; i < n; i++) {
    points[i]->freq = (int)(prev.points[i]->freq * wp + next.points[i]->freq * wn);
    points[i]->value = prev.points[i]->value * wp + next.points[i]->value * wn;
  }
}

int GraphicConfig::valid_window_size(int size) {
  if (size <= min_window) return min_window;
  if (size >= max_window) return max_window;
  // Doubles until the next step would pass size: 5000 gives 4096.
  int p = min_window;
  while (p * 2 <= size) p *= 2;
  return p;
}

// -- spectrum frames -----------------------------------------------------------------------

GraphicGUIFrame::GraphicGUIFrame(int window_size, int)
    : data(new double[std::max(window_size / 2, 1)]()),
      data_size(window_size / 2),
      window_size(window_size) {}

GraphicGUIFrame::~GraphicGUIFrame() { delete[] data; }

// -- client ------------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new GraphicEQ(server); }

GraphicEQ::GraphicEQ(PluginServer* server)
    : PluginAClient(server), envelope(new double[envelope_size]()) {
  w = (int)(640 * KT_WindowBase::get_resources()->x_scale);
  h = (int)(480 * KT_WindowBase::get_resources()->y_scale);
}

GraphicEQ::~GraphicEQ() {
  delete fft;
  delete[] envelope;
}

int GraphicEQ::is_realtime() { return 1; }
const char* GraphicEQ::plugin_title() { return "EQ Graphic"; }
PluginClientWindow* GraphicEQ::new_window() { return new GraphicGUI(this); }

int GraphicEQ::load_configuration() { return load_interpolated_configuration(this, config); }

void GraphicEQ::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("GRAPHICEQ");
  output.tag.set_property("WINDOW_SIZE", config.window_size);
  output.tag.set_property("W", w);
  output.tag.set_property("H", h);
  output.append_tag();
  output.tag.set_title("/GRAPHICEQ");
  output.append_tag();
  output.append_newline();
  for (auto* p : config.points) {
    output.tag.set_title("POINT");
    output.tag.set_property("X", p->freq);
    output.tag.set_property("Y", p->value);
    output.append_tag();
    output.tag.set_title("/POINT");
    output.append_tag();
    output.append_newline();
  }
  output.terminate_string();
}

void GraphicEQ::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // Clearing first means that a keyframe without POINT tags yields a flat curve.
  config.clear_points();
  while (!input.read_tag()) {
    if (input.tag.title_is("GRAPHICEQ")) {
      // Only sizes the gain arrays hold, whatever the text says.
      config.window_size =
          GraphicConfig::valid_window_size(input.tag.get_property("WINDOW_SIZE", config.window_size));
      if (is_defaults()) {
        w = input.tag.get_property("W", w);
        h = input.tag.get_property("H", h);
      }
    } else if (input.tag.title_is("POINT")) {
      config.append_point(input.tag.get_property("X", 0), input.tag.get_property("Y", 0.0));
    }
  }
}

int GraphicEQ::active_point_exists() {
  return active_point >= 0 && active_point < (int)config.points.size();
}

// Works on a copy of the pointer list, so dropping the active point touches neither the caller's
// list nor the point itself. Outside the first and last points the level is held flat; between
// them it runs linearly in dB over the steps of the Freq scale.
void GraphicEQ::calculate_envelope(GraphicPoints* points, double* envelope) {
  const int ws = GraphicConfig::valid_window_size(config.window_size);
  const int half = ws / 2;
  const int64 nyquist = get_samplerate() / 2;

  GraphicPoints list(*points);
  const int n = (int)list.size();
  // A point dragged past a neighbour drops out of the curve until it is back
  // in order.
  if (n >= 2 && active_point >= 0 && active_point < n) {
    const int a = active_point;
    if ((a > 0 && list[a - 1]->freq >= list[a]->freq) ||
        (a < n - 1 && list[a + 1]->freq <= list[a]->freq))
      list.erase(list.begin() + a);
  }

  if (list.empty()) {
    for (int k = 0; k < half; k++) envelope[k] = 1.0;
    return;
  }
  GraphicPoint* first = list.front();
  GraphicPoint* last = list.back();
  for (int k = 0; k < half; k++) {
    // With a 4096 window at 48 kHz, bin 85 is 85 * 24000 / 2048 = 996 Hz. The 64-bit k keeps the
    // product from overflowing in large windows.
    const int64 f = (int64)k * nyquist / half;
    double v;
    if (first->freq >= f) {
      v = first->value;
    } else if (last->freq <= f) {
      v = last->value;
    } else {
      // Finds the first point above f. The last point lies above f here, so b ends between 1 and
      // size - 1 and A is its left neighbour.
      size_t b = 1;
      while (b < list.size() && !(list[b]->freq > f)) b++;
      GraphicPoint* B = list[std::min(b, list.size() - 1)];
      GraphicPoint* A = list[std::min(b, list.size() - 1) - 1];
      const int fa = Freq::fromfreq(A->freq), fb = Freq::fromfreq(B->freq);
      // Two points on one step of the scale count as one frequency: no
      // division by a zero span.
      if (A->freq == B->freq || fa == fb) {
        v = A->value;
      } else {
        const int ff = Freq::fromfreq((int)f);
        v = A->value + (double)(ff - fa) * (B->value - A->value) / (double)(fb - fa);
      }
    }
    // Levels below -14.99 dB become a gain of zero, so a point at the bottom of the -15 dB scale
    // silences its bins.
    envelope[k] = v < -14.99 ? 0.0 : (double)(float)DB::fromdb(v);
  }
}

// A frequency equal to a point's gets that point's own level, not the level of the nearest bin.
// Otherwise the bin is looked up: 1000 Hz with a 4096 window at 48 kHz gives 4096 * 1000 * 0.5 /
// 24000 = 85.
double GraphicEQ::freq_to_magnitude(double freq, GraphicPoints* points, double* envelope) {
  for (auto* p : *points)
    if (p->freq == (int)freq) return DB::fromdb(p->value);
  const int ws = GraphicConfig::valid_window_size(config.window_size);
  const int half = ws / 2;
  const double nyquist = get_samplerate() / 2;
  int index = (int)(ws * freq * 0.5 / nyquist);
  index = std::clamp(index, 0, half - 1);
  return envelope[index];
}

// The transform is rebuilt only when the window size changes; a change of points just refills the
// envelope.
void GraphicEQ::reconfigure() {
  const int ws = GraphicConfig::valid_window_size(config.window_size);
  if (fft && fft->window_size != ws) {
    delete fft;
    fft = nullptr;
  }
  if (!fft) {
    fft = new GraphicFFT(this);
    fft->initialize(ws, 1);
  }
  calculate_envelope(&config.points, envelope);
  for (int i = 0; i < ws / 2; i++)
    if (envelope[i] < 0) envelope[i] = 0;
  need_reconfigure = 0;
}

int GraphicEQ::process_buffer(int64 size, Samples* buffer, int64 start_position, int) {
  // The OR keeps an earlier request alive when nothing new was loaded.
  need_reconfigure |= load_configuration();
  if (need_reconfigure) reconfigure();
  fft->process_buffer(start_position, size, buffer, get_direction());
  return 0;
}

// -- the transform -----------------------------------------------------------------------------

GraphicFFT::GraphicFFT(GraphicEQ* plugin) : plugin(plugin) {}

// Frees a frame that signal_process made but post_process has not handed over.
GraphicFFT::~GraphicFFT() { delete frame; }

int GraphicFFT::read_samples(int64 output_sample, int samples, Samples* buffer) {
  return plugin->read_samples(buffer, 0, plugin->get_samplerate(), output_sample, samples);
}

int GraphicFFT::signal_process() {
  // The frame goes to the window side once the window's output is known
  // (post_process): from then on the window side may delete it at any time.
  if (frame) plugin->add_gui_frame(frame);
  frame = new GraphicGUIFrame(window_size, plugin->get_samplerate());
  const double* envelope = plugin->envelope;
  double freq_max = 0;
  for (int i = 0; i < half_window; i++) {
    const double re = freq_real[i], im = freq_imag[i];
    const double g = envelope[i];
    const double m = std::sqrt(re * re + im * im) * g;
    // The magnitude scaled, the phase kept: the same as scaling both parts.
    freq_real[i] = re * g;
    freq_imag[i] = im * g;
    frame->data[i] = m;
    if (m > freq_max) freq_max = m;
  }
  frame->freq_max = freq_max;
  // Only the lower half was scaled; the upper half must mirror it for the inverse transform to
  // give a real signal.
  FFT::symmetry(window_size, freq_real, freq_imag);
  return 0;
}

int GraphicFFT::post_process() {
  double time_max = 0;
  for (int i = 0; i < window_size; i++) time_max = std::max(time_max, output_real[i]);
  if (frame) {
    frame->time_max = time_max;
    plugin->add_gui_frame(frame);
    // Ownership has passed on; without the reset the destructor would delete a frame it no longer
    // owns.
    frame = nullptr;
  }
  return 0;
}
