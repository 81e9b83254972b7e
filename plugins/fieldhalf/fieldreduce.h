// Field reduction: an interlaced frame reduced to half its height field by
// field, every output line the mean of four lines of one input field.  One
// design built as two plug-ins, "1080 to 540" (fieldhalf) and "1080 to 480"
// (fieldshrink), which differ in their names, keyframe tags and windows.
// Define FIELD_REDUCE_SHRINK before including for the second; the header may
// be included once for each.
#include "pluginclient.h"
#include "toolkit.h"

#ifdef FIELD_REDUCE_SHRINK
#define FR_CLASS(name) FieldShrink##name
#else
#define FR_CLASS(name) FieldHalf##name
#endif

class FR_CLASS(Main);
class FR_CLASS(Window);

class FR_CLASS(Config) {
 public:
  int equivalent(const FR_CLASS(Config) & that) const { return first_field == that.first_field; }
  void copy_from(const FR_CLASS(Config) & that) { first_field = that.first_field; }
  // The field order never blends: prev's.
  void interpolate(FR_CLASS(Config) & prev, FR_CLASS(Config) & next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // 1 "Odd field first", 0 "Even field first"; any non-zero value is odd.
  int first_field = 0;
};

class FR_CLASS(Main) : public PluginVClient {
 public:
  explicit FR_CLASS(Main)(PluginServer* server);
  ~FR_CLASS(Main)() override;
  int is_realtime() override { return 1; }
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  // Fills line out_field + 2k (k = 0 .. 269) of output with the mean of
  // input lines a + 4k, + 2, + 4, + 6 (a = in_field + 2 out_field); every
  // line index at or past the shorter height is its last line.  Only the
  // narrower width is written; models other than the ten RGB and YUV ones
  // are left alone.
  // With also (a frame of output's size and model) its lines get the same
  // values, both written past the cache where their rows lie on 64-byte
  // lines: the frame call's direct form, which writes the output and the
  // private frame at once.
  static void reduce_field(VFrame* output, VFrame* input, int in_field, int out_field, VFrame* also = nullptr);

  // 0 keeps the reduction to its per-sample form, 2 to at most its 256-bit
  // form (the tests compare them).
  static inline int vector_paths = 1;

  FR_CLASS(Config) config;
  // Made and cleared on the first frame; remade (and cleared) when the
  // input's colour model changes.  Lines the reduction does not write keep
  // the cleared content.
  VFrame* frame = nullptr;
};

class FR_CLASS(Option) : public KT_Radial {
 public:
  FR_CLASS(Option)(FR_CLASS(Main) * plugin, FR_CLASS(Window) * gui, int output, int x, int y,
                   const char* text);
  int handle_event() override;
  FR_CLASS(Main) * plugin;
  FR_CLASS(Window) * gui;
  int output;
};

class FR_CLASS(Window) : public PluginClientWindow {
 public:
  explicit FR_CLASS(Window)(FR_CLASS(Main) * plugin);
  int create_objects() override;
  // Selects the odd button exactly when value is 1, the even one exactly
  // when it is 0; with send, stores value and reports the change.
  int set_first_field(int value, int send);
  FR_CLASS(Main) * plugin;
  FR_CLASS(Option) * top = nullptr;
  FR_CLASS(Option) * bottom = nullptr;
};

#undef FR_CLASS
