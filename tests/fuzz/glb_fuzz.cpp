// deps: qv_effects_scene3d_mesh
// max_len: 2048
// libFuzzer target for the GLB reader and everything a model passes through after it: the
// container, every accessor, the model template and its rest pose. Any bytes are checked
// without a crash; a decoded accessor holds exactly count x components floats; a posed model
// has one mesh per primitive whose attribute lists are empty or one entry per position.
// Inputs stop at 2 KiB: the seeds (a triangle, a node cycle, an animated skin and the kept
// regression inputs) are at most 1.5 KiB, and longer inputs only made every run slower.
// Each input is read as the editor reads a stored model, under a content hash: the accessors
// checked here go into the decoded-accessor cache, so the template and the pose take them from
// there instead of decoding them a second time. Every input is one model with one hash, and
// the caches are emptied when it ends: no input sees another's accessors, and each run frees
// everything it allocated.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "effects/scene3d/mesh/gltf_document.h"
#include "effects/scene3d/mesh/gltf_model.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/shallow_allocation_stacks.h"

namespace {

namespace s3d = quorvane::effects::scene3d;

struct EmptyCachesAtEnd {
  ~EmptyCachesAtEnd() {
    s3d::gltf_accessor_cache().clear();
    s3d::gltf_index_cache().clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::effects::scene3d;
  using fuzz_checks::require;
  auto doc = parse_glb_container(std::span<const uint8_t>(data, size));
  if (!doc) {
    require(!doc.error().empty(), "a refusal has a message");
    return 0;
  }
  const EmptyCachesAtEnd empty_caches_at_end;
  const std::optional<ContentHash> hash = ContentHash{};
  const qj::Value* accessors = json_member(doc->json, "accessors");
  const size_t count = accessors != nullptr && accessors->is_array() ? accessors->size() : 0;
  for (size_t i = 0; i < count && i < 16; ++i) {
    auto floats = load_gltf_accessor_cached(doc->json, doc->buffer, i, hash);
    if (!floats) {
      require(floats.error().starts_with("GLTF"), "accessor errors begin with GLTF");
      continue;
    }
    const uint64_t n = json_index(json_member((*accessors)[i], "count")).value_or(0);
    const uint32_t components = *gltf_accessor_element_size(doc->json, i);
    require((*floats)->size() == n * components,
            "an accessor decodes to count x components floats");
  }
  auto model = build_gltf_scene_meshes(doc->json, doc->buffer, hash);
  if (!model) {
    require(model.error().starts_with("GLTF"), "model errors begin with GLTF");
    return 0;
  }
  static const qj::Value no_parameters = qj::Value::object();
  auto posed = pose_gltf_template(*model, doc->json, doc->buffer, no_parameters);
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
