// The morphogenesis effect ("morphogenesis"): a stateless organic pattern (labyrinth, veins,
// spots, bubbles, contours) drawn by kernel 50 of the per-pixel block in a program of its own
// (gpu/morphogenesis); GPU only.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/morphogenesis/morphogenesis_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kMorphogenesisKernel = 50;

// The whole per-pixel block for a width x height frame rendered at `pixel_scale`.
runtime::PerPixelParams morphogenesis_resident_params(const MorphogenesisParameters& p,
                                                      uint32_t width, uint32_t height,
                                                      float pixel_scale = 1.0f);

std::expected<std::vector<uint8_t>, std::string> run_morphogenesis(
    std::span<const uint8_t> frame, uint32_t width, uint32_t height,
    const MorphogenesisParameters& p, float pixel_scale);

}  // namespace quorvane::effects
