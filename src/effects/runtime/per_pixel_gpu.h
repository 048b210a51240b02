// The per-pixel pass of the GPU layer (gpu::run_per_pixel_kernel) as the runtime's per-pixel
// GPU function: upload, one pass of the shared per-pixel program, readback. Without a usable
// GPU (none found, QUORVANE_DISABLE_GPU set, the program refused) the pass answers the GPU
// layer's error text, and each runner takes its failure policy.
#pragma once

namespace quorvane::effects::runtime {

// Installs the pass for every later `run_per_pixel_kernel` call of the process. Calling it
// again changes nothing.
void install_gpu_per_pixel_pass();

}  // namespace quorvane::effects::runtime
