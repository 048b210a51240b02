// The sparkle arms of `dispatch_effect` (a sub-kind of "surface") and of
// `execute_effect_resident`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_support.h"
#include "effects/sparkle/sparkle.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_sparkle_arm(const CpuArmCall& call) {
  auto params = parse_sparkle_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::sparkle, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  scale_sparkle_pixel_lengths(*params, request.render_scale);
  auto out = apply_sparkle(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

// Placement (highlights read the resident input back), then the pass on the resident input.
// No sparkles hand the input back; a GPU that cannot run the pass declines, and the
// CPU-visible path passes the frame through as it does without a GPU.
ResidentResult run_sparkle_resident_arm(const ResidentArmCall& call) {
  auto params = parse_sparkle_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::sparkle, std::move(params.error())));
  }
  scale_sparkle_pixel_lengths(*params, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const ResidentFrame input{in->width, in->height, nullptr, call.input_buffer};
  const gpu::GpuContext& ctx = *in->context;
  const gpu::LayerBuffer& buffer = *in->buffer;
  auto bytes = sparkle_highlight_bytes(
      *params, in->width, in->height, input,
      [&](const ResidentFrame& f) -> std::expected<FrameBytes, std::string> {
        auto back = gpu::read_back_layer_buffer(ctx, buffer, gpu::frame_buffer_size(f.width, f.height),
                                                f.width, f.height);
        if (!back) return std::unexpected(std::move(back.error()));
        return std::make_shared<const std::vector<uint8_t>>(std::move(*back));
      });
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::span<const uint8_t> pixels;
  if (*bytes) pixels = ***bytes;
  const std::vector<Sparkle> list = place_sparkles(pixels, in->width, in->height, *params);
  if (list.empty()) return ResidentOutcome::unchanged(input);
  auto out = sparkle_encode(ctx, buffer, in->width, in->height, *params, list);
  if (!out) return ResidentOutcome::not_resident();
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
