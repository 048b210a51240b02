// The "particle" arms of the two dispatch frames.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_support.h"
#include "effects/particle/particle.h"
#include "effects/particle/particle_resolve.h"
#include "effects/runtime/units.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {

namespace {
// The particle size and the scatter distance in pixels at the render scale.
void scale_particle_pixel_lengths(ParticleParameters& p, float render_scale) {
  // Changes the record in place, so it must run exactly once, before the lengths are resolved into
  // a parameter block.
  runtime::scale_pixel_length(p.particleSize, p.particleSizeUnit, render_scale);
  runtime::scale_pixel_length(p.scatterAmount, p.scatterAmountUnit, render_scale);
}
}  // namespace

// Reads and scales the record, runs the effect on the request's bytes and wraps the result at the
// request's own width and height.
std::expected<CpuArmResult, std::string> run_particle_arm(const CpuArmCall& call) {
  auto params = read_effect_parameters(parse_particle_parameters, call.parameters,
                                       ParameterError::particle);
  if (!params) return std::unexpected(std::move(params.error()));
  const DispatchRequest& r = call.request;
  scale_particle_pixel_lengths(*params, r.render_scale);
  auto out = particle::apply_particle(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// Scatter, pyro and the simulations on the resident input, each on an encoder of its own.
ResidentResult run_particle_resident_arm(const ResidentArmCall& call) {
  // Read before the input is looked at, so a bad record is an error even for a frame that would
  // turn out not to be resident.
  auto params = read_effect_parameters(parse_particle_parameters, call.parameters,
                                       ParameterError::particle);
  if (!params) return std::unexpected(std::move(params.error()));
  scale_particle_pixel_lengths(*params, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  // Wraps the caller's own input buffer, so the unchanged outcomes below hand back the same frame
  // without encoding a pass.
  const ResidentFrame input{in->width, in->height, nullptr, call.input_buffer};
  const gpu::GpuContext& ctx = *in->context;
  std::string error;
  if (params->effectType == "scatter") {
    const gpu::ScatterParams block = particle::particle_kernel_params(
        particle::scatter_resident_input(*params), in->width, in->height);
    // The same test on the same kind of block as the CPU-visible path, so both agree on when a
    // scatter does nothing.
    if (particle::scatter_is_identity(block)) return ResidentOutcome::unchanged(input);
    // Five 32-bit accumulators a pixel beyond one storage binding: the device would reject the
    // pass and the frame would come back unwritten. The CPU-visible path scatters on the CPU.
    if (!gpu::check_working_binding(ctx, "particle scatter", in->width, in->height, 20)) {
      return ResidentOutcome::not_resident();
    }
    // The reason is collected here because this arm reports it; the CPU-visible scatter passes no
    // error pointer and falls back instead.
    const auto* pipelines = particle::pixel_scatter_pipelines(ctx, &error);
    if (pipelines == nullptr) return std::unexpected(std::move(error));
    return one_pass_frame(gpu::encode_pixel_scatter(*pipelines, ctx, block, *in->buffer), *in);
  }
  // Tested after the scatter branch, which has its own type check, and before the nothing-to-draw
  // test, so an unknown type fails whatever the other values are.
  if (!particle::is_particle_system_mode(params->effectType)) {
    return std::unexpected("Unknown particle sub-mode: " + params->effectType);
  }
  // Comes before the pipelines are fetched, so a frame with nothing to draw never triggers a
  // build.
  if (particle_draws_nothing(*params)) return ResidentOutcome::unchanged(input);
  if (params->effectType == "pyro") {
    const auto* pipeline = particle::pyro_pipeline(ctx, &error);
    if (pipeline == nullptr) return std::unexpected(std::move(error));
    const particle::GradientTable table = particle::particle_gradient_table(*params);
    return one_pass_frame(
        gpu::encode_pyro_pass(*pipeline, ctx, particle::pyro_params(*params, in->width, in->height),
                              *in->buffer, table),
        *in);
  }
  // Every type other than scatter and pyro that passed the mode check ends here.
  const auto* state = particle::particle_pipelines(ctx, &error);
  if (state == nullptr) return std::unexpected(std::move(error));
  const particle::GradientTable table = particle::particle_gradient_table(*params);
  auto out = gpu::encode_particles(
      *state, ctx, particle::particle_system_params(*params, in->width, in->height), *in->buffer,
      table);
  // Encoding the simulations can itself fail, so the result is opened first; the scatter and pyro
  // passes are wrapped directly.
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
