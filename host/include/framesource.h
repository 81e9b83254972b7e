// The track a plug-in reads: a source of pictures (a still picture, a
// picture sequence, a video file, frames held in memory) behind a bounded
// cache of decoded frames shared by every read of the track, with sequential
// reads decoded ahead on a thread of the track's own.
#pragma once

#include "nrv_api.h"
#include "vframe.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// What read_frame returns besides 0 (the frame at the position) and 1 (no
// frame: the track has none there or could not read it).
enum {
  // The position lies before the first or past the last frame of the clip:
  // the nearest frame was given, as the editor holds a clip's edges.
  FRAME_HELD = 2,
};

// What a source knows of its clip.
struct NRV_API ClipInfo {
  int w = 0, h = 0;
  int color_model = BC_RGB888;  // the model the source decodes into
  double frame_rate = 0;        // 0: no rate of its own (pictures)
  int64 frames = -1;            // -1: any length (a still picture)
  std::string pixel_format;     // the file's own pixel format, for display
};

// A source of pictures.  Frames are numbered from 0 at the clip's start at
// the clip's own rate.  A source is used by one thread at a time (its track
// sees to that).
class NRV_API FrameSource {
 public:
  virtual ~FrameSource();
  virtual const ClipInfo& info() const = 0;
  // Decodes frame index (0 .. frames - 1) into out, which has the info's
  // size and model.  Returns 0, or 1 with a message in error.
  virtual int decode(int64 index, VFrame* out, std::string& error) = 0;
  // Whether decoding in order is cheaper than jumping, so that decoding
  // ahead of sequential reads pays.
  virtual bool decodes_ahead() const { return true; }
};

// One picture that stands for every position of a track of any length.
class NRV_API StillSource : public FrameSource {
 public:
  explicit StillSource(const VFrame* frame);
  const ClipInfo& info() const override { return clip; }
  int decode(int64 index, VFrame* out, std::string& error) override;
  bool decodes_ahead() const override { return false; }

 private:
  ClipInfo clip;
  VFrame picture;
};

// Frames held in memory, one per clip frame (for tests and generated clips).
class NRV_API MemorySource : public FrameSource {
 public:
  // Every frame must have the size and model of the first.
  MemorySource(std::vector<std::unique_ptr<VFrame>> frames, double frame_rate);
  const ClipInfo& info() const override { return clip; }
  int decode(int64 index, VFrame* out, std::string& error) override;
  bool decodes_ahead() const override { return false; }
  // Frames decoded so far (a test sees what the cache spared).
  int64 decodes = 0;

 private:
  ClipInfo clip;
  std::vector<std::unique_ptr<VFrame>> frames;
};

// Counts of a track's reads.
struct NRV_API ClipTrackStats {
  int64 reads = 0;        // frames asked for
  int64 hits = 0;         // found in the cache
  int64 decoded = 0;      // decoded by the reader
  int64 decoded_ahead = 0;  // decoded by the read-ahead thread
  int64 evicted = 0;      // dropped from the cache to stay in the budget
};

// The track: positions at a reader's rate mapped onto the clip's frames, a
// cache of decoded frames (least recently used out once the budget is
// reached; the frame in use always stays) and the read-ahead.
class NRV_API ClipTrack {
 public:
  static constexpr int64 default_cache_bytes = 256ll << 20;

  explicit ClipTrack(std::unique_ptr<FrameSource> source, int64 cache_bytes = default_cache_bytes);
  ~ClipTrack();
  ClipTrack(const ClipTrack&) = delete;
  ClipTrack& operator=(const ClipTrack&) = delete;

  const ClipInfo& info() const { return source->info(); }
  // Frames of the clip, -1 for any length.
  int64 length() const { return source->info().frames; }

  // The clip frame that position stands for when counted at rate, with a
  // project running at project_rate (a source without a rate of its own has
  // its frames at the project rate).  Not held to the clip's edges.
  int64 frame_at(int64 position, double rate, double project_rate) const;

  // Reads the picture at position into dst, converted to dst's model and
  // size with the host's conversion.  Returns 0; FRAME_HELD when the
  // position lies outside the clip and the nearest frame was given; 1 when
  // the frame could not be read (dst is left as it was; see error()).
  int read(VFrame* dst, int64 position, double rate, double project_rate);
  // The decoded frame itself (index held to the clip), or null with a
  // message in error.  The frame stays valid while the pointer is held.
  std::shared_ptr<const VFrame> get(int64 index, std::string& error);

  // The first read that failed: its message (naming the frame) and the
  // frame; empty and -1 while every read succeeded.
  const std::string& error() const { return first_error; }
  int64 error_frame() const { return first_error_frame; }
  void clear_error();

  // Frames decoded ahead of sequential reads (0: none, no thread).
  void set_read_ahead(int frames);
  int64 cache_budget() const { return budget; }
  int64 cache_bytes();
  ClipTrackStats stats();
  // A name for messages ("clip.mkv"); empty for unnamed sources.
  std::string name;

 private:
  struct Entry {
    std::shared_ptr<VFrame> frame;
    std::list<int64>::iterator age;
  };
  std::shared_ptr<VFrame> lookup(int64 index);  // with cache_lock held
  void insert(int64 index, std::shared_ptr<VFrame> frame);  // with cache_lock held
  std::shared_ptr<VFrame> new_frame();  // with cache_lock held
  std::shared_ptr<VFrame> decode(int64 index, std::string& error, bool ahead);  // source_lock held
  void ask_ahead(int64 index);
  void run_ahead();
  void stop_ahead();

  std::unique_ptr<FrameSource> source;
  int64 budget;
  int64 frame_bytes;
  // Cache: the frames by clip index and their order of use, newest first.
  std::mutex cache_lock;
  std::unordered_map<int64, Entry> cache;
  std::list<int64> ages;
  int64 bytes = 0;
  std::vector<std::shared_ptr<VFrame>> spare;  // evicted frames to decode into again
  ClipTrackStats counts;
  // The source is decoded by one thread at a time.
  std::mutex source_lock;
  // Read-ahead: the thread decodes up to ahead_end (exclusive) while reads
  // go on in order.
  int ahead_frames = 4;
  int64 last_index = -2;
  int64 ahead_next = 0, ahead_end = 0;
  int64 ahead_failed = -1;
  bool ahead_stop = false;
  std::condition_variable ahead_wake;
  std::thread ahead_thread;
  // The first failure.
  std::string first_error;
  int64 first_error_frame = -1;
};
