// The pixel stretch pass (pixel_stretch.wgsl): every output pixel inverts the warp quad, a
// Coons patch of four boundary cubics (optionally twisted about its spine), by Newton
// iteration and paints the base strip's colour at that u. Labels
// `quorvane.gpu.pixel_stretch.*`: `.out`, `.params`, `.bg`, `.pass`; the program is the
// registry's group "pixel_stretch".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct PixelStretchParams {
  uint32_t width = 0, height = 0;
  float c00x = 0, c00y = 0, c10x = 0, c10y = 0, c01x = 0, c01y = 0, c11x = 0, c11y = 0;
  float v0h0x = 0, v0h0y = 0, v0h1x = 0, v0h1y = 0;
  float v1h0x = 0, v1h0y = 0, v1h1x = 0, v1h1y = 0;
  float u0h0x = 0, u0h0y = 0, u0h1x = 0, u0h1y = 0;
  float u1h0x = 0, u1h0y = 0, u1h1x = 0, u1h1y = 0;
  float base_nx = 0, base_ny = 1;
  float sample_offset_px = 0, extent = 1, feather_px = 0, band_px = 0;
  uint32_t band_taps = 1, bilinear = 1, self_overlap = 0, twist_count = 0, twist_smooth = 0;
  float start_feather_px = 0, end_feather_px = 0;
  uint32_t _pad2 = 0;
  std::array<float, 8> twist_v{};
  std::array<float, 8> twist_a{};
};
static_assert(sizeof(PixelStretchParams) == 224);

void build_pixel_stretch_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_pixel_stretch_pipeline();

// Records the pass into the open `encoder` (it does not submit).
LayerBuffer encode_pixel_stretch(const PassPipeline& record, const GpuContext& context,
                                 wgpu::WGPUCommandEncoder encoder, const PixelStretchParams& params,
                                 const LayerBuffer& input);

}  // namespace quorvane::gpu
