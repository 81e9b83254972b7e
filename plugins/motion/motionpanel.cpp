/*
 * Builds the tracker's settings panel in Qt and keeps it in step with the plug-in's configuration
 * both ways. User input goes through MotionEdit's clamping setters or is written to the
 * configuration and then committed; it comes back through refresh_view, which fills the widgets
 * again. follow_playhead decides whether a playhead move needs that full refresh or just the
 * keyframe row, by comparing with the type and file name refresh_view last recorded. Rows and
 * combos hold pointers and references into client->config, so the client has to outlive the panel.
 */
#include "motionpanel.h"

#include "motionedit.h"

#include "language.h"
#include "nativegrab.h"
#include "pk.h"
#include "pluginserver.h"
#include "trackwidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

using trackedit::tr_text;

namespace {

const char kHint[] =
    "<b>Drag the centre</b> to move &middot; <b>Drag white</b>: block size &middot; <b>Drag "
    "cyan</b>: search radius";

const char kMouseMap[] =
    "<table cellspacing=4><tr><td><b>Edit in Compositor</b></td><td>the search block is drawn "
    "white over the picture, the search area around it cyan</td></tr><tr><td><b>Drag the centre "
    "or inside</b></td><td>move both</td></tr><tr><td><b>Drag a white corner or "
    "side</b></td><td>size of the block, its centre stays</td></tr><tr><td><b>Drag a cyan corner "
    "or side</b></td><td>search radius, the block stays</td></tr><tr><td><b>Another button "
    "during a drag</b></td><td>ends the drag</td></tr><tr><td><b>Other buttons, "
    "wheel</b></td><td>as in the compositor</td></tr></table>";

// Every panel of this plug-in file: by plug-in id.
trackedit::EditStates edit_on;
trackedit::GroupStates open_groups;

trackedit::PanelSetup panel_setup(MotionMain* client) {
  trackedit::PanelSetup s;
  s.log_env = "NRV_TEST_MOTION_LOG";
  s.log_prefix = "motion-panel";
  s.overlay_name = "motion-overlay";
  s.hint = kHint;
  s.mouse_map = kMouseMap;
  s.label_width = 96;
  s.min_width = 360;
  s.edit_on = &edit_on;
  s.open_groups = &open_groups;
  s.edit_active = &client->edit_active;
  s.log_drag = 1;
  s.log_shown_heads = 1;
  return s;
}

// The tracking file name: the field up to its first NUL.
QByteArray file_field(const MotionConfig& c) {
  // strnlen stops at the end of the array, so a field filled to its last byte without a NUL is
  // still read within its bounds.
  return QByteArray(c.tracking_file, (int)strnlen(c.tracking_file, sizeof c.tracking_file));
}

QString text_of(const char* translated) { return QString::fromUtf8(translated); }

}  // namespace

// The editor is created in the call to the base constructor, which keeps it as its own edit; the
// member of the same name here is that pointer cast back to its real type. The cast holds because
// a MotionEdit is what is passed in.
MotionPanel::MotionPanel(MotionMain* client)
    : trackedit::TrackPanel(client, new MotionEdit(client), panel_setup(client)),
      client(client),
      edit(static_cast<MotionEdit*>(trackedit::TrackPanel::edit)) {
  build();
  start();
}

MotionPanel::~MotionPanel() = default;

void MotionPanel::build() {
  MotionConfig& c = client->config;
  tracking_object = &c.tracking_object;
  auto* layout = new QVBoxLayout(this);
  build_top(layout);

  QWidget* body = add_group(layout, "tracking", tr_text("Tracking"), true)->body;
  // Passing v as value, minimum and maximum switches off the clamping in set_int: the combo's own
  // items are the range. The last argument is the undo break, 1 for a choice here and 0 for the
  // number rows in int_changed.
  QComboBox* combo = add_combo(
      body, "action_type", tr_text("Action:"), QString(), [&c] { return c.action_type; },
      [this, &c](int v) { edit->set_int(&c.action_type, v, v, v, 1); });
  // Each item carries its value as item data, so the menu can list 0, 2, 1, 3, 4 in this order
  // while the configuration stores the number itself, not the position in the list.
  for (int v : {0, 2, 1, 3, 4}) combo->addItem(text_of(trackwidgets::action_type_choice.to_text(v)), v);
  single_radio = add_radio(body, tr_text("Track single frame"), 0, true);
  QHBoxLayout* frame_row = row(body, tr_text("Frame number:"));
  add_frame_spin(frame_row, body, &c.track_frame);
  frame_button = new QPushButton(tr_text("Get current"), body);
  // Without click focus the button leaves the keyboard focus where it is, so pressing it does not
  // end an edit in the file name field.
  frame_button->setFocusPolicy(Qt::NoFocus);
  QObject::connect(frame_button, &QPushButton::clicked, this, [this, &c] {
    c.track_frame = client->get_source_position();
    edit->commit(1);
  });
  frame_row->addWidget(frame_button, 1);
  previous_radio = add_radio(body, tr_text("Track previous frame"), 1, true);
  same_radio = add_radio(body, tr_text("Previous frame same block"), 2, true);
  combo = add_combo(
      body, "bottom_is_master", tr_text("Master layer:"), QString(),
      [&c] { return c.bottom_is_master; },
      [this, &c](int v) { edit->set_int(&c.bottom_is_master, v, 0, 1, 1); });
  for (int v : {0, 1}) combo->addItem(v ? tr_text("Bottom") : tr_text("Top"), v);
  add_check(body, "draw_vectors", tr_text("Draw vectors"), &c.draw_vectors, true);
  add_check(body, "twopass", tr_text("Two pass tracking"), &c.twopass, true);
  every_frame = new QLabel(body);
  every_frame->setWordWrap(true);
  every_frame->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room for three lines plus 4 pixels, fixed: the advice has three lines and the confirmation
  // one, and the panel would otherwise change height whenever show_every_frame switches between
  // them.
  every_frame->setFixedHeight(3 * every_frame->fontMetrics().lineSpacing() + 4);
  static_cast<QBoxLayout*>(body->layout())->addWidget(every_frame);

  body = add_group(layout, "search", tr_text("Search block"), true)->body;
  const QString percent = tr_text("Percent of image");
  const QString block_tip = tr_text("Translation block size:\n(W/H Percent of image)");
  const QString radius_tip = tr_text("Translation search radius:\n(W/H Percent of image)");
  add_double_row(body, "block_x", tr_text("Block X:"), percent, &c.block_x, 0, 100);
  add_double_row(body, "block_y", tr_text("Block Y:"), percent, &c.block_y, 0, 100);
  add_int_row(body, "global_block_w", tr_text("Block W:"), block_tip, &c.global_block_w, 1, 100);
  add_int_row(body, "global_block_h", tr_text("Block H:"), block_tip, &c.global_block_h, 1, 100);
  add_int_row(body, "global_range_w", tr_text("Radius W:"), radius_tip, &c.global_range_w, 1, 100);
  add_int_row(body, "global_range_h", tr_text("Radius H:"), radius_tip, &c.global_range_h, 1, 100);

  body = add_group(layout, "translation", tr_text("Translation"), false)->body;
  add_check(body, "global", tr_text("Track translation"), &c.global, true);
  combo = add_combo(
      body, "direction", tr_text("Direction:"), tr_text("Translation direction:"),
      [&c] { return c.horizontal_only ? 1 : c.vertical_only ? 2 : 0; },
      [this, &c](int v) {
        // Both flags are rewritten for any choice, so at most one is set afterwards and 0 clears
        // the two; one commit then covers the pair.
        c.horizontal_only = v == 1;
        c.vertical_only = v == 2;
        edit->commit(1);
      });
  combo->addItem(tr_text("Horizontal only"), 1);
  combo->addItem(tr_text("Vertical only"), 2);
  combo->addItem(tr_text("Both"), 0);
  combo = add_combo(
      body, "global_positions", tr_text("Steps:"), tr_text("Translation search steps:"),
      [&c] { return c.global_positions; },
      [this, &c](int v) { edit->set_int(&c.global_positions, v, v, v, 1); });
  // Fourteen powers of two, from 16 up to 131072. The translation search takes the square root of
  // this number for its steps each way, so 256 gives a grid of 16 by 16.
  for (int k = 0, v = 16; k < 14; k++, v *= 2) combo->addItem(QString::number(v), v);
  add_int_row(body, "magnitude", tr_text("Max offset:"), tr_text("Maximum absolute offset:"),
              &c.magnitude, 0, 100);
  add_int_row(body, "return_speed", tr_text("Settling:"), tr_text("Motion settling speed:"),
              &c.return_speed, 0, 100);
  add_double_row(body, "noise_level", tr_text("Noise:"),
                 tr_text("Motion noise level:\n(% of max diff.)"), &c.noise_level, 0, 100);

  body = add_group(layout, "rotation", tr_text("Rotation"), false)->body;
  add_check(body, "rotate", tr_text("Track rotation"), &c.rotate, true);
  add_int_row(body, "rotation_range", tr_text("Radius:"), tr_text("Rotation search radius:\n(Degrees)"),
              &c.rotation_range, 1, 25);
  add_int_row(body, "rotation_center", tr_text("Center:"), tr_text("Rotation center:"),
              &c.rotation_center, -25, 25);
  combo = add_combo(
      body, "rotate_positions", tr_text("Steps:"), tr_text("Rotation search steps:"),
      [&c] { return c.rotate_positions; },
      [this, &c](int v) { edit->set_int(&c.rotate_positions, v, v, v, 1); });
  for (int v : {4, 8, 16, 32}) combo->addItem(QString::number(v), v);
  add_int_row(body, "rotate_magnitude", tr_text("Max angle:"), tr_text("Maximum angle offset:"),
              &c.rotate_magnitude, 0, 90);
  add_int_row(body, "rotate_return_speed", tr_text("Settling:"),
              tr_text("Rotation settling speed:"), &c.rotate_return_speed, 0, 100);
  add_double_row(body, "noise_rotation", tr_text("Noise:"),
                 tr_text("Rotation noise level:\n(% of max diff.)"), &c.noise_rotation, 0, 100);

  body = add_group(layout, "file", tr_text("Tracking file"), false)->body;
  combo = add_combo(
      body, "tracking_type", tr_text("Calculation:"), QString(), [&c] { return c.tracking_type; },
      [this, &c](int v) { edit->set_int(&c.tracking_type, v, v, v, 1); });
  for (int v : {1, 2, 0, 3}) combo->addItem(text_of(trackwidgets::tracking_type_choice.to_text(v)), v);
  QHBoxLayout* file_row = row(body, tr_text("Tracking file:"));
  file_edit = new QLineEdit(body);
  QObject::connect(file_edit, &QLineEdit::editingFinished, this, [this] { file_entered(); });
  file_row->addWidget(file_edit, 1);
  add_check(body, "addtrackedframeoffset", tr_text("Add (loaded) offset from tracked frame"),
            &c.addtrackedframeoffset, false);
  generate_button = new QPushButton(tr_text("Generate tracking file name"), body);
  clear_button = new QPushButton(tr_text("Clear tracking file contents"), body);
  for (QPushButton* button : {generate_button, clear_button}) {
    button->setFocusPolicy(Qt::NoFocus);
    row(body, QString())->addWidget(button, 1);
  }
  QObject::connect(generate_button, &QPushButton::clicked, this, [this] {
    client->generate_tracking_file();
    edit->commit(1);
  });
  QObject::connect(clear_button, &QPushButton::clicked, this, [this] { client->clear_tracking_file(); });
  layout->addStretch(1);
}

// Returns at once while refresh_view is writing the widgets or the panel is closing, so that
// neither can lead to a commit.
void MotionPanel::file_entered() {
  if (updating || closing) return;
  MotionConfig& c = client->config;
  QByteArray text = file_edit->text().toUtf8();
  // At most 1023 bytes, cut at the start of a character.
  const int limit = (int)sizeof c.tracking_file - 1;
  if (text.size() > limit) {
    // A byte of the form 10xxxxxx continues a character, so the cut steps back to the byte that
    // starts it. With a two-byte character at bytes 1022 and 1023 the cut moves from 1023 to 1022
    // and the whole character goes, instead of leaving half of it.
    int cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) cut--;
    text.truncate(cut);
  }
  // editingFinished also comes from a mere loss of focus; an unchanged name must not reset the
  // cache file or add a commit.
  if (text == file_field(c)) return;
  memcpy(c.tracking_file, text.constData(), (size_t)text.size());
  c.tracking_file[text.size()] = 0;
  client->reset_cache_file();
  edit->commit(0);
}

void MotionPanel::int_changed(trackedit::IntRow& r, int v, QSlider*) {
  edit->set_int(r.value, v, r.min, r.max, 0);
}

void MotionPanel::double_changed(trackedit::DoubleRow& r, double v, QSlider*) {
  edit->set_double(r.value, v, r.min, r.max);
}

// updating is a counter, not a flag, so nested refreshes keep the handlers quiet until the
// outermost one ends. It is lowered before log_values and the repaint of the overlay.
void MotionPanel::refresh_view() {
  MotionConfig& c = client->config;
  updating++;
  refresh_rows(c.tracking_object, c.track_frame);
  frame_button->setEnabled(c.tracking_object == 0);
  // What the panel now shows is remembered here; follow_playhead compares the configuration with
  // these two.
  shown_tracking_type = c.tracking_type;
  shown_tracking_file = file_field(c);
  const QString name = QString::fromUtf8(shown_tracking_file);
  // A field with the focus is left alone, since the user may be halfway through a name. The
  // equality test spares a needless setText, which would move the cursor.
  if (name != file_edit->text() && !file_edit->hasFocus()) file_edit->setText(name);
  show_every_frame();
  keyframe_row->refresh();
  updating--;
  log_values();
  if (grab) grab->request_repaint();
}

void MotionPanel::follow_playhead() {
  if (closing) return;
  // During a drag the configuration is not loaded at all: a keyframe's values would overwrite the
  // ones the drag is setting.
  if (edit->drag.kind) {
    refresh_keyframes();
    return;
  }
  if (client->load_configuration()) {
    refresh();
    return;
  }
  const MotionConfig& c = client->config;
  // The tracker can rewrite its calculation type or file name in place, without load_configuration
  // reporting a change; this comparison is what notices it.
  if (c.tracking_type != shown_tracking_type || file_field(c) != shown_tracking_file) refresh();
  else refresh_keyframes();
}

void MotionPanel::show_every_frame() {
  if (client->get_server()->play_every_frame()) {
    every_frame->setText(tr_text("Currently using: Play every frame"));
    every_frame->setStyleSheet("color: #3cb44b;");
  } else {
    every_frame->setText(
        tr_text("For best results\n Set: Play every frame\n Preferences-> Playback-> Video Out"));
    every_frame->setStyleSheet("color: #e04040;");
  }
}

QString MotionPanel::values_tail() {
  return QStringLiteral("|every_frame=%1|tracking_file=%2")
      .arg(client->get_server()->play_every_frame())
      .arg(file_edit->text());
}

std::vector<std::pair<QString, QWidget*>> MotionPanel::fixed_widgets() {
  return {{"help", help_button},
          {"kf_prev", keyframe_row->prev_button},
          {"kf_mark", keyframe_row->mark_button},
          {"kf_next", keyframe_row->next_button},
          {"kf_text", keyframe_row->status},
          {"edit_box", edit_box},
          {"taken_label", taken_label},
          {"single_radio", single_radio},
          {"previous_radio", previous_radio},
          {"same_radio", same_radio},
          {"frame_spin", frame_spin},
          {"frame_button", frame_button},
          {"every_frame", every_frame},
          {"file_edit", file_edit},
          {"generate_button", generate_button},
          {"clear_button", clear_button}};
}
