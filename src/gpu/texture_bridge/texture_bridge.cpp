/*
 * Copies a packed pixel buffer into a newly created texture with a compute pass. The group builder
 * stores the layout and pipeline in the registry as one record, and the encoder function takes
 * that record to bind the buffer and the texture view. All checks and allocations come before
 * recording, so a returned error leaves the caller's encoder without a pass from here. The caller
 * submits the encoder.
 */
#include "gpu/texture_bridge/texture_bridge.h"

#include <memory>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {
constexpr std::string_view kWgsl =
#include "gpu/texture_bridge/texture_bridge.wgsl.inc"
    ;
constexpr std::string_view kStem = "texture_bridge";

// Uniform block of the copy; the padding words bring it to 16 bytes, and its layout has to match
// the shader's.
struct BridgeParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pad0 = 0;
  uint32_t pad1 = 0;
};
static_assert(sizeof(BridgeParams) == 16);
}  // namespace

void build_texture_bridge_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto record = std::make_shared<TextureBridgePipelines>();
  WGPUShaderModule module = builder.module("shader", with_packed_rgba(kStem, kWgsl));
  // The numbers are the shader's binding indices; the bind group made in
  // encode_texture_bridge_pass repeats 0, 1 and 2 for the same resources.
  constexpr LayoutEntry entries[] = {{0, BindingKind::Uniform},
                                     {1, BindingKind::ReadStorage},
                                     {2, BindingKind::WriteRgba8Texture}};
  record->layout = builder.bind_group_layout("buffer_to_texture.bgl", entries);
  const WGPUBindGroupLayout layouts[] = {record->layout.get()};
  record->pipeline = builder.compute_pipeline(
      "buffer_to_texture.pipeline", builder.pipeline_layout("buffer_to_texture.pl", layouts), module,
      "buffer_to_texture");
  // The record is published only when the builder reports success, so a failed build never puts a
  // partly filled record in the registry.
  if (builder.finish()) registry.texture_bridge = std::move(record);
}

std::expected<TextureBridgeOutput, std::string> encode_texture_bridge_pass(
    const TextureBridgePipelines& bridge, const GpuContext& context, WGPUCommandEncoder encoder,
    const LayerBuffer& input, uint32_t width, uint32_t height) {
  // WebGPU does not accept a texture with a zero extent, so this case ends here with a readable
  // message.
  if (width == 0 || height == 0) return std::unexpected(std::string("texture bridge: zero-sized frame"));
  const uint32_t largest = context.limits().maxTextureDimension2D;
  if (width > largest || height > largest) {
    return std::unexpected(std::string("texture bridge: the frame exceeds the GPU's largest texture"));
  }
  // Computed in 64 bits: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits and let any
  // input pass. A 1920 x 1080 frame needs 8294400 bytes; a longer input is accepted.
  if (input.size() < uint64_t(width) * height * 4) {
    return std::unexpected(std::string("texture bridge: the input holds fewer pixels than the frame"));
  }
  if (auto fits = check_frame_binding(context, "texture bridge", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  // StorageBinding lets this pass write the texture and TextureBinding lets later programs sample
  // it; the copy usages allow transfers both ways.
  auto texture = make_texture(context, width, height, TextureFormat::RGBA8Unorm,
                              TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding |
                                  TextureUsage::StorageBinding,
                              1, gpu_label(kStem, "texture"));
  if (!texture) return std::unexpected(std::move(texture.error()));
  BufferHandle block = make_uniform(context, BridgeParams{width, height}, gpu_label(kStem, "params"));
  // Slot 2 carries a texture view, so its buffer field is null.
  BindGroupHandle group =
      make_render_bind_group(context, bridge.layout.get(), gpu_label(kStem, "buffer_to_texture.bg"),
                             {{0, block.get()}, {1, input.get()}, {2, nullptr, texture->view.get()}});
  if (!group.get()) return std::unexpected(std::string("texture bridge: bind group was not created"));
  record_compute_pass(encoder, gpu_label(kStem, "buffer_to_texture.pass"), bridge.pipeline.get(), group.get(),
                      workgroups_16(width), workgroups_16(height));
  TextureBridgeOutput out;
  // Ownership moves to the caller only now, after the bind group has been built from the view.
  out.texture = std::move(*texture);
  out.format = TextureFormat::RGBA8Unorm;
  out.width = width;
  out.height = height;
  return out;
}

}  // namespace quorvane::gpu
