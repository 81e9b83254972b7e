// The host's audio: the track reader, the meter-frame queue, the audio forms
// of the client and the render thread's audio calls.
#include "audio.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "progress.h"
#include "samples.h"

#include <algorithm>
#include <cstring>
#include <memory>

// -- PluginClientFrame -------------------------------------------------------------

PluginClientFrame::PluginClientFrame() {}
PluginClientFrame::~PluginClientFrame() {}

// -- GuiFrameQueue -------------------------------------------------------------------

GuiFrameQueue::GuiFrameQueue() : lock("GuiFrameQueue::lock") {}

GuiFrameQueue::~GuiFrameQueue() { clear(); }

// Takes ownership of the frame. The oldest frames are deleted once the queue holds more than
// limit, so the caller must not touch a frame after adding it: a later add may already have freed
// it.
void GuiFrameQueue::add(PluginClientFrame* frame) {
  if (!frame) return;
  lock.lock("GuiFrameQueue::add");
  frames.push_back(frame);
  while ((int)frames.size() > limit) {
    delete frames.front();
    frames.pop_front();
  }
  lock.unlock();
}

// The count is a snapshot; another thread can add or take frames as soon as the lock is released.
int GuiFrameQueue::size() {
  lock.lock("GuiFrameQueue::size");
  int n = (int)frames.size();
  lock.unlock();
  return n;
}

// Whether a frame at `at` is reached at position going in direction.
static int reached(double at, double position, int direction) {
  // A frame with a negative position counts as reached at once, whatever the direction.
  if (at < 0) return 1;
  // Playing backwards, positions fall, so a frame at 300 is reached once the position is 300 or
  // lower.
  return direction < 0 ? at >= position : at <= position;
}

int GuiFrameQueue::due(double position, int direction) {
  lock.lock("GuiFrameQueue::due");
  // A negative position or a direction of 0 turns the position test off, and then whatever is
  // queued is due.
  int result = !frames.empty() && (position < 0 || direction == 0 ||
                                   reached(frames.front()->position, position, direction));
  lock.unlock();
  return result;
}

// Returns the latest frame already reached and deletes the ones it supersedes. With frames at 100,
// 200 and 300, position 250 and direction 1, frame 100 is deleted, 200 is returned and 300 stays
// queued. The caller owns the result, which is null when the queue is empty.
PluginClientFrame* GuiFrameQueue::take(double position, int direction) {
  lock.lock("GuiFrameQueue::take");
  PluginClientFrame* frame = nullptr;
  if (!frames.empty()) {
    if (position >= 0 && direction != 0) {
      // Looks at the second frame, not the first, so at least one frame is always left to hand
      // out. The front frame itself is not tested: at position 50 the frame at 100 would still be
      // returned, so a caller that cares about timing asks due() first.
      while (frames.size() > 1 && reached(frames[1]->position, position, direction)) {
        delete frames.front();
        frames.pop_front();
      }
    }
    frame = frames.front();
    frames.pop_front();
  }
  lock.unlock();
  return frame;
}

void GuiFrameQueue::clear() {
  lock.lock("GuiFrameQueue::clear");
  for (auto* f : frames) delete f;
  frames.clear();
  lock.unlock();
}

void GuiFrameQueue::keep_newest(int newest) {
  lock.lock("GuiFrameQueue::keep_newest");
  // A negative count is treated as 0 and empties the queue.
  while (!frames.empty() && (int)frames.size() > std::max(newest, 0)) {
    delete frames.front();
    frames.pop_front();
  }
  lock.unlock();
}

// -- AudioTrack -------------------------------------------------------------------------

void AudioTrack::set_channel(int channel, const double* data, int64 length) {
  if (channel < 0) return;
  // Channels skipped by the resize exist but are empty. They read as silence with result 0, while
  // a channel beyond the vector gives silence with result 1.
  if ((int)channels.size() <= channel) channels.resize(channel + 1);
  channels[channel].assign(data, data + (length > 0 ? length : 0));
}

void AudioTrack::clear() { channels.clear(); }

int AudioTrack::read(double* dst, int channel, int64 start, int64 len, int dir) {
  if (len <= 0 || !dst) return 0;
  // Logged ahead of every later branch, so reads served by source or aimed at a missing channel
  // are recorded too.
  if (log_reads) reads.push_back({channel, start, len, dir});
  // A source replaces the stored channels completely: neither the channel check nor the silence
  // padding below applies to it.
  if (source) return source(dst, channel, start, len, dir);
  if (channel < 0 || channel >= (int)channels.size()) {
    memset(dst, 0, len * sizeof(double));
    return 1;
  }
  const std::vector<double>& c = channels[channel];
  const int64 n = (int64)c.size();
  if (!dir) {
    // Samples start .. start + len - 1; silence outside the track.  Worked
    // out so that no position of the int64 range overflows.
    if (start >= n || (start < 0 && len + start <= 0)) {
      memset(dst, 0, len * sizeof(double));
      return 0;
    }
    // The block is built as leading silence, stored samples, trailing silence. For a 4-sample
    // track read from start -3 with len 10, lead is 3, avail is min(7, 4) = 4, and the last 3
    // samples are zeroed.
    const int64 lead = start < 0 ? -start : 0;
    const int64 avail = std::min(len - lead, n - (start + lead));
    memset(dst, 0, lead * sizeof(double));
    memcpy(dst + lead, c.data() + start + lead, avail * sizeof(double));
    if (lead + avail < len) memset(dst + lead + avail, 0, (len - lead - avail) * sizeof(double));
  } else {
    // In reverse, start is the exclusive upper edge: start 5 with len 3 yields samples 4, 3, 2. At
    // start 0 or below nothing lies before the edge, so the block is silent.
    if (start <= 0) {
      memset(dst, 0, len * sizeof(double));
      return 0;
    }
    for (int64 i = 0; i < len; i++) {
      const int64 p = start - 1 - i;
      dst[i] = p >= 0 && p < n ? c[p] : 0.0;
    }
  }
  return 0;
}

// -- MainProgressBar ----------------------------------------------------------------------

MainProgressBar::MainProgressBar(PluginServer* server, const char* title, int64 length)
    : server(server), title(title ? title : ""), length(length) {}

MainProgressBar::~MainProgressBar() {}

// Cancelling is sticky and shared through the server. Either the callback or a flag already set on
// the server cancels this bar, and the bar then sets the server's flag, which render_audio() turns
// into its return value. Without a server only the bar's own flag counts.
int MainProgressBar::update(int64 v) {
  value = v;
  updates++;
  if (server && server->on_progress && server->on_progress(this)) cancelled = 1;
  if (server && server->progress_cancelled) cancelled = 1;
  if (cancelled && server) server->progress_cancelled = 1;
  return cancelled;
}

void MainProgressBar::update_title(const char* t) { title = t ? t : ""; }
void MainProgressBar::update_length(int64 l) { length = l; }
int MainProgressBar::is_cancelled() { return cancelled; }
void MainProgressBar::stop_progress() { stopped = 1; }

// -- PluginClient: meter frames and rendered effects ------------------------------------------

void PluginClient::add_gui_frame(PluginClientFrame* frame) {
  if (!server) {
    // Ownership passes to this call even without a server, so the frame is freed here rather than
    // leaked.
    delete frame;
    return;
  }
  server->gui_frames.add(frame);
  server->audio.frames_this_call++;
}

int PluginClient::get_gui_frames() { return server ? server->audio.frames_this_call : 0; }
int PluginClient::pending_gui_frames() { return server ? server->gui_frames.size() : 0; }

int PluginClient::pending_gui_frame() {
  if (!server) return 0;
  // Tracking direction 1 means reverse and becomes -1 for the queue; anything else becomes 1. The
  // queue's "no direction" value 0 is therefore never passed from here.
  return server->gui_frames.due(get_tracking_position(),
                                get_tracking_direction() == 1 ? -1 : 1);
}

PluginClientFrame* PluginClient::get_gui_frame(double position, int direction) {
  return server ? server->gui_frames.take(position, direction) : nullptr;
}

double PluginClient::get_tracking_position() {
  return server ? server->audio.tracking_position : 0;
}
int PluginClient::get_tracking_direction() {
  return server ? server->audio.tracking_direction : 0;
}
int PluginClient::is_defaults() { return server ? server->reading_defaults : 0; }

int PluginClient::get_parameters() { return 0; }
int PluginClient::start_loop() { return 0; }
int PluginClient::stop_loop() { return 0; }
int PluginClient::load_defaults() { return 0; }
int PluginClient::save_defaults() { return 0; }

MainProgressBar* PluginClient::start_progress(const char* title, int64 length) {
  // The caller owns the bar; no other pointer to it is kept here.
  return new MainProgressBar(server, title, length);
}

// -- PluginAClient ------------------------------------------------------------------------------

int PluginAClient::process_buffer(int64 size, Samples** buffer, int64 start_position,
                                  int sample_rate) {
  const int n = get_total_buffers();
  // Fills the buffers from the track, then processes them in place. Read results are ignored, so a
  // channel the track lacks is processed as silence. The channel count comes from the server's
  // call state, which must be set before this runs.
  for (int i = 0; i < n; i++) read_samples(buffer[i], i, sample_rate, start_position, size);
  return process_realtime(size, buffer, buffer);
}

int PluginAClient::process_buffer(int64 size, Samples* buffer, int64 start_position,
                                  int sample_rate) {
  read_samples(buffer, 0, sample_rate, start_position, size);
  return process_realtime(size, buffer, buffer);
}

int PluginAClient::process_realtime(int64 size, Samples** input_ptr, Samples** output_ptr) {
  const int n = get_total_buffers();
  for (int i = 0; i < n; i++) process_realtime(size, input_ptr[i], output_ptr[i]);
  return 0;
}

int PluginAClient::process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) {
  // In-place calls pass the same buffer twice and need no copy, so the default effect leaves the
  // audio unchanged.
  if (input_ptr != output_ptr && size > 0)
    memcpy(output_ptr->get_data(), input_ptr->get_data(), size * sizeof(double));
  return 0;
}

int PluginAClient::process_loop(Samples**, int64& write_length) {
  // The default reports no output and finished, which ends the loop in render_audio() after one
  // pass with nothing written.
  write_length = 0;
  return 1;
}

int PluginAClient::process_loop(Samples*, int64& write_length) {
  write_length = 0;
  return 1;
}

// The rate argument is unused: start_position and len go to the track as they are, with no
// resampling.
int PluginAClient::read_samples(Samples* buffer, int channel, int, int64 start_position,
                                int64 len) {
  if (!buffer || len <= 0) return 0;
  // With offset 1000 and 4096 allocated, a request for 4096 samples is cut to 3096.
  if (buffer->get_offset() + len > buffer->get_allocated()) {
    // Never past the buffer: what does not fit is not read.
    len = buffer->get_allocated() - buffer->get_offset();
    if (len <= 0) return 1;
  }
  if (!server) {
    memset(buffer->get_data(), 0, len * sizeof(double));
    return 1;
  }
  return server->audio.read(buffer->get_data(), channel, start_position, len,
                            server->audio.direction);
}

int PluginAClient::read_samples(Samples* buffer, int channel, int64 start_position, int64 len) {
  return read_samples(buffer, channel, get_samplerate(), start_position, len);
}

int PluginAClient::get_direction() { return server ? server->audio.direction : 0; }

int PluginAClient::get_samplerate() {
  if (!server) return 48000;
  // The rate of the current call wins; the project rate serves until a call has set one.
  return server->audio.call_rate > 0 ? server->audio.call_rate : server->project.sample_rate;
}

int PluginAClient::get_project_samplerate() {
  if (sample_rate > 0) return sample_rate;
  return server ? server->project.sample_rate : 48000;
}
int PluginAClient::get_total_buffers() { return server ? server->audio.call_channels : 1; }

Samples* PluginAClient::get_output(int channel) {
  if (!server || !server->audio.call_buffers || channel < 0 || channel >= server->audio.call_channels)
    return nullptr;
  return server->audio.call_buffers[channel];
}
int64 PluginAClient::get_buffer_size() { return server ? server->audio.fragment_size : 4096; }

// -- PluginServer: the render thread's audio calls ----------------------------------------------

int PluginServer::process_audio(Samples** buffers, int channels, int64 size, int64 position,
                                int direction) {
  auto* a = dynamic_cast<PluginAClient*>(client);
  if (!a || !buffers || channels < 1) return 1;
  // The call state has to be complete before the client runs, because its getters and
  // read_samples() answer from these fields.
  source_position = position;
  audio.direction = direction ? 1 : 0;
  audio.call_rate = project.sample_rate;
  audio.call_channels = channels;
  audio.frames_this_call = 0;
  audio.call_buffers = buffers;
  a->sample_rate = project.sample_rate;
  int result;
  if (channels > 1 || client->is_multichannel())
    result = a->process_buffer(size, buffers, position, project.sample_rate);
  else
    result = a->process_buffer(size, buffers[0], position, project.sample_rate);
  // The buffers belong to the caller, so the pointer is dropped and get_output() returns null
  // between calls.
  audio.call_buffers = nullptr;
  return result;
}

int PluginServer::process_audio_transition(Samples* outgoing, Samples* incoming, int64 size,
                                           int64 position, int64 length) {
  auto* a = dynamic_cast<PluginAClient*>(client);
  if (!a || !outgoing || !incoming) return 1;
  // Position is counted from the start of the transition, hence a source start of 0 and a total
  // equal to its length.
  source_start = 0;
  source_position = position;
  total_len = length;
  audio.direction = 0;
  audio.call_rate = project.sample_rate;
  audio.call_channels = 1;
  audio.frames_this_call = 0;
  Samples* buffers[2] = {outgoing, incoming};
  audio.call_buffers = buffers;
  // Outgoing is the input and incoming is both second source and destination, so the result
  // replaces the incoming samples.
  const int result = a->process_realtime(size, outgoing, incoming);
  // The array is local to this function and must not stay reachable after the return.
  audio.call_buffers = nullptr;
  return result;
}

int PluginServer::render_audio(
    int channels, int64 start, int64 end,
    const std::function<int(Samples** buffers, int channels, int64 length)>& write) {
  auto* a = dynamic_cast<PluginAClient*>(client);
  if (!a || channels < 1) return -1;
  // A reversed range becomes empty: start 1000 and end 500 give a total_len of 0. The client's
  // loop is still run.
  if (end < start) end = start;
  source_start = start;
  total_len = end - start;
  source_position = start;
  audio.direction = 0;
  audio.call_rate = project.sample_rate;
  audio.call_channels = channels;
  audio.frames_this_call = 0;
  // Clears a cancel left by an earlier render, which would otherwise cancel this one at its first
  // progress update.
  progress_cancelled = 0;
  a->sample_rate = project.sample_rate;
  const int64 fragment = audio.fragment_size > 0 ? audio.fragment_size : 4096;
  std::vector<std::unique_ptr<Samples>> owned;
  std::vector<Samples*> buffers;
  for (int i = 0; i < channels; i++) {
    owned.push_back(std::make_unique<Samples>(fragment));
    buffers.push_back(owned.back().get());
  }
  const int multichannel = client->is_multichannel();
  int failed = 0;
  a->start_loop();
  for (;;) {
    int64 write_length = fragment;
    int done = multichannel ? a->process_loop(buffers.data(), write_length)
                            : a->process_loop(buffers[0], write_length);
    // The client sets write_length itself; the clamp keeps the writer within the allocated
    // fragment.
    if (write_length > fragment) write_length = fragment;
    // Writing comes before the done test, so a final block delivered together with done is not
    // lost. A nonzero result from the writer aborts the render.
    if (write_length > 0 && write &&
        write(buffers.data(), multichannel ? channels : 1, write_length)) {
      failed = 1;
      break;
    }
    if (done) break;
  }
  // Reached after a failed write as well, so every start_loop() is paired with a stop_loop().
  a->stop_loop();
  a->render_stop();
  if (failed) return -1;
  // Returns 0 when complete, 1 when cancelled and -1 for a failed write or unusable arguments; a
  // failed write outranks a cancel.
  return progress_cancelled ? 1 : 0;
}

// -- peeking at the queue -------------------------------------------------------------------

int GuiFrameQueue::peek_position(double* position) {
  lock.lock("GuiFrameQueue::peek_position");
  int result = !frames.empty();
  // Leaves *position untouched when the queue is empty; a null pointer just asks whether a frame
  // is waiting. The frame stays queued.
  if (result && position) *position = frames.front()->position;
  lock.unlock();
  return result;
}

int PluginClient::next_gui_frame_position(double* position) {
  return server ? server->gui_frames.peek_position(position) : 0;
}
