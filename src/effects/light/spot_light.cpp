/*
 * Turns spot light parameters into one block for the per-pixel GPU program and runs it on CPU
 * bytes or on a resident frame. Both arms parse the record, scale a pixel radius to the render and
 * then build the block with the same function, so limits and fallbacks agree. A light too weak to
 * draw yields no block, and the CPU path then returns a copy of its input.
 */
#include "effects/light/spot_light.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/units.h"
#include "effects/shatter/block_program_arm.h"

namespace quorvane::effects {

std::optional<runtime::PerPixelParams> spot_light_resident_params(const SpotLightParameters& p,
                                                                  uint32_t width,
                                                                  uint32_t height) {
  // The colour's alpha dims the light: intensity 1 with alpha 51 gives 0.2. The limit of 8 applies
  // before alpha does.
  const float intensity = std::clamp(p.intensity, 0.0f, 8.0f) * p.colour[3] / 255.0f;
  // Written as a negated comparison so that an intensity that is not a number also counts as
  // nothing to draw.
  if (!(intensity >= 0.0001f)) return std::nullopt;
  auto block = runtime::make_per_pixel_params(kSpotLightKernel, width, height);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  float radius = p.radius;
  if (p.radiusUnit == "%" || p.radiusUnit == "percent") {
    // On a 400 by 300 frame the diagonal is 500, so a radius of 30 percent becomes 150 px.
    radius = radius / 100.0f * std::sqrt(w * w + h * h);
  }
  // The centre may lie up to one whole frame outside the image, so a spot can shine in from beyond
  // an edge: at width 400, x runs from -400 to 800.
  block.params_a.x = std::clamp(p.centerX, -1.0f, 2.0f) * w;
  block.params_a.y = std::clamp(p.centerY, -1.0f, 2.0f) * h;
  // A zero or negative radius becomes 0.001 px, which keeps the outer radius above zero.
  block.params_a.z = std::max(radius, 0.001f);
  // Taken from the limited radius just stored, so this line must come after it. The core cannot
  // exceed the spot: 0.3 of 150 px is 45 px.
  block.params_a.w = std::clamp(p.innerRadius, 0.0f, 1.0f) * block.params_a.z;
  block.params_b = {intensity, p.colour[0] / 255.0f, p.colour[1] / 255.0f, p.colour[2] / 255.0f};
  // The program receives the fall-off as a number: 0 linear, 1 quadratic, 2 gaussian. Unknown text
  // ends at 1, and an unknown blend below ends at 0, screen.
  block.params_c.x = p.spotFalloff == "linear" ? 0.0f : p.spotFalloff == "gaussian" ? 2.0f : 1.0f;
  block.params_c.y = p.blend == "add" ? 1.0f : p.blend == "multiply" ? 2.0f
                     : p.blend == "replace" ? 3.0f : 0.0f;
  return block;
}

std::expected<std::vector<uint8_t>, std::string> run_spot_light(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const SpotLightParameters& p) {
  // Checked before the early return, so a buffer of the wrong size is an error even when the light
  // would draw nothing.
  if (auto ok = runtime::check_frame_size("Spot Light", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto block = spot_light_resident_params(p, width, height);
  if (width == 0 || height == 0 || !block) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const runtime::PerPixelRunner runner{"Spot Light", runtime::GpuFailurePolicy::requires_gpu, {}};
  return runtime::run_per_pixel_runner(runner, *block, pixels, width, height);
}

namespace {
// The record for a render at `render_scale`: a radius in pixels shrinks with a reduced render.
void spot_light_follow_render_scale(SpotLightParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.radius, p.radiusUnit, render_scale);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_spot_light_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_spot_light_parameters, call.parameters,
                                       ParameterError::spot_light);
  if (!record) return std::unexpected(std::move(record.error()));
  // Must run before the block is built, because the block holds the radius in final pixels and no
  // longer knows its unit.
  spot_light_follow_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_spot_light(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: one pass of the per-pixel program on the GPU-resident input, the input handed back when the light draws nothing.
ResidentResult run_spot_light_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_spot_light_parameters, call.parameters,
                                       ParameterError::spot_light);
  if (!record) return std::unexpected(std::move(record.error()));
  spot_light_follow_render_scale(*record, call.request.render_scale);
  // The size comes from the helper, so centre and percent radius are worked out for the frame it
  // passes in.
  return run_per_pixel_program_resident(call, [&](uint32_t w, uint32_t h) {
    return spot_light_resident_params(*record, w, h);
  });
}

}  // namespace quorvane::effects
