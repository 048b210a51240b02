// Pieces the material and environment textures share: mip-mapped sampled textures written
// through the queue, and objects built once on the shared context.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/once_cell.h"
#include "gpu/render/render_target.h"

namespace quorvane::gpu {

// A 2D texture of `levels` mip levels (usages texture binding and copy destination) with a
// view of all levels.
std::expected<TextureAndView, std::string> make_mipped_texture(const GpuContext& context, uint32_t width,
                                                               uint32_t height, uint32_t levels,
                                                               wgpu::WGPUEnum format, const std::string& label);

// Writes mip level `level` (width x height texels of `texel_bytes` each, rows packed).
void write_texture_level(const GpuContext& context, wgpu::WGPUTexture texture, uint32_t level,
                         const void* data, uint32_t width, uint32_t height, uint32_t texel_bytes);

// The `T` that `build` makes on the shared context, built on the first call; every call gets
// the same outcome.
template <class T>
std::expected<const T*, std::string> built_on_shared_context(
    std::expected<T, std::string> (*build)(const GpuContext&)) {
  using Outcome = std::expected<std::shared_ptr<const T>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([build]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const T>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

}  // namespace quorvane::gpu
