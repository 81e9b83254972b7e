/*
 * Models a widget toolkit in memory: drawing calls append records to lists, flushes are counted,
 * and input arrives through the user_ methods. Those methods set the cursor, key or value and then
 * run the widget's event handler, while an update call stores a value without running it. Widgets
 * form a tree in which a parent owns and deletes its children. The window lock lives in the top
 * widget of the tree and is made on first use. Modifier keys and the toggle being dragged are
 * state shared by the whole process.
 */
#include "toolkit.h"
#include "saturate.h"
#include "subwindow.h"
#include "vframe.h"
#include "windowgrab.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

KT_Resources* KT_Resources::get() {
  // Built once, on the first call, even when several threads arrive together. Callers share this
  // object and must not delete it.
  static KT_Resources resources = [] {
    KT_Resources r;
    // The processors of this machine (1 when they cannot be told).
    r.machine_cpus = std::max(1u, std::thread::hardware_concurrency());
    return r;
  }();
  return &resources;
}

// -- KT_WindowBase -------------------------------------------------------------

KT_WindowBase::KT_WindowBase(int x, int y, int w, int h) : x(x), y(y), w(w), h(h) {}

KT_WindowBase::~KT_WindowBase() {
  kt_forget_grabs(this);
  // Children are deleted last-created first; each unhooks itself.
  while (!children.empty()) {
    KT_WindowBase* c = children.back();
    children.pop_back();
    // With its parent cleared, the child's destructor does not call back into the list being
    // emptied here.
    c->parent = nullptr;
    delete c;
  }
  // A widget deleted directly leaves its parent's list, so the parent will not delete it a second
  // time.
  if (parent) parent->remove_child(this);
  delete window_lock.load();
}

// Takes over the child: from here on this widget's destructor deletes it. A null child is ignored.
void KT_WindowBase::add_child(KT_WindowBase* child) {
  if (!child) return;
  // Leaving the old parent first keeps a child in one list, and so with one owner.
  if (child->parent) child->parent->remove_child(child);
  child->parent = this;
  children.push_back(child);
  // A drawing area sets itself up once it is in its window.
  if (auto* area = dynamic_cast<KT_SubWindow*>(child)) area->initialize();
}

// Unhooks without deleting, so the caller becomes responsible for the child. A widget that is not
// in the list is left untouched.
void KT_WindowBase::remove_child(KT_WindowBase* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it != children.end()) {
    children.erase(it);
    child->parent = nullptr;
  }
}

// Climbs to the widget without a parent; a detached widget is its own top level.
KT_WindowBase* KT_WindowBase::get_top_level() {
  KT_WindowBase* w = this;
  while (w->parent) w = w->parent;
  return w;
}

int KT_WindowBase::resize_event(int nw, int nh) {
  w = nw, h = nh;
  return 0;
}

// A negative width or height keeps the present one, so a plain move need not know the size.
int KT_WindowBase::reposition_window(int nx, int ny, int nw, int nh) {
  x = nx, y = ny;
  if (nw >= 0) w = nw;
  if (nh >= 0) h = nh;
  return 0;
}

int KT_WindowBase::show_window(int flush) {
  hidden = 0;
  // Nothing is painted; a flush only adds to a count that can be read back.
  if (flush) flushes++;
  return 0;
}
int KT_WindowBase::hide_window(int flush) {
  hidden = 1;
  if (flush) flushes++;
  return 0;
}
void KT_WindowBase::enable() { enabled = 1; }
void KT_WindowBase::disable() { enabled = 0; }

// Makes the lock of the top widget on demand. Several threads may get here at once, so the pointer
// is published with a compare and exchange.
Mutex* KT_WindowBase::top_window_lock() {
  KT_WindowBase* top = get_top_level();
  Mutex* lock = top->window_lock.load(std::memory_order_acquire);
  if (!lock) {
    // Recursive, so a handler running under an EventLock can call lock_window on the same thread.
    Mutex* made = new Mutex("KT_WindowBase::window_lock", 1);
    // Only one thread's mutex is kept. A thread that loses finds the winner's in lock, put there
    // by the failed exchange, and deletes its own.
    if (top->window_lock.compare_exchange_strong(lock, made, std::memory_order_acq_rel))
      lock = made;
    else
      delete made;
  }
  return lock;
}

// Holds the top window's lock for the object's lifetime. The pointer is kept, so the release goes
// to the same mutex even if the widget is moved to another parent meanwhile.
KT_WindowBase::EventLock::EventLock(KT_WindowBase* widget) : lock(widget->top_window_lock()) {
  lock->lock("event");
}
KT_WindowBase::EventLock::~EventLock() { lock->unlock(); }

void KT_WindowBase::lock_window(const char* location) {
  KT_WindowBase* top = get_top_level();
  Mutex* lock = top_window_lock();
  lock->lock(location);
  // Title and count are written after the lock is taken, so competing lockers do not write them
  // together.
  top->last_lock_title = location ? location : "";
  top->lock_count++;
}

void KT_WindowBase::unlock_window() {
  KT_WindowBase* top = get_top_level();
  // Looks the lock up without making one; a window that was never locked has nothing to release.
  if (Mutex* lock = top->window_lock.load(std::memory_order_acquire)) lock->unlock();
}

const char* KT_WindowBase::get_last_lock_title() { return get_top_level()->last_lock_title.c_str(); }
int KT_WindowBase::get_lock_count() { return get_top_level()->lock_count; }

// A fixed-pitch model of the fonts: enough for layout arithmetic.
int KT_WindowBase::get_text_width(int font, const char* text) {
  // Width is a fixed step per byte: "Gain" is 24 pixels in the small font, 40 in the large and 32
  // in others. A character of several bytes counts once for each byte.
  int per = font == SMALLFONT ? 6 : (font == LARGEFONT ? 10 : 8);
  return text ? (int)strlen(text) * per : 0;
}
int KT_WindowBase::get_text_height(int font, const char*) {
  return font == SMALLFONT ? 12 : (font == LARGEFONT ? 20 : 16);
}

int KT_WindowBase::get_text_ascent(int font) {
  return font == SMALLFONT ? 9 : (font == LARGEFONT ? 15 : 12);
}

// -- KT_Window ---------------------------------------------------------------

KT_Window::KT_Window(const char* title, int x, int y, int w, int h, int min_w, int min_h,
                     int allow_resize, int private_color, int hide, int bg_color,
                     VFrame* bg_pixmap, int group_it)
    : KT_WindowBase(x, y, w, h),
      title(title ? title : ""),
      min_w(min_w < 0 ? w : min_w),
      min_h(min_h < 0 ? h : min_h),
      allow_resize(allow_resize),
      private_color(private_color),
      hide_at_start(hide),
      bg_color(bg_color),
      bg_pixmap(bg_pixmap),
      group_it(group_it) {
  hidden = hide;
  // A negative background means none was given, and the widget keeps the color it has.
  if (bg_color >= 0) color = bg_color;
}

int KT_Window::get_shown_bg_color() const {
  // Read from the resources on each call, so a window without its own background follows later
  // changes to the shared one.
  return bg_color >= 0 ? bg_color : KT_Resources::get()->bg_color;
}
KT_Window::~KT_Window() {}

void KT_Window::draw_line(int x1, int y1, int x2, int y2) {
  // The color is copied into the record, masked to its low 24 bits, so a later color change does
  // not alter lines already drawn.
  drawing.push_back(KT_DrawOp{KT_DrawOp::LINE, x1, y1, x2, y2, color & 0xffffff, 1, 0, {}});
}

void KT_Window::draw_text(int tx, int ty, const char* text) {
  KT_DrawOp op{KT_DrawOp::TEXT, tx, ty, 0, 0, color & 0xffffff, 1, 0, {}};
  op.text = text ? text : "";
  drawing.push_back(op);
}

int KT_Window::keypress_event() { return context_help_check_and_show(); }

int KT_Window::user_resize(int nw, int nh) {
  // Held across the handler and the size change, so no other holder of the window lock sees one
  // without the other.
  EventLock held(this);
  const int result = resize_event(nw, nh);
  // The base's resize_event takes the size itself; a window's own handler
  // need not call it, so the size is set here in either case.
  w = nw, h = nh;
  return result;
}

// The active subwindow is offered the key first; the window's own handler runs only if that
// returned 0. A nonzero result means the key was used.
int KT_Window::user_key(int key, int modifiers) {
  keypress = key;
  KT_WindowBase::set_modifiers(modifiers);
  int result = 0;
  if (active_subwindow) result = active_subwindow->keypress_event();
  if (!result) result = keypress_event();
  // Modifiers last only for the event, so a later ctrl_down outside it reports 0.
  KT_WindowBase::set_modifiers(0);
  return result;
}

int KT_Window::user_key_release(int key, int modifiers) {
  keypress = key;
  KT_WindowBase::set_modifiers(modifiers);
  // A release goes to the window itself and is not offered to the active subwindow.
  const int result = keyrelease_event();
  KT_WindowBase::set_modifiers(0);
  return result;
}

void KT_Window::deactivate() {
  deactivations++;
  KT_SubWindow* active = active_subwindow;
  // Cleared before the call, so if the subwindow's handler deactivates the window again, it is not
  // called a second time.
  active_subwindow = nullptr;
  if (active) active->deactivate();
}

int KT_Window::context_help_check_and_show() {
  context_help_checks++;
  // Only the help key counts as used; any other returns 0 and remains free for other handlers.
  if (keypress != KT_KEY_HELP) return 0;
  context_help_shown++;
  return 1;
}

// -- KT_Title ----------------------------------------------------------------

KT_Title::KT_Title(int x, int y, const char* text, int font, int color, int, int fixed_w)
    : KT_WindowBase(x, y, fixed_w ? fixed_w : get_text_width(font, text), get_text_height(font)),
      text(text ? text : "") {
  // A fixed_w of 0 makes the title as wide as its text; any other value is taken as the width.
  this->font = font;
  this->color = color;
}
int KT_Title::calculate_w(KT_WindowBase*, const char* text, int font) {
  return get_text_width(font, text);
}
int KT_Title::update(const char* t, int flush) {
  text = t ? t : "";
  // Only the text and the flush count change; the width stays as constructed, even for a longer
  // text.
  if (flush) flushes++;
  return 0;
}
int KT_Title::update(float value) {
  char buf[64];
  // Two decimals, so 1.5 is shown as 1.50.
  snprintf(buf, sizeof(buf), "%.2f", value);
  return update(buf);
}

// -- KT_TextBox --------------------------------------------------------------

KT_TextBox::KT_TextBox(int x, int y, int w, int rows, const char* t, int, int font)
    : KT_WindowBase(x, y, w, rows * get_text_height(font) + 8), text(t ? t : "") {
  // The height is rows times the font height plus 8 pixels: one row of a 16-pixel font gives 24.
  this->font = font;
}
KT_TextBox::KT_TextBox(int x, int y, int w, int rows, int64 value, int, int font)
    : KT_WindowBase(x, y, w, rows * get_text_height(font) + 8) {
  this->font = font;
  update(value);
}
KT_TextBox::KT_TextBox(int x, int y, int w, int rows, float value, int, int font, int precision)
    : KT_WindowBase(x, y, w, rows * get_text_height(font) + 8), precision(precision) {
  this->font = font;
  update(value);
}
int KT_TextBox::update(const char* t) {
  text = t ? t : "";
  return 0;
}
int KT_TextBox::update(int64 value) {
  text = std::to_string((long long)value);
  return 0;
}
int KT_TextBox::update(float value) {
  char buf[64];
  // The precision is the number of decimals: at 3, a value of 0.5 becomes 0.500.
  snprintf(buf, sizeof(buf), "%.*f", precision, value);
  text = buf;
  return 0;
}
// Acts as the user's typing: the text is stored before the handler runs, so the handler reads the
// new one. The update methods store without a handler call.
int KT_TextBox::user_type(const char* t) {
  text = t ? t : "";
  return handle_event();
}

// -- KT_TumbleTextBox -----------------------------------------------------------

namespace {
// The text box of a tumble box: its handler is the tumble box's.
class TumbleText : public KT_TextBox {
 public:
  TumbleText(KT_TumbleTextBox* owner, int x, int y, int w, const char* text)
      : KT_TextBox(x, y, w, 1, text), owner(owner) {}
  // Typing in the inner box thus reaches the handler of the tumble box, where a subclass puts its
  // reaction.
  int handle_event() override { return owner->handle_event(); }
  KT_TumbleTextBox* owner;
};
}  // namespace

KT_TumbleTextBox::KT_TumbleTextBox(KT_WindowBase* parent_window, float default_value, float min,
                                   float max, int x, int y, int text_w, int precision)
    : KT_WindowBase(x, y, text_w + 16, 24), parent_window(parent_window), text_w(text_w),
      default_value(default_value), min(min), max(max), is_int(0), precision(precision) {}

KT_TumbleTextBox::KT_TumbleTextBox(KT_WindowBase* parent_window, int64 default_value, int64 min,
                                   int64 max, int x, int y, int text_w)
    : KT_WindowBase(x, y, text_w + 16, 24), parent_window(parent_window), text_w(text_w),
      default_value((float)default_value), min((float)min), max((float)max), is_int(1),
      precision(0) {}

KT_TumbleTextBox::~KT_TumbleTextBox() {}

// Must run before values can be shown or changed: until then there is no text box, updates are
// dropped and get_value gives 0.
int KT_TumbleTextBox::create_objects() {
  // A second call does nothing, so the inner box is not made twice.
  if (textbox) return 0;
  char buf[64];
  if (is_int) snprintf(buf, sizeof(buf), "%lld", (long long)truncate_to_int64(default_value));
  else snprintf(buf, sizeof(buf), "%.*f", precision, default_value);
  // The tumble box joins its parent before its own text box is added, so the box is set up inside
  // a complete tree.
  if (parent_window) parent_window->add_subwindow(this);
  textbox = add_subwindow(new TumbleText(this, x, y, text_w, buf));
  textbox->set_precision(precision);
  // The height given at construction is provisional; the real one comes from the text box.
  h = textbox->get_h();
  return 0;
}

const char* KT_TumbleTextBox::get_text() const { return textbox ? textbox->get_text() : ""; }
// The text is the value: nothing else stores it. Text that does not start with a number reads as
// 0.
float KT_TumbleTextBox::get_value() const { return strtof(get_text(), nullptr); }
int64 KT_TumbleTextBox::get_value_int() const { return strtoll(get_text(), nullptr, 10); }
int KT_TumbleTextBox::update(const char* text) { return textbox ? textbox->update(text) : 0; }
int KT_TumbleTextBox::update(float value) {
  if (!textbox) return 0;
  // An integer box truncates a float value, so 2.7 is shown as 2.
  if (is_int) return textbox->update((int64)truncate_to_int64(value));
  return textbox->update(value);
}
int KT_TumbleTextBox::update(int64 value) { return textbox ? textbox->update(value) : 0; }
void KT_TumbleTextBox::set_precision(int p) {
  precision = p;
  if (textbox) textbox->set_precision(p);
}
int KT_TumbleTextBox::reposition_window(int nx, int ny, int nw, int nh) {
  KT_WindowBase::reposition_window(nx, ny, nw, nh);
  // The text box shares the tumble box's coordinates instead of being relative to them, so it has
  // to be moved along.
  if (textbox) textbox->reposition_window(nx, ny);
  return 0;
}
void KT_TumbleTextBox::enable() {
  KT_WindowBase::enable();
  if (textbox) textbox->enable();
}
void KT_TumbleTextBox::disable() {
  KT_WindowBase::disable();
  if (textbox) textbox->disable();
}
int KT_TumbleTextBox::show_window(int flush) {
  KT_WindowBase::show_window(flush);
  // The inner call passes 0, so one request with flush adds a flush to the tumble box alone.
  if (textbox) textbox->show_window(0);
  return 0;
}
int KT_TumbleTextBox::hide_window(int flush) {
  KT_WindowBase::hide_window(flush);
  if (textbox) textbox->hide_window(0);
  return 0;
}
int KT_TumbleTextBox::user_type(const char* text) {
  if (!textbox) return 0;
  return textbox->user_type(text);
}

// Steps from the value in the text, so typed input counts. With max 10 and an increment of 1, a
// text of 9.5 gives 10.5, which is cut to 10.
int KT_TumbleTextBox::handle_up_event() {
  float v = get_value() + increment;
  if (v > max) v = max;
  update(v);
  return handle_event();
}
int KT_TumbleTextBox::handle_down_event() {
  float v = get_value() - increment;
  // Stepping down checks only the lower limit; a typed value far above max comes down one
  // increment at a time.
  if (v < min) v = min;
  update(v);
  return handle_event();
}

// -- sliders -----------------------------------------------------------------

KT_Slider::KT_Slider(int x, int y, int vertical, int pixels, int pointer_motion_range,
                     int use_caption, VFrame** images)
    : KT_WindowBase(x, y, vertical ? 20 : pixels, vertical ? pixels : 20),
      vertical(vertical), pixels(pixels), pointer_motion_range(pointer_motion_range),
      use_caption(use_caption), images(images) {}

char* KT_Slider::get_caption() { return caption; }
// The knob takes 20 pixels of the track.
int KT_Slider::get_span(int vertical, int pixels) { return (void)vertical, pixels - 20; }
// A track of 200 pixels leaves 180 for the knob to travel.
int KT_Slider::get_span(int px) const { return get_span(vertical, px); }

KT_FSlider::KT_FSlider(int x, int y, int vertical, int pixels, int pointer_motion_range,
                       float minvalue, float maxvalue, float value, int use_caption,
                       VFrame** images)
    : KT_Slider(x, y, vertical, pixels, pointer_motion_range, use_caption, images),
      minvalue(minvalue), maxvalue(maxvalue), value(value) {}

int KT_FSlider::update(float v) {
  // Stored as given, without clamping to the range, unlike a move by the user.
  value = v;
  return 0;
}
// Changes track length, range and value together. Only the dimension along the track follows the
// pixels.
int KT_FSlider::update(int px, float v, float mn, float mx) {
  pixels = px;
  if (vertical) h = px;
  else w = px;
  minvalue = mn, maxvalue = mx, value = v;
  return 0;
}
void KT_FSlider::set_pagination(float small, float big) {
  small_change = small;
  big_change = big;
}
int KT_FSlider::increase_value() {
  // Without a positive small_change the step is a hundredth of the range: 0 to 50 moves by 0.5.
  const float step = small_change > 0 ? small_change : (maxvalue - minvalue) / 100;
  value = std::max(minvalue, std::min(maxvalue, value + step));
  return 0;
}
int KT_FSlider::decrease_value() {
  const float step = small_change > 0 ? small_change : (maxvalue - minvalue) / 100;
  value = std::max(minvalue, std::min(maxvalue, value - step));
  return 0;
}
char* KT_FSlider::get_caption() {
  // The text is written into the slider's own buffer, so the next call overwrites what an earlier
  // pointer shows.
  snprintf(caption, sizeof(caption), "%.2f", value);
  return caption;
}
int KT_FSlider::user_move(float v) {
  // Clamped before the handler runs, so the handler sees a value within the range: 12 on a range
  // of 0 to 10 arrives as 10.
  value = std::max(minvalue, std::min(maxvalue, v));
  return handle_event();
}

KT_ISlider::KT_ISlider(int x, int y, int vertical, int pixels, int pointer_motion_range,
                       int64 minvalue, int64 maxvalue, int64 value, int use_caption,
                       VFrame** images, int* output)
    : KT_Slider(x, y, vertical, pixels, pointer_motion_range, use_caption, images),
      minvalue(minvalue), maxvalue(maxvalue), value(value), output(output) {}

int KT_ISlider::update(int64 v) {
  // Neither the range nor output is consulted here; output follows moves by the user only.
  value = v;
  return 0;
}
int KT_ISlider::update(int px, int64 v, int64 mn, int64 mx) {
  pixels = px;
  if (vertical) h = px;
  else w = px;
  minvalue = mn, maxvalue = mx, value = v;
  return 0;
}
char* KT_ISlider::get_caption() {
  snprintf(caption, sizeof(caption), "%lld", (long long)value);
  return caption;
}
int KT_ISlider::user_move(int64 v) {
  value = std::max(minvalue, std::min(maxvalue, v));
  // Written before the handler, so code run from there already finds the new value in the
  // variable.
  if (output) *output = (int)value;
  return handle_event();
}

// -- toggles -------------------------------------------------------------------

KT_Toggle::KT_Toggle(int x, int y, VFrame** images, int value, const char* caption, int, int font,
                     int color)
    : KT_WindowBase(x, y, 20 + get_text_width(font, caption) + 4, 20), value(value),
      caption(caption ? caption : ""), images(images) {
  this->font = font;
  this->color = color;
  // With images the first one decides the size, replacing the one worked out from the caption.
  if (images && images[0]) {
    this->w = images[0]->get_w();
    this->h = images[0]->get_h();
  }
  // Set last, because the status depends on the members initialised above.
  face_status = get_status();
}
int KT_Toggle::get_status() const {
  // Being pressed outranks both value and hover, so a toggle held down looks the same whether on
  // or off.
  if (pressed) return TOGGLE_DOWN;
  if (value) return hover ? TOGGLE_CHECKEDHI : TOGGLE_CHECKED;
  return hover ? TOGGLE_UPHI : TOGGLE_UP;
}

namespace {
// The toggle on which a selecting drag began, or null. There is one for the whole process, not one
// for each window.
std::atomic<KT_Toggle*> drag_toggle{nullptr};
}

KT_Toggle* KT_Toggle::get_drag_toggle() { return drag_toggle.load(); }

int KT_Toggle::cursor_inside() const {
  // The far edges are excluded: a width of 20 accepts 0 to 19.
  return cursor_x >= 0 && cursor_x < w && cursor_y >= 0 && cursor_y < h;
}

int KT_Toggle::button_press_event() {
  // Only button 1, inside the toggle and while enabled, starts a press; anything else returns 0 as
  // unused.
  if (button != 1 || !cursor_inside() || !enabled) return 0;
  pressed = 1;
  hover = 1;
  if (select_drag) drag_toggle = this;
  draw_face(1);
  return 1;
}

int KT_Toggle::cursor_motion_event() {
  const int inside = cursor_inside();
  // Redraws on crossing the edge only, so movement within the toggle adds no flushes.
  if (inside != hover) {
    hover = inside;
    draw_face(1);
  }
  return 0;
}

// The value changes here, not at the press, and only if the cursor is still inside. Releasing
// outside cancels the click and returns 0.
int KT_Toggle::button_release_event() {
  // Done before the pressed check, so the drag ends even if the press has already been dropped.
  if (drag_toggle == this) drag_toggle = nullptr;
  if (!pressed) return 0;
  pressed = 0;
  hover = cursor_inside();
  if (cursor_inside()) {
    // A radial can be clicked on but not off; other toggles flip between 0 and 1.
    value = radial ? 1 : !value;
    // The face is drawn before the handler runs, so its recorded status already matches the new
    // value.
    draw_face(1);
    handle_event();
    return 1;
  }
  draw_face(1);
  return 0;
}

int KT_Toggle::get_window_cursor_x() {
  int x0 = cursor_x;
  // Adds the position of each widget that has a parent, leaving out the top level's own. Cursor 5
  // in a toggle at 30, in a subwindow at 100, gives 135.
  for (KT_WindowBase* p = this; p && p->get_parent(); p = p->get_parent()) x0 += p->get_x();
  return x0;
}

int KT_Toggle::get_window_cursor_y() {
  int y0 = cursor_y;
  for (KT_WindowBase* p = this; p && p->get_parent(); p = p->get_parent()) y0 += p->get_y();
  return y0;
}

int KT_Toggle::get_keypress() {
  KT_Window* window = dynamic_cast<KT_Window*>(get_top_level());
  // Without a KT_Window at the top, the key last handed to this toggle stands in.
  return window ? window->get_keypress() : own_key;
}

int KT_Toggle::user_press(int px, int py, int b, int modifiers) {
  // The window lock is held while the handler runs, as for an event from the window.
  EventLock held(this);
  cursor_x = px, cursor_y = py, button = b;
  set_modifiers(modifiers);
  const int result = button_press_event();
  set_modifiers(0);
  return result;
}

int KT_Toggle::user_motion(int px, int py, int modifiers) {
  cursor_x = px, cursor_y = py;
  set_modifiers(modifiers);
  const int result = cursor_motion_event();
  set_modifiers(0);
  return result;
}

int KT_Toggle::user_release(int px, int py, int modifiers) {
  cursor_x = px, cursor_y = py;
  set_modifiers(modifiers);
  const int result = button_release_event();
  set_modifiers(0);
  // Cleared after the handler, which can therefore still see which button went up.
  button = 0;
  return result;
}

int KT_Toggle::user_keypress(int key, int modifiers) {
  own_key = key;
  set_modifiers(modifiers);
  const int result = keypress_event();
  set_modifiers(0);
  return result;
}

int KT_Toggle::user_keyrelease(int key, int modifiers) {
  own_key = key;
  set_modifiers(modifiers);
  const int result = keyrelease_event();
  set_modifiers(0);
  return result;
}

int KT_Toggle::draw_face(int flash) {
  // Starts from an empty face, so text recorded by an earlier drawing does not pile up.
  face.clear();
  face_status = get_status();
  if (flash) flushes++;
  return 0;
}

void KT_Toggle::draw_text(int px, int py, const char* text) {
  // A negative color is recorded as 0.
  face.push_back(KT_DrawOp{KT_DrawOp::TEXT, px, py, 0, 0, color < 0 ? 0 : color, 1, 0, text ? text : ""});
}

int KT_Toggle::update(int v, int draw) {
  // Only the value and perhaps a flush change; the recorded face status stays until the next
  // draw_face.
  value = v;
  if (draw) flushes++;
  return 0;
}
void KT_Toggle::flicker(int n, int ms) {
  (void)ms;
  // One call counts once, whatever number of flashes it asks for; zero or less counts nothing.
  if (n > 0) flickers++;
}

int KT_Toggle::user_toggle() {
  EventLock held(this);
  // Flips the value directly, with no cursor, press or enabled check on the way to the handler.
  value = !value;
  return handle_event();
}
int KT_Toggle::user_set(int v) {
  EventLock held(this);
  value = v;
  return handle_event();
}

KT_CheckBox::KT_CheckBox(int x, int y, int value, const char* text, int font, int color)
    : KT_Toggle(x, y, nullptr, value, text, 0, font, color) {}
// Starts from the variable and keeps its address, so the variable must outlive the check box. A
// null pointer starts it at 0.
KT_CheckBox::KT_CheckBox(int x, int y, int* value, const char* text, int font, int color)
    : KT_Toggle(x, y, nullptr, value ? *value : 0, text, 0, font, color), field(value) {}
int KT_CheckBox::handle_event() {
  // With a variable attached, the handler copies the value there and returns 1; otherwise the base
  // handler decides.
  if (!field) return KT_Toggle::handle_event();
  *field = value;
  return 1;
}
int KT_CheckBox::calculate_w(const char* text, int font) {
  // The same sum as in the KT_Toggle constructor; the two must agree, or layouts reserve the wrong
  // width.
  return 20 + get_text_width(font, text) + 4;
}
void KT_CheckBox::calculate_extents(KT_WindowBase*, int* w, int* h, const char* caption,
                                    int font) {
  // Either result pointer may be null when the caller needs only the other.
  if (w) *w = calculate_w(caption ? caption : "", font);
  if (h) *h = std::max(20, get_text_height(font));  // a check box without images is 20 high
}

KT_Radial::KT_Radial(int x, int y, int value, const char* text, int font, int color)
    : KT_Toggle(x, y, nullptr, value, text, 0, font, color) {}

// -- buttons -----------------------------------------------------------------

KT_Button::KT_Button(int x, int y, VFrame** images) : KT_WindowBase(x, y, 24, 24), images(images) {}
KT_Button::KT_Button(int x, int y, int w, VFrame** images)
    : KT_WindowBase(x, y, w, 24), images(images) {}
int KT_Button::user_click() { return handle_event(); }

KT_GenericButton::KT_GenericButton(int x, int y, const char* text, VFrame** images, int color)
    : KT_Button(x, y, calculate_w(nullptr, text), images), text(text ? text : "") {
  this->color = color;
  // Replaces the 24 pixels set by KT_Button, so a text button is 28 high.
  h = calculate_h();
}
KT_GenericButton::KT_GenericButton(int x, int y, int w, const char* text, VFrame** images)
    : KT_Button(x, y, w, images), text(text ? text : "") {
  h = calculate_h();
}
int KT_GenericButton::calculate_w(KT_WindowBase*, const char* text) {
  // Measured in the medium font plus 20 pixels of margin, and used for the width only when the
  // caller gives none.
  return get_text_width(MEDIUMFONT, text) + 20;
}
int KT_GenericButton::calculate_h() { return 28; }

KT_Bar::KT_Bar(int x, int y, int w, VFrame*) : KT_WindowBase(x, y, w, 2) {}

// -- drawing --------------------------------------------------------------------

void KT_WindowBase::draw_3d_border(int bx, int by, int bw, int bh, int is_down) {
  // Kept apart from the other drawing records, in the order of the calls.
  borders_3d.push_back({bx, by, bw, bh, is_down});
}

// -- lookups for tests ---------------------------------------------------------

static void collect(KT_WindowBase* root, const char* kind, const char* text,
                    std::vector<KT_WindowBase*>& out, bool first) {
  // Walks the tree depth first, testing a widget before its own children. The root itself is not
  // tested, and a null kind or text matches anything.
  for (KT_WindowBase* c : root->get_children()) {
    if ((!kind || !strcmp(c->kind(), kind)) && (!text || c->label() == text)) {
      out.push_back(c);
      if (first) return;
    }
    collect(c, kind, text, out, first);
    // Once the first match is in, each level returns at once, so out holds a single entry.
    if (first && !out.empty()) return;
  }
}

KT_WindowBase* kt_find_widget(KT_WindowBase* root, const char* kind, const char* text) {
  if (!root) return nullptr;
  std::vector<KT_WindowBase*> out;
  collect(root, kind, text, out, true);
  // Null when nothing matches. The widget still belongs to its tree and must not be deleted as if
  // it were the caller's.
  return out.empty() ? nullptr : out[0];
}

std::vector<KT_WindowBase*> kt_find_widgets(KT_WindowBase* root, const char* kind) {
  std::vector<KT_WindowBase*> out;
  if (root) collect(root, kind, nullptr, out, false);
  return out;
}

// Scales and truncates toward zero: 10 at a scale of 1.25 is 12.5 and gives 12. Results outside
// the range of int stop at its ends.
static int kt_scaled(double design, double scale) {
  const double v = design * scale;
  // Written as a negated comparison so that NaN, which fails every ordering test, lands here too
  // and becomes 0. Converting it to int would be undefined.
  if (!(v > (double)INT_MIN)) return v != v ? 0 : INT_MIN;
  if (v >= (double)INT_MAX) return INT_MAX;
  return (int)v;
}

int kt_xs(double design) { return kt_scaled(design, KT_Resources::get()->x_scale); }
int kt_ys(double design) { return kt_scaled(design, KT_Resources::get()->y_scale); }

// -- modifier keys ----------------------------------------------------------------

namespace {
// Shared by all widgets and atomic, so a handler on another thread can read it. The user_ methods
// that take modifiers set it before the handler and zero it after.
std::atomic<int> modifier_state{0};
}

int KT_WindowBase::ctrl_down() { return (modifier_state & KT_CTRL_MASK) ? 1 : 0; }
int KT_WindowBase::shift_down() { return (modifier_state & KT_SHIFT_MASK) ? 1 : 0; }
int KT_WindowBase::alt_down() { return (modifier_state & KT_ALT_MASK) ? 1 : 0; }
int KT_WindowBase::get_modifiers() { return modifier_state; }
void KT_WindowBase::set_modifiers(int mask) { modifier_state = mask; }

// -- KT_ScrollBar -----------------------------------------------------------------


KT_ScrollBar::KT_ScrollBar(int orientation, int x, int y, int pixels, int64 length,
                           int64 position, int64 handle_length)
    : KT_WindowBase(x, y, 17, 17), orientation(orientation), pixels(0), length(length),
      position(position), handle_length(handle_length) {
  // The 17 by 17 size above is provisional; the length along the bar is set here.
  set_pixels(pixels);
}

void KT_ScrollBar::set_pixels(int p) {
  pixels = p;
  // The pixels run along the bar and the thickness comes from get_span.
  if (orientation == SCROLL_VERT) w = get_span(orientation), h = p;
  else w = p, h = get_span(orientation);
}

int KT_ScrollBar::update_length(int64 l, int64 p, int64 hl, int flush) {
  // All three are stored unclamped and without a handler call; the limits apply to user_scroll.
  length = l, position = p, handle_length = hl;
  if (flush) flushes++;
  return 0;
}

int KT_ScrollBar::update_value(int64 p) {
  position = p;
  return 0;
}

int KT_ScrollBar::reposition_window(int nx, int ny, int p) {
  x = nx, y = ny;
  set_pixels(p);
  return 0;
}

int KT_ScrollBar::user_scroll(int64 p) {
  // The furthest start that still fills the handle: length 100 with a handle of 30 allows 0 to 70,
  // so a request for 90 becomes 70. A handle longer than the content leaves only 0.
  const int64 top = length - handle_length > 0 ? length - handle_length : 0;
  position = p < 0 ? 0 : (p > top ? top : p);
  return handle_event();
}

// -- a theme's painting --------------------------------------------------------

void KT_WindowBase::draw_box(int bx, int by, int bw, int bh, KT_Pixmap*) {
  paintings.push_back({KT_PaintOp::BOX, bx, by, bw, bh, color});
}
void KT_WindowBase::draw_3segmenth(int bx, int by, int bw, VFrame* image, KT_Pixmap*) {
  // The height comes from the image, since only the width is stretched; without an image it is 0.
  paintings.push_back({KT_PaintOp::SEGMENT3H, bx, by, bw, image ? image->get_h() : 0, color, image});
}
void KT_WindowBase::draw_3segmentv(int bx, int by, int bh, VFrame* image, KT_Pixmap*) {
  paintings.push_back({KT_PaintOp::SEGMENT3V, bx, by, image ? image->get_w() : 0, bh, color, image});
}
void KT_WindowBase::draw_9segment(int bx, int by, int bw, int bh, VFrame* image, KT_Pixmap*) {
  paintings.push_back({KT_PaintOp::SEGMENT9, bx, by, bw, bh, color, image});
}
void KT_WindowBase::draw_vframe(VFrame* image, int dx, int dy, int dw, int dh, int sx, int sy,
                                int sw, int sh, KT_Pixmap*) {
  const int iw = image ? image->get_w() : 0, ih = image ? image->get_h() : 0;
  // A negative target size means the image's own: a 40 by 30 image with dw of -1 is recorded 40
  // wide. Zero is kept as zero.
  KT_PaintOp op{KT_PaintOp::VFRAME, dx, dy, dw < 0 ? iw : dw, dh < 0 ? ih : dh, color, image};
  // The source size follows the same rule but is settled separately, so a part of the image can be
  // recorded as scaled to another size.
  op.src_x = sx, op.src_y = sy, op.src_w = sw < 0 ? iw : sw, op.src_h = sh < 0 ? ih : sh;
  paintings.push_back(op);
}
