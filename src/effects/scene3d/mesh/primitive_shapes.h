// The forty built-in primitive shapes of 3D scenes and the generators they are made with.
//
// Every shape lies in a unit-sized model space around the origin, y up (about -0.62..0.66 on
// each axis); the item's transform places and scales it later. Generators never fail and
// append to the mesh they are given, except the `*_mesh` forms that return a new mesh.
// Lathed shapes revolve a (height, radius) profile about the y axis.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/scene3d/mesh/scene_mesh.h"

namespace quorvane::effects::scene3d {

// (height, radius)
using ProfilePoint = std::array<float, 2>;

inline constexpr std::string_view kUnknownPrimitivePrefix = "SCENE3D_UNKNOWN_PRIMITIVE: ";

// The shape names in catalogue order.
std::span<const std::string_view> primitive_names();

// The mesh of a "primitiveMesh" item from its parameters ("primitive", "segments",
// "edgeRadius", "edgeSegments"), or "SCENE3D_UNKNOWN_PRIMITIVE: unsupported primitive '...'".
std::expected<SceneMesh, std::string> build_primitive_mesh(const qj::Value& parameters);

SceneMesh lathe_profile_mesh(std::span<const ProfilePoint> profile, uint32_t radial_segments);
// "pebble", "capsule", "hemisphere", "barrel" or "hourglass".
SceneMesh rounded_profile_mesh(std::string_view name, uint32_t segments);
SceneMesh rounded_tube_mesh(uint32_t segments);
// Top radius 0.55 x ratio: 1 for a cylinder, 0 for a cone.
SceneMesh cylinder_cone_mesh(uint32_t segments, float top_ratio);

// Flat per-face normals, texture coordinates (0,0) (1,0) (1,1) (0,1) per face.
void box_mesh(SceneMesh& mesh, Vec3 centre, Vec3 size);
void rounded_box_mesh(SceneMesh& mesh, Vec3 centre, Vec3 size, float radius, uint32_t segments);
std::vector<float> rounded_box_axis_samples(float full, float inner, uint32_t segments);

SceneMesh regular_prism_mesh(uint32_t sides, float radius, float bevel);
SceneMesh star_prism_mesh(uint32_t points, float inner_radius);
SceneMesh gear_prism_mesh(uint32_t teeth, float root_radius, float bevel);
std::vector<Vec2> four_lobed_profile_points(size_t first, size_t end, size_t count);
// Outline points first .. end - 1 of a ring of `count` (none for an empty range), point i at
// the angle i / count x 2 pi + pi / 2 computed in 32-bit floats, so the first lies on +y and
// they run counter-clockwise: circles of radius 0.58 ("crescent" outside) and 0.45 (its
// inner contour, before it is moved), and the rounded square |x|^4 + |y|^4 = 0.58^4
// ("superellipse"), whose corners reach past the circle of 0.58.
std::vector<Vec2> circle_profile_points(size_t first, size_t end, size_t count);
std::vector<Vec2> small_circle_profile_points(size_t first, size_t end, size_t count);
std::vector<Vec2> superellipse_profile_points(size_t first, size_t end, size_t count);
SceneMesh frame_mesh();
SceneMesh wave_tile_mesh(uint32_t segments);

enum class CurveKind : uint8_t { knot_ring, helix };
SceneMesh curve_tube_mesh(CurveKind kind, uint32_t segments);

// Closes a ring of `count` consecutive vertices with a centre vertex; the cap's normals are
// `normal` and its triangles face it.
void append_fan_cap(SceneMesh& mesh, uint64_t first, uint32_t count, Vec3 normal);

}  // namespace quorvane::effects::scene3d
