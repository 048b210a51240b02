// The long shadow: a soft directional shadow cast over the frame from a caster field (the
// effect field "casterField"), on the GPU only (gpu/light/field_long_shadow); a GPU failure
// ends the effect with "Enhanced Long Shadow requires a GPU adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/light/light_parameters.h"
#include "gpu/light/field_long_shadow.h"

namespace quorvane::effects {

struct ResolvedLongShadow {
  float length_px = 0, dir_x = 1, dir_y = 0, softness = 0, intensity = 0, threshold = 0, knee = 0;
  uint32_t samples = 1;
  float ink_r = 0, ink_g = 0, ink_b = 0, ink_alpha = 1;  // colour bytes, alpha 0..1
  bool normal_blend = false;
};

// None (no shadow) for a length below 0.001 px, an intensity below 0.0001 or a colour alpha
// below 0.0001.
std::optional<ResolvedLongShadow> resolve_long_shadow_params(const LongShadowParameters& p,
                                                             uint32_t width, uint32_t height);
gpu::DirGatherParams long_shadow_block(const ResolvedLongShadow& r, uint32_t width,
                                       uint32_t height);

// The shadow of CPU bytes from a byte caster field of its own size.
std::expected<std::vector<uint8_t>, std::string> apply_enhanced_long_shadow(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const LongShadowParameters& p,
    std::span<const uint8_t> caster, uint32_t caster_width, uint32_t caster_height);

}  // namespace quorvane::effects
