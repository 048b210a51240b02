// Cells displacement: whole Voronoi cells offset at random or along the line from the frame's
// centre (out or in), with optional soft boundaries that blend each cell's offset with its
// neighbour's. The shared per-pixel GPU program draws it (kernel 14); `cells_displacement_cpu`
// is the CPU reference the GPU must match cell for cell.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/runtime/module_frame.h"
#include "effects/shatter/shatter_parameters.h"

namespace quorvane::effects {

inline constexpr uint32_t kCellsDisplacementKernel = 14;

// a = (cell size >= 1, jitter 0..1, displacement px, mode 0 random / 1 out / 2 in),
// b = (soft width >= 0, width / 2, height / 2, seed bits).
runtime::PerPixelParams cells_displacement_resident_params(const CellsDisplacementParameters& p,
                                                           uint32_t width, uint32_t height);

std::vector<uint8_t> cells_displacement_cpu(std::span<const uint8_t> pixels, uint32_t width,
                                            uint32_t height, const runtime::PerPixelParams& block);

// The runner: the GPU pass, failing with "Cells Displacement: GPU dispatch failed (<error>)".
std::expected<std::vector<uint8_t>, std::string> run_cells_displacement(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CellsDisplacementParameters& p);

}  // namespace quorvane::effects
