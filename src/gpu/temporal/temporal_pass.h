// The two temporal programs on layer buffers: the previous-frame effects
// (temporal_effects.wgsl, block `TemporalParams`) and the multi-frame history effects
// (temporal_history_effects.wgsl, block `TemporalHistoryParams`). Each records one compute
// pass into a given encoder; nothing is read back here. Both are rows of the pipeline table
// ("temporal_effects", "temporal_history_effects"), as are the data mosh and pixel sort
// programs beside them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <memory>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

inline constexpr uint32_t kMaxHistoryFrames = 16;

// The 64-byte block of the previous-frame effects.
struct TemporalParams {
  uint32_t mode = 0;  // 0 difference, 1 feedback warp, 2 RGB delay, 3 pixel smear,
                      // 4 freeze/holdout, 5 slit scan
  uint32_t width = 0, height = 0;
  uint32_t flags = 0;
  float params_a[4] = {};
  float params_b[4] = {};
  float params_c[4] = {};
};
static_assert(sizeof(TemporalParams) == 64);

// The 80-byte block of the history effects.
struct TemporalHistoryParams {
  uint32_t mode = 0;  // 0 long exposure, 1 frame echo, 2 time shear, 3 phosphor persistence
  uint32_t width = 0, height = 0;
  uint32_t history_count = 0;
  uint32_t history_ring_head = 0;
  uint32_t history_ring_capacity = 0;  // 0: frames newest first, back to back
  uint32_t padding[2] = {};
  float params_a[4] = {};
  float params_b[4] = {};
  float params_c[4] = {};
};
static_assert(sizeof(TemporalHistoryParams) == 80);

struct TemporalPipelines {
  std::shared_ptr<const PassPipeline> effects;  // quorvane.gpu.temporal_effects.*
  std::shared_ptr<const PassPipeline> history;  // quorvane.gpu.temporal_history_effects.*
};

// The table rows of the two programs (module `shader`, layout `bgl`, `pl`, `pipeline`).
void build_temporal_effects_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_temporal_history_effects_group(PipelineGroupBuilder& builder,
                                          GpuPipelineRegistry& registry);

// Output `quorvane.gpu.temporal_effects.out`, block, bind group and pass of that stem,
// recorded into `encoder`; the previous frame has the current frame's size.
LayerBuffer encode_temporal_effects(const PassPipeline& pipeline, const GpuContext& context,
                                    wgpu::WGPUCommandEncoder encoder, const TemporalParams& block,
                                    const LayerBuffer& current, const LayerBuffer& previous);

// The same for the history effects; `history` holds the frames the block addresses.
LayerBuffer encode_temporal_history_effects(const PassPipeline& pipeline,
                                            const GpuContext& context,
                                            wgpu::WGPUCommandEncoder encoder,
                                            const TemporalHistoryParams& block,
                                            const LayerBuffer& current,
                                            wgpu::WGPUBuffer history);

// The two programs of the shared pipeline registry; the registry's or the device's error
// text when there are none.
std::expected<TemporalPipelines, std::string> shared_temporal_pipelines();

}  // namespace quorvane::gpu
