// The 3D augment effect ("three_d_augment") on both dispatch paths. The effect lifts the
// frame into a small lit relief scene; the scene and its rendering belong to the 3D renderer,
// which the editor registers here when it is part of the build. The CPU-visible path checks
// the frame, computes the edge height field when the height source is "edges" and hands both
// to the renderer, failing with "3D scene rendering is unavailable" without one; the
// resident path declines (the CPU-visible path then runs) for an edge height source or
// without a resident renderer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/augment3d/three_d_augment_parameters.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {

struct ThreeDAugmentRenderers {
  // The frame through the scene of the record: width x height x 4 bytes or the renderer's
  // error. `edge_field` is the edge height frame (RGBA8, the frame's size) when the height
  // source is "edges".
  std::function<std::expected<std::vector<uint8_t>, std::string>(
      std::span<const uint8_t> frame, uint32_t width, uint32_t height,
      const ThreeDAugmentParameters& record, float render_scale,
      std::optional<std::span<const uint8_t>> edge_field)>
      cpu;
  // A GPU-resident frame through the scene (never called for an edge height source).
  std::function<std::expected<gpu::LayerBuffer, std::string>(
      const gpu::GpuContext& context, const gpu::LayerBuffer& input, uint32_t width,
      uint32_t height, const ThreeDAugmentParameters& record)>
      resident;
};

// Replaces the process's renderers (empty members: none). Safe from any thread; a render
// under way keeps the renderers it started with.
void register_three_d_augment_renderers(ThreeDAugmentRenderers renderers);

// The edge height frame: each pixel (E, E, E, 255) with E the Sobel magnitude of the luma
// (neighbours clamped) times 0.75 + 1.5 contrast (contrast clamped to 0..1), limited to 0..1,
// inverted when `invert` is set, as a byte (halves away from zero).
std::vector<uint8_t> three_d_augment_edge_field(std::span<const uint8_t> pixels, uint32_t width,
                                                uint32_t height,
                                                const ThreeDAugmentParameters& p);

// "3D augment dimensions overflow: WxH", "3D augment input N bytes does not match WxH RGBA
// (M bytes)", then the registered renderer's result or "3D scene rendering is unavailable".
std::expected<std::vector<uint8_t>, std::string> apply_three_d_augment(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ThreeDAugmentParameters& p, float render_scale);

}  // namespace quorvane::effects
