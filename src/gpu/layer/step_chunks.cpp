/*
 * Runs a long series of steps as several short submissions, alternating between two work buffers.
 * The count returned by run_step_chunks selects the final buffer through PingPongBuffers::last,
 * and submit_copy_out can then copy it elsewhere.
 */
#include "gpu/layer/step_chunks.h"

#include <algorithm>

namespace quorvane::gpu {

PingPongBuffers make_ping_pong_buffers(const GpuContext& context, std::string_view stem,
                                       uint64_t size) {
  const wgpu::WGPUFlags usage = wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopySrc;
  return {{LayerBuffer(make_gpu_buffer(context, size, usage, gpu_label(stem, "work_a")), size),
           LayerBuffer(make_gpu_buffer(context, size, usage, gpu_label(stem, "work_b")), size)}};
}

uint32_t run_step_chunks(const GpuContext& context, std::string_view stem, uint32_t steps,
                         uint32_t per_chunk, const std::function<bool()>& cancelled,
                         const PingPongBuffers& buffers, bool wait_after_last,
                         const std::function<void(wgpu::WGPUCommandEncoder, uint32_t)>& record) {
  // A chunk size of 0 would never advance `done` and the loop would not end.
  per_chunk = std::max(per_chunk, 1u);
  uint32_t done = 0;
  while (done < steps) {
    if (cancelled && cancelled()) break;
    const uint32_t chunk = std::min(per_chunk, steps - done);
    CommandEncoderHandle encoder = make_encoder(context, gpu_label(stem, "enc.steps"));
    // `done` runs on across chunks, so the buffer alternation continues. With 70 steps and 32 a
    // chunk, the chunks cover steps 0-31, 32-63 and 64-69.
    for (uint32_t i = 0; i < chunk; ++i, ++done) record(encoder.get(), done);
    submit_encoder(context, std::move(encoder));
    // Reading one pixel of the newest buffer blocks until the chunk has finished; the pixel itself
    // is not needed.
    if (wait_after_last || done < steps) {
      (void)read_back_layer_buffer(context, buffers.last(done), 4, 1, 1);
    }
  }
  return done;
}

void submit_copy_out(const GpuContext& context, std::string_view stem, const LayerBuffer& from,
                     const LayerBuffer& to, uint64_t size) {
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(stem, "enc.copy_out"));
  wgpu::api().CommandEncoderCopyBufferToBuffer(encoder.get(), from.get(), 0, to.get(), 0, size);
  submit_encoder(context, std::move(encoder));
}

}  // namespace quorvane::gpu
