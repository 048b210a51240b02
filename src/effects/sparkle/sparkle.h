// The sparkle effect: star-filter glints scattered over a frame. This module computes
// everything the host side needs: the placement of the sparkles (a jittered grid, bright
// spots of the input, or random positions, each with an optional minimum distance; or the
// locked positions stored in the parameters), the spatial grid the drawing pass visits,
// and the tint colour.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/sparkle/sparkle_parameters.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {

inline constexpr size_t kMaxSparkles = 100000;

struct Sparkle {
  float x = 0, y = 0;    // centre in pixels
  float radius = 0;      // half the drawn size
  float intensity = 0;   // 0.6..1 (0.3..0.5 for a highlight placed without acceptance)
};

// The triangular size distribution of a record (mode the nominal size).
struct SparkleSizes {
  float nominal = 1;
  float min_size = 2;
  float max_size = 2.001f;
  float span = 0.001f;
  float split = 0;
  float draw(float u) const;  // size from a uniform value in [0, 1)
};
SparkleSizes sparkle_sizes(const SparkleParameters& p, uint32_t width, uint32_t height);

// The size and the smallest distance given in pixels, for a render at `render_scale`: a
// reduced render places and draws the sparkles at the size they have in the full render.
void scale_sparkle_pixel_lengths(SparkleParameters& p, float render_scale);

// `frame` may be empty when the placement needs no pixels (any placement but "highlights").
std::vector<Sparkle> place_sparkles(std::span<const uint8_t> frame, uint32_t width,
                                    uint32_t height, const SparkleParameters& p);

struct SparkleGrid {
  float cell_size = 1;
  uint32_t grid_width = 1;
  uint32_t grid_height = 1;
  std::vector<float> sparkles;          // four floats per sparkle
  std::vector<uint32_t> cells;          // (start, count) per cell, row by row
  std::vector<uint32_t> cell_indices;   // sparkle indices grouped by cell
};
SparkleGrid build_sparkle_grid(std::span<const Sparkle> list, uint32_t width, uint32_t height);

// The placed sparkles of a frame as records that the locked placement replays: positions
// as fractions of the frame size and the two uniforms that give back each size (through
// the record's triangular size distribution) and intensity (a halved intensity replays as
// 0.6). Every record has both uniforms.
std::vector<LockedSparklePosition> sparkle_position_snapshot(std::span<const uint8_t> frame,
                                                             uint32_t width, uint32_t height,
                                                             const SparkleParameters& p);

// RRGGBB after any leading '#', each channel 0..1; anything else is white.
std::array<float, 3> parse_sparkle_color(std::string_view text);

// The shape code of the drawing pass: "star6" 1, "cross8" 2, "dot" 3, anything else 0.
uint32_t sparkle_shape_code(std::string_view shape);

// The glints of a non-empty placement added onto a layer buffer; the error of the program,
// or of a frame beyond the largest storage binding.
std::expected<gpu::LayerBuffer, std::string> sparkle_encode(const gpu::GpuContext& ctx,
                                                            const gpu::LayerBuffer& input,
                                                            uint32_t width, uint32_t height,
                                                            const SparkleParameters& params,
                                                            std::span<const Sparkle> list);

// The effect on an RGBA8 frame. The glints are drawn only by the GPU pass; without one the
// frame passes through unchanged (said once per process at debug level).
std::expected<std::vector<uint8_t>, std::string> apply_sparkle(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const SparkleParameters& params);

}  // namespace quorvane::effects
