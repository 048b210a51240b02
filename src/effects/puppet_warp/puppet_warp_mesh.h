// The puppet warp's mesh: pins resolved into pixels, a Delaunay triangle mesh over the frame
// (extended by the mesh expansion), every vertex moved by the pin-weighted rule, and the
// triangles ordered by a depth key blended from the pins' depths. Built the same way for the
// render and for the mesh command; the result depends only on the inputs (points are
// inserted in a fixed order and the triangulation keeps that order).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "effects/puppet_warp/puppet_warp_parameters.h"

namespace quorvane::effects {

inline constexpr size_t kMaxPuppetPins = 32;

struct ResolvedPin {
  float rest_x = 0, rest_y = 0;
  float target_x = 0, target_y = 0;
  float rotation = 0;  // radians
  float depth = 0;
};

struct PuppetPoint {
  float x = 0, y = 0;
};

struct PuppetMeshTriangle {
  std::array<PuppetPoint, 3> rest;
  std::array<PuppetPoint, 3> deformed;
  float depth_key = 0;
};

struct PuppetMesh {
  std::vector<PuppetMeshTriangle> triangles;  // ascending depth key, stable
  bool bilinear = true;
};

// The first 32 pins in pixels of a width x height frame.
std::vector<ResolvedPin> puppet_warp_pins(const std::vector<PuppetPin>& pins, uint32_t width,
                                          uint32_t height);

// A Delaunay triangulation of `points` (x, y pairs), as counter-clockwise index triples.
// Points are inserted in the order given.
std::vector<std::array<uint32_t, 3>> delaunay_triangulate(
    const std::vector<std::array<double, 2>>& points);

PuppetMesh build_puppet_warp_mesh(uint32_t width, uint32_t height, const PuppetWarpParameters& p,
                                  const std::vector<ResolvedPin>& pins);

// The GPU inputs of the warp: the 16-byte block and one 16-float record per triangle.
struct PuppetWarpGpuParams {
  uint32_t width = 0, height = 0, triangle_count = 0, bilinear = 1;
};
static_assert(sizeof(PuppetWarpGpuParams) == 16);
struct PuppetWarpGpuInputs {
  PuppetWarpGpuParams params;
  std::vector<std::array<float, 16>> triangles;
};

// Nothing (the frame passes unchanged) below 2 x 2, without pins, or when no pin moved or
// turned; else the GPU inputs.
std::optional<PuppetWarpGpuInputs> puppet_warp_resident_params(const PuppetWarpParameters& p,
                                                               uint32_t width, uint32_t height);

}  // namespace quorvane::effects
