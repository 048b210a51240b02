/*
 * Builds named solid shapes as triangle meshes from fixed dimensions and a segment count. A
 * request enters at build_primitive_mesh, which limits the segment count, lets build_named choose
 * a builder by name, and turns an unknown name or an empty result into one error text. Round
 * shapes come from profiles turned about the y axis or from sampled surface grids, and prisms from
 * flat outlines handed to the extrusion code. Builders append to shared vertex lists, so a part
 * added to a mesh that already has vertices must offset its indices by the current vertex count.
 */
#include "effects/scene3d/mesh/primitive_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/scene3d/mesh/mesh_math.h"
#include "effects/scene3d/mesh/outline_extrusion.h"

namespace quorvane::effects::scene3d {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTau = 2.0f * kPi;

// Applying this twice changes nothing, so lathe_profile_mesh and cylinder_cone_mesh can repeat it
// on a count that build_primitive_mesh has already limited. The lower bound keeps the divisions by
// the segment count away from zero.
uint32_t clamp_radial(uint32_t n) { return std::clamp<uint32_t>(n, 8, 192); }

// Grid of rows 0..rows and columns 0..cols, (cols + 1) vertices a row, from `base`.
void grid_triangles(SceneMesh& m, uint64_t base, uint32_t rows, uint32_t cols) {
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      // A row holds cols + 1 vertices, because the last column repeats the first one's place with
      // its own texture coordinate on closed surfaces. With cols = 4, row 1, column 2 gives i =
      // base + 7 and j = base + 12, the vertex straight across in the next row.
      const uint64_t i = base + uint64_t(r) * (cols + 1) + c;
      const uint64_t j = i + cols + 1;
      m.triangles.push_back({i, j, i + 1});
      m.triangles.push_back({i + 1, j, j + 1});
    }
  }
}

// Compares bit patterns rather than values: 0.0 and -0.0 count as different, and a point that is
// merely close does not match. A profile counts as closed only if its last point is an exact copy
// of its first.
bool same_point(const ProfilePoint& a, const ProfilePoint& b) {
  return std::bit_cast<uint32_t>(a[0]) == std::bit_cast<uint32_t>(b[0]) &&
         std::bit_cast<uint32_t>(a[1]) == std::bit_cast<uint32_t>(b[1]);
}

}  // namespace

// Turns a profile about the y axis. Element 0 of a profile point is the height on y and element 1
// the radius. The profile's direction decides which way normals face: where the height rises they
// point away from the axis, where it falls they point towards it. An empty profile gives an empty
// mesh, and a single point gives vertices but no triangles.
SceneMesh lathe_profile_mesh(std::span<const ProfilePoint> profile, uint32_t radial_segments) {
  SceneMesh m;
  const size_t count = profile.size();
  if (count == 0) return m;
  const uint32_t r = clamp_radial(radial_segments);
  const bool closed = count > 1 && same_point(profile.front(), profile.back());
  for (size_t i = 0; i < count; ++i) {
    // The tangent at a point runs from its previous to its next neighbour, which smooths the
    // normals over corners. The two ends of an open profile have just one neighbour and use
    // themselves for the other.
    size_t prev = i == 0 ? 0 : i - 1;
    size_t next = std::min(i + 1, count - 1);
    // First and last are the same point in a closed profile, so the neighbour beyond the join is
    // one step further in. With 29 points, point 0 looks back to 27 and point 28 looks ahead to 1,
    // and both rows get the same normal.
    if (closed && count > 2 && i == 0) prev = count - 2;
    if (closed && count > 2 && i == count - 1) next = 1;
    const float dh = profile[next][0] - profile[prev][0];
    const float dr = profile[next][1] - profile[prev][1];
    // Runs to r inclusive: the extra column lies on column 0 but has u = 1, so the texture does
    // not run backwards across the last strip.
    for (uint32_t j = 0; j <= r; ++j) {
      const float u = float(j) / float(r);
      const float angle = u * kTau;
      const float ca = std::cos(angle);
      const float sa = std::sin(angle);
      m.positions.push_back({profile[i][1] * ca, profile[i][0], profile[i][1] * sa});
      // This is the profile tangent (dh, dr) turned by a right angle and swung to the column's
      // angle. A straight wall with dh = 1, dr = 0 gives (cos, 0, sin), and a flat ring with dh =
      // 0 and a growing radius gives (0, -1, 0).
      m.normals.push_back(normalize_or_zero({ca * dh, -dr, sa * dh}));
      m.uvs.push_back({u, 1.0f - float(i) / float(std::max<size_t>(count - 1, 1))});
    }
  }
  const uint64_t c = r + 1;
  for (size_t i = 0; i + 1 < count; ++i) {
    for (uint64_t j = 0; j < r; ++j) {
      // A row on the axis has all its points in one place, so the triangle that takes two vertices
      // from that row would have no area. Each of the pair is tested against the row it takes two
      // vertices from, leaving a plain fan around a pole.
      if (std::fabs(profile[i][1]) > 1e-6f) m.triangles.push_back({i * c + j, (i + 1) * c + j, i * c + j + 1});
      if (std::fabs(profile[i + 1][1]) > 1e-6f) {
        m.triangles.push_back({i * c + j + 1, (i + 1) * c + j, (i + 1) * c + j + 1});
      }
    }
  }
  return m;
}

// Computes the profile for one of five round shapes from bottom to top, so that the lathe's
// normals face outwards, and then turns it. A name that matches no earlier branch is built as the
// hourglass, so the caller has to filter names first.
SceneMesh rounded_profile_mesh(std::string_view name, uint32_t n) {
  // The profile gets half as many steps as there are columns, within bounds: n = 64 gives 32
  // steps, n = 8 still gives 12.
  const uint32_t k = std::clamp<uint32_t>(n / 2, 12, 96);
  std::vector<ProfilePoint> pts;
  auto t_of = [k](uint32_t s) { return float(s) / float(k); };
  if (name == "pebble") {
    for (uint32_t s = 0; s <= k; ++s) {
      const float th = t_of(s) * kPi;
      pts.push_back({0.03f - 0.51f * std::cos(th), 0.58f * std::sin(th) * (1.0f + 0.09f * std::cos(th))});
    }
  } else if (name == "capsule") {
    // Lower cap from height -0.62 to -0.24, then the upper cap from 0.24 to 0.62. No points are
    // needed for the straight wall, since the lathe joins the last row of the first arc to the
    // first row of the second.
    for (uint32_t s = 0; s <= k; ++s) {
      const float a = (t_of(s) - 1.0f) * kPi / 2.0f;
      pts.push_back({-0.24f + 0.38f * std::sin(a), 0.38f * std::cos(a)});
    }
    for (uint32_t s = 0; s <= k; ++s) {
      const float a = t_of(s) * kPi / 2.0f;
      pts.push_back({0.24f + 0.38f * std::sin(a), 0.38f * std::cos(a)});
    }
  } else if (name == "hemisphere") {
    // Starting on the axis at the height of the rim makes the lathe fill the flat base as a fan.
    pts.push_back({-0.29f, 0.0f});
    for (uint32_t s = 0; s <= k; ++s) {
      const float a = t_of(s) * kPi / 2.0f;
      pts.push_back({0.58f * std::sin(a) - 0.29f, 0.58f * std::cos(a)});
    }
  } else {
    const bool barrel = name == "barrel";
    pts.push_back({-0.62f, 0.0f});
    for (uint32_t s = 0; s <= k; ++s) {
      const float t = t_of(s);
      // w runs from -1 to 1, so its square is 1 at both ends and 0 halfway: the hourglass radius
      // goes 0.56, 0.22, 0.56. The barrel goes the other way, 0.36, 0.58, 0.36. The axis points
      // before and after the loop close the two ends.
      const float w = std::sin((t - 0.5f) * kPi);
      pts.push_back({1.24f * t - 0.62f, barrel ? 0.36f + 0.22f * std::sin(t * kPi) : 0.22f + 0.34f * w * w});
    }
    pts.push_back({0.62f, 0.0f});
  }
  // In floats, the cosine of pi / 2 and the sine of pi come out as tiny negative numbers. Raising
  // them to zero puts the poles exactly on the axis.
  for (ProfilePoint& p : pts) p[1] = std::max(p[1], 0.0f);
  return lathe_profile_mesh(pts, n);
}

// The profile is a rectangle with rounded corners that stays off the axis, so the result is a pipe
// with an outer radius of 0.56, an inner radius of 0.32 and a height of 1. It climbs the outer
// side and comes down the inner one, which turns the bore's normals towards the axis.
SceneMesh rounded_tube_mesh(uint32_t n) {
  const ProfilePoint centres[4] = {{-0.46f, 0.52f}, {0.46f, 0.52f}, {0.46f, 0.36f}, {-0.46f, 0.36f}};
  std::vector<ProfilePoint> pts;
  for (int c = 0; c < 4; ++c) {
    for (int s = 0; s <= 6; ++s) {
      // Corner c sweeps the quarter turn that starts at (c - 1) x 90 degrees, so each arc ends
      // facing the way the next one begins. Corner 0 goes from facing down (-90 degrees) to facing
      // outwards (0 degrees).
      const float a = (float(s) / 6.0f + float(c) - 1.0f) * kPi / 2.0f;
      pts.push_back({centres[c][0] + 0.04f * std::sin(a), centres[c][1] + 0.04f * std::cos(a)});
    }
  }
  // Has to be a copy of the first point, not a recomputed one, for the lathe's bitwise test to see
  // a closed profile and blend the normals across the join.
  pts.push_back(pts.front());
  return lathe_profile_mesh(pts, n);
}

// q is the top radius as a fraction of the bottom one: 1 gives a cylinder, 0 a cone. The side and
// the caps have separate vertices, because their normals differ along the shared rims.
SceneMesh cylinder_cone_mesh(uint32_t n, float q) {
  n = clamp_radial(n);
  SceneMesh m;
  const float rt = 0.55f * q;
  // The side's inward lean per unit of height, used as the y part of the normal. A cone gives 0.55
  // / 1.2, about 0.46, and a cylinder gives 0.
  const float e = (0.55f - rt) / 1.2f;
  for (int ring = 0; ring < 2; ++ring) {
    const float radius = ring == 0 ? 0.55f : rt;
    const float y = ring == 0 ? -0.6f : 0.6f;
    for (uint32_t j = 0; j <= n; ++j) {
      const float a = float(j) / float(n) * kTau;
      m.positions.push_back({radius * std::cos(a), y, radius * std::sin(a)});
      m.normals.push_back(normalize_or_zero({std::cos(a), e, std::sin(a)}));
      m.uvs.push_back({float(j) / float(n), float(ring)});
    }
  }
  // With a pointed top, the second triangle of each side quad would have no area and the upper cap
  // no extent, so both are left out.
  const bool top = rt > 1e-4f;
  for (uint64_t j = 0; j < n; ++j) {
    m.triangles.push_back({j, j + n + 1, j + 1});
    if (top) m.triangles.push_back({j + 1, j + n + 1, j + n + 2});
  }
  auto cap = [&](float y, float radius, float ny) {
    const uint64_t centre = m.positions.size();
    m.positions.push_back({0.0f, y, 0.0f});
    m.normals.push_back({0.0f, ny, 0.0f});
    m.uvs.push_back({0.5f, 0.5f});
    for (uint32_t j = 0; j <= n; ++j) {
      const float a = float(j) / float(n) * kTau;
      m.positions.push_back({radius * std::cos(a), y, radius * std::sin(a)});
      m.normals.push_back({0.0f, ny, 0.0f});
      m.uvs.push_back({0.5f * std::cos(a) + 0.5f, 0.5f * std::sin(a) + 0.5f});
    }
    for (uint64_t j = 0; j < n; ++j) {
      // The two caps face opposite ways, so their rim has to be walked in opposite directions for
      // the triangles to agree with ny.
      if (ny < 0) {
        m.triangles.push_back({centre, centre + 1 + j, centre + 2 + j});
      } else {
        m.triangles.push_back({centre, centre + 2 + j, centre + 1 + j});
      }
    }
  };
  cap(-0.6f, 0.55f, -1.0f);
  if (top) cap(0.6f, rt, 1.0f);
  return m;
}

// Appends to m instead of replacing it. Each face gets four vertices of its own, 24 in all, so
// that normals stay flat and every face carries the full texture square.
void box_mesh(SceneMesh& m, Vec3 c, Vec3 size) {
  const float hx = size[0] / 2, hy = size[1] / 2, hz = size[2] / 2;
  const Vec3 corner[8] = {{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {-hx, hy, -hz},
                          {-hx, -hy, hz},  {hx, -hy, hz},  {hx, hy, hz},  {-hx, hy, hz}};
  struct Face {
    int corners[4];
    bool flipped;
    Vec3 normal;
  };
  const Face faces[6] = {{{0, 1, 2, 3}, false, {0, 0, -1}}, {{4, 5, 6, 7}, true, {0, 0, 1}},
                         {{0, 4, 5, 1}, false, {0, -1, 0}}, {{1, 5, 6, 2}, false, {1, 0, 0}},
                         {{2, 6, 7, 3}, false, {0, 1, 0}},  {{3, 7, 4, 0}, false, {-1, 0, 0}}};
  const Vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const Face& f : faces) {
    const uint64_t b = m.positions.size();
    for (int i = 0; i < 4; ++i) {
      m.positions.push_back(add(c, corner[f.corners[i]]));
      m.normals.push_back(f.normal);
      m.uvs.push_back(uv[i]);
    }
    // The corner list of the +z face runs the opposite way round from the other five when compared
    // with its normal. Swapping two indices gives all six faces the same winding relative to their
    // normals, so flag and corner order must be changed together.
    if (f.flipped) {
      m.triangles.push_back({b, b + 2, b + 1});
      m.triangles.push_back({b, b + 3, b + 2});
    } else {
      m.triangles.push_back({b, b + 1, b + 2});
      m.triangles.push_back({b, b + 2, b + 3});
    }
  }
}

// Sample positions along one axis of a face, crowded into the two rounded margins from -f to -e
// and from e to f. The flat middle needs just one span. With f = 0.5, e = 0.34 and k = 8 the steps
// are 0.02 and 18 values come out. k must not be zero.
std::vector<float> rounded_box_axis_samples(float f, float e, uint32_t k) {
  const float w = std::max(f - e, 0.0f);
  std::vector<float> out;
  out.reserve(2 * k + 2);
  for (uint32_t j = 0; j <= k; ++j) out.push_back(float(j) * w / float(k) - f);
  for (uint32_t j = 0; j <= k; ++j) out.push_back(float(j) * w / float(k) + e);
  return out;
}

// Appends a box with rounded edges by laying a grid on each flat face and pulling its points onto
// a surface at distance r from a smaller inner box. Points on a shared edge start from the same
// place in both faces, so they land together with equal normals, apart from rounding.
void rounded_box_mesh(SceneMesh& m, Vec3 c, Vec3 size, float q, uint32_t k) {
  const Vec3 half{size[0] / 2, size[1] / 2, size[2] / 2};
  float smallest = std::numeric_limits<float>::infinity();
  for (float h : half) {
    if (!std::isnan(h)) smallest = std::min(smallest, h);
  }
  // Staying below half of the shortest side keeps the inner box from shrinking to nothing or
  // turning inside out. Radii of 0.0001 or less, including those from a zero or negative size,
  // fall back to the sharp box.
  const float r = std::min(0.98f * smallest, std::max(q, 0.0f));
  if (!(r > 1e-4f)) {
    box_mesh(m, c, size);
    return;
  }
  k = std::max(k, 1u);
  const Vec3 inner{half[0] - r, half[1] - r, half[2] - r};
  struct Face {
    Vec3 n, u, v;
  };
  // In every row u x v equals n. The index order further down relies on this to wind the triangles
  // towards the outside, so an axis can't be flipped on its own.
  const Face faces[6] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
                         {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
                         {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}};
  // Picks the component of v that belongs to the axis, ignoring the axis's sign, so that opposite
  // faces read the same positive extent.
  auto along = [](const Vec3& axis, const Vec3& v) {
    return std::fabs(axis[0]) * v[0] + std::fabs(axis[1]) * v[1] + std::fabs(axis[2]) * v[2];
  };
  for (const Face& f : faces) {
    const std::vector<float> su = rounded_box_axis_samples(along(f.u, half), along(f.u, inner), k);
    const std::vector<float> sv = rounded_box_axis_samples(along(f.v, half), along(f.v, inner), k);
    const float plane = along(f.n, half);
    const uint64_t first = m.positions.size();
    const uint64_t cols = su.size();
    const uint64_t rows = sv.size();
    for (uint64_t row = 0; row < rows; ++row) {
      for (uint64_t col = 0; col < cols; ++col) {
        const Vec3 p = add(add(scale(f.n, plane), scale(f.u, su[col])), scale(f.v, sv[row]));
        // The nearest point of the inner box. Over the flat middle the offset is r straight along
        // the face normal, so the point stays put. At the corner of a unit box with r = 0.16, p =
        // 0.5 and qv = 0.34 on each axis, and the point moves in to about 0.432 on each.
        const Vec3 qv{std::clamp(p[0], -inner[0], inner[0]), std::clamp(p[1], -inner[1], inner[1]),
                      std::clamp(p[2], -inner[2], inner[2])};
        const Vec3 d = sub(p, qv);
        const float dl = length(d);
        if (dl > 1e-6f) {
          const Vec3 dir = scale(d, 1.0f / dl);
          m.positions.push_back(add(c, add(qv, scale(dir, r))));
          m.normals.push_back(dir);
        } else {
          m.positions.push_back(add(c, qv));
          m.normals.push_back({0, 0, 0});
        }
        m.uvs.push_back({float(col) / float(cols - 1), 1.0f - float(row) / float(rows - 1)});
      }
    }
    for (uint64_t i = 0; i + 1 < rows; ++i) {
      for (uint64_t j = 0; j + 1 < cols; ++j) {
        const uint64_t a = first + i * cols + j;
        m.triangles.push_back({a, a + 1, a + cols});
        m.triangles.push_back({a + 1, a + cols + 1, a + cols});
      }
    }
  }
}

namespace {

// Points first .. end - 1 of a ring of `count` at radius radius_of(i, angle), the angle
// i / count x 2 pi + pi / 2 in 32-bit floats: the first point on +y, counter-clockwise.
std::vector<Vec2> polar_points(size_t first, size_t end, size_t count, auto radius_of) {
  std::vector<Vec2> pts;
  // The test keeps the unsigned subtraction from wrapping to a huge size when end lies before
  // first; the loop then adds nothing.
  pts.reserve(end > first ? end - first : 0);
  for (size_t i = first; i < end; ++i) {
    // The angle depends on i and count, not on first, so slices of one ring taken in separate
    // calls meet without a gap. With count = 4, point 1 lies at angle pi, on -x.
    const float a = float(i) / float(count) * kTau + kPi / 2.0f;
    const float r = radius_of(i, a);
    pts.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return pts;
}

std::vector<Vec2> polar_outline(size_t count, auto radius_of) {
  return polar_points(0, count, count, radius_of);
}

// extrude_polygon reports no failure, so the mesh returned here can be incomplete or empty;
// build_primitive_mesh rejects it when it has no positions or no triangles.
SceneMesh extruded(std::span<const Vec2> pts, float depth, float bevel) {
  SceneMesh m;
  extrude_polygon(m, pts, depth, bevel);
  return m;
}

}  // namespace

SceneMesh regular_prism_mesh(uint32_t sides, float radius, float bevel) {
  return extruded(polar_outline(sides, [&](size_t, float) { return radius; }), 0.72f, bevel);
}

SceneMesh star_prism_mesh(uint32_t points, float inner_radius) {
  const auto pts = polar_outline(2 * points, [&](size_t i, float) {
    // Vertex number `points` lies on -y, and its sum here is even, so a tip always points down. On
    // +y there is a tip for an even count such as 6 and a notch for an odd one such as 5.
    return (i + points) % 2 == 0 ? 0.62f : inner_radius;
  });
  return extruded(pts, 0.4f, 0.045f);
}

SceneMesh gear_prism_mesh(uint32_t teeth, float root_radius, float bevel) {
  const auto pts = polar_outline(4 * teeth, [&](size_t i, float) {
    // Bit 1 changes every two vertices, so each tooth takes four: two at the outer radius, two at
    // the root. With 8 teeth, vertices 0 and 1 are outer, 2 and 3 root.
    return ((i + 2 * teeth) & 2) != 0 ? root_radius : 0.62f;
  });
  return extruded(pts, 0.34f, bevel);
}

// The radius is greatest, 0.58, on the axes and smallest, 0.28, on the diagonals, since cos(4a)
// completes four cycles per turn.
std::vector<Vec2> four_lobed_profile_points(size_t first, size_t end, size_t count) {
  return polar_points(first, end, count,
                      [](size_t, float a) { return 0.43f + 0.15f * std::cos(4.0f * a); });
}

std::vector<Vec2> circle_profile_points(size_t first, size_t end, size_t count) {
  return polar_points(first, end, count, [](size_t, float) { return 0.58f; });
}

std::vector<Vec2> small_circle_profile_points(size_t first, size_t end, size_t count) {
  return polar_points(first, end, count, [](size_t, float) { return 0.45f; });
}

// Places points on the curve x^4 + y^4 = 0.58^4, a square with soft corners: the radius is 0.58 on
// the axes and about 0.69 on the diagonals.
std::vector<Vec2> superellipse_profile_points(size_t first, size_t end, size_t count) {
  return polar_points(first, end, count, [](size_t, float a) {
    const float c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    return 0.58f / std::max(std::pow(c * c * c * c + s * s * s * s, 0.25f), 0.001f);
  });
}

// Both rectangles run the same way round; it is the even-odd rule that makes the inner one a hole,
// leaving a border 0.2 wide. The extrusion's result is dropped, so a failure shows only in what
// the mesh contains.
SceneMesh frame_mesh() {
  const Contour contours[2] = {{{-0.62f, -0.5f}, {0.62f, -0.5f}, {0.62f, 0.5f}, {-0.62f, 0.5f}},
                               {{-0.42f, -0.3f}, {0.42f, -0.3f}, {0.42f, 0.3f}, {-0.42f, 0.3f}}};
  SceneMesh m;
  (void)extrude_outline_contours(m, contours, 0.34f, 0.04f, 3, FillRule::even_odd);
  return m;
}

SceneMesh wave_tile_mesh(uint32_t segments) {
  const uint32_t g = std::clamp<uint32_t>(segments, 32, 96);
  SceneMesh m;
  for (uint32_t a = 0; a <= g; ++a) {
    for (uint32_t i = 0; i <= g; ++i) {
      const float t = float(a) / float(g) - 0.5f;
      const float s = float(i) / float(g) - 0.5f;
      m.positions.push_back({1.2f * s, 0.12f * std::sin(4 * kPi * s) * std::cos(4 * kPi * t), 1.2f * t});
      // Slopes of the height along x and z. The factor is 0.12 x 4 pi / 1.2: wave height times
      // frequency, divided by the tile's width because s covers 1.2 units. It must change along
      // with any of those three.
      const float hx = 1.2566371f * std::cos(4 * kPi * s) * std::cos(4 * kPi * t);
      const float hz = -1.2566371f * std::sin(4 * kPi * s) * std::sin(4 * kPi * t);
      m.normals.push_back(normalize_or_zero({-hx, 1.0f, -hz}));
      m.uvs.push_back({float(i) / float(g), 1.0f - float(a) / float(g)});
    }
  }
  grid_triangles(m, 0, g, g);
  return m;
}

// Closes a ring of vertices already in m with a fan around their average. `count` must leave out
// the repeated seam vertex, so callers pass one less than the row length. The ring is copied
// because the cap needs its own normal and texture coordinates.
void append_fan_cap(SceneMesh& m, uint64_t first, uint32_t count, Vec3 normal) {
  if (count == 0) return;
  Vec3 centre{0, 0, 0};
  for (uint32_t k = 0; k < count; ++k) centre = add(centre, m.positions[first + k]);
  centre = scale(centre, 1.0f / float(count));
  const uint64_t c = m.positions.size();
  m.positions.push_back(centre);
  m.normals.push_back(normal);
  m.uvs.push_back({0.5f, 0.5f});
  for (uint32_t k = 0; k < count; ++k) {
    const float a = kTau * float(k) / float(count);
    m.positions.push_back(m.positions[first + k]);
    m.normals.push_back(normal);
    m.uvs.push_back({0.5f * std::cos(a) + 0.5f, 0.5f * std::sin(a) + 0.5f});
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t cur = c + 1 + k;
    // The remainder joins the last copy back to the first: with count = 4, k = 3 gives c + 1.
    const uint64_t next = c + 1 + (k + 1) % count;
    const Vec3 turn = cross(sub(m.positions[cur], centre), sub(m.positions[next], centre));
    // Winding is chosen for each triangle from the wanted normal, so the ring may run in either
    // direction.
    if (dot(turn, normal) > 0.0f) {
      m.triangles.push_back({c, cur, next});
    } else {
      m.triangles.push_back({c, next, cur});
    }
  }
}

// Sweeps a circle along a closed knot or an open helix. Three rings are made per segment, and
// `segments` must not be zero because ring positions are divided by that number.
SceneMesh curve_tube_mesh(CurveKind kind, uint32_t segments) {
  const uint32_t w = std::clamp<uint32_t>(segments / 4, 16, 32);
  const uint32_t p = 3 * segments;
  const float radius = kind == CurveKind::knot_ring ? 0.075f : 0.065f;
  auto curve = [kind](float u) -> Vec3 {
    if (kind == CurveKind::knot_ring) {
      const float a = kTau * u;
      return scale({std::sin(a) + 2 * std::sin(2 * a), -std::sin(3 * a), std::cos(a) - 2 * std::cos(2 * a)},
                   0.18f);
    }
    // Two and a half turns of radius 0.34 while y climbs from -0.55 to 0.55.
    const float a = 5 * kPi * u;
    return {0.34f * std::cos(a), 1.1f * u - 0.55f, 0.34f * std::sin(a)};
  };
  SceneMesh m;
  for (uint32_t j = 0; j <= p; ++j) {
    const float v = float(j) / float(p);
    // The knot's last ring is evaluated at u = 0, so it repeats the first ring exactly instead of
    // missing it by rounding. Its texture coordinate still uses v = 1.
    const float u = kind == CurveKind::knot_ring && j == p ? 0.0f : v;
    const Vec3 c = curve(u);
    // These samples may fall just outside 0 to 1 at the ends, which is fine because both curve
    // formulas hold for every u.
    const Vec3 ahead = curve(u + 0.002f);
    const Vec3 behind = curve(u - 0.002f);
    const Vec3 t = normalize_or_zero(sub(ahead, behind));
    // The second difference points towards the inside of the bend. Together with the tangent it
    // gives a frame that depends on u alone, so the knot's first and last rings line up without
    // twist. A curve with a straight stretch would have no such direction, and its rings would
    // shrink to a point.
    const Vec3 acc = sub(add(ahead, behind), scale(c, 2.0f));
    const Vec3 b = normalize_or_zero(cross(t, acc));
    const Vec3 n = normalize_or_zero(cross(b, t));
    for (uint32_t k = 0; k <= w; ++k) {
      const float phi = float(k) / float(w) * kTau;
      const Vec3 d = add(scale(b, std::cos(phi)), scale(n, std::sin(phi)));
      m.positions.push_back(add(c, scale(d, radius)));
      m.normals.push_back(normalize_or_zero(d));
      m.uvs.push_back({float(k) / float(w), v});
    }
  }
  grid_triangles(m, 0, p, w);
  if (kind == CurveKind::helix) {
    // The normals are the helix's unit tangent at its two ends, reversed at the start so that both
    // point out of the tube. At u = 0 the tangent goes as (0, 1.1, 0.34 x 5 pi), which scales to
    // about (0, 0.202, 0.979). Changing the helix formula means recomputing them.
    append_fan_cap(m, 0, w, {0.0f, -0.2017394f, -0.97943932f});
    append_fan_cap(m, uint64_t(p) * (w + 1), w, {0.0f, 0.20173344f, -0.97944051f});
  }
  return m;
}

namespace {

// build_named does not consult this list, so a new shape has to be added both here and there.
constexpr std::string_view kPrimitiveNames[] = {
    "cube",         "rounded_box",  "plane",     "sphere",   "torus",     "pyramid",
    "twist_column", "cone",         "cylinder",  "disc",     "gem",       "crystal",
    "diamond",      "capsule",      "pebble",    "barrel",   "hourglass", "hemisphere",
    "tube",         "wedge",        "cross",     "shield",   "bolt",      "drop",
    "heart",        "clover",       "superellipse", "triangular_prism", "hex_prism", "oct_prism",
    "star_5",       "star_6",       "gear_8",    "gear_12",  "arch",      "crescent",
    "frame",        "wave_tile",    "knot_ring", "helix"};

// Each pole is a full row of vertices in one place that differ in u, and grid_triangles does not
// skip the triangles without area beside it.
SceneMesh sphere_mesh(uint32_t n) {
  const uint32_t rows = std::max(n / 2, 6u);
  const uint32_t cols = n;
  SceneMesh m;
  for (uint32_t r = 0; r <= rows; ++r) {
    for (uint32_t c = 0; c <= cols; ++c) {
      const float phi = float(r) / float(rows) * kPi;
      const float th = float(c) / float(cols) * kTau;
      const Vec3 d{std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
      m.positions.push_back(scale(d, 0.6f));
      m.normals.push_back(normalize_or_zero(d));
      m.uvs.push_back({float(c) / float(cols), float(r) / float(rows)});
    }
  }
  grid_triangles(m, 0, rows, cols);
  return m;
}

SceneMesh torus_mesh(uint32_t n) {
  const uint32_t ring = n;
  const uint32_t tube = std::max(n / 3, 8u);
  SceneMesh m;
  for (uint32_t a = 0; a <= ring; ++a) {
    for (uint32_t b = 0; b <= tube; ++b) {
      const float th = float(a) / float(ring) * kTau;
      const float ph = float(b) / float(tube) * kTau;
      // Distance from the y axis, between 0.26 on the inner side of the ring and 0.58 on the
      // outer.
      const float rho = 0.42f + 0.16f * std::cos(ph);
      m.positions.push_back({rho * std::cos(th), 0.16f * std::sin(ph), rho * std::sin(th)});
      m.normals.push_back(normalize_or_zero(
          {std::cos(th) * std::cos(ph), std::sin(ph), std::sin(th) * std::cos(ph)}));
      m.uvs.push_back({float(a) / float(ring), float(b) / float(tube)});
    }
  }
  grid_triangles(m, 0, ring, tube);
  return m;
}

// Sets positions and triangles only; normals and uvs stay empty. The base and the sides share the
// same five vertices.
SceneMesh pyramid_mesh() {
  SceneMesh m;
  m.positions = {{-0.6f, -0.5f, -0.6f}, {0.6f, -0.5f, -0.6f}, {0.6f, -0.5f, 0.6f},
                 {-0.6f, -0.5f, 0.6f},  {0.0f, 0.65f, 0.0f}};
  m.triangles = {{0, 2, 1}, {0, 3, 2}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  return m;
}

SceneMesh twist_column_mesh(uint32_t n) {
  const uint32_t rr = std::max(n / 2, 24u);
  auto at = [](float t, float th) -> Vec3 {
    const float s = std::sin(th), c = std::cos(th);
    // The cross-section is a rounded square, and adding tau to the angle turns it by half a turn
    // from bottom to top.
    const float rho = 0.36f / std::pow(s * s * s * s + c * c * c * c, 0.25f);
    const float tau = t * kPi;
    return {rho * std::cos(th + tau), 1.2f * t - 0.6f, rho * std::sin(th + tau)};
  };
  SceneMesh m;
  for (uint32_t r = 0; r <= rr; ++r) {
    for (uint32_t c = 0; c <= rr; ++c) {
      const float t = float(r) / float(rr);
      const float th = float(c) / float(rr) * kTau;
      m.positions.push_back(at(t, th));
      // The normal is the cross product of two small central differences, one up the column and
      // one around it, which takes in the twist without a separate derivative. The order pt, pth
      // makes it point outwards.
      const Vec3 pt = sub(at(t + 0.001f, th), at(t - 0.001f, th));
      const Vec3 pth = sub(at(t, th + 0.001f), at(t, th - 0.001f));
      m.normals.push_back(normalize_or_zero(cross(pt, pth)));
      m.uvs.push_back({float(c) / float(rr), 1.0f - t});
    }
  }
  grid_triangles(m, 0, rr, rr);
  // Caps take rr vertices of the bottom and top rows, leaving out the repeated seam column. The
  // top row begins at index rr x (rr + 1).
  append_fan_cap(m, 0, rr, {0, -1, 0});
  append_fan_cap(m, uint64_t(rr) * (rr + 1), rr, {0, 1, 0});
  return m;
}

// Stops one step short of the full turn, since contours close themselves and a repeated end point
// is not needed.
std::vector<Vec2> loop_outline(size_t count, auto point_of) {
  std::vector<Vec2> pts;
  for (size_t i = 0; i < count; ++i) pts.push_back(point_of(float(i) / float(count) * kTau));
  return pts;
}

// The lathe blends normals between neighbouring facets, which would make cut stones look round.
// Clearing them leaves the mesh without normals, while positions, uvs and triangles stay.
SceneMesh without_normals(SceneMesh m) {
  m.normals.clear();
  return m;
}

std::expected<SceneMesh, std::string> build_named(std::string_view name, uint32_t n,
                                                  const qj::Value& params) {
  if (name == "cube") {
    const float r = std::clamp(read_param_f32(params, "edgeRadius", 0.0f), 0.0f, 0.3f);
    SceneMesh m;
    // Without an edgeSegments parameter the 0 is raised to 1, which gives one step across each
    // rounded margin. The radius limit of 0.3 stays below the 0.49 that rounded_box_mesh allows
    // for a unit cube.
    if (r > 0.0001f) {
      rounded_box_mesh(m, {0, 0, 0}, {1, 1, 1}, r,
                       std::clamp<uint32_t>(read_param_u32(params, "edgeSegments", 0), 1, 12));
    } else {
      box_mesh(m, {0, 0, 0}, {1, 1, 1});
    }
    return m;
  }
  SceneMesh m;
  if (name == "rounded_box") {
    rounded_box_mesh(m, {0, 0, 0}, {1, 1, 1}, 0.16f, 8);
  } else if (name == "plane") {
    box_mesh(m, {0, 0, 0}, {1.4f, 1.0f, 0.04f});
  } else if (name == "sphere") {
    m = sphere_mesh(n);
  } else if (name == "torus") {
    m = torus_mesh(n);
  } else if (name == "pyramid") {
    m = pyramid_mesh();
  } else if (name == "twist_column") {
    m = twist_column_mesh(n);
  } else if (name == "cone" || name == "cylinder") {
    m = cylinder_cone_mesh(n, name == "cone" ? 0.0f : 1.0f);
  } else if (name == "disc") {
    const ProfilePoint p[] = {{-0.08f, 0}, {-0.08f, 0.58f}, {0.08f, 0.58f}, {0.08f, 0}};
    m = lathe_profile_mesh(p, n);
  } else if (name == "gem") {
    const ProfilePoint p[] = {{-0.6f, 0}, {-0.22f, 0.58f}, {0.28f, 0.48f}, {0.58f, 0.24f}, {0.66f, 0}};
    m = without_normals(lathe_profile_mesh(p, 10));
  } else if (name == "crystal") {
    const ProfilePoint p[] = {{-0.62f, 0}, {-0.42f, 0.48f}, {0.35f, 0.48f}, {0.62f, 0}};
    m = without_normals(lathe_profile_mesh(p, 6));
  } else if (name == "diamond") {
    const ProfilePoint p[] = {{-0.6f, 0}, {0, 0.58f}, {0.6f, 0}};
    m = without_normals(lathe_profile_mesh(p, 8));
  } else if (name == "capsule" || name == "pebble" || name == "barrel" || name == "hourglass" ||
             name == "hemisphere") {
    m = rounded_profile_mesh(name, n);
  } else if (name == "tube") {
    m = rounded_tube_mesh(n);
  } else if (name == "wedge") {
    const Vec2 p[] = {{-0.58f, -0.5f}, {0.58f, -0.5f}, {0.58f, 0.5f}};
    extrude_polygon(m, p, 0.72f, 0.05f);
  } else if (name == "cross") {
    const Vec2 p[] = {{-0.2f, 0.62f},  {0.2f, 0.62f},   {0.2f, 0.2f},   {0.62f, 0.2f},
                      {0.62f, -0.2f},  {0.2f, -0.2f},   {0.2f, -0.62f}, {-0.2f, -0.62f},
                      {-0.2f, -0.2f},  {-0.62f, -0.2f}, {-0.62f, 0.2f}, {-0.2f, 0.2f}};
    extrude_polygon(m, p, 0.36f, 0.04f);
  } else if (name == "shield") {
    const Vec2 p[] = {{-0.54f, 0.48f}, {0.54f, 0.48f}, {0.48f, -0.18f}, {0, -0.62f}, {-0.48f, -0.18f}};
    extrude_polygon(m, p, 0.38f, 0.045f);
  } else if (name == "bolt") {
    const Vec2 p[] = {{-0.1f, 0.64f},  {0.42f, 0.64f},  {0.12f, 0.12f}, {0.48f, 0.12f},
                      {-0.32f, -0.66f}, {-0.08f, -0.12f}, {-0.42f, -0.12f}};
    extrude_polygon(m, p, 0.36f, 0.035f);
  } else if (name == "drop") {
    const auto p = loop_outline(64, [](float a) {
      const float s = std::sin(a), f = 0.42f * (1.0f - 0.32f * s);
      // Since f shrinks as s grows, the shape is narrow at the top and wide below: y reaches about
      // 0.33 where s = 1 and -0.51 where s = -1.
      return Vec2{f * std::cos(a), 0.16f * s * s + f * s - 0.12f};
    });
    extrude_polygon(m, p, 0.38f, 0.045f);
  } else if (name == "heart") {
    const auto p = loop_outline(64, [](float a) {
      const float s = std::sin(a);
      // At a = 0 the point is the dip between the lobes, y = 5 / 30, and at a = pi it is the lower
      // tip, y = -17 / 30.
      return Vec2{16 * s * s * s / 28,
                  (13 * std::cos(a) - 5 * std::cos(2 * a) - 2 * std::cos(3 * a) - std::cos(4 * a)) / 30};
    });
    extrude_polygon(m, p, 0.38f, 0.045f);
  } else if (name == "clover") {
    extrude_polygon(m, four_lobed_profile_points(0, 72, 72), 0.36f, 0.04f);
  } else if (name == "superellipse") {
    extrude_polygon(m, superellipse_profile_points(0, 64, 64), 0.42f, 0.055f);
  } else if (name == "triangular_prism") {
    m = regular_prism_mesh(3, 0.62f, 0.06f);
  } else if (name == "hex_prism") {
    m = regular_prism_mesh(6, 0.6f, 0.06f);
  } else if (name == "oct_prism") {
    m = regular_prism_mesh(8, 0.6f, 0.055f);
  } else if (name == "star_5") {
    m = star_prism_mesh(5, 0.28f);
  } else if (name == "star_6") {
    m = star_prism_mesh(6, 0.34f);
  } else if (name == "gear_8") {
    m = gear_prism_mesh(8, 0.46f, 0.04f);
  } else if (name == "gear_12") {
    m = gear_prism_mesh(12, 0.47f, 0.035f);
  } else if (name == "arch") {
    Contour outer{{-0.58f, -0.58f}, {0.58f, -0.58f}, {0.58f, 0.0f}};
    // The inner bottom edge lies on the same line as the outer one, so the opening reaches down to
    // the foot of the arch. Each contour's left leg is the closing edge from the end of its arc
    // back to the first point.
    Contour inner{{-0.3f, -0.58f}, {0.3f, -0.58f}, {0.3f, 0.0f}};
    for (int k = 0; k <= 24; ++k) {
      const float a = float(k) * kPi / 24.0f;
      outer.push_back({0.58f * std::cos(a), 0.58f * std::sin(a)});
      inner.push_back({0.3f * std::cos(a), 0.3f * std::sin(a)});
    }
    const Contour contours[2] = {outer, inner};
    (void)extrude_outline_contours(m, contours, 0.38f, 0.035f, 3, FillRule::even_odd);
  } else if (name == "crescent") {
    const auto outer = circle_profile_points(0, 72, 72);
    auto inner = small_circle_profile_points(0, 72, 72);
    for (Vec2& p : inner) p = {p[0] + 0.2f, p[1] + 0.04f};
    const Contour contours[2] = {outer, inner};
    (void)extrude_outline_contours(m, contours, 0.36f, 0.035f, 3, FillRule::even_odd);
  } else if (name == "frame") {
    m = frame_mesh();
  } else if (name == "wave_tile") {
    m = wave_tile_mesh(n);
  } else if (name == "knot_ring" || name == "helix") {
    m = curve_tube_mesh(name == "helix" ? CurveKind::helix : CurveKind::knot_ring, std::max(n, 32u));
  } else {
    // The text is empty because build_primitive_mesh replaces it with a message that includes the
    // name.
    return std::unexpected(std::string());
  }
  return m;
}

}  // namespace

// The span refers to a constant array with static lifetime, so callers may keep it.
std::span<const std::string_view> primitive_names() { return kPrimitiveNames; }

std::expected<SceneMesh, std::string> build_primitive_mesh(const qj::Value& parameters) {
  const std::string name = read_param_string(parameters, "primitive", "cube");
  const uint32_t n = clamp_radial(read_param_u32(parameters, "segments", 64));
  auto mesh = build_named(name, n, parameters);
  // The mesh is examined only once it is known to exist. One that has no positions or no triangles
  // is reported with the same message as an unknown name.
  if (!mesh || mesh->positions.empty() || mesh->triangles.empty()) {
    return std::unexpected(std::string(kUnknownPrimitivePrefix) + "unsupported primitive '" +
                           name + "'");
  }
  return mesh;
}

}  // namespace quorvane::effects::scene3d
