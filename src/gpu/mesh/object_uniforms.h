// The uniform blocks of the mesh raster: the frame's `SceneParams` and `GroundParams`, and
// the per-object blocks, pooled across frames: each drawn object gets a 192-byte uniform
// buffer `quorvane.gpu.mesh.object.uniforms` with its bind group `quorvane.gpu.mesh.object.bg`
// (binding 0 = the buffer). A frame takes the first pooled
// entry that no other frame holds and rewrites it through the queue, or makes a new one,
// which joins the pool while it holds fewer than 128; the entries a frame was handed are
// held until its work is submitted, so none is rewritten while in use.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/mesh/material_data.h"

namespace quorvane::gpu {

// The frame's block of the mesh programs (320 bytes): the view (aspect, tan(fov / 2), near,
// far); the camera position and its right, up and forward axes; the unit direction towards
// the light; the light and ambient colours (sRGB-encoded, as parsed); `lighting` = ambient
// intensity, light intensity (each 0..10), pipeline version 2, output code (0 beauty, 1
// depth, 2 normals); `environment_params` = intensity, rotation (radians), highest specular
// level, 1 when a sampled environment lights the scene (0: the built-in studio); the two
// background colours, `background_params` = mode (0 transparent, 1 input, 2 solid, 3
// gradient, 4 environment), gradient angle (radians), gradient offset, 0; `background_view`
// = width, height, 1 / width, 1 / height; then the fitted shadow view: the light-space axes
// with the snapped centre and the least depth in w, (1 / half width, 1 / half height,
// 1 / depth span, 1 / map size), the filter (enabled, softness, constant bias, normal bias)
// and its quality (taps, radius in texels, map size, 0). Without shadows `shadow_filter` is 0.
struct SceneParams {
  RasterVec4 view{};
  RasterVec4 camera_pos{};
  RasterVec4 camera_right{};
  RasterVec4 camera_up{};
  RasterVec4 camera_forward{};
  RasterVec4 light_dir{};
  RasterVec4 light_color{};
  RasterVec4 ambient_color{};
  RasterVec4 lighting{};
  RasterVec4 environment_params{};
  RasterVec4 background_color_a{};
  RasterVec4 background_color_b{};
  RasterVec4 background_params{};
  RasterVec4 background_view{};
  RasterVec4 shadow_right{};
  RasterVec4 shadow_up{};
  RasterVec4 shadow_forward{};
  RasterVec4 shadow_params{};
  RasterVec4 shadow_filter{};
  RasterVec4 shadow_quality{};
};
static_assert(sizeof(SceneParams) == 320);

// The ground catcher's block (48 bytes): centre (x, height, z, 0), half size (x, z, 0, 0)
// and the shadow's linear colour with its opacity; all zero without a ground.
struct GroundParams {
  RasterVec4 center{};
  RasterVec4 extent{};
  RasterVec4 style{};
};
static_assert(sizeof(GroundParams) == 48);

struct MeshObjectUniform {
  BufferHandle buffer;
  BindGroupHandle group;
};

// The pooling rule over entries of any kind (the GPU form below; tests use plain ones).
template <class Entry>
class ObjectUniformPool {
public:
  static constexpr size_t kMaxEntries = 128;

  // One entry per block, in order: a free pooled one rewritten by `write`(entry, block), or
  // one made by `make`(block) (null: not made, handed out as null and not pooled).
  template <class Make, class Write>
  std::vector<std::shared_ptr<Entry>> hand_out(std::span<const MeshObjectParams> blocks, Make&& make,
                                               Write&& write) {
    std::vector<std::shared_ptr<Entry>> out;
    out.reserve(blocks.size());
    for (const MeshObjectParams& block : blocks) {
      std::shared_ptr<Entry> taken;
      {
        std::lock_guard lock(mutex_);
        for (const std::shared_ptr<Entry>& entry : entries_) {
          if (entry.use_count() == 1) {
            taken = entry;
            break;
          }
        }
      }
      if (taken) {
        write(*taken, block);
      } else {
        taken = make(block);
        std::lock_guard lock(mutex_);
        if (taken && entries_.size() < kMaxEntries) entries_.push_back(taken);
      }
      out.push_back(std::move(taken));
    }
    return out;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  // Gives up the pool's share of every entry; an entry handed out stays valid for its holder.
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

// The object entries of one frame over `layout` (one uniform binding), whose buffers hold the
// blocks; an entry the device could not make is null.
std::vector<std::shared_ptr<MeshObjectUniform>> encode_mesh_object_pass(
    ObjectUniformPool<MeshObjectUniform>& pool, const GpuContext& context, wgpu::WGPUBindGroupLayout layout,
    std::span<const MeshObjectParams> blocks);

}  // namespace quorvane::gpu
