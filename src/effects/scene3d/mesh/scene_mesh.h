// The triangle mesh that every 3D mesh item is built into, and the readers of item settings.
//
// A `SceneMesh` holds parallel vertex lists and 64-bit triangle indices. An attribute list
// (normals, uvs, tangents, colors) counts only when it has exactly one entry per position;
// any other length is treated as absent and is replaced or emptied by `finalize_scene_mesh`.
// Builders append to a mesh and never fail. A mesh that is cached or handed to several
// items is held as `SharedSceneMesh` and never changed except through
// `make_scene_mesh_unique`, which copies it first when anyone else holds it.
//
// Item settings are read only through `read_param_f32`, `read_param_string` and
// `read_param_u32`: a key path is split at "." and descends one nested object per part;
// a JSON number or a text holding a decimal number counts as a number; anything else
// gives the reader's default.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/scene3d/mesh/mesh_item_material.h"
#include "json/value.h"

namespace quorvane::effects::scene3d {

namespace qj = quorvane::json;

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Triangle = std::array<uint64_t, 3>;

// A run of consecutive triangles drawn with one material slot.
struct MaterialRange {
  uint64_t first_triangle = 0;
  uint64_t triangle_count = 0;
  uint32_t material_slot = 0;
  bool operator==(const MaterialRange&) const = default;
};

// An axis-aligned box.
struct MeshBounds {
  Vec3 min{0.0f, 0.0f, 0.0f};
  Vec3 max{0.0f, 0.0f, 0.0f};
  bool operator==(const MeshBounds&) const = default;
};

struct SceneMesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec2> uvs;
  std::vector<Vec4> tangents;  // x, y, z and handedness w (+1 or -1)
  std::vector<Vec4> colors;    // red, green, blue, alpha, 0 to 1
  std::vector<Triangle> triangles;
  std::vector<MaterialRange> material_ranges;
  std::optional<MeshBounds> bounds;         // the box of all positions
  std::optional<MeshBounds> layout_bounds;  // 3D text only: the box of the laid-out glyphs
  bool operator==(const SceneMesh&) const = default;
};

using SharedSceneMesh = std::shared_ptr<const SceneMesh>;

// One drawable part of an imported model (a glTF primitive, or the one part of an OBJ model).
struct MaterialMesh {
  MeshItemMaterialMaps material_maps;
  MeshItemMaterial material;
  SharedSceneMesh mesh;
  uint32_t material_slot = 0;
};

float read_param_f32(const qj::Value& parameters, std::string_view key_path, float fallback);
std::string read_param_string(const qj::Value& parameters, std::string_view key_path,
                              std::string_view fallback);
uint32_t read_param_u32(const qj::Value& parameters, std::string_view key_path,
                        uint32_t fallback);

// The mesh behind `handle`, held by `handle` alone and open for change: a mesh that anyone
// else also holds is deep-copied first and `handle` pointed at the copy.
// Shared meshes are always made with std::make_shared<SceneMesh>, so the sole holder may
// change its mesh in place.
SceneMesh& make_scene_mesh_unique(SharedSceneMesh& handle);

// Completes a mesh before it is drawn: bounds, planar texture coordinates where they are
// missing, white colours, tangents orthonormal to the normals, material ranges that cover
// every triangle exactly once. Never fails.
void finalize_scene_mesh(SceneMesh& mesh);

// One range per maximal run of equal consecutive slots, in order.
std::vector<MaterialRange> group_material_runs(std::span<const uint32_t> slots);

// Bytes a mesh holds, for cache budgets: 12 per position and normal, 8 per texture
// coordinate, 16 per tangent and colour, 24 per triangle and material range (allocated sizes).
uint64_t scene_mesh_size(const SceneMesh& mesh);

}  // namespace quorvane::effects::scene3d
