// 3D shatter: the image breaks into shards that fly apart from an origin as glass plates,
// drawn by kernel 43 of the 3D shatter GPU program; there is no CPU kernel, so a GPU failure
// ends the effect with "3D Shatter requires a GPU adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/runtime/module_frame.h"
#include "effects/shatter3d/shatter3d_parameters.h"

namespace quorvane::effects {

inline constexpr uint32_t kShatter3dKernel = 43;

// a = (progress 0..1, origin x px, origin y px, shard size px >= 2), b = (jitter, spread px,
// gravity px, spin radians), c = (tilt, depth, gap px, bevel px), d = (specular, ambient,
// crack strength, dispersion px), e = (seed bits, light angle radians); percent lengths of
// the shorter side.
runtime::PerPixelParams shatter_3d_resident_params(const Shatter3dParameters& p, uint32_t width,
                                                   uint32_t height);
// Progress at most 0.0001: the image stays whole.
bool shatter_3d_is_identity(const runtime::PerPixelParams& block);

std::expected<std::vector<uint8_t>, std::string> run_shatter_3d(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const Shatter3dParameters& p);

}  // namespace quorvane::effects
