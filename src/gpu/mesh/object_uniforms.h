// The per-object uniform blocks of the mesh raster, pooled across frames: each drawn object
// gets a 192-byte uniform buffer `quorvane.gpu.mesh.object.uniforms` with its bind group
// `quorvane.gpu.mesh.object.bg` (binding 0 = the buffer). A frame takes the first pooled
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
