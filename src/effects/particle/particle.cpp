/*
 * Checks a frame, then routes it by effect type to the pixel scatter, the pyro renderer or the
 * simulations. Each GPU route takes the shared device, then its cached pipelines, and then draws
 * with a block resolved from the record. Only the scatter has a CPU route, so its GPU failures are
 * dropped silently while the other two return theirs as text. The resident arm calls the same
 * pipeline getters, so both paths share one build.
 */
#include "effects/particle/particle.h"

#include <memory>

#include "effects/particle/particle_resolve.h"
#include "effects/particle/pixel_scatter.h"
#include "effects/runtime/module_frame.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"

namespace quorvane::effects::particle {

namespace rt = runtime;
using Bytes = std::vector<uint8_t>;

namespace {

// Holds the whole build result, so a refusal is kept with its text just as a success is kept with
// its pipelines.
template <class Pipelines>
using PipelineCell = gpu::OnceCell<std::shared_ptr<const std::expected<Pipelines, std::string>>>;

// Only the call that fills the cell uses its `ctx`; later calls get the pipelines built on that
// first device, so callers must all pass the same one.
template <class Pipelines, class Build>
const Pipelines* built_once(PipelineCell<Pipelines>& cell, const gpu::GpuContext& ctx,
                            Build build, std::string* error) {
  const auto pipelines = cell.get_or_build(
      [&] { return std::make_shared<const std::expected<Pipelines, std::string>>(build(ctx)); });
  if (!*pipelines) {
    // Copied, not moved: the cached result is const and later callers need the same text.
    if (error != nullptr) *error = pipelines->error();
    return nullptr;
  }
  return &**pipelines;  // kept alive by the cell
}

// The scatter on the shared device; none on any failure (the CPU scatter runs instead).
std::optional<Bytes> scatter_on_gpu(std::span<const uint8_t> pixels,
                                    const gpu::ScatterParams& block) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  // Five u32 accumulators a pixel must fit one storage binding.
  if (!gpu::check_working_binding(ctx, "particle scatter", block.width, block.height, 20)) {
    // At 20 bytes a pixel, a 4000 x 3000 frame needs 240,000,000 bytes in one binding; a smaller
    // device limit sends the frame to the CPU.
    return std::nullopt;
  }
  // No error text is asked for, because the caller answers a null with the CPU scatter.
  const gpu::PixelScatterPipelines* pipelines = pixel_scatter_pipelines(ctx);
  if (pipelines == nullptr) return std::nullopt;
  gpu::LayerBuffer out = gpu::encode_pixel_scatter(*pipelines, ctx, block,
                                                   gpu::upload_layer_buffer(ctx, pixels));
  auto bytes = gpu::read_back_layer_buffer(ctx, out, pixels.size(), block.width, block.height);
  // A readback of the wrong length counts as a failure too, since the caller would hand it on as a
  // full frame.
  if (!bytes || bytes->empty() || bytes->size() != pixels.size()) return std::nullopt;
  return std::move(*bytes);
}

std::expected<Bytes, std::string> run_scatter(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, const ParticleParameters& p) {
  const gpu::ScatterParams block =
      particle_kernel_params(scatter_resident_input(p), width, height);
  // Decided on the resolved block before a device is touched, so a scatter that moves nothing
  // costs one copy.
  if (scatter_is_identity(block)) return Bytes(pixels.begin(), pixels.end());
  if (auto gpu_bytes = scatter_on_gpu(pixels, block)) return std::move(*gpu_bytes);
  // Takes the same block as the GPU attempt, so both routes work from identical resolved
  // parameters.
  return cpu_pixel_scatter(pixels, block);
}

// Returns the bare reason on failure; `apply_particle` puts the "Pyro" prefix on it.
std::expected<Bytes, std::string> run_pyro_on_gpu(std::span<const uint8_t> pixels, uint32_t width,
                                                  uint32_t height, const ParticleParameters& p) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(std::move(context.error()));
  std::string error;
  const gpu::PyroPipeline* pipeline = pyro_pipeline(**context, &error);
  if (pipeline == nullptr) return std::unexpected(std::move(error));
  const GradientTable table = particle_gradient_table(p);
  return gpu::gpu_pyro(*pipeline, **context, pixels, pyro_params(p, width, height), table);
}

std::expected<Bytes, std::string> run_simulation_on_gpu(std::span<const uint8_t> pixels,
                                                        uint32_t width, uint32_t height,
                                                        const ParticleParameters& p) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(std::move(context.error()));
  std::string error;
  const gpu::ParticlePipelineState* state = particle_pipelines(**context, &error);
  if (state == nullptr) return std::unexpected(std::move(error));
  const GradientTable table = particle_gradient_table(p);
  return gpu::gpu_particles(*state, **context, pixels, particle_system_params(p, width, height),
                            table);
}

}  // namespace

const gpu::PixelScatterPipelines* pixel_scatter_pipelines(const gpu::GpuContext& ctx,
                                                          std::string* error) {
  static PipelineCell<gpu::PixelScatterPipelines> cell;
  return built_once(cell, ctx, gpu::build_pixel_scatter_pipelines, error);
}

const gpu::PyroPipeline* pyro_pipeline(const gpu::GpuContext& ctx, std::string* error) {
  static PipelineCell<gpu::PyroPipeline> cell;
  return built_once(cell, ctx, gpu::build_pyro_pipeline, error);
}

// The context goes unused because the registry supplies the pipelines itself; the parameter keeps
// the signature in line with the other two getters.
const gpu::ParticlePipelineState* particle_pipelines(const gpu::GpuContext&, std::string* error) {
  auto pipelines = gpu::shared_particle_pipelines();
  if (!pipelines) {
    if (error != nullptr) *error = std::move(pipelines.error());
    return nullptr;
  }
  return pipelines->get();  // kept alive by the process-wide registry
}

std::expected<Bytes, std::string> apply_particle(std::span<const uint8_t> pixels, uint32_t width,
                                                 uint32_t height, const ParticleParameters& p) {
  // Comes before the zero-side test, so a frame with a zero side gives empty bytes only if its
  // byte count matched.
  if (pixels.size() != rt::frame_length(width, height)) {
    return std::unexpected(rt::size_mismatch_long("Particle", pixels.size(), width, height));
  }
  if (width == 0 || height == 0) return Bytes{};
  // Leaves before the opacity and density test below, so a zero in either does not turn the
  // scatter off here.
  if (p.effectType == "scatter") return run_scatter(pixels, width, height, p);
  // Rejected before the early return below, so an unknown type is an error even at opacity 0.
  if (!is_particle_system_mode(p.effectType)) {
    return std::unexpected("Unknown particle sub-mode: " + p.effectType);
  }
  if (p.opacity <= 0.0f || p.density <= 0.0f) return Bytes(pixels.begin(), pixels.end());
  if (p.effectType == "pyro") {
    auto out = run_pyro_on_gpu(pixels, width, height, p);
    if (!out) return std::unexpected(rt::requires_gpu_message("Pyro", out.error()));
    return out;
  }
  // The simulations have no CPU path.
  auto out = run_simulation_on_gpu(pixels, width, height, p);
  if (!out) return std::unexpected(rt::requires_gpu_message("Particle", out.error()));
  return out;
}

}  // namespace quorvane::effects::particle
