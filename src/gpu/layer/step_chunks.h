// Iterated passes over two ping-pong work buffers (data mosh, the mosh warps, recursive
// feedback): step 0 reads the source and writes `work_a`, every later step reads what the step
// before it wrote and writes the other buffer. The steps go to the device in chunks, one encoder
// `<stem>.enc.steps` a chunk, with a wait after each chunk (one pixel read back), so that no
// single submission runs long enough to trip the system's GPU watchdog.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct PingPongBuffers {
  LayerBuffer work[2];

  // The buffer step `step` reads (the source for step 0) and the one it writes.
  wgpu::WGPUBuffer read_by(uint32_t step, const LayerBuffer& source) const {
    return step == 0 ? source.get() : work[(step - 1) % 2].get();
  }
  const LayerBuffer& written_by(uint32_t step) const { return work[step % 2]; }
  // What the last of `steps_run` steps wrote; the never-written `work_a` when none ran.
  const LayerBuffer& last(uint32_t steps_run) const {
    return steps_run == 0 ? work[0] : written_by(steps_run - 1);
  }
};

// `<stem>.work_a` and `<stem>.work_b`, `size` bytes each, storage and copy source.
PingPongBuffers make_ping_pong_buffers(const GpuContext& context, std::string_view stem,
                                       uint64_t size);

// Records `steps` steps by `record(encoder, step)`, at most `per_chunk` a submission, asking
// `cancelled` (null: never cancelled) before every chunk. Waits after every chunk, or only
// between chunks when `wait_after_last` is false. Answers the number of steps run.
uint32_t run_step_chunks(const GpuContext& context, std::string_view stem, uint32_t steps,
                         uint32_t per_chunk, const std::function<bool()>& cancelled,
                         const PingPongBuffers& buffers, bool wait_after_last,
                         const std::function<void(wgpu::WGPUCommandEncoder, uint32_t)>& record);

// Encoder `<stem>.enc.copy_out` copying the first `size` bytes of `from` into `to`, submitted.
void submit_copy_out(const GpuContext& context, std::string_view stem, const LayerBuffer& from,
                     const LayerBuffer& to, uint64_t size);

}  // namespace quorvane::gpu
