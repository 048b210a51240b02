/*
 * Turns an effect descriptor into a plan: the type and parameters are reduced to a canonical kind,
 * the kind picks a quality profile, and constant tables supply its fields and pass graph. A kind
 * without a profile yields an empty optional, which is not an error. The finished plan is
 * validated before it is handed out, and the validator can also be called on its own. The kind
 * lists in the profile, field and graph lookups are separate, so a new kind has to be entered in
 * each one that concerns it.
 */
#include "gpu/plan/execution_plan.h"

#include <algorithm>
#include <array>
#include <set>

namespace quorvane::gpu {

namespace {

// Types that only group effects; canonical_effect_kind looks for the concrete kind in the
// parameters when it meets one of these.
constexpr std::string_view kUmbrellas[] = {"matte",      "filter",      "texture",
                                           "surface",    "distortion",  "layer_style",
                                           "data_corruption"};

// The quality values of one profile by tier 0..4.
struct Profile {
  std::array<uint32_t, 5> sample_count;
  std::array<uint32_t, 5> iteration_cap;
  std::array<float, 5> quality_scale;
  std::array<uint32_t, 5> aa_samples;
  std::array<uint32_t, 5> quality_level;
};
// Indexed by profile_of(kind) - 1. The first two rows differ only in sample_count from tier 2
// upward (12, 20, 32 against 10, 16, 24); the third keeps iteration_cap and quality_level at 1 for
// every tier.
constexpr Profile kProfiles[3] = {
    {{4, 6, 12, 20, 32}, {1, 2, 3, 4, 5}, {0.25f, 0.35f, 0.5f, 0.75f, 1.0f}, {1, 1, 2, 2, 4},
     {2, 3, 4, 5, 6}},
    {{4, 6, 10, 16, 24}, {1, 2, 3, 4, 5}, {0.25f, 0.35f, 0.5f, 0.75f, 1.0f}, {1, 1, 2, 2, 4},
     {2, 3, 4, 5, 6}},
    {{4, 6, 12, 20, 32}, {1, 1, 1, 1, 1}, {0.5f, 0.5f, 0.75f, 1.0f, 1.0f}, {1, 1, 2, 2, 4},
     {1, 1, 1, 1, 1}},
};

// One pass of a graph row: name, format, divisor, inputs.
struct PassRow {
  std::string_view name;
  PassFormat format;
  uint32_t divisor;
  // Unused places stay empty views, which passes_of skips.
  std::array<std::string_view, 2> inputs;
};
using F = PassFormat;

// Kinds listed together share the same graph.
struct GraphRow {
  std::vector<std::string_view> kinds;
  std::vector<PassRow> passes;
};

// Built once, on the first call, and kept for the life of the process. Passes stand in execution
// order, and an input must name a pass above it in the same row, or validation rejects the plan
// for every kind of that row.
const std::vector<GraphRow>& graph_table() {
  static const std::vector<GraphRow> rows = {
      {{"wax"},
       {{"luminance-matte", F::scalar_f32, 1, {}},
        {"softened-glaze", F::vec4_f32, 1, {"luminance-matte"}},
        {"edge-specular", F::vec4_f32, 1, {"luminance-matte"}},
        {"composite", F::rgba8, 1, {"softened-glaze", "edge-specular"}}}},
      {{"bloom", "glow", "diffusion_glow", "motion_trails"},
       {{"highlight-excess", F::vec4_f32, 1, {}},
        {"core", F::vec4_f32, 1, {"highlight-excess"}},
        {"tail", F::vec4_f32, 1, {"highlight-excess"}},
        {"composite", F::rgba8, 1, {"core", "tail"}}}},
      {{"toon", "halftone", "risograph", "watercolor"},
       {{"source-field", F::scalar_f32, 1, {}},
        {"media", F::vec4_f32, 1, {"source-field"}},
        {"composite", F::rgba8, 1, {"media"}}}},
      {{"wave", "bulge", "swirl", "pinch", "twirl", "ripple", "fisheye", "heat_mirage",
        "pixel_stretch"},
       {{"transform", F::rgba8, 1, {}}, {"region-composite", F::rgba8, 1, {"transform"}}}},
      {{"liquid_glass", "dimension_lens"},
       {{"bounded-lens", F::scalar_f32, 1, {}},
        {"lens-refraction", F::vec4_f32, 1, {"bounded-lens"}},
        {"composite", F::rgba8, 1, {"lens-refraction"}}}},
      {{"prismatic_refraction"},
       {{"facet-geometry", F::scalar_f32, 1, {}},
        {"spectral-refraction", F::vec4_f32, 1, {"facet-geometry"}},
        {"composite", F::rgba8, 1, {"spectral-refraction"}}}},
      {{"long_shadow", "drop_shadow"},
       {{"caster-field", F::scalar_f32, 1, {}},
        {"shadow", F::vec4_f32, 1, {"caster-field"}},
        {"composite", F::rgba8, 1, {"shadow"}}}},
      {{"bokeh"},
       {{"depth-field", F::scalar_f32, 2, {}},
        {"aperture-gather", F::vec4_f32, 1, {"depth-field"}},
        {"composite", F::rgba8, 1, {"aperture-gather"}}}},
      {{"chromatic_aberration"},
       {{"linearize", F::vec4_f32, 1, {}},
        {"spectral-gather", F::vec4_f32, 1, {"linearize"}},
        {"pack", F::rgba8, 1, {"spectral-gather"}}}},
      {{"frosted_glass"},
       {{"height-field", F::scalar_f32, 2, {}},
        {"transmission-prefilter", F::none, 1, {}},
        {"normal-field", F::vec4_f32, 1, {"height-field"}},
        {"material", F::vec4_f32, 1, {"normal-field", "transmission-prefilter"}},
        {"composite", F::rgba8, 1, {"material"}}}},
      {{"drops", "caustic_glass", "crystal_facets"},
       {{"height-field", F::scalar_f32, 2, {}},
        {"normal-field", F::vec4_f32, 1, {"height-field"}},
        {"material", F::vec4_f32, 1, {"normal-field"}},
        {"composite", F::rgba8, 1, {"material"}}}},
  };
  return rows;
}

bool in(std::string_view kind, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), kind) != set.end();
}

// 1, 2 or 3, or 0 when the kind has no plan.
int profile_of(std::string_view kind) {
  if (in(kind, {"glow", "wave", "toon", "bloom", "bokeh", "bulge", "swirl", "pinch", "twirl",
                "ripple", "fisheye", "halftone", "risograph", "watercolor", "long_shadow",
                "drop_shadow", "heat_mirage", "motion_trails", "pixel_stretch",
                "diffusion_glow"})) {
    return 1;
  }
  if (in(kind, {"wax", "drops", "liquid_glass", "frosted_glass", "caustic_glass",
                "dimension_lens", "crystal_facets", "prismatic_refraction"})) {
    return 2;
  }
  if (kind == "chromatic_aberration") return 3;
  // Zero makes build_effect_execution_plan stop before it reads any table, so a kind with a graph
  // row but no profile never gets a plan.
  return 0;
}

// The numbers after each name are field_kind and from_parameter. The order of tests matters only
// for the last return, which serves every kind not named above it, such as wax, wave and toon:
// they get a regionField bound only when the parameters carry that key.
std::vector<FieldRequirement> fields_of(std::string_view kind) {
  if (kind == "bokeh") return {{"depthField", 2, 0}};
  if (in(kind, {"long_shadow", "drop_shadow"})) return {{"casterField", 0, 0}};
  if (in(kind, {"drops", "frosted_glass", "caustic_glass", "crystal_facets"})) {
    return {{"heightField", 1, 0}, {"regionField", 0, 1}};
  }
  if (in(kind, {"glow", "bloom", "diffusion_glow", "motion_trails", "chromatic_aberration"})) {
    return {};
  }
  return {{"regionField", 0, 1}};
}

// Copies the first row that lists the kind into owning strings. A kind found in no row gives an
// empty list, which validation accepts.
std::vector<ExecutionPass> passes_of(std::string_view kind) {
  for (const GraphRow& row : graph_table()) {
    if (std::find(row.kinds.begin(), row.kinds.end(), kind) == row.kinds.end()) continue;
    std::vector<ExecutionPass> out;
    for (size_t i = 0; i < row.passes.size(); ++i) {
      const PassRow& r = row.passes[i];
      ExecutionPass p;
      p.name = r.name;
      p.format = r.format;
      p.resolution_divisor = r.divisor;
      for (std::string_view input : r.inputs) {
        if (!input.empty()) p.inputs.emplace_back(input);
      }
      // Decided by position, not by looking for readers: every pass but the last counts, provided
      // it has a format. So frosted_glass's transmission-prefilter is not intermediate, although
      // material names it as an input.
      p.intermediate = i + 1 < row.passes.size() && r.format != F::none;
      out.push_back(std::move(p));
    }
    return out;
  }
  return {};
}

std::string graves(std::string_view name) {
  return "`" + std::string(name) + "`";
}

bool blank(std::string_view s) {
  // An empty string is blank too, since all_of holds on an empty range.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                         c == '\f' || c == '\v'; });
}

}  // namespace

uint8_t quality_tier_of(float q) {
  // The bounds are inclusive and tested in rising order: 0.25 gives tier 1 and 0.3 gives tier 2.
  // NaN fails every comparison and falls through to 4.
  if (q <= 0.1f) return 0;
  if (q <= 0.25f) return 1;
  if (q <= 0.5f) return 2;
  if (q <= 0.75f) return 3;
  return 4;
}

std::string_view canonical_effect_kind(std::string_view type, const json::Value& parameters) {
  std::string_view sub;
  bool has_sub = false;
  if (parameters.is_object()) {
    auto it = parameters.find("effectType");
    if (it != parameters.end() && it->is_string()) {
      // A reference into the parameters, not a copy, so the returned view is valid only as long as
      // they are.
      sub = it->get_ref<const std::string&>();
      has_sub = true;
    }
  }
  // Tested before the umbrella rule, which would otherwise answer "texture_displacement" for this
  // case. has_sub also implies that the parameters are an object, so the second lookup needs no
  // check of its own.
  if ((type == "texture" || type == "distortion") && has_sub && sub == "texture_displacement") {
    auto map = parameters.find("mapSource");
    if (map != parameters.end() && map->is_string() &&
        map->get_ref<const std::string&>() == "drops") {
      return "drops";
    }
  }
  if (std::find(std::begin(kUmbrellas), std::end(kUmbrellas), type) != std::end(kUmbrellas)) {
    // An umbrella type without a string effectType stands for itself; no umbrella name has a
    // profile, so it ends up without a plan.
    return has_sub ? sub : type;
  }
  return type;
}

std::expected<std::optional<EffectExecutionPlan>, std::string> build_effect_execution_plan(
    std::string_view effect_type, const json::Value& parameters, uint8_t quality_tier) {
  const std::string_view kind = canonical_effect_kind(effect_type, parameters);
  const int profile = profile_of(kind);
  if (profile == 0) return std::optional<EffectExecutionPlan>();
  const Profile& values = kProfiles[profile - 1];
  // Tiers above 4 are treated as 4, which keeps the index inside the five-entry arrays. For wax
  // (profile 2) at tier 2 the values are 10 samples, cap 3, scale 0.5, 2 aa samples and level 4.
  const size_t t = std::min<size_t>(quality_tier, 4);
  EffectExecutionPlan plan;
  plan.kind = std::string(kind);
  plan.fields = fields_of(kind);
  plan.passes = passes_of(kind);
  plan.sample_count = values.sample_count[t];
  plan.iteration_cap = values.iteration_cap[t];
  plan.quality_scale = values.quality_scale[t];
  plan.aa_samples = values.aa_samples[t];
  plan.quality_level = values.quality_level[t];
  plan.quality_tier = static_cast<uint8_t>(t);
  if (auto ok = validate_execution_plan(plan); !ok) return std::unexpected(std::move(ok.error()));
  return std::optional<EffectExecutionPlan>(std::move(plan));
}

std::expected<void, std::string> validate_execution_plan(const EffectExecutionPlan& plan) {
  // Holds the names met so far, so one walk in order finds both duplicates and inputs that name a
  // later pass.
  std::set<std::string, std::less<>> seen;
  for (const ExecutionPass& pass : plan.passes) {
    if (blank(pass.name)) return std::unexpected(plan.kind + " contains an unnamed pass");
    // Names must be unique because inputs refer to passes by name and the scratch allocator keys
    // lifetimes and slots by it.
    if (!seen.insert(pass.name).second) {
      return std::unexpected(plan.kind + " contains duplicate pass " + graves(pass.name));
    }
    // A pass without a format gets no scratch slot, so its divisor is not checked.
    if (pass.format != PassFormat::none && pass.resolution_divisor == 0) {
      return std::unexpected(plan.kind + " pass " + graves(pass.name) +
                             " has a zero resolution divisor");
    }
    for (const std::string& input : pass.inputs) {
      if (!seen.contains(input)) {
        return std::unexpected(plan.kind + " pass " + graves(pass.name) +
                               " depends on missing or later pass " + graves(input));
      }
    }
  }
  return {};
}

}  // namespace quorvane::gpu
