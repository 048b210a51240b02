/*
 * Turns plastic wrap and cracked ice records into a block of float vectors and has the material
 * surfaces GPU program draw them. The CPU arms take host pixels and give back a new frame; the
 * resident arms hand a block builder and an identity test to the shared block program runner. All
 * four arms parse the record, scale its pixel lengths and only then let the block be built,
 * because the block holds final pixel values. Both routes use the same builders and identity
 * tests.
 */
#include "effects/glass/material_surfaces.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_support.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "effects/shatter/block_program_arm.h"
#include "effects/shatter/shatter.h"
#include "gpu/material/material_surfaces_pass.h"

namespace quorvane::effects {

namespace {

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

runtime::Vec4f bytes(const std::array<uint8_t, 4>& c) {
  return {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
}

// The size check comes first, so a pixel buffer that does not fit the block's frame is an error
// even when the surface would change nothing. An empty frame or an identity block then gets a
// plain copy, and only the rest needs a GPU.
std::expected<std::vector<uint8_t>, std::string> run_surface(std::string_view label,
                                                             const runtime::PerPixelParams& block,
                                                             bool identity,
                                                             std::span<const uint8_t> pixels) {
  if (auto ok = runtime::check_frame_size(label, pixels.size(), block.width, block.height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (block.width == 0 || block.height == 0 || identity) {
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  // bit_cast needs equal sizes, but equal sizes do not prove equal layout: a member moved in one
  // struct must move in the other too.
  static_assert(sizeof(gpu::PerPixelParams) == sizeof(runtime::PerPixelParams));
  auto out = gpu::run_material_surfaces_kernel(std::bit_cast<gpu::PerPixelParams>(block), pixels);
  if (!out) return std::unexpected(runtime::requires_gpu_message(label, out.error()));
  return out;
}

// Copies nine vectors in one go starting at params_a, so the block must keep them next to each
// other and in order. The cracked ice identity test takes this payload instead of the whole block.
PerPixelPayload payload_of(const runtime::PerPixelParams& block) {
  PerPixelPayload p;
  static_assert(sizeof(p) == 9 * sizeof(runtime::Vec4f));
  std::memcpy(p.data(), &block.params_a, sizeof(p));
  return p;
}

}  // namespace

float material_relief_scale(std::string_view unit, float scale_px, uint32_t width,
                            uint32_t height, float k, float lo, float hi) {
  if (unit != "%") return 1.0f;
  const float m = static_cast<float>(std::min(width, height)) / 1080.0f;
  // An empty frame makes m zero, which the next line would divide by.
  if (!(m > 0.0f)) return 1.0f;
  return std::clamp(k * scale_px / m, lo, hi) * m / std::clamp(k * scale_px, lo, hi);
}

runtime::PerPixelParams plastic_wrap_resident_params(const PlasticWrapParameters& p,
                                                     uint32_t width, uint32_t height) {
  auto b = runtime::make_per_pixel_params(kPlasticWrapKernel, width, height);
  const float m = static_cast<float>(std::min(width, height));
  // The 2 px floor also catches zero and negative scales: 0.1 % of 1080 is 1.08 px and becomes 2.
  const float scale = std::max(cell_length_px(p.plasticScale, p.plasticScaleUnit, m), 2.0f);
  const float refraction = runtime::held_length_px(
      std::max(cell_length_px(p.plasticRefraction, p.plasticRefractionUnit, m), 0.0f));
  b.params_a = {scale, refraction, runtime::finite_deg_to_rad(p.plasticTensionAngle),
                clamp01(p.plasticStretch)};
  // Dispersion is stored as a length tied to refraction, so zero refraction also removes the
  // colour split: 0.16 with 5.94 px gives 0.16 x 5.94 x 0.8, about 0.76 px.
  b.params_b = {clamp01(p.plasticCrinkle), clamp01(p.plasticHighlight), clamp01(p.plasticRoughness),
                clamp01(p.plasticDispersion) * refraction * 0.8f};
  const auto tint = bytes(p.plasticTint);
  b.params_c = {clamp01(p.plasticHaze), runtime::finite_deg_to_rad(p.plasticLightAngle),
                runtime::seed_bits(p.seed), tint.x};
  b.params_d = {tint.y, tint.z, tint.w,
                material_relief_scale(p.plasticScaleUnit, scale, width, height, 0.085f, 0.65f,
                                      2.5f)};
  return b;
}

// Tests the built block, not the record, so a negative haze or crinkle already clamped to 0 counts
// as absent. Stretch, roughness and tint are not consulted, so they alone never keep the surface
// active.
bool plastic_wrap_is_identity(const runtime::PerPixelParams& b) {
  const float eps = 0.0001f;
  return b.params_a.y <= eps && b.params_b.w <= eps && b.params_b.x <= eps &&
         b.params_b.y <= eps && b.params_c.x <= eps;
}

runtime::PerPixelParams cracked_ice_resident_params(const CrackedIceParameters& p, uint32_t width,
                                                    uint32_t height) {
  auto b = runtime::make_per_pixel_params(kCrackedIceKernel, width, height);
  const float m = static_cast<float>(std::min(width, height));
  const float scale = std::max(cell_length_px(p.iceScale, p.iceScaleUnit, m), 2.0f);
  const float refraction = runtime::held_length_px(
      std::max(cell_length_px(p.iceRefraction, p.iceRefractionUnit, m), 0.0f));
  // Crack width may reach 0, unlike the pattern scale, which stays at 2 px or more; a negative
  // width becomes 0.
  b.params_a = {scale, refraction,
                std::max(cell_length_px(p.iceCrackWidth, p.iceCrackWidthUnit, m), 0.0f),
                clamp01(p.iceCrackDensity)};
  b.params_b = {clamp01(p.iceBranching), clamp01(p.iceFrost), clamp01(p.iceAbsorption),
                clamp01(p.iceCaustics)};
  b.params_c = {clamp01(p.iceDispersion) * refraction * 0.85f,
                runtime::finite_deg_to_rad(p.iceLightAngle), clamp01(p.iceSpecular),
                clamp01(p.iceAmbient)};
  b.params_d = bytes(p.iceTint);
  b.params_e = {runtime::seed_bits(p.seed), clamp01(p.iceRelief),
                material_relief_scale(p.iceScaleUnit, scale, width, height, 0.065f, 0.7f, 2.5f),
                0.0f};
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_plastic_wrap(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const PlasticWrapParameters& p) {
  const auto block = plastic_wrap_resident_params(p, width, height);
  return run_surface("Plastic Wrap", block, plastic_wrap_is_identity(block), pixels);
}

std::expected<std::vector<uint8_t>, std::string> run_cracked_ice(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const CrackedIceParameters& p) {
  const auto block = cracked_ice_resident_params(p, width, height);
  return run_surface("Cracked Ice", block, cracked_ice_is_identity(payload_of(block)), pixels);
}

namespace {
// The records for a render at `render_scale`: lengths in pixels shrink with a reduced render.
void plastic_wrap_follow_render_scale(PlasticWrapParameters& p, float render_scale) {
  // Percent lengths need no help here, as the block takes them from the reduced frame's shorter
  // side: 4 % is 43.2 px of 1080 and 21.6 px of 540.
  runtime::scale_pixel_length(p.plasticScale, p.plasticScaleUnit, render_scale);
  runtime::scale_pixel_length(p.plasticRefraction, p.plasticRefractionUnit, render_scale);
}
// Each length with a unit text in the record needs its line here; a pixel length left out would
// keep its full size in a reduced render.
void cracked_ice_follow_render_scale(CrackedIceParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.iceScale, p.iceScaleUnit, render_scale);
  runtime::scale_pixel_length(p.iceRefraction, p.iceRefractionUnit, render_scale);
  runtime::scale_pixel_length(p.iceCrackWidth, p.iceCrackWidthUnit, render_scale);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_plastic_wrap_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_plastic_wrap_parameters, call.parameters,
                                       ParameterError::plastic_wrap);
  if (!record) return std::unexpected(std::move(record.error()));
  plastic_wrap_follow_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_plastic_wrap(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

std::expected<CpuArmResult, std::string> run_cracked_ice_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_cracked_ice_parameters, call.parameters,
                                       ParameterError::cracked_ice);
  if (!record) return std::unexpected(std::move(record.error()));
  cracked_ice_follow_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_cracked_ice(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

ResidentResult run_plastic_wrap_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_plastic_wrap_parameters, call.parameters,
                                       ParameterError::plastic_wrap);
  if (!record) return std::unexpected(std::move(record.error()));
  plastic_wrap_follow_render_scale(*record, call.request.render_scale);
  // The builder gets its width and height as arguments and borrows the local record by reference,
  // so it is only valid during this call.
  return run_block_program_resident(
      call, "material_surfaces",
      [&](uint32_t w, uint32_t h) { return plastic_wrap_resident_params(*record, w, h); },
      plastic_wrap_is_identity);
}

ResidentResult run_cracked_ice_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_cracked_ice_parameters, call.parameters,
                                       ParameterError::cracked_ice);
  if (!record) return std::unexpected(std::move(record.error()));
  cracked_ice_follow_render_scale(*record, call.request.render_scale);
  return run_block_program_resident(
      call, "material_surfaces",
      [&](uint32_t w, uint32_t h) { return cracked_ice_resident_params(*record, w, h); },
      [](const runtime::PerPixelParams& b) { return cracked_ice_is_identity(payload_of(b)); });
}

}  // namespace quorvane::effects
