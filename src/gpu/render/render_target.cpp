/*
 * Creates offscreen colour and depth targets, textures and the pipeline objects that draw into
 * them, records render passes, and reads finished colour back to the CPU. Targets, shader modules,
 * layouts and pipelines are created inside device error scopes, so a rejected descriptor comes
 * back as error text; samplers and bind groups are not. A colour target always has a single-sample
 * result texture, which passes draw into directly or resolve into from a multisampled one. The
 * pass recorders never submit, so the caller must submit its encoder before asking for a read
 * back, which submits a separate copy.
 */
#include "gpu/render/render_target.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "gpu/context/readback.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {
namespace {

using namespace wgpu;

// Runs `create` inside the device's error scopes; the device's first message, if it reported
// one.
std::string watched(const GpuContext& context, const std::function<void()>& create) {
  // WebGPU creation calls report failure through the device, not their return value, and an
  // invalid object can still have a non-null handle. The creation must therefore run wholly
  // between the push and the pop.
  push_error_scopes(context);
  create();
  auto error = pop_error_scopes(context);
  if (!error) return {};
  return error->empty() ? std::string("the GPU rejected the request") : *error;
}

// Accepts sides from 1 up to and including the device's 2D limit, so with a limit of 8192 a side
// of 8192 passes and 8193 fails. Checking here gives a readable message before any texture is
// requested.
std::expected<void, std::string> check_size(const GpuContext& context, uint32_t width,
                                            uint32_t height, uint32_t samples) {
  const uint32_t limit = context.limits().maxTextureDimension2D;
  if (width == 0 || height == 0 || width > limit || height > limit) {
    return std::unexpected("render target of " + std::to_string(width) + "x" +
                           std::to_string(height) + " is outside 1.." + std::to_string(limit));
  }
  if (samples != 1 && samples != 4) {
    return std::unexpected("render target sample count " + std::to_string(samples) +
                           " is not 1 or 4");
  }
  return {};
}

// Rounds a row up to the 256-byte multiple that WebGPU demands of texture-to-buffer copies. At 4
// bytes per pixel, a width of 100 gives 400 bytes, padded to 512, while a width of 64 gives
// exactly 256 and stays there.
uint32_t padded_row_bytes(uint32_t width, uint32_t bytes_per_pixel) {
  const uint32_t row = width * bytes_per_pixel;
  return (row + 255u) / 256u * 256u;
}

// The target's result copied into a buffer (rows padded to 256 bytes) and read back, then
// the padding dropped: W * H * bytes_per_pixel bytes.
std::expected<std::vector<uint8_t>, std::string> read_back_rows(const GpuContext& context,
                                                                const ColorTarget& target,
                                                                uint32_t bytes_per_pixel) {
  const uint32_t stride = padded_row_bytes(target.width, bytes_per_pixel);
  const uint64_t size = uint64_t{stride} * target.height;
  BufferHandle staging = make_gpu_buffer(context, size, BufferUsage::MapRead | BufferUsage::CopyDst,
                                         "quorvane.gpu.render.readback");
  CommandEncoderHandle encoder = make_encoder(context, "quorvane.gpu.render.readback.enc");
  WGPUTexelCopyTextureInfo from{};
  // The copy reads `result`, never the multisampled texture, because WebGPU cannot copy a
  // multisampled texture to a buffer. A multisampled target must have been resolved by a pass
  // first.
  from.texture = target.result.texture.get();
  from.aspect = TextureAspect::All;
  WGPUTexelCopyBufferInfo to{};
  to.layout.bytesPerRow = stride;
  to.layout.rowsPerImage = target.height;
  to.buffer = staging.get();
  const WGPUExtent3D extent{target.width, target.height, 1};
  api().CommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &extent);
  // The copy runs in its own submission, after work already submitted to the queue. Draws still
  // sitting in an open encoder are not seen.
  submit_encoder(context, std::move(encoder));
  auto bytes = read_back_gpu_buffer(context, staging.get(), size, "render target readback");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Source rows are `stride` apart and output rows `row` apart. For 100x2 at 4 bytes per pixel,
  // 1024 bytes are read and 800 kept, with the second row moving from offset 512 to 400.
  const size_t row = size_t{target.width} * bytes_per_pixel;
  std::vector<uint8_t> out(row * target.height);
  for (uint32_t y = 0; y < target.height; ++y) {
    std::memcpy(out.data() + row * y, bytes->data() + size_t{stride} * y, row);
  }
  return out;
}

// Colour and alpha get the same factors, so the target's alpha accumulates by the same rule as its
// colour.
WGPUBlendState blend_of(WGPUEnum src, WGPUEnum dst) {
  WGPUBlendState out{};
  out.color = {BlendOperation::Add, src, dst};
  out.alpha = {BlendOperation::Add, src, dst};
  return out;
}

}  // namespace

// Gives code outside this unit the same error scopes. An empty result means the device reported
// nothing, so callers test for emptiness.
std::string watch_gpu_creation(const GpuContext& context, const std::function<void()>& create) {
  return watched(context, create);
}

std::expected<ShaderModuleHandle, std::string> build_shader_module(const GpuContext& context,
                                                                  std::string_view stem,
                                                                  std::string_view wgsl) {
  // The descriptor only points at its text, so the label needs a named string that outlives the
  // creation call; a temporary would dangle.
  const std::string label = gpu_label(stem, "shader");
  ShaderModuleHandle module;
  std::string error = watched(context, [&] {
    // WGSL text is passed as a chained struct, recognised by its `sType`. Both structs live until
    // the creation call returns, as the pointer in `nextInChain` requires.
    WGPUShaderSourceWGSL source{};
    source.chain.sType = SType::ShaderSourceWGSL;
    source.code = to_view(wgsl);
    WGPUShaderModuleDescriptor desc{};
    desc.nextInChain = &source.chain;
    desc.label = to_view(label);
    module = ShaderModuleHandle(api().DeviceCreateShaderModule(context.device.get(), &desc));
  });
  if (!error.empty()) return std::unexpected(label + ": " + error);
  return module;
}

// Does no size check itself; the target makers and the upload call check_size first. On failure
// the handles in `out` are dropped and only the labelled text is returned.
std::expected<TextureAndView, std::string> make_texture(const GpuContext& context, uint32_t width,
                                                        uint32_t height, WGPUEnum format,
                                                        WGPUFlags usage, uint32_t samples,
                                                        const std::string& label) {
  TextureAndView out;
  WGPUTextureDescriptor desc{};
  desc.label = to_view(label);
  desc.usage = usage;
  desc.dimension = TextureDimension::D2;
  desc.size = {width, height, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = samples;
  std::string error = watched(context, [&] {
    out.texture = TextureHandle(api().DeviceCreateTexture(context.device.get(), &desc));
    // A null descriptor asks for the default view, which covers the whole texture in its own
    // format. It shares the texture's error scope, so a failure of either call fails the pair.
    out.view = TextureViewHandle(api().TextureCreateView(out.texture.get(), nullptr));
  });
  if (!error.empty()) return std::unexpected(label + ": " + error);
  return out;
}

// Every value other than Rgba8 maps to the half-float format. The read back functions rely on this
// pairing for their 4 and 8 bytes per pixel.
WGPUEnum texture_format(ColorTargetFormat format) {
  return format == ColorTargetFormat::Rgba8 ? TextureFormat::RGBA8Unorm : TextureFormat::RGBA16Float;
}

// Draws go to the multisampled texture when there is one, otherwise straight into `result`.
WGPUTextureView ColorTarget::attachment() const {
  return samples > 1 ? multisampled.view.get() : result.view.get();
}

// Null at one sample, since WebGPU only resolves from a multisampled attachment into a
// single-sample one.
WGPUTextureView ColorTarget::resolve_target() const {
  return samples > 1 ? result.view.get() : nullptr;
}

std::expected<ColorTarget, std::string> make_color_target(const GpuContext& context, uint32_t width,
                                                          uint32_t height, ColorTargetFormat format,
                                                          uint32_t samples, std::string_view stem) {
  if (auto ok = check_size(context, width, height, samples); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  ColorTarget out;
  out.width = width;
  out.height = height;
  out.samples = samples;
  out.format = format;
  const WGPUEnum texel = texture_format(format);
  // `result` has one sample whatever `samples` says, which lets it be copied, read back and
  // sampled by shaders in both cases.
  auto result = make_texture(
      context, width, height, texel,
      TextureUsage::RenderAttachment | TextureUsage::CopySrc | TextureUsage::CopyDst |
          TextureUsage::TextureBinding,
      1, gpu_label(stem, "target"));
  if (!result) return std::unexpected(std::move(result.error()));
  out.result = std::move(*result);
  if (samples > 1) {
    // The second texture repeats the size and format of `result`, as WebGPU requires for a
    // resolve. It is only ever an attachment, so it needs no copy or binding usage.
    auto msaa = make_texture(context, width, height, texel, TextureUsage::RenderAttachment, samples,
                             gpu_label(stem, "target_msaa"));
    if (!msaa) return std::unexpected(std::move(msaa.error()));
    out.multisampled = std::move(*msaa);
  }
  return out;
}

// `samples` must equal the colour target's, because WebGPU requires one sample count across a
// pass's attachments; that match is not checked here. The texture is attachment-only, so shaders
// cannot sample it and it cannot be copied.
std::expected<DepthTarget, std::string> make_depth_target(const GpuContext& context, uint32_t width,
                                                          uint32_t height, uint32_t samples,
                                                          std::string_view stem) {
  if (auto ok = check_size(context, width, height, samples); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto depth = make_texture(context, width, height, kDepthFormat, TextureUsage::RenderAttachment,
                            samples, gpu_label(stem, "depth"));
  if (!depth) return std::unexpected(std::move(depth.error()));
  DepthTarget out;
  out.width = width;
  out.height = height;
  out.samples = samples;
  out.depth = std::move(*depth);
  return out;
}

std::expected<TextureAndView, std::string> upload_rgba8_texture(const GpuContext& context,
                                                                uint32_t width, uint32_t height,
                                                                std::span<const uint32_t> packed,
                                                                std::string_view stem) {
  if (auto ok = check_size(context, width, height, 1); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The count must match exactly: a 3x2 texture takes 6 pixels, and 5 or 7 are refused. Widening
  // to size_t before multiplying avoids 32-bit overflow where size_t is 64 bits.
  if (packed.size() != size_t{width} * height) {
    return std::unexpected("texture upload of " + std::to_string(packed.size()) +
                           " pixels for a " + std::to_string(width) + "x" +
                           std::to_string(height) + " texture");
  }
  auto out = make_texture(context, width, height, TextureFormat::RGBA8Unorm,
                          TextureUsage::TextureBinding | TextureUsage::CopyDst, 1,
                          gpu_label(stem, "texture"));
  if (!out) return out;
  WGPUTexelCopyTextureInfo to{};
  to.texture = out->texture.get();
  to.aspect = TextureAspect::All;
  WGPUTexelCopyBufferLayout layout{};
  // Rows are tightly packed. Queue writes are exempt from the 256-byte row rule that
  // read_back_rows has to pad for.
  layout.bytesPerRow = width * 4;
  layout.rowsPerImage = height;
  const WGPUExtent3D extent{width, height, 1};
  // WebGPU takes the data during this call, so the caller may release `packed` once the function
  // returns.
  api().QueueWriteTexture(context.queue.get(), &to, packed.data(), packed.size_bytes(), &layout,
                          &extent);
  return out;
}

// `linear` governs magnification and minification only; the choice between mip levels is always
// nearest. Coordinates outside the texture clamp to its edge. Creation is not watched, so an error
// does not show up in the return value.
SamplerHandle make_sampler(const GpuContext& context, bool linear, std::string_view label) {
  const std::string name(label);
  WGPUSamplerDescriptor desc{};
  desc.label = to_view(name);
  desc.addressModeU = desc.addressModeV = desc.addressModeW = AddressMode::ClampToEdge;
  desc.magFilter = desc.minFilter = linear ? FilterMode::Linear : FilterMode::Nearest;
  desc.mipmapFilter = MipmapFilterMode::Nearest;
  desc.lodMinClamp = 0.0f;
  desc.lodMaxClamp = 32.0f;
  // Leaving the comparison undefined makes this an ordinary sampler, not a depth-comparison one.
  desc.compare = CompareFunction::Undefined;
  desc.maxAnisotropy = 1;
  return SamplerHandle(api().DeviceCreateSampler(context.device.get(), &desc));
}

// A binding's number is its position in `bindings`, so reordering the list renumbers the shader's
// slots. All entries share one `visibility`; since WebGPU bars writable storage from the vertex
// stage, combining the two comes back as error text.
std::expected<BindGroupLayoutHandle, std::string> make_render_bind_group_layout(
    const GpuContext& context, std::string_view label, std::span<const RenderBinding> bindings,
    WGPUFlags visibility) {
  std::vector<WGPUBindGroupLayoutEntry> entries(bindings.size());
  for (uint32_t i = 0; i < bindings.size(); ++i) {
    WGPUBindGroupLayoutEntry& entry = entries[i];
    entry.binding = i;
    entry.visibility = visibility;
    // Each case fills just one of the entry's buffer, texture or sampler parts. The others stay
    // zeroed, which marks them as unused.
    switch (bindings[i]) {
      case RenderBinding::Uniform: entry.buffer.type = BufferBindingType::Uniform; break;
      case RenderBinding::ReadStorage:
        entry.buffer.type = BufferBindingType::ReadOnlyStorage;
        break;
      case RenderBinding::ReadWriteStorage: entry.buffer.type = BufferBindingType::Storage; break;
      case RenderBinding::FloatTexture:
        entry.texture.sampleType = TextureSampleType::Float;
        entry.texture.viewDimension = TextureViewDimension::D2;
        break;
      case RenderBinding::UnfilterableFloatTexture:
        entry.texture.sampleType = TextureSampleType::UnfilterableFloat;
        entry.texture.viewDimension = TextureViewDimension::D2;
        break;
      case RenderBinding::FilteringSampler:
        entry.sampler.type = SamplerBindingType::Filtering;
        break;
    }
  }
  const std::string name(label);
  WGPUBindGroupLayoutDescriptor desc{};
  desc.label = to_view(name);
  desc.entryCount = entries.size();
  desc.entries = entries.data();
  BindGroupLayoutHandle out;
  std::string error = watched(context, [&] {
    out = BindGroupLayoutHandle(api().DeviceCreateBindGroupLayout(context.device.get(), &desc));
  });
  if (!error.empty()) return std::unexpected(name + ": " + error);
  return out;
}

// Unlike the layout builder, entries carry their own binding numbers, so their order is free but
// the numbers must match the layout. Nothing is watched here; a caller that wants the error text
// can wrap the call in watch_gpu_creation.
BindGroupHandle make_render_bind_group(const GpuContext& context, WGPUBindGroupLayout layout,
                                       std::string_view label,
                                       std::initializer_list<RenderBindEntry> entries) {
  std::vector<WGPUBindGroupEntry> raw;
  raw.reserve(entries.size());
  for (const RenderBindEntry& e : entries) {
    WGPUBindGroupEntry entry{};
    entry.binding = e.binding;
    entry.buffer = e.buffer;
    // Buffers are bound from offset 0 to their end. Texture and sampler entries have no size, so
    // theirs stays 0.
    entry.size = e.buffer != nullptr ? WGPU_WHOLE_SIZE : 0;
    entry.textureView = e.view;
    entry.sampler = e.sampler;
    raw.push_back(entry);
  }
  const std::string name(label);
  WGPUBindGroupDescriptor desc{};
  desc.label = to_view(name);
  desc.layout = layout;
  desc.entryCount = raw.size();
  desc.entries = raw.data();
  return BindGroupHandle(api().DeviceCreateBindGroup(context.device.get(), &desc));
}

WGPUBlendState premultiplied_over_blend() {
  return blend_of(BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
}

// Sums source and target, alpha included. Adding 0.7 and 0.6 is clamped to 1.0 in an RGBA8 target
// but stays 1.3 in an RGBA16F one.
WGPUBlendState additive_blend() {
  return blend_of(BlendFactor::One, BlendFactor::One);
}

std::expected<RenderPipelineHandle, std::string> build_render_pipeline(const GpuContext& context,
                                                                       std::string_view stem,
                                                                       const RenderProgram& program) {
  // `own` stays empty when the caller supplies a module. Otherwise it holds the freshly compiled
  // one, which must live until the pipeline is created because `module` is only a borrowed
  // pointer.
  ShaderModuleHandle own;
  WGPUShaderModule module = program.module;
  if (module == nullptr) {
    auto built = build_shader_module(context, stem, program.wgsl);
    if (!built) return std::unexpected(std::move(built.error()));
    own = std::move(*built);
    module = own.get();
  }
  const std::string layout_label = gpu_label(stem, "pl");
  const std::string pipeline_label = gpu_label(stem, "pipeline");
  PipelineLayoutHandle layout;
  RenderPipelineHandle pipeline;
  // Layout and pipeline are created in one scope, so an invalid bind group layout list and a bad
  // pipeline state both surface under the pipeline's label.
  std::string error = watched(context, [&] {
    WGPUPipelineLayoutDescriptor layout_desc{};
    layout_desc.label = to_view(layout_label);
    layout_desc.bindGroupLayoutCount = program.bind_group_layouts.size();
    layout_desc.bindGroupLayouts = program.bind_group_layouts.data();
    layout = PipelineLayoutHandle(api().DeviceCreatePipelineLayout(context.device.get(), &layout_desc));

    WGPUColorTargetState color{};
    color.format = texture_format(program.color_format);
    color.blend = program.blend ? &*program.blend : nullptr;
    // With colour writes off the colour target is still declared, so the pipeline still fits a
    // pass with a colour attachment but leaves its pixels alone.
    color.writeMask = program.color_writes ? ColorWriteMask::All : ColorWriteMask::None;
    WGPUFragmentState fragment{};
    fragment.module = module;
    fragment.entryPoint = to_view(program.fragment_entry);
    fragment.targetCount = 1;
    fragment.targets = &color;
    // Filled in every time but attached only when `depth_test` is set. The write flag and
    // comparison in `program` have no effect without it.
    WGPUDepthStencilState depth{};
    depth.format = kDepthFormat;
    depth.depthWriteEnabled = program.depth_write ? OptionalBool::True : OptionalBool::False;
    depth.depthCompare = program.depth_compare;
    depth.stencilFront = depth.stencilBack = {CompareFunction::Always, StencilOperation::Keep,
                                              StencilOperation::Keep, StencilOperation::Keep};
    depth.stencilReadMask = depth.stencilWriteMask = 0xFFFFFFFFu;

    WGPURenderPipelineDescriptor desc{};
    desc.label = to_view(pipeline_label);
    desc.layout = layout.get();
    desc.vertex.module = module;
    desc.vertex.entryPoint = to_view(program.vertex_entry);
    desc.vertex.bufferCount = program.vertex_buffers.size();
    desc.vertex.buffers = program.vertex_buffers.data();
    desc.primitive.topology = program.topology;
    desc.primitive.frontFace = FrontFace::CCW;
    desc.primitive.cullMode = CullMode::None;
    // WebGPU requires pipeline and pass to agree on depth: with this state set, the pass needs a
    // depth attachment of the same format, and without it the pass must have none.
    desc.depthStencil = program.depth_test ? &depth : nullptr;
    // Must equal the sample count of the target drawn into, or the draw is rejected when the pass
    // is recorded.
    desc.multisample.count = program.samples;
    desc.multisample.mask = 0xFFFFFFFFu;
    // Dropping the fragment stage also drops the colour target, which is what a pass from
    // record_depth_pass needs, as it has no colour attachment.
    desc.fragment = program.depth_only ? nullptr : &fragment;
    pipeline = RenderPipelineHandle(api().DeviceCreateRenderPipeline(context.device.get(), &desc));
  });
  if (!error.empty()) return std::unexpected(pipeline_label + ": " + error);
  return pipeline;
}

namespace {

// Shared body of both record_render_pass overloads. To continue a multisampled target in a second
// pass, the first must set `store` and the second `keep_color` and `keep_depth`; otherwise the
// samples and depth are discarded in between.
void record_pass(WGPUCommandEncoder encoder, std::string_view label, WGPUTextureView view,
                 WGPUTextureView resolve, const DepthTarget* depth, const RenderPassStart& start,
                 const std::function<void(WGPURenderPassEncoder)>& draw) {
  const std::string name(label);
  WGPURenderPassColorAttachment color{};
  color.view = view;
  // A 2D attachment must carry the undefined marker; the zero left by initialisation would name a
  // slice of a 3D texture.
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.resolveTarget = resolve;
  color.loadOp = start.keep_color ? LoadOp::Load : LoadOp::Clear;
  // A multisampled target is resolved; its samples need not be kept.
  color.storeOp = resolve != nullptr && !start.store ? StoreOp::Discard : StoreOp::Store;
  color.clearValue = {start.color[0], start.color[1], start.color[2], start.color[3]};
  WGPURenderPassDepthStencilAttachment depth_attachment{};
  if (depth != nullptr) {
    depth_attachment.view = depth->depth.view.get();
    depth_attachment.depthLoadOp = start.keep_depth ? LoadOp::Load : LoadOp::Clear;
    // Depth is discarded unless `store` is set, even at one sample, where colour is always stored.
    depth_attachment.depthStoreOp = start.store ? StoreOp::Store : StoreOp::Discard;
    depth_attachment.depthClearValue = start.depth;
  }
  WGPURenderPassDescriptor desc{};
  desc.label = to_view(name);
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &color;
  desc.depthStencilAttachment = depth != nullptr ? &depth_attachment : nullptr;
  desc.timestampWrites = start.timestamp_writes;
  RenderPassHandle pass(api().CommandEncoderBeginRenderPass(encoder, &desc));
  // `draw` runs before this function returns, so it may capture locals by reference. It must not
  // end the pass, since that happens just below and the encoder stays locked until then.
  draw(pass.get());
  api().RenderPassEncoderEnd(pass.get());
}

}  // namespace

// Always clears and always stores, so the depth can be used after the pass. Of `start`, only the
// clear depth and the timestamp writes are read; `keep_depth`, `store` and the colour fields have
// no effect.
void record_depth_pass(WGPUCommandEncoder encoder, std::string_view label, WGPUTextureView depth_view,
                       const RenderPassStart& start,
                       const std::function<void(WGPURenderPassEncoder)>& draw) {
  const std::string name(label);
  WGPURenderPassDepthStencilAttachment depth_attachment{};
  depth_attachment.view = depth_view;
  depth_attachment.depthLoadOp = LoadOp::Clear;
  depth_attachment.depthStoreOp = StoreOp::Store;
  depth_attachment.depthClearValue = start.depth;
  WGPURenderPassDescriptor desc{};
  desc.label = to_view(name);
  desc.depthStencilAttachment = &depth_attachment;
  desc.timestampWrites = start.timestamp_writes;
  RenderPassHandle pass(api().CommandEncoderBeginRenderPass(encoder, &desc));
  draw(pass.get());
  api().RenderPassEncoderEnd(pass.get());
}

// Takes both views from the target, so a multisampled one is resolved into `result` at the end of
// every pass.
void record_render_pass(WGPUCommandEncoder encoder, std::string_view label,
                        const ColorTarget& target, const DepthTarget* depth,
                        const RenderPassStart& start,
                        const std::function<void(WGPURenderPassEncoder)>& draw) {
  record_pass(encoder, label, target.attachment(), target.resolve_target(), depth, start, draw);
}

// Draws into a bare view with no resolve, so colour is always stored and `start.store` decides
// only about depth.
void record_render_pass(WGPUCommandEncoder encoder, std::string_view label,
                        WGPUTextureView color_view, const DepthTarget* depth,
                        const RenderPassStart& start,
                        const std::function<void(WGPURenderPassEncoder)>& draw) {
  record_pass(encoder, label, color_view, nullptr, depth, start, draw);
}

std::expected<std::vector<uint32_t>, std::string> read_back_rgba8_target(const GpuContext& context,
                                                                         const ColorTarget& target) {
  // A half-float target has 8 bytes per pixel, so reading it with a 4-byte stride would garble the
  // rows; the mismatch is refused up front.
  if (target.format != ColorTargetFormat::Rgba8) {
    return std::unexpected(std::string("read back of an RGBA16F target as RGBA8"));
  }
  auto bytes = read_back_rows(context, target, 4);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::vector<uint32_t> out(bytes->size() / 4);
  // Bytes are copied unchanged in R, G, B, A order, which puts red in the lowest byte of each
  // value on a little-endian machine.
  std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

std::expected<std::vector<float>, std::string> read_back_rgba16f_target(const GpuContext& context,
                                                                        const ColorTarget& target) {
  if (target.format != ColorTargetFormat::Rgba16Float) {
    return std::unexpected(std::string("read back of an RGBA8 target as RGBA16F"));
  }
  auto bytes = read_back_rows(context, target, 8);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Each channel is one 2-byte half, so a pixel yields four floats in R, G, B, A order: a 2x1
  // target gives 16 bytes and 8 floats.
  std::vector<float> out(bytes->size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    uint16_t half = 0;
    // Copying through memcpy avoids reading a uint16_t through a byte pointer, which would break
    // aliasing rules.
    std::memcpy(&half, bytes->data() + i * 2, 2);
    out[i] = half_to_float(half);
  }
  return out;
}

// Widens an IEEE half (1 sign, 5 exponent, 10 mantissa bits) to a float without loss, since every
// half value fits a float exactly.
float half_to_float(uint16_t half) {
  const uint32_t sign = (uint32_t{half} >> 15) << 31;
  const uint32_t exponent = (half >> 10) & 0x1Fu;
  const uint32_t mantissa = half & 0x3FFu;
  // Zero and subnormals have no implicit leading 1, so the value is mantissa * 2^-24: 0x0001 gives
  // 2^-24. Negating the float keeps the sign of zero, so 0x8000 becomes -0.0.
  if (exponent == 0) {
    const float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -value : value;
  }
  // An all-ones exponent stays all ones: 0x7C00 becomes infinity, and a non-zero mantissa stays
  // non-zero, so NaN stays NaN.
  if (exponent == 31) {
    return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  }
  // The exponent bias moves from 15 to 127, hence 112, and the mantissa from 10 to 23 bits, hence
  // the shift by 13. For 0x3E00 the exponent 15 becomes 127 and the top mantissa bit stays set,
  // giving 1.5; 0xC000 gives -2.0.
  return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

}  // namespace quorvane::gpu
