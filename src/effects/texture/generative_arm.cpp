// The "generative" arm of `dispatch_effect`: `mode` "procedural" runs the procedural
// texture; any other mode (missing or not a string counts as "generative") runs the pattern
// generator, whose texture record is read from a copy of the parameters with `effectType`
// set to `patternType`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/procedural_texture/procedural_texture.h"
#include "effects/texture/texture_effect.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_generative_arm(const CpuArmCall& call) {
  const json::Value& params = call.parameters;
  const DispatchRequest& r = call.request;
  const auto mode = params.is_object() ? params.find("mode") : params.end();
  const bool procedural =
      params.is_object() && mode != params.end() && mode->is_string() && *mode == "procedural";
  if (procedural) {
    auto record = parse_procedural_texture_parameters(params);
    if (!record) {
      return std::unexpected(parameter_error(ParameterError::procedural_texture, std::move(record.error())));
    }
    auto out = run_procedural(r.pixels, r.width, r.height, *record);
    if (!out) return std::unexpected(std::move(out.error()));
    return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
  }
  json::Value copy = params;
  if (copy.is_object()) {
    const auto pattern = copy.find("patternType");
    if (pattern != copy.end() && pattern->is_string()) copy["effectType"] = *pattern;
  }
  auto record = parse_texture_parameters(std::move(copy));
  if (!record) return std::unexpected(parameter_error(ParameterError::texture, std::move(record.error())));
  auto out = run_texture(r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
