// The keyframe step a plug-in runs at the start of every frame and window
// refresh: the keyframe at or before the source position is read into the
// client's configuration and, when a later keyframe exists, the two are
// interpolated by position.
//
// Config needs a default constructor and copy_from(Config&),
// equivalent(Config&) and interpolate(prev, next, prev_position,
// next_position, current_position).  `config` must be the object that the
// client's read_data writes.  interpolate gets the two keyframes' own
// positions (equal when both lie at one position) and weighs them with
// keyframe_weights.
#pragma once

#include "pluginclient.h"

// How much of the previous and of the next keyframe a position takes: the
// previous keyframe (next - current) / (next - previous), the next one
// (current - previous) / (next - previous).  Two keyframes at one position
// are a span of one unit that starts at the current position, so the
// previous one takes the whole weight.  The differences are taken in 128
// bits: positions anywhere in the range of int64 give finite weights, and
// ordinary ones exactly what the 64-bit differences give.
struct KeyframeWeights {
  double prev;
  double next;
};

inline KeyframeWeights keyframe_weights(int64 prev_position, int64 next_position,
                                        int64 current_position) {
  if (prev_position == next_position) return KeyframeWeights{1.0, 0.0};
  const double span = (double)((__int128)next_position - prev_position);
  return KeyframeWeights{(double)((__int128)next_position - current_position) / span,
                         (double)((__int128)current_position - prev_position) / span};
}

// A keyframe setting as the arithmetic of a frame may take it.  Reading a
// keyframe bounds nothing, so a setting can be any float, "nan" and "inf"
// among them; a plug-in holds it where it is used, never where it is stored.
// A value that is no number gives `if_nan`; any other is held to lo..hi.
inline float keyframe_setting(float value, float lo, float hi, float if_nan = 0.0f) {
  if (value != value) return if_nan;
  return value < lo ? lo : (value > hi ? hi : value);
}

// Returns 1 when the configuration changed, else 0.
template <class Config>
int load_interpolated_configuration(PluginClient* client, Config& config) {
  const int64 position = client->get_source_position();
  Config old_config, prev_config, next_config;
  old_config.copy_from(config);

  KeyFrame* prev_keyframe = client->get_prev_keyframe(position, 1);
  int64 prev_position = position;
  if (prev_keyframe) {
    prev_position = client->edl_to_local(prev_keyframe->position);
    client->read_data(prev_keyframe);
  }
  prev_config.copy_from(config);

  KeyFrame* next_keyframe = client->get_next_keyframe(position, 1);
  if (next_keyframe) {
    const int64 next_position = client->edl_to_local(next_keyframe->position);
    client->read_data(next_keyframe);
    next_config.copy_from(config);
    const int64 current_position = client->get_source_position();
    config.interpolate(prev_config, next_config, prev_position, next_position, current_position);
  }
  return !config.equivalent(old_config);
}

// The step of plug-ins that take the earlier keyframe as it is.
template <class Config>
int load_previous_configuration(PluginClient* client, Config& config) {
  Config old_config;
  old_config.copy_from(config);
  KeyFrame* keyframe = client->get_prev_keyframe(client->get_source_position(), 1);
  if (keyframe) client->read_data(keyframe);
  return !config.equivalent(old_config);
}
