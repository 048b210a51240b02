/*
 * Renders the wax glaze either from CPU-visible pixels or on a resident GPU buffer. Each arm reads
 * the record first, and resolve_wax_params then turns it into the block that encode_wax_chain
 * takes, so the two routes share their ranges and pixel lengths. Blur and aberration are fractions
 * of the frame's shorter side, which is why neither arm applies the render scale to them.
 */
#include "effects/wax/wax.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/press/press_program.h"

namespace quorvane::effects {

namespace rt = runtime;

gpu::WaxParams resolve_wax_params(const WaxParameters& p, uint32_t width, uint32_t height) {
  const float m = static_cast<float>(std::min(width, height));
  gpu::WaxParams b;
  b.width = width;
  b.height = height;
  const float blur = rt::clamp01(p.waxBlur);
  // An amount of about zero turns the blur off; a larger one gets at least one pixel, so a weak
  // blur on a small frame does not round away. On a 1920 x 1080 frame, 0.5 gives 0.5 * 1080 * 0.06
  // = 32.4, so radius 32, while 1.0 gives 64.8, which rounds to 65 and is limited to 64.
  b.blur_radius = blur <= rt::kFloatEpsilon
                      ? 0
                      : static_cast<uint32_t>(std::clamp(std::round(blur * m * 0.06f), 1.0f, 64.0f));
  b.brightness = rt::clamp_range(p.waxBrightness, 0.0f, 5.0f);
  const float aberration = rt::clamp01(p.waxAberration);
  // Stays fractional, unlike the blur radius: 0.5 with a shorter side of 1080 gives 18.9 pixels.
  b.aberration_px = aberration <= rt::kFloatEpsilon ? 0.0f : std::min(aberration * m * 0.035f, 48.0f);
  b.glow = rt::clamp_range(p.waxGlow, 0.0f, 2.0f);
  b.mix_amount = 1.0f;
  return b;
}

std::expected<std::vector<uint8_t>, std::string> apply_wax(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const WaxParameters& p) {
  // Multiplied in 128 bits to avoid wrapping; the limit keeps four bytes per pixel within a 64-bit
  // count.
  if (static_cast<unsigned __int128>(width) * height >= (static_cast<unsigned __int128>(1) << 62)) {
    return std::unexpected(std::string("Wax: image dimensions overflow"));
  }
  if (auto ok = rt::check_frame_size("Wax", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const gpu::WaxParams block = resolve_wax_params(p, width, height);
  auto out = gpu::run_press_pass("Wax", pixels, width, height, rt::current_render_is_export(),
                                 [&](const gpu::GpuContext& ctx, const gpu::LayerBuffer& in) {
                                   return gpu::encode_wax_chain(ctx, in, block);
                                 });
  // The prefix is put on whatever run_press_pass reports, while the size errors above leave
  // without it.
  if (!out) return std::unexpected(rt::requires_gpu_message("Wax", out.error()));
  return out;
}

std::expected<CpuArmResult, std::string> run_wax_arm(const CpuArmCall& call) {
  using Reader = std::expected<WaxParameters, std::string> (*)(const json::Value&);
  auto record = read_effect_parameters(static_cast<Reader>(parse_wax_parameters), call.parameters,
                                       ParameterError::wax);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  auto out = apply_wax(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  // The frame keeps the request's size, as the chain is run at that width and height.
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the chain on the resident input (declines with a region field, so that
// the CPU-visible path composites through it).
ResidentResult run_wax_resident_arm(const ResidentArmCall& call) {
  using Reader = std::expected<WaxParameters, std::string> (*)(const json::Value&);
  auto record = read_effect_parameters(static_cast<Reader>(parse_wax_parameters), call.parameters,
                                       ParameterError::wax);
  // A record that cannot be read is an error here, not a reason to decline, so the caller gets the
  // same parameter error on both routes.
  if (!record) return std::unexpected(std::move(record.error()));
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const uint32_t w = in->width, h = in->height;
  const gpu::LayerBuffer* buffer = in->buffer;
  auto out = gpu::encode_wax_chain(*in->context, *buffer, resolve_wax_params(*record, w, h));
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
