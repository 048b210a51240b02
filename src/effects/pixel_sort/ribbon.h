// The authored ribbon of the pixel sort ("spline", also "path"): one cubic Bézier curve
// from the start to the end point, widened into a ribbon whose cross-section is cut into
// lanes of the interval thickness; each lane is one run following the curve.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/pixel_sort_parameters.h"
#include "effects/pixel_sort/sort_run.h"

namespace quorvane::effects {

struct CurvePoint {
  float x = 0.0f;
  float y = 0.0f;
};

// A sample of a curve at equal arc-length spacing: position, unit tangent, normal
// (−tangent.y, tangent.x) and the curve parameter.
struct CurveSample {
  CurvePoint position, tangent, normal;
  float t = 0.0f;
};

// The arc length of the cubic's flattened polyline.
float cubic_arc_length(const CurvePoint (&c)[4]);
// `count` samples at equal arc-length spacing from start to end; none when count is 0 or
// the curve's length is at most 1e-6.
std::vector<CurveSample> trace_cubic(const CurvePoint (&c)[4], uint32_t count);

// One path entry per lane, each one run (possibly empty, possibly with opacities); pixels
// off the ribbon are in no run. Empty for a frame below 1 × 1 or a degenerate curve.
SortPathList build_ribbon_paths(const PixelSortParameters& p, std::span<const uint32_t> pixels);

}  // namespace quorvane::effects
