// The toon effect ("filter" / "toon"): GPU only, the enhanced toon passes on an uploaded copy
// of the frame. `enhanced_toon_gpu_params` clamps the record and takes the neighbour
// consensus from the execution plan's anti-aliasing samples; the resident path fills the same block.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/toon/toon_parameters.h"
#include "gpu/toon/enhanced_toon_pass.h"

namespace quorvane::effects {

// Levels 2..16; edge threshold 0..1 and strength 0..1.5 (below 0 or not a number: 0); the
// consensus samples the plan's anti-aliasing samples (at least 1) and its weight 0.35 for levels 0 and 1,
// 0.7 for 2 and 3, 1.0 above.
gpu::EnhancedToonParams enhanced_toon_gpu_params(const ToonParameters& p, uint32_t width,
                                                 uint32_t height, uint32_t plan_level);

// "Toon: image size mismatch (...)"; an empty frame gives empty bytes; the GPU context's or
// the programs' error unchanged.
std::expected<std::vector<uint8_t>, std::string> run_toon(std::span<const uint8_t> pixels,
                                                          uint32_t width, uint32_t height,
                                                          const ToonParameters& p,
                                                          uint32_t plan_level);

}  // namespace quorvane::effects
