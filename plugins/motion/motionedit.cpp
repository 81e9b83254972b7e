/*
 * Ties the trackedit kit's canvas editor to the tracker's single block by handing it pointers into
 * the plug-in's live configuration, and gives the panel setters that clamp a value before
 * committing it.
 */
#include "motionedit.h"

#include "motion.h"

#include <array>

namespace {

trackedit::PointFields block_fields(MotionMain* plugin) {
  MotionConfig& c = plugin->config;
  trackedit::PointFields f;
  f.block_x = &c.block_x, f.block_y = &c.block_y;
  f.block_w = &c.global_block_w, f.block_h = &c.global_block_h;
  f.range_w = &c.global_range_w, f.range_h = &c.global_range_h;
  return f;
}

trackedit::Style block_style() {
  trackedit::Style style;
  style.points = 1;
  style.range_max = 100;
  return style;
}

}  // namespace

// The one-element array is a temporary that ends with the base constructor's call.
MotionEdit::MotionEdit(MotionMain* plugin)
    : trackedit::CanvasEdit(plugin, block_style(), std::array<trackedit::PointFields, 1>{block_fields(plugin)}.data()),
      plugin(plugin) {}

void MotionEdit::set_int(int* field, int value, int min, int max, int undo_break) {
  *field = value < min ? min : value > max ? max : value;
  commit(undo_break);
}

void MotionEdit::set_double(double* field, double value, double min, double max) {
  *field = !(value >= min) ? min : value > max ? max : value;
  commit(0);
}
