/*
 * Gives the pool its two GPU operations: making a filled buffer with its bind group, and
 * overwriting a pooled entry's buffer. The pool runs both outside its lock.
 */
#include "gpu/mesh/object_uniforms.h"

#include "gpu/layer/pass_support.h"
#include "gpu/render/render_target.h"

namespace quorvane::gpu {

std::vector<std::shared_ptr<MeshObjectUniform>> encode_mesh_object_pass(
    ObjectUniformPool<MeshObjectUniform>& pool, const GpuContext& context, wgpu::WGPUBindGroupLayout layout,
    std::span<const MeshObjectParams> blocks) {
  const auto make = [&](const MeshObjectParams& block) -> std::shared_ptr<MeshObjectUniform> {
    auto entry = std::make_shared<MeshObjectUniform>();
    entry->buffer = make_uniform(context, block, gpu_label("mesh", "object.uniforms"));
    // A null result keeps a half-made entry out of the pool, while the block still gets its slot
    // in the output, as null.
    if (!entry->buffer.get()) return nullptr;
    entry->group =
        make_render_bind_group(context, layout, gpu_label("mesh", "object.bg"), {{0, entry->buffer.get()}});
    if (!entry->group.get()) return nullptr;
    return entry;
  };
  const auto write = [&](MeshObjectUniform& entry, const MeshObjectParams& block) {
    // The buffer object stays the same, so the entry's bind group remains valid after the rewrite.
    wgpu::api().QueueWriteBuffer(context.queue.get(), entry.buffer.get(), 0, &block, sizeof(MeshObjectParams));
  };
  return pool.hand_out(blocks, make, write);
}

}  // namespace quorvane::gpu
