// The stipple effect ("texture" / "stipple"): GPU only, the stipple pass on an uploaded copy of
// the frame. `stipple_resident_params` resolves the record for both paths.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/stipple/stipple_parameters.h"
#include "gpu/stipple/stipple_pass.h"

namespace quorvane::effects {

gpu::StippleParams stipple_resident_params(const StippleParameters& p, uint32_t width,
                                           uint32_t height);

// The first call of the process logs "stipple effect dispatched on GPU" (info). An empty
// frame gives empty bytes; a wrong length fails with "stipple input size mismatch: ...";
// without a GPU the context's or the program's error text, unchanged.
std::expected<std::vector<uint8_t>, std::string> run_stipple(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const StippleParameters& p);

}  // namespace quorvane::effects
