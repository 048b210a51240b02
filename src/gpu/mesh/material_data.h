// The material values of the mesh raster: the 192-byte object block each drawn item shades
// with (its uniform, object_uniforms.h), and a packed form of the blocks and of the vertices'
// surface attributes as one list of 16-byte words: a header (object count, vertex attribute
// offset, texel offset, 0), per object its 12 block vectors and 4 map descriptors (texel
// offset, width, height, levels), per vertex 4 vectors (local position, local normal, uv,
// world tangent), then the map texels. The raster itself reads the blocks from their
// uniforms and the vertices from the mesh buffers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>


namespace quorvane::gpu {

using MaterialWord = std::array<uint32_t, 4>;
using RasterVec4 = std::array<float, 4>;

// The values one drawn object shades with (192 bytes, vectors of four floats).
struct MeshObjectParams {
  RasterVec4 translate{};             // canvas offset x, y, depth translate z
  RasterVec4 rotate{};                // Euler rotation x, y, z (radians)
  RasterVec4 scale{1, 1, 1, 0};
  RasterVec4 color{1, 1, 1, 1};       // sRGB base colour, opacity
  RasterVec4 material{0.62f, 0.35f, 0, 0.25f};  // roughness, specular, metallic, normal strength
  RasterVec4 pattern{0, 2.5f, 0, 0.55f};         // preset code, texture scale, rotation (degrees), grain
  RasterVec4 finish{0, 1, 1, 0};      // anisotropy, environment strength, receives shadows
  RasterVec4 optical{0, 1.5f, 0, 0};  // transmission, ior, thickness, dispersion
  RasterVec4 attenuation{1, 1, 1, 20};
  RasterVec4 mapped{1, 0, 1, -3};     // map scale, map rotation (radians), normal-map strength, alpha code
  RasterVec4 emissive{1, 1, 1, 0};    // sRGB colour, strength
  RasterVec4 field{};                 // mode, strength, normal strength, channel (+ 8 inverted)
};
static_assert(sizeof(MeshObjectParams) == 192);

// One material map: its levels from the largest, each halving (a side of 1 stays 1), as
// packed RGBA8 (red in the lowest byte), rows top to bottom.
struct MaterialMapTexels {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t levels = 0;
  std::vector<uint32_t> texels;
};

// The texel count of `levels` levels of a width x height map.
uint64_t material_map_texel_count(uint32_t width, uint32_t height, uint32_t levels);

struct MeshMaterialObject {
  MeshObjectParams params;
  // Base colour, normal, ORM, emissive; null: the neutral map of the slot.
  std::array<const MaterialMapTexels*, 4> maps{};
};

// Local position, local normal, uv, world tangent (xyz, handedness) of one vertex.
struct MeshVertexSurface {
  RasterVec4 local_position{};
  RasterVec4 local_normal{};
  RasterVec4 uv{};
  RasterVec4 tangent{};
};

// The words for the objects and vertices; a map whose texels do not match its size is
// left out (its slot reads neutral). Texels shared by several objects are stored once.
std::vector<MaterialWord> pack_mesh_material_data(std::span<const MeshMaterialObject> objects,
                                                  std::span<const MeshVertexSurface> vertices);

// Whether some object block asks for a procedural preset (a code from 1 to 30).
bool uses_material_presets(std::span<const MaterialWord> words);
// Whether the block of `object` does (false for an object without a block).
bool object_uses_material_preset(std::span<const MaterialWord> words, uint64_t object);

// Whether every offset and size in the words lies within them for `objects` objects and
// `vertices` vertices.
std::expected<void, std::string> check_mesh_material_data(std::span<const MaterialWord> words,
                                                          uint64_t objects, uint64_t vertices);

}  // namespace quorvane::gpu
