// Whether an effect that has CPU kernels of its own runs its GPU passes on the process's
// device or its CPU kernels.
#pragma once

#include "gpu/context/gpu_context.h"

namespace quorvane::gpu {

// True on a hardware device. Not on a software rasteriser (device type Cpu, such as lavapipe):
// it runs the same work on the processor's cores several times slower than the CPU kernels do
// (a 4K sharpen about 500 ms against 65 ms on eight cores), so such an effect keeps to its
// CPU kernels there, unless the process chose the software device for its GPU passes (the
// tests that check those passes on lavapipe do).
bool gpu_preferred_to_cpu_kernels(const GpuContext& context);
void set_software_gpu_preferred_to_cpu_kernels(bool preferred);

}  // namespace quorvane::gpu
