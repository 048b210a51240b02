// The wireframe passes (wireframe.wgsl): edge coverage, the two running maxima when the
// radius is above 0, and the composite, recorded on an encoder of their own and submitted.
// Output `quorvane.gpu.wireframe.out`; the edge buffers `.edge_a` and `.edge_b` ping-pong.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct WireframeParams {
  uint32_t width = 0, height = 0;
  uint32_t radius = 0;      // thickness / 2
  uint32_t background = 1;  // 0 the source, 1 bg_color, 2 transparent
  float threshold = 0;      // on the Sobel magnitude of 0..255 luma
  float antialias_band = 0;
  float _pad0 = 0, _pad1 = 0;
  std::array<float, 4> bg_color{};    // 0..255
  std::array<float, 4> line_color{};  // 0..255
};
static_assert(sizeof(WireframeParams) == 64);

struct WireframePipelines;

std::expected<std::shared_ptr<WireframePipelines>, std::string> build_wireframe_pipelines(
    const GpuContext& context);
std::expected<WireframePipelines*, std::string> shared_wireframe_pipelines();

LayerBuffer encode_wireframe(const WireframePipelines& pipelines, const GpuContext& context,
                             const WireframeParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
