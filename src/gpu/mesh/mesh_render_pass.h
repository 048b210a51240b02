// The mesh raster of 3D scenes as render pipelines. Each item is drawn from its mesh's
// vertex and index buffers (uploaded once per mesh through the mesh buffer cache), one
// `draw_indexed` per material run, placed by its own object block (pooled uniform buffers):
// the vertex program displaces, scales, rotates (about y, then x, then z), moves by the depth
// translate and the canvas offset. The shadow casters' depth along the light goes into a
// Depth32Float shadow map, then the background and the opaque items into an RGBA16F colour
// target (one or four samples) with a depth test, then the ground catcher's shadow over the
// pixels they leave uncovered, then each translucent item (farthest first) over a copy of the
// frame before it, and at last one
// compute pass that exposes, tone-maps, encodes and packs the image into a new frame. Its
// pipelines, layouts and stand-ins belong to the pipeline registry's mesh section
// (gpu/mesh/mesh_pipelines.h); the input and field frames are sampled as textures, copied by
// the texture bridge in a command buffer submitted ahead of the raster.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/material/environment_textures.h"
#include "gpu/mesh/mesh_gpu_buffers.h"
#include "gpu/mesh/mesh_pipelines.h"
#include "gpu/mesh/object_uniforms.h"
#include "gpu/mesh/recent_cache.h"

namespace quorvane::gpu {

// What the output pass and the background read besides the scene block: the tone curve
// (0 none, 1 ACES), the exposure as a factor (2^exposure) and the output (0 beauty, 1 depth,
// 2 normals).
struct MeshOutputParams {
  uint32_t tonemap = 0;
  float exposure = 1.0f;
  uint32_t output_mode = 0;
  uint32_t padding = 0;
};
static_assert(sizeof(MeshOutputParams) == 16);

// The flags of a drawn item.
inline constexpr uint32_t kMeshCastsShadow = 1;
inline constexpr uint32_t kMeshReceivesShadow = 2;
inline constexpr uint32_t kMeshTranslucent = 4;    // drawn after the opaque objects
inline constexpr uint32_t kMeshMasked = 8;         // cut out by its base map's alpha
inline constexpr uint32_t kMeshReplaces = 16;      // whole opacity: its colour replaces what is under it
inline constexpr uint32_t kMeshPreset = 32;        // shaded by a procedural preset
inline constexpr uint32_t kMeshTransmissive = 64;  // translucent and refracting the frame behind

// The variant an object of these flags is drawn with.
MeshPipelineVariant mesh_pipeline_variant(uint32_t flags);

// The frame a field operator samples: the input frame or the layer's field frame.
enum class MeshFieldSource : uint8_t { none, input, field };

// One drawn item: its uploaded mesh (null: nothing to draw), its object block (the field
// block zero unless its operator's frame is there), the flags above, the frame its field
// operator samples and its material-maps group (gpu/material/material_map_textures.h; null:
// the neutral maps).
struct MeshRasterItem {
  std::shared_ptr<const MeshGpuBuffers> buffers;
  MeshObjectParams object;
  uint32_t flags = 0;
  MeshFieldSource field = MeshFieldSource::none;
  wgpu::WGPUBindGroup material_maps = nullptr;
};

struct MeshRasterScene {
  SceneParams scene;
  // The ground catcher (its `extent` x 0: none), drawn in a pass of its own after the opaque
  // items over the pixels they leave uncovered.
  GroundParams ground;
  MeshOutputParams output;
  std::span<const MeshRasterItem> items;
  // The translucent items (flag 4) in drawing order (farthest first), as item indices.
  std::span<const uint32_t> layers;
  // The sampled environment as textures, or none: the built-in studio lights the scene
  // (`environment_params` w says which: 1 sampled, 0 the studio).
  const EnvironmentTextures* environment_textures = nullptr;
};

// The render targets one frame draws into are kept per frame size and configuration: the
// colour and depth targets at the sample count (with the resolved colour at 4 samples), the
// shadow map (`shadow_size` 0: none) and the copies of the frame that the translucent items
// (`layered`) and the ground catcher (`ground`) draw over.
struct MeshTargetKey {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t samples = 1;
  uint32_t shadow_size = 0;
  bool layered = false;
  bool ground = false;
  auto operator<=>(const MeshTargetKey&) const = default;
};

// The bytes of a set of the key (saturating): W x H x samples x 8 for the colour and x 4 for
// the depth, W x H x 8 for the resolved colour and for each copy, size x size x 4 for the
// shadow map.
uint64_t mesh_target_bytes(const MeshTargetKey& key);

// Sets of targets by key, at most 128 and 512 MiB of them, the least recently used evicted
// first; a set larger than the budget is kept alone. The mutex is held only to look up and to
// insert, never while a set is made; a set stays alive while a frame holds it.
template <class Set>
class MeshTargetCache {
public:
  static constexpr size_t kMaxEntries = 128;
  static constexpr uint64_t kBudget = uint64_t{512} << 20;

  // The set of `key`, made by `make` (-> expected shared set) when the cache has none.
  template <class Make>
  std::expected<std::shared_ptr<const Set>, std::string> get(const MeshTargetKey& key, Make&& make) {
    if (auto found = sets_.find(key)) return found;
    std::expected<std::shared_ptr<const Set>, std::string> made = make();
    if (made) sets_.store(key, *made, mesh_target_bytes(key));
    return made;
  }

  size_t size() const { return sets_.size(); }
  uint64_t bytes() const { return sets_.bytes(); }
  bool holds(const MeshTargetKey& key) const { return sets_.holds(key); }
  void clear() { sets_.clear(); }

private:
  RecentCache<MeshTargetKey, Set, kMaxEntries, kBudget> sets_;
};

// The items' meshes as the raster draws them: from the process's mesh buffer cache when the
// key is not 0, converted and uploaded for this use alone otherwise; null when the mesh has
// nothing to draw.
std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string> mesh_raster_buffers(
    const GpuContext& context, uint64_t key, const MeshSource& mesh);

// Draws the scene width x height (the block's `background_view`) with `samples` 1 or 4 per
// pixel and submits the work; the output frame is `quorvane.gpu.mesh.output`. `field` is the
// layer's field frame (RGBA8 of the frame's size) or empty. The object blocks come from the
// process's object uniform pool.
std::expected<LayerBuffer, std::string> run_mesh_render(const GpuContext& context, const MeshRasterScene& scene,
                                                        uint32_t width, uint32_t height, const LayerBuffer& input,
                                                        uint32_t samples, std::span<const uint8_t> field = {});

// The pool the raster's object blocks come from (its size tells how many are kept).
ObjectUniformPool<MeshObjectUniform>& mesh_object_uniform_pool();

// The raster's targets of one frame size and configuration.
struct MeshTargets;
// The process's target sets of the raster.
MeshTargetCache<MeshTargets>& mesh_render_target_cache();

// Both are made on their first use; the clear functions empty one that was made and make none.
bool mesh_render_target_cache_created();
bool mesh_object_uniform_pool_created();
void clear_mesh_render_target_cache();
void clear_mesh_object_uniform_pool();

}  // namespace quorvane::gpu
