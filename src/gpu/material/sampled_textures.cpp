/*
 * Creates a sampled 2D texture with room for a mip chain, then fills it one level at a time
 * through the queue. Creation leaves the contents to the caller, who writes each level with its
 * own size.
 */
#include "gpu/material/sampled_textures.h"

namespace quorvane::gpu {

using namespace wgpu;

std::expected<TextureAndView, std::string> make_mipped_texture(const GpuContext& context, uint32_t width,
                                                               uint32_t height, uint32_t levels,
                                                               WGPUEnum format, const std::string& label) {
  TextureAndView out;
  WGPUTextureDescriptor desc{};
  desc.label = to_view(label);
  // The queue write needs the copy usage, and sampling in a shader needs the binding usage.
  desc.usage = TextureUsage::TextureBinding | TextureUsage::CopyDst;
  desc.dimension = TextureDimension::D2;
  desc.size = {width, height, 1};
  desc.format = format;
  desc.mipLevelCount = levels;
  desc.sampleCount = 1;
  // Texture and view are made under one watch, so an error from either is reported; the null view
  // descriptor takes in all levels.
  const std::string error = watch_gpu_creation(context, [&] {
    out.texture = TextureHandle(api().DeviceCreateTexture(context.device.get(), &desc));
    out.view = TextureViewHandle(api().TextureCreateView(out.texture.get(), nullptr));
  });
  if (!error.empty()) return std::unexpected(label + ": " + error);
  return out;
}

void write_texture_level(const GpuContext& context, WGPUTexture texture, uint32_t level, const void* data,
                         uint32_t width, uint32_t height, uint32_t texel_bytes) {
  WGPUTexelCopyTextureInfo to{};
  to.texture = texture;
  to.mipLevel = level;
  to.aspect = TextureAspect::All;
  WGPUTexelCopyBufferLayout layout{};
  // Rows are tightly packed, 12 bytes for 3 texels of 4 bytes. Queue writes are free of the
  // 256-byte row alignment that buffer-to-texture copies require.
  layout.bytesPerRow = texel_bytes * width;
  layout.rowsPerImage = height;
  const WGPUExtent3D extent{width, height, 1};
  api().QueueWriteTexture(context.queue.get(), &to, data, size_t(texel_bytes) * width * height, &layout, &extent);
}

}  // namespace quorvane::gpu
