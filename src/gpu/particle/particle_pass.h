// The particle simulation renderer: one instanced quad per candidate particle rendered into
// a half-float particle layer with alpha blending (program `particle.raster` for the
// drifting fields, weather and trails; program `particle` for cymatic sand, magnetic
// filings, stipple fields and the liquid surface), then composited over the source frame in
// a compute pass.
//
// Labels `quorvane.gpu.particle.*`: target `raster.target` (RGBA16F, TEXTURE_BINDING |
// RENDER_ATTACHMENT, recreated when the frame size changes), bind groups `raster.bg` and
// `raster.composite.bg`, encoder `raster.enc`, passes `raster.pass` and
// `raster.composite.pass`, output `raster.out`. The params and palette buffers and the target
// live in the pipeline state; the upload mutex (taken first) and the target mutex are held
// until the submission, so concurrent calls cannot overwrite each other's inputs.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/particle/particle_blocks.h"
#include "gpu/pipeline_registry.h"
#include "gpu/render/render_target.h"

namespace quorvane::gpu {

struct ParticleRasterTarget {
  std::mutex lock;
  TextureAndView texture;
  uint32_t width = 0;
  uint32_t height = 0;
  // How many times the texture was (re)created, for tests of its reuse.
  uint64_t creations = 0;
};

struct ParticlePipelineState {
  BindGroupLayoutHandle raster_layout;
  BindGroupLayoutHandle composite_layout;
  RenderPipelineHandle raster_pipeline;
  RenderPipelineHandle field_pipeline;
  ComputePipelineHandle composite_pipeline;
  BufferHandle params;
  BufferHandle palette;
  std::unique_ptr<std::mutex> uploads = std::make_unique<std::mutex>();
  std::unique_ptr<ParticleRasterTarget> target = std::make_unique<ParticleRasterTarget>();
};

std::expected<ParticlePipelineState, std::string> build_particle_pipelines(const GpuContext& context);

// The registry row "particle" (stored in `GpuPipelineRegistry::particle`), and its objects
// from the shared registry or the reason there are none.
void build_particle_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const ParticlePipelineState>, std::string> shared_particle_pipelines();

// Whether the mode is drawn by the field program (6, 10, 11, 12) rather than the raster one.
bool particle_mode_uses_field_program(uint32_t mode);
// The instances of the render pass: 1 for the liquid; 3 or 5 ribbons (quality below 2 or
// not); 3 rings; otherwise grid width x grid height x lanes (2 for modes 6, 7 and 9),
// saturated at 2^32 - 1.
uint32_t particle_instance_count(const ParticleParams& params);

// The composited frame of width x height (from the block); submitted, not waited for.
std::expected<LayerBuffer, std::string> encode_particles(const ParticlePipelineState& state,
                                                         const GpuContext& context,
                                                         const ParticleParams& params,
                                                         const LayerBuffer& source,
                                                         std::span<const uint32_t, 256> palette);

// The bytes through the renderer: empty for a zero-sized frame; "gpu_particles: input N
// bytes does not match WxH RGBA" for a length that is not W * H * 4.
std::expected<std::vector<uint8_t>, std::string> gpu_particles(const ParticlePipelineState& state,
                                                               const GpuContext& context,
                                                               std::span<const uint8_t> pixels,
                                                               const ParticleParams& params,
                                                               std::span<const uint32_t, 256> palette);

}  // namespace quorvane::gpu
