// Shape grid: the frame as a grid of cells, optionally turned, each drawn as a small shape
// (dots, crosses, lines, diamonds, dominoes, rings, triangles, sparkles, or one of them per
// cell by a hash) whose size follows the darkness of the cell's centre, in the cell's colour
// or one ink on a paper colour, with an optional relief. Drawn on the GPU (tile relief
// program, kernel 33); without a GPU the effect fails with "Shape Grid requires a GPU
// adapter: " and the GPU's text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/runtime/module_frame.h"
#include "effects/shape_grid/shape_grid_parameters.h"

namespace quorvane::effects {

inline constexpr uint32_t kShapeGridKernel = 33;

// The resolved values of the kernel's block.
struct ShapeGridKernelParams {
  std::array<float, 4> ink{};    // red, green, blue 0..255, alpha 255
  std::array<float, 4> paper{};
  float cell_size = 4.0f;        // px, at least 4
  float angle = 0.0f;            // radians
  float light_angle = 0.0f;      // radians
  float shape = 0.0f;            // 0 mixed, 1 dots ... 8 sparkles
  float gap = 0.0f;              // 0..0.7
  float density = 0.0f;          // 0..1.5
  float relief = 0.0f;           // 0..1
  bool mono = false;
};

ShapeGridKernelParams shape_grid_kernel_params(const ShapeGridParameters& p, uint32_t width,
                                               uint32_t height);

// a = (cell px, angle, shape code, gap), b = (density, relief, cos light, -sin light),
// c = (mono flag, 0, 0, 0), d = ink, e = paper.
runtime::PerPixelParams shape_grid_block(const ShapeGridKernelParams& k, uint32_t width,
                                         uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_shape_grid(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const ShapeGridParameters& p);

}  // namespace quorvane::effects
