// Flat outlines pushed out into closed solids along z, with rounded (bevelled) edges.
//
// Contours are implicitly closed 2D point lists in the x-y plane, of any orientation.
// `extrude_outline_contours` decides which contours are holes, fills the front face
// (z = +depth/2, normal +z) and the back face (z = -depth/2, normal -z) with the face
// tessellator from the contours moved inwards by the bevel, and joins them with side walls
// that are flat along each edge and smooth from bevel ring to bevel ring. Extruded geometry
// carries positions and normals but no texture coordinates.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/scene3d/mesh/scene_mesh.h"

namespace quorvane::effects::scene3d {

using Contour = std::vector<Vec2>;

enum class FillRule : uint8_t { even_odd, non_zero };

struct OutlineContour {
  Contour points;
  bool hole = false;
};

// Failures of the face tessellator begin with this text.
inline constexpr std::string_view kFaceTessellationError = "Scene3D mesh face tessellation: ";

// Appends the solid; fails only when a face cannot be triangulated (the front face may then
// already be appended).
std::expected<void, std::string> extrude_outline_contours(SceneMesh& mesh,
                                                          std::span<const Contour> contours,
                                                          float depth, float bevel_size,
                                                          uint32_t bevel_segments, FillRule rule);

// Each contour moved inwards (into the solid, for outer contours and holes alike) by
// `distance`; same shape of lists and hole flags.
std::vector<OutlineContour> offset_contours(std::span<const OutlineContour> contours,
                                            float distance);

// Hole flags of the contours with more than two points, in input order.
std::vector<OutlineContour> classify_outline_contours(std::span<const Contour> contours,
                                                      FillRule rule);

// Fills the contours at height z (normal +z, or -z with the opposite winding for the back).
std::expected<void, std::string> tessellate_mesh_faces(SceneMesh& mesh,
                                                       std::span<const Contour> contours,
                                                       FillRule rule, float z, bool back_face);

// One polygon, 3 bevel segments, even-odd; a failed extrusion keeps what was built.
void extrude_polygon(SceneMesh& mesh, std::span<const Vec2> points, float depth, float bevel);

float contour_signed_area(std::span<const Vec2> points);

}  // namespace quorvane::effects::scene3d
