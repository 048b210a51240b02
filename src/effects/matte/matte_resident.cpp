// The resident arms of the keyers and of colour replace. The walk starts every effect step
// with no recorded work outstanding, so each arm records into an encoder of its own and
// submits it: the queue runs it after everything before the step.
#include <cstring>

#include "effects/color_replace/color_replace.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/matte/matte.h"
#include "effects/runtime/units.h"
#include "effects/select/select.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/mask/matte_feather.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::effects {

namespace {

// Casting a parser to this type selects the form that takes the value by const reference, so the
// call's parameters are not consumed.
template <class Record>
using Reader = std::expected<Record, std::string> (*)(const qj::Value&);

// Moves the finished buffer into shared, read-only ownership and gives it the input's width and
// height, as these effects do not resize.
ResidentOutcome new_frame(gpu::LayerBuffer out, const ResidentArmCall& call) {
  return ResidentOutcome::new_frame(resident_frame_of(
      std::make_shared<const gpu::LayerBuffer>(std::move(out)), call.request.input.width,
      call.request.input.height));
}

// Kernel block on the per-pixel program below a feather of 0.5 px, else the matte feather.
ResidentResult keyer(const ResidentArmCall& call, const runtime::PerPixelParams& block,
                     float feather) {
  // The layer arrives as an untyped pointer, so the cast relies on the caller having stored a
  // gpu::LayerBuffer there. A missing layer, context or pipeline is answered with not_resident,
  // not with an error.
  const auto* input = static_cast<const gpu::LayerBuffer*>(call.input_buffer.get());
  if (input == nullptr || !call.gpu.context || !call.gpu.pipelines) {
    return ResidentOutcome::not_resident();
  }
  const gpu::GpuContext& context = *call.gpu.context;
  const gpu::GpuPipelineRegistry& registry = *call.gpu.pipelines;
  // The feathered route takes scalar_blur from core, and the test comes before the split, so
  // neither route runs without it.
  if (!registry.core) return ResidentOutcome::not_resident();
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  // The same limit as in run_keyer, so a layer switches to the blurred program at the same feather
  // in both arms.
  if (feather < 0.5f) {
    if (!registry.per_pixel) return ResidentOutcome::not_resident();
    gpu::PerPixelParams p;
    // The runtime and gpu block types are separate but must share one byte layout, and the runtime
    // one may not be smaller than sizeof(p). A field added to one has to be added to the other at
    // the same offset.
    std::memcpy(static_cast<void*>(&p), &block, sizeof(p));
    return new_frame(gpu::encode_per_pixel_standalone(*registry.per_pixel, context, p, *input),
                     call);
  }
  if (!registry.matte_feather) return ResidentOutcome::not_resident();
  auto out = gpu::encode_matte_feather(
      *registry.matte_feather, context, registry.core->scalar_blur,
      std::span<const uint8_t, 160>(reinterpret_cast<const uint8_t*>(&block), 160), *input, w, h,
      feather);
  // A failed encode is a real error and is passed on, unlike the missing pipelines above.
  if (!out) return std::unexpected(std::move(out.error()));
  return new_frame(std::move(*out), call);
}

// The keyer's record, its feather in pixels drawn at the render scale.
std::expected<MatteParameters, std::string> matte_record(const ResidentArmCall& call) {
  auto p = read_effect_parameters(static_cast<Reader<MatteParameters>>(parse_matte_parameters),
                                  call.parameters, ParameterError::matte);
  // Scaled only when reading succeeded; otherwise the error travels on in p untouched.
  if (p) runtime::scale_pixel_length(p->feather, p->featherUnit, call.request.render_scale);
  return p;
}

}  // namespace

// Goes from record to resolved key to block, then lets keyer choose the program. The record's
// effectType is not consulted, since calling this arm already settles the method.
ResidentResult run_color_key_resident_arm(const ResidentArmCall& call) {
  auto p = matte_record(call);
  if (!p) return std::unexpected(std::move(p.error()));
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResolvedColorKey k = resolve_color_key_params(*p, w, h);
  return keyer(call, color_key_block(k, w, h), k.feather_px);
}

// The luma counterpart, using the same resolver and block builder as the CPU arm so that both key
// alike.
ResidentResult run_luma_key_resident_arm(const ResidentArmCall& call) {
  auto p = matte_record(call);
  if (!p) return std::unexpected(std::move(p.error()));
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResolvedMatte m = resolve_matte_params(*p, w, h);
  return keyer(call, luma_key_block(m, w, h), m.feather_px);
}

ResidentResult run_color_replace_resident_arm(const ResidentArmCall& call) {
  auto p = read_effect_parameters(
      static_cast<Reader<ColorReplaceParameters>>(parse_color_replace_parameters),
      call.parameters, ParameterError::color_replace);
  if (!p) return std::unexpected(std::move(p.error()));
  // Must come before the parameters are resolved, because the decision below is made from the
  // scaled feather.
  p->feather = select_feather_at_scale(p->feather, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const auto decision = color_replace_resident_params(*p, w, h);
  // Answered before the GPU checks, so a replacement that changes nothing returns the input even
  // when no pipeline is available.
  if (std::holds_alternative<ColorReplacePassThrough>(decision)) {
    return ResidentOutcome::unchanged(call.request.input);
  }
  // get_if gives null when the decision holds another alternative, and the combined test below
  // turns that into not_resident.
  const auto* block = std::get_if<gpu::ColorReplaceParams>(&decision);
  const auto* input = static_cast<const gpu::LayerBuffer*>(call.input_buffer.get());
  if (block == nullptr || input == nullptr || !call.gpu.context || !call.gpu.pipelines ||
      !call.gpu.pipelines->color_replace) {
    return ResidentOutcome::not_resident();
  }
  return new_frame(
      gpu::encode_color_replace(*call.gpu.pipelines->color_replace, *call.gpu.context, *block,
                                *input),
      call);
}

}  // namespace quorvane::effects
