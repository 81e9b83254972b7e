/*
 * Delivers clip frames by number and keeps recent ones in a cache with a byte budget.
 * ClipTrack::read turns a position into a frame number, get serves it from the cache or decodes
 * it, and reads in order make a background thread decode the next frames. source_lock admits one
 * decode at a time, while cache_lock guards the cache, the counters and the read-ahead state.
 * Where both are held, source_lock is taken first; the reverse order could deadlock.
 */
#include "framesource.h"

#include <algorithm>
#include <cmath>

FrameSource::~FrameSource() {}

// -- StillSource -------------------------------------------------------------

StillSource::StillSource(const VFrame* frame)
    : picture(frame->get_w(), frame->get_h(), frame->get_color_model()) {
  picture.copy_from(frame);
  clip.w = frame->get_w();
  clip.h = frame->get_h();
  clip.color_model = frame->get_color_model();
  clip.pixel_format = KT_CModels::name(clip.color_model);
}

int StillSource::decode(int64, VFrame* out, std::string&) { return out->copy_from(&picture); }

// -- MemorySource ------------------------------------------------------------

MemorySource::MemorySource(std::vector<std::unique_ptr<VFrame>> list, double frame_rate)
    : frames(std::move(list)) {
  clip.frame_rate = frame_rate;
  clip.frames = (int64)frames.size();
  if (!frames.empty()) {
    clip.w = frames[0]->get_w();
    clip.h = frames[0]->get_h();
    clip.color_model = frames[0]->get_color_model();
  }
  clip.pixel_format = KT_CModels::name(clip.color_model);
}

int MemorySource::decode(int64 index, VFrame* out, std::string& error) {
  if (index < 0 || index >= (int64)frames.size()) {
    error = "no frame " + std::to_string(index);
    return 1;
  }
  decodes++;
  return out->copy_from(frames[index].get());
}

// -- ClipTrack -------------------------------------------------------------------

ClipTrack::ClipTrack(std::unique_ptr<FrameSource> src, int64 cache_bytes)
    : source(std::move(src)), budget(std::max<int64>(cache_bytes, 0)) {
  const ClipInfo& c = source->info();
  // Rows are rounded up to 16 bytes: 1001 pixels of 3 bytes make 3003, counted as 3008. The
  // minimum of 1 keeps the division in ask_ahead from dividing by zero.
  frame_bytes = std::max<int64>(
      1, (int64)c.h * (((int64)c.w * KT_CModels::calculate_pixelsize(c.color_model) + 15) & ~15ll));
  if (!source->decodes_ahead()) ahead_frames = 0;
}

ClipTrack::~ClipTrack() { stop_ahead(); }

// The flag is set under the lock so that the thread cannot miss it between testing its condition
// and falling asleep. The lock is released before the join because the thread needs it to leave
// its wait.
void ClipTrack::stop_ahead() {
  {
    std::lock_guard<std::mutex> l(cache_lock);
    ahead_stop = true;
  }
  ahead_wake.notify_all();
  if (ahead_thread.joinable()) ahead_thread.join();
}

void ClipTrack::set_read_ahead(int frames) {
  std::lock_guard<std::mutex> l(cache_lock);
  ahead_frames = std::max(0, frames);
  // Drops the frames still asked for; one already being decoded is finished.
  ahead_end = ahead_next;
}

// With a clip at 24 and a rate of 30, position 10 gives frame 8, and position 11 gives 8.8, so
// frame 8 again. A missing rate is replaced by the project's.
int64 ClipTrack::frame_at(int64 position, double rate, double project_rate) const {
  double clip_rate = source->info().frame_rate;
  if (clip_rate <= 0) clip_rate = project_rate;
  if (rate <= 0) rate = project_rate;
  if (rate <= 0 || clip_rate <= 0 || rate == clip_rate) return position;
  // Seconds from the clip's start, then the clip frame showing at that time;
  // the small term keeps exact multiples from falling one frame short.
  return (int64)std::floor((double)position * clip_rate / rate + 1e-6);
}

int64 ClipTrack::cache_bytes() {
  std::lock_guard<std::mutex> l(cache_lock);
  return bytes;
}

ClipTrackStats ClipTrack::stats() {
  std::lock_guard<std::mutex> l(cache_lock);
  return counts;
}

void ClipTrack::clear_error() {
  std::lock_guard<std::mutex> l(cache_lock);
  first_error.clear();
  first_error_frame = -1;
}

// Needs cache_lock. The splice moves the entry to the front as the newest, and the iterator stored
// in the cache stays valid.
std::shared_ptr<VFrame> ClipTrack::lookup(int64 index) {
  auto it = cache.find(index);
  if (it == cache.end()) return nullptr;
  ages.splice(ages.begin(), ages, it->second.age);
  return it->second.frame;
}

// Needs cache_lock. A spare frame is reused only when the list holds its sole reference, since a
// reader may still be using an evicted picture.
std::shared_ptr<VFrame> ClipTrack::new_frame() {
  const ClipInfo& c = source->info();
  for (size_t i = 0; i < spare.size(); i++) {
    if (spare[i].use_count() == 1) {
      auto f = std::move(spare[i]);
      spare.erase(spare.begin() + (long)i);
      return f;
    }
  }
  return std::make_shared<VFrame>(c.w, c.h, c.color_model);
}

void ClipTrack::insert(int64 index, std::shared_ptr<VFrame> frame) {
  if (cache.count(index)) return;
  // Make room: the oldest frames go until the new one fits (the budget may
  // be smaller than one frame: then the cache holds just the newest).
  while (!ages.empty() && bytes + frame_bytes > budget) {
    const int64 old = ages.back();
    ages.pop_back();
    auto it = cache.find(old);
    if (spare.size() < 2) spare.push_back(std::move(it->second.frame));
    cache.erase(it);
    bytes -= frame_bytes;
    counts.evicted++;
  }
  ages.push_front(index);
  cache[index] = Entry{std::move(frame), ages.begin()};
  bytes += frame_bytes;
}

// The caller holds source_lock but not cache_lock, which is taken only around the bookkeeping, so
// cached frames can be read during a slow decode.
std::shared_ptr<VFrame> ClipTrack::decode(int64 index, std::string& error, bool ahead) {
  std::shared_ptr<VFrame> frame;
  {
    std::lock_guard<std::mutex> l(cache_lock);
    frame = new_frame();
  }
  if (source->decode(index, frame.get(), error)) return nullptr;
  frame->get_params()->clear();
  std::lock_guard<std::mutex> l(cache_lock);
  if (ahead)
    counts.decoded_ahead++;
  else
    counts.decoded++;
  insert(index, frame);
  return frame;
}

// An index outside the clip is moved to its first or last frame. A negative frame count sets no
// upper limit.
std::shared_ptr<const VFrame> ClipTrack::get(int64 index, std::string& error) {
  const int64 frames = source->info().frames;
  if (frames == 0) {
    error = "the clip has no frames";
    return nullptr;
  }
  if (index < 0) index = 0;
  if (frames > 0 && index >= frames) index = frames - 1;
  {
    std::lock_guard<std::mutex> l(cache_lock);
    counts.reads++;
    if (auto f = lookup(index)) {
      counts.hits++;
      ask_ahead(index);
      return f;
    }
  }
  std::lock_guard<std::mutex> s(source_lock);
  {
    // The read-ahead may have decoded it while this read waited.
    std::lock_guard<std::mutex> l(cache_lock);
    if (auto f = lookup(index)) {
      counts.hits++;
      ask_ahead(index);
      return f;
    }
  }
  std::string why;
  auto f = decode(index, why, false);
  std::lock_guard<std::mutex> l(cache_lock);
  if (!f) {
    error = "cannot read frame " + std::to_string(index) + (name.empty() ? "" : " of " + name) +
            ": " + why;
    // Only the first failure is kept, until clear_error resets it.
    if (first_error_frame < 0) {
      first_error = error;
      first_error_frame = index;
    }
    return nullptr;
  }
  ask_ahead(index);
  return f;
}

// With cache_lock held: after a read of index, reads in order ask the thread
// for the next frames; a jump stops what it was asked for.
void ClipTrack::ask_ahead(int64 index) {
  const bool in_order = index == last_index + 1;
  last_index = index;
  if (ahead_frames <= 0) return;
  if (!in_order) {
    ahead_next = ahead_end = index + 1;
    return;
  }
  // Frames decoded ahead live in the cache: never ask for more than leaves
  // room for the frame in use.
  const int64 room = budget / frame_bytes - 1;
  // With a budget of 10 frames room is 9. If 4 are wanted after frame 20, end becomes 25 and
  // frames 21 to 24 are asked for.
  const int64 n = std::min<int64>(ahead_frames, room);
  if (n <= 0) return;
  const int64 frames = source->info().frames;
  int64 end = index + 1 + n;
  if (frames >= 0) end = std::min(end, frames);
  // Stops short of a frame that failed ahead; once the reader has reached it, the limit no longer
  // applies.
  if (ahead_failed >= 0 && ahead_failed > index) end = std::min(end, ahead_failed);
  ahead_next = std::max(ahead_next, index + 1);
  if (end <= ahead_next) return;
  ahead_end = end;
  if (!ahead_thread.joinable()) ahead_thread = std::thread([this] { run_ahead(); });
  ahead_wake.notify_one();
}

void ClipTrack::run_ahead() {
  std::unique_lock<std::mutex> l(cache_lock);
  for (;;) {
    ahead_wake.wait(l, [this] { return ahead_stop || ahead_next < ahead_end; });
    if (ahead_stop) return;
    const int64 index = ahead_next++;
    if (cache.count(index)) continue;
    l.unlock();
    {
      std::lock_guard<std::mutex> s(source_lock);
      bool have;
      {
        std::lock_guard<std::mutex> c(cache_lock);
        // Checked again because a reader may have decoded this frame while the thread waited for
        // source_lock.
        have = cache.count(index) != 0;
      }
      std::string why;
      // A frame that fails here is read again by the reader, which reports
      // the failure; nothing past it is decoded ahead.
      if (!have && !decode(index, why, true)) {
        std::lock_guard<std::mutex> c(cache_lock);
        ahead_failed = index;
        ahead_end = ahead_next = index;
      }
    }
    l.lock();
  }
}

// Returns 1 on failure, and FRAME_HELD when the position lies outside the clip and an end frame
// was shown in its place.
int ClipTrack::read(VFrame* dst, int64 position, double rate, double project_rate) {
  const int64 wanted = frame_at(position, rate, project_rate);
  const int64 frames = source->info().frames;
  const bool held = frames >= 0 && (wanted < 0 || wanted >= frames);
  std::string error;
  auto frame = get(wanted, error);
  if (!frame) return 1;
  if (dst->transfer_from(frame.get())) return 1;
  return held ? FRAME_HELD : 0;
}
