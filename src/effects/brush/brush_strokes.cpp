/*
 * Reads dabs from JSON through their `describe` table and counts gesture runs.
 */
#include "effects/brush/brush_strokes.h"

namespace quorvane::effects {

std::expected<BrushStroke, std::string> parse_brush_stroke(const qj::Value& v) {
  return qj::from_value<BrushStroke>(v);
}

std::expected<std::vector<BrushStroke>, std::string> parse_brush_stroke_list(const qj::Value& v) {
  return qj::from_value<std::vector<BrushStroke>>(v);
}

size_t brush_gesture_run_count(const std::vector<BrushStroke>& strokes) {
  size_t runs = 0;
  for (size_t i = 0; i < strokes.size(); ++i) {
    // Only neighbours are compared, so ids A, A, B, A count as three runs.
    if (i == 0 || strokes[i].strokeId != strokes[i - 1].strokeId) ++runs;
  }
  return runs;
}

}  // namespace quorvane::effects
