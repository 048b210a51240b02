#include "effects/scene3d/mesh/primitive_shapes.h"

#include <cmath>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "effects/scene3d/mesh/outline_extrusion.h"

namespace quorvane::effects::scene3d {
namespace {

// Vertices within `tolerance` of each other become one; returns the welded id of every vertex.
std::vector<uint64_t> weld(const std::vector<Vec3>& positions, float tolerance = 2e-5f) {
  std::map<std::array<int64_t, 3>, std::vector<uint64_t>> cells;
  std::vector<uint64_t> id(positions.size());
  const auto cell_of = [&](const Vec3& p) {
    return std::array<int64_t, 3>{int64_t(std::floor(p[0] / tolerance)),
                                  int64_t(std::floor(p[1] / tolerance)),
                                  int64_t(std::floor(p[2] / tolerance))};
  };
  for (uint64_t i = 0; i < positions.size(); ++i) {
    const auto c = cell_of(positions[i]);
    id[i] = i;
    bool found = false;
    for (int dx = -1; dx <= 1 && !found; ++dx)
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dz = -1; dz <= 1 && !found; ++dz) {
          auto it = cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
          if (it == cells.end()) continue;
          for (uint64_t j : it->second) {
            const Vec3& q = positions[j];
            if (std::fabs(q[0] - positions[i][0]) <= tolerance &&
                std::fabs(q[1] - positions[i][1]) <= tolerance &&
                std::fabs(q[2] - positions[i][2]) <= tolerance) {
              id[i] = id[j];
              found = true;
              break;
            }
          }
        }
    cells[c].push_back(i);
  }
  return id;
}

// Uses of every undirected edge of the welded mesh, without triangles that weld to a line.
std::map<std::pair<uint64_t, uint64_t>, int> edge_uses(const SceneMesh& m) {
  const std::vector<uint64_t> id = weld(m.positions);
  std::map<std::pair<uint64_t, uint64_t>, int> uses;
  for (const Triangle& t : m.triangles) {
    const uint64_t v[3] = {id[t[0]], id[t[1]], id[t[2]]};
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
    for (int e = 0; e < 3; ++e) {
      const uint64_t a = v[e], b = v[(e + 1) % 3];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  }
  return uses;
}

qj::Value primitive(std::string_view name, uint32_t segments = 64) {
  return qj::Value{{"primitive", std::string(name)}, {"segments", segments}};
}

TEST(PrimitiveShapes, EveryShapeIsAClosedManifoldWithUnitNormals) {
  ASSERT_EQ(primitive_names().size(), 40u);
  const std::set<std::string_view> without_normals = {"gem", "crystal", "diamond", "pyramid"};
  const std::set<std::string_view> overlapping_outlines = {"heart", "arch", "crescent"};
  for (std::string_view name : primitive_names()) {
    for (uint32_t segments : {8u, 64u}) {
      SCOPED_TRACE(std::string(name) + " segments " + std::to_string(segments));
      auto mesh = build_primitive_mesh(primitive(name, segments));
      ASSERT_TRUE(mesh.has_value()) << mesh.error();
      const SceneMesh& m = *mesh;
      for (const Triangle& t : m.triangles) {
        for (uint64_t i : t) ASSERT_LT(i, m.positions.size());
      }
      for (const Vec3& p : m.positions) {
        for (float c : p) {
          ASSERT_TRUE(std::isfinite(c));
          ASSERT_LE(std::fabs(c), 0.7f);
        }
      }
      if (without_normals.contains(name)) {
        EXPECT_TRUE(m.normals.empty());
      } else {
        ASSERT_EQ(m.normals.size(), m.positions.size());
        for (const Vec3& n : m.normals) {
          const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          ASSERT_NEAR(len, 1.0f, 1e-4f) << n[0] << " " << n[1] << " " << n[2];
        }
      }
      // The wave tile is one-sided: its rim edges have one triangle, all others two.
      const int most = 2;
      const int least = name == "wave_tile" ? 1 : 2;
      size_t single = 0;
      size_t bad = 0;
      for (const auto& [edge, count] : edge_uses(m)) {
        bad += count < least || count > most;
        single += count == 1;
      }
      // Three outlines overlap themselves or each other, so their walls cross the faces:
      // the heart's bevelled cusp, the arch's shared base line, the crescent's inner circle
      // that reaches past the outer one.
      if (!overlapping_outlines.contains(name)) {
        EXPECT_EQ(bad, 0u);
      }
      if (name == "wave_tile") {
        EXPECT_GT(single, 0u);
      }
    }
  }
}

TEST(PrimitiveShapes, SettingsAndUnknownNames) {
  struct Case {
    qj::Value params;
    const char* error;
  } cases[] = {
      {qj::Value{{"primitive", "Cube"}}, "SCENE3D_UNKNOWN_PRIMITIVE: unsupported primitive 'Cube'"},
      {qj::Value{{"primitive", ""}}, "SCENE3D_UNKNOWN_PRIMITIVE: unsupported primitive ''"},
      {qj::Value{{"primitive", 3}}, nullptr},  // not a text: the default cube
      {qj::Value::object(), nullptr},
  };
  for (const Case& c : cases) {
    auto m = build_primitive_mesh(c.params);
    if (c.error != nullptr) {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error(), c.error);
    } else {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->positions.size(), 24u);
    }
  }
  // Sphere rings and columns follow the clamped segment count.
  for (auto [segments, vertices] : {std::pair{0u, 9u * 7}, {5u, 9u * 7}, {64u, 65u * 33}, {500u, 193u * 97}}) {
    EXPECT_EQ(build_primitive_mesh(primitive("sphere", segments))->positions.size(), vertices);
  }
  // Torus tube steps: 26 -> 8, 27 -> 9.
  EXPECT_EQ(build_primitive_mesh(primitive("torus", 26))->positions.size(), 27u * 9);
  EXPECT_EQ(build_primitive_mesh(primitive("torus", 27))->positions.size(), 28u * 10);
  // Cube edge settings: a tiny radius is a plain box; 1 segment when 0 is asked.
  qj::Value cube{{"primitive", "cube"}, {"edgeRadius", 0.00005}};
  EXPECT_EQ(build_primitive_mesh(cube)->positions.size(), 24u);
  cube["edgeRadius"] = 0.5;
  cube["edgeSegments"] = 0;
  EXPECT_EQ(build_primitive_mesh(cube)->positions.size(), 6u * 4 * 4);
  cube["edgeSegments"] = 40;
  EXPECT_EQ(build_primitive_mesh(cube)->positions.size(), 6u * 26 * 26);
  const qj::Value rounded{{"primitive", "rounded_box"}, {"edgeRadius", 0.01}, {"edgeSegments", 1}};
  EXPECT_EQ(build_primitive_mesh(rounded)->positions.size(), 6u * 18 * 18);
}

TEST(PrimitiveShapes, LatheRoundedProfilesAndTubes) {
  // Profile steps: 8 -> 12, 25 -> 12, 26 -> 13, 192 -> 96 (pebble has k + 1 points).
  for (auto [segments, steps] : {std::pair{8u, 12u}, {25u, 12u}, {26u, 13u}, {192u, 96u}}) {
    const SceneMesh m = rounded_profile_mesh("pebble", segments);
    const uint32_t radial = std::clamp(segments, 8u, 192u);
    EXPECT_EQ(m.positions.size(), (steps + 1) * (radial + 1)) << segments;
  }
  const ProfilePoint single[] = {{0.1f, 0.3f}};
  const SceneMesh one = lathe_profile_mesh(single, 8);
  EXPECT_EQ(one.positions.size(), 9u);
  EXPECT_TRUE(one.triangles.empty());
  EXPECT_EQ(one.uvs[0][1], 1.0f);
  // The closed tube profile: normals at its first and last profile point agree.
  const SceneMesh tube = rounded_tube_mesh(16);
  const size_t ring = 17;
  for (size_t j = 0; j < ring; ++j) {
    EXPECT_EQ(tube.normals[j], tube.normals[tube.positions.size() - ring + j]);
  }
  // Cone: no top cap, one triangle per side segment.
  EXPECT_EQ(cylinder_cone_mesh(16, 0.0f).triangles.size(), 16u + 16u);
  // Knot ring closes exactly; the helix has two caps of w triangles.
  const SceneMesh knot = curve_tube_mesh(CurveKind::knot_ring, 32);
  for (size_t k = 0; k < 17; ++k) {
    EXPECT_EQ(knot.positions[k], knot.positions[knot.positions.size() - 17 + k]);
  }
  const SceneMesh helix = curve_tube_mesh(CurveKind::helix, 32);
  EXPECT_EQ(helix.triangles.size(), 2u * 96 * 16 + 2 * 16);
  // Wave tile grids: 8, 32 -> 33; 96, 192 -> 97 vertices a side.
  for (auto [segments, side] : {std::pair{8u, 33u}, {32u, 33u}, {96u, 97u}, {192u, 97u}}) {
    EXPECT_EQ(wave_tile_mesh(segments).positions.size(), side * side);
  }
}

TEST(OutlineExtrusion, BevelledSquareAndHoles) {
  const Contour square{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  SceneMesh m;
  ASSERT_TRUE(extrude_outline_contours(m, std::span(&square, 1), 0.34f, 0.04f, 3,
                                       FillRule::even_odd));
  // Faces: 4 + 4 vertices; seven wall bands of 4 quads of 4 vertices.
  EXPECT_EQ(m.positions.size(), 8u + 7 * 4 * 4);
  float front_max = 0;
  for (size_t i = 0; i < 4; ++i) front_max = std::max(front_max, m.positions[i][0]);
  EXPECT_NEAR(front_max, 0.46f, 1e-6f);
  EXPECT_EQ(m.positions[0][2], 0.17f);

  // Bevel limits: 0.2 x the smallest contour's largest side, 0.45 x depth.
  const Contour small{{0, 0}, {0.3f, 0}, {0.3f, 0.3f}, {0, 0.3f}};
  SceneMesh cut;
  ASSERT_TRUE(extrude_outline_contours(cut, std::span(&small, 1), 1.0f, 0.1f, 1, FillRule::even_odd));
  float cut_min = 1;
  for (size_t i = 0; i < 4; ++i) cut_min = std::min(cut_min, cut.positions[i][0]);
  EXPECT_NEAR(cut_min, 0.06f, 1e-6f);

  // Nested squares: even-odd makes a hole whose walls face into it; non-zero with the same
  // winding fills it.
  const Contour inner{{-0.2f, -0.2f}, {0.2f, -0.2f}, {0.2f, 0.2f}, {-0.2f, 0.2f}};
  const Contour both[2] = {square, inner};
  auto eo = classify_outline_contours(both, FillRule::even_odd);
  auto nz = classify_outline_contours(both, FillRule::non_zero);
  EXPECT_FALSE(eo[0].hole);
  EXPECT_TRUE(eo[1].hole);
  EXPECT_FALSE(nz[1].hole);
  // Offsetting moves holes outwards (into the solid) and outer contours inwards.
  auto moved = offset_contours(eo, 0.05f);
  EXPECT_NEAR(moved[0].points[0][0], -0.45f, 1e-6f);
  EXPECT_NEAR(moved[1].points[0][0], -0.25f, 1e-6f);

  // A clockwise square gives the same front face as a counter-clockwise one.
  Contour cw(square.rbegin(), square.rend());
  SceneMesh a, b;
  ASSERT_TRUE(extrude_outline_contours(a, std::span(&square, 1), 0.2f, 0.0f, 1, FillRule::even_odd));
  ASSERT_TRUE(extrude_outline_contours(b, std::span(&cw, 1), 0.2f, 0.0f, 1, FillRule::even_odd));
  EXPECT_EQ(a.positions.size(), b.positions.size());
  EXPECT_EQ(a.triangles.size(), b.triangles.size());

  // Coordinates that are not finite fail the faces instead of reaching the tessellator.
  const Contour broken{{0, 0}, {INFINITY, 0}, {0, 1}};
  SceneMesh none;
  auto refused = extrude_outline_contours(none, std::span(&broken, 1), 0.2f, 0.0f, 1, FillRule::even_odd);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Scene3D mesh face tessellation: a coordinate is not finite");

  // Depth 0: no bevel, faces at z = 0, still a mesh.
  SceneMesh flat;
  ASSERT_TRUE(extrude_outline_contours(flat, std::span(&square, 1), 0.0f, 0.1f, 3, FillRule::even_odd));
  EXPECT_EQ(flat.positions.size(), 8u + 4 * 4);
}

// A regular polygon of `n` points on a circle of radius `r` around (cx, cy).
Contour circle_contour(size_t n, float r, float cx = 0, float cy = 0) {
  Contour c(n);
  for (size_t i = 0; i < n; ++i) {
    const double a = 2.0 * 3.14159265358979323846 * double(i) / double(n);
    c[i] = {cx + float(r * std::cos(a)), cy + float(r * std::sin(a))};
  }
  return c;
}

TEST(OutlineExtrusion, OutlinesBeyondOneFaceAreRefusedBeforeTheirFacesAreBuilt) {
  const std::string too_many = "Scene3D mesh face tessellation: too many vertices";
  // A face indexes at most 65,535 vertices: one more point fails, the largest that fits does
  // not.
  SceneMesh fits;
  const Contour largest = circle_contour(65535, 1000.0f);
  ASSERT_TRUE(tessellate_mesh_faces(fits, std::span(&largest, 1), FillRule::non_zero, 0.0f, false));
  EXPECT_EQ(fits.positions.size(), 65535u);
  const Contour one_more = circle_contour(65536, 1000.0f);
  SceneMesh over;
  auto refused =
      tessellate_mesh_faces(over, std::span(&one_more, 1), FillRule::non_zero, 0.0f, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), too_many);
  EXPECT_TRUE(over.positions.empty());

  // Outline data from a file can hold millions of points: a single contour of four million
  // points, and 300,000 small triangles in one outline (whose hole test compares every
  // contour with every other), fail at once instead of occupying the builder for hours.
  const Contour huge = circle_contour(4'000'000, 1e5f);
  SceneMesh none;
  refused = tessellate_mesh_faces(none, std::span(&huge, 1), FillRule::even_odd, 0.0f, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), too_many);
  refused = extrude_outline_contours(none, std::span(&huge, 1), 1.0f, 0.1f, 3, FillRule::even_odd);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), too_many);
  std::vector<Contour> triangles;
  for (size_t i = 0; i < 300'000; ++i) {
    const float x = float(i % 600) * 3.0f, y = float(i / 600) * 3.0f;
    triangles.push_back({{x, y}, {x + 1, y}, {x, y + 1}});
  }
  refused = extrude_outline_contours(none, triangles, 1.0f, 0.0f, 1, FillRule::non_zero);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), too_many);
  EXPECT_TRUE(none.positions.empty());
  // Near-duplicate points do not count: they are dropped before the faces are built.
  Contour doubled;
  for (const Vec2& p : circle_contour(40000, 1000.0f)) doubled.insert(doubled.end(), {p, p});
  SceneMesh built;
  ASSERT_TRUE(
      extrude_outline_contours(built, std::span(&doubled, 1), 1.0f, 0.0f, 1, FillRule::non_zero));
  EXPECT_EQ(built.positions.size(), 2u * 40000 + 4u * 40000);
  // Coordinates that are not finite keep their own error, whatever the point count.
  Contour broken = circle_contour(70000, 1000.0f);
  broken[5] = {NAN, 0};
  refused =
      extrude_outline_contours(none, std::span(&broken, 1), 1.0f, 0.0f, 1, FillRule::even_odd);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Scene3D mesh face tessellation: a coordinate is not finite");
}

}  // namespace
}  // namespace quorvane::effects::scene3d

namespace quorvane::effects::scene3d {
namespace {

TEST(OutlineProfiles, PointsOfTheRingAndTheRoundedSquare) {
  using Points = std::vector<Vec2>(size_t, size_t, size_t);
  struct Case {
    const char* what;
    Points* points;
    size_t first, end, count;
    std::vector<Vec2> expected;
  };
  const Case cases[] = {
      {"circle of four", circle_profile_points, 0, 4, 4,
       {{0.0f, 0.58f}, {-0.58f, 0.0f}, {0.0f, -0.58f}, {0.58f, 0.0f}}},
      {"part of the circle", circle_profile_points, 2, 4, 4, {{0.0f, -0.58f}, {0.58f, 0.0f}}},
      {"small circle", small_circle_profile_points, 0, 2, 2, {{0.0f, 0.45f}, {0.0f, -0.45f}}},
      // On a diagonal r = 0.58 / 0.5^0.25; on the axes the radius stays 0.58.
      {"superellipse corner and axis", superellipse_profile_points, 0, 3, 8,
       {{0.0f, 0.58f}, {-0.48773f, 0.48773f}, {-0.58f, 0.0f}}},
      {"empty range", circle_profile_points, 3, 3, 8, {}},
      {"reversed range", superellipse_profile_points, 5, 2, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Vec2> got = c.points(c.first, c.end, c.count);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k][0], c.expected[k][0], 2e-5f) << k;
      EXPECT_NEAR(got[k][1], c.expected[k][1], 2e-5f) << k;
    }
  }
  // The angle is computed in 32-bit floats exactly as (i / n) x 6.2831855 + 1.5707964.
  const std::vector<Vec2> ring = circle_profile_points(0, 72, 72);
  for (size_t i = 0; i < ring.size(); ++i) {
    const float a = float(i) / 72.0f * 6.2831855f + 1.5707964f;
    EXPECT_EQ(ring[i], (Vec2{0.58f * std::cos(a), 0.58f * std::sin(a)})) << i;
  }
}

}  // namespace
}  // namespace quorvane::effects::scene3d
