// Image-based lighting of a 3D scene from its environment: the base radiance map (a preset or
// an imported HDR image), its prefiltered specular levels (level i filtered for roughness
// i / (levels − 1), level 0 the base itself) and a small diffuse irradiance map, all
// equirectangular in linear RGB. Built on the CPU; finished maps are shared through a cache
// bounded by their byte size (128 MiB, least recently used first).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "effects/scene3d/scene3d_scene.h"
#include "gpu/material/environment_textures.h"
#include "gpu/mesh/environment_presets.h"

namespace quorvane::assets {
class AssetStore;
}  // namespace quorvane::assets

namespace quorvane::effects {

// The textures of one environment, uploaded on first use and kept while the maps live. Maps
// from the cache hand their texels over to it (`levels`, `irradiance`), and the upload frees
// them: the cache holds texture memory, not a second copy of it.
struct Scene3DEnvironmentUpload {
  std::mutex lock;
  std::shared_ptr<const gpu::EnvironmentTextures> textures;
  std::vector<gpu::EnvironmentImage> levels;
  gpu::EnvironmentImage irradiance;
};

struct Scene3DEnvironmentMaps {
  // Largest first. Maps from the cache keep only the sizes here (their texels wait in
  // `upload` until the textures are made).
  std::vector<gpu::EnvironmentImage> specular;
  gpu::EnvironmentImage irradiance;
  float highestLevel = 0.0f;  // specular level count − 1
  uint64_t byteSize = 0;      // 8 bytes a texel of every level and of the irradiance map
  std::shared_ptr<Scene3DEnvironmentUpload> upload = std::make_shared<Scene3DEnvironmentUpload>();
};

// The maps as textures on the device of `context`: uploaded once, then shared by every render
// of the same cached environment.
std::expected<std::shared_ptr<const gpu::EnvironmentTextures>, std::string> scene3d_environment_textures(
    const gpu::GpuContext& context, const Scene3DEnvironmentMaps& maps);

// Samples per texel (20 / 32 / 48) and the irradiance size (32 + 16 · tier wide) of a tier.
uint32_t environment_samples(uint32_t tier);

// The specular levels and the irradiance map of a base level at a tier (0, 1, 2).
Scene3DEnvironmentMaps build_scene3d_environment_map(gpu::EnvironmentImage base, uint32_t tier);

// The maps of a scene's environment: the preset of the resolved environment, or for
// "custom" the imported HDR image of its asset (the neutral studio look when the store cannot
// decode it). Shared through the process-wide cache.
std::shared_ptr<const Scene3DEnvironmentMaps> build_scene3d_environment(
    const Scene3DResolvedEnvironment& environment, uint32_t tier,
    const quorvane::assets::AssetStore* store);

// Entries and bytes the cache holds.
struct Scene3DEnvironmentCacheStats {
  size_t entries = 0;
  uint64_t bytes = 0;
};
Scene3DEnvironmentCacheStats scene3d_environment_cache_stats();

}  // namespace quorvane::effects
