/*
 * Mixes reverberation into audio, with settings that come from keyframes or from the window's
 * knobs. For each block the effect loads the interpolated configuration, converts its decibel
 * levels to linear values, passes them to the engine's setters and runs float copies of the first
 * one or two tracks through the engine. Setters whose value feeds a derived one call update(),
 * which brings the filters into line. The engine is kept from block to block because its delay
 * lines hold the tail.
 */
#include "combreverb.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <cmath>

// -- the reverberator ------------------------------------------------------------------

constexpr int revmodel::combtuning[];
constexpr int revmodel::allpasstuning[];

revmodel::revmodel() {
  // Entry i of each list is paired with length i of its tuning table, so the order matters. For i
  // = 0 the left comb gets 1116 samples and the right one 1116 + 23 = 1139.
  float* cl[numcombs] = {bufcombL1, bufcombL2, bufcombL3, bufcombL4,
                         bufcombL5, bufcombL6, bufcombL7, bufcombL8};
  float* cr[numcombs] = {bufcombR1, bufcombR2, bufcombR3, bufcombR4,
                         bufcombR5, bufcombR6, bufcombR7, bufcombR8};
  float* al[numallpasses] = {bufallpassL1, bufallpassL2, bufallpassL3, bufallpassL4};
  float* ar[numallpasses] = {bufallpassR1, bufallpassR2, bufallpassR3, bufallpassR4};
  for (int i = 0; i < numcombs; i++) {
    combL[i].setbuffer(cl[i], combtuning[i]);
    combR[i].setbuffer(cr[i], combtuning[i] + stereospread);
  }
  for (int i = 0; i < numallpasses; i++) {
    allpassL[i].setbuffer(al[i], allpasstuning[i]);
    allpassR[i].setbuffer(ar[i], allpasstuning[i] + stereospread);
    allpassL[i].setfeedback(0.5f);
    allpassR[i].setfeedback(0.5f);
  }
  setwet(1.0f / 3.0f);
  setroomsize(0.5f);
  setdry(0);
  setdamp(0.5f);
  setwidth(1);
  setmode(0);
  // Has to follow setbuffer(), which supplies the lengths to clear, and setmode(0), as a frozen
  // model refuses to be muted. The delay arrays hold no defined values until this call.
  mute();
}

void revmodel::mute() {
  // A frozen model keeps its tail; clearing the lines would end the sound being held.
  if (getmode() >= 0.5f) return;
  for (int i = 0; i < numcombs; i++) {
    combL[i].mute();
    combR[i].mute();
  }
  for (int i = 0; i < numallpasses; i++) {
    allpassL[i].mute();
    allpassR[i].mute();
  }
}

template <bool mix>
void revmodel::process(float* inputL, float* inputR, float* outputL, float* outputR, long count, int skip) {
  while (count-- > 0) {
    float outL = 0, outR = 0;
    // Both networks get the same mono sum, so their outputs differ only through the delay lengths.
    // With 0.5 on both sides the combs receive (0.5 + 0.5) * 0.015 = 0.015.
    const float input = (*inputL + *inputR) * gain;
    for (int i = 0; i < numcombs; i++) {
      outL += combL[i].process(input);
      outR += combR[i].process(input);
    }
    for (int i = 0; i < numallpasses; i++) {
      outL = allpassL[i].process(outL);
      outR = allpassR[i].process(outR);
    }
    // Both results are computed before either output is written, so an input buffer may also serve
    // as the output of its side. If both outputs point to one buffer, the replacing form leaves
    // the right value there, because it is stored last.
    const float left = outL * wet_direct + outR * wet_cross + *inputL * dry;
    const float right = outR * wet_direct + outL * wet_cross + *inputR * dry;
    if (mix) {
      *outputL += left;
      *outputR += right;
    } else {
      *outputL = left;
      *outputR = right;
    }
    // skip is the distance in floats between two samples of one channel: 1 for separate buffers, 2
    // for interleaved stereo.
    inputL += skip;
    inputR += skip;
    outputL += skip;
    outputR += skip;
  }
}

void revmodel::processreplace(float* inputL, float* inputR, float* outputL, float* outputR, long count,
                              int skip) {
  process<false>(inputL, inputR, outputL, outputR, count, skip);
}

void revmodel::processmix(float* inputL, float* inputR, float* outputL, float* outputR, long count, int skip) {
  process<true>(inputL, inputR, outputL, outputR, count, skip);
}

void revmodel::update() {
  // The two shares add up to wet for any width. Width 1 gives wet and 0, so each side hears its
  // own network; width 0 gives wet / 2 twice, so both sides carry the same wet signal.
  wet_direct = wet * (width / 2 + 0.5f);
  wet_cross = wet * ((1 - width) / 2);
  if (mode >= 0.5f) {
    // Feedback 1 without damping makes each comb write back what it reads, and gain 0 keeps new
    // input out, so the tail goes on circulating. roomsize and damp stay untouched and apply again
    // once the mode drops below 0.5.
    roomsize_in_use = 1;
    damp_in_use = 0;
    gain = 0;
  } else {
    roomsize_in_use = roomsize;
    damp_in_use = damp;
    gain = 0.015f;
  }
  for (int i = 0; i < numcombs; i++) {
    combL[i].setfeedback(roomsize_in_use);
    combR[i].setfeedback(roomsize_in_use);
    combL[i].setdamp(damp_in_use);
    combR[i].setdamp(damp_in_use);
  }
}

void revmodel::setroomsize(float value) {
  // Maps 0..1 to a comb feedback of 0.7..0.98, below 1 so that the tail decays. An argument of 0.5
  // gives 0.84.
  roomsize = value * 0.28f + 0.7f;
  update();
}
float revmodel::getroomsize() { return (roomsize - 0.7f) / 0.28f; }
void revmodel::setdamp(float value) {
  damp = value * 0.4f;
  update();
}
float revmodel::getdamp() { return damp / 0.4f; }
void revmodel::setwet(float value) {
  wet = value * 3;
  update();
}
float revmodel::getwet() { return wet / 3; }
void revmodel::setdry(float value) { dry = value * 2; }
float revmodel::getdry() { return dry * 0.5f; }
void revmodel::setwidth(float value) {
  width = value;
  update();
}
float revmodel::getwidth() { return width; }
void revmodel::setmode(float value) {
  mode = value;
  update();
}
float revmodel::getmode() { return mode >= 0.5f ? 1 : 0; }

// -- configuration ------------------------------------------------------------------------

CombReverbConfig::CombReverbConfig() : gain(-6), roomsize(-6), damp(0), wet(-6), dry(0), width(0), mode(0) {}

int CombReverbConfig::equivalent(CombReverbConfig& that) {
  return std::fabs(gain - that.gain) < 0.001 && std::fabs(roomsize - that.roomsize) < 0.001 &&
         std::fabs(damp - that.damp) < 0.001 && std::fabs(wet - that.wet) < 0.001 &&
         std::fabs(dry - that.dry) < 0.001 && std::fabs(width - that.width) < 0.001 &&
         std::fabs(mode - that.mode) < 0.001;
}

void CombReverbConfig::copy_from(CombReverbConfig& that) {
  gain = that.gain;
  roomsize = that.roomsize;
  damp = that.damp;
  wet = that.wet;
  dry = that.dry;
  width = that.width;
  mode = that.mode;
}

void CombReverbConfig::interpolate(CombReverbConfig& prev, CombReverbConfig& next, int64 prev_frame,
                                   int64 next_frame, int64 current_frame) {
  // The levels are mixed while still in decibels: wet going from 0 to -12 is -3 a quarter of the
  // way. Opposite infinities can mix to NaN, which process_realtime() replaces by the default.
  const KeyframeWeights w = keyframe_weights(prev_frame, next_frame, current_frame);
  auto mix = [&](float a, float b) { return (float)(a * w.prev + b * w.next); };
  gain = mix(prev.gain, next.gain);
  roomsize = mix(prev.roomsize, next.roomsize);
  damp = mix(prev.damp, next.damp);
  wet = mix(prev.wet, next.wet);
  dry = mix(prev.dry, next.dry);
  width = mix(prev.width, next.width);
  // The mode is a switch, so it steps at a keyframe instead of gliding.
  mode = prev.mode;
}

// -- client ---------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new CombReverbEffect(server); }

CombReverbEffect::CombReverbEffect(PluginServer* server) : PluginAClient(server), db(-96) {}

CombReverbEffect::~CombReverbEffect() {
  delete engine;
  delete_temp();
}

void CombReverbEffect::delete_temp() {
  // Relies on temp_channels still being the count the arrays were made with. With nothing
  // allocated the loop is empty and deleting null pointers does nothing.
  for (int i = 0; i < temp_channels; i++) {
    delete[] temp_in[i];
    delete[] temp_out[i];
  }
  delete[] temp_in;
  delete[] temp_out;
  temp_in = temp_out = nullptr;
  temp_channels = 0;
  temp_allocated = 0;
}

int CombReverbEffect::is_realtime() { return 1; }
int CombReverbEffect::is_multichannel() { return 1; }
const char* CombReverbEffect::plugin_title() { return "CombReverb"; }
PluginClientWindow* CombReverbEffect::new_window() { return new CombReverbWindow(this); }

int CombReverbEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void CombReverbEffect::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  auto* window = static_cast<CombReverbWindow*>(thread->window);
  window->lock_window("CombReverbEffect::update_gui");
  window->gain->update(config.gain);
  window->roomsize->update(config.roomsize);
  window->damp->update(config.damp);
  window->wet->update(config.wet);
  window->dry->update(config.dry);
  window->width->update(config.width);
  window->mode->update(CombReverbMode::checked(config.mode));
  window->unlock_window();
}

void CombReverbEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("COMBREVERB");
  output.tag.set_property("GAIN", config.gain);
  output.tag.set_property("ROOMSIZE", config.roomsize);
  output.tag.set_property("DAMP", config.damp);
  output.tag.set_property("WET", config.wet);
  output.tag.set_property("DRY", config.dry);
  output.tag.set_property("WIDTH", config.width);
  output.tag.set_property("MODE", config.mode);
  output.append_tag();
  output.tag.set_title("/COMBREVERB");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void CombReverbEffect::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  const CombReverbConfig defaults;
  // A value that is not a number would stay in the filters for good: the
  // field's default stands in.
  auto read = [&](const char* name, float current, float fallback) {
    // An absent property keeps its current value, so a tag that names only WET changes only wet.
    // Infinities pass here and are limited when a block is processed.
    const float value = input.tag.get_property(name, current);
    return std::isnan(value) ? fallback : value;
  };
  while (!input.read_tag()) {
    if (!input.tag.title_is("COMBREVERB")) continue;
    config.gain = read("GAIN", config.gain, defaults.gain);
    config.roomsize = read("ROOMSIZE", config.roomsize, defaults.roomsize);
    config.damp = read("DAMP", config.damp, defaults.damp);
    config.wet = read("WET", config.wet, defaults.wet);
    config.dry = read("DRY", config.dry, defaults.dry);
    config.width = read("WIDTH", config.width, defaults.width);
    config.mode = read("MODE", config.mode, defaults.mode);
  }
}

int CombReverbEffect::process_realtime(int64 size, Samples** input, Samples** output) {
  load_configuration();
  if (size <= 0) return 0;
  // Built on the first block with samples and then kept; a new engine would start with silent
  // delay lines and cut off the tail.
  if (!engine) engine = new revmodel;
  // A keyframe may hold any float: each setting is taken within its knob's
  // range, and one that is no number (inf against -inf) as its default.
  const CombReverbConfig defaults;
  auto level = [&](float value, float most, float fallback) {
    return (float)db.fromdb(keyframe_setting(value, CombReverbLevel::least, most, fallback));
  };
  // The 0 dB ceiling keeps these arguments at or below 1. The default room size of -6 dB becomes
  // about 0.501, and so a feedback of about 0.84.
  engine->setroomsize(level(config.roomsize, 0, defaults.roomsize));
  engine->setdamp(level(config.damp, 0, defaults.damp));
  engine->setwet(level(config.wet, 0, defaults.wet));
  engine->setdry(level(config.dry, 0, defaults.dry));
  engine->setwidth(level(config.width, 0, defaults.width));
  engine->setmode(keyframe_setting(config.mode, 0, 1, defaults.mode));
  // Applied to dry and wet alike after the engine has run, unlike the engine's own gain, which
  // scales what enters the combs.
  const float g = level(config.gain, CombReverbGain::most, defaults.gain);

  const int channels = get_total_buffers();
  // The arrays are made twice as long as needed, so blocks can grow without a new allocation each
  // time. After a block of 1024 they hold 2048 floats, and 2049 samples is the first size to
  // replace them.
  if (!temp_in || temp_allocated < size || temp_channels < channels) {
    delete_temp();
    temp_in = new float*[channels];
    temp_out = new float*[channels];
    for (int i = 0; i < channels; i++) {
      temp_in[i] = new float[2 * size];
      temp_out[i] = new float[2 * size];
    }
    temp_channels = channels;
    temp_allocated = 2 * size;
  }

  // Tracks from the third on are neither read nor written, so when processed in place they pass
  // unchanged.
  const int used = channels >= 2 ? 2 : 1;
  for (int c = 0; c < used; c++) {
    const double* in = input[c]->get_data();
    for (int64 i = 0; i < size; i++) temp_in[c][i] = (float)in[i];
  }
  // A single track feeds both sides, just as two equal tracks would. Both results go to the same
  // array, where the right one is stored last and stays.
  if (used == 2)
    engine->processreplace(temp_in[0], temp_in[1], temp_out[0], temp_out[1], (long)size, 1);
  else
    engine->processreplace(temp_in[0], temp_in[0], temp_out[0], temp_out[0], (long)size, 1);
  for (int c = 0; c < used; c++) {
    double* out = output[c]->get_data();
    for (int64 i = 0; i < size; i++) out[i] = (double)(temp_out[c][i] * g);
  }
  return 0;
}

// -- the window ------------------------------------------------------------------------------

static double xs() { return KT_WindowBase::get_resources()->x_scale; }
static double ys() { return KT_WindowBase::get_resources()->y_scale; }

CombReverbLevel::CombReverbLevel(CombReverbEffect* plugin, float* field, int x, int y, float min, float max,
                                 float precision)
    : KT_FPot(x, y, *field, min, max), plugin(plugin), field(field) {
  set_precision(precision);
}

int CombReverbLevel::handle_event() {
  *field = get_value();
  // Sent after the field is written, so that a reaction to the change finds the new value in
  // config.
  plugin->send_configure_change();
  return 1;
}

CombReverbGain::CombReverbGain(CombReverbEffect* p, int x, int y)
    : CombReverbLevel(p, &p->config.gain, x, y, least, most, 0.1f) {}
CombReverbRoomsize::CombReverbRoomsize(CombReverbEffect* p, int x, int y)
    : CombReverbLevel(p, &p->config.roomsize, x, y, least, 0, 0.01f) {}
CombReverbDamp::CombReverbDamp(CombReverbEffect* p, int x, int y)
    : CombReverbLevel(p, &p->config.damp, x, y, least, 0, 0.01f) {}
CombReverbWet::CombReverbWet(CombReverbEffect* p, int x, int y)
    : CombReverbLevel(p, &p->config.wet, x, y, least, 0, 0.01f) {}
CombReverbDry::CombReverbDry(CombReverbEffect* p, int x, int y)
    : CombReverbLevel(p, &p->config.dry, x, y, least, 0, 0.01f) {}
CombReverbWidth::CombReverbWidth(CombReverbEffect* p, int x, int y)
    : CombReverbLevel(p, &p->config.width, x, y, least, 0, 0.01f) {}

CombReverbMode::CombReverbMode(CombReverbEffect* plugin, int x, int y)
    : KT_CheckBox(x, y, checked(plugin->config.mode), _("Freeze")), plugin(plugin) {}

// The cast drops the fraction: 0.5 gives 0, and only a mode of 1 or more checks the box.
int CombReverbMode::checked(float mode) { return (int)keyframe_setting(mode, 0, 1); }

int CombReverbMode::handle_event() {
  plugin->config.mode = (float)get_value();
  plugin->send_configure_change();
  return 1;
}

CombReverbWindow::CombReverbWindow(CombReverbEffect* plugin)
    : PluginClientWindow(plugin, (int)(180 * xs()), (int)(250 * ys()), (int)(180 * xs()), (int)(250 * ys()), 0),
      plugin(plugin) {}

int CombReverbWindow::create_objects() {
  const double sx = xs(), sy = ys();
  static const char* titles[] = {N_("Gain:"), N_("Roomsize:"), N_("Damp:"), N_("Wet:"), N_("Dry:"), N_("Width:")};
  // The pots alternate between two columns, in rows 30 apart, and each title sits 10 below the top
  // of its pot. For k = 2 at scale 1 the pot is at x 135, y 70 and the title at y 80.
  auto px = [&](int k) { return (int)((k % 2 ? 100 : 135) * sx); };
  auto py = [&](int k) { return (int)((10 + 30 * k) * sy); };
  auto title = [&](int k) {
    add_subwindow(new KT_Title((int)(10 * sx), (int)((20 + 30 * k) * sy), _(titles[k]), MEDIUMFONT));
  };
  title(0);
  gain = add_subwindow(new CombReverbGain(plugin, px(0), py(0)));
  title(1);
  roomsize = add_subwindow(new CombReverbRoomsize(plugin, px(1), py(1)));
  title(2);
  damp = add_subwindow(new CombReverbDamp(plugin, px(2), py(2)));
  title(3);
  wet = add_subwindow(new CombReverbWet(plugin, px(3), py(3)));
  title(4);
  dry = add_subwindow(new CombReverbDry(plugin, px(4), py(4)));
  title(5);
  width = add_subwindow(new CombReverbWidth(plugin, px(5), py(5)));
  mode = add_subwindow(new CombReverbMode(plugin, (int)(10 * sx), (int)((20 + 30 * 6) * sy)));
  show_window(1);
  return 0;
}
