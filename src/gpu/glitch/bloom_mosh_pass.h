// The bloom mosh passes (bloom_mosh.wgsl), shared by bloom mosh and block mosh: the flow field,
// the source's brightness sum when colours decay toward it, and the warp steps over two
// ping-pong buffers, submitted in chunks (a budget of 66355200 pixel-steps, at most 32 steps)
// with a wait between chunks. Labels `quorvane.gpu.bloom_mosh.*`. The last-written work buffer
// is the result; nothing is read back but one pixel between chunks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// The four passes, each with its own layout.
struct Pipelines {
  std::shared_ptr<const PassPipeline> build, mean_source, mean_sums, step;
};

// The table row of the program (group "bloom_mosh": one module; layouts `.build.bgl` (0 `fp`,
// 2 `src_pixels`, 3 `field`), `.mean_source.bgl` (0 `fp`, 2 `src_pixels`, 6 `luma_sum`),
// `.mean_sums.bgl` (0 `fp`, 6 `luma_sum`, 7 `reduce_input`) and `.step.bgl` (1 `sp`, 3 `field`,
// 4 `read_pixels`, 5 `write_pixels`, 6 `luma_sum`), each with its pipeline layout and
// pipeline: `build_field`, `reduce_source_luma`, `reduce_luma_sums`, `warp_step`).
void build_bloom_mosh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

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

// The passes of the shared registry, or the registry's or the device's error text.
std::expected<Pipelines, std::string> shared_bloom_mosh_pipelines();

// The CPU-bytes runner: upload, the passes, readback. An empty frame for a zero size; the
// size message for a wrong length; the device's error text when there is no GPU.
std::expected<std::vector<uint8_t>, std::string> gpu_bloom_mosh(
    std::span<const uint8_t> pixels, const FieldParams& field, const StepParams& step,
    uint32_t steps, const std::function<bool()>& cancelled, uint32_t* steps_run);

}  // namespace quorvane::gpu::bloom_mosh
