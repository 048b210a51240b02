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

#include <array>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

// The spans and weights of one size (width, height, out_width, out_height).
struct TriangleCoefficients {
  std::array<uint32_t, 4> key{};
  BufferHandle spans;    // quorvane.gpu.triangle_resize.spans
  BufferHandle weights;  // quorvane.gpu.triangle_resize.weights
};

// One set of the resize pipelines: the layout `quorvane.gpu.triangle_resize`, the pipelines
// `vertical` and `horizontal` (in that order) and the coefficient cache of its passes (at
// most 4 sizes, least recently used at the front), which starts empty.
struct TriangleResizeState {
  BindGroupLayoutHandle layout;
  std::vector<ComputePipelineHandle> pipelines;
  mutable std::mutex mutex;
  mutable std::deque<std::shared_ptr<const TriangleCoefficients>> cache;

  // The sizes held by the cache, least recently used first.
  std::vector<std::array<uint32_t, 4>> cached_sizes() const;
};

// Creates one set with `builder`: the layout, then the two pipelines through
// create_fft_eq_pipeline_set (module `quorvane.fft_eq.shader`, pipeline layout
// `quorvane.fft_eq.layout`).
std::shared_ptr<TriangleResizeState> create_triangle_resize_pipelines(PipelineGroupBuilder& builder);

// The registry rows of the two identical sets: "triangle_resize" (registry.triangle_resize,
// used by the reaction-diffusion effect) and "fft_eq.triangle_resize"
// (registry.fft_eq_triangle_resize, used by the FFT equaliser).
void build_triangle_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_fft_eq_triangle_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The sets in the shared registry (which lives as long as the process), or the registry's
// or the device's error text.
std::expected<const TriangleResizeState*, std::string> shared_triangle_resize_state();
std::expected<const TriangleResizeState*, std::string> shared_fft_eq_triangle_resize_state();

// Records both passes of `state` into `encoder`; the output buffer holds out_width x
// out_height pixels.
std::expected<LayerBuffer, std::string> triangle_resize_gpu(const TriangleResizeState& state,
                                                            const GpuContext& context,
                                                            wgpu::WGPUCommandEncoder encoder,
                                                            const LayerBuffer& input,
                                                            uint32_t width, uint32_t height,
                                                            uint32_t out_width,
                                                            uint32_t out_height);

// The same in an encoder of its own, submitted; nothing is submitted on failure.
std::expected<LayerBuffer, std::string> encode_triangle_resize(const TriangleResizeState& state,
                                                               const GpuContext& context,
                                                               const LayerBuffer& input,
                                                               uint32_t width, uint32_t height,
                                                               uint32_t out_width,
                                                               uint32_t out_height);
// With the shared registry's first set (the reaction-diffusion effect's).
std::expected<LayerBuffer, std::string> encode_triangle_resize(const GpuContext& context,
                                                               const LayerBuffer& input,
                                                               uint32_t width, uint32_t height,
                                                               uint32_t out_width,
                                                               uint32_t out_height);

}  // namespace quorvane::gpu
