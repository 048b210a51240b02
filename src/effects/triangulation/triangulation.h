// The triangulation effect: seeded points over the frame and four points just outside its
// corners are joined into their Delaunay triangulation, and every triangle is filled with
// the source colour under its centroid, optionally shaded as a low pyramid and outlined.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/pixel_sort/seeded_rng.h"
#include "effects/triangulation/delaunay.h"
#include "effects/triangulation/triangulation_parameters.h"

namespace quorvane::effects {

// Point sampling. Every distribution needs a width and height of at least 1.
std::vector<DelaunayPoint> uniform_points(ChaCha12Rng& rng, uint32_t width, uint32_t height,
                                          size_t count);
// Best of ten candidates (the farthest from the points so far; ties keep the earlier).
std::vector<DelaunayPoint> best_candidate_points(ChaCha12Rng& rng, uint32_t width, uint32_t height,
                                                 size_t count);
// Accepts draws with probability edge / max edge × bias + (1 − bias), at most 50 × count
// attempts; a flat frame (largest Sobel strength below 1) gives the uniform points instead.
std::vector<DelaunayPoint> edge_biased_points(ChaCha12Rng& rng, std::span<const uint8_t> frame,
                                              uint32_t width, uint32_t height, size_t count,
                                              float edge_bias_strength);

// The points of the record's distribution ("edge_biased", "poisson", anything else uniform)
// from a generator seeded with `seed`, max(pointCount, 3) of them (bounded, see the .cpp).
std::vector<DelaunayPoint> sample_triangulation_points(const TriangulationParameters& p,
                                                       std::span<const uint8_t> frame,
                                                       uint32_t width, uint32_t height);

// The points with (−1, −1), (w + 1, −1), (−1, h + 1), (w + 1, h + 1) appended, triangulated;
// none when there is no triangle.
std::optional<Triangulation> triangulate_with_corners(std::span<const DelaunayPoint> points,
                                                      uint32_t width, uint32_t height);

// The light vector L and the half vector H of a light angle in degrees.
struct TriangulationLight {
  std::array<float, 3> light;
  std::array<float, 3> half;
};
TriangulationLight triangulation_light(float light_angle_degrees);

// The side in pixels of the square cells of the per-pixel triangle lookup: each cell lists,
// in triangle order, the triangles that may hold one of its pixel centres, so the first
// containing triangle is the one the whole list would give. Cells shrink from 16 pixels to 1
// as the triangles get denser, so a cell lists about as many triangles whatever the count.
uint32_t triangle_lookup_cell_size(uint32_t width, uint32_t height, size_t triangle_count);

// The effect on a CPU-visible frame. Fails only on a byte length that does not match.
std::expected<std::vector<uint8_t>, std::string> apply_triangulation(std::span<const uint8_t> pixels,
                                                                     uint32_t width, uint32_t height,
                                                                     const TriangulationParameters& p);

// The GPU job of the resident path: one 32-byte record a triangle (first point, second point,
// third point, centroid) and the 80-byte uniform block; none for more than 5000 points or the
// edge-biased distribution.
struct TriangulationGpuJob {
  std::vector<std::array<float, 8>> triangles;
  std::array<uint8_t, 80> params{};
};
std::optional<TriangulationGpuJob> prepare_triangulation_gpu(const TriangulationParameters& p, uint32_t width,
                                                             uint32_t height);

// The dispatch arm of the filter kind "triangulation".
std::expected<CpuArmResult, std::string> run_triangulation_arm(const CpuArmCall& call);
// Its resident arm: the GPU pass on the resident input when `prepare_triangulation_gpu`
// gives a job; otherwise (or without the pass) not resident, so the CPU-visible arm renders.
ResidentResult run_triangulation_resident_arm(const ResidentArmCall& call);

}  // namespace quorvane::effects
