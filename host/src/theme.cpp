/*
 * Keeps a theme's images and owns them until it is destroyed. Images are decoded from the archive
 * by file name, handed in as frames, or composed from a face and several state images. Titled
 * images and all sets end in keep_set(), which stores them, logs a registration and returns an
 * array of frames closed by a null pointer. Single images without a title go to a separate list
 * that remembers their file names. The archive has to be set with set_data() before anything is
 * decoded from it.
 */
#include "theme.h"
#include "listbox.h"
#include "overlayframe.h"
#include "vframe.h"
#include <cstdarg>
#include <cstdio>

#include <cmath>
#include <tuple>

KT_Theme::KT_Theme() {
  for (const char* rate : {"1", "5", "10", "12", "15", "23.976", "24", "25", "29.97", "30", "48", "50",
                           "59.94", "60", "100", "119.88", "120"})
    frame_rates.push_back(new KT_ListBoxItem(rate));
  // A generic button image set: up, highlighted, down.
  for (int i = 0; i < 3; i++) generic.push_back(new VFrame(16, 16, BC_RGBA8888));
  // Closes the array with a null, as keep_set() does for the other sets.
  generic.push_back(nullptr);
  for (const char* name : {"reset_button", "checkbox", "radial", "tumble", "pot", "hslider",
                           "vslider", "generic_button", "color_button", "swap_extents"}) {
    VFrame* images[3];
    for (auto& f : images) f = new VFrame(16, 16, BC_RGBA8888);
    new_image_set(name, 3, images);
  }
  // Toggle images of the levels window: the parade switches (up, highlighted,
  // down, checked up, checked highlighted) and the marker under its scales.
  for (auto [name, w, h] : {std::tuple<const char*, int, int>{"histogram_rgb_toggle", 24, 24},
                            {"histogram_toggle", 24, 24},
                            {"histogram_carrot", 15, 15}}) {
    VFrame* images[5];
    for (auto& f : images) f = new VFrame(w, h, BC_RGBA8888);
    new_image_set(name, 5, images);
  }
  // The pointer of the grade wheels: a ring, white normally, yellow when
  // highlighted, orange while dragged; transparent around it.
  {
    const unsigned char colours[3][3] = {{255, 255, 255}, {255, 255, 0}, {255, 128, 0}};
    VFrame* images[3];
    for (int i = 0; i < 3; i++) {
      images[i] = new VFrame(16, 16, BC_RGBA8888);
      for (int y = 0; y < 16; y++) {
        unsigned char* row = images[i]->get_rows()[y];
        for (int x = 0; x < 16; x++) {
          // Distance from the centre of the 16 pixels, which lies between pixels 7 and 8. In row 7
          // the ring covers pixels 1 to 3 and 12 to 14; pixel 0 is 7.52 away and just outside.
          const double d = std::hypot(x - 7.5, y - 7.5);
          const int on = d >= 4.5 && d <= 7.5;
          unsigned char* p = row + 4 * x;
          p[0] = on ? colours[i][0] : 0;
          p[1] = on ? colours[i][1] : 0;
          p[2] = on ? colours[i][2] : 0;
          p[3] = on ? 255 : 0;
        }
      }
    }
    new_image_set("gradewheels_point", 3, images);
  }
  registrations.clear();  // the generic sets are the host's, not a theme's
}

// Each list deletes its frames, so a frame may stand in only one of them. Deleting the closing
// nulls does nothing.
KT_Theme::~KT_Theme() {
  for (auto& s : sets)
    for (auto* f : s.second) delete f;
  for (auto& s : retired)
    for (auto* f : s) delete f;
  for (auto* f : loose) delete f;
  for (auto* f : generic) delete f;
  for (auto* item : frame_rates) delete item;
}

VFrame** KT_Theme::keep_set(const char* kind, const char* title, std::vector<VFrame*> frames,
                            std::vector<std::string> files) {
  // Counted before the closing null is added, so the registration holds the number of real frames.
  const int n = (int)frames.size();
  frames.push_back(nullptr);
  VFrame** result;
  if (title) {
    auto& set = sets[title];
    // A title registered again: the old frames stay alive (callers may hold
    // them) until the theme goes.
    if (!set.empty()) retired.push_back(std::move(set));
    set = std::move(frames);
    result = set.data();
  } else {
    // A set without a title cannot be looked up; it is put here only so that it lives as long as
    // the theme.
    retired.push_back(std::move(frames));
    result = retired.back().data();
  }
  registrations.push_back({kind, title ? title : "", std::move(files), result, n});
  return result;
}

// Takes over the frames, which the caller must not delete. There are no file names to log, so an
// empty one stands for each frame.
VFrame** KT_Theme::new_image_set(const char* title, int n, VFrame** images) {
  std::vector<VFrame*> frames;
  for (int i = 0; i < n; i++) frames.push_back(images[i]);
  return keep_set("image_set_images", title ? title : "", std::move(frames),
                  std::vector<std::string>(n > 0 ? n : 0));
}

VFrame** KT_Theme::get_image_set(const char* title, int use_default) {
  auto it = sets.find(title ? title : "");
  // A missing title gives the generic set or null, as the caller chooses. A null title is looked
  // up as the empty string.
  if (it != sets.end()) return it->second.data();
  return use_default ? generic.data() : nullptr;
}

VFrame* KT_Theme::get_image(const char* title, int use_default) {
  VFrame** set = get_image_set(title, use_default);
  return set ? set[0] : nullptr;
}

int KT_Theme::has_image_set(const char* title) const { return sets.count(title ? title : "") > 0; }

KT_Theme* KT_Theme::get_default() {
  // Built on the first call and kept until the program ends.
  static KT_Theme theme;
  return &theme;
}

// -- the archive -----------------------------------------------------------------

void KT_Theme::set_data(unsigned char* data) { set_data(data, 0); }

void KT_Theme::set_data(unsigned char* data, long size) {
  std::string error;
  // A damaged archive is reported but does not stop the program.
  if (archive.open(data, size > 0 ? (size_t)size : 0, error))
    fprintf(stderr, "theme: the image archive is damaged (%s); its images are left out\n",
            error.c_str());
}

unsigned char* KT_Theme::get_image_data(const char* name, int) {
  const unsigned char* record = archive.find(name);
  // A missing image is reported and the null is passed on to the caller.
  if (!record)
    fprintf(stderr, "theme: no image \"%s\" in the archive\n", name ? name : "(null)");
  return (unsigned char*)record;
}

// The caller owns the new frame and has to put it into one of the theme's lists or delete it.
VFrame* KT_Theme::decode(const char* file) {
  const unsigned char* record = archive.find(file);
  VFrame* frame = new VFramePng(record, 0.0, file ? file : "(null)");
  return frame;
}

// -- registrations -------------------------------------------------------------

VFrame* KT_Theme::new_image(const char* title, const char* file) {
  return keep_set("image", title ? title : "", {decode(file)}, {file ? file : ""})[0];
}

VFrame* KT_Theme::new_image(const char* file) {
  VFrame* frame = decode(file);
  loose.push_back(frame);
  // Remembered so that files_of() can name the file when this frame is later used in a button or
  // toggle.
  loose_files[frame] = file ? file : "";
  return frame;
}
std::vector<std::string> KT_Theme::files_of(std::initializer_list<const VFrame*> frames) const {
  std::vector<std::string> files;
  for (const VFrame* f : frames) {
    auto it = loose_files.find(f);
    // A frame not loaded by file name gives an empty string, which keeps the list in step with the
    // frames.
    files.push_back(it != loose_files.end() ? it->second : "");
  }
  return files;
}

VFrame* KT_Theme::new_image1(const char* title, const char* file) {
  return keep_set("image1", title ? title : "", {decode(file)}, {file ? file : ""})[0];
}

VFrame** KT_Theme::new_image_set(int n, ...) {
  std::vector<VFrame*> frames;
  std::vector<std::string> files;
  va_list args;
  va_start(args, n);
  // The arguments carry neither count nor type, so n must match the number of file names passed.
  for (int i = 0; i < n; i++) {
    const char* file = va_arg(args, const char*);
    frames.push_back(decode(file));
    files.push_back(file ? file : "");
  }
  va_end(args);
  return keep_set("image_set", nullptr, std::move(frames), std::move(files));
}

VFrame** KT_Theme::new_image_set(const char* title, int n, ...) {
  std::vector<VFrame*> frames;
  std::vector<std::string> files;
  va_list args;
  va_start(args, n);
  for (int i = 0; i < n; i++) {
    const char* file = va_arg(args, const char*);
    frames.push_back(decode(file));
    files.push_back(file ? file : "");
  }
  va_end(args);
  return keep_set("image_set", title ? title : "", std::move(frames), std::move(files));
}

VFrame** KT_Theme::new_image_set_images(const char* title, int n, ...) {
  std::vector<VFrame*> frames;
  va_list args;
  va_start(args, n);
  for (int i = 0; i < n; i++) {
    VFrame* frame = va_arg(args, VFrame*);
    // A null in the middle would look like the end of the array, so a 1x1 frame takes its place.
    // The theme takes over the frames passed in.
    frames.push_back(frame ? frame : new VFrame(1, 1, BC_RGBA8888));
  }
  va_end(args);
  return keep_set("image_set_images", title ? title : "", std::move(frames),
                  std::vector<std::string>(n > 0 ? n : 0));
}

VFrame** KT_Theme::compose(const char* kind, const char* title, const char* face,
                           std::vector<VFrame*> states, std::vector<std::string> files) {
  VFrame* face_frame = face && *face ? decode(face) : nullptr;
  std::vector<VFrame*> out;
  OverlayFrame overlayer(1);
  for (VFrame* state : states) {
    // Works on copies: the state images stay as they are and remain with their owner, so one image
    // can serve several buttons.
    VFrame* result = state ? new VFrame(*state) : new VFrame(1, 1, BC_RGBA8888);
    if (face_frame) {
      // The face centred over the state image, in the state's model.
      VFrame converted(face_frame->get_w(), face_frame->get_h(), result->get_color_model());
      // The converted copy is used only when the two colour models differ.
      VFrame* top = face_frame;
      if (face_frame->get_color_model() != result->get_color_model()) {
        converted.transfer_from(face_frame);
        top = &converted;
      }
      // Whole-number division keeps the face on pixel boundaries: 16 wide on a state of 25 goes
      // from 4 to 20, so it is neither scaled nor blurred. A face larger than the state starts at
      // a negative position.
      const float x = (result->get_w() - top->get_w()) / 2, y = (result->get_h() - top->get_h()) / 2;
      overlayer.overlay(result, top, 0, 0, top->get_w(), top->get_h(), x, y, x + top->get_w(),
                        y + top->get_h(), 1.0f, TRANSFER_NORMAL, INTERPOLATE_NEAREST);
    }
    out.push_back(result);
  }
  // The face is needed only for the overlays and is in none of the theme's lists, so it is deleted
  // here.
  delete face_frame;
  // The face's name comes first, so this list is one longer than the list of frames.
  files.insert(files.begin(), face ? face : "");
  return keep_set(kind, title ? title : "", std::move(out), std::move(files));
}

VFrame** KT_Theme::new_button(const char* face, const char* up, const char* hi, const char* dn,
                              const char* title) {
  // Each state is loaded as a loose image that the theme owns, and compose() then makes its own
  // copies for the button.
  VFrame* s[3] = {new_image(up), new_image(hi), new_image(dn)};
  return compose("button", title, face, {s[0], s[1], s[2]}, {up, hi, dn});
}

VFrame** KT_Theme::new_button(const char* face, VFrame* up, VFrame* hi, VFrame* dn,
                              const char* title) {
  // The states arrive as frames here, so their file names are looked up from when they were
  // loaded.
  return compose("button", title, face, {up, hi, dn}, files_of({up, hi, dn}));
}

VFrame** KT_Theme::new_button4(const char* face, const char* up, const char* hi, const char* dn,
                               const char* disabled, const char* title) {
  VFrame* s[4] = {new_image(up), new_image(hi), new_image(dn), new_image(disabled)};
  return compose("button4", title, face, {s[0], s[1], s[2], s[3]}, {up, hi, dn, disabled});
}

VFrame** KT_Theme::new_toggle(const char* face, const char* up, const char* hi, const char* on,
                              const char* dn, const char* onhi, const char* title) {
  // The order of the states, up, hi, on, dn, onhi, is also their order in the returned array.
  VFrame* s[5] = {new_image(up), new_image(hi), new_image(on), new_image(dn), new_image(onhi)};
  return compose("toggle", title, face, {s[0], s[1], s[2], s[3], s[4]}, {up, hi, on, dn, onhi});
}

VFrame** KT_Theme::new_toggle(const char* face, VFrame* up, VFrame* hi, VFrame* on, VFrame* dn,
                              VFrame* onhi, const char* title) {
  return compose("toggle", title, face, {up, hi, on, dn, onhi}, files_of({up, hi, on, dn, onhi}));
}
