/*
 * Blurs a rectangle of each frame, first horizontally and then vertically, with settings
 * interpolated between keyframes. While the user drags the box, its outline is drawn over the
 * result. The drag flag may belong to a separate window-side instance, so is_dragging sends out a
 * request and render_gui hands the flag back to the asking instance. Editing happens in a Qt
 * panel, or in a toolkit window when an environment variable is set, and update_gui refreshes the
 * one in use, queueing the work to the Qt GUI thread when called from elsewhere.
 */
#include "regionblur.h"
#include "regionblurpanel.h"
#include "regionblurwindow.h"

#include "dragcheckbox.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "saturate.h"

#include <QMetaObject>

#include <atomic>
#include <cstdlib>

namespace {

using RC = RegionBlurConfig;
// Interpolation is written by hand below; the table keeps the attributes,
// their order, copying and the comparison.
const KeyframeFields<RC>& stored_fields() {
  // Being local to the function, the table is built on first use, so it does not depend on the
  // order in which static objects are initialised.
  static const KeyframeFields<RC> fields(
      KeyframeCompare::near, {{"HORZ_RADIUS", &RC::horz_radius, KeyframeMix::truncated},
                              {"VERT_RADIUS", &RC::vert_radius, KeyframeMix::truncated},
                              {"POWER", &RC::power, KeyframeMix::truncated},
                              {"BOX_X", &RC::box_x, KeyframeMix::linear},
                              {"BOX_Y", &RC::box_y, KeyframeMix::linear},
                              {"BOX_W", &RC::box_w, KeyframeMix::truncated},
                              {"BOX_H", &RC::box_h, KeyframeMix::truncated}});
  return fields;
}

}  // namespace

RegionBlurConfig::RegionBlurConfig() { preset(); }

// New configurations start here with a visible blur, whereas reset sets both radii to 0, which
// skips both passes. In both, a box size of 0 means the whole frame.
void RegionBlurConfig::preset() {
  horz_radius = vert_radius = power = 2;
  box_x = box_y = 0;
  box_w = box_h = 0;
}

void RegionBlurConfig::reset() {
  horz_radius = vert_radius = 0;
  power = 1;
  box_x = box_y = 0;
  box_w = box_h = 0;
}

void RegionBlurConfig::copy_from(RegionBlurConfig& that) { stored_fields().copy(*this, that); }

int RegionBlurConfig::equivalent(RegionBlurConfig& that) {
  return stored_fields().equivalent(*this, that);
}

void RegionBlurConfig::interpolate(RegionBlurConfig& prev, RegionBlurConfig& next,
                                   int64 prev_position, int64 next_position,
                                   int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  // Whole settings are nudged up by a millionth before they are truncated,
  // so that a step that lands on a whole number keeps it.
  auto whole = [&](int a, int b) {
    // A sum that rounding leaves at 2.9999999999 would truncate to 2; the nudge makes it 3, while
    // 2.5 still gives 2.
    return truncate_to_int((double)a * w.prev + (double)b * w.next + 0.000001);
  };
  horz_radius = whole(prev.horz_radius, next.horz_radius);
  vert_radius = whole(prev.vert_radius, next.vert_radius);
  power = whole(prev.power, next.power);
  box_w = whole(prev.box_w, next.box_w);
  box_h = whole(prev.box_h, next.box_h);
  box_x = (float)((double)prev.box_x * w.prev + (double)next.box_x * w.next);
  box_y = (float)((double)prev.box_y * w.prev + (double)next.box_y * w.next);
}

// -- client ---------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new RegionBlurEffect(server);
}

RegionBlurEffect::RegionBlurEffect(PluginServer* server) : PluginVClient(server) {}

// The panel and the window are the host's; only the guard goes.
RegionBlurEffect::~RegionBlurEffect() { delete engine; }

int RegionBlurEffect::is_realtime() { return 1; }

const char* RegionBlurEffect::plugin_title() { return "RegionBlur"; }

PluginClientWindow* RegionBlurEffect::new_window() { return new RegionBlurWindow(this); }

int RegionBlurEffect::load_configuration() {
  return load_interpolated_configuration(this, config);
}

void RegionBlurEffect::update_gui() {
  if (RegionBlurPanel* live = panel.data()) {
    if (QtApplication::is_gui_thread()) {
      live->follow_playhead();
    } else if (QObject* app = QtApplication::get()) {
      // The queued call may run after the panel has been destroyed, so it carries a guarded
      // pointer and tests it again on arrival.
      QPointer<RegionBlurPanel> guard = panel;
      QMetaObject::invokeMethod(
          app,
          [guard] {
            if (RegionBlurPanel* p = guard.data()) p->follow_playhead();
          },
          Qt::QueuedConnection);
    }
    return;
  }
  // The native panel is in use but not open, so there is nothing to refresh.
  if (has_native_panel()) return;
  if (!thread || !thread->window) return;
  load_configuration();
  auto* window = static_cast<RegionBlurWindow*>(thread->window);
  window->lock_window("RegionBlurEffect::update_gui");
  window->update_gui();
  window->unlock_window();
}

void RegionBlurEffect::save_data(KeyFrame* keyframe) {
  stored_fields().save(keyframe, "REGIONBLUR", config);
}

void RegionBlurEffect::read_data(KeyFrame* keyframe) {
  stored_fields().load(keyframe, "REGIONBLUR", config);
}

int RegionBlurEffect::has_native_panel() {
  // Only the presence of the variable counts; even an empty value selects the toolkit window.
  return getenv("NRV_REGIONBLUR_LEGACY_WINDOW") ? 0 : 1;
}

QWidget* RegionBlurEffect::create_native_panel(QWidget*) {
  auto* made = new RegionBlurPanel(this);
  panel = made;
  return made;
}

void RegionBlurEffect::refresh_native_panel() {
  if (!panel) return;
  load_configuration();
  if (RegionBlurPanel* live = panel.data()) live->refresh();
}

void RegionBlurEffect::render_gui(void* data) {
  auto* renderer = static_cast<RegionBlurEffect*>(data);
  // This runs on the window-side instance, with data naming the instance that asked. When both are
  // the same, the flag is already in place.
  if (!renderer || renderer == this) return;
  renderer->set_drag(get_drag());
}

int RegionBlurEffect::get_drag() const {
  // The flag can be reached from more than one thread, hence the atomic access; atomic_ref<int>
  // needs a non-const object, hence the cast.
  return std::atomic_ref<int>(const_cast<int&>(drag)).load();
}

void RegionBlurEffect::set_drag(int value) { std::atomic_ref<int>(drag).store(value); }

int RegionBlurEffect::is_dragging() {
  // With a window-side instance of its own, the flag comes from there (and
  // stays 0 when none answers); a lone instance is its own window side and
  // keeps what it has.
  PluginClient* gui = server && server->gui_client ? server->gui_client : this;
  // Clearing must come before the request, because the answer arrives through set_drag and would
  // otherwise be wiped out.
  if (gui != this) set_drag(0);
  send_render_gui(this);
  return get_drag();
}

void RegionBlurEffect::engine_box(int frame_w, int frame_h, int& x, int& y, int& w, int& h) {
  x = (int)keyframe_setting(config.box_x, -32767, 32767, 0);
  y = (int)keyframe_setting(config.box_y, -32767, 32767, 0);
  // In a 720x480 frame, box_w = 0 and box_h = 100 give 720x100. The blur and the outline both take
  // their box from here, so they agree.
  w = config.box_w ? config.box_w : frame_w;
  h = config.box_h ? config.box_h : frame_h;
}

void RegionBlurEffect::draw_boundry() {
  if (!gui_open() || !output || !input) return;
  int x, y, w, h;
  engine_box(input->get_w(), input->get_h(), x, y, w, h);
  DragCheckBox::draw_boundary(output, x, y, w, h);
}

int RegionBlurEffect::process_realtime(VFrame* input, VFrame* output) {
  // draw_boundry works from these members, so they must be set before it is called.
  this->input = input;
  this->output = output;
  load_configuration();
  if (!engine) {
    // A 1920x1080 frame has 2073600 pixels, which gives 3 + 1 = 4; the cap is 256.
    const long long pixels = (long long)output->get_w() * output->get_h();
    engine = new RegionBlur((int)std::min(pixels / 524288 + 1, 256LL));
  }
  int x, y, w, h;
  engine_box(output->get_w(), output->get_h(), x, y, w, h);
  VFrame* source = input;
  if (config.horz_radius) {
    engine->hblur(output, input, config.horz_radius, config.power, -1, x, y, w, h);
    // The vertical pass then continues from the horizontal result; if that pass was skipped, it
    // reads the input directly.
    source = output;
  }
  if (config.vert_radius)
    engine->vblur(output, source, config.vert_radius, config.power, -1, x, y, w, h);
  // Without a pass the output still shows the picture.
  if (!config.horz_radius && !config.vert_radius && output != input) output->copy_from(input);
  // The outline is drawn last so that neither pass blurs it.
  if (is_dragging()) draw_boundry();
  return 0;
}
