// The mesh raster of 3D scenes as render pipelines, over triangles in world space
// (positions, normals and vertex colours as four floats a vertex, triangles as four u32:
// three vertex indices and an object index): the shadow casters' depth along the light into
// a Depth32Float shadow map, then the background with the ground catcher and the opaque items
// into an RGBA16F colour target (one or four samples) with a depth test, then each
// translucent item (farthest first) over a copy of the frame before it, and at last one
// compute pass that exposes, tone-maps, encodes and packs the image into a new frame. Its
// pipelines are built on first use, per sample count and per program (with or without the
// procedural preset catalogue).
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
#include "gpu/mesh/recent_cache.h"

namespace quorvane::gpu {

using RasterVec4 = std::array<float, 4>;

// The uniform block (400 bytes).
struct MeshRasterParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t triangle_count = 0;  // set by the runner
  uint32_t output_mode = 0;      // 0 beauty, 1 depth, 2 normals
  uint32_t background_mode = 0;  // 0 transparent, 1 solid, 2 input, 3 gradient, 4 environment
  uint32_t tonemap = 1;          // 0 none, 1 ACES
  uint32_t padding0 = 0;
  uint32_t padding1 = 0;
  RasterVec4 view{};  // aspect, tan(fov / 2), near, far
  RasterVec4 camera_pos{}, camera_right{}, camera_up{}, camera_forward{};
  RasterVec4 light_dir{};    // unit direction towards the light, intensity
  RasterVec4 light_color{};  // sRGB
  RasterVec4 ambient{};      // sRGB colour, intensity
  RasterVec4 background_color{}, gradient_a{}, gradient_b{};
  RasterVec4 gradient{};  // direction x, direction y, offset, exposure factor
  RasterVec4 environment{};       // intensity, rotation (turns), highest specular level, 1 sampled
  RasterVec4 environment_size{};  // irradiance width, height, base width, height
  RasterVec4 shadow_right{};      // light-space right, snapped centre x
  RasterVec4 shadow_up{};         // light-space up, snapped centre y
  RasterVec4 shadow_forward{};    // light-space forward, minimum depth
  RasterVec4 shadow_params{};     // 1 / half width, 1 / half height, 1 / depth span, 1 / size
  RasterVec4 shadow_filter{};     // enabled, softness, constant bias, normal bias
  RasterVec4 shadow_quality{};    // taps, filter radius in texels, map size
  RasterVec4 ground_center{};     // centre x, height, centre z, enabled
  RasterVec4 ground_extent{};     // half size x, half size z
  RasterVec4 ground_style{};      // sRGB shadow colour, opacity
};
static_assert(sizeof(MeshRasterParams) == 400);

// The flags of a drawn object (`surface` w of its record).
inline constexpr uint32_t kMeshCastsShadow = 1;
inline constexpr uint32_t kMeshReceivesShadow = 2;
inline constexpr uint32_t kMeshTranslucent = 4;    // drawn after the opaque objects
inline constexpr uint32_t kMeshMasked = 8;         // cut out by its base map's alpha
inline constexpr uint32_t kMeshReplaces = 16;      // whole opacity: its colour replaces what is under it
inline constexpr uint32_t kMeshPreset = 32;        // shaded by a procedural preset
inline constexpr uint32_t kMeshTransmissive = 64;  // translucent and refracting the frame behind

// The render pipelines an object is shaded with, per sample count: opaque objects with
// (`opaque`) or without blending (`opaque_replace`), each also without the preset catalogue
// (`custom_...`); masked ones with the alpha test; translucent ones over (`alpha`) or through
// (`transmissive`) the frame before them; and the background.
enum class MeshPipelineVariant : uint8_t {
  opaque,
  opaque_replace,
  custom_opaque,
  custom_opaque_replace,
  masked,
  alpha,
  transmissive,
  background,
};
std::string_view mesh_pipeline_name(MeshPipelineVariant variant);
// The variant an object of these flags is drawn with.
MeshPipelineVariant mesh_pipeline_variant(uint32_t flags);

// One drawn object: sRGB base colour with opacity; roughness, metallic, specular and the
// flags above; the emitted light (sRGB colour times
// strength); how strongly it reflects the environment, then its field operator's normal
// tilt (strength x normal strength x 4; 0 for none), the channel it reads (0 luminance, 1 to
// 4 red, green, blue, alpha; + 8 inverted) and the frame it samples (1 the input, 4 the
// layer's field frame): its fragments tilt their shading normal by the field's slope at
// their texture coordinate over the tangent frame.
struct MeshRasterObject {
  RasterVec4 base_color{1, 1, 1, 1};
  RasterVec4 surface{0.62f, 0.0f, 0.35f, 0.0f};
  RasterVec4 emissive{1, 1, 1, 0};  // sRGB colour, strength
  RasterVec4 finish{1, 0, 0, 0};
};
static_assert(sizeof(MeshRasterObject) == 64);

// The triangles of one translucent item.
struct MeshRasterLayer {
  uint32_t first_triangle = 0;
  uint32_t triangle_count = 0;
};

struct MeshRasterGeometry {
  std::span<const RasterVec4> positions;  // world xyz
  std::span<const RasterVec4> normals;    // one per position
  std::span<const RasterVec4> colours;    // one per position (linear multipliers), or none: white
  std::span<const std::array<uint32_t, 4>> triangles;
  std::span<const MeshRasterObject> objects;
  // The translucent items in drawing order (farthest first); their objects carry flag 4.
  std::span<const MeshRasterLayer> layers;
  // The objects' material blocks, vertex attributes and map texels (see material_data.h);
  // none: every object a plain custom material of its raster record.
  std::span<const std::array<uint32_t, 4>> material;
  // The sampled environment as textures, or none: the built-in studio lights the scene (the
  // block's `environment` w says which: 1 sampled, 0 the studio).
  const EnvironmentTextures* environment_textures = nullptr;
  // Each object's material-maps group (gpu/material/material_map_textures.h) in object order;
  // an object beyond the list reads the neutral maps.
  std::span<const wgpu::WGPUBindGroup> material_map_groups;
};

// The render targets one frame draws into are kept per frame size and configuration: the
// colour and depth targets at the sample count (with the resolved colour at 4 samples), the
// shadow map (`shadow_size` 0: none) and, for frames with translucent items, the copy of the
// frame they blend over.
struct MeshTargetKey {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t samples = 1;
  uint32_t shadow_size = 0;
  bool layered = false;
  auto operator<=>(const MeshTargetKey&) const = default;
};

// The bytes of a set of the key (saturating): W x H x samples x 8 for the colour and x 4 for
// the depth, W x H x 8 for the resolved colour and for the copy, size x size x 4 for the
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

private:
  RecentCache<MeshTargetKey, Set, kMaxEntries, kBudget> sets_;
};

// Draws the geometry with `samples` 1 or 4 per pixel and submits the work; the output frame
// is `quorvane.gpu.mesh.output`. Index and object references must lie within the lists.
// `field` is the layer's field frame (RGBA8 of the frame's size) or empty.
std::expected<LayerBuffer, std::string> run_mesh_render(const GpuContext& context,
                                                        MeshRasterParams params,
                                                        const MeshRasterGeometry& geometry,
                                                        const LayerBuffer& input, uint32_t samples,
                                                        std::span<const uint8_t> field = {});

}  // namespace quorvane::gpu
