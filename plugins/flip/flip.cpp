/*
 * Mirrors video frames by moving whole pixels, without changing a pixel's value. process_buffer
 * loads the switches, has the source read into the frame and, outside OpenGL, calls flip_frame on
 * it. flip_frame finds the pixel type from the colour model, flip_pixels chooses the rows to
 * exchange and the widest form allowed, and turn_rows hands a pair of rows to the 512-bit, the
 * 256-bit or the plain routine. Keyframes store a switch as the presence of its tag.
 */
#include "flip.h"

#include "colormodels.h"
#include "filexml.h"
#include "flipwindow.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "pixelreverse256.h"
#include "pixelreverse512.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cstring>

// -- configuration ------------------------------------------------------------

FlipConfig::FlipConfig() : flip_horizontal(0), flip_vertical(0) {}

void FlipConfig::copy_from(FlipConfig& that) {
  flip_horizontal = that.flip_horizontal;
  flip_vertical = that.flip_vertical;
}

int FlipConfig::equivalent(FlipConfig& that) {
  return flip_horizontal == that.flip_horizontal && flip_vertical == that.flip_vertical;
}

void FlipConfig::interpolate(FlipConfig& prev, FlipConfig& next, int64 prev_position,
                             int64 next_position, int64 current_position) {
  (void)next, (void)prev_position, (void)next_position, (void)current_position;
  copy_from(prev);
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new FlipMain(server); }

FlipMain::FlipMain(PluginServer* server) : PluginVClient(server) {}

FlipMain::~FlipMain() {}

int FlipMain::is_realtime() { return 1; }

const char* FlipMain::plugin_title() { return "Flip"; }

PluginClientWindow* FlipMain::new_window() { return new FlipWindow(this); }

int FlipMain::load_configuration() { return load_interpolated_configuration(this, config); }

void FlipMain::update_gui() {
  if (!thread || !thread->window) return;
  // The result is not looked at, so the check boxes are set again even when the configuration is
  // unchanged.
  load_configuration();
  FlipWindow* window = static_cast<FlipWindow*>(thread->window);
  window->lock_window();
  window->flip_vertical->update(config.flip_vertical, 1);
  window->flip_horizontal->update(config.flip_horizontal, 1);
  window->unlock_window();
}

void FlipMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("FLIP");
  output.append_tag();
  if (config.flip_vertical) {
    output.tag.set_title("VERTICAL");
    output.append_tag();
    output.tag.set_title("/VERTICAL");
    output.append_tag();
  }
  if (config.flip_horizontal) {
    output.tag.set_title("HORIZONTAL");
    output.append_tag();
    output.tag.set_title("/HORIZONTAL");
    output.append_tag();
  }
  output.tag.set_title("/FLIP");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void FlipMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // A switch that is off has no tag in the text, so both are cleared first; otherwise an earlier 1
  // would remain.
  config.flip_vertical = 0;
  config.flip_horizontal = 0;
  // Titles count wherever they stand, without regard to nesting, and other titles are passed over.
  while (!input.read_tag()) {
    if (input.tag.title_is("VERTICAL")) config.flip_vertical = 1;
    else if (input.tag.title_is("HORIZONTAL")) config.flip_horizontal = 1;
  }
}

int FlipMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  (void)start_position, (void)frame_rate;
  load_configuration();
  read_frame(frame, 0, get_source_position(), get_framerate(), get_use_opengl());
  if (get_use_opengl()) {
    if (config.flip_vertical || config.flip_horizontal) return run_opengl();
    return 0;
  }
  flip_frame(frame, config.flip_vertical != 0, config.flip_horizontal != 0);
  return 0;
}

// The OpenGL path is given no drawing: the frame leaves as read.
int FlipMain::handle_opengl() { return 0; }

// -- kernel -------------------------------------------------------------------

namespace {

template <size_t P>
struct Pixel {
  // Bytes only, so the size is exactly P and the alignment 1: a row pointer can be viewed as
  // pixels whatever the component type, and a swap moves a whole pixel.
  unsigned char bytes[P];
};

// Row a takes row b's pixels in reverse order and b takes a's: the half turn
// of a pair of rows.  When a is b, the row is reversed in place.
template <size_t P>
void turn_rows_plain(unsigned char* a_bytes, unsigned char* b_bytes, int w) {
  Pixel<P>* a = reinterpret_cast<Pixel<P>*>(a_bytes);
  Pixel<P>* b = reinterpret_cast<Pixel<P>*>(b_bytes);
  // On a single row the loop below would swap each pair twice and so restore it, hence the
  // reversal.
  if (a == b) {
    std::reverse(a, a + w);
    return;
  }
  // Rows ABC and DEF become FED and CBA.
  for (int x = 0; x < w; x++) std::swap(a[x], b[w - 1 - x]);
}

#ifdef NRV_HAVE_AVX512_PATHS
// As turn_rows_plain, a block of whole registers of pixels a step from
// both ends.
template <size_t P>
NRV_AVX512 void turn_rows_wide(unsigned char* a, unsigned char* b, int w) {
  namespace pr = pixelreverse512;
  constexpr int k = pr::Layout<P>::pixels;
  int x = 0;
  if (a == b) {
    // Blocks from the two ends while they do not meet, then the middle.
    for (; 2 * (x + k) <= w; x += k) {
      // Both blocks are loaded before either is stored, since each store overwrites the source of
      // the other.
      const pr::Block<P> left = pr::load<P>(a + (size_t)x * P);
      const pr::Block<P> right = pr::load<P>(a + (size_t)(w - x - k) * P);
      pr::store<P>(a + (size_t)x * P, pr::reversed<P>(right));
      pr::store<P>(a + (size_t)(w - x - k) * P, pr::reversed<P>(left));
    }
    // x pixels are done at each end, so w - 2x remain, fewer than 2k. With w 100 and k 32 one step
    // is taken and the 36 pixels from 32 on are left.
    turn_rows_plain<P>(a + (size_t)x * P, a + (size_t)x * P, w - 2 * x);
    return;
  }
  // Row a is taken from the left and row b from the right: with w 70 and k 32 the blocks of b
  // start at 38 and 6, leaving its first 6 pixels for the last loop.
  for (; x + k <= w; x += k) {
    const pr::Block<P> upper = pr::load<P>(a + (size_t)x * P);
    const pr::Block<P> lower = pr::load<P>(b + (size_t)(w - x - k) * P);
    pr::store<P>(a + (size_t)x * P, pr::reversed<P>(lower));
    pr::store<P>(b + (size_t)(w - x - k) * P, pr::reversed<P>(upper));
  }
  // The last pixels of a pair with the first of b, which no block took.
  Pixel<P>* pa = reinterpret_cast<Pixel<P>*>(a);
  Pixel<P>* pb = reinterpret_cast<Pixel<P>*>(b);
  for (; x < w; x++) std::swap(pa[x], pb[w - 1 - x]);
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The same by the byte shuffles of AVX2, a block of 16-byte registers of
// pixels a step from both ends.
template <size_t P>
NRV_AVX2 void turn_rows_lanes(unsigned char* a, unsigned char* b, int w) {
  namespace pr = pixelreverse256;
  constexpr int k = pr::Layout<P>::pixels;
  int x = 0;
  if (a == b) {
    for (; 2 * (x + k) <= w; x += k) {
      const pr::Block<P> left = pr::load<P>(a + (size_t)x * P);
      const pr::Block<P> right = pr::load<P>(a + (size_t)(w - x - k) * P);
      pr::store<P>(a + (size_t)x * P, pr::reversed<P>(right));
      pr::store<P>(a + (size_t)(w - x - k) * P, pr::reversed<P>(left));
    }
    turn_rows_plain<P>(a + (size_t)x * P, a + (size_t)x * P, w - 2 * x);
    return;
  }
  for (; x + k <= w; x += k) {
    const pr::Block<P> upper = pr::load<P>(a + (size_t)x * P);
    const pr::Block<P> lower = pr::load<P>(b + (size_t)(w - x - k) * P);
    pr::store<P>(a + (size_t)x * P, pr::reversed<P>(lower));
    pr::store<P>(b + (size_t)(w - x - k) * P, pr::reversed<P>(upper));
  }
  // Fewer than k pixels remain: those of a from x on, and those of b up to w - 1 - x.
  Pixel<P>* pa = reinterpret_cast<Pixel<P>*>(a);
  Pixel<P>* pb = reinterpret_cast<Pixel<P>*>(b);
  for (; x < w; x++) std::swap(pa[x], pb[w - 1 - x]);
}
#endif

// The forms: 2 the 512-bit one, 1 the 256-bit one, 0 the plain one.
template <size_t P>
void turn_rows(int form, unsigned char* a, unsigned char* b, int w) {
#ifdef NRV_HAVE_AVX512_PATHS
  // A form that was not built in falls through to the plain routine, which yields the same bytes.
  if (form == 2) return turn_rows_wide<P>(a, b, w);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (form == 1) return turn_rows_lanes<P>(a, b, w);
#endif
  (void)form;
  turn_rows_plain<P>(a, b, w);
}

template <class M>
void flip_pixels(VFrame* frame, bool vertical, bool horizontal, int use_vector) {
  // Bytes in a pixel: four 16-bit components give 8, three floats give 12.
  constexpr size_t P = sizeof(typename M::type) * M::components;
  const int w = frame->get_w(), h = frame->get_h();
  int wide = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  // Only use_vector 1 can choose the 512-bit form; any other nonzero value starts at the 256-bit
  // one.
  if (use_vector == 1 && yuv_vector512_usable()) wide = 2;
#endif
  if (use_vector && !wide && avx2_usable()) wide = 1;
  // For odd h the middle row is paired with itself: with h 5, r runs to 2 and 5 - 1 - 2 is 2
  // again, so turn_rows reverses it in place.
  if (vertical && horizontal) {
    // The half turn in one pass: each pair of rows exchanged and reversed.
    for (int r = 0; r < (h + 1) / 2; r++) turn_rows<P>(wide, frame->get_row(r), frame->get_row(h - 1 - r), w);
    return;
  }
  if (vertical && h >= 2) {
    const size_t span = (size_t)w * P;
    // An odd middle row stays where it is; stopping at h / 2 also keeps a and b distinct, as
    // swap_ranges needs ranges that do not overlap.
    for (int r = 0; r < h / 2; r++) {
      unsigned char* a = frame->get_row(r);
      unsigned char* b = frame->get_row(h - 1 - r);
      std::swap_ranges(a, a + span, b);
    }
  }
  if (horizontal && w >= 2)
    for (int y = 0; y < h; y++) turn_rows<P>(wide, frame->get_row(y), frame->get_row(y), w);
}

}  // namespace

// Returns false for a null or empty frame too. The lambda uses only the type of its argument,
// which describes the colour model, so the pixel size is a compile-time constant in each instance.
bool flip_frame(VFrame* frame, bool vertical, bool horizontal, int use_vector) {
  if (!frame || frame->get_w() <= 0 || frame->get_h() <= 0) return false;
  return cmodel_dispatch<ModelSet::Standard>(frame->get_color_model(), [&](auto model) {
    flip_pixels<decltype(model)>(frame, vertical, horizontal, use_vector);
  });
}
