/*
 * Moves the picture at random in time and space. For each frame the client loads the interpolated
 * settings, reads the input at a position offset by one rumble value, then turns eight more rumble
 * values into the corners of a quadrilateral that the affine engine warps the frame onto. Each
 * random number is computed from its seed alone on local state, so neither playback order nor
 * threads can change it. The window's text boxes hold references into the client's configuration,
 * write to it directly and then send the change on.
 */
#include "randomshake.h"

#include "affine.h"
#include "filexml.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "saturate.h"

#include <cmath>
#include <cstdlib>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new RandomShake(server); }

// -- configuration ---------------------------------------------------------------------------

static const KeyframeFields<RandomShakeConfig> fields(KeyframeCompare::exact, {
    {"TIME_RUMBLE", &RandomShakeConfig::time_rumble, KeyframeMix::linear},
    {"TIME_RATE", &RandomShakeConfig::time_rate, KeyframeMix::linear},
    {"SPACE_RUMBLE", &RandomShakeConfig::space_rumble, KeyframeMix::linear},
    {"SPACE_RATE", &RandomShakeConfig::space_rate, KeyframeMix::linear},
    {"SEQUENCE", &RandomShakeConfig::sequence, KeyframeMix::earlier},
});

RandomShakeConfig::RandomShakeConfig() { reset(); }

void RandomShakeConfig::reset() {
  // A rumble is a full span: 10 moves the read by up to 5 frames, and a corner coordinate by up to
  // 5 percent, to either side.
  time_rumble = 10;
  time_rate = 1;
  space_rumble = 10;
  space_rate = 1;
  sequence = 0;
}

void RandomShakeConfig::copy_from(const RandomShakeConfig& that) { fields.copy(*this, that); }

int RandomShakeConfig::equivalent(const RandomShakeConfig& that) const {
  return fields.equivalent(*this, that);
}

void RandomShakeConfig::interpolate(RandomShakeConfig& prev, RandomShakeConfig& next, int64 prev_position,
                                    int64 next_position, int64 current_position) {
  // The sequence is a seed, so blending 1 and 9 would run through unrelated patterns between two
  // keyframes; the earlier value holds one pattern for the whole stretch.
  fields.interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- the generator ----------------------------------------------------------------------------

uint32_t randomshake_first_random(uint32_t seed) {
  // The state of degree 31 and separation 3, filled from the seed by the
  // minimal standard generator, then run 310 times before the first value.
  int32_t state[31];
  // From a zero word the recurrence below yields only zeros, and their sums stay zero, so seed 0
  // is replaced by 1. Seeds from 2^31 up turn negative here.
  int32_t word = (int32_t)(seed == 0 ? 1u : seed);
  state[0] = word;
  for (int i = 1; i < 31; i++) {
    // This is 16807 * word modulo 2^31 - 1 without leaving 32 bits, using 2147483647 = 16807 *
    // 127773 + 2836. A negative result is brought back by adding the modulus once.
    const int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    state[i] = word;
  }
  // The front slot holds the word from 31 steps ago and the rear slot the one from 3 steps ago;
  // the start values 3 and 0 set that distance, and both indices wrap after slot 30.
  int front = 3, rear = 0;
  uint32_t value = 0;
  // The loop runs 311 times: 310 results are dropped and the last one is kept. The sums are
  // unsigned because they have to wrap modulo 2^32.
  for (int i = 0; i <= 310; i++) {
    value = (uint32_t)state[front] + (uint32_t)state[rear];
    state[front] = (int32_t)value;
    front = front + 1 == 31 ? 0 : front + 1;
    rear = rear + 1 == 31 ? 0 : rear + 1;
  }
  // Dropping the lowest bit leaves 31 bits, which r relies on to stay below 0.5.
  return value >> 1;
}

double RandomShake::r(uint32_t seed) {
  return (double)randomshake_first_random(seed) * (1.0 / 2147483648.0) - 0.5;
}

// With seed 3, period 1 and t = 2.25, n is 2 and f is 0.25, giving amount * (0.75 * r(5) + 0.25 *
// r(6)). The next period starts from r(6), so the curve has no jumps at the steps.
double RandomShake::rumble(int64 seed, double t, double period, double amount) {
  if (period == 0 || amount == 0) return 0;
  // Settings that are no finite number turn the shake off.
  if (!std::isfinite(period) || !std::isfinite(amount) || !std::isfinite(t)) return 0;
  const double q = std::trunc(t / period);
  const int64 n = truncate_to_int64(q);
  // A period so short that n saturates stays at the saturated step.
  double f = (double)n == q ? (t - (double)n * period) / period : 0;
  if (!std::isfinite(f)) f = 0;
  // Adding as unsigned lets the seed wrap instead of overflowing: seed -5 at step 9 becomes 4.
  const uint32_t s = (uint32_t)((uint64_t)seed + (uint64_t)n);
  return amount * ((1 - f) * r(s) + f * r(s + 1u));
}

// The sum is truncated rather than the offset: 100 with dt = -0.5 is 99.5 and gives 99.
int64 RandomShake::shaken_position(int64 start_position, double dt) {
  if (dt == 0 || !std::isfinite(dt)) return start_position;
  // Exact in double below 2^52; beyond that the whole offset is added,
  // saturating.
  if (start_position > -(INT64_C(1) << 52) && start_position < (INT64_C(1) << 52))
    return truncate_to_int64((double)start_position + dt);
  const int64 whole = truncate_to_int64(std::trunc(dt));
  // Both limits are tested by subtracting from the bound, because start_position + whole could
  // itself overflow.
  if (whole > 0 && start_position > INT64_MAX - whole) return INT64_MAX;
  if (whole < 0 && start_position < INT64_MIN - whole) return INT64_MIN;
  return start_position + whole;
}

// -- the client -------------------------------------------------------------------------------

RandomShake::RandomShake(PluginServer* server) : PluginVClient(server) {}

RandomShake::~RandomShake() { delete engine; }

int RandomShake::is_realtime() { return 1; }
const char* RandomShake::plugin_title() { return "RandomShake"; }
PluginClientWindow* RandomShake::new_window() { return new RandomShakeWindow(this); }

int RandomShake::load_configuration() { return load_interpolated_configuration(this, config); }

void RandomShake::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<RandomShakeWindow*>(thread->window);
  window->lock_window("RandomShake::update_gui");
  window->update();
  window->unlock_window();
}

void RandomShake::save_data(KeyFrame* keyframe) { fields.save(keyframe, "RANDOMSHAKE", config); }

void RandomShake::read_data(KeyFrame* keyframe) { fields.load(keyframe, "RANDOMSHAKE", config); }

int RandomShake::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  output = frame;
  input = frame;
  const double t = frame_rate > 0 ? (double)start_position / frame_rate : 0;

  // A rate that is zero, negative or NaN fails the comparison and gives period 0, which rumble
  // answers with no offset. An infinite rate ends there too, as 1 / inf is 0.
  const double period_t = config.time_rate > 0 ? 1.0 / config.time_rate : 0;
  const double dt = rumble(config.sequence, t, period_t, config.time_rumble);
  read_position = shaken_position(start_position, dt);
  read_frame(frame, 0, read_position, frame_rate, 0);

  const double period_s = config.space_rate > 0 ? 1.0 / config.space_rate : 0;
  auto J = [&](int k) {
    // The seeds of the eight coordinates lie 2^24 apart, with the time shake at k = 0, so their
    // runs of steps overlap only after 16777216 periods.
    const int32_t seed = (int32_t)((uint32_t)config.sequence + (uint32_t)k * 16777216u);
    return rumble(seed, t, period_s, config.space_rumble);
  };
  // The corners go round from top left through top right and bottom right to bottom left, resting
  // at (0,0), (100,0), (100,100) and (0,100).
  x1 = (float)J(1);
  y1 = (float)J(2);
  x2 = (float)(100 + J(3));
  y2 = (float)J(4);
  x3 = (float)(100 + J(5));
  y3 = (float)(100 + J(6));
  x4 = (float)J(7);
  y4 = (float)(100 + J(8));

  if (!engine) {
    const int n = get_project_smp() + 1;
    engine = new AffineEngine(n, n);
    // What the warp does not reach is cleared, row by row in the engine's
    // bands.
    engine->set_clear_outside(1);
  }
  if (get_use_opengl()) return run_opengl();

  // The scratch frame becomes the input: the engine copies the frame into
  // it on its pool before the warp.
  input = new_temp(frame->get_w(), frame->get_h(), frame->get_color_model());
  if (engine->process(output, output, input, AffineEngine::PERSPECTIVE, x1, y1, x2, y2, x3, y3, x4,
                      y4, 1))
    output->clear_frame();  // no quadrilateral: nothing drawn
  return 0;
}

// The OpenGL pass draws nothing: on that path only the time shake acts.
int RandomShake::handle_opengl() { return 0; }

// -- window -----------------------------------------------------------------------------------

RandomShakeWindow::RandomShakeWindow(RandomShake* plugin)
    : PluginClientWindow(plugin, kt_xs(300), kt_ys(150), kt_xs(300), kt_ys(150), 0), plugin(plugin) {}

int RandomShakeWindow::create_objects() {
  const int x = kt_xs(10), y = kt_ys(10);
  const int c1 = x + kt_xs(64), c2 = c1 + kt_xs(100);
  RandomShakeConfig& config = plugin->config;
  add_subwindow(new KT_Title(c1, y, _("rumble"), MEDIUMFONT, -1, 0, 0));
  KT_Title* rate = add_subwindow(new KT_Title(c2, y, _("rate"), MEDIUMFONT, -1, 0, 0));
  const int y1 = rate->get_h() + 2 * y;
  KT_Title* time = add_subwindow(new KT_Title(x, y1, _("time:"), MEDIUMFONT, -1, 0, 0));
  time_rumble = add_subwindow(new RandomShakeRate(plugin, this, config.time_rumble, c1, y1));
  time_rate = add_subwindow(new RandomShakeRate(plugin, this, config.time_rate, c2, y1));
  const int y2 = y1 + time->get_h() + y;
  KT_Title* space = add_subwindow(new KT_Title(x, y2, _("space:"), MEDIUMFONT, -1, 0, 0));
  space_rumble = add_subwindow(new RandomShakeRate(plugin, this, config.space_rumble, c1, y2));
  space_rate = add_subwindow(new RandomShakeRate(plugin, this, config.space_rate, c2, y2));
  const int y3 = y2 + space->get_h() + y;
  add_subwindow(new KT_Title(x, y3, _("seq:"), MEDIUMFONT, -1, 0, 0));
  sequence = add_subwindow(new RandomShakeSeq(plugin, this, config.sequence, c1, y3));
  reset = add_subwindow(new RandomShakeReset(plugin, this, x, y3 + kt_ys(35)));
  show_window(1);
  flush();
  return 0;
}

void RandomShakeWindow::update() {
  RandomShakeConfig& config = plugin->config;
  time_rumble->update(config.time_rumble);
  time_rate->update(config.time_rate);
  space_rumble->update(config.space_rumble);
  space_rate->update(config.space_rate);
  sequence->update((int64)config.sequence);
}

RandomShakeRate::RandomShakeRate(RandomShake* plugin, RandomShakeWindow* gui, float& value, int x, int y)
    : KT_TextBox(x, y, kt_xs(90), 1, value, 1, MEDIUMFONT, 4), plugin(plugin), gui(gui), value(value) {}

int RandomShakeRate::handle_event() {
  // Text without a leading number reads as 0, which turns the shake in question off.
  value = (float)strtod(get_text(), nullptr);
  plugin->send_configure_change();
  return 1;
}

RandomShakeSeq::RandomShakeSeq(RandomShake* plugin, RandomShakeWindow* gui, int& value, int x, int y)
    : KT_TextBox(x, y, kt_xs(72), 1, (int64)value, 1, MEDIUMFONT), plugin(plugin), gui(gui), value(value) {}

int RandomShakeSeq::handle_event() {
  // A number beyond the range of int is held to it.
  const long v = strtol(get_text(), nullptr, 10);
  // strtol holds overflow to the range of long first, so 3000000000 and far longer numbers both
  // end as 2147483647.
  value = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int)v);
  plugin->send_configure_change();
  return 1;
}

RandomShakeReset::RandomShakeReset(RandomShake* plugin, RandomShakeWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), plugin(plugin), gui(gui) {}

int RandomShakeReset::handle_event() {
  plugin->config.reset();
  // The boxes are filled from the configuration, so this has to follow the reset.
  gui->update();
  plugin->send_configure_change();
  return 1;
}
