// The ASCII effect ("ascii", a sub-kind of "texture"): the frame is cut into square cells;
// each cell's alpha-weighted mean colour and luminance pick a character of the ramp, drawn
// from the glyph atlas over the background colour in the foreground colour, or in the
// cell's own colour in colour mode. Glyph tiles larger than the cell (a negative gap) reach
// into neighbouring cells; a later cell (lower, then further right) draws on top.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/ascii/ascii_atlas.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {

// One record per cell: luminance 0..1, then the mean red, green, blue 0..255.
using AsciiCellStats = std::array<float, 4>;

std::vector<AsciiCellStats> compute_cell_stats(std::span<const uint8_t> pixels, uint32_t width,
                                               uint32_t height, uint32_t cell, uint32_t cols,
                                               uint32_t rows);

uint32_t char_index(float luminance, float gamma, bool invert, uint32_t n);

struct AsciiColours {
  std::array<uint8_t, 4> fg;
  std::array<uint8_t, 4> bg;
  bool invert = false;
};

// Writes output row y (width x 4 bytes).
void render_cells(std::span<const AsciiCellStats> stats, const AsciiGlyphAtlas& atlas,
                  const AsciiColours& colours, uint32_t width, uint32_t cols, uint32_t rows,
                  uint32_t y, std::span<uint8_t> row);

// The GPU passes over a layer buffer of a non-empty frame with its atlas; the error of the
// programs, or of a frame beyond the largest storage binding.
std::expected<gpu::LayerBuffer, std::string> ascii_encode(const gpu::GpuContext& ctx,
                                                          const gpu::LayerBuffer& input,
                                                          uint32_t width, uint32_t height,
                                                          const AsciiParameters& params,
                                                          const AsciiGlyphAtlas& atlas);

// The two routes over a non-empty frame of the right length with its atlas: the GPU passes
// (none without a GPU context or its programs) and the CPU kernels.
std::optional<std::vector<uint8_t>> ascii_gpu(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, const AsciiParameters& params,
                                              const AsciiGlyphAtlas& atlas);
std::vector<uint8_t> ascii_cpu(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                               const AsciiParameters& params, const AsciiGlyphAtlas& atlas);

// GPU first, the CPU kernels on any GPU failure.
std::expected<std::vector<uint8_t>, std::string> apply_ascii(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const AsciiParameters& params);

}  // namespace quorvane::effects
