// Rendered video effects: the editor's render of a selection through an
// effect that makes its own output frames (a rate change, say).
#include "pluginclient.h"
#include "pluginserver.h"

#include <string>

// A client without its own loop reports done at once, so its render ends after one frame.
int PluginVClient::process_loop(VFrame*) { return 1; }

int PluginServer::render_video(int64 start, int64 end,
                               const std::function<int(VFrame* frame)>& write, int interactive) {
  auto* v = dynamic_cast<PluginVClient*>(client);
  if (!v) return -1;
  // A reversed range becomes an empty one at start, with total_len 0.
  if (end < start) end = start;
  rendered_frames = 0;
  progress_cancelled = 0;
  source_start = start;
  total_len = end - start;
  source_position = start;
  v->interactive = interactive ? 1 : 0;
  v->render_start = start;
  v->render_end = end;
  v->render_rate = project.frame_rate;
  v->gui_string = std::string("Norvalesk: ") + v->plugin_title();

  v->load_defaults();
  // A nonzero answer ends the render before the loop starts and leaves the saved defaults as they
  // were.
  if (v->get_parameters()) return 1;
  v->save_defaults();

  const int w = project.output_w > 0 ? project.output_w : 1;
  const int h = project.output_h > 0 ? project.output_h : 1;
  VFrame output(w, h, project.color_model);
  int failed = 0;
  v->start_loop();
  for (;;) {
    current_outputs.assign(1, &output);
    const int done = v->process_loop(&output);
    current_outputs.clear();
    // Checked before writing, so the frame during which the cancel came is neither written nor
    // counted.
    if (progress_cancelled) break;
    if (write && write(&output)) {
      failed = 1;
      break;
    }
    // Counted before done is tested, because the last pass also delivers a frame.
    rendered_frames++;
    if (done) break;
  }
  // Each way out of the loop passes here, so start_loop() is matched even after a cancel or a
  // failed write.
  v->stop_loop();
  v->render_stop();
  if (failed) return -1;
  return progress_cancelled ? 1 : 0;
}
