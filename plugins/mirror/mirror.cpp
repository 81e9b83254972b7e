#include "mirror.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "mirrorwindow.h"
#include "pixelreverse256.h"
#include "pixelreverse512.h"
#include "vectorforms.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// -- configuration ------------------------------------------------------------

MirrorConfig::MirrorConfig() { reset(0); }

void MirrorConfig::reset(int selector) {
  switch (selector) {
    case 1:
      reflection_center_x = 50;
      horizontal = 1;
      swap_horizontal = 0;
      break;
    case 2:
      reflection_center_y = 50;
      vertical = 1;
      swap_vertical = 0;
      break;
    default:
      horizontal = 1;
      swap_horizontal = 0;
      vertical = 0;
      swap_vertical = 0;
      reflection_center_enable = 0;
      reflection_center_x = 50;
      reflection_center_y = 50;
      break;
  }
}

void MirrorConfig::copy_from(MirrorConfig& that) {
  horizontal = that.horizontal;
  swap_horizontal = that.swap_horizontal;
  vertical = that.vertical;
  swap_vertical = that.swap_vertical;
  reflection_center_enable = that.reflection_center_enable;
  reflection_center_x = that.reflection_center_x;
  reflection_center_y = that.reflection_center_y;
}

int MirrorConfig::equivalent(MirrorConfig& that) {
  return horizontal == that.horizontal && swap_horizontal == that.swap_horizontal &&
         vertical == that.vertical && swap_vertical == that.swap_vertical &&
         reflection_center_enable == that.reflection_center_enable &&
         std::fabs((double)reflection_center_x - that.reflection_center_x) < 0.001 &&
         std::fabs((double)reflection_center_y - that.reflection_center_y) < 0.001;
}

void MirrorConfig::interpolate(MirrorConfig& prev, MirrorConfig& next, int64 prev_position,
                               int64 next_position, int64 current_position) {
  const KeyframeWeights weight = keyframe_weights(prev_position, next_position, current_position);
  horizontal = prev.horizontal;
  swap_horizontal = prev.swap_horizontal;
  vertical = prev.vertical;
  swap_vertical = prev.swap_vertical;
  reflection_center_enable = prev.reflection_center_enable;
  reflection_center_x =
      (float)(prev.reflection_center_x * weight.prev + next.reflection_center_x * weight.next);
  reflection_center_y =
      (float)(prev.reflection_center_y * weight.prev + next.reflection_center_y * weight.next);
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new MirrorMain(server); }

MirrorMain::MirrorMain(PluginServer* server) : PluginVClient(server) {}

MirrorMain::~MirrorMain() {}

int MirrorMain::is_realtime() { return 1; }

const char* MirrorMain::plugin_title() { return "Mirror"; }

PluginClientWindow* MirrorMain::new_window() { return new MirrorWindow(this); }

int MirrorMain::load_configuration() { return load_interpolated_configuration(this, config); }

void MirrorMain::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  MirrorWindow* window = static_cast<MirrorWindow*>(thread->window);
  window->lock_window();
  window->flip_horizontal->update(config.horizontal, 1);
  window->swap_horizontal->update(config.swap_horizontal, 1);
  window->flip_vertical->update(config.vertical, 1);
  window->swap_vertical->update(config.swap_vertical, 1);
  window->reflection_center_enable->update(config.reflection_center_enable, 1);
  window->reflection_center_x_text->update(config.reflection_center_x);
  window->reflection_center_x_slider->update(config.reflection_center_x);
  window->reflection_center_y_text->update(config.reflection_center_y);
  window->reflection_center_y_slider->update(config.reflection_center_y);
  window->update_reflection_center_enable();
  window->unlock_window();
}

void MirrorMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("MIRROR");
  output.tag.set_property("HORIZONTAL", config.horizontal);
  output.tag.set_property("SWAP_HORIZONTAL", config.swap_horizontal);
  output.tag.set_property("VERTICAL", config.vertical);
  output.tag.set_property("SWAP_VERTICAL", config.swap_vertical);
  output.tag.set_property("REFLECTION_CENTER_ENABLE", config.reflection_center_enable);
  output.tag.set_property("REFLECTION_CENTER_X", config.reflection_center_x);
  output.tag.set_property("REFLECTION_CENTER_Y", config.reflection_center_y);
  output.append_tag();
  output.tag.set_title("/MIRROR");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void MirrorMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // A switch the text leaves out is off; the centres keep what they held.
  config.horizontal = 0;
  config.swap_horizontal = 0;
  config.vertical = 0;
  config.swap_vertical = 0;
  while (!input.read_tag()) {
    if (!input.tag.title_is("MIRROR")) continue;
    config.horizontal = input.tag.get_property("HORIZONTAL", config.horizontal);
    config.swap_horizontal = input.tag.get_property("SWAP_HORIZONTAL", config.swap_horizontal);
    config.vertical = input.tag.get_property("VERTICAL", config.vertical);
    config.swap_vertical = input.tag.get_property("SWAP_VERTICAL", config.swap_vertical);
    config.reflection_center_enable =
        input.tag.get_property("REFLECTION_CENTER_ENABLE", config.reflection_center_enable);
    config.reflection_center_x =
        input.tag.get_property("REFLECTION_CENTER_X", config.reflection_center_x);
    config.reflection_center_y =
        input.tag.get_property("REFLECTION_CENTER_Y", config.reflection_center_y);
  }
}

int MirrorMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  mirror_frame(frame, config);
  return 0;
}

int MirrorMain::handle_opengl() { return 0; }

// -- kernel -------------------------------------------------------------------

void mirror_axis(float p, int s, int* c, int* n) {
  *c = 0;
  *n = 0;
  // A centre outside 0 .. 100 gives an axis at or past an end, where nothing
  // is copied: such a centre (or one that is no number) is decided here,
  // before any conversion.
  if (!(p >= 0 && p <= 100) || s < 2) return;
  const int axis = (int)std::round((double)p / 100.0 * s);
  *c = axis;
  *n = std::max(0, std::min(s - 1 - axis, axis));
}

namespace {

template <size_t P>
struct Pixel {
  unsigned char bytes[P];
};

// The rows of a frame, or the pixels of one row, as the elements of a pass.
template <size_t P>
struct RowElements {
  VFrame* frame;
  size_t span;
  void copy(int from, int to) const { memcpy(frame->get_row(to), frame->get_row(from), span); }
};

template <size_t P>
struct ColumnElements {
  Pixel<P>* row;
  void copy(int from, int to) const { row[to] = row[from]; }
};

// The plain pass over s elements: the first half onto the second, or the
// second onto the first when swapping.
template <class E>
void plain_pass(const E& e, int s, bool swap) {
  for (int i = 0; i < s / 2; i++) {
    if (swap) e.copy(s - 1 - i, i);
    else e.copy(i, s - 1 - i);
  }
}

// The pass about the centre p over s elements.
template <class E>
void axis_pass(const E& e, int s, float p, int c, int n) {
  if (p == 50) {
    plain_pass(e, s, false);
    return;
  }
  for (int k = 0; k < n; k++) {
    if (p < 50) e.copy(c + 1 + k, c - 1 - k);
    else e.copy(c - 1 - k, c + 1 + k);
  }
}

// The pixels of a row as the elements of a pass, copied in reverse runs of
// whole vector registers: every pass copies a run of pixels onto another
// that it does not overlap, in reverse order.  form 2 takes the 512-bit
// registers, 1 the 16-byte ones of the 256-bit tier.
template <size_t P>
struct WideColumns {
  unsigned char* row;
  int form;
};

// The count pixels from `from` on written in reverse order to the count
// pixels ending before `to_end`.
template <size_t P>
void reverse_run(const WideColumns<P>& e, int from, int to_end, int count) {
  unsigned char* src = e.row + (size_t)from * P;
  unsigned char* dst = e.row + (size_t)(to_end - count) * P;
#ifdef NRV_HAVE_AVX512_PATHS
  if (e.form == 2) return pixelreverse512::reverse_copy<P>(src, dst, count);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (e.form == 1) return pixelreverse256::reverse_copy<P>(src, dst, count);
#endif
  (void)src, (void)dst, (void)count;
}

template <size_t P>
void plain_pass(const WideColumns<P>& e, int s, bool swap) {
  const int half = s / 2;
  if (swap) reverse_run(e, s - half, half, half);
  else reverse_run(e, 0, s, half);
}

template <size_t P>
void axis_pass(const WideColumns<P>& e, int s, float p, int c, int n) {
  if (p == 50) {
    plain_pass(e, s, false);
    return;
  }
  if (p < 50) reverse_run(e, c + 1, c, n);
  else reverse_run(e, c - n, c + 1 + n, n);
}

template <class M>
void mirror_pixels(VFrame* frame, const MirrorConfig& config, int use_vector) {
  constexpr size_t P = sizeof(typename M::type) * M::components;
  const int w = frame->get_w(), h = frame->get_h();
  const RowElements<P> rows{frame, (size_t)w * P};
  int form = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector == 1 && yuv_vector512_usable()) form = 2;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && !form && avx2_usable()) form = 1;
#endif
  const bool wide = form != 0;
  auto row = [&](int y) { return ColumnElements<P>{reinterpret_cast<Pixel<P>*>(frame->get_row(y))}; };
  auto wide_row = [&](int y) { return WideColumns<P>{frame->get_row(y), form}; };
  if (!config.reflection_center_enable) {
    if (config.horizontal) {
      if (wide)
        for (int y = 0; y < h; y++) plain_pass(wide_row(y), w, config.swap_horizontal != 0);
      else
        for (int y = 0; y < h; y++) plain_pass(row(y), w, config.swap_horizontal != 0);
    }
    if (config.vertical) plain_pass(rows, h, config.swap_vertical != 0);
    return;
  }
  if (config.vertical) {
    const float p = config.reflection_center_y;
    int c, n;
    mirror_axis(p, h, &c, &n);
    if (p == 50 || n > 0) axis_pass(rows, h, p, c, n);
  }
  if (config.horizontal) {
    const float p = config.reflection_center_x;
    int c, n;
    mirror_axis(p, w, &c, &n);
    if (p == 50 || n > 0) {
      if (wide)
        for (int y = 0; y < h; y++) axis_pass(wide_row(y), w, p, c, n);
      else
        for (int y = 0; y < h; y++) axis_pass(row(y), w, p, c, n);
    }
  }
}

}  // namespace

bool mirror_frame(VFrame* frame, const MirrorConfig& config, int use_vector) {
  if (!frame || frame->get_w() <= 0 || frame->get_h() <= 0) return false;
  if (!config.horizontal && !config.vertical) return cmodel_in<ModelSet::Standard>(frame->get_color_model());
  return cmodel_dispatch<ModelSet::Standard>(frame->get_color_model(), [&](auto model) {
    mirror_pixels<decltype(model)>(frame, config, use_vector);
  });
}
