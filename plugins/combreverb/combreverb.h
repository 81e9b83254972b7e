// A stereo reverberator: the summed input runs through eight parallel
// damped feedback combs and four all-passes in series, once for a left and
// once for a right network whose delays differ by a fixed spread.
#pragma once

#include "db.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "pot.h"
#include "toolkit.h"

#include <cstdint>
#include <cstring>

// Zero and subnormal values (all exponent bits clear) become 0.
inline float comb_flush(float value) {
  // The bits are copied out because reading a float through an integer pointer is undefined
  // behaviour. 1e-40 and -0.0 become 0, while infinities and NaN have their exponent bits set and
  // pass through.
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7f800000u) == 0 ? 0.0f : value;
}

// A delay line used as a ring and fed back through a one-pole low-pass. The buffer is borrowed,
// not owned, and setbuffer() has to come before the first process().
class comb {
 public:
  void setbuffer(float* buf, int size) {
    buffer = buf;
    buffer_size = size;
  }
  inline float process(float input) {
    // The slot is read before it is overwritten, so a sample comes out buffer_size calls after it
    // went in. With 3 slots, feedback 0.5 and no damping, a 1 given on call 0 returns on call 3 as
    // 1 and on call 6 as 0.5.
    float output = comb_flush(buffer[index]);
    // The two weights add up to 1, so a constant signal passes the low-pass at full strength and
    // faster movement is weakened.
    filter_state = comb_flush(output * damp_complement + filter_state * damp);
    buffer[index] = input + filter_state * feedback;
    if (++index >= buffer_size) index = 0;
    return output;
  }
  void mute() {
    for (int i = 0; i < buffer_size; i++) buffer[i] = 0;
  }
  void setdamp(float value) {
    // Both weights change together; setting damp alone would leave them adding up to something
    // other than 1.
    damp = value;
    damp_complement = 1 - value;
  }
  float getdamp() const { return damp; }
  void setfeedback(float value) { feedback = value; }
  float getfeedback() const { return feedback; }

  float feedback = 0;
  float filter_state = 0;
  float damp = 0;
  float damp_complement = 1;
  float* buffer = nullptr;
  int buffer_size = 0;
  int index = 0;
};

class allpass {
 public:
  void setbuffer(float* buf, int size) {
    buffer = buf;
    buffer_size = size;
  }
  inline float process(float input) {
    float bufout = comb_flush(buffer[index]);
    // Unlike in the comb, the input reaches the output at once, negated. With 2 slots and feedback
    // 0.5, an impulse of 1 gives -1 on call 0, 1 on call 2 and 0.5 on call 4.
    float output = bufout - input;
    buffer[index] = input + bufout * feedback;
    if (++index >= buffer_size) index = 0;
    return output;
  }
  void mute() {
    for (int i = 0; i < buffer_size; i++) buffer[i] = 0;
  }
  void setfeedback(float value) { feedback = value; }
  float getfeedback() const { return feedback; }

  float feedback = 0;
  float* buffer = nullptr;
  int buffer_size = 0;
  int index = 0;
};

// Holds about 25,000 floats of delay line in the object itself, roughly 100 KB, which is a lot for
// a stack.
class revmodel {
 public:
  static constexpr int numcombs = 8;
  static constexpr int numallpasses = 4;
  static constexpr int stereospread = 23;
  // The array sizes further down repeat these lengths and the spread of 23 as literals. A table
  // entry larger than its array would make a filter run past the end, so the two have to be
  // changed together.
  static constexpr int combtuning[numcombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  static constexpr int allpasstuning[numallpasses] = {556, 441, 341, 225};

  revmodel();
  // The filters point into the object's own storage.
  revmodel(const revmodel&) = delete;
  revmodel& operator=(const revmodel&) = delete;
  void mute();
  void processreplace(float* inputL, float* inputR, float* outputL, float* outputR, long count, int skip);
  void processmix(float* inputL, float* inputR, float* outputL, float* outputR, long count, int skip);
  void setroomsize(float value);
  float getroomsize();
  void setdamp(float value);
  float getdamp();
  void setwet(float value);
  float getwet();
  void setdry(float value);
  float getdry();
  void setwidth(float value);
  float getwidth();
  void setmode(float value);
  float getmode();
  void update();

  float gain = 0;
  // roomsize and damp keep the wanted settings, already scaled; the other pair is what the combs
  // were given. They differ while the model is frozen, which lets the wanted settings return
  // afterwards.
  float roomsize = 0, roomsize_in_use = 0;
  float damp = 0, damp_in_use = 0;
  // wet_direct weighs a side's own network, wet_cross that of the other side.
  float wet = 0, wet_direct = 0, wet_cross = 0;
  float dry = 0;
  float width = 0;
  float mode = 0;

  comb combL[numcombs], combR[numcombs];
  allpass allpassL[numallpasses], allpassR[numallpasses];

  // The delay lines, inside the object.
  float bufcombL1[1116], bufcombR1[1116 + 23];
  float bufcombL2[1188], bufcombR2[1188 + 23];
  float bufcombL3[1277], bufcombR3[1277 + 23];
  float bufcombL4[1356], bufcombR4[1356 + 23];
  float bufcombL5[1422], bufcombR5[1422 + 23];
  float bufcombL6[1491], bufcombR6[1491 + 23];
  float bufcombL7[1557], bufcombR7[1557 + 23];
  float bufcombL8[1617], bufcombR8[1617 + 23];
  float bufallpassL1[556], bufallpassR1[556 + 23];
  float bufallpassL2[441], bufallpassR2[441 + 23];
  float bufallpassL3[341], bufallpassR3[341 + 23];
  float bufallpassL4[225], bufallpassR4[225 + 23];

 private:
  template <bool mix>
  void process(float* inputL, float* inputR, float* outputL, float* outputR, long count, int skip);
};

class CombReverbConfig {
 public:
  CombReverbConfig();
  int equivalent(CombReverbConfig& that);
  void copy_from(CombReverbConfig& that);
  void interpolate(CombReverbConfig& prev, CombReverbConfig& next, int64 prev_frame, int64 next_frame,
                   int64 current_frame);
  // All but mode are in decibels, even roomsize, damp and width, so -6 stands for about half.
  // Values beyond the knob ranges can be stored here and are limited where they are used.
  float gain, roomsize, damp, wet, dry, width, mode;
};

class CombReverbEffect : public PluginAClient {
 public:
  explicit CombReverbEffect(PluginServer* server);
  ~CombReverbEffect() override;
  int is_realtime() override;
  int is_multichannel() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(int64 size, Samples** input, Samples** output) override;

  CombReverbConfig config;
  DB db;
  // Null until the first block with samples arrives.
  revmodel* engine = nullptr;
  float** temp_in = nullptr;
  float** temp_out = nullptr;
  int temp_channels = 0;
  // Floats in each temporary array, which is twice the block size it was made for.
  int64 temp_allocated = 0;

 private:
  void delete_temp();
};

// -- the window ----------------------------------------------------------------

class CombReverbWindow;

// A level knob bound to one field of the configuration.
class CombReverbLevel : public KT_FPot {
 public:
  CombReverbLevel(CombReverbEffect* plugin, float* field, int x, int y, float min, float max, float precision);
  int handle_event() override;
  CombReverbEffect* plugin;
  // Points into the plugin's config, so the plugin must outlive the knob.
  float* field;
  // The bottom of every level knob, in dB.
  static constexpr float least = -96;
};

class CombReverbGain : public CombReverbLevel {
 public:
  CombReverbGain(CombReverbEffect* plugin, int x, int y);
  // The top of the gain knob, in dB; the other levels end at 0 dB.
  static constexpr float most = 6;
};
class CombReverbRoomsize : public CombReverbLevel {
 public:
  CombReverbRoomsize(CombReverbEffect* plugin, int x, int y);
};
class CombReverbDamp : public CombReverbLevel {
 public:
  CombReverbDamp(CombReverbEffect* plugin, int x, int y);
};
class CombReverbWet : public CombReverbLevel {
 public:
  CombReverbWet(CombReverbEffect* plugin, int x, int y);
};
class CombReverbDry : public CombReverbLevel {
 public:
  CombReverbDry(CombReverbEffect* plugin, int x, int y);
};
class CombReverbWidth : public CombReverbLevel {
 public:
  CombReverbWidth(CombReverbEffect* plugin, int x, int y);
};

class CombReverbMode : public KT_CheckBox {
 public:
  CombReverbMode(CombReverbEffect* plugin, int x, int y);
  int handle_event() override;
  // The box's state for a stored mode: held to 0..1, then truncated.
  static int checked(float mode);
  CombReverbEffect* plugin;
};

class CombReverbWindow : public PluginClientWindow {
 public:
  explicit CombReverbWindow(CombReverbEffect* plugin);
  int create_objects() override;
  CombReverbEffect* plugin;
  // The pointers are filled in by create_objects(), and update_gui() relies on them being set.
  CombReverbGain* gain = nullptr;
  CombReverbRoomsize* roomsize = nullptr;
  CombReverbDamp* damp = nullptr;
  CombReverbWet* wet = nullptr;
  CombReverbDry* dry = nullptr;
  CombReverbWidth* width = nullptr;
  CombReverbMode* mode = nullptr;
};
