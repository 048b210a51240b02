#include "effects/scene3d/mesh_raster.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "effects/scene3d/image_plane.h"
#include "effects/scene3d/scene3d_camera.h"
#include "effects/scene3d/scene3d_render.h"

namespace quorvane::effects {

namespace {

using V3 = std::array<float, 3>;

gpu::RasterVec4 v4(const V3& a, float w = 0.0f) { return {a[0], a[1], a[2], w}; }

// About y, then x, then z.
V3 rotate(V3 v, float rx, float ry, float rz) {
  v = {v[0] * std::cos(ry) + v[2] * std::sin(ry), v[1], -v[0] * std::sin(ry) + v[2] * std::cos(ry)};
  v = {v[0], v[1] * std::cos(rx) - v[2] * std::sin(rx), v[1] * std::sin(rx) + v[2] * std::cos(rx)};
  return {v[0] * std::cos(rz) - v[1] * std::sin(rz), v[0] * std::sin(rz) + v[1] * std::cos(rz), v[2]};
}

float dot3(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

V3 normalise(V3 a) {
  const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return l <= 1e-6f ? V3{} : V3{a[0] / l, a[1] / l, a[2] / l};
}

}  // namespace

gpu::MeshRasterParams scene3d_mesh_raster_params(const Scene3DScene& scene, uint32_t width,
                                                 uint32_t height,
                                                 const Scene3DEnvironmentMaps* environment) {
  gpu::MeshRasterParams p{};
  p.width = width;
  p.height = height;
  p.output_mode = scene.outputPass == "normals" ? 2 : scene.outputPass == "depth" ? 1 : 0;
  p.tonemap = scene.tonemap == "aces" ? 1 : 0;
  const Scene3DResolvedEnvironment& env = scene.environment;
  const std::string& bg = env.background;
  p.background_mode = bg == "solid"                              ? 1
                      : bg == "input"                            ? 2
                      : bg == "gradient" || bg == "environment" ? 3
                                                                 : 0;
  const float aspect = height == 0 ? 1.0f : float(width) / float(height);
  if (scene.camera) {
    const Scene3DCameraBasis b = scene3d_camera_basis(*scene.camera);
    p.view = {aspect, b.tanHalfFov, scene.camera->near, std::max(scene.camera->far, scene.camera->near)};
    p.camera_pos = v4(b.position);
    p.camera_right = v4(b.right);
    p.camera_up = v4(b.up);
    p.camera_forward = v4(b.forward);
  }
  float yaw = -35.0f, pitch = 35.0f, intensity = 1.0f;
  std::string colour = "#ffffff";
  if (!scene.lights.empty()) {
    const Scene3DDirectionalLight& l = scene.lights.front();
    yaw = l.yaw;
    pitch = l.pitch;
    intensity = l.intensity;
    colour = l.color;
  }
  p.light_dir = v4(scene3d_light_direction(yaw, pitch), intensity);
  p.light_color = parse_scene3d_color(colour);
  const auto ambient = parse_scene3d_color(env.ambientColor);
  p.ambient = {ambient[0], ambient[1], ambient[2], env.ambientIntensity};
  p.background_color = parse_scene3d_color(env.backgroundColor);
  p.gradient_a = parse_scene3d_color(env.gradientColorA);
  p.gradient_b = parse_scene3d_color(env.gradientColorB);
  const float angle = env.gradientAngle * std::numbers::pi_v<float> / 180.0f;
  p.gradient = {std::cos(angle), std::sin(angle), env.gradientOffset, std::exp2(scene.exposure)};
  if (environment && !environment->specular.empty()) {
    p.environment = {env.environmentIntensity, env.environmentRotation / 360.0f,
                     environment->highestLevel, 0.0f};
    p.environment_size = {float(environment->irradiance.width), float(environment->irradiance.height),
                          float(environment->specular.front().width),
                          float(environment->specular.front().height)};
  }
  return p;
}

std::vector<gpu::RasterVec4> scene3d_environment_texels(const Scene3DEnvironmentMaps& maps) {
  std::vector<gpu::RasterVec4> out(maps.irradiance.texels.begin(), maps.irradiance.texels.end());
  for (const auto& level : maps.specular) out.insert(out.end(), level.texels.begin(), level.texels.end());
  return out;
}

Scene3DMeshGeometry scene3d_mesh_geometry(std::span<const scene3d::ResolvedMeshItem> items,
                                          const Scene3DScene& scene, uint32_t width,
                                          uint32_t height) {
  Scene3DMeshGeometry g;
  const Scene3DCameraBasis cam =
      scene.camera ? scene3d_camera_basis(*scene.camera) : Scene3DCameraBasis{};
  const float aspect = height == 0 ? 1.0f : float(width) / float(height);
  for (const scene3d::ResolvedMeshItem& item : items) {
    if (!item.mesh || item.mesh->positions.empty() || item.mesh->triangles.empty()) continue;
    const scene3d::SceneMesh& mesh = *item.mesh;
    const scene3d::MeshItemTransform& t = item.transform;
    const uint64_t base = g.positions.size();
    if (base + mesh.positions.size() > std::numeric_limits<uint32_t>::max()) break;
    const bool has_normals = mesh.normals.size() == mesh.positions.size();
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
      const auto& q = mesh.positions[i];
      const V3 world = rotate({q[0] * t.scale_x, q[1] * t.scale_y, q[2] * t.scale_z}, t.rotation_x,
                              t.rotation_y, t.rotation_z);
      V3 w{world[0], world[1], world[2] + t.translate_z};
      if (std::fabs(t.translate_x) > 1e-6f || std::fabs(t.translate_y) > 1e-6f) {
        // The canvas offset: moved along the camera axes so that the point projects
        // translate x 2 away in normalised device coordinates.
        const V3 rel{w[0] - cam.position[0], w[1] - cam.position[1], w[2] - cam.position[2]};
        const float depth = std::max(dot3(rel, cam.forward), 0.0001f);
        const float sx = t.translate_x * 2 * depth * cam.tanHalfFov * aspect;
        const float sy = t.translate_y * 2 * depth * cam.tanHalfFov;
        for (int k = 0; k < 3; ++k) w[k] += cam.right[k] * sx + cam.up[k] * sy;
      }
      g.positions.push_back({w[0], w[1], w[2], 1.0f});
      V3 n{};
      if (has_normals) {
        const auto& m = mesh.normals[i];
        // Normals follow the inverse of the scale.
        n = normalise(rotate({m[0] / t.scale_x, m[1] / t.scale_y, m[2] / t.scale_z}, t.rotation_x,
                             t.rotation_y, t.rotation_z));
      }
      g.normals.push_back(v4(n));
    }
    const uint32_t object = uint32_t(g.objects.size());
    for (const scene3d::Triangle& tri : mesh.triangles) {
      if (tri[0] >= mesh.positions.size() || tri[1] >= mesh.positions.size() ||
          tri[2] >= mesh.positions.size()) {
        continue;
      }
      g.triangles.push_back({uint32_t(base + tri[0]), uint32_t(base + tri[1]),
                             uint32_t(base + tri[2]), object});
    }
    const scene3d::MeshItemMaterial& m = item.material;
    g.objects.push_back({m.baseColor, {m.roughness, m.metallic, m.specular, 0.0f}});
  }
  return g;
}

std::expected<gpu::LayerBuffer, std::string> render_scene3d_meshes(
    const gpu::GpuContext& context, std::span<const scene3d::ResolvedMeshItem> items,
    const Scene3DScene& scene, const gpu::LayerBuffer& input, uint32_t width, uint32_t height,
    const commands::assets::AssetStore* store) {
  if (width == 0 || height == 0 || scene.renderTransparent || !scene.camera) {
    return upload_transparent_layer(context, width, height);
  }
  if (!context.supports_hdr_target) return std::unexpected(std::string(kScene3DHdrTargetUnavailable));
  auto pipelines = gpu::shared_mesh_raster_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  const Scene3DMeshGeometry g = scene3d_mesh_geometry(items, scene, width, height);
  const auto environment =
      build_scene3d_environment(scene.environment, uint32_t(scene.performanceTier), store);
  const std::vector<gpu::RasterVec4> texels = scene3d_environment_texels(*environment);
  const gpu::MeshRasterGeometry geometry{g.positions, g.normals, g.triangles, g.objects, texels};
  return gpu::run_mesh_raster(context, **pipelines,
                              scene3d_mesh_raster_params(scene, width, height, environment.get()),
                              geometry, input);
}

}  // namespace quorvane::effects
