// The wireframe effect ("filter" / "wireframe"): line art from the Sobel edges of the
// luminance, turned into a coverage by a threshold (hard, or with a soft band), thickened by
// a square maximum, and painted in the line colour over the source, a solid colour or
// transparency. The CPU-visible path runs on the CPU, every pass on the data-parallel pool;
// the GPU-resident path runs the same passes on the GPU (gpu/wireframe).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/wireframe/wireframe_parameters.h"
#include "gpu/wireframe/wireframe_pass.h"

namespace quorvane::effects {

// The largest Sobel magnitude of 0..255 luminance, and the soft band with antialiasing.
inline constexpr float kWireframeMaxEdge = 1442.4978f;
inline constexpr float kWireframeBand = 216.37468f;

// Line thickness in pixels: the unit rule, rounded, limited to 1..16.
uint32_t wireframe_thickness(const WireframeParameters& p, uint32_t width, uint32_t height);

// The block of the GPU passes: radius thickness / 2, background 0 "source", 2
// "transparent", 1 anything else, the threshold and band on the Sobel magnitude, the colours
// as floats 0..255.
gpu::WireframeParams resolve_wireframe_params(const WireframeParameters& p, uint32_t width,
                                              uint32_t height);

// Sobel magnitude of the luminance per pixel, neighbours clamped to the frame.
std::vector<float> wireframe_edges(std::span<const uint8_t> pixels, uint32_t width,
                                   uint32_t height);

// "Wireframe: image size mismatch (...)" on a wrong length, else the line art.
std::expected<std::vector<uint8_t>, std::string> apply_wireframe(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const WireframeParameters& p);

}  // namespace quorvane::effects
