// The stack renderer's open resident batch: consecutive GPU-resident passes share one
// command encoder, submitted once 32 passes are recorded or earlier when the renderer needs
// CPU pixels (`submit_resident_batch`). A batch belongs to one render at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"

namespace quorvane::gpu {

inline constexpr uint32_t kResidentBatchPasses = 32;

struct ResidentBatch {
  CommandEncoderHandle encoder;  // open encoder, or none after a submission
  uint32_t pass_count = 0;       // passes recorded since the last submission (saturating)
  uint64_t submissions = 0;      // batches submitted so far
  // Work that may run once the batch is submitted (the effect cache entries recorded with
  // it settle here), in recording order.
  std::vector<std::function<void()>> on_submit;
};

// The batch's encoder, opened (`quorvane.gpu.resident.batch.enc`) when none is open.
wgpu::WGPUCommandEncoder resident_batch_encoder(const GpuContext& context, ResidentBatch& batch);

// Counts one recorded pass; once 32 or more are recorded the batch is submitted.
void count_resident_pass(const GpuContext& context, ResidentBatch& batch);

// Finishes and submits the open encoder (nothing when none is open), runs the settle work
// and resets the count to 0.
void submit_resident_batch(const GpuContext& context, ResidentBatch& batch);

}  // namespace quorvane::gpu
