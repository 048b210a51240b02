// deps: qv_effects_scene3d_mesh qv_gpu
// 3D mesh work on the CPU: one animation frame of a 50,176-vertex skinned model (a 224 x 224
// grid bound to a chain of 32 joints, four influences a vertex) posed through the node tree
// and finalised for drawing, as item resolution does for every frame of an animated import;
// the same with the animation clip sampled from its glTF document; and the whole catalogue
// of built-in primitives at 64 segments; and the grid turned into the GPU form of the mesh
// raster (64-byte vertices, indices, draw ranges), which happens once per mesh cache key.
// QV_BENCH_SMOKE=1 shrinks the grid and runs each once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "effects/scene3d/mesh/gltf_model.h"
#include "effects/scene3d/mesh/primitive_shapes.h"
#include "gpu/mesh/mesh_gpu_buffers.h"

namespace {

namespace s3 = quorvane::effects::scene3d;
using quorvane::bench::iterations;
using quorvane::bench::smoke;

constexpr uint32_t kJoints = 32;

uint32_t side() { return smoke() ? 32 : 224; }

s3::GltfTemplateModel skinned_grid() {
  const uint32_t n = side();
  s3::GltfTemplateModel model;
  // Node 0 carries the mesh; nodes 1..32 are a chain of joints along y.
  model.nodes.resize(1 + kJoints);
  model.parents.assign(1 + kJoints, std::nullopt);
  for (uint32_t j = 0; j < kJoints; ++j) {
    model.nodes[1 + j].translation = {0, j == 0 ? -1.0f : 2.0f / kJoints, 0};
    if (j > 0) model.parents[1 + j] = j;
  }
  s3::GltfPrimitive prim;
  s3::GltfSkin skin;
  for (uint32_t j = 0; j < kJoints; ++j) {
    skin.joint_nodes.push_back(1 + j);
    s3::Mat4 inverse = s3::kIdentity4;
    inverse[13] = 1.0f - 2.0f * float(j) / kJoints;
    skin.inverse_bind_matrices.push_back(inverse);
  }
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) {
      const float y = 2.0f * float(r) / float(n - 1) - 1.0f;
      prim.mesh.positions.push_back({2.0f * float(c) / float(n - 1) - 1.0f, y, 0.0f});
      prim.mesh.normals.push_back({0, 0, 1});
      prim.mesh.uvs.push_back({float(c) / float(n - 1), float(r) / float(n - 1)});
      const float along = (y + 1.0f) / 2.0f * float(kJoints - 1);
      const float j0 = std::floor(along);
      const float f = along - j0;
      skin.joints.push_back({j0, std::min(j0 + 1, float(kJoints - 1)), 0, 0});
      skin.weights.push_back({1 - f, f, 0, 0});
      if (r + 1 < n && c + 1 < n) {
        const uint64_t i = uint64_t(r) * n + c;
        prim.mesh.triangles.push_back({i, i + n, i + 1});
        prim.mesh.triangles.push_back({i + 1, i + n, i + n + 1});
      }
    }
  }
  s3::finalize_scene_mesh(prim.mesh);
  prim.skin = std::move(skin);
  model.primitives.push_back(std::move(prim));
  return model;
}

// Every joint bent a little about z, by an angle that changes with the frame.
std::vector<s3::GltfNode> bent(const s3::GltfTemplateModel& model, int frame) {
  std::vector<s3::GltfNode> nodes = model.nodes;
  const float a = 0.02f * std::sin(0.1f * float(frame));
  for (uint32_t j = 1; j <= kJoints; ++j) nodes[j].rotation = {0, 0, std::sin(a / 2), std::cos(a / 2)};
  return nodes;
}

void BM_PoseSkinnedModel(benchmark::State& state) {
  const s3::GltfTemplateModel model = skinned_grid();
  int frame = 0;
  for (auto _ : state) {
    auto posed = s3::walk_gltf_node_tree(model, bent(model, frame++));
    if (!posed) state.SkipWithError(posed.error().c_str());
    s3::SceneMesh& mesh = s3::make_scene_mesh_unique((*posed)[0].mesh);
    s3::finalize_scene_mesh(mesh);
    benchmark::DoNotOptimize(mesh.positions.data());
  }
  state.counters["vertices"] = double(model.primitives[0].mesh.positions.size());
  state.SetItemsProcessed(state.iterations() * int64_t(model.primitives[0].mesh.positions.size()));
}
BENCHMARK(BM_PoseSkinnedModel)->Unit(benchmark::kMillisecond)->Iterations(iterations(30));

void BM_PoseFromAnimationClip(benchmark::State& state) {
  s3::GltfTemplateModel model = skinned_grid();
  // A rotation channel on every joint, sampled from accessors in the document's buffer.
  std::vector<float> floats = {0.0f, 1.0f};
  for (int k = 0; k < 2; ++k) {
    const float a = 0.02f * float(k);
    floats.insert(floats.end(), {0, 0, std::sin(a / 2), std::cos(a / 2)});
  }
  std::vector<uint8_t> buffer(floats.size() * 4);
  std::memcpy(buffer.data(), floats.data(), buffer.size());
  quorvane::json::Value root = {
      {"bufferViews", {{{"byteOffset", 0}, {"byteLength", 8}}, {{"byteOffset", 8}, {"byteLength", 32}}}},
      {"accessors", {{{"bufferView", 0}, {"componentType", 5126}, {"type", "SCALAR"}, {"count", 2}},
                     {{"bufferView", 1}, {"componentType", 5126}, {"type", "VEC4"}, {"count", 2}}}}};
  quorvane::json::Value channels = quorvane::json::Value::array();
  for (uint32_t j = 1; j <= kJoints; ++j) {
    channels.push_back({{"sampler", 0}, {"target", {{"node", j}, {"path", "rotation"}}}});
  }
  root["animations"] = {{{"samplers", {{{"input", 0}, {"output", 1}}}}, {"channels", channels}}};
  s3::ContentHash hash{};
  hash[0] = 0xB7;
  model.content_hash = hash;
  int frame = 0;
  for (auto _ : state) {
    const quorvane::json::Value params = {{"animationTime", 0.01 * (frame++ % 100)}};
    auto posed = s3::pose_gltf_template(model, root, buffer, params);
    if (!posed) state.SkipWithError(posed.error().c_str());
    benchmark::DoNotOptimize((*posed)[0].mesh->positions.data());
  }
}
BENCHMARK(BM_PoseFromAnimationClip)->Unit(benchmark::kMillisecond)->Iterations(iterations(30));

void BM_PrimitiveCatalogue(benchmark::State& state) {
  size_t vertices = 0;
  for (auto _ : state) {
    vertices = 0;
    for (std::string_view name : s3::primitive_names()) {
      auto mesh = s3::build_primitive_mesh({{"primitive", std::string(name)}, {"segments", 64}});
      if (!mesh) state.SkipWithError(mesh.error().c_str());
      vertices += mesh->positions.size();
    }
  }
  state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_PrimitiveCatalogue)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_MeshGpuGeometry(benchmark::State& state) {
  const s3::GltfTemplateModel model = skinned_grid();
  const s3::SceneMesh& mesh = model.primitives[0].mesh;
  std::vector<quorvane::gpu::MeshSourceRange> ranges;
  for (const s3::MaterialRange& r : mesh.material_ranges) {
    ranges.push_back({r.first_triangle, r.triangle_count, r.material_slot});
  }
  const quorvane::gpu::MeshSource source{mesh.positions, mesh.normals, mesh.uvs, mesh.tangents,
                                         mesh.colors, mesh.triangles, ranges};
  for (auto _ : state) {
    auto g = quorvane::gpu::build_mesh_gpu_geometry(source);
    if (!g || !*g) state.SkipWithError("nothing to draw");
    benchmark::DoNotOptimize(g);
  }
  state.counters["vertices"] = double(mesh.positions.size());
  state.SetItemsProcessed(state.iterations() * int64_t(mesh.positions.size()));
}
BENCHMARK(BM_MeshGpuGeometry)->Unit(benchmark::kMillisecond)->Iterations(iterations(30));

}  // namespace
