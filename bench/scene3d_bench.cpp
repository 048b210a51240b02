// deps: qv_effects_scene3d
// A 3D scene at 1920 x 1080 with ten meshes (built-in primitive shapes, 2k to 10k triangles
// each) on the machine's Vulkan driver (Mesa's lavapipe from scripts/setup when no other
// driver is chosen): the mesh raster's per-frame work (object blocks, a mesh buffer cache
// lookup per item: the meshes went up with the first frame), its render passes (depth, then
// shading at the nearest surface into the HDR target), the output pass and the readback;
// `uploads` counts the meshes uploaded during the timed frames (0 when the cache holds them). lavapipe runs on the CPU, so the figures show the cost
// on a software driver, not a GPU's speed. QV_BENCH_SMOKE=1 shrinks the frame and runs once.
// The second row gives each mesh a procedural material preset (metals, woods, carbon fibre,
// leather, marble, velvet, glass, concrete, satin), whose surfaces and relief are computed per
// pixel. The third row draws the plain meshes over the input frame (copied into a texture on
// the GPU) with the light's shadow map and the ground catcher's shadow in its own pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_support.h"
#include "effects/scene3d/mesh/primitive_shapes.h"
#include "effects/scene3d/mesh_raster.h"
#include "gpu/context/gpu_context.h"
#include "gpu/context/readback.h"
#include "gpu/mesh/mesh_gpu_buffers.h"
#include "renderer/stack/stack_items.h"

namespace {

namespace fx = quorvane::effects;
namespace s3 = quorvane::effects::scene3d;
namespace gpu = quorvane::gpu;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

std::vector<s3::ResolvedMeshItem> ten_meshes(bool presets) {
  const char* materials[] = {"brushed_steel", "oak",  "carbon_fiber", "leather",     "marble",
                             "velvet",        "gold", "clear_glass",  "concrete",    "satin"};
  const char* names[] = {"sphere", "cube", "torus", "cylinder", "cone",
                         "capsule", "pebble", "sphere", "torus", "cube"};
  std::vector<s3::ResolvedMeshItem> items;
  for (int i = 0; i < 10; ++i) {
    auto mesh = s3::build_primitive_mesh(
        quorvane::json::Value{{"primitive", names[i]}, {"segments", 64}});
    if (!mesh) mesh = s3::build_primitive_mesh(quorvane::json::Value{{"primitive", "sphere"}});
    s3::finalize_scene_mesh(*mesh);
    s3::ResolvedMeshItem item;
    item.mesh = std::make_shared<s3::SceneMesh>(std::move(*mesh));
    item.mesh_key = 0x5ce11e000ull + uint64_t(i) + (presets ? 100 : 0);  // as the item resolver keys them
    item.material.baseColor = {0.3f + 0.07f * i, 0.5f, 0.9f - 0.06f * i, 1.0f};
    item.transform.translate_x = -0.36f + 0.18f * float(i % 5);  // canvas offsets
    item.transform.translate_y = i < 5 ? 0.2f : -0.2f;
    item.transform.translate_z = -0.2f * float(i % 3);
    item.transform.scale_x = item.transform.scale_y = item.transform.scale_z = 0.4f;
    if (const s3::MaterialPreset* p = presets ? s3::find_material_preset(materials[i]) : nullptr) {
      item.material.presetCode = p->code;
      item.material.metallic = p->metallic;
      item.material.roughness = p->roughness;
      item.material.normalStrength = p->normalStrength;
      item.material.textureScale = p->textureScale;
      item.material.grainStrength = p->grainStrength;
      item.material.transmission = p->transmission;
      item.material.thickness = p->thickness;
    }
    items.push_back(std::move(item));
  }
  return items;
}

fx::Scene3DScene lit_scene(bool ground_over_input) {
  quorvane::renderer::Scene3DDescriptor d;
  d.id = "bench";
  d.cameraId = "cam";
  d.environment.background = "transparent";  // the opaque share is the meshes' coverage
  fx::Scene3DNode cam;
  cam.id = "cam";
  cam.kind = "camera";
  cam.nodeType = "orbitCamera";
  cam.parameters = quorvane::json::Value{{"distance", 1.6}, {"yaw", 15}, {"pitch", 10}};
  fx::Scene3DNode sun;
  sun.id = "sun";
  sun.kind = "light";
  sun.nodeType = "directionalLight";
  sun.parameters = quorvane::json::Value{{"intensity", 2}};
  if (ground_over_input) {
    d.environment.background = "input";
    sun.parameters = quorvane::json::Value{{"intensity", 2}, {"castShadows", true}};
  }
  d.children = {cam, sun};
  fx::Scene3DScene scene = fx::build_scene3d_scene(d, {1920, 1080, 0.0f, {}});
  if (ground_over_input) {
    scene.environment.groundShadowEnabled = true;
    scene.environment.groundShadowOpacity = 0.6f;
    scene.environment.groundShadowColor = "#000000";
    scene.environment.groundHeightMode = "manual";
    scene.environment.groundHeight = -0.45f;
  }
  return scene;
}

void run_ten_meshes(benchmark::State& state, bool presets, bool ground_over_input = false) {
  const uint32_t w = dimension(1920), h = dimension(1080);
  auto context = gpu::shared_gpu_context();
  if (!context) {
    state.SkipWithError(context.error().c_str());
    return;
  }
  const auto items = ten_meshes(presets);
  size_t triangles = 0;
  for (const auto& item : items) triangles += item.mesh->triangles.size();
  const fx::Scene3DScene scene = lit_scene(ground_over_input);
  const std::vector<uint8_t> input(size_t(w) * h * 4, ground_over_input ? 160 : 0);
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, input);
  auto frame = [&]() -> std::expected<std::vector<uint8_t>, std::string> {
    auto out = fx::render_scene3d_meshes(**context, items, scene, in, w, h);
    if (!out) return std::unexpected(out.error());
    return gpu::read_back_layer_buffer(**context, *out, out->size(), w, h);
  };
  // Programs and the environment are built outside the timing; a software driver compiles the
  // shading programs on their first submission, which may take longer than a frame may.
  const auto usual_wait = quorvane::gpu::gpu_readback_wait_limit();
  quorvane::gpu::set_gpu_readback_wait_limit(std::chrono::minutes(2));
  auto warm = frame();
  quorvane::gpu::set_gpu_readback_wait_limit(usual_wait);
  if (!warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  size_t opaque = 0;
  for (size_t i = 3; i < warm->size(); i += 4) opaque += (*warm)[i] == 255;
  const uint64_t uploads = gpu::shared_mesh_buffer_cache().uploads();
  for (auto _ : state) {
    auto out = frame();
    benchmark::DoNotOptimize(out);
  }
  state.counters["triangles"] = double(triangles);
  state.counters["opaque_share"] = double(opaque) / double(size_t(w) * h);
  state.counters["uploads"] = double(gpu::shared_mesh_buffer_cache().uploads() - uploads);
}
void BM_Scene3DTenMeshes1080p(benchmark::State& state) { run_ten_meshes(state, false); }
void BM_Scene3DTenPresetMeshes1080p(benchmark::State& state) { run_ten_meshes(state, true); }
void BM_Scene3DTenMeshesGroundOverInput1080p(benchmark::State& state) { run_ten_meshes(state, false, true); }
BENCHMARK(BM_Scene3DTenMeshes1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(5));
BENCHMARK(BM_Scene3DTenPresetMeshes1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(5));
BENCHMARK(BM_Scene3DTenMeshesGroundOverInput1080p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(iterations(5));

}  // namespace
