// The recorded dabs of the brush effect. One BrushStroke is one dab: a position (fractions
// of the frame), a size with its unit, a hardness, a colour, an opacity, an angle, a tip
// shape and a painting mode. Consecutive dabs with the same strokeId form one gesture,
// which the effect composites as one unit. The reader clamps nothing and checks no text;
// the tip shape is checked when the effect runs.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct BrushStroke {
  std::string strokeId;
  float x = 0.0f;
  float y = 0.0f;
  float size = 8.0f;
  std::string sizeUnit = qj::default_unit_percent();
  float hardness = 0.7f;
  std::string color = "#ffffff";  // "#rrggbb" or "#rrggbbaa"
  float opacity = 1.0f;
  float angle = 0.0f;                       // degrees
  std::string shape = qj::default_round();  // "round" or "square"
  std::string mode = "normal";
};

inline const auto& describe(qj::tag<BrushStroke>) {
  using R = BrushStroke;
  static const auto desc = qj::record<R>("BrushStroke")
                               .field("strokeId", &R::strokeId)
                               .field("x", &R::x)
                               .field("y", &R::y)
                               .field("size", &R::size)
                               .field("sizeUnit", &R::sizeUnit)
                               .field("hardness", &R::hardness)
                               .field("color", &R::color)
                               .field("opacity", &R::opacity)
                               .field("angle", &R::angle)
                               .field("shape", &R::shape)
                               .field("mode", &R::mode);
  return desc;
}

// One dab.
std::expected<BrushStroke, std::string> parse_brush_stroke(const qj::Value& v);
// The list `strokes`: a JSON array, each element one dab; the first failing element ends
// the reading with its text. A std::vector<BrushStroke> member of a described record reads
// by the same rule.
std::expected<std::vector<BrushStroke>, std::string> parse_brush_stroke_list(const qj::Value& v);

// The most strokes the brush effect paints; later entries are ignored.
inline constexpr size_t brush_max_strokes = 100000;

// Number of gesture runs: consecutive strokes with equal ids form one run.
size_t brush_gesture_run_count(const std::vector<BrushStroke>& strokes);

}  // namespace quorvane::effects
