// The "brush" effect: paints the recorded dabs into a frame. Consecutive dabs with the same
// strokeId form one run (a gesture); within a run each pixel takes only the strongest dab
// covering it, so a gesture never builds up over itself, and runs are composited one after
// another. Modes: normal paint, erase back to the effect's input, dodge, burn, sponge.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/brush/brush_strokes.h"
#include "gpu/brush/brush_pass.h"

namespace quorvane::effects {

enum : uint8_t { MODE_NORMAL = 0, MODE_ERASE = 1, MODE_DODGE = 2, MODE_BURN = 3, MODE_SPONGE = 4 };
enum : uint8_t { SHAPE_ROUND = 0, SHAPE_SQUARE = 1 };
inline constexpr float ALPHA_EPSILON = 0.0001f;

struct BrushDab {
  uint64_t run = 0;
  float cx = 0, cy = 0;
  float inv_size = 1;
  float alpha = 0;
  float r = 1, g = 1, b = 1;
  float cos_a = 1, sin_a = 0;
  float bbox_half = 1;
  float hardness = 0;
  uint8_t mode = MODE_NORMAL;
  uint8_t shape = SHAPE_ROUND;
};

// The dab list of the entries (at most the first brush_max_strokes), or
// "Brush: unsupported shape '<shape>'". `preview_scale` scales pixel sizes only.
std::expected<std::vector<BrushDab>, std::string> resolve_brush_dabs(
    const std::vector<BrushStroke>& strokes, uint32_t width, uint32_t height,
    float preview_scale);

// One run's spatial grid: per cell the run's dab indices whose bounding square touches it.
struct BrushGrid {
  float cell_size = 16;
  uint32_t grid_w = 1, grid_h = 1;
  std::vector<uint32_t> cell_offsets;  // cell count + 1
  std::vector<uint32_t> cell_indices;
};
BrushGrid build_brush_grid(std::span<const BrushDab> run, uint32_t width, uint32_t height);

// The GPU runs of a dab list (runs that touch no grid cell left out) and the pass over a
// layer buffer; the error of the program, or of a frame beyond the largest binding.
std::vector<gpu::GpuBrushRun> brush_gpu_runs(uint32_t width, uint32_t height,
                                             const std::vector<BrushDab>& dabs);
std::expected<gpu::LayerBuffer, std::string> brush_encode(const gpu::GpuContext& ctx,
                                                          const gpu::LayerBuffer& input,
                                                          uint32_t width, uint32_t height,
                                                          std::span<const gpu::GpuBrushRun> runs);

// The two routes over a resolved, non-empty dab list: the GPU pass per run (none without a
// GPU context or its program) and the CPU scratch and composite passes.
std::optional<std::vector<uint8_t>> brush_gpu(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, const std::vector<BrushDab>& dabs);
std::vector<uint8_t> brush_cpu(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                               const std::vector<BrushDab>& dabs);

// The effect on an RGBA8 frame, GPU first (the input is not modified and is the base of erasing).
std::expected<std::vector<uint8_t>, std::string> apply_brush_strokes(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, float render_scale,
    const std::vector<BrushStroke>& strokes);

}  // namespace quorvane::effects
