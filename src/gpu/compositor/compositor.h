// The GPU layer compositor (composite.wgsl): a layer composited over the layers below it on
// the GPU with one of the twelve blend modes, an opacity and per-channel opacities, so that
// a layer stays GPU-resident through its composite. The program computes the CPU blend of
// the stack renderer (pixel/blend.h) to within one step of a byte.
//
// `encode_composite_pass` records the pass into an encoder the caller owns (the stack
// renderer's resident batch); `encode_composite` records it into an encoder of its own and
// submits it. Nothing is read back. Width or height 0 gives a 4-byte output and an empty
// dispatch.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// The uniform block, 32 bytes little-endian.
struct CompositeParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mode_id = 0;  // 0 normal .. 11 exclusion; any other id composites as normal
  float opacity = 1.0f;  // clamped to 0..1 by the program
  float channel_red = 1.0f;
  float channel_green = 1.0f;
  float channel_blue = 1.0f;
  float channel_alpha = 1.0f;
};
static_assert(sizeof(CompositeParams) == 32);

inline constexpr uint32_t kCompositeModeCount = 12;

// The program `composite`: shader `quorvane.gpu.composite.shader`, layout
// `quorvane.gpu.composite.bgl`, pipeline `quorvane.gpu.composite.pipeline`; bindings 0 the
// block, 1 the base, 2 the overlay, 3 the output.
std::expected<PassPipeline, std::string> build_composite_pipeline(const GpuContext& context);

// A single-pass program as a group of the pipeline table: module, layout and pipeline
// labelled `quorvane.gpu.<key>.shader`, `.bgl` and `.pipeline`, entry point "main", the body
// composed behind the "packed-rgba" fragment, bindings numbered from 0 in the order given;
// stored under `key` in the registry's `pass_programs` when the device accepts it.
void build_pass_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                      std::string_view key, std::string_view wgsl,
                      std::span<const BindingKind> bindings);
// The shared registry's program under `key`, or the registry's error text, or the device's
// text for the group.
std::expected<std::shared_ptr<const PassPipeline>, std::string> registry_pass_pipeline(
    std::string_view key);

// The table row of the compositor (group "composite").
void build_composite_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The program of the shared pipeline registry; its error text (or the context's) when it
// cannot be had.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_composite_pipeline();

// Records the pass into `encoder`: output `quorvane.gpu.composite.out`, block
// `quorvane.gpu.composite.params`, bind group `quorvane.gpu.composite.bg`, pass
// `quorvane.gpu.composite.pass`. Both inputs hold width x height packed pixels.
LayerBuffer encode_composite_pass(const PassPipeline& pipeline, const GpuContext& context,
                                  wgpu::WGPUCommandEncoder encoder, const CompositeParams& params,
                                  const LayerBuffer& base, const LayerBuffer& overlay);

// The same in an encoder `quorvane.gpu.composite.enc` of its own, submitted on the queue.
LayerBuffer encode_composite(const PassPipeline& pipeline, const GpuContext& context,
                             const CompositeParams& params, const LayerBuffer& base,
                             const LayerBuffer& overlay);

}  // namespace quorvane::gpu
