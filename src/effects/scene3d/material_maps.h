// Material maps of 3D scene meshes: base colour, normal, ORM (occlusion, roughness,
// metallic in red, green, blue) and emissive images from the asset store, prepared for the
// mesh raster as mip chains in the colour space of their channel, and kept in a
// process-wide cache of at most 128 map sets keyed by asset ids and content digests (a
// replaced asset under the same id is a new key).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "effects/scene3d/mesh/mesh_item_material.h"
#include "gpu/material/material_map_textures.h"
#include "gpu/mesh/material_data.h"

namespace quorvane::effects {

// colour: base colour and emissive (sRGB: levels average in linear light); data: ORM
// (plain averages); normal: unit vectors (averaged and renormalised).
enum class MaterialMapChannel : uint8_t { colour, data, normal };

// Slots in order: base colour, normal, ORM, emissive.
inline constexpr std::array<std::string_view, 4> kMaterialMapChannelNames{"base-color", "normal", "orm",
                                                                          "emissive"};
inline constexpr std::array<MaterialMapChannel, 4> kMaterialMapChannels{
    MaterialMapChannel::colour, MaterialMapChannel::normal, MaterialMapChannel::data,
    MaterialMapChannel::colour};

// The mip chain of a straight RGBA8 image (rows top to bottom, `rgba` holding at least
// width x height x 4 bytes): an image wider or taller than `max_dimension` is first scaled
// down (Lanczos3) to fit; level 0 is then the image as it is, and each next level halves
// (floor, a side of 1 stays 1) with a box filter that also covers odd sizes. Empty for an
// empty image or too few bytes.
gpu::MaterialMapTexels build_material_map_levels(std::span<const uint8_t> rgba, uint32_t width,
                                                 uint32_t height, MaterialMapChannel kind,
                                                 uint32_t max_dimension);

// The textures of a map set, uploaded on first use and kept while the set lives.
struct MaterialMapUpload {
  std::mutex lock;
  std::shared_ptr<const gpu::MaterialMapTextures> textures;
};

// The four maps of a mesh; null where a slot has no map (or its asset could not be had).
struct MaterialMapSet {
  std::array<std::shared_ptr<const gpu::MaterialMapTexels>, 4> maps;
  std::shared_ptr<MaterialMapUpload> upload = std::make_shared<MaterialMapUpload>();
};

// The set's maps as textures on the device of `context` (mip levels as prepared, colour maps
// sRGB): uploaded once, then shared by every mesh and frame that uses the set.
std::expected<std::shared_ptr<const gpu::MaterialMapTextures>, std::string> material_map_textures(
    const gpu::GpuContext& context, const MaterialMapSet& set);

struct MaterialMapsKey {
  std::array<std::optional<std::string>, 4> ids;
  std::array<std::optional<quorvane::assets::Digest>, 4> digests;
  bool operator==(const MaterialMapsKey&) const = default;
};

class MaterialMapsCache {
public:
  static constexpr size_t kCapacity = 128;
  // The set stored under the key (its use refreshed), or null.
  std::shared_ptr<const MaterialMapSet> find(const MaterialMapsKey& key);
  // Replaces an entry with an equal key; evicts the least recently used beyond the capacity.
  void insert(const MaterialMapsKey& key, std::shared_ptr<const MaterialMapSet> set);
  size_t size() const;
  // Drops every entry; sets still held by a render stay alive.
  void clear();

private:
  struct Entry {
    MaterialMapsKey key;
    std::shared_ptr<const MaterialMapSet> set;
    uint64_t stamp = 0;
  };
  mutable std::mutex lock_;
  uint64_t clock_ = 0;
  std::vector<Entry> entries_;
};

// The process's cache of decoded material maps, made on its first use.
MaterialMapsCache& shared_material_maps_cache();
bool shared_material_maps_cache_created();
// Empties the process's cache when it has been made; makes none.
void clear_shared_material_maps_cache();

// The maps the references name: null when none is named; a cached set when the same assets
// were prepared before; otherwise freshly prepared maps (a missing or undecodable asset is
// logged and its slot stays neutral, and such a set is not cached, so that an asset that
// arrives later is picked up by the next render).
std::shared_ptr<const MaterialMapSet> resolve_mesh_material_maps(
    MaterialMapsCache& cache, const scene3d::MeshItemMaterialMaps& refs,
    const quorvane::assets::AssetStore* store, uint32_t max_dimension);

}  // namespace quorvane::effects
