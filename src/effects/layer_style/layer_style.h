// The layer style on CPU-visible frames: one solid-colour style drawn around the shape of a
// layer (its alpha, or a caster mask for a drop shadow), built with the mask pipeline and
// composited over or behind the layer.
//
// Styles by `effectType`:
//   "stroke"      inside: A - shrink(A, n); center: grow(A, t) - shrink(A, t) with
//                 t = max(n / 2, 1); any other position: grow(A, n) - A
//   "outer_glow"  [grow g] [blur b, two passes] of A, minus A
//   "drop_shadow" [offset] [grow s] [blur b, two passes] of the caster mask or A
// (X - Y saturates at 0.) A stroke whose position is not exactly "outside" is drawn over the
// layer; everything else behind it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/layer_style/layer_style_parameters.h"
#include "effects/mask/mask_pipeline.h"
#include "gpu/layer_style/layer_style_pass.h"

namespace quorvane::effects {

// Red, green and blue of a #rrggbb text: every leading "#" dropped; fewer than six
// characters left gives black; each pair that is not a hexadecimal byte (an optional plus
// sign and one or two digits of either case) gives 0; characters after the sixth are ignored.
std::array<uint8_t, 3> parse_hex_rgb_lenient(std::string_view text);

// A style length in pixels: with unit "%" or "percent" value x min(width, height) / 100,
// otherwise value x the render scale (a scale that is not above 0 counts as 0); rounded
// half away from zero, negative (and NaN) gives 0, saturating.
uint64_t layer_style_length(double value, std::string_view unit, uint32_t width, uint32_t height,
                            float render_scale);

// The styled frame (width x height RGBA8) or the error text: the alpha extraction's texts,
// "Unknown layer style sub-type: <type>", "Image byte count overflow", "Image buffer too
// small", "Composite mask dimensions WxH do not match source WxH".
std::expected<std::vector<uint8_t>, std::string> composite_layer_style_mask(
    std::span<const uint8_t> frame, uint32_t width, uint32_t height, float render_scale,
    const LayerStyleParameters& params, const MaskBuffer* caster = nullptr);

// The same style resolved for the GPU passes: "Unknown layer style sub-type: <type>", or
// "Mask radius N exceeds GPU u32 range" for a length the GPU's u32 radius cannot hold.
std::expected<gpu::LayerStylePlan, std::string> layer_style_gpu_plan(
    const LayerStyleParameters& params, uint32_t width, uint32_t height, float render_scale);

}  // namespace quorvane::effects
