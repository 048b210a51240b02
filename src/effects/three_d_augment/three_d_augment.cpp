/*
 * Turns a flat RGBA frame into a lit relief by describing it as a small 3D scene and handing that
 * scene to the scene renderer. The parameters and the frame size become six linked nodes in
 * build_three_d_augment_scene, which the byte path and the resident GPU path share, so both use
 * the same look. The byte path checks the frame's length first, because the edge field indexes the
 * bytes without checks, and then renders. The resident path makes no edge field and declines when
 * the height comes from edges.
 */
#include "effects/three_d_augment/three_d_augment.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/scene3d/scene3d_render.h"

namespace quorvane::effects {

namespace {

std::string dimensions(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::expected<void, std::string> check_frame(std::string_view label, size_t length,
                                             uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t{width} * height;
  // The product of two 32-bit sizes fits in 64 bits, but from 2^62 pixels on the byte count pixels
  // * 4 would wrap, so this bound has to come before the multiplication.
  if (pixels >= (uint64_t{1} << 62)) {
    return std::unexpected(std::string(label) + " dimensions overflow: " +
                           dimensions(width, height));
  }
  // A 2x2 frame needs exactly 16 bytes; extra bytes fail just as missing ones do. A frame with a
  // zero side passes when its input is empty.
  if (length != pixels * 4) {
    return std::unexpected(std::string(label) + " input " + std::to_string(length) +
                           " bytes does not match " + dimensions(width, height) + " RGBA (" +
                           std::to_string(pixels * 4) + " bytes)");
  }
  return {};
}

// A material look: the limits of specular and roughness, the material and the strengths.
struct AugmentMode {
  std::string_view name;
  float specular_floor, specular_ceiling;  // S' = clamp(S, floor, ceiling)
  float roughness_floor, roughness_ceiling;
  float metallic;
  std::string_view base_color;
  // Apart from refraction, which reaches the relief node unchanged, these multiply values derived
  // from the parameters, so 1.0 leaves such a value as it is.
  float light, normal, displacement, relief, refraction;
};

// Stands for an absent limit: it lies far outside the ranges that specular and roughness are
// clamped to beforehand, so the min or max against it changes nothing.
constexpr float kNone = 1e30f;
constexpr AugmentMode kModes[] = {
    {"foil", 0.78f, kNone, -kNone, 0.38f, 0.35f, "#fff7d8", 1.35f, 1.25f, 0.9f, 1.18f, 0.035f},
    {"glass", 0.82f, kNone, -kNone, 0.34f, 0.0f, "#ffffff", 1.25f, 0.72f, 0.72f, 0.66f, 0.09f},
    {"impasto", 0.52f, kNone, -kNone, 0.46f, 0.0f, "#fffdf8", 1.18f, 1.45f, 0.65f, 1.3f, 0.02f},
    {"terrain", -kNone, 0.45f, 0.5f, kNone, 0.0f, "#f3f0e7", 1.12f, 1.08f, 1.18f, 1.05f, 0.02f},
};
constexpr AugmentMode kRelief = {"relief", -kNone, kNone, -kNone, kNone, 0.0f, "#ffffff",
                                 1.15f, 1.0f, 1.0f, 1.0f, 0.04f};

// "relief" is not in the table and is reached through the fallback, as is any unknown name, so a
// lookup cannot fail. The reference is to a constant and stays valid.
const AugmentMode& mode_row(std::string_view name) {
  for (const AugmentMode& m : kModes) {
    if (m.name == name) return m;
  }
  return kRelief;
}

// A single-precision value widened to double; not finite: null.
qj::Value number(float v) { return std::isfinite(v) ? qj::Value(double(v)) : qj::Value(); }

// "edges" also ends as "luminance" here; the edge field itself travels to the renderer separately,
// from apply_three_d_augment.
std::string_view height_channel(std::string_view source) {
  for (std::string_view c : {"red", "green", "blue", "alpha"}) {
    if (source == c) return c;
  }
  return "luminance";
}

qj::Value input_source() { return qj::Value{{"kind", "input"}}; }

}  // namespace

Scene3DNode build_scene3d_node(std::string_view id, std::string_view kind,
                               std::string_view node_type, std::string_view name, int32_t order,
                               qj::Value parameters) {
  Scene3DNode n;
  n.id = id;
  n.kind = kind;
  n.nodeType = node_type;
  n.name = name;
  n.enabled = true;
  n.order = order;
  n.parameters = std::move(parameters);
  return n;
}

// An explicit mode wins over resolvedMode, which counts only under "auto"; "auto" with nothing
// resolved means relief. The result can view text held by p, so p must outlive it.
std::string_view three_d_augment_resolved_mode(const ThreeDAugmentParameters& p) {
  if (p.mode != "auto") return p.mode;
  return p.resolvedMode ? std::string_view(*p.resolvedMode) : std::string_view("relief");
}

ThreeDAugmentScene build_three_d_augment_scene(const ThreeDAugmentParameters& p, uint32_t width,
                                               uint32_t height) {
  // The mode supplies limits and factors; the user's values are clamped to their own ranges first
  // and then shaped by it.
  const AugmentMode& mode = mode_row(three_d_augment_resolved_mode(p));
  const float s = std::clamp(p.specular, 0.0f, 1.4f);
  const float r = std::clamp(p.roughness, 0.03f, 1.0f);
  // Glass raises a specular of 0.5 to its floor 0.82, while terrain lowers 1.0 to its ceiling
  // 0.45.
  const float specular = std::min(std::max(s, mode.specular_floor), mode.specular_ceiling);
  // Terrain raises a roughness of 0.2 to 0.5, and foil lowers 0.9 to 0.38.
  const float roughness = std::min(std::max(r, mode.roughness_floor), mode.roughness_ceiling);
  uint32_t m = std::min(width, height);
  if (m == 0) m = 1;
  // Depth scales with the shorter side, so the relief keeps its proportion over a range of frame
  // sizes. For 1920x1080 with depth 0.2 in foil mode: 1080 / 64 = 16.875, times 0.2 is 3.375,
  // times 0.9 is about 3.04. Sides of 64 pixels or less use the factor 1, and the result stops at
  // 24.
  const float displacement = std::clamp(
      std::clamp(float(m) / 64.0f, 1.0f, 64.0f) * std::clamp(p.depth, 0.0f, 0.45f) *
          mode.displacement,
      0.0f, 24.0f);
  // More smoothness weakens the normals: the factor falls from 1.35 at 0 to 0.57 at 1. Impasto at
  // smoothness 0.5 gives 0.96 * 1.45 = 1.392.
  const float normal_strength = std::clamp(
      mode.normal * std::clamp(1.35f - 0.78f * std::clamp(p.smoothness, 0.0f, 1.0f), 0.25f, 1.6f),
      0.15f, 2.4f);
  // Contrast 0.5 gives 0.72 + 0.43 = 1.15, which impasto's 1.3 raises to 1.495.
  const float relief =
      std::clamp((0.72f + 0.86f * std::clamp(p.contrast, 0.0f, 1.0f)) * mode.relief, 0.0f, 2.5f);
  const float intensity = mode.light * std::clamp(p.lightIntensity, 0.0f, 4.0f);

  ThreeDAugmentScene scene;
  scene.id = "three-d-augment-scene";
  scene.name = "3D Augment";
  scene.enabled = true;
  // Must equal the id of the camera node pushed first below.
  scene.cameraId = kThreeDAugmentCameraId;
  scene.render.performanceTier = "strict60";
  scene.render.pipelineVersion = 1;
  scene.render.tonemap = "aces";
  scene.render.exposure = 0.0f;
  scene.render.msaaSamples = 1;
  scene.render.outputPass = "beauty";
  scene.environment = records::default_scene3d_environment();
  scene.environment.background = p.background;
  scene.environment.backgroundColor = p.backgroundColor;
  scene.environment.ambientColor = p.ambientColor;
  scene.environment.ambientIntensity = std::clamp(p.ambient, 0.0f, 2.0f);

  const std::string_view source = effective_height_source(p);
  auto& nodes = scene.children;
  // The tilts cross over: tiltY, the turn about the vertical axis, becomes yaw, and tiltX becomes
  // pitch. Pitch stops at 85 degrees either way, short of looking straight along the vertical.
  nodes.push_back(build_scene3d_node(
      kThreeDAugmentCameraId, "camera", "orbitCamera", "Camera", 0,
      {{"yaw", number(std::clamp(p.tiltY, -180.0f, 180.0f))},
       {"pitch", number(std::clamp(p.tiltX, -85.0f, 85.0f))},
       {"roll", number(std::clamp(p.roll, -180.0f, 180.0f))},
       {"distance", number(std::clamp(p.distance, 0.25f, 6.0f))},
       {"fov", number(std::clamp(p.fov, 10.0f, 120.0f))},
       {"targetX", number(std::clamp(p.panX, -3.0f, 3.0f))},
       {"targetY", number(std::clamp(p.panY, -3.0f, 3.0f))},
       {"targetZ", number(std::clamp(p.panZ, -3.0f, 3.0f))},
       {"near", number(0.01f)},
       {"far", number(100.0f)}}));
  // The yaw is the one parameter number passed on without a clamp, so an infinite lightAngle
  // becomes null, while an infinite elevation is held at 90 degrees.
  nodes.push_back(build_scene3d_node("three-d-augment-key-light", "light", "directionalLight",
                                     "Key Light", 1,
                                     {{"yaw", number(p.lightAngle)},
                                      {"pitch", number(std::clamp(p.lightElevation, -90.0f, 90.0f))},
                                      {"intensity", number(intensity)},
                                      {"color", p.lightColor}}));
  nodes.push_back(build_scene3d_node("three-d-augment-material", "material", "pbrMaterial",
                                     "Material", 2,
                                     {{"baseColor", mode.base_color},
                                      {"roughness", number(roughness)},
                                      {"metallic", number(mode.metallic)},
                                      {"specular", number(specular)},
                                      {"opacity", number(1.0f)}}));
  // Roughness and specular repeat the material's values, so a change to one node has to be made in
  // the other too. The materialId text must match the id of the material node above.
  nodes.push_back(build_scene3d_node(kThreeDAugmentPlaneId, "object", "imagePlane",
                                     "Image Plane", 3,
                                     {{"source", input_source()},
                                      {"scale", number(1.0f)},
                                      {"translateX", number(0.0f)},
                                      {"translateY", number(0.0f)},
                                      {"translateZ", number(0.0f)},
                                      {"rotationX", number(0.0f)},
                                      {"rotationY", number(0.0f)},
                                      {"rotationZ", number(0.0f)},
                                      {"materialId", "three-d-augment-material"},
                                      {"displacement", number(displacement)},
                                      {"normalStrength", number(normal_strength)},
                                      {"roughness", number(roughness)},
                                      {"specular", number(specular)},
                                      {"opacity", number(1.0f)}}));
  nodes.push_back(build_scene3d_node(kThreeDAugmentFieldId, "field", "imageField",
                                     "Height Field", 4,
                                     {{"source", input_source()},
                                      {"channel", height_channel(source)},
                                      {"output", "scalar"},
                                      {"invert", p.invert}}));
  // Ties the scene together by id: the height field pushed just before drives the image plane.
  // Contrast acts through strength, smoothness through normalStrength, which is the same number
  // the plane carries.
  nodes.push_back(build_scene3d_node("three-d-augment-relief-hook", "operator", "flowWarp",
                                     "Field Relief", 5,
                                     {{"target", kThreeDAugmentPlaneId},
                                      {"fieldId", kThreeDAugmentFieldId},
                                      {"mode", "normal"},
                                      {"strength", number(relief)},
                                      {"normalStrength", number(normal_strength)},
                                      {"refraction", number(mode.refraction)}}));
  return scene;
}

// Computes a Sobel gradient of the luminance and writes it as an opaque gray RGBA image of the
// same size. The caller must have checked that pixels holds w * h * 4 bytes. An empty frame yields
// an empty result, since neither loop runs.
std::vector<uint8_t> three_d_augment_edge_field(std::span<const uint8_t> pixels, uint32_t w,
                                                uint32_t h, const ThreeDAugmentParameters& p) {
  std::vector<float> luma(size_t{w} * h);
  for (size_t i = 0; i < luma.size(); ++i) {
    // The weights are applied to the stored byte values without linearizing them, and they sum to
    // 1, so white gives 1.0.
    luma[i] = 0.2126f * pixels[i * 4] / 255.0f + 0.7152f * pixels[i * 4 + 1] / 255.0f +
              0.0722f * pixels[i * 4 + 2] / 255.0f;
  }
  const float gain = 0.75f + 1.5f * std::clamp(p.contrast, 0.0f, 1.0f);
  std::vector<uint8_t> out(luma.size() * 4);
  for (uint32_t y = 0; y < h; ++y) {
    // Border rows and columns repeat themselves in place of a neighbour outside the frame. This
    // keeps each index in range, and a 1x1 frame gets gradient 0.
    const uint32_t up = y == 0 ? 0 : y - 1, down = std::min(y + 1, h - 1);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t left = x == 0 ? 0 : x - 1, right = std::min(x + 1, w - 1);
      const auto L = [&](uint32_t yy, uint32_t xx) { return luma[size_t{yy} * w + xx]; };
      const float gx = (L(up, right) + 2 * L(y, right) + L(down, right)) -
                       (L(up, left) + 2 * L(y, left) + L(down, left));
      const float gy = (L(down, left) + 2 * L(down, x) + L(down, right)) -
                       (L(up, left) + 2 * L(up, x) + L(up, right));
      // If the columns on either side differ by 0.1 in luminance, gx is 0.4; contrast 0.5 gives
      // gain 1.5, so v is 0.6 and the byte about 153. A full black to white step reaches 4 before
      // the gain and saturates.
      float v = std::clamp(std::sqrt(gx * gx + gy * gy) * gain, 0.0f, 1.0f);
      // Inversion follows the clamp, so v stays in 0..1: 0.6 becomes 0.4, and flat areas turn
      // white.
      if (p.invert) v = 1.0f - v;
      const auto e = static_cast<uint8_t>(std::clamp(std::round(255.0f * v), 0.0f, 255.0f));
      uint8_t* o = &out[(size_t{y} * w + x) * 4];
      o[0] = o[1] = o[2] = e;
      o[3] = 255;
    }
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> apply_three_d_augment(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ThreeDAugmentParameters& p, float render_scale) {
  if (auto ok = check_frame("3D augment", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Declared at function level because the span handed to the renderer points into this buffer,
  // which must live until render_scene3d returns.
  std::optional<std::vector<uint8_t>> edges;
  if (effective_height_source(p) == "edges") {
    edges = three_d_augment_edge_field(pixels, width, height, p);
  }
  const ThreeDAugmentScene scene = build_three_d_augment_scene(p, width, height);
  std::optional<std::span<const uint8_t>> field;
  if (edges) field = std::span<const uint8_t>(*edges);
  return render_scene3d(scene, pixels, width, height, render_scale, nullptr, field);
}

std::expected<CpuArmResult, std::string> run_three_d_augment_arm(const CpuArmCall& call) {
  using Reader = std::expected<ThreeDAugmentParameters, std::string> (*)(const json::Value&);
  // The cast selects the reader that takes a const reference, so the call's parameters are read
  // and not moved from.
  auto record = read_effect_parameters(static_cast<Reader>(parse_three_d_augment_parameters),
                                       call.parameters, ParameterError::three_d_augment);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  auto out = apply_three_d_augment(r.pixels, r.width, r.height, *record, r.render_scale);
  if (!out) return std::unexpected(std::move(out.error()));
  // The frame is reported at the request's own width and height, whatever render_scale was passed
  // to the renderer.
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// Takes no edge field and does not test for one, so callers must rule out an edge height source
// first. The scene stays a local until the renderer returns, because its children are passed along
// with the built form.
std::expected<gpu::LayerBuffer, std::string> encode_three_d_augment_resident(
    const ThreeDAugmentParameters& p, const gpu::LayerBuffer& input, uint32_t width,
    uint32_t height) {
  const ThreeDAugmentScene scene = build_three_d_augment_scene(p, width, height);
  const Scene3DSource source(scene);
  const Scene3DScene built =
      build_scene3d_scene(source, build_scene3d_build_context(width, height, 0.0f, nullptr));
  return render_scene3d_frame(scene.children, built, nullptr, input, std::nullopt, width,
                              height);
}

// Declines for an edge height source (the edge field is computed from the frame's bytes) and
// for an input on another device than the shared one the renderer draws with; the
// renderer's error ends the effect.
ResidentResult run_three_d_augment_resident_arm(const ResidentArmCall& call) {
  using Reader = std::expected<ThreeDAugmentParameters, std::string> (*)(const json::Value&);
  auto record = read_effect_parameters(static_cast<Reader>(parse_three_d_augment_parameters),
                                       call.parameters, ParameterError::three_d_augment);
  // Unreadable parameters are an error and end the effect; the not_resident results below merely
  // decline this path.
  if (!record) return std::unexpected(std::move(record.error()));
  if (!three_d_augment_height_is_not_edges(*record)) return ResidentOutcome::not_resident();
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const auto shared = gpu::shared_gpu_context();
  // A missing shared context declines as well, and is tested first because the comparison
  // dereferences it.
  if (!shared || shared->get() != in->context) return ResidentOutcome::not_resident();
  // Work already recorded in the batch may produce the input buffer, so it is submitted before the
  // renderer uses that buffer. Standing after the last decline, it leaves the batch untouched
  // whenever this path is not taken.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  auto out = encode_three_d_augment_resident(*record, *in->buffer, in->width, in->height);
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
