// Strokes of flat paths as filled outlines: dash patterns, joins and caps.
//
// `dash_polylines` cuts polylines into the dashes of a pattern; `stroke_outline` widens
// polylines into the outline of the area the stroke covers (the union of one rectangle a
// segment, one join piece a corner and one cap an open end), as closed contours that fill
// by the non-zero rule: outer contours counter-clockwise, holes clockwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/scene3d/mesh/outline_extrusion.h"

namespace quorvane::effects::scene3d {

struct StrokePolyline {
  std::vector<Vec2> points;
  bool closed = false;
};

enum class StrokeJoin : uint8_t { miter, round, bevel };
enum class StrokeCap : uint8_t { butt, round, square };

struct StrokeStyle {
  float width = 1.0f;
  StrokeJoin join = StrokeJoin::miter;
  StrokeCap cap = StrokeCap::butt;
  float miter_limit = 4.0f;  // ratio of the miter length to the stroke width; below 1 reads 1
  // Device units a path unit spans; round joins and caps get finer as it grows.
  float resolution_scale = 1.0f;
};

// A usable dash pattern: every length finite and at least 0 and a positive sum; an odd
// count of lengths is repeated once to make it even. None means the stroke is solid.
std::optional<std::vector<float>> normalise_dash_pattern(std::span<const float> lengths);

// The dashes ("on" intervals) of the pattern along each polyline, starting `offset` into
// the pattern (negative offsets count back from its end). A closed polyline is walked
// including its closing edge; a dash that runs across the start of a closed polyline stays
// two pieces. Zero-length dashes are kept as one-point polylines (caps may draw them);
// polylines without length give no dashes.
std::vector<StrokePolyline> dash_polylines(std::span<const StrokePolyline> lines,
                                           std::span<const float> pattern, float offset);

// The most points the pieces of one stroke may have before they are merged. Merging them
// can take time that grows with the square of their number (many pieces across one line of
// the sweep, as a long dashed vertical line gives), so a larger stroke is refused.
inline constexpr size_t kMaxStrokeOutlinePoints = size_t(1) << 14;

// The outline of the stroked polylines; empty when the stroke covers nothing (a width that
// is not positive, butt caps on points). An error when its pieces have more than
// kMaxStrokeOutlinePoints points.
std::expected<std::vector<Contour>, std::string> stroke_outline(std::span<const StrokePolyline> lines,
                                                                const StrokeStyle& style);

}  // namespace quorvane::effects::scene3d
