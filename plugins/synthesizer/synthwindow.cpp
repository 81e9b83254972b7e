/*
 * Builds the synthesizer's window and turns its mouse, key and control events into edits of the
 * SynthConfig held by the plugin. Most handlers write the config first, then call
 * send_configure_change, and refresh whatever else shows the same value; the scroll bars only lay
 * out their area again. Redrawing goes the other way: update_gui and its helpers read the config
 * and push it into the widgets. create_objects has to run before those helpers, because they use
 * the child windows, scroll bars and key images it makes.
 */
#include "synthwindow.h"

#include "keyimages.h"
#include "language.h"
#include "saturate.h"
#include "synthesizer.h"
#include "theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// -- the keyboard ------------------------------------------------------------------------

const float keyboard_freqs[SYNTH_KEYS] = {
    65.4064, 69.2957, 73.4162, 77.7817, 82.4069, 87.3071, 92.4986, 97.9989, 103.826, 110,
    116.541, 123.471, 130.81,  138.59,  146.83,  155.56,  164.81,  174.61,  185,     196,
    207.65,  220,     233.08,  246.94,  261.63,  277.18,  293.66,  311.13,  329.63,  349.23,
    369.99,  392,     415.3,   440,     466.16,  493.88,  523.251, 554.365, 587.33,  622.254,
    659.255, 698.456, 739.989, 783.991, 830.609, 880,     932.328, 987.767, 1046.5,  1108.73,
    1174.66, 1244.51, 1318.51, 1396.91, 1479.98, 1567.98, 1661.22, 1760,    1864.66, 1975.53,
    2093,
};

// Two runs of twelve keys, each in semitone order. An entry's index is the note number minus
// SYNTH_FIRST_SHORTCUT; the string is drawn as the label, and its first character is compared with
// the key pressed.
const char* const keyboard_map[SYNTH_SHORTCUTS] = {
    "q", "2", "w", "3", "e", "r", "5", "t", "6", "y", "7", "u",
    "z", "s", "x", "d", "c", "v", "g", "b", "h", "n", "j", "m",
};

// Note 0 is a C, so the remainder by 12 is the place in the octave: 1, 3, 6, 8 and 10 are the
// sharps. Note 13 gives 1 and is black, note 12 gives 0 and is white.
int synth_key_is_black(int n) {
  switch (n % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10: return 1;
  }
  return 0;
}

// The digit counts octaves from this keyboard's first key, not by standard pitch names: note 33,
// 440 Hz, has 33 % 12 = 9 and 33 / 12 = 2 and reads "A2". The caller supplies a buffer with room
// for the name and its terminator.
void synth_key_name(char* text, int n) {
  static const char* const names[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                      "F#", "G",  "G#", "A",  "A#", "B"};
  sprintf(text, "%s%d", names[n % 12], n / 12);
}

namespace {
// Falls back to 2 pixels when the plugin has no theme, so layout code can use the result without
// testing for null.
int widget_border(Synth* synth) {
  KT_Theme* theme = synth->get_theme();
  return theme ? theme->widget_border : 2;
}
}  // namespace

// -- window ---------------------------------------------------------------------------------

namespace {
// A window size from the defaults may be any number: held between the
// window's minimum and a size every drawing area can hold.
int window_width(int w) { return std::clamp(w, kt_xs(400), 8192); }
int window_height(int h) { return std::clamp(h, kt_ys(350), 8192); }
}  // namespace

// Opens at the size kept in the plugin. resize_event writes the size back there, so a window
// opened later from the same plugin starts at the last one.
SynthWindow::SynthWindow(Synth* synth)
    : PluginClientWindow(synth, window_width(synth->window_w), window_height(synth->window_h),
                         kt_xs(400), kt_ys(350), 1),
      synth(synth) {}

// This body runs before the base class destructor. The rows go first because each one takes its
// widgets out of osc_subwindow, which must still exist then. The key images belong to this window,
// not to the notes that draw them.
SynthWindow::~SynthWindow() {
  for (SynthOscGUI* row : oscillators) delete row;
  for (int i = 0; i < 5; i++) {
    delete white_key[i];
    delete black_key[i];
  }
}

// The order matters: images come before anything measured in key sizes, and several widgets are
// placed from the width or height of one made earlier. The update calls come last, when the
// windows they read exist.
int SynthWindow::create_objects() {
  // Both tables give the five faces in the same order, because white_key and black_key go to the
  // same SynthNote constructor as image sets. sizeof gives the byte count only while the images
  // are visible here as arrays, not pointers.
  const struct {
    const unsigned char* data;
    long size;
  } white[5] = {{white_up_png, sizeof(white_up_png)},
                {white_hi_png, sizeof(white_hi_png)},
                {white_on_png, sizeof(white_on_png)},
                {white_dn_png, sizeof(white_dn_png)},
                {white_onhi_png, sizeof(white_onhi_png)}},
    black[5] = {{black_up_png, sizeof(black_up_png)},
                {black_hi_png, sizeof(black_hi_png)},
                {black_on_png, sizeof(black_on_png)},
                {black_dn_png, sizeof(black_dn_png)},
                {black_onhi_png, sizeof(black_onhi_png)}};
  for (int i = 0; i < 5; i++) {
    white_key[i] = new VFramePng(VFramePng::PngBytes{white[i].data, (long)white[i].size});
    black_key[i] = new VFramePng(VFramePng::PngBytes{black[i].data, (long)black[i].size});
  }
  // One face sets the size for its whole set; key positions, label rows and the scroll length are
  // all worked out from these four numbers.
  white_key_w = white_key[0]->get_w();
  white_key_h = white_key[0]->get_h();
  black_key_w = black_key[0]->get_w();
  black_key_h = black_key[0]->get_h();
  const int border = widget_border(synth);

  menu = add_subwindow(new KT_MenuBar(0, 0, get_w()));
  KT_Menu* level_menu = new KT_Menu(_("Level"));
  KT_Menu* phase_menu = new KT_Menu(_("Phase"));
  KT_Menu* harmonic_menu = new KT_Menu(_("Harmonic"));
  menu->add_menu(level_menu);
  menu->add_menu(phase_menu);
  menu->add_menu(harmonic_menu);
  const struct {
    KT_Menu* menu;
    const char* text;
  } presets[] = {
      {level_menu, "Invert"},       {level_menu, "Maximum"},  {level_menu, "Random"},
      {level_menu, "Sine"},         {level_menu, "Slope"},    {level_menu, "Zero"},
      {phase_menu, "Invert"},       {phase_menu, "Random"},   {phase_menu, "Sine"},
      {phase_menu, "Zero"},         {harmonic_menu, "Minimum"}, {harmonic_menu, "Enumerate"},
      {harmonic_menu, "Even"},      {harmonic_menu, "Fibonnacci"}, {harmonic_menu, "Odd"},
      {harmonic_menu, "Prime"},
  };
  int kind = 0;
  // The kind is simply the position in the table: the seventh entry, phase "Invert", gets 6, which
  // is PHASE_INVERT.
  for (const auto& preset : presets) preset.menu->add_item(new SynthPreset(this, _(preset.text), kind++));

  add_subwindow(new KT_Title(kt_xs(10), kt_ys(30), _("Waveform")));
  canvas = add_subwindow(new SynthCanvas(synth, this, kt_xs(10), kt_ys(50), kt_xs(230), kt_ys(160)));
  canvas->update();

  add_subwindow(new KT_Title(kt_xs(250), kt_ys(30), _("Wave Function")));
  // Starts empty because waveform_to_text leaves the buffer alone when the wave function is out of
  // range.
  char text[64] = "";
  waveform_to_text(text, synth->config.wavefunction);
  waveform = add_subwindow(new SynthWaveForm(synth, kt_xs(250), kt_ys(50), text));
  waveform->create_objects();

  add_subwindow(new KT_Title(kt_xs(250), kt_ys(80), _("Base Frequency:")));
  base_freq = add_subwindow(new SynthBaseFreq(synth, this, kt_xs(250), kt_ys(110)));
  freqpot = add_subwindow(
      new SynthFreqPot(synth, this, kt_xs(250) + base_freq->get_w() + border, kt_ys(100)));
  add_subwindow(new KT_Title(kt_xs(250), kt_ys(150), _("Wetness:")));
  wetness = add_subwindow(new SynthWetness(synth, kt_xs(320), kt_ys(140)));
  clear = add_subwindow(new SynthClear(synth, kt_xs(250), kt_ys(190)));

  add_subwindow(new KT_Title(kt_xs(50), kt_ys(220), _("Level")));
  add_subwindow(new KT_Title(kt_xs(125), kt_ys(220), _("Phase")));
  add_subwindow(new KT_Title(kt_xs(200), kt_ys(220), _("Harmonic")));
  const int osc_y = kt_ys(240);
  // Rows live in their own subwindow so that those scrolled out of range are cut off at its edges.
  // The height is held to at least 1 in case the window is shorter than the rows' top.
  osc_subwindow = add_subwindow(
      new KT_SubWindow(kt_xs(10), osc_y, kt_xs(265), std::max(get_h() - osc_y, 1)));
  osc_scroll = add_subwindow(
      new OscScroll(synth, this, osc_subwindow->get_x() + osc_subwindow->get_w(), osc_y,
                    std::max(get_h() - osc_y, 1)));
  add_osc = add_subwindow(new SynthAddOsc(synth, this, kt_xs(295), kt_ys(240)));
  delete_osc = add_subwindow(new SynthDelOsc(synth, this, kt_xs(295), kt_ys(270)));

  const int keys_x = kt_xs(250) + waveform->get_w() + kt_xs(50);
  const int text_h = get_text_height(MEDIUMFONT);
  const int keyboard_x = keys_x + kt_xs(20), keyboard_y = kt_ys(30);
  // Tall enough for the white keys plus two lines of shortcut labels, the upper for black keys and
  // the lower for white ones.
  note_subwindow = add_subwindow(new KT_SubWindow(
      keyboard_x, keyboard_y, std::max(get_w() - keyboard_x, 1),
      white_key_h + 2 * text_h + 3 * border));
  note_scroll = add_subwindow(
      new NoteScroll(synth, this, keys_x, note_subwindow->get_y() + note_subwindow->get_h(),
                     note_subwindow->get_w()));
  momentary = add_subwindow(new SynthMomentary(
      this, keys_x, note_scroll->get_y() + note_scroll->get_h() + border, _("Momentary notes")));
  hint = add_subwindow(new KT_Title(keys_x, momentary->get_y() + momentary->get_h() + border,
                                    _("Ctrl or Shift to select multiple notes.")));

  // The first calls also build: update_oscillators makes a row per oscillator and update_notes
  // makes the keys and their labels. Later calls move what is already there.
  update_scrollbar();
  update_oscillators();
  update_notes();
  show_window(1);
  return 0;
}

// Writes nothing for a value outside SYNTH_SINE to SYNTH_DC, so the caller must initialise the
// buffer. The names are indexed by the enum's values and have to keep its order.
void SynthWindow::waveform_to_text(char* text, int wavefunction) {
  static const char* const names[] = {"Sine",  "Sawtooth", "Square", "Triangle",
                                      "Pulse", "Noise",    "DC"};
  if (wavefunction >= 0 && wavefunction <= SYNTH_DC) strcpy(text, _(names[wavefunction]));
}

// Both controls show note slot 0 only, even when a chord is held. The pot takes whole numbers, so
// 65.4064 in the text box stands beside 65 on the pot.
void SynthWindow::update_freq_controls() {
  base_freq->update((float)synth->config.base_freq[0]);
  freqpot->update(truncate_to_int64(synth->config.base_freq[0]));
}

// Brings the whole window in line with the config after a change made elsewhere, such as a preset
// or an added oscillator. The scroll bar gets its new length before update_oscillators reads its
// position to place the rows.
void SynthWindow::update_gui() {
  char text[64] = "";
  freqpot->update(truncate_to_int64(synth->config.base_freq[0]));
  base_freq->update((float)synth->config.base_freq[0]);
  wetness->update((float)synth->config.wetness);
  waveform_to_text(text, synth->config.wavefunction);
  waveform->set_text(text);
  momentary->update(synth->config.momentary_notes);
  update_scrollbar();
  update_oscillators();
  canvas->update();
  update_note_selection();
  show_window(1);
}

// Works with the clamped size from here on, so the children, the base class and the size stored in
// the plugin agree. The scroll bars are resized before the update calls that take positions from
// them.
int SynthWindow::resize_event(int w, int h) {
  w = window_width(w);
  h = window_height(h);
  KT_WindowBase::resize_event(w, h);
  osc_subwindow->reposition_window(osc_subwindow->get_x(), osc_subwindow->get_y(),
                                   osc_subwindow->get_w(),
                                   std::max(h - osc_subwindow->get_y(), 1));
  osc_subwindow->clear_box(0, 0, osc_subwindow->get_w(), osc_subwindow->get_h());
  osc_scroll->reposition_window(osc_scroll->get_x(), osc_scroll->get_y(),
                                std::max(h - osc_scroll->get_y(), 1));
  note_subwindow->reposition_window(note_subwindow->get_x(), note_subwindow->get_y(),
                                    std::max(w - note_subwindow->get_x(), 1),
                                    note_subwindow->get_h());
  note_scroll->reposition_window(note_scroll->get_x(), note_scroll->get_y(),
                                 std::max(w - note_scroll->get_x(), 1));
  note_scroll->update_length(white_key_w + (white_key_w * 427) / 12, note_scroll->get_position(),
                             note_subwindow->get_w());
  update_scrollbar();
  update_notes();
  update_oscillators();
  synth->window_w = w;
  synth->window_h = h;
  return 1;
}

int SynthWindow::keypress_event() {
  const int key = get_keypress();
  // Tested before the notes, since "w" is also a note shortcut and Ctrl with a shortcut otherwise
  // adds or removes a note.
  if (ctrl_down() && (key == 'w' || key == 'W')) {
    close_event();
    return 1;
  }
  // The first note that claims the key ends the search; help is tried only when none does.
  for (SynthNote* note : notes)
    if (note && note->keypress_event()) return 1;
  return context_help_check_and_show();
}

int SynthWindow::keyrelease_event() {
  for (SynthNote* note : notes)
    if (note && note->keyrelease_event()) return 1;
  return 0;
}

void SynthWindow::update_scrollbar() {
  // Scrolled length is rows times the scaled row height: eight oscillators at scale 1 give 320.
  // The cast covers the row height alone, so the product is formed in 64 bits.
  osc_scroll->update_length((int64)(40 * KT_Resources::get()->y_scale) * synth->config.total_oscillators(),
                            osc_scroll->get_position(), osc_subwindow->get_h());
}

// Matches the rows to the config by index: existing rows are moved and refreshed, missing ones are
// appended, surplus ones dropped. Row i always belongs to oscillator i, which the rows' handlers
// rely on.
void SynthWindow::update_oscillators() {
  const int n = synth->config.total_oscillators();
  const int64 scroll = osc_scroll->get_position();
  for (int i = 0; i < n; i++) {
    // Top of the row after scrolling: at scale 1, row 3 with the bar at 50 lies at 120 - 50 = 70.
    // Rows above the view get a negative y.
    const int y = (int)(kt_ys(40) * (int64)i - scroll);
    SynthOscillatorConfig* config = synth->config.oscillator_config[i];
    if (i < (int)oscillators.size()) {
      SynthOscGUI* row = oscillators[i];
      row->title->reposition_window(row->title->get_x(), y + kt_ys(15));
      row->level->reposition_window(row->level->get_x(), y);
      row->level->update(config->level);
      row->phase->reposition_window(row->phase->get_x(), y);
      // The config keeps a fraction of a period and the pot shows degrees: 0.25 becomes 90.
      row->phase->update(truncate_to_int64((double)config->phase * 360));
      row->freq->reposition_window(row->freq->get_x(), y);
      row->freq->update(config->freq_factor);
    } else {
      SynthOscGUI* row = new SynthOscGUI(this, i);
      row->create_objects(y);
      oscillators.push_back(row);
    }
  }
  // Oscillators leave the bank from its end, so dropping the last rows keeps the others paired
  // with their own. The row's destructor also removes its widgets from the subwindow.
  while ((int)oscillators.size() > n) {
    delete oscillators.back();
    oscillators.pop_back();
  }
}

namespace {
// Guards the subtraction of SYNTH_FIRST_SHORTCUT: outside this range it would index past
// keyboard_map and note_titles.
inline int has_shortcut(int number) {
  return number >= SYNTH_FIRST_SHORTCUT && number < SYNTH_FIRST_SHORTCUT + SYNTH_SHORTCUTS;
}
}  // namespace

// A key and its shortcut label are made on the first call and moved after it;
// *current_title counts the labels placed.
void SynthWindow::update_whitekey(int number, int* current_title, int x, int y) {
  if (!notes[number])
    notes[number] = note_subwindow->add_subwindow(new SynthNote(this, white_key, number, x, y));
  else
    notes[number]->reposition_window(x, y);
  if (!has_shortcut(number)) return;
  const int text_h = get_text_height(MEDIUMFONT);
  // Centred with the width of "O" for all labels, so narrow and wide letters start at the same
  // offset from their keys.
  const int title_x = x + white_key_w / 2 - get_text_width(MEDIUMFONT, "O") / 2;
  // One text line lower than the black keys' labels, so that neighbouring labels do not run into
  // each other.
  const int title_y = y + white_key_h + kt_ys(5) + text_h + kt_ys(5);
  // A reference to the array slot, so a title made below is stored there and found again on the
  // next call.
  KT_Title*& title = note_titles[number - SYNTH_FIRST_SHORTCUT];
  if (!title)
    title = note_subwindow->add_subwindow(
        new KT_Title(title_x, title_y, keyboard_map[number - SYNTH_FIRST_SHORTCUT]));
  else
    title->reposition_window(title_x, title_y);
  (*current_title)++;
}

void SynthWindow::update_blackkey(int number, int* current_title, int x, int y) {
  if (!notes[number])
    notes[number] = note_subwindow->add_subwindow(new SynthNote(this, black_key, number, x, y));
  else
    notes[number]->reposition_window(x, y);
  if (!has_shortcut(number)) return;
  const int title_x = x + black_key_w / 2 - get_text_width(MEDIUMFONT, "O") / 2;
  // Measured from the white key's height although this key is black, which puts the label below
  // the whole keyboard.
  const int title_y = y + white_key_h + kt_ys(5);
  KT_Title*& title = note_titles[number - SYNTH_FIRST_SHORTCUT];
  if (!title)
    title = note_subwindow->add_subwindow(
        new KT_Title(title_x, title_y, keyboard_map[number - SYNTH_FIRST_SHORTCUT]));
  else
    title->reposition_window(title_x, title_y);
  (*current_title)++;
}

void SynthWindow::update_notes() {
  note_subwindow->clear_box(0, 0, note_subwindow->get_w(), note_subwindow->get_h());
  // The scroll position becomes a negative offset, so scrolling right moves all keys left.
  const int x0 = (int)-note_scroll->get_position();
  const int y = 0;
  int current_title = 0;
  // The white keys first, so that the black ones lie on top.
  int white = 0;
  for (int i = 0; i < SYNTH_KEYS; i++) {
    if (synth_key_is_black(i)) continue;
    update_whitekey(i, &current_title, x0 + white * white_key_w, y);
    white++;
  }
  for (int i = 0; i < SYNTH_KEYS; i++) {
    if (!synth_key_is_black(i)) continue;
    // Left edge of the key's octave, seven white keys per octave. For note 13 with white keys 24
    // wide, c is x0 + 168, and case 1 adds half a key to give x0 + 180.
    const int c = x0 + (i / 12) * 7 * white_key_w;
    int x = c;
    switch (i % 12) {
      case 1: x = c + white_key_w / 2; break;
      case 3: x = c + white_key_w + (2 * white_key_w) / 3; break;
      case 6: x = c + 3 * white_key_w + white_key_w / 2; break;
      case 8: x = c + 5 * white_key_w - black_key_w / 2 - 2; break;
      case 10: x = c + 5 * white_key_w + (2 * white_key_w) / 3; break;
    }
    update_blackkey(i, &current_title, x, y);
  }
  // The length is a little more than the keys need. The 61 table entries include 36 white keys: at
  // a width of 12 they take 432, and this gives 12 + 427 = 439.
  note_scroll->update_length(white_key_w + (white_key_w * 427) / 12, note_scroll->get_position(),
                             note_subwindow->get_w());
}

// Lights the keys from the plugin's notes rather than from clicks, so keys cleared by another note
// or changed by a frequency control follow. Keys not yet made are skipped.
void SynthWindow::update_note_selection() {
  for (int i = 0; i < SYNTH_KEYS; i++)
    if (notes[i]) notes[i]->set_value(synth->freq_exists(keyboard_freqs[i]));
}

// -- keys ------------------------------------------------------------------------------------

SynthNote::SynthNote(SynthWindow* window, VFrame** images, int number, int x, int y)
    : KT_Toggle(x, y, images, window->synth->freq_exists(keyboard_freqs[number])),
      window(window),
      number(number) {
  set_select_drag(1);
  set_radial(1);
  // A draw made while the base constructor runs cannot reach this class's draw_face, so the face
  // with the key's name is drawn here.
  draw_face(0);
}

// Without momentary mode, Ctrl or Shift keeps the notes already held and builds a chord; otherwise
// the old notes are dropped first. The selection is refreshed for the whole keyboard because other
// keys may have gone out.
int SynthNote::start_note() {
  Synth* synth = window->synth;
  if (synth->config.momentary_notes) {
    // Set in momentary mode only; keyrelease_event uses it to stop just a note that this key
    // started.
    note_on = 1;
    synth->delete_freqs();
  } else if (!ctrl_down() && !shift_down()) {
    synth->delete_freqs();
  }
  synth->new_freq(keyboard_freqs[number]);
  window->update_freq_controls();
  synth->send_configure_change();
  window->update_note_selection();
  return 1;
}

// Removes this key's frequency and leaves the rest of a chord sounding. The frequency controls are
// refreshed because slot 0 may have changed.
int SynthNote::stop_note() {
  Synth* synth = window->synth;
  note_on = 0;
  synth->delete_freq(keyboard_freqs[number]);
  window->update_freq_controls();
  synth->send_configure_change();
  window->update_note_selection();
  return 1;
}

// The base class paints the key first, so the name lands on top. Black keys carry no name.
int SynthNote::draw_face(int flash) {
  KT_Toggle::draw_face(flash);
  if (!synth_key_is_black(number)) {
    char name[16];
    synth_key_name(name, number);
    const int border = widget_border(window->synth);
    draw_text(get_w() / 2 - get_text_width(MEDIUMFONT, name) / 2,
              get_h() - get_text_height(MEDIUMFONT) - border, name);
  }
  return 0;
}

// The first key pressed decides what the drag does. Ctrl or Shift on a sounding note turns it off
// and clears starting_notes, so keys dragged over next are stopped too; any other press starts
// notes along the way.
int SynthNote::button_press_event() {
  if (!cursor_inside()) return 0;
  window->starting_notes = 1;
  if ((ctrl_down() || shift_down()) && window->synth->freq_exists(keyboard_freqs[number])) {
    stop_note();
    window->starting_notes = 0;
  } else {
    start_note();
    window->starting_notes = 1;
  }
  window->current_note = number;
  return 1;
}

int SynthNote::cursor_motion_event() {
  // current_note is -1 when no press is in progress, so merely moving over the keys plays nothing.
  if (window->current_note >= 0 && cursor_inside()) {
    if (window->starting_notes) start_note();
    else stop_note();
    // Hands the press to the key now under the cursor, so that this key, and not the one first
    // pressed, answers the release.
    window->current_note = number;
  }
  return KT_Toggle::cursor_motion_event();
}

// Ends the drag. In momentary mode the note stops with the button; otherwise it stays on until
// another action removes it.
int SynthNote::button_release_event() {
  if (window->current_note == number) {
    if (window->synth->config.momentary_notes) {
      stop_note();
      set_value(0);
    }
    window->current_note = -1;
  }
  return KT_Toggle::button_release_event();
}

int SynthNote::keypress_event() {
  const int key = get_keypress();
  // Tested ahead of the shortcuts because "h" is one of them.
  if (alt_down() && (key == 'h' || key == 'H')) return window->context_help_show();
  if (number < SYNTH_FIRST_SHORTCUT || number >= SYNTH_FIRST_SHORTCUT + SYNTH_SHORTCUTS) return 0;
  if (key != keyboard_map[number - SYNTH_FIRST_SHORTCUT][0]) return 0;
  // Ctrl or Shift makes a repeated press a toggle, as with the mouse.
  if ((ctrl_down() || shift_down()) && window->synth->freq_exists(keyboard_freqs[number])) {
    stop_note();
  } else {
    start_note();
    set_value(1);
  }
  return 1;
}

// Returns 0 outside momentary mode, where notes outlast the key press and the release means
// nothing.
int SynthNote::keyrelease_event() {
  if (number < SYNTH_FIRST_SHORTCUT || number >= SYNTH_FIRST_SHORTCUT + SYNTH_SHORTCUTS) return 0;
  if (get_keypress() != keyboard_map[number - SYNTH_FIRST_SHORTCUT][0]) return 0;
  if (note_on && window->synth->config.momentary_notes) {
    stop_note();
    set_value(0);
    return 1;
  }
  return 0;
}

// -- canvas ----------------------------------------------------------------------------------

SynthCanvas::SynthCanvas(Synth* synth, SynthWindow* window, int x, int y, int w, int h)
    : KT_SubWindow(x, y, w, h, 0x000000), synth(synth), window(window) {}

// Draws one pass of the summed wave, x running from 0 towards 1 across the width, over a red zero
// line. A point of 1 reaches the top edge: with a height of 160 it is drawn 80 above the middle at
// 80.
void SynthCanvas::update() {
  const int w = get_w(), h = get_h();
  clear_box(0, 0, w, h);
  set_color(0xff0000);
  draw_line(0, h / 2, w, h / 2);
  set_color(0x00ff00);
  // Worked out once per redraw, since it is the same for every column.
  const double normalize = 1 / synth->get_total_power();
  auto value = [&](int i) {
    // Keyframe text may make the bank's sum anything: the line stays on the canvas's scale.
    const double v = h * synth->get_point((float)i / w, normalize) * 0.5;
    // v == v fails only for NaN, which is drawn on the zero line. The bounds apply before the
    // cast, as converting a double too large for int is undefined.
    return v == v ? (int)std::max(-1e6, std::min(1e6, v)) : 0;
  };
  int previous = value(0);
  for (int i = 1; i < w; i++) {
    const int current = value(i);
    draw_line(i - 1, h / 2 - previous, i, h / 2 - current);
    previous = current;
  }
  flash(1);
}

// -- controls --------------------------------------------------------------------------------

SynthWaveFormItem::SynthWaveFormItem(Synth* synth, const char* text, int value)
    : KT_MenuItem(text), synth(synth), value(value) {}

int SynthWaveFormItem::handle_event() {
  // Set before the canvas redraws, because the canvas takes its points from the plugin's current
  // configuration.
  synth->config.wavefunction = value;
  SynthWindow* window = dynamic_cast<SynthWindow*>(get_popup_menu()->get_top_level());
  // The cast gives null when the menu's top level is not a SynthWindow; the redraw is then skipped
  // and the config change still goes out.
  if (window) window->canvas->update();
  get_popup_menu()->set_text(get_text());
  synth->send_configure_change();
  return 1;
}

SynthWaveForm::SynthWaveForm(Synth* synth, int x, int y, const char* text)
    : KT_PopupMenu(x, y, kt_xs(120), text), synth(synth) {}

int SynthWaveForm::create_objects() {
  static const char* const names[] = {"Sine", "Sawtooth", "Square", "Triangle", "Pulse", "Noise"};
  // The index doubles as the stored wave function, so the names must follow SYNTH_SINE to
  // SYNTH_NOISE, 0 to 5. SYNTH_DC has no entry here, though waveform_to_text can show it.
  for (int i = 0; i < 6; i++) add_item(new SynthWaveFormItem(synth, _(names[i]), i));
  return 0;
}

SynthBaseFreq::SynthBaseFreq(Synth* synth, SynthWindow* window, int x, int y)
    : KT_TextBox(x, y, kt_xs(100), 1, (float)synth->config.base_freq[0], 1, MEDIUMFONT, 2),
      synth(synth),
      window(window) {}

// Edits slot 0 and leaves the other notes alone. Values of 30000 or more, and NaN, fail the test
// and change nothing; text that does not begin with a number reads as 0.
int SynthBaseFreq::handle_event() {
  const double value = strtod(get_text(), nullptr);
  if (value < 30000) {
    synth->config.base_freq[0] = value;
    window->freqpot->update(truncate_to_int64(value));
    synth->send_configure_change();
    window->update_note_selection();
  }
  return 1;
}

SynthFreqPot::SynthFreqPot(Synth* synth, SynthWindow* window, int x, int y)
    : KT_QPot(x, y, truncate_to_int64(synth->config.base_freq[0])), synth(synth), window(window) {}

int SynthFreqPot::handle_event() {
  const int64 value = get_value();
  // Takes 1 to 29999 whole hertz; outside that the config keeps its old value. The keyboard is
  // refreshed since the new frequency may no longer match the key that was lit.
  if (value > 0 && value < 30000) {
    synth->config.base_freq[0] = (double)value;
    window->base_freq->update((float)value);
    synth->send_configure_change();
    window->update_note_selection();
  }
  return 1;
}

SynthWetness::SynthWetness(Synth* synth, int x, int y)
    : KT_FPot(x, y, (float)synth->config.wetness, -96, 0), synth(synth) {}

int SynthWetness::handle_event() {
  synth->config.wetness = get_value();
  synth->send_configure_change();
  return 1;
}

SynthClear::SynthClear(Synth* synth, int x, int y)
    : KT_GenericButton(x, y, _("Clear")), synth(synth) {}

int SynthClear::handle_event() {
  synth->config.reset();
  synth->send_configure_change();
  // This button holds no window pointer, so the refresh goes through the plugin.
  synth->update_gui();
  return 1;
}

SynthAddOsc::SynthAddOsc(Synth* synth, SynthWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Add")), synth(synth), window(window) {}

int SynthAddOsc::handle_event() {
  synth->add_oscillator();
  synth->send_configure_change();
  // The full update makes the new oscillator's row, lengthens the scroll bar and redraws the wave.
  window->update_gui();
  return 1;
}

SynthDelOsc::SynthDelOsc(Synth* synth, SynthWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Delete")), synth(synth), window(window) {}

int SynthDelOsc::handle_event() {
  synth->delete_oscillator();
  synth->send_configure_change();
  // Drops the surplus row. This comes after the config change, since update_oscillators compares
  // the rows with the new count.
  window->update_gui();
  return 1;
}

SynthMomentary::SynthMomentary(SynthWindow* window, int x, int y, const char* text)
    : KT_CheckBox(x, y, window->synth->config.momentary_notes, text), window(window) {}

int SynthMomentary::handle_event() {
  // Changes the mode only: notes already sounding are not stopped here.
  window->synth->config.momentary_notes = get_value();
  window->synth->send_configure_change();
  return 1;
}

OscScroll::OscScroll(Synth* synth, SynthWindow* window, int x, int y, int h)
    : KT_ScrollBar(SCROLL_VERT, x, y, h, 0, 0, h), synth(synth), window(window) {}

int OscScroll::handle_event() {
  // The position is read back from the bar inside update_oscillators, which also reloads the rows'
  // values from the config.
  window->update_oscillators();
  return 1;
}

NoteScroll::NoteScroll(Synth* synth, SynthWindow* window, int x, int y, int w)
    : KT_ScrollBar(SCROLL_HORIZ, x, y, w, 0, 0, w), synth(synth), window(window) {}

int NoteScroll::handle_event() {
  window->update_notes();
  return 1;
}

// -- oscillator rows -------------------------------------------------------------------------

SynthOscGUI::SynthOscGUI(SynthWindow* window, int number) : window(window), number(number) {}

// Each widget leaves its parent before it is deleted, so the subwindow is not left holding a
// pointer to freed memory. Null entries are skipped.
SynthOscGUI::~SynthOscGUI() {
  KT_WindowBase* area = window->osc_subwindow;
  KT_WindowBase* widgets[] = {title, level, phase, freq};
  for (KT_WindowBase* widget : widgets) {
    if (!widget) continue;
    area->remove_child(widget);
    delete widget;
  }
}

void SynthOscGUI::create_objects(int y) {
  char text[32];
  // Rows count from 0 inside and from 1 on screen: number 0 reads "1:".
  snprintf(text, sizeof(text), "%d:", number + 1);
  KT_WindowBase* area = window->osc_subwindow;
  title = area->add_subwindow(new KT_Title(kt_xs(10), y + kt_ys(15), text));
  level = area->add_subwindow(new SynthOscGUILevel(window->synth, window, number, y));
  phase = area->add_subwindow(new SynthOscGUIPhase(window->synth, window, number, y));
  freq = area->add_subwindow(new SynthOscGUIFreq(window->synth, window, number, y));
}

SynthOscGUILevel::SynthOscGUILevel(Synth* synth, SynthWindow* window, int number, int y)
    : KT_FPot(kt_xs(50), y, synth->config.oscillator_config[number]->level, -96, 0),
      synth(synth),
      window(window),
      number(number) {}

int SynthOscGUILevel::handle_event() {
  // The row keeps an index, not a pointer, so it survives oscillators being replaced. The test
  // covers the time after the bank shrinks and before update_oscillators drops the row: with 4
  // left, row 4 changes nothing.
  if (number < synth->config.total_oscillators()) {
    synth->config.oscillator_config[number]->level = get_value();
    window->canvas->update();
    synth->send_configure_change();
  }
  return 1;
}

SynthOscGUIPhase::SynthOscGUIPhase(Synth* synth, SynthWindow* window, int number, int y)
    : KT_IPot(kt_xs(125), y, truncate_to_int64((double)synth->config.oscillator_config[number]->phase * 360), 0,
              360),
      synth(synth),
      window(window),
      number(number) {}

int SynthOscGUIPhase::handle_event() {
  if (number < synth->config.total_oscillators()) {
    // Degrees back to a fraction of a period, 90 to 0.25. The cast applies before the division,
    // which therefore keeps its fraction.
    synth->config.oscillator_config[number]->phase = (float)get_value() / 360;
    window->canvas->update();
    synth->send_configure_change();
  }
  return 1;
}

SynthOscGUIFreq::SynthOscGUIFreq(Synth* synth, SynthWindow* window, int number, int y)
    : KT_FPot(kt_xs(200), y, (float)truncate_to_int64(synth->config.oscillator_config[number]->freq_factor), 1,
              100),
      synth(synth),
      window(window),
      number(number) {}

int SynthOscGUIFreq::handle_event() {
  if (number < synth->config.total_oscillators()) {
    synth->config.oscillator_config[number]->freq_factor = get_value();
    window->canvas->update();
    synth->send_configure_change();
  }
  return 1;
}

// -- presets ---------------------------------------------------------------------------------

namespace {
// These values are also positions in the presets table of create_objects. Inserting or moving an
// entry in one place alone would make the later menu items run the wrong case.
enum {
  LEVEL_INVERT,
  LEVEL_MAX,
  LEVEL_RANDOM,
  LEVEL_SINE,
  LEVEL_SLOPE,
  LEVEL_ZERO,
  PHASE_INVERT,
  PHASE_RANDOM,
  PHASE_SINE,
  PHASE_ZERO,
  FREQ_MIN,
  FREQ_ENUM,
  FREQ_EVEN,
  FREQ_FIBONACCI,
  FREQ_ODD,
  FREQ_PRIME,
};
}  // namespace

// Returns the first prime strictly above number, by trial division. From 7 it rejects 8, 9 and 10
// and returns 11; from 1 it returns 2, for which the divisor loop has nothing to test.
float get_next_prime(float number) {
  for (;;) {
    number++;
    bool prime = true;
    for (float divisor = 2; divisor < number; divisor++) {
      if (std::fmod(number, divisor) == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return number;
  }
}

SynthPreset::SynthPreset(SynthWindow* window, const char* text, int kind)
    : KT_MenuItem(text), window(window), kind(kind) {}

// Rewrites one property of each oscillator from its index i and the count n. With an empty bank
// the loop does not run, so the divisions by n never see zero.
int SynthPreset::handle_event() {
  SynthConfig& config = window->synth->config;
  const int n = config.total_oscillators();
  // The seed has a resolution of one second: choosing the same random preset twice within a second
  // repeats the values.
  if (kind == LEVEL_RANDOM || kind == PHASE_RANDOM) srand((unsigned)time(nullptr));
  // Carried from one oscillator to the next, since the Fibonacci and prime series build on the
  // previous term.
  float fib_prev = 1, fib_last = 1, prime = 1;
  for (int i = 0; i < n; i++) {
    SynthOscillatorConfig* osc = config.oscillator_config[i];
    switch (kind) {
      // Mirrors the level within -96 to 0: -20 becomes -76, and applying it twice restores the old
      // value.
      case LEVEL_INVERT: osc->level = -96 - osc->level; break;
      case LEVEL_MAX: osc->level = 0; break;
      case LEVEL_RANDOM: osc->level = -(rand() % 96); break;
      // One sine cycle over the bank, scaled to -96 to 0. With n = 8, oscillator 0 gets -48,
      // oscillator 2 gets -96 and oscillator 6 gets 0.
      case LEVEL_SINE: osc->level = -48.0f * sinf(2.0f * (float)M_PI * i / n) - 48.0f; break;
      // Falls evenly from 0 and stops a step short of -96: four oscillators get 0, -24, -48 and
      // -72.
      case LEVEL_SLOPE: osc->level = (float)(-96.0 / n * i); break;
      case LEVEL_ZERO: osc->level = -96; break;
      case PHASE_INVERT: osc->phase = 1 - osc->phase; break;
      case PHASE_RANDOM: osc->phase = (float)(rand() % 360) / 360; break;
      // The same cycle scaled to 0 to 1, starting at 0.5.
      case PHASE_SINE: osc->phase = 0.5f * sinf(2.0f * (float)M_PI * i / n) + 0.5f; break;
      case PHASE_ZERO: osc->phase = 0; break;
      case FREQ_MIN: osc->freq_factor = 1; break;
      case FREQ_ENUM: osc->freq_factor = (float)(i + 1); break;
      // The first oscillator stays on harmonic 1, as 2 * 0 would give 0; the rest get 2, 4, 6 and
      // so on.
      case FREQ_EVEN: osc->freq_factor = i ? (float)(2 * i) : 1; break;
      case FREQ_ODD: osc->freq_factor = (float)(2 * i + 1); break;
      case FREQ_FIBONACCI:
        // 1, 2, 3, 5 ...: each the sum of the two before, held to 100.
        if (i == 0) {
          osc->freq_factor = 1;
        } else {
          // The held value is carried on as well. The tenth oscillator gets 89, the eleventh would
          // get 144 and is held to 100, and those after it stay at 100.
          const float next = std::min(fib_prev + fib_last, 100.0f);
          fib_prev = fib_last;
          fib_last = next;
          osc->freq_factor = next;
        }
        break;
      case FREQ_PRIME:
        // The first oscillator keeps harmonic 1, which is not a prime; the next ones get 2, 3, 5,
        // 7.
        if (i > 0) prime = get_next_prime(prime);
        osc->freq_factor = prime;
        break;
    }
  }
  // The loop wrote to the config alone, so the pots and the canvas are reloaded from it here.
  window->update_gui();
  window->synth->send_configure_change();
  return 1;
}
