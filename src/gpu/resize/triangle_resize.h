// Triangle (tent) filter resampling of packed RGBA8 frames, separable: rows first (into f32
// sums kept unclamped), then columns. The weights depend only on the sizes and are computed
// here in f32 for both the CPU resampler and the GPU passes, so both give the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::gpu {

// One output index of one axis: its first source index, the position of its first weight in
// the weights list and the number of taps (the fourth word is 0).
struct TriangleSpan {
  uint32_t first = 0;
  uint32_t weight_index = 0;
  uint32_t count = 0;
  uint32_t _pad = 0;
};
static_assert(sizeof(TriangleSpan) == 16);

// Appends the spans and weights of an axis of `in_len` samples resampled to `out_len`.
void triangle_resize_weights(uint32_t in_len, uint32_t out_len, std::vector<TriangleSpan>& spans,
                             std::vector<float>& weights);

// The CPU resampler: `src` holds width x height RGBA8 pixels; every size is at least 1.
std::vector<uint8_t> triangle_resize_cpu(std::span<const uint8_t> src, uint32_t width,
                                         uint32_t height, uint32_t out_width, uint32_t out_height);

}  // namespace quorvane::gpu

// ---------------------------------------------------------------------------------------
// The GPU passes (triangle_resize.wgsl): "vertical" into an f32 scratch, then "horizontal".

#include <expected>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

// The registry row "triangle_resize": one layout, entry points vertical and horizontal.
void build_triangle_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// Records both passes into `encoder`; the output buffer holds out_width x out_height pixels.
std::expected<LayerBuffer, std::string> triangle_resize_gpu(const GpuContext& context,
                                                            wgpu::WGPUCommandEncoder encoder,
                                                            const LayerBuffer& input,
                                                            uint32_t width, uint32_t height,
                                                            uint32_t out_width,
                                                            uint32_t out_height);

// The same in an encoder of its own, submitted; nothing is submitted on failure.
std::expected<LayerBuffer, std::string> encode_triangle_resize(const GpuContext& context,
                                                               const LayerBuffer& input,
                                                               uint32_t width, uint32_t height,
                                                               uint32_t out_width,
                                                               uint32_t out_height);

}  // namespace quorvane::gpu
