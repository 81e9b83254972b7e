/*
 * Copies a range of an audio CD into at most two channels of samples. get_parameters repeats the
 * dialog until get_toc can turn the chosen tracks and times into LBAs or the user gives up. For a
 * render, start_loop works out the range again, opens the drive and allocates the fragment; each
 * process_loop call then reads one fragment at lba and converts it, and stop_loop releases
 * everything. lba, endlba and done carry the position from call to call.
 */
#include "discgrab.h"

#include "dialog.h"
#include "errorbox.h"
#include "hash.h"
#include "language.h"
#include "nrvconfig.h"
#include "progress.h"
#include "samples.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new CDRipMain(server); }

CDRipMain::CDRipMain(PluginServer* server) : PluginAClient(server) { strcpy(device, "/dev/cdrom"); }

// Also covers a render that was not stopped: the pointers may be null, and close_drive does
// nothing when the drive is closed.
CDRipMain::~CDRipMain() {
  delete progress;
  delete[] fragment;
  delete defaults;
  close_drive();
}

const char* CDRipMain::plugin_title() { return "CD Ripper"; }
int CDRipMain::is_realtime() { return 0; }
int CDRipMain::is_multichannel() { return 1; }

// -- settings --------------------------------------------------------------------------

int CDRipMain::load_defaults() {
  delete defaults;
  defaults = new KT_Hash(nrv_config_path("discgrab.rc").c_str());
  defaults->load();
  // The current value is passed as the fallback, so a key missing from the file leaves its setting
  // as it was.
  track1 = defaults->get("TRACK1", track1);
  min1 = defaults->get("MIN1", min1);
  sec1 = defaults->get("SEC1", sec1);
  track2 = defaults->get("TRACK2", track2);
  min2 = defaults->get("MIN2", min2);
  sec2 = defaults->get("SEC2", sec2);
  const char* text = defaults->get("DEVICE", device);
  // When the key is missing, get may hand back device itself; copying a buffer onto itself with
  // snprintf is undefined, so that case is skipped.
  if (text && text != device) snprintf(device, sizeof device, "%s", text);
  startlba = defaults->get("STARTLBA", (int)startlba);
  endlba = defaults->get("ENDLBA", (int)endlba);
  return 0;
}

int CDRipMain::save_defaults() {
  // Creates the table when load_defaults has not run yet.
  if (!defaults) defaults = new KT_Hash(nrv_config_path("discgrab.rc").c_str());
  defaults->update("TRACK1", track1);
  defaults->update("MIN1", min1);
  defaults->update("SEC1", sec1);
  defaults->update("TRACK2", track2);
  defaults->update("MIN2", min2);
  defaults->update("SEC2", sec2);
  defaults->update("DEVICE", device);
  defaults->update("STARTLBA", startlba);
  defaults->update("ENDLBA", endlba);
  defaults->save();
  return 0;
}

// -- the dialog ------------------------------------------------------------------------

int CDRipMain::get_parameters() {
  int result = 0;
  while (true) {
    KT_DisplayInfo info("", 1);
    CDRipWindow window(this, info.get_abs_cursor_x(), info.get_abs_cursor_y());
    window.create_objects();
    result = window.run_window();
    // A nonzero result leaves without looking at the disc. With 0, get_toc checks the choice, and
    // a bad range brings the dialog up again with the values just entered.
    if (result) break;
    if (!get_toc()) break;
  }
  return result;
}

void CDRipMain::show_error(const char* message) {
  KT_DisplayInfo info("", 1);
  ErrorBox box(_("Norvalesk: CD Ripper"), info.get_abs_cursor_x(), info.get_abs_cursor_y(), 400, 120);
  box.create_objects(_(message));
  box.run_window();
}

// -- the drive -------------------------------------------------------------------------

int CDRipMain::open_drive() {
  if (drive.open(device) != 0) {
    show_error("Can't open cdrom drive.");
    return 1;
  }
  drive.request(CDROMSTART, nullptr);
  return 0;
}

void CDRipMain::close_drive() {
  // Makes repeated calls harmless, which get_toc relies on when several of its checks fail in a
  // row.
  if (!drive.is_open()) return;
  drive.request(CDROMSTOP, nullptr);
  drive.close();
}

// Byte counts divided by the frame size: a second is 176400 / 2352 = 75 frames and a minute 4500,
// so 1 min 2 s gives 4650.
int64 CDRipMain::frames(int64 min, int64 sec) { return (sec * 176400 + min * 10584000) / 2352; }

int CDRipMain::get_toc() {
  int result = 0;
  // toc[i] describes track i + 1, and the entry after the last track holds the lead-out, hence one
  // more than max_tracks.
  cdrom_tocentry toc[max_tracks + 1];
  memset(toc, 0, sizeof toc);
  if (open_drive()) result = 1;
  cdrom_tochdr hdr;
  memset(&hdr, 0, sizeof hdr);
  int last_track = 0;
  if (drive.request(CDROMREADTOCHDR, &hdr) != 0) {
    close_drive();
    show_error("Can't get total from table of contents.");
    result = 1;
  } else if (hdr.cdth_trk1 > max_tracks) {
    // The table holds 99 tracks and the lead-out.
    close_drive();
    show_error("The table of contents holds more than 99 tracks.");
    result = 1;
  } else {
    last_track = hdr.cdth_trk1;
  }
  int i = 0;
  for (i = 0; i < last_track; i++) {
    toc[i].cdte_track = (unsigned char)(i + 1);
    toc[i].cdte_format = CDROM_LBA;
    if (drive.request(CDROMREADTOCENTRY, &toc[i]) != 0) {
      close_drive();
      show_error("Can't get table of contents entry.");
      result = 1;
      break;
    }
  }
  // After a full loop i equals last_track, the slot behind the last track. After a break it is the
  // entry that failed, but result is 1 by then and the table is not used for the range.
  toc[i].cdte_track = CDROM_LEADOUT;
  toc[i].cdte_format = CDROM_LBA;
  if (drive.request(CDROMREADTOCENTRY, &toc[i]) != 0) {
    close_drive();
    show_error("Can't get table of contents leadout.");
    result = 1;
  }
  // The lead-out counts as one more track, so an end track of last means the end of the disc. With
  // 12 tracks last is 13, and an end track of 20 is lowered to 13.
  const int last = last_track + 1;
  if (track1 < 1 || track1 > last) {
    close_drive();
    show_error("Start track is out of range.");
    result = 1;
  }
  if (track2 > last) track2 = last;
  if (track2 < track1 || track2 < 1) {
    close_drive();
    show_error("End track is out of range.");
    if (track2 == track1 && min2 == 0 && sec2 == 0) show_error("End position is out of range.");
    startlba = endlba = 0;
    close_drive();
    return 1;
  }
  if (track1 == track2 && min2 == 0 && sec2 == 0) {
    close_drive();
    show_error("End position is out of range.");
    startlba = endlba = 0;
    return 1;
  }
  startlba = endlba = 0;
  if (!result) {
    // The end is the start of track2 plus its offset, so the defaults, track 1 to track 2 at 0:00,
    // give exactly track 1. If track 2 starts at LBA 15000, an end of 0:10 there is LBA 15750. At
    // the lead-out the offset is ignored, since no audio follows.
    startlba = frames(min1, sec1) + toc[track1 - 1].cdte_addr.lba;
    endlba = toc[track2 - 1].cdte_addr.lba;
    if (track2 < last) endlba += frames(min2, sec2);
  }
  close_drive();
  return result;
}

// -- rendering ---------------------------------------------------------------------------

int CDRipMain::start_loop() {
  // Recomputes startlba and endlba from the disc now in the drive, replacing those loaded with the
  // settings.
  get_toc();
  bytes_per_frame = 4;
  pre_roll = 3;
  const int64 pair = (int64)read_frames * raw_frame;  // 4704 bytes
  // Rounds down to whole reads of two frames. A buffer of 65536 samples is 262144 bytes, which
  // holds 55 reads: 258720 bytes or 110 frames.
  fragment_bytes = get_buffer_size() * bytes_per_frame / pair * pair;
  if (fragment_bytes <= 0) {
    // Less than two CD frames a fragment: nothing could be delivered.
    show_error("The render buffer is smaller than two CD frames.");
    return 1;
  }
  // The 4 extra steps allow for the three pre-roll fragments and a partial last one.
  total_progress = (endlba - startlba) * raw_frame / fragment_bytes + 4;
  const int result = open_drive();
  if (result) return 1;
  char title[256];
  snprintf(title, sizeof title, "%s...", plugin_title());
  delete progress;
  progress = start_progress(title, total_progress);
  done = 0;
  progress_count = 0;
  lost_reads = 0;
  delete[] fragment;
  fragment = new unsigned char[fragment_bytes]();
  // Starts three fragments ahead of the range, 330 frames with 110-frame fragments. process_loop
  // reads these without delivering them and reaches startlba exactly at a fragment boundary.
  lba = startlba - pre_roll * fragment_bytes / raw_frame;
  return 0;
}

int CDRipMain::stop_loop() {
  if (progress) {
    progress->stop_progress();
    delete progress;
    progress = nullptr;
  }
  delete[] fragment;
  fragment = nullptr;
  close_drive();
  if (lost_reads)
    fprintf(stderr, "%s: %lld reads of %d frames failed three times and were given as silence\n", plugin_title(),
            (long long)lost_reads, read_frames);
  return 0;
}

int CDRipMain::process_loop(Samples** buffers, int64& write_length) {
  const int64 F = fragment_bytes / raw_frame;
  if (!fragment || lba >= endlba || done) {
    done = 1;
    write_length = 0;
    return 1;
  }
  int64 size = fragment_bytes;
  if (endlba < lba + F) {
    // The last fragment: an odd frame at the end is not read.
    done = 1;
    // With 75 frames left this gives 37 reads, 174048 bytes or 74 frames. A single frame left
    // gives size 0 and so no samples.
    size = (endlba - lba) / 2 * (read_frames * raw_frame);
  }
  for (int64 offset = 0; offset < size; offset += read_frames * raw_frame) {
    cdrom_read_audio request;
    memset(&request, 0, sizeof request);
    request.addr.lba = (int)lba;
    request.addr_format = CDROM_LBA;
    request.nframes = read_frames;
    request.buf = fragment + offset;
    // Counts failures of this one read; the same request is repeated up to three times.
    int attempt = 0;
    while (attempt < 3 && drive.request(CDROMREADAUDIO, &request) != 0) attempt++;
    if (attempt == 3) {
      // Given as silence, never as what an earlier fragment left there.
      memset(fragment + offset, 0, (size_t)read_frames * raw_frame);
      // Losses in the pre-roll are not counted, because that audio is not delivered.
      if (lba >= startlba) lost_reads++;
    }
    // Moves on after a lost read too, so the audio behind it keeps its place in time.
    lba += read_frames;
  }
  write_length = 0;
  // lba is already past the fragment just read. After the third pre-roll fragment it equals
  // startlba, so the first fragment delivered is the one that begins there.
  if (startlba < lba) {
    const int64 n = size / 4;
    // With one buffer just the first channel of the disc is used; buffers beyond the second are
    // left untouched.
    const int channels = std::min(get_total_buffers(), 2);
    for (int c = 0; c < channels; c++) {
      double* out = buffers[c]->get_data();
      const int64 room = std::min<int64>(n, buffers[c]->get_allocated() - buffers[c]->get_offset());
      for (int64 k = 0; k < room; k++) {
        const unsigned char* p = fragment + 4 * k + 2 * c;
        // Samples are 16-bit, low byte first, with the channels interleaved. The cast restores the
        // sign: bytes FF 7F give 32767 and thus 1.0, while 00 80 gives -32768, slightly below
        // -1.0.
        out[k] = (int16_t)(p[0] | (p[1] << 8)) / 32767.0;
      }
    }
    write_length = n;
  }
  progress_count++;
  // A nonzero return ends the render, either because the progress bar asked for it or because this
  // was the last fragment, whose samples are still handed over through write_length.
  if (progress && (progress->update(progress_count) || done)) return 1;
  return done;
}

// -- the window --------------------------------------------------------------------------

CDRipTextValue::CDRipTextValue(int x, int y, int* value)
    : KT_TextBox(x, y, kt_xs(50), 1, (int64)*value), value(value) {}

// Writes the number straight into the plugin's field. Text without a leading number, such as an
// emptied box, keeps the old value; "12x" gives 12, and numbers too large for an int are clamped.
int CDRipTextValue::handle_event() {
  const char* text = get_text();
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (end == text) return 1;
  *value = (int)std::clamp<long>(v, INT32_MIN, INT32_MAX);
  return 1;
}

CDRipWindowDevice::CDRipWindowDevice(int x, int y, char* device)
    : KT_TextBox(x, y, kt_xs(200), 1, device), device(device) {}

int CDRipWindowDevice::handle_event() {
  // 1024 is the size of CDRipMain::device, the buffer this box is given; longer text is cut.
  snprintf(device, 1024, "%s", get_text());
  return 1;
}

CDRipWindow::CDRipWindow(CDRipMain* plugin, int x, int y)
    : KT_Window(_("Norvalesk: CD Ripper"), x, y, kt_xs(450), kt_ys(230), kt_xs(450), kt_ys(230), 0, 0, 1),
      plugin(plugin) {}

int CDRipWindow::create_objects() {
  lock_window("CDRipWindow::create_objects");
  add_subwindow(new KT_Title(kt_xs(10), kt_ys(10), _("Select the range to transfer:")));
  const int xs[] = {10, 80, 150, 250, 320, 390};
  const char* titles[] = {_("Track:"), _("Min."), _("Sec."), _("Track:"), _("Min."), _("Sec.")};
  // The same order as xs and titles: entry i of all three makes up one column, first the start of
  // the range, then its end.
  int* fields[] = {&plugin->track1, &plugin->min1, &plugin->sec1, &plugin->track2, &plugin->min2, &plugin->sec2};
  for (int i = 0; i < 6; i++) add_subwindow(new KT_Title(kt_xs(xs[i]), kt_ys(35), titles[i]));
  for (int i = 0; i < 6; i++) values[i] = add_subwindow(new CDRipTextValue(kt_xs(xs[i]), kt_ys(60), fields[i]));
  add_subwindow(new KT_Title(kt_xs(10), kt_ys(90), _("From"), SMALLFONT, 0xff0000));
  add_subwindow(new KT_Title(kt_xs(250), kt_ys(90), _("To"), SMALLFONT, 0xff0000));
  add_subwindow(new KT_Title(kt_xs(10), kt_ys(125), _("CD Device:")));
  device_box = add_subwindow(new CDRipWindowDevice(kt_xs(110), kt_ys(125), plugin->device));
  add_subwindow(new KT_OKButton(this));
  add_subwindow(new KT_CancelButton(this));
  show_window(1);
  unlock_window();
  return 0;
}

int CDRipWindow::close_event() {
  set_done(1);
  return 1;
}
