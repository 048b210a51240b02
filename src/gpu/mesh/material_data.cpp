/*
 * Packs object blocks, vertex attributes and map texels into one list of 16-byte words, and reads
 * or checks such a list. The header's offsets tie the sections together: the packer writes them,
 * the checker compares them with the expected geometry, and the preset queries find an object's
 * block by its index alone.
 */
#include "gpu/mesh/material_data.h"

#include <bit>
#include <cstring>
#include <map>

namespace quorvane::gpu {

namespace {

// Copies the bits, not the value: 1.0f becomes 0x3F800000. A numeric conversion would lose
// fractions such as a roughness of 0.62.
MaterialWord word_of(const RasterVec4& v) {
  return {std::bit_cast<uint32_t>(v[0]), std::bit_cast<uint32_t>(v[1]), std::bit_cast<uint32_t>(v[2]),
          std::bit_cast<uint32_t>(v[3])};
}

constexpr uint64_t kObjectWords = 16;
constexpr uint64_t kVertexWords = 4;

}  // namespace

// A 4 x 2 map with 3 levels counts 8 + 2 + 1 = 11 texels.
uint64_t material_map_texel_count(uint32_t width, uint32_t height, uint32_t levels) {
  uint64_t total = 0;
  uint64_t w = width, h = height;
  for (uint32_t i = 0; i < levels; ++i) {
    total += w * h;
    w = std::max<uint64_t>(w / 2, 1);
    h = std::max<uint64_t>(h / 2, 1);
  }
  return total;
}

std::vector<MaterialWord> pack_mesh_material_data(std::span<const MeshMaterialObject> objects,
                                                  std::span<const MeshVertexSurface> vertices) {
  // Two objects and three vertices put the attributes at word 1 + 32 = 33 and the texels at 33 +
  // 12 = 45.
  const uint64_t attribute_offset = 1 + kObjectWords * objects.size();
  const uint64_t texel_offset = attribute_offset + kVertexWords * vertices.size();
  std::vector<MaterialWord> out;
  out.reserve(texel_offset);
  out.push_back({uint32_t(objects.size()), uint32_t(attribute_offset), uint32_t(texel_offset), 0});
  std::vector<uint32_t> texels;
  std::map<const MaterialMapTexels*, uint32_t> placed;  // map -> its first texel
  for (const MeshMaterialObject& o : objects) {
    // The vectors go out in declaration order, so reordering MeshObjectParams changes the packed
    // layout.
    const RasterVec4* v = &o.params.translate;
    for (int i = 0; i < 12; ++i) out.push_back(word_of(v[i]));
    for (const MaterialMapTexels* map : o.maps) {
      const bool usable = map != nullptr && map->width > 0 && map->height > 0 && map->levels > 0 &&
                          map->texels.size() == material_map_texel_count(map->width, map->height, map->levels);
      if (!usable) {
        out.push_back({0, 0, 0, 0});
        continue;
      }
      // Maps are matched by address: equal texels held in two separate maps are stored twice.
      auto [at, fresh] = placed.try_emplace(map, uint32_t(texels.size()));
      if (fresh) texels.insert(texels.end(), map->texels.begin(), map->texels.end());
      out.push_back({at->second, map->width, map->height, map->levels});
    }
  }
  for (const MeshVertexSurface& s : vertices) {
    out.push_back(word_of(s.local_position));
    out.push_back(word_of(s.local_normal));
    out.push_back(word_of(s.uv));
    out.push_back(word_of(s.tangent));
  }
  // Rounds up to whole words of four texels, so 5 texels become 8 with zeros at the end.
  texels.resize((texels.size() + 3) / 4 * 4, 0u);
  for (size_t i = 0; i < texels.size(); i += 4) {
    out.push_back({texels[i], texels[i + 1], texels[i + 2], texels[i + 3]});
  }
  return out;
}

bool object_uses_material_preset(std::span<const MaterialWord> words, uint64_t object) {
  // Word 5 of a block is its pattern vector, the sixth member of MeshObjectParams.
  if (words.empty() || object >= words[0][0] || 1 + object * kObjectWords + 5 >= words.size()) return false;
  const float code = std::bit_cast<float>(words[1 + object * kObjectWords + 5][0]);  // pattern.x
  return code >= 0.5f && code < 30.5f;
}

bool uses_material_presets(std::span<const MaterialWord> words) {
  if (words.empty()) return false;
  for (uint64_t o = 0; o < words[0][0] && 1 + o * kObjectWords + 5 < words.size(); ++o) {
    if (object_uses_material_preset(words, o)) return true;
  }
  return false;
}

std::expected<void, std::string> check_mesh_material_data(std::span<const MaterialWord> words,
                                                          uint64_t objects, uint64_t vertices) {
  auto fail = [] { return std::unexpected(std::string("mesh raster: material data does not match the geometry")); };
  if (words.empty()) return fail();
  const uint64_t count = words[0][0], attributes = words[0][1], texel_word = words[0][2];
  if (count == 0) return {};  // no blocks: the raster records serve
  if (count != objects || attributes != 1 + kObjectWords * count ||
      texel_word < attributes + kVertexWords * vertices || texel_word > words.size()) {
    return fail();
  }
  // Descriptor offsets count texels, while the header counts words of four.
  const uint64_t texels = (words.size() - texel_word) * 4;
  for (uint64_t o = 0; o < count; ++o) {
    for (uint64_t k = 0; k < 4; ++k) {
      const MaterialWord& d = words[1 + o * kObjectWords + 12 + k];
      // A zero side marks a neutral slot, as the packer writes it, and has nothing to check.
      if (d[1] == 0 || d[2] == 0) continue;
      // The limit of 32 levels also bounds the loop that counts the texels.
      if (d[3] == 0 || d[3] > 32 || uint64_t(d[0]) + material_map_texel_count(d[1], d[2], d[3]) > texels) {
        return fail();
      }
    }
  }
  return {};
}

}  // namespace quorvane::gpu
