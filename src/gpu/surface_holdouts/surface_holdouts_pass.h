// The surface-holdouts pass (surface_holdouts.wgsl): the vignette of the surface family on
// the resident path (kernel 1); any other kernel id passes pixels through.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct SurfaceHoldoutsParams {
  uint32_t kernel_id = 0;  // 1 vignette
  uint32_t width = 0, height = 0;
  uint32_t mode = 0;                  // vignette shape: 0 ellipse, 1 rectangle
  std::array<float, 4> a{};           // amount, inner, radius x, radius y
  std::array<float, 4> b{};           // centre x, centre y (pixels)
  std::array<float, 4> c{};           // vignette colour RGBA 0..255
  std::array<float, 4> d{};           // not read
};
static_assert(sizeof(SurfaceHoldoutsParams) == 80);
inline constexpr uint32_t kSurfaceHoldoutVignette = 1;

std::expected<PassPipeline, std::string> build_surface_holdouts_pipeline(
    const GpuContext& context);

LayerBuffer encode_surface_holdouts(const PassPipeline& record, const GpuContext& context,
                                    const SurfaceHoldoutsParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
