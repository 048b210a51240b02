/*
 * Turns a layer description and its build context into one frame's scene plan, replacing bad
 * values and recording diagnostics instead of failing. Enabled nodes are sorted once, and the
 * builder walks that list kind by kind: cameras first, then materials and fields, then the objects
 * and operators that refer to them. The tier is settled before anything else, because the field
 * resolution and the caps on octaves, iterations, instances and particles follow from it.
 * Diagnostics gather in the shared scene as the steps run, so step order is part of the result.
 * Hash keys are computed last, from the resolved values and the same sorted nodes.
 */
#include "effects/scene3d/scene3d_scene.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/sip_hasher.h"
#include "base/sip_hasher.h"

namespace quorvane::effects {

namespace {

using base::SipHasher;
using Code = Scene3DDiagnosticCode;

// Presets that resolve_environment accepts unchanged. "custom" is absent on purpose: a custom
// environment whose asset cannot be found fails this lookup and ends as "product_softbox".
constexpr std::array<std::string_view, 11> kPresets = {
    "neon_city",     "dark_studio",   "warm_sunset",    "sunrise_rim",
    "cool_gallery",  "moonlit_blue",  "soft_daylight",  "overcast_loft",
    "dramatic_split", "high_key_white", "product_softbox"};

// The of_kind lambda returns an empty list for a kind not named here, so a new kind needs an entry
// as well as a loop of its own.
constexpr std::array<std::string_view, 7> kSceneKinds = {"camera", "material", "field", "object",
                                                         "light",  "operator", "volume"};

// Goes into the message for cellSurface nodes only. Messages are not hashed, so editing this text
// leaves diagnosticsKey alone.
constexpr std::string_view kObjectsSupported =
    "imagePlane, primitiveMesh, textMesh, importedMesh, svgMesh";

// A non-finite value (only a record built in memory can hold one) takes the default.
float limit(float v, float lo, float hi, float fallback) {
  // NaN has to be caught first, because its comparisons are false and std::clamp would hand it
  // back. An infinity goes on to the clamp and lands on a bound: +inf with limits -5 and 5 gives
  // 5.
  if (std::isnan(v)) return fallback;
  return std::clamp(v, lo, hi);
}

// Maps an angle into 0 up to but not including 360: 725 gives 5, and -90 gives fmod -90, then 270.
// NaN and infinities give 0.
float wrap_degrees(float v) {
  if (!std::isfinite(v)) return 0.0f;
  float r = std::fmod(v, 360.0f);
  if (r < 0.0f) r += 360.0f;
  // A tiny negative remainder such as -1e-9 rounds to exactly 360 when 360 is added, so the upper
  // end is folded back to 0 here.
  return r >= 360.0f ? 0.0f : r;
}

// Parameter reading: a parameter counts only with the JSON type its kind asks for.
class Params {
public:
  // Keeps a pointer, not a copy, so the node must outlive the reader. Parameters that are not a
  // JSON object leave the pointer null, and each read then behaves as if its key were absent.
  explicit Params(const qj::Value& v) : v_(v.is_object() ? &v : nullptr) {}

  // Null means only that the key is absent. A value of the wrong type is still returned, and the
  // typed readers below reject it.
  const qj::Value* get(std::string_view key) const {
    if (!v_) return nullptr;
    auto it = v_->find(key);
    return it == v_->end() ? nullptr : &*it;
  }
  std::optional<float> number(std::string_view key) const {
    const qj::Value* p = get(key);
    if (!p || !p->is_number()) return std::nullopt;
    const float f = static_cast<float>(p->get<double>());
    // Checked after narrowing, so a double too large for a float, such as 1e300, counts as absent
    // and takes the caller's default. Callers can therefore use plain std::clamp without meeting a
    // NaN.
    if (!std::isfinite(f)) return std::nullopt;
    return f;
  }
  float number(std::string_view key, float fallback) const {
    return number(key).value_or(fallback);
  }
  // Reads a non-negative whole number from whichever JSON number type is stored. Values are pulled
  // to the nearest uint32_t instead of being refused: -5 gives 0, 2.5 rounds to 3, and 5000000000
  // gives 4294967295. Only an absent, non-numeric or non-finite value yields nothing.
  std::optional<uint32_t> count(std::string_view key) const {
    const qj::Value* p = get(key);
    if (!p) return std::nullopt;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    // Unsigned values are read as uint64_t before the signed branch is tried, so a very large one
    // is capped and cannot turn negative on its way through int64_t.
    if (p->is_number_unsigned()) {
      return static_cast<uint32_t>(std::min<uint64_t>(p->get<uint64_t>(), kMax));
    }
    if (p->is_number_integer()) {
      const int64_t i = p->get<int64_t>();
      return i < 0 ? 0u : static_cast<uint32_t>(std::min<uint64_t>(uint64_t(i), kMax));
    }
    if (p->is_number_float()) {
      const double d = p->get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      const double r = std::round(d);
      if (r <= 0.0) return 0u;
      // The range is compared while still in double, because converting an out-of-range double to
      // uint32_t is undefined behaviour.
      if (r >= double(kMax)) return static_cast<uint32_t>(kMax);
      return static_cast<uint32_t>(r);
    }
    return std::nullopt;
  }
  uint32_t count(std::string_view key, uint32_t fallback) const {
    return count(key).value_or(fallback);
  }
  // Texts such as colours, modes and presets: taken even when empty.
  std::optional<std::string> text(std::string_view key) const {
    const qj::Value* p = get(key);
    if (!p || !p->is_string()) return std::nullopt;
    return p->get<std::string>();
  }
  std::string text(std::string_view key, std::string_view fallback) const {
    auto t = text(key);
    return t ? std::move(*t) : std::string(fallback);
  }
  // References to nodes, assets, materials and fields: only non-empty texts.
  std::optional<std::string> ref(std::string_view key) const {
    auto t = text(key);
    // An empty reference counts as absent. A materialId of "" therefore selects the default
    // material without a missingMaterial diagnostic.
    if (t && t->empty()) return std::nullopt;
    return t;
  }
  // Only a JSON boolean counts; a number 0 or a text "false" leaves the fallback in place.
  bool flag(std::string_view key, bool fallback) const {
    const qj::Value* p = get(key);
    return p && p->is_boolean() ? p->get<bool>() : fallback;
  }

private:
  const qj::Value* v_;
};

// The leading 0 or 1 keeps neighbouring optionals apart. Without it, a node with materialId "a"
// and no target would feed the same bytes as one with target "a" and no materialId.
void write_opt(SipHasher& h, const std::optional<std::string>& t) {
  h.write_u64(t ? 1 : 0);
  if (t) h.write_text(*t);
}

// Hashes the whole serialised text, so a change to a parameter that the build never reads still
// changes the key.
void write_params(SipHasher& h, const qj::Value& params) {
  h.write_text(params.dump());
}

// Appends in the order of the calls. scene3d_diagnostics_key hashes the list in that order, so
// moving a push from one build step to another can change diagnosticsKey.
void push(std::vector<Scene3DDiagnostic>& out, Code code, std::string message,
          std::optional<std::string> node_id) {
  out.push_back(Scene3DDiagnostic{std::move(message), std::move(node_id), code});
}

// Shares its code with push_unsupported, so only the message tells the two apart. It does not
// decide whether the node is kept: non-orbit cameras and point lights are left out by their
// callers, while cellSurface objects and cloudScatter volumes stay in the scene.
void push_planning_diagnostic(std::vector<Scene3DDiagnostic>& out, const Scene3DNode& node,
                              std::string_view supported) {
  push(out, Code::unsupportedNode,
       fmt::format("{} node `{}` is stored for Scene3D planning, but the current renderer "
                   "supports {}",
                   node.kind, node.nodeType, supported),
       node.id);
}

void push_unsupported(std::vector<Scene3DDiagnostic>& out, std::string_view what,
                      const Scene3DNode& node) {
  push(out, Code::unsupportedNode, fmt::format("unsupported {} node `{}`", what, node.nodeType),
       node.id);
}

bool contains(const std::unordered_set<std::string>& set, const std::optional<std::string>& id) {
  return id && set.contains(*id);
}

// Derives the field size from the shorter canvas side. A 1920x1080 canvas gives 540 for strict60,
// 1080 for balanced and 2160 for quality. A zero-sized canvas still gives 64 in each tier.
uint32_t field_resolution(Scene3DPerformanceTier tier, uint32_t width, uint32_t height) {
  // Held in 64 bits so that the doubling in the quality tier cannot wrap before it is clamped.
  const uint64_t m = std::min(width, height);
  switch (tier) {
    case Scene3DPerformanceTier::balanced: return uint32_t(std::clamp<uint64_t>(m, 64, 2048));
    case Scene3DPerformanceTier::quality:
      return uint32_t(std::clamp<uint64_t>(2 * std::max<uint64_t>(m, 1), 64, 4096));
    default: return uint32_t(std::clamp<uint64_t>(m / 2, 64, 1024));
  }
}

// The braces fill Scene3DTierCaps by position: octaves, iterations, object instances, volume
// particles. Reordering the struct's fields would silently swap the caps.
Scene3DTierCaps tier_caps(Scene3DPerformanceTier tier) {
  switch (tier) {
    case Scene3DPerformanceTier::balanced: return {7, 8, 50000, 12000};
    case Scene3DPerformanceTier::quality: return {10, 16, 150000, 40000};
    default: return {5, 4, 20000, 4096};
  }
}

// Fills scene.environment and reports only problems with a custom asset. An unknown preset,
// background or ground height mode is replaced without a diagnostic, and colour texts are copied
// unchecked.
void resolve_environment(const Scene3DEnvironment& e, const Scene3DBuildContext& context,
                         Scene3DScene& scene) {
  Scene3DResolvedEnvironment& r = scene.environment;
  // Custom environment asset.
  bool custom = false;
  // The asset reference is set only when the id is in the context's asset set, so a set
  // environmentAssetRef goes together with the preset "custom".
  if (e.environmentPreset == "custom") {
    if (e.environmentAssetId && !e.environmentAssetId->empty()) {
      if (context.assetIds.contains(*e.environmentAssetId)) {
        r.environmentAssetRef = *e.environmentAssetId;
        custom = true;
      } else {
        push(scene.diagnostics, Code::environmentFallback,
             fmt::format("environment asset `{}` is missing; using product softbox",
                         *e.environmentAssetId),
             std::nullopt);
      }
    } else {
      push(scene.diagnostics, Code::environmentFallback,
           "custom environment has no asset; using product softbox", std::nullopt);
    }
  }
  const bool known_background = e.background == "input" || e.background == "solid" ||
                                e.background == "gradient" || e.background == "environment";
  r.background = known_background ? e.background : "transparent";
  r.backgroundColor = e.backgroundColor;
  r.gradientColorA = e.gradientColorA;
  r.gradientColorB = e.gradientColorB;
  r.ambientColor = e.ambientColor;
  r.gradientAngle = wrap_degrees(e.gradientAngle);
  r.gradientOffset = limit(e.gradientOffset, -1.0f, 1.0f, 0.0f);
  r.ambientIntensity = limit(e.ambientIntensity, 0.0f, 10.0f, 0.0f);
  r.lightingSource = "environment";
  // The asset's outcome decides here, not the requested name: "custom" without a usable asset
  // falls through to "product_softbox".
  if (custom) {
    r.environmentPreset = "custom";
  } else if (std::find(kPresets.begin(), kPresets.end(), e.environmentPreset) != kPresets.end()) {
    r.environmentPreset = e.environmentPreset;
  } else {
    r.environmentPreset = "product_softbox";
  }
  r.groundHeightMode = e.groundHeightMode == "manual" ? "manual" : "auto";
  r.groundShadowColor = e.groundShadowColor;
  r.environmentIntensity = limit(e.environmentIntensity, 0.0f, 8.0f, 0.0f);
  r.environmentRotation = wrap_degrees(e.environmentRotation);
  r.groundHeight = limit(e.groundHeight, -10.0f, 10.0f, 0.0f);
  r.groundShadowOpacity = limit(e.groundShadowOpacity, 0.0f, 1.0f, 0.0f);
  r.groundShadowEnabled = e.groundShadowEnabled;
}

// Angles and targets are taken as given; unlike the environment's angles they are not wrapped. The
// other values are bounded silently, so a fov of 200 becomes 160 with no diagnostic.
Scene3DOrbitCamera read_camera(const Scene3DNode& node) {
  const Params p(node.parameters);
  Scene3DOrbitCamera c;
  c.id = node.id;
  c.yaw = p.number("yaw", 0.0f);
  c.pitch = p.number("pitch", 0.0f);
  c.roll = p.number("roll", 0.0f);
  // The fallback is the struct's own initial distance. The floor of 0.01 keeps the distance
  // positive when the parameter is zero or negative.
  c.distance = std::max(p.number("distance", c.distance), 0.01f);
  c.fov = std::clamp(p.number("fov", 45.0f), 1.0f, 160.0f);
  c.targetX = p.number("targetX", 0.0f);
  c.targetY = p.number("targetY", 0.0f);
  c.targetZ = p.number("targetZ", 0.0f);
  c.near = std::max(p.number("near", 0.01f), 0.0001f);
  c.far = std::max(p.number("far", 100.0f), 0.001f);
  return c;
}

// Out-of-range numbers are clamped without a diagnostic, and mistyped ones take the default:
// opacity 1.7 becomes 1, and the text "0.5" also gives 1 because it is not a number.
Scene3DPbrMaterial read_material(const Scene3DNode& node) {
  const Params p(node.parameters);
  Scene3DPbrMaterial m;
  m.id = node.id;
  m.baseColor = p.text("baseColor", m.baseColor);
  m.attenuationColor = p.text("attenuationColor", m.attenuationColor);
  auto unit = [&](std::string_view key, float fallback) {
    return std::clamp(p.number(key, fallback), 0.0f, 1.0f);
  };
  m.roughness = unit("roughness", 0.8f);
  m.metallic = unit("metallic", 0.0f);
  m.specular = unit("specular", 0.5f);
  m.opacity = unit("opacity", 1.0f);
  m.transmission = unit("transmission", 0.0f);
  m.ior = std::clamp(p.number("ior", 1.5f), 1.0f, 2.5f);
  m.thickness = std::clamp(p.number("thickness", 0.0f), 0.0f, 10.0f);
  m.attenuationDistance = std::clamp(p.number("attenuationDistance", 20.0f), 0.001f, 1000.0f);
  m.dispersion = unit("dispersion", 0.0f);
  m.environmentStrength = std::clamp(p.number("environmentStrength", 1.0f), 0.0f, 3.0f);
  return m;
}

Scene3DDirectionalLight read_light(const Scene3DNode& node) {
  const Params p(node.parameters);
  Scene3DDirectionalLight l;
  l.id = node.id;
  l.color = p.text("color", l.color);
  l.intensity = std::max(p.number("intensity", 1.0f), 0.0f);
  l.yaw = p.number("yaw", -35.0f);
  l.pitch = p.number("pitch", 35.0f);
  l.castShadows = p.flag("castShadows", true);
  l.shadowSoftness = std::clamp(p.number("shadowSoftness", 0.55f), 0.0f, 1.0f);
  // The default is also the lower bound, so a smaller request such as 0.001 is raised to 0.0025.
  l.shadowBias = std::clamp(p.number("shadowBias", 0.0025f), 0.0025f, 0.02f);
  l.shadowNormalBias = std::clamp(p.number("shadowNormalBias", 0.0025f), 0.0f, 0.05f);
  return l;
}

// Builds one object from a node whose type the caller has already accepted. A missing material or
// an excess instance count is reported, but an object is returned either way.
Scene3DObject build_scene3d_object(const Scene3DNode& node,
                                   const std::unordered_set<std::string>& material_ids,
                                   uint32_t max_instances,
                                   std::vector<Scene3DDiagnostic>& diagnostics) {
  const Params p(node.parameters);
  Scene3DObject o;
  o.id = node.id;
  o.nodeType = node.nodeType;
  o.materialId = p.ref("materialId");
  if (o.materialId) {
    // The unresolved id stays in materialId and enters objectKey. Consumers have to look at
    // usesDefaultMaterial to learn that it names no material of this scene.
    o.usesDefaultMaterial = !material_ids.contains(*o.materialId);
    if (o.usesDefaultMaterial) {
      push(diagnostics, Code::missingMaterial,
           fmt::format("materialId `{}` is missing; using default material", *o.materialId),
           node.id);
    }
  }
  // Other node types keep the initial count of 1. With the strict60 cap of 20000, a request for
  // 25000 becomes 20000 with a diagnostic, while no request at all also gives 20000 but reports
  // nothing.
  if (node.nodeType == "cellSurface") {
    const auto requested = p.count("instanceCount");
    o.instanceCount = requested.value_or(max_instances);
    if (requested && *requested > max_instances) {
      o.instanceCount = max_instances;
      push(diagnostics, Code::clamped,
           fmt::format("object `{}` instance count was clamped by tier caps", node.id), node.id);
    }
  }
  // The count is hashed after the cap, so requests for 25000 and 30000 under strict60 produce the
  // same key. The writes carry no names, so their order is part of the key.
  SipHasher h;
  h.write_text(node.id);
  h.write_text(node.nodeType);
  write_opt(h, o.materialId);
  h.write_u32(o.instanceCount);
  // Absent, mistyped and empty texts all hash as the empty text here.
  for (std::string_view key : {"cellShape", "primitive", "text", "assetId"}) {
    h.write_text(p.text(key, ""));
  }
  h.write_u32(p.count("subdivisions", 1));
  o.objectKey = h.finish();
  // Read after the key is finished. Toggling a shadow flag leaves objectKey and resourceKey as
  // they are and reaches frameKey through the raw parameters.
  o.castShadow = p.flag("castShadow", true);
  o.receiveShadow = p.flag("receiveShadow", true);
  return o;
}

// The position in the list is cast straight to Scene3DFieldPreset, so the names must stay in the
// enum's order: "checker" gives 3. An unknown name gives 0, which is waves.
uint8_t preset_code(std::string_view t) {
  constexpr std::array<std::string_view, 5> names = {"waves", "cracks", "ridges", "checker",
                                                     "rings"};
  auto it = std::find(names.begin(), names.end(), t);
  return it == names.end() ? 0 : uint8_t(it - names.begin());
}

// Works like preset_code, with positions matching Scene3DFieldChannel: "blue" gives 3, and an
// unknown name falls back to luminance.
uint8_t channel_code(std::string_view t) {
  constexpr std::array<std::string_view, 5> names = {"luminance", "red", "green", "blue",
                                                     "alpha"};
  auto it = std::find(names.begin(), names.end(), t);
  return it == names.end() ? 0 : uint8_t(it - names.begin());
}

// Needs scene.performanceTier, tierCaps and fieldResolution to be set already. Each supported node
// becomes one field, even when its imported map is missing; unsupported types are reported and
// left out.
void build_fields(const std::vector<const Scene3DNode*>& nodes,
                  const Scene3DBuildContext& context, Scene3DScene& scene) {
  for (const Scene3DNode* n : nodes) {
    if (n->kind != "field") continue;
    const std::string& t = n->nodeType;
    const bool sampled = t == "gridField" || t == "imageField" || t == "importedMap";
    if (t != "fbmField" && t != "curlFlowField" && !sampled) {
      push_unsupported(scene.diagnostics, "field", *n);
      continue;
    }
    const Params p(n->parameters);
    Scene3DField f;
    f.id = n->id;
    f.nodeType = t;
    f.octaves = p.count("octaves", 4);
    f.iterations = p.count("iterations", 1);
    f.output = p.text("output", "scalar");
    if (t == "fbmField") f.kind = Scene3DFieldKind::procedural;
    else if (t == "curlFlowField") f.kind = Scene3DFieldKind::curlFlow;
    else f.kind = f.output == "vector2" ? Scene3DFieldKind::sampled2 : Scene3DFieldKind::sampled;
    f.preset = Scene3DFieldPreset(preset_code(p.text("preset", "waves")));
    f.assetId = p.ref("assetId");
    const bool asset_available = contains(context.assetIds, f.assetId);
    if (t == "importedMap") {
      // The source depends on the asset set as well as on the parameters, which is why it is
      // written into fieldKey separately below.
      f.source = asset_available ? Scene3DFieldSource::asset : Scene3DFieldSource::builtInPattern;
    } else if (t == "imageField") {
      const std::string s = p.text("source", "input");
      f.source = s == "input"           ? Scene3DFieldSource::inputImage
                 : s == "embeddedStack" ? Scene3DFieldSource::embeddedStack
                                        : Scene3DFieldSource::otherImage;
    } else if (t == "gridField") {
      f.source = Scene3DFieldSource::builtInPattern;
    } else {
      f.source = Scene3DFieldSource::procedural;
    }
    f.channel = Scene3DFieldChannel(channel_code(p.text("channel", "luminance")));
    const Scene3DTierCaps& caps = scene.tierCaps;
    // One diagnostic covers both limits. Under balanced, 9 octaves and 2 iterations become 7 and
    // 2, since the value within its cap passes through std::min unchanged.
    if (f.octaves > caps.maxFieldOctaves || f.iterations > caps.maxFieldIterations) {
      push(scene.diagnostics, Code::clamped,
           fmt::format("field `{}` was clamped by {} tier caps", n->id,
                       scene3d_tier_name(scene.performanceTier)),
           n->id);
      f.octaves = std::min(f.octaves, caps.maxFieldOctaves);
      f.iterations = std::min(f.iterations, caps.maxFieldIterations);
    }
    if (t == "importedMap" && !asset_available) {
      push(scene.diagnostics, Code::missingImportedMap,
           fmt::format("imported map `{}` is missing; using its built-in field preset", n->id),
           n->id);
    }
    SipHasher h;
    h.write_text(n->id);
    h.write_text(t);
    h.write_u64(uint64_t(scene.performanceTier));
    h.write_u32(scene.fieldResolution);
    h.write_u64(uint64_t(f.kind));
    h.write_u64(uint64_t(f.source));
    h.write_u64(uint64_t(f.preset));
    h.write_u64(uint64_t(f.channel));
    // The raw parameters are hashed, not the clamped values, so 8 and 9 octaves under balanced
    // give different keys although both run at 7. The fields read below need no writes of their
    // own because this text already contains them.
    write_params(h, n->parameters);
    f.fieldKey = h.finish();
    f.invert = p.flag("invert", false);
    // The sign is dropped before clamping: -3 gives 3, and 0 gives 0.001, so the scale is never
    // zero.
    f.scale = std::clamp(std::fabs(p.number("scale", 3.0f)), 0.001f, 512.0f);
    f.rotation = p.number("rotation", 0.0f);
    f.seed = p.count("seed", 1);
    f.shiftX = p.number("shiftX", 0.0f);
    f.shiftY = p.number("shiftY", 0.0f);
    f.phase = p.number("phase", 0.0f);
    f.flow = std::clamp(p.number("flow", 0.0f), -10.0f, 10.0f);
    f.resolution = scene.fieldResolution;
    scene.fields.push_back(std::move(f));
  }
}

// Resolves an operator's target and field and sets enabled only when both checks pass. It can push
// a diagnostic for each, and the caller drops operators that come back disabled.
Scene3DOperator build_scene3d_operator(
    const Scene3DNode& node, const std::unordered_map<std::string_view, const Scene3DNode*>& ids,
    const std::unordered_set<std::string>& field_ids, std::vector<Scene3DDiagnostic>& diagnostics) {
  const Params p(node.parameters);
  Scene3DOperator op;
  op.id = node.id;
  op.nodeType = node.nodeType;
  bool target_ok = false;
  op.target = p.ref("target");
  // targetId is consulted only when target is absent, empty or not a text, so target wins when
  // both are given.
  if (!op.target) op.target = p.ref("targetId");
  if (!op.target) {
    push(diagnostics, Code::missingOperatorTarget, "operator target is missing; disabling hook",
         node.id);
  } else if (*op.target == "scene" || ids.contains(*op.target)) {
    target_ok = true;
  } else {
    push(diagnostics, Code::missingOperatorTarget,
         fmt::format("operator target `{}` is missing; disabling hook", *op.target), node.id);
  }
  bool field_ok = true;
  op.fieldId = p.ref("fieldId");
  if (op.fieldId) {
    // Only fields that were actually built count. A reference to a disabled field, or to one of an
    // unsupported type, disables the operator.
    field_ok = field_ids.contains(*op.fieldId);
    if (!field_ok) {
      push(diagnostics, Code::missingOperatorField,
           fmt::format("fieldId `{}` is missing; disabling hook", *op.fieldId), node.id);
    }
  } else if (node.nodeType == "flowWarp") {
    field_ok = false;
    push(diagnostics, Code::missingOperatorField, "flowWarp fieldId is missing; disabling hook",
         node.id);
  }
  const auto mode = p.text("mode");
  // The target is tested before the mode, so target "scene" with mode "displacement" lands in the
  // scene stage. Any mode other than "displacement" gives the surface stage, though its text is
  // kept in op.mode.
  if (op.target && *op.target == "scene") op.stage = Scene3DOperatorStage::scene;
  else if (mode && *mode == "displacement") op.stage = Scene3DOperatorStage::displacement;
  else op.stage = Scene3DOperatorStage::surface;
  op.mode = mode.value_or("uvWarp");
  op.strength = std::clamp(p.number("strength", 0.0f), 0.0f, 10.0f);
  op.normalStrength = std::clamp(p.number("normalStrength", 1.0f), 0.0f, 10.0f);
  op.enabled = target_ok && field_ok;
  return op;
}

// Feeds what shapes the scene graph: tier, sample count, requested camera, and each enabled node's
// identity, order and references. Other parameters are left out, so changing a material's
// roughness does not alter structureKey.
void feed_structure(SipHasher& h, const Scene3DSource& src, const Scene3DScene& scene,
                    const std::vector<const Scene3DNode*>& nodes) {
  h.write_text(src.id);
  h.write_text(src.cameraId);
  h.write_u64(uint64_t(scene.performanceTier));
  h.write_u32(scene.msaaSamples);
  for (const Scene3DNode* n : nodes) {
    h.write_text(n->id);
    h.write_text(n->kind);
    h.write_text(n->nodeType);
    h.write_bool(n->enabled);
    h.write_i32(n->order);
    const Params p(n->parameters);
    for (std::string_view key : {"materialId", "target", "targetId", "fieldId"}) {
      write_opt(h, p.ref(key));
    }
  }
}

// Computes three keys of different scope. Changing the camera's yaw, for example, affects frameKey
// but neither structureKey nor resourceKey. The lists must be complete before the call, because
// resourceKey is built from the keys of their items.
void compute_scene3d_keys(const Scene3DSource& src, const std::vector<const Scene3DNode*>& nodes,
                          Scene3DScene& scene) {
  SipHasher s;
  feed_structure(s, src, scene, nodes);
  scene.structureKey = s.finish();

  SipHasher r;
  r.write_u64(uint64_t(scene.performanceTier));
  r.write_u32(scene.fieldResolution);
  // The item keys already include their own inputs, so only the 64-bit results are combined, in
  // list order.
  for (const Scene3DField& f : scene.fields) r.write_u64(f.fieldKey);
  for (const Scene3DObject& o : scene.objects) r.write_u64(o.objectKey);
  for (const Scene3DVolume& v : scene.volumes) r.write_u64(v.volumeKey);
  const Scene3DResolvedEnvironment& e = scene.environment;
  r.write_text(e.lightingSource);
  r.write_text(e.environmentPreset);
  write_opt(r, e.environmentAssetRef);
  scene.resourceKey = r.finish();

  // Environment values are hashed after resolving, so gradient angles of 10 and 370 feed the same
  // number. The node parameters further down go in unresolved.
  SipHasher f;
  f.write_u32(scene.pipelineVersion);
  f.write_text(scene.tonemap);
  f.write_f32(scene.exposure);
  f.write_text(e.background);
  f.write_text(e.backgroundColor);
  f.write_text(e.gradientColorA);
  f.write_text(e.gradientColorB);
  f.write_f32(e.gradientAngle);
  f.write_f32(e.gradientOffset);
  f.write_text(e.ambientColor);
  f.write_f32(e.ambientIntensity);
  f.write_f32(e.environmentIntensity);
  f.write_f32(e.environmentRotation);
  f.write_bool(e.groundShadowEnabled);
  f.write_text(e.groundHeightMode);
  f.write_f32(e.groundHeight);
  f.write_f32(e.groundShadowOpacity);
  f.write_text(e.groundShadowColor);
  for (const Scene3DNode* n : nodes) {
    f.write_text(n->id);
    write_params(f, n->parameters);
  }
  scene.frameKey = f.finish();
}

bool node_order_less(const Scene3DNode* a, const Scene3DNode* b) {
  if (a->order != b->order) return a->order < b->order;
  return a->id < b->id;  // byte order; a prefix comes first
}

}  // namespace

// The default branch serves strict60 and any value outside the enum, as it does in
// field_resolution and tier_caps.
std::string_view scene3d_tier_name(Scene3DPerformanceTier tier) {
  switch (tier) {
    case Scene3DPerformanceTier::balanced: return "balanced";
    case Scene3DPerformanceTier::quality: return "quality";
    default: return "strict60";
  }
}

uint64_t scene3d_diagnostics_key(const std::vector<Scene3DDiagnostic>& diagnostics) {
  SipHasher h;
  for (const Scene3DDiagnostic& d : diagnostics) {
    h.write_u64(uint64_t(d.code));
    write_opt(h, d.nodeId);
  }
  return h.finish();
}

// imagePlane and cellSurface objects do not count, and an empty object list gives false.
bool scene_objects_have_mesh_items(const Scene3DScene& scene) {
  return std::any_of(scene.objects.begin(), scene.objects.end(), [](const Scene3DObject& o) {
    return o.nodeType == "svgMesh" || o.nodeType == "textMesh" || o.nodeType == "importedMesh" ||
           o.nodeType == "primitiveMesh";
  });
}

// The step order is a dependency chain: caps before fields, objects and volumes; material ids
// before objects; field ids before operators; lists before keys. The source is only viewed during
// the call, so what the scene keeps must be copied out of it.
Scene3DScene build_scene3d_scene(const Scene3DSource& src, const Scene3DBuildContext& context) {
  Scene3DScene scene;
  scene.id = std::string(src.id);
  const Scene3DRenderSettings& rs = src.render;
  // 1. Tier.
  scene.performanceTier = rs.performanceTier == "balanced" ? Scene3DPerformanceTier::balanced
                          : rs.performanceTier == "quality" ? Scene3DPerformanceTier::quality
                                                            : Scene3DPerformanceTier::strict60;
  scene.fieldResolution = field_resolution(scene.performanceTier, context.width, context.height);
  scene.tierCaps = tier_caps(scene.performanceTier);
  // 2. MSAA.
  if (rs.msaaSamples == 1 || rs.msaaSamples == 2 || rs.msaaSamples == 4) {
    scene.msaaSamples = rs.msaaSamples;
  } else {
    scene.msaaSamples = 1;
    push(scene.diagnostics, Code::clamped,
         fmt::format("unsupported MSAA sample count {}; using 1", rs.msaaSamples), std::nullopt);
  }
  // 3. Output settings.
  scene.tonemap = rs.tonemap == "none" ? "none" : "aces";
  scene.exposure = limit(rs.exposure, -5.0f, 5.0f, 0.0f);
  scene.outputPass =
      rs.outputPass == "normals" || rs.outputPass == "depth" ? rs.outputPass : "beauty";
  scene.pipelineVersion = 2;
  // 4. to 7. Environment.
  resolve_environment(src.environment, context, scene);
  // 8. Enabled nodes in order.
  std::vector<const Scene3DNode*> nodes;
  nodes.reserve(src.nodes.size());
  for (const Scene3DNode& n : src.nodes) {
    // These pointers refer into src.nodes, which must not change while the build runs.
    if (n.enabled) nodes.push_back(&n);
  }
  // Nodes with equal order and equal id compare as equivalent; the stable sort keeps them in their
  // source order, which makes the lists and keys repeatable.
  std::stable_sort(nodes.begin(), nodes.end(), node_order_less);
  std::unordered_map<std::string_view, const Scene3DNode*> by_id;
  // With duplicate ids the later node replaces the earlier one. The keys are views of the nodes'
  // own id texts, so the map is valid only while those nodes exist.
  for (const Scene3DNode* n : nodes) by_id[n->id] = n;
  // Returns a fresh list in sorted order for each kind. A node whose kind no step asks for yields
  // no item and no diagnostic, yet it still enters structureKey and frameKey.
  auto of_kind = [&](std::string_view kind) {
    std::vector<const Scene3DNode*> out;
    if (std::find(kSceneKinds.begin(), kSceneKinds.end(), kind) == kSceneKinds.end()) return out;
    for (const Scene3DNode* n : nodes) {
      if (n->kind == kind) out.push_back(n);
    }
    return out;
  };
  // 9. Camera candidates.
  std::vector<const Scene3DNode*> cameras;
  for (const Scene3DNode* n : of_kind("camera")) {
    if (n->nodeType == "orbitCamera") cameras.push_back(n);
    else push_planning_diagnostic(scene.diagnostics, *n, "orbitCamera");
  }
  // 10. No camera: a transparent frame.
  if (cameras.empty()) {
    push(scene.diagnostics, Code::noCamera, std::string(kScene3DNoCamera), std::nullopt);
    scene.renderTransparent = true;
    compute_scene3d_keys(src, nodes, scene);
    scene.diagnosticsKey = scene3d_diagnostics_key(scene.diagnostics);
    return scene;
  }
  // 11., 12. Camera.
  const Scene3DNode* camera = nullptr;
  for (const Scene3DNode* c : cameras) {
    if (c->id == src.cameraId) {
      camera = c;
      break;
    }
  }
  if (!camera) {
    // The candidates follow the sorted order, so the fallback is the one with the lowest order,
    // ties going to the smaller id.
    camera = cameras.front();
    push(scene.diagnostics, Code::cameraFallback,
         fmt::format("cameraId `{}` is missing or disabled; using `{}`", src.cameraId, camera->id),
         std::string(src.cameraId));
  }
  scene.camera = read_camera(*camera);
  // 13. Materials.
  for (const Scene3DNode* n : of_kind("material")) {
    if (n->nodeType == "pbrMaterial") scene.materials.push_back(read_material(*n));
    else push_unsupported(scene.diagnostics, "material", *n);
  }
  // Filled from the materials actually built. An object that refers to a disabled or unsupported
  // material is therefore reported as missing its material.
  std::unordered_set<std::string> material_ids;
  for (const Scene3DPbrMaterial& m : scene.materials) material_ids.insert(m.id);
  // 14. Fields.
  build_fields(of_kind("field"), context, scene);
  std::unordered_set<std::string> field_ids;
  for (const Scene3DField& f : scene.fields) field_ids.insert(f.id);
  // 15. Objects.
  for (const Scene3DNode* n : of_kind("object")) {
    const std::string& t = n->nodeType;
    if (t == "svgMesh" || t == "importedMesh") {
      if (!contains(context.assetIds, Params(n->parameters).ref("assetId"))) {
        push(scene.diagnostics, Code::missingDrawableAsset,
             fmt::format("{} `{}` is missing; skipping drawable", t, n->id), n->id);
      }
    } else if (t != "imagePlane" && t != "primitiveMesh" && t != "textMesh" &&
               t != "cellSurface") {
      push_unsupported(scene.diagnostics, "object", *n);
      continue;
    }
    scene.objects.push_back(build_scene3d_object(*n, material_ids,
                                                 scene.tierCaps.maxObjectInstances,
                                                 scene.diagnostics));
    // The object has already been added, so a cellSurface counts in hasObjects and in the instance
    // sum despite this diagnostic.
    if (t == "cellSurface") push_planning_diagnostic(scene.diagnostics, *n, kObjectsSupported);
  }
  // 16. Lights.
  for (const Scene3DNode* n : of_kind("light")) {
    if (n->nodeType == "directionalLight") scene.lights.push_back(read_light(*n));
    else if (n->nodeType == "pointLight") {
      push_planning_diagnostic(scene.diagnostics, *n, "directionalLight");
    } else {
      push_unsupported(scene.diagnostics, "light", *n);
    }
  }
  // 17. Operators.
  for (const Scene3DNode* n : of_kind("operator")) {
    const bool dispersion = n->nodeType == "dispersionMap";
    if (n->nodeType != "flowWarp" && !dispersion) {
      push_unsupported(scene.diagnostics, "operator", *n);
      continue;
    }
    Scene3DOperator op = build_scene3d_operator(*n, by_id, field_ids, scene.diagnostics);
    // Tested before the disabled check, so a dispersionMap with a missing target reports both the
    // target and the planning notice, in that order.
    if (dispersion || op.stage == Scene3DOperatorStage::scene) {
      push_planning_diagnostic(scene.diagnostics, *n, "imagePlane");
    }
    // Because disabled operators stop here, the three stage lists and their counts hold enabled
    // ones only.
    if (!op.enabled) continue;
    switch (op.stage) {
      case Scene3DOperatorStage::displacement:
        scene.displacementOperators.push_back(std::move(op));
        break;
      case Scene3DOperatorStage::surface: scene.surfaceOperators.push_back(std::move(op)); break;
      case Scene3DOperatorStage::scene: scene.sceneOperators.push_back(std::move(op)); break;
    }
  }
  // 18. Volumes.
  for (const Scene3DNode* n : of_kind("volume")) {
    if (n->nodeType != "cloudScatter") {
      push_unsupported(scene.diagnostics, "volume", *n);
      continue;
    }
    const Params p(n->parameters);
    Scene3DVolume v;
    v.id = n->id;
    v.nodeType = n->nodeType;
    v.particleCount = p.count("particleCount", 1024);
    // Under strict60, a request for 10000 particles becomes 4096. The cap comes before the hash,
    // so requests above it share a volumeKey when the other inputs match.
    if (v.particleCount > scene.tierCaps.maxVolumeParticles) {
      v.particleCount = scene.tierCaps.maxVolumeParticles;
      push(scene.diagnostics, Code::clamped,
           fmt::format("volume `{}` particle count was clamped by tier caps", n->id), n->id);
    }
    SipHasher h;
    h.write_text(v.id);
    h.write_text(v.nodeType);
    h.write_u32(v.particleCount);
    h.write_u32(p.count("seed", 0));
    h.write_text(p.text("source", ""));
    v.volumeKey = h.finish();
    scene.volumes.push_back(std::move(v));
    push_planning_diagnostic(scene.diagnostics, *n, "imagePlane");
  }
  // 19. Keys, counts and flags.
  compute_scene3d_keys(src, nodes, scene);
  Scene3DSceneCounts& c = scene.counts;
  // Counts every enabled orbit camera, not just the one selected.
  c.cameras = uint32_t(cameras.size());
  c.lights = uint32_t(scene.lights.size());
  c.materials = uint32_t(scene.materials.size());
  c.fields = uint32_t(scene.fields.size());
  c.objects = uint32_t(scene.objects.size());
  c.displacementOperators = uint32_t(scene.displacementOperators.size());
  c.surfaceOperators = uint32_t(scene.surfaceOperators.size());
  c.volumes = uint32_t(scene.volumes.size());
  c.sceneOperators = uint32_t(scene.sceneOperators.size());
  // The sums saturate rather than wrap.
  auto add = [](uint32_t& sum, uint32_t v) {
    // The addition is done in 64 bits, so it cannot wrap before the cap applies. At the quality
    // cap of 150000 instances, 28634 cellSurface objects sum to 4295100000, which is stored as
    // 4294967295.
    sum = uint32_t(std::min<uint64_t>(uint64_t(sum) + v, std::numeric_limits<uint32_t>::max()));
  };
  for (const Scene3DObject& o : scene.objects) add(c.instances, o.instanceCount);
  for (const Scene3DVolume& v : scene.volumes) add(c.particles, v.particleCount);
  // Has to come after the last push, or later diagnostics would be missing from the key.
  scene.diagnosticsKey = scene3d_diagnostics_key(scene.diagnostics);
  scene.hasCamera = true;
  scene.hasObjects = !scene.objects.empty();
  scene.hasFieldsOrVolumes = !scene.fields.empty() || !scene.volumes.empty();
  return scene;
}

}  // namespace quorvane::effects
