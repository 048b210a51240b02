// The pixel scatter passes (pixel_scatter.wgsl): `clear`, `scatter` and `resolve` in one
// encoder `quorvane.gpu.pixel_scatter.enc`, one submission. Buffers `.accum` (five u32 a
// pixel: red, green, blue, alpha sums and the landing count), `.out` and `.params`; one bind
// group `.bg` serves the three passes `.clear.pass`, `.scatter.pass`, `.resolve.pass`, each
// over (ceil(W / 16), ceil(H / 16)).
#pragma once

#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"
#include "gpu/particle/particle_blocks.h"

namespace quorvane::gpu {

struct PixelScatterPipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle clear, scatter, resolve;
};

std::expected<PixelScatterPipelines, std::string> build_pixel_scatter_pipelines(
    const GpuContext& context);

LayerBuffer encode_pixel_scatter(const PixelScatterPipelines& pipelines, const GpuContext& context,
                                 const ScatterParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
