/*
 * Builds the rows of the panel over the fields of the plugin's MotionConfig and sends each edit
 * back to the plugin. Combo boxes, typed numbers and clicks write their field and then go through
 * the editor's commit. A held slider takes a path of its own: every value becomes a keyframe, and
 * slider_drag marks the drag until the release. The same mark keeps a moving playhead from
 * reloading the configuration under the user's hand. The rows must be built before start() runs
 * and before their sliders are connected.
 */
#include "motion2panel.h"

#include "motion2edit.h"

#include "keyframe.h"
#include "language.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pk.h"
#include "pluginserver.h"
#include "trackwidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdint>

using trackedit::tr_text;

namespace {

const char kHint[] =
    "<b>Drag a number</b> to move a point &middot; <b>Block</b>: size &middot; <b>Search "
    "area</b>: radius";

const char kMouseMap[] =
    "<table cellspacing=4><tr><td><b>Edit in Compositor</b></td><td>each point is drawn over "
    "the picture: point 1 white with a cyan search area, point 2 orange with a pink "
    "one</td></tr><tr><td><b>Drag a number or inside</b></td><td>move that "
    "point</td></tr><tr><td><b>Drag a corner or side of a block</b></td><td>size of the block, "
    "its centre stays</td></tr><tr><td><b>Drag a corner or side of an area</b></td><td>search "
    "radius, the block stays</td></tr><tr><td><b>A small box</b></td><td>has no handles, set its "
    "size here</td></tr><tr><td><b>Another button during a drag</b></td><td>ends the "
    "drag</td></tr><tr><td><b>Other buttons, wheel</b></td><td>as in the "
    "compositor</td></tr></table>";

// Every panel of this plug-in file: by plug-in id.
trackedit::EditStates edit_on;
trackedit::GroupStates open_groups;

// The two maps are file-level objects handed over by address, so the edit switch and the open
// groups outlast a single panel: one that is closed and opened again finds its earlier state.
trackedit::PanelSetup panel_setup() {
  trackedit::PanelSetup s;
  s.log_env = "NRV_TEST_MOTION2_LOG";
  s.log_prefix = "motion2-panel";
  s.overlay_name = "motion2-overlay";
  s.hint = kHint;
  s.mouse_map = kMouseMap;
  s.label_width = 106;
  s.min_width = 330;
  s.edit_on = &edit_on;
  s.open_groups = &open_groups;
  s.click_focus_spins = 1;
  return s;
}

QString text_of(const char* translated) { return QString::fromUtf8(translated); }

}  // namespace

// The base gets the new editor, and the member edit is the same object under its own type, hiding
// the base's pointer of that name. The member is set before build(), whose handlers call
// edit->commit.
Motion2Panel::Motion2Panel(MotionMain2* client)
    : trackedit::TrackPanel(client, new Motion2Edit(client), panel_setup()),
      client(client),
      edit(static_cast<Motion2Edit*>(trackedit::TrackPanel::edit)) {
  build();
  start();
}

Motion2Panel::~Motion2Panel() = default;

void Motion2Panel::build() {
  MotionConfig& c = client->config;
  tracking_object = &c.tracking_object;
  auto* layout = new QVBoxLayout(this);
  build_top(layout);

  QWidget* body = add_group(layout, "tracking", tr_text("Tracking"), true)->body;
  // Makes the handler of a plain choice: it stores the chosen value in the field and then commits,
  // in that order, because the commit has to find the new value. The handler keeps the field's
  // address and not a reference to the local c, so it still works after build() has returned.
  auto set_then_commit = [this](int* field) {
    return [this, field](int v) {
      *field = v;
      edit->commit(1);
    };
  };
  QComboBox* combo = add_combo(body, "action_type", tr_text("Action:"), QString(),
                               [&c] { return c.action_type; }, set_then_commit(&c.action_type));
  // The items stand in reading order, not in the order of their values, so the value travels as
  // item data: the third item, at index 2, carries value 1. Code that reads the combo's index as
  // the value would pick the wrong action.
  for (int v : {0, 2, 1, 3, 4}) combo->addItem(text_of(trackwidgets::action_choice.to_text(v)), v);
  combo = add_combo(body, "tracking_type", tr_text("Calculation:"), QString(),
                    [&c] { return c.tracking_type; }, set_then_commit(&c.tracking_type));
  for (int v : {3, 0, 1, 2}) combo->addItem(text_of(trackwidgets::calculation_choice.to_text(v)), v);
  combo = add_combo(body, "bottom_is_master", tr_text("Master layer:"), QString(),
                    [&c] { return c.bottom_is_master; }, set_then_commit(&c.bottom_is_master));
  for (int v : {0, 1}) combo->addItem(v ? tr_text("Bottom") : tr_text("Top"), v);
  single_radio = add_radio(body, tr_text("Track single frame"), 0, false);
  QHBoxLayout* frame_row = row(body, tr_text("Frame number:"));
  frame_row->addStretch(1);
  add_frame_spin(frame_row, body, &c.track_frame);
  previous_radio = add_radio(body, tr_text("Track previous frame"), 1, false);
  same_radio = add_radio(body, tr_text("Previous frame same block"), 2, false);

  build_point(layout, 0);
  build_point(layout, 1);

  body = add_group(layout, "search", tr_text("Search"), false)->body;
  combo = add_combo(body, "global_positions", tr_text("Search steps:"), QString(),
                    [&c] { return c.global_positions; }, set_then_commit(&c.global_positions));
  // Fourteen powers of two, from 16 up to 16 * 2^13 = 131072.
  for (int k = 0, v = 16; k < 14; k++, v *= 2) combo->addItem(QString::number(v), v);
  // One combo stands for two flags: 1 sets horizontal_only, 2 sets vertical_only and 0 clears
  // both. The handler writes both flags each time, so they can't both end up set from here; if a
  // configuration has both, the combo shows horizontal.
  combo = add_combo(
      body, "direction", tr_text("Direction:"), tr_text("Search directions:"),
      [&c] { return c.horizontal_only ? 1 : c.vertical_only ? 2 : 0; },
      [this, &c](int v) {
        c.horizontal_only = v == 1;
        c.vertical_only = v == 2;
        edit->commit(1);
      });
  combo->addItem(tr_text("Horizontal only"), 1);
  combo->addItem(tr_text("Vertical only"), 2);
  combo->addItem(tr_text("Both"), 0);
  add_int_row(body, "magnitude", tr_text("Max offset:"), tr_text("Maximum absolute offset:"),
              &c.magnitude, 0, 100);
  add_int_row(body, "return_speed", tr_text("Settling:"), tr_text("Settling speed:"),
              &c.return_speed, 0, 100);
  layout->addStretch(1);
  // The sliders' drags, once every row exists.
  for (trackedit::IntRow& r : int_rows) connect_slider(r.slider);
  for (trackedit::DoubleRow& r : double_rows) connect_slider(r.slider);
}

// The point's number is appended to the row names, so n = 1 gives "block_x1" and the two groups
// never share a name. Centres are fractional percentages, sizes and offsets whole ones. A block or
// radius starts at 1, so it can't vanish, and the radius ends at 50 like the editor's range_max.
void Motion2Panel::build_point(QVBoxLayout* layout, int n) {
  MotionConfig& c = client->config;
  static const char* const names[2] = {"point0", "point1"};
  QWidget* body =
      add_group(layout, names[n], n ? tr_text("Point 2") : tr_text("Point 1"), true)->body;
  const QString k = QString::number(n);
  const QString percent = tr_text("Percent of image");
  const QString block_tip = tr_text("Translation block size:\n(W/H Percent of image)");
  const QString radius_tip = tr_text("Translation search radius:\n(W/H Percent of image)");
  const QString offset_tip = tr_text("Translation search offset:\n(X/Y Percent of image)");
  add_check(body, "global" + k, n ? tr_text("Track Point 2") : tr_text("Track Point 1"),
            &c.global[n], true);
  add_double_row(body, "block_x" + k, tr_text("Block X:"), percent, &c.block_x[n], 0, 100);
  add_double_row(body, "block_y" + k, tr_text("Block Y:"), percent, &c.block_y[n], 0, 100);
  add_int_row(body, "global_block_w" + k, tr_text("Block W:"), block_tip, &c.global_block_w[n], 1, 100);
  add_int_row(body, "global_block_h" + k, tr_text("Block H:"), block_tip, &c.global_block_h[n], 1, 100);
  add_int_row(body, "global_range_w" + k, tr_text("Radius W:"), radius_tip, &c.global_range_w[n], 1, 50);
  add_int_row(body, "global_range_h" + k, tr_text("Radius H:"), radius_tip, &c.global_range_h[n], 1, 50);
  add_int_row(body, "global_origin_x" + k, tr_text("Offset X:"), offset_tip, &c.global_origin_x[n], -50, 50);
  add_int_row(body, "global_origin_y" + k, tr_text("Offset Y:"), offset_tip, &c.global_origin_y[n], -50, 50);
  add_check(body, "draw_vectors" + k, tr_text("Draw vectors"), &c.draw_vectors[n], true);
}

// The field is written first, since value_changed saves or commits the configuration as it then
// stands.
void Motion2Panel::int_changed(trackedit::IntRow& r, int v, QSlider* from) {
  *r.value = v;
  value_changed(from);
}

void Motion2Panel::double_changed(trackedit::DoubleRow& r, double v, QSlider* from) {
  *r.value = v;
  value_changed(from);
}

// Without a held slider the value is one finished edit and goes through commit. A held one writes
// the keyframe here, between the two undo calls, then syncs and redraws the panel.
void Motion2Panel::value_changed(QSlider* slider) {
  if (!slider || !slider->isSliderDown()) {
    edit->commit(0);
    return;
  }
  PluginServer* server = client->get_server();
  MWindow* mwindow = server->get_mwindow();
  const char* description = _("tweek");
  if (mwindow) {
    // slider_drag is still 0 at the first value of a drag, so the undo grouping is reset just
    // once. The values after it join the same "tweek" step, while two drags in a row stay two
    // steps.
    if (!slider_drag) mwindow->undo->reset_creators();
    mwindow->undo->update_undo_before(description, client, INT64_MAX);
  }
  EDL* edl = mwindow ? mwindow->edl : nullptr;
  Plugin* plugin = edl && edl->tracks ? edl->tracks->plugin_exists(server->plugin_id) : nullptr;
  // Without the effect on the timeline there is no keyframe list to write.
  if (plugin) {
    // The whole configuration is saved into a local keyframe, which is then applied to the plugin
    // on the timeline.
    KeyFrame keyframe(edl, plugin->keyframes);
    client->save_data(&keyframe);
    server->apply_keyframe(plugin, &keyframe);
  }
  if (mwindow) mwindow->undo->update_undo_after(description, 2, 1);
  server->sync_parameters();
  // Set even when no keyframe could be written, so the release handler and follow_playhead see the
  // drag in either case.
  slider_drag = 1;
  refresh_view();
}

void Motion2Panel::connect_slider(QSlider* slider) {
  QObject::connect(slider, &QSlider::sliderReleased, this, [this] {
    // A slider pressed and let go without a new value has started no undo step, so there is no
    // grouping to close.
    if (slider_drag != 1) return;
    slider_drag = 0;
    if (MWindow* mwindow = client->get_server()->get_mwindow()) mwindow->undo->reset_creators();
  });
}

void Motion2Panel::refresh_view() {
  MotionConfig& c = client->config;
  // Counted up and down instead of set and cleared, so a nested refresh doesn't end the state of
  // the outer one.
  updating++;
  refresh_rows(c.tracking_object, c.track_frame);
  keyframe_row->refresh();
  updating--;
  log_values();
  if (grab) grab->request_repaint();
}

void Motion2Panel::follow_playhead() {
  if (closing) return;
  // The order of the tests matters: load_configuration() runs only when neither a canvas drag nor
  // a slider drag is under way, because it would replace the values being dragged.
  if (!edit->drag.kind && !slider_drag && client->load_configuration()) refresh();
  else refresh_keyframes();
}

std::vector<std::pair<QString, QWidget*>> Motion2Panel::fixed_widgets() {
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
          {"frame_spin", frame_spin}};
}
