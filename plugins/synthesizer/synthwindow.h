// The synthesizer's window: the waveform of one period of the bank, the wave
// function, the first note's frequency, the wetness, a five-octave keyboard
// that sets the note slots, one row of three knobs per oscillator, and menus
// of presets that rewrite one parameter across all oscillators.
#pragma once

#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "subwindow.h"
#include "toolkit.h"

#include <vector>

class Synth;
class SynthWindow;
class VFrame;

constexpr int SYNTH_KEYS = 61;
constexpr int SYNTH_SHORTCUTS = 24;
constexpr int SYNTH_FIRST_SHORTCUT = 12;

// Frequency of every key, lowest first.
extern const float keyboard_freqs[SYNTH_KEYS];
// The computer-keyboard letter of keys 12 .. 35.
extern const char* const keyboard_map[SYNTH_SHORTCUTS];
// Whether key n is a black key.
int synth_key_is_black(int n);
// "C0" .. "C5".
void synth_key_name(char* text, int n);

class SynthCanvas : public KT_SubWindow {
 public:
  SynthCanvas(Synth* synth, SynthWindow* window, int x, int y, int w, int h);
  void update();
  Synth* synth;
  SynthWindow* window;
};

class SynthWaveFormItem : public KT_MenuItem {
 public:
  SynthWaveFormItem(Synth* synth, const char* text, int value);
  int handle_event() override;
  Synth* synth;
  int value;
};

class SynthWaveForm : public KT_PopupMenu {
 public:
  SynthWaveForm(Synth* synth, int x, int y, const char* text);
  int create_objects() override;
  Synth* synth;
};

class SynthBaseFreq : public KT_TextBox {
 public:
  SynthBaseFreq(Synth* synth, SynthWindow* window, int x, int y);
  int handle_event() override;
  Synth* synth;
  SynthWindow* window;
};

class SynthFreqPot : public KT_QPot {
 public:
  SynthFreqPot(Synth* synth, SynthWindow* window, int x, int y);
  int handle_event() override;
  Synth* synth;
  SynthWindow* window;
};

class SynthWetness : public KT_FPot {
 public:
  SynthWetness(Synth* synth, int x, int y);
  int handle_event() override;
  Synth* synth;
};

class SynthClear : public KT_GenericButton {
 public:
  SynthClear(Synth* synth, int x, int y);
  int handle_event() override;
  Synth* synth;
};

class SynthAddOsc : public KT_GenericButton {
 public:
  SynthAddOsc(Synth* synth, SynthWindow* window, int x, int y);
  int handle_event() override;
  Synth* synth;
  SynthWindow* window;
};

class SynthDelOsc : public KT_GenericButton {
 public:
  SynthDelOsc(Synth* synth, SynthWindow* window, int x, int y);
  int handle_event() override;
  Synth* synth;
  SynthWindow* window;
};

class SynthMomentary : public KT_CheckBox {
 public:
  SynthMomentary(SynthWindow* window, int x, int y, const char* text);
  int handle_event() override;
  SynthWindow* window;
};

class OscScroll : public KT_ScrollBar {
 public:
  OscScroll(Synth* synth, SynthWindow* window, int x, int y, int h);
  int handle_event() override;
  Synth* synth;
  SynthWindow* window;
};

class NoteScroll : public KT_ScrollBar {
 public:
  NoteScroll(Synth* synth, SynthWindow* window, int x, int y, int w);
  int handle_event() override;
  Synth* synth;
  SynthWindow* window;
};

class SynthNote : public KT_Toggle {
 public:
  SynthNote(SynthWindow* window, VFrame** images, int number, int x, int y);
  int start_note();
  int stop_note();
  int draw_face(int flash = 1) override;
  int button_press_event() override;
  int button_release_event() override;
  int cursor_motion_event() override;
  int keypress_event() override;
  int keyrelease_event() override;

  SynthWindow* window;
  int number;
  int note_on = 0;
};

class SynthOscGUILevel : public KT_FPot {
 public:
  SynthOscGUILevel(Synth* synth, SynthWindow* window, int number, int y);
  int handle_event() override;
  Synth* synth;
  SynthWindow* window;
  int number;
};

class SynthOscGUIPhase : public KT_IPot {
 public:
  SynthOscGUIPhase(Synth* synth, SynthWindow* window, int number, int y);
  int handle_event() override;
  Synth* synth;
  SynthWindow* window;
  int number;
};

class SynthOscGUIFreq : public KT_FPot {
 public:
  SynthOscGUIFreq(Synth* synth, SynthWindow* window, int number, int y);
  int handle_event() override;
  Synth* synth;
  SynthWindow* window;
  int number;
};

// One oscillator's row in the oscillator area.
class SynthOscGUI {
 public:
  SynthOscGUI(SynthWindow* window, int number);
  ~SynthOscGUI();
  SynthOscGUI(const SynthOscGUI&) = delete;
  SynthOscGUI& operator=(const SynthOscGUI&) = delete;
  void create_objects(int y);

  SynthWindow* window;
  int number;
  KT_Title* title = nullptr;
  SynthOscGUILevel* level = nullptr;
  SynthOscGUIPhase* phase = nullptr;
  SynthOscGUIFreq* freq = nullptr;
};

// A preset: rewrites one field of every oscillator.
class SynthPreset : public KT_MenuItem {
 public:
  SynthPreset(SynthWindow* window, const char* text, int kind);
  int handle_event() override;
  SynthWindow* window;
  int kind;
};

// The next whole number above `number` that no number from 2 to itself
// minus 1 divides.
float get_next_prime(float number);

class SynthWindow : public PluginClientWindow {
 public:
  explicit SynthWindow(Synth* synth);
  ~SynthWindow() override;
  int create_objects() override;
  int resize_event(int w, int h) override;
  int keypress_event() override;
  int keyrelease_event() override;
  void update_gui();
  void update_scrollbar();
  void update_oscillators();
  void update_notes();
  void update_whitekey(int number, int* current_title, int x, int y);
  void update_blackkey(int number, int* current_title, int x, int y);
  void update_note_selection();
  // The frequency controls show slot 0.
  void update_freq_controls();
  void waveform_to_text(char* text, int wavefunction);

  Synth* synth;
  SynthCanvas* canvas = nullptr;
  SynthWaveForm* waveform = nullptr;
  SynthBaseFreq* base_freq = nullptr;
  SynthFreqPot* freqpot = nullptr;
  SynthWetness* wetness = nullptr;
  SynthClear* clear = nullptr;
  SynthAddOsc* add_osc = nullptr;
  SynthDelOsc* delete_osc = nullptr;
  SynthMomentary* momentary = nullptr;
  KT_MenuBar* menu = nullptr;
  KT_SubWindow* osc_subwindow = nullptr;
  OscScroll* osc_scroll = nullptr;
  KT_SubWindow* note_subwindow = nullptr;
  NoteScroll* note_scroll = nullptr;
  KT_Title* hint = nullptr;
  SynthNote* notes[SYNTH_KEYS] = {};
  KT_Title* note_titles[SYNTH_SHORTCUTS] = {};
  std::vector<SynthOscGUI*> oscillators;
  // up, hover, on, pressed, on and hover
  VFrame* white_key[5] = {};
  VFrame* black_key[5] = {};
  int white_key_w = 0, white_key_h = 0, black_key_w = 0, black_key_h = 0;
  int current_note = -1;
  int starting_notes = 0;
};
