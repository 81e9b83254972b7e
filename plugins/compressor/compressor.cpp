/*
 * Runs a single-band compressor over all channels and exchanges settings and gain readings with
 * its window. For each block, process_buffer reloads the settings, lines the input window up with
 * the block, reads what is missing plus the preview, and lets the engine write the output. The
 * gain readings are queued as frames stamped in seconds, and update_gui later takes them out by
 * tracking position. Blocks are expected to follow one another; a jump or a change of channel
 * count discards both the window and the engine's running state.
 */
#include "compressor.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "samples.h"

#include <algorithm>
#include <cstring>

// -- configuration -------------------------------------------------------------------

CompressorConfig::CompressorConfig() : CompressorConfigBase(1) {}

void CompressorConfig::copy_from(CompressorConfig& that) { CompressorConfigBase::copy_from(that); }

int CompressorConfig::equivalent(CompressorConfig& that) {
  return CompressorConfigBase::equivalent(that);
}

// Only prev is used, so a setting changes at its keyframe and does not glide towards the next one.
void CompressorConfig::interpolate(CompressorConfig& prev, CompressorConfig&, int64, int64, int64) {
  copy_from(prev);
}

// -- client --------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new CompressorEffect(server);
}

CompressorEffect::CompressorEffect(PluginServer* server) : PluginAClient(server) {}

// The engine was given the address of config, so it goes here in the body, while config still
// exists.
CompressorEffect::~CompressorEffect() {
  delete_buffers();
  delete engine;
}

// Works without buffers too, and leaves every count at zero with the pointer null. input_start is
// left alone, so a caller that needs a new start also calls empty_window.
void CompressorEffect::delete_buffers() {
  if (input_buffer) {
    for (int c = 0; c < input_channels; c++) delete input_buffer[c];
    delete[] input_buffer;
  }
  input_buffer = nullptr;
  input_channels = 0;
  input_size = 0;
  input_allocated = 0;
}

int CompressorEffect::is_realtime() { return 1; }
int CompressorEffect::is_multichannel() { return 1; }
const char* CompressorEffect::plugin_title() { return "Compressor"; }
PluginClientWindow* CompressorEffect::new_window() { return new CompressorWindow(this); }

int CompressorEffect::load_configuration() { return load_interpolated_configuration(this, config); }

// Writes straight into the keyframe's own buffer. Attack and release go into the main tag, while
// band 0 saves the rest of its state itself.
void CompressorEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("COMPRESSOR");
  output.tag.set_property("TRIGGER", config.trigger);
  output.tag.set_property("SMOOTHING_ONLY", config.smoothing_only);
  output.tag.set_property("INPUT", config.input);
  output.tag.set_property("ATTACK_LEN", config.bands[0].attack_len);
  output.tag.set_property("RELEASE_LEN", config.bands[0].release_len);
  output.append_tag();
  output.append_newline();
  config.bands[0].save_data(&output, 0, 0);
  output.tag.set_title("/COMPRESSOR");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// Each property is read with the present config value as its fallback, so a keyframe lacking one
// leaves that setting unchanged. The limits are applied once, after all tags are in.
void CompressorEffect::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (input.tag.title_is("COMPRESSOR")) {
      config.trigger = input.tag.get_property("TRIGGER", config.trigger);
      config.smoothing_only = input.tag.get_property("SMOOTHING_ONLY", config.smoothing_only);
      config.input = input.tag.get_property("INPUT", config.input);
      config.bands[0].attack_len = input.tag.get_property("ATTACK_LEN", config.bands[0].attack_len);
      config.bands[0].release_len = input.tag.get_property("RELEASE_LEN", config.bands[0].release_len);
    } else if (input.tag.title_is("COMPRESSORBAND")) {
      config.bands[0].read_data(&input, 0);
    }
  }
  config.boundaries();
}

void CompressorEffect::update_gui() {
  if (!thread || !thread->window) return;
  auto* window = static_cast<CompressorWindow*>(thread->window);
  window->lock_window("CompressorEffect::update_gui");
  // During a drag the test stops before load_configuration, which would overwrite the curve being
  // edited with the stored keyframe.
  if (!window->canvas->is_dragging() && load_configuration()) window->update();
  auto* frame = static_cast<CompressorGainFrame*>(
      get_gui_frame(get_tracking_position(), get_tracking_direction() ? -1 : 1));
  // The frame was allocated in process_buffer and belongs to this method once fetched.
  if (frame) {
    window->update_meter(frame);
    delete frame;
  }
  window->unlock_window();
}

void CompressorEffect::render_stop() {
  if (!thread || !thread->window) return;
  auto* window = static_cast<CompressorWindow*>(thread->window);
  window->lock_window("CompressorEffect::render_stop");
  window->in->reset(-1);
  // A gain of 1.0 is 0 dB, so the meter rests at its middle.
  window->gain_change->update(1.0, 0, -1);
  window->unlock_window();
}

// Keeps the allocated buffers for the next fill; only the count and the start change.
void CompressorEffect::empty_window(int64 start) {
  input_size = 0;
  input_start = start;
}

int CompressorEffect::process_buffer(int64 size, Samples** buffer, int64 start_position,
                                     int sample_rate) {
  const int channels = get_total_buffers();
  // Returning here leaves last_position untouched, so an empty call does not look like a seek to
  // the next block.
  if (size <= 0 || channels <= 0 || !buffer) return 0;
  // Multiplying by sign turns a count of samples in playing order into a timeline distance, which
  // lets one set of formulas serve both directions.
  const int sign = get_direction() == 1 ? -1 : 1;
  load_configuration();

  // A block that does not continue the last one: a seek or a loop.
  if (start_position != last_position) {
    last_position = start_position;
    if (engine) engine->reset();
    empty_window(start_position);
  }
  // The channels changed: the window holds nothing usable.
  if (channels != input_channels) {
    delete_buffers();
    if (engine) engine->reset();
    empty_window(start_position);
  }

  if (!engine) {
    engine = new CompressorEngine(&config, 0);
    // At 48000 Hz this is 48000 / 24 + 1 = 2001 samples. The added 1 keeps it above zero at very
    // low rates.
    engine->gui_frame_samples = sample_rate / 24 + 1;
  }
  int attack, release, preview;
  engine->calculate_ranges(&attack, &release, &preview, sample_rate);
  // With a block of 1000 and a preview of 200 the window needs 1200 samples. The next block shifts
  // out 1000, keeps 200 and reads only 1000 new ones.
  const int64 need = size + preview;

  // Align the window with the block: it starts at the block's first sample.
  const int64 end = input_start + sign * input_size;
  const int inside = sign > 0 ? start_position >= input_start && start_position < end
                              : start_position <= input_start && start_position > end;
  if (!inside) {
    empty_window(start_position);
  } else if (start_position != input_start) {
    // Positive in both directions, since the start lies inside the window and ahead of input_start
    // in playing order.
    const int64 shift = sign * (start_position - input_start);
    for (int c = 0; c < input_channels; c++) {
      double* data = input_buffer[c]->get_data();
      // Source and target may overlap, which memmove allows and memcpy does not.
      memmove(data, data + shift, (input_size - shift) * sizeof(double));
    }
    input_size -= shift;
    input_start = start_position;
  }

  if (need > input_allocated || !input_buffer) {
    auto** fresh = new Samples*[channels];
    for (int c = 0; c < channels; c++) {
      fresh[c] = new Samples(need);
      if (input_buffer && input_size > 0)
        memcpy(fresh[c]->get_data(), input_buffer[c]->get_data(), input_size * sizeof(double));
    }
    // delete_buffers zeroes input_size, so the count of copied samples has to be carried across
    // it.
    const int64 keep = input_size;
    delete_buffers();
    input_buffer = fresh;
    input_channels = channels;
    input_allocated = need;
    input_size = keep;
  }

  if (input_size < need) {
    const int64 n = need - input_size;
    for (int c = 0; c < channels; c++) {
      // The offset makes the read land behind the samples already held, and goes back to 0 so that
      // the window is seen from its start again.
      input_buffer[c]->set_offset(input_size);
      read_samples(input_buffer[c], c, sample_rate, input_start + sign * input_size, n);
      input_buffer[c]->set_offset(0);
    }
    input_size = need;
  }

  engine->process(buffer, input_buffer, (int)size, sample_rate, channels, start_position);

  for (size_t k = 0; k < engine->gain_values.size(); k++) {
    auto* frame = new CompressorGainFrame;
    // Offsets are seconds from the block's start. With the start at 1.0 s, an offset of 0.05 gives
    // 1.05 forwards and 0.95 in reverse.
    frame->position = (double)start_position / sample_rate + sign * engine->gain_offsets[k];
    frame->gain = engine->gain_values[k];
    frame->level = engine->level_values[k];
    add_gui_frame(frame);
  }
  // Now the position where the next block must start to count as continuous.
  last_position += sign * size;
  return 0;
}
