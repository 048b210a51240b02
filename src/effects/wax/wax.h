// The wax effect ("surface" / "wax"): a glossy, slightly chromatic glaze, GPU only (the wax
// chain on an uploaded copy of the frame). `resolve_wax_params` resolves the record for both
// paths.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/recursive_feedback/recursive_feedback_parameters.h"
#include "gpu/wax/wax_pass.h"

namespace quorvane::effects {

gpu::WaxParams resolve_wax_params(const WaxParameters& p, uint32_t width, uint32_t height);

// "Wax: image dimensions overflow", "Wax: image size mismatch (...)", a copy of an empty
// frame, or "Wax requires a GPU adapter: " and the GPU error.
std::expected<std::vector<uint8_t>, std::string> apply_wax(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const WaxParameters& p);

}  // namespace quorvane::effects
