// Where the threshold of screen dithering comes from: ordered matrices (Bayer, two
// clustered-dot tables, 64 x 64 blue noise), a seeded hash per cell, or a procedural field
// of seventeen patterns with an optional warp and a blended secondary pattern. The bias of a
// pixel is (threshold - 0.5) x step x strength.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "effects/dither/dither_parameters.h"

namespace quorvane::effects {

struct OrderedMatrix {
  std::vector<float> thresholds;  // N x N, row-major
  uint32_t size = 0;
};

// Thresholds (M + 0.5) / side^2 of the Bayer matrix of side 2^order.
std::vector<float> bayer_matrix(uint32_t order);
// By name; any name not in the table gives "bayer4".
OrderedMatrix ordered_dither_matrix(std::string_view name);
// The 64 x 64 void-and-cluster table, (rank + 0.5) / 4096, built once per process; the same
// on every run.
std::span<const float> generate_blue_noise();
// The cells of the table's 409 initial points in the order they are placed, and the number
// of generator draws that took (skipped repeats included).
std::vector<int> blue_noise_initial_cells(size_t* draws);

struct ProceduralField {
  uint32_t pattern_id = 0;
  float inv_scale = 1.0f;
  float coord_scale = 1.0f;
  float cos = 1.0f, sin = 0.0f;
  float intensity = 0.5f;
  float phase = 0.0f;
  uint32_t warp_source = 0;  // 0 none, 1 luma, 2 contrast, 3 edge
  float warp_amount = 0.0f;
  uint32_t blend_mode = 0;  // 0 off, 1 add, 2 multiply, 3 min, 4 max, 5 difference
  uint32_t secondary_pattern_id = 0;
  float secondary_inv_scale = 1.0f;
  float secondary_cos = 1.0f, secondary_sin = 0.0f;
  float secondary_intensity = 0.5f;
  float secondary_phase = 0.0f;
  float cx = 0.0f, cy = 0.0f;
};

uint32_t procedural_pattern_id(std::string_view name);
ProceduralField resolve_procedural_field(const DitherParameters& p, uint32_t width, uint32_t height,
                                         float coord_scale);
// The threshold at pixel (ix, iy) of an RGBA8 frame (its luma and, for the contrast and edge
// warps, its four neighbours clamped to the frame).
float procedural_threshold(const ProceduralField& f, std::span<const uint8_t> rgba, uint32_t width,
                           uint32_t height, uint32_t ix, uint32_t iy);

// The random threshold of cell (cx, cy): the 32-bit hash of the GPU pass, and the 64-bit
// hash of the CPU screen (the two patterns differ).
float gpu_random_threshold(uint32_t cx, uint32_t cy, uint64_t seed);
float cpu_random_threshold(uint64_t cx, uint64_t cy, uint64_t seed);

struct ThresholdSource {
  enum class Kind : uint8_t { matrix, random, procedural } kind = Kind::matrix;
  OrderedMatrix matrix;
  uint64_t seed = 0;
  ProceduralField field;
};

}  // namespace quorvane::effects
