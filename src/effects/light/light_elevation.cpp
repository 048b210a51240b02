#include "effects/light/light_elevation.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "effects/shatter/block_program_arm.h"

namespace quorvane::effects {

runtime::PerPixelParams light_elevation_resident_params(const LightElevationParameters& p,
                                                        uint32_t width, uint32_t height) {
  auto b = runtime::make_per_pixel_params(kLightElevationKernel, width, height);
  // An infinite azimuth has no direction and lights from 0 degrees, instead of sending a
  // light vector that is not a number.
  const float az = runtime::finite_deg_to_rad(p.azimuth);
  const float el = std::clamp(p.elevation, 0.0f, 90.0f) * 0.017453292f;
  const float ambient = std::clamp(p.ambient, 0.0f, 1.0f);
  // An endless relief (1e39 in a project) is held to the farthest one: times a flat slope it
  // would make a normal that is not a number and leave the frame unlit.
  b.params_a = {std::cos(az) * std::cos(el), -std::sin(az) * std::cos(el), std::sin(el),
                std::min(std::max(p.heightScale, 0.0f), runtime::kFarLengthPx)};
  b.params_b = {ambient, 1.0f - ambient, std::min(std::max(p.intensity, 0.0f), 8.0f),
                std::clamp(p.colourBlend, 0.0f, 1.0f)};
  b.params_c = {p.lightColour[0] / 255.0f, p.lightColour[1] / 255.0f, p.lightColour[2] / 255.0f,
                0.0f};
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_light_elevation(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const LightElevationParameters& p) {
  const runtime::PerPixelRunner runner{"Light Elevation", runtime::GpuFailurePolicy::requires_gpu,
                                       {}};
  return runtime::run_per_pixel_runner(runner, light_elevation_resident_params(p, width, height),
                                       pixels, width, height);
}

std::expected<CpuArmResult, std::string> run_light_elevation_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_light_elevation_parameters, call.parameters,
                                       ParameterError::light_elevation);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  auto out = run_light_elevation(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: one pass of the per-pixel program on the GPU-resident input, recorded into the walk's batch.
ResidentResult run_light_elevation_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_light_elevation_parameters, call.parameters,
                                       ParameterError::light_elevation);
  if (!record) return std::unexpected(std::move(record.error()));
  return run_per_pixel_program_resident(call, [&](uint32_t w, uint32_t h) {
    return std::optional(light_elevation_resident_params(*record, w, h));
  });
}

}  // namespace quorvane::effects
