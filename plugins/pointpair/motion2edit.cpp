/*
 * Binds the shared canvas editor to the live fields of the plugin's configuration, one set of
 * pointers per point, so a drag on the canvas writes the configuration directly.
 */
#include "motion2edit.h"

#include "motion.h"

#include <array>

namespace {

std::array<trackedit::PointFields, 2> point_fields(MotionMain2* plugin) {
  MotionConfig& c = plugin->config;
  std::array<trackedit::PointFields, 2> fields;
  for (int p = 0; p < 2; p++) {
    trackedit::PointFields& f = fields[p];
    f.global = &c.global[p];
    f.block_x = &c.block_x[p], f.block_y = &c.block_y[p];
    f.block_w = &c.global_block_w[p], f.block_h = &c.global_block_h[p];
    f.range_w = &c.global_range_w[p], f.range_h = &c.global_range_h[p];
    f.origin_x = &c.global_origin_x[p], f.origin_y = &c.global_origin_y[p];
  }
  return fields;
}

trackedit::Style points_style() {
  trackedit::Style style;
  style.points = 2;
  style.range_max = 50;
  style.min_handle_box = 28;
  return style;
}

}  // namespace

// The array is a temporary that ends with the base constructor's call; the addresses in it stay
// good as long as the plugin does.
Motion2Edit::Motion2Edit(MotionMain2* plugin)
    : trackedit::CanvasEdit(plugin, points_style(), point_fields(plugin).data()), plugin(plugin) {}
