#include "synthesizer.h"
#include "synthwindow.h"

#include "testhost.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class SynthWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<Synth*>(host.create(new_plugin));
    window = static_cast<SynthWindow*>(host.open_window());
    ASSERT_NE(window, nullptr);
  }
  // The notes that sound, in slot order.
  std::vector<double> notes() {
    std::vector<double> result;
    for (double f : client->config.base_freq)
      if (std::fabs(f) >= 0.001) result.push_back(f);
    return result;
  }
  void click(int key, int modifiers = 0) {
    SynthNote* note = window->notes[key];
    note->user_press(1, 1, 1, modifiers);
    note->user_release(1, 1, modifiers);
  }
  TestHost host;
  Synth* client = nullptr;
  SynthWindow* window = nullptr;
};

TEST(SynthKeyboard, NamesColoursAndShortcuts) {
  char name[16];
  const struct {
    int key;
    const char* name;
  } names[] = {{0, "C0"}, {1, "C#0"}, {33, "A2"}, {46, "A#3"}, {60, "C5"}};
  for (const auto& n : names) {
    synth_key_name(name, n.key);
    EXPECT_STREQ(name, n.name);
  }
  int black = 0;
  for (int n = 0; n < SYNTH_KEYS; n++) {
    const int m = n % 12;
    EXPECT_EQ(synth_key_is_black(n), m == 1 || m == 3 || m == 6 || m == 8 || m == 10) << n;
    black += synth_key_is_black(n);
  }
  EXPECT_EQ(black, 25);
  EXPECT_EQ(keyboard_freqs[0], 65.4064f);
  EXPECT_EQ(keyboard_freqs[33], 440.0f);
  EXPECT_EQ(keyboard_freqs[60], 2093.0f);
  // Every step is an equal-tempered semitone to the precision the table is written in.
  for (int n = 1; n < SYNTH_KEYS; n++)
    EXPECT_NEAR(keyboard_freqs[n] / keyboard_freqs[n - 1], std::pow(2.0, 1 / 12.0), 2e-4) << n;
  std::string letters;
  for (const char* letter : keyboard_map) letters += letter;
  EXPECT_EQ(letters, "q2w3er5t6y7uzsxdcvgbhnjm");
}

TEST_F(SynthWindowTest, KeyImagesAndLayout) {
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(window->white_key[i]->get_w(), 38);
    EXPECT_EQ(window->white_key[i]->get_h(), 164);
    EXPECT_EQ(window->white_key[i]->get_color_model(), BC_RGB888);
    EXPECT_EQ(window->black_key[i]->get_w(), 29);
    EXPECT_EQ(window->black_key[i]->get_h(), 89);
    EXPECT_EQ(window->black_key[i]->get_color_model(), BC_RGBA8888);
  }
  // Up: light grey inside a dark grey outline; on: muted red, dark red.
  auto rgb = [](VFrame* f, int x, int y) {
    const unsigned char* p = f->get_row(y) + x * (f->get_color_model() == BC_RGBA8888 ? 4 : 3);
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  EXPECT_EQ(rgb(window->white_key[0], 0, 0), 0x484848);
  EXPECT_EQ(rgb(window->white_key[0], 19, 80), 0xbfbfbf);
  EXPECT_EQ(rgb(window->white_key[2], 19, 80), 0xbf7676);
  EXPECT_EQ(rgb(window->black_key[0], 14, 40), 0x000000);
  EXPECT_EQ(rgb(window->black_key[2], 14, 40), 0x930000);
  EXPECT_EQ(window->black_key[0]->get_row(40)[14 * 4 + 3], 255);

  EXPECT_EQ(window->get_w(), client->window_w);
  EXPECT_EQ(window->get_min_w(), kt_xs(400));
  EXPECT_TRUE(window->get_resizable());
  // White keys side by side, black keys after their octave's C.
  EXPECT_EQ(window->notes[0]->get_x(), 0);
  EXPECT_EQ(window->notes[2]->get_x(), 38);
  EXPECT_EQ(window->notes[12]->get_x(), 7 * 38);
  EXPECT_EQ(window->notes[1]->get_x(), 19);
  EXPECT_EQ(window->notes[8]->get_x(), 5 * 38 - 14 - 2);
  EXPECT_EQ(window->notes[13]->get_x(), 7 * 38 + 19);
  EXPECT_EQ(window->notes[1]->get_w(), 29);
  // The key's name on white keys only.
  window->notes[33]->draw_face(0);
  ASSERT_EQ(window->notes[33]->get_face_drawing().size(), 1u);
  EXPECT_EQ(window->notes[33]->get_face_drawing()[0].text, "A2");
  window->notes[34]->draw_face(0);
  EXPECT_TRUE(window->notes[34]->get_face_drawing().empty());
  // The shortcut labels move with the keys.
  const int label_x = window->note_titles[0]->get_x();
  window->note_scroll->user_scroll(100);
  EXPECT_EQ(window->notes[0]->get_x(), -100);
  EXPECT_EQ(window->note_titles[0]->get_x(), label_x - 100);
  EXPECT_EQ(window->note_titles[0]->get_text(), std::string("q"));
  // The new instance's 440 Hz note lights its key.
  EXPECT_EQ(window->notes[33]->get_value(), 1);
  EXPECT_EQ(window->notes[32]->get_value(), 0);
}

TEST_F(SynthWindowTest, ClicksShiftClicksAndDrags) {
  click(24);
  EXPECT_EQ(notes(), std::vector<double>{keyboard_freqs[24]});
  click(28, KT_SHIFT_MASK);
  click(31, KT_CTRL_MASK);
  EXPECT_EQ(notes(), (std::vector<double>{keyboard_freqs[24], keyboard_freqs[28], keyboard_freqs[31]}));
  EXPECT_EQ(window->notes[28]->get_value(), 1);
  // Shift-click on a lit key removes only its note.
  click(24, KT_SHIFT_MASK);
  EXPECT_EQ(notes(), (std::vector<double>{keyboard_freqs[28], keyboard_freqs[31]}));
  EXPECT_EQ(window->notes[24]->get_value(), 0);
  EXPECT_EQ(window->base_freq->get_text(), std::string("329.63"));
  // A plain click leaves one note.
  click(40);
  EXPECT_EQ(notes(), std::vector<double>{keyboard_freqs[40]});
  // A drag without modifiers leaves the last key entered.
  window->notes[40]->user_press(2, 2);
  window->notes[41]->user_motion(2, 2);
  window->notes[43]->user_motion(200, 2);  // not inside key 43
  window->notes[42]->user_motion(5, 5);
  window->notes[42]->user_release(5, 5);
  EXPECT_EQ(notes(), std::vector<double>{keyboard_freqs[42]});
  EXPECT_EQ(window->current_note, -1);
}

TEST_F(SynthWindowTest, MomentaryNotesEndOnRelease) {
  static_cast<KT_Toggle*>(window->momentary)->user_set(1);
  EXPECT_EQ(client->config.momentary_notes, 1);
  window->notes[36]->user_press(1, 1);
  EXPECT_EQ(notes(), std::vector<double>{keyboard_freqs[36]});
  window->notes[36]->user_release(1, 1);
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(window->notes[36]->get_value(), 0);
  // The shortcut keys too.
  window->user_key('e');
  EXPECT_EQ(notes(), std::vector<double>{keyboard_freqs[16]});
  window->user_key_release('e');
  EXPECT_TRUE(notes().empty());
  // Without momentary notes the note stays after the release.
  static_cast<KT_Toggle*>(window->momentary)->user_set(0);
  window->user_key('q');
  window->user_key_release('q');
  click(30);
  window->user_key('m', KT_SHIFT_MASK);
  EXPECT_EQ(notes(), (std::vector<double>{keyboard_freqs[30], keyboard_freqs[35]}));
  // Alt-h shows the help, Ctrl-W closes.
  window->user_key('h', KT_ALT_MASK);
  EXPECT_EQ(window->get_context_help_shown(), 1);
  EXPECT_EQ(notes().size(), 2u);
  EXPECT_EQ(window->user_key('w', KT_CTRL_MASK), 1);
}

TEST_F(SynthWindowTest, FrequencyControls) {
  window->base_freq->user_type("30000");
  EXPECT_EQ(client->config.base_freq[0], 440);
  window->base_freq->user_type("261.63");
  EXPECT_EQ(client->config.base_freq[0], 261.63);
  EXPECT_EQ(window->freqpot->get_value(), 261);
  window->base_freq->user_type("0");
  EXPECT_EQ(client->config.base_freq[0], 0);
  window->freqpot->user_turn(1000);
  EXPECT_EQ(client->config.base_freq[0], 1000);
  EXPECT_EQ(window->base_freq->get_text(), std::string("1000.00"));
  window->wetness->user_turn(-12);
  EXPECT_EQ(client->config.wetness, -12);
}

TEST_F(SynthWindowTest, OscillatorRowsAndPresets) {
  auto* add = static_cast<KT_GenericButton*>(kt_find_widget(window, "GenericButton", "Add"));
  ASSERT_NE(add, nullptr);
  for (int i = 0; i < 12; i++) add->user_click();
  ASSERT_EQ(window->oscillators.size(), 12u);
  EXPECT_EQ(window->oscillators[1]->level->get_y(), kt_ys(40));
  EXPECT_EQ(window->oscillators[1]->title->label(), "2:");
  window->oscillators[2]->level->user_turn(-30);
  window->oscillators[2]->phase->user_turn(90);
  EXPECT_FLOAT_EQ(client->config.oscillator_config[2]->level, -30);
  EXPECT_FLOAT_EQ(client->config.oscillator_config[2]->phase, 0.25f);

  struct Case {
    const char* menu;
    const char* item;
    std::vector<float> factors;
  } cases[] = {
      {"Harmonic", "Fibonnacci", {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 100, 100}},
      {"Harmonic", "Prime", {1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31}},
      {"Harmonic", "Even", {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
      {"Harmonic", "Odd", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}},
      {"Harmonic", "Enumerate", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(window->menu->user_select(c.menu, c.item), 1) << c.item;
    for (int i = 0; i < 12; i++)
      EXPECT_EQ(client->config.oscillator_config[i]->freq_factor, c.factors[i]) << c.item << i;
    EXPECT_EQ(window->oscillators[11]->freq->get_value(), c.factors[11]);
  }
  window->menu->user_select("Level", "Slope");
  EXPECT_FLOAT_EQ(client->config.oscillator_config[6]->level, -48);
  window->menu->user_select("Level", "Invert");
  EXPECT_FLOAT_EQ(client->config.oscillator_config[6]->level, -48);
  EXPECT_FLOAT_EQ(client->config.oscillator_config[0]->level, -96);
  window->menu->user_select("Phase", "Sine");
  EXPECT_NEAR(client->config.oscillator_config[3]->phase, 1.0, 1e-6);
  window->menu->user_select("Level", "Random");
  for (auto* o : client->config.oscillator_config) {
    EXPECT_LE(o->level, 0);
    EXPECT_GT(o->level, -96);
  }

  // The bank stops at 257 oscillators.
  for (int i = 0; i < 260; i++) add->user_click();
  EXPECT_EQ(client->config.total_oscillators(), 257);
  EXPECT_EQ(window->oscillators.size(), 257u);
  auto* del = static_cast<KT_GenericButton*>(kt_find_widget(window, "GenericButton", "Delete"));
  del->user_click();
  EXPECT_EQ(window->oscillators.size(), 256u);
  // Clear resets every oscillator but keeps the list.
  static_cast<KT_GenericButton*>(kt_find_widget(window, "GenericButton", "Clear"))->user_click();
  EXPECT_EQ(client->config.total_oscillators(), 256);
  EXPECT_EQ(client->config.oscillator_config[5]->freq_factor, 1);
}

TEST_F(SynthWindowTest, CanvasAndWaveFunction) {
  // No oscillators: a flat green line on the red centre line.
  window->canvas->update();
  const int h = window->canvas->get_h();
  int green = 0;
  for (const auto& op : window->canvas->get_drawing()) {
    if (op.kind != KT_DrawOp::LINE) continue;
    EXPECT_EQ(op.y1, h / 2);
    EXPECT_EQ(op.y2, h / 2);
    green += op.color == 0x00ff00;
  }
  EXPECT_EQ(green, window->canvas->get_w() - 1);
  window->waveform->user_select("Square");
  EXPECT_EQ(client->config.wavefunction, SYNTH_SQUARE);
  EXPECT_STREQ(window->waveform->get_text(), "Square");
  client->config.wavefunction = SYNTH_DC;
  window->update_gui();
  EXPECT_STREQ(window->waveform->get_text(), "DC");
  // A window resized: the keyboard reaches the right edge, the size travels in the defaults.
  window->resize_event(kt_xs(900), kt_ys(600));
  EXPECT_EQ(window->note_subwindow->get_x() + window->note_subwindow->get_w(), kt_xs(900));
  EXPECT_EQ(window->osc_subwindow->get_y() + window->osc_subwindow->get_h(), kt_ys(600));
  EXPECT_EQ(client->window_w, kt_xs(900));
}

}  // namespace
