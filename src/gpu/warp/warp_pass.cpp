/*
 * Holds the warp and texture displacement programs together with record_frame_pass, the helper
 * that records one compute pass for any single-pipeline frame effect. The group builders join
 * shader fragments and put the result in the registry; the shared accessors look it up by the same
 * key. The encode functions only record into the caller's encoder, while the run functions go the
 * whole way from bytes to bytes: validate, upload, record, submit, read back. The directional
 * stretch is handed to the directional-gather program instead.
 */
#include "gpu/warp/warp_pass.h"

#include "gpu/compositor/compositor.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/warp/warp.wgsl.inc"
    ;
constexpr std::string_view kCommonWgsl =
#include "gpu/warp/warp_common.wgsl.inc"
    ;
constexpr std::string_view kDisplacementWgsl =
#include "gpu/warp/texture_displacement.wgsl.inc"
    ;
constexpr std::string_view kDisplacementShadeWgsl =
#include "gpu/warp/texture_displacement_shade.wgsl.inc"
    ;
constexpr std::string_view kDisplacementAssetWgsl =
#include "gpu/warp/texture_displacement_asset.wgsl.inc"
    ;

// This order is the one record_frame_pass produces for two inputs: block at 0, frame at 1, map at
// 2, output at 3.
constexpr BindingKind kAssetBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                          BindingKind::ReadStorage, BindingKind::ReadWriteStorage};

// A map function followed by the shared displacement and shading.
std::string with_shade(std::string_view map) {
  // The newline keeps the last line of the map text from running into the first line of the
  // shading text, which would matter if the former ended in a line comment.
  return std::string(map) + "\n" + std::string(kDisplacementShadeWgsl);
}

std::string with_common(std::string_view body) {
  return std::string(kCommonWgsl) + "\n" + std::string(body);
}

using PipelineOutcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;

// The common helpers are put before the body, and with_per_pixel_block is then applied to the
// joined text. `key` names both the registry group and the text's per-pixel block, so the shared
// accessors must ask for the same string.
void build_block_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                       std::string_view key, std::string_view wgsl) {
  build_pass_group(builder, registry, key, with_per_pixel_block(key, with_common(wgsl)),
                   kFramePassBindings);
}

// The pipeline arrives as an outcome that may hold an error, which is looked at only after the
// size checks and the context. A wrong frame or block length is therefore reported ahead of a
// failed pipeline, and nothing is uploaded until all checks have passed.
std::expected<std::vector<uint8_t>, std::string> run_block_pass(
    const PipelineOutcome& pipeline, std::string_view stem, std::span<const uint8_t> block,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  // The product is formed in 64 bits so that large sides cannot wrap into a false match; 1920 x
  // 1080 needs 8294400 bytes.
  if (static_cast<uint64_t>(width) * height * 4 != pixels.size()) {
    return std::unexpected(std::string(stem) + ": input of " + std::to_string(pixels.size()) +
                           " bytes does not match " + std::to_string(width) + "x" +
                           std::to_string(height) + " RGBA");
  }
  if (block.size() != 160) {
    return std::unexpected(std::string(stem) + ": parameter block of 160 bytes expected");
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = check_frame_binding(**context, stem, width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  LayerBuffer input = upload_layer_buffer(**context, pixels);
  CommandEncoderHandle encoder = make_encoder(**context, gpu_label(stem, "enc"));
  LayerBuffer out =
      record_frame_pass(**context, encoder.get(), **pipeline, stem, block, {input.get()}, width, height);
  // The pass must be submitted before the readback, since until then its commands are only
  // recorded and `out` has no result to copy.
  submit_encoder(**context, std::move(encoder));
  return read_back_layer_buffer(**context, out, out.size(), width, height);
}

}  // namespace

// Works for any number of inputs, provided the layout in `record` has two more entries than
// `inputs`. The parameter buffer and bind group handles are dropped on return, before the caller
// submits; WebGPU keeps resources referenced by recorded commands alive until then.
LayerBuffer record_frame_pass(const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
                              const PassPipeline& record, std::string_view stem,
                              std::span<const uint8_t> block,
                              std::initializer_list<wgpu::WGPUBuffer> inputs, uint32_t out_width,
                              uint32_t out_height) {
  LayerBuffer out = create_layer_scratch_buffer(context, out_width, out_height, gpu_label(stem, "out"));
  BufferHandle params = make_gpu_buffer_with(context, block, kUniformUsage, gpu_label(stem, "params"));
  // Position in this list is the binding number: the block first, the inputs from 1 on, the output
  // last. One input puts the output at 2, two inputs put it at 3.
  std::vector<wgpu::WGPUBuffer> buffers{params.get()};
  buffers.insert(buffers.end(), inputs.begin(), inputs.end());
  buffers.push_back(out.get());
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label(stem, "bg"), buffers);
  // The group count comes from the output size, not from any input. For 100 x 50 pixels it is 7 x
  // 4 groups.
  record_compute_pass(encoder, gpu_label(stem, "pass"), record.pipeline.get(), bg.get(),
                      workgroups_16(out_width), workgroups_16(out_height));
  return out;
}

void build_warp_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_block_group(builder, registry, "warp", kWgsl);
}

void build_texture_displacement_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_block_group(builder, registry, "texture_displacement", with_shade(kDisplacementWgsl));
}

void build_texture_displacement_asset_group(PipelineGroupBuilder& builder,
                                            GpuPipelineRegistry& registry) {
  // Goes to build_pass_group directly, without the per-pixel block text that build_block_group
  // adds, because this program has its own binding list with a second input. The final text is
  // common helpers, map function, then shading.
  build_pass_group(builder, registry, "texture_displacement_asset",
                   with_common(with_shade(kDisplacementAssetWgsl)), kAssetBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string>
shared_texture_displacement_asset_pipeline() {
  return registry_pass_pipeline("texture_displacement_asset");
}

LayerBuffer encode_texture_displacement_asset_pass(const PassPipeline& record,
                                                   const GpuContext& context,
                                                   wgpu::WGPUCommandEncoder encoder,
                                                   std::span<const uint8_t> block, uint32_t width,
                                                   uint32_t height, const LayerBuffer& input,
                                                   std::span<const uint8_t> map) {
  // The map is uploaded anew on each call. Its length is not compared with its sides here;
  // run_texture_displacement_asset does that before calling.
  const LayerBuffer uploaded = upload_layer_buffer(context, map);
  return record_frame_pass(context, encoder, record, "texture_displacement_asset", block,
                           {input.get(), uploaded.get()}, width, height);
}

std::expected<std::vector<uint8_t>, std::string> run_texture_displacement_asset(
    std::span<const uint8_t> block, std::span<const uint8_t> pixels, uint32_t width,
    uint32_t height, std::span<const uint8_t> map, uint32_t map_width, uint32_t map_height) {
  constexpr std::string_view kName = "gpu_texture_displacement_asset: ";
  // For a 10 x 10 frame given as 300 bytes this yields "gpu_texture_displacement_asset: input 300
  // bytes does not match 10x10 RGBA (400 bytes)".
  auto mismatch = [&](std::string_view what, size_t got, uint32_t w, uint32_t h) {
    const uint64_t want = uint64_t{w} * h * 4;
    return std::string(kName) + std::string(what) + " " + std::to_string(got) + " bytes does not match " +
           std::to_string(w) + "x" + std::to_string(h) + " RGBA (" + std::to_string(want) + " bytes)";
  };
  if (uint64_t{width} * height * 4 != pixels.size()) {
    return std::unexpected(mismatch("input", pixels.size(), width, height));
  }
  // Zero sides need their own test, because an empty map of 0 x 0 would otherwise satisfy the
  // length comparison.
  if (map_width == 0 || map_height == 0 || uint64_t{map_width} * map_height * 4 != map.size()) {
    return std::unexpected(mismatch("map", map.size(), map_width, map_height));
  }
  // The length check has already shown that `pixels` is empty here, so the result is an empty
  // vector. Standing after the map check but before the block and GPU checks, this lets an empty
  // frame succeed without a GPU, though not with a wrong map.
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  if (block.size() != 160) {
    return std::unexpected(std::string(kName) + "parameter block of 160 bytes expected");
  }
  if (!gpu_context_available()) return std::unexpected(shared_gpu_context().error());
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_texture_displacement_asset_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = check_frame_binding(**context, "texture_displacement_asset", width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // Frame and map are bound as separate storage buffers and can differ in size, so each is checked
  // against the binding limit by itself.
  if (auto fits = check_frame_binding(**context, "texture_displacement_asset", map_width, map_height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  LayerBuffer input = upload_layer_buffer(**context, pixels);
  CommandEncoderHandle encoder = make_encoder(**context, gpu_label("texture_displacement_asset", "enc"));
  LayerBuffer out = encode_texture_displacement_asset_pass(**pipeline, **context, encoder.get(), block,
                                                           width, height, input, map);
  submit_encoder(**context, std::move(encoder));
  return read_back_layer_buffer(**context, out, out.size(), width, height);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_warp_pipeline() {
  return registry_pass_pipeline("warp");
}

std::expected<std::shared_ptr<const PassPipeline>, std::string>
shared_texture_displacement_pipeline() {
  return registry_pass_pipeline("texture_displacement");
}

LayerBuffer encode_warp_pass(const PassPipeline& record, const GpuContext& context,
                             wgpu::WGPUCommandEncoder encoder, std::span<const uint8_t> block,
                             uint32_t width, uint32_t height, const LayerBuffer& input) {
  return record_frame_pass(context, encoder, record, "warp", block, {input.get()}, width, height);
}

std::expected<std::vector<uint8_t>, std::string> run_warp_kernel(std::span<const uint8_t> block,
                                                                 std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height) {
  // Tested before the call below so that shared_warp_pipeline is not evaluated without a GPU. As a
  // result a missing GPU is reported ahead of a wrong frame length, the reverse of
  // run_texture_displacement_asset.
  if (!gpu_context_available()) return std::unexpected(shared_gpu_context().error());
  return run_block_pass(shared_warp_pipeline(), "warp", block, pixels, width, height);
}

std::expected<std::vector<uint8_t>, std::string> run_texture_displacement_kernel(
    std::span<const uint8_t> block, std::span<const uint8_t> pixels, uint32_t width,
    uint32_t height) {
  if (!gpu_context_available()) return std::unexpected(shared_gpu_context().error());
  return run_block_pass(shared_texture_displacement_pipeline(), "texture_displacement", block,
                        pixels, width, height);
}

std::expected<std::vector<uint8_t>, std::string> run_directional_stretch_gather(
    const DirStretchParams& params, std::span<const uint8_t> pixels) {
  // The caller's block is const, so the mode is overwritten in a copy; the other fields go through
  // as given.
  DirGatherParams block = params;
  block.mode = kDirGatherDirectionalStretch;
  return run_dir_gather(block, pixels);
}

}  // namespace quorvane::gpu
