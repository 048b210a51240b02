// The "generative" arms of both dispatchers: `mode` "procedural" runs the procedural
// texture; any other mode (missing or not a string counts as "generative") runs the pattern
// generator, whose texture record is read from a copy of the parameters with `effectType`
// set to `patternType`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/procedural_texture/procedural_texture.h"
#include "effects/texture/texture_effect.h"

namespace quorvane::effects {

namespace {

bool procedural_mode(const json::Value& params) {
  const auto mode = params.is_object() ? params.find("mode") : params.end();
  return params.is_object() && mode != params.end() && mode->is_string() && *mode == "procedural";
}

std::expected<ProceduralTextureParameters, std::string> procedural_record(const json::Value& params) {
  auto record = parse_procedural_texture_parameters(params);
  if (!record) {
    return std::unexpected(parameter_error(ParameterError::procedural_texture, std::move(record.error())));
  }
  return record;
}

// The generator's record for a render at `render_scale`: sizes given in pixels shrink with
// the render, so a reduced preview shows the pattern at the scale of the full render.
std::expected<TextureParameters, std::string> pattern_record(const json::Value& params,
                                                             float render_scale) {
  json::Value copy = params;
  if (copy.is_object()) {
    const auto pattern = copy.find("patternType");
    if (pattern != copy.end() && pattern->is_string()) copy["effectType"] = *pattern;
  }
  auto record = parse_texture_parameters(std::move(copy));
  if (!record) return std::unexpected(parameter_error(ParameterError::texture, std::move(record.error())));
  return clone_texture_parameters(*record, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_generative_arm(const CpuArmCall& call) {
  const json::Value& params = call.parameters;
  const DispatchRequest& r = call.request;
  std::expected<std::vector<uint8_t>, std::string> out;
  if (procedural_mode(params)) {
    auto record = procedural_record(params);
    if (!record) return std::unexpected(std::move(record.error()));
    out = run_procedural(r.pixels, r.width, r.height, *record);
  } else {
    auto record = pattern_record(params, r.render_scale);
    if (!record) return std::unexpected(std::move(record.error()));
    out = run_texture(r.width, r.height, *record);
  }
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the procedural pass on the resident input, or the generator pass at the
// frame size; each on an encoder of its own.
ResidentResult run_generative_resident_arm(const ResidentArmCall& call) {
  const json::Value& params = call.parameters;
  std::expected<gpu::LayerBuffer, std::string> out;
  if (procedural_mode(params)) {
    auto record = procedural_record(params);
    if (!record) return std::unexpected(std::move(record.error()));
    const auto in = one_pass_input(call);
    if (!in) return ResidentOutcome::not_resident();
    out = procedural_texture_resident(*record, in->width, in->height, *in->buffer);
    if (!out) return std::unexpected(std::move(out.error()));
    return one_pass_frame(std::move(*out), *in);
  }
  auto record = pattern_record(params, call.request.render_scale);
  if (!record) return std::unexpected(std::move(record.error()));
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  out = run_texture_resident(in->width, in->height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
