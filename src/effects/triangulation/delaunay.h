// A Delaunay triangulation of points inside the rectangle spanned by four corner points.
// Points are inserted one by one (Bowyer–Watson): the triangles whose circumcircle holds
// the new point are removed and the hole is fanned from it. The triangle order is fixed
// by the construction, so equal inputs give equal triangle lists. Each point's containing
// triangle is found by a walk that starts near it (a grid of recent triangles).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvane::effects {

struct DelaunayPoint {
  double x = 0.0;
  double y = 0.0;
};

struct Triangulation {
  std::vector<DelaunayPoint> points;               // the input points, corners last
  std::vector<std::array<uint32_t, 3>> triangles;  // indices into points
  // Triangles visited while locating the inserted points: the construction's cost, which
  // grows about linearly with the number of points.
  uint64_t walk_steps = 0;
};

// Triangulates `points` followed by the four corners of the rectangle [x0, x1] × [y0, y1]
// (top-left, top-right, bottom-left, bottom-right). Points outside the open rectangle and
// repeats of an earlier point are left out of the triangles (they keep their index).
Triangulation delaunay_in_rectangle(std::span<const DelaunayPoint> points, double x0, double y0,
                                    double x1, double y1);

}  // namespace quorvane::effects
