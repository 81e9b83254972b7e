// The clip commands of the command-line host: render over a range of a
// track (or several), probe, the clip benchmark and the generated clip.
#pragma once

#include "cli_common.h"

namespace nrvcli {

// render PLUGIN --in CLIP [--in CLIP ...] --out CLIP [--range FIRST:LAST]
// [--rate FPS] [--codec NAME] [--cache MB] [--keyframes FILE] [--set ...]
// [--model MODEL]
int render_clip(const Args& args, const std::string& plugin_name);
// probe CLIP: one line of JSON.
int cmd_probe(const Args& args);
// bench [PLUGIN] --in CLIP [--frames N] [--model MODEL] [--set ...]
int bench_clip(const Args& args);
// generate --out CLIP [--size WxH] [--frames N] [--rate FPS] [--codec NAME]
int cmd_generate(const Args& args);
// Writes the generated clip (frames at rate) to path; Failure on error.
void write_generated_clip(const std::string& path, int w, int h, int64 frames, double rate,
                          const std::string& codec);

// The clip part of the demo: writes the generated clip (2 s at 25 fps) as
// clip.mkv into dir and renders it through every video plug-in that reads
// other positions than the one it renders, as <name>-clip.mkv.  Adds the
// files written (name, what) to written; returns the number of plug-ins
// that failed.
int demo_clips(const std::string& dir, int model,
               std::vector<std::pair<std::string, std::string>>& written);

}  // namespace nrvcli
