// The recursive feedback steps (recursive_feedback.wgsl) over two ping-pong buffers,
// submitted in chunks of at most 8 steps with a wait after each, then copied into the
// output. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct StepParams {
  uint32_t width = 0, height = 0;
  float pivot_x = 0.0f, pivot_y = 0.0f;
  float inv_a = 1.0f, inv_b = 0.0f, inv_c = 0.0f, inv_d = 1.0f;
  float hue = 0.0f;    // degrees per step
  float decay = 1.0f;  // 0..1
  float mix = 0.0f;    // 0..1, the source's weight
  float pad0 = 0.0f;
};
static_assert(sizeof(StepParams) == 48);

std::expected<PassPipeline, std::string> build_recursive_feedback_pipeline(
    const GpuContext& context);

struct RecursiveFeedbackOutput {
  LayerBuffer out;
  uint32_t steps_run = 0;  // fewer than asked when `cancelled` answered true before a chunk
};

// `cancelled` is asked before every chunk (null: never cancelled).
RecursiveFeedbackOutput encode_recursive_feedback(const PassPipeline& pipeline,
                                                  const GpuContext& context,
                                                  const StepParams& params, uint32_t steps,
                                                  const LayerBuffer& source,
                                                  const std::function<bool()>& cancelled);

std::expected<const PassPipeline*, std::string> shared_recursive_feedback_pipeline();

}  // namespace quorvane::gpu
