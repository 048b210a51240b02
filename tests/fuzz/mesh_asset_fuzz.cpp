// deps: qv_effects_scene3d_mesh
// variants: obj svg
// max_len: 1024
// libFuzzer targets for the other model files a 3D scene item reads: Wavefront OBJ text and
// SVG artwork extruded into solids. Any bytes are checked without a crash; a mesh that reads
// has attribute lists that are empty or one entry per position, triangles that index its
// vertices, and material ranges that cover every triangle once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "effects/scene3d/mesh/obj_model.h"
#include "effects/scene3d/mesh/text_mesh.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::effects::scene3d;
  using fuzz_checks::require;
  const std::span<const uint8_t> bytes(data, size);
  constexpr bool obj = std::string_view(QV_FUZZ_VARIANT) == "obj";
  auto mesh = obj ? parse_obj_model(bytes) : build_svg_item_mesh(bytes, qj::Value{{"bevelSize", 0.02}, {"bevelSegments", 2}});
  if (!mesh) {
    require(!mesh.error().empty(), "a refusal has a message");
    return 0;
  }
  const size_t n = mesh->positions.size();
  require(mesh->normals.empty() || mesh->normals.size() == n, "normals match positions");
  require(mesh->uvs.empty() || mesh->uvs.size() == n, "texture coordinates match positions");
  require(mesh->colors.empty() || mesh->colors.size() == n, "colours match positions");
  for (const Triangle& t : mesh->triangles) {
    require(t[0] < n && t[1] < n && t[2] < n, "triangles index the mesh's vertices");
  }
  finalize_scene_mesh(*mesh);
  uint64_t covered = 0;
  for (const MaterialRange& r : mesh->material_ranges) {
    require(r.first_triangle == covered, "material ranges follow each other");
    covered += r.triangle_count;
  }
  require(covered == mesh->triangles.size() || n == 0, "material ranges cover every triangle");
  return 0;
}
