// nrvhost theme: a theme plug-in's registrations, and NRV_THEME, the theme
// every instance of the other commands gets.
#include "cli_common.h"
#include "image_io.h"
#include "json.h"
#include "testhost.h"
#include "theme.h"
#include "vframe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nrvcli {
namespace {

// The theme named by NRV_THEME, loaded on first use and kept for the run.
struct ProcessTheme {
  // The loaded theme comes from this host, and both last until the process ends.
  TestHost host;
  Theme* theme = nullptr;
  bool tried = false;
};

ProcessTheme& process_theme_state() {
  // Built on the first call, so a run that asks for no theme makes no host here.
  static ProcessTheme state;
  return state;
}

}  // namespace

KT_Theme* nrvhost_theme() {
  ProcessTheme& s = process_theme_state();
  // tried is set before loading, so there is one attempt a run: a failure throws on the first call
  // and later calls return null, as they do when NRV_THEME is unset or empty.
  if (!s.tried) {
    s.tried = true;
    const char* name = getenv("NRV_THEME");
    if (name && *name) {
      std::string error;
      s.theme = s.host.load_theme(name, &error);
      if (!s.theme) throw Failure("NRV_THEME: " + error);
    }
  }
  return s.theme;
}

int cmd_theme(const Args& args) {
  if (args.positional.empty()) throw UsageError("theme needs a PLUGIN");
  if (args.positional.size() > 1) throw UsageError("unexpected argument '" + args.positional[1] + "'");
  TestHost host;
  std::string error;
  Theme* theme = host.load_theme(args.positional[0], &error);
  if (!theme) throw Failure(error);
  const auto& regs = theme->get_registrations();
  for (const auto& r : regs) {
    std::string sizes;
    for (int i = 0; i < r.count; i++)
      sizes += (i ? ", [" : "[") + std::to_string(r.images[i]->get_w()) + ", " +
               std::to_string(r.images[i]->get_h()) + "]";
    printf("{\"kind\": %s, \"title\": %s, \"count\": %d, \"files\": %s, \"sizes\": [%s]}\n",
           json_string(r.kind).c_str(), json_string(r.title).c_str(), r.count,
           json_string_list(r.files).c_str(), sizes.c_str());
  }
  // The JSON lines are already printed, so a sheet that fails still leaves the listing on standard
  // output.
  auto png = args.options.find("--png");
  if (png != args.options.end()) {
    // A sheet: one row a registration, its images left to right.
    const int gap = 4;
    // Sizes include a gap on every side: a single row of images 10x10 and 20x16 gives 42 by 24.
    long sheet_w = gap, sheet_h = gap;
    for (const auto& r : regs) {
      long row_w = gap, row_h = 0;
      for (int i = 0; i < r.count; i++)
        row_w += r.images[i]->get_w() + gap, row_h = std::max<long>(row_h, r.images[i]->get_h());
      sheet_w = std::max(sheet_w, row_w);
      sheet_h += row_h + gap;
    }
    // Checked as long, before the sizes are narrowed to int for the frame.
    if (sheet_w * sheet_h > png_max_pixels) throw Failure("the sheet would be too large");
    VFrame sheet((int)sheet_w, (int)sheet_h, BC_RGBA8888);
    int y = gap;
    for (const auto& r : regs) {
      // This pass must advance x and y exactly as the measuring pass did, or memcpy would write
      // outside the sheet.
      int x = gap, row_h = 0;
      for (int i = 0; i < r.count; i++) {
        VFrame* image = r.images[i];
        // One layout for all images makes each row a plain copy of four bytes a pixel.
        VFrame rgba(image->get_w(), image->get_h(), BC_RGBA8888);
        rgba.transfer_from(image);
        for (int row = 0; row < rgba.get_h(); row++)
          memcpy(sheet.get_row(y + row) + (long)x * 4, rgba.get_row(row), (size_t)rgba.get_w() * 4);
        x += image->get_w() + gap;
        row_h = std::max(row_h, image->get_h());
      }
      y += row_h + gap;
    }
    if (write_png(png->second, &sheet, error)) throw Failure(error);
  }
  return 0;
}

}  // namespace nrvcli
