// The particle effect: the pixel scatter (GPU first, its CPU scatter on any GPU failure),
// the pyro renderer and the particle simulations (GPU only, rendered by the particle
// renderer's two programs).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/particle/particle_parameters.h"
#include "gpu/context/gpu_context.h"
#include "gpu/particle/particle_pass.h"
#include "gpu/particle/pixel_scatter_pass.h"
#include "gpu/particle/pyro_pass.h"

namespace quorvane::effects::particle {

// The programs built once per process on the shared device (the particle renderer's from
// the pipeline registry); null when the device refused them (with the reason in `error`
// when given).
const gpu::PixelScatterPipelines* pixel_scatter_pipelines(const gpu::GpuContext& ctx,
                                                          std::string* error = nullptr);
const gpu::PyroPipeline* pyro_pipeline(const gpu::GpuContext& ctx, std::string* error = nullptr);
const gpu::ParticlePipelineState* particle_pipelines(const gpu::GpuContext& ctx,
                                                     std::string* error = nullptr);

// New RGBA8 bytes of the frame's size, or an error text: "Particle: image size mismatch
// (...)", "Unknown particle sub-mode: <type>", "Pyro requires a GPU adapter: <error>",
// "Particle requires a GPU adapter: <error>", or the cancelled scatter's text.
std::expected<std::vector<uint8_t>, std::string> apply_particle(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const ParticleParameters& p);

}  // namespace quorvane::effects::particle
