// The code of the histogram pool and window that the levels and tone-curve
// plug-ins share.  Each plug-in compiles this file with its own histogram.h
// (its own HistogramMain and classes, private to its plug-in file), which
// declares the members used here under the same names.
#include <histogram.h>  // the including plug-in's own, found on its include path

#include "language.h"
#include "saturate.h"

HistogramEngine::HistogramEngine(HistogramMain* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

HistogramEngine::~HistogramEngine() = default;

HistogramPackage::HistogramPackage() : start(0), end(0) {}

HistogramPackage::~HistogramPackage() = default;

HistogramUnit::~HistogramUnit() {
  for (int i = 0; i < HISTOGRAM_MODES; i++) delete[] accum[i];
}

HistogramReset::HistogramReset(HistogramMain* plugin, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), plugin(plugin) {}

HistogramReset::~HistogramReset() = default;

HistogramSlider::HistogramSlider(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int w,
                                 int h, int is_input)
    : KT_SubWindow(x, y, w, h), plugin(plugin), gui(gui), is_input(is_input) {}

HistogramSlider::~HistogramSlider() = default;

int HistogramSlider::input_to_pixel(float input) {
  return truncate_to_int(get_w() * (input + 0.1) / 1.2);
}
