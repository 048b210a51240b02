/*
 * Turns a resolved 3D scene and its mesh items into what the GPU mesh pass needs, then starts that
 * pass. The render functions settle transparent output and missing HDR support first, then gather
 * environment textures, material maps, mesh buffers, per-item flags, a far-to-near layer order and
 * the scene parameters. Shadow fitting writes into those scene parameters, so it has to run after
 * they are filled. A second path flattens the items on the CPU into arrays that are already
 * placed, with field displacement and UV warping applied to the vertices. Both paths share the
 * same tests for layered items and active fields, so a changed threshold affects them together.
 */
#include "effects/scene3d/mesh_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "effects/scene3d/image_plane.h"
#include "effects/scene3d/material_params.h"
#include "effects/scene3d/scene3d_camera.h"
#include "effects/scene3d/scene3d_render.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {

using V3 = std::array<float, 3>;

// The fourth component carries whatever the caller needs: 1 for positions, 0 for directions, or an
// offset along the axis for the shadow planes.
gpu::RasterVec4 v4(const V3& a, float w = 0.0f) { return {a[0], a[1], a[2], w}; }

// About y, then x, then z.
V3 rotate(V3 v, float rx, float ry, float rz) {
  // Angles are in radians. Each step reads the complete result of the step before, so the order
  // matters: a quarter turn about y takes (0, 0, 1) to (1, 0, 0), and the later x turn then leaves
  // that point where it is.
  v = {v[0] * std::cos(ry) + v[2] * std::sin(ry), v[1], -v[0] * std::sin(ry) + v[2] * std::cos(ry)};
  v = {v[0], v[1] * std::cos(rx) - v[2] * std::sin(rx), v[1] * std::sin(rx) + v[2] * std::cos(rx)};
  return {v[0] * std::cos(rz) - v[1] * std::sin(rz), v[0] * std::sin(rz) + v[1] * std::cos(rz), v[2]};
}

float dot3(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Vectors of length 1e-6 or less become zero instead of being blown up by the division, so callers
// can get a zero normal back.
V3 normalise(V3 a) {
  const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return l <= 1e-6f ? V3{} : V3{a[0] / l, a[1] / l, a[2] / l};
}

}  // namespace

// Starts from value-initialised parameters and fills in only what the scene provides. Without a
// camera the view and camera vectors keep their initial values, and without usable environment
// maps so do the environment parameters. The shadow fields are left to fit_scene3d_shadows.
gpu::SceneParams scene3d_scene_params(const Scene3DScene& scene, uint32_t width, uint32_t height,
                                      const Scene3DEnvironmentMaps* environment) {
  gpu::SceneParams p{};
  const Scene3DResolvedEnvironment& env = scene.environment;
  const float aspect = height == 0 ? 1.0f : float(width) / float(height);
  if (scene.camera) {
    const Scene3DCameraBasis b = scene3d_camera_basis(*scene.camera);
    // Keeps the depth range positive and non-empty: near 0 with far 0 becomes 0.0001 and 0.0011.
    const float near = std::max(scene.camera->near, 1e-4f);
    const float far_least = near + 0.001f;
    // A NaN near plane passes through std::max and makes far_least NaN as well; the scene's own
    // far value is then used unchanged.
    const float far = std::isnan(far_least) ? scene.camera->far : std::max(scene.camera->far, far_least);
    p.view = {aspect, b.tanHalfFov, near, far};
    p.camera_pos = v4(b.position);
    p.camera_right = v4(b.right);
    p.camera_up = v4(b.up);
    p.camera_forward = v4(b.forward);
  }
  // These values light a scene that has no lights. Otherwise the first light replaces all four,
  // and further lights are ignored.
  float yaw = -35.0f, pitch = 35.0f, intensity = 1.0f;
  std::string colour = "#ffffff";
  if (!scene.lights.empty()) {
    const Scene3DDirectionalLight& l = scene.lights.front();
    yaw = l.yaw;
    pitch = l.pitch;
    intensity = l.intensity;
    colour = l.color;
  }
  p.light_dir = v4(scene3d_light_direction(yaw, pitch));
  p.light_color = parse_scene3d_color(colour);
  p.ambient_color = parse_scene3d_color(env.ambientColor);
  // The pass numbers 0, 1 and 2 must agree with those in scene3d_output_params, which encodes the
  // same choice as integers.
  const float output = scene.outputPass == "normals" ? 2.0f : scene.outputPass == "depth" ? 1.0f : 0.0f;
  p.lighting = {std::min(std::max(env.ambientIntensity, 0.0f), 10.0f), std::min(std::max(intensity, 0.0f), 10.0f),
                2.0f, output};
  constexpr float kRadians = std::numbers::pi_v<float> / 180.0f;
  // The last component is 1 only when specular maps exist, which tells a present environment apart
  // from the initial values.
  if (environment && !environment->specular.empty()) {
    p.environment_params = {env.environmentIntensity, env.environmentRotation * kRadians, environment->highestLevel,
                            1.0f};
  }
  const std::string& bg = env.background;
  p.background_color_a = parse_scene3d_color(bg == "gradient" ? env.gradientColorA : env.backgroundColor);
  p.background_color_b = parse_scene3d_color(env.gradientColorB);
  // An unrecognised background name falls through to mode 0. The first colour is the gradient's
  // start only in gradient mode and the plain background colour in the others.
  const float mode = bg == "input"         ? 1.0f
                     : bg == "solid"       ? 2.0f
                     : bg == "gradient"    ? 3.0f
                     : bg == "environment" ? 4.0f
                                           : 0.0f;
  p.background_params = {mode, env.gradientAngle * kRadians, env.gradientOffset, 0.0f};
  // The reciprocals are zero for a zero-sized target, which avoids a division by zero.
  p.background_view = {float(width), float(height), width == 0 ? 0.0f : 1.0f / float(width),
                       height == 0 ? 0.0f : 1.0f / float(height)};
  return p;
}

// Exposure is in stops: 0 leaves brightness unchanged, 1 doubles it and -1 halves it. Any tonemap
// other than "aces" selects 0.
gpu::MeshOutputParams scene3d_output_params(const Scene3DScene& scene) {
  return {scene.tonemap == "aces" ? 1u : 0u, std::exp2(scene.exposure),
          scene.outputPass == "normals" ? 2u : scene.outputPass == "depth" ? 1u : 0u, 0u};
}

namespace {

// Where an item puts a point of its mesh: scaled, rotated, moved by the depth translate and
// then by the canvas offset.
struct Placement {
  Scene3DCameraBasis cam;
  float aspect = 1.0f;

  // Scale comes before rotation, so it acts along the mesh's own axes. The canvas offset comes
  // last because its size depends on the depth the point has reached by then.
  V3 place(const scene3d::MeshItemTransform& t, const V3& q) const {
    const V3 r = rotate({q[0] * t.scale_x, q[1] * t.scale_y, q[2] * t.scale_z}, t.rotation_x,
                        t.rotation_y, t.rotation_z);
    V3 w{r[0], r[1], r[2] + t.translate_z};
    if (std::fabs(t.translate_x) > 1e-6f || std::fabs(t.translate_y) > 1e-6f) {
      // The canvas offset: moved along the camera axes so that the point projects
      // 2 x translate away in normalised device coordinates.
      const V3 rel{w[0] - cam.position[0], w[1] - cam.position[1], w[2] - cam.position[2]};
      // The lower limit keeps points at or behind the camera from getting a zero or reversed
      // offset.
      const float depth = std::max(dot3(rel, cam.forward), 0.0001f);
      // Half the visible width at a given depth is depth x tanHalfFov x aspect. With translate_x
      // 0.25, depth 4, tanHalfFov 0.5 and aspect 2 the shift is 2 units against a half width of 4,
      // which is 0.5 in normalised device coordinates. Using each point's own depth gives all
      // points in front of the camera the same shift on screen.
      const float sx = t.translate_x * 2 * depth * cam.tanHalfFov * aspect;
      const float sy = t.translate_y * 2 * depth * cam.tanHalfFov;
      for (int k = 0; k < 3; ++k) w[k] += cam.right[k] * sx + cam.up[k] * sy;
    }
    return w;
  }
};

// A scene without a camera gets a default basis, and a zero height gets aspect 1 instead of a
// division by zero.
Placement placement_of(const Scene3DScene& scene, uint32_t width, uint32_t height) {
  return {scene.camera ? scene3d_camera_basis(*scene.camera) : Scene3DCameraBasis{},
          height == 0 ? 1.0f : float(width) / float(height)};
}

// Layered items are the ones that need sorting: transmissive, not fully opaque, or with an alpha
// cutoff of -1 within a small tolerance. The flags, the CPU geometry and the layer order all rely
// on this one test, so an item flagged translucent is also the one that gets sorted.
bool is_layered(const scene3d::ResolvedMeshItem& item) {
  const scene3d::MeshItemMaterial& m = item.material;
  return scene3d_material_transmission(m) > 0.001f || m.baseColor[3] < 0.999f ||
         std::fabs(m.alphaModeCutoff + 1.0f) < 0.001f;
}

// Decides both the caster flag and which boxes the shadow fit covers. If the two differed, an item
// could cast a shadow from outside the fitted map.
bool casts_shadow(const scene3d::ResolvedMeshItem& item) {
  return item.cast_shadow && item.material.baseColor[3] > 0.01f;
}

}  // namespace

// The bits are independent of each other, and the thresholds leave a gap: with a base alpha of
// 0.9995 and nothing else that makes it layered, an item is neither translucent nor replacing. A
// cutoff of zero or more marks it as masked.
uint32_t scene3d_mesh_item_flags(const scene3d::ResolvedMeshItem& item) {
  const scene3d::MeshItemMaterial& m = item.material;
  // An opaque item replaces what is under it unless a base-colour map's alpha may thin it.
  const bool replaces = m.baseColor[3] >= 1.0f && (!item.material_maps.baseColorMapAssetId ||
                                                   (m.alphaModeCutoff > -2.5f && m.alphaModeCutoff < -1.5f));
  return (casts_shadow(item) ? gpu::kMeshCastsShadow : 0u) | (item.receive_shadow ? gpu::kMeshReceivesShadow : 0u) |
         (is_layered(item) ? gpu::kMeshTranslucent : 0u) | (m.alphaModeCutoff >= 0.0f ? gpu::kMeshMasked : 0u) |
         (replaces ? gpu::kMeshReplaces : 0u) |
         (scene3d_material_transmission(m) > 0.001f ? gpu::kMeshTransmissive : 0u);
}

namespace {

// Unlike normalise, this accepts short vectors as long as the length is a normal float, and
// returns zero for zero, subnormal, infinite or NaN lengths. The light basis tests for that zero
// to detect a degenerate cross product.
V3 normalise_or_zero(V3 a) {
  const float l = std::sqrt(dot3(a, a));
  return l > 0.0f && std::isnormal(l) ? V3{a[0] / l, a[1] / l, a[2] / l} : V3{};
}

V3 cross3(V3 a, V3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Field modes of a binding that change something (with strength above 0.0001).
bool displaces(const scene3d::MeshItemFieldBinding& b) {
  return b.mode >= 0.5f && b.mode < 1.5f && b.strength > 0.0001f;
}
bool bends_normals(const scene3d::MeshItemFieldBinding& b) {
  return b.mode >= 0.5f && b.mode < 3.5f && b.strength > 0.0001f;
}
bool warps_uvs(const scene3d::MeshItemFieldBinding& b) {
  return b.mode >= 3.5f && b.strength > 0.0001f;
}

// The frame a binding samples: the input frame for source 1, the field frame for 4.
std::span<const uint8_t> frame_of(const scene3d::MeshItemFieldBinding& b,
                                  const Scene3DFieldFrames& frames) {
  return b.field_kind == 1 ? frames.input : b.field_kind == 4 ? frames.field : std::span<const uint8_t>();
}

// One channel of a frame, bilinear between texel centres, clamped at the edges.
struct FieldSampler {
  std::span<const uint8_t> px;
  uint32_t w = 0, h = 0;
  float channel = 0.0f;
  bool invert = false;

  // Must hold before value or gradient is called, because texel indexes the bytes unchecked. An
  // empty frame, or one whose byte count does not match four bytes per pixel, fails here, and the
  // caller then skips the field.
  bool usable() const { return w > 0 && h > 0 && px.size() == size_t(w) * h * 4; }

  float texel(uint32_t x, uint32_t y) const {
    const uint8_t* q = &px[(size_t(y) * w + x) * 4];
    // Channel 0 is luminance with the Rec. 709 weights, taken directly from the stored bytes; 1 to
    // 4 pick red, green, blue and alpha.
    if (channel < 0.5f) return (0.2126f * q[0] + 0.7152f * q[1] + 0.0722f * q[2]) / 255.0f;
    const int c = channel < 1.5f ? 0 : channel < 2.5f ? 1 : channel < 3.5f ? 2 : 3;
    return q[c] / 255.0f;
  }

  float value(float u, float v) const {
    // The half-texel shift puts samples at texel centres. In a frame 4 wide, u = 0.5 gives x =
    // 1.5, an even mix of columns 1 and 2, while u = 0 gives x = -0.5, where both columns clamp to
    // 0 and the edge texel comes back alone.
    const float x = std::clamp(u, 0.0f, 1.0f) * float(w) - 0.5f;
    const float y = std::clamp(v, 0.0f, 1.0f) * float(h) - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    // The clamp has to precede the conversion, since converting a negative float such as -1 to an
    // unsigned integer is undefined.
    const auto col = [&](float c) { return uint32_t(std::clamp(c, 0.0f, float(w - 1))); };
    const auto row = [&](float r) { return uint32_t(std::clamp(r, 0.0f, float(h - 1))); };
    const uint32_t x0 = col(fx0), x1 = col(fx0 + 1), y0 = row(fy0), y1 = row(fy0 + 1);
    const float top = texel(x0, y0) + (texel(x1, y0) - texel(x0, y0)) * fx;
    const float bottom = texel(x0, y1) + (texel(x1, y1) - texel(x0, y1)) * fx;
    const float f = top + (bottom - top) * fy;
    return invert ? 1.0f - f : f;
  }

  // The difference between the neighbours one texel to either side, not divided by their distance:
  // a ramp that rises 0.1 per texel gives 0.2. At a border the outer sample clamps to the edge,
  // and inversion flips the sign.
  std::array<float, 2> gradient(float u, float v) const {
    const float tx = 1.0f / float(w), ty = 1.0f / float(h);
    return {value(u + tx, v) - value(u - tx, v), value(u, v + ty) - value(u, v - ty)};
  }
};

}  // namespace

// True only if some item reads the input frame through a field that has an effect; a binding with
// negligible strength does not count.
bool scene3d_items_sample_input(std::span<const scene3d::ResolvedMeshItem> items) {
  return std::any_of(items.begin(), items.end(), [](const scene3d::ResolvedMeshItem& item) {
    const auto& b = item.field_binding;
    return b.field_kind == 1 && (displaces(b) || bends_normals(b) || warps_uvs(b));
  });
}

// The device limit caps the size for the tier, so quality on a device limited to 2048 gets 2048.
// The result is at least 1, which keeps the reciprocal in fit_scene3d_shadows finite.
uint32_t scene3d_shadow_map_size(const Scene3DScene& scene, uint32_t max_texture_dimension) {
  const uint32_t tier = scene.performanceTier == Scene3DPerformanceTier::quality    ? 4096
                        : scene.performanceTier == Scene3DPerformanceTier::balanced ? 2048
                                                                                    : 1024;
  return std::min(std::max(max_texture_dimension, 1u), tier);
}

void fit_scene3d_shadows(gpu::SceneParams& p, gpu::GroundParams& ground, const Scene3DScene& scene,
                         std::span<const scene3d::ResolvedMeshItem> items, uint32_t width,
                         uint32_t height, uint32_t shadow_map_size) {
  // Both outputs are reset before any early return. The first filter component becomes 1 only at
  // the end, so it stays clear whenever no shadow is fitted.
  p.shadow_filter = {};
  ground = {};
  if (scene.outputPass != "beauty" || scene.lights.empty() || !scene.lights.front().castShadows) {
    return;
  }
  const Scene3DDirectionalLight& light = scene.lights.front();
  const Placement at = placement_of(scene, width, height);
  // 1., 2. The corners of every caster's box.
  std::vector<V3> points;
  // An inverted infinite box, so the first corner sets both ends.
  V3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const auto& item : items) {
    if (!casts_shadow(item) || !item.mesh || !item.mesh->bounds) continue;
    const auto& b = *item.mesh->bounds;
    // A displacement field moves vertices along their (unit) normals by at most
    // 0.5 x strength x 0.3 either way.
    const float grow = displaces(item.field_binding) ? 0.15f * item.field_binding.strength : 0.0f;
    // The three low bits of c choose min or max on each axis. The box grows in mesh space, before
    // placement, because displacement is also applied before scale and rotation.
    for (int c = 0; c < 8; ++c) {
      const V3 q{(c & 1) ? b.max[0] + grow : b.min[0] - grow, (c & 2) ? b.max[1] + grow : b.min[1] - grow,
                 (c & 4) ? b.max[2] + grow : b.min[2] - grow};
      const V3 w = at.place(item.transform, q);
      points.push_back(w);
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], w[k]), hi[k] = std::max(hi[k], w[k]);
    }
  }
  if (points.empty()) return;
  for (int k = 0; k < 3; ++k) {
    // A box that is still infinite, or has overflowed, cannot be fitted, so shadows stay off and
    // the ground stays reset.
    if (!std::isfinite(lo[k]) || !std::isfinite(hi[k])) return;
  }
  // 3. The ground rectangle.
  const Scene3DResolvedEnvironment& env = scene.environment;
  if (env.groundShadowEnabled) {
    const float ex = std::max(hi[0] - lo[0], 0.04f), ez = std::max(hi[2] - lo[2], 0.04f);
    // Half the caster box plus a margin of at least 0.5. For a width of 2 the margin is 1.55 and
    // the half extent 2.55; for a flat caster the width counts as 0.04 and the half extent is
    // 0.52.
    const float hx = std::max(0.65f * ex + 0.25f, 0.5f) + 0.5f * ex;
    const float hz = std::max(0.65f * ez + 0.25f, 0.5f) + 0.5f * ez;
    const float cx = (lo[0] + hi[0]) / 2, cz = (lo[2] + hi[2]) / 2;
    const float gy = env.groundHeightMode == "manual" ? env.groundHeight : lo[1];
    // The corners join the caster points so that the light box below also covers the ground that
    // receives the shadow. lo and hi keep describing the casters alone.
    for (int c = 0; c < 4; ++c) points.push_back({cx + ((c & 1) ? hx : -hx), gy, cz + ((c & 2) ? hz : -hz)});
    const auto colour = parse_scene3d_color(env.groundShadowColor);
    // The catcher mixes its shadow over the background as shown, so its colour stays sRGB.
    ground.center = {cx, gy, cz, 0.0f};
    ground.extent = {hx, hz, 0.0f, 0.0f};
    ground.style = {colour[0], colour[1], colour[2], env.groundShadowOpacity};
  }
  // 4. The light's basis.
  const V3 dir = scene3d_light_direction(light.yaw, light.pitch);
  // Points from the light into the scene, and straight down if the direction is degenerate.
  V3 forward = dot3(dir, dir) < 1e-6f ? V3{0, -1, 0} : V3{-dir[0], -dir[1], -dir[2]};
  V3 right = normalise_or_zero(cross3(forward, {0, 1, 0}));
  // A vertical light is parallel to the y axis, which makes the first cross product zero. The x
  // axis then serves instead: forward (0, -1, 0) gives right (0, 0, 1) and up (1, 0, 0).
  if (dot3(right, right) < 1e-6f) right = normalise_or_zero(cross3(forward, {1, 0, 0}));
  const V3 up = normalise_or_zero(cross3(right, forward));
  // 5. to 7. The box in light space.
  V3 llo{INFINITY, INFINITY, INFINITY}, lhi{-INFINITY, -INFINITY, -INFINITY};
  for (const V3& q : points) {
    const V3 l{dot3(q, right), dot3(q, up), dot3(q, forward)};
    for (int k = 0; k < 3; ++k) llo[k] = std::min(llo[k], l[k]), lhi[k] = std::max(lhi[k], l[k]);
  }
  const float size = float(shadow_map_size);
  float half[2], centre[2];
  for (int k = 0; k < 2; ++k) {
    // Slightly more than half the range, rounded up to a multiple of 1/1024 so that tiny changes
    // in the box rarely alter the texel size. A range of 2 gives 1.12, then 1147/1024, about
    // 1.1201.
    half[k] = std::max(0.55f * std::max(lhi[k] - llo[k], 0.04f) + 0.02f, 1e-6f);
    half[k] = std::ceil(half[k] * 1024.0f) / 1024.0f;
    const float texel = 2 * half[k] / size;
    centre[k] = (llo[k] + lhi[k]) / 2;
    // Snapping the centre to whole texels keeps the map's grid in place while casters move by less
    // than a texel, so shadow edges do not crawl. A zero, subnormal or non-finite texel size skips
    // the snap.
    if (std::isnormal(texel) && texel > 0) centre[k] = std::round(centre[k] / texel) * texel;
  }
  const float extent = std::max(lhi[2] - llo[2], 0.04f);
  const float padding = 0.08f * extent + 0.02f;
  p.shadow_right = v4(right, centre[0]);
  p.shadow_up = v4(up, centre[1]);
  // The fourth component is the padded near depth. Subtracting it and multiplying by the third
  // shadow parameter takes the padded range to 0 to 1: an extent of 2 gets 0.18 of padding at each
  // end, 2.36 in total.
  p.shadow_forward = v4(forward, llo[2] - padding);
  p.shadow_params = {1 / half[0], 1 / half[1], 1 / (extent + 2 * padding), 1 / size};
  // 8. The filter.
  const float softness = std::clamp(light.shadowSoftness, 0.0f, 1.0f);
  const float taps = scene.performanceTier == Scene3DPerformanceTier::quality    ? 25
                     : scene.performanceTier == Scene3DPerformanceTier::balanced ? 16
                                                                                 : 9;
  p.shadow_filter = {1.0f, softness, std::min(std::max(light.shadowBias, 0.0f), 0.02f),
                     std::min(std::max(light.shadowNormalBias, 0.0f), 0.05f)};
  p.shadow_quality = {taps, 0.25f + 2.75f * softness, size, 0.0f};
}

// Builds one vertex list and one triangle list for all items, with vertices already placed. Items
// without a drawable mesh add no object, so object indices here can differ from item indices.
Scene3DMeshGeometry scene3d_mesh_geometry(std::span<const scene3d::ResolvedMeshItem> items,
                                          const Scene3DScene& scene, uint32_t width,
                                          uint32_t height, const Scene3DFieldFrames& frames) {
  Scene3DMeshGeometry g;
  const Placement at = placement_of(scene, width, height);
  std::vector<std::pair<float, Scene3DGeometryLayer>> layered;
  for (const scene3d::ResolvedMeshItem& item : items) {
    if (!item.mesh || item.mesh->positions.empty() || item.mesh->triangles.empty()) continue;
    const scene3d::SceneMesh& mesh = *item.mesh;
    const scene3d::MeshItemTransform& t = item.transform;
    const uint64_t base = g.positions.size();
    // Triangle indices are 32-bit, so the first item that would exceed them ends the loop, and the
    // items after it are left out too.
    if (base + mesh.positions.size() > std::numeric_limits<uint32_t>::max()) break;
    const bool has_normals = mesh.normals.size() == mesh.positions.size();
    const bool has_colours = mesh.colors.size() == mesh.positions.size();
    const bool has_uvs = mesh.uvs.size() == mesh.positions.size();
    const scene3d::MeshItemFieldBinding& binding = item.field_binding;
    // Both frames share one width and height. A binding of another kind gets an empty frame, which
    // fails usable and turns the field off for this item.
    const FieldSampler field{frame_of(binding, frames), frames.width, frames.height,
                             binding.channel, binding.invert != 0};
    const bool sampled = field.usable();
    // Normals and tangents follow the inverse of the scale.
    const auto turn = [&](float x, float y, float z) {
      // Dividing by the scale keeps normals perpendicular to stretched surfaces. With scale_x 2, a
      // normal along (1, 1, 0) becomes (0.5, 1, 0) before normalising and leans away from the
      // stretched axis.
      return normalise(rotate({x / t.scale_x, y / t.scale_y, z / t.scale_z}, t.rotation_x,
                              t.rotation_y, t.rotation_z));
    };
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
      V3 q{mesh.positions[i][0], mesh.positions[i][1], mesh.positions[i][2]};
      std::array<float, 2> uv = has_uvs ? std::array<float, 2>{mesh.uvs[i][0], mesh.uvs[i][1]}
                                        : std::array<float, 2>{0.0f, 0.0f};
      V3 n{};
      if (has_normals) {
        const auto& m = mesh.normals[i];
        if (sampled && displaces(binding)) {
          // The middle value 0.5 leaves a vertex in place, while 0 and 1 move it by 0.15 x
          // strength inwards or outwards. A mesh without UVs samples (0, 0) for every vertex, so
          // each one moves by the same amount. The shadow fit's box growth relies on this limit.
          const float d = (field.value(uv[0], uv[1]) - 0.5f) * binding.strength * 0.3f;
          for (int k = 0; k < 3; ++k) q[k] += m[k] * d;
        }
        n = turn(m[0], m[1], m[2]);
      }
      if (sampled && warps_uvs(binding)) {
        const auto grad = field.gradient(uv[0], uv[1]);
        uv = {uv[0] + grad[0] * binding.strength * 0.08f, uv[1] + grad[1] * binding.strength * 0.08f};
      }
      g.positions.push_back(v4(at.place(t, q), 1.0f));
      g.normals.push_back(v4(n));
      g.uvs.push_back(uv);
      g.colours.push_back(has_colours ? mesh.colors[i] : gpu::RasterVec4{1, 1, 1, 1});
    }
    const uint32_t object = uint32_t(g.objects.size());
    const uint32_t first = uint32_t(g.triangles.size());
    for (const scene3d::Triangle& tri : mesh.triangles) {
      if (tri[0] >= mesh.positions.size() || tri[1] >= mesh.positions.size() ||
          tri[2] >= mesh.positions.size()) {
        // Drops only the triangle with a bad index. Layer counts are taken from the output list,
        // so they stay correct.
        continue;
      }
      g.triangles.push_back({uint32_t(base + tri[0]), uint32_t(base + tri[1]),
                             uint32_t(base + tri[2]), object});
    }
    const scene3d::MeshItemMaterial& m = item.material;
    // The normal tilt of "displacement", "normal" and "refraction" fields, applied per fragment.
    const float tilt = sampled && bends_normals(binding)
                           ? binding.strength * std::max(binding.normal_strength, 0.0f) * 4.0f
                           : 0.0f;
    const bool layer = is_layered(item);
    // The bits travel as a float, which holds whole numbers exactly only up to 2^24, so flag
    // values must stay below that.
    const float flags = float(scene3d_mesh_item_flags(item));
    g.objects.push_back(Scene3DGeometryObject{m.baseColor,
                         {m.roughness, m.metallic, m.specular, flags},
                         {m.emissiveColor[0], m.emissiveColor[1], m.emissiveColor[2],
                          m.emissiveStrength},
                         {m.environmentStrength, tilt, binding.channel + (binding.invert != 0 ? 8.0f : 0.0f),
                          float(binding.field_kind)}});
    if (layer) {
      // The sort depth is that of the item's origin, not of its nearest vertex. The canvas offset
      // is left out because it moves points along the camera's right and up axes, which does not
      // change their depth.
      const V3 rel{-at.cam.position[0], -at.cam.position[1], t.translate_z - at.cam.position[2]};
      layered.push_back({dot3(rel, at.cam.forward),
                         {first, uint32_t(g.triangles.size()) - first}});
    }
  }
  // Farthest first, so that nearer layers blend over farther ones. Stability keeps items at equal
  // depth in their given order.
  std::stable_sort(layered.begin(), layered.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, layer] : layered) g.layers.push_back(layer);
  return g;
}

// Gives the same far-to-near order as scene3d_mesh_geometry, but as indices into items instead of
// triangle ranges. The skip test and the depth key must match in both for the two paths to layer
// alike.
std::vector<uint32_t> scene3d_layer_order(std::span<const scene3d::ResolvedMeshItem> items,
                                          const Scene3DScene& scene) {
  const Scene3DCameraBasis cam = scene.camera ? scene3d_camera_basis(*scene.camera) : Scene3DCameraBasis{};
  std::vector<std::pair<float, uint32_t>> layered;
  for (uint32_t i = 0; i < items.size(); ++i) {
    const scene3d::ResolvedMeshItem& item = items[i];
    if (!item.mesh || item.mesh->positions.empty() || item.mesh->triangles.empty() || !is_layered(item)) continue;
    const V3 rel{-cam.position[0], -cam.position[1], item.transform.translate_z - cam.position[2]};
    layered.push_back({dot3(rel, cam.forward), i});
  }
  std::stable_sort(layered.begin(), layered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<uint32_t> out;
  for (const auto& [depth, index] : layered) out.push_back(index);
  return out;
}

namespace {

// The mesh as the GPU buffers are built from it: an attribute list counts only with one
// entry per position (normals may be partial: the mesh is then drawn flat).
struct SceneMeshSource {
  std::vector<gpu::MeshSourceRange> ranges;
  gpu::MeshSource source;

  explicit SceneMeshSource(const scene3d::SceneMesh& mesh) {
    const size_t n = mesh.positions.size();
    for (const scene3d::MaterialRange& r : mesh.material_ranges) {
      ranges.push_back({r.first_triangle, r.triangle_count, r.material_slot});
    }
    source.positions = mesh.positions;
    source.normals = mesh.normals;
    if (mesh.uvs.size() == n) source.uvs = mesh.uvs;
    if (mesh.tangents.size() == n) source.tangents = mesh.tangents;
    if (mesh.colors.size() == n) source.colors = mesh.colors;
    source.triangles = mesh.triangles;
    // Assigned after the loop, so the source sees the complete list.
    source.ranges = ranges;
  }
};

}  // namespace

std::expected<gpu::LayerBuffer, std::string> render_scene3d_meshes(
    const gpu::GpuContext& context, std::span<const scene3d::ResolvedMeshItem> items,
    const Scene3DScene& scene, const gpu::LayerBuffer& input, uint32_t width, uint32_t height,
    const quorvane::assets::AssetStore* store, std::optional<std::span<const uint8_t>> field) {
  // Checked before the HDR test, so a transparent result needs no HDR support, and before the
  // environment is built, so that work is not wasted on it.
  if (width == 0 || height == 0 || scene.renderTransparent || !scene.camera) {
    return upload_transparent_layer(context, width, height);
  }
  if (!context.supports_hdr_target) return std::unexpected(std::string(kScene3DHdrTargetUnavailable));
  const auto environment =
      build_scene3d_environment(scene.environment, uint32_t(scene.performanceTier), store);
  // The environment stays owned here until the call returns; the callee accepts null and then
  // renders without environment maps.
  return render_scene3d_meshes_lit_by(context, items, scene, input, width, height, environment.get(), store, field);
}

std::expected<gpu::LayerBuffer, std::string> render_scene3d_meshes_lit_by(
    const gpu::GpuContext& context, std::span<const scene3d::ResolvedMeshItem> items,
    const Scene3DScene& scene, const gpu::LayerBuffer& input, uint32_t width, uint32_t height,
    const Scene3DEnvironmentMaps* environment, const quorvane::assets::AssetStore* store,
    std::optional<std::span<const uint8_t>> field) {
  // Repeated because this function can also be called directly with an environment that is already
  // built.
  if (width == 0 || height == 0 || scene.renderTransparent || !scene.camera) {
    return upload_transparent_layer(context, width, height);
  }
  if (!context.supports_hdr_target) return std::unexpected(std::string(kScene3DHdrTargetUnavailable));
  uint32_t samples = 1;
  // Any request above one sample becomes 4, so 2 and 8 are treated alike. Without device support
  // the render continues with one sample and a warning.
  if (scene.msaaSamples > 1) {
    if (context.supports_hdr_msaa4) {
      samples = 4;
    } else {
      QV_WARN("quorvane_lib::gpu::mesh", "Scene3D v2 HDR target does not support 4x MSAA; using single-sample HDR");
    }
  }
  const std::span<const uint8_t> field_frame = field.value_or(std::span<const uint8_t>());
  std::shared_ptr<const gpu::EnvironmentTextures> textures;
  if (environment) {
    auto made = scene3d_environment_textures(context, *environment);
    if (!made) return std::unexpected(std::move(made.error()));
    // Held until the end of the function because the raster scene stores only a raw pointer to it.
    // The same goes for map_groups, whose entries are handed to the items as raw pointers.
    textures = std::move(*made);
  }
  const Scene3DMaterialData material =
      scene3d_item_material_maps(items, store, context.limits().maxTextureDimension2D);
  auto maps = gpu::shared_material_map_bindings();
  if (!maps) return std::unexpected(maps.error());
  auto map_groups = scene3d_material_map_groups(context, material, (*maps)->fragment_layout.get());
  if (!map_groups) return std::unexpected(std::move(map_groups.error()));

  // One entry per item, even for those without a mesh, because the layer order and the map groups
  // are addressed by item index. An item without a mesh just keeps its buffers unset.
  std::vector<gpu::MeshRasterItem> drawn(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const scene3d::ResolvedMeshItem& item = items[i];
    gpu::MeshRasterItem& r = drawn[i];
    if (item.mesh && !item.mesh->positions.empty() && !item.mesh->triangles.empty()) {
      const SceneMeshSource mesh(*item.mesh);
      auto buffers = gpu::mesh_raster_buffers(context, item.mesh_key, mesh.source);
      if (!buffers) return std::unexpected(std::move(buffers.error()));
      r.buffers = std::move(*buffers);
    }
    r.object = scene3d_object_params(item);
    r.flags = scene3d_mesh_item_flags(item);
    r.material_maps = (*map_groups)[i].get();
    // An operator samples the input itself, or the layer's field frame when there is one;
    // on a frame that is not there it changes nothing.
    const scene3d::MeshItemFieldBinding& b = item.field_binding;
    const gpu::MeshFieldSource source = b.field_kind == 1                          ? gpu::MeshFieldSource::input
                                        : b.field_kind == 4 && !field_frame.empty() ? gpu::MeshFieldSource::field
                                                                                   : gpu::MeshFieldSource::none;
    if (source != gpu::MeshFieldSource::none && (displaces(b) || bends_normals(b) || warps_uvs(b))) {
      r.field = source;
      r.object.field = {b.mode, b.strength, b.normal_strength, b.channel + (b.invert != 0 ? 8.0f : 0.0f)};
    }
  }
  const std::vector<uint32_t> layers = scene3d_layer_order(items, scene);
  gpu::MeshRasterScene raster;
  raster.scene = scene3d_scene_params(scene, width, height, environment);
  // Needs raster.scene to be filled already: assigning the scene parameters afterwards would
  // overwrite the shadow fields set here.
  fit_scene3d_shadows(raster.scene, raster.ground, scene, items, width, height,
                      scene3d_shadow_map_size(scene, context.limits().maxTextureDimension2D));
  raster.output = scene3d_output_params(scene);
  raster.items = drawn;
  raster.layers = layers;
  raster.environment_textures = textures.get();
  return gpu::run_mesh_render(context, raster, width, height, input, samples, field_frame);
}

}  // namespace quorvane::effects
