// The "sonification" arms of the two dispatch frames.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/sonification/sonification.h"
#include "effects/sonification/sonification_gpu.h"
#include "effects/runtime/units.h"
#include "video/sidecar.h"

namespace quorvane::effects {

namespace {
// The settings given in "px" at the render scale: the effect turns such a distance into a time
// or a frequency of the signal, so a reduced render reads the distance it has in the full one.
// Percent settings and those in the audio effect's own unit keep their value; the depth of
// "tremolo" is no distance, whatever its unit.
void scale_sonification_pixel_lengths(SonificationParameters& p, float render_scale) {
  const float factor = runtime::pixel_length_factor(render_scale);
  const auto scale = [factor](std::optional<float>& value, const std::string& unit) {
    if (value && unit == "px") *value *= factor;
  };
  scale(p.delay, p.delayUnit);
  if (p.effectType != "tremolo") scale(p.depth, p.depthUnit);
  scale(p.freq, p.freqUnit);
  scale(p.frequency, p.frequencyUnit);
  scale(p.speed, p.speedUnit);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_sonification_arm(const CpuArmCall& call) {
  auto params = read_effect_parameters(
      [](const json::Value& v) { return parse_sonification_parameters(v); }, call.parameters,
      ParameterError::sonification);
  if (!params) return std::unexpected(std::move(params.error()));
  const DispatchRequest& r = call.request;
  scale_sonification_pixel_lengths(*params, r.render_scale);
  auto ffmpeg =
      video::resolve_sidecar_path(video::default_sidecar_locations(), video::kFfmpegFileName);
  auto out = sonification::apply_sonification_effect(
      r.pixels, runtime::saturate_i32(static_cast<float>(r.width)),
      runtime::saturate_i32(static_cast<float>(r.height)), *params, std::move(ffmpeg),
      &sonification::shared_ffmpeg_pool());
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The scan and filter rack on the resident input, on an encoder of their own.
ResidentResult run_sonification_resident_arm(const ResidentArmCall& call) {
  auto params = read_effect_parameters(
      [](const json::Value& v) { return parse_sonification_parameters(v); }, call.parameters,
      ParameterError::sonification);
  if (!params) return std::unexpected(std::move(params.error()));
  if (!sonification::is_ffmpeg_audio_effect(params->effectType)) {
    return ResidentOutcome::not_resident();
  }
  scale_sonification_pixel_lengths(*params, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  auto block = sonification::prepare_sonification_gpu_params(*params, in->width, in->height);
  if (!block) return std::unexpected(std::move(block.error()));
  std::string error;
  const auto* pipelines = sonification::sonification_pipelines(*in->context, &error);
  if (pipelines == nullptr) return std::unexpected(std::move(error));
  return one_pass_frame(
      gpu::encode_sonification(*pipelines, *in->context, *block, in->width, in->height,
                               *in->buffer),
      *in);
}

}  // namespace quorvane::effects
