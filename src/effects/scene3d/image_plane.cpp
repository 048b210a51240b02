/*
 * Turns a scene's image plane into one parameter block and runs the image plane pass with it. The
 * render call picks the plane's node, gets the pipeline, checks the frame size, fills the block
 * and runs the pass; with no plane to draw it returns a transparent layer before the pipeline is
 * asked for. Node values reach the block through tolerant readers, so a missing or unreadable
 * number takes a default instead of failing the render. Picking the node has to come first,
 * because that step also establishes that the scene has a camera.
 */
#include "effects/scene3d/image_plane.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "effects/scene3d/scene3d_camera.h"
#include "effects/scene3d/scene3d_render.h"

namespace quorvane::effects {

namespace {

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// Vectors of length at most 1e-6 normalise to zero.
V3 normalise(V3 a) {
  const float l = length(a);
  return l <= 1e-6f ? V3{} : a * (1.0f / l);
}
// An exact comparison is enough, since normalise returns exact zeros for a vector too short to
// have a direction.
bool is_zero(V3 a) { return a.x == 0 && a.y == 0 && a.z == 0; }
gpu::PlaneVec4 v4(V3 a, float w = 0.0f) { return {a.x, a.y, a.z, w}; }
float radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

// A text counts only when the whole of it is a number: "1.5" gives 1.5, while "1.5px", " 1" and an
// empty text give none. from_chars ignores the locale, so the decimal separator is a dot on every
// system.
std::optional<float> number_of(const qj::Value& v) {
  if (v.is_number()) return static_cast<float>(v.get<double>());
  if (!v.is_string()) return std::nullopt;
  std::string_view t = v.get_ref<const std::string&>();
  // from_chars rejects a leading plus sign, so one is taken off first: "+2" reads as 2.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  float out = 0.0f;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of f32: the nearest infinity or zero, as a float parse gives.
    const double d = std::strtod(std::string(t).c_str(), nullptr);
    return static_cast<float>(d);
  }
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return out;
}

// Each round looks up the part before the next dot and steps into it: "transform.scale" finds
// "transform", then reads "scale" inside it. A missing key, or a step into a value that is not an
// object, gives none, so that the caller can try its next alias. `v` points into `params`, so no
// JSON is copied on the way.
std::optional<float> at_path(const qj::Value& params, std::string_view path) {
  const qj::Value* v = &params;
  while (true) {
    if (!v->is_object()) return std::nullopt;
    const size_t dot = path.find('.');
    // Without a further dot, `dot` is npos and substr yields the whole rest of the path, which is
    // the last key.
    auto it = v->find(path.substr(0, dot));
    if (it == v->end()) return std::nullopt;
    v = &*it;
    if (dot == std::string_view::npos) return number_of(*v);
    path.remove_prefix(dot + 1);
  }
}

float read_or(const qj::Value& params, std::initializer_list<std::string_view> aliases,
              float fallback) {
  return read_scene3d_number(params, aliases).value_or(fallback);
}

// −1 marks a character that is not a hexadecimal digit; parse_scene3d_color tests for it before
// combining a pair.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Null, for a missing link as for an id that only a disabled node or one of another kind carries,
// makes the caller fall back to the plane's own parameters.
const Scene3DNode* material_node(const std::vector<Scene3DNode>& nodes, const qj::Value& params) {
  if (!params.is_object()) return nullptr;
  auto it = params.find("materialId");
  if (it == params.end() || !it->is_string()) return nullptr;
  const std::string& id = it->get_ref<const std::string&>();
  for (const Scene3DNode& n : nodes) {
    if (n.enabled && n.kind == "material" && n.nodeType == "pbrMaterial" && n.id == id) return &n;
  }
  return nullptr;
}

std::optional<std::string> text_of(const qj::Value& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::array<float, 4> parse_scene3d_color(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  // A text of white space alone has no first character, and substr would throw on npos, so that
  // case becomes an empty text and ends as white.
  text = first == std::string_view::npos ? std::string_view{}
                                         : text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::array<float, 4> out = {1.0f, 1.0f, 1.0f, 1.0f};
  if (text.size() != 6 && text.size() != 8) return out;
  // "#ff8000" gives 1, 128 / 255 ≈ 0.502 and 0, with alpha left at 1; in "ff80zz" the last pair is
  // skipped and blue stays 1.
  for (size_t i = 0; i < text.size() / 2; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi >= 0 && lo >= 0) out[i] = float(hi * 16 + lo) / 255.0f;
  }
  return out;
}

std::optional<float> read_scene3d_number(const qj::Value& params,
                                         std::initializer_list<std::string_view> aliases) {
  for (std::string_view path : aliases) {
    // An alias that is present but holds no readable number does not end the search; the next one
    // is tried.
    if (auto v = at_path(params, path)) return v;
  }
  return std::nullopt;
}

const Scene3DNode* scene3d_image_plane_node(const std::vector<Scene3DNode>& nodes,
                                            const Scene3DScene& scene) {
  // This test is what lets scene3d_image_plane_params dereference scene.camera unchecked; a caller
  // that skips this function must make sure of the camera itself.
  if (scene.renderTransparent || !scene.camera) return nullptr;
  auto object = std::find_if(scene.objects.begin(), scene.objects.end(),
                             [](const Scene3DObject& o) { return o.nodeType == "imagePlane"; });
  if (object == scene.objects.end()) return nullptr;
  for (const Scene3DNode& n : nodes) {
    if (n.enabled && n.id == object->id) return &n;
  }
  return nullptr;
}

gpu::ImagePlaneParams scene3d_image_plane_params(const std::vector<Scene3DNode>& nodes,
                                                 const Scene3DScene& scene,
                                                 const Scene3DNode& plane, uint32_t width,
                                                 uint32_t height) {
  gpu::ImagePlaneParams p{};
  p.width = width;
  p.height = height;
  p.tonemap = scene.tonemap == "none" ? 0 : 1;
  const std::string& bg = scene.environment.background;
  p.background_mode = bg == "solid" ? 1 : bg == "input" ? 2 : 0;
  // A height of zero would divide by zero, so it counts as a square frame.
  const float aspect = height == 0 ? 1.0f : float(width) / float(height);

  // Camera.
  const Scene3DCameraBasis basis = scene3d_camera_basis(*scene.camera);
  p.view = {aspect, basis.tanHalfFov, 0.0f, 0.0f};
  auto v3 = [](const Scene3DVec3& a) { return V3{a[0], a[1], a[2]}; };
  p.camera_pos = v4(v3(basis.position));
  p.camera_right = v4(v3(basis.right));
  p.camera_up = v4(v3(basis.up));
  p.camera_forward = v4(v3(basis.forward));

  // Plane.
  const qj::Value& params = plane.parameters;
  const float w = read_or(params, {"width"}, 1.0f);
  const float h = read_or(params, {"height"}, 1.0f);
  // The common scale multiplies both axes: scale 2 with scaleX 0.5 gives sx = 1 and sy = 2. The
  // lower bound, applied before and after the product, keeps the sides from collapsing to zero; a
  // negative scale ends at the bound too and does not mirror the plane.
  const float s = std::max(read_or(params, {"scale", "transform.scale"}, 1.0f), 0.0001f);
  const float sx = std::max(read_or(params, {"scaleX", "transform.scaleX", "scale.x"}, 1.0f) * s, 0.0001f);
  const float sy = std::max(read_or(params, {"scaleY", "transform.scaleY", "scale.y"}, 1.0f) * s, 0.0001f);
  const V3 center{read_or(params, {"translateX", "positionX", "transform.x", "position.x"}, 0.0f),
                  read_or(params, {"translateY", "positionY", "transform.y", "position.y"}, 0.0f),
                  read_or(params, {"translateZ", "positionZ", "transform.z", "position.z"}, 0.0f)};
  const float rx = radians(read_or(params, {"rotationX", "rotation.x"}, 0.0f));
  const float ry = radians(read_or(params, {"rotationY", "rotation.y"}, 0.0f));
  const float rz = radians(read_or(params, {"rotationZ", "rotation.z"}, 0.0f));
  // Turns about x, then y, then z. The order matters: swapping two steps places any plane turned
  // about more than one axis differently.
  auto rotate = [&](V3 v) {
    v = {v.x, v.y * std::cos(rx) - v.z * std::sin(rx), v.y * std::sin(rx) + v.z * std::cos(rx)};
    v = {v.x * std::cos(ry) + v.z * std::sin(ry), v.y, -v.x * std::sin(ry) + v.z * std::cos(ry)};
    return V3{v.x * std::cos(rz) - v.y * std::sin(rz), v.x * std::sin(rz) + v.y * std::cos(rz), v.z};
  };
  const V3 u = rotate({1, 0, 0});
  const V3 v = rotate({0, 1, 0});
  V3 normal = normalise(cross(u, v));
  // Without a usable direction the plane faces +z, so the block does not carry a zero normal.
  if (is_zero(normal)) normal = {0, 0, 1};
  p.plane_center = v4(center);
  // The width is measured in frame aspects: at 1920 x 1080 with defaults plane_u has length 1.778
  // and plane_v length 1, which gives the plane the proportions of the frame.
  p.plane_u = v4(u * (w * aspect * sx));
  p.plane_v = v4(v * (h * sy));
  p.plane_normal = v4(normal);

  // Material: the linked material node first, then the plane's own parameters.
  const Scene3DNode* material = material_node(nodes, params);
  const qj::Value empty;
  // Without a linked material `mat` refers to the local empty value, in which each lookup finds
  // nothing, so the readers below need no null test.
  const qj::Value& mat = material ? material->parameters : empty;
  const std::string base = text_of(mat, "baseColor").value_or(text_of(params, "baseColor").value_or("#ffffff"));
  // Decided key by key: a material that sets only "roughness" still leaves "opacity" and
  // "specular" to the plane, and then to the default.
  auto material_number = [&](std::string_view key, float fallback) {
    if (auto m = read_scene3d_number(mat, {key})) return *m;
    return read_or(params, {key}, fallback);
  };
  const float opacity = std::clamp(material_number("opacity", 1.0f), 0.0f, 1.0f);
  const float specular = std::clamp(material_number("specular", 0.35f), 0.0f, 2.0f);
  const float roughness = std::clamp(material_number("roughness", 0.65f), 0.0f, 1.0f);
  // Only the size of displacement and normal strength counts; the sign is dropped.
  const float displacement = std::fabs(read_or(params, {"displacement", "displacementAmount"}, 0.0f));
  const float normal_strength = std::fabs(read_or(params, {"normalStrength"}, 0.35f));
  p.material_tint = parse_scene3d_color(base);
  p.material = {displacement, normal_strength, opacity, specular};

  // Field link: the first operator on this plane whose field exists.
  p.field = {0.0f, 0.0f, 0.0f, 1.0f};
  bool linked = false;
  // Surface operators are searched before displacement operators, so a surface link wins when both
  // target this plane. An operator whose field is missing is passed over rather than ending the
  // search.
  for (const auto* list : {&scene.surfaceOperators, &scene.displacementOperators}) {
    for (const Scene3DOperator& op : *list) {
      if (!op.target || *op.target != plane.id || !op.fieldId) continue;
      auto f = std::find_if(scene.fields.begin(), scene.fields.end(),
                            [&](const Scene3DField& x) { return x.id == *op.fieldId; });
      if (f == scene.fields.end()) continue;
      // In order: linked flag, channel number, invert flag, strength. Strength 2 with normal
      // strength 0.5 gives 1. Without a link the flag stays 0 and the strength 1.
      p.field = {1.0f, float(uint8_t(f->channel)), f->invert ? 1.0f : 0.0f,
                 std::clamp(op.strength * op.normalStrength, 0.0f, 100.0f)};
      linked = true;
      break;
    }
    if (linked) break;
  }

  // Light and environment.
  float a = -35.0f, e = 35.0f, intensity = 0.0f;
  std::string light_color = "#ffffff";
  // Without a light the intensity stays 0, but the default angles still give a direction to store.
  if (!scene.lights.empty()) {
    const Scene3DDirectionalLight& l = scene.lights.front();
    a = l.yaw;
    e = l.pitch;
    intensity = l.intensity;
    light_color = l.color;
  }
  const Scene3DVec3 light_dir = scene3d_light_direction(a, e);
  p.light_dir = {light_dir[0], light_dir[1], light_dir[2], 0.0f};
  p.light_color = parse_scene3d_color(light_color);
  p.ambient_color = parse_scene3d_color(scene.environment.ambientColor);
  p.background_color = parse_scene3d_color(scene.environment.backgroundColor);
  p.lighting = {std::clamp(scene.environment.ambientIntensity, 0.0f, 10.0f),
                std::clamp(intensity, 0.0f, 10.0f), roughness, 0.0f};
  return p;
}

std::expected<gpu::LayerBuffer, std::string> render_scene3d_image_plane(
    const gpu::GpuContext& context, const std::vector<Scene3DNode>& nodes,
    const Scene3DScene& scene, const gpu::LayerBuffer& input, const gpu::LayerBuffer* field,
    uint32_t width, uint32_t height) {
  // A zero width or height skips the search and takes the same transparent path as a scene without
  // a plane.
  const Scene3DNode* plane = width && height ? scene3d_image_plane_node(nodes, scene) : nullptr;
  if (!plane) return upload_transparent_layer(context, width, height);
  auto pipeline = gpu::shared_image_plane_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = gpu::check_frame_binding(context, "scene3d image plane", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  const gpu::ImagePlaneParams params = scene3d_image_plane_params(nodes, scene, *plane, width, height);
  return gpu::run_image_plane(context, **pipeline, params, input, field ? *field : input);
}

}  // namespace quorvane::effects
