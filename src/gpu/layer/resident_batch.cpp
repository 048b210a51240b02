/*
 * Collects passes in a lazily opened encoder and submits them together, either when the count
 * reaches the limit or on request. Callers record into resident_batch_encoder's result and then
 * call count_resident_pass, which may submit, so the encoder must be fetched again for the next
 * pass.
 */
#include "gpu/layer/resident_batch.h"

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

wgpu::WGPUCommandEncoder resident_batch_encoder(const GpuContext& context, ResidentBatch& batch) {
  if (!batch.encoder) batch.encoder = make_encoder(context, "quorvane.gpu.resident.batch.enc");
  return batch.encoder.get();
}

void count_resident_pass(const GpuContext& context, ResidentBatch& batch) {
  if (batch.pass_count != UINT32_MAX) ++batch.pass_count;
  if (batch.pass_count >= kResidentBatchPasses) submit_resident_batch(context, batch);
}

void submit_resident_batch(const GpuContext& context, ResidentBatch& batch) {
  if (batch.encoder) {
    submit_encoder(context, std::move(batch.encoder));
    batch.encoder = CommandEncoderHandle();
    ++batch.submissions;
  }
  // The list is detached first, so a callback that adds new work does not alter the vector being
  // looped over.
  auto settle = std::move(batch.on_submit);
  batch.on_submit.clear();
  for (auto& fn : settle) fn();
  batch.pass_count = 0;
}

}  // namespace quorvane::gpu
