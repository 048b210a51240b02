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

struct RibbonPoint {
  float x = 0.0f;
  float y = 0.0f;
};

// B(t) = (1 − t)³ p0 + 3 (1 − t)² t p1 + 3 (1 − t) t² p2 + t³ p3, in pixels.
struct CubicSegment {
  RibbonPoint p0, p1, p2, p3;
};

struct VectorPath {
  std::vector<CubicSegment> segments;
  bool closed = false;
};

struct FlatPathPoint {
  RibbonPoint position;
  uint64_t segment = 0;
  float arc = 0.0f;  // cumulative length
  float t = 0.0f;
};

// A sample at equal arc-length spacing: position, unit tangent, normal (−ty, tx), the
// segment it lies on, its arc length and curve parameter.
struct PathSample {
  RibbonPoint position, tangent, normal;
  uint64_t segment = 0;
  float arc = 0.0f;
  float t = 0.0f;
};

// The segments, with a straight closing segment when the path is closed and its ends
// differ by more than 1e-6.
std::vector<CubicSegment> close_vector_path(const VectorPath& path);
// Each segment at t = j / 32 (the first from t = 0), with cumulative arc lengths.
std::vector<FlatPathPoint> flatten_vector_path(const VectorPath& path);
// `count` samples evenly spaced by arc length from start to end; none when the path has
// fewer than two flattened points or a length of at most 1e-6.
std::vector<PathSample> trace_vector_path(const VectorPath& path, uint32_t count);

// One path entry per lane, each one run (possibly empty, possibly with opacities); pixels
// off the ribbon are in no run. Empty for a frame below 1 × 1 or a degenerate curve.
SortPathList build_ribbon_paths(const PixelSortParameters& p, std::span<const uint32_t> pixels);

}  // namespace quorvane::effects
