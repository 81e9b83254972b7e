// The one way to the drive: open, the five CD-ROM requests the ripper
// issues, close.  A device path that names a regular file is a stand-in
// disc of our own format instead of a drive, answering the same requests:
//
//   NRVDISC 1
//   TRACKS <first> <last>
//   TRACK <n> <lba>            one line per track
//   LEADOUT <lba>
//   FAIL <lba> <times>         optional: reads at lba fail this often
//   DATA
//   <raw frames, 2352 bytes each, the first at LBA 0>
//
// Header lines end with a newline; the frames start after "DATA\n".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CDDrive {
 public:
  CDDrive() = default;
  ~CDDrive();
  CDDrive(const CDDrive&) = delete;
  CDDrive& operator=(const CDDrive&) = delete;

  // Returns 0, or -1 when the device cannot be opened (or a stand-in disc
  // is malformed).
  int open(const char* path);
  int is_open() const { return fd >= 0; }
  // One of CDROMREADTOCHDR, CDROMREADTOCENTRY, CDROMSTOP, CDROMSTART and
  // CDROMREADAUDIO with its record; returns 0, or -1 on failure.
  int request(unsigned long code, void* record);
  void close();

  static constexpr int frame_bytes = 2352;

 private:
  int disc_request(unsigned long code, void* record);
  int fd = -1;
  bool stand_in = false;
  // The stand-in disc.
  int first_track = 0, last_track = 0;
  std::map<int, int64_t> track_lba;
  int64_t leadout = 0;
  std::map<int64_t, int> failures;  // reads still to fail, by LBA
  int64_t data_start = 0;
  int64_t data_frames = 0;
};
