// Airbrush: the frame as a smooth airbrushed illustration. The apply operation softens a copy
// (a Gaussian of the airbrush radius), takes an edge mask (Sobel of the alpha-gated luminance
// mask, a smoothstep and a box blur) and a glow field (the luminance mask blurred over the
// glow radius on a grid reduced by ceil(radius / 24)), then runs the composite kernel: the
// softened copy mixed in away from edges, clarity, a cloudy highlight glow, edge light and a
// fine spray grain, re-saturated and mixed with the source. It runs on the CPU.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/airbrush/airbrush_parameters.h"

namespace quorvane::effects {

// The resolved values of the composite (the layout of the GPU program's 96-byte block).
struct AirbrushParams {
  uint32_t width = 0, height = 0, seed = 0, _pad0 = 0;
  float smoothness = 0, detail = 0, glow = 0, glow_threshold = 0;
  float spray = 0, saturation = 1, mix_value = 1, _pad1 = 0;
  float clarity = 0, detail_mask_fade = 0, detail_fidelity = 0, edge_highlights = 0;
  float glow_soft_knee = 0, glow_cloud_noise = 0, glow_radius_px = 0, glow_lod_blend = 0;
  float glow_tint[4] = {1, 1, 1, 1};
};
static_assert(sizeof(AirbrushParams) == 96);

// The clamps of the record (smoothness, detail, fade, fidelity, edge highlights, glow,
// threshold, cloud noise, spray 0..1; clarity -1..1; knee 0..0.5; saturation 0..1.8), the
// glow radius in pixels (at least 0), the tint's red, green and blue, mix 1.
AirbrushParams resolve_airbrush_params(const AirbrushParameters& p, uint32_t width,
                                       uint32_t height);
// The airbrush radius in pixels, rounded half away from zero and limited to 0..64.
int32_t airbrush_radius_px(const AirbrushParameters& p, uint32_t width, uint32_t height);

// The reduction of the glow blur: factor ceil(g / 24), except within half a pixel of a
// multiple of 24, where the next factor is mixed in by a smoothstep `blend`.
struct AirbrushGlowLod {
  uint32_t factor = 1, next = 1;
  float blend = 0.0f;
};
AirbrushGlowLod airbrush_glow_lod(float g);

// The field blurred with sigma max(g / 3f, 0.02) (at most 200 taps each side) on a grid reduced
// by f (cell means), scaled back bilinearly; f = 1 blurs the field itself.
std::vector<float> blur_scalar_field_lod(std::span<const float> field, uint32_t width,
                                         uint32_t height, float g, uint32_t f);

// The composite of one frame: `out` the frame's size, `edge` one byte a pixel, `glow` one
// float a pixel (0..1). One row a task on the data-parallel pool.
void airbrush_kernel(std::span<uint8_t> out, std::span<const uint8_t> source,
                     std::span<const uint8_t> softened, std::span<const uint8_t> edge,
                     std::span<const float> glow, const AirbrushParams& params);

// "Airbrush: image dimensions overflow", "Airbrush: image size mismatch (" on a wrong length;
// an empty frame gives a copy.
std::expected<std::vector<uint8_t>, std::string> apply_airbrush(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const AirbrushParameters& p);

}  // namespace quorvane::effects
