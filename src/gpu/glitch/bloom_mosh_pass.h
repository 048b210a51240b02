// The bloom mosh passes (bloom_mosh.wgsl), shared by bloom mosh and block mosh: the flow field,
// the source's brightness sum when colours decay toward it, and the warp steps over two
// ping-pong buffers, submitted in chunks (a budget of 66355200 pixel-steps, at most 32 steps)
// with a wait between chunks. Labels `quorvane.gpu.bloom_mosh.*`. The last-written work buffer
// is the result; nothing is read back but one pixel between chunks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu::bloom_mosh {

struct FieldParams {
  uint32_t width = 0, height = 0;
  uint32_t mode = 0;  // 0 along the source's edges, 1 Perlin
  uint32_t noise_seed = 0;
  float inv_scale = 1, flow_off_x = 0, flow_off_y = 0, _pad0 = 0;
};
static_assert(sizeof(FieldParams) == 32);

struct StepParams {
  uint32_t width = 0, height = 0, _pad0 = 0, _pad1 = 0;
  float amount = 0, trail = 0, bloom_decay = 0, mean_luma = 0;
  float block_size = 0;  // 0 per pixel (bloom mosh); the block edge, at least 2 (block mosh)
  float bevel = 0, _pad2 = 0, _pad3 = 0;
};
static_assert(sizeof(StepParams) == 48);

struct Pipelines {
  BindGroupLayoutHandle build_layout, mean_source_layout, mean_sums_layout, step_layout;
  ComputePipelineHandle build, mean_source, mean_sums, step;
};

std::expected<Pipelines, std::string> build_bloom_mosh_pipelines(const GpuContext& context);

// Steps per submission for a frame of `pixels` pixels.
uint32_t steps_per_submission(uint64_t pixels);

struct Output {
  LayerBuffer out;
  uint32_t steps_run = 0;  // fewer than asked when `cancelled` answered true before a chunk
};

// At most 200 steps; `cancelled` is asked before every chunk (null: never cancelled).
Output encode_bloom_mosh(const Pipelines& pipelines, const GpuContext& context,
                         const FieldParams& field, const StepParams& step, uint32_t steps,
                         const LayerBuffer& source, const std::function<bool()>& cancelled);

// Built once per process on the shared device `context`; the device's error otherwise.
std::expected<const Pipelines*, std::string> shared_bloom_mosh_pipelines(const GpuContext& context);

// The CPU-bytes runner: upload, the passes, readback. An empty frame for a zero size; the
// size message for a wrong length; the device's error text when there is no GPU.
std::expected<std::vector<uint8_t>, std::string> gpu_bloom_mosh(
    std::span<const uint8_t> pixels, const FieldParams& field, const StepParams& step,
    uint32_t steps, const std::function<bool()>& cancelled, uint32_t* steps_run);

}  // namespace quorvane::gpu::bloom_mosh
