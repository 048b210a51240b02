// Shatter: a jittered Voronoi tessellation whose cells are offset and turned at random, with
// an optional bevel along the cell edges and a gap band between cells. The shared per-pixel
// GPU program draws it (kernel 12); `shatter_cpu` computes the same function on the CPU, cell
// for cell, as the reference the GPU must match.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "effects/shatter/shatter_parameters.h"

namespace quorvane::effects {

inline constexpr uint32_t kShatterKernel = 12;

// Hashes of the cell tessellations: (x * 73856093) ^ (y * 19349663) ^ (seed * 83492791) in
// wrapping u32, then h ^= h >> 13, h *= 1274126177, h ^= h >> 16.
uint32_t tess_hash(int32_t x, int32_t y, uint32_t seed);
inline float tess_hash01(int32_t x, int32_t y, uint32_t seed) {
  return static_cast<float>(tess_hash(x, y, seed)) / 4294967295.0f;
}

// value x base / 100 for the units "%" and "percent", else the value in pixels.
inline float cell_length_px(float value, std::string_view unit, float base) {
  return runtime::is_percent_unit(unit) ? value * base / 100.0f : value;
}

inline constexpr uint32_t kSaltJitterX = 0x9E3779B9u;
inline constexpr uint32_t kSaltJitterY = 0xA341316Cu;
inline constexpr uint32_t kSaltRotation = 0xC8013EA4u;

// (tess_hash01(cell, seed ^ salt) - 0.5) x 2 x scale.
float tess_cell_signed(int32_t x, int32_t y, uint32_t seed, uint32_t salt, float scale);

// A pixel as floats on the byte scale.
struct TessRgba {
  float r = 0, g = 0, b = 0, a = 0;
};
// Bilinear with the frame's edge clamped; plain when all four alphas agree and are above 0,
// else coverage-weighted (transparent black without coverage). At (sx, sy) in pixel indices.
TessRgba tess_sample_bilinear(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                              float sx, float sy);
// The pixel mixed toward the colour by strength (0..1), alpha-weighted.
TessRgba tess_blend(const TessRgba& pixel, const TessRgba& colour, float strength);
// floor(v + 0.5) within 0..255.
uint8_t tess_byte(float v);

// The nearest (F1) and second nearest (F2) feature points of the 3 x 3 cells around p.
struct VoronoiHit {
  int32_t cell_x = 0, cell_y = 0;    // F1
  int32_t cell2_x = 0, cell2_y = 0;  // F2
  float centre_x = 0, centre_y = 0;  // F1's feature point
  float f1 = 0, f2 = 0;              // distances
};
VoronoiHit tess_voronoi_nearest(float px, float py, uint32_t seed, float jitter, float size);

// The kernel's block: a.x cell size, a.y jitter, a.z displacement, a.w rotation (radians),
// b.x gap, b.y bevel width, b.z bevel strength, b.w seed bits, d gap colour, e bevel colour.
runtime::PerPixelParams shatter_resident_params(const ShatterParameters& p, uint32_t width,
                                                uint32_t height);

// The CPU twin of kernel 12 over a width x height x 4 frame.
std::vector<uint8_t> shatter_cpu(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                 const runtime::PerPixelParams& block);

// The GPU pass of the cell, tile, shard, facet, reed and scratch kernels (gpu/glass) for CPU
// bytes, in the frame of every per-pixel runner: size check, empty frame, then the GPU with
// the effect's failure policy ("<label> requires a GPU adapter: <error>" or "<label>: GPU
// dispatch failed (<error>)").
std::expected<std::vector<uint8_t>, std::string> run_cell_kernel(
    std::string_view label, runtime::GpuFailurePolicy policy, const runtime::PerPixelParams& block,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height);

// The runner: the GPU pass, failing with "Shatter: GPU dispatch failed (<error>)".
std::expected<std::vector<uint8_t>, std::string> run_shatter(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const ShatterParameters& p);

}  // namespace quorvane::effects
