/*
 * Turns the JSON parameters of a glass kind into one material block and runs the GPU material pass
 * with it. The resolver fills general defaults, lets one function per kind overwrite them, applies
 * the shared overrides and derives the tap count last. Two entry points use that block: one
 * uploads pixels and a height field and downloads the result, the other works on buffers already
 * on the GPU and can derive the height from the frame's luminance. Both return the input image as
 * it is when the strength is practically zero or the refractive index is practically 1.
 */
#include "effects/glass/glass_material.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/glass/glass_material_keys.h"
#include "effects/runtime/units.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/field_composite/field_composite_pass.h"
#include "gpu/layer/pass_support.h"
#include "gpu/mask/mask_pipeline_pass.h"
#include "gpu/plan/execution_plan.h"

namespace quorvane::effects {

namespace {

constexpr float kRadians = 0.017453292f;

// The key as a finite 32-bit float, when `parameters` is an object holding a number there.
std::optional<float> number_at(const json::Value& parameters, std::string_view key) {
  if (!parameters.is_object()) return std::nullopt;
  const auto it = parameters.find(key);
  if (it == parameters.end() || !it->is_number()) return std::nullopt;
  const float v = static_cast<float>(it->get<double>());
  // Tested after narrowing, so a double that turns infinite as a float also counts as absent.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

float number_or(const json::Value& parameters, std::string_view key, float fallback) {
  return number_at(parameters, key).value_or(fallback);
}

// Percent unless the unit key holds a string other than "%" and "percent".
bool percent_unit(const json::Value& parameters, std::string_view unit_key) {
  if (!parameters.is_object()) return true;
  const auto it = parameters.find(unit_key);
  if (it == parameters.end() || !it->is_string()) return true;
  const auto& s = it->get_ref<const std::string&>();
  return s == "%" || s == "percent";
}

// Bundles the parameters with the two scales that lengths need. It refers to the JSON without
// owning it, so it must not outlive the parameters.
struct Reader {
  const json::Value& parameters;
  float min_side;
  float pixel_factor;  // what a length in pixels is multiplied by at the render scale

  float get(std::string_view key, float fallback) const {
    return number_or(parameters, key, fallback);
  }
  // The length under `key` (default in its own unit) resolved by `unit_key`.
  float px(std::string_view key, std::string_view unit_key, float fallback) const {
    // A percent length follows the frame's own size and skips the pixel factor: 10 percent of a
    // 1080 pixel side is 108, while 10 pixels at a factor of 0.5 become 5.
    const float v = get(key, fallback);
    return percent_unit(parameters, unit_key) ? v * min_side / 100.0f : v * pixel_factor;
  }
  // Reference scale of the relief: min side / 1080 for a percent pattern, else 1.
  float reference_scale(std::string_view unit_key) const {
    // A 540 pixel side gives 0.5, so a percent pattern that shrinks with the frame has its relief
    // reduced in step.
    return percent_unit(parameters, unit_key) ? min_side / 1080.0f : 1.0f;
  }
};

// std::fmod keeps the sign of its first argument, so negative results are moved up by one period:
// -0.25 with period 1 becomes 0.75, and 370 with period 360 becomes 10.
float wrap_unit(float v, float period) {
  float w = std::fmod(v, period);
  if (w < 0.0f) w += period;
  return w;
}

void light_from(gpu::HeightMaterialParams& m, float degrees) {
  m.light_x = std::cos(degrees * kRadians);
  m.light_y = std::sin(degrees * kRadians);
}

// The limit widens with scales above 1 but does not shrink below: s = 2 allows ±16, s = 0.5 still
// allows ±8. A value of 0.62 with gain 4 at scale 1 gives 2.48.
float relief_strength(float v, float gain, float s) {
  const float bound = 8.0f * std::max(s, 1.0f);
  return std::clamp(v * gain * s, -bound, bound);
}

// ceil(n / 2^level) on the integers.
uint32_t shifted_up(uint32_t n, uint32_t level) {
  // Shifting back shows whether bits were lost: 1081 at level 1 gives 540, which returns 1080, so
  // the result is 541. A non-zero size therefore never reaches zero. The level must stay below 32
  // for the shift to be defined.
  const uint32_t q = n >> level;
  return (q << level) == n ? q : q + 1;
}

void frosted(gpu::HeightMaterialParams& m, const Reader& r, uint32_t width, uint32_t height) {
  // Built only to supply the fallbacks; the JSON is never loaded into it.
  const FrostedGlassKeys d;
  const float s = r.reference_scale("frostedGrainScaleUnit");
  m.kind = 5;
  m.ior = 1.42f;
  m.fresnel = 0.8f;
  m.normal_strength = relief_strength(r.get("frostedRoughness", d.frostedRoughness), 4.0f, s);
  m.thickness_px =
      std::max(r.px("frostedRefraction", "frostedRefractionUnit", d.frostedRefraction), 0.0f) * 6;
  const float blur = std::max(r.px("frostedBlur", "frostedBlurUnit", d.frostedBlur), 0.0f);
  // Replaces the general radius, which is 0.45 of the shorter side, with the blur length.
  m.radius_px = blur;
  // The default 2.2 percent on a 1080 pixel side is a blur of 23.76 and a roughness of 0.99. The
  // resolver later turns roughness into taps, here 12 if the budget allows, so blur also affects
  // the sampling cost.
  m.roughness = std::clamp(blur / 24.0f, 0.0f, 1.0f);
  m.perturbation = std::clamp(r.get("frostedGrainStrength", d.frostedGrainStrength), 0.0f, 2.0f);
  m.feature_scale_px =
      std::max(r.px("frostedGrainScale", "frostedGrainScaleUnit", d.frostedGrainScale), 1.5f);
  m.anisotropy = r.get("frostedAnisotropy", d.frostedAnisotropy);
  m.specular = std::clamp(r.get("frostedSpecular", d.frostedSpecular), 0.0f, 2.0f);
  light_from(m, r.get("frostedLightAngle", d.frostedLightAngle));
  m.ambient = r.get("frostedAmbient", d.frostedAmbient);
  // Replaces the general absorption, so zero haze absorbs nothing. The unequal weights take most
  // from red and least from blue.
  const float haze = std::clamp(r.get("frostedHaze", d.frostedHaze), 0.0f, 1.0f);
  m.absorption_r = 0.34f * haze;
  m.absorption_g = 0.28f * haze;
  m.absorption_b = 0.2f * haze;
  m.center_x = static_cast<float>(width) * r.get("centerX", d.centerX);
  m.center_y = static_cast<float>(height) * r.get("centerY", d.centerY);
  // Picks a reduced size for wide blurs. A blur of 23.76 gives log2(11.88), about 3.57: level 3,
  // scale 8 and a remainder of 0.57, so a 1920 x 1080 frame uses 240 x 135. Blurs up to 4 leave
  // these fields at the block's own defaults.
  if (blur > 4.0f) {
    const float x = std::max(std::log2(blur * 0.5f), 1.0f);
    // The cap keeps the level a valid shift count for the 32-bit sizes below.
    const uint32_t level = static_cast<uint32_t>(std::min(std::floor(x), 30.0f));
    m.blur_scale = std::ldexp(1.0f, static_cast<int>(level));
    m.blur_lod = x - std::trunc(x);
    m.blur_width = shifted_up(width, level);
    m.blur_height = shifted_up(height, level);
  }
}

void caustic(gpu::HeightMaterialParams& m, const Reader& r, uint32_t height) {
  const CausticGlassKeys d;
  const float s = r.reference_scale("causticScaleUnit");
  m.kind = 6;
  m.ior = 1.42f;
  m.fresnel = 0.8f;
  m.normal_strength = relief_strength(r.get("causticRelief", d.causticRelief), 7.0f, s);
  // The focus reads differences between neighbouring pixels: on the reference scale too, or a
  // smaller frame (a reduced preview among them) would wash the image out in bright ripples.
  m.derivative_scale = s;
  m.thickness_px =
      std::max(r.px("causticRefraction", "causticRefractionUnit", d.causticRefraction), 0.0f) * 9;
  m.feature_scale_px = std::max(r.px("causticScale", "causticScaleUnit", d.causticScale), 2.0f);
  // Flow is periodic, so 1.25 and 0.25 give the same pattern.
  m.flow = wrap_unit(r.get("causticFlow", d.causticFlow), 1.0f);
  // For this kind center_x holds an angle in radians, not a position: -90 degrees wraps to 270 and
  // is stored as about 4.71.
  m.center_x = wrap_unit(r.get("causticAngle", d.causticAngle), 360.0f) * kRadians;
  m.caustic = r.get("causticStrength", d.causticStrength) * 1.8f;
  m.caustic_sharpness = r.get("causticSharpness", d.causticSharpness);
  light_from(m, r.get("causticLightAngle", d.causticLightAngle));
  m.perturbation = std::clamp(r.get("causticFlowDepth", d.causticFlowDepth), 0.0f, 2.0f);
  m.specular = std::clamp(r.get("causticSpecular", d.causticSpecular) * 1.6f, 0.0f, 2.0f);
  m.dispersion_px = r.get("causticDispersion", d.causticDispersion) * 5.0f;
  const float ambient = r.get("causticAmbient", d.causticAmbient);
  m.ambient = ambient;
  // Darker ambient light deepens the shadow: 0.48 gives 0.338, and an ambient of 1 or more gives
  // none. This replaces the general 0.08.
  m.shadow = 0.65f * std::clamp(1.0f - ambient, 0.0f, 1.0f);
  m.center_y = static_cast<float>(height) * r.get("centerY", d.centerY);
}

// This kind reuses both centre slots: center_x carries the bevel width in pixels and center_y the
// jitter. A reader of the block must check the kind before treating them as a position.
void facets(gpu::HeightMaterialParams& m, const Reader& r) {
  const CrystalFacetsKeys d;
  m.kind = 8;
  m.ior = 1.56f;
  m.fresnel = 0.8f;
  m.perturbation = 1.0f;
  m.normal_strength = std::clamp(r.get("facetRelief", d.facetRelief) * 4.5f, -8.0f, 8.0f);
  const float refraction =
      std::max(r.px("facetRefraction", "facetRefractionUnit", d.facetRefraction), 0.0f);
  m.thickness_px = refraction * 6.0f;
  // Colour separation scales with refraction, so zero refraction removes it too. With the defaults
  // on a 1080 pixel side, refraction is 9.72 pixels and dispersion about 1.98.
  m.dispersion_px = r.get("dispersion", d.dispersion) * refraction * 0.85f;
  m.feature_scale_px = std::max(r.px("facetSize", "facetSizeUnit", d.facetSize), 2.0f);
  m.center_x = std::max(r.px("facetBevel", "facetBevelUnit", d.facetBevel), 0.0f);
  m.center_y = std::clamp(r.get("facetJitter", d.facetJitter), 0.0f, 1.0f);
  m.ambient = r.get("facetAmbient", d.facetAmbient);
  m.rim = r.get("edgeIntensity", d.edgeIntensity);
  m.specular = std::clamp(r.get("facetSpecular", d.facetSpecular), 0.0f, 2.0f);
  light_from(m, r.get("facetLightAngle", d.facetLightAngle));
}

// Has no key record, so its fallbacks are the literals here, and the light direction and ambient
// level are fixed. The feature size is read as pixels with no unit key, unlike the pattern sizes
// of the other kinds.
void drops(gpu::HeightMaterialParams& m, const Reader& r, uint32_t width, uint32_t height) {
  m.kind = 9;
  m.ior = 1.33f;
  m.ambient = 0.72f;
  m.light_x = -0.707f;
  m.light_y = -0.707f;
  // The same key is used twice: as a plain number for the relief and as a length for the
  // thickness. The default 5 gives a relief of 2.1 and, as a percentage of a 1080 pixel side, a
  // thickness of 54.
  const float strength = r.get("strength", 5.0f);
  m.thickness_px = std::max(r.px("strength", "strengthUnit", 5.0f), 0.5f);
  m.normal_strength = std::min(1.6f + 0.1f * std::max(strength, 0.0f), 8.0f);
  // On a frame shorter than 4 pixels the upper bound wins.
  m.feature_scale_px =
      std::min(std::max(r.get("procScale", 120.0f) * r.pixel_factor, 4.0f), r.min_side);
  m.perturbation = std::clamp(r.get("dropDensity", 0.55f), 0.0f, 2.0f);
  // The floor applies to the parameter, so a glassSpecular of 0 still gives 0.35; only the
  // materialSpecular override, applied later, can go lower.
  m.specular = std::clamp(std::max(r.get("glassSpecular", 0.55f), 0.35f), 0.0f, 2.0f);
  m.fresnel = std::max(r.get("glassFresnel", 0.75f), 0.35f);
  m.roughness = std::clamp(r.get("glassRoughness", 0.08f), 0.0f, 1.0f);
  m.dispersion_px = r.get("glassDispersion", 0.16f) * 3.0f;
  m.center_x = static_cast<float>(width) * r.get("centerX", 0.5f);
  m.center_y = static_cast<float>(height) * r.get("centerY", 0.5f);
}

}  // namespace

// The order of steps matters: general defaults come first, the kind's own values replace some of
// them, the shared overrides win over both, and the tap count reads the final roughness. An
// unknown kind is the only error; the parameters themselves cannot cause one.
std::expected<gpu::HeightMaterialParams, std::string> resolve_glass_material_params(
    std::string_view kind, const json::Value& parameters, uint32_t width, uint32_t height,
    uint32_t sample_budget, float render_scale) {
  const float min_side = static_cast<float>(std::min(width, height));
  const Reader r{parameters, min_side,
                 quorvane::effects::runtime::pixel_length_factor(render_scale)};
  gpu::HeightMaterialParams m;
  m.width = width;
  m.height = height;
  m.mix_amount = 1.0f;
  m.feather = 0.12f;
  m.strength = 1.0f;
  // Rounded to a whole number and limited to the unsigned 32-bit range, so -5 becomes 0 and 2.6
  // becomes 3.
  const double seed = std::round(static_cast<double>(r.get("seed", 0.0f)));
  m.seed = static_cast<float>(std::clamp(seed, 0.0, 4294967295.0));
  // From here down to the absorption values are starting points for kinds that do not set their
  // own; a new kind inherits them unless it overwrites them.
  m.radius_px = 0.45f * min_side;
  m.caustic_sharpness = 0.6f;
  m.rim = 0.18f;
  m.shadow = 0.08f;
  m.absorption_r = 0.015f;
  m.absorption_g = 0.008f;
  m.absorption_b = 0.003f;
  if (kind == "frosted_glass") {
    frosted(m, r, width, height);
  } else if (kind == "caustic_glass") {
    caustic(m, r, height);
  } else if (kind == "crystal_facets") {
    facets(m, r);
  } else if (kind == "drops") {
    drops(m, r, width, height);
  } else {
    return std::unexpected("Unsupported height material `" + std::string(kind) + "`");
  }
  // An absent or non-finite override leaves the kind's value alone, which is why these use
  // number_at and not a fallback.
  if (auto v = number_at(parameters, "materialIor")) m.ior = std::clamp(*v, 1.0f, 3.0f);
  if (auto v = number_at(parameters, "materialStrength")) m.strength = std::clamp(*v, 0.0f, 1.0f);
  if (auto v = number_at(parameters, "materialRoughness")) {
    m.roughness = std::clamp(*v, 0.0f, 1.0f);
  }
  if (auto v = number_at(parameters, "materialSpecular")) m.specular = std::clamp(*v, 0.0f, 2.0f);
  if (auto v = number_at(parameters, "materialPerturbation")) {
    m.perturbation = std::clamp(*v, 0.0f, 2.0f);
  }
  // Roughness 0 asks for 4 taps and roughness 1 for 12. The budget can lower that, but at least
  // one tap remains even with a budget of 0.
  const float taps = std::round(8.0f * m.roughness + 4.0f);
  m.sample_taps = std::max<uint32_t>(std::min(static_cast<uint32_t>(taps), sample_budget), 1);
  return m;
}

// Runs the material from CPU pixels and a resolved height field, and returns a CPU frame. Failures
// from the resolver, the GPU context, the plan, the encoding or the download are passed on as
// error text.
std::expected<CpuFrame, std::string> run_glass_material_pass(const HeightFieldCall& call) {
  const DispatchRequest& r = call.request;
  const EffectExecutionPlan& plan = call.plan;
  auto params = resolve_glass_material_params(plan.kind, call.parameters, r.width, r.height,
                                              plan.sample_count, r.render_scale);
  if (!params) return std::unexpected(std::move(params.error()));
  // Returns a copy of the input before any GPU work, and also before the height field is checked,
  // so a field of the wrong size is not reported in this case.
  if (params->strength <= 1.1920929e-7f || params->ior <= 1.0001f) {
    return CpuFrame{{r.pixels.begin(), r.pixels.end()}, r.width, r.height};
  }
  const ResolvedEffectField& field = call.height_field;
  // The field is not resampled here, so it must match the frame exactly.
  if (field.width != params->width || field.height != params->height) {
    return std::unexpected(plan.kind + " height field dimensions " + std::to_string(field.width) +
                           "x" + std::to_string(field.height) + " do not match " +
                           std::to_string(params->width) + "x" + std::to_string(params->height));
  }
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto graph = gpu::build_effect_execution_plan(r.effect_type, call.parameters, plan.quality_tier);
  if (!graph) return std::unexpected(std::move(graph.error()));
  if (!*graph) return std::unexpected(plan.kind + " plan has no normal-field scratch output");
  const gpu::GpuContext& ctx = **context;
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(ctx, r.pixels);
  std::vector<float> values(field.bytes.size());
  // Maps bytes to the range 0 to 1, so 255 becomes 1 and 128 about 0.502.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(field.bytes[i]) / 255.0f;
  const bool empty = values.empty();
  // An empty field gets a single zero so that a buffer of zero bytes is never requested.
  if (empty) values.push_back(0.0f);
  const gpu::LayerBuffer height(
      gpu::make_storage_with<float>(ctx, values,
                                    empty ? "quorvane.gpu.scalar_blur.field.empty"
                                          : "quorvane.gpu.scalar_blur.field"),
      values.size() * sizeof(float));
  auto out = gpu::encode_enhanced_height_material(ctx, *params, **graph, height, input);
  if (!out) return std::unexpected(std::move(out.error()));
  auto bytes = gpu::download_layer_buffer(ctx, *out, out->size(), r.width, r.height);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return CpuFrame{std::move(*bytes), r.width, r.height};
}

// Does the same work on GPU buffers without a download. The height comes from the call's
// heightField if there is one, otherwise from the frame itself, and a regionField adds a final
// composite.
ResidentResult run_glass_material_resident_pass(const ResidentArmCall& call) {
  const EffectExecutionPlan& plan = *call.plan;
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  auto params = resolve_glass_material_params(plan.kind, call.parameters, w, h, plan.sample_count,
                                              call.request.render_scale);
  if (!params) return std::unexpected(std::move(params.error()));
  if (params->strength <= 1.1920929e-7f || params->ior <= 1.0001f) {
    return ResidentOutcome::unchanged(call.request.input);
  }
  // Wraps the call's own input buffer in a frame so that layer_buffer_of can look it up.
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* frame = layer_buffer_of(input);
  // No buffer or no context is not an error: the caller is told that this pass could not run on
  // resident data.
  if (frame == nullptr || !call.gpu.context) return ResidentOutcome::not_resident();
  const gpu::GpuContext& ctx = *call.gpu.context;
  auto graph =
      gpu::build_effect_execution_plan(call.request.effect_type, call.parameters, plan.quality_tier);
  if (!graph) return std::unexpected(std::move(graph.error()));
  if (!*graph) return std::unexpected(plan.kind + " plan has no normal-field scratch output");
  // The shared pipelines are fetched before the batch is submitted, so a failure here returns with
  // the batch untouched.
  auto masks = gpu::shared_mask_pipelines();
  if (!masks) return std::unexpected(masks.error());
  auto core = gpu::shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  // Passes the walk recorded into its open batch (this frame among them) run first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(ctx, *call.request.batch);
  const gpu::LayerBuffer* given = resident_field_buffer(call, "heightField");
  // Declared outside the branch because `height` refers to its content until the material is
  // encoded.
  std::optional<gpu::LayerBuffer> derived;
  if (given == nullptr) {
    gpu::MaskPipelineParams block;
    block.width = w;
    block.height = h;
    block.mode = 1;  // luminance
    derived = gpu::encode_mask_pipeline_derive(**masks, ctx, block, *frame);
  }
  const gpu::LayerBuffer& height = given != nullptr ? *given : *derived;
  auto out = gpu::encode_enhanced_height_material(ctx, *params, **graph, height, *frame);
  if (!out) return std::unexpected(std::move(out.error()));
  gpu::LayerBuffer result = std::move(*out);
  // Combines the untouched input with the finished material under the region field. Without that
  // field the material result is used for the whole frame.
  if (const gpu::LayerBuffer* region = resident_field_buffer(call, "regionField")) {
    result = gpu::encode_field_composite_pass((*core)->field_composite, ctx, w, h, *frame, result,
                                              *region);
  }
  // The result moves into shared ownership, so the returned frame keeps its buffer alive after
  // this function ends.
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(result)), w, h));
}

}  // namespace quorvane::effects
