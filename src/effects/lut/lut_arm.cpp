// The "lut" arms of `dispatch_effect` and of `execute_effect_resident`.
#include <algorithm>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/lut/lut_effect.h"
#include "gpu/context/gpu_context.h"
#include "gpu/lut/lut_pass.h"

namespace quorvane::effects {

// A parameter error is wrapped with the effect's kind, while a message from `apply_lut` goes out
// as it stands. The size checks, the pass-through test and the clamping of strength all happen
// inside `apply_lut`.
std::expected<CpuArmResult, std::string> run_lut_arm(const CpuArmCall& call) {
  auto params = parse_lut_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::lut, std::move(params.error())));
  const DispatchRequest& r = call.request;
  auto out = apply_lut(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The same pass-through tests as on the CPU-visible path; a table that does not resolve
// leaves the effect to that path (not resident), whose error the render then reports.
ResidentResult run_lut_resident_arm(const ResidentArmCall& call) {
  auto params = parse_lut_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::lut, std::move(params.error())));
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  // Tested before the buffer and the table are looked at, so an unchanged frame needs neither, and
  // a custom preset without a path does not go on to load an empty path.
  if (lut_passes_through(*params)) return ResidentOutcome::unchanged(input);
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  if (buffer == nullptr || w == 0 || h == 0) return ResidentOutcome::not_resident();
  auto lut = film_emulation_lut(*params);
  if (!lut) return ResidentOutcome::not_resident();
  auto context = gpu::shared_gpu_context();
  auto pipeline = gpu::shared_lut_pipeline();
  if (!context || !pipeline) return ResidentOutcome::not_resident();
  // The enum's number is what the pass receives: 0 for a 3-D table, 1 for a 1-D one. Strength is
  // clamped here because this path bypasses `apply_lut`; 1.5 goes in as 1.
  const gpu::LutPassParams block{w, h, lut->size, static_cast<uint32_t>(lut->kind),
                                 std::clamp(params->strength, 0.0f, 1.0f), {}};
  gpu::LayerBuffer out =
      gpu::encode_lut_pass(**pipeline, **context, block, *buffer, lut_pass_entries(*lut));
  // The outcome holds the new buffer through shared ownership, so it outlives this call.
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(out)), w, h));
}

}  // namespace quorvane::effects
