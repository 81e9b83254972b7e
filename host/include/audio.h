// Audio on the host's side: the track's samples that plug-ins read, the
// playback state, and the queue of meter frames from the render side to the
// window side.
#pragma once

#include "nrv_api.h"
#include "threads.h"
#include <deque>
#include <functional>
#include <vector>

class Samples;

// Data a render-side client hands to its window side (a meter reading, a
// spectrum).  Plug-ins derive their frames from it.
class NRV_API PluginClientFrame {
 public:
  PluginClientFrame();
  virtual ~PluginClientFrame();
  // Where on the timeline the data belongs, in seconds (negative: anywhere).
  double position = -1;
};

// Frames waiting for the window side.  The queue owns its frames; whoever
// takes one owns it from then on.  Safe between the render thread and the
// window side.  It holds at most `limit` frames: a window side that does not
// take them (or no window at all) loses the oldest ones, never memory.
class NRV_API GuiFrameQueue {
 public:
  static constexpr int limit = 16384;

  GuiFrameQueue();
  ~GuiFrameQueue();
  GuiFrameQueue(const GuiFrameQueue&) = delete;
  GuiFrameQueue& operator=(const GuiFrameQueue&) = delete;

  void add(PluginClientFrame* frame);
  int size();
  // Whether the oldest frame is due at position (seconds) in the direction
  // (1 forward, -1 reverse); frames with a negative position are always due.
  int due(double position, int direction);
  // With a negative position or direction 0: the oldest frame.  Otherwise
  // frames that a later frame has overtaken at position are dropped and the
  // oldest of the rest is taken.  Null when the queue is empty.
  PluginClientFrame* take(double position, int direction);
  void clear();
  // Deletes the oldest frames until at most `newest` are left: a host with no
  // window to take them lets them go as it renders, keeping the last few,
  // which a plug-in may still be filling.
  void keep_newest(int newest);
  // The position of the oldest frame, without taking it: 1 and *position
  // set when a frame waits, else 0.
  int peek_position(double* position);

 private:
  Mutex lock;
  std::deque<PluginClientFrame*> frames;
};

// One track of audio as the host reads it for a plug-in: channels of
// samples, silence outside them.  A custom source may replace the stored
// channels.
class NRV_API AudioTrack {
 public:
  // Replaces channel `channel` with `length` samples.
  void set_channel(int channel, const double* data, int64 length);
  void set_channel(int channel, const std::vector<double>& data) {
    set_channel(channel, data.data(), (int64)data.size());
  }
  void clear();
  int total_channels() const { return (int)channels.size(); }
  const std::vector<double>& get_channel(int channel) const { return channels[channel]; }

  // Fills dst with len samples of the channel.  Forward (direction 0) the
  // samples start..start + len - 1; in reverse (1) the samples that play
  // backwards from start: start - 1 down to start - len.  Returns 0, or 1
  // for a channel the track does not have (dst is silence then).
  int read(double* dst, int channel, int64 start, int64 len, int direction);
  // Replaces the stored channels: same arguments and result as read.
  std::function<int(double* dst, int channel, int64 start, int64 len, int direction)> source;

  // Reads made, for tests (only while log_reads is set).
  struct Read {
    int channel;
    int64 start, len;
    int direction;
  };
  int log_reads = 0;
  std::vector<Read> reads;

  // -- playback state ----------------------------------------------------------
  // Direction of the current call: 0 forward, 1 reverse.
  int direction = 0;
  // Sample rate of the current call (0: the project's).
  int call_rate = 0;
  // Channels handed to the current call.
  int call_channels = 1;
  // The buffers of the current call (call_channels of them), null between calls.
  Samples** call_buffers = nullptr;
  // Frames added during the current call of the render side.
  int frames_this_call = 0;
  // Where playback is (seconds) and which way it goes (0 forward, 1
  // reverse), as the window side sees it.
  double tracking_position = 0;
  int tracking_direction = 0;
  // Samples per call of a rendered effect.
  int64 fragment_size = 4096;

 private:
  std::vector<std::vector<double>> channels;
};
