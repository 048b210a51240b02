// The vignette effect: the frame blends towards a colour outside an ellipse or a rectangle
// around a movable centre. CPU-visible frames run only the CPU kernel; the GPU-resident walk
// runs the vignette kernel of the surface-holdouts program with the same resolved values.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/vignette/vignette_parameters.h"
#include "gpu/surface_holdouts/surface_holdouts_pass.h"

namespace quorvane::effects {

// The values both paths use. Radii and the centre are in pixels.
struct VignetteResolved {
  float amount = 0.0f;       // 0..1
  bool rectangular = false;  // "rectangle" or "rect"
  float radius = 0.0f;       // pixels (percent of the diagonal), at least 0.001
  float inner = 0.0f;        // 1 - softness
  float rx = 0.0f, ry = 0.0f;
  float cx = 0.0f, cy = 0.0f;
  std::array<uint8_t, 4> colour{};
};

// Below this amount the effect leaves the frame unchanged.
inline constexpr float kVignetteMinAmount = 0.0001f;

VignetteResolved resolve_vignette(const VignetteParameters& p, uint32_t width, uint32_t height);

// One row of the kernel: `out_row` (width x 4 bytes) from row `y` of `source`.
void vignette_row(const VignetteResolved& v, std::span<const uint8_t> source, uint32_t width,
                  uint32_t y, std::span<uint8_t> out_row);

// The CPU-visible runner: a new frame or "Vignette: image size mismatch (...)".
std::expected<std::vector<uint8_t>, std::string> run_vignette(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const VignetteParameters& p);

// The surface-holdouts uniform of the resident path; kernel 0 (everything but the size zero)
// when the amount is below kVignetteMinAmount.
gpu::SurfaceHoldoutsParams vignette_resident_params(const VignetteParameters& p, uint32_t width,
                                                    uint32_t height);

}  // namespace quorvane::effects
