/*
 * Connects the runtime's per-pixel hook to the GPU layer by installing a function that
 * reinterprets the parameter block as the GPU layer's type and passes the pixels on.
 */
#include "effects/runtime/per_pixel_gpu.h"

#include <bit>
#include <cstddef>

#include "effects/runtime/module_frame.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::effects::runtime {

// The runtime's block and the GPU layer's are the same 160 bytes, word for word.
static_assert(sizeof(PerPixelParams) == sizeof(gpu::PerPixelParams));
// `std::bit_cast` checks only that the sizes match, so a reordered field would still compile;
// these offsets catch that for the header and for sampled payload vectors at the start, middle and
// end.
static_assert(offsetof(PerPixelParams, kernel_id) == offsetof(gpu::PerPixelParams, kernel_id));
static_assert(offsetof(PerPixelParams, width) == offsetof(gpu::PerPixelParams, width));
static_assert(offsetof(PerPixelParams, height) == offsetof(gpu::PerPixelParams, height));
static_assert(offsetof(PerPixelParams, params_a) == offsetof(gpu::PerPixelParams, params_a));
static_assert(offsetof(PerPixelParams, params_e) == offsetof(gpu::PerPixelParams, params_e));
static_assert(offsetof(PerPixelParams, params_i) == offsetof(gpu::PerPixelParams, params_i));
static_assert(sizeof(Vec4f) == sizeof(gpu::PerPixelParams::params_a));

void install_gpu_per_pixel_pass() {
  install_per_pixel_gpu([](const PerPixelParams& block, std::span<const uint8_t> pixels) {
    return gpu::run_per_pixel_kernel(std::bit_cast<gpu::PerPixelParams>(block), pixels);
  });
}

}  // namespace quorvane::effects::runtime
