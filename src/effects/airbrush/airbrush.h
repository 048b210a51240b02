// Airbrush: the frame as a smooth airbrushed illustration. The apply operation softens a copy
// (a Gaussian of the airbrush radius), takes an edge mask (Sobel of the alpha-gated luminance
// mask, a smoothstep and a box blur) and a glow field (the luminance mask blurred over the
// glow radius on a grid reduced by ceil(radius / 24)), then runs the composite kernel: the
// softened copy mixed in away from edges, clarity, a cloudy highlight glow, edge light and a
// fine spray grain, re-saturated and mixed with the source. The GPU chain runs first when a
// GPU is available; the CPU kernels run without one, or when the frame cannot be read back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/airbrush/airbrush_parameters.h"
#include "gpu/airbrush/airbrush_pass.h"

namespace quorvane::effects {

// The resolved values of the composite (the GPU program's 96-byte block) and the glow blur
// levels, shared with the GPU chain.
using AirbrushParams = gpu::AirbrushParams;
using AirbrushGlowLod = gpu::AirbrushGlowLod;
using gpu::airbrush_glow_lod;

// The clamps of the record (smoothness, detail, fade, fidelity, edge highlights, glow,
// threshold, cloud noise, spray 0..1; clarity -1..1; knee 0..0.5; saturation 0..1.8), the
// glow radius in pixels (at least 0), the tint's red, green and blue, mix 1.
AirbrushParams resolve_airbrush_params(const AirbrushParameters& p, uint32_t width,
                                       uint32_t height);
// The airbrush radius in pixels, rounded half away from zero and limited to 0..64.
int32_t airbrush_radius_px(const AirbrushParameters& p, uint32_t width, uint32_t height);

// The field blurred with sigma max(g / 3f, 0.02) (at most 200 taps each side) on a grid reduced
// by f (cell means), scaled back bilinearly; f = 1 blurs the field itself.
std::vector<float> blur_scalar_field_lod(std::span<const float> field, uint32_t width,
                                         uint32_t height, float g, uint32_t f);

// The composite of one frame: `out` the frame's size, `edge` one byte a pixel, `glow` one
// float a pixel (0..1). One row a task on the data-parallel pool.
void airbrush_kernel(std::span<uint8_t> out, std::span<const uint8_t> source,
                     std::span<const uint8_t> softened, std::span<const uint8_t> edge,
                     std::span<const float> glow, const AirbrushParams& params);

// The whole chain on the GPU over an uploaded frame: the record resolved for width x height,
// the softened copy's Gaussian of the airbrush radius. Errors of the mask stages and of the
// programs come back unchanged.
std::expected<gpu::LayerBuffer, std::string> encode_airbrush(const gpu::GpuContext& context,
                                                             const gpu::LayerBuffer& input,
                                                             uint32_t width, uint32_t height,
                                                             const AirbrushParameters& p);

// "Airbrush: image dimensions overflow", "Airbrush: image size mismatch (" on a wrong length;
// an empty frame gives a copy. GPU first: without a context or the programs, or when the
// result cannot be read back, the CPU kernels run; an error of the GPU chain itself is
// returned, not retried on the CPU.
std::expected<std::vector<uint8_t>, std::string> apply_airbrush(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const AirbrushParameters& p);

// The same checks, then the CPU kernels alone (the path without a GPU).
std::expected<std::vector<uint8_t>, std::string> apply_airbrush_cpu(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const AirbrushParameters& p);

}  // namespace quorvane::effects
