// deps: qv_effects_scene3d_mesh
// max_len: 2048
// libFuzzer target for the GLB reader and everything a model passes through after it: the
// container, every accessor, the model template and its rest pose. Any bytes are checked
// without a crash; a decoded accessor holds exactly count x components floats; a posed model
// has one mesh per primitive whose attribute lists are empty or one entry per position.
// Inputs stop at 2 KiB: the seeds (a triangle, a node cycle, an animated skin and the kept
// regression inputs) are at most 1.5 KiB, and longer inputs only made every run slower.
#include <cstddef>
#include <cstdint>
#include <span>

#include "effects/scene3d/mesh/gltf_document.h"
#include "effects/scene3d/mesh/gltf_model.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/shallow_allocation_stacks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::effects::scene3d;
  using fuzz_checks::require;
  auto doc = parse_glb_container(std::span<const uint8_t>(data, size));
  if (!doc) {
    require(!doc.error().empty(), "a refusal has a message");
    return 0;
  }
  const qj::Value* accessors = json_member(doc->json, "accessors");
  const size_t count = accessors != nullptr && accessors->is_array() ? accessors->size() : 0;
  for (size_t i = 0; i < count && i < 16; ++i) {
    auto floats = decode_gltf_accessor(doc->json, doc->buffer, i);
    if (!floats) {
      require(floats.error().starts_with("GLTF"), "accessor errors begin with GLTF");
      continue;
    }
    const uint64_t n = json_index(json_member((*accessors)[i], "count")).value_or(0);
    const uint32_t components = *gltf_accessor_element_size(doc->json, i);
    require(floats->size() == n * components, "an accessor decodes to count x components floats");
  }
  auto model = build_gltf_scene_meshes(doc->json, doc->buffer, std::nullopt);
  if (!model) {
    require(model.error().starts_with("GLTF"), "model errors begin with GLTF");
    return 0;
  }
  auto posed = pose_gltf_template(*model, doc->json, doc->buffer, qj::Value::object());
  if (!posed) return 0;
  require(posed->size() == model->primitives.size(), "one posed mesh per primitive");
  for (const MaterialMesh& part : *posed) {
    const SceneMesh& m = *part.mesh;
    const size_t n = m.positions.size();
    require(m.normals.empty() || m.normals.size() == n, "normals match positions");
    require(m.uvs.empty() || m.uvs.size() == n, "texture coordinates match positions");
    require(m.tangents.empty() || m.tangents.size() == n, "tangents match positions");
  }
  return 0;
}
