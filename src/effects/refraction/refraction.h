// The refraction effect: a striped carrier bent by the picture's own brightness along scan
// lines, with spectral fringes. GPU only: without a GPU it fails with "Refraction requires a
// GPU adapter: " and the GPU's error.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/refraction/refraction_parameters.h"
#include "gpu/refraction/refraction_pass.h"

namespace quorvane::effects {

gpu::RefractionParams refraction_resident_params(const RefractionParameters& p, uint32_t width,
                                                 uint32_t height);

// "Refraction: image size mismatch (N vs E)"; an empty frame is copied.
std::expected<std::vector<uint8_t>, std::string> run_refraction(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const RefractionParameters& p);

}  // namespace quorvane::effects
