// The data mosh passes (data_mosh.wgsl): the block field, then the steps over two ping-pong
// buffers, submitted in chunks of at most 8 steps with a wait after each, then copied into the
// output. Labels `quorvane.gpu.data_mosh.*`: buffers `.field`, `.work_a`, `.work_b`, `.out`,
// `.field.params` and one `.step.params` a step; encoders `.enc.build`, `.enc.steps` and
// `.enc.copy_out`. Nothing is read back but one pixel after each chunk. The program is the
// registry's row "data_mosh": one module, layouts `.build.bgl` (0 `fp`, 2 `src_pixels`,
// 3 `field`) and `.step.bgl` (1 `sp`, 2 `src_pixels`, 3 `field`, 4 `prev_pixels`,
// 5 `write_pixels`), pipelines `.build.pipeline` (`build_field`) and `.step.pipeline`
// (`mosh_step`).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu::data_mosh {

struct FieldParams {
  uint32_t width = 0, height = 0;
  float block_size = 2;
  uint32_t mode = 0;  // 0 luminance gradient, 1 Perlin
  uint32_t noise_seed = 0;
  float inv_scale = 1, flow_off_x = 0, flow_off_y = 0;
  uint32_t cells_x = 1, cells_y = 1;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(FieldParams) == 48);

struct StepParams {
  uint32_t width = 0, height = 0;
  float block_size = 2, amount = 0, trail = 0, iframe_rate = 0;
  uint32_t seed = 0, step_index = 0, cells_x = 1, cells_y = 1;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(StepParams) == 48);

// The two passes, each with its own layout.
struct Pipelines {
  std::shared_ptr<const PassPipeline> build, step;
};

// The table row of the program (group "data_mosh").
void build_data_mosh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The passes of the shared registry, or the registry's or the device's error text.
std::expected<Pipelines, std::string> shared_data_mosh_pipelines();

struct Output {
  LayerBuffer out;
  uint32_t steps_run = 0;  // fewer than asked when `cancelled` answered true before a chunk
};

// `step.step_index` is ignored (each step sets its own); `cancelled` is asked before every
// chunk (null: never cancelled).
Output encode_data_mosh(const Pipelines& pipelines, const GpuContext& context,
                        const FieldParams& field, const StepParams& step, uint32_t steps,
                        const LayerBuffer& source, const std::function<bool()>& cancelled);

}  // namespace quorvane::gpu::data_mosh
