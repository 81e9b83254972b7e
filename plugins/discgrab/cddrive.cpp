/*
 * Gives the ripper one request call that works the same on a CD drive and on a regular file laid
 * out as a disc. open decides which it has and, for a file, reads the header into tables. request
 * then goes to ioctl or to disc_request, which answers from those tables and reads frames from the
 * open file.
 */
#include "cddrive.h"

#include <linux/cdrom.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

CDDrive::~CDDrive() { close(); }

int CDDrive::open(const char* path) {
  // fd is -1 from here until the open has succeeded, so a failed open leaves the object closed,
  // even if it was open before.
  close();
  if (!path) return -1;
  // O_NONBLOCK lets a drive be opened with no disc in it.
  const int f = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return -1;
  struct stat st;
  if (fstat(f, &st) != 0) {
    ::close(f);
    return -1;
  }
  stand_in = S_ISREG(st.st_mode);
  if (!stand_in) {
    fd = f;
    return 0;
  }
  // Reads the header of the stand-in disc.
  FILE* file = fdopen(dup(f), "rb");
  if (!file) {
    ::close(f);
    return -1;
  }
  char line[256];
  bool ok = fgets(line, sizeof line, file) && !strncmp(line, "NRVDISC 1", 9);
  first_track = last_track = 0;
  track_lba.clear();
  failures.clear();
  leadout = 0;
  bool data = false;
  while (ok && fgets(line, sizeof line, file)) {
    long long a = 0, b = 0;
    if (!strcmp(line, "DATA\n")) {
      data = true;
      break;
    }
    if (sscanf(line, "TRACKS %lld %lld", &a, &b) == 2 && a >= 0 && b >= 0 && a <= 255 && b <= 255) {
      first_track = (int)a, last_track = (int)b;
    } else if (sscanf(line, "TRACK %lld %lld", &a, &b) == 2 && a >= 1 && a <= 255 && b >= 0) {
      track_lba[(int)a] = b;
    } else if (sscanf(line, "LEADOUT %lld", &a) == 1 && a >= 0) {
      leadout = a;
    } else if (sscanf(line, "FAIL %lld %lld", &a, &b) == 2 && a >= 0 && b >= 0) {
      failures[a] = (int)b;
    } else {
      ok = false;
    }
  }
  if (ok && data) data_start = ftell(file);
  // Closes the duplicated descriptor along with the stream; f stays open for the reads in
  // disc_request.
  fclose(file);
  if (!ok || !data || data_start < 0) {
    ::close(f);
    return -1;
  }
  // Rounds down: 5000 bytes after the header count as 2 frames.
  data_frames = (st.st_size - data_start) / frame_bytes;
  fd = f;
  return 0;
}

void CDDrive::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  stand_in = false;
}

int CDDrive::request(unsigned long code, void* record) {
  if (fd < 0) return -1;
  if (stand_in) return disc_request(code, record);
  return ioctl(fd, code, record) < 0 ? -1 : 0;
}

int CDDrive::disc_request(unsigned long code, void* record) {
  switch (code) {
    case CDROMSTART:
    case CDROMSTOP:
      return 0;
    case CDROMREADTOCHDR: {
      auto* h = static_cast<cdrom_tochdr*>(record);
      h->cdth_trk0 = (uint8_t)first_track;
      h->cdth_trk1 = (uint8_t)last_track;
      return 0;
    }
    case CDROMREADTOCENTRY: {
      auto* e = static_cast<cdrom_tocentry*>(record);
      if (e->cdte_format != CDROM_LBA) return -1;
      int64_t lba;
      if (e->cdte_track == CDROM_LEADOUT) {
        lba = leadout;
      } else {
        auto it = track_lba.find(e->cdte_track);
        if (it == track_lba.end()) return -1;
        lba = it->second;
      }
      e->cdte_addr.lba = (int)lba;
      e->cdte_adr = 1;
      e->cdte_ctrl = 0;
      e->cdte_datamode = 0;
      return 0;
    }
    case CDROMREADAUDIO: {
      auto* r = static_cast<cdrom_read_audio*>(record);
      if (r->addr_format != CDROM_LBA || r->nframes < 1 || !r->buf) return -1;
      const int64_t lba = r->addr.lba;
      // An entry matches just the LBA a read starts at. With a count of 2, two reads there fail
      // and the third goes through.
      auto it = failures.find(lba);
      if (it != failures.end() && it->second > 0) {
        it->second--;
        return -1;
      }
      // A read that reaches before LBA 0 or past the last whole frame fails as a whole. The
      // ripper's pre-roll can ask for negative LBAs when the range starts early on the disc.
      if (lba < 0 || lba + r->nframes > data_frames) return -1;
      const size_t n = (size_t)r->nframes * frame_bytes;
      const ssize_t got = pread(fd, r->buf, n, (off_t)(data_start + lba * frame_bytes));
      return got == (ssize_t)n ? 0 : -1;
    }
  }
  return -1;
}
